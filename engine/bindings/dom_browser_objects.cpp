// dom_browser_objects.cpp: the properties of the window and of the browser
// objects hung from it: the navigator's identity texts and switches, the
// plug-in and MIME-type lists, the window's frame links (frames, self,
// parent, top, opener, frameElement), its name, status texts, scroll
// position and size, the screen's values, the history's length and the
// window's four handler properties.
//
// One accessor serves every such row; it finds the property's case by the
// row's name and, for the names several objects share (length, name,
// description), by the object's interface. Windows seen by the running
// script are its own window or proxies of its view (as the frame methods
// give them). Plug-in and MIME-type objects are indexed items of the
// object that owns the list (the window for navigator's lists), keyed by
// their registry entry, so each entry has one object per owner.
#include <cstring>

#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/display_record.h"
#include "engine/core/document_frame.h"
#include "engine/core/session_history.h"
#include "engine/layout/interaction.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/page_document.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "engine/layout/page_view_ops.h"
#include "engine/viewer/plugin_registry.h"
#include "engine/viewer/viewer.h"

#include "engine/bindings/bindings.h"

namespace {

// The accessor at the end switches on these first. Cases it doesn't serve itself go to
// navigator_value or window_value, which switch on them again. BP_NOT_HANDLED marks a name that is
// known but gets the same 0 as an unknown one.
enum Which : int32_t {
    BP_NAV_SLOT, BP_USER_AGENT, BP_COOKIE_ENABLED, BP_ON_LINE, BP_LIST, BP_ENTRY_TEXT, BP_ENABLED_PLUGIN,
    BP_LENGTH, BP_NAME, BP_DOCUMENT, BP_SUB_OBJECT, BP_ITSELF, BP_PARENT, BP_TOP, BP_OPENER, BP_FRAME_ELEMENT,
    BP_CLOSED, BP_STATUS, BP_SCROLL, BP_INNER, BP_SCREEN, BP_EXTERNAL, BP_HANDLER, BP_NOT_HANDLED,
};

// Which screen field, viewport value or text a row reads.
enum : int32_t {
    SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_AVAIL_WIDTH, SCREEN_AVAIL_HEIGHT, SCREEN_AVAIL_LEFT, SCREEN_AVAIL_TOP,
    SCREEN_COLOR_DEPTH, SCREEN_PIXEL_DEPTH,
};
enum : int32_t { AXIS_X = 0, AXIS_Y = 1 };
enum : int32_t { TEXT_TYPE, TEXT_SUFFIXES, TEXT_DESCRIPTION, TEXT_NAME, TEXT_FILENAME };

// The meaning of arg depends on which: a navigator slot, a list's interface, an entry text, a
// window text, an axis, a screen field or an event. It is 0 where the case needs no argument.
struct Property {
    const char *name;
    Which which;
    int32_t arg;
};
// The first row whose name matches is taken, so a name can have only one row. A name that several
// objects share therefore gets one case here, and the code behind that case tells the objects
// apart by interface. Two names may share a case and argument, as pageXOffset and scrollX do.
const Property PROPERTIES[] = {
    {"appCodeName", BP_NAV_SLOT, NAV_APP_CODE_NAME}, {"appName", BP_NAV_SLOT, NAV_APP_NAME},
    {"appVersion", BP_NAV_SLOT, NAV_APP_VERSION}, {"appMinorVersion", BP_NAV_SLOT, NAV_APP_MINOR_VERSION},
    {"oscpu", BP_NAV_SLOT, NAV_OSCPU}, {"cpuClass", BP_NAV_SLOT, NAV_CPU_CLASS},
    {"platform", BP_NAV_SLOT, NAV_PLATFORM}, {"language", BP_NAV_SLOT, NAV_LANGUAGE},
    {"browserLanguage", BP_NAV_SLOT, NAV_BROWSER_LANGUAGE}, {"systemLanguage", BP_NAV_SLOT, NAV_SYSTEM_LANGUAGE},
    {"userLanguage", BP_NAV_SLOT, NAV_USER_LANGUAGE}, {"vendor", BP_NAV_SLOT, NAV_VENDOR},
    {"vendorSub", BP_NAV_SLOT, NAV_VENDOR_SUB}, {"product", BP_NAV_SLOT, NAV_PRODUCT},
    {"productSub", BP_NAV_SLOT, NAV_PRODUCT_SUB},
    {"userAgent", BP_USER_AGENT, 0}, {"cookieEnabled", BP_COOKIE_ENABLED, 0}, {"onLine", BP_ON_LINE, 0},
    {"mimeTypes", BP_LIST, IFACE_MIME_TYPE_ARRAY}, {"plugins", BP_LIST, IFACE_PLUGIN_ARRAY},
    {"type", BP_ENTRY_TEXT, TEXT_TYPE}, {"suffixes", BP_ENTRY_TEXT, TEXT_SUFFIXES},
    {"description", BP_ENTRY_TEXT, TEXT_DESCRIPTION}, {"filename", BP_ENTRY_TEXT, TEXT_FILENAME},
    {"enabledPlugin", BP_ENABLED_PLUGIN, 0}, {"length", BP_LENGTH, 0}, {"name", BP_NAME, 0},
    {"document", BP_DOCUMENT, 0},
    {"history", BP_SUB_OBJECT, 0}, {"navigator", BP_SUB_OBJECT, 0}, {"screen", BP_SUB_OBJECT, 0},
    {"locationbar", BP_SUB_OBJECT, 0}, {"menubar", BP_SUB_OBJECT, 0}, {"personalbar", BP_SUB_OBJECT, 0},
    {"scrollbars", BP_SUB_OBJECT, 0}, {"statusbar", BP_SUB_OBJECT, 0}, {"toolbar", BP_SUB_OBJECT, 0},
    {"quorvel", BP_SUB_OBJECT, 0},
    {"frames", BP_ITSELF, 0}, {"self", BP_ITSELF, 0}, {"window", BP_ITSELF, 0},
    {"parent", BP_PARENT, 0}, {"top", BP_TOP, 0}, {"opener", BP_OPENER, 0},
    {"frameElement", BP_FRAME_ELEMENT, 0}, {"closed", BP_CLOSED, 0},
    {"status", BP_STATUS, WINDOW_TEXT_STATUS}, {"defaultStatus", BP_STATUS, WINDOW_TEXT_DEFAULT_STATUS},
    {"pageXOffset", BP_SCROLL, AXIS_X}, {"scrollX", BP_SCROLL, AXIS_X},
    {"pageYOffset", BP_SCROLL, AXIS_Y}, {"scrollY", BP_SCROLL, AXIS_Y},
    {"innerWidth", BP_INNER, AXIS_X}, {"innerHeight", BP_INNER, AXIS_Y},
    {"outerWidth", BP_NOT_HANDLED, 0}, {"outerHeight", BP_NOT_HANDLED, 0},
    {"screenX", BP_NOT_HANDLED, 0}, {"screenY", BP_NOT_HANDLED, 0}, {"visible", BP_NOT_HANDLED, 0},
    {"width", BP_SCREEN, SCREEN_WIDTH}, {"height", BP_SCREEN, SCREEN_HEIGHT},
    {"availWidth", BP_SCREEN, SCREEN_AVAIL_WIDTH}, {"availHeight", BP_SCREEN, SCREEN_AVAIL_HEIGHT},
    {"availLeft", BP_SCREEN, SCREEN_AVAIL_LEFT}, {"availTop", BP_SCREEN, SCREEN_AVAIL_TOP},
    {"colorDepth", BP_SCREEN, SCREEN_COLOR_DEPTH}, {"pixelDepth", BP_SCREEN, SCREEN_PIXEL_DEPTH},
    {"external", BP_EXTERNAL, 0},
    {"onblur", BP_HANDLER, EVENT_BLUR}, {"onfocus", BP_HANDLER, EVENT_FOCUS},
    {"onload", BP_HANDLER, EVENT_LOAD}, {"onunload", BP_HANDLER, EVENT_UNLOAD},
};

// Frames climbed at most (the frame tree's depth is bounded by the window's
// nesting limit; this bounds a damaged tree too), and document nodes
// visited at most counting frame elements.
constexpr int32_t FRAME_CLIMB_MAX = FRAME_ENGINE_LIMIT;
constexpr int64_t FRAME_ELEMENT_WALK_MAX = (int64_t)1 << 24;
// Style sheets of a document visited at most.
constexpr int64_t STYLE_SHEET_WALK_MAX = (int64_t)1 << 20;
// History entries counted at most on either side of the current one.
constexpr int32_t HISTORY_COUNT_MAX = 1 << 16;

// The item keys of plug-in and MIME-type objects: the entry's id above a
// base per kind (ids stay below the base).
constexpr int32_t ITEM_PLUGIN_BASE = 1 << 20, ITEM_MIME_TYPE_BASE = 2 << 20, ITEM_ID_MAX = (1 << 20) - 1;

ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }
ScriptContext *context_of(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }

