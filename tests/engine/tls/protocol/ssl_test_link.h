// ssl_test_link.h: two record-layer connections joined by memory: the
// client under test and a peer that plays the server, each with its own
// buffers, cipher states and a transport that hands over bytes in the
// pieces a test chooses.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/host_random.h"
#include "engine/tls/ssl_record.h"
#include "engine/tls/ssl_suites.h"

namespace ssl_test {

// One direction of a memory socket: bytes written by one side, read by the
// other in pieces of at most `piece` bytes (0: as much as asked), or of
// random sizes when `random_pieces` is set.
struct Pipe {
    std::string bytes;
    size_t read_at = 0;
    size_t piece = 0;
    bool random_pieces = false;
    bool closed = false;
    std::mt19937 rng{7};
};

struct Endpoint {
    SslConnection c;
    std::vector<uint8_t> read_buffer, write_buffer;
    SslCipherState read_state, write_state;
    SslRandomState random{};
    Pipe *in = nullptr;
    std::string *out = nullptr;
    size_t send_piece = 0;         // most bytes one send takes (0: all)
    int32_t last_alert = -1;       // description given to the alert operation
    int32_t last_error = 0;
    int drops = 0;                 // sessions dropped
    std::vector<std::pair<int32_t, int32_t>> state_changes;
};

inline int32_t receive(int32_t, uint8_t *buffer, int32_t length, void *context)
{
    Endpoint *e = static_cast<Endpoint *>(context);
    Pipe *p = e->in;
    size_t left = p->bytes.size() - p->read_at;
    if (left == 0)
        return p->closed ? 0 : SSL_WOULD_BLOCK;
    size_t n = (size_t)length < left ? (size_t)length : left;
    if (p->random_pieces)
        n = 1 + p->rng() % n;
    else if (p->piece && n > p->piece)
        n = p->piece;
    std::memcpy(buffer, p->bytes.data() + p->read_at, n);
    p->read_at += n;
    return (int32_t)n;
}

inline int32_t send(int32_t, const uint8_t *bytes, int32_t length, void *context)
{
    Endpoint *e = static_cast<Endpoint *>(context);
    size_t n = (size_t)length;
    if (e->send_piece && n > e->send_piece)
        n = e->send_piece;
    e->out->append((const char *)bytes, n);
    return (int32_t)n;
}

inline int32_t alert(SslConnection *c, int32_t description, int32_t error)
{
    Endpoint *e = static_cast<Endpoint *>(c->transport);
    e->last_alert = description;
    e->last_error = error;
    return error;
}

inline void drop(SslConnection *c) { static_cast<Endpoint *>(c->transport)->drops++; }

inline void state_change(SslConnection *, int32_t old_state, int32_t new_state, void *argument)
{
    static_cast<Endpoint *>(argument)->state_changes.push_back({old_state, new_state});
}

inline int os_random(void *, void *buffer, size_t n)
{
    std::random_device rd;
    uint8_t *b = static_cast<uint8_t *>(buffer);
    for (size_t k = 0; k < n; k++)
        b[k] = (uint8_t)rd();
    return 0;
}

inline void init_endpoint(Endpoint *e, uint16_t minor, Pipe *in, std::string *out)
{
    std::memset(&e->c, 0, sizeof e->c);
    e->read_buffer.assign(SSL_READ_BUFFER_BYTES, 0);
    e->write_buffer.assign(SSL_WRITE_BUFFER_BYTES, 0);
    SslConnection *c = &e->c;
    c->major = 3;
    c->minor = minor;
    c->state = SSL_STATE_CONNECTED;
    c->read_buffer = e->read_buffer.data();
    c->write_buffer = e->write_buffer.data();
    c->read_cipher = &e->read_state;
    c->write_cipher = &e->write_state;
    c->random = &e->random;
    c->last_alert_level = -1;
    c->last_alert_description = -1;
    c->alert = alert;
    c->drop_session = drop;
    c->state_change = state_change;
    c->state_change_argument = e;
    c->receive = receive;
    c->send = send;
    c->transport = e;
    e->in = in;
    e->out = out;
}

// Random keys for a suite: what the client writes is what the peer reads.
inline void random_keys(uint32_t suite, std::mt19937 &rng, SslKeyRecord *client_write, SslKeyRecord *server_write)
{
    const SslCipherDescriptor *d = SslSuite_Cipher(suite);
    for (SslKeyRecord *r : {client_write, server_write}) {
        std::memset(r, 0, sizeof *r);
        r->suite = suite;
        r->mac_length = SslSuite_Mac(suite)->size;
        r->key_length = d->final_key;
        r->iv_length = (d->flags & SSL_CIPHER_STREAM) ? 0 : d->iv;
        for (auto &b : r->mac)
            b = (uint8_t)rng();
        for (auto &b : r->key)
            b = (uint8_t)rng();
        for (auto &b : r->iv)
            b = (uint8_t)rng();
    }
}

// A client and its peer with keys switched on in both directions.
struct Link {
    Pipe to_client, to_peer;
    Endpoint client, peer;
    SslKeyRecord client_write{}, server_write{};
    uint32_t suite;
    uint16_t minor;
    HostRandom saved_random;

