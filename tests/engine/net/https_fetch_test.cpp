// https_fetch_test.cpp: qvfetch over https against nginx with ssl on
// loopback, with a root and server certificates the test makes and the root
// given as a trust folder: bytes, verification and connection reuse.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "engine/tls/protocol/tls_loopback.h"
#include "support/command_output.h"
#include "support/net_host.h"
#include "support/nginx.h"
#include "support/test_paths.h"

namespace {

int Shell(const std::string &command) { return std::system(command.c_str()); }

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A root, and an RSA and an ECDSA server certificate for 127.0.0.1 that it
// signed, in a fresh folder; the root alone in trust/.
struct Pki {
    std::string dir;
    bool Make()
    {
        char pattern[] = "/tmp/qv_https_XXXXXX";
        const char *made = mkdtemp(pattern);
        if (!made)
            return false;
        dir = made;
        std::string q = " >/dev/null 2>&1";
        std::string cd = "cd " + dir + " && ";
        if (Shell(cd + "mkdir trust && openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out trust/root.pem"
                     " -days 2 -subj /CN=qv-test-root -addext basicConstraints=critical,CA:TRUE"
                     " -addext keyUsage=keyCertSign,cRLSign" + q) != 0)
            return false;
        if (Shell(cd + "printf 'subjectAltName=IP:127.0.0.1\\n' > ext") != 0)
            return false;
        for (const char *kind : {"rsa", "ec"}) {
            std::string key = std::string(kind) == "rsa" ? "-newkey rsa:2048" : "-newkey ec -pkeyopt ec_paramgen_curve:P-256";
            std::string k = kind;
            if (Shell(cd + "openssl req " + key + " -nodes -keyout " + k + ".key -out " + k + ".csr -subj /CN=127.0.0.1" +
                    q + " && openssl x509 -req -in " + k + ".csr -CA trust/root.pem -CAkey root.key -CAcreateserial" +
                    " -out " + k + ".pem -days 2 -extfile ext" + q) != 0)
                return false;
        }
        return true;
    }
    ~Pki()
    {
        if (!dir.empty())
            Shell("rm -rf " + dir);
    }
};

struct HttpsFetchTest : ::testing::Test {
    Pki pki;
    NginxServer server;
    void SetUp() override
    {
        if (!Nginx_Available())
            GTEST_SKIP() << "nginx is not installed";
        ASSERT_TRUE(pki.Make()) << "openssl could not make the certificates";
    }
    void TearDown() override { Nginx_Stop(&server); }
    bool Start(const std::string &kind, const std::string &extra = std::string())
    {
        std::string text = "    ssl on;\n    ssl_certificate " + pki.dir + "/" + kind + ".pem;\n    ssl_certificate_key " +
                           pki.dir + "/" + kind + ".key;\n" + extra;
        return Nginx_Start(&server, text);
    }
    std::string Url(const std::string &path)
    {
        return "https://127.0.0.1:" + std::to_string(server.port) + path;
    }
    // Runs qvfetch with the arguments: its exit status; standard output and
    // error in the files out and err.
    int Fetch(const std::string &arguments)
    {
        std::string command = TestPaths_Tools() + "/qvfetch " + arguments + " > " + pki.dir + "/out 2> " + pki.dir + "/err";
        int status = Shell(command);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Each key kind, with and without the test's root: with it the file's bytes
// arrive whole with the status line; without it the unknown root fails the
// handshake (no one is asked) and the load reports that reason.
TEST_F(HttpsFetchTest, FetchesFilesWithATrustFolder)
{
    struct Case {
        const char *kind;
        bool trust;
        int status;
        const char *error;
    } cases[] = {
        {"rsa", true, 0, "HTTP/1.1 200 OK"},
        {"ec", true, 0, "HTTP/1.1 200 OK"},
        {"rsa", false, 1, "error -1204 (TLS: the server's certificate has no trusted root)"},
        {"ec", false, 1, "error -1204 (TLS: the server's certificate has no trusted root)"},
    };
    std::string bytes;
    for (int i = 0; i < 300000; i++)
        bytes.push_back((char)(((uint32_t)i * 7919u) >> 3));
    for (const Case &t : cases) {
        SCOPED_TRACE(std::string(t.kind) + (t.trust ? " trusted" : " untrusted"));
        ASSERT_TRUE(Start(t.kind));
        ASSERT_TRUE(Nginx_WriteFile(&server, "file.bin", bytes));
        std::string trust = t.trust ? "--trust " + pki.dir + "/trust " : std::string();
        EXPECT_EQ(t.status, Fetch(trust + Url("/file.bin")));
        std::string err = ReadFile(pki.dir + "/err");
        EXPECT_NE(std::string::npos, err.find(t.error)) << err;
        std::string out = ReadFile(pki.dir + "/out");
        if (t.status == 0) {
            EXPECT_TRUE(out == bytes) << out.size();
            // curl, given the same root, agrees on the bytes.
            EXPECT_TRUE(CommandOutput("curl -s --cacert " + pki.dir + "/trust/root.pem " + Url("/file.bin")) == bytes);
        } else {
            EXPECT_TRUE(out.empty()) << out.size();
        }
        Nginx_Stop(&server);
    }
}

// 200 requests to one server, one load at a time, share one TLS connection
// kept alive (nginx's connection numbers in its log).
TEST_F(HttpsFetchTest, TwoHundredRequestsUseOneConnection)
{
    ASSERT_TRUE(Start("ec"));
    ASSERT_TRUE(Nginx_WriteFile(&server, "a.txt", "small body\n"));
    std::string list = pki.dir + "/urls";
    {
        std::ofstream urls(list);
        for (int i = 0; i < 199; i++)
            urls << Url("/a.txt?" + std::to_string(i)) << "\n";
    }
    ASSERT_EQ(0, Fetch("--ahead 1 --trust " + pki.dir + "/trust --urls " + list + " " + Url("/a.txt")));
    // The log's own settling request (plain HTTP to the TLS port) is not ours.
    std::set<long> connections;
    size_t requests = 0;
    for (const NginxRequest &r : Nginx_Log(&server)) {
        if (r.uri.rfind("/a.txt", 0) != 0)
            continue;
        requests++;
        EXPECT_EQ(200, r.status) << r.uri;
        connections.insert(r.connection);
    }
    EXPECT_EQ(200u, requests);
    EXPECT_EQ(1u, connections.size());
}

// A page in a window through the engine context's own network: with the
// root trusted the load reports its states 2 to 6 in order and the page
// arrives; without it the user is asked about the unknown root, and
// refusing fails the load with the rejection's code.
TEST_F(HttpsFetchTest, WindowLoadsAnHttpsPage)
{
    ASSERT_TRUE(Start("rsa"));
    const std::string page = "<html><body>secure page</body></html>";
    ASSERT_TRUE(Nginx_WriteFile(&server, "a.html", page));
    struct Case {
        bool trust;
        int status;
        std::vector<std::string> expected;  // in this order among the lines
    } cases[] = {
        {true, 0, {"state=2", "state=3", "state=4", "state=5", "state=6"}},
        {false, 1, {"state=2", "kind 8 flags=0x1 chain=1", "kind 29 status=-204"}},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.trust ? "trusted" : "untrusted");
        std::string trust = t.trust ? "--trust " + pki.dir + "/trust " : std::string("--refuse-certs ");
        EXPECT_EQ(t.status, Fetch("--window " + trust + Url("/a.html")));
        std::string out = ReadFile(pki.dir + "/out");
        size_t at = 0;
        for (const std::string &e : t.expected) {
            size_t found = out.find(e, at);
            EXPECT_NE(std::string::npos, found) << e << "\n" << out;
            if (found != std::string::npos)
                at = found;
        }
        std::string err = ReadFile(pki.dir + "/err");
        if (t.trust)
            EXPECT_NE(std::string::npos, err.find(std::to_string(page.size()) + " bytes reached")) << err;
    }
}

// The response's chain is kept with it: each fetch names it, and a revisit
// with the same data folder answered from the cache alone (nginx stopped)
// gives the same bytes and the same chain.
TEST_F(HttpsFetchTest, RevisitFromTheCacheKeepsTheChain)
{
    ASSERT_TRUE(Start("rsa"));
    const std::string page = "<html><body>kept</body></html>";
    ASSERT_TRUE(Nginx_WriteFile(&server, "a.html", page));
    const std::string url = Url("/a.html");
    const std::string data = pki.dir + "/data";
    ASSERT_EQ(0, Shell("mkdir " + data));
    const std::string chain = "qvfetch: " + url + ": chain 1 flags 0x0 leaf 127.0.0.1\n";
    ASSERT_EQ(0, Fetch("--data " + data + " --trust " + pki.dir + "/trust " + url));
    EXPECT_EQ(page, ReadFile(pki.dir + "/out"));
    EXPECT_NE(std::string::npos, ReadFile(pki.dir + "/err").find(chain)) << ReadFile(pki.dir + "/err");
    Nginx_Stop(&server);
    ASSERT_EQ(0, Fetch("--data " + data + " --cache-only " + url)) << ReadFile(pki.dir + "/err");
    EXPECT_EQ(page, ReadFile(pki.dir + "/out"));
    EXPECT_NE(std::string::npos, ReadFile(pki.dir + "/err").find(chain)) << ReadFile(pki.dir + "/err");
}

// Pages loaded in turn into one window: the secure handshake is reported
// (kind 24 state 2) once for each connection nginx saw, whether the
// connection is kept for the next page or nginx closes it after each.
TEST_F(HttpsFetchTest, HandshakeReportedOncePerNewConnection)
{
    const std::vector<std::string> pages = {"/a.html", "/b.html", "/c.html"};
    for (const char *extra : {"", "    keepalive_requests 1;\n"}) {
        SCOPED_TRACE(extra);
        ASSERT_TRUE(Start("rsa", extra));
        std::string urls;
        for (const std::string &page : pages) {
            ASSERT_TRUE(Nginx_WriteFile(&server, page.substr(1), "<html><body>" + page + "</body></html>"));
            urls += " " + Url(page);
        }
        ASSERT_EQ(0, Fetch("--window --trust " + pki.dir + "/trust" + urls));
        std::istringstream lines(ReadFile(pki.dir + "/out"));
        int handshakes = 0;
        for (std::string line; std::getline(lines, line);)
            handshakes += line.rfind("kind 24 ", 0) == 0 && line.find(" state=2") != std::string::npos;
        std::set<long> connections;
        size_t served = 0;
        for (const NginxRequest &r : Nginx_Log(&server)) {
            if (std::find(pages.begin(), pages.end(), r.uri) != pages.end()) {
                connections.insert(r.connection);
                served++;
            }
        }
        EXPECT_EQ(pages.size(), served);
        EXPECT_EQ((int)connections.size(), handshakes);
        EXPECT_EQ(*extra ? pages.size() : 1u, connections.size());
        Nginx_Stop(&server);
    }
}

// Each TLS failure is named by qvfetch with its own code and the status
// table's text: a chain no trusted root issued, a certificate for another
// name, a server that ends the handshake with an alert, named in words (it
// wants a client certificate; it speaks only TLS 1.3).
TEST_F(HttpsFetchTest, TlsFailuresAreNamedByTheirReason)
{
    const std::string trust = "--trust " + pki.dir + "/trust ";
    const std::vector<std::string> rsa = {"-cert", pki.dir + "/rsa.pem", "-key", pki.dir + "/rsa.key", "-www",
                                          "-naccept", "1"};
    const struct {
        const char *name;
        std::vector<std::string> server;
        std::string options, host;
        const char *error;
    } cases[] = {
        {"unknown root", {"-tls1_2"}, "", "127.0.0.1", "error -1204 (TLS: the server's certificate has no trusted root)"},
        {"another name", {"-tls1_2"}, trust, "localhost",
         "error -1220 (TLS: the server's certificate was issued for another host name)"},
        {"client certificate required",
         {"-tls1_2", "-Verify", "1", "-verify_return_error"},
         trust,
         "127.0.0.1",
         "error -1440 (TLS: the server sent the alert handshake_failure (40): it accepts none of the security "
         "settings offered, or it wants a client certificate)"},
        {"TLS 1.3 only", {"-tls1_3"}, trust, "127.0.0.1",
         "error -1470 (TLS: the server sent the alert protocol_version (70): it refuses the protocol versions "
         "offered)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = rsa;
        arguments.insert(arguments.end(), c.server.begin(), c.server.end());
        tls_test::Server peer;
        ASSERT_TRUE(peer.Start(arguments)) << peer.output;
        EXPECT_EQ(1, Fetch(c.options + "https://" + c.host + ":" + std::to_string(peer.port) + "/"));
        std::string err = ReadFile(pki.dir + "/err");
        EXPECT_NE(std::string::npos, err.find(c.error)) << err;
        EXPECT_EQ(std::string::npos, err.find("(unknown)")) << err;
        EXPECT_EQ(std::string::npos, err.find("SSL handshake")) << err;
    }
}

// The version setting against s_server limited to one version, as the
// browser applies it: by default (TLS 1.2 alone) a TLS 1.0 or 1.1 server is
// refused with the version's own code and words and never served; the TLS
// 1.0 switch reaches both and each response names the protocol in use; the
// SSL 3.0 switch does not reach a TLS 1.0 server.
TEST_F(HttpsFetchTest, ProtocolVersionsFollowTheSetting)
{
    const std::string trust = "--trust " + pki.dir + "/trust ";
    const std::vector<std::string> rsa = {"-cert", pki.dir + "/rsa.pem", "-key", pki.dir + "/rsa.key", "-www",
                                          "-naccept", "1", "-cipher", "DEFAULT:@SECLEVEL=0"};
    const char *refused = "error -1121 (TLS: the server chose a protocol version that is switched off";
    const struct {
        const char *server;
        const char *setting;       // --ssl-versions, empty: the default
        int status;
        const char *expected;      // on standard error
    } cases[] = {
        {"-tls1", "", 1, refused},
        {"-tls1_1", "", 1, refused},
        {"-tls1", "--ssl-versions 2 ", 1, refused},
        {"-tls1", "--ssl-versions 4 ", 0, "protocol TLS 1.0"},
        {"-tls1_1", "--ssl-versions 4 ", 0, "protocol TLS 1.1"},
        {"-tls1_2", "", 0, "protocol TLS 1.2"},
        {"-tls1_2", "--ssl-versions 7 ", 0, "protocol TLS 1.2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.server) + " " + c.setting);
        std::vector<std::string> arguments = rsa;
        arguments.push_back(c.server);
        tls_test::Server peer;
        ASSERT_TRUE(peer.Start(arguments)) << peer.output;
        const std::string url = "https://127.0.0.1:" + std::to_string(peer.port) + "/";
        EXPECT_EQ(c.status, Fetch(trust + c.setting + url));
        std::string err = ReadFile(pki.dir + "/err");
        EXPECT_NE(std::string::npos, err.find(c.expected)) << err;
        if (c.status == 0) {
            EXPECT_NE(std::string::npos, ReadFile(pki.dir + "/out").find("s_server")) << ReadFile(pki.dir + "/out");
        } else {
            EXPECT_TRUE(ReadFile(pki.dir + "/out").empty());
            EXPECT_TRUE(peer.WaitFor("protocol version")) << peer.output;
        }
    }
}

// A server that hangs up right after the ClientHello: the load fails with
// the hang-up's own code after that one connection (no second try with
// other protocol versions).
TEST_F(HttpsFetchTest, ServerClosingOnTheHelloFailsAfterOneConnection)
{
    LoopbackServer closer;
    ASSERT_TRUE(LoopbackServer_Start(&closer, {NetHost_ServerScript("hello_closing_server.py")}));
    std::string url = "https://127.0.0.1:" + std::to_string(closer.port) + "/";
    EXPECT_EQ(1, Fetch("--trust " + pki.dir + "/trust " + url));
    std::string err = ReadFile(pki.dir + "/err");
    EXPECT_NE(std::string::npos, err.find("error -1112 (TLS: the server hung up on the hello")) << err;
    std::vector<std::string> log = LoopbackServer_Ask(&closer, "log");
    LoopbackServer_Stop(&closer);
    EXPECT_EQ(std::vector<std::string>{"hello 22"}, log);
}

// A body without Content-Length ends with the connection. Over TLS only
// the server's close_notify makes that end safe: a bare TCP close (which
// anyone on the path can forge) fails the load as truncated, the bytes
// before it delivered, whether the server sent all of it or not. Over plain
// HTTP the close is the body's end, as HTTP/1.0 has it. A plain HTTP server
// behind an https address answers at once with something that is no TLS.
TEST_F(HttpsFetchTest, ABodyEndedByTheCloseIsWholeOnlyAfterCloseNotify)
{
    const char *truncated =
        "error -1122 (TLS: the page is truncated: the connection ended without the server's close_notify)";
    const struct {
        const char *mode;
        const char *scheme;
        int status;
        size_t bytes;
        const char *error;   // in standard error, or null for none
    } cases[] = {
        {"cut", "https", 1, 32723, truncated},
        {"whole", "https", 1, 100001, truncated},
        {"notified", "https", 0, 100001, nullptr},
        {"plain-cut", "http", 0, 32723, nullptr},
        {"http-answer", "https", 1, 0, "error -1120 (TLS: the server did not answer with TLS (a plain HTTP server?))"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        LoopbackServer peer;
        ASSERT_TRUE(LoopbackServer_Start(&peer, {NetHost_ServerScript("tls_ending_server.py"), c.mode,
                                                 pki.dir + "/rsa.pem", pki.dir + "/rsa.key"}));
        int status = Fetch("--trust " + pki.dir + "/trust " + c.scheme + "://127.0.0.1:" + std::to_string(peer.port) +
                           "/");
        std::vector<std::string> log = LoopbackServer_Ask(&peer, "wait 1");
        LoopbackServer_Stop(&peer);
        EXPECT_EQ(std::vector<std::string>{std::string(c.mode) + " served"}, log);
        EXPECT_EQ(c.status, status);
        std::string err = ReadFile(pki.dir + "/err");
        if (c.error)
            EXPECT_NE(std::string::npos, err.find(c.error)) << err;
        else
            EXPECT_EQ(std::string::npos, err.find("error")) << err;
        EXPECT_EQ(c.bytes, ReadFile(pki.dir + "/out").size());
    }
}

}  // namespace
