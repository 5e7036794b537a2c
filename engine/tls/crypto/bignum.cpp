// bignum.cpp: the arithmetic over word arrays and the BigNum operations
// built on it.
//
// The word-array helpers take explicit lengths and never allocate; the
// BigNum operations check capacities, take heap scratch for Karatsuba,
// long division and Montgomery exponentiation (odd moduli, 64-bit limbs),
// and keep every result normalised (no leading zero words beyond the
// first).
#include "bignum.h"

#include "bytes.h"

#include "engine/base/handle_heap.h"

#include <cassert>
#include <cstring>

typedef uint64_t Wide;

// ---- Word arrays --------------------------------------------------------

static uint32_t used_length(const uint32_t *w, uint32_t n)
{
    while (n > 1 && w[n - 1] == 0)
        n--;
    return n ? n : 1;
}

static int compare_words(const uint32_t *a, uint32_t la, const uint32_t *b, uint32_t lb)
{
    la = used_length(a, la);
    lb = used_length(b, lb);
    if (la != lb)
        return la < lb ? -1 : 1;
    for (uint32_t k = la; k-- > 0;)
        if (a[k] != b[k])
            return a[k] < b[k] ? -1 : 1;
    return 0;
}

// r[0..la] = a + b (la >= lb); returns the carry word written at r[la].
static uint32_t add_words(uint32_t *r, const uint32_t *a, uint32_t la, const uint32_t *b, uint32_t lb)
{
    Wide carry = 0;
    for (uint32_t k = 0; k < la; k++) {
        carry += (Wide)a[k] + (k < lb ? b[k] : 0);
        r[k] = (uint32_t)carry;
        carry >>= 32;
    }
    return (uint32_t)carry;
}

// r[0..la) = a - b for a >= b (la >= lb).
static void sub_words(uint32_t *r, const uint32_t *a, uint32_t la, const uint32_t *b, uint32_t lb)
{
    Wide borrow = 0;
    for (uint32_t k = 0; k < la; k++) {
        Wide d = (Wide)a[k] - (k < lb ? b[k] : 0) - borrow;
        r[k] = (uint32_t)d;
        borrow = (d >> 32) & 1;
    }
    assert(borrow == 0);
}

// r[0..la+lb) = a x b; r must not overlap a or b.
static void mul_words(uint32_t *r, const uint32_t *a, uint32_t la, const uint32_t *b, uint32_t lb)
{
    std::memset(r, 0, (size_t)(la + lb) * 4);
    for (uint32_t i = 0; i < la; i++) {
        Wide carry = 0;
        for (uint32_t j = 0; j < lb; j++) {
            carry += (Wide)a[i] * b[j] + r[i + j];
            r[i + j] = (uint32_t)carry;
            carry >>= 32;
        }
        r[i + lb] = (uint32_t)carry;
    }
}

// acc[0..) += v[0..lv), the carry running on through acc (which is long enough).
static void accumulate(uint32_t *acc, const uint32_t *v, uint32_t lv)
{
    Wide carry = 0;
    uint32_t k = 0;
    for (; k < lv; k++) {
        carry += (Wide)acc[k] + v[k];
        acc[k] = (uint32_t)carry;
        carry >>= 32;
    }
    for (; carry; k++) {
        carry += acc[k];
        acc[k] = (uint32_t)carry;
        carry >>= 32;
    }
}

// ---- Numbers ------------------------------------------------------------

BigNum *Bn_New(uint32_t words)
{
    if (words == 0 || words > (1u << 24))
        return nullptr;
    BigNum *n = static_cast<BigNum *>(Heap_Alloc((int64_t)sizeof(BigNum) + 4 * (int64_t)words));
    if (!n)
        return nullptr;
    n->sign = 1;
    n->capacity = words;
    n->length = 1;
    n->digits = reinterpret_cast<uint32_t *>(n + 1);
    n->table = nullptr;
    std::memset(n->digits, 0, (size_t)words * 4);
    return n;
}

void Bn_Free(BigNum *n)
{
    if (!n)
        return;
    if (n->table)
        Heap_Free(n->table);
    Bytes_Wipe(n->digits, (size_t)n->capacity * 4);
    Heap_Free(n);
}

// Sets the value from words (length la), normalised; 0 when it does not fit.
static int set_words(BigNum *r, const uint32_t *w, uint32_t la, uint32_t sign)
{
    la = used_length(w, la);
    if (la > r->capacity)
        return 0;
    std::memmove(r->digits, w, (size_t)la * 4);
    r->length = la;
    r->sign = (la == 1 && w[0] == 0) ? 1 : sign;
    return 1;
}

int Bn_FromBytes(BigNum *n, const uint8_t *bytes, int32_t length)
{
    if (length <= 0 || (int64_t)length > 4 * (int64_t)n->capacity)
        return 0;
    std::memset(n->digits, 0, (size_t)n->capacity * 4);
    for (int32_t k = 0; k < length; k++) {
        uint32_t pos = (uint32_t)(length - 1 - k);  // byte position from the least significant
        n->digits[pos / 4] |= (uint32_t)bytes[k] << (8 * (pos % 4));
    }
    n->sign = 1;
    Bn_Normalize(n, (uint32_t)((length + 3) / 4));
    return 1;
}

