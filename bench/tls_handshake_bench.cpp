// tls_handshake_bench.cpp: full and resumed TLS 1.2 handshakes per second
// of the engine's client against openssl s_server on loopback (RSA-2048
// and P-256 certificates), beside `openssl s_time -new` and `-reuse`
// against the same server in the same run.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/tls/protocol/tls_loopback.h"
#include "engine/tls/ssl_client.h"
#include "support/command_output.h"
#include "support/test_host.h"

using namespace tls_test;

namespace {

// Each row talks to one of two s_server processes, which the shared bench object starts on first
// use and keeps for the rows that follow. handshake() makes and closes one connection on a given
// context; Handshakes repeats it, emptying the context's session cache for full handshakes or
// filling it once beforehand for resumed ones. OpensslSTime gets its figure from openssl s_time on
// the same ports. Both report under the counter name handshakes/s, so the rows can be read side by
// side.
struct Bench {
    Credentials credentials;
    Server servers[2];   // rsa, ec
    bool ready = false;
    bool Start()
    {
        // The benchmark library may enter a row several times while it settles the iteration
        // count, so later calls must find the servers already running.
        if (ready)
            return true;
        if (!TestHost_Start() || !credentials.Make())
            return false;
        const char *kinds[2] = {"rsa", "ec"};
        // The index is the kind argument of the rows: 0 takes rsa.pem and rsa.key, 1 takes ec.pem
        // and ec.key. With -no_ticket, resumption goes by session ID instead of by ticket.
        for (int k = 0; k < 2; k++) {
            std::string base = credentials.dir + "/" + kinds[k];
            if (!servers[k].Start({"-cert", base + ".pem", "-key", base + ".key", "-tls1_2", "-no_ticket", "-www"}))
                return false;
        }
        ready = true;
        return true;
    }
};
Bench bench;

// One handshake and its close; false on failure.
bool handshake(SslContext *x, int port, bool *resumed)
{
    SslConnection *c = Ssl_NewConnection(x, 0, "localhost", (uint32_t)port);
    if (!c)
        return false;
    c->socket = Connect(port);
    bool ok = c->socket >= 0 && Handshake(c) == SSL_OK;
    // The resumed flag is read while the connection still exists. On failure the caller's value is
    // left as it was.
    if (ok) {
        *resumed = c->handshake->resumed != 0;
        // An empty write is repeated while it would block; any other result ends the loop and does
        // not change the handshake's verdict.
        while (Ssl_Write(c, nullptr, 0) == SSL_WOULD_BLOCK) {
        }
    }
    if (c->socket >= 0)
        close(c->socket);
    Ssl_FreeConnection(c);
    return ok;
}

void Handshakes(benchmark::State &state, int kind, bool resume)
{
    if (!bench.Start()) {
        state.SkipWithError("s_server could not start");
        return;
    }
    SslContext *x = Ssl_CreateContext(1, nullptr, (bench.credentials.dir + "/trust.pem").c_str());
    x->receive = SocketReceive;
    x->send = SocketSend;
    const int port = bench.servers[kind].port;
    bool resumed = false;
    // This untimed handshake leaves a session in the context for the loop to resume.
    if (resume && !handshake(x, port, &resumed)) {
        state.SkipWithError("the first handshake failed");
        Ssl_FreeContext(x);
        return;
    }
    for (auto _ : state) {
        if (!resume)
            SslSessionCache_Clear(&x->sessions);
        // A handshake of the wrong kind stops the row, so a full one cannot pass for a resumed one
        // or the reverse.
        if (!handshake(x, port, &resumed) || resumed != resume) {
            state.SkipWithError("a handshake failed or resumed unexpectedly");
            break;
        }
    }
    // kIsRate divides by the measured time: 500 handshakes in 2 seconds show as 250.
    state.counters["handshakes/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    Ssl_FreeContext(x);
}

// openssl s_time against the same server: its connections per second.
void OpensslSTime(benchmark::State &state, int kind, bool reuse)
{
    if (!bench.Start()) {
        state.SkipWithError("s_server could not start");
        return;
    }
    double rate = 0;
    for (auto _ : state) {
        std::string out = CommandOutput("openssl s_time -connect 127.0.0.1:" + std::to_string(bench.servers[kind].port) +
                                        (reuse ? " -reuse" : " -new") + " -time 2 2>/dev/null");
        // "N connections in T real seconds, ..."
        size_t at = out.find(" real seconds");
        double connections = 0, seconds = 0;
        // Steps back to the start of the line holding the real seconds, since s_time also prints a
        // line with CPU seconds. "812 connections in 3 real seconds" gives about 270.7 per second.
        size_t line = out.rfind('\n', at == std::string::npos ? 0 : at);
        if (at == std::string::npos ||
            std::sscanf(out.c_str() + (line == std::string::npos ? 0 : line + 1), "%lf connections in %lf", &connections,
                        &seconds) != 2 ||
            seconds <= 0) {
            state.SkipWithError("s_time gave no figure");
            break;
        }
        rate = connections / seconds;
    }
    state.counters["handshakes/s"] = rate;
}

// Real time counts the waits for the server process, which CPU time would miss.
BENCHMARK_CAPTURE(Handshakes, full_rsa2048, 0, false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Handshakes, full_p256, 1, false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Handshakes, resumed_rsa2048, 0, true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Handshakes, resumed_p256, 1, true)->UseRealTime()->Unit(benchmark::kMillisecond);
// One iteration is enough because s_time runs for its own fixed two seconds.
BENCHMARK_CAPTURE(OpensslSTime, new_rsa2048, 0, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpensslSTime, new_p256, 1, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpensslSTime, reuse_rsa2048, 0, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpensslSTime, reuse_p256, 1, true)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
