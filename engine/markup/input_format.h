// input_format.h: WML input-format masks.
//
// A mask is a sequence of elements: a code letter (A a N n X x M m: one
// character of that class), "\" and any character (exactly that
// character), and, only as the last element, a count or "*" followed by a
// code letter (that many, or any number of, characters of the code).
#pragma once

#include <cstdint>

#include "engine/base/charset.h"

// 1 for the code letters A a N n X x M m.
int InputFormat_IsCode(uint32_t character);
// The most characters a value of the mask can have; 0 for no mask, -1 for
// a bad mask.
int32_t InputFormat_MaxLength(const char *mask, int32_t length);
// 1 when the value (in charset) fits the mask, else 0. No mask, an empty
// one, "*m", or a mask with an unknown character at the point the walk
// reaches accept every value.
int InputFormat_Check(const char *value, int32_t value_length, const char *mask,
                      int32_t mask_length, CharsetId charset);
