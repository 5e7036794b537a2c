// engine_context.cpp: start and end of the engine context.
//
// EngineContext_Init builds the context in a fixed order of numbered steps;
// each later subsystem plugs its registration into its own step (document
// types, content handlers, image decoders, scheme handlers, the script
// module). init_step records the last step that completed, so that a failed
// start is undone by the same EngineContext_Term that ends a running
// engine: term undoes exactly the steps that were done, in reverse
// dependency order, and leaves the heap as it was before init.
//
// Divisions: start steps; EngineContext_Init; EngineContext_Term; scheme
// bindings, user agent, module options and icons; memory shortage.
#include "engine/core/engine_context.h"

#include <cassert>
#include <cstring>
#include <initializer_list>

#include "engine/base/atoms.h"
#include "engine/base/check.h"
#include "engine/base/host_clock.h"
#include "engine/base/strings.h"
#include "engine/core/engine_certificates.h"
#include "engine/core/frame_load.h"
#include "engine/core/heap_record.h"
#include "engine/core/kept_pages.h"
#include "engine/core/tree_nodes.h"
#include "engine/net/host_net.h"
#include "engine/net/http_handler.h"
#include "engine/net/pictograms.h"
#include "engine/net/tls_glue.h"
#include "engine/tls/ssl_client.h"

int (*EngineContext_StepHook)(EngineContext *ctx, int step);

static const char kExpiredPage[] = "<html><body>Content is expired.</body></html>";

enum { IMAGE_TYPE_GIF = 15 };

// ---- Start steps -------------------------------------------------------------
// Registrations of the subsystems that plug into the context. Each returns
// 1 when its part is ready (or has nothing to register yet), or 0 after
// undoing what it made itself; term undoes only the steps that completed.

static int init_content_handlers(EngineContext *ctx) { return Engine_InitContentRegistry(ctx); }  // step 6
// The engine time for the secure transport's time limits.
static uint32_t ssl_clock(void *) { return GetTickCount(); }

// Step 8: the certificate providers, then the secure transport's context
// over them (seeded with the engine time; the host's random bytes join it).
static int init_ssl(EngineContext *ctx)
{
    if (!EngineCerts_Init(ctx))
        return 0;
    ctx->ssl_context = Ssl_CreateContext(GetTickCount(), ctx->cert_providers, nullptr);
    if (!ctx->ssl_context) {
        EngineCerts_Term(ctx);
        return 0;
    }
    ctx->ssl_context->clock = ssl_clock;
    ctx->ssl_context->clock_argument = nullptr;
    return 1;
}
static int init_saved_page_callbacks(EngineContext *ctx)                    // step 11
{
    ctx->saved_page_callbacks = SavedPageCallbacks{&ctx->schemes, &ctx->media_types, &ctx->tree,
                                                   nullptr, nullptr, nullptr};
    ctx->stored_page = nullptr;
    StoredPage_InitType(&ctx->stored_pages, &ctx->loader, &ctx->tree, &ctx->saved_page_callbacks);
    return 1;
}
EngineMarkupHooksRecord EngineMarkupHooks;

static int init_token_tables(EngineContext *ctx)   // step 12
{
    assert(EngineMarkupHooks.init_tables);
    return EngineMarkupHooks.init_tables(ctx);
}
static int init_builders(EngineContext *ctx)   // step 14
{
    assert(EngineMarkupHooks.init_builders);
    return EngineMarkupHooks.init_builders(ctx);
}
EngineViewerHooksRecord EngineViewerHooks;

static int init_viewer_and_layout(EngineContext *ctx)                          // step 17
{
    assert(EngineViewerHooks.init_handlers);
    if (!EngineViewerHooks.init_handlers(ctx))
        return 0;
    return PageModuleRegistry_Init(&ctx->page_modules, (intptr_t)ctx);
}
EngineScriptHooksRecord EngineScriptHooks;

