// find_in_page_test.cpp: the find matcher against Python's re over blocks of
// text cut into inline pieces, in UTF-8, windows-1252, Shift_JIS and EUC-JP,
// with and without ignore case and whole words; repeated finds walk every
// occurrence, matches cross inline pieces but never blocks; and the start of
// a match found after a fall back in the failure table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/handle_heap.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/layout/element_geometry.h"
#include "engine/layout/find_matcher.h"
#include "engine/layout/interaction.h"
#include "engine/layout/selection.h"
#include "engine/markup/document_tree.h"
#include "engine/base/status.h"
#include "engine/core/browser_window.h"
#include "engine/core/canvas_scroller.h"
#include "engine/core/frame_load.h"
#include "engine/markup/page_document.h"
#include "engine/core/viewport.h"
#include "support/command_output.h"
#include "support/core_child_frame.h"
#include "support/document_order.h"
#include "support/http_fetch.h"
#include "support/hex.h"
#include "support/laid_out_runs.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

// A block of text cut into inline pieces: text holds the block's bytes,
// piece i covers [ends[i-1], ends[i]).
struct Block {
    std::string text;
    std::vector<int32_t> ends;
};

struct Found {
    int32_t start, end;
    size_t start_piece;
    bool operator==(const Found &o) const { return start == o.start && end == o.end; }
};

size_t piece_of(const Block &b, int32_t offset)
{
    size_t i = 0;
    while (i + 1 < b.ends.size() && offset >= b.ends[i])
        i++;
    return i;
}

// One find over the block from a place (with the skip of a find that goes
// on from the current match), as Find_TextInPage walks text records.
bool find_once(const FindPattern *p, const Block &b, int32_t from, bool skip, Found *found)
{
    FindMatcher m;
    if (!FindMatcher_Begin(&m, p, skip))
        return false;
    FindHit hit{};
    bool ok = false;
    for (size_t i = piece_of(b, from); i < b.ends.size() && !ok; i++) {
        int32_t begin = i == 0 ? 0 : b.ends[i - 1];
        int32_t at = begin > from ? begin : from, next = 0;
        ok = FindMatcher_Feed(&m, &b.ends[i], b.text.data(), at, b.ends[i], &hit, &next) == 1;
    }
    if (!ok)
        ok = FindMatcher_Boundary(&m, &hit) == 1;
    FindMatcher_End(&m);
    if (ok)
        *found = Found{hit.start.offset, hit.end.offset, (size_t)((const int32_t *)hit.start.node - b.ends.data())};
    return ok;
}

// Every match, as repeated "find next" presses give them.
std::vector<Found> find_all(const std::string &pattern, CharsetId charset, uint32_t flags, const Block &b)
{
    std::vector<Found> all;
    FindPattern p;
    if (!FindPattern_Prepare(&p, pattern.data(), (int32_t)pattern.size(), charset, flags))
        return all;
    Found f{};
    bool skip = false;
    int32_t from = 0;
    while (all.size() <= b.text.size() && find_once(&p, b, from, skip, &f)) {
        all.push_back(f);
        from = f.start;
        skip = true;
    }
    FindPattern_Free(&p);
    return all;
}

std::string hex_or_dash(const std::string &s) { return s.empty() ? "-" : HexOf(s); }

std::string unhex(const std::string &h)
{
    std::string out;
    if (h == "-")
        return out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += (char)std::stoi(h.substr(i, 2), nullptr, 16);
    return out;
}

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, sep))
        out.push_back(part);
    if (!s.empty() && s.back() == sep)
        out.push_back("");
    return out;
}

struct OracleCase {
    uint32_t flags;
    std::vector<std::string> pieces;  // UTF-8
    std::string pattern;              // UTF-8
};

struct OracleAnswer {
    Block block;
    std::string pattern;
    std::vector<Found> hits;
};

// Asks tests/data/find/oracle.py for the encoded pieces and the matches.
std::vector<OracleAnswer> ask_oracle(const char *python_charset, const std::vector<OracleCase> &cases)
{
    std::string path = TestHost_TempDir() + "/find_oracle_" + python_charset;
    {
        std::ofstream out(path);
        for (const OracleCase &c : cases) {
            out << c.flags << " " << python_charset << " " << hex_or_dash(c.pattern);
            for (const std::string &piece : c.pieces)
                out << " " << hex_or_dash(piece);
            out << "\n";
        }
    }
    std::vector<OracleAnswer> answers;
    for (const std::string &line :
         CommandLines("python3 " + TestPaths_Source() + "/tests/data/find/oracle.py " + path)) {
        std::vector<std::string> fields = split(line, '|');
        if (fields.size() != 3)
            break;
        OracleAnswer a;
        for (const std::string &h : split(fields[0], ',')) {
            a.block.text += unhex(h);
            a.block.ends.push_back((int32_t)a.block.text.size());
        }
        a.pattern = unhex(fields[1]);
        for (const std::string &hit : split(fields[2], ' ')) {
            if (hit.empty())
                continue;
            size_t colon = hit.find(':');
            a.hits.push_back(Found{std::stoi(hit.substr(0, colon)), std::stoi(hit.substr(colon + 1)), 0});
        }
        answers.push_back(a);
    }
    unlink(path.c_str());
    return answers;
}

