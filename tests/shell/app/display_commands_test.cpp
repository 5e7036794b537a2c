// display_commands_test.cpp: the frame's routing table and its display
// settings and encodings commands, through the real frame and engine host
// with a host that records layout refreshes and charset redisplays.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/frame_load.h"
#include "engine/base/charset.h"
#include "port/profile.h"
#include "resources/resources.h"
#include "port/registry.h"
#include "shell/app/app_object.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/app/dialog_kit.h"
#include "shell/app/frame_command_table.h"
#include "shell/app/loading_indicator.h"
#include "shell/app/main_frame.h"
#include "shell/app/small_dialogs.h"
#include "shell/host/browser_host.h"
#include "shell/host/engine_fonts.h"
#include "shell/host/page_pane.h"
#include "shell/host/page_surface.h"
#include "shell/host/qt_wait.h"
#include "shell/host/window_options.h"
#include "shell/test_app.h"

namespace {

// The real host, noting each layout refresh and charset redisplay.
class RecordingHost : public CBrowserHost {
public:
    using CBrowserHost::CBrowserHost;
    // Tests read this before and after a command and compare the two values, so nothing resets it
    // and refreshes during the start do no harm.
    int refreshes = 0;
    std::vector<int32_t> charsets;
    int32_t content_type = -1;   // -1: the engine's own answer
    // A value of 0 or more makes an ordinary HTML page pass for another type, which is how the
    // page task tests get a deck without loading one.
    int32_t GetContentType(DocumentFrame *frame) override
    {
        return content_type >= 0 ? content_type : CBrowserHost::GetContentType(frame);
    }
    // The call is counted before it is passed on, so the count says that a refresh was asked for,
    // whatever the real host makes of it.
    int RefreshWindowLayout(BrowserWindow *window, int reserved) override
    {
        refreshes++;
        return CBrowserHost::RefreshWindowLayout(window, reserved);
    }
    // Notes the charset and still runs the real redisplay, so one test can check both the request
    // and the page that results from it.
    void RedisplayWithCharset(BrowserWindow *window, int32_t charset, int32_t flag) override
    {
        charsets.push_back(charset);
        CBrowserHost::RedisplayWithCharset(window, charset, flag);
    }
    // The window and task number of each request, in call order. The number is the one the host is
    // given, not the menu command.
    std::vector<std::pair<BrowserWindow *, int>> page_tasks;
    int RunPageTask(BrowserWindow *window, int number) override
    {
        page_tasks.push_back({window, number});
        return CBrowserHost::RunPageTask(window, number);
    }
};

// Holds the row's address, not a copy, so a test can tell whether a command reached exactly the
// table row it expects.
struct Seen {
    const FrameCommandRow *row;
    int id;
};

// Starts the real application for each test with dialogs, programs and the host replaced by hooks.
// SetUp must finish before frame, host or window is used. A derived fixture that changes
// close_in_splash_ or record_app_commands_ has to do so before calling this SetUp, which reads
// them as it runs.
class DisplayCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home_.isValid());
        // The variable is set before the profile key and the application, so that both start with
        // this test's own temporary directory in the environment.
        setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
        Profile_SetRegistryKey("Brenholt", "QVB35");
        // This switch is not part of the fixture and outlasts it, so TearDown turns it off again.
        LoadingIndicator_UseManualClock(true);
        AppServices s;
        // A fixed screen of 480 by 640 at 96 dpi, whatever the machine running the tests has.
        s.screen.width = 480, s.screen.height = 640, s.screen.dpi_x = s.screen.dpi_y = 96;
        s.make_pref = [this]() -> std::unique_ptr<CBrowserPref> {
            auto pref = std::make_unique<CBrowserPref>();
            pref->SetDefaults();
            // An empty std::function throws when it is called, so the defaults are adjusted only
            // when a function has been set.
            if (adjust_pref)
                adjust_pref(pref.get());
            return pref;
        };
        // Answers OK at once, so a message box never stops a test to wait for a user.
        s.frame.message_box = [](QWidget *, const QString &, const QString &, int) { return IDOK; };
        // Each dialog's template number is noted, but only the splash is really run. The others
        // return at once, and a test sees just that the frame asked for them.
        s.frame.run_dialog = [this](CBrowserFloatingDialog *dialog) {
            dialogs.push_back(dialog->TemplateId());
            if (auto *splash = dynamic_cast<CSplashDialog *>(dialog)) {
                // Both flags are read before DoModal, so they record how far the font setup had
                // come when the splash was about to run.
                splash_.faces_listed = !EngineFonts_Registry()->all.empty();
                splash_.table_made = !EngineFonts_Table()->faces.empty();
                // QWidget::close returns false when the widget refuses to close. The negation
                // therefore turns a refusal into true.
                if (close_in_splash_)
                    splash_.close_refused = !dialog->parentWidget()->close();
                splash_.result = splash->DoModal();
                splash_.paints = splash->Paints();
            }
        };
        // The hook stores the address of the row it is handed. The tests compare it with addresses
        // in kFrameCommandTable, so the frame has to pass the table's own row.
        s.frame.row_seen = [this](const FrameCommandRow &row, int id) { seen.push_back({&row, id}); };
        // Without the flag the hook stays unset, so the other tests keep the application's own
        // handling of these commands.
        if (record_app_commands_)
            s.frame.app_command = [this](int command) { app_commands_.push_back(command); };
        // A command that would start an external program does nothing here.
        s.start_program = [](const QString &) {};
        // The raw pointer is taken before ownership goes to the caller with the return. The
        // fixture never deletes the host, and the pointer is of no use once the application is
        // gone.
        s.make_host = [this](CBrowserPref *pref) -> std::unique_ptr<CBrowserHostBase> {
            auto made = std::make_unique<RecordingHost>(Pref_HostPrefs(pref));
            host = made.get();
            return made;
        };
        app_ = std::make_unique<CQuorvel3App>(s);
        ASSERT_TRUE(app_->InitInstance(QString()));
        // The splash of the start; the tests below see only their own dialogs.
        start_dialogs_ = dialogs;
        dialogs.clear();
        frame = app_->MainFrame();
        // A fatal failure here skips the test body, so the tests can use frame, window and the
        // active tab without checking them again.
        ASSERT_TRUE(frame && frame->GetActiveTab() && frame->GetActiveTab()->window);
        window = frame->GetActiveTab()->window;
    }
    void TearDown() override
    {
        // The framework runs TearDown even when SetUp failed, so the application may not exist
        // yet. It goes first, while the registry and the profile key are still in place, and the
        // zoom buffer and page surface are freed only when no pane is left that could draw with
        // them.
        if (app_) {
            app_->ExitInstance();
            app_.reset();
        }
        Registry_Close();
        Profile_SetRegistryKey(QString(), QString());
        LoadingIndicator_UseManualClock(false);
        Pane_FreeZoomBuffer();
        PageSurface_Free();
    }
    // The checked item among the commands, 0 when none is.
    int Marked(int first, int last)
    {
        // Both ends of the range belong to it, and each id in between must have an action. Ids
        // that are not consecutive need the overload that takes a list.
        std::vector<int> commands;
        for (int command = first; command <= last; command++)
            commands.push_back(command);
        return Marked(commands);
    }
    int Marked(const std::vector<int> &commands)
    {
        // The check marks are brought up to date first. Without this call they could still show
        // the state before the command under test.
        frame->UpdateMainMenu();
        int marked = 0;
        for (int command : commands) {
            QAction *action = frame->DisplayAction(command);
            // EXPECT is used because ASSERT cannot return from a function with a value. The null
            // test below then keeps a missing action from being dereferenced.
            EXPECT_TRUE(action) << command;
            if (action && action->isChecked()) {
                // Reports a second checked item, since the commands in one call are alternatives.
                // The later one is then returned.
                EXPECT_EQ(marked, 0) << "two marks: " << marked << " and " << command;
                marked = command;
            }
        }
        return marked;
    }

    // Declared before app_, so it is destroyed after it, and the directory is removed only when
    // the application no longer exists.
    QTemporaryDir home_;
    std::unique_ptr<CQuorvel3App> app_;
    std::function<void(CBrowserPref *)> adjust_pref;
    // This pointer and the next two are borrowed from the application. They are valid from the end
    // of SetUp until TearDown resets app_.
    CMainFrame *frame = nullptr;
    RecordingHost *host = nullptr;
    BrowserWindow *window = nullptr;
    // The start may leave rows in here, and SetUp does not clear them, so a test that counts rows
    // clears the list just before its command.
    std::vector<Seen> seen;
    std::vector<int> dialogs;   // the templates of the dialogs the frame ran
    std::vector<int> start_dialogs_;   // those it ran while the application started
    bool close_in_splash_ = false;   // the frame is asked to close while the splash runs
    bool record_app_commands_ = false;   // the application's commands are noted, not run
    std::vector<int> app_commands_;
    // A result of -1 and a paint count of 0 mean that no splash was run, so the 0 that a finished
    // splash returns can be told apart from no splash at all.
    struct {
        bool faces_listed = false, table_made = false, close_refused = false;
        int result = -1, paints = 0;
    } splash_;   // what the splash saw while it ran
};

