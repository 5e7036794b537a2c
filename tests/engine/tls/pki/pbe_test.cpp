// pbe_test.cpp: the PKCS #12 key derivation against openssl's PKCS12KDF
// (with the password widened as Python's UTF-16 codec widens it), PBKDF2
// against hashlib.pbkdf2_hmac, PBKDF1 and the digests against hashlib, and
// the parameter checks, padding and wiping of the password-based ciphers.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tls/pki/asn1.h"
#include "engine/tls/crypto/cipher.h"
#include "engine/tls/pki/pbe.h"

#include "../crypto/crypto_oracle.h"
#include "support/test_host.h"

using namespace crypto_oracle;

namespace {

// Checks password-based key derivation and decryption mostly by computing each answer twice: once
// in the engine and once in an openssl or Python process whose printed hex is compared with the
// engine's bytes. Two shared tables, of hashes and of passwords, are walked with remainders of a
// case counter, so a short loop mixes many combinations. The scheme tests follow a fixed order:
// Pbe_Find turns an object identifier into a descriptor, Pbe_Setup checks the parameters and fills
// a PbeParams, and only then does Pbkdf1 or Pbe_Decrypt use it. Refused input is checked by its
// exact error code.
const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }
const uint8_t *u8(const char *s) { return reinterpret_cast<const uint8_t *>(s); }

class Pbe : public EngineTest {};

// Ties the engine's hash identifier to the names the two oracles use: `openssl` goes into a
// -kdfopt digest option, `python` into hashlib. The loops below index the table with c % 5, so a
// row added here is not reached until those remainders change too.
struct HashName {
    uint32_t id;
    const char *openssl, *python;
} const kHashes[] = {
    {HASH_SHA1, "SHA1", "sha1"},       {PBE_HASH_SHA224, "SHA224", "sha224"}, {HASH_SHA256, "SHA256", "sha256"},
    {HASH_SHA384, "SHA384", "sha384"}, {HASH_SHA512, "SHA512", "sha512"},
};

// Passwords are raw bytes, chosen for where widening or hashing changes course. The fourth has
// three-byte UTF-8 sequences, the fifth a character that needs a surrogate pair in UTF-16, and the
// 70 letters exceed the 64-byte HMAC block of SHA-1, SHA-224 and SHA-256.
const std::vector<std::string> kPasswords = {
    "smeg", "", "p\xc3\xa4ssw\xc3\xb6rd", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "\xf0\x9f\x98\x80x",
    std::string(70, 'a'), "caf\xe9",  // the last is not UTF-8: its byte is taken as Latin-1
};

// The password travels over stdin, so no shell or Python quoting touches its bytes. One bad UTF-8
// sequence makes the whole password Latin-1, not just the bad byte. The result is big-endian
// UTF-16 with two zero bytes after it, in hex: "smeg" gives 0073006d006500670000. trim drops the
// newline print adds.
std::string widened_by_python(const std::string &password)
{
    return trim(python("import sys\nb = sys.stdin.buffer.read()\n"
                       "try:\n    t = b.decode('utf-8')\nexcept UnicodeDecodeError:\n    t = b.decode('latin-1')\n"
                       "print((t.encode('utf-16-be') + b'\\0\\0').hex())\n",
                       password));
}

TEST_F(Pbe, PasswordWidening)
{
    for (const std::string &p : kPasswords) {
        // The longest entry, 70 letters, widens to 142 bytes, so 512 leaves ample room.
        std::vector<uint8_t> out(512);
        int32_t n = Pkcs12_WidenPassword(u8(p), (int32_t)p.size(), out.data(), (int32_t)out.size());
        ASSERT_GT(n, 0);
        EXPECT_EQ(widened_by_python(p), hex(out.data(), (size_t)n)) << p;
        // With a null output the call only reports the size it needs, and that must equal what the
        // real call wrote. For "smeg" this is 10: four characters of two bytes and the terminator.
        // A buffer of 9 must then give -1, not a shortened result.
        EXPECT_EQ(n, Pkcs12_WidenPassword(u8(p), (int32_t)p.size(), nullptr, 0));
        EXPECT_EQ(-1, Pkcs12_WidenPassword(u8(p), (int32_t)p.size(), out.data(), n - 1));
    }
    // The empty password is the two bytes 00 00.
    uint8_t two[2] = {1, 1};
    // A null pointer is accepted when the length is 0. The buffer starts as ones, so the zero
    // check below proves that both bytes were written.
    EXPECT_EQ(2, Pkcs12_WidenPassword(nullptr, 0, two, 2));
    EXPECT_EQ(0, two[0] | two[1]);
}

