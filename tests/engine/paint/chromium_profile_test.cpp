// chromium_profile_test.cpp: the oracle runs of headless Chromium keep to a
// folder of their own: nothing in the user's home, nothing left behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/headless_chromium.h"
#include "support/scratch_folder.h"
#include "support/shell_quote.h"

namespace {

// Every name in `path` and below it, relative to it.
void list_tree(const std::string &path, const std::string &prefix, std::vector<std::string> *out)
{
    DIR *dir = opendir(path.c_str());
    if (!dir)
        return;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        out->push_back(prefix + name);
        list_tree(path + "/" + name, prefix + name + "/", out);
    }
    closedir(dir);
}

TEST(ChromiumProfileTest, RunsTouchNeitherTheHomeNorTheTemporaryFolder)
{
    if (CommandOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    ScratchFolder home("qvchromium-home"), tmp("qvchromium-tmp"), pages("qvchromium-pages");
    ASSERT_FALSE(home.path.empty());
    ASSERT_FALSE(tmp.path.empty());
    ASSERT_FALSE(pages.path.empty());
    std::string page = pages.Write("p.html", "<body><script>document.body.textContent = 'ran:' + (6 * 7)</script>");
    // The user's home and temporary folder as Chromium finds them.
    std::string env = "export HOME=" + ShellQuote(home.path) + " TMPDIR=" + ShellQuote(tmp.path) +
                      "; unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME; ";
    // Two runs at once, as parallel tests start them; each names its folder.
    std::string run = HeadlessChromium() + "--no-sandbox --disable-gpu --no-first-run --dump-dom " +
                      ShellQuote("file://" + page) + " 2>/dev/null; echo \"@folder $qvchrome\"";
    std::string dom = CommandOutput("sh -c " + ShellQuote(env + "(" + run + ") > " + ShellQuote(pages.path + "/a") +
                                                          " & " + run + "; wait") + "; cat " +
                                    ShellQuote(pages.path + "/a"));
    size_t first = dom.find("ran:42");
    ASSERT_NE(std::string::npos, first) << dom;
    EXPECT_NE(std::string::npos, dom.find("ran:42", first + 1)) << "one run gave no page:\n" << dom;
    int folders = 0;
    for (size_t at = dom.find("@folder "); at != std::string::npos; at = dom.find("@folder ", at + 1)) {
        std::string folder = dom.substr(at + 8, dom.find('\n', at) - at - 8);
        EXPECT_EQ(0u, folder.rfind("/tmp/qvchromium-", 0)) << folder;
        EXPECT_NE(0, access(folder.c_str(), F_OK)) << "left behind: " << folder;
        folders++;
    }
    EXPECT_EQ(2, folders) << dom;
    std::vector<std::string> in_home, in_tmp;
    list_tree(home.path, "", &in_home);
    list_tree(tmp.path, "", &in_tmp);
    EXPECT_EQ(std::vector<std::string>{}, in_home) << "written in the user's home";
    EXPECT_EQ(std::vector<std::string>{}, in_tmp) << "left in the temporary folder";
}

}  // namespace
