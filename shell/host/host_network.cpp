// host_network.cpp: port/'s services behind the engine's host records, with QSocketNotifier.
#include "shell/host/host_network.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <map>
#include <memory>
#include <set>

#include "engine/net/host_net.h"
#include "engine/net/resolver.h"
#include "port/engine_file.h"
#include "port/engine_socket.h"
#include "port/host_resolver.h"
#include "shell/host/host_frame.h"

namespace {

// What is kept for one socket descriptor: the events last asked for, the notifiers that watch it
// and the lasting error flag. The record owns its notifiers, so erasing it ends the watching.
struct Watch {
    uint32_t events = 0;
    std::unique_ptr<QSocketNotifier> read, write;
    bool failed = false;   // an error was reported: every later select reports it again
};

// A QPointer turns null when the frame is destroyed, so the tests of frame below also cover a
// frame that went away before HostNetwork_Remove.
QPointer<CHostFrame> frame;
std::map<int, Watch> sockets;
std::set<int> files;

// Socket notifiers and the resolver both report through here. postEvent takes over the event and
// delivers it later from the event loop, so the engine is not entered from inside a notifier's
// callback. QEvent::User is 1000, so 0x500 (1280) travels as type 2280.
void post_notice()
{
    if (frame)
        QCoreApplication::postEvent(frame, new QEvent(HostMessageType(UM_SOCKET_NOTIFY)));
}

// The code a call is to return when it would block: -3 when the socket has watched events and a
// frame to notify, otherwise -2. Both lie below -1, which is what sock_connect and sock_send test
// before arming. It uses find() so that asking adds no record.
int would_block(int fd)
{
    auto it = sockets.find(fd);
    return frame && it != sockets.end() && it->second.events ? -3 : -2;
}

// The notifier is null when its direction is not watched.
void arm(QSocketNotifier *notifier)
{
    if (notifier)
        notifier->setEnabled(true);
}

intptr_t sock_create(void *)
{
    intptr_t fd = EngineSocket_Create();
    // Indexing the map is what creates the empty record; HostNetwork_Remove closes whatever is
    // still listed.
    if (fd >= 0)
        sockets[(int)fd];
    return fd;
}

int sock_set_nonblocking(void *, intptr_t s) { return EngineSocket_SetNonblocking(s); }
int sock_set_option(void *, intptr_t s, int option, int32_t value) { return EngineSocket_SetOption(s, option, value); }
int sock_has_notify_window(void *) { return frame ? 1 : 0; }

// One notifier per direction; a notice disarms its notifier until the
// engine reads again (read) or waits again (write).
int sock_watch(void *, intptr_t s, uint32_t events)
{
    Watch &w = sockets[(int)s];
    w.events = events;
    // Both old notifiers go before new ones are made: a direction no longer wanted must fall
    // silent, and a descriptor should not have two notifiers of one type at once.
    w.read.reset();
    w.write.reset();
    if (!frame)
        return -1;
    // A close by the peer makes the descriptor readable, so the read notifier serves both events.
    if (events & (SOCKET_EVENT_READ | SOCKET_EVENT_CLOSE)) {
        w.read = std::make_unique<QSocketNotifier>((qintptr)s, QSocketNotifier::Read);
        QSocketNotifier *n = w.read.get();
        QObject::connect(n, &QSocketNotifier::activated, n, [n] {
            // The notifier is level-triggered: left enabled, it would fire on each pass of the
            // event loop until the data were read.
            n->setEnabled(false);
            post_notice();
        });
    }
    // The end of a pending connect shows as the descriptor becoming writable.
    if (events & (SOCKET_EVENT_WRITE | SOCKET_EVENT_CONNECT)) {
        w.write = std::make_unique<QSocketNotifier>((qintptr)s, QSocketNotifier::Write);
        QSocketNotifier *n = w.write.get();
        // An open socket is writable nearly all the time, so this notifier starts disabled and is
        // armed only after a connect or send returned less than -1.
        n->setEnabled(false);
        QObject::connect(n, &QSocketNotifier::activated, n, [n] {
            n->setEnabled(false);
            post_notice();
        });
    }
    return 0;
}

int sock_connect(void *, intptr_t s, const uint8_t address[4], int32_t port)
{
    int r = EngineSocket_Connect(s, address, port, would_block((int)s));
    if (r < -1)
        arm(sockets[(int)s].write.get());
    return r;
}

int32_t sock_recv(void *, intptr_t s, void *buffer, int32_t size)
{
    // Armed before the read and whatever its result: data left over or arriving later then raise a
    // new notice.
    arm(sockets[(int)s].read.get());
    return EngineSocket_Recv(s, buffer, size, would_block((int)s));
}

int32_t sock_send(void *, intptr_t s, const void *bytes, int32_t length)
{
    // A send that would block returns -3 or -2 and arms the write notifier; -1 or a byte count
    // leaves it off.
    int32_t r = EngineSocket_Send(s, bytes, length, would_block((int)s));
    if (r < -1)
        arm(sockets[(int)s].write.get());
    return r;
}

int sock_select(void *, intptr_t s, int mask)
{
    // The flag lives in the record, so an error lasts from one select to the next until sock_close
    // erases it. A new socket given the same number starts with failed false.
    return EngineSocket_Select(s, mask, &sockets[(int)s].failed);
}

void sock_shutdown(void *, intptr_t s) { EngineSocket_Shutdown(s); }

void sock_close(void *, intptr_t s)
{
    sockets.erase((int)s);   // the notifiers go before the descriptor
    EngineSocket_Close(s);
}

intptr_t file_open(void *, const char *path, uint32_t mode)
{
    intptr_t fd = EngineFile_Open(path, mode);
    if (fd >= 0)
        files.insert((int)fd);
    return fd;
}

int32_t file_read(void *, intptr_t f, void *buffer, int32_t count) { return EngineFile_Read(f, buffer, count); }
int32_t file_write(void *, intptr_t f, const void *bytes, int32_t count) { return EngineFile_Write(f, bytes, count); }

void file_close(void *, intptr_t f)
{
    // Forgotten here so that HostNetwork_Remove does not close the number again, when it may
    // belong to something else.
    files.erase((int)f);
    EngineFile_Close(f);
}

int64_t file_size(void *, intptr_t f) { return EngineFile_Size(f); }
int64_t file_seek(void *, intptr_t f, int64_t offset) { return EngineFile_Seek(f, offset); }
int file_flush(void *, intptr_t f) { return EngineFile_Flush(f); }
int folder_flush(void *, const char *path) { return EngineFile_FlushFolder(path); }
int file_remove(void *, const char *path) { return EngineFile_Delete(path); }
int file_rename(void *, const char *from, const char *to) { return EngineFile_Rename(from, to); }

void *thread_create(void *, ResolverState *state)
{
    HostResolverHooks hooks;
    hooks.answered = [](void *) { post_notice(); };
    return HostResolver_Create(state, hooks);
}

int thread_start(void *, void *thread, uint32_t) { return HostResolver_Start((HostResolverThread *)thread) ? 1 : 0; }
void thread_set_priority(void *, void *, int) {}
void thread_resume(void *, void *thread) { HostResolver_Resume((HostResolverThread *)thread); }
void thread_destroy(void *, void *thread) { HostResolver_Destroy((HostResolverThread *)thread); }
void resolver_lock(void *) { HostResolver_Lock(); }
void resolver_unlock(void *) { HostResolver_Unlock(); }

}  // namespace