TEST_F(Pbe, Pkcs12KeyDerivationMatchesOpenssl)
{
    // Salts in hex, of 8, 1, 21 and 65 bytes. The last is one byte longer than the 64-byte block
    // of the smaller hashes, so it has to spread over a second block.
    const std::string salts[] = {"0a58cf64530d823f", "00", "00112233445566778899aabbccddeeff0011223344",
                                 std::string(130, 'e')};
    // Lengths below, at and above the digest sizes. 100 is more than even SHA-512's 64 bytes, so
    // the derivation must go round again and join the pieces.
    const int lengths[] = {1, 8, 20, 24, 33, 64, 100};
    const int iterations[] = {1, 2, 1000};
    int n = 0;
    // Differing remainders and divisors keep the choices from moving in step. For example, c = 10
    // takes SHA-1, the fourth password, the one-byte salt, 24 bytes of output, 1 iteration and id
    // 2. Five hashes and seven passwords repeat only after 35 cases, so 45 cover each pairing of
    // the two.
    for (size_t c = 0; c < 45; c++) {
        const HashName &h = kHashes[c % 5];
        const std::string &password = kPasswords[c % kPasswords.size()];
        const std::string &salt = salts[(c / 2) % 4];
        int length = lengths[c % 7], iter = iterations[(c / 3) % 3];
        // Runs through 1, 2 and 3, the PKCS #12 purposes: encryption key, IV and MAC key.
        uint8_t id = (uint8_t)(1 + c % 3);
        // openssl takes hexpass as it stands, so it must be given the widened form with its
        // terminator. Pkcs12_DeriveKey below gets the plain password and does its own widening, so
        // this test covers that step as well.
        std::string wide = widened_by_python(password);
        // openssl prints upper-case hex with colons between bytes; the tr commands bring it to the
        // form the comparison below uses.
        std::string cmd = "(openssl kdf -keylen " + std::to_string(length) + " -kdfopt digest:" + h.openssl +
                          " -kdfopt hexpass:" + wide + (salt.empty() ? "" : " -kdfopt hexsalt:" + salt) +
                          " -kdfopt iter:" + std::to_string(iter) + " -kdfopt id:" + std::to_string(id) +
                          " PKCS12KDF | tr -d ':\\n' | tr A-F a-f)";
        std::string expected = run(cmd);
        std::string s = unhex(salt);
        std::vector<uint8_t> out((size_t)length);
        ASSERT_EQ(0, Pkcs12_DeriveKey(h.id, id, u8(password), (int32_t)password.size(), u8(s), (int32_t)s.size(),
                                      iter, length, out.data()));
        EXPECT_EQ(expected, hex(out.data(), out.size())) << h.openssl << " " << c;
        n++;
    }
    EXPECT_GE(n, 30);
    uint8_t out[8];
    // An unknown hash and an iteration count one above the limit must give different errors.
    EXPECT_EQ(PBE_UNKNOWN_ALGORITHM, Pkcs12_DeriveKey(99, 1, u8("a"), 1, u8("s"), 1, 1, 8, out));
    EXPECT_EQ(PBE_BAD_PARAMETERS, Pkcs12_DeriveKey(HASH_SHA1, 1, u8("a"), 1, u8("s"), 1, PBE_MAX_ITERATIONS + 1, 8, out));
}

