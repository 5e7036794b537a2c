// small_dialogs_test.cpp: window choice, file action, page properties,
// about (its build number) and splash, on the real widgets.
#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

#include "resources/resources.h"
#include "shell/app/small_dialogs.h"
#include "shell/host/qt_wait.h"
#include "shell/test_app.h"

namespace {

// Drives the dialogs through real modal runs and checks label text, widget state, returned codes
// and result fields. DoModal blocks, so a test first queues its clicks with WhenShown; the zero
// timer fires inside the nested event loop, waits until a modal widget is active and hands it to
// the callback. Queued after DoModal, the callback would come too late to close the dialog.
// Callbacks may capture the test's locals by reference because those locals outlive the DoModal
// call. The fixture sets the screen beforehand and looks for windows left open afterwards.
void WhenShown(std::function<void(QDialog *)> act)
{
    QTimer::singleShot(0, [act] {
        ASSERT_TRUE(RunUntil([] { return QApplication::activeModalWidget() != nullptr; }));
        act(qobject_cast<QDialog *>(QApplication::activeModalWidget()));
    });
}

// Goes through QAbstractButton::click, so toggling and signals run as for a user and a disabled
// button ignores it. On a missing id the ASSERT leaves just this helper; the calling callback goes
// on.
void Click(QDialog *d, int id)
{
    auto *b = Kit_ItemAs<QAbstractButton>(d, id);
    ASSERT_TRUE(b) << id;
    b->click();
}

class SmallDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        Resources_SetScreen({96, 240, 320});
    }
    // Zeroes the screen values so that they do not carry over into later tests. A dialog still
    // visible here could be taken for the active modal one by a later WhenShown.
    void TearDown() override
    {
        Resources_SetScreen({0, 0, 0});
        for (QWidget *w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible()) << "left open: " << w->metaObject()->className();
    }
};

TEST_F(SmallDialogsTest, WindowChoice)
{
    struct State {
        bool new_enabled, current_enabled, new_checked, current_checked;
    };
    auto state = [](QDialog *d) {
        auto *n = Kit_ItemAs<QRadioButton>(d, IDC_CHOICE_NEW);
        auto *c = Kit_ItemAs<QRadioButton>(d, IDC_CHOICE_CURRENT);
        return State{n->isEnabled(), c->isEnabled(), n->isChecked(), c->isChecked()};
    };
    {   // five tabs: the current window is chosen and a new one refused; the stop box toggles both
        CWindowChoiceDialog dialog(nullptr, 5);
        dialog.script = true;
        std::vector<State> seen;
        WhenShown([&](QDialog *d) {
            seen.push_back(state(d));
            Click(d, IDC_CHOICE_STOP);
            seen.push_back(state(d));
            Click(d, IDC_CHOICE_STOP);
            seen.push_back(state(d));
            Click(d, IDC_CHOICE_REMEMBER);
            // Both boxes are ticked by the time Cancel is clicked, so the false values checked
            // below come from Cancel itself.
            Click(d, IDC_CHOICE_STOP);
            Click(d, KIT_IDCANCEL);
        });
        EXPECT_EQ(KIT_IDCANCEL, dialog.DoModal());
        ASSERT_EQ(3u, seen.size());
        EXPECT_FALSE(seen[0].new_enabled);
        EXPECT_TRUE(seen[0].current_enabled);
        EXPECT_TRUE(seen[0].current_checked);
        EXPECT_FALSE(seen[0].new_checked);
        EXPECT_FALSE(seen[1].new_enabled || seen[1].current_enabled) << "stop ticked";
        EXPECT_TRUE(seen[2].new_enabled && seen[2].current_enabled) << "stop cleared";
        EXPECT_EQ(1, dialog.choice);
        EXPECT_FALSE(dialog.stop) << "Cancel reports stop 0";
        EXPECT_FALSE(dialog.remember) << "Cancel reports remember 0";
    }
    // A click of 0 leaves the radio buttons alone, so the last row checks the default: four tabs
    // keep the new window chosen (choice 0), where five tabs gave choice 1. The stop box is
    // enabled or not according to script.
    struct Case {
        int tabs;
        bool script;
        int click;   // radio button clicked
        int choice;
        bool stop_enabled;
    } cases[] = {
        {1, true, IDC_CHOICE_CURRENT, 1, true},
        {1, false, IDC_CHOICE_NEW, 0, false},
        {4, true, 0, 0, true},
    };
    for (const Case &c : cases) {
        CWindowChoiceDialog dialog(nullptr, c.tabs);
        dialog.script = c.script;
        bool stop_enabled = false;
        WhenShown([&](QDialog *d) {
            stop_enabled = Kit_Item(d, IDC_CHOICE_STOP)->isEnabled();
            if (c.click)
                Click(d, c.click);
            Click(d, IDC_CHOICE_REMEMBER);
            Click(d, KIT_IDOK);
        });
        EXPECT_EQ(KIT_IDOK, dialog.DoModal());
        EXPECT_EQ(c.choice, dialog.choice) << c.tabs << c.click;
        EXPECT_EQ(c.stop_enabled, stop_enabled);
        EXPECT_TRUE(dialog.remember);
    }
}

