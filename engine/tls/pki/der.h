// der.h: the DER readers and writers of certificates, CRLs and RSA keys.
//
// Every reader takes (bytes, available length, outputs) and returns the
// number of bytes the element occupies (header and content), or a negative
// value when the element is missing, has the wrong tag, or runs past the
// available length. Nothing is copied: outputs point into the given bytes.
// An element's tag is the low six bits of its identifier octet (the class
// bits dropped), so SEQUENCE is 48 and SET 49; only single-octet
// identifiers are read. Lengths are short form or long form with 1 to 4
// length octets, below 2^31 and within the available bytes; the
// indefinite form is refused.
#pragma once

#include <cstdint>

#include "engine/base/dates.h"

enum : uint32_t {
    DER_BOOLEAN = 1,
    DER_INTEGER = 2,
    DER_BIT_STRING = 3,
    DER_OCTET_STRING = 4,
    DER_NULL = 5,
    DER_OID = 6,
    DER_UTF8_STRING = 12,
    DER_SEQUENCE = 48,
    DER_SET = 49,
    DER_PRINTABLE_STRING = 19,
    DER_T61_STRING = 20,
    DER_IA5_STRING = 22,
    DER_UTC_TIME = 23,
    DER_GENERALIZED_TIME = 24,
    DER_VISIBLE_STRING = 26,
    DER_UNIVERSAL_STRING = 28,
    DER_BMP_STRING = 30,
};

enum : int32_t {
    DER_MISSING = -1,    // no element, or not enough bytes for its header
    DER_BAD_LENGTH = -2, // indefinite, too many length octets, past the bytes
    DER_BAD_TAG = -3,    // another element than the one asked for
    DER_BAD_VALUE = -4,  // the right element with unreadable content
};

// Signature algorithm ids: the hash id of the digest (low 16 bits) and how
// it is signed (high 16 bits: 1 RSA PKCS #1 v1.5, 2 the old
// sha1WithRSASignature, 3 ECDSA, 4 RSASSA-PSS with its parameters in a
// CertSigParams).
constexpr uint32_t DER_ALG_RSA = 0x10000;
constexpr uint32_t DER_ALG_RSA_SIGNATURE = 0x20000;
constexpr uint32_t DER_ALG_ECDSA = 0x30000;
constexpr uint32_t DER_ALG_RSA_PSS = 0x40000;
constexpr uint32_t DER_ALG_SCHEME_MASK = 0xffff0000;
constexpr uint32_t DER_ALG_HASH_MASK = 0xffff;

// Attribute types of names; DER_ATTRIBUTE_ANY as a filter means every one.
enum : int32_t {
    DER_ATTRIBUTE_UNKNOWN = -1,
    DER_ATTRIBUTE_COUNTRY = 0,
    DER_ATTRIBUTE_STATE = 1,
    DER_ATTRIBUTE_LOCALITY = 2,
    DER_ATTRIBUTE_STREET = 3,
    DER_ATTRIBUTE_ORGANIZATION = 4,
    DER_ATTRIBUTE_UNIT = 5,
    DER_ATTRIBUTE_COMMON_NAME = 6,
    DER_ATTRIBUTE_EMAIL = 7,
    DER_ATTRIBUTE_ANY = 9,
};

struct DerBytes {
    const uint8_t *bytes;
    int32_t length;
};

// The parameters of an RSASSA-PSS signature; all zero for other algorithms.
struct CertSigParams {
    uint32_t hash;         // HashId of the message digest
    uint32_t mgf_hash;     // HashId of MGF1
    int32_t salt_length;   // bytes
};

// Kinds of subject public key.
enum : int32_t {
    DER_KEY_OTHER = 0,     // another algorithm, curve or parameters: readable only
    DER_KEY_RSA = 1,       // rsaEncryption
    DER_KEY_EC_P256 = 2,   // id-ecPublicKey on prime256v1
    DER_KEY_EC_P384 = 3,   // id-ecPublicKey on secp384r1
    DER_KEY_RSA_PSS = 4,   // id-RSASSA-PSS
};

// A SubjectPublicKeyInfo as far as this engine uses it.
struct DerSubjectKey {
    int32_t kind;          // DER_KEY_*
    DerBytes modulus;      // RSA kinds: the modulus, leading zeros stripped
    DerBytes exponent;     // RSA kinds: the public exponent, stripped
    DerBytes point;        // EC kinds: the BIT STRING's bytes (not yet checked on the curve)
    CertSigParams pss;     // RSA-PSS: the parameters the key is bound to; hash 0 when unbound
};

struct DerAttribute {
    int32_t type;          // DER_ATTRIBUTE_*
    DerBytes oid;          // the type's OID content
    uint32_t string_type;  // tag of the value (DER_UTF8_STRING ...)
    DerBytes value;        // the value's content
};

