// public_suffix_xvfb_test.cpp: the browser program asks the public-suffix
// list, as every tool does. Names under a public suffix (github.io, co.uk)
// belong to unrelated parties: a cookie one of them sets for the whole
// suffix is refused, and a certificate for "*.co.uk" names no bank.
//
// The browser reaches a.github.io, b.github.io and bank.co.uk through a
// loopback proxy (its proxy preference) that maps those names to nginx on
// 127.0.0.1, keeping the name in the Host header and the TLS handshake.
#include "browser_fixture.h"

#include "support/net_host.h"

namespace {

const char kCookieServer[] =
    "    location = /set.html {\n"
    "        add_header Set-Cookie \"shared=1; Domain=.github.io; Path=/\";\n"
    "        add_header Set-Cookie \"own=1; Path=/\";\n"
    "    }\n";

class PublicSuffixOnXvfb : public BrowserOnXvfb {
protected:
    PublicSuffixOnXvfb() : BrowserOnXvfb(kCookieServer) {}

    void TearDown() override
    {
        LoopbackServer_Stop(&proxy_);
        BrowserOnXvfb::TearDown();
    }

    // The proxy maps each name to its port; the browser uses it for every address.
    void StartProxy(const std::vector<std::pair<std::string, int>> &names)
    {
        std::vector<std::string> args = {NetHost_ServerScript("connect_proxy.py")};
        for (const auto &n : names)
            args.push_back(n.first + "=" + std::to_string(n.second));
        ASSERT_TRUE(LoopbackServer_Start(&proxy_, args));
        SetPreference("UseProxy", 1u);
        SetPreference("ProxyHost", std::string("127.0.0.1"));
        SetPreference("ProxyPort", (uint32_t)proxy_.port);
    }

    // The access-log line of the first request for uri, once nginx served it.
    static bool Served(const NginxServer &server, const std::string &uri, NginxRequest *out)
    {
        for (const NginxRequest &r : Nginx_Log(&server))
            if (r.uri == uri) {
                *out = r;
                return true;
            }
        return false;
    }

    LoopbackServer proxy_;
};

TEST_F(PublicSuffixOnXvfb, ACookieForAPublicSuffixReachesNoOtherSite)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/set.html", Xvfb_MarkedPage(kPageBody)));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/check.html", Xvfb_MarkedPage(kPageBody)));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/again.html", Xvfb_MarkedPage(kPageBody)));
    StartProxy({{"a.github.io", nginx_.port}, {"b.github.io", nginx_.port}});
    StartBrowser();
    WaitSettled();

    NginxRequest set, check, again;
    TypeAddress("http://a.github.io/set.html");
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Served(nginx_, "/set.html", &set); })) << "a.github.io not reached";
    // Shown, so its cookies were taken (the same page straight from nginx is the picture).
    ExpectPageShown(Nginx_Url(&nginx_, "/page.html"));
    TypeAddress("http://b.github.io/check.html");
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Served(nginx_, "/check.html", &check); })) << "b.github.io not reached";
    EXPECT_EQ(std::string::npos, check.cookie.find("shared=1"))
        << "a.github.io's cookie for .github.io reached b.github.io: " << check.cookie;
    // The jar works through the proxy: a.github.io's own cookie comes back to it.
    TypeAddress("http://a.github.io/again.html");
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Served(nginx_, "/again.html", &again); }));
    EXPECT_NE(std::string::npos, again.cookie.find("own=1")) << again.cookie;
    EXPECT_EQ(std::string::npos, again.cookie.find("shared=1")) << again.cookie;
}

// The certificate names "*.co.uk" only. co.uk is a public suffix, so
// "*.co.uk" names no host: the certificate question at bank.co.uk names
// the name as wrong besides the unknown issuer. Were "*.co.uk" taken to
// name bank.co.uk, only the issuer would be asked about.
TEST_F(PublicSuffixOnXvfb, AWildcardOverAPublicSuffixNamesNoHost)
{
    const std::string dir = x_.folder;
    ASSERT_EQ(0, std::system(("cd " + ShellQuote(dir) +
                              " && openssl req -x509 -newkey rsa:2048 -nodes -keyout co_uk.key -out co_uk.pem"
                              " -days 2 -subj '/CN=*.co.uk' -addext 'subjectAltName=DNS:*.co.uk' >/dev/null 2>&1")
                                 .c_str()));
    NginxServer tls;
    ASSERT_TRUE(Nginx_Start(&tls, "    ssl on;\n    ssl_certificate " + dir + "/co_uk.pem;\n    ssl_certificate_key " +
                                      dir + "/co_uk.key;\n"));
    ASSERT_TRUE(Nginx_WriteFile(&tls, "/bank.html", Xvfb_MarkedPage(kPageBody)));
    StartProxy({{"bank.co.uk", tls.port}});
    StartBrowser();
    WaitSettled();

    // bank.co.uk: every question (entering a secure page, the certificate)
    // answered Yes until the page is served.
    NginxRequest served;
    std::vector<std::string> warnings;
    std::string question;
    TypeAddress("https://bank.co.uk/bank.html");
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        for (const std::string &box : Dialogs()) {
            const std::string name = WindowName(box);
            if (name == "Security" || name == "Security warning") {
                if (name == "Security warning") {
                    warnings.push_back(box);
                    // The question's words, copied as a person would (Ctrl+C).
                    if (Xvfb_Run(&x_, "xdotool windowfocus --sync " + box + " key ctrl+c") == 0)
                        question += Xvfb_Clipboard(&x_);
                }
                // The certificate question's default is No: Yes by its key.
                Xvfb_Run(&x_, "xdotool windowfocus --sync " + box + " key " +
                                  (name == "Security warning" ? "alt+y" : "Return"));
            }
        }
        return Served(tls, "/bank.html", &served);
    })) << "bank.co.uk not served";
    ExpectPageShown(Nginx_Url(&nginx_, "/page.html"));
    EXPECT_FALSE(warnings.empty()) << "no certificate question for a self-signed certificate";

    EXPECT_NE(std::string::npos, question.find("does not match the address of the site"))
        << "bank.co.uk's certificate was taken to name bank.co.uk: " << question;
    Nginx_Stop(&tls);
}

}  // namespace
