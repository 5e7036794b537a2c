// https_questions_test.cpp: certificate questions of https loads in a
// window (qvfetch --window) against nginx with ssl on loopback: server
// chains that fail their check, the user's verdict, and client
// certificates from the engine's store. The certificates are made at run
// time (tests/tools/cert_cases.py); openssl verify is the oracle of what
// is wrong with each chain.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/tls/protocol/tls_loopback.h"
#include "support/command_output.h"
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

struct HttpsQuestionsTest : ::testing::Test {
    std::string dir;
    NginxServer server;
    void SetUp() override
    {
        if (!Nginx_Available())
            GTEST_SKIP() << "nginx is not installed";
        char pattern[] = "/tmp/qv_questions_XXXXXX";
        const char *made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        dir = made;
        ASSERT_EQ(0, Shell("/usr/bin/python3 " + TestPaths_Source() + "/tests/tools/cert_cases.py " + dir))
            << "the certificates could not be made";
    }
    void TearDown() override
    {
        Nginx_Stop(&server);
        if (!dir.empty())
            Shell("rm -rf " + dir);
    }
    // nginx with the server certificate `stem`, its handshake messages
    // logged at level info into DIR/STEM.log, and `extra` directives.
    bool Start(const std::string &stem, const std::string &extra = std::string())
    {
        std::string text = "    ssl on;\n    ssl_certificate " + dir + "/" + stem + ".pem;\n    ssl_certificate_key " +
                           dir + "/" + stem + ".key;\n    error_log " + dir + "/" + stem + ".log info;\n" + extra;
        return Nginx_Start(&server, text) && Nginx_WriteFile(&server, "a.html", kPage);
    }
    std::string Url(const std::string &path) { return "https://127.0.0.1:" + std::to_string(server.port) + path; }
    // qvfetch's exit status; its output in `out`, its errors in `err`.
    int Fetch(const std::string &arguments)
    {
        out.clear();
        err.clear();
        std::string command = TestPaths_Tools() + "/qvfetch " + arguments + " > " + dir + "/out 2> " + dir + "/err";
        int status = Shell(command);
        out = ReadFile(dir + "/out");
        err = ReadFile(dir + "/err");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // openssl's verification error number for the chain of `stem` against
    // the test's root and the address 127.0.0.1; 0 when it verifies.
    int OpensslError(const std::string &stem)
    {
        std::string text = CommandOutput("openssl verify -CAfile " + dir + "/trust/root.pem -untrusted " + dir +
                                         "/inter.pem -verify_ip 127.0.0.1 " + dir + "/" + stem + ".pem 2>&1");
        std::smatch m;
        if (std::regex_search(text, m, std::regex("error ([0-9]+) at")))
            return std::stoi(m[1]);
        return text.find(": OK") != std::string::npos ? 0 : -1;
    }
    // The line of the first request of `kind`, or empty.
    std::string Line(int kind) const
    {
        std::string head = "kind " + std::to_string(kind) + " ";
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(head, 0) == 0)
                return line;
        return std::string();
    }
    // The last request for the page in nginx's log.
    NginxRequest LastPageRequest()
    {
        NginxRequest last;
        for (const NginxRequest &r : Nginx_Log(&server))
            if (r.uri == "/a.html")
                last = r;
        return last;
    }
    static constexpr const char *kPage = "<html><body>secure page</body></html>";
    std::string out, err;
};

