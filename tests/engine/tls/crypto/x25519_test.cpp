// x25519_test.cpp: X25519 against the RFC 7748 vectors of Debian's
// cryptography-vectors package, the RFC's iterated and Diffie-Hellman
// vectors, cryptography's X25519PrivateKey on random scalars and points
// (reduced and unreduced coordinates, the top bit set), and the refusal of
// the all-zero result on every point of small order; the qvcrypt x25519
// command.
#include <cstring>

#include <gtest/gtest.h>

#include "engine/tls/crypto/x25519.h"

#include "crypto_oracle.h"
#include "support/test_paths.h"

using namespace crypto_oracle;

namespace {

const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// scalar * point in hex, or "refused" with the output checked zero.
std::string agree(const std::string &scalar, const std::string &point)
{
    uint8_t out[X25519_SIZE];
    std::memset(out, 0xa5, sizeof out);
    if (X25519_Agree(out, bytes(scalar), bytes(point)))
        return hex(out, sizeof out);
    for (uint8_t b : out)
        if (b)
            return "refused, but the output is not zeroed";
    return "refused";
}

TEST(X25519, VectorFile)
{
    std::vector<Record> records = read_vectors(VECTORS + "asymmetric/X25519/rfc7748.txt");
    ASSERT_GE(records.size(), 3u);
    for (const Record &r : records)
        EXPECT_EQ(r["OUTPUT_U"], agree(unhex(r["INPUT_SCALAR"]), unhex(r["INPUT_U"]))) << "COUNT " << r["COUNT"];
}

// k = u = 9, then k, u = X25519(k, u), k: the values after 1 and 1,000
// steps, and the same 1,000 steps by cryptography.
TEST(X25519, IteratedThousandTimes)
{
    std::string k = unhex("09" + std::string(62, '0')), u = k;
    std::string after_one;
    for (int step = 1; step <= 1000; step++) {
        uint8_t out[X25519_SIZE];
        ASSERT_TRUE(X25519_Agree(out, bytes(k), bytes(u)));
        u = k;
        k.assign(reinterpret_cast<const char *>(out), sizeof out);
        if (step == 1)
            after_one = hex(k);
    }
    EXPECT_EQ("422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079", after_one);
    EXPECT_EQ("684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51", hex(k));
    std::string theirs = python(R"(
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
k = u = bytes([9] + [0] * 31)
for _ in range(1000):
    k, u = X25519PrivateKey.from_private_bytes(k).exchange(X25519PublicKey.from_public_bytes(u)), k
print(k.hex())
)");
    EXPECT_EQ(hex(k) + "\n", theirs);
}

TEST(X25519, DiffieHellmanVector)
{
    std::string alice = unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    std::string bob = unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    uint8_t alice_public[X25519_SIZE], bob_public[X25519_SIZE];
    X25519_PublicKey(alice_public, bytes(alice));
    X25519_PublicKey(bob_public, bytes(bob));
    EXPECT_EQ("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a", hex(alice_public, X25519_SIZE));
    EXPECT_EQ("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f", hex(bob_public, X25519_SIZE));
    std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    EXPECT_EQ(shared, agree(alice, std::string(reinterpret_cast<char *>(bob_public), X25519_SIZE)));
    EXPECT_EQ(shared, agree(bob, std::string(reinterpret_cast<char *>(alice_public), X25519_SIZE)));
}

// Random scalars against random points (some with the top bit set, some
// coordinates of p or more) and against the base point, by cryptography.
TEST(X25519, AgreesWithPython)
{
    std::mt19937 rng(25519);
    std::string input;
    std::vector<std::pair<std::string, std::string>> cases;
    for (int n = 0; n < 200; n++) {
        std::string scalar = random_bytes(rng, X25519_SIZE), point = random_bytes(rng, X25519_SIZE);
        if (n % 4 == 0)
            point = unhex("09" + std::string(62, '0'));
        if (n % 7 == 1) {  // p + small, unreduced (2^255 - 19 + n % 19), top bit random
            point = std::string(X25519_SIZE, '\xff');
            point[0] = (char)(0xed + n % 19);
            point[31] = (char)(rng() % 2 ? 0xff : 0x7f);
        }
        cases.push_back({scalar, point});
        input += hex(scalar) + "," + hex(point) + "\n";
    }
    std::vector<std::string> expected = lines(python(R"(
import sys
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
for line in sys.stdin:
    k, u = [bytes.fromhex(f) for f in line.split(',')]
    try:
        print(X25519PrivateKey.from_private_bytes(k).exchange(X25519PublicKey.from_public_bytes(u)).hex())
    except ValueError:
        print('refused')
)",
                                                     input));
    ASSERT_EQ(cases.size(), expected.size());
    for (size_t n = 0; n < cases.size(); n++)
        EXPECT_EQ(expected[n], agree(cases[n].first, cases[n].second)) << "case " << n << " point " << hex(cases[n].second);
}

