// dialogs_idle_xvfb_test.cpp: alert, confirm and prompt from a page's own
// scripts (the loading page's inline script and a timer), in the browser
// program on Xvfb. Each dialog shows, the page goes on with its answer
// once the user gives it, and while a dialog waits the browser process
// waits too: its CPU time over the seconds the dialog is open, read from
// /proc, stays well under one core (a busy loop spinning on the dialog
// takes all of one). The window ends as qvcanvas draws the page written
// with the answers from the start.
#include "e2e/script_pages_fixture.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace {

// The window of wall time over which the CPU time is read, and the share
// of one core the waiting browser may take in it: a loose bound on a busy
// machine; spinning on the dialog's answer takes about all of a core.
const int kIdleWindowMs = 3000;
const double kIdleShare = 0.5;

std::string Line(const char *id, const char *text)
{
    return std::string("<p id=") + id + " style=\"margin:12px 30px\">" + text + "</p>\n";
}

const char kDialogScript[] =
    "<script>\n"
    "function put(id, text) { document.getElementById(id).textContent = text; }\n"
    "alert('From the loading page');\n"
    "put('alerted', 'after the alert');\n"
    "put('confirmed', confirm('Keep going?') ? 'confirm: yes' : 'confirm: no');\n"
    "put('prompted', 'prompt: ' + prompt('Which word?', 'default'));\n"
    "setTimeout(function () { alert('From a timer'); put('timed', 'after the timer alert'); }, 20);\n"
    "</script>\n";

class DialogsOnXvfb : public ScriptPagesOnXvfb {
protected:
    // The process's user and system CPU time in seconds, all its threads.
    double CpuSeconds()
    {
        std::ifstream in("/proc/" + std::to_string(browser_) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t name_end = stat.rfind(')');
        EXPECT_NE(std::string::npos, name_end) << "no /proc stat for the browser";
        if (name_end == std::string::npos)
            return 0;
        // After the name: state (field 3) ... utime (14), stime (15).
        std::istringstream fields(stat.substr(name_end + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int n = 3; n <= 15 && fields >> field; n++) {
            if (n == 14)
                utime = std::stoull(field);
            if (n == 15)
                stime = std::stoull(field);
        }
        return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }
    // With the dialog open, the share of one core the browser takes over
    // kIdleWindowMs of wall time; the dialog must stay open all that time.
    // (The loading page's indicator may turn meanwhile: the screen is never
    // at rest while the page loads.)
    double ShareWhileOpen(const std::string &dialog)
    {
        using Clock = std::chrono::steady_clock;
        const double cpu_start = CpuSeconds();
        const Clock::time_point start = Clock::now();
        bool open = true;
        // Waits out the window, checking the dialog all along.
        Xvfb_Poll(kIdleWindowMs * 4, [&] {
            std::vector<std::string> dialogs = Dialogs();
            open = open && dialogs.size() == 1 && dialogs[0] == dialog;
            return !open || Clock::now() - start >= std::chrono::milliseconds(kIdleWindowMs);
        });
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_TRUE(open) << "the dialog went away unanswered";
        return (CpuSeconds() - cpu_start) / wall;
    }
};

TEST_F(DialogsOnXvfb, DialogsWaitIdleAndThePageGoesOnWithTheAnswers)
{
    const std::string before = Line("shown", "shown before the dialogs");
    Serve("/dialogs.html", before + Line("alerted", "waiting") + Line("confirmed", "waiting") +
                               Line("prompted", "waiting") + Line("timed", "waiting") + kDialogScript);
    Serve("/dialogs-seen.html", before + Line("alerted", "after the alert") + Line("confirmed", "confirm: no") +
                                    Line("prompted", "prompt: typed") + Line("timed", "after the timer alert"));
    StartOn("/dialogs.html");
    ASSERT_FALSE(HasFailure());

    std::string dialog = WaitDialog();
    ASSERT_FALSE(dialog.empty());
    EXPECT_LT(ShareWhileOpen(dialog), kIdleShare) << "the browser is busy while the loading page's alert waits";
    Answer(dialog, {"key Return"});
    ASSERT_FALSE(HasFailure());

    dialog = WaitDialog();
    EXPECT_LT(ShareWhileOpen(dialog), kIdleShare) << "the browser is busy while confirm waits";
    Answer(dialog, {"key Escape"});
    ASSERT_FALSE(HasFailure());

    dialog = WaitDialog();
    EXPECT_LT(ShareWhileOpen(dialog), kIdleShare) << "the browser is busy while prompt waits";
    Answer(dialog, {"key ctrl+a", "type --delay 20 typed", "key Return"});
    ASSERT_FALSE(HasFailure());

    dialog = WaitDialog();
    ASSERT_FALSE(dialog.empty());
    EXPECT_LT(ShareWhileOpen(dialog), kIdleShare) << "the browser is busy while a timer's alert waits";
    Answer(dialog, {"key Return"});
    ASSERT_FALSE(HasFailure());

    ExpectPageShown(Nginx_Url(&nginx_, "/dialogs-seen.html"));
}

}  // namespace

namespace {

// A click handler starts a timer, then calls alert; the timer's script
// calls alert too while the first dialog is open. One dialog shows at a
// time: the timer's waits, idle, until the first is answered and its
// script has gone on; then it shows, and its script goes on after it.
TEST_F(DialogsOnXvfb, AnAlertWhileAnotherIsOpenWaitsItsTurn)
{
    const char kClickMe[] = "#3060c0";
    Serve("/two.html",
          "<p id=log style=\"margin:12px 30px\">log:</p>\n"
          "<div style=\"margin:12px 30px; height:40px; background:#3060c0\" onclick=\"twoAlerts()\"></div>\n"
          "<script>\n"
          "function note(text) { var p = document.getElementById('log'); p.textContent += ' ' + text; }\n"
          "function twoAlerts() {\n"
          "  setTimeout(function () { note('timer'); alert('Second, from a timer'); note('second'); }, 0);\n"
          "  alert('First, from the click');\n"
          "  note('first');\n"
          "}\n"
          "</script>\n");
    Serve("/two-seen.html", "<p style=\"margin:12px 30px\">log: first timer second</p>\n"
                            "<div style=\"margin:12px 30px; height:40px; background:#3060c0\"></div>\n");
    StartOn("/two.html");
    ASSERT_FALSE(HasFailure());
    ClickOn(kClickMe);
    ASSERT_FALSE(HasFailure());

    std::string first = WaitDialog();
    ASSERT_FALSE(first.empty());
    // Over this window the timer falls due and its script waits its turn.
    EXPECT_LT(ShareWhileOpen(first), kIdleShare) << "the browser is busy while two alerts wait";
    Answer(first, {"key Return"});
    ASSERT_FALSE(HasFailure());

    std::string second = WaitDialog();
    ASSERT_FALSE(second.empty());
    Answer(second, {"key Return"});
    ASSERT_FALSE(HasFailure());
    ExpectPageShown(Nginx_Url(&nginx_, "/two-seen.html"));
}

}  // namespace
