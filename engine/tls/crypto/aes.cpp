// aes.cpp: AES (FIPS 197) with four round tables per direction.
//
// The decryption schedule is the equivalent inverse cipher's: the
// encryption round keys in reverse order, the inner ones put through
// InvMixColumns, so that decryption rounds have the encryption rounds'
// shape. That is also the schedule the processor's AES instructions take
// (aesdec), so where they are used both directions run on the same words,
// byte-swapped into the instructions' order.
#include "block_cipher.h"

#include "bytes.h"
#include "cpu_features.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "generated/cipher_tables.inc"

#if defined(__x86_64__)
// One round key: four big-endian words in the instructions' byte order.
__attribute__((target("ssse3"))) static inline __m128i round_key(const uint32_t *words)
{
    // The arguments run from the highest byte down, so result byte 0 takes source byte 3. A word
    // 0x00010203, stored little-endian as 03 02 01 00, comes out as 00 01 02 03, while the order
    // of the four words stays as it was.
    const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(words)), swap);
}

// Runs only after Crypto_UsesHardware() has said yes, and needs rounds above 0 with 4 * (rounds +
// 1) words at rk. The block is loaded whole before the store, so in and out may be the same
// buffer.
__attribute__((target("aes,ssse3"))) static void encrypt_instructions(const uint32_t *rk, int rounds,
                                                                       const uint8_t *in, uint8_t *out)
{
    __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)), round_key(rk));
    for (int r = 1; r < rounds; r++)
        b = _mm_aesenc_si128(b, round_key(rk + 4 * r));
    // The last round has its own instruction because it leaves out MixColumns. With 10 rounds the
    // loop uses keys 1 to 9 and this takes words 40..43.
    b = _mm_aesenclast_si128(b, round_key(rk + 4 * rounds));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), b);
}

__attribute__((target("aes,ssse3"))) static void decrypt_instructions(const uint32_t *rk, int rounds,
                                                                       const uint8_t *in, uint8_t *out)
{
    __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)), round_key(rk));
    // aesdec applies InvMixColumns to the state before it adds the key, so rk must be the dec
    // schedule; the enc words, even in reverse order, would give wrong text.
    for (int r = 1; r < rounds; r++)
        b = _mm_aesdec_si128(b, round_key(rk + 4 * r));
    b = _mm_aesdeclast_si128(b, round_key(rk + 4 * rounds));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), b);
}
#endif

static inline uint32_t sub_word(uint32_t w)
{
    return (uint32_t)kAesSbox[w >> 24] << 24 | (uint32_t)kAesSbox[w >> 16 & 255] << 16 |
           (uint32_t)kAesSbox[w >> 8 & 255] << 8 | kAesSbox[w & 255];
}

// The Td tables combine the inverse S-box with InvMixColumns. Indexing them through kAesSbox
// cancels the inverse S-box, leaving InvMixColumns alone.
static inline uint32_t inv_mix_column(uint32_t w)
{
    return kAesTd[0][kAesSbox[w >> 24]] ^ kAesTd[1][kAesSbox[w >> 16 & 255]] ^
           kAesTd[2][kAesSbox[w >> 8 & 255]] ^ kAesTd[3][kAesSbox[w & 255]];
}

void Aes_ExpandKey(BlockSchedule *schedule, const uint8_t *key, int32_t key_length)
{
    auto &s = schedule->aes;
    // The function returns nothing, so a bad length is recorded as rounds = 0, which both block
    // functions test before touching the round keys.
    if (key_length != 16 && key_length != 24 && key_length != 32) {
        s.rounds = 0;
        return;
    }
    // A 16-byte key gives nk = 4, nr = 10 and 44 words; a 32-byte key gives 8, 14 and 60.
    int nk = key_length / 4, nr = nk + 6, total = 4 * (nr + 1);
    s.rounds = nr;
    for (int i = 0; i < nk; i++)
        s.enc[i] = Bytes_LoadBe32(key + 4 * i);
    uint32_t rcon = 1;
    for (int i = nk; i < total; i++) {
        uint32_t t = s.enc[i - 1];
        if (i % nk == 0) {
            t = sub_word(t << 8 | t >> 24) ^ rcon << 24;
            // Doubles rcon in GF(2^8): after 0x80 the shift gives 0x100, which 0x11b reduces to
            // 0x1b, keeping the value within the one byte that is shifted to the top of the word.
            rcon = (rcon << 1) ^ ((rcon & 0x80) ? 0x11b : 0);
        } else if (nk > 6 && i % nk == 4) {
            // Reached only with 32-byte keys, halfway through each group of eight words: i = 12,
            // 20 and so on.
            t = sub_word(t);
        }
        s.enc[i] = s.enc[i - nk] ^ t;
    }
    for (int r = 0; r <= nr; r++)
        for (int j = 0; j < 4; j++) {
            // Rounds are reversed but the words inside a round are not: with nr = 10, dec[4..7]
            // comes from enc[36..39].
            uint32_t w = s.enc[4 * (nr - r) + j];
            s.dec[4 * r + j] = (r == 0 || r == nr) ? w : inv_mix_column(w);
        }
}

