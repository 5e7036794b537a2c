// heap_count.h: counting what the heap holds, for leak checks.
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"

// Handle slots in use: a movable block that is never freed keeps its slot,
// so a leak shows as a count that does not come back.
inline int64_t HeapHandlesInUse()
{
    int64_t used = 0;
    for (char *page = HeapMainArena.handle_first; page;) {
        const HeapHandlePage *h = (const HeapHandlePage *)page;
        used += HEAP_HANDLES_PER_PAGE - h->free_words / 2;
        page = (char *)h->next;
    }
    return used;
}
