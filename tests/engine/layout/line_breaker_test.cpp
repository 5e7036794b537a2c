// line_breaker_test.cpp: where lines end in text runs, with the box font
// (every character 10 pixels wide), in several charsets converted by
// glibc's iconv.
//
// A small line loop stands in for inline layout: it scans the runs of a
// line container's text boxes with one breaker, and after each line end
// starts the next line at the break (past a dropped space), cutting the
// run there as a split would. A line is shown as its text; a soft hyphen
// shows "-" only where a line ends right after it.
#include <iconv.h>

#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/layout/line_breaker.h"
#include "engine/layout/page_view_ops.h"
#include "support/fonts_frame.h"
#include "support/recording_display.h"
#include "support/test_host.h"

namespace {

const int32_t kNone = 0x7fffffff;
const int32_t kEm = 10;   // the box font's advance at size 10

// UTF-8 text converted by glibc's iconv ("" when iconv refuses).
std::string Convert(const std::string &text, const char *to, const char *from = "UTF-8")
{
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1)
        return "";
    std::string out(text.size() * 4 + 16, '\0');
    char *in = const_cast<char *>(text.data()), *o = out.data();
    size_t left = text.size(), room = out.size();
    size_t r = iconv(cd, &in, &left, &o, &room);
    iconv_close(cd);
    if (r == (size_t)-1)
        return "";
    out.resize(out.size() - room);
    return out;
}

// Characters in the first bytes of a text, counted by decoding it with iconv.
int32_t CharIndex(const std::string &text, size_t bytes, const char *charset)
{
    std::string utf8 = Convert(text.substr(0, bytes), "UTF-8", charset);
    int32_t n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}

struct Piece {
    std::string text;
    uint32_t variant = 0;   // text box variant: 1 no-break space, 2 soft hyphen
};

struct Result {
    std::vector<std::string> lines;
    std::vector<int32_t> breaks;   // document offset where each next line starts
    std::vector<int32_t> widths;   // committed width of each line
};

