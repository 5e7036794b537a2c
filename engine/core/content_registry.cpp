// content_registry.cpp: the content-type and namespace registries.
//
// Content-type entries and handler records are nodes of the engine's
// general IdTree: entries under a text list or an other list (by the type's
// text class bit), handlers under a handler list, the default entry a lone
// node. Nodes are read and written whole through short locks, since any
// allocation may move the tree's pages.
//
// Divisions: tree helpers; handlers and entries; dispatch and the unhandled
// path; namespace registry; start-up registrations; sub-load decisions.
#include "engine/core/content_registry.h"

#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/base/strings.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/frame_load.h"
#include "engine/core/heap_record.h"
#include "engine/core/request_queue.h"
#include "engine/net/header_values.h"
#include "engine/net/loader.h"
#include "engine/net/multipart.h"
#include "generated/html_names.inc"
#include "generated/namespace_names.inc"

// ---- Tree helpers ------------------------------------------------------------

static int32_t first_child(IdTree *tree, int32_t id) { return id ? IdTree_Links(tree, id).first_child : 0; }
// Has no guard for id 0, unlike first_child: the loops step on from a node they have just tested.
static int32_t next_sibling(IdTree *tree, int32_t id) { return IdTree_Links(tree, id).next; }

// A node with the body, appended under parent (none: lone); 0 when out of memory.
static int32_t new_node(IdTree *tree, int32_t parent, const void *body, int32_t n)
{
    int32_t id = IdTree_NewNode(tree, n);
    if (!id)
        return 0;
    IdTree_SetData(tree, id, n, body);
    // Sibling 0 puts the node last, so a list keeps the order of creation and
    // ContentRegistry_FindHandler meets the oldest match first.
    if (parent)
        IdTree_InsertBefore(tree, parent, 0, id);
    return id;
}

// ---- Handlers and entries ------------------------------------------------------

int ContentRegistry_Init(ContentHandlerRegistry *registry, IdTree *pool, MediaTypeRegistry *media_types,
                         EngineContext *engine)
{
    // Clears the frame hooks too, so they have to be set after this call. The zero ids also let
    // ContentRegistry_Term run on a registry that was built only partway.
    std::memset(registry, 0, sizeof *registry);
    registry->pool = pool;
    registry->media_types = media_types;
    registry->engine = engine;
    registry->text_list = IdTree_NewNode(pool, 1);
    // Each step from here runs only when the one before it gave an id, so after a failure the
    // later ids stay 0 and control falls through to the clean-up at the end.
    registry->other_list = registry->text_list ? IdTree_NewNode(pool, 1) : 0;
    registry->handler_list = registry->other_list ? IdTree_NewNode(pool, 1) : 0;
    if (registry->handler_list)
        registry->default_entry = ContentRegistry_NewTypeEntry(registry, CONTENT_DEFAULT_TYPE);
    // The default entry starts out with the external handler, so a type nobody registers still has
    // somewhere to go in ContentRegistry_DispatchLoad.
    int32_t external = registry->default_entry
                           ? ContentRegistry_NewHandler(registry, CONTENT_HANDLER_EXTERNAL) : 0;
    if (external && ContentRegistry_Register(registry, CONTENT_DEFAULT_TYPE, external, nullptr))
        return 1;
    ContentRegistry_Term(registry);
    return 0;
}

// Function handlers get their release call before their nodes go. Only the handler list is walked
// for this, since the other lists hold ContentTypeEntry bodies, which have another layout. Entries
// that still name a freed handler are not touched, so freeing the handler list alone leaves stale
// ids behind.
void ContentRegistry_FreeList(ContentHandlerRegistry *registry, int32_t list)
{
    if (!list)
        return;
    IdTree *tree = registry->pool;
    if (list == registry->handler_list) {
        for (int32_t id = first_child(tree, list); id; id = next_sibling(tree, id)) {
            ContentHandlerRecord record;
            IdTree_GetData(tree, id, (int32_t)sizeof record, &record);
            // The callback gets a local copy of the record. The walk reads the next link from this
            // node afterwards, so the callback must leave the node in the tree.
            if (record.kind == CONTENT_HANDLER_FUNCTION && record.function.release)
                record.function.release(&record);
        }
    }
    IdTree_FreeSubtree(tree, list);
}

// The list ids are zeroed after the three calls, because ContentRegistry_FreeList recognises the
// handler list by comparing with registry->handler_list. With the ids at 0, a second call does
// nothing.
void ContentRegistry_Term(ContentHandlerRegistry *registry)
{
    ContentRegistry_FreeList(registry, registry->text_list);
    ContentRegistry_FreeList(registry, registry->other_list);
    ContentRegistry_FreeList(registry, registry->handler_list);
    if (registry->default_entry)
        IdTree_FreeSubtree(registry->pool, registry->default_entry);
    registry->text_list = registry->other_list = registry->handler_list = 0;
    registry->default_entry = 0;
}

static int32_t new_handler(ContentHandlerRegistry *registry, const ContentHandlerRecord *record)
{
    return new_node(registry->pool, registry->handler_list, record, (int32_t)sizeof *record);
}

// Makes a record with the kind alone. That is complete for the external kind; a function handler
// made this way has a null function, which ContentRegistry_Dispatch answers with ST_NOT_FOUND. The
// range test needs the kinds from DISPLAY to FUNCTION to stay contiguous. A kind outside it gives
// 0, the same answer as out of memory.
int32_t ContentRegistry_NewHandler(ContentHandlerRegistry *registry, int32_t kind)
{
    if (kind < CONTENT_HANDLER_DISPLAY || kind > CONTENT_HANDLER_FUNCTION)
        return 0;
    ContentHandlerRecord record;
    std::memset(&record, 0, sizeof record);
    record.registry = registry;
    record.kind = kind;
    return new_handler(registry, &record);
}

// Read once, by Engine_RegisterContentHandlers, and copied into the viewer's display handlers. Set
// it before that call; a later change does not reach handlers that exist already.
DocumentNodeSizeFn ContentRegistry_ViewerNodeSize = nullptr;

int32_t ContentRegistry_NewDisplayHandler(ContentHandlerRegistry *registry, DocumentBuilder *builder,
                                          void *parameter, DocumentNodeSizeFn node_size)
{
    ContentHandlerRecord record;
    std::memset(&record, 0, sizeof record);
    record = ContentHandlerRecord{registry, CONTENT_HANDLER_DISPLAY, {}};
    record.display.builder = builder;
    record.display.parameter = parameter;
    record.display.node_size = node_size;
    return new_handler(registry, &record);
}

// The context is stored as given. When this returns 0 no node was made and release will not be
// called, so the context is still the caller's to free.
int32_t ContentRegistry_NewFunctionHandler(ContentHandlerRegistry *registry, ContentHandlerFn function,
                                           ContentReleaseFn release, intptr_t context)
{
    ContentHandlerRecord record;
    std::memset(&record, 0, sizeof record);
    record.registry = registry;
    record.kind = CONTENT_HANDLER_FUNCTION;
    record.function.function = function;
    record.function.release = release;
    record.function.context = context;
    return new_handler(registry, &record);
}

// Compares the members that belong to the kind rather than the raw bytes, and ignores the registry
// pointer, so a template needs only its kind and that kind's fields. Two external handlers count
// as equal because they carry no data.
static int same_handler(const ContentHandlerRecord &a, const ContentHandlerRecord &b)
{
    if (a.kind != b.kind)
        return 0;
    switch (a.kind) {
    case CONTENT_HANDLER_EXTERNAL: return 1;
    case CONTENT_HANDLER_DISPLAY:
        return a.display.builder == b.display.builder && a.display.parameter == b.display.parameter &&
               a.display.node_size == b.display.node_size;
    case CONTENT_HANDLER_FUNCTION:
        return a.function.function == b.function.function && a.function.release == b.function.release &&
               a.function.context == b.function.context;
    default: return 0;
    }
}

