// aes_gcm_test.cpp: AES-GCM against the NIST GCM files of Debian's
// cryptography-vectors package (encryption with every nonce length, and
// decryption with failing tags), against cryptography's AESGCM on random
// keys, nonces and texts fed whole and in random pieces, the counter's
// 32-bit wrap against AES-ECB, and the refusals, limits and wipes of the
// interface; the qvcrypt gcm command against AESGCM.
#include <cstring>

#include <gtest/gtest.h>

#include "engine/tls/crypto/aes_gcm.h"
#include "engine/tls/crypto/block_cipher.h"
#include "engine/tls/crypto/cpu_features.h"

#include "crypto_oracle.h"
#include "support/test_paths.h"

using namespace crypto_oracle;

namespace {

const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

bool all_zero(const void *p, size_t n)
{
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t k = 0; k < n; k++)
        if (b[k])
            return false;
    return true;
}

// Cuts a length into random pieces (some empty) that sum to it.
std::vector<size_t> random_cuts(std::mt19937 &rng, size_t length)
{
    std::vector<size_t> cuts;
    size_t left = length;
    while (left) {
        size_t n = rng() % 4 == 0 ? 0 : std::min<size_t>(left, rng() % 40);
        cuts.push_back(n);
        left -= n;
    }
    cuts.push_back(0);
    return cuts;
}

// Seals or opens through the streaming calls, with the additional data and
// the text cut as given (empty cuts: whole). Sealing returns text + tag in
// hex; opening returns the text in hex, or "bad tag".
std::string stream(const std::string &key, const std::string &nonce, const std::string &aad, const std::string &in,
                   bool seal, const std::string &tag, const std::vector<size_t> &aad_cuts = {},
                   const std::vector<size_t> &text_cuts = {})
{
    AesGcmKey k;
    if (!AesGcm_SetKey(&k, bytes(key), (int32_t)key.size()))
        return "no key";
    AesGcm g;
    if (!AesGcm_Start(&g, &k, bytes(nonce), nonce.size(), seal ? AES_GCM_SEAL : AES_GCM_OPEN))
        return "no start";
    size_t at = 0;
    for (size_t n : aad_cuts) {
        EXPECT_TRUE(AesGcm_AddAad(&g, bytes(aad) + at, n));
        at += n;
    }
    EXPECT_TRUE(AesGcm_AddAad(&g, bytes(aad) + at, aad.size() - at));
    std::string out(in.size(), '\0');
    at = 0;
    auto feed = [&](size_t n) {
        EXPECT_TRUE(AesGcm_Update(&g, bytes(in) + at, n, reinterpret_cast<uint8_t *>(&out[at])));
        at += n;
    };
    for (size_t n : text_cuts)
        feed(n);
    feed(in.size() - at);
    std::string result;
    if (seal) {
        uint8_t t[AES_GCM_TAG];
        EXPECT_TRUE(AesGcm_Finish(&g, t));
        result = hex(out) + hex(t, AES_GCM_TAG);
    } else {
        result = AesGcm_FinishCheck(&g, bytes(tag), tag.size()) ? hex(out) : "bad tag";
    }
    EXPECT_TRUE(all_zero(&g, sizeof g)) << "the message record is wiped when it ends";
    AesGcm_ClearKey(&k);
    return result;
}

// The tests below run twice where the processor has the AES and
// carry-less multiply instructions: once on them (1) and once on the
// portable code (0), which Crypto_SetHardware selects.
class AesGcmCode : public testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        Crypto_SetHardware(1);
        if (GetParam() && !Crypto_UsesHardware())
            GTEST_SKIP() << "the processor lacks the instructions";
        Crypto_SetHardware(GetParam());
    }
    void TearDown() override { Crypto_SetHardware(1); }
};
INSTANTIATE_TEST_SUITE_P(Code, AesGcmCode, testing::Values(1, 0),
                         [](const testing::TestParamInfo<int> &i) { return i.param ? "Instructions" : "Portable"; });

