// location_xvfb_test.cpp: page scripts that navigate through location, in
// the browser program on Xvfb. location.href = ..., location.assign(...),
// a link whose onclick sets location (and cancels its own href) and
// location.replace(...) each show the new page; the address box then shows
// that page's address, as it does when the address was typed; Back returns
// to the page the script ran on, except after replace, whose page took the
// place of the script's page in the history, so Back skips it.
//
// The Back button is found on the screen by its picture (the first of the
// menu bar's strip) in the menu bar along the window's bottom.
#include "e2e/script_pages_fixture.h"

#include <string>

namespace {

// The clickable boxes of the start page.
const char kByHref[] = "#3060c0";
const char kByAssign[] = "#e0a020";
const char kByLink[] = "#20a040";
const char kByReplace[] = "#8040c0";

// The right end of the top band that the loading indicator covers.
const int kIndicatorBandWidth = 40;

std::string Box(const char *colour, const std::string &onclick)
{
    return std::string("<div style=\"margin:16px 30px; height:40px; background:") + colour + "\" onclick=\"" +
           onclick + "\"></div>\n";
}

class LocationOnXvfb : public ScriptPagesOnXvfb {
protected:
    std::string Address(const std::string &path) { return Nginx_Url(&nginx_, path); }
    // Where the picture of the address box showing the typed address of
    // `path` is kept.
    std::string AddressPicture(const std::string &path) { return x_.folder + "/address-" + path.substr(1) + ".png"; }

    // A page of its own background colour, saying which it is.
    void ServeTarget(const std::string &path, const char *background)
    {
        Serve(path, "<p style=\"margin:20px 30px; font-size:18px\">This is " + path + "</p>\n", background);
    }
    // The address box's part of the screen: the band above the page area
    // less the indicator at its right end.
    ScreenRect AddressBand()
    {
        PageArea area;
        EXPECT_TRUE(WaitArea(&area));
        return ScreenRect{area.x, 0, area.width - kIndicatorBandWidth, area.y};
    }
    // Types the address, waits until its page shows, then clicks the page
    // so that the address box loses the keyboard (and its caret), and keeps
    // the picture of the address box at `picture`.
    void TypeAndKeepAddressBox(const std::string &path, const std::string &picture)
    {
        TypeAddress(Address(path));
        ExpectPageShown(Address(path));
        ASSERT_FALSE(HasFailure());
        ClickPageCorner();
        WaitSettled();
        ASSERT_TRUE(Xvfb_Screenshot(&x_, shot_));
        ASSERT_TRUE(Cut(shot_, AddressBand(), picture));
    }
    // A click on the page area's blank bottom left corner.
    void ClickPageCorner()
    {
        PageArea area;
        ASSERT_TRUE(WaitArea(&area));
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(area.x + 8) + " " +
                                       std::to_string(area.y + area.height - 8) + " click 1"));
    }
    // Waits until the page at `path` shows and the address box shows its
    // address as it showed it when typed (`picture`).
    void ExpectShownWithAddress(const std::string &path, const std::string &picture)
    {
        ExpectPageShown(Address(path));
        EXPECT_TRUE(WaitScreenShows(AddressBand(), picture))
            << "the address box does not show " << Address(path) << " (screenshots in " << failed_folder() << ")";
    }
    // Clicks the Back button once its picture shows at full colour.
    void ClickBack() { ClickBarButton(0); }
};

