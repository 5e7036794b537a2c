// link_keys_e2e_test.cpp: following a link from the keyboard in the
// browser program on Xvfb. Tab puts the focus on the page's link; Return,
// the keypad's Enter and Space each follow it as a click does: the link's
// click handler runs first (it sets a cookie), then the page it names is
// requested, carrying that cookie. nginx's access log is the witness.
#include "e2e/browser_fixture.h"

#include <string>

namespace {

const char kLinkColour[] = "#40c0e0";

// A page whose one link, a coloured block, leads to /to-NAME.html; its
// click handler marks the cookie with the key's name.
std::string LinkPage(const std::string &name)
{
    return "<div style=\"margin-left:30px\"><a href=\"/to-" + name + ".html\" onclick=\"document.cookie='clicked=" +
           name + "'\" style=\"display:block; width:140px; height:30px; margin:30px 40px; background:" +
           kLinkColour + "\">follow</a><p>below the link</p></div>\n";
}

class LinkKeysOnXvfb : public BrowserOnXvfb {
protected:
    // The access-log line of the first request for uri, once nginx served it.
    bool Served(const std::string &uri, NginxRequest *out)
    {
        for (const NginxRequest &r : Nginx_Log(&nginx_))
            if (r.uri == uri) {
                *out = r;
                return true;
            }
        return false;
    }
};

TEST_F(LinkKeysOnXvfb, ReturnKeypadEnterAndSpaceFollowTheFocusedLink)
{
    const struct {
        const char *key;    // xdotool's name of the key
        const char *name;
    } keys[] = {{"Return", "return"}, {"KP_Enter", "keypad-enter"}, {"space", "space"}};
    for (const auto &k : keys) {
        ASSERT_TRUE(
            Nginx_WriteFile(&nginx_, std::string("/from-") + k.name + ".html", Xvfb_MarkedPage(LinkPage(k.name))));
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, std::string("/to-") + k.name + ".html", Xvfb_MarkedPage(kPageBody)));
    }
    StartBrowser();
    WaitSettled();
    const std::string shot = x_.folder + "/screen.png";
    for (const auto &k : keys) {
        SCOPED_TRACE(k.name);
        const std::string to = std::string("/to-") + k.name + ".html";
        TypeAddress(Nginx_Url(&nginx_, std::string("/from-") + k.name + ".html"));
        PageArea area;
        ColourBox link;
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area) &&
                   FindColour(shot, area, kLinkColour, &link) && link.pixels > 0;
        })) << "the link does not show (screenshots in " << failed_folder() << ")";
        // The page takes the keyboard (a click on its background, below
        // the link) and Tab, pressed 0.3 s after the click, focuses the
        // link. The click reaches the page first although by then it may
        // still wait in the page's queue (the engine is held for half a
        // second after a press). The key follows the link.
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(area.x + area.width / 2) + " " +
                                       std::to_string(area.y + area.height - 10) + " click 1 sleep 0.3 key Tab"));
        WaitSettled();
        ASSERT_EQ(0, Xvfb_Run(&x_, std::string("xdotool key ") + k.key));
        NginxRequest followed;
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Served(to, &followed); }))
            << to << " was never requested (screenshots in " << failed_folder() << ")";
        EXPECT_NE(std::string::npos, followed.cookie.find(std::string("clicked=") + k.name))
            << "the link's click handler did not run before the load: Cookie " << followed.cookie;
        ExpectPageShown(Nginx_Url(&nginx_, "/page.html"));
    }
}

}  // namespace
