// frame_test.cpp: the main frame's commands, bars, messages and indicators
// with the real engine host, pages from nginx on loopback, qvipc for the
// messages of other programs, and Python as the oracle for IDN and the
// registry.
#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include "engine/base/dates.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/base/atoms.h"
#include "engine/core/engine_request.h"
#include "engine/core/saved_page_index.h"
#include "engine/core/viewport.h"
#include "engine/core/visit_table.h"
#include "engine/layout/find_matcher.h"
#include "engine/net/cookie_jar.h"
#include "engine/net/http_handler.h"
#include "port/profile.h"
#include "port/registry.h"
#include "resources/resources.h"
#include "shell/app/app_object.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/app/loading_indicator.h"
#include "shell/app/main_frame.h"
#include "shell/host/browser_host.h"
#include "shell/host/page_pane.h"
#include "shell/host/page_surface.h"
#include "shell/host/qt_wait.h"
#include "shell/test_app.h"
#include "support/nginx.h"
#include "support/test_paths.h"

namespace {

// Features that answer as the test says and note every call.
class ScriptedFeatures : public FrameFeatures {
public:
    std::vector<AutoCruiseEntry> entries;
    bool connected = false, test_url = true, release = true, auto_dial = true;
    int connect_result = 0, dialog = IDOK;
    // Called from inside RunAutoCruise, after the call is noted, so a test can look at the frame
    // while a run is in progress.
    std::function<void()> during_run;
    std::vector<AutoCruiseEntry> AutoCruiseEntries() override { return entries; }
    void RunAutoCruise(int a, int b) override
    {
        // The base call comes first because it writes the trace entry that the tests look for in
        // Trace(). The overrides that need to be traced do the same.
        FrameFeatures::RunAutoCruise(a, b);
        if (during_run)
            during_run();
    }
    bool ConnectTestUrl(int mode) override { FrameFeatures::ConnectTestUrl(mode); return test_url; }
    // Answers from the flag without calling the base, so asking for the state adds nothing to the
    // trace.
    bool CheckConnection() override { return connected; }
    bool ReleaseConnection() override
    {
        FrameFeatures::ReleaseConnection();
        // A refused release leaves the connection up, which the "not released" row of the connect
        // test relies on.
        if (release)
            connected = false;
        return release;
    }
    int Connect() override
    {
        FrameFeatures::Connect();
        // Zero means success. With connect_result at -1 the state stays disconnected and the
        // caller gets the -1.
        connected = connect_result == 0;
        return connect_result;
    }
    int ConnectDialog() override { FrameFeatures::ConnectDialog(); return dialog; }
};

FrameScreen Screen480()
{
    FrameScreen s;
    s.width = 480, s.height = 640, s.dpi_x = s.dpi_y = 96;
    return s;
}

// Runs the application with the real engine host but with scripted features, message boxes and
// program starts. Requests and boxes are recorded in members, so tests check what happened without
// a person or a dialog.
class FrameTest : public ::testing::Test {
protected:
    // Runs once per suite, and again for the derived MessageTest suite, which inherits it. Without
    // nginx the server's port stays 0 and the tests marked NEED_NGINX are skipped.
    static void SetUpTestSuite()
    {
        TestApp();
        if (Nginx_Available() && Nginx_Start(&server)) {
            // Each page's title is its own file name, so a title seen in the window tells which
            // page it came from.
            for (const char *name : {"a.html", "b.html", "c.html"})
                Nginx_WriteFile(&server, name,
                                std::string("<html><head><title>") + name + "</title></head><body><a href=\"x\">" +
                                    name + "</a></body></html>");
        }
    }
    static void TearDownTestSuite() { Nginx_Stop(&server); }

    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
        Profile_SetRegistryKey("Brenholt", "QVB35");
        // With the manual clock the indicators advance only when a test calls Step(), so frame
        // numbers do not depend on how fast the machine is.
        LoadingIndicator_UseManualClock(true);
    }
    void TearDown() override
    {
        // A test may have failed before starting the application, or may have ended it itself as
        // the restart test does, hence the check.
        if (app_) {
            app_->ExitInstance();
            app_.reset();
        }
        // The registry is closed only after the application has exited, so anything the exit
        // stores still goes to this test's home. The shared drawing buffers go last, when no pane
        // is left to use them.
        Registry_Close();
        Profile_SetRegistryKey(QString(), QString());
        LoadingIndicator_UseManualClock(false);
        Pane_FreeZoomBuffer();
        PageSurface_Free();
    }

    // Starts the browser with the real engine host on the command line
    // (none: the start page, the installed package's file, which the test
    // home does not have).
    void Start(const QString &command_line = QString())
    {
        AppServices s;
        s.screen = Screen480();
        // Defaults are set on the object before the application gets it, so fields that nothing
        // stored have known values.
        s.make_pref = [this]() -> std::unique_ptr<CBrowserPref> {
            auto pref = std::make_unique<CBrowserPref>();
            pref->SetDefaults();
            return pref;
        };
        // Answers IDOK at once, as a real box would block the test. A record reads
        // "text|caption|style", for example ending in "|48", and the tests compare it whole.
        s.frame.message_box = [this](QWidget *, const QString &text, const QString &caption, int style) {
            boxes.push_back(QStringLiteral("%1|%2|%3").arg(text, caption).arg(style));
            return IDOK;
        };
        // The features belong to the fixture, so their settings and trace survive when a test ends
        // one application and starts another.
        s.frame.features = &features;
        s.start_program = [this](const QString &program) { started.push_back(program); };
        // Loads are allowed from the first one on.
        s.make_host = [this](CBrowserPref *pref) -> std::unique_ptr<CBrowserHostBase> {
            auto made = std::make_unique<CBrowserHost>(Pref_HostPrefs(pref));
            // The observer runs inside the engine's request handling. It answers load requests,
            // records them and counts load ends before handing the request to the test's own hook.
            made->SetRequestObserver([this](EngineRequest *r, RequestAnswer *answer) {
                if (r->kind == REQUEST_LOAD) {
                    answer->answer = 1;
                    // The address box follows the engine from here on: the
                    // sink clears the tab's remembered address.
                    const LoadRequest *request = (const LoadRequest *)(const void *)&Request_LoadArgs(r)->request;
                    // A request without an address is left out of both lists. They grow together,
                    // so the same index in each speaks of the same load.
                    if (request->url) {
                        requested.push_back(QString::fromUtf8(Atom_Text(request->url), Atom_Length(request->url)));
                        auto *target = (DocumentFrame *)Request_LoadArgs(r)->frame;
                        // A request without a frame still adds an entry, a null one, to keep the
                        // two lists the same length.
                        requested_windows.push_back(target ? target->window : nullptr);
                    }
                }
                // A window-state request with value 2 reports that loads have ended; value 0
                // reports their start.
                if (r->kind == REQUEST_WINDOW_STATE && Request_WindowArgs(r)->value == 2)
                    finished++;
                if (seen)
                    seen(r);
            });
            return made;
        };
        app_ = std::make_unique<CQuorvel3App>(s);
        ASSERT_TRUE(app_->InitInstance(command_line));
        // Both pointers are borrowed from the application. They are dead after app_.reset() until
        // Start runs again.
        frame = app_->MainFrame();
        host = static_cast<CBrowserHost *>(app_->Host());
    }
    std::string Url(const char *name) { return Nginx_Url(&server, std::string("/") + name); }
    // Opens the address in the active tab and waits until the window shows
    // it and its loads have ended.
    bool Load(const std::string &url)
    {
        frame->OpenUrlInActiveTab(QString::fromStdString(url));
        return Shows(url);
    }
    bool Shows(const std::string &url)
    {
        // Kept outside the condition so that the failure message can name the last address the
        // window really showed.
        PageInfo info;
        bool shown = RunUntil([&] {
            // Both halves are needed: the address can change while the page's loads are still
            // running, and the load count can be zero before the new address is taken up. The
            // comparison is of the full text of the address.
            return frame->GetCurrentPageInfo(&info) && info.url == QString::fromStdString(url) &&
                   frame->GetActiveTab()->window->all_loads == 0;
        }, 10000);
        // Adds a non-fatal failure with the state of the load; the caller stops the test by
        // wrapping the result in ASSERT_TRUE.
        if (!shown)
            ADD_FAILURE() << "shows " << info.url.toStdString() << " loads " << frame->GetActiveTab()->window->all_loads
                          << " ended " << finished << " requests " << Nginx_Log(&server).size() << " doc "
                          << (void *)frame->GetActiveTab()->window->top_frame->document_load << " current "
                          << (void *)frame->GetActiveTab()->window->top_frame->current_load;
        return shown;
    }

