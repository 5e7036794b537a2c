// settings_clear_test.cpp: the stored-data dialogs and their clear actions
// (a fake browser peer, or the files of a fixture folder listed by find),
// the cache folder and size rules and the move of the disk cache.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include "port/profile.h"
#include "settings/option_clear.h"
#include "settings/settings_choosers.h"
#include "shell/features/file_utils.h"
#include "shell/features/folder_select_dialog.h"
#include "tests/settings/settings_fixture.h"
#include "tests/shell/tree_dialogs.h"

namespace {

using namespace settings_test;

class SettingsClearTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        Settings_SetMessageBox([this](QWidget *, const QString &text, const QString &, int) {
            shown << text;
            return answer;
        });
    }
    void Run(std::function<bool(CBrowserOptionPage &)> drive)
    {
        CBrowserSettingApp app(Services([&](CBrowserSettingSheet &sheet) {
            EXPECT_TRUE(sheet.OnInitDialog());
            const bool ok = drive(*sheet.OptionPage(0));
            ok ? sheet.OnOK() : sheet.OnCancel();
            return ok ? (int)KIT_IDOK : (int)KIT_IDCANCEL;
        }));
        EXPECT_FALSE(app.InitInstance());
        app.ExitInstance();
    }
    static void InDialog(QWidget *owner, int button, std::function<void(QDialog &)> work)
    {
        bool ran = false;
        Settings_SetDialogShownHook([&](QDialog &d) {
            ran = true;
            work(d);
        });
        Kit_ItemAs<QPushButton>(owner, button)->click();
        Settings_SetDialogShownHook(nullptr);
        EXPECT_TRUE(ran);
    }
    void Touch(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // The fixture folder as find lists it (type and path, sorted).
    QStringList Listing(const QString &root)
    {
        QProcess find;
        find.start("find", {root, "-mindepth", "1", "-printf", "%y %P\n"});
        EXPECT_TRUE(find.waitForFinished(-1));
        QStringList lines = QString::fromUtf8(find.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        lines.sort();
        return lines;
    }
    // Data files, a cache with a link and a folder named like cache files,
    // and a target outside.
    void MakeFixture(const QString &data, const QString &cache, const QString &outside)
    {
        for (const char *name : {"RE3.his", "RE3.cok", "RE3.vis", "re3_webdata.dat", "other.txt"})
            Touch(data + "/" + name);
        for (const char *name : {"cache.fat", "a.dcf", "b.dcf", "keep.txt"})
            Touch(cache + "/" + name);
        QDir().mkpath(cache + "/sub.dcf");
        Touch(cache + "/sub.dcf/inner.dcf");
        Touch(outside + "/target.dcf");
        ASSERT_TRUE(QFile::link(outside + "/target.dcf", cache + "/x.dcf"));
    }
    QStringList shown;
    int answer = KIT_IDOK;
};

TEST_F(SettingsClearTest, DeletesExactlyTheNamedFiles)
{
    struct Case {
        int code;
        QStringList gone;   // find's lines that go
    } cases[] = {
        {CLEAR_CACHE, {"f cache/a.dcf", "f cache/b.dcf", "f cache/cache.fat", "l cache/x.dcf"}},
        {CLEAR_PAST_INPUT, {"f data/RE3.his"}},
        {CLEAR_COOKIES, {"f data/RE3.cok"}},
        {CLEAR_VISITED, {"f data/RE3.vis"}},
        {CLEAR_WEB_DATA, {"f data/re3_webdata.dat"}},
        {9, {}},
    };
    for (const Case &c : cases) {
        QTemporaryDir root;
        MakeFixture(root.path() + "/data", root.path() + "/cache", root.path() + "/outside");
        const QStringList before = Listing(root.path());
        Settings_DeleteDataFiles(c.code, root.path() + "/data", root.path() + "/cache");
        QStringList expected = before;
        for (const QString &line : c.gone)
            EXPECT_TRUE(expected.removeOne(line)) << c.code << line.toStdString();
        EXPECT_EQ(expected, Listing(root.path())) << c.code;
        EXPECT_TRUE(QFile::exists(root.path() + "/outside/target.dcf"));
    }
}

// With a browser running each action is the browser's: the codes arrive
// in order and no file goes, also when the question is refused nothing is sent.
TEST_F(SettingsClearTest, RunningBrowserClearsItsOwnData)
{
    FakeBrowser browser(browserPath_);
    ASSERT_TRUE(browser.opened);
    MakeFixture(GetInstallDir(), GetInstallDir() + "/cache", home_.path() + "/outside");
    const QStringList before = Listing(home_.path());
    size_t start = 0;
    Run([&](CBrowserOptionPage &) {
        start = browser.Messages().size();
        answer = KIT_IDCANCEL;
        for (int code = CLEAR_CACHE; code <= CLEAR_WEB_DATA; code++)
            Settings_ClearData(code);
        EXPECT_EQ(start, browser.Messages().size());
        answer = KIT_IDOK;
        for (int code = CLEAR_CACHE; code <= CLEAR_WEB_DATA; code++)
            Settings_ClearData(code);
        return false;
    });
    std::vector<ChannelMessage> got = browser.Messages();
    got.erase(got.begin(), got.begin() + (ptrdiff_t)start);
    ASSERT_EQ(5u, got.size());
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(UM_CLEAR_BROWSER_DATA, got[i].number);
        EXPECT_EQ(i + 1, got[i].first);
        EXPECT_EQ(0, got[i].second);
    }
    EXPECT_EQ(10, shown.size());
    // The fixture's files (the run adds its own store files beside them).
    const QRegularExpression fixture("RE3|re3_|other\\.txt|cache/|outside/");
    EXPECT_EQ(before.filter(fixture), Listing(home_.path()).filter(fixture));
    EXPECT_EQ(13, before.filter(fixture).size());
}