// The functions that make handlers do not look for an equal one first, so duplicates can exist;
// this returns the oldest. A caller that wants to share a handler has to ask here before making a
// new one.
int32_t ContentRegistry_FindHandler(ContentHandlerRegistry *registry, const ContentHandlerRecord *templ)
{
    IdTree *tree = registry->pool;
    for (int32_t id = first_child(tree, registry->handler_list); id; id = next_sibling(tree, id)) {
        ContentHandlerRecord record;
        IdTree_GetData(tree, id, (int32_t)sizeof record, &record);
        if (same_handler(record, *templ))
            return id;
    }
    return 0;
}

// Only id 0 is refused; another id must name a live handler node. The record is copied out, so it
// stays usable when a later allocation moves the tree's pages.
int ContentRegistry_GetHandler(ContentHandlerRegistry *registry, int32_t handler,
                               ContentHandlerRecord *out)
{
    if (!handler)
        return 0;
    IdTree_GetData(registry->pool, handler, (int32_t)sizeof *out, out);
    return 1;
}

// The list that holds the entries of a type.
static int32_t list_of(ContentHandlerRegistry *registry, int32_t type)
{
    // A type's text class has to be settled before its entry is made. If it changed later,
    // ContentRegistry_FindType would search the other list and miss the entry. Without a media
    // type registry everything goes to the other list.
    if (registry->media_types && MediaTypes_HasClass(registry->media_types, type, MEDIA_CLASS_TEXT))
        return registry->text_list;
    return registry->other_list;
}

// The entry starts with handler 0, meaning not bound. Nothing here checks for an existing entry of
// the type; ContentRegistry_Register searches first to avoid doubles.
int32_t ContentRegistry_NewTypeEntry(ContentHandlerRegistry *registry, int32_t type)
{
    ContentTypeEntry entry = {type, 0};
    int32_t parent = type == CONTENT_DEFAULT_TYPE ? 0 : list_of(registry, type);
    return new_node(registry->pool, parent, &entry, (int32_t)sizeof entry);
}

int32_t ContentRegistry_FindType(ContentHandlerRegistry *registry, int32_t type)
{
    // The default entry hangs under no list, so a search would not find it.
    if (type == CONTENT_DEFAULT_TYPE)
        return registry->default_entry;
    IdTree *tree = registry->pool;
    for (int32_t id = first_child(tree, list_of(registry, type)); id; id = next_sibling(tree, id)) {
        ContentTypeEntry entry;
        IdTree_GetData(tree, id, (int32_t)sizeof entry, &entry);
        if (entry.type == type)
            return id;
    }
    return 0;
}

// Binds the type, replacing an earlier binding. *old gets the previous handler id, 0 for a new
// entry, and is left alone on failure. The replaced handler's node stays in the handler list until
// that list is freed, so the old id can be registered again to restore it. Handler 0 unbinds the
// type, which sends its loads to the default entry.
int ContentRegistry_Register(ContentHandlerRegistry *registry, int32_t type, int32_t handler,
                             int32_t *old)
{
    int32_t id = ContentRegistry_FindType(registry, type);
    if (!id)
        id = ContentRegistry_NewTypeEntry(registry, type);
    if (!id)
        return 0;
    ContentTypeEntry entry;
    IdTree_GetData(registry->pool, id, (int32_t)sizeof entry, &entry);
    if (old)
        *old = entry.handler;
    entry.handler = handler;
    IdTree_SetData(registry->pool, id, (int32_t)sizeof entry, &entry);
    return 1;
}

// 0 means either no entry or an entry without a handler; callers treat both as a reason to try the
// default type.
int32_t ContentRegistry_Lookup(ContentHandlerRegistry *registry, int32_t type)
{
    int32_t id = ContentRegistry_FindType(registry, type);
    if (!id)
        return 0;
    ContentTypeEntry entry;
    IdTree_GetData(registry->pool, id, (int32_t)sizeof entry, &entry);
    return entry.handler;
}

// ---- Dispatch and the unhandled path -------------------------------------------

static int is_incoming(ContentHandlerRegistry *registry, LoadHandle *load, DocumentFrame *frame)
{
    // A yes also proves that registry->frames is not null, which ContentRegistry_Dispatch and
    // ContentRegistry_Unhandled rely on when they use the hooks without another test.
    const ContentFrameHooks *hooks = registry->frames;
    return frame && hooks && hooks->is_incoming && hooks->is_incoming(frame, load);
}

static void stop_and_release(LoadHandle *load)
{
    if (!load)
        return;
    // Stopping comes first, since the handle may not outlive its release.
    LoadHandle_Stop(load);
    LoadHandle_Release(load);
}

// The answer tells who still has the load. After ST_NOT_FOUND it has not been disposed of here,
// and the caller must do so. The refused display case returns ST_INVALID with the load already
// released, so a caller that released it again would drop it twice.
int ContentRegistry_Dispatch(ContentHandlerRegistry *registry, int32_t handler, LoadHandle *load,
                             DocumentFrame *frame)
{
    ContentHandlerRecord record;
    if (!ContentRegistry_GetHandler(registry, handler, &record))
        return -1;
    const ContentFrameHooks *hooks = registry->frames;
    switch (record.kind) {
    case CONTENT_HANDLER_DISPLAY:
        if (is_incoming(registry, load, frame) && hooks->commit)
            return hooks->commit(frame, load, &record);
        // Only the load its frame is waiting for can be committed as a document. With no frame, or
        // a frame that has moved on to another load, the load ends here.
        stop_and_release(load);
        return ST_INVALID;
    case CONTENT_HANDLER_EXTERNAL:
        if (!hooks || !hooks->external_start)
            return ST_NOT_FOUND;
        return hooks->external_start(registry->engine, load, frame);
    case CONTENT_HANDLER_FUNCTION:
        if (!record.function.function)
            return ST_NOT_FOUND;
        // The function sees a copy on this stack frame. It may read the record during the call but
        // must not keep the pointer.
        return record.function.function(&record, load, frame);
    default:
        return ST_NOT_FOUND;
    }
}

// A type with no entry, or one bound to 0, goes to the default entry's handler. ST_NOT_FOUND is
// returned even though ContentRegistry_Unhandled has by then dealt with the load, so the caller
// has nothing left to release on that answer.
int ContentRegistry_DispatchLoad(ContentHandlerRegistry *registry, LoadHandle *load,
                                 DocumentFrame *frame)
{
    int32_t handler = ContentRegistry_Lookup(registry, LoadHandle_GetContentType(load));
    if (!handler)
        handler = ContentRegistry_Lookup(registry, CONTENT_DEFAULT_TYPE);
    int code = handler ? ContentRegistry_Dispatch(registry, handler, load, frame) : ST_NOT_FOUND;
    if (code == ST_NOT_FOUND)
        ContentRegistry_Unhandled(registry, load, frame);
    return code;
}

// Queues an error and a load error for the same URL. The frame must not be null; the URL is null
// when the load has no job. Bits 12 to 23 of the load's flags go along with the load error. The
// results of both posts are dropped, so the caller goes on to end the load even when a request
// could not be queued.
void ContentRegistry_PostRefusal(EngineContext *ctx, LoadHandle *load, DocumentFrame *frame)
{
    BrowserWindow *window = frame->window;
    Atom url = load->job ? load->job->url : nullptr;
    if (url)
        Atom_AddRef(url, 2);   // one for each request, which takes it over
    (void)Request_PostError(ctx, 2, CONTENT_UNHANDLED_ERROR, window, frame, url, 0);
    (void)Request_PostLoadError(ctx, CONTENT_UNHANDLED_STATUS, -1, window, frame, url,
                                load->flags & 0xfff000u, 0, 1);
}

// A load that its frame is not waiting for is dropped without a message. For an incoming one the
// refusal is posted before end_load, because posting reads the URL and flags from the load, which
// end_load may give up.
void ContentRegistry_Unhandled(ContentHandlerRegistry *registry, LoadHandle *load, DocumentFrame *frame)
{
    if (!is_incoming(registry, load, frame)) {
        stop_and_release(load);
        return;
    }
    ContentRegistry_PostRefusal(registry->engine, load, frame);
    if (registry->frames->end_load)
        registry->frames->end_load(frame, CONTENT_END_UNHANDLED);
}

