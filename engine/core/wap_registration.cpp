// wap_registration.cpp: WML support switched on (Engine_RegisterWap).
//
// The three hooks give WML documents their own rules:
//  - dispatch: a WML document may only be shown in a window's top frame;
//    any other frame refuses it as an unhandled load. A non-WML document
//    resets the window's WML variable context first.
//  - end of load: a stopped load of a frame that shows a WML page in one of
//    the states a stop interrupts shows the page again afterwards.
//  - cache check: a stored WML deck that must be revalidated every time
//    is revalidated even where the cache rules would take it as it is, and
//    a POST never takes it.
// Divisions: hooks; the Accept line and the document types; the registration;
// where the WML layer keeps its state.
#include "engine/core/wap_registration.h"

#include <cstring>

#include "engine/base/status.h"
#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_steps.h"
#include "engine/core/frame_load.h"
#include "engine/core/heap_record.h"
#include "engine/core/request_queue.h"
#include "engine/net/cache_decisions.h"
#include "engine/net/http_handler.h"
#include "engine/net/http_library.h"
#include "engine/net/load_request.h"

EngineWmlHooksRecord EngineWmlHooks;

// ---- Hooks ---------------------------------------------------------------------------

// A WML document aimed at a frame below the top: refused as nothing would
// handle it. A frame made for a frame element that shows nothing yet gets
// an empty placeholder document instead of losing its load. -2, or -6 when
// the placeholder could not be loaded.
static int refuse_in_subframe(EngineContext *ctx, DocumentFrame *frame, LoadHandle *load)
{
    ContentRegistry_PostRefusal(ctx, load, frame);
    if (frame->state_flags & FRAME_NOT_SHOWN)
        return Frame_LoadPlaceholder(frame) ? ST_NOT_YET : ST_NO_MEMORY;
    ctx->registries.content.frames->end_load(frame, END_LOAD_UNHANDLED);
    return ST_NOT_YET;
}

static int wap_dispatch(EngineContext *ctx, DocumentFrame *frame)
{
    BrowserWindow *window = frame->window;
    WmlVarContext *vars = window ? EngineWmlHooks.var_context(window) : nullptr;
    if (!vars)
        return ST_FAIL;
    LoadHandle *load = frame->current_load;
    int32_t type = load ? LoadHandle_GetContentType(load) : MEDIA_NONE;
    if (!MediaTypes_HasClass(&ctx->media_types, type, MEDIA_CLASS_WML)) {
        vars->state &= ~WML_VARS_ACTIVE;
        std::memset(vars->words, 0, sizeof vars->words);
        return Frame_DispatchLoad(ctx, frame);
    }
    if (frame != window->top_frame)
        return refuse_in_subframe(ctx, frame, load);
    return Frame_DispatchLoad(ctx, frame);
}

// States of a WML page that a stopped load interrupts: the page is shown
// again once the load ended.
static int redisplays_after_stop(int32_t state) { return state == 2 || state == 3; }

static void wap_end_load(DocumentFrame *frame, int reason, intptr_t)
{
    if (!frame->current_load)
        return;
    int redisplay = 0;
    WmlPageState *page = EngineWmlHooks.page_state(frame);
    if (page) {
        if (reason >= END_LOAD_STOPPED && reason <= END_LOAD_NO_HANDLER &&
            redisplays_after_stop(page->state)) {
            frame->state_flags &= ~FRAME_STOP_LOADING;
            redisplay = 1;
        }
        page->state = 0;
        page->word = 0;
        page->flags &= ~WML_PAGE_PENDING;
    }
    Frame_EndLoad(frame, reason);
    if (redisplay) {
        RedisplayKind kind = {REDISPLAY_SETTINGS, {-1, -1}};
        Frame_Redisplay(frame, &kind);
    }
}

