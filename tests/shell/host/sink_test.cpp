// sink_test.cpp: the notification sink in a real engine host: dispatch by
// kind, link schemes, window opening, confirmations and script dialogs,
// mail links (a stub mail program writing its arguments as JSON), error
// reports against loopback peers, load state, focus and keys.
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/background_window.h"
#include "engine/core/content_registry.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/frame_load.h"
#include "engine/core/request_queue.h"
#include "engine/net/http_handler.h"
#include "engine/net/http_stream.h"
#include "engine/net/load_request.h"
#include "engine/net/post_body.h"
#include "engine/net/socket.h"
#include "engine/core/wap_registration.h"
#include "engine/viewer/part_viewer.h"
#include "resources/resources.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/host/browser_host.h"
#include "shell/host/page_input.h"
#include "shell/host/qt_wait.h"
#include "shell/host/sink.h"
#include "shell/host/sink_frame.h"
#include "shell/host/stub_main_frame.h"
#include "shell/test_app.h"
#include "support/net_host.h"
#include "support/nginx.h"
#include "support/recording_builder.h"
#include "support/refused_port.h"
#include "support/test_paths.h"

// Texts as text in failure messages.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// ---------------------------------------------------------------- dispatch by kind

// A sink that records which operation each request reached, and leaves
// the request to the engine (which runs its done function and releases it).
struct RecordingSink : CBrowserHostSink {
    // Names stand in the order of arrival, and the tests compare whole runs of them, so a request
    // handed to two operations shows as an extra entry.
    std::vector<std::string> reached;
// The macro writes one override per operation and turns its name into the recorded text:
// QV_RECORD(OnError) pushes "OnError". Because of override, an operation renamed in the base class
// stops the build instead of going unrecorded. The answer is left as the dispatcher passed it in.
#define QV_RECORD(name) \
    void name(EngineRequest *, RequestAnswer *) override { reached.push_back(#name); }
    QV_RECORD(OnSetCookie) QV_RECORD(OnAutomaticPost) QV_RECORD(OnRedirect) QV_RECORD(OnPostResend)
    QV_RECORD(OnAuthenticate) QV_RECORD(OnServerCertificate) QV_RECORD(OnClientCertificate)
    QV_RECORD(OnScriptPermission) QV_RECORD(OnScriptAlert) QV_RECORD(OnScriptConfirm) QV_RECORD(OnScriptPrompt)
    QV_RECORD(OnScriptHttpRequest) QV_RECORD(OnOpenWindow) QV_RECORD(OnCloseWindow) QV_RECORD(OnPluginStart)
    QV_RECORD(OnExternalContent) QV_RECORD(CompleteRequest) QV_RECORD(OnFrameState) QV_RECORD(OnWindowState)
    QV_RECORD(OnFocusState) QV_RECORD(OnLoadError) QV_RECORD(OnXmlError) QV_RECORD(OnError) QV_RECORD(OnWmlError)
    QV_RECORD(OnInputFormatError) QV_RECORD(OnLoadRequest) QV_RECORD(OnSubLoadDecision) QV_RECORD(IgnoreRequest)
    QV_RECORD(OnHistoryLoad) QV_RECORD(OnWindowMayClose) QV_RECORD(OnWindowStep) QV_RECORD(OnDeferredNetworkResult)
#undef QV_RECORD
};

// The operation that answers each kind, by the kind's name: kinds 18, 20,
// 21, 23, 24 and 28 are only completed, 34 and 35 left to the engine, and
// the WML notice and the engine error cross (31 to OnWmlError, 32 to
// OnError).
const struct KindRow {
    // The table is searched by this number, so the order of the rows carries no meaning.
    int32_t kind;
    const char *operation;
} kOperationOfKind[] = {
    {REQUEST_LOAD, "OnLoadRequest"},
    {REQUEST_LOAD_DECISION, "OnSubLoadDecision"},
    {REQUEST_HISTORY_LOAD, "OnHistoryLoad"},
    {REQUEST_COOKIE_CONFIRM, "OnSetCookie"},
    {REQUEST_AUTO_POST, "OnAutomaticPost"},
    {REQUEST_REDIRECT_CONFIRM, "OnRedirect"},
    {REQUEST_RESEND_POST, "OnPostResend"},
    {REQUEST_AUTHENTICATION, "OnAuthenticate"},
    {REQUEST_SERVER_CERT, "OnServerCertificate"},
    {REQUEST_CLIENT_CERT, "OnClientCertificate"},
    {REQUEST_SCRIPT_PERMISSION, "OnScriptPermission"},
    {REQUEST_SCRIPT_ALERT, "OnScriptAlert"},
    {REQUEST_SCRIPT_CONFIRM, "OnScriptConfirm"},
    {REQUEST_SCRIPT_PROMPT, "OnScriptPrompt"},
    {REQUEST_SCRIPT_HTTP, "OnScriptHttpRequest"},
    {REQUEST_OPEN_WINDOW, "OnOpenWindow"},
    {REQUEST_CLOSE_WINDOW, "OnCloseWindow"},
    {REQUEST_PLUGIN_START, "OnPluginStart"},
    {REQUEST_REDISPLAY, "CompleteRequest"},
    {REQUEST_EXTERNAL_START, "OnExternalContent"},
    {REQUEST_EXTERNAL_END, "CompleteRequest"},
    {REQUEST_EXTERNAL_PROGRESS, "CompleteRequest"},
    {REQUEST_WINDOW_CLOSABLE, "OnWindowMayClose"},
    {REQUEST_NET_NOTICE, "CompleteRequest"},
    {REQUEST_FRAME_REPORT, "CompleteRequest"},
    {REQUEST_FRAME_STATE, "OnFrameState"},
    {REQUEST_WINDOW_STATE, "OnWindowState"},
    {REQUEST_FOCUS_STATE, "OnFocusState"},
    {REQUEST_PROGRESS, "CompleteRequest"},
    {REQUEST_LOAD_ERROR, "OnLoadError"},
    {REQUEST_XML_ERROR, "OnXmlError"},
    {REQUEST_WML_NOTICE, "OnWmlError"},
    {REQUEST_ERROR, "OnError"},
    {REQUEST_INPUT_FORMAT_ERROR, "OnInputFormatError"},
    {REQUEST_SYNC_LOAD, "IgnoreRequest"},
    {REQUEST_VIEWER_NOTICE, "IgnoreRequest"},
    {REQUEST_WINDOW_STEP, "OnWindowStep"},
};

// What the sink should reach for a request of this kind and flags ("" none).
std::string ExpectedOperation(int32_t kind, uint32_t flags)
{
    // A kind with a row is decided by the row alone, whatever its flags. The flags matter just for
    // kinds without one: 36 with REQUEST_OWNS_BLOCK gives "IgnoreRequest", and 37 without flags
    // gives nothing.
    for (const KindRow &row : kOperationOfKind)
        if (row.kind == kind)
            return row.operation;
    if (kind < 0)
        return "";
    // This flag is tested before REQUEST_OWNS_BLOCK, so a request carrying both would be expected
    // at the deferred network operation.
    if (flags & REQUEST_OWN_FUNCTIONS)
        return "OnDeferredNetworkResult";
    return flags & REQUEST_OWNS_BLOCK ? "IgnoreRequest" : "";
}

// Every kind 0 to 39 and the download kinds, with each flag: the routing
// table reaches the operation the kind's name calls for, and only it.
TEST(SinkDispatch, EveryKindAndFlagReachesItsOperation)
{
    // The free mark is put in by hand because neither range below is written to include it: a
    // released request must not be routed by its old contents.
    std::vector<int32_t> kinds = {REQUEST_FREE};
    for (int32_t k = 0; k < REQUEST_KIND_COUNT; k++)
        kinds.push_back(k);
    for (int32_t k = REQUEST_DOWNLOAD_FIRST; k <= REQUEST_DOWNLOAD_LAST; k++)
        kinds.push_back(k);
    for (int32_t kind : kinds)
        for (uint32_t flags : {0u, (uint32_t)REQUEST_OWNS_BLOCK, (uint32_t)REQUEST_OWN_FUNCTIONS}) {
            SCOPED_TRACE(std::to_string(kind) + " flags " + std::to_string(flags));
            // A new sink for each combination starts with an empty record, so the comparison below
            // needs no offset into earlier names.
            RecordingSink sink;
            EngineRequest r = {};
            r.kind = kind;
            r.flags = flags;
            RequestAnswer a = {};
            sink.Dispatch(&r, &a);
            std::string want = ExpectedOperation(kind, flags);
            // The whole vector is compared, not just its last name. No expected operation means an
            // empty record, and one expected operation means exactly one entry.
            EXPECT_EQ(want.empty() ? std::vector<std::string>{} : std::vector<std::string>{want}, sink.reached);
            // The lookup must agree with the dispatch: it returns null in just those cases where
            // no operation is reached.
            EXPECT_EQ(want.empty(), Sink_OperationFor(kind, flags) == nullptr);
        }
    // One row per kind in the routing table.
    int count = 0;
    // The insert fails on a kind seen before, which catches doubled rows. The size check after the
    // loop then catches a routing row for a kind that the expected table does not list, since it
    // would make the set larger.
    const SinkRoute *routes = Sink_Routes(&count);
    std::set<int32_t> seen;
    for (int i = 0; i < count; i++)
        EXPECT_TRUE(seen.insert(routes[i].kind).second) << "kind " << routes[i].kind << " twice";
    EXPECT_EQ(std::size(kOperationOfKind), seen.size());
}

// ---------------------------------------------------------------- the host around the sink

// Page dialogs answered from a script; what they were shown is kept.
struct ScriptedPresenter : CSinkPresenter {
    // Answers are used up from the front, one for each dialog, so a test lists them in the order
    // in which it expects the questions.
    std::deque<DialogAnswer> answers;   // then Cancel
    QString prompt_text;                // what the prompt's edit holds at the end
    // Unlike the answers above this one is not used up: each window-choice run gets it again until
    // the test sets another.
    WindowChoiceAnswer choice;
    std::vector<QString> shown;
    std::vector<bool> choice_runs;      // the script flag of each window-choice run

    // The three message dialogs come through here. The message is kept before the answer is looked
    // up, so a question nobody scripted still shows in the record; with no answers left it gets a
    // default-built DialogAnswer.
    DialogAnswer Next(const QString &message)
    {
        shown.push_back(message);
        DialogAnswer a;
        if (!answers.empty()) {
            a = answers.front();
            answers.pop_front();
        }
        return a;
    }
    DialogAnswer ShowScriptAlertDialog(const QString &m) override { return Next(m); }
    DialogAnswer ShowConfirmDialog(const QString &m) override { return Next(m); }
    // The text is filled in whichever button is scripted. A test that cancels can therefore show
    // that the sink drops what was typed, and that the dialog did not simply leave it out.
    DialogAnswer ShowScriptPromptDialog(const QString &m, QString *text) override
    {
        *text = prompt_text;
        return Next(m);
    }
    // The flag is recorded so that a test can tell a question about a page's link from one about a
    // script's window, and count the questions by the length of the record.
    WindowChoiceAnswer RunWindowChoiceDialog(bool script) override
    {
        choice_runs.push_back(script);
        return choice;
    }
};

// One server serves a whole suite. It is global because the static suite functions start and stop
// it; SinkMailTest inherits these functions, so its suite gets a run of its own.
NginxServer server;

class SinkTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        // The extra location redirects to itself. Loading /loop therefore goes round until the
        // limit on redirections ends it, which one of the failed loads below relies on.
        ASSERT_TRUE(Nginx_Start(&server, "location /loop { return 302 /loop; }\n"));
        ASSERT_TRUE(Nginx_WriteFile(&server, "page.html", "<html><body><p>one</p></body></html>\n"));
        ASSERT_TRUE(Nginx_WriteFile(&server, "two.html", "<html><body><p>two</p></body></html>\n"));
        ASSERT_TRUE(Nginx_WriteFile(&server, "notes.txt", "plain text, line one\nline two\n"));
        QFile png(QString::fromStdString(TestPaths_Data() + "/canvas/img/rgb.png"));
        ASSERT_TRUE(png.open(QIODevice::ReadOnly));
        ASSERT_TRUE(Nginx_WriteFile(&server, "picture.png", png.readAll().toStdString()));
    }
    static void TearDownTestSuite() { Nginx_Stop(&server); }