// Random blocks of tokens with many repeats (so that the failure table is
// used), and patterns cut out of them or made of tokens.
std::vector<OracleCase> random_cases(const std::vector<std::string> &tokens, uint32_t seed, int count)
{
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return (size_t)(rng() % n); };
    const uint32_t flag_sets[] = {0, FIND_IGNORE_CASE, FIND_WHOLE_WORDS, FIND_IGNORE_CASE | FIND_WHOLE_WORDS};
    std::vector<OracleCase> cases;
    for (int i = 0; i < count; i++) {
        OracleCase c;
        c.flags = flag_sets[i % 4];
        std::vector<std::string> chosen;
        size_t n = 1 + pick(24);
        for (size_t k = 0; k < n; k++)
            chosen.push_back(tokens[pick(tokens.size())]);
        std::string piece;
        for (const std::string &t : chosen) {
            piece += t;
            if (pick(4) == 0) {
                c.pieces.push_back(piece);
                piece.clear();
            }
        }
        c.pieces.push_back(piece);
        if (pick(3) != 0) {
            size_t a = pick(chosen.size()), len = 1 + pick(4);
            for (size_t k = a; k < chosen.size() && k < a + len; k++)
                c.pattern += chosen[k];
        } else {
            for (size_t k = 0, m = 1 + pick(3); k < m; k++)
                c.pattern += tokens[pick(tokens.size())];
        }
        cases.push_back(c);
    }
    return cases;
}

struct CharsetCase {
    CharsetId id;
    const char *python_name;
    std::vector<std::string> tokens;
};

// The matcher allocates in the engine heap: each test runs on the test host.
class FindOracle : public EngineTest, public ::testing::WithParamInterface<CharsetCase> {};

TEST_P(FindOracle, EveryOccurrenceAgreesWithPythonRe)
{
    const CharsetCase &cs = GetParam();
    std::vector<OracleCase> cases = random_cases(cs.tokens, 69 + (uint32_t)cs.id, 400);
    std::vector<OracleAnswer> answers = ask_oracle(cs.python_name, cases);
    ASSERT_EQ(cases.size(), answers.size()) << "python3 did not answer";
    int with_hits = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        const OracleAnswer &a = answers[i];
        std::vector<Found> got = find_all(a.pattern, cs.id, cases[i].flags, a.block);
        EXPECT_EQ(a.hits, got) << "case " << i << " flags " << cases[i].flags << " pattern " << HexOf(a.pattern)
                               << " text " << HexOf(a.block.text);
        for (const Found &f : got)
            EXPECT_EQ(piece_of(a.block, f.start), f.start_piece) << "case " << i << ": the start's record";
        with_hits += !a.hits.empty();
    }
    EXPECT_GT(with_hits, (int)cases.size() / 4) << "the fixtures should find something";
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, FindOracle,
    ::testing::Values(
        CharsetCase{CHARSET_UTF8, "utf-8",
                    {"a", "A", "b", "B", "ab", "aab", "1", " ", "-", ",", "\xC3\xA9", "\xC3\x89", "\xD0\xB6",
                     "\xD0\x96", "\xE6\xBC\xA2", "\xCE\xB1", "\xCE\x91"}},
        CharsetCase{CHARSET_WINDOWS_1252, "cp1252",
                    {"a", "A", "b", "B", "ab", "aab", "9", " ", ".", "\xC3\xA9", "\xC3\x89", "\xC3\xA4", "\xC3\x84",
                     "\xC3\x9F", "\xE2\x82\xAC"}},
        // Shift_JIS: katakana "a" (0x83 0x41) has the trail byte "A".
        CharsetCase{CHARSET_SHIFT_JIS, "shift_jis",
                    {"a", "A", "b", "ab", " ", "\xE3\x82\xA2", "\xE3\x82\xAB", "\xE6\xBC\xA2", "\xEF\xBD\xB1"}},
        CharsetCase{CHARSET_EUC_JP, "euc_jp",
                    {"a", "A", "b", "ab", " ", "\xE3\x82\xA2", "\xE3\x82\xAB", "\xE6\xBC\xA2"}}),
    [](const ::testing::TestParamInfo<CharsetCase> &info) {
        std::string name = info.param.python_name;
        for (char &c : name)
            if (!isalnum((unsigned char)c))
                c = '_';
        return name;
    });

class FindMatcher : public EngineTest {};

Block block_of(std::vector<std::string> pieces)
{
    Block b;
    for (const std::string &p : pieces) {
        b.text += p;
        b.ends.push_back((int32_t)b.text.size());
    }
    return b;
}

