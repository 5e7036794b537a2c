// grow_buffer.h: a growable byte buffer on one heap block.
//
// A GrowBuffer holds one block of the handle heap, fixed (kind 0) or movable
// (kind 1), and is reached only through its two callbacks, so that its users
// never care which. Usage:
//   GrowBuffer buffer;                    // must not move once set up
//   if (!GrowBuffer_Init(&buffer, 1024, GROW_BUFFER_MOVABLE)) ...
//   if (!GrowBuffer_Fit(&buffer, needed)) ...   // capacity >= needed now
//   char *data = (char *)buffer.address(buffer.reference, 1);
//   ... copy in or out ...
//   buffer.address(buffer.reference, 0);  // unlock; data is stale from here
//   GrowBuffer_Free(&buffer);
// A movable block may move whenever it is unlocked: keep no address across
// operations.
#pragma once

#include <cstdint>

enum : int32_t {
    GROW_BUFFER_FIXED = 0,    // Heap_Alloc block
    GROW_BUFFER_MOVABLE = 1,  // HeapHandle block
};

struct GrowBuffer {
    int32_t kind;             // GROW_BUFFER_FIXED or GROW_BUFFER_MOVABLE
    void *storage;            // kind 0: the block's address; kind 1: the HeapHandle; null when freed
    void *reference;          // handed to both callbacks: kind 0 &storage, kind 1 the HeapHandle
    // lock 1: the block's current address (kind 1 raises the lock count);
    // lock 0: kind 1 lowers the lock count and returns null, kind 0 returns the address.
    void *(*address)(void *reference, int lock);
    // Resizes the block to `size` bytes keeping its contents: 1, or 0 with the block unchanged.
    int (*resize)(void *reference, int64_t size);
    int64_t size;             // allocated bytes
    int64_t granule;          // capacity unit: a power of two, >= 32
};

// Sets up a buffer of `size` bytes (kind 1 records the block's usable size).
// 0 when the kind is unknown, the size negative or memory runs out; nothing
// is held then. The granule is the size rounded up to a power of two, at
// least 32 (1024 gives 1024, 1 gives 32).
[[nodiscard]] int GrowBuffer_Init(GrowBuffer *buffer, int64_t size, int32_t kind);
// Makes the capacity fit `needed` bytes: grows to the need rounded up to the
// granule, or shrinks to 1.5 times that (rounded up) when the buffer holds
// more than twice it. 1, or 0 when the resize failed (buffer unchanged).
[[nodiscard]] int GrowBuffer_Fit(GrowBuffer *buffer, int64_t needed);
// Frees the block (and for kind 1 the handle). The buffer holds nothing after.
void GrowBuffer_Free(GrowBuffer *buffer);
