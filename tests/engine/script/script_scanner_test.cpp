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
#include "engine/script/script_scanner.h"
#include "engine/script/script_strings.h"
#include "script_support.h"
#include "support/command_output.h"
#include "support/memory_sweep.h"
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
            std::string converted = TestHost_TempDir() + "/scanner_" + c.source;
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
        // A \u escape outside a string spells identifier characters only.
        {"escaped digit first", "\\u0031a", "UTF-8"},
        {"escaped dot in a name", "a\\u002Eb", "UTF-8"},
        {"escaped space after a name", "var\\u0020x", "UTF-8"},
        {"escaped space in Latin-1", "var\\u00A0x", "ISO-8859-1"},
        {"escaped ideographic space", "a\\u3000b", "UTF-8"},
        {"escaped line end", "var\\u000Ax", "UTF-8"},
        // Hexadecimal numbers and escapes need their digits.
        {"0x without digits", "x = 0x", "UTF-8"},
        {"0X before a letter", "x = 0Xg", "UTF-8"},
        {"\\x with one digit", "\"\\x4\"", "UTF-8"},
        {"\\u with three digits", "'\\u004'", "UTF-8"},
        {"\\u with a letter", "'\\u004G'", "UTF-8"},
        {"\\u at the end", "'\\u", "UTF-8"},
        {"block comment left open", "x = 1; /* never closed", "UTF-8"},
        {"block comment closed by half", "x = 1; /* *", "UTF-8"},
        // Malformed regular-expression literals.
        {"regular expression with an open group", "x = /ab(c/gi", "UTF-8"},
        {"regular expression without its closing slash", "/x", "UTF-8"},
        {"regular expression broken by a line end", "{} /x\n/", "UTF-8"},
        {"regular expression with an open class", "x = /[a/", "UTF-8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = TestHost_TempDir() + "/scanner_error.js";
        std::ofstream(path, std::ios::binary) << c.bytes;
        std::string errors = TestHost_TempDir() + "/scanner_error.txt";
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

class ScannerTest : public ScriptTest {};

// A source with every kind of token, the slow identifier path and a string
// that grows: every allocation inside the scan fails once; each failure is
// the out-of-memory state with the array freed, and nothing leaks.
TEST_F(ScannerTest, EveryFailingAllocationLeavesNothing)
{
    std::string source = "var \\u0061bc = 'x\\u0041\\101\\n' + 0x1F * .5;\r\n"
                         "if (a <= b) { c.d[e] >>>= 010; } // note\n"
                         "caf\xC3\xA9 = \"" + std::string(300, 'y') + "\"; null; true; undefined\n"
                         + std::string(40, 'z') + "\\u0041 /* done */";
    int failures = 0;
    MemorySweep([&] {
        ScriptContextHandle ctx = Script_NewContext(realm);
        if (!ctx)
            return false;
        ScriptTokenArray array;
        int ok = Script_Tokenize(ctx, &array, source.data(), (int32_t)source.size(), 1, 0);
        if (ok) {
            EXPECT_EQ(0, array.tokens.mark);
            EXPECT_EQ(40, array.tokens.count);
            Script_FreeTokens(&array);
        } else {
            EXPECT_EQ(SCRIPT_STATE_OUT_OF_MEMORY, Ctx(ctx)->error_state);
            EXPECT_EQ(-1, array.tokens.mark);
            failures++;
        }
        Script_FreeContext(ctx);
        return ok == 1;
    });
    EXPECT_LT(0, failures);
}

// The array owns the tokens from the mark on: the ones before it belong to
// whoever took them (here released by hand, as the compiler does).
TEST_F(ScannerTest, FreeTokensReleasesFromTheMark)
{
    ScriptContextHandle ctx = NewRunningContext();
    std::string source = "'one' two 'three' four";
    for (int32_t mark : {0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(mark);
        ScriptTokenArray array;
        ASSERT_EQ(1, Script_Tokenize(ctx, &array, source.data(), (int32_t)source.size(), 1, 0));
        ASSERT_EQ(5, array.tokens.count);
        ArrayCursor cursor;
        Pow2Array_CursorBegin(&array.tokens, 0, &cursor);
        for (int32_t i = 0; i < mark; i++)
            Script_ReleaseToken(engine, (ScriptToken *)Pow2Array_CursorSeek(&array.tokens, i, &cursor));
        Heap_Unlock(cursor.page);
        array.tokens.mark = mark;
        Script_FreeTokens(&array);
        EXPECT_EQ(-1, array.tokens.mark);
        Script_FreeTokens(&array);  // a second call does nothing
    }
}

// Script_CodeText and Script_BuildAppendToken: names for keywords and
// punctuators, nothing for compiler-only operators, atoms for names, the
// text form for the rest.
TEST_F(ScannerTest, TokenText)
{
    Atom atom = Atom_Intern("name", 4, 0);
    ASSERT_NE(nullptr, atom);
    ScriptString str = Script_NewString("str", 3);
    ASSERT_NE(nullptr, str);
    auto make = [](int32_t type) {
        ScriptValue v{};
        v.type = type;
        return v;
    };
    ScriptValue id = make(SC_ID), dotid = make(SC_DOTID), leftid = make(SC_LEFTID), s = make(SCRIPT_STRING);
    id.atom = dotid.atom = leftid.atom = atom;
    s.string = str;
    struct Case {
        ScriptValue value;
        const char *text;
    } cases[] = {
        {make(SC_KW_BREAK), "break"}, {make(SC_WITH), "with"}, {make(SC_NOT), "!"},
        {make(SC_USHR_ASSIGN), ">>>="}, {make(SC_BITNOT), "~"}, {make(SC_ADD), ""},
        {make(SC_DEFINE), ""}, {id, "name"}, {dotid, "name"}, {leftid, "name"},
        {Script_Int(-12), "-12"}, {Script_Bool(1), "true"}, {make(SCRIPT_NAN), "NaN"},
        {make(SCRIPT_NEG_ZERO), "0"}, {Script_Null(), "null"}, {s, "str"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int32_t n = Script_CodeText(nullptr, &c.value);
        std::string text((size_t)n, '\0');
        text.resize((size_t)Script_CodeText(text.data(), &c.value));
        EXPECT_EQ(c.text, text);
        ScriptString built = Script_NewString("<>", 2);
        ASSERT_NE(nullptr, built);
        ScriptStringBuilder b;
        Script_BuildBegin(built, &b);
        b.insert = 1;  // between the brackets: the tail moves
        b.tail = 1;
        EXPECT_EQ(1, Script_BuildAppendToken(built, &b, &c.value));
        Script_BuildEnd(built, &b);
        EXPECT_EQ("<" + std::string(c.text) + ">", std::string(Script_StringBytes(built)));
        Script_ReleaseString(built, -1);
    }
    Script_ReleaseString(str, -1);
    Atom_AddRef(atom, -1);
}

}  // namespace
