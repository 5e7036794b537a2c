// plugin_registry.cpp: the plug-in registry: registration of descriptors,
// the entries their '|' lists give, the lookups, the choice of a plug-in
// for an embedded object and the binding of media types to the plug-in
// content handler.
//
// Invariants of an engine registry:
//  1. plugins, mime_types and class_ids are fixed blocks of engine memory
//     with room for plugin_room, type_room and class_room records; every
//     text they point to is the registry's own fixed copy.
//  2. Each plug-in's media-type entries are consecutive, starting at its
//     descriptor's mime_list (likewise class identifiers at class_list),
//     and each entry names its plug-in.
//  3. A failed registration leaves every count and block as it was.
#include "engine/viewer/plugin_registry.h"

#include <cstring>
#include <initializer_list>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/core/content_registry.h"
#include "engine/core/engine_context.h"
#include "engine/net/media_type.h"
#include "engine/net/load_request.h"
#include "engine/viewer/mng_plugin.h"
#include "engine/viewer/plugin_instances.h"
#include "engine/viewer/viewer.h"

namespace {

// The lengths are compared first, so memcmp never reads past either text. A null pointer or
// negative length counts as no match, which lets the lookups below pass their arguments through
// unchecked.
bool same_text(const char *text, const char *bytes, int32_t length, bool ignore_case)
{
    if (!text || !bytes || length < 0 || std::strlen(text) != (size_t)length)
        return false;
    return ignore_case ? Str_EqualNoCase(text, length, bytes, length) != 0
                       : std::memcmp(text, bytes, (size_t)length) == 0;
}

// The parameter is unsigned so that bytes from 0x80 up, as in UTF-8 text, are not negative and
// taken for blanks. Control characters such as tab and newline do count as blank.
bool is_blank(uint8_t c) { return c <= ' '; }

// A fixed NUL-terminated copy of n bytes, or null.
char *copy_text(const char *bytes, int32_t n)
{
    // The sum is made in 64 bits so that the extra byte for the NUL cannot overflow. An empty text
    // still gets its own one-byte block, so a null result means that memory ran out and nothing
    // else.
    auto *copy = (char *)Heap_Alloc((int64_t)n + 1);
    if (!copy)
        return nullptr;
    if (n > 0)
        std::memcpy(copy, bytes, (size_t)n);
    copy[n] = 0;
    return copy;
}

void free_text(const char *text)
{
    if (text)
        Heap_Free(const_cast<char *>(text));
}

// A locked HandleString's text ("" for none); unlock with unlock_text.
const char *lock_text(HandleString s, int32_t *length)
{
    // A null handle yields a real empty string rather than null, so callers can walk or copy it
    // without a special case. The matching unlock_text ignores null handles for the same reason.
    if (!s) {
        *length = 0;
        return "";
    }
    *length = HStr_Length(s);
    return (const char *)Heap_Lock(s);
}
void unlock_text(HandleString s)
{
    if (s)
        Heap_Unlock(s);
}

// A '|'-separated list being walked: the next token, trimmed.
struct ListWalk {
    const char *p;
    int32_t left;
    bool more;      // another token follows (a '|' was seen)
};
// Cuts at the next bar and steps past it, then trims only the token handed out. With " a | b" (6
// bytes) the bar is at 3: the token is "a", p moves on by 4, left becomes 2 and more is true; the
// next call gives "b" and leaves left at 0. The token points into the list and has no NUL, so it
// lasts only while the list is locked.
void next_token(ListWalk *w, const char **token, int32_t *length)
{
    const char *bar = (const char *)std::memchr(w->p, '|', (size_t)w->left);
    int32_t n = bar ? (int32_t)(bar - w->p) : w->left;
    const char *t = w->p;
    int32_t len = n;
    while (len > 0 && is_blank((uint8_t)t[0]))
        t++, len--;
    while (len > 0 && is_blank((uint8_t)t[len - 1]))
        len--;
    *token = t;
    *length = len;
    // Set from the bar and not from the bytes left, so that "a|" still has a second, empty token.
    // Calling again once more is false does no harm: it gives an empty token.
    w->more = bar != nullptr;
    w->p += bar ? n + 1 : n;
    w->left -= bar ? n + 1 : n;
}

// Grows an array of records to hold need of them: 1, or 0 (unchanged).
template <typename T>
int reserve(T **array, int32_t *room, int32_t need)
{
    if (need <= *room)
        return 1;
    // Room starts at 8 and doubles, so a ninth record moves the array to a block of 16.
    int32_t grown = *room ? *room * 2 : 8;
    while (grown < need)
        grown *= 2;
    auto *bigger = (T *)Heap_Alloc((int64_t)grown * (int64_t)sizeof(T));
    // The old block has not been touched yet, so on failure the array and its room stay valid as
    // they were.
    if (!bigger)
        return 0;
    // The whole old room is copied, not just the records in use, because this function does not
    // know the count. Pointers to records taken before the call are stale once the block has
    // moved.
    if (*array && *room)
        std::memcpy(bigger, *array, (size_t)*room * sizeof(T));
    if (*array)
        Heap_Free(*array);
    *array = bigger;
    *room = grown;
    return 1;
}

// The registry holds these blocks through pointers to const. Casting that away is right only for
// blocks that reserve allocated, not for a fixed listing.
PluginInfo *own_plugins(PluginRegistry *r) { return const_cast<PluginInfo *>(r->plugins); }
PluginMimeType *own_types(PluginRegistry *r) { return const_cast<PluginMimeType *>(r->mime_types); }

// Gives null for a registry without an engine; callers then skip all binding to content handlers.
ContentHandlerRegistry *content_of(const PluginRegistry *r)
{
    return r->engine ? &r->engine->registries.content : nullptr;
}

// Copes with a half-built entry, since null texts are skipped, and clears the record so that no
// freed pointer is left in it.
void free_mime_entry(PluginMimeType *m)
{
    free_text(m->type);
    free_text(m->suffixes);
    free_text(m->description);
    *m = PluginMimeType{};
}

// Makes a media-type entry from its three tokens at the end of the array
// (the caller has reserved room) and binds a known type to the plug-in
// content handler, keeping the handler before. 1, or 0 out of memory.
int new_mime_entry(PluginRegistry *r, int32_t plugin, const char *type, int32_t type_length, const char *ext,
                   int32_t ext_length, const char *name, int32_t name_length)
{
    PluginMimeType m = {};
    m.type = copy_text(type, type_length);
    m.suffixes = copy_text(ext, ext_length);
    m.description = copy_text(name, name_length);
    m.plugin = plugin;
    // The three copies are tested together, after all were tried, so one clean-up path serves
    // whichever of them failed.
    if (!m.type || !m.suffixes || !m.description) {
        free_mime_entry(&m);
        return 0;
    }
    ContentHandlerRegistry *content = content_of(r);
    if (content && r->content_handler) {
        // A type the engine does not know gets a negative id. Its entry is still made, for
        // embedded objects, but nothing is bound and handler_before stays 0.
        int32_t id = MediaTypes_Lookup(&r->engine->media_types, type, type_length, MEDIA_BY_NAME);
        int32_t before = 0;
        // The entry is not in the array yet, so a failed binding has only its texts to free and
        // the count needs no correction.
        if (id >= 0 && !ContentRegistry_Register(content, id, r->content_handler, &before)) {
            free_mime_entry(&m);
            return 0;
        }
        m.handler_before = before;
    }
    // The count goes up only when the entry is complete and bound, so drop_mime_entries meets
    // finished entries only.
    own_types(r)[r->mime_type_count++] = m;
    return 1;
}

// Undoes the entries made since count (registration failed): their
// bindings go back to the handler before.
void drop_mime_entries(PluginRegistry *r, int32_t count)
{
    ContentHandlerRegistry *content = content_of(r);
    // Entries go last to first, which matters when a type is listed twice. If the type had handler
    // 5, the first entry keeps 5 and the second keeps the plug-in handler; undoing the second and
    // then the first ends at 5, while the other order would leave the plug-in handler bound.
    while (r->mime_type_count > count) {
        PluginMimeType *m = &own_types(r)[--r->mime_type_count];
        if (content && r->content_handler) {
            int32_t id = MediaTypes_Lookup(&r->engine->media_types, m->type, Str_Length(m->type), MEDIA_BY_NAME);
            // A binding is put back only while it is still the plug-in handler; one that has since
            // been changed to something else is left alone.
            if (id >= 0 && ContentRegistry_Lookup(content, id) == r->content_handler)
                (void)ContentRegistry_Register(content, id, m->handler_before, nullptr);
        }
        free_mime_entry(m);
    }
}

void drop_class_ids(PluginRegistry *r, int32_t count)
{
    // Class identifiers bind no content handler, so undoing them only takes freeing the texts and
    // lowering the count.
    while (r->class_id_count > count) {
        PluginClassId *c = &r->class_ids[--r->class_id_count];
        free_text(c->class_id);
        *c = PluginClassId{};
    }
}

// Step 2 of registration: the media types, extension groups and file-open
// names walked together while all three have another token.
int add_mime_entries(PluginRegistry *r, int32_t plugin, const PluginDescriptor *d)
{
    int32_t tl, el, nl;
    // All three lists stay locked for the whole walk, because the tokens point into them while
    // reserve and the text copies allocate memory.
    const char *types = lock_text(d->media_types, &tl);
    const char *exts = lock_text(d->extensions, &el);
    const char *names = lock_text(d->open_names, &nl);
    ListWalk wt = {types, tl, false}, we = {exts, el, false}, wn = {names, nl, false};
    int ok = 1;
    // The body runs before any test for a further token, so empty or absent lists still give one
    // entry with empty texts. PLUGIN_MAX_ENTRIES bounds the walk however long the lists are.
    for (uint32_t n = 0; ok && n < PLUGIN_MAX_ENTRIES; n++) {
        const char *t, *e, *o;
        int32_t tn, en, on;
        next_token(&wt, &t, &tn);
        next_token(&we, &e, &en);
        next_token(&wn, &o, &on);
        // Room must be reserved first, since new_mime_entry stores at the end of the array without
        // checking. The array may move here, so its address is read afresh from the registry each
        // time.
        ok = reserve(const_cast<PluginMimeType **>(&r->mime_types), &r->type_room, r->mime_type_count + 1) &&
             new_mime_entry(r, plugin, t, tn, e, en, o, on);
        // The shortest list decides. Types "a/b|c/d" with the single extension group "x" give one
        // entry, and "c/d" is dropped.
        if (!wt.more || !we.more || !wn.more)
            break;
    }
    unlock_text(d->open_names);
    unlock_text(d->extensions);
    unlock_text(d->media_types);
    return ok;
}

int add_class_ids(PluginRegistry *r, int32_t plugin, const PluginDescriptor *d)
{
    // Without a list there are no entries and that is a success, unlike the media types, where an
    // absent list still gives one entry.
    if (!d->class_ids)
        return 1;
    int32_t length;
    const char *ids = lock_text(d->class_ids, &length);
    ListWalk w = {ids, length, false};
    int ok = 1;
    for (uint32_t n = 0; ok && n < PLUGIN_MAX_ENTRIES; n++) {
        const char *t;
        int32_t tn;
        next_token(&w, &t, &tn);
        char *copy = nullptr;
        // The copy is made only once there is room for it, so a failure at either point leaves no
        // text without an owner.
        ok = reserve(&r->class_ids, &r->class_room, r->class_id_count + 1) && (copy = copy_text(t, tn)) != nullptr;
        if (ok)
            r->class_ids[r->class_id_count++] = PluginClassId{copy, plugin, 0};
        if (!w.more)
            break;
    }
    unlock_text(d->class_ids);
    return ok;
}

// Gives up what a registered descriptor owns: its six strings and one reference to the library
// atom. The descriptor block itself is the caller's to free.
void free_descriptor_strings(PluginDescriptor *d)
{
    for (HandleString s : {d->name, d->description, d->media_types, d->extensions, d->class_ids, d->open_names})
        if (s)
            Heap_FreeHandleAndBlock(s);
    if (d->library)
        Atom_AddRef(d->library, -1);
}

// The display handler of the wrapper builder (the page around an image or
// plug-in content, shown by the HTML viewer): found, else made; 0 when the
// engine has no wrapper builder or memory runs out.
int32_t wrapper_handler(const PluginRegistry *r, ContentHandlerRegistry *content)
{
    DocumentBuilder *wrapper = r->engine ? r->engine->registries.builders.image : nullptr;
    if (!wrapper)
        return 0;
    // The record is zeroed and then given the same builder and null parameter that a new handler
    // would get, so a handler made by an earlier call is found again and not added once per
    // document.
    ContentHandlerRecord templ{};
    templ.kind = CONTENT_HANDLER_DISPLAY;
    templ.display.builder = wrapper;
    templ.display.parameter = nullptr;
    int32_t found = ContentRegistry_FindHandler(content, &templ);
    return found ? found : ContentRegistry_NewDisplayHandler(content, wrapper, nullptr, ContentRegistry_ViewerNodeSize);
}

// The plug-in content handler: a whole document of a type a plug-in takes
// is shown as the wrapper page, whose one object of 100% by 100% runs the
// plug-in. Without a wrapper builder the load goes to the handler the type
// had before the plug-in took it, else the unhandled way.
int plugin_document(const ContentHandlerRecord *handler, LoadHandle *load, DocumentFrame *frame)
{
    auto *r = (const PluginRegistry *)handler->function.context;
    // The wrapper needs a frame to show its page in; a load without one goes straight on to the
    // earlier handler.
    if (int32_t wrapper = frame ? wrapper_handler(r, handler->registry) : 0)
        return ContentRegistry_Dispatch(handler->registry, wrapper, load, frame);
    int32_t type = load ? LoadHandle_GetContentType(load) : -1;
    const char *name = type >= 0 && r->engine ? MediaTypes_Name(&r->engine->media_types, type) : nullptr;
    // When several plug-ins list the type, the first entry is found, and that is the one whose
    // handler_before dates from before any of them took the type.
    int32_t m = name ? Plugin_FindMimeTypeAll(r, name, Str_Length(name)) : 0;
    int32_t before = m ? r->mime_types[m - 1].handler_before : 0;
    // Dispatching to the plug-in handler from here would only call this function again without
    // end, so such a value is treated as no handler.
    if (before && before != r->content_handler)
        return ContentRegistry_Dispatch(handler->registry, before, load, frame);
    ContentRegistry_Unhandled(handler->registry, load, frame);
    return 0;
}

// An extension group matches the URL's extension (ignoring case).
bool group_matches(const char *group, const char *ext, int32_t ext_length)
{
    // The group may be separated by commas, blanks or both: "gif, jpg" is tried as "gif" and then
    // "jpg". A null ext matches none of the names.
    int32_t n = Str_Length(group);
    int32_t i = 0;
    bool empty = true;
    while (i < n) {
        while (i < n && (group[i] == ',' || is_blank((uint8_t)group[i])))
            i++;
        int32_t start = i;
        while (i < n && group[i] != ',' && !is_blank((uint8_t)group[i]))
            i++;
        if (i > start) {
            empty = false;
            if (ext && Str_EqualNoCase(group + start, i - start, ext, ext_length))
                return true;
        }
    }
    // A group that names no extension at all matches any URL, even one without a dot.
    return empty;
}

}  // namespace