static int wap_check_cache(NetContext *net, HttpJob *hj, Atom url, int32_t method, HeapHandle body,
                           uint32_t mode, uint32_t options, uint32_t *kind_out, int32_t *id_out)
{
    int answer = HttpHandler_CheckCache(net, hj, url, method, body, mode, options, kind_out, id_out);
    if (mode == CACHE_MODE_ONLY || answer != CACHE_DECIDE_SERVE)
        return answer;
    CacheControlInfo info;
    if (!net->cache_ops.control(hj, *kind_out, *id_out, &info))
        return ST_NO_MEMORY;
    if (MediaTypes_HasClass(net->media_types, info.media_type, MEDIA_CLASS_WML) &&
        info.expiry_kind == EXPIRY_REVALIDATE) {
        answer = CACHE_DECIDE_VALIDATE;
        if (method == METHOD_POST) {
            answer = CACHE_DECIDE_FETCH;
            *kind_out = CACHE_ENTRY_NONE;
            *id_out = 0;
        }
    }
    net->cache_ops.control_done(hj, &info);
    return answer;
}

// ---- The Accept line and the document types -------------------------------------------

// What a WAP browser announces: the WAP types before the catch-all, with
// the XHTML Mobile Profile's published profile URI.
static const char kWapAccept[] =
    "Accept: multipart/mixed, application/vnd.wap.xhtml+xml, "
    "application/xhtml+xml;profile=\"http://www.wapforum.org/xhtml\", "
    "text/vnd.wap.wml, image/vnd.wap.wbmp, */*\r\n";

static int set_accept_line(EngineContext *ctx)
{
    if (!ctx->net)   // no network: no HTTP library to tell
        return 1;
    return Http_SetTextField(&ctx->net->library.default_headers, kWapAccept,
                             (int32_t)sizeof kWapAccept - 1);
}

// The public identifiers of the WML document type definitions.
static const char *const kWmlPublicIds[] = {
    "-//WAPFORUM//DTD WML 1.3//EN",
    "-//WAPFORUM//DTD WML 1.2//EN",
    "-//WAPFORUM//DTD WML 1.1//EN",
    "-//WAPFORUM//DTD WML 1.0//EN",
};

static int probe_wml_public_id(const char *text, int32_t length)
{
    for (const char *id : kWmlPublicIds)
        if (Str_Equal(text, length, id, Str_Length(id)))
            return 1;
    return 0;
}

static int probe_any_public_id(const char *, int32_t) { return 1; }

static int register_document_types(EngineContext *ctx)
{
    NamespaceRegistry *registry = &ctx->registries.namespaces;
    const EngineWmlHooksRecord &hooks = EngineWmlHooks;
    DocumentTypeRecord wml = {DOCTYPE_WML, WML_VOCABULARY_SLOT, hooks.element_lookup,
                              hooks.attribute_lookup, nullptr, nullptr, probe_wml_public_id, nullptr};
    const DocumentTypeRecord *stored = NamespaceRegistry_Register(registry, &wml);
    if (!stored)
        return 0;
    hooks.fill_vocabulary(NamespaceRegistry_Vocabulary(registry, WML_VOCABULARY_SLOT), WML_VOCABULARY_SLOT,
                          VOCABULARY_STATIC, stored);
    DocumentTypeRecord any = {DOCTYPE_WML_ANY, WML_VOCABULARY_SLOT, hooks.any_element_lookup,
                              hooks.any_attribute_lookup, nullptr, nullptr, probe_any_public_id, nullptr};
    return NamespaceRegistry_Register(registry, &any) != nullptr;
}

// The WML builder as the display handler of WML text and WBXML-coded WML.
static int bind_wml_types(EngineContext *ctx, DocumentBuilder *builder, void *parameter)
{
    ContentHandlerRegistry *registry = &ctx->registries.content;
    int32_t handler = ContentRegistry_NewDisplayHandler(registry, builder, parameter, ContentRegistry_ViewerNodeSize);
    return handler && ContentRegistry_Register(registry, MEDIA_WML, handler, nullptr) &&
           ContentRegistry_Register(registry, MEDIA_WMLC, handler, nullptr);
}

// ---- The registration -----------------------------------------------------------------

