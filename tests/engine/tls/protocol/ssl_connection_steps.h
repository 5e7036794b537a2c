// ssl_connection_steps.h: client connections to a loopback peer for the
// client tests: opened and connected, stepped through a handshake whose
// questions the test answers, and closed; the scripted servers; and the
// suites' keys and certificates.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "engine/tls/ssl_client.h"
#include "support/test_host.h"
#include "support/test_paths.h"
#include "tls_loopback.h"

namespace tls_test {

// A connection with the options for host, its socket connected to the
// loopback port; null when none is made.
inline SslConnection *OpenLoopback(SslContext *context, uint32_t options, int port, const char *host = "localhost")
{
    SslConnection *c = Ssl_NewConnection(context, options, host, (uint32_t)port);
    if (c)
        c->socket = Connect(port);
    return c;
}

// Closes the connection's socket and frees it.
inline void CloseLoopback(SslConnection *c)
{
    close(c->socket);
    Ssl_FreeConnection(c);
}

// Steps until the handshake ends, calling answer each time it waits for
// the user and waiting for the socket when it would block: the last
// step's result.
inline int32_t StepAnswering(SslConnection *c, const std::function<void()> &answer)
{
    for (;;) {
        int32_t r = Ssl_Step(c);
        if (r == SSL_WOULD_BLOCK && (c->status & SSL_STATUS_WAITING_USER)) {
            answer();
            continue;
        }
        if (r == SSL_WOULD_BLOCK)
            continue;
        if (r == SSL_ERROR_WOULD_BLOCK_SOCKET && WaitReadable(c->socket))
            continue;
        return r;
    }
}

// A scripted server of tests/support/servers started without a client: it
// prints its port first, then its notes until the connection is over.
struct ScriptedPeer {
    FILE *pipe = nullptr;
    int port = 0;
    bool Start(const std::string &script, const std::string &arguments)
    {
        pipe = popen(("/usr/bin/python3 " + TestPaths_Source() + "/tests/support/servers/" + script + " " +
                      arguments + " -- 2>&1")
                         .c_str(),
                     "r");
        char line[64];
        return pipe && fgets(line, sizeof line, pipe) && std::sscanf(line, "port %d", &port) == 1;
    }
    // Everything it printed after its port, once it is done.
    std::string Output()
    {
        std::string text;
        char buffer[512];
        size_t n;
        while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        return text;
    }
    ~ScriptedPeer()
    {
        if (pipe)
            pclose(pipe);
    }
};

// A suite whose keys and certificates are made once, in a folder of their
// own, and whose tests each free their client context.
struct CredentialsTest : EngineTest {
    inline static Credentials *credentials = nullptr;
    // Makes the credentials, then runs more (shell commands, none when
    // empty) in their folder: no credentials when either fails.
    static void MakeCredentials(const std::string &more)
    {
        credentials = new Credentials;
        if (!credentials->Make() || (!more.empty() && tls_test::Run("cd " + credentials->dir + " && " + more) != 0)) {
            delete credentials;
            credentials = nullptr;
        }
    }
    static void SetUpTestSuite() { MakeCredentials(""); }
    static void TearDownTestSuite()
    {
        delete credentials;
        credentials = nullptr;
    }
    SslContext *context = nullptr;
    void TearDown() override
    {
        Ssl_FreeContext(context);
        EngineTest::TearDown();
    }
    std::string Path(const std::string &name) const { return credentials->dir + "/" + name; }
    // The scripted servers' arguments: the RSA certificate and key, then the scenario.
    std::string RsaPeer(const std::string &scenario) const
    {
        return Path("rsa.pem") + " " + Path("rsa.key") + " " + scenario;
    }
};

}  // namespace tls_test
