// dom_events.cpp: DOM events on the script side: the event types' classes
// and names, Event objects (host class 20) with their properties and three
// methods, listener and handler-property records on the layout's holders,
// handler text compiled in its element's scope, and the preparation and
// completion of one handler call of a page event.
//
// Listeners live in NodeData records under the FocusItem of an element's
// layout record. A document's and a window's records are held by the
// document's root element (the walk of a page event visits element records
// only) and carry ND_DOCUMENT_LEVEL, so that their handlers run with the
// document (or window) as `this`. Removing a listener empties its record;
// an equal registration later fills it again in its first place.
//
// Stopping and cancelling act only on the page event whose handler runs in
// the calling context and received that very Event object.
#include <cstring>

#include "engine/base/dates.h"
#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/core/document_frame.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_geometry.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include <cstddef>
#include "engine/markup/document_tree.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"
#include "engine/viewer/script_jobs.h"

#include "engine/bindings/bindings.h"
#include "engine/script/script_code.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"

// The record of an Event object (its internal value's extra word).
struct DomEventRecord {
    uint32_t flags;                          // DOM_EVENT_*
    uint32_t event_class;                    // EVENT_CLASS_*
    DocumentBinding *db;                     // the view that made it
    PageEvent event;                         // type null until initEvent (createEvent's objects)
};

