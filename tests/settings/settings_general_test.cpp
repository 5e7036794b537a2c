// settings_general_test.cpp: the General page's switches, the font dialog
// (its lists against fontconfig's own answer) and the start-page dialog,
// driven through the real sheet on the offscreen platform, with the store
// read back by Python's sqlite3.
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

#include "port/profile.h"
#include "settings/option_general.h"
#include "tests/settings/settings_fixture.h"

namespace {

using namespace settings_test;

// Drives the General page, index 0 of the sheet, with its font and start-page dialogs, and checks
// the stored values, the restart flag and the text the dialogs show. Run starts an in-process app
// and hands the test both sheet and page; the test's lambda must end the sheet itself with OnOK or
// OnCancel and return the matching code. InDialog sets a hook, clicks a page button and lets the
// lambda work the dialog that opens. The store is read after Run has returned, while the restart
// flag and preferences are read inside it, where the app still exists. Expected font lists come
// from fc-list, and the current page's address from a fake browser on its own thread.
class SettingsGeneralTest : public SettingsTest {
protected:
    void Run(std::function<int(CBrowserSettingSheet &, CBrowserOptionGeneral &)> drive)
    {
        CBrowserSettingApp app(Services([&](CBrowserSettingSheet &sheet) {
            EXPECT_TRUE(sheet.OnInitDialog());
            // The cast is not checked at run time, so index 0 must stay the General page.
            auto *page = static_cast<CBrowserOptionGeneral *>(sheet.OptionPage(0));
            return drive(sheet, *page);
        }));
        EXPECT_FALSE(app.InitInstance());
        app.ExitInstance();
    }
    // Clicks `button` of the page with `work` run inside the dialog it opens.
    static void InDialog(CBrowserOptionGeneral &page, int button, std::function<void(QDialog &)> work)
    {
        // Tells a dialog that opened from a click that did nothing, in which case `work` and its
        // checks would be skipped silently.
        bool ran = false;
        Settings_SetDialogShownHook([&](QDialog &d) {
            ran = true;
            work(d);
        });
        auto *b = Kit_ItemAs<QPushButton>(&page, button);
        ASSERT_TRUE(b);
        b->click();
        // The hook refers to locals of this call, so it must not stay installed after it.
        Settings_SetDialogShownHook(nullptr);
        EXPECT_TRUE(ran);
    }
    static QStringList Items(QComboBox *list)
    {
        QStringList items;
        // A null list gives no items, so the caller's comparison fails instead of crashing.
        for (int i = 0; list && i < list->count(); i++)
            items << list->itemText(i);
        return items;
    }
    static std::string Joined(const std::set<QString> &names)
    {
        return QStringList(names.begin(), names.end()).join(" | ").toStdString();
    }
    // fontconfig's families for a pattern: each font's first family name
    // (`first`) and all its names (`all`).
    struct FcNames {
        // A font can have several family names on one line. From "DejaVu Sans,DejaVu Sans Light",
        // `first` gets "DejaVu Sans" and `all` gets both. Being sets, they also merge the styles
        // that repeat a family.
        std::set<QString> first, all;
    };
    static FcNames FcFamilies(const QString &pattern)
    {
        QProcess fc;
        fc.start("fc-list", {pattern, "family"});
        // Waits without a time limit; the result is false when fc-list cannot be started.
        EXPECT_TRUE(fc.waitForFinished(-1));
        FcNames names;
        for (const QString &line : QString::fromUtf8(fc.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
            const QStringList family = line.split(',');
            names.first.insert(family.first().trimmed());
            for (const QString &name : family)
                names.all.insert(name.trimmed());
        }
        return names;
    }
    // The list holds every font's first name and no name fontconfig lacks.
    static void ExpectFaces(const FcNames &expected, const QStringList &shown, const char *what)
    {
        // Two one-way checks instead of equality, because the list may also show a font's further
        // names. For a font named "A,B", a list with A or with A and B passes, while B alone
        // fails.
        const std::set<QString> got(shown.begin(), shown.end());
        for (const QString &f : expected.first)
            EXPECT_TRUE(got.count(f)) << what << ": " << f.toStdString() << " missing from " << Joined(got);
        for (const QString &f : got)
            EXPECT_TRUE(expected.all.count(f)) << what << ": " << f.toStdString() << " is not " << Joined(expected.all);
    }
};

TEST_F(SettingsGeneralTest, SwitchesReachTheStoreOnlyWithOk)
{
    struct Case {
        const char *name;
        int id;
    } cases[] = {{"fSoftkey", 1150}, {"WindowResize", 1387}, {"VisualBookmark", 2025}, {"UseQuorvelDefault", 1435}};
    for (const Case &c : cases) {
        // Both passes start from 0 and click once; only the ending differs.
        for (bool ok : {false, true}) {
            ASSERT_TRUE(WriteProfileInt("BrowserPref", c.name, 0));
            // Taken after the 0 is written, so that row is part of the snapshot. Comparing whole
            // tables shows that Cancel changed no other key either.
            const QString before = StoreRows();
            Run([&](CBrowserSettingSheet &sheet, CBrowserOptionGeneral &page) {
                auto *box = Kit_ItemAs<QCheckBox>(&page, c.id);
                EXPECT_TRUE(box) << c.name;
                // A gtest ASSERT cannot be used in a lambda that returns a value. The `if` guards
                // the pointer and still lets the sheet be ended below.
                if (box) {
                    EXPECT_FALSE(box->isChecked()) << c.name;
                    box->click();
                }
                ok ? sheet.OnOK() : sheet.OnCancel();
                return ok ? (int)KIT_IDOK : (int)KIT_IDCANCEL;
            });
            if (ok)
                EXPECT_TRUE(SectionValues("BrowserPref").contains(QString("\n%1=4:1\n").arg(c.name))) << c.name;
            else
                EXPECT_EQ(before, StoreRows()) << c.name;
        }
    }
    // The stored values show on the next opening.
    Run([&](CBrowserSettingSheet &sheet, CBrowserOptionGeneral &page) {
        // The last pass for each switch ended with OK, so the four of them are stored as 1 by now.
        for (const Case &c : cases)
            EXPECT_TRUE(Kit_ItemAs<QCheckBox>(&page, c.id)->isChecked()) << c.name;
        sheet.OnCancel();
        return (int)KIT_IDCANCEL;
    });
}

TEST_F(SettingsGeneralTest, FaceFilterAndMatch)
{
    QStringList many;
    // Gives "Face 00" to "Face 69"; the padding keeps the names in number order.
    for (int i = 0; i < 70; i++)
        many << QString("Face %1").arg(i, 2, 10, QChar('0'));
    // Treats names with an odd last digit as fixed-pitch, which splits the 70 into 35 and 35.
    auto fixedOdd = [](const QString &f) { return f.right(1).toInt() % 2 == 1; };
    // The last argument picks the side: true keeps the faces the predicate rejects, beginning with
    // "Face 00", and false those it accepts, beginning with "Face 01".
    QStringList variable = FontDialog_Faces(many, fixedOdd, true);
    QStringList fixed = FontDialog_Faces(many, fixedOdd, false);
    EXPECT_EQ(35, variable.size());
    EXPECT_EQ(35, fixed.size());
    EXPECT_EQ("Face 00", variable.first());
    EXPECT_EQ("Face 01", fixed.first());
    // With no fixed-pitch face all 70 qualify as proportional, and the result must be the first
    // FONT_LIST_LIMIT of them in the given order.
    auto none = [](const QString &) { return false; };
    QStringList capped = FontDialog_Faces(many, none, true);
    EXPECT_EQ(many.mid(0, FONT_LIST_LIMIT), capped);
    EXPECT_TRUE(FontDialog_Faces(many, none, false).isEmpty());

    const QStringList faces = {"Arial", "DejaVu Sans", "DejaVu Sans Mono", "Zed"};
    // The match is by beginning, ignores case, and takes the first hit: "dejavu" gives 1 although
    // face 2 begins the same way, and "DejaVu Sans M" gives 2. A name that fits nothing falls back
    // to 0.
    struct Case {
        const char *face;
        int index;
    } cases[] = {{"dejavu", 1}, {"DejaVu Sans M", 2}, {"zed", 3}, {"Nothing", 0}, {"", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(c.index, FontDialog_MatchFace(faces, c.face)) << c.face;
    // An empty list has no face to fall back to, so it gives -1.
    EXPECT_EQ(-1, FontDialog_MatchFace({}, "x"));
}

// The two lists are fontconfig's fixed-pitch families and the rest.
TEST_F(SettingsGeneralTest, FontListsFollowFontconfig)
{
    const FcNames mono = FcFamilies(":spacing=mono");
    const FcNames all = FcFamilies(":");
    // Without a fixed-pitch font installed, the check of the fixed list would have nothing to look
    // for.
    ASSERT_FALSE(mono.first.empty());
    FcNames proportional;
    // Tested against `mono.all` and not `mono.first`, so a family that a fixed-pitch font carries
    // as a second name does not count as proportional either.
    for (const QString &f : all.first)
        if (!mono.all.count(f))
            proportional.first.insert(f);
    for (const QString &f : all.all)
        if (!mono.all.count(f))
            proportional.all.insert(f);
    // Only the face is preset. The proportional box is expected to be checked below, so that is
    // its state when nothing is stored.
    ASSERT_TRUE(WriteProfileString("BrowserPref", "fUseFont", "DejaVu Sans"));
    Run([&](CBrowserSettingSheet &sheet, CBrowserOptionGeneral &page) {
        InDialog(page, IDC_GENERAL_FONT, [&](QDialog &d) {
            auto *list = Kit_ItemAs<QComboBox>(&d, IDC_FONT_LIST);
            auto *pitch = Kit_ItemAs<QCheckBox>(&d, IDC_FONT_PROPORTIONAL);
            ASSERT_TRUE(list && pitch);
            EXPECT_TRUE(pitch->isChecked());
            ExpectFaces(proportional, Items(list), "proportional");
            EXPECT_EQ("DejaVu Sans", list->currentText());
            pitch->click();
            ExpectFaces(mono, Items(list), "fixed");
            // The first face beginning with the current name.
            EXPECT_EQ("DejaVu Sans Mono", list->currentText());
            auto &font = static_cast<CBrowserOptionFontDialog &>(d);
            // The sample follows the list at once, before the dialog is accepted.
            EXPECT_EQ("DejaVu Sans Mono", font.SampleFont().family());
            EXPECT_EQ(22, font.SampleFont().pixelSize());
            d.reject();
        });
        // The dialog had moved on to another face when it was rejected, so both checks show that
        // Cancel leaves the flag and the preferences alone.
        EXPECT_EQ(0, page.m_restart);
        EXPECT_EQ("DejaVu Sans", CBrowserSettingApp::Instance()->m_pref.fUseFont);
        sheet.OnCancel();
        return (int)KIT_IDCANCEL;
    });
}

TEST_F(SettingsGeneralTest, FontDialogRestartFlag)
{
    // In the "case only" row the user touches nothing, yet the stored spelling differs from the
    // listed face: the restart flag is set, while the store keeps "dejavu sans". Toggling the
    // pitch also changes the face, because the fixed list settles on "DejaVu Sans Mono". The
    // cancelled row toggles both boxes and must end as it began.
    struct Case {
        const char *what, *stored;
        bool togglePitch, toggleClearType, ok;
        int restart;
        const char *face;   // fUseFont after the sheet's OK
        int proportional, clearType;
    } cases[] = {
        {"no change", "DejaVu Sans", false, false, true, 0, "DejaVu Sans", 1, 1},
        {"case only", "dejavu sans", false, false, true, 1, "dejavu sans", 1, 1},
        {"pitch", "DejaVu Sans", true, false, true, 1, "DejaVu Sans Mono", 0, 1},
        {"cleartype", "DejaVu Sans", false, true, true, 1, "DejaVu Sans", 1, 0},
        {"cancelled", "DejaVu Sans", true, true, false, 0, "DejaVu Sans", 1, 1},
    };
    for (const Case &c : cases) {
        // An earlier row saves its own choices, such as the Mono face, so the three values are
        // reset for each one.
        ASSERT_TRUE(WriteProfileString("BrowserPref", "fUseFont", c.stored));
        ASSERT_TRUE(WriteProfileInt("BrowserPref", "UseProportionalFont", 1));
        ASSERT_TRUE(WriteProfileInt("BrowserPref", "UseClearTypeFont", 1));
        Run([&](CBrowserSettingSheet &sheet, CBrowserOptionGeneral &page) {
            InDialog(page, IDC_GENERAL_FONT, [&](QDialog &d) {
                if (c.togglePitch)
                    Kit_ItemAs<QCheckBox>(&d, IDC_FONT_PROPORTIONAL)->click();
                if (c.toggleClearType)
                    Kit_ItemAs<QCheckBox>(&d, IDC_FONT_CLEARTYPE)->click();
                // Only the dialog's ending varies; the sheet always ends with OK. The cancelled
                // row thus shows that the sheet does not save what its dialog threw away.
                c.ok ? d.accept() : d.reject();
            });
            // Read before the sheet's OK, so it is closing the dialog that must have set the flag.
            EXPECT_EQ(c.restart, page.m_restart) << c.what;
            sheet.OnOK();
            return (int)KIT_IDOK;
        });
        const QString values = SectionValues("BrowserPref");
        EXPECT_TRUE(values.contains(QString("\nfUseFont=1:%1\n").arg(c.face))) << c.what << values.toStdString();
        EXPECT_TRUE(values.contains(QString("\nUseProportionalFont=4:%1\n").arg(c.proportional))) << c.what;
        EXPECT_TRUE(values.contains(QString("\nUseClearTypeFont=4:%1\n").arg(c.clearType))) << c.what;
    }
}

TEST_F(SettingsGeneralTest, StartPagePieces)
{
    // The order matters beyond the display: the cases below choose pieces by their index here.
    const QStringList pieces = CBrowserOptionStartPageDialog::Pieces();
    // The address templates name the site's place; what is typed after
    // choosing one takes that place.
    EXPECT_EQ((QStringList{"http://www.example.co.jp", "http://www.example.ne.jp", "http://www.example.or.jp",
                           "http://www.example.com", "http://", "file://", "www.", ".co.jp", ".ne.jp", ".or.jp", ".com"}),
              pieces);
    struct Case {
        std::vector<int> chosen;
        const char *typed;
        const char *text;
    } cases[] = {
        {{}, "", "http://start/"},
        {{0}, "", "http://www.example.co.jp"},
        {{0}, "shop", "http://www.shop.co.jp"},
        {{3}, "brenholt", "http://www.brenholt.com"},
        {{5}, "", "file://"},
        {{6}, "", "http://start/www."},
        {{6}, "shop", "http://start/www.shop"},
        {{10, 10}, "", "http://start/.com.com"},
        {{4, 6, 7}, "", "http://www..co.jp"},
        {{3, 1}, "", "http://www.example.ne.jp"},
    };
    ASSERT_TRUE(WriteProfileString("BrowserPref", "StartPageURL", "http://start/"));
    // Cancel of the dialog leaves the store as it was.
    const QString before = StoreRows();
    for (const Case &c : cases) {
        Run([&](CBrowserSettingSheet &sheet, CBrowserOptionGeneral &page) {
            InDialog(page, IDC_GENERAL_START_PAGE, [&](QDialog &d) {
                auto *list = Kit_ItemAs<QComboBox>(&d, IDC_START_PIECES);
                ASSERT_TRUE(list);
                EXPECT_EQ(pieces, Items(list));
                EXPECT_EQ(0, list->currentIndex());
                for (int i : c.chosen) {
                    list->setCurrentIndex(i);
                    // setCurrentIndex does not emit activated, which Qt sends only for a user's
                    // choice, so the test emits it by hand.
                    Q_EMIT list->activated(i);
                }
                d.reject();
            });
            sheet.OnCancel();
            return (int)KIT_IDCANCEL;
        });
    }
    // One comparison after the whole loop is enough, since a write by any case would still show
    // here.
    EXPECT_EQ(before, StoreRows());
    for (const Case &c : cases) {
        Run([&](CBrowserSettingSheet &sheet, CBrowserOptionGeneral &page) {
            InDialog(page, IDC_GENERAL_START_PAGE, [&](QDialog &d) {
                auto *list = Kit_ItemAs<QComboBox>(&d, IDC_START_PIECES);
                auto *edit = Kit_ItemAs<QLineEdit>(&d, IDC_START_URL);
                ASSERT_TRUE(list && edit);
                // Earlier cases have stored their own addresses, so the start text is set again.
                // This also leaves the cursor at the end with nothing selected.
                edit->setText("http://start/");
                for (int i : c.chosen)
                    Q_EMIT list->activated(i);
                if (*c.typed)
                    edit->insert(QString::fromUtf8(c.typed));
                EXPECT_EQ(QString(c.text), edit->text());
                d.accept();
            });
            sheet.OnOK();
            return (int)KIT_IDOK;
        });
        EXPECT_TRUE(SectionValues("BrowserPref").contains(QString("\nStartPageURL=1:%1\n").arg(c.text))) << c.text;
    }
}

// The current page comes from the running browser's answer in the store.
TEST_F(SettingsGeneralTest, StartPageFromTheRunningBrowser)
{
    struct Case {
        bool running;
        const char *shared, *shown;
    } cases[] = {{false, "", "http://"}, {true, "example.org/x", "http://example.org/x"},
                 {true, "ftp://host/y", "ftp://host/y"}, {true, "", "http://"}};
    for (const Case &c : cases) {
        // Declared outside the `if` so that the fake browser lives through Run and the checks
        // after it; it is shut down at the end of the pass.
        std::unique_ptr<FakeBrowser> browser;
        if (c.running)
            browser = std::make_unique<FakeBrowser>(browserPath_, [&](const ChannelMessage &m) {
                // Runs on the browser's thread before it answers, so the address is already in the
                // store when the waiting dialog goes on to read it.
                if (m.number == UM_SHARE_CURRENT_URL)
                    WriteProfileString("Share", "CurrentURL", c.shared);
            });
        Run([&](CBrowserSettingSheet &sheet, CBrowserOptionGeneral &page) {
            InDialog(page, IDC_GENERAL_START_PAGE, [&](QDialog &d) {
                Kit_ItemAs<QPushButton>(&d, IDC_START_CURRENT)->click();
                EXPECT_EQ(QString(c.shown), Kit_ItemAs<QLineEdit>(&d, IDC_START_URL)->text()) << c.shared;
                d.reject();
            });
            sheet.OnCancel();
            return (int)KIT_IDCANCEL;
        });
        if (browser) {
            std::vector<ChannelMessage> got = browser->Messages();
            // Guards front(), which is undefined on an empty vector.
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(UM_SHARE_CURRENT_URL, got.front().number);
            EXPECT_EQ(0, got.front().first);
        }
        // Clears the answer so that the next case cannot show this one's address.
        WriteProfileString("Share", "CurrentURL", "");
    }
}

}  // namespace
