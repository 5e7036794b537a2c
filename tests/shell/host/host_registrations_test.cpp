// host_registrations_test.cpp: the Accept headers as a server receives them,
// the outside players' media types and the plain-text decision.
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/browser_window.h"
#include "engine/core/content_registry.h"
#include "engine/core/document_frame.h"
#include "engine/layout/frameset.h"
#include "engine/layout/page_view_ops.h"
#include "engine/core/wap_registration.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/net/content_classifier.h"
#include "engine/net/http_handler.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/host/browser_host.h"
#include "shell/host/host_registrations.h"
#include "shell/host/stub_main_frame.h"
#include "shell/host/qt_wait.h"
#include "shell/test_app.h"
#include "support/host_window.h"
#include "support/html_page_view.h"
#include "support/nginx.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/wml_fakes.h"

namespace {

// Records the head of each request and answers a small page.
class HeadServer {
public:
    // The handlers run inside the test's own event loop, so a request is answered while RunUntil
    // spins and not before. Both lambdas use this object's members through the captured pointer,
    // so the server has to outlive the loads made against it.
    HeadServer()
    {
        // Port 0 lets the system pick a free port, which the tests then read back through port().
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // A head can arrive in several pieces, so the bytes gather here until the
                    // blank line that ends it. The buffer is shared by every connection: requests
                    // have to come one after another, or their heads would run together.
                    buffer_ += s->readAll();
                    if (!buffer_.contains("\r\n\r\n"))
                        return;
                    // The 4 keeps the closing CR LF CR LF, so the last header line in the recorded
                    // head still ends in CR LF and can be matched as a whole line.
                    std::string head = buffer_.left(buffer_.indexOf("\r\n\r\n") + 4).toStdString();
                    heads_.push_back(head);
                    buffer_.clear();
                    // The path lies between the first two spaces. For "GET /a.html HTTP/1.1" the
                    // first space is at 3, start is 4 and the next space is at 11, which gives the
                    // 7 characters "/a.html". A query stays in the key, so "/clip.WMV?x=1" has to
                    // be registered in pages with its query.
                    size_t start = head.find(' ') + 1;
                    auto page = pages.find(head.substr(start, head.find(' ', start) - start));
                    if (page == pages.end()) {
                        s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 4\r\n"
                                 "Connection: close\r\n\r\nok\r\n");
                    } else {
                        // The header lines (none, or each ending in CR LF), then the body.
                        std::string reply = "HTTP/1.1 200 OK\r\n" + page->second.first +
                                            "Content-Length: " + std::to_string(page->second.second.size()) +
                                            "\r\nConnection: close\r\n\r\n" + page->second.second;
                        // The length is passed explicitly because a body may hold a zero byte, at
                        // which a plain C string would end.
                        s->write(reply.data(), (qint64)reply.size());
                    }
                    // Qt sends what is still waiting to be written before it closes the socket, so
                    // the reply is not cut short.
                    s->disconnectFromHost();
                });
                // Deletion is put off to the event loop, since the socket is still emitting its
                // own signal here.
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    // This is 0 when listen failed, which is why the tests assert a port above 0 before they load
    // anything.
    int port() const { return server_.serverPort(); }
    // By path: {header lines, body}; other paths get a small HTML page.
    std::map<std::string, std::pair<std::string, std::string>> pages;
    // Holds one entry per request, in order of arrival, so its size also counts the requests.
    const std::vector<std::string> &heads() const { return heads_; }

private:
    QTcpServer server_;
    QByteArray buffer_;
    std::vector<std::string> heads_;
};

// This and the two strings below each end in CR LF, so they can be joined with an Accept-Language
// line into the exact block expected in the request.
const char kAccept[] = "Accept: image/png, image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n";
const char kAcceptWap[] =
    "Accept: application/vnd.wap.xhtml+xml, application/xhtml+xml; profile=\"http://www.wapforum.org/xhtml\", "
    "text/vnd.wap.wml, image/vnd.wap.wbmp, */*\r\n";
