// net_host.cpp: the test host's sockets, files and resolver thread.
//
// The services themselves are port/'s (the real host uses the same); this
// host adds the fault switches, the bookkeeping of open sockets and files
// and the message loop that plays the network window.
//
// Divisions: fault switches; sockets and their notifications; files; the
// resolver thread; loopback server processes. Everything but the resolver
// thread runs on the test's (the engine's) thread.
#include "support/net_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "engine/net/host_net.h"
#include "engine/net/resolver.h"
#include "port/engine_file.h"
#include "port/engine_socket.h"
#include "port/host_resolver.h"
#include "support/psl_host.h"
#include "support/test_paths.h"

namespace {

// ---------------------------------------------------------------- fault switches

int fail_after[NETCALL_COUNT];
// Counts the calls that were made to fail as well.
int call_count[NETCALL_COUNT];

// Counts the call; true when it must fail.
bool failing(NetHostCall call)
{
    call_count[call]++;
    // A negative setting lets calls through, 0 fails them, and n lets n more through first. With
    // 2, two calls pass while the value goes 2, 1, 0, and the third and later ones fail until the
    // switch is set again.
    if (fail_after[call] < 0)
        return false;
    if (fail_after[call] == 0)
        return true;
    fail_after[call]--;
    return false;
}

// ---------------------------------------------------------------- sockets

struct Watch {
    uint32_t events = 0;       // SOCKET_EVENT_* registered, 0 none
    bool read_armed = true;    // a read notice may be posted
    bool write_armed = false;  // a write (connect) notice may be posted
    // Nothing sets this again after a close was reported, so a socket gets one close notice in its
    // life.
    bool close_armed = true;
    bool failed = false;       // an error was reported: every later select reports it again
};

std::map<int, Watch> sockets;   // every socket the engine holds open
std::set<int> files;
bool notify_window = true;
void (*wake_function)(void *, void *);
void *wake_context;
int64_t notifications;
int wake_pipe[2] = {-1, -1};    // the resolver thread's notice to the message loop

// The result for a call that would have to wait: -3 when events are registered and a notice can
// follow, otherwise -2. Both lie below -1, the plain error, and callers test r < -1 to see that
// the operation is pending.
int would_block(int fd)
{
    return sockets[fd].events ? -3 : -2;
}

intptr_t sock_create(void *)
{
    if (failing(NETCALL_CREATE))
        return -1;
    intptr_t fd = EngineSocket_Create();
    // A fresh Watch matters because the system reuses descriptor numbers; flags of an earlier
    // socket must not carry over.
    if (fd >= 0)
        sockets[(int)fd] = Watch();
    return fd;
}

int sock_set_nonblocking(void *, intptr_t s)
{
    return failing(NETCALL_NONBLOCKING) ? -1 : EngineSocket_SetNonblocking(s);
}

int sock_set_option(void *, intptr_t s, int option, int32_t value)
{
    // An option other than linger and no-delay counts as a buffer setting.
    NetHostCall call = option == SOCKET_OPTION_LINGER_OFF ? NETCALL_LINGER
                       : option == SOCKET_OPTION_NO_DELAY ? NETCALL_NO_DELAY
                                                          : NETCALL_BUFFERS;
    return failing(call) ? -1 : EngineSocket_SetOption(s, option, value);
}

int sock_has_notify_window(void *) { return notify_window ? 1 : 0; }

int sock_watch(void *, intptr_t s, uint32_t events)
{
    if (failing(NETCALL_WATCH))
        return -1;
    Watch &w = sockets[(int)s];
    // Replaces the registered set but leaves the armed flags as they are.
    w.events = events;
    return 0;
}

int sock_connect(void *, intptr_t s, const uint8_t address[4], int32_t port)
{
    if (failing(NETCALL_CONNECT))
        return -1;
    int r = EngineSocket_Connect(s, address, port, would_block((int)s));
    // A pending connect ends by the socket becoming writable, so this arms the notice that tells
    // the engine.
    if (r < -1)
        sockets[(int)s].write_armed = true;
    return r;
}

int32_t sock_recv(void *, intptr_t s, void *buffer, int32_t size)
{
    // NetHost_WaitNotify disarms reading when it reports data, so unread bytes are not announced
    // again on each turn. Asking to read arms it again, even when the fault switch then fails the
    // call.
    sockets[(int)s].read_armed = true;
    if (failing(NETCALL_RECV))
        return -1;
    return EngineSocket_Recv(s, buffer, size, would_block((int)s));
}

int32_t sock_send(void *, intptr_t s, const void *bytes, int32_t length)
{
    if (failing(NETCALL_SEND))
        return -1;
    int32_t r = EngineSocket_Send(s, bytes, length, would_block((int)s));
    // Armed only after a send that could not go through. An idle socket is nearly always writable
    // and would otherwise produce notices without end.
    if (r < -1)
        sockets[(int)s].write_armed = true;
    return r;
}

// A failed connect shows as writable with an error pending: -1, and -1
// again on every later select (reading the error cleared it).
int sock_select(void *, intptr_t s, int mask)
{
    return EngineSocket_Select(s, mask, &sockets[(int)s].failed);
}

void sock_shutdown(void *, intptr_t s) { EngineSocket_Shutdown(s); }

void sock_close(void *, intptr_t s)
{
    sockets.erase((int)s);
    EngineSocket_Close(s);
}

// ---------------------------------------------------------------- files

intptr_t file_open(void *, const char *path, uint32_t mode)
{
    if (failing(NETCALL_FILE_OPEN))
        return -1;
    intptr_t fd = EngineFile_Open(path, mode);
    if (fd >= 0)
        files.insert((int)fd);
    return fd;
}

int32_t file_read(void *, intptr_t f, void *buffer, int32_t count)
{
    return failing(NETCALL_FILE_READ) ? -1 : EngineFile_Read(f, buffer, count);
}

int32_t file_write(void *, intptr_t f, const void *bytes, int32_t count)
{
    return failing(NETCALL_FILE_WRITE) ? -1 : EngineFile_Write(f, bytes, count);
}

void file_close(void *, intptr_t f)
{
    files.erase((int)f);
    EngineFile_Close(f);
}

// The services from here to folder_flush have no fault switch and are not counted.
int64_t file_size(void *, intptr_t f) { return EngineFile_Size(f); }
int64_t file_seek(void *, intptr_t f, int64_t offset) { return EngineFile_Seek(f, offset); }
int file_flush(void *, intptr_t f) { return EngineFile_Flush(f); }
int file_remove(void *, const char *path) { return EngineFile_Delete(path); }
int file_rename(void *, const char *from, const char *to) { return EngineFile_Rename(from, to); }
int folder_flush(void *, const char *path) { return EngineFile_FlushFolder(path); }

// ---------------------------------------------------------------- the resolver thread

int resolver_priority = -100;

// Guards hold_requests and holding, which the test's thread and the resolver thread share. The one
// condition variable announces changes in both directions, hence notify_all.
std::mutex hold_mutex;
std::condition_variable hold_changed;
bool hold_requests;
bool holding;

void post_resolver_notice(void *)
{
    char byte = 1;
    // A failed write is ignored: the pipe does not block, and if it is full, the bytes waiting in
    // it already wake the message loop.
    if (wake_pipe[1] >= 0)
        (void)!::write(wake_pipe[1], &byte, 1);
}

// Waits here while a test holds the resolver.
void pause_if_held(void *)
{
    std::unique_lock<std::mutex> guard(hold_mutex);
    if (!hold_requests)
        return;
    // Tells NetHost_ResolverHeld that a request has been taken and is now stopped here. The wait
    // gives up the mutex, so the test can release the hold.
    holding = true;
    hold_changed.notify_all();
    hold_changed.wait(guard, [] { return !hold_requests; });
    holding = false;
}

void *thread_create(void *, ResolverState *state)
{
    if (failing(NETCALL_THREAD_CREATE))
        return nullptr;
    HostResolverHooks hooks;
    hooks.taken = pause_if_held;
    hooks.answered = post_resolver_notice;
    return HostResolver_Create(state, hooks);
}

int thread_start(void *, void *thread, uint32_t)
{
    if (failing(NETCALL_THREAD_START))
        return 0;
    return HostResolver_Start((HostResolverThread *)thread) ? 1 : 0;
}

// The priority is only recorded, for NetHost_ResolverPriority; the thread itself is left alone.
void thread_set_priority(void *, void *, int priority) { resolver_priority = priority; }

void thread_resume(void *, void *thread) { HostResolver_Resume((HostResolverThread *)thread); }

void thread_destroy(void *, void *thread)
{
    // A thread still paused in pause_if_held could not run to its end, so the hold is lifted
    // before the thread is destroyed.
    NetHost_HoldResolver(false);
    HostResolver_Destroy((HostResolverThread *)thread);
}

void resolver_enter(void *) { HostResolver_Lock(); }
void resolver_leave(void *) { HostResolver_Unlock(); }

void close_pipe()
{
    for (int &fd : wake_pipe) {
        if (fd >= 0)
            ::close(fd);
        // With -1 in place, a second close does nothing and a resolver notice finds no pipe to
        // write to.
        fd = -1;
    }
}

}  // namespace

