// plugin_loader.cpp: a plug-in library behind a descriptor's load and
// unload entries, for tests (see plugin_loader.h).
#include "support/plugin_loader.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "engine/base/atoms.h"
#include "engine/base/handle_heap.h"
#include "engine/viewer/plugin_registry.h"
#include "support/test_paths.h"

namespace {

// One pair of counters for the whole process, shared by all registries and libraries; tests reset
// it before counting.
PluginLoaderCounts counts;

// A null text stays a null handle, so a list the caller leaves out is null in the descriptor and
// not an empty string.
HandleString hs(const char *text) { return text ? HStr_Create(text, (int32_t)std::strlen(text)) : nullptr; }

// caller_word1: NP_Shutdown; caller_word2: the dlopen handle.
int load(PluginRegistry *registry, int32_t, PluginDescriptor *entry, int32_t)
{
    // Counted before anything can fail, so unsuccessful loads are included.
    counts.loads++;
    // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_LOCAL keeps the
    // library's symbols from resolving those of libraries loaded afterwards.
    void *library = dlopen(Atom_Text(entry->library), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return 0;
    auto get = (NP_GetEntryPointsFn)dlsym(library, "NP_GetEntryPoints");
    auto init = (NP_InitializeFn)dlsym(library, "NP_Initialize");
    auto shutdown = (NP_ShutdownFn)dlsym(library, "NP_Shutdown");
    NPPluginFuncs functions = {};
    // The size is set before the library fills the table, since it tells the library how much room
    // the table has.
    functions.size = PLUGIN_FUNCS_SIZE;
    // The checks run left to right: entry points are fetched before NP_Initialize, and neither is
    // called unless all three symbols exist. On failure the library is closed and the descriptor
    // stays unchanged.
    if (!get || !init || !shutdown || get(&functions) != NPERR_NO_ERROR ||
        init(registry->browser_functions) != NPERR_NO_ERROR) {
        dlclose(library);
        return 0;
    }
    entry->functions = functions;
    entry->caller_word1 = (intptr_t)shutdown;
    entry->caller_word2 = (intptr_t)library;
    return 1;
}

void unload(PluginRegistry *, int32_t, PluginDescriptor *entry, int32_t)
{
    counts.unloads++;
    // NP_Shutdown lies inside the library, so it must run before dlclose. Clearing both words
    // afterwards keeps a repeated unload from calling into the closed library.
    if (entry->caller_word1)
        ((NP_ShutdownFn)entry->caller_word1)();
    if (entry->caller_word2)
        dlclose((void *)entry->caller_word2);
    entry->caller_word1 = entry->caller_word2 = 0;
    entry->functions = NPPluginFuncs{};
}

}  // namespace

std::string PluginLoader_TestPluginPath() { return TestPaths_Tools() + "/libqvtestplugin.so"; }

int PluginLoader_Register(PluginRegistry *registry, const std::string &library, const char *name, const char *types,
                          const char *extensions, const char *open_names, const char *class_ids)
{
    PluginDescriptor d = {};
    d.size = sizeof d;
    d.name = hs(name);
    d.description = hs("a plug-in library");
    d.media_types = hs(types);
    d.extensions = hs(extensions);
    d.open_names = hs(open_names);
    d.class_ids = hs(class_ids);
    d.library = Atom_Intern(library.c_str(), (int32_t)library.size(), 0);
    d.load = load;
    d.unload = unload;
    if (Plugin_Register(registry, &d))
        return 1;
    // Reached only when registration is refused; the strings and the atom made above are then
    // released here. After a success they are left alone.
    for (HandleString s : {d.name, d.description, d.media_types, d.extensions, d.class_ids, d.open_names})
        if (s)
            Heap_FreeHandleAndBlock(s);
    if (d.library)
        Atom_AddRef(d.library, -1);
    return 0;
}

PluginLoaderCounts PluginLoader_Counts() { return counts; }
void PluginLoader_ResetCounts() { counts = {}; }

// "a/b:x,y:Name;c/d:z" gives types "a/b|c/d", extensions "x,y|z", names "Name|c/d" and count 2. An
// entry without a description is named by its type, and one without a colon or with an empty type
// is dropped, so the three lists stay in step.
PluginLoaderLists PluginLoader_SplitDescription(const std::string &description)
{
    PluginLoaderLists lists;
    std::stringstream entries(description);
    for (std::string entry; std::getline(entries, entry, ';');) {
        size_t a = entry.find(':');
        if (a == std::string::npos || a == 0)
            continue;
        // Only the first two colons separate fields; further ones remain part of the description.
        size_t b = entry.find(':', a + 1);
        std::string type = entry.substr(0, a);
        std::string extensions = entry.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        std::string name = b == std::string::npos ? type : entry.substr(b + 1);
        const char *bar = lists.count ? "|" : "";
        lists.types += bar + type;
        lists.extensions += bar + extensions;
        lists.names += bar + name;
        lists.count++;
    }
    return lists;
}

int PluginLoader_RegisterFolder(PluginRegistry *registry, const std::string &folder)
{
    typedef const char *(*DescriptionFn)();
    int registered = 0;
    std::error_code ec;
    // With the error code given, a folder that cannot be opened yields no files instead of
    // throwing, and the result is 0.
    for (const auto &file : std::filesystem::directory_iterator(folder, ec)) {
        if (file.path().extension() != ".so")
            continue;
        std::string path = file.path().string();
        // Opened just to read the description, so lazy binding is enough; the load entry opens the
        // library again when it is needed.
        void *library = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!library)
            continue;
        auto describe = (DescriptionFn)dlsym(library, "NP_GetMIMEDescription");
        const char *text = describe ? describe() : nullptr;
        // The text belongs to the library, so it must be split into copied strings before dlclose.
        PluginLoaderLists lists = PluginLoader_SplitDescription(text ? text : "");
        dlclose(library);
        if (lists.count == 0)
            continue;
        std::string name = file.path().stem().string();
        registered += PluginLoader_Register(registry, path, name.c_str(), lists.types.c_str(),
                                            lists.extensions.c_str(), lists.names.c_str());
    }
    return registered;
}
