// net_host.cpp: POSIX sockets, files and the resolver thread for the test host.
//
// Divisions: fault switches; sockets and their notifications; files; the
// resolver thread; loopback server processes. Everything but the resolver
// thread runs on the test's (the engine's) thread.
#include "support/net_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <strings.h>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "engine/net/host_net.h"
#include "engine/net/resolver.h"
#include "support/psl_host.h"

namespace {

// ---------------------------------------------------------------- fault switches

int fail_after[NETCALL_COUNT];
int call_count[NETCALL_COUNT];

// Counts the call; true when it must fail.
bool failing(NetHostCall call)
{
    call_count[call]++;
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

int would_block(int fd)
{
    return sockets[fd].events ? -3 : -2;
}

intptr_t sock_create(void *)
{
    if (failing(NETCALL_CREATE))
        return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockets[fd] = Watch();
    return fd;
}

int sock_set_nonblocking(void *, intptr_t s)
{
    if (failing(NETCALL_NONBLOCKING))
        return -1;
    int flags = fcntl((int)s, F_GETFL);
    return flags >= 0 && fcntl((int)s, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
}

int sock_set_option(void *, intptr_t s, int option, int32_t value)
{
    int fd = (int)s;
    switch (option) {
    case SOCKET_OPTION_LINGER_OFF: {
        if (failing(NETCALL_LINGER))
            return -1;
        struct linger off = {0, 0};
        return setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off) == 0 ? 0 : -1;
    }
    case SOCKET_OPTION_RECEIVE_BUFFER:
    case SOCKET_OPTION_SEND_BUFFER: {
        if (failing(NETCALL_BUFFERS))
            return -1;
        // A size is a floor: a buffer that is already as large stays, so
        // that the kernel keeps tuning it (a set size would fix it and cap
        // a fast transfer at what that window allows).
        int name = option == SOCKET_OPTION_RECEIVE_BUFFER ? SO_RCVBUF : SO_SNDBUF;
        int current = 0;
        socklen_t length = sizeof current;
        if (getsockopt(fd, SOL_SOCKET, name, &current, &length) == 0 && current >= value)
            return 0;
        return setsockopt(fd, SOL_SOCKET, name, &value, sizeof value) == 0 ? 0 : -1;
    }
    case SOCKET_OPTION_NO_DELAY:
        if (failing(NETCALL_NO_DELAY))
            return -1;
        return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0 ? 0 : -1;
    }
    return -1;
}

int sock_has_notify_window(void *) { return notify_window ? 1 : 0; }

int sock_watch(void *, intptr_t s, uint32_t events)
{
    if (failing(NETCALL_WATCH))
        return -1;
    Watch &w = sockets[(int)s];
    w.events = events;
    return 0;
}

int sock_connect(void *, intptr_t s, const uint8_t address[4], int32_t port)
{
    if (failing(NETCALL_CONNECT))
        return -1;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    std::memcpy(&to.sin_addr, address, 4);
    int fd = (int)s;
    if (::connect(fd, (const sockaddr *)&to, sizeof to) == 0)
        return 0;
    if (errno == EINPROGRESS || errno == EINTR) {
        sockets[fd].write_armed = true;
        return would_block(fd);
    }
    return -1;
}

// Acknowledges what arrived at once. Linux delays an acknowledgement up to
// 40 ms while the client has nothing to send, and a server that holds a
// small reply back until its last one is acknowledged (Nagle's rule, as
// nginx does with tcp_nopush) then waits for it: a pipelined response
// stalls. The option lasts until the stack's next delayed acknowledgement,
// so it is set again after every receive.
void quick_ack(int fd)
{
    int one = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

int32_t sock_recv(void *, intptr_t s, void *buffer, int32_t size)
{
    int fd = (int)s;
    sockets[fd].read_armed = true;
    if (failing(NETCALL_RECV))
        return -1;
    for (;;) {
        ssize_t n = ::recv(fd, buffer, (size_t)size, 0);
        if (n > 0)
            quick_ack(fd);
        if (n >= 0)
            return (int32_t)n;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? would_block(fd) : -1;
    }
}

int32_t sock_send(void *, intptr_t s, const void *bytes, int32_t length)
{
    int fd = (int)s;
    if (failing(NETCALL_SEND))
        return -1;
    for (;;) {
        ssize_t n = ::send(fd, bytes, (size_t)length, MSG_NOSIGNAL);
        if (n >= 0)
            return (int32_t)n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            sockets[fd].write_armed = true;
            return would_block(fd);
        }
        return -1;
    }
}

int socket_error(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

// A failed connect shows as writable with an error pending: -1.
int sock_select(void *, intptr_t s, int mask)
{
    pollfd p = {(int)s, 0, 0};
    if (mask & SOCKET_READABLE)
        p.events |= POLLIN;
    if (mask & SOCKET_WRITABLE)
        p.events |= POLLOUT;
    Watch &w = sockets[(int)s];
    if (w.failed)
        return -1;
    int n = ::poll(&p, 1, 0);
    if (n < 0)
        return -1;
    if (n == 0)
        return 0;
    // Reading the pending error clears it, so the failure is remembered.
    if ((p.revents & (POLLERR | POLLNVAL | POLLOUT)) && socket_error((int)s) != 0) {
        w.failed = true;
        return -1;
    }
    int ready = 0;
    if ((mask & SOCKET_READABLE) && (p.revents & (POLLIN | POLLHUP)))
        ready |= SOCKET_READABLE;
    if ((mask & SOCKET_WRITABLE) && (p.revents & POLLOUT))
        ready |= SOCKET_WRITABLE;
    return ready;
}

void sock_shutdown(void *, intptr_t s) { ::shutdown((int)s, SHUT_RDWR); }

void sock_close(void *, intptr_t s)
{
    sockets.erase((int)s);
    ::close((int)s);
}

// ---------------------------------------------------------------- files

intptr_t file_open(void *, const char *path, uint32_t mode)
{
    if (failing(NETCALL_FILE_OPEN))
        return -1;
    int flags;
    switch (mode & 3) {
    case FILE_MODE_READ: flags = O_RDONLY; break;
    case FILE_MODE_WRITE: flags = O_WRONLY; break;
    case FILE_MODE_READ | FILE_MODE_WRITE: flags = O_RDWR; break;
    default: return -1;
    }
    switch (mode & FILE_CREATION_MASK) {
    case FILE_OPEN_EXISTING: break;
    case FILE_OPEN_ALWAYS: flags |= O_CREAT; break;
    case FILE_TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    case FILE_CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case FILE_CREATE_NEW:
    case FILE_CREATION_MASK: flags |= O_CREAT | O_EXCL; break;
    default: return -1;   // 16 and 24
    }
    if ((flags & O_TRUNC) && !(mode & FILE_MODE_WRITE))
        return -1;
    if (mode & FILE_NO_FOLLOW)
        flags |= O_NOFOLLOW;
    bool private_file = (mode & FILE_PRIVATE) && (mode & FILE_MODE_WRITE);
    int fd = ::open(path, flags | O_CLOEXEC, private_file ? 0600 : 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
        (private_file && (st.st_mode & 0777) != 0600 && ::fchmod(fd, 0600) != 0)) {
        ::close(fd);
        return -1;
    }
    files.insert(fd);
    return fd;
}

int32_t file_read(void *, intptr_t f, void *buffer, int32_t count)
{
    if (failing(NETCALL_FILE_READ))
        return -1;
    for (;;) {
        ssize_t n = ::read((int)f, buffer, (size_t)count);
        if (n >= 0)
            return (int32_t)n;
        if (errno != EINTR)
            return -1;
    }
}

int32_t file_write(void *, intptr_t f, const void *bytes, int32_t count)
{
    if (failing(NETCALL_FILE_WRITE))
        return -1;
    int32_t done = 0;
    while (done < count) {
        ssize_t n = ::write((int)f, (const char *)bytes + done, (size_t)(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done > 0 ? done : -1;
        done += (int32_t)n;
    }
    return done;
}

void file_close(void *, intptr_t f)
{
    files.erase((int)f);
    ::close((int)f);
}

int64_t file_size(void *, intptr_t f)
{
    struct stat st;
    return fstat((int)f, &st) == 0 ? (int64_t)st.st_size : -1;
}

int file_flush(void *, intptr_t f) { return ::fsync((int)f) == 0 ? 0 : -1; }

int file_remove(void *, const char *path) { return ::unlink(path) == 0 ? 0 : -1; }

// Flushes `from` to the disk, renames it over `to`, then flushes the
// folder so that the new name survives a crash too.
int file_rename(void *, const char *from, const char *to)
{
    int fd = ::open(from, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int synced = ::fsync(fd);
    ::close(fd);
    if (synced != 0 || ::rename(from, to) != 0)
        return -1;
    std::string folder(to);
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return 0;
}

// ---------------------------------------------------------------- the resolver thread

std::mutex resolver_lock;   // the critical section around ResolverShared
int resolver_priority = -100;

std::mutex hold_mutex;
std::condition_variable hold_changed;
bool hold_requests;
bool holding;

struct ResolverThread {
    ResolverState *state;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable resumed;
    int pending = 0;     // resumes not yet seen by the body
    bool quit = false;
};

void post_resolver_notice()
{
    char byte = 1;
    if (wake_pipe[1] >= 0)
        (void)!::write(wake_pipe[1], &byte, 1);
}

// Waits here while a test holds the resolver.
void pause_if_held()
{
    std::unique_lock<std::mutex> guard(hold_mutex);
    if (!hold_requests)
        return;
    holding = true;
    hold_changed.notify_all();
    hold_changed.wait(guard, [] { return !hold_requests; });
    holding = false;
}

// Names under the reserved top-level domain "invalid" never resolve
// (RFC 6761), so they are refused here without asking a name server.
bool is_reserved_invalid(const char *name)
{
    size_t n = std::strlen(name);
    while (n > 0 && name[n - 1] == '.')
        n--;
    const char *tld = "invalid";
    if (n < 7 || strncasecmp(name + n - 7, tld, 7) != 0)
        return false;
    return n == 7 || name[n - 8] == '.';
}

void look_up(const char *name, int32_t *status, uint8_t address[4])
{
    if (is_reserved_invalid(name)) {
        *status = RESOLVE_NOT_FOUND;
        return;
    }
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    int r = getaddrinfo(name, nullptr, &hints, &found);
    *status = RESOLVE_NOT_FOUND;
    if (r == 0 && found && found->ai_family == AF_INET) {
        std::memcpy(address, &((const sockaddr_in *)found->ai_addr)->sin_addr, 4);
        *status = RESOLVE_FOUND;
    } else if (r == EAI_SYSTEM && (errno == ENETDOWN || errno == ENETUNREACH)) {
        *status = RESOLVE_NETWORK_DOWN;
    }
    if (found)
        freeaddrinfo(found);
}

// The body: sleep until resumed, take a request in state 1, look it up,
// finish it (or drop an abandoned one), sleep again.
void resolver_body(ResolverThread *t)
{
    ResolverState *rs = t->state;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(t->mutex);
            t->resumed.wait(guard, [t] { return t->pending > 0 || t->quit; });
            if (t->quit)
                return;
            t->pending = 0;
        }
        char name[RESOLVER_NAME_BYTES];
        bool taken = false;
        {
            std::lock_guard<std::mutex> guard(resolver_lock);
            if (rs->state == RESOLVER_REQUESTED) {
                rs->state = RESOLVER_RESOLVING;
                std::memcpy(name, rs->name, sizeof name);
                taken = true;
            }
        }
        if (!taken)
            continue;
        pause_if_held();
        int32_t status;
        uint8_t address[4] = {0, 0, 0, 0};
        look_up(name, &status, address);
        rs->status = status;                 // state 2: nobody else touches these
        std::memcpy(rs->address, address, 4);
        {
            std::lock_guard<std::mutex> guard(resolver_lock);
            if (rs->state == RESOLVER_RESOLVING)
                rs->state = RESOLVER_DONE;
            else if (rs->state == RESOLVER_ABANDONED)
                rs->state = RESOLVER_IDLE;
        }
        post_resolver_notice();
    }
}

void *thread_create(void *, ResolverState *state)
{
    if (failing(NETCALL_THREAD_CREATE))
        return nullptr;
    ResolverThread *t = new ResolverThread;
    t->state = state;
    return t;
}

int thread_start(void *, void *thread, uint32_t)
{
    if (failing(NETCALL_THREAD_START))
        return 0;
    ResolverThread *t = (ResolverThread *)thread;
    try {
        t->thread = std::thread(resolver_body, t);
    } catch (...) {
        return 0;
    }
    return 1;
}

void thread_set_priority(void *, void *, int priority) { resolver_priority = priority; }

void thread_resume(void *, void *thread)
{
    ResolverThread *t = (ResolverThread *)thread;
    std::lock_guard<std::mutex> guard(t->mutex);
    t->pending++;
    t->resumed.notify_one();
}

void thread_destroy(void *, void *thread)
{
    ResolverThread *t = (ResolverThread *)thread;
    {
        std::lock_guard<std::mutex> guard(t->mutex);
        t->quit = true;
        t->resumed.notify_one();
    }
    NetHost_HoldResolver(false);
    if (t->thread.joinable())
        t->thread.join();
    delete t;
}

void resolver_enter(void *) { resolver_lock.lock(); }
void resolver_leave(void *) { resolver_lock.unlock(); }

void close_pipe()
{
    for (int &fd : wake_pipe) {
        if (fd >= 0)
            ::close(fd);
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
    sockets.clear();
    files.clear();
    notify_window = options.notify_window;
    wake_function = nullptr;
    wake_context = nullptr;
    notifications = 0;
    resolver_priority = -100;
    NetHost_HoldResolver(false);
    close_pipe();
    if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_pipe[0] = wake_pipe[1] = -1;
    HostSocketServices = HostSockets{nullptr,           sock_create,  sock_set_nonblocking,
                                     sock_set_option,   sock_has_notify_window, sock_watch,
                                     sock_connect,      sock_recv,    sock_send,
                                     sock_select,       sock_shutdown, sock_close};
    HostFileServices =
        HostFiles{nullptr,   file_open,  file_read,   file_write, file_close,
                  file_size, file_flush, file_remove, file_rename};
    HostResolverServices = HostResolver{nullptr,       thread_create, thread_start,
                                        thread_set_priority, thread_resume, thread_destroy,
                                        resolver_enter, resolver_leave};
    // Every engine on this host refuses cookies for public suffixes.
    PslHost_Install();
}

void NetHost_Stop()
{
    NetHost_HoldResolver(false);
    if (ResolverShared.thread) {
        thread_destroy(nullptr, ResolverShared.thread);
        ResolverShared.thread = nullptr;
        ResolverShared.users = 0;
        ResolverShared.state = RESOLVER_IDLE;
    }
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
    PslHost_Remove();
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
    notifications++;
    if (wake_function)
        wake_function(wake_context, nullptr);
}

int NetHost_WaitNotify(int timeout_ms)
{
    std::vector<pollfd> polled;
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
            while (::read(wake_pipe[0], drain, sizeof drain) > 0) {
            }
            deliver();
            delivered++;
            continue;
        }
        Watch &w = sockets[owners[i]];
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
        if (done())
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return false;
        NetHost_WaitNotify((int)(left < 20 ? left : 20));
    }
}

void NetHost_FailCall(NetHostCall call, int after) { fail_after[call] = after; }
int NetHost_CallCount(NetHostCall call) { return call_count[call]; }
int NetHost_OpenSockets() { return (int)sockets.size(); }
int NetHost_OpenFiles() { return (int)files.size(); }

uint32_t NetHost_WatchedEvents(intptr_t socket)
{
    auto it = sockets.find((int)socket);
    return it == sockets.end() ? 0 : it->second.events;
}

int NetHost_ResolverPriority() { return resolver_priority; }

void NetHost_HoldResolver(bool hold)
{
    std::lock_guard<std::mutex> guard(hold_mutex);
    hold_requests = hold;
    hold_changed.notify_all();
}

bool NetHost_ResolverHeld(int timeout_ms)
{
    std::unique_lock<std::mutex> guard(hold_mutex);
    return hold_changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [] { return holding; });
}

// ---------------------------------------------------------------- loopback servers

std::string NetHost_ServerScript(const char *name)
{
    return std::string(QV_SOURCE_DIR) + "/tests/support/servers/" + name;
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
        if (::poll(&p, 1, left) <= 0)
            continue;
        char c;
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
    std::vector<std::string> argv_text = {python, "-u"};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execvp(python, argv.data());
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    server->pid = pid;
    server->to_server = in[1];
    server->from_server = out[0];
    server->port = 0;
    if (pid < 0) {
        LoopbackServer_Stop(server);
        return false;
    }
    static const std::regex port_line("[Pp][Oo][Rr][Tt] ([0-9]+)");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string line;
    while (read_line(server->from_server, &line, deadline)) {
        std::smatch m;
        if (std::regex_search(line, m, port_line)) {
            server->port = std::stoi(m[1]);
            return true;
        }
    }
    LoopbackServer_Stop(server);
    return false;
}

std::vector<std::string> LoopbackServer_Ask(LoopbackServer *server, const std::string &line,
                                            int timeout_ms)
{
    std::vector<std::string> lines;
    std::string text = line + "\n";
    if (::write(server->to_server, text.data(), text.size()) != (ssize_t)text.size())
        return lines;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string reply;
    while (read_line(server->from_server, &reply, deadline) && reply != "END")
        lines.push_back(reply);
    return lines;
}

void LoopbackServer_Stop(LoopbackServer *server)
{
    if (server->to_server >= 0)
        ::close(server->to_server);
    server->to_server = -1;
    if (server->pid > 0) {
        ::kill(server->pid, SIGTERM);
        int status;
        bool ended = false;
        for (int i = 0; i < 200 && !ended; i++) {
            if (waitpid(server->pid, &status, WNOHANG) == server->pid)
                ended = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            ::kill(server->pid, SIGKILL);
            waitpid(server->pid, &status, 0);
        }
    }
    server->pid = -1;
    if (server->from_server >= 0)
        ::close(server->from_server);
    server->from_server = -1;
}
