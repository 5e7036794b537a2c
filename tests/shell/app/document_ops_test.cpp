// document_ops_test.cpp: the active tab's page operations through the real
// main frame and engine host (offscreen), with pages from Python's
// http.server on loopback. Python's email parser reads the saved web
// archives; sha256sum checks the saved resource's bytes.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "engine/base/atoms.h"
#include "engine/base/dates.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/visit_table.h"
#include "engine/net/load_request.h"
#include "port/profile.h"
#include "port/registry.h"
#include "resources/resources.h"
#include "shell/app/app_object.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/app/loading_indicator.h"
#include "shell/app/main_frame.h"
#include "shell/app/main_frame_documents.h"
#include "shell/host/browser_host.h"
#include "shell/host/document_ops.h"
#include "shell/host/page_pane.h"
#include "shell/host/page_surface.h"
#include "shell/host/qt_wait.h"
#include "shell/test_app.h"

#include "python_server.h"

namespace {

// A PNG of one red pixel.
QByteArray Png()
{
    return QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de0000000c49444154"
                               "08d763f8cfc000000301010018dd8db00000000049454e44ae426082");
}

class DocumentOpsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home_.isValid() && pages_.isValid());
        setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
        Profile_SetRegistryKey("Brenholt", "QVB35");
        LoadingIndicator_UseManualClock(true);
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
        // The search definition the host reads at start.
        QDir(home_.path()).mkpath(QStringLiteral("data/search"));
        QFile src(home_.path() + QStringLiteral("/data/search/a.src"));
        ASSERT_TRUE(src.open(QIODevice::WriteOnly));
        src_port_file_ = src.fileName();
    }
    void TearDown() override
    {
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
    void Write(const QString &name, const QByteArray &bytes)
    {
        QString path = pages_.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Starts the server, the search definition pointing at it, then the browser.
    bool Start()
    {
        if (!server.Start(pages_.path(), QStringLiteral("{\"\": \"image/png\"}")))
            return false;
        QFile src(src_port_file_);
        EXPECT_TRUE(src.open(QIODevice::WriteOnly));
        src.write(QStringLiteral("<site name=\"Loop\"><action url=%1 method=GET>"
                                 "<query name=q charset=UTF-8></site>")
                      .arg(server.Url(QStringLiteral("find")))
                      .toUtf8());
        src.close();
        AppServices s;
        s.screen.width = 480, s.screen.height = 640, s.screen.dpi_x = s.screen.dpi_y = 96;
        s.make_pref = [] {
            auto pref = std::make_unique<CBrowserPref>();
            pref->SetDefaults();
            return pref;
        };
        s.frame.message_box = [this](QWidget *, const QString &text, const QString &caption, int style) {
            boxes.push_back(QStringLiteral("%1|%2|%3").arg(text, caption).arg(style));
            return box_answer;
        };
        s.make_host = [this](CBrowserPref *pref) -> std::unique_ptr<CBrowserHostBase> {
            auto made = std::make_unique<CBrowserHost>(Pref_HostPrefs(pref));
            made->SetRequestObserver([](EngineRequest *r, RequestAnswer *answer) {
                if (r->kind == REQUEST_LOAD)
                    answer->answer = 1;
            });
            return made;
        };
        app_ = std::make_unique<CQuorvel3App>(s);
        if (!app_->InitInstance(QString()))
            return false;
        frame = app_->MainFrame();
        host = static_cast<CBrowserHost *>(app_->Host());
        site = frame->Documents();
        return true;
    }
    BrowserWindow *Window() { return site->ActiveWindow(); }
    QString ShownUrl()
    {
        QString title, url, display;
        return GetCurrentPageInfo(site, &title, &url, &display) ? url : QString();
    }
    bool Shows(const QString &url)
    {
        bool shown = RunUntil([&] {
            BrowserWindow *w = Window();
            return ShownUrl() == url && w && w->all_loads == 0 && w->top_frame->document_load &&
                   (w->top_frame->page_view.flags & VIEW_ACTIVE);
        }, 20000);
        if (!shown)
            ADD_FAILURE() << "shows " << ShownUrl().toStdString() << " not " << url.toStdString();
        return shown;
    }
    bool Load(const QString &path)
    {
        OpenUrlInActiveTab(site, server.Url(path));
        return Shows(server.Url(path));
    }
    // A load of the address in the active page's loader, complete.
    LoadHandle *Fetch(const QString &url)
    {
        EngineContext *ctx = host->Engine();
        QByteArray bytes = url.toUtf8();
        Atom atom = Atom_Intern(bytes.constData(), (int32_t)bytes.size(), 0);
        LoadRequest request;
        LoadHandle *handle = nullptr;
        if (Loader_CreateRequest(&request, &ctx->loader, 0, METHOD_GET, nullptr, atom, CHARSET_UTF8, nullptr) == 0) {
            if (Loader_Submit(&ctx->loader, &request, &handle) != 0)
                handle = nullptr;
            Loader_ReleaseRequest(&request);
        }
        Atom_AddRef(atom, -1);
        if (handle && !RunUntil([&] { return LoadHandle_IsComplete(handle) != 0; }, 20000)) {
            LoadHandle_Release(handle);
            handle = nullptr;
        }
        return handle;
    }
    static QString Python(const QString &script, const QStringList &args)
    {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
    }

    QTemporaryDir home_, pages_;
    QString src_port_file_;
    PythonServer server;
    std::unique_ptr<CQuorvel3App> app_;
    CMainFrame *frame = nullptr;
    CBrowserHost *host = nullptr;
    CDocumentSite *site = nullptr;
    QStringList boxes;
    int box_answer = DOC_IDOK;
};

#define START()                                                   \
    if (!Start())                                                  \
        GTEST_SKIP() << "python's http.server cannot run here";

QString Box(int text, int caption, int style)
{
    return QStringLiteral("%1|%2|%3").arg(Resources_String(text), Resources_String(caption)).arg(style);
}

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

    // Find: a match does not beep, a miss does.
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

}  // namespace