// ---- The table

TEST(FrameCommandTable, HasItsRowsAndEachMessageFindsItsOwnRow)
{
    // Stops the test when the size is wrong, because the counts at its end would then mean little.
    ASSERT_EQ(kFrameCommandTableSize, (size_t)FRAME_COMMAND_ROWS);
    int messages = 0, commands = 0, updates = 0;
    for (size_t i = 0; i < kFrameCommandTableSize; i++) {
        const FrameCommandRow &row = kFrameCommandTable[i];
        switch (row.kind) {
        case FrameRowKind::Message:
        // Private messages are found through the same lookup as the others, so the two kinds share
        // one count and may not use the same number.
        case FrameRowKind::Private:
            messages++;
            EXPECT_EQ(FrameCommand_FindMessage(row.message), &row) << "row " << i;
            break;
        case FrameRowKind::Command:
        case FrameRowKind::CommandRange:
            commands++;
            // Each id of the range must lead back to this very row. The lookup returns one
            // address, so two rows with the same id and code cannot both pass.
            for (int id = row.first; id <= row.last; id++)
                EXPECT_EQ(FrameCommand_Find(id, row.code), &row) << "row " << i << " id " << id;
            break;
        case FrameRowKind::Update:
            updates++;
            // Update rows are looked up by their first id alone. The walk over each id of their
            // range is in the next test.
            EXPECT_EQ(FrameCommand_FindUpdate(row.first), &row) << "row " << i;
            break;
        }
    }
    // The totals are written out, so a row that is added, removed or moved to another kind has to
    // be accounted for here too. Together they make 168 rows.
    EXPECT_EQ(messages, 17);
    EXPECT_EQ(commands, 127);
    EXPECT_EQ(updates, 24);
}

TEST_F(DisplayCommandsTest, EveryCommandRowReachesItsHandler)
{
    for (size_t i = 0; i < kFrameCommandTableSize; i++) {
        const FrameCommandRow &row = kFrameCommandTable[i];
        // Message rows are left out, because this test drives only the three entry points for
        // commands, box notifications and update queries.
        if (row.kind != FrameRowKind::Command && row.kind != FrameRowKind::CommandRange &&
            row.kind != FrameRowKind::Update)
            continue;
        for (int id = row.first; id <= row.last; id++) {
            // Cleared for each id. A handler may set off further commands that are noted as well,
            // so the checks look at the first entry and not at the number of entries.
            seen.clear();
            // The kind and code choose the way in. Update rows go through the query, rows with a
            // code are notifications from a box, and code 0 means a plain command.
            if (row.kind == FrameRowKind::Update)
                frame->OnUpdateQuery(id);
            else if (row.code != 0)
                frame->OnBoxNotify(id, row.code);
            else
                frame->OnCommand(id);
            // Must be fatal, since front() of an empty vector is undefined.
            ASSERT_FALSE(seen.empty()) << "row " << i << " id " << id;
            EXPECT_EQ(seen.front().row, &row) << "row " << i << " id " << id;
            EXPECT_EQ(seen.front().id, id);
        }
    }
}

TEST_F(DisplayCommandsTest, StyleManagerCommandRunsTheManager)
{
    frame->OnCommand(CMD_STYLE_MANAGER);
    // The list holds this one number because SetUp moved the splash out of it and the hook returns
    // without showing the dialog.
    EXPECT_EQ(dialogs, std::vector<int>{350});
}

TEST_F(DisplayCommandsTest, BoxNotificationsWithOtherCodesDoNothing)
{
    // Each box answers to a single code among those tried: 9 for the search text and the auto
    // cruise list, 1 for the engine list. A code that works for one box must do nothing for
    // another, and code 0 must not be taken as a plain command.
    struct Case {
        int box, code;
        bool handled;
    } cases[] = {
        {ID_SEARCH_TEXT, 9, true},       {ID_SEARCH_TEXT, 1, false},       {ID_SEARCH_TEXT, 0, false},
        {ID_ENGINE_LIST, 1, true},       {ID_ENGINE_LIST, 9, false},       {ID_ENGINE_LIST, 0, false},
        {ID_AUTO_CRUISE_LIST, 9, true},  {ID_AUTO_CRUISE_LIST, 1, false},  {ID_AUTO_CRUISE_LIST, 5, false},
    };
    for (const Case &c : cases) {
        seen.clear();
        frame->OnBoxNotify(c.box, c.code);
        // A noted row is the sign that the notification was handled, so an unknown code has to
        // leave the list empty.
        EXPECT_EQ(!seen.empty(), c.handled) << c.box << " code " << c.code;
    }
}

TEST_F(DisplayCommandsTest, GoButtonIsTheGoCommandAndConsumedCommandsChangeNothing)
{
    // The two ids have rows of their own but share a handler, so the button and the menu command
    // cannot drift apart.
    const FrameCommandRow *button = FrameCommand_Find(CMD_GO), *go = FrameCommand_Find(CMD_GO_COMMAND);
    ASSERT_TRUE(button && go);
    EXPECT_EQ(button->handler, go->handler);
    // These ids have a table row whose handler does nothing. Zoom, text size, refreshes and the
    // number of tabs are compared to show that consuming the command has no side effect.
    for (int id : {1264, 1265, 1266, 1267, 1270, 1273, 1276, 1279, 32795, 32852}) {
        int zoom = host->GetZoom(window), size = host->GetTextSize(window), refreshes = host->refreshes;
        seen.clear();
        frame->OnCommand(id);
        // Exactly one row is noted, which tells a command that is consumed on purpose from one
        // that no row knows.
        ASSERT_EQ(seen.size(), 1u) << id;
        EXPECT_EQ(seen[0].row->handler, FrameHandler::NoAction) << id;
        EXPECT_EQ(host->GetZoom(window), zoom);
        EXPECT_EQ(host->GetTextSize(window), size);
        EXPECT_EQ(host->refreshes, refreshes);
        EXPECT_EQ(frame->TabCount(), 1);
    }
}

// ---- Zoom and text size

TEST_F(DisplayCommandsTest, ZoomStepsKeepWithinTheirBoundsAndMarkOnlyTheFirstFiveSteps)
{
    // One step is 25, added to the present zoom without rounding: 110 becomes 135, which no item
    // marks. The limits are 25 and 500, and at a limit the command changes nothing and causes no
    // refresh. Commands 33022, 33025 and 33026 set 25, 100 and 125 and are marked, while 33031
    // sets 400 and leaves no mark.
    struct Case {
        int start, command, zoom;
        bool reformat;
        int marked;
    } cases[] = {
        {475, CMD_ZOOM_IN, 500, true, 0},
        {500, CMD_ZOOM_IN, 500, false, 0},
        {50, CMD_ZOOM_OUT, 25, true, 33022},
        {25, CMD_ZOOM_OUT, 25, false, 33022},
        {110, CMD_ZOOM_IN, 135, true, 0},
        {100, 33025, 100, false, 33025},      // the zoom in effect again
        {100, 33026, 125, true, 33026},
        {100, 33031, 400, true, 0},
        {150, 33022, 25, true, 33022},
    };
    for (const Case &c : cases) {
        // The start value is set before the refresh count is read, so a refresh caused by the
        // setup is not taken for one caused by the command.
        host->SetZoom(window, c.start, 0);
        int refreshes = host->refreshes;
        frame->OnCommand(c.command);
        EXPECT_EQ(host->GetZoom(window), c.zoom) << c.start << " " << c.command;
        // Only growth is checked, so a command may refresh more than once. A case without a
        // reformat must leave the count exactly as it was.
        EXPECT_EQ(host->refreshes > refreshes, c.reformat) << c.start << " " << c.command;
        EXPECT_EQ(Marked(CMD_ZOOM_FIRST, CMD_ZOOM_LAST), c.marked) << c.start << " " << c.command;
    }
}