    // The order matters: the application object comes before the Qt objects, the preferences are
    // filled before the host is built on them, and the frame, presenter and platform are in place
    // before the engine resumes and can send its first request.
    void SetUp() override
    {
        TestApp();
        pref.SetDefaults();
        pref.TankMainTankKB = 16384;
        // The preferences' stored defaults (SetDefaults clears them).
        pref.fUnwantedPopup = 2;
        // With the questions on, a test that wants none has to turn the switch off itself or
        // script an answer.
        pref.ConfirmAtOpen = pref.ConfirmAtOpenByScript = pref.ConfirmAtProtocolChange = 1;
        pref.ConfirmAtMailOpen = pref.DoAutoDialup = 1;
        pref.fKeyMode = 2;
        stub = new CStubMainFrame;
        // The host's preferences are derived from the fixture's own pref. Tests change pref after
        // this point and expect the sink to follow, so pref has to outlive the host; TearDown
        // deletes the host while the fixture's members still exist.
        host = new CBrowserHost(Pref_HostPrefs(&pref));
        ASSERT_TRUE(host->Init(stub));
        stub->SetWake([this] { host->WakeEngine(); });
        host->SetSinkFrame(&frame);
        host->SetPresenter(&presenter);
        host->SetPlatform(&platform);
        ctx = host->Engine();
        sink = host->Sink();
        // NewWindow creates its windows on the background display, so the display is acquired
        // before the first test body runs and released only after the windows are closed.
        ASSERT_NE(nullptr, BackgroundDisplay_Acquire(ctx));
        // The recorder keeps the bytes of the documents the engine builds, which is how Shown can
        // tell what a window displays without drawing it.
        ASSERT_EQ(1, RecordingBuilder_Register(&recorder, ctx));
        // The observer notes the kinds as they are delivered, apart from whatever the sink does
        // with them. Tests clear the list before the step they watch.
        host->SetRequestObserver([this](EngineRequest *r, RequestAnswer *) { kinds.push_back(r->kind); });
        host->ResumeEngine();
    }
    // The observer goes first so that closing windows adds nothing to the record. The windows are
    // closed while the display and the engine still exist, the host is terminated before it is
    // deleted, and the stub goes last because the host was initialised with it.
    void TearDown() override
    {
        host->SetRequestObserver(nullptr);
        for (BrowserWindow *w : windows)
            BrowserWindow_Close(w);
        BackgroundDisplay_Release(ctx);
        host->Term();
        delete host;
        delete stub;
    }

    // A new engine window, as a tab of the frame when `tab`.
    BrowserWindow *NewWindow(bool tab = true)
    {
        // A window made here is noted for TearDown whether or not it becomes a tab. Tabs are
        // appended, so in a fresh frame the first one gets index 0. If creation fails, null is
        // returned and nothing is noted.
        BrowserWindow *w = BrowserWindow_Create(&ctx->window_class, ctx, nullptr, nullptr, nullptr, nullptr,
                                                BACKGROUND_DISPLAY_INDEX);
        if (w) {
            windows.push_back(w);
            if (tab)
                frame.tabs.push_back({w});
        }
        return w;
    }
    // The bytes the window's top frame shows last.
    std::string Shown(BrowserWindow *w)
    {
        // Later documents of the same frame overwrite earlier ones in the loop, so the newest
        // remains. A frame that has shown nothing gives an empty string.
        std::string bytes;
        for (const auto &doc : recorder.documents)
            if (doc->frame == w->top_frame)
                bytes = doc->bytes;
        return bytes;
    }
    bool LoadAndWait(BrowserWindow *w, const std::string &url)
    {
        // The count is taken before the load starts. Otherwise a quick load could finish before
        // the wait begins, or the end of an earlier load could be taken for this one. A load the
        // host does not accept returns false at once, without waiting.
        int before = Finished();
        if (host->LoadUrl(w, QString::fromStdString(url)) != 1)
            return false;
        return RunUntil([&] { return Finished() > before; });
    }
    // The end of a load is read from the frame's record of calls. It counts finishes in whichever
    // window, and clearing frame.calls sets it back to zero, so a caller compares two counts with
    // no clearing in between.
    int Finished() { return (int)std::count(frame.calls.begin(), frame.calls.end(), "UpdateLoadingIndicator 0"); }
    // A load request for the URL (the caller releases it).
    LoadRequest Request(const std::string &url)
    {
        // Zero means success here, unlike the 1 returned by the posters and LoadUrl. EXPECT is
        // used because ASSERT returns without a value and cannot stand in a function that returns
        // one.
        LoadRequest request;
        EXPECT_EQ(0, Loader_CreateRequestFromText(&request, &ctx->loader, 0, METHOD_GET, nullptr, nullptr, url.data(),
                                                  (int32_t)url.size(), CHARSET_UTF8, nullptr));
        return request;
    }
    // Whether the window's http: load has sent its whole request (it waits
    // for the answer, or reads it).
    static bool RequestSent(BrowserWindow *w)
    {
        // Each pointer on the way may be null before the load has started or after it has ended,
        // and then the answer is false. The cast holds for http loads only, because the job's
        // instance belongs to whichever handler runs it. The comparison counts later stream states
        // as sent too.
        LoadHandle *load = w->top_frame->current_load;
        const LoadJob *job = load ? load->job : nullptr;
        const HttpJob *hj = job ? (const HttpJob *)job->instance : nullptr;
        return hj && hj->stream_state >= HS_FIRST_BYTES;
    }
    std::vector<QString> BoxTexts() const
    {
        std::vector<QString> out;
        for (const ShownBox &b : frame.boxes)
            out.push_back(b.text);
        return out;
    }

    CBrowserPref pref;
    CStubMainFrame *stub = nullptr;
    CBrowserHost *host = nullptr;
    CRecordingSinkFrame frame;
    CRecordingPlatform platform;
    ScriptedPresenter presenter;
    RecordingBuilder recorder;
    EngineContext *ctx = nullptr;
    CBrowserHostSink *sink = nullptr;
    // Every window from NewWindow, tabs and others, is kept for closing at the end. A test that
    // removes a tab from the frame does not have to close its window.
    std::vector<BrowserWindow *> windows;
    // Kinds delivered since the list was last cleared, in order of delivery.
    std::vector<int32_t> kinds;
};

// A request the engine never acts on: completing it only releases it.
EngineRequest Synthetic(int32_t kind, uint32_t flags = 0)
{
    // Clearing the whole record also clears the arguments of whichever kind it becomes, so
    // pointers a test does not fill in read as null.
    EngineRequest r;
    std::memset(&r, 0, sizeof r);
    r.kind = kind;
    r.flags = flags;
    return r;
}