const char kCharset[] = "Accept-Charset: Shift_JIS,utf-8;q=0.7,*;q=0.7\r\n";

// Gives each test a fresh set of preferences and puts the locale variables back afterwards, so a
// test may change LANG and its relatives without affecting the ones that follow.
class HostRegistrationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        pref.SetDefaults();
        pref.TankMainTankKB = 16384;
        for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char *v = std::getenv(name);
            // An unset variable is kept as nullopt, apart from one set to the empty string, so
            // that TearDown can unset the first and restore the second. The values are stored by
            // position: the names here and in TearDown must stay in the same order.
            saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    void TearDown() override
    {
        const char *names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
        for (int i = 0; i < 3; i++) {
            if (saved[i])
                setenv(names[i], saved[i]->c_str(), 1);
            else
                unsetenv(names[i]);
        }
    }
    // Hosts are built from this object's address through Pref_HostPrefs, so a test sets its
    // preferences before it constructs the host.
    CBrowserPref pref;
    std::vector<std::optional<std::string>> saved;
};

// Each case makes the full trip: locale and preference are set, a host is started on them, a page
// is loaded over a real socket, and the head the server recorded is compared with the expected
// text.
TEST_F(HostRegistrationsTest, AcceptHeadersReachTheServerByteForByte)
{
    struct Case {
        int use_wml;
        const char *lang;
        // Accept, Accept-Language and Accept-Charset as one block, so their order and the absence
        // of other headers between them are checked too.
        std::string lines;
    } cases[] = {
        {0, "en_GB.UTF-8", std::string(kAccept) + "Accept-Language: en\r\n" + kCharset},
        {1, "en_GB.UTF-8", std::string(kAcceptWap) + "Accept-Language: en\r\n" + kCharset},
        {0, "ja_JP.UTF-8", std::string(kAccept) + "Accept-Language: ja,en\r\n" + kCharset},
        {1, "ja_JP.UTF-8", std::string(kAcceptWap) + "Accept-Language: ja,en\r\n" + kCharset},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.use_wml) + " " + c.lang);
        // LC_ALL and LC_MESSAGES take precedence over LANG, so with either still set the machine's
        // own locale could decide the language instead of the case's.
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("LANG", c.lang, 1);
        pref.UseWML = c.use_wml;
        HeadServer server;
        ASSERT_GT(server.port(), 0);
        CStubMainFrame frame;
        CBrowserHost host(Pref_HostPrefs(&pref));
        ASSERT_TRUE(host.Init(&frame));
        frame.SetWake([&] { host.WakeEngine(); });
        EXPECT_EQ(1, host.RegisterExternalMediaTypes());
        // The return value is expected to equal the flag passed in: 1 with WML, 0 without.
        EXPECT_EQ(c.use_wml, BuildAcceptHeaders(host.Engine(), c.use_wml));
        HostWindow w(&host);
        w.record = false;   // the engine's own builders take the page
        ASSERT_TRUE(w.Open());
        ASSERT_EQ(1, host.LoadUrl(w.window, QString("http://127.0.0.1:%1/a.html").arg(server.port())));
        // LoadUrl just starts the load. The server lives on this same thread, so the event loop
        // has to run for it to accept the connection and reply.
        ASSERT_TRUE(RunUntil([&] { return w.finished > 0; }));
        ASSERT_EQ(1u, server.heads().size());
        const std::string &head = server.heads()[0];
        // The leading CR LF pins the block to the start of a header line, so a match in the middle
        // of another header does not count.
        EXPECT_NE(std::string::npos, head.find("\r\n" + c.lines)) << head;
        // Each header once.
        EXPECT_EQ(head.find("Accept:"), head.rfind("Accept:")) << head;
        w.Close();
        host.Term();
    }
}

