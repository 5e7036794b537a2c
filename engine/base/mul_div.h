// mul_div.h: a × b ÷ c without overflow of the product, rounded to nearest.
#pragma once

#include <cstdint>

// a × b ÷ c rounded to nearest (halves up), at most 0x7fffffff. a when b
// equals c, b when a equals c (both capped), 0 when a or b is 0; a division
// by 0 of a non-zero product saturates.
uint32_t Math_MulDivUnsigned(uint32_t a, uint32_t b, uint32_t c);
// a × b ÷ c rounded to nearest with halves away from zero. a when b equals
// c, b when a equals c. Otherwise the magnitudes (-2147483648 taken as
// 2147483647) go through Math_MulDivUnsigned and the result takes the sign
// of the product of the three signs; a negative result of magnitude
// 2147483647 becomes -2147483648.
int32_t Math_MulDiv(int32_t a, int32_t b, int32_t c);