// Scripts are a part a program may leave out (engine_assembly.h): then the
// module slot is empty and no script module is made.
static PageModule *script_adapter_module(EngineContext *ctx)   // step 18
{
    return EngineScriptHooks.module ? EngineScriptHooks.module(ctx) : nullptr;
}
static int init_plugins(EngineContext *ctx)                                 // step 21
{
    assert(EngineViewerHooks.init_plugins);
    return EngineViewerHooks.init_plugins(ctx);
}
static int init_element_handling(EngineContext *ctx)                       // step 24
{
    assert(EngineViewerHooks.init_element_handling);
    return EngineViewerHooks.init_element_handling(ctx);
}
static int init_saved_page_index(EngineContext *ctx) { return KeptPage_Start(ctx); }  // step 26
static int init_xml_context(EngineContext *ctx)   // step 27
{
    assert(EngineMarkupHooks.init_xml_context);
    return EngineMarkupHooks.init_xml_context(ctx);
}

// Their counterparts at term.
static void term_xml_context(EngineContext *ctx)
{
    assert(EngineMarkupHooks.term_xml_context);
    EngineMarkupHooks.term_xml_context(ctx);
}
static void term_plugins(EngineContext *ctx)
{
    assert(EngineViewerHooks.term_plugins);
    EngineViewerHooks.term_plugins(ctx);
}
static void term_builders(EngineContext *ctx)
{
    assert(EngineMarkupHooks.term_builders);
    EngineMarkupHooks.term_builders(ctx);
}
static void term_saved_page_index(EngineContext *ctx) { KeptPage_Stop(ctx); }
// Step 15's release: the connections still linked go with the context,
// before the providers they borrow.
static void term_ssl(EngineContext *ctx)
{
    if (ctx->ssl_context) {
        Ssl_FreeContext(ctx->ssl_context);
        ctx->ssl_context = nullptr;
    }
    EngineCerts_Term(ctx);
}
static void term_content_handlers(EngineContext *ctx) { Engine_TermContentRegistry(ctx); }
// A memory-cache entry nobody uses goes first: 1 when one was removed. The
// cache's memory mode says when: 2 always, 1 unless an image step runs.
static int free_loader_memory(EngineContext *ctx)
{
    int32_t mode = ctx->cache_memory_mode;
    if (!ctx->net || !(mode == 2 || (mode == 1 && ctx->image_busy != 1)))
        return 0;
    CacheMemoryStore *memory = &ctx->net->cache.memory;
    int32_t id = Cache_FindEvictable(&memory->entries);
    if (!id)
        return 0;
    Cache_RemoveMemoryEntry(memory, id);
    return 1;
}

// The off-screen images of the first frame's view, over every window of
// both classes, that has some to release: 1 when one released.
static int release_offscreen_images(EngineContext *ctx)
{
    assert(PageViewHooks.release_offscreen_images);
    const Rect none{0, 0, 0, 0};
    for (BrowserWindowClass *cls : {&ctx->window_class, &ctx->window_class2}) {
        BrowserWindow *first = cls->ring, *window = first;
        while (window) {
            DocumentFrame *found = window->top_frame ? Frame_FindInTree(window->top_frame, 0, [&](DocumentFrame *f) {
                return (f->page_view.flags & VIEW_ACTIVE) &&
                       PageViewHooks.release_offscreen_images(&f->page_view, &none);
            }) : nullptr;
            if (found)
                return 1;
            window = window->ring_next;
            if (window == first)
                break;
        }
    }
    return 0;
}

// The image decoders' content-type ids in registration order: GIF, JPEG,
// PNG, MNG, WBMP, BMP, ICO. A format whose decoder is not part of the
// engine gets a row with a null record.
static const int32_t kImageDecoders[] = {15, 16, 18, 20, 38, 19, 84};
EngineImageHooksRecord EngineImageHooks;

// ---- Network hooks -----------------------------------------------------------
// The network layer asks the user interface through these: each posts an
// engine request and answers 0 (the job waits for the answer) or -6.

static int redirect_hook(void *context, HttpJob *job, int32_t status, uint32_t request_class,
                         int32_t method, Atom url, Atom new_url)
{
    return Request_PostRedirectConfirm((EngineContext *)context, job, status, request_class, method,
                                       url, new_url);
}

static int credential_prompt_hook(void *context, HttpJob *job, int32_t side, int32_t scheme,
                                  const char *params, int32_t params_length, const char *realm,
                                  int32_t realm_length, Atom url, Atom proxy_host,
                                  int32_t proxy_port)
{
    return Request_PostAuthentication((EngineContext *)context, job, side, scheme, params,
                                      params_length, realm, realm_length, url, proxy_host,
                                      proxy_port);
}