// The box is ticked in both runs, so check must come back true after OK and false after Cancel.
// The message carries markup to show that the label prints the tags instead of rendering them.
TEST_F(SmallDialogsTest, FileAction)
{
    for (int button : {KIT_IDOK, KIT_IDCANCEL}) {
        CFileActionDialog dialog(QStringLiteral("<i>open?</i>"), QStringLiteral("viewer"), QStringLiteral("/tmp/a b"));
        QString message;
        WhenShown([&](QDialog *d) {
            auto *label = Kit_ItemAs<QLabel>(d, IDC_FILE_MESSAGE);
            EXPECT_EQ(Qt::PlainText, label->textFormat());
            message = label->text();
            EXPECT_EQ(QStringLiteral("viewer"), Kit_ItemAs<QLabel>(d, IDC_FILE_APPLICATION)->text());
            EXPECT_EQ(QStringLiteral("/tmp/a b"), Kit_ItemAs<QLabel>(d, IDC_FILE_PATH)->text());
            Click(d, IDC_FILE_CHECK);
            Click(d, button);
        });
        EXPECT_EQ(button, dialog.DoModal());
        EXPECT_EQ(QStringLiteral("<i>open?</i>"), message);
        EXPECT_EQ(button == KIT_IDOK, dialog.check) << button;
    }
}

TEST_F(SmallDialogsTest, PagePropertiesShowTheLoad)
{
    // Size text of an untouched template, expected where the dialog leaves that label alone: sizes
    // 0 and -1 show no number of their own, while 7 and 1234 are printed.
    QString template_size;
    {
        QDialog probe;
        ASSERT_TRUE(Kit_BuildTemplate(&probe, DLG_PAGE_PROPERTIES, Frame_CurrentScreen()));
        template_size = Kit_ItemAs<QLabel>(&probe, IDC_PROP_SIZE)->text();
    }
    // The scheme is matched with case counted, so the upper-case HTTP address gets the other kind.
    // An empty title becomes the no-title string when the leading flag is true; with the flag
    // false it stays empty.
    struct Case {
        PageFacts facts;
        int kind;   // 0: the template's text
        QString size;
        QString title;
        QString address;
    } cases[] = {
        {{true, "https://a.example/x", 1234, "text/html", "<b>T</b>"}, STR_KIND_HTTPS, "1234", "<b>T</b>",
         "https://a.example/x"},
        {{true, "HTTP://A.EXAMPLE/", -1, "text/html", ""}, STR_KIND_OTHER, template_size,
         Resources_String(STR_NO_TITLE), "HTTP://A.EXAMPLE/"},
        {{true, "http://a/", 0, "image/png", "t"}, STR_KIND_HTTP, template_size, "t", "http://a/"},
        {{true, "file:///tmp/x.html", 7, "text/html", "t"}, STR_KIND_FILE, "7", "t", "file:///tmp/x.html"},
        {{true, "", 7, "", "t"}, STR_KIND_OTHER, "7", "t", ""},
        {{false, "", 0, "", ""}, 0, template_size, "", ""},
    };
    for (const Case &c : cases) {
        CPagePropertiesDialog dialog(c.facts);
        QString kind, size, title, address;
        bool menu_bar = false;
        WhenShown([&](QDialog *d) {
            kind = Kit_ItemAs<QLabel>(d, IDC_PROP_KIND)->text();
            size = Kit_ItemAs<QLabel>(d, IDC_PROP_SIZE)->text();
            title = Kit_ItemAs<QLabel>(d, IDC_PROP_TITLE)->text();
            address = Kit_ItemAs<QLabel>(d, IDC_PROP_ADDRESS)->text();
            EXPECT_EQ(Qt::PlainText, Kit_ItemAs<QLabel>(d, IDC_PROP_TITLE)->textFormat());
            menu_bar = dialog.MenuBar() != nullptr;
            Click(d, IDC_PROP_CLOSE);
        });
        EXPECT_EQ(1, dialog.DoModal());
        EXPECT_EQ(c.kind ? Resources_String(c.kind) : QString(), kind) << c.facts.url.constData();
        EXPECT_EQ(c.size, size) << c.facts.url.constData();
        EXPECT_EQ(c.title, title);
        EXPECT_EQ(c.address, address);
        EXPECT_TRUE(menu_bar);
    }
    // Cancel (Escape) ends with 0.
    CPagePropertiesDialog dialog(PageFacts{});
    WhenShown([&](QDialog *d) { d->reject(); });
    EXPECT_EQ(0, dialog.DoModal());
}

