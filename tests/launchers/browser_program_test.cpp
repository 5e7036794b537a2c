// browser_program_test.cpp: the browser program against a stub browser
// library: the command line it hands over and its exit status.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

#include "support/shell_quote.h"
#include "support/test_paths.h"

namespace {

// A status of -1 means the program did not exit normally; an empty log may also mean that no log
// file could be opened.
struct BrowserRun {
    int status;
    QByteArray log;
};

// Runs the program with `args` (already shell words) and the stub's result.
BrowserRun run_browser(const std::string &args, const char *result)
{
    // The directory is removed on return, so the log has to be read into the result before that.
    QTemporaryDir tmp;
    std::string log = tmp.filePath("log").toStdString();
    // The paths are quoted but args is not, so the shell splits it and strips its quotes as for a
    // typed command.
    std::string command = "QV_STUB_LOG=" + ShellQuote(log) + (result ? std::string(" QV_STUB_RESULT=") + result : "") +
                          " " + ShellQuote(TestPaths_Stub() + "/QVBrowser") + " " + args;
    int raw = system(command.c_str());
    QFile file(QString::fromStdString(log));
    BrowserRun run = {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}};
    if (file.open(QIODevice::ReadOnly))
        run.log = file.readAll();
    return run;
}

// The line is compared as raw UTF-16 code units in host byte order, two bytes each and without a
// terminator: "AppRunAtTime" gives 24 bytes.
QByteArray expected_log(const QString &line)
{
    return QByteArray("instance 1 previous 0 show 1\n") +
           QByteArray(reinterpret_cast<const char *>(line.utf16()), line.size() * 2);
}

TEST(BrowserProgramTest, HandsItsLineToTheLibraryAndEndsWithItsResult)
{
    struct Case {
        const char *args;
        const char *result;
        int status;
        QString line;
    };
    // Arguments are joined by one blank and lose their quotes, while blanks inside them stay, so a
    // trailing blank plus the joining one gives two. An exit status keeps only the low eight bits,
    // so -2 is seen as 254.
    const Case cases[] = {
        {"AppRunAtTime", nullptr, 255, "AppRunAtTime"},
        {"", "0", 0, ""},
        {"'/tmp/a b.html' -x", "3", 3, "/tmp/a b.html -x"},
        {"'  two  blanks ' \"\xc3\xbc\xe6\x97\xa5\"", "-2", 254, "  two  blanks  \u00fc\u65e5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        BrowserRun run = run_browser(c.args, c.result);
        EXPECT_EQ(c.status, run.status);
        EXPECT_EQ(expected_log(c.line), run.log);
    }
}

}  // namespace
