// der.cpp: the DER readers and writers.
//
// Readers refuse rather than guess: a wrong tag, a length past its
// container, trailing bytes where a structure must be filled exactly, or
// an unreadable value all give a negative result.
//
// Asserts state what the readers assume of their callers and of each
// other, never what the input holds: `available` is never negative, and a
// reader that succeeds answers a size within `available`, its contents
// inside the bytes it read.
#include "der.h"

#include "engine/base/check.h"

#include "engine/tls/crypto/hash.h"

#include <cstring>

// Reads the length octets at p and returns how many there were, with the length itself in *length.
// The value is not compared with the bytes that follow; Der_ReadHeader does that, since it knows
// the container's size. On failure *length is left as it was.
int32_t Der_ReadLength(const uint8_t *p, int32_t available, int32_t *length)
{
    assert(available >= 0 && (p || available == 0));
    if (available < 1)
        return DER_MISSING;
    if (p[0] < 0x80) {
        *length = p[0];
        return 1;
    }
    // In the long form the low seven bits count the octets that follow. 82 01 0a gives octets = 2
    // and the length 0x010a = 266, and the result is 3. A count of zero is BER's indefinite form,
    // which DER does not have; more than four octets would not fit value.
    int32_t octets = p[0] & 0x7f;
    if (octets == 0 || octets > 4 || octets >= available)
        return DER_BAD_LENGTH;
    uint32_t value = 0;
    for (int32_t k = 1; k <= octets; k++)
        value = value << 8 | p[k];
    // Four octets can reach 0xffffffff, so anything beyond int32_t is refused before the cast
    // could turn it negative.
    if (value >= 0x80000000u)
        return DER_BAD_LENGTH;
    *length = (int32_t)value;
    assert(*length >= 0 && 1 + octets <= available);
    return 1 + octets;
}

// Returns the size of the header alone and leaves the content unread. A caller may add the result
// to *length without overflow, because the element has been checked to end within available. *tag
// keeps the constructed bit and the tag number but not the two class bits, so a reader that must
// recognise a context tag such as 0xa0 looks at the raw octet instead.
int32_t Der_ReadHeader(const uint8_t *p, int32_t available, uint32_t *tag, int32_t *length)
{
    assert(available >= 0 && (p || available == 0));
    if (available < 2)
        return DER_MISSING;
    if ((p[0] & 0x1f) == 0x1f)
        return DER_BAD_TAG;  // multi-octet identifiers are not read
    int32_t n = Der_ReadLength(p + 1, available - 1, length);
    if (n < 0)
        return n;
    // Here available - 1 - n is what remains after the identifier and length octets. Content that
    // ends exactly at the container's end passes; one byte more is refused.
    if ((int64_t)*length > (int64_t)available - 1 - n)
        return DER_BAD_LENGTH;
    *tag = p[0] & 63;
    assert(n >= 1 && (int64_t)1 + n + *length <= available);
    return 1 + n;
}

// The step most readers below are built on. The result covers header and content, so a caller
// moves to the next element by adding it, and content points into the input without a copy. With a
// wrong tag content is left untouched.
int32_t Der_ReadElement(const uint8_t *p, int32_t available, uint32_t tag, DerBytes *content)
{
    uint32_t t;
    int32_t length;
    int32_t h = Der_ReadHeader(p, available, &t, &length);
    if (h < 0)
        return h;
    if (t != tag)
        return DER_BAD_TAG;
    content->bytes = p + h;
    content->length = length;
    assert(h >= 2 && length >= 0 && (int64_t)h + length <= available);
    return h + length;
}

// One nonzero octet anywhere in the content makes the value 1, so encodings of TRUE other than
// 0xff are accepted too. Empty content is refused, as it would have no value.
int32_t Der_ReadBoolean(const uint8_t *p, int32_t available, int *value)
{
    DerBytes c;
    int32_t size = Der_ReadElement(p, available, DER_BOOLEAN, &c);
    if (size < 0)
        return size;
    if (c.length < 1)
        return DER_BAD_VALUE;
    *value = 0;
    for (int32_t k = 0; k < c.length; k++)
        if (c.bytes[k])
            *value = 1;
    return size;
}

// The content keeps its sign octet: 02 02 00 80 yields the two bytes 00 80 with non_negative 1,
// while 02 01 80 yields 80 with non_negative 0. A negative number is reported, not refused, and
// the caller decides.
int32_t Der_ReadInteger(const uint8_t *p, int32_t available, DerBytes *content, int *non_negative)
{
    int32_t size = Der_ReadElement(p, available, DER_INTEGER, content);
    if (size < 0)
        return size;
    if (content->length < 1)
        return DER_BAD_VALUE;
    *non_negative = content->bytes[0] < 0x80;
    return size;
}

