// page_dialogs_test.cpp: the script dialogs and the credentials dialog,
// through the notification sink and through their launchers, on the real
// widgets.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "engine/core/engine_request.h"
#include "engine/core/request_queue.h"
#include "resources/resources.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/app/main_frame.h"
#include "shell/app/page_dialogs.h"
#include "shell/host/browser_host.h"
#include "shell/host/host_string.h"
#include "shell/host/qt_wait.h"
#include "shell/host/sink.h"
#include "shell/host/stub_main_frame.h"
#include "shell/test_app.h"

namespace {

// Acts on the next modal dialog once it is up.
void WhenShown(std::function<void(QDialog *)> act)
{
    QTimer::singleShot(0, [act] {
        ASSERT_TRUE(RunUntil([] { return QApplication::activeModalWidget() != nullptr; }));
        act(qobject_cast<QDialog *>(QApplication::activeModalWidget()));
    });
}

void Click(QDialog *d, int id)
{
    auto *b = Kit_ItemAs<QAbstractButton>(d, id);
    ASSERT_TRUE(b) << id;
    b->click();
}

class PageDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        Resources_SetScreen({96, 240, 320});
        pref.SetDefaults();
        pref.TankMainTankKB = 16384;
        FrameScreen screen;
        frame = std::make_unique<CMainFrame>(&pref, screen, FrameServices{});
        stub = new CStubMainFrame;
        host = new CBrowserHost(Pref_HostPrefs(&pref));
        ASSERT_TRUE(host->Init(stub));
        host->SetSinkFrame(&sink_frame);
        host->SetPresenter(&presenter);
        sink = host->Sink();
    }
    void TearDown() override
    {
        host->Term();
        delete host;
        delete stub;
        frame.reset();
        Resources_SetScreen({0, 0, 0});
        for (QWidget *w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible()) << "left open: " << w->metaObject()->className();
    }
    EngineRequest Request(int32_t kind, const char *text, const char *second = nullptr)
    {
        EngineRequest r;
        std::memset(&r, 0, sizeof r);
        r.kind = kind;
        r.flags = REQUEST_CANCELLED;
        Request_ScriptDialogArgs(&r)->texts[0] = HStr_Create(text, (int32_t)std::strlen(text));
        if (second)
            Request_ScriptDialogArgs(&r)->texts[1] = HStr_Create(second, (int32_t)std::strlen(second));
        return r;
    }

    CBrowserPref pref;
    std::unique_ptr<CMainFrame> frame;
    CStubMainFrame *stub = nullptr;
    CBrowserHost *host = nullptr;
    CRecordingSinkFrame sink_frame;
    CDialogPresenter presenter;
    CBrowserHostSink *sink = nullptr;
};

