// The engine host's window options, frame focus and document reads, on a
// real engine window shown in a CPane (offscreen) with pages from nginx.
#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_pane_fixture.h"
#include "engine/base/css_names.h"
#include "engine/base/dates.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/viewport.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/host/browser_host.h"
#include "shell/host/page_pane.h"
#include "shell/host/page_surface.h"
#include "shell/host/sink_frame.h"
#include "shell/host/stub_main_frame.h"
#include "shell/host/window_options.h"
#include "shell/test_app.h"
#include "support/nginx.h"

namespace {

// The engine's wake hook, counted with its arguments before the host's
// runs; the wakes of the redisplay itself are not the setter's.
struct WakeLog {
    WakeCallback next;
    std::vector<void *> arguments;
    bool in_redisplay = false;
};
void logged_wake(void *context, void *argument)
{
    auto *log = (WakeLog *)context;
    if (!log->in_redisplay)
        log->arguments.push_back(argument);
    if (log->next.function)
        log->next.function(log->next.context, argument);
}

// A host that records its redisplay calls.
class RecordingHost : public CBrowserHost {
public:
    using CBrowserHost::CBrowserHost;
    int RedisplayWindow(BrowserWindow *window, int mode) override
    {
        redisplays.push_back(mode);
        wakes->in_redisplay = true;
        int result = CBrowserHost::RedisplayWindow(window, mode);
        wakes->in_redisplay = false;
        return result;
    }
    std::vector<int> redisplays;
    WakeLog *wakes = nullptr;
};

std::string sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

}  // namespace

class WindowOptionsTest : public EnginePaneFixture {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(Nginx_Start(&server));
        const std::string first = "First paragraph of text that wraps over several lines when the text is large "
                                  "enough to fill the narrow pane.";
        std::string page = "<html><head><meta charset=utf-8><title>Options \xc3\xa9t\xc3\xa9</title></head><body>"
                           "<h1>Heading</h1><p>" + first + "</p><p>Second paragraph.</p>";
        body_lines = "Heading\r\n" + first + "\r\nSecond paragraph.\r\n";
        for (int i = 0; i < 20; i++) {
            page += "<p>filler line " + std::to_string(i) + "</p>";
            body_lines += "filler line " + std::to_string(i) + "\r\n";
        }
        page += "</body></html>\n";
        ASSERT_TRUE(Nginx_WriteFile(&server, "page.html", page));
        page_bytes = page;
        ASSERT_TRUE(Nginx_WriteFile(&server, "a.html", "<html><body><a href=\"#x\">in a</a></body></html>\n"));
        ASSERT_TRUE(Nginx_WriteFile(&server, "b.html", "<html><body><a href=\"#y\">in b</a></body></html>\n"));
        ASSERT_TRUE(Nginx_WriteFile(&server, "frames.html",
                                    "<html><body><iframe src=\"a.html\" width=120 height=60></iframe>"
                                    "<iframe src=\"b.html\" width=120 height=60></iframe></body></html>\n"));
    }
    static void TearDownTestSuite() { Nginx_Stop(&server); }

    bool WithStandIns() override { return false; }
    QSize PaneSize() const override { return {240, 200}; }
    CBrowserHost *MakeHost(const HostPrefs &prefs) override
    {
        recorder = new RecordingHost(prefs);
        recorder->wakes = &wakes;
        return recorder;
    }
    void SetUp() override
    {
        EnginePaneFixture::SetUp();
        if (HasFatalFailure())
            return;
        wakes.next = ctx->wake;
        ctx->wake = WakeCallback{logged_wake, &wakes};
    }
    void TearDown() override
    {
        if (ctx && ctx->wake.function == logged_wake)
            ctx->wake = wakes.next;
        EnginePaneFixture::TearDown();
    }
    bool Load(const std::string &path)
    {
        int before = finished;
        if (host->LoadUrl(window, QString::fromStdString(Nginx_Url(&server, "/" + path))) != 1)
            return false;
        return RunUntil([&] { return finished > before; });
    }
    // The engine settles the page: nothing left to lay out.
    bool Settle()
    {
        return RunUntil([&] {
            DocumentFrame *top = window->top_frame;
            return top && top->viewport.layout.root_box && !(top->viewport.flags & VP_REFLOW_UNFINISHED) &&
                   !(host->Pump()->state & PUMP_ARMED);
        });
    }
    void ClearLogs()
    {
        wakes.arguments.clear();
        recorder->redisplays.clear();
    }

    static NginxServer server;
    static std::string page_bytes;
    static std::string body_lines;   // the selected text of the whole page
    RecordingHost *recorder = nullptr;
    WakeLog wakes;
};
NginxServer WindowOptionsTest::server;
std::string WindowOptionsTest::page_bytes;
std::string WindowOptionsTest::body_lines;

