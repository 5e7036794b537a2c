// style_presets_test.cpp: presets in the profile, checked against the
// registry store itself, and applied to a tab of the real frame.
#include <QAction>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "port/profile.h"
#include "port/registry.h"
#include "shell/app/app_object.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/app/loading_indicator.h"
#include "shell/app/main_frame.h"
#include "resources/dialogs.h"
#include "resources/resources.h"
#include "shell/app/dialog_kit.h"
#include "shell/app/style_presets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include "shell/host/browser_host.h"
#include "shell/host/page_pane.h"
#include "shell/host/page_surface.h"
#include "shell/host/window_options.h"
#include "shell/test_app.h"

namespace {

// Must name the same company and product as the Profile_SetRegistryKey call in SetUp, or WriteSlot
// and ReadSlot would work on other keys than the presets do. The trailing separator lets a section
// name be appended directly.
const QString kRoot = QStringLiteral("Software\\Brenholt\\QVB35\\");

// A slot's values as the store holds them.
struct Stored {
    // The brace initialisers in the tests fill these by position: name, browsing, display, zoom,
    // canvas, text, images, animations. The two switches are ints, not bools, so that a stored 2
    // or -1 can be held and compared.
    QString name;
    int browsing, display, zoom, canvas, text, images, animations;
    bool operator==(const Stored &o) const
    {
        return name == o.name && browsing == o.browsing && display == o.display && zoom == o.zoom &&
               canvas == o.canvas && text == o.text && images == o.images && animations == o.animations;
    }
};
// Lets gtest print a record when a comparison fails. It has to stay in the namespace of Stored,
// where argument-dependent lookup finds it.
std::ostream &operator<<(std::ostream &os, const Stored &s)
{
    return os << '"' << s.name.toStdString() << "\" " << s.browsing << ' ' << s.display << ' ' << s.zoom << ' '
              << s.canvas << ' ' << s.text << ' ' << s.images << ' ' << s.animations;
}

// Writes through the registry calls instead of CStylePreset::Save, so a test can store values that
// Save would turn into -1. It returns void because ASSERT_EQ needs that, and a failed assert
// leaves only this helper, not the calling test.
void WriteSlot(int slot, const Stored &s)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(HKEY_CURRENT_USER, kRoot + CStylePreset::Section(slot), &key));
    RegSetString(key, QStringLiteral("VStyleName"), s.name);
    const std::pair<const char *, int> values[] = {{"BrowsingMode", s.browsing}, {"DisplayMode", s.display},
                                                   {"ZoomPercentage", s.zoom},   {"VirtualCanvas", s.canvas},
                                                   {"FontSize", s.text},         {"DisplayImage", s.images},
                                                   {"DisplayAnimation", s.animations}};
    for (const auto &v : values)
        RegSetDword(key, QString::fromLatin1(v.first), (uint32_t)v.second);
    RegCloseKey(key);
}

// Reads a slot without CStylePreset::Load, so it shows the raw numbers, including those Load would
// replace. A slot with no key comes back as an empty name and seven zeros.
Stored ReadSlot(int slot)
{
    Stored s = {};
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kRoot + CStylePreset::Section(slot), &key) != ERROR_SUCCESS)
        return s;
    RegQueryString(key, QStringLiteral("VStyleName"), &s.name);
    std::pair<const char *, int *> values[] = {{"BrowsingMode", &s.browsing}, {"DisplayMode", &s.display},
                                               {"ZoomPercentage", &s.zoom},   {"VirtualCanvas", &s.canvas},
                                               {"FontSize", &s.text},         {"DisplayImage", &s.images},
                                               {"DisplayAnimation", &s.animations}};
    for (auto &v : values) {
        // Starts again at 0 for each value, so nothing carries over from the one before. The cast
        // below turns a stored 0xFFFFFFFF back into -1, which the Save test compares with.
        uint32_t value = 0;
        RegQueryDword(key, QString::fromLatin1(v.first), &value);
        *v.second = (int)value;
    }
    RegCloseKey(key);
    return s;
}