// Opens the request as the given type, whatever type the response declares. There is no frame, so
// a display handler refuses the load with ST_INVALID; an external or function handler is what can
// take it.
int ContentRegistry_OpenAs(ContentHandlerRegistry *registry, LoadRequest *request, int32_t type)
{
    LoadHandle *load = nullptr;
    int code = Loader_Submit(request->loader, request, &load);
    if (code < 0)
        return code;
    // The type is set before the dispatch, so a handler that asks the load for its content type
    // gets the forced one.
    if (load->job)
        LoadJob_SetMediaType(load->job, type);
    int32_t handler = ContentRegistry_Lookup(registry, type);
    if (!handler)
        handler = ContentRegistry_Lookup(registry, CONTENT_DEFAULT_TYPE);
    if (!handler) {
        stop_and_release(load);
        return ST_NOT_FOUND;
    }
    code = ContentRegistry_Dispatch(registry, handler, load, nullptr);
    // Other answers mean that the load has been taken or released already, so this is the one case
    // to clean up here.
    if (code == ST_NOT_FOUND)
        stop_and_release(load);
    return code;
}

// ---- Namespace registry ----------------------------------------------------------

// The attribute of a qualified name: the lookup of the type that owns the
// attribute's namespace when it knows the name, else this type's own lookup.
static const KeywordRow *resolve_attribute(NamespaceRegistry *registry, const DocumentTypeRecord *self,
                                           const char *ns, int32_t ns_length, const char *name,
                                           int32_t length)
{
    // A record without a namespace_probe cannot be found by name, so it is not picked as an owner.
    // An unknown namespace gives null, and the attribute is then looked up as if it had no prefix.
    const DocumentTypeRecord *owner =
        ns ? NamespaceRegistry_Find(registry, ns, ns_length, NAMESPACE_FIND_BY_NAME) : nullptr;
    if (owner && owner->attribute_lookup) {
        if (const KeywordRow *entry = owner->attribute_lookup(name, length, -1))
            return entry;
    }
    return self->attribute_lookup ? self->attribute_lookup(name, length, -1) : nullptr;
}

// One signature for the unknown, HTML and XML hooks, so that fill_vocabulary can be handed
// whichever fits the row.
typedef void (*FillVocabularyFn)(VocabularyRecord *, int32_t, uint32_t, const DocumentTypeRecord *);

// A descriptor filled by the markup subsystem's hook, or with its words
// alone (no callbacks) when none is installed.
static void fill_vocabulary(VocabularyRecord *v, int32_t index, uint32_t flags,
                            const DocumentTypeRecord *type, FillVocabularyFn fill)
{
    // The hook receives the slot as it stands and has to set what it needs; the clearing below is
    // for the case without a hook.
    if (fill) {
        fill(v, index, flags, type);
        return;
    }
    std::memset(v, 0, sizeof *v);
    v->index = index;
    v->flags = flags;
    v->type = type;
}

// Slot 0 holds the unknown vocabulary, slot 1 the empty one, and vocabulary i lies at 2 + i, so
// vocabulary 6 is at index 8. The records are reached by pointers into the registry itself, so it
// must stay at one address after this.
void NamespaceRegistry_Init(NamespaceRegistry *registry)
{
    std::memset(registry, 0, sizeof *registry);
    registry->default_record = DocumentTypeRecord{-1, VOCABULARY_NONE, nullptr, nullptr,
                                                  resolve_attribute, nullptr, nullptr, nullptr};
    fill_vocabulary(&registry->vocabularies[0], VOCABULARY_UNKNOWN, VOCABULARY_CASELESS | VOCABULARY_DYNAMIC,
                    &registry->default_record, EngineMarkupHooks.fill_unknown_vocabulary);
    fill_vocabulary(&registry->vocabularies[1], VOCABULARY_NONE, 0, &registry->default_record,
                    EngineMarkupHooks.fill_unknown_vocabulary);
    for (int i = 0; i < NAMESPACE_VOCABULARY_SLOTS; i++)
        registry->vocabularies[2 + i].index = VOCABULARY_NONE;
    // -1 marks a free slot. The zeroes from the clearing above would not do, since
    // Engine_RegisterDocumentTypes accepts 0 as a real type.
    for (DocumentTypeRecord &slot : registry->types)
        slot.type = -1;
    registry->count = 0;
}

// Returns the stored record's address, which vocabulary descriptors keep. Registering a type again
// overwrites it in place, so those pointers stay valid. Slots fill from the front, so reaching a
// free one means the type is not further back. record->type must not be -1, since the slot would
// still look free while the count went up. Null means the table is full.
DocumentTypeRecord *NamespaceRegistry_Register(NamespaceRegistry *registry, const DocumentTypeRecord *record)
{
    for (DocumentTypeRecord &slot : registry->types) {
        if (slot.type == -1) {
            slot = *record;
            registry->count++;
            return &slot;
        }
        if (slot.type == record->type) {
            slot = *record;
            return &slot;
        }
    }
    return nullptr;
}

// The first registered record (in slot order) that matches, or null.
template <typename Match>
static const DocumentTypeRecord *find_registered(const NamespaceRegistry *registry, Match match)
{
    int32_t seen = 0;
    for (const DocumentTypeRecord &slot : registry->types) {
        // Stops once all used slots have been seen: with 3 records in the first three slots, the
        // fourth is not examined.
        if (seen >= registry->count)
            break;
        if (slot.type == -1)
            continue;
        seen++;
        if (match(slot))
            return &slot;
    }
    return nullptr;
}

// The mode decides what the other arguments mean. By type, value is the type and key is unused; by
// name, key is the namespace text and value its length. Another mode finds nothing. When two
// probes accept the same name, the lower slot wins.
const DocumentTypeRecord *NamespaceRegistry_Find(NamespaceRegistry *registry, const void *key, intptr_t value,
                                                 int mode)
{
    // The default record lives outside the slots, and the walk skips slots marked -1, so it has to
    // be answered here.
    if (mode == NAMESPACE_FIND_BY_TYPE && value == -1)
        return &registry->default_record;
    return find_registered(registry, [&](const DocumentTypeRecord &slot) {
        if (mode == NAMESPACE_FIND_BY_TYPE)
            return slot.type == value;
        return mode == NAMESPACE_FIND_BY_NAME && slot.namespace_probe &&
               slot.namespace_probe((const char *)key, (int32_t)value);
    });
}

const DocumentTypeRecord *NamespaceRegistry_FindByPublicId(NamespaceRegistry *registry, const char *text,
                                                           int32_t length)
{
    return find_registered(registry, [&](const DocumentTypeRecord &slot) {
        return slot.public_id_probe && slot.public_id_probe(text, length);
    });
}

// A slot in range that was not filled is returned as well; its index is VOCABULARY_NONE. Null is
// for an index outside the slots.
VocabularyRecord *NamespaceRegistry_Vocabulary(NamespaceRegistry *registry, int32_t index)
{
    if (index == VOCABULARY_UNKNOWN)
        return &registry->vocabularies[0];
    if (index < 0 || index >= NAMESPACE_VOCABULARY_SLOTS)
        return nullptr;
    return &registry->vocabularies[2 + index];
}

// The engine's namespace table: namespace URIs and the document type each
// belongs to, looked up exactly.
int32_t Namespace_TypeOfName(const char *name, int32_t length)
{
    if (!name || length < 0)
        return -1;
    const KeywordRow *row = KeywordTable_Find(&namespace_name_table, namespace_name_pool,
                                              namespace_name_rows, namespace_name_buckets, name, length);
    // The id is read as a signed 16-bit number, so a row whose id is 0xffff gives -1, the same
    // answer as a name that is not in the table.
    return row ? (int16_t)row->id : -1;
}

// NamespaceProbeFn takes a name and a length and has no place for the type, so each type gets its
// own instance with the type built in.
template <int32_t Type>
static int probe_namespace(const char *name, int32_t length)
{
    return Namespace_TypeOfName(name, length) == Type;
}

static const char kRss091PublicId[] = "-//Netscape Communications//DTD RSS 0.91//EN";

static int probe_rss091_public_id(const char *text, int32_t length)
{
    // sizeof counts the terminating zero, which is not part of the identifier; hence the 1 taken
    // off. Case and length have to match exactly.
    return Str_Equal(text, length, kRss091PublicId, (int32_t)sizeof kRss091PublicId - 1);
}

