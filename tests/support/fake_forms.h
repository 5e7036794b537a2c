// fake_forms.h: form controls of a test document, with kinds and values.
//
// FakeForms stands for the element layer's form controls: a document's
// forms in order, each with its controls; a select holds its options. A
// control keeps its default and its current value (what the user typed or
// picked), so that "modified" and "read the value" answer as the element
// layer would. Values live in the engine heap (FormControl::value), which
// is where the history writes them back; call clear() (or let the fixture
// destroy it) before the heap stops.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/layout_view.h"

struct FakeControl {
    FormControl control;               // first: a FormControl* is a FakeControl*
    std::string name;
    std::string default_text;
    uint32_t default_flags = 0;        // CONTROL_CHECKED / CONTROL_SELECTED by default
    bool unreadable = false;           // get_value fails
    int syncs = 0;                     // sync_value calls
    std::vector<std::unique_ptr<FakeControl>> options;   // a select's
};

class FakeForms {
public:
    ~FakeForms() { clear(); }
    // A new control at the end of form `form` (forms are made as needed).
    FakeControl *add(int32_t form, int32_t kind, const std::string &name,
                     const std::string &default_text = "", uint32_t default_flags = 0);
    // An option at the end of a select.
    FakeControl *add_option(FakeControl *select, const std::string &text, bool selected = false);
    // The user's part: typing replaces the text, set_flags checks or selects.
    void type(FakeControl *control, const std::string &text);
    void set_flags(FakeControl *control, uint32_t flags);
    std::string text(const FakeControl *control) const;
    // Frees every value string and forgets the controls.
    void clear();

    // The LayoutOps form slots over these controls (install with fill()).
    static void fill(LayoutOps *ops);
    int32_t form_count() const { return (int32_t)forms_.size(); }
    int32_t control_count(int32_t form) const;
    FakeControl *control(int32_t form, int32_t index) const;
    int get_value(FakeControl *control, FormControlValue *value) const;
    int is_modified(const FakeControl *control) const;

private:
    std::vector<std::vector<std::unique_ptr<FakeControl>>> forms_;
    static void reset_value(FakeControl *control);
};

// The FakeForms a layout view's data reaches (FakeLayout or a test's own).
FakeForms *FakeForms_Of(LayoutView *view);
