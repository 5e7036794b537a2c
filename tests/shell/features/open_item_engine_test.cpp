// open_item_engine_test.cpp: the memo and history pages of the open-item
// sheets over the real main frame and engine host (offscreen), with pages
// from Python's http.server on loopback: memos written by the engine's
// saved-page writer (read back by qvsaved and Python's email parser), and
// the history filled from and pruned in the engine's visited list.
#include <QLineEdit>
#include <QTimer>

#include "engine/base/dates.h"
#include "engine/core/visit_table.h"
#include "shell/features/file_utils.h"
#include "shell/features/open_item_sheets.h"
#include "support/test_paths.h"

#include "shell/app/document_fixture.h"

namespace {

// Runs the open-item and add-item sheets against a live frame, engine and page server, and checks
// what reaches the disk, the active tab and the engine's visit table. A test calls START and then
// Bind, which ties the sheets to the frame and installs a runner that notes the sheet in current
// and queues steps. Steps must therefore be assigned before ShowOpenItemSheet, and they must end
// the sheet, by Post or by opening an item, because DoModal blocks until then. TearDown undoes the
// process-wide bindings.
class OpenItemEngineTest : public DocumentFixture {
protected:
    void WritePages() override
    {
        server_types = QStringLiteral("{\"\": \"image/png\"}");
        // One page with a picture and one without, so that saving is tried both with and without a
        // second resource.
        Write("pictured.html", "<html><head><title>Pictured</title></head><body><p>alpha</p>"
                               "<img src=\"pic.png\"></body></html>");
        Write("titled.html", "<html><head><title>Titled</title></head><body><p>alpha</p></body></html>");
        Write("other.html", "<html><head><title>Other</title></head><body>other</body></html>");
        Write("pic.png", Png());
    }
    void TearDown() override
    {
        // The runner installed by Bind captures this fixture, so the plain one has to be back
        // before the fixture is destroyed.
        OpenItem_RunSheet = [](CBrowserPropertySheet *sheet) { return sheet->DoModal(); };
        OpenItem_BindFrame(nullptr);
        SetTreeMessageBox(nullptr);
        CShellImageList::Destroy();
    }
    // Binds the sheets to the frame; each sheet runs `steps` once it is up.
    void Bind()
    {
        OpenItem_BindFrame(frame);
        CShellImageList::Create();
        // The remembered places outlive a sheet; emptied, they cannot make a sheet open where an
        // earlier test left off.
        CPagememo::Remembered() = {};
        CPagememoAdd::Remembered() = {};
        SetTreeMessageBox([this](QWidget *, const QString &text, const QString &, int) {
            shown.push_back(text);
            return (int)TREE_IDOK;
        });
        OpenItem_RunSheet = [this](CBrowserPropertySheet *sheet) {
            current = sheet;
            // Queued before DoModal and delivered by the loop it runs, when the sheet is up. The
            // sheet is the timer's context, so the call is dropped if the sheet is destroyed
            // first.
            QTimer::singleShot(0, sheet, [this] {
                // Moved out and emptied before running, so a later sheet without steps of its own
                // does not repeat these.
                std::function<void()> run = std::move(steps);
                steps = nullptr;
                if (run)
                    run();
            });
            return sheet->DoModal();
        };
        memos = GetMyDocumentsFolder() + QStringLiteral("/memos");
        ASSERT_TRUE(QDir().mkpath(memos));
    }
    // Returns standard output only. If the tool cannot be started the result is empty, and the
    // caller's search for entries fails.
    QString Qvsaved(const QString &file)
    {
        QProcess qvsaved;
        qvsaved.start(QString::fromStdString(TestPaths_Tools() + "/qvsaved"), {QStringLiteral("list"), file});
        qvsaved.waitForFinished(60000);
        return QString::fromUtf8(qvsaved.readAllStandardOutput());
    }
    // Loads the page and waits until its load has ended (the reload face).
    bool LoadWhole(const QString &path) { return Load(path) && RunUntil([&] { return frame->ReloadState(); }); }
    void Post(int command)
    {
        CBrowserPropertySheet *sheet = current;
        // Queued, so the sheet ends after the running steps have returned and not beneath them.
        // The pointer is copied because current may name another sheet by the time of delivery.
        QMetaObject::invokeMethod(sheet, [sheet, command] { sheet->OnCommand(command); }, Qt::QueuedConnection);
    }

