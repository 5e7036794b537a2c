// form_hooks.cpp: the layout's form slots, through element handling's hooks.
#include "engine/layout/form_hooks.h"

LayoutFormHooksRecord LayoutFormHooks = {};

namespace {

FormControl *control_of(LayoutView *v, void *element)
{
    return LayoutFormHooks.control_of ? LayoutFormHooks.control_of(v, element) : nullptr;
}
int32_t form_count(LayoutView *v) { return LayoutFormHooks.form_count ? LayoutFormHooks.form_count(v) : 0; }
int32_t control_count(LayoutView *v, int32_t form)
{
    return LayoutFormHooks.control_count ? LayoutFormHooks.control_count(v, form) : 0;
}
FormControl *control(LayoutView *v, int32_t form, int32_t index)
{
    return LayoutFormHooks.control ? LayoutFormHooks.control(v, form, index) : nullptr;
}
int32_t option_count(LayoutView *v, FormControl *select)
{
    return LayoutFormHooks.option_count ? LayoutFormHooks.option_count(v, select) : 0;
}
FormControl *option(LayoutView *v, FormControl *select, int32_t index)
{
    return LayoutFormHooks.option ? LayoutFormHooks.option(v, select, index) : nullptr;
}
int get_value(LayoutView *v, FormControl *c, FormControlValue *value)
{
    return LayoutFormHooks.get_value ? LayoutFormHooks.get_value(v, c, value) : 0;
}
void sync_value(LayoutView *v, FormControl *c)
{
    if (LayoutFormHooks.sync_value)
        LayoutFormHooks.sync_value(v, c);
}
int is_modified(LayoutView *v, FormControl *c)
{
    return LayoutFormHooks.is_modified ? LayoutFormHooks.is_modified(v, c) : 0;
}

}  // namespace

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