// ---- Start-up registrations ----------------------------------------------------

int Engine_InitContentRegistry(EngineContext *ctx)
{
    ContentSetup *setup = &ctx->registries;
    if (!ContentRegistry_Init(&setup->content, &ctx->tree, &ctx->media_types, ctx))
        return 0;
    // Has to follow ContentRegistry_Init, which clears the whole registry including this pointer.
    setup->content.frames = Frame_ContentHooks();
    return 1;
}

// Must run while ctx->tree still stands: the nodes are freed into it, and the release callbacks of
// function handlers run from here.
void Engine_TermContentRegistry(EngineContext *ctx)
{
    ContentRegistry_Term(&ctx->registries.content);
}

// One built-in document type: its record and, unless vocabulary is
// VOCABULARY_NONE, the vocabulary slot it fills.
struct BuiltinDocumentType {
    // -1 for a row that fills a vocabulary and registers no record.
    int32_t type;
    // Several rows may name one vocabulary; the last of them with fill_slot set decides which
    // record it points to.
    int32_t vocabulary;       // the record's vocabulary
    uint32_t flags;           // the vocabulary's flags
    int fill_slot;            // 1: the vocabulary slot points to this record
    // Null when the type cannot be found by namespace.
    NamespaceProbeFn namespace_probe;
    NamespaceProbeFn public_id_probe;
};

// The order matters. RSS and RSS 0.91 share vocabulary 6, and since both fill the slot it ends up
// pointing to the later row's record. The two filter types reuse vocabularies 0 and 1 with
// fill_slot 0, which keeps those pointing to the HTML and XHTML records. The rows with a type must
// fit the registry's slots, or registration fails.
static const BuiltinDocumentType kDocumentTypes[] = {
    {DOCTYPE_HTML, 0, 9, 1, nullptr, nullptr},
    {DOCTYPE_XHTML, 1, 8, 1, probe_namespace<DOCTYPE_XHTML>, nullptr},
    {DOCTYPE_XML, 2, 0, 1, probe_namespace<DOCTYPE_XML>, nullptr},
    {DOCTYPE_XMLNS, 3, 2, 1, probe_namespace<DOCTYPE_XMLNS>, nullptr},
    {-1, 4, 0, 1, nullptr, nullptr},   // a vocabulary without a document type
    {DOCTYPE_RDF, 5, 0, 1, probe_namespace<DOCTYPE_RDF>, nullptr},
    {DOCTYPE_RSS, 6, 0, 1, probe_namespace<DOCTYPE_RSS>, nullptr},
    {DOCTYPE_RSS091, 6, 0, 1, probe_namespace<DOCTYPE_RSS091>, probe_rss091_public_id},
    {DOCTYPE_DUBLIN_CORE, 7, 0, 1, probe_namespace<DOCTYPE_DUBLIN_CORE>, nullptr},
    {DOCTYPE_SYNDICATION, 8, 0, 1, probe_namespace<DOCTYPE_SYNDICATION>, nullptr},
    {DOCTYPE_CONTENT, 9, 0, 1, probe_namespace<DOCTYPE_CONTENT>, nullptr},
    {DOCTYPE_ATOM, 10, 0, 1, probe_namespace<DOCTYPE_ATOM>, nullptr},
    {DOCTYPE_HTML_FILTER, 0, 9, 0, nullptr, nullptr},
    {DOCTYPE_XHTML_FILTER, 1, 8, 0, nullptr, nullptr},
};

// HTML and XHTML name their elements and attributes by the HTML tables,
// the feed and XML-namespace types by the markup subsystem's small tables.
int Engine_RegisterDocumentTypes(EngineContext *ctx)
{
    NamespaceRegistry *registry = &ctx->registries.namespaces;
    NamespaceRegistry_Init(registry);
    // The hooks are read during this call and copied into the records, so the markup subsystem has
    // to install them before it. Hooks installed later do not reach records made here.
    const EngineMarkupHooksRecord &hooks = EngineMarkupHooks;
    for (const BuiltinDocumentType &builtin : kDocumentTypes) {
        VocabularyRecord *slot = NamespaceRegistry_Vocabulary(registry, builtin.vocabulary);
        // Tests the vocabulary rather than the type, so the two filter types get the HTML lookups
        // as well.
        int html = builtin.vocabulary == 0 || builtin.vocabulary == 1;
        const DocumentTypeRecord *stored = nullptr;
        if (builtin.type >= 0) {
            DocumentTypeRecord record = {builtin.type, builtin.vocabulary, nullptr, nullptr,
                                         resolve_attribute, builtin.namespace_probe,
                                         builtin.public_id_probe, nullptr};
            if (html) {
                record.element_lookup = hooks.html_element_lookup;
                record.attribute_lookup = hooks.html_attribute_lookup;
            } else if (hooks.xml_lookup) {
                // The second argument picks the table: 0 for elements, 1 for attributes. Without
                // the hook both lookups stay null, and resolve_attribute then finds nothing for
                // the type.
                record.element_lookup = hooks.xml_lookup(builtin.type, 0);
                record.attribute_lookup = hooks.xml_lookup(builtin.type, 1);
            }
            // The address inside the registry is kept, not that of the local record, which ends
            // with this pass of the loop. A row without a type leaves it null, and its vocabulary
            // then has no record.
            stored = NamespaceRegistry_Register(registry, &record);
            if (!stored)
                return 0;
        }
        // Comes after the registration because the descriptor points to the stored record.
        if (builtin.fill_slot)
            fill_vocabulary(slot, builtin.vocabulary, builtin.flags, stored,
                            html ? hooks.fill_html_vocabulary : hooks.fill_xml_vocabulary);
    }
    return 1;
}

// The elements and attributes the user interface's filters pass.
static const int16_t kFilterElements[] = {
    HTML_EL_A, HTML_EL_B, HTML_EL_BASE, HTML_EL_BODY, HTML_EL_BR, HTML_EL_BUTTON, HTML_EL_CAPTION,
    HTML_EL_CENTER, HTML_EL_DD, HTML_EL_DIR, HTML_EL_DIV, HTML_EL_DL, HTML_EL_DT, HTML_EL_FIELDSET,
    HTML_EL_FONT, HTML_EL_FORM, HTML_EL_END_FORM, HTML_EL_FRAME, HTML_EL_FRAMESET, HTML_EL_H1,
    HTML_EL_H2, HTML_EL_H3, HTML_EL_H4, HTML_EL_H5, HTML_EL_H6, HTML_EL_HEAD, HTML_EL_HR, HTML_EL_HTML,
    HTML_EL_I, HTML_EL_IFRAME, HTML_EL_IMAGE, HTML_EL_IMG, HTML_EL_INPUT, HTML_EL_LABEL, HTML_EL_LI,
    HTML_EL_LINK, HTML_EL_MENU, HTML_EL_META, HTML_EL_NOBR, HTML_EL_NOEMBED, HTML_EL_NOFRAMES,
    HTML_EL_NOSCRIPT, HTML_EL_OL, HTML_EL_OPTGROUP, HTML_EL_OPTION, HTML_EL_P, HTML_EL_Q, HTML_EL_S,
    HTML_EL_SCRIPT, HTML_EL_SELECT, HTML_EL_STYLE, HTML_EL_TD, HTML_EL_X_TD, HTML_EL_TEXTAREA,
    HTML_EL_TH, HTML_EL_TITLE, HTML_EL_TR, HTML_EL_UL,
};
// listed scans from the front, so the order here has no meaning and a new id can go anywhere. An
// attribute left out, such as class, is answered as unknown even though the generated table may
// have it.
static const int16_t kFilterAttributes[] = {
    HTML_AT_ACCEPT_CHARSET, HTML_AT_ACCEPT, HTML_AT_ACCESSKEY, HTML_AT_ACTION, HTML_AT_ALT,
    HTML_AT_BORDER, HTML_AT_BORDERCOLOR, HTML_AT_CHARSET, HTML_AT_CHECKED, HTML_AT_COLS,
    HTML_AT_CONTENT, HTML_AT_DIR, HTML_AT_DISABLED, HTML_AT_ENCTYPE, HTML_AT_FOR,
    HTML_AT_FRAMEBORDER, HTML_AT_HEIGHT, HTML_AT_HIDDEN, HTML_AT_HREF, HTML_AT_HTTP_EQUIV, HTML_AT_ID,
    HTML_AT_LABEL, HTML_AT_LANG, HTML_AT_LANGUAGE, HTML_AT_MARGINHEIGHT, HTML_AT_MARGINWIDTH,
    HTML_AT_MAXLENGTH, HTML_AT_MEDIA, HTML_AT_METHOD, HTML_AT_MULTIPLE, HTML_AT_NAME,
    HTML_AT_NORESIZE, HTML_AT_READONLY, HTML_AT_REL, HTML_AT_ROWS, HTML_AT_SCROLLING,
    HTML_AT_SELECTED, HTML_AT_SIZE, HTML_AT_SRC, HTML_AT_START, HTML_AT_TABBABLE, HTML_AT_TABINDEX,
    HTML_AT_TARGET, HTML_AT_TITLE, HTML_AT_TYPE, HTML_AT_VALUE, HTML_AT_WIDTH, HTML_AT_WRAP,
    HTML_AT_XMLNS,
};

