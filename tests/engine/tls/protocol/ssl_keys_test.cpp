// ssl_keys_test.cpp: the SSL 3.0 mixing function, the TLS 1.0 PRF, the
// TLS 1.2 PRFs and the extended master secret against an independent
// implementation in Python's hmac and hashlib over random secrets; the key
// block cuts of the stream, block, export and AEAD suites; resumption;
// Finished and CertificateVerify hashes; the limits of the PRF arguments.
#include <cstring>

#include <gtest/gtest.h>

#include "engine/tls/ssl_keys.h"
#include "engine/tls/ssl_record.h"
#include "engine/tls/ssl_suites.h"

#include "../crypto/crypto_oracle.h"
#include "support/test_paths.h"

using namespace crypto_oracle;

namespace {

// The oracle: one request per line, one hex answer per line.
//   mix ROUNDS SECRET R1 R2
//   prf tls10|sha256|sha384 SECRET LABEL SEED LENGTH      (LABEL "-" for none)
//   ssl3fin SENDER|- MASTER MESSAGES
const char kOracle[] = R"PY(
import hashlib, hmac, sys
def p_hash(name, secret, seed, n):
    out, a = b'', hmac.new(secret, seed, name).digest()
    while len(out) < n:
        out += hmac.new(secret, a + seed, name).digest()
        a = hmac.new(secret, a, name).digest()
    return out[:n]
def prf(kind, secret, label, seed, n):
    s = label + seed
    if kind == 'tls10':
        half = (len(secret) + 1) // 2
        a = p_hash('md5', secret[:half], s, n)
        b = p_hash('sha1', secret[len(secret) // 2:], s, n)
        return bytes(x ^ y for x, y in zip(a, b))
    return p_hash(kind, secret, s, n)
def mix(rounds, secret, r1, r2):
    out = b''
    for i in range(rounds):
        letter = bytes([65 + i]) * (i + 1)
        out += hashlib.md5(secret + hashlib.sha1(letter + secret + r1 + r2).digest()).digest()
    return out
def ssl3fin(sender, master, msgs):
    out = b''
    for name, pad in (('md5', 48), ('sha1', 40)):
        inner = hashlib.new(name, msgs + sender + master + b'\x36' * pad).digest()
        out += hashlib.new(name, master + b'\x5c' * pad + inner).digest()
    return out
for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    h = lambda x: b'' if x == '-' else bytes.fromhex(x)
    if f[0] == 'mix':
        r = mix(int(f[1]), h(f[2]), h(f[3]), h(f[4]))
    elif f[0] == 'prf':
        label = b'' if f[3] == '-' else f[3].replace('_', ' ').encode()
        r = prf(f[1], h(f[2]), label, h(f[4]), int(f[5]))
    elif f[0] == 'ssl3fin':
        r = ssl3fin(b'' if f[1] == '-' else f[1].encode(), h(f[2]), h(f[3]))
    print(r.hex() if r else '-')
)PY";

// Borrows the string's bytes, so the pointer holds only while that string lives and isn't resized.
const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }
// The oracle splits each line on whitespace, so an empty field would vanish and shift the ones
// after it; "-" keeps its place. The oracle prints "-" for an empty result too, so hx of an empty
// output compares equal to its answer.
std::string hx(const std::string &s) { return s.empty() ? "-" : hex(s); }

// Sends a whole batch to one Python process and returns its answers in request order. Each request
// must end in a newline. If the script stops early the list is short, so callers check its size or
// use at(0), which throws on an empty list.
std::vector<std::string> ask(const std::string &requests)
{
    std::vector<std::string> out = lines(python(kOracle, requests));
    // Only trailing empty lines go. An empty answer arrives as "-", so this can't drop a real
    // result and the count still matches the requests.
    while (!out.empty() && out.back().empty())
        out.pop_back();
    return out;
}

// Makes the label a single token for the oracle, which turns underscores back into spaces: "key
// expansion" travels as "key_expansion". A label with an underscore of its own would come out
// changed. The parameter is a copy, so the caller's label stays as it was.
std::string underscored(std::string label)
{
    for (char &ch : label)
        if (ch == ' ')
            ch = '_';
    return label.empty() ? "-" : label;
}

// Builds the cases first, asks Python about them in one run, then compares by index, which saves
// starting an interpreter for each case.
TEST(SslKeys, PrfsAndMixingAgreeWithPythonOverRandomSecrets)
{
    // The fixed seed gives the same draws on each run, so a failing case number can be looked up
    // again.
    std::mt19937 rng(89);
    // The mix cases use rounds and ignore label and length; the PRF cases do the reverse.
    struct Case {
        std::string kind, secret, label, seed;
        int32_t length;
        int rounds;
    };
    const char *labels[] = {"master secret", "key expansion", "client finished", "extended master secret", "",
                            "IV block"};
    std::vector<Case> cases;
    // The kinds take turns through k % 4, so 40 cases give ten of each.
    for (int k = 0; k < 40; k++) {
        Case c;
        const char *kinds[] = {"tls10", "sha256", "sha384", "mix"};
        c.kind = kinds[k % 4];
        // Secret lengths cover empty, odd (the shared middle byte), 48,
        // and longer than the HMAC block.
        const size_t secret_lengths[] = {0, 1, 5, 47, 48, 65, 129, 200};
        // For TLS 1.0 a 5-byte secret splits into bytes 0..2 and 2..4, both holding byte 2. HMAC
        // first hashes a key longer than its block: 65 passes the 64 bytes of SHA-256, 129 the 128
        // bytes of SHA-384, and halves of 129 are 65 bytes, past the block of MD5 and SHA-1.
        c.secret = random_bytes(rng, secret_lengths[rng() % 8]);
        c.label = labels[rng() % 6];
        // The + 1 lets the draw reach the limit itself, which must still be accepted; 0 gives an
        // empty seed.
        c.seed = random_bytes(rng, rng() % (SSL_PRF_MAX_SEED + 1));
        // From 0 to 299 bytes. A length of 0 must succeed as well and write nothing.
        c.length = (int32_t)(rng() % 300);
        c.rounds = (int)(rng() % SSL3_MIX_MAX_ROUNDS) + 1;
        // Mixing takes two randoms of 32 bytes, so the seed drawn above is replaced by exactly 64
        // bytes, split in the middle for both the oracle and Ssl3_Mix.
        if (c.kind == "mix")
            c.seed = random_bytes(rng, 64);
        cases.push_back(c);
    }
    std::string requests;
    for (const Case &c : cases) {
        if (c.kind == "mix")
            requests += "mix " + std::to_string(c.rounds) + " " + hx(c.secret) + " " + hex(c.seed.substr(0, 32)) +
                        " " + hex(c.seed.substr(32)) + "\n";
        else
            requests += "prf " + c.kind + " " + hx(c.secret) + " " + underscored(c.label) + " " + hx(c.seed) + " " +
                        std::to_string(c.length) + "\n";
    }
    std::vector<std::string> answers = ask(requests);
    // Stops here on a mismatch, since the loop below indexes answers by case number.
    ASSERT_EQ(cases.size(), answers.size());
    for (size_t k = 0; k < cases.size(); k++) {
        const Case &c = cases[k];
        // Each mixing round yields one 16-byte MD5 digest, so 3 rounds need 48 bytes; the PRFs
        // write the length asked for.
        std::string out(c.kind == "mix" ? 16 * c.rounds : c.length, '\0');
        uint8_t *o = reinterpret_cast<uint8_t *>(&out[0]);
        int ok;
        // An empty label goes in as a null pointer, which the PRFs must treat as no label at all.
        const char *label = c.label.empty() ? nullptr : c.label.c_str();
        if (c.kind == "mix")
            ok = Ssl3_Mix(c.rounds, u8(c.secret), (int32_t)c.secret.size(), u8(c.seed), u8(c.seed) + 32, o);
        else if (c.kind == "tls10")
            ok = Tls10_Prf(u8(c.secret), (int32_t)c.secret.size(), label, u8(c.seed), (int32_t)c.seed.size(), o,
                           c.length);
        else
            ok = Tls12_Prf(c.kind == "sha256" ? HASH_SHA256 : HASH_SHA384, u8(c.secret), (int32_t)c.secret.size(),
                           label, u8(c.seed), (int32_t)c.seed.size(), o, c.length);
        ASSERT_EQ(1, ok) << k;
        EXPECT_EQ(answers[k], hx(out)) << c.kind << " case " << k << " secret " << c.secret.size();
    }
}

// Fills the buffer with a marker byte and checks that what lies past the requested length keeps
// it.
TEST(SslKeys, PrfWritesExactlyTheBytesAskedFor)
{
    uint8_t out[40];
    std::memset(out, 0xAA, sizeof out);
    const uint8_t secret[48] = {1, 2, 3};
    // 33 bytes are one whole SHA-256 digest of 32 and a single byte of the next. Copying the
    // second digest whole would overwrite the markers from index 33 on.
    ASSERT_EQ(1, Tls12_Prf(HASH_SHA256, secret, 48, "key expansion", secret, 10, out, 33));
    for (int k = 33; k < 40; k++)
        EXPECT_EQ(0xAA, out[k]) << k;
    std::memset(out, 0xAA, sizeof out);
    // One byte is shorter than both digests that are combined here, 16 bytes of MD5 and 20 of
    // SHA-1, so both have to be cut.
    ASSERT_EQ(1, Tls10_Prf(secret, 48, "x", secret, 10, out, 1));
    EXPECT_EQ(0xAA, out[1]);
}

// Each row puts one argument out of range and keeps the others valid, so a result of 0 can be
// traced to that argument.
TEST(SslKeys, PrfRefusesArgumentsPastTheLimits)
{
    // One byte larger than the longest permitted output. It also serves as the overlong seed and
    // secret; static storage keeps it zeroed and off the stack.
    static uint8_t big[SSL_PRF_MAX_OUTPUT + 1];
    const uint8_t secret[8] = {};
    const std::string long_label(SSL_PRF_MAX_LABEL + 1, 'a');
    // The calls run while this table is initialised; the loop afterwards only looks at the stored
    // results, so one wrong row doesn't hide the rest.
    struct Row {
        const char *what;
        int result;
    } rows[] = {
        {"label too long", Tls10_Prf(secret, 8, long_label.c_str(), secret, 8, big, 8)},
        {"seed too long", Tls12_Prf(HASH_SHA256, secret, 8, "a", big, SSL_PRF_MAX_SEED + 1, big, 8)},
        {"output too long", Tls12_Prf(HASH_SHA256, secret, 8, "a", secret, 8, big, SSL_PRF_MAX_OUTPUT + 1)},
        {"negative output", Tls10_Prf(secret, 8, "a", secret, 8, big, -1)},
        {"negative secret", Tls10_Prf(secret, -1, "a", secret, 8, big, 8)},
        {"secret too long", Tls12_Prf(HASH_SHA256, big, SSL_PRF_MAX_SECRET + 1, "a", secret, 8, big, 8)},
        {"hash not a PRF hash", Tls12_Prf(HASH_MD5, secret, 8, "a", secret, 8, big, 8)},
        {"too many rounds", Ssl3_Mix(SSL3_MIX_MAX_ROUNDS + 1, secret, 8, secret, secret, big)},
        {"no version PRF for SSL 3.0", Tls_Prf(0, SSL_SUITE_RSA_AES_128_SHA, secret, 8, "a", secret, 8, big, 8)},
    };
    for (const Row &r : rows)
        EXPECT_EQ(0, r.result) << r.what;
}

// A connection with random secrets, for a suite and version.
struct Keys {
    // The strings keep their own copies of the secrets put into c, so a test can work out the
    // expected values without reading them back from the connection it is checking.
    SslConnection c;
    std::string pre, cr, sr;
    // The minor number picks the protocol: 0 is SSL 3.0, 1 is TLS 1.0, 2 is TLS 1.1 and 3 is TLS
    // 1.2. The generator comes by reference, so successive connections get different secrets.
    Keys(uint32_t suite, uint16_t minor, std::mt19937 &rng)
    {
        // Has to come before the assignments. It also leaves the options and the extended master
        // flag off; tests that want them set them afterwards.
        std::memset(&c, 0, sizeof c);
        c.major = 3;
        c.minor = minor;
        c.pending_suite = suite;
        pre = random_bytes(rng, 48);
        cr = random_bytes(rng, 32);
        sr = random_bytes(rng, 32);
        std::memcpy(c.pre_master, pre.data(), 48);
        std::memcpy(c.client_random, cr.data(), 32);
        std::memcpy(c.server_random, sr.data(), 32);
        // Starts the running handshake hashes, so a test can feed messages to the new connection
        // straight away.
        Ssl_HandshakeHashStart(&c);
    }
    // The secret is binary and may hold zero bytes, hence the explicit length. Except on
    // resumption, it is meaningful only after Ssl_DeriveKeys.
    std::string master() const { return std::string((const char *)c.master_secret, 48); }
};

// Joins the three parts as "mac/key/iv" in hex. The lengths come from the record itself, so a
// wrong length fails the comparison as well as a wrong byte. A part of length 0 shows as "-": a
// stream suite ends in "/-" and an AEAD suite starts with "-/".
std::string key_record(const SslKeyRecord &r)
{
    return hx(std::string((const char *)r.mac, r.mac_length)) + "/" +
           hx(std::string((const char *)r.key, r.key_length)) + "/" + hx(std::string((const char *)r.iv, r.iv_length));
}

// The oracle's TLS key derivation of a suite, as a Python program fed to
// the oracle: master, then the two key records.
struct Expected {
    std::string master, client, server;
};

// Takes raw bytes and does the hex encoding itself. The line carries its newline, so several
// requests can be added together and sent in one ask.
std::string prf_line(const std::string &kind, const std::string &secret, const std::string &label,
                     const std::string &seed, int length)
{
    return "prf " + kind + " " + hx(secret) + " " + underscored(label) + " " + hx(seed) + " " +
           std::to_string(length) + "\n";
}

// Derives the master secret and then the key block with the oracle, each from the oracle's own
// values, and compares the cuts with both records. The connection is the client's side: it writes
// with the client parts and reads with the server parts.
TEST(SslKeys, KeyBlocksAreCutInOrderForEverySuiteAndVersion)
{
    std::mt19937 rng(1089);
    struct Row {
        uint32_t suite;
        uint16_t minor;
        // Equals 2 * (m + k + v), one set for each direction: for 3DES with SHA, 2 * (20 + 24 + 8)
        // = 104.
        int32_t block_length;
        int32_t m, k, v;  // lengths in the records
    } rows[] = {
        {SSL_SUITE_RSA_3DES_SHA, 1, 104, 20, 24, 8},
        {SSL_SUITE_RSA_RC4_128_MD5, 1, 64, 16, 16, 0},
        {SSL_SUITE_RSA_RC4_128_SHA, 0, 72, 20, 16, 0},
        {SSL_SUITE_RSA_AES_256_SHA, 3, 136, 20, 32, 16},
        {SSL_SUITE_RSA_CAMELLIA_128_SHA, 2, 104, 20, 16, 16},
        {SSL_SUITE_RSA_DES_SHA, 0, 72, 20, 8, 8},
        {SSL_SUITE_RSA_NULL_SHA, 1, 40, 20, 0, 0},
        {SSL_SUITE_ECDHE_RSA_AES_128_GCM, 3, 40, 0, 16, 4},
        {SSL_SUITE_ECDHE_ECDSA_AES_256_GCM, 3, 72, 0, 32, 4},
    };
    for (const Row &r : rows) {
        Keys keys(r.suite, r.minor, rng);
        EXPECT_EQ(r.block_length, Ssl_KeyBlockLength(r.suite)) << r.suite;
        ASSERT_EQ(1, Ssl_DeriveKeys(&keys.c)) << r.suite;
        std::string requests;
        // Only TLS 1.2 takes its PRF hash from the suite; TLS 1.0 and 1.1 share the MD5 and SHA-1
        // construction.
        std::string kind = r.minor == 3 ? (SslSuite_Get(r.suite)->prf_hash == HASH_SHA384 ? "sha384" : "sha256")
                                        : "tls10";
        // Three rounds give the 48 bytes of the master secret. The client random comes first here
        // and the server random first for the key block below; swapping either order gives
        // different keys.
        if (r.minor == 0) {
            requests += "mix 3 " + hex(keys.pre) + " " + hex(keys.cr) + " " + hex(keys.sr) + "\n";
        } else {
            requests += prf_line(kind, keys.pre, "master secret", keys.cr + keys.sr, 48);
        }
        std::vector<std::string> a = ask(requests);
        ASSERT_EQ(1u, a.size());
        EXPECT_EQ(a[0], hex(keys.master())) << r.suite;
        std::string master = unhex(a[0]);
        // Rounds up to whole MD5 digests: 72 bytes need (72 + 15) / 16 = 5 rounds, which give 80
        // bytes, and the last 8 go unused.
        if (r.minor == 0)
            requests = "mix " + std::to_string((r.block_length + 15) / 16) + " " + a[0] + " " + hex(keys.sr) + " " +
                       hex(keys.cr) + "\n";
        else
            requests = prf_line(kind, master, "key expansion", keys.sr + keys.cr, r.block_length);
        std::string block = unhex(ask(requests).at(0));
        // A part of length 0 comes out as "-", as in key_record. Its offset may equal the block's
        // size, as for RC4 with MD5 at 64, where substr still returns an empty string.
        auto part = [&](int at, int n) { return hx(block.substr(at, n)); };
        int m = r.m, k = r.k, v = r.v;
        // The block holds both MAC secrets, then both keys, then both IVs, the client's first in
        // each pair. For 3DES the MACs start at 0 and 20, the keys at 40 and 64 and the IVs at 88
        // and 96.
        EXPECT_EQ(part(0, m) + "/" + part(2 * m, k) + "/" + part(2 * m + 2 * k, v), key_record(keys.c.pending_write))
            << r.suite;
        EXPECT_EQ(part(m, m) + "/" + part(2 * m + k, k) + "/" + part(2 * m + 2 * k + v, v),
                  key_record(keys.c.pending_read))
            << r.suite;
        EXPECT_EQ(r.suite, keys.c.pending_write.suite);
        EXPECT_EQ(r.suite, keys.c.pending_read.suite);
    }
}

// Export suites take only a few secret bytes for each key from the block and hash them with the
// randoms into the final key, so the expected values need a second step after the cut.
TEST(SslKeys, ExportKeysAreExpandedFromTheirKeyMaterial)
{
    std::mt19937 rng(2089);
    // TLS 1.0 RC4-40: a 42-byte block, 16-byte final keys, no IVs.
    {
        Keys keys(SSL_SUITE_RSA_EXPORT_RC4_40_MD5, 1, rng);
        // Two MAC secrets of 16 bytes and two pieces of key material of 5: 2 * (16 + 5) = 42.
        EXPECT_EQ(42, Ssl_KeyBlockLength(SSL_SUITE_RSA_EXPORT_RC4_40_MD5));
        ASSERT_EQ(1, Ssl_DeriveKeys(&keys.c));
        std::string master = keys.master();
        std::string block = unhex(ask(prf_line("tls10", master, "key expansion", keys.sr + keys.cr, 42)).at(0));
        // The material follows the two MACs, at 32 for the client and 37 for the server. Both
        // expansions put the client random first, the opposite of the key block's order.
        std::vector<std::string> a =
            ask(prf_line("tls10", block.substr(32, 5), "client write key", keys.cr + keys.sr, 16) +
                prf_line("tls10", block.substr(37, 5), "server write key", keys.cr + keys.sr, 16));
        ASSERT_EQ(2u, a.size());
        EXPECT_EQ(hex(block.substr(0, 16)) + "/" + a[0] + "/-", key_record(keys.c.pending_write));
        EXPECT_EQ(hex(block.substr(16, 16)) + "/" + a[1] + "/-", key_record(keys.c.pending_read));
    }
    // TLS 1.0 RC2-40: a 58-byte block; IVs from the "IV block" with an
    // empty secret.
    {
        Keys keys(SSL_SUITE_RSA_EXPORT_RC2_40_MD5, 1, rng);
        // The length still counts two IVs of 8 bytes, 2 * (16 + 5 + 8) = 58, although bytes 42..57
        // are not where the IVs come from.
        EXPECT_EQ(58, Ssl_KeyBlockLength(SSL_SUITE_RSA_EXPORT_RC2_40_MD5));
        ASSERT_EQ(1, Ssl_DeriveKeys(&keys.c));
        std::string block = unhex(ask(prf_line("tls10", keys.master(), "key expansion", keys.sr + keys.cr, 58)).at(0));
        std::vector<std::string> a =
            ask(prf_line("tls10", block.substr(32, 5), "client write key", keys.cr + keys.sr, 16) +
                prf_line("tls10", block.substr(37, 5), "server write key", keys.cr + keys.sr, 16) +
                prf_line("tls10", "", "IV block", keys.cr + keys.sr, 16));
        ASSERT_EQ(3u, a.size());
        // The third answer is 16 bytes as 32 hex digits: the first 16 digits are the client's IV
        // of 8 bytes, the rest the server's.
        EXPECT_EQ(hex(block.substr(0, 16)) + "/" + a[0] + "/" + a[2].substr(0, 16), key_record(keys.c.pending_write));
        EXPECT_EQ(hex(block.substr(16, 16)) + "/" + a[1] + "/" + a[2].substr(16), key_record(keys.c.pending_read));
    }
    // SSL 3.0 DES40: final keys and IVs from MD5 of the material and the
    // randoms.
    {
        Keys keys(SSL_SUITE_RSA_EXPORT_DES40_SHA, 0, rng);
        ASSERT_EQ(1, Ssl_DeriveKeys(&keys.c));
        // Four rounds give 64 bytes, of which the MACs and the material use the first 50. A
        // round's digest doesn't depend on how many rounds follow, so asking for more would not
        // change these bytes.
        std::string block = unhex(
            ask("mix 4 " + hex(keys.master()) + " " + hex(keys.sr) + " " + hex(keys.cr) + "\n").at(0));
        // Two SHA-1 MAC secrets fill bytes 0..39, then come 5 bytes of material for each side.
        std::string mat_c = block.substr(40, 5), mat_s = block.substr(45, 5);
        std::string md5 = R"PY(
import hashlib, sys
for line in sys.stdin:
    print(hashlib.md5(bytes.fromhex(line.strip())).hexdigest())
)PY";
        // Each side's own random comes first: client then server for the client's key and IV, the
        // reverse for the server's. The IVs use the randoms alone, without secret material.
        std::vector<std::string> a =
            lines(python(md5, hex(mat_c + keys.cr + keys.sr) + "\n" + hex(mat_s + keys.sr + keys.cr) + "\n" +
                                  hex(keys.cr + keys.sr) + "\n" + hex(keys.sr + keys.cr) + "\n"));
        ASSERT_GE(a.size(), 4u);
        // DES takes 8 bytes for the key and 8 for the IV, so each 16-byte digest is cut to its
        // first 16 hex digits.
        EXPECT_EQ(hex(block.substr(0, 20)) + "/" + a[0].substr(0, 16) + "/" + a[2].substr(0, 16),
                  key_record(keys.c.pending_write));
        EXPECT_EQ(hex(block.substr(20, 20)) + "/" + a[1].substr(0, 16) + "/" + a[3].substr(0, 16),
                  key_record(keys.c.pending_read));
    }
}