// Completed requests are released (free); 34, 35 and flag-2 requests are
// left to the engine; the dispatcher answers 0 every time.
TEST_F(SinkTest, DispatcherCompletesAllButTheEngineKinds)
{
    // The listener is put together by hand, so the dispatcher runs directly, without the queue and
    // the pump, and its return value can be checked.
    RequestListener listener = {ctx, CBrowserHost::DispatchEngineRequest, host};
    const struct {
        int32_t kind;
        uint32_t flags;
        // Whether the sink completes the request or leaves it. Kind 37 without flags has no
        // operation at all, and must be left just like the kinds that are ignored.
        bool completed;
    } cases[] = {
        {REQUEST_REDISPLAY, 0, true}, {REQUEST_EXTERNAL_END, 0, true}, {REQUEST_NET_NOTICE, 0, true},
        {REQUEST_PROGRESS, 0, true},  {REQUEST_SYNC_LOAD, 0, false},   {REQUEST_VIEWER_NOTICE, 0, false},
        {36, REQUEST_OWNS_BLOCK, false}, {2003, REQUEST_OWNS_BLOCK, false}, {37, 0, false},
        {REQUEST_ERROR, 0, true},     {REQUEST_WML_NOTICE, 0, true},  {REQUEST_PLUGIN_START, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        EngineRequest r = Synthetic(c.kind, c.flags);
        RequestAnswer a = {};
        // The answer starts with the engine's default for the kind, as it was filled in before the
        // request is handed over.
        Request_DefaultAnswer(&a, &r);
        EXPECT_EQ(0, CBrowserHost::DispatchEngineRequest(&listener, &r, &a));
        // Completing a request releases it and sets its kind to REQUEST_FREE, so the kind after
        // the call tells the two outcomes apart.
        EXPECT_EQ(c.completed, r.kind == REQUEST_FREE);
        // What the sink left would stay unreleased, because no queue stands behind this call; the
        // test does the engine's part.
        if (r.kind != REQUEST_FREE)
            Request_Clear(&r, 1);
    }
}

// Every request kind goes into the engine's queue, through the engine's
// own poster where one can be called without a live network job, TLS
// connection, script or plug-in (those kinds are posted as records), and
// the pump delivers it through the host's listener: the row of the sink's
// table for its kind answers it. The recording sink leaves each request,
// so the engine ends it on its refusing path.
TEST_F(SinkTest, EveryPostedKindReachesItsRow)
{
    // The recording sink is a local, attached to the host before it replaces the host's sink and
    // taken off again at the end of the test, before it goes out of scope.
    RecordingSink recording;
    recording.Attach(host);
    host->SetSink(&recording);
    // The notices are switched on for the posts below, so that a poster which looks at these
    // settings has no ground to hold its request back. The old values are kept and put back at the
    // end.
    const uint32_t saved_mask = ctx->notice_mask, saved_flags = ctx->flags;
    const int32_t saved_progress = ctx->external_progress, saved_focus = ctx->settings[SET_FOCUS_NOTICES].number;
    ctx->notice_mask |= 1u << 3;
    ctx->flags |= CONTEXT_PROGRESS_NOTICES;
    ctx->external_progress = 1;
    ctx->settings[SET_FOCUS_NOTICES].number = 1;
    Atom url = Atom_Intern("http://a.example/", 17, 0);
    ASSERT_NE(nullptr, url);
    // Adds a reference on each use, for the posters that take one over. The reference from
    // Atom_Intern stays with the test and is dropped after the queue has drained.
    auto reference = [&] {
        Atom_AddRef(url, 1);
        return url;
    };
    auto text = [](const char *t) { return HStr_Create(t, (int32_t)std::strlen(t)); };
    // For kinds without a convenient poster a zeroed record goes straight into the queue. Its
    // arguments are null, which is enough because the recording sink reads none of them.
    auto record = [&](int32_t kind, uint32_t flags) {
        EngineRequest r = Synthetic(kind, flags);
        return Request_Post(ctx, &r);
    };
    const int32_t progress[REQUEST_PROGRESS_WORDS] = {};
    const struct Post {
        int32_t kind;
        uint32_t flags;
        // A function and not a finished request, so that nothing is created or posted until the
        // loop reaches the row.
        std::function<int()> post;   // 1 posted
    } posts[] = {
        {REQUEST_LOAD, 0, [&] {
             LoadRequest q = Request("http://a.example/page");
             return Request_PostLoad(ctx, nullptr, nullptr, &q, 0, 1, nullptr, nullptr);
         }},
        {REQUEST_LOAD_DECISION, 0, [&] { return record(REQUEST_LOAD_DECISION, 0); }},
        {REQUEST_HISTORY_LOAD, 0,
         [&] { return Request_PostHistoryLoad(ctx, nullptr, -1, 0, 0, nullptr, nullptr, 0, nullptr, nullptr); }},
        {REQUEST_COOKIE_CONFIRM, 0, [&] { return Request_PostCookieConfirm(nullptr, url, "a=b", 3, ctx); }},
        {REQUEST_AUTO_POST, 0, [&] { return record(REQUEST_AUTO_POST, 0); }},
        {REQUEST_REDIRECT_CONFIRM, 0, [&] {
             // This poster returns 0 for success, as the one for authentication does, so the
             // result is turned round to the 1 that the loop asserts.
             return Request_PostRedirectConfirm(ctx, nullptr, 302, 0, METHOD_GET, url, url) == 0 ? 1 : 0;
         }},
        {REQUEST_RESEND_POST, 0, [&] { return record(REQUEST_RESEND_POST, 0); }},
        {REQUEST_AUTHENTICATION, 0, [&] {
             return Request_PostAuthentication(ctx, nullptr, 0, 0, "realm=\"r\"", 9, "r", 1, url, nullptr, 0) == 0
                        ? 1 : 0;
         }},
        {REQUEST_SERVER_CERT, 0, [&] { return record(REQUEST_SERVER_CERT, 0); }},
        {REQUEST_CLIENT_CERT, 0, [&] { return record(REQUEST_CLIENT_CERT, 0); }},
        {REQUEST_SCRIPT_PERMISSION, 0, [&] { return record(REQUEST_SCRIPT_PERMISSION, 0); }},
        {REQUEST_SCRIPT_ALERT, 0, [&] { return record(REQUEST_SCRIPT_ALERT, 0); }},
        {REQUEST_SCRIPT_CONFIRM, 0, [&] {
             // Only the message is given; the other two texts are null.
             const HeapHandle texts[3] = {text("Sure?"), nullptr, nullptr};
             return Request_PostScriptConfirm(ctx, nullptr, nullptr, texts, nullptr, nullptr);
         }},
        {REQUEST_SCRIPT_PROMPT, 0, [&] { return record(REQUEST_SCRIPT_PROMPT, 0); }},
        {REQUEST_SCRIPT_HTTP, 0, [&] { return record(REQUEST_SCRIPT_HTTP, 0); }},
        {REQUEST_OPEN_WINDOW, 0, [&] {
             return Request_PostOpenWindow(ctx, nullptr, nullptr, nullptr, OPEN_MODE_FORM, nullptr, 0, nullptr, nullptr,
                                           nullptr);
         }},
        {REQUEST_CLOSE_WINDOW, 0, [&] { return Request_PostCloseWindow(ctx, nullptr, nullptr, CLOSE_MODE_USER); }},
        {REQUEST_PLUGIN_START, 0, [&] { return record(REQUEST_PLUGIN_START, 0); }},
        {REQUEST_REDISPLAY, 0, [&] { return Request_PostRedisplay(ctx, nullptr, 0, -1, -1); }},
        {REQUEST_EXTERNAL_START, 0, [&] { return record(REQUEST_EXTERNAL_START, 0); }},
        {REQUEST_EXTERNAL_END, 0, [&] { return record(REQUEST_EXTERNAL_END, 0); }},
        {REQUEST_EXTERNAL_PROGRESS, 0, [&] { return Request_PostExternalProgress(ctx, 5, 1, 2); }},
        {REQUEST_WINDOW_CLOSABLE, 0, [&] { return Request_PostWindowClosable(ctx, nullptr); }},
        {REQUEST_NET_NOTICE, 0, [&] { return Request_PostNetNotice(ctx, reference(), 3); }},
        {REQUEST_FRAME_REPORT, 0, [&] { return record(REQUEST_FRAME_REPORT, 0); }},
        {REQUEST_FRAME_STATE, 0, [&] { return Request_PostFrameState(ctx, nullptr, nullptr, 0); }},
        {REQUEST_WINDOW_STATE, 0, [&] { return Request_PostWindowState(ctx, nullptr, 0); }},
        {REQUEST_FOCUS_STATE, 0, [&] { return Request_PostFocusState(ctx, nullptr, nullptr, 1, nullptr); }},
        {REQUEST_PROGRESS, 0, [&] { return Request_PostProgress(ctx, nullptr, progress); }},
        {REQUEST_LOAD_ERROR, 0,
         [&] { return Request_PostLoadError(ctx, ST_FAIL, 0, nullptr, nullptr, reference(), 0, 0, 0); }},
        {REQUEST_XML_ERROR, 0, [&] { return Request_PostXmlError(ctx, text("bad tag"), reference(), 3, 9); }},
        {REQUEST_WML_NOTICE, 0, [&] { return Wap_PostWmlNotice(ctx, 2, text("a"), text("b")); }},
        {REQUEST_ERROR, 0, [&] {
             return Request_PostError(ctx, 1, ENGINE_ERROR_BAD_ADDRESS, nullptr, nullptr, reference(), 0);
         }},
        {REQUEST_INPUT_FORMAT_ERROR, 0,
         [&] { return Request_PostInputFormatError(ctx, nullptr, text("NNN"), text("x")); }},
        {REQUEST_SYNC_LOAD, 0, [&] { return PartViewer_PostLinkLoad(ctx, nullptr, url, nullptr, nullptr, 0); }},
        {REQUEST_VIEWER_NOTICE, 0, [&] { return record(REQUEST_VIEWER_NOTICE, 0); }},
        {36, REQUEST_OWNS_BLOCK, [&] { return record(36, REQUEST_OWNS_BLOCK); }},
        {37, REQUEST_OWN_FUNCTIONS, [&] { return record(37, REQUEST_OWN_FUNCTIONS); }},
        {REQUEST_WINDOW_STEP, 0, [&] { return Request_PostWindowStep(ctx, nullptr); }},
        {REQUEST_DOWNLOAD_FIRST, REQUEST_OWN_FUNCTIONS,
         [&] { return record(REQUEST_DOWNLOAD_FIRST, REQUEST_OWN_FUNCTIONS); }},
        {REQUEST_DOWNLOAD_LAST, REQUEST_OWNS_BLOCK, [&] { return record(REQUEST_DOWNLOAD_LAST, REQUEST_OWNS_BLOCK); }},
    };
    std::set<int32_t> covered;
    for (const Post &p : posts) {
        SCOPED_TRACE(p.kind);
        covered.insert(p.kind);
        // The record runs through the whole loop, so the names that belong to this post are those
        // from this index on.
        size_t before = recording.reached.size();
        kinds.clear();
        ASSERT_EQ(1, p.post());
        // Requests are posted one at a time and waited for. With several in the queue, an
        // operation could not be matched to the post that caused it.
        ASSERT_TRUE(RunUntil([&] { return recording.reached.size() > before; }));
        EXPECT_EQ(std::vector<int32_t>{p.kind}, kinds);   // the pump delivered the kind that was posted
        // The slice from the earlier size to the end has to hold one name, so a second operation
        // for the same request would fail as surely as a wrong one.
        EXPECT_EQ((std::vector<std::string>{ExpectedOperation(p.kind, p.flags)}),
                  std::vector<std::string>(recording.reached.begin() + (long)before, recording.reached.end()));
    }
    // A kind added to the expected table without a post in this list fails here, which keeps the
    // two lists together.
    for (const KindRow &row : kOperationOfKind)
        EXPECT_TRUE(covered.count(row.kind)) << "kind " << row.kind << " was not posted";
    // The queue is emptied before the settings and the sink are put back, so that no request from
    // this test is answered under other conditions.
    EXPECT_TRUE(RunUntil([&] { return RequestQueue_Count(&ctx->requests, QUEUE_PENDING) == 0; }));
    Atom_AddRef(url, -1);
    ctx->notice_mask = saved_mask;
    ctx->flags = saved_flags;
    ctx->external_progress = saved_progress;
    ctx->settings[SET_FOCUS_NOTICES].number = saved_focus;
    host->SetSink(nullptr);
}

// Only frames in load phase 2 at step state 3 advance; the window gets flag 64.
TEST_F(SinkTest, WindowStepAdvancesTheWaitingFrames)
{
    // A loaded page is needed because the test works on a top frame with a document load, as
    // asserted below.
    BrowserWindow *w = NewWindow();
    ASSERT_TRUE(LoadAndWait(w, Nginx_Url(&server, "/page.html")));
    DocumentFrame *top = w->top_frame;
    ASSERT_NE(nullptr, top->document_load);
    RequestListener listener = {ctx, CBrowserHost::DispatchEngineRequest, host};
    const struct {
        // The frame's load phase and its step state. The rows change one of them at a time around
        // the pair 2 and 3, the only one that advances.
        int32_t mode, state;
        bool advanced;
    } cases[] = {{2, 3, true}, {2, 2, false}, {1, 3, false}, {2, 4, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.state));
        top->mode = c.mode;
        top->switch_state = c.state;
        // The results are reset for each case. Otherwise what the first case leaves behind, 3 in
        // requested_mode and the answered flag, would be read as the outcome of the next.
        top->requested_mode = 0;
        w->state_flags &= ~WINDOW_MODE_ANSWERED;
        EngineRequest r = Synthetic(REQUEST_WINDOW_STEP);
        *Request_WindowArgs(&r) = {w, 3};
        RequestAnswer a = {};
        EXPECT_EQ(0, CBrowserHost::DispatchEngineRequest(&listener, &r, &a));
        // For 2/3 the state goes from 3 to 4, the mode 3 from the request's arguments lands in
        // requested_mode, and the window is flagged. For 2/2 the state stays 2, requested_mode
        // stays 0 and the flag stays off.
        EXPECT_EQ(c.advanced ? 4 : c.state, top->switch_state);
        EXPECT_EQ(c.advanced ? 3 : 0, top->requested_mode);
        EXPECT_EQ(c.advanced, (w->state_flags & WINDOW_MODE_ANSWERED) != 0);
    }
    // The frame's made-up states are cleared again before TearDown closes the window.
    top->mode = 0;
    top->switch_state = 0;
    w->state_flags &= ~WINDOW_MODE_ANSWERED;
}

// ---------------------------------------------------------------- link schemes

