// script_numbers_fuzz.cpp: the script engine's three number readers over
// random bytes in UTF-8, Shift_JIS and ISO-8859-1, and the radix-10 text of
// a double read back to the same double.
//
// Input: one charset byte, one radix byte, eight bytes of a double, then the
// text.
#include <cmath>
#include <cstring>

#include "engine/script/number_text.h"
#include "fuzz_host.h"

namespace {

const CharsetId kCharsets[] = {CHARSET_UTF8, CHARSET_SHIFT_JIS, CHARSET_ISO_8859_1};

// A reader's answer: a number type, and an end inside the text that, with
// the remaining count, names the text's end.
void CheckRead(const std::string &text, const char *end, int32_t remaining, const TextNumber &n)
{
    FUZZ_CHECK(n.type >= SCRIPT_NAN && n.type <= SCRIPT_NEG_ZERO);
    FUZZ_CHECK(end >= text.data() && end <= text.data() + text.size());
    FUZZ_CHECK(end + remaining == text.data() + text.size());
    if (n.type == SCRIPT_INT)
        FUZZ_CHECK(n.value == std::trunc(n.value) && n.value >= -2147483648.0 &&
                   n.value <= 2147483647.0);
    if (n.type == SCRIPT_DOUBLE)
        FUZZ_CHECK(std::isfinite(n.value));
    if (n.type == SCRIPT_NAN)
        FUZZ_CHECK(end == text.data());
}

void CheckRoundTrip(double x, int radix)
{
    char text[NUMBER_TEXT_BUFFER];
    int32_t n = Script_FormatNumber(x, 10, text);
    FUZZ_CHECK(n > 0 && n < NUMBER_TEXT_BUFFER && text[n] == '\0');
    TextNumber back;
    const char *end = nullptr;
    int32_t remaining = -1;
    Script_TextToNumber(text, n, CHARSET_UTF8, &end, &remaining, &back);
    double y = TextNumber_Double(back);
    if (std::isnan(x))
        FUZZ_CHECK(std::isnan(y));
    else
        FUZZ_CHECK(y == x && remaining == 0);
    // The other writers stay inside their buffer and end their text.
    int32_t count = radix % 22;
    FUZZ_CHECK(Script_FormatNumber(x, 2 + radix % 35, text) < NUMBER_TEXT_BUFFER);
    FUZZ_CHECK(Script_FormatFixed(x, count, text) < NUMBER_TEXT_BUFFER);
    FUZZ_CHECK(Script_FormatExponential(x, count - 1, text) < NUMBER_TEXT_BUFFER);
    FUZZ_CHECK(Script_FormatPrecision(x, count, text) < NUMBER_TEXT_BUFFER);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        CharsetId charset = kCharsets[in.Below(3)];
        int radix = (int)in.Below(37);
        uint64_t bits = 0;
        for (int i = 0; i < 8; i++)
            bits = bits << 8 | in.Byte();
        double x;
        memcpy(&x, &bits, sizeof x);
        std::string text = in.Rest();
        const char *bytes = text.data();
        int32_t length = (int32_t)text.size();
        const char *end = nullptr;
        int32_t remaining = -1;
        TextNumber n;
        Script_StringToNumber(bytes, length, radix, charset, &end, &remaining, &n);
        CheckRead(text, end, remaining, n);
        Script_ParseFloatText(bytes, length, charset, &end, &remaining, &n);
        CheckRead(text, end, remaining, n);
        Script_TextToNumber(bytes, length, charset, &end, &remaining, &n);
        FUZZ_CHECK(end + remaining == bytes + length);
        CheckRoundTrip(x, radix);
    });
    return 0;
}
