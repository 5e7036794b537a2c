// rc4.h: the bare RC4 stream cipher, used by the stream family of the
// cipher interface and by the random generator's block function.
#pragma once

#include <cstdint>

struct Rc4State {
    uint8_t s[256];  // the permutation
    uint32_t i, j;   // the two indices, 0..255
};

// Keys the state; a key of length 0 (or less) leaves the identity permutation.
void Rc4_SetKey(Rc4State *state, const uint8_t *key, int32_t length);
// XORs length bytes of keystream into in, writing out (which may be in).
void Rc4_Crypt(Rc4State *state, const uint8_t *in, int32_t length, uint8_t *out);
