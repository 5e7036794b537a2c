// qvrender --plugins DIR: the folder's plug-in library (the test plug-in,
// found by its NP_GetMIMEDescription) shows an EMBED of a page read from a
// file: it is loaded, started, fed the file's bytes and shut down; without
// --plugins the page renders without it. The views are painted where their
// objects are: the test plug-in fills its window through the host's
// display record, and the built-in MNG plug-in's frame equals the frame
// qvimage decodes from the same file, over the "bgcolor" and scaled to
// the object's size as ImageMagick scales it.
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

// A temporary folder with a plugins folder holding the test plug-in.
struct Folder {
    std::string dir, plugins;
    Folder()
    {
        char name[] = "/tmp/qvrender-plugins-XXXXXX";
        if (mkdtemp(name)) {
            dir = name;
            plugins = dir + "/plugins";
            mkdir(plugins.c_str(), 0700);
            std::ofstream(plugins + "/libqvtestplugin.so", std::ios::binary)
                << ReadFile(PluginLoader_TestPluginPath());
        }
    }
    ~Folder()
    {
        int status = 0;
        if (!dir.empty())
            CommandOutput("rm -rf '" + dir + "'", &status);
    }
    // Renders page (a file of the folder) at 60 x 40 into out.png: the exit status.
    int Render(const std::string &page, const std::string &html, std::string *out)
    {
        std::ofstream(dir + "/" + page) << html;
        int status = -1;
        *out = CommandOutput("'" + TestPaths_Tools() + "/qvrender' --width 60 --height 40 --plugins '" + plugins +
                                 "' '" + dir + "/" + page + "' '" + dir + "/out.png' 2>&1",
                             &status);
        return status;
    }
    // compare -metric AE of two pictures of the folder (-1 when it did not run).
    long Differences(const std::string &a, const std::string &b)
    {
        int status = -1;
        std::string out = CommandOutput("compare -metric AE '" + dir + "/" + a + "' '" + dir + "/" + b +
                                            "' null: 2>&1",
                                        &status);
        return out.empty() || (status != 0 && status != 1) ? -1 : std::atol(out.c_str());
    }
    std::string Run(const std::string &command)
    {
        int status = -1;
        std::string out = CommandOutput("cd '" + dir + "' && " + command + " 2>&1", &status);
        EXPECT_EQ(0, status) << command << "\n" << out;
        return out;
    }
};

TEST(QvrenderPluginsTest, ALibraryPluginFillsItsWindowAtItsBox)
{
    Folder f;
    ASSERT_FALSE(f.dir.empty());
    std::ofstream(f.dir + "/data.qv2") << "abc";
    std::string out;
    ASSERT_EQ(0, f.Render("page.html",
                          "<body style='margin:0;padding:6px 0 0 9px;background:#ffffff'>"
                          "<embed src=data.qv2 width=30 height=20 paint=c01080></body>",
                          &out))
        << out;
    // The window's 30 x 20 pixels at (9, 6) are the plug-in's colour, the page around them white.
    f.Run("convert out.png -crop 30x20+9+6 +repage window.png && convert -size 30x20 xc:'#c01080' want.png");
    EXPECT_EQ(0, f.Differences("window.png", "want.png"));
    f.Run("convert out.png -crop 9x40+0+0 +repage left.png && convert -size 9x40 xc:white white.png");
    EXPECT_EQ(0, f.Differences("left.png", "white.png"));
}

TEST(QvrenderPluginsTest, TheMngFrameEqualsQvimagesOverItsBackground)
{
    Folder f;
    ASSERT_FALSE(f.dir.empty());
    // Transparent around two opaque rectangles: the background shows through.
    f.Run("convert -size 16x12 xc:none -fill '#3366cc' -draw 'rectangle 2,2 9,7' -fill '#ff8800' "
          "-draw 'rectangle 10,8 15,11' anim.mng");
    f.Run("'" + TestPaths_Tools() + "/qvimage' anim.mng frame");
    f.Run("convert frame-0.png -background '#20e040' -flatten frame-over.png");
    struct Case {
        int32_t x, y, width, height;
    } cases[] = {{0, 0, 16, 12}, {5, 3, 16, 12}, {0, 0, 32, 24}, {4, 2, 48, 36}};
    for (const Case &c : cases) {
        std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(name + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
        std::string out;
        ASSERT_EQ(0, f.Render("page.html",
                              "<body style='margin:0;padding:" + std::to_string(c.y) + "px 0 0 " +
                                  std::to_string(c.x) + "px'><embed src=anim.mng width=" + std::to_string(c.width) +
                                  " height=" + std::to_string(c.height) + " bgcolor=#20e040></body>",
                              &out))
            << out;
        f.Run("convert out.png -crop " + name + "+" + std::to_string(c.x) + "+" + std::to_string(c.y) +
              " +repage got.png && convert frame-over.png -scale " + name + "! want.png");
        EXPECT_EQ(0, f.Differences("got.png", "want.png"));
    }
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
