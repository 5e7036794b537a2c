// tls_loopback.h: openssl s_server started on loopback for the client's
// tests, with keys and certificates the test makes at run time, and a
// client connection driven over a non-blocking socket.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/dates.h"
#include "engine/tls/ssl_client.h"

namespace tls_test {

// Longest a test waits for one event from a peer process, in ms: a
// safeguard against a hung peer, never a pacing delay.
constexpr int kEventWaitMs = 30000;

inline std::string TempDir()
{
    char pattern[] = "/tmp/qv_tls_XXXXXX";
    const char *dir = mkdtemp(pattern);
    return dir ? dir : "";
}

inline int Run(const std::string &command) { return std::system(command.c_str()); }

// The wall clock for certificate validity (the test host's clock is fixed).
inline int WallCalendar(DateTime *now, void *)
{
    time_t t = time(nullptr);
    now->days = (int32_t)(t / 86400);
    now->ms = (int32_t)(t % 86400) * 1000;
    return 1;
}

// Keys and self-signed certificates for "localhost", made with openssl req.
struct Credentials {
    std::string dir;
    bool Make()
    {
        dir = TempDir();
        if (dir.empty())
            return false;
        std::string common = " -x509 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost";
        return Run("cd " + dir + " && openssl req -newkey rsa:2048 -keyout rsa.key -out rsa.pem" + common +
                   " >/dev/null 2>&1") == 0 &&
               Run("cd " + dir + " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -keyout ec.key" +
                   " -out ec.pem" + common + " >/dev/null 2>&1") == 0 &&
               Run("cd " + dir + " && openssl req -x509 -nodes -days 2 -subj /CN=client -newkey rsa:2048" +
                   " -keyout client.key -out client.pem >/dev/null 2>&1 && openssl rsa -in client.key -traditional" +
                   " -outform DER -out client.key.der >/dev/null 2>&1 && openssl x509 -in client.pem -outform DER" +
                   " -out client.der") == 0 &&
               Run("cd " + dir + " && cat rsa.pem ec.pem > trust.pem") == 0;
    }
    ~Credentials()
    {
        if (!dir.empty())
            Run("rm -rf " + dir);
    }
};

// openssl s_server on 127.0.0.1 with an ephemeral port, or on the port
// given (a second server where a first one stood).
struct Server {
    pid_t pid = -1;
    int out = -1;          // the server's standard output and error
    int in = -1;           // its standard input, held open (it stops at the input's end)
    int port = 0;
    std::string output;    // everything it wrote so far

    bool Start(const std::vector<std::string> &arguments, int fixed_port = 0)
    {
        const std::string address = "127.0.0.1:" + std::to_string(fixed_port);
        int fds[2], input[2];
        if (pipe(fds) != 0)
            return false;
        if (pipe(input) != 0) {
            close(fds[0]);
            close(fds[1]);
            return false;
        }
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            dup2(input[0], 0);
            close(fds[0]);
            close(input[1]);
            std::vector<char *> argv;
            static char openssl[] = "openssl", s_server[] = "s_server", accept[] = "-accept";
            argv.push_back(openssl);
            argv.push_back(s_server);
            argv.push_back(accept);
            argv.push_back(const_cast<char *>(address.c_str()));
            for (const std::string &a : arguments)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execvp("openssl", argv.data());
            _exit(127);
        }
        close(fds[1]);
        close(input[0]);
        out = fds[0];
        in = input[1];
        // Wait for its ACCEPT line (which names the port only when it chose it).
        while (port == 0) {
            if (!ReadMore())
                return false;
            if (fixed_port && output.find("ACCEPT\n") != std::string::npos) {
                port = fixed_port;
                break;
            }
            size_t at = output.find("ACCEPT ");
            size_t end = at == std::string::npos ? at : output.find('\n', at);
            if (end != std::string::npos) {
                size_t colon = output.rfind(':', end);
                port = std::atoi(output.c_str() + colon + 1);
                if (port == 0)
                    return false;
            }
        }
        return true;
    }
    // Reads what the server wrote next (waits for it); false at its end.
    bool ReadMore()
    {
        pollfd p = {out, POLLIN, 0};
        if (poll(&p, 1, kEventWaitMs) <= 0)
            return false;
        char buffer[4096];
        ssize_t n = read(out, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        output.append(buffer, (size_t)n);
        return true;
    }
    // Waits until the output holds text; false when the server ends first.
    bool WaitFor(const std::string &text)
    {
        while (output.find(text) == std::string::npos)
            if (!ReadMore())
                return false;
        return true;
    }
    ~Server()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
        if (in >= 0)
            close(in);
    }
};

// A non-blocking TCP socket to 127.0.0.1:port.
inline int Connect(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

inline int32_t SocketReceive(int32_t socket, uint8_t *buffer, int32_t length, void *)
{
    ssize_t n = recv(socket, buffer, (size_t)length, 0);
    if (n > 0)
        return (int32_t)n;
    if (n == 0)
        return 0;
    return errno == EAGAIN || errno == EWOULDBLOCK ? SSL_ERROR_WOULD_BLOCK_SOCKET : -1;
}

inline int32_t SocketSend(int32_t socket, const uint8_t *bytes, int32_t length, void *)
{
    ssize_t n = send(socket, bytes, (size_t)length, MSG_NOSIGNAL);
    if (n > 0)
        return (int32_t)n;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
}

// Waits until the socket is readable (the only thing a step waits for).
inline bool WaitReadable(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, kEventWaitMs) > 0;
}

// Steps until the handshake ends: 0, or the error.
inline int32_t Handshake(SslConnection *c)
{
    for (;;) {
        int32_t r = Ssl_Step(c);
        if (r == SSL_WOULD_BLOCK)
            continue;
        if (r == SSL_ERROR_WOULD_BLOCK_SOCKET) {
            if (!WaitReadable(c->socket))
                return r;
            continue;
        }
        return r;
    }
}

// Writes all bytes, then reads until the text read ends with a line end.
inline bool WriteAll(SslConnection *c, const std::string &text)
{
    size_t at = 0;
    while (at < text.size()) {
        int32_t r = Ssl_Write(c, (const uint8_t *)text.data() + at, (int32_t)(text.size() - at));
        if (r > 0)
            at += (size_t)r;
        else if (r != SSL_WOULD_BLOCK && r != SSL_ERROR_WOULD_BLOCK_SOCKET)
            return false;
    }
    return true;
}

inline int32_t ReadLine(SslConnection *c, std::string *line)
{
    line->clear();
    while (line->empty() || line->back() != '\n') {
        uint8_t buffer[512];
        int32_t r = Ssl_Read(c, buffer, sizeof buffer);
        if (r > 0) {
            line->append((const char *)buffer, (size_t)r);
        } else if (r == SSL_ERROR_WOULD_BLOCK_SOCKET) {
            if (!WaitReadable(c->socket))
                return r;
        } else if (r != SSL_WOULD_BLOCK) {
            return r;
        }
    }
    return SSL_OK;
}

inline std::string Hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t k = 0; k < n; k++) {
        s += digits[p[k] >> 4];
        s += digits[p[k] & 15];
    }
    return s;
}

inline std::string FileText(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace tls_test
