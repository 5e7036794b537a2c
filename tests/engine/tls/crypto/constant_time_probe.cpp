// constant_time_probe.cpp: run under valgrind's memcheck, shows that the
// X25519 ladder, the P-256 scalar product (in each code of its field
// arithmetic the CPU runs), the GHASH hash and the tag comparison take no
// branch and read no address that depends on secret data.
//
// The secrets (scalars and points; the hash key H and its powers, the text
// and the tags) are marked undefined; memcheck then reports every
// conditional jump and every memory index computed from them. Results are
// marked defined again before this program looks at them. The portable AES
// block function indexes tables by key and data, so under the portable
// code its key schedule and counter blocks stay defined: only what the GCM
// module itself does is probed. Under the processor's AES and carry-less
// multiply instructions (where it has them) the key schedule is secret
// too, and the text is long enough for the batches of eight blocks.
//
// Built without sanitizers (valgrind cannot run them), optimised as a
// release build is. Exit status 0 when every result was right; memcheck's
// --error-exitcode turns a report into a failure.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>

#include "engine/tls/crypto/aes_gcm.h"
#include "engine/tls/crypto/cpu_features.h"
#include "engine/tls/crypto/x25519.h"

// The P-256 module is compiled into this program, so that its MULX code
// can be probed by name: valgrind runs MULX, ADCX and ADOX but hides ADX
// from cpuid, so P256_UseCode would never choose that code under it.
#include "engine/tls/crypto/ec_p256.cpp"

namespace {

void secret(const void *p, size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void public_again(const void *p, size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }

int failures = 0;

void expect(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "constant_time_probe: %s\n", what);
        failures++;
    }
}

void probe_x25519()
{
    uint8_t scalar[X25519_SIZE], point[X25519_SIZE], out[X25519_SIZE], again[X25519_SIZE];
    uint8_t public_a[X25519_SIZE], public_b[X25519_SIZE], scalar_b[X25519_SIZE];
    for (int k = 0; k < X25519_SIZE; k++) {
        scalar[k] = (uint8_t)(k * 41 + 3);
        scalar_b[k] = (uint8_t)(k * 13 + 200);
        point[k] = (uint8_t)(k * 7 + 1);
    }
    point[31] &= 0x7f;
    secret(scalar, sizeof scalar);
    secret(point, sizeof point);
    int ok = X25519_Agree(out, scalar, point);
    public_again(&ok, sizeof ok);
    public_again(out, sizeof out);
    expect(ok == 1, "a random point gave an all-zero result");

    // A small-order point: the refusal must not branch on the result either.
    uint8_t small[X25519_SIZE] = {1};
    secret(small, sizeof small);
    ok = X25519_Agree(out, scalar, small);
    public_again(&ok, sizeof ok);
    expect(ok == 0, "the point 1 was not refused");

    // Agreement: both sides reach the same secret.
    X25519_PublicKey(public_a, scalar);
    X25519_PublicKey(public_b, scalar_b);
    public_again(public_a, sizeof public_a);
    public_again(public_b, sizeof public_b);
    secret(scalar_b, sizeof scalar_b);
    int ok_a = X25519_Agree(out, scalar, public_b), ok_b = X25519_Agree(again, scalar_b, public_a);
    public_again(&ok_a, sizeof ok_a);
    public_again(&ok_b, sizeof ok_b);
    public_again(out, sizeof out);
    public_again(again, sizeof again);
    expect(ok_a && ok_b && std::memcmp(out, again, sizeof out) == 0, "the two sides disagree");
}

// P-256: the product of a secret scalar with a public point and with the
// base point; the secret also forms the peer point of a second product.
// ScalarMult is the module's product in one code (Plain or Mulx).
template <int (*ScalarMult)(const uint8_t *, const uint8_t *, const uint8_t *, uint8_t *, uint8_t *)>
void probe_p256()
{
    uint8_t k[P256_BYTES], k2[P256_BYTES], x[P256_BYTES], y[P256_BYTES], shared[P256_BYTES], again[P256_BYTES];
    for (int i = 0; i < P256_BYTES; i++) {
        k[i] = (uint8_t)(i * 37 + 11);
        k2[i] = (uint8_t)(i * 19 + 5);
    }
    k[0] &= 0x7f;  // below the order
    k2[0] &= 0x7f;
    int ok = ScalarMult(k2, nullptr, nullptr, x, y);  // a public peer point
    expect(ok == 1, "k2 G was infinity");
    uint8_t px[P256_BYTES], py[P256_BYTES];
    std::memcpy(px, x, sizeof px);
    std::memcpy(py, y, sizeof py);
    secret(k, sizeof k);
    ok = ScalarMult(k, px, py, shared, nullptr);
    public_again(&ok, sizeof ok);
    public_again(shared, sizeof shared);
    expect(ok == 1, "k (k2 G) was infinity");
    // k2 (k G) must be the same x, with k G secret as a point.
    ok = ScalarMult(k, nullptr, nullptr, x, y);
    public_again(&ok, sizeof ok);
    expect(ok == 1, "k G was infinity");
    ok = ScalarMult(k2, x, y, again, nullptr);
    public_again(&ok, sizeof ok);
    public_again(again, sizeof again);
    expect(ok == 1 && std::memcmp(shared, again, sizeof shared) == 0, "the two P-256 sides disagree");
}