// Without a browser the cache button clears the record's folder, not the
// one typed into the dialog.
TEST_F(SettingsClearTest, CacheClearUsesTheRecordsFolder)
{
    const QString stored = home_.path() + "/stored", typed = home_.path() + "/typed";
    ASSERT_TRUE(WriteProfileString("BrowserPref", "L2CacheDir", stored));
    Touch(stored + "/cache.fat");
    Touch(stored + "/a.dcf");
    Touch(typed + "/a.dcf");
    Run([&](CBrowserOptionPage &page) {
        InDialog(&page, IDC_GENERAL_CACHE, [&](QDialog &d) {
            Kit_ItemAs<QLineEdit>(&d, IDC_CACHE_FOLDER)->setText(typed);
            Kit_ItemAs<QPushButton>(&d, IDC_CACHE_CLEAR)->click();
            d.reject();
        });
        return false;
    });
    EXPECT_FALSE(QFile::exists(stored + "/cache.fat"));
    EXPECT_FALSE(QFile::exists(stored + "/a.dcf"));
    EXPECT_TRUE(QFile::exists(typed + "/a.dcf"));
}

TEST_F(SettingsClearTest, CacheSizeAndFolderRules)
{
    struct Size {
        const char *typed;
        int result;
    } sizes[] = {{"1000", 1024}, {"9999", 5120}, {"0", 0}, {"128", 128}, {"-5", 128}, {"", 0}, {"129", 256}, {"5120", 5120}};
    for (const Size &s : sizes)
        EXPECT_EQ(s.result, Settings_NormaliseCacheSize(s.typed)) << s.typed;
    EXPECT_EQ("/Storage Card/MyCache", Settings_CleanCacheFolder("\\Storage Card\\My:Cache"));
    EXPECT_EQ("/a/bc", Settings_CleanCacheFolder("/a//b*?<>|\"c/"));
    EXPECT_EQ("/", Settings_CleanCacheFolder(":::"));
}

