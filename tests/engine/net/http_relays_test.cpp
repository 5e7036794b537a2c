// http_relays_test.cpp: the relays from the secure transport and the
// resolver to the HTTP library's hooks.
#include "engine/net/http_relays.h"
#include "engine/net/http_library.h"
#include "engine/net/http_stream.h"
#include "support/net_host.h"
#include "support/test_host.h"

namespace {

// Checks how resolver answers, certificate questions and connection ends are passed on to the
// hooks in an HttpLibrary. The tests make no real connection: they write resolver request numbers,
// a pool slot, a connection and a made-up TLS pointer straight into the library, then call the
// relays. The installed hooks count their calls in the fixture's Calls record, and the tests
// compare those counts with the relays' return values. The invented state has to be taken out
// again in TearDown before the streams and the library are freed.
struct Calls {
    int ready = 0;
    int server = 0;
    int client = 0;
    int ends = 0;
};

class HttpRelaysTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        NetHost_Start();
        library = (HttpLibrary *)Heap_Alloc((int64_t)sizeof(HttpLibrary));
        ASSERT_NE(nullptr, library);
        ASSERT_EQ(1, Http_InitLibrary(library));
    }
    void TearDown() override
    {
        for (HeapHandle s : streams) {
            // Give the pool back what the test claimed before the stream goes.
            HttpStream *st = (HttpStream *)Heap_Lock(s);
            if (st->slot >= 0) {
                library->pool.slots[st->slot] = StreamSlot{};
                st->slot = -1;
            }
            // The request numbers are invented, so the stream goes back to -1, no request, before
            // it is destroyed.
            st->resolver_request = -1;
            Heap_Unlock(s);
            HttpStream_Destroy(s);
        }
        // bind_secure marked connection 0 as in use without opening a socket. Flags 0 and socket
        // -1 keep Http_FreeLibrary from treating it as a live connection.
        for (PoolConn &conn : library->pool.conns)
            if (conn.flags & CONN_TLS)
                conn.flags = 0, conn.socket = -1;
        // The pointer came from fake_tls and points at no object, so it must be gone before the
        // library is freed.
        library->pool.sockets.slot[1].tls = nullptr;
        Http_FreeLibrary(library);
        Heap_Free(library);
        NetHost_Stop();
        EngineTest::TearDown();
    }
    HeapHandle stream(int32_t resolver_request)
    {
        HeapHandle s = HttpStream_Create(library);
        EXPECT_NE(nullptr, s);
        HttpStream *st = (HttpStream *)Heap_Lock(s);
        st->resolver_request = resolver_request;
        Heap_Unlock(s);
        streams.push_back(s);
        return s;
    }
    // Puts the stream on pool slot 3, connection 0, socket slot 1 holding tls.
    void bind_secure(HeapHandle s, SslConnection *tls, uint16_t conn_flags, uint32_t slot_flags)
    {
        ConnPool *pool = &library->pool;
        pool->sockets.slot[1].tls = tls;
        pool->conns[0].socket = 1;
        pool->conns[0].flags = conn_flags;
        pool->slots[3].conn = &pool->conns[0];
        pool->slots[3].flags = slot_flags;
        HttpStream *st = (HttpStream *)Heap_Lock(s);
        st->slot = 3;
        Heap_Unlock(s);
    }
    void install_hooks()
    {
        library->on_address_ready = {[](void *d) { ((Calls *)d)->ready++; }, &calls};
        // Returning the flags it was given lets one call check both directions: 9 passed to the
        // relay has to come back as 9.
        library->on_server_certificate = {
            [](SslConnection *, uint32_t flags, CertList *, void *d) {
                ((Calls *)d)->server++;
                return (int)flags;
            },
            &calls};
        library->on_client_certificate = {[](SslConnection *, void *, void *d) {
                                               ((Calls *)d)->client++;
                                               return 7;
                                           },
                                          &calls};
        library->on_tls_end = {[](SslConnection *, void *d) { return ++((Calls *)d)->ends; }, &calls};
    }
    HttpLibrary *library = nullptr;
    std::vector<HeapHandle> streams;
    Calls calls;
};

// Gives distinct addresses, 0x1000 for 1 and 0x2000 for 2, that can be compared but must not be
// dereferenced.
SslConnection *fake_tls(int n) { return (SslConnection *)(uintptr_t)(0x1000 * n); }

TEST_F(HttpRelaysTest, ResolverAnswerReachesEveryWaitingStream)
{
    install_hooks();
    stream(5);
    stream(6);
    stream(5);
    // Two of the three streams wait for request 5, so the count becomes 2. Request 9 belongs to no
    // stream and leaves it there.
    Http_RelayResolverAnswer(library, 5);
    EXPECT_EQ(2, calls.ready);
    Http_RelayResolverAnswer(library, 9);
    EXPECT_EQ(2, calls.ready);
    library->on_address_ready = {};
    Http_RelayResolverAnswer(library, 5);   // no hook: nothing to call
    EXPECT_EQ(2, calls.ready);
}

TEST_F(HttpRelaysTest, CertificateRelaysForwardOnlyForOwnedSecureConnections)
{
    // No hook: 0, and nobody asked, whatever the connection.
    HeapHandle s = stream(-1);
    bind_secure(s, fake_tls(1), CONN_OPEN | CONN_TLS, SLOT_IN_USE);
    EXPECT_EQ(0, Http_RelayServerCertCheck(fake_tls(1), 9, nullptr, library));
    EXPECT_EQ(0, Http_RelayClientCertRequest(fake_tls(1), nullptr, library));

    install_hooks();
    EXPECT_EQ(1, Http_OwnsSslConnection(library, fake_tls(1)));
    EXPECT_EQ(9, Http_RelayServerCertCheck(fake_tls(1), 9, nullptr, library));
    EXPECT_EQ(7, Http_RelayClientCertRequest(fake_tls(1), nullptr, library));
    Http_RelaySslConnectionEnd(fake_tls(1), library);
    EXPECT_EQ(1, calls.server);
    EXPECT_EQ(1, calls.client);
    EXPECT_EQ(1, calls.ends);

    // A connection no stream owns is answered 0 without asking anybody.
    EXPECT_EQ(0, Http_RelayServerCertCheck(fake_tls(2), 9, nullptr, library));
    Http_RelaySslConnectionEnd(fake_tls(2), library);
    EXPECT_EQ(1, calls.server);
    EXPECT_EQ(1, calls.ends);

    // Ownership needs the slot in use and the connection open and secure.
    struct Case {
        uint16_t conn_flags;
        uint32_t slot_flags;
    } cases[] = {{CONN_OPEN, SLOT_IN_USE}, {CONN_TLS, SLOT_IN_USE}, {CONN_OPEN | CONN_TLS, 0}};
    // Each row lacks one condition: first CONN_TLS, then CONN_OPEN, then SLOT_IN_USE. The pointer
    // matches in all three, so the flags alone decide the answer.
    for (const Case &c : cases) {
        bind_secure(s, fake_tls(1), c.conn_flags, c.slot_flags);
        EXPECT_EQ(0, Http_OwnsSslConnection(library, fake_tls(1)))
            << c.conn_flags << " " << c.slot_flags;
    }
    // The last row left the slot flags at 0; this puts the owned state back before teardown.
    bind_secure(s, fake_tls(1), CONN_OPEN | CONN_TLS, SLOT_IN_USE);
}

}  // namespace