// A match found after the failure table fell back to a non-empty prefix
// starts where its first character was matched, also when that character
// lies in an earlier inline piece.
TEST_F(FindMatcher, StartAfterFallBack)
{
    struct {
        std::vector<std::string> pieces;
        const char *pattern;
        int32_t start, end;
        size_t start_piece;
    } cases[] = {
        {{"aaab"}, "aab", 1, 4, 0},
        {{"aa", "ab"}, "aab", 1, 4, 0},
        {{"a", "a", "a", "b"}, "aab", 1, 4, 1},
        {{"xabababc"}, "ababc", 3, 8, 0},
        {{"abab", "abc"}, "ababc", 2, 7, 0},
        {{"aaaaaaaaab"}, "aaab", 6, 10, 0},
    };
    for (const auto &c : cases) {
        Block b = block_of(c.pieces);
        std::vector<Found> got = find_all(c.pattern, CHARSET_UTF8, 0, b);
        ASSERT_EQ(1u, got.size()) << c.pattern << " in " << b.text;
        EXPECT_EQ(c.start, got[0].start) << c.pattern << " in " << b.text;
        EXPECT_EQ(c.end, got[0].end) << c.pattern << " in " << b.text;
        EXPECT_EQ(c.start_piece, got[0].start_piece) << c.pattern << " in " << b.text;
    }
}

// Whole words at the edges of pieces: a word waiting for its next character
// is decided by the next piece or by the end of the block.
TEST_F(FindMatcher, WholeWordsAcrossPieces)
{
    struct {
        std::vector<std::string> pieces;
        const char *pattern;
        size_t count;
    } cases[] = {
        {{"cat", "s"}, "cat", 0},      // continues in the next inline piece
        {{"cat", ", dog"}, "cat", 1},  // punctuation decides
        {{"con", "cat"}, "cat", 0},    // a longer word before it
        {{"cat"}, "cat", 1},           // the end of the block
        {{"cat", ""}, "cat", 1},       // an empty piece decides nothing
        {{"a cat", " cat"}, "cat", 2},
        {{"-cat-"}, "-cat-", 1},
    };
    for (const auto &c : cases) {
        Block b = block_of(c.pieces);
        EXPECT_EQ(c.count, find_all(c.pattern, CHARSET_UTF8, FIND_WHOLE_WORDS, b).size()) << c.pattern << " in "
                                                                                          << b.text;
    }
}

TEST_F(FindMatcher, PatternLimits)
{
    FindPattern p;
    EXPECT_EQ(0, FindPattern_Prepare(&p, "", 0, CHARSET_UTF8, 0));
    std::string long_pattern(FIND_PATTERN_MAX_BYTES + 1, 'a');
    EXPECT_EQ(0, FindPattern_Prepare(&p, long_pattern.data(), (int32_t)long_pattern.size(), CHARSET_UTF8, 0));
    long_pattern.pop_back();
    ASSERT_EQ(1, FindPattern_Prepare(&p, long_pattern.data(), (int32_t)long_pattern.size(), CHARSET_UTF8, 0));
    EXPECT_EQ(FIND_PATTERN_MAX_BYTES, p.char_count);
    FindPattern_Free(&p);
    // A cut character at the end of the pattern counts as one character a byte.
    ASSERT_EQ(1, FindPattern_Prepare(&p, "a\xE6\xBC", 3, CHARSET_UTF8, 0));
    EXPECT_EQ(3, p.char_start[p.char_count]);
    FindPattern_Free(&p);
}

// ---- find on loaded pages

// Where each laid-out text record lies: its block (the nearest element that
// is not inline) and its offset inside the block's text.
struct TextPlace {
    int block;
    int32_t block_offset;  // of the text box's first byte
    int32_t start;         // the text box's first byte in the document text
};

void map_texts(LayoutView *view, LayoutNode *node, std::map<LayoutNode *, int> *blocks,
               std::map<LayoutNode *, int32_t> *filled, LayoutNode *block, std::map<LayoutNode *, TextPlace> *out)
{
    for (LayoutNode *n = Box_FirstChild(view, node); n; n = Box_Next(view, n)) {
        if (Box_Kind(n) == BOX_KIND_RECORD) {
            bool is_inline = ((RecordNode *)n)->record.code == RECORD_CODE_INLINE;
            map_texts(view, n, blocks, filled, is_inline ? block : n, out);
        } else if (Box_Kind(n) == BOX_KIND_TEXT_RECORD) {
            LayoutNode *box = ((TextRecord *)n)->box;
            if (!box || Box_Kind(box) != BOX_KIND_TEXT)
                continue;
            auto *t = (LayoutTextBox *)box;
            if (!blocks->count(block)) {
                int index = (int)blocks->size();
                (*blocks)[block] = index;
            }
            (*out)[n] = TextPlace{(*blocks)[block], (*filled)[block], (int32_t)t->start};
            (*filled)[block] += (int32_t)t->length;
        }
    }
}

