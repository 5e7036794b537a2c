// form_submit_e2e_test.cpp: a form submitted in the browser program on
// Xvfb, as a person does it: a click on a check box and then on the
// submit button posts the form to the recording server, which receives
// the prefilled text, the box just checked and the button, in document
// order (read back by tests/tools/formdata.py); the page the server
// answers then fills the page area. A textarea's line breaks, typed or
// given in the page, are sent as CR LF in every encoding. A click on bold
// words inside a submit BUTTON sends the form with the button.
#include "e2e/browser_fixture.h"

#include <string>
#include <vector>

#include "support/net_host.h"
#include "support/recorded_requests.h"

namespace {

// Each control sits right under a marker band of its own colour, at the
// band's left edge.
const char kCheckMarker[] = "#c03060";
const char kButtonMarker[] = "#2060c0";
const int kMarkerHeight = 8;

std::string FormPage(int port)
{
    return "<form method=post action='http://127.0.0.1:" + std::to_string(port) + "/submit'>"
           "<div style='margin:24px 0 0 40px; height:60px'><input name=t value=prefilled size=12></div>"
           "<div style='margin:0 0 0 40px; width:200px; height:" + std::to_string(kMarkerHeight) + "px; background:" +
           kCheckMarker + "'></div><div style='margin:0 0 0 40px; height:40px'>"
           "<input type=checkbox name=c value=yes></div>"
           "<div style='margin:0 0 0 40px; width:200px; height:" + std::to_string(kMarkerHeight) + "px; background:" +
           kButtonMarker + "'></div><div style='margin:0 0 0 40px; height:40px'>"
           "<input type=submit name=go value=Go></div>"
           "<input type=submit name=other value=Other></form>";
}

class FormSubmitOnXvfb : public BrowserOnXvfb {
protected:
    LoopbackServer server_;
    void TearDown() override
    {
        LoopbackServer_Stop(&server_);
        BrowserOnXvfb::TearDown();
    }
    // The /submit requests the server received, as formdata.py reads them:
    // "name=value" for each field of each, in order.
    std::vector<std::vector<std::string>> Submissions()
    {
        std::vector<std::vector<std::string>> out;
        for (const std::string &path : RecordedRequests(&server_, x_.folder + "/requests", {"POST /submit"})) {
            std::vector<std::string> fields = CommandLines(
                "python3 " + ShellQuote(TestPaths_Source() + "/tests/tools/formdata.py") + " " + ShellQuote(path) +
                " | python3 -c 'import json,sys\n"
                "for f in json.load(sys.stdin)[\"fields\"]: print(bytes.fromhex(f[\"name\"]).decode(\"latin-1\") + "
                "\"=\" + bytes.fromhex(f.get(\"value\", \"\")).decode(\"latin-1\"))'");
            out.push_back(fields);
        }
        return out;
    }
    // The requests whose line begins with `start`, each as "name=VALUE" for
    // each field in order, VALUE being Python's repr of the value's bytes
    // (so that line breaks show as \r and \n).
    std::vector<std::vector<std::string>> RawSubmissions(const std::string &start)
    {
        std::vector<std::vector<std::string>> out;
        for (const std::string &path : RecordedRequests(&server_, x_.folder + "/requests", {start}))
            out.push_back(CommandLines(
                "python3 " + ShellQuote(TestPaths_Source() + "/tests/tools/formdata.py") + " " + ShellQuote(path) +
                " | python3 -c 'import json,sys\n"
                "for f in json.load(sys.stdin)[\"fields\"]: print(bytes.fromhex(f[\"name\"]).decode(\"latin-1\") + "
                "\"=\" + repr(bytes.fromhex(f.get(\"value\", \"\"))))'"));
        return out;
    }
    // One pixel's colour as ImageMagick names it.
    static std::string Pixel(const std::string &png, int x, int y)
    {
        return CommandOutput("convert " + ShellQuote(png) + " -format '%[pixel:p{" + std::to_string(x) + "," +
                             std::to_string(y) + "}]' info: 2>/dev/null");
    }
    // A click at a screen point.
    void Click(int x, int y)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"));
    }
};

TEST_F(FormSubmitOnXvfb, ClicksOnACheckBoxAndTheSubmitButtonPostTheForm)
{
    ASSERT_TRUE(LoopbackServer_Start(&server_, {NetHost_ServerScript("recording_server.py")}));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/form.html", Xvfb_MarkedPage(FormPage(server_.port))));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/form.html"));
    StartBrowser();
    const std::string shot = x_.folder + "/screen.png";
    PageArea area;
    ColourBox check, button;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area) &&
               FindColour(shot, area, kCheckMarker, &check) && check.pixels > 0 &&
               FindColour(shot, area, kButtonMarker, &button) && button.pixels > 0;
    })) << "the form does not show (screenshots in " << failed_folder() << ")";
    // Just inside each control's top left corner, under its marker; the
    // submit waits until the box shows its mark.
    const int box_x = area.x + check.x + 6, box_y = area.y + check.y + check.height + 6;
    const std::string before = Pixel(shot, box_x, box_y);
    Click(box_x, box_y);
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Xvfb_Screenshot(&x_, shot) && Pixel(shot, box_x, box_y) != before; }))
        << "the check box shows no mark (screenshots in " << failed_folder() << ")";
    Click(area.x + button.x + 8, area.y + button.y + button.height + 8);
    std::vector<std::vector<std::string>> received;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return !(received = Submissions()).empty(); }))
        << "nothing was posted (screenshots in " << failed_folder() << ")";
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ((std::vector<std::string>{"t=prefilled", "c=yes", "go=Go"}), received[0]);
    // The server's answer (a line of text) replaces the form: the markers go.
    ColourBox gone;
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot) && FindColour(shot, area, kButtonMarker, &gone) && gone.pixels == 0;
    })) << "the answer is not shown (screenshots in " << failed_folder() << ")";
}