TEST_F(DisplayCommandsTest, TextSizeIsTheOffsetPlusTheLevelsStep)
{
    // Set before the commands, because each size is worked out from it. With an offset of 10,
    // command 32808 gives 169 + 10 = 179 and 32810 gives 100 + 10 = 110.
    frame->Pref()->FontSizeOffset = 10;
    // Commands 32808 and 32812 come twice in a row. The second time the size is already in effect,
    // so no refresh may follow, though the mark stays.
    struct Case {
        int command, size;
        bool reformat;
    } cases[] = {
        {32808, 179, true}, {32808, 179, false}, {32809, 140, true}, {32810, 110, true},
        {32811, 87, true},  {32812, 69, true},   {32812, 69, false},
    };
    for (const Case &c : cases) {
        int refreshes = host->refreshes;
        frame->OnCommand(c.command);
        EXPECT_EQ(host->GetTextSize(window), c.size) << c.command;
        EXPECT_EQ(host->refreshes > refreshes, c.reformat) << c.command;
        // The mark must find the level again from a size that includes the offset, so 179 still
        // marks 32808.
        EXPECT_EQ(Marked(CMD_TEXT_SIZE_FIRST, CMD_TEXT_SIZE_LAST), c.command) << c.command;
    }
}

// ---- Images and animation

TEST_F(DisplayCommandsTest, ImagesCommandClearsEveryImageBitAndHiddenImagesDisableAnimation)
{
    // The bits stand for hiding, so 0 means that images are shown. Any bit set before the command
    // (1, 2, 4 or all of 7) leads to 0, and only 0 leads to 7. The command is thus no flip of
    // single bits: 1 becomes 0 and not 6.
    struct Case {
        int bits_before, bits_after;
        bool animation_enabled;
    } cases[] = {{1, 0, true}, {2, 0, true}, {0, 7, false}, {7, 0, true}, {4, 0, true}};
    for (const Case &c : cases) {
        // The bits are set directly for each case, so no case depends on how the one before it
        // ended.
        host->SetWindowOption(window, OPTION_IMAGE_DISPLAY, c.bits_before);
        frame->OnCommand(CMD_IMAGES);
        EXPECT_EQ(host->GetWindowOption(window, OPTION_IMAGE_DISPLAY), c.bits_after) << c.bits_before;
        // The query is asked directly, and then the menu's action is read after its update. Both
        // ways of learning the state have to agree.
        EXPECT_EQ(frame->OnUpdateQuery(CMD_ANIMATION), c.animation_enabled) << c.bits_before;
        frame->UpdateMainMenu();
        EXPECT_EQ(frame->DisplayAction(CMD_ANIMATION)->isEnabled(), c.animation_enabled);
        EXPECT_EQ(frame->DisplayAction(CMD_IMAGES)->isChecked(), c.bits_after == 0);
    }
    // The animation command is disabled while images are hidden, so they are shown before it is
    // tried.
    host->SetWindowOption(window, OPTION_IMAGE_DISPLAY, 0);
    // The present state is read first, and the checks only expect its opposite, so the test holds
    // whichever way animation starts.
    bool running = host->GetWindowOption(window, OPTION_ANIMATION) != 0;
    frame->OnCommand(CMD_ANIMATION);
    EXPECT_EQ(host->GetWindowOption(window, OPTION_ANIMATION) != 0, !running);
    frame->UpdateMainMenu();
    EXPECT_EQ(frame->DisplayAction(CMD_ANIMATION)->isChecked(), !running);
}

// ---- Modes and canvas

TEST_F(DisplayCommandsTest, DisplayBrowsingAndCanvasCommandsSetAndMarkTheirValue)
{
    for (int mode = 0; mode < 3; mode++) {
        frame->OnCommand(CMD_DISPLAY_MODE_FIRST + mode);
        EXPECT_EQ(frame->DisplayModeOf(frame->GetActiveTab()), mode);
        // Modes 1 and 2 both set the option to 1. The option cannot tell them apart, so the mode
        // itself is read from the tab.
        EXPECT_EQ(host->GetWindowOption(window, OPTION_DISPLAY_FLAG), mode >= 1 ? 1 : 0);
        EXPECT_EQ(Marked(CMD_DISPLAY_MODE_FIRST, CMD_DISPLAY_MODE_LAST), CMD_DISPLAY_MODE_FIRST + mode);
    }
    // The order is mixed and each value differs from the one before, so a command that did nothing
    // would be noticed.
    for (int mode : {2, 0, 3, 1}) {
        frame->OnCommand(CMD_BROWSING_MODE_FIRST + mode);
        EXPECT_EQ(host->GetWindowMode(window), mode);
        EXPECT_EQ(Marked(CMD_BROWSING_MODE_FIRST, CMD_BROWSING_MODE_LAST), CMD_BROWSING_MODE_FIRST + mode);
    }
    // Two canvases share the width 800 and differ only in height, so the mark has to go by both.
    // -1 in both directions stands for no canvas and comes last, after a canvas has been set.
    struct Canvas {
        int command, width, height;
    } canvases[] = {{CMD_CANVAS_800_1024, 800, 1024}, {CMD_CANVAS_640, 640, 640}, {CMD_CANVAS_1024, 1024, 1024},
                    {CMD_CANVAS_800, 800, 800},       {CMD_CANVAS_NONE, -1, -1}};
    CPane *pane = frame->GetActiveTab()->pane;
    for (const Canvas &c : canvases) {
        int refreshes = host->refreshes;
        frame->OnCommand(c.command);
        EXPECT_EQ(pane->VirtualWidth(), c.width);
        EXPECT_EQ(pane->VirtualHeight(), c.height);
        // Unlike zoom and text size, a canvas changes only the pane's virtual size and must not
        // ask the host for a new layout.
        EXPECT_EQ(host->refreshes, refreshes) << "no reformat follows";
        EXPECT_EQ(Marked({CMD_CANVAS_NONE, CMD_CANVAS_640, CMD_CANVAS_800, CMD_CANVAS_800_1024, CMD_CANVAS_1024}),
                  c.command);
    }
}

TEST_F(DisplayCommandsTest, ResetMapsTheBrowsingModeAndTableLayoutTwoGivesModeTwo)
{
    CBrowserPref *pref = frame->Pref();
    // The browsing preference and the window's mode swap 2 and 3, keep 0 and 1, and turn an
    // unknown 7 into 0. Table layout 2 gives display mode 2 and forces FitIntoPane to 1, even from
    // 0. Layout 0 takes the mode from FitIntoPane, and layout 1 gives mode 0 with FitIntoPane left
    // at 1.
    struct Case {
        int browsing, table, fit;
        int mode, display_mode, fit_after;
    } cases[] = {
        {2, 2, 0, 3, 2, 1}, {3, 0, 1, 2, 1, 1}, {1, 0, 0, 1, 0, 0}, {0, 1, 1, 0, 0, 1}, {7, 2, 1, 0, 2, 1},
    };
    for (const Case &c : cases) {
        pref->BrowsingMode = c.browsing, pref->TableLayout = c.table, pref->FitIntoPane = c.fit;
        // The same three values in each case show that the reset also takes over zoom, text size
        // and images. DisplayImage 0 has to arrive as 7, all image bits set.
        pref->fZoomPercentage = 150, pref->FontSize = 130, pref->DisplayImage = 0;
        frame->OnCommand(CMD_DISPLAY_RESET);
        EXPECT_EQ(host->GetWindowMode(window), c.mode) << c.browsing;
        EXPECT_EQ(frame->DisplayModeOf(frame->GetActiveTab()), c.display_mode) << c.table << " " << c.fit;
        EXPECT_EQ(pref->FitIntoPane, c.fit_after);
        EXPECT_EQ(host->GetZoom(window), 150);
        EXPECT_EQ(host->GetTextSize(window), 130);
        EXPECT_EQ(host->GetWindowOption(window, OPTION_IMAGE_DISPLAY), 7);
    }
}

