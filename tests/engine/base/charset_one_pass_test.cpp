// charset_one_pass_test.cpp: the conversion in one pass into a growing sink
// (Charset_ConvertInto) gives exactly what measuring and converting give:
// the bytes, the result, the consumed count and a named decoder state, for
// every pair of charsets, for texts cut at every byte, with malformed
// bytes, with sinks that grant only the room asked for (so the text is cut
// into parts at every offset) and with sinks that run out of memory.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "charset_support.h"
#include "engine/base/charset_text.h"
#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "support/test_host.h"

namespace {

class CharsetOnePassTest : public EngineTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions options;
        options.main_block = 8 << 20;
        return options;
    }
};

// A sink that grants need + extra bytes (wanted when extra is negative),
// with guard bytes behind the room granted that must stay intact, and fails
// from its fail_at-th call on (when fail_at > 0).
struct TestSink {
    int32_t extra = 0;
    int fail_at = 0;
    int calls = 0;
    std::vector<char> data;
    int32_t capacity = 0;  // bytes before the guard
    enum { kGuard = 8 };

    static char *Reserve(void *owner, int32_t written, int32_t need, int32_t wanted, int32_t *room)
    {
        TestSink *s = static_cast<TestSink *>(owner);
        EXPECT_GT(need, 0);
        EXPECT_GE(wanted, need);
        EXPECT_LE(written, s->capacity);
        s->CheckGuard();
        if (++s->calls == s->fail_at || (s->fail_at > 0 && s->calls > s->fail_at))
            return nullptr;
        int32_t grant = s->extra < 0 ? wanted : need + s->extra;
        s->capacity = written + grant;
        s->data.resize((size_t)s->capacity + kGuard);
        memset(s->data.data() + written, 0x5A, (size_t)grant + kGuard);
        *room = grant;
        return s->data.data() + written;
    }

    void CheckGuard() const
    {
        for (int i = 0; !data.empty() && i < kGuard; i++)
            ASSERT_EQ('\x5A', data[(size_t)capacity + (size_t)i]) << "wrote past the room granted";
    }
};

struct Outcome {
    std::string bytes;
    int32_t result, consumed;
    CharsetDecoderState state;
};

// Measures, then converts into a destination of the measured size (with a
// zeroed state when stateful is set).
Outcome MeasureAndConvert(CharsetId source, const std::string &input, CharsetId target, bool stateful)
{
    Outcome o = {};
    CharsetRange range = {input.data(), (int32_t)input.size(), stateful ? &o.state : nullptr};
    int32_t need = Charset_Convert(nullptr, &range, target, source);
    std::vector<char> buffer((size_t)(need > 0 ? need : 0) + 1);
    range = {input.data(), (int32_t)input.size(), stateful ? &o.state : nullptr};
    o.result = Charset_Convert(buffer.data(), &range, target, source);
    o.consumed = range.length;
    if (o.result > 0)
        o.bytes.assign(buffer.data(), (size_t)o.result);
    return o;
}

Outcome OnePass(CharsetId source, const std::string &input, CharsetId target, bool stateful, TestSink *sink)
{
    Outcome o = {};
    CharsetSink s = {TestSink::Reserve, sink};
    CharsetRange range = {input.data(), (int32_t)input.size(), stateful ? &o.state : nullptr};
    o.result = Charset_ConvertInto(&s, &range, target, source);
    o.consumed = range.length;
    sink->CheckGuard();
    if (o.result > 0) {
        EXPECT_LE(o.result, sink->capacity);
        o.bytes.assign(sink->data.data(), (size_t)o.result);
    }
    return o;
}

void ExpectSame(const Outcome &want, const Outcome &got, const char *what)
{
    EXPECT_EQ(want.result, got.result) << what;
    EXPECT_EQ(want.consumed, got.consumed) << what;
    EXPECT_EQ(ToHex(want.bytes), ToHex(got.bytes)) << what;
    EXPECT_EQ(0, memcmp(&want.state, &got.state, sizeof want.state)) << what;
}

// Text of many scripts, converted by the engine into each source charset.
const char *const kSample =
    "<p class=\"x\">Grüße, café; Ελληνικά; Кириллица; עברית; ไทย; 日本語のテキスト、ｶﾀｶﾅ; "
    "中文简体，繁體中文；한국어 텍스트; € ™ 𝄞 😀 \xEF\xBB\xBF end</p>\n";

