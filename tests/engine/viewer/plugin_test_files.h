// plugin_test_files.h: what the plug-in tests share: a file read whole, a
// log split into lines, temporary file names as the host makes them (a
// private file made in the test's 0700 folder, its name in a heap block
// that PluginTest_FreeTempName frees), and an instance's arguments.
#pragma once

#include <sys/stat.h>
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
#include "support/command_output.h"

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

// A test's folder `dir` and its folder for temporary files, `dir`/temp
// (both 0700; kept when they are there); the latter's name.
inline std::string PluginTest_MakeFolders(const std::string &dir)
{
    mkdir(dir.c_str(), 0700);
    const std::string temp = dir + "/temp";
    mkdir(temp.c_str(), 0700);
    return temp;
}

// The test plug-in's call log, `dir`/calls.log: named in QV_PLUGIN_LOG,
// with it and the data it writes beside it (".data") removed; its name.
inline std::string PluginTest_StartLog(const std::string &dir)
{
    const std::string log = dir + "/calls.log";
    unlink(log.c_str());
    unlink((log + ".data").c_str());
    setenv("QV_PLUGIN_LOG", log.c_str(), 1);
    return log;
}

// A file's SHA-256 in hex (sha256sum), empty when it cannot be read.
inline std::string PluginTest_Sha256(const std::string &path)
{
    int status = 0;
    std::string out = CommandOutput("sha256sum '" + path + "'", &status);
    return status == 0 ? out.substr(0, 64) : "";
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
