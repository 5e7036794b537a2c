// pss_test.cpp: RSA-PSS verification against the NIST SigVerPSS vectors
// and against signatures made by Python's cryptography with chosen hashes,
// MGF1 hashes and salt lengths; altered signatures and wrong parameters are
// refused.
#include <cstring>

#include <gtest/gtest.h>

#include "engine/tls/crypto/hash.h"
#include "engine/tls/crypto/rsa.h"

#include "crypto_oracle.h"
#include "support/test_host.h"

using namespace crypto_oracle;

namespace {

// Feeds keys, messages and signatures to Rsa_VerifyPss and checks the exact code it returns: 0 for
// a match, RSA_MISMATCH for a signature that does not fit, RSA_UNSUPPORTED for parameters it will
// not work with. The input is text, either records of a vector file or space-separated rows
// printed by a Python script. Each test decodes the hex into byte strings, puts modulus and
// exponent into a PublicKey and verifies with that. The Python keys are new on each run, so
// failure messages carry the parameters. The order of the printed fields and the indexes that read
// them must change together.
class Pss : public EngineTest {};

// The pointer belongs to the string, so it holds only while that string lives unchanged. A
// temporary argument lasts to the end of the full call, which is long enough here.
const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }
int32_t len(const std::string &s) { return (int32_t)s.size(); }

std::string strip(std::string b)
{
    // One byte is kept, so zero stays a single 00; 00 01 00 01 becomes 01 00 01. The length given
    // to Rsa_SetPublicKey is then that of the number itself.
    while (b.size() > 1 && b[0] == '\0')
        b.erase(b.begin());
    return b;
}

// A public key owning its bytes.
struct PublicKey {
    // Zeroed first, so the destructor hands Rsa_Clear known contents even when Rsa_SetPublicKey
    // fails. Pass this object by address: a copy would give the same part pointers to Rsa_Clear a
    // second time.
    RsaKey key = {};
    PublicKey(const std::string &n_hex, const std::string &e_hex)
    {
        // Python prints 65537 as 10001, five digits, so a zero is put in front to make whole
        // bytes, 01 00 01. The modulus gets no such help here; callers pass it with an even number
        // of digits.
        std::string n = strip(unhex(n_hex)), e = strip(unhex(e_hex.size() % 2 ? "0" + e_hex : e_hex));
        // The lengths go in first and the bytes are copied afterwards, only when the call
        // succeeds, because the part pointers can be written through only then.
        if (Rsa_SetPublicKey(&key, len(n), len(e))) {
            std::memcpy(const_cast<uint8_t *>(key.part[RSA_MODULUS].bytes), n.data(), n.size());
            std::memcpy(const_cast<uint8_t *>(key.part[RSA_PUBLIC_EXPONENT].bytes), e.data(), e.size());
        }
    }
    ~PublicKey() { Rsa_Clear(&key); }
};

// Names must match exactly, in the spelling that both the vector file and the Python scripts use.
// Any other name gives HASH_NONE, which the vector test takes as a sign to skip the record.
uint32_t hash_named(const std::string &name)
{
    if (name == "SHA1")
        return HASH_SHA1;
    if (name == "SHA256")
        return HASH_SHA256;
    if (name == "SHA384")
        return HASH_SHA384;
    if (name == "SHA512")
        return HASH_SHA512;
    return HASH_NONE;
}

// Python: make_key(bits), an RSA key whose modulus has exactly that many
// bits (cryptography's generator may give one bit fewer for odd sizes);
// the primes come from openssl prime with their top two bits set.
const char *MAKE_KEY = R"(
import os, subprocess
from cryptography.hazmat.primitives.asymmetric import rsa
def prime(bits):
    while True:
        p = int(subprocess.run(['openssl', 'prime', '-generate', '-bits', str(bits)],
                               capture_output=True, text=True, check=True).stdout)
        if p >> (bits - 2) == 3 and (p - 1) % 65537: return p
def make_key(bits):
    if bits % 2 == 0: return rsa.generate_private_key(65537, bits)
    p, q = prime(bits // 2 + 1), prime(bits // 2)
    d = pow(65537, -1, (p - 1) * (q - 1))
    pub = rsa.RSAPublicNumbers(65537, p * q)
    return rsa.RSAPrivateNumbers(p, q, d, d % (p - 1), d % (q - 1), pow(q, -1, p), pub).private_key()
)";

