// certificate_question_xvfb_test.cpp: the browser program on Xvfb against
// nginx serving a self-signed certificate the test makes for 127.0.0.1.
// The certificate question names the server and the reason, offers the
// certificate, and Enter answers No: the page is not requested and the
// error box says the certificate was refused. Yes shows the page with the
// page-security button crossed in red, unlike a verified page's lock.
// A Yes holds for that certificate on that server only: a second
// self-signed server on the same port, or the first certificate on another
// port, is asked about again.
// A server that refuses the handshake with an alert gets an error box that
// names the alert in words. A server whose certificate has a 1,024-bit RSA
// key, or is signed over SHA-1 below its issuer, is refused without a
// question, and the error box says why.
// The boxes' texts are read as a person would copy them (Ctrl+C puts a
// message box's caption and text on the clipboard).
#include "browser_fixture.h"
#include "engine/tls/protocol/tls_loopback.h"

#include <algorithm>

namespace {

const char kQuestionCaption[] = "Security warning";
const char kEnterSecureCaption[] = "Security";
const char kErrorCaption[] = "Error";
const char kDetailCaption[] = "Certificate";

class CertificateQuestionOnXvfb : public BrowserOnXvfb {
protected:
    void SetUp() override
    {
        BrowserOnXvfb::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::string dir = x_.folder;
        for (const char *name : {"server", "other"})
            ASSERT_EQ(0, std::system(("cd " + ShellQuote(dir) + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout " +
                                      name + ".key -out " + name +
                                      ".pem -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
                                      " >/dev/null 2>&1")
                                         .c_str()));
        ASSERT_TRUE(Serve(&tls_, "server"));
    }
    // nginx with the named certificate (on server->fixed_port when set),
    // serving the marked page.
    bool Serve(NginxServer *server, const std::string &certificate)
    {
        const std::string dir = x_.folder;
        return Nginx_Start(server, "    ssl on;\n    ssl_certificate " + dir + "/" + certificate +
                                       ".pem;\n    ssl_certificate_key " + dir + "/" + certificate + ".key;\n") &&
               Nginx_WriteFile(server, "/page.html", Xvfb_MarkedPage(kPageBody));
    }
    void TearDown() override
    {
        Nginx_Stop(&other_);
        Nginx_Stop(&tls_);
        BrowserOnXvfb::TearDown();
    }

    // Waits for a window of the browser titled `caption`.
    std::string WaitCaption(const std::string &caption)
    {
        std::string box;
        EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] {
            for (const std::string &w : Dialogs())
                if (WindowName(w) == caption)
                    box = w;
            return !box.empty();
        })) << "no box " << caption << " (screenshots in " << failed_folder() << ")";
        return box;
    }
    // The text a message box copies with Ctrl+C, read back from the
    // clipboard; empty when none came.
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
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            std::vector<std::string> open = BrowserWindows();
            return std::find(open.begin(), open.end(), box) == open.end();
        })) << "the box stays after " << keys;
    }
    bool PageRequested()
    {
        for (const NginxRequest &r : Nginx_Log(&tls_))
            if (r.uri == "/page.html")
                return true;
        return false;
    }
    // Pixels of a strong red in the top band's right end, where the
    // address bar's page-security button stands.
    long RedInBandEnd()
    {
        const std::string shot = x_.folder + "/band-shot.png";
        if (!Xvfb_Screenshot(&x_, shot))
            return -1;
        std::string out = CommandOutput(
            "/usr/bin/python3 -c " +
            ShellQuote("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
                       "box = im.crop((450, 26, 480, 52))\n"
                       "print(sum(1 for p in box.getdata() if p[0] > 180 and p[1] < 60 and p[2] < 60))\n") +
            " " + ShellQuote(shot) + " 2>/dev/null");
        return out.empty() ? -1 : std::atol(out.c_str());
    }
    void AskFor(const std::string &path)
    {
        TypeAddress("https://127.0.0.1:" + std::to_string(tls_.port) + path);
        // Entering a secure page is confirmed first (Yes is that box's default).
        std::string enter = WaitCaption(kEnterSecureCaption);
        ASSERT_FALSE(enter.empty());
        Press(enter, "Return");
    }

    NginxServer tls_, other_;
};

