// redisplay_fields_xvfb_test.cpp: what a person typed into a form stays
// when the browser program shows the page again. Text typed into a field
// and a textarea survives a resize of the window (the page is laid out
// again at the new width) and an encoding chosen from the menu (the page
// is decoded again); the form then sends the typed text to nginx.
#include "e2e/browser_fixture.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/net_host.h"
#include "support/paced_server.h"

namespace {

// Marker bands: each control sits right under the band of its colour.
const char kFieldMarker[] = "#c03060";
const char kAreaMarker[] = "#2060c0";
const char kButtonMarker[] = "#20a040";
// A box that floats at the right edge, and a line of accented letters in
// one colour, whose width changes with the charset they are read in.
const char kRightBox[] = "#e08020";
const char kAccented[] = "#6040a0";
const int kMarkerHeight = 8;

// The frame menu's item of the view menu, its sub-menu of encodings, and
// ISO-8859-1, which leads the fourth script's sub-menu.
const std::vector<int> kLatin1 = {8, 8, 4, 0};

std::string Band(const char *colour)
{
    return "<div style='margin:0 0 0 40px; width:200px; height:" + std::to_string(kMarkerHeight) +
           "px; background:" + colour + "'></div>";
}

// A page whose server stops half way: the right box, the field and a
// filler taller than the window come first; the button, placed near the
// top under its band, comes after the pause point.
const char kPausePoint[] = "<!-- the body waits here -->";
std::string HeldPage(const std::string &action)
{
    return Xvfb_MarkedPage("<div style='float:right; width:30px; height:30px; background:" +
                           std::string(kRightBox) + "'></div><form action='" + action + "' method=get>" +
                           Band(kFieldMarker) +
                           "<div style='margin:0 0 0 40px; height:40px'><input name=t size=16></div>"
                           "<p style='height:1200px'></p>" +
                           std::string(2000, ' ') + kPausePoint +
                           "<div style='position:absolute; left:300px; top:40px'><div style='width:30px; height:" +
                           std::to_string(kMarkerHeight) + "px; background:" + kButtonMarker +
                           "'></div><input type=submit name=go value=Go></div></form>");
}

// The page: UTF-8 by its label, five e-acute letters in a coloured run.
std::string FormPage()
{
    std::string page = Xvfb_MarkedPage(
        "<div style='float:right; width:30px; height:30px; background:" + std::string(kRightBox) +
        "'></div><form action='/got.html' method=get>" + Band(kFieldMarker) +
        "<div style='margin:0 0 0 40px; height:40px'><input name=t size=16></div>" + Band(kAreaMarker) +
        "<div style='margin:0 0 0 40px'><textarea name=a rows=3 cols=20></textarea></div>" + Band(kButtonMarker) +
        "<div style='margin:0 0 0 40px; height:40px'><input type=submit name=go value=Go></div>"
        "<p style='margin:0 0 0 40px'><span style='background:" + kAccented + "; color:" + kAccented +
        "'>\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9</span></p></form><p style='height:200px'></p>");
    page.insert(page.find("<head>") + 6, "<meta http-equiv='Content-Type' content='text/html; charset=UTF-8'>");
    return page;
}

class RedisplayOnXvfb : public BrowserOnXvfb {
protected:
    void SetUp() override
    {
        BrowserOnXvfb::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // A screen wider than the window will be made, so that the window
        // starts wider and a resize changes the page's width.
        ASSERT_NO_FATAL_FAILURE(UseScreen(1024, 768));
    }
    void TearDown() override
    {
        LoopbackServer_Stop(&paced_);
        BrowserOnXvfb::TearDown();
    }
    std::string shot() const { return x_.folder + "/screen.png"; }
    LoopbackServer paced_;
    void Click(int x, int y)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"));
    }
    // Resizes the browser's window and waits until it has that size.
    void ResizeWindow(int width, int height)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool windowsize " + window_ + " " + std::to_string(width) + " " +
                                       std::to_string(height)));
        ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] {
            int w = 0, h = 0;
            return WindowSize(window_, &w, &h) && w == width && h == height;
        })) << "the window keeps its size";
    }
    // Opens the menu and walks it with the keys: Down `down[0]` times
    // (once more for the first item), then for each further count Right
    // into the sub-menu and Down that many times; Return chooses.
    void ChooseFromMenus(const std::vector<int> &down)
    {
        const std::string menu = OpenMenu();
        ASSERT_FALSE(menu.empty());
        std::string keys;
        for (size_t level = 0; level < down.size(); level++) {
            if (level > 0)
                keys += " Right";
            for (int i = 0; i < down[level] + (level == 0 ? 1 : 0); i++)
                keys += " Down";
        }
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key --delay 80" + keys + " Return"));
        ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] { return BrowserWindows().size() == 1; })) << "the menu stays";
    }
    // The fields of the first request for /got.html nginx logged; empty
    // while there is none.
    std::vector<std::string> Submitted()
    {
        for (const NginxRequest &r : Nginx_Log(&nginx_))
            if (r.uri.rfind("/got.html", 0) == 0)
                return QueryFields(r.uri);
        return {};
    }
};

