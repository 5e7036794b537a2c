// fake_layout.h: a recording layout for frames on the test host.
//
// FakeLayout fills a LayoutOps table that a test installs in a frame
// class (install()). Each frame gets a FakePage: the test sets its content
// size, what a reflow answers, its focus list and elements (with their
// rectangles, tab indexes, controls), its forms (FakeForms) and how its
// document is held; the page records what the frame code asked of it:
// page events posted, input events handled, paints, repaints, extent and
// geometry updates. The frame code stores the content size in the
// viewport through compute_extent, as the real layout does.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "support/browser_window_host.h"
#include "support/fake_forms.h"

// An element of a test document (the opaque element records of the frame code).
struct FakeElement {
    std::string id;                    // fragment name
    ViewRect rect{0, 0, 0, 0};         // document terms; width 0: no rectangle
    int32_t tab_index = -1;            // -1 none
    bool activatable = true;
    bool visible = true;
    bool has_box = true;               // element_y answers
    FakeControl *control = nullptr;
    int32_t kind = FOCUS_ITEM_DOCUMENT;  // another kind: a widget focus record
};

// A posted page event as recorded.
struct FakeEvent {
    int32_t type;                      // FOCUS_EVENT_*
    void *target;
    FocusEventInfo info;
};

struct FakePage {
    FakeForms forms;
    // What the test sets.
    int32_t content_width = 0, content_height = 0;
    uint32_t reflow_result = REFLOW_FINISHED | REFLOW_FIRST_LAYOUT;
    int init_result = 1;
    int recheck_result = 1;
    bool lay_out_on_reflow = true;     // a reflow gives a root box of kind 3 and sets LAYOUT_DONE
    bool images_complete = true;
    bool restore_focus_keeps = false;
    int32_t builder = BUILDER_HTML;
    uint32_t document_flags = DOCUMENT_FOCUSABLE;
    std::vector<FakeElement *> focus_list;
    std::vector<std::unique_ptr<FakeElement>> elements;
    // What it recorded.
    std::vector<FakeEvent> events;
    std::vector<InputEvent> inputs;
    std::vector<ViewRect> paints;      // rectangles painted
    std::vector<int> hovers;           // 1 entered an element, 0 left
    std::vector<FormControl *> control_clicks;
    int inits = 0, terms = 0, reflows = 0, relayouts = 0, paint_views = 0, extents = 0;
    int visible_changes = 0, geometry_updates = 0, control_resets = 0, initial_focus_choices = 0;
    int image_releases = 0, finish_loads = 0;
    ViewRect last_visible{0, 0, 0, 0};

    FakeElement *element(const std::string &id, ViewRect rect = {0, 0, 0, 0}, bool focusable = true);
    // Events of one type, in order.
    std::vector<FakeEvent> of_type(int32_t type) const;
};

class FakeLayout {
public:
    FakeLayout();
    // Frames of the class use this layout (the class's data is this object).
    void install(FrameClass *frame_class);
    // The page of a frame (made on first use).
    FakePage &page(DocumentFrame *frame);
    FakePage &page(LayoutView *view) { return page(view->frame); }
    // Forgets every page (their form values go back to the heap).
    void clear() { pages_.clear(); }
    const LayoutOps *ops() const { return &ops_; }

private:
    LayoutOps ops_;
    std::map<DocumentFrame *, std::unique_ptr<FakePage>> pages_;
};

FakeLayout *FakeLayout_Of(LayoutView *view);

// A WindowTest whose frames use a FakeLayout: one window of a 200 x 100
// view at 100 % zoom. Frames given `load` as their document load (and
// `document` as their page document) are detached before the window closes.
class LayoutWindowTest : public WindowTest {
protected:
    FakeLayout layout;
    BrowserWindow *window = nullptr;
    DocumentFrame *top = nullptr;
    FakeLoad load;
    int document = 0;

    void SetUp() override;
    void TearDown() override;
    // Gives the frame the test's document, laid out with content 200 wide
    // and `height` high (its view prepared and stepped once).
    void show_page(DocumentFrame *f, int32_t height = 1000);
};
