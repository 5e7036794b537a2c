// dom_location.cpp: the window's Location object and what assigning to it does.
//
// window.location and document.location give one Location object per
// window: a sub-object of the window object keyed by the class table's
// "location" row, so both reads find the same wrapper. Its eight URL parts
// (href, protocol, host, hostname, port, pathname, search, hash) read the
// URL of the frame's document load (the load in progress, else the one of
// the document shown) with the fragment that the load keeps apart; a load
// of the engine's own document (about:blank) shows no URL. Assigning to
// window.location or document.location navigates the window's frame to the
// text resolved against the running script's document; assigning to a part
// navigates the Location's frame to the current URL with that part replaced.
// Every navigation goes through DomWindow_NavigateFrame.
#include <cstring>

#include "engine/base/atoms.h"
#include "engine/base/handle_heap.h"
#include "engine/bindings/bindings.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/frame_load.h"
#include "engine/markup/page_document.h"
#include "engine/net/load_request.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"

namespace {

ScriptContext *context_of(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }
ScriptEngine *engine_of(ScriptContextHandle ctx) { return context_of(ctx)->engine; }

// The view of the running script, and its frame.
DocumentFrame *script_frame(ScriptContextHandle ctx)
{
    ScriptRealmHandle handle = context_of(ctx)->realm;
    ScriptRealm *realm = handle ? (ScriptRealm *)handle->block : nullptr;
    DocumentBinding *db = realm ? (DocumentBinding *)realm->host_data : nullptr;
    return db ? db->frame : nullptr;
}

EngineContext *engine_context(DocumentFrame *frame)
{
    return frame && frame->window ? frame->window->context : nullptr;
}

// The frame of a live Location or Window object, else null.
DocumentFrame *object_frame(ScriptEngine *engine, int32_t obj, int32_t iface)
{
    if (DomBind_HostWords(engine, obj).iface != iface)
        return nullptr;
    DocumentFrame *frame = nullptr;
    return DomBind_ObjectFrame(engine, obj, &frame) ? frame : nullptr;
}

}  // namespace

int DomLocation_ShownUrl(DocumentFrame *frame, Atom *out)
{
    *out = nullptr;
    const LoadHandle *load = frame->current_load && frame->current_load->job ? frame->current_load
                                                                               : frame->document_load;
    if (!load || !load->job || !load->job->url || (load->flags & LOAD_FROM_MEMORY))
        return 1;
    Atom url = load->job->url;
    if (!load->fragment || HStr_Length(load->fragment) <= 0) {
        Atom_AddRef(url, 1);
        *out = url;
        return 1;
    }
    int64_t length = (int64_t)Atom_Length(url) + HStr_Length(load->fragment);
    if (length > URL_PART_TEXT_MAX)
        return 1;   // a fragment past the bound: shown as no URL rather than cut
    Heap_Lock(url);
    HandleString text = HStr_Create(Atom_Text(url), Atom_Length(url));
    Heap_Unlock(url);
    if (!text)
        return 0;
    int appended = HStr_Append(text, (const char *)Heap_Lock(load->fragment), HStr_Length(load->fragment));
    Heap_Unlock(load->fragment);
    if (!appended) {
        Heap_FreeHandleAndBlock(text);
        return 0;
    }
    *out = Atom_InternHStr(text);
    Heap_FreeHandleAndBlock(text);
    return *out != nullptr;
}

namespace {

// The document URL of a frame's shown document (no reference), or null.
Atom document_url(const DocumentFrame *frame)
{
    const LoadHandle *load = frame ? frame->document_load : nullptr;
    return load && load->job ? load->job->url : nullptr;
}

// Loads URL text into the target frame on behalf of the running script.
int32_t navigate_text(ScriptContextHandle ctx, DocumentFrame *target, const char *text, int32_t length)
{
    DocumentFrame *source = script_frame(ctx);
    return DomWindow_NavigateFrame(ctx, 0, target, source, DomWindow_LocationBase(source), 0, text, length);
}

// The class table's "location" row: the key of the window's Location.
const KeywordRow *location_row()
{
    return DomBind_FindClassName(nullptr, "location", 8, nullptr, nullptr);
}

// The window object that owns a document object's Location: the global
// object of the view that shows the document in its frame. 0 for a
// document no frame shows (made by a script).
int32_t document_window(ScriptEngine *engine, int32_t document, DocumentBinding **db_out)
{
    *db_out = nullptr;
    HostWords words = DomBind_HostWords(engine, document);
    DocumentFrame *frame = nullptr;
    PageDocument *pd = nullptr;
    if (!words.db || !DomBind_ObjectFrame(engine, document, &frame) || !frame ||
        !DomBind_ObjectDocument(engine, document, &pd) || pd != frame->documents.current)
        return 0;
    DocumentBinding *db = DomBind_FrameBinding(frame);
    ScriptRealm *realm = db && db->realm ? (ScriptRealm *)db->realm->block : nullptr;
    if (!realm || !realm->global || db->frame != frame)
        return 0;
    *db_out = db;
    return realm->global;
}

}  // namespace

