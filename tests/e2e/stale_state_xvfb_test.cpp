// stale_state_xvfb_test.cpp: what the browser program shows after one thing
// replaced another, on Xvfb.
//
// - A Back whose page is still loading (the paced server holds its answer;
//   the page is larger than the caches keep) is given up by the next
//   navigation (Forward, a typed address, a link): that navigation's page
//   shows, the browser closes the held request's connection, and once the
//   server lets the answer go the page stays.
// - Closing the active tab leaves the address box with the address of the
//   tab that becomes active (read back by copying it to the clipboard).
// - A second start with an address hands it to the running browser, which
//   shows the page, and ends with status 0.
// - The first right-click on the page after the start, and the first after
//   a dialog the page opened, each open the page's context menu (the window
//   is made active only after the click: no window manager runs here).
#include "e2e/menu_choice.h"

#include <filesystem>
#include <string>

#include "support/net_host.h"
#include "support/paced_server.h"

namespace {

// A page of its own colour band, named in its text.
std::string BandPage(const std::string &name, const char *colour, const std::string &more = std::string())
{
    return Xvfb_MarkedPage("<div style=\"margin:20px 30px; height:50px; background:" + std::string(colour) +
                           "\"></div>\n<p style=\"margin:20px 30px; font-size:18px\">This is " + name + "</p>\n" +
                           more);
}

class StaleStateOnXvfb : public MenuOnXvfb {
protected:
    void TearDown() override
    {
        LoopbackServer_Stop(&paced_);
        MenuOnXvfb::TearDown();
    }
    // The paced server over the folder `root_` holds the pages of the
    // navigation tests.
    void StartPacedServer()
    {
        root_ = x_.folder + "/paced";
        ASSERT_TRUE(std::filesystem::create_directories(root_));
        ASSERT_TRUE(PacedServer_Start(&paced_, root_));
    }
    void WritePaced(const std::string &path, const std::string &text)
    {
        FILE *f = std::fopen((root_ + path).c_str(), "wb");
        ASSERT_NE(nullptr, f);
        ASSERT_EQ(text.size(), std::fwrite(text.data(), 1, text.size(), f));
        ASSERT_EQ(0, std::fclose(f));
    }
    std::string Paced(const std::string &path) { return PacedServer_Url(paced_, path); }
    // How often the paced server logged `entry`.
    int Logged(const std::string &entry)
    {
        int n = 0;
        for (const std::string &line : LoopbackServer_Ask(&paced_, "log"))
            n += line == entry;
        return n;
    }
    // The address box's text, as a person copies it: a click in the box,
    // Ctrl+A, Ctrl+C, then what the clipboard holds.
    std::string AddressBoxText()
    {
        std::string text;
        Xvfb_Poll(kPageMs, [&] {
            if (Xvfb_Run(&x_, "xdotool mousemove --window " + window_ + " 100 12 click 1 key ctrl+a key ctrl+c") != 0)
                return false;
            text = Xvfb_Clipboard(&x_);
            return !text.empty();
        });
        return text;
    }
    // One right-click in the middle of the page's blank lower part.
    void RightClickPage()
    {
        const std::string shot = x_.folder + "/screen.png";
        PageArea area;
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area); }));
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(area.x + area.width / 2) + " " +
                                       std::to_string(area.y + area.height - 40) + " click 3"));
    }
    // Whether one of the browser's windows is a pop-up menu now.
    bool MenuShows()
    {
        for (const std::string &w : BrowserWindows())
            if (w != window_ && IsMenu(w))
                return true;
        return false;
    }
    LoopbackServer paced_;
    std::string root_;
};

