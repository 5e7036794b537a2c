// python_runner.cpp: the test program's side of tests/tools/py_runner.py.
//
// One runner per process, started on the first call and kept until exit.
// The channel is one end of a Unix socket pair, the runner's descriptor 3;
// the message format is described at the top of py_runner.py (fields of an
// 8-byte little-endian length and their bytes). The runner's own standard
// output and error go to a file in its folder, read only when it fails.
// One mutex serialises the calls: a request and its reply are never
// interleaved with another's.
#include "support/python_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>

#include "support/file_contents.h"
#include "support/test_paths.h"

extern char **environ;

namespace {

const char kDebianPython[] = "/usr/bin/python3";
constexpr int kChannelFd = 3;          // the runner's end of the socket, in the runner
constexpr int kFirstSpareFd = 10;      // our descriptors for the child sit above 0..kChannelFd
constexpr int kRequestFields = 4;      // kind, script, working folder, standard input; then the arguments
constexpr int kReplyFields = 3;        // status, standard output, standard error
constexpr uint64_t kMaxReplyField = uint64_t(1) << 31;  // bytes; a larger reply is a fault
// Files in the runner's folder: the runner's own output, and the current
// request's standard streams (the names py_runner.py gives them).
const char *const kFolderFiles[] = {"runner.err", "stdin", "stdout", "stderr"};

struct Runner {
    std::mutex mutex;
    pid_t pid = -1;      // the runner, or -1 when none is running
    int channel = -1;    // our end of the socket pair
    std::string folder;  // /tmp/py-runner-XXXXXX, made on first start

    ~Runner()
    {
        Stop();
        if (folder.empty())
            return;
        for (const char *name : kFolderFiles)
            unlink((folder + "/" + name).c_str());
        rmdir(folder.c_str());
    }

    // Closes the channel (the runner ends on its end of input) and reaps
    // it; with `kill_first`, a runner that broke the protocol is ended first.
    int Stop(bool kill_first = false)
    {
        int raw = -1;
        if (channel >= 0)
            close(channel);
        if (pid > 0) {
            if (kill_first)
                kill(pid, SIGKILL);
            while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
            }
        }
        channel = -1;
        pid = -1;
        return raw;
    }

    bool Start(std::string *why)
    {
        if (folder.empty()) {
            char pattern[] = "/tmp/py-runner-XXXXXX";
            if (!mkdtemp(pattern)) {
                *why = "no folder for the Python runner";
                return false;
            }
            folder = pattern;
        }
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            *why = "no socket pair for the Python runner";
            return false;
        }
        // Above the numbers the child's dup2 targets, so that none is its own
        // target (a dup2 onto itself would keep close-on-exec).
        int child_end = fcntl(pair[1], F_DUPFD_CLOEXEC, kFirstSpareFd);
        close(pair[1]);
        std::string log = folder + "/" + kFolderFiles[0];
        int opened = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int log_fd = opened >= 0 ? fcntl(opened, F_DUPFD_CLOEXEC, kFirstSpareFd) : -1;
        if (opened >= 0)
            close(opened);
        bool ok = child_end >= 0 && log_fd >= 0 && Spawn(child_end, log_fd);
        if (child_end >= 0)
            close(child_end);
        if (log_fd >= 0)
            close(log_fd);
        if (!ok) {
            close(pair[0]);
            *why = "the Python runner did not start";
            return false;
        }
        channel = pair[0];
        return true;
    }

    bool Spawn(int child_end, int log_fd)
    {
        bool debian = access(kDebianPython, X_OK) == 0;
        std::string script = PythonTool("py_runner.py");
        const char *argv[] = {debian ? kDebianPython : "python3", script.c_str(), folder.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
        posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
        posix_spawn_file_actions_adddup2(&actions, child_end, kChannelFd);
        // Nothing else of this process's (sockets, pipes a test waits on)
        // stays open in a child that lives as long as the program.
        posix_spawn_file_actions_addclosefrom_np(&actions, kChannelFd + 1);
        int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char **>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed)
            pid = -1;
        return !failed;
    }
};