// Each chain openssl finds fault with raises the server-certificate
// question with the flag of that fault, the chain as the server sent it and
// the leaf's name. Accepting loads the page; refusing fails the load with
// the rejection's own code and nginx reads the alert of that code.
TEST_F(HttpsQuestionsTest, ServerChainsThatFailTheirCheckAreAsked)
{
    // openssl's error number -> the chain-check flag, the load's status when
    // refused and the alert nginx receives.
    const std::map<int, std::tuple<std::string, int, int>> by_error = {
        {10, {"0x4", -208, 45}},   // certificate has expired
        {64, {"0x2", -220, 42}},   // IP address mismatch: refused as issued for another host
        {18, {"0x1", -204, 43}},   // self-signed certificate
        {20, {"0x1", -204, 43}},   // unable to get local issuer certificate
    };
    const struct {
        const char *stem;
        int chain;               // certificates the server sends
        const char *leaf;
    } cases[] = {
        {"expired", 1, "127.0.0.1"},
        {"wrongname", 1, "other.example"},
        {"selfsigned", 1, "127.0.0.1"},
        {"noroot", 2, "127.0.0.1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stem);
        int error = OpensslError(c.stem);
        auto found = by_error.find(error);
        ASSERT_NE(found, by_error.end()) << "openssl error " << error;
        const auto &[flags, status, alert] = found->second;
        ASSERT_TRUE(Start(c.stem));
        std::string trust = "--window --trust " + dir + "/trust ";

        EXPECT_EQ(0, Fetch(trust + Url("/a.html"))) << out << err;
        EXPECT_EQ("kind 8 flags=" + flags + " chain=" + std::to_string(c.chain) + " leaf=" + c.leaf, Line(8)) << out;
        EXPECT_NE(std::string::npos, err.find(std::to_string(std::strlen(kPage)) + " bytes reached")) << err;

        EXPECT_EQ(1, Fetch("--refuse-certs " + trust + Url("/a.html")));
        EXPECT_FALSE(Line(8).empty()) << out;
        EXPECT_EQ(0u, Line(29).rfind("kind 29 status=" + std::to_string(status) + " ", 0)) << out;
        Nginx_Stop(&server);
        std::string log = ReadFile(dir + "/" + c.stem + ".log");
        EXPECT_NE(std::string::npos, log.find("SSL alert number " + std::to_string(alert))) << log;
    }
    // A chain that verifies asks nothing.
    ASSERT_EQ(0, OpensslError("good"));
    ASSERT_TRUE(Start("good"));
    EXPECT_EQ(0, Fetch("--window --refuse-certs --trust " + dir + "/trust " + Url("/a.html"))) << out << err;
    EXPECT_EQ("", Line(8)) << out;
}

// nginx asks for a client certificate under the test's root; the engine's
// store holds two. The question lists both; the chain answered is the one
// nginx sees; answering none sends no certificate and nginx refuses the
// request.
TEST_F(HttpsQuestionsTest, ClientCertificateQuestionListsTheStoresChains)
{
    ASSERT_TRUE(Start("good", "    ssl_verify_client on;\n    ssl_client_certificate " + dir + "/trust/root.pem;\n"));
    std::string common = "--window --trust " + dir + "/trust --own " + dir + "/client-one.der:" + dir +
                         "/client-one.key.der --own " + dir + "/client-two.der:" + dir + "/client-two.key.der ";
    std::smatch m;
    for (int index : {0, 1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(0, Fetch(common + "--client-cert " + std::to_string(index) + " " + Url("/a.html"))) << out << err;
        std::string line = Line(9);
        ASSERT_TRUE(std::regex_match(line, m, std::regex("kind 9 chains=2 chain0=(client-\\w+) chain1=(client-\\w+)")))
            << out;
        EXPECT_NE(m[1].str(), m[2].str());
        NginxRequest last = LastPageRequest();
        EXPECT_EQ(200, last.status);
        EXPECT_EQ("CN=" + m[index + 1].str(), last.client_subject);
    }
    // nginx answers a request without a certificate with its 400 page.
    EXPECT_EQ(0, Fetch(common + "--client-cert -1 " + Url("/a.html"))) << out << err;
    EXPECT_FALSE(Line(9).empty()) << out;
    NginxRequest last = LastPageRequest();
    EXPECT_EQ(400, last.status);
    EXPECT_EQ("-", last.client_subject);
    Nginx_Stop(&server);

    // s_server, which requires one, ends the handshake with its alert: the
    // load fails with the code that names the alert (handshake_failure, 40).
    tls_test::Server peer;
    ASSERT_TRUE(peer.Start({"-cert", dir + "/good.pem", "-key", dir + "/good.key", "-Verify", "1", "-CAfile",
                            dir + "/trust/root.pem", "-www", "-naccept", "1", "-tls1_2"}))
        << peer.output;
    std::string url = "https://127.0.0.1:" + std::to_string(peer.port) + "/";
    EXPECT_EQ(1, Fetch(common + "--client-cert -1 " + url));
    EXPECT_FALSE(Line(9).empty()) << out;
    EXPECT_EQ(0u, Line(29).rfind("kind 29 status=" + std::to_string(ST_SSL_ALERT_HANDSHAKE_FAILURE) + " ", 0)) << out;
    EXPECT_TRUE(peer.WaitFor("peer did not return a certificate")) << peer.output;
}

}  // namespace
