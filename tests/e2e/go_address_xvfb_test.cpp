// go_address_xvfb_test.cpp: what Go sends for the text typed in the address
// box, in the browser program on Xvfb. A text without "://" goes out with
// "http://" in front, even when it starts with what reads as a scheme of
// its own: "about:blank@127.0.0.1:P/x" becomes an http address whose user
// name is "about" (and nginx is asked for /x); a text with "://" goes out
// as typed.
#include "browser_fixture.h"

namespace {

class GoAddressOnXvfb : public BrowserOnXvfb {
protected:
    bool Requested(const std::string &uri)
    {
        for (const NginxRequest &r : Nginx_Log(&nginx_))
            if (r.uri == uri)
                return true;
        return false;
    }
};

TEST_F(GoAddressOnXvfb, TextWithoutSchemeSlashesGoesOutAsHttp)
{
    const std::string host = "127.0.0.1:" + std::to_string(nginx_.port);
    const struct {
        std::string typed, uri;   // nginx is asked for `uri`
    } cases[] = {
        {host + "/host-and-port.html", "/host-and-port.html"},
        {"http://" + host + "/with-scheme.html", "/with-scheme.html"},
        {"about:blank@" + host + "/about-blank.html", "/about-blank.html"},
    };
    for (const auto &c : cases)
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, c.uri, Xvfb_MarkedPage(kPageBody)));
    StartBrowser();
    WaitSettled();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        TypeAddress(c.typed);
        EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return Requested(c.uri); })) << "nginx was not asked for " << c.uri;
    }
}

}  // namespace
