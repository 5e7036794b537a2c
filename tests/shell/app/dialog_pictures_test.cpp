// dialog_pictures_test.cpp: how the credentials dialog and a three-page
// sheet with its page menu open look on a 240 x 320 screen, against
// stored pictures (ImageMagick's compare counts the differing pixels).
// QV_STORE_PICTURES=1 writes the pictures instead. Under QV_TEST_ON_X=1
// (dialog_pictures_xvfb_test runs it so on Xvfb) the pictures are the X
// screen's pixels where the dialog stands, its open menus included.
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "port/shell_model.h"
#include "resources/dialogs.h"
#include "resources/resources.h"
#include "shell/app/dialog_kit.h"
#include "shell/app/page_dialogs.h"
#include "shell/host/qt_wait.h"
#include "shell/test_app.h"
#include "support/command_output.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

namespace {

// Edges of text differ only in their anti-aliasing.
const char kFuzz[] = "10%";
const long kTolerance = 40;

class TitledPage : public MDialog {
public:
    explicit TitledPage(int title) : MDialog(183), title_(title) {}
    int GetTitleStringId() override { return title_; }

private:
    int title_;
};

class DialogPicturesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        Resources_SetScreen({96, 240, 320});
        ASSERT_TRUE(dir_.isValid());
    }
    void TearDown() override
    {
        Resources_SetScreen({0, 0, 0});
        Port_SetShellModel(-1);
        for (QWidget *w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible()) << "left open: " << w->metaObject()->className();
    }
    static bool OnX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }
    // The X screen's pixels where the widget stands.
    QImage ScreenPicture(const QWidget *widget)
    {
        const QPoint at = widget->mapToGlobal(QPoint(0, 0));
        const std::string png = dir_.path().toStdString() + "/screen.png";
        int status = -1;
        CommandOutput("import -window root -crop " + std::to_string(widget->width()) + "x" +
                          std::to_string(widget->height()) + "+" + std::to_string(at.x()) + "+" + std::to_string(at.y()) +
                          " +repage " + ShellQuote(png) + " 2>&1",
                      &status);
        return status == 0 ? QImage(QString::fromStdString(png)) : QImage();
    }
    // On X the screen's picture once the X server has drawn the widget as
    // stored (or the last one taken when it never does); else its own.
    QImage Picture(QWidget *widget, const std::string &name)
    {
        if (!OnX())
            return widget->grab().toImage();
        QImage picture;
        RunUntil([&] {
            picture = ScreenPicture(widget);
            long differing = Differing(picture, name, nullptr);
            return differing >= 0 && differing <= kTolerance;
        }, 20000);
        return picture;
    }
    // compare's count of the pixels that differ from the stored picture,
    // -1 when no comparison was made.
    long Differing(const QImage &picture, const std::string &name, std::string *said)
    {
        const std::string stored = TestPaths_Source() + "/tests/data/dialogs/" + name;
        const std::string shot = dir_.path().toStdString() + "/" + name;
        if (picture.isNull() || !picture.save(QString::fromStdString(shot)))
            return -1;
        int status = -1;
        std::string out = CommandOutput("compare -metric AE -fuzz " + std::string(kFuzz) + " " + ShellQuote(shot) + " " +
                                            ShellQuote(stored) + " null: 2>&1",
                                        &status);
        if (said)
            *said = out;
        // 0 alike, 1 different; anything else: no comparison made.
        char *end = nullptr;
        long differing = std::strtol(out.c_str(), &end, 10);
        return (status == 0 || status == 1) && end != out.c_str() ? differing : -1;
    }
    // Compares the picture with the stored one of that name.
    void ExpectLooksAsStored(const QImage &picture, const std::string &name)
    {
        const std::string stored = TestPaths_Source() + "/tests/data/dialogs/" + name;
        if (qEnvironmentVariableIntValue("QV_STORE_PICTURES")) {
            ASSERT_TRUE(picture.save(QString::fromStdString(stored)));
            return;
        }
        std::string said;
        long differing = Differing(picture, name, &said);
        ASSERT_GE(differing, 0) << "compare failed: " << said;
        EXPECT_LE(differing, kTolerance) << name << ": " << said << (OnX() ? " (on X)" : "");
    }

    QTemporaryDir dir_;
};

TEST_F(DialogPicturesTest, CredentialsDialog)
{
    QWidget owner;
    owner.setGeometry(0, 26, 240, 268);
    Kit_SetMainWindow(&owner, false);
    AuthQuestion q;
    q.origin = QStringLiteral("https://127.0.0.1:8443");
    q.secure = true;
    q.prompt = QStringLiteral("The server 127.0.0.1 asks for a name and password for \"t\".");
    q.user = QStringLiteral("alice");
    q.password = QStringLiteral("secret");
    QImage picture;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(RunUntil([] { return QApplication::activeModalWidget() != nullptr; }));
        QWidget *d = QApplication::activeModalWidget();
        // The caret blinks: the focus goes to a button.
        Kit_Item(d, KIT_IDOK)->setFocus();
        picture = Picture(d, "credentials-240x320.png");
        qobject_cast<QDialog *>(d)->reject();
    });
    CDialogPresenter presenter;
    presenter.RunAuthDialog(&q);
    Kit_SetMainWindow(nullptr, false);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(QSize(230, 244), picture.size());
    ExpectLooksAsStored(picture, "credentials-240x320.png");
}

TEST_F(DialogPicturesTest, ThreePageSheetWithItsPageMenu)
{
    Port_SetShellModel(SHELL_MODEL_TOUCH);
    TitledPage one(45004), two(45005), three(45006);
    CBrowserPropertySheet sheet;
    sheet.AddPage(&one);
    sheet.AddPage(&two);
    sheet.AddPage(&three);
    QImage picture;
    QTimer::singleShot(0, [&] {
        sheet.OnCommand(MENU_PAGE_FIRST + 1);
        QMenu *menu = sheet.MenuBar()->SubMenu(MENU_BAR_PAGES_BUTTON);
        QWidget *button = sheet.MenuBar()->widgetForAction(sheet.MenuBar()->Button(MENU_BAR_PAGES_BUTTON));
        Kit_Item(&two, KIT_IDOK)->setFocus();
        QPoint at = button->mapTo(&sheet, QPoint(0, 0));
        menu->popup(sheet.mapToGlobal(at) - QPoint(0, menu->sizeHint().height()));
        ASSERT_TRUE(RunUntil([&] { return menu->isVisible(); }));
        if (OnX()) {
            picture = Picture(&sheet, "sheet-page-menu-240x320.png");
        } else {
            // The sheet with the menu drawn where it stands over it.
            picture = sheet.grab().toImage();
            QPainter painter(&picture);
            painter.drawImage(sheet.mapFromGlobal(menu->pos()), menu->grab().toImage());
            painter.end();
        }
        menu->hide();
        sheet.OnCommand(KIT_IDCANCEL);
    });
    EXPECT_EQ(KIT_IDCANCEL, sheet.DoModal());
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(QSize(240, 268), picture.size());
    ExpectLooksAsStored(picture, "sheet-page-menu-240x320.png");
}

}  // namespace