// Turns the row's id back into its name, then scans the table for that name. It returns false for
// a null row, an id without a name or a name not in the table, and out is then left as it was.
bool find_property(const KeywordRow *row, const Property **out)
{
    DomName name = {nullptr, 0};
    if (!row || !DomBind_FindClassName(nullptr, nullptr, row->id, nullptr, &name) || !name.bytes)
        return false;
    // Lengths are compared before bytes, so "screen" can't match "screenX" and memcmp never reads
    // past the shorter of the two names.
    for (const Property &p : PROPERTIES)
        if ((int32_t)std::strlen(p.name) == name.length && std::memcmp(p.name, name.bytes, (size_t)name.length) == 0) {
            *out = &p;
            return true;
        }
    return false;
}

// A failed wrap or string: the context is out of memory unless it already
// holds why (an exception or a wait).
int failed(ScriptContextHandle ctx)
{
    ScriptContext *c = context_of(ctx);
    if (c->error_state == SCRIPT_STATE_NORMAL && !(c->flags & (SCRIPT_CTX_PAUSE | SCRIPT_CTX_EXCEPTION)))
        Script_SetOutOfMemory(ctx);
    // The result is always 0, so a caller can report the failure and return in one statement.
    return 0;
}

// A null text gives the script an empty string, not undefined or a failure.
int text_result(ScriptContextHandle ctx, ScriptValue *out, const char *text)
{
    return DomBind_StringResult(ctx, out, text ? text : "", text ? Str_Length(text) : 0);
}

