// plugin_registry_fake.cpp: a fixed registry of two plug-ins, installed
// while the browser finds no real ones.
#include "engine/viewer/plugin_registry.h"

namespace {

const PluginInfo kPlugins[] = {
    {"Quorvel Sound", "Plays sound clips in pages", "qvsound.dll", nullptr, 0},
    {"Quorvel Vector", "Shows vector drawings", "qvvector.dll", nullptr, 0},
};
const PluginMimeType kMimeTypes[] = {
    {"audio/x-qv-clip", "qvc,clip", "Sound clip", 1, 0, 0, 0},
    {"audio/x-qv-old", "qvo", "Old sound clip", 1, 1, PLUGIN_TYPE_DISABLED, 0},
    {"image/x-qv-vector", "qvv", nullptr, 2, 0, 0, 0},
};
const PluginRegistry kRegistry = {kPlugins, 2, kMimeTypes, 3, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0};

}  // namespace

const PluginRegistry *Plugin_FakeRegistry() { return &kRegistry; }