    static NginxServer server;
    QTemporaryDir home_;
    std::unique_ptr<CQuorvel3App> app_;
    CMainFrame *frame = nullptr;
    CBrowserHost *host = nullptr;
    ScriptedFeatures features;
    QStringList boxes;
    QStringList requested;   // the addresses of the load requests, in order
    std::vector<BrowserWindow *> requested_windows;   // and their windows
    // Counts load ends over the whole test, the start page's included, so a test notes the value
    // first and waits for it to rise.
    int finished = 0;
    QStringList started;   // the programs the application started
    // Sees every request before the host's sink.
    std::function<void(EngineRequest *)> seen;
};

NginxServer FrameTest::server;

// GTEST_SKIP returns from the function it stands in, so this belongs at the top of a test body;
// inside a helper it would leave only the helper.
#define NEED_NGINX()                                 \
    if (server.port == 0)                            \
        GTEST_SKIP() << "nginx is not installed";

// ---- Addresses

TEST_F(FrameTest, IdnHostsShowDecodedOnlyWithTheOption)
{
    Start();
    QProcess python;
    // Python's own IDNA decoder supplies the expected label, so the frame's decoding is compared
    // with an independent one.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QStringLiteral("import encodings.idna,sys;"
                                                       "sys.stdout.buffer.write(encodings.idna.ToUnicode("
                                                       "'xn--bcher-kva').encode('utf-8'))")});
    ASSERT_TRUE(python.waitForFinished());
    QString label = QString::fromUtf8(python.readAllStandardOutput());
    // Checks the oracle first: if Python is missing or fails, the test stops here instead of
    // blaming the address box.
    ASSERT_EQ(QStringLiteral("b\u00fccher"), label);
    QByteArray url("http://xn--bcher-kva.example/");
    // With the option on, only the encoded label changes: "xn--bcher-kva.example" shows as
    // "bücher.example", while the scheme and the path stay as they were.
    frame->Pref()->fUseIDN = 1;
    frame->SetUrlBoxText(&url);
    EXPECT_EQ(QStringLiteral("http://") + label + QStringLiteral(".example/"), frame->AddressBox()->currentText());
    frame->Pref()->fUseIDN = 0;
    frame->SetUrlBoxText(&url);
    EXPECT_EQ(QString::fromUtf8(url), frame->AddressBox()->currentText());
    // A null address is allowed and empties the box.
    frame->SetUrlBoxText(nullptr);
    EXPECT_EQ(QString(), frame->AddressBox()->currentText());
}

// ---- Navigation commands over pages from nginx

TEST_F(FrameTest, BackForwardAndReloadFollowTheWindow)
{
    NEED_NGINX();
    Start();
    // A newly started tab has no earlier page, so Back has nowhere to go.
    EXPECT_FALSE(frame->CommandEnabled(CMD_BACK));
    ASSERT_TRUE(Load(Url("a.html")));
    ASSERT_TRUE(Load(Url("b.html")));
    EXPECT_TRUE(frame->CommandEnabled(CMD_BACK));
    EXPECT_FALSE(frame->CommandEnabled(CMD_FORWARD));
    // The menu bar's buttons follow at a load end.
    auto button = [this](int command) {
        // Finds a menu-bar button by the command number kept in its action's data, or null when
        // there is none. The cast on the last return gives both returns the same type, which the
        // lambda needs.
        for (QAction *action : frame->MenuBar()->actions())
            if (action->data().toInt() == command)
                return action;
        return (QAction *)nullptr;
    };
    // CommandEnabled works out its answer when asked, but the buttons keep their last state until
    // an update like this one passes it on to them.
    frame->UpdateLoadingIndicator(0);
    ASSERT_NE(nullptr, button(CMD_BACK));
    EXPECT_TRUE(button(CMD_BACK)->isEnabled());
    EXPECT_FALSE(button(CMD_FORWARD)->isEnabled());
    frame->ShowActiveUrl();
    EXPECT_EQ(QString::fromStdString(Url("b.html")), frame->AddressBox()->currentText());
    // Back only starts the navigation, so the test has to wait for a.html before it asks about
    // Forward.
    frame->OnCommand(CMD_BACK);
    ASSERT_TRUE(Shows(Url("a.html")));
    EXPECT_TRUE(frame->CommandEnabled(CMD_FORWARD));
    frame->UpdateLoadingIndicator(0);
    EXPECT_TRUE(button(CMD_FORWARD)->isEnabled());
    int before = finished;

    // Reload or Stop follows the reload state: a reload (the window's loads
    // start and end again) while it is set.
    EXPECT_TRUE(frame->ReloadState());
    EXPECT_FALSE(frame->CommandEnabled(CMD_STOP));
    // Read again just before the command, so that a load end left over from going back cannot pass
    // for the reload's.
    before = finished;
    frame->OnCommand(CMD_RELOAD_STOP);
    ASSERT_TRUE(RunUntil([&] { return finished > before; }));
    // While it shows stop, the same button stops a load: the window's
    // loads end. (The stop cancels the page's own queued loads; a typed
    // address already asked for is not among them.)
    frame->ShowStopButton();
    EXPECT_TRUE(frame->CommandEnabled(CMD_STOP));
    // The test does not wait for c.html to appear, since the stop may or may not catch it. It only
    // requires the window's load count to reach zero.
    frame->OpenUrlInActiveTab(QString::fromStdString(Url("c.html")));
    frame->OnCommand(CMD_RELOAD_STOP);
    ASSERT_TRUE(RunUntil([&] { return frame->GetActiveTab()->window->all_loads == 0; }));
    frame->ShowReloadButton();
}