TEST_F(SinkTest, LinkSchemesDecideAndAsk)
{
    BrowserWindow *w = NewWindow();
    DocumentFrame *top = w->top_frame;
    ASSERT_NE(nullptr, top);
    struct Case {
        const char *name;
        const char *url;
        // Two bits matter in these rows: 0x400000 brings up a message box even for plain http, and
        // 0x40000 brings up the confirmation dialog of the presenter.
        uint32_t flags;
        // Whether the tab is marked secure. A change of protocol is judged against this mark:
        // https asks from a plain tab and http asks from a secure one.
        bool secure_tab;
        // Such a row passes a null frame to the check.
        bool sub_frame;
        // Tells an address from the user from one that a page supplied. In the rows it decides
        // file: addresses, while javascript: and pict: load without it.
        bool trusted;
        int protocol_change;   // ConfirmAtProtocolChange
        int phoneto;
        int box_answer;        // for a message box
        DialogAnswer dialog;   // for the confirmation dialog
        // 1 lets the engine load the address. 0 covers both a refusal and an address handed to the
        // platform, which the engine must not load as well.
        int want;
        int boxes;             // message boxes shown
        int dialogs;           // confirmation dialogs shown
        const char *shell_open;
        int box_text;          // the box's text id, 0 none
    } cases[] = {
        {"about refused", "about:blank", 0, false, false, true, 1, 1, 0, {}, 0, 0, 0, nullptr, 0},
        {"ftp refused", "ftp://x.example/", 0, false, false, true, 1, 1, 0, {}, 0, 0, 0, nullptr, 0},
        {"javascript loads", "javascript:1", 0, false, false, false, 1, 1, 0, {}, 1, 0, 0, nullptr, 0},
        {"pict loads", "pict:$ab", 0, false, false, false, 1, 1, 0, {}, 1, 0, 0, nullptr, 0},
        {"file from the user", "file:///tmp/x.html", 0, false, false, true, 1, 1, 0, {}, 1, 0, 0, nullptr, 0},
        {"file from a page", "file:///etc/passwd", 0, false, false, false, 1, 1, 0, {}, 0, 0, 0, nullptr, 0},
        {"tel dropped", "tel:123", 0, false, false, true, 1, 0, 0, {}, 0, 0, 0, nullptr, 0},
        {"tel handed on", "TEL:123", 0, false, false, true, 1, 1, 0, {}, 0, 0, 0, "ShellOpen TEL:123", 0},
        {"http in a plain tab", "http://a.example/", 0, false, false, true, 1, 1, 0, {}, 1, 0, 0, nullptr, 0},
        {"https from a plain tab asks", "https://a.example/", 0, false, false, true, 1, 1, BOX_IDYES, {}, 1, 1, 0,
         nullptr, 45353},
        {"https asked and refused", "https://a.example/", 0, false, false, true, 1, 1, BOX_IDNO, {}, 0, 1, 0, nullptr,
         45353},
        {"https without the preference", "https://a.example/", 0, false, false, true, 0, 1, 0, {}, 1, 0, 0, nullptr,
         0},
        {"http from a secure tab asks", "http://a.example/", 0, true, false, true, 1, 1, BOX_IDYES, {}, 1, 1, 0,
         nullptr, 45354},
        {"https in a secure tab", "https://a.example/", 0, true, false, true, 1, 1, 0, {}, 1, 0, 0, nullptr, 0},
        {"sub-frame never asks", "https://a.example/", 0, false, true, true, 1, 1, BOX_IDNO, {}, 1, 0, 0, nullptr,
         0},
        {"flag 0x400000 asks", "http://a.example/", 0x400000, false, false, true, 1, 1, BOX_IDNO, {}, 0, 1, 0,
         nullptr, 45552},
        {"flag 0x40000 confirms", "https://a.example/", 0x40000, false, false, true, 1, 1, 0, {BOX_IDOK, false}, 1,
         0, 1, nullptr, 0},
        {"confirm cancelled", "https://a.example/", 0x40000, false, false, true, 1, 1, 0, {BOX_IDCANCEL, false}, 0,
         0, 1, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        frame.boxes.clear();
        presenter.shown.clear();
        platform.calls.clear();
        // The window made above is the frame's first and only tab, so this sets the state of the
        // tab that the link is followed in.
        frame.tabs[0].secure = c.secure_tab;
        pref.ConfirmAtProtocolChange = c.protocol_change;
        pref.UsePhoneto = c.phoneto;
        frame.answer_box = [&](const ShownBox &) { return c.box_answer; };
        // The list is replaced, not added to, so an answer that a row did not use cannot reach the
        // next one.
        presenter.answers = {c.dialog};
        DocumentFrame *target = c.sub_frame ? nullptr : top;
        EXPECT_EQ(c.want, CheckLinkScheme(sink, target, c.flags, QByteArray(c.url), false, c.trusted));
        EXPECT_EQ(c.boxes, (int)frame.boxes.size());
        EXPECT_EQ(c.dialogs, (int)presenter.shown.size());
        // The number of boxes is checked above; this guard only keeps the test from reading the
        // first of none.
        if (c.box_text && !frame.boxes.empty()) {
            EXPECT_EQ(Resources_String(c.box_text), frame.boxes[0].text);
            EXPECT_EQ(BOX_YESNO | BOX_ICONEXCLAMATION, frame.boxes[0].style);
        }
        // An empty list means the platform was not called at all. "TEL:123" is recognised in
        // capitals and passed on exactly as it was written.
        EXPECT_EQ(c.shell_open ? QStringList{QString::fromLatin1(c.shell_open)} : QStringList(), platform.calls);
    }
    // No questions: always yes.
    frame.boxes.clear();
    // With questions switched off by the fifth argument, the flag that asked and was refused in
    // the table passes without a box.
    EXPECT_EQ(1, CheckLinkScheme(sink, top, 0x400000, "http://a.example/", true, true));
    EXPECT_TRUE(frame.boxes.empty());
}

// The confirmation dialog's ticked box stops the frame it asked for.
TEST_F(SinkTest, TickedConfirmationStopsTheFrame)
{
    BrowserWindow *w = NewWindow();
    ASSERT_TRUE(LoadAndWait(w, Nginx_Url(&server, "/page.html")));
    // The second value is the ticked box. OK still lets this load go ahead, so the result is 1
    // while the frame is stopped.
    presenter.answers = {{BOX_IDOK, true}};
    // The flag is cleared first, so that finding it set afterwards is the work of this call.
    w->top_frame->state_flags &= ~FRAME_STOPPED;
    EXPECT_EQ(1, CheckLinkScheme(sink, w->top_frame, 0x40000, "https://a.example/", false, true));
    EXPECT_NE(0u, w->top_frame->state_flags & FRAME_STOPPED);
}

// file: from a page the user loaded over http is refused; from the user it loads.
TEST_F(SinkTest, FileLoadsOnlyFromTheUserOrAFilePage)
{
    BrowserWindow *w = NewWindow();
    ASSERT_TRUE(LoadAndWait(w, Nginx_Url(&server, "/page.html")));
    LoadRequest request = Request("file:///etc/hostname");
    // The third argument is the frame the load comes from. It shows an http page, so the local
    // file is refused; with null the same request counts as the user's own and is allowed. The
    // request is only judged here, not loaded, so one serves both calls and is released
    // afterwards.
    EXPECT_EQ(0, sink->DecideLoad(w->top_frame, &request, w->top_frame, false));
    EXPECT_EQ(1, sink->DecideLoad(w->top_frame, &request, nullptr, false));
    Loader_ReleaseRequest(&request);
}

// A mail link written in capitals is mail; mailto off drops it; without a
// mail program of the user's it goes to the platform.
TEST_F(SinkTest, MailLinksGoToTheMailProgramOrThePlatform)
{
    // The result is 0 on both paths, so the platform's record is what tells a dropped link from
    // one handed on.
    pref.UseMailto = 0;
    EXPECT_EQ(0, CheckLinkScheme(sink, nullptr, 0, "MAILTO:a@example.org", false, true));
    EXPECT_TRUE(platform.calls.isEmpty());
    pref.UseMailto = 1;
    pref.UseUserMail = 0;
    EXPECT_EQ(0, CheckLinkScheme(sink, nullptr, 0, "MAILTO:a@example.org", false, true));
    EXPECT_EQ(QStringList{"ShellOpen MAILTO:a@example.org"}, platform.calls);
}

// ---------------------------------------------------------------- window opening

// A link to a new window (kind 15) answered with a new tab loads its page there.
TEST_F(SinkTest, LinkToANewWindowLoadsInTheNewTab)
{
    BrowserWindow *w = NewWindow();
    ASSERT_TRUE(LoadAndWait(w, Nginx_Url(&server, "/page.html")));
    // The replacement for create_window is a lambda without captures, because the display holds a
    // plain function pointer. The fixture therefore reaches it through a static.
    static SinkTest *self;
    self = this;
    // The new window is made without a tab entry because opening the tab is left to the frame: the
    // wait below expects exactly two tabs, the old one and the new one.
    frame.open_tab = [this] { return NewWindow(false); };
    WindowDisplay *display = w->display;
    auto saved = display->create_window;
    display->create_window = [](WindowDisplay *, const char *, BrowserWindow **made, BrowserWindow *) {
        *made = self->frame.OpenTabWindow();
        return *made ? 1 : 0;
    };
    // OK with choice 0 stands for a new window, as it does in the test of the remembered choice.
    presenter.choice = {BOX_IDOK, 0, false, false};
    LoadRequest request = Request(Nginx_Url(&server, "/two.html"));
    // The count is taken before the link is followed, because the load in the new tab may end
    // during the wait that also looks for the tab.
    int before = Finished();
    ASSERT_EQ(1, Frame_OpenTargetWindow(w->top_frame, nullptr, 2, &request, nullptr));
    Loader_ReleaseRequest(&request);
    ASSERT_TRUE(RunUntil([&] { return frame.tabs.size() == 2 && Finished() > before; }));
    // The display's own function is put back before the checks, which need no further window.
    display->create_window = saved;
    EXPECT_EQ(std::vector<bool>{false}, presenter.choice_runs);
    BrowserWindow *opened = frame.tabs[1].window;
    EXPECT_EQ("<html><body><p>two</p></body></html>\n", Shown(opened));
    // The opened frame has to know which frame opened it, on top of having loaded the right page.
    EXPECT_EQ(w->top_frame, opened->top_frame->opener);
    EXPECT_GT(frame.page_changed, 0);
}

// fUnwantedPopup 0 refuses even a load the scheme allows.
TEST_F(SinkTest, UnwantedPopupsAreRefused)
{
    BrowserWindow *w = NewWindow();
    pref.fUnwantedPopup = 0;
    LoadRequest request = Request("http://a.example/");
    EngineRequest r = Synthetic(REQUEST_OPEN_WINDOW, REQUEST_CANCELLED);
    Request_OpenWindowArgs(&r)->frame = w->top_frame;
    Request_OpenWindowArgs(&r)->mode = 2;
    Request_OpenWindowArgs(&r)->has_load = 1;
    // The bytes of the load request move into the engine request, and with them the ownership;
    // this is why the test does not release it itself as others do.
    std::memcpy(&Request_OpenWindowArgs(&r)->request, &request, sizeof request);
    RequestAnswer a = {};
    Request_DefaultAnswer(&a, &r);
    // The accessor picks the answer's layout by the request's kind, and the kind is gone once the
    // sink has completed the request.
    const EngineRequest asked = r;   // its kind, after the request is released
    sink->OnOpenWindow(&r, &a);
    EXPECT_EQ(0, a.answer);
    EXPECT_EQ(nullptr, RequestAnswer_OpenWindow(&a, &asked)->frame);
    EXPECT_EQ(0, RequestAnswer_OpenWindow(&a, &asked)->load);
    // The refusal comes before the choice: the user is not asked and no tab is opened.
    EXPECT_TRUE(presenter.choice_runs.empty());
    EXPECT_FALSE(frame.calls.contains("OpenTabWindow"));
}

TEST_F(SinkTest, WindowChoiceRememberedAndStopped)
{
    BrowserWindow *w = NewWindow();
    (void)w;
    bool stop = false;
    // Asked: cancelled with the remember box: the choice 2 is remembered and
    // the page's ask switch goes off.
    presenter.choice = {BOX_IDCANCEL, 0, false, true};
    // The results are 0 for a new window, 1 for the current one and 2 for cancelled. The argument
    // 2 stands for a page's link and 8 for a script's window, and each has an ask switch of its
    // own.
    EXPECT_EQ(2, sink->ChooseWindowTarget(2, &stop));
    EXPECT_EQ(0, host->SinkState()->ask_new_window);
    EXPECT_EQ(1, host->SinkState()->ask_script_window);
    // Not asked any more: a new window below five tabs, the current one from five.
    for (int tabs = 1; tabs <= 6; tabs++) {
        SCOPED_TRACE(tabs);
        // Only the number of tabs counts here, so the added entries need no window. From 1 to 4
        // tabs the result is 0, at 5 and 6 it is 1, although cancel was the choice remembered
        // above.
        frame.tabs.resize((size_t)tabs);
        EXPECT_EQ(tabs >= 5 ? 1 : 0, sink->ChooseWindowTarget(2, &stop));
    }
    // The six calls in the loop asked nothing, so the first question is still the only one.
    EXPECT_EQ(1u, presenter.choice_runs.size());
    // A script's window with the stop box ticked is cancelled.
    presenter.choice = {BOX_IDOK, 0, true, false};
    // The dialog was closed with OK, yet the ticked stop box wins: the result is 2 and the caller
    // learns of it through the flag.
    EXPECT_EQ(2, sink->ChooseWindowTarget(8, &stop));
    EXPECT_TRUE(stop);
    EXPECT_EQ(true, presenter.choice_runs.back());
    // Not asked without the preference: the remembered choice.
    pref.ConfirmAtOpenByScript = 0;
    // Back to one tab, below the limit of five, so the result is a new window again. The flag left
    // true by the call before must be reset to false.
    frame.tabs.resize(1);
    EXPECT_EQ(0, sink->ChooseWindowTarget(8, &stop));
    EXPECT_FALSE(stop);
    EXPECT_EQ(2u, presenter.choice_runs.size());
}

// ---------------------------------------------------------------- confirmations

TEST_F(SinkTest, CookieAndPostExcerpts)
{
    frame.answer_box = [](const ShownBox &) { return BOX_IDYES; };
    // The lengths stand around the limit: 99 characters are shown whole, 100 already get the five
    // dots though nothing is cut, and 150 are cut to their first 100.
    for (int n : {99, 100, 150}) {
        SCOPED_TRACE(n);
        frame.boxes.clear();
        QString cookie(n, QLatin1Char('c'));
        EXPECT_EQ(BOX_IDYES, sink->ConfirmSetCookie("http://a.example/", cookie));
        QString shown = n < 100 ? cookie : cookie.left(100) + ".....";
        EXPECT_EQ(Resources_String(45081) + "URL : http://a.example/\nCookie : " + shown, frame.boxes[0].text);
        EXPECT_EQ(Resources_String(45194), frame.boxes[0].caption);
    }
    // An automatic post of 10 characters shows them and "....".
    HttpJob job = {};
    job.method = METHOD_POST;
    job.request_flags = 0xC000;
    HeapHandle body = PostBody_Create(POST_BODY_RAW, POST_KIND_URLENCODED);
    ASSERT_NE(nullptr, body);
    // The length is given because the body is raw bytes. The dots follow in the box even though
    // all ten characters fit.
    ASSERT_EQ(0, PostBody_SetRaw(body, "a=12345678", 10));
    EngineRequest r = Synthetic(REQUEST_AUTO_POST, REQUEST_CANCELLED);
    Request_PostArgs(&r)->job = &job;
    Request_PostArgs(&r)->body = body;
    RequestAnswer a = {};
    frame.boxes.clear();
    sink->OnAutomaticPost(&r, &a);
    ASSERT_EQ(1u, frame.boxes.size());
    EXPECT_EQ("Do you want to post automatically ?\nURL : \nPostData : a=12345678....", frame.boxes[0].text);
    EXPECT_EQ("Automatic post", frame.boxes[0].caption);
    EXPECT_EQ(1, a.answer);
    // A GET never asks.
    job.method = METHOD_GET;
    // The first body went away with the first request, so the second request gets a new one.
    body = PostBody_Create(POST_BODY_RAW, POST_KIND_URLENCODED);
    r = Synthetic(REQUEST_AUTO_POST, REQUEST_CANCELLED);
    Request_PostArgs(&r)->job = &job;
    Request_PostArgs(&r)->body = body;
    frame.boxes.clear();
    sink->OnAutomaticPost(&r, &a);
    EXPECT_TRUE(frame.boxes.empty());
    EXPECT_EQ(1, a.answer);
}

TEST_F(SinkTest, RedirectsAskOnlyWhenTheProtocolChanges)
{
    NewWindow();
    // The answer is No throughout, so a result of 1 means that no question was asked, and the
    // number of boxes confirms it.
    frame.answer_box = [](const ShownBox &) { return BOX_IDNO; };
    const struct {
        const char *from, *to;
        // The mark of the active tab. A question needs both a change between the two addresses and
        // a new address that differs from this mark: http to https asks in a plain tab, but not in
        // one that is secure already.
        bool secure;
        int want;
        int text;
    } cases[] = {
        {"https://a/", "https://b/", false, 1, 0}, {"https://a/", "https://b/", true, 1, 0},
        {"http://a/", "https://b/", false, 0, 45353}, {"http://a/", "https://b/", true, 1, 0},
        {"HTTPS://a/", "http://b/", true, 0, 45354}, {"https://a/", "http://b/", false, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.to);
        frame.boxes.clear();
        frame.tabs[0].secure = c.secure;
        EXPECT_EQ(c.want, sink->ConfirmRedirect(c.from, c.to));
        ASSERT_EQ(c.text ? 1u : 0u, frame.boxes.size());
        if (c.text) {
            EXPECT_EQ(Resources_String(c.text), frame.boxes[0].text);
        }
    }
    // Without a tab there is nothing to compare the new address with, so the redirect that was
    // refused in the table goes through.
    frame.tabs.clear();   // no active tab: no question
    EXPECT_EQ(1, sink->ConfirmRedirect("http://a/", "https://b/"));
}

TEST_F(SinkTest, ScriptDialogsAnswer)
{
    // Builds a new request for each use, with strings of its own, since the sink completes the
    // request. The first text is the question and the second what the edit starts with.
    auto prompt = [&](DialogAnswer answer, const QString &entered, RequestAnswer *a) {
        presenter.answers = {answer};
        presenter.prompt_text = entered;
        EngineRequest r = Synthetic(REQUEST_SCRIPT_PROMPT, REQUEST_CANCELLED);
        Request_ScriptDialogArgs(&r)->texts[0] = HStr_Create("Name?", 5);
        Request_ScriptDialogArgs(&r)->texts[1] = HStr_Create("x", 1);
        *a = {};
        sink->OnScriptPrompt(&r, a);
    };
    RequestAnswer a;
    // The request inside the helper is gone by the time the answer is read, so this empty one
    // supplies the kind.
    EngineRequest asked = Synthetic(REQUEST_SCRIPT_PROMPT);   // names the answer's kind
    prompt({BOX_IDCANCEL, false}, "typed", &a);
    EXPECT_EQ(0, a.answer);
    EXPECT_EQ(nullptr, RequestAnswer_Prompt(&a, &asked)->text);
    // OK with an empty edit still hands back a text, while cancel hands back null. A script can
    // tell the two apart by that.
    prompt({BOX_IDOK, false}, "", &a);
    EXPECT_EQ(1, a.answer);
    EXPECT_NE(nullptr, RequestAnswer_Prompt(&a, &asked)->text);
    prompt({BOX_IDOK, false}, QString::fromUtf8("Zoë"), &a);
    EXPECT_EQ(1, a.answer);
    // The worker hands out the text only on OK.
    QString entered = "old";
    // The presenter writes "typed" in spite of the cancel, and the caller's "old" has to be
    // cleared: neither may come out as an answer.
    presenter.answers = {{BOX_IDCANCEL, false}};
    presenter.prompt_text = "typed";
    EXPECT_EQ(BOX_IDCANCEL, sink->ShowScriptPrompt(nullptr, "Name?", "x", &entered));
    EXPECT_EQ(QString(), entered);
    presenter.answers = {{BOX_IDOK, false}};
    presenter.prompt_text = QString::fromUtf8("Zoë");
    EXPECT_EQ(BOX_IDOK, sink->ShowScriptPrompt(nullptr, "Name?", "x", &entered));
    EXPECT_EQ(QString::fromUtf8("Zoë"), entered);
    EXPECT_EQ("Name?", presenter.shown.back());
    // Confirm: OK is yes.
    for (int button : {BOX_IDOK, BOX_IDCANCEL}) {
        // The dialog's button is turned into the engine's 1 or 0.
        presenter.answers = {{button, false}};
        EngineRequest r = Synthetic(REQUEST_SCRIPT_CONFIRM, REQUEST_CANCELLED);
        a = {};
        sink->OnScriptConfirm(&r, &a);
        EXPECT_EQ(button == BOX_IDOK ? 1 : 0, a.answer);
    }
    // Script permission and HTTP request: the quoted texts.
    frame.answer_box = [](const ShownBox &) { return BOX_IDYES; };
    EngineRequest r = Synthetic(REQUEST_SCRIPT_PERMISSION, REQUEST_CANCELLED);
    sink->OnScriptPermission(&r, &a);
    EXPECT_EQ(1, a.answer);
    EXPECT_EQ("Do you permit the execution of the script?\n", frame.boxes.back().text);
    EXPECT_EQ("Script Confirm", frame.boxes.back().caption);
    r = Synthetic(REQUEST_SCRIPT_HTTP, REQUEST_CANCELLED);
    // The request gets a reference of its own to the address, which goes when the sink completes
    // it.
    Request_ScriptHttpArgs(&r)->url = Atom_Intern("http://x/", 9, 0);
    sink->OnScriptHttpRequest(&r, &a);
    EXPECT_EQ("Do you permit the http request by the script? \nURL : http://x/", frame.boxes.back().text);
    EXPECT_EQ("JavaScript HttpRequest", frame.boxes.back().caption);
}

TEST_F(SinkTest, ScriptClosingTheLastTabIsRefusedWithoutAQuestion)
{
    BrowserWindow *w = NewWindow();
    // With one tab the script's close is answered 2 straight away. The third argument says who
    // closes: 2 is the script and 1 the user.
    EXPECT_EQ(2, sink->ConfirmCloseWindow(w, w->top_frame, 2));
    EXPECT_TRUE(presenter.shown.empty());
    NewWindow();
    presenter.answers = {{BOX_IDOK, false}};
    // With a second tab open the question is put, and the button pressed is returned as it is.
    EXPECT_EQ(BOX_IDOK, sink->ConfirmCloseWindow(w, w->top_frame, 2));
    ASSERT_EQ(1u, presenter.shown.size());
    EXPECT_EQ(Resources_String(45195), presenter.shown[0]);
    EXPECT_EQ(1, sink->ConfirmCloseWindow(w, w->top_frame, 1));   // the user's close is not asked
}

// While a held box is open the pump runs layout passes only: the second
// request reaches the sink after the box has closed.
TEST_F(SinkTest, HeldBoxKeepsTheNextRequestWaiting)
{
    // One counts the boxes open now, the other the most that were open together. A request
    // delivered inside the first box's loop would raise the second to 2.
    int open = 0, deepest = 0;
    std::vector<int> order;
    frame.answer_box = [&](const ShownBox &) {
        open++;
        deepest = std::max(deepest, open);
        // The frame has recorded the box by the time it asks for the answer, so the number of
        // boxes is the position of this one: 1, then 2.
        order.push_back((int)frame.boxes.size());
        QEventLoop loop;   // the box's own loop, as a modal box runs one
        // The 200 ms give the engine's pump time to run inside the box while the second request
        // waits. Without them the test would pass even if that request were let through.
        QTimer::singleShot(200, &loop, &QEventLoop::quit);
        loop.exec();
        open--;
        return BOX_IDYES;
    };
    // Both are posted before the event loop runs, so the second is already waiting when the first
    // box opens.
    for (int i = 0; i < 2; i++) {
        EngineRequest r = Synthetic(REQUEST_SCRIPT_PERMISSION);
        ASSERT_EQ(1, Request_Post(ctx, &r));
    }
    // The second condition waits for the last box to close, because the box is recorded before its
    // loop ends.
    ASSERT_TRUE(RunUntil([&] { return frame.boxes.size() == 2 && open == 0; }));
    EXPECT_EQ(1, deepest);
    EXPECT_EQ((std::vector<int>{1, 2}), order);
}

// Plug-ins start after one question per page, naming its origin and the
// media type; never in a window the user does not see.
TEST_F(SinkTest, PluginStartsAskOncePerPage)
{
    BrowserWindow *w = NewWindow();
    ASSERT_TRUE(LoadAndWait(w, Nginx_Url(&server, "/page.html")));
    // Runs one plug-in request for the window's top frame and returns the answer. The sink is
    // called directly, so no pump has to deliver it.
    auto start = [&](BrowserWindow *window) {
        EngineRequest r = Synthetic(REQUEST_PLUGIN_START, REQUEST_CANCELLED);
        Request_PluginStartArgs(&r)->frame = window->top_frame;
        Request_PluginStartArgs(&r)->texts[0] = HStr_Create("video/x-demo", 12);
        RequestAnswer a = {};
        Request_DefaultAnswer(&a, &r);
        sink->OnPluginStart(&r, &a);
        return a.answer;
    };
    frame.answer_box = [](const ShownBox &) { return BOX_IDYES; };
    EXPECT_EQ(1, start(w));
    // The yes is remembered for the page: the second start is answered 1 and the number of boxes
    // stays at one.
    EXPECT_EQ(1, start(w));
    ASSERT_EQ(1u, frame.boxes.size());
    EXPECT_EQ(QString::fromStdString("The page " + Nginx_Url(&server, "") +
                                     " wants to start a plug-in for video/x-demo. Start it?"),
              frame.boxes[0].text);
    // A new page asks again; a window without a tab is refused unasked.
    frame.answer_box = [](const ShownBox &) { return BOX_IDNO; };
    ASSERT_TRUE(LoadAndWait(w, Nginx_Url(&server, "/two.html")));
    // The new page did not inherit the earlier yes. Its own question is answered No, which makes
    // the second box.
    EXPECT_EQ(0, start(w));
    EXPECT_EQ(2u, frame.boxes.size());
    // This window loads a page as well, so that the tab it does not have is the one difference
    // from the window that was asked about.
    BrowserWindow *hidden = NewWindow(false);
    ASSERT_TRUE(LoadAndWait(hidden, Nginx_Url(&server, "/page.html")));
    EXPECT_EQ(0, start(hidden));
    EXPECT_EQ(2u, frame.boxes.size());
}

// ---------------------------------------------------------------- mail

std::string mail_stub() { return TestPaths_Data() + "/sink/mail_stub.py"; }

TEST(SinkMail, TemplateExpandsInsideEachArgument)
{
    const struct {
        const char *line;
        // Whether the line yields a command at all. An empty line, one of spaces and one whose
        // quote is not closed do not.
        bool ok;
        const char *program;
        // The values passed in are T, C, C, S and B, so each argument shows what it was made from.
        // In "%%to" the first percent sign stays and "%to" becomes T, giving "%T". "%tox" gives
        // "Tx", as a name ends where it matches, and an unknown "%word" is kept. A quoted nothing
        // stays as an empty argument.
        QStringList arguments;
    } cases[] = {
        {"", false, "", {}},
        {"   ", false, "", {}},
        {"\"/bin/mail -to %to", false, "", {}},
        {"mail", true, "mail", {}},
        {"  \"/usr/bin/my mail\" -to \"%to\" -body \"%body\"", true, "/usr/bin/my mail", {"-to", "T", "-body", "B"}},
        {"mail %%to", true, "mail", {"%T"}},
        {"mail %tox", true, "mail", {"Tx"}},
        {"mail %word %", true, "mail", {"%word", "%"}},
        {"mail %subject%cc%bcc", true, "mail", {"SCC"}},
        {"mail -cc \"\"", true, "mail", {"-cc", ""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        QString program;
        QStringList arguments;
        // The text values go in the order to, Cc, Bcc, subject, body, which is not the order of
        // the fields in the fixture's command line.
        ASSERT_EQ(c.ok, Mail_BuildCommand(c.line, "T", "C", "C", "S", "B", &program, &arguments));
        if (c.ok) {
            EXPECT_EQ(QString::fromUtf8(c.program), program);
            EXPECT_EQ(c.arguments, arguments);
        }
    }
}

class SinkMailTest : public SinkTest {
protected:
    // The arguments the stub mail program got, once it wrote them.
    QStringList Arguments()
    {
        QFile file(out);
        QFileSystemWatcher watcher({dir.path()});   // wakes the loop when the file appears
        // The program runs as a separate process, hence the wait. If it does not start, the marker
        // comes back instead of arguments, so the comparison fails with a readable text.
        if (!RunUntil([&] { return file.exists(); }, 20000) || !file.open(QIODevice::ReadOnly))
            return {"<no start>"};
        QStringList list;
        for (const QJsonValue &v : QJsonDocument::fromJson(file.readAll()).array())
            list << v.toString();
        // Removing the file makes the next call wait for the next start, where it would otherwise
        // read the old arguments again.
        file.remove();
        return list;
    }
    void UseStub()
    {
        pref.UseMailto = pref.UseUserMail = 1;
        out = dir.filePath("argv.json");
        // Both paths are filled in by one call of arg, which replaces %1 and %2 in a single pass.
        // Names such as %to have no digit, so Qt leaves them for the sink to expand. The quotes
        // keep a path or a field with spaces in one piece.
        pref.UserMailCommandLine = QStringLiteral("\"/usr/bin/python3\" \"%1\" \"%2\" -to \"%to\" -subject \"%subject\" "
                                                  "-body \"%body\" -cc \"%cc\" -bcc \"%bcc\"")
                                       .arg(QString::fromStdString(mail_stub()), out);
    }
    // The folder is new for each test and is deleted with the fixture, so arguments from one test
    // cannot be read in another.
    QTemporaryDir dir;
    QString out;
};

TEST_F(SinkMailTest, EachFieldIsOneArgument)
{
    UseStub();
    frame.answer_box = [](const ShownBox &) { return BOX_IDOK; };
    // Decoded, this holds spaces, quotes and something that looks like an option. It must reach
    // the program as one argument, because the command is split before the fields are filled in.
    QByteArray body = "say%20%22hi%22%20--attach%20/etc/passwd";
    EXPECT_EQ(0, CheckLinkScheme(sink, nullptr, 0,
                                 "MAILTO:a@x.org,b@y.org?subject=Hello%20there&body=" + body + "&cc=c@z.org", false,
                                 true));
    // The comma between the two addresses has become a semicolon, and the Bcc that the link did
    // not give is passed as an empty argument, so the number of arguments stays at ten.
    EXPECT_EQ((QStringList{"-to", "a@x.org;b@y.org", "-subject", "Hello there", "-body",
                           "say \"hi\" --attach /etc/passwd", "-cc", "c@z.org", "-bcc", ""}),
              Arguments());
    ASSERT_EQ(1u, frame.boxes.size());
    // The question lists the Cc because the link supplied it without the user typing it; the empty
    // Bcc gets no line.
    EXPECT_EQ(Resources_String(45176) + "\n--\nCc:c@z.org", frame.boxes[0].text);
    EXPECT_EQ(Resources_String(45173), frame.boxes[0].caption);
    EXPECT_EQ(BOX_OKCANCEL | BOX_ICONQUESTION, frame.boxes[0].style);
    // A long body arrives whole; Cc and Bcc empty ask with the short question.
    QString long_body(10000, QLatin1Char('b'));
    frame.boxes.clear();
    // Called directly, the result is 1 when the mail program was started. The link check above
    // returns 0 for a start as well, because there it means that the engine loads nothing.
    EXPECT_EQ(1, sink->OpenMailLink("a@x.org", "", "", "s", long_body));
    QStringList arguments = Arguments();
    ASSERT_EQ(10, arguments.size());
    // Index 5 is the value after -body, the third pair in the command line.
    EXPECT_EQ(long_body, arguments[5]);
    EXPECT_EQ(Resources_String(45177), frame.boxes[0].text);
}

TEST_F(SinkMailTest, DeclinedOrFailedStartsNothing)
{
    UseStub();
    frame.answer_box = [](const ShownBox &) { return BOX_IDCANCEL; };
    // The one box is the question itself. Its cancel ends the matter without an error box.
    EXPECT_EQ(0, sink->OpenMailLink("a@x.org", "", "", "", ""));
    EXPECT_EQ(1u, frame.boxes.size());
    frame.answer_box = nullptr;
    // With the question off, the box counted next can only be the one about the program that does
    // not exist.
    pref.ConfirmAtMailOpen = 0;
    pref.UserMailCommandLine = QStringLiteral("/nonexistent/mailer -to %to");
    frame.boxes.clear();
    EXPECT_EQ(0, sink->OpenMailLink("a@x.org", "", "", "", ""));
    ASSERT_EQ(1u, frame.boxes.size());
    EXPECT_EQ(Resources_String(45178), frame.boxes[0].text);
    EXPECT_EQ(Resources_String(45175), frame.boxes[0].caption);
    EXPECT_FALSE(QFile::exists(out));   // the declined one never started
}

// ---------------------------------------------------------------- error reports

// The error box's text for a prefix and an error text.
QString error_text(const QString &prefix, const QString &text)
{
    // The format holds two %s marks. The second search runs on the text in which the first is
    // already replaced, so it finds the next mark; this rests on the left-to-right order that
    // C++17 gives chained calls.
    QString format = Resources_String(45091);
    return format.replace(format.indexOf("%s"), 2, prefix).replace(format.indexOf("%s"), 2, text);
}

TEST_F(SinkTest, FailedLoadsSayWhy)
{
    // It answers a status line, then nothing: the receive time-out ends it.
    LoopbackServer held;
    ASSERT_TRUE(LoopbackServer_Start(&held, {NetHost_ServerScript("stalled_server.py")}));
    EngineSettings record = {};
    // The time-out is shortened so that the stalled server ends its load quickly. The matching
    // entry in set marks the value as given, which leaves the settings without that mark as they
    // are.
    record.value[SET_TIMEOUT_RECEIVE].number = 300;
    record.set[SET_TIMEOUT_RECEIVE] = 1;
    host->ApplySettings(&record, 1);
    Settings_Free(&record);
    pref.ConfirmAtProtocolChange = 0;   // no question before the https address
    const struct {
        std::string url;
        // Whether the text carries the prefix of a failed connection. The last two rows got
        // through to a server, so they have none.
        bool connection;
        const char *text;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(RefusedPort()) + "/", true, "TCP connect"},
        // https to a plain HTTP server: its answer is no TLS, and the box says so at once.
        {"https://127.0.0.1:" + std::to_string(server.port) + "/page.html", true,
         "TLS: the server did not answer with TLS (a plain HTTP server?)"},
        {"http://nonexistent.invalid/", true, "DNS host is not found"},
        {"http://127.0.0.1:" + std::to_string(held.port) + "/slow", false, "HTTP response timeout"},
        {Nginx_Url(&server, "/loop"), false, "too many redirection"},
    };
    BrowserWindow *w = NewWindow();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        frame.boxes.clear();
        ASSERT_EQ(1, host->LoadUrl(w, QString::fromStdString(c.url)));
        // The wait goes on until no load is left, not just until the first box, so that a second
        // report of the same failure would be there to be counted.
        ASSERT_TRUE(RunUntil([&] { return !frame.boxes.empty() && host->SinkState()->loading == 0; }));
        ASSERT_EQ(1u, frame.boxes.size());
        EXPECT_EQ(error_text(c.connection ? Resources_String(45090) : QString(), c.text), frame.boxes[0].text);
        EXPECT_EQ(Resources_String(45092), frame.boxes[0].caption);
        EXPECT_EQ(BOX_ICONEXCLAMATION, frame.boxes[0].style);
    }
    LoopbackServer_Stop(&held);
}

// Every load ends: a plain-text page is shown; an image address is shown
// as the image in a page of its own, with no box; the loading indicator
// stops each time. The next address loads.
TEST_F(SinkTest, TextAndImageAddressesEndTheirLoads)
{
    BrowserWindow *w = NewWindow();
    const std::string text = Nginx_Url(&server, "/notes.txt");
    ASSERT_TRUE(LoadAndWait(w, text));
    EXPECT_TRUE(frame.boxes.empty());
    // The count of loads has to be back at zero; a page that is shown but still counted would keep
    // the window busy.
    EXPECT_EQ(0, w->all_loads);
    ASSERT_NE(nullptr, w->top_frame->document_load);
    EXPECT_EQ(text, Sink_AtomBytes(w->top_frame->document_load->job->url).toStdString());

    const std::string picture = Nginx_Url(&server, "/picture.png");
    ASSERT_TRUE(LoadAndWait(w, picture));
    // The indicator call that ended the wait can come before the sink's own count reaches zero, so
    // that is waited for separately.
    EXPECT_TRUE(RunUntil([&] { return host->SinkState()->loading == 0; }));
    EXPECT_TRUE(frame.boxes.empty());
    ASSERT_NE(nullptr, w->top_frame->document_load);
    // The address of the document is the picture's own, although the page around the picture is
    // made by the engine.
    EXPECT_EQ(picture, Sink_AtomBytes(w->top_frame->document_load->job->url).toStdString());
    ASSERT_TRUE(LoadAndWait(w, Nginx_Url(&server, "/two.html")));
    EXPECT_NE(std::string::npos, Shown(w).find("two"));
}

// A refused address (the engine knows no ftp:, the sink loads no about:)
// leaves the page as it was, and the address box goes back to its address.
// A background tab's refusal, and the user in the box, leave the box alone.
TEST_F(SinkTest, RefusedAddressesPutTheShownAddressBack)
{
    BrowserWindow *w = NewWindow();
    BrowserWindow *back = NewWindow();
    const std::string page = Nginx_Url(&server, "/page.html");
    ASSERT_TRUE(LoadAndWait(back, Nginx_Url(&server, "/two.html")));
    ASSERT_TRUE(LoadAndWait(w, page));
    // One restore is expected, not several, so the list is compared as a whole with the filtered
    // calls.
    const QStringList shown = {QString::fromStdString("SetUrlBoxText " + page)};
    const struct {
        const char *url;
        // The two addresses are refused in different places: for ftp: the engine itself posts an
        // error, while about: arrives as a normal load request that the sink turns down. The test
        // waits for the right one of the two.
        int32_t kind;   // the request that refuses it
        BrowserWindow *window;
        // Whether the user is typing in the address box; in that case the typed text has to stay.
        bool in_box;
        bool restored;
    } cases[] = {
        {"ftp://127.0.0.1/file", REQUEST_ERROR, w, false, true},
        {"about:blank", REQUEST_LOAD, w, false, true},
        {"ftp://127.0.0.1/file", REQUEST_ERROR, w, true, false},
        {"about:blank", REQUEST_LOAD, w, true, false},
        {"about:blank", REQUEST_LOAD, back, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.url) + (c.in_box ? " typing" : "") + (c.window == back ? " background" : ""));
        frame.calls.clear();
        kinds.clear();
        frame.url_box_in_use = c.in_box;
        // The latch is opened again because an error report in an earlier row closed it, and the
        // rows should not depend on one another.
        host->SinkState()->error_box_shown = 0;
        (void)host->LoadUrl(c.window, c.url);
        ASSERT_TRUE(RunUntil([&] { return std::count(kinds.begin(), kinds.end(), c.kind) > 0; }));
        EXPECT_EQ(c.restored ? shown : QStringList(), frame.calls.filter("SetUrlBoxText"));
        // The front window still holds its page in every row, including the one where the
        // background window was refused.
        EXPECT_EQ(page, Sink_AtomBytes(w->top_frame->document_load->job->url).toStdString());
    }
    frame.url_box_in_use = false;
}

