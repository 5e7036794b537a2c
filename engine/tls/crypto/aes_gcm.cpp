// aes_gcm.cpp: AES-GCM: counter mode over the AES block function and the
// GHASH universal hash over GF(2^128).
//
// Field elements are held as two big-endian 64-bit words (high = the first
// eight bytes), so the first bit of a block, the coefficient of x^0, is the
// top bit of the high word. A product of two such words is a carry-less
// multiplication: each 64 x 64 half is formed by ordinary integer products
// of the operands with only every fourth bit kept (the carries of a column
// of at most 15 ones never reach the next kept bit), the high half by the
// same on bit-reversed operands, three halves combined Karatsuba-wise. This
// takes the same time for every operand, unlike the usual tables indexed by
// four bits of the hashed data. Where the processor has a carry-less
// multiply instruction (cpu_features.h), it forms the halves instead, and
// whole blocks go in batches (crypt_blocks_instructions).
//
// Invariants of a message in progress: pending holds the bytes of the
// current hash block (additional data, then text, never both), and the
// stream block's unused bytes are stream[stream_used..15].
#include "aes_gcm.h"

#include "bytes.h"
#include "cpu_features.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Low 64 bits of the carry-less product of x and y.
static inline uint64_t clmul_low(uint64_t x, uint64_t y)
{
    const uint64_t m0 = 0x1111111111111111ull, m1 = m0 << 1, m2 = m0 << 2, m3 = m0 << 3;
    uint64_t x0 = x & m0, x1 = x & m1, x2 = x & m2, x3 = x & m3;
    uint64_t y0 = y & m0, y1 = y & m1, y2 = y & m2, y3 = y & m3;
    uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
    uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
    uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
    uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
    return (z0 & m0) | (z1 & m1) | (z2 & m2) | (z3 & m3);
}

static inline uint64_t reverse_bits(uint64_t x)
{
    x = (x & 0x5555555555555555ull) << 1 | (x >> 1 & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) << 2 | (x >> 2 & 0x3333333333333333ull);
    x = (x & 0x0f0f0f0f0f0f0f0full) << 4 | (x >> 4 & 0x0f0f0f0f0f0f0f0full);
    x = (x & 0x00ff00ff00ff00ffull) << 8 | (x >> 8 & 0x00ff00ff00ff00ffull);
    x = (x & 0x0000ffff0000ffffull) << 16 | (x >> 16 & 0x0000ffff0000ffffull);
    return x << 32 | x >> 32;
}

// y = y * H in GHASH's field. Both are bit-reflected polynomials, so the
// 255-bit integer product is the reflected polynomial product shifted one
// place; after the shift the low 128 bits hold x^128..x^255, folded back
// with x^128 = x^7 + x^2 + x + 1 in two 64-bit steps. v0..v3 is the
// carry-less product, lowest word first.
static inline void reduce(uint64_t v0, uint64_t v1, uint64_t v2, uint64_t v3, uint64_t *y_high, uint64_t *y_low)
{
    v3 = v3 << 1 | v2 >> 63;
    v2 = v2 << 1 | v1 >> 63;
    v1 = v1 << 1 | v0 >> 63;
    v0 <<= 1;
    v2 ^= v0 ^ (v0 >> 1) ^ (v0 >> 2) ^ (v0 >> 7);
    v1 ^= (v0 << 63) ^ (v0 << 62) ^ (v0 << 57);
    v3 ^= v1 ^ (v1 >> 1) ^ (v1 >> 2) ^ (v1 >> 7);
    v2 ^= (v1 << 63) ^ (v1 << 62) ^ (v1 << 57);
    *y_high = v3;
    *y_low = v2;
}

