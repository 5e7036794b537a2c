// dom_doc_methods.cpp: the DOM methods of focus and interaction (focus,
// blur, select, hasFocus, getBoxObjectFor), the feature tests (hasFeature,
// isSupported) and toString / valueOf of nodes and collections.
//
// Focus moves through the core's frame focus functions. None of these
// methods acts while the page view is delivering a focus or blur event
// from a script job, so a focus or blur handler cannot start a chain of
// focus changes.
#include <cstring>

#include "engine/base/atoms.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/focus.h"
#include "engine/core/layout_view.h"
#include "engine/layout/interaction.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"
#include "engine/paint/paint_view.h"
#include "engine/viewer/form_controls.h"
#include "engine/viewer/script_jobs.h"

#include "engine/bindings/bindings.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_strings.h"

namespace {

ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }
ScriptContext *context_of(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }

void set_undefined(ScriptContextHandle ctx)
{
    ScriptValue v = Script_Undefined();
    Script_SetResult(ctx, &v);
}

void set_bool(ScriptContextHandle ctx, int b)
{
    ScriptValue v = Script_Bool(b);
    Script_SetResult(ctx, &v);
}

void pause(ScriptContextHandle ctx) { context_of(ctx)->flags |= SCRIPT_CTX_PAUSE; }

int32_t args_given(ScriptValueStack *stack)
{
    ScriptValue *values = nullptr;
    int32_t n = stack ? Script_ArgArray(stack, &values) : 0;
    if (stack)
        Script_ArgRelease(stack);
    return n;
}

// The focus flags of a text control taking the focus to be edited.
constexpr uint32_t FOCUS_EDIT_MODE = FOCUS_SCROLL | FOCUS_SCROLL_ANCESTORS | FOCUS_ACTIVATE;

// The versions of the feature table.
enum : uint32_t { FEATURE_1_0 = 1, FEATURE_2_0 = 2, FEATURE_3_0 = 4 };

struct FeatureRow {
    const char *name;
    uint32_t versions;
};

constexpr FeatureRow kFeatures[] = {
    {"Core", FEATURE_2_0},
    {"HTML", FEATURE_1_0 | FEATURE_2_0},
    {"Views", FEATURE_2_0},
    {"StyleSheets", FEATURE_2_0},
    {"CSS2", FEATURE_2_0},
    {"Events", FEATURE_2_0},
    {"UIEvents", FEATURE_2_0},
    {"MouseEvents", FEATURE_2_0},
    {"HTMLEvents", FEATURE_2_0},
    {"XML", 0},
    {"CSS", 0},
    {"TextEvents", 0},
    {"KeyboardEvents", 0},
    {"MutationEvents", 0},
    {"MutationNameEvents", 0},
    {"Range", 0},
    {"Traversal", 0},
    {"LS", 0},
    {"LS-Async", 0},
    {"Validation", 0},
    {"XPath", 0},
};

struct VersionText {
    const char *text;
    uint32_t bit;
};

constexpr VersionText kVersions[] = {{"1.0", FEATURE_1_0}, {"2.0", FEATURE_2_0}, {"3.0", FEATURE_3_0}};

int same_folded(const char *a, int32_t la, const char *b)
{
    int32_t lb = (int32_t)std::strlen(b);
    if (la != lb)
        return 0;
    for (int32_t i = 0; i < la; i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z')
            x = (unsigned char)(x + ('a' - 'A'));
        if (y >= 'A' && y <= 'Z')
            y = (unsigned char)(y + ('a' - 'A'));
        if (x != y)
            return 0;
    }
    return 1;
}

// An argument as a string (one reference), or null with the error pending.
ScriptString arg_string(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n)
{
    ScriptValue v = Script_Undefined();
    Script_ArgCopy(stack, n, &v);
    ScriptValue s = Script_Undefined();
    if (!Script_ToStringValue(ctx, &v, &s))
        return nullptr;
    return s.string;
}

// The HTML element type of an object's element node, -1 when it is none;
// its document and node in the outs.
int32_t html_element_type(ScriptEngine *engine, int32_t obj, PageDocument **pd, void **node)
{
    *pd = nullptr;
    *node = nullptr;
    if (!DomBind_ObjectNode(engine, obj, pd, node) || !*node || Node_Type(*node) != NODE_ELEMENT ||
        QName_Index(&((ElementNode *)*node)->name) != HTML_VOCABULARY)
        return -1;
    const HtmlElementRow *row = Node_ElementEntry(*node, nullptr);
    return row ? Html_RowId(&row->key) : -1;
}

// Whether the page view is delivering a focus or blur event from a script
// job of this context; the event in *running.
int delivering_focus(PageView *view, ScriptContextHandle ctx, PageEvent **running)
{
    *running = nullptr;
    ScriptJobRecord *job = nullptr;
    if (!ScriptJob_FindHolder(view, ctx, running, &job) || !*running || !(*running)->type)
        return 0;
    int32_t id = (*running)->type->id;
    return id == EVENT_FOCUS || id == EVENT_BLUR;
}