// Every option setter over a table: the word it changes before and after,
// what its getter reads, and its wake and redisplay calls.
TEST_F(WindowOptionsTest, EveryOptionSetterAndGetter)
{
    struct Row {
        int option;
        int word;          // settings index the setter changes
        int32_t before;    // the word before
        int value;
        int32_t after;     // the word after
        int read;          // the getter; -1: the option has none
        int redisplays;    // 0 or 1
    };
    const Row rows[] = {
        {OPTION_IMAGE_DISPLAY, WS_OPTIONS_B, 0x107, 2, 0x102, 2, 1},
        {OPTION_IMAGE_DISPLAY, WS_OPTIONS_B, 0x100, 0xff, 0x107, 7, 1},
        {OPTION_ANIMATION, WS_OPTIONS_B, 0x1, 0, 0x11, 0, 1},
        {OPTION_ANIMATION, WS_OPTIONS_B, 0x11, 1, 0x1, 1, 1},
        {OPTION_IMAGE_MARGIN, WS_IMAGE_MARGIN, 0, 640, 640, 640, 0},
        {OPTION_STYLE_RESTRICTIONS, WS_OPTIONS_B, 0x21, 0x861, 0x41, 0x40, 1},
        {OPTION_SCRIPT_RESTRICTIONS, WS_OPTIONS_B, 0x8800, 0x1800, 0x9000, 0x1000, 1},
        {OPTION_A_BIT_3, WS_OPTIONS_A, 0x0, 0, 0x8, 0, 1},
        {OPTION_A_BIT_3, WS_OPTIONS_A, 0x9, 1, 0x1, 1, 1},
        {OPTION_A_BIT_7, WS_OPTIONS_A, 0x0, 0, 0x80, 0, 1},
        {OPTION_A_BIT_8, WS_OPTIONS_A, 0x100, 1, 0x0, 1, 1},
        {OPTION_FOCUS, WS_OPTIONS_B, 0x0, 1, 0x8000, 1, 1},
        {OPTION_FOCUS, WS_OPTIONS_B, 0x8001, 0, 0x1, 0, 1},
        {OPTION_A_BIT_5, WS_OPTIONS_A, 0x0, 0, 0x20, 0, 1},
        {OPTION_A_BIT_6, WS_OPTIONS_A, 0x40, 1, 0x0, 1, 1},
        {OPTION_A_BIT_4, WS_OPTIONS_A, 0x0, 0, 0x10, 0, 1},
        {OPTION_B_BIT_13, WS_OPTIONS_B, 0x0, 0, 0x2000, 0, 1},
        {OPTION_B_BIT_14, WS_OPTIONS_B, 0x4000, 1, 0x0, 1, 1},
        {OPTION_WORD_17, WS_WORD_17, 0, 1, 16, 1, 1},
        {OPTION_WORD_17, WS_WORD_17, 16, 0, 1, 0, 1},
        {OPTION_WORD_12, WS_WORD_12, 0, 7, 7, 7, 1},
        {OPTION_HEIGHT_MODE, WS_HEIGHT_MODE, 0, 2, 2, 2, 1},
        // The table mode; its display flags below.
        {OPTION_SMALL_SCREEN, WS_TABLE_MODE, 0, 2, 2, -1, 1},
        {OPTION_DISPLAY_MODE, WS_DISPLAY_MODE, 0, 6, 6, 6, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "option " << r.option << " value " << r.value);
        int32_t saved[WINDOW_SETTINGS_WORDS];
        std::memcpy(saved, window->settings, sizeof saved);
        window->settings[r.word] = r.before;
        ClearLogs();
        host->SetWindowOption(window, r.option, r.value);
        EXPECT_EQ(r.after, window->settings[r.word]);
        // No other word changed, but those the option names besides.
        for (int i = 0; i < WINDOW_SETTINGS_WORDS; i++)
            if (i != r.word && i != WS_DISPLAY_FLAGS && i != WS_STYLE_MASK)
                EXPECT_EQ(saved[i], window->settings[i]) << "word " << i;
        if (r.read >= 0)
            EXPECT_EQ(r.read, host->GetWindowOption(window, r.option));
        ASSERT_EQ(1u, wakes.arguments.size());
        EXPECT_EQ(r.option == OPTION_DISPLAY_MODE ? (void *)(intptr_t)r.value : nullptr, wakes.arguments[0]);
        EXPECT_EQ((size_t)r.redisplays, recorder->redisplays.size());
        if (r.option == OPTION_DISPLAY_MODE)
            EXPECT_EQ((int32_t)Css_DisplayModeMask(6), window->settings[WS_STYLE_MASK]);
    }
}