// The cached master secret must survive the derivation, though the connection also holds a random
// pre-master secret that would produce another one.
TEST(SslKeys, ResumedSessionDerivesOnlyTheKeyBlock)
{
    std::mt19937 rng(3089);
    for (uint16_t minor : {0, 1, 3}) {
        Keys keys(SSL_SUITE_RSA_AES_128_SHA, minor, rng);
        std::string cached = random_bytes(rng, 48);
        std::memcpy(keys.c.master_secret, cached.data(), 48);
        keys.c.options |= SSL_OPTION_RESUME;
        ASSERT_EQ(1, Ssl_DeriveKeys(&keys.c));
        EXPECT_EQ(hex(cached), hex(keys.master())) << minor;
        // AES-128 with SHA needs 2 * (20 + 16 + 16) = 104 bytes, which takes 7 mixing rounds (112
        // bytes) in SSL 3.0.
        std::string req = minor == 0 ? "mix 7 " + hex(cached) + " " + hex(keys.sr) + " " + hex(keys.cr) + "\n"
                                     : prf_line(minor == 3 ? "sha256" : "tls10", cached, "key expansion",
                                                keys.sr + keys.cr, 104);
        std::string block = unhex(ask(req).at(0));
        // Checks one part for each direction: the client's MAC at 0, and the server's key at 56,
        // behind 40 bytes of MACs and the client's 16-byte key.
        EXPECT_EQ(hex(block.substr(0, 20)), hex(std::string((const char *)keys.c.pending_write.mac, 20))) << minor;
        EXPECT_EQ(hex(block.substr(56, 16)), hex(std::string((const char *)keys.c.pending_read.key, 16))) << minor;
    }
}

