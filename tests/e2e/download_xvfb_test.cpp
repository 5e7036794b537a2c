// download_xvfb_test.cpp: a link to a file followed in the browser program
// on Xvfb: the save-as dialog asks where, Return confirms its folder (the
// documents folder), the download dialog fetches the file from nginx, and
// the file on disk is the served one (sha256sum); the report that it was
// saved is shown last.
#include "e2e/browser_fixture.h"

#include <QString>

#include <string>

#include "port/folders.h"

namespace {

const char kLinkBlue[] = "#0000ff";
const char kPage[] = "<p style='font-size:32px; margin:10px'><a href='/data.bin'>the data file</a></p>";

std::string Sha256(const std::string &path)
{
    std::string out = CommandOutput("sha256sum " + ShellQuote(path) + " 2>/dev/null");
    return out.substr(0, out.find(' '));
}

class DownloadOnXvfb : public BrowserOnXvfb {
protected:
    // Serves the links page and a random data file, starts the browser on
    // the page and clicks the link; the save-as dialog's window.
    std::string ClickDataLink()
    {
        EXPECT_TRUE(Nginx_WriteFile(&nginx_, "/links.html", Xvfb_MarkedPage(kPage)));
        // Random bytes, so that nothing shows them as a page.
        CommandOutput("head -c 3000000 /dev/urandom > " + ShellQuote(nginx_.root + "/data.bin"));
        SetPreference("StartPageURL", Nginx_Url(&nginx_, "/links.html"));
        StartBrowser();
        const std::string shot = x_.folder + "/screen.png";
        PageArea area;
        ColourBox link;
        if (!Xvfb_Poll(kPageMs, [&] {
                return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area) &&
                       FindColour(shot, area, kLinkBlue, &link) && link.pixels > 0;
            })) {
            ADD_FAILURE() << "no link drawn (screenshots in " << failed_folder() << ")";
            return std::string();
        }
        EXPECT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(area.x + link.x + link.width / 2) + " " +
                                       std::to_string(area.y + link.y + link.height / 2) + " click 1"));
        return WaitDialog();
    }
    std::string FocusedWindow()
    {
        return CommandLine("DISPLAY=" + x_.display + " xdotool getwindowfocus 2>/dev/null");
    }
};

TEST_F(DownloadOnXvfb, ALinkToAFileIsSavedWhereTheSaveAsDialogSays)
{
    // The save-as dialog: its folder is the documents folder; Return confirms.
    std::string save_as = ClickDataLink();
    const std::string served = Sha256(nginx_.root + "/data.bin");
    ASSERT_EQ(64u, served.size());
    Answer(save_as, {"key Return"});
    const std::string saved = Port_DocumentsFolder().toStdString() + "/data.bin";
    // The download dialog writes the file; then the report that it was saved.
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return Sha256(saved) == served; }))
        << "the saved file differs (screenshots in " << failed_folder() << ")";
    std::string report = WaitDialog();
    EXPECT_EQ(served, Sha256(saved));
    Answer(report, {"key Return"});
    ChooseExitFromMenu();
}

// Escape in the save-as dialog saves nothing, and the keyboard goes back
// to the main window.
TEST_F(DownloadOnXvfb, TheMainWindowHasTheKeyboardAfterSaveAsIsCancelled)
{
    std::string save_as = ClickDataLink();
    ASSERT_FALSE(save_as.empty());
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return FocusedWindow() == save_as; }))
        << "the save-as dialog does not take the keyboard";
    Answer(save_as, {"key Escape"});
    std::string focused;
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return (focused = FocusedWindow()) == window_; }))
        << "the keyboard is with window " << focused << ", not the main window " << window_ << " (screenshots in "
        << failed_folder() << ")";
    EXPECT_FALSE(QFileInfo::exists(Port_DocumentsFolder() + "/data.bin"));
    ChooseExitFromMenu();
}

}  // namespace
