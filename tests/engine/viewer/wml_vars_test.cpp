// wml_vars_test.cpp: WML variable tables, the reference scanner and
// substitution, with Python's urllib as the oracle of escaping.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/markup/wml_vocabulary.h"
#include "engine/viewer/wml_vars.h"
#include "support/command_output.h"
#include "support/core_host.h"

namespace {

// Exercises the variable code on plain strings, without a document. The tests fill one table and
// send text through the reference scanner or the full substitution; the last one also covers a
// context with its current and staged values. The table is reference counted, and the fixture
// holds one reference from SetUp until TearDown, so a test that shares the table must leave that
// reference in place.
class WmlVarsTest : public CoreTest {
protected:
    WmlVarTable *table = nullptr;
    void SetUp() override
    {
        CoreTest::SetUp();
        table = WmlVarTable_New();
        ASSERT_NE(nullptr, table);
    }
    void TearDown() override
    {
        WmlVarTable_Release(table);
        CoreTest::TearDown();
    }
    void set(const std::string &name, const std::string &value)
    {
        ASSERT_EQ(1, Wml_VarTableSet(table, name.data(), (int32_t)name.size(), value.data(), (int32_t)value.size()));
    }
    // The substituted text, or "<error N>".
    std::string subst(const std::string &text, int32_t conversion = WML_CONV_NOESC, int lenient = 0,
                      WmlCharsets cs = {CHARSET_UTF8, CHARSET_UTF8, CHARSET_UTF8})
    {
        HandleString out = 0;
        int32_t r = Wml_SubstituteText(table, text.data(), (int32_t)text.size(), conversion, lenient, cs, &out);
        // Any nonzero result returns before the output handle is touched. Putting the code into
        // the string lets a case table list failures beside ordinary results, as in "<error -8>".
        if (r)
            return "<error " + std::to_string(r) + ">";
        std::string s((const char *)Heap_Lock(out), (size_t)HStr_Length(out));
        Heap_Unlock(out);
        Heap_FreeHandleAndBlock(out);
        return s;
    }
    // Leaves the handle alone, since ownership differs by source: an entry's value stays with its
    // table, while a handle from Wml_VarGet is freed by the test.
    static std::string value_of(HandleString s)
    {
        std::string v((const char *)Heap_Lock(s), (size_t)HStr_Length(s));
        Heap_Unlock(s);
        return v;
    }
};

TEST_F(WmlVarsTest, ReferenceSyntax)
{
    struct Case {
        const char *text;
        int lenient;
        int32_t count;          // -1 malformed
        // Offsets count from the start of the text. The name pair covers the bare name, while
        // offset and length span the whole reference with its dollar, brackets and suffix: in "a
        // $x.y" the name is at 3 with length 1, the reference at 2 with length 2.
        int32_t name_offset, name_length, conversion, offset, length;   // of the first reference
    };
    // A dot ends a bare name but is malformed inside brackets, even when lenient. "$$" counts as
    // one reference whose name is the second dollar, so "$a$b$$" gives three. In lenient mode "$ x
    // $y" gives none: after the stray dollar, even the well-formed "$y" is not counted.
    const Case cases[] = {
        {"no references", 0, 0, 0, 0, 0, 0, 0},
        {"$$", 0, 1, 1, 1, WML_CONV_NOESC, 0, 2},
        {"$$(x)", 0, 1, 1, 1, WML_CONV_NOESC, 0, 2},
        {"a $x.y", 0, 1, 3, 1, WML_CONV_NOESC, 2, 2},
        {"$(x.y)", 0, -1, 0, 0, 0, 0, 0},
        {"$(x.y)", 1, -1, 0, 0, 0, 0, 0},
        {"end $", 0, -1, 0, 0, 0, 0, 0},
        {"end $", 1, 0, 0, 0, 0, 0, 0},
        {"$ x", 0, -1, 0, 0, 0, 0, 0},
        {"$ x $y", 1, 0, 0, 0, 0, 0, 0},
        {"$(x:e)", 0, 1, 2, 1, WML_CONV_ESCAPE, 0, 6},
        {"$(x:esc)", 0, 1, 2, 1, WML_CONV_ESCAPE, 0, 8},
        {"$(x:ESCAPE)", 0, 1, 2, 1, WML_CONV_ESCAPE, 0, 11},
        {"$(x:n)", 0, 1, 2, 1, WML_CONV_NOESC, 0, 6},
        {"$(x:noesc)", 0, 1, 2, 1, WML_CONV_NOESC, 0, 10},
        {"$(x:unesc)", 0, 1, 2, 1, WML_CONV_UNESC, 0, 10},
        {"$(x:zz)", 0, -1, 0, 0, 0, 0, 0},
        {"$(x", 1, -1, 0, 0, 0, 0, 0},
        {"$(_a1)b", 0, 1, 2, 3, WML_CONV_NOESC, 0, 6},
        {"$(1a)", 0, -1, 0, 0, 0, 0, 0},
        {"$x:e", 0, 1, 1, 1, WML_CONV_ESCAPE, 0, 4},
        {"$a$b$$", 0, 3, 1, 1, WML_CONV_NOESC, 0, 2},
    };
    for (const Case &c : cases) {
        // Four slots are enough, as no case holds more than three references.
        WmlVarRef refs[4] = {};
        // WML_CONV_NOESC is the default handed to the scanner, which is why the cases without a
        // suffix expect it.
        int32_t n = Wml_ParseVarRef(c.text, (int32_t)strlen(c.text), refs, 4, WML_CONV_NOESC, c.lenient);
        EXPECT_EQ(c.count, n) << c.text;
        // With 0 or -1 there is no first reference to compare.
        if (n > 0) {
            EXPECT_EQ(c.name_offset, refs[0].name_offset) << c.text;
            EXPECT_EQ(c.name_length, refs[0].name_length) << c.text;
            EXPECT_EQ(c.conversion, refs[0].conversion) << c.text;
            EXPECT_EQ(c.offset, refs[0].offset) << c.text;
            EXPECT_EQ(c.length, refs[0].length) << c.text;
        }
    }
    // The default depends on the attribute: href and ontimer hold addresses and escape, value does
    // not.
    EXPECT_EQ(WML_CONV_ESCAPE, Wml_DefaultConversion(WML_AT_HREF));
    EXPECT_EQ(WML_CONV_ESCAPE, Wml_DefaultConversion(WML_AT_ONTIMER));
    EXPECT_EQ(WML_CONV_NOESC, Wml_DefaultConversion(WML_AT_VALUE));
}

TEST_F(WmlVarsTest, Substitution)
{
    set("x", "a b/c");
    set("p", "%41%42");
    set("q", "AB");
    set("m", "<b>$(x)</b>");
    struct Case {
        const char *text;
        int32_t conversion;
        int lenient;
        const char *result;
    };
    // Escaping touches the inserted value only, so the brackets in "[$(x)]" survive, and a suffix
    // such as ":n" overrides the conversion passed in. "$$(x)" yields "$(x)" because the pair of
    // dollars is used up first and the rest is ordinary text. An unset name gives nothing, leaving
    // "!".
    const Case cases[] = {
        {"$(x)", WML_CONV_NOESC, 0, "a b/c"},
        {"[$(x)]", WML_CONV_ESCAPE, 0, "[a%20b%2fc]"},
        {"$(x:n)", WML_CONV_ESCAPE, 0, "a b/c"},
        {"$$", WML_CONV_NOESC, 0, "$"},
        {"$$(x)", WML_CONV_NOESC, 0, "$(x)"},
        {"$x.y", WML_CONV_NOESC, 0, "a b/c.y"},
        {"$(x.y)", WML_CONV_NOESC, 0, "<error -8>"},
        {"cost $", WML_CONV_NOESC, 1, "cost $"},
        {"cost $", WML_CONV_NOESC, 0, "<error -8>"},
        {"$(p:unesc)", WML_CONV_NOESC, 0, "AB"},
        {"$(q:unesc)", WML_CONV_NOESC, 0, "AB"},
        {"$(unset)!", WML_CONV_NOESC, 0, "!"},
        // A value is inserted as text once: its "<" and "$(" stay as they are.
        {"$(m)", WML_CONV_NOESC, 0, "<b>$(x)</b>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, subst(c.text, c.conversion, c.lenient)) << c.text;
}

// Escaping of every byte value equals urllib.parse.quote with the marks
// kept and lower-case hexadecimal digits.
TEST_F(WmlVarsTest, EscapeMatchesPython)
{
    std::string all;
    // Byte 0 is left out here and in the Python range alike, so both sides cover 1 to 255.
    for (int b = 1; b < 256; b++)
        all += (char)b;
    set("v", all);
    // The bytes from 128 up, in rising order, are not valid UTF-8, yet the expected text has one
    // %xx for each; hence no character set is named.
    WmlCharsets raw = {CHARSET_NONE, CHARSET_NONE, CHARSET_NONE};
    std::string got = subst("$(v:e)", WML_CONV_NOESC, 0, raw);
    // Python's quote writes upper-case hexadecimal, so the pattern lowers only the %XX groups and
    // leaves plain letters as they are. Writing to stdout directly adds no newline that would
    // spoil the comparison.
    std::string expected = CommandOutput(
        "/usr/bin/python3 -c \"import sys, urllib.parse, re; "
        "q = urllib.parse.quote(bytes(range(1, 256)), safe=\\\"-_.!~*'()\\\"); "
        "sys.stdout.write(re.sub('%[0-9A-F]{2}', lambda m: m.group(0).lower(), q))\"");
    // Empty output means the script did not run properly, which would make the comparison below
    // meaningless.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, got);
}

TEST_F(WmlVarsTest, TablesAndContext)
{
    set("a", "1");
    set("a", "2");
    // Setting a name again replaces its value instead of adding an entry.
    EXPECT_EQ(1, table->count);
    const WmlVarEntry *e = Wml_VarTableFind(table, "a", 1);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ("2", value_of(e->value));
    // Names are case-sensitive.
    EXPECT_EQ(nullptr, Wml_VarTableFind(table, "A", 1));
    // Limits: an empty or over-long name, an over-long value.
    std::string long_name(WML_VAR_NAME_MAX + 1, 'n');
    std::string long_value(WML_VAR_VALUE_MAX + 1, 'v');
    EXPECT_EQ(0, Wml_VarTableSet(table, "", 0, "x", 1));
    EXPECT_EQ(0, Wml_VarTableSet(table, long_name.data(), (int32_t)long_name.size(), "x", 1));
    EXPECT_EQ(0, Wml_VarTableSet(table, "b", 1, long_value.data(), (int32_t)long_value.size()));
    // The three refused calls must not have left an entry behind.
    EXPECT_EQ(1, table->count);

    WmlVars *vars = Wml_NewVarContext();
    ASSERT_NE(nullptr, vars);
    // The final 1 stages the value: reads give an empty string until the commit, which also
    // empties the staged table.
    EXPECT_EQ(1, Wml_VarSet(vars, "s", 1, "staged", 6, 1));
    HandleString before = Wml_VarGet(vars, "s", 1);
    EXPECT_EQ("", value_of(before));
    Heap_FreeHandleAndBlock(before);
    EXPECT_EQ(1, Wml_CommitStagedVars(vars));
    HandleString after = Wml_VarGet(vars, "s", 1);
    EXPECT_EQ("staged", value_of(after));
    Heap_FreeHandleAndBlock(after);
    EXPECT_EQ(0, vars->staged.count);
    // A shared table: the context holds a reference, the test another.
    Wml_ReplaceVarTable(vars, table);
    // One reference is the fixture's, the other the context's, and lookups through the context now
    // find the "2" set at the start.
    EXPECT_EQ(2, table->references);
    HandleString shared = Wml_VarGet(vars, "a", 1);
    EXPECT_EQ("2", value_of(shared));
    Heap_FreeHandleAndBlock(shared);
    Wml_FreeVarContext(vars);
    // Freeing the context gives up only its own reference; the one left is dropped by TearDown.
    EXPECT_EQ(1, table->references);
}

}  // namespace
