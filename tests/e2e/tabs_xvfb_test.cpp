// tabs_xvfb_test.cpp: the browser program's tabs on Xvfb, driven with
// xdotool through the menu: Tabs, New tab opens an empty tab that takes
// the address typed next, while the first tab keeps its page, which
// Tabs, Previous tab shows again.
#include "e2e/menu_choice.h"

#include <string>

namespace {

// The Tabs sub-menu, counted from the menu's end: Exit, About, Settings,
// Security, Page, Auto-cruise, then Tabs ("Search with" above Auto-cruise
// is disabled while no search shortcut is set, so the arrows pass it by).
const int kMenuFromEndTabs = 7;
const int kTabsNew = 0, kTabsPrevious = 3;   // in the Tabs sub-menu

class TabsOnXvfb : public MenuOnXvfb {
protected:
    void ChooseTabCommand(int sub_index)
    {
        ChooseFromMenuEnd(kMenuFromEndTabs, sub_index);
        ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] { return BrowserWindows().size() == 1; })) << "the menu stays";
    }
};

TEST_F(TabsOnXvfb, ANewTabLoadsTheTypedAddressAndTheFirstKeepsItsPage)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/first.html", Xvfb_MarkedPage("<p style=\"margin:20px\">First tab</p>")));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/second.html", Xvfb_MarkedPage(kPageBody)));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/first.html"));
    StartBrowser();
    ExpectPageShown(Nginx_Url(&nginx_, "/first.html"));
    ChooseTabCommand(kTabsNew);
    TypeAddress(Nginx_Url(&nginx_, "/second.html"));
    ExpectPageShown(Nginx_Url(&nginx_, "/second.html"));
    ChooseTabCommand(kTabsPrevious);
    ExpectPageShown(Nginx_Url(&nginx_, "/first.html"));
}

}  // namespace