// While the user is in the address box, the load states of the page leave
// the typed text alone (Go would load the old page again); after it they
// show the page's address.
TEST_F(SinkTest, LoadStatesLeaveTheTypedAddressAlone)
{
    BrowserWindow *w = NewWindow();
    frame.url_box_in_use = true;
    ASSERT_TRUE(LoadAndWait(w, Nginx_Url(&server, "/page.html")));
    // A complete load has gone by at this point, so the check covers its start, its states and its
    // end.
    EXPECT_TRUE(frame.calls.filter("SetUrlBoxText").isEmpty()) << frame.calls.join('|').toStdString();
    frame.url_box_in_use = false;
    // A second page is loaded so that the address expected in the box cannot come from the first.
    const std::string two = Nginx_Url(&server, "/two.html");
    ASSERT_TRUE(LoadAndWait(w, two));
    EXPECT_TRUE(frame.calls.contains(QString::fromStdString("SetUrlBoxText " + two)));
}

// Synthetic reports: the tables, the latch and the deferred memory report.
TEST_F(SinkTest, ErrorReportsAndTheLatch)
{
    SinkHostState *s = host->SinkState();
    // Shortens the call to what the tables vary. Address, frame and window are left out, so the
    // reports belong to no real load.
    auto report = [&](int32_t status, uint32_t detail) { sink->ReportLoadError(status, "", detail, nullptr, nullptr); };
    const struct {
        int32_t status;
        // The detail appears in the text only where the status uses it: 0x1f is printed as eight
        // hexadecimal digits, "0000001f".
        uint32_t detail;
        bool connection;
        const char *text;
    } cases[] = {
        {-191, 0, false, "SSL handshake"},          {-197, 0, true, "DNS host is not found"},
        {-194, 0x1f, true, "TCP read (code = 0000001f)"}, {-1, 0, false, "Generic"},
        {-300, 0, false, "file open error"},        {-12345, 0, false, "unknown"},
        {NET_NO_SECURE_TRANSPORT, 0, false, "the secure connection could not be started"},
        {CONTENT_UNHANDLED_STATUS, 0, false, "cannot show this type of file"},
        {ST_NET_CERT_REFUSED_EXPIRED, 0, true, "the server's certificate was refused: expired"},
        // A failed secure connection keeps the TLS client's reason.
        {ST_SSL_BAD_MAC, 0, true, "TLS: bad record MAC or Finished mismatch"},
        {ST_SSL_CERT_NO_ROOT, 0, true, "TLS: the server's certificate has no trusted root"},
        {ST_SSL_ALERT, 0, true, "TLS: an alert was received"},
        {ST_SSL_ALERT_PROTOCOL_VERSION, 0, true,
         "TLS: the server sent the alert protocol_version (70): it refuses the protocol versions offered"},
        {ST_SSL_TRUNCATED, 0, true,
         "TLS: the page is truncated: the connection ended without the server's close_notify"},
        {ST_NET_CERT_REFUSED_WRONG_HOST, 0, true,
         "the server's certificate was refused: it was issued for another host name"},
        {ST_TLS_RETRY, 0, false, "unknown"},     // a step's answer, not a failure
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        frame.boxes.clear();
        // The latch allows one box per page. It is opened for each row, otherwise only the first
        // would show anything.
        s->error_box_shown = 0;
        report(c.status, c.detail);
        ASSERT_EQ(1u, frame.boxes.size());
        EXPECT_EQ(error_text(c.connection ? Resources_String(45090) : QString(), c.text), frame.boxes[0].text);
        report(-195, 0);   // a second failure of the same page: no second box
        EXPECT_EQ(1u, frame.boxes.size());
    }
    // -194 with bit 21: latched without a box.
    frame.boxes.clear();
    s->error_box_shown = 0;
    // The value 0x00200000 is bit 21. It keeps the box away and still closes the latch, so a
    // report that follows stays silent as well.
    report(-194, 0x00200000);
    EXPECT_TRUE(frame.boxes.empty());
    EXPECT_EQ(1, s->error_box_shown);
    // Input-format errors show while latched.
    sink->ReportInputFormatError("NNN", "ab");
    // The latch is still closed from the step above, which makes this box the proof that format
    // errors do not heed it.
    ASSERT_EQ(1u, frame.boxes.size());
    EXPECT_EQ("Format = NNN\nValue = ab", frame.boxes[0].text);
    EXPECT_EQ("Invalid Input format", frame.boxes[0].caption);
    EXPECT_EQ(BOX_ICONHAND, frame.boxes[0].style);
    // General codes.
    const struct {
        // Codes without a text of their own get their number, as 10 gives "error 10". Code 1 stays
        // silent.
        int32_t code;
        const char *text;   // null: no box
    } general[] = {{1, nullptr}, {2, "error 2: a part of the page could not be made (no memory for it)"},
                   {3, "error 3: too many windows and frames are open for another one"}, {10, "error 10"}, {5, "bad url"}, {9, "There's empty input, input required"},
                 {CONTENT_UNHANDLED_ERROR, "cannot show this type of file"}};
    for (const auto &g : general) {
        SCOPED_TRACE(g.code);
        frame.boxes.clear();
        s->error_box_shown = 0;
        sink->ReportError(g.code);
        ASSERT_EQ(g.text ? 1u : 0u, frame.boxes.size());
        if (g.text) {
            EXPECT_EQ(error_text(QString(), g.text), frame.boxes[0].text);
        }
    }
    // WML and XML.
    frame.boxes.clear();
    s->error_box_shown = 0;
    // This box is the first in the list and the XML one below the second, since the list is not
    // cleared between them.
    sink->ReportWmlError(3);
    EXPECT_EQ(error_text(QString(), "WML Invalid variable reference"), frame.boxes.at(0).text);
    s->error_box_shown = 0;
    // An empty address is written as <NO URL>. The 3 and 7 are the line and the column, in that
    // order.
    sink->ReportXmlError("mismatched tag", 3, 7, "");
    EXPECT_EQ(error_text("XML SAX Error\n", "Error = mismatched tag\nURL = <NO URL>\nLine = 3, Column = 7"),
              frame.boxes.at(1).text);
    // Code 0 waits for the loads to end, then reports once.
    frame.boxes.clear();
    s->error_box_shown = 0;
    // A load is pretended to be running. The report is then only noted, and asking for the
    // deferred report returns 0 and shows nothing.
    s->loading = 1;
    sink->ReportError(0);
    EXPECT_EQ(0, sink->DeferredReport());
    EXPECT_TRUE(frame.boxes.empty());
    s->loading = 0;
    // With no load left the first call shows the box and clears the note, so the second finds
    // nothing to report.
    sink->DeferredReport();
    sink->DeferredReport();
    ASSERT_EQ(1u, frame.boxes.size());
    EXPECT_EQ(Resources_String(45093), frame.boxes[0].text);
    EXPECT_EQ(Resources_String(45094), frame.boxes[0].caption);
    EXPECT_EQ(0, s->deferred_memory_error);
}