// The expected seed is the hash of the handshake messages so far, and the hash follows the PRF:
// SHA-256 or SHA-384 in TLS 1.2, MD5 followed by SHA-1 (36 bytes) in TLS 1.0.
TEST(SslKeys, ExtendedMasterSecretUsesTheSessionHash)
{
    std::mt19937 rng(4089);
    const std::string messages = random_bytes(rng, 700);
    struct Row {
        uint32_t suite;
        uint16_t minor;
        const char *kind;
        const char *hash_script;
    } rows[] = {
        {SSL_SUITE_ECDHE_RSA_AES_128_GCM, 3, "sha256", "hashlib.sha256(m).hexdigest()"},
        {SSL_SUITE_ECDHE_RSA_AES_256_GCM, 3, "sha384", "hashlib.sha384(m).hexdigest()"},
        {SSL_SUITE_RSA_AES_128_SHA, 1, "tls10", "hashlib.md5(m).hexdigest() + hashlib.sha1(m).hexdigest()"},
    };
    for (const Row &r : rows) {
        Keys keys(r.suite, r.minor, rng);
        keys.c.extended_master = 1;
        // Fed in pieces, as the messages arrive.
        Ssl_HandshakeHashUpdate(&keys.c, u8(messages), 300);
        // The two pieces, 300 and 400 bytes, make up the 700 that Python hashes at once, so the
        // split must not affect the result.
        Ssl_HandshakeHashUpdate(&keys.c, u8(messages) + 300, 400);
        ASSERT_EQ(1, Ssl_DeriveKeys(&keys.c));
        std::string hash = lines(python(std::string("import hashlib, sys\nm = bytes.fromhex(sys.stdin.read().strip())\n"
                                                    "print(") +
                                            r.hash_script + ")\n",
                                        hex(messages)))
                               .at(0);
        std::string want = ask(prf_line(r.kind, keys.pre, "extended master secret", unhex(hash), 48)).at(0);
        EXPECT_EQ(want, hex(keys.master())) << r.kind;
        // Without the extension the randoms are the seed instead.
        keys.c.extended_master = 0;
        // Derives again on the same connection, so the first derivation must have left the
        // pre-master secret in place.
        ASSERT_EQ(1, Ssl_DeriveKeys(&keys.c));
        EXPECT_EQ(ask(prf_line(r.kind, keys.pre, "master secret", keys.cr + keys.sr, 48)).at(0), hex(keys.master()));
    }
}

