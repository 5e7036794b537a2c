// find_fuzz.cpp: find in page on fuzz-made pages, checked find by find
// against a naive search written here.
//
// Input: a charset byte (one of kCharsets), two patterns, a count of finds
// and their flag bytes, then the page. A pattern is a length byte (1 to
// kMostPatternTokens tokens) and token bytes; a find's byte holds the six
// FIND_* flags and, in bit 6, which pattern it searches. Page bytes from
// kStructureFirst up end the open inline element and start the next kind,
// a paragraph, a block, a line break or an inline block (the others of
// them only end and reopen the inline element); the other bytes are tokens
// of the charset's alphabet (kCommonTokens and the charset's own: letters
// in both cases, digits, spaces, punctuation and characters of more than
// one byte), so that the page and the patterns share characters and the
// failure table is used.
//
// The page is written in the chosen charset (iconv), shown as a laid-out
// page from memory (fuzz_pages.h) and searched with Find_TextInPage, each
// pattern given in the page's charset. The naive search walks the laid-out records itself:
// runs of text records between elements that are not inline are the
// blocks a match may not leave; every start position in each block is
// tried, characters compared after towlower with ignore case (flag 2),
// ASCII letters and digits as word characters with whole words (flag 4), a
// run of white space read as the one space it shows as.
// The find's range, direction, skip of the current match and wrap around
// follow from the selection the previous find left; each find's answer
// and the selection after it must agree with the naive one. The window is
// then closed, which must free everything.
#include <iconv.h>

#include <clocale>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "engine/core/document_frame.h"
#include "engine/layout/find_matcher.h"
#include "engine/layout/selection.h"
#include "engine/markup/document_tree.h"
#include "fuzz_host.h"
#include "fuzz_pages.h"

