// ssl_fuzz_client.h: what the two client handshake fuzz targets share: a
// memory transport fed from the input, the optional chain check, questions
// and client chain, and the run of one connection to its end.
//
// Input: a settings byte (bits 0-1: which of the target's four version
// sets is allowed; bits 2-4: receive piece size, 0 meaning as much as
// asked; bit 5: a chain check that reports a host mismatch, answered by an
// accepting question; bit 6: the stream ends after the input; bit 7: a
// client chain (the server's own certificate, without a key) is listed and
// chosen), then the bytes the server sends. The random sequence of the fuzz
// host is fixed, so the client's hello is the same each run.
#pragma once

#include <cstring>

#include "engine/tls/pki/cert_chain.h"
#include "engine/tls/ssl_client.h"
#include "fuzz_host.h"

namespace {

struct Stream {
    const uint8_t *data;
    size_t size, at;
    size_t piece;
    bool closes;
    size_t sent;
};

int32_t receive(int32_t, uint8_t *buffer, int32_t length, void *context)
{
    Stream *s = static_cast<Stream *>(context);
    size_t left = s->size - s->at;
    if (left == 0)
        return s->closes ? 0 : SSL_ERROR_WOULD_BLOCK_SOCKET;
    size_t n = (size_t)length < left ? (size_t)length : left;
    if (s->piece && n > s->piece)
        n = s->piece;
    std::memcpy(buffer, s->data + s->at, n);
    s->at += n;
    return (int32_t)n;
}

int32_t send(int32_t, const uint8_t *, int32_t length, void *context)
{
    static_cast<Stream *>(context)->sent += (size_t)length;
    return length;
}

uint32_t mismatch(const SslServerChain *chain, const char *, void *)
{
    FUZZ_CHECK(chain->count >= 1 && chain->count <= SSL_CHAIN_MAX);
    return CHAIN_HOST_MISMATCH;
}

int question(SslConnection *, uint32_t, const SslServerChain *, void *) { return 1; }

// The server's own certificate as the one client chain (its key is absent,
// so signing fails cleanly).
int list_chains(SslConnection *c, SslClientChainSet *out, void *)
{
    const SslServerChain *chain = &c->handshake->chain;
    out->count = chain->count > 0 ? 1 : 0;
    if (chain->count > 0) {
        out->chains[0] = {};
        out->chains[0].count = 1;
        out->chains[0].der[0] = chain->der[0];
        out->chains[0].length[0] = chain->length[0];
    }
    return 1;
}

int client_question(SslConnection *, const SslClientChainSet *set, void *)
{
    FUZZ_CHECK(set->count >= 1 && set->count <= SSL_CLIENT_CHAINS_MAX);
    return 1;
}

// Runs a client with the settings byte and server bytes of the input; the
// versions allowed are versions[settings & 3].
void RunClient(const uint8_t *data, size_t size, const uint32_t versions[4])
{
    if (size < 1)
        return;
    const uint8_t settings = data[0];
    Stream stream = {data + 1, size - 1, 0, (size_t)((settings >> 2) & 7), (settings & 0x40) != 0, 0};
    SslContext *x = Ssl_CreateContext(1, nullptr, nullptr);
    FUZZ_CHECK(x != nullptr);
    x->receive = receive;
    x->send = send;
    x->transport = &stream;
    if (settings & 0x20) {
        x->chain_check = mismatch;
        x->server_question = question;
    }
    if (settings & 0x80) {
        x->client_chains = list_chains;
        x->client_question = client_question;
    }
    SslConnection *c = Ssl_NewConnection(x, versions[settings & 3], "example.org", 443);
    FUZZ_CHECK(c != nullptr);
    for (int k = 0; k < 100000; k++) {
        int32_t r = Ssl_Step(c);
        FUZZ_CHECK(Ssl_CheckConnection(c));
        if (r == SSL_WOULD_BLOCK && (c->status & SSL_STATUS_WAITING_USER)) {
            if (c->state == SSL2_STATE_BUILD_CLIENT_CERTIFICATE || c->state == SSL_STATE_BUILD_CLIENT_CERTIFICATE)
                FUZZ_CHECK(Ssl_SelectClientCert(c, 0) == SSL_OK);
            else
                FUZZ_CHECK(Ssl_ApplyCertVerdict(c, CHAIN_HOST_MISMATCH, 1) == SSL_OK);
            continue;
        }
        if (r == SSL_WOULD_BLOCK)
            continue;
        if (r == SSL_OK) {
            uint8_t buffer[256] = {};
            for (int j = 0; j < 64 && Ssl_Read(c, buffer, sizeof buffer) > 0; j++) {
            }
            (void)Ssl_Write(c, buffer, 100);
        }
        break;
    }
    Ssl_FreeConnection(c);
    Ssl_FreeContext(x);
}

}  // namespace
