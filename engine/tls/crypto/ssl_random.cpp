// ssl_random.cpp: the counter generator, its block function and seeding.
#include "ssl_random.h"

#include "bytes.h"
#include "md5.h"
#include "rc4.h"
#include "sha1.h"

#include "engine/base/host_clock.h"
#include "engine/base/host_random.h"
#include "engine/base/random.h"

#include <cstring>

// Produces pseudo-random bytes by running a 16-byte counter through Random_BlockFunction and
// serving the resulting blocks bytewise. Random_Bytes first calls Random_SeedState if count has
// reached the limit, then uses up the tail of the previous block before it makes new ones,
// stepping the counter after each. Seeding runs its MD5 digests through the same block function
// and adds the results to the counter, so the earlier counter value still has its effect.
void Random_BlockFunction(const uint8_t in[16], uint8_t out[16])
{
    uint8_t h[SHA1_DIGEST_SIZE];
    Sha1Context sha;
    Sha1_Init(&sha);
    Sha1_Update(&sha, in, 16);
    Sha1_Final(&sha, h);
    Rc4State rc4;
    Rc4_SetKey(&rc4, h, 4);
    Rc4_Crypt(&rc4, h + 4, 16, out);
    Bytes_Wipe(&rc4, sizeof rc4);
    Bytes_Wipe(h, sizeof h);
}

// Milliseconds of the host's tick counter; 0 when the host gave none.
static uint32_t engine_time()
{
    return HostClockServices.tick_count ? HostClockServices.tick_count(HostClockServices.ctx) : 0;
}

// counter += value as 128-bit big-endian numbers; the carry out of the
// first byte is dropped.
static void add_to_counter(uint8_t counter[16], const uint8_t value[16])
{
    unsigned carry = 0;
    for (int k = 15; k >= 0; k--) {
        // A byte sum of 0xFF + 0x01 is 0x100: 0 is stored and 1 carries into the next more
        // significant byte.
        unsigned sum = counter[k] + value[k] + carry;
        counter[k] = (uint8_t)sum;
        carry = sum >> 8;
    }
}

static void increment_counter(uint8_t counter[16])
{
    // The loop goes on only while a byte wraps to 0, so 01 FF becomes 02 00 and the remaining
    // bytes stay as they are.
    for (int k = 15; k >= 0 && ++counter[k] == 0; k--) {
    }
}

int Random_SeedState(SslRandomState *state, uint32_t seed)
{
    state->left = 0;
    // Set to the limit before anything can fail and cleared only after the last round, so a failed
    // seeding leaves the state due for another.
    state->count = RANDOM_RESEED_BYTES;
    Random_Seed(seed);
    uint8_t secret[RANDOM_HOST_SEED_BYTES];
    if (!Host_RandomFill(secret, sizeof secret))
        return 0;
    for (uint32_t round = 0; round < RANDOM_RESEED_BYTES / 16; round++) {
        uint8_t words[8], r[16], d[MD5_DIGEST_SIZE], f[16];
        Bytes_StoreLe32(words, seed);
        Bytes_StoreLe32(words + 4, engine_time());
        for (uint8_t &b : r)
            b = (uint8_t)Random_Next(256);
        Md5Context md5;
        Md5_Init(&md5);
        Md5_Update(&md5, words, sizeof words);
        Md5_Update(&md5, r, sizeof r);
        Md5_Update(&md5, secret, sizeof secret);
        Md5_Final(&md5, d);
        Random_BlockFunction(d, f);
        add_to_counter(state->counter, f);
        Bytes_Wipe(d, sizeof d);
        Bytes_Wipe(f, sizeof f);
    }
    Bytes_Wipe(secret, sizeof secret);
    state->count = 0;
    return 1;
}

int Random_Bytes(SslRandomState *state, uint8_t *out, uint32_t n)
{
    // A request can carry count past the limit (500 + 40 = 540), hence >= and not equality.
    if (state->count >= RANDOM_RESEED_BYTES &&
        !Random_SeedState(state, engine_time() * Random_Next(256))) {
        std::memset(out, 0, n);
        return 0;
    }
    uint32_t left = (uint32_t)state->left;
    // With left = 5 and n = 40, the 5 old bytes go out, two whole blocks follow, and a third block
    // gives the last 3, leaving 13.
    if (n > left) {
        std::memcpy(out, state->block + 16 - left, left);
        out += left;
        n -= left;
        state->count += left;
        for (;;) {
            Random_BlockFunction(state->counter, state->block);
            increment_counter(state->counter);
            left = 16;
            // Stopping at exactly 16 too lets the copy after the loop serve the last block, so
            // left is then 0.
            if (n <= 16)
                break;
            std::memcpy(out, state->block, 16);
            out += 16;
            n -= 16;
            state->count += 16;
        }
    }
    std::memcpy(out, state->block + 16 - left, n);
    state->left = (int32_t)(left - n);
    state->count += n;
    return 1;
}
