// pick_and_type_e2e_test.cpp: two everyday form actions in the browser
// program on Xvfb, read back from the form the page submits to nginx on
// loopback. A mouse pick from an open drop-down chooses the option, closes
// the list and fires one change; keys typed at once after a click on a text
// field (no wait between the click and the keys) all reach the field, in
// order.
#include "e2e/browser_fixture.h"

#include <cstdio>
#include <string>

namespace {

// Each control alone in a band of known rows below the markers; the bands
// are 40 rows high with 24 blank rows above, and the drop-down's list opens
// into the blank rows below its band.
const int kBandHeight = 40;
const int kFirstBandTop = 16 + 24;
const int kSendBandTop = kFirstBandTop + kBandHeight + 240;
const int kLineGap = 4;   // the rows of an open list: the font's line plus this

// The drop-down's change handler counts into a hidden field the form
// sends; its press handler fills the square below Send at the second press
// (the pick), once the page has handled that press.
const char kSeenColour[] = "#20a020";
const char kSelectBody[] =
    "<form action=\"/go\">"
    "<div style=\"margin:24px 0 0 40px; height:40px\"><select name=s style=\"font-size:20px\" "
    "onchange=\"this.form.n.value = ++changes\" "
    "onmousedown=\"if (++presses == 2) document.getElementById('seen').style.background = '#20a020'\">"
    "<option value=alpha>Alpha<option value=bravo>Bravo<option value=charlie>Charlie</select></div>"
    "<input type=hidden name=n value=0>"
    "<div style=\"margin:240px 0 0 40px; height:40px\"><input type=submit value=Send style=\"font-size:20px\"></div>"
    "</form><div id=seen style=\"margin:24px 0 0 40px; height:40px; width:40px\"></div>"
    "<script>var changes = 0, presses = 0;</script>";

const char kFieldBody[] =
    "<form action=\"/go\">"
    "<div style=\"margin:24px 0 0 40px; height:40px\"><input type=text name=t size=20 style=\"font-size:20px\">"
    "</div>"
    "<div style=\"margin:240px 0 0 40px; height:40px\"><input type=submit value=Send style=\"font-size:20px\"></div>"
    "</form>";

using Bounds = PageArea;

class PickAndTypeOnXvfb : public BrowserOnXvfb {
protected:
    // Serves `body` as the start page and waits until both bands show;
    // the controls' bounds in *first and *send.
    void ShowPage(const char *body, Bounds *first, Bounds *send)
    {
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/form.html", Xvfb_MarkedPage(body)));
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/go", "sent"));
        SetPreference("StartPageURL", Nginx_Url(&nginx_, "/form.html"));
        StartBrowser();
        shot_ = x_.folder + "/form.png";
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            return Xvfb_Screenshot(&x_, shot_) && Xvfb_PageArea(shot_, &area_) &&
                   Xvfb_ContentBounds(shot_, area_, kFirstBandTop, kBandHeight, first) &&
                   Xvfb_ContentBounds(shot_, area_, kSendBandTop, kBandHeight, send);
        })) << "the controls do not show (screenshots in " << failed_folder() << ")";
    }
    // The rows between the first band and the Send band: where the list opens.
    bool ListShown(Bounds *list)
    {
        return Xvfb_Screenshot(&x_, shot_) &&
               Xvfb_ContentBounds(shot_, area_, kFirstBandTop + kBandHeight, kSendBandTop - kFirstBandTop - kBandHeight - 8,
                             list);
    }
    bool ListGone()
    {
        Bounds list;
        return Xvfb_Screenshot(&x_, shot_) && !ListShown(&list);
    }
    void Click(int x, int y)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"));
    }
    // The share of pixels darker than 40% and lighter than 60% grey in the
    // box less `inset` pixels and its right `button` pixels.
    bool DarkAndLight(const Bounds &b, int inset, int button, double *dark, double *light)
    {
        std::string crop = " -crop " + std::to_string(b.width - 2 * inset - button) + "x" +
                           std::to_string(b.height - 2 * inset) + "+" + std::to_string(b.x + inset) + "+" +
                           std::to_string(b.y + inset) + " +repage -colorspace gray ";
        int status1 = -1, status2 = -1;
        std::string d = CommandOutput("convert " + ShellQuote(shot_) + crop +
                                          "-threshold 40% -negate -format '%[fx:mean]' info: 2>/dev/null",
                                      &status1);
        std::string l = CommandOutput("convert " + ShellQuote(shot_) + crop +
                                          "-threshold 60% -format '%[fx:mean]' info: 2>/dev/null",
                                      &status2);
        return status1 == 0 && status2 == 0 && std::sscanf(d.c_str(), "%lf", dark) == 1 &&
               std::sscanf(l.c_str(), "%lf", light) == 1;
    }
    // Clicks Send and waits for the form's request; its query in *query.
    void Send(const Bounds &send, std::string *query)
    {
        Click(send.x + send.width / 2, send.y + send.height / 2);
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            for (const NginxRequest &r : Nginx_Log(&nginx_))
                if (r.uri.rfind("/go?", 0) == 0) {
                    *query = r.uri.substr(4);
                    return true;
                }
            return false;
        })) << "the form was not sent (screenshots in " << failed_folder() << ")";
    }

    PageArea area_;
    std::string shot_;
};

