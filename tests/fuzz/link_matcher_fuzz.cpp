// link_matcher_fuzz.cpp: the text matcher with the plain-text builder's
// link detectors on any text, arriving in pieces of any size: the tokens
// cover the text in order, each link token is one its detector's rules
// allow, and the pieces give the same tokens as the whole text.
//
// Input: one byte for the piece size (1-256), one for the charset
// (even: UTF-8, odd: Shift_JIS), then the text.
#include <cstring>
#include <string>
#include <vector>

#include "engine/markup/link_detectors.h"
#include "fuzz_host.h"

namespace {

// Two runs are compared token by token through operator==, so offset has to count from the start
// of the whole text, whatever the piece size.
struct Token {
    int32_t kind, offset, length;
    bool operator==(const Token &o) const { return kind == o.kind && offset == o.offset && length == o.length; }
};

// word must be given in lower case: only its letters a to z also match their capital, which lies
// 32 lower in ASCII ('h' is 104, 'H' is 72). Other characters, such as "://", must match exactly.
bool starts_no_case(const std::string &text, const char *word)
{
    size_t n = strlen(word);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (text[i] != word[i] && !(word[i] >= 'a' && word[i] <= 'z' && text[i] == word[i] - 32))
            return false;
    return true;
}

// The tokens of the text fed in pieces; the run ends with the whole text handed over.
std::vector<Token> run(const TextMatcherClass *cls, const std::string &text, size_t piece, CharsetId charset)
{
    std::vector<Token> tokens;
    TextMatcher *m = (TextMatcher *)Heap_Alloc((int64_t)sizeof(TextMatcher));
    FUZZ_CHECK(m != nullptr);
    memset(m, 0, sizeof *m);
    if (!Scanner_AttachTable(m, &cls->table)) {
        Heap_Free(m);
        return tokens;
    }
    MarkupScannerDriver driver;
    Scanner_Init(&driver, nullptr, 0, charset, 0);
    size_t available = 0;
    for (;;) {
        // The text in view grows by one piece and stops at the end: 10 bytes in pieces of 4 give
        // 4, 8 and 10, and only the last is final.
        available = available + piece < text.size() ? available + piece : text.size();
        int final = available == text.size();
        Scanner_SetBuffer(&driver, text.data(), (int32_t)available, final);
        driver.charset = charset;
        TextWindow *w = Scanner_Window(&driver);
        for (int guard = 0;; guard++) {
            FUZZ_CHECK(guard < 1000000);
            TextMatcher_ResetOutput(m, charset, w->end);
            int32_t r = TextMatcher_Step(m, &driver);
            if (r == SCANNER_TOKEN) {
                // The step leaves the window position at the token's start; moving past it is this
                // loop's job. A length of at least 1 makes every token bring the end nearer.
                FUZZ_CHECK(m->output.text == w->text + w->position);
                FUZZ_CHECK(m->output.length >= 1 && w->position + m->output.length <= w->end);
                tokens.push_back({m->output.kind, w->position, m->output.length});
                w->position += m->output.length;
                if (w->position == w->end && final)
                    break;
            } else {
                FUZZ_CHECK(r == SCANNER_NEED_TEXT);
                break;
            }
        }
        if (final) {
            // Once the text is final, a request for more is accepted only if nothing is left over.
            FUZZ_CHECK(w->position == w->end);
            break;
        }
    }
    TextMatcher_Stop(m);
    Heap_Free(m);
    return tokens;
}

void check_link(const Token &t, const std::string &text)
{
    std::string s = text.substr((size_t)t.offset, (size_t)t.length);
    switch (t.kind) {
    case LINK_TEXT: break;
    case LINK_URL:
        FUZZ_CHECK(starts_no_case(s, "http://") || starts_no_case(s, "https://") || starts_no_case(s, "ftp://"));
        FUZZ_CHECK(s.size() <= LINK_URL_MAX);
        for (char c : s) {
            FUZZ_CHECK((uint8_t)c > 0x20 && (uint8_t)c < 0x7f);
        }
        break;
    case LINK_TEL: {
        int digits = 0;
        // A full-width digit in UTF-8 is EF BC 90 to EF BC 99, so it is counted once, at its
        // middle byte; hyphens and other separators add nothing.
        for (size_t i = 0; i < s.size(); i++)
            digits += (s[i] >= '0' && s[i] <= '9') || ((uint8_t)s[i] == 0xBC && i + 1 < s.size() &&
                                                        (uint8_t)s[i + 1] >= 0x90 && (uint8_t)s[i + 1] <= 0x99);
        FUZZ_CHECK(digits >= 10 && digits <= 15);
        break;
    }
    case LINK_MAIL:
        FUZZ_CHECK(s.find('@') != std::string::npos && s.size() <= 7 + 64 + 1 + 253);
        break;
    default: FUZZ_CHECK(false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        // Adding 1 turns 0-255 into 1-256; a piece of 0 would never reach the end of the text.
        size_t piece = (size_t)in.Byte() + 1;
        CharsetId charset = (in.Byte() & 1) ? CHARSET_SHIFT_JIS : CHARSET_UTF8;
        std::string text = in.Rest();
        TextMatcherClass cls{};
        cls.table = ScannerTokenTable{(int32_t)sizeof(TextMatcher), TextMatcher_OutputRecord, TextMatcher_Step,
                                      TextMatcher_ResetOutput, TextMatcher_Start, TextMatcher_Stop, 0};
        cls.plain_kind = LINK_TEXT;
        cls.matches_per_pass = 5;
        cls.window_growth = 500;
        if (!ListPool_Init(&cls.registrations, 8, (int32_t)sizeof(MatcherRegistration)))
            return;
        if (LinkDetectors_Register(&cls)) {
            // A piece longer than the text makes the first buffer final, and the + 1 keeps it
            // above zero for an empty text.
            std::vector<Token> whole = run(&cls, text, text.size() + 1, charset);
            int32_t at = 0;
            for (const Token &t : whole) {
                // Each token starts where the one before it ended, so with the total checked below
                // there is no gap or overlap.
                FUZZ_CHECK(t.offset == at);
                at += t.length;
                check_link(t, text);
            }
            FUZZ_CHECK((size_t)at == text.size());
            FUZZ_CHECK(run(&cls, text, piece, charset) == whole);
        }
        // A failed registration also comes here, so the list is freed either way.
        MatcherList_Free(&cls);
    });
    return 0;
}
