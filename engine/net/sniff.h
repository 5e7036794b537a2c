// sniff.h: guessing a media type from the first bytes of a body.
//
// Two sniffers: by markup (the first tags and document type declaration of
// a text body) and by magic numbers (signatures of image, video, archive and
// document formats). Sniff_ChooseType weighs them against a declared type.
// All three work on the bytes received so far and answer MEDIA_UNKNOWN (-2)
// when those are too few to decide; the caller asks again with more bytes.
#pragma once

#include <cstdint>

// Sniffing modes of Sniff_ChooseType (the request flags' sniffing bits).
enum : uint32_t {
    SNIFF_MAGIC_FIRST = 0x20,    // with SNIFF_MARKUP_FIRST clear: magic numbers only
    SNIFF_MARKUP_FIRST = 0x40,
};

// 10 (HTML), 11 (HTML after an XML declaration), 13 (another document type
// after an XML declaration), 37 (WML), -1 (a document type that is none of
// these, without an XML declaration) or -2 (no decision in these bytes).
int32_t Sniff_Markup(const uint8_t *bytes, int32_t length);
// The media type id of a known signature, -1 for none, -2 for too few
// bytes (fewer than 9, or fewer than 16 for the QuickTime and ASF tests).
int32_t Sniff_Magic(const uint8_t *bytes, int32_t length);
// The type to use for a body with the given declared type (-1 none). Unless
// the mode lets only the magic numbers decide, a declared text type or
// non-image type stays, a declared image type yields to a matching
// signature, and a body without a declared type is sniffed as markup; then
// the magic numbers decide.
int32_t Sniff_ChooseType(const uint8_t *bytes, int32_t length, uint32_t mode, int32_t declared_type);