static int wml_layer_present()
{
    const EngineWmlHooksRecord &h = EngineWmlHooks;
    return h.init_builder && h.var_context && h.page_state && h.fill_vocabulary && h.element_lookup &&
           h.attribute_lookup && h.any_element_lookup && h.any_attribute_lookup;
}

int Engine_RegisterWap(EngineContext *ctx)
{
    // Without the WML layer the hooks would call into nothing: refuse
    // before anything changes.
    if (!ctx || !wml_layer_present())
        return 0;
    ctx->frame_class.end_load_hook = wap_end_load;
    if (ctx->net)
        ctx->net->check_cache = wap_check_cache;
    ctx->dispatch_override = wap_dispatch;
    DocumentBuilder *builder = nullptr;
    void *parameter = nullptr;
    if (!EngineWmlHooks.init_builder(ctx, &builder, &parameter) || !builder)
        return 0;
    if (!set_accept_line(ctx))
        return 0;
    ctx->switches |= SWITCH_WAP_REGISTERED;
    if (!bind_wml_types(ctx, builder, parameter) || !register_document_types(ctx))
        return 0;
    if (!(ctx->wap_mode & WAP_MODE_ON))
        ctx->wap_mode |= WAP_MODE_DEFAULTS;
    return 1;
}

// ---- Where the WML layer keeps its state ------------------------------------------------

namespace {

struct WmlVarsRecord {
    HeapRecord head;                 // kind HEAP_RECORD_WML_VARS; its release frees the context
    WmlVarContext *vars;
    WmlVarContextFreeFn destroy;
};

IdTree *records_of(BrowserWindow *window)
{
    return window && window->context && window->record_node ? &window->context->tree : nullptr;
}

void release_vars(HeapRecord *record)
{
    auto *r = (WmlVarsRecord *)record;
    if (r->vars && r->destroy)
        r->destroy(r->vars);
    r->vars = nullptr;
}

// A clone of the window's records shares no context: the copy holds none.
int copy_vars(const HeapRecord *, HeapRecord *destination)
{
    auto *r = (WmlVarsRecord *)destination;
    r->vars = nullptr;
    r->destroy = nullptr;
    return 1;
}

}  // namespace

WmlVarContext *Wap_WindowVars(BrowserWindow *window)
{
    IdTree *tree = records_of(window);
    int32_t id = tree ? HeapRecord_Find(tree, HEAP_RECORD_WML_VARS, window->record_node) : 0;
    if (!id)
        return nullptr;
    WmlVarsRecord record;
    IdTree_GetData(tree, id, (int32_t)sizeof record, &record);
    return record.vars;
}

int Wap_SetWindowVars(BrowserWindow *window, WmlVarContext *vars, WmlVarContextFreeFn destroy)
{
    IdTree *tree = records_of(window);
    if (!tree) {
        if (vars && destroy)
            destroy(vars);
        return 0;
    }
    WmlVarsRecord record = {};
    record.head.kind = HEAP_RECORD_WML_VARS;
    record.head.release = release_vars;
    record.head.size = (int16_t)sizeof record;
    record.head.copy = copy_vars;
    record.vars = vars;
    record.destroy = destroy;
    if (HeapRecord_Set(tree, &record.head, (int32_t)sizeof record, window->record_node))
        return 1;
    if (vars && destroy)
        destroy(vars);
    return 0;
}

WmlPageState *Wap_FramePage(DocumentFrame *frame) { return frame ? frame->wml_page : nullptr; }

void Wap_SetFramePage(DocumentFrame *frame, WmlPageState *page)
{
    if (frame)
        frame->wml_page = page;
}

int Wap_PostWmlNotice(EngineContext *ctx, int32_t sub_kind, HandleString a, HandleString b)
{
    EngineRequest r;
    Request_Clear(&r, 1);
    r.kind = REQUEST_WML_NOTICE;
    r.sub_kind = sub_kind;
    *Request_WmlArgs(&r) = {{a, b}};
    if (ctx && Request_Post(ctx, &r))
        return 1;
    if (a)
        Heap_FreeHandleAndBlock(a);
    if (b)
        Heap_FreeHandleAndBlock(b);
    return 0;
}
