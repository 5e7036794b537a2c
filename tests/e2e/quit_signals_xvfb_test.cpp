// quit_signals_xvfb_test.cpp: the browser program ended by SIGTERM (a
// desktop logging out) or SIGINT (Ctrl+C in a terminal) ends as a close of
// its window does: with status 0, having written its cookies and its
// address history. A cookie that a site keeps for a day by Max-Age alone
// comes back to that site after a restart (nginx's access log shows the
// Cookie header it received); the typed address is in RE3.his.
#include "e2e/browser_fixture.h"

#include <csignal>
#include <string>

namespace {

// Each page sets a cookie of its own name that lives a day by Max-Age.
const char kCookieServer[] =
    "    location ~ ^/set-(\\w+)\\.html$ {\n"
    "        add_header Set-Cookie \"kept_$1=yes; Max-Age=86400; Path=/\";\n"
    "    }\n";

class QuitSignalsOnXvfb : public BrowserOnXvfb {
protected:
    QuitSignalsOnXvfb() : BrowserOnXvfb(kCookieServer) {}

    // The access-log line of the latest request for uri.
    bool Served(const std::string &uri, NginxRequest *out)
    {
        bool found = false;
        for (const NginxRequest &r : Nginx_Log(&nginx_))
            if (r.uri == uri) {
                *out = r;
                found = true;
            }
        return found;
    }
    // Types the address of uri and waits until nginx served it and the
    // page shows (its headers, and so its cookie, were taken).
    void Visit(const std::string &uri, NginxRequest *served)
    {
        TypeAddress(Nginx_Url(&nginx_, uri));
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Served(uri, served); })) << uri << " not requested";
        ExpectPageShown(Nginx_Url(&nginx_, "/page.html"));
    }
};

TEST_F(QuitSignalsOnXvfb, TermAndIntKeepCookiesAndHistoryAsACloseDoes)
{
    const struct {
        int signal;
        const char *name;
    } signals[] = {{SIGTERM, "term"}, {SIGINT, "int"}};
    for (const auto &s : signals) {
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, std::string("/set-") + s.name + ".html", Xvfb_MarkedPage(kPageBody)));
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, std::string("/check-") + s.name + ".html", Xvfb_MarkedPage(kPageBody)));
    }
    for (const auto &s : signals) {
        SCOPED_TRACE(s.name);
        const std::string set = std::string("/set-") + s.name + ".html";
        const std::string check = std::string("/check-") + s.name + ".html";
        StartBrowser();
        WaitSettled();
        NginxRequest served;
        Visit(set, &served);
        ASSERT_EQ(0, kill(browser_, s.signal));
        ASSERT_EQ(0, Xvfb_WaitExit(&x_, browser_, kStartMs)) << "the browser did not end by itself with status 0";
        const std::string history = CommandOutput("/usr/bin/python3 " +
                                                  ShellQuote(TestPaths_Source() + "/tests/tools/kv_read.py") + " " +
                                                  ShellQuote(home_ + "/data/RE3.his"));
        const std::string typed = Nginx_Url(&nginx_, set);
        EXPECT_NE(std::string::npos, history.find(typed.substr(typed.find("://") + 3))) << history;

        // After a restart the site gets its cookie back.
        StartBrowser();
        WaitSettled();
        Visit(check, &served);
        EXPECT_NE(std::string::npos, served.cookie.find(std::string("kept_") + s.name + "=yes"))
            << "Cookie: " << served.cookie;
        ASSERT_TRUE(Xvfb_CloseWindow(&x_, window_));
        ASSERT_EQ(0, Xvfb_WaitExit(&x_, browser_, kStartMs));
    }
}

}  // namespace
