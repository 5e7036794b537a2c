// qvfetch_submit.cpp: see qvfetch_submit.h.
#include "support/qvfetch_submit.h"

#include <cstring>
#include <map>
#include <set>

#include "engine/base/atoms.h"
#include "engine/base/handle_heap.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/page_view.h"
#include "engine/layout/interaction.h"
#include "engine/markup/document_tree.h"
#include "engine/net/load_request.h"
#include "engine/viewer/form_controls.h"
#include "support/handle_text.h"
#include "support/http_fetch.h"
#include "support/page_render.h"
#include "support/recording_display.h"

namespace {

// What the user left in the widgets the test display does not keep itself.
struct Answers {
    // An entry here replaces the page's own selection for that select, even where the page had
    // options selected.
    std::map<void *, std::set<int32_t>> picked;   // a select's widget: the options picked (by index)
    struct File {
        std::string path, shown;
    };
    std::map<void *, File> files;                  // a file control's widget: the file chosen
    PageView *view = nullptr;
    // Saved by FormSubmit_Run before answer_property takes its place, and put back at the end.
    int (*get)(DisplayView, void *) = nullptr;     // the display's own answer
};
// The display's callback receives only the widget and the property, so the answers are reached
// through this pointer. It is set only while FormSubmit_Run has its hook installed and the render
// is being closed.
Answers *answers = nullptr;

// The string's bytes, empty for none.
std::string text_of(HandleString s) { return s ? HandleText(s) : ""; }

// A control without a name never matches, not even an empty name.
bool has_name(const FormControlRecord *c, const std::string &name) { return c->name && text_of(c->name) == name; }

// Every control of the view's form tree, forms' controls and selects'
// options included, in tree order.
void collect(PageView *view, void *node, std::vector<FormControlRecord *> *out, int depth)
{
    for (void *n = FormTree_First(view, node); n; n = FormTree_Next(view, n)) {
        if (!FormTree_IsForm(n))
            out->push_back((FormControlRecord *)n);
        // Nodes are listed before their children, down to five levels (depth 0 to 4). Forms are
        // left out of the list, but their children are still visited.
        if (depth < 4)
            collect(view, n, out, depth + 1);
    }
}

// The list is built anew on each call and holds pointers to the view's own records; a view without
// a form tree gives an empty list.
std::vector<FormControlRecord *> controls_of(PageView *view)
{
    std::vector<FormControlRecord *> out;
    if (void *root = FormTree_Root(view))
        collect(view, root, &out, 0);
    return out;
}

FormControlRecord *select_of_widget(void *widget)
{
    for (FormControlRecord *c : controls_of(answers->view))
        if (c->common.kind == CONTROL_SELECT && c->common.widget == widget)
            return c;
    return nullptr;
}

// A select's option `index` is selected: as picked, else as the page has
// it; a single select with none selected shows its first option.
int32_t option_selected(void *widget, int32_t index)
{
    // Once something was picked, only the picks count and the page's flags are ignored.
    auto picked = answers->picked.find(widget);
    if (picked != answers->picked.end())
        return picked->second.count(index) ? 1 : 0;
    FormControlRecord *select = select_of_widget(widget);
    if (!select)
        return 0;
    PageView *view = answers->view;
    // The whole list is scanned first, because the default for a single select depends on no
    // option being selected.
    bool any = false;
    for (FormControlRecord *o = FormControl_NextOption(view, select, nullptr, 0); o;
         o = FormControl_NextOption(view, nullptr, o, 1))
        any = any || (o->common.kind == CONTROL_OPTION && (o->common.flags & CONTROL_SELECTED));
    FormControlRecord *option = FormControl_NextOption(view, select, nullptr, index);
    if (!option)
        return 0;
    // With three options and none selected, a single select answers 1 for index 0 and 0 for
    // indexes 1 and 2; a multiple select answers 0 for all three.
    if (!any && !(select->common.flags & CONTROL_MULTIPLE))
        return index == 0;
    return (option->common.flags & CONTROL_SELECTED) != 0;
}

// Stands in for the display's property callback. The property is read as an array of words: word 0
// is the message, word 1 takes the answer, and word 2 is the option index for a selection query.
// Returning 1 means answered; whatever is not handled here goes to the display's saved callback.
int answer_property(DisplayView widget, void *property)
{
    auto *words = (intptr_t *)property;
    auto file = answers->files.find(widget);
    switch (words[0]) {
    case CONTROL_MESSAGE_OPTION_SELECTED:
        words[1] = option_selected(widget, (int32_t)words[2]);
        return 1;
    // A content type query, or a file name query for a widget without a chosen file, is answered
    // with an empty string. The created string is handed to the asker in word 1, and 0 is returned
    // if it could not be created.
    case CONTROL_MESSAGE_FILE_NAME: case CONTROL_MESSAGE_CONTENT_TYPE: {
        // The chooser gives a path and no content type.
        std::string path = file != answers->files.end() && words[0] == CONTROL_MESSAGE_FILE_NAME ? file->second.path : "";
        words[1] = (intptr_t)HStr_Create(path.data(), (int32_t)path.size());
        return words[1] ? 1 : 0;
    }
    // A file control shows the last part of its path; the text of other widgets falls through to
    // the display.
    case CONTROL_MESSAGE_TEXT:
        if (file != answers->files.end()) {
            words[1] = (intptr_t)HStr_Create(file->second.shown.data(), (int32_t)file->second.shown.size());
            return words[1] ? 1 : 0;
        }
        [[fallthrough]];
    default:
        return answers->get(widget, property);
    }
}

// The kind is tested first, so nothing is typed into a control that is not a text field.
bool fill_text(FormControlRecord *c, const FormFill &f)
{
    int32_t k = c->common.kind;
    return (k == CONTROL_TEXT || k == CONTROL_PASSWORD || k == CONTROL_TEXT_AREA) &&
           RecordingDisplay_Type(c->common.widget, f.value);
}

bool fill_check(PageView *view, FormControlRecord *c, const FormFill &f)
{
    int32_t k = c->common.kind;
    // An empty value accepts any box of the name. With two checkboxes of one name and the values
    // red and blue, a fill with blue is refused by the first, and the caller goes on to the
    // second.
    if ((k != CONTROL_CHECKBOX && k != CONTROL_RADIO) || (!f.value.empty() && text_of(c->common.value) != f.value))
        return false;
    RecordedWidget *w = RecordingDisplay_Widget(c->common.widget);
    if (!w)
        return false;
    if (k == CONTROL_RADIO)
        FormControl_CheckRadio(view, c);   // the others of its group go off, on their widgets too
    // Set after the radio group was updated, so the chosen button ends up checked.
    w->checked = 1;
    return true;
}

bool fill_select(PageView *view, FormControlRecord *c, const FormFill &f)
{
    if (c->common.kind != CONTROL_SELECT || !c->common.widget)
        return false;
    // The index counts each entry the iteration yields, including those that are not options and
    // cannot be picked, so it advances in step with the list walked.
    int32_t index = 0, found = -1;
    for (FormControlRecord *o = FormControl_NextOption(view, c, nullptr, 0); o;
         o = FormControl_NextOption(view, nullptr, o, 1), index++) {
        // An option without a value is matched by its text.
        std::string value = o->common.value ? text_of(o->common.value) : text_of(o->tail.option.text);
        // The number must be written just as std::to_string gives it: "#2" selects index 2, while
        // "#02" does not. A lone "#" can only match as a value.
        bool by_index = f.value.size() > 1 && f.value[0] == '#' && f.value.substr(1) == std::to_string(index);
        if (o->common.kind == CONTROL_OPTION && (by_index || value == f.value)) {
            found = index;
            break;
        }
    }
    if (found < 0)
        return false;
    // Reached only once an option was found, because creating this entry already makes
    // option_selected ignore the page's own selection. For a multiple select, the first pick thus
    // drops the options the page had selected, and later picks add up.
    std::set<int32_t> &picked = answers->picked[c->common.widget];
    // A single select keeps just the latest pick.
    if (!(c->common.flags & CONTROL_MULTIPLE))
        picked.clear();
    picked.insert(found);
    return true;
}

bool fill_choose(FormControlRecord *c, const FormFill &f)
{
    if (c->common.kind != CONTROL_FILE || !c->common.widget)
        return false;
    size_t slash = f.value.rfind('/');
    // The full path answers file name queries and the part after the last slash is the text shown:
    // "/tmp/a.txt" is shown as "a.txt", and a path without a slash is shown whole.
    answers->files[c->common.widget] = {f.value, slash == std::string::npos ? f.value : f.value.substr(slash + 1)};
    return true;
}

// Offers the fill to each control of that name in tree order until one accepts it. Controls
// without a widget are skipped, since the fills are kept per widget. False means no control of the
// name fits the kind and value.
bool fill(PageView *view, const FormFill &f)
{
    for (FormControlRecord *c : controls_of(view)) {
        if (!has_name(c, f.name) || !c->common.widget)
            continue;
        bool done = f.kind == FormFill::SET      ? fill_text(c, f)
                    : f.kind == FormFill::CHECK  ? fill_check(view, c, f)
                    : f.kind == FormFill::SELECT ? fill_select(view, c, f)
                                                 : fill_choose(c, f);
        if (done)
            return true;
    }
    return false;
}

// Gives null for a null control, so activate can pass on a failed search without a check of its
// own.
RecordNode *record_of(FormControlRecord *c)
{
    return c && c->element ? (RecordNode *)((ElementNode *)c->element)->layout : nullptr;
}

// The user's click on the button, or Enter in the first text field, as a
// trusted page event at the control's record.
bool activate(PageView *view, const FormSubmitOptions &o, std::string *error)
{
    FormControlRecord *target = nullptr;
    for (FormControlRecord *c : controls_of(view)) {
        int32_t k = c->common.kind;
        bool button = k == CONTROL_SUBMIT || k == CONTROL_IMAGE;
        // A button is matched by its value only when it has no name, so a named button cannot be
        // chosen by its label. The first match in tree order wins.
        if (o.has_button && button && (has_name(c, o.button) || (!c->name && text_of(c->common.value) == o.button))) {
            target = c;
            break;
        }
        // Enter goes to the first text or password field in tree order, whether or not a fill
        // changed it; text areas do not count.
        if (!o.has_button && (k == CONTROL_TEXT || k == CONTROL_PASSWORD)) {
            target = c;
            break;
        }
    }
    RecordNode *record = record_of(target);
    // Covers both a target that was not found and one that has no layout record to receive the
    // event.
    if (!record) {
        *error = o.has_button ? "no submit control named " + o.button : "no text field to press Enter in";
        return false;
    }
    PageEvent event;
    std::memset(&event, 0, sizeof event);
    int32_t type = o.has_button ? EVENT_CLICK : EVENT_KEYPRESS;
    event.type = &PageEventTypeTable[type];
    // The type's own flags are kept, and the event is marked as trusted and as coming from a
    // control.
    event.flags = PageEventTypeTable[type].flags | EVENT_TRUSTED | EVENT_FROM_CONTROL;
    event.target = record;
    if (!o.has_button)
        event.detail[DETAIL_CHAR_CODE] = CHAR_CARRIAGE_RETURN;
    if (!PageEvent_Post(view, &event, nullptr)) {
        *error = "the event was not posted";
        return false;
    }
    return true;
}

std::string atom_text(Atom a) { return a ? std::string(Atom_Text(a), (size_t)Atom_Length(a)) : ""; }

std::string url_of(const LoadHandle *load)
{
    Atom url = load ? LoadHandle_GetUrlWithFragment(load, nullptr) : nullptr;
    std::string out = atom_text(url);
    // The URL atom is a reference held here, so it is released once its text has been copied.
    if (url)
        Atom_AddRef(url, -1);
    return out;
}

// Runs the engine from the activation until the navigation ends or the
// submission posts an error instead.
void run_submission(PageRender *r, const FormSubmitOptions &o, FormSubmitResult *result)
{
    EngineContext *ctx = PageRender_Context(r);
    BrowserWindow *window = PageRender_Window(r);
    bool started = false, ended = false, stopped = false;
    bool ran = EngineContext_RunUntil(
        ctx,
        [&](EngineRequest *q) {
            if (q->kind == REQUEST_WINDOW_STATE && (BrowserWindow *)Request_WindowArgs(q)->window == window) {
                // Value 2 counts as the end only after another value was seen for this window. For
                // the values 2, 1, 2 the first is ignored, the second sets started and the third
                // sets ended.
                started |= Request_WindowArgs(q)->value != 2;
                ended |= started && Request_WindowArgs(q)->value == 2;
            } else if (q->kind == REQUEST_ERROR && Request_ErrorArgs(q)->code != FORM_ERROR_NO_WIDGET) {
                result->lines.push_back("error kind 32 code " + std::to_string(Request_ErrorArgs(q)->code));
                stopped = true;
            } else if (q->kind == REQUEST_INPUT_FORMAT_ERROR) {
                result->lines.push_back("format error " + text_of(Request_InputFormatArgs(q)->format) + " " +
                                        text_of(Request_InputFormatArgs(q)->value));
                stopped = true;
            } else if (q->kind == REQUEST_OPEN_WINDOW) {
                auto *request = (LoadRequest *)&Request_OpenWindowArgs(q)->request;
                result->lines.push_back("new window " + atom_text(request->url) + text_of(request->fragment));
                stopped = true;
            } else if (q->kind == REQUEST_LOAD_ERROR) {
                result->lines.push_back("load error " + std::to_string(Request_LoadErrorArgs(q)->status));
                stopped = true;
            }
            EngineContext_AnswerDefault(ctx, q);
        },
        [&] { return ended || stopped; }, o.timeout_ms);
    // An outcome noted before the run gave up is still reported as such; only a run with neither
    // outcome is a timeout.
    if (!ran && !ended && !stopped) {
        result->status = 3;
        result->error = "timed out";
        return;
    }
    // Tested before the success line, so an error wins if the window state also reported an end.
    if (stopped) {
        result->status = 1;
        result->error = "the submission did not navigate";
        return;
    }
    result->lines.push_back("navigated " + url_of(window->top_frame->document_load));
}

}  // namespace

