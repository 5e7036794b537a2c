// host_net.h: the host's socket, name-resolver and file services.
//
// The engine opens no socket, file or thread itself. The host fills the
// three records below once at start, before the engine makes any network
// or file call; every slot must be set. Sockets are non-blocking IPv4
// stream sockets; no socket call ever waits. File paths are the engine's
// UTF-8 text (the unescaped path of a file: URL); the host turns them into
// its own paths.
//
// Would-block answers: -3 means the host will post the socket notification
// (message 0x500 to its network window) when the socket becomes ready, so
// the engine may sleep until it is woken; -2 means no notification will
// come (no network window), so the engine must poll again.
#pragma once

#include <cstdint>

typedef intptr_t HostSocket;  // -1 = none
typedef intptr_t HostFile;    // -1 = none

// Socket options handed to HostSockets::set_option.
enum : int {
    SOCKET_OPTION_LINGER_OFF = 1,       // no lingering on close (value ignored)
    SOCKET_OPTION_RECEIVE_BUFFER = 2,   // value: bytes at least (a larger or self-tuning buffer may stay)
    SOCKET_OPTION_SEND_BUFFER = 3,      // value: bytes at least
    SOCKET_OPTION_NO_DELAY = 4,         // value 1: Nagle's delay off
};

// Events a socket is registered for with HostSockets::watch.
enum : uint32_t {
    SOCKET_EVENT_READ = 0x01,
    SOCKET_EVENT_WRITE = 0x02,
    SOCKET_EVENT_CONNECT = 0x10,
    SOCKET_EVENT_CLOSE = 0x20,
    SOCKET_EVENTS_ALL = 0x33,
};
enum : uint32_t { SOCKET_NOTIFY_MESSAGE = 0x500 };   // the message posted to the network window

// Select masks and answers.
enum : int { SOCKET_READABLE = 1, SOCKET_WRITABLE = 2 };

struct HostSockets {
    void *ctx;  // handed back to every slot
    // A new IPv4 stream socket, or -1.
    HostSocket (*create)(void *ctx);
    // Switches the socket to non-blocking mode. 0, or -1 on failure.
    int (*set_nonblocking)(void *ctx, HostSocket socket);
    // Sets one SOCKET_OPTION_*. 0, or -1 on failure.
    int (*set_option)(void *ctx, HostSocket socket, int option, int32_t value);
    // Non-zero while the host's network window exists (the window that
    // receives socket notifications and wakes the engine).
    int (*has_notify_window)(void *ctx);
    // Registers the socket for SOCKET_EVENT_* notifications to the network
    // window. 0, or -1 on failure.
    int (*watch)(void *ctx, HostSocket socket, uint32_t events);
    // Starts connecting to the IPv4 address (4 bytes, network order) and
    // port: 0 connected, -3 in progress with the network window present, -2
    // in progress without it, -1 failed.
    int (*connect)(void *ctx, HostSocket socket, const uint8_t address[4], int32_t port);
    // Bytes received (0: the peer closed), -3 or -2 would block (as above),
    // -1 failed. What arrived is acknowledged at once, not after a delay: a
    // server that holds its next small reply until the last one is
    // acknowledged would otherwise stall pipelined responses.
    int32_t (*recv)(void *ctx, HostSocket socket, void *buffer, int32_t size);
    // Bytes sent, -3 or -2 would block, -1 failed.
    int32_t (*send)(void *ctx, HostSocket socket, const void *bytes, int32_t length);
    // Never waits. Mask SOCKET_READABLE | SOCKET_WRITABLE; answers the ready
    // ones of the mask (0 neither), -1 on an error (a failed connect too).
    int (*select)(void *ctx, HostSocket socket, int mask);
    // Shuts both directions down.
    void (*shutdown)(void *ctx, HostSocket socket);
    // Closes the socket and ends its registration.
    void (*close)(void *ctx, HostSocket socket);
};

