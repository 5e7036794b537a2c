// plugin_registry.h: the registered plug-ins and the MIME types each
// handles, as the page's scripts list them (navigator.plugins and
// navigator.mimeTypes).
//
// A registry is a read-only record: the plug-ins in registration order and
// all their MIME-type entries, each entry naming its plug-in by index.
// Lookups name plug-ins and entries by 1-based ids (0: none); a plug-in's
// entries keep the registry's order.
//
//   const PluginRegistry *r = Plugin_FakeRegistry();
//   int32_t p = Plugin_FindByName(r, "Quorvel Sound", 13);
//   int32_t m = Plugin_MimeTypeAt(r, p, 0);       // its first MIME type
#pragma once

#include <cstdint>

struct PluginInfo {
    const char *name;
    const char *description;
    const char *filename;
};
struct PluginMimeType {
    const char *type;
    const char *suffixes;
    const char *description;
    int32_t plugin;          // 1-based plug-in id, 0 none
    int32_t disabled;        // 1: the type is not handled
};
struct PluginRegistry {
    const PluginInfo *plugins;
    int32_t plugin_count;
    const PluginMimeType *mime_types;
    int32_t mime_type_count;
};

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
// The checker of a registry (tests call it): every entry names a plug-in
// of the registry and every text it reads is present. 1 sound, 0 not.
int Plugin_CheckRegistry(const PluginRegistry *registry);

// A registry the browser can install while no real plug-ins are found:
// two plug-ins, the first with two MIME types (one disabled), the second
// with one.
const PluginRegistry *Plugin_FakeRegistry();