// The NIST encryption files: every record seals PT to CT and a tag whose
// first Taglen bits are Tag, and opens back with that truncated tag.
TEST_P(AesGcmCode, NistEncryptFiles)
{
    for (const char *bits : {"128", "192", "256"}) {
        std::string file = VECTORS + "ciphers/AES/GCM/gcmEncryptExtIV" + bits + ".rsp";
        std::vector<Record> records = read_vectors(file);
        ASSERT_GT(records.size(), 1000u) << file;
        int checked = 0, other_nonces = 0;
        for (const Record &r : records) {
            if (!r.has("Key") || !r.has("CT"))
                continue;
            std::string key = unhex(r["Key"]), iv = unhex(r["IV"]), pt = unhex(r["PT"]), aad = unhex(r["AAD"]);
            std::string what = file + " " + r.section + " Count " + r["Count"];
            std::string sealed = stream(key, iv, aad, pt, true, "");
            std::string tag = r["Tag"];
            ASSERT_EQ(r["CT"] + tag, sealed.substr(0, r["CT"].size() + tag.size())) << what;
            ASSERT_EQ(hex(pt), stream(key, iv, aad, unhex(r["CT"]), false, unhex(tag))) << what;
            other_nonces += iv.size() != 12;
            checked++;
        }
        EXPECT_GT(checked, 7000) << file;
        EXPECT_GT(other_nonces, 3000) << file;
    }
}

// The NIST decryption files: FAIL records (no PT) are refused, the others
// open to PT, with tags of 32 to 128 bits.
TEST_P(AesGcmCode, NistDecryptFilesWithFailingTags)
{
    for (const char *bits : {"128", "192", "256"}) {
        std::string file = VECTORS + "ciphers/AES/GCM/gcmDecrypt" + bits + ".rsp";
        std::vector<Record> records = read_vectors(file);
        ASSERT_GT(records.size(), 1000u) << file;
        int failing = 0, passing = 0;
        for (const Record &r : records) {
            if (!r.has("Key") || !r.has("CT"))
                continue;
            std::string what = file + " " + r.section + " Count " + r["Count"];
            std::string got = stream(unhex(r["Key"]), unhex(r["IV"]), unhex(r["AAD"]), unhex(r["CT"]), false,
                                     unhex(r["Tag"]));
            if (r.has("PT")) {
                ASSERT_EQ(r["PT"], got) << what;
                passing++;
            } else {
                ASSERT_EQ("bad tag", got) << what;
                failing++;
            }
        }
        EXPECT_GT(failing, 1000) << file;
        EXPECT_GT(passing, 1000) << file;
    }
}

const char *const AESGCM_ORACLE = R"(
import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
for line in sys.stdin:
    key, nonce, aad, pt = [bytes.fromhex(f) for f in line.split(',')]
    print(AESGCM(key).encrypt(nonce, pt, aad).hex())
)";

// Random keys of every size, nonces of 12 and other lengths, additional
// data and texts of every length around the block size, against AESGCM;
// sealed and opened whole, in random pieces, in place, and through the
// one-shot calls.
TEST_P(AesGcmCode, AgreesWithPythonAesgcm)
{
    std::mt19937 rng(89);
    struct Case {
        std::string key, nonce, aad, text;
    };
    std::vector<Case> cases;
    std::string input;
    for (int k = 0; k < 300; k++) {
        size_t key_size = 16 + 8 * (size_t)(k % 3);
        size_t nonce_size = k % 2 ? 12 : 8 + rng() % 57;
        size_t aad_size = k % 5 == 0 ? 0 : rng() % 70, text_size = k < 100 ? (size_t)k : rng() % 2000;
        Case c = {random_bytes(rng, key_size), random_bytes(rng, nonce_size), random_bytes(rng, aad_size),
                  random_bytes(rng, text_size)};
        input += hex(c.key) + "," + hex(c.nonce) + "," + hex(c.aad) + "," + hex(c.text) + "\n";
        cases.push_back(c);
    }
    std::vector<std::string> expected = lines(python(AESGCM_ORACLE, input));
    ASSERT_EQ(cases.size(), expected.size());
    for (size_t n = 0; n < cases.size(); n++) {
        const Case &c = cases[n];
        std::string what = "case " + std::to_string(n);
        EXPECT_EQ(expected[n], stream(c.key, c.nonce, c.aad, c.text, true, "")) << what;
        EXPECT_EQ(expected[n], stream(c.key, c.nonce, c.aad, c.text, true, "", random_cuts(rng, c.aad.size()),
                                      random_cuts(rng, c.text.size())))
            << what;
        std::string sealed = unhex(expected[n]);
        std::string body = sealed.substr(0, c.text.size()), tag = sealed.substr(c.text.size());
        EXPECT_EQ(hex(c.text), stream(c.key, c.nonce, c.aad, body, false, tag, random_cuts(rng, c.aad.size()),
                                      random_cuts(rng, c.text.size())))
            << what;

        AesGcmKey key;
        ASSERT_TRUE(AesGcm_SetKey(&key, bytes(c.key), (int32_t)c.key.size()));
        std::string buffer = c.text + std::string(AES_GCM_TAG, '\0');
        uint8_t *b = reinterpret_cast<uint8_t *>(&buffer[0]);
        ASSERT_TRUE(AesGcm_Seal(&key, bytes(c.nonce), c.nonce.size(), bytes(c.aad), c.aad.size(), b, c.text.size(), b));
        EXPECT_EQ(expected[n], hex(buffer)) << what << " sealed in place";
        ASSERT_TRUE(AesGcm_Open(&key, bytes(c.nonce), c.nonce.size(), bytes(c.aad), c.aad.size(), b, buffer.size(), b));
        EXPECT_EQ(hex(c.text), hex(buffer.substr(0, c.text.size()))) << what << " opened in place";
        AesGcm_ClearKey(&key);
    }
}