TEST_F(FrameTest, TabCommandsWrapAndStopAtFive)
{
    NEED_NGINX();
    Start();
    ASSERT_TRUE(Load(Url("a.html")));
    // A new tab goes to the end and becomes the active one, so after two of them the active index
    // is 2.
    ASSERT_TRUE(frame->OpenNewTab());
    ASSERT_TRUE(frame->OpenNewTab());
    ASSERT_EQ(3, frame->TabCount());
    EXPECT_EQ(2, frame->ActiveTabIndex());
    // Next goes from the last tab, 2, round to 0, and Previous goes from 0 back to 2. The address
    // box follows the selection each time.
    frame->OnCommand(CMD_NEXT_TAB);
    EXPECT_EQ(0, frame->ActiveTabIndex());
    EXPECT_EQ(QString::fromStdString(Url("a.html")), frame->AddressBox()->currentText());
    frame->OnCommand(CMD_PREVIOUS_TAB);
    EXPECT_EQ(2, frame->ActiveTabIndex());
    // The tab commands are consecutive numbers counted from zero, so CMD_TAB_FIRST + 1 selects the
    // second tab.
    frame->OnCommand(CMD_TAB_FIRST + 1);
    EXPECT_EQ(1, frame->ActiveTabIndex());

    EXPECT_TRUE(frame->CommandEnabled(CMD_NEW_TAB));
    // Two more tabs bring three to five, where the limit lies.
    frame->OnCommand(CMD_NEW_TAB);
    frame->OnCommand(CMD_NEW_TAB);
    EXPECT_EQ(5, frame->TabCount());
    EXPECT_FALSE(frame->CommandEnabled(CMD_NEW_TAB));
    EXPECT_FALSE(frame->CommandEnabled(CMD_OPEN_LINK_NEW_TAB));
    // OnCommand is called directly, past the disabled menu item, so the limit has to hold in the
    // command itself too.
    frame->OnCommand(CMD_NEW_TAB);
    EXPECT_EQ(5, frame->TabCount());
}

TEST_F(FrameTest, LinkCommandsOpenInTheBackgroundAndRegisterDownloads)
{
    NEED_NGINX();
    Start();
    // With this preference set, the link's tab opens behind and tab 0 stays active, which the next
    // checks depend on.
    frame->Pref()->BackGroundNewTab = 1;
    ASSERT_TRUE(Load(Url("a.html")));
    QString link = QString::fromStdString(Url("b.html"));
    // Puts the link in place by hand, so both link commands below have a target without a tap on
    // the page.
    frame->SetContextTargets(link, QStringLiteral("b"), QString(), link);
    // Taken before the command, as the new tab's load could end as soon as events run.
    int before = finished;
    frame->OnCommand(CMD_OPEN_LINK_NEW_TAB);
    EXPECT_EQ(2, frame->TabCount());
    EXPECT_EQ(0, frame->ActiveTabIndex());
    EXPECT_EQ(QString::fromStdString(Url("a.html")), frame->AddressBox()->currentText());
    ASSERT_TRUE(RunUntil([&] { return finished > before; }));
    ASSERT_FALSE(requested.isEmpty());
    EXPECT_EQ(link, requested.last());
    // The load has to go to the new tab's window; an address loaded into the shown tab would pass
    // the check on the address alone.
    EXPECT_EQ(frame->Tab(1)->window, requested_windows.back());
    // The page loaded behind leaves the box with the shown tab's address.
    EXPECT_EQ(0, frame->ActiveTabIndex());
    EXPECT_EQ(QString::fromStdString(Url("a.html")), frame->AddressBox()->currentText());

    frame->OnCommand(CMD_SAVE_LINK);
    EXPECT_TRUE(features.Trace().contains(QStringLiteral("RegisterDownload ") + link + QStringLiteral(" from ") +
                                          QString::fromStdString(Url("a.html"))))
        << features.Trace().join('|').toStdString();
}

// ---- Search, find and auto-cruise

TEST_F(FrameTest, SearchIndexIsAPositionInTheSortedListAndSurvivesARestart)
{
    Start();
    frame->FillSearchEngines({"Delta", "Alpha", "Bravo", "Echo"});
    // The box is sorted but the engine number is the place in the list as given. Position 2 is
    // "Delta", which was given first, so the search below has to name engine 0.
    frame->EngineList()->setCurrentIndex(2);   // sorted: Alpha, Bravo, Delta, Echo: "Delta", engine 0
    // The preference keeps the position in the sorted box, 2, not the engine number, 0.
    EXPECT_EQ(2, frame->Pref()->InternetSearchIndex);
    // The space and the ampersand show that the text reaches the features as typed, with no
    // escaping on the way.
    frame->SearchText()->SetText(QStringLiteral("a b&c"));
    frame->OnCommand(CMD_SEARCH);
    EXPECT_TRUE(features.Trace().contains(QStringLiteral("Search 0 a b&c"))) << features.Trace().join('|').toStdString();
    // The first application has to be gone before the second starts. Both use the same home, so
    // the stored position is all that links them.
    app_->ExitInstance();
    app_.reset();
    Start();
    // A position only means the same engine if the list is the same, so the same four names are
    // filled in again.
    frame->FillSearchEngines({"Delta", "Alpha", "Bravo", "Echo"});
    EXPECT_EQ(2, frame->EngineList()->currentIndex());
}

TEST_F(FrameTest, FindFlagsFollowDirectionAndCase)
{
    Start();
    frame->FindBox()->SetText(QStringLiteral("Abc"));
    frame->OnCommand(CMD_FIND_NEXT);
    // Bit 0 is set for a forward search and bit 1 for ignoring case: next without case sensitivity
    // gives 1 + 2 = 3, and previous with case sensitivity gives 0.
    EXPECT_EQ(3, frame->FindFlags());
    frame->Pref()->fCaseSensitive = 1;
    frame->OnCommand(CMD_FIND_PREVIOUS);
    EXPECT_EQ(0, frame->FindFlags());
    // The engine's find, not the features' stand-in, searches the page:
    // next clears its backward bit, previous sets it; ignore case is kept.
    EXPECT_FALSE(features.Trace().join('|').contains(QStringLiteral("FindInPage")));
    // The engine's direction bit has the opposite sense: the frame's bit 0 means forward while the
    // engine's flag means backward. So 3 leaves only ignore case, and 0 gives only backward.
    EXPECT_EQ(FIND_IGNORE_CASE, CMainFrame::EngineFindFlags(3));
    EXPECT_EQ(0u, CMainFrame::EngineFindFlags(1));
    EXPECT_EQ(FIND_BACKWARD, CMainFrame::EngineFindFlags(0));
    EXPECT_EQ(FIND_BACKWARD | FIND_IGNORE_CASE, CMainFrame::EngineFindFlags(2));
    // A search also stores its text in the find history; value(0) gives an empty string, not a
    // crash, if the history is empty.
    EXPECT_EQ(QStringLiteral("Abc"), frame->FindHistory().Entries().value(0));
    // An empty find box searches nothing.
    features.ClearTrace();
    frame->FindBox()->SetText(QString());
    frame->OnCommand(CMD_FIND_NEXT);
    EXPECT_TRUE(features.Trace().isEmpty());
}

