// plugin_registry.h: the registered plug-ins, the media types, file
// extensions and class identifiers each takes, and the choice of a
// plug-in for an embedded object.
//
// One PluginRegistry lives in the engine context (made at start, freed at
// the end). Each plug-in registers a PluginDescriptor; the registry keeps a
// copy of it (the caller's size word says how large) and splits its '|'
// lists into entries: media-type entries (type, extension group, file-open
// name), all plug-ins' entries in one array in registration order, and
// class-identifier entries. Plug-ins and entries are named by 1-based ids
// (0: none). A registered plug-in stays until the registry is freed.
//
// The first four fields are the listing the script bindings read
// (navigator.plugins and navigator.mimeTypes); a fixed listing with only
// those (Plugin_FakeRegistry) answers every lookup below as well.
//
//   int32_t p = Plugin_FindByName(r, "MNG plugin", 10);
//   int32_t m = Plugin_MimeTypeAt(r, p, 0);       // its first media type
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/viewer/plugin_host.h"

struct EngineContext;
struct PluginRegistry;
struct PluginDescriptor;
struct PluginInstance;

// The descriptor's load entry: loads the plug-in before its first instance
// starts (non-zero on success). The unload entry runs after its last
// instance has gone.
typedef int (*PluginLoadFn)(PluginRegistry *registry, int32_t plugin, PluginDescriptor *entry, int32_t instance);
typedef void (*PluginUnloadFn)(PluginRegistry *registry, int32_t plugin, PluginDescriptor *entry,
                               int32_t instance);

// Descriptor option bit: every instance gets instance flag PLUGIN_INST_OPTION.
enum : uint32_t { PLUGIN_OPT_INSTANCE_FLAG = 1 };
// Bounds: bytes of a descriptor the registry copies, and entries one
// plug-in's '|' lists give (more are left out).
enum : uint32_t { PLUGIN_DESCRIPTOR_MAX = 4096, PLUGIN_MAX_ENTRIES = 64 };

// What a registering caller fills (zeroed first) and hands to
// Plugin_Register. The six strings pass to the registry with it, which
// frees them at the end; when registration fails they stay the caller's.
struct PluginDescriptor {
    uint32_t size;               // bytes of the caller's record; the copy is that large
    uint32_t options;            // PLUGIN_OPT_*
    HandleString name;
    HandleString description;
    HandleString media_types;    // '|'-separated
    HandleString extensions;     // '|'-separated groups, one per media type; a group lists
                                 // extensions separated by commas or blanks
    HandleString class_ids;      // '|'-separated, or 0
    HandleString open_names;     // '|'-separated file-dialog texts, one per media type
    PluginLoadFn load;
    PluginUnloadFn unload;
    NPPluginFuncs functions;
    intptr_t caller_word1;       // the caller's (a library's shutdown entry)
    Atom library;                // path of the library, 0 for a built-in plug-in; released at the end
    intptr_t caller_word2;       // the caller's (the loaded library)
    int32_t mime_list;           // set by the registry: first media-type entry id
    int32_t class_list;          // set by the registry: first class-identifier entry id, 0 none
    intptr_t spare;              // 0
    uint32_t option_word;        // handed to the plug-in by host service option_word
};

// A plug-in in the listing. In the engine's registry the texts are the
// registry's own copies and descriptor its copy of the descriptor.
struct PluginInfo {
    const char *name;
    const char *description;
    const char *filename;
    PluginDescriptor *descriptor;   // null in a fixed listing
    int32_t instances;              // started instances (the library is loaded while above 0)
};
// Media-type entry flags.
enum : uint32_t { PLUGIN_TYPE_DISABLED = 1, PLUGIN_TYPE_AS_DOCUMENT = 2 };
struct PluginMimeType {
    const char *type;            // as written
    const char *suffixes;        // the extension group
    const char *description;     // the file-open name
    int32_t plugin;              // 1-based plug-in id
    int32_t disabled;            // 1: the type is not handled (PLUGIN_TYPE_DISABLED)
    uint32_t flags;              // PLUGIN_TYPE_*
    int32_t handler_before;      // the content handler the type had before the plug-in took it
};
struct PluginClassId {
    const char *class_id;        // case kept
    int32_t plugin;
    uint32_t flags;              // PLUGIN_TYPE_DISABLED
};

struct PluginRegistry {
    // The listing.
    const PluginInfo *plugins;
    int32_t plugin_count;
    const PluginMimeType *mime_types;
    int32_t mime_type_count;
    // The engine's registry (all zero in a fixed listing).
    EngineContext *engine;
    char *user_agent;                          // engine memory, or null
    const NPNetscapeFuncs *browser_functions;  // the constant tables of plugin_host.cpp
    const PluginHostServices *host_services;
    PluginClassId *class_ids;
    int32_t class_id_count;
    int32_t plugin_room, type_room, class_room;   // slots allocated
    int32_t content_handler;                   // the plug-in content handler's id, 0 none
    PluginInstance *instances;                 // every instance, oldest first
    int32_t next_instance_id;                  // last id given
    struct PluginObject *objects;              // the page side's records of embedded objects
    // The plug-in views' display record (the host's), or null: no views.
    const PluginDisplayRecord *display;
    // Whose pointer is shown: the frame the pen last moved over a plug-in
    // in, that instance, and the pointer it wants (instance 0: none).
    struct DocumentFrame *pointer_frame;
    int32_t pointer_instance, pointer_shape, pointer_selector;
};

