// wml_substitute_test.cpp: references substituted into a built deck: text
// and attributes with their conversions, CDATA left alone, values kept as
// text, substitution again from the sources, the sources put back, failures
// with their report text, and setvar staging.
#include <string>

#include <gtest/gtest.h>

#include "engine/markup/page_document.h"
#include "engine/markup/wml_vocabulary.h"
#include "engine/viewer/wml_substitute.h"
#include "support/core_host.h"
#include "support/html_page_view.h"
#include "support/wml_decks.h"

namespace {

// Runs variable substitution over small WML decks and judges it by a text dump of the document
// tree. Each test builds a deck, binds a WmlSubstitution to its tree with an Init call, and passes
// an element of that tree to the substitution together with the variables. Every Init is paired
// with a Free, which puts the source text back, so one deck can be substituted several times. The
// base fixture is set up first and torn down last, around the decks and the variables.
class WmlSubstituteTest : public CoreTest {
protected:
    WmlDecks decks;
    WmlVars *vars = nullptr;
    void SetUp() override
    {
        CoreTest::SetUp();
        ASSERT_TRUE(decks.Start(&ctx, 0));
        vars = Wml_NewVarContext();
        ASSERT_NE(nullptr, vars);
    }
    void TearDown() override
    {
        Wml_FreeVarContext(vars);
        decks.Stop();
        CoreTest::TearDown();
    }
    // The final 0 writes straight to the current table, the one Wml_SubstituteSubtree is given, so
    // a new value counts at the next substitution without a commit. A failed assertion here leaves
    // only this helper; the calling test runs on.
    void set(const std::string &name, const std::string &value)
    {
        ASSERT_EQ(1, Wml_VarSet(vars, name.data(), (int32_t)name.size(), value.data(), (int32_t)value.size(), 0));
    }
    // Copies the bytes while the handle is locked, using the stored length rather than a
    // terminator. The handle is not freed, so the caller still has to do that.
    static std::string text_of(HandleString s)
    {
        std::string t((const char *)Heap_Lock(s), (size_t)HStr_Length(s));
        Heap_Unlock(s);
        return t;
    }
};

TEST_F(WmlSubstituteTest, TextAttributesAndSources)
{
    set("x", "a b/c");
    set("m", "<b>$(x)</b>");
    // x appears in a title, in text, in an href and in CDATA, so one pass covers each treatment.
    // The value of m itself contains markup and a reference, which must come out as plain
    // characters.
    PageDocument *pd = WmlDecks_Document(
        &decks, "<wml><card id=\"c\" title=\"T $(x)\"><p>Hi $(x) and $(m) <a href=\"http://a.test/?q=$(x)\">l</a>"
                "<![CDATA[$(x)]]></p></card></wml>");
    ASSERT_NE(nullptr, pd);
    const std::string before = HtmlPages_Dump(pd);
    WmlSubstitution sub;
    WmlSubstitution_Init(&sub, &pd->tree, &pd->session.decoder, 0, CHARSET_UTF8);
    void *card = WmlDecks_Find(&pd->tree, pd->tree.heap.root, WML_CARD);
    ASSERT_NE(nullptr, card);
    ASSERT_EQ(0, Wml_SubstituteSubtree(&sub, card, vars->current, nullptr));
    // Only the href escapes the value: "a b/c" becomes "a%20b%2fc", while the slashes written in
    // the address itself stay. The title and the text take the value unchanged.
    const std::string expected = "#document\n| <wml>\n|   <card>\n|     id=\"c\"\n|     title=\"T a b/c\"\n|     <p>\n"
                                 "|       \"Hi a b/c and <b>$(x)</b> \"\n|       <a>\n"
                                 "|         href=\"http://a.test/?q=a%20b%2fc\"\n|         \"l\"\n"
                                 "|       <<CDSELCT>>\n|         \"$(x)\"\n";
    EXPECT_EQ(expected, HtmlPages_Dump(pd));
    // Again with another value: from the sources, not from the last result.
    set("x", "z");
    ASSERT_EQ(0, Wml_SubstituteSubtree(&sub, card, vars->current, nullptr));
    std::string again = HtmlPages_Dump(pd);
    EXPECT_NE(std::string::npos, again.find("title=\"T z\"")) << again;
    // Had the second pass read the first result, the "$(x)" that came from m would now be "z", and
    // "a b/c" would still stand after "Hi".
    EXPECT_NE(std::string::npos, again.find("\"Hi z and <b>$(x)</b> \"")) << again;
    EXPECT_NE(std::string::npos, again.find("href=\"http://a.test/?q=z\"")) << again;
    EXPECT_TRUE(Document_Check(&pd->tree));
    WmlSubstitution_Free(&sub);
    // Freeing the substitution restores the sources, so the dump must equal the one taken before
    // the first pass.
    EXPECT_EQ(before, HtmlPages_Dump(pd));
    EXPECT_TRUE(Document_Check(&pd->tree));
}

TEST_F(WmlSubstituteTest, FailuresAndTheirReports)
{
    set("x", "v");
    PageDocument *pd = WmlDecks_Document(
        &decks, "<wml><card><p title=\"bad $(x\" id=\"i\">ok $(x)</p><p>bad $(x</p></card></wml>");
    ASSERT_NE(nullptr, pd);
    WmlSubstitution sub;
    WmlSubstitution_Init(&sub, &pd->tree, &pd->session.decoder, 0, CHARSET_UTF8);
    void *card = WmlDecks_Find(&pd->tree, pd->tree.heap.root, WML_CARD);
    HandleString report = 0;
    // The title and the second paragraph hold the same malformed text, so the report alone does
    // not tell which of them supplied it.
    EXPECT_EQ(-8, Wml_SubstituteSubtree(&sub, card, vars->current, &report));
    ASSERT_NE(nullptr, report);
    EXPECT_EQ("bad $(x", text_of(report));
    // The report handle belongs to the caller once it is filled in.
    Heap_FreeHandleAndBlock(report);
    // A malformed reference in an attribute keeps its source value; the text before the failure is done.
    std::string tree = HtmlPages_Dump(pd);
    EXPECT_NE(std::string::npos, tree.find("title=\"bad $(x\"")) << tree;
    EXPECT_NE(std::string::npos, tree.find("\"ok v\"")) << tree;
    WmlSubstitution_Free(&sub);
    // A parenthesised reference without its ")" fails even when lenient.
    WmlSubstitution_Init(&sub, &pd->tree, &pd->session.decoder, 1, CHARSET_UTF8);
    // The report argument is optional; null asks for the result code alone.
    EXPECT_EQ(-8, Wml_SubstituteSubtree(&sub, card, vars->current, nullptr));
    WmlSubstitution_Free(&sub);
    // A dollar sign at the end: a failure, unless lenient, when it stays literal.
    pd = WmlDecks_Document(&decks, "<wml><card><p>cost $(x) $</p></card></wml>");
    ASSERT_NE(nullptr, pd);
    card = WmlDecks_Find(&pd->tree, pd->tree.heap.root, WML_CARD);
    // The strict pass comes first, and its Free restores the text, so the lenient pass starts
    // again from "cost $(x) $" and gives "cost v $".
    for (int lenient : {0, 1}) {
        WmlSubstitution_Init(&sub, &pd->tree, &pd->session.decoder, lenient, CHARSET_UTF8);
        EXPECT_EQ(lenient ? 0 : -8, Wml_SubstituteSubtree(&sub, card, vars->current, nullptr)) << lenient;
        if (lenient)
            EXPECT_NE(std::string::npos, HtmlPages_Dump(pd).find("\"cost v $\""));
        WmlSubstitution_Free(&sub);
    }
}

TEST_F(WmlSubstituteTest, SetvarStagesItsValues)
{
    set("x", "a b");
    PageDocument *pd = WmlDecks_Document(
        &decks, "<wml><card><p><anchor>go<go href=\"#c\"><setvar name=\"n$(x)\" value=\"v$(x)\"/>"
                "<setvar name=\"only\"/></go></anchor></p></card></wml>");
    ASSERT_NE(nullptr, pd);
    WmlSubstitution sub;
    WmlSubstitution_Init(&sub, &pd->tree, &pd->session.decoder, 0, CHARSET_UTF8);
    // This finds the first setvar; the deck has no white space between the two, so Node_Next below
    // lands directly on the second.
    void *setvar = WmlDecks_Find(&pd->tree, pd->tree.heap.root, WML_SETVAR);
    ASSERT_NE(nullptr, setvar);
    // References are replaced in the name as well as in the value: with x as "a b", "n$(x)"
    // becomes "na b" and "v$(x)" becomes "va b".
    EXPECT_EQ(1, Wml_SetVar(&sub, setvar, vars));
    // A setvar with a name but no value attribute is refused with 0.
    EXPECT_EQ(0, Wml_SetVar(&sub, Node_Next(&pd->tree, setvar), vars));
    // Looking up a variable that has no current value still returns a handle, to an empty string,
    // and it has to be freed like any other.
    HandleString staged = Wml_VarGet(vars, "na b", 4);
    EXPECT_EQ("", text_of(staged));   // staged: not yet current
    Heap_FreeHandleAndBlock(staged);
    ASSERT_EQ(1, Wml_CommitStagedVars(vars));
    HandleString value = Wml_VarGet(vars, "na b", 4);
    EXPECT_EQ("va b", text_of(value));
    Heap_FreeHandleAndBlock(value);
    WmlSubstitution_Free(&sub);
}

}  // namespace
