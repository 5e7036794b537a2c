// nginx.cpp: starting and stopping nginx on loopback for tests.
//
// The port is found by binding port 0 and closing the socket just before
// nginx starts; when nginx loses that race it exits at once and the start
// is tried again with a new port (three times). The server is taken as
// started only once its pid file names it, as another server may answer
// on the port meanwhile.
#include "support/nginx.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

const char kNginx[] = "/usr/sbin/nginx";

int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, (sockaddr *)&address, sizeof address) == 0 &&
        getsockname(fd, (sockaddr *)&address, &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool Accepts(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, (sockaddr *)&address, sizeof address) == 0;
    close(fd);
    return ok;
}

// nginx logs a request in the same turn of its single event loop that sends
// the request's last bytes, so once it has answered a later request every
// response a client has read in full is in the log. The answering location
// logs nothing itself.
const char kSettlePath[] = "/.qv-settle";

void Settle(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return;
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string request = std::string("GET ") + kSettlePath + " HTTP/1.0\r\n\r\n";
    if (connect(fd, (sockaddr *)&address, sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t)request.size()) {
        char buffer[512];
        while (recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }
    close(fd);
}

bool MakeDirs(const std::string &path)
{
    for (size_t at = 1; at != std::string::npos;) {
        at = path.find('/', at + 1);
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

std::string Config(const NginxServer *server, int port, const std::string &server_text)
{
    const std::string &p = server->prefix;
    std::ostringstream c;
    if (geteuid() == 0)
        c << "user root;\n";   // the document root lives in a private temporary folder
    c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "pid " << p << "/nginx.pid;\nerror_log " << p << "/error.log;\n"
      << "events { worker_connections 256; }\n"
      << "http {\n"
      << "  types { text/html html; text/plain txt; image/png png; image/gif gif;"
         " application/octet-stream bin; }\n"
      << "  default_type application/octet-stream;\n"
      << "  log_format qv '$connection|$connection_requests|$request_method|$request_uri|"
         "$status|$pipe|$body_bytes_sent|$http_accept_encoding|$http_cookie|$http_referer|"
         "$http_if_none_match|$http_if_modified_since|$http_range|$http_if_range|$ssl_client_s_dn';\n"
      << "  access_log " << p << "/access.log qv;\n"
      << "  client_body_temp_path " << p << "/tmp/body;\n"
      << "  proxy_temp_path " << p << "/tmp/proxy;\n"
      << "  fastcgi_temp_path " << p << "/tmp/fastcgi;\n"
      << "  uwsgi_temp_path " << p << "/tmp/uwsgi;\n"
      << "  scgi_temp_path " << p << "/tmp/scgi;\n"
      << "  sendfile on;\n  keepalive_timeout 30s;\n  keepalive_requests 1000;\n"
      << "  gzip on;\n  gzip_types text/plain;\n  gzip_min_length 1;\n"
      << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << server->root << ";\n"
      << "    location = " << kSettlePath << " { stub_status; access_log off; }\n"
      << server_text << "\n  }\n}\n";
    return c.str();
}

// Whether nginx wrote its pid file: it does so only once it holds its
// port, so before that a connection may reach another server that took
// the port first.
bool WrotePid(const NginxServer *server, pid_t pid)
{
    std::ifstream in(server->prefix + "/nginx.pid");
    long written = 0;
    return (bool)(in >> written) && written == (long)pid;
}

bool TryStart(NginxServer *server, const std::string &server_text)
{
    int port = server->fixed_port ? server->fixed_port : FreePort();
    if (!port)
        return false;
    std::string conf = server->prefix + "/nginx.conf";
    std::ofstream(conf) << Config(server, port, server_text);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // The server goes with the test: a test that crashes leaves no
        // server behind holding its output open.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        std::string log = server->prefix + "/stderr.log";
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execl(kNginx, kNginx, "-p", server->prefix.c_str(), "-c", conf.c_str(), (char *)nullptr);
        _exit(127);
    }
    for (int i = 0; i < 200; i++) {
        if (WrotePid(server, pid) && Accepts(port)) {
            server->pid = pid;
            server->port = port;
            return true;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return false;   // exited: the port was taken, or the configuration is wrong
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

}  // namespace

bool Nginx_Available() { return access(kNginx, X_OK) == 0; }

bool Nginx_Start(NginxServer *server, const std::string &server_text)
{
    char folder[] = "/tmp/qvnginx.XXXXXX";
    if (!Nginx_Available() || !mkdtemp(folder))
        return false;
    server->prefix = folder;
    server->root = server->prefix + "/root";
    if (!MakeDirs(server->root) || !MakeDirs(server->prefix + "/tmp"))
        return false;
    for (int attempt = 0; attempt < 3; attempt++) {
        if (TryStart(server, server_text))
            return true;
    }
    std::ifstream in(server->prefix + "/stderr.log");
    std::string line;
    while (std::getline(in, line))
        fprintf(stderr, "nginx: %s\n", line.c_str());
    Nginx_Stop(server);
    return false;
}

void Nginx_Stop(NginxServer *server)
{
    if (server->pid > 0) {
        kill(server->pid, SIGTERM);
        int status = 0;
        bool gone = false;
        for (int i = 0; i < 100 && !gone; i++) {
            gone = waitpid(server->pid, &status, WNOHANG) == server->pid;
            if (!gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!gone) {
            kill(server->pid, SIGKILL);
            waitpid(server->pid, &status, 0);
        }
    }
    server->pid = -1;
    if (!server->prefix.empty() && server->prefix.rfind("/tmp/qvnginx.", 0) == 0) {
        std::string command = "rm -rf '" + server->prefix + "'";
        int ignored = system(command.c_str());
        (void)ignored;
    }
    server->prefix.clear();
}

bool Nginx_WriteFile(const NginxServer *server, const std::string &path, const std::string &bytes)
{
    std::string full = server->root + "/" + path;
    size_t slash = full.rfind('/');
    if (!MakeDirs(full.substr(0, slash)))
        return false;
    std::ofstream out(full, std::ios::binary);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    return (bool)out;
}

namespace {

// The log's "\xHH" escapes (nginx writes quotes and control bytes so) undone.
std::string Unescape(const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); i++) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] == 'x') {
            out += (char)std::stoi(field.substr(i + 2, 2), nullptr, 16);
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

}  // namespace

std::vector<NginxRequest> Nginx_Log(const NginxServer *server)
{
    std::vector<NginxRequest> requests;
    if (server->port)
        Settle(server->port);
    std::ifstream in(server->prefix + "/access.log");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '|');)
            f.push_back(field);
        if (f.size() < 10)
            continue;
        NginxRequest r;
        r.connection = atol(f[0].c_str());
        r.number = atol(f[1].c_str());
        r.method = f[2];
        r.uri = f[3];
        r.status = atoi(f[4].c_str());
        r.pipelined = f[5] == "p";
        r.bytes = atol(f[6].c_str());
        r.accept_encoding = f[7];
        r.cookie = f[8];
        r.referer = f[9];
        if (f.size() >= 14) {
            r.if_none_match = Unescape(f[10]);
            r.if_modified_since = f[11];
            r.range = f[12];
            r.if_range = Unescape(f[13]);
        }
        if (f.size() >= 15)
            r.client_subject = f[14];
        requests.push_back(r);
    }
    return requests;
}

std::string Nginx_Url(const NginxServer *server, const std::string &path)
{
    return "http://127.0.0.1:" + std::to_string(server->port) + path;
}