// What focus and blur need of an element: its frame and window, its box,
// and no focus or blur event being delivered. 1 to act, 0 to give
// undefined, -1 to yield (the node is pending: the call is entered again).
struct FocusTarget {
    PageDocument *pd = nullptr;
    void *node = nullptr;
    int32_t type = -1;
    DocumentFrame *frame = nullptr;
    BrowserWindow *window = nullptr;
    RecordNode *box = nullptr;
    FocusItem *item = nullptr;   // what the frame's focus holds for the element
};

int focus_target(ScriptContextHandle ctx, int32_t self, FocusTarget *t)
{
    t->type = html_element_type(engine_of(ctx), self, &t->pd, &t->node);
    switch (t->type) {
    case HTML_EL_SELECT: case HTML_EL_INPUT: case HTML_EL_TEXTAREA: case HTML_EL_BUTTON: case HTML_EL_A:
    case HTML_EL_AREA:
        break;
    default:
        return 0;
    }
    if (PageDoc_NodePending(t->pd, t->node))
        return -1;
    t->box = (RecordNode *)((ElementNode *)t->node)->layout;
    t->frame = t->pd->holder ? t->pd->holder->frame : nullptr;
    t->window = t->frame ? t->frame->window : nullptr;
    if (!t->box || !t->frame || !t->window || !PageView_OwnsRecord(&t->frame->page_view, t->box))
        return 0;
    t->item = (FocusItem *)t->box->focus;
    if (!t->item)
        return 0;
    PageEvent *running = nullptr;
    return delivering_focus(&t->frame->page_view, ctx, &running) ? 0 : 1;
}

// Whether the element is a text control edited in place: a text area, or
// an input whose control is of the text or password kind.
int is_text_control(const FocusTarget &t)
{
    if (t.type == HTML_EL_TEXTAREA)
        return 1;
    if (t.type != HTML_EL_INPUT)
        return 0;
    FormControlRecord *control = Viewer_ControlOfElement(t.node);
    return control && (control->common.kind == CONTROL_TEXT || control->common.kind == CONTROL_PASSWORD);
}

}  // namespace

void DomBind_FeatureMethod(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    if (args_given(stack) < 2) {
        set_bool(ctx, 0);
        return;
    }
    ScriptValue version = Script_Undefined();
    Script_ArgCopy(stack, 1, &version);
    ScriptString feature = arg_string(ctx, stack, 0);
    if (!feature)
        return;
    const FeatureRow *row = nullptr;
    const char *bytes = Script_StringBytes(feature);
    int32_t length = Script_StringLength(feature);
    for (const FeatureRow &r : kFeatures)
        if (same_folded(bytes, length, r.name)) {
            row = &r;
            break;
        }
    Script_ReleaseString(feature, -1);
    if (!row) {
        set_bool(ctx, 0);
        return;
    }
    if (version.type == SCRIPT_NULL) {
        set_bool(ctx, row->versions != 0);
        return;
    }
    ScriptString v = arg_string(ctx, stack, 1);
    if (!v)
        return;
    const char *vb = Script_StringBytes(v);
    int32_t vl = Script_StringLength(v);
    int answer = 0;
    if (vl == 0) {
        answer = row->versions != 0;
    } else {
        for (const VersionText &t : kVersions)
            if (vl == (int32_t)std::strlen(t.text) && std::memcmp(vb, t.text, (size_t)vl) == 0)
                answer = (row->versions & t.bit) != 0;
    }
    Script_ReleaseString(v, -1);
    set_bool(ctx, answer);
}

void DomBind_NodeText(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    HostWords words = DomBind_HostWords(engine, self);
    const WrapperEntry *e = (const WrapperEntry *)words.entry;
    if (!words.db || !e || (e->kind == WRAP_NODE && !DomBind_IsLiveNodeObject(engine, self))) {
        set_undefined(ctx);
        return;
    }
    PageDocument *pd = nullptr;
    void *node = nullptr;
    int32_t type = html_element_type(engine, self, &pd, &node);
    if (type != HTML_EL_A && type != HTML_EL_AREA) {
        DomWindow_Text(ctx, self, callee, stack);
        return;
    }
    Atom href = nullptr;
    int32_t status = DomBind_ResolvedHref(ctx, self, &href);
    if (status == BIND_PENDING) {
        Tree_ReleaseAtom(href);
        return;
    }
    if (status != BIND_DONE || !href) {
        Tree_ReleaseAtom(href);
        Script_SetOutOfMemory(ctx);
        return;
    }
    Script_ReturnString(ctx, Atom_Text(href), Atom_Length(href));
    Tree_ReleaseAtom(href);
}

void DomBind_HasFocusMethod(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    PageDocument *pd = nullptr;
    DocumentFrame *frame = nullptr;
    if (DomBind_ObjectDocument(engine_of(ctx), self, &pd) && pd && pd->holder)
        frame = pd->holder->frame;
    BrowserWindow *window = frame ? frame->window : nullptr;
    set_bool(ctx, window && Frame_IsDescendantOf(window->focus_frame, frame));
}

