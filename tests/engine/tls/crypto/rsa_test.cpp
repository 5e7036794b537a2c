// rsa_test.cpp: RSA against openssl: keys from openssl genrsa read from
// DER, encryption decrypted and signatures verified by openssl pkeyutl,
// openssl dgst signatures checked, and forged blocks under an e = 3 key
// made in Python refused.
#include <cstring>

#include <gtest/gtest.h>

#include "engine/tls/crypto/rsa.h"
#include "engine/tls/pki/der.h"

#include "crypto_oracle.h"
#include "support/test_host.h"

using namespace crypto_oracle;

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string temp_dir()
{
    static std::string dir;
    if (dir.empty()) {
        char pattern[] = "/tmp/rsa_test_XXXXXX";
        dir = mkdtemp(pattern);
    }
    return dir;
}

// Makes (once) a key with openssl genrsa and its DER form; returns the PEM path.
std::string make_key(const std::string &name, const std::string &options)
{
    std::string pem = temp_dir() + "/" + name + ".pem";
    if (read_file(pem).empty()) {
        run("openssl genrsa -traditional -out " + pem + " " + options + " 2>/dev/null");
        run("openssl rsa -in " + pem + " -traditional -outform DER -out " + temp_dir() + "/" + name + ".der 2>/dev/null");
    }
    return pem;
}

class Rsa : public EngineTest {
protected:
    static void TearDownTestSuite() { run("rm -rf " + temp_dir()); }
    // Loads the DER of a key made by make_key.
    void load(const std::string &name, const std::string &options, RsaKey *key)
    {
        make_key(name, options);
        der_ = read_file(temp_dir() + "/" + name + ".der");
        ASSERT_FALSE(der_.empty()) << "openssl genrsa failed";
        std::memset(key, 0, sizeof *key);
        ASSERT_EQ(1, Rsa_ReadPrivateKey(key, reinterpret_cast<const uint8_t *>(der_.data()), (int32_t)der_.size()));
    }
    std::string der_;  // the key's DER, which the key points into
};

std::string part_hex(const RsaKey &key, int part) { return hex(key.part[part].bytes, (size_t)key.part[part].length); }

TEST_F(Rsa, ReadsOpensslKeys)
{
    for (int bits : {512, 1024, 2048}) {
        std::string name = "k" + std::to_string(bits);
        RsaKey key;
        load(name, std::to_string(bits), &key);
        // The eight numbers as Python's cryptography reads them.
        std::string script = R"(
import sys
from cryptography.hazmat.primitives.serialization import load_der_private_key
k = load_der_private_key(open(sys.argv[1], 'rb').read(), None).private_numbers()
for v in (k.public_numbers.n, k.public_numbers.e, k.d, k.p, k.q, k.dmp1, k.dmq1, k.iqmp):
    s = format(v, 'x')
    print(s if len(s) % 2 == 0 else '0' + s)
)";
        std::vector<std::string> numbers = lines(python(script, "", {temp_dir() + "/" + name + ".der"}));
        ASSERT_EQ(8u, numbers.size());
        for (int p = 0; p < RSA_PART_COUNT; p++)
            EXPECT_EQ(numbers[(size_t)p], part_hex(key, p)) << bits << " part " << p;
        EXPECT_EQ(bits / 8, key.part[RSA_MODULUS].length);
        // Trailing bytes, a cut, a two-byte version: refused.
        const uint8_t *d = reinterpret_cast<const uint8_t *>(der_.data());
        RsaKey other = {};
        EXPECT_EQ(0, Rsa_ReadPrivateKey(&other, d, (int32_t)der_.size() - 1));
        std::string bad_version = der_;
        size_t version_at = 2 + ((uint8_t)der_[1] & 0x7f);
        bad_version[version_at + 1] = 2;  // version INTEGER of two octets
        EXPECT_EQ(0, Rsa_ReadPrivateKey(&other, reinterpret_cast<const uint8_t *>(bad_version.data()),
                                        (int32_t)bad_version.size()));
    }
}

