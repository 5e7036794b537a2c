// dates_fuzz.cpp: Date_Parse in every mode, the cookie file's date form
// read back, and the number scanners against a plain reading of the digits.
//
// Input: one mode byte, one radix byte, then the text.
#include <cstring>

#include "fuzz_host.h"

namespace {

// The expiry form of the cookie file: whatever Date_Parse reads must come
// back as the same instant once written this way (years of four digits and
// more, where the form is not ambiguous).
void check_round_trip(const DateTime &t)
{
    DateFields f;
    Date_ToFields(&t, &f);
    if (f.year < 1000)
        return;
    char text[64];
    size_t n = Date_Format(text, sizeof text, "%d %b %Y %H:%M:%S GMT", &f);
    FUZZ_CHECK(n > 0);
    DateTime back;
    FUZZ_CHECK(Date_Parse(text, n, 6, &back) == 1);
    if (t.ms / 1000 != back.ms / 1000 || t.days != back.days)
        FuzzHost_Fail("a written date reads back as another instant");
}

// Num_ParseInt in radix 10 against a saturating reading of the same digits.
void check_decimal(const std::string &text)
{
    const char *end = nullptr;
    int32_t remaining = 0;
    int32_t value = Num_ParseInt(text.data(), (int32_t)text.size(), &end, &remaining, 10);
    FUZZ_CHECK(end >= text.data() && end <= text.data() + text.size());
    FUZZ_CHECK(remaining == (int32_t)(text.data() + text.size() - end));
    size_t i = 0;
    while (i < text.size() && (uint8_t)text[i] <= ' ')
        i++;
    bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        i++;
    int64_t expect = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++, digits++)
        expect = std::min<int64_t>(expect * 10 + (text[i] - '0'), (int64_t)1 << 40);
    if (!digits)
        return;
    expect = negative ? std::max<int64_t>(-expect, INT32_MIN) : std::min<int64_t>(expect, INT32_MAX);
    FUZZ_CHECK(value == expect);
    FUZZ_CHECK(end == text.data() + i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        int mode = in.Below(8);
        int radix = in.Below(37);
        std::string text = in.Rest();
        DateTime t{123, 456};
        if (Date_Parse(text.data(), text.size(), mode, &t)) {
            FUZZ_CHECK(t.ms >= 0 && t.ms < DATE_MS_PER_DAY);
            check_round_trip(t);
        } else {
            FUZZ_CHECK(t.days == 123 && t.ms == 456);
        }
        check_decimal(text);
        const char *end = nullptr;
        int32_t remaining = -1;
        if (radix != 1) {
            (void)Num_ParseInt(text.data(), (int32_t)text.size(), &end, &remaining, radix);
            FUZZ_CHECK(end >= text.data() && end <= text.data() + text.size());
            (void)Num_ParseUInt(text.data(), (int32_t)text.size(), &end, &remaining, radix);
            FUZZ_CHECK(end >= text.data() && end <= text.data() + text.size());
        }
        uint32_t value;
        int32_t used = Num_ReadMultiByteUInt(data, (int32_t)size, &value);
        FUZZ_CHECK(used == -1 || (used >= 1 && (size_t)used <= size));
        char number[16];
        int32_t probe = (int32_t)(size * 2654435761u);
        int32_t length = Str_FromInt(number, probe);
        FUZZ_CHECK(Num_ParseInt(number, length, nullptr, nullptr, 10) == probe);
    });
    return 0;
}