// The array's length is deduced from the argument, so adding an id to a list needs no count to be
// changed.
template <size_t N>
static int listed(const int16_t (&ids)[N], int32_t id)
{
    for (int16_t listed_id : ids)
        if (listed_id == id)
            return 1;
    return 0;
}

// A row of a generated HTML table, by name or by id, when its id is listed.
template <typename Row, size_t N>
static const KeywordRow *filter(const KeywordTable *table, const char *pool, const Row *rows,
                                const uint16_t *buckets, int32_t count, const int16_t (&ids)[N],
                                const char *name, int32_t length, int32_t id)
{
    // A name takes precedence, and the id counts only when the name is null. Lookup by id takes
    // rows[id] directly, which needs the table's rows to stand in id order. The cast needs Row to
    // begin with the members of KeywordRow. A row that exists but is not listed gives null, like
    // an unknown name.
    const KeywordRow *row = nullptr;
    if (name)
        row = KeywordTable_FindNoCase(table, pool, rows, buckets, name, length);
    else if (id >= 0 && id < count)
        row = (const KeywordRow *)&rows[id];
    return row && listed(ids, row->id) ? row : nullptr;
}

// Give a name, or null and an id. For example "td" passes because HTML_EL_TD is listed, while
// "table" gives null since the list has no id for it.
const KeywordRow *Engine_FilterElementEntry(const char *name, int32_t length, int32_t id)
{
    return filter(&html_element_table, html_element_pool, html_element_rows, html_element_buckets,
                  HTML_ELEMENT_COUNT, kFilterElements, name, length, id);
}

const KeywordRow *Engine_FilterAttributeEntry(const char *name, int32_t length, int32_t id)
{
    return filter(&html_attribute_table, html_attribute_pool, html_attribute_rows,
                  html_attribute_buckets, HTML_ATTRIBUTE_COUNT, kFilterAttributes, name, length, id);
}

// The first page-maker slot that holds the type or is free gets the builder.
static void page_maker_bind(PageMakerParams *params, int32_t type, DocumentBuilder *builder)
{
    // Slots fill from the front, so a free one is reached only after the types already bound have
    // been compared. When other types hold every slot, nothing changes.
    for (PageMakerSlot &slot : params->slots) {
        if (slot.type == type || slot.type == -1) {
            slot = PageMakerSlot{type, builder};
            return;
        }
    }
}

void Engine_InitPageMaker(EngineContext *ctx)
{
    ContentSetup *setup = &ctx->registries;
    // Frees the slots first: zeroed memory would read as slots taken by type 0, and
    // page_maker_bind would find no room.
    for (PageMakerSlot &slot : setup->page_maker.slots)
        slot = PageMakerSlot{-1, nullptr};
    // Reads the builders as they are now, so they have to be in place before this. A builder that
    // is still null is bound as null.
    page_maker_bind(&setup->page_maker, 10, setup->builders.html);
    page_maker_bind(&setup->page_maker, 12, setup->builders.plain_text);
}

// Binds every id of a row to one handler.
static int bind_row(ContentHandlerRegistry *registry, int32_t handler, const int32_t *types, int count)
{
    // Takes the result of a handler's creation directly, so that running out of memory there and
    // failing to register come out as the same 0.
    if (!handler)
        return 0;
    // A failure partway leaves the earlier types of the row bound; nothing is rolled back.
    for (int i = 0; i < count; i++)
        if (!ContentRegistry_Register(registry, types[i], handler, nullptr))
            return 0;
    return 1;
}

// One handler node serves the whole row. A null builder counts as success and makes no node; loads
// of those types then fall to the default entry in ContentRegistry_DispatchLoad.
static int bind_display(ContentHandlerRegistry *registry, DocumentBuilder *builder, void *parameter,
                        const int32_t *types, int count, DocumentNodeSizeFn node_size = nullptr)
{
    if (!builder)
        return 1;   // the builder is not part of the engine yet: the types stay unbound
    return bind_row(registry, ContentRegistry_NewDisplayHandler(registry, builder, parameter, node_size),
                    types, count);
}

// Needs the content registry initialised and the builders filled in beforehand. It returns 0 at
// the first failure and keeps what was bound up to then. Calling it again would add new handler
// nodes and rebind the types to them, while the old nodes stay in the list.
int Engine_RegisterContentHandlers(EngineContext *ctx)
{
    ContentSetup *setup = &ctx->registries;
    ContentHandlerRegistry *registry = &setup->content;
    ContentBuilders *b = &setup->builders;
    static const int32_t kHtml[] = {MEDIA_TEXT_HTML, MEDIA_XHTML, MEDIA_WAP_XHTML};
    static const int32_t kPlain[] = {MEDIA_TEXT_PLAIN};
    static const int32_t kPageMaker[] = {CONTENT_TYPE_PAGE_MAKER};
    // The lengths of these arrays are passed as plain numbers below (7 for this one), so a type
    // added here also needs its count raised, or it stays unbound.
    static const int32_t kImages[] = {MEDIA_GIF, MEDIA_JPEG, MEDIA_PNG, MEDIA_MNG, MEDIA_WBMP, MEDIA_BMP, MEDIA_ICON};
    static const int32_t kMultipart[] = {MEDIA_MULTIPART_MIXED, MEDIA_MULTIPART_RELATED, MEDIA_MULTIPART_ALTERNATIVE,
                                         MEDIA_RFC822};
    // The page maker's handler is given the address of setup->page_maker as its parameter, so the
    // slots are made ready before that handler exists.
    Engine_InitPageMaker(ctx);
    // The HTML viewer shows HTML, XHTML, plain text and image documents, and
    // its part viewer the composed documents of the page maker.
    DocumentNodeSizeFn viewer = ContentRegistry_ViewerNodeSize;
    if (!bind_display(registry, b->html, nullptr, kHtml, 3, viewer) ||
        !bind_display(registry, b->plain_text, nullptr, kPlain, 1, viewer) ||
        !bind_display(registry, b->page_maker, &setup->page_maker, kPageMaker, 1, viewer) ||
        !bind_display(registry, b->image, nullptr, kImages, 7, viewer) ||
        !bind_row(registry, ContentRegistry_NewFunctionHandler(registry, ContentHandler_Cid, nullptr, 0),
                  kMultipart, 4))
        return 0;
    // The feed builders.
    for (int i = 0; i < 3; i++) {
        // Feed builder 0 serves type 30, builder 1 type 31 and builder 2 type 32. They pass no
        // node_size, so that field is null in their handlers. The address of this local is enough,
        // because the registry copies the number.
        const int32_t type = 30 + i;
        if (!bind_display(registry, b->feeds[i], nullptr, &type, 1))
            return 0;
    }
    return 1;
}

// ---- Sub-load decisions --------------------------------------------------------

static const uint32_t kSubloadBits[SUBLOAD_CLASS_COUNT] = {1, 8, 2, 4, 16};