int Plugin_InitRegistry(PluginRegistry *registry, EngineContext *engine)
{
    *registry = PluginRegistry{};
    // The engine and host tables are set before anything can fail, because Plugin_FreeRegistry
    // uses them to tell a registry that was set up from one that was not.
    registry->engine = engine;
    registry->browser_functions = &PluginHost_BrowserFunctions;
    registry->host_services = &PluginHost_Services;
    registry->pointer_shape = POINTER_SHAPE_KEEP;
    PluginHost_Registry = registry;
    if (engine) {
        // The registry's address becomes the handler's context and plugin_document casts it back,
        // so the registry must stay at this address for as long as the handler can be called.
        registry->content_handler = ContentRegistry_NewFunctionHandler(&engine->registries.content, plugin_document,
                                                                       nullptr, (intptr_t)registry);
        if (!registry->content_handler)
            return 0;
    }
    return 1;
}

void Plugin_FreeRegistry(PluginRegistry *registry)
{
    if (!registry->engine && !registry->browser_functions)
        return;   // never set up (or a fixed listing)
    // Objects and instances go first, while the plug-in records and descriptors they belong to
    // still exist.
    Plugin_FreeObjects(registry);
    Plugin_DestroyAllInstances(registry);
    free_text(registry->user_agent);
    for (int32_t p = 0; p < registry->plugin_count; p++) {
        PluginInfo *info = &own_plugins(registry)[p];
        // The string handles are read from the descriptor, so they must be released before its
        // block is freed on the next line.
        free_descriptor_strings(info->descriptor);
        Heap_Free(info->descriptor);
        free_text(info->name);
        free_text(info->description);
        free_text(info->filename);
    }
    for (int32_t m = 0; m < registry->mime_type_count; m++)
        free_mime_entry(&own_types(registry)[m]);
    drop_class_ids(registry, 0);
    for (void *block : {(void *)registry->plugins, (void *)registry->mime_types, (void *)registry->class_ids})
        if (block)
            Heap_Free(block);
    // A registry set up later may have taken over the global pointer, and in that case it must
    // stay.
    if (PluginHost_Registry == registry)
        PluginHost_Registry = nullptr;
    *registry = PluginRegistry{};
}

