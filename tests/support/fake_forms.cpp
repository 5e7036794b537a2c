// fake_forms.cpp: form controls of a test document.
#include "support/fake_forms.h"

#include <cstring>

// Keeps a test document's form controls in memory and answers the layout's form operations from
// them. The add calls build controls at their defaults, type and set_flags change the current
// state, and is_modified compares the two. fill installs the op_ functions, which reach the
// FakeForms of a view through FakeForms_Of. Text values are heap handles held by the controls
// until clear frees them.
static bool is_text_kind(int32_t kind)
{
    return kind == CONTROL_TEXT || kind == CONTROL_PASSWORD || kind == CONTROL_FILE ||
           kind == CONTROL_TEXT_AREA;
}

static void set_text(FormControl *c, const std::string &text)
{
    // The handle that comes back replaces the old one; on a zero result the control keeps the
    // value it had.
    HandleString v = c->value ? HStr_Set(c->value, text.data(), (int32_t)text.size())
                              : HStr_Create(text.data(), (int32_t)text.size());
    if (v)
        c->value = v;
}

void FakeForms::reset_value(FakeControl *f)
{
    if (is_text_kind(f->control.kind))
        set_text(&f->control, f->default_text);
    // Only the checked and selected bits give way to the defaults; others, such as
    // CONTROL_TRACKED, stay. Options of a select are not touched.
    f->control.flags = (f->control.flags & ~(CONTROL_CHECKED | CONTROL_SELECTED)) | f->default_flags;
}

static std::unique_ptr<FakeControl> make(int32_t kind, const std::string &name, const std::string &text,
                                         uint32_t flags)
{
    auto f = std::make_unique<FakeControl>();
    // Leaves value at 0, which tells set_text to create a string instead of setting an existing
    // one.
    std::memset(&f->control, 0, sizeof f->control);
    f->control.kind = kind;
    f->control.flags = CONTROL_TRACKED;
    f->name = name;
    f->default_text = text;
    f->default_flags = flags;
    return f;
}

FakeControl *FakeForms::add(int32_t form, int32_t kind, const std::string &name,
                            const std::string &default_text, uint32_t default_flags)
{
    // Forms appear on demand: adding to form 2 of an empty set makes three, with 0 and 1 left
    // without controls. form must not be negative.
    if ((int32_t)forms_.size() <= form)
        forms_.resize(form + 1);
    forms_[form].push_back(make(kind, name, default_text, default_flags));
    // Each control sits behind its own unique_ptr, so the returned pointer stays good while the
    // vectors grow.
    FakeControl *f = forms_[form].back().get();
    reset_value(f);
    return f;
}

FakeControl *FakeForms::add_option(FakeControl *select, const std::string &text, bool selected)
{
    select->options.push_back(make(CONTROL_OPTION, "", text, selected ? CONTROL_SELECTED : 0u));
    FakeControl *f = select->options.back().get();
    reset_value(f);
    return f;
}

void FakeForms::type(FakeControl *control, const std::string &text) { set_text(&control->control, text); }

void FakeForms::set_flags(FakeControl *control, uint32_t flags)
{
    control->control.flags = (control->control.flags & ~(CONTROL_CHECKED | CONTROL_SELECTED)) | flags;
}

std::string FakeForms::text(const FakeControl *control) const
{
    HandleString v = control->control.value;
    if (!v)
        return "";
    std::string out((const char *)Heap_Lock(v));
    Heap_Unlock(v);
    return out;
}

static void free_values(FakeControl *f)
{
    if (f->control.value)
        Heap_FreeHandleAndBlock(f->control.value);
    // Zeroed so that a second pass cannot free the same handle again.
    f->control.value = 0;
    for (auto &o : f->options)
        free_values(o.get());
}

// The handles are freed while the controls still exist; dropping forms_ then ends every pointer
// that add and add_option gave out.
void FakeForms::clear()
{
    for (auto &form : forms_)
        for (auto &c : form)
            free_values(c.get());
    forms_.clear();
}

int32_t FakeForms::control_count(int32_t form) const
{
    return form >= 0 && form < (int32_t)forms_.size() ? (int32_t)forms_[form].size() : 0;
}

FakeControl *FakeForms::control(int32_t form, int32_t index) const
{
    // An unknown form counts 0 controls, so this one test covers a bad form as well as a bad
    // index.
    if (index < 0 || index >= control_count(form))
        return nullptr;
    return forms_[form][index].get();
}

int FakeForms::get_value(FakeControl *f, FormControlValue *value) const
{
    // Cleared before the unreadable check, so a refused read still leaves the caller a zeroed
    // value.
    std::memset(value, 0, sizeof *value);
    if (f->unreadable)
        return 0;
    value->kind = f->control.kind;
    value->companion = f->control.companion;
    if (is_text_kind(f->control.kind)) {
        std::string t = text(f);
        // A new string apart from the control's own handle; a zero handle makes the read fail.
        value->text = HStr_Create(t.data(), (int32_t)t.size());
        return value->text != 0;
    }
    value->state = (f->control.flags & (CONTROL_CHECKED | CONTROL_SELECTED)) != 0;
    return 1;
}

int FakeForms::is_modified(const FakeControl *f) const
{
    if (is_text_kind(f->control.kind) && text(f) != f->default_text)
        return 1;
    if ((f->control.flags & (CONTROL_CHECKED | CONTROL_SELECTED)) != f->default_flags)
        return 1;
    // A select counts as modified through its options: one added unselected and later given
    // CONTROL_SELECTED differs from its default flags of 0.
    for (const auto &o : f->options)
        if (is_modified(o.get()))
            return 1;
    return 0;
}

// Valid only for controls made by FakeForms, and only while control is the first member of
// FakeControl.
static FakeControl *fake(FormControl *c) { return (FakeControl *)c; }

static int32_t op_form_count(LayoutView *v) { return FakeForms_Of(v)->form_count(); }
static int32_t op_control_count(LayoutView *v, int32_t form) { return FakeForms_Of(v)->control_count(form); }
static FormControl *op_control(LayoutView *v, int32_t form, int32_t index)
{
    FakeControl *f = FakeForms_Of(v)->control(form, index);
    return f ? &f->control : nullptr;
}
static int32_t op_option_count(LayoutView *, FormControl *select)
{
    return (int32_t)fake(select)->options.size();
}
static FormControl *op_option(LayoutView *, FormControl *select, int32_t index)
{
    auto &o = fake(select)->options;
    return index >= 0 && index < (int32_t)o.size() ? &o[index]->control : nullptr;
}
static int op_get_value(LayoutView *v, FormControl *c, FormControlValue *value)
{
    return FakeForms_Of(v)->get_value(fake(c), value);
}
static void op_sync_value(LayoutView *, FormControl *c) { fake(c)->syncs++; }
static int op_is_modified(LayoutView *v, FormControl *c) { return FakeForms_Of(v)->is_modified(fake(c)); }

void FakeForms::fill(LayoutOps *ops)
{
    ops->form_count = op_form_count;
    ops->control_count = op_control_count;
    ops->control = op_control;
    ops->option_count = op_option_count;
    ops->option = op_option;
    ops->get_value = op_get_value;
    ops->sync_value = op_sync_value;
    ops->is_modified = op_is_modified;
}
