// wml_card_timing.h: the card timer's time and an image border's width.
#pragma once

#include <cstdint>

enum : int64_t { WML_TIMER_MAX_DELAY_MS = 0x7fffffff };   // the largest delay the clock takes

// A decimal integer with blanks around it and nothing else: 1 with its
// value (saturated to the 64-bit range), 0 otherwise.
int Wml_ParseDecimal(const char *text, int32_t length, int64_t *value);
// The card timer's time in tenths: the name variable's value when it is a
// decimal integer, else the value attribute's; -1 when neither is one.
int64_t Wml_TimerTenths(const char *variable, int32_t variable_length, const char *value, int32_t value_length);
// The delay of a time in tenths, in milliseconds: computed in 64 bits and
// held to the largest delay; 0 for a time below 1.
int64_t Wml_TimerDelayMs(int64_t tenths);
// The border width of an img's border attribute: the number of pixels, or
// -1 (no border) for a negative or invalid value.
int32_t Wml_ImageBorder(const char *text, int32_t length);
