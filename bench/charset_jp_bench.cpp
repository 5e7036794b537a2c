// charset_jp_bench.cpp: Shift_JIS to UTF-8 with the engine's converter
// (measuring, then converting, as callers do) against glibc's iconv, over
// the Japanese sample text of the tests repeated to about 1 MB of
// Shift_JIS; also ISO-2022-JP to UTF-8, which goes through Shift_JIS, and
// ISO-2022-JP streamed in pieces with one decoder state, over one 10 MB
// two-byte run and over 10 MB of short runs: the cost per byte must not grow
// with the length of a run.
#include <iconv.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/base/charset.h"
#include "iconv_baseline.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

// The sample text in UTF-8, repeated to about 1 MB once in Shift_JIS.
const std::string &utf8_text()
{
    static const std::string text = [] {
        std::ifstream in(TestPaths_Source() + "/tests/data/charset_jp/sample.txt", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        std::string one = s.str(), all;
        if (one.empty()) std::abort();
        while (all.size() < (1400u << 10)) all += one;
        return all;
    }();
    return text;
}

void start_heap()
{
    TestHostOptions options;
    options.main_block = 16 << 20;
    if (!TestHost_Start(options)) std::abort();
}

void engine_to_utf8(benchmark::State &state, CharsetId source, const char *iconv_name)
{
    const std::string input = IconvConvertOnce(iconv_name, "UTF-8", utf8_text());
    start_heap();
    std::vector<char> out;
    for (auto _ : state) {
        CharsetRange range = {input.data(), (int32_t)input.size()};
        int32_t need = Charset_Convert(nullptr, &range, CHARSET_UTF8, source);
        out.resize((size_t)need);
        range = {input.data(), (int32_t)input.size()};
        int32_t written = Charset_Convert(out.data(), &range, CHARSET_UTF8, source);
        if (written != (int32_t)utf8_text().size()) std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    TestHost_Stop();
    state.SetBytesProcessed(state.iterations() * (int64_t)input.size());
}

void iconv_to_utf8(benchmark::State &state, const char *iconv_name)
{
    IconvToUtf8(state, IconvConvertOnce(iconv_name, "UTF-8", utf8_text()), iconv_name);
}

void BM_EngineShiftJisToUtf8(benchmark::State &state) { engine_to_utf8(state, CHARSET_SHIFT_JIS, "SHIFT_JIS"); }
BENCHMARK(BM_EngineShiftJisToUtf8)->Unit(benchmark::kMillisecond);

void BM_IconvShiftJisToUtf8(benchmark::State &state) { iconv_to_utf8(state, "SHIFT_JIS"); }
BENCHMARK(BM_IconvShiftJisToUtf8)->Unit(benchmark::kMillisecond);

void BM_EngineIso2022JpToUtf8(benchmark::State &state) { engine_to_utf8(state, CHARSET_ISO_2022_JP, "ISO-2022-JP"); }
BENCHMARK(BM_EngineIso2022JpToUtf8)->Unit(benchmark::kMillisecond);

void BM_IconvIso2022JpToUtf8(benchmark::State &state) { iconv_to_utf8(state, "ISO-2022-JP"); }
BENCHMARK(BM_IconvIso2022JpToUtf8)->Unit(benchmark::kMillisecond);

// 10 MB of ISO-2022-JP (iconv's output): one two-byte run of hiragana, or
// short runs (two ASCII letters, two hiragana, one letter, two katakana).
const std::string &jis_text(bool one_run)
{
    static std::string texts[2];
    std::string &text = texts[one_run];
    if (text.empty()) {
        const std::string unit = one_run ? "\xE3\x81\x82\xE3\x81\x84" : "ab\xE3\x81\x82\xE3\x81\x84" "c\xE3\x82\xAB\xE3\x82\xAD";
        const size_t unit_jis = one_run ? 4 : 23;   // bytes of one unit in ISO-2022-JP
        std::string utf8;
        for (size_t n = 0; n < (10u << 20) / unit_jis; n++) utf8 += unit;
        text = IconvConvertOnce("ISO-2022-JP", "UTF-8", utf8);
    }
    return text;
}

// Converts the text to UTF-8 in 16 KB pieces, measuring then converting
// each, one decoder state running through them all.
void engine_stream_to_utf8(benchmark::State &state, bool one_run)
{
    const std::string &input = jis_text(one_run);
    const int64_t expected = (int64_t)IconvConvertOnce("UTF-8", "ISO-2022-JP", input).size();
    start_heap();
    std::vector<char> out;
    for (auto _ : state) {
        CharsetDecoderState decoder = {};
        int64_t total = 0;
        size_t at = 0;
        while (at < input.size()) {
            int32_t n = (int32_t)std::min<size_t>(16384, input.size() - at);
            CharsetRange range = {input.data() + at, n, &decoder};
            int32_t need = Charset_Convert(nullptr, &range, CHARSET_UTF8, CHARSET_ISO_2022_JP);
            out.resize((size_t)need);
            range = {input.data() + at, n, &decoder};
            total += Charset_Convert(out.data(), &range, CHARSET_UTF8, CHARSET_ISO_2022_JP);
            if (range.length == 0) std::abort();
            at += (size_t)range.length;
        }
        if (total != expected) std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    TestHost_Stop();
    state.SetBytesProcessed(state.iterations() * (int64_t)input.size());
}

void BM_EngineIso2022JpStreamOneRun(benchmark::State &state) { engine_stream_to_utf8(state, true); }
BENCHMARK(BM_EngineIso2022JpStreamOneRun)->Unit(benchmark::kMillisecond);

void BM_EngineIso2022JpStreamShortRuns(benchmark::State &state) { engine_stream_to_utf8(state, false); }
BENCHMARK(BM_EngineIso2022JpStreamShortRuns)->Unit(benchmark::kMillisecond);

}  // namespace