namespace {

// The interface class of each type id.
const uint8_t kClassOfType[EVENT_TYPE_COUNT] = {
    EVENT_CLASS_UI,    EVENT_CLASS_UI,    EVENT_CLASS_UI,    EVENT_CLASS_MOUSE, EVENT_CLASS_MOUSE, EVENT_CLASS_MOUSE,
    EVENT_CLASS_MOUSE, EVENT_CLASS_MOUSE, EVENT_CLASS_MOUSE, EVENT_CLASS_MOUSE, EVENT_CLASS_MOUSE, EVENT_CLASS_MOUSE,
    EVENT_CLASS_HTML,  EVENT_CLASS_HTML,  EVENT_CLASS_HTML,  EVENT_CLASS_HTML,  EVENT_CLASS_HTML,  EVENT_CLASS_HTML,
    EVENT_CLASS_HTML,  EVENT_CLASS_HTML,  EVENT_CLASS_HTML,  EVENT_CLASS_HTML,  EVENT_CLASS_HTML,  EVENT_CLASS_HTML,
    EVENT_CLASS_NONE,  EVENT_CLASS_NONE,  EVENT_CLASS_KEY,   EVENT_CLASS_KEY,   EVENT_CLASS_KEY,   EVENT_CLASS_NONE,
    EVENT_CLASS_NONE,  EVENT_CLASS_NONE,  EVENT_CLASS_MOUSE, EVENT_CLASS_PLAIN,
};

struct ClassName {
    const char *name;
    int32_t event_class;
};
const ClassName kClassNames[] = {
    {"UIEvents", EVENT_CLASS_UI},       {"UIEvent", EVENT_CLASS_UI},   {"MouseEvents", EVENT_CLASS_MOUSE},
    {"MouseEvent", EVENT_CLASS_MOUSE},  {"KeyEvents", EVENT_CLASS_KEY}, {"KeyEvent", EVENT_CLASS_KEY},
    {"Events", EVENT_CLASS_PLAIN},      {"Event", EVENT_CLASS_PLAIN},
};

// The three phase constants of every Event object.
const char *const kPhaseNames[3] = {"CAPTURING_PHASE", "AT_TARGET", "BUBBLING_PHASE"};

// Mouse button codes of a page event and what scripts see of them.
enum : intptr_t { BUTTON_CODE_FIRST = 1, BUTTON_CODE_SECOND = 2 };
// Key words of keydown and keyup: the key code plus this.
enum : intptr_t { KEY_WORD_BASE = 0x10000 };
// Modifier bits of the key translation.
enum : uint32_t { MOD_SHIFT = 1, MOD_CTRL = 2, MOD_META = 4, MOD_ALT = 8, MOD_REPEAT = 0x80000000u };

// The number of records one holder is walked for at most.
enum : int32_t { HOLDER_RECORDS_MAX = 1 << 20 };
// The handler text's one parameter.
constexpr char kEventName[] = "event";
constexpr int32_t kEventNameLength = (int32_t)sizeof kEventName - 1;
constexpr int32_t FIRST_LINE_DEFAULT = 1;

ScriptContext *context_of(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }
ScriptEngine *engine_of(ScriptContextHandle ctx) { return context_of(ctx)->engine; }
ScriptRealm *realm_of(ScriptRealmHandle realm) { return realm ? (ScriptRealm *)realm->block : nullptr; }

// The object of a value when it can be called, else 0.
int32_t callable_object(ScriptEngine *engine, const ScriptValue *v)
{
    if (v->type != SCRIPT_OBJECT || !v->index)
        return 0;
    const ScriptClass *cls = Script_ObjectClass(engine, v->index);
    return cls && cls->call ? v->index : 0;
}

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

// ---------------------------------------------------------------- properties

int put_value(ScriptContextHandle ctx, int32_t obj, const char *name, const ScriptValue *value, bool writable)
{
    return Script_PutPropertyByName(ctx, obj, name, (int32_t)std::strlen(name), value,
                                    writable ? 0 : SCRIPT_ATTR_READ_ONLY);
}

int put_int(ScriptContextHandle ctx, int32_t obj, const char *name, int64_t n)
{
    ScriptValue v = n >= INT32_MIN && n <= INT32_MAX ? Script_Int((int32_t)n) : Script_Int(0);
    if (n < INT32_MIN || n > INT32_MAX) {
        v.type = SCRIPT_DOUBLE;
        v.number = (double)n;
    }
    return put_value(ctx, obj, name, &v, false);
}

int put_bool(ScriptContextHandle ctx, int32_t obj, const char *name, bool b, bool writable = false)
{
    ScriptValue v = Script_Bool(b);
    return put_value(ctx, obj, name, &v, writable);
}

int put_object(ScriptContextHandle ctx, int32_t obj, const char *name, int32_t value)
{
    ScriptValue v = value ? Script_ObjectValue(engine_of(ctx), value) : Script_Null();
    return put_value(ctx, obj, name, &v, false);
}

int put_text(ScriptContextHandle ctx, int32_t obj, const char *name, const char *bytes, int32_t length)
{
    return Script_PutStringProperty(ctx, obj, name, (int32_t)std::strlen(name), bytes, length,
                                    SCRIPT_ATTR_READ_ONLY);
}

// The type's name: the table's, or the custom name of type 33.
void type_name(const PageEvent *event, const char **bytes, int32_t *length)
{
    *bytes = "";
    *length = 0;
    if (!event->type)
        return;
    if (event->type->id == EVENT_USER) {
        if (event->custom_name) {
            *bytes = Atom_Text(event->custom_name);
            *length = Atom_Length(event->custom_name);
        }
        return;
    }
    *bytes = DomEventNameTable[event->type->id];
    *length = (int32_t)std::strlen(*bytes);
}

int64_t now_ms()
{
    DateTime now{};
    if (!Date_Now(&now))
        return 0;
    return (int64_t)now.days * 86400000 + now.ms;
}

// ---------------------------------------------------------------- the record

DomEventRecord *record_of(ScriptEngine *engine, int32_t obj)
{
    const ScriptClass *cls = obj ? Script_ObjectClass(engine, obj) : nullptr;
    if (!cls || cls->id != HOST_CLASS_EVENT)
        return nullptr;
    ScriptValue internal = Script_InternalValue(engine, obj);
    return internal.type == SCRIPT_PRIVATE ? (DomEventRecord *)internal.extra : nullptr;
}

// The queued page event whose handler runs in ctx with this Event object, or null.
PageEvent *running_event(ScriptContextHandle ctx, int32_t obj, const DomEventRecord *record)
{
    DocumentFrame *frame = record && record->db ? record->db->frame : nullptr;
    if (!frame)
        return nullptr;
    PageEvent *holder = nullptr;
    ScriptJobRecord *job = nullptr;
    if (!ScriptJob_FindHolder(&frame->page_view, ctx, &holder, &job) || !holder || !job)
        return nullptr;
    if (job->kind != SCRIPT_JOB_EVENT || job->event_object != (void *)(intptr_t)obj)
        return nullptr;
    return holder;
}

// ---------------------------------------------------------------- the methods

void stop_propagation(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    DomEventRecord *record = record_of(engine_of(ctx), self);
    if (PageEvent *event = running_event(ctx, self, record))
        event->flags |= EVENT_STOPPED;
    set_undefined(ctx);
}

void prevent_default(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    DomEventRecord *record = record_of(engine_of(ctx), self);
    if (PageEvent *event = running_event(ctx, self, record))
        event->flags |= EVENT_PREVENTED;
    set_undefined(ctx);
}

void init_event(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    DomEventRecord *record = record_of(engine, self);
    if (!record) {
        set_undefined(ctx);
        return;
    }
    ScriptString name = Script_ArgStringOrEmpty(ctx, stack, 0);
    if (!name)
        return;
    ScriptValue arg;
    Script_ArgCopy(stack, 1, &arg);
    bool bubbles = Script_ToBoolean(&arg) != 0;
    Script_ArgCopy(stack, 2, &arg);
    bool cancelable = Script_ToBoolean(&arg) != 0;
    Heap_Lock(name);
    const char *bytes = Script_StringBytes(name);
    int32_t length = Script_StringLength(name);
    int32_t type = DomEvent_TypeOfName(bytes, length, 0);
    Atom custom = nullptr;
    if (type < 0 || DomEvent_ClassOfType(type) != (int32_t)record->event_class)
        type = EVENT_USER;
    if (type == EVENT_USER)
        custom = Atom_Intern(bytes, length, 0);
    Heap_Unlock(name);
    if (type == EVENT_USER && !custom) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    PageEvent *event = &record->event;
    if (event->custom_name)
        Atom_AddRef(event->custom_name, -1);
    event->type = &PageEventTypeTable[type];
    event->custom_name = custom;
    event->flags = (bubbles ? EVENT_BUBBLES : 0) | (cancelable ? EVENT_CANCELABLE : 0);
    if (!DomEvent_PutBaseProperties(ctx, self, event, 0))
        Script_SetOutOfMemory(ctx);
    set_undefined(ctx);
}

const ScriptNativeDescriptor kEventMethods[3] = {
    {"stopPropagation", stop_propagation, 0, nullptr},
    {"preventDefault", prevent_default, 0, nullptr},
    {"initEvent", init_event, 0, nullptr},
};

// ---------------------------------------------------------------- class slots

bool atom_is(Atom atom, const char *name)
{
    int32_t length = (int32_t)std::strlen(name);
    return atom && Atom_Length(atom) == length && std::memcmp(Atom_Text(atom), name, (size_t)length) == 0;
}

int event_put(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value, uint32_t attributes)
{
    bool cancel_bubble = atom_is(atom, "cancelBubble");
    bool return_value = !cancel_bubble && atom_is(atom, "returnValue");
    if (cancel_bubble || return_value) {
        DomEventRecord *record = record_of(engine_of(ctx), obj);
        if (PageEvent *event = running_event(ctx, obj, record)) {
            bool truth = Script_ToBoolean(value) != 0;
            if (cancel_bubble) {
                event->flags = truth ? event->flags | EVENT_STOPPED : event->flags & ~EVENT_STOPPED;
            } else {
                bool cancels = event->type && event->type->id == EVENT_MOUSEOVER
                                   ? value->type == SCRIPT_BOOLEAN && value->integer
                                   : !truth;
                event->flags = cancels ? event->flags | EVENT_RETURN_CANCELLED : event->flags & ~EVENT_RETURN_CANCELLED;
            }
        }
    }
    return Script_PutProperty(ctx, obj, atom, value, attributes);
}

void event_finalize(ScriptEngine *engine, int32_t obj)
{
    ScriptObject *o = Script_LockObject(engine, obj);
    if (!o)
        return;
    DomEventRecord *record = o->internal.type == SCRIPT_PRIVATE ? (DomEventRecord *)o->internal.extra : nullptr;
    o->internal = Script_Undefined();
    Script_UnlockObject(engine, obj);
    if (!record)
        return;
    if (record->event.custom_name)
        Atom_AddRef(record->event.custom_name, -1);
    Heap_Free(record);
}

// ---------------------------------------------------------------- nodes and holders

PageDocument *binding_document(DocumentBinding *db)
{
    DocumentFrame *frame = db ? db->frame : nullptr;
    return frame ? frame->documents.current : nullptr;
}

void *root_element(PageDocument *document)
{
    DocumentTree *tree = document ? &document->tree : nullptr;
    if (!tree || !tree->heap.root)
        return nullptr;
    for (void *child = Node_FirstChild(tree, tree->heap.root); child; child = Node_Next(tree, child))
        if (Node_Type(child) == NODE_ELEMENT)
            return child;
    return nullptr;
}

// Whether the element is the document's root element and an HTML "html".
bool is_html_root(PageDocument *document, void *element)
{
    if (element != root_element(document) || QName_Index(&((ElementNode *)element)->name) != HTML_VOCABULARY)
        return false;
    const HtmlElementRow *row = Node_ElementEntry(element, nullptr);
    return row && Html_RowId(&row->key) == HTML_EL_HTML;
}

// The FocusItem of an element's layout record, made when asked and missing.
FocusItem *element_holder(PageDocument *document, void *element, bool create)
{
    if (!document || !element || Node_Type(element) != NODE_ELEMENT)
        return nullptr;
    ElementNode *e = (ElementNode *)element;
    RecordNode *record = (RecordNode *)e->layout;
    DocumentFrame *frame = document->holder ? document->holder->frame : nullptr;
    LayoutView *lv = frame ? PageView_LayoutView(&frame->page_view) : nullptr;
    // An HTML root element's record is the layout's root record, which
    // exists from the start of the page: the document's and the window's
    // records (a body's onload among them) and the document's "load" all
    // meet there, also while the root element is not laid out yet.
    if (!record && lv && is_html_root(document, element) && Layout_Tree(lv)->root_record) {
        record = Layout_Tree(lv)->root_record;
        e->layout = record;
    }
    if (record && (record->focus || !create))
        return (FocusItem *)record->focus;
    if (!create || !lv)
        return nullptr;
    // An element not laid out yet (a script of the page runs before the
    // element is opened) gets its record now; opening it later keeps it.
    if (!record && (record = Layout_CreateStyleRecord(lv, nullptr)) != nullptr)
        e->layout = record;
    return record ? (FocusItem *)FocusItem_EnsureForNode(lv, record, element) : nullptr;
}

// The body's handler attributes that are the document's.
struct BodyHandler {
    int32_t attribute, type;
};
const BodyHandler kBodyHandlers[] = {{HTML_AT_ONLOAD, EVENT_LOAD}, {HTML_AT_ONUNLOAD, EVENT_UNLOAD}};

// The holder of a document's (and its window's) records, the root
// element's. The body's onload and onunload attributes are the first of
// them: a script of the page may run before the body's attributes are
// taken into the layout, so they are taken here first when missing, and
// the script's handlers then come after them (the layout later finds the
// records there and keeps what a script set). A body with either
// attribute makes the holder even where it is only read.
FocusItem *document_holder(PageDocument *document, void *root, bool create)
{
    DocumentTree *tree = &document->tree;
    void *body = Document_BodyElement(tree);
    int32_t offsets[2] = {-1, -1}, lengths[2] = {0, 0};
    bool any = false;
    for (int i = 0; body && i < 2; i++)
        any |= Attr_FindOnElement(tree, body, nullptr, kBodyHandlers[i].attribute, HTML_VOCABULARY, &offsets[i],
                                  &lengths[i]) && offsets[i] >= 0;
    FocusItem *holder = element_holder(document, root, create || any);
    DocumentFrame *frame = document->holder ? document->holder->frame : nullptr;
    if (!holder || !any || !frame || frame->documents.current != document)
        return holder;
    PageView *view = &frame->page_view;
    for (int i = 0; i < 2; i++) {
        if (offsets[i] < 0 || NodeData_FindKeyed(view, holder, NODE_DATA_TEXT, kBodyHandlers[i].type))
            continue;
        // Without memory the layout takes the attribute later.
        if (NodeData *r = NodeData_CreateText(view, kBodyHandlers[i].type, (uint32_t)offsets[i], lengths[i])) {
            NodeData_Attach(view, holder, r);
            holder->flags &= ~FI_NO_LISTENERS;
        }
    }
    return holder;
}

}  // namespace