TEST_F(RedisplayOnXvfb, TypedTextSurvivesAResizeAndAnEncodingChosenFromTheMenu)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/form.html", FormPage()));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/got.html", Xvfb_MarkedPage("<p>got</p>")));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/form.html"));
    StartBrowser();
    ASSERT_FALSE(HasFailure());
    PageArea area;
    ColourBox field, text_area, button, right, accented;
    auto find_all = [&] {
        return Xvfb_Screenshot(&x_, shot()) && Xvfb_PageArea(shot(), &area) &&
               FindColour(shot(), area, kFieldMarker, &field) && field.pixels > 0 &&
               FindColour(shot(), area, kAreaMarker, &text_area) && text_area.pixels > 0 &&
               FindColour(shot(), area, kButtonMarker, &button) && button.pixels > 0 &&
               FindColour(shot(), area, kRightBox, &right) && right.pixels > 0 &&
               FindColour(shot(), area, kAccented, &accented) && accented.pixels > 0;
    };
    ASSERT_TRUE(Xvfb_Poll(kPageMs, find_all)) << "the form does not show (screenshots in " << failed_folder() << ")";
    const int first_width = area.width;

    // Type into each control, then click the page's blank lower part,
    // which leaves the textarea.
    auto leave = [&] {
        Click(area.x + area.width / 2 + 40, area.y + area.height - 20);
        WaitSettled();
    };
    Click(area.x + field.x + 12, area.y + field.y + field.height + 12);
    WaitSettled();
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool type --delay 20 'kept words'"));
    // The first click closes the field's edit and focuses the textarea;
    // the second opens the textarea's edit (or places its caret).
    for (int i = 0; i < 2; i++) {
        Click(area.x + text_area.x + 12, area.y + text_area.y + text_area.height + 12);
        WaitSettled();
    }
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool type --delay 20 'area text'"));
    leave();

    // A narrower window: the page shows again at the new width, its right
    // box at the new right edge.
    ResizeWindow(520, 600);
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return find_all() && area.width < first_width && right.x + right.width >= area.width - 4;
    })) << "the page is not laid out at the new width (screenshots in " << failed_folder() << ")";
    WaitSettled();

    // More words at the field's end, then an encoding from the menu: read
    // as ISO-8859-1, each accented letter is two and the run grows.
    Click(area.x + field.x + 12, area.y + field.y + field.height + 12);
    WaitSettled();
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key End type --delay 20 ' and more'"));
    leave();
    const int utf8_width = accented.width;
    ChooseFromMenus(kLatin1);
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return find_all() && accented.width > utf8_width * 3 / 2; }))
        << "the page is not shown in the charset chosen (screenshots in " << failed_folder() << ")";
    WaitSettled();

    Click(area.x + button.x + 8, area.y + button.y + button.height + 8);
    std::vector<std::string> sent;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return !(sent = Submitted()).empty(); }))
        << "the form was not sent (screenshots in " << failed_folder() << ")";
    EXPECT_EQ((std::vector<std::string>{"t=kept words and more", "a=area text", "go=Go"}), sent);
}

// The window is made narrower while the server holds the page's body half
// way (the window shows nothing of a page before its body has come; the
// page is shown again from what has come, its build begun anew over the
// same load); once the rest comes the whole page shows at the new width,
// and its form sends what is typed into it.
TEST_F(RedisplayOnXvfb, APageShownAgainWhileItsBodyIsHeldShowsWholeOnceTheRestComes)
{
    const std::string root = x_.folder + "/paced";
    ASSERT_TRUE(std::filesystem::create_directories(root));
    const std::string page = HeldPage(Nginx_Url(&nginx_, "/got.html"));
    std::ofstream(root + "/held.html") << page;
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/got.html", Xvfb_MarkedPage("<p>got</p>")));
    ASSERT_TRUE(PacedServer_Start(&paced_, root));
    const std::string pause = "?pause=" + std::to_string(page.find(kPausePoint));
    SetPreference("StartPageURL", PacedServer_Url(paced_, "/held.html" + pause));
    StartBrowser();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return PacedServer_Logged(&paced_, "paused /held.html"); }))
        << "the page's body was not held";
    const int kNarrowWidth = 520;
    ResizeWindow(kNarrowWidth, 600);
    WaitSettled();
    EXPECT_FALSE(PacedServer_Logged(&paced_, "done /held.html"));
    PageArea area;

    LoopbackServer_Ask(&paced_, "release /held.html");
    ColourBox field, button, right;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot()) && Xvfb_PageArea(shot(), &area) &&
               FindColour(shot(), area, kFieldMarker, &field) && field.pixels > 0 &&
               FindColour(shot(), area, kRightBox, &right) && right.pixels > 0 &&
               area.width <= kNarrowWidth && right.x + right.width >= area.width - 4 &&
               FindColour(shot(), area, kButtonMarker, &button) &&
               button.pixels > 0;
    })) << "the whole page does not show at the new width (screenshots in " << failed_folder() << ")";
    WaitSettled();

    Click(area.x + field.x + 12, area.y + field.y + field.height + 12);
    WaitSettled();
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool type --delay 20 'typed words'"));
    Click(area.x + area.width / 2 + 40, area.y + area.height - 20);
    WaitSettled();
    Click(area.x + button.x + 8, area.y + button.y + button.height + 8);
    std::vector<std::string> sent;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return !(sent = Submitted()).empty(); }))
        << "the form was not sent (screenshots in " << failed_folder() << ")";
    EXPECT_EQ((std::vector<std::string>{"t=typed words", "go=Go"}), sent);
}

}  // namespace
