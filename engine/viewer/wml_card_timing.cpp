// wml_card_timing.cpp: the card timer's time and an image border's width.
#include "engine/viewer/wml_card_timing.h"

namespace {

int blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

int Wml_ParseDecimal(const char *text, int32_t length, int64_t *value)
{
    if (!text || length <= 0)
        return 0;
    int32_t i = 0, end = length;
    while (i < end && blank(text[i]))
        i++;
    while (end > i && blank(text[end - 1]))
        end--;
    int negative = 0;
    // A lone sign leaves i at end, so the next check refuses it just as it refuses text made only
    // of blanks.
    if (i < end && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    if (i >= end)
        return 0;
    int64_t v = 0;
    for (; i < end; i++) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        int digit = text[i] - '0';
        // Once saturated, v stays at INT64_MAX, yet the loop runs on so that a later non-digit
        // still makes the text invalid. The negation below cannot overflow, as v is never below 0.
        v = v > (INT64_MAX - digit) / 10 ? INT64_MAX : v * 10 + digit;
    }
    *value = negative ? -v : v;
    return 1;
}

int64_t Wml_TimerTenths(const char *variable, int32_t variable_length, const char *value, int32_t value_length)
{
    int64_t t = 0;
    if (Wml_ParseDecimal(variable, variable_length, &t))
        return t;
    // Reached when the variable is unset or not a decimal: "abc" with a value of "50" gives 50.
    if (Wml_ParseDecimal(value, value_length, &t))
        return t;
    return -1;
}

int64_t Wml_TimerDelayMs(int64_t tenths)
{
    if (tenths < 1)
        return 0;
    // 64 bits: tenths times 100 overflows 32 bits above 21,474,836 tenths.
    if (tenths > WML_TIMER_MAX_DELAY_MS / 100)
        return WML_TIMER_MAX_DELAY_MS;
    // At most 21,474,836 tenths get here, so the product is at most 2,147,483,600 and stays under
    // the cap.
    return tenths * 100;
}

int32_t Wml_ImageBorder(const char *text, int32_t length)
{
    int64_t v = 0;
    if (!Wml_ParseDecimal(text, length, &v) || v < 0)
        return -1;
    return v > 0x7fffffff ? 0x7fffffff : (int32_t)v;
}