// Everything that can fail is done before the plug-in is counted. On success the registry owns the
// descriptor's strings and library reference and releases them in Plugin_FreeRegistry; on failure
// only the copies made here are freed, so the originals remain the caller's.
int Plugin_Register(PluginRegistry *registry, const PluginDescriptor *descriptor)
{
    uint32_t size = descriptor->size;
    if (size < sizeof(uint32_t) || size > PLUGIN_DESCRIPTOR_MAX)
        return 0;
    int32_t types_before = registry->mime_type_count, classes_before = registry->class_id_count;
    int32_t plugin = registry->plugin_count + 1;
    // A caller may pass a shorter or longer descriptor than this struct. Were the struct 64 bytes,
    // a size of 40 would get a 64-byte block with the last 24 bytes zero, so absent fields read as
    // null, while a size of 80 would keep all its 80 bytes.
    uint32_t room = size > sizeof(PluginDescriptor) ? size : (uint32_t)sizeof(PluginDescriptor);
    auto *entry = (PluginDescriptor *)Heap_Alloc(room);
    PluginInfo info = {};
    if (entry) {
        std::memset(entry, 0, room);
        std::memcpy(entry, descriptor, size);
        int32_t length;
        const char *text = lock_text(entry->name, &length);
        info.name = copy_text(text, length);
        unlock_text(entry->name);
        text = lock_text(entry->description, &length);
        info.description = copy_text(text, length);
        unlock_text(entry->description);
        if (entry->library) {
            Heap_Lock(entry->library);   // the copy allocates: the atom's text must stay put
            info.filename = copy_text(Atom_Text(entry->library), Atom_Length(entry->library));
            Heap_Unlock(entry->library);
        } else {
            info.filename = copy_text("", 0);
        }
        info.descriptor = entry;
    }
    // The order counts: plug-in room is reserved before any media type is bound, so once the
    // entries are in place, storing the record cannot fail. The entries already carry the number
    // the plug-in is about to get.
    int ok = entry && info.name && info.description && info.filename &&
             reserve(const_cast<PluginInfo **>(&registry->plugins), &registry->plugin_room, plugin) &&
             add_mime_entries(registry, plugin, entry) && add_class_ids(registry, plugin, entry);
    if (!ok) {
        drop_mime_entries(registry, types_before);
        drop_class_ids(registry, classes_before);
        free_text(info.name);
        free_text(info.description);
        free_text(info.filename);
        if (entry)
            Heap_Free(entry);
        return 0;
    }
    // List positions are 1-based, with 0 for none: with 3 entries there before, this plug-in's
    // start at 4. The media-type walk makes at least one entry, so only the class list needs the
    // test.
    entry->mime_list = types_before + 1;
    entry->class_list = registry->class_id_count > classes_before ? classes_before + 1 : 0;
    own_plugins(registry)[registry->plugin_count++] = info;
    return 1;
}

