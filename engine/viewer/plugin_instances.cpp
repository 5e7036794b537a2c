// plugin_instances.cpp: plug-in instances (creation, the start question,
// new, size, events, timers, destruction) and the stream machine that
// delivers an instance's data. The states and their order are described in
// plugin_instances.h; each call into a plug-in runs with the instance
// locked (its NPP's engine word pointing at it), and an instance is freed
// only when no call into its plug-in is running.
#include "engine/viewer/plugin_instances.h"

#include <cstring>
#include <initializer_list>

#include "engine/base/handle_heap.h"
#include "engine/base/host_clock.h"
#include "engine/base/status.h"
#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/display_record.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/core/request_queue.h"
#include "engine/core/layout_view.h"
#include "engine/core/page_view.h"
#include "engine/layout/image_use.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/view_resource.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/post_body.h"
#include "engine/base/charset.h"
#include "engine/core/frame_load.h"
#include "engine/viewer/pending_edits.h"
#include "engine/viewer/viewer.h"
#include "engine/net/host_net.h"
#include "engine/net/media_type.h"

namespace {

// Null when the registry has no entry for the number, so callers test the result before reaching
// for a function table.
PluginDescriptor *descriptor_of(PluginRegistry *r, int32_t plugin)
{
    const PluginInfo *info = Plugin_Info(r, plugin);
    return info ? info->descriptor : nullptr;
}
// Casts away const because the start and destroy paths change the entry's instance count in place.
PluginInfo *info_of(PluginRegistry *r, int32_t plugin)
{
    return const_cast<PluginInfo *>(Plugin_Info(r, plugin));
}
// Points into the descriptor the registry holds, with no copy made. It is looked up through
// i->registry at each use, and Plugin_DestroyInstance clears that field.
const NPPluginFuncs *functions_of(PluginInstance *i)
{
    PluginDescriptor *d = descriptor_of(i->registry, i->plugin);
    return d ? &d->functions : nullptr;
}

// Locks nest: Plugin_RunStreams holds one for the whole walk and each call into the plug-in adds
// its own, so the count goes 1, 2, 1. ndata is set on every lock, so it is right even if the
// plug-in wrote to its NPP since the last call.
void lock(PluginInstance *i)
{
    i->locks++;
    i->npp->ndata = i;
}
// Unlocks; an instance destroyed while locked is freed by the last unlock.
void free_instance(PluginInstance *i);
// False means the instance has just been freed and the caller must not touch it again; true means
// it still exists.
bool unlock(PluginInstance *i)
{
    if (--i->locks > 0)
        return true;
    // Failed with no registry is the state Plugin_DestroyInstance leaves behind. An instance that
    // merely failed to start keeps its registry and stays allocated until it is destroyed.
    if ((i->flags & PLUGIN_INST_FAILED) && !i->registry) {
        free_instance(i);
        return false;
    }
    return true;
}

// Returns a heap copy that the caller frees, or null when memory runs out. A length of 0 gives an
// empty string, not null.
char *copy_text(const char *text, int32_t n)
{
    // The sum is made in 64 bits, so the largest int32_t length plus the terminator does not
    // overflow.
    auto *copy = (char *)Heap_Alloc((int64_t)n + 1);
    if (copy) {
        if (n > 0)
            std::memcpy(copy, text, (size_t)n);
        copy[n] = 0;
    }
    return copy;
}

// Names match regardless of case and the first match wins. The result is the instance's own argv
// entry, so it lasts no longer than the instance.
const char *arg_value(const PluginInstance *i, const char *name)
{
    for (int16_t a = 0; a < i->argc; a++) {
        if (!i->argv[a])
            return nullptr;   // the PARAM separator: attributes end here
        if (Str_EqualNoCase(i->argn[a], Str_Length(i->argn[a]), name, Str_Length(name)))
            return i->argv[a];
    }
    return nullptr;
}

// Takes the instance off the list without freeing it; one that is not listed is left alone. Its
// next pointer is kept.
void unlink_instance(PluginRegistry *r, PluginInstance *i)
{
    for (PluginInstance **p = &r->instances; *p; p = &(*p)->next)
        if (*p == i) {
            *p = i->next;
            return;
        }
}

// ---- Stream helpers

void free_file(PluginStream *s)
{
    // A handle of -1 means no open file. It is set back to -1 after the close, so a second call
    // does not close it again.
    if (s->file.handle >= 0)
        HostFileServices.close(HostFileServices.ctx, (HostFile)s->file.handle);
    s->file.handle = -1;
    // The temporary file is closed before it is removed, and the name is cleared afterwards so
    // that a repeated call does nothing.
    if (s->file.host_name) {
        HostFileServices.remove(HostFileServices.ctx, s->file.host_name);
        const PluginDisplayRecord *d = s->instance ? s->instance->registry->display : nullptr;
        if (d && d->free_temp_file_name)
            d->free_temp_file_name(s->file.host_name);
        else
            Heap_Free(s->file.host_name);
    }
    s->file.host_name = nullptr;
}

// Frees the record and what it owns, without telling the plug-in. The caller takes the stream off
// its list first. np->url is the same pointer as s->url, so it is freed once, through s->url.
void free_stream(PluginStream *s)
{
    free_file(s);
    if (s->np)
        Heap_Free(s->np);
    if (s->url)
        Heap_Free(s->url);
    Heap_Free(s);
}

// Pairs with each source.data() call, which may lock the buffer it returns. The unlock entry is
// optional; kGoneSource has none.
void release_data(PluginStream *s)
{
    if (s->source.unlock)
        s->source.unlock(s->source.ctx);
}

// Both modes fill a temporary file. NP_ASFILE also gets write calls along the way, while deliver()
// skips them for NP_ASFILEONLY.
bool as_file(const PluginStream *s) { return s->stream_type == NP_ASFILE || s->stream_type == NP_ASFILEONLY; }

// The reason the source's end gives: 2 stopped, 1 failed or incomplete, 0 done.
int16_t source_reason(PluginStream *s)
{
    int32_t st = s->source.state(s->source.ctx);
    if (st == PLUGIN_SOURCE_STOPPED)
        return NPRES_USER_BREAK;
    if (st == PLUGIN_SOURCE_COMPLETE) {
        // Asks for the data only to learn its length, so the lock is given back at once. With 1000
        // bytes received and 600 delivered, because a write failed, the answer is
        // NPRES_NETWORK_ERR even though the load itself completed.
        int64_t received = 0;
        s->source.data(s->source.ctx, &received);
        release_data(s);
        return s->delivered >= received ? NPRES_DONE : NPRES_NETWORK_ERR;
    }
    return NPRES_NETWORK_ERR;
}

// The pending URL notification, once, with the stream's final reason.
void notify(PluginStream *s, int16_t reason)
{
    if (!(s->flags & PLUGIN_STREAM_NOTIFY))
        return;
    // Cleared before the call, so a stream that is closed again from inside urlnotify cannot
    // notify twice.
    s->flags &= ~PLUGIN_STREAM_NOTIFY;
    PluginInstance *i = s->instance;
    const NPPluginFuncs *f = i ? functions_of(i) : nullptr;
    // With no urlnotify function, or with a failed instance, the notification is dropped; the flag
    // is already gone, so it is not tried later.
    if (!f || !f->urlnotify || (i->flags & PLUGIN_INST_FAILED))
        return;
    lock(i);
    f->urlnotify(i->npp, s->url, reason, s->notify_data);
    unlock(i);
}

// Stops a source that is still loading and leaves a finished one as it is. Callers read the end
// reason first, since stopping changes the state the source reports.
void stop_source(PluginStream *s)
{
    if (s->source.stop && s->source.state(s->source.ctx) == PLUGIN_SOURCE_LOADING)
        s->source.stop(s->source.ctx);
}

int32_t state_waiting(PluginStream *s);
int32_t state_opened(PluginStream *s);
int32_t state_delivering(PluginStream *s);
int32_t state_complete(PluginStream *s);
int32_t state_ending(PluginStream *s);
int32_t state_closing(PluginStream *s);

}  // namespace

// ---- Instances