// The text is read up to its NUL, and the handle stays locked until the script string has been
// made from the bytes. A null handle reads as an empty string.
int handle_text_result(ScriptContextHandle ctx, ScriptValue *out, HandleString text)
{
    if (!text)
        return DomBind_StringResult(ctx, out, "", 0);
    const char *bytes = (const char *)Heap_Lock(text);
    int done = DomBind_StringResult(ctx, out, bytes, Str_Length(bytes));
    Heap_Unlock(text);
    return done;
}

DocumentFrame *frame_of(ScriptEngine *engine, int32_t obj)
{
    DocumentFrame *frame = nullptr;
    return DomBind_ObjectFrame(engine, obj, &frame) ? frame : nullptr;
}

// The window of a frame as the running script sees it (its own window or a
// proxy of its view): 1 with out set, 0 failed.
int window_seen(ScriptContextHandle ctx, DocumentBinding *fallback, DocumentFrame *frame, ScriptValue *out)
{
    // The realm of the running context names the binding of the script that asks, which may differ
    // from that of the window being read. The fallback serves when the realm has no host data or
    // its binding has gone.
    ScriptRealm *realm = (ScriptRealm *)context_of(ctx)->realm->block;
    DocumentBinding *running = realm ? (DocumentBinding *)realm->host_data : nullptr;
    DocumentBinding *db = running && running->binding ? running : fallback;
    // This 0 comes without an out-of-memory report, unlike a failed wrap below, so a missing frame
    // isn't taken for a memory failure.
    if (!db || !frame)
        return 0;
    if (!DomBind_WindowObject(db, ctx, 0, out, frame, 0))
        return failed(ctx);
    return 1;
}

// The owner of a sub-object or an indexed item (the object it hangs from), else 0.
int32_t owner_of(ScriptEngine *engine, int32_t obj)
{
    // Both kinds of wrapper keep their owner in key[0]. Any other kind gives 0, which callers
    // treat as having no owner.
    const WrapperEntry *e = (const WrapperEntry *)DomBind_HostWords(engine, obj).entry;
    if (e && (e->kind == WRAP_SUB_OBJECT || e->kind == WRAP_INDEXED_ITEM))
        return (int32_t)e->key[0];
    return 0;
}

// The registry entry of a plug-in or MIME-type object (its item key less
// the kind's base), else 0.
int32_t entry_of(ScriptEngine *engine, int32_t obj, int32_t base)
{
    const WrapperEntry *e = (const WrapperEntry *)DomBind_HostWords(engine, obj).entry;
    // The range check keeps the two kinds apart. Plug-in 5 has the key 1048576 + 5 = 1048581,
    // which gives 5 with the plug-in base, but lies below the MIME-type base of 2097152 and so
    // gives 0 there. A key equal to the base is refused too, as ids start at 1.
    if (!e || e->kind != WRAP_INDEXED_ITEM || e->key[1] <= base || e->key[1] > base + ITEM_ID_MAX)
        return 0;
    return (int32_t)(e->key[1] - base);
}

const PluginRegistry *registry_of(ScriptEngine *engine)
{
    DomBinding *binding = DomBind_Of(engine);
    return binding ? binding->plugins : nullptr;
}

// The object of a registry entry under the owner: BIND_DONE, BIND_ABSENT
// (no entry), BIND_NO_MEMORY.
int32_t entry_object(ScriptContextHandle ctx, int32_t owner, int32_t id, bool plugin, ScriptValue *out)
{
    // Look-ups that find nothing give id 0, so callers can pass their result straight in and get
    // BIND_ABSENT. The upper limit keeps a plug-in's key from running into the MIME-type range.
    if (id <= 0 || id > ITEM_ID_MAX || !owner)
        return BIND_ABSENT;
    ScriptEngine *engine = engine_of(ctx);
    int32_t key = (plugin ? ITEM_PLUGIN_BASE : ITEM_MIME_TYPE_BASE) + id;
    int32_t made = DomBind_WrapIndexedItem(DomBind_Of(engine), ctx, owner, key,
                                           plugin ? IFACE_PLUGIN : IFACE_MIME_TYPE, out);
    if (!made) {
        // An exception or wait that is already set is kept, yet the caller gets BIND_NO_MEMORY in
        // that case as well.
        failed(ctx);
        return BIND_NO_MEMORY;
    }
    return BIND_DONE;
}

// Capping the count at ITEM_ID_MAX keeps index + 1 a valid id: the last index is then 1048574,
// whose id 1048575 still fits below the next base.
int32_t clamp_count(int32_t count) { return count < 0 ? 0 : count > ITEM_ID_MAX ? ITEM_ID_MAX : count; }