// Strips all leading zero octets, needed or not, which makes it more lenient than
// read_minimal_unsigned. The number zero strips down to nothing and is refused, so a successful
// value is at least one byte long and starts with a nonzero octet.
int32_t Der_ReadUnsignedInteger(const uint8_t *p, int32_t available, DerBytes *value)
{
    int non_negative;
    int32_t size = Der_ReadInteger(p, available, value, &non_negative);
    if (size < 0)
        return size;
    if (!non_negative)
        return DER_BAD_VALUE;
    while (value->length > 0 && value->bytes[0] == 0) {
        value->bytes++;
        value->length--;
    }
    assert(value->length >= 0 && value->length < size);
    return value->length > 0 ? size : DER_BAD_VALUE;
}

// The first content octet tells how many low bits of the last octet are unused. 03 02 05 a0 gives
// one byte in bits and a bit_count of 8 - 5 = 3. 03 01 00 is a valid empty string, but an unused
// count without a data octet is refused.
int32_t Der_ReadBitString(const uint8_t *p, int32_t available, DerBytes *bits, int32_t *bit_count)
{
    DerBytes c;
    int32_t size = Der_ReadElement(p, available, DER_BIT_STRING, &c);
    if (size < 0)
        return size;
    if (c.length < 1 || c.bytes[0] > 7 || (c.length == 1 && c.bytes[0] != 0))
        return DER_BAD_VALUE;
    bits->bytes = c.bytes + 1;
    bits->length = c.length - 1;
    *bit_count = (c.length - 1) * 8 - c.bytes[0];
    assert(*bit_count >= 0 && *bit_count <= (int64_t)bits->length * 8);
    return size;
}

// Two ASCII digits as a number, or -1.
static int two_digits(const uint8_t *t)
{
    if (t[0] < '0' || t[0] > '9' || t[1] < '0' || t[1] > '9')
        return -1;
    return (t[0] - '0') * 10 + (t[1] - '0');
}

