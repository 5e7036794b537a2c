// document_fixture.h: the browser's main frame and engine host (offscreen)
// with pages from Python's http.server on loopback, for the tests of the
// document operations and downloads.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

#include "engine/base/atoms.h"
#include "engine/base/charset.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/page_view.h"
#include "engine/net/load_request.h"
#include "port/profile.h"
#include "port/registry.h"
#include "resources/resources.h"
#include "shell/app/app_object.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/app/document_ops.h"
#include "shell/app/loading_indicator.h"
#include "shell/app/main_frame.h"
#include "shell/app/main_frame_documents.h"
#include "shell/host/browser_host.h"
#include "shell/host/page_pane.h"
#include "shell/host/page_surface.h"
#include "shell/host/qt_wait.h"
#include "shell/test_app.h"

#include "python_server.h"

// A PNG of one red pixel.
inline QByteArray Png()
{
    return QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de0000000c49444154"
                               "08d763f8cfc000000301010018dd8db00000000049454e44ae426082");
}

// `size` bytes of a seeded random sequence (a download's body).
inline QByteArray RandomBytes(int size, unsigned seed)
{
    // The standard fixes the output of mt19937, so one seed gives the same bytes on every run and
    // platform. Each draw supplies one byte, its low eight bits; a size of 0 gives an empty array.
    std::mt19937 random(seed);
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() < size)
        bytes.append((char)(random() & 0xff));
    return bytes;
}

// A file's bytes, or "<missing>" when it cannot be read.
inline QByteArray FileBytes(const QString &path)
{
    // An empty file gives an empty array, so the marker keeps a missing file apart from one that
    // has no bytes.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Runs each test with its own home folder, page folder, server and browser. SetUp only prepares
// folders and process-wide settings; a test then calls Start, usually through START(), before it
// uses frame, host or site. TearDown undoes the settings, also when Start failed or never ran.
class DocumentFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home_.isValid() && pages_.isValid());
        setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
        Profile_SetRegistryKey("Brenholt", "QVB35");
        LoadingIndicator_UseManualClock(true);
        MakeSearchFolder();
        // Runs before Start, so an override can also set server_types, which Start hands to the
        // server.
        WritePages();
    }
    // The pages the test serves (Write each).
    virtual void WritePages() {}
    void MakeSearchFolder()
    {
        // The search definition the host reads at start.
        QDir(home_.path()).mkpath(QStringLiteral("data/search"));
        // Only the path is set here. Start writes the file, because its text needs the server's
        // address.
        src_port_file_ = home_.path() + QStringLiteral("/data/search/a.src");
    }
    void TearDown() override
    {
        // app_ is null when the server did not start. After a failed InitInstance it is set, and
        // ExitInstance still runs. The application goes first, before the registry and the shared
        // buffers are released.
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
        // The name is relative to the page folder and may hold folders: "dir/plain.html" creates
        // "dir" first. A failed ASSERT leaves only this function, not the test that called it.
        QString path = pages_.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Starts the server, the search definition pointing at it, then the browser.
    bool Start()
    {
        // The server must run first, since the search definition below contains its address and
        // the browser starts last.
        if (!server.Start(pages_.path(), server_types))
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
        // Records the message in place of a dialog. box_answer is read at each call, so a test can
        // change the reply between two operations.
        s.frame.message_box = [this](QWidget *, const QString &text, const QString &caption, int style) {
            boxes.push_back(QStringLiteral("%1|%2|%3").arg(text, caption).arg(style));
            return box_answer;
        };
        s.make_host = [this](CBrowserPref *pref) -> std::unique_ptr<CBrowserHostBase> {
            auto made = std::make_unique<CBrowserHost>(Pref_HostPrefs(pref));
            made->SetRequestObserver([this](EngineRequest *r, RequestAnswer *answer) {
                if (r->kind == REQUEST_LOAD)
                    answer->answer = 1;
                // Looked up at each request, so a test may set or replace the observer after
                // Start.
                if (seen)
                    seen(r);
            });
            return made;
        };
        app_ = std::make_unique<CQuorvel3App>(s);
        if (!app_->InitInstance(QString()))
            return false;
        frame = app_->MainFrame();
        // The cast holds because make_host above creates a CBrowserHost. These are borrowed
        // pointers, valid only while app_ lives.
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
        // A matching address alone is not enough: the window must also have no loads left, a
        // loaded document and an active view. The window can be null, so it is tested before its
        // fields are read.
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
        // The caller owns the returned handle and must pass it to LoadHandle_Release. Null means
        // the request could not be created or submitted, or did not complete in time.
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
        // Gives back the reference taken by Atom_Intern, on the failure paths too.
        Atom_AddRef(atom, -1);
        // A load that runs out of time is released here, so the caller has nothing to free after a
        // null.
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
        // Standard error is appended, so a script's traceback shows up in the text a test compares
        // or prints.
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
    }

    // Members are destroyed in reverse order: app_ before server, and server before the folders it
    // serves.
    QTemporaryDir home_, pages_;
    QString src_port_file_;
    PythonServer server;
    std::unique_ptr<CQuorvel3App> app_;
    CMainFrame *frame = nullptr;
    CBrowserHost *host = nullptr;
    CDocumentSite *site = nullptr;
    QStringList boxes;
    int box_answer = DOC_IDOK;
    QString server_types = QStringLiteral("{}");   // PythonServer::Start's types
    std::function<void(EngineRequest *)> seen;     // sees every request before the sink
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper.
#define START()                                                   \
    if (!Start())                                                  \
        GTEST_SKIP() << "python's http.server cannot run here";

// Builds the text that Start's message_box handler records, so both formats must change together.
// Text "A", caption "B" and style 16 give "A|B|16".
inline QString Box(int text, int caption, int style)
{
    return QStringLiteral("%1|%2|%3").arg(Resources_String(text), Resources_String(caption)).arg(style);
}
