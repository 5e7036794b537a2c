// host_memory.h: the machine's memory as the engine's hosts see it, and
// the engine heap's budget on a desktop.
//
// The handheld gave the engine a budget of about 25 MB. On a desktop the
// heap may take a quarter of the physical memory, and never less than
// HOST_HEAP_MIN_BUDGET; a user's limit may lower that. The heap starts on
// its main block and grows in arenas of HOST_HEAP_GROWTH bytes (the last
// one what the budget leaves) until the budget is reached.
#pragma once

#include <cstdint>

enum : int64_t {
    HOST_HEAP_MIN_BUDGET = (int64_t)512 << 20,   // a machine's budget is at least this
    HOST_HEAP_SHARE = 4,                         // the budget is 1/HOST_HEAP_SHARE of the memory
    HOST_HEAP_GROWTH = (int64_t)32 << 20,        // the arenas the heap grows by
};

// The physical memory in bytes; false when it cannot be had.
bool HostMemory_Physical(int64_t *bytes);
// The memory available now (free and buffers) in bytes; false when unknown.
bool HostMemory_Available(int64_t *bytes);
// The heap budget on a machine with `physical` bytes (0 or less: unknown):
// a quarter of them, at least HOST_HEAP_MIN_BUDGET; a positive `limit`
// (bytes) lowers it, never raises it.
int64_t HostMemory_HeapBudget(int64_t physical, int64_t limit);
