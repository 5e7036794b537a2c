// page_events_xvfb_test.cpp: page scripts that answer the user, in the
// browser program on Xvfb, as a person sees them. A pointer click runs the
// handlers of the element under it and of its ancestors, and what they
// change shows at once. Timers started by a click change the page later
// on their own, in order, and a cleared timer or interval never runs
// again; so do timers an image's load handler starts. A click handler writing a whole page replaces the shown page
// with what it wrote, and one opening an address in its own window shows
// that page. alert, confirm and prompt show the shell's dialogs;
// the handler waits on each until the user answers it, then goes on with
// the answer.
//
// What a person sees is read from screenshots: the colours each state of
// an element has (each class its own colour), or the page area compared
// with qvcanvas's rendering of the same markup.
#include "e2e/browser_fixture.h"

#include <string>
#include <vector>

namespace {

// Each state of a box has a colour of its own; none is near the markers'.
const char kIdle[] = "#3060c0";     // not clicked yet
const char kHit[] = "#e0a020";      // its own handler ran
const char kBubbled[] = "#20a040";  // a descendant's click reached it
const char kArmed[] = "#c0c040";    // timers started
const char kLate[] = "#208080";     // the timers ran as they should
const char kWrong[] = "#e02020";    // a cleared timer ran, or one ran out of order
const char kYes[] = "#8040c0";
const char kNo[] = "#c06080";

// The classes of the states, as a style element.
std::string StateRules()
{
    std::string rules = "<style>\n";
    const std::pair<const char *, const char *> states[] = {
        {"idle", kIdle}, {"hit", kHit}, {"bubbled", kBubbled}, {"armed", kArmed},
        {"late", kLate}, {"wrong", kWrong}, {"yes", kYes}, {"no", kNo},
    };
    for (const auto &[name, colour] : states)
        rules += std::string(".") + name + " { background:" + colour + " }\n";
    return rules + "</style>\n";
}

// Quotes text as a script string literal; "</" is split so that the text
// never ends the script element it stands in.
std::string ScriptString(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (c == '\n')
            out += "\\n";
        else if (c == '/' && !out.empty() && out.back() == '<')
            out += "\\/";
        else
            out += c;
    }
    return out + "\"";
}

class PageEventsOnXvfb : public BrowserOnXvfb {
protected:
    // Serves `body` at `path` as a marked page, starts the browser on it and
    // waits until its page area, and `colour` in it (unless null), shows.
    void StartOn(const std::string &path, const std::string &body, const char *colour)
    {
        // The engine takes style elements from the head only.
        std::string page = Xvfb_MarkedPage(body);
        size_t head = page.find("</head>");
        ASSERT_NE(std::string::npos, head);
        page.insert(head, StateRules());
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, path, page));
        SetPreference("StartPageURL", Nginx_Url(&nginx_, path));
        StartBrowser();
        ASSERT_FALSE(HasFailure());
        ColourBox box;
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            return Xvfb_Screenshot(&x_, shot_) && Xvfb_PageArea(shot_, &area_) &&
                   (!colour || (FindColour(shot_, area_, colour, &box) && box.pixels > 0));
        })) << "the page does not show (screenshots in " << failed_folder() << ")";
    }
    // Where a colour shows in the page area now (none: zero pixels).
    ColourBox Find(const char *colour)
    {
        ColourBox box;
        EXPECT_TRUE(FindColour(shot_, area_, colour, &box)) << colour;
        return box;
    }
    // A pointer click at the middle of the part of the page area that
    // shows `colour`.
    void ClickOn(const char *colour)
    {
        ASSERT_TRUE(Xvfb_Screenshot(&x_, shot_));
        ColourBox box = Find(colour);
        ASSERT_GT(box.pixels, 0) << colour << " does not show";
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(area_.x + box.x + box.width / 2) + " " +
                                       std::to_string(area_.y + box.y + box.height / 2) + " click 1"));
    }
    // Waits until every colour of `shown` shows and none of `gone`.
    ::testing::AssertionResult WaitColours(const std::vector<const char *> &shown, const std::vector<const char *> &gone)
    {
        std::string last;
        bool seen = Xvfb_Poll(kPageMs, [&] {
            if (!Xvfb_Screenshot(&x_, shot_))
                return false;
            last.clear();
            bool all = true;
            for (const char *c : shown) {
                ColourBox box;
                bool ok = FindColour(shot_, area_, c, &box) && box.pixels > 0;
                last += std::string(c) + (ok ? " shows, " : " missing, ");
                all = all && ok;
            }
            for (const char *c : gone) {
                ColourBox box;
                bool ok = FindColour(shot_, area_, c, &box) && box.pixels == 0;
                last += std::string(c) + (ok ? " gone, " : " still shows, ");
                all = all && ok;
            }
            return all;
        });
        if (seen)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << last << "(screenshots in " << failed_folder() << ")";
    }

    std::string shot_;
    PageArea area_;

    void SetUp() override
    {
        BrowserOnXvfb::SetUp();
        shot_ = x_.folder + "/screen.png";
    }
};