Runner &the_runner()
{
    static Runner runner;
    return runner;
}

void append_number(std::string *message, uint64_t n)
{
    for (int i = 0; i < 8; i++)
        message->push_back((char)(n >> (8 * i)));
}

void append_field(std::string *message, const std::string &field)
{
    append_number(message, field.size());
    *message += field;
}

bool send_all(int fd, const std::string &bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += (size_t)n;
    }
    return true;
}

bool read_exact(int fd, char *into, size_t n)
{
    while (n > 0) {
        ssize_t got = read(fd, into, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        n -= (size_t)got;
    }
    return true;
}

bool read_field(int fd, std::string *field)
{
    unsigned char length[8];
    if (!read_exact(fd, (char *)length, sizeof length))
        return false;
    uint64_t n = 0;
    for (int i = 7; i >= 0; i--)
        n = n << 8 | length[i];
    if (n > kMaxReplyField)
        return false;
    field->resize((size_t)n);
    return read_exact(fd, field->data(), (size_t)n);
}

std::string how_it_ended(int raw)
{
    if (raw != -1 && WIFEXITED(raw))
        return "exit status " + std::to_string(WEXITSTATUS(raw));
    if (raw != -1 && WIFSIGNALED(raw))
        return "signal " + std::to_string(WTERMSIG(raw));
    return "unknown end";
}

// Sends one request and reads its reply; on any failure, ends the runner
// and fails the test with what it left behind.
PythonResult request(const std::string &kind, const std::string &script, const std::vector<std::string> &args,
                     const std::string &input)
{
    Runner &runner = the_runner();
    std::lock_guard<std::mutex> hold(runner.mutex);
    PythonResult result;
    std::string why;
    if (runner.pid < 0 && !runner.Start(&why)) {
        ADD_FAILURE() << why << " (" << script.substr(0, script.find('\n')) << ")";
        return result;
    }
    char cwd[4096];
    std::string message;
    append_number(&message, kRequestFields + args.size());
    append_field(&message, kind);
    append_field(&message, script);
    append_field(&message, getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string("/"));
    append_field(&message, input);
    for (const std::string &arg : args)
        append_field(&message, arg);
    std::string fields[kReplyFields];
    bool ok = send_all(runner.channel, message);
    for (int i = 0; ok && i < kReplyFields; i++)
        ok = read_field(runner.channel, &fields[i]);
    if (!ok) {
        int raw = runner.Stop(true);
        result.err = FileContents(runner.folder + "/stderr");
        ADD_FAILURE() << "The Python runner ended (" << how_it_ended(raw) << ") running "
                      << script.substr(0, script.find('\n')) << "\n"
                      << FileContents(runner.folder + "/" + kFolderFiles[0]) << result.err;
        return result;
    }
    result.status = std::atoi(fields[0].c_str());
    result.out = std::move(fields[1]);
    result.err = std::move(fields[2]);
    return result;
}

std::string passed_on(PythonResult result, int *status)
{
    if (!result.err.empty())
        std::fwrite(result.err.data(), 1, result.err.size(), stderr);
    if (status)
        *status = result.status;
    return std::move(result.out);
}

}  // namespace

PythonResult PythonRun(const std::string &script, const std::vector<std::string> &args, const std::string &input)
{
    return request("path", script, args, input);
}

PythonResult PythonRunCode(const std::string &code, const std::vector<std::string> &args, const std::string &input)
{
    return request("code", code, args, input);
}

std::string PythonOutput(const std::string &script, const std::vector<std::string> &args, const std::string &input,
                         int *status)
{
    return passed_on(PythonRun(script, args, input), status);
}

std::vector<std::string> PythonLines(const std::string &script, const std::vector<std::string> &args,
                                     const std::string &input, int *status)
{
    std::string out = PythonOutput(script, args, input, status);
    std::vector<std::string> lines;
    for (size_t start = 0; start < out.size();) {
        size_t end = std::min(out.find('\n', start), out.size());
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string PythonTool(const std::string &name) { return TestPaths_Source() + "/tests/tools/" + name; }