// A click on the bold words a submit BUTTON shows (not on the button's
// own edge) posts the form with the button as its submitter. The words are
// positioned, so that the click lands on them rather than on the button
// taken as a whole: the button is found above them.
TEST_F(FormSubmitOnXvfb, AClickOnBoldWordsInsideAButtonPostsTheForm)
{
    const char kBoldColour[] = "#30a050";
    ASSERT_TRUE(LoopbackServer_Start(&server_, {NetHost_ServerScript("recording_server.py")}));
    const std::string page = "<form method=post action='http://127.0.0.1:" + std::to_string(server_.port) +
                             "/submit'><input type=hidden name=t value=given>"
                             "<div style='margin:24px 0 0 40px'><button type=submit name=go value=went>"
                             "<b style='position:relative; font-size:32px; background:" + kBoldColour + "'>Go on</b></button></div>"
                             "</form>";
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/button.html", Xvfb_MarkedPage(page)));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/button.html"));
    StartBrowser();
    const std::string shot = x_.folder + "/screen.png";
    PageArea area;
    ColourBox bold;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area) && FindColour(shot, area, kBoldColour, &bold) &&
               bold.pixels > 0;
    })) << "the button's bold words do not show (screenshots in " << failed_folder() << ")";
    Click(area.x + bold.x + bold.width / 2, area.y + bold.y + bold.height / 2);
    std::vector<std::vector<std::string>> received;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return !(received = Submissions()).empty(); }))
        << "nothing was posted (screenshots in " << failed_folder() << ")";
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ((std::vector<std::string>{"t=given", "go=went"}), received[0]);
}

// A textarea a person types two lines into, and one that the page fills
// with two lines, each sent by a form of each encoding: every line break
// reaches the server as CR LF (urlencoded as %0D%0A, which formdata.py
// decodes).
TEST_F(FormSubmitOnXvfb, TextareaLineBreaksAreSentAsCrLf)
{
    ASSERT_TRUE(LoopbackServer_Start(&server_, {NetHost_ServerScript("recording_server.py")}));
    const struct {
        const char *name, *form;   // the form's method and encoding attributes
        const char *request;       // how its request line begins
    } forms[] = {
        {"urlencoded", "method=post", "POST /submit-urlencoded"},
        {"multipart", "method=post enctype='multipart/form-data'", "POST /submit-multipart"},
        {"get", "method=get", "GET /submit-get?"},
    };
    for (const auto &f : forms) {
        const std::string marker = "<div style='margin:0 0 0 40px; width:200px; height:" +
                                   std::to_string(kMarkerHeight) + "px; background:";
        const std::string page = std::string("<form ") + f.form + " action='http://127.0.0.1:" +
                                 std::to_string(server_.port) + "/submit-" + f.name + "'>" + marker + kCheckMarker +
                                 "'></div><div style='margin:0 0 0 40px'>"
                                 "<textarea name=typed rows=3 cols=20></textarea></div>"
                                 "<div style='margin:0 0 0 40px'>"
                                 "<textarea name=given rows=3 cols=20>one\ntwo</textarea></div>" + marker + kButtonMarker + "'></div><div style='margin:0 0 0 40px; "
                                 "height:40px'><input type=submit name=go value=Go></div></form>";
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, std::string("/textarea-") + f.name + ".html", Xvfb_MarkedPage(page)));
    }
    StartBrowser();
    WaitSettled();
    const std::string shot = x_.folder + "/screen.png";
    for (const auto &f : forms) {
        SCOPED_TRACE(f.name);
        TypeAddress(Nginx_Url(&nginx_, std::string("/textarea-") + f.name + ".html"));
        PageArea area;
        ColourBox field, button;
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area) &&
                   FindColour(shot, area, kCheckMarker, &field) && field.pixels > 0 &&
                   FindColour(shot, area, kButtonMarker, &button) && button.pixels > 0;
        })) << "the form does not show (screenshots in " << failed_folder() << ")";
        // Inside the typed textarea, under its marker: the edit control opens there.
        Click(area.x + field.x + 12, area.y + field.y + field.height + 12);
        WaitSettled();
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool type --delay 20 first"));
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Return"));
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool type --delay 20 second"));
        WaitSettled();
        Click(area.x + button.x + 8, area.y + button.y + button.height + 8);
        std::vector<std::vector<std::string>> received;
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return !(received = RawSubmissions(f.request)).empty(); }))
            << "nothing was sent (screenshots in " << failed_folder() << ")";
        ASSERT_EQ(1u, received.size());
        EXPECT_EQ((std::vector<std::string>{"typed=b'first\\r\\nsecond'", "given=b'one\\r\\ntwo'", "go=b'Go'"}),
                  received[0]);
    }
}

}  // namespace