// Requests of kinds 11, 12 and 13 through the sink, each from full screen.
TEST_F(PageDialogsTest, ScriptRequestsThroughTheSink)
{
    struct Case {
        int32_t kind;
        const char *text;
        const char *default_text;
        std::function<void(QDialog *)> act;
        int answer;
        QString shown;   // the message label's text
    };
    QString shown;
    auto read_label = [&](QDialog *d) {
        auto *label = Kit_ItemAs<QLabel>(d, IDC_MESSAGE);
        ASSERT_TRUE(label);
        EXPECT_EQ(Qt::PlainText, label->textFormat());
        shown = label->text();
        // Several lines: taller than one line of its font.
        if (shown.contains('\n'))
            EXPECT_GT(label->heightForWidth(label->width()), label->fontMetrics().height() * 3 / 2);
    };
    Case cases[] = {
        {REQUEST_SCRIPT_ALERT, "a\nb", nullptr, [&](QDialog *d) { read_label(d); Click(d, KIT_IDOK); }, 0, "a\nb"},
        {REQUEST_SCRIPT_ALERT, "<b>x</b>", nullptr, [&](QDialog *d) { read_label(d); Click(d, KIT_IDOK); }, 0,
         "<b>x</b>"},
        {REQUEST_SCRIPT_CONFIRM, "sure?", nullptr, [&](QDialog *d) { read_label(d); Click(d, KIT_IDOK); }, 1, "sure?"},
        {REQUEST_SCRIPT_CONFIRM, "sure?", nullptr,
         [&](QDialog *d) {
             read_label(d);
             Click(d, IDC_CONFIRM_CHECK);
             Click(d, KIT_IDCANCEL);
         },
         0, "sure?"},
        {REQUEST_SCRIPT_PROMPT, "Name?", "", [&](QDialog *d) {
             read_label(d);
             auto *edit = Kit_ItemAs<QLineEdit>(d, IDC_PROMPT_EDIT);
             EXPECT_EQ(QString(), edit->text()) << "an empty default";
             Click(d, KIT_IDOK);
         }, 1, "Name?"},
        {REQUEST_SCRIPT_PROMPT, "Name?", "x", [&](QDialog *d) { read_label(d); Click(d, KIT_IDCANCEL); }, 0, "Name?"},
    };
    for (Case &c : cases) {
        frame->SetFullScreen(true);
        shown.clear();
        EngineRequest r = Request(c.kind, c.text, c.default_text);
        RequestAnswer a{};
        Request_DefaultAnswer(&a, &r);
        WhenShown(c.act);
        RequestListener listener = {host->Engine(), CBrowserHost::DispatchEngineRequest, host};
        EXPECT_EQ(0, CBrowserHost::DispatchEngineRequest(&listener, &r, &a));
        EXPECT_EQ(REQUEST_FREE, r.kind) << "completed";
        EXPECT_EQ(c.shown, shown) << c.text;
        if (c.kind != REQUEST_SCRIPT_ALERT)
            EXPECT_EQ(c.answer, a.answer) << c.text;
        EXPECT_FALSE(frame->FullScreen()) << "full screen left after " << c.text;
    }
}

TEST_F(PageDialogsTest, ConfirmCancelledWithItsBoxTickedReportsItClear)
{
    struct Case {
        int button;
        bool tick;
        bool checked;
    } cases[] = {{KIT_IDCANCEL, true, false}, {KIT_IDOK, true, true}, {KIT_IDOK, false, false}};
    for (const Case &c : cases) {
        bool checked = !c.checked;
        WhenShown([&](QDialog *d) {
            if (c.tick)
                Click(d, IDC_CONFIRM_CHECK);
            Click(d, c.button);
        });
        EXPECT_EQ(c.button, ShowConfirmDialog(QStringLiteral("q"), &checked));
        EXPECT_EQ(c.checked, checked) << c.button << c.tick;
        checked = !c.checked;
        WhenShown([&](QDialog *d) {
            if (c.tick)
                Click(d, IDC_ALERT_CHECK);
            if (c.button == KIT_IDOK)
                Click(d, KIT_IDOK);
            else
                d->reject();
        });
        EXPECT_EQ(c.button, ShowScriptAlertDialog(QStringLiteral("q"), &checked));
        EXPECT_EQ(c.checked, checked) << "alert " << c.button << c.tick;
    }
}

TEST_F(PageDialogsTest, PromptBoxGreysTheInputAndKeepsTheText)
{
    QString text = QStringLiteral("default");
    bool checked = false;
    bool greyed = false, back = false;
    WhenShown([&](QDialog *d) {
        auto *edit = Kit_ItemAs<QLineEdit>(d, IDC_PROMPT_EDIT);
        EXPECT_EQ(QStringLiteral("default"), edit->text());
        edit->setText(QStringLiteral("typed"));
        Click(d, IDC_PROMPT_CHECK);
        greyed = !edit->isEnabled();
        Click(d, IDC_PROMPT_CHECK);
        back = edit->isEnabled();
        Click(d, IDC_PROMPT_CHECK);
        Click(d, KIT_IDOK);
    });
    EXPECT_EQ(KIT_IDOK, ShowScriptPromptDialog(QStringLiteral("Name?"), &text, &checked));
    EXPECT_TRUE(greyed);
    EXPECT_TRUE(back);
    EXPECT_EQ(QStringLiteral("typed"), text);
    EXPECT_TRUE(checked);
    // After Cancel the text is what the edit held; the box reads clear.
    WhenShown([&](QDialog *d) {
        Kit_ItemAs<QLineEdit>(d, IDC_PROMPT_EDIT)->setText(QStringLiteral("later"));
        Click(d, IDC_PROMPT_CHECK);
        Click(d, KIT_IDCANCEL);
    });
    EXPECT_EQ(KIT_IDCANCEL, ShowScriptPromptDialog(QStringLiteral("Name?"), &text, &checked));
    EXPECT_EQ(QStringLiteral("later"), text);
    EXPECT_FALSE(checked);
}

