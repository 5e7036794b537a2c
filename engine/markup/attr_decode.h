// attr_decode.h: attribute values decoded and resolved as URLs.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/charset.h"
#include "engine/net/url.h"

// Resolves text (in text_charset) against base, its non-ASCII characters
// escaped in charset: UTF-8 for a charset of the Unicode family, US-ASCII
// for a negative id. The result of Url_ResolveText: 0 with a new Atom in
// *out_url, -6 or -8. out_charset (optional) gets the charset of the URL.
[[nodiscard]] int Url_ResolveInCharset(Atom base, const char *text, int32_t length,
                                       CharsetId text_charset, CharsetId charset,
                                       const SchemeRegistry *registry, Atom *out_url,
                                       CharsetId *out_charset);
