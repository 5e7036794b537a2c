// fonts_frame.h: a frame on a window whose display is the recording
// display, with a page view whose heap holds the font list, so that tests
// can make font records and line layout can measure text in a box page
// (set page.view.page_view to FontsFrame::page_view). Zoom and text size
// are 100 %, with no largest font size.
#pragma once

#include <memory>

#include "engine/base/charset.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "support/recording_display.h"

struct FontsFrame {
    RecordingDisplay display;
    BrowserWindow window;
    std::unique_ptr<DocumentFrame> frame;
    PageView *page_view = nullptr;
    FontRecord *font = nullptr;   // FontsFrame_Init's default font
};

// The frame and its empty font list. false when a step failed (then
// FontsFrame_Free still releases what was made).
bool FontsFrame_Open(FontsFrame *f);
// FontsFrame_Open, then the default font of `em` pixels for text in
// `charset`: every character em wide.
bool FontsFrame_Init(FontsFrame *f, int32_t em, CharsetId charset = CHARSET_UTF8);
// Releases the fonts (the display's too) and the page view's heap.
void FontsFrame_Free(FontsFrame *f);