int Plugin_SetUserAgent(PluginRegistry *registry, const char *text)
{
    char *copy = nullptr;
    // The copy is made before the old text is freed, so running out of memory keeps the old user
    // agent. A null text clears it.
    if (text && !(copy = copy_text(text, Str_Length(text))))
        return 0;
    free_text(registry->user_agent);
    registry->user_agent = copy;
    return 1;
}

// The first matching class identifier wins, ignoring case. want_plugin chooses between the
// plug-in's number and the 1-based number of the entry itself; 0 means no match in both cases.
int32_t Plugin_FindForType(const PluginRegistry *registry, const char *class_id, int32_t length, int want_plugin)
{
    for (int32_t c = 0; registry && class_id && c < registry->class_id_count; c++)
        if (same_text(registry->class_ids[c].class_id, class_id, length, true))
            return want_plugin ? registry->class_ids[c].plugin : c + 1;
    return 0;
}

int Plugin_MatchType(const PluginRegistry *registry, int32_t plugin, const char *class_id, int32_t length)
{
    for (int32_t c = 0; registry && class_id && c < registry->class_id_count; c++)
        if (registry->class_ids[c].plugin == plugin && same_text(registry->class_ids[c].class_id, class_id, length, true))
            return 1;
    return 0;
}

// Tries the class identifier, then the media type, then the URL's extension. entry receives the
// 1-based media-type entry that decided, and stays 0 when the class identifier did, so callers can
// tell the cases apart.
int32_t Plugin_FindForContent(const PluginRegistry *registry, const char *type, int32_t type_length,
                              const char *class_id, int32_t class_id_length, const char *url, int32_t url_length,
                              int32_t *entry)
{
    *entry = 0;
    if (!registry)
        return 0;
    if (class_id) {
        int32_t c = Plugin_FindForType(registry, class_id, class_id_length, 0);
        // A disabled class identifier does not end the search; the media type and the URL are
        // still tried.
        if (c && !(registry->class_ids[c - 1].flags & PLUGIN_TYPE_DISABLED))
            return registry->class_ids[c - 1].plugin;
    }
    if (type) {
        int32_t m = Plugin_FindMimeTypeAll(registry, type, type_length);
        if (m) {
            *entry = m;
            const PluginMimeType &t = registry->mime_types[m - 1];
            // A known type settles the matter even when disabled: the result is 0 with entry set,
            // and the URL is not consulted, so its extension cannot bring a disabled type back.
            return t.disabled || (t.flags & PLUGIN_TYPE_DISABLED) ? 0 : t.plugin;
        }
    }
    if (url && url_length >= 0) {
        const char *dot = nullptr;
        // Searching from the end finds the last dot. In "a/b.mng" (7 bytes) it is at index 3, so
        // ext starts at 4 and has length 3.
        for (int32_t i = url_length; i-- > 0;)
            if (url[i] == '.') {
                dot = url + i;
                break;
            }
        const char *ext = dot ? dot + 1 : nullptr;
        int32_t ext_length = dot ? (int32_t)(url + url_length - ext) : 0;
        for (int32_t m = 0; m < registry->mime_type_count; m++) {
            const PluginMimeType &t = registry->mime_types[m];
            if (t.disabled || (t.flags & PLUGIN_TYPE_DISABLED) || !t.suffixes)
                continue;
            if (group_matches(t.suffixes, ext, ext_length)) {
                *entry = m + 1;
                return t.plugin;
            }
        }
    }
    return 0;
}

