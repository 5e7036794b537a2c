// client_cert_choice_test.cpp: the browser against openssl s_server, which
// asks for a client certificate on every handshake (-Verify 1, no session
// cache): the program's choice dialog lists the store's client chains, and
// a server is asked once per run, even with one chain to offer.
#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "engine/core/browser_window.h"
#include "engine/core/engine_certificates.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/tls/pki/cert_store.h"
#include "port/profile.h"
#include "port/registry.h"
#include "resources/resources.h"
#include "shell/app/app_object.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/app/loading_indicator.h"
#include "shell/app/frame_command_table.h"
#include "shell/app/main_frame.h"
#include "shell/app/main_frame_documents.h"
#include "shell/features/cert_dialogs.h"
#include "shell/features/feature_platform.h"
#include "shell/features/folder_select_dialog.h"
#include "shell/host/browser_host.h"
#include "shell/host/page_pane.h"
#include "shell/host/page_surface.h"
#include "shell/host/qt_wait.h"
#include "shell/modal_answerer.h"
#include "shell/program_fixture.h"
#include "shell/test_app.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

// Loads https pages in the browser from local openssl servers and checks which client certificate
// goes out and how often the user is asked. The fixture writes keys and certificates to a
// temporary folder; the servers read them from there, and the client pairs are copied into the
// running program's store. A dialog opens in the middle of a page load or a command, so its answer
// has to be queued before the call that brings it up. What the program sent is then read from the
// server's own log, not from the program.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Answers the modal dialogs with the scripted actions; the question about
// the server's certificate, which is not trusted here, is answered "go on".
class ServerTrustingAnswerer : public ModalAnswerer {
public:
    // Lets a test subtract these from the dialogs in `texts`, which leaves the number of dialogs
    // answered by script.
    int server_questions = 0;

protected:
    bool Intercept(QDialog *dialog) override
    {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        // A message box without a Yes button, such as a plain error, is passed back and not
        // counted as a trust question.
        if (!box || !box->button(QMessageBox::Yes))
            return false;
        server_questions++;
        QPointer<QMessageBox> b(box);
        // The click waits for the event loop instead of happening inside this call. The box may be
        // gone by then, hence the guarded pointer.
        QTimer::singleShot(0, this, [b] {
            if (b)
                b->button(QMessageBox::Yes)->click();
        });
        return true;
    }
};