// A background tab's failure leaves the foreground tab's load running.
TEST_F(SinkTest, BackgroundFailureLeavesTheForegroundLoading)
{
    // The file lies in a folder of its own under the server's root, which is also the folder the
    // holding server is given to serve from.
    ASSERT_TRUE(Nginx_WriteFile(&server, "held/slow", "<p>slow</p>\n"));
    LoopbackServer held;
    ASSERT_TRUE(LoopbackServer_Start(&held, {NetHost_ServerScript("held_server.py"), server.root + "/held", "/slow"}));
    BrowserWindow *front = NewWindow();
    BrowserWindow *back = NewWindow();
    // The active tab is the front one, the first that was created.
    frame.active = 0;
    ASSERT_EQ(1, host->LoadUrl(front, QString::fromStdString("http://127.0.0.1:" + std::to_string(held.port) + "/slow")));
    // The request goes out in the engine's steps, then the server holds it.
    // Its receipt is no event here: the server is asked to wait for it.
    ASSERT_TRUE(RunUntil([&] { return RequestSent(front); }));
    // The server's reply lists the requests it has received, which proves that the front load is
    // really held before the other one is allowed to fail.
    ASSERT_EQ(std::vector<std::string>{"GET /slow"}, LoopbackServer_Ask(&held, "wait 1", 120000));
    // The failure is produced by a refused port, so it comes quickly while the front load is still
    // waiting.
    ASSERT_EQ(1, host->LoadUrl(back, QString::fromStdString("http://127.0.0.1:" + std::to_string(RefusedPort()) + "/")));
    ASSERT_TRUE(RunUntil([&] { return !frame.boxes.empty(); }));
    EXPECT_NE(nullptr, front->top_frame->current_load);   // still loading
    // Only now may the held page be finished; released earlier, it could have ended before the
    // check that it is still loading.
    LoopbackServer_Ask(&held, "release");
    // The held answer arrives and its load ends without a second report.
    ASSERT_TRUE(RunUntil([&] { return front->top_frame->current_load == nullptr; }));
    // The one box belongs to the background failure. The front load ended with its page and added
    // none.
    EXPECT_EQ(1u, frame.boxes.size());
    LoopbackServer_Stop(&held);
}