TEST_F(Pbe, Pbkdf2MatchesHashlib)
{
    std::string script = "import sys, hashlib\nfor line in sys.stdin:\n    h, p, s, i, n = line.split()\n"
                         "    print(hashlib.pbkdf2_hmac(h, bytes.fromhex(p), bytes.fromhex(s), int(i), int(n)).hex())\n";
    std::string input;
    struct Case {
        uint32_t hash;
        std::string password, salt;
        int iterations, length;
    };
    std::vector<Case> cases;
    // 65 is one byte more than the longest digest, so each hash has to produce at least a second
    // block for it; 1 and 20 cut a block short.
    const int lengths[] = {16, 24, 32, 20, 65, 1};
    // Thirty cases pair each of the five hashes with each of the six lengths once. Case 9, for
    // instance, is SHA-512 with the third password, 28 bytes of salt, 701 iterations and 20 bytes
    // of output.
    for (size_t c = 0; c < 30; c++) {
        const HashName &h = kHashes[c % 5];
        Case k = {h.id, kPasswords[c % kPasswords.size()], std::string(1 + c * 3, (char)('0' + c % 10)),
                  (int)(1 + (c % 4) * 700), lengths[c % 6]};
        cases.push_back(k);
        // All cases go to one Python process, a line each. Password and salt are in hex, so no
        // byte of theirs can be taken for a separator by split().
        input += std::string(h.python) + " " + (k.password.empty() ? "''" : hex(k.password)) + " " + hex(k.salt) +
                 " " + std::to_string(k.iterations) + " " + std::to_string(k.length) + "\n";
    }
    // An empty password is written as '' for split(); hashlib reads it as no bytes.
    std::string fixed_script = "import sys, hashlib\nfor line in sys.stdin:\n    h, p, s, i, n = line.split()\n"
                               "    p = '' if p == \"''\" else p\n"
                               "    print(hashlib.pbkdf2_hmac(h, bytes.fromhex(p), bytes.fromhex(s), int(i), int(n)).hex())\n";
    std::vector<std::string> expected = lines(python(fixed_script, input));
    // Results are matched to cases by position. If the script stopped early, the test must end
    // here, before expected[c] reads past the end.
    ASSERT_EQ(cases.size(), expected.size());
    for (size_t c = 0; c < cases.size(); c++) {
        const Case &k = cases[c];
        std::vector<uint8_t> out((size_t)k.length);
        ASSERT_EQ(0, Pbkdf2(k.hash, u8(k.password), (int32_t)k.password.size(), u8(k.salt), (int32_t)k.salt.size(),
                            k.iterations, k.length, out.data()));
        EXPECT_EQ(expected[c], hex(out.data(), out.size())) << c;
    }
    uint8_t out[8];
    // Zero iterations are refused, and so is MD2 as a hash here, although the PBKDF1 schemes in
    // the next test include it.
    EXPECT_EQ(PBE_BAD_PARAMETERS, Pbkdf2(HASH_SHA256, u8("a"), 1, u8("s"), 1, 0, 8, out));
    EXPECT_EQ(PBE_UNKNOWN_ALGORITHM, Pbkdf2(HASH_MD2, u8("a"), 1, u8("s"), 1, 1, 8, out));
    (void)script;
}