// The dialogs through the sheet: the size on focus loss, the folder and
// size on OK, the cookie and history mappings; a mode chosen in a
// cancelled dialog stays in the record, while the sheet's Cancel stores nothing.
TEST_F(SettingsClearTest, DialogValues)
{
    ASSERT_TRUE(WriteProfileInt("BrowserPref", "CookieMode", 7));
    ASSERT_TRUE(WriteProfileInt("BrowserPref", "VisitEntries", 5000));
    ASSERT_TRUE(WriteProfileInt("BrowserPref", "DaysToExpireVisits", 300));
    Run([&](CBrowserOptionPage &page) {
        InDialog(&page, IDC_GENERAL_CACHE, [&](QDialog &d) {
            auto *size = Kit_ItemAs<QComboBox>(&d, IDC_CACHE_SIZE);
            EXPECT_EQ(17, size->count());
            EXPECT_EQ("1024", size->currentText());
            d.show();
            d.activateWindow();
            size->lineEdit()->setFocus();
            EXPECT_TRUE(RunUntil([&] { return size->lineEdit()->hasFocus(); }));
            size->setEditText("1000");
            Kit_ItemAs<QLineEdit>(&d, IDC_CACHE_FOLDER)->setFocus();
            EXPECT_TRUE(RunUntil([&] { return size->currentText() == "1024"; }));
            size->setEditText("300");
            Kit_ItemAs<QLineEdit>(&d, IDC_CACHE_FOLDER)->setText("/tmp/My:Cache");
            d.accept();
        });
        InDialog(&page, IDC_GENERAL_COOKIE, [&](QDialog &d) {
            EXPECT_EQ(0, Kit_ItemAs<QComboBox>(&d, IDC_COOKIE_MODE)->currentIndex());
            d.accept();
        });
        InDialog(&page, IDC_GENERAL_HISTORY, [&](QDialog &d) {
            EXPECT_EQ("999", Kit_ItemAs<QLineEdit>(&d, IDC_HISTORY_ENTRIES)->text());
            EXPECT_EQ("99", Kit_ItemAs<QLineEdit>(&d, IDC_HISTORY_DAYS)->text());
            d.accept();
        });
        return true;
    });
    const QString v = "\n" + SectionValues("BrowserPref");
    for (const char *line : {"CacheLimit=4:384", "L2CacheTotalSize=4:384", "L2CacheContentSize=4:384", "CookieMode=4:1",
                             "VisitEntries=4:999", "DaysToExpireVisits=4:99", "L2CacheDir=1:/tmp/MyCache"})
        EXPECT_TRUE(v.contains(QString("\n%1\n").arg(line))) << line << v.toStdString();

    const QString before = StoreRows();
    Run([&](CBrowserOptionPage &page) {
        InDialog(&page, IDC_GENERAL_CACHE, [&](QDialog &d) {
            auto *modes = Kit_ItemAs<QComboBox>(&d, IDC_CACHE_MODE);
            modes->setCurrentIndex(2);
            Q_EMIT modes->activated(2);
            d.reject();
        });
        EXPECT_EQ(1024, CBrowserSettingApp::Instance()->m_pref.CacheMode);
        return false;
    });
    EXPECT_EQ(before, StoreRows());
}

