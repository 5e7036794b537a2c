// key_navigation_test.cpp: the navigation keys of a real engine window.
// A real engine host shows a page of links in a CPane (offscreen); Tab and
// Shift+Tab walk the links in order, the arrows go through the engine's
// key navigation hook to the host's arrow record (two-dimensional,
// scrolling first, by 90 percent of the view), and Page Up and Home scroll
// the pane, after which an arrow focuses a link that shows.

#include <tuple>
#include <vector>

#include "engine_pane_fixture.h"
#include "engine/core/focus.h"
#include "engine/core/viewport.h"
#include "engine/layout/interaction.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/page_document.h"
#include "support/document_order.h"

namespace {

// Links down a long page, each 20 pixels high: a and b side by side at
// the top, c and d further down, e near the end.
std::string Link(const char *id, int x, int y)
{
    return std::string("<a id=") + id + " href='#" + id + "' style='position:absolute;display:block;left:" +
           std::to_string(x) + "px;top:" + std::to_string(y) + "px;width:60px;height:20px'>" + id + "</a>";
}
const std::string kPage = "<html><body style='margin:0;background:white'><div style='position:relative;height:3000px'>" +
                          Link("a", 20, 20) + Link("b", 120, 20) + Link("c", 20, 400) + Link("d", 20, 800) +
                          Link("e", 20, 2900) + "</div></body></html>";

class KeyNavigation : public EnginePaneFixture {};

TEST_F(KeyNavigation, TabArrowsPageUpAndHomeMoveTheFocus)
{
    ASSERT_TRUE(LoadPage(kPage));
    DocumentFrame *top = window->top_frame;
    auto *doc = &top->documents.current->tree;
    auto name = [&](void *item) -> std::string {
        for (const char *id : {"a", "b", "c", "d", "e"}) {
            auto *element = (ElementNode *)DocumentOrder_ElementById(doc, id);
            if (element && FocusItem_Find(&top->page_view, (RecordNode *)element->layout) == item)
                return id;
        }
        return item ? "?" : "-";
    };
    // The page's load may end before the last layout step gives the links'
    // items their rectangles: the keys wait for them.
    ASSERT_TRUE(RunUntil([&] {
        for (const char *id : {"a", "b", "c", "d", "e"}) {
            auto *element = (ElementNode *)DocumentOrder_ElementById(doc, id);
            auto *item = element ? FocusItem_Find(&top->page_view, (RecordNode *)element->layout) : nullptr;
            if (!item || item->rect[2] <= 0 || item->rect[3] <= 0)
                return false;
        }
        return true;
    }));
    pane->setFocus();
    // The arrows and Tab move the focus while the key is handled; Page Up
    // and Home scroll the pane on its next turn: each press waits until
    // the page shows what it expects (or the wait gives up).
    // The arrows' record scrolls by the preference's share of the pane.
    pref.ScrollMoveAmountPercentage = 90;
    host->UpdateViewScale();
    const int32_t step = Viewport_GetHeight(&top->viewport) * 90 / 100;
    ASSERT_GT(step, 20);
    const int32_t page = Viewport_GetHeight(&top->viewport);
    const Qt::KeyboardModifiers none = Qt::NoModifier, shift = Qt::ShiftModifier;
    const struct {
        const char *what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char *focus;        // afterwards, "-": none
        int32_t scroll_y;
    } presses[] = {
        {"tab: the first link", Qt::Key_Tab, none, "a", 0},
        {"tab: the next in order", Qt::Key_Tab, none, "b", 0},
        {"shift tab: back", Qt::Key_Tab, shift, "a", 0},
        // The arrows scroll first; the focus follows the link that shows.
        {"down: c shows after one step", Qt::Key_Down, none, "c", step},
        {"down: nothing shows, the focus goes", Qt::Key_Down, none, "-", 2 * step},
        {"down: d shows", Qt::Key_Down, none, "d", 3 * step},
        // Page Up scrolls the pane by its height; the focus stays.
        {"page up", Qt::Key_PageUp, none, "d", 3 * step - page},
        {"up: the link that shows looking up", Qt::Key_Up, none, "c", 3 * step - page - step},
        {"down: that link still shows", Qt::Key_Down, none, "c", 3 * step - page},
        // Home scrolls to the top; the next arrow takes a link there.
        {"home", Qt::Key_Home, none, "c", 0},
        {"left at the left edge: the first link that shows", Qt::Key_Left, none, "a", 0},
        {"right at the right edge: the last link that shows", Qt::Key_Right, none, "b", 0},
    };
    for (const auto &p : presses) {
        SCOPED_TRACE(p.what);
        QTest::keyClick(pane, p.key, p.modifiers);
        host->WakeEngine();
        (void)RunUntil([&] { return name(top->focus_element) == p.focus && top->viewport.scroll_y == p.scroll_y; });
        EXPECT_EQ(p.focus, name(top->focus_element));
        EXPECT_EQ(p.scroll_y, top->viewport.scroll_y);
    }
}

}  // namespace