class LineBreakerTest : public EngineTest {
protected:
    FontsFrame fonts;
    RecordingDisplay &display = fonts.display;
    LayoutView view{};
    FontRecord *font = nullptr;
    ComputedRecord style;
    LayoutInlineBox *inline_box = nullptr;

    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(FontsFrame_Init(&fonts, kEm));
        font = fonts.font;
        view.page_view = fonts.page_view;
        view.frame = fonts.frame.get();
        ASSERT_EQ(1, LayoutView_Init(&view));
        inline_box = Box_NewKind22(&view, nullptr, nullptr);
        ASSERT_NE(nullptr, inline_box);
        ComputedRecord_Default(COMPUTED_INLINE, &style);
        style.inline_format.host_font = font->font;
        style.inline_format.ascent = 8;
        style.inline_format.descent = 2;
        inline_box->box.records[COMPUTED_INLINE] = &style;
    }
    void TearDown() override
    {
        inline_box->box.records[COMPUTED_INLINE] = nullptr;
        LayoutView_Release(&view);
        FontsFrame_Free(&fonts);
        EngineTest::TearDown();
    }

    // Lays the pieces out in lines of width characters (kNone: unbounded).
    Result Lay(const std::vector<Piece> &pieces, CharsetId charset, int32_t width, uint32_t view_mode = 0,
               uint32_t white_space = WHITE_SPACE_NORMAL, bool emergency = false)
    {
        std::string text;
        for (const Piece &p : pieces)
            text += p.text;
        auto *container = (LayoutLineContainer *)Box_NewNode(&view, BOX_KIND_LINE_CONTAINER, BOX_VARIANT_ANONYMOUS);
        std::vector<LayoutTextRun *> runs;
        uint32_t at = 0;
        for (const Piece &p : pieces) {
            uint32_t n = (uint32_t)p.text.size();
            LayoutTextBox *box =
                p.variant == 1   ? Box_NewTextBoxVariant1(&view, &container->node, nullptr, &inline_box->node, at, n)
                : p.variant == 2 ? Box_NewTextBoxVariant2(&view, &container->node, nullptr, &inline_box->node, at, n)
                                 : Box_NewTextBox(&view, &container->node, nullptr, &inline_box->node, at, n);
            EXPECT_NE(nullptr, box);
            runs.push_back((LayoutTextRun *)NodeHeap_Header(Layout_Heap(&view), box)->first_child);
            at += n;
        }
        // The text's element has the container's white-space, as text
        // directly in a block does.
        style.inline_format.white_space = white_space;
        LineBreaker b = {};
        LineBreak_Configure(&b, charset, view_mode, white_space, 0);
        b.text_base = text.data();
        b.available_width = width == kNone ? kNone : width * kEm;
        Result result;
        size_t first = 0;
        for (int guard = 0; first < runs.size() && guard < 1000; guard++) {
            LineBreak_BeginLine(&b, 0);
            b.scan_state = b.break_state;
            b.emergency_wrap = emergency;
            size_t i = first;
            int ended = 0;
            for (; i < runs.size() && !ended; i++) {
                b.current_run = runs[i];
                ended = LineBreak_ScanRun(&view, &b);
            }
            // The line's last run: the one the break lies in.
            size_t last = i - 1;
            for (size_t k = first; ended && k < i; k++)
                if (&runs[k]->node == b.break_box)
                    last = k;
            int32_t end = ended ? b.break_offset : (int32_t)text.size();
            std::string line;
            for (size_t k = first; k <= last; k++) {
                int32_t s = (int32_t)runs[k]->start, e = s + (int32_t)runs[k]->length;
                if (pieces[k].variant == 2) {
                    if (ended && end == e && k == last)
                        line += "-";
                    continue;
                }
                if (k == last && e > end)
                    e = end;
                if (e > s)
                    line += text.substr((size_t)s, (size_t)(e - s));
            }
            result.lines.push_back(line);
            result.widths.push_back(ended ? b.line_width : b.line_width + b.segment_width);
            if (!ended)
                break;
            // The next line starts at the break, the run cut there.
            int32_t next = end + (b.break_kind == BREAK_AT_DROPPED ? 1 : 0);
            result.breaks.push_back(next);
            first = last;
            LayoutTextRun *run = runs[first];
            int32_t run_end = (int32_t)(run->start + run->length);
            if (next >= run_end) {
                first++;
            } else {
                run->start = (uint32_t)next;
                run->length = (uint32_t)(run_end - next);
            }
        }
        return result;
    }
    Result LayText(const std::string &text, CharsetId charset, int32_t width, uint32_t view_mode = 0,
                   uint32_t white_space = WHITE_SPACE_NORMAL, bool emergency = false)
    {
        return Lay({{text}}, charset, width, view_mode, white_space, emergency);
    }
};

using Lines = std::vector<std::string>;

TEST_F(LineBreakerTest, LatinBreaksAtSpacesOrBetweenLettersUnderCharacterWrap)
{
    struct Case {
        const char *name;
        const char *text;
        int32_t width;
        uint32_t view_mode;
        uint32_t white_space;
        bool emergency;
        Lines lines;
    } cases[] = {
        {"word mode", "aaa bbb ccc", 7, 0, WHITE_SPACE_NORMAL, false, {"aaa bbb", "ccc"}},
        {"the line-ending space is dropped", "aaa bbb", 3, 0, WHITE_SPACE_NORMAL, false, {"aaa", "bbb"}},
        {"a long word overflows in word mode", "abcdefghij kl", 5, 0, WHITE_SPACE_NORMAL, false,
         {"abcdefghij", "kl"}},
        {"character wrap", "abcdefghij", 4, VIEW_MODE_CHARACTER_WRAP, WHITE_SPACE_NORMAL, false,
         {"abcd", "efgh", "ij"}},
        {"emergency wrap cuts the word", "abcdefghij kl", 4, 0, WHITE_SPACE_NORMAL, true,
         {"abcd", "efgh", "ij", "kl"}},
        {"leading spaces dropped, runs of spaces collapse", "   aa    bb cc", 5, 0, WHITE_SPACE_NORMAL, false,
         {"aa    bb", "cc"}},
        {"two-byte letters are narrow in UTF-8", "\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9", 2, 0, WHITE_SPACE_NORMAL,
         false, {"\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9"}},
        {"nowrap keeps one line", "aa bb cc", 2, 0, WHITE_SPACE_NOWRAP, false, {"aa bb cc"}},
        {"a newline outside pre is a space", "aa\nbb", 5, 0, WHITE_SPACE_NOWRAP, false, {"aa\nbb"}},
        {"a newline in pre ends the line under nowrap", "aa\nbb  cc\n\ndd", 100, 0, WHITE_SPACE_PRE, false,
         {"aa", "bb  cc", "", "dd"}},
        // The next line starts after the spaces; a newline after a word
        // that does not fit ends the line before the word.
        {"kept spaces hang at the end of a line",
         "aa   bb    cc dd     ee   ff gg      hh ii    jj\n  kk      ll mm", 22, 0, WHITE_SPACE_PRE_WRAP, false,
         {"aa   bb    cc dd    ", "ee   ff gg      hh ii   ", "jj", "  kk      ll mm"}},
        {"small-screen pre wraps between any letters", "aa bb\ncc", 3, VIEW_MODE_SMALL_SCREEN, WHITE_SPACE_PRE,
         false, {"aa ", "bb", "cc"}},
    };
    for (const Case &c : cases) {
        Result r = LayText(c.text, CHARSET_UTF8, c.width, c.view_mode, c.white_space, c.emergency);
        EXPECT_EQ(c.lines, r.lines) << c.name;
    }
    // Collapsed and kept spaces count once and as often as they stand.
    EXPECT_EQ(5 * kEm, LayText("aa    bb cc", CHARSET_UTF8, 5).widths[0]);
    EXPECT_EQ(6 * kEm, LayText("aa  bb\n", CHARSET_UTF8, 100, 0, WHITE_SPACE_PRE).widths[0]);
}