// Any one-bit change in the key, nonce, additional data, text or tag makes
// Open fail and leaves the output zeroed.
TEST_P(AesGcmCode, OneBitChangesAreRefused)
{
    std::mt19937 rng(7);
    std::string key = random_bytes(rng, 16), nonce = random_bytes(rng, 12), aad = random_bytes(rng, 13);
    std::string text = random_bytes(rng, 45);
    AesGcmKey k;
    ASSERT_TRUE(AesGcm_SetKey(&k, bytes(key), 16));
    std::string sealed(text.size() + AES_GCM_TAG, '\0');
    ASSERT_TRUE(AesGcm_Seal(&k, bytes(nonce), 12, bytes(aad), aad.size(), bytes(text), text.size(),
                            reinterpret_cast<uint8_t *>(&sealed[0])));
    enum { KEY, NONCE, AAD, BODY, TAG };
    for (int part : {KEY, NONCE, AAD, BODY, TAG}) {
        for (int trial = 0; trial < 20; trial++) {
            std::string k2 = key, n2 = nonce, a2 = aad, s2 = sealed;
            std::string &target = part == KEY ? k2 : part == NONCE ? n2 : part == AAD ? a2 : s2;
            size_t lo = part == TAG ? text.size() : 0, hi = part == BODY ? text.size() : target.size();
            size_t at = lo + rng() % (hi - lo);
            target[at] = (char)(target[at] ^ (1 << (rng() % 8)));
            AesGcmKey changed;
            ASSERT_TRUE(AesGcm_SetKey(&changed, bytes(k2), 16));
            std::string out(text.size(), 'x');
            EXPECT_FALSE(AesGcm_Open(&changed, bytes(n2), n2.size(), bytes(a2), a2.size(), bytes(s2), s2.size(),
                                     reinterpret_cast<uint8_t *>(&out[0])))
                << "part " << part << " byte " << at;
            EXPECT_TRUE(all_zero(out.data(), out.size())) << "part " << part;
        }
    }
    std::string out(text.size(), '\0');
    EXPECT_TRUE(AesGcm_Open(&k, bytes(nonce), 12, bytes(aad), aad.size(), bytes(sealed), sealed.size(),
                            reinterpret_cast<uint8_t *>(&out[0])));
    EXPECT_EQ(hex(text), hex(out));
}