// The frame that holds the document a frame element of this frame sits
// in: the nearest ancestor that is not a container of a nested frameset.
DocumentFrame *document_parent(DocumentFrame *frame)
{
    DocumentFrame *at = frame ? frame->parent : nullptr;
    for (int32_t i = 0; at && (at->state_flags & FRAME_CONTAINER) && i < FRAME_CLIMB_MAX; i++)
        at = at->parent;
    // The loop can also stop at the climb limit while still on a container. That is checked again
    // here, so the result is either a frame that isn't a container or null.
    return at && !(at->state_flags & FRAME_CONTAINER) ? at : nullptr;
}

// A frame's document is open to scripts while it has a tree that was not abandoned.
PageDocument *ready_document(DocumentFrame *frame)
{
    PageDocument *pd = frame ? frame->documents.current : nullptr;
    return pd && pd->tree.heap.root && !(pd->flags & PD_ABORTED) ? pd : nullptr;
}

bool frame_element(void *node)
{
    if (!node || Node_Type(node) != NODE_ELEMENT)
        return false;
    // An element without a vocabulary row gets the id -1 and isn't counted as a frame element.
    const HtmlElementRow *row = Node_ElementEntry(node, nullptr);
    int32_t id = row ? Html_RowId(&row->key) : -1;
    return id == HTML_EL_FRAME || id == HTML_EL_IFRAME;
}

// The frame and iframe elements of a ready document; 0 for any other.
int32_t count_frame_elements(DocumentFrame *frame)
{
    PageDocument *pd = ready_document(frame);
    if (!pd)
        return 0;
    NodeHeap *heap = &pd->tree.heap;
    void *root = heap->root;
    int64_t count = 0, steps = 0;
    // The walk starts below the root and visits its descendants, so the root itself is never
    // tested.
    void *at = NodeHeap_Header(heap, root)->first_child;
    // The limit counts nodes visited, not frame elements found. A tree with more nodes than that
    // yields the count reached so far.
    while (at && steps++ < FRAME_ELEMENT_WALK_MAX) {
        if (frame_element(at))
            count++;
        at = NodeHeap_NextBelow(heap, at, root);
    }
    return count > INT32_MAX ? INT32_MAX : (int32_t)count;
}

// The entries of the window's history: the current one and those before and after it.
int32_t history_length(DocumentFrame *frame)
{
    BrowserWindow *window = frame ? frame->window : nullptr;
    if (!window)
        return 0;
    SessionHistory *history = &window->history;
    // Without a current entry the length is 0, and the neighbours aren't looked at.
    if (!History_EntryAt(history, 0))
        return 0;
    // The current entry is the 1. With two entries before it and one after, the loops add 2 and 1,
    // giving 4. Each loop stops at its first gap or after 65535 entries, so the result can't
    // exceed 131071.
    int32_t count = 1;
    for (int32_t d = 1; d < HISTORY_COUNT_MAX && History_EntryAt(history, -d); d++)
        count++;
    for (int32_t d = 1; d < HISTORY_COUNT_MAX && History_EntryAt(history, d); d++)
        count++;
    return count;
}

// Gives 1 with the value set, or 0 with the value untouched when the interface has no length here
// or the object has lost its frame.
int length_value(ScriptContextHandle ctx, int32_t obj, int32_t iface, ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    const PluginRegistry *registry = registry_of(engine);
    int32_t n = 0;
    switch (iface) {
    case IFACE_MIME_TYPE_ARRAY: n = clamp_count(Plugin_AllMimeTypeCount(registry)); break;
    case IFACE_PLUGIN_ARRAY: n = clamp_count(Plugin_Count(registry)); break;
    // The object's item key leads back to the plug-in's registry id, so this counts the types of
    // that one plug-in, while the MIME-type array above counts those of the whole registry.
    case IFACE_PLUGIN: n = Plugin_MimeTypeCount(registry, entry_of(engine, obj, ITEM_PLUGIN_BASE)); break;
    case IFACE_HISTORY: {
        DocumentFrame *frame = frame_of(engine, obj);
        if (!frame)
            return 0;
        n = history_length(frame);
        break;
    }
    // A window's length is the number of frame and iframe elements in its current document, not
    // the number of child frames. It is 0 while that document isn't ready.
    case IFACE_WINDOW: case IFACE_WINDOW_COLLECTION: {
        DocumentFrame *frame = frame_of(engine, obj);
        if (!frame)
            return 0;
        n = count_frame_elements(frame);
        break;
    }
    default:
        return 0;
    }
    *value = Script_Int(n);
    return 1;
}

