// cipher_test.cpp: the stream and CBC families against the NIST, RFC and
// NTT vectors of Debian's cryptography-vectors package, pycryptodome's
// ARC2 and openssl enc; the CBC buffering rule and the edge cases of the
// interface.
#include <cstring>

#include <gtest/gtest.h>

#include "engine/tls/crypto/cipher.h"

#include "crypto_oracle.h"

using namespace crypto_oracle;

namespace {

// Runs data through a fresh context, cut into pieces at the given lengths
// (the rest in one piece); returns the concatenated output.
std::string crypt(uint32_t algorithm, bool encrypt, const std::string &key, const std::string &iv,
                  const std::string &data, const std::vector<size_t> &cuts = {})
{
    // The parameters point into key and iv, which outlive the context used here.
    CipherParams p = {algorithm, encrypt ? 1u : 0u, reinterpret_cast<const uint8_t *>(key.data()),
                      (int32_t)key.size(), reinterpret_cast<const uint8_t *>(iv.data()), (int32_t)iv.size()};
    CipherOps ops;
    // A refused setup returns this text, which then fails the caller's comparison.
    if (!Cipher_Init(&ops, &p))
        return "init failed";
    std::string out(data.size() + 16, '\0');
    size_t at = 0, written = 0;
    // Input and output positions are counted separately because CBC may hold back an incomplete
    // block. With 16-byte blocks, pieces of 5 and 11 bytes being encrypted write 0 and then 16
    // bytes.
    auto feed = [&](size_t n) {
        int32_t w = ops.update(&ops.context, reinterpret_cast<const uint8_t *>(data.data()) + at, (int32_t)n,
                               reinterpret_cast<uint8_t *>(&out[written]));
        at += n;
        written += (size_t)w;
    };
    // A cut beyond the end shrinks to what is left, so later pieces may be empty, and update must
    // accept a length of 0.
    for (size_t n : cuts)
        feed(std::min(n, data.size() - at));
    feed(data.size() - at);
    ops.clear(&ops.context);
    // Trimming to the bytes really written makes a block that was never released show up as short
    // output.
    out.resize(written);
    return out;
}

// The path is relative to the ciphers directory. The pointer is borrowed, so the string behind it
// must live as long as the Suite.
struct Suite {
    uint32_t algorithm;
    const char *file;
};

// NIST-form CBC files: every record encrypts PLAINTEXT to CIPHERTEXT and
// decrypts it back, whole and in pieces.
void check_cbc_file(const Suite &s)
{
    std::vector<Record> records = read_vectors(VECTORS + "ciphers/" + s.file);
    // A vector file that is missing or parsed to almost nothing must fail here, not pass with no
    // comparisons made.
    ASSERT_GT(records.size(), 3u) << s.file;
    int checked = 0;
    for (const Record &r : records) {
        if (!r.has("PLAINTEXT") || !r.has("CIPHERTEXT"))
            continue;
        // The files name a single key either KEY or KEYs; the numbered form below takes
        // precedence.
        std::string key = r.has("KEY") ? unhex(r["KEY"]) : r.has("KEYs") ? unhex(r["KEYs"]) : "";
        // The numbered keys are joined into one string: 16 bytes for the two-key form, and 24 when
        // the low 16 bits of the algorithm, the block cipher identifier, select three keys.
        if (r.has("KEY1"))
            key = unhex(r["KEY1"]) + unhex(r["KEY2"]) + ((s.algorithm & 0xffff) == BLOCK_DES3 ? unhex(r["KEY3"]) : "");
        // Records with no IV get zeros of one block. Choosing 16 or 8 bytes relies on the 16-byte
        // ciphers having identifiers from BLOCK_AES upwards.
        std::string iv = r.has("IV") ? unhex(r["IV"]) : std::string((s.algorithm & 0xffff) >= BLOCK_AES ? 16 : 8, '\0');
        std::string plain = unhex(r["PLAINTEXT"]), cipher = unhex(r["CIPHERTEXT"]);
        std::string what = std::string(s.file) + " " + r.section + " COUNT " + r["COUNT"];
        EXPECT_EQ(hex(cipher), hex(crypt(s.algorithm, true, key, iv, plain))) << what;
        // The cuts fall inside blocks: for 8-byte blocks the first ends at 5, the second at 16 and
        // the third at 17, so decryption has to join pieces across calls.
        EXPECT_EQ(hex(plain), hex(crypt(s.algorithm, false, key, iv, cipher, {5, 11, 1}))) << what;
        checked++;
    }
    // Counts the records really compared, since those lacking either text are skipped.
    EXPECT_GT(checked, 3) << s.file;
}

TEST(Cipher, NistAesCbcFiles)
{
    // The path is a temporary string that lives until the end of the full expression, and so
    // through the whole check_cbc_file call.
    for (const char *kind : {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"})
        for (const char *bits : {"128", "192", "256"})
            check_cbc_file({CIPHER_CBC | BLOCK_AES, (std::string("AES/CBC/CBC") + kind + bits + ".rsp").c_str()});
}

// The DES known-answer files give one key (single DES); the multi-block
// files give one, two or three keys.
TEST(Cipher, NistTdesCbcFiles)
{
    const Suite suites[] = {
        {CIPHER_CBC | BLOCK_DES, "3DES/CBC/TCBCvarkey.rsp"},  {CIPHER_CBC | BLOCK_DES, "3DES/CBC/TCBCvartext.rsp"},
        {CIPHER_CBC | BLOCK_DES, "3DES/CBC/TCBCinvperm.rsp"}, {CIPHER_CBC | BLOCK_DES, "3DES/CBC/TCBCpermop.rsp"},
        {CIPHER_CBC | BLOCK_DES, "3DES/CBC/TCBCsubtab.rsp"},  {CIPHER_CBC | BLOCK_DES3, "3DES/CBC/TCBCMMT1.rsp"},
        {CIPHER_CBC | BLOCK_DES2, "3DES/CBC/TCBCMMT2.rsp"},   {CIPHER_CBC | BLOCK_DES3, "3DES/CBC/TCBCMMT3.rsp"},
    };
    for (const Suite &s : suites)
        check_cbc_file(s);
    // TCBCMMT1 gives the same key three times: single DES must agree.
    for (const Record &r : read_vectors(VECTORS + "ciphers/3DES/CBC/TCBCMMT1.rsp"))
        if (r.has("PLAINTEXT") && r.section == "[ENCRYPT]") {
            // With three equal keys the middle decryption undoes the first encryption, leaving a
            // single DES pass. Passing the expected value through unhex and hex evens out the
            // letter case.
            EXPECT_EQ(hex(unhex(r["CIPHERTEXT"])), hex(crypt(CIPHER_CBC | BLOCK_DES, true, unhex(r["KEY1"]),
                                                            unhex(r["IV"]), unhex(r["PLAINTEXT"]))));
        }
}

TEST(Cipher, CamelliaFiles)
{
    check_cbc_file({CIPHER_CBC | BLOCK_CAMELLIA, "Camellia/camellia-cbc.txt"});
    // The NTT single-block files ("K No.001 : 00 01 ...", then P and C
    // lines), run as CBC with a zero IV.
    int checked = 0;
    for (const char *file : {"camellia-128-ecb.txt", "camellia-192-ecb.txt", "camellia-256-ecb.txt"}) {
        std::ifstream in(VECTORS + "ciphers/Camellia/" + file);
        // Declared outside the loop because one K line serves all P and C lines up to the next K.
        std::string line, key, plain;
        while (std::getline(in, line)) {
            size_t colon = line.find(':');
            // Only lines with a colon and a space as second character are data; headings and blank
            // lines drop out.
            if (colon == std::string::npos || line.size() < 2 || line[1] != ' ')
                continue;
            std::string bytes;
            // Keeps hex digits only, which removes the spaces between bytes and a trailing
            // carriage return.
            for (char c : line.substr(colon + 1))
                if (std::isxdigit((unsigned char)c))
                    bytes += c;
            if (line[0] == 'K')
                key = unhex(bytes);
            else if (line[0] == 'P')
                plain = unhex(bytes);
            else if (line[0] == 'C') {
                std::string zero(16, '\0');
                // With a zero IV the first CBC block is XORed with zeros, so one block gives the
                // same result as ECB.
                EXPECT_EQ(hex(unhex(bytes)), hex(crypt(CIPHER_CBC | BLOCK_CAMELLIA, true, key, zero, plain))) << file << line;
                EXPECT_EQ(hex(plain), hex(crypt(CIPHER_CBC | BLOCK_CAMELLIA, false, key, zero, unhex(bytes)))) << file << line;
                checked++;
            }
        }
    }
    // An unopened file simply yields no lines, so this count is what catches it.
    EXPECT_GT(checked, 300);
}

TEST(Cipher, Rc4Rfc6229)
{
    int checked = 0;
    for (const char *bits : {"40", "56", "64", "80", "128", "192", "256"}) {
        for (const Record &r : read_vectors(VECTORS + "ciphers/ARC4/rfc-6229-" + bits + ".txt")) {
            size_t offset = std::stoul(r["OFFSET"]);
            // The vectors start at an offset in the keystream, and RC4 can only get there by
            // consuming the bytes before it. Zero bytes are put in front of the text, and their
            // output is dropped in the comparison.
            std::string plain = std::string(offset, '\0') + unhex(r["PLAINTEXT"]);
            // Offset 240 gives pieces of 80 and 7 bytes and then the rest, so the cipher state has
            // to carry over between calls; offset 0 starts with an empty piece.
            std::string out = crypt(CIPHER_RC4, true, unhex(r["KEY"]), "", plain, {offset / 3, 7});
            EXPECT_EQ(r["CIPHERTEXT"], hex(out.substr(offset))) << bits << " offset " << offset;
            checked++;
        }
    }
    EXPECT_GT(checked, 100);
}

// The RFC 2268 vectors whose effective key bits are 8 x key length.
TEST(Cipher, Rc2Rfc2268)
{
    const struct {
        const char *key, *plain, *cipher;
    } vectors[] = {
        {"ffffffffffffffff", "ffffffffffffffff", "278b27e42e2f0d49"},
        {"3000000000000000", "1000000000000001", "30649edf9be7d2c2"},
        {"88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "2269552ab0f85ca6"},
    };
    std::string zero(8, '\0');
    for (const auto &v : vectors) {
        // One block under a zero IV, so the published block results apply unchanged to CBC.
        EXPECT_EQ(v.cipher, hex(crypt(CIPHER_CBC | BLOCK_RC2, true, unhex(v.key), zero, unhex(v.plain)))) << v.key;
        EXPECT_EQ(v.plain, hex(crypt(CIPHER_CBC | BLOCK_RC2, false, unhex(v.key), zero, unhex(v.cipher)))) << v.key;
    }
}

// pycryptodome's ARC2 with effective_keylen = 8 x key length for keys of 5
// to 128 bytes; a 200-byte key acts as its first 128 bytes.
TEST(Cipher, Rc2AgreesWithPycryptodome)
{
    std::mt19937 rng(2268);
    std::string input;
    struct Case {
        std::string key, iv, plain;
    };
    std::vector<Case> cases;
    for (size_t n = 5; n <= 128; n++) {
        // Between 1 and 6 whole blocks, since neither side pads.
        cases.push_back({random_bytes(rng, n), random_bytes(rng, 8), random_bytes(rng, 8 * (1 + rng() % 6))});
        input += hex(cases.back().key) + " " + hex(cases.back().iv) + " " + hex(cases.back().plain) + "\n";
    }
    // The effective key length is passed explicitly because the engine's parameters carry no such
    // field; it has to follow from the key length.
    std::string script = R"(
import sys
from Cryptodome.Cipher import ARC2
for line in sys.stdin:
    key, iv, data = (bytes.fromhex(x) for x in line.split())
    print(ARC2.new(key, ARC2.MODE_CBC, iv=iv, effective_keylen=8 * len(key)).encrypt(data).hex())
)";
    std::vector<std::string> answers = lines(python(script, input));
    ASSERT_EQ(cases.size(), answers.size()) << "python3 did not answer";
    for (size_t k = 0; k < cases.size(); k++) {
        EXPECT_EQ(answers[k], hex(crypt(CIPHER_CBC | BLOCK_RC2, true, cases[k].key, cases[k].iv, cases[k].plain)))
            << "key of " << cases[k].key.size();
        // Decrypts Python's ciphertext, not the engine's own, so matching errors in both
        // directions cannot cancel out.
        EXPECT_EQ(hex(cases[k].plain),
                  hex(crypt(CIPHER_CBC | BLOCK_RC2, false, cases[k].key, cases[k].iv, unhex(answers[k]), {3})));
    }
    const Case &last = cases.back();  // a 128-byte key
    // 128 + 72 bytes make the 200-byte key. The IV and text stay the same, so the earlier answer
    // must come back.
    std::string longer = last.key + random_bytes(rng, 72);
    EXPECT_EQ(answers.back(), hex(crypt(CIPHER_CBC | BLOCK_RC2, true, longer, last.iv, last.plain)));
}

// Random keys, IVs and texts against openssl enc -nopad.
TEST(Cipher, AgreesWithOpensslEnc)
{
    // Key and IV sizes are in bytes. An IV size of 0 marks the stream cipher, and legacy marks
    // ciphers that OpenSSL 3 offers only through its legacy provider.
    const struct {
        uint32_t algorithm;
        const char *name;
        size_t key, iv;
        bool legacy;
    } ciphers[] = {
        {CIPHER_CBC | BLOCK_AES, "aes-128-cbc", 16, 16, false},
        {CIPHER_CBC | BLOCK_AES, "aes-192-cbc", 24, 16, false},
        {CIPHER_CBC | BLOCK_AES, "aes-256-cbc", 32, 16, false},
        {CIPHER_CBC | BLOCK_CAMELLIA, "camellia-128-cbc", 16, 16, false},
        {CIPHER_CBC | BLOCK_CAMELLIA, "camellia-192-cbc", 24, 16, false},
        {CIPHER_CBC | BLOCK_CAMELLIA, "camellia-256-cbc", 32, 16, false},
        {CIPHER_CBC | BLOCK_DES2, "des-ede-cbc", 16, 8, false},
        {CIPHER_CBC | BLOCK_DES3, "des-ede3-cbc", 24, 8, false},
        {CIPHER_CBC | BLOCK_DES, "des-cbc", 8, 8, true},
        {CIPHER_CBC | BLOCK_RC2, "rc2-cbc", 16, 8, true},
        {CIPHER_CBC | BLOCK_RC2, "rc2-40-cbc", 5, 8, true},
        {CIPHER_CBC | BLOCK_RC2, "rc2-64-cbc", 8, 8, true},
        {CIPHER_RC4, "rc4", 16, 0, true},
    };
    std::mt19937 rng(197);
    for (const auto &c : ciphers) {
        for (int round = 0; round < 3; round++) {
            std::string key = random_bytes(rng, c.key), iv = random_bytes(rng, c.iv);
            // The IV size doubles as the block size, which keeps the text at 1 to 40 whole blocks,
            // as -nopad requires.
            size_t block = c.iv ? c.iv : 1;
            std::string plain = random_bytes(rng, block * (1 + rng() % 40));
            std::string command = std::string("openssl enc -") + c.name + " -nopad -K " + hex(key) +
                                  (c.iv ? " -iv " + hex(iv) : std::string()) +
                                  (c.legacy ? " -provider legacy -provider default" : "");
            std::string expected = run(command + " 2>/dev/null", plain);
            // The tool's error output is discarded, so a missing tool or an unsupported cipher is
            // noticed here by the output length.
            ASSERT_EQ(plain.size(), expected.size()) << command;
            EXPECT_EQ(hex(expected), hex(crypt(c.algorithm, true, key, iv, plain))) << c.name;
            // Has openssl undo its own output, which confirms that the command line itself is
            // consistent.
            EXPECT_EQ(hex(plain), hex(run(command + " -d 2>/dev/null", expected))) << c.name;
            EXPECT_EQ(hex(plain), hex(crypt(c.algorithm, false, key, iv, expected, {rng() % 30, rng() % 30}))) << c.name;
        }
    }
}

// Any split through Cbc_Update gives what one call gives.
TEST(Cipher, AnySplitEqualsOneCall)
{
    std::mt19937 rng(3713);
    const std::pair<uint32_t, size_t> ciphers[] = {{BLOCK_RC2, 8}, {BLOCK_DES, 8}, {BLOCK_DES2, 16},
                                                   {BLOCK_DES3, 24}, {BLOCK_AES, 32}, {BLOCK_CAMELLIA, 24}};
    for (const auto &[id, key_length] : ciphers) {
        // Depends on the same identifier order as the default IV in check_cbc_file.
        size_t b = id >= BLOCK_AES ? 16 : 8;
        std::string key = random_bytes(rng, key_length), iv = random_bytes(rng, b);
        std::string plain = random_bytes(rng, b * 30);
        for (bool encrypt : {true, false}) {
            // When decrypting, the random text simply serves as ciphertext: without padding, any
            // whole number of blocks is valid input.
            std::string whole = crypt(CIPHER_CBC | id, encrypt, key, iv, plain);
            ASSERT_EQ(plain.size(), whole.size());
            for (int k = 0; k < 20; k++) {
                std::vector<size_t> cuts;
                for (int c = 0; c < 8; c++)
                    cuts.push_back(rng() % (3 * b));
                EXPECT_EQ(hex(whole), hex(crypt(CIPHER_CBC | id, encrypt, key, iv, plain, cuts))) << id;
            }
        }
    }
}

TEST(Cipher, CbcBufferingEdges)
{
    // The text is "abc" followed by five bytes of value 5, a full 8-byte block with its padding
    // already applied.
    uint8_t key[24], iv[8], text[8] = {'a', 'b', 'c', 5, 5, 5, 5, 5}, out[16], back[16];
    for (int k = 0; k < 24; k++)
        key[k] = (uint8_t)(k * 13 + 1);
    std::memset(iv, 7, sizeof iv);
    CipherParams enc = {CIPHER_CBC | BLOCK_DES3, 1, key, 24, iv, 8};
    CbcContext c;
    ASSERT_EQ(1, Cbc_Init(&c, &enc));
    // 5 bytes are held back; 3 more release the whole block.
    EXPECT_EQ(0, Cbc_Update(&c, text, 5, out));
    EXPECT_EQ(8, Cbc_Update(&c, text + 5, 3, out));
    // A three-byte text padded by the caller comes back through a fresh
    // decrypting context, which releases its one block at once, and in place.
    CipherParams dec = enc;
    dec.encrypt = 0;
    CbcContext d;
    ASSERT_EQ(1, Cbc_Init(&d, &dec));
    EXPECT_EQ(8, Cbc_Update(&d, out, 8, back));
    EXPECT_EQ(0, std::memcmp(text, back, 8));
    // Set up again because the first decryption moved the chaining value on to the ciphertext
    // block; the same block would otherwise decrypt differently. This in-place call overwrites the
    // ciphertext, so it has to come last.
    ASSERT_EQ(1, Cbc_Init(&d, &dec));
    EXPECT_EQ(8, Cbc_Update(&d, out, 8, out));
    EXPECT_EQ(0, std::memcmp(text, out, 8));
    // Clear zeroes the key schedule, the IV and the chaining value.
    Cbc_Clear(&d);
    const uint8_t *s = reinterpret_cast<const uint8_t *>(&d.block.schedule);
    for (size_t k = 0; k < sizeof d.block.schedule; k++)
        ASSERT_EQ(0, s[k]);
    // The OR is zero only if both bytes are.
    for (int k = 0; k < BLOCK_MAX_SIZE; k++)
        ASSERT_EQ(0, d.block.iv[k] | d.block.chain[k]);
}

TEST(Cipher, InitRefusals)
{
    uint8_t key[32] = {1, 2, 3}, iv[16] = {};
    CbcContext c;
    // A mode field of 2 is refused whatever the block identifier.
    for (uint32_t id = 0; id < BLOCK_CIPHER_COUNT; id++) {
        CipherParams p = {0x20000u | id, 1, key, 16, iv, 8};
        EXPECT_EQ(0, Cbc_Init(&c, &p)) << id;
    }
    CipherParams unknown = {CIPHER_CBC | 6, 1, key, 16, iv, 16};
    EXPECT_EQ(0, Cbc_Init(&c, &unknown));
    // Keys shorter than the algorithm reads, and IVs that are no block size.
    const std::pair<uint32_t, int32_t> short_keys[] = {{BLOCK_DES, 7}, {BLOCK_DES2, 15}, {BLOCK_DES3, 23}, {BLOCK_RC2, 0}};
    // The first three lengths are one byte short of 8, 16 and 24, and RC2 gets no key bytes at
    // all. The buffer itself holds 32 bytes, so only the stated length can cause the refusal.
    for (const auto &[id, length] : short_keys) {
        CipherParams p = {CIPHER_CBC | id, 1, key, length, iv, 8};
        EXPECT_EQ(0, Cbc_Init(&c, &p)) << id;
    }
    CipherParams no_iv = {CIPHER_CBC | BLOCK_AES, 1, key, 16, iv, 0};
    EXPECT_EQ(0, Cbc_Init(&c, &no_iv));
    // A wrong AES or Camellia key length leaves an empty schedule, which
    // writes zeros rather than the plaintext.
    for (uint32_t id : {BLOCK_AES, BLOCK_CAMELLIA}) {
        // 20 bytes is none of the valid sizes 16, 24 and 32. Cbc_Init still returns 1, so its
        // result does not tell a caller that the key was unusable.
        CipherParams p = {CIPHER_CBC | id, 1, key, 20, iv, 16};
        ASSERT_EQ(1, Cbc_Init(&c, &p));
        uint8_t data[16], out[16];
        // A nonzero fill lets the check below tell zero output from copied plaintext.
        std::memset(data, 0x41, sizeof data);
        EXPECT_EQ(16, Cbc_Update(&c, data, 16, out));
        for (uint8_t b : out)
            EXPECT_EQ(0, b);
    }
    StreamCipherContext s;
    CipherParams rc5 = {CIPHER_STREAM | 2, 1, key, 16, nullptr, 0};
    EXPECT_EQ(0, StreamCipher_Init(&s, &rc5));
}

TEST(Cipher, StreamNoneAndEmptyKey)
{
    StreamCipherContext s;
    CipherParams none = {CIPHER_NONE, 1, nullptr, 0, nullptr, 0};
    ASSERT_EQ(1, StreamCipher_Init(&s, &none));
    uint8_t buffer[5] = {1, 2, 3, 4, 5};
    // Input and output are the same buffer, and with no cipher the bytes must come through
    // unchanged without a key.
    EXPECT_EQ(5, StreamCipher_Update(&s, buffer, 5, buffer));
    EXPECT_EQ(0, std::memcmp(buffer, "\1\2\3\4\5", 5));
    // RC4 with an empty key keeps the identity permutation.
    CipherParams empty = {CIPHER_RC4, 1, nullptr, 0, nullptr, 0};
    ASSERT_EQ(1, StreamCipher_Init(&s, &empty));
    for (int k = 0; k < 256; k++)
        ASSERT_EQ(k, s.state.s[k]);
    // The identity state checked above has 255 nonzero entries, so finding zeros afterwards shows
    // that the clear did its work.
    StreamCipher_Clear(&s);
    for (int k = 0; k < 256; k++)
        ASSERT_EQ(0, s.state.s[k]);
}

}  // namespace