int32_t Plugin_Count(const PluginRegistry *registry) { return registry ? registry->plugin_count : 0; }

const PluginInfo *Plugin_Info(const PluginRegistry *registry, int32_t plugin)
{
    if (!registry || plugin < 1 || plugin > registry->plugin_count)
        return nullptr;
    return &registry->plugins[plugin - 1];
}

int32_t Plugin_AllMimeTypeCount(const PluginRegistry *registry) { return registry ? registry->mime_type_count : 0; }

const PluginMimeType *Plugin_MimeTypeInfo(const PluginRegistry *registry, int32_t mime_type)
{
    if (!registry || mime_type < 1 || mime_type > registry->mime_type_count)
        return nullptr;
    return &registry->mime_types[mime_type - 1];
}

int32_t Plugin_AllMimeTypeAt(const PluginRegistry *registry, int64_t n)
{
    // The range is checked in 64 bits before the cast, so a huge index cannot wrap round to a
    // valid one.
    if (!registry || n < 0 || n >= registry->mime_type_count)
        return 0;
    return (int32_t)n + 1;
}

// Plug-in names are compared with case, unlike media types and class identifiers.
int32_t Plugin_FindByName(const PluginRegistry *registry, const char *name, int32_t length)
{
    for (int32_t p = 1; p <= Plugin_Count(registry); p++)
        if (same_text(registry->plugins[p - 1].name, name, length, false))
            return p;
    return 0;
}