// The same lookups are made before and after registration, which shows that the registration call
// is what brings the external type in.
TEST_F(HostRegistrationsTest, OutsidePlayersTypes)
{
    CStubMainFrame frame;
    CBrowserHost host(Pref_HostPrefs(&pref));
    ASSERT_TRUE(host.Init(&frame));
    MediaTypeRegistry *types = &host.Engine()->media_types;
    ContentHandlerRegistry *content = &host.Engine()->registries.content;
    auto handler_kind = [&](int32_t type) {
        ContentHandlerRecord record = {};
        // The kind starts at -1 and the lookup's result is ignored, so a type without a handler
        // shows up as -1.
        record.kind = -1;
        (void)ContentRegistry_GetHandler(content, ContentRegistry_Lookup(content, type), &record);
        return record.kind;
    };
    EXPECT_EQ(-1, handler_kind(MEDIA_TYPE_WMV_EXTERNAL));
    // The engine's own table maps the extension to its built-in type.
    EXPECT_NE(MEDIA_TYPE_WMV_EXTERNAL, MediaTypes_Lookup(types, "wmv", 3, MEDIA_BY_EXTENSION));
    EXPECT_EQ(1, host.RegisterExternalMediaTypes());
    // The same extension now gives the external type: the host's entry takes precedence over the
    // built-in mapping seen above.
    EXPECT_EQ(MEDIA_TYPE_WMV_EXTERNAL, MediaTypes_Lookup(types, "wmv", 3, MEDIA_BY_EXTENSION));
    for (const char *name : {"video/x-ms-wmv", "audio/x-ms-wma", "video/x-ms-asf", "video/x-ms-asx",
                             "audio/x-ms-wax", "video/x-ms-wvx"}) {
        SCOPED_TRACE(name);
        int32_t id = MediaTypes_Lookup(types, name, (int32_t)strlen(name), MEDIA_BY_NAME);
        EXPECT_GT(id, 0);
    }
    // This is the reverse lookup, from id to name. The loop above just asks that each name has an
    // id; here the id is tied to one particular name.
    EXPECT_STREQ("video/x-ms-wmv", MediaTypes_Name(types, MEDIA_TYPE_WMV_EXTERNAL));
    EXPECT_EQ(CONTENT_HANDLER_EXTERNAL, handler_kind(MEDIA_TYPE_WMV_EXTERNAL));
    host.Term();
}