// Every point of small order, in its reduced and unreduced spellings and
// with the top bit set, gives zero for any scalar, and is refused.
TEST(X25519, AllZeroResultRefused)
{
    const char *const points[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",  // 0
        "0100000000000000000000000000000000000000000000000000000000000000",  // 1
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",  // order 8
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1 (order 2)
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p = 0
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p + 1 = 1
        "0000000000000000000000000000000000000000000000000000000000000080",  // 0, top bit set
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880",  // order 8, top bit set
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f11d7",  // order 8, top bit set
    };
    std::mt19937 rng(0);
    std::string input;
    for (const char *p : points)
        for (int n = 0; n < 5; n++) {
            std::string scalar = random_bytes(rng, X25519_SIZE);
            EXPECT_EQ("refused", agree(scalar, unhex(p))) << p;
            input += hex(scalar) + "," + p + "\n";
        }
    // cryptography refuses them too.
    std::string theirs = python(R"(
import sys
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
for line in sys.stdin:
    k, u = [bytes.fromhex(f) for f in line.split(',')]
    try:
        X25519PrivateKey.from_private_bytes(k).exchange(X25519PublicKey.from_public_bytes(u))
        print('accepted')
    except ValueError:
        print('refused')
)",
                                input);
    for (const std::string &line : lines(theirs))
        EXPECT_EQ("refused", line);
    EXPECT_EQ(std::size(points) * 5, lines(theirs).size());
}

// The scalar is clamped: bits 0..2 and 255 are ignored, bit 254 forced.
TEST(X25519, ScalarClamping)
{
    std::mt19937 rng(3);
    std::string point = random_bytes(rng, X25519_SIZE), scalar = random_bytes(rng, X25519_SIZE);
    std::string base = agree(scalar, point);
    const struct {
        int byte;
        uint8_t flip;
    } ignored[] = {{0, 1}, {0, 2}, {0, 4}, {0, 7}, {31, 0x80}, {31, 0x40}};
    for (const auto &c : ignored) {
        std::string s = scalar;
        s[(size_t)c.byte] = (char)(s[(size_t)c.byte] ^ c.flip);
        EXPECT_EQ(base, agree(s, point)) << c.byte << " " << (int)c.flip;
    }
    std::string s = scalar;
    s[0] = (char)(s[0] ^ 8);
    EXPECT_NE(base, agree(s, point)) << "bit 3 counts";
}

TEST(X25519, QvcryptCommand)
{
    const std::string qvcrypt = TestPaths_Tools() + "/qvcrypt";
    const struct {
        const char *args, *output;
    } cases[] = {
        {" a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"
         " e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552\n exit 0\n"},
        {" a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"
         " 0100000000000000000000000000000000000000000000000000000000000000",
         " exit 1\n"},  // small order: all zeros
        {" a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449a"
         " e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         " exit 1\n"},  // short scalar
        {" a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4", " exit 1\n"},
        {" zz46e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"
         " e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         " exit 1\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.output, run("(" + qvcrypt + " x25519" + c.args + " 2>/dev/null; echo \" exit $?\")")) << c.args;
}

}  // namespace
