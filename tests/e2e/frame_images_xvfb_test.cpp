// frame_images_xvfb_test.cpp: images inside frames in the browser program
// on Xvfb. A frameset's frames and an iframe show their images (a colour
// of their own, counted on the screen), not the alternate text, whatever
// finishes first: the frame's document or its image; screens of 1280 x 900
// and 800 x 600. A paced loopback server holds the images or the frames'
// documents until the test lets them go.
#include "e2e/browser_fixture.h"

#include <QDir>

#include <fstream>
#include <string>
#include <vector>

#include "support/net_host.h"

namespace {

// The images' colour: nothing else on the screen has it.
const char kImageColour[] = "#ff8000";
const int kImageWidth = 160, kImageHeight = 90;

struct Screen {
    int width, height;
};
const Screen kScreens[] = {{1280, 900}, {800, 600}};

// What the paced server holds back until the frames' documents show.
enum Held { HOLD_IMAGES, HOLD_DOCUMENTS };

struct FrameImageCase {
    Screen screen;
    Held held;
};

class FrameImagesOnXvfb : public BrowserOnXvfb, public ::testing::WithParamInterface<FrameImageCase> {
protected:
    void SetUp() override
    {
        BrowserOnXvfb::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const Screen s = GetParam().screen;
        ASSERT_NO_FATAL_FAILURE(UseScreen(s.width, s.height));
        root_ = x_.folder + "/paced";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root_)));
        ASSERT_TRUE(LoopbackServer_Start(&paced_, {NetHost_ServerScript("throttled_server.py"), root_}));
    }
    void TearDown() override
    {
        LoopbackServer_Stop(&paced_);
        BrowserOnXvfb::TearDown();
    }

    std::string Url(const std::string &path) { return "http://127.0.0.1:" + std::to_string(paced_.port) + path; }
    void Write(const std::string &path, const std::string &bytes) { std::ofstream(root_ + path) << bytes; }
    // A PNG of the image colour.
    void WriteImage(const std::string &path)
    {
        int status = -1;
        CommandOutput("/usr/bin/python3 -c " +
                          ShellQuote("import sys\nfrom PIL import Image\nImage.new('RGB', (int(sys.argv[2]), "
                                     "int(sys.argv[3])), sys.argv[4]).save(sys.argv[1])\n") +
                          " " + ShellQuote(root_ + path) + " " + std::to_string(kImageWidth) + " " +
                          std::to_string(kImageHeight) + " " + ShellQuote(kImageColour) + " 2>/dev/null",
                      &status);
        ASSERT_EQ(0, status);
    }
    // A frame's document: a line of text and its image.
    std::string FramePage(const std::string &image)
    {
        return "<html><body style=\"margin:10px; background:#ffffff\"><p>Frame</p><img src=\"" + image +
               "\" alt=\"ALT TEXT\" width=" + std::to_string(kImageWidth) + " height=" +
               std::to_string(kImageHeight) + "></body></html>";
    }
    void Hold(const std::string &path)
    {
        ASSERT_EQ((std::vector<std::string>{"held " + path}), LoopbackServer_Ask(&paced_, "hold " + path));
    }
    void Release(const std::string &path) { LoopbackServer_Ask(&paced_, "release " + path); }
    bool Logged(const std::string &entry)
    {
        for (const std::string &line : LoopbackServer_Ask(&paced_, "log"))
            if (line == entry)
                return true;
        return false;
    }
    void WaitLogged(const std::string &entry)
    {
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Logged(entry); })) << "never " << entry;
    }
    // The image colour's pixels on the screen now.
    long ImagePixels(const std::string &shot)
    {
        const Screen s = GetParam().screen;
        PageArea whole;
        whole.width = s.width;
        whole.height = s.height;
        ColourBox box;
        return Xvfb_Screenshot(&x_, shot) && FindColour(shot, whole, kImageColour, &box) ? box.pixels : -1;
    }
    // Waits until `count` images show whole.
    ::testing::AssertionResult ImagesShown(int count)
    {
        const long whole = (long)kImageWidth * kImageHeight;
        long pixels = 0;
        const std::string shot = x_.folder + "/images.png";
        if (Xvfb_Poll(kPageMs, [&] { return (pixels = ImagePixels(shot)) >= count * whole; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << pixels << " image pixels of " << count * whole << " (screenshots in "
                                             << failed_folder() << ")";
    }

    // Opens `page`, whose frames' documents are `documents`, each showing
    // the image at `image`: what the case holds waits until the rest has
    // been answered.
    void OpenHolding(const std::string &page, const std::vector<std::string> &documents, const std::string &image)
    {
        if (GetParam().held == HOLD_IMAGES)
            Hold(image);
        else
            for (const std::string &d : documents)
                Hold(d);
        SetPreference("StartPageURL", Url(page));
        StartBrowser();
        if (GetParam().held == HOLD_IMAGES) {
            for (const std::string &d : documents)
                WaitLogged("done " + d);
            WaitLogged("request " + image);
            Release(image);
        } else {
            WaitLogged("done " + page);
            for (const std::string &d : documents)
                WaitLogged("request " + d);
            for (const std::string &d : documents)
                Release(d);
        }
        WaitLogged("done " + image);
    }

    LoopbackServer paced_;
    std::string root_;
};

std::string CaseName(const ::testing::TestParamInfo<FrameImageCase> &info)
{
    return std::to_string(info.param.screen.width) + "x" + std::to_string(info.param.screen.height) +
           (info.param.held == HOLD_IMAGES ? "ImagesLast" : "DocumentsLast");
}

std::vector<FrameImageCase> Cases()
{
    std::vector<FrameImageCase> out;
    for (const Screen &s : kScreens)
        for (Held h : {HOLD_IMAGES, HOLD_DOCUMENTS})
            out.push_back({s, h});
    return out;
}

// Two frames side by side, each showing the same image: both are drawn.
TEST_P(FrameImagesOnXvfb, FramesetFramesDrawTheirImages)
{
    WriteImage("/frame.png");
    Write("/left.html", FramePage("/frame.png"));
    Write("/right.html", FramePage("/frame.png"));
    Write("/frameset.html", "<html><head><title>frames</title></head><frameset cols=\"50%,*\">"
                            "<frame src=\"/left.html\"><frame src=\"/right.html\"></frameset></html>");
    OpenHolding("/frameset.html", {"/left.html", "/right.html"}, "/frame.png");
    EXPECT_TRUE(ImagesShown(2));
}

// An iframe whose document shows an image: it is drawn.
TEST_P(FrameImagesOnXvfb, IframeDrawsItsImage)
{
    WriteImage("/inner.png");
    Write("/inner.html", FramePage("/inner.png"));
    Write("/outer.html", "<html><head><title>iframe</title></head><body><p>Outer page</p>"
                         "<iframe src=\"/inner.html\" width=400 height=240></iframe></body></html>");
    OpenHolding("/outer.html", {"/inner.html"}, "/inner.png");
    EXPECT_TRUE(ImagesShown(1));
}

INSTANTIATE_TEST_SUITE_P(Screens, FrameImagesOnXvfb, ::testing::ValuesIn(Cases()), CaseName);

}   // namespace