    CBrowserPropertySheet *current = nullptr;
    std::function<void()> steps;
    QStringList shown;
    QString memos;
};

// A memo saved from the add sheet is a web archive of the page; opened from
// the memo page it shows again, and the reopen command comes back there.
TEST_F(OpenItemEngineTest, MemosAreSavedPagesThatOpenAgain)
{
    START();
    Bind();
    for (const char *name : {"pictured.html", "titled.html"}) {
        SCOPED_TRACE(name);
        const QString page_name = QString::fromLatin1(name);
        ASSERT_TRUE(Load(page_name));
        if (page_name == QStringLiteral("pictured.html")) {
            // The archive is to hold the picture, so saving must not come before it was asked for:
            // this waits for its request at the server, then the page is loaded again.
            ASSERT_TRUE(RunUntil([&] { return server.Requests().join(' ').contains(QStringLiteral("pic.png")); }));
            ASSERT_TRUE(Load(page_name));
        }
        steps = [&] {
            CPagememoAdd &page = static_cast<CAddItemSheet *>(current)->AddMemo();
            ASSERT_TRUE(page.PageCreated());
            ASSERT_TRUE(page.Tree()->SelectPath(memos));
            Post(KIT_IDOK);
        };
        EXPECT_TRUE(ShowOpenItemSheet(OPEN_ITEM_ADD_MEMO));
    }
    // No name was typed in the add sheet, so the file is called after the page's title:
    // pictured.html, titled Pictured, becomes Pictured.mht.
    const QString pictured = memos + QStringLiteral("/Pictured.mht");
    QString entries = Qvsaved(pictured);
    for (const char *part : {"pictured.html\ttext/html", "pic.png\timage/png"})
        EXPECT_TRUE(entries.contains(server.Url(QString()) + QString::fromLatin1(part))) << entries.toStdString();
    QString parts = Python(QStringLiteral("import email,sys\n"
                                          "m=email.message_from_bytes(open(sys.argv[1],'rb').read())\n"
                                          "print(m.get_content_type(), len([p for p in m.walk() if not p.is_multipart()]))\n"),
                           {pictured});
    // The 2 are the page and its picture. The multipart container is filtered out of the walk;
    // counted in, it would make 3.
    EXPECT_EQ(QStringLiteral("multipart/related 2"), parts.trimmed());
    const QString memo = memos + QStringLiteral("/Titled.mht");

    ASSERT_TRUE(LoadWhole(QStringLiteral("other.html")));
    steps = [&] {
        // The sheet opens on page 0; the first page command plus 1 leads to page 1, the memos. The
        // page must exist before its tree can be used.
        current->OnCommand(OPEN_ITEM_PAGE_COMMAND_FIRST + 1);
        CPagememo &page = static_cast<CBrowserOpenItemSheet *>(current)->Memos();
        ASSERT_TRUE(page.PageCreated());
        ASSERT_TRUE(page.Tree()->SelectPath(memo));
        page.OpenInPlace();
    };
    EXPECT_TRUE(ShowOpenItemSheet(0));
    EXPECT_EQ(1, frame->LastOpenItemPage());
    // The load goes on after the sheet has closed, so the title is polled. The string parts is
    // reused here to receive it.
    EXPECT_TRUE(RunUntil([&] { return GetPageTitle(site, &parts, nullptr) && parts == QStringLiteral("Titled"); }))
        << parts.toStdString();
    // A memo that does not parse is reported and opens nothing.
    const QString bad = memos + QStringLiteral("/Bad.mht");
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is no archive");
    }
    boxes.clear();
    bool stayed = false;
    steps = [&] {
        CPagememo &page = static_cast<CBrowserOpenItemSheet *>(current)->Memos();
        ASSERT_TRUE(page.Tree()->SelectPath(bad));
        page.OpenInPlace();
        // Read inside the steps, because after ShowOpenItemSheet returns the sheet has ended and
        // its state can no longer be asked for.
        stayed = current->isVisible() && !page.Opened();
        Post(KIT_IDCANCEL);
    };
    EXPECT_FALSE(ShowOpenItemSheet(1));
    EXPECT_TRUE(stayed);
    EXPECT_EQ(QStringList{Box(IDS_SAVED_PAGE_UNREADABLE, IDS_SAVED_PAGE_CAPTION, DOC_MB_ICONSTOP)}, boxes);
    // Closed without opening anything: the page it started with.
    steps = [&] { Post(KIT_IDCANCEL); };
    EXPECT_FALSE(ShowOpenItemSheet(2));
    EXPECT_EQ(2, frame->LastOpenItemPage());
}

// At the tab limit a memo opened "in a new tab" shows in the active tab.
TEST_F(OpenItemEngineTest, MemoInANewTabAtTheLimitLoadsInTheActiveTab)
{
    START();
    Bind();
    ASSERT_TRUE(Load(QStringLiteral("titled.html")));
    const QString memo = memos + QStringLiteral("/Kept.mht");
    ASSERT_TRUE(SaveActivePage(site, memo));
    while (frame->TabCount() < MAX_TABS)
        ASSERT_TRUE(frame->OpenNewTab());
    // Another page goes into the active tab first, so that the title Titled found at the end can
    // only come from the memo.
    ASSERT_TRUE(LoadWhole(QStringLiteral("other.html")));
    steps = [&] {
        CPagememo &page = static_cast<CBrowserOpenItemSheet *>(current)->Memos();
        ASSERT_TRUE(page.Tree()->SelectPath(memo));
        page.OnPageCommand(ID_MEMO_OPEN_NEW_TAB);
    };
    EXPECT_TRUE(ShowOpenItemSheet(1));
    EXPECT_EQ(MAX_TABS, frame->TabCount());
    QString title;
    EXPECT_TRUE(RunUntil([&] { return GetPageTitle(site, &title, nullptr) && title == QStringLiteral("Titled"); }))
        << title.toStdString();
}