// A job that goes ends every question still asked about it.
static void job_closed_hook(void *context, HttpJob *job)
{
    EngineContext *ctx = (EngineContext *)context;
    RequestFilter filter = {FILTER_JOB, job, 0, 0};
    (void)Request_Notify(&ctx->requests, &filter);
}

// Step 9: the network record. A host that offers no resolver thread has no
// network: the context then starts without http: and https:.
static int init_network(EngineContext *ctx)
{
    if (!HostResolverServices.thread_create)
        return 1;
    NetContext *net = (NetContext *)Heap_Alloc((int64_t)sizeof *net);
    if (!net)
        return 0;
    if (!Net_Init(net, &ctx->media_types, &ctx->schemes)) {
        Heap_Free(net);
        return 0;
    }
    ctx->net = net;
    return 1;
}

static void term_network(EngineContext *ctx)
{
    if (!ctx->net)
        return;
    Net_Term(ctx->net);
    Heap_Free(ctx->net);
    ctx->net = nullptr;
}

// A TLS connection that ends takes its open certificate questions with it:
// no answer may reach a freed connection.
static int tls_end_hook(SslConnection *connection, void *context)
{
    EngineContext *ctx = (EngineContext *)context;
    RequestFilter filter = {FILTER_CONNECTION, connection, 0, 0};
    (void)Request_Notify(&ctx->requests, &filter);
    return 0;
}

static void tls_connection_end(SslConnection *connection, void *context)
{
    (void)tls_end_hook(connection, context);
}

// Step 10: the handler records, their bindings and the network hooks.
static int init_scheme_handlers(EngineContext *ctx)
{
    FileHandler_InitRecord(&ctx->file_handler, &ctx->media_types, &ctx->schemes);
    DataHandler_InitRecord(&ctx->data_handler, &ctx->media_types, &ctx->schemes);
    PictureCallbacks pictures;
    Pict_InstallCallbacks(&pictures);
    PictureHandler_InitRecord(&ctx->picture_handler, &ctx->media_types, &ctx->schemes, &pictures);
    Multipart_InitHandler(&ctx->archive_handler, &ctx->loader, &ctx->tree, &PartHandler_Ops);
    int ok = Engine_BindFileScheme(ctx) &&
             Engine_SetHostHook(ctx, SCHEME_PICT, &ctx->picture_handler) &&
             Engine_SetHostHook(ctx, SCHEME_DATA, &ctx->data_handler);
    NetContext *net = ctx->net;
    if (ok && net) {
        ok = Engine_SetHostHook(ctx, SCHEME_HTTP, &net->ops) &&
             Engine_SetHostHook(ctx, SCHEME_HTTPS, &net->ops);
        net->redirect = NetRedirectHook{redirect_hook, ctx};
        net->credential_prompt = NetCredentialPromptHook{credential_prompt_hook, ctx};
        net->job_closed = NetJobClosedHook{job_closed_hook, ctx};
        net->library.on_tls_end = HttpTlsEndHook{tls_end_hook, ctx};
        if (ctx->ssl_context) {
            NetTls_Install();
            NetTls_SetEndHook(tls_connection_end, ctx);
            NetTls_UseContext(&net->library.pool.sockets, ctx->ssl_context);
        }
    }
    return ok;
}

static void term_scheme_handlers(EngineContext *ctx)
{
    static const int32_t kBound[] = {SCHEME_HTTP, SCHEME_HTTPS, SCHEME_FILE, SCHEME_PICT, SCHEME_DATA};
    for (int32_t id : kBound)
        Engine_ClearHostHook(ctx, id);
    if (ctx->net) {
        ctx->net->redirect = NetRedirectHook{};
        ctx->net->credential_prompt = NetCredentialPromptHook{};
        ctx->net->job_closed = NetJobClosedHook{};
        ctx->net->library.on_tls_end = HttpTlsEndHook{};
        if (ctx->ssl_context) {
            NetTls_UseContext(&ctx->net->library.pool.sockets, nullptr);
            NetTls_SetEndHook(nullptr, nullptr);
        }
    }
}

