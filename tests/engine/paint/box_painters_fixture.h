// box_painters_fixture.h: a frame to paint hand-built boxes into (the
// recording display of paint_fixture.h) with builders for blocks, tables,
// inline boxes, line containers, text runs and line items, and a
// PaintState ready for the line painters.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "engine/core/page_view.h"
#include "engine/layout/line_breaker.h"
#include "engine/layout/table_layout.h"
#include "engine/paint/paint_boxes.h"
#include "paint_fixture.h"

// Builds box trees by hand and paints them into the recording display, so a test controls the
// geometry and style that the painters read. SetUp readies the frame and ps_. The builders then
// allocate nodes in view_ and link them under a parent, so a parent has to be built before its
// children: row before cell, container before line, run or item. Style changes go through computed
// records, which are filled in a local copy and interned into the box's slot. PaintLines comes
// last and leaves its drawing in rd_.log.
constexpr uint32_t NONE = PAINT_COLOUR_NONE;
constexpr uint32_t SOLID = 131, DASHED = 38, DOTTED = 43, DOUBLE = 44;

class BoxPainters : public PaintTest {
protected:
    void SetUp() override
    {
        PaintTest::SetUp();
        // Frame and clip have the same size as the default rectangle of PaintLines, so a default
        // paint covers the whole frame.
        frame_->paint_frame = {0, 0, 200, 150};
        frame_->paint_clip = {0, 0, 200, 150};
        // Has to come before the assignments below, which it would wipe. Fields not named here
        // start at zero.
        std::memset(&ps_, 0, sizeof ps_);
        // A made-up non-zero handle; no graphics context is created for it here.
        ps_.gc = (DisplayGc)1;
        ps_.frame = frame_.get();
        // Points into the fixture's own buffer, so a test that edits text_ in place changes what
        // is painted, but must set text_length itself if the length changes. The initial text
        // gives 25.
        ps_.text = text_;
        ps_.text_length = (int64_t)std::strlen(text_);
        ps_.charset = CHARSET_UTF8;
    }

    void Decorate(LayoutElementBox *box, uint32_t background, std::array<uint32_t, 4> colours,
                  std::array<uint32_t, 4> styles, uint32_t visibility = PAINT_VISIBLE)
    {
        ComputedRecord b;
        // Starts from the record the box already has; the edits go to the local b, and only the
        // interning below replaces the box's slot.
        ComputedRecord_Init(&tree_->style, box->box.records[COMPUTED_BLOCK_DECORATION], &b,
                            COMPUTED_BLOCK_DECORATION);
        b.block_decoration.background.color = background;
        for (int i = 0; i < 4; i++) {
            b.block_decoration.border_colors[i] = colours[i];
            b.block_decoration.border_styles[i] = styles[i];
        }
        b.block_decoration.visibility = visibility;
        ComputedRecord_Intern(&tree_->style, &box->box.records[COMPUTED_BLOCK_DECORATION], &b);
    }
    // Sets widths only, in the block's geometry. Colours and styles are in the decoration record
    // that Decorate writes.
    void Borders(LayoutElementBox *box, std::array<int32_t, 4> widths)
    {
        Geometry(box, [&](BlockGeometry &g) {
            for (int i = 0; i < 4; i++)
                g.borders[i] = widths[i];
        });
    }

