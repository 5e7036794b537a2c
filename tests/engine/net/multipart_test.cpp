// multipart_test.cpp: the multipart body parser. Token streams of the
// parser's edge cases, fixtures (tests/data/mime/, made by
// make_fixtures.py) compared with Python's email parser on part boundaries
// and headers, the same tokens when fed one byte at a time, nesting levels,
// the nesting limit and memory failure.
#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/net/multipart.h"
#include "python_oracle.h"
#include "support/test_paths.h"

namespace {

struct Tok {
    int kind;            // MULTIPART_*, or 100 for a skipped malformed field
    std::string text, name, value;
    int depth;           // MultipartParser_PartDepth after the step
};

struct ParseRun {
    std::vector<Tok> tokens;
    int failure = 0;     // MIME_NO_MEMORY or MIME_TOO_DEEP when the parse failed
};

// Drives the parser as the scanner driver does: steps over the unconsumed
// bytes, consumes each token's text, and adds chunk more bytes after
// MIME_MORE (all at once for chunk 0).
ParseRun parse(const std::string &input, size_t chunk = 0, const MultipartTable *table = &MultipartDefaultTable)
{
    ParseRun run;
    MultipartParser parser;
    EXPECT_EQ(1, MultipartParser_Init(&parser, table));
    std::string received = chunk ? std::string() : input;
    size_t consumed = 0;
    for (size_t guard = 0; guard < 10 * input.size() + 100; guard++) {
        int final = received.size() == input.size();
        if (final && consumed == received.size())
            break;
        TextWindow window = {received.data(), (int32_t)received.size(), (int32_t)consumed, (int32_t)received.size()};
        int r = Multipart_ParseBody(&parser, &window, final);
        if (r == MIME_MORE) {
            EXPECT_FALSE(final) << "more data asked of a final input";
            received += input.substr(received.size(), chunk);
            continue;
        }
        if (r == MIME_NO_MEMORY || r == MIME_TOO_DEEP) {
            run.failure = r;
            break;
        }
        const MultipartToken *t = MultipartParser_CurrentToken(&parser);
        size_t end = (size_t)(t->text + t->text_length - received.data());
        EXPECT_GE(end, consumed);
        EXPECT_LE(end, received.size());
        if (r == MIME_SYNTAX || t->kind != MULTIPART_NOTHING) {
            Tok tok = {r == MIME_SYNTAX ? 100 : t->kind, std::string(t->text, t->text_length), "", "",
                       MultipartParser_PartDepth(&parser)};
            if (t->name)
                tok.name.assign(t->name, t->name_length);
            if (t->value)
                tok.value.assign(t->value, t->value_length);
            run.tokens.push_back(tok);
        }
        consumed = end;
    }
    EXPECT_TRUE(run.failure || consumed == input.size()) << "parse stopped early";
    MultipartParser_Free(&parser);
    return run;
}

std::string kinds(const ParseRun &run)
{
    std::string s;
    for (const Tok &t : run.tokens) {
        if (!s.empty())
            s += ' ';
        s += std::to_string(t.kind);
    }
    return s;
}

bool is_text(int kind)
{
    return kind == MULTIPART_PREAMBLE || kind == MULTIPART_BODY || kind == MULTIPART_EPILOGUE;
}

// Consecutive text tokens of one kind joined, as a client reads them.
std::vector<Tok> merged(const ParseRun &run)
{
    std::vector<Tok> out;
    for (const Tok &t : run.tokens) {
        if (is_text(t.kind) && !out.empty() && out.back().kind == t.kind)
            out.back().text += t.text;
        else
            out.push_back(t);
    }
    return out;
}

std::string trimmed(const std::string &s)
{
    const char *p = s.data();
    int32_t n = (int32_t)s.size();
    Str_Trim(&p, &n);
    return std::string(p, n);
}

// The events of make_fixtures.py from the tokens.
std::string events(const ParseRun &run)
{
    std::string out;
    for (const Tok &t : merged(run)) {
        switch (t.kind) {
        case MULTIPART_HEADER:
        case MULTIPART_LAST_HEADER:
            out += "H " + Oracle_Hex(t.name) + " " + Oracle_Hex(trimmed(t.value)) + "\n";
            break;
        case MULTIPART_DELIMITER: out += "PART\n"; break;
        case MULTIPART_CLOSE: out += "END\n"; break;
        case MULTIPART_PREAMBLE: out += t.text.empty() ? "" : "PRE " + Oracle_Hex(t.text) + "\n"; break;
        case MULTIPART_BODY: out += t.text.empty() ? "" : "BODY " + Oracle_Hex(t.text) + "\n"; break;
        case MULTIPART_EPILOGUE: out += t.text.empty() ? "" : "EPI " + Oracle_Hex(t.text) + "\n"; break;
        default: out += "? " + std::to_string(t.kind) + "\n"; break;
        }
    }
    return out;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Multipart : public EngineTest {};

TEST_F(Multipart, RelatedWithQuotedBoundary)
{
    const std::string input =
        "Content-Type: multipart/related; boundary=\"b\"\r\n"
        "\r\n"
        "preamble line\r\n"
        "--b\r\n"
        "Content-Location: x.html\r\n"
        "\r\n"
        "x\r\n"
        "--b--\r\n";
    ParseRun run = parse(input);
    EXPECT_EQ("1 2 3 1 4 5", kinds(run));
    ASSERT_EQ(6u, run.tokens.size());
    EXPECT_EQ("Content-Type", run.tokens[0].name);
    EXPECT_EQ(" multipart/related; boundary=\"b\"", run.tokens[0].value);
    EXPECT_EQ("preamble line", run.tokens[1].text);
    EXPECT_EQ("\r\n--b\r\n", run.tokens[2].text);
    EXPECT_EQ("b", run.tokens[2].name);
    EXPECT_EQ("x", run.tokens[4].text);
    EXPECT_EQ("\r\n--b--", run.tokens[5].text);
    EXPECT_EQ(1, run.tokens[4].depth);
}

struct StreamCase {
    const char *name;
    std::string input;
    std::string kinds;
};

TEST_F(Multipart, TokenStreams)
{
    const StreamCase cases[] = {
        {"continuation line", "A: 1\r\n 2\r\nB: 3\r\n\r\nbody", "0 1 4"},
        {"space before colon", "A: 1\r\nBad : x\r\n more\r\nC: 3\r\n\r\nbody", "0 100 1 4"},
        {"no boundary", "Content-Type: text/plain\r\n\r\nall\r\n--the rest\r\n", "1 4"},
        {"longer boundary is no delimiter",
         "Content-Type: multipart/mixed; boundary=abc\r\n\r\n--abc\r\n\r\nx\r\n--abcd\r\ny\r\n--abc--\r\n", "1 3 4 5"},
        {"apostrophes", "Content-Type: multipart/mixed; boundary='q q'\r\n\r\n--q q\r\n\r\nx\r\n--q q--", "1 3 4 5"},
        {"empty part", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n--b\r\nA: 1\r\n\r\nx\r\n--b--\r\nepi",
         "1 3 3 1 4 5 6"},
        {"padding after boundary", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b \t\r\n\r\nx\r\n--b-- \r\n", "1 3 4 5"},
        {"unterminated", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nx\r\n--b", "1 3 4 3"},
        {"empty header block", "\r\nbody only", "4"},
    };
    for (const StreamCase &c : cases) {
        ParseRun run = parse(c.input);
        EXPECT_EQ(c.kinds, kinds(run)) << c.name;
        std::string whole = events(run);
        EXPECT_EQ(whole, events(parse(c.input, 1))) << c.name << " fed a byte at a time";
    }
    ParseRun run = parse("Content-Type: multipart/mixed; boundary=abc\r\n\r\n--abc\r\n\r\nx\r\n--abcd\r\ny\r\n--abc--\r\n");
    EXPECT_EQ("x\r\n--abcd\r\ny", merged(run)[2].text);
    run = parse("A: 1\r\nBad : x\r\n more\r\nC: 3\r\n\r\nbody");
    EXPECT_EQ("Bad : x\r\n more\r\n", run.tokens[1].text);
    EXPECT_EQ("C", run.tokens[2].name);
    run = parse("Content-Type: multipart/mixed; boundary='q q'\r\n\r\n--q q\r\n\r\nx\r\n--q q--");
    EXPECT_EQ("q q", run.tokens[1].name);
}

TEST_F(Multipart, NestedMultipartAndItsEpilogue)
{
    const std::string input =
        "Content-Type: multipart/mixed; boundary=out\r\n\r\n"
        "--out\r\n"
        "Content-Type: multipart/alternative; boundary=in\r\n\r\n"
        "--in\r\n\r\n"
        "inner\r\n"
        "--in--\r\n"
        "between\r\n"
        "--out\r\n\r\n"
        "second\r\n"
        "--out--\r\n";
    ParseRun run = parse(input);
    EXPECT_EQ("1 3 1 3 4 5 6 3 4 5", kinds(run));
    ASSERT_EQ(10u, run.tokens.size());
    EXPECT_EQ("inner", run.tokens[4].text);
    EXPECT_EQ(2, run.tokens[4].depth);
    EXPECT_EQ("between", run.tokens[6].text);
    EXPECT_EQ(2, run.tokens[6].depth);  // still the inner level, scanned for the enclosing boundary
    EXPECT_EQ("out", run.tokens[7].name);
    EXPECT_EQ(1, run.tokens[7].depth);  // popped
    EXPECT_EQ("second", run.tokens[8].text);
}

TEST_F(Multipart, HeaderLineCutAfterItsCr)
{
    const std::string input = "A: 1\r\nB: 2\r\n\r\nbody";
    MultipartParser parser;
    MultipartParser_Init(&parser, &MultipartDefaultTable);
    TextWindow w = {input.data(), 5, 0, 5};  // "A: 1\r"
    EXPECT_EQ(MIME_MORE, Multipart_ParseBody(&parser, &w, 0));
    w.text_length = w.end = 6;               // the LF arrives
    EXPECT_EQ(MIME_MORE, Multipart_ParseBody(&parser, &w, 0));  // the next line's first byte decides
    w.text_length = w.end = 7;
    ASSERT_EQ(MIME_DONE, Multipart_ParseBody(&parser, &w, 0));
    const MultipartToken *t = MultipartParser_CurrentToken(&parser);
    EXPECT_EQ(MULTIPART_HEADER, t->kind);
    EXPECT_EQ("A: 1\r\n", std::string(t->text, t->text_length));
    MultipartParser_Free(&parser);
}

TEST_F(Multipart, FixturesAgreeWithPythonEmail)
{
    const char *names[] = {"nested", "quoted", "lf_only", "plain", "deep", "generated"};
    for (const char *name : names) {
        std::string base = TestPaths_Source() + "/tests/data/mime/" + name;
        std::string input = read_file(base + ".eml");
        std::string expected = read_file(base + ".expected");
        ASSERT_FALSE(input.empty()) << name;
        ParseRun whole = parse(input);
        EXPECT_EQ(0, whole.failure) << name;
        EXPECT_EQ(expected, events(whole)) << name;
        ParseRun bytewise = parse(input, 1);
        std::vector<Tok> a = merged(whole), b = merged(bytewise);
        ASSERT_EQ(a.size(), b.size()) << name;
        for (size_t i = 0; i < a.size(); i++) {
            EXPECT_EQ(a[i].kind, b[i].kind) << name << " token " << i;
            EXPECT_EQ(a[i].text, b[i].text) << name << " token " << i;
            EXPECT_EQ(a[i].name, b[i].name) << name << " token " << i;
            EXPECT_EQ(a[i].value, b[i].value) << name << " token " << i;
            EXPECT_EQ(a[i].depth, b[i].depth) << name << " token " << i;
        }
        EXPECT_EQ(expected, events(parse(input, 7))) << name << " in pieces of 7";
    }
}

// Mutated fixtures (bytes that matter to the parser dropped, doubled or
// inserted) give the same tokens in any pieces as all at once.
TEST_F(Multipart, MutatedInputInPieces)
{
    std::string base = read_file(TestPaths_Source() + "/tests/data/mime/nested.eml");
    ASSERT_FALSE(base.empty());
    std::mt19937 rng(2046);
    const char specials[] = "\r\n-: \t\"=;";
    for (int round = 0; round < 300; round++) {
        std::string input = base;
        for (int edits = 1 + rng() % 6; edits > 0; edits--) {
            size_t at = rng() % input.size();
            switch (rng() % 3) {
            case 0: input.erase(at, 1); break;
            case 1: input.insert(at, 1, input[at]); break;
            default: input.insert(at, 1, specials[rng() % (sizeof(specials) - 1)]); break;
            }
        }
        ParseRun whole = parse(input);
        for (size_t chunk : {(size_t)1, (size_t)(2 + rng() % 40)}) {
            ParseRun pieces = parse(input, chunk);
            std::vector<Tok> a = merged(whole), b = merged(pieces);
            ASSERT_EQ(a.size(), b.size()) << "round " << round << " chunk " << chunk;
            for (size_t i = 0; i < a.size(); i++) {
                ASSERT_EQ(a[i].kind, b[i].kind) << "round " << round << " token " << i;
                ASSERT_EQ(a[i].text, b[i].text) << "round " << round << " token " << i;
                ASSERT_EQ(a[i].depth, b[i].depth) << "round " << round << " token " << i;
            }
        }
    }
}

// n multiparts, each the only part of the one around it.
std::string nested(int levels)
{
    std::string s = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
    for (int i = 1; i < levels; i++)
        s += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n";
    s += "--b" + std::to_string(levels - 1) + "\r\n\r\ncore";
    for (int i = levels - 1; i >= 0; i--)
        s += "\r\n--b" + std::to_string(i) + "--";
    return s;
}

TEST_F(Multipart, NestingLimit)
{
    ParseRun run = parse(nested(MULTIPART_MAX_DEPTH));
    EXPECT_EQ(0, run.failure);
    int deepest = 0, closes = 0;
    for (const Tok &t : run.tokens) {
        deepest = std::max(deepest, t.depth);
        closes += t.kind == MULTIPART_CLOSE;
        if (t.kind == MULTIPART_BODY) {
            EXPECT_EQ("core", t.text);
        }
    }
    EXPECT_EQ(MULTIPART_MAX_DEPTH, deepest);
    EXPECT_EQ(MULTIPART_MAX_DEPTH, closes);

    run = parse(nested(MULTIPART_MAX_DEPTH + 1));
    EXPECT_EQ(MIME_TOO_DEEP, run.failure);
    run = parse(nested(MULTIPART_MAX_DEPTH + 1), 3);
    EXPECT_EQ(MIME_TOO_DEEP, run.failure);
}

TEST_F(Multipart, OwnHeaderHook)
{
    static int fields;
    fields = 0;
    MultipartTable table = MultipartDefaultTable;
    table.header_hook = [](MultipartParser *, const MultipartToken *) { fields++; return (int)MIME_DONE; };
    ParseRun run = parse("Content-Type: multipart/mixed; boundary=b\r\nX: 1\r\n\r\n--b\r\n\r\nx", 0, &table);
    EXPECT_EQ(2, fields);
    EXPECT_EQ("0 1 4", kinds(run));  // the hook pushed no boundary: one body
}

class MultipartNoMemory : public EngineTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.main_block = 256 << 10;
        o.growth_enabled = 0;
        return o;
    }
};

TEST_F(MultipartNoMemory, BoundaryPushFails)
{
    std::vector<void *> filler;
    while (void *block = Heap_Alloc(256))
        filler.push_back(block);
    ParseRun run = parse("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nx\r\n--b--");
    EXPECT_EQ(MIME_NO_MEMORY, run.failure);
    for (void *block : filler)
        Heap_Free(block);
    run = parse(nested(8));  // the overflow array too, once memory is back
    EXPECT_EQ(0, run.failure);
}

}  // namespace