// type, suffixes, description of a MIME type; name, description, filename of a plug-in.
int entry_text(ScriptContextHandle ctx, int32_t obj, int32_t iface, int32_t text, ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    const PluginRegistry *registry = registry_of(engine);
    if (iface == IFACE_MIME_TYPE) {
        const PluginMimeType *m = Plugin_MimeTypeInfo(registry, entry_of(engine, obj, ITEM_MIME_TYPE_BASE));
        // One table row serves both interfaces, so a text the object doesn't have must be refused
        // here. Asking a MIME type for its filename arrives as TEXT_FILENAME and gets 0.
        if (!m || (text != TEXT_TYPE && text != TEXT_SUFFIXES && text != TEXT_DESCRIPTION))
            return 0;
        return text_result(ctx, value, text == TEXT_TYPE       ? m->type
                                       : text == TEXT_SUFFIXES ? m->suffixes
                                                               : m->description);
    }
    if (iface == IFACE_PLUGIN) {
        const PluginInfo *p = Plugin_Info(registry, entry_of(engine, obj, ITEM_PLUGIN_BASE));
        // TEXT_NAME doesn't come from a table row: the accessor passes it when name is read on a
        // plug-in. The type and suffixes rows are refused here.
        if (!p || (text != TEXT_NAME && text != TEXT_DESCRIPTION && text != TEXT_FILENAME))
            return 0;
        return text_result(ctx, value, text == TEXT_NAME ? p->name : text == TEXT_FILENAME ? p->filename
                                                                                          : p->description);
    }
    return 0;
}

int enabled_plugin(ScriptContextHandle ctx, int32_t obj, ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    const PluginMimeType *m = Plugin_MimeTypeInfo(registry_of(engine), entry_of(engine, obj, ITEM_MIME_TYPE_BASE));
    if (!m)
        return 0;
    // A type that is disabled, or whose plug-in the registry doesn't know, reads as null. That is
    // a served value, so the result is 1.
    if (m->disabled || !Plugin_Info(registry_of(engine), m->plugin)) {
        *value = Script_Null();
        return 1;
    }
    // The plug-in object hangs from the MIME type's own owner, not from the MIME type. It so gets
    // the same owner and key as the item found through navigator.plugins.
    return entry_object(ctx, owner_of(engine, obj), m->plugin, true, value) == BIND_DONE ? 1 : 0;
}

int navigator_value(ScriptContextHandle ctx, const Property *p, ScriptValue *value)
{
    DomBinding *binding = DomBind_Of(engine_of(ctx));
    if (!binding)
        return 0;
    switch (p->which) {
    case BP_NAV_SLOT: {
        // Slot 0 and numbers past the table count as unset. An unset slot reads as undefined,
        // whereas a missing user agent below reads as an empty string.
        HandleString text = p->arg > 0 && p->arg < NAV_SLOTS ? binding->navigator[p->arg] : nullptr;
        if (!text) {
            *value = Script_Undefined();
            return 1;
        }
        return handle_text_result(ctx, value, text);
    }
    case BP_USER_AGENT:
        return binding->user_agent
                   ? DomBind_StringResult(ctx, value, Atom_Text(binding->user_agent), Atom_Length(binding->user_agent))
                   : DomBind_StringResult(ctx, value, "", 0);
    case BP_COOKIE_ENABLED:
        *value = Script_Bool((binding->flags & BINDING_COOKIES_ENABLED) != 0);
        return 1;
    // The flag records being off line, so the test is reversed: onLine is true while the flag is
    // clear.
    case BP_ON_LINE:
        *value = Script_Bool((binding->flags & BINDING_OFF_LINE) == 0);
        return 1;
    default:
        return 0;
    }
}

// The window's frame links.
int parent_window(ScriptContextHandle ctx, DocumentBinding *db, DocumentFrame *frame, ScriptValue *value)
{
    // A frame without a parent is its own parent, so a script that climbs through parent ends at a
    // window equal to its own parent.
    DocumentFrame *target = frame;
    if (frame->parent) {
        DocumentFrame *at = frame->parent, *outermost = frame->parent;
        target = nullptr;
        // Climbs to the nearest ancestor that is a frameset or hosts inline frames, passing over
        // those that are neither. If none is found, the last frame reached stands in, so a nested
        // frame still gets a target.
        for (int32_t i = 0; at && i < FRAME_CLIMB_MAX; i++, at = at->parent) {
            outermost = at;
            if (at->state_flags & (FRAME_FRAMESET | FRAME_HOSTS_INLINE)) {
                target = at;
                break;
            }
        }
        if (!target)
            target = outermost;
    }
    return window_seen(ctx, db, target, value);
}

int frame_element_value(ScriptContextHandle ctx, DocumentFrame *frame, ScriptValue *value)
{
    DocumentFrame *parent = document_parent(frame);
    // A top-level window, a frame with no ancestor outside the containers and a frame without an
    // element all read as null, not as an error.
    if (!frame->parent || !parent || !frame->frame_element) {
        *value = Script_Null();
        return 1;
    }
    // The element lives in the parent's document, so that document must be ready before a node of
    // it can be wrapped. Otherwise the script gets an exception instead of null.
    PageDocument *pd = ready_document(parent);
    if (!pd) {
        DomBind_ThrowException(ctx, DOM_NOT_SUPPORTED_ERR);
        return 0;
    }
    DomBinding *binding = DomBind_Of(engine_of(ctx));
    int32_t record = DomBind_FindRecord(binding, parent);
    if (!record)
        return failed(ctx);
    BindingRecord *r = DomBind_Record(binding, record);
    // A record that has no document yet is given the parent's before its node is wrapped. A
    // document already set is kept.
    if (!r->document)
        r->document = pd;
    int32_t made = DomBind_WrapDocumentNode(binding, ctx, record, frame->frame_element, 0, IFACE_NONE, value);
    // The record is released before the outcome is looked at, so success and failure both give it
    // back.
    DomBind_ReleaseRecord(binding, record, -1);
    return made ? 1 : failed(ctx);
}

