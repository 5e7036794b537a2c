// host_memory.cpp: the machine's memory figures from the kernel, and the
// desktop budget of the engine heap.
#include "port/host_memory.h"

#include <sys/sysinfo.h>

#include <algorithm>

bool HostMemory_Physical(int64_t *bytes)
{
    struct sysinfo info;
    if (sysinfo(&info) != 0 || info.totalram == 0)
        return false;
    *bytes = (int64_t)info.totalram * (int64_t)info.mem_unit;
    return true;
}

bool HostMemory_Available(int64_t *bytes)
{
    struct sysinfo info;
    if (sysinfo(&info) != 0)
        return false;
    *bytes = ((int64_t)info.freeram + (int64_t)info.bufferram) * (int64_t)info.mem_unit;
    return true;
}

int64_t HostMemory_HeapBudget(int64_t physical, int64_t limit)
{
    int64_t budget = std::max<int64_t>(physical > 0 ? physical / HOST_HEAP_SHARE : 0, HOST_HEAP_MIN_BUDGET);
    return limit > 0 ? std::min(budget, limit) : budget;
}
