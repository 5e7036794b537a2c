// hash_test.cpp: the digests behind the descriptor and HMAC, against the
// RFC and NIST vectors of Debian's cryptography-vectors package, and
// against hashlib, hmac, pycryptodome and openssl on random data fed whole
// and in random pieces.
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/tls/crypto/hash.h"
#include "engine/tls/crypto/sha1.h"
#include "engine/tls/crypto/sha2.h"

#include "crypto_oracle.h"

using namespace crypto_oracle;

namespace {

const char *const NAMES[HASH_ID_COUNT] = {"", "md2", "md5", "sha1", "sha256", "sha384", "sha512"};

std::string digest_of(uint32_t id, const std::string &data)
{
    uint8_t digest[HASH_MAX_DIGEST];
    int n = Hash_Compute(id, data.data(), (uint32_t)data.size(), digest);
    return n < 0 ? "failed" : hex(digest, (size_t)n);
}

// Feeds the data through a descriptor in pieces cut at the given lengths.
std::string digest_in_pieces(uint32_t id, const std::string &data, const std::vector<size_t> &cuts)
{
    HashDescriptor d;
    EXPECT_EQ(1, Hash_Select(&d, id));
    d.init(&d.context);
    size_t at = 0;
    for (size_t n : cuts) {
        n = std::min(n, data.size() - at);
        d.update(&d.context, data.data() + at, (uint32_t)n);
        at += n;
    }
    d.update(&d.context, data.data() + at, (uint32_t)(data.size() - at));
    uint8_t digest[HASH_MAX_DIGEST];
    d.final(&d.context, digest);
    return hex(digest, (size_t)d.digest_size);
}

std::string hmac_of(uint32_t id, const std::string &key, const std::string &data)
{
    HmacContext h;
    if (!Hmac_Init(&h, id, key.data(), (int32_t)key.size()))
        return "failed";
    uint8_t mac[HASH_MAX_DIGEST];
    Hmac_Compute(&h, data.data(), (uint32_t)data.size(), mac);
    return hex(mac, (size_t)h.hash.digest_size);
}

TEST(Hash, Rfc1319Suite)
{
    const std::pair<const char *, const char *> suite[] = {
        {"", "8350e5a3e24c153df2275c9f80692773"},
        {"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
        {"abc", "da853b0d3f88d99b30283a69e6ded6bb"},
        {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
        {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "da33def2a42df13975352846c30338cd"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "d5976f79d83d3a0dc9806c3c66f3efd8"},
    };
    for (const auto &[text, digest] : suite) {
        EXPECT_EQ(digest, digest_of(HASH_MD2, text)) << text;
        EXPECT_EQ(digest, digest_in_pieces(HASH_MD2, text, {1, 2, 3, 5, 7, 11})) << text;
    }
}

// The NIST byte-oriented message files, each message whole and in pieces.
TEST(Hash, NistMessageFiles)
{
    const std::pair<uint32_t, const char *> files[] = {
        {HASH_SHA1, "hashes/SHA1/SHA1ShortMsg.rsp"},     {HASH_SHA1, "hashes/SHA1/SHA1LongMsg.rsp"},
        {HASH_SHA256, "hashes/SHA2/SHA256ShortMsg.rsp"}, {HASH_SHA256, "hashes/SHA2/SHA256LongMsg.rsp"},
        {HASH_SHA384, "hashes/SHA2/SHA384ShortMsg.rsp"}, {HASH_SHA384, "hashes/SHA2/SHA384LongMsg.rsp"},
        {HASH_SHA512, "hashes/SHA2/SHA512ShortMsg.rsp"}, {HASH_SHA512, "hashes/SHA2/SHA512LongMsg.rsp"},
    };
    // Through each code this processor can run (the SHA instructions, the
    // vector schedule, plain C; UseCode falls back to what it has).
    for (int code : {HASH_CODE_SHA, HASH_CODE_VECTOR, HASH_CODE_PLAIN}) {
        Sha1_UseCode(code);
        Sha256_UseCode(code);
        Sha512_UseCode(code);
        for (const auto &[id, file] : files) {
            std::vector<Record> records = read_vectors(VECTORS + file);
            ASSERT_GT(records.size(), 10u) << file;
            for (const Record &r : records) {
                if (!r.has("MD"))
                    continue;
                std::string message = unhex(r["Msg"]).substr(0, std::stoul(r["Len"]) / 8);
                std::string what = std::string(file) + " Len " + r["Len"] + " code " + std::to_string(code);
                EXPECT_EQ(r["MD"], digest_of(id, message)) << what;
                EXPECT_EQ(r["MD"], digest_in_pieces(id, message, {3, 61, 64, 1, 130})) << what;
            }
        }
    }
    Sha1_UseCode(HASH_CODE_SHA);
    Sha256_UseCode(HASH_CODE_SHA);
    Sha512_UseCode(HASH_CODE_SHA);
}

TEST(Hash, OneMillionA)
{
    std::string a(1000000, 'a');
    EXPECT_EQ("34aa973cd4c4daa4f61eeb2bdbad27316534016f", digest_of(HASH_SHA1, a));
    EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", digest_of(HASH_SHA256, a));
}

TEST(Hmac, RfcFiles)
{
    const std::pair<uint32_t, const char *> files[] = {
        {HASH_MD5, "HMAC/rfc-2202-md5.txt"},         {HASH_SHA1, "HMAC/rfc-2202-sha1.txt"},
        {HASH_SHA256, "HMAC/rfc-4231-sha256.txt"}, {HASH_SHA384, "HMAC/rfc-4231-sha384.txt"},
        {HASH_SHA512, "HMAC/rfc-4231-sha512.txt"},
    };
    for (const auto &[id, file] : files) {
        std::vector<Record> records = read_vectors(VECTORS + file);
        ASSERT_GE(records.size(), 5u) << file;
        for (const Record &r : records)
            EXPECT_EQ(r["MD"], hmac_of(id, unhex(r["Key"]), unhex(r["Msg"]))) << file << " key " << r["Key"];
    }
}

// Random messages, whole and in pieces, against hashlib (pycryptodome for
// MD2), and HMAC against hmac; for MD2 a few lines of Python build HMAC
// with the 64-byte block, since pycryptodome's HMAC would use MD2's 16.
// Keys cover the lengths around the block where the key is hashed first.
TEST(Hash, AgreesWithPython)
{
    std::mt19937 rng(1319);
    struct Case {
        uint32_t id;
        std::string key, data;
    };
    std::vector<Case> cases;
    for (uint32_t id = HASH_MD2; id < HASH_ID_COUNT; id++) {
        for (size_t key_length : {0, 1, 16, 63, 64, 65, 127, 128, 129, 300})
            cases.push_back({id, random_bytes(rng, key_length), random_bytes(rng, rng() % 600)});
        for (size_t n : {55, 56, 63, 64, 111, 112, 127, 128, 129, 1000})
            cases.push_back({id, random_bytes(rng, 20), random_bytes(rng, n)});
    }
    std::string input;
    for (const Case &c : cases)
        input += std::string(NAMES[c.id]) + " " + hex(c.key) + " " + hex(c.data) + "\n";
    std::string script = R"(
import sys, hashlib, hmac
from Cryptodome.Hash import MD2
def md2(b): return MD2.new(b).digest()
def md2_hmac(key, data):
    if len(key) > 64: key = md2(key)
    key = key.ljust(64, b'\0')
    inner = md2(bytes(k ^ 0x36 for k in key) + data)
    return md2(bytes(k ^ 0x5c for k in key) + inner).hex()
for line in sys.stdin:
    name, key, data = (line.rstrip('\n').split(' ') + [''])[:3]
    key, data = bytes.fromhex(key), bytes.fromhex(data)
    if name == 'md2':
        print(md2(data).hex(), md2_hmac(key, data))
    else:
        print(hashlib.new(name, data).hexdigest(), hmac.new(key, data, name).hexdigest())
)";
    std::vector<std::string> answers = lines(python(script, input));
    ASSERT_EQ(cases.size(), answers.size()) << "python3 did not answer";
    for (size_t k = 0; k < cases.size(); k++) {
        const Case &c = cases[k];
        std::string expected_digest = answers[k].substr(0, answers[k].find(' '));
        std::string expected_mac = answers[k].substr(answers[k].find(' ') + 1);
        EXPECT_EQ(expected_digest, digest_of(c.id, c.data)) << NAMES[c.id] << " " << k;
        EXPECT_EQ(expected_digest, digest_in_pieces(c.id, c.data, {rng() % 70, rng() % 140, rng() % 300}))
            << NAMES[c.id] << " " << k;
        EXPECT_EQ(expected_mac, hmac_of(c.id, c.key, c.data)) << NAMES[c.id] << " key " << c.key.size();
    }
}

// Every prefix 0..300 bytes of one random message, against hashlib: whole,
// and fed in pieces of every size from 1 to its length, so that each
// partial block, the block filled exactly, the whole blocks taken straight
// from the input and every place of the padding and length field meet.
// SHA-1, SHA-256 and SHA-384/512 run once for each code the CPU runs: the
// CPU's SHA instructions (not SHA-512), the vector schedule and the plain
// code.
TEST(Hash, EveryLengthInPiecesOfEverySize)
{
    const size_t kLongest = 300;
    std::mt19937 rng(300);
    std::string message = random_bytes(rng, kLongest);
    const uint32_t ids[] = {HASH_MD5, HASH_SHA1, HASH_SHA256, HASH_SHA384, HASH_SHA512};
    std::string script = R"(
import sys, hashlib
message = bytes.fromhex(sys.stdin.readline())
for name in sys.argv[1:]:
    for n in range(len(message) + 1):
        print(hashlib.new(name, message[:n]).hexdigest())
)";
    std::vector<std::string> names;
    for (uint32_t id : ids)
        names.push_back(NAMES[id]);
    std::vector<std::string> answers = lines(python(script, hex(message) + "\n", names));
    ASSERT_EQ(std::size(ids) * (kLongest + 1), answers.size()) << "python3 did not answer";
    for (int code : {HASH_CODE_SHA, HASH_CODE_VECTOR, HASH_CODE_PLAIN}) {
        int in_use[HASH_ID_COUNT] = {};
        in_use[HASH_SHA1] = Sha1_UseCode(code);
        in_use[HASH_SHA256] = Sha256_UseCode(code);
        in_use[HASH_SHA384] = in_use[HASH_SHA512] = Sha512_UseCode(code);
        size_t row = 0;
        for (uint32_t id : ids) {
            if (id == HASH_MD5 ? code != HASH_CODE_SHA : in_use[id] != code) {
                row += kLongest + 1;  // each code once: the CPU may lack it, MD5 and SHA-512 have fewer
                continue;
            }
            for (size_t n = 0; n <= kLongest; n++, row++) {
                std::string data = message.substr(0, n);
                ASSERT_EQ(answers[row], digest_of(id, data)) << NAMES[id] << " length " << n << " code " << in_use[id];
                for (size_t piece = 1; piece <= n; piece++)
                    ASSERT_EQ(answers[row], digest_in_pieces(id, data, std::vector<size_t>(n / piece, piece)))
                        << NAMES[id] << " length " << n << " in pieces of " << piece << " code " << in_use[id];
            }
        }
    }
    Sha1_UseCode(HASH_CODE_SHA);
    Sha256_UseCode(HASH_CODE_SHA);
    Sha512_UseCode(HASH_CODE_SHA);
}

// Each digest runs the fastest code that the CPU flags the kernel reports
// allow, and steps down to each plainer one on request.
TEST(Hash, CodeFollowsTheCpuFlags)
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, flags;
    while (std::getline(cpuinfo, line))
        if (line.rfind("flags", 0) == 0) {
            flags = line.substr(line.find(':') + 1) + " ";
            break;
        }
    if (flags.empty())
        GTEST_SKIP() << "no /proc/cpuinfo flags";
    auto has = [&](const char *flag) { return flags.find(std::string(" ") + flag + " ") != std::string::npos; };
    int vector = has("avx") && has("bmi1") && has("bmi2") ? HASH_CODE_VECTOR : HASH_CODE_PLAIN;
    int sha = has("sha_ni") && has("sse4_1") ? HASH_CODE_SHA : vector;
    EXPECT_EQ(sha, Sha1_UseCode(HASH_CODE_SHA));
    EXPECT_EQ(vector, Sha1_UseCode(HASH_CODE_VECTOR));
    EXPECT_EQ(HASH_CODE_PLAIN, Sha1_UseCode(HASH_CODE_PLAIN));
    EXPECT_EQ(sha, Sha256_UseCode(HASH_CODE_SHA));
    EXPECT_EQ(vector, Sha256_UseCode(HASH_CODE_VECTOR));
    EXPECT_EQ(HASH_CODE_PLAIN, Sha256_UseCode(HASH_CODE_PLAIN));
    EXPECT_EQ(vector, Sha512_UseCode(HASH_CODE_SHA));
    EXPECT_EQ(vector, Sha512_UseCode(HASH_CODE_VECTOR));
    EXPECT_EQ(HASH_CODE_PLAIN, Sha512_UseCode(HASH_CODE_PLAIN));
    Sha1_UseCode(HASH_CODE_SHA);
    Sha256_UseCode(HASH_CODE_SHA);
    Sha512_UseCode(HASH_CODE_SHA);
}