// ---------------------------------------------------------------- start, stop, message loop

void NetHost_Start(const NetHostOptions &options)
{
    for (int i = 0; i < NETCALL_COUNT; i++) {
        fail_after[i] = -1;
        call_count[i] = 0;
    }
    // The records are forgotten here, not closed; NetHost_Stop closes what is left, so call it
    // before starting again.
    sockets.clear();
    files.clear();
    notify_window = options.notify_window;
    // Starting clears the wake function, so NetHost_SetWake has to come after it.
    wake_function = nullptr;
    wake_context = nullptr;
    notifications = 0;
    resolver_priority = -100;
    NetHost_HoldResolver(false);
    close_pipe();
    // Both ends must not block: the message loop reads until the pipe is empty, and the resolver
    // thread must not stall on a full one. Without a pipe the host still runs, but gives no
    // resolver notices.
    if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_pipe[0] = wake_pipe[1] = -1;
    // These three tables are filled by position, so the entries must keep the order of the
    // struct's fields; in the file table, seek comes last.
    HostSocketServices = HostSockets{nullptr,           sock_create,  sock_set_nonblocking,
                                     sock_set_option,   sock_has_notify_window, sock_watch,
                                     sock_connect,      sock_recv,    sock_send,
                                     sock_select,       sock_shutdown, sock_close};
    HostFileServices =
        HostFiles{nullptr,   file_open,  file_read,   file_write, file_close,
                  file_size, file_flush, file_remove, file_rename, folder_flush,
                  file_seek};
    HostResolverServices = HostResolver{nullptr,       thread_create, thread_start,
                                        thread_set_priority, thread_resume, thread_destroy,
                                        resolver_enter, resolver_leave};
    // Every engine on this host refuses cookies for public suffixes.
    PslHost_Install();
}