TEST_F(LineBreakerTest, JapaneseBreaksBetweenWideCharactersAndBeforeNarrowOnes)
{
    struct Case {
        const char *name;
        const char *utf8;
        int32_t width;
        Lines lines;
    } cases[] = {
        {"between two wide characters", "日本語です", 3, {"日本語", "です"}},
        {"between a wide and a following narrow one", "日本abc def", 3, {"日本", "abc", "def"}},
        {"between a narrow and a following wide one", "abc日本", 4, {"abc日", "本"}},
    };
    for (const Case &c : cases) {
        for (CharsetId charset : {CHARSET_UTF8, CHARSET_SHIFT_JIS, CHARSET_EUC_JP}) {
            const char *name = Charset_Name(charset);
            std::string text = charset == CHARSET_UTF8 ? c.utf8 : Convert(c.utf8, name);
            ASSERT_FALSE(text.empty()) << name;
            Result r = LayText(text, charset, c.width);
            Lines lines;
            for (const std::string &l : r.lines)
                lines.push_back(charset == CHARSET_UTF8 ? l : Convert(l, "UTF-8", name));
            EXPECT_EQ(c.lines, lines) << c.name << " in " << name;
        }
    }
}

// The ASCII punctuation rules hold only in the Japanese family and only
// where the view has not switched them off.
TEST_F(LineBreakerTest, PunctuationRulesInJapaneseCharsetsOnly)
{
    struct Case {
        const char *name;
        const char *text;
        int32_t width;
        uint32_t view_mode;
        Lines japanese, other;
    } cases[] = {
        {"\"(\" after a letter is an opportunity, none right after it", "ab(cd", 3, VIEW_MODE_CHARACTER_WRAP,
         {"ab", "(cd"}, {"ab(", "cd"}},
        {"\".\" after a letter never is", "ab.cd", 2, VIEW_MODE_CHARACTER_WRAP, {"a", "b.", "cd"},
         {"ab", ".c", "d"}},
        {"\")\" after a letter never is", "ab)cd", 2, VIEW_MODE_CHARACTER_WRAP, {"a", "b)", "cd"},
         {"ab", ")c", "d"}},
        {"word mode: \"(\" is no opportunity", "ab(cd", 3, 0, {"ab(cd"}, {"ab(cd"}},
        {"rules switched off", "ab.cd", 2, VIEW_MODE_CHARACTER_WRAP | VIEW_MODE_NO_PUNCTUATION_RULES,
         {"ab", ".c", "d"}, {"ab", ".c", "d"}},
    };
    for (const Case &c : cases) {
        for (CharsetId charset : {CHARSET_SHIFT_JIS, CHARSET_EUC_JP, CHARSET_ISO_2022_JP})
            EXPECT_EQ(c.japanese, LayText(c.text, charset, c.width, c.view_mode).lines)
                << c.name << " in " << Charset_Name(charset);
        for (CharsetId charset : {CHARSET_UTF8, CHARSET_ISO_8859_1, CHARSET_GBK})
            EXPECT_EQ(c.other, LayText(c.text, charset, c.width, c.view_mode).lines)
                << c.name << " in " << Charset_Name(charset);
    }
}