TEST_F(StaleStateOnXvfb, ANewNavigationGivesUpABackStillLoading)
{
    StartPacedServer();
    ASSERT_NO_FATAL_FAILURE(WritePaced("/c.html", BandPage("c", "#3060c0")));
    ASSERT_NO_FATAL_FAILURE(WritePaced("/d.html", BandPage("d", "#e0a020")));
    // a.html is larger than the caches take (a kilobyte each, set below),
    // so that Back asks the server for it again, as it does for a page
    // beyond the default limits.
    ASSERT_NO_FATAL_FAILURE(
        WritePaced("/a.html", BandPage("a", "#c03030", "<!-- " + std::string(4096, 'x') + " -->\n")));
    // b.html also offers a link to d.html: a wide block under its text.
    ASSERT_NO_FATAL_FAILURE(WritePaced(
        "/b.html", BandPage("b", "#30a030",
                            "<a href=\"/d.html\" style=\"display:block; margin:20px 30px; height:60px; "
                            "background:#8040c0\">to d</a>\n")));
    SetPreference("L1CacheContentSize", 1u);
    SetPreference("L2CacheContentSize", 1u);
    SetPreference("StartPageURL", Paced("/a.html"));
    StartBrowser();
    ExpectPageShown(Paced("/a.html"));
    ASSERT_FALSE(HasFailure());

    enum Move { kForward, kTyped, kLink };
    const struct {
        Move move;
        const char *name;
        const char *shows;   // the page the move leads to
    } moves[] = {{kForward, "Forward", "/c.html"}, {kTyped, "typed address", "/d.html"}, {kLink, "link", "/d.html"}};
    for (const auto &m : moves) {
        SCOPED_TRACE(m.name);
        // a, b, c in the history, then Back to b (shown at once).
        for (const char *path : {"/a.html", "/b.html", "/c.html"}) {
            TypeAddress(Paced(path));
            ExpectPageShown(Paced(path));
            ASSERT_FALSE(HasFailure());
        }
        ClickBarButton(0);
        ExpectPageShown(Paced("/b.html"));
        ASSERT_FALSE(HasFailure());
        // Back to a, whose answer the server holds.
        const int asked = Logged("request /a.html"), closed = Logged("closed /a.html");
        ASSERT_EQ(1u, LoopbackServer_Ask(&paced_, "hold /a.html").size());
        ClickBarButton(0);
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Logged("request /a.html") > asked; }))
            << "Back did not ask for a.html again (screenshots in " << failed_folder() << ")";
        switch (m.move) {
        case kForward:
            ClickBarButton(1);
            break;
        case kTyped:
            TypeAddress(Paced("/d.html"));
            break;
        case kLink: {
            // Found on the whole screen: the page map that shows while the
            // Back loads covers the page area's right marker.
            const std::string shot = x_.folder + "/screen.png";
            const PageArea screen{0, 0, 480, 640};
            ColourBox link;
            ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
                return Xvfb_Screenshot(&x_, shot) && FindColour(shot, screen, "#8040c0", &link) && link.pixels > 0;
            })) << "no link (screenshots in " << failed_folder() << ")";
            ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(link.x + link.width / 2) + " " +
                                           std::to_string(link.y + link.height / 2) + " click 1"));
            break;
        }
        }
        ExpectPageShown(Paced(m.shows));
        ASSERT_FALSE(HasFailure());
        // The Back's load is given up: its connection is closed, so its
        // answer can never arrive.
        EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return Logged("closed /a.html") > closed; }))
            << "the held request for a.html stays open (screenshots in " << failed_folder() << ")";
        ASSERT_EQ(1u, LoopbackServer_Ask(&paced_, "release /a.html").size());
        ExpectPageShown(Paced(m.shows));
        ASSERT_FALSE(HasFailure());
    }
}