// With smart frame handling off, frames and framesets lose the attributes
// that set their borders and fix their size; every other attribute and
// element keeps its own.
TEST_F(HostRegistrationsTest, FrameAttributesFollowSmartFrames)
{
    const std::string frameset =
        "<html><frameset cols=\"50%,50%\" border=\"3\" frameborder=\"0\">"
        "<frame src=\"a.html\" frameborder=\"0\" noresize name=\"left\" scrolling=\"no\">"
        "<frame src=\"b.html\" border=\"2\"></frameset></html>";
    const std::string body = "<body><iframe src=\"c.html\" frameborder=\"0\"></iframe>"
                             "<table border=\"1\"></table></body>";
    // These must be found whether smart frames are on or off. With them off, the frameborder="0"
    // in this list can come from the iframe alone, since the filters take it from the frameset and
    // the frame.
    const char *kept[] = {"cols=\"50%,50%\"", "src=\"a.html\"", "name=\"left\"", "scrolling=\"no\"",
                          "src=\"b.html\"", "src=\"c.html\"", "frameborder=\"0\"", "border=\"1\""};
    for (int smart : {1, 0}) {
        SCOPED_TRACE(smart);
        pref.fSmartFrameOperation = smart;
        CStubMainFrame frame;
        CBrowserHost host(Pref_HostPrefs(&pref));
        ASSERT_TRUE(host.Init(&frame));
        ASSERT_EQ(1, host.RegisterExternalMediaTypes());
        HtmlPages pages;
        pages.Start(host.Engine());
        PageDocument *pd = pages.Parse(frameset, {});
        ASSERT_NE(nullptr, pd);
        // The dump is copied out at once, because pd is reassigned by the next Parse and the host
        // is ended before the checks run.
        std::string frames = HtmlPages_Dump(pd);
        // The iframe and the table are parsed as a page of their own, since in HTML a frameset
        // stands in place of the body.
        pd = pages.Parse(body, {});
        ASSERT_NE(nullptr, pd);
        std::string iframe = HtmlPages_Dump(pd);
        pages.Stop();
        host.Term();
        // Matches a whole dump line, indentation included. That tells the frameset's attributes,
        // five spaces in, from those of its frames, seven spaces in.
        auto has = [](const std::string &dump, const std::string &line) {
            return dump.find("\n" + line + "\n") != std::string::npos;
        };
        // The frameset's and the frames' own attributes, as the dump indents them.
        EXPECT_EQ(smart == 1, has(frames, "|     border=\"3\"")) << frames;
        EXPECT_EQ(smart == 1, has(frames, "|     frameborder=\"0\"")) << frames;
        EXPECT_EQ(smart == 1, has(frames, "|       frameborder=\"0\"")) << frames;
        // An attribute written without a value is dumped with an empty one, so the bare noresize
        // appears as noresize="".
        EXPECT_EQ(smart == 1, has(frames, "|       noresize=\"\"")) << frames;
        // "border" is refused only on a frameset.
        EXPECT_TRUE(has(frames, "|       border=\"2\"")) << frames;
        for (const char *attribute : kept) {
            SCOPED_TRACE(attribute);
            EXPECT_NE(std::string::npos, (frames + iframe).find(attribute));
        }
    }
}

// The frame records of a real page follow the filters: with smart frames
// off, a frame's frameborder="0" is ignored (the frame keeps its
// frameset's border) and so is the frameset's (its border width stays 6);
// with smart frames on both are honoured (no border, width 2).
class SmartFramesTest : public PageRenderTest {};

// Loads a frameset page from a local nginx once with each setting, then reads the frame records
// that layout built, so the filters are checked through their effect and not by calling them.
TEST_F(SmartFramesTest, FrameRecordsFollowTheFilters)
{
    if (!Nginx_Available())
        GTEST_SKIP() << "nginx is not available";
    NginxServer server;
    ASSERT_TRUE(Nginx_Start(&server));
    // Stops nginx on every way out of the test, including the early return of a failed ASSERT.
    struct Stop {
        NginxServer *server;
        ~Stop() { Nginx_Stop(server); }
    } stop{&server};
    ASSERT_TRUE(Nginx_WriteFile(&server, "/cell.html", "<p>cell</p>"));
    ASSERT_TRUE(Nginx_WriteFile(&server, "/set.html", "<html><frameset frameborder=0><frame frameborder=0 "
                                                      "src=/cell.html></frameset></html>"));
    for (bool smart : {false, true}) {
        SCOPED_TRACE(smart);
        PageRender render;
        PageRenderOptions options;
        // The registration is done through the window's own context, with the smart frame option
        // of this pass. A failed ASSERT in here leaves just the lambda; the test body goes on.
        options.prepare_window = [smart](BrowserWindow *w) {
            HostRegistrationOptions registration;
            registration.smart_frames = smart;
            ASSERT_EQ(1, RegisterExternalMediaTypes(w->context, registration, nullptr));
        };
        ASSERT_TRUE(PageRender_Load(&render, Nginx_Url(&server, "/set.html"), options)) << render.error;
        PageView *view = &PageRender_Frame(&render)->page_view;
        // The page's first child record is the frameset, and the frame is the first entry of that
        // frameset's own list, so the records are reached in two steps.
        auto *set = FrameRecord_Frameset((FrameRecord *)PageList_First(view, view->child_frames));
        ASSERT_NE(nullptr, set);
        auto *frame = (FrameRecord *)PageList_First(view, &set->frame);
        ASSERT_NE(nullptr, frame);
        EXPECT_EQ(smart ? FRAMESET_NO_BORDER_WIDTH : FRAMESET_DEFAULT_BORDER, set->part.border_width);
        // The flag runs opposite to the setting: with smart frames on, frameborder=0 is honoured
        // and the border flag is clear; with them off, it stays set.
        EXPECT_EQ(!smart, (frame->flags & FRAME_RECORD_BORDER) != 0);
        PageRender_Close(&render);
    }
}

