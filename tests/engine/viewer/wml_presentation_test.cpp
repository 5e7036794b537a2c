// wml_presentation_test.cpp: table normalisation (in the tree dump), do
// actions with overrides and noop, paragraph wrap modes carried over, and
// which a and anchor elements are links.
#include <string>

#include <gtest/gtest.h>

#include "engine/markup/document_tree.h"
#include "engine/markup/names.h"
#include "engine/markup/page_document.h"
#include "engine/markup/wml_vocabulary.h"
#include "engine/viewer/wml_deck.h"
#include "engine/viewer/wml_presentation.h"
#include "support/core_host.h"
#include "support/html_page_view.h"
#include "support/wml_decks.h"

namespace {

// Loads small decks and checks what the presentation step makes of their trees. Each test calls
// load first, which sets pd and tree for the rest of the test, then finds its element or card and
// passes it to the function under test. Table normalisation changes the tree in place and is
// judged by a dump; the other tests read results and compare them as short strings.
class WmlPresentationTest : public CoreTest {
protected:
    WmlDecks decks;
    PageDocument *pd = nullptr;
    DocumentTree *tree = nullptr;
    void SetUp() override
    {
        CoreTest::SetUp();
        ASSERT_TRUE(decks.Start(&ctx, 0));
    }
    void TearDown() override
    {
        decks.Stop();
        CoreTest::TearDown();
    }
    void load(const std::string &deck)
    {
        pd = WmlDecks_Document(&decks, deck);
        ASSERT_NE(nullptr, pd) << deck;
        tree = &pd->tree;
    }
    std::string name_attribute(void *element)
    {
        // The attribute's text is given as an offset into the document's text, which is locked
        // while it is copied. A missing name becomes "?" so that it shows in the compared string.
        int32_t offset = -1, length = 0;
        if (!Attr_FindOnElement(tree, element, nullptr, WML_AT_NAME, WML_VOCABULARY, &offset, &length) || offset < 0)
            return "?";
        std::string s(Document_LockText(tree) + offset, (size_t)length);
        Document_UnlockText(tree);
        return s;
    }
};

TEST_F(WmlPresentationTest, TablesAreNormalised)
{
    load("<wml><card><p><table columns=\"2\" align=\"CR\"><tr><td>a</td><td>b</td><td>c</td></tr>"
         "<tr><td>d</td></tr></table></p></card></wml>");
    void *table = WmlDecks_Find(tree, tree->heap.root, WML_TABLE);
    ASSERT_NE(nullptr, table);
    const VocabularyRecord *v = NamespaceRegistry_Vocabulary(&ctx.registries.namespaces, WML_VOCABULARY);
    ASSERT_EQ(1, Wml_NormaliseTable(tree, v, table));
    // The second call also succeeds but must leave the tree alone; a second tbody or a further
    // cell would show in the dump.
    ASSERT_EQ(1, Wml_NormaliseTable(tree, v, table));   // once only
    // With two columns the third cell is folded into the second, its text joined by a space, and
    // the short row is filled up with an empty cell. The letters of "CR" go to the columns in
    // turn: C to the first, R to the second. The added cell gets no align.
    const std::string expected = "|       <table>\n|         align=\"CR\"\n|         columns=\"2\"\n|         <tbody>\n"
                                 "|           <tr>\n|             <td>\n|               align=\"C\"\n"
                                 "|               \"a\"\n|             <td>\n|               align=\"R\"\n"
                                 "|               \"b\"\n|               \" \"\n|               \"c\"\n|           <tr>\n|             <td>\n"
                                 "|               align=\"C\"\n|               \"d\"\n|             <td>\n";
    std::string dump = HtmlPages_Dump(pd);
    ASSERT_GE(dump.size(), expected.size());
    // Only the end of the dump is compared, so the lines ahead of the table do not matter.
    EXPECT_EQ(expected, dump.substr(dump.size() - expected.size())) << dump;
    EXPECT_TRUE(Document_Check(tree));
}

TEST_F(WmlPresentationTest, DoActions)
{
    // The card overrides two of the template's actions by name: back with another task, and opt
    // with a noop, which removes it. The third, help, is not overridden.
    load("<wml><template><do type=\"prev\" name=\"back\" label=\"T back\"><prev/></do>"
         "<do type=\"help\" name=\"help\"><go href=\"#h\"/></do><do type=\"options\" name=\"opt\"><go href=\"#o\"/></do>"
         "</template><card><do type=\"prev\" name=\"back\" label=\"C back\"><go href=\"#b\"/></do>"
         "<do type=\"options\" name=\"opt\"><noop/></do><p><do type=\"accept\" name=\"ok\"><go href=\"#k\"/></do></p>"
         "</card></wml>");
    void *actions[WML_DO_ACTIONS_MAX];
    int32_t n = Wml_CollectDoActions(tree, Wml_SelectCard(tree, "", 0), Wml_FindTemplate(tree), actions,
                                     WML_DO_ACTIONS_MAX);
    std::string names;
    for (int32_t k = 0; k < n; k++)
        names += name_attribute(actions[k]) + (k + 1 < n ? " " : "");
    // The card's own actions come first, including the one inside the paragraph, then what is left
    // of the template's.
    EXPECT_EQ("back ok help", names);
    void *task = nullptr;
    ASSERT_GE(n, 1);
    EXPECT_EQ(WML_TASK_GO, Wml_FindTask(tree, actions[0], &task));   // the card's back, not the template's
}

TEST_F(WmlPresentationTest, WrapModesCarryOver)
{
    load("<wml><card><p mode=\"nowrap\">a</p><p>b</p><p mode=\"wrap\">c</p><p>d</p><p mode=\"NOWRAP\">e</p>"
         "</card></wml>");
    // A paragraph without a mode takes that of the one before, so b follows a with 0 and d follows
    // c with 1. "NOWRAP" in capitals is not recognised, so e keeps 1.
    uint8_t wraps[8] = {};
    ASSERT_EQ(5, Wml_ParagraphWrapping(tree, Wml_SelectCard(tree, "", 0), wraps, 8));
    // The length is given because the expected string begins with zero bytes.
    EXPECT_EQ(std::string("\0\0\1\1\1", 5), std::string((const char *)wraps, 5));
}

TEST_F(WmlPresentationTest, Links)
{
    load("<wml><card><p><anchor>back<prev/></anchor> <anchor>none<go/></anchor> <a href=\"#x\">a</a> "
         "<anchor>r<refresh/></anchor> <anchor>plain</anchor></p></card></wml>");
    void *p = WmlDecks_Find(tree, tree->heap.root, WML_P);
    std::string kinds;
    // Goes over direct children, passing by the text nodes between the links.
    for (void *c = Node_FirstChild(tree, p); c; c = Node_Next(tree, c))
        if (Wml_NodeId(c) == WML_ANCHOR || Wml_NodeId(c) == WML_A)
            kinds += Wml_IsLink(tree, c) ? '1' : '0';
    // The one 0 is the anchor whose go has no href. An anchor with no task at all still counts as
    // a link.
    EXPECT_EQ("10111", kinds);
}

}  // namespace