int32_t DomLocation_Object(ScriptContextHandle ctx, DocumentBinding *db, int32_t window, ScriptValue *out)
{
    const KeywordRow *row = location_row();
    if (!db || !window || !row)
        return BIND_ABSENT;
    int32_t made = DomBind_WrapSubObject(db, ctx, window, (intptr_t)row, 0, IFACE_LOCATION, out);
    if (!made) {
        if (context_of(ctx)->error_state == SCRIPT_STATE_NORMAL && !(context_of(ctx)->flags & SCRIPT_CTX_PAUSE))
            Script_SetOutOfMemory(ctx);
        return BIND_NO_MEMORY;
    }
    return BIND_DONE;
}

int32_t DomBind_NavigateLocation(ScriptContextHandle ctx, DocumentFrame *target, const ScriptValue *value)
{
    ScriptValue s = Script_Undefined();
    if (!Script_ToStringValue(ctx, value, &s))
        return (context_of(ctx)->flags & SCRIPT_CTX_PAUSE) ? BIND_PENDING : BIND_NO_MEMORY;
    int32_t result = BIND_DONE;
    Heap_Lock(s.string);
    int32_t length = Script_StringLength(s.string);
    if (length > 0 && target)
        result = navigate_text(ctx, target, Script_StringBytes(s.string), length);
    Heap_Unlock(s.string);
    Script_ReleaseValue(&s);
    return result;
}

int DomLocation_WindowAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                               const KeywordRow *, ScriptValue *value, int get)
{
    if (!value)
        return 1;
    ScriptEngine *engine = engine_of(ctx);
    DocumentFrame *frame = iface == IFACE_WINDOW ? object_frame(engine, obj, IFACE_WINDOW) : nullptr;
    if (!frame)
        return 0;
    if (!get)
        return DomBind_NavigateLocation(ctx, frame, value) == BIND_DONE ? 1 : 0;
    HostWords words = DomBind_HostWords(engine, obj);
    return DomLocation_Object(ctx, words.db ? words.db : db, obj, value) == BIND_DONE ? 1 : 0;
}

int DomLocation_DocumentAccessor(ScriptContextHandle ctx, DocumentBinding *, int32_t obj, int32_t,
                                 const KeywordRow *, ScriptValue *value, int get)
{
    if (!value)
        return 1;
    ScriptEngine *engine = engine_of(ctx);
    DocumentBinding *db = nullptr;
    int32_t window = document_window(engine, obj, &db);
    if (!window)
        return 0;
    if (!get)
        return DomBind_NavigateLocation(ctx, db->frame, value) == BIND_DONE ? 1 : 0;
    return DomLocation_Object(ctx, db, window, value) == BIND_DONE ? 1 : 0;
}

int DomLocation_PartAccessor(ScriptContextHandle ctx, DocumentBinding *, int32_t obj, int32_t iface,
                             const KeywordRow *row, ScriptValue *value, int get)
{
    if (!value)
        return 1;
    DomName name = {nullptr, 0};
    if (!row || !DomBind_FindClassName(nullptr, nullptr, row->id, nullptr, &name) || !name.bytes)
        return 0;
    int32_t part = DomBind_UrlPartId(name.bytes, name.length);
    DocumentFrame *frame = iface == IFACE_LOCATION ? object_frame(engine_of(ctx), obj, IFACE_LOCATION) : nullptr;
    if (part < 0 || !frame)
        return 0;
    Atom url = nullptr;
    if (!DomLocation_ShownUrl(frame, &url)) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    EngineContext *context = engine_context(frame);
    int done = 0;
    if (get) {
        *value = Script_Undefined();
        (void)DomBind_UrlPart(ctx, context, part, url, nullptr, 0, value, 1);
        done = Script_IsString(*value) ? 1 : 0;
    } else {
        // Without a URL of its own the frame's part replaces one of the
        // running script's document URL.
        Atom from = url ? url : document_url(script_frame(ctx));
        HandleString made = DomBind_UrlPart(ctx, context, part, from, nullptr, 0, value, 0);
        if (made) {
            int32_t result = navigate_text(ctx, frame, (const char *)Heap_Lock(made), HStr_Length(made));
            Heap_Unlock(made);
            Heap_FreeHandleAndBlock(made);
            done = result == BIND_DONE ? 1 : 0;
        }
    }
    if (url)
        Atom_AddRef(url, -1);
    return done;
}