int Bn_ToBytes(const BigNum *n, uint8_t *out, int32_t length)
{
    if (length <= 0 || (Bn_BitLength(n) + 7) / 8 > (uint32_t)length)
        return 0;
    for (int32_t k = 0; k < length; k++) {
        uint32_t pos = (uint32_t)(length - 1 - k);
        out[k] = pos / 4 < n->length ? (uint8_t)(n->digits[pos / 4] >> (8 * (pos % 4))) : 0;
    }
    return 1;
}

int Bn_Copy(BigNum *to, const BigNum *from)
{
    return to == from ? 1 : set_words(to, from->digits, from->length, from->sign);
}

int Bn_SetWord(BigNum *n, uint32_t w) { return set_words(n, &w, 1, 1); }

int Bn_CompareMagnitude(const BigNum *a, const BigNum *b)
{
    return compare_words(a->digits, a->length, b->digits, b->length);
}

int Bn_Compare(const BigNum *a, const BigNum *b)
{
    if (a->sign != b->sign)
        return a->sign ? 1 : -1;
    int c = Bn_CompareMagnitude(a, b);
    return a->sign ? c : -c;
}

void Bn_Normalize(BigNum *n, uint32_t words)
{
    if (words > n->capacity)
        words = n->capacity;
    n->length = used_length(n->digits, words);
}

uint32_t Bn_BitLength(const BigNum *n)
{
    uint32_t top = n->digits[n->length - 1];
    if (top == 0)
        return 0;
    return 32 * (n->length - 1) + (32 - (uint32_t)__builtin_clz(top));
}

static bool is_zero(const BigNum *n) { return n->length == 1 && n->digits[0] == 0; }

// r = |a| + |b| with the given sign.
static int add_magnitudes(BigNum *r, const BigNum *a, const BigNum *b, uint32_t sign)
{
    if (a->length < b->length) {
        const BigNum *t = a;
        a = b;
        b = t;
    }
    uint32_t la = a->length;
    if (r->capacity < la)
        return 0;
    uint32_t carry = add_words(r->digits, a->digits, la, b->digits, b->length);
    if (carry) {
        if (r->capacity < la + 1)
            return 0;
        r->digits[la++] = carry;
    }
    r->length = la;
    r->sign = is_zero(r) ? 1 : sign;
    return 1;
}

// r = |a| - |b| with the sign of the larger one flipped by flip.
static int sub_magnitudes(BigNum *r, const BigNum *a, const BigNum *b, uint32_t sign_if_a_larger)
{
    int c = Bn_CompareMagnitude(a, b);
    if (c < 0) {
        const BigNum *t = a;
        a = b;
        b = t;
        sign_if_a_larger ^= 1;
    }
    if (r->capacity < a->length)
        return 0;
    sub_words(r->digits, a->digits, a->length, b->digits, b->length);
    r->length = used_length(r->digits, a->length);
    r->sign = (c == 0) ? 1 : sign_if_a_larger;
    return 1;
}

int Bn_Add(BigNum *r, const BigNum *a, const BigNum *b)
{
    if (a->sign == b->sign)
        return add_magnitudes(r, a, b, a->sign);
    return sub_magnitudes(r, a, b, a->sign);
}

int Bn_Sub(BigNum *r, const BigNum *a, const BigNum *b)
{
    if (a->sign != b->sign)
        return add_magnitudes(r, a, b, a->sign);
    return sub_magnitudes(r, a, b, a->sign);
}

void Bn_SubWord(BigNum *n, uint32_t w)
{
    if (n->length == 1 && n->digits[0] <= w) {
        n->digits[0] = 0;
        return;
    }
    sub_words(n->digits, n->digits, n->length, &w, 1);
    n->length = used_length(n->digits, n->length);
}

int Bn_MulWord(BigNum *r, const BigNum *a, uint32_t w)
{
    uint32_t la = a->length;
    if (r->capacity < la)
        return 0;
    Wide carry = 0;
    for (uint32_t k = 0; k < la; k++) {
        carry += (Wide)a->digits[k] * w;
        r->digits[k] = (uint32_t)carry;
        carry >>= 32;
    }
    if (carry) {
        if (r->capacity < la + 1)
            return 0;
        r->digits[la++] = (uint32_t)carry;
    }
    r->length = used_length(r->digits, la);
    r->sign = is_zero(r) ? 1 : a->sign;
    return 1;
}

// Sets r's length and sign after a product of la + lb words was written.
static int finish_product(BigNum *r, uint32_t words, uint32_t sign)
{
    r->length = used_length(r->digits, words);
    r->sign = is_zero(r) ? 1 : sign;
    return 1;
}

int Bn_MulSchoolbook(BigNum *r, const BigNum *a, const BigNum *b)
{
    assert(r != a && r != b);
    uint32_t words = a->length + b->length;
    if (r->capacity < words)
        return 0;
    mul_words(r->digits, a->digits, a->length, b->digits, b->length);
    return finish_product(r, words, a->sign == b->sign);
}

