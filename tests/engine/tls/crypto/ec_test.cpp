// ec_test.cpp: P-256 and P-384 against outside answers: the NIST ECDSA
// SigVer and key-agreement vectors, signatures over random messages made by
// Python's cryptography (OpenSSL), and its ECDH for random keys; plus the
// points and scalars that must be refused. P-256's own arithmetic runs in
// each of its codes (plain C, and MULX/ADX where the CPU has them) against
// OpenSSL and against each other.
#include <cstring>

#include <gtest/gtest.h>

#include "engine/tls/crypto/ec.h"
#include "engine/tls/crypto/ec_p256.h"
#include "engine/tls/crypto/hash.h"

#include "crypto_oracle.h"
#include "support/test_host.h"

using namespace crypto_oracle;

namespace {

class Ec : public EngineTest {};

// P-256 tests run once per code of its arithmetic; a code the CPU lacks
// is skipped.
class EcP256Code : public EngineTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        if (P256_UseCode(GetParam()) != GetParam())
            GTEST_SKIP() << "this CPU lacks the code's instructions";
    }
    void TearDown() override
    {
        P256_UseCode(P256_CODE_MULX);
        EngineTest::TearDown();
    }
};

std::string code_name(const ::testing::TestParamInfo<int> &info)
{
    return info.param == P256_CODE_MULX ? "Mulx" : "Plain";
}

const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }
int32_t len(const std::string &s) { return (int32_t)s.size(); }

// Pads a hex number to bytes bytes.
std::string fixed(const std::string &hex_text, size_t bytes)
{
    std::string b = unhex(hex_text.size() % 2 ? "0" + hex_text : hex_text);
    while (b.size() < bytes)
        b.insert(b.begin(), '\0');
    return b;
}

std::string order_of(int32_t curve)
{
    return curve == EC_P256 ? fixed("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551", 32)
                            : fixed("ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973", 48);
}

std::string prime_of(int32_t curve)
{
    return curve == EC_P256 ? fixed("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff", 32)
                            : fixed("fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff", 48);
}

std::string digest_of(uint32_t hash, const std::string &message)
{
    uint8_t d[HASH_MAX_DIGEST];
    int n = Hash_Compute(hash, message.data(), (uint32_t)message.size(), d);
    return std::string(reinterpret_cast<char *>(d), (size_t)(n < 0 ? 0 : n));
}

TEST_F(Ec, NistSigVerVectors)
{
    struct Section {
        const char *name;
        int32_t curve;
        uint32_t hash;
    };
    const Section sections[] = {
        {"[P-256,SHA-1]", EC_P256, HASH_SHA1},     {"[P-256,SHA-256]", EC_P256, HASH_SHA256},
        {"[P-256,SHA-384]", EC_P256, HASH_SHA384}, {"[P-256,SHA-512]", EC_P256, HASH_SHA512},
        {"[P-384,SHA-1]", EC_P384, HASH_SHA1},     {"[P-384,SHA-256]", EC_P384, HASH_SHA256},
        {"[P-384,SHA-384]", EC_P384, HASH_SHA384}, {"[P-384,SHA-512]", EC_P384, HASH_SHA512},
    };
    std::vector<Record> records = read_vectors(VECTORS + "asymmetric/ECDSA/FIPS_186-3/SigVer.rsp");
    ASSERT_FALSE(records.empty()) << "cryptography_vectors missing";
    int checked = 0, passes = 0;
    for (const Section &section : sections) {
        int in_section = 0;
        for (const Record &r : records) {
            if (r.section != section.name)
                continue;
            in_section++;
            int32_t bytes = Ec_FieldBytes(section.curve);
            std::string point = "\x04" + fixed(r["Qx"], (size_t)bytes) + fixed(r["Qy"], (size_t)bytes);
            std::string digest = digest_of(section.hash, unhex(r["Msg"]));
            std::string rr = unhex(r["R"]), ss = unhex(r["S"]);
            int32_t result = Ec_Verify(section.curve, u8(point), len(point), u8(digest), len(digest), u8(rr),
                                       len(rr), u8(ss), len(ss));
            bool expect_pass = r["Result"][0] == 'P';
            EXPECT_EQ(expect_pass, result == 0) << section.name << " Msg " << r["Msg"].substr(0, 16) << " "
                                                << r["Result"] << " got " << result;
            if (!expect_pass && r["Result"].find("Q changed") == std::string::npos)
                EXPECT_EQ(EC_MISMATCH, result) << section.name << " " << r["Result"];
            passes += expect_pass;
            checked++;
        }
        EXPECT_EQ(15, in_section) << section.name;
    }
    EXPECT_EQ(120, checked);
    EXPECT_GT(passes, 20);
}