// Calls both filters directly, with the element given by name or by id. A null result means the
// attribute is refused; otherwise the row must be the one the unfiltered lookup finds.
TEST(FrameAttributeFilters, RefuseOnlyTheFrameAttributes)
{
    struct Case {
        const char *element;   // null: by id
        // Counts when the name is null; the rows with a name leave it at 0.
        int32_t element_id;
        const char *attribute;
        // The two answers differ where the engine's filtered table has no entry: border on a table
        // passes the HTML filter and is refused by the XHTML one.
        bool html, xhtml;      // the attribute's row is given
    } cases[] = {
        {"frame", 0, "frameborder", false, false},
        {"FRAME", 0, "noresize", false, false},
        {"frame", 0, "src", true, true},
        {"frame", 0, "border", true, true},
        {"frameset", 0, "border", false, false},
        {"frameset", 0, "frameborder", false, false},
        {"frameset", 0, "cols", true, true},
        {"iframe", 0, "frameborder", true, true},
        {nullptr, HTML_EL_FRAME, "frameborder", false, false},
        {nullptr, HTML_EL_IFRAME, "frameborder", true, true},
        {nullptr, -2, "frameborder", true, true},   // no element
        // Elements the engine's filtered table leaves out.
        {"table", 0, "border", true, false},
        {"blink", 0, "class", true, false},
        // An attribute the filtered table leaves out.
        {"frame", 0, "onload", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.element ? c.element : "#") + std::to_string(c.element_id) + " " + c.attribute);
        int32_t element_length = c.element ? (int32_t)strlen(c.element) : 0;
        int32_t length = (int32_t)strlen(c.attribute);
        // The unfiltered lookup must succeed first. Without this, a misspelt attribute in the
        // table above would pass as a refusal.
        const KeywordRow *expected = Html_FindAttribute(c.attribute, length);
        ASSERT_NE(nullptr, expected);
        const KeywordRow *html = FilterHtmlAttribute(c.element, element_length, c.element_id, c.attribute, length, 0);
        EXPECT_EQ(c.html, html != nullptr);
        if (html) {
            EXPECT_EQ(Html_RowId(expected), Html_RowId(html));
        }
        const KeywordRow *xhtml =
            FilterXhtmlAttribute(c.element, element_length, c.element_id, c.attribute, length, 0);
        EXPECT_EQ(c.xhtml, xhtml != nullptr);
        if (xhtml) {
            EXPECT_EQ(Html_RowId(expected), Html_RowId(xhtml));
        }
    }
}