int32_t Plugin_CreateInstance(PluginRegistry *registry, DocumentFrame *frame, void *object, PluginArgs *args,
                              Atom url, PluginInstance **out)
{
    *out = nullptr;
    auto *i = (PluginInstance *)Heap_Alloc(sizeof(PluginInstance));
    auto *npp = (NPP_t *)Heap_Alloc(sizeof(NPP_t));
    auto *window = (NPWindow *)Heap_Alloc(sizeof(NPWindow));
    // argc is an int16_t, so more than 32767 arguments are refused here, with the same answer as a
    // failed allocation. Up to this point args still belongs to the caller.
    if (!i || !npp || !window || args->count > 0x7fff) {
        for (void *b : {(void *)i, (void *)npp, (void *)window})
            if (b)
                Heap_Free(b);
        return ST_NO_MEMORY;
    }
    *i = PluginInstance{};
    *npp = NPP_t{};
    *window = NPWindow{};
    i->npp = npp;
    i->window = window;
    i->registry = registry;
    i->frame = frame;
    // Ids only count up, so an instance made later has a higher id than those before it. The walks
    // by id rely on this to visit each instance once, and a number kept by a posted question does
    // not come to mean another instance.
    i->id = ++registry->next_instance_id;
    i->arg_text = args->text;
    i->argc = (int16_t)args->count;
    i->argn = args->names;
    i->argv = args->values;
    i->hidden = args->hidden;
    i->width = args->width;
    i->height = args->height;
    i->object = object;
    i->pointer_shape = POINTER_SHAPE_KEEP;
    i->url = url;
    // The instance holds its own reference to the URL atom, dropped in free_instance.
    if (url)
        Atom_AddRef(url, 1);
    // The text and both arrays now belong to the instance. The caller's record is emptied so that
    // clearing it later does not free them a second time, and this holds even when the start below
    // fails.
    args->text = nullptr;
    args->names = args->values = nullptr;
    args->count = args->size = 0;
    args->text_room = args->slot_room = 0;
    args->src = args->type = args->class_id = PluginArgText{};
    // Appended at the end, so the list stays in creation order.
    PluginInstance **tail = &registry->instances;
    while (*tail)
        tail = &(*tail)->next;
    *tail = i;
    *out = i;
    // Only attributes are searched here: arg_value stops at the null entry that separates them
    // from the PARAM values.
    const char *type = arg_value(i, "type");
    const char *class_id = arg_value(i, "classid");
    const char *src = url ? Atom_Text(url) : nullptr;
    int32_t entry = 0;
    // entry comes back one-based, with 0 for no MIME entry: an entry of 3 is mime_types[2]. When
    // it is 0, the class id stands in as the type text of the start question.
    int32_t plugin = Plugin_FindForContent(registry, type, type ? Str_Length(type) : 0, class_id,
                                           class_id ? Str_Length(class_id) : 0, src, src ? Str_Length(src) : 0,
                                           &entry);
    if (!plugin)
        return 0;   // pending: the data's media type decides
    // A new instance has no answer yet, so the normal result is PLUGIN_START_WAIT, and the
    // plug-in's new is called later, from Plugin_AnswerStart.
    int32_t r = Plugin_StartInstance(registry, plugin, entry, entry ? registry->mime_types[entry - 1].type : class_id,
                                     i);
    if (r == 0 || r == PLUGIN_START_WAIT)
        return 0;
    *out = nullptr;
    // Refused or failed at once: this also frees the arguments taken over above, and since the
    // instance never started, the plug-in's destroy is not called.
    Plugin_DestroyInstance(registry, i);
    return r;
}

namespace {

HandleString text_of(const char *text)
{
    return text ? HStr_Create(text, Str_Length(text)) : nullptr;
}

// Posts the start question (kind 17). 1, or 0 when it could not be posted.
int post_start(PluginRegistry *r, int32_t plugin, int32_t entry, const char *type, PluginInstance *i)
{
    // Without an engine there is nobody to ask; the 0 makes Plugin_StartInstance treat the
    // instance as refused.
    EngineContext *ctx = r->engine;
    if (!ctx)
        return 0;
    // Plugin_StartInstance has checked that the number resolves, so info is used below without a
    // test.
    const PluginInfo *info = Plugin_Info(r, plugin);
    EngineRequest q;
    std::memset(&q, 0, sizeof q);
    q.kind = REQUEST_PLUGIN_START;
    RequestPluginStartArgs *p = Request_PluginStartArgs(&q);
    p->frame = i->frame;
    p->registry = (intptr_t)r;
    // The question carries the id and not the pointer, because the instance may be gone when the
    // answer arrives; Plugin_AnswerStart then finds nothing and returns.
    p->instance = i->id;
    p->plugin = plugin;
    const char *entry_type = entry ? r->mime_types[entry - 1].type : nullptr;
    p->media_type = entry_type ? MediaTypes_Lookup(&ctx->media_types, entry_type, Str_Length(entry_type),
                                                              MEDIA_BY_NAME)
                                          : PLUGIN_START_WAIT;
    if (i->url)
        Heap_Lock(i->url);   // the copies allocate: the atom's text must stay put
    HandleString texts[4] = {text_of(type), text_of(i->url ? Atom_Text(i->url) : nullptr), text_of(info->name),
                             text_of(info->description)};
    if (i->url)
        Heap_Unlock(i->url);
    // The first three texts are the type, the URL and the plug-in's name; the fourth, its
    // description, has a field of its own.
    for (int t = 0; t < 3; t++)
        p->texts[t] = texts[t];
    p->description = texts[3];
    // Only a request that could not be posted is cleared here, which releases its texts. A posted
    // one leaves with them.
    if (!Request_Post(ctx, &q)) {
        Request_Clear(&q, 0);
        return 0;
    }
    return 1;
}

// Runs when no lock is left and the instance is off the registry's list. Streams that ended
// earlier may still be linked here: they stay allocated while a locked walk can be standing on
// them, and go with the instance.
void free_instance(PluginInstance *i)
{
    while (PluginStream *s = i->streams) {
        i->streams = s->next;
        free_stream(s);
    }
    if (i->arg_text)
        Heap_Free(i->arg_text);
    if (i->argn)
        Heap_Free(i->argn);
    if (i->argv)
        Heap_Free(i->argv);
    if (i->url)
        Atom_AddRef(i->url, -1);
    Heap_Free(i->window);
    Heap_Free(i->npp);
    Heap_Free(i);
}

}  // namespace

// May be called any number of times; the flags record how far the instance got. The first call
// sets ASKED, posts the question and returns PLUGIN_START_WAIT. After a yes sets ALLOWED, the next
// call goes through to Plugin_CallNew. Once STARTED is set, further calls return 0 and do nothing.
int32_t Plugin_StartInstance(PluginRegistry *registry, int32_t plugin, int32_t entry, const char *type,
                             PluginInstance *instance)
{
    if (instance->flags & PLUGIN_INST_FAILED)
        return PLUGIN_START_REFUSED;
    if (!Plugin_Info(registry, plugin))
        return PLUGIN_START_FAILED;
    instance->plugin = plugin;   // chosen; it runs once started
    // ASKED is set before posting, so one instance leads to at most one question, however often
    // its stream asks for a start.
    if (!(instance->flags & PLUGIN_INST_ASKED)) {
        instance->flags |= PLUGIN_INST_ASKED;
        if (!post_start(registry, plugin, entry, type, instance))
            instance->flags |= PLUGIN_INST_REFUSED;
    }
    // A refusal, or a question that could not be posted, turns into a lasting failure: later calls
    // stop at the first test. It is checked before ALLOWED, so a no wins over a yes.
    if (instance->flags & PLUGIN_INST_REFUSED) {
        instance->flags |= PLUGIN_INST_FAILED;
        return PLUGIN_START_REFUSED;
    }
    if (!(instance->flags & PLUGIN_INST_ALLOWED))
        return PLUGIN_START_WAIT;
    if (instance->flags & PLUGIN_INST_STARTED)
        return 0;
    return Plugin_CallNew(registry, instance) ? 0 : PLUGIN_START_FAILED;
}

void Plugin_AnswerStart(PluginRegistry *registry, int32_t instance_id, int yes)
{
    // An id that is no longer listed, or an instance that has failed meanwhile, makes the answer a
    // no-op.
    PluginInstance *i = Plugin_FindInstance(registry, instance_id);
    if (!i || (i->flags & PLUGIN_INST_FAILED))
        return;
    i->flags |= yes ? PLUGIN_INST_ALLOWED : PLUGIN_INST_REFUSED;
    // The id is kept because the start calls the plug-in's new, which may destroy instances. The
    // pointer is looked up again before it is used to redraw.
    int32_t id = i->id;
    (void)Plugin_StartInstance(registry, i->plugin, 0, nullptr, i);
    // The object shows the started plug-in, or nothing.
    if ((i = Plugin_FindInstance(registry, id)) != nullptr)
        Plugin_InvalidateInstance(registry, i);
}

int32_t Plugin_ChooseByType(PluginRegistry *registry, PluginInstance *instance, const char *type, int32_t length)
{
    // A plug-in chosen earlier from the element's attributes or URL is kept; the response's media
    // type does not replace it.
    if (instance->plugin)
        return Plugin_StartInstance(registry, instance->plugin, 0, nullptr, instance);
    int32_t entry = 0;
    // No class id and no URL are passed, so the response's type alone decides. When nothing
    // matches, the instance fails for good.
    int32_t plugin = Plugin_FindForContent(registry, type, length, nullptr, 0, nullptr, 0, &entry);
    if (!plugin) {
        instance->flags |= PLUGIN_INST_FAILED;
        return PLUGIN_START_REFUSED;
    }
    return Plugin_StartInstance(registry, plugin, entry, registry->mime_types[entry - 1].type, instance);
}