// Signatures made by cryptography over random messages: each verifies;
// a flipped bit in the message, r or s, an s or r of 0 or n, and a key
// moved off the curve do not.
TEST_F(Ec, RandomSignaturesFromCryptography)
{
    const char *script = R"(
import os
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
curves = {'256': ec.SECP256R1(), '384': ec.SECP384R1()}
algs = {'256': hashes.SHA256(), '384': hashes.SHA384(), '512': hashes.SHA512()}
for c in ('256', '384'):
    for h in ('256', '384', '512'):
        for i in range(6):
            k = ec.generate_private_key(curves[c])
            m = os.urandom(i * 37)
            r, s = decode_dss_signature(k.sign(m, ec.ECDSA(algs[h])))
            n = int(c) // 8
            pt = k.public_key().public_bytes(Encoding.X962, PublicFormat.UncompressedPoint)
            print(c, h, pt.hex(), m.hex() or '-', r.to_bytes(n, 'big').hex(), s.to_bytes(n, 'big').hex())
)";
    std::vector<std::string> rows = lines(python(script));
    ASSERT_EQ(36u, rows.size());
    for (const std::string &row : rows) {
        char c[8], h[8], pt[200], m[600], r[100], s[100];
        ASSERT_EQ(6, std::sscanf(row.c_str(), "%7s %7s %199s %599s %99s %99s", c, h, pt, m, r, s)) << row;
        int32_t curve = std::string(c) == "256" ? EC_P256 : EC_P384;
        uint32_t hash = std::string(h) == "256" ? HASH_SHA256 : std::string(h) == "384" ? HASH_SHA384 : HASH_SHA512;
        std::string point = unhex(pt), message = std::string(m) == "-" ? "" : unhex(m);
        std::string rr = unhex(r), ss = unhex(s), n = order_of(curve);
        std::string digest = digest_of(hash, message);
        auto verify = [&](const std::string &p, const std::string &d, const std::string &a, const std::string &b) {
            return Ec_Verify(curve, u8(p), len(p), u8(d), len(d), u8(a), len(a), u8(b), len(b));
        };
        EXPECT_EQ(0, verify(point, digest, rr, ss)) << row;
        std::string flipped = message + "x";
        flipped[flipped.size() / 2] ^= 0x01;
        EXPECT_EQ(EC_MISMATCH, verify(point, digest_of(hash, flipped), rr, ss)) << row;
        std::string r2 = rr, s2 = ss;
        r2[5] ^= 0x10;
        s2[rr.size() - 1] ^= 0x01;
        EXPECT_EQ(EC_MISMATCH, verify(point, digest, r2, ss)) << row;
        EXPECT_EQ(EC_MISMATCH, verify(point, digest, rr, s2)) << row;
        std::string zero(rr.size(), '\0');
        const struct {
            std::string r, s;
        } out_of_range[] = {{rr, zero}, {zero, ss}, {rr, n}, {n, ss}, {rr, ""}, {"\x01" + rr, ss}};
        for (const auto &bad : out_of_range)
            EXPECT_EQ(EC_MISMATCH, verify(point, digest, bad.r, bad.s)) << row;
        std::string moved = point;
        moved[moved.size() - 1] ^= 0x01;
        EXPECT_EQ(EC_BAD_POINT, verify(moved, digest, rr, ss)) << row;
        EXPECT_EQ(EC_BAD_POINT, Ec_CheckPoint(curve, u8(moved), len(moved))) << row;
        EXPECT_EQ(0, Ec_CheckPoint(curve, u8(point), len(point))) << row;
    }
}