// Makes a record whose numbers follow from n, so a test can tell which preset ended up in a slot
// and whether all its fields came along. Named("P3", 3) is browsing 3, display 0, zoom 3, canvas
// 4, text 0, images 1, animations 1. The remainders keep every field in range for any n from 0 up.
Stored Named(const QString &name, int n) { return {name, n % 4, n % 3, n % 5, (n + 1) % 5, (n + 2) % 5, n % 2, 1}; }

// Gives each test its own empty store in a temporary directory. The frame is started only by tests
// that call StartFrame; the others work on the store alone.
class StylePresetsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home_.isValid());
        // Set before the profile key is chosen and before any slot is touched, so that the test's
        // store lives in the temporary directory.
        setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
        Profile_SetRegistryKey("Brenholt", "QVB35");
    }
    void TearDown() override
    {
        // Only tests that called StartFrame have an app. It exits while the registry is still open
        // and the profile key still set; both are taken down after it.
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
    // Writes slots 0 to count - 1 and leaves higher ones as they are. A second call with a smaller
    // count therefore doesn't shorten the list; tests that need that write all ten slots
    // themselves.
    void Fill(int count)
    {
        for (int i = 0; i < count; i++)
            WriteSlot(i, Named(QStringLiteral("P%1").arg(i), i));
    }
    void StartFrame()
    {
        LoadingIndicator_UseManualClock(true);
        AppServices s;
        s.screen.width = 480, s.screen.height = 640, s.screen.dpi_x = s.screen.dpi_y = 96;
        s.make_pref = []() -> std::unique_ptr<CBrowserPref> {
            auto pref = std::make_unique<CBrowserPref>();
            pref->SetDefaults();
            return pref;
        };
        s.frame.message_box = [](QWidget *, const QString &, const QString &, int) { return IDOK; };
        s.start_program = [](const QString &) {};
        s.make_host = [](CBrowserPref *pref) -> std::unique_ptr<CBrowserHostBase> {
            return std::make_unique<CBrowserHost>(Pref_HostPrefs(pref));
        };
        app_ = std::make_unique<CQuorvel3App>(s);
        ASSERT_TRUE(app_->InitInstance(QString()));
        // Borrowed from the app: the pointer is good only until TearDown resets app_.
        frame = app_->MainFrame();
        ASSERT_TRUE(frame && frame->GetActiveTab() && frame->GetActiveTab()->window);
    }
    // Declared before app_, so it is destroyed after it and the directory outlives the application
    // that uses it.
    QTemporaryDir home_;
    std::unique_ptr<CQuorvel3App> app_;
    CMainFrame *frame = nullptr;
};

TEST_F(StylePresetsTest, LoadTakesInRangeValuesAndSaveWritesOutOfRangeAsMinusOne)
{
    struct Case {
        Stored stored;
        bool images, animations;
        uint32_t zoom, canvas, text;
    } cases[] = {
        {{"a", 1, 2, 3, 4, 0, 1, 1}, true, true, 3, 4, 0},
        {{"b", 0, 0, 7, 9, 5, 2, 0}, false, false, 1, 0, 2},   // out of range: the record's own values stay
        {{"c", 3, 1, 0, 0, 4, 0, 1}, false, true, 0, 0, 4},
    };
    // Every case reuses slot 0, so WriteSlot has to replace all eight values. In case b, zoom 7,
    // canvas 9 and text 5 give way to a new record's 1, 0 and 2, while images 2 loads as off,
    // because only 1 counts as on.
    for (const Case &c : cases) {
        WriteSlot(0, c.stored);
        CStylePreset preset;
        ASSERT_TRUE(preset.Load(0));
        EXPECT_EQ(preset.name, c.stored.name);
        EXPECT_EQ(preset.display_images, c.images) << c.stored;
        EXPECT_EQ(preset.display_animations, c.animations) << c.stored;
        EXPECT_EQ(preset.zoom_step, c.zoom) << c.stored;
        EXPECT_EQ(preset.virtual_canvas, c.canvas) << c.stored;
        EXPECT_EQ(preset.text_size_step, c.text) << c.stored;
    }
    CStylePreset wide;
    wide.name = QStringLiteral("w");
    // Each is beyond its range: browsing modes end at 3, display modes at 2 and zoom steps at 4.
    wide.zoom_step = 7, wide.browsing_mode = 4, wide.display_mode = 3;
    ASSERT_TRUE(wide.Save(1));
    // The three bad fields come back as -1. The untouched ones show a new record's values: canvas
    // 0, text 2, images and animations on.
    Stored want = {"w", -1, -1, -1, 0, 2, 1, 1};
    EXPECT_EQ(ReadSlot(1), want);
    // An empty slot does not load.
    CStylePreset none;
    EXPECT_FALSE(none.Load(5));
}

