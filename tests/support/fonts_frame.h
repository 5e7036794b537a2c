// fonts_frame.h: a frame whose page view has the box font as its default
// font on a recording display, so that line layout can measure text in a
// box page (set page.view.page_view to FontsFrame::page_view).
#pragma once

#include <memory>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "support/recording_display.h"

struct FontsFrame {
    RecordingDisplay display;
    BrowserWindow window;
    std::unique_ptr<DocumentFrame> frame;
    PageView *page_view = nullptr;
    FontRecord *font = nullptr;
};

// The default font is `em` pixels: every character em wide. false when a
// step failed (then FontsFrame_Free still releases what was made).
bool FontsFrame_Init(FontsFrame *f, int32_t em);
void FontsFrame_Free(FontsFrame *f);