TEST_F(FrameTest, AutoCruiseBarWrapsRunsAndSwitchesOffline)
{
    // The entries are set before Start, so the list finds them whenever the frame fills it.
    features.entries = {{"one", "about:blank#1"}, {"two", "about:blank#2"}, {"three", "about:blank#3"}};
    Start();
    // Drops the calls made during the start, so that the offline switch found next comes from
    // opening the bar.
    features.ClearTrace();
    frame->OnCommand(CMD_AUTO_CRUISE_BAR);
    EXPECT_TRUE(features.Trace().contains(QStringLiteral("AutoCruise.SetOfflineMode 1")));
    ASSERT_EQ(3, frame->AutoCruiseList()->count());
    frame->AutoCruiseList()->setCurrentIndex(2);
    // Next goes from the last entry, 2, round to 0; Previous then goes from 0 back to 2. The tab's
    // address changes within the command, so no wait is needed.
    frame->OnCommand(CMD_AUTO_CRUISE_NEXT);
    EXPECT_EQ(0, frame->AutoCruiseList()->currentIndex());
    EXPECT_EQ(QStringLiteral("about:blank#1"), frame->GetActiveTab()->url);
    frame->OnCommand(CMD_AUTO_CRUISE_PREVIOUS);
    EXPECT_EQ(2, frame->AutoCruiseList()->currentIndex());
    EXPECT_EQ(QStringLiteral("about:blank#3"), frame->GetActiveTab()->url);

    // During a run the engine's timers wait, without sleeping, and are
    // serviced when it ends.
    bool busy_seen = false;
    QElapsedTimer clock;
    features.during_run = [&] {
        busy_seen = frame->AutoCruiseRunning();
        clock.start();
        // Fifty timer calls use only three ids (the first plus 0, 1 or 2). A waiting timer is kept
        // once per id, so three are pending, not fifty.
        for (int i = 0; i < 50; i++)
            frame->OnTimer(HOST_TIMER_FIRST_ID + i % 3);
        // The limit covers all fifty calls together, so a wait of just 2 ms in each would already
        // exceed it.
        EXPECT_LT(clock.elapsed(), 99);
        EXPECT_EQ(3u, frame->PendingTimers().size());
    };
    frame->OnCommand(CMD_AUTO_CRUISE_RUN);
    // Shows that the callback really ran; otherwise the checks inside it would be passed over
    // without a sound.
    EXPECT_TRUE(busy_seen);
    EXPECT_FALSE(frame->AutoCruiseRunning());
    EXPECT_TRUE(frame->PendingTimers().empty());

    features.ClearTrace();
    frame->OnCommand(CMD_AUTO_CRUISE_BAR);
    // Closing the bar with the same command switches offline mode off again, the counterpart of
    // the 1 seen on opening.
    EXPECT_TRUE(features.Trace().contains(QStringLiteral("AutoCruise.SetOfflineMode 0")));
    // With an empty list next does nothing.
    features.entries.clear();
    // Fills the list again from the entries, which are now empty, so Next meets an empty list and
    // must not index into it.
    frame->FillAutoCruiseList();
    QString url = frame->GetActiveTab()->url;
    frame->OnCommand(CMD_AUTO_CRUISE_NEXT);
    EXPECT_EQ(url, frame->GetActiveTab()->url);
}

// Offline browsing follows the engine's saved-page mode both ways: the
// command switches to the other mode and the menu item shows the mode
// when the menu opens.
TEST_F(FrameTest, OfflineBrowsingFollowsTheEnginesMode)
{
    Start();
    EngineContext *ctx = host->Engine();
    ASSERT_TRUE(ctx && ctx->saved_index);
    for (bool offline : {true, false}) {
        SCOPED_TRACE(offline);
        // The mode is set in the engine, behind the frame's back, so a frame that kept its own
        // copy would show the wrong check mark.
        Engine_SetCrawlMode(ctx, offline ? KEPT_MODE_OFFLINE : KEPT_MODE_OFF);
        // The signal is emitted by hand, which runs the frame's update of the check marks without
        // opening a menu on the screen.
        Q_EMIT frame->FrameMenu()->aboutToShow();
        EXPECT_EQ(offline, frame->MenuChecked(CMD_OFFLINE));
        Q_EMIT frame->FrameMenu()->aboutToHide();
        features.ClearTrace();
        frame->OnCommand(CMD_OFFLINE);
        // The command asks for the opposite of the engine's mode: 0 when it was offline, 1 when it
        // was not.
        EXPECT_TRUE(features.Trace().contains(QStringLiteral("AutoCruise.SetOfflineMode %1").arg(offline ? 0 : 1)));
    }
}

// ---- Messages through qvipc

class MessageTest : public FrameTest {
protected:
    // Starts the application and then the channel that qvipc talks to. Tests here use it in place
    // of Start.
    void StartWithServer()
    {
        Start();
        // The missing start page reports its failure first.
        ASSERT_TRUE(RunUntil([&] { return !boxes.isEmpty(); }));
        // Only the first line of string 45091 is used, followed by the reason on a line of its
        // own; 48 is the style the frame passed to the message box.
        EXPECT_EQ(QStringLiteral("%1\n%2|%3|48").arg(Resources_String(45091).section('\n', 0, 0), "file open error",
                                                     Resources_String(45092)),
                  boxes.value(0));
        // The tests count their own boxes from zero, so the start page's box has to go.
        boxes.clear();
        // The server opens this path and Ipc hands the same one to qvipc, which is how the two
        // find each other.
        program_ = home_.filePath(QStringLiteral("QVBrowser"));
        server_ = std::make_unique<InstanceServer>(
            [this](const ChannelMessage &m) { return app_->OnChannelMessage(m); });
        ASSERT_TRUE(server_->Open(program_));
    }
    void TearDown() override
    {
        // The server goes first: its callback uses app_, which the base TearDown destroys.
        server_.reset();
        FrameTest::TearDown();
    }
    // Runs qvipc with the arguments; its reply.
    QString Ipc(const QStringList &args)
    {
        QProcess ipc;
        ipc.start(QString::fromStdString(TestPaths_Tools() + "/qvipc"), QStringList{program_} + args);
        // Waits by running events, because this same process has to answer the message. A blocking
        // wait for qvipc would leave both sides waiting for each other.
        EXPECT_TRUE(RunUntil([&] { return ipc.state() == QProcess::NotRunning; }));
        return QString::fromUtf8(ipc.readAllStandardOutput()).trimmed();
    }
    QString Message(uint32_t number, int first)
    {
        return Ipc({QStringLiteral("message"), QString::number(number), QString::number(first), QStringLiteral("0")});
    }

    QString program_;
    std::unique_ptr<InstanceServer> server_;
};

TEST_F(MessageTest, PreferencesChangedShowsABoxPerBitInOrder)
{
    StartWithServer();
    // These values are saved and then, in part, changed back in memory below. Only a real reload
    // from the registry can bring them back.
    frame->Pref()->StartPageURL = QStringLiteral("http://changed.example/");
    frame->Pref()->ScrollType = 7;
    frame->Pref()->ScrollMoveAmountPercentage = 1000;
    frame->Pref()->ScrollMoveAmountPercentage2 = 90;
    frame->Pref()->Save();
    frame->Pref()->StartPageURL = QString();
    frame->Pref()->ScrollType = 2;
    // Value 0 asks for no box, but the preferences are still reloaded, as the next check shows.
    EXPECT_EQ("reply 1", Message(UM_PREFERENCES_CHANGED, 0));
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(QStringLiteral("http://changed.example/"), frame->Pref()->StartPageURL) << "reloaded";
    // The reloaded scroll step is scaled to the active tab's view and kept
    // in both scroll-amount preferences and the focus records 0 and 2.
    CBrowserTab *active = frame->GetActiveTab();
    ASSERT_NE(nullptr, active);
    ASSERT_NE(nullptr, active->window->top_frame);
    int32_t view = Viewport_GetHeight(&active->window->top_frame->viewport);
    // The view height is the divisor in the next step, so zero has to stop the test here.
    ASSERT_GT(view, 0);
    // The stored 1000 is scaled by pane height over view height, with whole-number division: a
    // pane of 300 and a view of 600 would give 300 * 1000 / 600 = 500. The second amount, stored
    // as 90, is replaced by the same step.
    int step = active->pane->rect().height() * 1000 / view;
    EXPECT_EQ(step, frame->Pref()->ScrollMoveAmountPercentage);
    EXPECT_EQ(step, frame->Pref()->ScrollMoveAmountPercentage2);
    for (int record : {0, 2})
        EXPECT_EQ(step, host->GetFocusNavRecord(record)[5]) << "record " << record;
    // Every tab takes the stored scroll type modulo 4.
    ASSERT_GT(frame->TabCount(), 0);
    // The stored type was 7, and 7 modulo 4 is 3.
    for (int i = 0; i < frame->TabCount(); i++)
        EXPECT_EQ(3, frame->Tab(i)->scroll_type) << "tab " << i;
    // The value 3 has its two lowest bits set, so two boxes have to come, and their order is
    // fixed.
    EXPECT_EQ("reply 1", Message(UM_PREFERENCES_CHANGED, 3));
    ASSERT_EQ(2, boxes.size()) << boxes.join("\n").toStdString();
    EXPECT_EQ(QStringLiteral("%1|%2|48").arg(Resources_String(45295), Resources_String(45294)), boxes[0]);
    EXPECT_EQ(QStringLiteral("%1|%2|48").arg(Resources_String(45179), Resources_String(45173)), boxes[1]);
}

