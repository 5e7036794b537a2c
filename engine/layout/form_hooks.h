// form_hooks.h: element handling's form tree, as the layout reaches it.
//
// The form tree lives in the page view's heap under the first node of its
// controls list; element handling knows its records. It fills this record
// at start (Viewer_Install); every slot may be null, and the layout then
// answers as for a page without controls.
#pragma once

#include <cstdint>

#include "engine/core/layout_view.h"

struct PageView;

struct LayoutFormHooksRecord {
    // Frees what the tree under root holds (strings, widgets); the nodes
    // go with the heap.
    void (*release)(PageView *view, void *root);
    // Hides the widgets under node (the root: null) whose boxes left the
    // visible area.
    void (*hide_offscreen)(PageView *view, void *node);
    // The LayoutOps form slots.
    FormControl *(*control_of)(LayoutView *view, void *element);
    int32_t (*form_count)(LayoutView *view);
    int32_t (*control_count)(LayoutView *view, int32_t form);
    FormControl *(*control)(LayoutView *view, int32_t form, int32_t index);
    int32_t (*option_count)(LayoutView *view, FormControl *select);
    FormControl *(*option)(LayoutView *view, FormControl *select, int32_t index);
    int (*get_value)(LayoutView *view, FormControl *control, FormControlValue *value);
    void (*sync_value)(LayoutView *view, FormControl *control);
    int (*is_modified)(LayoutView *view, FormControl *control);
};
extern LayoutFormHooksRecord LayoutFormHooks;

// The LayoutOps form slots of the frame class: each calls its hook, or
// answers as for no controls.
void LayoutForms_FillOps(LayoutOps *ops);