// AddToFreeSlot returns either the slot it used or one of the STYLE_ADD codes. The cases build on
// each other: with slots 0 to 2 filled, "New" takes slot 3, which makes "NEW" a duplicate, and
// "Other" then takes slot 4.
TEST_F(StylePresetsTest, AddRefusesEmptyAndCaseDuplicateNamesAndReportsFullAndFailedWrites)
{
    Fill(3);
    struct Case {
        const char *name;
        int result;
    } cases[] = {
        {"", STYLE_ADD_DUPLICATE}, {"p1", STYLE_ADD_DUPLICATE}, {"P2", STYLE_ADD_DUPLICATE},
        {"New", 3},                {"NEW", STYLE_ADD_DUPLICATE}, {"Other", 4},
    };
    for (const Case &c : cases) {
        CStylePreset preset;
        preset.name = QString::fromUtf8(c.name);
        EXPECT_EQ(preset.AddToFreeSlot(), c.result) << c.name;
    }
    // FindByName compares letter case, unlike the duplicate check in AddToFreeSlot, which refused
    // "p1" above.
    CStylePresetList list;
    EXPECT_EQ(list.FindByName(QStringLiteral("p1")), -1) << "a name in another letter case finds nothing";
    EXPECT_EQ(list.FindByName(QStringLiteral("P1")), 1);
    EXPECT_EQ(list.Count(), 5);
    // Overwrites "New" and "Other" too, so all ten slots hold P0 to P9. "Eleventh" matches none of
    // them, so the refusal comes from the lack of a slot and not from the name.
    Fill(10);
    CStylePreset eleventh;
    eleventh.name = QStringLiteral("Eleventh");
    EXPECT_EQ(eleventh.AddToFreeSlot(), STYLE_ADD_FULL);
    // With the profile unset every read is empty and every write fails.
    Profile_SetRegistryKey(QString(), QString());
    // With empty reads the name is no duplicate and a slot looks free, so the add gets as far as
    // the write and reports that instead of STYLE_ADD_FULL.
    EXPECT_EQ(eleventh.AddToFreeSlot(), STYLE_ADD_WRITE_FAILED);
    Profile_SetRegistryKey("Brenholt", "QVB35");
    // Clears slot 9 while 0 to 8 stay named, which leaves 9 as the one slot the next add can take.
    ASSERT_TRUE(WriteProfileString(CStylePreset::Section(9), QString(), QString()));
    EXPECT_EQ(eleventh.AddToFreeSlot(), 9);
    EXPECT_EQ(ReadSlot(9).name, QStringLiteral("Eleventh"));
}

