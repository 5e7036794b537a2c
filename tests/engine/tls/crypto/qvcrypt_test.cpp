// qvcrypt_test.cpp: the qvcrypt tool against openssl dgst, openssl enc and
// openssl x509, and its refusals of bad input.
#include <gtest/gtest.h>

#include "crypto_oracle.h"
#include "support/test_paths.h"

using namespace crypto_oracle;

namespace {

// Runs the qvcrypt tool through the shell and compares what it prints with openssl's answer for
// the same input, or with fixed text. Digests, MACs and ciphers get bytes from a generator with a
// fixed seed, so a failure repeats; the certificate test has openssl make its files in a temporary
// directory. Bad input must give an exit status of 1.
const std::string QVCRYPT = TestPaths_Tools() + "/qvcrypt";

TEST(Qvcrypt, DigestsAndHmacAgreeWithOpenssl)
{
    std::mt19937 rng(5);
    // 3000 is no multiple of the 64- or 128-byte hash blocks, so the last block is a partial one.
    std::string data = random_bytes(rng, 3000);
    for (const char *name : {"md5", "sha1", "sha256", "sha384", "sha512"}) {
        std::string expected = run(std::string("openssl dgst -r -") + name, data);
        // openssl's -r form puts the digest first and the input's name after a space; qvcrypt
        // prints the digest alone on a line.
        EXPECT_EQ(expected.substr(0, expected.find(' ')) + "\n", run(QVCRYPT + " dgst " + name, data)) << name;
        std::string mac = run(std::string("openssl dgst -r -") + name + " -mac HMAC -macopt hexkey:00112233", data);
        EXPECT_EQ(mac.substr(0, mac.find(' ')) + "\n", run(QVCRYPT + " hmac " + name + " 00112233", data)) << name;
    }
}

TEST(Qvcrypt, CiphersAgreeWithOpensslEnc)
{
    std::mt19937 rng(6);
    // Whole blocks for each cipher, four of 16 bytes or eight of 8, because -nopad adds no
    // padding.
    std::string data = random_bytes(rng, 64);
    const struct {
        const char *ours, *theirs, *key, *iv;
    } ciphers[] = {
        {"aes-cbc", "aes-256-cbc", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "0f0e0d0c0b0a09080706050403020100"},
        {"camellia-cbc", "camellia-128-cbc", "000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000001"},
        {"des-ede3-cbc", "des-ede3-cbc", "0123456789abcdeffedcba987654321089abcdef01234567", "1234567890abcdef"},
    };
    for (const auto &c : ciphers) {
        std::string expected = run(std::string("openssl enc -") + c.theirs + " -nopad -K " + c.key + " -iv " + c.iv, data);
        std::string args = std::string(" ") + c.ours + " " + c.key + " " + c.iv;
        EXPECT_EQ(hex(expected), hex(run(QVCRYPT + " enc" + args, data))) << c.ours;
        // Decryption starts from openssl's output, so an error that qvcrypt made in both
        // directions would still show.
        EXPECT_EQ(hex(data), hex(run(QVCRYPT + " dec" + args, expected))) << c.ours;
    }
}

TEST(Qvcrypt, CertificateFieldsAndHostMatch)
{
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/qvcrypt_test_XXXXXX";
    std::string dir = mkdtemp(pattern);
    run("cd " + dir + " && openssl req -x509 -newkey rsa:1024 -nodes -keyout k.pem -out c.pem -days 3 -set_serial 4660"
        " -subj '/O=Q Org/CN=q.example' -addext 'subjectAltName=DNS:q.example,DNS:*.q.example' 2>/dev/null");
    std::string fields = run(QVCRYPT + " x509 " + dir + "/c.pem");
    EXPECT_NE(std::string::npos, fields.find("version: 3\n")) << fields;
    // The serial is printed in hex: 4660 is 0x1234.
    EXPECT_NE(std::string::npos, fields.find("serial: 1234\n")) << fields;
    EXPECT_NE(std::string::npos, fields.find("subject: O=Q Org CN=q.example\n")) << fields;
    EXPECT_NE(std::string::npos, fields.find("signature algorithm: 0x10004\n")) << fields;
    std::string modulus = run("openssl x509 -noout -modulus -in " + dir + "/c.pem");
    for (char &ch : modulus)
        ch = (char)std::tolower(ch);
    // The text searched for keeps openssl's final newline, so the modulus must also end its line.
    EXPECT_NE(std::string::npos, fields.find(modulus.substr(modulus.find('=') + 1))) << fields;
    EXPECT_EQ("match\n", run(QVCRYPT + " match " + dir + "/c.pem a.q.example"));
    // The wildcard stands for exactly one label: a fits, a.b does not.
    EXPECT_EQ("no match\n", run(QVCRYPT + " match " + dir + "/c.pem a.b.q.example"));
    // A wildcard over a public suffix matches nothing; an IPv6 entry its address.
    run("cd " + dir + " && openssl req -x509 -key k.pem -out s.pem -days 3 -subj '/CN=s'"
        " -addext 'subjectAltName=DNS:*.co.uk,IP:::1' 2>/dev/null");
    EXPECT_EQ("no match\n", run(QVCRYPT + " match " + dir + "/s.pem bank.co.uk"));
    // An IPv6 host may be written in brackets, as in a URL.
    EXPECT_EQ("match\n", run(QVCRYPT + " match " + dir + "/s.pem [::1]"));
    EXPECT_EQ("no match\n", run(QVCRYPT + " match " + dir + "/s.pem ::2"));
    run("rm -rf " + dir);
}

TEST(Qvcrypt, RefusesBadInput)
{
    // Each command is wrong in its own way: unknown digest, key that is not hex, key too short,
    // unknown cipher, IV too short, no such file, unknown command.
    const char *const commands[] = {
        " dgst md4", " hmac sha1 zz", " enc aes-cbc 00 00", " enc nosuch 00 00",
        " enc aes-cbc 000102030405060708090a0b0c0d0e0f 00", " x509 /nonexistent", " frobnicate",
    };
    for (const char *command : commands) {
        // The braces gather the error text and the exit status into one output. The input is one
        // whole AES block, so its length is not what gets refused.
        std::string out = run("{ " + QVCRYPT + command + " 2>&1; echo status $?; }", "0123456789abcdef");
        EXPECT_NE(std::string::npos, out.find("qvcrypt: ")) << command << ": " << out;
        EXPECT_NE(std::string::npos, out.find("status 1")) << command << ": " << out;
    }
    // Input that is not whole blocks.
    std::string out = run("{ " + QVCRYPT + " enc aes-cbc 000102030405060708090a0b0c0d0e0f 000102030405060708090a0b0c0d0e0f"
                                           " 2>&1; echo status $?; }",
                          "short");
    // Key and IV are well formed here; only the five bytes of input are wrong.
    EXPECT_NE(std::string::npos, out.find("status 1")) << out;
}

}  // namespace
