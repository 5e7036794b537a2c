// https_chains_test.cpp: server chains that real servers send, fetched
// through the whole engine with qvfetch from openssl s_server on loopback:
// intermediates out of order, an unrelated certificate beside them, and a
// chain of P-384 keys. Each loads with no flag, and openssl verify, given
// the same certificates, agrees that the chain is good.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>
#include <vector>

#include "engine/tls/protocol/tls_loopback.h"
#include "support/command_output.h"
#include "support/test_paths.h"

namespace {

TEST(HttpsChains, OutOfOrderExtraAndP384ChainsLoad)
{
    const std::string dir = tls_test::TempDir();
    ASSERT_FALSE(dir.empty());
    int status = -1;
    CommandOutput("/usr/bin/python3 " + TestPaths_Source() + "/tests/engine/tls/protocol/make_server_chains.py " +
                      dir + " localhost 2>&1",
                  &status);
    ASSERT_EQ(status, 0) << "make_server_chains.py failed";
    const std::string host = tls_test::FileText(dir + "/host.txt");
    for (const char *chain : {"intermediate", "out_of_order", "extra", "p384"}) {
        SCOPED_TRACE(chain);
        const std::string folder = dir + "/" + chain;
        std::string verdict = CommandOutput("openssl verify -CAfile " + dir + "/trust.pem -untrusted " + folder +
                                            "/untrusted.pem -verify_hostname " + host + " " + folder +
                                            "/leaf.pem 2>&1");
        EXPECT_NE(verdict.find(": OK"), std::string::npos) << verdict;
        tls_test::Server server;
        ASSERT_TRUE(server.Start({"-cert", folder + "/leaf.pem", "-key", folder + "/key.pem", "-cert_chain",
                                  folder + "/untrusted.pem", "-www", "-tls1_2"}))
            << server.output;
        std::string err = CommandOutput(TestPaths_Tools() + "/qvfetch --trust " + dir + "/trust.pem https://" +
                                            host + ":" + std::to_string(server.port) + "/ 2>&1 >/dev/null",
                                        &status);
        EXPECT_EQ(status, 0) << err;
        EXPECT_NE(err.find("flags 0x0"), std::string::npos) << err;
    }
    tls_test::Run("rm -rf " + dir);
}

}  // namespace
