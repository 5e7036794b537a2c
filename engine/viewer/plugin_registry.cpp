// plugin_registry.cpp: the lookups over a plug-in registry record.
#include "engine/viewer/plugin_registry.h"

#include <cstring>

namespace {

bool same_text(const char *text, const char *bytes, int32_t length, bool ignore_case)
{
    if (!text || !bytes || length < 0 || std::strlen(text) != (size_t)length)
        return false;
    for (int32_t i = 0; i < length; i++) {
        unsigned char a = (unsigned char)text[i], b = (unsigned char)bytes[i];
        if (ignore_case) {
            a = a >= 'A' && a <= 'Z' ? (unsigned char)(a + 32) : a;
            b = b >= 'A' && b <= 'Z' ? (unsigned char)(b + 32) : b;
        }
        if (a != b)
            return false;
    }
    return true;
}

}  // namespace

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
    if (!registry || n < 0 || n >= registry->mime_type_count)
        return 0;
    return (int32_t)n + 1;
}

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

int32_t Plugin_FindMimeTypeAll(const PluginRegistry *registry, const char *type, int32_t length)
{
    for (int32_t m = 0; registry && m < registry->mime_type_count; m++)
        if (same_text(registry->mime_types[m].type, type, length, true))
            return m + 1;
    return 0;
}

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
    }
    return 1;
}
