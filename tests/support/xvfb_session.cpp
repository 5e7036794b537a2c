/*
 * Runs a private Xvfb server with programs on it, and drives and inspects them through
 * command-line tools and direct Xlib calls. Xvfb_Start must succeed first, since the other session
 * calls take the display name from the XvfbSession it fills. Programs from Xvfb_Spawn are kept in
 * a file-wide list keyed by the session's address; Xvfb_WaitExit drops those that exited, and
 * Xvfb_Stop ends the rest before the server. The image functions work on saved screenshots:
 * Xvfb_PageArea finds the area that Xvfb_ContentBounds takes.
 */
#include "support/xvfb_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "support/command_output.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

// Xvfb_MarkedPage paints these colours and Xvfb_PageArea passes the same strings to its script, so
// both sides follow a change here.
const char kMarkerLeft[] = "#ff00ff";
const char kMarkerRight[] = "#00ffff";

namespace {

using Clock = std::chrono::steady_clock;

// The environment of a child: ours with DISPLAY replaced and `extra` added
// (an extra line replaces ours of the same name).
std::vector<std::string> child_environment(const std::string &display, const std::vector<std::string> &extra)
{
    std::vector<std::string> env;
    auto overridden = [&](const char *line) {
        const char *eq = std::strchr(line, '=');
        size_t n = eq ? (size_t)(eq - line) : std::strlen(line);
        // The length test is needed because strncmp over n characters also accepts a shorter name:
        // "DISP=1" has n = 4 and matches the first four letters.
        if (!std::strncmp(line, "DISPLAY", n) && n == 7)
            return true;
        // The '=' at position n makes the whole name count, so an extra "HOMEPAGE=x" does not
        // replace HOME.
        for (const std::string &e : extra)
            if (e.size() > n && e[n] == '=' && !e.compare(0, n, line, n))
                return true;
        return false;
    };
    for (char **e = environ; *e; e++)
        if (!overridden(*e))
            env.push_back(*e);
    env.push_back("DISPLAY=" + display);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Returns the child's process id, or -1 for an empty argv or a failed fork. A program that cannot
// be executed still yields an id; it shows up later as exit status 127.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &log,
            int keep_fd)
{
    if (argv.empty())
        return -1;
    // Both pointer arrays are built before the fork, so the child allocates no memory between fork
    // and execve. They point into argv and env, which must not change meanwhile.
    std::vector<char *> args, envp;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Child: its own process group, so that a stop reaches what it starts.
    setpgid(0, 0);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
    }
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0)
        dup2(null, 0);
    // Drops the descriptors inherited from the test, except the one the program is meant to write
    // to. A stray copy of a pipe's write end would keep its reader from seeing the end.
    for (int fd = 3; fd < 1024; fd++)
        if (fd != keep_fd)
            close(fd);
    // execve does not search PATH, so argv[0] has to be a path. _exit skips the exit handlers and
    // stdio buffers copied from the parent.
    execve(args[0], args.data(), envp.data());
    _exit(127);
}