namespace {

// The window kind: 0 windowless, 1 windowed; a plug-in that did not say
// gets 1 from a library and 0 when built in.
int32_t window_kind(const PluginInstance *i, const PluginDescriptor *d)
{
    // Windowless is tested first, so it wins if both flags are set.
    if (i->flags & PLUGIN_INST_WINDOWLESS)
        return 0;
    if (i->flags & PLUGIN_INST_WINDOWED)
        return 1;
    return d->library ? 1 : 0;
}

// The frame shows a full-page plug-in (a document of a plug-in's type).
bool full_page(const PluginInstance *i) { return i->frame && (i->frame->page_view.flags & VIEW_SELF_IMAGE_OK); }

void set_window_size(PluginInstance *i)
{
    // The window's sizes are unsigned: a width of -1 would turn into 4294967295, so anything below
    // 0 becomes 0.
    i->window->width = (uint32_t)(i->width > 0 ? i->width : 0);
    i->window->height = (uint32_t)(i->height > 0 ? i->height : 0);
}

// Gives a started instance its view and window (unless hidden).
void make_view(PluginRegistry *registry, PluginInstance *i, PluginDescriptor *d)
{
    // A hidden instance gets neither a view nor a setwindow call, yet it runs and receives streams
    // like the others.
    if (i->hidden)
        return;
    const PluginDisplayRecord *display = registry->display;
    if (display && display->create_plugin_view) {
        // The last field is filled in by the display when it has a window handle of its own to
        // offer; if it stays null, the view itself is given to the plug-in as its window.
        PluginWindowRecord record = {full_page(i) ? 1 : 0, window_kind(i, d), nullptr};
        i->view = display->create_plugin_view(i->frame ? (DisplayView)i->frame->view_context : nullptr, i->width,
                                              i->height, i->frame, i->id, &record);
        // Without a view the error is posted and setwindow is skipped, but the instance stays
        // started.
        if (!i->view) {
            if (registry->engine)
                (void)Request_PostError(registry->engine, 0, PLUGIN_VIEW_ERROR,
                                        i->frame ? i->frame->window : nullptr, i->frame, nullptr, 0);
            return;
        }
        i->window->window = record.handle ? record.handle : i->view;
    }
    set_window_size(i);
    // No lock is taken here, because Plugin_CallNew holds one around the whole of make_view.
    if (d->functions.setwindow && !(i->flags & PLUGIN_INST_FAILED))
        d->functions.setwindow(i->npp, i->window);
}

}  // namespace

// Returns 1 when the plug-in's new succeeded and 0 otherwise. On failure the instance stays
// listed, marked failed and refused, and its owner destroys it.
int Plugin_CallNew(PluginRegistry *registry, PluginInstance *i)
{
    PluginDescriptor *d = descriptor_of(registry, i->plugin);
    PluginInfo *info = info_of(registry, i->plugin);
    if (!d || !info)
        return 0;
    if (d->options & PLUGIN_OPT_INSTANCE_FLAG)
        i->flags |= PLUGIN_INST_OPTION;
    // The library is loaded for the first running instance only. With two instances the first
    // finds a count of 0 and loads, and the second finds 1 and goes on. A failed load is not
    // counted, so no unload follows it.
    if (info->instances == 0 && d->load && !d->load(registry, i->plugin, d, i->id)) {
        i->flags |= PLUGIN_INST_FAILED | PLUGIN_INST_REFUSED;
        return 0;
    }
    // Counted and marked as started before new runs, so an instance created from inside new does
    // not load the library again, and calls the plug-in makes during new find a started instance.
    info->instances++;
    i->flags |= PLUGIN_INST_STARTED;
    i->npp->pdata = nullptr;
    // new gets the type found through the descriptor's mime_list, not the type that matched the
    // content, and an empty string when there is none.
    const PluginMimeType *first_type = Plugin_MimeTypeInfo(registry, d->mime_list);
    // A function table without new leaves this value in place, so it counts as a failed start.
    int16_t r = NPERR_GENERIC_ERROR;
    lock(i);
    // The table lives in the descriptor copy: read it after load, which may fill it.
    if (d->functions.newp)
        r = d->functions.newp(first_type ? first_type->type : "", i->npp, full_page(i) ? NP_FULL : NP_EMBED, i->argc,
                              i->argn, i->argv, nullptr);
    if (r != NPERR_NO_ERROR) {
        unlock(i);
        info->instances--;
        i->flags = (i->flags & ~PLUGIN_INST_STARTED) | PLUGIN_INST_FAILED | PLUGIN_INST_REFUSED;
        // Mirrors the load above: when the failed instance was the only one, the count is back at
        // 0 and the library goes again.
        if (info->instances == 0 && d->unload)
            d->unload(registry, i->plugin, d, i->id);
        return 0;
    }
    make_view(registry, i, d);
    unlock(i);
    return 1;
}

// The size is stored even before the start; make_view uses it when it creates the view.
void Plugin_SetInstanceSize(PluginRegistry *registry, PluginInstance *i, int32_t width, int32_t height)
{
    i->width = width;
    i->height = height;
    if (!(i->flags & PLUGIN_INST_STARTED) || (i->flags & PLUGIN_INST_FAILED))
        return;
    const PluginDisplayRecord *display = registry->display;
    // The view is resized before setwindow, so the plug-in is told of a size its view already has.
    if (i->view && display && display->resize_plugin_view)
        display->resize_plugin_view(i->frame ? (DisplayView)i->frame->view_context : nullptr, (DisplayView)i->view,
                                    width, height);
    set_window_size(i);
    const NPPluginFuncs *f = functions_of(i);
    if (f && f->setwindow) {
        lock(i);
        f->setwindow(i->npp, i->window);
        unlock(i);
    }
}

// Returns 1 when the plug-in handled the event. Events reach only a started instance that has not
// failed; handled ones, apart from paint, are passed on to the page as well.
int Plugin_HandleInputEvent(PluginRegistry *registry, PluginInstance *i, PluginEvent *event, const InputEvent *input)
{
    if (!event || !(i->flags & PLUGIN_INST_STARTED) || (i->flags & PLUGIN_INST_FAILED))
        return 0;
    // A pen press must first move the focus to the object; if that is refused, the plug-in does
    // not see the press.
    if (event->kind == PLUGIN_EVENT_PEN_DOWN && !Plugin_FocusObject(registry, i))
        return 0;
    const NPPluginFuncs *f = functions_of(i);
    // The failed flag is tested again, because the focus change above may have altered the
    // instance.
    if (!f || !f->event || (i->flags & PLUGIN_INST_FAILED))
        return 0;
    // Saved before the call: the plug-in receives the event record itself and could change it.
    int32_t kind = event->kind;
    lock(i);
    int16_t handled = f->event(i->npp, event);
    if (!unlock(i))
        return handled ? 1 : 0;   // destroyed meanwhile: nothing more of it
    if (!handled)
        return 0;
    // The plug-in may have picked another pointer shape while handling the event; the flag tells a
    // pen move from the other kinds.
    Plugin_UpdatePointer(registry, i, kind == PLUGIN_EVENT_PEN_MOVE);
    // Painting is no user input, so it is not reported to the page, and without a frame there is
    // no page to report to.
    if (kind == PLUGIN_EVENT_PAINT || !i->frame || (i->flags & PLUGIN_INST_FAILED))
        return 1;
    InputEvent made{};
    // The caller had no input record, so one is made from the plug-in event, with no character and
    // no index. It lives on this stack frame and is valid for the call below.
    if (!input) {
        made.kind = kind;
        made.x = event->x;
        made.y = event->y;
        made.key_code = (uint32_t)event->key;
        made.char_code = INPUT_NO_CHAR;
        made.index = -1;
        input = &made;
    }
    PageEvent_FromPluginInput(&i->frame->viewport.layout, input, i->id);
    return 1;
}

int Plugin_HandleEvent(PluginRegistry *registry, PluginInstance *i, PluginEvent *event)
{
    return Plugin_HandleInputEvent(registry, i, event, nullptr);
}

// The order matters. Streams close while the instance still counts as running, then it leaves the
// list, then the plug-in's destroy runs, and the view and the library go after that. The memory is
// freed here if nothing holds a lock, or else by the last unlock.
void Plugin_DestroyInstance(PluginRegistry *registry, PluginInstance *i)
{
    if (!i || !i->registry)
        return;   // already destroyed, still locked
    // Done before the failed flag is set, because state_ending and notify make no plug-in calls
    // for a failed instance and its streams would end unannounced.
    for (PluginStream *s = i->streams; s; s = s->next)
        Plugin_CloseStream(s);
    // Read before the flag below hides it. An instance that never ran, or failed in new, was not
    // left in the count and gets no destroy call.
    bool started = (i->flags & PLUGIN_INST_STARTED) && !(i->flags & PLUGIN_INST_FAILED);
    i->flags |= PLUGIN_INST_FAILED;
    i->timer = nullptr;
    // Off the list before destroy runs, so lookups by id or by NPP made during that call no longer
    // find it.
    unlink_instance(registry, i);
    if (registry->pointer_instance == i->id) {
        registry->pointer_frame = nullptr;
        registry->pointer_instance = 0;
    }
    PluginDescriptor *d = descriptor_of(registry, i->plugin);
    if (started && d) {
        NPSavedData *saved = nullptr;
        if (d->functions.destroy) {
            // Counted by hand because unlock() would free the instance if a nested destroy had
            // already cleared its registry, and the code below still uses it.
            i->locks++;
            i->npp->ndata = i;
            d->functions.destroy(i->npp, &saved);
            i->locks--;
        }
        // Saved state is freed at once and not handed to a later instance. The buffer and the
        // record are separate allocations.
        if (saved) {
            if (saved->buf)
                Heap_Free(saved->buf);
            Heap_Free(saved);
        }
        if (i->view && registry->display && registry->display->destroy_plugin_view)
            registry->display->destroy_plugin_view((DisplayView)i->view);
        i->view = nullptr;
        PluginInfo *info = info_of(registry, i->plugin);
        // The last running instance takes the library with it; with two running, the first destroy
        // leaves a count of 1 and the library stays.
        if (--info->instances == 0 && d->unload)
            d->unload(registry, i->plugin, d, i->id);
    }
    // The mark of a destroyed instance: a second destroy returns at once, Plugin_RunStreams stops
    // walking its streams, and unlock() knows that it may free it.
    i->registry = nullptr;
    if (i->locks == 0)
        free_instance(i);
}

