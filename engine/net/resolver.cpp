// resolver.cpp: starting and stopping the resolver thread and handing it names.
//
// ResolverShared is the only record shared between the engine's thread and
// the host's resolver thread; see resolver.h for its states. Every change
// of the state happens under the host's lock (HostResolverServices).
#include "engine/net/resolver.h"
#include "engine/base/status.h"

#include <cstring>

#include "engine/net/host_net.h"

ResolverState ResolverShared;

static void lock() { HostResolverServices.lock(HostResolverServices.ctx); }
static void unlock() { HostResolverServices.unlock(HostResolverServices.ctx); }

int Resolver_Start(uint32_t *id_out)
{
    ResolverState *rs = &ResolverShared;
    const HostResolver &host = HostResolverServices;
    if (rs->thread) {
        *id_out = RESOLVER_LATER_ID + (uint32_t)rs->users;
        rs->users++;
        return 0;
    }
    *id_out = 0;
    void *thread = host.thread_create(host.ctx, rs);
    if (!thread)
        return ST_NO_MEMORY;
    if (!host.thread_start(host.ctx, thread, RESOLVER_FIRST_ID)) {
        host.thread_destroy(host.ctx, thread);
        return ST_NO_MEMORY;
    }
    host.thread_set_priority(host.ctx, thread, RESOLVER_THREAD_PRIORITY);
    rs->thread = thread;
    rs->users++;
    *id_out = RESOLVER_FIRST_ID;
    return 0;
}

// The last user ends the thread. A request still in flight would never be
// finished by anyone, so the state returns to idle once the thread is gone.
void Resolver_Stop(uint32_t *id)
{
    ResolverState *rs = &ResolverShared;
    *id = 0;
    if (rs->users > 1) {
        rs->users--;
        return;
    }
    rs->users = 0;
    if (!rs->thread)
        return;
    HostResolverServices.thread_destroy(HostResolverServices.ctx, rs->thread);
    rs->thread = nullptr;
    lock();
    rs->state = RESOLVER_IDLE;
    unlock();
}

int32_t Resolver_Request(const char *name, int32_t length)
{
    ResolverState *rs = &ResolverShared;
    if (length < 0 || length >= RESOLVER_NAME_BYTES)
        return -1;
    int32_t result = -2;
    lock();
    if (rs->state == RESOLVER_IDLE && rs->thread) {
        std::memcpy(rs->name, name, (size_t)length);
        rs->name[length] = 0;
        rs->state = RESOLVER_REQUESTED;
        rs->sequence = (uint16_t)(rs->sequence + 1);
        result = rs->sequence;
    }
    unlock();
    if (result >= 0)
        HostResolverServices.thread_resume(HostResolverServices.ctx, rs->thread);
    return result;
}

int Resolver_TakeResult(int32_t sequence, int32_t *status_out, uint8_t address_out[4])
{
    ResolverState *rs = &ResolverShared;
    int result;
    lock();
    if (sequence != rs->sequence || rs->state == RESOLVER_IDLE || rs->state == RESOLVER_ABANDONED) {
        result = -5;
    } else if (rs->state != RESOLVER_DONE) {
        result = 0;
    } else {
        *status_out = rs->status;
        if (rs->status == RESOLVE_FOUND)
            std::memcpy(address_out, rs->address, 4);
        rs->state = RESOLVER_IDLE;
        result = 1;
    }
    unlock();
    return result;
}

// A request the body is working on (2) is marked abandoned so that the body
// drops its answer; one it has not taken yet (1) and a ready answer (3)
// simply go back to idle. Going to 4 from state 1 would leave the record
// stuck, since the body only finishes requests it took itself.
void Resolver_Abandon(int32_t sequence)
{
    ResolverState *rs = &ResolverShared;
    lock();
    if (sequence == rs->sequence) {
        if (rs->state == RESOLVER_RESOLVING)
            rs->state = RESOLVER_ABANDONED;
        else if (rs->state == RESOLVER_REQUESTED || rs->state == RESOLVER_DONE)
            rs->state = RESOLVER_IDLE;
    }
    unlock();
}