// The size field is a combo box whose edit part is a CEditOnCombo: digits
// only, four at most, and on focus loss the value is put in range and
// rounded up to a multiple of 128; with the list closed Down stays in the
// edit. OK stores the last value shown.
TEST_F(SettingsClearTest, SizeFieldOnTheComboEdit)
{
    struct Case {
        const char *text;    // put into the field
        bool typed;          // typed key by key (else set as a paste would)
        const char *shown;   // after the focus left
    } cases[] = {
        {"1000", false, "1024"}, {"9999", false, "5120"}, {"0", false, "0"},     {"128", false, "128"},
        {"-5", false, "128"},    {"-5x", true, "128"},    {"12345", true, "1280"}, {"129", true, "256"},
    };
    Run([&](CBrowserOptionPage &page) {
        InDialog(&page, IDC_GENERAL_CACHE, [&](QDialog &d) {
            auto *size = Kit_ItemAs<QComboBox>(&d, IDC_CACHE_SIZE);
            auto *folder = Kit_ItemAs<QLineEdit>(&d, IDC_CACHE_FOLDER);
            auto *edit = dynamic_cast<CEditOnCombo *>(size->lineEdit());
            ASSERT_TRUE(edit);
            EXPECT_EQ(4, edit->maxLength());
            EXPECT_EQ(17, size->count());
            d.show();
            d.activateWindow();
            for (const Case &c : cases) {
                edit->setFocus();
                EXPECT_TRUE(RunUntil([&] { return edit->hasFocus(); })) << c.text;
                edit->clear();
                if (c.typed)
                    QTest::keyClicks(edit, c.text);
                else
                    size->setEditText(c.text);
                QTest::keyClick(edit, Qt::Key_Down);
                folder->setFocus();
                EXPECT_TRUE(RunUntil([&] { return folder->hasFocus(); })) << c.text;
                EXPECT_EQ(c.shown, size->currentText().toStdString()) << c.text;
            }
            d.accept();
        });
        return true;
    });
    const QString v = "\n" + SectionValues("BrowserPref");
    for (const char *line : {"CacheLimit=4:256", "L2CacheTotalSize=4:256", "L2CacheContentSize=4:256"})
        EXPECT_TRUE(v.contains(QString("\n%1\n").arg(line))) << line << v.toStdString();
}

// Browse (1001) opens the folder chooser at the folder last taken into the
// dialog (not at text typed since); the folder chosen replaces the field,
// Cancel leaves it; OK stores the field cleaned.
TEST_F(SettingsClearTest, BrowseChoosesTheCacheFolder)
{
    const QString stored = home_.path() + "/stored", a = home_.path() + "/a", colon = home_.path() + "/My:Cache";
    for (const QString &f : {stored, a, colon})
        ASSERT_TRUE(QDir().mkpath(f));
    struct Browse {
        QString typed;     // typed into the field before (empty: nothing)
        QString opensAt;   // selected when the chooser opens
        QString choose;    // chosen (empty: Cancel)
        QString field;     // the field afterwards
    };
    struct Case {
        const char *what;
        std::vector<Browse> browses;
        QString storedAfter;
    } cases[] = {
        {"choose", {{"", stored, a, a}}, a},
        {"cancel keeps the typed text", {{"/typed/x", stored, "", "/typed/x"}}, "/typed/x"},
        {"typed text is not the start", {{"/typed/x", stored, a, a}}, a},
        {"second browse starts at the first choice", {{"", stored, a, a}, {"", a, stored, stored}}, stored},
        {"a chosen name is cleaned on OK", {{"", stored, colon, colon}}, home_.path() + "/MyCache"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteProfileString("BrowserPref", "L2CacheDir", stored));
        Run([&](CBrowserOptionPage &page) {
            InDialog(&page, IDC_GENERAL_CACHE, [&](QDialog &d) {
                auto *field = Kit_ItemAs<QLineEdit>(&d, IDC_CACHE_FOLDER);
                EXPECT_EQ(stored, field->text());
                for (const Browse &b : c.browses) {
                    if (!b.typed.isEmpty())
                        field->setText(b.typed);
                    QString openedAt;
                    bool ran = false;
                    // The chooser runs inside the click: its work is queued first.
                    QMetaObject::invokeMethod(
                        &d,
                        [&] {
                            auto up = [] { return dynamic_cast<CFolderSelectDialog *>(QApplication::activeModalWidget()); };
                            ran = RunUntil([&] { return up() != nullptr; });
                            CFolderSelectDialog *chooser = up();
                            if (!chooser)
                                return;
                            CDirTreeBase::Item item = chooser->Tree()->SelectedItem();
                            openedAt = item ? chooser->Tree()->GetItemFullPath(item) : QString();
                            if (!b.choose.isEmpty())
                                ClickPath(chooser->Tree(), b.choose);
                            auto *bar = chooser->findChild<CDialogMenuBar *>();
                            if (bar)
                                bar->Button(b.choose.isEmpty() ? KIT_IDCANCEL : KIT_IDOK)->trigger();
                            else
                                chooser->reject();
                        },
                        Qt::QueuedConnection);
                    Kit_ItemAs<QPushButton>(&d, IDC_CACHE_BROWSE)->click();
                    EXPECT_TRUE(ran);
                    EXPECT_EQ(b.opensAt.toStdString(), openedAt.toStdString());
                    EXPECT_EQ(b.field.toStdString(), field->text().toStdString());
                }
                d.accept();
            });
            return true;
        });
        EXPECT_TRUE(("\n" + SectionValues("BrowserPref")).contains(QString("\nL2CacheDir=1:%1\n").arg(c.storedAfter)))
            << SectionValues("BrowserPref").toStdString();
    }
}