TEST_F(LineBreakerTest, NoBreakSpaceAndSoftHyphen)
{
    const std::string shy = "\xc2\xad";
    struct Case {
        const char *name;
        std::vector<Piece> pieces;
        int32_t width;
        Lines lines;
    } cases[] = {
        {"a no-break space box offers no opportunity", {{"aa"}, {" ", 1}, {"bb cc"}}, 4, {"aa bb", "cc"}},
        {"a soft hyphen breaks after itself and shows", {{"foo"}, {shy, 2}, {"bar"}}, 5, {"foo-", "bar"}},
        {"a soft hyphen inside a line is invisible", {{"foo"}, {shy, 2}, {"bar"}}, 6, {"foobar"}},
        {"a soft hyphen that overflows ends the line after itself", {{"foo"}, {shy, 2}, {"bar"}}, 3,
         {"foo-", "bar"}},
    };
    for (const Case &c : cases) {
        Result r = Lay(c.pieces, CHARSET_UTF8, c.width);
        EXPECT_EQ(c.lines, r.lines) << c.name;
    }
    // The soft hyphen's width is not part of a line that goes on past it.
    EXPECT_EQ(6 * kEm, Lay({{"foo"}, {shy, 2}, {"bar"}}, CHARSET_UTF8, kNone).widths[0]);
}

// UTF-16 bytes below 128 are halves of characters, never characters of
// their own: every character is wide, and lines end at even offsets.
TEST_F(LineBreakerTest, Utf16BytesBelow128AreNotCharacters)
{
    for (CharsetId charset : {CHARSET_UTF16BE, CHARSET_UTF16LE}) {
        const char *name = charset == CHARSET_UTF16BE ? "UTF-16BE" : "UTF-16LE";
        std::string text = Convert("ab\ncd", name);
        Result r = LayText(text, charset, 2);
        Lines lines;
        for (const std::string &l : r.lines)
            lines.push_back(Convert(l, "UTF-8", name));
        EXPECT_EQ((Lines{"ab", "\nc", "d"}), lines) << name;
        for (int32_t offset : r.breaks)
            EXPECT_EQ(0, offset % 2) << name;
    }
}

// A byte that starts no character ends the line after the rest of its run,
// so that the next line does not stop there again.
TEST_F(LineBreakerTest, ATruncatedCharacterEndsTheLineAfterItsRun)
{
    Result r = Lay({{"ab\xe6\x97"}, {" cd"}}, CHARSET_UTF8, 10);
    EXPECT_EQ((Lines{"ab\xe6\x97", "cd"}), r.lines);
    EXPECT_EQ((std::vector<int32_t>{4}), r.breaks);
}

// One text in several charsets ends its lines at the same characters.
TEST_F(LineBreakerTest, LineEndsDoNotDependOnTheCharset)
{
    struct Family {
        const char *utf8;
        std::vector<std::pair<const char *, CharsetId>> charsets;
    } families[] = {
        {"日本語のテキストです。東京と大阪 abc defg 漢字かな交じり文 hij  klmn 終わり",
         {{"SHIFT_JIS", CHARSET_SHIFT_JIS}, {"EUC-JP", CHARSET_EUC_JP}, {"ISO-2022-JP", CHARSET_ISO_2022_JP}}},
        {"Voil\xc3\xa0 une phrase fran\xc3\xa7" "aise, avec des mots \xc3\xa0 couper \xc3\xa9l\xc3\xa9gamment",
         {{"ISO-8859-1", CHARSET_ISO_8859_1}}},
    };
    for (const Family &f : families) {
        for (int32_t width : {3, 5, 8, 13}) {
            for (uint32_t mode : {0u, (uint32_t)VIEW_MODE_CHARACTER_WRAP}) {
                Result base = LayText(f.utf8, CHARSET_UTF8, width, mode);
                std::vector<int32_t> want;
                for (int32_t offset : base.breaks)
                    want.push_back(CharIndex(f.utf8, (size_t)offset, "UTF-8"));
                ASSERT_GT(want.size(), 1u);
                for (const auto &[name, charset] : f.charsets) {
                    std::string text = Convert(f.utf8, name);
                    ASSERT_FALSE(text.empty()) << name;
                    Result r = LayText(text, charset, width, mode);
                    std::vector<int32_t> got;
                    for (int32_t offset : r.breaks)
                        got.push_back(CharIndex(text, (size_t)offset, name));
                    EXPECT_EQ(want, got) << name << " width " << width << " mode " << mode;
                }
            }
        }
    }
}