// Removing slot 2 of five copies slot 3 to 2 and slot 4 to 3, then empties slot 4. The gap has to
// be closed because a list ends at the first empty name.
TEST_F(StylePresetsTest, RemoveMovesTheLaterPresetsDownAndEmptiesTheLast)
{
    Fill(5);
    CStylePresetList list;
    ASSERT_TRUE(list.Remove(2));
    EXPECT_EQ(list.names, QStringList({"P0", "P1", "P3", "P4"}));
    EXPECT_EQ(ReadSlot(0), Named("P0", 0));
    EXPECT_EQ(ReadSlot(1), Named("P1", 1));
    EXPECT_EQ(ReadSlot(2), Named("P3", 3));
    EXPECT_EQ(ReadSlot(3), Named("P4", 4));
    // An emptied slot holds a new record with no name, not a missing key: ReadSlot would give zoom
    // 0 and text 0 for a missing key, not 1 and 2.
    Stored empty = {"", 0, 0, 1, 0, 2, 1, 1};
    EXPECT_EQ(ReadSlot(4), empty);
    // Slots that are no preset are refused and nothing changes.
    for (int slot : {-1, 4, 9, 10})
        EXPECT_FALSE(list.Remove(slot)) << slot;
    // The refused slots were -1, then 4, which is now the first one past the four presets, then 9,
    // the last slot there is, and 10, beyond them all.
    EXPECT_EQ(ReadSlot(3), Named("P4", 4));
    // The last one.
    ASSERT_TRUE(list.Remove(3));
    EXPECT_EQ(ReadSlot(3), empty);
    EXPECT_EQ(list.Count(), 3);
}

// The empty name in slot 2 ends the list there. P3 and P4 are still in the store at slots 3 and 4,
// but can't be found by name and don't block their names from being used.
TEST_F(StylePresetsTest, PresetsAfterAnEmptyNameAreNotListed)
{
    Fill(5);
    WriteSlot(2, {"", 0, 0, 1, 0, 2, 1, 1});
    CStylePresetList list;
    list.Load();
    EXPECT_EQ(list.names, QStringList({"P0", "P1"}));
    EXPECT_EQ(list.FindByName(QStringLiteral("P3")), -1);
    CStylePresetList names;
    // An empty name counts as taken even before Load. The second argument is the slot whose own
    // name is ignored, and -1 ignores none.
    EXPECT_TRUE(names.NameTaken(QString(), -1));
    names.Load();
    EXPECT_TRUE(names.NameTaken(QStringLiteral("p0"), 1));
    EXPECT_FALSE(names.NameTaken(QStringLiteral("p0"), 0)) << "its own slot";
    EXPECT_FALSE(names.NameTaken(QStringLiteral("P3"), -1));
}

// The rows run in order on one tab, and row b depends on row a: its zoom, canvas and text are out
// of range, so it expects the 125, 640 and 179 that row a left behind.
TEST_F(StylePresetsTest, AppliedPresetsSetTheTabAndOutOfRangeFieldsKeepItsValues)
{
    StartFrame();
    CBrowserTab *tab = frame->GetActiveTab();
    CBrowserHostBase *host = frame->Host();
    BrowserWindow *window = tab->window;
    frame->Pref()->FontSizeOffset = 10;
    struct Case {
        Stored stored;
        int mode, display_mode, zoom, text, width, height, images;
    } cases[] = {
        {{"a", 2, 2, 0, 1, 0, 1, 1}, 2, 2, 125, 179, 640, 640, 0},
        {{"b", 1, 1, 7, 9, 9, 0, 0}, 1, 1, 125, 179, 640, 640, 7},   // zoom, canvas, text out of range: kept
        {{"c", 0, 0, 4, 4, 4, 1, 0}, 0, 0, 25, 69, 1024, 1024, 0},
        {{"d", 3, 0, 1, 2, 2, 1, 1}, 3, 0, 100, 110, 800, 800, 0},
    };
    for (const Case &c : cases) {
        // Zoom 7 marks the row that can't go through the store: Load would turn the 7 into step 1,
        // which is 100 percent, and the kept 125 would not be seen. The other rows take the whole
        // path from slot 0 through the menu command.
        if (c.stored.zoom < 5) {
            WriteSlot(0, c.stored);
            frame->OnCommand(CMD_STYLE_PRESET_FIRST);
        } else {
            // A stored out-of-range value never loads; a record can still carry one.
            CStylePreset preset;
            preset.name = c.stored.name;
            preset.browsing_mode = c.stored.browsing, preset.display_mode = c.stored.display;
            preset.zoom_step = c.stored.zoom, preset.virtual_canvas = c.stored.canvas;
            preset.text_size_step = c.stored.text;
            preset.display_images = c.stored.images == 1, preset.display_animations = c.stored.animations == 1;
            ApplyStylePreset(preset, tab, window, host->Engine(), 1);
        }
        EXPECT_EQ(host->GetWindowMode(window), c.mode) << c.stored;
        EXPECT_EQ(frame->DisplayModeOf(tab), c.display_mode) << c.stored;
        EXPECT_EQ(host->GetZoom(window), c.zoom) << c.stored;
        EXPECT_EQ(host->GetTextSize(window), c.text) << c.stored;
        EXPECT_EQ(tab->pane->VirtualWidth(), c.width) << c.stored;
        EXPECT_EQ(tab->pane->VirtualHeight(), c.height) << c.stored;
        // The option follows images alone in these rows: 0 when they are on, with animations
        // either on or off, and 7 when they are off.
        EXPECT_EQ(host->GetWindowOption(window, OPTION_IMAGE_DISPLAY), c.images) << c.stored;
    }
}

