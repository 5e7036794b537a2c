// public_suffixes.cpp: HostPsl over libpsl. The list is loaded once and kept
// for the life of the process; names are folded to ASCII lower case first,
// as libpsl expects.
#include "port/public_suffixes.h"

#include <string>

#include <libpsl.h>

namespace {

int is_public_suffix(void *ctx, const char *name, int32_t length)
{
    std::string lower(name, (size_t)length);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return psl_is_public_suffix2((const psl_ctx_t *)ctx, lower.c_str(), PSL_TYPE_ANY) ? 1 : 0;
}

const psl_ctx_t *the_list()
{
    static const psl_ctx_t *list = nullptr;
    if (!list)
        list = psl_builtin();
    if (!list)
        list = psl_latest(nullptr);
    return list;
}

}  // namespace

HostPsl PublicSuffixes_Record()
{
    const psl_ctx_t *list = the_list();
    if (!list)
        return HostPsl{};
    return HostPsl{(void *)list, is_public_suffix};
}