// The counter adds one modulo 2^32 in its last four bytes only: a message
// whose counter starts at fffffffe has the key stream
// AES(N || fffffffe), AES(N || ffffffff), AES(N || 00000000).
TEST_P(AesGcmCode, CounterWrapsInItsLastWord)
{
    std::string key(16, '\x42'), nonce = unhex("0102030405060708090a0b0c");
    std::string blocks;
    for (const char *tail : {"fffffffe", "ffffffff", "00000000"})
        blocks += hex(nonce) + tail;
    std::string stream_hex = python(R"(
import sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
e = Cipher(algorithms.AES(b'\x42' * 16), modes.ECB()).encryptor()
print((e.update(bytes.fromhex(sys.stdin.read().strip())) + e.finalize()).hex())
)",
                                    blocks);
    AesGcmKey k;
    ASSERT_TRUE(AesGcm_SetKey(&k, bytes(key), 16));
    // In two pieces (block by block) and whole (the instructions' batch).
    for (size_t first : {5, 0}) {
        AesGcm g;
        ASSERT_TRUE(AesGcm_Start(&g, &k, bytes(nonce), 12, AES_GCM_SEAL));
        std::memcpy(g.counter + 12, "\xff\xff\xff\xfe", 4);
        uint8_t zeros[48] = {}, out[48];
        ASSERT_TRUE(AesGcm_Update(&g, zeros, first, out));
        ASSERT_TRUE(AesGcm_Update(&g, zeros + first, 48 - first, out + first));
        EXPECT_EQ(trim(stream_hex), hex(out, sizeof out)) << first;
        EXPECT_EQ(0, std::memcmp(g.counter, nonce.data(), 12)) << "the nonce part of the counter is untouched";
        AesGcm_Clear(&g);
    }
    AesGcm_ClearKey(&k);
}

// Refusals: key sizes, empty nonces, directions, additional data after
// text, calls after the end, the wrong finish, tag lengths, and the text
// and additional-data limits.
TEST(AesGcm, RefusalsAndLimits)
{
    uint8_t key_bytes[32] = {1}, nonce[12] = {2}, data[32] = {}, tag[AES_GCM_TAG];
    AesGcmKey k;
    for (int32_t size : {0, 8, 15, 17, 20, 31, 33, 64})
        EXPECT_FALSE(AesGcm_SetKey(&k, key_bytes, size)) << size;
    EXPECT_TRUE(all_zero(&k, sizeof k)) << "a refused key is left wiped";
    AesGcm g;
    EXPECT_FALSE(AesGcm_Start(&g, &k, nonce, 12, AES_GCM_SEAL)) << "an unset key";
    for (int32_t size : {16, 24, 32})
        EXPECT_TRUE(AesGcm_SetKey(&k, key_bytes, size)) << size;
    EXPECT_FALSE(AesGcm_Start(&g, &k, nonce, 0, AES_GCM_SEAL));
    EXPECT_FALSE(AesGcm_Start(&g, &k, nonce, 12, 2));
    EXPECT_FALSE(AesGcm_Start(&g, nullptr, nonce, 12, AES_GCM_SEAL));

    ASSERT_TRUE(AesGcm_Start(&g, &k, nonce, 12, AES_GCM_SEAL));
    EXPECT_TRUE(AesGcm_AddAad(&g, data, 5));
    EXPECT_TRUE(AesGcm_Update(&g, data, 5, data));
    EXPECT_FALSE(AesGcm_AddAad(&g, data, 1)) << "additional data after text";
    EXPECT_FALSE(AesGcm_FinishCheck(&g, tag, AES_GCM_TAG)) << "checking a sealing message";
    EXPECT_FALSE(AesGcm_Update(&g, data, 1, data)) << "the refused check ended the message";

    ASSERT_TRUE(AesGcm_Start(&g, &k, nonce, 12, AES_GCM_SEAL));
    ASSERT_TRUE(AesGcm_Finish(&g, tag));
    EXPECT_FALSE(AesGcm_Update(&g, data, 1, data)) << "after the end";
    EXPECT_FALSE(AesGcm_AddAad(&g, data, 1)) << "after the end";
    EXPECT_FALSE(AesGcm_Finish(&g, tag)) << "twice";

    ASSERT_TRUE(AesGcm_Start(&g, &k, nonce, 12, AES_GCM_OPEN));
    EXPECT_FALSE(AesGcm_Finish(&g, tag)) << "sealing finish on an opening message";

    const struct {
        size_t length;
        bool taken;
    } tag_lengths[] = {{0, false}, {1, false}, {3, false}, {4, true}, {5, false}, {7, false}, {8, true}, {9, false},
                       {11, false}, {12, true}, {13, true}, {14, true}, {15, true}, {16, true}, {17, false}};
    for (const auto &t : tag_lengths) {
        ASSERT_TRUE(AesGcm_Start(&g, &k, nonce, 12, AES_GCM_SEAL));
        ASSERT_TRUE(AesGcm_Finish(&g, tag));
        uint8_t long_tag[AES_GCM_TAG + 1] = {};
        std::memcpy(long_tag, tag, AES_GCM_TAG);
        ASSERT_TRUE(AesGcm_Start(&g, &k, nonce, 12, AES_GCM_OPEN));
        EXPECT_EQ(t.taken, (bool)AesGcm_FinishCheck(&g, long_tag, t.length)) << t.length;
    }

    // Text: 2^36 - 32 bytes in all, the sum counted in 64 bits.
    ASSERT_TRUE(AesGcm_Start(&g, &k, nonce, 12, AES_GCM_SEAL));
    g.text_length = AES_GCM_MAX_TEXT - 10;
    EXPECT_FALSE(AesGcm_Update(&g, data, 11, data));
    EXPECT_TRUE(AesGcm_Update(&g, data, 10, data));
    EXPECT_FALSE(AesGcm_Update(&g, data, 1, data));
    EXPECT_FALSE(AesGcm_Update(&g, data, SIZE_MAX, data));
    // Additional data: 2^61 - 1 bytes in all.
    ASSERT_TRUE(AesGcm_Start(&g, &k, nonce, 12, AES_GCM_SEAL));
    g.aad_length = AES_GCM_MAX_AAD - 3;
    EXPECT_FALSE(AesGcm_AddAad(&g, data, 4));
    EXPECT_TRUE(AesGcm_AddAad(&g, data, 3));
    EXPECT_FALSE(AesGcm_AddAad(&g, data, SIZE_MAX));
    AesGcm_Clear(&g);
    EXPECT_TRUE(all_zero(&g, sizeof g));

    uint8_t out[AES_GCM_TAG];
    EXPECT_FALSE(AesGcm_Open(&k, nonce, 12, nullptr, 0, data, AES_GCM_TAG - 1, out)) << "shorter than a tag";
    AesGcm_ClearKey(&k);
    EXPECT_TRUE(all_zero(&k, sizeof k));
}

