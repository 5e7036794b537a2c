// interaction_calls.cpp: the default slots of the calls into later parts
// and the layers above layout: each does nothing and answers "none", but
// for those that have a default of their own (child frames loaded, marquee
// restart, image-map areas, a control's widget focus and the pointer shape
// through the display).
#include "engine/layout/interaction.h"

#include "engine/core/browser_window.h"
#include "engine/core/display_record.h"
#include "engine/core/document_frame.h"
#include "engine/layout/child_frames.h"
#include "engine/layout/image_maps.h"
#include "engine/layout/view_timers.h"

InteractionCalls InteractionLater;

// The widget focus of a control: the display's focusControl with the
// control's widget (a text field's native editing begins), or with none
// (the focused widget loses the focus).
static void focus_control_widget(LayoutView *view, FormControl *control)
{
    DocumentFrame *frame = view ? view->frame : nullptr;
    DisplayRecord *display = frame && frame->window ? frame->window->display_record : nullptr;
    if (display && display->focus_control && frame->view_context)
        display->focus_control(frame->view_context, control ? control->widget : nullptr);
}

// The page's pointer shape: the display's setPointer with the frame's view
// and the cursor record as its request (the style cursor first, the
// automatic cursor second; the control's value, index and sub-item for the
// host). A control value wider than a word of the request is cut to it.
static void display_cursor(LayoutView *view, const intptr_t cursor[CURSOR_RECORD_WORDS])
{
    DocumentFrame *frame = view ? view->frame : nullptr;
    BrowserWindow *window = frame ? frame->window : nullptr;
    DisplayRecord *display = window ? window->display_record : nullptr;
    if (!cursor || !display || !display->set_pointer || !frame->view_context)
        return;
    PointerRequest request = {};
    request.shape = (int32_t)cursor[CURSOR_WORD_STYLE];
    request.second_shape = (int32_t)cursor[CURSOR_WORD_AUTOMATIC];
    request.host_words[0] = (int32_t)cursor[CURSOR_WORD_CONTROL_VALUE];
    request.host_words[1] = (int32_t)cursor[CURSOR_WORD_INDEX];
    request.host_words[2] = (int32_t)cursor[CURSOR_WORD_SUB_ITEM];
    display->set_pointer(window->host_context, (DisplayView)frame->view_context, &request);
}

void InteractionLater_SetDefaults()
{
    InteractionLater = InteractionCalls{};
    InteractionLater.child_frames_loaded = PageView_ChildFramesLoaded;
    InteractionLater.start_marquee = ViewTimers_RestartMarquee;
    InteractionLater.image_map_find_area = ImageMap_FindArea;
    InteractionLater.focus_widget = focus_control_widget;
    InteractionLater.set_cursor = display_cursor;
}