// Bytes that no charset reads the same: runs of high bytes, pairs with ASCII
// trail bytes, NUL, lone leads, escape sequences, shift codes, byte order
// marks and UTF-8 sequences of every length, some cut short.
std::string Soup(std::mt19937 &random, size_t size)
{
    auto pick = [&](int low, int high) { return (char)(low + (int)(random() % (unsigned)(high - low + 1))); };
    static const char *const kPieces[] = {"\x1B$B", "\x1B(B", "\x1B(I", "\x1B(J", "\x1B$@", "\x0E", "\x0F",
                                          "\xFF\xFE", "\xFE\xFF", "\xEF\xBB\xBF", "\xD8\x3D\xDE\x00", "\x8F\xA1",
                                          "\x81\x30\x81", "\xF0\x9F\x98", "\xC0\x80", "\xED\xA0\x80"};
    std::string s;
    while (s.size() < size) {
        switch (random() % 8) {
        case 0: s += pick(0xA1, 0xFE); break;
        case 1: s += pick(0x80, 0xFF); break;
        case 2: s += pick(0x20, 0x7E); break;
        case 3: s += "\x00\x80\xFF\x8E\x8F\x1B"[random() % 6]; break;
        case 4: s += pick(0x81, 0xFE), s += pick(0x30, 0x7E); break;
        case 5: s += pick(0xE0, 0xEF), s += pick(0x80, 0xBF), s += pick(0x80, 0xBF); break;
        case 6: s += pick(0xC2, 0xDF), s += pick(0x80, 0xBF); break;
        default: s += kPieces[random() % (sizeof kPieces / sizeof kPieces[0])]; break;
        }
    }
    return s;
}

// The sample in the charset with soup between its copies.
std::string TextIn(CharsetId id, std::mt19937 &random, int copies)
{
    std::string sample = Convert(CHARSET_UTF8, kSample, id).bytes, text;
    for (int i = 0; i < copies; i++)
        text += sample + Soup(random, 24);
    return text;
}

bool Stateful(CharsetId id) { return (Charset_Descriptor(id)->flags & CHARSET_STATEFUL) != 0; }

TEST_F(CharsetOnePassTest, EveryPairGivesWhatMeasuringAndConvertingGive)
{
    std::mt19937 random(18);
    for (CharsetId source = CHARSET_NONE; source < CHARSET_COUNT; source++) {
        std::string text = TextIn(source < 0 ? CHARSET_ISO_8859_1 : source, random, 3);
        for (CharsetId target = CHARSET_NONE; target < CHARSET_COUNT; target++) {
            SCOPED_TRACE(std::to_string(source) + " to " + std::to_string(target));
            for (bool stateful : {false, true}) {
                Outcome want = MeasureAndConvert(source, text, target, stateful);
                for (int32_t extra : {-1, 0, 3}) {
                    TestSink sink;
                    sink.extra = extra;
                    ExpectSame(want, OnePass(source, text, target, stateful, &sink), "whole text");
                    if (HasFailure())
                        return;
                }
            }
        }
    }
}

// Each source cut at every byte into each kind of target, the sink granting
// a different surplus each time, so that parts end at every offset.
TEST_F(CharsetOnePassTest, TextsCutAtEveryByteIntoSinksOfEverySize)
{
    std::mt19937 random(1);
    const CharsetId targets[] = {CHARSET_UTF8, CHARSET_UTF16LE, CHARSET_ISO_2022_JP, CHARSET_SHIFT_JIS,
                                 CHARSET_EUC_KR, CHARSET_GB18030, CHARSET_WINDOWS_1251, CHARSET_UCS4};
    for (CharsetId source = 0; source < CHARSET_COUNT; source++) {
        std::string text = TextIn(source, random, 1);
        for (CharsetId target : targets) {
            for (size_t cut = 0; cut <= text.size(); cut++) {
                SCOPED_TRACE(std::to_string(source) + " to " + std::to_string(target) + " cut at " +
                             std::to_string(cut));
                std::string prefix = text.substr(0, cut);
                bool stateful = Stateful(source) && cut % 2;
                TestSink sink;
                sink.extra = (int32_t)(cut % 29);
                ExpectSame(MeasureAndConvert(source, prefix, target, stateful),
                           OnePass(source, prefix, target, stateful, &sink), "prefix");
                if (HasFailure())
                    return;
            }
        }
    }
}