// A click on the inner box runs its handler and then, as the click bubbles,
// its parent's; a box beside them keeps its colour.
TEST_F(PageEventsOnXvfb, ClickRunsTheHandlersOfTheElementAndItsAncestors)
{
    StartOn("/click.html",
            "<div class=idle style='margin:20px 30px; padding:20px' onclick=\"this.className='bubbled'\">"
            "<div class=idle style='height:60px; margin:0 40px' onclick=\"this.className='hit'\"></div></div>\n"
            "<div class=no style='margin:20px 30px; height:40px' onclick=\"this.className='wrong'\"></div>\n",
            kIdle);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(Xvfb_Screenshot(&x_, shot_));
    const ColourBox outer = Find(kIdle), beside = Find(kNo);
    ASSERT_GT(beside.pixels, 0);
    ClickOn(kIdle);
    EXPECT_TRUE(WaitColours({kHit, kBubbled, kNo}, {kIdle, kWrong}));
    // Both boxes keep their places; the one beside them is untouched.
    const ColourBox hit = Find(kHit), bubbled = Find(kBubbled);
    EXPECT_EQ(outer.pixels, hit.pixels + bubbled.pixels);
    EXPECT_EQ(outer.x, bubbled.x);
    EXPECT_EQ(outer.width, bubbled.width);
    EXPECT_EQ(beside.pixels, Find(kNo).pixels);
}

// A click handler edits the tree: its box's markup is replaced and a box
// found by id is removed; the window shows the new box and no longer the
// removed one.
TEST_F(PageEventsOnXvfb, ClickHandlerEditingTheTreeChangesWhatShows)
{
    StartOn("/edit.html",
            "<div class=idle style='margin:20px 30px; padding:10px' onclick=\"var d = this.ownerDocument;"
            " this.innerHTML = '<div class=hit style=height:40px></div>';"
            " var n = d.getElementById('gone'); n.parentNode.removeChild(n);\"></div>\n"
            "<div id=gone class=no style='margin:20px 30px; height:40px'></div>\n",
            kIdle);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(Xvfb_Screenshot(&x_, shot_));
    ASSERT_GT(Find(kNo).pixels, 0);
    ClickOn(kIdle);
    EXPECT_TRUE(WaitColours({kHit, kIdle}, {kNo, kWrong}));
}

// A click starts a timeout, a timeout that is cleared at once and an
// interval. The interval's fifth run clears it and sets a timeout given as
// code text; that one checks, after three more intervals' time, that the
// cleared timeout never ran and the interval ran five times, and paints the
// box accordingly.
TEST_F(PageEventsOnXvfb, TimersStartedByAClickChangeThePageLater)
{
    StartOn("/timers.html",
            "<script>\n"
            "var box = null, ticks = 0, spoiled = false, early = false, interval = 0;\n"
            "function clicked(element) {\n"
            "  box = element; box.className = 'armed';\n"
            "  var cleared = setTimeout(function () { spoiled = true; }, 150);\n"
            "  setTimeout(function () { early = ticks < 1; }, 20);\n"
            "  interval = setInterval(function () {\n"
            "    ticks = ticks + 1;\n"
            "    if (ticks == 5) { clearInterval(interval); setTimeout('check()', 300); }\n"
            "  }, 100);\n"
            "  clearTimeout(cleared);\n"
            "}\n"
            "function check() { box.className = ticks == 5 && !spoiled && early ? 'late' : 'wrong'; }\n"
            "</script>\n"
            "<div class=idle style='margin:20px 30px; height:80px' onclick='clicked(this)'></div>\n",
            kIdle);
    ASSERT_FALSE(HasFailure());
    ClickOn(kIdle);
    EXPECT_TRUE(WaitColours({kLate}, {kIdle, kArmed, kWrong}));
}

