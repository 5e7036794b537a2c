// attr_decode.h: attribute values with their character references decoded,
// and attribute values resolved as URLs.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/charset.h"
#include "engine/net/url.h"

struct ParseSession;
struct DocumentFrame;

// Result kinds of Attr_DecodeValue.
enum : int32_t {
    ATTR_DECODE_BLOCK = 0,      // a Heap_Alloc block, NUL-terminated
    ATTR_DECODE_STRING = 1,     // a HandleString
    ATTR_DECODE_ATOM = 2,       // an Atom, case kept
};
// The value with its character references decoded from source into target
// under the session's decoder option word of context (0..10; the default
// words without a session), as a new object of the result kind; null when
// the value cannot be decoded or memory runs out.
void *Attr_DecodeValue(const char *text, int32_t length, ParseSession *session, CharsetId source,
                       CharsetId target, int32_t context, int32_t kind);

// Resolves text (in text_charset) against base, its non-ASCII characters
// escaped in charset: UTF-8 for a charset of the Unicode family, US-ASCII
// for a negative id. The result of Url_ResolveText: 0 with a new Atom in
// *out_url, -6 or -8. out_charset (optional) gets the charset of the URL.
[[nodiscard]] int Url_ResolveInCharset(Atom base, const char *text, int32_t length,
                                       CharsetId text_charset, CharsetId charset,
                                       const SchemeRegistry *registry, Atom *out_url,
                                       CharsetId *out_charset);
// An attribute value (in charset) with its references decoded, resolved
// against base and escaped in the charset in use of the frame's document,
// or without a frame in charset: Url_ResolveInCharset's result, -6 when
// memory runs out, -8 when the value cannot be decoded.
[[nodiscard]] int Attr_ResolveUrl(Atom base, const char *text, int32_t length, CharsetId charset,
                                  DocumentFrame *frame, const SchemeRegistry *registry,
                                  Atom *out_url, CharsetId *out_charset);