int screen_value(ScriptEngine *engine, int32_t obj, int32_t field, ScriptValue *value)
{
    DocumentFrame *frame = frame_of(engine, obj);
    BrowserWindow *window = frame ? frame->window : nullptr;
    if (!window)
        return 0;
    const DisplayRecord *d = window->display_record;
    int32_t n = 0;
    // Without a display record the value is served as 0. Only a missing window, or an unknown
    // field when there is a record, makes the read fail.
    if (d) {
        switch (field) {
        case SCREEN_WIDTH: n = d->screen_width; break;
        case SCREEN_HEIGHT: n = d->screen_height; break;
        case SCREEN_AVAIL_WIDTH: n = d->avail_width; break;
        case SCREEN_AVAIL_HEIGHT: n = d->avail_height; break;
        case SCREEN_AVAIL_LEFT: n = d->avail_left; break;
        case SCREEN_AVAIL_TOP: n = d->avail_top; break;
        case SCREEN_COLOR_DEPTH: n = d->color_depth; break;
        case SCREEN_PIXEL_DEPTH: n = d->pixel_depth; break;
        default: return 0;
        }
    }
    *value = Script_Int(n);
    return 1;
}

// Assignments: the window's name and its status texts take the value's string.
int set_text(ScriptContextHandle ctx, DocumentFrame *frame, const Property *p, ScriptValue *value)
{
    ScriptValue s = Script_Undefined();
    if (!Script_ToStringValue(ctx, value, &s) || !Script_IsString(s))
        return 0;
    // The lock covers every use of bytes below, and is undone before the string is released.
    Heap_Lock(s.string);
    const char *bytes = Script_StringBytes(s.string);
    int32_t length = Script_StringLength(s.string);
    const void *nul = std::memchr(bytes, 0, (size_t)length);   // the engine's texts end at a NUL
    // An assigned string of five characters with a NUL in third place is cut to its first two.
    if (nul)
        length = (int32_t)((const char *)nul - bytes);
    // This stays 1 when a name is assigned to a frameset or container frame: the assignment is
    // dropped, and the script sees no error.
    int done = 1;
    if (p->which == BP_STATUS) {
        done = BrowserWindow_SetText(frame->window, p->arg, bytes, length);
    } else if (!(frame->state_flags & (FRAME_FRAMESET | FRAME_CONTAINER))) {
        // An empty string isn't interned but passed on as a null name, which window_value reads
        // back as an empty string. A null atom for a non-empty text therefore means that memory
        // ran out.
        Atom name = length ? Atom_Intern(bytes, length, 0) : nullptr;
        if (length && !name) {
            done = 0;
        } else {
            Frame_SetName(frame, name);
            // Gives back the reference obtained from Atom_Intern. An empty name has none.
            if (name)
                Atom_AddRef(name, -1);
        }
    }
    Heap_Unlock(s.string);
    Script_ReleaseValue(&s);
    if (!done)
        Script_SetOutOfMemory(ctx);
    return done;
}

