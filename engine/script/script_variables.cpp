// script_variables.cpp: variable tables (script_variables.h).
//
// Invariants: 8 <= used <= capacity <= SCRIPT_VAR_MAX_CELLS; a head cell is
// empty (null name, next 0) or holds the first variable of its bucket;
// every overflow cell below `used` holds a name and is linked exactly once
// from the chain of its bucket; names are unique. Growth only appends cells,
// so offsets never change.
#include "engine/script/script_variables.h"

#include <cstring>

// Stores variables in an eight-bucket hash table held in one movable heap block. A lookup walks a
// bucket's chain and reports where it stopped; an insertion takes that position, claims the empty
// head or links a fresh overflow cell there, and then fills the cell. Declaring goes through the
// same store path. Growing can move the block, so functions work from the handle and cell indexes
// and fetch the table pointer again after a resize. Freeing and resetting share one release pass,
// and a separate read-only walk verifies the chains.
static int64_t BlockBytes(int64_t capacity)
{
    // Counts from the offset of the first cell, so the one-element array in the struct is not
    // added twice. The product is 64-bit so that a capacity can be measured before it is accepted.
    return SCRIPT_VAR_CELLS_OFFSET + capacity * (int64_t)sizeof(ScriptVariableCell);
}

// The pointer holds only until the block moves; fetch it again after any resize.
static ScriptVariableTable *TableOf(HeapHandle table)
{
    return static_cast<ScriptVariableTable *>(table->block);
}

HeapHandle Script_VarNew(int32_t capacity)
{
    if (capacity < SCRIPT_VAR_HEADS)
        capacity = SCRIPT_VAR_HEADS;
    if (capacity > SCRIPT_VAR_MAX_CELLS)
        return nullptr;
    HeapHandle table = Heap_AllocHandle(BlockBytes(capacity), 1);
    if (!table)
        return nullptr;
    // Only the two counts are written here, so the heads' emptiness rests on the allocation.
    ScriptVariableTable *t = TableOf(table);
    t->capacity = capacity;
    t->used = SCRIPT_VAR_HEADS;
    return table;
}

// Releases the names and values of cells [0, used) and clears the heads.
static void ReleaseCells(ScriptVariableTable *t)
{
    for (int32_t i = 0; i < t->used; i++) {
        ScriptVariableCell *cell = &t->cells[i];
        // Deleted variables keep their name, so their references are dropped here too.
        if (cell->name) {
            Atom_AddRef(cell->name, -1);
            Script_ReleaseValue(&cell->value);
        }
        // Clearing every used cell keeps the cells from `used` up to the capacity zeroed.
        memset(cell, 0, sizeof *cell);
    }
    t->used = SCRIPT_VAR_HEADS;
}

void Script_VarFree(HeapHandle table)
{
    if (!table)
        return;
    // The release pass keeps a raw cell pointer across its calls, so the block must stay put.
    Heap_Lock(table);
    ReleaseCells(TableOf(table));
    Heap_Unlock(table);
    Heap_FreeHandleAndBlock(table);
}

int32_t Script_VarFind(const ScriptVariableTable *table, Atom atom, int32_t *last)
{
    int32_t cell = Script_VarBucket(atom);
    if (!table->cells[cell].name) {
        if (last)
            *last = -1;
        return -1;
    }
    // The step bound ends the search even if a damaged chain loops.
    for (int32_t steps = 0; steps < table->used; steps++) {
        const ScriptVariableCell *c = &table->cells[cell];
        if (c->name == atom) {
            if (last)
                *last = cell;
            return cell;
        }
        // Zero can mark the end because cell 0 is a head and never the target of a link.
        if (!c->next || c->next >= table->used) {
            if (last)
                *last = cell;
            return -1;
        }
        cell = c->next;
    }
    if (last)
        *last = cell;
    return -1;
}

// A free cell for atom, linked into its bucket: the head when empty, else
// the next overflow cell (the block grown by SCRIPT_VAR_GROWTH cells when
// full). -1 when out of memory. The table is unlocked.
static int32_t TakeCell(HeapHandle table, Atom atom, int32_t last)
{
    // The first variable of bucket 3 takes cell 3; in a fresh table, the second takes cell 8 and
    // cells[3].next becomes 8.
    if (last < 0)
        return Script_VarBucket(atom);
    ScriptVariableTable *t = TableOf(table);
    if (t->used >= t->capacity) {
        int64_t capacity = (int64_t)t->capacity + SCRIPT_VAR_GROWTH;
        // Checked before anything is changed, so a failure leaves counts and links as they were. A
        // capacity of 8 grows to 39.
        if (capacity > SCRIPT_VAR_MAX_CELLS || !Heap_ResizeHandle(table, BlockBytes(capacity)))
            return -1;
        t = TableOf(table);
        memset(&t->cells[t->capacity], 0,
               (size_t)(capacity - t->capacity) * sizeof(ScriptVariableCell));
        t->capacity = (int32_t)capacity;
    }
    int32_t cell = t->used++;
    // The cell is linked while still unnamed; the caller must fill it at once, with no step
    // between that can fail.
    t->cells[last].next = cell;
    return cell;
}

