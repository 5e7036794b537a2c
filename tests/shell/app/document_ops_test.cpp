// document_ops_test.cpp: the active tab's page operations through the real
// main frame and engine host (offscreen), with pages from Python's
// http.server on loopback. Python's email parser reads the saved web
// archives; sha256sum checks the saved resource's bytes.
#include <QCryptographicHash>

#include "engine/base/dates.h"
#include "engine/base/handle_heap.h"
#include "engine/core/visit_table.h"

#include "shell/host/host_downloads.h"
#include "support/test_paths.h"

#include "document_fixture.h"

namespace {

class DocumentOpsTest : public DocumentFixture {
protected:
    void WritePages() override
    {
        server_types = QStringLiteral("{\"\": \"image/png\"}");
        Write("titled.html", "<html><head><title>Titled</title></head><body><p>alpha beta</p>"
                             "<img src=\"pic.png\"></body></html>");
        Write("dir/plain.html", "<html><body><p>no title here</p></body></html>");
        Write("keys.html", "<html><body><a href=\"one.html\" accesskey=\"1\">one</a> "
                           "<a href=\"letter.html\" accesskey=\"q\">letter</a></body></html>");
        Write("one.html", "<html><head><title>One</title></head><body>1</body></html>");
        Write("pic.png", Png());
        Write("img/pic", Png());
        Write("img/SHOT.PNG", Png());
        Write("img/photo.jpg", Png());
        // A page that keeps a cookie on its site, and one whose title says
        // which cookie and domain its script sees.
        Write("set.html", "<html><body><script>document.cookie = 'named=secret; path=/';</script>"
                          "<p>set</p></body></html>");
        Write("report.html", "<html><head><title>none</title></head><body><p>words</p><script>"
                             "document.title = 'c=' + document.cookie + ' d=' + document.domain;"
                             "</script></body></html>");
    }
    // The active page's title.
    QString Title()
    {
        QString title;
        return GetPageTitle(site, &title, nullptr) ? title : QStringLiteral("<none>");
    }
};

TEST_F(DocumentOpsTest, OpeningFoldersFilesAndArchives)
{
    START();
    ASSERT_TRUE(Load(QStringLiteral("titled.html")));
    QString saved = home_.filePath(QStringLiteral("page.mht"));
    EXPECT_TRUE(SaveActivePage(site, saved));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(Load(QStringLiteral("one.html")));
    QFile::copy(saved, home_.filePath(QStringLiteral("A.MHT")));
    QFile(home_.filePath(QStringLiteral("empty.mht"))).open(QIODevice::WriteOnly);
    QFile broken(home_.filePath(QStringLiteral("broken.mht")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("this is no archive\r\n");
    broken.close();

    struct Case {
        QString path;
        bool result;
        QString navigated;   // the address the active tab was sent to; empty: none
        QString box;         // the message shown; empty: none
    } cases[] = {
        {home_.path(), false, QString(), QString()},
        {pages_.path() + QStringLiteral("\\dir\\plain.html"), true,
         QStringLiteral("file://") + pages_.path() + QStringLiteral("/dir/plain.html"), QString()},
        {pages_.filePath(QStringLiteral("one.html")), true,
         QStringLiteral("file://") + pages_.filePath(QStringLiteral("one.html")), QString()},
        {home_.filePath(QStringLiteral("empty.mht")), false, QString(), QString()},
        {home_.filePath(QStringLiteral("broken.mht")), false, QString(),
         Box(IDS_SAVED_PAGE_UNREADABLE, IDS_SAVED_PAGE_CAPTION, DOC_MB_ICONSTOP)},
        {home_.filePath(QStringLiteral("A.MHT")), true, QString(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        boxes.clear();
        frame->GetActiveTab()->url.clear();
        EXPECT_EQ(c.result, OpenLocalFile(site, c.path));
        EXPECT_EQ(c.navigated, frame->GetActiveTab()->url);
        if (!c.navigated.isEmpty())
            EXPECT_TRUE(Shows(c.navigated));
        EXPECT_EQ(c.box.isEmpty() ? QStringList() : QStringList{c.box}, boxes);
    }
    // The archive's page is shown again from the file, not from the server.
    int requests = server.Requests().size();
    EXPECT_TRUE(Shows(server.Url(QStringLiteral("titled.html"))));
    QString title;
    EXPECT_TRUE(GetPageTitle(site, &title, nullptr));
    EXPECT_EQ(QStringLiteral("Titled"), title);
    EXPECT_EQ(requests, server.Requests().size());
}

TEST_F(DocumentOpsTest, SavedPageIsAMultipartArchiveWrittenWhole)
{
    START();
    ASSERT_TRUE(Load(QStringLiteral("titled.html")));
    ASSERT_TRUE(RunUntil([&] { return server.Requests().join(' ').contains(QStringLiteral("pic.png")); }));
    ASSERT_TRUE(Load(QStringLiteral("titled.html")));
    QString path = home_.filePath(QStringLiteral("saved.mht"));
    EXPECT_TRUE(SaveActivePage(site, path));
    QString parts = Python(QStringLiteral("import email,sys\n"
                                          "m=email.message_from_bytes(open(sys.argv[1],'rb').read())\n"
                                          "print(m.get_content_type())\n"
                                          "for p in m.walk():\n"
                                          "  if not p.is_multipart(): print(p.get_content_type(), p['Content-Location'])\n"),
                           {path});
    EXPECT_TRUE(parts.startsWith(QStringLiteral("multipart/related"))) << parts.toStdString();
    EXPECT_TRUE(parts.contains(QStringLiteral("text/html ") + server.Url(QStringLiteral("titled.html"))))
        << parts.toStdString();
    EXPECT_TRUE(parts.contains(QStringLiteral("image/png ") + server.Url(QStringLiteral("pic.png"))))
        << parts.toStdString();

    // Saving over it asks; Cancel leaves the file as it was.
    QByteArray before = [&] { QFile f(path); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    ASSERT_TRUE(Load(QStringLiteral("one.html")));
    box_answer = DOC_IDCANCEL;
    boxes.clear();
    EXPECT_FALSE(SaveActivePage(site, path));
    EXPECT_EQ(QStringList{Box(IDS_FILE_EXISTS, IDS_FILE_EXISTS_CAPTION, DOC_MB_OKCANCEL | DOC_MB_ICONQUESTION)}, boxes);
    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(before, again.readAll());

    // A page that cannot be collected (a blank tab) leaves the old file
    // whole, although the user agreed to replace it.
    box_answer = DOC_IDOK;
    boxes.clear();
    ASSERT_FALSE(OpenUrlInNewTab(site, QString()));
    EXPECT_TRUE(SaveActivePage(site, path));
    EXPECT_EQ((QStringList{Box(IDS_FILE_EXISTS, IDS_FILE_EXISTS_CAPTION, DOC_MB_OKCANCEL | DOC_MB_ICONQUESTION),
                           Box(IDS_PAGE_NOT_SAVED, IDS_PAGE_NOT_SAVED_CAPTION, DOC_MB_ICONSTOP)}),
              boxes);
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(before, kept.readAll());

    // A page that cannot be saved (a folder in the way of the file) leaves
    // no file behind and says so.
    box_answer = DOC_IDOK;
    boxes.clear();
    QString folder_target = home_.filePath(QStringLiteral("no/such/folder/x.mht"));
    EXPECT_TRUE(SaveActivePage(site, folder_target));
    EXPECT_EQ(QStringList{Box(IDS_PAGE_NOT_SAVED, IDS_PAGE_NOT_SAVED_CAPTION, DOC_MB_ICONSTOP)}, boxes);
    EXPECT_FALSE(QFile::exists(folder_target));
    EXPECT_EQ(QStringList{QStringLiteral("saved.mht")},
              QDir(home_.path()).entryList({QStringLiteral("saved*")}, QDir::Files | QDir::Hidden));
}

TEST_F(DocumentOpsTest, ResourceNamesAndBytes)
{
    START();
    ASSERT_TRUE(Load(QStringLiteral("titled.html")));
    struct Case {
        QString path;
        QString name, extension;
    } cases[] = {
        {QStringLiteral("img/pic"), QStringLiteral("pic"), QStringLiteral(".png")},
        {QStringLiteral("img/SHOT.PNG"), QStringLiteral("SHOT"), QStringLiteral(".PNG")},
        {QStringLiteral("img/photo.jpg"), QStringLiteral("photo"), QStringLiteral(".png")},
        {QStringLiteral("img/pic?x=1.gif"), QStringLiteral("pic"), QStringLiteral(".png")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString url = server.Url(c.path);
        LoadHandle *load = Fetch(url);
        ASSERT_NE(nullptr, load);
        site->held = HeldResource{url, load, LoadHandle_GetReceivedLength(load)};
        QString name, extension;
        EXPECT_TRUE(SuggestResourceFileName(site, &name, &extension));
        EXPECT_EQ(c.name, name);
        EXPECT_EQ(c.extension, extension);
        site->held = HeldResource();
        LoadHandle_Release(load);
    }

    // A long path gives a bounded name without separators.
    QString long_path = QStringLiteral("x/") + QString(4000, QLatin1Char('a')) + QStringLiteral("%5C%01b.txt");
    site->held = HeldResource{server.Url(long_path), nullptr, 0};
    QString name, extension;
    EXPECT_TRUE(SuggestResourceFileName(site, &name, &extension));
    EXPECT_EQ(200, name.toUtf8().size());
    EXPECT_FALSE(name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(1)));
    EXPECT_EQ(QStringLiteral(".txt"), extension);

    // The saved bytes are the served file's.
    LoadHandle *load = Fetch(server.Url(QStringLiteral("pic.png")));
    ASSERT_NE(nullptr, load);
    site->held = HeldResource{server.Url(QStringLiteral("pic.png")), load, LoadHandle_GetReceivedLength(load)};
    QString out = home_.filePath(QStringLiteral("saved.png"));
    EXPECT_TRUE(SaveResourceToFile(site, out));
    EXPECT_FALSE(SaveResourceToFile(site, home_.filePath(QStringLiteral("missing/saved.png"))));
    site->held = HeldResource();
    LoadHandle_Release(load);
    QProcess sum;
    sum.start(QStringLiteral("sha256sum"), {out, pages_.filePath(QStringLiteral("pic.png"))});
    ASSERT_TRUE(sum.waitForFinished());
    QStringList lines = QString::fromLatin1(sum.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(2, lines.size());
    EXPECT_EQ(lines[0].section(QLatin1Char(' '), 0, 0), lines[1].section(QLatin1Char(' '), 0, 0));
}

TEST_F(DocumentOpsTest, SearchFindTitlesVisitsAndKeys)
{
    START();
    // A search opens a new tab, even from a blank one, and asks the engine's query there.
    int tabs = frame->TabCount();
    SubmitSearchInNewTab(site, 0, QStringLiteral("caf\u00e9"));
    EXPECT_EQ(tabs + 1, frame->TabCount());
    EXPECT_EQ(0, site->last_search_engine);
    EXPECT_TRUE(RunUntil([&] {
        return server.Requests().contains(QStringLiteral("GET /find?q=caf%C3%A9 HTTP/1.1"));
    })) << server.Requests().join(QLatin1Char('\n')).toStdString();
    // An engine past the list's end opens nothing.
    tabs = frame->TabCount();
    SubmitSearchInNewTab(site, 5, QStringLiteral("x"));
    EXPECT_EQ(tabs, frame->TabCount());
    // The frame's own search command goes the same way.
    tabs = frame->TabCount();
    frame->Features()->Search(0, QStringLiteral("tea"));
    EXPECT_EQ(tabs + 1, frame->TabCount());
    EXPECT_TRUE(RunUntil([&] { return server.Requests().contains(QStringLiteral("GET /find?q=tea HTTP/1.1")); }));

    // Find: a match does not beep, a miss does.
    ASSERT_TRUE(Load(QStringLiteral("titled.html")));
    // So does the frame's own opening of a saved page.
    QString saved = home_.filePath(QStringLiteral("titled.mht"));
    EXPECT_TRUE(SaveActivePage(site, saved));
    EXPECT_TRUE(frame->Features()->OpenSavedPage(saved));
    EXPECT_FALSE(frame->Features()->OpenSavedPage(home_.filePath(QStringLiteral("missing.mht"))));
    ASSERT_TRUE(Load(QStringLiteral("titled.html")));
    auto *documents = static_cast<CMainFrameDocuments *>(site);
    int beeps = documents->beeps;
    EXPECT_GT(FindInActivePage(site, QStringLiteral("beta"), 0), 0);
    EXPECT_EQ(beeps, documents->beeps);
    EXPECT_LE(FindInActivePage(site, QStringLiteral("gamma"), 0), 0);
    EXPECT_EQ(beeps + 1, documents->beeps);

    // Titles: the document's, else the address's last segment.
    QString title;
    EXPECT_TRUE(GetPageTitle(site, &title, nullptr));
    EXPECT_EQ(QStringLiteral("Titled"), title);
    ASSERT_TRUE(Load(QStringLiteral("dir/plain.html")));
    EXPECT_TRUE(GetPageTitle(site, &title, nullptr));
    EXPECT_EQ(QStringLiteral("plain.html"), title);
    EXPECT_EQ(QStringLiteral("127.0.0.1:") + server.Url(QString()).section(QLatin1Char(':'), 2).chopped(1),
              GetUrlHostForDisplay(site, server.Url(QStringLiteral("dir/plain.html"))));

    // Visits: one without a title reads " "; removing drops it.
    EngineContext *ctx = host->Engine();
    QByteArray bare("http://untitled.test/");
    Atom atom = Atom_Intern(bare.constData(), (int32_t)bare.size(), 0);
    DateTime now{20000, 3600000};
    ASSERT_EQ(0, VisitTable_Insert(&ctx->visits, atom, nullptr, -1, &now, 1));
    Atom_AddRef(atom, -1);
    VisitIterator it{&ctx->visits, 0};
    bool seen = false;
    while (VisitLogEntry *entry = CollectVisitLog(&it)) {
        if (entry->url == QString::fromLatin1(bare)) {
            seen = true;
            EXPECT_EQ(QStringLiteral(" "), entry->title);
            EXPECT_GT(entry->filetime, 116444736000000000LL);
        }
        delete entry;
    }
    EXPECT_TRUE(seen);
    RemoveVisitedUrl(site, QString::fromLatin1(bare));
    it = VisitIterator{&ctx->visits, 0};
    QString t, u;
    int64_t when = 0;
    while (NextVisitEntry(&it, &t, &u, &when))
        EXPECT_NE(QString::fromLatin1(bare), u);

    // Keys: a letter is no keypad key; the digit activates its link.
    ASSERT_TRUE(Load(QStringLiteral("keys.html")));
    EXPECT_EQ(0, DocumentOps_KeypadChar(ctx, Window(), 'q'));
    frame->HostLink()->ForwardChar('1');
    EXPECT_TRUE(Shows(server.Url(QStringLiteral("one.html"))));
    EXPECT_FALSE(server.Requests().join(' ').contains(QStringLiteral("letter.html")));
}

TEST_F(DocumentOpsTest, StopAndNewTabs)
{
    START();
    ASSERT_TRUE(Load(QStringLiteral("titled.html")));
    EXPECT_TRUE(StopActiveTab(site));
    int tabs = frame->TabCount();
    EXPECT_FALSE(OpenUrlInNewTab(site, QString()));
    EXPECT_EQ(tabs + 1, frame->TabCount());
    EXPECT_TRUE(OpenUrlInNewTab(site, server.Url(QStringLiteral("one.html"))));
    EXPECT_EQ(tabs + 2, frame->TabCount());
    EXPECT_TRUE(Shows(server.Url(QStringLiteral("one.html"))));
}

// The frame's loads go through the host, and the caller learns what
// became of each: an address the engine refuses is said to be refused
// (and still reaches the page as an engine error); no tab, no window.
TEST_F(DocumentOpsTest, RefusedLoadsSayWhy)
{
    START();
    int errors = 0;
    seen = [&](EngineRequest *r) { errors += r->kind == REQUEST_ERROR; };
    struct Case {
        const char *name;
        QString url;
        HostLoadStatus status;
    } cases[] = {
        {"a served page", server.Url(QStringLiteral("one.html")), HostLoadStatus::Started},
        {"a scheme without a handler", QStringLiteral("qvnone://a.test/"), HostLoadStatus::Refused},
        {"an address that cannot be read", QStringLiteral("http://[::1/"), HostLoadStatus::Refused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int before = errors;
        EXPECT_EQ(c.status, frame->OpenUrlInActiveTab(c.url));
        if (c.status == HostLoadStatus::Started)
            EXPECT_TRUE(Shows(c.url));
        else
            EXPECT_TRUE(RunUntil([&] { return errors > before; }, 20000)) << "no engine error";
    }
    // The document operations pass the status on and still answer true.
    HostLoadStatus status = HostLoadStatus::Started;
    EXPECT_TRUE(OpenUrlInActiveTab(site, QStringLiteral("qvnone://b.test/"), &status));
    EXPECT_EQ(HostLoadStatus::Refused, status);
    // At the tab limit no tab opens, so there is no window to load into.
    while (frame->TabCount() < 5)
        ASSERT_TRUE(site->OpenNewTab());
    status = HostLoadStatus::Started;
    EXPECT_FALSE(OpenUrlInNewTab(site, server.Url(QStringLiteral("one.html")), &status));
    EXPECT_EQ(HostLoadStatus::NoWindow, status);
    EXPECT_EQ(5, frame->TabCount());
}

// The window compacts the engine's heap at its quiet moments (a load's
// end, an idle paint timer) and holds it from compacting on its own in
// between: once a page has loaded, an allocation that finds no room no
// longer moves every block.
TEST_F(DocumentOpsTest, TheHeapIsHeldFromCompactingBetweenQuietMoments)
{
    START();
    ASSERT_TRUE(Load(QStringLiteral("titled.html")));
    EXPECT_TRUE(RunUntil([] { return HeapCompactionHold == 1; })) << HeapCompactionHold;
}

// A saved page names the site it was saved from; opened again from its
// file, in each form and by each way a user opens one, its script runs as
// a local file: it sees neither that site's cookie nor its domain.
TEST_F(DocumentOpsTest, ASavedPageRunsAsItsFileNotAsTheSiteItNames)
{
    START();
    CRecordingDownloadDialogs dialogs;
    static_cast<CMainFrameDocuments *>(site)->SetDialogs(&dialogs);
    ASSERT_TRUE(Load(QStringLiteral("set.html")));
    ASSERT_TRUE(Load(QStringLiteral("report.html")));
    const QString live = QStringLiteral("c=named=secret d=127.0.0.1");
    ASSERT_TRUE(RunUntil([&] { return Title() == live; })) << Title().toStdString();
    const QString mht = home_.filePath(QStringLiteral("report.mht")), dat = home_.filePath(QStringLiteral("report.dat"));
    ASSERT_TRUE(SaveActivePage(site, mht));
    dialogs.file_select = 1;
    dialogs.selected = dat;
    ASSERT_TRUE(host->SavePage(Window()));

    struct Case {
        const char *name;
        std::function<bool()> open;
    } cases[] = {
        {"the frame's open saved page", [&] { return frame->Features()->OpenSavedPage(mht); }},
        {"the host's stored page, archive", [&] { dialogs.selected = mht; return host->OpenStoredPage(Window()); }},
        {"the host's stored page, stream", [&] { dialogs.selected = dat; return host->OpenStoredPage(Window()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Load(QStringLiteral("one.html")));
        ASSERT_TRUE(c.open());
        EXPECT_TRUE(RunUntil([&] { return Title().startsWith(QStringLiteral("c=")); })) << Title().toStdString();
        EXPECT_EQ("c= d=", Title().toStdString());
    }
    static_cast<CMainFrameDocuments *>(site)->SetDialogs(nullptr);
}

// Pages saved to and opened from the file the file-selection dialog chose.
TEST_F(DocumentOpsTest, StoredPagesByFileDialog)
{
    START();
    CRecordingDownloadDialogs dialogs;
    static_cast<CMainFrameDocuments *>(site)->SetDialogs(&dialogs);
    ASSERT_TRUE(Load(QStringLiteral("titled.html")));
    ASSERT_TRUE(RunUntil([&] { return server.Requests().join(' ').contains(QStringLiteral("pic.png")); }));
    ASSERT_TRUE(Load(QStringLiteral("titled.html")));
    auto list = [&](const QString &file, bool stream) {
        QProcess qvsaved;
        QStringList args{QStringLiteral("list")};
        if (stream)
            args << QStringLiteral("--stream");
        qvsaved.start(QString::fromStdString(TestPaths_Tools() + "/qvsaved"), args << file);
        qvsaved.waitForFinished(60000);
        return QString::fromUtf8(qvsaved.readAllStandardOutput());
    };
    struct Case {
        QString name;
        bool stream;
    } cases[] = {{QStringLiteral("PAGE.MHT"), false}, {QStringLiteral("page.dat"), true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        dialogs.file_select = 1;
        dialogs.selected = home_.filePath(c.name);
        EXPECT_TRUE(host->SavePage(Window()));
        QString entries = list(dialogs.selected, c.stream);
        EXPECT_TRUE(entries.contains(server.Url(QStringLiteral("titled.html")) + QStringLiteral("\ttext/html")))
            << entries.toStdString();
        EXPECT_TRUE(entries.contains(server.Url(QStringLiteral("pic.png")) + QStringLiteral("\timage/png")))
            << entries.toStdString();
        // The other form does not read it.
        EXPECT_EQ(QString(), list(dialogs.selected, !c.stream));
    }
    // Cancelled: nothing written, and no failure.
    dialogs.file_select = 0;
    dialogs.selected = home_.filePath(QStringLiteral("never.mht"));
    EXPECT_TRUE(host->SavePage(Window()));
    EXPECT_FALSE(QFile::exists(dialogs.selected));
    dialogs.file_select = 1;
    // A window with no page: true, and no dialog.
    dialogs.calls.clear();
    ASSERT_FALSE(OpenUrlInNewTab(site, QString()));
    EXPECT_TRUE(host->SavePage(Window()));
    EXPECT_TRUE(dialogs.calls.isEmpty()) << dialogs.calls.join(' ').toStdString();
    EXPECT_FALSE(QFile::exists(dialogs.selected));

    // Opening: the stream, the same path in other case (one kept string),
    // and the archive; each shows the page without asking the server.
    int requests = server.Requests().size();
    for (const QString &name : {QStringLiteral("page.dat"), QStringLiteral("PAGE.DAT"), QStringLiteral("PAGE.MHT")}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(OpenUrlInActiveTab(site, server.Url(QStringLiteral("one.html"))));
        ASSERT_TRUE(Shows(server.Url(QStringLiteral("one.html"))));
        requests = server.Requests().size();
        dialogs.selected = name == QStringLiteral("PAGE.DAT") ? home_.filePath(QStringLiteral("PAGE.dat")) : home_.filePath(name);
        EXPECT_TRUE(host->OpenStoredPage(Window()));
        EXPECT_TRUE(Shows(server.Url(QStringLiteral("titled.html"))));
        QString title;
        EXPECT_TRUE(GetPageTitle(site, &title, nullptr));
        EXPECT_EQ(QStringLiteral("Titled"), title);
        EXPECT_EQ(requests, server.Requests().size());
    }
    EXPECT_EQ(2, host->StoredPagePathCount());
    dialogs.file_select = 0;
    EXPECT_FALSE(host->OpenStoredPage(Window()));
    static_cast<CMainFrameDocuments *>(site)->SetDialogs(nullptr);
}

}  // namespace