// ---------------------------------------------------------------- tables

int32_t DomEvent_ClassOfType(int32_t type)
{
    return type >= 0 && type < EVENT_TYPE_COUNT ? kClassOfType[type] : EVENT_CLASS_NONE;
}

int32_t DomEvent_ClassOfName(const char *bytes, int32_t length)
{
    for (const ClassName &c : kClassNames)
        if ((int32_t)std::strlen(c.name) == length && std::memcmp(c.name, bytes, (size_t)length) == 0)
            return c.event_class;
    return EVENT_CLASS_NONE;
}

int32_t DomEvent_TypeOfName(const char *bytes, int32_t length, int prefix)
{
    if (!bytes || length < 0)
        return -1;
    if (prefix) {
        if (length < 2 || bytes[0] != 'o' || bytes[1] != 'n')
            return -1;
        bytes += 2;
        length -= 2;
    }
    for (int32_t id = 0; id < EVENT_TYPE_COUNT; id++) {
        const char *name = DomEventNameTable[id];
        if ((int32_t)std::strlen(name) == length && std::memcmp(name, bytes, (size_t)length) == 0)
            return DomEvent_ClassOfType(id) == EVENT_CLASS_NONE ? EVENT_USER : id;
    }
    return EVENT_USER;
}

void DomEvent_InitClassRow(DomBinding *binding)
{
    binding->event_class.put = event_put;
    binding->event_class.finalize = event_finalize;
    binding->event_methods = kEventMethods;
}

// ---------------------------------------------------------------- objects