#if defined(__x86_64__)
// The product by the processor's carry-less multiply: four 64 x 64 halves.
__attribute__((target("pclmul,sse2"))) static void gf_multiply_instructions(uint64_t *y_high, uint64_t *y_low,
                                                                             const AesGcmKey *key)
{
    __m128i a = _mm_set_epi64x((long long)*y_high, (long long)*y_low);
    __m128i h = _mm_set_epi64x((long long)key->h_high, (long long)key->h_low);
    __m128i lo = _mm_clmulepi64_si128(a, h, 0x00);
    __m128i hi = _mm_clmulepi64_si128(a, h, 0x11);
    __m128i mid = _mm_xor_si128(_mm_clmulepi64_si128(a, h, 0x01), _mm_clmulepi64_si128(a, h, 0x10));
    auto low_word = [](__m128i x) { return (uint64_t)_mm_cvtsi128_si64(x); };
    auto high_word = [](__m128i x) { return (uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(x, x)); };
    reduce(low_word(lo), high_word(lo) ^ low_word(mid), low_word(hi) ^ high_word(mid), high_word(hi), y_high, y_low);
}
#endif

#if defined(__x86_64__)
// ---- Batches on the instructions ----------------------------------------------
//
// A field element sits in a vector as (high word, low word) = the block
// loaded and byte-reversed. Products are summed unreduced (reduction is
// linear) and reduced once per batch by the same reduce() as above.

#define GCM_TARGET __attribute__((target("aes,pclmul,ssse3,sse4.1")))

GCM_TARGET static inline __m128i reverse_bytes(__m128i x)
{
    return _mm_shuffle_epi8(x, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// Adds the 256-bit carry-less product a h into (lo, mid, hi): Karatsuba's
// three products, the middle one left unfolded until the reduction.
GCM_TARGET static inline void accumulate(__m128i a, __m128i h, __m128i *lo, __m128i *mid, __m128i *hi)
{
    *lo = _mm_xor_si128(*lo, _mm_clmulepi64_si128(a, h, 0x00));
    *hi = _mm_xor_si128(*hi, _mm_clmulepi64_si128(a, h, 0x11));
    __m128i a_sum = _mm_xor_si128(a, _mm_unpackhi_epi64(a, a));
    __m128i h_sum = _mm_xor_si128(h, _mm_unpackhi_epi64(h, h));
    *mid = _mm_xor_si128(*mid, _mm_clmulepi64_si128(a_sum, h_sum, 0x00));
}

// y = the reduced sum of the products gathered in (lo, mid, hi).
GCM_TARGET static inline __m128i reduce_sum(__m128i lo, __m128i mid, __m128i hi)
{
    mid = _mm_xor_si128(mid, _mm_xor_si128(lo, hi));
    uint64_t lo0 = (uint64_t)_mm_cvtsi128_si64(lo), lo1 = (uint64_t)_mm_extract_epi64(lo, 1);
    uint64_t hi0 = (uint64_t)_mm_cvtsi128_si64(hi), hi1 = (uint64_t)_mm_extract_epi64(hi, 1);
    uint64_t mid0 = (uint64_t)_mm_cvtsi128_si64(mid), mid1 = (uint64_t)_mm_extract_epi64(mid, 1);
    uint64_t y_high, y_low;
    reduce(lo0, lo1 ^ mid0, hi0 ^ mid1, hi1, &y_high, &y_low);
    return _mm_set_epi64x((long long)y_high, (long long)y_low);
}

// Encrypts or decrypts `count` (1..AES_GCM_BATCH) whole blocks and hashes
// their ciphertext into y. base is the counter block with its last four
// bytes zero; counter is the 32-bit count of the first block.
GCM_TARGET __attribute__((always_inline)) static inline void crypt_batch(
    const __m128i *rk, int rounds, const __m128i *h, __m128i base, uint32_t counter, int seal, const uint8_t *in,
    uint8_t *out, int count, __m128i *y)
{
    __m128i b[AES_GCM_BATCH], text[AES_GCM_BATCH];
    for (int i = 0; i < count; i++) {
        text[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + AES_GCM_BLOCK * i));
        b[i] = _mm_xor_si128(_mm_insert_epi32(base, (int)__builtin_bswap32(counter + (uint32_t)i), 3), rk[0]);
    }
    for (int r = 1; r < rounds; r++)
        for (int i = 0; i < count; i++)
            b[i] = _mm_aesenc_si128(b[i], rk[r]);
    __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
    for (int i = 0; i < count; i++) {
        b[i] = _mm_xor_si128(_mm_aesenclast_si128(b[i], rk[rounds]), text[i]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + AES_GCM_BLOCK * i), b[i]);
        __m128i c = reverse_bytes(seal ? b[i] : text[i]);
        if (i == 0)
            c = _mm_xor_si128(c, *y);
        accumulate(c, h[count - 1 - i], &lo, &mid, &hi);
    }
    *y = reduce_sum(lo, mid, hi);
}

