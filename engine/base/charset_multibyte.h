// charset_multibyte.h: what the classifiers of the two-byte charsets
// (Chinese and Korean) share.
//
// A classifier tells the length of the character at bytes (0 incomplete,
// negative malformed) and its class; the decoder of the charset is the
// classifier's answer filled into a DecodedChar.
#pragma once

#include <cstdint>

#include "charset.h"

// The start of a classifier: 0 for no bytes or a lead byte that ends them,
// 1 for a byte below 0x80 (class 2, or 1 for a control where `controls`
// is set), -1 for a lead byte that lead_ok refuses; 2 when a lead and a
// trail byte are there for the charset to judge (*cls still none).
inline int32_t Multibyte_Start(const uint8_t *bytes, int32_t length, bool controls, bool (*lead_ok)(uint8_t),
                               int32_t *cls)
{
    *cls = CHARCLASS_NONE;
    if (length < 1)
        return 0;
    uint8_t b = bytes[0];
    if (b < 0x80) {
        *cls = controls && (b < 0x20 || b == 0x7F) ? CHARCLASS_CONTROL : CHARCLASS_ASCII;
        return 1;
    }
    if (!lead_ok(b))
        return -1;
    return length < 2 ? 0 : 2;
}

// A character of charset id, classified by measure and decoded into out.
inline int32_t Multibyte_Decode(CharsetMeasureFn measure, CharsetId id, const uint8_t *bytes, int32_t length,
                                DecodedChar *out)
{
    int32_t cls;
    int32_t n = measure(bytes, length, &cls);
    return Charset_FillDecoded(out, id, bytes, n, cls);
}