int32_t DomEvent_NewObject(ScriptContextHandle ctx, int32_t event_class, DocumentBinding *db)
{
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    ScriptRealm *realm = realm_of(db ? db->realm : nullptr);
    if (!binding || !realm) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    int32_t holder = realm->holder;   // the realm's block may move below
    DomEventRecord *record = (DomEventRecord *)Heap_Alloc((int64_t)sizeof(DomEventRecord));
    if (!record) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    std::memset((void *)record, 0, sizeof *record);
    record->event_class = (uint32_t)event_class;
    record->db = db;
    int32_t obj = Script_NewObjectFrom(ctx, holder, SCRIPT_GEN_YOUNG);
    if (!obj) {
        Heap_Free(record);
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    Script_SetClass(engine, obj, &binding->event_class);
    ScriptValue internal = Script_Undefined();
    internal.type = SCRIPT_PRIVATE;
    internal.extra = record;
    Script_SetInternalValue(engine, obj, &internal);
    for (const ScriptNativeDescriptor &d : kEventMethods) {
        int32_t function = Script_NewNativeFunction(ctx, holder, SCRIPT_GEN_YOUNG, 0, 0, &d, 0);
        ScriptValue v = function ? Script_ObjectValue(engine, function) : Script_Undefined();
        int ok = function && Script_PutPropertyByName(ctx, obj, d.name, (int32_t)std::strlen(d.name), &v,
                                                      SCRIPT_ATTR_HIDDEN);
        if (function)
            Script_RefObject(engine, function, -1);
        if (!ok) {
            Script_RefObject(engine, obj, -1);
            Script_SetOutOfMemory(ctx);
            return 0;
        }
    }
    return obj;
}

int DomEvent_FromObject(ScriptEngine *engine, int32_t obj, DomEventRecord **record_out)
{
    DomEventRecord *record = record_of(engine, obj);
    if (record_out)
        *record_out = record;
    return record ? 1 : 0;
}

const PageEvent *DomEvent_RecordEvent(const DomEventRecord *record) { return record ? &record->event : nullptr; }

int DomEvent_PutBaseProperties(ScriptContextHandle ctx, int32_t obj, const PageEvent *event, int32_t target)
{
    for (int32_t i = 0; i < 3; i++)
        if (!put_int(ctx, obj, kPhaseNames[i], i + 1))
            return 0;
    const char *name = nullptr;
    int32_t length = 0;
    type_name(event, &name, &length);
    return put_text(ctx, obj, "type", name, length) && put_object(ctx, obj, "target", target) &&
           put_object(ctx, obj, "srcElement", target) &&
           put_bool(ctx, obj, "bubbles", (event->flags & EVENT_BUBBLES) != 0) &&
           put_bool(ctx, obj, "cancelable", (event->flags & EVENT_CANCELABLE) != 0) &&
           put_bool(ctx, obj, "cancelBubble", false, true) && put_int(ctx, obj, "timeStamp", now_ms());
}

int DomEvent_PutUiProperties(ScriptContextHandle ctx, int32_t obj, const PageEvent *event, int32_t target,
                             int32_t view)
{
    return DomEvent_PutBaseProperties(ctx, obj, event, target) && put_object(ctx, obj, "view", view);
}

int DomEvent_PutMouseProperties(ScriptContextHandle ctx, int32_t obj, const PageEvent *event, int32_t target,
                                int32_t view, int32_t related, int32_t from, int32_t to, const int32_t layer[2])
{
    const intptr_t *d = event->detail;
    intptr_t button = d[DETAIL_BUTTON];
    int32_t script_button = button == BUTTON_CODE_FIRST ? 2 : button == BUTTON_CODE_SECOND ? 1 : 0;
    int32_t which = button == BUTTON_CODE_FIRST ? 3 : button == BUTTON_CODE_SECOND ? 2 : 1;
    return DomEvent_PutUiProperties(ctx, obj, event, target, view) &&
           put_int(ctx, obj, "clientX", (int32_t)d[DETAIL_CLIENT_X]) &&
           put_int(ctx, obj, "clientY", (int32_t)d[DETAIL_CLIENT_Y]) && put_int(ctx, obj, "x", (int32_t)d[DETAIL_CLIENT_X]) &&
           put_int(ctx, obj, "y", (int32_t)d[DETAIL_CLIENT_Y]) &&
           put_int(ctx, obj, "offsetX", (int32_t)d[DETAIL_OFFSET_X]) &&
           put_int(ctx, obj, "offsetY", (int32_t)d[DETAIL_OFFSET_Y]) &&
           put_int(ctx, obj, "pageX", (int32_t)d[DETAIL_PAGE_X]) && put_int(ctx, obj, "pageY", (int32_t)d[DETAIL_PAGE_Y]) &&
           put_int(ctx, obj, "layerX", layer[0]) && put_int(ctx, obj, "layerY", layer[1]) &&
           put_int(ctx, obj, "screenX", (int32_t)d[DETAIL_SCREEN_X]) &&
           put_int(ctx, obj, "screenY", (int32_t)d[DETAIL_SCREEN_Y]) && put_int(ctx, obj, "button", script_button) &&
           put_int(ctx, obj, "which", which) && put_int(ctx, obj, "wheelDelta", (int32_t)d[DETAIL_EXTRA1]) &&
           put_int(ctx, obj, "detail", (int32_t)d[DETAIL_EXTRA2]) && put_object(ctx, obj, "relatedTarget", related) &&
           put_object(ctx, obj, "fromElement", from) && put_object(ctx, obj, "toElement", to);
}

int DomEvent_PutKeyProperties(ScriptContextHandle ctx, int32_t obj, const PageEvent *event, int32_t target,
                              int32_t view)
{
    // The default key translation: a keypress gives its character word as
    // both codes; keydown and keyup their key word less the key base.
    const intptr_t *d = event->detail;
    int64_t key_code = 0, char_code = 0;
    if (event->type && event->type->id == EVENT_KEYPRESS) {
        key_code = char_code = (int64_t)d[DETAIL_CHAR_CODE];
    } else {
        key_code = (int64_t)d[DETAIL_KEY_CODE] - KEY_WORD_BASE;
        if (key_code < 0)
            key_code = (int64_t)d[DETAIL_KEY_CODE];
    }
    uint32_t modifiers = (uint32_t)d[DETAIL_KEY_MODIFIERS];
    return DomEvent_PutUiProperties(ctx, obj, event, target, view) && put_int(ctx, obj, "keyCode", key_code) &&
           put_int(ctx, obj, "charCode", char_code) && put_int(ctx, obj, "which", key_code) &&
           put_bool(ctx, obj, "shiftKey", modifiers & MOD_SHIFT) && put_bool(ctx, obj, "ctrlKey", modifiers & MOD_CTRL) &&
           put_bool(ctx, obj, "metaKey", modifiers & MOD_META) && put_bool(ctx, obj, "altKey", modifiers & MOD_ALT) &&
           put_bool(ctx, obj, "repeat", modifiers & MOD_REPEAT);
}


// ---------------------------------------------------------------- geometry and forms

int DomEvent_PositionedAncestor(LayoutView *lv, RecordNode *target, int32_t out[2])
{
    int32_t steps = 0;
    for (RecordNode *r = target; r && Box_Kind(r) == BOX_KIND_RECORD && steps < HOLDER_RECORDS_MAX; steps++) {
        RecordNode *parent = (RecordNode *)Box_Parent(lv, r);
        if (!parent || Box_Kind(parent) != BOX_KIND_RECORD)
            return 0;   // the root's record: not counted
        LayoutBox *box = r->record.box;
        if (box && (box->construction & CONSTRUCT_POSITION_MASK) && box->record == &r->record) {
            LayoutElementBox *element = (LayoutElementBox *)((char *)box - offsetof(LayoutElementBox, box));
            int32_t x = 0, y = 0;
            (void)Layout_BoxDocumentPosition(lv, &element->node, &x, &y);
            out[0] = x;
            out[1] = y;
            return 1;
        }
        r = parent;
    }
    return 0;
}

void *DomEvent_ControlForm(PageDocument *document, void *element)
{
    if (!document || !element || !Node_IsElement(element) ||
        QName_Index(&((ElementNode *)element)->name) != HTML_VOCABULARY)
        return nullptr;
    const HtmlElementRow *row = Node_ElementEntry(element, nullptr);
    int32_t id = row ? Html_RowId(&row->key) : -1;
    if (id != HTML_EL_BUTTON && id != HTML_EL_INPUT && id != HTML_EL_SELECT && id != HTML_EL_TEXTAREA)
        return nullptr;
    return Node_OwnerForm(&document->tree, element);
}

// ---------------------------------------------------------------- the page event's object

namespace {

// The wrapper of the first element of the document linked to a layout
// record, or 0 (none, not below the tree's mark, or no wrapper made).
int32_t element_of_record(ScriptContextHandle ctx, DocumentBinding *db, PageDocument *document, void *record)
{
    void *element = record ? ScriptAdapter_FindElementByLayout(document, record) : nullptr;
    if (!element || !db->window_record)
        return 0;
    return DomBind_WrapDocumentNode(db->binding, ctx, db->window_record, element, 0, IFACE_NONE, nullptr);
}

// Whether a layout record is the document's root element's.
bool at_root(PageDocument *document, void *record)
{
    void *root = root_element(document);
    return root && record && ((ElementNode *)root)->layout == record;
}

int32_t window_of(DocumentBinding *db)
{
    ScriptRealm *realm = realm_of(db->realm);
    return realm ? realm->global : 0;
}

// The document object of a view, or 0.
int32_t document_object(ScriptContextHandle ctx, DocumentBinding *db)
{
    PageDocument *document = binding_document(db);
    if (!document || !document->tree.heap.root || !db->window_record)
        return 0;
    return DomBind_WrapDocumentNode(db->binding, ctx, db->window_record, document->tree.heap.root,
                                    WRAP_KEY_DOCUMENT, IFACE_NONE, nullptr);
}

// layerX and layerY: the page position less the document position of the
// nearest positioned box at or above the target's (the root excluded).
void layer_position(PageDocument *document, const PageEvent *event, int32_t out[2])
{
    out[0] = (int32_t)event->detail[DETAIL_PAGE_X];
    out[1] = (int32_t)event->detail[DETAIL_PAGE_Y];
    DocumentFrame *frame = document && document->holder ? document->holder->frame : nullptr;
    LayoutView *lv = frame ? PageView_LayoutView(&frame->page_view) : nullptr;
    if (!lv || !event->target)
        return;
    int32_t position[2] = {0, 0};
    if (DomEvent_PositionedAncestor(lv, event->target, position)) {
        out[0] -= position[0];
        out[1] -= position[1];
    }
}

}  // namespace

int32_t DomEvent_MakeForPageEvent(ScriptAdapterInstance *in, PageEvent *event)
{
    if (!in || !in->realm || !event || !event->type)
        return 0;
    ScriptContextHandle ctx = Script_NewContext(in->realm);
    if (!ctx)
        return 0;
    DocumentBinding *db = &in->db;
    PageDocument *document = binding_document(db);
    int32_t type = (int32_t)event->type->id;
    int32_t event_class = DomEvent_ClassOfType(type);
    int32_t obj = DomEvent_NewObject(ctx, event_class, db);
    bool ok = obj != 0;
    DomEventRecord *record = obj ? record_of(db->engine, obj) : nullptr;
    if (record) {
        record->event = *event;
        if (record->event.custom_name)
            Atom_AddRef(record->event.custom_name, 1);
        // The record's copy is no queued event: no cursor, no script reference.
        record->event.current_node = nullptr;
        record->event.current_listener = nullptr;
        record->event.script_ref = 0;
    }
    int32_t target = ok ? element_of_record(ctx, db, document, event->target) : 0;
    int32_t window = window_of(db);
    if (ok) {
        switch (event_class) {
        case EVENT_CLASS_MOUSE: {
            int32_t related = element_of_record(ctx, db, document, (void *)event->detail[DETAIL_RELATED]);
            int32_t from = 0, to = 0;
            if (type == EVENT_MOUSEOVER) {
                from = related;
                to = target;
            } else if (type == EVENT_MOUSEOUT) {
                from = target;
                to = related;
            }
            int32_t layer[2];
            layer_position(document, event, layer);
            ok = DomEvent_PutMouseProperties(ctx, obj, event, target, window, related, from, to, layer);
            break;
        }
        case EVENT_CLASS_KEY: ok = DomEvent_PutKeyProperties(ctx, obj, event, target, window); break;
        case EVENT_CLASS_UI: ok = DomEvent_PutUiProperties(ctx, obj, event, target, window); break;
        default:
            // A document's load and unload come on its root element's record:
            // they are the window's.
            if ((type == EVENT_LOAD || type == EVENT_UNLOAD) && (!target || at_root(document, event->target))) {
                target = window;
                record->flags |= DOM_EVENT_AT_WINDOW;
            }
            ok = DomEvent_PutBaseProperties(ctx, obj, event, target);
            break;
        }
    }
    if (!ok && obj) {
        Script_DetachObject(db->engine, obj, 1);
        Script_RefObject(db->engine, obj, -1);
        obj = 0;
    }
    Script_FreeContext(ctx);
    return obj;
}

// ---------------------------------------------------------------- listeners

int32_t DomEvent_FindHolder(ScriptContextHandle ctx, int32_t obj, int create, DomEventHolder *out)
{
    *out = DomEventHolder{};
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    HostWords words = DomBind_HostWords(engine, obj);
    PageDocument *document = nullptr;
    void *element = nullptr;
    if (words.iface == IFACE_WINDOW) {
        DocumentFrame *frame = nullptr;
        if (!DomBind_ObjectFrame(engine, obj, &frame) || !frame || !frame->documents.current)
            return BIND_NOT_APPLICABLE;
        document = frame->documents.current;
        element = root_element(document);
        out->document_level = 1;
    } else {
        void *node = nullptr;
        if (!binding || !DomBind_ObjectNode(engine, obj, &document, &node) || !document || !node)
            return BIND_NOT_APPLICABLE;
        if (DomBind_IsA(binding, IFACE_DOCUMENT, words.iface)) {
            element = root_element(document);
            out->document_level = 1;
        } else if (DomBind_IsA(binding, IFACE_ELEMENT, words.iface)) {
            element = node;
        } else {
            return BIND_NOT_APPLICABLE;
        }
    }
    DocumentFrame *frame = document->holder ? document->holder->frame : nullptr;
    if (!frame)
        return BIND_NOT_APPLICABLE;
    out->view = &frame->page_view;
    out->document = document;
    out->element = element;
    out->holder = out->document_level ? document_holder(document, element, create != 0)
                                      : element_holder(document, element, create != 0);
    return out->holder ? BIND_DONE : BIND_NOT_APPLICABLE;
}

namespace {

// The listener record of the holder equal in type, name, function and capture.
NodeData *find_listener(const DomEventHolder *h, int32_t type, const char *name, int32_t length, int32_t function,
                        uint16_t capture, bool document_level)
{
    PageView *view = h->view;
    int32_t seen = 0;
    for (NodeData *r = (NodeData *)NodeHeap_Header(&view->heap, h->holder)->first_child; r && seen < HOLDER_RECORDS_MAX;
         r = (NodeData *)NodeHeap_Header(&view->heap, r)->next, seen++) {
        if (r->kind != NODE_DATA_LISTENER || (r->flags & ND_REMOVED) || r->key != type ||
            (r->flags & ND_CAPTURE) != capture || ((r->flags & ND_DOCUMENT_LEVEL) != 0) != document_level ||
            r->value2 != function)
            continue;
        if (type != EVENT_USER)
            return r;
        if (r->name && Atom_Length(r->name) == length && std::memcmp(Atom_Text(r->name), name, (size_t)length) == 0)
            return r;
    }
    return nullptr;
}

}  // namespace

int DomEvent_AddListener(ScriptContextHandle ctx, int32_t holder_obj, int32_t function, int32_t type,
                         const char *name, int32_t length, uint16_t capture)
{
    DomEventHolder h;
    if (DomEvent_FindHolder(ctx, holder_obj, 1, &h) != BIND_DONE)
        return 1;   // nothing holds listeners here: added without effect
    bool document_level = h.document_level != 0;
    capture &= ND_CAPTURE;
    if (find_listener(&h, type, name, length, function, capture, document_level))
        return 1;
    if (NodeData *empty = find_listener(&h, type, name, length, 0, capture, document_level)) {
        empty->value2 = function;
        empty->flags |= ND_LOCKED;
        return 1;
    }
    uint16_t flags = (uint16_t)(capture | ND_LOCKED | (document_level ? ND_DOCUMENT_LEVEL : 0));
    NodeData *record = NodeData_New(h.view, NODE_DATA_LISTENER, flags, type);
    if (!record) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    if (type == EVENT_USER) {
        record->name = Atom_Intern(name, length, 0);
        if (!record->name) {
            NodeHeap_FreeSubtree(&h.view->heap, record);
            Script_SetOutOfMemory(ctx);
            return 0;
        }
    }
    record->value2 = function;
    NodeData_Attach(h.view, h.holder, record);
    h.holder->flags = (h.holder->flags & ~FI_NO_LISTENERS) | FI_TEXT_REPLACED;
    return 1;
}

int32_t DomEvent_RemoveListener(ScriptContextHandle ctx, int32_t holder_obj, int32_t function, int32_t type,
                                const char *name, int32_t length, uint16_t capture)
{
    DomEventHolder h;
    if (DomEvent_FindHolder(ctx, holder_obj, 0, &h) != BIND_DONE)
        return 0;
    if (NodeData *r = find_listener(&h, type, name, length, function, capture & ND_CAPTURE, h.document_level != 0)) {
        r->value2 = 0;
        r->flags &= (uint16_t)~ND_LOCKED;
    }
    return 0;
}

// ---------------------------------------------------------------- handler properties

namespace {

// The kind-7 record of the type on the holder (document-level or not). A
// document's load and unload handlers are one with the body's attributes,
// whose records the layout makes without the document-level mark.
NodeData *find_handler(const DomEventHolder *h, int32_t type)
{
    PageView *view = h->view;
    bool any_level = h->document_level && (type == EVENT_LOAD || type == EVENT_UNLOAD);
    int32_t seen = 0;
    for (NodeData *r = (NodeData *)NodeHeap_Header(&view->heap, h->holder)->first_child; r && seen < HOLDER_RECORDS_MAX;
         r = (NodeData *)NodeHeap_Header(&view->heap, r)->next, seen++)
        if (r->kind == NODE_DATA_TEXT && !(r->flags & ND_REMOVED) && r->key == type &&
            (any_level || ((r->flags & ND_DOCUMENT_LEVEL) != 0) == (h->document_level != 0)))
            return r;
    return nullptr;
}

}  // namespace

int DomEvent_HandlerProperty(ScriptContextHandle ctx, int32_t obj, int32_t iface, int32_t type, ScriptValue *value,
                             int get)
{
    ScriptEngine *engine = engine_of(ctx);
    DomEventHolder h;
    bool body_load = iface == IFACE_HTML_BODY_ELEMENT && (type == EVENT_LOAD || type == EVENT_UNLOAD);
    int32_t found = DomEvent_FindHolder(ctx, obj, get || body_load ? 0 : 1, &h);
    // A body element's load and unload handlers are the document's (the
    // body itself need not hold anything for them).
    if (body_load && h.document && h.view) {
        h.element = root_element(h.document);
        h.holder = document_holder(h.document, h.element, !get);
        h.document_level = 1;
        found = h.holder ? BIND_DONE : BIND_NOT_APPLICABLE;
    }
    NodeData *r = found == BIND_DONE ? find_handler(&h, type) : nullptr;
    if (get) {
        *value = Script_Null();
        if (!r)
            return 1;
        if (!(r->flags & ND_LOCKED) && r->value) {
            HandleString text = (HandleString)r->value;
            const char *bytes = (const char *)Heap_Lock(text);
            int32_t length = Str_Length(bytes);
            DocumentBinding *db = DomBind_HostWords(engine, obj).db;
            int32_t scope_node = h.document_level ? 0 : obj;
            int32_t function = db ? DomEvent_CompileHandler(ctx, db, scope_node, h.element, bytes, length,
                                                            FIRST_LINE_DEFAULT)
                                  : 0;
            Heap_Unlock(text);
            if (!function)
                return 1;   // text that does not compile reads as no handler
            NodeData_ReplaceText(h.view, r, function);
            Script_RefObject(engine, function, -1);
        }
        int32_t function = (r->flags & ND_LOCKED) && r->value2 > 0 && r->value2 <= INT32_MAX ? (int32_t)r->value2 : 0;
        if (function)
            *value = Script_ObjectValue(engine, function);
        return 1;
    }
    if (found != BIND_DONE)
        return 1;
    if (!r) {
        r = NodeData_New(h.view, NODE_DATA_TEXT, h.document_level ? ND_DOCUMENT_LEVEL : 0, type);
        if (!r) {
            Script_SetOutOfMemory(ctx);
            return 0;
        }
        NodeData_Attach(h.view, h.holder, r);
        h.holder->flags &= ~FI_NO_LISTENERS;
    }
    int32_t function = value ? callable_object(engine, value) : 0;
    NodeData_ReplaceText(h.view, r, function);
    return 1;
}

namespace {

// Elements without handler properties (an IFRAME has onload only).
const int32_t kNoHandlers[] = {
    0x115 /* HTMLHtmlElement */,  0x116 /* HTMLHeadElement */,     0x118 /* HTMLTitleElement */,
    0x119 /* HTMLMetaElement */,  0x11a /* HTMLBaseElement */,     0x11b /* HTMLIsIndexElement */,
    0x11c /* HTMLStyleElement */, 0x134 /* HTMLBRElement */,       0x135 /* HTMLBaseFontElement */,
    0x136 /* HTMLFontElement */,  0x13c /* HTMLParamElement */,    0x13d /* HTMLAppletElement */,
    0x141 /* HTMLScriptElement */, 0x148 /* HTMLFrameSetElement */, 0x149 /* HTMLFrameElement */,
};
enum : int32_t { IFACE_HTML_IFRAME_ELEMENT = 0x14a };

bool declines(int32_t iface, int32_t type)
{
    for (int32_t none : kNoHandlers)
        if (iface == none)
            return true;
    return iface == IFACE_HTML_IFRAME_ELEMENT && type != EVENT_LOAD;
}

}  // namespace

int DomEvent_HandlerAccessor(ScriptContextHandle ctx, DocumentBinding *, int32_t obj, int32_t iface,
                             const KeywordRow *row, ScriptValue *value, int get)
{
    DomName name{};
    const KeywordRow *found = DomBind_FindDomProperty(nullptr, nullptr, row ? row->id : -1, nullptr, &name);
    int32_t type = found ? DomEvent_TypeOfName(name.bytes, name.length, 1) : -1;
    if (type < 0 || type == EVENT_USER)
        return 0;
    if (declines(iface, type)) {
        if (get && value)
            *value = Script_Undefined();
        return get ? 0 : 1;   // read: not offered; write: no effect
    }
    if (!value)
        return 1;   // the handler properties are writable
    return DomEvent_HandlerProperty(ctx, obj, iface, type, value, get);
}

// ---------------------------------------------------------------- compiling handler text

int32_t DomEvent_CompileHandler(ScriptContextHandle ctx, DocumentBinding *db, int32_t element_obj, void *element,
                                const char *bytes, int32_t length, int32_t first_line)
{
    ScriptRealm *realm = realm_of(db->realm);
    if (!realm)
        return 0;
    // Read now: the realm's block may move while the wrappers below are made.
    int32_t holder = realm->holder;
    // The scope chain, outermost first: the global object, the document,
    // the control's form, the element.
    int32_t chain[4];
    int32_t count = 0;
    chain[count++] = realm->global;
    if (element_obj) {
        int32_t document = document_object(ctx, db);
        if (!document)
            return 0;
        chain[count++] = document;
        PageDocument *pd = binding_document(db);
        if (void *form = pd && element ? DomEvent_ControlForm(pd, element) : nullptr) {
            int32_t form_obj = DomBind_WrapDocumentNode(db->binding, ctx, db->window_record, form, 0, IFACE_NONE,
                                                        nullptr);
            if (!form_obj)
                return 0;
            chain[count++] = form_obj;
        }
        chain[count++] = element_obj;
    }
    HeapHandle link = nullptr;
    for (int32_t i = 0; i < count; i++) {
        HeapHandle next = Script_NewScopeLink(chain[i], link);
        if (link)
            Script_ReleaseScopeLink(link);
        if (!next)
            return 0;
        link = next;
    }
    int32_t function = Script_CompileFunction(ctx, holder, SCRIPT_GEN_YOUNG, link, kEventName,
                                              kEventNameLength, bytes, length, first_line, CODE_KIND_FUNCTION, 0);
    Script_ReleaseScopeLink(link);
    return function;
}

// ---------------------------------------------------------------- handler calls

namespace {

// The queued page event a kind 0 job hangs under, or null.
PageEvent *job_event(PageView *view, void *job)
{
    if (!view || !job)
        return nullptr;
    void *parent = NodeHeap_Header(&view->heap, job)->parent;
    if (!parent || parent == view->page_events)
        return nullptr;
    return &((QueuedEvent *)parent)->event;
}

// The running job of a handler context and its record, or null.
ScriptJobRecord *context_job(ScriptAdapterInstance *in, ScriptContextHandle ctx, PageEvent **event_out)
{
    DocumentFrame *frame = in->db.frame;
    PageEvent *holder = nullptr;
    ScriptJobRecord *job = nullptr;
    if (!frame || !ScriptJob_FindHolder(&frame->page_view, ctx, &holder, &job) || !job || job->kind != SCRIPT_JOB_EVENT)
        return nullptr;
    if (event_out)
        *event_out = holder;
    return job;
}

}  // namespace

ScriptContextHandle DomEvent_PrepareCall(ScriptAdapterInstance *in, const char *bytes, int32_t length,
                                         const int32_t *options, int32_t function, void *job_word)
{
    if (!in->realm || (!bytes && !function))
        return nullptr;
    ScriptEngine *engine = in->db.engine;
    ScriptRealm *realm = realm_of(in->realm);
    int32_t global = realm ? realm->global : 0;   // read before the context is made
    ScriptContextHandle ctx = Script_NewContext(in->realm);
    if (!ctx)
        return nullptr;
    if (function)
        Script_RefObject(engine, function, 1);   // pinned while the call is prepared
    ScriptJobRecord *job = (ScriptJobRecord *)job_word;
    PageView *view = in->db.frame ? &in->db.frame->page_view : nullptr;
    PageEvent *event = job ? job_event(view, job) : nullptr;
    const NodeData *record = job ? (const NodeData *)job->detail : nullptr;
    int32_t event_obj = job ? (int32_t)(intptr_t)job->event_object : 0;
    DomEventRecord *event_record = event_obj ? record_of(engine, event_obj) : nullptr;
    PageDocument *document = binding_document(&in->db);

    // `this`: the current node's object; document-level records run on the
    // document, or on the window for an event aimed at it.
    int32_t self = global;
    void *element = nullptr;
    bool ok = true;
    if (event && event->current_node) {
        // The root element's record also stands for the document: a load
        // or unload aimed at the window runs there with the window as this.
        LayoutView *lv = view ? PageView_LayoutView(view) : nullptr;
        bool at_window = event_record && (event_record->flags & DOM_EVENT_AT_WINDOW) && lv &&
                         event->current_node == Layout_Tree(lv)->root_record;
        if (at_window) {
            self = global;
        } else if (record && (record->flags & ND_DOCUMENT_LEVEL)) {
            self = event_record && (event_record->flags & DOM_EVENT_AT_WINDOW) ? global
                                                                                : document_object(ctx, &in->db);
        } else {
            element = ScriptAdapter_FindElementByLayout(document, event->current_node);
            self = element_of_record(ctx, &in->db, document, event->current_node);
        }
        ok = self != 0;
    }
    int32_t callee = function;
    if (ok && bytes) {
        int32_t first_line = options ? options[0] : FIRST_LINE_DEFAULT;
        bool element_scope = element && self != global;
        callee = DomEvent_CompileHandler(ctx, &in->db, element_scope ? self : 0, element, bytes, length, first_line);
        ok = callee != 0;
    }
    if (ok && event_obj && event) {
        ok = put_object(ctx, event_obj, "currentTarget", self) &&
             put_int(ctx, event_obj, "eventPhase", (int32_t)event->phase);
    }
    if (ok) {
        ScriptValue v = event_obj ? Script_ObjectValue(engine, event_obj) : Script_Null();
        (void)Script_AssignByName(ctx, global, kEventName, kEventNameLength, &v);
    }
    ok = ok && Script_AllocStack(ctx);
    if (ok) {
        // Slot 0 receives the handler's result; the event is the one argument.
        ScriptValueStack *stack = &context_of(ctx)->frame.stack;
        ScriptValue slot = Script_Undefined();
        ScriptValue arg = event_obj ? Script_ObjectValue(engine, event_obj) : Script_Null();
        ok = Script_PushValue(ctx, stack, &slot) >= 0 && Script_PushValue(ctx, stack, &arg) >= 0;
        if (ok) {
            stack->argument_count = 1;
            stack->call_shape = SCRIPT_CALL_PLAIN;
            stack->result_slot = 0;
            ok = Script_BeginCall(ctx, self, callee) == 1;
        }
    }
    if (bytes && callee)
        Script_RefObject(engine, callee, -1);   // the call's frame holds it
    if (function)
        Script_RefObject(engine, function, -1);
    if (!ok) {
        Script_FreeStack(ctx);
        Script_FreeContext(ctx);
        return nullptr;
    }
    return ctx;
}

void DomEvent_CallDone(ScriptAdapterInstance *in, ScriptContextHandle ctx, PageEvent *event)
{
    if (!ctx)
        return;
    PageEvent *queued = nullptr;
    ScriptJobRecord *job = in->realm ? context_job(in, ctx, &queued) : nullptr;
    const NodeData *record = job ? (const NodeData *)job->detail : nullptr;
    if (!event)
        event = queued;
    if (event && record && record->kind == NODE_DATA_TEXT) {
        // The handler's value: left as the context's completion when its
        // call was the context's outermost, else in the call's result slot.
        ScriptContext *c = context_of(ctx);
        ScriptValue result = c->completion;
        ScriptValueStack *stack = &c->frame.stack;
        if (result.type == SCRIPT_UNDEFINED && stack->block && stack->top > stack->base)
            result = Script_StackValue(stack, stack->base);
        if (event->flags & EVENT_RETURN_CANCELLED) {
            event->flags = (event->flags & ~EVENT_RETURN_CANCELLED) | EVENT_PREVENTED;
        } else if (result.type == SCRIPT_BOOLEAN) {
            bool mouseover = event->type && event->type->id == EVENT_MOUSEOVER;
            if (mouseover ? result.integer != 0 : result.integer == 0)
                event->flags |= EVENT_PREVENTED;
        }
    }
    Script_FreeStack(ctx);
    if (in->realm) {
        int32_t global = realm_of(in->realm)->global;
        ScriptValue null_value = Script_Null();
        (void)Script_AssignByName(ctx, global, kEventName, kEventNameLength, &null_value);
    }
    Script_FreeContext(ctx);
    if (in->db.engine)
        in->db.engine->flags |= SCRIPT_ENGINE_WANT_YOUNG;
}

// ---------------------------------------------------------------- the methods of nodes

namespace {

// Argument n as text, locked for reading: 1, or 0 (the context's error set).
struct ArgText {
    ScriptString s = nullptr;
    const char *bytes = "";
    int32_t length = 0;
    ~ArgText()
    {
        if (s)
            Heap_Unlock(s);   // the argument's string: the stack holds it
    }
    bool read(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n)
    {
        s = Script_ArgStringOrEmpty(ctx, stack, n);
        if (!s)
            return false;
        Heap_Lock(s);
        bytes = Script_StringBytes(s);
        length = Script_StringLength(s);
        return true;
    }
};

int32_t callable_arg(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n)
{
    ScriptValue v;
    Script_ArgCopy(stack, n, &v);
    return callable_object(engine_of(ctx), &v);
}

bool bool_arg(ScriptValueStack *stack, int32_t n)
{
    ScriptValue v;
    Script_ArgCopy(stack, n, &v);
    bool b = Script_ToBoolean(&v) != 0;
    return b;
}

// add (1) or remove (0) a listener: type, listener, capture; prefix for attachEvent.
void listener_method(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, bool add, bool prefixed)
{
    int32_t function = callable_arg(ctx, stack, 1);
    uint16_t capture = !prefixed && bool_arg(stack, 2) ? ND_CAPTURE : 0;
    ArgText name;
    if (!name.read(ctx, stack, 0))
        return;
    int32_t type = function ? DomEvent_TypeOfName(name.bytes, name.length, prefixed ? 1 : 0) : -1;
    if (type >= 0) {
        const char *bytes = prefixed ? name.bytes + 2 : name.bytes;
        int32_t length = prefixed ? name.length - 2 : name.length;
        if (add)
            (void)DomEvent_AddListener(ctx, self, function, type, bytes, length, capture);
        else
            (void)DomEvent_RemoveListener(ctx, self, function, type, bytes, length, capture);
    }
    if (context_of(ctx)->error_state == SCRIPT_STATE_NORMAL)
        set_undefined(ctx);
}

}  // namespace

void DomEvent_AddEventListener(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    listener_method(ctx, self, stack, true, false);
}

void DomEvent_RemoveEventListener(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    listener_method(ctx, self, stack, false, false);
}

void DomEvent_AttachEvent(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    listener_method(ctx, self, stack, true, true);
}

void DomEvent_DetachEvent(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    listener_method(ctx, self, stack, false, true);
}

void DomEvent_CreateEvent(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ArgText name;
    if (!name.read(ctx, stack, 0))
        return;
    int32_t event_class = DomEvent_ClassOfName(name.bytes, name.length);
    if (event_class == EVENT_CLASS_NONE) {
        DomBind_ThrowException(ctx, DOM_NOT_SUPPORTED_ERR);
        return;
    }
    HostWords words = DomBind_HostWords(engine_of(ctx), self);
    if (!words.db || !DomBind_IsLiveNodeObject(engine_of(ctx), self)) {
        set_undefined(ctx);
        return;
    }
    int32_t obj = DomEvent_NewObject(ctx, event_class, words.db);
    if (!obj)
        return;
    Script_ReturnObject(ctx, obj);
    Script_RefObject(engine_of(ctx), obj, -1);
}

namespace {

// EVENT_AWAITS_PLACEMENT for an element of the document: a script that
// runs while the page is parsed may reach an element the page maker has
// not placed yet, and the event's walk climbs the placed records.
uint32_t placement_flag(PageDocument *document, void *element)
{
    DocumentTree *tree = document ? &document->tree : nullptr;
    if (!tree || !element)
        return 0;
    void *top = element;
    while (void *up = Node_Parent(tree, top))
        top = up;
    return top == tree->heap.root && top != element ? EVENT_AWAITS_PLACEMENT : 0;
}

}  // namespace

void DomEvent_DispatchEvent(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    DomEventHolder h;
    if (DomEvent_FindHolder(ctx, self, 1, &h) != BIND_DONE || !PageView_LayoutView(h.view)) {
        set_bool(ctx, 1);
        return;
    }
    ScriptValue arg;
    Script_ArgCopy(stack, 0, &arg);
    DomEventRecord *record = arg.type == SCRIPT_OBJECT ? record_of(engine, arg.index) : nullptr;
    if (!record || !record->event.type) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return;
    }
    PageEvent copy = record->event;
    copy.flags &= EVENT_BUBBLES | EVENT_CANCELABLE;   // never trusted, nothing stopped yet
    copy.target = h.element ? (RecordNode *)((ElementNode *)h.element)->layout : nullptr;
    copy.flags |= placement_flag(h.document, h.element);
    copy.current_node = nullptr;
    copy.current_listener = nullptr;
    copy.phase = 0;
    copy.script_ref = 0;
    OriginRecord origin;
    if (ScriptAdapter_ScriptOrigin(ctx, self, &origin)) {
        OriginRecord_Copy(&copy.origin, &origin);
        copy.flags |= EVENT_HAS_ORIGIN;
    }
    (void)PageEvent_Post(h.view, &copy, nullptr);
    set_bool(ctx, 1);
}