// Karatsuba over words: r[0..2h*2) = a x b with a and b split at h words.
// scratch holds 4h + 4 words.
static void karatsuba(uint32_t *r, const uint32_t *a, uint32_t la, const uint32_t *b, uint32_t lb, uint32_t h,
                      uint32_t *scratch)
{
    uint32_t a0 = la < h ? la : h, b0 = lb < h ? lb : h;
    uint32_t a1 = la - a0, b1 = lb - b0;
    uint32_t total = la + lb;
    std::memset(r, 0, (size_t)total * 4);
    // z0 = a0 b0 at r[0], z2 = a1 b1 at r[2h].
    mul_words(r, a, a0, b, b0);
    if (a1 && b1)
        mul_words(r + 2 * h, a + h, a1, b + h, b1);
    // sa = a0 + a1, sb = b0 + b1 (h + 1 words each).
    uint32_t *sa = scratch, *sb = scratch + h + 1, *z1 = scratch + 2 * h + 2;
    std::memset(sa, 0, (size_t)(2 * h + 2) * 4);
    std::memcpy(sa, a, (size_t)a0 * 4);
    std::memcpy(sb, b, (size_t)b0 * 4);
    if (a1)
        accumulate(sa, a + h, a1);
    if (b1)
        accumulate(sb, b + h, b1);
    // z1 = sa sb - z0 - z2, added at r[h].
    mul_words(z1, sa, h + 1, sb, h + 1);
    uint32_t lz = 2 * h + 2;
    sub_words(z1, z1, lz, r, a0 + b0);
    if (a1 && b1)
        sub_words(z1, z1, lz, r + 2 * h, a1 + b1);
    lz = used_length(z1, lz);
    accumulate(r + h, z1, lz < total - h ? lz : total - h);
}

int Bn_Mul(BigNum *r, const BigNum *a, const BigNum *b)
{
    assert(r != a && r != b);
    uint32_t longer = a->length > b->length ? a->length : b->length;
    if (longer <= 2)
        return Bn_MulSchoolbook(r, a, b);
    uint32_t words = a->length + b->length;
    if (r->capacity < words)
        return 0;
    uint32_t h = (longer + 1) / 2;
    // Karatsuba writes up to 2h + 2 words past its operands' product
    // length while adding z1; give it room of its own.
    uint32_t room = 2 * h + 2 > words ? 2 * h + 2 : words;
    uint32_t *scratch = static_cast<uint32_t *>(Heap_Alloc((int64_t)(4 * h + 4 + room + 2) * 4));
    if (!scratch)
        return BN_NO_MEMORY;
    uint32_t *product = scratch + 4 * h + 4;
    std::memset(product, 0, (size_t)(room + 2) * 4);
    karatsuba(product, a->digits, a->length, b->digits, b->length, h, scratch);
    std::memcpy(r->digits, product, (size_t)words * 4);
    Bytes_Wipe(scratch, (size_t)(4 * h + 4 + room + 2) * 4);
    Heap_Free(scratch);
    return finish_product(r, words, a->sign == b->sign);
}

int Bn_Square(BigNum *r, const BigNum *a)
{
    assert(r != a);
    uint32_t n = a->length, words = 2 * n;
    if (r->capacity < words)
        return 0;
    uint32_t *d = r->digits;
    const uint32_t *x = a->digits;
    std::memset(d, 0, (size_t)words * 4);
    // The cross products x[i] x[j] (i < j) once ...
    for (uint32_t i = 0; i < n; i++) {
        Wide carry = 0;
        for (uint32_t j = i + 1; j < n; j++) {
            carry += (Wide)x[i] * x[j] + d[i + j];
            d[i + j] = (uint32_t)carry;
            carry >>= 32;
        }
        d[i + n] = (uint32_t)carry;
    }
    // ... doubled ...
    uint32_t top = 0;
    for (uint32_t k = 0; k < words; k++) {
        uint32_t next = d[k] >> 31;
        d[k] = d[k] << 1 | top;
        top = next;
    }
    // ... plus the squares on the diagonal.
    Wide carry = 0;
    for (uint32_t i = 0; i < n; i++) {
        Wide sq = (Wide)x[i] * x[i];
        carry += (Wide)d[2 * i] + (uint32_t)sq;
        d[2 * i] = (uint32_t)carry;
        carry >>= 32;
        carry += (Wide)d[2 * i + 1] + (sq >> 32);
        d[2 * i + 1] = (uint32_t)carry;
        carry >>= 32;
    }
    return finish_product(r, words, 1);
}

int Bn_ShiftLeftWords(BigNum *r, const BigNum *a, uint32_t count)
{
    if (is_zero(a))
        return Bn_Copy(r, a);
    uint32_t la = a->length;
    if ((uint64_t)la + count > r->capacity)
        return 0;
    std::memmove(r->digits + count, a->digits, (size_t)la * 4);
    std::memset(r->digits, 0, (size_t)count * 4);
    r->length = la + count;
    r->sign = a->sign;
    return 1;
}