// Seals TEXT bytes (eight-block batches, then a partial block) with 13
// bytes of additional data, then opens the result with a right and a
// wrong tag, H and its powers and the text secret throughout.
void probe_gcm()
{
    constexpr int TEXT = 300;
    uint8_t key_bytes[16], nonce[AES_GCM_NONCE], aad[13], text[TEXT], sealed[TEXT + AES_GCM_TAG], opened[TEXT];
    for (int k = 0; k < 16; k++)
        key_bytes[k] = (uint8_t)(k * 5 + 1);
    std::memset(nonce, 0x24, sizeof nonce);
    std::memset(aad, 0x17, sizeof aad);
    for (int k = 0; k < TEXT; k++)
        text[k] = (uint8_t)(k * 3);
    AesGcmKey key;
    expect(AesGcm_SetKey(&key, key_bytes, 16) == 1, "the key was refused");
    secret(&key.h_high, sizeof key.h_high);
    secret(&key.h_low, sizeof key.h_low);
    secret(&key.h_high_rev, sizeof key.h_high_rev);
    secret(&key.h_low_rev, sizeof key.h_low_rev);
    secret(key.h_power, sizeof key.h_power);
    if (Crypto_UsesHardware()) {  // the round keys; their count stays public
        secret(key.aes.aes.enc, sizeof key.aes.aes.enc);
        secret(key.aes.aes.dec, sizeof key.aes.aes.dec);
    }
    secret(text, sizeof text);
    secret(aad, sizeof aad);

    int ok = AesGcm_Seal(&key, nonce, sizeof nonce, aad, sizeof aad, text, sizeof text, sealed);
    public_again(&ok, sizeof ok);
    expect(ok == 1, "sealing failed");

    // Opening in pieces (Open itself branches on the verdict, which is
    // public: only the verdict's computation is probed).
    auto open = [&](const uint8_t *tag) {
        AesGcm g;
        int r = AesGcm_Start(&g, &key, nonce, sizeof nonce, AES_GCM_OPEN);
        r = r & AesGcm_AddAad(&g, aad, 5) & AesGcm_AddAad(&g, aad + 5, sizeof aad - 5);
        r = r & AesGcm_Update(&g, sealed, 37, opened) & AesGcm_Update(&g, sealed + 37, 11, opened + 37);
        r = r & AesGcm_Update(&g, sealed + 48, TEXT - 48, opened + 48);
        r = r & AesGcm_FinishCheck(&g, tag, AES_GCM_TAG);
        public_again(&r, sizeof r);
        return r;
    };
    uint8_t tag[AES_GCM_TAG];
    std::memcpy(tag, sealed + TEXT, sizeof tag);
    secret(tag, sizeof tag);
    ok = open(tag);
    public_again(opened, sizeof opened);
    public_again(text, sizeof text);
    expect(ok == 1 && std::memcmp(opened, text, sizeof text) == 0, "the sealed text did not open");

    tag[AES_GCM_TAG - 1] ^= 0x10;
    ok = open(tag);
    expect(ok == 0, "a changed tag was accepted");

    uint8_t a[AES_GCM_TAG], b[AES_GCM_TAG];
    std::memset(a, 0x33, sizeof a);
    std::memset(b, 0x33, sizeof b);
    b[3] = 0x34;
    secret(a, sizeof a);
    secret(b, sizeof b);
    int same = AesGcm_SameBytes(a, b, sizeof a);
    public_again(&same, sizeof same);
    expect(same == 0, "different tags compared equal");
    AesGcm_ClearKey(&key);
}

}  // namespace

int main()
{
    probe_x25519();
    probe_p256<scalar_mult_affine<Plain>>();
    bool p256_mulx = false;
#if defined(__x86_64__)
    p256_mulx = cpu_has_mulx() || RUNNING_ON_VALGRIND;
    if (p256_mulx)
        probe_p256<scalar_mult_affine<Mulx>>();
#endif
    Crypto_SetHardware(0);
    probe_gcm();
    Crypto_SetHardware(1);
    if (Crypto_UsesHardware())
        probe_gcm();
    if (!failures)
        std::printf("constant_time_probe: ok%s%s\n", p256_mulx ? "" : " (P-256: plain code only, no BMI2/ADX)",
                    RUNNING_ON_VALGRIND ? "" : " (not under valgrind: results only)");
    return failures ? 1 : 0;
}
