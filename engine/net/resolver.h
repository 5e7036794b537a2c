// resolver.h: the engine's side of the host-name resolver thread.
//
// One resolver thread serves the whole program, and one name is in flight
// at a time. Users start and stop the thread (a user count keeps it alive
// from the first start to the last stop), hand a name over with
// Resolver_Request and collect the answer from a later step:
//
//     int32_t seq = Resolver_Request(name, length);   // -2: busy, try later
//     ...
//     int r = Resolver_TakeResult(seq, &status, address);
//     if (r == 0) ...                                  // not yet: try later
//     // giving up instead: Resolver_Abandon(seq) (a late answer is dropped)
//
// Request states: 0 idle -> 1 requested -> 2 resolving (the host's body
// took it) -> 3 done -> 0 (the result was taken). A user that gives up
// turns 2 into 4 (abandoned) and the body turns 4 back into 0 after its
// look-up; a request the body has not taken yet (1) goes straight back to 0.
// The state, the name and the result change only under the host's lock,
// except that the body reads the name and writes the result while the
// state is 2, when nobody else touches them.
#pragma once

#include <cstdint>

enum : int32_t {
    RESOLVER_IDLE = 0,
    RESOLVER_REQUESTED = 1,
    RESOLVER_RESOLVING = 2,
    RESOLVER_DONE = 3,
    RESOLVER_ABANDONED = 4,
};

// Result status of a look-up.
enum : int32_t {
    RESOLVE_FOUND = 0,
    RESOLVE_NOT_FOUND = -1,
    RESOLVE_NETWORK_DOWN = -4,
};

enum : uint32_t {
    RESOLVER_FIRST_ID = 0x12345678,   // the user that created the thread
    RESOLVER_LATER_ID = 0x12345679,   // later users: this plus the user count before them
};
enum : int32_t {
    RESOLVER_NAME_BYTES = 256,        // the name and its NUL
    RESOLVER_THREAD_PRIORITY = 2,     // above normal
};

// The one shared record (static storage).
struct ResolverState {
    void *thread;                     // the host's thread object, null none
    int32_t users;                    // started and not yet stopped
    int32_t state;                    // RESOLVER_IDLE .. RESOLVER_ABANDONED
    int32_t status;                   // RESOLVE_*, valid in state 3
    uint16_t sequence;                // number of the last accepted request, wraps at 65536
    uint8_t address[4];               // IPv4 address in network order, valid in state 3
    char name[RESOLVER_NAME_BYTES];   // the name of the request, NUL-terminated
};

// Used by resolver.cpp on both threads; cleared by HostNetwork_Remove (NetHost_Stop in the tests).
extern ResolverState ResolverShared;

// Starts the thread for the first user, or counts one more user. 0 with
// the user's id in *id_out; -6 when the thread cannot be made or started
// (no thread object is left then).
[[nodiscard]] int Resolver_Start(uint32_t *id_out);
// Drops one user and sets *id to 0; the last one ends the thread and
// returns the request state to idle.
void Resolver_Stop(uint32_t *id);
// Hands a name of `length` bytes to the thread: the request's sequence
// number 0..65535; -1 for a name of 256 bytes or more; -2 while another
// request is under way (or no thread runs); try again later.
int32_t Resolver_Request(const char *name, int32_t length);
// Collects the answer of request `sequence`: 1 with *status_out (RESOLVE_*)
// and, when found, the address (4 bytes) and the state back to idle; 0
// while it is still being resolved; -5 when that request is no longer the
// one in flight.
int Resolver_TakeResult(int32_t sequence, int32_t *status_out, uint8_t address_out[4]);
// Gives up request `sequence`: a ready result is dropped at once, one
// under way is dropped by the thread when its look-up ends. Nothing for
// another request's number.
void Resolver_Abandon(int32_t sequence);
