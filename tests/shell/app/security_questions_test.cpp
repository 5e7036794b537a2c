// security_questions_test.cpp: the credentials dialog, the question about
// a server certificate that failed its check and the client-certificate
// choice, on the real main frame, sink and dialogs: requests handed to the
// sink directly for the edge cases, and real loads from a Python server
// with Basic authentication (over http and https) and from nginx with a
// self-signed certificate, both made by the test on loopback.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>

#include "engine/base/atoms.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_certificates.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/net/http_handler.h"
#include "engine/net/http_library.h"
#include "engine/net/socket.h"
#include "engine/tls/pki/cert_chain.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/tls/pki/cert_store.h"
#include "port/profile.h"
#include "port/registry.h"
#include "resources/resources.h"
#include "shell/app/app_object.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/app/loading_indicator.h"
#include "shell/app/main_frame.h"
#include "shell/app/page_dialogs.h"
#include "shell/app/secure_icon.h"
#include "shell/host/browser_host.h"
#include "shell/host/page_pane.h"
#include "shell/host/page_surface.h"
#include "shell/host/qt_wait.h"
#include "shell/host/sink.h"
#include "shell/modal_answerer.h"
#include "shell/program_fixture.h"
#include "shell/test_app.h"
#include "support/command_output.h"
#include "support/nginx.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

// Texts print as text in failures.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {


QAbstractButton *BoxButton(QDialog *d, QMessageBox::StandardButton which)
{
    auto *box = qobject_cast<QMessageBox *>(d);
    return box ? box->button(which) : nullptr;
}

void Click(QDialog *d, int id)
{
    auto *b = Kit_ItemAs<QAbstractButton>(d, id);
    ASSERT_TRUE(b) << id;
    b->click();
}

int Shell(const std::string &command) { return std::system(command.c_str()); }