TEST_F(CertificateQuestionOnXvfb, QuestionNamesServerAndReasonAndEnterRefuses)
{
    StartBrowser();
    WaitSettled();
    AskFor("/page.html");
    std::string question = WaitCaption(kQuestionCaption);
    ASSERT_FALSE(question.empty());
    ASSERT_TRUE(Xvfb_Screenshot(&x_, x_.folder + "/question.png"));
    std::string text = CopiedText(question);
    const std::string server = "127.0.0.1:" + std::to_string(tls_.port);
    EXPECT_NE(std::string::npos, text.find("The certificate of " + server + " could not be verified")) << text;
    EXPECT_NE(std::string::npos, text.find("self-signed")) << text;
    // View Certificate shows the server's certificate; closing it brings
    // the question back.
    Press(question, "alt+v");
    std::string detail = WaitCaption(kDetailCaption);
    ASSERT_FALSE(detail.empty());
    ASSERT_TRUE(Xvfb_Screenshot(&x_, x_.folder + "/detail.png"));
    Press(detail, "Escape");
    question = WaitCaption(kQuestionCaption);
    ASSERT_FALSE(question.empty());
    // Enter takes the default button: No.
    Press(question, "Return");
    std::string error = WaitCaption(kErrorCaption);
    ASSERT_FALSE(error.empty());
    std::string words = CopiedText(error);
    EXPECT_NE(std::string::npos, words.find("the server's certificate was refused: no trusted root")) << words;
    Press(error, "Return");
    EXPECT_FALSE(PageRequested()) << "the page was requested after No";
}

TEST_F(CertificateQuestionOnXvfb, YesShowsThePageMarkedAsAnException)
{
    StartBrowser();
    WaitSettled();
    // The plain page first: no red where the security button stands.
    TypeAddress("127.0.0.1:" + std::to_string(nginx_.port) + "/page.html");
    ExpectPageShown(Nginx_Url(&nginx_, "/page.html"));
    EXPECT_EQ(0, RedInBandEnd());

    AskFor("/page.html");
    std::string question = WaitCaption(kQuestionCaption);
    ASSERT_FALSE(question.empty());
    Press(question, "alt+y");
    ExpectPageShown(Nginx_Url(&nginx_, "/page.html"));
    EXPECT_TRUE(PageRequested());
    long red = -1;
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return (red = RedInBandEnd()) > 20; }))
        << red << " red pixels at the security button (screenshots in " << failed_folder() << ")";
    ASSERT_TRUE(Xvfb_Screenshot(&x_, x_.folder + "/exception-page.png"));
}

// A Yes to the first self-signed server, then a second one with another
// self-signed certificate on the same port: asked about again (not loaded
// under the first one's Yes), and No keeps its page from being requested.
// The first certificate back on the port is known; on another port it is
// asked about.
TEST_F(CertificateQuestionOnXvfb, SecondSelfSignedServerAfterAYesIsAskedAgain)
{
    SetPreference("ConfirmAtProtocolChange", 0u);
    StartBrowser();
    WaitSettled();
    const int port = tls_.port;
    auto url = [](const NginxServer &server, const std::string &path) {
        return "https://127.0.0.1:" + std::to_string(server.port) + path;
    };
    auto requested = [](const NginxServer &server, const std::string &path) {
        for (const NginxRequest &r : Nginx_Log(&server))
            if (r.uri == path)
                return true;
        return false;
    };
    // The first server: asked, Yes, shown.
    TypeAddress(url(tls_, "/page.html?first"));
    std::string question = WaitCaption(kQuestionCaption);
    ASSERT_FALSE(question.empty());
    Press(question, "alt+y");
    ExpectPageShown(Nginx_Url(&nginx_, "/page.html"));
    ASSERT_TRUE(requested(tls_, "/page.html?first"));

    // The second server on the same port.
    Nginx_Stop(&tls_);
    tls_.fixed_port = port;
    ASSERT_TRUE(Serve(&tls_, "other")) << "no second server on port " << port;
    TypeAddress(url(tls_, "/page.html?second"));
    question = WaitCaption(kQuestionCaption);
    ASSERT_FALSE(question.empty()) << "the second server was not asked about";
    std::string text = CopiedText(question);
    EXPECT_NE(std::string::npos, text.find("The certificate of 127.0.0.1:" + std::to_string(port))) << text;
    EXPECT_NE(std::string::npos, text.find("self-signed")) << text;
    Press(question, "Return");   // No
    std::string error = WaitCaption(kErrorCaption);
    ASSERT_FALSE(error.empty());
    Press(error, "Return");
    EXPECT_FALSE(requested(tls_, "/page.html?second")) << "the second server's page was requested after No";

    // The first certificate back on the port: its Yes holds, no question.
    Nginx_Stop(&tls_);
    tls_.fixed_port = port;
    ASSERT_TRUE(Serve(&tls_, "server")) << "the first server did not come back on port " << port;
    TypeAddress(url(tls_, "/page.html?back"));
    ExpectPageShown(Nginx_Url(&nginx_, "/page.html"));
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return requested(tls_, "/page.html?back"); }));

    // The first certificate on another port: another server, asked about.
    ASSERT_TRUE(Serve(&other_, "server"));
    TypeAddress(url(other_, "/page.html?elsewhere"));
    question = WaitCaption(kQuestionCaption);
    ASSERT_FALSE(question.empty()) << "the same certificate on another port was not asked about";
    Press(question, "Return");
    error = WaitCaption(kErrorCaption);
    ASSERT_FALSE(error.empty());
    Press(error, "Return");
}