// Step 16: sub-loads of pages ask the user through the decision callback.
static int init_decision_callback(EngineContext *ctx)
{
    ctx->load_decision = Request_PostLoadDecisionCb;
    return 1;
}

// Step 20: both window classes over the context's one frame class.
static int init_window_classes(EngineContext *ctx)
{
    FrameClass_Init(&ctx->frame_class, ctx, ctx->frame_pool);
    ctx->frame_class.loader = &ctx->loader;
    ctx->frame_class.page_modules = &ctx->page_modules;
    ctx->frame_class.display_mode_hook = Frame_ResetDisplayOptions;
    ctx->frame_class.reshow_hook = Frame_ReshowFrom;
    ctx->choose_mode_hook = ModeBuilder_ChooseMode;
    ctx->page_ready_hook = ModeBuilder_IsReadyToSwitch;
    ctx->window_params = HistoryPolicy{10, -1, 0x500, {0, 0, 0, 0, 0}, 2};
    assert(EngineMarkupHooks.holder_pool);
    ctx->frame_class.holder_defaults = EngineMarkupHooks.holder_pool(ctx);
    ctx->visit_params = VisitParams{100, -1, 0};
    BrowserWindowClass_Init(&ctx->window_class, &ctx->frame_class, &ctx->window_params);
    BrowserWindowClass_Init(&ctx->window_class2, &ctx->frame_class, &ctx->window_params);
    ctx->window_class2.object_size = sizeof(SecondaryWindow);
    ctx->window_class2.create_hook = SecondaryWindow_Init;
    if (!VisitTable_Init(&ctx->visits, &ctx->visit_params))
        return 0;
    if (!VisitTable_Init(&ctx->visits2, &ctx->visit_params)) {
        VisitTable_Term(&ctx->visits);
        return 0;
    }
    ctx->window_class.visits = &ctx->visits;
    ctx->window_class2.visits = &ctx->visits2;
    return 1;
}

static int init_tree(EngineContext *ctx)
{
    if (!IdTree_Init(&ctx->tree))
        return 0;
    ctx->record_root = IdTree_NewNode(&ctx->tree, 1);
    ctx->spare_node = ctx->record_root ? IdTree_NewNode(&ctx->tree, 1) : 0;
    return ctx->spare_node != 0;
}

static int init_schemes(EngineContext *ctx)
{
    SchemeRegistry *schemes = &ctx->schemes;
    schemes->root = IdTree_NewNode(&ctx->tree, 20);
    if (!schemes->root)
        return 0;
    schemes->tree = &ctx->tree;
    schemes->next_id = SCHEME_BUILTIN_COUNT;
    schemes->flags = 0;
    schemes->http_port = 80;
    schemes->https_port = 443;
    schemes->file_charset = -2;
    return 1;
}

static void init_loader_params(EngineContext *ctx)
{
    LoaderParams *params = &ctx->loader_params;
    std::memset(params, 0, sizeof *params);
    params->media_types = &ctx->media_types;
    params->charset_family = &ctx->charset_family;
    params->word2 = -1;
    params->word3 = 1;
    for (int32_t &size : params->sizes)
        size = 4096;
    params->markup_callbacks[CLASSIFIER_TYPE_HOOK] = (void *)EngineMarkupHooks.sniff_media_type;
    params->markup_callbacks[CLASSIFIER_CHARSET_HOOK] = (void *)EngineMarkupHooks.sniff_meta_charset;
}

// The TLS context first, then the loader over the media types and schemes;
// Loader_Init undoes its own part when it fails.
static int init_ssl_and_loader(EngineContext *ctx)
{
    if (!init_ssl(ctx))
        return 0;
    if (Loader_Init(&ctx->loader, &ctx->loader_params, ctx, &ctx->media_types, &ctx->schemes))
        return 1;
    term_ssl(ctx);
    return 0;
}

static int attach_page_module(EngineContext *ctx)
{
    PageModule *module = script_adapter_module(ctx);
    if (!module || ctx->page_modules.module)
        return 1;
    // A module whose init fails has freed itself: the engine runs without scripts.
    if (module->init && module->init(module, ctx) && PageModules_Register(&ctx->page_modules, module))
        ctx->load_hook = EngineScriptHooks.load_hook;
    return 1;
}

