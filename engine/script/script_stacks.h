// script_stacks.h: the compiler's working containers.
//
// ScriptCompileStack is a growable stack of fixed-size elements in one
// fixed heap block: pushing copies an element onto the top, growth adds one
// page's worth of elements at a time and may move the block (the top
// pointer is recomputed). ScriptWordList is an ordered list of
// pointer-sized words (atoms and code block handles) kept in a caller's
// ListPool (header sizeof(ListLinks), data SCRIPT_WORD_SIZE), so that
// compiling needs no allocation per element. Engine thread only.
//
// Usage:
//     ScriptCompileStack s;
//     Script_StackInit(&s, sizeof(Item), sizeof(Item));
//     if (!Script_StackPushElement(&s, &item)) ... out of memory ...
//     Script_StackFree(&s);
#pragma once

#include <cstdint>

#include "engine/base/list_pool.h"

// Bytes of element room added by each growth of a compile stack.
constexpr int32_t SCRIPT_STACK_GROWTH_BYTES = 4096;
// Data bytes of a word list element: one pointer-sized word.
constexpr int32_t SCRIPT_WORD_SIZE = (int32_t)sizeof(uintptr_t);

struct ScriptCompileStack {
    char *block;            // fixed heap block of capacity x stride bytes, null until the first push
    char *top;              // the last element, null while empty
    uint16_t count;         // elements held
    uint16_t capacity;      // elements the block holds
    uint16_t element_size;  // bytes copied by each push (at most the stride)
    uint16_t stride;        // bytes between elements, 1 or more
};

struct ScriptWordList {
    ListPool *pool;         // the pool holding the elements (data size SCRIPT_WORD_SIZE or more)
    int32_t first;          // first element id, 0 empty
    int32_t last;           // last element id, 0 empty
    int32_t count;          // elements in the list
};

// An empty stack of elements of element_size bytes placed stride bytes
// apart (element_size <= stride, stride at least 1); nothing is allocated.
void Script_StackInit(ScriptCompileStack *stack, uint16_t element_size, uint16_t stride);
// Copies the element onto the top and returns the new top, or null (the
// stack unchanged) when the block cannot grow or the count would pass 65535.
void *Script_StackPushElement(ScriptCompileStack *stack, const void *element);
// Drops the top element; the new top, or null when the stack became empty
// (popping an empty stack changes nothing).
void *Script_StackPopElement(ScriptCompileStack *stack);
// Frees the block and empties the stack (its sizes are kept).
void Script_StackFree(ScriptCompileStack *stack);

// An empty list over pool.
void Script_WordListInit(ScriptWordList *list, ListPool *pool);
// Appends a word: the new element's id, or 0 (the list unchanged) when no
// slot can be had.
int32_t Script_WordListAppend(ScriptWordList *list, uintptr_t word);
// Frees every element and zeroes the record.
void Script_WordListFree(ScriptWordList *list);
// Walking: the word of element id, and the element after id (0 after the
// last). Usage:
//     for (int32_t id = list.first; id; id = Script_WordListNext(&list, id))
//         ... Script_WordListGet(&list, id) ...
uintptr_t Script_WordListGet(const ScriptWordList *list, int32_t id);
int32_t Script_WordListNext(const ScriptWordList *list, int32_t id);