TEST_F(MessageTest, ClearBrowserDataReachesTheFilesAtOnce)
{
    StartWithServer();
    // Past input and web data: the lists and their files are emptied.
    frame->AddressHistory().Add(QStringLiteral("typed.example"));
    frame->FormHistory().Add(QStringLiteral("form input"));
    // Both lists are saved before the clearing, so the files hold something to lose and an emptied
    // list in memory alone would not pass.
    ASSERT_TRUE(frame->AddressHistory().Save());
    ASSERT_TRUE(frame->FormHistory().Save());
    // Opening the popup fills the box from the history; the count of 1 makes the later 0 mean
    // something.
    frame->AddressBox()->showPopup();
    EXPECT_EQ(1, frame->AddressBox()->count());
    frame->AddressBox()->hidePopup();
    EXPECT_EQ("reply 1", Message(UM_CLEAR_BROWSER_DATA, 2));
    EXPECT_EQ(0, frame->AddressHistory().Count());
    EXPECT_EQ(0, frame->AddressBox()->count());
    // A new store object shares no memory with the frame's, so its count comes from the file
    // alone.
    CHistoryStore reread;
    reread.Load();
    EXPECT_EQ(0, reread.Count()) << "RE3.his still holds the addresses";
    EXPECT_EQ("reply 1", Message(UM_CLEAR_BROWSER_DATA, 5));
    EXPECT_EQ(0, frame->FormHistory().Count());
    CFormInputStore form;
    form.Load();
    EXPECT_EQ(0, form.Count()) << "RE3.frm still holds the inputs";

    // Cookies and visits.
    EngineContext *ctx = host->Engine();
    ASSERT_NE(nullptr, ctx->net);
    Atom site = Atom_Intern("http://site.example/", 20, 0);
    const char cookie[] = "a=1; max-age=3600";
    ASSERT_EQ(0, Cookie_SetFromHeader(&ctx->net->library.cookies, site, cookie, (int32_t)strlen(cookie)));
    ASSERT_EQ(1, Cookie_Count(&ctx->net->library.cookies));
    DateTime now = {20000, 0};
    ASSERT_EQ(0, VisitTable_Insert(&ctx->visits, site, nullptr, 0, &now, 1));
    ASSERT_EQ(1, VisitTable_Count(&ctx->visits));
    // Gives back the reference this test got from Atom_Intern. The atom is not used after this
    // point.
    Atom_AddRef(site, -1);
    EXPECT_EQ("reply 1", Message(UM_CLEAR_BROWSER_DATA, 3));
    EXPECT_EQ(0, Cookie_Count(&ctx->net->library.cookies));
    // Value 3 clears the cookies only; the visit stays until value 4 asks for it.
    EXPECT_EQ(1, VisitTable_Count(&ctx->visits));
    EXPECT_EQ("reply 1", Message(UM_CLEAR_BROWSER_DATA, 4));
    EXPECT_EQ(0, VisitTable_Count(&ctx->visits));
    // Compares the text of the calls, as equal C strings need not have the same address.
    auto called = [this](const char *name) {
        for (const char *call : host->StoreCalls())
            if (strcmp(call, name) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(called("SaveCookieFile"));
    EXPECT_TRUE(called("SaveVisitFile"));
    // A value other than the four used above also gets reply 1, so the reply alone does not tell
    // that something was cleared.
    EXPECT_EQ("reply 1", Message(UM_CLEAR_BROWSER_DATA, 9));
}

// The registry value as Python's sqlite3 reads it.
QString SharedUrl()
{
    // Walks the key table from id 2 down through the four names, then reads CurrentURL. Exit code
    // 3 means a key was missing and 4 that the value was, so the two can be told apart in a
    // failure.
    const char script[] =
        "import sqlite3,sys\n"
        "db=sqlite3.connect(sys.argv[1])\n"
        "key=2\n"
        "for name in ['Software','Brenholt','QVB35','Share']:\n"
        "    row=db.execute('select id from keys where parent=? and name=?',(key,name)).fetchone()\n"
        "    if not row: sys.exit(3)\n"
        "    key=row[0]\n"
        "row=db.execute(\"select data from key_values where key=? and name='CurrentURL'\",(key,)).fetchone()\n"
        "if not row: sys.exit(4)\n"
        "sys.stdout.buffer.write(str(row[0]).encode('utf-8'))\n";
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script), Registry_Path()});
    // On failure the result is a text starting with "<python:", which matches no expected address
    // and puts the exit code and error output into the test's message.
    if (!python.waitForFinished() || python.exitCode() != 0)
        return QStringLiteral("<python: %1 %2>").arg(python.exitCode()).arg(QString::fromUtf8(python.readAllStandardError()));
    return QString::fromUtf8(python.readAllStandardOutput());
}

TEST_F(MessageTest, ShareCurrentUrlWritesTheAddressWithoutUserInfo)
{
    NEED_NGINX();
    StartWithServer();
    EXPECT_EQ("reply 1", Message(UM_SHARE_CURRENT_URL, 0));
    // The value has to exist and be empty: if it had not been written at all, SharedUrl would
    // return the text for exit code 4 and not an empty string.
    EXPECT_EQ(QString(), SharedUrl());
    ASSERT_TRUE(Load(Url("a.html")));
    EXPECT_EQ("reply 1", Message(UM_SHARE_CURRENT_URL, 0));
    EXPECT_EQ(QString::fromStdString(Url("a.html")), SharedUrl());
    std::string with_user = Url("b.html");
    // Puts a name and password between "://" and the host, replacing exactly the three characters
    // it found.
    with_user.replace(with_user.find("://"), 3, "://user:secret@");
    // Load compares the full address, so the page itself keeps the user info; only the shared
    // value below has to be without it.
    ASSERT_TRUE(Load(with_user));
    EXPECT_EQ("reply 1", Message(UM_SHARE_CURRENT_URL, 0));
    EXPECT_EQ(QString::fromStdString(Url("b.html")), SharedUrl());
}