int32_t Script_VarPut(HeapHandle table, Atom atom, const ScriptValue *value, uint32_t attributes)
{
    ScriptValue copy;
    // Copied first, since value may point into this very table, whose block may move when it
    // grows.
    Script_CopyValue(value, &copy);
    int32_t last;
    int32_t cell = Script_VarFind(TableOf(table), atom, &last);
    if (cell < 0) {
        cell = TakeCell(table, atom, last);
        if (cell < 0) {
            Script_ReleaseValue(&copy);
            return -1;
        }
        ScriptVariableCell *c = &TableOf(table)->cells[cell];
        c->next = 0;
        c->reserved = 0;
        c->name = atom;
        Atom_AddRef(atom, 1);
        c->attributes = attributes;
        c->value = copy;
        return Script_VarCellValueOffset(cell);
    }
    ScriptVariableCell *c = &TableOf(table)->cells[cell];
    ScriptValue old = c->value;
    c->value = copy;
    if (c->attributes & SCRIPT_ATTR_DELETED)
        c->attributes = attributes;
    // Released last, when the cell already holds the new value; storing a variable's own value
    // back is covered by the copy's reference.
    Script_ReleaseValue(&old);
    return Script_VarCellValueOffset(cell);
}

int32_t Script_VarDeclare(HeapHandle table, Atom atom)
{
    int32_t cell = Script_VarFind(TableOf(table), atom, nullptr);
    // A live variable keeps its value and attributes when declared again.
    if (cell >= 0 && !(TableOf(table)->cells[cell].attributes & SCRIPT_ATTR_DELETED))
        return Script_VarCellValueOffset(cell);
    ScriptValue undefined = Script_Undefined();
    return Script_VarPut(table, atom, &undefined, SCRIPT_ATTR_PERMANENT);
}

int Script_VarReset(HeapHandle table, int32_t variables)
{
    Heap_Lock(table);
    ReleaseCells(TableOf(table));
    Heap_Unlock(table);
    // 10 variables give 18, raised to 31; 40 give 48.
    int64_t want = (int64_t)variables + SCRIPT_VAR_HEADS;
    if (want < SCRIPT_VAR_GROWTH)
        want = SCRIPT_VAR_GROWTH;
    ScriptVariableTable *t = TableOf(table);
    if (t->capacity >= want)
        return 1;
    if (want > SCRIPT_VAR_MAX_CELLS || !Heap_ResizeHandle(table, BlockBytes(want)))
        return 0;
    t = TableOf(table);
    memset(&t->cells[t->capacity], 0, (size_t)(want - t->capacity) * sizeof(ScriptVariableCell));
    t->capacity = (int32_t)want;
    return 1;
}

int Script_VarCheck(HeapHandle table, const char **why)
{
    const char *reason = nullptr;
    Heap_Lock(table);
    const ScriptVariableTable *t = TableOf(table);
    int64_t bytes = Heap_HandleSize(table);
    // A reason set here skips the walks below, which would otherwise index cells by unproven
    // counts.
    if (t->used < SCRIPT_VAR_HEADS || t->used > t->capacity || t->capacity > SCRIPT_VAR_MAX_CELLS)
        reason = "counts out of range";
    else if (BlockBytes(t->capacity) > bytes)
        reason = "capacity past the block";
    // Walk each bucket, counting visits; every named cell must be visited
    // once, from its own bucket.
    int32_t visited = 0;
    for (int32_t b = 0; !reason && b < SCRIPT_VAR_HEADS; b++) {
        const ScriptVariableCell *head = &t->cells[b];
        if (!head->name) {
            if (head->next)
                reason = "empty head with a chain";
            continue;
        }
        int32_t cell = b;
        for (int32_t steps = 0; !reason; steps++) {
            const ScriptVariableCell *c = &t->cells[cell];
            if (steps >= t->used)
                reason = "bucket chain loops";
            else if (!c->name)
                reason = "empty cell in a chain";
            else if (Script_VarBucket(c->name) != b)
                reason = "name in the wrong bucket";
            else if (c->next && (c->next < SCRIPT_VAR_HEADS || c->next >= t->used))
                reason = "link out of range";
            if (reason)
                break;
            visited++;
            int32_t other = c->next;
            // Equal names share a bucket, so searching the rest of this chain finds any duplicate.
            // A bad link just stops the search; the outer walk reports it on reaching that cell.
            for (int32_t n = 0; other && n < t->used; n++) {
                if (other >= t->used || other < SCRIPT_VAR_HEADS)
                    break;
                if (t->cells[other].name == c->name) {
                    reason = "name held twice";
                    break;
                }
                other = t->cells[other].next;
            }
            if (!c->next)
                break;
            cell = c->next;
        }
    }
    int32_t named = 0;
    for (int32_t i = 0; !reason && i < t->used; i++) {
        if (t->cells[i].name)
            named++;
        else if (i >= SCRIPT_VAR_HEADS)
            reason = "empty overflow cell";
    }
    // Chains cannot share a cell, since the bucket test would fail for one of them, so equal
    // totals mean that each named cell was reached once.
    if (!reason && named != visited)
        reason = "cell outside every chain";
    Heap_Unlock(table);
    if (why)
        *why = reason;
    return reason ? 0 : 1;
}
