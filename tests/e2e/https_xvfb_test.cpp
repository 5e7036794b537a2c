// https_xvfb_test.cpp: an https address typed into the address box of the
// browser program, against nginx with a self-signed certificate the test
// makes: the certificate question comes up, Yes shows the page, and the
// address bar's page-security button turns on.
#include "browser_fixture.h"

#include <algorithm>

namespace {

class HttpsOnXvfb : public BrowserOnXvfb {
protected:
    void SetUp() override
    {
        BrowserOnXvfb::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::string dir = x_.folder;
        ASSERT_EQ(0, std::system(("cd " + ShellQuote(dir) +
                                  " && openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key -out server.pem"
                                  " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1")
                                     .c_str()));
        ASSERT_TRUE(Nginx_Start(&tls_, "    ssl on;\n    ssl_certificate " + dir + "/server.pem;\n    ssl_certificate_key " +
                                           dir + "/server.key;\n"));
        ASSERT_TRUE(Nginx_WriteFile(&tls_, "/page.html", Xvfb_MarkedPage(kPageBody)));
    }
    void TearDown() override
    {
        Nginx_Stop(&tls_);
        BrowserOnXvfb::TearDown();
    }

    // The top band's right end, where the address bar's page-security
    // button stands, as a PNG of its own.
    bool BandEnd(const std::string &png)
    {
        const std::string shot = x_.folder + "/band-shot.png";
        if (!Xvfb_Screenshot(&x_, shot))
            return false;
        int status = -1;
        CommandOutput("convert " + ShellQuote(shot) + " -crop 30x26+450+26 +repage " + ShellQuote(png), &status);
        return status == 0;
    }

    NginxServer tls_;
};

TEST_F(HttpsOnXvfb, TypedAddressAsksAboutTheCertificateThenShowsThePageAndTheLock)
{
    StartBrowser();
    WaitSettled();
    // The plain page first: its band end is the look without the lock.
    TypeAddress("127.0.0.1:" + std::to_string(nginx_.port) + "/page.html");
    ExpectPageShown(Nginx_Url(&nginx_, "/page.html"));
    const std::string plain = x_.folder + "/band-plain.png", secure = x_.folder + "/band-secure.png";
    ASSERT_TRUE(BandEnd(plain));

    TypeAddress("https://127.0.0.1:" + std::to_string(tls_.port) + "/page.html");
    // Entering a secure page is confirmed first (Yes is its default
    // button), then the certificate question comes (No is its default:
    // Yes is given by its key).
    const std::string captions[] = {"Security", "Security warning"};
    const std::string keys[] = {"Return", "alt+y"};
    for (int i = 0; i < 2; i++) {
        const std::string &caption = captions[i];
        std::string box;
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            for (const std::string &w : BrowserWindows())
                if (w != window_ &&
                    CommandOutput("DISPLAY=" + x_.display + " xdotool getwindowname " + w + " 2>/dev/null") ==
                        caption + "\n")
                    box = w;
            return !box.empty();
        })) << "no box " << caption;
        ASSERT_TRUE(Xvfb_Screenshot(&x_, x_.folder + "/box-" + std::to_string(i) + ".png"));
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool windowfocus --sync " + box + " key " + keys[i]));
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            std::vector<std::string> open = BrowserWindows();
            return std::find(open.begin(), open.end(), box) == open.end();
        })) << "the box stays: " << caption;
    }
    // The same page as the plain server's.
    ExpectPageShown(Nginx_Url(&nginx_, "/page.html"));
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return BandEnd(secure) && Xvfb_CompareAE(plain, secure, 0) > 0; }))
        << "the security button did not change (pictures in " << failed_folder() << ")";
    ASSERT_TRUE(Xvfb_Screenshot(&x_, x_.folder + "/secure-page.png"));
}

}  // namespace