    Link(uint32_t suite_, uint16_t minor_, uint32_t seed = 1) : suite(suite_), minor(minor_)
    {
        saved_random = HostRandomServices;
        HostRandomServices = HostRandom{nullptr, os_random};
        init_endpoint(&client, minor, &to_client, &to_peer.bytes);
        init_endpoint(&peer, minor, &to_peer, &to_client.bytes);
        std::mt19937 rng(seed);
        random_keys(suite, rng, &client_write, &server_write);
        client.c.pending_write = client_write;
        client.c.pending_read = server_write;
        peer.c.pending_write = server_write;
        peer.c.pending_read = client_write;
        ok = Ssl_SwitchKeys(&client.c, 1) && Ssl_SwitchKeys(&client.c, 0) && Ssl_SwitchKeys(&peer.c, 1) &&
             Ssl_SwitchKeys(&peer.c, 0);
        if (!Random_SeedState(&client.random, 1) || !Random_SeedState(&peer.random, 2))
            ok = false;
    }
    ~Link()
    {
        Ssl_TeardownCipherState(&client.c, &client.read_state, &client.c.active_read);
        Ssl_TeardownCipherState(&client.c, &client.write_state, &client.c.active_write);
        Ssl_TeardownCipherState(&peer.c, &peer.read_state, &peer.c.active_read);
        Ssl_TeardownCipherState(&peer.c, &peer.write_state, &peer.c.active_write);
        HostRandomServices = saved_random;
    }
    bool ok = false;
};

// Writes all of data from an endpoint, repeating as the layer asks.
inline int32_t write_all(Endpoint *e, const std::string &data)
{
    size_t at = 0;
    for (int guard = 0; guard < 100000; guard++) {
        if (at == data.size() && !data.empty())
            return 0;
        int32_t r = Ssl3_WriteAppData(&e->c, (const uint8_t *)data.data() + at, (int32_t)(data.size() - at));
        if (r == SSL_WOULD_BLOCK)
            continue;
        if (r < 0)
            return r;
        if (data.empty())
            return r;
        at += (size_t)r;
    }
    return SSL_ERROR;
}

// Reads application data until the pipe runs dry: the data and the last
// result that ended the reading.
inline std::string read_all(Endpoint *e, int32_t *last)
{
    std::string data;
    for (int guard = 0; guard < 1000000; guard++) {
        int32_t r = Ssl3_ReadAppData(&e->c);
        if (r == SSL_WOULD_BLOCK && (e->in->read_at < e->in->bytes.size() || e->in->closed))
            continue;
        if (r != SSL_OK) {
            *last = r;
            return data;
        }
        data.append((const char *)e->c.read_buffer + e->c.data_offset, (size_t)e->c.data_left);
        e->c.data_left = 0;
    }
    *last = SSL_ERROR;
    return data;
}

// The records of a byte stream: (type, body) pairs.
inline std::vector<std::pair<int, std::string>> records(const std::string &wire)
{
    std::vector<std::pair<int, std::string>> out;
    size_t at = 0;
    while (at + 5 <= wire.size()) {
        size_t n = (uint8_t)wire[at + 3] << 8 | (uint8_t)wire[at + 4];
        out.push_back({(uint8_t)wire[at], wire.substr(at + 5, n)});
        at += 5 + n;
    }
    return out;
}

}  // namespace ssl_test
