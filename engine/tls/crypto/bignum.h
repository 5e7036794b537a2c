// bignum.h: multi-precision integers for RSA.
//
// A BigNum is one fixed block of the engine heap: the header, then the
// digits, least significant 32-bit word first. Zero is one word 0; the
// used length is at least 1. Operations write into a result number of
// sufficient capacity and fail (0) when it is too small; nothing grows a
// number. Where an operation needs scratch space it takes it from the heap
// and reports -2 when there is none.
//
// Aliasing: Bn_Add, Bn_Sub, Bn_Copy, the shifts, Bn_SubWord and Bn_MulWord
// accept a result equal to an operand; Bn_Mul, Bn_MulSchoolbook, Bn_Square,
// Bn_Mod, Bn_ReduceWithTable and Bn_ModExp do not.
#pragma once

#include <cstdint>

struct BigNum {
    uint32_t sign;       // 1 non-negative, 0 negative
    uint32_t capacity;   // words the digits can hold
    uint32_t length;     // used words, 1..capacity; the top one is non-zero unless the value is 0
    uint32_t *digits;    // the words after this header, least significant first
    uint32_t *table;     // reduction table of a modulus (Bn_PrepareModulus), or null
};

enum : int { BN_NO_MEMORY = -2, BN_DIVIDE_BY_ZERO = -3 };

// A new number of that capacity holding 0; null when memory runs out or
// words is 0.
BigNum *Bn_New(uint32_t words);
// Frees the number and its reduction table (null is ignored).
void Bn_Free(BigNum *n);

// Big-endian bytes into n (non-negative); 0 when length is 0 or above
// capacity x 4.
[[nodiscard]] int Bn_FromBytes(BigNum *n, const uint8_t *bytes, int32_t length);
// n as exactly length big-endian bytes, zero-padded in front; 0 when n
// needs more bytes (or length is not positive).
[[nodiscard]] int Bn_ToBytes(const BigNum *n, uint8_t *out, int32_t length);
[[nodiscard]] int Bn_Copy(BigNum *to, const BigNum *from);
[[nodiscard]] int Bn_SetWord(BigNum *n, uint32_t w);

int Bn_CompareMagnitude(const BigNum *a, const BigNum *b);  // -1, 0, 1
int Bn_Compare(const BigNum *a, const BigNum *b);           // on signed values
// Used length = the highest non-zero word among the first `words` (at least 1).
void Bn_Normalize(BigNum *n, uint32_t words);
// Bits of the magnitude (0 for zero).
uint32_t Bn_BitLength(const BigNum *n);

[[nodiscard]] int Bn_Add(BigNum *r, const BigNum *a, const BigNum *b);
[[nodiscard]] int Bn_Sub(BigNum *r, const BigNum *a, const BigNum *b);
// n - w for a non-negative n; below 0 gives 0.
void Bn_SubWord(BigNum *n, uint32_t w);
[[nodiscard]] int Bn_MulWord(BigNum *r, const BigNum *a, uint32_t w);
[[nodiscard]] int Bn_MulSchoolbook(BigNum *r, const BigNum *a, const BigNum *b);
// Product; one level of Karatsuba when the longer operand has more than 2
// words. 1, 0 (r too small) or -2.
[[nodiscard]] int Bn_Mul(BigNum *r, const BigNum *a, const BigNum *b);
// a squared, each cross product computed once and doubled.
[[nodiscard]] int Bn_Square(BigNum *r, const BigNum *a);
[[nodiscard]] int Bn_ShiftLeftBits(BigNum *r, const BigNum *a, uint32_t count);
[[nodiscard]] int Bn_ShiftRightBits(BigNum *r, const BigNum *a, uint32_t count);
[[nodiscard]] int Bn_ShiftLeftWords(BigNum *r, const BigNum *a, uint32_t count);

// (high:low) / divisor for high < divisor; divisor 0 writes nothing.
void Bn_DivWords(uint32_t *quotient, uint32_t *remainder, uint32_t high, uint32_t low, uint32_t divisor);
// (high:low) mod divisor; 0 for divisor 0.
uint32_t Bn_ModWord(uint32_t high, uint32_t low, uint32_t divisor);

// r = |a| mod |m| by long division; 1, 0 (r too small), -2, or -3 for m = 0.
[[nodiscard]] int Bn_Mod(BigNum *r, const BigNum *a, const BigNum *m);
// Hangs on m the n numbers B^(n+i) mod m (B = 2^32, n = m's length).
// 0, or -2 when memory runs out.
[[nodiscard]] int Bn_PrepareModulus(BigNum *m);
// r = a mod m with m's table (plain Bn_Mod beyond what the table covers);
// results as Bn_Mod.
[[nodiscard]] int Bn_ReduceWithTable(BigNum *r, const BigNum *a, const BigNum *m);
// r = a^e mod m. 0; -1 for a zero exponent, a zero modulus or r too small;
// -2 out of memory.
[[nodiscard]] int Bn_ModExp(BigNum *r, const BigNum *a, const BigNum *e, const BigNum *m);
// r = a^x mod m for an odd m and a secret exponent x given as length
// big-endian bytes: the same squarings and multiplications whatever x's
// bits, and no branch or address that depends on them (fixed windows, the
// table read whole). 0; -1 for an even or zero modulus, no exponent or r
// too small; -2 out of memory.
[[nodiscard]] int Bn_ModExpSecret(BigNum *r, const BigNum *a, const uint8_t *exponent, int32_t length, const BigNum *m);