// Whole blocks through the instructions, AES_GCM_BATCH at a time and the
// rest in one shorter batch; advances the counter and the hash.
GCM_TARGET static void crypt_blocks_instructions(AesGcm *g, const uint8_t *in, size_t blocks, uint8_t *out)
{
    const AesGcmKey *key = g->key;
    const int rounds = key->aes.aes.rounds;
    const __m128i swap_words = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    __m128i rk[15], h[AES_GCM_BATCH];
    for (int r = 0; r <= rounds; r++)
        rk[r] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(key->aes.aes.enc + 4 * r)),
                                 swap_words);
    for (int i = 0; i < AES_GCM_BATCH; i++)
        h[i] = _mm_set_epi64x((long long)key->h_power[i][0], (long long)key->h_power[i][1]);
    __m128i y = _mm_set_epi64x((long long)g->y_high, (long long)g->y_low);
    __m128i base = _mm_insert_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(g->counter)), 0, 3);
    uint32_t counter = Bytes_LoadBe32(g->counter + 12);
    for (; blocks >= AES_GCM_BATCH; blocks -= AES_GCM_BATCH) {
        crypt_batch(rk, rounds, h, base, counter, g->seal, in, out, AES_GCM_BATCH, &y);
        counter += AES_GCM_BATCH;
        in += AES_GCM_BATCH * AES_GCM_BLOCK, out += AES_GCM_BATCH * AES_GCM_BLOCK;
    }
    if (blocks) {
        crypt_batch(rk, rounds, h, base, counter, g->seal, in, out, (int)blocks, &y);
        counter += (uint32_t)blocks;
    }
    Bytes_StoreBe32(g->counter + 12, counter);
    g->y_high = (uint64_t)_mm_extract_epi64(y, 1);
    g->y_low = (uint64_t)_mm_cvtsi128_si64(y);
    Bytes_Wipe(rk, sizeof rk);
    Bytes_Wipe(h, sizeof h);
}
#endif

static void gf_multiply(uint64_t *y_high, uint64_t *y_low, const AesGcmKey *key)
{
#if defined(__x86_64__)
    if (Crypto_UsesHardware()) {
        gf_multiply_instructions(y_high, y_low, key);
        return;
    }
#endif
    uint64_t y1 = *y_high, y0 = *y_low, h1 = key->h_high, h0 = key->h_low;
    uint64_t h1r = key->h_high_rev, h0r = key->h_low_rev;
    uint64_t y0r = reverse_bits(y0), y1r = reverse_bits(y1);
    uint64_t z0 = clmul_low(y0, h0), z1 = clmul_low(y1, h1), z2 = clmul_low(y0 ^ y1, h0 ^ h1);
    uint64_t z0h = clmul_low(y0r, h0r), z1h = clmul_low(y1r, h1r), z2h = clmul_low(y0r ^ y1r, h0r ^ h1r);
    z2 ^= z0 ^ z1;
    z2h ^= z0h ^ z1h;
    z0h = reverse_bits(z0h) >> 1;
    z1h = reverse_bits(z1h) >> 1;
    z2h = reverse_bits(z2h) >> 1;
    reduce(z0, z0h ^ z2, z1 ^ z2h, z1h, y_high, y_low);
}