TEST_F(StylePresetsTest, StyleMenuListsNamesLiterallyAndDisablesTheManagerAtTen)
{
    StartFrame();
    struct Case {
        int count;
        bool manager;
    } cases[] = {{0, true}, {3, true}, {10, false}};
    for (const Case &c : cases) {
        // Writes all ten slots in each pass, since the store and frame are shared by the cases;
        // those from count up get an empty name, which ends the list.
        for (int i = 0; i < STYLE_PRESET_SLOTS; i++)
            WriteSlot(i, i < c.count ? Named(i == 1 ? QStringLiteral("A&B") : QStringLiteral("P%1").arg(i), i)
                                     : Stored{"", 0, 0, 1, 0, 2, 1, 1});
        frame->UpdateMainMenu();
        QStringList texts;
        std::vector<int> commands;
        for (QAction *action : frame->StyleMenu()->actions())
            if (!action->isSeparator()) {
                texts << action->text();
                commands.push_back(action->data().toInt());
            }
        // Two fixed entries follow the presets: the display reset and the manager. This is an
        // ASSERT because the checks below index both lists up to count + 1.
        ASSERT_EQ(texts.size(), c.count + 2) << c.count;
        for (int i = 0; i < c.count; i++)
            EXPECT_EQ(commands[i], CMD_STYLE_PRESET_FIRST + i);
        // Slot 1 is a preset only from count 2 up. Qt takes a single ampersand in an action's text
        // as a shortcut mark, so a literal one has to be doubled.
        if (c.count > 1)
            EXPECT_EQ(texts[1], QStringLiteral("A&&B")) << "shown as A&B";
        EXPECT_EQ(commands[c.count], CMD_DISPLAY_RESET);
        EXPECT_EQ(commands[c.count + 1], CMD_STYLE_MANAGER);
        EXPECT_EQ(frame->DisplayAction(CMD_STYLE_MANAGER)->isEnabled(), c.manager) << c.count;
    }
}

}  // namespace