void Plugin_DestroyFrameInstances(PluginRegistry *registry, DocumentFrame *frame)
{
    for (PluginInstance *i = registry->instances, *next; i; i = next) {
        // Read first, since destroying unlinks the instance and may free it.
        next = i->next;
        if (i->frame == frame)
            Plugin_DestroyInstance(registry, i);
    }
}

void Plugin_DestroyAllInstances(PluginRegistry *registry)
{
    // Takes the head again each time. Each destroy unlinks what it is given, so the list shrinks
    // until it is empty.
    while (registry->instances)
        Plugin_DestroyInstance(registry, registry->instances);
}

// Reloads each window that holds a chosen plug-in once and returns how many reloads succeeded.
// Windows beyond the first 64 found are not reloaded.
int32_t Plugin_ReloadPages(PluginRegistry *registry)
{
    // The windows first: a reload releases the instances the list is walked over.
    constexpr int32_t kMaxWindows = 64;
    BrowserWindow *windows[kMaxWindows];
    int32_t count = 0;
    for (PluginInstance *i = registry->instances; i && count < kMaxWindows; i = i->next) {
        // An instance still waiting for its media type has no plug-in yet and does not cause a
        // reload.
        BrowserWindow *w = i->plugin && i->frame ? i->frame->window : nullptr;
        bool seen = false;
        // Two plug-ins in one window must lead to one reload, so a window already noted is passed
        // over.
        for (int32_t n = 0; n < count && !seen; n++)
            seen = windows[n] == w;
        if (w && !seen)
            windows[count++] = w;
    }
    int32_t reloaded = 0;
    for (int32_t n = 0; n < count && registry->engine; n++)
        reloaded += Engine_Reload(registry->engine, windows[n], 0) == 1;
    return reloaded;
}

// Null for an unknown id, for one already destroyed, and for a null registry.
PluginInstance *Plugin_FindInstance(const PluginRegistry *registry, int32_t id)
{
    for (PluginInstance *i = registry ? registry->instances : nullptr; i; i = i->next)
        if (i->id == id)
            return i;
    return nullptr;
}

PluginInstance *Plugin_InstanceOf(const PluginRegistry *registry, NPP npp)
{
    if (!npp)
        return nullptr;
    // Compares the pointer without following it, so an NPP whose instance has been destroyed
    // simply matches nothing.
    for (PluginInstance *i = registry ? registry->instances : nullptr; i; i = i->next)
        if (i->npp == npp)
            return i;
    return nullptr;
}

// ---- Timers

void Plugin_SetTimer(PluginInstance *i, int32_t interval, PluginTimerFn callback)
{
    i->timer = callback;
    i->interval = interval;
    // Such a timer runs in each Plugin_RunTimers call and has no due time. Any other interval is
    // added to the tick count in milliseconds, and a negative one counts as 0, so it is due at
    // once.
    if (interval == PLUGIN_TIMER_EVERY_PASS) {
        i->flags |= PLUGIN_INST_EVERY_PASS;
    } else {
        i->flags &= ~PLUGIN_INST_EVERY_PASS;
        i->due = GetTickCount() + (uint32_t)(interval > 0 ? interval : 0);
    }
}

void Plugin_ClearTimer(PluginInstance *i)
{
    i->timer = nullptr;
    i->flags &= ~PLUGIN_INST_EVERY_PASS;
}

namespace {

// The live instance with the smallest id above last, or null: walks that
// call into plug-ins look each instance up again, since a call may
// destroy instances.
PluginInstance *next_by_id(PluginRegistry *registry, int32_t last)
{
    PluginInstance *found = nullptr;
    // Scans the whole list: with ids 3, 7 and 9 and last at 3 the result is 7. Instances created
    // during a walk have higher ids and are reached by the same walk.
    for (PluginInstance *c = registry->instances; c; c = c->next)
        if (c->id > last && (!found || c->id < found->id))
            found = c;
    return found;
}

}  // namespace

int32_t Plugin_RunTimers(PluginRegistry *registry)
{
    // Read once, so one pass measures all timers against the same moment.
    uint32_t now = GetTickCount();
    for (PluginInstance *i = next_by_id(registry, 0); i; i = next_by_id(registry, i->id)) {
        int32_t id = i->id;
        if (i->timer && (i->flags & PLUGIN_INST_STARTED) && !(i->flags & PLUGIN_INST_FAILED)) {
            bool every = (i->flags & PLUGIN_INST_EVERY_PASS) != 0;
            // The signed difference survives the wrap of the 32-bit tick count: due at 5 with now
            // at 0xFFFFFFFB gives 10, not yet due, and with now at 7 it gives -2, due.
            if (every || (int32_t)(i->due - now) < 1) {
                // The next time is set before the call, so a callback that sets or clears its own
                // timer has the last word. It counts from now and not from the old due time, so
                // missed intervals are not made up in a burst.
                if (!every)
                    i->due = now + (uint32_t)(i->interval > 0 ? i->interval : 0);
                PluginTimerFn timer = i->timer;
                lock(i);
                timer(i->npp, every ? PLUGIN_INST_EVERY_PASS : 0, (int64_t)now);
                if (!unlock(i)) {
                    i = next_by_id(registry, id);
                    if (!i)
                        break;
                    continue;   // destroyed by its own timer
                }
            }
        }
        // Ended streams are freed here and not where they end, because the code that ends them may
        // be in the middle of a walk over the same list. A stream still in the closing state is
        // kept; its own pass sets the flag again.
        if (i->flags & PLUGIN_INST_RELEASE_STREAMS) {
            i->flags &= ~PLUGIN_INST_RELEASE_STREAMS;
            for (PluginStream **p = &i->streams; *p;) {
                PluginStream *s = *p;
                if (s->state == STREAM_DESTROYED || s->state == STREAM_CLOSED) {
                    *p = s->next;
                    free_stream(s);
                } else {
                    p = &s->next;
                }
            }
        }
    }
    return PLUGIN_IDLE;
}

// Milliseconds until the nearest timer, 0 if one is due, PLUGIN_IDLE if there is none. With 250
// and 40 left the answer is 40. Timers that run on every pass are left out, having no due time.
int32_t Plugin_TimerDeadline(const PluginRegistry *registry)
{
    uint32_t now = GetTickCount();
    int32_t deadline = PLUGIN_IDLE;
    for (PluginInstance *i = registry ? registry->instances : nullptr; i; i = i->next) {
        if (!i->timer || (i->flags & (PLUGIN_INST_EVERY_PASS | PLUGIN_INST_FAILED)) ||
            !(i->flags & PLUGIN_INST_STARTED))
            continue;
        int32_t left = (int32_t)(i->due - now);
        if (left < 1)
            return 0;
        if (left < deadline)
            deadline = left;
    }
    return deadline;
}

// ---- Streams

PluginStream *Plugin_OpenStream(PluginInstance *instance, const char *url, const PluginStreamSource *source,
                                int notify_wanted, void *notify_data)
{
    // Both allocations are made before anything is linked, so a failure returns null and leaves
    // the instance unchanged.
    auto *s = (PluginStream *)Heap_Alloc(sizeof(PluginStream));
    char *copy = copy_text(url ? url : "", url ? Str_Length(url) : 0);
    if (!s || !copy) {
        if (s)
            Heap_Free(s);
        if (copy)
            Heap_Free(copy);
        return nullptr;
    }
    *s = PluginStream{};
    s->instance = instance;
    s->stream_type = NP_NORMAL;
    s->file.handle = -1;
    s->url = copy;
    // The source record is copied, so the caller may build it on its stack. What its ctx points at
    // must stay alive until the stream is detached from it.
    s->source = *source;
    s->notify_data = notify_data;
    if (notify_wanted)
        s->flags |= PLUGIN_STREAM_NOTIFY;
    // Linked at the front, so a stream opened while Plugin_RunStreams walks this list is first run
    // on the next call. Nothing is sent to the plug-in yet.
    s->next = instance->streams;
    instance->streams = s;
    return s;
}

void Plugin_StreamFinished(PluginStream *s, int16_t reason)
{
    // Only records how the stream ended. The state is set by the callers, and a reason other than
    // the three known ones sets no flag.
    s->reason = reason;
    s->flags |= reason == NPRES_DONE          ? PLUGIN_STREAM_DONE
                : reason == NPRES_NETWORK_ERR ? PLUGIN_STREAM_NETWORK_ERROR
                : reason == NPRES_USER_BREAK  ? PLUGIN_STREAM_USER_BREAK
                                              : 0;
}