static void term_image_decoders(EngineContext *ctx)
{
    assert(EngineImageHooks.term_decoders);
    EngineImageHooks.term_decoders(ctx);
}

static int register_image_decoders(EngineContext *ctx)
{
    assert(EngineImageHooks.init_decoders && EngineImageHooks.find_decoder);
    if (!EngineImageHooks.init_decoders(ctx))
        return 0;
    for (int32_t type : kImageDecoders) {
        const ImageDecoder *decoder = EngineImageHooks.find_decoder(ctx, type);
        if (!PageModules_AddDecoder(&ctx->page_modules, type, decoder)) {
            term_image_decoders(ctx);
            return 0;
        }
    }
    return 1;
}

static int init_external(EngineContext *ctx)
{
    ctx->external = ExternalContentList{ctx, 0, &ctx->tree, IdTree_NewNode(&ctx->tree, 1)};
    return ctx->external.root != 0;
}

static int init_queue(EngineContext *ctx)
{
    ctx->expired_page = HStr_Create(kExpiredPage, (int32_t)sizeof kExpiredPage - 1);
    return ctx->expired_page && RequestQueue_Init(&ctx->requests, ctx);
}

static int init_work_buffer(EngineContext *ctx)
{
    ctx->work_buffer = Heap_AllocHandle(CONTEXT_WORK_BUFFER_BYTES, 0);
    if (!ctx->work_buffer)
        return 0;
    Heap_Trim();
    return 1;
}

static int apply_defaults(EngineContext *ctx)
{
    EngineSettings record;
    std::memset(&record, 0, sizeof record);
    Settings_Defaults(&record);
    Settings_Apply(ctx, &record, 1);
    Settings_Free(&record);
    return 1;
}

static int register_purge_handler(EngineContext *ctx)
{
    for (HeapPurgeHandler &entry : HeapPurgeHandlers) {
        if (!entry.handler) {
            entry = HeapPurgeHandler{Engine_ReleaseMemory, ctx};
            break;
        }
    }
    return 1;
}

// Runs one numbered start step.
static int run_step(EngineContext *ctx, int step)
{
    switch (step) {
    case 1: return 1;   // flags, settings block and memory level are cleared below
    case 2: return init_tree(ctx);
    case 3: ctx->charset_family = 1; return 1;
    case 4: return MediaTypes_Init(&ctx->media_types, &ctx->tree);
    case 5: return init_schemes(ctx);
    case 6: return init_content_handlers(ctx);
    case 7: init_loader_params(ctx); return 1;
    case 8: return init_ssl_and_loader(ctx);
    case 9: return init_network(ctx);
    case 10: return init_scheme_handlers(ctx);
    case 11: return init_saved_page_callbacks(ctx);
    case 12: return init_token_tables(ctx);
    case 13: return Engine_RegisterDocumentTypes(ctx);   // content_registry.cpp
    case 14: return init_builders(ctx);
    case 15: return Engine_RegisterContentHandlers(ctx);   // content_registry.cpp
    case 16: return init_decision_callback(ctx);
    case 17: return init_viewer_and_layout(ctx);
    case 18: return attach_page_module(ctx);
    case 19: return register_image_decoders(ctx);
    case 20: return init_window_classes(ctx);
    case 21: return init_plugins(ctx);
    case 22: return init_external(ctx);
    case 23: return init_queue(ctx);
    case 24: return init_element_handling(ctx);
    case 25: ctx->background_displays = nullptr; return 1;
    case 26: return init_saved_page_index(ctx);
    case 27: return init_xml_context(ctx);
    case 28: ctx->wake = WakeCallback{nullptr, nullptr}; return 1;
    case 29: return init_work_buffer(ctx);
    case 30: return apply_defaults(ctx);
    case 31: return register_purge_handler(ctx);
    default: return 0;
    }
}

enum { INIT_STEPS = 31 };

// ---- Init and term -------------------------------------------------------------

