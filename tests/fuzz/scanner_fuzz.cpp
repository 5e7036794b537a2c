// scanner_fuzz.cpp: the markup scanner and its run loop over random bytes in random chunks.
//
// Input: a flags byte (bit 0: the HTML raw-text modes on; bit 1: decode
// the text afterwards), a chunk byte (chunks of 1 + byte % 64 bytes), then
// the text. Both standard tables scan the text whole and in chunks; every
// token must lie inside the text handed over so far, every run must end
// with a known result, and the chunked tokens, adjacent text joined, must
// equal the whole run's. The reference decoder then measures and writes
// the text into UTF-8; the write may not exceed the measure.
#include <string>
#include <vector>

#include "engine/markup/scanner.h"
#include "fuzz_host.h"

namespace {

struct Collector {
    MarkupTokenHandler base;
    const char *text;
    size_t given;
    std::vector<std::string> tokens;
    std::string pending;
};

void check_range(const Collector *c, const char *p, int32_t n)
{
    if (!p || n == 0)
        return;
    FUZZ_CHECK(n > 0 && p >= c->text && p + n <= c->text + c->given);
}

int collect(MarkupTokenHandler *handler, const MarkupToken *t, void *)
{
    Collector *c = (Collector *)handler;
    check_range(c, t->start, t->length);
    check_range(c, t->first, t->first_length);
    check_range(c, t->second, t->second_length);
    check_range(c, t->system, t->system_length);
    check_range(c, t->subset, t->subset_length);
    if (t->type == TOKEN_TEXT) {
        c->pending.append(t->first, (size_t)t->first_length);
        return 0;
    }
    if (!c->pending.empty())
        c->tokens.push_back("T" + c->pending);
    c->pending.clear();
    c->tokens.push_back(std::to_string(t->type) + ":" + std::string(t->start, (size_t)t->length));
    return 0;
}

const MarkupTokenHandlerTable kCollector = {collect};

std::vector<std::string> scan(const ScannerTokenTable *table, const std::string &text, size_t chunk, int raw)
{
    MarkupTokenizer z = {};
    FUZZ_CHECK(Scanner_AttachTable(&z, table));
    z.raw_switch = raw;
    Collector c = {{&kCollector}, text.data(), 0, {}, ""};
    ScannerBinding binding = {&c.base, &z, nullptr};
    MarkupScannerDriver driver;
    Scanner_Init(&driver, text.data(), 0, 0, 0);
    for (size_t rounds = 0;; rounds++) {
        FUZZ_CHECK(rounds <= text.size() + 2);
        c.given = chunk ? std::min(text.size(), c.given + chunk) : text.size();
        Scanner_SetBuffer(&driver, text.data(), (int32_t)c.given, c.given == text.size());
        int32_t r = Scanner_Run(&binding, &driver, -1);
        FUZZ_CHECK(r == RUN_DONE || r == RUN_NEED_INPUT);
        if (r == RUN_DONE)
            break;
        FUZZ_CHECK(c.given < text.size());
    }
    if (!c.pending.empty())
        c.tokens.push_back("T" + c.pending);
    return c.tokens;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        uint8_t flags = in.Byte();
        size_t chunk = 1 + in.Byte() % 64;
        std::string text = in.Rest();
        ScannerTokenTable tables[2];
        Scanner_MakeHtmlTable(&tables[0], 0);
        Scanner_MakeXmlTable(&tables[1], 0);
        for (const ScannerTokenTable &table : tables)
            FUZZ_CHECK(scan(&table, text, 0, flags & 1) == scan(&table, text, chunk, flags & 1));
        if (flags & 2) {
            TextDecoder decoder;
            TextDecoder_InitHtml(&decoder);
            int32_t measured = Scanner_DecodeText(&decoder, nullptr, text.data(), (int32_t)text.size(),
                                                  CHARSET_UTF8, CHARSET_UTF8, 0);
            if (measured >= 0) {
                std::string out((size_t)measured + 1, '\0');
                int32_t written = Scanner_DecodeText(&decoder, &out[0], text.data(), (int32_t)text.size(),
                                                     CHARSET_UTF8, CHARSET_UTF8, 0);
                FUZZ_CHECK(written >= 0 && written <= measured);
            }
        }
    });
    return 0;
}