// Gives the exit status, or -1 for a timeout and for death by a signal alike. A successful wait
// reaps the process; asking again for the same id finds no match and lasts the full timeout.
int wait_exit(pid_t pid, int timeout_ms)
{
    int status = 0;
    bool ended = Xvfb_Poll(timeout_ms, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Ends a process group: TERM, then KILL after a bounded wait.
void end_process(pid_t pid)
{
    // Keeps an unset id away from kill, where 0 means the caller's own group and -1 every process
    // it may signal.
    if (pid <= 0)
        return;
    // The signal goes to the group and to the process itself, because the child may not have
    // reached setpgid yet and then has no group of its own.
    kill(-pid, SIGTERM);
    kill(pid, SIGTERM);
    // Death by TERM also gives -1, so KILL follows in that case too and reaches members of the
    // group that are still there; the waitpid then returns at once.
    if (wait_exit(pid, 5000) == -1) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

struct SessionChildren {
    XvfbSession *session;
    std::vector<pid_t> pids;
};
std::vector<SessionChildren> spawned;

// Finds the session's list, or adds an empty one. The pointer leads into a vector, so it holds
// only until a call for a new session makes that vector grow.
std::vector<pid_t> *pids_of(XvfbSession *session)
{
    for (SessionChildren &s : spawned)
        if (s.session == session)
            return &s.pids;
    spawned.push_back({session, {}});
    return &spawned.back().pids;
}

}  // namespace

bool Xvfb_Available()
{
    return access("/usr/bin/Xvfb", X_OK) == 0 && access("/usr/bin/xdotool", X_OK) == 0 &&
           access("/usr/bin/import", X_OK) == 0 && access("/usr/bin/compare", X_OK) == 0;
}

bool Xvfb_Poll(int timeout_ms, const std::function<bool()> &ready)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Tested before the deadline, so ready runs at least once even with a timeout of 0, and
        // once more after the last sleep.
        if (ready())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool Xvfb_Start(XvfbSession *session, int width, int height, int dpi)
{
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char folder[] = "/tmp/qv-xvfb-XXXXXX";
    if (!mkdtemp(folder))
        return false;
    session->folder = folder;
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    std::vector<std::string> argv = {"/usr/bin/Xvfb",
                                     "-displayfd",
                                     std::to_string(fds[1]),
                                     "-screen",
                                     "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x24",
                                     "-dpi",
                                     std::to_string(dpi),
                                     "-nolisten",
                                     "tcp",
                                     "-noreset"};
    // The write end is the descriptor that spawn leaves open, and its number is the one passed
    // after -displayfd.
    session->pid = spawn(argv, child_environment("", {}), session->folder + "/Xvfb.log", fds[1]);
    // With the parent's copy closed, a server that dies early ends the pipe and read returns 0;
    // otherwise the loop would wait out the 20 seconds.
    close(fds[1]);
    // The server writes its display number and a line end once it accepts
    // clients.
    std::string number;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (session->pid > 0 && Clock::now() < deadline) {
        pollfd p = {fds[0], POLLIN, 0};
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // A negative timeout would make poll wait without limit, so the time left is raised to at
        // least 1 ms.
        if (poll(&p, 1, std::max(left, 1)) <= 0)
            break;
        char c;
        if (read(fds[0], &c, 1) != 1)
            break;
        if (c == '\n')
            break;
        // Collects digits up to the line end, at most six: "99" and a newline give display ":99".
        if (c >= '0' && c <= '9' && number.size() < 6)
            number += c;
    }
    close(fds[0]);
    // No digits covers a failed spawn, a timeout and an early exit alike; Xvfb_Stop then cleans up
    // the process and the folder.
    if (number.empty()) {
        Xvfb_Stop(session);
        return false;
    }
    session->display = ":" + number;
    return true;
}

void Xvfb_Stop(XvfbSession *session)
{
    // Programs end before the server, so they still have their display while shutting down. The
    // list, the pid and the folder are reset afterwards, which lets a second call pass without
    // effect; the empty-folder test keeps rm from running without a name.
    std::vector<pid_t> *pids = pids_of(session);
    for (pid_t pid : *pids)
        end_process(pid);
    pids->clear();
    end_process(session->pid);
    session->pid = -1;
    if (!session->folder.empty())
        CommandOutput("rm -rf " + ShellQuote(session->folder));
    session->folder.clear();
}

pid_t Xvfb_Spawn(XvfbSession *session, const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is the name.
    // "/usr/bin/xterm" gives "xterm". Runs of the same program append to one log.
    std::string name = argv.empty() ? "program" : argv[0].substr(argv[0].rfind('/') + 1);
    pid_t pid = spawn(argv, child_environment(session->display, env), session->folder + "/" + name + ".log", -1);
    if (pid > 0)
        pids_of(session)->push_back(pid);
    return pid;
}

int Xvfb_WaitExit(XvfbSession *session, pid_t pid, int timeout_ms)
{
    int status = wait_exit(pid, timeout_ms);
    // A reaped id may be given to another process by the system, so it leaves the list before
    // Xvfb_Stop could signal it. After -1 it stays listed.
    if (status != -1) {
        std::vector<pid_t> *pids = pids_of(session);
        for (size_t i = 0; i < pids->size(); i++)
            if ((*pids)[i] == pid)
                pids->erase(pids->begin() + (long)i);
    }
    return status;
}

// The command is shell text, so callers quote their own arguments. The DISPLAY prefix applies to
// its first simple command only. What it prints is captured and dropped.
int Xvfb_Run(const XvfbSession *session, const std::string &command)
{
    int status = -1;
    CommandOutput("DISPLAY=" + session->display + " " + command + " 2>&1", &status);
    return status;
}

std::string Xvfb_WindowOf(const XvfbSession *session, pid_t pid)
{
    std::vector<std::string> lines =
        CommandLines("DISPLAY=" + session->display + " xdotool search --onlyvisible --pid " + std::to_string(pid) +
                     " 2>/dev/null");
    return lines.empty() ? std::string() : lines.front();
}

bool Xvfb_CloseWindow(const XvfbSession *session, const std::string &window)
{
    char *end = nullptr;
    unsigned long id = std::strtoul(window.c_str(), &end, 10);
    // Accepts a decimal id with nothing after it, the form xdotool prints; an empty string or
    // trailing characters are refused before a connection is opened.
    if (window.empty() || *end)
        return false;
    Display *x = XOpenDisplay(session->display.c_str());
    if (!x)
        return false;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(x, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window. A nonzero result means the event was sent, not that the window closed.
    Status sent = XSendEvent(x, id, False, NoEventMask, &event);
    // Waits until the server has handled the request before the connection closes.
    XSync(x, False);
    XCloseDisplay(x);
    return sent != 0;
}

bool Xvfb_Screenshot(const XvfbSession *session, const std::string &png)
{
    return Xvfb_Run(session, "import -window root " + ShellQuote(png)) == 0;
}

bool Xvfb_ContentBounds(const std::string &screenshot, const PageArea &area, int top, int height, PageArea *out)
{
    int status = -1;
    // Cuts out the wanted rows and asks for the box that trimming would leave. The white border
    // makes white the colour trimmed away even where content touches the edge of the cut.
    std::string text = CommandOutput(
        "convert " + ShellQuote(screenshot) + " -crop " + std::to_string(area.width) + "x" + std::to_string(height) +
            "+" + std::to_string(area.x) + "+" + std::to_string(area.y + top) +
            " +repage -bordercolor white -border 1 -fuzz 3% -format '%@' info: 2>/dev/null",
        &status);
    PageArea b;
    // A box one pixel wide or high counts as blank, so a one-pixel line is not reported.
    if (status != 0 || std::sscanf(text.c_str(), "%dx%d+%d+%d", &b.width, &b.height, &b.x, &b.y) != 4 ||
        b.width <= 1 || b.height <= 1)
        return false;
    // Less the one-pixel border added for the trim.
    out->x = area.x + b.x - 1;
    // With area.y 20, top 100 and content from row 5 of the cut, the border makes b.y 6, and 20 +
    // 100 + 6 - 1 gives screen row 125.
    out->y = area.y + top + b.y - 1;
    out->width = b.width;
    out->height = b.height;
    return true;
}

bool Xvfb_PageArea(const std::string &screenshot, PageArea *area, const std::string &crop, int right_rows)
{
    std::string rows = right_rows > 0 ? "--right-rows " + std::to_string(right_rows) + " " : std::string();
    std::string command = "/usr/bin/python3 " + ShellQuote(TestPaths_Source() + "/tests/tools/page_area.py") + " " +
                          rows + ShellQuote(screenshot) + " " + ShellQuote(kMarkerLeft) + " " + ShellQuote(kMarkerRight);
    if (!crop.empty())
        command += " " + ShellQuote(crop);
    int status = -1;
    std::string out = CommandLine(command + " 2>/dev/null", &status);
    // The numbers are read straight into area, so it may be partly changed when the result is
    // false.
    return status == 0 &&
           std::sscanf(out.c_str(), "%d %d %d %d", &area->x, &area->y, &area->width, &area->height) == 4;
}

long Xvfb_CompareAE(const std::string &a, const std::string &b, double fuzz_percent)
{
    // compare writes the count on standard error; exit status 2 is an error.
    char fuzz[32];
    std::snprintf(fuzz, sizeof fuzz, "%g%%", fuzz_percent);
    int status = -1;
    std::string out = CommandLine("compare -metric AE -fuzz " + std::string(fuzz) + " " + ShellQuote(a) + " " +
                                      ShellQuote(b) + " null: 2>&1",
                                  &status);
    // Status 0 means the images match and 1 that they differ; both come with a count.
    if (status != 0 && status != 1)
        return -1;
    char *end = nullptr;
    // Read as a floating-point number because large counts can be printed with an exponent:
    // "1.2e+06" becomes 1200000. Text without a leading number gives -1.
    double count = std::strtod(out.c_str(), &end);
    return end == out.c_str() ? -1 : (long)count;
}

// The zero margin puts the markers right in the top corners, and the 16-pixel row moves the body
// down by that much. The body and background are inserted as they are, without escaping.
std::string Xvfb_MarkedPage(const std::string &body, const std::string &background)
{
    return "<!DOCTYPE html>\n<html><head><title>marked page</title></head>\n"
           "<body style=\"margin:0; background:" +
           background +
           "\">\n"
           "<div style=\"height:16px\">"
           "<div style=\"float:left; width:16px; height:16px; background:" +
           std::string(kMarkerLeft) +
           "\"></div>"
           "<div style=\"float:right; width:16px; height:16px; background:" +
           std::string(kMarkerRight) + "\"></div></div>\n" + body + "\n</body></html>\n";
}

std::string Xvfb_Clipboard(const XvfbSession *session, int timeout_ms)
{
    Display *x = XOpenDisplay(session->display.c_str());
    if (!x)
        return std::string();
    // The selection's owner needs a window to deliver to; this one is never mapped, so it does not
    // appear in screenshots.
    Window own = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(x, "CLIPBOARD", False), utf8 = XInternAtom(x, "UTF8_STRING", False),
         target = XInternAtom(x, "QV_CLIPBOARD", False);
    // Asks the owner to store the text as UTF-8 in the QV_CLIPBOARD property of our window; a
    // SelectionNotify event reports when that is done.
    XConvertSelection(x, clipboard, utf8, target, own, CurrentTime);
    XFlush(x);
    std::string text;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < end) {
        while (XPending(x)) {
            XEvent event;
            XNextEvent(x, &event);
            if (event.type != SelectionNotify || event.xselection.requestor != own)
                continue;
            answered = true;
            // None means that nobody owns the clipboard or the owner could not convert it, so the
            // text stays empty.
            if (event.xselection.property == None)
                break;
            // The read limit counts 32-bit units: 1 << 18 is 262,144 of them, or 1,048,576 bytes.
            // Only format 8 is taken, since Xlib returns wider items in larger units than bytes.
            Atom type;
            int format;
            unsigned long count = 0, after = 0;
            unsigned char *data = nullptr;
            // The text of a box is short: a megabyte bounds it.
            if (XGetWindowProperty(x, own, target, 0, 1 << 18, True, AnyPropertyType, &type, &format, &count,
                                   &after, &data) == Success &&
                data && format == 8)
                text.assign((const char *)data, count);
            if (data)
                XFree(data);
            break;
        }
        if (!answered) {
            // Reached only after XPending has emptied Xlib's own queue, which poll cannot see. The
            // 50 ms limit brings the loop back to check its deadline.
            pollfd p = {ConnectionNumber(x), POLLIN, 0};
            poll(&p, 1, 50);
        }
    }
    XDestroyWindow(x, own);
    XCloseDisplay(x);
    return text;
}
