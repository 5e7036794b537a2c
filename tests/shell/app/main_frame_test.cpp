// main_frame_test.cpp: the main frame and the application object on Qt's
// offscreen platform: the layout for injected screens and DPI, the bars'
// saved visibility, the message box's text limit, the start and exit
// order, the start address and the tab limit, with the real engine host.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "engine/base/charset_jp.h"
#include "port/folders.h"
#include "port/registry.h"
#include "resources/resources.h"
#include "shell/app/app_object.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/app/frame_layout.h"
#include "shell/app/main_frame.h"
#include "shell/host/browser_host.h"
#include "shell/host/page_pane.h"
#include "shell/host/page_input.h"
#include "shell/host/page_surface.h"
#include "shell/host/qt_wait.h"
#include "shell/test_app.h"

namespace {

FrameScreen Screen(int w, int h, int dpi)
{
    FrameScreen s;
    s.width = w, s.height = h, s.dpi_x = s.dpi_y = dpi;
    return s;
}

TEST(FrameLayout, BandsBoxesAndRectanglesForScreenAndDpi)
{
    FrameScreen small = Screen(240, 320, 96), wide = Screen(480, 640, 96), sharp = Screen(480, 640, 192);
    EXPECT_EQ(180, Frame_Bands(small)[BAND_ADDRESS].width);
    EXPECT_EQ(360, Frame_Bands(wide)[BAND_ADDRESS].width);
    EXPECT_EQ(24, Frame_BandHeight(small));
    EXPECT_EQ(48, Frame_BandHeight(sharp));
    // The address box spans 2..194 on a 240-pixel frame; its left edge is 4 at 192 DPI.
    QRect a = Frame_BarBoxes(small, 240).address;
    EXPECT_EQ(2, a.left());
    EXPECT_EQ(194, a.left() + a.width());
    EXPECT_EQ(4, Frame_BarBoxes(sharp, 480).address.left());
    // Rows begin at the search, find and auto-cruise bars.
    auto bands = Frame_Bands(small);
    for (int b = 0; b < BAND_COUNT; b++)
        EXPECT_EQ(b == BAND_SEARCH || b == BAND_FIND || b == BAND_AUTO_CRUISE, bands[b].new_row) << b;
    // The search text box ends where the engine list (88 or 176 wide) begins, less two.
    BarBoxes boxes = Frame_BarBoxes(small, 240);
    EXPECT_EQ(240 - 50 - 88, boxes.search_text.left() + boxes.search_text.width());
    EXPECT_EQ(88, boxes.engine_list.width());
    EXPECT_EQ(176, Frame_BarBoxes(wide, 480).engine_list.width());

    struct Case {
        FrameScreen screen;
        bool full;
        EdgeRect rect;
    } cases[] = {
        {small, true, {0, 0, 240, 320}},
        {small, false, {0, 26, 240, 294}},
        {sharp, false, {0, 52, 480, 588}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.rect, GetFullScreenRect(c.screen, c.full)) << c.screen.dpi_x << c.full;

    // The input panel shortens the page area only with WindowResize on.
    EdgeRect plain = Frame_PageArea(small, false, 24, false, true, 80);
    EdgeRect resized = Frame_PageArea(small, false, 24, true, true, 80);
    EdgeRect down = Frame_PageArea(small, false, 24, true, false, 80);
    EXPECT_EQ((EdgeRect{0, 24, 240, 24 + 268 - 24}), plain);
    EXPECT_EQ(plain.bottom - 80, resized.bottom);
    EXPECT_EQ(plain, down);
}

TEST(ResourceChoice, VgaOnlyOnALargeSharpScreen)
{
    EXPECT_EQ(ResourceVariant::Vga, ChooseResourceVariant(Screen(480, 640, 192), true, true));
    EXPECT_EQ(ResourceVariant::Normal, ChooseResourceVariant(Screen(480, 640, 192), false, true));
    EXPECT_EQ(ResourceVariant::Normal, ChooseResourceVariant(Screen(480, 640, 96), true, true));
    EXPECT_EQ(ResourceVariant::Normal, ChooseResourceVariant(Screen(240, 640, 192), true, true));
    EXPECT_EQ(ResourceVariant::None, ChooseResourceVariant(Screen(240, 320, 96), true, false));
    EXPECT_TRUE(IsSmallScreen(Screen(479, 640, 96)));
    EXPECT_FALSE(IsSmallScreen(Screen(480, 480, 96)));
}

// A preference record whose loads and saves go to the trace.
class TracedPref : public CBrowserPref {
public:
    TracedPref(QStringList *trace, int location_bar) : trace_(trace), location_bar_(location_bar) {}
    void Load() override
    {
        trace_->push_back(QStringLiteral("Pref.Load"));
        CBrowserPref::Load();
        if (location_bar_ >= 0)
            LocationBar = location_bar_;
    }
    void Save() override
    {
        trace_->push_back(QStringLiteral("Pref.Save"));
        CBrowserPref::Save();
    }

private:
    QStringList *trace_;
    int location_bar_;
};

// The real host, its Init and Term seen.
class TracedHost : public CBrowserHost {
public:
    TracedHost(CBrowserPref *pref, QStringList *trace, bool fail_init)
        : CBrowserHost(Pref_HostPrefs(pref)), trace_(trace), fail_init_(fail_init)
    {
    }
    bool Init(CHostFrame *frame) override
    {
        trace_->push_back(frame ? QStringLiteral("Host.Init with frame") : QStringLiteral("Host.Init alone"));
        return !fail_init_ && CBrowserHost::Init(frame);
    }
    void Term() override
    {
        trace_->push_back(QStringLiteral("Host.Term"));
        CBrowserHost::Term();
    }
    void SuspendEngine() override
    {
        trace_->push_back(QStringLiteral("Host.Suspend"));
        CBrowserHost::SuspendEngine();
    }

private:
    QStringList *trace_;
    bool fail_init_;
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home_.isValid());
        setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
    }
    void TearDown() override
    {
        app_.reset();
        Pane_FreeZoomBuffer();
        PageSurface_Free();
    }
    AppServices Services(bool fail_init = false, int location_bar = -1)
    {
        AppServices s;
        s.screen = Screen(240, 320, 96);
        s.make_pref = [this, location_bar]() -> std::unique_ptr<CBrowserPref> {
            auto pref = std::make_unique<TracedPref>(&trace_, location_bar);
            pref->SetDefaults();
            return pref;
        };
        s.make_host = [this, fail_init](CBrowserPref *pref) -> std::unique_ptr<CBrowserHostBase> {
            return std::make_unique<TracedHost>(pref, &trace_, fail_init);
        };
        s.frame.message_box = [this](QWidget *, const QString &text, const QString &, int) {
            boxes_.push_back(text);
            return IDOK;
        };
        s.frame.set_offline = [this](bool offline) { offline_.push_back(offline); };
        return s;
    }
    // The app's own steps and the traced calls, merged in order.
    QStringList Steps() const { return trace_; }