// The small-screen mode's display flags, with and without the display flag.
TEST_F(WindowOptionsTest, SmallScreenModeSetsItsDisplayFlags)
{
    struct Row {
        int32_t options_a;
        int value;
        int32_t flags_before, flags_after;
    } rows[] = {
        {0, 2, 0x1, 0x61},
        {OPTION_A_DISPLAY_FLAG, 2, 0x1, 0xe1},
        {OPTION_A_DISPLAY_FLAG, 1, 0xe1, 0x1},
        {0, 0, 0xe0, 0x0},
    };
    for (const Row &r : rows) {
        window->settings[WS_OPTIONS_A] = r.options_a;
        window->settings[WS_DISPLAY_FLAGS] = r.flags_before;
        host->SetWindowOption(window, OPTION_SMALL_SCREEN, r.value);
        EXPECT_EQ(r.value, window->settings[WS_TABLE_MODE]);
        EXPECT_EQ(r.flags_after, window->settings[WS_DISPLAY_FLAGS]) << r.options_a << " " << r.value;
    }
}

// The display flag is the engine's setter, then a redisplay: no wake of its own.
TEST_F(WindowOptionsTest, DisplayFlagRedisplaysWithoutItsOwnWake)
{
    for (int on : {1, 0}) {
        ClearLogs();
        host->SetWindowOption(window, OPTION_DISPLAY_FLAG, on);
        EXPECT_EQ(on, host->GetWindowOption(window, OPTION_DISPLAY_FLAG));
        EXPECT_EQ(on ? 8 : 0, window->settings[WS_DISPLAY_FLAGS] & 8);
        EXPECT_EQ(1u, wakes.arguments.size());   // the engine setter's
        EXPECT_EQ(std::vector<int>{0}, recorder->redisplays);
    }
}

