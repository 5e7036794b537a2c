// loads_xvfb_test.cpp: every typed address ends its load, on the browser
// program on Xvfb. A plain-text page is shown; an image is shown as an
// image document; the loading indicator stops; an address typed
// while another page loads is requested, also when that load ends while the
// user types; an address of an unknown scheme puts the shown page's address
// back into the address box.
//
// The browser starts on no page, so that the top band's right end (the Go
// button, which the loading indicator covers while anything loads) can be
// taken at rest before the first load. The page area comes from the first
// page's corner markers; what the tests compare is cut from screenshots at
// those places. Requests are read from nginx's log and from the paced
// server's log (tests/support/servers/throttled_server.py), whose answers
// pause in their body until the test releases them.
#include "e2e/browser_fixture.h"

#include <QDir>
#include <QFile>

#include <fstream>

#include "support/net_host.h"

namespace {

// The right end of the top band that the loading indicator covers: the Go
// button and the page-security button, right of the address box.
const int kIndicatorBandWidth = 40;
// Where a paced answer stops: inside the body, after the markers' row.
const int kPauseAt = 400;
// The caption of the error box (resource string 45092).
const char kErrorCaption[] = "Error";

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

class LoadsOnXvfb : public BrowserOnXvfb {
protected:
    static std::string Paragraph(const std::string &text)
    {
        return "<p style=\"margin:20px 30px\">" + text + "</p>";
    }
    void SetUp() override
    {
        BrowserOnXvfb::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Text keeps off the left edge: the page area is found down the
        // markers' column as far as the background goes.
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/after.html",
                                    Xvfb_MarkedPage(Paragraph("After the slow page."), "#e0f0e0")));
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/next.html", Xvfb_MarkedPage(Paragraph("The next address."), "#e0e0f0")));
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/notes.txt", "Plain text, shown as it is.\n\tIndented line.\n"));
        QFile png(QString::fromStdString(TestPaths_Data() + "/canvas/img/rgb.png"));
        ASSERT_TRUE(png.open(QIODevice::ReadOnly));
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/picture.png", png.readAll().toStdString()));
        paced_root_ = x_.folder + "/paced";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(paced_root_)));
        for (const char *name : {"slow-a.html", "slow-b.html"}) {
            std::string body = Paragraph(name) + std::string(2 * kPauseAt, ' ');
            std::ofstream(paced_root_ + "/" + name) << Xvfb_MarkedPage(body, "#f0f0d0");
        }
        ASSERT_TRUE(LoopbackServer_Start(&paced_, {NetHost_ServerScript("throttled_server.py"), paced_root_}));
    }
    void TearDown() override
    {
        LoopbackServer_Stop(&paced_);
        BrowserOnXvfb::TearDown();
    }

    std::string Typed(const std::string &path) { return "127.0.0.1:" + std::to_string(nginx_.port) + path; }
    std::string Paced(const std::string &path) { return "http://127.0.0.1:" + std::to_string(paced_.port) + path; }

    // The browser on no page: the indicator band at rest is noted, then the
    // first page is typed and its markers give the page area.
    void StartOnNoPage()
    {
        SetPreference("StartPageURL", "");
        StartBrowser();
        WaitSettled();
        const std::string rest = x_.folder + "/rest.png";
        ASSERT_TRUE(Xvfb_Screenshot(&x_, rest));
        TypeAddress(Typed("/page.html"));
        ExpectPageShown("http://" + Typed("/page.html"));
        ASSERT_FALSE(HasFailure());
        const std::string shot = x_.folder + "/first.png";
        PageArea area;
        ASSERT_TRUE(Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area));
        area_ = Rect{area.x, area.y, area.width, area.height};
        indicator_ = Rect{area.x + area.width - kIndicatorBandWidth, 0, kIndicatorBandWidth, area.y};
        address_ = Rect{area.x, 0, area.width - kIndicatorBandWidth, area.y};
        ASSERT_TRUE(Cut(rest, indicator_, indicator_at_rest_ = x_.folder + "/indicator-rest.png"));
        ASSERT_TRUE(IndicatorAtRest());
    }

    // Cuts the rectangle out of a screenshot into `out`.
    static bool Cut(const std::string &shot, const Rect &r, const std::string &out)
    {
        int status = -1;
        CommandOutput("convert " + ShellQuote(shot) + " -crop " + std::to_string(r.width) + "x" +
                          std::to_string(r.height) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y) +
                          " +repage " + ShellQuote(out) + " 2>/dev/null",
                      &status);
        return status == 0;
    }
    // Waits until the rectangle of the screen equals the picture.
    bool WaitScreenShows(const Rect &r, const std::string &picture)
    {
        const std::string shot = x_.folder + "/poll.png", cut = x_.folder + "/poll-cut.png";
        return Xvfb_Poll(kPageMs, [&] {
            return Xvfb_Screenshot(&x_, shot) && Cut(shot, r, cut) && Xvfb_CompareAE(cut, picture, 0) == 0;
        });
    }
    // The loading indicator has stopped: the band is as it was before any load.
    ::testing::AssertionResult IndicatorAtRest()
    {
        if (WaitScreenShows(indicator_, indicator_at_rest_))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the loading indicator still turns";
    }
    // The page area shows what qvcanvas makes of the address at its size.
    void ExpectAreaShows(const std::string &url)
    {
        const std::string canvas = x_.folder + "/canvas.png";
        int status = -1;
        CommandOutput(ShellQuote(TestPaths_Tools() + "/qvcanvas") + " --skin builtin --size " + std::to_string(area_.width) + "x" +
                          std::to_string(area_.height) + " " + ShellQuote(url) + " " + ShellQuote(canvas) +
                          " 2>/dev/null",
                      &status);
        ASSERT_EQ(0, status) << "qvcanvas " << url;
        EXPECT_TRUE(WaitScreenShows(area_, canvas)) << "the page area does not show " << url;
    }

    // Whether nginx has answered a request for the path `count` times.
    bool Requested(const std::string &path, size_t count = 1)
    {
        size_t n = 0;
        for (const NginxRequest &r : Nginx_Log(&nginx_))
            n += r.uri == path;
        return n >= count;
    }
    ::testing::AssertionResult WaitRequested(const std::string &path)
    {
        if (Xvfb_Poll(kPageMs, [&] { return Requested(path); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << path << " was never requested";
    }
    // Waits until the paced server holds the answer for the path in its body.
    void WaitPaused(const std::string &path)
    {
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            for (const std::string &line : LoopbackServer_Ask(&paced_, "log"))
                if (line == "paused " + path)
                    return true;
            return false;
        })) << path << " did not pause";
    }

    // The error box, once it shows.
    std::string WaitErrorBox() { return WaitBox(kErrorCaption); }
    // The browser's box with this caption, once it shows.
    std::string WaitBox(const std::string &caption)
    {
        std::string box;
        EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] {
            for (const std::string &w : BrowserWindows())
                if (w != window_ &&
                    CommandOutput("DISPLAY=" + x_.display + " xdotool getwindowname " + w + " 2>/dev/null") ==
                        caption + "\n")
                    box = w;
            return !box.empty();
        })) << "no box \"" << caption << "\"";
        return box;
    }
    // Return on the box, then waits until it is gone.
    void CloseBox(const std::string &box)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool windowfocus " + box + " key Return"));
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            for (const std::string &w : BrowserWindows())
                if (w == box)
                    return false;
            return true;
        })) << "the box stays";
    }
    // Types into the address box without taking its text away first.
    void TypeMore(const std::string &text)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool type --delay 20 " + ShellQuote(text)));
    }
    void StartTyping(const std::string &text)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + window_ + " 100 12 click 1"));
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key ctrl+a"));
        TypeMore(text);
    }

    LoopbackServer paced_;
    std::string paced_root_, indicator_at_rest_;
    Rect area_, indicator_, address_;
};