// Traces of the rules: "HTML,Htm,xml" adds .html and .xml, as Htm becomes the .htm already there;
// "a,,b,a" skips the empty entry and the repeat. A list that begins with a dot adds nothing, so
// the jpg in ".png,jpg" is not taken either.
TEST(MimeTable, ListsAddNewLowerCaseExtensions)
{
    struct Case {
        const char *list;
        QStringList after;   // the table that starts as {".htm"}
    } cases[] = {
        {"HTML,Htm,xml", {".htm", ".html", ".xml"}},
        {"gif", {".htm", ".gif"}},
        {"a,,b,a", {".htm", ".a", ".b"}},
        {".png,jpg", {".htm"}},
        {nullptr, {".htm"}},
        {"", {".htm"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list ? c.list : "(null)");
        // Each case starts from a new table, so additions do not carry over.
        QStringList table = {".htm"};
        BuildMimeTable(&table, c.list);
        EXPECT_EQ(c.after, table);
    }
}

// Init alone must fill the table, as nothing is registered here. The comparison covers the order
// of the entries as well as their presence.
TEST_F(HostRegistrationsTest, EngineStartBuildsTheHostsMimeTable)
{
    CStubMainFrame frame;
    CBrowserHost host(Pref_HostPrefs(&pref));
    ASSERT_TRUE(host.Init(&frame));
    EXPECT_EQ((QStringList{".html", ".htm", ".wml", ".txt", ".xml", ".xsl", ".gif", ".jpeg", ".jpg", ".jpe", ".png",
                           ".wbmp", ".bmp", ".mng", ".url", ".mht", ".2bp", ".exe", ".vb", ".xip"}),
              host.MimeTable());
    host.Term();
}

// WAP support is asked of the engine only with UseWML, and the host notes
// whether the engine took it.
TEST_F(HostRegistrationsTest, WapRegistrationFollowsUseWml)
{
    // The middle layer separates asking from accepting: the engine is asked for WAP support, yet
    // must end up without it.
    enum Layer { RECORDER, REFUSING, OWN };   // the recorder, a recorder refusing its builder, the engine's own
    struct Case {
        int use_wml;
        Layer layer;
        bool on;
    } cases[] = {{0, RECORDER, false}, {1, RECORDER, true}, {1, REFUSING, false}, {1, OWN, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.use_wml) + " " + std::to_string(c.layer));
        pref.UseWML = c.use_wml;
        CStubMainFrame frame;
        CBrowserHost host(Pref_HostPrefs(&pref));
        ASSERT_TRUE(host.Init(&frame));
        RecordingWml wml;
        if (c.layer != OWN)
            RecordingWml_Install(&wml);
        // Has to be set before the registration call below, which is where the builder is started.
        wml.refuse_init = c.layer == REFUSING;
        EXPECT_EQ(1, host.RegisterExternalMediaTypes());
        RecordingWml_Uninstall();
        // A refused start still counts as one, because the recorder was called. With the engine's
        // own builder the recorder is not installed and sees nothing, so the count is 0 although
        // WAP is on.
        EXPECT_EQ(c.use_wml && c.layer != OWN ? 1u : 0u, wml.inits.size());
        EngineContext *ctx = host.Engine();
        // The host's note, the context's switch, the WAP mode and the display handler for WML must
        // all agree.
        EXPECT_EQ(c.on, host.WapOn());
        EXPECT_EQ(c.on, (ctx->switches & SWITCH_WAP_REGISTERED) != 0);
        EXPECT_EQ(c.on, (ctx->wap_mode & WAP_MODE_ON) != 0);
        ContentHandlerRecord record = {};
        record.kind = -1;
        (void)ContentRegistry_GetHandler(&ctx->registries.content,
                                         ContentRegistry_Lookup(&ctx->registries.content, MEDIA_WML), &record);
        EXPECT_EQ(c.on, record.kind == CONTENT_HANDLER_DISPLAY);
        // The host's Accept line is the last word in every case.
        char buffer[512];
        // The expected text follows the preference and not the outcome: in the refusing case WAP
        // is off, but the WAP form of the Accept line is still expected.
        const char *text = AcceptHeaderText(c.use_wml, UserLanguageIsJapanese(), buffer, sizeof buffer);
        ASSERT_NE(nullptr, text);
        // The headers are kept behind a heap handle. The pointer is used between lock and unlock,
        // so the comparison has to come before Heap_Unlock.
        const char *headers = (const char *)Heap_Lock(ctx->net->library.default_headers);
        EXPECT_STREQ(text, headers);
        Heap_Unlock(ctx->net->library.default_headers);
        host.Term();
    }
}

