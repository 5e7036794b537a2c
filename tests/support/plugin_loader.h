// plugin_loader.h: registers a plug-in library with the engine's registry
// the way the user interface's plug-in host does: the descriptor's load
// entry loads the library with dlopen and calls its NP_GetEntryPoints and
// NP_Initialize, the unload entry calls NP_Shutdown and unloads it.
#pragma once

#include <string>

struct PluginRegistry;

// The test plug-in library's path in the build tree.
std::string PluginLoader_TestPluginPath();
// Registers the library with the '|' lists given. 1, or 0.
int PluginLoader_Register(PluginRegistry *registry, const std::string &library, const char *name,
                          const char *types, const char *extensions, const char *open_names,
                          const char *class_ids = nullptr);
// Registers every library ("*.so") of the folder by the media types its
// NP_GetMIMEDescription lists ("type:extensions:description;..."), named
// after its file. The number registered.
int PluginLoader_RegisterFolder(PluginRegistry *registry, const std::string &folder);
// The '|' lists of a description: types, extension groups, descriptions.
struct PluginLoaderLists {
    std::string types, extensions, names;
    int count = 0;
};
PluginLoaderLists PluginLoader_SplitDescription(const std::string &description);
// How many times load and unload entries ran since the last reset.
struct PluginLoaderCounts {
    int loads, unloads;
};
PluginLoaderCounts PluginLoader_Counts();
void PluginLoader_ResetCounts();