    QTemporaryDir home_;
    QStringList trace_, boxes_;
    std::vector<bool> offline_;
    std::unique_ptr<CQuorvel3App> app_;
};

TEST_F(AppTest, StartAndExitOrder)
{
    app_ = std::make_unique<CQuorvel3App>(Services());
    ASSERT_TRUE(app_->InitInstance(QString()));
    // Both loads come before the host starts, and the host starts with the frame.
    QStringList start = trace_;
    ASSERT_EQ(QStringList({"Pref.Load", "Pref.Load", "Host.Init with frame"}), start);
    QStringList steps = app_->Trace();
    EXPECT_LT(steps.indexOf("MainFrame"), steps.indexOf("HostInit"));
    EXPECT_EQ(2, steps.count("LoadPref"));
    trace_.clear();
    EXPECT_EQ(0, app_->ExitInstance());
    EXPECT_EQ(QStringList({"Host.Suspend", "Host.Term", "Pref.Save"}), trace_);
}

// The three histories are read at start and written on exit while the
// engine still runs; a history whose file cannot be read keeps the file,
// and a start that ends early writes none.
TEST_F(AppTest, HistoriesAreReadAtStartAndWrittenOnExit)
{
    QDir home(Port_DataFolder());
    app_ = std::make_unique<CQuorvel3App>(Services());
    ASSERT_TRUE(app_->InitInstance(QString()));
    app_->Histories().Address().Add(QStringLiteral("http://user:secret@example.test/a"));
    app_->Histories().Address().Add(QStringLiteral("http://example.test/b"));
    app_->Histories().FormInput().Add(QStringLiteral("form text"));
    app_->Histories().Find().Add(QStringLiteral("found"));
    app_->ExitInstance();
    QStringList steps = app_->Trace();
    EXPECT_LT(steps.indexOf("SaveHistories"), steps.indexOf("HostTerm"));
    app_.reset();
    for (const char *name : {"RE3.his", "RE3.frm", "RE3.fnd"})
        EXPECT_TRUE(home.exists(name)) << name;

    // A find history that cannot be read stays as it is; the others load.
    const QByteArray garbage("not an archive");
    QFile broken(home.filePath("RE3.fnd"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write(garbage);
    broken.close();
    app_ = std::make_unique<CQuorvel3App>(Services());
    ASSERT_TRUE(app_->InitInstance(QString()));
    EXPECT_EQ(QStringList({"http://example.test/b", "http://user@example.test/a"}),
              app_->Histories().Address().Entries());
    EXPECT_EQ(QStringList({"form text"}), app_->Histories().FormInput().Entries());
    EXPECT_EQ(0, app_->Histories().Find().Count());
    app_->Histories().Find().Add(QStringLiteral("new"));
    app_->ExitInstance();
    app_.reset();
    ASSERT_TRUE(broken.open(QIODevice::ReadOnly));
    EXPECT_EQ(garbage, broken.readAll());
    broken.close();

    // A start whose host fails loads no history and writes none.
    ASSERT_TRUE(home.remove("RE3.frm"));
    app_ = std::make_unique<CQuorvel3App>(Services(true));
    EXPECT_FALSE(app_->InitInstance(QString()));
    app_->DestroyMainWindow();
    app_->ExitInstance();
    EXPECT_FALSE(app_->Trace().contains("SaveHistories"));
    EXPECT_FALSE(home.exists("RE3.frm"));
}

TEST_F(AppTest, FailedHostStartSavesNothingBeforeTheSecondLoad)
{
    app_ = std::make_unique<CQuorvel3App>(Services(true));
    EXPECT_FALSE(app_->InitInstance(QString()));
    app_->DestroyMainWindow();
    trace_.clear();
    app_->ExitInstance();
    // The preferences were loaded, so they are saved; the host never ran.
    EXPECT_EQ(QStringList({"Host.Term", "Pref.Save"}), trace_);

    // Without resources the start ends before any load, and the exit saves nothing.
    AppServices none = Services();
    none.load_resources = [](ResourceVariant) { return false; };
    trace_.clear();
    app_ = std::make_unique<CQuorvel3App>(none);
    EXPECT_FALSE(app_->InitInstance(QString()));
    app_->DestroyMainWindow();
    app_->ExitInstance();
    EXPECT_TRUE(trace_.isEmpty()) << trace_.join(',').toStdString();
    EXPECT_FALSE(app_->PrefsLoaded());
}

// The strings follow the resource variant the start chose (the rule on the
// current screen before any choice); the start page and the inner scroll
// bars follow the screen's size alone.
TEST_F(AppTest, StringsFollowTheChosenVariantAndDefaultsTheSize)
{
    struct Case {
        int width, height, dpi;
        bool vga_loads;
        bool vga_strings;
        const char *start_page;
        int inner_scroll_bar;
    } cases[] = {
        {480, 640, 96, true, false, "/top_VGA.html", 20},
        {480, 640, 192, true, true, "/top_VGA.html", 20},
        {480, 640, 192, false, false, "/top_VGA.html", 20},   // the VGA library is missing
        {240, 320, 192, true, false, "/top.html", 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.dpi << " vga " << c.vga_loads);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        setenv("QV_HOME", QFile::encodeName(home.path()).constData(), 1);
        Registry_Close();
        Resources_SetScreen({c.dpi, c.width, c.height});
        EXPECT_EQ(Resources_IsVga(), c.width >= 480 && c.dpi > 96);   // no choice yet
        AppServices services = Services();
        services.screen = Screen(c.width, c.height, c.dpi);
        services.load_resources = [&c](ResourceVariant v) { return v == ResourceVariant::Normal || c.vga_loads; };
        app_ = std::make_unique<CQuorvel3App>(services);
        ASSERT_TRUE(app_->InitInstance(QString()));
        EXPECT_EQ(Resources_IsVga(), c.vga_strings);
        EXPECT_TRUE(app_->Pref()->StartPageURL.endsWith(c.start_page)) << app_->Pref()->StartPageURL.toStdString();
        EXPECT_EQ(app_->Pref()->look.value[12], c.inner_scroll_bar);
        // The end lets the library go: the rule applies again.
        app_->ExitInstance();
        EXPECT_EQ(Resources_IsVga(), c.width >= 480 && c.dpi > 96);
        app_.reset();
        Registry_Close();
    }
    Resources_SetScreen({0, 0, 0});
    setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
}

TEST(StartAddress, SlashesAndTheFileScheme)
{
    EXPECT_EQ("file:///My Documents/a.htm", StartAddressUrl("\\My Documents\\a.htm"));
    EXPECT_EQ("about:blank", StartAddressUrl("about:blank"));
    EXPECT_EQ("http://h/a/b", StartAddressUrl("http://h/a\\b"));
}

// The start opens a tab on the host's window display and sends the start
// address to it; tabs stop at five.
TEST_F(AppTest, StartOpensATabWithTheStartAddress)
{
    app_ = std::make_unique<CQuorvel3App>(Services());
    ASSERT_TRUE(app_->InitInstance(QStringLiteral("about:blank")));
    CMainFrame *f = app_->MainFrame();
    EXPECT_TRUE(f->BrowsingStarted());
    EXPECT_EQ(1, f->TabCount());
    EXPECT_EQ(QStringLiteral("about:blank"), f->GetActiveTab()->url);
    while (f->TabCount() < 5)
        ASSERT_NE(nullptr, f->OpenNewTab());
    EXPECT_EQ(nullptr, f->OpenNewTab());
    app_->ExitInstance();
}

// Enter on the active tab's canvas reaches the engine as a key down through
// the frame and, in addition, the scroller's pointer key (which turns the
// pointer on once a load has ended).
TEST_F(AppTest, EnterInPageInputReachesTheEngineAndThePointerKey)
{
    app_ = std::make_unique<CQuorvel3App>(Services());
    ASSERT_TRUE(app_->InitInstance(QStringLiteral("about:blank")));
    CBrowserTab *tab = app_->MainFrame()->GetActiveTab();
    ASSERT_NE(nullptr, tab);
    CPane *pane = tab->pane;
    std::vector<bool> pointer;
    pane->Hooks().pointer_mode = [&pointer](bool on) {
        pointer.push_back(on);
        return false;
    };
    pane->Scroller().LoadingStarted();
    pane->Scroller().LoadingEnded();
    std::vector<PaneInput> seen;
    auto record = [](void *c, const PaneInput &e, bool) { static_cast<std::vector<PaneInput> *>(c)->push_back(e); };
    PaneInput_SetObserver(record, &seen);
    QTest::keyPress(pane, Qt::Key_Return);
    PaneInput_SetObserver(nullptr, nullptr);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(PAGE_KEY_DOWN, seen[0].kind);
    EXPECT_EQ(0x1000A, seen[0].key);
    EXPECT_EQ(std::vector<bool>{true}, pointer);
    pane->Hooks().pointer_mode = nullptr;
    app_->ExitInstance();
}

// The preferences come from the browser's registry key: a start page the
// user stored there is where browsing starts, and the exit saves under it.
TEST_F(AppTest, PreferencesAreReadAndSavedUnderTheBrowsersKey)
{
    const QString path = QStringLiteral("Software\\Brenholt\\QVB35\\BrowserPref");
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(HKEY_CURRENT_USER, path, &key));
    ASSERT_EQ(ERROR_SUCCESS, RegSetString(key, QStringLiteral("StartPageURL"), QStringLiteral("about:blank#stored")));
    RegCloseKey(key);
    app_ = std::make_unique<CQuorvel3App>(Services());
    ASSERT_TRUE(app_->InitInstance(QString()));
    ASSERT_EQ(1, app_->MainFrame()->TabCount());
    EXPECT_EQ(QStringLiteral("about:blank#stored"), app_->MainFrame()->GetActiveTab()->url);
    app_->ExitInstance();
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyEx(HKEY_CURRENT_USER, path, &key));
    uint32_t saved = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryDword(key, QStringLiteral("UseTab"), &saved)) << "not saved under the key";
    RegCloseKey(key);
    Registry_Close();
}