TEST_F(Pss, NistSigVerVectors)
{
    std::vector<Record> records = read_vectors(VECTORS + "asymmetric/RSA/FIPS_186-2/SigVerPSS_186-3.rsp");
    ASSERT_FALSE(records.empty()) << "cryptography_vectors missing";
    std::string n;
    int checked = 0, passes = 0;
    for (const Record &r : records) {
        // A modulus is given once and holds for the signature records after it, so it is
        // remembered before records without a signature are skipped.
        if (r.has("n"))
            n = r["n"];
        if (!r.has("S"))
            continue;
        uint32_t hash = hash_named(r["SHAAlg"]);
        if (hash == HASH_NONE)
            continue;  // SHA-224 is not one of the engine's hashes
        PublicKey key(n, r["e"]);
        std::string message = unhex(r["Msg"]), signature = unhex(r["S"]);
        // Only the length of the salt is passed on; the verifier gets the salt itself out of the
        // signature block.
        int32_t salt = len(unhex(r["SaltVal"]));
        int32_t result = Rsa_VerifyPss(&key.key, hash, hash, salt, u8(message), len(message), u8(signature),
                                       len(signature));
        bool expect_pass = r["Result"][0] == 'P';
        // This compares acceptance alone. The branches below then pin the exact refusal code.
        EXPECT_EQ(expect_pass, result == 0) << r["SHAAlg"] << " n " << n.substr(0, 12) << " " << r["Result"];
        if (expect_pass) {
            // The same signature under another salt length or MGF1 hash fails.
            uint32_t other = hash == HASH_SHA512 ? HASH_SHA256 : HASH_SHA512;
            // With a salt taken to be one byte longer, the 01 separator is looked for one place
            // too early.
            EXPECT_EQ(RSA_MISMATCH, Rsa_VerifyPss(&key.key, hash, hash, salt + 1, u8(message), len(message),
                                                  u8(signature), len(signature)));
            EXPECT_EQ(RSA_MISMATCH, Rsa_VerifyPss(&key.key, hash, other, salt, u8(message), len(message),
                                                  u8(signature), len(signature)));
        } else {
            EXPECT_EQ(RSA_MISMATCH, result);
        }
        passes += expect_pass;
        checked++;
    }
    // The totals catch records that are silently skipped, for instance after a change to the
    // reader or to hash_named.
    EXPECT_EQ(360, checked);  // 450 less the 90 SHA-224 ones
    EXPECT_EQ(60, passes);
}