void NetHost_Stop()
{
    NetHost_HoldResolver(false);
    // The thread goes before the pipe is closed, since it writes to that pipe when it has an
    // answer. Clearing the shared fields lets a later start begin with no thread and no users.
    if (ResolverShared.thread) {
        thread_destroy(nullptr, ResolverShared.thread);
        ResolverShared.thread = nullptr;
        ResolverShared.users = 0;
        ResolverShared.state = RESOLVER_IDLE;
    }
    // Closes the descriptors directly, because sock_close would erase entries from the map during
    // this loop.
    for (auto &entry : sockets)
        ::close(entry.first);
    sockets.clear();
    for (int fd : files)
        ::close(fd);
    files.clear();
    close_pipe();
    // The host has no network again: a later engine context starts without one.
    HostSocketServices = HostSockets{};
    HostFileServices = HostFiles{};
    HostResolverServices = HostResolver{};
}

void NetHost_SetWake(void (*wake)(void *, void *), void *context)
{
    wake_function = wake;
    wake_context = context;
}

void NetHost_SetNotifyWindow(bool present) { notify_window = present; }
int64_t NetHost_Notifications() { return notifications; }

static void deliver()
{
    // Counted even when no wake function is set.
    notifications++;
    if (wake_function)
        wake_function(wake_context, nullptr);
}