TEST_F(DisplayCommandsTest, PreferenceChangeKeepsATabsDisplayModeTwo)
{
    frame->OnCommand(CMD_DISPLAY_MODE_FIRST + 2);
    // Sets a zoom of 125 as well, so the test can see that applying the preferences does not take
    // the menu's zoom choice back.
    frame->OnCommand(33026);
    frame->ApplyDisplayPrefsToTabs();
    EXPECT_EQ(frame->DisplayModeOf(frame->GetActiveTab()), 2);
    EXPECT_EQ(host->GetZoom(window), 125);
    // Repeated with mode 1, so that keeping the mode is not a special case of mode 2.
    frame->OnCommand(CMD_DISPLAY_MODE_FIRST + 1);
    frame->ApplyDisplayPrefsToTabs();
    EXPECT_EQ(frame->DisplayModeOf(frame->GetActiveTab()), 1);
}

// ---- Encodings

TEST(EncodingCommands, TheTableReadsBothWaysAndOtherCharsetsMarkTheAutomaticItem)
{
    std::set<int> commands;
    for (const EncodingCommand &row : kEncodingCommands) {
        // insert reports false in second when the command is already there, so this catches a
        // command used by two rows.
        EXPECT_TRUE(commands.insert(row.command).second) << row.command;
        int32_t charset = 0;
        ASSERT_TRUE(Encoding_CharsetOfCommand(row.command, &charset));
        EXPECT_EQ(charset, row.charset);
        // The way back gives one command for each charset, so two rows with the same charset would
        // fail here.
        EXPECT_EQ(Encoding_CommandOfCharset(row.charset), row.command);
        // A negative charset belongs to the automatic item and has no engine name, so only ids
        // from 0 up are cast and looked up.
        if (row.charset >= 0) {
            // The engine's own name for the id is the one the menu names.
            EXPECT_NE(Charset_Name((CharsetId)row.charset), nullptr);
        }
    }
    EXPECT_EQ(commands.size(), (size_t)ENCODING_COMMANDS);
    // Ids without a row, among them 0, the large 1000 and the negative -7, fall back to the
    // automatic item and not to an error.
    for (int32_t id : {0, 5, 6, 8, 10, 11, 22, 24, 27, 31, 33, 38, 39, 1000, -7})
        EXPECT_EQ(Encoding_CommandOfCharset(id), CMD_ENCODING_AUTO) << id;
    int32_t charset = 0;
    // A command from outside the table must be refused, so the caller can tell it from the
    // automatic item, whose charset is -1.
    EXPECT_FALSE(Encoding_CharsetOfCommand(CMD_ZOOM_IN, &charset));
}

TEST_F(DisplayCommandsTest, EncodingCommandsAskTheEngineEachTime)
{
    struct Case {
        int command;
        int32_t charset;
    } cases[] = {{33048, 32}, {33048, 32}, {CMD_ENCODING_AUTO, -1}, {33035, 1}, {32930, 3}, {33047, 26}};
    // 33048 comes twice on purpose. Choosing the encoding in effect again must reach the host
    // again, whereas the same zoom or text size is passed over.
    for (const Case &c : cases) {
        // Cleared for each command, so the size of 1 below means one request from this command
        // alone.
        host->charsets.clear();
        frame->OnCommand(c.command);
        ASSERT_EQ(host->charsets.size(), 1u) << c.command;
        EXPECT_EQ(host->charsets[0], c.charset);
    }
}

}  // namespace

// ---- Clipboard and editing

namespace {

// Adds a visible, active window, an empty clipboard and pages loaded from files. The edit commands
// depend on which widget has the focus, and that needs a window that is really active.
class EditCommandsTest : public DisplayCommandsTest {
protected:
    void SetUp() override
    {
        // Comes first, because it creates the frame that the lines below use.
        DisplayCommandsTest::SetUp();
        frame->show();
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
        // The clipboard belongs to the whole application and not to the fixture, so text left by
        // an earlier test is dropped.
        QApplication::clipboard()->clear();
    }
    // Shows the page in the active tab and waits until its loads ended.
    bool ShowPage(const QByteArray &html)
    {
        // A new number for each page gives each a new address. The wait below could otherwise be
        // satisfied at once by the page shown before.
        QFile file(pages_.filePath(QStringLiteral("page%1.html").arg(++pages_shown_)));
        if (!file.open(QIODevice::WriteOnly) || file.write(html) != html.size())
            return false;
        // Closing writes out what QFile still buffers, so the engine reads the whole page.
        file.close();
        QString url = QUrl::fromLocalFile(file.fileName()).toString();
        frame->OpenUrlInActiveTab(url);
        // The address alone is not enough, as it may change before the content is there. The wait
        // also needs no load running and a document in the top frame, and gives up with false
        // after 20 seconds.
        return RunUntil([&] {
            PageInfo info;
            return frame->GetCurrentPageInfo(&info) && info.url == url && window->all_loads == 0 &&
                   window->top_frame && window->top_frame->document_load;
        }, 20000);
    }
    void FocusPage()
    {
        frame->GetActiveTab()->pane->setFocus();
        // The focus may change only while events are handled, so the loop runs until the pane has
        // it.
        ASSERT_TRUE(RunUntil([&] { return QApplication::focusWidget() == frame->GetActiveTab()->pane; }, 5000));
    }
    void Focus(QWidget *w)
    {
        w->setFocus();
        // On failure the message names the widget wanted and the one that has the focus, which is
        // usually enough to see what took it.
        ASSERT_TRUE(RunUntil([&] { return QApplication::focusWidget() == w; }, 5000))
            << w->metaObject()->className() << " visible " << w->isVisible() << " focus "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    }
    // Separate from home_, so a server can offer this directory without the application's own
    // settings in it.
    QTemporaryDir pages_;
    int pages_shown_ = 0;
};

TEST_F(EditCommandsTest, PageSelectionIsCopiedAsTextWithLineBreaksBetweenBlocks)
{
    // Two paragraphs must be joined by one CR LF pair. The second page has accented letters,
    // Chinese characters and an emoji, which takes two QChars, so a copy that lost or split a
    // character would differ.
    struct Case {
        const char *html;
        QString text;
    } cases[] = {
        {"<html><body><p>a</p><p>b</p></body></html>", QStringLiteral("a\r\nb")},
        {"<html><head><meta charset=\"utf-8\"></head><body><p>\xc3\xa9t\xc3\xa9 \xe6\xbc\xa2\xe5\xad\x97 "
         "\xf0\x9f\x98\x80</p></body></html>",
         QString::fromUtf8("\xc3\xa9t\xc3\xa9 \xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x98\x80")},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(ShowPage(c.html));
        FocusPage();
        // Also holds for the second page, so the selection made on the first one must not survive
        // the new page.
        EXPECT_FALSE(frame->OnUpdateQuery(CMD_COPY)) << "nothing selected yet";
        EXPECT_TRUE(frame->OnUpdateQuery(CMD_SELECT_ALL)) << "always on the page";
        EXPECT_FALSE(frame->OnUpdateQuery(CMD_CUT)) << "never on the page";
        frame->OnCommand(CMD_SELECT_ALL);
        // The selection may take effect later than the command, so copy is tried only when its
        // query allows it.
        ASSERT_TRUE(RunUntil([&] { return frame->OnUpdateQuery(CMD_COPY); }, 5000));
        frame->OnCommand(CMD_COPY);
        const QMimeData *data = QApplication::clipboard()->mimeData();
        ASSERT_TRUE(data);
        // White space at either end is ignored, while the line break between the blocks still
        // counts.
        EXPECT_EQ(data->text().trimmed(), c.text);
        EXPECT_FALSE(data->hasHtml()) << "text only";
    }
}

TEST_F(EditCommandsTest, FocusedBoxOrEditIsTheTargetEvenWhenThePageHasASelection)
{
    ASSERT_TRUE(ShowPage("<html><body><p>page text</p></body></html>"));
    FocusPage();
    frame->OnCommand(CMD_SELECT_ALL);
    ASSERT_TRUE(RunUntil([&] { return frame->OnUpdateQuery(CMD_COPY); }, 5000));
    // The address box focused with nothing selected: copy is off.
    frame->ShowAddressBar(true);
    frame->AddressBox()->setEditText(QStringLiteral("http://x/"));
    Focus(frame->AddressBox());
    // Taking the focus may select the box's text, so the selection is removed to reach the state
    // under test.
    frame->AddressBox()->lineEdit()->deselect();
    EXPECT_FALSE(frame->OnUpdateQuery(CMD_COPY));
    EXPECT_FALSE(frame->OnUpdateQuery(CMD_CUT));
    // Select all now has to act on the box. The copy below proves it, since the clipboard then
    // holds the address and not the text still selected on the page.
    frame->OnCommand(CMD_SELECT_ALL);
    EXPECT_TRUE(frame->OnUpdateQuery(CMD_COPY));
    frame->OnCommand(CMD_COPY);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("http://x/"));
    // An empty find box: select all is off.
    frame->ShowFindBar(true);
    frame->FindBox()->setEditText(QString());
    Focus(frame->FindBox());
    EXPECT_FALSE(frame->OnUpdateQuery(CMD_SELECT_ALL));
    // The address copied above is still on the clipboard. Paste depends on the clipboard and not
    // on the box's content, so clearing the clipboard turns it off.
    EXPECT_TRUE(frame->OnUpdateQuery(CMD_PASTE)) << "the clipboard holds text";
    QApplication::clipboard()->clear();
    EXPECT_FALSE(frame->OnUpdateQuery(CMD_PASTE));
}