// Signatures by cryptography: key sizes whose bit length leaves 0, 1 and 7
// spare bits in the top byte, every hash pair, salts of 0, 20, the digest
// size and the most the block holds.
TEST_F(Pss, SignaturesFromCryptography)
{
    // The 'max' salt is turned into a number before printing: for 1024 bits and SHA512 it is (1023
    // + 7) / 8 - 64 - 2 = 62. At 2049 bits the encoded block has 256 bytes while modulus and
    // signature have 257. An empty message would be printed as a dash, so that its field does not
    // vanish.
    std::string script = std::string(MAKE_KEY) + R"(
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding
H = {'SHA1': hashes.SHA1(), 'SHA256': hashes.SHA256(), 'SHA384': hashes.SHA384(), 'SHA512': hashes.SHA512()}
cases = [(2048, 'SHA256', 'SHA256', 32), (2048, 'SHA256', 'SHA256', 0), (2049, 'SHA384', 'SHA384', 48),
         (2055, 'SHA512', 'SHA512', 64), (3072, 'SHA256', 'SHA512', 20), (1024, 'SHA512', 'SHA1', 'max'),
         (2047, 'SHA384', 'SHA256', 'max'), (1032, 'SHA1', 'SHA1', 20), (4096, 'SHA512', 'SHA512', 64)]
for bits, h, m, salt in cases:
    k = make_key(bits)
    assert k.key_size == bits
    msg = os.urandom(bits % 97)
    s = padding.PSS.MAX_LENGTH if salt == 'max' else salt
    sig = k.sign(msg, padding.PSS(mgf=padding.MGF1(H[m]), salt_length=s), H[h])
    if salt == 'max':
        salt = (bits - 1 + 7) // 8 - H[h].digest_size - 2
    pn = k.public_key().public_numbers()
    print(bits, h, m, salt, format(pn.n, 'x'), format(pn.e, 'x'), msg.hex() or '-', sig.hex())
)";
    std::vector<std::string> rows = lines(python(script));
    ASSERT_EQ(9u, rows.size());
    for (const std::string &row : rows) {
        std::vector<std::string> f;
        // Splits at single spaces. After the last field, at is set to the row's size, which ends
        // the loop.
        for (size_t at = 0; at < row.size();) {
            size_t end = row.find(' ', at);
            f.push_back(row.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? row.size() : end + 1;
        }
        ASSERT_EQ(8u, f.size()) << row;
        uint32_t hash = hash_named(f[1]), mgf = hash_named(f[2]);
        int32_t salt = std::stoi(f[3]);
        // Hex from Python has no leading zero: a 2049-bit modulus has 513 digits and needs one
        // more for 257 whole bytes.
        PublicKey key(f[4].size() % 2 ? "0" + f[4] : f[4], f[5]);
        std::string message = f[6] == "-" ? "" : unhex(f[6]), signature = unhex(f[7]);
        auto verify = [&](uint32_t h, uint32_t m, int32_t s, const std::string &msg, const std::string &sig) {
            return Rsa_VerifyPss(&key.key, h, m, s, u8(msg), len(msg), u8(sig), len(sig));
        };
        std::string what = f[0] + " " + f[1] + " " + f[2] + " " + f[3];
        // The checks after this one mostly change one argument of this accepted call, so their
        // refusals mean something only if it passes.
        EXPECT_EQ(0, verify(hash, mgf, salt, message, signature)) << what;
        std::string other_message = message + "!";
        EXPECT_EQ(RSA_MISMATCH, verify(hash, mgf, salt, other_message, signature)) << what;
        for (size_t at : {(size_t)0, signature.size() / 2, signature.size() - 1}) {
            std::string bad = signature;
            // In the first byte this can also lift the signature above the modulus: a 2049-bit
            // modulus starts with 01, and the changed byte is 04 or 05. The answer expected is the
            // same.
            bad[at] ^= 0x04;
            EXPECT_EQ(RSA_MISMATCH, verify(hash, mgf, salt, message, bad)) << what << " byte " << at;
        }
        // In the rows with the largest salt, one byte more no longer fits: 63 + 64 + 2 is 129, and
        // the block has 128.
        EXPECT_EQ(RSA_MISMATCH, verify(hash, mgf, salt + 1, message, signature)) << what;
        // A salt one byte shorter puts the real 01 separator among the padding bytes, which must
        // be zero. For a salt of 0 this would pass -1, which has a different result, checked
        // below.
        if (salt > 0)
            EXPECT_EQ(RSA_MISMATCH, verify(hash, mgf, salt - 1, message, signature)) << what;
        EXPECT_EQ(RSA_MISMATCH, verify(hash, mgf, 100000, message, signature)) << what;
        // A signature must be exactly as long as the modulus, so one byte fewer and one byte more
        // are both refused.
        EXPECT_EQ(RSA_MISMATCH, verify(hash, mgf, salt, message, signature.substr(1))) << what;
        EXPECT_EQ(RSA_MISMATCH, verify(hash, mgf, salt, message, signature + std::string(1, '\0'))) << what;
        EXPECT_EQ(RSA_MISMATCH, verify(hash, mgf == HASH_SHA1 ? HASH_SHA256 : HASH_SHA1, salt, message, signature))
            << what;
        // A signature equal to the modulus is out of range.
        std::string modulus(reinterpret_cast<const char *>(key.key.part[RSA_MODULUS].bytes),
                            (size_t)key.key.part[RSA_MODULUS].length);
        EXPECT_EQ(RSA_MISMATCH, verify(hash, mgf, salt, message, modulus)) << what;
        // Unknown or weak hashes and a negative salt are not verified at all.
        EXPECT_EQ(RSA_UNSUPPORTED, verify(HASH_MD5, mgf, salt, message, signature)) << what;
        EXPECT_EQ(RSA_UNSUPPORTED, verify(hash, HASH_NONE, salt, message, signature)) << what;
        EXPECT_EQ(RSA_UNSUPPORTED, verify(hash, 99, salt, message, signature)) << what;
        EXPECT_EQ(RSA_UNSUPPORTED, verify(hash, mgf, -1, message, signature)) << what;
    }
}