// The build number, by the build date as the compiler writes it.
TEST_F(SmallDialogsTest, BuildNumber)
{
    // The number is the days since 1 December 2006 plus 2: 7 February 2008 is 433 days later,
    // which gives 435. Empty text, a missing day or day 40 falls back to 2, whereas 31 February is
    // cut to the 29th.
    struct Case {
        const char *date;
        int number;
    } cases[] = {
        {"Feb  7 2008", 435}, {"Dec  1 2006", 2},  {"Dec  3 2006", 4},
        {"Dec 17 2006", 18},  {"Jan 17 2007", 49}, {"Mar  5 2025", (int)QDate(2006, 12, 1).daysTo(QDate(2025, 3, 5)) + 2},
        {"Mar 25 2025", (int)QDate(2006, 12, 1).daysTo(QDate(2025, 3, 25)) + 2},
        {"Jul  4 2031", (int)QDate(2006, 12, 1).daysTo(QDate(2031, 7, 4)) + 2},
        {"Jly  4 2031", (int)QDate(2006, 12, 1).daysTo(QDate(2031, 7, 4)) + 2},
        {"Xyz  9 2007", (int)QDate(2006, 12, 1).daysTo(QDate(2007, 12, 9)) + 2},   // no month: December
        {"Feb 31 2008", (int)QDate(2006, 12, 1).daysTo(QDate(2008, 2, 29)) + 2},   // past the month's end
        {"", 2}, {"Dec", 2}, {"Dec 40 2006", 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.number, BuildNumberOf(c.date)) << c.date;

    // The date is passed in, so the label can be compared with a fixed number. OK is triggered on
    // the menu bar, not through Click.
    CAboutDialog about(nullptr, QStringLiteral("Feb  7 2008"));
    QString shown;
    WhenShown([&](QDialog *d) {
        shown = Kit_ItemAs<QLabel>(d, IDC_BUILD_NUMBER)->text();
        EXPECT_TRUE(Kit_ItemAs<QLabel>(d, IDC_PRODUCT_ID)->text().startsWith("ProductID : "));
        ASSERT_TRUE(about.MenuBar());
        about.MenuBar()->Button(KIT_IDOK)->trigger();
    });
    EXPECT_EQ(QDialog::Accepted, about.DoModal());
    EXPECT_EQ(QStringLiteral("BuildNo : 435"), shown);
}

// No callback is queued: the splash has to close by itself, or DoModal would not return. The main
// window is not shown; its geometry alone places the splash, so a 200 by 100 bitmap would land at
// (20, 110).
TEST_F(SmallDialogsTest, SplashPaintsAndEndsItself)
{
    QWidget main;
    main.setGeometry(0, 26, 240, 268);
    Kit_SetMainWindow(&main, false);
    CSplashDialog splash;
    EXPECT_EQ(0, splash.DoModal());
    // Withdrawn while main still exists, since main is a local that dies with this test.
    Kit_SetMainWindow(nullptr, false);
    EXPECT_GE(splash.Paints(), 1);
    QImage bitmap = Resources_Bitmap(BITMAP_SPLASH);
    EXPECT_EQ(bitmap.size(), splash.size());
    EXPECT_EQ(QPoint((240 - bitmap.width()) / 2, 26 + (268 - bitmap.height()) / 2), splash.pos());
    EXPECT_FALSE(splash.isVisible());
}

}  // namespace