int Bn_ShiftLeftBits(BigNum *r, const BigNum *a, uint32_t count)
{
    uint32_t sign = a->sign;
    if (!Bn_ShiftLeftWords(r, a, count / 32))
        return 0;
    uint32_t bits = count % 32;
    if (bits == 0 || is_zero(r))
        return 1;
    uint32_t n = r->length;
    uint32_t carry = r->digits[n - 1] >> (32 - bits);
    if (carry && n + 1 > r->capacity)
        return 0;
    for (uint32_t k = n; k-- > count / 32 + 1;)
        r->digits[k] = r->digits[k] << bits | r->digits[k - 1] >> (32 - bits);
    r->digits[count / 32] <<= bits;
    if (carry)
        r->digits[n++] = carry;
    r->length = n;
    r->sign = sign;
    return 1;
}

int Bn_ShiftRightBits(BigNum *r, const BigNum *a, uint32_t count)
{
    uint32_t words = count / 32, bits = count % 32, la = a->length, sign = a->sign;
    if (words >= la)
        return Bn_SetWord(r, 0);
    uint32_t n = la - words;
    if (r->capacity < n)
        return 0;
    for (uint32_t k = 0; k < n; k++) {
        uint32_t lo = a->digits[k + words];
        uint32_t hi = k + words + 1 < la ? a->digits[k + words + 1] : 0;
        r->digits[k] = bits ? (lo >> bits | hi << (32 - bits)) : lo;
    }
    r->length = used_length(r->digits, n);
    r->sign = is_zero(r) ? 1 : sign;
    return 1;
}

void Bn_DivWords(uint32_t *quotient, uint32_t *remainder, uint32_t high, uint32_t low, uint32_t divisor)
{
    if (divisor == 0)
        return;
    Wide n = (Wide)high << 32 | low;
    *quotient = (uint32_t)(n / divisor);
    *remainder = (uint32_t)(n % divisor);
}

uint32_t Bn_ModWord(uint32_t high, uint32_t low, uint32_t divisor)
{
    return divisor ? (uint32_t)(((Wide)high << 32 | low) % divisor) : 0;
}

// Knuth's algorithm D, remainder only: u (lu + 1 words, top word 0) and v
// (n >= 2 words) are already shifted so that v's top bit is set; leaves the
// remainder in u[0..n).
static void long_division(uint32_t *u, uint32_t lu, const uint32_t *v, uint32_t n)
{
    uint32_t vtop = v[n - 1], vnext = v[n - 2];
    for (uint32_t j = lu - n + 1; j-- > 0;) {
        uint32_t *w = u + j;  // the window w[0..n] divided by v
        uint32_t qhat = 0, rhat = 0;
        bool rhat_overflow = false;
        if (w[n] == vtop) {
            qhat = 0xffffffffu;
            Wide r = (Wide)w[n - 1] + vtop;
            rhat = (uint32_t)r;
            rhat_overflow = r >> 32;
        } else {
            Bn_DivWords(&qhat, &rhat, w[n], w[n - 1], vtop);
        }
        // Lower the estimate while it is certainly too large.
        while (!rhat_overflow && (Wide)qhat * vnext > ((Wide)rhat << 32 | w[n - 2])) {
            qhat--;
            Wide r = (Wide)rhat + vtop;
            rhat = (uint32_t)r;
            rhat_overflow = r >> 32;
        }
        // w -= qhat x v.
        Wide carry = 0, borrow = 0;
        for (uint32_t k = 0; k < n; k++) {
            carry += (Wide)qhat * v[k];
            Wide d = (Wide)w[k] - (uint32_t)carry - borrow;
            w[k] = (uint32_t)d;
            borrow = (d >> 32) & 1;
            carry >>= 32;
        }
        Wide d = (Wide)w[n] - carry - borrow;
        w[n] = (uint32_t)d;
        if ((d >> 32) & 1) {
            // The estimate was one too large: add v back.
            Wide c = 0;
            for (uint32_t k = 0; k < n; k++) {
                c += (Wide)w[k] + v[k];
                w[k] = (uint32_t)c;
                c >>= 32;
            }
            w[n] += (uint32_t)c;
        }
    }
}

int Bn_Mod(BigNum *r, const BigNum *a, const BigNum *m)
{
    assert(r != m);
    if (is_zero(m))
        return BN_DIVIDE_BY_ZERO;
    uint32_t n = m->length, la = a->length, sign = a->sign;
    if (n == 1) {
        uint32_t rem = 0;
        for (uint32_t k = la; k-- > 0;)
            rem = Bn_ModWord(rem, a->digits[k], m->digits[0]);
        if (!Bn_SetWord(r, rem))
            return 0;
        r->sign = rem ? sign : 1;
        return 1;
    }
    if (Bn_CompareMagnitude(a, m) < 0)
        return Bn_Copy(r, a);
    if (r->capacity < n)
        return 0;
    uint32_t shift = (uint32_t)__builtin_clz(m->digits[n - 1]);
    int64_t scratch_words = (int64_t)la + 1 + n;
    uint32_t *u = static_cast<uint32_t *>(Heap_Alloc(scratch_words * 4));
    if (!u)
        return BN_NO_MEMORY;
    uint32_t *v = u + la + 1;
    // u = a << shift (la + 1 words), v = m << shift (n words).
    u[la] = 0;
    for (uint32_t k = la; k-- > 0;) {
        u[k + 1] |= shift ? a->digits[k] >> (32 - shift) : 0;
        u[k] = a->digits[k] << shift;
    }
    for (uint32_t k = n; k-- > 0;)
        v[k] = m->digits[k] << shift | (shift && k ? m->digits[k - 1] >> (32 - shift) : 0);
    long_division(u, la, v, n);
    for (uint32_t k = 0; k < n; k++)
        r->digits[k] = shift ? (u[k] >> shift | u[k + 1] << (32 - shift)) : u[k];
    r->length = used_length(r->digits, n);
    r->sign = is_zero(r) ? 1 : sign;
    Bytes_Wipe(u, (size_t)scratch_words * 4);
    Heap_Free(u);
    return 1;
}