// The strip shows with two tabs or more and UseTab on; the exit closes
// the tabs from the last to the first, then suspends the pump.
TEST_F(AppTest, TheStripNeedsTwoTabsAndExitClosesFromTheLast)
{
    app_ = std::make_unique<CQuorvel3App>(Services());
    ASSERT_TRUE(app_->InitInstance(QStringLiteral("about:blank")));
    CMainFrame *f = app_->MainFrame();
    ASSERT_EQ(1, f->TabCount());
    ASSERT_NE(nullptr, f->TabStrip());
    EXPECT_FALSE(f->TabStrip()->isVisible()) << "one tab";
    ASSERT_NE(nullptr, f->OpenNewTab());
    EXPECT_TRUE(f->TabStrip()->isVisible()) << "two tabs";
    f->Pref()->UseTab = 0;
    f->UpdateTabStrip();
    EXPECT_FALSE(f->TabStrip()->isVisible()) << "UseTab 0";
    f->Pref()->UseTab = 1;
    f->UpdateTabStrip();
    EXPECT_TRUE(f->TabStrip()->isVisible());
    while (f->TabCount() < 5)
        ASSERT_NE(nullptr, f->OpenNewTab());
    std::vector<int> closed;
    for (int i = 0; i < 5; i++)
        QObject::connect(f->Tab(i)->pane, &QObject::destroyed, [&closed, i] { closed.push_back(i); });
    trace_.clear();
    app_->ExitInstance();
    EXPECT_EQ((std::vector<int>{4, 3, 2, 1, 0}), closed);
    ASSERT_FALSE(trace_.isEmpty());
    EXPECT_EQ(QStringLiteral("Host.Suspend"), trace_.front()) << trace_.join(", ").toStdString();
    EXPECT_TRUE(app_->Trace().contains(QStringLiteral("SaveHistories")));
}