int EngineContext_Init(EngineContext *ctx)
{
    std::memset(ctx, 0, sizeof *ctx);
    ctx->default_body_margins[0] = 8;
    ctx->default_body_margins[1] = 8;
    ctx->cache_memory_mode = 1;   // a memory shortage evicts cached responses unless an image step runs
    for (int step = 1; step <= INIT_STEPS; step++) {
        int ok = run_step(ctx, step);
        if (ok && EngineContext_StepHook)
            ok = EngineContext_StepHook(ctx, step);
        if (!ok) {
            EngineContext_Term(ctx);
            return 0;
        }
        ctx->init_step = step;
    }
    return 1;
}

static void free_handle(HeapHandle *handle)
{
    if (*handle)
        Heap_FreeHandleAndBlock(*handle);
    *handle = nullptr;
}

static void remove_purge_handler(EngineContext *ctx)
{
    for (HeapPurgeHandler &entry : HeapPurgeHandlers)
        if (entry.handler == Engine_ReleaseMemory && entry.argument == ctx)
            entry = HeapPurgeHandler{nullptr, nullptr};
}

static void term_tree(EngineContext *ctx)
{
    if (ctx->record_root) {
        HeapRecord_FreeAll(&ctx->tree, ctx->record_root);
        IdTree_FreeSubtree(&ctx->tree, ctx->record_root);
    }
    if (ctx->spare_node)
        IdTree_FreeSubtree(&ctx->tree, ctx->spare_node);
    ctx->record_root = ctx->spare_node = 0;
    if (ctx->tree.pages.table) {
        HandleArray_FreeAll(&ctx->tree.pages);
        Heap_Free(ctx->tree.pages.table);
    }
    std::memset(&ctx->tree, 0, sizeof ctx->tree);
}

void EngineContext_Term(EngineContext *ctx)
{
    int done = ctx->init_step;
    PageModule *module = ctx->page_modules.module;
    if (module && module->shutdown_notice)
        module->shutdown_notice(module);
    remove_purge_handler(ctx);
    free_handle(&ctx->work_buffer);
    free_handle(&ctx->expired_page);
    term_xml_context(ctx);   // safe when step 27 never ran
    if (ctx->background_displays)   // a background window outlived its fetch
        Heap_Free(ctx->background_displays);
    ctx->background_displays = nullptr;
    ExternalContent_CloseAll(&ctx->external);
    RequestQueue_Term(&ctx->requests);
    if (ctx->external.root)
        IdTree_FreeSubtree(&ctx->tree, ctx->external.root);
    ctx->external.root = 0;
    term_plugins(ctx);   // safe when step 21 never ran
    // The visit tables hold memory once step 20 ran, also when a later
    // check refused it (Term is a no-op on a zeroed table).
    VisitTable_Term(&ctx->visits2);
    VisitTable_Term(&ctx->visits);
    if (done >= 20) {
        assert(!ctx->window_class.ring && !ctx->window_class2.ring && "windows outlive the context");
        std::memset(&ctx->window_class, 0, sizeof ctx->window_class);
        std::memset(&ctx->window_class2, 0, sizeof ctx->window_class2);
    }
    for (void *&icon : ctx->page_modules.icons) {
        if (icon)
            EngineImageHooks.free_icon(icon);
        icon = nullptr;
    }
    term_image_decoders(ctx);
    PageModuleRegistry_Term(&ctx->page_modules);
    for (HeapHandle &string : ctx->page_modules.strings)
        free_handle(&string);
    ctx->load_hook = nullptr;
    if (module && module->final_shutdown)
        module->final_shutdown(module);
    ctx->page_modules.module = nullptr;
    term_builders(ctx);   // safe when step 14 never ran
    if (EngineMarkupHooks.term_tables)   // safe when step 12 never ran
        EngineMarkupHooks.term_tables(ctx);
    term_saved_page_index(ctx);   // safe when step 26 never ran
    term_scheme_handlers(ctx);   // both safe on a context that never got so far
    term_network(ctx);
    Loader_Term(&ctx->loader);   // safe on a loader that was never started
    term_ssl(ctx);   // safe when step 8 never ran
    if (done >= 6)
        term_content_handlers(ctx);
    if (ctx->schemes.root)
        IdTree_FreeSubtree(&ctx->tree, ctx->schemes.root);
    ctx->schemes.root = 0;
    MediaTypes_Term(&ctx->media_types);   // safe on an empty registry
    term_tree(ctx);
    Settings_FreeBlock(ctx->settings);
    if (ctx->user_agent)
        Heap_Free(ctx->user_agent);
    ctx->user_agent = nullptr;
    std::memset(ctx->css_parser, 0, sizeof ctx->css_parser);
    ctx->init_step = 0;
}

