// qvrender --plugins DIR: the folder's plug-in library (the test plug-in,
// found by its NP_GetMIMEDescription) shows an EMBED of a page read from a
// file: it is loaded, started, fed the file's bytes and shut down; without
// --plugins the page renders without it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/command_output.h"
#include "support/plugin_loader.h"
#include "support/test_paths.h"

namespace {

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(QvrenderPluginsTest, TheFoldersLibraryShowsTheEmbed)
{
    char folder[] = "/tmp/qvrender-plugins-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    std::string dir = folder, plugins = dir + "/plugins", log = dir + "/calls.log";
    ASSERT_EQ(0, mkdir(plugins.c_str(), 0700));
    std::string library = ReadFile(PluginLoader_TestPluginPath());
    ASSERT_FALSE(library.empty());
    std::ofstream(plugins + "/libqvtestplugin.so", std::ios::binary) << library;
    std::string data(20000, 0);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (char)(i * 7 + i / 300);
    std::ofstream(dir + "/data.qv2", std::ios::binary) << data;
    std::ofstream(dir + "/page.html") << "<p>x</p><embed src=data.qv2 width=30 height=20 writeready=7000>";
    std::string tool = TestPaths_Tools() + "/qvrender";
    int status = -1;
    std::string out = CommandOutput("QV_PLUGIN_LOG='" + log + "' '" + tool + "' --plugins '" + plugins + "' '" + dir +
                                        "/page.html' '" + dir + "/out.png' 2>&1",
                                    &status);
    EXPECT_EQ(0, status) << out;
    std::string calls = ReadFile(log);
    for (const char *line : {"Initialize size=", "New type=application/x-qvtest mode=1 argc=4", "SetWindow w=30 h=20",
                             "NewStream type=application/x-unknown-content-type url=file://", "DestroyStream reason=0",
                             "Destroy", "Shutdown"})
        EXPECT_NE(std::string::npos, calls.find(line)) << line << "\n" << calls;
    EXPECT_EQ(data, ReadFile(log + ".data"));
    // Without the folder nothing of the library runs.
    unlink(log.c_str());
    out = CommandOutput("QV_PLUGIN_LOG='" + log + "' '" + tool + "' '" + dir + "/page.html' '" + dir + "/out2.png' 2>&1",
                        &status);
    EXPECT_EQ(0, status) << out;
    EXPECT_EQ("", ReadFile(log));
    CommandOutput("rm -rf '" + dir + "'", &status);
}

TEST(QvrenderPluginsTest, DescriptionsBecomeTheRegistrysLists)
{
    PluginLoaderLists lists =
        PluginLoader_SplitDescription("application/x-a:a,aa:Kind A;bad;application/x-b:b:;application/x-c::C");
    EXPECT_EQ(3, lists.count);
    EXPECT_EQ("application/x-a|application/x-b|application/x-c", lists.types);
    EXPECT_EQ("a,aa|b|", lists.extensions);
    EXPECT_EQ("Kind A||C", lists.names);
}

}  // namespace