// A click opens the list; a click on its third row chooses that option and
// closes the list, and the page saw one change.
TEST_F(PickAndTypeOnXvfb, MousePickChoosesTheOptionAndClosesTheList)
{
    Bounds select, send;
    ShowPage(kSelectBody, &select, &send);
    if (HasFatalFailure())
        return;
    Click(select.x + select.width / 2, select.y + select.height / 2);
    Bounds list;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return ListShown(&list); }))
        << "the click does not open the list (screenshots in " << failed_folder() << ")";
    CommandOutput("cp " + ShellQuote(shot_) + " " + ShellQuote(x_.folder + "/open.png"));
    // Three rows of equal height fill the list (less its two-pixel frame).
    ASSERT_GT(list.height, 3 * (20 + kLineGap) / 2) << "a list shorter than three rows";
    const int row = (list.height - 4) / 3;
    // The first row, the selected option under the list's cursor, is
    // readable: the top two thirds of a row's height (the search band may
    // cut the list's top; the row's edge lines and the frame left out)
    // hold both pixels far darker and far lighter than mid grey.
    {
        double dark = 0, light = 0;
        Bounds first = {list.x, list.y, list.width, row * 2 / 3};
        ASSERT_TRUE(DarkAndLight(first, 3, 0, &dark, &light));
        EXPECT_GT(dark, 0.03) << "the open list's selected row is unreadable: light text on a light row "
                              << "(screenshots in " << failed_folder() << ")";
        EXPECT_GT(light, 0.03) << "the open list's selected row is unreadable: dark text on a dark row "
                               << "(screenshots in " << failed_folder() << ")";
    }
    Click(list.x + list.width / 2, list.y + 2 + row * 5 / 2);
    // Once the page has handled the pick's press, the list is closed (the
    // page's focus on the drop-down does not open it again).
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        ColourBox seen;
        return Xvfb_Screenshot(&x_, shot_) && FindColour(shot_, area_, kSeenColour, &seen) && seen.pixels > 0;
    })) << "the page saw no press on the list (screenshots in " << failed_folder() << ")";
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return ListGone(); }))
        << "the list stays open after a pick (screenshots in " << failed_folder() << ")";
    CommandOutput("cp " + ShellQuote(shot_) + " " + ShellQuote(x_.folder + "/picked.png"));
    // The closed box, focused, shows the chosen option's text readably: a
    // share of its inside (the button left out) is text of a brightness
    // far from the face's.
    double dark = 0, light = 0;
    ASSERT_TRUE(DarkAndLight(select, 5, 24, &dark, &light));
    EXPECT_GT(dark, 0.03) << "the chosen option is unreadable: light text on a light face (screenshots in "
                          << failed_folder() << ")";
    EXPECT_GT(light, 0.03) << "the chosen option is unreadable: dark text on a dark face (screenshots in "
                           << failed_folder() << ")";
    std::string query;
    Send(send, &query);
    EXPECT_EQ("s=charlie&n=1", query);
}

// A click on the field, then keys at once: the form sends them all.
TEST_F(PickAndTypeOnXvfb, KeysTypedAtOnceAfterAClickReachTheField)
{
    Bounds field, send;
    ShowPage(kFieldBody, &field, &send);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(field.x + field.width / 2) + " " +
                                   std::to_string(field.y + field.height / 2) + " click 1 type --delay 1 quickfox"));
    std::string query;
    Send(send, &query);
    EXPECT_EQ("t=quickfox", query);
}

}  // namespace