namespace {

int32_t state_waiting(PluginStream *s)
{
    PluginInstance *i = s->instance;
    // The plug-in has not seen this stream yet, so it goes to closing, which sends a pending
    // notification but no destroystream.
    if (i->flags & (PLUGIN_INST_FAILED | PLUGIN_INST_REFUSED)) {
        s->state = STREAM_CLOSING;
        return 0;
    }
    // No type while the load is running means the headers have not arrived: the stream idles and
    // asks again on the next pass.
    const char *type = s->source.type(s->source.ctx);
    if (!type) {
        if (s->source.state(s->source.ctx) == PLUGIN_SOURCE_LOADING)
            return PLUGIN_IDLE;
        s->state = STREAM_CLOSING;   // ended without an answer
        return 0;
    }
    // The media type is now known, so a pending instance can choose its plug-in. While the start
    // question is open the stream stays in this state and comes through here again on each pass.
    if (!(i->flags & PLUGIN_INST_STARTED)) {
        int32_t r = Plugin_ChooseByType(i->registry, i, type, Str_Length(type));
        if (r == PLUGIN_START_WAIT)
            return PLUGIN_IDLE;
        if (r != 0) {
            s->state = STREAM_CLOSING;
            return 0;
        }
    }
    auto *np = (NPStream *)Heap_Alloc(sizeof(NPStream));
    if (!np) {
        s->state = STREAM_CLOSING;
        return 0;
    }
    int64_t expected = s->source.expected ? s->source.expected(s->source.ctx) : 0;
    *np = NPStream{};
    np->ndata = s;
    np->url = s->url;
    // The field has 32 bits and 0 stands for an unknown length: a body of 5,000,000,000 bytes is
    // announced as 0, one of 5000 as 5000.
    np->end = expected > 0 && expected <= 0xffffffffLL ? (uint32_t)expected : 0;
    np->notifyData = s->notify_data;
    np->resource = s;
    // Set before newstream runs, so the plug-in can already end the stream from inside that call:
    // Plugin_DestroyStreamByPlugin finds it by np.
    s->np = np;
    s->state = STREAM_OPENED;
    const NPPluginFuncs *f = functions_of(i);
    uint16_t stype = NP_NORMAL;
    int16_t r = NPERR_GENERIC_ERROR;
    if (f && f->newstream) {
        lock(i);
        r = f->newstream(i->npp, type, np, 0, &stype);
        unlock(i);
    }
    // A changed state means that the plug-in ended the stream during the call, and that state is
    // kept. A plain refusal leads to closing, without destroystream.
    if (r != NPERR_NO_ERROR || s->state != STREAM_OPENED) {
        if (s->state == STREAM_OPENED)
            s->state = STREAM_CLOSING;
        return 0;
    }
    // Modes other than the two file modes, seeking included, are treated as normal delivery.
    s->stream_type = stype == NP_ASFILE || stype == NP_ASFILEONLY ? stype : NP_NORMAL;
    return 0;
}

int32_t state_opened(PluginStream *s)
{
    // Set first, so a normal stream is done here; only the file modes need the temporary file
    // below.
    s->state = STREAM_DELIVERING;
    if (!as_file(s))
        return 0;
    const PluginDisplayRecord *d = s->instance->registry->display;
    s->file.host_name = d && d->new_temp_file_name ? d->new_temp_file_name() : nullptr;
    if (s->file.host_name)
        s->file.handle = HostFileServices.open(HostFileServices.ctx, s->file.host_name,
                                               FILE_MODE_WRITE | FILE_TRUNCATE_EXISTING | FILE_PRIVATE |
                                                   FILE_NO_FOLLOW);
    // Covers both a missing name and a failed open. The stream ends before any byte is offered.
    if (s->file.handle < 0) {
        free_file(s);
        s->state = STREAM_ENDING;
    }
    return 0;
}

int32_t deliver(PluginStream *s, const uint8_t *data, int64_t received);

int32_t state_delivering(PluginStream *s)
{
    int64_t received = 0;
    // The source's buffer stays locked until release_data below, because the plug-in's write gets
    // a pointer straight into it.
    const uint8_t *data = s->source.data(s->source.ctx, &received);
    int32_t answer = deliver(s, data, received);
    release_data(s);
    return answer;
}

// One delivery pass over the bytes received so far.
int32_t deliver(PluginStream *s, const uint8_t *data, int64_t received)
{
    PluginInstance *i = s->instance;
    // delivered is the position in the body up to which bytes have been taken; the rest is new.
    // With 10000 bytes waiting and writeready answering 4096 each time, three passes hand over
    // 4096, 4096 and 1808.
    int64_t available = received - s->delivered;
    if (available <= 0) {
        // Nothing new to hand over. A loading source is asked again later, a complete one leads to
        // the file step, and a failed or stopped one goes straight to the end.
        int32_t st = s->source.state(s->source.ctx);
        if (st == PLUGIN_SOURCE_LOADING)
            return PLUGIN_IDLE;
        s->state = st == PLUGIN_SOURCE_COMPLETE ? STREAM_COMPLETE : STREAM_ENDING;
        return 0;
    }
    const NPPluginFuncs *f = functions_of(i);
    // The file-only mode takes everything at once; for the other modes the plug-in's answers below
    // replace this value.
    int64_t taken = available;
    bool error = false;
    if (s->stream_type != NP_ASFILEONLY) {
        int64_t offer = available;
        if (f && f->writeready) {
            lock(i);
            int32_t ready = f->writeready(i->npp, s->np);
            unlock(i);
            // The plug-in may end the stream from inside the call. The new state must stand, so
            // this pass stops without touching it; the same test follows the write.
            if (s->state != STREAM_DELIVERING)
                return 0;
            if (ready <= 0)
                return PLUGIN_IDLE;   // paused: asked again on the next pass
            offer = ready < offer ? ready : offer;
        }
        if (offer > 0x7fffffff)
            offer = 0x7fffffff;
        // Without a write function the offered bytes count as taken, so the stream still moves on
        // to its end.
        int32_t wrote = (int32_t)offer;
        if (f && f->write) {
            lock(i);
            wrote = f->write(i->npp, s->np, (int32_t)s->delivered, (int32_t)offer,
                             const_cast<uint8_t *>(data + s->delivered));
            unlock(i);
            if (s->state != STREAM_DELIVERING)
                return 0;
        }
        if (wrote < 0)
            error = true;
        // A negative answer is an error and takes nothing. An answer above the offer is cut down
        // to it, so delivered cannot run past the received bytes.
        taken = wrote < 0 ? 0 : wrote > offer ? offer : wrote;
    }
    // The file gets exactly the bytes the plug-in took, which keeps it in step with delivered. A
    // short write ends the stream.
    if (!error && as_file(s) && taken > 0 && taken <= 0x7fffffff) {
        int32_t put = HostFileServices.write(HostFileServices.ctx, (HostFile)s->file.handle, data + s->delivered,
                                             (int32_t)taken);
        if (put != (int32_t)taken)
            error = true;
    }
    s->delivered += taken;
    if (error)
        s->state = STREAM_ENDING;
    return 0;
}

int32_t state_complete(PluginStream *s)
{
    // Set first because both ways out lead there: streams without a file pass straight through.
    s->state = STREAM_ENDING;
    if (!as_file(s) || !s->file.host_name)
        return 0;
    // Closed before the plug-in gets the name, so that it opens a finished file.
    HostFileServices.close(HostFileServices.ctx, (HostFile)s->file.handle);
    s->file.handle = -1;
    PluginInstance *i = s->instance;
    const NPPluginFuncs *f = functions_of(i);
    if (f && f->asfile) {
        lock(i);
        f->asfile(i->npp, s->np, s->file.host_name);
        unlock(i);
    }
    free_file(s);   // the plug-in has had the file: it goes now
    return 0;
}

int32_t state_ending(PluginStream *s)
{
    // Marked before the plug-in is called, so if a callback runs this stream again, run_state
    // finds nothing left to do.
    s->state = STREAM_DESTROYED;
    // The reason is taken before the source is stopped; afterwards the source could report a stop
    // by the user where the plug-in had failed.
    int16_t reason = source_reason(s);
    if (reason != NPRES_DONE)
        stop_source(s);
    Plugin_StreamFinished(s, reason);
    PluginInstance *i = s->instance;
    const NPPluginFuncs *f = functions_of(i);
    if (f && f->destroystream && !(i->flags & PLUGIN_INST_FAILED)) {
        lock(i);
        f->destroystream(i->npp, s->np, reason);
        unlock(i);
    }
    // The notification comes once, after destroy stream, with the final reason.
    notify(s, reason);
    // The record stays linked for whoever is walking the list; Plugin_RunTimers frees it later.
    i->flags |= PLUGIN_INST_RELEASE_STREAMS;
    return PLUGIN_IDLE;
}

// The end of a stream the plug-in refused, ended itself or never saw. It does not call
// destroystream, and the reason is never NPRES_DONE, even for a complete source.
int32_t state_closing(PluginStream *s)
{
    int32_t st = s->source.state(s->source.ctx);
    int16_t reason = st == PLUGIN_SOURCE_STOPPED ? NPRES_USER_BREAK : NPRES_NETWORK_ERR;
    s->state = STREAM_CLOSED;
    if (s->np)
        Heap_Free(s->np);
    // Cleared so that the plug-in's old NPStream pointer no longer matches this stream in later
    // lookups.
    s->np = nullptr;
    free_file(s);
    stop_source(s);
    Plugin_StreamFinished(s, reason);
    notify(s, reason);
    s->instance->flags |= PLUGIN_INST_RELEASE_STREAMS;
    return PLUGIN_IDLE;
}

// One state's work.
int32_t run_state(PluginStream *s)
{
    switch (s->state) {
    case STREAM_WAITING: return state_waiting(s);
    case STREAM_OPENED: return state_opened(s);
    case STREAM_DELIVERING: return state_delivering(s);
    case STREAM_COMPLETE: return state_complete(s);
    case STREAM_ENDING: return state_ending(s);
    case STREAM_CLOSING: return state_closing(s);
    default: return PLUGIN_IDLE;   // destroyed, closed
    }
}

// Passes of one call before it hands back (the caller calls again).
constexpr int STREAM_PASSES = 64;

}  // namespace

