// psl_host.cpp: HostPslServices over libpsl. The built-in list is used when
// libpsl was built with one, else the newest list file it knows of. Names
// are folded to ASCII lower case first, as libpsl expects.
#include "support/psl_host.h"

#include <string>

#include <libpsl.h>

#include "engine/base/host_psl.h"

static int is_public_suffix(void *ctx, const char *name, int32_t length)
{
    std::string lower(name, (size_t)length);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return psl_is_public_suffix2((const psl_ctx_t *)ctx, lower.c_str(), PSL_TYPE_ANY) ? 1 : 0;
}

int PslHost_Install()
{
    static const psl_ctx_t *list = nullptr;
    if (!list)
        list = psl_builtin();
    if (!list)
        list = psl_latest(nullptr);   // kept for the life of the process
    if (!list)
        return 0;
    HostPslServices.ctx = (void *)list;
    HostPslServices.is_public_suffix = is_public_suffix;
    return 1;
}

void PslHost_Remove()
{
    HostPslServices = HostPsl{};
}