// An image's load handler, written with character references for its
// quotes, starts an interval and a timeout given as code text; the
// timeout paints the image's box once the interval has run three times
// and stopped. No input: the page changes on its own after the load.
TEST_F(PageEventsOnXvfb, TimersStartedByAnImagesLoadChangeThePage)
{
    // A transparent GIF of one pixel: the box's background shows through.
    static const unsigned char kDot[] = {
        'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0, '!', 0xf9, 4, 1, 0, 0, 0, 0,
        ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/dot.gif", std::string((const char *)kDot, sizeof kDot)));
    StartOn("/loaded.html",
            "<script>var pic = null, ticks = 0;</script>\n"
            "<img class=idle style='margin:20px 30px' width=300 height=60 src='/dot.gif'"
            " onload=\"pic = this; setTimeout('pic.className = ticks == 3 ? &quot;late&quot; : &quot;wrong&quot;', 500);"
            " var n = setInterval(function () { if (++ticks == 3) clearInterval(n); }, 100)\">\n",
            nullptr);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(WaitColours({kLate}, {kIdle, kWrong}));
}

// A click handler writes a whole page into its document and closes it: the
// window then shows the written page, as qvcanvas renders the same markup.
TEST_F(PageEventsOnXvfb, ClickHandlerWritingAPageShowsTheWrittenPage)
{
    const std::string written = Xvfb_MarkedPage(
        "<div style='margin:20px 30px; height:50px; background:#20a040'></div>\n"
        "<p style='margin:20px 30px; font-size:20px'>Written by the click.</p>\n",
        "#f0e0d0");
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/written-seen.html", written));
    StartOn("/write.html",
            "<script>var written = " + ScriptString(written) + ";</script>\n"
            "<div class=idle style='margin:20px 30px; height:80px' onclick='write(written); close()'></div>\n",
            kIdle);
    ASSERT_FALSE(HasFailure());
    ClickOn(kIdle);
    ExpectPageShown(Nginx_Url(&nginx_, "/written-seen.html"));
}

// A click handler opens an address in its own window by that window's
// name: the window shows that page.
TEST_F(PageEventsOnXvfb, ClickHandlerOpeningAnAddressInItsOwnWindowShowsIt)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/opened.html",
                                Xvfb_MarkedPage("<p style='margin:20px 30px; font-size:20px'>Opened by the click.</p>\n",
                                                "#e0f0e0")));
    StartOn("/open.html",
            "<div class=idle style='margin:20px 30px; height:80px' onclick=\"window.open('/opened.html', '_self')\"></div>\n",
            kIdle);
    ASSERT_FALSE(HasFailure());
    ClickOn(kIdle);
    ExpectPageShown(Nginx_Url(&nginx_, "/opened.html"));
}

// A click handler opening an address in a new window: the browser asks
// the user first. Cancelled, open answers null and the handler goes on;
// with "New window" (the default button) the page shows, in the tab the
// browser gives it.
TEST_F(PageEventsOnXvfb, ClickHandlerOpeningANewWindowAsksAndShowsItsPage)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/popped.html",
                                Xvfb_MarkedPage("<p style='margin:20px 30px; font-size:20px'>In a new window.</p>\n",
                                                "#f0e0f0")));
    StartOn("/popup.html",
            "<div class=idle style='margin:20px 30px; height:80px'"
            " onclick=\"this.className = window.open('/popped.html', '_blank') === null ? 'no' : 'wrong'\"></div>\n",
            kIdle);
    ASSERT_FALSE(HasFailure());
    ClickOn(kIdle);
    Answer(WaitDialog(), {"key Escape"});
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(WaitColours({kNo}, {kIdle, kWrong}));

    ClickOn(kNo);
    Answer(WaitDialog(), {"key Return"});
    ASSERT_FALSE(HasFailure());
    ExpectPageShown(Nginx_Url(&nginx_, "/popped.html"));
}

// alert shows the shell's dialog; until it is answered the handler waits,
// so its next change does not show. Two alerts in turn, then confirm
// answered No and prompt answered with typed text, each changing the box
// by its answer.
TEST_F(PageEventsOnXvfb, DialogsWaitForTheUserAndThePageGoesOnWithTheAnswers)
{
    StartOn("/dialogs.html",
            "<div class=idle style='margin:20px 30px; height:60px'"
            " onclick=\"alert('First from the page'); alert('Second from the page'); this.className = 'hit'\"></div>\n"
            "<div class=yes style='margin:20px 30px; height:60px'"
            " onclick=\"this.className = confirm('Keep this box?') ? 'wrong' : 'no'\"></div>\n"
            "<div class=armed style='margin:20px 30px; height:60px'"
            " onclick=\"this.className = prompt('Which class?', 'wrong')\"></div>\n",
            kIdle);
    ASSERT_FALSE(HasFailure());

    ClickOn(kIdle);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i == 0 ? "first alert" : "second alert");
        std::string dialog = WaitDialog();
        ASSERT_FALSE(dialog.empty());
        // The handler waits for the answer: the box is as it was.
        ASSERT_TRUE(Xvfb_Screenshot(&x_, shot_));
        EXPECT_GT(Find(kIdle).pixels, 0);
        EXPECT_EQ(0, Find(kHit).pixels);
        Answer(dialog, {"key Return"});
        ASSERT_FALSE(HasFailure());
    }
    EXPECT_TRUE(WaitColours({kHit}, {kIdle}));

    ClickOn(kYes);
    Answer(WaitDialog(), {"key Escape"});
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(WaitColours({kNo}, {kYes, kWrong}));

    ClickOn(kArmed);
    Answer(WaitDialog(), {"key ctrl+a", "type --delay 20 late", "key Return"});
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(WaitColours({kLate}, {kArmed, kWrong}));
}

}  // namespace
