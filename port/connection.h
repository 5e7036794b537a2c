// connection.h: the platform's connection manager: mapping an address to a
// destination network, requesting a link (or only checking for a path),
// the link's status, its proxy, and releasing it.
//
// This platform has no dial-up service: the network counts as present and
// a request is settled at once. What the service answers can be set in the
// registry store, under HKEY_LOCAL_MACHINE "Comm\ConnMgr\Platform" (all
// optional; tests script them there):
//   "PathStatus"     32-bit, the status of a check for any path (default 35)
//   "FreePathStatus" 32-bit, the status of a check for free paths (default 35)
//   "InternetStatus" 32-bit, the status of a link to the Internet network (default 16)
//   "WorkStatus"     32-bit, the status of a link to the work network (default 16)
//   "Proxy"          text, the HTTP proxy the service reports for a link (default none)
//   "ProxyFails"     32-bit, 1: the proxy query fails
//   "ReleaseFails"   32-bit, 1: releasing a link fails
// Every call runs on the calling thread and returns at once.
#pragma once

#include <QString>

#include <cstdint>

// Connection status values.
enum : uint32_t {
    CONNMGR_STATUS_CONNECTED = 0x10,          // 16: a link was made
    CONNMGR_STATUS_CONNECTIONCANCELED = 0x22, // 34: the person cancelled it
    CONNMGR_STATUS_NOPATHTODESTINATION = 0x20,
    CONNMGR_STATUS_DISCONNECTED = 0x23,       // 35: a path exists, no link was made (a check)
};

// Request parameter mask bits.
enum : uint32_t {
    CONNMGR_PARAM_GUIDDESTNET = 0x1,
    CONNMGR_PARAM_MAXCOST = 0x2,
    CONNMGR_PARAM_MAXCONNLATENCY = 0x8,
};

enum : uint32_t {
    CONNMGR_FLAG_PROXY_HTTP = 0x1,
    CONNMGR_FLAG_PROXY_WAP = 0x2,
    CONNMGR_PRIORITY_USERINTERACTIVE = 0x8000,
    CONNMGR_INFINITE = 0xFFFFFFFFu,
};

// A destination network.
struct ConnectionGuid {
    uint8_t bytes[16] = {};
};

// The connection request record (64 bytes as the service lays it out).
struct ConnectionRequest {
    uint32_t size = 64;            // the record's size
    uint32_t params = 0;           // CONNMGR_PARAM_* bits
    uint32_t proxy_kinds = 0;      // CONNMGR_FLAG_PROXY_* bits
    uint32_t priority = 0;         // CONNMGR_PRIORITY_*
    uint32_t exclusive = 0;
    uint32_t disabled = 0;         // 1: only check whether a path exists
    ConnectionGuid destination;
    uint32_t notify_window = 0, notify_message = 0, notify_param = 0;
    uint32_t max_cost = 0;
    uint32_t min_receive_bandwidth = 0;
    uint32_t max_latency_ms = 0;
};
static_assert(sizeof(ConnectionRequest) == 64, "the request record is 64 bytes");

// The HTTP proxy of a link.
struct ConnectionProxy {
    uint32_t type = 1;       // 1: HTTP proxy
    uint32_t enable = 0;
    QString server;          // host, ":" and port (at most 255 characters)
};

struct ConnectionLink;
typedef ConnectionLink *ConnectionHandle;

// Maps an address to its destination: a host without a dot is the work
// network, any other the Internet. Below 0 when the address has no host.
long Connection_MapUrl(const QString &url, ConnectionGuid *destination);
// Whether a destination is the Internet network.
bool Connection_IsInternet(const ConnectionGuid &destination);
// Requests a link (or a check) asynchronously: the handle to wait on. Below 0
// for a bad record.
long Connection_Request(const ConnectionRequest &request, ConnectionHandle *handle);
// Waits at most `ms` for the request to settle: true when it did.
bool Connection_Wait(ConnectionHandle handle, uint32_t ms);
long Connection_Status(ConnectionHandle handle, uint32_t *status);
// Requests a link and waits: below 0 on failure, *status telling why.
long Connection_RequestSync(const ConnectionRequest &request, ConnectionHandle *handle, uint32_t timeout_ms,
                            uint32_t *status);
// Releases a link (cache 1: keep it for reuse); the handle is gone afterwards.
long Connection_Release(ConnectionHandle handle, int cache);
// The HTTP proxy the service reports for a link; below 0 when it has none to give.
long Connection_QueryProxy(ConnectionHandle handle, ConnectionProxy *proxy);

// The number of links handed out and not yet released (made links only,
// not checks), for the programs' own checks.
int Connection_HeldLinks();