TEST_F(PageDialogsTest, CaptionsNameThePagesOrigin)
{
    struct Case {
        QString address;
        QString origin;
    } cases[] = {
        {"https://example.org:8443/p?q#f", "https://example.org:8443"},
        {"http://User:pw@Host.Example/x", "http://host.example"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"data:text/html,<b>x</b>", "data:"},
        {"", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.origin, PageOrigin(c.address)) << c.address.toStdString();
        QString title;
        presenter.SetAskingPage(c.address);
        WhenShown([&](QDialog *d) {
            title = d->windowTitle();
            Click(d, KIT_IDOK);
        });
        presenter.ShowScriptAlertDialog(QStringLiteral("m"));
        EXPECT_EQ(c.origin.isEmpty() ? QStringLiteral("Script message") : "Script message - " + c.origin, title);
    }
    // The origin is spent by one dialog.
    QString title;
    WhenShown([&](QDialog *d) {
        title = d->windowTitle();
        Click(d, KIT_IDOK);
    });
    presenter.ShowConfirmDialog(QStringLiteral("m"));
    EXPECT_EQ(QStringLiteral("Script question"), title);
}

TEST_F(PageDialogsTest, CredentialsDialogMasksAndReadsBack)
{
    AuthQuestion q;
    q.prompt = QStringLiteral("<b>realm</b> \"t\"");
    q.user = QStringLiteral("old");
    q.remember_user = true;
    bool masked = false;
    QString prompt_shown;
    WhenShown([&](QDialog *d) {
        auto *password = Kit_ItemAs<QLineEdit>(d, IDC_AUTH_PASSWORD);
        auto *user = Kit_ItemAs<QComboBox>(d, IDC_AUTH_USER);
        ASSERT_TRUE(password && user);
        masked = password->echoMode() == QLineEdit::Password;
        prompt_shown = Kit_ItemAs<QPlainTextEdit>(d, IDC_AUTH_PROMPT)->toPlainText();
        EXPECT_EQ(QStringLiteral("old"), user->currentText());
        EXPECT_TRUE(Kit_ItemAs<QCheckBox>(d, IDC_AUTH_CHECK1)->isChecked());
        user->setEditText(QStringLiteral("alice"));
        QTest::keyClicks(password, QStringLiteral("s3cret"));
        Click(d, IDC_AUTH_CHECK2);
        Click(d, KIT_IDOK);
    });
    EXPECT_EQ(BOX_IDOK, presenter.RunAuthDialog(&q));
    EXPECT_TRUE(masked);
    EXPECT_EQ(q.prompt, prompt_shown);
    EXPECT_EQ(QStringLiteral("alice"), q.user);
    EXPECT_EQ(QStringLiteral("s3cret"), q.password);
    EXPECT_TRUE(q.remember_user);
    EXPECT_TRUE(q.remember_password);
    WhenShown([&](QDialog *d) { Click(d, KIT_IDCANCEL); });
    EXPECT_EQ(BOX_IDCANCEL, presenter.RunAuthDialog(&q));
}

TEST(PageDialogText, LineFeedsBecomeCrLf)
{
    struct Case {
        const char *in, *out;
    } cases[] = {{"a\nb", "a\r\nb"}, {"\n", "\r\n"}, {"x", "x"}, {"", ""}, {"a\n\nb", "a\r\n\r\nb"}};
    for (const Case &c : cases)
        EXPECT_EQ(QString(c.out), Dialog_CrLf(c.in)) << c.in;
}

}  // namespace