// Key agreement for random keys against cryptography's ECDH: the public
// point of our scalar and the shared x coordinate agree.
TEST_F(Ec, SharedSecretMatchesCryptography)
{
    const char *script = R"(
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
curves = {'256': ec.SECP256R1(), '384': ec.SECP384R1()}
for c in ('256', '256', '256', '256', '256', '256', '256', '256', '384', '384', '384', '384'):
    a = ec.generate_private_key(curves[c]); b = ec.generate_private_key(curves[c])
    n = int(c) // 8
    pa = a.public_key().public_bytes(Encoding.X962, PublicFormat.UncompressedPoint)
    pb = b.public_key().public_bytes(Encoding.X962, PublicFormat.UncompressedPoint)
    print(c, a.private_numbers().private_value.to_bytes(n, 'big').hex(), pa.hex(), pb.hex(), a.exchange(ec.ECDH(), b.public_key()).hex())
)";
    std::vector<std::string> rows = lines(python(script));
    ASSERT_EQ(12u, rows.size());
    for (const std::string &row : rows) {
        char c[8], k[100], pa[200], pb[200], z[100];
        ASSERT_EQ(5, std::sscanf(row.c_str(), "%7s %99s %199s %199s %99s", c, k, pa, pb, z)) << row;
        int32_t curve = std::string(c) == "256" ? EC_P256 : EC_P384;
        std::string secret = unhex(k), peer = unhex(pb);
        uint8_t point[EC_MAX_POINT_BYTES], shared[EC_MAX_FIELD_BYTES];
        ASSERT_EQ(0, Ec_PublicKey(curve, u8(secret), len(secret), point)) << row;
        EXPECT_EQ(std::string(pa), hex(point, secret.size() * 2 + 1)) << row;
        ASSERT_EQ(0, Ec_SharedSecret(curve, u8(secret), len(secret), u8(peer), len(peer), shared)) << row;
        EXPECT_EQ(std::string(z), hex(shared, secret.size())) << row;
        uint8_t again[EC_MAX_FIELD_BYTES], pair_point[EC_MAX_POINT_BYTES];
        ASSERT_EQ(0, Ec_MakeKeyPair(curve, u8(secret), len(secret), again, pair_point));
        EXPECT_EQ(hex(secret), hex(again, secret.size()));
        EXPECT_EQ(std::string(pa), hex(pair_point, secret.size() * 2 + 1));
    }
}

// P-256's own arithmetic at the scalars where a windowed product goes
// wrong if it is going to: the smallest and those next to the order,
// single bits, runs of zero and of full 4-bit digits, and a zero top
// digit. Each public point, the shared x with a random peer and k (k G)
// agree with cryptography's.
TEST_P(EcP256Code, EdgeScalarsMatchCryptography)
{
    const char *script = R"(
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
n = 0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551
ks = list(range(1, 40)) + [n - i for i in range(1, 40)]
ks += [1 << i for i in (4, 5, 8, 64, 128, 200, 252, 255)] + [(1 << 256) // 3, n >> 4, (n >> 4) << 4, 0x0f << 248]
ks += [int('f0' * 32, 16) % n, int('0f' * 32, 16), int('10' * 32, 16), (1 << 252) - 1, n - (1 << 128)]
peer = ec.generate_private_key(ec.SECP256R1()).public_key()
pb = peer.public_bytes(Encoding.X962, PublicFormat.UncompressedPoint).hex()
for k in ks:
    a = ec.derive_private_key(k, ec.SECP256R1())
    pa = a.public_key().public_bytes(Encoding.X962, PublicFormat.UncompressedPoint).hex()
    print(k.to_bytes(32, 'big').hex(), pa, pb, a.exchange(ec.ECDH(), peer).hex(),
          a.exchange(ec.ECDH(), a.public_key()).hex())
)";
    std::vector<std::string> rows = lines(python(script));
    ASSERT_EQ(95u, rows.size());
    for (const std::string &row : rows) {
        char k[100], pa[200], pb[200], z[100], zz[100];
        ASSERT_EQ(5, std::sscanf(row.c_str(), "%99s %199s %199s %99s %99s", k, pa, pb, z, zz)) << row;
        std::string secret = unhex(k), peer = unhex(pb);
        uint8_t point[EC_MAX_POINT_BYTES], shared[EC_MAX_FIELD_BYTES];
        ASSERT_EQ(0, Ec_PublicKey(EC_P256, u8(secret), len(secret), point)) << k;
        EXPECT_EQ(std::string(pa), hex(point, 65)) << k;
        ASSERT_EQ(0, Ec_SharedSecret(EC_P256, u8(secret), len(secret), u8(peer), len(peer), shared)) << k;
        EXPECT_EQ(std::string(z), hex(shared, 32)) << k;
        // The public point as a peer: k (k G) as well.
        std::string own(reinterpret_cast<char *>(point), 65);
        uint8_t self[EC_MAX_FIELD_BYTES];
        ASSERT_EQ(0, Ec_SharedSecret(EC_P256, u8(secret), len(secret), u8(own), len(own), self)) << k;
        EXPECT_EQ(std::string(zz), hex(self, 32)) << k;
    }
}

