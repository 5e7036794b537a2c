// crypto_bench.cpp: throughput of the digests, HMAC and ciphers in MB/s and
// RSA operations per second at 1024 and 2048 bits, each beside the figure
// `openssl speed` gives on the same machine in the same run (the
// OpensslDigest, OpensslSpeed and OpensslRsa rows, taken from `openssl
// speed -mr`). The digest and RSA rows measure the project again in turn
// with openssl and carry the counter ratio = project figure / openssl
// figure (above 1: faster). Both figures divide by the
// CPU time of the measuring process, as openssl speed does by default, so
// that time spent waiting on a busy machine counts for neither.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/tls/crypto/cipher.h"
#include "engine/tls/crypto/hash.h"
#include "engine/tls/crypto/rsa.h"
#include "engine/tls/crypto/sha1.h"
#include "engine/tls/crypto/sha2.h"
#include "support/command_output.h"
#include "support/test_host.h"

namespace {

const size_t kBuffer = 16384;

// CPU seconds of this thread so far.
double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Selects the code of the SHA digests (a HashCode).
void UseCode(int code)
{
    Sha1_UseCode(code);
    Sha256_UseCode(code);
    Sha512_UseCode(code);
}

void Digest(benchmark::State &state, uint32_t id)
{
    std::vector<uint8_t> data(kBuffer, 0x5a);
    uint8_t out[HASH_MAX_DIGEST];
    for (auto _ : state) {
        Hash_Compute(id, data.data(), (uint32_t)data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBuffer);
}
BENCHMARK_CAPTURE(Digest, md5, HASH_MD5);
BENCHMARK_CAPTURE(Digest, sha1, HASH_SHA1);
BENCHMARK_CAPTURE(Digest, sha256, HASH_SHA256);
BENCHMARK_CAPTURE(Digest, sha512, HASH_SHA512);

// The same digests without the CPU's SHA instructions ("portable": the
// vector schedule where the CPU has AVX and BMI2, compared below with
// openssl told the same), and through the plain C code alone.
void DigestCode(benchmark::State &state, uint32_t id, int code)
{
    UseCode(code);
    Digest(state, id);
    UseCode(HASH_CODE_SHA);
}
BENCHMARK_CAPTURE(DigestCode, sha1_portable, HASH_SHA1, HASH_CODE_VECTOR);
BENCHMARK_CAPTURE(DigestCode, sha256_portable, HASH_SHA256, HASH_CODE_VECTOR);
BENCHMARK_CAPTURE(DigestCode, sha1_plain, HASH_SHA1, HASH_CODE_PLAIN);
BENCHMARK_CAPTURE(DigestCode, sha256_plain, HASH_SHA256, HASH_CODE_PLAIN);
BENCHMARK_CAPTURE(DigestCode, sha512_plain, HASH_SHA512, HASH_CODE_PLAIN);

// The digest's MB/s over 16 KB buffers in about `seconds` of CPU time,
// with the given code. The clock is read once every 64 buffers: reading it
// is a system call, which costs openssl's figure (user time) nothing.
double DigestFigure(uint32_t id, int code, double seconds)
{
    const int kBetweenReadings = 64;
    std::vector<uint8_t> data(kBuffer, 0x5a);
    uint8_t out[HASH_MAX_DIGEST];
    UseCode(code);
    double start = CpuSeconds(), spent = 0;
    int64_t count = 0;
    for (; spent < seconds; spent = CpuSeconds() - start)
        for (int k = 0; k < kBetweenReadings; k++, count++) {
            Hash_Compute(id, data.data(), (uint32_t)data.size(), out);
            benchmark::DoNotOptimize(out);
        }
    UseCode(HASH_CODE_SHA);
    return (double)count * (double)kBuffer / spent / 1e6;
}

void HmacSha1(benchmark::State &state)
{
    std::vector<uint8_t> data(kBuffer, 0x5a);
    HmacContext h;
    if (!Hmac_Init(&h, HASH_SHA1, "benchmark key", 13))
        state.SkipWithError("HMAC refused the key");
    uint8_t out[HASH_MAX_DIGEST];
    for (auto _ : state) {
        Hmac_Compute(&h, data.data(), (uint32_t)data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBuffer);
}
BENCHMARK(HmacSha1);

void Cipher(benchmark::State &state, uint32_t algorithm, int32_t key_length, int32_t iv_length)
{
    std::vector<uint8_t> data(kBuffer, 0x5a), key(32, 7), iv(16, 9);
    CipherParams p = {algorithm, 1, key.data(), key_length, iv.data(), iv_length};
    CipherOps ops;
    if (!Cipher_Init(&ops, &p))
        state.SkipWithError("the cipher refused the key");
    for (auto _ : state) {
        ops.update(&ops.context, data.data(), (int32_t)data.size(), data.data());
        benchmark::DoNotOptimize(data.data());
    }
    ops.clear(&ops.context);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBuffer);
}
BENCHMARK_CAPTURE(Cipher, rc4, CIPHER_RC4, 16, 0);
BENCHMARK_CAPTURE(Cipher, aes128_cbc, CIPHER_CBC | BLOCK_AES, 16, 16);
BENCHMARK_CAPTURE(Cipher, aes256_cbc, CIPHER_CBC | BLOCK_AES, 32, 16);
BENCHMARK_CAPTURE(Cipher, des3_cbc, CIPHER_CBC | BLOCK_DES3, 24, 8);
BENCHMARK_CAPTURE(Cipher, camellia128_cbc, CIPHER_CBC | BLOCK_CAMELLIA, 16, 16);

// A key from openssl genrsa, read from its DER; the heap runs for the
// whole benchmark.
struct RsaFixture {
    std::string der;
    RsaKey key = {};
    explicit RsaFixture(int bits)
    {
        TestHostOptions o;
        o.main_block = 16 << 20;
        TestHost_Start(o);
        der = CommandOutput("openssl genrsa -traditional " + std::to_string(bits) +
                  " 2>/dev/null | openssl rsa -traditional -outform DER 2>/dev/null");
        if (!Rsa_ReadPrivateKey(&key, reinterpret_cast<const uint8_t *>(der.data()), (int32_t)der.size()))
            key = RsaKey{};
    }
    ~RsaFixture() { TestHost_Stop(); }
};

void Rsa(benchmark::State &state, int bits, bool private_op)
{
    RsaFixture f(bits);
    if (f.key.part[RSA_MODULUS].length != bits / 8) {
        state.SkipWithError("openssl genrsa failed");
        return;
    }
    std::vector<uint8_t> in((size_t)bits / 8, 0x11), out((size_t)bits / 8);
    in[0] = 0;
    for (auto _ : state) {
        int32_t r = private_op ? Rsa_PrivateOp(&f.key, in.data(), out.data()) : Rsa_PublicOp(&f.key, in.data(), out.data());
        benchmark::DoNotOptimize(r);
    }
    state.counters["ops/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(Rsa, public1024, 1024, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Rsa, private1024, 1024, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Rsa, public2048, 2048, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Rsa, private2048, 2048, true)->Unit(benchmark::kMillisecond);

// openssl speed's figure for the same work: MB/s for the symmetric rows
// (16 KB buffers), operations per second for RSA (sign = private, verify
// = public; openssl uses the Chinese-remainder shortcut for private keys),
// or 0 when it gives none.
double OpensslFigure(benchmark::State &state, const char *environment, const char *arguments)
{
    std::string out = CommandOutput(std::string(environment) + "openssl speed -mr -seconds 1 " + arguments + " 2>/dev/null");
    size_t at = out.rfind("+F");
    if (at == std::string::npos)
        return 0;
    std::string line = out.substr(at, out.find('\n', at) - at);
    std::vector<std::string> fields;
    for (size_t p = 0, q; p <= line.size(); p = q + 1) {
        q = line.find(':', p);
        if (q == std::string::npos)
            q = line.size();
        fields.push_back(line.substr(p, q - p));
    }
    if (line.rfind("+F2", 0) == 0 && fields.size() >= 5) {
        state.counters["sign/s"] = std::stod(fields[3]);
        return std::stod(fields[4]);
    }
    return fields.size() >= 4 ? std::stod(fields.back()) / 1e6 : 0;
}

// For the ciphers: openssl's figure alone.
void OpensslSpeed(benchmark::State &state, const char *arguments)
{
    double value = 0;
    for (auto _ : state)
        value = OpensslFigure(state, "", arguments);
    if (value <= 0)
        state.SkipWithError("openssl speed gave no figure");
    else
        state.counters["MB/s"] = value;
}

// RSA public operations (verifies) per second of CPU time with the
// fixture's key, over about `seconds`.
double RsaPublicFigure(RsaFixture &f, int bits, double seconds)
{
    std::vector<uint8_t> in((size_t)bits / 8, 0x11), out((size_t)bits / 8);
    in[0] = 0;
    double start = CpuSeconds(), spent = 0;
    int64_t count = 0;
    for (; spent < seconds; spent = CpuSeconds() - start, count++)
        benchmark::DoNotOptimize(Rsa_PublicOp(&f.key, in.data(), out.data()));
    return (double)count / spent;
}

// Verifies per second of the project and of openssl, taken in turn as the
// digests' are (below); the ratio compares the public operation only: the
// project signs without the Chinese-remainder shortcut.
void OpensslRsa(benchmark::State &state, int bits)
{
    const int kTurns = 3;
    RsaFixture f(bits);
    if (f.key.part[RSA_MODULUS].length != bits / 8) {
        state.SkipWithError("openssl genrsa failed");
        return;
    }
    double project = 0, openssl = 0;
    std::string arguments = "rsa" + std::to_string(bits);
    for (auto _ : state)
        for (int turn = 0; turn < kTurns; turn++) {
            project = std::max(project, RsaPublicFigure(f, bits, 1.0));
            openssl = std::max(openssl, OpensslFigure(state, "", arguments.c_str()));
        }
    if (openssl <= 0) {
        state.SkipWithError("openssl speed gave no figure");
        return;
    }
    state.counters["verify/s"] = openssl;
    state.counters["project verify/s"] = project;
    state.counters["ratio"] = project / openssl;
}

// For the digests: the project's figure and openssl's taken in turn, three
// times each over one second of CPU time, and the ratio of the best of
// each, so that a moment of load on the shared machine weighs on neither
// side. The *_portable rows turn
// off openssl's use of the CPU's SHA instructions (OPENSSL_ia32cap bit 29
// of the extended features) and run the project's code without them.
void OpensslDigest(benchmark::State &state, uint32_t id, int code, const char *environment, const char *arguments)
{
    const int kTurns = 3;
    double project = 0, openssl = 0;
    for (auto _ : state)
        for (int turn = 0; turn < kTurns; turn++) {
            project = std::max(project, DigestFigure(id, code, 1.0));
            openssl = std::max(openssl, OpensslFigure(state, environment, arguments));
        }
    if (openssl <= 0) {
        state.SkipWithError("openssl speed gave no figure");
        return;
    }
    state.counters["MB/s"] = openssl;
    state.counters["project MB/s"] = project;
    state.counters["ratio"] = project / openssl;
}
BENCHMARK_CAPTURE(OpensslDigest, md5, HASH_MD5, HASH_CODE_SHA, "", "-bytes 16384 -evp md5")->Iterations(1);
BENCHMARK_CAPTURE(OpensslDigest, sha1, HASH_SHA1, HASH_CODE_SHA, "", "-bytes 16384 -evp sha1")->Iterations(1);
BENCHMARK_CAPTURE(OpensslDigest, sha256, HASH_SHA256, HASH_CODE_SHA, "", "-bytes 16384 -evp sha256")->Iterations(1);
BENCHMARK_CAPTURE(OpensslDigest, sha512, HASH_SHA512, HASH_CODE_SHA, "", "-bytes 16384 -evp sha512")->Iterations(1);
BENCHMARK_CAPTURE(OpensslDigest, sha1_portable, HASH_SHA1, HASH_CODE_VECTOR, "OPENSSL_ia32cap=:~0x20000000 ",
                  "-bytes 16384 -evp sha1")
    ->Iterations(1);
BENCHMARK_CAPTURE(OpensslDigest, sha256_portable, HASH_SHA256, HASH_CODE_VECTOR, "OPENSSL_ia32cap=:~0x20000000 ",
                  "-bytes 16384 -evp sha256")
    ->Iterations(1);
BENCHMARK_CAPTURE(OpensslSpeed, hmac_sha1, "-bytes 16384 -hmac sha1")->Iterations(1);
BENCHMARK_CAPTURE(OpensslSpeed, rc4, "-bytes 16384 -provider legacy -provider default -evp rc4")->Iterations(1);
BENCHMARK_CAPTURE(OpensslSpeed, aes128_cbc, "-bytes 16384 -evp aes-128-cbc")->Iterations(1);
BENCHMARK_CAPTURE(OpensslSpeed, aes256_cbc, "-bytes 16384 -evp aes-256-cbc")->Iterations(1);
BENCHMARK_CAPTURE(OpensslSpeed, des3_cbc, "-bytes 16384 -evp des-ede3-cbc")->Iterations(1);
BENCHMARK_CAPTURE(OpensslSpeed, camellia128_cbc, "-bytes 16384 -evp camellia-128-cbc")->Iterations(1);
BENCHMARK_CAPTURE(OpensslRsa, rsa1024, 1024)->Iterations(1);
BENCHMARK_CAPTURE(OpensslRsa, rsa2048, 2048)->Iterations(1);

}  // namespace