int Bn_PrepareModulus(BigNum *m)
{
    uint32_t n = m->length;
    if (m->table) {
        Heap_Free(m->table);
        m->table = nullptr;
    }
    uint32_t *table = static_cast<uint32_t *>(Heap_Alloc((int64_t)n * (n + 2) * 4));
    BigNum *power = Bn_New(2 * n + 1), *entry = Bn_New(n + 2);
    if (!table || !power || !entry) {
        Heap_Free(table);
        Bn_Free(power);
        Bn_Free(entry);
        return BN_NO_MEMORY;
    }
    std::memset(table, 0, (size_t)n * (n + 2) * 4);
    int result = 0;
    for (uint32_t i = 0; i < n && result == 0; i++) {
        // B^(n+i) as a one followed by n + i zero words.
        std::memset(power->digits, 0, (size_t)power->capacity * 4);
        power->digits[n + i] = 1;
        power->length = n + i + 1;
        power->sign = 1;
        int r = Bn_Mod(entry, power, m);
        if (r != 1)
            result = r < 0 ? r : BN_NO_MEMORY;
        else
            std::memcpy(table + (size_t)i * (n + 2), entry->digits, (size_t)entry->length * 4);
    }
    Bn_Free(power);
    Bn_Free(entry);
    if (result != 0) {
        Heap_Free(table);
        return result;
    }
    m->table = table;
    return 0;
}

int Bn_ReduceWithTable(BigNum *r, const BigNum *a, const BigNum *m)
{
    if (is_zero(m))
        return BN_DIVIDE_BY_ZERO;
    uint32_t n = m->length, la = a->length;
    if (!m->table || la <= n || la > 2 * n)
        return Bn_Mod(r, a, m);
    // t = low n words of a + sum of a's higher words times their table entries.
    BigNum *t = Bn_New(n + 3);
    if (!t)
        return BN_NO_MEMORY;
    std::memcpy(t->digits, a->digits, (size_t)n * 4);
    for (uint32_t i = 0; i < la - n; i++) {
        const uint32_t *entry = m->table + (size_t)i * (n + 2);
        uint32_t w = a->digits[n + i];
        Wide carry = 0;
        uint32_t k = 0;
        for (; k < n; k++) {
            carry += (Wide)entry[k] * w + t->digits[k];
            t->digits[k] = (uint32_t)carry;
            carry >>= 32;
        }
        for (; carry && k < n + 3; k++) {
            carry += t->digits[k];
            t->digits[k] = (uint32_t)carry;
            carry >>= 32;
        }
    }
    t->length = used_length(t->digits, n + 3);
    t->sign = a->sign;
    int result = Bn_Mod(r, t, m);
    Bn_Free(t);
    return result;
}

static int reduce(BigNum *r, const BigNum *a, const BigNum *m)
{
    return m->table ? Bn_ReduceWithTable(r, a, m) : Bn_Mod(r, a, m);
}

// ---- Montgomery exponentiation -----------------------------------------
//
// For an odd modulus of n 64-bit limbs, values are kept as x * R mod m with
// R = 2^(64 n); mont_mul gives a * b / R mod m with one interleaved pass of
// multiplication and reduction (no division), so each step of the
// exponentiation costs about 2 n^2 limb products. The exponent is read from
// the top in fixed windows: one bit for short exponents such as 65537 (16
// squarings and one multiplication), four or five bits for long ones.

typedef unsigned __int128 Limb2;

// -m[0]^-1 mod 2^64 by Newton's iteration (each step doubles the correct
// bits; an odd m0 is its own inverse to 3 bits).
static uint64_t montgomery_factor(uint64_t m0)
{
    uint64_t x = m0;
    for (int k = 0; k < 5; k++)
        x *= 2 - m0 * x;
    return 0 - x;
}

// Hides a value from the optimiser, so that masks built from it stay
// masks and are not turned back into branches.
static uint64_t value_barrier(uint64_t x)
{
    __asm__("" : "+r"(x));
    return x;
}

