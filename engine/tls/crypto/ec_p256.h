// ec_p256.h: P-256 scalar multiplication on arithmetic made for its prime
// (four 64-bit limbs, Montgomery form, every loop and selection fixed), the
// fast path of ec.cpp's key agreement and key generation.
//
// The caller checks its inputs first: the scalar lies in [1, n - 1] and the
// point is on the curve. Time and memory accesses depend on neither.
#pragma once

#include <cstdint>

enum : int { P256_BYTES = 32 };

// The codes the field products can run on, from the plainest up.
enum P256Code : int {
    P256_CODE_PLAIN = 0,  // C over 128-bit products, on any CPU
    P256_CODE_MULX = 1,   // x86-64 MULX with the two carry chains of ADCX and
                          // ADOX (CPUs with BMI2 and ADX)
};

// k x (x, y), or k x G when x is null; k, x and y are 32 big-endian bytes.
// Writes the product's affine x to x_out and, when y_out is not null, its
// y. 1, or 0 (and zeros written) when the product is the point at
// infinity, which a scalar in [1, n - 1] never gives.
int P256_ScalarMult(const uint8_t *k, const uint8_t *x, const uint8_t *y, uint8_t *x_out, uint8_t *y_out);

// Uses the fastest code this CPU runs, up to `most` (a P256Code); returns
// the code now in use. Both give the same bytes: tests run each, and
// benchmarks time the plain one with P256_UseCode(P256_CODE_PLAIN).
int P256_UseCode(int most);
