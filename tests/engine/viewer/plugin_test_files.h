// plugin_test_files.h: files for the plug-in tests: a file read whole, a
// log split into lines, and temporary file names as the host makes them
// (a private file made in the test's 0700 folder, its name in a heap block
// that PluginTest_FreeTempName frees).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/handle_heap.h"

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
