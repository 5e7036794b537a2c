// connection_pool_test.cpp: the pool against loopback servers that record what they see.
//
// The test plays the HTTP library: it writes requests, reads responses
// through the pool's buffer, hands the server's Keep-Alive values to the
// pool and reports finished requests and responses.
#include <cstring>
#include <string>
#include <vector>

#include "engine/net/connection_pool.h"
#include "support/net_host.h"
#include "support/test_host.h"

namespace {

// A reply is usable only when ok is true. On a failure or a time-out ok stays false and both
// strings stay empty.
struct Response {
    bool ok = false;
    // The head keeps its closing blank line, so the body starts at the first content byte.
    std::string head, body;
};

// Tests name their exchanges by slot number. A slot is bound with acquire, waited on with
// connected, used through exchange or its two halves, and handed back with ConnPool_ReleaseSlot.
// What happens to the connection at release depends on what read_response told the pool about the
// server's answer, so a slot released without a finished response loses its connection.
class ConnPoolTest : public EngineTest {
protected:
    // Only the recording server is started here. The tests that need the second server or the
    // proxy start those themselves.
    void SetUp() override
    {
        EngineTest::SetUp();
        NetHost_Start();
        pool = (ConnPool *)Heap_Alloc(sizeof(ConnPool));
        ASSERT_NE(nullptr, pool);
        ASSERT_EQ(1, SocketTable_Init(pool));
        host = Atom_Intern("127.0.0.1", 9, 1);
        ASSERT_EQ(1, Net_ParseHost("127.0.0.1", 9, &loopback));
        ASSERT_TRUE(LoopbackServer_Start(&server, {NetHost_ServerScript("recording_server.py")}));
    }
    void TearDown() override
    {
        // The consistency check has to come before ConnPool_CloseAll, because closing would wipe
        // the state the test left behind. The socket count after it then shows that no socket
        // outlived its connection record.
        EXPECT_EQ(1, ConnPool_Check(pool));
        ConnPool_CloseAll(pool);
        EXPECT_EQ(0, NetHost_OpenSockets());
        // Stop is also called for servers that this test never started.
        for (LoopbackServer *s : {&server, &other, &proxy})
            LoopbackServer_Stop(s);
        // Gives back the reference that Atom_Intern returned in SetUp.
        Atom_AddRef(host, -1);
        Heap_Free(pool);
        NetHost_Stop();
        EngineTest::TearDown();
    }