TEST_F(Pbe, Pbkdf1AndDigestsMatchHashlib)
{
    struct Case {
        int32_t oid;
        const char *python;
        int iterations;
    } cases[] = {{OID_PBE_MD5_DES, "md5", 1}, {OID_PBE_SHA1_RC2, "sha1", 2048}, {OID_PBE_MD2_DES, "md2", 3},
                 {OID_PBE_SHA1_DES, "sha1", 1}};
    for (const Case &c : cases) {
        std::string salt = "\x01\x02\x03\x04\x05\x06\x07\x08", password = "p\xc3\xa4ss";
        // PBKDF1 written out: hash password and salt once, then hash the result iterations - 1
        // more times, so a count of 1 skips the loop. The script spells out the same password and
        // salt bytes as the line above. Only 16 bytes are compared: the whole of an MD2 or MD5
        // digest, and the first 16 of SHA-1's 20.
        std::string expected = trim(python(
            "import hashlib\ntry:\n    h = lambda b: hashlib.new('" + std::string(c.python) + "', b).digest()\n"
            "    h(b'')\nexcept ValueError:\n    print('unavailable'); raise SystemExit\n"
            "t = h(b'p\\xc3\\xa4ss' + bytes(range(1, 9)))\nfor _ in range(" + std::to_string(c.iterations - 1) +
            "):\n    t = h(t)\nprint(t[:16].hex())\n"));
        if (expected == "unavailable")
            continue;  // this Python has no MD2
        PbeParams p;
        // Pbkdf1 takes no password, salt or count of its own; it works from what Pbe_Setup stored
        // in p.
        ASSERT_EQ(0, Pbe_Setup(Pbe_Find(c.oid), 0, u8(password), (int32_t)password.size(), u8(salt), 8, c.iterations, &p));
        uint8_t out[16];
        ASSERT_EQ(0, Pbkdf1(&p, out));
        EXPECT_EQ(expected, hex(out, 16)) << c.python;
    }
    // SHA-224 and its HMAC, which the crypto layer does not offer.
    std::string expected = lines(python("import hashlib, hmac\nprint(hashlib.sha224(b'abc').hexdigest())\n"
                                        "print(hmac.new(b'k' * 70, b'abc', 'sha224').hexdigest())\n"))[0];
    uint8_t d[64];
    ASSERT_EQ(28, Pbe_Digest(PBE_HASH_SHA224, u8("abc"), 3, d));
    EXPECT_EQ(expected, hex(d, 28));
    // A 70-byte key is longer than SHA-224's 64-byte block, so HMAC must hash the key before using
    // it.
    std::string key(70, 'k');
    std::string mac = lines(python("import hmac\nprint(hmac.new(b'k' * 70, b'abc', 'sha224').hexdigest())\n"))[0];
    ASSERT_EQ(28, Pbe_Hmac(PBE_HASH_SHA224, u8(key), 70, u8("abc"), 3, d));
    EXPECT_EQ(mac, hex(d, 28));
}

TEST_F(Pbe, SetupChecks)
{
    const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // An iteration count of -1 stands for one that was not given: the PKCS #12 scheme then keeps
    // 1, while the PBKDF1 scheme refuses it. The two also differ on salt, as the first accepts
    // none at all and the second refuses 7 bytes. Both refuse a count of 0. `iterations_kept` is
    // compared only for rows that succeed.
    struct Case {
        int32_t oid;
        int32_t salt_length, iterations;
        int32_t result, iterations_kept;
    } cases[] = {
        {OID_PBE_SHA1_3DES, 8, 2048, 0, 2048},
        {OID_PBE_SHA1_3DES, 8, 0, PBE_BAD_PARAMETERS, 0},
        {OID_PBE_SHA1_3DES, 8, -1, 0, 1},
        {OID_PBE_SHA1_3DES, 0, 1, 0, 1},
        {OID_PBE_SHA1_3DES, 8, PBE_MAX_ITERATIONS + 1, PBE_BAD_PARAMETERS, 0},
        {OID_PBE_SHA1_3DES, 8, PBE_MAX_ITERATIONS, 0, PBE_MAX_ITERATIONS},
        {OID_PBE_MD5_DES, 8, 1, 0, 1},
        {OID_PBE_MD5_DES, 7, 1, PBE_BAD_PARAMETERS, 0},
        {OID_PBE_MD5_DES, 8, 0, PBE_BAD_PARAMETERS, 0},
        {OID_PBE_MD5_DES, 8, -1, PBE_BAD_PARAMETERS, 0},
        {OID_PBE_MD5_DES, 8, PBE_MAX_ITERATIONS + 1, PBE_BAD_PARAMETERS, 0},
    };
    for (const Case &c : cases) {
        PbeParams p;
        EXPECT_EQ(c.result, Pbe_Setup(Pbe_Find(c.oid), 0, u8("pw"), 2, salt, c.salt_length, c.iterations, &p))
            << c.oid << " " << c.iterations;
        if (c.result == 0)
            EXPECT_EQ(c.iterations_kept, p.iterations);
    }
    // SHA-1 has an identifier but is no encryption scheme, so the lookup gives null. Pbe_Setup
    // answers a null descriptor with PBE_FAILED, so a caller may pass on a failed lookup
    // unchecked.
    EXPECT_EQ(nullptr, Pbe_Find(OID_SHA1));
    PbeParams p;
    EXPECT_EQ(PBE_FAILED, Pbe_Setup(nullptr, 0, u8("pw"), 2, salt, 8, 1, &p));
}