int32_t Plugin_RunStream(PluginStream *stream)
{
    // Bounds the time spent on one stream. A first call spends two passes on opening, so with 4096
    // bytes a pass it hands over at most 62 x 4096 = 253,952 bytes and then returns 0 for more to
    // do. PLUGIN_IDLE means that the stream is waiting or over.
    for (int pass = 0; pass < STREAM_PASSES; pass++)
        if (run_state(stream) == PLUGIN_IDLE)
            return PLUGIN_IDLE;
    return 0;
}

// Ends a stream within the call, without waiting for its source. A source still loading is stopped
// and the plug-in sees NPRES_NETWORK_ERR.
void Plugin_CloseStream(PluginStream *s)
{
    // These range tests depend on the order of the state constants. A stream already shown to the
    // plug-in goes through the ending state, which calls destroystream; a waiting one goes through
    // closing.
    if (s->state >= STREAM_OPENED && s->state <= STREAM_ENDING) {
        s->state = STREAM_ENDING;
        (void)run_state(s);
    }
    if (s->state <= STREAM_CLOSING) {
        s->state = STREAM_CLOSING;
        (void)run_state(s);
    }
}

// Runs the streams of each instance and returns 0 when at least one has more work ready, so the
// caller should come back soon, or PLUGIN_IDLE when all are waiting.
int32_t Plugin_RunStreams(PluginRegistry *registry)
{
    int32_t answer = PLUGIN_IDLE;
    int32_t last = 0;
    for (;;) {
        // Calls into plug-ins may destroy instances: look each up again by id.
        PluginInstance *i = nullptr;
        for (PluginInstance *c = registry->instances; c; c = c->next)
            if (c->id > last && (!i || c->id < i->id))
                i = c;
        if (!i)
            break;
        last = i->id;
        // Held for the whole inner loop, so the instance and its streams stay allocated even if
        // the plug-in destroys the instance; the loop notices that by the cleared registry and
        // stops.
        lock(i);
        for (PluginStream *s = i->streams; s && i->registry; s = s->next)
            if (Plugin_RunStream(s) == 0)
                answer = 0;
        unlock(i);
    }
    return answer;
}

// May be called from inside newstream, writeready or write. It only moves the state on, and the
// code around that call sees the change and leaves; the clean-up follows on the stream's next
// pass.
int16_t Plugin_DestroyStreamByPlugin(PluginInstance *i, NPStream *stream)
{
    for (PluginStream *s = i ? i->streams : nullptr; s; s = s->next) {
        // A stream still waiting has a null np, so a null argument must not count as a match.
        if (s->np != stream || !stream)
            continue;
        s->flags &= ~PLUGIN_STREAM_NOTIFY;   // a stream the plug-in ends itself is not reported
        stop_source(s);
        if (s->state == STREAM_WAITING)
            s->state = STREAM_CLOSED;
        else if (s->state < STREAM_CLOSING)
            s->state = STREAM_CLOSING;
        i->flags |= PLUGIN_INST_RELEASE_STREAMS;
        return NPERR_NO_ERROR;
    }
    return NPERR_GENERIC_ERROR;
}

PluginStream *Plugin_StreamOf(PluginInstance *i, NPStream *stream)
{
    for (PluginStream *s = i ? i->streams : nullptr; s; s = s->next)
        if (s->np == stream && stream)
            return s;
    return nullptr;
}

// A consistency check that returns 1 when the lists and counts agree. It holds between plug-in
// calls; inside a plug-in's destroy the count is still one too high, since it drops after that
// call.
int Plugin_CheckInstances(const PluginRegistry *registry)
{
    int32_t n = 0;
    for (PluginInstance *i = registry->instances; i; i = i->next, n++) {
        if (i->id < 1 || i->id > registry->next_instance_id || !i->npp || !i->window || i->registry != registry)
            return 0;
        if (i->plugin && !Plugin_Info(registry, i->plugin))
            return 0;
        if ((i->flags & PLUGIN_INST_STARTED) && !i->plugin)
            return 0;
        // Ids must be unique, because lookups by id return the first match.
        for (PluginInstance *j = i->next; j; j = j->next)
            if (j->id == i->id)
                return 0;
        for (PluginStream *s = i->streams; s; s = s->next)
            if (s->instance != i || s->state < STREAM_WAITING || s->state > STREAM_CLOSED)
                return 0;
    }
    for (int32_t p = 1; p <= registry->plugin_count; p++) {
        // The entry's count must equal the instances that are started and not failed, as it
        // decides when the library is loaded and unloaded.
        int32_t started = 0;
        for (PluginInstance *i = registry->instances; i; i = i->next)
            if (i->plugin == p && (i->flags & PLUGIN_INST_STARTED) && !(i->flags & PLUGIN_INST_FAILED))
                started++;
        if (registry->plugins[p - 1].descriptor && started != registry->plugins[p - 1].instances)
            return 0;
    }
    return n >= 0;
}

// ---- Objects of pages
//
// An EMBED or OBJECT the viewer hands to the plug-in module: the resource
// walk asks for its data (a kind-1 resource of the page view, whose load
// this record shares through its own handle), the box walk creates the
// instance with the element's arguments and opens the stream over that
// load. Teardown destroys the instance and frees the record.