namespace {

class StyleDialogsTest : public StylePresetsTest {
protected:
    void SetUp() override
    {
        // The base part comes first, since it sets up the application and the profile.
        StylePresetsTest::SetUp();
        Kit_SetMainWindow(nullptr, false);
    }
    // A box that records its text and answers as told.
    StyleMessageBox Box(int answer = IDYES)
    {
        // Captures the fixture, so the box must not be called after the test ends. Texts pile up
        // in messages until a test clears it.
        return [this, answer](const QString &text, const QString &, int) {
            messages << text;
            return answer;
        };
    }
    QStringList messages;
};

// The command as the dialog's menu bar sends it.
void Send(QWidget *dialog, int command)
{
    // sendEvent returns after the dialog has handled the event, so the event can live on the stack
    // and a test can check the result and the store on its next line.
    KitCommandEvent event(command);
    QCoreApplication::sendEvent(dialog, &event);
}

template <class T> T *Item(QWidget *dialog, int id)
{
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can't be used in a function that
    // returns a value. A missing item is reported with its id and returned as null.
    T *item = Kit_ItemAs<T>(dialog, id);
    EXPECT_TRUE(item) << id;
    return item;
}

TEST_F(StyleDialogsTest, AddKeepsTheDialogOpenWithItsMessageUnlessStored)
{
    struct Case {
        int filled;
        const char *name;
        bool profile;
        int message;   // 0: stored and closed
        int slot;
    } cases[] = {
        {2, "Third", true, 0, 2},
        {2, "", true, IDS_STYLE_DUPLICATE, -1},
        {2, "p1", true, IDS_STYLE_DUPLICATE, -1},
        {10, "Eleventh", true, IDS_STYLE_FULL, -1},
        {2, "Unsaved", false, IDS_STYLE_NOT_SAVED, -1},
    };
    for (const Case &c : cases) {
        // Rewrites all ten slots, so that "Third", stored by the first case, doesn't count in the
        // later ones.
        for (int i = 0; i < STYLE_PRESET_SLOTS; i++)
            WriteSlot(i, i < c.filled ? Named(QStringLiteral("P%1").arg(i), i) : Stored{"", 0, 0, 1, 0, 2, 1, 1});
        messages.clear();
        CStyleEditDialog dialog(-1);
        dialog.message_box = Box(IDOK);
        ASSERT_TRUE(dialog.Start());
        Item<QLineEdit>(&dialog, IDC_STYLE_NAME)->setText(QString::fromUtf8(c.name));
        Item<QComboBox>(&dialog, IDC_STYLE_ZOOM)->setCurrentIndex(3);
        // Unset only after Start and set again right after OK, so the failure falls on the write
        // and not on opening the dialog.
        if (!c.profile)
            Profile_SetRegistryKey(QString(), QString());
        Send(&dialog, DLG_ID_OK);
        Profile_SetRegistryKey("Brenholt", "QVB35");
        if (c.message) {
            EXPECT_EQ(messages, QStringList{Resources_String(c.message)}) << c.name;
            EXPECT_EQ(dialog.result(), 0) << "still open: " << c.name;
        } else {
            EXPECT_TRUE(messages.isEmpty()) << c.name;
            EXPECT_EQ(dialog.result(), KIT_IDOK);
            // Only the name and the zoom box were changed, so the rest must be a new record's
            // values.
            Stored want = {QString::fromUtf8(c.name), 0, 0, 3, 0, 2, 1, 1};
            EXPECT_EQ(ReadSlot(c.slot), want);
        }
    }
}

// The cases share slot 1 and build on each other. "p1" is accepted although P1 is stored, because
// that is the edited preset's own name; "p0" and "P2" belong to its neighbours.
TEST_F(StyleDialogsTest, EditRefusesAnEmptyNameAndAnotherPresetsNameInAnyCase)
{
    Fill(3);
    struct Case {
        const char *name;
        bool stored;
    } cases[] = {{"", false}, {"p0", false}, {"P2", false}, {"p1", true}, {"Renamed", true}};
    for (const Case &c : cases) {
        messages.clear();
        CStyleEditDialog dialog(1);
        dialog.message_box = Box(IDOK);
        ASSERT_TRUE(dialog.Start());
        // Compared with the store and not with "P1", since an accepted case has renamed the slot
        // for the next one.
        EXPECT_EQ(Item<QLineEdit>(&dialog, IDC_STYLE_NAME)->text(), ReadSlot(1).name);
        Item<QLineEdit>(&dialog, IDC_STYLE_NAME)->setText(QString::fromUtf8(c.name));
        Send(&dialog, DLG_ID_OK);
        EXPECT_EQ(messages.isEmpty(), c.stored) << c.name;
        if (c.stored)
            EXPECT_EQ(ReadSlot(1).name, QString::fromUtf8(c.name));
        CStylePresetList list;
        list.Load();
        // Had the empty name been stored in slot 1, the list would end there and the count would
        // be 1.
        EXPECT_EQ(list.Count(), 3) << "no preset hidden after " << c.name;
    }
}

TEST_F(StyleDialogsTest, ImagesOffOpensAnimationsUncheckedAndDisabledAndOkStoresThemOff)
{
    // Images off with animations on is the combination under test. All five steps are 1, so one
    // loop can check every combo box.
    WriteSlot(0, {"Still", 1, 1, 1, 1, 1, 0, 1});
    CStyleEditDialog dialog(0);
    dialog.message_box = Box(IDOK);
    ASSERT_TRUE(dialog.Start());
    auto *images = Item<QCheckBox>(&dialog, IDC_STYLE_IMAGES);
    auto *animations = Item<QCheckBox>(&dialog, IDC_STYLE_ANIMATIONS);
    EXPECT_FALSE(images->isChecked());
    EXPECT_FALSE(animations->isChecked());
    EXPECT_FALSE(animations->isEnabled());
    // The combo boxes show the stored steps.
    for (int id : {IDC_STYLE_BROWSING, IDC_STYLE_DISPLAY, IDC_STYLE_ZOOM, IDC_STYLE_CANVAS, IDC_STYLE_TEXT_SIZE})
        EXPECT_EQ(Item<QComboBox>(&dialog, id)->currentIndex(), 1) << id;
    Send(&dialog, DLG_ID_OK);
    // The stored 1 becomes 0 though nothing was clicked: OK writes what the boxes show, and
    // animations opened unchecked.
    EXPECT_EQ(ReadSlot(0).animations, 0);
    // Clicking images on enables animations with their check kept.
    CStyleEditDialog again(0);
    ASSERT_TRUE(again.Start());
    auto *images2 = Item<QCheckBox>(&again, IDC_STYLE_IMAGES);
    auto *animations2 = Item<QCheckBox>(&again, IDC_STYLE_ANIMATIONS);
    images2->click();
    EXPECT_TRUE(animations2->isEnabled());
    EXPECT_FALSE(animations2->isChecked());
    animations2->setChecked(true);
    // Turning images off again also clears the check just set, so the two can't be left as images
    // off with animations on.
    images2->click();
    EXPECT_FALSE(animations2->isEnabled());
    EXPECT_FALSE(animations2->isChecked());
}

// Moves change only the dialog's list until OK writes it. In the first case P0 P1 P2 P3 becomes P0
// P2 P1 P3, then P2 P0 P1 P3, so slot 0 holds former preset 2 and order is 2, 0, 1, 3.
TEST_F(StyleDialogsTest, ManagerOkStoresTheNewOrderAndCancelKeepsTheOld)
{
    Fill(4);
    struct Case {
        std::vector<std::pair<int, int>> moves;   // (row selected, command)
        bool ok;
        std::vector<int> order;   // the stored slots' former numbers
    } cases[] = {
        // Slot 2 moved above slot 0: every preset survives.
        {{{2, CMD_STYLE_MOVE_UP}, {1, CMD_STYLE_MOVE_UP}}, true, {2, 0, 1, 3}},
        {{{0, CMD_STYLE_MOVE_DOWN}}, false, {0, 1, 2, 3}},
        {{{3, CMD_STYLE_MOVE_DOWN}, {0, CMD_STYLE_MOVE_UP}}, true, {0, 1, 2, 3}},
        {{{0, CMD_STYLE_MOVE_DOWN}, {1, CMD_STYLE_MOVE_DOWN}, {2, CMD_STYLE_MOVE_DOWN}}, true, {1, 2, 3, 0}},
    };
    for (const Case &c : cases) {
        // Puts the original order back, as an earlier case may have stored another one.
        Fill(4);
        CStyleManagerDialog dialog;
        dialog.message_box = Box();
        ASSERT_TRUE(dialog.Start());
        for (const auto &move : c.moves) {
            dialog.List()->setCurrentRow(move.first);
            dialog.RunCommand(move.second);
        }
        // Holds for the third case too, where both moves are at an end of the list and the order
        // stays as it was.
        EXPECT_TRUE(dialog.Reordered());
        Send(&dialog, c.ok ? DLG_ID_OK : DLG_ID_CANCEL);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(ReadSlot(i), Named(QStringLiteral("P%1").arg(c.order[i]), c.order[i])) << "slot " << i;
    }
}

TEST_F(StyleDialogsTest, ManagerDeletesAfterAskingWithTheWholeNameAndGraysAddAtTen)
{
    // 203 characters with a distinct ending, so a name cut short in the question would fail the
    // comparison.
    QString long_name = QString(200, QLatin1Char('x')) + QStringLiteral("end");
    Fill(10);
    WriteSlot(1, Named(long_name, 1));
    CStyleManagerDialog dialog;
    dialog.message_box = Box(IDNO);
    ASSERT_TRUE(dialog.Start());
    QMenu *menu = dialog.MenuBar()->SubMenu(MENU_BAR_PAGES_BUTTON);
    ASSERT_TRUE(menu);
    // Looks an action up by its command number. A command that isn't in the menu is reported as a
    // failure, so the false returned for it can't pass as a disabled one.
    auto enabled = [menu](int command) {
        for (QAction *action : menu->actions())
            if (action->data().toInt() == command)
                return action->isEnabled();
        ADD_FAILURE() << command;
        return false;
    };
    EXPECT_FALSE(enabled(CMD_STYLE_ADD));
    dialog.List()->setCurrentRow(1);
    dialog.RunCommand(CMD_STYLE_DELETE);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], QStringLiteral("\"%1\"\n%2").arg(long_name, Resources_String(IDS_STYLE_DELETE_QUESTION)));
    EXPECT_EQ(dialog.List()->count(), 10) << "No keeps it";
    dialog.message_box = Box(IDYES);
    dialog.RunCommand(CMD_STYLE_DELETE);
    // The delete is written at once, without OK: P2 moves up to row 1 and slot 9 is already empty
    // in the store while the dialog is open.
    EXPECT_EQ(dialog.List()->count(), 9);
    EXPECT_EQ(dialog.List()->item(1)->text(), QStringLiteral("P2"));
    EXPECT_TRUE(enabled(CMD_STYLE_ADD));
    EXPECT_EQ(ReadSlot(9).name, QString());
    // The move commands follow the selection.
    dialog.List()->setCurrentRow(0);
    dialog.UpdateMoveCommands();
    EXPECT_FALSE(enabled(CMD_STYLE_MOVE_UP));
    EXPECT_TRUE(enabled(CMD_STYLE_MOVE_DOWN));
    // Row 8 is the last of the nine presets left, so only moving up remains.
    dialog.List()->setCurrentRow(8);
    dialog.UpdateMoveCommands();
    EXPECT_TRUE(enabled(CMD_STYLE_MOVE_UP));
    EXPECT_FALSE(enabled(CMD_STYLE_MOVE_DOWN));
}

