// asn1_templates.cpp: the flat template table and the OID table, both laid
// out at compile time from the definitions of asn1_templates.h and the OID
// list below.
#include <array>

#include "engine/base/keyword_table.h"
#include "engine/tls/pki/asn1.h"

namespace {

// Two compile-time builders turn the type definitions and the OID list into flat arrays, and the
// pointers at the end hand these out. The template half writes one entry per type, followed by its
// member entries, with references held as template indices and positions as byte offsets into the
// slots. The OID half encodes each dotted form to content octets in a shared pool, hashes them and
// chains the rows into buckets by row number. The halves meet where an OID row stores the template
// index of the field it defines. Nothing is built or changed at run time.
constexpr uint32_t SLOT = sizeof(Asn1Slot);

// build_templates reads kAsn1Defs by position and takes that position as the Asn1Name, so one
// definition out of place would put its layout at another type's index. The static_assert below
// turns that into a build error.
constexpr bool definitions_in_order()
{
    for (uint32_t k = 0; k < ASN1_NAME_COUNT; k++)
        if (kAsn1Defs[k].name != k)
            return false;
    return true;
}
static_assert(definitions_in_order(), "kAsn1Defs must follow the order of Asn1Name");

// asn1(name) gives the index of a type's first entry, and its members sit directly behind it at i
// + 1, i + 2 and so on. The numbering in asn1() must therefore leave room for exactly these
// entries, or neighbouring types overwrite each other. The extra element holds the end marker.
constexpr std::array<Asn1Template, ASN1_TEMPLATE_COUNT + 1> build_templates()
{
    std::array<Asn1Template, ASN1_TEMPLATE_COUNT + 1> t{};
    for (uint32_t k = 0; k < ASN1_NAME_COUNT; k++) {
        const Asn1Def &d = kAsn1Defs[k];
        Asn1Name name = (Asn1Name)k;
        uint32_t i = asn1(name);
        switch (d.kind) {
        case ASN1_KIND_ANY:
            t[i] = {ASN1_KIND_ANY, 0, 0, 0};
            break;
        case ASN1_KIND_PRIMITIVE:
            t[i] = {ASN1_KIND_PRIMITIVE, d.a, SLOT, 0};
            break;
        case ASN1_KIND_SEQUENCE:
        case ASN1_KIND_CHOICE:
            // 16 is the universal tag number of SEQUENCE. A CHOICE has no tag of its own, only
            // those of its alternatives, so it gets 0. The size covers the slots of the whole
            // structure, in bytes.
            t[i] = {d.kind, d.kind == ASN1_KIND_SEQUENCE ? 16u : 0u, Asn1SlotCount(name) * SLOT, d.count};
            // Member offsets are in bytes from the parent's first slot: with a 24-byte slot, a
            // member at slot 2 gets offset 48.
            for (uint32_t m = 0; m < d.count; m++)
                t[i + 1 + m] = {ASN1_KIND_MEMBER, asn1((Asn1Name)d.m[m].type), d.m[m].flags,
                                Asn1MemberSlot(name, m) * SLOT};
            break;
        case ASN1_KIND_COLLECTION:
            t[i] = {ASN1_KIND_COLLECTION, d.a, SLOT, 0};
            // The collection takes a single slot whatever its number of elements. Elements are
            // decoded one at a time into a separate output during iteration, hence offset 0 for
            // the element entry.
            t[i + 1] = {ASN1_KIND_MEMBER, asn1((Asn1Name)d.m[0].type), d.m[0].flags, 0};
            break;
        case ASN1_KIND_IMPLICIT:
        case ASN1_KIND_EXPLICIT:
            // 0x80000000 is class 2, context-specific, in bits 30-31 of the tag word, so [0]
            // becomes 0x80000000 and [3] becomes 0x80000003. The constructed bit is not part of
            // the stored tag.
            t[i] = {d.kind, 0x80000000u + d.a, asn1((Asn1Name)d.inner), 0};
            break;
        case ASN1_KIND_ALIAS:
            t[i] = {ASN1_KIND_ALIAS, asn1((Asn1Name)d.inner), 0, 0};
            break;
        case ASN1_KIND_DEFINED_BY:
            // Refers to the member entry that holds the deciding OID, not to a type. Pending OIDs
            // are keyed by the same kind of entry index.
            t[i] = {ASN1_KIND_DEFINED_BY, Asn1MemberEntry((Asn1Name)d.inner, d.a), 0, 0};
            break;
        }
    }
    t[ASN1_TEMPLATE_COUNT] = {ASN1_KIND_END, 0, 0, 0};
    return t;
}

constexpr auto kTemplates = build_templates();

// The OID list: identifier, dotted form, the type of a field defined by it.
struct OidDef {
    int32_t id;
    const char *dotted;
    Asn1Name defined;
};

// Marks OIDs that define no field type; build_oids stores 0 for them.
constexpr Asn1Name NONE = ASN1_ANY;

// A row's position here is its row number in the finished table. Pool size and row count follow
// from the list, so a new OID needs only a new line, within 32 arcs and 64 content octets.
constexpr OidDef kOids[] = {
    {OID_NAME, "2.5.4.41", ASN1_DIRECTORY_STRING},
    {OID_SURNAME, "2.5.4.4", ASN1_DIRECTORY_STRING},
    {OID_GIVEN_NAME, "2.5.4.42", ASN1_DIRECTORY_STRING},
    {OID_INITIALS, "2.5.4.43", ASN1_DIRECTORY_STRING},
    {OID_GENERATION_QUALIFIER, "2.5.4.44", ASN1_DIRECTORY_STRING},
    {OID_COMMON_NAME, "2.5.4.3", ASN1_DIRECTORY_STRING},
    {OID_LOCALITY, "2.5.4.7", ASN1_DIRECTORY_STRING},
    {OID_STATE, "2.5.4.8", ASN1_DIRECTORY_STRING},
    {OID_ORGANIZATION, "2.5.4.10", ASN1_DIRECTORY_STRING},
    {OID_UNIT, "2.5.4.11", ASN1_DIRECTORY_STRING},
    {OID_TITLE, "2.5.4.12", ASN1_DIRECTORY_STRING},
    {OID_DN_QUALIFIER, "2.5.4.46", ASN1_PRINTABLE_STRING},
    {OID_COUNTRY, "2.5.4.6", ASN1_PRINTABLE_STRING},
    {OID_SERIAL_NUMBER, "2.5.4.5", ASN1_PRINTABLE_STRING},
    {OID_PSEUDONYM, "2.5.4.65", ASN1_DIRECTORY_STRING},
    {OID_DOMAIN_COMPONENT, "0.9.2342.19200300.100.1.25", ASN1_IA5_STRING},
    {OID_SUBJECT_DIRECTORY_ATTRIBUTES, "2.5.29.9", ASN1_SUBJECT_DIRECTORY_ATTRIBUTES},
    {OID_SUBJECT_KEY_IDENTIFIER, "2.5.29.14", ASN1_OCTET_STRING},
    {OID_KEY_USAGE, "2.5.29.15", ASN1_BIT_STRING},
    {OID_PRIVATE_KEY_USAGE_PERIOD, "2.5.29.16", ASN1_PRIVATE_KEY_USAGE_PERIOD},
    {OID_SUBJECT_ALT_NAME, "2.5.29.17", ASN1_GENERAL_NAMES},
    {OID_ISSUER_ALT_NAME, "2.5.29.18", ASN1_GENERAL_NAMES},
    {OID_BASIC_CONSTRAINTS, "2.5.29.19", ASN1_BASIC_CONSTRAINTS},
    {OID_CRL_NUMBER, "2.5.29.20", ASN1_INTEGER},
    {OID_REASON_CODE, "2.5.29.21", ASN1_ENUMERATED},
    {OID_INVALIDITY_DATE, "2.5.29.24", ASN1_GENERALIZED_TIME},
    {OID_DELTA_CRL_INDICATOR, "2.5.29.27", ASN1_INTEGER},
    {OID_ISSUING_DISTRIBUTION_POINT, "2.5.29.28", ASN1_ISSUING_DISTRIBUTION_POINT},
    {OID_CERTIFICATE_ISSUER, "2.5.29.29", ASN1_GENERAL_NAMES},
    {OID_NAME_CONSTRAINTS, "2.5.29.30", ASN1_NAME_CONSTRAINTS},
    {OID_CRL_DISTRIBUTION_POINTS, "2.5.29.31", ASN1_CRL_DISTRIBUTION_POINTS},
    {OID_CERTIFICATE_POLICIES, "2.5.29.32", ASN1_CERTIFICATE_POLICIES},
    {OID_POLICY_MAPPINGS, "2.5.29.33", ASN1_POLICY_MAPPINGS},
    {OID_AUTHORITY_KEY_IDENTIFIER, "2.5.29.35", ASN1_AUTHORITY_KEY_IDENTIFIER},
    {OID_POLICY_CONSTRAINTS, "2.5.29.36", ASN1_POLICY_CONSTRAINTS},
    {OID_EXT_KEY_USAGE, "2.5.29.37", ASN1_EXT_KEY_USAGE},
    {OID_FRESHEST_CRL, "2.5.29.46", ASN1_CRL_DISTRIBUTION_POINTS},
    {OID_INHIBIT_ANY_POLICY, "2.5.29.54", ASN1_INTEGER},
    {OID_AUTHORITY_INFO_ACCESS, "1.3.6.1.5.5.7.1.1", ASN1_INFO_ACCESS},
    {OID_SUBJECT_INFO_ACCESS, "1.3.6.1.5.5.7.1.11", ASN1_INFO_ACCESS},
    {OID_OCSP, "1.3.6.1.5.5.7.48.1", NONE},
    {OID_CA_ISSUERS, "1.3.6.1.5.5.7.48.2", NONE},
    {OID_TIME_STAMPING, "1.3.6.1.5.5.7.48.3", NONE},
    {OID_CA_REPOSITORY, "1.3.6.1.5.5.7.48.5", NONE},
    {OID_RSA_ENCRYPTION, "1.2.840.113549.1.1.1", ASN1_NULL},
    {OID_MD2_WITH_RSA, "1.2.840.113549.1.1.2", ASN1_NULL},
    {OID_MD5_WITH_RSA, "1.2.840.113549.1.1.4", ASN1_NULL},
    {OID_SHA1_WITH_RSA, "1.2.840.113549.1.1.5", ASN1_NULL},
    {OID_SHA1, "1.3.14.3.2.26", ASN1_NULL},
    {OID_MD2, "1.2.840.113549.2.2", ASN1_NULL},
    {OID_MD5, "1.2.840.113549.2.5", ASN1_NULL},
    {OID_EMAIL_ADDRESS, "1.2.840.113549.1.9.1", ASN1_IA5_STRING},
    {OID_CONTENT_TYPE, "1.2.840.113549.1.9.3", ASN1_OID},
    {OID_MESSAGE_DIGEST, "1.2.840.113549.1.9.4", ASN1_OCTET_STRING},
    {OID_SIGNING_TIME, "1.2.840.113549.1.9.5", ASN1_TIME},
    {OID_FRIENDLY_NAME, "1.2.840.113549.1.9.20", ASN1_BMP_STRING},
    {OID_LOCAL_KEY_ID, "1.2.840.113549.1.9.21", ASN1_OCTET_STRING},
    {OID_SHA1_WITH_RSA_SIGNATURE, "1.3.14.3.2.29", ASN1_NULL},
    {OID_PBE_SHA1_RC4_128, "1.2.840.113549.1.12.1.1", ASN1_PKCS12_PBE_PARAMS},
    {OID_PBE_SHA1_RC4_40, "1.2.840.113549.1.12.1.2", ASN1_PKCS12_PBE_PARAMS},
    {OID_PBE_SHA1_3DES, "1.2.840.113549.1.12.1.3", ASN1_PKCS12_PBE_PARAMS},
    {OID_PBE_SHA1_2DES, "1.2.840.113549.1.12.1.4", ASN1_PKCS12_PBE_PARAMS},
    {OID_PBE_SHA1_RC2_128, "1.2.840.113549.1.12.1.5", ASN1_PKCS12_PBE_PARAMS},
    {OID_PBE_SHA1_RC2_40, "1.2.840.113549.1.12.1.6", ASN1_PKCS12_PBE_PARAMS},
    {OID_KEY_BAG, "1.2.840.113549.1.12.10.1.1", ASN1_PRIVATE_KEY_INFO},
    {OID_SHROUDED_KEY_BAG, "1.2.840.113549.1.12.10.1.2", ASN1_ENCRYPTED_PRIVATE_KEY_INFO},
    {OID_CERT_BAG, "1.2.840.113549.1.12.10.1.3", ASN1_CERT_BAG},
    {OID_CRL_BAG, "1.2.840.113549.1.12.10.1.4", ASN1_CRL_BAG},
    {OID_SECRET_BAG, "1.2.840.113549.1.12.10.1.5", ASN1_SECRET_BAG},
    {OID_SAFE_CONTENTS_BAG, "1.2.840.113549.1.12.10.1.6", ASN1_SAFE_CONTENTS},
    {OID_X509_CERTIFICATE, "1.2.840.113549.1.9.22.1", ASN1_OCTET_STRING},
    {OID_SDSI_CERTIFICATE, "1.2.840.113549.1.9.22.2", ASN1_OCTET_STRING},
    {OID_X509_CRL, "1.2.840.113549.1.9.23.1", ASN1_OCTET_STRING},
    {OID_PBE_MD2_DES, "1.2.840.113549.1.5.1", ASN1_PBE_PARAMETER},
    {OID_PBE_MD5_DES, "1.2.840.113549.1.5.3", ASN1_PBE_PARAMETER},
    {OID_PBE_MD2_RC2, "1.2.840.113549.1.5.4", ASN1_PBE_PARAMETER},
    {OID_PBE_MD5_RC2, "1.2.840.113549.1.5.6", ASN1_PBE_PARAMETER},
    {OID_PBE_SHA1_DES, "1.2.840.113549.1.5.10", ASN1_PBE_PARAMETER},
    {OID_PBE_SHA1_RC2, "1.2.840.113549.1.5.11", ASN1_PBE_PARAMETER},
    {OID_DATA, "1.2.840.113549.1.7.1", ASN1_OCTET_STRING},
    {OID_SIGNED_DATA, "1.2.840.113549.1.7.2", ASN1_SIGNED_DATA},
    {OID_ENVELOPED_DATA, "1.2.840.113549.1.7.3", ASN1_ENVELOPED_DATA},
    {OID_SIGNED_AND_ENVELOPED_DATA, "1.2.840.113549.1.7.4", ASN1_SIGNED_AND_ENVELOPED_DATA},
    {OID_DIGESTED_DATA, "1.2.840.113549.1.7.5", ASN1_DIGESTED_DATA},
    {OID_ENCRYPTED_DATA, "1.2.840.113549.1.7.6", ASN1_ENCRYPTED_DATA},
    {OID_PBES2, "1.2.840.113549.1.5.13", ASN1_PBES2_PARAMS},
    {OID_PBKDF2, "1.2.840.113549.1.5.12", ASN1_PBKDF2_PARAMS},
    {OID_HMAC_SHA1, "1.2.840.113549.2.7", ASN1_NULL},
    {OID_HMAC_SHA224, "1.2.840.113549.2.8", ASN1_NULL},
    {OID_HMAC_SHA256, "1.2.840.113549.2.9", ASN1_NULL},
    {OID_HMAC_SHA384, "1.2.840.113549.2.10", ASN1_NULL},
    {OID_HMAC_SHA512, "1.2.840.113549.2.11", ASN1_NULL},
    {OID_AES128_CBC, "2.16.840.1.101.3.4.1.2", ASN1_OCTET_STRING},
    {OID_AES192_CBC, "2.16.840.1.101.3.4.1.22", ASN1_OCTET_STRING},
    {OID_AES256_CBC, "2.16.840.1.101.3.4.1.42", ASN1_OCTET_STRING},
    {OID_DES_EDE3_CBC, "1.2.840.113549.3.7", ASN1_OCTET_STRING},
    {OID_SHA224, "2.16.840.1.101.3.4.2.4", ASN1_NULL},
    {OID_SHA256, "2.16.840.1.101.3.4.2.1", ASN1_NULL},
    {OID_SHA384, "2.16.840.1.101.3.4.2.2", ASN1_NULL},
    {OID_SHA512, "2.16.840.1.101.3.4.2.3", ASN1_NULL},
};
constexpr uint32_t OID_ROWS = sizeof(kOids) / sizeof(kOids[0]);
// The mask picks a bucket from the low bits of the hash, which works only while the bucket count
// is a power of two and the mask is one less.
enum : uint16_t { OID_BUCKETS = 32, OID_MASK = 31 };

// The content octets of a dotted OID; returns their count.
constexpr int encode_oid(const char *dotted, uint8_t *out)
{
    // More than 32 arcs would write past this array, which constant evaluation rejects as a build
    // error.
    uint64_t arcs[32] = {};
    int n = 0;
    for (const char *p = dotted;; p++) {
        if (*p == '.' || *p == 0) {
            n++;
            if (*p == 0)
                break;
        } else {
            arcs[n] = arcs[n] * 10 + (uint64_t)(*p - '0');
        }
    }
    int length = 0;
    for (int k = 1; k < n; k++) {
        // The first two arcs share one value, so the loop starts at 1: 2.5 gives 85, octet 0x55,
        // and 1.2 gives 42, octet 0x2A.
        uint64_t v = k == 1 ? arcs[0] * 40 + arcs[1] : arcs[k];
        uint8_t tmp[10] = {};
        int m = 0;
        // Splits the value into 7-bit groups, lowest first; ten groups are enough for 64 bits.
        // Testing at the end gives a zero arc its one octet.
        do {
            tmp[m++] = (uint8_t)(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        // Writes the groups back highest first, with the top bit set on all but the last. For 840
        // the groups are 0x48 and 0x06, written as 0x86 0x48. With a null out the octets are only
        // counted.
        while (m > 0) {
            m--;
            if (out)
                out[length] = (uint8_t)(tmp[m] | (m > 0 ? 0x80 : 0));
            length++;
        }
    }
    return length;
}

// Str_Hash of engine/base/strings.cpp, for hashing at compile time.
constexpr uint32_t hash_bytes(const uint8_t *bytes, int n)
{
    // Each round reduces the sum modulo m without a division. As h stays below m, the sum stays
    // below 3m and fits in an int32_t, so subtracting m at most twice is enough.
    const int32_t m = 516595003;
    uint32_t h = 0;
    for (int i = 0; i < n; i++) {
        int32_t sum = static_cast<int32_t>((h + bytes[i] * 314159u) + (h ^ (h >> 1)));
        // The shifts give all ones when the sum is below m or 2m, else zero. A first byte of 0x55
        // gives 26703515, below both, so m is added back twice and the sum stays as it is.
        int32_t below_once = (sum - m) >> 31, below_twice = (sum - 2 * m) >> 31;
        h = static_cast<uint32_t>(sum - 2 * m + (m & below_twice) + (m & below_once));
    }
    return h;
}

constexpr uint32_t pool_size()
{
    // The extra byte per OID must match the step of at in build_oids, or the pool and the offsets
    // disagree.
    uint32_t n = 0;
    for (const OidDef &o : kOids)
        n += (uint32_t)encode_oid(o.dotted, nullptr) + 1;
    return n;
}

struct OidTables {
    std::array<char, pool_size()> pool{};
    std::array<Asn1OidRow, OID_ROWS> rows{};
    std::array<uint16_t, OID_BUCKETS> buckets{};
};

constexpr OidTables build_oids()
{
    OidTables t{};
    for (uint16_t &b : t.buckets)
        b = KEYWORD_NONE;
    uint32_t at = 0;
    for (uint32_t r = 0; r < OID_ROWS; r++) {
        uint8_t bytes[64] = {};
        int n = encode_oid(kOids[r].dotted, bytes);
        for (int k = 0; k < n; k++)
            t.pool[at + (uint32_t)k] = (char)bytes[k];
        // The row keeps just the low 16 bits of the hash, which still include the five that choose
        // the bucket.
        uint32_t h = hash_bytes(bytes, n);
        Asn1OidRow &row = t.rows[r];
        row.key.name_offset = at;
        row.key.hash = (uint16_t)h;
        row.key.id = (uint16_t)kOids[r].id;
        row.key.length = (uint16_t)n;
        row.defined_type = kOids[r].defined == NONE ? 0 : (uint16_t)asn1(kOids[r].defined);
        // Append to the end of the bucket's chain, keeping list order.
        uint16_t *link = &t.buckets[h & OID_MASK];
        while (*link != KEYWORD_NONE)
            link = &t.rows[*link].key.next;
        *link = (uint16_t)r;
        // Rows start zeroed, and 0 is a valid row number. Without this the chain would run on into
        // row 0 instead of ending.
        row.key.next = KEYWORD_NONE;
        // Skips one byte that stays zero, so each OID's octets are followed by a terminator; the
        // length in the key remains the real bound.
        at += (uint32_t)n + 1;
    }
    return t;
}

constexpr OidTables kOidTables = build_oids();

}  // namespace

const Asn1Template *const Asn1Templates = kTemplates.data();
// The row size is given because a row holds more than its key, so stepping through rows by key
// size would land in the wrong place.
const KeywordTable Asn1OidTable = {sizeof(Asn1OidRow), OID_BUCKETS, OID_MASK};
const char *const Asn1OidPool = kOidTables.pool.data();
const Asn1OidRow *const Asn1OidRows = kOidTables.rows.data();
const uint16_t *const Asn1OidBuckets = kOidTables.buckets.data();
const int32_t Asn1OidRowCount = OID_ROWS;
