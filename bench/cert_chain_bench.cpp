// cert_chain_bench.cpp: server chains checked per second of CPU time: a
// leaf and an intermediate completed with their root from a trust folder
// (three certificates, three signatures) in RSA-2048 and in ECDSA P-256,
// each beside `openssl speed` for the same signature (rsa2048, ecdsap256,
// and ecdsap384 for reference) in the same run. The chain rows carry
// "openssl chains/s": openssl's verifies per second divided by the three
// verifies a chain needs, and the ratio of the two (above 1: faster).
// Chains come from tests/engine/tls/pki/make_chains.py at start.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/tls/pki/cert_chain.h"
#include "engine/tls/pki/system_roots.h"
#include "support/command_output.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The chains, made once in a folder removed at exit.
struct Chains {
    std::string dir;
    int64_t epoch = 0;
    Chains()
    {
        char path[] = "/tmp/cert_chain_bench_XXXXXX";
        if (!mkdtemp(path))
            return;
        dir = path;
        CommandOutput("/usr/bin/python3 " + TestPaths_Source() + "/tests/engine/tls/pki/make_chains.py " + dir);
        std::istringstream t(ReadFile(dir + "/time.txt"));
        t >> epoch;
    }
    ~Chains()
    {
        if (!dir.empty())
            CommandOutput("rm -rf " + dir);
    }
};

const Chains &TheChains()
{
    static Chains c;
    return c;
}

std::vector<std::string> PemBlocks(const std::string &text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::string> out;
    for (size_t at = 0; (at = text.find("-----BEGIN ", at)) != std::string::npos;) {
        size_t body = text.find('\n', at) + 1, end = text.find("-----END ", body);
        std::string der;
        uint32_t bits = 0;
        int count = 0;
        for (size_t k = body; k < end; k++) {
            size_t v = alphabet.find(text[k]);
            if (v == std::string::npos)
                continue;
            bits = bits << 6 | (uint32_t)v;
            if ((count += 6) >= 8)
                der += (char)(bits >> (count -= 8) & 255);
        }
        out.push_back(der);
        at = end + 1;
    }
    return out;
}

// openssl speed's verifies per second for one algorithm (sign/s set as a
// counter), 0 when it gives none.
double OpensslVerifies(benchmark::State &state, const char *algorithm)
{
    std::string out = CommandOutput(std::string("openssl speed -mr -seconds 1 ") + algorithm + " 2>/dev/null");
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
    if (fields.size() < 5)
        return 0;
    state.counters["openssl sign/s"] = std::stod(fields[3]);
    return std::stod(fields[4]);
}

// One chain check: a fresh list of the chain, the root found in the trust
// folder and appended. 0, or the flags when the chain is refused.
uint32_t CheckChain(CertStore *store, const std::vector<std::string> &chain, const DateTime &now)
{
    CertList *list = CertList_New(CERT_LIST_SERVER);
    for (const std::string &der : chain)
        CertList_AddDer(list, reinterpret_cast<const uint8_t *>(der.data()), (int32_t)der.size(), 0);
    uint32_t flags = CertStore_VerifyServerChain(store, list, CHAIN_OPT_DEFAULT, "www.example.test", &now);
    CertList_Free(list);
    return flags;
}

void ChainVerify(benchmark::State &state, const char *family, const char *openssl_algorithm)
{
    const Chains &chains = TheChains();
    if (chains.epoch == 0) {
        state.SkipWithError("make_chains.py did not run");
        return;
    }
    TestHostOptions o;
    o.main_block = 16 << 20;
    TestHost_Start(o);
    std::string folder = chains.dir + "/" + family + "/good";
    std::string trust = chains.dir + "/" + family + "-trust";
    CommandOutput("mkdir -p " + trust + " && cp " + folder + "/roots.pem " + trust + "/");
    std::vector<std::string> chain = PemBlocks(ReadFile(folder + "/chain.pem"));
    CertProvider *roots = SystemRoots_New(trust.c_str());
    CertProvider *slots[CERT_STORE_PROVIDERS] = {};
    CertStore store = {};
    store.providers = slots;
    DateTime now = {(int32_t)(chains.epoch / 86400), (int32_t)(chains.epoch % 86400) * 1000};
    uint32_t flags = ~0u;
    if (roots && CertStore_RegisterProvider(slots, CERT_PROVIDER_SYSTEM, roots) == 0 &&
        CertStore_Open(&store, CERT_OPEN_READ) == 0)
        flags = CheckChain(&store, chain, now);
    if (flags != 0) {
        char message[96];
        std::snprintf(message, sizeof message, "the %s chain is refused by this build: flags 0x%x", family, flags);
        state.SkipWithError(message);
    } else {
        double project = 0, openssl = 0;
        for (auto _ : state)
            for (int turn = 0; turn < 3; turn++) {
                double start = CpuSeconds(), spent = 0;
                int64_t count = 0;
                for (; spent < 1.0; spent = CpuSeconds() - start, count++)
                    benchmark::DoNotOptimize(CheckChain(&store, chain, now));
                project = std::max(project, (double)count / spent);
                openssl = std::max(openssl, OpensslVerifies(state, openssl_algorithm));
            }
        state.counters["chains/s"] = project;
        if (openssl > 0) {
            state.counters["openssl verify/s"] = openssl;
            state.counters["openssl chains/s"] = openssl / 3;
            state.counters["ratio"] = project / (openssl / 3);
        }
    }
    CertStore_Close(&store);
    SystemRoots_Free(roots);
    TestHost_Stop();
}
BENCHMARK_CAPTURE(ChainVerify, rsa2048, "rsa", "rsa2048")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ChainVerify, p256, "p256", "ecdsap256")->Iterations(1)->Unit(benchmark::kMillisecond);

// openssl's own figures for the three signatures, as reference.
void OpensslSpeed(benchmark::State &state, const char *algorithm)
{
    double verifies = 0;
    for (auto _ : state)
        verifies = OpensslVerifies(state, algorithm);
    if (verifies <= 0)
        state.SkipWithError("openssl speed gave no figure");
    else
        state.counters["openssl verify/s"] = verifies;
}
BENCHMARK_CAPTURE(OpensslSpeed, rsa2048, "rsa2048")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpensslSpeed, ecdsap256, "ecdsap256")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpensslSpeed, ecdsap384, "ecdsap384")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