// A plain-text page is shown and its load ends; an image address shows the
// image as its page and its load ends; the next typed address loads.
TEST_F(LoadsOnXvfb, TextAndImageAddressesEndTheirLoads)
{
    StartOnNoPage();
    ASSERT_FALSE(HasFailure());
    TypeAddress(Typed("/notes.txt"));
    ASSERT_TRUE(WaitRequested("/notes.txt"));
    ASSERT_TRUE(IndicatorAtRest());
    ExpectAreaShows("http://" + Typed("/notes.txt"));

    TypeAddress(Typed("/picture.png"));
    ASSERT_TRUE(WaitRequested("/picture.png"));
    ASSERT_TRUE(IndicatorAtRest());
    ExpectAreaShows("http://" + Typed("/picture.png"));

    TypeAddress(Typed("/next.html"));
    ASSERT_TRUE(WaitRequested("/next.html"));
    ExpectPageShown("http://" + Typed("/next.html"));
    ASSERT_TRUE(IndicatorAtRest());
}

// An address typed while a page loads is taken, and the old load stops. An
// address typed while a load ends keeps what was typed: the end of the load
// does not put the old page's address into the box under the user's hands.
TEST_F(LoadsOnXvfb, AddressesTypedWhileLoadsStartAndEndAreAllRequested)
{
    StartOnNoPage();
    ASSERT_FALSE(HasFailure());
    const std::string pause = "?pause=" + std::to_string(kPauseAt);

    // The slow page's answer waits in its body; the next address replaces it.
    TypeAddress(Paced("/slow-a.html" + pause));
    WaitPaused("/slow-a.html");
    TypeAddress(Typed("/after.html"));
    ASSERT_TRUE(WaitRequested("/after.html"));
    ExpectPageShown("http://" + Typed("/after.html"));
    ASSERT_TRUE(IndicatorAtRest());

    // The user types while the slow page's load ends.
    TypeAddress(Paced("/slow-b.html" + pause));
    WaitPaused("/slow-b.html");
    const std::string next = Typed("/next.html");
    StartTyping(next.substr(0, next.size() - 5));
    ASSERT_EQ((std::vector<std::string>{"released /slow-b.html"}), LoopbackServer_Ask(&paced_, "release /slow-b.html"));
    ASSERT_TRUE(IndicatorAtRest());
    TypeMore(next.substr(next.size() - 5));
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Return"));
    ASSERT_TRUE(WaitRequested("/next.html"));
    ExpectPageShown("http://" + next);
}

