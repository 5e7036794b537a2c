// host_random.cpp: the record of the host's secret random source.
#include "host_random.h"

#include "engine/base/check.h"

HostRandom HostRandomServices;

int Host_RandomFill(void *buffer, size_t n)
{
    if (n == 0)
        return 1;
    if (NEVER(!HostRandomServices.fill))
        return 0;
    return HostRandomServices.fill(HostRandomServices.ctx, buffer, n) == 0 ? 1 : 0;
}