// Sets the master secret directly and skips key derivation, because these hashes depend only on it
// and on the messages fed in.
TEST(SslKeys, FinishedAndCertificateVerifyHashes)
{
    std::mt19937 rng(5089);
    const std::string messages = random_bytes(rng, 333);
    for (uint32_t suite : {SSL_SUITE_RSA_AES_128_SHA, SSL_SUITE_ECDHE_ECDSA_AES_256_GCM}) {
        for (uint16_t minor : {0, 1, 3}) {
            // GCM suites exist only from TLS 1.2 on, so the second suite runs for minor 3 alone,
            // while the first runs for all three versions.
            if (!SslSuite_UsableWith(suite, minor))
                continue;
            Keys keys(suite, minor, rng);
            std::string master = random_bytes(rng, 48);
            std::memcpy(keys.c.master_secret, master.data(), 48);
            Ssl_HandshakeHashUpdate(&keys.c, u8(messages), (uint32_t)messages.size());
            // Large enough for the longest result here, the 48 bytes of SHA-384.
            uint8_t out[64];
            if (minor == 0) {
                std::vector<std::string> a = ask("ssl3fin CLNT " + hex(master) + " " + hex(messages) + "\n" +
                                                 "ssl3fin SRVR " + hex(master) + " " + hex(messages) + "\n" +
                                                 "ssl3fin - " + hex(master) + " " + hex(messages) + "\n");
                ASSERT_EQ(3u, a.size());
                const char *senders[] = {"CLNT", "SRVR", nullptr};
                // The three calls share one connection, so taking a hash must leave the running
                // state untouched for the next. A null sender matches the oracle's "-" and gives
                // the CertificateVerify hash. Each result is 16 bytes of MD5 and 20 of SHA-1, 36
                // together.
                for (int k = 0; k < 3; k++) {
                    ASSERT_EQ(1, Ssl3_FinishHash(&keys.c, senders[k], out));
                    EXPECT_EQ(a[k], hex(out, 36)) << k;
                }
                continue;
            }
            const char *kind = minor == 3 ? (suite == SSL_SUITE_RSA_AES_128_SHA ? "sha256" : "sha384") : "tls10";
            std::string script = minor == 3 ? (suite == SSL_SUITE_RSA_AES_128_SHA ? "hashlib.sha256(m).hexdigest()"
                                                                                   : "hashlib.sha384(m).hexdigest()")
                                            : "hashlib.md5(m).hexdigest() + hashlib.sha1(m).hexdigest()";
            std::string hash =
                lines(python("import hashlib, sys\nm = bytes.fromhex(sys.stdin.read().strip())\nprint(" + script + ")\n",
                             hex(messages)))
                    .at(0);
            std::vector<std::string> a = ask(prf_line(kind, master, "client finished", unhex(hash), 12) +
                                             prf_line(kind, master, "server finished", unhex(hash), 12));
            ASSERT_EQ(2u, a.size());
            ASSERT_EQ(12, Tls_FinishHash(&keys.c, "client finished", out));
            EXPECT_EQ(a[0], hex(out, 12)) << kind;
            ASSERT_EQ(12, Tls_FinishHash(&keys.c, "server finished", out));
            EXPECT_EQ(a[1], hex(out, 12)) << kind;
            // A null label returns the plain handshake hash instead of PRF output, with its length
            // as the result: 36 bytes for TLS 1.0, 32 for SHA-256, 48 for SHA-384.
            int32_t n = Tls_FinishHash(&keys.c, nullptr, out);
            EXPECT_EQ(hash, hex(out, (size_t)n)) << kind;
            // The running hashes go on after a finish.
            Ssl_HandshakeHashUpdate(&keys.c, u8(messages), 1);
            // One more message byte must change the hash. The call is an argument of hex, so out
            // is refilled before hex reads it.
            EXPECT_NE(hash, hex(out, (size_t)Tls_FinishHash(&keys.c, nullptr, out)));
        }
    }
}

