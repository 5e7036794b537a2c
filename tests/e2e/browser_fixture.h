// browser_fixture.h: the browser program end to end on a virtual X screen
// of 480 x 640 at 96 DPI, each test on its own Xvfb display, with pages
// served by nginx on loopback. The browser is started as ./run starts it
// (QVInstall --first-run, then QVBrowser) in the test's own QV_HOME.
#ifndef QV_TESTS_E2E_BROWSER_FIXTURE_H
#define QV_TESTS_E2E_BROWSER_FIXTURE_H

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "port/registry.h"
#include "support/command_output.h"
#include "support/nginx.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"
#include "support/xvfb_session.h"

// Text edges differ only in their anti-aliasing, never in place: a fuzz
// below the distance between any two of the page's colours.
const double kTextFuzzPercent = 10;
// The page map, the page drawn small while it loads and for a moment
// after, stands in this square at the page area's top right corner.
const int kPageMapCorner = 64;
// The page map stands this many pixels below the area's top, so the right
// marker shows that many of its rows.
const int kUncoveredMarkerRows = 4;
// Bounds for a debug build with sanitizers on a busy machine.
const int kStartMs = 120000;
const int kPageMs = 120000;
// The main window's title ends with the product's name; an uncaptioned
// window (the splash) goes by the program's name.
const char kProductName[] = "Quorvel Browser";
const char kSplashName[] = "QVBrowser";

const char kPageBody[] =
    "<div style=\"margin:20px 30px; height:60px; background:#3060c0\"></div>\n"
    "<div style=\"margin:0 30px; height:40px; border:4px solid #c03030; background:#f0e040\"></div>\n"
    "<p style=\"margin:20px 30px; font-size:16px\">Typed, loaded, shown.</p>\n";

// The fields of an address's query with their %XX escapes and '+' undone:
// "name=value" each.
inline std::vector<std::string> QueryFields(const std::string &uri)
{
    std::vector<std::string> out;
    size_t q = uri.find('?');
    if (q == std::string::npos)
        return out;
    std::string field;
    auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = q + 1; i <= uri.size(); i++) {
        if (i == uri.size() || uri[i] == '&') {
            out.push_back(field);
            field.clear();
        } else if (uri[i] == '%' && i + 2 < uri.size()) {
            field += (char)(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
            i += 2;
        } else {
            field += uri[i] == '+' ? ' ' : uri[i];
        }
    }
    return out;
}

class BrowserOnXvfb : public ::testing::Test {
protected:
    // server_text: more of nginx's server block (content types, locations).
    explicit BrowserOnXvfb(std::string server_text = std::string()) : nginx_server_text_(std::move(server_text)) {}

    void SetUp() override
    {
        if (!Xvfb_Available() || !Nginx_Available())
            GTEST_SKIP() << "Xvfb, xdotool, ImageMagick or nginx missing";
        ASSERT_TRUE(Nginx_Start(&nginx_, nginx_server_text_));
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/page.html", Xvfb_MarkedPage(kPageBody)));
        ASSERT_TRUE(Xvfb_Start(&x_, 480, 640, 96));
        home_ = x_.folder + "/home";
        // The registry store of this process is the browser's.
        Registry_Close();
        setenv("QV_HOME", home_.c_str(), 1);
    }
    // Starts the X screen again at width x height (the fixture's is the
    // window's 480 x 640), with a fresh home folder.
    void UseScreen(int width, int height)
    {
        Xvfb_Stop(&x_);
        ASSERT_TRUE(Xvfb_Start(&x_, width, height, 96));
        home_ = x_.folder + "/home";
        setenv("QV_HOME", home_.c_str(), 1);
    }
    void TearDown() override
    {
        Registry_Close();
        if (!x_.folder.empty() && HasFailure())
            CommandOutput("mkdir -p " + ShellQuote(failed_folder()) + " && cp " + ShellQuote(x_.folder) + "/*.log " +
                          ShellQuote(x_.folder) + "/*.png " + ShellQuote(failed_folder()) + " 2>/dev/null");
        Xvfb_Stop(&x_);
        Nginx_Stop(&nginx_);
    }