// Zoom and text size: the factor in 1/256, the flag bit, the percent read
// back as set (to the nearest), no redisplay; 0 only wakes and, with refresh, relays out.
TEST_F(WindowOptionsTest, ZoomAndTextSizeFactors)
{
    struct Row {
        int percent;
        int32_t factor;
        bool flag;
        int read;
    } rows[] = {
        {150, 384, true, 150}, {100, 256, false, 100}, {33, 84, true, 33}, {179, 458, true, 179}, {135, 345, true, 135}, {500, 1280, true, 500},
        // The smallest; the largest, and beyond it the largest again.
        {1, 2, true, 1}, {1000, 2560, true, 1000}, {1001, 2560, true, 1000}, {INT32_MAX, 2560, true, 1000},
    };
    struct Which {
        int option, word;
        int32_t bit;
    } which[] = {{OPTION_ZOOM, WS_ZOOM, OPTION_A_ZOOM}, {OPTION_TEXT_SIZE, WS_TEXT_SIZE, OPTION_A_TEXT_SIZE}};
    for (const Which &w : which)
        for (const Row &r : rows) {
            SCOPED_TRACE(testing::Message() << "option " << w.option << " percent " << r.percent);
            ClearLogs();
            if (w.option == OPTION_ZOOM)
                host->SetZoom(window, r.percent, 0);
            else
                host->SetTextSize(window, r.percent, 0);
            EXPECT_EQ(r.factor, window->settings[w.word]);
            EXPECT_EQ(r.flag, (window->settings[WS_OPTIONS_A] & w.bit) != 0);
            EXPECT_EQ(r.read, host->GetWindowOption(window, w.option));
            EXPECT_EQ(1u, wakes.arguments.size());
            EXPECT_TRUE(recorder->redisplays.empty());
        }
    // 0 changes nothing, but wakes and (with refresh) relays out: the
    // relayout posts its redisplay request and wakes the engine again.
    host->SetZoom(window, 150, 0);
    host->SetTextSize(window, 100, 0);
    ASSERT_TRUE(Load("page.html"));
    int32_t zoom = window->settings[WS_ZOOM], a = window->settings[WS_OPTIONS_A];
    ClearLogs();
    host->SetZoom(window, 0, 1);
    EXPECT_EQ(zoom, window->settings[WS_ZOOM]);
    EXPECT_EQ(a, window->settings[WS_OPTIONS_A]);
    EXPECT_LE(2u, wakes.arguments.size());
    EXPECT_TRUE(recorder->redisplays.empty());
    ClearLogs();
    host->SetZoom(window, 0, 0);
    EXPECT_EQ(1u, wakes.arguments.size());
}

// The toggled field set twice with the same value is as it was.
TEST_F(WindowOptionsTest, ToggledFieldTwiceRestores)
{
    for (int option : {OPTION_STYLE_RESTRICTIONS, OPTION_SCRIPT_RESTRICTIONS}) {
        window->settings[WS_OPTIONS_B] = 0x5a5a;
        host->SetWindowOption(window, option, 0x1fe0);
        EXPECT_NE(0x5a5a, window->settings[WS_OPTIONS_B]);
        host->SetWindowOption(window, option, 0x1fe0);
        EXPECT_EQ(0x5a5a, window->settings[WS_OPTIONS_B]) << option;
    }
}

// A mode 0 to 3 becomes the default of new windows; 5 does not, yet a
// window of another mode is still redisplayed; a window already in the
// mode is left alone.
TEST_F(WindowOptionsTest, WindowModeRememberedAndApplied)
{
    ASSERT_EQ(0, ctx->default_window_mode);
    ClearLogs();
    host->SetWindowMode(2, window);
    EXPECT_EQ(2, ctx->default_window_mode);
    EXPECT_EQ(2, host->GetWindowMode(window));
    EXPECT_EQ(std::vector<int>{1}, recorder->redisplays);
    // A new window takes the remembered mode.
    BrowserWindow *other = BrowserWindow_Create(&ctx->window_class, ctx, static_cast<CHostDisplayBase *>(pane),
                                                nullptr, nullptr, nullptr, 0);
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(2, other->mode);
    BrowserWindow_Close(other);
    ClearLogs();
    host->SetWindowMode(2, window);
    EXPECT_TRUE(recorder->redisplays.empty());
    host->SetWindowMode(5, window);
    EXPECT_EQ(2, ctx->default_window_mode);
    EXPECT_EQ(std::vector<int>{1}, recorder->redisplays);
    // Without a window only the default changes.
    ClearLogs();
    host->SetWindowMode(1, nullptr);
    EXPECT_EQ(1, ctx->default_window_mode);
    EXPECT_TRUE(recorder->redisplays.empty());
}

