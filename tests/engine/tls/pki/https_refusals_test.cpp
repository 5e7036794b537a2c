// https_refusals_test.cpp: server certificates that are refused outright,
// without a question a person could answer Yes to: weak RSA keys, SHA-1
// signatures below the root, and names outside an issuer's name
// constraints. Each case is served by openssl s_server on loopback and
// fetched with qvfetch, once plainly and once in a window (where any other
// flaw would be asked about); openssl verify at authentication level 2 is
// the oracle of what is wrong with each chain.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "engine/base/status.h"
#include "engine/tls/protocol/tls_loopback.h"
#include "support/command_output.h"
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

struct HttpsRefusalsTest : ::testing::Test {
    std::string dir, out, err;
    void SetUp() override
    {
        char pattern[] = "/tmp/qv_refusals_XXXXXX";
        const char *made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        dir = made;
        ASSERT_EQ(0, Shell("sh " + TestPaths_Source() + "/tests/engine/tls/pki/refusal_certs.sh " + dir))
            << "openssl could not make the certificates";
        ASSERT_EQ(0, Shell("cat " + dir + "/trust/*.pem > " + dir + "/roots.pem"));
    }
    void TearDown() override
    {
        if (!dir.empty())
            Shell("rm -rf " + dir);
    }
    bool HasChain(const std::string &stem) { return !ReadFile(dir + "/" + stem + ".chain.pem").empty(); }
    // openssl verify's error number for the chain of `stem` against the
    // three roots (keys below 112 bits of strength and SHA-1 refused); 0
    // when it verifies.
    int OpensslError(const std::string &stem, const std::string &host)
    {
        std::string check = host == "localhost" ? " -verify_hostname localhost" : " -verify_ip " + host;
        std::string untrusted = HasChain(stem) ? " -untrusted " + dir + "/" + stem + ".chain.pem" : "";
        std::string text = CommandOutput("openssl verify -auth_level 2 -CAfile " + dir + "/roots.pem" + untrusted +
                                         check + " " + dir + "/" + stem + ".pem 2>&1");
        std::smatch m;
        if (std::regex_search(text, m, std::regex("error ([0-9]+) at")))
            return std::stoi(m[1]);
        return text.find(": OK") != std::string::npos ? 0 : -1;
    }
    // qvfetch's exit status; its output in `out`, its errors in `err`.
    int Fetch(const std::string &arguments)
    {
        std::string command = TestPaths_Tools() + "/qvfetch " + arguments + " > " + dir + "/out 2> " + dir + "/err";
        int status = Shell(command);
        out = ReadFile(dir + "/out");
        err = ReadFile(dir + "/err");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
};

// Each chain against the verdict: loaded (status 0), or refused with the
// load status of its reason, whose text qvfetch prints. In a window the
// refusal comes without a certificate question (kind 8) even though the
// window would answer Yes. openssl verify agrees on every row it judges
// (-1: a row it judges otherwise by design: it does not hold a lone
// commonName to DNS constraints, and skips a critical constraint of a form
// the leaf has no name of, which is refused here).
TEST_F(HttpsRefusalsTest, WeakKeysSha1AndNameConstraints)
{
    const struct {
        const char *stem;
        const char *host;
        int status;          // 0 loaded, else the load status
        int openssl;         // openssl verify's error, 0 OK, -1 not compared
    } cases[] = {
        {"good", "127.0.0.1", 0, 0},
        {"rsa1024", "127.0.0.1", ST_NET_CERT_REFUSED_WEAK_KEY, 66},     // EE key too weak
        {"rsa512", "127.0.0.1", ST_NET_CERT_REFUSED_WEAK_KEY, 66},
        {"underweak", "127.0.0.1", ST_NET_CERT_REFUSED_WEAK_KEY, 67},   // CA key too weak
        {"sha1leaf", "127.0.0.1", ST_NET_CERT_REFUSED_WEAK_SIGNATURE, 68},  // digest too weak
        {"undersha1", "127.0.0.1", ST_NET_CERT_REFUSED_WEAK_SIGNATURE, 68},
        {"sha1rooted", "127.0.0.1", 0, 0},   // only the root's own signature is SHA-1
        {"dnsin", "localhost", 0, 0},
        {"dnsout", "localhost", ST_NET_CERT_REFUSED_NAME_CONSTRAINTS, 47},   // permitted subtree violation
        {"cnout", "localhost", ST_NET_CERT_REFUSED_NAME_CONSTRAINTS, -1},
        {"dnsexcl", "localhost", ST_NET_CERT_REFUSED_NAME_CONSTRAINTS, 48},  // excluded subtree violation
        {"critin", "localhost", 0, 0},
        {"ipin", "127.0.0.1", 0, 0},
        {"ipout", "127.0.0.1", ST_NET_CERT_REFUSED_NAME_CONSTRAINTS, 47},
        {"ipexcl", "127.0.0.1", ST_NET_CERT_REFUSED_NAME_CONSTRAINTS, 48},
        {"mailcrit", "localhost", ST_NET_CERT_REFUSED_NAME_CONSTRAINTS, -1},
        {"mailsoft", "localhost", 0, 0},
        {"rootout", "localhost", ST_NET_CERT_REFUSED_NAME_CONSTRAINTS, 47},
    };
    const std::string trust = "--trust " + dir + "/trust ";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stem);
        if (c.openssl >= 0)
            EXPECT_EQ(c.openssl, OpensslError(c.stem, c.host));
        std::vector<std::string> arguments = {"-cert", dir + "/" + c.stem + ".pem", "-key", dir + "/" + c.stem + ".key",
                                              "-www", "-tls1_2", "-cipher", "DEFAULT:@SECLEVEL=0"};
        if (HasChain(c.stem)) {
            arguments.push_back("-cert_chain");
            arguments.push_back(dir + "/" + c.stem + ".chain.pem");
        }
        tls_test::Server peer;
        ASSERT_TRUE(peer.Start(arguments)) << peer.output;
        const std::string url = std::string("https://") + c.host + ":" + std::to_string(peer.port) + "/";

        EXPECT_EQ(c.status ? 1 : 0, Fetch(trust + url)) << err;
        if (c.status) {
            std::string words = "error " + std::to_string(c.status) + " (" + Status_Text(c.status) + ")";
            EXPECT_NE(std::string::npos, err.find(words)) << err;
        } else {
            EXPECT_NE(std::string::npos, err.find("flags 0x0")) << err;
        }

        EXPECT_EQ(c.status ? 1 : 0, Fetch("--window " + trust + url)) << out << err;
        EXPECT_EQ("", Line(8)) << out;
        if (c.status)
            EXPECT_EQ(0u, Line(29).rfind("kind 29 status=" + std::to_string(c.status) + " ", 0)) << out;
    }
}

}  // namespace