static inline void hash_block(AesGcm *g, const uint8_t *block)
{
    g->y_high ^= Bytes_LoadBe64(block);
    g->y_low ^= Bytes_LoadBe64(block + 8);
    gf_multiply(&g->y_high, &g->y_low, g->key);
}

// Hashes bytes into the running hash through the pending partial block.
static void hash_bytes(AesGcm *g, const uint8_t *p, size_t n)
{
    if (n == 0)
        return;
    if (g->pending_used) {
        size_t room = AES_GCM_BLOCK - g->pending_used;
        size_t take = n < room ? n : room;
        std::memcpy(g->pending + g->pending_used, p, take);
        g->pending_used = (uint8_t)(g->pending_used + take);
        p += take;
        n -= take;
        if (g->pending_used < AES_GCM_BLOCK)
            return;
        hash_block(g, g->pending);
        g->pending_used = 0;
    }
    for (; n >= AES_GCM_BLOCK; p += AES_GCM_BLOCK, n -= AES_GCM_BLOCK)
        hash_block(g, p);
    std::memcpy(g->pending, p, n);
    g->pending_used = (uint8_t)n;
}

// Ends a hashed section: a partial block is hashed padded with zeros.
static void hash_pad(AesGcm *g)
{
    if (!g->pending_used)
        return;
    std::memset(g->pending + g->pending_used, 0, AES_GCM_BLOCK - g->pending_used);
    hash_block(g, g->pending);
    g->pending_used = 0;
}

// Hashes the closing block of two 64-bit bit lengths.
static void hash_lengths(AesGcm *g, uint64_t first_bytes, uint64_t second_bytes)
{
    uint8_t block[AES_GCM_BLOCK];
    Bytes_StoreBe64(block, first_bytes * 8);
    Bytes_StoreBe64(block + 8, second_bytes * 8);
    hash_block(g, block);
}

// Adds one to the last four bytes of the counter block, modulo 2^32.
static inline void next_counter(uint8_t *counter)
{
    Bytes_StoreBe32(counter + 12, Bytes_LoadBe32(counter + 12) + 1);
}

int AesGcm_SetKey(AesGcmKey *key, const uint8_t *bytes, int32_t length)
{
    AesGcm_ClearKey(key);
    if (length != 16 && length != 24 && length != 32)
        return 0;
    Aes_ExpandKey(&key->aes, bytes, length);
    uint8_t h[AES_GCM_BLOCK] = {};
    Aes_EncryptBlock(&key->aes, h, h);
    key->h_high = Bytes_LoadBe64(h);
    key->h_low = Bytes_LoadBe64(h + 8);
    key->h_high_rev = reverse_bits(key->h_high);
    key->h_low_rev = reverse_bits(key->h_low);
    uint64_t power_high = key->h_high, power_low = key->h_low;
    for (int i = 0; i < AES_GCM_BATCH; i++) {
        key->h_power[i][0] = power_high;
        key->h_power[i][1] = power_low;
        gf_multiply(&power_high, &power_low, key);
    }
    Bytes_Wipe(&power_high, sizeof power_high);
    Bytes_Wipe(&power_low, sizeof power_low);
    Bytes_Wipe(h, sizeof h);
    key->ready = 1;
    return 1;
}

void AesGcm_ClearKey(AesGcmKey *key)
{
    Bytes_Wipe(key, sizeof *key);
}

