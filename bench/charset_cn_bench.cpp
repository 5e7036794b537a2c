// GBK to UTF-8 with the engine's converters beside glibc's iconv(3) on the
// same buffers: a Chinese page (markup and ASCII around GBK text) and pure
// GBK text. Bytes per second count the input. The engine's figures include
// the measuring call that sizes the destination, as every engine caller
// makes it.
#include <iconv.h>

#include <array>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/base/charset.h"
#include "iconv_baseline.h"
#include "support/test_host.h"

namespace {

struct Host {
    Host() {
        TestHostOptions options;
        options.main_block = 4 << 20;
        TestHost_Start(options);
    }
} host;

std::string Utf8Of(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += (char)cp;
    } else if (cp < 0x800) {
        s += (char)(0xC0 | cp >> 6);
        s += (char)(0x80 | (cp & 0x3F));
    } else {
        s += (char)(0xE0 | cp >> 12);
        s += (char)(0x80 | (cp >> 6 & 0x3F));
        s += (char)(0x80 | (cp & 0x3F));
    }
    return s;
}

std::string ToGbk(const std::string &utf8) {
    CharsetRange range = {utf8.data(), (int32_t)utf8.size()};
    std::string out((size_t)Charset_Convert(nullptr, &range, CHARSET_GBK, CHARSET_UTF8), '\0');
    range = {utf8.data(), (int32_t)utf8.size()};
    out.resize((size_t)Charset_Convert(out.data(), &range, CHARSET_GBK, CHARSET_UTF8));
    return out;
}

// About 1 MB of GBK: page text (markup, ASCII, runs of common ideographs
// and full-width punctuation), or ideographs only.
const std::string &Input(int page) {
    static const std::array<std::string, 2> texts = [] {
        std::string page_text, pure;
        uint32_t cp = 0x4E00;
        for (int i = 0; page_text.size() < (1u << 20); i++) {
            std::string run;
            for (int k = 0; k < 12; k++, cp = 0x4E00 + (cp - 0x4E00 + 7919) % 0x51A0) run += Utf8Of(cp);
            page_text += "<p class=\"news\"><a href=\"/item/" + std::to_string(i) + ".html\">" + run +
                         "\xEF\xBC\x8C" + run + "\xE3\x80\x82</a></p>\n";
        }
        while (pure.size() < (3u << 19)) {
            pure += Utf8Of(cp);
            cp = 0x4E00 + (cp - 0x4E00 + 7919) % 0x51A0;
        }
        return std::array<std::string, 2>{ToGbk(pure), ToGbk(page_text)};
    }();
    return texts[page];
}

void Engine(benchmark::State &state, int page) {
    const std::string &in = Input(page);
    std::vector<char> out(in.size() * 6 + 16);
    for (auto _ : state) {
        CharsetRange range = {in.data(), (int32_t)in.size()};
        int32_t need = Charset_Convert(nullptr, &range, CHARSET_UTF8, CHARSET_GBK);
        range = {in.data(), (int32_t)in.size()};
        int32_t written = Charset_Convert(out.data(), &range, CHARSET_UTF8, CHARSET_GBK);
        benchmark::DoNotOptimize(need);
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

void Iconv(benchmark::State &state, int page) { IconvToUtf8(state, Input(page), "GBK"); }

BENCHMARK_CAPTURE(Engine, gbk_page_to_utf8, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Iconv, gbk_page_to_utf8, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Engine, gbk_text_to_utf8, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Iconv, gbk_text_to_utf8, 0)->Unit(benchmark::kMicrosecond);

}  // namespace