// PBES2 parameters as Python's asn1 helpers would write them.
std::string pbes2_params(const std::string &kdf_oid, const std::string &prf_oid, int iterations,
                         const std::string &cipher_oid, int iv_length, int key_length = -1)
{
    // Writes one DER element: tag, length, body. Bodies under 128 bytes take a single length byte;
    // longer ones take 0x82 and two bytes, high byte first, so 300 is written 82 01 2c.
    auto tlv = [](int tag, const std::string &body) {
        std::string h(1, (char)tag);
        if (body.size() < 128)
            h += (char)body.size();
        else
            h += std::string("\x82", 1) + (char)(body.size() >> 8) + (char)(body.size() & 255);
        return h + body;
    };
    // DER integers are signed, so a zero byte goes in front when the top bit is set: 128 becomes
    // 02 02 00 80, while 2048 is 02 02 08 00. Zero yields no bytes from the loop and gets its one
    // byte here as well.
    auto integer = [&](int v) {
        std::string b;
        for (; v > 0; v >>= 8)
            b.insert(b.begin(), (char)(v & 255));
        if (b.empty() || (b[0] & 0x80))
            b.insert(b.begin(), '\0');
        return tlv(2, b);
    };
    // The order is fixed by PBKDF2's parameters: salt, iterations, optional key length, optional
    // PRF. A negative key_length or an empty prf_oid leaves that field out altogether, which is
    // how the tests reach the defaults.
    std::string kdf_params = tlv(4, "saltsalt") + integer(iterations) + (key_length >= 0 ? integer(key_length) : "") +
                             (prf_oid.empty() ? "" : tlv(0x30, tlv(6, unhex(prf_oid)) + tlv(5, "")));
    std::string kdf = tlv(0x30, tlv(6, unhex(kdf_oid)) + tlv(0x30, kdf_params));
    std::string scheme = tlv(0x30, tlv(6, unhex(cipher_oid)) + tlv(4, std::string((size_t)iv_length, 'i')));
    return tlv(0x30, kdf + scheme);
}

TEST_F(Pbe, Pbes2Parameters)
{
    // Object identifiers as the hex of their content bytes; pbes2_params adds the tag and length.
    const std::string pbkdf2 = "2a864886f70d01050c", sha256 = "2a864886f70d0209", aes256 = "60864801650304012a",
                      des3 = "2a864886f70d0307", md5 = "2a864886f70d0205",
                      unknown = "2a0304";
    // A key length in the parameters is optional, but when present it must agree with the cipher:
    // 32 passes for AES-256 and 16 does not. The zeros in refused rows are fillers and are not
    // compared.
    struct Case {
        const char *what;
        std::string params;
        int32_t result;
        uint32_t prf, cipher;
        int32_t key_bytes;
    } cases[] = {
        {"AES-256 with HMAC-SHA-256", pbes2_params(pbkdf2, sha256, 2048, aes256, 16), 0, HASH_SHA256,
         CIPHER_CBC | BLOCK_AES, 32},
        {"triple DES, default PRF", pbes2_params(pbkdf2, "", 2048, des3, 8), 0, HASH_SHA1, CIPHER_CBC | BLOCK_DES3, 24},
        {"matching key length", pbes2_params(pbkdf2, "", 1, aes256, 16, 32), 0, HASH_SHA1, CIPHER_CBC | BLOCK_AES, 32},
        {"wrong key length", pbes2_params(pbkdf2, "", 1, aes256, 16, 16), PBE_BAD_PARAMETERS, 0, 0, 0},
        {"short IV", pbes2_params(pbkdf2, "", 1, aes256, 8), PBE_BAD_PARAMETERS, 0, 0, 0},
        {"unknown PRF", pbes2_params(pbkdf2, md5, 1, aes256, 16), PBE_UNKNOWN_ALGORITHM, 0, 0, 0},
        {"unknown cipher", pbes2_params(pbkdf2, "", 1, unknown, 16), PBE_UNKNOWN_ALGORITHM, 0, 0, 0},
        {"unknown derivation", pbes2_params(unknown, "", 1, aes256, 16), PBE_UNKNOWN_ALGORITHM, 0, 0, 0},
        {"no iterations", pbes2_params(pbkdf2, "", 0, aes256, 16), PBE_BAD_PARAMETERS, 0, 0, 0},
        {"too many iterations", pbes2_params(pbkdf2, "", PBE_MAX_ITERATIONS + 1, aes256, 16), PBE_BAD_PARAMETERS,
         0, 0, 0},
        {"not parameters", "\x05\x00", PBE_FAILED, 0, 0, 0},
    };
    for (const Case &c : cases) {
        PbeParams p;
        // For PBES2 the salt argument carries the whole encoded parameter sequence, and the count
        // is -1 because the real one is inside it. The salt length checked below is that of the
        // inner "saltsalt".
        EXPECT_EQ(c.result, Pbe_Setup(Pbe_Find(OID_PBES2), 0, u8("pw"), 2, u8(c.params), (int32_t)c.params.size(), -1, &p))
            << c.what;
        if (c.result == 0) {
            EXPECT_EQ(c.prf, p.prf) << c.what;
            EXPECT_EQ(c.cipher, p.cipher) << c.what;
            EXPECT_EQ(c.key_bytes, p.key_bytes) << c.what;
            EXPECT_EQ(8, p.salt_length) << c.what;
        }
    }
}