// Visits at fixed times in the engine's list: grouped by day and host;
// deleting a host group takes its addresses out of the list.
TEST_F(OpenItemEngineTest, HistoryShowsAndPrunesTheEnginesVisits)
{
    START();
    Bind();
    EngineContext *ctx = host->Engine();
    ASSERT_TRUE(ctx);
    // Two visits share day 20000 and a host; the third lies one day earlier and has no title.
    // Second is inserted before First although its time is later, so the order expected in the
    // tree cannot come from the order of insertion.
    struct Visit {
        const char *url, *title;
        int32_t days, ms;
    } visits[] = {
        {"http://a.test/2", "Second", 20000, 50000000},
        {"http://a.test/1", "First", 20000, 40000000},
        {"http://b.test/", nullptr, 19999, 40000000},
    };
    for (const Visit &v : visits) {
        Atom atom = Atom_Intern(v.url, (int32_t)strlen(v.url), 0);
        HandleString title = v.title ? HStr_Create(v.title, (int32_t)strlen(v.title)) : nullptr;
        DateTime when{v.days, v.ms};
        ASSERT_EQ(0, VisitTable_Insert(&ctx->visits, atom, title, v.title ? CHARSET_UTF8 : -1, &when, 1));
        // The atom reference and the title handle belong to this loop, not to the table, so both
        // are given back after each insertion.
        Atom_AddRef(atom, -1);
        if (title)
            Heap_FreeHandleAndBlock(title);
    }
    auto visited = [&](const char *url) {
        // Interning takes a reference even for a mere lookup, which is why it is dropped again
        // before returning.
        Atom atom = Atom_Intern(url, (int32_t)strlen(url), 0);
        bool found = VisitTable_Find(&ctx->visits, atom) != 0;
        Atom_AddRef(atom, -1);
        return found;
    };
    steps = [&] {
        CHistory &page = static_cast<CBrowserOpenItemSheet *>(current)->History();
        CBrowserVisitLogTree *tree = page.Tree();
        QTreeWidgetItem *top = tree->Top();
        ASSERT_TRUE(top);
        ASSERT_EQ(2, top->childCount());
        QTreeWidgetItem *newest = top->child(0);
        ASSERT_EQ(1, newest->childCount());
        EXPECT_EQ("a.test", newest->child(0)->text(0));
        ASSERT_EQ(2, newest->child(0)->childCount());
        EXPECT_EQ("First", newest->child(0)->child(0)->text(0));
        EXPECT_EQ("Second", newest->child(0)->child(1)->text(0));
        EXPECT_EQ("http://b.test/", top->child(1)->child(0)->child(0)->text(0));   // no title: its address
        EXPECT_TRUE(tree->Check());
        tree->setCurrentItem(newest->child(0));
        page.OnPageCommand(ID_HISTORY_DELETE);
        // a.test was the only host of the newest day, so deleting its group takes the emptied day
        // along: 2 days become 1.
        EXPECT_EQ(1, top->childCount());
        EXPECT_TRUE(tree->Check());
        Post(KIT_IDCANCEL);
    };
    EXPECT_FALSE(ShowOpenItemSheet(2));
    // Cancelling the sheet does not bring the deleted visits back.
    EXPECT_FALSE(visited("http://a.test/1"));
    EXPECT_FALSE(visited("http://a.test/2"));
    EXPECT_TRUE(visited("http://b.test/"));
    // The visit file written at exit holds what is left.
    host->SaveVisitFile();
    QString file = Python(QStringLiteral("import glob,sys\nprint(glob.glob(sys.argv[1] + '/**/RE3.vis', recursive=True)[0])"),
                          {home_.path()})
                       .trimmed();
    ASSERT_FALSE(file.isEmpty());
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {QString::fromStdString(TestPaths_Source() + "/tests/tools/pkd_read.py"), file});
    ASSERT_TRUE(reader.waitForFinished(60000));
    // Errors are joined to the output so that a failing reader explains itself in the assertion
    // messages.
    QString records = QString::fromUtf8(reader.readAllStandardOutput() + reader.readAllStandardError());
    EXPECT_EQ(0, reader.exitCode()) << records.toStdString();
    // The reader's output is searched for addresses in lower-case hexadecimal, two digits a byte:
    // the letters http become 68747470.
    auto hex = [](const char *text) { return QString::fromLatin1(QByteArray(text).toHex()); };
    EXPECT_TRUE(records.contains(hex("http://b.test/"))) << records.toStdString();
    EXPECT_FALSE(records.contains(hex("http://a.test/1"))) << records.toStdString();
    EXPECT_FALSE(records.contains(hex("http://a.test/2"))) << records.toStdString();
}

}  // namespace