// Takes the request over on success and on failure alike: it is moved into the queued record and
// the caller's copy is zeroed, so that two owners do not free the same parts. After a 0 the caller
// has nothing left to submit or free.
static int post_decision(EngineContext *ctx, DocumentFrame *frame, LoadRequest *request, int32_t load_class,
                         void *resource, intptr_t word, const void *origin)
{
    EngineRequest r;
    std::memset(&r, 0, sizeof r);
    r.kind = REQUEST_LOAD_DECISION;
    r.sub_kind = load_class;
    r.done = Request_LoadDecisionDone;
    RequestDecisionArgs *d = Request_DecisionArgs(&r);
    d->frame = frame;
    d->resource = resource;
    d->caller = word;
    d->request = *request;
    std::memset(request, 0, sizeof *request);   // taken over by the request
    // The origin is optional; without one the field keeps the zeroes from the clearing above.
    if (origin)
        OriginRecord_Copy(&d->origin, (const OriginRecord *)origin);
    // The window counts the held load until the request ends.
    BrowserWindow *window = frame ? frame->window : nullptr;
    // Counted before the post, so the window cannot appear finished while the request waits. When
    // the post fails, the count is taken back below, and without a window neither step happens.
    if (window)
        BrowserWindow_CountLoad(window, 1, frame, nullptr, 0);
    if (Request_Post(ctx, &r))
        return 1;
    if (window)
        BrowserWindow_CountLoad(window, -1, frame, nullptr, 0);
    // Frees what was moved in from the caller's request, which is no longer reachable from there.
    Request_Clear(&r, 0);
    return 0;
}

// Either submits the sub-load at once or holds it for a decision. A held load returns 0 with *out
// null, so callers must not take a good result to mean that there is a handle. In both cases the
// request is used up.
int Request_PostLoadDecisionCb(void *holder, LoadRequest *request, int32_t load_class, intptr_t word,
                               const void *origin, LoadHandle **out)
{
    // Without a loader there is no context, so no hooks and no frame: the holding branch is
    // skipped and the request goes to Loader_Submit as it came.
    EngineContext *ctx = request->loader ? static_cast<EngineContext *>(request->loader->owner) : nullptr;
    const ContentFrameHooks *hooks = ctx ? ctx->registries.content.frames : nullptr;
    DocumentFrame *frame = hooks && hooks->resource_frame ? hooks->resource_frame(holder) : nullptr;
    // Added before the choice, so that a held request carries the window's flags too.
    if (frame && frame->window)
        request->flags |= frame->window->request_flags;
    // The class picks its bit from kSubloadBits, whose order is not that of the bits: class 1
    // tests 8 and class 2 tests 2. With a settings word of 8, class 1 is held and class 0 goes
    // straight to the loader. A class outside the table is not held.
    if (frame && load_class >= 0 && load_class < SUBLOAD_CLASS_COUNT && hooks->settings_word &&
        (hooks->settings_word(frame) & kSubloadBits[load_class])) {
        *out = nullptr;
        if (!post_decision(ctx, frame, request, load_class, holder, word, origin))
            return ST_NO_MEMORY;
        // Marked only once the request is queued; otherwise the holder would wait for a decision
        // that will not come.
        if (hooks->mark_waiting)
            hooks->mark_waiting(holder);
        return 0;
    }
    return Loader_Submit(request->loader, request, out);
}

// ---- Multipart root part -------------------------------------------------------
// multipart/related loads are served from the archive's part store (see
// open_related_root). The other multipart types (mixed, alternative) and
// messages are split whole once complete: the chosen part becomes a memory
// resource of its own type, which the frame loads next.

// One part as the split finds it: ranges into the split's input.
struct PartInfo {
    // Also -1 while no part is open, which is before the first delimiter and after the closing
    // one.
    int32_t index;                // 0 for the first part
    HeaderRange type;             // Content-Type value, empty when absent
    HeaderRange id;               // Content-ID without its angle brackets
    HeaderRange location;         // Content-Location
    int32_t body;                 // offset of the body, -1 none yet
    // Has a meaning only when body is not -1; a part without a body has length 0.
    int32_t body_end;
};

// How the root part is chosen.
struct PartChoice {
    // The first wish that is set decides alone: start, then type, then the load's URL.
    // consider_part does not fall through from one to the next.
    HeaderRange start;            // wanted Content-ID (brackets removed), or empty
    int32_t type;                 // wanted media type, -1 any
    // Null when the load has no URL; no part can then match by location.
    const char *own_url;          // the load's URL: the part after its entry is shown
    int32_t own_url_length;
    int after_own;                // 1 once the part with the load's URL went by
    int found;                    // 1: chosen holds the part
    PartInfo chosen;
    // Used when neither a Content-ID nor the URL led to a part.
    PartInfo first;               // index -1 until a part went by
};

// Gives a range into the same text without copying: "  a b \r\n" becomes "a b". Text made of
// blanks alone gives length 0.
static HeaderRange trim(const char *text, int32_t length)
{
    while (length > 0 && (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n')) {
        text++;
        length--;
    }
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t' || text[length - 1] == '\r' ||
                          text[length - 1] == '\n'))
        length--;
    return HeaderRange{text, length};
}

// Strips only a full pair: "<a@b>" becomes "a@b" and "<>" becomes empty, while "<a@b" stays as it
// is. Both sides of the Content-ID comparison go through this, so brackets on one side do not
// matter.
static HeaderRange strip_brackets(HeaderRange range)
{
    if (range.length >= 2 && range.bytes[0] == '<' && range.bytes[range.length - 1] == '>')
        return HeaderRange{range.bytes + 1, range.length - 2};
    return range;
}

// A part with no Content-Type, or one that does not parse to a known type, counts as text/plain,
// the MIME default. *charset is -1 when the part names none.
static int32_t part_type(MediaTypeRegistry *media, const PartInfo &part, int32_t *charset)
{
    int32_t type = -1;
    *charset = -1;
    if (part.type.length > 0)
        (void)ContentType_Parse(media, part.type.bytes, part.type.length, &type, charset);
    if (type < 0)
        type = MediaTypes_Lookup(media, "text/plain", 10, MEDIA_BY_NAME);
    return type;
}

// Decides on a finished part; 1 when it is the one to show.
static int consider_part(MediaTypeRegistry *media, PartChoice *choice, const PartInfo &part)
{
    // Remembered before the tests, so that the fallback in choose_part has it even when no part
    // matches.
    if (choice->first.index < 0)
        choice->first = part;
    // Returns whether or not the part matches: with a start given, type and URL are not looked at.
    if (choice->start.length > 0)
        return Str_Equal(part.id.bytes, part.id.length, choice->start.bytes, choice->start.length);
    int32_t charset;
    if (choice->type >= 0)
        return part_type(media, part, &charset) == choice->type;
    // Tested before the URL, so the part that matches the URL is not shown itself. If part 0 has
    // the load's URL as its location, the call for part 0 sets the flag and returns 0, and the
    // call for part 1 returns 1. This needs the calls to come in document order.
    if (choice->after_own)
        return 1;
    if (choice->own_url && Str_Equal(part.location.bytes, part.location.length, choice->own_url,
                                     choice->own_url_length))
        choice->after_own = 1;   // the next part is the one
    return 0;
}

// The stored values are ranges into the split's input, trimmed but not copied. When a header is
// repeated, the last one counts. Other headers are ignored.
static void note_header(PartInfo *part, const MultipartToken *t)
{
    HeaderRange value = trim(t->value, t->value_length);
    if (Str_EqualNoCase(t->name, t->name_length, "Content-Type", 12))
        part->type = value;
    else if (Str_EqualNoCase(t->name, t->name_length, "Content-ID", 10))
        part->id = strip_brackets(value);
    else if (Str_EqualNoCase(t->name, t->name_length, "Content-Location", 16))
        part->location = value;
}

