// host_psl.cpp: the public-suffix record the host fills at start.
#include "host_psl.h"

#include "engine/base/check.h"

HostPsl HostPslServices;

int HostPsl_IsPublicSuffix(const char *name, int32_t length)
{
    assert(HostPslServices.is_public_suffix);
    if (length <= 0)
        return 0;
    return HostPslServices.is_public_suffix(HostPslServices.ctx, name, length) == 1;
}
