// The engine's charset conversions beside glibc's iconv(3) on 50 MB of page
// text in each charset: EUC-JP, Shift_JIS, GB18030, EUC-KR and Big5 to
// UTF-8, UTF-8 to Shift_JIS and UTF-8 to UTF-16LE. The text is made at
// start-up: HTML markup around sentences of the language, encoded by iconv.
// Engine/PAIR is the conversion in one pass (Charset_ConvertInto);
// Engine/PAIR_measured the measuring call and the conversion into a
// destination it sized. Bytes per second count the input. QV_CHARSET_BENCH_MB sets another text size (bench/charset_instructions.sh
// counts instructions on a small text under callgrind).
#include <iconv.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/base/charset.h"
#include "iconv_baseline.h"
#include "support/test_host.h"

namespace {

size_t TextBytes()
{
    const char *mb = getenv("QV_CHARSET_BENCH_MB");
    return (mb && atoi(mb) > 0 ? (size_t)atoi(mb) : 50u) << 20;
}

const char *const kJapanese =
    "日本語のテキストは、ひらがなとカタカナと漢字で書かれています。東京都の天気は晴れ、気温は二十度です。"
    "新しいサービスの詳細については、以下のページをご覧ください。お問い合わせはメールでお願いします。";
const char *const kSimplified =
    "中文网页通常使用简体字，北京今天天气晴朗，气温二十度。我们的产品和服务信息如下，欢迎访问我们的网站。"
    "如果您有任何问题，请通过电子邮件与我们联系。";
const char *const kTraditional =
    "繁體中文網頁通常使用正體字，臺北今天天氣晴朗，氣溫二十度。我們的產品與服務資訊如下，歡迎瀏覽我們的網站。"
    "如果您有任何問題，請透過電子郵件與我們聯絡。";
const char *const kKorean =
    "한국어 웹 페이지는 한글로 작성됩니다. 서울의 날씨는 맑고 기온은 이십 도입니다. "
    "새로운 서비스에 대한 자세한 내용은 아래 페이지를 참조하십시오. 문의는 이메일로 부탁드립니다.";

// About kTextBytes of UTF-8: paragraphs and links around the sentences.
std::string PageText(const char *sentences)
{
    std::string text;
    const size_t size = TextBytes();
    for (int i = 0; text.size() < size; i++) {
        text += "<div class=\"item\"><a href=\"/news/" + std::to_string(i) + ".html\">";
        text += sentences;
        text += "</a>\n<p>";
        text += sentences;
        text += "</p></div>\n";
    }
    return text;
}

std::string IconvConvert(const std::string &in, const char *to, const char *from)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1)
        std::abort();
    std::string out(in.size() * 4 + 16, '\0');
    char *src = const_cast<char *>(in.data()), *dst = out.data();
    size_t left = in.size(), room = out.size();
    if (iconv(cd, &src, &left, &dst, &room) == (size_t)-1)
        std::abort();
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

struct Pair {
    CharsetId from, to;
    const char *iconv_from, *iconv_to;
    const char *sentences;
};

const Pair kPairs[] = {
    {CHARSET_EUC_JP, CHARSET_UTF8, "EUC-JP", "UTF-8", kJapanese},
    {CHARSET_UTF8, CHARSET_SHIFT_JIS, "UTF-8", "SHIFT_JIS", kJapanese},
    {CHARSET_GB18030, CHARSET_UTF8, "GB18030", "UTF-8", kSimplified},
    {CHARSET_EUC_KR, CHARSET_UTF8, "EUC-KR", "UTF-8", kKorean},
    {CHARSET_UTF8, CHARSET_UTF16LE, "UTF-8", "UTF-16LE", kJapanese},
    {CHARSET_BIG5, CHARSET_UTF8, "BIG5", "UTF-8", kTraditional},
    {CHARSET_SHIFT_JIS, CHARSET_UTF8, "SHIFT_JIS", "UTF-8", kJapanese},
};

const std::string &Input(int pair)
{
    static std::string inputs[sizeof kPairs / sizeof kPairs[0]];
    std::string &in = inputs[pair];
    if (in.empty()) {
        const Pair &p = kPairs[pair];
        std::string utf8 = PageText(p.sentences);
        in = p.from == CHARSET_UTF8 ? utf8 : IconvConvert(utf8, p.iconv_from, "UTF-8");
    }
    return in;
}