TEST_F(Rsa, EncryptionDecryptsWithOpenssl)
{
    std::mt19937 rng(8017);
    HostRandom saved = HostRandomServices;
    HostRandomServices.fill = [](void *, void *buffer, size_t n) {
        for (size_t k = 0; k < n; k++)
            static_cast<uint8_t *>(buffer)[k] = (uint8_t)(k * 7 + 3);
        return 0;
    };
    SslRandomState random = {};
    ASSERT_EQ(1, Random_SeedState(&random, 1));
    for (int bits : {512, 1024, 2048}) {
        RsaKey key;
        load("k" + std::to_string(bits), std::to_string(bits), &key);
        int32_t k = bits / 8;
        std::string data = random_bytes(rng, (size_t)(k - 11));
        std::vector<uint8_t> out((size_t)k);
        int32_t out_length = -1;
        ASSERT_EQ(0, Rsa_EncryptPkcs1(&key, &random, reinterpret_cast<const uint8_t *>(data.data()),
                                      (int32_t)data.size(), out.data(), &out_length));
        ASSERT_EQ(k, out_length);
        std::string ct = temp_dir() + "/ct";
        write_file(ct, std::string(out.begin(), out.end()));
        EXPECT_EQ(hex(data), hex(run("openssl pkeyutl -decrypt -inkey " + temp_dir() + "/k" + std::to_string(bits) +
                                     ".pem -in " + ct + " 2>/dev/null")))
            << bits;
    }
    // 117 bytes fit a 1024-bit key, 118 do not.
    RsaKey key;
    load("k1024", "1024", &key);
    uint8_t data[118] = {}, out[128];
    int32_t out_length;
    EXPECT_EQ(0, Rsa_EncryptPkcs1(&key, &random, data, 117, out, &out_length));
    EXPECT_EQ(RSA_TOO_LONG, Rsa_EncryptPkcs1(&key, &random, data, 118, out, &out_length));
    EXPECT_EQ(0, out_length);
    // Without secret bytes the generator fails and so does the encryption.
    random.count = RANDOM_RESEED_BYTES;
    HostRandomServices.fill = [](void *, void *, size_t) { return -1; };
    EXPECT_EQ(RSA_FAILED, Rsa_EncryptPkcs1(&key, &random, data, 16, out, &out_length));
    HostRandomServices = saved;
}