TEST_F(EditCommandsTest, EditControlsByClassNameAndPasteIntoPasswordsReplacesEverything)
{
    // The three widgets have the frame as parent and are deleted with it, so the test does not
    // free them.
    auto *line = new QLineEdit(frame);
    auto *plain = new QPlainTextEdit(frame);
    auto *button = new QPushButton(QStringLiteral("b"), frame);
    struct Kind {
        QWidget *w;
        bool edit;
    } kinds[] = {{line, true}, {plain, true}, {button, false}};
    for (const Kind &k : kinds) {
        k.w->show();
        Focus(k.w);
        QWidget *target = nullptr;
        // Starts as true, so the false expected below shows that the call wrote it, also for the
        // button, which is no edit target.
        bool is_box = true;
        EXPECT_EQ(frame->FocusedEditTarget(&target, &is_box), k.edit) << k.w->metaObject()->className();
        EXPECT_FALSE(is_box);
    }
    line->setEchoMode(QLineEdit::Password);
    // In a password field the caret does not matter: with it at 2 in "old", pasting "new" gives
    // "new" and not "olnewd". An empty clipboard disables the command, and running it all the same
    // leaves "old" as it was.
    struct Case {
        QString clipboard;
        int caret;
        QString after;
    } cases[] = {
        {QStringLiteral("new"), 2, QStringLiteral("new")},
        {QString::fromUtf8("p\xc3\xa4ss"), 0, QString::fromUtf8("p\xc3\xa4ss")},
        {QString(), 3, QStringLiteral("old")},
    };
    for (const Case &c : cases) {
        line->setText(QStringLiteral("old"));
        line->setCursorPosition(c.caret);
        // The target of a paste is the focused widget, and the loop over the kinds left the focus
        // on the button.
        Focus(line);
        QApplication::clipboard()->setText(c.clipboard);
        EXPECT_EQ(frame->OnUpdateQuery(CMD_PASTE), !c.clipboard.isEmpty());
        frame->OnCommand(CMD_PASTE);
        EXPECT_EQ(line->text(), c.after) << c.clipboard.toStdString();
    }
    // A plain edit takes the paste at its caret.
    line->setEchoMode(QLineEdit::Normal);
    line->setText(QStringLiteral("ab"));
    // With the caret at 1 in "ab" the paste gives "aXb", so replacing the whole text is limited to
    // password mode.
    line->setCursorPosition(1);
    QApplication::clipboard()->setText(QStringLiteral("X"));
    frame->OnCommand(CMD_PASTE);
    EXPECT_EQ(line->text(), QStringLiteral("aXb"));
}

}  // namespace

// ---- Encodings end to end

namespace {

// Runs a program on the input: its standard output, empty on failure.
QByteArray RunProgram(const QString &program, const QStringList &args, const QByteArray &input)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted())
        return QByteArray();
    process.write(input);
    // Closing the input tells the program that no more follows. One that reads to the end of its
    // input, as iconv does, would otherwise never finish.
    process.closeWriteChannel();
    // An exit code other than 0 gives an empty result even if something was written, so partial
    // output is never taken for the answer.
    if (!process.waitForFinished() || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

TEST_F(EditCommandsTest, ShiftJisPageShownAgainFromTheMenuHasTheTextIconvGives)
{
    const QByteArray utf8 = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x96\x87\xe7\xab\xa0\xe3\x81\xa7"
                            "\xe3\x81\x99\xe3\x80\x82\xef\xbd\xb1\xef\xbd\xb2";   // Japanese text and half-width kana
    // The page's bytes come from iconv, so they do not depend on the conversion code under test.
    QByteArray sjis = RunProgram(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"),
                                                    QStringLiteral("SHIFT_JIS")}, utf8);
    if (sjis.isEmpty())
        GTEST_SKIP() << "iconv is not installed";
    // Converted back from the Shift_JIS bytes instead of reusing utf8, so a character that does
    // not survive the round trip is expected in the form iconv gives it.
    QByteArray expected = RunProgram(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("SHIFT_JIS"),
                                                        QStringLiteral("-t"), QStringLiteral("UTF-8")}, sjis);
    ASSERT_FALSE(expected.isEmpty());
    QFile page(pages_.filePath(QStringLiteral("sjis.html")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    // The page names no charset itself, so its text becomes right only through the encoding chosen
    // from the menu.
    page.write("<html><body><p>" + sjis + "</p></body></html>");
    page.close();
    // python's server labels .html as text/html with no charset.
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system pick a free port, which is then read from the server's first line.
    // Without -u that line could stay in python's buffer, as its output goes to a pipe.
    server.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                                             QStringLiteral("0"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                                             QStringLiteral("--directory"), pages_.path()});
    if (!server.waitForStarted())
        GTEST_SKIP() << "python3 is not installed";
    QByteArray banner;
    QRegularExpression port_line(QStringLiteral("port (\\d+)"));
    QRegularExpressionMatch match;
    ASSERT_TRUE(RunUntil([&] {
        // The output may arrive in pieces, so it is gathered and the whole searched each time
        // until the port has appeared.
        banner += server.readAll();
        match = port_line.match(QString::fromLatin1(banner));
        return match.hasMatch();
    }, 20000)) << banner.constData();
    QString url = QStringLiteral("http://127.0.0.1:%1/sjis.html").arg(match.captured(1));
    frame->OpenUrlInActiveTab(url);
    ASSERT_TRUE(RunUntil([&] {
        PageInfo info;
        return frame->GetCurrentPageInfo(&info) && info.url == url && window->all_loads == 0 && window->top_frame &&
               window->top_frame->document_load;
    }, 20000));
    // Drops any request made while the page loaded, so the list can be compared with the single
    // charset of the command.
    host->charsets.clear();
    frame->OnCommand(33035);
    ASSERT_EQ(host->charsets, std::vector<int32_t>{1});
    // The redisplay may go on after the command returns, so both the frame's new charset and the
    // end of its loads are awaited.
    ASSERT_TRUE(RunUntil([&] { return Frame_GetCharset(window->top_frame, 0) == 1 && window->all_loads == 0; }, 20000));
    EXPECT_EQ(Marked({33034, 33035, 33036, 32930, 33048}), 33035);
    QString text;
    ASSERT_TRUE(RunUntil([&] {
        // The selection is made anew at each try, since text laid out after an earlier try would
        // not be part of it.
        host->SelectAll(window);
        text = host->GetSelectionText(window).trimmed();
        return text == QString::fromUtf8(expected);
    }, 20000)) << text.toStdString();
    server.kill();
    server.waitForFinished();
}

}  // namespace

