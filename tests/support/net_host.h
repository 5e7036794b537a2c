// net_host.h: the test host's sockets, files and resolver thread, and loopback servers.
//
// NetHost_Start fills the engine's HostSocketServices, HostFileServices
// and HostResolverServices (engine/net/host_net.h) with POSIX versions:
// non-blocking sockets, poll with a zero time-out, files by path, and a
// resolver thread that looks names up with getaddrinfo (IPv4) under a
// mutex; and HostPslServices (host_psl.h) with libpsl's list, so that
// every engine on this host refuses cookies for public suffixes. The network window of the real host is played by
// NetHost_WaitNotify, the test's message loop: it waits (bounded) until a
// registered socket becomes ready for an event it was registered for, or
// the resolver finished a look-up, and then delivers the notification on
// the calling thread: the count grows and the wake function runs.
//
// Notifications follow the window-message model: a read notice is posted
// once and posted again only after the engine read from the socket; a
// write notice once a connect is under way or after a send would block; a
// close notice once.
//
// Fault switches make the n-th call of a kind fail, for the failure paths
// of the engine's socket and file code.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct NetHostOptions {
    bool notify_window = true;   // false: no network window; would-block answers are -2
};

// Fills the three host records and resets every switch and count.
void NetHost_Start(const NetHostOptions &options = NetHostOptions());
// Closes sockets and files the engine left open (counted by the leak
// queries below before the call) and ends the resolver thread.
void NetHost_Stop();

// The function the notification calls, in the engine's WakeCallback form
// (EnginePump_WakeEntry with the pump wakes the engine as the real host does).
void NetHost_SetWake(void (*wake)(void *context, void *argument), void *context);
// Waits up to timeout_ms for notifications and delivers those ready; the
// number delivered (0 on time-out).
int NetHost_WaitNotify(int timeout_ms);
int64_t NetHost_Notifications();
// Runs the message loop until done() holds (checked before each wait) or
// timeout_ms pass; whether done() held.
bool NetHost_RunUntil(const std::function<bool()> &done, int timeout_ms);
void NetHost_SetNotifyWindow(bool present);

// Calls that can be made to fail.
enum NetHostCall {
    NETCALL_CREATE, NETCALL_NONBLOCKING, NETCALL_LINGER, NETCALL_BUFFERS, NETCALL_NO_DELAY,
    NETCALL_WATCH, NETCALL_CONNECT, NETCALL_RECV, NETCALL_SEND, NETCALL_THREAD_CREATE,
    NETCALL_THREAD_START, NETCALL_FILE_OPEN, NETCALL_FILE_READ, NETCALL_FILE_WRITE, NETCALL_COUNT
};
// The call succeeds `after` more times, then fails every time; -1 (the
// default) never fails.
void NetHost_FailCall(NetHostCall call, int after);
// How often a kind of call was made since the start.
int NetHost_CallCount(NetHostCall call);

int NetHost_OpenSockets();
int NetHost_OpenFiles();
// The events the socket was registered for, 0 when it is not registered.
uint32_t NetHost_WatchedEvents(intptr_t socket);
// The priority last asked for the resolver thread, -100 when never.
int NetHost_ResolverPriority();
// Holds the resolver thread after it took a request and before it looks
// the name up, until released (for abandonment while a look-up runs).
void NetHost_HoldResolver(bool hold);
// Waits up to timeout_ms until the resolver thread holds a taken request.
bool NetHost_ResolverHeld(int timeout_ms);

// A server process on 127.0.0.1, started by a test and stopped by it.
struct LoopbackServer {
    pid_t pid = -1;
    int port = 0;
    int to_server = -1;     // its standard input
    int from_server = -1;   // its standard output
};
// Starts Python (`-u`) with the arguments and waits (at most 20 s) for a
// line that names its port ("PORT n", or http.server's "port n"), or for
// "READY" from a helper that answers only on its standard input (port
// stays 0). False when it did not start; nothing is left running then.
bool LoopbackServer_Start(LoopbackServer *server, const std::vector<std::string> &arguments);
// Sends one line to the server's standard input and collects its reply
// lines up to a line "END" (at most timeout_ms).
std::vector<std::string> LoopbackServer_Ask(LoopbackServer *server, const std::string &line,
                                            int timeout_ms = 5000);
// Closes its input, waits briefly, then kills it.
void LoopbackServer_Stop(LoopbackServer *server);
// The path of a script in tests/support/servers/.
std::string NetHost_ServerScript(const char *name);
