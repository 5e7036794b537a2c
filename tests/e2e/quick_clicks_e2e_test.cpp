// quick_clicks_e2e_test.cpp: clicks in quick succession in the browser
// program on Xvfb, as one xdotool command with no wait between them: a
// click on a check box right before a click on the submit button, and a
// double click on the box before the submit. The recording server
// receives what every click did (read back by tests/tools/formdata.py):
// no click is lost.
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
    auto marker = [](const char *colour) {
        return "<div style='margin:0 0 0 40px; width:200px; height:" + std::to_string(kMarkerHeight) +
               "px; background:" + colour + "'></div>";
    };
    return "<form method=post action='http://127.0.0.1:" + std::to_string(port) + "/submit'>"
           "<div style='margin:24px 0 0 40px; height:60px'><input name=t value=prefilled size=12></div>" +
           marker(kCheckMarker) + "<div style='margin:0 0 0 40px; height:40px'><input type=checkbox name=c value=yes></div>" +
           marker(kButtonMarker) + "<div style='margin:0 0 0 40px; height:40px'><input type=submit name=go value=Go></div>"
           "</form>";
}

class QuickClicksOnXvfb : public BrowserOnXvfb {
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
        for (const std::string &path : RecordedRequests(&server_, x_.folder + "/requests", {"POST /submit"}))
            out.push_back(CommandLines(
                "python3 " + ShellQuote(TestPaths_Source() + "/tests/tools/formdata.py") + " " + ShellQuote(path) +
                " | python3 -c 'import json,sys\n"
                "for f in json.load(sys.stdin)[\"fields\"]: print(bytes.fromhex(f[\"name\"]).decode(\"latin-1\") + "
                "\"=\" + bytes.fromhex(f.get(\"value\", \"\")).decode(\"latin-1\"))'"));
        return out;
    }
};

TEST_F(QuickClicksOnXvfb, ClicksInQuickSuccessionAreAllTaken)
{
    // {box} and {submit} stand for the controls' screen points.
    const struct {
        const char *name;
        const char *clicks;   // xdotool words
        std::vector<std::string> posted;
    } cases[] = {
        {"box, then submit", "mousemove {box} click 1 mousemove {submit} click 1", {"t=prefilled", "c=yes", "go=Go"}},
        {"double click on the box, then submit", "mousemove {box} click --repeat 2 --delay 60 1 mousemove {submit} click 1",
         {"t=prefilled", "go=Go"}},
        {"box three times, then submit",
         "mousemove {box} click 1 click 1 click 1 mousemove {submit} click 1", {"t=prefilled", "c=yes", "go=Go"}},
    };
    ASSERT_TRUE(LoopbackServer_Start(&server_, {NetHost_ServerScript("recording_server.py")}));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/form.html", Xvfb_MarkedPage(FormPage(server_.port))));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/form.html?0"));
    StartBrowser();
    const std::string shot = x_.folder + "/screen.png";
    size_t index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (index > 0)
            TypeAddress(Nginx_Url(&nginx_, "/form.html?" + std::to_string(index)));
        PageArea area;
        ColourBox check, button;
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area) &&
                   FindColour(shot, area, kCheckMarker, &check) && check.pixels > 0 &&
                   FindColour(shot, area, kButtonMarker, &button) && button.pixels > 0;
        })) << "the form does not show (screenshots in " << failed_folder() << ")";
        // Just inside each control's top left corner, under its marker.
        const std::string box = std::to_string(area.x + check.x + 6) + " " +
                                std::to_string(area.y + check.y + check.height + 6);
        const std::string submit = std::to_string(area.x + button.x + 8) + " " +
                                   std::to_string(area.y + button.y + button.height + 8);
        std::string clicks = c.clicks;
        for (auto [word, point] : {std::make_pair(std::string("{box}"), box), std::make_pair(std::string("{submit}"), submit)})
            for (size_t at; (at = clicks.find(word)) != std::string::npos;)
                clicks.replace(at, word.size(), point);
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool " + clicks));
        std::vector<std::vector<std::string>> received;
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return (received = Submissions()).size() > index; }))
            << "nothing was posted (screenshots in " << failed_folder() << ")";
        ASSERT_EQ(index + 1, received.size());
        EXPECT_EQ(c.posted, received[index]);
        // The server's answer replaces the form.
        ColourBox gone;
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            return Xvfb_Screenshot(&x_, shot) && FindColour(shot, area, kButtonMarker, &gone) && gone.pixels == 0;
        })) << "the answer is not shown (screenshots in " << failed_folder() << ")";
        index++;
    }
}

}  // namespace
