// host_resolver.h: the host-name resolver thread behind the engine's resolver record.
//
// One thread serves the engine's shared ResolverState (engine/net/resolver.h):
// it sleeps on a condition variable until resumed, takes a request in state
// 1 (setting 2), looks the name up with getaddrinfo (IPv4), writes status
// and address, and sets state 3, or 0 when the request was abandoned
// meanwhile (state 4). A resume is counted under the thread's mutex, so a
// request posted while the thread is still busy with the last one is
// never lost. Destroying asks the thread to end, waits for a look-up under
// way and joins it.
//
// The state's lock is one process-wide mutex (HostResolver_Lock/Unlock).
#pragma once

#include <cstdint>

struct ResolverState;
struct HostResolverThread;

struct HostResolverHooks {
    void *context = nullptr;
    // On the resolver thread after it took a request, before the look-up
    // (tests hold the thread here); may be null.
    void (*taken)(void *context) = nullptr;
    // On the resolver thread after every finished look-up, whether its
    // answer was kept or dropped: the host wakes the engine here; may be null.
    void (*answered)(void *context) = nullptr;
};

void HostResolver_Lock();
void HostResolver_Unlock();

// A thread object, not yet running; null when out of memory.
HostResolverThread *HostResolver_Create(ResolverState *state, const HostResolverHooks &hooks);
// Starts its thread; false when the system refuses one.
bool HostResolver_Start(HostResolverThread *thread);
// Wakes the thread for a new request.
void HostResolver_Resume(HostResolverThread *thread);
// Ends the thread (after a look-up under way) and frees the object.
void HostResolver_Destroy(HostResolverThread *thread);

// One IPv4 look-up: RESOLVE_FOUND with the address (network order),
// RESOLVE_NOT_FOUND, or RESOLVE_NETWORK_DOWN. Names under the reserved
// top-level domain "invalid" are refused without asking a name server.
int32_t HostResolver_LookUp(const char *name, uint8_t address[4]);