// ---------------------------------------------------------------- load state

TEST_F(SinkTest, LoadStateFollowsTheWindow)
{
    BrowserWindow *w = NewWindow();
    std::string url = Nginx_Url(&server, "/page.html");
    ASSERT_TRUE(LoadAndWait(w, url));
    EXPECT_TRUE(frame.calls.contains(QString::fromStdString("SetUrlBoxText " + url)));
    // The visits have to be saved once for each finished load, so the count is compared exactly:
    // one after the first page and two after the second.
    size_t saves = std::count(host->StoreCalls().begin(), host->StoreCalls().end(), std::string("SaveVisitFile"));
    EXPECT_EQ(1u, saves);
    ASSERT_TRUE(LoadAndWait(w, Nginx_Url(&server, "/two.html")));
    saves = std::count(host->StoreCalls().begin(), host->StoreCalls().end(), std::string("SaveVisitFile"));
    EXPECT_EQ(2u, saves);   // after every finished load
    // State 0 and an empty URL leave the address box alone.
    frame.calls.clear();
    sink->ShowFrameState(w, w->top_frame, 0);
    // This window has loaded nothing and therefore has no address to show. It is not a tab yet and
    // becomes one further down.
    BrowserWindow *empty = NewWindow(false);
    sink->ShowFrameState(empty, empty->top_frame, 1);
    EXPECT_TRUE(frame.calls.isEmpty());
    sink->ShowFrameState(w, w->top_frame, 1);
    // Calls were cleared above and the two calls before left no trace, so the full list can be
    // compared and not just searched.
    EXPECT_EQ(QStringList{QString::fromStdString("SetUrlBoxText " + Nginx_Url(&server, "/two.html"))}, frame.calls);
    // A tab that loads behind the active one leaves the address box alone,
    // through its whole load and when its state comes again afterwards.
    BrowserWindow *behind = NewWindow();
    // The new tab was added without becoming the active one, which the next steps depend on.
    ASSERT_EQ(0, frame.active);
    frame.calls.clear();
    ASSERT_TRUE(LoadAndWait(behind, Nginx_Url(&server, "/page.html")));
    sink->ShowFrameState(behind, behind->top_frame, 1);
    EXPECT_FALSE(frame.calls.join('|').contains(QStringLiteral("SetUrlBoxText"))) << frame.calls.join('|').toStdString();
    // The tab added last is removed again; its window stays in the fixture's list and is closed by
    // TearDown.
    frame.tabs.pop_back();
    // A window that finishes after its tab closed changes no secure flag.
    frame.tabs.push_back({empty, true});
    BrowserWindow *closed = NewWindow(false);
    // The window belongs to no tab, so its end must not fall on a tab that happens to be there.
    // The secure mark set just above has to survive.
    sink->ShowWindowState(closed, 2);
    EXPECT_TRUE(frame.tabs.back().secure);
    sink->ShowWindowState(empty, 2);
    EXPECT_FALSE(frame.tabs.back().secure);   // a load without security information
}