namespace {

// What the hooks held before (given back when the registry ends); holders
// the module did not take still go to them.
struct SavedHooks {
    decltype(PluginModuleCalls::request_instance) request_instance;
    // Called for elements that have no record in the registry's object list.
    decltype(LayoutBuildLaterCalls::create_plugin) create_plugin;
    TeardownPluginCalls teardown;
} saved_hooks;

// The longest media type kept from a response.
constexpr int32_t OBJECT_TYPE_MAX = 255;
constexpr char UNKNOWN_CONTENT_TYPE[] = "application/x-unknown-content-type";
// The load flags of an object's data, and of the plug-in's own requests.
constexpr uint32_t OBJECT_REQUEST_FLAGS = 0x160;

// Null both for a record without a load and for a load without a job, so the source functions test
// one pointer.
LoadJob *job_of(const PluginObject *o) { return o->load ? o->load->job : nullptr; }

// The response's media type ("Content-Type" up to ';', trimmed), once its headers are there.
const char *object_type(void *c)
{
    auto *o = (PluginObject *)c;
    // Found once and then kept, so later calls do not search the headers again and the returned
    // pointer stays valid for the life of the record.
    if (o->type[0])
        return o->type;
    LoadJob *job = job_of(o);
    // Null tells state_waiting to ask again; one of these flags means that the headers are in or
    // that the load is over.
    if (!job || !(job->flags & (JOB_TYPE_KNOWN | JOB_HAS_DATA | JOB_DONE)) || !job->stream)
        return nullptr;
    HeaderSpan span = {};
    const char *text = nullptr;
    int32_t length = 0;
    HandleString headers = job->stream->header_text;
    if (headers && Loader_GetResponseHeader(o->load, "Content-Type", -1, &span)) {
        // The span holds an offset, not a pointer, and counts only against the locked text. The
        // type is copied out below, since the text may move once it is unlocked.
        const char *all = (const char *)Heap_Lock(headers);
        text = all + span.offset;
        length = span.length;
        // Parameters are cut off: "image/svg+xml; charset=utf-8" leaves the 13 characters
        // "image/svg+xml".
        const char *semi = (const char *)std::memchr(text, ';', (size_t)length);
        if (semi)
            length = (int32_t)(semi - text);
        Str_Trim(&text, &length);
        if (length > 0 && length <= OBJECT_TYPE_MAX) {
            std::memcpy(o->type, text, (size_t)length);
            o->type[length] = 0;
        }
        Heap_Unlock(headers);
    }
    // A missing, empty or overlong type becomes this fixed one, so the stream gets an answer and
    // does not wait for ever.
    if (!o->type[0])
        std::memcpy(o->type, UNKNOWN_CONTENT_TYPE, sizeof UNKNOWN_CONTENT_TYPE);
    return o->type;
}

const uint8_t *object_data(void *c, int64_t *received)
{
    auto *o = (PluginObject *)c;
    *received = 0;
    LoadJob *job = job_of(o);
    HeapHandle data = job && job->stream ? job->stream->data : nullptr;
    // One lock at a time: while the buffer is out, another request gets null and a length of 0.
    if (!data || o->data_locked)
        return nullptr;
    int64_t n = job->stream->received;
    if (n < 0 || n > Heap_HandleSize(data))
        return nullptr;   // the buffer does not hold the whole body from its start
    // The handle itself is remembered, so object_unlock releases the very buffer that was locked,
    // even if the load has moved on to another one.
    o->data_locked = data;
    *received = n;
    return (const uint8_t *)Heap_Lock(data);
}

// Does nothing when no buffer is locked, so release_object can call it without asking.
void object_unlock(void *c)
{
    auto *o = (PluginObject *)c;
    if (o->data_locked)
        Heap_Unlock((HeapHandle)o->data_locked);
    o->data_locked = nullptr;
}

int32_t object_state(void *c)
{
    auto *o = (PluginObject *)c;
    LoadJob *job = job_of(o);
    // A stop is tested before a failure, so a cancelled load reports a user break and not a
    // network error.
    if (!o->load || (o->load->state & HANDLE_STOPPED) || (job && (job->flags & JOB_CANCELLED)))
        return PLUGIN_SOURCE_STOPPED;
    if (!job || (job->flags & JOB_FAILED))
        return PLUGIN_SOURCE_FAILED;
    if (!(job->flags & JOB_DONE))
        return PLUGIN_SOURCE_LOADING;
    // A body shorter than its announced length ended early: a failure.
    const LoadStream *stream = job->stream;
    // With 5000 bytes announced and 3000 received, a finished job still counts as failed, and the
    // plug-in gets NPRES_NETWORK_ERR.
    if (stream && stream->expected > 0 && stream->received < stream->expected)
        return PLUGIN_SOURCE_FAILED;
    return PLUGIN_SOURCE_COMPLETE;
}

// 0 stands for an unknown length, which is also what the plug-in sees as the stream's end.
int64_t object_expected(void *c)
{
    LoadJob *job = job_of((PluginObject *)c);
    return job && job->stream && job->stream->expected > 0 ? job->stream->expected : 0;
}

void object_stop(void *c)
{
    auto *o = (PluginObject *)c;
    if (o->load)
        LoadHandle_Stop(o->load);
}

PluginObject *object_of(intptr_t holder)
{
    PluginRegistry *r = PluginHost_Registry;
    // Records of the plug-in's own requests carry the same holder, so they are skipped to find the
    // element's record.
    for (PluginObject *c = r ? r->objects : nullptr; c; c = c->next)
        if (!c->plugin_request && (intptr_t)c->holder == holder)
            return c;
    return nullptr;
}


// A source that has gone: no type, no data, stopped.
const char *gone_type(void *) { return nullptr; }
const uint8_t *gone_data(void *, int64_t *received)
{
    *received = 0;
    return nullptr;
}
int32_t gone_state(void *) { return PLUGIN_SOURCE_STOPPED; }
// The unlock, expected and stop entries are null, which is why callers test them before use.
const PluginStreamSource kGoneSource = {nullptr, gone_type, gone_data, nullptr, gone_state, nullptr, nullptr};

// The streams the record feeds are taken down and no longer read it.
void detach_streams(PluginRegistry *r, PluginObject *o)
{
    PluginInstance *i = o->instance;
    bool live = false;
    // The record's pointer may outlive its instance, so it is compared with the live list before
    // anything is read through it.
    for (PluginInstance *c = r->instances; c && !live; c = c->next)
        live = c == i;
    if (!live)
        return;
    for (PluginStream *s = i->streams; s; s = s->next)
        if (s->source.ctx == o) {
            // Closed while the old source can still be read, since closing asks it for its state.
            // The stream stays linked for a while, so its source is then replaced and no longer
            // leads to the record about to be freed.
            Plugin_CloseStream(s);
            s->source = kGoneSource;
        }
}

void release_object(PluginObject *o)
{
    // The buffer belongs to the load, so its lock is given back before the load is released.
    object_unlock(o);
    if (o->load)
        LoadHandle_Release(o->load);
    if (o->url)
        Atom_AddRef(o->url, -1);
    Heap_Free(o);
}

void unlink_object(PluginRegistry *r, PluginObject *o)
{
    for (PluginObject **p = &r->objects; *p; p = &(*p)->next)
        if (*p == o) {
            *p = o->next;
            return;
        }
}

// Frees an element's record: its instance goes (its streams closed first),
// then the records of the loads the plug-in asked for.
void free_object(PluginRegistry *r, PluginObject *o)
{
    // Off the list first, so page hooks reached from the plug-in's last calls no longer find this
    // record.
    unlink_object(r, o);
    PluginInstance *instance = o->instance;
    detach_streams(r, o);
    // Only the element's record owns the instance. Destroying it closes all its streams, including
    // those fed by request records, so those records must still exist here and are freed in the
    // loop below.
    if (instance && !o->plugin_request)
        Plugin_DestroyInstance(r, instance);
    release_object(o);
    if (!instance)
        return;
    for (PluginObject *c = r->objects, *next; c; c = next) {
        next = c->next;
        // The instance may already be freed at this point; its address is only compared, not
        // followed.
        if (c->plugin_request && c->instance == instance) {
            unlink_object(r, c);
            detach_streams(r, c);
            release_object(c);
            next = r->objects;   // the list changed: start again
        }
    }
}

// The frame's own document load when url is its URL (a wrapper page around
// content a plug-in shows), else null.
LoadHandle *document_data(PageView *view, Atom url)
{
    // The handle returned is the frame's own; a caller that keeps it must clone it.
    DocumentFrame *frame = view->frame;
    LoadHandle *own = frame ? frame->document_load : nullptr;
    Atom own_url = own && own->job ? own->job->url : nullptr;
    if (!own_url || !url)
        return nullptr;
    // Equal atoms match at once; otherwise the texts are compared, so two atoms with the same URL
    // also match.
    return own_url == url || Str_Equal(Atom_Text(own_url), Atom_Length(own_url), Atom_Text(url), Atom_Length(url))
               ? own
               : nullptr;
}

// The resource walk's request: the element's data as a kind-1 resource.
int32_t request_instance(void *, PageView *view, PluginHolder *holder, int32_t, Atom url, int *stream)
{
    *stream = 0;
    PluginRegistry *r = PluginHost_Registry;
    if (!r || !view || holder->instance || object_of((intptr_t)holder))
        return 0;   // asked before, or another module's instance
    auto *o = (PluginObject *)Heap_Alloc(sizeof(PluginObject));
    if (!o)
        return ST_NO_MEMORY;
    *o = PluginObject{};
    o->holder = holder;
    o->view = view;
    o->url = url;
    Atom_AddRef(url, 1);
    ViewResource *resource = nullptr;
    int32_t rc = 0;
    if (LoadHandle *own = document_data(view, url)) {
        // A document the plug-in shows whole: its own load is the data,
        // and the frame shows a full-page plug-in.
        o->load = LoadHandle_Clone(own);
        // The record holds its own handle, so releasing it later does not take the document's load
        // handle away.
        o->document = 1;
        // This flag is what full_page() reads, so the plug-in's new gets NP_FULL in place of
        // NP_EMBED.
        view->flags |= VIEW_SELF_IMAGE_OK;
        rc = o->load ? 0 : ST_NO_MEMORY;
    } else {
        Heap_Lock(url);   // the request allocates: the URL text must stay put
        rc = PageView_RequestObjectData(view, Atom_Text(url), Atom_Length(url), nullptr, &resource);
        Heap_Unlock(url);
        if (rc == 0 && resource && resource->load)
            o->load = LoadHandle_Clone(resource->load);
    }
    // Listed even when no load came of it, so create_plugin still finds the element and makes an
    // instance without a stream, and teardown frees the record.
    o->next = r->objects;
    r->objects = o;
    if (rc == ST_NO_MEMORY)
        return ST_NO_MEMORY;
    *stream = o->load ? 1 : 0;
    return 0;
}

// The box walk's instance: made once per holder with the element's arguments.
int create_plugin(LayoutView *view, PluginRecord *plugin, PluginArgs *args, int32_t *instance)
{
    *instance = 0;
    PluginRegistry *r = PluginHost_Registry;
    PluginObject *o = nullptr;
    // The layout passes only the PluginRecord inside the holder, so the element is recognised by
    // that member's address.
    for (PluginObject *c = r ? r->objects : nullptr; c && !o; c = c->next)
        if (!c->plugin_request && &c->holder->plugin == plugin)
            o = c;
    if (!o)   // not an element the module took
        return saved_hooks.create_plugin ? saved_hooks.create_plugin(view, plugin, args, instance) : 0;
    // Layout may run again over the same element; it gets the id of the existing instance, and
    // args stays with the caller.
    if (o->instance) {
        *instance = o->instance->id;
        return 0;
    }
    PageView *pv = view ? view->page_view : o->view;
    PluginInstance *made = nullptr;
    int32_t rc = Plugin_CreateInstance(r, pv ? pv->frame : nullptr, o->holder, args, o->url, &made);
    if (rc == ST_NO_MEMORY)
        return ST_NO_MEMORY;
    // Refused or failed: the element stays without an instance, its id stays 0, and the layout
    // goes on.
    if (!made)
        return 0;
    o->instance = made;
    *instance = made->id;
    if (o->load) {
        // The record itself is the context of the source, so detach_streams must cut the stream
        // off before the record is freed.
        PluginStreamSource source = {o, object_type, object_data, object_unlock, object_state, object_expected,
                                     object_stop};
        // Opening the stream allocates while it copies the URL, so the atom's text is held in
        // place.
        Heap_Lock(o->url);
        o->stream = Plugin_OpenStream(made, Atom_Text(o->url), &source, 0, nullptr);
        Heap_Unlock(o->url);
        if (!o->stream)
            return ST_NO_MEMORY;
    }
    return 0;
}

void hide_window(DocumentViewer *, intptr_t holder)
{
    PluginObject *o = object_of(holder);
    PluginRegistry *r = PluginHost_Registry;
    // Only the view is hidden; the instance keeps running and its streams go on until the holder
    // is closed.
    if (o && o->instance && o->instance->view && r->display && r->display->show_plugin_view)
        r->display->show_plugin_view(nullptr, nullptr, (DisplayView)o->instance->view, 0);
}

void close_holder(DocumentViewer *, intptr_t holder)
{
    if (PluginObject *o = object_of(holder))
        free_object(PluginHost_Registry, o);
}

// Works in three sweeps: the elements of the view, each with its instance and requests; then
// instances of the frame that no element record led to; then records still pointing at the view,
// such as requests whose element is gone.
void release_view(PageView *pv)
{
    PluginRegistry *r = PluginHost_Registry;
    if (!r || !pv)
        return;
    for (PluginObject *o = r->objects; o;) {
        if (o->view == pv && !o->plugin_request) {
            free_object(r, o);
            // Freeing one element can remove several records, so a saved next pointer might be
            // stale.
            o = r->objects;   // the list changed: start again
        } else {
            o = o->next;
        }
    }
    if (pv->frame)
        Plugin_DestroyFrameInstances(r, pv->frame);
    for (PluginObject *o = r->objects; o;) {
        if (o->view == pv) {
            unlink_object(r, o);
            detach_streams(r, o);
            release_object(o);
            o = r->objects;
        } else {
            o = o->next;
        }
    }
}

void destroy_frame_objects(DocumentViewer *viewer)
{
    release_view(viewer ? viewer->page_view : nullptr);
}

}  // namespace