// r = t - m when the n + 1 limbs (top, t) are at least m, else r = t; t
// is below 2 m, so one subtraction is enough. The same steps run either
// way (the choice is a mask): values of a private-key operation pass here.
static void final_subtract(uint64_t *r, const uint64_t *t, uint64_t top, const uint64_t *m, uint32_t n)
{
    uint64_t borrow = 0;
    for (uint32_t j = 0; j < n; j++) {
        uint64_t d = t[j] - m[j];
        uint64_t b2 = (uint64_t)(t[j] < m[j]);
        borrow = b2 | (uint64_t)(d < borrow);
    }
    // top is 0 or 1; subtract when top is set or t - m did not borrow.
    const uint64_t subtract = value_barrier(0 - ((top | (borrow ^ 1)) & 1));
    borrow = 0;
    for (uint32_t j = 0; j < n; j++) {
        uint64_t d = t[j] - m[j];
        uint64_t b2 = (uint64_t)(t[j] < m[j]);
        uint64_t v = d - borrow;
        borrow = b2 | (uint64_t)(d < borrow);
        r[j] = (v & subtract) | (t[j] & ~subtract);
    }
}

// r = a * b / R mod m for a, b < m; t is scratch of n + 2 limbs. r may be
// a or b.
static void mont_mul(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m, uint64_t factor,
                     uint32_t n, uint64_t *t)
{
    std::memset(t, 0, (size_t)(n + 2) * 8);
    for (uint32_t i = 0; i < n; i++) {
        uint64_t ai = a[i], carry = 0;
        for (uint32_t j = 0; j < n; j++) {
            Limb2 p = (Limb2)ai * b[j] + t[j] + carry;
            t[j] = (uint64_t)p;
            carry = (uint64_t)(p >> 64);
        }
        Limb2 s = (Limb2)t[n] + carry;
        t[n] = (uint64_t)s;
        t[n + 1] = (uint64_t)(s >> 64);
        // Add q m, which clears the low limb, and drop that limb.
        uint64_t q = t[0] * factor;
        Limb2 p = (Limb2)q * m[0] + t[0];
        carry = (uint64_t)(p >> 64);
        for (uint32_t j = 1; j < n; j++) {
            p = (Limb2)q * m[j] + t[j] + carry;
            t[j - 1] = (uint64_t)p;
            carry = (uint64_t)(p >> 64);
        }
        s = (Limb2)t[n] + carry;
        t[n - 1] = (uint64_t)s;
        t[n] = t[n + 1] + (uint64_t)(s >> 64);
    }
    final_subtract(r, t, t[n], m, n);
}

// r = a^2 / R mod m for a < m: the cross products once, doubled, plus the
// squares, then n reduction steps; about 3/4 of mont_mul's products. t is
// scratch of 2 n + 1 limbs; r may be a.
static void mont_square(uint64_t *r, const uint64_t *a, const uint64_t *m, uint64_t factor, uint32_t n,
                        uint64_t *t)
{
    std::memset(t, 0, (size_t)(2 * n + 1) * 8);
    for (uint32_t i = 0; i + 1 < n; i++) {
        uint64_t ai = a[i], carry = 0;
        for (uint32_t j = i + 1; j < n; j++) {
            Limb2 p = (Limb2)ai * a[j] + t[i + j] + carry;
            t[i + j] = (uint64_t)p;
            carry = (uint64_t)(p >> 64);
        }
        t[i + n] = carry;
    }
    t[2 * n] = 0;
    for (uint32_t k = 2 * n; k-- > 1;)
        t[k] = t[k] << 1 | t[k - 1] >> 63;
    t[0] <<= 1;
    uint64_t carry = 0;
    for (uint32_t i = 0; i < n; i++) {
        Limb2 p = (Limb2)a[i] * a[i] + t[2 * i] + carry;
        t[2 * i] = (uint64_t)p;
        Limb2 s = (Limb2)t[2 * i + 1] + (uint64_t)(p >> 64);
        t[2 * i + 1] = (uint64_t)s;
        carry = (uint64_t)(s >> 64);
    }
    // Reduce: each step adds q m << 64 i, clearing limb i.
    uint64_t extra = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint64_t q = t[i] * factor;
        carry = 0;
        for (uint32_t j = 0; j < n; j++) {
            Limb2 p = (Limb2)q * m[j] + t[i + j] + carry;
            t[i + j] = (uint64_t)p;
            carry = (uint64_t)(p >> 64);
        }
        Limb2 s = (Limb2)t[i + n] + carry + extra;
        t[i + n] = (uint64_t)s;
        extra = (uint64_t)(s >> 64);
    }
    final_subtract(r, t + n, extra, m, n);
}

static void to_limbs(uint64_t *limbs, uint32_t n, const BigNum *v)
{
    for (uint32_t k = 0; k < n; k++) {
        uint64_t low = 2 * k < v->length ? v->digits[2 * k] : 0;
        uint64_t high = 2 * k + 1 < v->length ? v->digits[2 * k + 1] : 0;
        limbs[k] = low | high << 32;
    }
}

// Window width for an exponent of the given bits: the table of 2^w - 1
// powers must cost less than the multiplications it saves.
static uint32_t window_bits(uint32_t bits) { return bits <= 32 ? 1 : bits <= 512 ? 4 : 5; }

static uint32_t exponent_bits(const BigNum *e, uint32_t at, uint32_t count)
{
    uint32_t v = 0;
    for (uint32_t k = count; k-- > 0;) {
        uint32_t bit = at + k;
        v = v << 1 | (bit / 32 < e->length ? e->digits[bit / 32] >> (bit % 32) & 1 : 0);
    }
    return v;
}