// Splits the entity in input[0, length) and chooses its root part.
// 1 when chosen, 0 when no part qualifies, -6 when the parse ran out of memory.
static int choose_part(MediaTypeRegistry *media, const char *input, int32_t length, PartChoice *choice)
{
    MultipartParser parser;
    MultipartParser_Init(&parser, &MultipartDefaultTable);
    TextWindow in = {input, length, 0, length};
    // With index -1, the tokens before the first delimiter, such as the entity's own headers and
    // the preamble, are passed over by the branches below.
    PartInfo part = {-1, {}, {}, {}, -1, -1};
    int in_headers = 0, result = 0;
    while (in.position < in.end && !choice->found) {
        int r = Multipart_ParseBody(&parser, &in, 1);
        if (r == MIME_NO_MEMORY || r == MIME_TOO_DEEP) {
            // Nesting that is too deep leaves result at 0, so the part gathered up to then and the
            // first part are still considered after the loop. Running out of memory skips both.
            result = r == MIME_NO_MEMORY ? ST_NO_MEMORY : 0;
            break;
        }
        // The input ended inside a part; the check after the loop still considers it.
        if (r == MIME_MORE)
            break;
        const MultipartToken *t = MultipartParser_CurrentToken(&parser);
        // Offsets are kept rather than pointers. They count from the start of the input, so they
        // include the header block that split_input put in front.
        int32_t begin = (int32_t)(t->text - input), end = begin + t->text_length;
        int depth = MultipartParser_PartDepth(&parser);
        // Only delimiters of the outermost multipart separate parts. A nested multipart's
        // delimiters and headers fall to the last branch and count as body bytes, so it comes out
        // whole as one part.
        if (r == MIME_DONE && (t->kind == MULTIPART_DELIMITER || t->kind == MULTIPART_CLOSE) && depth <= 1) {
            // A delimiter ends the part before it. At the first delimiter the index is still -1
            // and there is nothing to consider.
            if (part.index >= 0 && consider_part(media, choice, part)) {
                choice->chosen = part;
                choice->found = 1;
            }
            // Takes the index from -1 to 0 at the first delimiter. The empty ranges point at the
            // input instead of null, so they can be compared and passed on like the others.
            part = PartInfo{part.index + 1, {input, 0}, {input, 0}, {input, 0}, -1, -1};
            in_headers = t->kind == MULTIPART_DELIMITER;
            // No part is open after the closing delimiter, so the epilogue is not collected and
            // the check after the loop does not consider a part twice.
            if (t->kind == MULTIPART_CLOSE)
                part.index = -1;
        } else if (r == MIME_DONE && part.index >= 0 && in_headers &&
                   (t->kind == MULTIPART_HEADER || t->kind == MULTIPART_LAST_HEADER)) {
            note_header(&part, t);
            // The last header turns this off, so that later text which looks like a header, in a
            // nested message for instance, stays in the body.
            in_headers = t->kind == MULTIPART_HEADER;
        } else if (r == MIME_DONE && part.index >= 0 && t->kind != MULTIPART_EPILOGUE) {
            // The body runs from the first token after the headers to the end of the latest one:
            // tokens at 120 to 150 and 150 to 180 give body 120 and body_end 180.
            in_headers = 0;
            if (part.body < 0)
                part.body = begin;
            part.body_end = end;
        }
        // The next parse starts where this token ended; without this step the loop would read the
        // same token again.
        in.position = end;
    }
    if (!choice->found && result == 0 && part.index >= 0 && consider_part(media, choice, part)) {
        choice->chosen = part;   // a last part without its close delimiter
        choice->found = 1;
    }
    // The part's ranges point into the input, not into the parser, so they outlast it.
    MultipartParser_Free(&parser);
    // A wanted type that no part has gets no fallback: then the answer is 0 and nothing is shown.
    // A start or URL without a match settles for the first part.
    if (!choice->found && result == 0 && choice->type < 0 && choice->first.index >= 0) {
        // No part has the start's Content-ID or the load's URL: the first one.
        choice->chosen = choice->first;
        choice->found = 1;
    }
    return choice->found ? 1 : result;
}

// The bytes the parser reads: the response's Content-Type as a header
// block, then the body (a message/rfc822 body carries its own headers).
static char *split_input(LoadHandle *load, int message, int32_t *length_out)
{
    HeaderSpan span = {0, 0};
    int has_type = !message && Loader_GetResponseHeader(load, "Content-Type", 0, &span);
    // 14 is the length of "Content-Type: " and 4 that of the blank line's "\r\n\r\n". For the
    // value "multipart/mixed; boundary=b", 27 bytes long, head is 45 and the body starts there.
    int32_t head = has_type ? 14 + span.length + 4 : 0;
    int32_t body = LoadHandle_GetReceivedLength(load);
    HeapHandle data = LoadHandle_GetData(load);
    if (body < 0 || !data)
        body = 0;
    // The sum is made in 64 bits so that it cannot overflow an int32_t. The extra byte keeps the
    // size above 0 when there is neither header nor body; it is not counted in the length. The
    // caller frees the buffer with Heap_Free.
    char *input = (char *)Heap_Alloc((int64_t)head + body + 1);
    if (!input)
        return nullptr;
    if (has_type) {
        // The text is locked just for the copy, and span.offset counts from its start.
        HeapHandle text = load->job->stream->header_text;
        std::memcpy(input, "Content-Type: ", 14);
        std::memcpy(input + 14, (const char *)Heap_Lock(text) + span.offset, (size_t)span.length);
        Heap_Unlock(text);
        std::memcpy(input + 14 + span.length, "\r\n\r\n", 4);
    }
    if (body > 0) {
        std::memcpy(input + head, Heap_Lock(data), (size_t)body);
        Heap_Unlock(data);
    }
    *length_out = head + body;
    return input;
}

// The multipart/related parameters of the response: start (without its
// angle brackets when it has them; an empty one counts as none) and type.
// -596 for an unknown type, else 1.
static int related_params(MediaTypeRegistry *media, const char *input, int32_t length, PartChoice *choice)
{
    // The header block split_input put first: "Content-Type: value\r\n\r\n".
    const char *value = input + 14;
    int32_t n = 0;
    // Stops at the '\r' that follows the value. Both callers put one there, and the length test
    // ends the scan if it is absent.
    while (14 + n < length && value[n] != '\r')
        n++;
    MultipartParams params;
    // The whole header value goes in through the boundary field, and start and type are read from
    // the same struct after the parse.
    params.boundary = HeaderRange{value, n};
    // Unreadable parameters are not an error: the choice stays empty and the default rules pick
    // the part.
    if (!Http_ParseMultipartParams(&params))
        return 1;
    HeaderRange start = strip_brackets(params.start);
    // A start makes the type irrelevant, so an unknown type next to it does not fail the load. The
    // range points into the input, which must outlive the choice.
    if (start.length > 0) {
        choice->start = start;
        return 1;
    }
    if (params.type.length > 0) {
        choice->type = MediaTypes_Lookup(media, params.type.bytes, params.type.length, MEDIA_BY_NAME);
        if (choice->type < 0)
            return CONTENT_UNHANDLED_STATUS;
    }
    return 1;
}

// A memory resource with the chosen part's bytes, the multipart load's
// flags and fragment.
static LoadHandle *open_part(ContentHandlerRegistry *registry, LoadHandle *load, const char *input,
                             const PartInfo &part)
{
    // Room for "cid:" and the longest id taken over, 4 + 256 bytes. There is no terminating zero;
    // the length travels beside the text.
    char url[16 + 256];
    int32_t url_length;
    // Without a usable Content-ID the part is named by its index, so the third part becomes
    // "cid:2".
    if (part.id.length > 0 && part.id.length <= 256) {
        std::memcpy(url, "cid:", 4);
        std::memcpy(url + 4, part.id.bytes, (size_t)part.id.length);
        url_length = 4 + part.id.length;
    } else {
        char digits[12];
        int32_t n = 0;
        // Digits come out lowest first and are turned round below: 12 gives '2', '1' and then
        // "12". The n == 0 test makes index 0 yield one digit. Ten digits are the most a 32-bit
        // number needs.
        for (uint32_t v = (uint32_t)part.index; n == 0 || v; v /= 10)
            digits[n++] = (char)('0' + v % 10);
        std::memcpy(url, "cid:", 4);
        for (int32_t i = 0; i < n; i++)
            url[4 + i] = digits[n - 1 - i];
        url_length = 4 + n;
    }
    Atom atom = Atom_Intern(url, url_length, 0);
    if (!atom)
        return nullptr;
    int32_t charset;
    int32_t type = part_type(registry->media_types, part, &charset);
    LoadHandle *handle = nullptr;
    int code = Loader_CreateMemoryResource(load->job->loader, atom, type, charset >= 0 ? charset : -2,
                                           load->flags, &handle);
    // Gives back the reference from Atom_Intern before the result is tested, so both outcomes drop
    // it.
    Atom_AddRef(atom, -1);
    if (code < 0)
        return nullptr;
    // A part of headers alone has body -1 and becomes an empty resource.
    int32_t body = part.body < 0 ? 0 : part.body_end - part.body;
    int ok = body == 0 || LoadHandle_WriteData(handle, input + part.body, body);
    // Ends the data even after a failed write; the handle is then released below.
    LoadHandle_EndData(handle);
    if (ok && load->fragment) {
        // The new load gets its own copy, since the multipart load may be gone before it.
        handle->fragment = HStr_Duplicate(load->fragment);
        handle->fragment_charset = load->fragment_charset;
        ok = handle->fragment != nullptr;
    }
    if (!ok) {
        LoadHandle_Release(handle);
        return nullptr;
    }
    return handle;
}