// openssl s_server on loopback asking every client for a certificate
// under `ca`; its log names each client certificate it verified.
struct SServer {
    QProcess process;
    int port = 0;
    // Everything read so far. readAll() takes the output out of the process, so both readers
    // append here and search the whole text.
    QByteArray log;
    // Returns true once the listening port is known. Asking for port 0 makes the system pick a
    // free one, so two servers can run side by side.
    bool Start(const std::string &dir)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("openssl"),
                      {"s_server", "-accept", "127.0.0.1:0", "-cert", QString::fromStdString(dir + "/good.pem"), "-key",
                       QString::fromStdString(dir + "/good.key"), "-Verify", "1", "-CAfile",
                       QString::fromStdString(dir + "/trust/root.pem"), "-www", "-no_cache"});
        QRegularExpression accept(QStringLiteral("ACCEPT [^\\n]*:(\\d+)"));
        // The 30 seconds apply to each wait for output, not to the whole start. A process that
        // fails to start, ends or stays silent leads to false.
        while (process.waitForReadyRead(30000)) {
            log += process.readAll();
            auto m = accept.match(QString::fromLatin1(log));
            if (m.hasMatch()) {
                port = m.captured(1).toInt();
                return port > 0;
            }
        }
        return false;
    }
    // The client subjects verified at depth 0 so far.
    QStringList Clients()
    {
        // Takes what has arrived without waiting, so callers poll. The result covers the server's
        // whole life, oldest handshake first.
        log += process.readAll();
        QStringList out;
        // "depth=0 " is 8 characters long, so "depth=0 CN = client-two" yields "CN = client-two".
        // Issuers are logged at a higher depth and are skipped.
        for (const QString &line : QString::fromLatin1(log).split(u'\n'))
            if (line.startsWith(QStringLiteral("depth=0 ")))
                out << line.mid(8).trimmed();
        return out;
    }
    ~SServer()
    {
        // Runs before the `process` member is destroyed; QProcess warns when it is destroyed with
        // its program still running.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

class ClientCertChoiceTest : public ProgramFixture {
protected:
    void SetUp() override
    {
        ProgramFixture::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so the failure has to
        // be looked for here.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(certs_.isValid());
        dir = certs_.path().toStdString();
        // The script fills `dir` with the files the tests name later: the server's pair, the root
        // and the client pairs. The command goes through a shell, hence the quoting.
        ASSERT_EQ(0, std::system(("/usr/bin/python3 " + TestPaths_Source() + "/tests/tools/cert_cases.py " +
                                  ShellQuote(dir))
                                     .c_str()));
    }
    void TearDown() override
    {
        // The program goes down first, so a dialog that turns up while it closes is still reported
        // below.
        ProgramFixture::TearDown();
        EXPECT_TRUE(answerer.unexpected.isEmpty()) << answerer.unexpected.join(" | ").toStdString();
    }
    // The program as it starts: its features and the platform's dialogs.
    void Start()
    {
        AppServices s = Services();
        s.make_pref = []() -> std::unique_ptr<CBrowserPref> {
            auto pref = std::make_unique<CBrowserPref>();
            pref->SetDefaults();
            // The one default that is changed; the tests queue no answer for a question about
            // entering an https page.
            pref->ConfirmAtProtocolChange = 0;
            return pref;
        };
        s.frame.make_features = [](CMainFrame *frame) -> std::unique_ptr<FrameFeatures> {
            return std::make_unique<CProgramFeatures>(frame, &CConnectionManager::Instance());
        };
        StartProgram(s);
    }
    // The host gets a pointer to a fixture member, so the fixture keeps ownership.
    void PrepareHost(CBrowserHost *made) override { made->SetPlatform(&platform_); }
    // Copies one certificate and its private key into the store under the name `stem`. It needs
    // the running host, so Start() comes first. A failed ASSERT leaves only this helper, not the
    // calling test.
    void AddClient(const char *stem)
    {
        QFile cert(QString::fromStdString(dir + "/" + stem + ".der")), key(QString::fromStdString(dir + "/" + stem + ".key.der"));
        ASSERT_TRUE(cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
        // The request below holds raw pointers into these arrays, so they must live until
        // CertStore_Add returns.
        QByteArray der = cert.readAll(), key_der = key.readAll();
        EngineContext *ctx = host->Engine();
        CertList *list = nullptr;
        ASSERT_EQ(0, Engine_ListCertificates(ctx, &list));
        StoreAddRequest request = {CERT_PROVIDER_COPY, CERT_CLASS_OWN, CERT_PURPOSE_CLIENT | CERT_PURPOSE_ENGINE_KEY,
                                   stem, (const uint8_t *)der.constData(), (int32_t)der.size(),
                                   (const uint8_t *)key_der.constData(), (int32_t)key_der.size()};
        int32_t added = CertStore_Add(list, &request, 0);
        // The list and the store are released before the result is checked, because a failing
        // ASSERT_GE returns at once.
        CertList_Free(list);
        CertStore_Close(&ctx->cert_store);
        ASSERT_GE(added, 0) << stem;
    }
    // The choice dialog: its rows, then the row named `pick` and OK.
    void Choose(QStringList *rows, const QString &pick)
    {
        // This only queues the answer. `rows` is written when the dialog opens, so the caller's
        // list must still exist then; `pick` is copied.
        answerer.Then([rows, pick](QDialog *d) {
            auto *list = dynamic_cast<CQVListCtrl *>(Kit_Item(d, IDC_CERT_CHOICE_LIST));
            auto *box = qobject_cast<QMessageBox *>(d);
            ASSERT_TRUE(list) << (box ? box->text().toStdString() : d->metaObject()->className());
            for (int i = 0; i < list->RowCount(); i++)
                *rows << list->Text(i, 0);
            // The position in `rows` equals the row in the dialog only if `rows` was empty before.
            // With client-two, client-one listed, picking client-one selects row 1; a name not
            // listed gives -1 and no current item.
            list->setCurrentItem(list->topLevelItem((int)rows->indexOf(pick)));
            // OK may be an action in the dialog's menu bar or an ordinary button, so both are
            // tried.
            auto *bar = d->findChild<CDialogMenuBar *>();
            if (QAction *ok = bar ? bar->Button(KIT_IDOK) : nullptr)
                ok->trigger();
            else
                Kit_ItemAs<QAbstractButton>(d, KIT_IDOK)->click();
        });
    }

    QTemporaryDir certs_;
    std::string dir;
    CFeaturePlatform platform_{&CConnectionManager::Instance()};
    ServerTrustingAnswerer answerer;
};

TEST_F(ClientCertChoiceTest, TwoChainsAreListedAndOneIsAskedOncePerServer)
{
    SServer first, second;
    ASSERT_TRUE(first.Start(dir)) << first.log.toStdString();
    ASSERT_TRUE(second.Start(dir)) << second.log.toStdString();
    Start();
    AddClient("client-one");
    AddClient("client-two");
    // Two chains: the dialog lists both by their names; the chosen one is sent.
    QStringList rows;
    Choose(&rows, QStringLiteral("client-two"));
    ASSERT_TRUE(LoadAndSettle("https://127.0.0.1:" + std::to_string(first.port) + "/a"));
    // The order of the rows is not part of what is checked.
    rows.sort();
    EXPECT_EQ((QStringList{"client-one", "client-two"}), rows);
    // The log comes from another process and can lag behind the finished page.
    ASSERT_TRUE(RunUntil([&] { return !first.Clients().isEmpty(); }, 10000));
    EXPECT_TRUE(first.Clients().back().endsWith(QStringLiteral("CN = client-two"))) << first.Clients().join('|').toStdString();
    // One chain, another server: asked once, then sent unasked on every
    // new handshake with that server in this run.
    CertList *list = nullptr;
    ASSERT_EQ(0, Engine_ListCertificates(host->Engine(), &list));
    for (int32_t i = 0; i < CertList_Length(list); i++) {
        CertListEntry e;
        // Only own certificates are candidates for deletion; entries of other classes stay.
        if (CertList_GetEntry(list, i, &e) && (e.flags & CERT_ENTRY_CLASS_MASK) == CERT_CLASS_OWN) {
            Certificate *c = nullptr;
            if (CertList_GetCertificate(list, i, &c) == 0) {
                QString name;
                // A copy of the cursor is walked, which leaves the certificate's own cursor where
                // it was.
                NameCursor subject = c->subject;
                const uint8_t *value = nullptr;
                CertName_Open(&subject, DER_ATTRIBUTE_COMMON_NAME);
                int32_t n = CertName_Next(&subject, &value);
                // The answer is kept as a bool because `value` is a raw pointer and is not used
                // after the release.
                bool two = n > 0 && QByteArray((const char *)value, n) == "client-two";
                CertList_ReleaseCertificate(list, c);
                if (two)
                    CertStore_DeleteEntry(list, i);
            }
        }
    }
    CertList_Free(list);
    CertStore_Close(&host->Engine()->cert_store);
    // Without this the list would hold client-one, client-two, client-one, and the comparison with
    // a single name would fail.
    rows.clear();
    Choose(&rows, QStringLiteral("client-one"));
    // Dialogs other than trust questions so far. Three texts with two trust questions among them
    // give 1.
    int asked = (int)answerer.texts.size() - answerer.server_questions;
    ASSERT_TRUE(LoadAndSettle("https://127.0.0.1:" + std::to_string(second.port) + "/b"));
    EXPECT_EQ(QStringList{QStringLiteral("client-one")}, rows);
    EXPECT_EQ(asked + 1, (int)answerer.texts.size() - answerer.server_questions);
    // No answer is queued for this load: a second choice dialog would raise the count checked
    // next.
    ASSERT_TRUE(LoadAndSettle("https://127.0.0.1:" + std::to_string(second.port) + "/c"));
    EXPECT_EQ(asked + 1, (int)answerer.texts.size() - answerer.server_questions) << answerer.texts.join('|').toStdString();
    // At least two, since a page may take more than one connection.
    ASSERT_TRUE(RunUntil([&] { return second.Clients().size() >= 2; }, 10000)) << second.log.toStdString();
    for (const QString &client : second.Clients())
        EXPECT_TRUE(client.endsWith(QStringLiteral("CN = client-one"))) << client.toStdString();
}

// The program's commands reach the certificate dialogs: 32818 the security
// page, the page-security button the secure page's chain, a downloaded
// certificate file the import.
TEST_F(ClientCertChoiceTest, CommandsOpenTheCertificateDialogs)
{
    SServer server;
    ASSERT_TRUE(server.Start(dir)) << server.log.toStdString();
    Start();
    AddClient("client-one");
    QStringList rows, titles;
    // The page load itself asks for a client certificate, so this answer must be queued ahead of
    // the one for the chain dialog.
    Choose(&rows, QStringLiteral("client-one"));
    ASSERT_TRUE(LoadAndSettle("https://127.0.0.1:" + std::to_string(server.port) + "/a"));
    QStringList tree, fields;
    answerer.Then([&](QDialog *d) {
        titles << d->windowTitle();
        auto *t = qobject_cast<QTreeWidget *>(Kit_Item(d, IDC_CERT_CHAIN_TREE));
        ASSERT_TRUE(t);
        // The top of the chain first, each certificate under its issuer.
        for (QTreeWidgetItemIterator it(t); *it; ++it)
            tree << QString((*it)->parent() ? QStringLiteral("  ") : QString()) + (*it)->text(0);
        auto *list = dynamic_cast<CQVListCtrl *>(Kit_Item(d, IDC_CERT_FIELDS));
        ASSERT_TRUE(list);
        // Column 1 is collected from every row, so `fields` has one entry per row, even for an
        // empty value.
        for (int row = 0; row < list->RowCount(); row++)
            fields << list->Text(row, 1);
        d->accept();
    });
    frame->OnCommand(CMD_SECURITY);
    EXPECT_EQ(QStringList{QStringLiteral("Certificate")}, titles);
    // The indent shows the nesting: the root has no parent and stays bare, while the server's
    // certificate below it gets two spaces.
    EXPECT_EQ((QStringList{"qv-root", "  127.0.0.1"}), tree);
    // Has to be an ASSERT, since the next line indexes the list.
    ASSERT_EQ(CERT_FIELD_ROWS, fields.size());
    EXPECT_EQ(QStringLiteral("V3"), fields[0]);
    answerer.Then([&](QDialog *d) {
        titles << d->windowTitle();
        d->reject();
    });
    // Sent to the application object, unlike the command before it, which went to the frame.
    app_->OnCommand(32818);
    answerer.Then([&](QDialog *d) {
        titles << d->windowTitle();
        // The edit field must already hold the path given to the import.
        titles << Kit_ItemAs<QLineEdit>(d, 1259)->text();
        d->reject();
    });
    frame->Documents()->Dialogs()->RunCertImport(QString::fromStdString(dir + "/client-one.der"));
    // The titles pile up over all three dialogs, so this also checks that each opened once and in
    // this order.
    EXPECT_EQ((QStringList{"Certificate", "Security", "Certificate import",
                           QString::fromStdString(dir + "/client-one.der")}),
              titles);
}

}  // namespace
