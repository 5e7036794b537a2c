// script_scanner_test.cpp: the scanner through qvjs --tokens against golden
// dumps (ASCII, UTF-8, ISO-8859-1 and Shift_JIS sources; the Shift_JIS one
// made with iconv from its UTF-8 text), the sources that must raise, and
// the generated code tables against their rules.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/script/script_codes.h"
#include "support/command_output.h"
#include "support/test_paths.h"

namespace {

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string TokensDir() { return TestPaths_Data() + "/script/tokens/"; }

std::string Qvjs(const std::string &arguments, int *status, const std::string &errors = "/dev/null")
{
    return CommandOutput(TestPaths_Tools() + "/qvjs " + arguments + " 2>" + errors, status);
}

// Every golden dump, each also under --move-every (every heap block moves
// at each allocation) and --gc-every: same tokens, clean heap (qvjs exits 3
// on a leak).
TEST(ScriptScanner, GoldenDumps)
{
    struct Case {
        const char *source;   // in tests/data/script/tokens
        const char *charset;
        const char *iconv_to; // converted from UTF-8 first, or null
        const char *golden;
    } cases[] = {
        {"crlf.js", "UTF-8", nullptr, "crlf.tokens"},
        {"words.js", "UTF-8", nullptr, "words.tokens"},
        {"numbers.js", "UTF-8", nullptr, "numbers.tokens"},
        {"strings.js", "UTF-8", nullptr, "strings.tokens"},
        {"comments.js", "UTF-8", nullptr, "comments.tokens"},
        {"division.js", "UTF-8", nullptr, "division.tokens"},
        {"braces.js", "UTF-8", nullptr, "braces.tokens"},
        {"identifiers.js", "UTF-8", nullptr, "identifiers.tokens"},
        {"punctuators.js", "UTF-8", nullptr, "punctuators.tokens"},
        {"blanks.js", "UTF-8", nullptr, "blanks.tokens"},
        {"utf8.js", "UTF-8", nullptr, "utf8.tokens"},
        {"latin1.js", "ISO-8859-1", nullptr, "latin1.tokens"},
        {"sjis.utf8.js", "Shift_JIS", "SHIFT_JIS", "sjis.tokens"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        std::string source = TokensDir() + c.source;
        if (c.iconv_to) {
            std::string converted = testing::TempDir() + "scanner_" + c.source;
            int status = -1;
            CommandOutput(std::string("iconv -f UTF-8 -t ") + c.iconv_to + " " + source + " > " +
                              converted,
                          &status);
            ASSERT_EQ(0, status);
            source = converted;
        }
        std::string golden = ReadAll(TokensDir() + c.golden);
        ASSERT_FALSE(golden.empty());
        for (const char *extra : {"", "--move-every ", "--gc-every "}) {
            SCOPED_TRACE(extra);
            int status = -1;
            EXPECT_EQ(golden, Qvjs(std::string(extra) + "--charset " + c.charset + " --tokens " + source,
                                   &status));
            EXPECT_EQ(0, status);
        }
    }
}

// Sources that raise SyntaxError, with no tokens printed and nothing leaked.
TEST(ScriptScanner, SyntaxErrors)
{
    struct Case {
        const char *name;
        std::string bytes;
        const char *charset;
    } cases[] = {
        {"invalid character", "a#b", "UTF-8"},
        {"backquote", "a`b", "UTF-8"},
        {"control byte", std::string("a\0b", 3), "UTF-8"},
        {"backslash not \\u", "\\x61", "UTF-8"},
        {"short \\u", "\\u061", "UTF-8"},
        {"LF in a string", "\"a\nb\"", "UTF-8"},
        {"CR in a string", "'a\rb'", "UTF-8"},
        {"backslash last in a string", "\"a\\", "UTF-8"},
        // A string cut off by the end of the source: a truncated download
        // must not run the part before it.
        {"string cut off", "x = 1; y = \"abc", "UTF-8"},
        {"string cut off at once", "'", "UTF-8"},
        // Bytes the charset rejects outside a string: the same.
        {"lone lead byte", "x = 1; \x81", "Shift_JIS"},
        {"bad UTF-8", "x = 1; \xC3(", "UTF-8"},
        {"bad UTF-8 in a string", "\"\xC3(\"", "UTF-8"},
        // \u in an identifier naming a character the charset cannot hold.
        {"escape outside the charset", "a\\u3042", "ISO-8859-1"},
        // Regular-expression literals are not read yet.
        {"regular expression", "x = /ab+c/gi", "UTF-8"},
        {"regular expression at the start", "/x/", "UTF-8"},
        {"regular expression after }", "{} /x/", "UTF-8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = testing::TempDir() + "scanner_error.js";
        std::ofstream(path, std::ios::binary) << c.bytes;
        std::string errors = testing::TempDir() + "scanner_error.txt";
        int status = -1;
        EXPECT_EQ("", Qvjs(std::string("--charset ") + c.charset + " --tokens " + path, &status, errors));
        EXPECT_EQ(1, status);
        EXPECT_EQ("uncaught: SyntaxError\n", ReadAll(errors));
    }
}

// The keyword hash: every keyword found by its own text, and words next to
// them (other lengths, other cases, prefixes) not found.
TEST(ScriptCodes, KeywordHash)
{
    int keywords = 0;
    for (int32_t code = SCRIPT_KEYWORD_FIRST; code <= SCRIPT_KEYWORD_LAST; code++) {
        int32_t n;
        const char *name = Script_CodeName(code, &n);
        std::string word(name, (size_t)n);
        SCOPED_TRACE(word);
        EXPECT_EQ(code, Script_KeywordCode(word.data(), n));
        std::string upper = word;
        upper[0] = (char)(upper[0] - 32);
        EXPECT_EQ(0, Script_KeywordCode(upper.data(), n));
        EXPECT_EQ(0, Script_KeywordCode(word.data(), n - 1));
        std::string longer = word + "s";
        EXPECT_EQ(0, Script_KeywordCode(longer.data(), n + 1));
        keywords++;
    }
    EXPECT_EQ(29, keywords);
    for (const char *word : {"x", "iff", "nul", "fals", "let", "const", "class", "Infinity", "NaN"})
        EXPECT_EQ(0, Script_KeywordCode(word, (int32_t)strlen(word))) << word;
}

// The punctuator index against the rule it follows: the punctuators that
// begin with c are exactly the run from kPunctuatorIndex[c].
TEST(ScriptCodes, PunctuatorIndex)
{
    for (int c = 0; c < 128; c++) {
        SCOPED_TRACE(c);
        for (int32_t i = 0; i <= SCRIPT_PUNCTUATOR_LAST - SCRIPT_PUNCTUATOR_FIRST; i++) {
            int32_t n;
            const char *name = Script_CodeName(SCRIPT_PUNCTUATOR_FIRST + i, &n);
            bool begins = (uint8_t)name[0] == c;
            bool in_run = i >= kPunctuatorIndex[c] && i < kPunctuatorIndex[c + 1];
            EXPECT_EQ(begins, in_run) << std::string(name, (size_t)n);
        }
    }
    int32_t n;
    EXPECT_EQ(std::string("/*"), std::string(Script_CodeName(SC_BLOCK_COMMENT, &n), (size_t)n));
    EXPECT_EQ(71, SC_BLOCK_COMMENT);
    EXPECT_EQ(72, SC_LINE_COMMENT);
    EXPECT_EQ(77, SC_HTML_COMMENT);
    EXPECT_EQ(99, SC_RBRACE);
    EXPECT_EQ(100, SC_BITNOT);
    EXPECT_EQ(nullptr, Script_CodeName(SCRIPT_CODE_COUNT, &n));
    EXPECT_EQ(0, n);
}

}  // namespace