TEST_F(Rsa, SignaturesVerifyWithOpenssl)
{
    for (int bits : {512, 1024, 2048}) {
        RsaKey key;
        std::string name = "k" + std::to_string(bits);
        load(name, std::to_string(bits), &key);
        int32_t k = bits / 8;
        uint8_t info[64];
        uint8_t digest[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        int32_t n = Der_WriteMd5DigestInfo(digest, info);
        ASSERT_EQ(34, n);
        std::vector<uint8_t> sig((size_t)k);
        int32_t sig_length;
        ASSERT_EQ(0, Rsa_SignPkcs1(&key, info, n, sig.data(), &sig_length));
        write_file(temp_dir() + "/in", std::string(reinterpret_cast<char *>(info), (size_t)n));
        write_file(temp_dir() + "/sig", std::string(sig.begin(), sig.end()));
        EXPECT_NE(std::string::npos, run("openssl pkeyutl -verify -inkey " + temp_dir() + "/" + name + ".pem -in " +
                                         temp_dir() + "/in -sigfile " + temp_dir() + "/sig 2>&1")
                                         .find("Verified Successfully"))
            << bits;
        // Recovery gives back the signed bytes.
        std::vector<uint8_t> recovered((size_t)k);
        int32_t recovered_length;
        ASSERT_EQ(0, Rsa_RecoverPkcs1(&key, sig.data(), k, recovered.data(), &recovered_length));
        EXPECT_EQ(hex(info, (size_t)n), hex(recovered.data(), (size_t)recovered_length));
        // An input not below the modulus is refused.
        std::vector<uint8_t> high((size_t)k, 0xff), out((size_t)k);
        EXPECT_EQ(RSA_OUT_OF_RANGE, Rsa_PublicOp(&key, high.data(), out.data()));
        uint8_t too_long[300] = {};
        EXPECT_EQ(RSA_TOO_LONG, Rsa_SignPkcs1(&key, too_long, k - 10, sig.data(), &sig_length));
    }
}

// The private operation is blinded with random numbers from the host and
// runs fixed windows; its results must still be exactly openssl's (PKCS #1
// v1.5 signatures are deterministic), for moduli of every shape of the
// last limb and whatever the random numbers, and it must fail rather than
// run unblinded when the host gives no random bytes.
TEST_F(Rsa, PrivateOperationMatchesOpensslWhateverTheBlinding)
{
    HostRandom saved = HostRandomServices;
    struct Case {
        int bits;
        const char *options;
    } cases[] = {{512, "512"}, {1000, "1000"}, {1032, "1032"}, {2048, "2048"}, {3072, "3072"},
                 {2048, "-3 2048"}};
    for (const Case &c : cases) {
        RsaKey key;
        std::string name = std::string("b") + std::to_string(c.bits) + (c.options[0] == '-' ? "e3" : "");
        load(name, c.options, &key);
        int32_t k = key.part[RSA_MODULUS].length;
        for (int message = 0; message < 3; message++) {
            std::string info = "signed " + std::to_string(message) + " " + name;
            std::string expected =
                run("openssl pkeyutl -sign -inkey " + temp_dir() + "/" + name + ".pem 2>/dev/null", info);
            ASSERT_EQ((size_t)k, expected.size()) << name;
            // Three runs: the host's real source twice, then a fixed pattern.
            for (int run_index = 0; run_index < 3; run_index++) {
                if (run_index == 2)
                    HostRandomServices.fill = [](void *, void *buffer, size_t n) {
                        std::memset(buffer, 0x5a, n);
                        return 0;
                    };
                std::vector<uint8_t> sig((size_t)k);
                int32_t sig_length = 0;
                ASSERT_EQ(0, Rsa_SignPkcs1(&key, reinterpret_cast<const uint8_t *>(info.data()),
                                           (int32_t)info.size(), sig.data(), &sig_length))
                    << name << " run " << run_index;
                EXPECT_EQ(hex(expected), hex(sig.data(), (size_t)sig_length)) << name << " run " << run_index;
                HostRandomServices = saved;
            }
        }
        // No random bytes: no unblinded operation either.
        HostRandomServices.fill = [](void *, void *, size_t) { return -1; };
        std::vector<uint8_t> in((size_t)k, 0), out((size_t)k);
        in[(size_t)k - 1] = 2;
        EXPECT_EQ(RSA_FAILED, Rsa_PrivateOp(&key, in.data(), out.data())) << name;
        HostRandomServices = saved;
    }
}

TEST_F(Rsa, VerifiesOpensslDgstSignatures)
{
    RsaKey key;
    load("k1024", "1024", &key);
    std::string data = "the signed text\n";
    write_file(temp_dir() + "/data", data);
    const std::pair<const char *, uint32_t> digests[] = {{"md5", 0x10002}, {"sha1", 0x10003}, {"sha256", 0x10004},
                                                         {"sha384", 0x10005}, {"sha512", 0x10006}};
    for (const auto &[name, algorithm] : digests) {
        std::string sig = run(std::string("openssl dgst -") + name + " -sign " + temp_dir() + "/k1024.pem " +
                              temp_dir() + "/data 2>/dev/null");
        ASSERT_EQ(128u, sig.size()) << name;
        const uint8_t *s = reinterpret_cast<const uint8_t *>(sig.data());
        const uint8_t *d = reinterpret_cast<const uint8_t *>(data.data());
        EXPECT_EQ(0, Rsa_VerifyDigest(&key, algorithm, d, (int32_t)data.size(), s, 128)) << name;
        EXPECT_EQ(RSA_MISMATCH, Rsa_VerifyDigest(&key, algorithm, d, (int32_t)data.size() - 1, s, 128)) << name;
        std::string flipped = sig;
        flipped[60] ^= 0x10;
        EXPECT_EQ(RSA_MISMATCH, Rsa_VerifyDigest(&key, algorithm, d, (int32_t)data.size(),
                                                 reinterpret_cast<const uint8_t *>(flipped.data()), 128))
            << name;
        // The same signature under another hash is no match.
        EXPECT_EQ(RSA_MISMATCH, Rsa_VerifyDigest(&key, algorithm == 0x10003 ? 0x10002 : 0x10003, d,
                                                 (int32_t)data.size(), s, 128));
    }
    uint8_t sig[128] = {};
    EXPECT_EQ(RSA_UNSUPPORTED, Rsa_VerifyDigest(&key, 0x10007, sig, 0, sig, 128));
    EXPECT_EQ(RSA_UNSUPPORTED, Rsa_VerifyDigest(&key, 0x30003, sig, 0, sig, 128));
    EXPECT_EQ(RSA_UNSUPPORTED, Rsa_VerifyDigest(&key, 0x10000, sig, 0, sig, 128));
}

// Under e = 3, blocks that lenient parsing would accept are made in Python
// (cube roots need no private key, but the private exponent makes exact
// blocks): short padding, bytes after the DigestInfo, and "00 01 00 data".
TEST_F(Rsa, RefusesForgeableBlocksUnderExponentThree)
{
    RsaKey key;
    load("e3", "-3 1024", &key);
    ASSERT_EQ("03", part_hex(key, RSA_PUBLIC_EXPONENT));
    std::string data = "forged";
    std::string script = R"(
import sys, hashlib
from cryptography.hazmat.primitives.serialization import load_der_private_key
k = load_der_private_key(open(sys.argv[1], 'rb').read(), None).private_numbers()
n, d = k.public_numbers.n, k.d
info = bytes.fromhex('3021300906052b0e03021a05000414') + hashlib.sha1(b'forged').digest()
blocks = [
    b'\x00\x01' + b'\xff' * 7 + b'\x00' + info,    # short padding, garbage after
    b'\x00\x01' + b'\xff' * 8 + b'\x00' + info,    # bytes after the DigestInfo
    b'\x00\x01\x00' + info,                          # no padding at all
    b'\x00\x01' + b'\xff' * (125 - len(info)) + b'\x00' + info,  # a valid block
]
for b in blocks:
    b = b + bytes(range(128 - len(b)))
    print(pow(int.from_bytes(b, 'big'), d, n).to_bytes(128, 'big').hex())
)";
    std::vector<std::string> answers = lines(python(script, "", {temp_dir() + "/e3.der"}));
    ASSERT_EQ(4u, answers.size());
    const uint8_t *d = reinterpret_cast<const uint8_t *>(data.data());
    for (size_t k = 0; k < answers.size(); k++) {
        std::string sig = unhex(answers[k].substr(0, 256));
        int32_t expected = k == 3 ? 0 : RSA_MISMATCH;
        EXPECT_EQ(expected, Rsa_VerifyDigest(&key, 0x10003, d, (int32_t)data.size(),
                                             reinterpret_cast<const uint8_t *>(sig.data()), 128))
            << "block " << k;
    }
    // Recovery refuses the short padding and the missing padding too.
    uint8_t out[128];
    int32_t out_length;
    for (size_t k : {0, 2}) {
        std::string sig = unhex(answers[k].substr(0, 256));
        EXPECT_EQ(RSA_BAD_PADDING, Rsa_RecoverPkcs1(&key, reinterpret_cast<const uint8_t *>(sig.data()), 128, out,
                                                    &out_length))
            << "block " << k;
    }
}