class CacheMoveTest : public SettingsClearTest {
protected:
    // The old cache with its index and entries; the record points at `to`.
    void Prepare(const QString &from, const QString &to)
    {
        for (const char *name : {"cache.fat", "a.dcf", "b.dcf", "c.dcf"})
            Touch(from + "/" + name);
        CBrowserSettingApp::Instance()->m_pref.L2CacheDir = to;
    }
};

TEST_F(CacheMoveTest, MovesAllOrNothing)
{
    const QString from = home_.path() + "/old", to = home_.path() + "/new/deeper";
    Run([&](CBrowserOptionPage &) {
        Prepare(from, to);
        EXPECT_TRUE(MoveCacheFolder(from));
        return false;
    });
    EXPECT_EQ((QStringList{"a.dcf", "b.dcf", "c.dcf", "cache.fat"}), QDir(to).entryList(QDir::Files, QDir::Name));
    EXPECT_TRUE(QDir(from).entryList(QDir::Files).isEmpty());

    // A move that fails (a folder in the way of c.dcf) puts back what moved.
    const QString to2 = home_.path() + "/blocked";
    QDir().mkpath(to2 + "/c.dcf");
    Touch(to2 + "/c.dcf/inside");
    Run([&](CBrowserOptionPage &) {
        Prepare(from, to2);
        EXPECT_FALSE(MoveCacheFolder(from));
        return false;
    });
    EXPECT_EQ((QStringList{"a.dcf", "b.dcf", "c.dcf", "cache.fat"}), QDir(from).entryList(QDir::Files, QDir::Name));
    EXPECT_TRUE(QDir(to2).entryList(QDir::Files).isEmpty());
}

TEST_F(CacheMoveTest, NothingMovesWhileTheBrowserRuns)
{
    FakeBrowser browser(browserPath_);
    ASSERT_TRUE(browser.opened);
    const QString from = home_.path() + "/old", to = home_.path() + "/new";
    Run([&](CBrowserOptionPage &) {
        Prepare(from, to);
        EXPECT_FALSE(MoveCacheFolder(from));
        return false;
    });
    EXPECT_EQ(QStringList{Resources_String(IDS_CACHE_MOVE_WHILE_RUNNING)}, shown);
    EXPECT_EQ(4, QDir(from).entryList(QDir::Files).size());
    EXPECT_TRUE(QDir(to).entryList(QDir::Files).isEmpty());
}

// The General page's OK moves the cache when its folder changed.
TEST_F(CacheMoveTest, GeneralPageOkMovesTheCache)
{
    const QString from = home_.path() + "/old", to = home_.path() + "/new";
    ASSERT_TRUE(WriteProfileString("BrowserPref", "L2CacheDir", from));
    for (const char *name : {"cache.fat", "a.dcf"})
        Touch(from + "/" + name);
    Run([&](CBrowserOptionPage &page) {
        InDialog(&page, IDC_GENERAL_CACHE, [&](QDialog &d) {
            Kit_ItemAs<QLineEdit>(&d, IDC_CACHE_FOLDER)->setText(to);
            d.accept();
        });
        return true;
    });
    EXPECT_EQ((QStringList{"a.dcf", "cache.fat"}), QDir(to).entryList(QDir::Files, QDir::Name));
    EXPECT_TRUE(("\n" + SectionValues("BrowserPref")).contains(QString("\nL2CacheDir=1:%1\n").arg(to)));
}

}  // namespace
