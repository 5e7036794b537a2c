// wml_deck_test.cpp: entering a card: the card a fragment names, the
// variables each way of arriving keeps, the entry event it fires and the
// element that binds it, and the task an element binds.
#include <string>

#include <gtest/gtest.h>

#include "engine/markup/names.h"
#include "engine/markup/page_document.h"
#include "engine/markup/wml_vocabulary.h"
#include "engine/viewer/wml_deck.h"
#include "support/core_host.h"
#include "support/html_page_view.h"
#include "support/wml_decks.h"

namespace {

// Card "one" binds the forward event twice, by attribute and by onevent, and leaves backward and
// timer to the template. Card "two" overrides the template's backward binding and asks for a new
// context. The ids "two" and "Two" differ only in case, and $(v) shows a variable in the page
// text.
const char kDeck[] =
    "<wml><template onenterbackward=\"#t-back\"><onevent type=\"ontimer\"><go href=\"#t-timer\"/></onevent>"
    "</template>"
    "<card id=\"one\" onenterforward=\"#attr\"><onevent type=\"onenterforward\"><go href=\"#ev\"/></onevent>"
    "<timer value=\"25\"/><p>v=$(v) <a href=\"#two\">a</a> <anchor>x<prev/></anchor>"
    "<select><option onpick=\"#p\">o</option><option>q<onevent type=\"onpick\"><refresh/></onevent></option>"
    "</select></p></card>"
    "<card id=\"two\" newcontext=\"true\"><onevent type=\"onenterbackward\"><noop/></onevent><p>two</p></card>"
    "<card id=\"Two\"><p>upper</p></card></wml>";

class WmlDeckTest : public CoreTest {
protected:
    WmlDecks decks;
    // The last test replaces this context for each row; TearDown frees whichever one is current.
    WmlVars *vars = nullptr;
    PageDocument *pd = nullptr;
    DocumentTree *tree = nullptr;
    void SetUp() override
    {
        CoreTest::SetUp();
        ASSERT_TRUE(decks.Start(&ctx, 0));
        vars = Wml_NewVarContext();
        ASSERT_NE(nullptr, vars);
        pd = WmlDecks_Document(&decks, kDeck);
        ASSERT_NE(nullptr, pd);
        // Points into pd, so it is good only as long as that document is.
        tree = &pd->tree;
    }
    void TearDown() override
    {
        Wml_FreeVarContext(vars);
        decks.Stop();
        CoreTest::TearDown();
    }
    // Gives the id, or the element's name when it has none, which is how the template is
    // recognised.
    std::string id_of(void *element)
    {
        if (!element)
            return "<none>";
        int32_t offset = -1, length = 0;
        if (Attr_FindOnElement(tree, element, nullptr, WML_AT_ID, WML_VOCABULARY, &offset, &length) && offset >= 0) {
            // The text is copied before the unlock, since the locked pointer must not be used
            // after it.
            std::string s(Document_LockText(tree) + offset, (size_t)length);
            Document_UnlockText(tree);
            return s;
        }
        return std::string(Wml_ElementName(Wml_NodeId(element)).text);
    }
    // The address attribute a holder binds (href of its go, or its own event attribute).
    std::string address_of(void *holder, int32_t attribute)
    {
        if (!holder)
            return "<none>";
        void *task = nullptr;
        // An onevent holds no address itself: its task child does, in href, so the attribute
        // passed in is replaced. For the template's timer this leads from the onevent to its go
        // and "#t-timer". Other holders carry the address in the event attribute.
        if (Wml_NodeId(holder) == WML_ONEVENT) {
            Wml_FindTask(tree, holder, &task);
            attribute = WML_AT_HREF;
        } else {
            task = holder;
        }
        int32_t offset = -1, length = 0;
        if (!task || !Attr_FindOnElement(tree, task, nullptr, attribute, WML_VOCABULARY, &offset, &length) ||
            offset < 0)
            return "<no address>";
        std::string s(Document_LockText(tree) + offset, (size_t)length);
        Document_UnlockText(tree);
        return s;
    }
    std::string value_of(const char *name)
    {
        // The returned handle is owned here and freed after copying. The tests expect an unset
        // variable to read as an empty string.
        HandleString s = Wml_VarGet(vars, name, (int32_t)strlen(name));
        std::string v((const char *)Heap_Lock(s), (size_t)HStr_Length(s));
        Heap_Unlock(s);
        Heap_FreeHandleAndBlock(s);
        return v;
    }
};

TEST_F(WmlDeckTest, CardByFragment)
{
    struct Case {
        const char *fragment;
        const char *card;
    };
    // Fragments match ids by exact case, so "Two" and "two" reach different cards, while "TWO" and
    // "three" match nothing and fall back to the first card, as an empty fragment does.
    const Case cases[] = {{"", "one"}, {"two", "two"}, {"Two", "Two"}, {"TWO", "one"}, {"three", "one"}};
    for (const Case &c : cases)
        EXPECT_EQ(c.card, id_of(Wml_SelectCard(tree, c.fragment, (int32_t)strlen(c.fragment)))) << c.fragment;
    EXPECT_EQ("template", id_of(Wml_FindTemplate(tree)));
    // With no card in the deck there is no first card to fall back on, so the result is null.
    PageDocument *empty = WmlDecks_Document(&decks, "<wml><head/></wml>");
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(nullptr, Wml_SelectCard(&empty->tree, "", 0));
}

TEST_F(WmlDeckTest, EntryEventsAndTheirHolders)
{
    struct Case {
        int32_t task;
        uint32_t flags;
        int32_t event;
    };
    // A task decides the event by itself: go is forward, prev is backward, and refresh, return and
    // left fire none. Without a task the step flags decide, and no flag counts as forward.
    const Case events[] = {
        {WML_TASK_NONE, 0, WML_EVENT_ENTER_FORWARD},
        {WML_TASK_NONE, WML_LOAD_STEP_BACK, WML_EVENT_ENTER_BACKWARD},
        {WML_TASK_NONE, WML_LOAD_STEP_FORWARD, WML_EVENT_ENTER_FORWARD},
        {WML_TASK_GO, 0, WML_EVENT_ENTER_FORWARD},
        {WML_TASK_PREV, 0, WML_EVENT_ENTER_BACKWARD},
        {WML_TASK_REFRESH, 0, WML_EVENT_NONE},
        {WML_TASK_RETURN, 0, WML_EVENT_NONE},
        {WML_TASK_LEFT, 0, WML_EVENT_NONE},
    };
    for (const Case &c : events)
        EXPECT_EQ(c.event, Wml_EntryEventFor(c.task, c.flags)) << c.task << " " << c.flags;
    // Holder 0 is for entering forward, 1 for entering backward and 2 for the timer.
    WmlEntryHolders one, two;
    Wml_CollectEntryBindings(tree, Wml_SelectCard(tree, "one", 3), Wml_FindTemplate(tree), &one);
    // The card's attribute wins over its onevent; backward and timer come from the template.
    EXPECT_EQ("#attr", address_of(one.holder[0], WML_AT_ONENTERFORWARD));
    EXPECT_EQ("#t-back", address_of(one.holder[1], WML_AT_ONENTERBACKWARD));
    EXPECT_EQ("#t-timer", address_of(one.holder[2], WML_AT_ONTIMER));
    Wml_CollectEntryBindings(tree, Wml_SelectCard(tree, "two", 3), Wml_FindTemplate(tree), &two);
    // Neither card "two" nor the template binds the forward event, so its holder is null.
    EXPECT_EQ(nullptr, two.holder[0]);
    ASSERT_NE(nullptr, two.holder[1]);
    EXPECT_EQ(WML_ONEVENT, Wml_NodeId(two.holder[1]));   // the card's onevent over the template's attribute
}

TEST_F(WmlDeckTest, TasksOfElements)
{
    void *card = Wml_SelectCard(tree, "one", 3);
    void *task = nullptr;
    // A link is its own task: the element passed in comes back as the task.
    void *a = WmlDecks_Find(tree, card, WML_A);
    EXPECT_EQ(WML_TASK_GO, Wml_FindTask(tree, a, &task));
    EXPECT_EQ(a, task);
    // Here the task is a child element, so the returned node is the prev and not the anchor.
    void *anchor = WmlDecks_Find(tree, card, WML_ANCHOR);
    EXPECT_EQ(WML_TASK_PREV, Wml_FindTask(tree, anchor, &task));
    EXPECT_EQ(WML_PREV, Wml_NodeId(task));
    // The first option binds onpick as an attribute and so is its own go task. Its sibling,
    // checked after it, binds a refresh through a nested onevent.
    void *picked = WmlDecks_Find(tree, card, WML_OPTION);
    EXPECT_EQ(WML_TASK_GO, Wml_FindTask(tree, picked, &task));
    EXPECT_EQ(picked, task);
    EXPECT_EQ(WML_TASK_REFRESH, Wml_FindTask(tree, Node_Next(tree, picked), &task));
    void *two = Wml_SelectCard(tree, "two", 3);
    EXPECT_EQ(WML_TASK_NOOP, Wml_FindTask(tree, WmlDecks_Find(tree, two, WML_ONEVENT), &task));
    // A paragraph binds nothing: the result is 0, and task, still set by the earlier calls, must
    // be reset to null.
    EXPECT_EQ(0, Wml_FindTask(tree, WmlDecks_Find(tree, two, WML_P), &task));
    EXPECT_EQ(nullptr, task);
}

TEST_F(WmlDeckTest, VariablesByWayOfArrival)
{
    // Each row enters card by one task and flag combination, starting from "old" set to "1" and a
    // staged "s" of "2".
    struct Case {
        const char *name;
        int32_t task;
        uint32_t flags;
        const char *card;
        const char *kept;     // the value of "old" after entry
        const char *staged;   // the value of "s" after entry
    };
    // Three outcomes are possible. A typed address or a go to the newcontext card leaves both
    // variables empty. Step back, go, prev and refresh keep "old" and commit "s". Step forward and
    // return keep "old" but drop "s".
    const Case cases[] = {
        {"typed address: new context", WML_TASK_NONE, 0, "one", "", ""},
        {"step back keeps and commits", WML_TASK_NONE, WML_LOAD_STEP_BACK, "one", "1", "2"},
        {"step forward keeps, discards staged", WML_TASK_NONE, WML_LOAD_STEP_FORWARD, "one", "1", ""},
        {"go keeps and commits", WML_TASK_GO, 0, "one", "1", "2"},
        {"go to a newcontext card empties, the go's setvars too", WML_TASK_GO, 0, "two", "", ""},
        {"prev keeps and commits", WML_TASK_PREV, 0, "one", "1", "2"},
        {"refresh keeps and commits", WML_TASK_REFRESH, 0, "one", "1", "2"},
        {"return after an abandoned deck keeps, discards staged", WML_TASK_RETURN, 0, "one", "1", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new context per row keeps one row's variables from reaching the next.
        Wml_FreeVarContext(vars);
        vars = Wml_NewVarContext();
        ASSERT_NE(nullptr, vars);
        ASSERT_EQ(1, Wml_VarSet(vars, "old", 3, "1", 1, 0));
        // The last argument of 1 stages the value instead of setting it at once, as a go's setvars
        // would before the card is entered.
        ASSERT_EQ(1, Wml_VarSet(vars, "s", 1, "2", 1, 1));
        ASSERT_EQ(1, Wml_VarSet(vars, "v", 1, "<b>", 3, 1));
        WmlSubstitution sub;
        WmlSubstitution_Init(&sub, tree, &pd->session.decoder, 0, CHARSET_UTF8);
        void *card = Wml_SelectCard(tree, c.card, (int32_t)strlen(c.card));
        EXPECT_EQ(0, Wml_EnterCard(&sub, vars, card, c.task, c.flags, nullptr));
        EXPECT_EQ(c.kept, value_of("old"));
        EXPECT_EQ(c.staged, value_of("s"));
        // The staged list ends up empty on every way in, whether its values were committed or
        // discarded.
        EXPECT_EQ(0, vars->staged.count);
        // Only rows that commit on card "one" can show v, which was staged too. Its value "<b>"
        // must appear in the page as literal text and not be parsed as a tag.
        if (std::string(c.card) == "one" && std::string(c.staged) == "2")
            EXPECT_NE(std::string::npos, HtmlPages_Dump(pd).find("\"v=<b> \""));
        // The checks since the init are all non-fatal, so this release is reached in each row.
        WmlSubstitution_Free(&sub);
    }
}

}  // namespace