struct PageHit {
    int block;
    int32_t start, end;
    bool operator==(const PageHit &o) const { return block == o.block && start == o.start && end == o.end; }
};

std::ostream &operator<<(std::ostream &os, const PageHit &h)
{
    return os << "{" << h.block << " " << h.start << ":" << h.end << "}";
}

class FindPage : public PageRenderTest, public ::testing::WithParamInterface<CharsetCase> {
protected:
    std::map<LayoutNode *, TextPlace> places_;

    LayoutView *Load(PageRender *r, const std::string &html)
    {
        std::string path = TestHost_TempDir() + "/find.html";
        std::ofstream(path, std::ios::binary) << html;
        PageRenderOptions options;
        if (!PageRender_Load(r, PageRender_Url(path), options))
            return nullptr;
        LayoutView *view = &PageRender_Frame(r)->viewport.layout;
        std::map<LayoutNode *, int> blocks;
        std::map<LayoutNode *, int32_t> filled;
        places_.clear();
        map_texts(view, Layout_Tree(view)->root, &blocks, &filled, nullptr, &places_);
        return view;
    }

    // The view's selection as a block and offsets inside the block's text.
    PageHit Selected(LayoutView *view)
    {
        LayoutSelection sel = Selection_Get(view);
        if (!places_.count(sel.start.node) || !places_.count(sel.end.node))
            return PageHit{-1, 0, 0};
        const TextPlace &a = places_[sel.start.node], &b = places_[sel.end.node];
        EXPECT_EQ(a.block, b.block) << "a match spans two blocks";
        return PageHit{a.block, a.block_offset + sel.start.offset - a.start, b.block_offset + sel.end.offset - b.start};
    }
};

// Pages of paragraphs whose pieces alternate between plain text and bold
// elements; every press of "find next" must give the next occurrence that
// Python's re finds in the paragraphs' texts, and "find previous" from the
// end the same ones in reverse.
TEST_P(FindPage, NextAndPreviousAgreeWithPythonRe)
{
    const CharsetCase &cs = GetParam();
    std::vector<std::string> tokens;
    for (const std::string &t : cs.tokens)
        if (t != " ")
            tokens.push_back(t);
    const int pages = 8, blocks = 6;
    std::vector<OracleCase> cases = random_cases(tokens, 690 + (uint32_t)cs.id, pages * blocks);
    for (int p = 0; p < pages; p++)
        for (int b = 0; b < blocks; b++) {
            cases[p * blocks + b].pattern = cases[p * blocks].pattern;
            cases[p * blocks + b].flags = cases[p * blocks].flags;
        }
    std::vector<OracleAnswer> answers = ask_oracle(cs.python_name, cases);
    // The offsets as the engine keeps its text: in UTF-8.
    std::vector<OracleAnswer> in_text = ask_oracle("utf-8", cases);
    ASSERT_EQ(cases.size(), answers.size()) << "python3 did not answer";
    ASSERT_EQ(cases.size(), in_text.size()) << "python3 did not answer";
    int total = 0;
    for (int p = 0; p < pages; p++) {
        std::string html = std::string("<html><head><meta charset=") + cs.python_name + "></head><body>";
        std::vector<PageHit> expected;
        for (int b = 0; b < blocks; b++) {
            const OracleAnswer &a = answers[p * blocks + b];
            html += "<p>";
            for (size_t i = 0; i < a.block.ends.size(); i++) {
                int32_t begin = i ? a.block.ends[i - 1] : 0;
                std::string piece = a.block.text.substr(begin, a.block.ends[i] - begin);
                html += i % 2 ? "<b>" + piece + "</b>" : piece;
            }
            html += "</p>";
            for (const Found &f : in_text[p * blocks + b].hits)
                expected.push_back(PageHit{b, f.start, f.end});
        }
        html += "</body></html>";
        PageRender r;
        LayoutView *view = Load(&r, html);
        ASSERT_NE(nullptr, view) << r.error;
        auto *doc = (const DocumentTree *)Layout_Tree(view)->document;
        ASSERT_NE(nullptr, doc);
        ASSERT_TRUE(doc->charset < 0 || doc->charset == CHARSET_UTF8) << "the test reads offsets in UTF-8";
        ASSERT_EQ(cs.id, doc->source_charset);
        const std::string &pattern = answers[p * blocks].pattern;
        uint32_t flags = cases[p * blocks].flags;
        std::vector<PageHit> next, previous;
        while (next.size() <= expected.size() &&
               Find_TextInPage(view, pattern.data(), (int32_t)pattern.size(), cs.id, flags) == 1)
            next.push_back(Selected(view));
        EXPECT_EQ(expected, next) << "page " << p << " pattern " << HexOf(pattern) << " flags " << flags;
        uint32_t back = flags | FIND_BACKWARD | FIND_FROM_PAGE_END;
        while (previous.size() <= expected.size() &&
               Find_TextInPage(view, pattern.data(), (int32_t)pattern.size(), cs.id, back) == 1) {
            previous.push_back(Selected(view));
            back &= ~(uint32_t)FIND_FROM_PAGE_END;
        }
        std::reverse(previous.begin(), previous.end());
        EXPECT_EQ(expected, previous) << "page " << p << " pattern " << HexOf(pattern) << " flags " << flags;
        total += (int)expected.size();
    }
    EXPECT_GT(total, pages) << "the fixtures should find something";
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, FindPage,
    ::testing::Values(CharsetCase{CHARSET_UTF8, "utf-8",
                                  {"a", "A", "b", "B", "ab", "aab", "1", "-", ",", "\xC3\xA9", "\xC3\x89", "\xD0\xB6",
                                   "\xD0\x96", "\xE6\xBC\xA2"}},
                      CharsetCase{CHARSET_WINDOWS_1252, "windows-1252",
                                  {"a", "A", "b", "B", "ab", "aab", "9", ".", "\xC3\xA9", "\xC3\x89", "\xC3\xA4",
                                   "\xC3\x84"}}),
    [](const ::testing::TestParamInfo<CharsetCase> &info) { return std::to_string(info.param.id); });

