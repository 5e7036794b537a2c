// connection.cpp: the connection service of a platform without dial-up:
// requests settle at once with the statuses set in the registry store.
#include "port/connection.h"

#include <QUrl>

#include <cstring>

#include <atomic>

#include "port/registry.h"

// Answers connection requests from values in the registry store instead of from a real network
// service. A request is checked, settled to one status on the spot and returned as a heap record
// that the caller owns until Connection_Release deletes it. The synchronous request builds on the
// asynchronous one and hands out a handle only when the status is connected. An atomic counter
// follows made links from request to release.
struct ConnectionLink {
    uint32_t status;   // settled status
    bool link;         // a made link (not a check)
};

namespace {

const QString kPlatformKey = QStringLiteral("Comm\\ConnMgr\\Platform");
const ConnectionGuid kInternet = {{0x43, 0x6e, 0x23, 0x82, 0x36, 0x18, 0x4a, 0x4c, 0x8e, 0x1d, 0x2d, 0x7f, 0x5d, 0x3e, 0x9a, 0x01}};
const ConnectionGuid kWork = {{0xad, 0xb6, 0x8a, 0xa3, 0x70, 0x5e, 0x4c, 0x9c, 0xa6, 0x8c, 0x0b, 0x1f, 0xee, 0x61, 0x32, 0x02}};

std::atomic<int> g_held{0};

uint32_t setting(const char *name, uint32_t fallback)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kPlatformKey, &key) != ERROR_SUCCESS)
        return fallback;
    // The fallback is put back after a failed query, so the result does not depend on what that
    // query left in value.
    uint32_t value = fallback;
    if (RegQueryDword(key, QString::fromLatin1(name), &value) != ERROR_SUCCESS)
        value = fallback;
    RegCloseKey(key);
    return value;
}

bool same(const ConnectionGuid &a, const ConnectionGuid &b) { return memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0; }

bool valid(const ConnectionRequest &r)
{
    return r.size == sizeof(ConnectionRequest) && (r.params & CONNMGR_PARAM_GUIDDESTNET) &&
           (same(r.destination, kInternet) || same(r.destination, kWork));
}

uint32_t settle(const ConnectionRequest &r)
{
    if (r.disabled) {
        // A zero max_cost counts only with its mask bit: params 0x3 with max_cost 0 reads
        // FreePathStatus, while params 0x1 reads PathStatus whatever max_cost holds.
        const bool free_only = (r.params & CONNMGR_PARAM_MAXCOST) && r.max_cost == 0;
        return setting(free_only ? "FreePathStatus" : "PathStatus", CONNMGR_STATUS_DISCONNECTED);
    }
    return setting(same(r.destination, kInternet) ? "InternetStatus" : "WorkStatus", CONNMGR_STATUS_CONNECTED);
}

}  // namespace

long Connection_MapUrl(const QString &url, ConnectionGuid *destination)
{
    // An address without a scheme, such as "example.com/x", parses as a bare path with no host and
    // so fails.
    const QUrl u(url);
    if (!u.isValid() || u.host().isEmpty())
        return -1;
    *destination = u.host().contains(QLatin1Char('.')) ? kInternet : kWork;
    return 0;
}

bool Connection_IsInternet(const ConnectionGuid &destination) { return same(destination, kInternet); }

long Connection_Request(const ConnectionRequest &request, ConnectionHandle *handle)
{
    *handle = nullptr;
    if (!valid(request))
        return -1;
    const uint32_t status = settle(request);
    // A check whose status is set to 16 still makes no link, so it stays out of the held count.
    const bool link = !request.disabled && status == CONNMGR_STATUS_CONNECTED;
    *handle = new ConnectionLink{status, link};
    if (link)
        g_held++;
    return 0;
}

bool Connection_Wait(ConnectionHandle handle, uint32_t ms)
{
    (void)ms;   // requests settle at once
    return handle != nullptr;
}

long Connection_Status(ConnectionHandle handle, uint32_t *status)
{
    if (!handle)
        return -1;
    *status = handle->status;
    return 0;
}

long Connection_RequestSync(const ConnectionRequest &request, ConnectionHandle *handle, uint32_t timeout_ms,
                            uint32_t *status)
{
    (void)timeout_ms;
    *status = 0;
    if (Connection_Request(request, handle) < 0)
        return -1;
    *status = (*handle)->status;
    if (*status == CONNMGR_STATUS_CONNECTED)
        return 0;
    // Only unconnected requests get here, so link is false and ReleaseFails cannot keep the record
    // from being deleted.
    Connection_Release(*handle, 0);
    *handle = nullptr;
    return -2;
}

long Connection_Release(ConnectionHandle handle, int cache)
{
    (void)cache;
    if (!handle)
        return -1;
    // A refused release leaves the record alive and counted, so the handle stays valid and can be
    // released again.
    if (setting("ReleaseFails", 0) == 1 && handle->link)
        return -2;
    if (handle->link)
        g_held--;
    delete handle;
    return 0;
}

long Connection_QueryProxy(ConnectionHandle handle, ConnectionProxy *proxy)
{
    *proxy = ConnectionProxy();
    if (!handle || setting("ProxyFails", 0) == 1)
        return -1;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kPlatformKey, &key) == ERROR_SUCCESS) {
        QString server;
        if (RegQueryString(key, QStringLiteral("Proxy"), &server) == ERROR_SUCCESS)
            proxy->server = server.left(255);
        RegCloseKey(key);
    }
    // The proxy counts as enabled only when a non-empty text was read; a missing key or value
    // still returns 0, with enable 0.
    proxy->enable = proxy->server.isEmpty() ? 0 : 1;
    return 0;
}

int Connection_HeldLinks() { return g_held; }