// One turn of the message loop: polls the registered and armed sockets and the resolver's pipe,
// and wakes the engine once for each descriptor that is ready. A socket that is readable and
// closed at the same time gives one notice, not two. Returns the number of notices, which is 0 on
// a timeout or a failed poll.
int NetHost_WaitNotify(int timeout_ms)
{
    std::vector<pollfd> polled;
    // Runs parallel to polled: the socket's descriptor, or -1 for the resolver's pipe.
    std::vector<int> owners;
    for (auto &[fd, w] : sockets) {
        if (!w.events)
            continue;
        pollfd p = {fd, 0, 0};
        if ((w.events & SOCKET_EVENT_READ) && w.read_armed)
            p.events |= POLLIN;
        if ((w.events & (SOCKET_EVENT_WRITE | SOCKET_EVENT_CONNECT)) && w.write_armed)
            p.events |= POLLOUT;
        if ((w.events & SOCKET_EVENT_CLOSE) && w.close_armed)
            p.events |= POLLRDHUP;
        // A socket with nothing armed is left out, since poll would still report its errors and
        // hang-ups.
        if (p.events) {
            polled.push_back(p);
            owners.push_back(fd);
        }
    }
    if (wake_pipe[0] >= 0) {
        polled.push_back(pollfd{wake_pipe[0], POLLIN, 0});
        owners.push_back(-1);
    }
    int n = ::poll(polled.data(), polled.size(), timeout_ms);
    if (n <= 0)
        return 0;
    int delivered = 0;
    for (size_t i = 0; i < polled.size(); i++) {
        short r = polled[i].revents;
        if (!r)
            continue;
        if (owners[i] < 0) {
            char drain[64];
            // Answers that pile up share one notice: three bytes waiting here lead to a single
            // delivery.
            while (::read(wake_pipe[0], drain, sizeof drain) > 0) {
            }
            deliver();
            delivered++;
            continue;
        }
        Watch &w = sockets[owners[i]];
        // The flags are cleared before the delivery, because the engine may receive or send inside
        // it and arm them again; clearing them afterwards would lose that. An error or a hang-up
        // counts as readable and writable, so the engine learns of it by its next call.
        if ((r & (POLLIN | POLLHUP | POLLERR)) && (polled[i].events & POLLIN))
            w.read_armed = false;
        if ((r & (POLLOUT | POLLERR | POLLHUP)) && (polled[i].events & POLLOUT))
            w.write_armed = false;
        if (r & (POLLRDHUP | POLLHUP))
            w.close_armed = false;
        deliver();
        delivered++;
    }
    return delivered;
}

bool NetHost_RunUntil(const std::function<bool()> &done, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Asked before the time is checked, so a timeout of 0 still tests the condition once.
        if (done())
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return false;
        // Waits in slices of at most 20 ms, so that a condition that becomes true without a notice
        // is seen soon. A quiet wait of 50 ms takes about 20, 20 and 10.
        NetHost_WaitNotify((int)(left < 20 ? left : 20));
    }
}

void NetHost_FailCall(NetHostCall call, int after) { fail_after[call] = after; }
int NetHost_CallCount(NetHostCall call) { return call_count[call]; }
int NetHost_OpenSockets() { return (int)sockets.size(); }
int NetHost_OpenFiles() { return (int)files.size(); }

uint32_t NetHost_WatchedEvents(intptr_t socket)
{
    // Looks up with find, because operator[] would add an entry and NetHost_OpenSockets would
    // count it.
    auto it = sockets.find((int)socket);
    return it == sockets.end() ? 0 : it->second.events;
}

int NetHost_ResolverPriority() { return resolver_priority; }

void NetHost_HoldResolver(bool hold)
{
    std::lock_guard<std::mutex> guard(hold_mutex);
    // A hold takes effect at the next request the resolver takes; one already past pause_if_held
    // goes on.
    hold_requests = hold;
    hold_changed.notify_all();
}

bool NetHost_ResolverHeld(int timeout_ms)
{
    std::unique_lock<std::mutex> guard(hold_mutex);
    // False when no request was stopped in time. Set the hold and make the request before calling
    // this.
    return hold_changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [] { return holding; });
}

// ---------------------------------------------------------------- loopback servers

std::string NetHost_ServerScript(const char *name)
{
    return TestPaths_Source() + "/tests/support/servers/" + name;
}