// Peer points whose coordinates, plain or in the Montgomery form the
// arithmetic holds them in (x 2^256 mod p), are made of extreme 64-bit
// limbs (0, 1, 2^32 +- 1, 2^63, 2^64 - 1, the prime's own limbs) or lie
// next to 0 and p, where a carry that is dropped or counted twice shows:
// the shared x for a random scalar, against cryptography's.
TEST_P(EcP256Code, ExtremeCoordinatesMatchCryptography)
{
    const char *script = R"(
import random
from cryptography.hazmat.primitives.asymmetric import ec
p = 2**256 - 2**224 + 2**192 + 2**96 - 1
b = 0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b
r_inv = pow(2**256, -1, p)
limbs = [0, 1, 2, 2**32 - 1, 2**32, 2**32 + 1, 2**63, 2**64 - 2, 2**64 - 1,
         0xffffffff00000001, 0xffffffff00000000, 0xfffffffeffffffff]
rng = random.Random(7)
values = [0, 1, 2, 3, 4, 5, p - 1, p - 2, p - 3, p - 4, p - 5, 2**255, 2**256 - 2**224]
for _ in range(400):
    values.append(sum(rng.choice(limbs) << (64 * i) for i in range(4)))
xs = []
for v in values:
    for x in (v % p, v * r_inv % p):
        if x not in xs:
            xs.append(x)
count = 0
for x in xs:
    rhs = (x**3 - 3 * x + b) % p
    y = pow(rhs, (p + 1) // 4, p)
    if y * y % p != rhs:
        continue
    for yy in sorted({y, p - y}):
        if yy == p:
            continue
        peer = ec.EllipticCurvePublicNumbers(x, yy, ec.SECP256R1()).public_key()
        k = rng.randrange(1, 0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551)
        a = ec.derive_private_key(k, ec.SECP256R1())
        print(k.to_bytes(32, 'big').hex(), '04' + x.to_bytes(32, 'big').hex() + yy.to_bytes(32, 'big').hex(),
              a.exchange(ec.ECDH(), peer).hex())
        count += 1
        if count >= 120:
            raise SystemExit
)";
    std::vector<std::string> rows = lines(python(script));
    ASSERT_EQ(120u, rows.size());
    for (const std::string &row : rows) {
        char k[100], peer_hex[200], z[100];
        ASSERT_EQ(3, std::sscanf(row.c_str(), "%99s %199s %99s", k, peer_hex, z)) << row;
        std::string secret = unhex(k), peer = unhex(peer_hex);
        uint8_t shared[EC_MAX_FIELD_BYTES];
        ASSERT_EQ(0, Ec_SharedSecret(EC_P256, u8(secret), len(secret), u8(peer), len(peer), shared)) << row;
        EXPECT_EQ(std::string(z), hex(shared, 32)) << row;
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, EcP256Code, ::testing::Values(P256_CODE_PLAIN, P256_CODE_MULX), code_name);

// The two codes against each other, byte for byte, on many more keys than
// the oracle tests run: public points of random scalars, and each scalar
// with the previous key's public point as its peer.
TEST_F(Ec, P256CodesAgree)
{
    if (P256_UseCode(P256_CODE_MULX) != P256_CODE_MULX)
        GTEST_SKIP() << "this CPU lacks BMI2 and ADX: one code only";
    std::mt19937 rng(2718);
    std::string n = order_of(EC_P256), peer;
    const int kKeys = 400;
    for (int i = 0; i < kKeys; i++) {
        std::string secret = random_bytes(rng, 32);
        if (secret >= n)
            secret[0] = (char)0x7f;
        std::string result[2];
        for (int code : {P256_CODE_PLAIN, P256_CODE_MULX}) {
            ASSERT_EQ(code, P256_UseCode(code));
            uint8_t point[EC_MAX_POINT_BYTES], shared[EC_MAX_FIELD_BYTES] = {};
            ASSERT_EQ(0, Ec_PublicKey(EC_P256, u8(secret), len(secret), point)) << i;
            if (!peer.empty())
                ASSERT_EQ(0, Ec_SharedSecret(EC_P256, u8(secret), len(secret), u8(peer), len(peer), shared)) << i;
            result[code] = hex(point, 65) + " " + hex(shared, 32);
        }
        EXPECT_EQ(result[P256_CODE_PLAIN], result[P256_CODE_MULX]) << i << " " << hex(secret);
        peer = unhex(result[P256_CODE_PLAIN].substr(0, 130));
    }
    P256_UseCode(P256_CODE_MULX);
}

// Scalars and peer points that must be refused, per curve.
// NIST's key-agreement validity files (static unified scheme, the shared
// secret only): for each P-256 and P-384 record our shared secret of the
// responder's scalar and the initiator's point is the file's Z, and its
// hash the file's hash. A record marked failing is caught: the point is
// refused, or Z or its hash differ from the file's.
TEST_F(Ec, NistKeyAgreementVectors)
{
    struct Section {
        const char *name;
        int32_t curve;
        uint32_t hash;
    };
    const Section sections[] = {{"[EC - SHA256]", EC_P256, HASH_SHA256}, {"[ED - SHA384]", EC_P384, HASH_SHA384}};
    std::vector<Record> records =
        read_vectors(VECTORS + "asymmetric/ECDH/KASValidityTest_ECCStaticUnified_NOKC_ZZOnly_init.fax");
    ASSERT_FALSE(records.empty()) << "cryptography_vectors missing";
    for (const Section &section : sections) {
        int passes = 0, failures = 0;
        for (const Record &r : records) {
            if (r.section != section.name || !r.has("Z"))
                continue;
            int32_t bytes = Ec_FieldBytes(section.curve);
            std::string peer = "\x04" + fixed(r["QsCAVSx"], (size_t)bytes) + fixed(r["QsCAVSy"], (size_t)bytes);
            std::string scalar = fixed(r["dsIUT"], (size_t)bytes);
            uint8_t shared[EC_MAX_FIELD_BYTES];
            int32_t result = Ec_SharedSecret(section.curve, u8(scalar), len(scalar), u8(peer), len(peer), shared);
            std::string z(reinterpret_cast<char *>(shared), (size_t)bytes);
            bool same = result == 0 && z == fixed(r["Z"], (size_t)bytes) &&
                        digest_of(section.hash, z) == unhex(r["CAVSHashZZ"]);
            if (r["Result"][0] == 'P') {
                EXPECT_TRUE(same) << section.name << " dsIUT " << r["dsIUT"].substr(0, 16) << " result " << result;
                passes++;
            } else {
                EXPECT_FALSE(same) << section.name << " " << r["Result"];
                failures++;
            }
        }
        EXPECT_GT(passes, 3) << section.name;
        EXPECT_GT(failures, 3) << section.name;
    }
}

TEST_F(Ec, RefusesBadScalarsAndPoints)
{
    for (int32_t curve : {EC_P256, EC_P384}) {
        size_t bytes = (size_t)Ec_FieldBytes(curve);
        std::string n = order_of(curve), p = prime_of(curve);
        std::string one = fixed("01", bytes), n_minus_1 = n, n_plus_1 = n;
        n_minus_1[bytes - 1]--;
        n_plus_1[bytes - 1]++;
        uint8_t g[EC_MAX_POINT_BYTES], minus_g[EC_MAX_POINT_BYTES], shared[EC_MAX_FIELD_BYTES];
        ASSERT_EQ(0, Ec_PublicKey(curve, u8(one), len(one), g));
        std::string base(reinterpret_cast<char *>(g), 2 * bytes + 1);
        // (n - 1) G = -G: same x.
        ASSERT_EQ(0, Ec_PublicKey(curve, u8(n_minus_1), len(n_minus_1), minus_g));
        EXPECT_EQ(hex(g + 1, bytes), hex(minus_g + 1, bytes));
        EXPECT_NE(hex(g + 1 + bytes, bytes), hex(minus_g + 1 + bytes, bytes));
        const struct {
            const char *what;
            std::string secret;
        } bad_scalars[] = {
            {"zero", std::string(bytes, '\0')}, {"n", n}, {"n + 1", n_plus_1}, {"all ones", std::string(bytes, '\xff')},
            {"short", one.substr(1)},          {"long", std::string(1, '\0') + one},
        };
        for (const auto &bad : bad_scalars) {
            EXPECT_EQ(EC_BAD_SCALAR, Ec_PublicKey(curve, u8(bad.secret), len(bad.secret), g)) << bad.what;
            EXPECT_EQ(EC_BAD_SCALAR, Ec_MakeKeyPair(curve, u8(bad.secret), len(bad.secret), shared, g)) << bad.what;
            EXPECT_EQ(EC_BAD_SCALAR, Ec_SharedSecret(curve, u8(bad.secret), len(bad.secret), u8(base), len(base),
                                                     shared))
                << bad.what;
        }
        std::string x = base.substr(1, bytes), y = base.substr(1 + bytes);
        std::string off = base;
        off[bytes] ^= 0x01;  // last byte of x
        const struct {
            const char *what;
            std::string point;
        } bad_points[] = {
            {"infinity", std::string(1, '\0')},
            {"compressed", std::string(1, '\x02') + x},
            {"hybrid", "\x06" + x + y},
            {"cut", base.substr(0, base.size() - 1)},
            {"trailing byte", base + std::string(1, '\0')},
            {"off the curve", off},
            {"x = p", "\x04" + p + y},
            {"zero", "\x04" + std::string(2 * bytes, '\0')},
            {"empty", ""},
        };
        for (const auto &bad : bad_points) {
            EXPECT_EQ(EC_BAD_POINT, Ec_CheckPoint(curve, u8(bad.point), len(bad.point))) << bad.what;
            std::memset(shared, 0xaa, sizeof shared);
            EXPECT_EQ(EC_BAD_POINT, Ec_SharedSecret(curve, u8(one), len(one), u8(bad.point), len(bad.point), shared))
                << bad.what;
            EXPECT_EQ(std::string(bytes * 2, '0'), hex(shared, bytes)) << bad.what;
        }
        // 1 x G is G itself.
        ASSERT_EQ(0, Ec_SharedSecret(curve, u8(one), len(one), u8(base), len(base), shared));
        EXPECT_EQ(hex(x), hex(shared, bytes));
    }
    EXPECT_EQ(0, Ec_FieldBytes(7));
    EXPECT_EQ(EC_UNSUPPORTED, Ec_CheckPoint(7, nullptr, 0));
}

// u1 G + u2 Q at infinity: with Q = G, r = 1 and a digest of n - 1 the two
// terms cancel, whatever s is: refused without reading infinity as a point.
TEST_F(Ec, SumAtInfinityIsRefused)
{
    for (int32_t curve : {EC_P256, EC_P384}) {
        size_t bytes = (size_t)Ec_FieldBytes(curve);
        std::string one = std::string(bytes - 1, '\0') + '\x01', n_minus_1 = order_of(curve);
        n_minus_1[bytes - 1]--;
        uint8_t g[EC_MAX_POINT_BYTES];
        ASSERT_EQ(0, Ec_PublicKey(curve, u8(one), len(one), g));
        for (const std::string &s : {one, n_minus_1, std::string("\x12\x34\x56")}) {
            EXPECT_EQ(EC_MISMATCH, Ec_Verify(curve, g, (int32_t)(2 * bytes + 1), u8(n_minus_1), len(n_minus_1), u8(one),
                                             len(one), u8(s), len(s)))
                << curve;
        }
        // A digest of n - 2 gives (n - 1) G = -G, a finite point whose x is not 1.
        std::string n_minus_2 = n_minus_1;
        n_minus_2[bytes - 1]--;
        EXPECT_EQ(EC_MISMATCH, Ec_Verify(curve, g, (int32_t)(2 * bytes + 1), u8(n_minus_2), len(n_minus_2), u8(one),
                                         len(one), u8(one), len(one)));
    }
}

}  // namespace