// Null windows: setters change nothing and call nothing, getters read 0.
TEST_F(WindowOptionsTest, NullWindowDoesNothing)
{
    ClearLogs();
    for (int option : {OPTION_IMAGE_DISPLAY, OPTION_DISPLAY_FLAG, OPTION_ZOOM, OPTION_SMALL_SCREEN,
                       OPTION_DISPLAY_MODE, OPTION_WORD_17}) {
        host->SetWindowOption(nullptr, option, 1);
        EXPECT_EQ(0, host->GetWindowOption(nullptr, option));
    }
    host->SetZoom(nullptr, 150, 1);
    host->SetTextSize(nullptr, 150, 1);
    EXPECT_TRUE(wakes.arguments.empty());
    EXPECT_TRUE(recorder->redisplays.empty());
    EXPECT_EQ(0, host->RefreshWindowLayout(nullptr, 0));
    EXPECT_TRUE(host->GetWindowUrl(nullptr).isEmpty());
    EXPECT_TRUE(host->GetWindowTitle(nullptr).isEmpty());
    EXPECT_TRUE(host->GetDocumentUrl(window, nullptr).isEmpty());
    EXPECT_TRUE(host->GetDocumentText(window, nullptr).isEmpty());
    EXPECT_TRUE(host->GetSelectionText(nullptr).isEmpty());
    EXPECT_EQ(0, host->IsDocumentSettled(nullptr));
    // An unknown option changes nothing.
    int32_t saved[WINDOW_SETTINGS_WORDS];
    std::memcpy(saved, window->settings, sizeof saved);
    host->SetWindowOption(window, 54, 7);
    EXPECT_EQ(0, std::memcmp(saved, window->settings, sizeof saved));
}

// The reads of a page from nginx: its address, title and bytes, the
// settled flag after the load's end, and the text of a selection.
TEST_F(WindowOptionsTest, DocumentAndSelectionReads)
{
    EXPECT_EQ(0, host->IsDocumentSettled(window));
    ASSERT_TRUE(Load("page.html"));
    EXPECT_EQ(1, host->IsDocumentSettled(window));
    QString url = QString::fromStdString(Nginx_Url(&server, "/page.html"));
    EXPECT_EQ(url, host->GetWindowUrl(window));
    EXPECT_EQ(url, host->GetDocumentUrl(nullptr, window->top_frame));
    EXPECT_EQ(sha256(QByteArray::fromStdString(page_bytes)),
              sha256(host->GetDocumentText(nullptr, window->top_frame).toUtf8()));
    // The parse runs in slices after the bytes have all arrived: the title
    // is known once the page has settled.
    ASSERT_TRUE(Settle());
    EXPECT_EQ(QStringLiteral("Options \u00e9t\u00e9"), host->GetWindowTitle(window));
    window->selection_frame = window->top_frame;
    host->SelectAll(window);
    QString all = host->GetSelectionText(window);
    // Every block of the body on its own line.
    EXPECT_EQ(QString::fromStdString(body_lines), all);
    host->CollapseSelection(window);
    EXPECT_TRUE(host->GetSelectionText(window).isEmpty());
}

// The document's response time: taken while the page loaded from nginx,
// read from the frame's document load; none without a frame or a load.
TEST_F(WindowOptionsTest, DocumentPairIsTheResponseTime)
{
    auto ms = [](const DateTime &t) { return (int64_t)t.days * 86400000 + t.ms; };
    int32_t pair[2] = {-7, -7};
    EXPECT_EQ(0, host->GetDocumentPair(window, nullptr, pair));
    EXPECT_EQ(-7, pair[0]);
    EXPECT_EQ(-7, pair[1]);
    DateTime before = {}, after = {};
    for (const char *page : {"a.html", "b.html"}) {
        SCOPED_TRACE(page);
        ASSERT_EQ(1, Date_Now(&before));
        ASSERT_TRUE(Load(page));
        ASSERT_EQ(1, Date_Now(&after));
        ASSERT_EQ(1, host->GetDocumentPair(nullptr, window->top_frame, pair));
        DateTime got = {pair[0], pair[1]};
        EXPECT_LE(ms(before), ms(got));
        EXPECT_LE(ms(got), ms(after));
        EXPECT_GE(pair[1], 0);
        EXPECT_LT(pair[1], 86400000);
    }
}