void Plugin_ReleaseFrame(DocumentFrame *frame)
{
    if (frame)
        release_view(&frame->page_view);
}

namespace {

PluginObject *element_object_of(PluginRegistry *r, PluginInstance *instance)
{
    for (PluginObject *c = r ? r->objects : nullptr; c; c = c->next)
        if (!c->plugin_request && c->instance == instance)
            return c;
    return nullptr;
}

// Builds the load request of a plug-in's URL request: the URL resolved
// against the document, the document as referrer, a raw body and header
// lines for a post. 0, or NPERR_* (the request released).
int16_t build_request(PageView *pv, const PluginUrlRequest *q, LoadRequest *request)
{
    std::memset(request, 0, sizeof *request);
    DocumentFrame *frame = pv->frame;
    // The document's load gives the referrer; the view's own load stands in when the frame has
    // none.
    LoadHandle *doc = frame && frame->document_load ? frame->document_load : pv->load;
    Atom page = doc && doc->job ? doc->job->url : nullptr;
    ResourceLoader *loader = frame && frame->frame_class ? frame->frame_class->loader : nullptr;
    if (!loader)
        return NPERR_GENERIC_ERROR;
    int made = Loader_CreateRequestFromText(request, loader, OBJECT_REQUEST_FLAGS, q->post ? METHOD_POST : METHOD_GET,
                                            page, PageView_DocumentBase(pv), q->url, Str_Length(q->url), CHARSET_UTF8,
                                            doc);
    if (made != 0) {
        Loader_ReleaseRequest(request);
        return made == ST_NO_MEMORY ? NPERR_OUT_OF_MEMORY : NPERR_GENERIC_ERROR;
    }
    // One header that is not accepted fails the whole request, so nothing is sent with part of its
    // headers.
    for (int32_t h = 0; h < q->header_count; h++)
        if (Loader_AddRequestHeader(request, q->header_names[h], q->header_name_lengths[h], q->header_values[h],
                                    q->header_value_lengths[h]) != 1) {
            Loader_ReleaseRequest(request);
            return NPERR_GENERIC_ERROR;
        }
    if (q->post) {
        HeapHandle body = PostBody_Create(POST_BODY_RAW, POST_KIND_SINGLE);
        // The body length is passed on as an int32_t, so anything above 2,147,483,647 bytes is
        // refused. Until the body is attached to the request it has to be released separately.
        if (!body || q->body_length > 0x7fffffff ||
            PostBody_SetRaw(body, q->body ? q->body : "", (int32_t)q->body_length) != 0) {
            PostBody_Release(body);
            Loader_ReleaseRequest(request);
            return NPERR_GENERIC_ERROR;
        }
        request->body = body;
    }
    return NPERR_NO_ERROR;
}

// A plug-in's URL request: a stream for the instance (no target) or a
// navigation of the named frame.
int16_t submit(PluginRegistry *r, PluginInstance *instance, const PluginUrlRequest *q)
{
    // The element's record supplies the view and so the document the request is made for; an
    // instance without one cannot load anything.
    PluginObject *element = element_object_of(r, instance);
    PageView *pv = element ? element->view : nullptr;
    if (!pv || !pv->frame)
        return NPERR_GENERIC_ERROR;
    LoadRequest request;
    int16_t built = build_request(pv, q, &request);
    if (built != NPERR_NO_ERROR)
        return built;
    if (q->target) {
        Atom target = Atom_Intern(q->target, Str_Length(q->target), 0);
        if (!target) {
            Loader_ReleaseRequest(&request);
            return NPERR_OUT_OF_MEMORY;
        }
        // A target that names an existing frame loads there; otherwise a window is opened under
        // that name.
        DocumentFrame *found = pv->frame->window ? Frame_ResolveTarget(pv->frame->window, pv->frame, target) : nullptr;
        int ok = found ? Frame_RequestLoad(found, pv->frame, &request, 0, nullptr)
                       : Frame_OpenTargetWindow(pv->frame, target, 0, &request, nullptr);
        Atom_AddRef(target, -1);
        Loader_ReleaseRequest(&request);
        return ok ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
    }
    ViewResource *resource = nullptr;
    int32_t answer = PageView_RequestResource(pv, &request, RESOURCE_UNTYPED_OBJECT, 0, 0, &resource, 2);
    Loader_ReleaseRequest(&request);
    if (answer != 1 || !resource || !resource->load)
        return answer == -1 ? NPERR_OUT_OF_MEMORY : NPERR_GENERIC_ERROR;
    (void)ViewResource_SetState(pv, resource, nullptr, RESOURCE_UNTYPED_OBJECT);
    auto *o = (PluginObject *)Heap_Alloc(sizeof(PluginObject));
    if (!o)
        return NPERR_OUT_OF_MEMORY;
    *o = PluginObject{};
    // Shares the element's holder but is marked as a plug-in request, so lookups by holder or by
    // instance still return the element's own record.
    o->holder = element->holder;
    o->view = pv;
    o->plugin_request = 1;
    // Borrowed: freeing this record does not destroy the instance.
    o->instance = instance;
    o->url = resource->url;
    Atom_AddRef(o->url, 1);
    o->load = LoadHandle_Clone(resource->load);
    // Listed before the stream is opened, so if that fails the record is still found and freed at
    // teardown.
    o->next = r->objects;
    r->objects = o;
    PluginStreamSource source = {o, object_type, object_data, object_unlock, object_state, object_expected,
                                 object_stop};
    // The stream carries the URL as the plug-in wrote it, not the resolved one, so the plug-in can
    // recognise its own request.
    o->stream = o->load ? Plugin_OpenStream(instance, q->url, &source, q->notify, q->notify_data) : nullptr;
    return o->stream ? NPERR_NO_ERROR : NPERR_OUT_OF_MEMORY;
}

}  // namespace

void Plugin_InstallPageHooks()
{
    if (saved_hooks.create_plugin)
        return;   // once
    // The old entries are copied before they are overwritten, so create_plugin can still pass on
    // elements it does not know.
    saved_hooks = SavedHooks{ViewerPluginModule.request_instance, LayoutBuildStandIns.create_plugin,
                             ViewerTeardownPlugins};
    ViewerPluginModule.request_instance = request_instance;
    LayoutBuildStandIns.create_plugin = create_plugin;
    ViewerTeardownPlugins = TeardownPluginCalls{hide_window, close_holder, destroy_frame_objects};
    PluginHost_UrlHooks.submit = submit;
}

void Plugin_FreeObjects(PluginRegistry *registry)
{
    // free_object unlinks its record before anything else, so taking the head each time empties
    // the list, along with the instances and the requests that belong to them.
    while (registry->objects)
        free_object(registry, registry->objects);
}
