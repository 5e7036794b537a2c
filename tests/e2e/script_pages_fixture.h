// script_pages_fixture.h: pages whose scripts change what the browser
// program shows, on Xvfb with pages from nginx. What a page should look
// like once its scripts ran comes from an oracle: headless Chromium's DOM
// after the same scripts (--dump-dom, scripts then taken out) or a page
// written in its final state from the start, drawn by qvcanvas and
// compared with the window's page area.
#ifndef QV_TESTS_E2E_SCRIPT_PAGES_FIXTURE_H
#define QV_TESTS_E2E_SCRIPT_PAGES_FIXTURE_H

#include "e2e/browser_fixture.h"

#include <string>
#include <vector>
#include "support/chromium_shots.h"

// A rectangle of the screen.
struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};

class ScriptPagesOnXvfb : public BrowserOnXvfb {
protected:
    void SetUp() override
    {
        BrowserOnXvfb::SetUp();
        shot_ = x_.folder + "/screen.png";
    }

    // Serves `body` as a marked page at `path`.
    void Serve(const std::string &path, const std::string &body, const std::string &background = "#ffffff")
    {
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, path, Xvfb_MarkedPage(body, background)));
    }
    // Starts the browser on the page at `path`.
    void StartOn(const std::string &path)
    {
        SetPreference("StartPageURL", Nginx_Url(&nginx_, path));
        StartBrowser();
    }

    static bool ChromiumAvailable()
    {
        int status = -1;
        CommandOutput("command -v chromium >/dev/null 2>&1", &status);
        return status == 0;
    }
    // Headless Chromium's DOM of the page at `path` once its scripts ran
    // (timers and loads included), with its script elements taken out,
    // served at `seen_path`.
    void ServeChromiumDom(const std::string &path, const std::string &seen_path)
    {
        std::string why;
        std::string dom = ChromiumDom(Nginx_Url(&nginx_, path), 5000, " --window-size=480,640", &why);
        ASSERT_FALSE(dom.empty()) << "Chromium dumped nothing of " << path << ": " << why;
        ASSERT_NE(std::string::npos, dom.find("<body")) << dom;
        for (size_t at; (at = dom.find("<script")) != std::string::npos;) {
            size_t end = dom.find("</script>", at);
            ASSERT_NE(std::string::npos, end) << dom;
            dom.erase(at, end + 9 - at);
        }
        if (dom.compare(0, 9, "<!DOCTYPE") != 0)
            dom = "<!DOCTYPE html>\n" + dom;
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, seen_path, dom));
    }

    // The page area of the screen once the markers show.
    bool WaitArea(PageArea *area)
    {
        return Xvfb_Poll(kPageMs, [&] { return Xvfb_Screenshot(&x_, shot_) && Xvfb_PageArea(shot_, area); });
    }
    // Where a colour shows in the page area of the last screenshot.
    ColourBox Find(const PageArea &area, const char *colour)
    {
        ColourBox box;
        EXPECT_TRUE(FindColour(shot_, area, colour, &box)) << colour;
        return box;
    }
    // A pointer click at the middle of the part of the page area that
    // shows `colour`, once it shows.
    void ClickOn(const char *colour)
    {
        PageArea area;
        ColourBox box;
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            return Xvfb_Screenshot(&x_, shot_) && Xvfb_PageArea(shot_, &area) &&
                   FindColour(shot_, area, colour, &box) && box.pixels > 0;
        })) << colour << " does not show (screenshots in " << failed_folder() << ")";
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(area.x + box.x + box.width / 2) + " " +
                                       std::to_string(area.y + box.y + box.height / 2) + " click 1"));
    }

    // Cuts a rectangle out of a screenshot into `out`.
    static bool Cut(const std::string &shot, const ScreenRect &r, const std::string &out)
    {
        int status = -1;
        CommandOutput("convert " + ShellQuote(shot) + " -crop " + std::to_string(r.width) + "x" +
                          std::to_string(r.height) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y) +
                          " +repage " + ShellQuote(out) + " 2>/dev/null",
                      &status);
        return status == 0;
    }
    // Waits until the rectangle of the screen equals the picture.
    bool WaitScreenShows(const ScreenRect &r, const std::string &picture)
    {
        const std::string cut = x_.folder + "/poll-cut.png";
        return Xvfb_Poll(kPageMs, [&] {
            return Xvfb_Screenshot(&x_, shot_) && Cut(shot_, r, cut) && Xvfb_CompareAE(cut, picture, 0) == 0;
        });
    }

    std::string shot_;
};

#endif