TEST(Hash, AgreesWithOpensslDgst)
{
    std::mt19937 rng(180);
    std::string data = random_bytes(rng, 5000);
    for (uint32_t id = HASH_MD5; id < HASH_ID_COUNT; id++) {
        std::string out = run(std::string("openssl dgst -r -") + NAMES[id], data);
        EXPECT_EQ(out.substr(0, out.find(' ')), digest_of(id, data)) << NAMES[id];
    }
}

TEST(Hash, DescriptorSelection)
{
    HashDescriptor d;
    d.id = 99;
    EXPECT_EQ(0, Hash_Select(&d, HASH_ID_COUNT));
    EXPECT_EQ(99u, d.id);  // unchanged
    uint8_t digest[HASH_MAX_DIGEST];
    EXPECT_EQ(-1, Hash_Compute(HASH_ID_COUNT, "abc", 3, digest));
    const int sizes[HASH_ID_COUNT] = {0, 16, 16, 20, 32, 48, 64};
    for (uint32_t id = 0; id < HASH_ID_COUNT; id++) {
        ASSERT_EQ(1, Hash_Select(&d, id));
        EXPECT_EQ(sizes[id], d.digest_size);
        EXPECT_EQ(sizes[id], Hash_Compute(id, "abc", 3, digest));
    }
    // Identifier 0 does nothing.
    EXPECT_EQ("", digest_in_pieces(HASH_NONE, "abc", {}));
    // Final always zeroes the context; with no output it only zeroes.
    for (uint32_t id = HASH_MD2; id < HASH_ID_COUNT; id++) {
        ASSERT_EQ(1, Hash_Select(&d, id));
        std::memset(&d.context, 0x5a, sizeof d.context);
        d.init(&d.context);
        d.update(&d.context, "secret", 6);
        d.final(&d.context, nullptr);
        // The bytes beyond the digest's own context keep the 0x5a fill.
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&d.context);
        size_t zeroed = 0;
        while (zeroed < sizeof d.context && bytes[zeroed] == 0)
            zeroed++;
        for (size_t k = zeroed; k < sizeof d.context; k++)
            ASSERT_EQ(0x5a, bytes[k]) << NAMES[id] << " " << k;
        EXPECT_GE(zeroed, id == HASH_MD2 ? sizeof(Md2Context) : sizeof(Md5Context)) << NAMES[id];
    }
}

TEST(Hmac, KeyedContextIsReusable)
{
    HmacContext h;
    ASSERT_EQ(1, Hmac_Init(&h, HASH_SHA1, "key", 3));
    uint8_t first[HASH_MAX_DIGEST], second[HASH_MAX_DIGEST];
    Hmac_Compute(&h, "data", 4, first);
    Hmac_Compute(&h, "data", 4, second);
    EXPECT_EQ(hex(first, 20), hex(second, 20));
    EXPECT_EQ(0, Hmac_Init(&h, HASH_ID_COUNT, "key", 3));
    EXPECT_EQ(0, Hmac_Init(&h, HASH_SHA1, "key", -1));
    ASSERT_EQ(1, Hmac_Init(&h, HASH_NONE, "key", 3));
    EXPECT_EQ(0, h.hash.digest_size);
}

}  // namespace
