// Focus: the order of the page events of a focus move, moving within the
// same element, which frames can take the focus, the next and previous
// frames, and the active frame.
#include <gtest/gtest.h>

#include "engine/core/browser_window.h"
#include "engine/core/engine_interface.h"
#include "engine/core/focus.h"
#include "engine/net/media_type.h"
#include "support/browser_window_host.h"
#include "support/fake_layout.h"

namespace {

class FocusTest : public LayoutWindowTest {
protected:
    // Gives the frame a shown document, laid out with content of the size.
    void show(DocumentFrame *f, int32_t height = 1000) { show_page(f, height); }
    // The recorded events of the frame as "type:element id".
    std::vector<std::string> events(DocumentFrame *f)
    {
        std::vector<std::string> out;
        for (const FakeEvent &e : layout.page(f).events) {
            const char *name = e.type == FOCUS_EVENT_CHANGE ? "change"
                               : e.type == FOCUS_EVENT_PICK ? "pick"
                               : e.type == FOCUS_EVENT_BLUR ? "blur"
                               : e.type == FOCUS_EVENT_FOCUS ? "focus"
                                                             : "other";
            std::string id = e.target == &document ? "document" : ((FakeElement *)e.target)->id;
            out.push_back(std::string(name) + ":" + id);
        }
        return out;
    }
    DocumentFrame *shown_child(DocumentFrame *parent, bool inline_frame = false)
    {
        DocumentFrame *c = child(parent, inline_frame);
        EXPECT_NE(nullptr, c);
        if (c) {
            c->state_flags &= ~FRAME_NOT_SHOWN;
            if (inline_frame)
                c->state_flags |= FRAME_INLINE;
            show(c);
        }
        return c;
    }
};

using Events = std::vector<std::string>;

TEST_F(FocusTest, LeavingAModifiedFieldPostsChangeAndPickBeforeBlur)
{
    show(top);
    FakePage &page = layout.page(top);
    FakeElement *field = page.element("field", {0, 10, 50, 20});
    FakeElement *link = page.element("link", {0, 40, 50, 20});
    field->control = page.forms.add(0, CONTROL_TEXT, "q", "default");
    int field_widget = 0;
    field->control->control.widget = &field_widget;
    ASSERT_EQ(0, Frame_FocusElement(window, top, field, 0, 0, 0));
    EXPECT_EQ((Events{"focus:field"}), events(top));
    page.events.clear();
    // Unchanged: no change events.
    ASSERT_EQ(0, Frame_FocusElement(window, top, link, 0, 0, 0));
    EXPECT_EQ((Events{"blur:field", "focus:link"}), events(top));
    (void)Frame_FocusElement(window, top, field, 0, 0, 0);
    page.events.clear();
    page.forms.type(field->control, "typed");
    EXPECT_EQ(1, Frame_FocusElement(window, top, link, 0, 0, FOCUS_ACTIVATE | FOCUS_CLICK));
    EXPECT_EQ((Events{"change:field", "pick:field", "blur:field", "focus:link", "other:link"}), events(top));
    const FakeEvent &change = page.events[0];
    EXPECT_EQ(link, change.info.new_element);
    EXPECT_EQ(field, change.info.old_element);
    EXPECT_EQ(top, change.info.old_frame);
    EXPECT_EQ(link, top->focus_element);
    EXPECT_EQ(field, top->previous_focus_element);
    // The display learnt which control's widget lost the focus.
    ASSERT_FALSE(display.focus_moves.empty());
    EXPECT_EQ(&field_widget, display.focus_moves.back().second);
}

TEST_F(FocusTest, FocusingTheSameElementAgainOnlyScrolls)
{
    show(top);
    FakePage &page = layout.page(top);
    FakeElement *field = page.element("field", {0, 500, 50, 20});
    field->control = page.forms.add(0, CONTROL_TEXT, "q", "default");
    (void)Frame_FocusElement(window, top, field, 0, 0, 0);
    page.forms.type(field->control, "typed");
    page.events.clear();
    display.focus_moves.clear();
    EXPECT_EQ(0, Frame_FocusElement(window, top, field, 0, 0, FOCUS_SCROLL));
    EXPECT_TRUE(page.events.empty());
    EXPECT_TRUE(display.focus_moves.empty());
    EXPECT_EQ(420, top->viewport.scroll_y);   // its bottom at the view's bottom
    EXPECT_EQ(field, top->focus_element);
    EXPECT_EQ(nullptr, top->previous_focus_element);
}

TEST_F(FocusTest, WhichFramesCanTakeTheFocus)
{
    show(top);
    struct Case {
        const char *name;
        void (*set)(FakePage &, DocumentFrame *);
        int can;
    } cases[] = {
        {"HTML document, focusable", [](FakePage &, DocumentFrame *) {}, 1},
        {"held by the mode-switching builder",
         [](FakePage &p, DocumentFrame *) { p.builder = BUILDER_MODE_SWITCH; }, 0},
        {"HTML document not yet focusable",
         [](FakePage &p, DocumentFrame *) { p.document_flags = 0; }, 0},
        {"pre-scan document, focusable",
         [](FakePage &p, DocumentFrame *) { p.builder = BUILDER_PRESCAN; }, 1},
        {"another builder", [](FakePage &p, DocumentFrame *) {
             p.builder = BUILDER_OTHER;
             p.document_flags = 0;
         }, 1},
        {"no builder", [](FakePage &p, DocumentFrame *) { p.builder = BUILDER_NONE; }, 0},
        {"frameset", [](FakePage &, DocumentFrame *f) { f->state_flags |= FRAME_FRAMESET; }, 0},
        {"dormant", [](FakePage &, DocumentFrame *f) { f->state_flags |= FRAME_DORMANT; }, 0},
        {"no document", [](FakePage &, DocumentFrame *f) { f->document_load = nullptr; }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DocumentFrame *f = shown_child(top);
        c.set(layout.page(f), f);
        EXPECT_EQ(c.can, Frame_CanTakeFocus(f));
        f->state_flags &= ~(FRAME_FRAMESET | FRAME_DORMANT);
    }
}

// Top frame (a frameset) with frames a, b, c; b is held by the
// mode-switching builder.
TEST_F(FocusTest, NextAndPreviousFrames)
{
    show(top);
    top->state_flags |= FRAME_FRAMESET;
    DocumentFrame *a = shown_child(top), *b = shown_child(top), *c = shown_child(top);
    layout.page(b).builder = BUILDER_MODE_SWITCH;
    window->focus_frame = a;
    EXPECT_EQ(c, BrowserWindow_NextFocusFrame(window, 0));   // b passed over
    EXPECT_EQ(c, BrowserWindow_PickFocusFrame(window, 0));
    window->focus_frame = c;
    EXPECT_EQ(a, BrowserWindow_NextFocusFrame(window, 0));   // round to the start
    EXPECT_EQ(a, BrowserWindow_PickFocusFrame(window, 0));
    // Only the focus frame can take the focus: no previous one; the next
    // one is the focus frame itself, as it lies below the root.
    layout.page(c).builder = BUILDER_MODE_SWITCH;
    window->focus_frame = a;
    EXPECT_EQ(nullptr, BrowserWindow_PickFocusFrame(window, 0));
    EXPECT_EQ(a, BrowserWindow_NextFocusFrame(window, 0));
    // The focus frame is the focus root: nothing next.
    window->focus_frame = top;
    top->state_flags &= ~FRAME_FRAMESET;
    layout.page(a).builder = BUILDER_MODE_SWITCH;
    EXPECT_EQ(nullptr, BrowserWindow_NextFocusFrame(window, 0));
    EXPECT_EQ(nullptr, BrowserWindow_PickFocusFrame(window, 0));
}

TEST_F(FocusTest, InlineFramesArePassedOverWhenAsked)
{
    show(top);
    DocumentFrame *inner = shown_child(top, true);
    window->focus_frame = top;
    EXPECT_EQ(inner, BrowserWindow_NextFocusFrame(window, 0));
    EXPECT_EQ(nullptr, BrowserWindow_NextFocusFrame(window, 1));
    // From inside the inline frame, it is the focus root.
    window->focus_frame = inner;
    EXPECT_EQ(nullptr, BrowserWindow_NextFocusFrame(window, 1));
    EXPECT_EQ(top, BrowserWindow_NextFocusFrame(window, 0));
    EXPECT_EQ(1, BrowserWindow_FocusAdjacentFrame(window, 0));
    EXPECT_EQ(top, window->focus_frame);
    EXPECT_EQ((Events{"blur:document"}), events(inner));
}

TEST_F(FocusTest, ASecondActiveFrameIsRefused)
{
    show(top);
    top->state_flags |= FRAME_FRAMESET;
    DocumentFrame *a = shown_child(top), *b = shown_child(top);
    EXPECT_EQ(0, BrowserWindow_SetActiveFrame(window, nullptr));   // none to clear
    ASSERT_EQ(1, BrowserWindow_SetActiveFrame(window, a));
    EXPECT_EQ(a, window->active_frame);
    EXPECT_EQ((std::vector<int>{1}), display.maximised);
    EXPECT_EQ(0, BrowserWindow_SetActiveFrame(window, b));
    EXPECT_EQ(a, window->active_frame);
    EXPECT_EQ(0, Engine_SetFocusFrame(&ctx, window, b));
    EXPECT_EQ(1, BrowserWindow_SetActiveFrame(window, nullptr));
    EXPECT_EQ(nullptr, window->active_frame);
    EXPECT_EQ((std::vector<int>{1, 0}), display.maximised);
    // The display refusing leaves no active frame.
    display.refuse_maximise = true;
    EXPECT_EQ(0, BrowserWindow_SetActiveFrame(window, b));
    EXPECT_EQ(nullptr, window->active_frame);
    // A frame that cannot take the focus is refused.
    display.refuse_maximise = false;
    layout.page(b).builder = BUILDER_MODE_SWITCH;
    EXPECT_EQ(0, BrowserWindow_SetActiveFrame(window, b));
}

TEST_F(FocusTest, UpdateFocusMovesItToAFrameThatCanTakeIt)
{
    show(top);
    top->state_flags |= FRAME_FRAMESET;
    DocumentFrame *a = shown_child(top);
    FakeElement *e = layout.page(a).element("e", {0, 0, 10, 10});
    a->focus_element = e;
    window->focus_frame = top;   // a frameset: cannot take the focus
    ASSERT_EQ(1, Frame_UpdateFocus(a, 0));
    EXPECT_EQ(a, window->focus_frame);
    EXPECT_EQ((Events{"focus:e", "focus:document"}), events(a));
    // Dropped: the active frame goes with it.
    ASSERT_EQ(1, BrowserWindow_SetActiveFrame(window, a));
    ASSERT_EQ(1, Frame_UpdateFocus(a, 1));
    EXPECT_EQ(nullptr, window->active_frame);
}

TEST_F(FocusTest, FocusParentFrameSkipsFramesets)
{
    show(top);
    DocumentFrame *set = shown_child(top);
    set->state_flags |= FRAME_FRAMESET;
    DocumentFrame *leaf = shown_child(set);
    window->focus_frame = leaf;
    EXPECT_EQ(1, Engine_FocusParentFrame(&ctx, window));
    EXPECT_EQ(top, window->focus_frame);
    EXPECT_EQ(0, Engine_FocusParentFrame(&ctx, window));
    // A frameset at the top: no parent to move to.
    top->state_flags |= FRAME_FRAMESET;
    window->focus_frame = leaf;
    EXPECT_EQ(0, Engine_FocusParentFrame(&ctx, window));
}

TEST_F(FocusTest, InputGoesToTheFocusFrame)
{
    show(top);
    DocumentFrame *a = shown_child(top);
    window->focus_frame = a;
    Engine_SendKeyToWindow(&ctx, window, INPUT_KEY_DOWN, 65, INPUT_NO_CHAR, 2, 0);
    ASSERT_EQ(1u, layout.page(a).inputs.size());
    const InputEvent &e = layout.page(a).inputs[0];
    EXPECT_EQ(INPUT_KEY_DOWN, e.kind);
    EXPECT_EQ(-1, e.index);
    EXPECT_EQ(65u, e.key_code);
    EXPECT_EQ(2u, e.modifiers);
    EXPECT_TRUE(layout.page(top).inputs.empty());
    FakeElement *el = layout.page(top).element("x");
    Engine_SendPointerToElement(&ctx, top, el, INPUT_CONTEXT, -1, 0, 3, 4, 1, 0, 0, 0, 0);
    ASSERT_EQ(1u, layout.page(top).inputs.size());
    EXPECT_EQ(el, layout.page(top).inputs[0].control);
    EXPECT_EQ(4, layout.page(top).inputs[0].y);
    EXPECT_EQ(1, Engine_ScrollFrameBy(&ctx, top, 0, 50));
    EXPECT_EQ(50, top->viewport.scroll_y);
}

TEST_F(FocusTest, FocusInfoFindsTheNeighboursInTheView)
{
    show(top);
    FakePage &page = layout.page(top);
    FakeElement *a = page.element("a", {0, 10, 50, 20});
    FakeElement *b = page.element("b", {0, 40, 50, 20});
    FakeElement *hidden = page.element("hidden", {0, 70, 50, 20});
    FakeElement *c = page.element("c", {0, 500, 50, 20});
    hidden->activatable = false;
    (void)Frame_FocusElement(window, top, b, 0, 0, 0);
    top->page_view.flags |= VIEW_ACTIVE;
    FocusInfo info;
    ASSERT_EQ(1, BrowserWindow_GetFocusInfo(window, &info, 0, 0, 0));
    EXPECT_EQ(b, info.element);
    EXPECT_EQ(1, info.element_visible);
    EXPECT_EQ(a, info.neighbours[2]);   // backward
    EXPECT_EQ(c, info.neighbours[3]);   // forward, past the one that cannot be activated
    EXPECT_EQ(0, info.neighbours_visible[3]);
    EXPECT_EQ(nullptr, info.neighbours[0]);   // directions 0 and 1 only when asked
    // From no item only what is in view qualifies.
    int32_t visible;
    ViewRect r;
    EXPECT_EQ(a, FocusList_FindAdjacent(&top->viewport.layout, nullptr, 3, 0, 0, &visible, &r));
    EXPECT_EQ(nullptr, FocusList_FindAdjacent(&top->viewport.layout, nullptr, 3, 0, 600, &visible, &r));
    top->page_view.flags &= ~VIEW_ACTIVE;
}

void *answered_item;
int32_t asked_direction = -1;
void *navigation_callback(const intptr_t *, BrowserWindow *, int32_t direction, int32_t)
{
    asked_direction = direction;
    return answered_item;
}

// Key presses in a 200 x 100 view over items at y 10, 40, 125 and 400:
// without a record an item out of view takes the focus when a 30-pixel
// step shows it, else the step drops the focus; in tab order the next item
// is focused and scrolled into view; a record's step in percent of the
// view; callback modes and unknown modes.
TEST_F(FocusTest, NavigationByKeysFollowsTheItemOrderAndScrollsBySteps)
{
    show(top);
    FakePage &page = layout.page(top);
    FakeElement *a = page.element("a", {0, 10, 50, 20});
    FakeElement *b = page.element("b", {0, 40, 50, 20});
    FakeElement *c = page.element("c", {0, 125, 50, 20});
    FakeElement *d = page.element("d", {0, 400, 50, 20});
    top->page_view.flags |= VIEW_ACTIVE;
    window->focus_frame = top;
    answered_item = b;
    auto record = [](intptr_t mode, intptr_t step, intptr_t unit) {
        std::vector<intptr_t> r(NAV_RECORD_WORDS, 0);
        r[NAV_MODE] = mode;
        r[NAV_CALLBACK] = mode == 100 ? (intptr_t)navigation_callback : 0;
        r[NAV_STEP_X] = r[NAV_STEP_Y] = step;
        r[NAV_STEP_UNIT_X] = r[NAV_STEP_UNIT_Y] = unit;
        return r;
    };
    const std::vector<intptr_t> none, tab = record(NAV_MODE_TAB, 0, 0), half = record(5, 50, 1),
                                  pixels = record(1, 7, 0), callback = record(100, 0, 0),
                                  no_callback = record(101, 0, 0), unknown = record(7, 0, 0);
    const int32_t SHOWN = -1;   // the focus scrolled into view
    const struct {
        const char *what;
        const std::vector<intptr_t> *record;
        int32_t direction;
        FakeElement *focus;     // afterwards
        bool answered;          // the answer is the focus
        int32_t moved;          // the view's vertical scroll, or SHOWN
    } steps[] = {
        {"first in view", &none, FOCUS_DOWN, a, true, 0},
        {"next in view", &none, FOCUS_DOWN, b, true, 0},
        {"shown by one step", &none, FOCUS_DOWN, c, true, 30},
        {"too far: the step drops the focus", &none, FOCUS_DOWN, nullptr, true, 30},
        {"from none, the previous in view", &none, FOCUS_UP, c, true, 0},
        {"up: the previous, shown by one step", &none, FOCUS_UP, b, true, -30},
        {"left: no room to show the previous", &none, FOCUS_PREVIOUS, nullptr, true, 0},
        {"tab order reaches what lies out of view", &tab, FOCUS_NEXT, b, true, 0},
        {"tab order", &tab, FOCUS_NEXT, c, true, SHOWN},
        {"tab order scrolls the item into view", &tab, FOCUS_DOWN, d, true, SHOWN},
        {"no next: half the view down", &half, FOCUS_DOWN, d, true, 50},
        {"a step in pixels", &pixels, FOCUS_DOWN, d, true, 7},
        {"callback mode", &callback, FOCUS_UP, d, false, 0},
        {"callback mode without a callback", &no_callback, FOCUS_UP, d, true, 0},
        {"unknown mode", &unknown, FOCUS_DOWN, d, true, 0},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        int32_t before = top->viewport.scroll_y;
        void *answer = Focus_Navigate(&ctx, window, s.record->empty() ? nullptr : s.record->data(), s.direction, 0);
        EXPECT_EQ((void *)s.focus, top->focus_element);
        if (s.answered)
            EXPECT_EQ((void *)s.focus, answer);
        int32_t y = top->viewport.scroll_y;
        if (s.moved == SHOWN)
            EXPECT_TRUE(y <= s.focus->rect.y && y + 100 >= s.focus->rect.y + s.focus->rect.height) << y;
        else
            EXPECT_EQ(before + s.moved, y);
    }
    EXPECT_EQ(FOCUS_UP, asked_direction);
    EXPECT_EQ(b, answered_item);
    EXPECT_EQ(nullptr, Focus_Navigate(&ctx, nullptr, nullptr, FOCUS_DOWN, 0));
    top->page_view.flags &= ~VIEW_ACTIVE;
}

}  // namespace