class FindPageEdges : public FindPage {};

// Across blocks never; wrap around from the last match; without wrap the
// selection stays; the window reports the selection.
TEST_F(FindPageEdges, BlocksWrapAndWindowSelection)
{
    PageRender r;
    LayoutView *view =
        Load(&r, "<html><head><meta charset=utf-8></head><body><p>ab<b>c</b>d</p><p>x</p><p>abc</p></body></html>");
    ASSERT_NE(nullptr, view) << r.error;
    auto find = [&](const char *text, uint32_t flags) {
        return Find_TextInPage(view, text, (int32_t)strlen(text), CHARSET_UTF8, flags);
    };
    EXPECT_EQ(0, Engine_HasSelection(PageRender_Window(&r)));
    EXPECT_EQ(0, find("dx", 0)) << "a match across two paragraphs";
    EXPECT_EQ(0, Engine_HasSelection(PageRender_Window(&r)));
    ASSERT_EQ(1, find("bcd", 0)) << "a match across a bold element";
    EXPECT_EQ((PageHit{0, 1, 4}), Selected(view));
    EXPECT_EQ(1, Engine_HasSelection(PageRender_Window(&r)));
    ASSERT_EQ(1, find("abc", 0)) << "next goes on from the selection";
    EXPECT_EQ((PageHit{2, 0, 3}), Selected(view));
    EXPECT_EQ(0, find("abc", 0)) << "no wrap";
    EXPECT_EQ((PageHit{2, 0, 3}), Selected(view)) << "a failed find keeps the selection";
    ASSERT_EQ(1, find("abc", FIND_WRAP));
    EXPECT_EQ((PageHit{0, 0, 3}), Selected(view));
    EXPECT_EQ(0, find("abc", FIND_BACKWARD)) << "no wrap backward";
    ASSERT_EQ(1, find("abc", FIND_BACKWARD | FIND_WRAP));
    EXPECT_EQ((PageHit{2, 0, 3}), Selected(view));
    ASSERT_EQ(1, find("ABC", FIND_BACKWARD | FIND_IGNORE_CASE));
    EXPECT_EQ((PageHit{0, 0, 3}), Selected(view));
    EXPECT_EQ(0, find("ABC", FIND_BACKWARD)) << "case matters without flag 2";
    EXPECT_EQ(1, find("abc", FIND_FROM_PAGE_START));
    EXPECT_EQ((PageHit{0, 0, 3}), Selected(view));
    EXPECT_EQ(1, find("abc", FIND_BACKWARD | FIND_FROM_PAGE_END));
    EXPECT_EQ((PageHit{2, 0, 3}), Selected(view));
    std::string too_long(FIND_PATTERN_MAX_BYTES + 1, 'a');
    EXPECT_EQ(0, find(too_long.c_str(), 0));
    EXPECT_EQ(0, find("", 0));
}

// Text is kept as written: a run of white space (spaces, line ends,
// tabs, also across elements) is found as the one space it shows as, and
// as the spaces a pattern has in preformatted text.
TEST_F(FindPageEdges, WhiteSpaceAsShown)
{
    PageRender r;
    LayoutView *view = Load(&r, "<html><head><meta charset=utf-8></head><body><p>one\n   two <b>\t three</b></p>"
                                "<pre>a  b</pre></body></html>");
    ASSERT_NE(nullptr, view) << r.error;
    auto find = [&](const char *text) {
        return Find_TextInPage(view, text, (int32_t)strlen(text), CHARSET_UTF8, FIND_FROM_PAGE_START);
    };
    ASSERT_EQ(1, find("one two three"));
    EXPECT_EQ((PageHit{0, 0, 25}), Selected(view)) << "the tab is stored as eight spaces";
    ASSERT_EQ(1, find("two three"));
    EXPECT_EQ((PageHit{0, 7, 25}), Selected(view));
    ASSERT_EQ(1, find("a  b"));
    EXPECT_EQ((PageHit{1, 0, 4}), Selected(view));
    EXPECT_EQ(0, find("onetwo"));
}