// Half-width katakana are wide in Shift_JIS (one byte) and EUC-JP (two
// bytes), narrow single bytes in ISO-2022-JP's katakana set and three-byte
// wide characters in UTF-8: they break alike except in ISO-2022-JP.
TEST_F(LineBreakerTest, HalfWidthKatakana)
{
    const char *utf8 = "\xef\xbd\xb1\xef\xbd\xb2\xef\xbd\xb3\xef\xbd\xb4";   // four half-width katakana
    for (auto [name, charset] : {std::pair{"SHIFT_JIS", CHARSET_SHIFT_JIS}, std::pair{"EUC-JP", CHARSET_EUC_JP}}) {
        Result r = LayText(Convert(utf8, name), charset, 2);
        EXPECT_EQ((std::vector<int32_t>{charset == CHARSET_SHIFT_JIS ? 2 : 4}), r.breaks) << name;
    }
    EXPECT_EQ((std::vector<int32_t>{6}), LayText(utf8, CHARSET_UTF8, 2).breaks);
    std::string jis = "\x1b(I\x31\x32\x33\x34\x1b(B";
    EXPECT_EQ((Lines{"\x1b(I\x31\x32\x33\x34\x1b(B"}), LayText(jis, CHARSET_ISO_2022_JP, 2).lines);
}
// Spaces at a run's start that take no room (at the start of a line, or
// after a space that ended the run before) are cut from the run, so that
// the run begins with what was measured and is drawn there; a space that
// counts stays, and a run of nothing but such spaces is left as it is.
TEST_F(LineBreakerTest, SpacesThatTakeNoRoomAreCutFromTheRunStart)
{
    const struct {
        std::vector<Piece> pieces;
        Lines lines;
        int32_t width;   // characters
    } cases[] = {
        {{{"aa "}, {" bb"}}, {"aa bb"}, 5},
        {{{"aa "}, {"  \n bb "}, {" cc"}}, {"aa bb cc"}, 8},
        {{{"aa"}, {" bb"}}, {"aa bb"}, 5},
        {{{"aa "}, {"   "}, {" bb"}}, {"aa    bb"}, 5},
        {{{"  "}, {"  aa"}}, {"  aa"}, 2},
        {{{"aa "}, {"\xc2\xa0", 1}, {" bb"}}, {"aa \xc2\xa0 bb"}, 7},
    };
    for (const auto &c : cases) {
        Result r = Lay(c.pieces, CHARSET_UTF8, kNone);
        EXPECT_EQ(c.lines, r.lines) << c.lines[0];
        EXPECT_EQ(c.width * kEm, r.widths[0]) << c.lines[0];
    }
}

// With a width table the display is never asked to measure; without one it
// is asked once a segment, never once a character.
TEST_F(LineBreakerTest, MeasuringIsPerSegment)
{
    std::string text;
    for (int i = 0; i < 200; i++)
        text += "word ";
    display.log.clear();
    Result r = LayText(text, CHARSET_UTF8, 23);
    EXPECT_EQ(50u, r.lines.size());
    EXPECT_TRUE(display.of("measure_text").empty());

    // The same font without its width table.
    int16_t *table = font->widths;
    font->widths = nullptr;
    display.log.clear();
    Result same = LayText(text, CHARSET_UTF8, 23);
    EXPECT_EQ(r.lines, same.lines);
    size_t calls = display.of("measure_text").size();
    EXPECT_GT(calls, 0u);
    // About a call a word (and again for the word that did not fit), against 1000 characters.
    EXPECT_LE(calls, 200u + 2 * r.lines.size());
    font->widths = table;
}

}  // namespace
