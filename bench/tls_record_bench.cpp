// tls_record_bench.cpp: MB/s of sealing and opening 16 KB TLS records
// through the record layer (AES-128-GCM, AES-256-GCM and AES-128-CBC with
// HMAC-SHA1 under TLS 1.2), beside `openssl speed -evp` for the same
// ciphers in the same run. The record is sealed and opened in place in the
// connection's buffer: the only copy is the one from the transport into
// the read buffer (and none out of the write buffer).
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/base/host_random.h"
#include "engine/tls/ssl_record.h"
#include "engine/tls/ssl_suites.h"
#include "support/command_output.h"

namespace {

const int32_t kData = SSL_MAX_DATA;

struct Side {
    SslConnection c;
    std::vector<uint8_t> read_buffer, write_buffer;
    SslCipherState read_state, write_state;
    SslRandomState random{};
    const std::string *record = nullptr;  // what each receive hands over
    size_t at = 0;
};

int32_t receive(int32_t, uint8_t *buffer, int32_t length, void *context)
{
    Side *s = static_cast<Side *>(context);
    size_t left = s->record->size() - s->at;
    size_t n = (size_t)length < left ? (size_t)length : left;
    std::memcpy(buffer, s->record->data() + s->at, n);
    s->at = (s->at + n) % s->record->size();
    return (int32_t)n;
}

int32_t sink(int32_t, const uint8_t *, int32_t length, void *) { return length; }

int32_t capture(int32_t, const uint8_t *bytes, int32_t length, void *context)
{
    static_cast<std::string *>(context)->assign((const char *)bytes, (size_t)length);
    return length;
}

int fill_random(void *, void *buffer, size_t n)
{
    std::memset(buffer, 0x42, n);  // the bench's explicit IVs need no secrecy
    return 0;
}

bool setup(Side *s, uint32_t suite)
{
    HostRandomServices = HostRandom{nullptr, fill_random};
    std::memset(&s->c, 0, sizeof s->c);
    s->read_buffer.assign(SSL_READ_BUFFER_BYTES, 0);
    s->write_buffer.assign(SSL_WRITE_BUFFER_BYTES, 0);
    SslConnection *c = &s->c;
    c->major = 3;
    c->minor = 3;
    c->state = SSL_STATE_CONNECTED;
    c->read_buffer = s->read_buffer.data();
    c->write_buffer = s->write_buffer.data();
    c->read_cipher = &s->read_state;
    c->write_cipher = &s->write_state;
    c->random = &s->random;
    c->receive = receive;
    c->send = sink;
    c->transport = s;
    SslKeyRecord keys{};
    keys.suite = suite;
    keys.mac_length = SslSuite_Mac(suite)->size;
    keys.key_length = SslSuite_Cipher(suite)->final_key;
    keys.iv_length = SslSuite_Cipher(suite)->iv;
    std::memset(keys.mac, 1, sizeof keys.mac);
    std::memset(keys.key, 2, sizeof keys.key);
    std::memset(keys.iv, 3, sizeof keys.iv);
    c->pending_write = keys;
    c->pending_read = keys;
    return Random_SeedState(&s->random, 1) && Ssl_SwitchKeys(c, 1) && Ssl_SwitchKeys(c, 0);
}

void Seal(benchmark::State &state, uint32_t suite)
{
    Side s;
    if (!setup(&s, suite)) {
        state.SkipWithError("no keys");
        return;
    }
    for (auto _ : state) {
        uint8_t *data = Ssl_BeginRecord(&s.c, SSL_APPLICATION_DATA);
        Ssl_EndRecord(&s.c, kData);  // the data is whatever the buffer holds
        if (!data || Ssl3_FlushRecord(&s.c, 0) != SSL_OK) {
            state.SkipWithError("sealing failed");
            break;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kData);
}

void Open(benchmark::State &state, uint32_t suite)
{
    Side s;
    if (!setup(&s, suite)) {
        state.SkipWithError("no keys");
        return;
    }
    // One record sealed at sequence number 0, opened again and again.
    std::string record;
    s.c.send = capture;
    s.c.transport = &record;
    uint8_t *data = Ssl_BeginRecord(&s.c, SSL_APPLICATION_DATA);
    std::memset(data, 0x5a, kData);
    Ssl_EndRecord(&s.c, kData);
    if (Ssl3_FlushRecord(&s.c, 0) != SSL_OK) {
        state.SkipWithError("sealing failed");
        return;
    }
    s.c.transport = &s;
    s.record = &record;
    for (auto _ : state) {
        s.c.read_sequence = 0;
        if (Ssl3_ReadAppData(&s.c) != SSL_OK || s.c.data_left != kData) {
            state.SkipWithError("the record did not open");
            break;
        }
        benchmark::DoNotOptimize(s.c.read_buffer[s.c.data_offset]);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kData);
}

BENCHMARK_CAPTURE(Seal, aes128_gcm, SSL_SUITE_ECDHE_RSA_AES_128_GCM);
BENCHMARK_CAPTURE(Open, aes128_gcm, SSL_SUITE_ECDHE_RSA_AES_128_GCM);
BENCHMARK_CAPTURE(Seal, aes256_gcm, SSL_SUITE_ECDHE_RSA_AES_256_GCM);
BENCHMARK_CAPTURE(Open, aes256_gcm, SSL_SUITE_ECDHE_RSA_AES_256_GCM);
BENCHMARK_CAPTURE(Seal, aes128_cbc_sha, SSL_SUITE_RSA_AES_128_SHA);
BENCHMARK_CAPTURE(Open, aes128_cbc_sha, SSL_SUITE_RSA_AES_128_SHA);

// openssl speed -mr's MB/s for a cipher row ("+F:..:NAME:..:bytes/s"), 0
// when it gives none.
double OpensslMegabytes(const char *environment, const char *cipher)
{
    std::string out = CommandOutput(std::string(environment) + "openssl speed -mr -seconds 1 -bytes 16384 -evp " +
                                    cipher + " 2>/dev/null");
    size_t at = out.rfind("+F");
    if (at == std::string::npos)
        return 0;
    std::string line = out.substr(at, out.find('\n', at) - at);
    size_t colon = line.rfind(':');
    return colon == std::string::npos ? 0 : std::stod(line.substr(colon + 1)) / 1e6;
}

void OpensslSpeed(benchmark::State &state, const char *environment, const char *cipher)
{
    double value = 0;
    for (auto _ : state)
        value = OpensslMegabytes(environment, cipher);
    if (value <= 0)
        state.SkipWithError("openssl speed gave no figure");
    else
        state.counters["MB/s"] = value;
}
// The *_portable rows turn off AES-NI and the carry-less multiply
// (OPENSSL_ia32cap bits 57 and 33), the code this project runs.
const char *const kPortable = "OPENSSL_ia32cap=~0x200000200000000 ";
BENCHMARK_CAPTURE(OpensslSpeed, aes128_gcm, "", "aes-128-gcm")->Iterations(1);
BENCHMARK_CAPTURE(OpensslSpeed, aes256_gcm, "", "aes-256-gcm")->Iterations(1);
BENCHMARK_CAPTURE(OpensslSpeed, aes128_cbc_hmac_sha1, "", "aes-128-cbc-hmac-sha1")->Iterations(1);
BENCHMARK_CAPTURE(OpensslSpeed, aes128_gcm_portable, kPortable, "aes-128-gcm")->Iterations(1);
BENCHMARK_CAPTURE(OpensslSpeed, aes128_cbc_portable, kPortable, "aes-128-cbc")->Iterations(1);

}  // namespace
