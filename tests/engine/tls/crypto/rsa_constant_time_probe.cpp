// rsa_constant_time_probe.cpp: run under valgrind's memcheck, shows that the
// exponentiation of the RSA private operation (Bn_ModExpSecret) takes no
// branch and reads no address that depends on the exponent's bits.
//
// The exponent's bytes are marked undefined; memcheck then reports every
// conditional jump and every memory index computed from them. The result
// is marked defined again and compared with Bn_ModExp's over the same
// numbers. Moduli of 1024, 2048 and 1000 bits (a part-filled top limb);
// exponents random, sparse (zero windows), and with zero leading bytes.
//
// Built without sanitizers and optimised, from bignum.cpp alone: the engine
// heap is stood in for by malloc. Exit status 0 when every result was
// right; memcheck's --error-exitcode turns a report into a failure.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "engine/base/handle_heap.h"
#include "engine/tls/crypto/bignum.h"

void *Heap_Alloc(int64_t size) { return size > 0 ? std::malloc((size_t)size) : nullptr; }
void Heap_Free(void *block) { std::free(block); }

namespace {

int failures = 0;

BigNum *from_bytes(const std::vector<uint8_t> &bytes, uint32_t words)
{
    BigNum *n = Bn_New(words);
    if (!n || !Bn_FromBytes(n, bytes.data(), (int32_t)bytes.size()))
        std::exit(2);
    return n;
}

void probe(std::mt19937 &rng, int bits, int kind)
{
    const size_t k = (size_t)(bits + 7) / 8;
    const uint32_t words = (uint32_t)(k + 3) / 4 + 2;
    std::vector<uint8_t> modulus(k), base(k), exponent(k);
    for (size_t i = 0; i < k; i++) {
        modulus[i] = (uint8_t)rng();
        base[i] = (uint8_t)rng();
        exponent[i] = (uint8_t)rng();
    }
    modulus[0] |= (uint8_t)(0x80 >> ((8 * k - (size_t)bits) % 8));
    modulus[0] &= (uint8_t)(0xff >> ((8 * k - (size_t)bits) % 8));
    modulus[k - 1] |= 1;
    base[0] = 0;  // below the modulus
    if (kind == 1)
        for (size_t i = 0; i < k; i++)
            exponent[i] &= i % 3 ? 0 : 0x81;  // mostly zero windows
    if (kind == 2)
        std::memset(exponent.data(), 0, k / 2);  // leading zero bytes
    BigNum *m = from_bytes(modulus, words), *a = from_bytes(base, words), *e = from_bytes(exponent, words);
    BigNum *plain = Bn_New(words), *secret = Bn_New(words);
    if (!plain || !secret || Bn_ModExp(plain, a, e, m) != 0)
        std::exit(2);
    VALGRIND_MAKE_MEM_UNDEFINED(exponent.data(), exponent.size());
    int status = Bn_ModExpSecret(secret, a, exponent.data(), (int32_t)exponent.size(), m);
    VALGRIND_MAKE_MEM_DEFINED(exponent.data(), exponent.size());
    VALGRIND_MAKE_MEM_DEFINED(secret, sizeof *secret);
    VALGRIND_MAKE_MEM_DEFINED(secret->digits, (size_t)secret->capacity * 4);
    if (status != 0 || Bn_Compare(plain, secret) != 0) {
        std::fprintf(stderr, "rsa_constant_time_probe: wrong power (%d bits, kind %d, status %d)\n", bits, kind,
                     status);
        failures++;
    }
    for (BigNum *n : {m, a, e, plain, secret})
        Bn_Free(n);
}

}  // namespace

int main()
{
    std::mt19937 rng(3447);
    for (int bits : {1024, 2048, 1000})
        for (int kind = 0; kind < 3; kind++)
            probe(rng, bits, kind);
    return failures ? 1 : 0;
}
