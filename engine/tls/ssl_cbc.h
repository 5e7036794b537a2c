// ssl_cbc.h: the check of a decrypted CBC record, in constant time.
//
// The padding length of a CBC record is secret until the MAC has been
// checked: a check whose time, branches or memory addresses depend on it
// lets an attacker who sees the failures learn the plaintext (the padding
// oracle and Lucky 13). Here every padding byte is checked with masks, the
// MAC is computed over the same hash blocks whatever the padding says, the
// received MAC is taken from its place without an address that depends on
// the padding, and the comparison runs in constant time. Only the one
// result, right or wrong, is public.
#pragma once

#include <cstdint>

#include "engine/tls/ssl_record.h"

// Checks the padding and MAC of a decrypted record: data (after any
// explicit IV), length bytes ending in the padding-length byte, with
// length at least MAC size + 1 and at least one block. header is the
// record's 5-byte header. Returns 1 when padding and MAC are right, with
// *data_length the length of the data; 0 when either is wrong.
[[nodiscard]] int SslCbc_Check(SslCipherState *s, uint64_t sequence, const uint8_t header[5], const uint8_t *data,
                               int32_t length, int32_t *data_length);