// Encoded blocks built by hand and raised to the private exponent in
// Python: the sound one verifies; each with one rule broken does not.
TEST_F(Pss, RefusesBrokenEncodings)
{
    // The hash inside the block covers only the message digest and the salt, so it stays right in
    // each altered block, and only the altered byte or bit can cause the refusal. The spare bits
    // in the top byte are 2, 1 and 0 for 2047, 2048 and 2049 bits, and the forbidden bit is the
    // lowest of them: 0x40, 0x80 and none.
    std::string script = std::string(MAKE_KEY) + R"(
import hashlib
def mgf1(seed, n):
    out = b''
    c = 0
    while len(out) < n:
        out += hashlib.sha256(seed + c.to_bytes(4, 'big')).digest(); c += 1
    return out[:n]
for bits in (2047, 2048, 2049):
    k = make_key(bits)
    assert k.key_size == bits
    pn = k.public_key().public_numbers(); d = k.private_numbers().d
    size = (bits + 7) // 8; em_bits = bits - 1; em_len = (em_bits + 7) // 8
    msg = os.urandom(40)
    def encode(salt, ps_byte=0, sep=1, trailer=0xbc, top=False):
        h = hashlib.sha256(b'\0' * 8 + hashlib.sha256(msg).digest() + salt).digest()
        ps = bytearray(em_len - 16 - 32 - 2)
        if ps_byte and len(ps) > 3: ps[3] = ps_byte
        db = bytes(ps) + bytes([sep]) + salt
        masked = bytearray(x ^ y for x, y in zip(db, mgf1(h, len(db))))
        spare = 8 * em_len - em_bits
        masked[0] &= 0xff >> spare
        if top and spare: masked[0] |= 0x80 >> (spare - 1)
        return int.from_bytes(bytes(masked) + h + bytes([trailer]), 'big')
    # A salt for which the block with the forbidden bit set stays below n,
    # so that only the bit check can refuse it.
    salt = os.urandom(16)
    while encode(salt, top=True) >= pn.n: salt = os.urandom(16)
    def block(**change):
        return pow(encode(salt, **change), d, pn.n).to_bytes(size, 'big').hex()
    print(bits, format(pn.n, 'x'), msg.hex(), block(), block(ps_byte=1), block(sep=2), block(sep=0),
          block(trailer=0xbd), block(top=True))
)";
    std::vector<std::string> rows = lines(python(script));
    ASSERT_EQ(3u, rows.size());
    for (const std::string &row : rows) {
        std::vector<std::string> f;
        for (size_t at = 0; at < row.size();) {
            size_t end = row.find(' ', at);
            f.push_back(row.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? row.size() : end + 1;
        }
        // Bits, modulus and message, then the six signatures.
        ASSERT_EQ(9u, f.size()) << row;
        PublicKey key(f[1].size() % 2 ? "0" + f[1] : f[1], "010001");
        std::string message = unhex(f[2]);
        // In the order of the block() calls in the script's print, since v picks both the name and
        // the field.
        const char *names[] = {"sound", "padding byte not zero", "separator 02", "separator 00", "trailer BD",
                               "bit above the encoded length"};
        for (size_t v = 0; v < 6; v++) {
            std::string signature = unhex(f[3 + v]);
            int32_t expected = v == 0 ? 0 : RSA_MISMATCH;
            // The script sets the extra bit only where there is a spare one, so here signatures 0
            // and 5 are equal.
            if (v == 5 && f[0] == "2049")
                expected = 0;  // no spare bit in the top byte: the block is the sound one
            // The salt length of 16 must agree with os.urandom(16) in the script.
            EXPECT_EQ(expected, Rsa_VerifyPss(&key.key, HASH_SHA256, HASH_SHA256, 16, u8(message), len(message),
                                              u8(signature), len(signature)))
                << f[0] << " bits, " << names[v];
        }
    }
}

}  // namespace