// ---- The page context menu

namespace {

// Searches depth first for the exact text, with ampersands as they stand. A sub-menu's own title
// is compared before its items, so it can be found too. Null means that no item matches.
QAction *FindItem(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
        if (action->menu())
            if (QAction *found = FindItem(action->menu(), text))
                return found;
    }
    return nullptr;
}

TEST_F(EditCommandsTest, ContextMenuEnablesTheLinkAndImageItemsByWhatTheTapHit)
{
    // Copying needs only a link of any scheme. Saving the target also needs http, https or file,
    // compared without regard to case: "HTTPS:" and "File:" pass, while ftp, mailto and javascript
    // do not. Saving the image depends on the image alone, so the javascript link over an image
    // can still save it.
    struct Case {
        bool link;
        const char *url;
        bool image;
        bool copy_link, save_link, save_image;
    } cases[] = {
        {false, "", false, false, false, false},
        {true, "mailto:a@example.com", false, true, false, false},
        {true, "HTTPS://example.com/", false, true, true, false},
        {true, "http://example.com/", false, true, true, false},
        {true, "File:///tmp/x.html", false, true, true, false},
        {true, "ftp://example.com/x", false, true, false, false},
        {true, "javascript:void(0)", true, true, false, true},
        {false, "", true, false, false, true},
    };
    for (const Case &c : cases) {
        PageContextTarget target;
        target.has_link = c.link;
        target.link_url = QString::fromUtf8(c.url);
        target.has_image = c.image;
        target.image_url = c.image ? QStringLiteral("http://example.com/i.png") : QString();
        QMenu *menu = frame->BuildPageContextMenu(target, frame->GetActiveTab());
        EXPECT_EQ(FindItem(menu, QStringLiteral("Copy link address"))->isEnabled(), c.copy_link) << c.url;
        EXPECT_EQ(FindItem(menu, QStringLiteral("Save link target..."))->isEnabled(), c.save_link) << c.url;
        EXPECT_EQ(FindItem(menu, QStringLiteral("Save image..."))->isEnabled(), c.save_image) << c.url;
        // Enabled in each case, even with no link under the tap, because only one tab is open
        // here.
        EXPECT_TRUE(FindItem(menu, QStringLiteral("Open in a new tab"))->isEnabled());
        // The menu belongs to the caller, so each one is deleted after use.
        delete menu;
    }
}

TEST_F(EditCommandsTest, ContextMenuOnPlainTextOpensThePagesOwnAddressInANewTab)
{
    ASSERT_TRUE(ShowPage("<html><body><p>plain</p></body></html>"));
    QString own = frame->GetActiveTab()->GetDocumentUrl();
    ASSERT_FALSE(own.isEmpty());
    // An empty target stands for a tap on neither a link nor an image, so the new tab falls back
    // to the page's own address, kept in own.
    QMenu *menu = frame->BuildPageContextMenu(PageContextTarget(), frame->GetActiveTab());
    // A tab without a caption is listed with its number.
    frame->TabStrip()->setTabText(0, QString());
    EXPECT_EQ(frame->TabMenuText(0), Resources_String(IDS_TAB_NUMBERED) + QStringLiteral(" 1"));
    frame->TabStrip()->setTabText(0, QStringLiteral("A&B"));
    // A single ampersand marks a shortcut letter in a Qt menu, so it is doubled to be shown as
    // itself.
    EXPECT_EQ(frame->TabMenuText(0), QStringLiteral("A&&B"));
    FindItem(menu, QStringLiteral("Open in a new tab"))->trigger();
    delete menu;
    ASSERT_EQ(frame->TabCount(), 2);
    ASSERT_TRUE(RunUntil([&] {
        PageInfo info;
        return frame->GetCurrentPageInfo(&info) && info.url == own;
    }, 20000));
    // At five tabs opening in a new tab is off.
    while (frame->TabCount() < MAX_TABS)
        ASSERT_TRUE(frame->OpenNewTab());
    // A menu gets its states when it is built, so a new one is needed to see the effect of the
    // added tabs.
    menu = frame->BuildPageContextMenu(PageContextTarget(), frame->GetActiveTab());
    EXPECT_FALSE(FindItem(menu, QStringLiteral("Open in a new tab"))->isEnabled());
    EXPECT_FALSE(FindItem(menu, QStringLiteral("New tab"))->isEnabled());
    EXPECT_TRUE(FindItem(menu, QStringLiteral("Close tab"))->isEnabled());
    delete menu;
}

}  // namespace

namespace {

TEST_F(DisplayCommandsTest, MainMenuListsTheTabsAndTheSearchShortcuts)
{
    // The cases go upward because the loop below only adds tabs. A single tab cannot be closed,
    // and five tabs allow no further one.
    struct Case {
        int tabs;
        bool new_tab, close_tab;
    } cases[] = {{1, true, false}, {2, true, true}, {5, false, true}};
    for (const Case &c : cases) {
        while (frame->TabCount() < c.tabs)
            ASSERT_TRUE(frame->OpenNewTab());
        frame->TabStrip()->setTabText(0, QStringLiteral("First & co"));
        frame->UpdateMainMenu();
        std::vector<int> commands;
        QStringList texts;
        int checked = -1;
        for (QAction *action : frame->TabsMenu()->actions())
            if (!action->isSeparator()) {
                commands.push_back(action->data().toInt());
                texts << action->text();
                if (action->isChecked())
                    checked = action->data().toInt();
            }
        // Four fixed items come before the tabs once separators are left out, so tab i is found at
        // 4 + i. With two tabs that makes six entries.
        ASSERT_EQ((int)commands.size(), 4 + c.tabs);
        EXPECT_EQ(frame->TabsMenu()->actions()[0]->isEnabled(), c.new_tab);
        EXPECT_EQ(frame->TabsMenu()->actions()[1]->isEnabled(), c.close_tab);
        for (int i = 0; i < c.tabs; i++)
            EXPECT_EQ(commands[4 + i], CMD_TAB_FIRST + i);
        EXPECT_EQ(texts[4], QStringLiteral("First && co"));
        // The second tab was given no caption, so it appears with its number, counted from 1.
        if (c.tabs > 1)
            EXPECT_EQ(texts[5], Resources_String(IDS_TAB_NUMBERED) + QStringLiteral(" 2"));
        EXPECT_EQ(checked, CMD_TAB_FIRST + frame->TabStrip()->currentIndex());
    }
    // Shortcuts from the first while they are set.
    frame->SetSearchShortcut(0, 3, QStringLiteral("Engine A"));
    frame->SetSearchShortcut(1, 0, QStringLiteral("Engine B"));
    // Slot 2 is left empty, so this entry must not appear. The list ends at the first empty slot
    // and does not skip over it.
    frame->SetSearchShortcut(3, 2, QStringLiteral("After a gap"));
    frame->UpdateMainMenu();
    QStringList names;
    for (QAction *action : frame->SearchShortcutMenu()->actions())
        names << action->text();
    EXPECT_EQ(names, QStringList({"Engine A", "Engine B"}));
}

}  // namespace