TEST(AesGcm, SameBytes)
{
    uint8_t a[16], b[16];
    for (int k = 0; k < 16; k++)
        a[k] = (uint8_t)(k * 37);
    std::memcpy(b, a, 16);
    EXPECT_TRUE(AesGcm_SameBytes(a, b, 16));
    EXPECT_TRUE(AesGcm_SameBytes(a, b, 0));
    for (int at = 0; at < 16; at++)
        for (int bit = 0; bit < 8; bit++) {
            b[at] ^= (uint8_t)(1 << bit);
            EXPECT_FALSE(AesGcm_SameBytes(a, b, 16)) << at << " " << bit;
            EXPECT_EQ(at >= 4, (bool)AesGcm_SameBytes(a, b, 4)) << at << " " << bit;
            b[at] ^= (uint8_t)(1 << bit);
        }
}

// qvcrypt gcm enc agrees with AESGCM; dec gives the text back, and on a
// bad tag writes nothing and exits non-zero; bad arguments are refused.
TEST(AesGcm, QvcryptCommand)
{
    const std::string qvcrypt = TestPaths_Tools() + "/qvcrypt";
    std::mt19937 rng(11);
    for (size_t key_size : {16, 24, 32}) {
        std::string key = random_bytes(rng, key_size), nonce = random_bytes(rng, key_size == 24 ? 20 : 12);
        std::string aad = random_bytes(rng, 9), text = random_bytes(rng, 1000 + key_size);
        std::string args = " " + hex(key) + " " + hex(nonce) + " " + hex(aad);
        std::string expected = python(AESGCM_ORACLE, hex(key) + "," + hex(nonce) + "," + hex(aad) + "," + hex(text) + "\n");
        std::string sealed = run(qvcrypt + " gcm enc" + args, text);
        EXPECT_EQ(expected, hex(sealed) + "\n") << key_size;
        EXPECT_EQ(hex(text), hex(run("(" + qvcrypt + " gcm dec" + args + ")", sealed))) << key_size;
        sealed[sealed.size() - 1] = (char)(sealed[sealed.size() - 1] ^ 1);
        std::string out = run("(" + qvcrypt + " gcm dec" + args + " 2>/dev/null; echo \" exit $?\")", sealed);
        EXPECT_EQ(" exit 1\n", out) << key_size;
    }
    const char *const refused[] = {
        " gcm enc 00112233 000102030405060708090a0b ''",                          // key size
        " gcm enc 000102030405060708090a0b0c0d0e0f '' ''",                        // empty nonce
        " gcm seal 000102030405060708090a0b0c0d0e0f 000102030405060708090a0b ''",  // direction
        " gcm enc 0g0102030405060708090a0b0c0d0e0f 000102030405060708090a0b ''",  // not hex
        " gcm dec 000102030405060708090a0b0c0d0e0f 000102030405060708090a0b ''",  // no tag in the input
        " gcm enc 000102030405060708090a0b0c0d0e0f 000102030405060708090a0b",     // too few arguments
    };
    for (const char *args : refused)
        EXPECT_EQ(" exit 1\n", run("(" + qvcrypt + args + " 2>/dev/null; echo \" exit $?\")", "abc")) << args;
}

}  // namespace

