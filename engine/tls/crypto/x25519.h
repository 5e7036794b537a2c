// x25519.h: the X25519 key agreement (Diffie-Hellman on Curve25519, the
// u coordinate only).
//
// Scalars, points and results are 32 bytes, little-endian. The scalar is
// clamped before use; the point's top bit is ignored and a value of p or
// more is reduced. Both functions run in time independent of the scalar
// and the point. Nothing here allocates.
#pragma once

#include <cstdint>

enum : int { X25519_SIZE = 32 };

// out = scalar * point. 1, or 0 when the result is all zeros (a point of
// small order): out is then zeros and must not be used as a secret.
[[nodiscard]] int X25519_Agree(uint8_t *out, const uint8_t *scalar, const uint8_t *point);
// out = scalar * the base point (u = 9): the public key of a secret scalar.
void X25519_PublicKey(uint8_t *out, const uint8_t *scalar);
