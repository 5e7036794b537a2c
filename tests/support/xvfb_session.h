// xvfb_session.h: the browser program on a virtual X screen, for the
// end-to-end tests and benches.
//
// Xvfb_Start runs Xvfb on a display number it picks itself (-displayfd),
// so parallel tests never share a screen. Programs started with
// Xvfb_Spawn see only that display and a home of the caller's choosing.
// Waits poll with a bounded deadline; nothing here sleeps a fixed time for
// something to happen.
//
// Xvfb_PageArea finds the page area in a screenshot by the two marker
// blocks the test pages draw at their top corners (tests/tools/page_area.py)
// and Xvfb_CompareAE counts the differing pixels with ImageMagick.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct XvfbSession {
    pid_t pid = -1;
    std::string display;   // ":N"
    std::string folder;    // temporary folder: logs, screenshots
};

// True when Xvfb, xdotool and ImageMagick's import are installed.
bool Xvfb_Available();
// Starts a screen of width x height at 24 bits and the given DPI. False
// with nothing left running when it did not start within 20 s.
bool Xvfb_Start(XvfbSession *session, int width = 480, int height = 640, int dpi = 96);
// Ends every program the session started, then the server, and removes
// the folder.
void Xvfb_Stop(XvfbSession *session);

// Starts a program on the session's display with extra environment lines
// ("NAME=value"); its output goes to FOLDER/<name>.log. The process id, or
// -1.
pid_t Xvfb_Spawn(XvfbSession *session, const std::vector<std::string> &argv,
                 const std::vector<std::string> &env = {});
// Waits (at most timeout_ms) for a spawned process to end: its exit status,
// or -1 when it did not end or was killed.
int Xvfb_WaitExit(XvfbSession *session, pid_t pid, int timeout_ms);
// Runs a shell command on the session's display: its exit status.
int Xvfb_Run(const XvfbSession *session, const std::string &command);

// Polls `ready` every 50 ms until it answers true or timeout_ms passed.
bool Xvfb_Poll(int timeout_ms, const std::function<bool()> &ready);
// The visible top-level window of a process ("" while there is none).
std::string Xvfb_WindowOf(const XvfbSession *session, pid_t pid);
// Asks a window to close as a window manager would (WM_DELETE_WINDOW).
bool Xvfb_CloseWindow(const XvfbSession *session, const std::string &window);

// The text the CLIPBOARD selection holds (as UTF-8), asked of its owner;
// empty when there is none or no answer comes within timeout_ms.
std::string Xvfb_Clipboard(const XvfbSession *session, int timeout_ms = 5000);

// Writes a screenshot of the whole screen (import -window root).
bool Xvfb_Screenshot(const XvfbSession *session, const std::string &png);

struct PageArea {
    int x = 0, y = 0, width = 0, height = 0;
};
// The page area of a screenshot, found by the markers; when `crop` is
// given, the area is written there as PNG. False when no markers show.
// right_rows > 0: the right marker counts from that many of its rows.
bool Xvfb_PageArea(const std::string &screenshot, PageArea *area, const std::string &crop = std::string(),
                   int right_rows = 0);

// The bounds, in screen pixels, of what is not page background (white,
// within 3%) in the `height` rows at page row `top` of the page area;
// false when those rows are blank.
bool Xvfb_ContentBounds(const std::string &screenshot, const PageArea &area, int top, int height, PageArea *out);
// compare -metric AE with a fuzz in percent: the number of pixels that
// differ, or -1 when the images could not be compared (other sizes).
long Xvfb_CompareAE(const std::string &a, const std::string &b, double fuzz_percent);

// The test pages' marker colours, and the page with them: `body` goes
// below the marker row; the page background is `background`.
extern const char kMarkerLeft[];    // "#ff00ff"
extern const char kMarkerRight[];   // "#00ffff"
std::string Xvfb_MarkedPage(const std::string &body, const std::string &background = "#ffffff");