// ---- Life cycle

// Sets up an empty registry over the engine context (null: a registry
// without content handlers, for tests). 1, or 0 out of memory.
[[nodiscard]] int Plugin_InitRegistry(PluginRegistry *registry, EngineContext *engine);
// Destroys the instances left, then frees every plug-in's strings,
// entries and library atom.
void Plugin_FreeRegistry(PluginRegistry *registry);
// Registers a copy of the descriptor. 1, or 0 out of memory or for a size
// word outside sizeof(uint32_t)..PLUGIN_DESCRIPTOR_MAX (registry unchanged,
// the strings still the caller's).
[[nodiscard]] int Plugin_Register(PluginRegistry *registry, const PluginDescriptor *descriptor);
// Keeps a copy of the engine's user-agent text (null clears). 1, or 0.
int Plugin_SetUserAgent(PluginRegistry *registry, const char *text);

// ---- Lookups

// The plug-in for an embedded object, first match wins: an enabled class
// identifier (ignoring case; *entry 0); else the first media-type entry of
// the type (ignoring case; disabled: 0, *entry still naming it); else the
// first enabled entry whose extension group matches the URL's extension
// (the text after its last '.'; an empty group matches every URL). Any of
// the three may be null. The plug-in id, or 0 (*entry 0 too).
int32_t Plugin_FindForContent(const PluginRegistry *registry, const char *type, int32_t type_length,
                              const char *class_id, int32_t class_id_length, const char *url, int32_t url_length,
                              int32_t *entry);
// The first plug-in listing the class identifier (ignoring case) with
// want_plugin 1, or its class-identifier entry id with 0; 0 none.
int32_t Plugin_FindForType(const PluginRegistry *registry, const char *class_id, int32_t length, int want_plugin);
// The same test for one plug-in: 1 when it lists the class identifier.
int Plugin_MatchType(const PluginRegistry *registry, int32_t plugin, const char *class_id, int32_t length);
// Counts and records by id (null for an id out of range).
int32_t Plugin_Count(const PluginRegistry *registry);
const PluginInfo *Plugin_Info(const PluginRegistry *registry, int32_t plugin);
int32_t Plugin_AllMimeTypeCount(const PluginRegistry *registry);
const PluginMimeType *Plugin_MimeTypeInfo(const PluginRegistry *registry, int32_t mime_type);
// The N-th (0-based) entry across all plug-ins, 0 none.
int32_t Plugin_AllMimeTypeAt(const PluginRegistry *registry, int64_t n);
// The plug-in of that exact name, 0 none.
int32_t Plugin_FindByName(const PluginRegistry *registry, const char *name, int32_t length);
// A plug-in's number of MIME-type entries, and its N-th entry (0 none).
int32_t Plugin_MimeTypeCount(const PluginRegistry *registry, int32_t plugin);
int32_t Plugin_MimeTypeAt(const PluginRegistry *registry, int32_t plugin, int64_t n);
// The plug-in's entry of that type, compared without ASCII case (0 none);
// and the first such entry of any plug-in.
int32_t Plugin_FindMimeType(const PluginRegistry *registry, int32_t plugin, const char *type, int32_t length);
int32_t Plugin_FindMimeTypeAll(const PluginRegistry *registry, const char *type, int32_t length);
// The media type the plug-in of an applet takes.
constexpr char PLUGIN_JAVA_MEDIA_TYPE[] = "application/x-java";
// 1 when a plug-in lists PLUGIN_JAVA_MEDIA_TYPE and that entry is enabled.
int Plugin_MediaTypeEnabled(const PluginRegistry *registry);

// ---- Whole documents

// Binds or unbinds the content handler of a media type (an id of the
// engine's media-type registry) for its first entry: the handler the type
// had before is remembered; as_document binds the plug-in content handler
// (entry flag PLUGIN_TYPE_AS_DOCUMENT), otherwise the handler before;
// enable clears PLUGIN_TYPE_DISABLED, disable sets it and always binds the
// handler before. 1, or 0 when the type has no entry (nothing changes).
int Plugin_RegisterContentType(PluginRegistry *registry, int32_t type_id, int enable, int as_document);

// Enables or disables the first entry of a media type (by name, ignoring
// case) as Plugin_RegisterContentType does, also for a type the engine's
// media types do not list. 1, or 0 when no plug-in lists the type.
int Plugin_EnableMimeType(PluginRegistry *registry, const char *type, int32_t length, int enable);

// The checker of a registry (tests call it): every entry names a plug-in
// of the registry and every text it reads is present. 1 sound, 0 not.
int Plugin_CheckRegistry(const PluginRegistry *registry);

// Puts the registry's part of the engine start in place (step 21: the
// registry in the context; the engine step's timers and streams; the
// answer to a start request). Viewer_Install calls it.
void Plugin_Install();

// A registry the browser can install while no real plug-ins are found:
// two plug-ins, the first with two MIME types (one disabled), the second
// with one.
const PluginRegistry *Plugin_FakeRegistry();