// Where the processor has the AES and carry-less multiply instructions
// (the vector tests above use them), the portable code gives the same
// bytes: random keys of each size, texts from none to several batches of
// eight blocks, sealed both ways and opened across.
TEST(AesGcm, PortableCodeAgreesWithTheInstructions)
{
    if (!Crypto_UsesHardware())
        GTEST_SKIP() << "the processor lacks the instructions: only the portable code runs";
    std::mt19937 rng(1);
    for (int k = 0; k < 200; k++) {
        std::string key(16 + 8 * (k % 3), '\0'), nonce(k % 7 ? 12 : 1 + k % 40, '\0'), aad(k % 37, '\0'),
            text(k * 37 % 701, '\0');
        for (std::string *s : {&key, &nonce, &aad, &text})
            for (char &c : *s)
                c = (char)rng();
        AesGcmKey gk;
        std::string sealed[2];
        for (int hardware : {1, 0}) {
            Crypto_SetHardware(hardware);
            ASSERT_TRUE(AesGcm_SetKey(&gk, bytes(key), (int32_t)key.size()));
            sealed[hardware].assign(text.size() + AES_GCM_TAG, '\0');
            ASSERT_TRUE(AesGcm_Seal(&gk, bytes(nonce), nonce.size(), bytes(aad), aad.size(), bytes(text), text.size(),
                                    reinterpret_cast<uint8_t *>(&sealed[hardware][0])));
        }
        EXPECT_EQ(hex(sealed[1]), hex(sealed[0])) << k;
        // Sealed by the instructions, opened by the portable code.
        std::string opened(text.size(), '\0');
        EXPECT_TRUE(AesGcm_Open(&gk, bytes(nonce), nonce.size(), bytes(aad), aad.size(), bytes(sealed[1]),
                                sealed[1].size(), reinterpret_cast<uint8_t *>(&opened[0])));
        EXPECT_EQ(hex(text), hex(opened)) << k;
        AesGcm_ClearKey(&gk);
        Crypto_SetHardware(1);
    }
    // The block functions alone, both directions.
    BlockSchedule schedule;
    for (int bits : {128, 192, 256}) {
        std::string key(bits / 8, '\0'), block(16, '\0');
        for (std::string *s : {&key, &block})
            for (char &c : *s)
                c = (char)rng();
        Aes_ExpandKey(&schedule, bytes(key), (int32_t)key.size());
        uint8_t out[2][16], back[2][16];
        for (int hardware : {1, 0}) {
            Crypto_SetHardware(hardware);
            Aes_EncryptBlock(&schedule, bytes(block), out[hardware]);
            Aes_DecryptBlock(&schedule, out[hardware], back[hardware]);
        }
        Crypto_SetHardware(1);
        EXPECT_EQ(0, std::memcmp(out[0], out[1], 16)) << bits;
        EXPECT_EQ(hex(block), hex(back[0], 16)) << bits;
        EXPECT_EQ(hex(block), hex(back[1], 16)) << bits;
    }
}