struct Host {
    Host()
    {
        TestHostOptions options;
        options.main_block = 4 << 20;
        TestHost_Start(options);
    }
} host;

// A sink over the round's output vector: all of it is free from the start,
// as iconv's output buffer is.
char *ReserveInVector(void *owner, int32_t written, int32_t need, int32_t, int32_t *room)
{
    std::vector<char> *out = static_cast<std::vector<char> *>(owner);
    if (out->size() - (size_t)written < (size_t)need)
        return nullptr;
    *room = (int32_t)std::min(out->size() - (size_t)written, (size_t)INT32_MAX);
    return out->data() + written;
}

// The engine's rounds, out of line so that an instruction counter can be
// pointed at them by name: the conversion in one pass into a sink, the
// measuring call and the conversion into a destination sized by it (as
// the engine's callers did before the one pass), each of the two alone.
// Each returns the engine's answer (negative on failure).
__attribute__((noinline)) int32_t OnePassRound(const Pair &p, const std::string &in, std::vector<char> &out)
{
    CharsetSink sink = {ReserveInVector, &out};
    CharsetRange range = {in.data(), (int32_t)in.size()};
    return Charset_ConvertInto(&sink, &range, p.to, p.from);
}

__attribute__((noinline)) int32_t MeasureRound(const Pair &p, const std::string &in)
{
    CharsetRange range = {in.data(), (int32_t)in.size()};
    return Charset_Convert(nullptr, &range, p.to, p.from);
}

__attribute__((noinline)) int32_t ConvertRound(const Pair &p, const std::string &in, std::vector<char> &out)
{
    CharsetRange range = {in.data(), (int32_t)in.size()};
    return Charset_Convert(out.data(), &range, p.to, p.from);
}

__attribute__((noinline)) int32_t MeasuredRound(const Pair &p, const std::string &in, std::vector<char> &out)
{
    int32_t need = MeasureRound(p, in);
    if (need < 0 || (size_t)need > out.size())
        return -1;
    return ConvertRound(p, in, out);
}

enum Mode { kOnePass, kMeasured, kMeasure, kConvert };

void Engine(benchmark::State &state, int pair, Mode mode)
{
    const Pair &p = kPairs[pair];
    const std::string &in = Input(pair);
    std::vector<char> out(in.size() * 6 + 16);
    // Untimed and uncounted (not through the rounds): the tables the engine
    // fills on first use, once per process.
    CharsetRange range = {in.data(), (int32_t)in.size()};
    if (Charset_Convert(nullptr, &range, p.to, p.from) > (int32_t)out.size()) {
        state.SkipWithError("measuring failed");
        return;
    }
    range = {in.data(), (int32_t)in.size()};
    Charset_Convert(out.data(), &range, p.to, p.from);
    for (auto _ : state) {
        int32_t rc = mode == kOnePass    ? OnePassRound(p, in, out)
                     : mode == kMeasured ? MeasuredRound(p, in, out)
                     : mode == kMeasure  ? MeasureRound(p, in)
                                         : ConvertRound(p, in, out);
        if (rc < 0) {
            state.SkipWithError("the engine refused the conversion");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

void Iconv(benchmark::State &state, int pair)
{
    IconvConvertEach(state, Input(pair), kPairs[pair].iconv_to, kPairs[pair].iconv_from);
}

#define PAIR(name, index)                                                                       \
    BENCHMARK_CAPTURE(Engine, name, index, kOnePass)->Unit(benchmark::kMillisecond);              \
    BENCHMARK_CAPTURE(Engine, name##_measured, index, kMeasured)->Unit(benchmark::kMillisecond);  \
    BENCHMARK_CAPTURE(Engine, name##_measure, index, kMeasure)->Unit(benchmark::kMillisecond);    \
    BENCHMARK_CAPTURE(Engine, name##_convert, index, kConvert)->Unit(benchmark::kMillisecond);    \
    BENCHMARK_CAPTURE(Iconv, name, index)->Unit(benchmark::kMillisecond)

PAIR(eucjp_to_utf8, 0);
PAIR(utf8_to_shiftjis, 1);
PAIR(gb18030_to_utf8, 2);
PAIR(euckr_to_utf8, 3);
PAIR(utf8_to_utf16le, 4);
PAIR(big5_to_utf8, 5);
PAIR(shiftjis_to_utf8, 6);

}  // namespace
