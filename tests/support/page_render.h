// page_render.h: a page loaded through the engine and painted into a
// raster test display (the engine side of qvrender).
//
// PageRender_Load starts an engine context on the test host's network (the
// caller has started the test host and net_host), opens a window of the
// primary class on a window display whose record is a RasterDisplay of the
// view size (with widgets set, the widget system's display over it, as the
// browser's windows are made), loads the URL (http:, file:) and runs the engine until the
// window reports the end of its loads and every image shown is complete
// (PageView_ImagesComplete). The boxes are the ones the frame's document
// viewer built; the engine's layout pass then runs until the layout has
// finished. PageRender_Paint
// paints the view at a scroll position with Paint_View, or one damaged
// rectangle with Paint_Damage; the pixels are the raster display's.
//
//   PageRender r;
//   if (PageRender_Load(&r, url, options)) {
//       std::vector<uint32_t> pixels = PageRender_Paint(&r, 0, nullptr);
//       ...
//   }
//   PageRender_Close(&r);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/display_record.h"

struct EngineRequest;
struct WindowDisplay;
struct BrowserWindow;

struct DocumentFrame;

struct PageRenderOptions {
    int32_t width = 240, height = 320;   // the view
    int32_t depth = 32;                  // 32: format-1 surface; 16: format-4 surface
    bool small_screen = false;           // line layout's small-screen view mode
    // The window opens on the widget system's page display over the raster
    // display, with the look and the built-in skin the browser starts with:
    // the page's form controls are the toolkit's and are drawn as the
    // browser draws them. Without it the window display is a stand-in and
    // each control is a record of the display that draws nothing.
    bool widgets = false;
    int timeout_ms = 60000;              // for the load and for the layout
    // The display keeps a log line for every call (PageRender_TakeLog,
    // PageRender_Shown read them); a tool that writes no log clears it, so
    // that the calls cost no formatting and their lines no memory.
    bool keep_log = true;
    int32_t images_at_once = 0;          // decoders running at once (0: the engine's setting)
    int32_t image_defer_distance = -1;   // the window's deferred-loading distance (-1: load at once)
    // Engine settings {field, number} applied before the window opens.
    std::vector<std::pair<int, int32_t>> settings;
    // Called with the raster display's record before the engine starts, for
    // a test that puts slots of its own in (measuring fonts its own way).
    void (*prepare_display)(DisplayRecord *record, void *context) = nullptr;
    void *prepare_context = nullptr;
    // Called with the window display before the window opens (tests that
    // refuse child views put their slot in).
    std::function<void(WindowDisplay *)> prepare_window_display;
    // Called with the window before the load starts (tests that set the
    // window's settings words).
    std::function<void(BrowserWindow *)> prepare_window;
    // Sees every request before the default answer: true when it answered
    // the request itself (a load error it answers does not fail the load).
    std::function<bool(EngineRequest *)> on_request;
    // When set, the load also counts as ended once this answers true of
    // the top frame (a page whose frames are held and never end).
    std::function<bool(DocumentFrame *)> loaded;
    // When set, starts the window's load in place of loading the URL (the
    // URL only names the page in messages): true when it started. With
    // loaded set, only loaded ends such a load (the window does not count
    // loads from memory).
    std::function<bool(BrowserWindow *)> start;
};

struct PageRenderState;

struct PageRender {
    std::unique_ptr<PageRenderState> state;
    std::string error;                   // why Load failed
    PageRender();
    ~PageRender();                       // closes
};

// Loads and lays out the page: true, or false with r->error.
bool PageRender_Load(PageRender *r, const std::string &url, const PageRenderOptions &options);
// The document's laid-out size (at least the view's).
void PageRender_DocumentSize(PageRender *r, int32_t *width, int32_t *height);
// Paints the view scrolled to (0, scroll_y) on a surface cleared to
// 0x123456, whole (damage null) or only the damaged rectangle; the pixels
// 0x00RRGGBB, rows top to bottom, view width x view height.
std::vector<uint32_t> PageRender_Paint(PageRender *r, int32_t scroll_y, const Rect *damage);
// The same paint without reading the pixels back.
void PageRender_Draw(PageRender *r, int32_t scroll_y, const Rect *damage);
// The window's top frame (its page view and page document).
struct DocumentFrame *PageRender_Frame(PageRender *r);
// The engine context and the window, for tools that drive them further.
struct EngineContext *PageRender_Context(PageRender *r);
struct BrowserWindow *PageRender_Window(PageRender *r);
// The raster display's record, for tests that wrap its slots: the
// window's own record, or with widgets the host record under the widget
// system's display (which copied its slots when it started).
DisplayRecord *PageRender_Display(PageRender *r);
// The view as the window shows it: the surface as the engine's own paints
// left it, once the rectangles the engine invalidated since the last call
// (since the load at first) are painted as the host paints damage. A paint
// by PageRender_Paint or PageRender_Draw replaces what the window showed.
std::vector<uint32_t> PageRender_Shown(PageRender *r);
// The box-tree dump with geometry, and the display log since the last call.
std::string PageRender_BoxDump(PageRender *r);
// The same dump handed to write a line at a time.
void PageRender_WriteBoxDump(PageRender *r, const std::function<void(const std::string &)> &write);
std::vector<std::string> PageRender_TakeLog(PageRender *r);
void PageRender_Close(PageRender *r);

// A path without a scheme as a file: URL (made absolute); others as given.
std::string PageRender_Url(const std::string &input);