// An unknown scheme is refused with the error box, and the address box goes
// back to the address of the page it shows.
TEST_F(LoadsOnXvfb, UnknownSchemePutsTheShownAddressBack)
{
    StartOnNoPage();
    ASSERT_FALSE(HasFailure());
    const std::string shot = x_.folder + "/before.png", before = x_.folder + "/address-before.png";
    ASSERT_TRUE(Xvfb_Screenshot(&x_, shot) && Cut(shot, address_, before));
    TypeAddress("ftp://127.0.0.1/file.txt");
    std::string box = WaitErrorBox();
    ASSERT_FALSE(box.empty());
    CloseBox(box);
    EXPECT_TRUE(WaitScreenShows(address_, before)) << "the address box keeps the refused address";
}

// An https address is refused with a box that says why, and the address box
// goes back to the address of the page it shows.
TEST_F(LoadsOnXvfb, HttpsAddressSaysWhyAndPutsTheShownAddressBack)
{
    StartOnNoPage();
    ASSERT_FALSE(HasFailure());
    const std::string shot = x_.folder + "/before.png", before = x_.folder + "/address-before.png";
    ASSERT_TRUE(Xvfb_Screenshot(&x_, shot) && Cut(shot, address_, before));
    TypeAddress("https://" + Typed("/next.html"));
    // Leaving a plain page for a secure one is confirmed first.
    std::string question = WaitBox("Security");
    ASSERT_FALSE(question.empty());
    CloseBox(question);
    std::string box = WaitErrorBox();
    ASSERT_FALSE(box.empty());
    ASSERT_TRUE(IndicatorAtRest());
    CloseBox(box);
    EXPECT_TRUE(WaitScreenShows(address_, before)) << "the address box keeps the https address";
}

}  // namespace