    // A visible table box at rect without background or border, and a row
    // in a new row group of it.
    LayoutTableBox *Table(BoxRect rect)
    {
        LayoutTableBox *table = nullptr;
        EXPECT_NE(nullptr, Box_NewAnonTable(view_, &TopFlow()->node, nullptr, &table));
        table->table.visibility = PAINT_VISIBLE;
        table->table.background.color = NONE;
        for (int i = 0; i < 4; i++)
            table->table.border_colors[i] = NONE, table->table.border_styles[i] = 95;
        Box_SetRect(&table->node, &rect);
        table->width = rect.width;   // the border box: the whole box, no captions
        table->height = rect.height;
        return table;
    }
    // Each call makes a new row group, so two rows built here never share one. If the group fails,
    // row stays null and the single check reports either failure.
    LayoutRow *Row(LayoutTableBox *table)
    {
        LayoutRowGroup *group = Box_NewRowGroup(view_, &table->node, nullptr, BOX_VARIANT_ANONYMOUS);
        LayoutRow *row = group ? Box_NewRow(view_, &group->node, nullptr, BOX_VARIANT_ANONYMOUS) : nullptr;
        EXPECT_NE(nullptr, row);
        return row;
    }
    // A cell at rect with box flags, its background and solid borders
    // in colour, border widths 1.
    LayoutCellBox *Cell(LayoutRow *row, BoxRect rect, uint32_t flags, uint32_t colour)
    {
        // The cell comes with a content block, and the decoration and border widths below are
        // interned into that block's records, not the cell's.
        LayoutElementBox *content = nullptr;
        LayoutCellBox *cell = Box_NewAnonCell(view_, &row->node, nullptr, &content);
        EXPECT_NE(nullptr, content);
        // Replaces the whole flag word rather than adding to it.
        cell->flags = flags;
        Box_SetRect(&cell->node, &rect);
        ComputedRecord b;
        ComputedRecord_Init(&tree_->style, nullptr, &b, COMPUTED_CELL_DECORATION);
        b.cell_decoration.background.color = colour;
        b.cell_decoration.visibility = PAINT_VISIBLE;
        for (int i = 0; i < 4; i++)
            b.cell_decoration.border_colors[i] = colour, b.cell_decoration.border_styles[i] = SOLID;
        ComputedRecord_Intern(&tree_->style, &content->box.records[COMPUTED_CELL_DECORATION], &b);
        // b is reused for a second kind of record, so the decoration has to be interned before
        // this line.
        ComputedRecord_Init(&tree_->style, nullptr, &b, COMPUTED_CELL_EDGES);
        for (int i = 0; i < 4; i++)
            b.cell_edges.borders[i] = 1;
        ComputedRecord_Intern(&tree_->style, &content->box.records[COMPUTED_CELL_EDGES], &b);
        return cell;
    }

    // ---- Line content

