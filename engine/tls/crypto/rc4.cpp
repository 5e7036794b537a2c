// rc4.cpp: RC4's key schedule and keystream.
#include "rc4.h"

void Rc4_SetKey(Rc4State *state, const uint8_t *key, int32_t length)
{
    for (int k = 0; k < 256; k++)
        state->s[k] = (uint8_t)k;
    // Reset before the early return, so an empty key also starts from defined indices.
    state->i = state->j = 0;
    if (length <= 0)
        return;
    uint8_t j = 0;
    for (int k = 0; k < 256; k++) {
        // k % length repeats a short key across all 256 steps.
        j = (uint8_t)(j + state->s[k] + key[k % length]);
        uint8_t t = state->s[k];
        state->s[k] = state->s[j];
        state->s[j] = t;
    }
}

void Rc4_Crypt(Rc4State *state, const uint8_t *in, int32_t length, uint8_t *out)
{
    // Resuming the saved indices lets split calls produce the same keystream as one long call.
    uint8_t i = (uint8_t)state->i, j = (uint8_t)state->j;
    uint8_t *s = state->s;
    for (int32_t k = 0; k < length; k++) {
        i = (uint8_t)(i + 1);
        j = (uint8_t)(j + s[i]);
        uint8_t t = s[i];
        s[i] = s[j];
        s[j] = t;
        out[k] = in[k] ^ s[(uint8_t)(s[i] + s[j])];
    }
    state->i = i;
    state->j = j;
}