// A server that speaks only TLS 1.3 answers the hello with the fatal alert
// protocol_version: the error box names it and says what it means.
TEST_F(CertificateQuestionOnXvfb, AnAlertFromTheServerIsSaidInWords)
{
    NginxServer modern;
    const std::string dir = x_.folder;
    ASSERT_TRUE(Nginx_Start(&modern, "    ssl on;\n    ssl_protocols TLSv1.3;\n    ssl_certificate " + dir +
                                         "/server.pem;\n    ssl_certificate_key " + dir + "/server.key;\n"));
    StartBrowser();
    WaitSettled();
    TypeAddress("https://127.0.0.1:" + std::to_string(modern.port) + "/page.html");
    std::string enter = WaitCaption(kEnterSecureCaption);
    ASSERT_FALSE(enter.empty());
    Press(enter, "Return");
    std::string error = WaitCaption(kErrorCaption);
    ASSERT_FALSE(error.empty());
    ASSERT_TRUE(Xvfb_Screenshot(&x_, x_.folder + "/alert-box.png"));
    std::string words = CopiedText(error);
    EXPECT_NE(std::string::npos,
              words.find("the server sent the alert protocol_version (70): it refuses the protocol versions offered"))
        << words;
    Press(error, "Return");
    Nginx_Stop(&modern);
}

// Weak certificates are refused outright: no question (a Yes could not
// accept them), and the error box names the reason. openssl s_server
// serves them (nginx's library refuses to load a 1,024-bit key).
TEST_F(CertificateQuestionOnXvfb, WeakKeyAndSha1ServersAreRefusedWithWords)
{
    const std::string dir = x_.folder;
    const std::string make =
        "cd " + ShellQuote(dir) +
        " && openssl req -x509 -newkey rsa:1024 -nodes -keyout weak.key -out weak.pem -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1"
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=qv-ca"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
        " && openssl req -newkey rsa:2048 -nodes -keyout sha1.key -out sha1.csr -subj /CN=127.0.0.1"
        " && printf 'basicConstraints=critical,CA:FALSE\\nsubjectAltName=IP:127.0.0.1\\n' > sha1.ext"
        " && openssl x509 -req -in sha1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out sha1.pem -days 2 -sha1"
        " -extfile sha1.ext && cat ca.pem >> sha1.pem";
    ASSERT_EQ(0, std::system((make + " >/dev/null 2>&1").c_str()));
    SetPreference("ConfirmAtProtocolChange", 0u);
    StartBrowser();
    WaitSettled();
    const struct {
        const char *certificate;
        const char *words;
    } cases[] = {
        {"weak", "it uses a weak RSA key (below 2048 bits)"},
        {"sha1", "it is signed with SHA-1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.certificate);
        tls_test::Server server;
        ASSERT_TRUE(server.Start({"-cert", dir + "/" + c.certificate + ".pem", "-key", dir + "/" + c.certificate +
                                  ".key", "-www", "-cipher", "DEFAULT:@SECLEVEL=0"}))
            << server.output;
        TypeAddress("https://127.0.0.1:" + std::to_string(server.port) + "/");
        // The error box comes with no question before it: a question would
        // hold the load until answered.
        std::string error = WaitCaption(kErrorCaption);
        ASSERT_FALSE(error.empty()) << "no error box";
        std::string words = CopiedText(error);
        EXPECT_NE(std::string::npos, words.find(c.words)) << words;
        Press(error, "Return");
    }
}

}  // namespace
