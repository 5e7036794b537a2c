// aead_bench.cpp: MB/s of AES-128-GCM and AES-256-GCM sealing and opening
// 16 KB messages (13 bytes of additional data, as a TLS record has) and
// X25519 and P-256 agreements per second, beside `openssl speed` in the
// same run:
// the OpensslSpeed rows give openssl's figures with its usual code (AES-NI
// and the carry-less multiply instruction where the CPU has them) and, in
// the *_portable rows, with those instructions turned off
// (OPENSSL_ia32cap bits 57 and 33).
//
// The Versus rows put the project and openssl side by side in one run
// (`aead_bench --benchmark_filter=Versus`): AES-128-GCM sealing, P-256
// agreement and SHA-256 (openssl speed -evp aes-128-gcm, ecdhp256, -evp
// sha256), each taken in turn three times over a second of CPU time, the
// best of each kept, with ratio = project / openssl (above 1: faster). The
// *_portable rows run the project's portable code (Crypto_SetHardware(0),
// P256_UseCode(P256_CODE_PLAIN), Sha256_UseCode) beside openssl with the
// same instructions turned off (for P-256, BMI2 and ADX: openssl keeps its
// plain assembly).
#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/tls/crypto/aes_gcm.h"
#include "engine/tls/crypto/cpu_features.h"
#include "engine/tls/crypto/ec.h"
#include "engine/tls/crypto/ec_p256.h"
#include "engine/tls/crypto/hash.h"
#include "engine/tls/crypto/hash_code.h"
#include "engine/tls/crypto/sha2.h"
#include "engine/tls/crypto/x25519.h"
#include "support/command_output.h"

namespace {

const size_t kBuffer = 16384;
const size_t kAad = 13;

void Gcm(benchmark::State &state, int32_t key_length, bool seal)
{
    std::vector<uint8_t> key((size_t)key_length, 7), nonce(AES_GCM_NONCE, 9), aad(kAad, 3);
    std::vector<uint8_t> data(kBuffer + AES_GCM_TAG, 0x5a);
    AesGcmKey k;
    if (!AesGcm_SetKey(&k, key.data(), key_length)) {
        state.SkipWithError("the key was refused");
        return;
    }
    // Opening needs a message that opens: seal one in place first, and
    // open a copy of it each time (the copy is outside the timing).
    std::vector<uint8_t> sealed(data.size());
    if (!seal) {
        if (!AesGcm_Seal(&k, nonce.data(), nonce.size(), aad.data(), kAad, data.data(), kBuffer, sealed.data())) {
            state.SkipWithError("sealing failed");
            return;
        }
    }
    for (auto _ : state) {
        int ok;
        if (seal) {
            ok = AesGcm_Seal(&k, nonce.data(), nonce.size(), aad.data(), kAad, data.data(), kBuffer, data.data());
        } else {
            ok = AesGcm_Open(&k, nonce.data(), nonce.size(), aad.data(), kAad, sealed.data(), sealed.size(),
                             data.data());
        }
        if (!ok) {
            state.SkipWithError("the message did not open");
            break;
        }
        benchmark::DoNotOptimize(data.data());
    }
    AesGcm_ClearKey(&k);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBuffer);
}
BENCHMARK_CAPTURE(Gcm, aes128_seal, 16, true);
BENCHMARK_CAPTURE(Gcm, aes128_open, 16, false);
BENCHMARK_CAPTURE(Gcm, aes256_seal, 32, true);
BENCHMARK_CAPTURE(Gcm, aes256_open, 32, false);