static bool leap(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Checks the calendar fields and builds the time, minus the differential
// (in minutes, east of UTC positive).
static bool build_time(int32_t year, int month, int day, int hour, int minute, int second, int32_t offset_minutes,
                       DateTime *out)
{
    static const int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    int days = DAYS[month - 1] + (month == 2 && leap(year) ? 1 : 0);
    if (day < 1 || day > days)
        return false;
    DateFields f = {};
    f.year = year;
    // DateFields counts months from 0, while the certificate's text counts from 1.
    f.month = month - 1;
    f.day = day;
    f.hour = hour;
    f.minute = minute;
    f.second = second;
    if (!Date_FromFields(&f, out))
        return false;
    // The fields are local time, which runs ahead of UTC by the differential, so it is subtracted.
    // 12:00 with +0130 arrives as 90 minutes and moves the time by -5400 seconds, to 10:30 UTC.
    // Working on the finished time lets the shift cross a day or year boundary.
    Date_AddSeconds(out, -offset_minutes * 60);
    return true;
}

// The length alone selects the form: YYMMDDHHMM followed by Z (11) or a signed hhmm differential
// (15), and the same with seconds (13 and 17). Twelve characters are date, time and seconds
// without a zone, read with offset 0. Fixing the length first is what keeps the digit reads below
// inside the text.
static bool read_utc_time(const uint8_t *t, int32_t n, DateTime *out)
{
    assert(n >= 0);
    if (n < 11 || n > 17 || n == 14 || n == 16)
        return false;
    int yy = two_digits(t), mo = two_digits(t + 2), dd = two_digits(t + 4), hh = two_digits(t + 6),
        mi = two_digits(t + 8);
    if (yy < 0 || mo < 0 || dd < 0 || hh < 0 || mi < 0)
        return false;
    int ss = 0;
    // rest marks the zone designator, at index 10 without seconds and at index 12 with them.
    const uint8_t *rest = t + 10;
    if (n == 12 || n == 13 || n == 17) {
        ss = two_digits(t + 10);
        if (ss < 0)
            return false;
        rest += 2;
    }
    int32_t offset = 0;
    assert(rest - t == 10 || rest - t == 12);
    if (n == 11 || n == 13) {
        if (*rest != 'Z')
            return false;
    } else if (n == 15 || n == 17) {
        int oh = two_digits(rest + 1), om = two_digits(rest + 3);
        if ((*rest != '+' && *rest != '-') || oh < 0 || oh > 23 || om < 0 || om > 59)
            return false;
        // East of UTC is positive: -0500 becomes -300 minutes, which build_time then adds as five
        // hours.
        offset = (*rest == '+' ? 1 : -1) * (oh * 60 + om);
    }
    // Two-digit years turn over at 50, the X.509 rule: 49 is 2049 and 50 is 1950.
    return build_time(yy < 50 ? 2000 + yy : 1900 + yy, mo, dd, hh, mi, ss, offset, out);
}

// GeneralizedTime as RFC 5280 requires it: YYYYMMDDHHMMSSZ.
static bool read_generalized_time(const uint8_t *t, int32_t n, DateTime *out)
{
    if (n != 15 || t[14] != 'Z')
        return false;
    int cc = two_digits(t), yy = two_digits(t + 2), mo = two_digits(t + 4), dd = two_digits(t + 6),
        hh = two_digits(t + 8), mi = two_digits(t + 10), ss = two_digits(t + 12);
    if (cc < 0 || yy < 0 || mo < 0 || dd < 0 || hh < 0 || mi < 0 || ss < 0)
        return false;
    return build_time(cc * 100 + yy, mo, dd, hh, mi, ss, 0, out);
}

// The tag decides which of the two text forms is parsed. After a readable header, a date that does
// not exist gives DER_BAD_VALUE, and a tag that is neither time type gives DER_BAD_TAG.
int32_t Der_ReadTime(const uint8_t *p, int32_t available, DateTime *out)
{
    uint32_t tag;
    int32_t length;
    int32_t h = Der_ReadHeader(p, available, &tag, &length);
    if (h < 0)
        return h;
    bool ok;
    if (tag == DER_UTC_TIME)
        ok = read_utc_time(p + h, length, out);
    else if (tag == DER_GENERALIZED_TIME)
        ok = read_generalized_time(p + h, length, out);
    else
        return DER_BAD_TAG;
    return ok ? h + length : DER_BAD_VALUE;
}

// strchr also finds the terminating NUL of its string, so a zero octet would count as printable
// here. Der_ReadPrintableString therefore tests for zero before it calls this.
static bool printable(uint8_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr(" '()+,-./:=?*&", c) != nullptr;
}

int32_t Der_ReadPrintableString(const uint8_t *p, int32_t available, DerBytes *value)
{
    int32_t size = Der_ReadElement(p, available, DER_PRINTABLE_STRING, value);
    if (size < 0)
        return size;
    for (int32_t k = 0; k < value->length; k++)
        if (!value->bytes[k] || !printable(value->bytes[k]))
            return DER_BAD_VALUE;
    return size;
}

// An OID's content and the attribute type it stands for. bytes is sized for the longest row in
// ATTRIBUTES; a longer OID needs a larger array.
struct OidRow {
    uint8_t length;
    uint8_t bytes[9];
    int32_t type;
};

static const OidRow ATTRIBUTES[] = {
    {3, {0x55, 0x04, 0x06}, DER_ATTRIBUTE_COUNTRY},
    {3, {0x55, 0x04, 0x08}, DER_ATTRIBUTE_STATE},
    {3, {0x55, 0x04, 0x07}, DER_ATTRIBUTE_LOCALITY},
    {3, {0x55, 0x04, 0x09}, DER_ATTRIBUTE_STREET},
    {3, {0x55, 0x04, 0x0a}, DER_ATTRIBUTE_ORGANIZATION},
    {3, {0x55, 0x04, 0x0b}, DER_ATTRIBUTE_UNIT},
    {3, {0x55, 0x04, 0x03}, DER_ATTRIBUTE_COMMON_NAME},
    {9, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x01}, DER_ATTRIBUTE_EMAIL},
};

// An OID that is not in the table is no error: type becomes DER_ATTRIBUTE_UNKNOWN and oid still
// holds its bytes, so names with unfamiliar attributes remain readable.
int32_t Der_ReadAttributeType(const uint8_t *p, int32_t available, int32_t *type, DerBytes *oid)
{
    int32_t size = Der_ReadElement(p, available, DER_OID, oid);
    if (size < 0)
        return size;
    if (oid->length < 1)
        return DER_BAD_VALUE;
    *type = DER_ATTRIBUTE_UNKNOWN;
    // Lengths are compared before the bytes, so an OID that merely begins like a row does not
    // match, and memcmp stays within the input.
    for (const OidRow &row : ATTRIBUTES)
        if (row.length == oid->length && std::memcmp(row.bytes, oid->bytes, row.length) == 0)
            *type = row.type;
    return size;
}