int32_t Plugin_MimeTypeCount(const PluginRegistry *registry, int32_t plugin)
{
    if (!Plugin_Info(registry, plugin))
        return 0;
    int32_t count = 0;
    for (int32_t m = 0; m < registry->mime_type_count; m++)
        if (registry->mime_types[m].plugin == plugin)
            count++;
    return count;
}

int32_t Plugin_MimeTypeAt(const PluginRegistry *registry, int32_t plugin, int64_t n)
{
    if (!Plugin_Info(registry, plugin) || n < 0)
        return 0;
    for (int32_t m = 0; m < registry->mime_type_count; m++)
        if (registry->mime_types[m].plugin == plugin && n-- == 0)
            return m + 1;
    return 0;
}

int32_t Plugin_FindMimeType(const PluginRegistry *registry, int32_t plugin, const char *type, int32_t length)
{
    if (!Plugin_Info(registry, plugin))
        return 0;
    for (int32_t m = 0; m < registry->mime_type_count; m++)
        if (registry->mime_types[m].plugin == plugin && same_text(registry->mime_types[m].type, type, length, true))
            return m + 1;
    return 0;
}

// Disabled entries are found too; callers must check the flags themselves. Of duplicate types, the
// one registered first is returned.
int32_t Plugin_FindMimeTypeAll(const PluginRegistry *registry, const char *type, int32_t length)
{
    for (int32_t m = 0; registry && m < registry->mime_type_count; m++)
        if (same_text(registry->mime_types[m].type, type, length, true))
            return m + 1;
    return 0;
}

int Plugin_MediaTypeEnabled(const PluginRegistry *registry)
{
    int32_t m = Plugin_FindMimeTypeAll(registry, PLUGIN_JAVA_MEDIA_TYPE, (int32_t)sizeof PLUGIN_JAVA_MEDIA_TYPE - 1);
    return m && !registry->mime_types[m - 1].disabled && !(registry->mime_types[m - 1].flags & PLUGIN_TYPE_DISABLED);
}

