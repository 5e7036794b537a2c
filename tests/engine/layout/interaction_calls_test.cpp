// interaction_calls_test.cpp: the default widget focus of a control goes to
// the window's display: focusControl with the control's widget (a text
// field's native editing begins there), or with none when a press leaves
// every control.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/display_record.h"
#include "engine/core/document_frame.h"
#include "engine/core/layout_view.h"
#include "engine/layout/interaction.h"

namespace {

std::vector<std::pair<void *, void *>> focused;
void record_focus(DisplayView view, DisplayView widget) { focused.push_back({view, widget}); }

TEST(InteractionCalls, FocusWidgetReachesTheDisplay)
{
    InteractionLater_SetDefaults();
    ASSERT_NE(nullptr, InteractionLater.focus_widget);
    auto display = std::make_unique<DisplayRecord>();
    auto window = std::make_unique<BrowserWindow>();
    auto frame = std::make_unique<DocumentFrame>();
    auto view = std::make_unique<LayoutView>();
    FormControl control = {};
    int view_word = 0, widget_word = 0;
    control.widget = &widget_word;
    view->frame = frame.get();
    frame->window = window.get();
    frame->view_context = &view_word;
    window->display_record = display.get();
    focused.clear();
    // Without the display's operation nothing happens.
    InteractionLater.focus_widget(view.get(), &control);
    EXPECT_TRUE(focused.empty());
    display->focus_control = record_focus;
    InteractionLater.focus_widget(view.get(), &control);
    InteractionLater.focus_widget(view.get(), nullptr);
    EXPECT_EQ((std::vector<std::pair<void *, void *>>{{&view_word, &widget_word}, {&view_word, nullptr}}), focused);
    // A view without a frame or window: nothing.
    frame->window = nullptr;
    InteractionLater.focus_widget(view.get(), &control);
    view->frame = nullptr;
    InteractionLater.focus_widget(view.get(), &control);
    EXPECT_EQ(2u, focused.size());
}

}  // namespace
