// host_psl.h: the host's answer to "is this name a public suffix?".
//
// A cookie may name a domain wider than the host that set it, and a
// certificate's wildcard may stand for a label of a domain, but never under
// a suffix where unrelated parties register names ("com", "co.uk",
// "github.io"). Which names are such suffixes changes with the Public
// Suffix List, which the engine does not carry: the host answers from its
// copy of the list. The host fills HostPslServices once at start; with no
// callback every name counts as no public suffix and the users' own label
// rules (the cookie jar's, the certificate matcher's) are all that apply.
// It sits in base so that every layer that needs the answer can ask.
#pragma once

#include <cstdint>

struct HostPsl {
    void *ctx;  // handed back to the callback
    // 1 when the name is a public suffix, 0 when not. The name comes as
    // bytes without a NUL, without a leading "." and in any ASCII case; it
    // is valid only during the call. Null: no list, every answer is 0.
    int (*is_public_suffix)(void *ctx, const char *name, int32_t length);
};

// Filled by the host before the engine's assembly (engine_assembly.h),
// which refuses to start without it: the browser and the tools fill it from
// port/public_suffixes.h.
extern HostPsl HostPslServices;

// Asks the host; 0 when it installed no callback or the name is empty.
int HostPsl_IsPublicSuffix(const char *name, int32_t length);