void DomBind_FocusMethod(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    FocusTarget t;
    int go = focus_target(ctx, self, &t);
    if (go < 0) {
        pause(ctx);
        return;
    }
    set_undefined(ctx);
    if (!go)
        return;
    DomBinding *binding = DomBind_Of(engine_of(ctx));
    if (is_text_control(t) && !(binding && (binding->flags & BINDING_FOCUS))) {
        // The editing path: focused and activated; when no change ran the
        // activation, a click opens the control's editor.
        if (Frame_FocusElement(t.window, t.frame, t.item, 0, 0, FOCUS_EDIT_MODE) == 0) {
            if (LayoutView *view = PageView_LayoutView(&t.frame->page_view))
                PageEvent_PostControlClick(view, t.box, nullptr, 1);
        }
        return;
    }
    (void)Frame_FocusElement(t.window, t.frame, t.item, 0, 0, FOCUS_SCROLL | FOCUS_SCROLL_ANCESTORS);
}

void DomBind_BlurMethod(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    FocusTarget t;
    int go = focus_target(ctx, self, &t);
    if (go < 0) {
        pause(ctx);
        return;
    }
    set_undefined(ctx);
    if (go && t.window->focus_frame == t.frame && t.frame->focus_element == t.item)
        (void)Frame_FocusElement(t.window, t.frame, nullptr, 0, 0, 0);
}

void DomBind_SelectMethod(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    ScriptEngine *engine = engine_of(ctx);
    PageDocument *pd = nullptr;
    void *node = nullptr;
    int32_t type = html_element_type(engine, self, &pd, &node);
    set_undefined(ctx);
    if (type != HTML_EL_INPUT && type != HTML_EL_TEXTAREA)
        return;
    RecordNode *box = (RecordNode *)((ElementNode *)node)->layout;
    DocumentFrame *frame = pd->holder ? pd->holder->frame : nullptr;
    if (!box || !frame || !PageView_OwnsRecord(&frame->page_view, box))
        return;
    PageView *view = &frame->page_view;
    PageEvent *running = nullptr;
    if (delivering_focus(view, ctx, &running)) {
        // A blur, or a focus of another element: nothing.
        if (running->type->id == EVENT_BLUR || running->target != box)
            return;
    }
    if (PageDoc_NodePending(pd, node) || PageDoc_NodePendingLayout(pd, node)) {
        pause(ctx);
        return;
    }
    FormControlRecord *control = Viewer_ControlOfElement(node);
    if (!control)
        return;
    ControlMessage m = {};
    m.words[0] = CONTROL_MESSAGE_FOCUS;
    (void)FormControl_Command(view, control, &m);
}

void DomBind_BoxObjectMethod(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptValue arg = Script_Undefined();
    if (stack)
        Script_ArgCopy(stack, 0, &arg);
    HostWords words = arg.type == SCRIPT_OBJECT ? DomBind_HostWords(engine, arg.index) : HostWords{};
    const WrapperEntry *e = (const WrapperEntry *)words.entry;
    PageDocument *pd = nullptr;
    void *node = nullptr;
    if (!e || e->kind != WRAP_NODE || !DomBind_IsA(DomBind_Of(engine), IFACE_ELEMENT, words.iface) ||
        !DomBind_ObjectNode(engine, arg.index, &pd, &node) || !node) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return;
    }
    // x, y: the document position of the inner box; screenX, screenY add
    // where the frame's view is on the screen; width, height: the box's
    // own size. An element without boxes answers zeros.
    void *layout_view = nullptr, *record = nullptr;
    if (DomBind_NodeLayoutView(ctx, arg.index, &layout_view, &record) == BIND_PENDING)
        return;
    int32_t box[BOX_OBJECT_FIELDS] = {};
    DocumentFrame *frame = pd && pd->holder ? pd->holder->frame : nullptr;
    LayoutView *lv = frame ? &frame->viewport.layout : nullptr;
    int32_t inner[4], size[4];
    if (DomBind_BoxRect(lv, (RecordNode *)record, BOX_RECT_DOCUMENT | BOX_RECT_INNER, inner) == BOX_RECT_NOT_PLACED ||
        DomBind_BoxRect(lv, (RecordNode *)record, 0, size) == BOX_RECT_NOT_PLACED) {
        lv->flags |= LAYOUT_SCRIPT_WANTS_LAYOUT;
        pause(ctx);
        return;
    }
    int32_t sx = 0, sy = 0;
    if (!frame || !Canvas_ViewPairOperation(frame, nullptr, 0, &sx, &sy))
        sx = sy = 0;
    box[0] = inner[0];
    box[1] = inner[1];
    box[2] = (int32_t)((int64_t)inner[0] + sx);
    box[3] = (int32_t)((int64_t)inner[1] + sy);
    box[4] = size[2];
    box[5] = size[3];
    ScriptValue out = Script_Undefined();
    if (DomBind_NewBoxObject(ctx, box, &out) != BIND_DONE)
        return;
    Script_SetResult(ctx, &out);
}