    // An inline box under the block's inline root, in the box font at
    // size, black on white, no decoration.
    LayoutInlineBox *Inline(LayoutElementBox *block, int32_t size = 10)
    {
        // An existing root is reused, so inline boxes added to the same block are siblings under
        // it.
        LayoutInlineBox *root = (LayoutInlineBox *)block->inline_root;
        if (!root)
            root = Box_NewInlineRoot(view_, block);
        LayoutInlineBox *s = Box_NewKind22(view_, root, nullptr);
        EXPECT_NE(nullptr, s);
        s->box.foreground = 0;
        s->box.line0_color = NONE;
        // A made-up font handle that encodes the size: 10 gives 0x1000a. Run does not read it, so
        // a test using another size passes that size to both.
        Format(s, [&](InlineFormat &f) { f.host_font = (void *)(intptr_t)(0x10000 + size); });
        InlineDeco(s, [](InlineDecoration &d) {
            d.background.color = NONE;
            d.line_colors[0] = d.line_colors[1] = NONE;
            d.effective_background = 0xffffff;
            for (uint32_t &c : d.border_colors)
                c = NONE;
        });
        return s;
    }
    // The callback edits a local record begun from the box's current one, so it needs to set only
    // the fields it changes. The result is then interned into the box.
    void Format(LayoutInlineBox *s, const std::function<void(InlineFormat &)> &set)
    {
        ComputedRecord b;
        ComputedRecord_Init(&tree_->style, s->box.records[COMPUTED_INLINE], &b, COMPUTED_INLINE);
        set(b.inline_format);
        ComputedRecord_Intern(&tree_->style, &s->box.records[COMPUTED_INLINE], &b);
    }
    void InlineDeco(LayoutInlineBox *s, const std::function<void(InlineDecoration &)> &set)
    {
        ComputedRecord b;
        ComputedRecord_Init(&tree_->style, s->box.records[COMPUTED_INLINE_DECORATION], &b,
                            COMPUTED_INLINE_DECORATION);
        set(b.inline_decoration);
        ComputedRecord_Intern(&tree_->style, &s->box.records[COMPUTED_INLINE_DECORATION], &b);
    }
    // A line container at the block's corner with one line list.
    LayoutLineContainer *Container(LayoutElementBox *block, BoxRect rect)
    {
        LayoutLineContainer *c = Lines(&block->node, rect);
        c->lines = Box_NewNode(view_, BOX_KIND_LINE_LIST, 0);
        EXPECT_NE(nullptr, c->lines);
        return c;
    }
    // Needs a container whose line list exists, as Container makes it, since the line is inserted
    // there and not under the container itself.
    PaintLineBox *Line(LayoutLineContainer *c, int32_t y, int32_t height)
    {
        auto *line = (PaintLineBox *)Box_NewNode(view_, BOX_KIND_LINE_BOX, 0);
        EXPECT_NE(nullptr, line);
        line->y = y;
        line->height = height;
        Box_Insert(view_, c->lines, nullptr, &line->node);
        return line;
    }
    // A text box for s over [start, start + length) of the text, with one
    // run at x, y, length x size wide, height high.
    LayoutTextRun *Run(LayoutLineContainer *c, LayoutInlineBox *s, uint32_t start, uint32_t length, int32_t x,
                       int32_t y, int32_t height, LayoutTextBox *text = nullptr, int32_t size = 10)
    {
        // Passing an earlier text box adds another run to it; c and s are then unused, and the box
        // keeps the range it was created with.
        if (!text)
            text = Box_NewTextBox(view_, &c->node, nullptr, &s->node, start, length);
        auto *run = (LayoutTextRun *)Box_NewNode(view_, BOX_KIND_TEXT_RUN, 0);
        EXPECT_NE(nullptr, run);
        Box_Insert(view_, &text->node, nullptr, &run->node);
        run->start = start;
        run->length = length;
        TextRun_X(run) = x;
        run->y = y;
        // The cast makes the product signed and pointer-wide instead of 32-bit unsigned. With the
        // initial text, start 6 and length 5 cover "world", and size 10 makes the run 50 wide.
        TextRun_Width(run) = (intptr_t)length * size;
        TextRun_Height(run) = height;
        return run;
    }
    LayoutInlineItem *Item(LayoutLineContainer *c, uint32_t kind, LayoutNode *inline_box, Rect r)
    {
        LayoutInlineItem *i = Box_NewInlineItem(view_, kind, inline_box);
        EXPECT_NE(nullptr, i);
        Box_Insert(view_, &c->node, nullptr, &i->node);
        // The item's x is kept in the unsigned field zero, and the cast keeps the bits of a
        // negative x: -5 is stored as 0xfffffffb. Width and height go into words.
        i->zero = (uint32_t)r.x;
        i->y = r.y;
        i->words[0] = r.width;
        i->words[1] = r.height;
        i->limit = BOX_NOT_PLACED;
        return i;
    }
    void PaintLines(LayoutLineContainer *c, int32_t x, int32_t y, Rect paint = {0, 0, 200, 150})
    {
        // Cleared first, so the log holds only what this call draws, even when a test paints
        // several times.
        rd_.log.clear();
        // Container and origin are set anew on each call; this function leaves the other ps_
        // fields alone, so a test can adjust them beforehand.
        ps_.line_container = &c->node;
        ps_.line_x = x;
        ps_.line_y = y;
        Paint_LineContainer(view_, &paint, &ps_);
    }

    PaintState ps_;
    // Leaves room for a test to put in other text of up to 63 bytes plus the terminator.
    char text_[64] = "Hello world, painted text";
};
