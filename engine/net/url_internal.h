// url_internal.h: what the URL library's files (url.cpp, url_build.cpp,
// url_escape.cpp, idn.cpp) share and nobody else calls.
#pragma once

#include <cstdint>

#include "engine/net/url.h"

// What a scheme means to the splitter and the builder.
struct UrlScheme {
    int32_t id;                // scheme id, -1 none or unknown
    uint32_t flags;            // URL_SF_*
    const char *special_host;  // NUL-terminated, or null
    int32_t default_port;      // -1 none
    CharsetId charset;         // the scheme's own charset, -2 none
    int has_port;              // the authority is split with a port
};

// The information of component 0 (a scheme with its colon, or empty for
// none: URL_SF_NO_SCHEME with a port).
void url_lookup_scheme(const SchemeRegistry *registry, UrlRange scheme, UrlScheme *out);
// Trims, finds the scheme and splits by it (the work of Url_ParseWithScheme).
void url_parse_scheme(const SchemeRegistry *registry, const char *text, int32_t length,
                      UrlParts *parts, UrlScheme *scheme);
// A new Atom of up to four ranges joined (empty ranges allowed), case kept; 0.
Atom url_intern_pieces(UrlRange a, UrlRange b, UrlRange c, UrlRange d);

// Appends the host for the address bar: labels that are valid ACE in
// Unicode (when display_charset holds them whole), others escaped with
// lower case, %20 and escapes of high bytes. 1, or 0 out of memory.
int idn_append_display_host(HandleString string, StrBuf *buffer, const char *host,
                            int32_t length, CharsetId display_charset);
