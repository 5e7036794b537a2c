// wml_walk_xvfb_test.cpp: a person's walk through WML decks in the browser
// program on Xvfb (WML on): a timer card moves on by itself, a card's
// forward-entry event sends the browser on, an anchor's go posts its
// postfields (URL-encoded, read back by tests/tools/formdata.py from the
// recording server) and the server's answer is shown; an img shows its
// picture at its own size. Each card shows its
// title in the window's.
#include "e2e/wml_fixture.h"

#include <string>
#include <vector>

#include "support/net_host.h"
#include "support/recorded_requests.h"

namespace {

const char kLinkBlue[] = "#0000ff";

std::string Deck(int port)
{
    return "<?xml version=\"1.0\"?>\n<wml>"
           "<card id=\"timed\" title=\"Waiting\" ontimer=\"#after\"><timer value=\"10\"/><p>a second</p></card>"
           "<card id=\"after\" title=\"After timer\"><p>on</p></card>"
           "<card id=\"enter\" title=\"Entering\"><onevent type=\"onenterforward\"><go href=\"#entered\"/></onevent>"
           "<p>passing</p></card>"
           "<card id=\"entered\" title=\"Entered\"><p>here</p></card>"
           "<card id=\"post\" title=\"Posting\"><p><anchor>send it<go href=\"http://127.0.0.1:" +
           std::to_string(port) +
           "/submit\" method=\"post\"><postfield name=\"a\" value=\"x y&amp;z\"/>"
           "<postfield name=\"b\" value=\"$(v)\"/></go></anchor></p></card>"
           "<card id=\"picture\" title=\"Picture\"><p><img src=\"red.png\" alt=\"red\"/></p></card></wml>\n";
}

class WmlWalkOnXvfb : public WmlOnXvfb {
protected:
    LoopbackServer server_;
    void SetUp() override
    {
        WmlOnXvfb::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(LoopbackServer_Start(&server_, {NetHost_ServerScript("recording_server.py")}));
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/wml/walk.wml", Deck(server_.port)));
        // A 24 x 16 picture of one colour, made here.
        ASSERT_EQ(0, system(("convert -size 24x16 xc:'#e02020' " + ShellQuote(nginx_.root + "/wml/red.png")).c_str()));
    }
    void TearDown() override
    {
        LoopbackServer_Stop(&server_);
        WmlOnXvfb::TearDown();
    }
    // The /submit requests' fields, "name=value" in order, one list each.
    std::vector<std::vector<std::string>> Submissions()
    {
        std::vector<std::vector<std::string>> out;
        for (const std::string &path : RecordedRequests(&server_, x_.folder + "/requests", {"POST /submit"}))
            out.push_back(CommandLines(
                "/usr/bin/python3 " + ShellQuote(TestPaths_Source() + "/tests/tools/formdata.py") + " " +
                ShellQuote(path) +
                " | /usr/bin/python3 -c 'import json,sys\n"
                "for f in json.load(sys.stdin)[\"fields\"]: print(bytes.fromhex(f[\"name\"]).decode(\"latin-1\") + "
                "\"=\" + bytes.fromhex(f.get(\"value\", \"\")).decode(\"latin-1\"))'"));
        return out;
    }
};

TEST_F(WmlWalkOnXvfb, TimerEntryEventAndPostedGo)
{
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/wml/walk.wml#timed"));
    StartBrowser();
    std::string seen;
    // The timer card moves on by itself.
    EXPECT_TRUE(TitleBecomes("After timer", &seen)) << seen << " (screenshots in " << failed_folder() << ")";
    // A card entered forward runs its event's go.
    TypeAddress(Nginx_Url(&nginx_, "/wml/walk.wml#enter"));
    EXPECT_TRUE(TitleBecomes("Entered", &seen)) << seen << " (screenshots in " << failed_folder() << ")";
    // The anchor's go posts both fields, the unset variable as nothing.
    TypeAddress(Nginx_Url(&nginx_, "/wml/walk.wml#post"));
    ASSERT_TRUE(TitleBecomes("Posting", &seen)) << seen;
    const std::string shot = x_.folder + "/screen.png";
    PageArea page;
    page.y = 52;
    page.width = 480;
    page.height = 520;
    ColourBox link;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot) && FindColour(shot, page, kLinkBlue, &link) && link.pixels > 0;
    })) << "no anchor drawn (screenshots in " << failed_folder() << ")";
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(page.x + link.x + link.width / 2) + " " +
                                   std::to_string(page.y + link.y + link.height / 2) + " click 1"));
    std::vector<std::vector<std::string>> received;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return !(received = Submissions()).empty(); }))
        << "nothing was posted (screenshots in " << failed_folder() << ")";
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ((std::vector<std::string>{"a=x y&z", "b="}), received[0]);
    // The server's answer replaces the card: its title goes.
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return WindowName(window_).find("Posting") == std::string::npos; }))
        << "the answer is not shown (screenshots in " << failed_folder() << ")";
}

TEST_F(WmlWalkOnXvfb, ImageShowsAtItsSize)
{
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/wml/walk.wml#picture"));
    StartBrowser();
    std::string seen;
    ASSERT_TRUE(TitleBecomes("Picture", &seen)) << seen;
    const std::string shot = x_.folder + "/screen.png";
    PageArea page;
    page.y = 52;
    page.width = 480;
    page.height = 520;
    ColourBox red;
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot) && FindColour(shot, page, "#e02020", &red) && red.width == 24 &&
               red.height == 16 && red.pixels == 24 * 16;
    })) << red.width << "x" << red.height << " " << red.pixels << " (screenshots in " << failed_folder() << ")";
}

}  // namespace