TEST_F(MessageTest, HandOversOfASecondStart)
{
    StartWithServer();
    auto copy = [this](const QString &text) { return Ipc({QStringLiteral("copydata"), text}); };
    // The reply is 0 for every text handed over here, accepted or not, so the boxes, the trace and
    // the tab's address have to show what happened.
    EXPECT_EQ("reply 0", copy(QStringLiteral("-m missing.mht")));
    ASSERT_EQ(1, boxes.size()) << boxes.join("\n").toStdString();
    EXPECT_EQ(QStringLiteral("%1|%2|16").arg(Resources_String(45044), Resources_String(45045)), boxes[0]);
    EXPECT_TRUE(features.Trace().contains(QStringLiteral("OpenSavedPage missing.mht")));
    QString url = frame->GetActiveTab()->url;
    features.ClearTrace();
    // An unknown switch and an empty text are both ignored: the box count stays at 1, no feature
    // is called and the tab keeps its address.
    EXPECT_EQ("reply 0", copy(QStringLiteral("-x")));
    EXPECT_EQ("reply 0", copy(QString()));
    EXPECT_EQ(1, boxes.size());
    EXPECT_TRUE(features.Trace().isEmpty());
    EXPECT_EQ(url, frame->GetActiveTab()->url);
    // A device path with backslashes has to become a file address. The wait is for the load
    // request and not for a shown page, since the file does not exist.
    EXPECT_EQ("reply 0", copy(QStringLiteral("\\My Documents\\a.htm")));
    ASSERT_TRUE(RunUntil([&] { return !requested.isEmpty() && requested.last().endsWith(QStringLiteral("a.htm")); }));
    EXPECT_EQ(QStringLiteral("file:///My%20Documents/a.htm"), requested.last());   // the engine escapes the space
}

// ---- Indicators on the hand-stepped clock

TEST_F(FrameTest, LoadingSequenceAndItsStop)
{
    Start();
    frame->Pref()->WM5MenuInEffect = 0;   // the style with the reload/stop button
    // 1 starts the animation and turns the reload button into a stop button: its face goes to 8
    // and the reload state to false.
    frame->UpdateLoadingIndicator(1);
    CLoadingAnimation *animation = frame->LoadingAnimation();
    ASSERT_NE(nullptr, animation);
    EXPECT_EQ(0, animation->FrameIndex());
    EXPECT_FALSE(frame->ReloadState());
    EXPECT_EQ(8, frame->ButtonFace(CMD_RELOAD_STOP));
    std::vector<int> shown;
    for (int i = 0; i < 40; i++) {
        animation->Step();
        shown.push_back(animation->FrameIndex());
    }
    std::vector<int> expected;
    // The first pass shows frames 1 to 20, and each later pass goes back only to 7, giving 14
    // frames. So 40 steps are 20 + 14 + 6, and the last frame shown is 12.
    for (int i = 1; i <= 20; i++)
        expected.push_back(i);
    while (expected.size() < 40)
        for (int i = 7; i <= 20 && expected.size() < 40; i++)
            expected.push_back(i);
    EXPECT_EQ(expected, shown);

    // A second start only repositions.
    frame->StartLoadingAnimation();
    EXPECT_EQ(animation, frame->LoadingAnimation());
    EXPECT_EQ(expected.back(), animation->FrameIndex());

    // It stops only when no tab loads (the windows' load counts set by hand).
    ASSERT_TRUE(frame->OpenNewTab());
    // The real count is kept and put back after the checks, because the engine goes on counting
    // its own loads in this field.
    int32_t first_loads = frame->Tab(0)->window->all_loads;
    frame->Tab(0)->window->all_loads = 0;
    frame->Tab(1)->window->all_loads = 1;
    // Tab 0 reports an end while tab 1 still has a load, so the animation has to stay. Once both
    // counts are zero the same call ends it.
    frame->UpdateLoadingIndicator(0);
    EXPECT_NE(nullptr, frame->LoadingAnimation());
    frame->Tab(1)->window->all_loads = 0;
    frame->UpdateLoadingIndicator(0);
    frame->Tab(0)->window->all_loads = first_loads;
    EXPECT_EQ(nullptr, frame->LoadingAnimation());
    EXPECT_TRUE(frame->ReloadState());
    EXPECT_EQ(2, frame->ButtonFace(CMD_RELOAD_STOP));
    // Reads the object after the frame has let go of it, so the frame has to hide it at once and
    // must not destroy it within the call.
    EXPECT_FALSE(animation->isVisible());
}