void Aes_EncryptBlock(const BlockSchedule *schedule, const uint8_t *in, uint8_t *out)
{
    const auto &s = schedule->aes;
    if (s.rounds == 0) {
        std::memset(out, 0, 16);  // an empty schedule never passes the input through
        return;
    }
#if defined(__x86_64__)
    if (Crypto_UsesHardware()) {
        encrypt_instructions(s.enc, s.rounds, in, out);
        return;
    }
#endif
    const uint32_t *rk = s.enc;
    // All 16 input bytes are read before any output is written, so a block can be encrypted in
    // place, as AesGcm_SetKey does.
    uint32_t s0 = Bytes_LoadBe32(in) ^ rk[0], s1 = Bytes_LoadBe32(in + 4) ^ rk[1];
    uint32_t s2 = Bytes_LoadBe32(in + 8) ^ rk[2], s3 = Bytes_LoadBe32(in + 12) ^ rk[3];
    for (int r = 1; r < s.rounds; r++) {
        rk += 4;
        // Each lookup does SubBytes and MixColumns for one byte; ShiftRows lies in the choice of
        // words, each lower byte coming from the next column. The t variables are needed because
        // all four results use the old s0..s3.
        uint32_t t0 = kAesTe[0][s0 >> 24] ^ kAesTe[1][s1 >> 16 & 255] ^ kAesTe[2][s2 >> 8 & 255] ^ kAesTe[3][s3 & 255] ^ rk[0];
        uint32_t t1 = kAesTe[0][s1 >> 24] ^ kAesTe[1][s2 >> 16 & 255] ^ kAesTe[2][s3 >> 8 & 255] ^ kAesTe[3][s0 & 255] ^ rk[1];
        uint32_t t2 = kAesTe[0][s2 >> 24] ^ kAesTe[1][s3 >> 16 & 255] ^ kAesTe[2][s0 >> 8 & 255] ^ kAesTe[3][s1 & 255] ^ rk[2];
        uint32_t t3 = kAesTe[0][s3 >> 24] ^ kAesTe[1][s0 >> 16 & 255] ^ kAesTe[2][s1 >> 8 & 255] ^ kAesTe[3][s2 & 255] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    // The loop leaves rk at round key rounds - 1, so one more step reaches the final key.
    rk += 4;
    const uint8_t *S = kAesSbox;
    // The final round has no MixColumns, so bytes go through the plain S-box and back to their own
    // positions in the word.
    auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
        return ((uint32_t)S[a >> 24] << 24 | (uint32_t)S[b >> 16 & 255] << 16 | (uint32_t)S[c >> 8 & 255] << 8 | S[d & 255]) ^ k;
    };
    Bytes_StoreBe32(out, last(s0, s1, s2, s3, rk[0]));
    Bytes_StoreBe32(out + 4, last(s1, s2, s3, s0, rk[1]));
    Bytes_StoreBe32(out + 8, last(s2, s3, s0, s1, rk[2]));
    Bytes_StoreBe32(out + 12, last(s3, s0, s1, s2, rk[3]));
}

void Aes_DecryptBlock(const BlockSchedule *schedule, const uint8_t *in, uint8_t *out)
{
    const auto &s = schedule->aes;
    if (s.rounds == 0) {
        // Output is still written for an empty schedule, so the caller gets zeros and no error.
        std::memset(out, 0, 16);
        return;
    }
#if defined(__x86_64__)
    if (Crypto_UsesHardware()) {
        decrypt_instructions(s.dec, s.rounds, in, out);
        return;
    }
#endif
    const uint32_t *rk = s.dec;
    uint32_t s0 = Bytes_LoadBe32(in) ^ rk[0], s1 = Bytes_LoadBe32(in + 4) ^ rk[1];
    uint32_t s2 = Bytes_LoadBe32(in + 8) ^ rk[2], s3 = Bytes_LoadBe32(in + 12) ^ rk[3];
    for (int r = 1; r < s.rounds; r++) {
        rk += 4;
        // The words are taken in the opposite direction to encryption (s0, s3, s2, s1), which
        // undoes ShiftRows. The tables apply InvMixColumns before rk is added, matching the
        // transformed inner keys in dec.
        uint32_t t0 = kAesTd[0][s0 >> 24] ^ kAesTd[1][s3 >> 16 & 255] ^ kAesTd[2][s2 >> 8 & 255] ^ kAesTd[3][s1 & 255] ^ rk[0];
        uint32_t t1 = kAesTd[0][s1 >> 24] ^ kAesTd[1][s0 >> 16 & 255] ^ kAesTd[2][s3 >> 8 & 255] ^ kAesTd[3][s2 & 255] ^ rk[1];
        uint32_t t2 = kAesTd[0][s2 >> 24] ^ kAesTd[1][s1 >> 16 & 255] ^ kAesTd[2][s0 >> 8 & 255] ^ kAesTd[3][s3 & 255] ^ rk[2];
        uint32_t t3 = kAesTd[0][s3 >> 24] ^ kAesTd[1][s2 >> 16 & 255] ^ kAesTd[2][s1 >> 8 & 255] ^ kAesTd[3][s0 & 255] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    const uint8_t *S = kAesInvSbox;
    auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
        return ((uint32_t)S[a >> 24] << 24 | (uint32_t)S[b >> 16 & 255] << 16 | (uint32_t)S[c >> 8 & 255] << 8 | S[d & 255]) ^ k;
    };
    // Keeps the inverse ShiftRows order of the rounds above; this key went into dec without
    // InvMixColumns, as the final round has none.
    Bytes_StoreBe32(out, last(s0, s3, s2, s1, rk[0]));
    Bytes_StoreBe32(out + 4, last(s1, s0, s3, s2, rk[1]));
    Bytes_StoreBe32(out + 8, last(s2, s1, s0, s3, rk[2]));
    Bytes_StoreBe32(out + 12, last(s3, s2, s1, s0, rk[3]));
}