// Sets who shows whole documents of a type and whether its plug-in may be used at all. Take
// plug-in handler 12 and a type bound to 7: as_document 0 stores 7 and binds 7, as_document 1 then
// binds 12, and a later 0 finds 12 bound, keeps the stored 7 and binds it again.
int Plugin_RegisterContentType(PluginRegistry *registry, int32_t type_id, int enable, int as_document)
{
    ContentHandlerRegistry *content = content_of(registry);
    if (!content || !registry->content_handler || type_id < 0)
        return 0;
    const char *name = MediaTypes_Name(&registry->engine->media_types, type_id);
    int32_t m = Plugin_FindMimeTypeAll(registry, name, Str_Length(name));
    if (!m)
        return 0;
    PluginMimeType *entry = &own_types(registry)[m - 1];
    // The type must have an entry in the content registry before its handler is looked up and
    // replaced.
    if (!ContentRegistry_FindType(content, type_id) && !ContentRegistry_NewTypeEntry(content, type_id))
        return 0;
    int32_t current = ContentRegistry_Lookup(content, type_id);
    // The plug-in handler must not be stored as its own predecessor, or the way back to the real
    // one would be lost.
    if (current != registry->content_handler)
        entry->handler_before = current;
    int32_t chosen = as_document ? registry->content_handler : entry->handler_before;
    entry->flags = as_document ? entry->flags | PLUGIN_TYPE_AS_DOCUMENT : entry->flags & ~PLUGIN_TYPE_AS_DOCUMENT;
    if (enable) {
        entry->flags &= ~PLUGIN_TYPE_DISABLED;
    } else {
        entry->flags |= PLUGIN_TYPE_DISABLED;
        // Disabling overrides as_document: documents go to the earlier handler, though the
        // AS_DOCUMENT flag set above is kept.
        chosen = entry->handler_before;
    }
    entry->disabled = (entry->flags & PLUGIN_TYPE_DISABLED) ? 1 : 0;
    return ContentRegistry_Register(content, type_id, chosen, nullptr) ? 1 : 0;
}

int Plugin_EnableMimeType(PluginRegistry *registry, const char *type, int32_t length, int enable)
{
    int32_t m = Plugin_FindMimeTypeAll(registry, type, length);
    if (!m)
        return 0;
    int32_t id = registry->engine ? MediaTypes_Lookup(&registry->engine->media_types, type, length, MEDIA_BY_NAME)
                                  : -1;
    // as_document is 0 here, so enabling and disabling both leave whole documents to the earlier
    // handler; only embedded use changes.
    if (id >= 0)
        return Plugin_RegisterContentType(registry, id, enable, 0);
    // A type the engine has no id for: no document binds it, only the entry changes.
    PluginMimeType *entry = &own_types(registry)[m - 1];
    entry->flags = enable ? entry->flags & ~PLUGIN_TYPE_DISABLED : entry->flags | PLUGIN_TYPE_DISABLED;
    entry->disabled = enable ? 0 : 1;
    return 1;
}

// Checks the invariants without changing anything, and returns 1 when they hold. A fixed listing
// without an engine is held to fewer of them, as it need not have suffixes, descriptions or
// descriptors.
int Plugin_CheckRegistry(const PluginRegistry *registry)
{
    if (!registry || registry->plugin_count < 0 || registry->mime_type_count < 0 ||
        (registry->plugin_count && !registry->plugins) || (registry->mime_type_count && !registry->mime_types))
        return 0;
    for (int32_t p = 0; p < registry->plugin_count; p++)
        if (!registry->plugins[p].name)
            return 0;
    for (int32_t m = 0; m < registry->mime_type_count; m++) {
        const PluginMimeType &t = registry->mime_types[m];
        if (!t.type || t.plugin < 1 || t.plugin > registry->plugin_count || (t.disabled != 0 && t.disabled != 1))
            return 0;
        if (registry->engine && (!t.suffixes || !t.description || t.disabled != (int32_t)(t.flags & 1)))
            return 0;
        // Plug-in numbers may only stay equal or rise along the array: 1, 1, 2 passes and 1, 2, 1
        // fails.
        if (m > 0 && t.plugin < registry->mime_types[m - 1].plugin)
            return 0;   // one plug-in's entries are consecutive, in registration order
    }
    for (int32_t c = 0; c < registry->class_id_count; c++)
        if (!registry->class_ids[c].class_id || registry->class_ids[c].plugin < 1 ||
            registry->class_ids[c].plugin > registry->plugin_count)
            return 0;
    for (int32_t p = 0; registry->engine && p < registry->plugin_count; p++) {
        const PluginDescriptor *d = registry->plugins[p].descriptor;
        // The first entry a descriptor points to must name this very plug-in; p counts from 0 and
        // plug-in numbers from 1.
        if (!d || (d->mime_list && registry->mime_types[d->mime_list - 1].plugin != p + 1))
            return 0;
    }
    return Plugin_CheckInstances(registry);
}