// ---- copying the selection

class CopyPage : public FindPage {
protected:
    // Selects from the first laid-out text to the last (or back) and copies.
    std::string CopyAll(LayoutView *view, bool backward)
    {
        LayoutNode *first = nullptr, *last = nullptr;
        int32_t first_start = 0, last_start = 0;
        for (const auto &entry : places_) {
            if (!first || entry.second.start < first_start) {
                first = entry.first;
                first_start = entry.second.start;
            }
            if (!last || entry.second.start > last_start) {
                last = entry.first;
                last_start = entry.second.start;
            }
        }
        if (!first)
            return "(no text)";
        auto *box = (LayoutTextBox *)((TextRecord *)last)->box;
        LayoutSelectionPoint a{first, 1, first_start}, b{last, 1, (int32_t)(box->start + box->length)};
        LayoutSelection sel = backward ? LayoutSelection{b, a} : LayoutSelection{a, b};
        Selection_Set(view, &sel, 1);
        return Copied(view);
    }
    std::string Copied(LayoutView *view) { return CopiedSelection(view); }
};

TEST_F(CopyPage, TablesParagraphsPreAndDirection)
{
    struct {
        const char *body;
        const char *copied;
    } cases[] = {
        {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>", "a b \r\nc d"},
        {"<p>one</p><p>   two</p><pre>   three</pre>", "one\r\ntwo\r\n   three"},
        {"<p>x</p><form><input type=password value=secret></form><p>y</p>", "x\r\ny"},
        {"<p>ab<b>c</b>d<br>e</p>", "abcd\r\ne"},
        // Text is kept as written: white space is copied as it shows.
        {"<p>one\n   two  <b>\tthree</b>  </p><p>four</p>", "one two three \r\nfour"},
        {"<div style=\"white-space:pre-wrap\">a  b\n c</div><div style=\"white-space:pre-line\">d  e\n  f</div>",
         "a  b\n c\r\nd e\r\nf"},
    };
    for (const auto &c : cases) {
        PageRender r;
        LayoutView *view =
            Load(&r, std::string("<html><head><meta charset=utf-8></head><body>") + c.body + "</body></html>");
        ASSERT_NE(nullptr, view) << r.error;
        EXPECT_EQ(c.copied, CopyAll(view, false)) << c.body;
        EXPECT_EQ(c.copied, CopyAll(view, true)) << "backward: " << c.body;
    }
}

TEST_F(CopyPage, FoundTextAndNothingSelected)
{
    PageRender r;
    LayoutView *view = Load(&r, "<html><head><meta charset=utf-8></head><body><p>ab<b>c</b>d</p></body></html>");
    ASSERT_NE(nullptr, view) << r.error;
    EXPECT_EQ("(none)", Copied(view)) << "no selection";
    ASSERT_EQ(1, Find_TextInPage(view, "bcd", 3, CHARSET_UTF8, 0));
    EXPECT_EQ("bcd", Copied(view));
    LayoutSelection sel = Selection_Get(view);
    sel.end = sel.start;
    Selection_Set(view, &sel, 1);
    EXPECT_EQ("(none)", Copied(view)) << "a collapsed selection";
    EXPECT_EQ(0, Selection_HasText(view));
}

// The pen's calls that the layout fills: the selection's end follows the
// pen to a text box, and a press elsewhere empties it.
TEST_F(CopyPage, PenExtendsAndClears)
{
    PageRender r;
    LayoutView *view = Load(&r, "<html><head><meta charset=utf-8></head><body><p>ab<b>c</b>d</p></body></html>");
    ASSERT_NE(nullptr, view) << r.error;
    ASSERT_NE(nullptr, InteractionLater.selection_extend);
    ASSERT_NE(nullptr, InteractionLater.selection_clear);
    LayoutNode *last = nullptr;
    for (const auto &entry : places_)
        if (!last || entry.second.start > places_[last].start)
            last = entry.first;
    ASSERT_NE(nullptr, last);
    auto *d = (LayoutTextBox *)((TextRecord *)last)->box;
    InteractionLater.selection_extend(view, d, (int32_t)(d->start + d->length));
    EXPECT_EQ("(none)", Copied(view)) << "nothing to extend";
    ASSERT_EQ(1, Find_TextInPage(view, "ab", 2, CHARSET_UTF8, 0));
    InteractionLater.selection_extend(view, d, (int32_t)(d->start + d->length));
    EXPECT_EQ("abcd", Copied(view));
    InteractionLater.selection_extend(view, d, (int32_t)d->start);
    EXPECT_EQ("abc", Copied(view));
    InteractionLater.selection_clear(view);
    EXPECT_EQ("(none)", Copied(view));
    EXPECT_EQ(nullptr, Selection_Get(view).start.node);
}

// A match below the visible area is scrolled into view; going back to a
// match at the top scrolls back.
TEST_F(FindPageEdges, MatchScrolledIntoView)
{
    std::string body = "<p>top</p>";
    for (int i = 0; i < 120; i++)
        body += "<p>filler</p>";
    body += "<p>needle</p>";
    PageRender r;
    LayoutView *view = Load(&r, "<html><head><meta charset=utf-8></head><body>" + body + "</body></html>");
    ASSERT_NE(nullptr, view) << r.error;
    Viewport *vp = &PageRender_Frame(&r)->viewport;
    ASSERT_EQ(0, vp->scroll_y);
    ASSERT_EQ(1, Find_TextInPage(view, "needle", 6, CHARSET_UTF8, 0));
    int32_t down = vp->scroll_y;
    EXPECT_GT(down, vp->view_height) << "the match lies far below the first screen";
    ASSERT_EQ(1, Find_TextInPage(view, "filler", 6, CHARSET_UTF8, FIND_BACKWARD));
    EXPECT_EQ(down, vp->scroll_y) << "the previous filler shows already";
    ASSERT_EQ(1, Find_TextInPage(view, "top", 3, CHARSET_UTF8, FIND_FROM_PAGE_START));
    EXPECT_EQ(0, vp->scroll_y);
}

// A match in an inline frame below the fold of both the frame and its
// page: the frame scrolls to centre the match, then the page scrolls to
// centre the part of the frame that shows it. The frame is made through
// the core and placed at a block of the page.
TEST_F(FindPageEdges, MatchInAFrameScrollsEveryFrame)
{
    PageRender r;
    LayoutView *view = Load(&r, "<html><head><meta charset=utf-8></head><body style='margin:0'><p>top</p>"
                                "<div style='height:1000px'></div><iframe id=holder style='display:block;border:0;width:100%;height:100px'></iframe>"
                                "<div style='height:1000px'></div></body></html>");
    ASSERT_NE(nullptr, view) << r.error;
    DocumentFrame *top = PageRender_Frame(&r);
    std::string inner = "<html><head><meta charset=utf-8></head><body style='margin:0'><p>inner</p>"
                        "<div style='height:1500px'></div><p id=needle>needle</p><div style='height:900px'></div>"
                        "</body></html>";
    DocumentFrame *child =
        CoreChildFrame_Make(&r, "holder", inner, [](DocumentFrame *f) { return f->viewport.content_height > 2000; });
    ASSERT_NE(nullptr, child);
    LayoutView *inner_view = &child->viewport.layout;
    ASSERT_EQ(0, top->viewport.scroll_y);
    ASSERT_EQ(0, child->viewport.scroll_y);
    ViewRect holder, needle;
    ASSERT_TRUE(Layout_FrameElementRect(view, child->frame_element, &holder));
    auto *needle_element = (ElementNode *)DocumentOrder_ElementById(&child->documents.current->tree, "needle");
    ASSERT_NE(nullptr, needle_element);
    int32_t n[4];
    ASSERT_EQ(1, Layout_ElementRect(inner_view, (RecordNode *)needle_element->layout, n, nullptr, nullptr, nullptr, 1));
    needle = ViewRect{n[0], n[1], n[2], n[3]};
    ASSERT_GT(needle.y, child->viewport.view_height) << "the needle lies below the frame's fold";
    ASSERT_GT(holder.y, top->viewport.view_height) << "the frame lies below the page's fold";
    ASSERT_EQ(1, Find_TextInPage(inner_view, "needle", 6, CHARSET_UTF8, 0));
    // The frame centres the match; the page then centres the match where
    // the frame shows it (the holder's top plus the match's place in the
    // frame's view).
    const Viewport &in = child->viewport, &out = top->viewport;
    EXPECT_GT(in.scroll_y, 0);
    int32_t match_top = needle.y - in.scroll_y;
    EXPECT_NEAR(in.view_height / 2, match_top + needle.height / 2, 1);
    EXPECT_GT(out.scroll_y, 0) << "the page scrolls too";
    EXPECT_NEAR(out.view_height / 2, (int64_t)holder.y + match_top + needle.height / 2 - out.scroll_y, 1);
    // Found again where it shows: nothing moves.
    int32_t in_y = in.scroll_y, out_y = out.scroll_y;
    ASSERT_EQ(1, Find_TextInPage(inner_view, "needle", 6, CHARSET_UTF8, FIND_FROM_PAGE_START));
    EXPECT_EQ(in_y, in.scroll_y);
    EXPECT_EQ(out_y, out.scroll_y);
    // A frame that is not shown, or hidden, scrolls nothing, nor its page.
    for (uint32_t flag : {(uint32_t)FRAME_NOT_SHOWN, (uint32_t)FRAME_DORMANT}) {
        Viewport_ScrollToPoint(&child->viewport, 0, 0, 0);
        Viewport_ScrollToPoint(&top->viewport, 0, 0, 0);
        child->state_flags |= flag;
        EXPECT_EQ(1, Find_TextInPage(inner_view, "needle", 6, CHARSET_UTF8, FIND_FROM_PAGE_START)) << flag;
        child->state_flags &= ~flag;
        EXPECT_EQ(0, in.scroll_y) << flag;
        EXPECT_EQ(0, out.scroll_y) << flag;
    }
}

// What the page canvas's scroller was asked, for the canvas tests below.
struct CanvasCalls {
    std::vector<std::vector<int32_t>> animations;   // {x, y}
    int32_t extent[2] = {0, 0};
};
CanvasCalls canvas_calls;
void record_animation(void *, void *scroller, int32_t x, int32_t y)
{
    EXPECT_EQ(&canvas_calls, scroller);
    canvas_calls.animations.push_back({x, y});
}
void give_extent(void *, void *, int32_t *width, int32_t *height)
{
    *width = canvas_calls.extent[0];
    *height = canvas_calls.extent[1];
}

// A window binds its canvas's scroller only when the host installed both
// of the scroller's services; a refused binding leaves the window as it was.
TEST_F(FindPageEdges, ScrollerBindsOnlyWithBothServices)
{
    PageRender r;
    ASSERT_NE(nullptr, Load(&r, "<html><body><p>x</p></body></html>")) << r.error;
    BrowserWindow *window = PageRender_Window(&r);
    struct Case {
        HostScroller services;
        int bound;
    } cases[] = {
        {{nullptr, nullptr, nullptr}, ST_NO_HOST_SERVICE},
        {{nullptr, record_animation, nullptr}, ST_NO_HOST_SERVICE},
        {{nullptr, nullptr, give_extent}, ST_NO_HOST_SERVICE},
        {{nullptr, record_animation, give_extent}, 1},
    };
    for (const Case &c : cases) {
        HostScrollerServices = c.services;
        window->canvas_scroller = nullptr;
        EXPECT_EQ(c.bound, CanvasScroller_Bind(window, &canvas_calls));
        EXPECT_EQ(c.bound == 1 ? &canvas_calls : nullptr, CanvasScroller_Of(window->top_frame));
        EXPECT_EQ(1, CanvasScroller_Bind(window, nullptr)) << "unbinding needs no service";
        EXPECT_EQ(nullptr, CanvasScroller_Of(window->top_frame));
    }
    EXPECT_STREQ("a host service is missing", Status_Text(ST_NO_HOST_SERVICE));
    HostScrollerServices = HostScroller{};
}

// When the canvas shows the match's frame, the match is brought into view
// through the canvas's animated scroll, to the centring position kept
// within the extent the canvas scrolls; the engine's viewport is left to
// the canvas.
TEST_F(FindPageEdges, MatchScrolledThroughTheCanvas)
{
    std::string body = "<p>top</p>";
    for (int i = 0; i < 120; i++)
        body += "<p>filler</p>";
    body += "<p id=needle>needle</p>";
    for (int i = 0; i < 40; i++)
        body += "<p>filler</p>";
    PageRender r;
    LayoutView *view = Load(&r, "<html><head><meta charset=utf-8></head><body>" + body + "</body></html>");
    ASSERT_NE(nullptr, view) << r.error;
    DocumentFrame *top = PageRender_Frame(&r);
    auto *needle_element = (ElementNode *)DocumentOrder_ElementById(&top->documents.current->tree, "needle");
    ASSERT_NE(nullptr, needle_element);
    int32_t n[4];
    ASSERT_EQ(1, Layout_ElementRect(view, (RecordNode *)needle_element->layout, n, nullptr, nullptr, nullptr, 1));
    HostScrollerServices = HostScroller{nullptr, record_animation, give_extent};
    canvas_calls = CanvasCalls{};
    const Viewport &vp = top->viewport;
    struct Case {
        int32_t extent_height;   // what the canvas scrolls
        int32_t y;               // where it is asked to go
    } cases[] = {
        {vp.content_height, n[1] - (vp.view_height - n[3]) / 2},
        {n[1], n[1] - vp.view_height},   // a shorter extent keeps the target inside it
    };
    for (const Case &c : cases) {
        ASSERT_EQ(1, CanvasScroller_Bind(PageRender_Window(&r), &canvas_calls));
        canvas_calls.animations.clear();
        canvas_calls.extent[0] = vp.view_width;
        canvas_calls.extent[1] = c.extent_height;
        ASSERT_EQ(1, Find_TextInPage(view, "needle", 6, CHARSET_UTF8, FIND_FROM_PAGE_START));
        EXPECT_EQ((std::vector<std::vector<int32_t>>{{0, c.y}}), canvas_calls.animations) << c.extent_height;
        EXPECT_EQ(0, vp.scroll_y) << "the canvas moves the viewport, not the find";
    }
    ASSERT_EQ(1, CanvasScroller_Bind(PageRender_Window(&r), nullptr));
    HostScrollerServices = HostScroller{};
}

} // namespace