// Reads one line (without its LF) from fd, waiting until the deadline.
static bool read_line(int fd, std::string *line, std::chrono::steady_clock::time_point deadline)
{
    line->clear();
    for (;;) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now())
                       .count();
        if (left <= 0)
            return false;
        pollfd p = {fd, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the check of the deadline
        // decides.
        if (::poll(&p, 1, left) <= 0)
            continue;
        char c;
        // Reads single bytes so that nothing after the LF is taken; there is no buffer to carry
        // the rest to the next call. At the end of input the result is false, even if part of a
        // line was read.
        ssize_t n = ::read(fd, &c, 1);
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        line->push_back(c);
    }
}

bool LoopbackServer_Start(LoopbackServer *server, const std::vector<std::string> &arguments)
{
    int in[2], out[2];
    // Close-on-exec shuts the pipe ends that a started program should not have. Otherwise a server
    // could hold its own input open and never see it end. The copies dup2 makes on 0 and 1 lack
    // the flag and stay open.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    // Debian's interpreter starts at once; a python3 first on PATH may be a
    // slow wrapper. The servers need only the standard library.
    const char *python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    // -u turns off Python's output buffering; without it the port line could sit in the server's
    // buffer while this side waits.
    std::vector<std::string> argv_text = {python, "-u"};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    // The pointers refer to the strings in argv_text, which must not change from here on. Both
    // vectors are built before the fork, so the child does not allocate.
    for (std::string &a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execvp(python, argv.data());
        // Reached when the program could not be run. _exit skips the exit handlers and stream
        // buffers copied from the test process.
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // Filled in before the check of pid, so that LoopbackServer_Stop can close the pipes after a
    // failed fork.
    server->pid = pid;
    server->to_server = in[1];
    server->from_server = out[0];
    server->port = 0;
    if (pid < 0) {
        LoopbackServer_Stop(server);
        return false;
    }
    // Found anywhere in a line and in any letter case: "Serving on port 8080" gives 8080. Other
    // lines are skipped, and READY starts a server whose port stays 0.
    static const std::regex port_line("[Pp][Oo][Rr][Tt] ([0-9]+)");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string line;
    while (read_line(server->from_server, &line, deadline)) {
        std::smatch m;
        if (std::regex_search(line, m, port_line)) {
            server->port = std::stoi(m[1]);
            return true;
        }
        if (line == "READY")
            return true;
    }
    LoopbackServer_Stop(server);
    return false;
}

std::vector<std::string> LoopbackServer_Ask(LoopbackServer *server, const std::string &line,
                                            int timeout_ms)
{
    std::vector<std::string> lines;
    std::string text = line + "\n";
    // A request that was not written whole gets an empty answer.
    if (::write(server->to_server, text.data(), text.size()) != (ssize_t)text.size())
        return lines;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string reply;
    // END closes the answer and is not part of it. A timeout or the server's end also stops the
    // loop, and the lines read so far are returned.
    while (read_line(server->from_server, &reply, deadline) && reply != "END")
        lines.push_back(reply);
    return lines;
}

void LoopbackServer_Stop(LoopbackServer *server)
{
    // Closing its input first lets a server that reads until the end finish by itself.
    if (server->to_server >= 0)
        ::close(server->to_server);
    server->to_server = -1;
    // Strictly positive, because kill with -1 would signal every process this user may signal.
    if (server->pid > 0) {
        ::kill(server->pid, SIGTERM);
        int status;
        bool ended = false;
        // 200 tries 10 ms apart give the server about two seconds to end after SIGTERM.
        for (int i = 0; i < 200 && !ended; i++) {
            if (waitpid(server->pid, &status, WNOHANG) == server->pid)
                ended = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            ::kill(server->pid, SIGKILL);
            // After SIGKILL a blocking wait is enough; it also collects the child, so no zombie
            // remains.
            waitpid(server->pid, &status, 0);
        }
    }
    server->pid = -1;
    // Closed after the process has ended, so its last output does not meet a broken pipe. The
    // fields set to -1 let a second stop do nothing.
    if (server->from_server >= 0)
        ::close(server->from_server);
    server->from_server = -1;
}