// Accepts the string types a name may hold and reports which one was found, since the bytes are
// returned undecoded. Only PrintableString has its characters checked; for the others the caller
// must interpret the value by string_type.
int32_t Der_ReadDirectoryString(const uint8_t *p, int32_t available, uint32_t *string_type, DerBytes *value)
{
    uint32_t tag;
    int32_t length;
    int32_t h = Der_ReadHeader(p, available, &tag, &length);
    if (h < 0)
        return h;
    switch (tag) {
    case DER_PRINTABLE_STRING: {
        // Reads the same element again from its header, this time with the character check. The
        // size is not needed, as h + length below is the same number.
        int32_t size = Der_ReadPrintableString(p, available, value);
        if (size < 0)
            return size;
        break;
    }
    case DER_UTF8_STRING:
    case DER_T61_STRING:
    case DER_IA5_STRING:
    case DER_UNIVERSAL_STRING:
    case DER_BMP_STRING:
        value->bytes = p + h;
        value->length = length;
        break;
    default:
        return DER_BAD_TAG;
    }
    assert(value->bytes == p + h && value->length == length);
    *string_type = tag;
    return h + length;
}

// Type and value must fill the SEQUENCE exactly. The value is read from where the type ended, with
// the remaining length as its limit, so it cannot run into the next attribute.
int32_t Der_ReadAttribute(const uint8_t *p, int32_t available, DerAttribute *out)
{
    DerBytes seq;
    int32_t size = Der_ReadElement(p, available, DER_SEQUENCE, &seq);
    if (size < 0)
        return size;
    int32_t a = Der_ReadAttributeType(seq.bytes, seq.length, &out->type, &out->oid);
    if (a < 0)
        return a;
    int32_t b = Der_ReadDirectoryString(seq.bytes + a, seq.length - a, &out->string_type, &out->value);
    if (b < 0)
        return b;
    assert((int64_t)a + b <= seq.length);
    return a + b == seq.length ? size : DER_BAD_VALUE;
}

// The version is optional. When the next octet is not the [0] wrapper, the result is 0 bytes
// consumed and version 1, and the caller reads the following field at the same position. The
// encoded number counts from zero, so a content of 2 means version 3.
int32_t Der_ReadVersion(const uint8_t *p, int32_t available, int32_t *version)
{
    if (available < 1 || p[0] != 0xa0) {
        *version = 1;
        return 0;
    }
    uint32_t tag;
    int32_t length;
    int32_t h = Der_ReadHeader(p, available, &tag, &length);
    if (h < 0)
        return h;
    DerBytes value;
    int non_negative;
    int32_t n = Der_ReadInteger(p + h, length, &value, &non_negative);
    if (n < 0)
        return n;
    if (n != length || !non_negative)
        return DER_BAD_VALUE;
    assert(value.length >= 1);
    *version = value.bytes[0] + 1;
    return h + length;
}

// One AlgorithmIdentifier content and its id. The rows serve both directions: Der_ReadAlgorithm
// compares them with the input and Der_WriteDigestInfo copies them out, so a row must be the exact
// encoding. length has to agree with the bytes listed, because the array's unused tail is zero.
struct AlgorithmRow {
    uint8_t length;
    uint8_t bytes[15];
    uint32_t id;
};

// Each macro writes out an OID with its tag and length, n being the last octet. The first three
// add the two octets of NULL, giving 2 + 9 + 2 = 13, the same 13, and 2 + 8 + 2 = 12; the ECDSA
// form has no parameters and ends at 2 + 8 = 10. These are the length values used in the rows.
#define RSA_PKCS1(n) 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, n, 0x05, 0x00
#define NIST_HASH(n) 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, n, 0x05, 0x00
#define RSA_DIGEST(n) 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, n, 0x05, 0x00
#define ECDSA_SHA2(n) 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, n

// AlgorithmIdentifier contents (OID and NULL parameters) and their ids.
static const AlgorithmRow ALGORITHMS[] = {
    {13, {RSA_PKCS1(0x01)}, DER_ALG_RSA},
    {13, {RSA_PKCS1(0x02)}, DER_ALG_RSA | HASH_MD2},
    {13, {RSA_PKCS1(0x04)}, DER_ALG_RSA | HASH_MD5},
    {13, {RSA_PKCS1(0x05)}, DER_ALG_RSA | HASH_SHA1},
    {13, {RSA_PKCS1(0x0b)}, DER_ALG_RSA | HASH_SHA256},
    {13, {RSA_PKCS1(0x0c)}, DER_ALG_RSA | HASH_SHA384},
    {13, {RSA_PKCS1(0x0d)}, DER_ALG_RSA | HASH_SHA512},
    {12, {RSA_DIGEST(0x02)}, HASH_MD2},
    {12, {RSA_DIGEST(0x05)}, HASH_MD5},
    {9, {0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00}, HASH_SHA1},
    {13, {NIST_HASH(0x01)}, HASH_SHA256},
    {13, {NIST_HASH(0x02)}, HASH_SHA384},
    {13, {NIST_HASH(0x03)}, HASH_SHA512},
    {9, {0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1d, 0x05, 0x00}, DER_ALG_RSA_SIGNATURE | HASH_SHA1},
    {10, {ECDSA_SHA2(0x02)}, DER_ALG_ECDSA | HASH_SHA256},
    {10, {ECDSA_SHA2(0x03)}, DER_ALG_ECDSA | HASH_SHA384},
    {10, {ECDSA_SHA2(0x04)}, DER_ALG_ECDSA | HASH_SHA512},
};