namespace {

TEST_F(EditCommandsTest, WmlDeckGetsATaskSubMenuThatAnotherPageRemoves)
{
    ASSERT_TRUE(ShowPage("<html><body><p>deck</p></body></html>"));
    // The list stops at the first empty label, so "Hidden" after it is dropped, and it takes eight
    // labels at most. A deck without labels keeps a disabled sub-menu, while another content type
    // has none at all. The last case brings it back after it was removed.
    struct Case {
        int32_t type;
        QStringList labels;
        QStringList shown;   // empty with menu false: no sub-menu
        bool menu;
    } cases[] = {
        {CONTENT_TYPE_WML_DECK, {"Next", "A&B", "", "Hidden"}, {"Next", "A&&B"}, true},
        {CONTENT_TYPE_WML_DECK, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, {"1", "2", "3", "4", "5", "6", "7", "8"}, true},
        {CONTENT_TYPE_WML_DECK, {}, {}, true},
        {1, {"Next"}, {}, false},
        {CONTENT_TYPE_WML_DECK, {"Back"}, {"Back"}, true},
    };
    for (const Case &c : cases) {
        host->content_type = c.type;
        frame->GetActiveTab()->task_labels = c.labels;
        frame->UpdateMainMenu();
        QMenu *tasks = frame->PageTaskMenu();
        ASSERT_EQ(tasks != nullptr, c.menu) << c.type;
        if (!tasks)
            continue;
        QStringList shown;
        std::vector<int> commands;
        for (QAction *action : tasks->actions()) {
            shown << action->text();
            commands.push_back(action->data().toInt());
        }
        EXPECT_EQ(shown, c.shown);
        // The ids follow the position in the menu, which is what lets a chosen command be turned
        // back into a task.
        for (size_t i = 0; i < commands.size(); i++)
            EXPECT_EQ(commands[i], CMD_PAGE_TASK_FIRST + (int)i);
        EXPECT_EQ(tasks->menuAction()->isEnabled(), !c.shown.isEmpty());
        // Also holds in the last case, where the sub-menu returns after another page had removed
        // it.
        EXPECT_EQ(frame->FrameMenu()->actions().back(), tasks->menuAction()) << "at the end";
    }
}

// The labels the engine's display callbacks keep for the page's pane are
// the tab's page tasks: the menu lists them, and page task i runs the task
// its label was kept for (the label's word less one); clearing them
// leaves nothing to run.
TEST_F(EditCommandsTest, PageTasksComeFromThePanesLabelsAndRunTheirTasks)
{
    ASSERT_TRUE(ShowPage("<html><body><p>deck</p></body></html>"));
    host->content_type = CONTENT_TYPE_WML_DECK;
    // The labels go in through the callbacks in the window's display record, the way the engine
    // itself would add them, and not through the tab's task_labels.
    DisplayRecord *display = window->display_record;
    ASSERT_TRUE(display && display->add_label && display->clear_labels);
    auto view = (DisplayView)window->top_frame->view_context;
    ASSERT_NE(nullptr, view);
    struct Label {
        const char *text;
        intptr_t word;
    };
    // The position chosen picks the label, and the label's word picks the task. "Later" stands
    // first with word 3, so page task 0 runs task 2. This shows that labels keep the order they
    // were added in and are not sorted by word.
    struct Case {
        std::vector<Label> labels;   // none: the labels are cleared
        QStringList shown;
        int chosen;                  // the page task chosen
        int run;                     // the task number asked for; -1 none
    } cases[] = {
        {{{"Next", 1}, {"A&B", 2}}, {"Next", "A&&B"}, 1, 1},
        {{{"Later", 3}, {"First", 1}}, {"Later", "First"}, 0, 2},
        {{}, {}, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown.join(QStringLiteral(",")).toStdString());
        // Adding only appends, so the labels of the previous case are removed first. The last case
        // adds none and is left with an empty menu.
        display->clear_labels(view);
        for (const Label &l : c.labels)
            display->add_label(view, l.text, (int32_t)std::strlen(l.text), CHARSET_UTF8, 0, 0, l.word);
        frame->UpdateMainMenu();
        QMenu *tasks = frame->PageTaskMenu();
        ASSERT_NE(nullptr, tasks);
        QStringList shown;
        for (QAction *action : tasks->actions())
            shown << action->text();
        EXPECT_EQ(shown, c.shown);
        host->page_tasks.clear();
        frame->OnCommand(CMD_PAGE_TASK_FIRST + c.chosen);
        // With no labels the command must not reach the host at all, not even with a task number
        // out of range.
        if (c.run < 0) {
            EXPECT_TRUE(host->page_tasks.empty());
        } else {
            ASSERT_EQ(1u, host->page_tasks.size());
            EXPECT_EQ(window, host->page_tasks[0].first);
            EXPECT_EQ(c.run, host->page_tasks[0].second);
        }
    }
}

}  // namespace

namespace {

TEST_F(DisplayCommandsTest, PreferenceChangePushesTheOptionBitsToEveryTab)
{
    // A second tab, so the change must also reach one that is not active.
    ASSERT_TRUE(frame->OpenNewTab());
    // In word A a bit is set when its preference is off: DisplayTable 0 gives 0x08 and WordWrap 0
    // gives 0x80. Word B's bits follow preferences that are on. The third and fourth cases split
    // all settings between them, and the last repeats the first to show that the bits are cleared
    // again. 0x40 and 0x1000 lie inside the masks but stay 0 even with everything on.
    struct Case {
        int table, wrap, script, focus, css_default, css_import, css_link, css_attr, css_tag;
        uint32_t a_bits, b_bits;   // word A bits 0x88, word B bits 0x7E0 | 0x1800 | 0x8000
    } cases[] = {
        {1, 1, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x0000},
        {0, 0, 1, 1, 1, 1, 1, 1, 1, 0x88, 0x07A0 | 0x0800 | 0x8000},
        {0, 1, 0, 1, 0, 1, 0, 0, 1, 0x08, 0x0300 | 0x8000},
        {1, 0, 1, 0, 1, 0, 1, 1, 0, 0x80, 0x04A0 | 0x0800},
        {1, 1, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x0000},
    };
    CBrowserPref *pref = frame->Pref();
    for (const Case &c : cases) {
        pref->DisplayTable = c.table, pref->WordWrap = c.wrap, pref->ScriptInhibitExecute = c.script;
        pref->SetFocus = c.focus, pref->CSSInhibitDefault = c.css_default, pref->CSSInhibitImport = c.css_import;
        pref->CSSInhibitLink = c.css_link, pref->CSSInhibitStyleAttr = c.css_attr, pref->CSSInhibitStyleTag = c.css_tag;
        frame->ApplyDisplayPrefsToTabs();
        for (int i = 0; i < frame->TabCount(); i++) {
            const int32_t *s = frame->Tab(i)->window->settings;
            // The words hold other options as well, so only the bits under test are compared.
            EXPECT_EQ((uint32_t)s[WS_OPTIONS_A] & 0x88u, c.a_bits) << "tab " << i;
            EXPECT_EQ((uint32_t)s[WS_OPTIONS_B] & 0x7E0u, c.b_bits & 0x7E0u) << "tab " << i;
            EXPECT_EQ((uint32_t)s[WS_OPTIONS_B] & 0x1800u, c.b_bits & 0x1800u) << "tab " << i;
            EXPECT_EQ((uint32_t)s[WS_OPTIONS_B] & 0x8000u, c.b_bits & 0x8000u) << "tab " << i;
        }
    }
}

}  // namespace

namespace {

TEST_F(DisplayCommandsTest, PreferencesChangedMessageAppliesDisplayPrefsOnlyWithItsDisplayFlags)
{
    // A display mode that the preference change must leave alone, checked again after each
    // message.
    frame->OnCommand(CMD_DISPLAY_MODE_FIRST + 2);
    // With flags 0 the bit keeps its last value, even though the profile has changed. Flag 4 or 8
    // alone is enough to apply it: WordWrap 0 then sets the bit and 1 clears it.
    struct Case {
        int flags, word_wrap;
        bool bit_set;   // word A bit 0x80: no word wrap
    } cases[] = {{0, 0, false}, {4, 0, true}, {0, 1, true}, {8, 1, false}, {4 | 8, 0, true}};
    for (const Case &c : cases) {
        // The new value is written to the profile and not to the preference object, so the message
        // has to read it again before it can take effect.
        ASSERT_TRUE(WriteProfileInt(QStringLiteral("BrowserPref"), QStringLiteral("WordWrap"), c.word_wrap));
        frame->OnPreferencesChanged(c.flags);
        EXPECT_EQ(((uint32_t)window->settings[WS_OPTIONS_A] & 0x80u) != 0, c.bit_set) << c.flags << " " << c.word_wrap;
        EXPECT_EQ(frame->DisplayModeOf(frame->GetActiveTab()), 2) << "the tab keeps its display mode";
    }
}

}  // namespace