// R^2 mod m into r_square, with R^2 = 2^(128 n) as one word after 4 n zero
// words in power (4 n + 1 words); Bn_Mod's result.
static int montgomery_r_square(BigNum *r_square, BigNum *power, const BigNum *m, uint32_t n)
{
    std::memset(power->digits, 0, (size_t)power->capacity * 4);
    power->digits[4 * n] = 1;
    power->length = 4 * n + 1;
    power->sign = 1;
    return Bn_Mod(r_square, power, m);
}

// r = base^e mod m for an odd m and base < m; 0, or BN_NO_MEMORY.
static int mont_exp(BigNum *r, const BigNum *base, const BigNum *e, const BigNum *m)
{
    uint32_t n = (m->length + 1) / 2, bits = Bn_BitLength(e), w = window_bits(bits);
    uint32_t powers = (1u << w) - 1;   // base^1 .. base^(2^w - 1)
    size_t limbs = (size_t)n * (4 + powers) + 2 * n + 1;
    uint64_t *area = static_cast<uint64_t *>(Heap_Alloc((int64_t)(limbs * 8)));
    BigNum *r_square = Bn_New(2 * m->length + 2), *power = Bn_New(4 * n + 1);
    int result = 0;
    if (!area || !r_square || !power) {
        result = BN_NO_MEMORY;
    } else {
        uint64_t *mod = area, *acc = mod + n, *one = acc + n, *r2 = one + n, *table = r2 + n, *t = table + (size_t)powers * n;
        int s = montgomery_r_square(r_square, power, m, n);
        if (s != 1) {
            result = s == BN_NO_MEMORY ? BN_NO_MEMORY : -1;
        } else {
            to_limbs(mod, n, m);
            to_limbs(r2, n, r_square);
            uint64_t factor = montgomery_factor(mod[0]);
            to_limbs(acc, n, base);
            mont_mul(table, acc, r2, mod, factor, n, t);   // base in Montgomery form
            for (uint32_t k = 1; k < powers; k++)
                mont_mul(table + (size_t)k * n, table + (size_t)(k - 1) * n, table, mod, factor, n, t);
            uint32_t windows = (bits + w - 1) / w;
            uint32_t top = exponent_bits(e, (windows - 1) * w, w);   // non-zero: holds the top bit
            std::memcpy(acc, table + (size_t)(top - 1) * n, (size_t)n * 8);
            for (uint32_t i = windows - 1; i-- > 0;) {
                for (uint32_t k = 0; k < w; k++)
                    mont_square(acc, acc, mod, factor, n, t);
                uint32_t v = exponent_bits(e, i * w, w);
                if (v)
                    mont_mul(acc, acc, table + (size_t)(v - 1) * n, mod, factor, n, t);
            }
            std::memset(one, 0, (size_t)n * 8);
            one[0] = 1;
            mont_mul(acc, acc, one, mod, factor, n, t);   // out of Montgomery form
            for (uint32_t k = 0; k < m->length; k++)
                r->digits[k] = (uint32_t)(acc[k / 2] >> (k % 2 * 32));
            r->length = used_length(r->digits, m->length);
            r->sign = 1;
        }
    }
    if (area) {
        Bytes_Wipe(area, limbs * 8);
        Heap_Free(area);
    }
    Bn_Free(r_square);
    Bn_Free(power);
    return result;
}

int Bn_ModExp(BigNum *r, const BigNum *a, const BigNum *e, const BigNum *m)
{
    if (is_zero(e) || is_zero(m) || r->capacity < m->length)
        return -1;
    uint32_t n = m->length;
    BigNum *base = Bn_New(n + 1), *acc = Bn_New(n + 1), *product = Bn_New(2 * n + 2);
    int result = 0;
    if (!base || !acc || !product) {
        result = BN_NO_MEMORY;
    } else {
        int s = Bn_Mod(base, a, m);
        result = s == 1 ? 0 : s == BN_NO_MEMORY ? BN_NO_MEMORY : -1;
        if (result == 0 && m->sign == 1 && (m->digits[0] & 1)) {
            result = mont_exp(r, base, e, m);
            Bn_Free(base);
            Bn_Free(acc);
            Bn_Free(product);
            return result;
        }
        if (result == 0 && !Bn_SetWord(acc, 1))
            result = -1;
        for (uint32_t word = 0; word < e->length && result == 0; word++) {
            uint32_t bits = e->digits[word];
            bool last_word = word + 1 == e->length;
            for (int bit = 0; bit < 32 && result == 0; bit++) {
                if (bits >> bit & 1) {
                    s = Bn_Mul(product, acc, base);
                    if (s == 1)
                        s = reduce(acc, product, m);
                    result = s == 1 ? 0 : s == BN_NO_MEMORY ? BN_NO_MEMORY : -1;
                }
                if (last_word && (bits >> bit) <= 1)
                    break;  // no 1 bit left
                if (result == 0) {
                    s = Bn_Square(product, base);
                    if (s == 1)
                        s = reduce(base, product, m);
                    result = s == 1 ? 0 : s == BN_NO_MEMORY ? BN_NO_MEMORY : -1;
                }
            }
        }
        if (result == 0 && !Bn_Copy(r, acc))
            result = -1;
    }
    Bn_Free(base);
    Bn_Free(acc);
    Bn_Free(product);
    return result;
}

