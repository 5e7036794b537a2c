// mime_test.cpp: the header tokenizer: line breaks, folds, delimited items,
// words, header fields and parameters, each with growing (not final) input.
#include <cstring>
#include <string>

#include "engine/net/mime.h"
#include "support/test_host.h"

namespace {

MimeCursor over(const std::string &s) { return MimeCursor{s.data(), (int32_t)s.size(), nullptr, 0, nullptr, 0}; }
MimeCursor over(const char *s) { return MimeCursor{s, (int32_t)strlen(s), nullptr, 0, nullptr, 0}; }
std::string token(const MimeCursor &c) { return std::string(c.token, c.token_length); }
std::string name(const MimeCursor &c) { return std::string(c.name, c.name_length); }
std::string rest(const MimeCursor &c) { return std::string(c.position, c.remaining); }

struct BreakCase {
    std::string text;
    int final;
    uint32_t flags;
    int expected;
};

TEST(MimeTokenizer, LineBreakLength)
{
    const BreakCase cases[] = {
        {"\r\nx", 0, 0, 2}, {"\nx", 0, 0, 1}, {"\rx", 0, 0, 1}, {"x", 0, 0, 0},
        {"\r", 0, 0, -2}, {"\r", 1, 0, 1}, {"", 0, 0, -2}, {"", 1, 0, -9},
        {"\nx", 0, MIME_STRICT_LINES, -8}, {"\rx", 0, MIME_STRICT_LINES, -8},
        {"\r", 1, MIME_STRICT_LINES, -8}, {"\r\n", 1, MIME_STRICT_LINES, 2},
    };
    for (const BreakCase &c : cases) {
        MimeCursor m = over(c.text);
        EXPECT_EQ(c.expected, Mime_LineBreakLength(&m, c.final, c.flags)) << c.text.size() << " final " << c.final;
    }
}

struct ScanCase {
    const char *what;
    std::string text;
    int final;
    int result;
    std::string token, rest;
};

TEST(MimeTokenizer, FoldsAndDelimitedItems)
{
    auto fold = [](MimeCursor *c, int final) { return Mime_SkipFoldingSpace(c, final, 0); };
    auto item = [](MimeCursor *c, int final) { return Mime_ReadDelimited(c, MIME_COMMENT | MIME_QUOTED | MIME_DOMAIN_LITERAL, final, 0); };
    auto cfws = [](MimeCursor *c, int final) { return Mime_SkipCfws(c, final, 0); };
    struct Row {
        ScanCase c;
        int (*scan)(MimeCursor *, int);
    };
    const Row rows[] = {
        {{"fold", " \t\r\n  x", 0, MIME_DONE, " \t\r\n  ", "x"}, fold},
        {{"break ends the field", "  \r\nx", 0, MIME_DONE, "  ", "\r\nx"}, fold},
        {{"next line unknown", " \r\n", 0, MIME_MORE, "", ""}, fold},
        {{"next line unknown, final", " \r\n", 1, MIME_DONE, " ", "\r\n"}, fold},
        {{"nested comment", "(a (b) \\) c)rest", 0, MIME_DONE, "(a (b) \\) c)", "rest"}, item},
        {{"quoted pair", "\"a\\\"b c\";", 0, MIME_DONE, "\"a\\\"b c\"", ";"}, item},
        {{"folded quoted string", "\"a\r\n b\"x", 0, MIME_DONE, "\"a\r\n b\"", "x"}, item},
        {{"domain literal", "[1.2.3.4]>", 0, MIME_DONE, "[1.2.3.4]", ">"}, item},
        {{"unclosed, growing", "\"abc", 0, MIME_MORE, "", ""}, item},
        {{"unclosed, final", "\"abc", 1, MIME_SYNTAX, "\"abc", ""}, item},
        {{"quote ended by the line", "\"abc\r\nx", 0, MIME_SYNTAX, "\"abc", "\r\nx"}, item},
        {{"no item", "abc", 0, MIME_DONE, "", "abc"}, item},
        {{"comments and space", " (x) (y(z))\r\n\tq", 0, MIME_DONE, " (x) (y(z))\r\n\t", "q"}, cfws},
    };
    for (const Row &row : rows) {
        const ScanCase &c = row.c;
        MimeCursor m = over(c.text);
        int r = row.scan(&m, c.final);
        EXPECT_EQ(c.result, r) << c.what;
        if (r != MIME_MORE) {
            EXPECT_EQ(c.token, token(m)) << c.what;
            EXPECT_EQ(c.rest, rest(m)) << c.what;
        }
    }
}

TEST(MimeTokenizer, Words)
{
    struct WordCase {
        std::string text;
        int mode;
        uint32_t flags;
        int result;
        std::string word, run;
    };
    const WordCase cases[] = {
        {" (c) text/html", 32, 0, MIME_DONE, "text", " (c) text"},
        {"a.b.c ;", 32, 0, MIME_DONE, "a.b.c", "a.b.c "},
        {"a.b ;", 1, 0, MIME_DONE, "a", "a"},
        {"\"q s\" (c) x", 36, 0, MIME_DONE, "\"q s\"", "\"q s\" (c) "},
        {"a?b=c", 1, MIME_NO_COMMENTS, MIME_DONE, "a", "a"},
        {"a?b=c", 1, 0, MIME_DONE, "a?b=c", "a?b=c"},
        {"=x", 32, 0, MIME_SYNTAX, "", ""},
        {"  ", 32, 0, MIME_SYNTAX, "", ""},
    };
    for (const WordCase &c : cases) {
        MimeCursor m = over(c.text);
        int r = Mime_ReadWord(&m, c.mode, 1, c.flags);
        EXPECT_EQ(c.result, r) << c.text;
        if (r == MIME_DONE) {
            EXPECT_EQ(c.word, token(m)) << c.text;
            EXPECT_EQ(c.run, name(m)) << c.text;
        }
    }
    MimeCursor m = over("tok");
    EXPECT_EQ(MIME_MORE, Mime_ReadWord(&m, 32, 0, 0));  // the word may go on
}

TEST(MimeTokenizer, HeaderFields)
{
    struct FieldCase {
        std::string text;
        int final;
        int result;
        std::string name, value, rest;
    };
    const FieldCase cases[] = {
        {"Subject: a\r\n  b\r\nX", 0, MIME_DONE, "Subject", " a\r\n  b", "X"},
        {"A:b\nC", 0, MIME_DONE, "A", "b", "C"},
        {"A: b", 1, MIME_DONE, "A", " b", ""},
        {"A: b", 0, MIME_MORE, "", "", ""},
        {"A: b\r", 0, MIME_MORE, "", "", ""},
        {"A: b\r\n", 0, MIME_MORE, "", "", ""},         // a continuation line may follow
        {"Bad : x\r\n more\r\nC: d", 0, MIME_SYNTAX, "", "Bad : x\r\n more\r\n", "C: d"},
        {": x\r\nC: d", 0, MIME_SYNTAX, "", ": x\r\n", "C: d"},
        {"no colon\r\nC: d", 0, MIME_SYNTAX, "", "no colon\r\n", "C: d"},
        {"", 0, MIME_MORE, "", "", ""},
        {"", 1, MIME_SYNTAX, "", "", ""},
    };
    for (const FieldCase &c : cases) {
        MimeCursor m = over(c.text);
        int r = Mime_ReadHeaderField(&m, c.final, 0);
        EXPECT_EQ(c.result, r) << c.text;
        if (r == MIME_DONE) {
            EXPECT_EQ(c.name, name(m)) << c.text;
        }
        if (r != MIME_MORE) {
            EXPECT_EQ(c.value, token(m)) << c.text;
            EXPECT_EQ(c.rest, rest(m)) << c.text;
        }
    }
}

TEST(MimeTokenizer, Parameters)
{
    MimeCursor m = over("text/plain; charset = \"a;b\" ;; x=1");
    ASSERT_EQ(MIME_DONE, Mime_ReadParameter(&m, 1, 0));
    EXPECT_EQ("charset", name(m));
    EXPECT_EQ(" \"a;b\" ", token(m));
    EXPECT_EQ(";; x=1", rest(m));
    ASSERT_EQ(MIME_DONE, Mime_ReadParameter(&m, 1, 0));  // the empty one
    EXPECT_EQ(0, m.name_length);
    EXPECT_EQ(0, m.token_length);
    ASSERT_EQ(MIME_DONE, Mime_ReadParameter(&m, 1, 0));
    EXPECT_EQ("x", name(m));
    EXPECT_EQ("1", token(m));
    EXPECT_EQ(MIME_SYNTAX, Mime_ReadParameter(&m, 1, 0));

    m = over("a; novalue; b=2");
    EXPECT_EQ(MIME_SYNTAX, Mime_ReadParameter(&m, 1, 0));
    EXPECT_EQ("; b=2", rest(m));  // a caller can go on with the next one
    m = over("plain");
    EXPECT_EQ(MIME_SYNTAX, Mime_ReadParameter(&m, 1, 0));
    m = over("a; b=\"open");
    EXPECT_EQ(MIME_MORE, Mime_ReadParameter(&m, 0, 0));
}

}  // namespace
