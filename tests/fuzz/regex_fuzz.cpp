// regex_fuzz.cpp: RegExp_Compile then RegExp_Search over subjects of at
// most 16 bytes (so backtracking stays short) in ASCII, UTF-8 and
// Shift_JIS. A compiled tree must pass its checker; a match must lie in
// the subject with every set group inside it and must be found again by an
// anchored attempt at its start; the prefilter never changes the answer.
//
// Input: one charset byte, one flags byte, the pattern up to a NUL byte,
// then the subject.
#include <cstring>

#include "engine/base/charset.h"
#include "engine/script/script_regex.h"
#include "fuzz_host.h"

namespace {

constexpr size_t kSubjectMax = 16;
const int32_t kCharsets[] = {CHARSET_WINDOWS_1252, CHARSET_UTF8, CHARSET_SHIFT_JIS};

std::string Describe(const RegExpMatchResult &r, int32_t start, int32_t end)
{
    std::string s = std::to_string(start) + "," + std::to_string(end);
    for (int32_t k = 1; start >= 0 && k < r.slot_count; k++)
        s += ";" + std::to_string(r.slots[k].start) + "+" + std::to_string(r.slots[k].length);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        int32_t charset = kCharsets[in.Below(3)];
        int flags_byte = in.Byte();
        std::string pattern = in.Until(0);
        std::string subject = in.Rest();
        if (subject.size() > kSubjectMax)
            subject.resize(kSubjectMax);
        RegExpStore store{};
        int32_t after = 0, left = 0, status = -1;
        int32_t end_char = (flags_byte & 8) ? '/' : -1;
        int32_t root = RegExp_Compile(&store, pattern.data(), (int32_t)pattern.size(), charset, end_char, &after,
                                      &left, &status);
        if (!root) {
            FUZZ_CHECK(status == RX_STATUS_SYNTAX || status == RX_STATUS_MEMORY);
        } else {
            FUZZ_CHECK(status == RX_STATUS_DONE);
            FUZZ_CHECK(after >= 0 && after <= (int32_t)pattern.size() && after + left == (int32_t)pattern.size());
            FUZZ_CHECK(RegExp_CheckTree(&store, root));
            RegExp_SetFlags(&store, root, flags_byte & (REGEXP_MULTILINE | REGEXP_IGNORE_CASE | REGEXP_GLOBAL));
            const char *text = subject.data();
            int32_t length = (int32_t)subject.size();
            RegExpMatchResult r, plain, again;
            if (RegExp_NewResult(&r, &store, root) && RegExp_NewResult(&plain, &store, root) &&
                RegExp_NewResult(&again, &store, root)) {
                int32_t offset = (flags_byte >> 4) % (length + 2), offset2 = offset;
                int32_t start = RegExp_Search(&store, root, text, length, &offset, charset, &r, 1);
                int32_t start2 = RegExp_Search(&store, root, text, length, &offset2, charset, &plain, 0);
                FUZZ_CHECK(start == start2);
                if (start >= 0) {
                    FUZZ_CHECK(start <= offset && offset <= length);
                    FUZZ_CHECK(Describe(r, start, offset) == Describe(plain, start2, offset2));
                    for (int32_t k = 1; k < r.slot_count; k++)
                        FUZZ_CHECK(r.slots[k].start < 0 ||
                                   (r.slots[k].length >= 0 && r.slots[k].start + r.slots[k].length <= length));
                    int32_t end = RegExp_MatchAt(&store, root, text, length, start, charset, &again);
                    FUZZ_CHECK(end == offset);
                } else {
                    FUZZ_CHECK(start == RX_NO_MATCH || start == RX_OUT_OF_MEMORY);
                    FUZZ_CHECK(start != RX_NO_MATCH || offset == 0);
                    if (start == RX_NO_MATCH)
                        FUZZ_CHECK(RegExp_MatchAt(&store, root, text, length, length, charset, &again) < 0 ||
                                   (RegExp_Flags(&store, root) & REGEXP_GLOBAL));
                }
            }
            RegExp_FreeResult(&r);
            RegExp_FreeResult(&plain);
            RegExp_FreeResult(&again);
            RegExp_Release(&store, root);
        }
        RegExp_FreeStore(&store);
    });
    return 0;
}
