// plugin_wrapper_test.cpp: a document of a type a plug-in takes, loaded
// into a window from nginx on loopback, is shown as the wrapper page: html,
// head and a body without margins or scrolling whose one object fills the
// view (100% by 100%) with the document's type and address; the test
// plug-in library (tests/plugins/qvtestplugin) runs in it as a full page,
// at the view's size, and receives the document's bytes whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/markup/page_document.h"
#include "engine/viewer/plugin_instances.h"
#include "support/command_output.h"
#include "support/engine_nginx.h"
#include "support/html_page_view.h"
#include "support/http_fetch.h"
#include "support/plugin_loader.h"
#include "support/recording_display.h"

#include "plugin_test_files.h"

namespace {

// The same type string goes to nginx, to the plug-in's registration and to the checks on the
// wrapper's object and the call log, so that they cannot drift apart.
const char kType[] = "application/x-shockwave-flash";

// Builds 120000 bytes from a fixed seed, so each call gives the same bytes: one call feeds the
// server, a later one the comparison. The first step gives x = 3429651764, whose bits 16 to 23
// make the first byte 0x6C.
std::string Data()
{
    std::string s(120000, 0);
    uint32_t x = 7;
    for (char &c : s) {
        x = x * 1103515245u + 12345u;
        // The product wraps modulo 2^32; the low bits of such a generator repeat after short
        // periods, so the byte is taken from higher up.
        c = (char)(x >> 16);
    }
    return s;
}

// new_temp_name takes no arguments, so the folder reaches it through this variable, which SetUp
// fills before a page is loaded.
std::string temp_folder;
char *new_temp_name() { return PluginTest_NewTempName(temp_folder, "wrap"); }

class PluginWrapperTest : public NginxWindowTest {
protected:
    static void SetUpTestSuite()
    {
        // The empty types block turns off nginx's mapping by extension, so default_type decides
        // the Content-Type of the document.
        StartServer({{"movie/doc.swf", Data()}},
                    std::string("location /movie/ { types { } default_type ") + kType + "; }");
    }
    void SetUp() override
    {
        NginxWindowTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the failure has to
        // be checked here.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(1, ShowPagesInViewer(&display.record));
        dir = TestHost_TempDir() + "/plugin_wrapper";
        temp_folder = PluginTest_MakeFolders(dir);
        // The folder is kept between runs; an old log left in it could satisfy the wait for
        // DestroyStream before this plug-in has run.
        log = PluginTest_StartLog(dir);
        plugin_display = PluginDisplayRecord{};
        // These two go together: the name is a Heap_Alloc block and must be released with
        // Heap_Free.
        plugin_display.new_temp_file_name = new_temp_name;
        plugin_display.free_temp_file_name = PluginTest_FreeTempName;
        ASSERT_NE(nullptr, ctx.plugins);
        ctx.plugins->display = &plugin_display;
        PluginLoader_ResetCounts();
        ASSERT_EQ(1, PluginLoader_Register(ctx.plugins, PluginLoader_TestPluginPath(), "Quorvel Test", kType, "swf",
                                           "F"));
    }
    void TearDown() override
    {
        unsetenv("QV_PLUGIN_LOG");
        NginxWindowTest::TearDown();
    }
    // Reads the log afresh on each call, as it grows while the engine runs, and matches whole
    // lines; a log not yet there gives false.
    bool Logged(const std::string &line)
    {
        for (const std::string &l : Lines(ReadFile(log)))
            if (l == line)
                return true;
        return false;
    }

    RecordingDisplay display;
    PluginDisplayRecord plugin_display;
    std::string dir, log;
};

TEST_F(PluginWrapperTest, ADocumentOfAPluginsTypeIsShownByTheWrapperPage)
{
    std::string url = Nginx_Url(&server, "/movie/doc.swf");
    ASSERT_EQ(1, Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr));
    int starts = 0;
    ASSERT_TRUE(EngineContext_RunUntil(
        &ctx,
        [&](EngineRequest *r) {
            if (r->kind == REQUEST_PLUGIN_START) {
                starts++;
                RequestAnswer a = {};
                a.answer = 1;
                (void)Request_Complete(&ctx, r, &a);
                // The request is already completed, so it must not reach the default answer below.
                return;
            }
            EngineContext_AnswerDefault(&ctx, r);
        },
        [&] { return Logged("DestroyStream reason=0"); }, 30000))
        << ReadFile(log);
    PageDocument *pd = window->top_frame->documents.current;
    ASSERT_NE(nullptr, pd);
    std::string tree = HtmlPages_Dump(pd);
    // Each part is sought on its own, so attribute order is free, but the indentation fixes the
    // depth; the first part also demands an empty head.
    for (const std::string &part :
         {std::string("| <html>\n|   <head>\n|   <body>\n"), std::string("|     scroll=\"no\"\n"),
          std::string("|     marginwidth=\"0\"\n"), std::string("|     marginheight=\"0\"\n"),
          std::string("|     <object>\n"), std::string("|       width=\"100%\"\n"),
          std::string("|       height=\"100%\"\n"), "|       type=\"" + std::string(kType) + "\"\n",
          "|       data=\"" + url + "\"\n"})
        EXPECT_NE(std::string::npos, tree.find(part)) << part << tree;
    std::vector<std::string> calls = Lines(ReadFile(log));
    auto has = [&](const std::string &prefix) {
        for (const std::string &l : calls)
            if (l.rfind(prefix, 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(has(std::string("New type=") + kType + " mode=2")) << "a full page\n" << ReadFile(log);
    EXPECT_TRUE(has("SetWindow w=400 h=300")) << "the object fills the view\n" << ReadFile(log);
    std::ofstream(dir + "/source.bin", std::ios::binary) << Data();
    // Comparing digests keeps a failure message to two short strings.
    EXPECT_EQ(PluginTest_Sha256(dir + "/source.bin"), PluginTest_Sha256(log + ".data"));
    EXPECT_EQ(1, starts);
}

}  // namespace
