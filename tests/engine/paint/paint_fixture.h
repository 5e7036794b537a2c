// paint_fixture.h: a frame to paint a hand-built box tree into: a window
// whose DisplayRecord is the recording display, a window display that
// counts invalidations and flushes, and an engine context for the clip
// stack. The display keeps the clip it is given (get_clip answers the
// last set_clip, the view at first), and logs draw_border and
// draw_focus_rect with their rectangles and colours, so that a test reads
// every drawing from the one log.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/id_tree.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/paint/paint_view.h"
#include "support/geometry_fixture.h"
#include "support/recording_display.h"

class PaintTest : public GeometryTest {
public:
    static inline PaintTest *current = nullptr;

    void SetUp() override
    {
        GeometryTest::SetUp();
        current = this;
        ctx_ = std::make_unique<EngineContext>();
        ASSERT_EQ(1, IdTree_Init(&ctx_->tree));
        window_ = std::make_unique<BrowserWindow>();
        window_->context = ctx_.get();
        window_->display_record = &rd_.record;
        rd_.record.invalidate_rect = [](DisplayView, const Rect *r) {
            current->invalidated.push_back({r->x, r->y, r->width, r->height});
            return 1;
        };
        rd_.record.flush_repaint = [](DisplayView) { current->flushes++; };
        window_->display = &wd_;
        frame_ = std::make_unique<DocumentFrame>();
        frame_->window = window_.get();
        frame_->view_context = (void *)0x70;
        frame_->viewport.frame = frame_.get();
        frame_->viewport.flags = VP_ACTIVE;
        frame_->viewport.view_width = 200;
        frame_->viewport.view_height = 150;
        view_->frame = frame_.get();
        vp_.frame = frame_.get();
        vp_.background = PAINT_COLOUR_NONE;
        rd_.view_width = 200;
        rd_.view_height = 150;
        clip_ = {0, 0, 200, 150};
        rd_.record.get_clip = [](DisplayView, DisplayGc, Rect *clip) { *clip = current->clip_; };
        rd_.record.set_clip = [](DisplayView, DisplayGc, const Rect *clip) {
            current->clip_ = *clip;
            current->Log("set_clip %d,%d,%d,%d", clip->x, clip->y, clip->width, clip->height);
            return 1;
        };
        rd_.record.draw_border = [](DisplayView, DisplayGc, const Rect *o, const Rect *i, const uint32_t *c,
                                    uint32_t style) {
            current->Log("draw_border %d,%d,%d,%d %d,%d,%d,%d %#x %#x %#x %#x %#x", o->x, o->y, o->width,
                         o->height, i->x, i->y, i->width, i->height, c[0], c[1], c[2], c[3], style);
        };
        saved_stand_ins_ = PaintStandIns;
    }
    void TearDown() override
    {
        PaintStandIns = saved_stand_ins_;
        HandleArray_FreeAll(&ctx_->tree.pages);
        Heap_Free(ctx_->tree.pages.table);
        current = nullptr;
        GeometryTest::TearDown();
    }
    template <typename... A> void Log(const char *format, A... args)
    {
        char line[256];
        std::snprintf(line, sizeof line, format, args...);
        rd_.log.push_back(line);
    }
    // The log lines of the drawing slots, in order.
    std::vector<std::string> Drawn(std::initializer_list<const char *> slots = {"fill_rect", "draw_border",
                                                                                  "draw_text", "draw_focus_rect"})
    {
        std::vector<std::string> out;
        for (const std::string &line : rd_.log)
            for (const char *s : slots)
                if (line.compare(0, std::strlen(s) + 1, std::string(s) + " ") == 0)
                    out.push_back(line);
        return out;
    }
    // The colour word of each fill_rect line, in order.
    std::vector<uint32_t> Fills()
    {
        std::vector<uint32_t> out;
        for (const std::string &line : Drawn({"fill_rect"}))
            out.push_back((uint32_t)std::stoul(line.substr(line.rfind(' ') + 1)));
        return out;
    }
    // The frame painted whole, the log cleared first.
    void PaintWhole()
    {
        rd_.log.clear();
        Paint_View(view_);
    }
    // Gives box a background colour.
    void Background(LayoutElementBox *box, uint32_t colour)
    {
        ComputedRecord buffer;
        ComputedRecord_Init(&tree_->style, box->box.records[COMPUTED_BLOCK_DECORATION], &buffer,
                            COMPUTED_BLOCK_DECORATION);
        buffer.block_decoration.background.color = colour;
        ComputedRecord_Intern(&tree_->style, &box->box.records[COMPUTED_BLOCK_DECORATION], &buffer);
    }
    void Clip(LayoutElementBox *box, int32_t top, int32_t right, int32_t bottom, int32_t left)
    {
        ComputedRecord buffer;
        ComputedRecord_Init(&tree_->style, box->box.records[COMPUTED_BLOCK_DECORATION], &buffer,
                            COMPUTED_BLOCK_DECORATION);
        int32_t *c = buffer.block_decoration.clip;
        c[SIDE_TOP] = top, c[SIDE_RIGHT] = right, c[SIDE_BOTTOM] = bottom, c[SIDE_LEFT] = left;
        ComputedRecord_Intern(&tree_->style, &box->box.records[COMPUTED_BLOCK_DECORATION], &buffer);
        box->box.flags |= BOX_CLIP;
    }
    // An element box that paints: laid out, with a background colour.
    LayoutElementBox *Block(LayoutNode *parent, BoxRect rect, uint32_t colour, uint32_t code = CONSTRUCT_BLOCK,
                            uint32_t flags = 0)
    {
        LayoutElementBox *box = Box(parent, rect, code, flags | ELEMENT_LAID_OUT);
        Background(box, colour);
        return box;
    }

    RecordingDisplay rd_;
    WindowDisplay wd_{};
    std::unique_ptr<EngineContext> ctx_;
    std::unique_ptr<BrowserWindow> window_;
    std::unique_ptr<DocumentFrame> frame_;
    Rect clip_{};
    std::vector<Rect> invalidated;
    int flushes = 0;
    PaintLaterCalls saved_stand_ins_{};
    int32_t ring_ = 0;
};
