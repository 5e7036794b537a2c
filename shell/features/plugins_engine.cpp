// plugins_engine.cpp: the engine's plug-in registry for the user
// interface's plug-in host (see plugins_engine.h). A library plug-in is
// registered with load and unload entries that call back into the host,
// which loads the library (its NP_GetEntryPoints fills the engine's table
// of the plug-in's functions) and unloads it again.
#include "shell/features/plugins_engine.h"

#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/core/engine_context.h"
#include "engine/viewer/plugin_registry.h"

namespace {

// Translates between the user interface's byte arrays and the registry's handle strings and atoms,
// and passes the registry's load and unload on to the host. EnginePlugins_Register stores owner
// and calls in the descriptor's two caller words, where load and unload find them again, so both
// must stay valid as long as the plug-in is registered. Indexes are 0-based here and 1-based in
// Plugin_Info. Without an engine or a registry, the registry calls answer 0, false, -1 or null.
PluginRegistry *registry_of(EngineContext *engine) { return engine ? engine->plugins : nullptr; }

HandleString handle_text(const QByteArray &text)
{
    return HStr_Create(text.constData(), (int32_t)text.size());
}

// Copies the characters, so the result does not depend on the registry's string; null becomes
// empty.
QByteArray text_of(const char *text) { return text ? QByteArray(text) : QByteArray(); }

// The descriptor's texts as the registry keeps them ('|' lists rebuilt
// from its media-type entries).
void lists_of(const PluginRegistry *r, int32_t plugin, EnginePluginTexts *texts)
{
    for (int32_t n = 0, count = Plugin_MimeTypeCount(r, plugin); n < count; n++) {
        const PluginMimeType *t = Plugin_MimeTypeInfo(r, Plugin_MimeTypeAt(r, plugin, n));
        if (!t)
            continue;
        // Each entry adds one part to all three lists, even an empty one, so positions correspond:
        // types "a/x|b/y" with no suffixes for the second gives extensions "x|".
        const char *sep = n ? "|" : "";
        texts->types += sep + text_of(t->type);
        texts->extensions += sep + text_of(t->suffixes);
        texts->open_names += sep + text_of(t->description);
    }
}

int load(PluginRegistry *, int32_t, PluginDescriptor *entry, int32_t)
{
    auto *calls = (const EnginePluginCalls *)entry->caller_word2;
    // start writes straight into the registry's own function table, and the size tells it how much
    // room there is. A missing callback counts as a failed load.
    return calls && calls->start && calls->start((void *)entry->caller_word1, &entry->functions,
                                                 sizeof entry->functions)
               ? 1
               : 0;
}

void unload(PluginRegistry *, int32_t, PluginDescriptor *entry, int32_t)
{
    auto *calls = (const EnginePluginCalls *)entry->caller_word2;
    if (calls && calls->stop)
        calls->stop((void *)entry->caller_word1);
}

}  // namespace

int EnginePlugins_Count(EngineContext *engine)
{
    PluginRegistry *r = registry_of(engine);
    return r ? (int)Plugin_Count(r) : 0;
}

bool EnginePlugins_Texts(EngineContext *engine, int index, EnginePluginTexts *texts)
{
    PluginRegistry *r = registry_of(engine);
    // Index 0 is the registry's plug-in 1; negative indexes are stopped before the shift.
    const PluginInfo *info = r && index >= 0 ? Plugin_Info(r, index + 1) : nullptr;
    if (!info)
        return false;
    *texts = EnginePluginTexts{};
    texts->name = text_of(info->name);
    texts->description = text_of(info->description);
    texts->library = info->descriptor && info->descriptor->library;
    // A built-in plug-in reports an empty path whatever filename the registry holds.
    texts->path = texts->library ? text_of(info->filename) : QByteArray();
    lists_of(r, index + 1, texts);
    return true;
}

int EnginePlugins_Register(EngineContext *engine, const EnginePluginTexts &texts, void *owner,
                           const EnginePluginCalls *calls)
{
    PluginRegistry *r = registry_of(engine);
    if (!r)
        return -1;
    PluginDescriptor d = {};
    d.size = sizeof d;
    d.name = handle_text(texts.name);
    d.description = handle_text(texts.description);
    d.media_types = handle_text(texts.types);
    d.extensions = handle_text(texts.extensions);
    d.open_names = handle_text(texts.open_names);
    d.library = Atom_Intern(texts.path.constData(), (int32_t)texts.path.size(), 0);
    d.load = load;
    d.unload = unload;
    d.functions.size = PLUGIN_FUNCS_SIZE;
    d.caller_word1 = (intptr_t)owner;
    d.caller_word2 = (intptr_t)calls;
    // One text or atom that could not be made is enough to skip registration.
    bool made = d.name && d.description && d.media_types && d.extensions && d.open_names && d.library;
    // The new plug-in is taken to be the last: with 3 listed before, the count becomes 4 and the
    // index is 3.
    if (made && Plugin_Register(r, &d))
        return (int)Plugin_Count(r) - 1;   // the texts and the path are the registry's now
    // After a failure the strings still belong to this function, and so does the atom reference,
    // so whatever was made is released here.
    for (HandleString s : {d.name, d.description, d.media_types, d.extensions, d.open_names})
        if (s)
            Heap_FreeHandleAndBlock(s);
    if (d.library)
        Atom_AddRef(d.library, -1);
    return -1;
}

bool EnginePlugins_BindType(EngineContext *engine, const QByteArray &type, bool enabled)
{
    PluginRegistry *r = registry_of(engine);
    // An empty type is refused before the registry is asked.
    return r && !type.isEmpty() && Plugin_EnableMimeType(r, type.constData(), (int32_t)type.size(), enabled ? 1 : 0);
}

const void *EnginePlugins_NetscapeFuncs(EngineContext *engine)
{
    PluginRegistry *r = registry_of(engine);
    // This is the registry's own table, not a copy.
    return r ? r->browser_functions : nullptr;
}

// Lets a caller that cannot see the engine's NPPluginFuncs compare its size with its own table.
size_t EnginePlugins_FunctionTableSize() { return sizeof(NPPluginFuncs); }