void X25519(benchmark::State &state)
{
    uint8_t scalar[X25519_SIZE], point[X25519_SIZE], out[X25519_SIZE];
    for (int k = 0; k < X25519_SIZE; k++)
        scalar[k] = (uint8_t)(k * 29 + 1);
    X25519_PublicKey(point, scalar);
    for (auto _ : state) {
        int ok = X25519_Agree(out, scalar, point);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out);
    }
    state.counters["ops/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(X25519)->Unit(benchmark::kMicrosecond);

void P256(benchmark::State &state)
{
    uint8_t random[EC_MAX_FIELD_BYTES], secret[EC_MAX_FIELD_BYTES], point[EC_MAX_POINT_BYTES];
    uint8_t shared[EC_MAX_FIELD_BYTES];
    for (int k = 0; k < 32; k++)
        random[k] = (uint8_t)(k * 29 + 1);
    if (Ec_MakeKeyPair(EC_P256, random, 32, secret, point) != 0) {
        state.SkipWithError("no key pair");
        return;
    }
    for (auto _ : state) {
        int32_t ok = Ec_SharedSecret(EC_P256, secret, 32, point, 65, shared);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(shared);
    }
    state.counters["ops/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(P256)->Unit(benchmark::kMicrosecond);

// openssl speed -mr's figure: MB/s for a cipher row ("+F:..:NAME:bytes/s"),
// operations per second for an ECDH row ("+F5:..:..:ops/s:seconds"), 0
// when it gives none.
double OpensslFigure(const char *environment, const char *arguments)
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
    if (line.rfind("+F5", 0) == 0)
        return fields.size() >= 4 ? std::stod(fields[3]) : 0;
    return fields.size() >= 4 ? std::stod(fields.back()) / 1e6 : 0;
}

void OpensslSpeed(benchmark::State &state, const char *environment, const char *arguments, const char *counter)
{
    double value = 0;
    for (auto _ : state)
        value = OpensslFigure(environment, arguments);
    if (value <= 0)
        state.SkipWithError("openssl speed gave no figure");
    else
        state.counters[counter] = value;
}
const char *const kPortable = "OPENSSL_ia32cap=~0x200000200000000 ";
BENCHMARK_CAPTURE(OpensslSpeed, aes128_gcm, "", "-bytes 16384 -evp aes-128-gcm", "MB/s")->Iterations(1);
BENCHMARK_CAPTURE(OpensslSpeed, aes256_gcm, "", "-bytes 16384 -evp aes-256-gcm", "MB/s")->Iterations(1);
BENCHMARK_CAPTURE(OpensslSpeed, aes128_gcm_portable, kPortable, "-bytes 16384 -evp aes-128-gcm", "MB/s")
    ->Iterations(1);
BENCHMARK_CAPTURE(OpensslSpeed, aes256_gcm_portable, kPortable, "-bytes 16384 -evp aes-256-gcm", "MB/s")
    ->Iterations(1);
BENCHMARK_CAPTURE(OpensslSpeed, ecdhx25519, "", "ecdhx25519", "ops/s")->Iterations(1);
BENCHMARK_CAPTURE(OpensslSpeed, ecdhp256, "", "ecdhp256", "ops/s")->Iterations(1);

// CPU seconds of this thread so far (openssl speed divides by CPU time too).
double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Runs work (which does `units` of work per call) for about `seconds` of
// CPU time; the rate in units per second. The clock is read every 16 calls.
template <typename Work> double Rate(double units, double seconds, Work work)
{
    double start = CpuSeconds(), spent = 0;
    int64_t calls = 0;
    for (; spent < seconds; spent = CpuSeconds() - start)
        for (int k = 0; k < 16; k++, calls++)
            work();
    return (double)calls * units / spent;
}

double GcmFigure(int hardware)
{
    std::vector<uint8_t> key(16, 7), nonce(AES_GCM_NONCE, 9), aad(kAad, 3), data(kBuffer + AES_GCM_TAG, 0x5a);
    AesGcmKey k;
    Crypto_SetHardware(hardware);
    if (!AesGcm_SetKey(&k, key.data(), 16))
        return 0;
    double rate = Rate((double)kBuffer / 1e6, 1.0, [&] {
        int ok = AesGcm_Seal(&k, nonce.data(), nonce.size(), aad.data(), kAad, data.data(), kBuffer, data.data());
        benchmark::DoNotOptimize(ok);
    });
    Crypto_SetHardware(1);
    AesGcm_ClearKey(&k);
    return rate;
}

double P256Figure(int hardware)
{
    P256_UseCode(hardware ? P256_CODE_MULX : P256_CODE_PLAIN);
    uint8_t random[EC_MAX_FIELD_BYTES], secret[EC_MAX_FIELD_BYTES], point[EC_MAX_POINT_BYTES];
    uint8_t shared[EC_MAX_FIELD_BYTES];
    for (int k = 0; k < 32; k++)
        random[k] = (uint8_t)(k * 29 + 1);
    if (Ec_MakeKeyPair(EC_P256, random, 32, secret, point) != 0) {
        P256_UseCode(P256_CODE_MULX);
        return 0;
    }
    double rate = Rate(1, 1.0, [&] {
        int32_t ok = Ec_SharedSecret(EC_P256, secret, 32, point, 65, shared);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(shared);
    });
    P256_UseCode(P256_CODE_MULX);
    return rate;
}

double Sha256Figure(int hardware)
{
    std::vector<uint8_t> data(kBuffer, 0x5a);
    uint8_t out[HASH_MAX_DIGEST];
    Sha256_UseCode(hardware ? HASH_CODE_SHA : HASH_CODE_VECTOR);
    double rate = Rate((double)kBuffer / 1e6, 1.0, [&] {
        Hash_Compute(HASH_SHA256, data.data(), (uint32_t)data.size(), out);
        benchmark::DoNotOptimize(out);
    });
    Sha256_UseCode(HASH_CODE_SHA);
    return rate;
}

// The project's figure (figure(hardware)) and openssl's in turn; counters
// project, openssl (MB/s or ops/s) and ratio.
void Versus(benchmark::State &state, double (*figure)(int), int hardware, const char *environment,
            const char *arguments)
{
    const int kTurns = 3;
    double project = 0, openssl = 0;
    for (auto _ : state)
        for (int turn = 0; turn < kTurns; turn++) {
            project = std::max(project, figure(hardware));
            openssl = std::max(openssl, OpensslFigure(environment, arguments));
        }
    if (openssl <= 0 || project <= 0) {
        state.SkipWithError("no figure");
        return;
    }
    state.counters["project"] = project;
    state.counters["openssl"] = openssl;
    state.counters["ratio"] = project / openssl;
}
BENCHMARK_CAPTURE(Versus, aes128_gcm, GcmFigure, 1, "", "-bytes 16384 -evp aes-128-gcm")->Iterations(1);
BENCHMARK_CAPTURE(Versus, ecdhp256, P256Figure, 1, "", "ecdhp256")->Iterations(1);
BENCHMARK_CAPTURE(Versus, sha256, Sha256Figure, 1, "", "-bytes 16384 -evp sha256")->Iterations(1);
BENCHMARK_CAPTURE(Versus, aes128_gcm_portable, GcmFigure, 0, kPortable, "-bytes 16384 -evp aes-128-gcm")
    ->Iterations(1);
BENCHMARK_CAPTURE(Versus, ecdhp256_portable, P256Figure, 0, "OPENSSL_ia32cap=:~0x80100 ", "ecdhp256")->Iterations(1);
BENCHMARK_CAPTURE(Versus, sha256_portable, Sha256Figure, 0, "OPENSSL_ia32cap=:~0x20000000 ",
                  "-bytes 16384 -evp sha256")
    ->Iterations(1);

}  // namespace