TEST_F(Pbe, Pbes2DecryptsWhatPythonEncrypts)
{
    // PKCS #8 encrypted with PBES2 (AES-256-CBC, HMAC-SHA-256) by Python's
    // cryptography; the EncryptedPrivateKeyInfo decrypts to the PKCS #8.
    std::string out = python(
        "from cryptography.hazmat.primitives.asymmetric import rsa\n"
        "from cryptography.hazmat.primitives import serialization as s\n"
        "k = rsa.generate_private_key(65537, 1024)\n"
        "print(k.private_bytes(s.Encoding.DER, s.PrivateFormat.PKCS8, s.BestAvailableEncryption(b'pw\\xc3\\xa4')).hex())\n"
        "print(k.private_bytes(s.Encoding.DER, s.PrivateFormat.PKCS8, s.NoEncryption()).hex())\n");
    std::vector<std::string> l = lines(out);
    ASSERT_EQ(2u, l.size());
    std::string enc = unhex(l[0]), plain = unhex(l[1]);
    // A decoded structure is a flat array of slots. Asn1SlotCount sizes it and Asn1MemberSlot
    // gives a member's offset from the start of its own structure, so the algorithm's members are
    // counted from alg, not from info.
    std::vector<Asn1Slot> info(Asn1SlotCount(ASN1_ENCRYPTED_PRIVATE_KEY_INFO));
    ASSERT_EQ(0, Asn1_Decode(asn1(ASN1_ENCRYPTED_PRIVATE_KEY_INFO), u8(enc), (int64_t)enc.size(), info.data()));
    const Asn1Slot *alg = &info[Asn1MemberSlot(ASN1_ENCRYPTED_PRIVATE_KEY_INFO, 0)];
    ASSERT_EQ(OID_PBES2, Asn1_OidId(&alg[Asn1MemberSlot(ASN1_ALGORITHM_IDENTIFIER, 0)]));
    const Asn1Slot &params = alg[Asn1MemberSlot(ASN1_ALGORITHM_IDENTIFIER, 1)];
    const Asn1Slot &data = info[Asn1MemberSlot(ASN1_ENCRYPTED_PRIVATE_KEY_INFO, 1)];
    for (const std::string password : {"pw\xc3\xa4", "pw"}) {
        PbeParams p;
        // The parameters are passed as a complete element with its header, the same form
        // pbes2_params builds, hence the total size. The encrypted data below is passed as content
        // only.
        ASSERT_EQ(0, Pbe_Setup(Pbe_Find(OID_PBES2), 0, u8(password), (int32_t)password.size(), params.pointer,
                               (int32_t)Asn1_TotalSize(&params), -1, &p));
        // Removing CBC padding only shortens the data, so the ciphertext's length is enough.
        std::vector<uint8_t> clear(data.length);
        int32_t n = Pbe_Decrypt(&p, Asn1_Content(&data), (int32_t)data.length, clear.data());
        // Four bytes mark the right password, "pw" and a two-byte letter. With the wrong one,
        // chance can still leave a valid padding, for instance a last byte of 01, about once in
        // 256 runs. So the other branch also accepts a success whose text differs, and std::max
        // keeps a negative n from becoming a huge size.
        if (password.size() == 4) {
            ASSERT_EQ((int32_t)plain.size(), n);
            EXPECT_EQ(hex(plain), hex(clear.data(), (size_t)n));
        } else {
            // A wrong password almost always fails the padding check.
            EXPECT_TRUE(n == PBE_BAD_PADDING || hex(plain) != hex(clear.data(), (size_t)std::max(n, 0)));
        }
    }
}