TEST(SslKeys, HalvesOfTheTls10Secret)
{
    // With 48 bytes the halves are bytes 0..23 and 24..47: changing byte
    // 24 changes only the SHA-1 half, so the MD5 half of two outputs is
    // the same and their XOR is P_SHA-1 of two secrets.
    uint8_t a[48] = {}, b[48] = {};
    // Byte 24 is the first of the second half, so a split one byte too late would put the change
    // into the MD5 half and break the equality below.
    b[24] = 1;
    uint8_t out_a[20], out_b[20], seed[4] = {1, 2, 3, 4};
    ASSERT_EQ(1, Tls10_Prf(a, 48, "x", seed, 4, out_a, 20));
    ASSERT_EQ(1, Tls10_Prf(b, 48, "x", seed, 4, out_b, 20));
    uint8_t sha_a[20], sha_b[20];
    // Tls_PHash has no label parameter, so the label "x" and the seed are joined here by hand, the
    // way the PRF combines them.
    const uint8_t joined[5] = {'x', 1, 2, 3, 4};
    ASSERT_EQ(1, Tls_PHash(HASH_SHA1, a + 24, 24, joined, 5, sha_a, 20));
    ASSERT_EQ(1, Tls_PHash(HASH_SHA1, b + 24, 24, joined, 5, sha_b, 20));
    for (int k = 0; k < 20; k++)
        EXPECT_EQ(out_a[k] ^ out_b[k], sha_a[k] ^ sha_b[k]) << k;
}