TEST_F(AppTest, UnreadableShortcutIsReportedAndTheStartPageOpens)
{
    app_ = std::make_unique<CQuorvel3App>(Services());
    ASSERT_TRUE(app_->InitInstance(QStringLiteral("-u missing.url")));
    EXPECT_TRUE(app_->Trace().contains("ReadInternetShortcut missing.url"));
    EXPECT_EQ(1, boxes_.size());
    EXPECT_TRUE(app_->MainFrame()->BrowsingStarted());
    app_->ExitInstance();
}

TEST_F(AppTest, SavedBarVisibilityRestoresBandsAndChecks)
{
    int bits = LOCATION_FIND | LOCATION_AUTO_CRUISE;
    app_ = std::make_unique<CQuorvel3App>(Services(false, bits));
    ASSERT_TRUE(app_->InitInstance(QStringLiteral("-a")));
    CMainFrame *f = app_->MainFrame();
    EXPECT_EQ(bits, f->LocationBar());
    struct Row {
        int command, band;
        bool on;
    } rows[] = {{CMD_ADDRESS_BAR, BAND_ADDRESS, false},
                {CMD_FIND_BAR, BAND_FIND, true},
                {CMD_AUTO_CRUISE_BAR, BAND_AUTO_CRUISE, true},
                {CMD_SEARCH_BAR, BAND_SEARCH, false}};
    for (const Row &r : rows) {
        EXPECT_EQ(r.on, f->MenuChecked(r.command)) << r.command;
        EXPECT_EQ(r.on, f->BandVisible(r.band)) << r.command;
    }
    // Two rows shown: the rebar is two bands high and the page starts below it.
    EXPECT_EQ(2 * 24, f->RebarHeight());
    EXPECT_EQ(48, f->LayoutPane().top);
    // Offline browsing follows the auto-cruise bar.
    ASSERT_FALSE(offline_.empty());
    EXPECT_TRUE(offline_.back());
    f->OnCommand(CMD_AUTO_CRUISE_BAR);
    EXPECT_FALSE(offline_.back());
    EXPECT_EQ(LOCATION_FIND, f->LocationBar());
    EXPECT_FALSE(f->MenuChecked(CMD_AUTO_CRUISE_BAR));
    // Full screen: the frame takes the whole screen and the menu bar hides.
    f->OnCommand(CMD_FULL_SCREEN);
    EXPECT_TRUE(f->FullScreen());
    EXPECT_TRUE(f->MenuBar()->isHidden());
    EXPECT_EQ(QRect(0, 0, 240, 320), f->geometry());
    f->OnCommand(CMD_FULL_SCREEN);
    EXPECT_FALSE(f->MenuBar()->isHidden());
    EXPECT_EQ(QRect(0, 26, 240, 268), f->geometry());
    app_->ExitInstance();
}

