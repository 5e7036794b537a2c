// Replaced items, widgets, focus rings and list markers, read from the
// display log: hand-built items for form controls, embedded frames,
// plug-ins and list markers (real pages build none of these boxes yet),
// and real pages with images for the image frame and its ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "box_painters_fixture.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/layout_view.h"
#include "engine/core/page_modules.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/image_use.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/view_resource.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/page_fonts.h"
#include "engine/layout/child_frames.h"
#include "engine/paint/paint_text.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/served_data_test.h"
#include "support/test_paths.h"

namespace {

// The colour word of a draw_text line (the last but one).
uint32_t ColourOf(const std::string &line)
{
    size_t last = line.rfind(' ');
    size_t before = line.rfind(' ', last - 1);
    return (uint32_t)std::stoul(line.substr(before + 1, last - before - 1));
}

constexpr uint32_t CIRCLE = 26, DISC = 42, SQUARE = 132, DECIMAL = 48, NONE_TYPE = 95;

class ReplacedItems : public BoxPainters {
protected:
    void SetUp() override
    {
        BoxPainters::SetUp();
        page_ = std::make_unique<PageView>();
        registry_ = {};
        for (int32_t &w : registry_.focus_ring_widths)
            w = 1;
        page_->registry = &registry_;
        font_ = {};
        font_.metrics[FONT_ASCENT] = 8;
        font_.metrics[FONT_DESCENT] = 2;
        page_->default_font = &font_;
        view_->page_view = page_.get();
        block_ = Box(&TopFlow()->node, {0, 0, 200, 100});
        lines_ = Container(block_, {0, 0, 200, 100});
        line_ = Line(lines_, 0, 40);
    }
    void TearDown() override
    {
        view_->page_view = nullptr;
        BoxPainters::TearDown();
    }

    // An item of kind at rect in the line, content (cx, cy, cw, ch) inside
    // it, its inline box with margins and paddings (top, right, bottom,
    // left), background and border colours, solid borders.
    LayoutInlineItem *Replaced(uint32_t kind, Rect r, Rect content, std::array<int32_t, 4> margins,
                               std::array<int32_t, 4> paddings, uint32_t background, uint32_t border, void *record)
    {
        LayoutInlineBox *s = Inline(block_);
        Format(s, [&](InlineFormat &f) {
            for (int i = 0; i < 4; i++)
                f.margins[i] = margins[i], f.paddings[i] = paddings[i];
        });
        InlineDeco(s, [&](InlineDecoration &d) {
            d.background.color = background;
            d.visibility = PAINT_VISIBLE;
            for (int i = 0; i < 4; i++)
                d.border_colors[i] = border, d.border_styles[i] = SOLID;
        });
        LayoutInlineItem *item = Item(lines_, kind, &s->node, r);
        item->layout[ITEM_LEFT_EDGE] = content.x;
        item->layout[ITEM_TOP_EDGE] = content.y;
        item->layout[ITEM_CONTENT_WIDTH] = content.width;
        item->layout[ITEM_CONTENT_HEIGHT] = content.height;
        item->content = record;
        s->item = &item->node;
        line_->first = line_->last = &item->node;
        return item;
    }
    LayoutInlineBox *StyleOf(LayoutInlineItem *item) { return (LayoutInlineBox *)item->inline_box; }
    // The lines of these display slots, in order.
    std::vector<std::string> Calls(std::initializer_list<const char *> slots) { return Drawn(slots); }