// ---- The engine's registry

namespace {

// Adapts Plugin_FindForContent to the viewer's hook, which wants -1 and not 0 for no plug-in.
// by_type is set for a match by media type or by URL extension, and stays 0 for one by class
// identifier.
int32_t module_find(void *, const PluginContent *content, int *by_type)
{
    PluginRegistry *r = PluginHost_Registry;
    *by_type = 0;
    int32_t entry = 0;
    const char *url = content->url ? Atom_Text(content->url) : nullptr;
    int32_t plugin = Plugin_FindForContent(r, content->type, content->type_length, content->class_id,
                                           content->class_id_length, url, url ? Atom_Length(content->url) : 0, &entry);
    if (!plugin)
        return -1;
    *by_type = entry != 0;
    return plugin;
}

int init_plugins(EngineContext *ctx)
{
    auto *r = (PluginRegistry *)Heap_Alloc(sizeof(PluginRegistry));
    if (!r)
        return 0;
    // Any step may fail part way; Plugin_FreeRegistry copes with a registry at each of these
    // stages, so one clean-up serves them all.
    if (!Plugin_InitRegistry(r, ctx) || (ctx->user_agent && !Plugin_SetUserAgent(r, ctx->user_agent)) ||
        !MngPlugin_Register(r)) {
        Plugin_FreeRegistry(r);
        Heap_Free(r);
        return 0;
    }
    // The built-in plug-in shows embedded animations; a whole MNG document
    // stays with the handler it had (the plug-in takes no whole frames).
    int32_t mng = MediaTypes_Lookup(&ctx->media_types, "video/x-mng", 11, MEDIA_BY_NAME);
    // Registering the plug-in bound the type to the plug-in handler, so this call must come after
    // it to hand whole documents back.
    if (mng >= 0 && !Plugin_RegisterContentType(r, mng, 1, 0)) {
        Plugin_FreeRegistry(r);
        Heap_Free(r);
        return 0;
    }
    // The engine gets the registry only when it is complete, so a failed start leaves the
    // context's pointer untouched.
    ctx->plugins = r;
    return 1;
}

void term_plugins(EngineContext *ctx)
{
    if (!ctx->plugins)
        return;
    Plugin_FreeRegistry(ctx->plugins);
    Heap_Free(ctx->plugins);
    ctx->plugins = nullptr;
}

// Does one round of plug-in work and returns the smaller of the two waits, so that neither a
// stream nor a timer is served late. The timer deadline is asked for last, after this round's work
// may have changed it.
int32_t plugin_step(EngineContext *ctx)
{
    PluginRegistry *r = ctx->plugins;
    if (!r || !r->instances)
        return PLUGIN_IDLE;
    Plugin_RunTimers(r);
    int32_t streams = Plugin_RunStreams(r);
    Plugin_ApplyLaidOutSizes(r);
    // Views whose boxes were scrolled away or hidden since they were painted.
    for (PluginInstance *i = r->instances; i; i = i->next)
        if (i->shown)
            Plugin_HideOffscreen(r, i->frame);
    int32_t timers = Plugin_TimerDeadline(r);
    return streams < timers ? streams : timers;
}

// The answer can arrive after the registry it was asked for has gone. The address is therefore
// only compared with the current registry, not followed, and an answer for another one is dropped.
void start_answer(EngineContext *ctx, intptr_t registry, intptr_t instance, int yes)
{
    if (ctx->plugins && (intptr_t)ctx->plugins == registry)
        Plugin_AnswerStart(ctx->plugins, (int32_t)instance, yes);
}

}  // namespace

// Only fills in hooks; no registry exists until the engine calls init_plugins through them, so
// this has to run before an engine that should have plug-ins is started.
void Plugin_Install()
{
    EngineViewerHooks.init_plugins = init_plugins;
    EngineViewerHooks.term_plugins = term_plugins;
    EngineViewerHooks.plugin_step = plugin_step;
    EngineViewerHooks.plugin_start_answer = start_answer;
    ViewerPluginModule.find_for_content = module_find;
    Plugin_InstallPageHooks();
    Plugin_InstallViewHooks();
}