TEST_F(SinkTest, DialUpOnNetworkBusy)
{
    BrowserWindow *w = NewWindow();
    platform.connected = false;
    platform.connect_succeeds = true;
    pref.DialogOnDial = 1;
    sink->ShowWindowState(w, 1);
    // With the dialog switched on, the connection is checked a second time before the dialog
    // opens, and dialling follows its OK. The failing case below, without the dialog, checks once.
    EXPECT_EQ((QStringList{"CheckConnection", "CheckConnection", "ConnectDialog 229", "Connect"}), platform.calls);
    EXPECT_TRUE(frame.calls.contains("UpdateConnectButton"));
    EXPECT_TRUE(frame.boxes.empty());
    // A failed dial-up: stopped, released, one box; a second busy window
    // stops the loads again without a box.
    platform.calls.clear();
    platform.connected = false;
    platform.connect_succeeds = false;
    pref.DialogOnDial = 0;
    sink->ShowWindowState(w, 1);
    // After the failed attempt the connection is released, and the order shows that this comes
    // after dialling and not in its place.
    EXPECT_EQ((QStringList{"CheckConnection", "Connect", "Release 1 0"}), platform.calls);
    ASSERT_EQ(1u, frame.boxes.size());
    EXPECT_EQ(Resources_String(45088), frame.boxes[0].text);
    platform.calls.clear();
    sink->ShowWindowState(NewWindow(), 1);
    // The failure has been shown, so this window neither dials nor asks: the connection is checked
    // and released, and the number of boxes stays at one.
    EXPECT_EQ((QStringList{"CheckConnection", "Release 1 0"}), platform.calls);
    EXPECT_EQ(1u, frame.boxes.size());
    // A cancelled connecting dialog fails the same way.
    host->SinkState()->connection_failure_shown = 0;
    platform.calls.clear();
    pref.DialogOnDial = 1;
    platform.connect_dialog_answer = BOX_IDCANCEL;
    sink->ShowWindowState(w, 1);
    EXPECT_EQ((QStringList{"CheckConnection", "CheckConnection", "ConnectDialog 229", "Release 1 0"}), platform.calls);
    // The boxes were not cleared: one is from the failed dial-up and the other from this cancel.
    EXPECT_EQ(2u, frame.boxes.size());
}

// ---------------------------------------------------------------- keys and focus

struct NavigateCall {
    int mode;
    // Whether the hook was given the record kept for the Tab key, compared by address.
    bool tab_record;
};
// The hook is a plain function without a pointer to the fixture, so what it sees is kept in
// globals, and the test clears them before each key.
std::vector<NavigateCall> navigations;
const intptr_t *tab_record;
// Takes the place of the engine's navigation: it notes the call and returns null, so that no focus
// moves and a key leaves nothing behind for the next one.
void *record_navigation(EngineContext *, BrowserWindow *, const intptr_t *record, int32_t mode, int32_t)
{
    navigations.push_back({mode, record == tab_record});
    return nullptr;
}

TEST_F(SinkTest, KeyNavigationHook)
{
    sink->SetFocusNavigator(record_navigation);
    tab_record = host->GetFocusNavRecord(1);
    // Negative values cannot be confused with a mode, which starts at 0, so one column covers
    // modes, commands and nothing.
    const int N = -1, BACK = -2, FWD = -3;
    const struct {
        int32_t key;
        // For 0x10009 the flag 1 chooses mode 2 and its absence mode 3. The keys 0x10021 and
        // 0x10024 do something only with the flag set.
        uint32_t flags;
        // The preference for going back and forward with the side keys, and the key mode. In the
        // rows the mode changes the result only while the first is on: 0x10026 with 0 and 1 gives
        // mode 0, with 1 and 1 it gives mode 2.
        int sides, key_mode;
        int want;   // mode, or N nothing, BACK/FWD a command
    } cases[] = {
        {0x10009, 1, 0, 0, 2}, {0x10009, 0, 0, 0, 3},   {0x10021, 1, 0, 0, 0}, {0x10021, 0, 0, 0, N},
        {0x10022, 1, 0, 0, 1}, {0x10023, 1, 0, 0, 3},   {0x10024, 1, 0, 0, 2}, {0x10024, 0, 0, 0, N},
        {0x10025, 0, 0, 0, 2}, {0x10025, 0, 1, 0, BACK}, {0x10027, 0, 0, 0, 3}, {0x10027, 1, 1, 2, FWD},
        {0x10026, 0, 0, 1, 0}, {0x10026, 0, 1, 0, 0},    {0x10026, 0, 1, 1, 2}, {0x10026, 0, 1, 3, 0},
        {0x10028, 0, 0, 2, 1}, {0x10028, 0, 1, 2, 3},    {0x10028, 0, 1, 0, 1}, {0x41, 1, 1, 1, N},
        {0x1001B, 0, 0, 0, N},
    };
    BrowserWindow *w = NewWindow();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + " " + std::to_string(c.flags) + " " + std::to_string(c.sides) + " " +
                     std::to_string(c.key_mode));
        navigations.clear();
        frame.commands.clear();
        pref.fFwdBackByRightLeft = c.sides;
        pref.fKeyMode = c.key_mode;
        sink->NavigateByKey(w, c.key, c.flags);
        if (c.want >= 0) {
            ASSERT_EQ(1u, navigations.size());
            EXPECT_EQ(c.want, navigations[0].mode);
            // Key 0x10009 uses the Tab record, and the other keys must be given a different one.
            EXPECT_EQ(c.key == 0x10009, navigations[0].tab_record);
        } else {
            EXPECT_TRUE(navigations.empty());
        }
        // The expected list is empty unless the row names a command, so a key that moves the focus
        // is also checked for not going back or forward.
        std::vector<int> commands;
        if (c.want == BACK)
            commands = {SINK_CMD_BACK};
        if (c.want == FWD)
            commands = {SINK_CMD_FORWARD};
        EXPECT_EQ(commands, frame.commands);
    }
    // The engine hands a window's navigation key-downs to the hook, with
    // the modifiers as its flags; key-ups and other keys do not go there.
    pref.fFwdBackByRightLeft = 0;
    // The side-key preference was switched off just before, so that these keys move the focus and
    // do not become commands.
    const struct {
        int32_t type, key, modifiers;
        int want;
    } sent[] = {
        {INPUT_KEY_DOWN, ENGINE_KEY_DOWN, 0, 1}, {INPUT_KEY_DOWN, ENGINE_KEY_TAB, ENGINE_MOD_SHIFT, 2},
        {INPUT_KEY_DOWN, ENGINE_KEY_TAB, 0, 3},  {INPUT_KEY_UP, ENGINE_KEY_DOWN, 0, N},
        {INPUT_KEY_DOWN, INPUT_NO_KEY, 0, N},    {INPUT_KEY_DOWN, 0x41, 0, N},
    };
    for (const auto &c : sent) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.key));
        navigations.clear();
        // Here the key takes the engine's way in, where the table above called the sink directly.
        // The Shift modifier has to arrive as flag 1, which turns Tab from mode 3 into mode 2.
        Engine_SendKeyToWindow(ctx, w, c.type, (uint32_t)c.key, INPUT_NO_CHAR, (uint32_t)c.modifiers, 0);
        if (c.want == N) {
            EXPECT_TRUE(navigations.empty());
        } else {
            ASSERT_EQ(1u, navigations.size());
            EXPECT_EQ(c.want, navigations[0].mode);
        }
    }
}

TEST_F(SinkTest, FocusTest)
{
    BrowserWindow *w = NewWindow();
    ASSERT_TRUE(LoadAndWait(w, Nginx_Url(&server, "/page.html")));
    DocumentFrame *top = w->top_frame;
    static int dummy;
    DocumentFrame *other = (DocumentFrame *)&dummy;   // a frame that is not the focused one (never read)
    const struct {
        // State 3 leaves for the focused frame alone, and states 1 and 2 do not leave even for it.
        // In state 0 the focused frame leaves regardless, and another frame depends on the origin.
        int32_t state;
        bool same;
        int16_t kind;
        // Read together with the kind: for kind 3 the value 0x2000 leaves and 0x1000 does not, for
        // kind 4 the values 18 and 28 leave and 5 does not.
        int32_t word;
        bool want;
    } cases[] = {
        {3, true, 0, 0, true},     {3, false, 4, 3, false},  {0, true, 7, 0, true},  {0, false, 3, 0x2000, true},
        {0, false, 3, 0x1000, false}, {0, false, 4, 18, true}, {0, false, 4, 28, true}, {0, false, 4, 5, false},
        {0, false, 9, 3, false},   {1, true, 0, 0, false},   {2, true, 4, 3, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + " " + std::to_string(c.kind) + " " + std::to_string(c.word));
        // The record starts zeroed and only its first field and first word are filled, the two
        // that the rows vary.
        OriginRecord origin = {};
        origin.field[0] = c.kind;
        origin.word[0] = c.word;
        EXPECT_EQ(c.want, Sink_FocusLeaves(w, c.same ? top : other, c.state, &origin));
    }
}

}  // namespace
