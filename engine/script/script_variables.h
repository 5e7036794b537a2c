// script_variables.h: variable tables, the storage of a call's variables.
//
// A ScriptVariableTable is a movable block: this header, then `capacity`
// cells of ScriptVariableCell. Cells 0 to 7 are the heads of eight hash
// buckets (bucket = the atom's handle value, alignment bits dropped, & 7);
// cells from 8 on are overflow cells handed out in order and linked from
// the last cell of their bucket. A cell is never given back until the table
// is reset, so a variable is named by the byte offset of its value within
// the block: that offset stays valid across growth (the block may move, the
// offsets do not) for as long as the table lives. The slot resolution of
// compiled code and the activations of running calls build their tables
// with the same calls in the same order, so their offsets agree.
//
// Usage:
//     HeapHandle t = Script_VarNew(variables + SCRIPT_VAR_HEADS);
//     int32_t at = Script_VarDeclare(t, atom);   // -1: out of memory
//     ScriptValue *v = Script_VarValue(t, at);   // valid while t is locked
//     Script_VarFree(t);
//
// Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/base/atoms.h"
#include "script.h"

struct ScriptVariableCell {
    int32_t next;         // next cell index of the same bucket, 0 = end
    int32_t reserved;     // 0
    Atom name;            // counted reference, null: empty cell
    uint32_t attributes;  // SCRIPT_ATTR_*; SCRIPT_ATTR_DELETED: a deleted variable
    ScriptValue value;    // owned
};

struct ScriptVariableTable {
    int32_t capacity;     // cells the block holds, SCRIPT_VAR_HEADS or more
    int32_t used;         // cells handed out, SCRIPT_VAR_HEADS or more
    ScriptVariableCell cells[1];  // `capacity` of them
};

// Bucket heads at the start of every table.
constexpr int32_t SCRIPT_VAR_HEADS = 8;
// Cells added when a full table takes one more variable.
constexpr int32_t SCRIPT_VAR_GROWTH = 31;
// Largest capacity a table may reach (keeps the block below 2^31 bytes).
constexpr int32_t SCRIPT_VAR_MAX_CELLS = 16777216;
// Atom handles are slot addresses: their low bits are the slot alignment,
// dropped before the bucket is taken.
constexpr int32_t SCRIPT_VAR_HANDLE_SHIFT = sizeof(HeapHandleSlot) == 16 ? 4
                                            : sizeof(HeapHandleSlot) == 8 ? 3 : 2;
// Bytes before the first cell.
constexpr int32_t SCRIPT_VAR_CELLS_OFFSET = (int32_t)offsetof(ScriptVariableTable, cells);

// The byte offset of cell i's value within the block.
constexpr int32_t Script_VarCellValueOffset(int32_t cell)
{
    return SCRIPT_VAR_CELLS_OFFSET + cell * (int32_t)sizeof(ScriptVariableCell) +
           (int32_t)offsetof(ScriptVariableCell, value);
}
// The cell whose value lies at offset, or -1 when offset names none.
inline int32_t Script_VarCellOfOffset(int32_t offset)
{
    int32_t base = Script_VarCellValueOffset(0);
    if (offset < base || (offset - base) % (int32_t)sizeof(ScriptVariableCell))
        return -1;
    return (offset - base) / (int32_t)sizeof(ScriptVariableCell);
}
inline int32_t Script_VarBucket(Atom atom)
{
    return (int32_t)(((uintptr_t)atom >> SCRIPT_VAR_HANDLE_SHIFT) & (SCRIPT_VAR_HEADS - 1));
}

// A table with room for capacity cells (at least SCRIPT_VAR_HEADS), the
// heads empty; null when out of memory or past SCRIPT_VAR_MAX_CELLS.
HeapHandle Script_VarNew(int32_t capacity);
// Releases every used cell's name and value, then the block.
void Script_VarFree(HeapHandle table);

// The cell named atom (deleted ones included) or -1. *last (may be null)
// gets the last cell of the bucket's chain when not found (-1 when the
// head is empty), else the cell found. The table must be locked.
int32_t Script_VarFind(const ScriptVariableTable *table, Atom atom, int32_t *last);
// Declare and Put may grow the block: the table must not be locked.
// The value offset of atom's variable, first adding it as undefined with
// SCRIPT_ATTR_PERMANENT when absent (a deleted one is revived that way);
// -1 when out of memory.
int32_t Script_VarDeclare(HeapHandle table, Atom atom);
// Stores a copy of value (references taken) under atom: a new cell takes the
// attributes, a live cell only the value, a deleted cell both. The value
// offset, or -1 when out of memory (nothing changed).
int32_t Script_VarPut(HeapHandle table, Atom atom, const ScriptValue *value, uint32_t attributes);
// Empties the table for a call with `variables` variables: every used
// cell's name and value released; the block kept when its capacity is at
// least max(variables + SCRIPT_VAR_HEADS, SCRIPT_VAR_GROWTH), else resized
// to that; then only the heads, cleared. 1, or 0 when the resize fails (the
// table is empty and keeps its old block).
int Script_VarReset(HeapHandle table, int32_t variables);

// The cell holding a value offset (locked table), or null. Inline, as is
// Script_VarValue: every variable the interpreter reads by slot comes here.
inline ScriptVariableCell *Script_VarCellAt(ScriptVariableTable *table, int32_t offset)
{
    int32_t cell = Script_VarCellOfOffset(offset);
    if (cell < 0 || cell >= table->used)
        return nullptr;
    return &table->cells[cell];
}
// The value at a value offset (the table locked by the caller), or null
// when the offset names no used cell.
inline ScriptValue *Script_VarValue(HeapHandle table, int32_t offset)
{
    ScriptVariableCell *cell = Script_VarCellAt(static_cast<ScriptVariableTable *>(table->block), offset);
    return cell ? &cell->value : nullptr;
}

// Consistency check: counts in range, every named cell in exactly the
// bucket of its name and reached once, no name twice, empty overflow
// cells absent. 1 when sound; else 0 with a reason in *why (may be null).
int Script_VarCheck(HeapHandle table, const char **why);