// Three tabs on first, second and third: closing the third (active, last)
// makes the second active; after going to the first, closing it (active,
// leftmost) makes the second active again. Each time the address box
// shows the now active tab's address.
TEST_F(StaleStateOnXvfb, ClosingTheActiveTabShowsTheNextTabsAddress)
{
    const int kMenuFromEndTabs = 7;                 // Tabs, counted from the menu's end
    const int kTabsNew = 0, kTabsClose = 1, kTabsPrevious = 3;   // in the Tabs sub-menu
    auto tab_command = [&](int sub_index) {
        ChooseFromMenuEnd(kMenuFromEndTabs, sub_index);
        ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] { return BrowserWindows().size() == 1; })) << "the menu stays";
    };
    for (const char *path : {"/first.html", "/second.html", "/third.html"})
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, path, BandPage(path + 1, "#3060c0")));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/first.html"));
    StartBrowser();
    ExpectPageShown(Nginx_Url(&nginx_, "/first.html"));
    for (const char *path : {"/second.html", "/third.html"}) {
        ASSERT_NO_FATAL_FAILURE(tab_command(kTabsNew));
        TypeAddress(Nginx_Url(&nginx_, path));
        ExpectPageShown(Nginx_Url(&nginx_, path));
        ASSERT_FALSE(HasFailure());
    }
    EXPECT_EQ(Nginx_Url(&nginx_, "/third.html"), AddressBoxText());

    ASSERT_NO_FATAL_FAILURE(tab_command(kTabsClose));
    ExpectPageShown(Nginx_Url(&nginx_, "/second.html"));
    EXPECT_EQ(Nginx_Url(&nginx_, "/second.html"), AddressBoxText()) << "after closing the last tab";

    ASSERT_NO_FATAL_FAILURE(tab_command(kTabsPrevious));
    ExpectPageShown(Nginx_Url(&nginx_, "/first.html"));
    EXPECT_EQ(Nginx_Url(&nginx_, "/first.html"), AddressBoxText());
    ASSERT_NO_FATAL_FAILURE(tab_command(kTabsClose));
    ExpectPageShown(Nginx_Url(&nginx_, "/second.html"));
    EXPECT_EQ(Nginx_Url(&nginx_, "/second.html"), AddressBoxText()) << "after closing the first tab";
}

TEST_F(StaleStateOnXvfb, ASecondStartHandsItsAddressOverAndEndsWithZero)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/first.html", BandPage("first", "#30a030")));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/first.html"));
    StartBrowser();
    ExpectPageShown(Nginx_Url(&nginx_, "/first.html"));
    ASSERT_FALSE(HasFailure());
    const std::vector<std::string> env = {"QV_HOME=" + home_, "LSAN_OPTIONS=suppressions=" + TestPaths_Source() +
                                                                  "/tests/e2e/lsan.supp"};
    pid_t second =
        Xvfb_Spawn(&x_, {TestPaths_Programs() + "/QVBrowser", Nginx_Url(&nginx_, "/page.html")}, env);
    ASSERT_GT(second, 0);
    EXPECT_EQ(0, Xvfb_WaitExit(&x_, second, kStartMs)) << "the second start's exit status";
    ExpectPageShown(Nginx_Url(&nginx_, "/page.html"));
}

TEST_F(StaleStateOnXvfb, TheFirstRightClickAfterTheStartOpensTheMenu)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/first.html", BandPage("first", "#30a030")));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/first.html"));
    StartBrowser();
    ExpectPageShown(Nginx_Url(&nginx_, "/first.html"));
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(RightClickPage());
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return MenuShows(); }))
        << "no menu (screenshots in " << failed_folder() << ")";
}

TEST_F(StaleStateOnXvfb, TheFirstRightClickAfterADialogOpensTheMenu)
{
    // The page that opens a dialog, and the same page without its script
    // as qvcanvas draws it once the dialog was answered.
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/alert.html",
                                BandPage("alert", "#c03030", "<script>alert('Stopped here');</script>\n")));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/alert-answered.html", BandPage("alert", "#c03030")));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/alert.html"));
    StartBrowser();
    Answer(WaitDialog(), {"key Return"});
    ExpectPageShown(Nginx_Url(&nginx_, "/alert-answered.html"));
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(RightClickPage());
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return MenuShows(); }))
        << "no menu (screenshots in " << failed_folder() << ")";
}

}  // namespace