// Result = header length; tag and content length out.
int32_t Der_ReadHeader(const uint8_t *p, int32_t available, uint32_t *tag, int32_t *length);
// Result = number of length octets.
int32_t Der_ReadLength(const uint8_t *p, int32_t available, int32_t *length);
// Reads an element of the given tag; its content out.
int32_t Der_ReadElement(const uint8_t *p, int32_t available, uint32_t tag, DerBytes *content);
int32_t Der_ReadBoolean(const uint8_t *p, int32_t available, int *value);
int32_t Der_ReadInteger(const uint8_t *p, int32_t available, DerBytes *content, int *non_negative);
// A non-negative INTEGER with its leading zero octets stripped (at least one remains).
int32_t Der_ReadUnsignedInteger(const uint8_t *p, int32_t available, DerBytes *value);
// The bits after the unused-bits octet; bit count = (length - 1) x 8 - unused.
int32_t Der_ReadBitString(const uint8_t *p, int32_t available, DerBytes *bits, int32_t *bit_count);
// A UTCTime (the forms of 11 to 17 characters, with or without seconds,
// "Z", no ending or a differential) or a GeneralizedTime in its RFC 5280
// form YYYYMMDDHHMMSSZ, as UTC.
int32_t Der_ReadTime(const uint8_t *p, int32_t available, DateTime *out);
int32_t Der_ReadPrintableString(const uint8_t *p, int32_t available, DerBytes *value);
int32_t Der_ReadAttributeType(const uint8_t *p, int32_t available, int32_t *type, DerBytes *oid);
// UTF8String, PrintableString (checked), T61String, IA5String,
// UniversalString or BMPString; DER_BAD_TAG for another tag.
int32_t Der_ReadDirectoryString(const uint8_t *p, int32_t available, uint32_t *string_type, DerBytes *value);
int32_t Der_ReadAttribute(const uint8_t *p, int32_t available, DerAttribute *out);
// Optional [0] EXPLICIT INTEGER: version = first content octet + 1, or 1
// when absent (size 0).
int32_t Der_ReadVersion(const uint8_t *p, int32_t available, int32_t *version);
// AlgorithmIdentifier compared whole with the known encodings; id 0 for
// any other.
int32_t Der_ReadAlgorithm(const uint8_t *p, int32_t available, uint32_t *id);
// A signature AlgorithmIdentifier: the table's encodings (parameters
// compared whole), the ECDSA ones (no parameters) and RSASSA-PSS with its
// RSASSA-PSS-params (defaults SHA-1, MGF1 with SHA-1, salt 20, trailer 1;
// hashes with NULL or absent parameters). params is zeroed except for
// RSASSA-PSS. A known algorithm with parameters this engine does not
// verify (another hash or mask function, trailer other than 1) gives id
// 0; malformed parameters give DER_BAD_VALUE.
int32_t Der_ReadSignatureAlgorithm(const uint8_t *p, int32_t available, uint32_t *id, CertSigParams *params);
// An ECDSA signature, SEQUENCE { INTEGER r, INTEGER s }, filling the
// available bytes exactly; both minimal and non-negative, stripped of
// their leading zero octet.
int32_t Der_ReadEcdsaSignature(const uint8_t *p, int32_t available, DerBytes *r, DerBytes *s);
// A Name: SEQUENCE of SETs of readable attributes; the whole element out.
int32_t Der_ReadName(const uint8_t *p, int32_t available, DerBytes *name);
// SubjectPublicKeyInfo; modulus and exponent (stripped) when the key is
// rsaEncryption, else both empty and is_rsa 0.
int32_t Der_ReadPublicKey(const uint8_t *p, int32_t available, DerBytes *modulus, DerBytes *exponent, int *is_rsa);
// SubjectPublicKeyInfo with its kind: rsaEncryption (NULL parameters),
// id-RSASSA-PSS (parameters absent, or RSASSA-PSS-params that bind the
// key; an unverifiable binding gives DER_KEY_OTHER), id-ecPublicKey with
// a named curve (the point: whole octets); anything else DER_KEY_OTHER.
int32_t Der_ReadSubjectKey(const uint8_t *p, int32_t available, DerSubjectKey *key);
// DigestInfo exactly filled by its AlgorithmIdentifier and OCTET STRING.
int32_t Der_ReadDigestInfo(const uint8_t *p, int32_t available, uint32_t *algorithm, DerBytes *digest);

// Writes a length below 2^28 (1 to 4 octets; out null: only counts).
// Result = octet count, -2 for larger lengths.
int32_t Der_WriteLength(uint8_t *out, int32_t length);
// The DigestInfo of a digest of the hash id (MD2 ... SHA-512), written when
// out is given; result = its size, or -1 for an unknown hash.
int32_t Der_WriteDigestInfo(uint32_t hash, const uint8_t *digest, uint8_t *out);
// The 34-byte DigestInfo of an MD5 digest.
int32_t Der_WriteMd5DigestInfo(const uint8_t *digest, uint8_t *out);