// ---- Scheme bindings, user agent, module options, icons ------------------------------

int Engine_SetHostHook(EngineContext *ctx, int32_t scheme_id, const void *handler)
{
    return Loader_BindHandler(&ctx->loader, scheme_id, handler);
}

int Engine_BindFileScheme(EngineContext *ctx)
{
    const FileHandlerRecord &files = ctx->file_handler;
    if (!files.open_file || !files.read_file || !files.close_file)
        return 1;   // a host without files: file: stays unbound
    return Engine_SetHostHook(ctx, SCHEME_FILE, &ctx->file_handler);
}

void Engine_ClearHostHook(EngineContext *ctx, int32_t scheme_id)
{
    Loader_UnbindHandler(&ctx->loader, scheme_id);
}

// Hands the user-agent text to the HTTP library, which keeps its own reference.
static void give_user_agent_to_http(EngineContext *ctx, Atom text)
{
    if (!ctx->net)
        return;
    HttpLibrary *library = &ctx->net->library;
    Atom_AddRef(text, 1);
    if (library->user_agent)
        Atom_AddRef(library->user_agent, -1);
    library->user_agent = text;
}

int Engine_SetUserAgent(EngineContext *ctx, const char *text)
{
    int32_t length = Str_Length(text);
    if (ctx->user_agent)
        Heap_Free(ctx->user_agent);
    ctx->user_agent = (char *)Heap_Alloc(length + 1);
    if (ctx->user_agent)
        std::memcpy(ctx->user_agent, text, (size_t)length + 1);
    Atom atom = Atom_Intern(text, length, 0);
    if (!atom)
        return 0;
    give_user_agent_to_http(ctx, atom);
    PageModules_BroadcastOption(&ctx->page_modules, 0, atom);
    Atom_AddRef(atom, -1);
    return 1;
}

int Engine_SetModuleOption(EngineContext *ctx, int option, const char *text, int32_t length)
{
    HandleString copy = nullptr;
    if (text) {
        copy = HStr_Create(text, length);
        if (!copy)
            return 0;
    }
    PageModules_BroadcastOption(&ctx->page_modules, option, copy);
    if (copy)
        Heap_FreeHandleAndBlock(copy);
    return 1;
}

int Engine_SetBuiltinIcon(EngineContext *ctx, int slot, const uint8_t *bytes, int32_t length)
{
    if (slot < 0 || slot >= PAGE_BUILTIN_ICONS)
        return 0;
    const PageDecoderRow *row = ImageDecoder_Find(&ctx->page_modules, IMAGE_TYPE_GIF);
    const ImageDecoder *gif = row ? row->decoder : nullptr;
    assert(EngineImageHooks.decode_icon && EngineImageHooks.free_icon);
    if (!gif)
        return 0;
    void *image = EngineImageHooks.decode_icon(ctx, gif, bytes, length);
    if (!image)
        return 0;
    if (ctx->page_modules.icons[slot])
        EngineImageHooks.free_icon(ctx->page_modules.icons[slot]);
    ctx->page_modules.icons[slot] = image;
    return 1;
}

void Engine_Wake(EngineContext *ctx, void *argument)
{
    if (ctx->wake.function)
        ctx->wake.function(ctx->wake.context, argument);
}

// ---- Memory shortage ------------------------------------------------------------

int Engine_ReleaseMemory(void *argument, size_t size)
{
    EngineContext *ctx = (EngineContext *)argument;
    bool image_step = ctx->image_busy == 1;
    if (ctx->memory_level != 1) {
        if (free_loader_memory(ctx))
            return 1;
        if (!ctx->no_image_release && !image_step && release_offscreen_images(ctx))
            return 1;
    }
    int32_t code = ctx->memory_level == 1 || image_step ? ENGINE_ERROR_NO_MEMORY_LEVEL1 : ENGINE_ERROR_NO_MEMORY;
    (void)Request_PostError(ctx, 0, code, nullptr, nullptr, nullptr, (int32_t)(size > 0x7fffffff ? 0x7fffffff : size));
    return 0;
}