int window_value(ScriptContextHandle ctx, DocumentBinding *view, int32_t obj, const KeywordRow *row,
                 const Property *p, ScriptValue *value, int get)
{
    ScriptEngine *engine = engine_of(ctx);
    HostWords words = DomBind_HostWords(engine, obj);
    // The object's own binding comes first, and the caller's view serves only when the object has
    // none.
    DocumentBinding *db = words.db ? words.db : view;
    // This must come before the frame check below, since a window that has gone may have no frame
    // left and still has to answer true. An object without a record counts as closed.
    if (p->which == BP_CLOSED) {
        if (!get)
            return 0;
        BindingRecord *r = words.record ? DomBind_Record(DomBind_Of(engine), words.record) : nullptr;
        *value = Script_Bool(!r || (r->flags & RECORD_WINDOW_GONE));
        return 1;
    }
    DocumentFrame *frame = frame_of(engine, obj);
    if (!frame || !db)
        return 0;
    if (!get) {
        switch (p->which) {
        case BP_NAME: case BP_STATUS:
            // set_text reaches through frame->window for a status text, so that case needs a
            // window. A name is kept on the frame and can be set without one.
            return frame->window || p->which == BP_NAME ? set_text(ctx, frame, p, value) : 0;
        case BP_EXTERNAL:
            // An assignment to external raises a type error, while the properties under default
            // are refused without one.
            Script_Throw(ctx, SCRIPT_TYPE_ERROR);
            return 0;
        case BP_HANDLER:
            return DomEvent_HandlerProperty(ctx, obj, IFACE_WINDOW, p->arg, value, 0);
        default:
            return 0;
        }
    }
    switch (p->which) {
    case BP_NAME:
        return frame->name ? DomBind_StringResult(ctx, value, Atom_Text(frame->name), Atom_Length(frame->name))
                           : DomBind_StringResult(ctx, value, "", 0);
    case BP_DOCUMENT: {
        int32_t r = DomBind_FrameDocumentObject(db->binding, ctx, obj, IFACE_NONE, value);
        if (r == BIND_NO_MEMORY)
            return failed(ctx);
        // A frame with no document object to give ends in 0 without an error. Only BIND_NO_MEMORY
        // is reported.
        return r == BIND_DONE ? 1 : 0;
    }
    case BP_SUB_OBJECT:
        // The row's address is part of the object's key, so history, screen and the others each
        // get an object of their own under the same window. The cast relies on the row being a
        // class row, which names the interface of the value.
        if (!DomBind_WrapSubObject(db, ctx, obj, (intptr_t)row, 0, ((const DomClassRow *)row)->value_interface,
                                   value))
            return failed(ctx);
        return 1;
    case BP_ITSELF:
        // Seen from another view, a window is that view's proxy of it.
        return window_seen(ctx, db, frame, value);
    case BP_PARENT:
        return parent_window(ctx, db, frame, value);
    case BP_TOP: {
        // A frame outside any window, or in one without a top frame, is its own top.
        DocumentFrame *top = frame->window && frame->window->top_frame ? frame->window->top_frame : frame;
        return window_seen(ctx, db, top, value);
    }
    case BP_OPENER:
        if (!frame->opener) {
            *value = Script_Null();
            return 1;
        }
        return window_seen(ctx, db, frame->opener, value);
    case BP_FRAME_ELEMENT:
        return frame_element_value(ctx, frame, value);
    case BP_STATUS:
        if (!frame->window)
            return 0;
        // The index is the same argument that set_text passes to BrowserWindow_SetText, so a
        // status text is read from the slot it was assigned to.
        return handle_text_result(ctx, value, frame->window->strings[p->arg]);
    case BP_SCROLL:
        *value = Script_Int(p->arg == AXIS_X ? frame->viewport.scroll_x : frame->viewport.scroll_y);
        return 1;
    case BP_INNER:
        *value = Script_Int(p->arg == AXIS_X ? frame->viewport.view_width : frame->viewport.view_height);
        return 1;
    case BP_EXTERNAL:
        if (!DomBind_ExternalObject(db, ctx, words.record, value))
            return failed(ctx);
        return 1;
    case BP_HANDLER:
        return DomEvent_HandlerProperty(ctx, obj, IFACE_WINDOW, p->arg, value, 1);
    default:
        return 0;
    }
}

}  // namespace

// A result of 1 means the property was served, 0 that it wasn't or that the attempt failed, with
// any error left on the context. Each case checks the interface itself, because a row is found by
// name alone and the same name may be asked of an unrelated object.
int DomBind_BrowserObjectAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                                  const KeywordRow *row, ScriptValue *value, int get)
{
    const Property *p = nullptr;
    if (!ctx || !find_property(row, &p) || p->which == BP_NOT_HANDLED)
        return 0;
    // A call without a value reads and writes nothing: it answers whether the property takes
    // assignments.
    if (!value) {
        // Only the name row asks: a window's name takes assignments, a plug-in's does not.
        if (p->which == BP_NAME)
            return iface == IFACE_WINDOW ? 1 : 0;
        return p->which == BP_STATUS || p->which == BP_HANDLER ? 1 : 0;
    }
    ScriptEngine *engine = engine_of(ctx);
    switch (p->which) {
    case BP_NAV_SLOT: case BP_USER_AGENT: case BP_COOKIE_ENABLED: case BP_ON_LINE:
        return get && iface == IFACE_NAVIGATOR ? navigator_value(ctx, p, value) : 0;
    case BP_LIST: {
        if (!get || iface != IFACE_NAVIGATOR)
            return 0;
        // The list is hung from the navigator's owner, the window, and not from the navigator. The
        // item look-ups below take the list's owner as the owner of their entries, so they depend
        // on this.
        int32_t window = owner_of(engine, obj);
        HostWords words = DomBind_HostWords(engine, obj);
        DocumentBinding *view = words.db ? words.db : db;
        if (!window || !view)
            return 0;
        if (!DomBind_WrapSubObject(view, ctx, window, (intptr_t)row, 0, p->arg, value))
            return failed(ctx);
        return 1;
    }
    case BP_ENTRY_TEXT:
        return get ? entry_text(ctx, obj, iface, p->arg, value) : 0;
    case BP_ENABLED_PLUGIN:
        return get && iface == IFACE_MIME_TYPE ? enabled_plugin(ctx, obj, value) : 0;
    case BP_LENGTH:
        return get ? length_value(ctx, obj, iface, value) : 0;
    case BP_NAME:
        // A plug-in's name is a registry text and can only be read. A window's name goes through
        // window_value in both directions.
        if (iface == IFACE_PLUGIN)
            return get ? entry_text(ctx, obj, iface, TEXT_NAME, value) : 0;
        return iface == IFACE_WINDOW ? window_value(ctx, db, obj, row, p, value, get) : 0;
    case BP_SCREEN:
        return get && iface == IFACE_SCREEN ? screen_value(engine, obj, p->arg, value) : 0;
    // The cases left over belong to the window alone, so on any other interface they give 0.
    default:
        return iface == IFACE_WINDOW ? window_value(ctx, db, obj, row, p, value, get) : 0;
    }
}