    std::unique_ptr<PageView> page_;
    PageModuleRegistry registry_;
    FontRecord font_;
    LayoutElementBox *block_ = nullptr;
    LayoutLineContainer *lines_ = nullptr;
    PaintLineBox *line_ = nullptr;
};

const std::initializer_list<const char *> kWidgetSlots = {"fill_rect", "draw_border", "move_control",
                                                          "set_control_visible", "move_focus", "draw_focus_rect"};

// A control's background and border only when its content does not fill
// its box (margins aside); a widget moved to the content corner and shown;
// without a widget only the frame.
TEST_F(ReplacedItems, ControlFrameAndWidget)
{
    struct Case {
        const char *name;
        Rect item, content;
        std::array<int32_t, 4> margins, paddings;
        bool widget;
        std::vector<std::string> want;
    } cases[] = {
        {"content fills the box: widget only", {10, 5, 40, 20}, {0, 0, 40, 20}, {0, 0, 0, 0}, {0, 0, 0, 0}, true,
         {"move_control 0x70 0xbeef C 10 5", "set_control_visible 0x70 0x1 0xbeef 2 1"}},
        {"margins only: still fills the box without margins", {10, 5, 44, 26}, {2, 3, 40, 20}, {3, 2, 3, 2},
         {0, 0, 0, 0}, true, {"move_control 0x70 0xbeef C 12 8", "set_control_visible 0x70 0x1 0xbeef 2 1"}},
        {"padding: background, widget, border", {10, 5, 46, 26}, {3, 3, 40, 20}, {0, 0, 0, 0}, {3, 3, 3, 3}, true,
         {"fill_rect 0x70 0x1 10,5,46,26 65280", "move_control 0x70 0xbeef C 13 8",
          "set_control_visible 0x70 0x1 0xbeef 2 1",
          "draw_border 10,5,46,26 10,5,46,26 0xff 0xff 0xff 0xff 0x83838383"}},
        {"no widget: only the frame", {10, 5, 46, 26}, {3, 3, 40, 20}, {0, 0, 0, 0}, {3, 3, 3, 3}, false,
         {"fill_rect 0x70 0x1 10,5,46,26 65280",
          "draw_border 10,5,46,26 10,5,46,26 0xff 0xff 0xff 0xff 0x83838383"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FormControl control = {};
        control.kind = CONTROL_CHECKBOX;
        control.widget = c.widget ? (void *)0xbeef : nullptr;
        Replaced(BOX_KIND_CONTROL, c.item, c.content, c.margins, c.paddings, 0x00ff00, 0x0000ff, &control);
        PaintLines(lines_, 0, 0);
        // The control rides in the move's reserved word ("C").
        char pointer[32];
        std::snprintf(pointer, sizeof pointer, " %p ", (void *)&control);
        std::vector<std::string> want = c.want;
        for (std::string &line : want)
            if (size_t at = line.find(" C "); at != std::string::npos)
                line.replace(at, 3, pointer);
        EXPECT_EQ(want, Calls(kWidgetSlots));
        EXPECT_EQ(c.widget, (control.flags & CONTROL_PLACED) != 0);
    }
}

// An outlined control marks its line for the outline pass, which draws
// the outline around its box without margins and moves no widget again.
TEST_F(ReplacedItems, OutlinedControlGetsItsOutlineInTheSecondPass)
{
    FormControl control = {};
    control.kind = CONTROL_BUTTON;
    control.widget = (void *)0xbeef;
    LayoutInlineItem *item =
        Replaced(BOX_KIND_CONTROL, {10, 5, 44, 24}, {2, 2, 40, 20}, {2, 2, 2, 2}, {0, 0, 0, 0}, NONE, NONE, &control);
    InlineDeco(StyleOf(item), [](InlineDecoration &d) {
        d.outline.width = 3;
        d.outline.color = 0x00aa00;
        d.outline.style = SOLID;
        d.outline.offset = 0;
    });
    PaintLines(lines_, 0, 0);
    std::vector<std::string> drawn = Calls({"draw_border", "move_control"});
    ASSERT_EQ(2u, drawn.size()) << ::testing::PrintToString(drawn);
    EXPECT_EQ(0u, drawn[0].rfind("move_control ", 0));
    // The outline: the band 3 wide outside 12,7,40,20.
    EXPECT_EQ("draw_border 9,4,46,26 12,7,40,20 0xaa00 0xaa00 0xaa00 0xaa00 0x83838383", drawn[1]);
}

// A pending focus activates the widget once, and only when it is the
// focused frame's focused control; the pending flag is always taken.
TEST_F(ReplacedItems, PendingFocusActivatesTheFocusedControlOnce)
{
    RecordNode record = {};
    FocusItem focused = {};
    focused.kind = FOCUS_ITEM_KIND;
    focused.record = &record;
    struct Case {
        const char *name;
        bool pending, focus_frame, is_focused;
        bool activated;
    } cases[] = {
        {"pending and focused", true, true, true, true},
        {"focused, nothing pending", false, true, true, false},
        {"pending, another control focused", true, true, false, false},
        {"pending, frame not the window's focus frame", true, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FormControl control = {};
        control.kind = CONTROL_TEXT;
        control.widget = (void *)0xbeef;
        control.flags = c.pending ? CONTROL_FOCUSED : 0;
        LayoutInlineItem *item =
            Replaced(BOX_KIND_CONTROL, {0, 0, 40, 20}, {0, 0, 40, 20}, {0, 0, 0, 0}, {0, 0, 0, 0}, NONE, NONE, &control);
        FormControl other = {};
        LayoutInlineItem *other_item =
            Replaced(BOX_KIND_CONTROL, {0, 30, 40, 20}, {0, 0, 40, 20}, {0, 0, 0, 0}, {0, 0, 0, 0}, NONE, NONE, &other);
        line_->first = line_->last = &item->node;
        record.record.box = c.is_focused ? &StyleOf(item)->box : &StyleOf(other_item)->box;
        frame_->focus_element = &focused;
        window_->focus_frame = c.focus_frame ? frame_.get() : nullptr;
        PaintLines(lines_, 0, 0);
        std::vector<std::string> activations = Calls({"move_focus"});
        EXPECT_EQ(c.activated ? 1u : 0u, activations.size());
        // The display's focus move is given the control's widget, not its record.
        for (const std::string &line : activations)
            EXPECT_NE(std::string::npos, line.find(" 0xbeef ")) << line;
        EXPECT_EQ(0u, control.flags & CONTROL_FOCUSED);
        // Painted again: nothing more to activate.
        PaintLines(lines_, 0, 0);
        EXPECT_TRUE(Calls({"move_focus"}).empty());
    }
    frame_->focus_element = nullptr;
    window_->focus_frame = nullptr;
}

// The focus ring of controls, frames and plug-ins follows the registry's
// item mask and width for the kind, around the box without margins; none
// without the focus mark, with an empty content, with the view's widget
// focus, or when the focused item is an inline element.
TEST_F(ReplacedItems, FocusRingsByMaskAndKind)
{
    registry_.focus_ring_widths[RING_DEFAULT] = 1;
    registry_.focus_ring_widths[RING_PLUGIN] = 2;
    registry_.focus_ring_widths[RING_CONTROL] = 3;
    registry_.focus_ring_widths[RING_FRAME] = 4;
    FormControl control = {};
    FrameRecord frame_record = {};
    PluginRecord plugin = {};
    struct Item {
        const char *name;
        uint32_t kind;
        void *record;
        int32_t width;
    } items[] = {
        {"control", BOX_KIND_CONTROL, &control, 3},
        {"frame", BOX_KIND_CHILD_FRAME, &frame_record, 4},
        {"plug-in", BOX_KIND_PLUGIN, &plugin, 2},
    };
    struct Case {
        uint32_t mask;
        bool control, frame, plugin;
    } masks[] = {
        {REGISTRY_WIDE_RING_CONTROLS, true, false, false},
        {REGISTRY_WIDE_RING_FRAMES, false, true, false},
        {REGISTRY_WIDE_RING_PLUGINS, false, false, true},
        {0, false, false, false},
        {REGISTRY_WIDE_RING_CONTROLS | REGISTRY_WIDE_RING_FRAMES | REGISTRY_WIDE_RING_PLUGINS, true, true, true},
    };
    for (const Case &m : masks) {
        registry_.flag_word = m.mask;
        const bool wanted[] = {m.control, m.frame, m.plugin};
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE(std::string(items[i].name) + " mask " + std::to_string(m.mask));
            LayoutInlineItem *item = Replaced(items[i].kind, {10, 5, 50, 30}, {5, 5, 40, 20}, {2, 2, 2, 2},
                                              {3, 3, 3, 3}, NONE, NONE, items[i].record);
            StyleOf(item)->box.decoration = TEXT_FOCUS_MARKED;
            PaintLines(lines_, 0, 0);
            std::vector<std::string> want;
            if (wanted[i])
                want.push_back("draw_focus_rect 0x70 0x1 12,7,46,26 " + std::to_string(items[i].width));
            EXPECT_EQ(want, Calls({"draw_focus_rect"}));
        }
    }
    // What stops a ring that the mask allows.
    registry_.flag_word = REGISTRY_WIDE_RING_CONTROLS;
    FocusItem inline_focus = {};
    inline_focus.flags = FI_INLINE;
    struct Stop {
        const char *name;
        uint32_t decoration;
        Rect content;
        bool widget_focus, inline_element;
        bool ring;
    } stops[] = {
        {"highlighted", TEXT_HIGHLIGHTED, {5, 5, 40, 20}, false, false, true},
        {"not marked", 0, {5, 5, 40, 20}, false, false, false},
        {"no content width", TEXT_FOCUS_MARKED, {5, 5, 0, 20}, false, false, false},
        {"no content height", TEXT_FOCUS_MARKED, {5, 5, 40, 0}, false, false, false},
        {"widget focus", TEXT_FOCUS_MARKED, {5, 5, 40, 20}, true, false, false},
        {"inline element focused", TEXT_FOCUS_MARKED, {5, 5, 40, 20}, false, true, false},
    };
    for (const Stop &s : stops) {
        SCOPED_TRACE(s.name);
        LayoutInlineItem *item =
            Replaced(BOX_KIND_CONTROL, {10, 5, 50, 30}, s.content, {2, 2, 2, 2}, {3, 3, 3, 3}, NONE, NONE, &control);
        StyleOf(item)->box.decoration = s.decoration;
        view_->flags = s.widget_focus ? (view_->flags | LAYOUT_WIDGET_FOCUS) : (view_->flags & ~LAYOUT_WIDGET_FOCUS);
        frame_->focus_element = s.inline_element ? &inline_focus : nullptr;
        PaintLines(lines_, 0, 0);
        EXPECT_EQ(s.ring ? 1u : 0u, Calls({"draw_focus_rect"}).size());
    }
    view_->flags &= ~LAYOUT_WIDGET_FOCUS;
    frame_->focus_element = nullptr;
}

// An embedded frame's view is placed at the content corner (unless it is
// the window's active frame) and painted into the drawing context, with
// the parent's clip put back after; without a child frame only the frame
// around it.
TEST_F(ReplacedItems, EmbeddedFramePlacedAndPaintedWithTheClipRestored)
{
    DocumentFrame child = {};
    child.window = window_.get();
    child.view_context = (void *)0xc1;
    child.frame_view_widget = (void *)0xc2;
    // The child's painting narrows the display's clip.
    rd_.record.show_inline_view = [](DisplayView owner, DisplayView view, DisplayGc gc, int on) {
        current->Log("show_inline_view %p %p %p %d", owner, view, gc, on);
        current->clip_ = {30, 20, 5, 5};
    };
    rd_.record.move_child_view = [](DisplayView owner, DisplayView view, int32_t x, int32_t y) {
        current->Log("move_child_view %p %p %d %d", owner, view, x, y);
    };
    char shown[64], placed[64];
    std::snprintf(shown, sizeof shown, "show_inline_view %p %p %p %d", (void *)0xc2, (void *)0xc1, (void *)1, 1);
    std::snprintf(placed, sizeof placed, "move_child_view %p %p %d %d", (void *)0xc2, (void *)0xc1, 14, 9);
    struct Case {
        const char *name;
        bool has_child, active;
        std::vector<std::string> want;
    } cases[] = {
        {"placed and painted", true, false, {placed, shown, "set_clip 0,0,200,150"}},
        {"the active frame is never placed", true, true, {shown, "set_clip 0,0,200,150"}},
        {"no child frame", false, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FrameRecord record = {};
        record.child = c.has_child ? &child : nullptr;
        window_->active_frame = c.active ? &child : nullptr;
        clip_ = {0, 0, 200, 150};
        frame_->paint_clip = {0, 0, 200, 150};
        Replaced(BOX_KIND_CHILD_FRAME, {10, 5, 48, 28}, {4, 4, 40, 20}, {0, 0, 0, 0}, {4, 4, 4, 4}, 0x00ff00, NONE,
                 &record);
        PaintLines(lines_, 0, 0);
        std::vector<std::string> want = {"fill_rect 0x70 0x1 10,5,48,28 65280"};
        want.insert(want.end(), c.want.begin(), c.want.end());
        want.push_back("draw_border 10,5,48,28 10,5,48,28 0xff000000 0xff000000 0xff000000 0xff000000 "
                       "0x83838383");
        EXPECT_EQ(want, Calls({"fill_rect", "draw_border", "move_child_view", "show_inline_view", "set_clip"}));
        EXPECT_EQ(c.has_child, (record.flags & FRAME_RECORD_PAINTED) != 0);
        // The parent's clip is back, for the display and for the canvas.
        EXPECT_EQ(0, clip_.x);
        EXPECT_EQ(200, clip_.width);
        EXPECT_EQ(200, frame_->paint_clip.width);
    }
    window_->active_frame = nullptr;
}

// A plug-in has no window here: only its background and border.
TEST_F(ReplacedItems, PluginPaintsItsFrameOnly)
{
    PluginRecord plugin = {PLUGIN_INSTANCE, 7};
    Replaced(BOX_KIND_PLUGIN, {10, 5, 48, 28}, {4, 4, 40, 20}, {0, 0, 0, 0}, {4, 4, 4, 4}, 0x00ff00, 0xff, &plugin);
    PaintLines(lines_, 0, 0);
    EXPECT_EQ((std::vector<std::string>{"fill_rect 0x70 0x1 10,5,48,28 65280",
                                        "draw_border 10,5,48,28 10,5,48,28 0xff 0xff 0xff 0xff 0x83838383"}),
              Drawn());
}

// ---- List markers

class ListMarkers : public ReplacedItems {
protected:
    LayoutMarkerItem *Marker(uint16_t type, int32_t ordinal, Rect at, uint32_t flags = 0)
    {
        LayoutInlineBox *s = Inline(block_);
        s->box.foreground = 0x102030;
        auto *m = (LayoutMarkerItem *)Box_NewNode(view_, BOX_KIND_LIST_MARKER, 0);
        EXPECT_NE(nullptr, m);
        m->inline_box = &s->node;
        m->type = type;
        m->ordinal = ordinal;
        m->flags = flags;
        m->layout[ATOMIC_WORD_X] = at.x;
        m->layout[ATOMIC_WORD_Y] = at.y;
        m->layout[ATOMIC_WORD_WIDTH] = at.width;
        Box_Insert(view_, &lines_->node, nullptr, &m->node);
        line_->first = line_->last = &m->node;
        return m;
    }
};

// Glyph types reach the display's marker slot in the marker's rectangle
// (not measured here: its font's height) and colour; other types are
// drawn as text; type none draws nothing; a rectangle outside the clip
// draws nothing.
TEST_F(ListMarkers, GlyphTextAndNone)
{
    rd_.record.draw_bullet = [](DisplayView view, DisplayGc gc, DisplayFont font, int32_t keyword, const Rect *r,
                                uint32_t colour) {
        current->Log("draw_bullet %p %p %p %d %d,%d,%d,%d %u", view, gc, font, keyword, r->x, r->y, r->width,
                     r->height, colour);
    };
    auto bullet = [](int32_t keyword, int32_t x, int32_t y) {
        char line[96];
        std::snprintf(line, sizeof line, "draw_bullet %p %p %p %d %d,%d,%d,%d %u", (void *)0x70, (void *)1,
                      (void *)0x1000a, keyword, x, y, 8, 10, 0x102030u);
        return std::string(line);
    };
    struct Case {
        const char *name;
        uint16_t type;
        int32_t ordinal;
        Rect at;
        std::vector<std::string> want;
        bool rtl = false;
    } cases[] = {
        {"disc", DISC, 1, {-12, 2, 8, 0}, {bullet(DISC, 8, 7)}},
        {"circle", CIRCLE, 1, {0, 0, 8, 0}, {bullet(CIRCLE, 20, 5)}},
        {"square", SQUARE, 1, {4, 1, 8, 0}, {bullet(SQUARE, 24, 6)}},
        {"decimal", DECIMAL, 12, {0, 0, 30, 0}, {"draw_text 0x1000a \"12.\" 3 4 0x1 20 5 30 10 1056816 0"}},
        {"decimal, right to left: the full stop first and the direction flag", DECIMAL, 12, {0, 0, 30, 0},
         {"draw_text 0x1000a \".12\" 3 4 0x1 20 5 30 10 1056816 1"}, true},
        {"upper-roman", CSS_KW_UPPER_ROMAN, 399, {0, 0, 30, 0},
         {"draw_text 0x1000a \"CCCXCIX.\" 8 4 0x1 20 5 30 10 1056816 0"}},
        {"lower-alpha of the smallest ordinal: the full stop alone", CSS_KW_LOWER_ALPHA, INT32_MIN, {0, 0, 30, 0},
         {"draw_text 0x1000a \".\" 1 4 0x1 20 5 30 10 1056816 0"}},
        {"none", NONE_TYPE, 3, {0, 0, 8, 0}, {}},
        {"outside the clip", DISC, 1, {-60, 0, 8, 0}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LayoutMarkerItem *m = Marker(c.type, c.ordinal, c.at);
        if (c.rtl)
            Format((LayoutInlineBox *)m->inline_box, [](InlineFormat &f) { f.direction = CSS_KW_RTL; });
        PaintLines(lines_, 20, 5);
        EXPECT_EQ(c.want, Calls({"draw_bullet", "draw_text", "fill_rect"}));
    }
}

// A blinking marker is hidden in the blink phase unless the frame is
// stopped or the window shows no updates; a frame being stepped (where the
// timers run) still blinks.
TEST_F(ListMarkers, BlinkingMarkerHidesUnlessStopped)
{
    struct Case {
        uint32_t page_flags, frame_flags, window_flags, decoration;
        bool drawn;
    } cases[] = {
        {0, 0, 0, 0, true},
        {PAGE_VIEW_BLINK_PHASE, 0, 0, 0, false},
        {PAGE_VIEW_BLINK_PHASE, FRAME_IN_STEP, 0, 0, false},
        {PAGE_VIEW_BLINK_PHASE, FRAME_STOPPED, 0, 0, true},
        {PAGE_VIEW_BLINK_PHASE, 0, 1, 0, true},
        {PAGE_VIEW_BLINK_PHASE, 0, 0, TEXT_BLINK_STOPPED, true},
    };
    LayoutMarkerItem *m = Marker(DECIMAL, 4, {0, 0, 20, 0});
    LayoutInlineBox *s = (LayoutInlineBox *)m->inline_box;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.page_flags) + " " + std::to_string(c.frame_flags) + " " +
                     std::to_string(c.window_flags) + " " + std::to_string(c.decoration));
        page_->flags = c.page_flags;
        frame_->state_flags = c.frame_flags;
        window_->state_flags = c.window_flags;
        s->box.decoration = TEXT_BLINK | c.decoration;
        PaintLines(lines_, 0, 0);
        EXPECT_EQ(c.drawn ? 1u : 0u, Calls({"draw_text"}).size());
    }
    page_->flags = 0;
    frame_->state_flags = 0;
    window_->state_flags = 0;
}

// The contrast correction reads the background behind the marker: an
// inside marker its line's (the block's inline root), an outside one its
// own inline box's.
TEST_F(ListMarkers, ContrastAgainstTheRightBackground)
{
    frame_->settings[PAINT_SETTING_CONTRAST] = 50;
    // The inline root is painted in its block's style.
    ComputedRecord b;
    ComputedRecord_Init(&tree_->style, nullptr, &b, COMPUTED_INLINE_DECORATION);
    b.inline_decoration.effective_background = 0x000000;
    ComputedRecord_Intern(&tree_->style, &block_->box.records[COMPUTED_INLINE_DECORATION], &b);
    struct Case {
        const char *name;
        uint32_t flags;
        uint32_t own_background;
        uint32_t colour;
    } cases[] = {
        {"inside: the line's black background", MARKER_ITEM_INSIDE, 0xffffff, 0xffffff},
        {"outside: its own white background (kept)", 0, 0xffffff, 0x101010},
        {"outside: its own black background", 0, 0x000000, 0xffffff},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LayoutMarkerItem *m = Marker(DECIMAL, 1, {0, 0, 20, 0}, c.flags);
        auto *s = (LayoutInlineBox *)m->inline_box;
        s->box.foreground = 0x101010;
        InlineDeco(s, [&](InlineDecoration &d) { d.effective_background = c.own_background; });
        PaintLines(lines_, 0, 0);
        std::vector<std::string> texts = Calls({"draw_text"});
        ASSERT_EQ(1u, texts.size());
        EXPECT_EQ(c.colour, ColourOf(texts[0]));
    }
    frame_->settings[PAINT_SETTING_CONTRAST] = 0;
}

// ---- Real pages

class ReplacedPage : public ServedDataPageTest {
protected:
    bool Load(PageRender *r) { return LoadServed(r, "render/images/replaced.html"); }
    static LayoutView *ViewOf(PageRender *r) { return &PageRender_Frame(r)->viewport.layout; }
    // The image items of the page in document order.
    static void Images(LayoutView *view, LayoutNode *node, std::vector<LayoutInlineItem *> *out, int depth = 0)
    {
        for (LayoutNode *c = node && depth < 64 ? Box_FirstChild(view, node) : nullptr; c; c = Box_Next(view, c)) {
            if (Box_Kind(c) == BOX_KIND_REPLACED)
                out->push_back((LayoutInlineItem *)c);
            Images(view, c, out, depth + 1);
        }
    }
    static std::vector<std::string> Lines(const std::vector<std::string> &log, const char *slot)
    {
        std::vector<std::string> out;
        for (const std::string &line : log)
            if (line.rfind(std::string(slot) + " ", 0) == 0)
                out.push_back(line);
        return out;
    }
    // The n-th x,y,w,h word of a log line.
    static Rect RectOf(const std::string &line, int n)
    {
        size_t start = 0;
        while (start < line.size()) {
            size_t end = line.find(' ', start);
            std::string word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
            Rect r;
            if (std::sscanf(word.c_str(), "%d,%d,%d,%d", &r.x, &r.y, &r.width, &r.height) == 4 && n-- == 0)
                return r;
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        ADD_FAILURE() << "no rectangle " << n << " in " << line;
        return {};
    }
    static bool Same(const Rect &a, const Rect &b)
    {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }
};


// The 20 x 20 transparent image with 5-pixel margins: its background
// fills the box without margins behind it (the pixels show it), and the
// border call is made with equal rectangles (it has no border or padding).
// The framed image's border lies between its box and its padding box.
TEST_F(ReplacedPage, ImageBackgroundBehindATransparentImageAndItsBorderCall)
{
    PageRender r;
    ASSERT_TRUE(Load(&r));
    PageRender_TakeLog(&r);
    std::vector<uint32_t> pixels = PageRender_Paint(&r, 0, nullptr);
    std::vector<std::string> log = PageRender_TakeLog(&r);
    auto at = [&](int32_t x, int32_t y) { return pixels[(size_t)y * 240 + x]; };
    // The body's margin is 10: the clear image's box without margins is
    // 15,15 to 35,35.
    const struct {
        int32_t x, y;
        uint32_t colour;
    } cases[] = {
        {15, 15, 0x00ff00}, {25, 25, 0x00ff00}, {34, 34, 0x00ff00},   // behind the transparent image
        {14, 25, 0xffffff}, {25, 14, 0xffffff}, {35, 25, 0xffffff},    // its margins
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.colour, at(c.x, c.y)) << c.x << "," << c.y;
    std::vector<std::string> borders = Lines(log, "draw_border");
    bool equal_call = false, framed_call = false;
    for (const std::string &line : borders) {
        Rect outer = RectOf(line, 0), inner = RectOf(line, 1);
        if (Same(outer, {15, 15, 20, 20}) && Same(inner, outer))
            equal_call = true;
        // The framed image follows at x 40: border 2, padding 3, 40 x 10.
        if (Same(outer, {40, 10, 50, 20}) && Same(inner, {42, 12, 46, 16}))
            framed_call = true;
    }
    EXPECT_TRUE(equal_call) << ::testing::PrintToString(borders);
    EXPECT_TRUE(framed_call) << ::testing::PrintToString(borders);
    EXPECT_EQ(0x0066ccu, at(45, 15));   // the framed image itself
}

// A focus-marked image gets a ring of the registry's default width around
// its box less its borders; not marked, none.
TEST_F(ReplacedPage, FocusedImageRingFollowsItsContentBox)
{
    PageRender r;
    ASSERT_TRUE(Load(&r));
    LayoutView *view = ViewOf(&r);
    std::vector<LayoutInlineItem *> images;
    Images(view, (LayoutNode *)view->root_box, &images);
    ASSERT_EQ(3u, images.size());
    PageRender_TakeLog(&r);
    PageRender_Draw(&r, 0, nullptr);
    EXPECT_TRUE(Lines(PageRender_TakeLog(&r), "draw_focus_rect").empty());

    PageModuleRegistry *registry = view->page_view->registry;
    struct Case {
        int32_t width;
        std::vector<std::string> want;
    } cases[] = {
        {1, {"draw_focus_rect 0x1 42,12,46,16 1"}},
        {3, {"draw_focus_rect 0x1 42,12,46,16 3"}},
        {0, {}},
    };
    const int32_t saved = registry->focus_ring_widths[RING_DEFAULT];
    // The clear and the framed image are marked (the broken one is not).
    for (size_t i = 0; i < 2; i++)
        (void)LayoutRecord_DecorationFlags(view, Box_OwnerRecord(view, &images[i]->node), TEXT_FOCUS_MARKED, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        registry->focus_ring_widths[RING_DEFAULT] = c.width;
        PageRender_Draw(&r, 0, nullptr);
        std::vector<std::string> rings = Lines(PageRender_TakeLog(&r), "draw_focus_rect");
        // The clear image (no border) is ringed around its box without margins.
        std::vector<std::string> want;
        if (c.width > 0)
            want.push_back("draw_focus_rect 0x1 15,15,20,20 " + std::to_string(c.width));
        want.insert(want.end(), c.want.begin(), c.want.end());
        for (std::string &line : rings)   // the view context word varies
            line.erase(line.find(' '), line.find(' ', line.find(' ') + 1) - line.find(' '));
        EXPECT_EQ(want, rings);
    }
    registry->focus_ring_widths[RING_DEFAULT] = saved;
    for (size_t i = 0; i < 2; i++)
        (void)LayoutRecord_DecorationFlags(view, Box_OwnerRecord(view, &images[i]->node), TEXT_FOCUS_MARKED, 0);
}

// A marker whose image is broken paints its glyph or text instead, and
// nothing at all with type none; a marker whose image is loaded paints the
// image only. The images are the page's own uses.
TEST_F(ReplacedPage, MarkerImageOrItsStandInGlyph)
{
    PageRender r;
    ASSERT_TRUE(Load(&r));
    LayoutView *view = ViewOf(&r);
    DocumentFrame *frame = PageRender_Frame(&r);
    std::vector<LayoutInlineItem *> images;
    Images(view, (LayoutNode *)view->root_box, &images);
    ASSERT_EQ(3u, images.size());
    ImageUse *loaded = ((const ImageBoxContent *)images[1]->content)->use;
    ImageUse *broken = ((const ImageBoxContent *)images[2]->content)->use;
    ASSERT_NE(nullptr, broken);
    ViewResource *resource = ImageUse_Resource(view->page_view, broken);
    ASSERT_TRUE(ViewResource_Image(resource)->image_flags & ImageFlag::Broken);
    struct Case {
        const char *name;
        ImageUse *image;
        uint16_t type;
        size_t bullets, texts, images;
    } cases[] = {
        {"broken image, type none", broken, NONE_TYPE, 0, 0, 0},
        {"broken image, disc", broken, DISC, 1, 0, 0},
        {"broken image, decimal", broken, DECIMAL, 0, 1, 0},
        {"loaded image, disc", loaded, DISC, 0, 0, 1},
        {"no image, square", nullptr, SQUARE, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LayoutMarkerItem marker = {};
        marker.node.kind = BoxKind_Entry(BOX_KIND_LIST_MARKER, 0);
        marker.inline_box = images[2]->inline_box;
        marker.type = c.type;
        marker.ordinal = 1;
        marker.image = c.image;
        marker.layout[ATOMIC_WORD_X] = 0;
        marker.layout[ATOMIC_WORD_Y] = 0;
        marker.layout[ATOMIC_WORD_WIDTH] = 8;
        PaintState ps = {};
        ps.gc = (DisplayGc)1;
        ps.frame = frame;
        ps.item = &marker.node;
        ps.item_inline = marker.inline_box;
        ps.line_x = 100;
        ps.line_y = 100;
        frame->paint_frame = {0, 0, 240, 320};
        frame->paint_clip = {0, 0, 240, 320};
        Rect paint = {0, 0, 240, 320};
        PageRender_TakeLog(&r);
        Paint_ListMarker(view, &ps, &paint);
        std::vector<std::string> log = PageRender_TakeLog(&r);
        EXPECT_EQ(c.bullets, Lines(log, "draw_bullet").size());
        EXPECT_EQ(c.texts, Lines(log, "draw_text").size());
        EXPECT_EQ(c.images, Lines(log, "draw_image").size());
    }
}

}  // namespace
