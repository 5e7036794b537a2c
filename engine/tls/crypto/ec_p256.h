// ec_p256.h: P-256 scalar multiplication on arithmetic made for its prime
// (four 64-bit limbs, Montgomery form, every loop and selection fixed), the
// fast path of ec.cpp's key agreement and key generation.
//
// The caller checks its inputs first: the scalar lies in [1, n - 1] and the
// point is on the curve. Time and memory accesses depend on neither.
#pragma once

#include <cstdint>

enum : int { P256_BYTES = 32 };

// k x (x, y), or k x G when x is null; k, x and y are 32 big-endian bytes.
// Writes the product's affine x to x_out and, when y_out is not null, its
// y. 1, or 0 (and zeros written) when the product is the point at
// infinity, which a scalar in [1, n - 1] never gives.
int P256_ScalarMult(const uint8_t *k, const uint8_t *x, const uint8_t *y, uint8_t *x_out, uint8_t *y_out);