// A multipart/related load is served part by part from its archive store
// while it arrives: its root part (by the start or type parameter, else
// the first part) goes to the frame at once, and the documents inside ask
// the store for the rest. 1 with *code the handler's answer; 0 without an
// archive handler.
static int open_related_root(ContentHandlerRegistry *registry, LoadHandle *load, DocumentFrame *frame, int *code)
{
    EngineContext *ctx = load->job->loader ? static_cast<EngineContext *>(load->job->loader->owner) : nullptr;
    // Returning 0 sends ContentHandler_Cid on to the whole-body split.
    if (!ctx || !ctx->archive_handler.owner.destroy)
        return 0;
    // The start and type parameters, read from "Content-Type: value\r" as
    // the whole-body split reads them.
    HeaderSpan span = {0, 0};
    int has_type = Loader_GetResponseHeader(load, "Content-Type", 0, &span);
    // One byte past the value holds the '\r' at which related_params stops. Without the header the
    // length is 0 and related_params is not called.
    int32_t length = has_type ? 14 + span.length + 1 : 0;
    char *input = (char *)Heap_Alloc(length + 1);
    if (!input) {
        *code = ST_NO_MEMORY;
        return 1;
    }
    if (has_type) {
        std::memcpy(input, "Content-Type: ", 14);
        std::memcpy(input + 14, (const char *)Heap_Lock(load->job->stream->header_text) + span.offset,
                    (size_t)span.length);
        Heap_Unlock(load->job->stream->header_text);
        input[14 + span.length] = '\r';
    }
    PartChoice choice;
    // This choice serves just to check the type parameter through related_params; the part it
    // describes is not used here.
    std::memset(&choice, 0, sizeof choice);
    choice.type = -1;
    int result = has_type ? related_params(registry->media_types, input, length, &choice) : 1;
    // choice.start may point into this buffer, so the choice must not be read after this.
    Heap_Free(input);
    if (result == CONTENT_UNHANDLED_STATUS) {
        // The job gets the status, and ST_NOT_FOUND then leads ContentRegistry_DispatchLoad to the
        // unhandled path.
        LoadJob_FailWithStatus(load->job, CONTENT_UNHANDLED_STATUS);
        *code = ST_NOT_FOUND;
        return 1;
    }
    if (result != 1) {
        *code = result;
        return 1;
    }
    // The store reads start and type itself (from the response, or from
    // the archive's own header block) and chooses the root part.
    ResourceObject store = Multipart_CreateStore(&ctx->archive_handler, load);
    LoadHandle *root = nullptr;
    *code = store ? Multipart_OpenRoot(store, load, &root) : ST_NO_MEMORY;
    // The reference from Multipart_CreateStore is given back whether or not the root opened.
    if (store)
        Resource_Release(store);
    if (*code != ST_OK)
        return 1;
    const ContentFrameHooks *hooks = registry->frames;
    // The window goes on loading while the archive's load gives way to its
    // root part's: it is not told that its loads ended in between.
    BrowserWindow *window = frame ? frame->window : nullptr;
    if (window)
        BrowserWindow_CountLoad(window, 1, frame, nullptr, 0);
    int put = frame && hooks && hooks->put_load && hooks->put_load(frame, root);
    // Matches the count added above, whatever put_load answered. Leaving it out on a failure would
    // keep the window loading.
    if (window)
        BrowserWindow_CountLoad(window, -1, frame, nullptr, 0);
    // The frame did not take the root, so it is released here. A missing frame or hook is reported
    // as not found; a hook that refused is reported as out of memory.
    if (!put) {
        LoadHandle_Release(root);
        *code = frame && hooks && hooks->put_load ? ST_NO_MEMORY : ST_NOT_FOUND;
        return 1;
    }
    *code = ST_NOT_YET;
    return 1;
}

// Handles the multipart types and messages in one of two ways: from the archive store while data
// arrives, or by splitting the finished body. ST_NOT_YET stands both for a body that is still
// incomplete and for a part that the frame now loads in place of this one.
int ContentHandler_Cid(const ContentHandlerRecord *handler, LoadHandle *load, DocumentFrame *frame)
{
    ContentHandlerRegistry *registry = handler->registry;
    // Everything below reads the job: its URL, loader, header text and status.
    if (!load->job)
        return ST_INVALID;
    // A web archive (multipart/related, or a message/rfc822 file whose own
    // header block declares it) is served from its archive store, so that
    // its page finds its images and sheets among the parts.
    int related_code = 0;
    int32_t own_type = LoadHandle_GetContentType(load);
    // Tried before the completeness test, because the store works on a load that is still
    // arriving. It declines only when the engine has no archive handler.
    if ((own_type == MEDIA_MULTIPART_RELATED || own_type == MEDIA_RFC822) &&
        open_related_root(registry, load, frame, &related_code))
        return related_code;
    // The split reads the received bytes once, so it needs all of them.
    if (!LoadHandle_IsComplete(load))
        return ST_NOT_YET;
    int32_t type = LoadHandle_GetContentType(load);
    int32_t length = 0;
    // For type 25 the response's header is not put in front, and the parser starts with the
    // headers in the body itself.
    char *input = split_input(load, type == 25, &length);
    if (!input)
        return ST_NO_MEMORY;
    PartChoice choice;
    std::memset(&choice, 0, sizeof choice);
    choice.type = -1;
    // Zero would read as a part that had already gone by, and consider_part would then not record
    // the real first one.
    choice.first.index = -1;
    int result = 1;
    if (type == 27)
        result = related_params(registry->media_types, input, length, &choice);
    if (result == CONTENT_UNHANDLED_STATUS) {
        LoadJob_FailWithStatus(load->job, CONTENT_UNHANDLED_STATUS);
        Heap_Free(input);
        return ST_NOT_FOUND;
    }
    if (result == 1) {
        // The load's URL stays locked while the parts are compared with it.
        Atom own = load->job->url;
        if (own) {
            // The atom's text starts at ATOM_TEXT_OFFSET from the locked address.
            choice.own_url = (const char *)Heap_Lock(own) + ATOM_TEXT_OFFSET;
            choice.own_url_length = Atom_Length(own);
        }
        result = choose_part(registry->media_types, input, length, &choice);
        // choice.own_url is not valid past this point; what follows reads only choice.chosen.
        if (own)
            Heap_Unlock(own);
    }
    // Opened before the input is freed, because the chosen part is a set of ranges and offsets
    // into it.
    LoadHandle *part = result == 1 ? open_part(registry, load, input, choice.chosen) : nullptr;
    Heap_Free(input);
    // These tests come before the one for a null part, which is null in these cases too and would
    // otherwise be reported as out of memory.
    if (result == 0)
        return ST_NOT_FOUND;       // no part qualifies
    if (result < 0)
        return result;
    if (!part)
        return ST_NO_MEMORY;
    const ContentFrameHooks *hooks = registry->frames;
    // A frame that takes the part drops this load in its favour, so neither the load nor the part
    // is touched after a success.
    if (!frame || !hooks || !hooks->put_load || !hooks->put_load(frame, part)) {
        LoadHandle_Release(part);
        return frame && hooks && hooks->put_load ? ST_NO_MEMORY : ST_NOT_FOUND;
    }
    return ST_NOT_YET;
}