int AesGcm_Start(AesGcm *g, const AesGcmKey *key, const uint8_t *nonce, size_t nonce_length, int direction)
{
    AesGcm_Clear(g);
    if (!key || !key->ready || nonce_length == 0 || (uint64_t)nonce_length > AES_GCM_MAX_AAD ||
        (direction != AES_GCM_SEAL && direction != AES_GCM_OPEN))
        return 0;
    g->key = key;
    if (nonce_length == AES_GCM_NONCE) {
        std::memcpy(g->counter, nonce, AES_GCM_NONCE);
        Bytes_StoreBe32(g->counter + 12, 1);
    } else {
        // J0 = GHASH(nonce padded to whole blocks, then 0^64 and its bit length).
        hash_bytes(g, nonce, nonce_length);
        hash_pad(g);
        hash_lengths(g, 0, (uint64_t)nonce_length);
        Bytes_StoreBe64(g->counter, g->y_high);
        Bytes_StoreBe64(g->counter + 8, g->y_low);
        g->y_high = g->y_low = 0;
    }
    Aes_EncryptBlock(&key->aes, g->counter, g->tag_mask);
    next_counter(g->counter);
    g->stream_used = AES_GCM_BLOCK;
    g->seal = (uint8_t)direction;
    g->phase = 1;
    return 1;
}

int AesGcm_AddAad(AesGcm *g, const uint8_t *data, size_t length)
{
    if (g->phase != 1 || (uint64_t)length > AES_GCM_MAX_AAD - g->aad_length)
        return 0;
    hash_bytes(g, data, length);
    g->aad_length += length;
    return 1;
}

// XORs n bytes (n <= the stream bytes left) of the current stream block.
static inline void apply_stream(AesGcm *g, const uint8_t *in, size_t n, uint8_t *out)
{
    for (size_t k = 0; k < n; k++)
        out[k] = in[k] ^ g->stream[g->stream_used + k];
    g->stream_used = (uint8_t)(g->stream_used + n);
}

// Encrypts or decrypts n bytes, hashing the ciphertext: the output when
// sealing, the input (before it may be overwritten) when opening.
static void crypt_bytes(AesGcm *g, const uint8_t *in, size_t n, uint8_t *out)
{
#if defined(__x86_64__)
    if (Crypto_UsesHardware() && g->stream_used == AES_GCM_BLOCK && g->pending_used == 0 && n >= AES_GCM_BLOCK) {
        size_t whole = n / AES_GCM_BLOCK * AES_GCM_BLOCK;
        crypt_blocks_instructions(g, in, whole / AES_GCM_BLOCK, out);
        in += whole, out += whole, n -= whole;
    }
#endif
    while (n) {
        if (g->stream_used == AES_GCM_BLOCK && g->pending_used == 0 && n >= AES_GCM_BLOCK) {
            // Whole aligned blocks straight through.
            Aes_EncryptBlock(&g->key->aes, g->counter, g->stream);
            next_counter(g->counter);
            g->stream_used = 0;
            uint64_t a, b, sa, sb;
            std::memcpy(&a, in, 8);
            std::memcpy(&b, in + 8, 8);
            if (!g->seal)
                hash_block(g, in);
            std::memcpy(&sa, g->stream, 8);
            std::memcpy(&sb, g->stream + 8, 8);
            a ^= sa, b ^= sb;
            std::memcpy(out, &a, 8);
            std::memcpy(out + 8, &b, 8);
            g->stream_used = AES_GCM_BLOCK;
            if (g->seal)
                hash_block(g, out);
            in += AES_GCM_BLOCK, out += AES_GCM_BLOCK, n -= AES_GCM_BLOCK;
            continue;
        }
        if (g->stream_used == AES_GCM_BLOCK) {
            Aes_EncryptBlock(&g->key->aes, g->counter, g->stream);
            next_counter(g->counter);
            g->stream_used = 0;
        }
        size_t take = AES_GCM_BLOCK - g->stream_used;
        if (take > n)
            take = n;
        if (!g->seal)
            hash_bytes(g, in, take);
        apply_stream(g, in, take, out);
        if (g->seal)
            hash_bytes(g, out, take);
        in += take, out += take, n -= take;
    }
}