// ---- Exponentiation with a secret exponent ---------------------------------
//
// Fixed windows of SECRET_WINDOW bits over every bit of the exponent's
// bytes: each window costs SECRET_WINDOW squarings and one multiplication
// whatever its bits (a zero window multiplies by one), and the power is
// taken from the table by reading every entry and keeping one with masks,
// so neither the branches nor the addresses depend on the exponent.

enum : uint32_t { SECRET_WINDOW = 5, SECRET_ENTRIES = 1u << SECRET_WINDOW };

// The window of count bits at bit `at` (0 the least significant) of a
// big-endian byte string; bits beyond it read as 0.
static uint32_t secret_window(const uint8_t *exponent, uint32_t bits, uint32_t at, uint32_t count)
{
    uint32_t v = 0;
    for (uint32_t k = 0; k < count; k++) {
        uint32_t bit = at + k;
        if (bit < bits)  // a public position
            v |= (uint32_t)(exponent[bits / 8 - 1 - bit / 8] >> (bit % 8) & 1) << k;
    }
    return v;
}

// entry = table[index] (n limbs each), reading every entry.
static void select_entry(uint64_t *entry, const uint64_t *table, uint32_t index, uint32_t n)
{
    std::memset(entry, 0, (size_t)n * 8);
    for (uint32_t k = 0; k < SECRET_ENTRIES; k++) {
        const uint64_t keep = value_barrier(0 - (((uint64_t)(k ^ index) - 1) >> 63));
        for (uint32_t j = 0; j < n; j++)
            entry[j] |= table[(size_t)k * n + j] & keep;
    }
}

int Bn_ModExpSecret(BigNum *r, const BigNum *a, const uint8_t *exponent, int32_t length, const BigNum *m)
{
    if (length <= 0 || length > (int32_t)(UINT32_MAX / 8) || is_zero(m) || !(m->digits[0] & 1) ||
        r->capacity < m->length)
        return -1;
    const uint32_t n = (m->length + 1) / 2, bits = (uint32_t)length * 8;
    const size_t limbs = (size_t)n * (5 + SECRET_ENTRIES) + 2 * n + 1;
    uint64_t *area = static_cast<uint64_t *>(Heap_Alloc((int64_t)(limbs * 8)));
    BigNum *base = Bn_New(m->length + 1), *r_square = Bn_New(2 * m->length + 2), *power = Bn_New(4 * n + 1);
    int result = 0;
    if (!area || !base || !r_square || !power) {
        result = BN_NO_MEMORY;
    } else {
        int s = Bn_Mod(base, a, m);
        if (s == 1)
            s = montgomery_r_square(r_square, power, m, n);
        if (s != 1) {
            result = s == BN_NO_MEMORY ? BN_NO_MEMORY : -1;
        } else {
            uint64_t *mod = area, *acc = mod + n, *one = acc + n, *r2 = one + n, *entry = r2 + n;
            uint64_t *table = entry + n, *t = table + (size_t)SECRET_ENTRIES * n;
            to_limbs(mod, n, m);
            to_limbs(r2, n, r_square);
            const uint64_t factor = montgomery_factor(mod[0]);
            std::memset(one, 0, (size_t)n * 8);
            one[0] = 1;
            mont_mul(table, one, r2, mod, factor, n, t);  // 1 in Montgomery form
            to_limbs(acc, n, base);
            mont_mul(table + n, acc, r2, mod, factor, n, t);  // base in Montgomery form
            for (uint32_t k = 2; k < SECRET_ENTRIES; k++)
                mont_mul(table + (size_t)k * n, table + (size_t)(k - 1) * n, table + n, mod, factor, n, t);
            std::memcpy(acc, table, (size_t)n * 8);
            for (uint32_t i = (bits + SECRET_WINDOW - 1) / SECRET_WINDOW; i-- > 0;) {
                for (uint32_t k = 0; k < SECRET_WINDOW; k++)
                    mont_square(acc, acc, mod, factor, n, t);
                select_entry(entry, table, secret_window(exponent, bits, i * SECRET_WINDOW, SECRET_WINDOW), n);
                mont_mul(acc, acc, entry, mod, factor, n, t);
            }
            mont_mul(acc, acc, one, mod, factor, n, t);  // out of Montgomery form
            // The used length by masks, not by a search that stops early.
            uint32_t used = 1;
            for (uint32_t k = 0; k < m->length; k++) {
                r->digits[k] = (uint32_t)(acc[k / 2] >> (k % 2 * 32));
                const uint32_t nonzero = (uint32_t)value_barrier(0 - ((0 - (uint64_t)r->digits[k]) >> 63));
                used = (used & ~nonzero) | ((k + 1) & nonzero);
            }
            r->length = used;
            r->sign = 1;
        }
    }
    if (area) {
        Bytes_Wipe(area, limbs * 8);
        Heap_Free(area);
    }
    Bn_Free(base);
    Bn_Free(r_square);
    Bn_Free(power);
    return result;
}