// A self-signed certificate for 127.0.0.1 and two client identities, made
// with openssl in a fresh folder.
struct TestCertificates {
    QTemporaryDir dir;
    bool Make()
    {
        if (!dir.isValid())
            return false;
        std::string cd = "cd " + ShellQuote(dir.path().toStdString()) + " && ";
        std::string q = " >/dev/null 2>&1";
        if (Shell(cd + "openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key -out server.pem -days 2"
                       " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1" + q) != 0)
            return false;
        for (const char *who : {"Alice", "Bob"})
            if (Shell(cd + "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + who +
                      ".key -outform DER -out " + who + ".der -days 2 -subj '/O=Test/CN=" + who + " client'" + q) != 0)
                return false;
        return true;
    }
    std::string Path(const char *name) const { return dir.path().toStdString() + "/" + name; }
    QByteArray Der(const char *name) const
    {
        QFile f(QString::fromStdString(Path(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// tests/tools/basic_auth_server.py on loopback: it asks for Basic
// credentials of realm `realm` (bytes) and logs every Authorization header.

struct AuthServer {
    QProcess process;
    QTemporaryDir dir;
    int port = 0;
    bool Start(const QByteArray &realm, const std::string &cert = std::string(), const std::string &key = std::string())
    {
        QString script = QString::fromStdString(TestPaths_Source() + "/tests/tools/basic_auth_server.py");
        QStringList args = {script, dir.path() + "/log", QString::fromLatin1(realm.toHex())};
        if (!cert.empty())
            args << QString::fromStdString(cert) << QString::fromStdString(key);
        process.start(QStringLiteral("/usr/bin/python3"), args);
        // The port comes on a line of its own once the server listens.
        while (!process.canReadLine())
            if (!process.waitForReadyRead(30000))
                return false;
        port = process.readLine().trimmed().toInt();
        return port > 0;
    }
    QStringList Log()
    {
        QFile f(dir.path() + "/log");
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    ~AuthServer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

FrameScreen Screen240()
{
    FrameScreen s;
    s.width = 240, s.height = 320, s.dpi_x = s.dpi_y = 96;
    return s;
}

class SecurityQuestionsTest : public ProgramFixture {
protected:
    void TearDown() override
    {
        ProgramFixture::TearDown();
        EXPECT_TRUE(answerer.unexpected.isEmpty()) << answerer.unexpected.join(" | ").toStdString();
        for (QWidget *w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible() && qobject_cast<QDialog *>(w)) << "left open: " << w->metaObject()->className();
    }

    // The browser with the real engine host, sink, dialogs and message boxes.
    void Start()
    {
        StartProgram(Services());
        if (HasFatalFailure())
            return;
        // Entering a secure page from none asks nothing here: the questions
        // under test come alone.
        frame->Pref()->ConfirmAtProtocolChange = 0;
    }
    void Observe(EngineRequest *r, RequestAnswer *) override
    {
        if (r->kind == REQUEST_LOAD_ERROR)
            load_errors.push_back((int)Request_LoadErrorArgs(r)->status);
    }
    QString ShownUrl()
    {
        PageInfo info;
        return frame->GetCurrentPageInfo(&info) ? info.url : QString();
    }
    // The page's title shows in the frame's caption.
    bool TitleBecomes(const QString &title)
    {
        return RunUntil([&] { return frame->windowTitle() == title + QStringLiteral(" - Quorvel Browser"); }, 10000);
    }
    bool SecurityButtonEnabled()
    {
        for (QToolBar *bar : frame->findChildren<QToolBar *>())
            for (QAction *a : bar->actions())
                if (a->data().toInt() == CMD_SHOW_CERTIFICATE)
                    return a->isEnabled();
        return false;
    }

    // Hands a request to the sink as the pump does; the request is marked
    // cancelled so that completing it only releases what it holds.
    void Dispatch(EngineRequest *r, RequestAnswer *a)
    {
        r->flags |= REQUEST_CANCELLED;
        RequestListener listener = {host->Engine(), CBrowserHost::DispatchEngineRequest, host};
        CBrowserHost::DispatchEngineRequest(&listener, r, a);
    }
    EngineRequest AuthRequest(const char *url, const QByteArray &realm)
    {
        EngineRequest r;
        std::memset(&r, 0, sizeof r);
        r.kind = REQUEST_AUTHENTICATION;
        Request_AuthArgs(&r)->realm = HStr_Create(realm.constData(), (int32_t)realm.size());
        Request_AuthArgs(&r)->url = Atom_Intern(url, (int32_t)std::strlen(url), 0);
        return r;
    }

    ModalAnswerer answerer;
    std::vector<int> load_errors;
};

// ---- The sink's edge cases, one table

TEST_F(SecurityQuestionsTest, EdgeCasesOfTheQuestions)
{
    Start();
    EngineContext *ctx = host->Engine();
    ASSERT_TRUE(ctx && ctx->net);
    // Stored credentials for one address and realm.
    Atom stored_url = Atom_Intern("http://h.test/dir/page", 22, 0);
    HandleString realm = HStr_Create("r", 1), challenge = HStr_Create("Basic realm=\"r\"", 15);
    ASSERT_EQ(1, Http_AddCredentialsForUrl(&ctx->net->library, 0, HStr_Create("ann", 3), HStr_Create("pw", 2), realm,
                                           challenge, stored_url, 1, 1));
    Heap_FreeHandleAndBlock(realm);
    Heap_FreeHandleAndBlock(challenge);
    Atom_AddRef(stored_url, -1);

    const QByteArray sjis_realm("\x93\xfa\x96\x7b", 4);   // "日本" in Shift_JIS
    struct Case {
        const char *name;
        std::function<EngineRequest()> make;
        int32_t language_set;
        bool dialog;           // a dialog or box shows
        QString shown;         // the realm, the box's text or the list's rows
        QString origin_line;   // the credentials dialog's origin line
        intptr_t answer;
        intptr_t detail;       // kind 7: the keep-user box as left; kind 9: the chain index
    } cases[] = {
        {"stored credentials", [&] { return AuthRequest("http://h.test/dir/page", "r"); }, 0, false, "", "", 1, 7},
        {"asked over http", [&] { return AuthRequest("http://h.test/other", "t"); }, 0, true, "t",
         "http://h.test:80 (not secure)", 1, 0},
        {"asked over https", [&] { return AuthRequest("https://h.test:8443/x", "t"); }, 0, true, "t",
         "https://h.test:8443 (secure connection)", 1, 0},
        {"a proxy asks",
         [&] {
             EngineRequest r = AuthRequest("https://h.test/x", "p");
             Request_AuthArgs(&r)->side = 1;
             Request_AuthArgs(&r)->proxy_host = Atom_Intern("proxy.test", 10, 0);
             Request_AuthArgs(&r)->proxy_port = 3128;
             return r;
         },
         0, true, "p", "http://proxy.test:3128 (not secure)", 1, 0},
        {"Shift_JIS realm, language set 1", [&] { return AuthRequest("http://h.test/", sjis_realm); }, 1, true,
         QString::fromUtf8("日本"), "http://h.test:80 (not secure)", 1, 0},
        {"Shift_JIS realm, language set 0", [&] { return AuthRequest("http://h.test/", sjis_realm); }, 0, true,
         QString::fromUtf8(sjis_realm), "http://h.test:80 (not secure)", 1, 0},
        {"flags 0x1 and 0x8",
         [] {
             EngineRequest r;
             std::memset(&r, 0, sizeof r);
             r.kind = REQUEST_SERVER_CERT;
             Request_ServerCertArgs(&r)->flags = CHAIN_NO_ROOT | CHAIN_ROOT_EXPIRED;
             return r;
         },
         0, true,
         QStringLiteral("The certificate of (unknown) could not be verified:\n- ") + Resources_String(45126) +
             QStringLiteral("\n- ") + Resources_String(45128) + Resources_String(45084),
         "", 0, 0},
        {"no client chain",
         [] {
             EngineRequest r;
             std::memset(&r, 0, sizeof r);
             r.kind = REQUEST_CLIENT_CERT;
             return r;
         },
         0, false, "", "", 0, -1},
    };
    const int32_t saved_set = ctx->settings[SET_CHARSET_FAMILY].number;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ctx->settings[SET_CHARSET_FAMILY].number = c.language_set;
        QString shown, origin_line;
        int before = answerer.shown;
        if (c.dialog)
            answerer.Then([&](QDialog *d) {
                if (auto *box = qobject_cast<QMessageBox *>(d)) {
                    shown = box->text();
                    EXPECT_EQ(Resources_String(45085), box->windowTitle());
                    EXPECT_EQ(QMessageBox::Warning, box->icon());
                    BoxButton(d, QMessageBox::No)->click();
                    return;
                }
                shown = Kit_ItemAs<QPlainTextEdit>(d, IDC_AUTH_PROMPT)->toPlainText();
                origin_line = Kit_ItemAs<QLabel>(d, IDC_AUTH_ORIGIN)->text();
                EXPECT_EQ(Qt::PlainText, Kit_ItemAs<QLabel>(d, IDC_AUTH_ORIGIN)->textFormat());
                Kit_ItemAs<QComboBox>(d, IDC_AUTH_USER)->setEditText(QStringLiteral("bob"));
                Click(d, KIT_IDOK);
            });
        EngineRequest r = c.make();
        RequestAnswer a{};
        Request_DefaultAnswer(&a, &r);
        const EngineRequest asked = r;   // its kind, after the request is released
        if (r.kind == REQUEST_AUTHENTICATION)   // preset boxes that a stored answer leaves alone
            RequestAnswer_Credentials(&a, &r)->keep_user = RequestAnswer_Credentials(&a, &r)->keep_flag = 7;
        Dispatch(&r, &a);
        EXPECT_EQ(REQUEST_FREE, r.kind) << "completed";
        EXPECT_EQ(c.dialog ? before + 1 : before, answerer.shown);
        EXPECT_EQ(c.shown, shown);
        EXPECT_EQ(c.origin_line, origin_line);
        EXPECT_EQ(c.answer, a.answer);
        if (asked.kind == REQUEST_AUTHENTICATION)
            EXPECT_EQ(c.detail, RequestAnswer_Credentials(&a, &asked)->keep_user);
        if (asked.kind == REQUEST_CLIENT_CERT)
            EXPECT_EQ(c.detail, RequestAnswer_ClientCert(&a, &asked)->index);
    }
    ctx->settings[SET_CHARSET_FAMILY].number = saved_set;
}

// Every failure text in its order: a flag set with all the later ones
// still gives its own text; none known gives 45083.
TEST(CertificateQuestionText, FirstFlagInTheFixedOrderWins)
{
    TestApp();
    const struct {
        uint32_t flag;
        int text;
    } order[] = {
        {0x2000000, 45345}, {0x1, 45126},      {0x8000000, 45125},  {0x2, 45129},       {0x4, 45130},
        {0x8, 45128},       {0x200, 45346},    {0x100, 45347},      {0x10000, 45348},   {0x20000, 45349},
        {0x10000000, 45127}, {0x20000000, 45350}, {0x80000, 45351}, {0x40000000, 45352},
    };
    uint32_t later = 0;
    for (int i = (int)(sizeof order / sizeof order[0]) - 1; i >= 0; i--) {
        later |= order[i].flag;
        EXPECT_FALSE(Resources_String(order[i].text).isEmpty()) << order[i].text;
        EXPECT_EQ(Resources_String(order[i].text) + Resources_String(45084), Sink_CertificateQuestion(later))
            << std::hex << later;
    }
    for (uint32_t none : {0u, 0x4000000u, 0x1000000u})
        EXPECT_EQ(Resources_String(45083) + Resources_String(45084), Sink_CertificateQuestion(none)) << none;
}

// The reasons in words, from the flags and the chain's first certificate
// (made by tests/tools/cert_cases.py): its dates tell expired from not
// yet valid, its issuer a self-signed certificate from one of an unknown
// authority; several flags give one line each in the fixed order. The
// chain's check flags also tell a page's security.
TEST_F(SecurityQuestionsTest, ReasonsAreSaidInWords)
{
    Start();   // the engine's heap holds the chains
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(0, Shell("/usr/bin/python3 " + ShellQuote(TestPaths_Source() + "/tests/tools/cert_cases.py") + " " +
                       ShellQuote(dir.path().toStdString())));
    const QString expired = QStringLiteral("The server's certificate has expired.");
    const QString not_yet = QStringLiteral("The server's certificate is not valid yet.");
    const QString self_signed =
        QStringLiteral("The server's certificate is self-signed: no authority you trust has vouched for it.");
    const struct {
        const char *stem;
        uint32_t flags;
        QStringList reasons;
    } cases[] = {
        {"expired", CHAIN_EXPIRED, {expired}},
        {"notyet", CHAIN_EXPIRED, {not_yet}},
        {"good", CHAIN_EXPIRED, {Resources_String(45130)}},   // dates that do not say which
        {"selfsigned", CHAIN_NO_ROOT, {self_signed}},
        {"noroot", CHAIN_NO_ROOT, {Resources_String(45126)}},
        {"wrongname", CHAIN_HOST_MISMATCH, {Resources_String(45129)}},
        {"selfsigned", CHAIN_HOST_MISMATCH | CHAIN_NO_ROOT | CHAIN_EXPIRED,
         {self_signed, Resources_String(45129), Resources_String(45130)}},
        {"good", 0, {Resources_String(45083)}},
        {nullptr, CHAIN_NO_ROOT, {Resources_String(45126)}},   // no chain: the flag's own text
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stem ? c.stem : "no chain");
        CertList *chain = nullptr;
        if (c.stem) {
            QFile f(dir.path() + QLatin1Char('/') + QLatin1String(c.stem) + QStringLiteral(".der"));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            QByteArray der = f.readAll();
            chain = CertList_New(CERT_LIST_SERVER);
            ASSERT_TRUE(chain);
            ASSERT_LE(0, CertList_AddDer(chain, (const uint8_t *)der.constData(), (int32_t)der.size(), 0));
        }
        EXPECT_EQ(c.reasons, Sink_CertificateReasons(c.flags, chain));
        EXPECT_EQ(c.stem ? PAGE_SECURE : PAGE_NOT_SECURE, Sink_PageSecurity(chain));
        if (chain) {
            CertList_AddVerification(chain, 0, c.flags);
            EXPECT_EQ(c.flags ? PAGE_SECURE_EXCEPTION : PAGE_SECURE, Sink_PageSecurity(chain));
        }
        CertList_Free(chain);
    }
}

// One client chain is offered as a list of one (the user's identity is
// not sent unasked); with two the chosen row is the answer; Cancel sends none.
TEST_F(SecurityQuestionsTest, ClientChainsAreChosenFromAList)
{
    TestCertificates certs;
    ASSERT_TRUE(certs.Make());
    Start();
    CertListSet *set = CertListSet_New();
    ASSERT_TRUE(set);
    for (const char *who : {"Alice.der", "Bob.der"}) {
        QByteArray der = certs.Der(who);
        ASSERT_FALSE(der.isEmpty());
        CertList *list = CertList_New(CERT_LIST_CLIENT);
        ASSERT_GE(CertList_AddDer(list, (const uint8_t *)der.constData(), (int32_t)der.size(), 0), 0);
        CertListSetEntry entry = {0, list};
        ASSERT_GE(CertListSet_Add(set, &entry), 0);
        if (CertListSet_Length(set) == 1) {
            // One chain: asked all the same.
            QStringList rows;
            answerer.Then([&](QDialog *d) {
                auto *list_widget = Kit_ItemAs<QListWidget>(d, IDC_CERT_LIST);
                for (int i = 0; i < list_widget->count(); i++)
                    rows << list_widget->item(i)->text();
                Click(d, KIT_IDOK);
            });
            EXPECT_EQ(0, host->Sink()->ChooseClientCertificate(set));
            EXPECT_EQ(QStringList{"Alice client"}, rows);
            answerer.Then([&](QDialog *d) { Click(d, KIT_IDCANCEL); });
            EXPECT_EQ(-1, host->Sink()->ChooseClientCertificate(set));
        }
    }
    frame->SetFullScreen(true);
    QStringList rows;
    answerer.Then([&](QDialog *d) {
        auto *list_widget = Kit_ItemAs<QListWidget>(d, IDC_CERT_LIST);
        for (int i = 0; i < list_widget->count(); i++)
            rows << list_widget->item(i)->text();
        list_widget->setCurrentRow(1);
        Click(d, KIT_IDOK);
    });
    EXPECT_EQ(1, host->Sink()->ChooseClientCertificate(set));
    EXPECT_EQ((QStringList{"Alice client", "Bob client"}), rows);
    EXPECT_FALSE(frame->FullScreen()) << "full screen left after the choice";
    EXPECT_EQ(3, answerer.shown);
    CertListSet_Free(set);
}

// ---- Real loads

// A Basic realm over http: the dialog names the origin as not secure, and
// the typed name reaches the server.
TEST_F(SecurityQuestionsTest, BasicRealmOverHttpAsksAndSendsTheTypedName)
{
    AuthServer server;
    ASSERT_TRUE(server.Start("t"));
    Start();
    QString origin_line, realm;
    answerer.Then([&](QDialog *d) {
        origin_line = Kit_ItemAs<QLabel>(d, IDC_AUTH_ORIGIN)->text();
        realm = Kit_ItemAs<QPlainTextEdit>(d, IDC_AUTH_PROMPT)->toPlainText();
        Kit_ItemAs<QComboBox>(d, IDC_AUTH_USER)->setEditText(QStringLiteral("alice"));
        QTest::keyClicks(Kit_ItemAs<QLineEdit>(d, IDC_AUTH_PASSWORD), QStringLiteral("s3cret"));
        Click(d, KIT_IDOK);
    });
    std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/p.html";
    ASSERT_TRUE(LoadAndSettle(url));
    EXPECT_EQ(QStringLiteral("http://127.0.0.1:%1 (not secure)").arg(server.port), origin_line);
    EXPECT_EQ(QStringLiteral("t"), realm);
    EXPECT_TRUE(TitleBecomes(QStringLiteral("hello alice"))) << frame->windowTitle().toStdString();
    EXPECT_TRUE(load_errors.empty());
    QStringList log = server.Log();
    ASSERT_EQ(2, log.size()) << log.join('\n').toStdString();
    EXPECT_EQ(QStringLiteral("/p.html -"), log[0]);
    EXPECT_EQ(QStringLiteral("/p.html Basic ") + QString::fromLatin1(QByteArray("alice:s3cret").toBase64()), log[1]);
    EXPECT_FALSE(frame->GetActiveTab()->secure);
}

// Credentials stored for the address and realm go to the server without a
// dialog.
TEST_F(SecurityQuestionsTest, StoredCredentialsAreSentUnasked)
{
    AuthServer server;
    ASSERT_TRUE(server.Start("t"));
    Start();
    std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/p.html";
    EngineContext *ctx = host->Engine();
    Atom key = Atom_Intern(url.c_str(), (int32_t)url.size(), 0);
    HandleString realm = HStr_Create("t", 1), challenge = HStr_Create("Basic realm=\"t\"", 15);
    ASSERT_EQ(1, Http_AddCredentialsForUrl(&ctx->net->library, 0, HStr_Create("ann", 3), HStr_Create("old", 3), realm,
                                           challenge, key, 1, 1));
    Heap_FreeHandleAndBlock(realm);
    Heap_FreeHandleAndBlock(challenge);
    Atom_AddRef(key, -1);
    ASSERT_TRUE(LoadAndSettle(url));
    EXPECT_TRUE(TitleBecomes(QStringLiteral("hello ann"))) << frame->windowTitle().toStdString();
    EXPECT_EQ(0, answerer.shown) << "the stored credentials were asked for";
    QStringList log = server.Log();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(QStringLiteral("/p.html Basic ") + QString::fromLatin1(QByteArray("ann:old").toBase64()), log.last());
}

// ---- A self-signed server

// nginx with ssl over the test's self-signed certificate; one connection
// per request and no resumed sessions, so that every load checks the chain.
class SelfSignedTest : public SecurityQuestionsTest {
protected:
    void SetUp() override
    {
        SecurityQuestionsTest::SetUp();
        if (!Nginx_Available())
            GTEST_SKIP() << "nginx is not installed";
        ASSERT_TRUE(certs.Make()) << "openssl could not make the certificates";
        std::string text = "    ssl on;\n    ssl_certificate " + certs.Path("server.pem") + ";\n    ssl_certificate_key " +
                           certs.Path("server.key") +
                           ";\n    ssl_session_cache off;\n    ssl_session_tickets off;\n    keepalive_timeout 0;\n";
        ASSERT_TRUE(Nginx_Start(&server, text));
        for (const char *name : {"a.html", "b.html"})
            ASSERT_TRUE(Nginx_WriteFile(&server, name,
                                        std::string("<html><head><title>") + name + "</title></head><body>" + name +
                                            "</body></html>"));
    }
    void TearDown() override
    {
        Nginx_Stop(&server);
        SecurityQuestionsTest::TearDown();
    }
    std::string Url(const char *name) { return "https://127.0.0.1:" + std::to_string(server.port) + "/" + name; }

    // Compares the picture with the stored one of that name (ImageMagick's
    // compare counts the differing pixels); QV_STORE_PICTURES=1 stores it.
    void ExpectLooksAsStored(const QImage &picture, const std::string &name)
    {
        const std::string stored = TestPaths_Source() + "/tests/data/dialogs/" + name;
        if (qEnvironmentVariableIntValue("QV_STORE_PICTURES")) {
            ASSERT_TRUE(picture.save(QString::fromStdString(stored)));
            return;
        }
        const std::string shot = certs.Path(name.c_str());
        ASSERT_TRUE(picture.save(QString::fromStdString(shot)));
        int status = -1;
        std::string out = CommandOutput("compare -metric AE -fuzz 10% " + ShellQuote(shot) + " " + ShellQuote(stored) +
                                            " null: 2>&1",
                                        &status);
        ASSERT_TRUE(status == 0 || status == 1) << "compare failed: " << out;
        char *end = nullptr;
        long differing = std::strtol(out.c_str(), &end, 10);
        ASSERT_NE(out.c_str(), end) << "compare said: " << out;
        EXPECT_LE(differing, 40) << name << ": " << out;
    }

    TestCertificates certs;
    NginxServer server;
};

// Yes loads the page; the next load of that server (a new connection)
// asks nothing.
TEST_F(SelfSignedTest, YesShowsThePageAndIsRemembered)
{
    Start();
    QString text, caption;
    QImage picture;
    answerer.Then([&](QDialog *d) {
        text = qobject_cast<QMessageBox *>(d)->text();
        caption = d->windowTitle();
        // No caret or focus frame differs between runs: the focus goes to No.
        BoxButton(d, QMessageBox::No)->setFocus();
        // The server's port differs between runs: the picture shows a fixed one.
        auto *box = qobject_cast<QMessageBox *>(d);
        box->setText(QString(text).replace(QStringLiteral(":%1 ").arg(server.port), QStringLiteral(":8443 ")));
        picture = d->grab().toImage();
        box->setText(text);
        BoxButton(d, QMessageBox::Yes)->click();
    });
    ASSERT_TRUE(LoadAndSettle(Url("a.html")));
    EXPECT_EQ(1, answerer.shown);
    // The server and the reason are named; the certificate issued itself.
    EXPECT_EQ(QStringLiteral("The certificate of 127.0.0.1:%1 could not be verified:\n- The server's certificate is "
                             "self-signed: no authority you trust has vouched for it.")
                      .arg(server.port) +
                  Resources_String(45084),
              text);
    EXPECT_EQ(Resources_String(45085), caption);
    EXPECT_TRUE(TitleBecomes(QStringLiteral("a.html"))) << frame->windowTitle().toStdString();
    EXPECT_TRUE(load_errors.empty());
    ASSERT_FALSE(picture.isNull());
    ExpectLooksAsStored(picture, "certificate-question-240x320.png");

    ASSERT_TRUE(LoadAndSettle(Url("b.html")));
    EXPECT_TRUE(TitleBecomes(QStringLiteral("b.html"))) << frame->windowTitle().toStdString();
    EXPECT_EQ(1, answerer.shown) << "asked again";
    std::vector<NginxRequest> log;
    for (const NginxRequest &r : Nginx_Log(&server))
        if (r.uri != "/.qv-settle")
            log.push_back(r);
    ASSERT_EQ(2u, log.size());
    EXPECT_NE(log[0].connection, log[1].connection) << "the second load made a connection of its own";
}

// The accepted page is secure: the tab's flag, the address bar's security
// button and, with the bar hidden, the lock; a plain http page after it
// turns them off.
TEST_F(SelfSignedTest, SecurePageShowsTheLockAndTheSecurityButton)
{
    Start();
    answerer.Then([&](QDialog *d) { BoxButton(d, QMessageBox::Yes)->click(); });
    ASSERT_TRUE(LoadAndSettle(Url("a.html")));
    EXPECT_TRUE(TitleBecomes(QStringLiteral("a.html"))) << frame->windowTitle().toStdString();
    EXPECT_TRUE(frame->GetActiveTab()->secure);
    EXPECT_TRUE(frame->ShownPageSecure());
    EXPECT_TRUE(SecurityButtonEnabled());
    frame->activateWindow();
    ASSERT_TRUE(RunUntil([&] { return frame->isActiveWindow(); }, 10000));
    frame->ShowAddressBar(false);
    ASSERT_TRUE(frame->SecureIcon());
    EXPECT_TRUE(frame->SecureIcon()->isVisible());
    frame->ShowAddressBar(true);
    EXPECT_FALSE(frame->SecureIcon()->isVisible());

    AuthServer plain;
    ASSERT_TRUE(plain.Start("t"));
    answerer.Then([&](QDialog *d) {
        Kit_ItemAs<QComboBox>(d, IDC_AUTH_USER)->setEditText(QStringLiteral("dan"));
        Click(d, KIT_IDOK);
    });
    ASSERT_TRUE(LoadAndSettle("http://127.0.0.1:" + std::to_string(plain.port) + "/"));
    EXPECT_TRUE(TitleBecomes(QStringLiteral("hello dan"))) << frame->windowTitle().toStdString();
    EXPECT_FALSE(frame->GetActiveTab()->secure);
    EXPECT_FALSE(frame->ShownPageSecure());
    EXPECT_FALSE(SecurityButtonEnabled());
    frame->ShowAddressBar(false);
    EXPECT_FALSE(frame->SecureIcon()->isVisible());
    frame->ShowAddressBar(true);
}

// No fails the load with the refusal's report; nothing is secure.
TEST_F(SelfSignedTest, NoShowsTheErrorReport)
{
    Start();
    QString report;
    answerer.Then([&](QDialog *d) { BoxButton(d, QMessageBox::No)->click(); });
    answerer.Then([&](QDialog *d) {
        report = qobject_cast<QMessageBox *>(d)->text();
        d->accept();
    });
    ASSERT_TRUE(LoadAndSettle(Url("a.html")));
    ASSERT_TRUE(RunUntil([&] { return answerer.shown == 2; }, 10000));
    ASSERT_EQ(1u, load_errors.size());
    EXPECT_LE(NET_CERT_REJECTED_FIRST, load_errors[0]);
    EXPECT_GE(NET_CERT_REJECTED_LAST, load_errors[0]);
    EXPECT_TRUE(report.contains(QStringLiteral("the server's certificate was refused"))) << report.toStdString();
    EXPECT_FALSE(frame->GetActiveTab()->secure);
    EXPECT_FALSE(frame->ShownPageSecure());
    EXPECT_FALSE(SecurityButtonEnabled());
    for (const NginxRequest &r : Nginx_Log(&server))
        EXPECT_EQ("/.qv-settle", r.uri) << "no request of the browser went out";
}

// A Basic realm over https: first the certificate question, then the
// credentials dialog naming the origin as secure; the name reaches the server.
TEST_F(SelfSignedTest, BasicRealmOverHttpsShowsTheSecureOrigin)
{
    AuthServer auth;
    ASSERT_TRUE(auth.Start("t", certs.Path("server.pem"), certs.Path("server.key")));
    Start();
    QString origin_line;
    answerer.Then([&](QDialog *d) { BoxButton(d, QMessageBox::Yes)->click(); });
    answerer.Then([&](QDialog *d) {
        origin_line = Kit_ItemAs<QLabel>(d, IDC_AUTH_ORIGIN)->text();
        Kit_ItemAs<QComboBox>(d, IDC_AUTH_USER)->setEditText(QStringLiteral("carol"));
        QTest::keyClicks(Kit_ItemAs<QLineEdit>(d, IDC_AUTH_PASSWORD), QStringLiteral("pw"));
        Click(d, KIT_IDOK);
    });
    ASSERT_TRUE(LoadAndSettle("https://127.0.0.1:" + std::to_string(auth.port) + "/s.html"));
    EXPECT_EQ(QStringLiteral("https://127.0.0.1:%1 (secure connection)").arg(auth.port), origin_line);
    EXPECT_TRUE(TitleBecomes(QStringLiteral("hello carol"))) << frame->windowTitle().toStdString();
    QStringList log = auth.Log();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(QStringLiteral("/s.html Basic ") + QString::fromLatin1(QByteArray("carol:pw").toBase64()), log.last());
}

// nginx asks for a client certificate under the test's root and the
// engine's store holds two: the list shows both and the chain chosen is
// the one nginx sees.
TEST_F(SecurityQuestionsTest, ClientChainChosenInTheListReachesTheServer)
{
    if (!Nginx_Available())
        GTEST_SKIP() << "nginx is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string d = dir.path().toStdString();
    ASSERT_EQ(0, Shell("/usr/bin/python3 " + TestPaths_Source() + "/tests/tools/cert_cases.py " + ShellQuote(d)));
    NginxServer server;
    struct Stop {
        NginxServer *s;
        ~Stop() { Nginx_Stop(s); }
    } stop{&server};
    ASSERT_TRUE(Nginx_Start(&server, "    ssl on;\n    ssl_certificate " + d + "/good.pem;\n    ssl_certificate_key " +
                                         d + "/good.key;\n    ssl_verify_client on;\n    ssl_client_certificate " + d +
                                         "/trust/root.pem;\n"));
    ASSERT_TRUE(Nginx_WriteFile(&server, "a.html", "<html><head><title>a.html</title></head><body>a</body></html>"));
    Start();
    // The two chains go into the store with their keys, as the certificate
    // manager puts them.
    EngineContext *ctx = host->Engine();
    for (const char *stem : {"client-one", "client-two"}) {
        QFile cert(QString::fromStdString(d + "/" + stem + ".der")), key(QString::fromStdString(d + "/" + stem + ".key.der"));
        ASSERT_TRUE(cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
        QByteArray der = cert.readAll(), key_der = key.readAll();
        CertList *list = nullptr;
        ASSERT_EQ(0, Engine_ListCertificates(ctx, &list));
        std::string label = std::string(stem);
        StoreAddRequest request = {CERT_PROVIDER_COPY, CERT_CLASS_OWN, CERT_PURPOSE_CLIENT | CERT_PURPOSE_ENGINE_KEY,
                                   label.c_str(), (const uint8_t *)der.constData(), (int32_t)der.size(),
                                   (const uint8_t *)key_der.constData(), (int32_t)key_der.size()};
        int32_t added = CertStore_Add(list, &request, 0);
        CertList_Free(list);
        CertStore_Close(&ctx->cert_store);
        ASSERT_GE(added, 0) << stem;
    }
    QStringList rows;
    answerer.Then([&](QDialog *d) { BoxButton(d, QMessageBox::Yes)->click(); });
    answerer.Then([&](QDialog *d) {
        auto *list = Kit_ItemAs<QListWidget>(d, IDC_CERT_LIST);
        for (int i = 0; i < list->count(); i++)
            rows << list->item(i)->text();
        list->setCurrentRow(rows.indexOf(QStringLiteral("client-two")));
        Click(d, KIT_IDOK);
    });
    ASSERT_TRUE(LoadAndSettle("https://127.0.0.1:" + std::to_string(server.port) + "/a.html"));
    rows.sort();
    EXPECT_EQ((QStringList{"client-one", "client-two"}), rows);
    EXPECT_TRUE(TitleBecomes(QStringLiteral("a.html"))) << frame->windowTitle().toStdString();
    std::string subject;
    for (const NginxRequest &r : Nginx_Log(&server))
        if (r.uri == "/a.html")
            subject = r.client_subject;
    EXPECT_EQ("CN=client-two", subject);
}

}  // namespace