// DER INTEGER of a non-negative big-endian number (a zero octet put in
// front when its top bit is set).
std::string der_integer(std::string value)
{
    if (!value.empty() && (uint8_t)value[0] & 0x80)
        value.insert(0, 1, '\0');
    std::string length;
    for (size_t n = value.size(); n > 0; n >>= 8)
        length.insert(0, 1, (char)(n & 255));
    if (value.size() >= 0x80)
        length.insert(0, 1, (char)(0x80 | length.size()));
    return "\x02" + length + value;
}

// Key size bounds where keys come in: the private-key reader, a public key
// set by length, and the operations on a key filled by hand. The big
// moduli are refused before any arithmetic, so the test stays quick.
TEST_F(Rsa, RefusesModuliBeyondTheBound)
{
    EXPECT_EQ(16384, RSA_MAX_MODULUS_BITS);
    for (int bits : {16384, 16385, 16392}) {
        std::string modulus((size_t)(bits + 7) / 8, '\x5a');
        modulus[0] = (char)(1 << ((bits - 1) % 8));
        modulus.back() = '\x5b';  // odd
        EXPECT_EQ(bits, Rsa_BitLength(reinterpret_cast<const uint8_t *>(modulus.data()), (int32_t)modulus.size()));
        bool refused = bits > RSA_MAX_MODULUS_BITS;
        // An RSAPrivateKey: version, modulus, then seven small numbers.
        std::string body = der_integer(std::string(1, '\0')) + der_integer(modulus);
        for (int k = 0; k < 7; k++)
            body += der_integer("\x03");
        std::string der = "\x30\x82" + std::string(1, (char)(body.size() >> 8)) + std::string(1, (char)body.size()) + body;
        RsaKey key;
        std::memset(&key, 0, sizeof key);
        EXPECT_EQ(refused ? 0 : 1, Rsa_ReadPrivateKey(&key, reinterpret_cast<const uint8_t *>(der.data()), (int32_t)der.size()))
            << bits;
        // The same modulus as a public key filled by hand.
        static const uint8_t e[] = {1, 0, 1};
        key.part[RSA_MODULUS] = {(int32_t)modulus.size(), reinterpret_cast<const uint8_t *>(modulus.data())};
        key.part[RSA_PUBLIC_EXPONENT] = {3, e};
        EXPECT_EQ(refused ? RSA_KEY_REFUSED : RSA_KEY_SOUND,
                  Rsa_CheckPublicKey(key.part[RSA_MODULUS], key.part[RSA_PUBLIC_EXPONENT]));
        if (refused) {
            std::string block(modulus.size(), '\0');
            block[1] = 1;
            EXPECT_EQ(RSA_OUT_OF_RANGE, Rsa_PublicOp(&key, reinterpret_cast<const uint8_t *>(block.data()),
                                                     reinterpret_cast<uint8_t *>(block.data())));
        }
        // By length: a modulus of more than 2048 bytes is refused.
        RsaKey owned;
        std::memset(&owned, 0, sizeof owned);
        EXPECT_EQ(modulus.size() <= 2048 ? 1 : 0, Rsa_SetPublicKey(&owned, (int32_t)modulus.size(), 3)) << bits;
        Rsa_Clear(&owned);
    }
    // Short moduli are weak, not refused; long exponents only over long moduli.
    const struct {
        int modulus_bits, exponent_bits;
        int32_t expected;
    } table[] = {
        {512, 17, RSA_KEY_WEAK}, {1023, 17, RSA_KEY_WEAK}, {1024, 17, RSA_KEY_SOUND},
        {3072, 1000, RSA_KEY_SOUND}, {3073, 64, RSA_KEY_SOUND}, {3073, 65, RSA_KEY_REFUSED},
    };
    for (const auto &row : table) {
        std::string n((size_t)(row.modulus_bits + 7) / 8, '\x11'), x((size_t)(row.exponent_bits + 7) / 8, '\x01');
        n[0] = (char)(1 << ((row.modulus_bits - 1) % 8));
        x[0] = (char)(1 << ((row.exponent_bits - 1) % 8));
        RsaPart modulus = {(int32_t)n.size(), reinterpret_cast<const uint8_t *>(n.data())};
        RsaPart exponent = {(int32_t)x.size(), reinterpret_cast<const uint8_t *>(x.data())};
        EXPECT_EQ(row.expected, Rsa_CheckPublicKey(modulus, exponent)) << row.modulus_bits << " " << row.exponent_bits;
    }
}

}  // namespace
