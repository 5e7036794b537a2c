// charset_substitute.cpp: conversion with the host's stand-ins for the
// characters a target charset lacks.
//
// The text is walked one character at a time: each is converted alone
// (the same route Charset_Convert takes for it, which for the stateless
// pairs handled here gives the bytes a whole conversion gives), and one
// that comes out empty is taken to a code point and offered to the host.
// Malformed characters are stepped over and an incomplete last one stays
// unconsumed, as in Charset_Convert.
#include "charset_substitute.h"

#include <cstring>

#include "charset_text.h"
#include "check.h"
#include "status.h"

HostSubstitutes HostSubstituteServices;

namespace {

enum : int32_t {
    UCS4_BYTES = 4,    // one character in CHARSET_UCS4
    CHAR_AREA = 16,    // room for one character in any charset of the table
};

bool stateful(CharsetId id) { return (Charset_Descriptor(id)->flags & CHARSET_STATEFUL) != 0; }

// Whether a conversion between the two walks character by character here.
bool walks(CharsetId target, CharsetId source)
{
    if (!HostSubstituteServices.substitute)
        return false;   // no stand-ins: characters the target lacks are dropped
    if (target < 0 || target >= CHARSET_COUNT || source < 0 || source >= CHARSET_COUNT)
        return false;
    int32_t ft = Charset_FamilyOf(target);
    return ft != FAMILY_UNICODE && ft != Charset_FamilyOf(source) && !stateful(target) && !stateful(source) &&
           Charset_Descriptor(target)->max_bytes > 0;
}

// The character's code point, or -1 when it has none.
int32_t code_point(const char *bytes, int32_t length, CharsetId source)
{
    char ucs4[CHAR_AREA];
    CharsetRange range = {bytes, length};
    if (Charset_Convert(ucs4, &range, CHARSET_UCS4, source) != UCS4_BYTES)
        return -1;
    const auto *u = (const uint8_t *)ucs4;
    return (int32_t)((uint32_t)u[0] << 24 | (uint32_t)u[1] << 16 | (uint32_t)u[2] << 8 | u[3]);
}

// The host's stand-in for the character in target; 0 bytes when it has none
// or answers with more than CHARSET_SUBSTITUTE_MAX.
int32_t stand_in(const char *bytes, int32_t length, CharsetId source, CharsetId target, char *out)
{
    int32_t code = code_point(bytes, length, source);
    const char *text = nullptr;
    int32_t n = 0;
    if (code < 0 || !HostSubstituteServices.substitute(code, target, &text, &n) || !text || n <= 0 ||
        n > CHARSET_SUBSTITUTE_MAX)
        return 0;
    std::memcpy(out, text, (size_t)n);
    return n;
}

// Hands the converted text to emit(bytes, n), which returns false to stop
// (the walk then answers ST_NO_MEMORY); *consumed: the source bytes taken
// (an incomplete last character stays out). The bytes written, or a status.
template <class Emit>
int32_t walk(const CharsetRange *range, CharsetId target, CharsetId source, int32_t *consumed, Emit emit)
{
    const CharsetCodec *codec = Charset_Codec(source);
    const auto *bytes = (const uint8_t *)range->bytes;
    int64_t written = 0;
    int32_t at = 0;
    while (at < range->length) {
        CharsetDecoderState state = {};
        DecodedChar c;
        int32_t n = codec->decode(bytes + at, range->length - at, &c, &state, source);
        if (n == 0)
            break;   // an incomplete last character
        if (n < 0) {
            at -= n;   // a malformed character is stepped over
            continue;
        }
        char area[CHAR_AREA];
        CharsetRange one = {range->bytes + at, n};
        int32_t m = Charset_Convert(area, &one, target, source);
        if (m < 0)
            return m;
        if (m == 0)
            m = stand_in(range->bytes + at, n, source, target, area);
        if (m > 0 && !emit(area, m))
            return ST_NO_MEMORY;
        written += m;
        at += n;
    }
    *consumed = at;
    return Charset_CountResult(written);
}

}  // namespace

int32_t Charset_ConvertSubstituting(char *destination, CharsetRange *range, CharsetId target, CharsetId source)
{
    if (!walks(target, source))
        return Charset_Convert(destination, range, target, source);
    if (!destination) {
        int64_t unit = Charset_Descriptor(target)->max_bytes;
        if (unit < CHARSET_SUBSTITUTE_MAX)
            unit = CHARSET_SUBSTITUTE_MAX;
        // Every character takes at least one source byte.
        return Charset_CountResult((int64_t)(range->length > 0 ? range->length : 0) * unit);
    }
    int32_t consumed = 0;
    int64_t at = 0;
    int32_t written = walk(range, target, source, &consumed, [&](const char *bytes, int32_t n) {
        std::memcpy(destination + at, bytes, (size_t)n);
        at += n;
        return true;
    });
    range->length = written < 0 ? 0 : consumed;
    return written;
}

int StrBuf_AppendSubstituted(HandleString string, StrBuf *buffer, const char *bytes, int32_t length,
                             CharsetId target, CharsetId source)
{
    if (!walks(target, source))
        return StrBuf_AppendConverted(string, buffer, bytes, length, target, source, nullptr);
    CharsetRange range = {bytes, length > 0 ? length : 0};
    int32_t consumed = 0;
    return walk(&range, target, source, &consumed, [&](const char *out, int32_t n) {
               return StrBuf_AppendBytes(string, buffer, out, n) != 0;
           }) >= 0;
}