TEST_F(LocationOnXvfb, ScriptNavigationShowsThePageItsAddressAndBackReturns)
{
    ServeTarget("/home.html", "#f0f0f0");
    ServeTarget("/before.html", "#e0f0e0");
    ServeTarget("/href.html", "#f0e0e0");
    ServeTarget("/assign.html", "#e0e0f0");
    ServeTarget("/link.html", "#f0f0d0");
    ServeTarget("/replace.html", "#d0f0f0");
    ServeTarget("/wrong.html", "#c03030");
    Serve("/start.html", Box(kByHref, "location.href = '/href.html'") +
                             Box(kByAssign, "location.assign('/assign.html')") +
                             "<a href=\"/wrong.html\" onclick=\"location = '/link.html'; return false\""
                             " style=\"display:block; margin:16px 30px; height:40px; background:" +
                             kByLink + "\"></a>\n" + Box(kByReplace, "location.replace('/replace.html')"));
    StartOn("/home.html");
    ASSERT_FALSE(HasFailure());
    ExpectPageShown(Address("/home.html"));
    ASSERT_FALSE(HasFailure());

    // The address box as it shows each address typed; the history then
    // ends with before.html, start.html.
    const struct {
        const char *colour, *path;
    } ways[] = {{kByHref, "/href.html"}, {kByAssign, "/assign.html"}, {kByLink, "/link.html"}};
    for (const char *path : {"/href.html", "/assign.html", "/link.html", "/replace.html", "/before.html",
                             "/start.html"}) {
        SCOPED_TRACE(path);
        TypeAndKeepAddressBox(path, AddressPicture(path));
        ASSERT_FALSE(HasFailure());
    }
    // The band tells the addresses apart.
    EXPECT_GT(Xvfb_CompareAE(AddressPicture("/href.html"), AddressPicture("/assign.html"), 0), 0);
    EXPECT_GT(Xvfb_CompareAE(AddressPicture("/start.html"), AddressPicture("/before.html"), 0), 0);

    for (const auto &way : ways) {
        SCOPED_TRACE(way.path);
        ClickOn(way.colour);
        ExpectShownWithAddress(way.path, AddressPicture(way.path));
        ASSERT_FALSE(HasFailure());
        ClickBack();
        ExpectShownWithAddress("/start.html", AddressPicture("/start.html"));
        ASSERT_FALSE(HasFailure());
    }
    for (const NginxRequest &r : Nginx_Log(&nginx_))
        EXPECT_NE("/wrong.html", r.uri) << "the link's own address was followed";

    // replace: the new page takes start.html's place, so Back shows the
    // page before it.
    ClickOn(kByReplace);
    ExpectShownWithAddress("/replace.html", AddressPicture("/replace.html"));
    ASSERT_FALSE(HasFailure());
    ClickBack();
    ExpectShownWithAddress("/before.html", AddressPicture("/before.html"));
}

}  // namespace

namespace {

// location set by the loading page's own inline script and from a timer a
// click starts: each shows its page and the address box follows; Back
// from the timer's page returns to the page that started it.
TEST_F(LocationOnXvfb, LocationSetAtLoadAndFromATimerNavigates)
{
    ServeTarget("/home.html", "#f0f0f0");
    ServeTarget("/timed.html", "#e0e0f0");
    Serve("/bounce.html", "<p style=\"margin:20px 30px\">Leaving at once.</p>\n"
                          "<script>location.href = '/landed.html';</script>\n",
          "#c03030");
    Serve("/landed.html",
          Box(kByHref, "setTimeout(function () { location.assign('/timed.html'); }, 20)"), "#f0e0e0");
    StartOn("/home.html");
    ASSERT_FALSE(HasFailure());
    ExpectPageShown(Address("/home.html"));
    ASSERT_FALSE(HasFailure());
    for (const char *path : {"/timed.html", "/landed.html"}) {
        SCOPED_TRACE(path);
        TypeAndKeepAddressBox(path, AddressPicture(path));
        ASSERT_FALSE(HasFailure());
    }

    TypeAddress(Address("/bounce.html"));
    ExpectPageShown(Address("/landed.html"));
    ASSERT_FALSE(HasFailure());
    // The address box keeps the keyboard after Return: a click on the page
    // takes it, as it was taken when the pictures were kept.
    ClickPageCorner();
    ExpectShownWithAddress("/landed.html", AddressPicture("/landed.html"));
    ASSERT_FALSE(HasFailure());
    ClickOn(kByHref);
    ExpectShownWithAddress("/timed.html", AddressPicture("/timed.html"));
    ASSERT_FALSE(HasFailure());
    ClickBack();
    ExpectShownWithAddress("/landed.html", AddressPicture("/landed.html"));
}

}  // namespace