// The menu's own item of a command: what a choice in the menu triggers.
QAction *MenuItem(CMainFrame *f, int command)
{
    for (QAction *action : f->findChildren<QAction *>())
        if (action->isCheckable() && action->data().toInt() == command)
            return action;
    return nullptr;
}

// A bar's menu item, chosen, shows the bar and checks the item; chosen
// again, it hides the bar and unchecks it. The item is triggered as the
// menu triggers it, check flipped by Qt first.
TEST_F(AppTest, EachBarItemShowsAndHidesItsBar)
{
    app_ = std::make_unique<CQuorvel3App>(Services(false, 0));
    ASSERT_TRUE(app_->InitInstance(QStringLiteral("about:blank")));
    CMainFrame *f = app_->MainFrame();
    const struct {
        int command, band, bit;
    } bars[] = {{CMD_ADDRESS_BAR, BAND_ADDRESS, LOCATION_ADDRESS},
                {CMD_SEARCH_BAR, BAND_SEARCH, LOCATION_SEARCH},
                {CMD_FIND_BAR, BAND_FIND, LOCATION_FIND},
                {CMD_AUTO_CRUISE_BAR, BAND_AUTO_CRUISE, LOCATION_AUTO_CRUISE}};
    for (const auto &bar : bars) {
        SCOPED_TRACE(bar.command);
        QAction *item = MenuItem(f, bar.command);
        ASSERT_NE(nullptr, item);
        for (bool shown : {true, false}) {
            item->trigger();
            EXPECT_EQ(shown, f->BandVisible(bar.band));
            EXPECT_EQ(shown, item->isChecked());
            EXPECT_EQ(shown, (f->LocationBar() & bar.bit) != 0);
            EXPECT_EQ(shown ? 24 : 0, f->RebarHeight());
        }
    }
    app_->ExitInstance();
}