// Large texts: the sink follows the converter's guesses (parts cut where
// the guess ran out) or grants only what each part needs.
TEST_F(CharsetOnePassTest, LargeTextsInGuessedAndMinimalRoom)
{
    std::mt19937 random(5);
    const CharsetId pairs[][2] = {{CHARSET_EUC_KR, CHARSET_UTF8},    {CHARSET_UTF8, CHARSET_UTF16LE},
                                  {CHARSET_BIG5, CHARSET_UTF8},      {CHARSET_SHIFT_JIS, CHARSET_UTF8},
                                  {CHARSET_UTF8, CHARSET_SHIFT_JIS}, {CHARSET_ISO_2022_JP, CHARSET_UTF8},
                                  {CHARSET_EUC_JP, CHARSET_BIG5},    {CHARSET_KOI8_R, CHARSET_UTF8}};
    for (const auto &p : pairs) {
        SCOPED_TRACE(std::to_string(p[0]) + " to " + std::to_string(p[1]));
        std::string ascii(70000, 'a'), text = ascii + TextIn(p[0], random, 400) + ascii;
        for (bool stateful : {false, true}) {
            Outcome want = MeasureAndConvert(p[0], text, p[1], stateful);
            for (int32_t extra : {-1, 0}) {
                TestSink sink;
                sink.extra = extra;
                ExpectSame(want, OnePass(p[0], text, p[1], stateful, &sink), "large text");
                if (HasFailure())
                    return;
            }
        }
    }
}

// A sink that cannot grow: nothing consumed, the state as it was, and the
// error that a failed allocation gives.
TEST_F(CharsetOnePassTest, SinkThatCannotGrowFailsWithNothingConsumed)
{
    std::mt19937 random(3);
    std::string text = std::string(100000, 'a') + TextIn(CHARSET_ISO_2022_JP, random, 100);
    for (CharsetId source : {CHARSET_ISO_2022_JP, CHARSET_EUC_KR}) {
        for (int fail_at : {1, 2, 3}) {
            SCOPED_TRACE(std::to_string(source) + " failing at call " + std::to_string(fail_at));
            // A state after a designation, which must come back as it was.
            CharsetDecoderState state = {};
            char scratch[8];
            CharsetRange designation = {"\x1B$B", 3, &state};
            Charset_Convert(scratch, &designation, CHARSET_UTF8, CHARSET_ISO_2022_JP);
            CharsetDecoderState before = state;
            TestSink sink;
            sink.fail_at = fail_at;
            CharsetSink s = {TestSink::Reserve, &sink};
            CharsetRange range = {text.data(), (int32_t)text.size(), &state};
            EXPECT_EQ((int32_t)ST_NO_MEMORY, Charset_ConvertInto(&s, &range, CHARSET_UTF16LE, source));
            EXPECT_EQ(0, range.length);
            EXPECT_EQ(0, memcmp(&before, &state, sizeof state));
            EXPECT_EQ(fail_at, sink.calls);
        }
    }
}

// StrBuf_AppendConverted appends in one pass after text already in the
// string, with every block moving at each allocation; a stateful source
// keeps its state through the parts.
TEST_F(CharsetOnePassTest, AppendingToAStringGivesTheWholeConversion)
{
    HeapDebugMoveAll = 1;
    std::mt19937 random(9);
    for (CharsetId source : {CHARSET_ISO_2022_JP, CHARSET_EUC_KR, CHARSET_UTF8, CHARSET_WINDOWS_1252}) {
        SCOPED_TRACE(source);
        std::string text = TextIn(source, random, 300);
        Outcome want = MeasureAndConvert(source, text, CHARSET_UTF16BE, true);
        HandleString string = HStr_Create("head:", 5);
        ASSERT_TRUE(string);
        StrBuf buffer;
        StrBuf_Begin(string, &buffer);
        int32_t added = -1;
        EXPECT_EQ(1, StrBuf_AppendConverted(string, &buffer, text.data(), (int32_t)text.size(), CHARSET_UTF16BE,
                                            source, &added));
        EXPECT_EQ(want.result, added);
        EXPECT_EQ(ToHex("head:" + want.bytes), ToHex(std::string(buffer.data, (size_t)buffer.length)));
        StrBuf_End(string, &buffer);
        Heap_FreeHandleAndBlock(string);
    }
    HeapDebugMoveAll = 0;
}

}  // namespace