// The records are filled by position, so each list must follow the field order of its struct. The
// leading nullptr is the context argument, which the functions here ignore.
void HostNetwork_Install(CHostFrame *f)
{
    frame = f;
    HostSocketServices = HostSockets{nullptr,         sock_create,  sock_set_nonblocking,
                                     sock_set_option, sock_has_notify_window, sock_watch,
                                     sock_connect,    sock_recv,    sock_send,
                                     sock_select,     sock_shutdown, sock_close};
    HostFileServices = HostFiles{nullptr,   file_open,  file_read,   file_write, file_close,
                                 file_size, file_flush, file_remove, file_rename, folder_flush,
                                 file_seek};
    HostResolverServices = HostResolver{nullptr,             thread_create, thread_start,
                                        thread_set_priority, thread_resume, thread_destroy,
                                        resolver_lock,       resolver_unlock};
}

// The resolver thread goes first, since its hook posts to the frame; frame is cleared last.
void HostNetwork_Remove()
{
    if (ResolverShared.thread) {
        HostResolver_Destroy((HostResolverThread *)ResolverShared.thread);
        // The shared state returns to idle without users, so nothing refers to the destroyed
        // thread.
        ResolverShared.thread = nullptr;
        ResolverShared.users = 0;
        ResolverShared.state = RESOLVER_IDLE;
    }
    for (auto &entry : sockets) {
        // Notifiers go before their descriptor is closed. sock_close would erase the entry this
        // loop stands on, so the map is cleared afterwards instead.
        entry.second.read.reset();
        entry.second.write.reset();
        EngineSocket_Close(entry.first);
    }
    sockets.clear();
    for (int fd : files)
        EngineFile_Close(fd);
    files.clear();
    HostSocketServices = HostSockets{};
    HostFileServices = HostFiles{};
    HostResolverServices = HostResolver{};
    frame = nullptr;
}

int HostNetwork_OpenSockets() { return (int)sockets.size(); }
int HostNetwork_OpenFiles() { return (int)files.size(); }