    // Hands back the pool's answer unchanged: 0 for a connection ready to use, NET_WAIT_NOTIFY for
    // one still connecting or a place in a queue, NET_WOULD_BLOCK when there is no room. An origin
    // of 0 stands for the fixture's host and a negative origin port for the port itself, so only
    // tunnel tests need to pass them.
    int acquire(int32_t n, int port, bool pipelining = false, bool tunnel = false, Atom origin = 0,
                int origin_port = -1)
    {
        return ConnPool_Acquire(pool, n, &loopback, port, pipelining, 0, tunnel, origin ? origin : host,
                                origin_port < 0 ? port : origin_port);
    }
    // The slot must already be bound, since its connection is read at once. Both pending answers
    // keep the wait going. Any other answer ends it, and the second poll then tells success (0)
    // from a failed connect.
    bool connected(int32_t n)
    {
        PoolConn *c = pool->slots[n].conn;
        bool done = NetHost_RunUntil(
            [&] {
                int r = c->table->poll_connect(c->table->slots, c->socket);
                return r != NET_WOULD_BLOCK && r != NET_WAIT_NOTIFY;
            }, 5000);
        return done && c->table->poll_connect(c->table->slots, c->socket) == 0;
    }
    // Sends the whole text; -3 (not its turn) and would-block answers are waited out.
    int send_all(int32_t n, const std::string &text)
    {
        // Counts the bytes the pool has accepted, so a partial send goes on from where it stopped.
        size_t done = 0;
        int failure = 0;
        NetHost_RunUntil(
            [&] {
                int32_t r = ConnPool_Send(pool, n, text.data() + done, (int32_t)(text.size() - done));
                if (r >= 0)
                    done += (size_t)r;
                else if (r != NET_WAIT_NOTIFY && r != NET_WOULD_BLOCK)
                    failure = r;
                return failure != 0 || done == text.size();
            },
            5000);
        // The value -100 is this helper's own answer for a wait that ran out with no error from
        // the pool.
        return failure ? failure : done == text.size() ? 0 : -100;
    }
    int send_request(int32_t n, const std::string &path)
    {
        int r = send_all(n, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // The sending turn moves to the next pipelined slot here, so this must wait until the
        // whole request is out. After a failed send the turn is not passed on.
        if (r == 0)
            ConnPool_FinishSend(pool, n);
        return r;
    }
    // Reads one response through the connection buffer and passes its
    // Keep-Alive facts on as the library does ("timeout=" N gives N * 1000
    // - 500 ms, "maxreq=" the budget, "Connection: close" ends persistence).
    Response read_response(int32_t n)
    {
        Response res;
        std::string all;
        // SIZE_MAX means that the end of the header has not been found and the full length is
        // still unknown.
        size_t total = SIZE_MAX;
        NetHost_RunUntil(
            [&] {
                for (;;) {
                    // Tested before the next receive, so a finished response never asks the pool
                    // for more bytes.
                    if (all.size() == total)
                        return true;
                    char *data = nullptr;
                    int32_t r = ConnPool_Recv(pool, n, &data, 4096, 0);
                    if (r == 0 || r == NET_WAIT_NOTIFY || r == NET_WOULD_BLOCK || r < 0) {
                        // A hard error ends the wait with the response incomplete. Zero and the
                        // two pending answers only end this round, and the wait calls again.
                        if (r < 0 && r != NET_WAIT_NOTIFY && r != NET_WOULD_BLOCK)
                            return true;
                        return false;
                    }
                    int32_t take = r;
                    if (total == SIZE_MAX) {
                        int32_t end = Http_FindHeaderEnd(data, r);
                        if (end < 0) {
                            // Nothing has been consumed yet, so the header start is still in the
                            // pool's buffer. RECV_READ_MORE asks for bytes behind the ones already
                            // seen. If the block did not grow, the wait tries later; if it did,
                            // the loop fetches the longer block and searches it again from the
                            // start.
                            if (ConnPool_Recv(pool, n, &data, 4096, RECV_READ_MORE) <= r)
                                return false;
                            continue;
                        }
                        std::string head(data, (size_t)end);
                        size_t at = head.find("Content-Length: ");
                        // The name with its colon and space is 16 characters long. A header block
                        // of 25 bytes with a length of 4 gives a total of 29, and a header without
                        // the field counts as having no body.
                        total = end + (at == std::string::npos ? 0 : std::stoul(head.substr(at + 16)));
                    }
                    // Bytes past this response belong to the next one in the pipeline. With a
                    // total of 120, 100 already read and 50 in the block, only 20 are taken and 30
                    // stay in the buffer for the next slot.
                    if (all.size() + take > total)
                        take = (int32_t)(total - all.size());
                    all.append(data, (size_t)take);
                    ConnPool_Consume(pool, n, take);
                }
            },
            5000);
        // Leaves before the pool is told anything, so an incomplete response neither makes the
        // connection persistent nor passes on the receiving turn.
        if (total == SIZE_MAX || all.size() != total)
            return res;
        size_t end = Http_FindHeaderEnd(all.data(), (int32_t)all.size());
        res.head = all.substr(0, end);
        res.body = all.substr(end);
        res.ok = true;
        // The value -1 tells the pool that the server named no limit.
        int32_t timeout = -1, budget = -1;
        size_t at = res.head.find("timeout=");
        if (at != std::string::npos)
            timeout = std::stoi(res.head.substr(at + 8)) * 1000 - 500;
        at = res.head.find("maxreq=");
        if (at != std::string::npos)
            budget = std::stoi(res.head.substr(at + 7));
        // The keep-alive facts go in before the response is reported finished, so they are already
        // on the connection when the next slot gets its receiving turn.
        ConnPool_SetKeepAlive(pool, n, res.head.find("Connection: close") == std::string::npos, timeout,
                              budget);
        ConnPool_FinishResponse(pool, n);
        return res;
    }
    // A whole exchange on a bound, connected slot.
    Response exchange(int32_t n, const std::string &path)
    {
        // A failed send is recorded but does not stop the helper. The read then has to run into
        // its own error or time limit.
        EXPECT_EQ(0, send_request(n, path));
        return read_response(n);
    }
    // The lines start with the kind of event, such as "open", "close" or "request", which is what
    // count matches on.
    std::vector<std::string> server_log(LoopbackServer *s)
    {
        return LoopbackServer_Ask(s, "log");
    }
    // Matches the start of a line only. Callers write "request 1 " with the closing space so that
    // connection 10 is not counted as connection 1.
    int count(const std::vector<std::string> &log, const std::string &prefix)
    {
        int k = 0;
        for (const std::string &line : log)
            k += line.compare(0, prefix.size(), prefix) == 0;
        return k;
    }
    // Counts idle connections as well as those in use, because it looks at the records and not at
    // the slots.
    int open_conns()
    {
        int k = 0;
        for (const PoolConn &c : pool->conns)
            k += (c.flags & CONN_OPEN) != 0;
        return k;
    }

    ConnPool *pool = nullptr;
    Atom host = 0;
    HostAddress loopback = {};
    LoopbackServer server, other, proxy;
};

// Four connections fill the pool. The fifth slot first gets in by taking over an idle kept
// connection, and the sixth by using the record of a closed one.
TEST_F(ConnPoolTest, FifthConnectionWaitsForAFreeOne)
{
    for (int32_t n = 0; n < 4; n++) {
        int r = acquire(n, server.port);
        EXPECT_TRUE(r == 0 || r == NET_WAIT_NOTIFY) << r;
        ASSERT_TRUE(connected(n));
    }
    EXPECT_EQ(NET_WOULD_BLOCK, acquire(4, server.port));
    // A refused slot stays unbound, so the same slot can simply ask again later.
    EXPECT_EQ(nullptr, pool->slots[4].conn);
    ASSERT_TRUE(exchange(1, "/keep").ok);
    ConnPool_ReleaseSlot(pool, 1);   // persistent now, and idle: the fifth takes it
    EXPECT_EQ(0, acquire(4, server.port));
    // Socket 1 was opened for slot 1, which shows that slot 4 took over that connection and did
    // not open its own.
    EXPECT_EQ(pool->slots[4].conn->socket, 1);
    Response res = exchange(4, "/keep");
    EXPECT_NE(std::string::npos, res.body.find("conn=")) << res.body;
    EXPECT_EQ(NET_WOULD_BLOCK, acquire(5, server.port));
    ConnPool_ReleaseSlot(pool, 0);   // not persistent: closed, its record is free
    EXPECT_EQ(3, open_conns());
    int r = acquire(5, server.port);
    EXPECT_TRUE(r == 0 || r == NET_WAIT_NOTIFY) << r;
    ASSERT_TRUE(connected(5));
    ASSERT_TRUE(exchange(5, "/keep").ok);
    // The server may log a little after the client sees the connection, hence the wait. Four first
    // connections and the one for slot 5 make five; the takeover by slot 4 adds none.
    NetHost_RunUntil([&] { return count(server_log(&server), "open") == 5; }, 3000);
    EXPECT_EQ(5, count(server_log(&server), "open"));
}

// The limit is changed on a live pool, and each later acquire goes by the new value.
TEST_F(ConnPoolTest, ConnectionCountFromTheSettingsIsTheCeiling)
{
    pool->connection_count = 2;
    for (int32_t n = 0; n < 2; n++) {
        int r = acquire(n, server.port);
        EXPECT_TRUE(r == 0 || r == NET_WAIT_NOTIFY) << r;
        ASSERT_TRUE(connected(n));
    }
    EXPECT_EQ(NET_WOULD_BLOCK, acquire(2, server.port));
    EXPECT_EQ(nullptr, pool->slots[2].conn);
    EXPECT_EQ(2, open_conns());
    ConnPool_ReleaseSlot(pool, 0);   // not persistent: closed, so one more may open
    int r = acquire(2, server.port);
    EXPECT_TRUE(r == 0 || r == NET_WAIT_NOTIFY) << r;
    ASSERT_TRUE(connected(2));
    pool->connection_count = 1;   // lowered below what is open: nothing new opens
    // Slots 1 and 2 were open, and slot 1 had no finished response, so its connection closes. The
    // one left already fills the limit of 1.
    ConnPool_ReleaseSlot(pool, 1);
    EXPECT_EQ(NET_WOULD_BLOCK, acquire(3, server.port));
}

TEST_F(ConnPoolTest, KeptAliveConnectionIsReused)
{
    // Accepts both 0 and NET_WAIT_NOTIFY, because a loopback connect may or may not finish at
    // once.
    ASSERT_GE(acquire(0, server.port), NET_WAIT_NOTIFY);
    ASSERT_TRUE(connected(0));
    Response first = exchange(0, "/keep");
    ASSERT_TRUE(first.ok);
    // Kept in a local because the slot loses its binding at release, while the record itself stays
    // in the pool.
    PoolConn *c = pool->slots[0].conn;
    EXPECT_TRUE(c->flags & CONN_PERSISTENT);
    ConnPool_ReleaseSlot(pool, 0);
    EXPECT_TRUE(c->flags & CONN_OPEN);
    EXPECT_EQ(0, c->users);

    EXPECT_EQ(0, acquire(7, server.port));
    EXPECT_EQ(c, pool->slots[7].conn);
    Response second = exchange(7, "/keep?again");
    ASSERT_TRUE(second.ok);
    // The server numbers connections and the requests on each, so this text proves that the second
    // request came over the first socket.
    EXPECT_NE(std::string::npos, second.body.find("conn=1 req=2")) << second.body;
    ConnPool_ReleaseSlot(pool, 7);

    // A connection the server ends with "Connection: close" is not kept.
    EXPECT_EQ(0, acquire(3, server.port));
    ASSERT_TRUE(exchange(3, "/close").ok);
    // The response only clears the flag. The connection itself closes when its last slot is
    // released.
    EXPECT_FALSE(c->flags & CONN_PERSISTENT);
    ConnPool_ReleaseSlot(pool, 3);
    EXPECT_EQ(0, open_conns());
    std::vector<std::string> log = server_log(&server);
    // One accepted connection carried all three requests, from slots 0, 7 and 3 in turn.
    EXPECT_EQ(1, count(log, "open"));
    EXPECT_EQ(3, count(log, "request 1 "));
}

TEST_F(ConnPoolTest, ConnectionTheServerClosedIsDropped)
{
    // By the idle check ...
    ASSERT_GE(acquire(0, server.port), NET_WAIT_NOTIFY);
    ASSERT_TRUE(connected(0));
    ASSERT_TRUE(exchange(0, "/drop?after=0.5").ok);
    ConnPool_ReleaseSlot(pool, 0);
    EXPECT_EQ(POOL_NO_DEADLINE, ConnPool_CheckIdle(pool));   // no time-out, still quiet
    EXPECT_EQ(1, open_conns());
    // The server closes half a second after its answer. Repeated idle checks have to notice that
    // without any slot using the connection.
    EXPECT_TRUE(NetHost_RunUntil(
        [&] {
            ConnPool_CheckIdle(pool);
            return open_conns() == 0;
        },
        5000));
    EXPECT_EQ(0, NetHost_OpenSockets());

    // ... or when it is about to be reused.
    ASSERT_GE(acquire(1, server.port), NET_WAIT_NOTIFY);
    ASSERT_TRUE(connected(1));
    ASSERT_TRUE(exchange(1, "/drop?after=0.1").ok);
    PoolConn *old = pool->slots[1].conn;
    ConnPool_ReleaseSlot(pool, 1);
    // The first close came from the part above and the second is this connection's. Waiting for it
    // makes sure that acquire meets a connection the server has already ended.
    NetHost_RunUntil([&] { return count(server_log(&server), "close") == 2; }, 5000);
    ASSERT_GE(acquire(2, server.port), NET_WAIT_NOTIFY);
    ASSERT_TRUE(connected(2));
    Response res = exchange(2, "/keep");
    ASSERT_TRUE(res.ok);
    // Connection 3 with request 1 means the dead second connection was replaced and not written
    // to.
    EXPECT_NE(std::string::npos, res.body.find("conn=3 req=1")) << res.body;
    EXPECT_EQ(old, pool->slots[2].conn);   // the record, with a new socket
    EXPECT_EQ(1, NetHost_OpenSockets());
}

TEST_F(ConnPoolTest, KeepAliveTimeoutAndCeiling)
{
    ASSERT_GE(acquire(0, server.port), NET_WAIT_NOTIFY);
    ASSERT_TRUE(connected(0));
    ASSERT_TRUE(exchange(0, "/keep?timeout=5").ok);
    PoolConn *c = pool->slots[0].conn;
    // A server time-out of 5 becomes 5 * 1000 - 500 = 4500.
    EXPECT_EQ(4500, c->keep_alive);
    // The clock stands still from here, so the idle deadline is exact however
    // long the machine takes between the calls.
    TestHost_AdvanceMs(0);
    ConnPool_ReleaseSlot(pool, 0);
    // The idle check returns the time left until the next deadline: 4500 at first, and 500 after
    // 4000 ms have passed.
    EXPECT_EQ(4500, ConnPool_CheckIdle(pool));
    TestHost_AdvanceMs(4000);
    EXPECT_EQ(500, ConnPool_CheckIdle(pool));
    TestHost_AdvanceMs(500);
    // At exactly zero left the connection is still kept. Only one more millisecond closes it, so
    // the deadline itself still counts as in time.
    EXPECT_EQ(0, ConnPool_CheckIdle(pool));
    EXPECT_EQ(1, open_conns());
    TestHost_AdvanceMs(1);
    EXPECT_EQ(POOL_NO_DEADLINE, ConnPool_CheckIdle(pool));
    EXPECT_EQ(0, open_conns());

    // The pool's ceiling limits what servers ask for.
    struct Case {
        int32_t ceiling, server, expected;
    } cases[] = {{-1, 4500, 4500}, {3000, 4500, 3000}, {6000, 4500, 4500}, {0, 4500, 4500},
                 {3000, -1, 3000}, {-1, -1, -1}};
    // SetKeepAlive needs only a bound connection, so there is no wait for the connect.
    ASSERT_GE(acquire(1, server.port), NET_WAIT_NOTIFY);
    for (const Case &k : cases) {
        pool->keep_alive_ceiling = k.ceiling;
        ConnPool_SetKeepAlive(pool, 1, 1, k.server, -1);
        EXPECT_EQ(k.expected, pool->slots[1].conn->keep_alive) << k.ceiling << " " << k.server;
    }
}

TEST_F(ConnPoolTest, RequestBudgetOfOneStopsReuse)
{
    ASSERT_GE(acquire(0, server.port), NET_WAIT_NOTIFY);
    ASSERT_TRUE(connected(0));
    ASSERT_TRUE(exchange(0, "/keep?maxreq=1").ok);
    // The server still allows one request by this budget, yet the pool does not reuse the
    // connection, and slot 1 gets connection 2.
    EXPECT_EQ(1, pool->slots[0].conn->budget);
    ConnPool_ReleaseSlot(pool, 0);
    ASSERT_GE(acquire(1, server.port), NET_WAIT_NOTIFY);
    ASSERT_TRUE(connected(1));
    Response res = exchange(1, "/keep");
    EXPECT_NE(std::string::npos, res.body.find("conn=2 req=1")) << res.body;
    EXPECT_EQ(1, NetHost_OpenSockets());   // the spent connection was closed
}

// One kept-alive connection A; the other three records busy elsewhere; four
// exchanges pipeline on A, a fifth finds no room.
TEST_F(ConnPoolTest, PipelineOfFourSeenAtTheServer)
{
    // A second server on another port keeps slots 1 to 3 from sharing A, and their connections use
    // up the other three records.
    ASSERT_TRUE(LoopbackServer_Start(&other, {NetHost_ServerScript("recording_server.py")}));
    ASSERT_GE(acquire(0, server.port), NET_WAIT_NOTIFY);
    ASSERT_TRUE(connected(0));
    ASSERT_TRUE(exchange(0, "/keep").ok);
    PoolConn *a = pool->slots[0].conn;
    ConnPool_ReleaseSlot(pool, 0);
    for (int32_t n = 1; n <= 3; n++) {
        ASSERT_GE(acquire(n, other.port), NET_WAIT_NOTIFY);
        ASSERT_TRUE(connected(n));
    }
    // The first slot finds A idle and may start at once. The next three get places behind it, and
    // the fifth is refused because four users fill a connection.
    EXPECT_EQ(0, acquire(4, server.port, true));
    for (int32_t n = 5; n <= 7; n++)
        EXPECT_EQ(NET_WAIT_NOTIFY, acquire(n, server.port, true));
    EXPECT_EQ(NET_WOULD_BLOCK, acquire(8, server.port, true));
    for (int32_t n = 4; n <= 7; n++) {
        EXPECT_EQ(a, pool->slots[n].conn);
        // Turns follow the order of acquiring: slot 4 has turn 0 and slot 7 has turn 3, for
        // sending and receiving alike.
        EXPECT_EQ(n - 4, pool->slots[n].send_turn);
        EXPECT_EQ(n - 4, pool->slots[n].recv_turn);
    }
    char *data;
    // Slot 5 has turn 1, so it can neither send nor receive until slot 4 has finished its part.
    EXPECT_EQ(NET_WAIT_NOTIFY, ConnPool_Send(pool, 5, "x", 1));
    EXPECT_EQ(NET_WAIT_NOTIFY, ConnPool_Recv(pool, 5, &data, 10, 0));

    // All four requests go out before any response is read.
    for (int32_t n = 4; n <= 7; n++)
        ASSERT_EQ(0, send_request(n, "/pipe?expect=4&n=" + std::to_string(n)));
    for (int32_t n = 4; n <= 7; n++) {
        Response res = read_response(n);
        ASSERT_TRUE(res.ok) << n;
        // Request 1 on A was the plain exchange above, so slot 4 carries request 2 and slot 7
        // request 5, which is n - 2.
        EXPECT_NE(std::string::npos, res.body.find("req=" + std::to_string(n - 2))) << res.body;
        EXPECT_NE(std::string::npos, res.body.find("n=" + std::to_string(n))) << res.body;
    }
    std::vector<std::string> log = server_log(&server);
    for (int32_t n = 4; n <= 7; n++) {
        // For slot 4 the line is "request 1 2 /pipe?expect=4&n=4 4".
        std::string line = "request 1 " + std::to_string(n - 2) + " /pipe?expect=4&n=" +
                           std::to_string(n) + " 4";
        EXPECT_EQ(1, count(log, line)) << line;
    }
    for (int32_t n = 4; n <= 7; n++)
        ConnPool_ReleaseSlot(pool, n);
    EXPECT_EQ(0, a->users);
    EXPECT_TRUE(a->flags & CONN_PERSISTENT);
}

TEST_F(ConnPoolTest, ReleasingPipelineMembers)
{
    ASSERT_GE(acquire(0, server.port), NET_WAIT_NOTIFY);
    ASSERT_TRUE(connected(0));
    ASSERT_TRUE(exchange(0, "/keep").ok);
    PoolConn *a = pool->slots[0].conn;
    ConnPool_ReleaseSlot(pool, 0);
    // A free record is preferred to a shared connection even when pipelining is allowed. Slot 1
    // takes the idle A, and slots 2 to 4 fill the three records left.
    for (int32_t n = 1; n <= 4; n++)
        ASSERT_LE(acquire(n, server.port, true), 0);   // the first joins A, the others open new ones
    ASSERT_EQ(a, pool->slots[1].conn);
    // A is the only place left to go.
    for (int32_t n = 5; n <= 6; n++)
        ASSERT_EQ(NET_WAIT_NOTIFY, acquire(n, server.port, true));
    ASSERT_EQ(a, pool->slots[5].conn);
    ASSERT_EQ(a, pool->slots[6].conn);
    // Slots 1, 5 and 6 hold turns 0, 1 and 2 on A.
    EXPECT_EQ(3, a->users);

    // A queued member gives its places back.
    ConnPool_ReleaseSlot(pool, 5);
    // Slot 5 leaves from turn 1, so slot 6 moves up from 2 to 1 and both counters drop from 3 to
    // 2. Without that shift slot 6 would wait for a turn that nobody passes on.
    EXPECT_EQ(1, pool->slots[6].send_turn);
    EXPECT_EQ(1, pool->slots[6].recv_turn);
    EXPECT_EQ(2, a->send_counter);
    EXPECT_EQ(2, a->recv_counter);
    EXPECT_TRUE(a->flags & CONN_PERSISTENT);

    // The head leaves: the rest must reconnect and A closes with its last user.
    ConnPool_ReleaseSlot(pool, 1);
    // Slot 1 leaves without finishing its exchange, so A can no longer be kept for later requests.
    EXPECT_FALSE(a->flags & CONN_PERSISTENT);
    EXPECT_TRUE(pool->slots[6].flags & SLOT_RECONNECT);
    EXPECT_EQ(NET_RECONNECT, ConnPool_Send(pool, 6, "x", 1));
    char *data;
    EXPECT_EQ(NET_RECONNECT, ConnPool_Recv(pool, 6, &data, 10, 0));
    // A stays open while slot 6 is still bound to it, although that slot can only be told to
    // reconnect.
    EXPECT_TRUE(a->flags & CONN_OPEN);
    ConnPool_ReleaseSlot(pool, 6);
    EXPECT_FALSE(a->flags & CONN_OPEN);
    EXPECT_EQ(nullptr, pool->slots[6].conn);
    // The reconnect mark must go with the release, or the slot's next use would start out with it.
    EXPECT_EQ(0u, pool->slots[6].flags);
}

TEST_F(ConnPoolTest, StrayBytesOnAnIdlePipelinedConnectionAreDropped)
{
    ASSERT_GE(acquire(0, server.port), NET_WAIT_NOTIFY);
    ASSERT_TRUE(connected(0));
    ASSERT_TRUE(exchange(0, "/stray?delay=0.5").ok);
    PoolConn *a = pool->slots[0].conn;
    ConnPool_ReleaseSlot(pool, 0);
    EXPECT_EQ(0, acquire(1, server.port, true));   // still quiet: taken
    EXPECT_EQ(a, pool->slots[1].conn);
    // Waits until the late bytes have reached the socket, so that the exchange below has to deal
    // with them.
    ASSERT_TRUE(NetHost_RunUntil(
        [&] { return a->table->wait(a->table->slots, a->socket, SOCKET_READABLE) == SOCKET_READABLE; },
        5000));
    Response res = exchange(1, "/keep?after-junk");
    ASSERT_TRUE(res.ok);
    // Stray bytes left in front would push the status line away from position 0.
    EXPECT_EQ(0u, res.head.find("HTTP/1.1 200")) << res.head;
    EXPECT_NE(std::string::npos, res.body.find("conn=1 req=2")) << res.body;
}

TEST_F(ConnPoolTest, LargeBodyThroughTheConnectionBuffer)
{
    ASSERT_GE(acquire(0, server.port), NET_WAIT_NOTIFY);
    ASSERT_TRUE(connected(0));
    // The body is larger than the 4096 bytes asked for per receive, so it takes several rounds of
    // receive and consume.
    Response res = exchange(0, "/keep?size=20000");
    ASSERT_TRUE(res.ok);
    ASSERT_EQ(20000u, res.body.size());
    EXPECT_EQ(0u, res.body.find("conn=1 req=1 path=/keep?size=20000 conn=1"));

    // Copy mode reads straight into the caller's buffer.
    ConnPool_ReleaseSlot(pool, 0);
    ASSERT_EQ(0, acquire(0, server.port));
    ASSERT_EQ(0, send_request(0, "/keep?size=3000"));
    std::string all;
    char buffer[700];
    NetHost_RunUntil(
        [&] {
            // In copy mode the pointer passed in is the destination. The bytes are already the
            // caller's, so there is no consume step.
            char *into = buffer;
            int32_t r;
            while ((r = ConnPool_Recv(pool, 0, &into, sizeof buffer, RECV_COPY)) > 0)
                all.append(buffer, (size_t)r);
            // Done when exactly 3000 bytes follow the four-byte blank line. A header text of 80
            // bytes before it gives 80 + 4 + 3000 = 3084 in all.
            return all.size() > 3000 && all.find("\r\n\r\n") != std::string::npos &&
                   all.size() - all.find("\r\n\r\n") - 4 == 3000;
        },
        5000);
    EXPECT_EQ(0u, all.find("HTTP/1.1 200"));
    // Copy mode must leave nothing behind in the connection's own buffer.
    EXPECT_EQ(0, pool->slots[0].conn->held);
}

TEST_F(ConnPoolTest, TunnelThroughAConnectProxy)
{
    ASSERT_TRUE(LoopbackServer_Start(&proxy, {NetHost_ServerScript("connect_proxy.py")}));
    // Binds the slot to the proxy, sends the CONNECT text and reads the reply. The pool's last
    // answer is returned, and length and head describe a reply the caller has to look at.
    auto open_tunnel = [&](int32_t n, const std::string &target_host, int target_port,
                           int32_t *length, const char **head) {
        Atom origin = Atom_Intern(target_host.data(), (int32_t)target_host.size(), 1);
        int r = acquire(n, proxy.port, false, true, origin, target_port);
        Atom_AddRef(origin, -1);
        EXPECT_TRUE(r == 0 || r == NET_WAIT_NOTIFY) << r;
        EXPECT_TRUE(connected(n));
        std::string target = target_host + ":" + std::to_string(target_port);
        std::string text = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
        NetHost_RunUntil(
            [&] { return (r = ConnPool_SendConnect(pool, n, text.data(), (int32_t)text.size())) != NET_WOULD_BLOCK &&
                         r != NET_WAIT_NOTIFY; },
            5000);
        EXPECT_EQ(0, r);
        EXPECT_EQ(TUNNEL_READING, pool->slots[n].conn->tunnel_state);
        NetHost_RunUntil(
            [&] { return (r = ConnPool_ReadConnectReply(pool, n, length, head)) != NET_WOULD_BLOCK &&
                         r != NET_WAIT_NOTIFY; },
            5000);
        return r;
    };
    int32_t length;
    const char *head;
    ASSERT_EQ(0, open_tunnel(0, "127.0.0.1", server.port, &length, &head));
    EXPECT_EQ(TUNNEL_UP, pool->slots[0].conn->tunnel_state);
    // A tunnel that came up leaves no reply for the caller.
    EXPECT_EQ(0, length);
    Response res = exchange(0, "/keep?through-the-tunnel");
    ASSERT_TRUE(res.ok);
    EXPECT_NE(std::string::npos, res.body.find("path=/keep?through-the-tunnel"));
    ConnPool_ReleaseSlot(pool, 0);

    // A second exchange to the same origin reuses the tunnel; another origin does not.
    EXPECT_EQ(0, acquire(1, proxy.port, false, true, host, server.port));
    // The tunnel is already up, so the call succeeds at once and an empty text will do.
    EXPECT_EQ(0, ConnPool_SendConnect(pool, 1, "", 0));
    ASSERT_TRUE(exchange(1, "/keep?again").ok);
    ConnPool_ReleaseSlot(pool, 1);

    // A demand for proxy credentials is not an error code. The call returns 0, the connection's
    // flag tells what happened, and the reply is handed over.
    ASSERT_EQ(0, open_tunnel(2, "auth.invalid", 1, &length, &head));
    EXPECT_TRUE(pool->slots[2].conn->flags & CONN_PROXY_AUTH);
    EXPECT_EQ(0, std::string(head, (size_t)length).find("HTTP/1.1 407"));
    // The first blank line sits in the last four bytes, so the reply ends with its header and
    // carries no body.
    EXPECT_EQ(std::string(head, (size_t)length).size() - 4, std::string(head, (size_t)length).find("\r\n\r\n"));
    ASSERT_EQ(0, open_tunnel(3, "refused.invalid", 1, &length, &head));
    EXPECT_TRUE(pool->slots[3].conn->flags & CONN_TUNNEL_REFUSED);
    // A reply that cannot be used gives an error code, unlike the two refusals above.
    EXPECT_EQ(NET_PROXY_REPLY, open_tunnel(4, "broken.invalid", 1, &length, &head));

    std::vector<std::string> log = server_log(&proxy);
    // One CONNECT served both exchanges with this origin, and the recording server saw both
    // requests on its connection 1.
    EXPECT_EQ(1, count(log, "connect 127.0.0.1:" + std::to_string(server.port)));
    EXPECT_EQ(1, count(log, "connect auth.invalid:1"));
    log = server_log(&server);
    EXPECT_EQ(2, count(log, "request 1 "));

    // A direct connection needs no tunnel.
    ConnPool_CloseAll(pool);
    ASSERT_GE(acquire(5, server.port), NET_WAIT_NOTIFY);
    // Without a proxy tunnel the call returns 0 straight away and marks the tunnel as up, so
    // callers can use the same steps for both kinds of connection.
    EXPECT_EQ(0, ConnPool_SendConnect(pool, 5, "CONNECT", 7));
    EXPECT_EQ(TUNNEL_UP, pool->slots[5].conn->tunnel_state);
}

TEST_F(ConnPoolTest, AcquireFailures)
{
    // Slot number 16 is already out of range.
    EXPECT_EQ(-1, acquire(16, server.port));
    // An origin of 0 is what a failed Atom_Intern leaves, hence the memory error. The pool is
    // called directly because the acquire helper would put the fixture's host in its place.
    EXPECT_EQ(NET_NO_MEMORY, ConnPool_Acquire(pool, 0, &loopback, server.port, 0, 0, 0, 0, 80));
    // The value 0 makes this kind of call fail and -1 lets it work again.
    NetHost_FailCall(NETCALL_CREATE, 0);
    EXPECT_EQ(NET_TCP_OPEN, acquire(0, server.port));
    NetHost_FailCall(NETCALL_CREATE, -1);
    NetHost_FailCall(NETCALL_CONNECT, 0);
    EXPECT_EQ(NET_TCP_CONNECT, acquire(0, server.port));
    // The failed connect had already created a socket, so this shows that it was closed again.
    EXPECT_EQ(0, NetHost_OpenSockets());
    EXPECT_EQ(0, open_conns());
    EXPECT_EQ(nullptr, pool->slots[0].conn);

    // TLS that cannot start (none is installed here) closes the connection,
    // lets the slot go and says that no secure transport is there.
    NetHost_FailCall(NETCALL_CONNECT, -1);
    ASSERT_GE(ConnPool_Acquire(pool, 0, &loopback, server.port, 0, 1, 0, host, server.port),
              NET_WAIT_NOTIFY);
    EXPECT_EQ(NET_NO_SECURE_TRANSPORT, ConnPool_StartTls(pool, 0, nullptr));
    EXPECT_EQ(nullptr, pool->slots[0].conn);
    EXPECT_EQ(0, open_conns());
    // Releasing a slot that has already lost its connection must be allowed, since callers release
    // after a failure too.
    ConnPool_ReleaseSlot(pool, 0);
}

TEST(HttpFindHeaderEnd, EarliestEndAfterLeadingWhiteSpace)
{
    // The expected value is the offset just past the blank line. In the second case 15 characters
    // and two line feeds give 17, and in the first 15 + 2 + 4 + 4 gives 25. Text without a
    // complete end gives -1, as do empty and blank texts.
    struct Case {
        const char *text;
        int32_t end;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", 25},
        {"HTTP/1.1 200 OK\n\nbody", 17},
        {"HTTP/1.1 200 OK\r\rbody", 17},
        {"\r\n\r\nHTTP/1.0 200 OK\r\n\r\n", 23},   // leading blank lines are skipped
        {"HTTP/1.1 200 OK\r\n\nX", 18},
        {"HTTP/1.1 200 OK\r\nA: b\r\n", -1},
        {"", -1},
        {"  \r\n", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.end, Http_FindHeaderEnd(c.text, (int32_t)std::strlen(c.text))) << c.text;
}

// A block read in pieces: the search from the start of each new piece finds
// the end that ends in it, also when the end began in the piece before.
TEST(HttpFindHeaderEnd, SearchFromTheNewBytes)
{
    const std::string block = "HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody";
    // The end mark fills offsets 21 to 24, so starts from 22 on lie inside it, and the search has
    // to look back to find where it began.
    for (int32_t from = 0; from <= 24; from++) {
        EXPECT_EQ(25, Http_FindHeaderEnd(block.data(), (int32_t)block.size(), from)) << from;
        // With 24 bytes the text stops after CR LF CR, which is not yet an end from any start,
        // including 24, where no new bytes are left.
        EXPECT_EQ(-1, Http_FindHeaderEnd(block.data(), 24, from)) << from;  // the last LF missing
    }
}

}  // namespace