// Runs the same comparison through the command-line tool, two random cases for each kind.
TEST(SslKeys, QvcryptPrfAgreesWithPython)
{
    std::mt19937 rng(6089);
    const std::string tool = TestPaths_Tools() + "/qvcrypt";
    const char *kinds[] = {"tls10", "sha256", "sha384"};
    for (int k = 0; k < 6; k++) {
        // The secret has at least one byte, so its hex is never an empty word that the shell would
        // drop from the command.
        std::string secret = random_bytes(rng, 1 + rng() % 60), seed = random_bytes(rng, rng() % 64);
        int length = (int)(rng() % 200);
        // The label is quoted because of its space; unlike the oracle, the tool gets it with the
        // space intact.
        std::string got = run(tool + " prf " + kinds[k % 3] + " " + hex(secret) + " 'key expansion' " + hex(seed) +
                              " " + std::to_string(length));
        std::string want = ask(prf_line(kinds[k % 3], secret, "key expansion", seed, length)).at(0);
        // For a length of 0 the oracle answers "-" while the tool prints just a newline.
        EXPECT_EQ(want == "-" ? "\n" : want + "\n", got) << kinds[k % 3];
    }
    // Bad arguments fail with a message and no output.
    for (const char *args : {"prf md5 00 a 00 4", "prf sha256 0g a 00 4", "prf sha256 00 a 00 -1", "prf tls10 00 a 00",
                             "prf sha256 00 a 00 5x"})
        EXPECT_EQ("", run(tool + " " + args + " 2>/dev/null")) << args;
}

}  // namespace
