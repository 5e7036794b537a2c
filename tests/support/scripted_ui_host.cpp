// scripted_ui_host.cpp: the scripted host of the widget system's UI slots.
#include "support/scripted_ui_host.h"

#include "engine/widgets/file_select.h"
#include "engine/widgets/text_field.h"

namespace {

// Stands in for the host behind the widget system's UI slots. Install puts a callback and this
// host's address into each slot; the callbacks cast that address back, log the call and return the
// answer set on the host, some of them first passing texts into the widget. The system keeps a
// plain pointer, so the host must stay in place for as long as the slots can be called.
ScriptedUiHost *host_of(void *context) { return (ScriptedUiHost *)context; }

// Hands a text back through a setter as a new string, freed after.
template <typename Setter>
void hand_back(WidgetHandle widget, const std::string &text, Setter set)
{
    HandleString string = HStr_Create(text.data(), (int32_t)text.size());
    set(widget, string);
    Heap_FreeHandleAndBlock(string);
}

int start_edit(void *context, void *widget)
{
    host_of(context)->calls.push_back({UI_START_EDIT, (WidgetHandle)widget});
    return host_of(context)->start_answer;
}

int end_edit(void *context, void *widget)
{
    ScriptedUiHost *host = host_of(context);
    host->calls.push_back({UI_END_EDIT, (WidgetHandle)widget});
    // A set but empty text still goes to the field, for instance to clear it; only an unset one
    // leaves the field alone.
    if (host->edited)
        hand_back((WidgetHandle)widget, *host->edited, TextField_SetText);
    return host->end_answer;
}

int open_chooser(void *context, void *widget)
{
    host_of(context)->calls.push_back({UI_OPEN_CHOOSER, (WidgetHandle)widget});
    return host_of(context)->open_answer;
}

// The chosen path goes in by just one route, the property or the direct setter. The display text
// follows last and does not depend on a path being set.
int close_chooser(void *context, void *widget)
{
    ScriptedUiHost *host = host_of(context);
    host->calls.push_back({UI_CLOSE_CHOOSER, (WidgetHandle)widget});
    if (host->chosen && host->chosen_by_property)
        hand_back((WidgetHandle)widget, *host->chosen, [](WidgetHandle w, HandleString path) {
            WidgetProperty property = {{PROPERTY_FILE_PATH, (intptr_t)path}};
            return Widget_SetProperty(w, &property);
        });
    else if (host->chosen)
        hand_back((WidgetHandle)widget, *host->chosen, FileSelect_SetValue);
    if (host->chosen_text)
        hand_back((WidgetHandle)widget, *host->chosen_text, FileSelect_SetText);
    return host->close_answer;
}

// Unlike the texts handed back through setters, this new string is not freed here but left in the
// query for the caller. The answer tests the query's text itself, so one already present also
// gives 1.
int answer_path_text(void *context, void *argument)
{
    ScriptedUiHost *host = host_of(context);
    auto *query = (PathTextQuery *)argument;
    host->calls.push_back({UI_PATH_TEXT, query->widget});
    if (host->path_text)
        query->text = HStr_Create(host->path_text->data(), (int32_t)host->path_text->size());
    return query->text != nullptr;
}

int active_notice(void *context, void *control)
{
    host_of(context)->calls.push_back({UI_ACTIVE_CONTROL, (WidgetHandle)control});
    return 1;
}

// Fills the last slot without logging, so its calls do not show up in the list that tests compare.
int nothing(void *, void *) { return 0; }

}  // namespace

void ScriptedUiHost::Install(WidgetSystem *system)
{
    // The position in this table is the slot number, so the order must match the UI constants that
    // the callbacks log.
    static int (*const slots[WIDGET_UI_FUNCTIONS])(void *, void *) = {
        start_edit, end_edit, open_chooser, close_chooser, answer_path_text, active_notice, nothing,
    };
    for (int i = 0; i < WIDGET_UI_FUNCTIONS; i++) {
        system->ui[i] = slots[i];
        system->ui_contexts[i] = this;
    }
}

// Drops the widgets so that a test can compare the whole call order with a plain list of numbers.
std::vector<int> ScriptedUiHost::Slots() const
{
    std::vector<int> slots;
    for (const Call &call : calls)
        slots.push_back(call.slot);
    return slots;
}