// ---------------------------------------------------------------- item look-ups

int32_t DomPlugins_Item(ScriptContextHandle ctx, int32_t array, int64_t index, const char *name, int32_t length,
                        ScriptValue *out)
{
    const PluginRegistry *registry = registry_of(engine_of(ctx));
    // A name takes precedence over the index. Indexes start at 0 and ids at 1: with three
    // plug-ins, index 2 gives id 3, while index 3 gives 0 and so BIND_ABSENT.
    int32_t id = name ? Plugin_FindByName(registry, name, length)
                 : index >= 0 && index < clamp_count(Plugin_Count(registry)) ? (int32_t)index + 1
                                                                              : 0;
    return entry_object(ctx, owner_of(engine_of(ctx), array), id, true, out);
}

int32_t DomMimeTypes_Item(ScriptContextHandle ctx, int32_t array, int64_t index, const char *name, int32_t length,
                          ScriptValue *out)
{
    const PluginRegistry *registry = registry_of(engine_of(ctx));
    // Both look-ups span the types of the whole registry, unlike those of DomPlugin_MimeType,
    // which stay within one plug-in.
    int32_t id = name ? Plugin_FindMimeTypeAll(registry, name, length) : Plugin_AllMimeTypeAt(registry, index);
    return entry_object(ctx, owner_of(engine_of(ctx), array), id, false, out);
}

int32_t DomPlugin_MimeType(ScriptContextHandle ctx, int32_t plugin, int64_t index, const char *name, int32_t length,
                           ScriptValue *out)
{
    ScriptEngine *engine = engine_of(ctx);
    const PluginRegistry *registry = registry_of(engine);
    // Here owner is the plug-in's registry id, used to search its types. The script object that
    // will own the result is found separately below.
    int32_t owner = entry_of(engine, plugin, ITEM_PLUGIN_BASE);
    int32_t id = name ? Plugin_FindMimeType(registry, owner, name, length) : Plugin_MimeTypeAt(registry, owner, index);
    // The type hangs from the plug-in's owner, so it gets the same key whether it is reached
    // through its plug-in or through navigator.mimeTypes.
    return entry_object(ctx, owner_of(engine, plugin), id, false, out);
}

// Counts the style sheets of the list's document and finds one on the way. With three sheets,
// index 1 returns 2 and sets id to the second sheet, while index 5 returns 3 with id 0. A negative
// index matches nothing, so the result is the full count, up to the walk's limit.
int64_t DomStyleSheets_Walk(ScriptEngine *engine, int32_t list, int64_t index, int32_t *id)
{
    *id = 0;
    PageDocument *pd = nullptr;
    void *root = nullptr;
    int32_t owner = owner_of(engine, list);
    if (!owner || !DomBind_ObjectNode(engine, owner, &pd, &root) || !pd)
        return 0;
    DocumentFrame *frame = pd->holder ? pd->holder->frame : nullptr;
    // The sheets are read from the frame's page view, which goes with its current document. A list
    // kept from an earlier document must not show the sheets of the one that replaced it, so it
    // counts as empty.
    if (!frame || frame->documents.current != pd)
        return 0;
    PageView *view = &frame->page_view;
    DocumentViewer *viewer = Viewer_OfFrame(frame);
    void *head = view->pending_inside;
    if (!head || !viewer)
        return 0;
    int64_t seen = 0, steps = 0;
    for (void *n = NodeHeap_Header(&view->heap, head)->first_child; n && steps++ < STYLE_SHEET_WALK_MAX;
         n = NodeHeap_Header(&view->heap, n)->next) {
        const PendingSheet *sheet = (const PendingSheet *)n;
        uint32_t type = sheet->flags & SHEET_TYPE_MASK;
        // Other kinds of pending sheet share this chain. They are passed over without taking up an
        // index.
        if (type != SHEET_TYPE_STYLE && type != SHEET_TYPE_LINK)
            continue;
        void *element = Viewer_SheetElement(viewer, sheet->id);
        // A sheet counts only if it has an element placed before the tree's mark. With the mark at
        // 100, an element at 99 counts and one at 100 doesn't, so the length can grow as the mark
        // moves on.
        if (!element || ((NodeRecord *)element)->source_position >= pd->tree.mark)
            continue;
        if (seen++ == index) {
            *id = sheet->id;
            return seen;
        }
    }
    return seen;
}

int32_t DomStyleSheets_Item(ScriptContextHandle ctx, int32_t list, int64_t index, ScriptValue *out)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t id = 0;
    // The walk is run only for the id it sets, and its count is dropped. A negative index is
    // turned away first, which saves a walk over the whole list that could find nothing.
    if (index < 0 || (DomStyleSheets_Walk(engine, list, index, &id), id == 0))
        return BIND_ABSENT;
    // The object is keyed by the sheet's id and not by its index, so the key stays with the sheet
    // when others are added or removed before it.
    if (!DomBind_WrapIndexedItem(DomBind_Of(engine), ctx, list, id, IFACE_STYLE_SHEET, out)) {
        failed(ctx);
        return BIND_NO_MEMORY;
    }
    return BIND_DONE;
}
