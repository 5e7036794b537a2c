// The qvtls tool against servers that push: a hostile server on loopback
// flooding warning alerts before its hello, and openssl s_server asking
// for a renegotiation in the middle of a connection.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/tls/ssl_client.h"

#include "support/test_host.h"
#include "support/test_paths.h"
#include "ssl_connection_steps.h"
#include "tls_loopback.h"

using namespace tls_test;

namespace {

// A program with its standard input and output on pipes (standard error
// joins the output).
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string output;

    bool Start(const std::vector<std::string> &arguments)
    {
        int input[2], output_pipe[2];
        if (pipe(input) != 0 || pipe(output_pipe) != 0)
            return false;
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            dup2(input[0], 0);
            dup2(output_pipe[1], 1);
            dup2(output_pipe[1], 2);
            close(input[1]);
            close(output_pipe[0]);
            std::vector<char *> argv;
            for (const std::string &a : arguments)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(input[0]);
        close(output_pipe[1]);
        in = input[1];
        out = output_pipe[0];
        return true;
    }
    // Waits until the output holds text; false when the program ends first
    // or nothing comes within the event wait.
    bool WaitFor(const std::string &text)
    {
        while (output.find(text) == std::string::npos) {
            pollfd p = {out, POLLIN, 0};
            if (poll(&p, 1, kEventWaitMs) <= 0)
                return false;
            char buffer[4096];
            ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            output.append(buffer, (size_t)n);
        }
        return true;
    }
    bool Write(const std::string &text) { return write(in, text.data(), text.size()) == (ssize_t)text.size(); }
    // Closes its input, reads its output to the end and waits for it: the
    // exit status, or -1.
    int Finish()
    {
        if (in >= 0)
            close(in);
        in = -1;
        for (;;) {
            pollfd p = {out, POLLIN, 0};
            if (poll(&p, 1, kEventWaitMs) <= 0)
                break;
            char buffer[4096];
            ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0)
                break;
            output.append(buffer, (size_t)n);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid)
            return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~Child()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (in >= 0)
            close(in);
        if (out >= 0)
            close(out);
    }
};

std::string Qvtls() { return TestPaths_Tools() + "/qvtls"; }

struct HostileServer : CredentialsTest {};

// A server that answers the hello with warning alerts without end (a
// million would hold the client for seconds of CPU): the client ends the
// handshake after a handful with an error that says so and a fatal
// unexpected_message, and hangs up while the server is still sending.
TEST_F(HostileServer, WarningAlertFloodEndsTheHandshake)
{
    Child server;
    ASSERT_TRUE(server.Start({"python3", TestPaths_Source() + "/tests/engine/tls/protocol/alert_flood_server.py"}));
    ASSERT_TRUE(server.WaitFor("\n")) << server.output;
    int port = std::atoi(server.output.c_str() + server.output.find("port ") + 5);
    ASSERT_GT(port, 0) << server.output;
    Child client;
    ASSERT_TRUE(client.Start({Qvtls(), "127.0.0.1", std::to_string(port), "localhost"}));
    EXPECT_EQ(client.Finish(), (-SSL_ERROR_ALERT_FLOOD) & 0xff) << client.output;
    EXPECT_NE(client.output.find("too many warning alerts"), std::string::npos) << client.output;
    ASSERT_TRUE(server.WaitFor("client sent")) << server.output;
    size_t at = server.output.find("left after ");
    ASSERT_NE(at, std::string::npos) << server.output;
    EXPECT_LT(std::atol(server.output.c_str() + at + 11), 1000000L) << server.output;
    // The fatal alert: type 21, then level 2 and unexpected_message (10).
    EXPECT_NE(server.output.find("0202" "0a"), std::string::npos) << server.output;
    server.Finish();
}

// s_server asks for a renegotiation ("r" on its input) after the first
// data: qvtls renegotiates (the server supports secure renegotiation) and
// carries data both ways afterwards instead of waiting for a server that
// waits for it.
TEST_F(HostileServer, RenegotiationAskedByTheServerGoesThrough)
{
    Server server;
    ASSERT_TRUE(server.Start({"-cert", Path("ec.pem"), "-key", Path("ec.key"), "-tls1_2", "-msg", "-naccept", "1"}));
    Child client;
    ASSERT_TRUE(client.Start({Qvtls(), "--trust", Path("trust.pem"), "127.0.0.1", std::to_string(server.port),
                              "localhost"}));
    ASSERT_TRUE(client.WaitFor("resumed 0\n")) << client.output;
    ASSERT_TRUE(client.Write("before\n"));
    ASSERT_TRUE(server.WaitFor("before\n")) << server.output;
    server.output.clear();
    ASSERT_EQ(write(server.in, "r\n", 2), 2);
    // The server's HelloRequest, then the client's new hello.
    ASSERT_TRUE(server.WaitFor("HelloRequest")) << server.output;
    ASSERT_TRUE(server.WaitFor("ClientHello")) << server.output;
    ASSERT_EQ(write(server.in, "after\n", 6), 6);
    EXPECT_TRUE(client.WaitFor("after\n")) << client.output;
    ASSERT_TRUE(client.Write("again\n"));
    EXPECT_TRUE(server.WaitFor("again\n")) << server.output;
    EXPECT_EQ(client.Finish(), 0) << client.output;
}

}  // namespace