// F1 released on the page in full screen leaves it and opens the menu;
// closing the menu brings full screen back, and a soft key within half a
// second after goes on to the page. Escape leaves full screen from
// anywhere in the window and is the page's key outside full screen. The
// canvas taking the focus applies full screen again.
TEST_F(AppTest, SoftKeysAndEscapeLeaveFullScreen)
{
    app_ = std::make_unique<CQuorvel3App>(Services());
    ASSERT_TRUE(app_->InitInstance(QStringLiteral("about:blank")));
    CMainFrame *f = app_->MainFrame();
    CPane *pane = f->GetActiveTab()->pane;
    QAction *item = MenuItem(f, CMD_FULL_SCREEN_FRAME);
    ASSERT_NE(nullptr, item);
    f->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f));
    for (QWidget *focus : std::initializer_list<QWidget *>{pane, f->AddressBox()}) {
        item->trigger();
        ASSERT_TRUE(f->FullScreen());
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_FALSE(f->FullScreen()) << focus->objectName().toStdString();
        EXPECT_FALSE(f->LeaveFullScreen()) << "already left";
    }
    // The canvas taking the focus in full screen applies full screen again
    // (here after the window was moved out of it).
    item->trigger();
    f->AddressBox()->setFocus();
    f->setGeometry(0, 26, 240, 268);
    ASSERT_TRUE(RunUntil([f] { return f->height() == 268; }));
    pane->setFocus();
    EXPECT_TRUE(RunUntil([f] { return f->geometry() == QRect(0, 0, 240, 320); })) << "not applied again";
    EXPECT_TRUE(f->LeaveFullScreen());

    // Outside full screen Escape reaches the page.
    std::vector<PaneInput> seen;
    auto record = [](void *c, const PaneInput &e, bool) { static_cast<std::vector<PaneInput> *>(c)->push_back(e); };
    pane->setFocus();
    PaneInput_SetObserver(record, &seen);
    QTest::keyClick(pane, Qt::Key_Escape);
    PaneInput_SetObserver(nullptr, nullptr);
    EXPECT_FALSE(seen.empty()) << "Escape did not reach the page";
    // Soft keys (last: the menu they open leaves the window inactive here).
    item->trigger();
    ASSERT_TRUE(f->FullScreen());
    EXPECT_TRUE(item->isChecked());
    QTest::keyRelease(pane, Qt::Key_F1);
    EXPECT_FALSE(f->FullScreen());
    EXPECT_TRUE(item->isChecked()) << "off only for the soft key's menu";
    EXPECT_FALSE(f->MenuBar()->isHidden());
    EXPECT_TRUE(f->SoftKeyGuard());
    ASSERT_TRUE(RunUntil([f] { return f->FrameMenu()->isVisible(); }));
    QTest::keyClick(f->FrameMenu(), Qt::Key_Escape);
    ASSERT_TRUE(RunUntil([f] { return f->FullScreen(); })) << "back after the menu";
    QTest::keyRelease(pane, Qt::Key_F2);
    EXPECT_TRUE(f->FullScreen()) << "taken over within the guard";
    EXPECT_TRUE(RunUntil([f] { return !f->SoftKeyGuard(); }));
    EXPECT_TRUE(f->LeaveFullScreen());
    app_->ExitInstance();
}

