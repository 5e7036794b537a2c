// protocol_versions_xvfb_test.cpp: the browser program on Xvfb against
// nginx speaking TLS 1.0 alone, with a self-signed certificate the test
// makes. By default (TLS 1.2 alone) the server is refused before any
// certificate question: the error box says the server chose a protocol
// version that is switched off, and nginx sees no request. The security page's TLS 1.0 switch, ticked
// and confirmed, reaches the running browser, and the same address then
// shows the page; a switch already stored is read at start. The boxes'
// texts are read as a person would copy them (Ctrl+C puts a message box's
// caption and text on the clipboard).
#include "e2e/menu_choice.h"

#include <algorithm>
#include <set>

namespace {

const char kEnterSecureCaption[] = "Security";   // also the security page's title
const char kQuestionCaption[] = "Security warning";
const char kErrorCaption[] = "Error";
// The security page at 96 DPI, in its own coordinates.
const int kTls10X = 13, kTls10Y = 79;            // its TLS 1.0 switch
const int kPageOkX = 21, kPageOkY = 253;         // its OK, in its menu bar

class ProtocolVersionsOnXvfb : public MenuOnXvfb {
protected:
    void SetUp() override
    {
        MenuOnXvfb::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::string dir = x_.folder;
        ASSERT_EQ(0, std::system(("cd " + ShellQuote(dir) +
                                  " && openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key -out server.pem"
                                  " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1")
                                     .c_str()));
        ASSERT_TRUE(Nginx_Start(&tls_, "    ssl on;\n    ssl_certificate " + dir + "/server.pem;\n    ssl_certificate_key " +
                                           dir + "/server.key;\n    ssl_protocols TLSv1;\n"
                                                 "    ssl_ciphers DEFAULT:@SECLEVEL=0;\n"));
        ASSERT_TRUE(Nginx_WriteFile(&tls_, "/page.html", Xvfb_MarkedPage(kPageBody)));
    }
    void TearDown() override
    {
        Nginx_Stop(&tls_);
        MenuOnXvfb::TearDown();
    }

    // Waits for a window of the browser titled `caption` that is none of
    // `known` (may be null).
    std::string WaitCaption(const std::string &caption, const std::set<std::string> *known = nullptr)
    {
        std::string box;
        EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] {
            for (const std::string &w : Dialogs())
                if (WindowName(w) == caption && !(known && known->count(w)))
                    box = w;
            return !box.empty();
        })) << "no box " << caption << " (screenshots in " << failed_folder() << ")";
        return box;
    }
    // The text a message box copies with Ctrl+C; empty when none came.
    std::string CopiedText(const std::string &box)
    {
        std::string text;
        Xvfb_Poll(kPageMs, [&] {
            if (Xvfb_Run(&x_, "xdotool windowfocus --sync " + box + " key ctrl+c") != 0)
                return false;
            text = Xvfb_Clipboard(&x_);
            return !text.empty();
        });
        return text;
    }
    // Focuses the box, presses `keys` and waits until it is gone.
    void Press(const std::string &box, const std::string &keys)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool windowfocus --sync " + box + " key " + keys));
        WaitGone(box);
    }
    void WaitGone(const std::string &box)
    {
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            std::vector<std::string> open = BrowserWindows();
            return std::find(open.begin(), open.end(), box) == open.end();
        })) << "the box stays (screenshots in " << failed_folder() << ")";
    }
    bool PageRequested()
    {
        for (const NginxRequest &r : Nginx_Log(&tls_))
            if (r.uri == "/page.html")
                return true;
        return false;
    }
    // Types the secure address and confirms entering a secure page.
    void AskFor(const std::string &path)
    {
        TypeAddress("https://127.0.0.1:" + std::to_string(tls_.port) + path);
        std::string enter = WaitCaption(kEnterSecureCaption);
        ASSERT_FALSE(enter.empty());
        Press(enter, "Return");
    }
    // Answers Yes to the self-signed certificate's question; the page shows.
    void AcceptAndExpectThePage()
    {
        std::string question = WaitCaption(kQuestionCaption);
        ASSERT_FALSE(question.empty());
        Press(question, "alt+y");
        ExpectPageShown(Nginx_Url(&nginx_, "/page.html"));
        EXPECT_TRUE(PageRequested());
    }

    NginxServer tls_;
};

TEST_F(ProtocolVersionsOnXvfb, Tls10ServerIsRefusedByDefaultAndReachedOnceTheSwitchAllowsIt)
{
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/page.html"));
    StartBrowser();
    ExpectPageShown(Nginx_Url(&nginx_, "/page.html"));
    const std::string before = StoredPreference("SSLVersion");
    EXPECT_TRUE(before.empty() || before == "0") << before;   // no older protocol

    AskFor("/page.html");
    std::string error = WaitCaption(kErrorCaption);
    ASSERT_FALSE(error.empty());
    ASSERT_TRUE(Xvfb_Screenshot(&x_, x_.folder + "/refused.png"));
    std::string words = CopiedText(error);
    EXPECT_NE(std::string::npos, words.find("the server chose a protocol version that is switched off")) << words;
    Press(error, "Return");
    EXPECT_FALSE(PageRequested()) << "the page was requested over TLS 1.0";

    // Security..., the TLS 1.0 switch as the screen shows it, then OK.
    std::set<std::string> known;
    for (const std::string &w : Dialogs())
        known.insert(w);
    ChooseFromMenuEnd(kMenuFromEndSecurity);
    const std::string security = WaitCaption(kEnterSecureCaption, &known);
    ASSERT_FALSE(security.empty());
    WaitSettled();
    const std::string shown = x_.folder + "/switch-before.png", changed = x_.folder + "/switch-after.png";
    ASSERT_TRUE(Xvfb_Screenshot(&x_, shown));
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + security + " " + std::to_string(kTls10X) + " " +
                                   std::to_string(kTls10Y) + " click 1"));
    ASSERT_TRUE(
        Xvfb_Poll(kPageMs, [&] { return Xvfb_Screenshot(&x_, changed) && Xvfb_CompareAE(shown, changed, 0) > 0; }))
        << "the switch did not change";
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + security + " " + std::to_string(kPageOkX) + " " +
                                   std::to_string(kPageOkY) + " click 1"));
    WaitGone(security);
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return StoredPreference("SSLVersion") == "4"; }))
        << StoredPreference("SSLVersion");

    AskFor("/page.html");
    AcceptAndExpectThePage();
}

// The switch stored before the browser starts is the engine's from the
// first load on.
TEST_F(ProtocolVersionsOnXvfb, StoredSwitchIsReadAtStart)
{
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/page.html"));
    SetPreference("SSLVersion", 4u);
    SetPreference("SSLVersionSafeDefault", 1u);
    StartBrowser();
    ExpectPageShown(Nginx_Url(&nginx_, "/page.html"));
    AskFor("/page.html");
    AcceptAndExpectThePage();
}

}  // namespace