int AesGcm_Update(AesGcm *g, const uint8_t *in, size_t length, uint8_t *out)
{
    if (g->phase != 1 && g->phase != 2)
        return 0;
    if ((uint64_t)length > AES_GCM_MAX_TEXT - g->text_length)
        return 0;
    if (g->phase == 1) {
        hash_pad(g);
        g->phase = 2;
    }
    crypt_bytes(g, in, length, out);
    g->text_length += length;
    return 1;
}

// The full tag of the message in progress.
static void compute_tag(AesGcm *g, uint8_t *tag)
{
    hash_pad(g);
    hash_lengths(g, g->aad_length, g->text_length);
    Bytes_StoreBe64(tag, g->y_high);
    Bytes_StoreBe64(tag + 8, g->y_low);
    for (int k = 0; k < AES_GCM_TAG; k++)
        tag[k] ^= g->tag_mask[k];
}

int AesGcm_Finish(AesGcm *g, uint8_t *tag)
{
    if ((g->phase != 1 && g->phase != 2) || !g->seal)
        return 0;
    compute_tag(g, tag);
    AesGcm_Clear(g);
    return 1;
}

int AesGcm_FinishCheck(AesGcm *g, const uint8_t *tag, size_t tag_length)
{
    bool length_ok = tag_length == AES_GCM_MIN_TAG || tag_length == 2 * AES_GCM_MIN_TAG ||
                     (tag_length >= 3 * AES_GCM_MIN_TAG && tag_length <= AES_GCM_TAG);
    if ((g->phase != 1 && g->phase != 2) || g->seal || !length_ok) {
        AesGcm_Clear(g);
        return 0;
    }
    uint8_t expected[AES_GCM_TAG];
    compute_tag(g, expected);
    int same = AesGcm_SameBytes(expected, tag, tag_length);
    Bytes_Wipe(expected, sizeof expected);
    AesGcm_Clear(g);
    return same;
}

void AesGcm_Clear(AesGcm *g)
{
    Bytes_Wipe(g, sizeof *g);
}

int AesGcm_Seal(const AesGcmKey *key, const uint8_t *nonce, size_t nonce_length, const uint8_t *aad,
                size_t aad_length, const uint8_t *in, size_t length, uint8_t *out)
{
    AesGcm g;
    int ok = AesGcm_Start(&g, key, nonce, nonce_length, AES_GCM_SEAL) && AesGcm_AddAad(&g, aad, aad_length) &&
             AesGcm_Update(&g, in, length, out) && AesGcm_Finish(&g, out + length);
    AesGcm_Clear(&g);
    return ok;
}

int AesGcm_Open(const AesGcmKey *key, const uint8_t *nonce, size_t nonce_length, const uint8_t *aad,
                size_t aad_length, const uint8_t *in, size_t length, uint8_t *out)
{
    if (length < AES_GCM_TAG)
        return 0;
    size_t text = length - AES_GCM_TAG;
    // The tag is copied first: with in == out the text overwrites nothing
    // past itself, but the copy keeps the check independent of that.
    uint8_t tag[AES_GCM_TAG];
    std::memcpy(tag, in + text, AES_GCM_TAG);
    AesGcm g;
    int ok = AesGcm_Start(&g, key, nonce, nonce_length, AES_GCM_OPEN) && AesGcm_AddAad(&g, aad, aad_length) &&
             AesGcm_Update(&g, in, text, out);
    ok = ok && AesGcm_FinishCheck(&g, tag, AES_GCM_TAG);
    AesGcm_Clear(&g);
    if (!ok)
        Bytes_Wipe(out, text);
    return ok;
}

int AesGcm_SameBytes(const uint8_t *a, const uint8_t *b, size_t n)
{
    uint32_t diff = 0;
    for (size_t k = 0; k < n; k++)
        diff |= (uint32_t)(a[k] ^ b[k]);
    // An empty barrier keeps the compiler from ending the loop early on a
    // difference; (diff - 1) >> 31 is 1 only for diff == 0 (diff <= 255).
    __asm__ volatile("" : "+r"(diff));
    return (int)((diff - 1) >> 31);
}