// A bar hidden or shown from the menu is the LocationBar preference saved
// at exit: the next start shows the bars as they were left.
TEST_F(AppTest, BarsChosenInTheMenuSurviveARestart)
{
    Registry_Close();   // this test's own store
    app_ = std::make_unique<CQuorvel3App>(Services());
    ASSERT_TRUE(app_->InitInstance(QStringLiteral("about:blank")));
    CMainFrame *f = app_->MainFrame();
    ASSERT_EQ(LOCATION_ADDRESS, f->LocationBar());
    MenuItem(f, CMD_ADDRESS_BAR)->trigger();
    MenuItem(f, CMD_FIND_BAR)->trigger();
    app_->ExitInstance();
    app_.reset();
    Registry_Close();

    app_ = std::make_unique<CQuorvel3App>(Services());
    ASSERT_TRUE(app_->InitInstance(QStringLiteral("about:blank")));
    f = app_->MainFrame();
    EXPECT_EQ(LOCATION_FIND, f->LocationBar());
    EXPECT_FALSE(f->BandVisible(BAND_ADDRESS));
    EXPECT_FALSE(MenuItem(f, CMD_ADDRESS_BAR)->isChecked());
    EXPECT_TRUE(f->BandVisible(BAND_FIND));
    app_->ExitInstance();
    Registry_Close();
}

TEST_F(AppTest, MessageBoxKeeps240Characters)
{
    app_ = std::make_unique<CQuorvel3App>(Services());
    ASSERT_TRUE(app_->InitInstance(QStringLiteral("-a")));
    for (int length : {239, 240, 241, 1000}) {
        boxes_.clear();
        app_->MainFrame()->ShowMessageBox(QString(length, QLatin1Char('x')), QStringLiteral("c"), MB_OK);
        ASSERT_EQ(1, boxes_.size());
        EXPECT_EQ(std::min(length, 240), boxes_[0].size()) << length;
    }
    app_->ExitInstance();
}

TEST_F(AppTest, TheApplicationReadsTheShiftJisTildeWhileItLives)
{
    uint8_t code[2] = {0x81, 0x60};
    {
        CQuorvel3App app(Services());
        EXPECT_EQ(0xFF5E, Sjis_ToUnicode(code, 2));
    }
    EXPECT_EQ(0x301C, Sjis_ToUnicode(code, 2));
}

}  // namespace
