// form_hooks.cpp: the layout's form slots, through element handling's hooks.
#include "engine/layout/form_hooks.h"

#include "engine/base/check.h"

// Gives a frame's LayoutOps its form slots by forwarding each call to a hook held in this one
// global record. The record starts zeroed, so its slots are null until element handling fills
// them. A forwarder reads its slot when it is called, not earlier, so the hook must be in place
// before the first form call that needs it.
LayoutFormHooksRecord LayoutFormHooks = {};

namespace {

FormControl *control_of(LayoutView *v, void *element)
{
    assert(LayoutFormHooks.control_of);
    return LayoutFormHooks.control_of(v, element);
}
int32_t form_count(LayoutView *v)
{
    assert(LayoutFormHooks.form_count);
    return LayoutFormHooks.form_count(v);
}
int32_t control_count(LayoutView *v, int32_t form)
{
    assert(LayoutFormHooks.control_count);
    return LayoutFormHooks.control_count(v, form);
}
FormControl *control(LayoutView *v, int32_t form, int32_t index)
{
    assert(LayoutFormHooks.control);
    return LayoutFormHooks.control(v, form, index);
}
int32_t option_count(LayoutView *v, FormControl *select)
{
    assert(LayoutFormHooks.option_count);
    return LayoutFormHooks.option_count(v, select);
}
FormControl *option(LayoutView *v, FormControl *select, int32_t index)
{
    assert(LayoutFormHooks.option);
    return LayoutFormHooks.option(v, select, index);
}
int get_value(LayoutView *v, FormControl *c, FormControlValue *value)
{
    assert(LayoutFormHooks.get_value);
    return LayoutFormHooks.get_value(v, c, value);
}
void sync_value(LayoutView *v, FormControl *c)
{
    assert(LayoutFormHooks.sync_value);
    LayoutFormHooks.sync_value(v, c);
}
int is_modified(LayoutView *v, FormControl *c)
{
    assert(LayoutFormHooks.is_modified);
    return LayoutFormHooks.is_modified(v, c);
}

}  // namespace

// Stores the forwarders above, not the hooks' own addresses, so a table filled early still reaches
// hooks set or replaced later. The record's release and hide_offscreen are not LayoutOps slots and
// take no part here.
void LayoutForms_FillOps(LayoutOps *ops)
{
    ops->control_of = control_of;
    ops->form_count = form_count;
    ops->control_count = control_count;
    ops->control = control;
    ops->option_count = option_count;
    ops->option = option;
    ops->get_value = get_value;
    ops->sync_value = sync_value;
    ops->is_modified = is_modified;
}
