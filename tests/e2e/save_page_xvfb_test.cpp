// save_page_xvfb_test.cpp: saving in the browser program on Xvfb as a
// person does. Page, Save page... in the window's menu opens the
// save-to-folder dialog with the page's name proposed; Return saves it in
// the documents folder. The image's context menu, Save, Save image...
// opens the same dialog with the image's name; OK in the dialog's menu bar
// saves it. The files on disk hold the bytes nginx served. Cancel in the
// bar closes the dialog and writes nothing.
#include "e2e/menu_choice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>

#include "port/folders.h"

namespace {

const char kPictureRed[] = "#c82828";
// Page, counted from the menu's end (below it: Security, Settings, About,
// Exit); Save page... is the first entry of its sub-menu.
const int kMenuFromEndPage = 5;
const char kSaveCaption[] = "Save to folder";
// The dialog's menu bar along its bottom edge: OK, then Cancel.
const int kBarFromBottom = 8;
const int kBarOkX = 32, kBarCancelX = 79;

// A 200 x 150 PNG of one colour, written by Python's standard library.
const char kMakePicture[] = R"(
import struct, sys, zlib
w, h = 200, 150
raw = b''.join(b'\x00' + bytes((200, 40, 40)) * w for _ in range(h))
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) + \
      chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
)";

const char kCatalogue[] = "<p style=\"margin:10px\">The catalogue</p>\n"
                          "<img src=\"/shop/goods.png\" width=\"200\" height=\"150\" style=\"margin:10px\">\n";

QByteArray FileBytes(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SavePageOnXvfb : public MenuOnXvfb {
protected:
    void SetUp() override
    {
        MenuOnXvfb::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/shop/catalogue.html", Xvfb_MarkedPage(kCatalogue)));
        int status = -1;
        CommandOutput("python3 -c " + ShellQuote(kMakePicture) + " " + ShellQuote(nginx_.root + "/shop/goods.png"),
                      &status);
        ASSERT_EQ(0, status);
        documents_ = Port_DocumentsFolder().toStdString();
    }

    // Starts the browser on the catalogue and waits until its picture shows.
    void StartOnCatalogue()
    {
        SetPreference("StartPageURL", Nginx_Url(&nginx_, "/shop/catalogue.html"));
        StartBrowser();
        const std::string shot = x_.folder + "/screen.png";
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area_) &&
                   FindColour(shot, area_, kPictureRed, &picture_) && picture_.pixels > 100 * 100;
        })) << "the picture does not show (screenshots in " << failed_folder() << ")";
    }

    // Page, Save page... from the window's menu; the dialog it opens.
    std::string ChooseSavePage()
    {
        ChooseFromMenuEnd(kMenuFromEndPage, 0);
        return WaitSaveDialog();
    }
    std::string WaitSaveDialog()
    {
        std::string dialog = WaitDialog();
        EXPECT_EQ(kSaveCaption, WindowName(dialog));
        return dialog;
    }
    // Clicks the dialog's menu-bar button at `x` and waits until it is gone.
    void ClickBar(const std::string &dialog, int x)
    {
        int width = 0, height = 0;
        ASSERT_TRUE(WindowSize(dialog, &width, &height));
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + dialog + " " + std::to_string(x) + " " +
                                       std::to_string(height - kBarFromBottom) + " click 1"));
        ExpectDialogGone(dialog);
    }
    // The picture's context menu (a right-click on it; a click the window
    // did not take is made again while no menu shows), then Save, Save
    // image... with the keys: Save is the entry above the last.
    void ChooseSaveImage()
    {
        const int kRetryMs = 15000;
        const std::string point = std::to_string(area_.x + picture_.x + picture_.width / 2) + " " +
                                  std::to_string(area_.y + picture_.y + picture_.height / 2);
        bool shown = Xvfb_Poll(kPageMs, [&] {
            if (Xvfb_Run(&x_, "xdotool mousemove " + point + " click 3") != 0)
                return false;
            return Xvfb_Poll(kRetryMs, [&] {
                for (const std::string &w : BrowserWindows())
                    if (w != window_ && IsMenu(w))
                        return true;
                return false;
            });
        });
        ASSERT_TRUE(shown) << "no context menu (screenshots in " << failed_folder() << ")";
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Up Up Right"));
        ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] { return BrowserWindows().size() > 2; })) << "no Save sub-menu";
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Return"));
    }

    PageArea area_;
    ColourBox picture_;
    std::string documents_;
};

TEST_F(SavePageOnXvfb, PageAndImageAreSavedUnderTheirProposedNames)
{
    StartOnCatalogue();
    const std::string page = documents_ + "/catalogue.html", image = documents_ + "/goods.png";

    // The page: the dialog proposes "catalogue" and ".html"; Return saves.
    Answer(ChooseSavePage(), {"key Return"});
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return QFileInfo::exists(QString::fromStdString(page)); }))
        << page << " was not written (screenshots in " << failed_folder() << ")";
    EXPECT_EQ(FileBytes(nginx_.root + "/shop/catalogue.html"), FileBytes(page));

    // The image: "goods" and ".png"; OK in the dialog's menu bar saves.
    ChooseSaveImage();
    ClickBar(WaitSaveDialog(), kBarOkX);
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return QFileInfo::exists(QString::fromStdString(image)); }))
        << image << " was not written (screenshots in " << failed_folder() << ")";
    const QByteArray served = FileBytes(nginx_.root + "/shop/goods.png");
    EXPECT_GT(served.size(), 0);
    EXPECT_EQ(served, FileBytes(image));
}

TEST_F(SavePageOnXvfb, CancelInTheDialogsMenuBarWritesNothing)
{
    StartOnCatalogue();
    // The dialog writes before it ends: once it is gone, nothing more comes.
    ClickBar(ChooseSavePage(), kBarCancelX);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(documents_ + "/catalogue.html")));
    EXPECT_TRUE(QDir(QString::fromStdString(documents_)).isEmpty());
}

}  // namespace
