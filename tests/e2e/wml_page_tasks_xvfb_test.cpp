// wml_page_tasks_xvfb_test.cpp: a WML card's do actions in the browser
// program's menu on Xvfb (WML on): the menu's last entry is the page's
// tasks sub-menu, one entry per action in the card's order; choosing one
// runs its task (the card it goes to shows its title in the window's).
#include "e2e/wml_fixture.h"

#include <string>

namespace {

const char kDeck[] =
    "<?xml version=\"1.0\"?>\n<wml><card id=\"c\" title=\"Tasks\">"
    "<do type=\"accept\" label=\"Onward\"><go href=\"#n\"/></do>"
    "<do type=\"options\" label=\"Other\"><go href=\"#o\"/></do>"
    "<do type=\"options\" name=\"third\" label=\"Third\"><go href=\"#t\"/></do>"
    "<p>Shown text</p></card>"
    "<card id=\"n\" title=\"Next card\"><p>next</p></card>"
    "<card id=\"o\" title=\"Other card\"><p>other</p></card>"
    "<card id=\"t\" title=\"Third card\"><p>third</p></card></wml>\n";

class WmlPageTasksOnXvfb : public WmlOnXvfb {
protected:
    void SetUp() override
    {
        WmlOnXvfb::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/wml/tasks.wml", kDeck));
    }
};

TEST_F(WmlPageTasksOnXvfb, ChosenTaskRuns)
{
    struct Case {
        int index;           // the task's entry in the sub-menu
        const char *shown;   // the card its go shows
    };
    const Case cases[] = {{0, "Next card"}, {1, "Other card"}, {2, "Third card"}};
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/wml/tasks.wml"));
    StartBrowser();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        if (&c != &cases[0])
            TypeAddress(Nginx_Url(&nginx_, "/wml/tasks.wml"));
        std::string seen;
        ASSERT_TRUE(TitleBecomes("Tasks", &seen)) << seen;
        ChooseFromMenuEnd(1, c.index);
        EXPECT_TRUE(TitleBecomes(c.shown, &seen)) << seen << " (screenshots in " << failed_folder() << ")";
    }
}

}  // namespace