// A larger text size lays the loaded page out again: taller, and drawn differently.
TEST_F(WindowOptionsTest, TextSizeChangeRelaysOutTheLoadedPage)
{
    ASSERT_TRUE(Load("page.html"));
    ASSERT_TRUE(Settle());
    DocumentFrame *top = window->top_frame;
    int32_t before = top->viewport.content_height;
    ASSERT_GT(before, 0);
    QImage first = pane->grab().toImage();
    host->SetTextSize(window, 200, 1);
    ASSERT_TRUE(RunUntil([&] { return top->viewport.content_height > before * 3 / 2; }))
        << before << " -> " << top->viewport.content_height;
    ASSERT_TRUE(Settle());
    QApplication::processEvents();
    EXPECT_NE(first, pane->grab().toImage());
    // Back to 100 %: the first height again.
    host->SetTextSize(window, 100, 1);
    ASSERT_TRUE(RunUntil([&] { return top->viewport.content_height == before; }))
        << before << " -> " << top->viewport.content_height;
}

// FocusFrame and StepFocus between two inline frames.
TEST_F(WindowOptionsTest, FrameFocusSteps)
{
    ASSERT_TRUE(Load("frames.html"));
    ASSERT_TRUE(RunUntil([&] {
        int loaded = 0;
        Frame_ForEach(window->top_frame, 0, [&](DocumentFrame *f, int entering) {
            if (entering && f != window->top_frame && f->viewport.layout.root_box)
                loaded++;
        });
        return loaded == 2;
    }));
    ASSERT_TRUE(Settle());
    std::vector<DocumentFrame *> inner;
    Frame_ForEach(window->top_frame, 0, [&](DocumentFrame *f, int entering) {
        if (entering && f != window->top_frame)
            inner.push_back(f);
    });
    ASSERT_EQ(2u, inner.size());
    // Direction 0 answers 0 and moves nothing.
    DocumentFrame *focus = window->focus_frame, *active = window->active_frame;
    EXPECT_EQ(0, host->StepFocus(window, 0, 1));
    EXPECT_EQ(focus, window->focus_frame);
    EXPECT_EQ(active, window->active_frame);
    // Forward and back between the two.
    EXPECT_EQ(1, host->StepFocus(window, 1, 0));
    DocumentFrame *first = window->focus_frame;
    EXPECT_TRUE(first == inner[0] || first == inner[1]) << first;
    EXPECT_EQ(1, host->StepFocus(window, 1, 0));
    DocumentFrame *second = window->focus_frame;
    EXPECT_NE(first, second);
    EXPECT_TRUE(second == inner[0] || second == inner[1]);
    EXPECT_EQ(1, host->StepFocus(window, -1, 0));
    EXPECT_EQ(first, window->focus_frame);
    // FocusFrame: a frame given becomes the active one; given again, the
    // window is left with none.
    EXPECT_EQ(1, host->FocusFrame(window, inner[1]));
    EXPECT_EQ(inner[1], window->active_frame);
    host->FocusFrame(window, inner[0]);
    EXPECT_EQ(inner[0], window->active_frame);
    host->FocusFrame(window, inner[0]);
    EXPECT_EQ(nullptr, window->active_frame);
    // None given: the focused element's frame.
    DocumentFrame *focused = window->focus_frame;
    ASSERT_TRUE(focused == inner[0] || focused == inner[1]);
    host->FocusFrame(window, nullptr);
    EXPECT_EQ(focused, window->active_frame);
    EXPECT_EQ(0, host->FocusFrame(nullptr, inner[0]));
}