// Loads the page, puts answer_property in front of the display's own callback, applies the fills,
// and then posts the activation and runs the engine until there is an outcome. Each step runs only
// if the earlier ones succeeded, and once the hook is installed all paths go through the common
// cleanup at the end.
FormSubmitResult FormSubmit_Run(const std::string &url, const FormSubmitOptions &o)
{
    FormSubmitResult result;
    PageRender r;
    PageRenderOptions options;
    options.timeout_ms = o.timeout_ms;
    // Without a directory there is nothing to set up, so the cache counts as ready from the start.
    bool cache_ready = o.cache_directory.empty();
    // The cache is set through the render's context while the window is being prepared. The flag
    // stops a second setup after a success, and a failure is reported only after the load.
    options.prepare_window = [&](BrowserWindow *) {
        if (!cache_ready)
            cache_ready = Net_UseCacheDirectory(PageRender_Context(&r)->net, o.cache_directory);
    };
    // Answers the missing-widget error itself and returns true; false leaves a request to the page
    // renderer.
    options.on_request = [&](EngineRequest *q) {
        if (q->kind != REQUEST_ERROR || Request_ErrorArgs(q)->code != FORM_ERROR_NO_WIDGET)
            return false;
        EngineContext_AnswerDefault(PageRender_Context(&r), q);
        return true;
    };
    if (!PageRender_Load(&r, url, options)) {
        result.status = 1;
        result.error = r.error;
        return result;
    }
    if (!cache_ready) {
        PageRender_Close(&r);
        result.status = 1;
        result.error = o.cache_directory + " cannot hold the cache";
        return result;
    }
    Answers own;
    answers = &own;
    DisplayRecord *display = PageRender_Display(&r);
    own.view = &PageRender_Frame(&r)->page_view;
    // The display's callback must be saved before the next line replaces it, as answer_property
    // forwards to it.
    own.get = display->get_control_property;
    display->get_control_property = answer_property;
    for (const FormFill &f : o.fills) {
        // The first fill that no control takes ends the run, and the form is then not submitted.
        if (!fill(own.view, f)) {
            result.status = 1;
            result.error = "no control takes " + f.name + "=" + f.value;
            break;
        }
    }
    if (result.status == 0 && activate(own.view, o, &result.error))
        run_submission(&r, o, &result);
    else if (result.status == 0)
        result.status = 1;
    // The display gets its own callback back before the render is closed, so queries made while
    // closing do not come to answer_property. The pointer to the local answers is cleared before
    // that local goes away.
    display->get_control_property = own.get;
    PageRender_Close(&r);
    answers = nullptr;
    return result;
}