// The whole content is compared, parameters included, so a known OID with unexpected parameters is
// not recognised. A well-formed but unrecognised identifier succeeds with id 0, and callers must
// test for that.
int32_t Der_ReadAlgorithm(const uint8_t *p, int32_t available, uint32_t *id)
{
    DerBytes c;
    int32_t size = Der_ReadElement(p, available, DER_SEQUENCE, &c);
    if (size < 0)
        return size;
    *id = 0;
    for (const AlgorithmRow &row : ALGORITHMS)
        if (row.length == c.length && std::memcmp(row.bytes, c.bytes, row.length) == 0)
            *id = row.id;
    return size;
}

// OID contents (without tag and length).
static const uint8_t OID_RSA_ENCRYPTION[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
static const uint8_t OID_RSASSA_PSS[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a};
static const uint8_t OID_MGF1[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x08};
static const uint8_t OID_EC_PUBLIC_KEY[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
static const uint8_t OID_P256[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
static const uint8_t OID_P384[] = {0x2b, 0x81, 0x04, 0x00, 0x22};
static const uint8_t OID_SHA1[] = {0x2b, 0x0e, 0x03, 0x02, 0x1a};
static const uint8_t OID_SHA256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
static const uint8_t OID_SHA384[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
static const uint8_t OID_SHA512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};

// Largest salt an RSASSA-PSS parameter may name: what the largest modulus holds.
enum : int32_t { MAX_PSS_SALT = 16384 / 8 };

// N is deduced from the array, so an OID constant needs no separate length. The length test comes
// first and keeps memcmp from reading past a shorter OID.
template <size_t N> static bool oid_equals(const DerBytes &oid, const uint8_t (&bytes)[N])
{
    return oid.length == (int32_t)N && std::memcmp(oid.bytes, bytes, N) == 0;
}

// A hash AlgorithmIdentifier whose parameters are NULL or absent; hash 0
// for a hash this engine does not use for signatures.
static int32_t read_hash_algorithm(const uint8_t *p, int32_t available, uint32_t *hash)
{
    DerBytes c, oid;
    int32_t size = Der_ReadElement(p, available, DER_SEQUENCE, &c);
    if (size < 0)
        return size;
    int32_t o = Der_ReadElement(c.bytes, c.length, DER_OID, &oid);
    if (o < 0)
        return o;
    int32_t rest = c.length - o;
    if (rest != 0 && !(rest == 2 && c.bytes[o] == DER_NULL && c.bytes[o + 1] == 0))
        return DER_BAD_VALUE;
    *hash = oid_equals(oid, OID_SHA1)     ? HASH_SHA1
            : oid_equals(oid, OID_SHA256) ? HASH_SHA256
            : oid_equals(oid, OID_SHA384) ? HASH_SHA384
            : oid_equals(oid, OID_SHA512) ? HASH_SHA512
                                          : 0;
    return size;
}

// The content of RSASSA-PSS-params: [0] hash, [1] mask generation, [2]
// salt length, [3] trailer, each optional, in this order. 1 when every
// part is one this engine verifies, 0 when not, negative when malformed.
static int32_t read_pss_params(const uint8_t *p, int32_t length, CertSigParams *out)
{
    *out = {HASH_SHA1, HASH_SHA1, 20};
    // An absent field keeps its default, so an empty SEQUENCE means SHA-1 for both hashes, a
    // 20-byte salt and trailer 1. usable is only cleared, never set again, and parsing goes on
    // after that, so that malformed later fields are still reported as such.
    int32_t trailer = 1, last = -1, usable = 1;
    for (int32_t at = 0; at < length;) {
        uint32_t tag;
        int32_t content;
        int32_t h = Der_ReadHeader(p + at, length - at, &tag, &content);
        if (h < 0)
            return h;
        // The raw octet is used because Der_ReadHeader drops the class bits: 0xa0 to 0xa3 become 0
        // to 3. Requiring each field to be greater than the last refuses duplicates and wrong
        // order together.
        int32_t field = p[at] - 0xa0;
        if (field < 0 || field > 3 || field <= last)
            return DER_BAD_TAG;
        last = field;
        const uint8_t *q = p + at + h;
        int32_t n;
        if (field == 0) {
            n = read_hash_algorithm(q, content, &out->hash);
        } else if (field == 1) {
            DerBytes mgf, oid;
            n = Der_ReadElement(q, content, DER_SEQUENCE, &mgf);
            // A failed SEQUENCE read is carried over into o, so the single test below covers both
            // reads and mgf is not used unset.
            int32_t o = n < 0 ? n : Der_ReadElement(mgf.bytes, mgf.length, DER_OID, &oid);
            if (o < 0)
                return o;
            if (oid_equals(oid, OID_MGF1)) {
                int32_t a = read_hash_algorithm(mgf.bytes + o, mgf.length - o, &out->mgf_hash);
                if (a < 0 || o + a != mgf.length)
                    return DER_BAD_VALUE;
            } else {
                // Another mask generation function is well formed but not supported. Hash 0
                // records that and clears usable at the end.
                out->mgf_hash = 0;
            }
        } else {
            DerBytes value;
            int non_negative;
            n = Der_ReadInteger(q, content, &value, &non_negative);
            if (n < 0)
                return n;
            if (!non_negative || value.length > 4)
                return DER_BAD_VALUE;
            int64_t v = 0;
            for (int32_t k = 0; k < value.length; k++)
                v = v << 8 | value.bytes[k];
            // A salt above MAX_PSS_SALT (16384 / 8 = 2048) is readable but cannot be used: 2049
            // clears usable and is stored as 0. For the trailer, values above 2 are cut to 2,
            // which is enough to differ from the required 1 and fits the int32_t.
            if (field == 2 && v > MAX_PSS_SALT)
                usable = 0;
            if (field == 2)
                out->salt_length = (int32_t)(v > MAX_PSS_SALT ? 0 : v);
            else
                trailer = (int32_t)(v > 2 ? 2 : v);
        }
        if (n < 0)
            return n;
        // The inner element must fill its context wrapper exactly, so no bytes can hide between
        // two fields.
        if (n != content)
            return DER_BAD_VALUE;
        at += h + content;
        assert(at <= length);
    }
    if (trailer != 1 || out->hash == 0 || out->mgf_hash == 0)
        usable = 0;
    return usable;
}

// Tries the fixed table first and turns to RSASSA-PSS only when that leaves id 0, since PSS
// parameters vary and cannot be matched as whole rows. Well-formed PSS parameters that this engine
// cannot use succeed with id 0 and zero params, like an unknown algorithm; malformed ones fail.
int32_t Der_ReadSignatureAlgorithm(const uint8_t *p, int32_t available, uint32_t *id, CertSigParams *params)
{
    *params = {0, 0, 0};
    int32_t size = Der_ReadAlgorithm(p, available, id);
    if (size < 0 || *id != 0)
        return size;
    DerBytes c, oid, pss;
    const int32_t again = Der_ReadElement(p, available, DER_SEQUENCE, &c);
    assert(again == size);   // Der_ReadAlgorithm has read this sequence
    (void)again;
    int32_t o = Der_ReadElement(c.bytes, c.length, DER_OID, &oid);
    if (o < 0 || !oid_equals(oid, OID_RSASSA_PSS))
        return size;
    // The parameters are required in a signature's identifier.
    if (Der_ReadElement(c.bytes + o, c.length - o, DER_SEQUENCE, &pss) != c.length - o)
        return DER_BAD_VALUE;
    CertSigParams read;
    int32_t usable = read_pss_params(pss.bytes, pss.length, &read);
    if (usable < 0)
        return usable;
    if (usable) {
        *params = read;
        *id = DER_ALG_RSA_PSS | read.hash;
    }
    return size;
}

// A minimal non-negative INTEGER, stripped of its leading zero octet.
static int32_t read_minimal_unsigned(const uint8_t *p, int32_t available, DerBytes *value)
{
    int non_negative;
    int32_t size = Der_ReadInteger(p, available, value, &non_negative);
    if (size < 0)
        return size;
    if (!non_negative)
        return DER_BAD_VALUE;
    // A leading zero is legitimate only where the next octet would otherwise read as a sign: 00 80
    // becomes 80, while 00 7f is refused. The number zero, a single 00, is kept as one octet.
    if (value->length > 1 && value->bytes[0] == 0) {
        if (value->bytes[1] < 0x80)
            return DER_BAD_VALUE;  // a zero octet that is not needed
        value->bytes++;
        value->length--;
    }
    assert(value->length >= 1 && value->length < size);
    return size;
}

// Splits the signature into r and s, both pointing into the input. The SEQUENCE must span all of
// available and the two integers must fill it, so extra bytes inside or after it are refused.
int32_t Der_ReadEcdsaSignature(const uint8_t *p, int32_t available, DerBytes *r, DerBytes *s)
{
    DerBytes seq;
    int32_t size = Der_ReadElement(p, available, DER_SEQUENCE, &seq);
    if (size < 0)
        return size;
    if (size != available)
        return DER_BAD_VALUE;
    int32_t a = read_minimal_unsigned(seq.bytes, seq.length, r);
    if (a < 0)
        return a;
    int32_t b = read_minimal_unsigned(seq.bytes + a, seq.length - a, s);
    if (b < 0)
        return b;
    return a + b == seq.length ? size : DER_BAD_VALUE;
}

// Walks the whole Name to check it but hands back just its extent, header included, which is the
// form NameCursor.name describes. name is set only after the last attribute has been read. An
// empty SEQUENCE passes as an empty name.
int32_t Der_ReadName(const uint8_t *p, int32_t available, DerBytes *name)
{
    DerBytes seq;
    int32_t size = Der_ReadElement(p, available, DER_SEQUENCE, &seq);
    if (size < 0)
        return size;
    for (int32_t at = 0; at < seq.length;) {
        DerBytes set;
        int32_t s = Der_ReadElement(seq.bytes + at, seq.length - at, DER_SET, &set);
        if (s < 0)
            return s;
        for (int32_t in = 0; in < set.length;) {
            DerAttribute attribute;
            int32_t a = Der_ReadAttribute(set.bytes + in, set.length - in, &attribute);
            if (a < 0)
                return a;
            in += a;
            assert(in <= set.length);
        }
        at += s;
        assert(at <= seq.length);
    }
    name->bytes = p;
    name->length = size;
    return size;
}

// RSAPublicKey filling the key bits exactly.
static bool read_rsa_key(const DerBytes &key, int32_t bit_count, DerSubjectKey *out)
{
    DerBytes rsa;
    int32_t r = Der_ReadElement(key.bytes, key.length, DER_SEQUENCE, &rsa);
    if (r < 0 || r != key.length || bit_count % 8)
        return false;
    int32_t m = Der_ReadUnsignedInteger(rsa.bytes, rsa.length, &out->modulus);
    if (m < 0)
        return false;
    int32_t e = Der_ReadUnsignedInteger(rsa.bytes + m, rsa.length - m, &out->exponent);
    return e >= 0 && m + e == rsa.length;
}

// Reads the outer structure first, then lets the algorithm OID decide how parameters and key bits
// are treated. An unfamiliar algorithm or curve succeeds as DER_KEY_OTHER with its key bits
// unexamined; a recognised kind with a malformed key fails. out is cleared first, so fields that
// do not belong to the kind stay empty.
int32_t Der_ReadSubjectKey(const uint8_t *p, int32_t available, DerSubjectKey *out)
{
    std::memset(out, 0, sizeof *out);
    DerBytes spki, algorithm, oid, key;
    int32_t size = Der_ReadElement(p, available, DER_SEQUENCE, &spki);
    if (size < 0)
        return size;
    int32_t a = Der_ReadElement(spki.bytes, spki.length, DER_SEQUENCE, &algorithm);
    if (a < 0)
        return a;
    int32_t bit_count;
    int32_t b = Der_ReadBitString(spki.bytes + a, spki.length - a, &key, &bit_count);
    if (b < 0)
        return b;
    if (a + b != spki.length)
        return DER_BAD_VALUE;
    int32_t o = Der_ReadElement(algorithm.bytes, algorithm.length, DER_OID, &oid);
    if (o < 0)
        return o;
    assert(o <= algorithm.length);
    DerBytes params = {algorithm.bytes + o, algorithm.length - o};
    int32_t kind = DER_KEY_OTHER;
    if (oid_equals(oid, OID_RSA_ENCRYPTION)) {
        if (params.length == 2 && params.bytes[0] == DER_NULL && params.bytes[1] == 0)
            kind = DER_KEY_RSA;
    } else if (oid_equals(oid, OID_RSASSA_PSS)) {
        kind = DER_KEY_RSA_PSS;
        // Without parameters the key is bound to no particular hash, and pss stays zero from the
        // memset. Parameters that are present but unusable make the key DER_KEY_OTHER, so that it
        // is not mistaken for an unbound one.
        if (params.length > 0) {
            DerBytes pss;
            if (Der_ReadElement(params.bytes, params.length, DER_SEQUENCE, &pss) != params.length)
                return DER_BAD_VALUE;
            int32_t usable = read_pss_params(pss.bytes, pss.length, &out->pss);
            if (usable < 0)
                return usable;
            if (!usable) {
                kind = DER_KEY_OTHER;
                out->pss = {0, 0, 0};
            }
        }
    } else if (oid_equals(oid, OID_EC_PUBLIC_KEY)) {
        DerBytes curve;
        // Only a named curve is read. Parameters of another form, or bytes after the curve's OID,
        // leave the kind at DER_KEY_OTHER.
        if (Der_ReadElement(params.bytes, params.length, DER_OID, &curve) == params.length) {
            kind = oid_equals(curve, OID_P256) ? DER_KEY_EC_P256 : oid_equals(curve, OID_P384) ? DER_KEY_EC_P384 : kind;
        }
        if (kind != DER_KEY_OTHER) {
            if (bit_count % 8)
                return DER_BAD_VALUE;
            // Only the location of the point is recorded; whether it lies on the curve is not
            // tested here.
            out->point = key;
        }
    }
    if ((kind == DER_KEY_RSA || kind == DER_KEY_RSA_PSS) && !read_rsa_key(key, bit_count, out))
        return DER_BAD_VALUE;
    out->kind = kind;
    return size;
}

// A narrower view of Der_ReadSubjectKey for plain RSA. An RSA-PSS key reports is_rsa 0 and an
// empty modulus like other kinds, because this interface has no way to pass on its restriction to
// PSS. On failure the outputs are not written.
int32_t Der_ReadPublicKey(const uint8_t *p, int32_t available, DerBytes *modulus, DerBytes *exponent, int *is_rsa)
{
    DerSubjectKey key;
    int32_t size = Der_ReadSubjectKey(p, available, &key);
    if (size < 0)
        return size;
    *is_rsa = key.kind == DER_KEY_RSA;
    *modulus = *is_rsa ? key.modulus : DerBytes{nullptr, 0};
    *exponent = *is_rsa ? key.exponent : DerBytes{nullptr, 0};
    return size;
}

// The structure must fill both its SEQUENCE and all of available. An algorithm missing from the
// table still succeeds with id 0, and the digest's length is not matched to the algorithm, so the
// caller has to compare both with what it expects.
int32_t Der_ReadDigestInfo(const uint8_t *p, int32_t available, uint32_t *algorithm, DerBytes *digest)
{
    DerBytes seq;
    int32_t size = Der_ReadElement(p, available, DER_SEQUENCE, &seq);
    if (size < 0)
        return size;
    int32_t a = Der_ReadAlgorithm(seq.bytes, seq.length, algorithm);
    if (a < 0)
        return a;
    int32_t d = Der_ReadElement(seq.bytes + a, seq.length - a, DER_OCTET_STRING, digest);
    if (d < 0)
        return d;
    return a + d == seq.length && size == available ? size : DER_BAD_VALUE;
}

// Writes the length in the form Der_ReadLength reads and returns the octets used; with a null out
// it only measures. 300 is 0x012c, so octets is 2 and the output is 82 01 2c, with result 3.
int32_t Der_WriteLength(uint8_t *out, int32_t length)
{
    if (length < 0 || length >= (1 << 28))
        return -2;
    int32_t octets = length < 0x80 ? 0 : length < 0x100 ? 1 : length < 0x10000 ? 2 : 3;
    if (out) {
        if (octets == 0) {
            out[0] = (uint8_t)length;
        } else {
            out[0] = (uint8_t)(0x80 | octets);
            for (int32_t k = 0; k < octets; k++)
                out[1 + k] = (uint8_t)(length >> (8 * (octets - 1 - k)));
        }
    }
    return 1 + octets;
}

// Builds the DigestInfo for a plain hash id, or returns -1 when the table or Hash_Select does not
// know it. A null out gives the size, so a caller can measure before it provides the buffer. For
// SHA-256 inner is 2 + 13 + 2 + 32 = 49 and the result is 51.
int32_t Der_WriteDigestInfo(uint32_t hash, const uint8_t *digest, uint8_t *out)
{
    const AlgorithmRow *row = nullptr;
    // Signature rows carry hash bits in their ids too, so the bound by HASH_ID_COUNT limits the
    // search to plain hash ids.
    for (const AlgorithmRow &r : ALGORITHMS)
        if (r.id == hash && hash != 0 && hash < HASH_ID_COUNT)
            row = &r;
    HashDescriptor d;
    if (!row || !Hash_Select(&d, hash))
        return -1;
    int32_t digest_size = d.digest_size;
    assert(digest_size > 0 && digest_size < 0x80 - 4 - row->length);   // every length fits one octet
    // SEQUENCE { SEQUENCE { algorithm }, OCTET STRING digest }; all short lengths.
    int32_t inner = 2 + row->length + 2 + digest_size;
    if (out) {
        uint8_t *w = out;
        *w++ = 0x30;
        *w++ = (uint8_t)inner;
        *w++ = 0x30;
        *w++ = row->length;
        std::memcpy(w, row->bytes, row->length);
        w += row->length;
        *w++ = 0x04;
        *w++ = (uint8_t)digest_size;
        std::memcpy(w, digest, (size_t)digest_size);
    }
    return 2 + inner;
}

int32_t Der_WriteMd5DigestInfo(const uint8_t *digest, uint8_t *out) { return Der_WriteDigestInfo(HASH_MD5, digest, out); }
