// nginx.h: nginx on loopback for tests and benchmarks.
//
// Nginx_Start runs /usr/sbin/nginx (Debian's nginx-light) in the
// foreground with a configuration of its own in a fresh temporary prefix:
// one process, 127.0.0.1 on an ephemeral port, HTTP/1.1 with keep-alive,
// gzip on for text/plain, a document root the caller fills, and an access
// log whose lines name the connection, the request's number on it, the
// method, the URI, the status, whether the request arrived pipelined and
// some request headers (codings, cookie, referrer, validation headers)
// and the subject of the client certificate of an https request.
// The caller adds location blocks (redirects, fixed statuses) as text.
// Nginx_Stop ends the process and removes the prefix.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct NginxServer {
    pid_t pid = -1;
    int port = 0;
    std::string prefix;   // temporary folder: configuration, logs, temp paths
    std::string root;     // document root (prefix + "/root")
    int fixed_port = 0;   // nonzero: listen on this port (a second server where a first stood)
};

// One line of the access log.
struct NginxRequest {
    long connection = 0;  // nginx's connection serial number
    long number = 0;      // the request's number on its connection (1, 2, ...)
    std::string method;
    std::string uri;
    int status = 0;
    bool pipelined = false;
    long bytes = 0;       // body bytes sent
    std::string accept_encoding;   // the request's header values, "-" when absent
    std::string cookie;
    std::string referer;
    std::string if_none_match;     // validation headers, "-" when absent
    std::string if_modified_since;
    std::string range;
    std::string if_range;
    std::string client_subject;    // $ssl_client_s_dn, "-" without a client certificate
};

// True when the nginx binary is installed.
bool Nginx_Available();
// Starts nginx; `server_text` goes inside the server block (location
// blocks and directives). Waits (at most 10 s) until the port accepts
// connections. False with nothing left running when it did not start.
bool Nginx_Start(NginxServer *server, const std::string &server_text = std::string());
// Stops nginx (bounded wait, then kill) and removes the prefix.
void Nginx_Stop(NginxServer *server);
// Writes a file under the document root (folders made as needed).
bool Nginx_WriteFile(const NginxServer *server, const std::string &path, const std::string &bytes);
// The access log so far, in order: every response a client has read in
// full is in it.
std::vector<NginxRequest> Nginx_Log(const NginxServer *server);
// "http://127.0.0.1:PORT" + path.
std::string Nginx_Url(const NginxServer *server, const std::string &path);