// A load through the host's engine, complete: its handle (the caller
// releases it), or null.
LoadHandle *LoadThroughHost(CBrowserHost *host, const std::string &url)
{
    ResourceLoader *loader = &host->Engine()->loader;
    LoadRequest request;
    LoadHandle *handle = nullptr;
    if (Loader_CreateRequestFromText(&request, loader, 0, METHOD_GET, nullptr, nullptr, url.data(),
                                     (int32_t)url.size(), CHARSET_UTF8, nullptr) != 0)
        return nullptr;
    // A failed submit clears the handle instead of returning at once, so that the request is
    // released on both paths.
    if (Loader_Submit(loader, &request, &handle) != 0)
        handle = nullptr;
    Loader_ReleaseRequest(&request);
    if (!handle)
        return nullptr;
    host->WakeEngine();
    // The load needs the event loop to make progress. If it does not complete in time, the handle
    // is released here, as the caller gets null and has nothing to release.
    if (!RunUntil([&] { return LoadHandle_IsComplete(handle) != 0; })) {
        LoadHandle_Release(handle);
        return nullptr;
    }
    return handle;
}

// The types and charsets the engine decides with the host's decisions in
// place, for what the server declares and sends.
TEST_F(HostRegistrationsTest, LoadDecisionsOfTheHost)
{
    // The first half loads each path and checks the type the engine settled on. The second half
    // keeps two finished loads open and asks the charset decision about them, with several
    // detection families.
    HeadServer server;
    ASSERT_GT(server.port(), 0);
    // The zero bytes at 1500 and 500 stand on either side of the end of the examined window: the
    // first goes unseen and the body counts as text, the second is seen and makes it an octet
    // stream.
    const std::string printable(2000, 'a');
    std::string late_zero = printable;
    late_zero[1500] = '\0';   // beyond the bytes examined
    std::string early_zero = printable;
    early_zero[500] = '\0';
    struct Case {
        const char *path;
        std::string headers;
        std::string body;
        int32_t type;
    } cases[] = {
        // The file name's type 10001 wins over any declaration.
        {"/movie.wmv", "Content-Type: text/plain\r\n", "just words", MEDIA_TYPE_WMV_EXTERNAL},
        {"/clip.wmv", "", "just words", MEDIA_TYPE_WMV_EXTERNAL},
        {"/clip.WMV?x=1", "Content-Type: text/html\r\n", "<html>x</html>", MEDIA_TYPE_WMV_EXTERNAL},
        // Nothing declared: printable text is plain text, markup is markup.
        {"/notes", "", "just some words\r\n\tand more", MEDIA_TYPE_TEXT_PLAIN},
        {"/late", "", late_zero, MEDIA_TYPE_TEXT_PLAIN},
        {"/early", "", early_zero, MEDIA_OCTET_STREAM},
        {"/page", "", "<html><body>x</body></html>", MEDIA_TYPE_TEXT_HTML},
        // Declared types keep the engine's own rules.
        {"/a.txt", "Content-Type: text/plain\r\n", "just words", MEDIA_TYPE_TEXT_PLAIN},
        {"/b", "Content-Type: text/html\r\n", "just words", MEDIA_TYPE_TEXT_HTML},
    };
    for (const Case &c : cases)
        server.pages[c.path] = {c.headers, c.body};
    // Kept out of the table because it serves the charset checks below: its declared charset must
    // win over what the bytes suggest.
    server.pages["/latin"] = {"Content-Type: text/plain; charset=iso-8859-1\r\n", "caf\xe9"};
    CStubMainFrame frame;
    CBrowserHost host(Pref_HostPrefs(&pref));
    ASSERT_TRUE(host.Init(&frame));
    ASSERT_EQ(1, host.RegisterExternalMediaTypes());
    frame.SetWake([&] { host.WakeEngine(); });
    host.ResumeEngine();
    std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        LoadHandle *handle = LoadThroughHost(&host, base + c.path);
        ASSERT_NE(nullptr, handle);
        EXPECT_EQ(c.type, LoadHandle_GetContentType(handle));
        LoadHandle_Release(handle);
    }

    // The last-resort charset: the response's, else the detection family's
    // detector on the bytes, UTF-8 for a family without one, none without a family.
    LoadHandle *latin = LoadThroughHost(&host, base + "/latin");
    ASSERT_NE(nullptr, latin);
    LoadHandle *notes = LoadThroughHost(&host, base + "/notes");
    ASSERT_NE(nullptr, notes);
    // Searches for the first family without a detector instead of naming one, so the test does not
    // depend on which family that is. Entries with no family at all are passed over.
    int32_t plain_family = -1;
    for (int32_t f = 0; f < CHARSET_FAMILY_COUNT && plain_family < 0; f++)
        if (Charset_Family(f) && !Charset_Family(f)->detect)
            plain_family = f;
    ASSERT_GE(plain_family, 0);
    ASSERT_TRUE(Charset_Family(FAMILY_JAPANESE) && Charset_Family(FAMILY_JAPANESE)->detect);
    // 64 repeats of 12 bytes give the detector 768 bytes to judge by.
    std::string sjis;
    for (int i = 0; i < 64; i++)
        sjis += "\x82\xa0\x82\xa2\x82\xa4\x93\xfa\x96\x7b\x8c\xea";   // kana and kanji
    // In the latin row the declared charset wins although the bytes are Shift_JIS; the notes load
    // declares none, so there the family decides. Both -1 and CHARSET_FAMILY_COUNT, one past the
    // last index, lie outside the range and give -1.
    struct CharsetCase {
        LoadHandle *handle;
        int32_t family;
        std::string bytes;
        int32_t charset;
    } charsets[] = {
        {latin, FAMILY_JAPANESE, sjis, CHARSET_ISO_8859_1},
        {notes, FAMILY_JAPANESE, sjis, CHARSET_SHIFT_JIS},
        {notes, plain_family, sjis, CHARSET_UTF8},
        {notes, -1, sjis, -1},
        {notes, CHARSET_FAMILY_COUNT, sjis, -1},
    };
    for (const CharsetCase &c : charsets) {
        SCOPED_TRACE(c.family);
        ContentClassifier classifier;
        Classifier_Init(&classifier, &host.Engine()->loader_params, c.handle);
        // Set after Classifier_Init, so that the initial state cannot replace the family of this
        // case.
        classifier.detection_family = c.family;
        EXPECT_EQ(c.charset, DecideLoadCharset(&classifier, c.bytes.data(), (int32_t)c.bytes.size()));
        Classifier_Reset(&classifier);
    }
    // The classifiers above were built on these two handles, so they are released once the last
    // one has been reset.
    LoadHandle_Release(latin);
    LoadHandle_Release(notes);
    host.Term();
}

// Each decision only where the host gives one: a guess is refused without
// leave, the plain-text hook waits for the whole window and for a load
// that declares nothing.
TEST(LoadDecisions, HooksAnswerOnlyWhatIsTheirs)
{
    ContentClassifier c;
    // Puts the classifier in a known state with no declared type, which the plain-text checks
    // below depend on.
    Classifier_Reset(&c);
    // In these checks -2 means that the hook gives no answer.
    EXPECT_EQ(-2, DecideTypeByFileName(&c, 0));
    const char words[] = "just words";
    EXPECT_EQ(MEDIA_TYPE_TEXT_PLAIN, SniffPlainText(&c, words, 10, 1));
    EXPECT_EQ(-2, SniffPlainText(&c, words, 10, 0));
    // An empty body counts as plain text once the window is whole, even with a null pointer.
    EXPECT_EQ(MEDIA_TYPE_TEXT_PLAIN, SniffPlainText(&c, nullptr, 0, 1));
    c.declared_type = MEDIA_TYPE_TEXT_PLAIN;
    // The same words and arguments gave plain text above. Any declaration silences the hook, even
    // one that names the type it would have chosen.
    EXPECT_EQ(-2, SniffPlainText(&c, words, 10, 1));
}

}  // namespace