// Mode bits of HostFiles::open: access in bits 0 and 1, the creation rule
// in bits 2 to 4. Read-only opens of existing files let others read too.
enum : uint32_t {
    FILE_MODE_READ = 1,
    FILE_MODE_WRITE = 2,
    FILE_OPEN_EXISTING = 0,       // fail when absent
    FILE_OPEN_ALWAYS = 4,         // create when absent, never truncate
    FILE_TRUNCATE_EXISTING = 8,   // fail when absent
    FILE_CREATE_ALWAYS = 12,      // create or truncate
    FILE_CREATE_NEW = 20,         // fail when present (28 means the same)
    FILE_CREATION_MASK = 28,      // 16 and 24 alone are not valid
    FILE_PRIVATE = 32,            // a file opened for writing is readable and writable by the user only
    FILE_NO_FOLLOW = 64,          // fail when the path's last part names a symbolic link
};

struct HostFiles {
    void *ctx;  // handed back to every slot
    // Opens a file by its engine path (NUL-terminated UTF-8) with FILE_*
    // mode bits: a file handle, or -1.
    HostFile (*open)(void *ctx, const char *path, uint32_t mode);
    // Up to count bytes into buffer: the count, 0 at the end, -1 on error.
    int32_t (*read)(void *ctx, HostFile file, void *buffer, int32_t count);
    // The bytes written, or -1.
    int32_t (*write)(void *ctx, HostFile file, const void *bytes, int32_t count);
    void (*close)(void *ctx, HostFile file);
    // The length in bytes of the open file, or -1.
    int64_t (*size)(void *ctx, HostFile file);
    // Makes the data written to the open file reach the disk. 0, or -1.
    int (*flush)(void *ctx, HostFile file);
    // Deletes the file named by an engine path. 0, or -1.
    int (*remove)(void *ctx, const char *path);
    // Replaces the file `to` by the closed file `from`: the data of `from`
    // reach the disk first, and the name `to` then names either the old
    // file or the new one, never a part of either. 0, or -1 (nothing
    // changed; `from` is left in place).
    int (*rename)(void *ctx, const char *from, const char *to);
    // Makes the data and names of every file written in the folder named
    // by an engine path reach the disk in one go (the host may flush more,
    // a whole file system). 0, or -1. May be null: callers then flush file
    // by file.
    int (*flush_folder)(void *ctx, const char *path);
    // Moves the open file's position to offset bytes from its start: the
    // new position, or -1. May be null: readers then read their way there.
    int64_t (*seek)(void *ctx, HostFile file, int64_t offset);
};

struct ResolverState;

// The resolver thread and the lock that guards ResolverShared
// (resolver.h). The thread's body belongs to the host: it takes a request
// in state 1 (setting 2), resolves the name (IPv4), writes status and
// address, sets state 3 (or 0 when the request was abandoned, state 4) and
// sleeps until it is resumed again.
struct HostResolver {
    void *ctx;  // handed back to every slot
    // A thread object whose body serves the state, not yet running; null
    // when it cannot be made.
    void *(*thread_create)(void *ctx, ResolverState *state);
    // Starts it with the parameter; 0 when it does not start.
    int (*thread_start)(void *ctx, void *thread, uint32_t parameter);
    void (*thread_set_priority)(void *ctx, void *thread, int priority);
    // Wakes the body for a new request (never lost, even when the body has
    // not gone to sleep yet).
    void (*thread_resume)(void *ctx, void *thread);
    // Ends the thread (waiting for a look-up under way) and frees the object.
    void (*thread_destroy)(void *ctx, void *thread);
    // The critical section around the shared state.
    void (*lock)(void *ctx);
    void (*unlock)(void *ctx);
};

// The host's services: filled by HostNetwork_Install (shell/host/host_network.cpp),
// by NetHost_Start in the tests.
extern HostSockets HostSocketServices;
extern HostFiles HostFileServices;
extern HostResolver HostResolverServices;

// 1 when every slot of the file record is filled (a module that writes
// files checks this before it relies on them), else 0.
int HostFiles_Complete(const HostFiles *files);
