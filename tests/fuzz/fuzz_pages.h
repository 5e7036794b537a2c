// fuzz_pages.h: an HTML page from memory in a window of its own, laid out,
// for the fuzz targets that act on shown pages.
//
// The page is shown as the page target shows pages (through the document
// viewer, on a raster display of the view size), the viewer giving links
// and labels their records and the interaction stand-in the controls. Loads and new
// windows asked for are refused, so the page stays; closing asks the
// window to close, says yes and closes it, which must free everything.
//
//   FuzzPage page;
//   if (FuzzPage_Open(&page, ctx, html)) { ... FuzzPage_Settle(&page); ... }
//   FuzzPage_Close(&page);
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct BrowserWindow;
struct DocumentFrame;
struct EngineContext;
struct FuzzPageDisplay;

enum : int32_t { FUZZ_PAGE_WIDTH = 240, FUZZ_PAGE_HEIGHT = 320 };

struct FuzzPage {
    EngineContext *ctx = nullptr;
    BrowserWindow *window = nullptr;
    DocumentFrame *frame = nullptr;
    std::vector<void *> elements;               // the document's laid-out elements in order (bounded)
    std::unique_ptr<FuzzPageDisplay> display;
    FuzzPage();
    ~FuzzPage();
};

// The engine context with markup, painting, layout, the viewer and the
// interaction stand-in installed, made once.
EngineContext *FuzzPage_Context();
// Opens a window on the raster display, loads the page and lays it out:
// true when it shows elements.
bool FuzzPage_Open(FuzzPage *page, EngineContext *ctx, const char *html);
// Answers the requests waiting (loads and new windows no, closing yes)
// and runs the engine's step; *ended when the window reported its close.
void FuzzPage_Pump(FuzzPage *page, bool *ended);
// The engine until no page event is queued and no request waits, within
// a bounded number of rounds (running out is a hang).
void FuzzPage_Settle(FuzzPage *page);
// Asks the window to close, closes it and lets go of the stand-in's records.
void FuzzPage_Close(FuzzPage *page);
