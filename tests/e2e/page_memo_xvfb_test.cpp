// page_memo_xvfb_test.cpp: saving the shown page as a page memo in the
// browser program on Xvfb, driven with xdotool: the menu bar's add-item
// button opens the add sheet, its Pages menu turns it to the page-memo
// page (the page's title as the name, My Documents chosen), and Done
// writes the page as a web archive there, which Python's email package
// reads back: the page's own bytes under its address.
#include "e2e/browser_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <string>

#include "port/folders.h"

namespace {

// The menu bar along the window's bottom at 96 DPI: the add-item button
// stands right of the open-item button.
const int kMenuBarHeight = 26;
const int kAddItemX = 180;
// The sheet's own menu bar along its bottom: Done, then the Pages menu,
// whose fourth entry turns to the page-memo page.
const int kSheetBarHeight = 28;
const int kDoneX = 28, kPagesX = 80;
const int kPageMemosEntry = 4;

class PageMemoOnXvfb : public BrowserOnXvfb {
protected:
    void ClickAt(const std::string &window, int x, int y)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
                                       std::to_string(y) + " click 1"));
    }
};

TEST_F(PageMemoOnXvfb, DoneSavesTheShownPageAsAWebArchive)
{
    const std::string page = "<html><head><title>Memo page</title></head>\n" + Xvfb_MarkedPage(kPageBody);
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/memo.html", page));
    const std::string url = Nginx_Url(&nginx_, "/memo.html");
    SetPreference("StartPageURL", url);
    StartBrowser();
    ExpectPageShown(url);
    int width = 0, height = 0;
    ASSERT_TRUE(WindowSize(window_, &width, &height));
    ClickAt(window_, kAddItemX, height - kMenuBarHeight / 2);
    const std::string sheet = WaitDialog();
    ASSERT_FALSE(sheet.empty());
    ASSERT_TRUE(WindowSize(sheet, &width, &height));
    const size_t before = BrowserWindows().size();
    ClickAt(sheet, kPagesX, height - kSheetBarHeight / 2);
    ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] { return BrowserWindows().size() > before; })) << "no Pages menu";
    for (int i = 0; i < kPageMemosEntry; i++)
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Down"));
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Return"));
    ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] { return BrowserWindows().size() == before; })) << "the menu stays";
    ClickAt(sheet, kDoneX, height - kSheetBarHeight / 2);
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Dialogs().empty(); }))
        << "the sheet stays (screenshots in " << failed_folder() << ")";

    const QString memo = QDir(Port_DocumentsFolder()).filePath(QStringLiteral("Memo page.mht"));
    ASSERT_TRUE(QFileInfo::exists(memo)) << memo.toStdString();
    int status = -1;
    const std::string read = CommandOutput(
        "/usr/bin/python3 -c " +
            ShellQuote("import email, sys\n"
                       "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
                       "part = next(p for p in m.walk() if p.get_content_type() == 'text/html')\n"
                       "sys.stdout.write(part['Content-Location'] + '\\n')\n"
                       "sys.stdout.flush()\n"
                       "sys.stdout.buffer.write(part.get_payload(decode=True))\n") +
            " " + ShellQuote(memo.toStdString()),
        &status);
    ASSERT_EQ(0, status) << read;
    EXPECT_EQ(url + "\n" + page, read);
}

}  // namespace
