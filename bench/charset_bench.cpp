// Conversion throughput of the engine's charset converters beside glibc's
// iconv(3) on the same buffers: UTF-8 to UTF-8 (a validating copy),
// windows-1252 to UTF-8 and UTF-16LE to UTF-8. Bytes per second count the
// input. The engine's figures include the measuring call that sizes the
// destination, as every engine caller makes it.
#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/base/charset.h"
#include "iconv_baseline.h"
#include "support/test_host.h"

namespace {

// About 1 MB of mostly-ASCII page text with Latin, Greek, Cyrillic and CJK
// characters and an emoji now and then.
const std::string &Utf8Text() {
    static std::string text = [] {
        const char *pieces[] = {
            "<p class=\"intro\">The quick brown fox jumps over the lazy dog. ",
            "Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen, na\xC3\xAFve caf\xC3\xA9 ",
            "\xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5 ", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ",
            "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ", "\xF0\x9F\x98\x80 ", "</p>\n",
        };
        std::string s;
        for (int i = 0; s.size() < (1u << 20); i++) s += pieces[i % 7];
        return s;
    }();
    return text;
}

struct Host {
    Host() {
        TestHostOptions options;
        options.main_block = 4 << 20;
        TestHost_Start(options);
    }
} host;

std::string EngineConvert(const std::string &in, CharsetId from, CharsetId to) {
    CharsetRange range = {in.data(), (int32_t)in.size()};
    std::string out((size_t)Charset_Convert(nullptr, &range, to, from), '\0');
    range = {in.data(), (int32_t)in.size()};
    out.resize((size_t)Charset_Convert(out.data(), &range, to, from));
    return out;
}

const std::string &Input(CharsetId id) {
    static std::string utf16 = EngineConvert(Utf8Text(), CHARSET_UTF8, CHARSET_UTF16LE);
    static std::string cp1252 = EngineConvert(Utf8Text(), CHARSET_UTF8, CHARSET_WINDOWS_1252);
    return id == CHARSET_UTF8 ? Utf8Text() : id == CHARSET_UTF16LE ? utf16 : cp1252;
}

void Engine(benchmark::State &state, CharsetId from) {
    const std::string &in = Input(from);
    std::vector<char> out(in.size() * 6 + 16);
    for (auto _ : state) {
        CharsetRange range = {in.data(), (int32_t)in.size()};
        int32_t need = Charset_Convert(nullptr, &range, CHARSET_UTF8, from);
        range = {in.data(), (int32_t)in.size()};
        int32_t written = Charset_Convert(out.data(), &range, CHARSET_UTF8, from);
        benchmark::DoNotOptimize(need);
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

void Iconv(benchmark::State &state, CharsetId from, const char *iconv_from) {
    IconvToUtf8(state, Input(from), iconv_from);
}

BENCHMARK_CAPTURE(Engine, utf8_to_utf8, CHARSET_UTF8)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Iconv, utf8_to_utf8, CHARSET_UTF8, "UTF-8")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Engine, windows1252_to_utf8, CHARSET_WINDOWS_1252)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Iconv, windows1252_to_utf8, CHARSET_WINDOWS_1252, "WINDOWS-1252")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Engine, utf16le_to_utf8, CHARSET_UTF16LE)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Iconv, utf16le_to_utf8, CHARSET_UTF16LE, "UTF-16LE")->Unit(benchmark::kMicrosecond);

}  // namespace