namespace {

// The item of the command in the menu or its sub-menus, else null.
QAction *ItemOf(QMenu *menu, int command)
{
    for (QAction *action : menu->actions()) {
        // Separators and sub-menu titles are passed over, since an action without data reads as 0
        // and is no command.
        if (!action->isSeparator() && !action->menu() && action->data().toInt() == command)
            return action;
        if (action->menu())
            if (QAction *found = ItemOf(action->menu(), command))
                return found;
    }
    return nullptr;
}

TEST_F(DisplayCommandsTest, SplashShowsWhileTheEnginesFontsArePrepared)
{
    // The splash is the only dialog of the start, and it was noted before SetUp cleared the list
    // for the tests.
    EXPECT_EQ(start_dialogs_, std::vector<int>{DLG_SPLASH});
    EXPECT_TRUE(splash_.faces_listed) << "the faces are listed first";
    EXPECT_FALSE(splash_.table_made) << "the engine's font table comes after the splash";
    // The field starts at -1, so 0 shows that the splash really ran and returned.
    EXPECT_EQ(splash_.result, 0);
    EXPECT_GE(splash_.paints, 1);
    // By now the start has ended and the table is filled, which together with table_made being
    // false places that work after the splash opened.
    EXPECT_FALSE(EngineFonts_Table()->faces.empty());
}

// The close is asked for inside the splash hook, which runs during the base SetUp, so the flag has
// to be set before that call.
class SplashCloseTest : public DisplayCommandsTest {
protected:
    void SetUp() override
    {
        close_in_splash_ = true;
        DisplayCommandsTest::SetUp();
    }
};

// The start goes on through the splash; the close comes after it.
TEST_F(SplashCloseTest, CloseAskedWhileTheSplashRunsWaitsForTheStartToEnd)
{
    EXPECT_TRUE(splash_.close_refused);
    // SetUp got through with its checks met and the window is still shown, so the refused close
    // did not break off the start.
    EXPECT_TRUE(frame->isVisible());
    // Nothing asks for a close again here. The window goes away only because the refused request
    // was kept and is carried out once events are handled.
    EXPECT_TRUE(RunUntil([&] { return !frame->isVisible(); }, 20000)) << "the close was lost";
    EXPECT_EQ(frame->TabCount(), 0);
}

// The base SetUp decides whether to install the hook for application commands, so the flag is set
// before it runs.
class UnservedItemsTest : public DisplayCommandsTest {
protected:
    void SetUp() override
    {
        record_app_commands_ = true;
        DisplayCommandsTest::SetUp();
    }
};

TEST_F(UnservedItemsTest, AreDisabledFromCreationAndStaySo)
{
    QMenu *menu = frame->FrameMenu();
    ASSERT_TRUE(menu);
    auto expect_disabled = [&](const char *when) {
        for (int command : kUnservedItems) {
            QAction *item = ItemOf(menu, command);
            ASSERT_TRUE(item) << command;
            EXPECT_FALSE(item->isEnabled()) << command << " " << when;
            // One of these items is a check item and the others are plain. It must never show a
            // mark, as nothing stands behind it.
            EXPECT_EQ(item->isCheckable(), command == CMD_UNSERVED_CHECK) << command;
            EXPECT_FALSE(item->isChecked()) << command << " " << when;
        }
    };
    expect_disabled("at creation");
    // The menu's own updates as it opens keep them so.
    frame->UpdateCommandUI();
    // The general updates set states for many items, and one that enabled everything it does not
    // know would show up here.
    frame->UpdateMainMenu();
    expect_disabled("after the menu updates");
    // Nothing runs for them, not even the application's fallback.
    for (int command : kUnservedItems) {
        seen.clear();
        int tabs = frame->TabCount();
        frame->OnCommand(command);
        EXPECT_TRUE(seen.empty()) << command;
        EXPECT_EQ(frame->TabCount(), tabs);
        // This list is never cleared, so it also covers the start and the commands tried before
        // this one.
        EXPECT_TRUE(app_commands_.empty()) << command;
    }
    expect_disabled("after their commands");
}

// Every encoding command once in the encodings menu or its sub-menus, few
// enough rows at each level for a handheld screen.
void CollectCommands(QMenu *menu, std::multiset<int> *commands, size_t *widest)
{
    *widest = std::max(*widest, (size_t)menu->actions().size());
    // Sub-menus are followed and separators left out, but the width taken above counts both, as
    // each takes up a row. The multiset keeps a command that is listed twice, so a duplicate is
    // not hidden.
    for (QAction *action : menu->actions()) {
        if (action->menu())
            CollectCommands(action->menu(), commands, widest);
        else if (!action->isSeparator())
            commands->insert(action->data().toInt());
    }
}

TEST_F(DisplayCommandsTest, EncodingsMenuHoldsEachCommandOnceInShortColumns)
{
    QAction *item = frame->DisplayAction(CMD_ENCODING_AUTO);
    ASSERT_TRUE(item);
    // The menu is found by what it holds, the automatic item at any depth, so its title can change
    // without touching the test.
    QMenu *encodings = nullptr;
    for (QAction *action : frame->DisplayMenu()->actions())
        if (action->menu() && ItemOf(action->menu(), CMD_ENCODING_AUTO))
            encodings = action->menu();
    ASSERT_TRUE(encodings);
    std::multiset<int> commands;
    size_t widest = 0;
    CollectCommands(encodings, &commands, &widest);
    std::multiset<int> expected;
    for (const EncodingCommand &row : kEncodingCommands)
        expected.insert(row.command);
    // Comparing multisets catches a missing command, an extra one and one listed twice in a single
    // check.
    EXPECT_EQ(commands, expected);
    EXPECT_LE(widest, 12u);
    // A choice inside a sub-menu asks the engine for its charset.
    host->charsets.clear();
    // Triggers the action itself instead of calling OnCommand, so the connection from an item in a
    // sub-menu to the frame is tested too.
    frame->DisplayAction(Encoding_CommandOfCharset(18))->trigger();
    EXPECT_EQ(host->charsets, std::vector<int32_t>{18});
}

TEST_F(DisplayCommandsTest, ContextMenuNamesTheFullScreenItemByTheState)
{
    auto full_screen_text = [&] {
        // Built anew at each call, because the item gets its text when the menu is made. The text
        // is copied before the menu and its actions are deleted.
        QMenu *menu = frame->BuildPageContextMenu(PageContextTarget(), frame->GetActiveTab());
        QAction *item = ItemOf(menu, CMD_FULL_SCREEN_FRAME);
        QString text = item ? item->text() : QStringLiteral("(none)");
        delete menu;
        return text;
    };
    ASSERT_FALSE(frame->FullScreen());
    EXPECT_EQ(full_screen_text(), Resources_String(IDS_FULL_SCREEN_ENTER));
    frame->ToggleFullScreen();
    ASSERT_TRUE(frame->FullScreen());
    EXPECT_EQ(full_screen_text(), Resources_String(IDS_FULL_SCREEN_LEAVE));
    EXPECT_TRUE(frame->LeaveFullScreen());
    EXPECT_EQ(full_screen_text(), Resources_String(IDS_FULL_SCREEN_ENTER));
    // If both strings were missing, the comparisons above would pass without showing anything, so
    // they must differ and the second must not be empty.
    EXPECT_NE(Resources_String(IDS_FULL_SCREEN_ENTER), Resources_String(IDS_FULL_SCREEN_LEAVE));
    EXPECT_FALSE(Resources_String(IDS_FULL_SCREEN_LEAVE).isEmpty());
}

}  // namespace
