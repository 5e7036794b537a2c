// dialog_pictures_test.cpp: how the credentials dialog and a three-page
// sheet with its page menu open look on a 240 x 320 screen, against
// stored pictures (ImageMagick's compare counts the differing pixels).
// QV_STORE_PICTURES=1 writes the pictures instead.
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
    // Compares the picture with the stored one of that name.
    void ExpectLooksAsStored(const QImage &picture, const std::string &name)
    {
        const std::string stored = TestPaths_Source() + "/tests/data/dialogs/" + name;
        if (qEnvironmentVariableIntValue("QV_STORE_PICTURES")) {
            ASSERT_TRUE(picture.save(QString::fromStdString(stored)));
            return;
        }
        const std::string shot = dir_.path().toStdString() + "/" + name;
        ASSERT_TRUE(picture.save(QString::fromStdString(shot)));
        int status = -1;
        std::string out = CommandOutput("compare -metric AE -fuzz " + std::string(kFuzz) + " " + ShellQuote(shot) + " " +
                                            ShellQuote(stored) + " null: 2>&1",
                                        &status);
        // 0 alike, 1 different; anything else: no comparison made.
        ASSERT_TRUE(status == 0 || status == 1) << "compare failed: " << out;
        char *end = nullptr;
        long differing = std::strtol(out.c_str(), &end, 10);
        ASSERT_NE(out.c_str(), end) << "compare said: " << out;
        EXPECT_LE(differing, kTolerance) << name << ": " << out;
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
        picture = d->grab().toImage();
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
        // The sheet with the menu drawn where it stands over it.
        picture = sheet.grab().toImage();
        QPainter painter(&picture);
        painter.drawImage(sheet.mapFromGlobal(menu->pos()), menu->grab().toImage());
        painter.end();
        menu->hide();
        sheet.OnCommand(KIT_IDCANCEL);
    });
    EXPECT_EQ(KIT_IDCANCEL, sheet.DoModal());
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(QSize(240, 268), picture.size());
    ExpectLooksAsStored(picture, "sheet-page-menu-240x320.png");
}

}  // namespace