    // Where a failed test leaves its screenshots and logs: the working folder.
    static std::string failed_folder()
    {
        return std::string("e2e-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    void SetPreference(const char *name, const std::string &value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Brenholt\\QVB35\\BrowserPref", &key));
        ASSERT_EQ(ERROR_SUCCESS, RegSetString(key, name, QString::fromStdString(value)));
        RegCloseKey(key);
        Registry_Close();
    }

    void SetPreference(const char *name, uint32_t value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Brenholt\\QVB35\\BrowserPref", &key));
        ASSERT_EQ(ERROR_SUCCESS, RegSetDword(key, name, value));
        RegCloseKey(key);
        Registry_Close();
    }

    // ./run's path: the first-run install, then the browser with the given
    // arguments; waits for its window.
    void StartBrowser(const std::vector<std::string> &args = {})
    {
        // Qt's X platform leaks a D-Bus message buffer at exit; nothing of ours.
        std::vector<std::string> env = {"QV_HOME=" + home_,
                                        "LSAN_OPTIONS=suppressions=" + TestPaths_Source() + "/tests/e2e/lsan.supp"};
        pid_t install = Xvfb_Spawn(&x_, {TestPaths_Programs() + "/QVInstall", "--first-run"}, env);
        ASSERT_EQ(0, Xvfb_WaitExit(&x_, install, kStartMs));
        std::vector<std::string> argv = {TestPaths_Programs() + "/QVBrowser"};
        argv.insert(argv.end(), args.begin(), args.end());
        browser_ = Xvfb_Spawn(&x_, argv, env);
        ASSERT_GT(browser_, 0);
        // The main window carries the product's name in its title (the
        // splash, which may show first, has none).
        ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] {
            window_.clear();
            for (const std::string &w : BrowserWindows())
                if (window_.empty() && WindowName(w).find(kProductName) != std::string::npos)
                    window_ = w;
            return !window_.empty();
        })) << "no browser window";
    }

    // Waits until the screen's page area equals qvcanvas's rendering of
    // `url` at the area's size; the top right `covered` pixels square of
    // both is left out (where the shell's page map shows while a page loads).
    // The controls wear the skin `skin` names (qvcanvas's --skin); the page
    // is zoomed to `zoom` percent.
    void ExpectPageShown(const std::string &url, int covered = 0, const std::string &skin = "builtin", int zoom = 100)
    {
        const std::string shot = x_.folder + "/screen.png", area_png = x_.folder + "/area.png",
                          canvas = x_.folder + "/canvas.png";
        PageArea area, rendered;
        long differing = -1;
        bool same = Xvfb_Poll(kPageMs, [&] {
            if (!Xvfb_Screenshot(&x_, shot) || !Xvfb_PageArea(shot, &area, area_png, covered > 0 ? kUncoveredMarkerRows : 0))
                return false;
            if (area.width != rendered.width || area.height != rendered.height) {
                std::string size = std::to_string(area.width) + "x" + std::to_string(area.height);
                int status = -1;
                CommandOutput(ShellQuote(TestPaths_Tools() + "/qvcanvas") + " --skin " + ShellQuote(skin) + " --size " + size +
                                  " --zoom " + std::to_string(zoom) + " " + ShellQuote(url) + " " + ShellQuote(canvas) + " 2>/dev/null",
                              &status);
                if (status != 0)
                    return false;
                rendered = area;
            }
            if (covered > 0 && !(CoverCorner(area_png, covered) && CoverCorner(canvas, covered)))
                return false;
            differing = Xvfb_CompareAE(area_png, canvas, kTextFuzzPercent);
            return differing == 0;
        });
        EXPECT_TRUE(same) << "page area " << area.x << "," << area.y << " " << area.width << "x" << area.height
                          << ": " << differing << " pixels differ from qvcanvas (screenshots in "
                          << failed_folder() << ")";
    }

    // Paints the top right `size` pixels square of a PNG black, in place.
    static bool CoverCorner(const std::string &png, int size)
    {
        int status = -1;
        CommandOutput("/usr/bin/python3 -c " +
                          ShellQuote("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
                                     "n = int(sys.argv[2])\nim.paste((0, 0, 0), (max(im.width - n, 0), 0, im.width, "
                                     "min(n, im.height)))\nim.save(sys.argv[1])\n") +
                          " " + ShellQuote(png) + " " + std::to_string(size) + " 2>/dev/null",
                      &status);
        return status == 0;
    }

    // Waits until the screen stops changing: two screenshots alike.
    void WaitSettled()
    {
        const std::string a = x_.folder + "/settle-a.png", b = x_.folder + "/settle-b.png";
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            std::rename(b.c_str(), a.c_str());
            return Xvfb_Screenshot(&x_, b) && Xvfb_CompareAE(a, b, 0) == 0;
        }));
    }
    // Types `typed` into the address box, which fills the top band's left
    // part, and presses Return.
    void TypeAddress(const std::string &typed)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + window_ + " 100 12 click 1"));
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key ctrl+a"));
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool type --delay 20 " + ShellQuote(typed)));
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Return"));
    }

    // Clicks the main window's open-item button (the bar along its bottom
    // at 96 DPI: the menu button, then back, forward, reload, connect,
    // open-item and add-item) and answers the sheet it opens ("" if none).
    std::string OpenItemSheet()
    {
        const int bar_height = 26, open_item_x = 157;
        int width = 0, height = 0;
        if (!WindowSize(window_, &width, &height) ||
            Xvfb_Run(&x_, "xdotool mousemove --window " + window_ + " " + std::to_string(open_item_x) + " " +
                              std::to_string(height - bar_height / 2) + " click 1") != 0)
            return "";
        return WaitDialog();
    }

    // The visible windows of the browser, top-level and pop-up.
    std::vector<std::string> BrowserWindows()
    {
        return CommandLines("DISPLAY=" + x_.display + " xdotool search --onlyvisible --pid " +
                            std::to_string(browser_) + " 2>/dev/null");
    }
    // A window's title; empty when it is gone.
    std::string WindowName(const std::string &window)
    {
        std::string name = CommandOutput("DISPLAY=" + x_.display + " xdotool getwindowname " + window + " 2>/dev/null");
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
            name.pop_back();
        return name;
    }
    // The browser's windows other than its main one that carry a title: its
    // dialogs. The splash the browser shows while it prepares its fonts at
    // start is none of them: it has no caption, so the program's name stands
    // for it; a window whose title is not set yet counts once it is.
    std::vector<std::string> Dialogs()
    {
        std::vector<std::string> out;
        for (const std::string &w : BrowserWindows()) {
            std::string name = w == window_ ? std::string() : WindowName(w);
            if (!name.empty() && name != kSplashName)
                out.push_back(w);
        }
        return out;
    }
    // Waits for the one dialog the page asked for.
    std::string WaitDialog()
    {
        std::vector<std::string> dialogs;
        EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return (dialogs = Dialogs()).size() == 1; }))
            << dialogs.size() << " dialogs (screenshots in " << failed_folder() << ")";
        return dialogs.empty() ? std::string() : dialogs[0];
    }
    // Gives the dialog the keyboard focus, sends it each xdotool command in
    // turn, then waits until it is gone.
    void Answer(const std::string &dialog, const std::vector<std::string> &commands)
    {
        ASSERT_FALSE(dialog.empty());
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool windowfocus --sync " + dialog));
        for (const std::string &command : commands)
            ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool " + command));
        ExpectDialogGone(dialog);
    }
    // Waits until the dialog's window is gone.
    void ExpectDialogGone(const std::string &dialog)
    {
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            for (const std::string &w : BrowserWindows())
                if (w == dialog)
                    return false;
            return true;
        })) << "the dialog stays (screenshots in " << failed_folder() << ")";
    }
    // A window's size; false when it is gone.
    bool WindowSize(const std::string &window, int *width, int *height)
    {
        std::string shell = CommandOutput("DISPLAY=" + x_.display + " xdotool getwindowgeometry --shell " + window);
        size_t w = shell.find("WIDTH="), h = shell.find("HEIGHT=");
        return w != std::string::npos && h != std::string::npos &&
               std::sscanf(shell.c_str() + w, "WIDTH=%d", width) == 1 &&
               std::sscanf(shell.c_str() + h, "HEIGHT=%d", height) == 1;
    }
    // Menu, then Exit: the menu button leads the menu bar along the
    // window's bottom; the menu pops up as a window of its own (one that was
    // not there before the click: a splash still closing is not it) whose
    // last entry is Exit.
    // Whether a window is a pop-up menu: a window placed without a window
    // manager that is not a tool tip (Qt gives a menu the normal type).
    bool IsMenu(const std::string &window)
    {
        const std::string display = "DISPLAY=" + x_.display;
        return CommandOutput(display + " xwininfo -id " + window + " 2>/dev/null")
                       .find("Override Redirect State: yes") != std::string::npos &&
               CommandOutput(display + " xprop -id " + window + " _NET_WM_WINDOW_TYPE 2>/dev/null")
                       .find("_NET_WM_WINDOW_TYPE_NORMAL") != std::string::npos;
    }
    // Opens the menu by its button at the left of the menu bar (the
    // window's bottom edge) and returns the menu's window. A click taken
    // before the window listens, on a busy machine, opens nothing: the
    // button is clicked again while no menu shows.
    std::string OpenMenu()
    {
        const int kRetryMs = 15000;
        int width = 0, height = 0;
        EXPECT_TRUE(WindowSize(window_, &width, &height));
        std::string menu;
        EXPECT_TRUE(Xvfb_Poll(kStartMs, [&] {
            if (Xvfb_Run(&x_, "xdotool mousemove --window " + window_ + " 25 " + std::to_string(height - 16) +
                                  " click 1") != 0)
                return false;
            return Xvfb_Poll(kRetryMs, [&] {
                for (const std::string &w : BrowserWindows())
                    if (w != window_ && IsMenu(w))
                        menu = w;
                return !menu.empty();
            });
        })) << "no menu";
        return menu;
    }
    // Chooses Exit, the menu's last item, by a click.
    void ChooseExitFromMenu()
    {
        const std::string menu = OpenMenu();
        ASSERT_FALSE(menu.empty());
        int width = 0, height = 0;
        ASSERT_TRUE(WindowSize(menu, &width, &height));
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + menu + " " + std::to_string(width / 2) + " " +
                                       std::to_string(height - 12) + " click 1"));
    }

    // Opens the menu by its button at the left of the menu bar (the
    // window's bottom edge) and chooses its item at `index` (0: the first)
    // with the arrow keys; waits until the menu is gone (a window the item
    // opens may already show).
    void ChooseMenuItem(int index)
    {
        const std::string menu = OpenMenu();
        ASSERT_FALSE(menu.empty());
        for (int i = 0; i <= index; i++)
            ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Down"));
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Return"));
        ExpectMenuGone(menu);
    }
    // Waits until the menu window `menu` (OpenMenu's answer) is gone.
    void ExpectMenuGone(const std::string &menu)
    {
        ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] {
            const std::vector<std::string> shown = BrowserWindows();
            return std::find(shown.begin(), shown.end(), menu) == shown.end();
        })) << "the menu stays";
    }

    // Clicks the button of the menu bar (along the window's bottom) that
    // shows picture `image` of the bar's strip (0 Back, 1 Forward), once
    // the picture shows at full colour (a disabled button shows it grey).
    void ClickBarButton(int image)
    {
        const int kStripImages = 10;   // pictures in the menu bar's strip
        const std::string shot = x_.folder + "/bar.png";
        const std::string find =
            "/usr/bin/python3 -c " +
            ShellQuote("import sys\n"
                       "import numpy as np\n"
                       "from PIL import Image\n"
                       "strip = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)\n"
                       "n, i = int(sys.argv[3]), int(sys.argv[4])\n"
                       "pic = strip[:, i * strip.shape[1] // n:(i + 1) * strip.shape[1] // n]\n"
                       "mask = ~np.all(pic == 192, axis=2)\n"
                       "shot = np.asarray(Image.open(sys.argv[2]).convert('RGB')).astype(int)\n"
                       "h, w = pic.shape[:2]\n"
                       "for y in range(max(shot.shape[0] - 60, 0), shot.shape[0] - h + 1):\n"
                       "    for x in range(0, shot.shape[1] - w + 1):\n"
                       "        if np.abs(shot[y:y + h, x:x + w] - pic)[mask].max() <= 24:\n"
                       "            print(x + w // 2, y + h // 2)\n"
                       "            sys.exit(0)\n"
                       "sys.exit(1)\n") +
            " " + ShellQuote(TestPaths_Source() + "/resources/bitmaps/128.png") + " " + ShellQuote(shot) + " " +
            std::to_string(kStripImages) + " " + std::to_string(image);
        int x = -1, y = -1;
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            int status = -1;
            std::string out;
            return Xvfb_Screenshot(&x_, shot) && !(out = CommandOutput(find, &status)).empty() && status == 0 &&
                   std::sscanf(out.c_str(), "%d %d", &x, &y) == 2;
        })) << "no button with picture " << image << " at full colour (screenshots in " << failed_folder() << ")";
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"));
    }

    const std::string nginx_server_text_;
    NginxServer nginx_;
    XvfbSession x_;
    std::string home_, window_;
    pid_t browser_ = -1;
};

// The pixels of one colour in a part of a screenshot and their bounds.
struct ColourBox {
    long pixels = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// Where the pixels of `colour` (within a small fuzz) lie inside the area of
// the screenshot; false when ImageMagick gave no answer.
inline bool FindColour(const std::string &png, const PageArea &area, const std::string &colour, ColourBox *box)
{
    int status = -1;
    std::string out = CommandOutput(
        "convert " + ShellQuote(png) + " -crop " + std::to_string(area.width) + "x" + std::to_string(area.height) +
            "+" + std::to_string(area.x) + "+" + std::to_string(area.y) + " +repage -fuzz 4% -fill black +opaque " +
            ShellQuote(colour) + " -fill white -opaque " + ShellQuote(colour) +
            " -format '%[fx:round(mean*w*h)] %@' info: 2>/dev/null",
        &status);
    *box = ColourBox();
    return status == 0 && std::sscanf(out.c_str(), "%ld %dx%d+%d+%d", &box->pixels, &box->width, &box->height,
                                      &box->x, &box->y) == 5;
}

#endif