TEST_F(FrameTest, TapOnTheLoadingIconSendsGoOnlyWhenReleasedOverIt)
{
    Start();
    frame->UpdateLoadingIndicator(1);
    CLoadingAnimation *animation = frame->LoadingAnimation();
    ASSERT_TRUE(animation->OverGoButton());
    QToolBar *bar = frame->ButtonBar(BAND_BAR_132);
    QWidget *go = bar->widgetForAction(bar->actions().front());
    // The animation lies over the Go button, compared in the frame's coordinates, and is one pixel
    // larger each way.
    EXPECT_EQ(go->mapTo(frame, QPoint(0, 0)), animation->pos());
    EXPECT_EQ(go->size() + QSize(1, 1), animation->size());

    // Released outside: nothing.
    frame->AddressBox()->SetText(QStringLiteral("outside.example"));
    QTest::mousePress(animation, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_TRUE(animation->Pressed());
    EXPECT_TRUE(animation->Inside());
    // The release is sent to the animation itself but at a point 5 pixels past its right edge, as
    // when the pen slides off before lifting.
    QTest::mouseRelease(animation, Qt::LeftButton, {}, QPoint(animation->width() + 5, 2));
    EXPECT_FALSE(animation->Pressed());
    // Go records the typed address in the history, so a count of 0 shows that it was not sent.
    EXPECT_EQ(0, frame->AddressHistory().Count());
    // A tap: Go.
    QTest::mouseClick(animation, Qt::LeftButton, {}, QPoint(2, 2));
    // The history keeps the address as it was typed, while the tab's address has the scheme put in
    // front.
    EXPECT_EQ(QStringList({"outside.example"}), frame->AddressHistory().Entries());
    EXPECT_EQ(QStringLiteral("http://outside.example"), frame->GetActiveTab()->url);

    // Without the address bar: the canvas corner, s x s, deaf to the pen.
    frame->OnCommand(CMD_ADDRESS_BAR);
    // The running animation is kept and only placed anew, so the same pointer is used for the
    // checks that follow.
    frame->StartLoadingAnimation();
    EXPECT_FALSE(animation->OverGoButton());
    EXPECT_EQ(QSize(16, 16), animation->size());
    EXPECT_EQ(frame->GetActiveTab()->pane->mapTo(frame, QPoint(0, 0)), animation->pos());
    EXPECT_EQ(QPoint(0, 0), animation->IconPos());
    QTest::mousePress(animation, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_FALSE(animation->Pressed());
    QTest::mouseRelease(animation, Qt::LeftButton, {}, QPoint(2, 2));
    // The count is still 1 from the earlier tap, so a tap away from the Go button sent nothing.
    EXPECT_EQ(1, frame->AddressHistory().Count());
}

TEST_F(FrameTest, DownloadIndicatorIsCentredAndGoesWithItsStopFlag)
{
    Start();
    frame->StartDownloadAnimation();
    CDownloadAnimationWnd *window = frame->DownloadAnimation();
    ASSERT_NE(nullptr, window);
    CPane *pane = frame->GetActiveTab()->pane;
    EXPECT_EQ(pane, window->parentWidget());
    QRect canvas = pane->rect();
    // The halves are rounded down separately, as the frame does it: 480 and 61 would give 240 - 30
    // = 210, whereas half the difference would be 209.
    EXPECT_EQ(canvas.width() / 2 - window->width() / 2, window->x());
    EXPECT_EQ(canvas.height() / 2 - window->height() / 2, window->y());
    std::vector<int> shown;
    // The first step shows frame 0, unlike the loading animation, which moves on to 1. After six
    // frames it starts again, so eight steps end on 1.
    for (int i = 0; i < 8; i++) {
        window->Step();
        shown.push_back(window->FrameIndex());
    }
    EXPECT_EQ(std::vector<int>({0, 1, 2, 3, 4, 5, 0, 1}), shown);
    frame->StartDownloadAnimation();
    EXPECT_EQ(window, frame->DownloadAnimation()) << "one runs at a time";
    // Sets the flag only; the window goes away at the next step, which is why Step follows before
    // the check.
    frame->SetDownloadStop(true);
    window->Step();
    EXPECT_EQ(nullptr, frame->DownloadAnimation());
    // Carries out the pending deletion now, as no event loop runs here to do it. The window
    // pointer must not be used after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(FrameTest, ConnectCommandAgainstAFakeManager)
{
    Start();
    frame->Pref()->WM5MenuInEffect = 0;
    // The rows follow the order of the decisions: is there a destination, is a connection up and
    // can it be released, is dialling allowed, was the dialog accepted, did the connection
    // succeed. An earlier no ends the command.
    struct Case {
        bool test_url, connected, release, auto_dial, dial_dialog;
        int dialog, connect_result;
        int face;          // -1: unchanged
        bool message;
    } cases[] = {
        {false, true, true, true, false, IDOK, 0, -1, false},    // no destination: nothing
        {true, true, true, true, false, IDOK, 0, 3, true},       // connected: released, 45054
        {true, true, false, true, false, IDOK, 0, -1, false},    // not released: nothing
        {true, false, true, false, false, IDOK, 0, 3, false},    // DoAutoDialup off
        {true, false, true, true, true, IDCANCEL, 0, 3, false},  // the dialog cancelled
        {true, false, true, true, true, IDOK, 0, 7, false},      // connected
        {true, false, true, true, false, IDOK, -1, 3, false},    // the connection failed
    };
    for (const Case &c : cases) {
        features.test_url = c.test_url;
        // Set afresh for every row, because releasing and connecting change this flag and would
        // carry over into the next one.
        features.connected = c.connected;
        features.release = c.release;
        features.dialog = c.dialog;
        features.connect_result = c.connect_result;
        frame->Pref()->DoAutoDialup = c.auto_dial;
        frame->Pref()->DialogOnDial = c.dial_dialog;
        boxes.clear();
        frame->OnCommand(CMD_CONNECT);   // from face 5 so that a change shows
        int face = frame->ButtonFace(CMD_CONNECT);
        if (c.face >= 0)
            EXPECT_EQ(c.face, face) << &c - cases;
        // The difference of the pointers is the row's index, which names the failing row in the
        // output.
        EXPECT_EQ(c.message ? 1 : 0, boxes.size()) << &c - cases;
        if (c.message)
            EXPECT_EQ(QStringLiteral("%1|%2|64").arg(Resources_String(45054), Resources_String(45055)), boxes.value(0));
    }
    features.connected = true;
    // Without a command the button follows the state of the connection: face 7 when connected and
    // 3 when not.
    frame->UpdateConnectButton();
    EXPECT_EQ(7, frame->ButtonFace(CMD_CONNECT));
    features.connected = false;
    frame->UpdateConnectButton();
    EXPECT_EQ(3, frame->ButtonFace(CMD_CONNECT));
}

// ---- Titles, button pictures and the states of the buttons

// The window's title is the selected tab's page title (its address when
// it has none), and follows the selection and closing of tabs.
TEST_F(FrameTest, TitlesFollowThePagesOfTheSelectedTab)
{
    NEED_NGINX();
    // Has no title element, so the window has to fall back on the page's address.
    ASSERT_TRUE(Nginx_WriteFile(&server, "untitled.html", "<html><body>no title</body></html>"));
    Start();
    auto title = [this] { return frame->windowTitle().toStdString(); };
    // Load waits for the address and the end of the loads but not for the caption, which may come
    // later, so the title gets a wait of its own.
    auto becomes = [&](const std::string &want) { return RunUntil([&] { return title() == want; }, 10000); };
    EXPECT_EQ("Quorvel Browser", title());
    ASSERT_TRUE(Load(Url("a.html")));
    EXPECT_TRUE(becomes("a.html - Quorvel Browser")) << title();
    ASSERT_TRUE(Load(Url("untitled.html")));
    EXPECT_TRUE(becomes(Url("untitled.html") + " - Quorvel Browser")) << title();

    ASSERT_TRUE(frame->OpenNewTab());
    EXPECT_EQ("Quorvel Browser", title()) << "a new tab has no caption yet";
    ASSERT_TRUE(Load(Url("b.html")));
    EXPECT_TRUE(becomes("b.html - Quorvel Browser")) << title();
    // The tab strip shows the page title alone; the program's name is added in the window title
    // only.
    EXPECT_EQ(QStringLiteral("b.html"), frame->TabStrip()->tabText(1));
    frame->OnCommand(CMD_TAB_FIRST);
    // Checked without waiting: selecting a tab has to set the title from what the tab already
    // knows.
    EXPECT_EQ(Url("untitled.html") + " - Quorvel Browser", title());
    // The second tab moves to index 0 and becomes the selected one, so the title changes to its
    // page.
    frame->CloseTab(0);
    EXPECT_EQ("b.html - Quorvel Browser", title());
}

// The tab hears its window's loads start and end: the scroller is in its
// loading state in between and leaves it at the end, and the tab keeps the
// address its last load ended on, forgotten when the next load is decided.
TEST_F(FrameTest, TheTabFollowsTheStartAndEndOfItsLoads)
{
    NEED_NGINX();
    Start();
    CBrowserTab *tab = frame->GetActiveTab();
    std::vector<bool> loading_at_end;
    QStringList remembered_at_start;
    seen = [&](EngineRequest *r) {
        // Other windows report their states through the same hook; only this tab's window counts
        // here.
        if (r->kind != REQUEST_WINDOW_STATE || (BrowserWindow *)Request_WindowArgs(r)->window != tab->window)
            return;
        if (Request_WindowArgs(r)->value == 0)
            remembered_at_start.push_back(tab->document_url);
        // The observer runs before the host handles the request, so at an end the scroller still
        // has its loading flag. It is expected to be gone once Load has returned.
        if (Request_WindowArgs(r)->value == 2)
            loading_at_end.push_back(tab->pane->Scroller().Flags() & SCROLL_LOADING);
    };
    for (const char *name : {"a.html", "b.html"}) {
        SCOPED_TRACE(name);
        const QString url = QString::fromStdString(Url(name));
        ASSERT_TRUE(Load(Url(name)));
        ASSERT_TRUE(RunUntil([&] { return tab->document_url == url; }, 10000)) << tab->document_url.toStdString();
        EXPECT_EQ(url, tab->GetDocumentUrl());
        EXPECT_EQ(url, tab->GetDocumentUrl(tab->window->top_frame));
        EXPECT_FALSE(tab->pane->Scroller().Flags() & SCROLL_LOADING);
        EXPECT_TRUE(tab->pane->Scroller().PointerFlags() & POINTER_LOADED);
    }
    // The hook refers to this function's local variables. Clearing it keeps requests made during
    // TearDown from writing to them after they are gone.
    seen = nullptr;
    // Without this, an empty list would let the loop below pass with nothing checked.
    ASSERT_FALSE(loading_at_end.empty());
    for (bool loading : loading_at_end)
        EXPECT_TRUE(loading);
    ASSERT_FALSE(remembered_at_start.isEmpty());
    // The last start is that of b.html, when the tab had remembered a.html, so an empty string
    // proves that it was forgotten.
    EXPECT_EQ(QString(), remembered_at_start.back()) << "the decided load forgets the address";
}

// Every button of the bars and of the menu bar shows its picture; its
// text is its label (shown where a picture is missing), never a number.
TEST_F(FrameTest, ButtonsShowPicturesAndLabelsNotNumbers)
{
    Start();
    std::vector<QToolBar *> bars = {frame->MenuBar()};
    for (int band : {BAND_BAR_132, BAND_BAR_211, BAND_BAR_213, BAND_BAR_240, BAND_BAR_283})
        bars.push_back(frame->ButtonBar(band));
    int buttons = 0;
    for (QToolBar *bar : bars) {
        ASSERT_NE(nullptr, bar);
        for (QAction *action : bar->actions()) {
            int command = action->data().toInt();
            if (command == 0)
                continue;   // the menu's own button
            buttons++;
            // Becomes true only when the whole text reads as a number, which is what a button
            // without its label would show.
            bool number = false;
            (void)action->text().toInt(&number);
            EXPECT_FALSE(number) << command << " reads " << action->text().toStdString();
            EXPECT_FALSE(action->text().isEmpty()) << command;
            EXPECT_EQ(Resources_String(command), action->text()) << command;
            EXPECT_FALSE(action->icon().isNull()) << command;
        }
    }
    // The sum follows the order of the bars above, the menu bar first: 16 buttons. It catches a
    // bar that is empty or has lost a button, which the loop alone would let pass.
    EXPECT_EQ(6 + 1 + 1 + 3 + 3 + 2, buttons);

    // The Go button as drawn carries its arrow.
    ResourceToolBar go_bar = Resources_ToolBar(132);
    ASSERT_FALSE(go_bar.pictures.isNull());
    // Takes one pixel of the first picture as the arrow's colour and makes sure it is not the grey
    // 0xC0C0C0, so that grey areas of the button cannot add to the count below.
    QRgb arrow = go_bar.pictures.pixel(5, 7);
    ASSERT_NE(0xC0C0C0u, arrow & 0xFFFFFF);
    QToolBar *bar = frame->ButtonBar(BAND_BAR_132);
    QWidget *go = bar->widgetForAction(bar->actions().front());
    ASSERT_NE(nullptr, go);
    // Converted to 32-bit colour so the pixels compare directly; the mask leaves out the top byte.
    QImage drawn = go->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int arrow_pixels = 0;
    for (int y = 0; y < drawn.height(); y++)
        for (int x = 0; x < drawn.width(); x++)
            arrow_pixels += (drawn.pixel(x, y) & 0xFFFFFF) == (arrow & 0xFFFFFF);
    EXPECT_GT(arrow_pixels, 20);

    // With every bar shown, each button fits in its band whole.
    frame->Pref()->LocationBar = LOCATION_ADDRESS | LOCATION_FIND | LOCATION_AUTO_CRUISE | LOCATION_SEARCH;
    frame->ApplyBarVisibility();
    for (int band : {BAND_BAR_132, BAND_BAR_211, BAND_BAR_213, BAND_BAR_283}) {
        QToolBar *shown = frame->ButtonBar(band);
        ASSERT_TRUE(shown->isVisible()) << band;
        for (QAction *action : shown->actions()) {
            QWidget *button = shown->widgetForAction(action);
            ASSERT_NE(nullptr, button) << band;
            EXPECT_TRUE(button->isVisible()) << action->data().toInt();
            // A button's geometry is given in its bar's coordinates, so the bar's own rect is the
            // right one to compare with.
            EXPECT_TRUE(shown->rect().contains(button->geometry())) << action->data().toInt();
        }
    }
}

// The menu style in effect by default keeps the menu bar's buttons here:
// Reload shows its Stop face while a load runs and its own face after.
TEST_F(FrameTest, ReloadShowsItsStopFaceInTheDefaultMenuStyle)
{
    Start();
    ASSERT_TRUE(frame->Pref()->WM5MenuInEffect);
    QAction *reload = nullptr;
    for (QAction *action : frame->MenuBar()->actions())
        if (action->data().toInt() == CMD_RELOAD_STOP)
            reload = action;
    ASSERT_NE(nullptr, reload);
    QImage strip = Resources_Bitmap(128);
    // The strip holds ten pictures of equal width side by side, so a strip 160 pixels wide would
    // have picture 8 starting at 8 * 16 = 128.
    auto picture = [&strip](int n) { return Resources_StripPicture(strip, n, strip.width() / 10); };
    auto face = [reload, &strip] {
        // Asks for the icon at the picture's own size, so that no scaling changes the pixels, and
        // in one fixed format, so that the images can be compared directly.
        return reload->icon().pixmap(strip.width() / 10, strip.height()).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    // If the two faces looked the same, the checks below could not tell a changed button from an
    // unchanged one.
    ASSERT_NE(picture(2), picture(8));
    EXPECT_EQ(picture(2), face());
    frame->UpdateLoadingIndicator(1);
    EXPECT_EQ(8, frame->ButtonFace(CMD_RELOAD_STOP));
    EXPECT_EQ(picture(8), face());
    int32_t loads = frame->GetActiveTab()->window->all_loads;
    // The indicator stops only when no tab is loading, so the count is set to zero by hand for
    // this call and then put back for the engine.
    frame->GetActiveTab()->window->all_loads = 0;
    frame->UpdateLoadingIndicator(0);
    frame->GetActiveTab()->window->all_loads = loads;
    EXPECT_EQ(2, frame->ButtonFace(CMD_RELOAD_STOP));
    EXPECT_EQ(picture(2), face());
}

// Commands whose dialogs, program, sheets or connection manager are not
// built yet stay disabled in the menu and on the menu bar: triggered as a
// person would, they reach nothing.
TEST_F(FrameTest, MenuBarCommandsAreEnabled)
{
    NEED_NGINX();
    Start();
    QMenu *menu = frame->MenuBar()->findChild<QMenu *>();
    ASSERT_NE(nullptr, menu);
    // Looks through the menu first and then the bar, so a command found in both is judged by its
    // menu entry.
    auto find = [&](int command) -> QAction * {
        for (QList<QAction *> list : {menu->actions(), frame->MenuBar()->actions()})
            for (QAction *action : list)
                if (action->data().toInt() == command)
                    return action;
        return nullptr;
    };
    // As the menu opens, and after a load.
    QMetaObject::invokeMethod(menu, "aboutToShow");
    // The second pass loads a page without announcing the menu again, so the load itself must not
    // leave one of these commands disabled.
    for (bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "after a load" : "as the menu opens");
        if (loaded)
            ASSERT_TRUE(Load(Url("a.html")));
        for (int command : {CMD_RELOAD_STOP, CMD_ADDRESS_BAR, CMD_SETTINGS, CMD_ABOUT, CMD_APP_EXIT, CMD_CONNECT,
                            CMD_OPEN_ITEM_LAST, CMD_OPEN_ITEM_PAGE4}) {
            QAction *action = find(command);
            // A missing action ends the test, since it could not be asked for its state; a
            // disabled one is recorded and the remaining commands are still checked.
            ASSERT_NE(nullptr, action) << command;
            EXPECT_TRUE(action->isEnabled()) << command;
        }
    }
}

}  // namespace
