// inline_page.h: a box page whose text can be measured: the document's
// text buffer, a page view with the box font (every character `em` pixels
// wide at size em) on a recording display, and inline records made by the
// test (line height, ascent, descent, offset, vertical-align).
//
// Item helpers build a line container's content by hand: text boxes,
// atomic items, markers and line breaks, each with an inline box of its
// own record. Every record pointer set on a box is cleared again before the
// page is freed.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "engine/layout/line_boxes.h"
#include "engine/markup/document_tree.h"
#include "support/box_page.h"
#include "support/fonts_frame.h"

struct InlineMetrics {
    int32_t line_height = 20, ascent = 8, descent = 2;
    int32_t offset = 0;                  // Y: line-height box top from the baseline reference
    uint32_t valign = 15;                // baseline
    uint32_t white_space = 96;
    int32_t border_top = 0, padding_top = 0, border_bottom = 0, padding_bottom = 0;
};

struct InlinePage {
    BoxPage page;
    FontsFrame fonts;                    // the frame, its page view and the font of em pixels
    DocumentTree doc{};
    std::deque<ComputedRecord> records;
    std::vector<std::pair<LayoutBox *, uint32_t>> styled;  // record slots the page set
    int32_t em = 10;

    LayoutView *view() { return &page.view; }
};

// false when a step failed.
bool InlinePage_Init(InlinePage *p);
void InlinePage_Free(InlinePage *p);
// An inline record with these metrics and the page's font.
ComputedRecord *InlinePage_Format(InlinePage *p, const InlineMetrics &metrics);
// Sets a box's inline record (kept until the page is freed).
void InlinePage_Style(InlinePage *p, LayoutNode *box, ComputedRecord *record, uint32_t kind = COMPUTED_INLINE);
// Gives an element box its margins and a geometry record with paddings
// (left, right) as layout's style steps would.
void InlinePage_Edges(InlinePage *p, LayoutElementBox *box, int32_t margin_left, int32_t margin_right,
                      int32_t padding_left, int32_t padding_right);
// A detached inline box with its own record.
LayoutInlineBox *InlinePage_InlineBox(InlinePage *p, const InlineMetrics &metrics);
// A text box of text at the end of container; its run.
LayoutTextRun *InlinePage_Text(InlinePage *p, LayoutNode *container, LayoutInlineBox *box, const std::string &text,
                               uint32_t variant = 0);
// An item of kind at the end of container with width and height.
LayoutNode *InlinePage_Item(InlinePage *p, LayoutNode *container, uint32_t kind, LayoutInlineBox *box, int32_t width,
                            int32_t height);
// A line-break box with its own record at the end of container.
LayoutNode *InlinePage_LineBreak(InlinePage *p, LayoutNode *container, const InlineMetrics &metrics);