TEST_F(Pbe, RoundTripsAndPadding)
{
    const uint8_t salt[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    for (const PbeDescriptor *d :
         {Pbe_Find(OID_PBE_SHA1_RC4_128), Pbe_Find(OID_PBE_SHA1_RC4_40), Pbe_Find(OID_PBE_SHA1_3DES),
          Pbe_Find(OID_PBE_SHA1_2DES), Pbe_Find(OID_PBE_SHA1_RC2_128), Pbe_Find(OID_PBE_SHA1_RC2_40),
          Pbe_Find(OID_PBE_MD5_DES), Pbe_Find(OID_PBE_SHA1_RC2), Pbe_Find(OID_PBE_MD2_RC2)}) {
        ASSERT_NE(nullptr, d);
        // Lengths around the 8-byte block: 7 pads to 8, while 8 pads to 16 and 0 to a full block
        // of padding.
        for (int length : {0, 1, 7, 8, 9, 31}) {
            std::string message(length, 'm');
            PbeParams enc, dec;
            // The second argument sets the direction, 1 to encrypt and 0 to decrypt; all else must
            // be equal for both sides to derive the same key and IV.
            ASSERT_EQ(0, Pbe_Setup(d, 1, u8("pw"), 2, salt, 8, 3, &enc));
            ASSERT_EQ(0, Pbe_Setup(d, 0, u8("pw"), 2, salt, 8, 3, &dec));
            std::vector<uint8_t> c((size_t)length + 16), back((size_t)length + 16);
            // Despite its name, Pbe_Decrypt encrypts and adds the padding here, because enc was
            // set up for that direction. The output may therefore be longer than the input, which
            // the 16 spare bytes allow for.
            int32_t n = Pbe_Decrypt(&enc, u8(message), length, c.data());
            ASSERT_GE(n, length) << d->oid;
            if (d->cipher & CIPHER_STREAM) {
                EXPECT_EQ(length, n);
            } else {
                // Padding is added even to a message that already fills its blocks, so the result
                // is strictly longer than the message. Without that, the end of the text could not
                // be told from padding.
                EXPECT_EQ(0, n % d->iv_bytes);
                EXPECT_GT(n, length);
            }
            int32_t m = Pbe_Decrypt(&dec, c.data(), n, back.data());
            ASSERT_EQ(length, m) << d->oid;
            EXPECT_EQ(message, std::string(back.begin(), back.begin() + m));
            // Stream ciphers carry no padding, so there is nothing to refuse for them. The block
            // ciphers reuse dec after a successful call, so these checks also rely on one
            // PbeParams serving several calls.
            if (!(d->cipher & CIPHER_STREAM)) {
                // Cut to a non-block length, or the padding damaged.
                EXPECT_EQ(PBE_BAD_PADDING, Pbe_Decrypt(&dec, c.data(), n - 1, back.data()));
                // Even an empty message encrypts to one block, so empty ciphertext is an error and
                // not an empty result.
                EXPECT_EQ(PBE_BAD_PADDING, Pbe_Decrypt(&dec, c.data(), 0, back.data()));
            }
        }
    }
}

}  // namespace
