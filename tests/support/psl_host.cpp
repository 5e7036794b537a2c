// psl_host.cpp: HostPslServices over libpsl, through the host's own record
// (port/public_suffixes.h), so that the tests ask the list the browser asks.
#include "support/psl_host.h"

#include "engine/base/host_psl.h"
#include "port/public_suffixes.h"

int PslHost_Install()
{
    HostPslServices = PublicSuffixes_Record();
    return HostPslServices.is_public_suffix != nullptr;
}

namespace {
int no_suffix(void *, const char *, int32_t) { return 0; }
}  // namespace

void PslHost_Remove()
{
    HostPslServices = HostPsl{nullptr, no_suffix};
}