namespace {

struct Charset {
    CharsetId id;
    const char *name;        // in the page's meta element
    const char *iconv_name;  // what iconv calls it
    std::vector<std::string> tokens;  // UTF-8
};

// Tokens every charset can write; no markup characters, no backslash (a yen
// sign in Shift_JIS).
const std::vector<std::string> kCommonTokens = {"a", "A", "b", "B", "ab", "aab", "1", " ", "  ", "-", ","};

const Charset kCharsets[] = {
    {CHARSET_UTF8, "utf-8", "UTF-8",
     {"\xC3\xA9", "\xC3\x89", "\xD0\xB6", "\xD0\x96", "\xE6\xBC\xA2", "\xCE\xB1", "\xCE\x91"}},
    {CHARSET_WINDOWS_1252, "windows-1252", "CP1252", {"\xC3\xA9", "\xC3\x89", "\xC3\xA4", "\xC3\x84", "\xE2\x82\xAC"}},
    {CHARSET_SHIFT_JIS, "shift_jis", "SHIFT_JIS", {"\xE3\x82\xA2", "\xE3\x82\xAB", "\xE6\xBC\xA2", "\xEF\xBD\xB1"}},
    {CHARSET_EUC_JP, "euc-jp", "EUC-JP", {"\xE3\x82\xA2", "\xE3\x82\xAB", "\xE6\xBC\xA2"}},
};
constexpr int kCharsetCount = sizeof kCharsets / sizeof kCharsets[0];

constexpr int kMostPatternTokens = 4;
constexpr int kMostFinds = 16;
constexpr size_t kMostPageTokens = 1500;

// Page bytes from here up are structure, not tokens.
enum : uint8_t {
    kStructureFirst = 0xF0,
    kNextInline = 0xF0,      // the inline element ends and the next kind begins
    kNewParagraph = 0xF1,
    kNewBlock = 0xF2,        // a div inside the paragraph's place
    kLineBreak = 0xF3,
    kInlineBlock = 0xF4,     // an inline block holding the next tokens up to the next structure byte
};

const char *const kInlineKinds[] = {"", "b", "i", "span"};

std::string token(const Charset &cs, uint8_t byte)
{
    size_t n = kCommonTokens.size() + cs.tokens.size();
    size_t i = byte % n;
    return i < kCommonTokens.size() ? kCommonTokens[i] : cs.tokens[i - kCommonTokens.size()];
}

// UTF-8 to the charset by iconv; every token is writable in its charset.
std::string encode(const Charset &cs, const std::string &utf8)
{
    iconv_t cd = iconv_open(cs.iconv_name, "UTF-8");
    FUZZ_CHECK(cd != (iconv_t)-1);
    std::string out(utf8.size() * 4 + 16, '\0');
    char *in = const_cast<char *>(utf8.data()), *to = &out[0];
    size_t in_left = utf8.size(), out_left = out.size();
    size_t done = iconv(cd, &in, &in_left, &to, &out_left);
    iconv_close(cd);
    FUZZ_CHECK(done != (size_t)-1 && in_left == 0);
    out.resize(out.size() - out_left);
    return out;
}

// The page's body in UTF-8, made from the page bytes.
std::string make_body(const Charset &cs, FuzzInput *in)
{
    std::string body = "<p>";
    int inline_kind = 0;
    bool in_inline_block = false;
    auto close_inline = [&] {
        if (in_inline_block)
            body += "</span>";
        in_inline_block = false;
        if (kInlineKinds[inline_kind][0])
            body += std::string("</") + kInlineKinds[inline_kind] + ">";
    };
    for (size_t n = 0; in->size > 0 && n < kMostPageTokens; n++) {
        uint8_t b = in->Byte();
        if (b < kStructureFirst) {
            body += token(cs, b);
            continue;
        }
        close_inline();
        switch (b) {
        case kNextInline: inline_kind = (inline_kind + 1) % 4; break;
        case kNewParagraph: body += "</p><p>"; break;
        case kNewBlock: body += "<div>"; break;   // ends the paragraph; the next paragraph ends the div
        case kLineBreak: body += "<br>"; break;
        case kInlineBlock: break;
        default: break;
        }
        if (kInlineKinds[inline_kind][0])
            body += std::string("<") + kInlineKinds[inline_kind] + ">";
        if (b == kInlineBlock) {
            body += "<span style=\"display:inline-block\">";
            in_inline_block = true;
        }
    }
    close_inline();
    return body + "</p>";
}

// ---- the naive search

struct Piece {
    LayoutNode *record;
    int32_t start, length;   // bytes of the document text
};

struct Char {
    uint32_t code;
    int32_t offset, length;   // in the document text
    LayoutNode *record;
};

// A run of text between elements that are not inline.
using Block = std::vector<Char>;

bool is_inline(LayoutNode *record) { return ((RecordNode *)record)->record.code == RECORD_CODE_INLINE; }

void collect(LayoutView *view, LayoutNode *node, std::vector<std::vector<Piece>> *runs, size_t *budget)
{
    for (LayoutNode *n = Box_FirstChild(view, node); n && *budget > 0; n = Box_Next(view, n), --*budget) {
        uint32_t kind = Box_Kind(n);
        if (kind == BOX_KIND_RECORD) {
            bool boundary = !is_inline(n);
            if (boundary)
                runs->emplace_back();
            collect(view, n, runs, budget);
            if (boundary)
                runs->emplace_back();
        } else if (kind == BOX_KIND_TEXT_RECORD) {
            LayoutNode *box = ((TextRecord *)n)->box;
            if (box && Box_Kind(box) == BOX_KIND_TEXT && ((LayoutTextBox *)box)->length > 0)
                runs->back().push_back(
                    Piece{n, (int32_t)((LayoutTextBox *)box)->start, (int32_t)((LayoutTextBox *)box)->length});
        }
    }
}

// One UTF-8 character at s (of at most n bytes); a malformed byte is a
// character of its own.
uint32_t decode(const unsigned char *s, int32_t n, int32_t *length)
{
    int len = s[0] < 0x80 ? 1 : (s[0] & 0xE0) == 0xC0 ? 2 : (s[0] & 0xF0) == 0xE0 ? 3 : (s[0] & 0xF8) == 0xF0 ? 4 : 1;
    if (len > n)
        len = 1;
    for (int k = 1; k < len; k++)
        if ((s[k] & 0xC0) != 0x80)
            len = 1;
    *length = len;
    if (len == 1)
        return s[0];
    uint32_t c = s[0] & (0x7F >> len);
    for (int k = 1; k < len; k++)
        c = (c << 6) | (s[k] & 0x3F);
    return c;
}

std::vector<Block> page_blocks(LayoutView *view)
{
    LayoutTree *tree = Layout_Tree(view);
    auto *doc = (const DocumentTree *)tree->document;
    FUZZ_CHECK(doc && (doc->charset < 0 || doc->charset == CHARSET_UTF8));   // the naive search reads UTF-8
    std::vector<std::vector<Piece>> runs(1);
    size_t budget = 1000000;
    collect(view, tree->root, &runs, &budget);
    std::vector<Block> blocks;
    const auto *text = (const unsigned char *)Document_LockText(doc);
    for (const std::vector<Piece> &run : runs) {
        Block b;
        for (const Piece &p : run) {
            int32_t end = p.start + p.length < doc->text_used ? p.start + p.length : doc->text_used;
            for (int32_t at = p.start, len = 0; at < end; at += len) {
                uint32_t c = decode(text + at, end - at, &len);
                b.push_back(Char{c, at, len, p.record});
            }
        }
        if (!b.empty())
            blocks.push_back(b);
    }
    Document_UnlockText(doc);
    return blocks;
}

std::vector<uint32_t> code_points(const std::string &utf8)
{
    std::vector<uint32_t> out;
    for (int32_t at = 0, len = 0; at < (int32_t)utf8.size(); at += len)
        out.push_back(decode((const unsigned char *)utf8.data() + at, (int32_t)utf8.size() - at, &len));
    return out;
}

bool is_word(uint32_t c) { return c < 0x80 && isalnum((int)c); }

// The page keeps its text as written and shows a run of white space as one
// space: a run of spaces in the pattern matches a run at least as long in
// the page, and a match never begins after the first character of a run.
bool is_white(uint32_t c) { return c <= 0x20 || c == 0x7F; }

uint32_t fold(uint32_t c) { return (uint32_t)towlower((wint_t)c); }

// A match: where it starts and ends in the page's characters (counted over
// all blocks in order), and its selection points.
struct Match {
    int64_t first, end;   // characters [first, end)
    LayoutSelectionPoint start_point, end_point;
};

// Where the pattern matches the block from i: its end, or 0 for no match.
size_t match_at(const Block &b, size_t i, const std::vector<uint32_t> &pattern, bool ignore_case)
{
    size_t at = i, k = 0;
    while (k < pattern.size()) {
        if (is_white(pattern[k])) {
            size_t want = 0, have = 0;
            while (k + want < pattern.size() && is_white(pattern[k + want]))
                want++;
            while (at + have < b.size() && is_white(b[at + have].code))
                have++;
            if (have < want)
                return 0;
            k += want;
            // The rest of the run is passed over when the pattern goes on;
            // a pattern ending in spaces ends after as many.
            at += k < pattern.size() ? have : want;
            continue;
        }
        if (at >= b.size() || (ignore_case ? fold(b[at].code) != fold(pattern[k]) : b[at].code != pattern[k]))
            return 0;
        at++, k++;
    }
    return at;
}

std::vector<Match> naive_matches(const std::vector<Block> &blocks, const std::vector<uint32_t> &pattern,
                                 uint32_t flags)
{
    std::vector<Match> out;
    const bool ignore_case = flags & FIND_IGNORE_CASE, words = flags & FIND_WHOLE_WORDS;
    const bool word_start = words && is_word(pattern.front()), word_end = words && is_word(pattern.back());
    int64_t base = 0;
    for (const Block &b : blocks) {
        for (size_t i = 0; i < b.size(); i++) {
            if (i > 0 && is_white(b[i].code) && is_white(b[i - 1].code))
                continue;
            size_t end = match_at(b, i, pattern, ignore_case);
            if (end == 0 || (word_start && i > 0 && is_word(b[i - 1].code)) ||
                (word_end && end < b.size() && is_word(b[end].code)))
                continue;
            const Char &a = b[i], &z = b[end - 1];
            out.push_back(Match{base + (int64_t)i, base + (int64_t)end, {a.record, 1, a.offset},
                                {z.record, 1, z.offset + z.length}});
        }
        base += (int64_t)b.size();
    }
    return out;
}

// The match the find should give (index into all), or -1; sel is the
// index of the selected match, -1 for none.
int expected_find(const std::vector<Match> &all, const Match *sel, uint32_t flags)
{
    if (all.empty())
        return -1;
    if (!(flags & FIND_BACKWARD)) {
        bool from_start = (flags & FIND_FROM_PAGE_START) || !sel;
        for (size_t i = 0; i < all.size(); i++)
            if (from_start || all[i].first > sel->first)
                return (int)i;
        return (flags & FIND_WRAP) && !from_start ? 0 : -1;
    }
    bool from_end = (flags & FIND_FROM_PAGE_END) || !sel;
    for (size_t i = all.size(); i-- > 0;)
        if (from_end || all[i].end < sel->end)
            return (int)i;
    return (flags & FIND_WRAP) && !from_end ? (int)all.size() - 1 : -1;
}

// ---- the engine

// The case folding of the naive search knows more than ASCII.
void start_locale()
{
    static bool started = false;
    if (!started) {
        FUZZ_CHECK(setlocale(LC_CTYPE, "C.UTF-8") != nullptr);
        FUZZ_CHECK(towlower(0x416) == 0x436);
        started = true;
    }
}

void check_finds(LayoutView *view, const Charset &cs, const std::string patterns[2], const std::vector<uint8_t> &finds)
{
    std::vector<Block> blocks = page_blocks(view);
    const std::string coded[2] = {encode(cs, patterns[0]), encode(cs, patterns[1])};
    const std::vector<uint32_t> points[2] = {code_points(patterns[0]), code_points(patterns[1])};
    Match selected{};
    bool has_selection = false;
    for (uint8_t f : finds) {
        int which = (f >> 6) & 1;
        uint32_t flags = f & 0x3F;
        std::vector<Match> all = naive_matches(blocks, points[which], flags);
        int want = expected_find(all, has_selection ? &selected : nullptr, flags);
        int got = Find_TextInPage(view, coded[which].data(), (int32_t)coded[which].size(), cs.id, flags);
        FUZZ_CHECK(got == (want >= 0 ? 1 : 0));
        if (want >= 0) {
            selected = all[(size_t)want];
            has_selection = true;
        }
        LayoutSelection sel = Selection_Get(view);
        if (!has_selection) {
            FUZZ_CHECK(sel.start.node == nullptr);
            continue;
        }
        FUZZ_CHECK(sel.start.node == selected.start_point.node && sel.start.offset == selected.start_point.offset);
        FUZZ_CHECK(sel.end.node == selected.end_point.node && sel.end.offset == selected.end_point.offset);
        FUZZ_CHECK(Selection_HasText(view) == 1);
    }
}

void run(EngineContext *ctx, FuzzInput *in)
{
    const Charset &cs = kCharsets[in->Below(kCharsetCount)];
    std::string patterns[2];
    for (std::string &p : patterns)
        for (int n = 1 + (int)in->Below(kMostPatternTokens); n > 0; n--)
            p += token(cs, in->Byte());
    std::vector<uint8_t> finds(1 + in->Below(kMostFinds));
    for (uint8_t &f : finds)
        f = in->Byte();
    std::string page = "<!doctype html><html><head><meta charset=" + std::string(cs.name) +
                       "></head><body>" + make_body(cs, in) + "</body></html>";
    // The engine may read a page of the Japanese family in another charset
    // of the family than declared (its detector decides); the naive search
    // reads the text as decoded, so it needs no charset of its own. No
    // token encodes to a zero byte, so the page is one C string.
    FuzzPage shown;
    if (FuzzPage_Open(&shown, ctx, encode(cs, page).c_str()))
        check_finds(&shown.frame->viewport.layout, cs, patterns, finds);
    FuzzPage_Close(&shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    start_locale();
    EngineContext *ctx = FuzzPage_Context();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        run(ctx, &in);
    });
    return 0;
}