// The move shows P0 P2 P1 but isn't stored. The add then brings the list back to the stored order,
// P0 P1 P2, with the new preset in slot 3.
TEST_F(StyleDialogsTest, AMoveThenAnAddDropsThePendingOrder)
{
    Fill(3);
    CStyleManagerDialog dialog;
    dialog.message_box = Box();
    // Takes the place of showing the edit dialog to a user: it opens it, types a name, presses OK
    // and hands back the result the manager acts on.
    dialog.run_edit = [](CStyleEditDialog *edit) {
        edit->Start();
        Kit_ItemAs<QLineEdit>(edit, IDC_STYLE_NAME)->setText(QStringLiteral("Added"));
        Send(edit, DLG_ID_OK);
        return edit->result();
    };
    ASSERT_TRUE(dialog.Start());
    dialog.List()->setCurrentRow(2);
    dialog.RunCommand(CMD_STYLE_MOVE_UP);
    dialog.RunCommand(CMD_STYLE_ADD);
    EXPECT_FALSE(dialog.Reordered());
    QStringList shown;
    for (int i = 0; i < dialog.List()->count(); i++)
        shown << dialog.List()->item(i)->text();
    EXPECT_EQ(shown, QStringList({"P0", "P1", "P2", "Added"}));
}

}  // namespace
