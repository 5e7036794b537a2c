// host_resolver.cpp: the resolver thread on std::thread, getaddrinfo and a condition variable.
#include "port/host_resolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "engine/net/resolver.h"

namespace {

// Runs blocking name look-ups on a background thread. The body wakes on HostResolver_Resume, takes
// a requested name under the state lock, looks it up with no lock held, then publishes the result
// by changing the state under the lock again. Each thread record has its own mutex for wake-ups
// and quitting, while the state lock is one for the whole process. The order of calls is create,
// start, resume as needed, destroy.
std::mutex state_lock;   // the critical section around ResolverState

// RFC 6761: names under "invalid" never resolve.
bool is_reserved_invalid(const char *name)
{
    size_t n = std::strlen(name);
    while (n > 0 && name[n - 1] == '.')
        n--;
    if (n < 7 || strncasecmp(name + n - 7, "invalid", 7) != 0)
        return false;
    // "host.invalid." is trimmed to 12 characters and name[4] is a dot, so it matches;
    // "notinvalid" has a "t" before the suffix and does not.
    return n == 7 || name[n - 8] == '.';
}

}  // namespace

struct HostResolverThread {
    ResolverState *state;
    HostResolverHooks hooks;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable resumed;
    int pending = 0;     // resumes not yet seen by the body
    bool quit = false;
};

void HostResolver_Lock() { state_lock.lock(); }
void HostResolver_Unlock() { state_lock.unlock(); }

int32_t HostResolver_LookUp(const char *name, uint8_t address[4])
{
    if (is_reserved_invalid(name))
        return RESOLVE_NOT_FOUND;
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    int r = getaddrinfo(name, nullptr, &hints, &found);
    int32_t status = RESOLVE_NOT_FOUND;
    if (r == 0 && found && found->ai_family == AF_INET) {
        std::memcpy(address, &((const sockaddr_in *)found->ai_addr)->sin_addr, 4);
        status = RESOLVE_FOUND;
    } else if (r == EAI_SYSTEM && (errno == ENETDOWN || errno == ENETUNREACH)) {
        // errno has a meaning here only together with EAI_SYSTEM; other failures count as not
        // found.
        status = RESOLVE_NETWORK_DOWN;
    }
    if (found)
        freeaddrinfo(found);
    return status;
}

// Sleeps until resumed, takes a request in state 1, looks it up, finishes
// it (or drops an abandoned one), and sleeps again until told to quit.
static void resolver_body(HostResolverThread *t)
{
    ResolverState *rs = t->state;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(t->mutex);
            t->resumed.wait(guard, [t] { return t->pending > 0 || t->quit; });
            if (t->quit)
                return;
            // Several resumes collapse into one pass, as there is a single request slot. The count
            // also keeps a resume that came before the wait began.
            t->pending = 0;
        }
        char name[RESOLVER_NAME_BYTES];
        bool taken = false;
        {
            std::lock_guard<std::mutex> guard(state_lock);
            if (rs->state == RESOLVER_REQUESTED) {
                rs->state = RESOLVER_RESOLVING;
                // The copy lets the look-up run without the lock, and the forced zero ends a name
                // that fills the whole field.
                std::memcpy(name, rs->name, sizeof name);
                name[sizeof name - 1] = 0;
                taken = true;
            }
        }
        if (!taken)
            continue;
        if (t->hooks.taken)
            t->hooks.taken(t->hooks.context);
        uint8_t address[4] = {0, 0, 0, 0};
        int32_t status = HostResolver_LookUp(name, address);
        rs->status = status;                 // state 2: nobody else touches these
        std::memcpy(rs->address, address, 4);
        {
            std::lock_guard<std::mutex> guard(state_lock);
            // The state is tested again because it may have turned to abandoned while the look-up
            // ran unlocked.
            if (rs->state == RESOLVER_RESOLVING)
                rs->state = RESOLVER_DONE;
            else if (rs->state == RESOLVER_ABANDONED)
                rs->state = RESOLVER_IDLE;
        }
        if (t->hooks.answered)
            t->hooks.answered(t->hooks.context);
    }
}

HostResolverThread *HostResolver_Create(ResolverState *state, const HostResolverHooks &hooks)
{
    HostResolverThread *t = new (std::nothrow) HostResolverThread;
    if (!t)
        return nullptr;
    t->state = state;
    t->hooks = hooks;
    return t;
}

bool HostResolver_Start(HostResolverThread *t)
{
    // std::thread throws when no thread can be made; the record then still has to go to
    // HostResolver_Destroy.
    try {
        t->thread = std::thread(resolver_body, t);
    } catch (...) {
        return false;
    }
    return true;
}

void HostResolver_Resume(HostResolverThread *t)
{
    std::lock_guard<std::mutex> guard(t->mutex);
    t->pending++;
    t->resumed.notify_one();
}

void HostResolver_Destroy(HostResolverThread *t)
{
    if (!t)
        return;
    {
        std::lock_guard<std::mutex> guard(t->mutex);
        t->quit = true;
        t->resumed.notify_one();
    }
    // The join waits for a running look-up, which quit cannot interrupt. The caller must not hold
    // the state lock, which the body may need to finish, nor call this from a hook, where the
    // thread would join itself. A record never started has nothing to join.
    if (t->thread.joinable())
        t->thread.join();
    delete t;
}
