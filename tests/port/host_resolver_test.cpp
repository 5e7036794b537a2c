// host_resolver_test.cpp: the resolver thread of port/ on its own, driven
// as the engine's resolver client drives it (also built with ThreadSanitizer).
#include <arpa/inet.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "engine/net/resolver.h"
#include "port/host_resolver.h"

namespace {

// The client's side: posts requests under the lock and waits for the
// thread's answer notice (bounded, so a lost request fails instead of hanging).
class ResolverClient {
public:
    ResolverClient()
    {
        HostResolverHooks hooks;
        hooks.context = this;
        hooks.taken = [](void *c) { ((ResolverClient *)c)->on_taken(); };
        hooks.answered = [](void *c) { ((ResolverClient *)c)->on_answered(); };
        std::memset(&state_, 0, sizeof state_);
        thread_ = HostResolver_Create(&state_, hooks);
        started_ = thread_ && HostResolver_Start(thread_);
    }
    ~ResolverClient()
    {
        release();
        HostResolver_Destroy(thread_);
    }
    bool started() const { return started_; }

    bool request(const char *name)
    {
        HostResolver_Lock();
        bool idle = state_.state == RESOLVER_IDLE;
        if (idle) {
            std::snprintf(state_.name, sizeof state_.name, "%s", name);
            state_.state = RESOLVER_REQUESTED;
        }
        HostResolver_Unlock();
        if (idle)
            HostResolver_Resume(thread_);
        return idle;
    }
    int32_t read_state()
    {
        HostResolver_Lock();
        int32_t s = state_.state;
        HostResolver_Unlock();
        return s;
    }
    // Waits for the next answer notice; false after 20 s.
    bool wait_answer()
    {
        std::unique_lock<std::mutex> guard(mutex_);
        bool got = changed_.wait_for(guard, std::chrono::seconds(20), [this] { return answers_ > 0; });
        if (got)
            answers_--;
        return got;
    }
    // Takes the result in state 3 (back to 0): RESOLVE_* and the dotted address.
    int32_t take(std::string *address)
    {
        HostResolver_Lock();
        int32_t status = state_.state == RESOLVER_DONE ? state_.status : 99;
        char text[INET_ADDRSTRLEN] = "";
        if (status == RESOLVE_FOUND)
            inet_ntop(AF_INET, state_.address, text, sizeof text);
        if (state_.state == RESOLVER_DONE)
            state_.state = RESOLVER_IDLE;
        HostResolver_Unlock();
        *address = text;
        return status;
    }
    // A cancel as the client makes it: 0 from state 3, else 4.
    void cancel()
    {
        HostResolver_Lock();
        state_.state = state_.state == RESOLVER_DONE ? RESOLVER_IDLE : RESOLVER_ABANDONED;
        HostResolver_Unlock();
    }
    void hold(bool on)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        hold_ = on;
        changed_.notify_all();
    }
    bool wait_held()
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, std::chrono::seconds(20), [this] { return held_; });
    }
    void release() { hold(false); }

private:
    void on_taken()
    {
        std::unique_lock<std::mutex> guard(mutex_);
        held_ = hold_;
        changed_.notify_all();
        changed_.wait(guard, [this] { return !hold_; });
        held_ = false;
    }
    void on_answered()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        answers_++;
        changed_.notify_all();
    }

    ResolverState state_;
    HostResolverThread *thread_ = nullptr;
    bool started_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    int answers_ = 0;
    bool hold_ = false;
    bool held_ = false;
};

std::string system_answer(const char *name)
{
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0)
        return "";
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &((sockaddr_in *)found->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    return text;
}

TEST(HostResolver, AnswersAsTheSystemResolverDoes)
{
    ResolverClient client;
    ASSERT_TRUE(client.started());
    struct Case {
        const char *name;
        int32_t status;
    } cases[] = {{"localhost", RESOLVE_FOUND},
                 {"127.0.0.1", RESOLVE_FOUND},
                 {"nonexistent.invalid", RESOLVE_NOT_FOUND},
                 {"INVALID.", RESOLVE_NOT_FOUND}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(client.request(c.name));
        ASSERT_TRUE(client.wait_answer());
        std::string address;
        EXPECT_EQ(c.status, client.take(&address));
        if (c.status == RESOLVE_FOUND) {
            EXPECT_EQ(system_answer(c.name), address);
        }
        EXPECT_EQ(RESOLVER_IDLE, client.read_state());
    }
}

// A request is accepted only while the state is idle.
TEST(HostResolver, CancelledWhileRunningEndsIdleWithoutAResult)
{
    ResolverClient client;
    ASSERT_TRUE(client.started());
    client.hold(true);
    ASSERT_TRUE(client.request("localhost"));
    ASSERT_TRUE(client.wait_held());
    EXPECT_EQ(RESOLVER_RESOLVING, client.read_state());
    EXPECT_FALSE(client.request("localhost"));
    client.cancel();
    EXPECT_EQ(RESOLVER_ABANDONED, client.read_state());
    client.release();
    ASSERT_TRUE(client.wait_answer());
    EXPECT_EQ(RESOLVER_IDLE, client.read_state());
    // The next request is served as usual.
    ASSERT_TRUE(client.request("localhost"));
    ASSERT_TRUE(client.wait_answer());
    std::string address;
    EXPECT_EQ(RESOLVE_FOUND, client.take(&address));
}

// Each request is posted the moment the last answer is taken, often while
// the thread has not gone back to sleep: none may be lost.
TEST(HostResolver, BackToBackLookUpsNeverHang)
{
    ResolverClient client;
    ASSERT_TRUE(client.started());
    for (int i = 0; i < 1000; i++) {
        ASSERT_TRUE(client.request(i % 2 ? "127.0.0.1" : "x.invalid")) << i;
        ASSERT_TRUE(client.wait_answer()) << "look-up " << i << " was lost";
        std::string address;
        ASSERT_EQ(i % 2 ? RESOLVE_FOUND : RESOLVE_NOT_FOUND, client.take(&address)) << i;
    }
}

// Destroying ends a thread that sleeps and one in the middle of a look-up.
TEST(HostResolver, DestroyJoinsInEveryState)
{
    {
        ResolverClient idle;
        ASSERT_TRUE(idle.started());
    }
    ResolverClient *busy = new ResolverClient;
    ASSERT_TRUE(busy->started());
    busy->hold(true);
    ASSERT_TRUE(busy->request("localhost"));
    ASSERT_TRUE(busy->wait_held());
    delete busy;   // releases the hold, then joins
    HostResolverThread *never_started = HostResolver_Create(nullptr, HostResolverHooks());
    HostResolver_Destroy(never_started);
}

}  // namespace
