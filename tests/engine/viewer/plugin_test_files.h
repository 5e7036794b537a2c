// plugin_test_files.h: what the plug-in tests share: a file read whole, a
// log split into lines, temporary file names as the host makes them (a
// private file made in the test's 0700 folder, its name in a heap block
// that PluginTest_FreeTempName frees), and an instance's arguments.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/handle_heap.h"
#include "engine/layout/layout_build.h"
#include "engine/viewer/plugin_instances.h"

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);)
        out.push_back(line);
    return out;
}

// A new empty file folder/prefixXXXXXX; null when it cannot be made.
inline char *PluginTest_NewTempName(const std::string &folder, const char *prefix)
{
    std::string templ = folder + "/" + prefix + "XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0)
        return nullptr;
    close(fd);
    auto *copy = (char *)Heap_Alloc((int64_t)name.size());
    if (copy)
        memcpy(copy, name.data(), name.size());
    return copy;
}

inline void PluginTest_FreeTempName(char *name) { Heap_Free(name); }

// The arguments of an instance: the (name, value) pairs in heap blocks, as
// the page gives them, and the size.
inline PluginArgs PluginTest_Args(const std::vector<std::pair<std::string, std::string>> &attrs, int32_t width,
                                  int32_t height)
{
    PluginArgs args = {};
    size_t text = 1;
    for (auto &a : attrs)
        text += a.first.size() + a.second.size() + 2;
    args.text = (char *)Heap_Alloc((int64_t)text);
    args.names = (char **)Heap_Alloc((int64_t)(attrs.size() + 1) * 8);
    args.values = (char **)Heap_Alloc((int64_t)(attrs.size() + 1) * 8);
    char *p = args.text;
    for (auto &a : attrs) {
        args.names[args.count] = p;
        memcpy(p, a.first.c_str(), a.first.size() + 1);
        p += a.first.size() + 1;
        args.values[args.count] = p;
        memcpy(p, a.second.c_str(), a.second.size() + 1);
        p += a.second.size() + 1;
        args.count++;
    }
    args.width = width;
    args.height = height;
    return args;
}