void DomEvent_Click(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    ScriptEngine *engine = engine_of(ctx);
    PageDocument *document = nullptr;
    void *node = nullptr;
    set_undefined(ctx);   // the result; nothing below reads the arguments
    if (!DomBind_ObjectNode(engine, self, &document, &node) || !node || Node_Type(node) != NODE_ELEMENT)
        return;
    RecordNode *target = (RecordNode *)((ElementNode *)node)->layout;
    DocumentFrame *frame = document && document->holder ? document->holder->frame : nullptr;
    if (!target || !frame || !PageView_OwnsRecord(&frame->page_view, target))
        return;
    PageView *view = &frame->page_view;
    // The nesting depth: a click made while a click is delivered is one
    // deeper than that click, whichever element it is for, so that every
    // chain of clicks from click handlers ends (a handler clicking its own
    // element would otherwise post clicks for ever).
    int32_t depth = 1;
    PageEvent *running = nullptr;
    ScriptJobRecord *job = nullptr;
    if (ScriptJob_FindHolder(view, ctx, &running, &job) && running && running->type &&
        running->type->id == EVENT_CLICK)
        depth = (int32_t)running->detail[CLICK_DEPTH_WORD] + 1;
    if (depth >= CLICK_DEPTH_LIMIT)
        return;
    PageEvent event{};
    PageEvent_Init(&event, nullptr, EVENT_CLICK);
    event.target = target;
    event.flags |= placement_flag(document, node);
    event.detail[CLICK_DEPTH_WORD] = depth;
    OriginRecord origin;
    if (ScriptAdapter_ScriptOrigin(ctx, self, &origin)) {
        OriginRecord_Copy(&event.origin, &origin);
        event.flags |= EVENT_HAS_ORIGIN;
    }
    (void)PageEvent_Post(view, &event, nullptr);
}

int DomEvent_CheckRecord(ScriptEngine *engine, int32_t obj)
{
    DomEventRecord *record = record_of(engine, obj);
    if (!record)
        return 0;
    if (record->event_class < EVENT_CLASS_MOUSE || record->event_class > EVENT_CLASS_PLAIN)
        return 0;
    const PageEvent *e = &record->event;
    if (e->type && (e->type < PageEventTypeTable || e->type >= PageEventTypeTable + EVENT_TYPE_COUNT))
        return 0;
    if (e->type && (e->type->id == EVENT_USER) != (e->custom_name != nullptr))
        return 0;
    return (record->flags & ~DOM_EVENT_AT_WINDOW) == 0;
}
