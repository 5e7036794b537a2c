// pem.h: reading certificates out of PEM text (RFC 7468): the blocks
// between "-----BEGIN CERTIFICATE-----" and "-----END CERTIFICATE-----"
// lines, base64 in between. Other blocks are skipped.
#pragma once

#include <cstdint>

enum : int32_t {
    PEM_NONE_LEFT = 0,
    PEM_MALFORMED = -1,      // a block that does not decode; skipped
    PEM_TOO_LONG = -2,       // the DER would not fit the output; skipped
};

// Finds the next certificate block at or after *offset and decodes it into
// out (capacity bytes); *offset moves past the block (or to the end). The
// result is the DER length, or one of the codes above.
int32_t Pem_NextCertificate(const uint8_t *text, int64_t length, int64_t *offset, uint8_t *out,
                            int32_t capacity);
