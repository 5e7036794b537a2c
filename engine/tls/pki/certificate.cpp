// certificate.cpp: the X.509 and CRL parsers, the extension readers, the
// name walk, name comparison and host matching.
//
// Every structure must lie inside its container and, where the standard
// says so, fill it exactly; a failure anywhere makes the whole certificate
// unreadable. Only extension values are tolerant: a known extension whose
// value cannot be read leaves its field as it was.
#include "certificate.h"

#include "engine/base/handle_heap.h"
#include "engine/base/host_psl.h"
#include "engine/tls/crypto/ec.h"
#include "engine/tls/crypto/hash.h"

#include <cstring>

// ---- Records ------------------------------------------------------------

Certificate *Cert_New(int with_store_part)
{
    Certificate *cert = static_cast<Certificate *>(Heap_Alloc(sizeof(Certificate)));
    if (!cert)
        return nullptr;
    // The parser counts on this zeroed state: parse_tbs takes a null extensions.bytes to mean that
    // no extensions were seen yet, and it only ORs bits into flags. path_length is set apart
    // because 0 is a real limit there; -1 stands for no limit given.
    std::memset(cert, 0, sizeof *cert);
    cert->path_length = -1;
    cert->public_key.flags = 1;
    if (with_store_part) {
        cert->store = static_cast<CertStoreRef *>(Heap_Alloc(sizeof(CertStoreRef)));
        // The certificate is released before returning, so a null result leaves the caller nothing
        // to free.
        if (!cert->store) {
            Heap_Free(cert);
            return nullptr;
        }
        cert->store->provider = -1;
        cert->store->entry = -1;
    }
    return cert;
}

// Accepts null. The key is cleared and the store part released while the record that holds them
// still exists. The DER buffer is not released here: the slices point into memory that the caller
// of Cert_Parse supplied.
void Cert_Free(Certificate *cert)
{
    if (!cert)
        return;
    Rsa_Clear(&cert->public_key);
    if (cert->store)
        Heap_Free(cert->store);
    Heap_Free(cert);
}

// Lengths are compared first, so memcmp cannot run past the shorter side.
static bool same_bytes(const DerBytes &a, const uint8_t *b, int32_t b_length)
{
    return a.length == b_length && std::memcmp(a.bytes, b, (size_t)b_length) == 0;
}

// The low 16 bits of the algorithm number carry the hash, so one test serves all signature
// schemes. A hit only raises CERT_WEAK_SIGNATURE; the certificate or CRL still parses.
static bool weak_hash(uint32_t algorithm)
{
    uint32_t hash = algorithm & 0xffff;
    return hash == HASH_MD2 || hash == HASH_MD5 || hash == HASH_SHA1;
}

// ---- Extensions -----------------------------------------------------------

static bool oid_is(const DerBytes &oid, const uint8_t *bytes, int32_t length)
{
    return oid.length == length && std::memcmp(oid.bytes, bytes, (size_t)length) == 0;
}

static const uint8_t OID_KEY_USAGE[] = {0x55, 0x1d, 0x0f};
static const uint8_t OID_POLICIES[] = {0x55, 0x1d, 0x20};
static const uint8_t OID_BASIC_CONSTRAINTS[] = {0x55, 0x1d, 0x13};
static const uint8_t OID_EXT_KEY_USAGE[] = {0x55, 0x1d, 0x25};
static const uint8_t OID_DISTRIBUTION_POINTS[] = {0x55, 0x1d, 0x1f};
static const uint8_t OID_SUBJECT_ALT_NAME[] = {0x55, 0x1d, 0x11};
static const uint8_t OID_NAME_CONSTRAINTS[] = {0x55, 0x1d, 0x1e};
// The first seven bytes of an eight-byte purpose OID. read_ext_key_usage compares this prefix and
// picks the usage bit from the eighth byte.
static const uint8_t OID_KP_PREFIX[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03};
static const uint8_t OID_QT_CPS[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x02, 0x01};
static const uint8_t OID_QT_UNOTICE[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x02, 0x02};

static void read_key_usage(Certificate *cert, const DerBytes &v)
{
    DerBytes bits;
    int32_t count;
    // The element must fill the extension value exactly; with bytes left over the field keeps its
    // old content. The other extension readers start with the same test.
    if (Der_ReadBitString(v.bytes, v.length, &bits, &count) != v.length)
        return;
    uint32_t usage = 0;
    // Bit i of the string becomes bit i of key_usage. DER numbers bits from the top of each byte,
    // hence the shift by 7 - i % 8: a first byte of 0x06 has string bits 5 and 6 set and gives
    // 0x60. count stops the loop before bits the string does not hold.
    for (int32_t i = 0; i < count && i < 9; i++)
        if (bits.bytes[i / 8] >> (7 - i % 8) & 1)
            usage |= 1u << i;
    cert->key_usage = usage;
}

// Works in locals and stores both fields at the end, so a value that fails half way leaves the
// certificate unchanged.
static void read_basic_constraints(Certificate *cert, const DerBytes &v)
{
    DerBytes seq;
    if (Der_ReadElement(v.bytes, v.length, DER_SEQUENCE, &seq) != v.length)
        return;
    int32_t at = 0, ca = 0;
    // The BOOLEAN defaults to false and DER then leaves it out, so the first tag byte decides
    // whether this is the CA flag or already the path length.
    if (seq.length > 0 && seq.bytes[0] == 0x01) {
        int32_t n = Der_ReadBoolean(seq.bytes, seq.length, &ca);
        if (n < 0)
            return;
        at = n;
    }
    int32_t path = -1;
    if (at < seq.length) {
        DerBytes value;
        int non_negative;
        int32_t n = Der_ReadInteger(seq.bytes + at, seq.length - at, &value, &non_negative);
        if (n < 0 || at + n != seq.length)
            return;
        // The high byte comes first, so 0x01 0x00 gives 256. A value of more than two bytes keeps
        // -1, like an absent one.
        if (non_negative && value.length <= 2)
            path = value.length == 1 ? value.bytes[0] : value.bytes[0] << 8 | value.bytes[1];
    }
    // Three states: 0 from Cert_New means that no extension was read, 1 is a CA, 2 is an extension
    // that does not claim to be one. An empty SEQUENCE gives 2 with path length -1.
    cert->ca = ca ? 1 : 2;
    cert->path_length = path;
}

static void read_ext_key_usage(Certificate *cert, const DerBytes &v)
{
    DerBytes seq;
    if (Der_ReadElement(v.bytes, v.length, DER_SEQUENCE, &seq) != v.length)
        return;
    uint32_t usage = 0;
    for (int32_t at = 0; at < seq.length;) {
        DerBytes oid;
        int32_t n = Der_ReadElement(seq.bytes + at, seq.length - at, DER_OID, &oid);
        if (n < 0)
            return;
        if (oid.length == 8 && std::memcmp(oid.bytes, OID_KP_PREFIX, 7) == 0) {
            // The index in PURPOSES, not the purpose number, selects the bit: a last byte of 4 is
            // index 3 and sets 0x08, while 8 is index 4 and sets 0x10. Reordering the table would
            // change the meaning of extended_key_usage.
            static const uint8_t PURPOSES[] = {1, 2, 3, 4, 8, 9};
            for (int k = 0; k < 6; k++)
                if (oid.bytes[7] == PURPOSES[k])
                    usage |= 1u << k;
        }
        at += n;
    }
    cert->extended_key_usage = usage;
}

// One DistributionPoint: [0] distributionPoint ([0] full name or [1]
// relative name), [1] reasons, [2] cRLIssuer (skipped).
static bool read_distribution_point(const DerBytes &dp, CrlDistributionPoint *out)
{
    // The caller passes an entry of a local array that has not been initialised. After this, kind
    // 0 means that the point gave no name.
    std::memset(out, 0, sizeof *out);
    for (int32_t at = 0; at < dp.length;) {
        uint32_t tag;
        int32_t length;
        int32_t h = Der_ReadHeader(dp.bytes + at, dp.length - at, &tag, &length);
        if (h < 0)
            return false;
        const uint8_t *content = dp.bytes + at + h;
        // The raw identifier byte is kept because it also shows the class and the constructed bit:
        // 0xa0 is a constructed [0], 0x81 a primitive [1].
        uint8_t id = dp.bytes[at];
        if (id == 0xa0) {
            uint32_t inner_tag;
            int32_t inner_length;
            int32_t ih = Der_ReadHeader(content, length, &inner_tag, &inner_length);
            // The [0] wraps a choice, so exactly one inner element must fill it.
            if (ih < 0 || ih + inner_length != length)
                return false;
            if (content[0] == 0xa0) {
                // Full name: GeneralNames; keep the first.
                uint32_t gtag;
                int32_t glength;
                int32_t gh = Der_ReadHeader(content + ih, inner_length, &gtag, &glength);
                if (gh < 0)
                    return false;
                out->kind = 1;
                // The low five bits are the number of the GeneralName choice: a URI, 0x86, is
                // stored as 6. name is the content without its header.
                out->tag = content[ih] & 0x1f;
                out->name = {content + ih + gh, glength};
            } else if (content[0] == 0xa1) {
                out->kind = 2;
                out->name = {content + ih, inner_length};
            } else {
                return false;
            }
        } else if (id == 0x81) {
            // reasons, a primitive BIT STRING under an implicit tag.
            if (length < 1)
                return false;
            uint32_t reasons = 0;
            // The first content byte counts the unused bits at the end. Content 01 06 holds (2 -
            // 1) * 8 - 1 = 7 bits, and 0x06 read from the top sets bits 5 and 6, giving 0x60. An
            // empty string gives a count of zero or less and the loop does not run.
            int32_t count = (length - 1) * 8 - content[0];
            for (int32_t i = 0; i < count && i < 8; i++)
                if (content[1 + i / 8] >> (7 - i % 8) & 1)
                    reasons |= 1u << i;
            out->reasons = reasons;
        } else if (id != 0xa2) {
            return false;
        }
        at += h + length;
    }
    return true;
}

// Collects up to four points in a local array and stores them only if each one read was well
// formed, so one malformed point among them keeps the old field. Points after the fourth are not
// looked at.
static void read_distribution_points(Certificate *cert, const DerBytes &v)
{
    DerBytes seq;
    if (Der_ReadElement(v.bytes, v.length, DER_SEQUENCE, &seq) != v.length)
        return;
    CrlDistributionPoint points[4];
    int32_t count = 0;
    for (int32_t at = 0; at < seq.length && count < 4;) {
        DerBytes dp;
        int32_t n = Der_ReadElement(seq.bytes + at, seq.length - at, DER_SEQUENCE, &dp);
        if (n < 0 || !read_distribution_point(dp, &points[count]))
            return;
        count++;
        at += n;
    }
    // The whole local array is copied, so the field must have room for four entries. Only those
    // below distribution_point_count have been filled in.
    std::memcpy(cert->distribution_points, points, sizeof points);
    cert->distribution_point_count = count;
}

// A user notice: optional noticeReference {organization, noticeNumbers},
// optional explicitText, a DisplayText (IA5String, VisibleString, BMPString
// or UTF8String, the form RFC 5280 recommends).
static bool read_user_notice(const uint8_t *p, int32_t available, PolicyQualifier *q)
{
    // The notice must take up all that is left of the qualifier. A failure here makes
    // read_policies drop the whole extension.
    DerBytes notice;
    if (Der_ReadElement(p, available, DER_SEQUENCE, &notice) != available)
        return false;
    int32_t at = 0;
    // Both parts are optional and are told apart by type: the reference is a SEQUENCE, 0x30, and
    // the text is a string.
    if (at < notice.length && notice.bytes[0] == 0x30) {
        DerBytes reference;
        int32_t n = Der_ReadElement(notice.bytes, notice.length, DER_SEQUENCE, &reference);
        if (n < 0)
            return false;
        uint32_t string_type;
        int32_t o = Der_ReadDirectoryString(reference.bytes, reference.length, &string_type, &q->first);
        // VisibleString gets an attempt of its own when the directory string reader refuses the
        // organization; the length is tested before the first byte is looked at.
        if (o < 0 && reference.length > 0 && (reference.bytes[0] & 63) == DER_VISIBLE_STRING)
            o = Der_ReadElement(reference.bytes, reference.length, DER_VISIBLE_STRING, &q->first);
        if (o < 0)
            return false;
        DerBytes numbers;
        int32_t m = Der_ReadElement(reference.bytes + o, reference.length - o, DER_SEQUENCE, &numbers);
        if (m < 0 || o + m != reference.length)
            return false;
        // The notice numbers are checked for form and not stored.
        for (int32_t k = 0; k < numbers.length;) {
            DerBytes number;
            int non_negative;
            int32_t s = Der_ReadInteger(numbers.bytes + k, numbers.length - k, &number, &non_negative);
            if (s < 0 || !non_negative)
                return false;
            k += s;
        }
        at = n;
    }
    if (at < notice.length) {
        uint32_t tag = notice.bytes[at] & 63;
        if (tag != DER_IA5_STRING && tag != DER_VISIBLE_STRING && tag != DER_BMP_STRING && tag != DER_UTF8_STRING)
            return false;
        // The tag just found is passed on, so one call serves all four string types. The text must
        // also end the notice.
        int32_t t = Der_ReadElement(notice.bytes + at, notice.length - at, tag, &q->second);
        if (t < 0 || at + t != notice.length)
            return false;
    }
    return true;
}

// Reads the first policy of the list and no other, so policy_count is 0 or 1. The policy is built
// in a local and stored at the end; an error in a qualifier that is read leaves the certificate as
// it was.
static void read_policies(Certificate *cert, const DerBytes &v)
{
    DerBytes seq, info;
    if (Der_ReadElement(v.bytes, v.length, DER_SEQUENCE, &seq) != v.length)
        return;
    if (Der_ReadElement(seq.bytes, seq.length, DER_SEQUENCE, &info) < 0)
        return;
    CertificatePolicy policy;
    std::memset(&policy, 0, sizeof policy);
    int32_t at = Der_ReadElement(info.bytes, info.length, DER_OID, &policy.oid);
    if (at < 0)
        return;
    if (at < info.length) {
        DerBytes qualifiers;
        if (Der_ReadElement(info.bytes + at, info.length - at, DER_SEQUENCE, &qualifiers) < 0)
            return;
        for (int32_t q = 0; q < qualifiers.length && policy.qualifier_count < 4;) {
            DerBytes qualifier, id;
            int32_t n = Der_ReadElement(qualifiers.bytes + q, qualifiers.length - q, DER_SEQUENCE, &qualifier);
            if (n < 0)
                return;
            int32_t i = Der_ReadElement(qualifier.bytes, qualifier.length, DER_OID, &id);
            if (i < 0)
                return;
            // At most four qualifiers are kept and the rest are ignored. One with an unknown OID
            // still takes a slot, with kind 2 and both strings empty.
            PolicyQualifier &out = policy.qualifiers[policy.qualifier_count];
            std::memset(&out, 0, sizeof out);
            out.kind = 2;
            if (oid_is(id, OID_QT_CPS, sizeof OID_QT_CPS)) {
                if (Der_ReadElement(qualifier.bytes + i, qualifier.length - i, DER_IA5_STRING, &out.first) !=
                    qualifier.length - i)
                    return;
                out.kind = 0;
            } else if (oid_is(id, OID_QT_UNOTICE, sizeof OID_QT_UNOTICE)) {
                if (!read_user_notice(qualifier.bytes + i, qualifier.length - i, &out))
                    return;
                out.kind = 1;
            }
            policy.qualifier_count++;
            q += n;
        }
    }
    cert->policy = policy;
    cert->policy_count = 1;
}

// The [3] wrapper holds exactly one SEQUENCE of Extensions, each exactly
// {OID, critical BOOLEAN optional, OCTET STRING}.
static bool read_extensions(Certificate *cert, const DerBytes &wrapper)
{
    DerBytes list;
    if (Der_ReadElement(wrapper.bytes, wrapper.length, DER_SEQUENCE, &list) != wrapper.length)
        return false;
    for (int32_t at = 0; at < list.length;) {
        DerBytes ext, oid, value;
        int32_t n = Der_ReadElement(list.bytes + at, list.length - at, DER_SEQUENCE, &ext);
        if (n < 0)
            return false;
        int32_t k = Der_ReadElement(ext.bytes, ext.length, DER_OID, &oid);
        if (k < 0)
            return false;
        // The flag is stored for name constraints. Otherwise it matters only for an OID not
        // handled below, where it sets CERT_UNKNOWN_CRITICAL and parsing goes on, so a user of the
        // certificate has to look at that flag.
        int critical = 0;
        if (k < ext.length && ext.bytes[k] == 0x01) {
            int32_t b = Der_ReadBoolean(ext.bytes + k, ext.length - k, &critical);
            if (b < 0)
                return false;
            k += b;
        }
        int32_t v = Der_ReadElement(ext.bytes + k, ext.length - k, DER_OCTET_STRING, &value);
        if (v < 0 || k + v != ext.length)
            return false;
        // The literal 3 is the size of the seven OID arrays compared in this chain. An OID of
        // another length needs its own sizeof, as oid_is reads that many bytes of the array.
        if (oid_is(oid, OID_KEY_USAGE, 3))
            read_key_usage(cert, value);
        else if (oid_is(oid, OID_POLICIES, 3))
            read_policies(cert, value);
        else if (oid_is(oid, OID_BASIC_CONSTRAINTS, 3))
            read_basic_constraints(cert, value);
        else if (oid_is(oid, OID_EXT_KEY_USAGE, 3))
            read_ext_key_usage(cert, value);
        else if (oid_is(oid, OID_DISTRIBUTION_POINTS, 3))
            read_distribution_points(cert, value);
        else if (oid_is(oid, OID_SUBJECT_ALT_NAME, 3)) {
            // Only the outer SEQUENCE is opened here; Cert_MatchHost walks the names inside it.
            DerBytes names;
            if (Der_ReadElement(value.bytes, value.length, DER_SEQUENCE, &names) == value.length)
                cert->subject_alt_name = names;
        } else if (oid_is(oid, OID_NAME_CONSTRAINTS, 3)) {
            // Kept whole: the chain check reads the subtrees (and refuses
            // a value it cannot read).
            DerBytes subtrees;
            // Here a failure is recorded instead of being passed over: CERT_CONSTRAINTS_UNREADABLE
            // stays distinct from having no extension, and the subtrees are emptied to go with it.
            bool readable = Der_ReadElement(value.bytes, value.length, DER_SEQUENCE, &subtrees) == value.length;
            cert->name_constraints = readable ? CERT_CONSTRAINTS_READ : CERT_CONSTRAINTS_UNREADABLE;
            cert->name_subtrees = readable ? subtrees : DerBytes{nullptr, 0};
            cert->name_constraints_critical = critical;
        } else if (critical)
            cert->flags |= CERT_UNKNOWN_CRITICAL;
        at += n;
    }
    return true;
}

// ---- Certificates ---------------------------------------------------------

static void set_name(NameCursor *cursor, const DerBytes &name)
{
    // at stays null, so CertName_Next returns -1 until CertName_Open has been called. The slice
    // still includes the SEQUENCE header, which CertName_Open reads.
    std::memset(cursor, 0, sizeof *cursor);
    cursor->name = name.bytes;
    cursor->length = name.length;
    cursor->filter = -1;
}

// Walks the fields in their fixed order, with q at the next unread byte and left the count of
// bytes remaining; both must move by the same n after each field. size receives the length of the
// element with its header, and algorithm the raw bytes of the signed algorithm, which Cert_Parse
// compares with the outer copy. On failure the certificate may be partly filled.
static bool parse_tbs(Certificate *cert, const uint8_t *p, int32_t available, int32_t *size, DerBytes *algorithm)
{
    DerBytes tbs;
    *size = Der_ReadElement(p, available, DER_SEQUENCE, &tbs);
    if (*size < 0)
        return false;
    const uint8_t *q = tbs.bytes;
    int32_t left = tbs.length, n;
    n = Der_ReadVersion(q, left, &cert->version);
    if (n < 0 || cert->version < 1 || cert->version > 3)
        return false;
    q += n, left -= n;
    int non_negative;
    if ((n = Der_ReadInteger(q, left, &cert->serial, &non_negative)) < 0)
        return false;
    q += n, left -= n;
    if ((n = Der_ReadSignatureAlgorithm(q, left, &cert->signature_algorithm, &cert->signature_params)) < 0)
        return false;
    *algorithm = {q, n};
    q += n, left -= n;
    DerBytes name;
    if ((n = Der_ReadName(q, left, &name)) < 0)
        return false;
    set_name(&cert->issuer, name);
    q += n, left -= n;
    DerBytes validity;
    if ((n = Der_ReadElement(q, left, DER_SEQUENCE, &validity)) < 0)
        return false;
    // The two times must fill the SEQUENCE between them. They are stored without being compared
    // with each other or with the clock.
    int32_t a = Der_ReadTime(validity.bytes, validity.length, &cert->not_before);
    if (a < 0)
        return false;
    int32_t b = Der_ReadTime(validity.bytes + a, validity.length - a, &cert->not_after);
    if (b < 0 || a + b != validity.length)
        return false;
    q += n, left -= n;
    if ((n = Der_ReadName(q, left, &name)) < 0)
        return false;
    set_name(&cert->subject, name);
    q += n, left -= n;
    DerSubjectKey key;
    if ((n = Der_ReadSubjectKey(q, left, &key)) < 0)
        return false;
    // A key kind that neither branch below handles still parses; Cert_VerifySigned answers
    // unsupported for it.
    cert->key_kind = key.kind;
    if (key.kind == CERT_KEY_EC_P256 || key.kind == CERT_KEY_EC_P384) {
        // A point that fails this check makes the certificate unreadable, so an ec_point that was
        // stored has passed it before verify_ecdsa uses it.
        if (Ec_CheckPoint(key.kind == CERT_KEY_EC_P256 ? EC_P256 : EC_P384, key.point.bytes, key.point.length) != 0)
            return false;
        cert->ec_point = key.point;
    }
    if (key.kind == CERT_KEY_RSA || key.kind == CERT_KEY_RSA_PSS) {
        // These are the PSS limits that came with the key; verify_pss enforces them for a
        // CERT_KEY_RSA_PSS key.
        cert->key_params = key.pss;
        cert->public_key.part[RSA_MODULUS] = {key.modulus.length, key.modulus.bytes};
        cert->public_key.part[RSA_PUBLIC_EXPONENT] = {key.exponent.length, key.exponent.bytes};
        int32_t strength = Rsa_CheckPublicKey(cert->public_key.part[RSA_MODULUS],
                                              cert->public_key.part[RSA_PUBLIC_EXPONENT]);
        // There are two grades of poor key: a refused one ends the parse, a weak one only sets a
        // flag.
        if (strength == RSA_KEY_REFUSED)
            return false;
        if (strength == RSA_KEY_WEAK)
            cert->flags |= CERT_WEAK_KEY;
    }
    q += n, left -= n;
    // Unique identifiers (versions 2 and 3), then extensions (version 3).
    while (left > 0) {
        uint8_t id = q[0];
        DerBytes content;
        uint32_t tag;
        int32_t length;
        int32_t h = Der_ReadHeader(q, left, &tag, &length);
        if (h < 0)
            return false;
        content = {q + h, length};
        // Identifiers are accepted only before the extensions, and extensions only once: a
        // non-null extensions.bytes closes both branches, so any element after them fails the
        // parse. A record that was already parsed into would fail here too.
        if ((id == 0x81 || id == 0x82 || id == 0xa1 || id == 0xa2) && cert->version >= 2 && !cert->extensions.bytes) {
            // skipped
        } else if (id == 0xa3 && cert->version == 3 && !cert->extensions.bytes) {
            cert->extensions = content;
            if (!read_extensions(cert, content))
                return false;
        } else {
            return false;
        }
        q += h + length, left -= h + length;
    }
    // The signature covers the complete encoding, so the slice starts at the header and not at the
    // content.
    cert->tbs = {p, *size};
    return true;
}

// Expects a record fresh from Cert_New, since nothing is cleared here. Returns 0 or
// CERT_UNREADABLE; after a failure the record may hold fields from the part already read. The
// slices point into der, which must stay in place and unchanged while the certificate is in use.
// Bytes after the outer SEQUENCE are allowed, and cert->der records only the size used.
uint32_t Cert_Parse(Certificate *cert, const uint8_t *der, int32_t length)
{
    DerBytes outer;
    int32_t total = Der_ReadElement(der, length, DER_SEQUENCE, &outer);
    if (total < 0)
        return CERT_UNREADABLE;
    int32_t tbs_size;
    DerBytes inner;
    if (!parse_tbs(cert, outer.bytes, outer.length, &tbs_size, &inner))
        return CERT_UNREADABLE;
    // The unsigned copy of the algorithm must be the signed one, byte for byte.
    uint32_t algorithm;
    CertSigParams params;
    // The outer copy is decoded to learn its size, a. Its algorithm and params are then dropped,
    // and the values from the signed part are the ones kept.
    int32_t a = Der_ReadSignatureAlgorithm(outer.bytes + tbs_size, outer.length - tbs_size, &algorithm, &params);
    if (a < 0 || !same_bytes(inner, outer.bytes + tbs_size, a))
        return CERT_UNREADABLE;
    DerBytes bits;
    int32_t bit_count;
    int32_t s = Der_ReadBitString(outer.bytes + tbs_size + a, outer.length - tbs_size - a, &bits, &bit_count);
    // The three parts must add up to the outer content: with a TBS of 400 bytes, an algorithm of
    // 15 and a signature field of 261, outer.length must be 676.
    if (s < 0 || tbs_size + a + s != outer.length)
        return CERT_UNREADABLE;
    // The reader counts bits and the verifiers take bytes: 2048 bits become 256.
    cert->signature = {bits.bytes, bit_count / 8};
    cert->der = {der, total};
    if (weak_hash(cert->signature_algorithm))
        cert->flags |= CERT_WEAK_SIGNATURE;
    return 0;
}

// ---- Names ----------------------------------------------------------------

int CertName_Open(NameCursor *cursor, int32_t filter)
{
    uint32_t tag;
    int32_t length;
    // name and length are not changed by a walk, so a cursor can be opened again, with another
    // filter, and starts from the front. A bad header returns 0 and leaves the cursor as it was.
    int32_t h = Der_ReadHeader(cursor->name, cursor->length, &tag, &length);
    if (h < 0)
        return 0;
    cursor->filter = filter;
    cursor->at = cursor->name + h;
    cursor->left = length;
    // With no current set, the first CertName_Next loads the first one.
    cursor->rdn = nullptr;
    cursor->rdn_left = 0;
    return 1;
}

// Flattens the two levels of a Name, a SEQUENCE of SETs of attributes, into one run of values.
// Returns the length of the next value that passes the filter and leaves its types in the cursor,
// or returns -1. Callers must test for a negative result, because an empty value has length 0.
int32_t CertName_Next(NameCursor *cursor, const uint8_t **value)
{
    if (!cursor->at)
        return -1;  // never opened, or closed
    for (;;) {
        if (cursor->rdn_left <= 0) {
            if (cursor->left <= 0)
                return -1;  // the end of the Name
            DerBytes set;
            int32_t n = Der_ReadElement(cursor->at, cursor->left, DER_SET, &set);
            // On an error neither left nor rdn_left is moved, so a malformed name stops with bytes
            // remaining. Cert_Compare tells an error from the true end by this.
            if (n < 0)
                return -1;
            cursor->at += n;
            cursor->left -= n;
            cursor->rdn = set.bytes;
            cursor->rdn_left = set.length;
            continue;
        }
        DerAttribute attribute;
        int32_t n = Der_ReadAttribute(cursor->rdn, cursor->rdn_left, &attribute);
        if (n < 0)
            return -1;
        cursor->rdn += n;
        cursor->rdn_left -= n;
        if (cursor->filter == DER_ATTRIBUTE_ANY || attribute.type == cursor->filter) {
            cursor->attribute_type = attribute.type;
            cursor->string_type = attribute.string_type;
            *value = attribute.value.bytes;
            return attribute.value.length;
        }
    }
}

static bool is_blank(uint8_t c) { return c <= ' '; }
static uint8_t lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? (uint8_t)(c + 32) : c; }

// PrintableString values: trimmed, words split at runs of spaces, compared
// word by word ignoring ASCII case.
static bool printable_equal(const uint8_t *a, int32_t la, const uint8_t *b, int32_t lb)
{
    int32_t i = 0, j = 0;
    // Trimming takes off any byte up to and including the space, while inside the text only ' '
    // separates words.
    while (la > 0 && is_blank(a[la - 1]))
        la--;
    while (lb > 0 && is_blank(b[lb - 1]))
        lb--;
    while (i < la && is_blank(a[i]))
        i++;
    while (j < lb && is_blank(b[j]))
        j++;
    while (i < la && j < lb) {
        // Runs of spaces are skipped on both sides together, so "Acme  Corp " equals "acme corp".
        // A space opposite a letter falls through to the comparison below and fails, which keeps
        // "AcmeCorp" different from "Acme Corp".
        if (a[i] == ' ' && b[j] == ' ') {
            while (i < la && a[i] == ' ')
                i++;
            while (j < lb && b[j] == ' ')
                j++;
            continue;
        }
        if (lower(a[i]) != lower(b[j]))
            return false;
        i++, j++;
    }
    // If one text is the start of the other, one index has not reached its end and the result is
    // false.
    return i == la && j == lb;
}

// Walks both names in step and returns 1 if they are equal, 0 if they differ or one cannot be
// opened. The walk uses the cursor a itself and leaves it closed, so a caller that was part way
// through it loses its place and must open it again.
int Cert_Compare(NameCursor *a, const uint8_t *b, int32_t b_length)
{
    NameCursor other;
    std::memset(&other, 0, sizeof other);
    other.name = b;
    other.length = b_length;
    int equal = 0;
    if (CertName_Open(a, DER_ATTRIBUTE_ANY) && CertName_Open(&other, DER_ATTRIBUTE_ANY)) {
        for (;;) {
            const uint8_t *va, *vb;
            // Two empty names both end at the first step and compare equal.
            int32_t na = CertName_Next(a, &va), nb = CertName_Next(&other, &vb);
            if (na < 0 || nb < 0) {
                // Equal when both end at the same step (and neither is malformed).
                equal = na < 0 && nb < 0 && a->left == 0 && a->rdn_left <= 0 && other.left == 0 && other.rdn_left <= 0;
                break;
            }
            // The string types must agree as well: the same text as PrintableString in one name
            // and UTF8String in the other is unequal.
            if (a->attribute_type != other.attribute_type || a->string_type != other.string_type)
                break;
            bool same = a->string_type == DER_PRINTABLE_STRING
                            ? printable_equal(va, na, vb, nb)
                            : na == nb && std::memcmp(va, vb, (size_t)na) == 0;
            if (!same)
                break;
        }
    }
    a->filter = -1;  // closed
    a->at = nullptr;
    a->rdn = nullptr;
    return equal;
}

// ---- Host matching ----------------------------------------------------------

static bool equal_bytes(const uint8_t *a, const uint8_t *b, int32_t n, bool fold)
{
    for (int32_t k = 0; k < n; k++)
        if (fold ? lower(a[k]) != lower(b[k]) : a[k] != b[k])
            return false;
    return true;
}

// A presented name against the host (RFC 6125). One trailing dot of
// either is dropped: "example.com." is the same absolute name. A name with
// an empty label matches nothing. A wildcard is only the whole left-most
// label "*" and stands for exactly one non-empty label of the host; what
// follows it must be two labels or more and no public suffix, so "*.com"
// and "*.co.uk" match nothing (the label count holds even when the host
// installed no list). A host never holds "*", so a "*" anywhere else in a
// name ("f*.example.com", "xn--*.example") matches nothing, and a name with
// a NUL never has the length of the NUL-terminated host.
static bool name_matches(const uint8_t *name, int32_t length, const char *host, int32_t host_length, bool fold)
{
    if (length > 0 && name[length - 1] == '.')
        length--;
    // Refusing a host with "*" keeps the plain comparison at the end from matching a wildcard name
    // against a host spelled the same way.
    if (length == 0 || name[0] == '.' || std::memchr(host, '*', (size_t)host_length))
        return false;
    for (int32_t k = 0; k + 1 < length; k++)
        if (name[k] == '.' && name[k + 1] == '.')
            return false;
    if (length > 2 && name[0] == '*' && name[1] == '.') {
        const uint8_t *suffix = name + 2;
        int32_t suffix_length = length - 2;
        if (!std::memchr(suffix, '.', (size_t)suffix_length) ||
            HostPsl_IsPublicSuffix(reinterpret_cast<const char *>(suffix), suffix_length))
            return false;
        int32_t label = host_length - suffix_length - 1;  // the host's label in front of ".suffix"
        // label < 1 must be tested first, as it keeps the memchr length and the index into host in
        // range.
        if (label < 1 || std::memchr(host, '.', (size_t)label) || host[label] != '.')
            return false;
        return equal_bytes(reinterpret_cast<const uint8_t *>(host) + label + 1, suffix, suffix_length, fold);
    }
    return length == host_length && equal_bytes(reinterpret_cast<const uint8_t *>(host), name, length, fold);
}

// The host as an IPv4 literal: four decimal parts of 0 to 255.
static bool ipv4_literal(const char *text, int32_t length, uint8_t out[4])
{
    int part = 0;
    // -1 means that the current part has no digit yet, which is how an empty part, as in "1..2.3",
    // is refused.
    int32_t value = -1;
    // The loop goes one step past the end, with c as 0, so the last part is stored by the same
    // branch as the others.
    for (int32_t at = 0;; at++) {
        char c = at < length ? text[at] : 0;
        if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (c - '0');
            // Testing after each digit keeps value at 255 or less before the next one, so it can
            // reach 2559 at most and cannot overflow.
            if (value > 255)
                return false;
        } else if ((c == '.' || at == length) && value >= 0 && part < 4) {
            // The test for part < 4 comes before this write, so a fifth part cannot land outside
            // out.
            out[part++] = (uint8_t)value;
            value = -1;
            if (at == length)
                return part == 4;
        } else {
            return false;
        }
    }
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Setting bit 0x20 folds upper case to lower: 'B', 0x42, becomes 0x62 and gives 11.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
        return (c | 0x20) - 'a' + 10;
    return -1;
}

// The host as an IPv6 literal, bare or in brackets: eight groups of one to
// four hex digits, one "::" standing for one or more zero groups, and an
// IPv4 literal in place of the last two groups. A zone ("%eth0") is no
// literal. The 16 bytes out, in network order.
static bool ipv6_literal(const char *text, int32_t length, uint8_t out[16])
{
    if (length >= 2 && text[0] == '[' && text[length - 1] == ']')
        text++, length -= 2;
    uint16_t groups[8];
    // gap is the index in groups where "::" stood, or -1 if there was none.
    int count = 0, gap = -1;
    int32_t at = 0;
    if (length >= 2 && text[0] == ':' && text[1] == ':')
        gap = 0, at = 2;
    while (at < length) {
        int32_t start = at;
        uint32_t value = 0;
        // Up to five digits are taken so that a group of five is noticed and refused below. A
        // value that is kept has at most four digits and fits in 16 bits.
        for (int d; at < length && at - start < 5 && (d = hex_digit(text[at])) >= 0; at++)
            value = value * 16 + (uint32_t)d;
        if (at < length && text[at] == '.') {
            uint8_t v4[4];
            if (count > 6 || !ipv4_literal(text + start, length - start, v4))
                return false;
            groups[count++] = (uint16_t)(v4[0] << 8 | v4[1]);
            groups[count++] = (uint16_t)(v4[2] << 8 | v4[3]);
            break;
        }
        if (at == start || at - start > 4 || count == 8)
            return false;
        groups[count++] = (uint16_t)value;
        if (at == length)
            break;
        // A colon must follow a group and something must follow the colon, so "1:" fails while
        // "1::" goes on to set the gap.
        if (text[at++] != ':' || at == length)
            return false;
        if (text[at] == ':') {
            if (gap >= 0)
                return false;
            gap = count;
            at++;
        }
    }
    if (gap < 0 ? count != 8 : count > 7)
        return false;
    // For "2001:db8::1" count is 3 and gap is 2, so zeros is 5: groups 2 to 6 come out as zero and
    // the last written group lands at index 7.
    int zeros = 8 - count;
    for (int g = 0, k = 0; g < 8; g++) {
        uint16_t v = gap >= 0 && g >= gap && g < gap + zeros ? 0 : groups[k++];
        out[2 * g] = (uint8_t)(v >> 8);
        out[2 * g + 1] = (uint8_t)v;
    }
    return true;
}

// Returns how many bytes of out form the address, 4 or 16, or 0 if host is no literal. With 0, out
// may hold leftovers of a failed attempt and must not be used.
int32_t Cert_IpLiteral(const char *host, int32_t length, uint8_t out[16])
{
    if (ipv4_literal(host, length, out))
        return 4;
    return ipv6_literal(host, length, out) ? 16 : 0;
}

// Tries the subject alternative names first, and the common names only if there is no DNS name
// among those and the host is no IP literal. With check zero the host has no effect on the result,
// which then says whether the certificate carries a DNS name or a common name at all.
int Cert_MatchHost(const Certificate *cert, const char *host, int check)
{
    int32_t host_length = (int32_t)std::strlen(host);
    uint8_t ip[16];
    int32_t ip_length = Cert_IpLiteral(host, host_length, ip);
    bool is_ip = ip_length > 0;
    if (host_length > 0 && host[host_length - 1] == '.')
        host_length--;  // the absolute form of the same name
    bool has_dns = false, matched = false;
    const DerBytes &san = cert->subject_alt_name;
    for (int32_t at = 0; san.bytes && at < san.length;) {
        uint32_t tag;
        int32_t length;
        int32_t h = Der_ReadHeader(san.bytes + at, san.length - at, &tag, &length);
        if (h < 0)
            break;
        uint8_t id = san.bytes[at];
        const uint8_t *value = san.bytes + at + h;
        if (id == 0x82) {
            // Set whether or not this name matches: one DNS name is enough to rule out the common
            // names.
            has_dns = true;
            if (!is_ip && name_matches(value, length, host, host_length, true))
                matched = true;
        } else if (id == 0x87 && is_ip && length == ip_length && std::memcmp(value, ip, (size_t)ip_length) == 0) {
            // Addresses are compared as raw bytes of equal length, so an IPv4 host matches only a
            // 4-byte entry.
            matched = true;
        }
        at += h + length;
    }
    // Opening and walking change a cursor, so a copy is used and the const certificate keeps its
    // own.
    NameCursor cn = cert->subject;
    bool has_cn = false;
    if (CertName_Open(&cn, DER_ATTRIBUTE_COMMON_NAME)) {
        const uint8_t *value;
        for (int32_t n; (n = CertName_Next(&cn, &value)) >= 0;) {
            has_cn = true;
            if (!check || has_dns || is_ip || matched)
                break;
            // Case is folded for these two string types only; a common name of another type must
            // equal the host byte for byte.
            bool fold = cn.string_type == DER_PRINTABLE_STRING || cn.string_type == DER_UTF8_STRING;
            if (name_matches(value, n, host, host_length, fold))
                matched = true;
        }
    }
    if (!check)
        return has_dns || has_cn ? CERT_MATCH : CERT_NO_MATCH;
    return matched ? CERT_MATCH : CERT_NO_MATCH;
}

// ---- CRLs -----------------------------------------------------------------

int32_t Crl_ReadRevokedEntry(const uint8_t *p, int32_t available, DerBytes *serial, DateTime *date)
{
    DerBytes entry;
    // The size returned is that of the whole entry, including any extensions after the date, so a
    // caller that steps by it lands on the next entry.
    int32_t size = Der_ReadElement(p, available, DER_SEQUENCE, &entry);
    if (size < 0)
        return size;
    int non_negative;
    int32_t s = Der_ReadInteger(entry.bytes, entry.length, serial, &non_negative);
    if (s < 0)
        return s;
    int32_t d = Der_ReadTime(entry.bytes + s, entry.length - s, date);
    return d < 0 ? d : size;
}

// As in parse_tbs, q and left move together through the fields in their fixed order. Optional
// fields are recognised by their identifier byte, and left > 0 is tested before each such look
// because the list may end there.
static bool parse_tbs_list(Crl *crl, const uint8_t *p, int32_t available, int32_t *size, DerBytes *algorithm)
{
    DerBytes tbs;
    *size = Der_ReadElement(p, available, DER_SEQUENCE, &tbs);
    if (*size < 0)
        return false;
    const uint8_t *q = tbs.bytes;
    int32_t left = tbs.length, n;
    crl->version = 1;
    if (left > 0 && q[0] == 0x02) {
        DerBytes version;
        int non_negative;
        // The encoded number is one less than the version: 1 means version 2, the only value
        // accepted here. Version 1 is expressed by leaving the field out.
        if ((n = Der_ReadInteger(q, left, &version, &non_negative)) < 0 || version.length != 1 || version.bytes[0] != 1)
            return false;
        crl->version = 2;
        q += n, left -= n;
    }
    if ((n = Der_ReadSignatureAlgorithm(q, left, &crl->signature_algorithm, &crl->signature_params)) < 0)
        return false;
    *algorithm = {q, n};
    q += n, left -= n;
    DerBytes name;
    if ((n = Der_ReadName(q, left, &name)) < 0)
        return false;
    set_name(&crl->issuer, name);
    q += n, left -= n;
    if ((n = Der_ReadTime(q, left, &crl->this_update)) < 0)
        return false;
    q += n, left -= n;
    // This value marks a list without nextUpdate, so it must be tested for before the date is
    // used.
    crl->next_update = {-1, -1};
    if (left > 0 && (q[0] == DER_UTC_TIME || q[0] == DER_GENERALIZED_TIME)) {
        if ((n = Der_ReadTime(q, left, &crl->next_update)) < 0)
            return false;
        q += n, left -= n;
    }
    crl->revoked = {nullptr, 0};
    // revokedCertificates is absent when nothing is revoked; [0] extensions may follow directly.
    if (left > 0 && q[0] == DER_SEQUENCE) {
        if ((n = Der_ReadElement(q, left, DER_SEQUENCE, &crl->revoked)) < 0)
            return false;
        // Each entry is read once and dropped, to establish that the entries are readable and fill
        // the list exactly. crl->revoked keeps the raw bytes, which Crl_ReadRevokedEntry can walk
        // again.
        for (int32_t at = 0; at < crl->revoked.length;) {
            DerBytes serial;
            DateTime date;
            int32_t e = Crl_ReadRevokedEntry(crl->revoked.bytes + at, crl->revoked.length - at, &serial, &date);
            if (e < 0)
                return false;
            at += e;
        }
        q += n, left -= n;
    }
    if (left > 0) {
        DerBytes extensions;
        // 32 is what 0xa0 leaves under the mask 63 that read_user_notice also applies to
        // identifier bytes. The block is accepted only in version 2 and must reach the end of the
        // signed part.
        if (q[0] != 0xa0 || crl->version != 2 || (n = Der_ReadElement(q, left, 32, &extensions)) != left)
            return false;
    }
    crl->tbs = {p, *size};
    return true;
}

int32_t Crl_Parse(Crl *crl, const uint8_t *der, int32_t length)
{
    // Unlike Cert_Parse, this clears the record itself, so a Crl may be uninitialised or used
    // before. Its slices point into der, which must outlive it.
    std::memset(crl, 0, sizeof *crl);
    DerBytes outer;
    int32_t total = Der_ReadElement(der, length, DER_SEQUENCE, &outer);
    if (total < 0)
        return -1;
    int32_t tbs_size;
    DerBytes inner;
    if (!parse_tbs_list(crl, outer.bytes, outer.length, &tbs_size, &inner))
        return -1;
    uint32_t algorithm;
    CertSigParams params;
    int32_t a = Der_ReadSignatureAlgorithm(outer.bytes + tbs_size, outer.length - tbs_size, &algorithm, &params);
    if (a < 0 || !same_bytes(inner, outer.bytes + tbs_size, a))
        return -1;
    DerBytes bits;
    int32_t bit_count;
    int32_t s = Der_ReadBitString(outer.bytes + tbs_size + a, outer.length - tbs_size - a, &bits, &bit_count);
    if (s < 0 || tbs_size + a + s != outer.length)
        return -1;
    crl->signature = {bits.bytes, bit_count / 8};
    crl->der = {der, total};
    if (weak_hash(crl->signature_algorithm))
        crl->flags |= CERT_WEAK_SIGNATURE;
    return 0;
}

// ---- Signatures -----------------------------------------------------------

// ECDSA over tbs with an EC key: the hash, then r and s from the DER.
static int32_t verify_ecdsa(const Certificate *issuer, uint32_t hash, const uint8_t *tbs, int32_t tbs_length,
                            const uint8_t *signature, int32_t signature_length)
{
    // Tested before the signature is decoded, so another hash gives unsupported even if the
    // signature is malformed as well.
    if (hash != HASH_SHA256 && hash != HASH_SHA384 && hash != HASH_SHA512)
        return CERT_SIGNATURE_UNSUPPORTED;
    DerBytes r, s;
    if (Der_ReadEcdsaSignature(signature, signature_length, &r, &s) < 0)
        return CERT_SIGNATURE_MISMATCH;
    uint8_t digest[HASH_MAX_DIGEST];
    int digest_length = Hash_Compute(hash, tbs, (uint32_t)tbs_length, digest);
    // Cert_VerifySigned calls this for the two EC kinds only, so a key that is not P-256 is P-384
    // here.
    int32_t curve = issuer->key_kind == CERT_KEY_EC_P256 ? EC_P256 : EC_P384;
    int32_t result = Ec_Verify(curve, issuer->ec_point.bytes, issuer->ec_point.length, digest, digest_length,
                               r.bytes, r.length, s.bytes, s.length);
    return result == 0 ? CERT_SIGNATURE_OK : result == EC_UNSUPPORTED ? CERT_SIGNATURE_UNSUPPORTED
                                                                      : CERT_SIGNATURE_MISMATCH;
}

// RSASSA-PSS with an RSA or RSA-PSS key; a bound key takes only its own
// hashes and at least its salt.
static int32_t verify_pss(const Certificate *issuer, uint32_t hash, const CertSigParams *params,
                          const uint8_t *tbs, int32_t tbs_length, const uint8_t *signature,
                          int32_t signature_length)
{
    // The hash is named twice, in the algorithm number and in the PSS parameters. If the two
    // disagree, or there are no parameters, the answer is unsupported and the key is not used.
    if (!params || params->hash != hash)
        return CERT_SIGNATURE_UNSUPPORTED;
    const CertSigParams &bound = issuer->key_params;
    // A bound.hash of 0 means that the key sets no limits. With a bound salt length of 32, a
    // signature with a salt of 20 is unsupported, while 32 or 48 goes on to the check. A plain RSA
    // key skips this test.
    if (issuer->key_kind == CERT_KEY_RSA_PSS && bound.hash != 0 &&
        (params->hash != bound.hash || params->mgf_hash != bound.mgf_hash || params->salt_length < bound.salt_length))
        return CERT_SIGNATURE_UNSUPPORTED;
    int32_t result = Rsa_VerifyPss(&issuer->public_key, params->hash, params->mgf_hash, params->salt_length, tbs,
                                   tbs_length, signature, signature_length);
    return result == 0 ? CERT_SIGNATURE_OK : result == RSA_UNSUPPORTED ? CERT_SIGNATURE_UNSUPPORTED
                                                                       : CERT_SIGNATURE_MISMATCH;
}

// Checks one signature and nothing else: names, dates and the CA flag are left to the caller. The
// issuer's key kind is looked at first and the scheme must suit it, so an ECDSA algorithm with an
// RSA key is unsupported, not a mismatch. params is used for PSS alone and may be null for other
// schemes.
int32_t Cert_VerifySigned(const Certificate *issuer, uint32_t algorithm, const CertSigParams *params,
                          const uint8_t *tbs, int32_t tbs_length, const uint8_t *signature,
                          int32_t signature_length)
{
    if (!issuer)
        return CERT_SIGNATURE_UNSUPPORTED;
    if (!tbs || tbs_length < 0 || !signature || signature_length < 0)
        return CERT_SIGNATURE_MISMATCH;
    uint32_t scheme = algorithm & DER_ALG_SCHEME_MASK, hash = algorithm & DER_ALG_HASH_MASK;
    switch (issuer->key_kind) {
    case CERT_KEY_RSA:
        if (scheme == DER_ALG_RSA || scheme == DER_ALG_RSA_SIGNATURE) {
            int32_t r = Rsa_VerifyDigest(&issuer->public_key, algorithm, tbs, tbs_length, signature, signature_length);
            return r == 0 ? CERT_SIGNATURE_OK : r == RSA_UNSUPPORTED ? CERT_SIGNATURE_UNSUPPORTED : CERT_SIGNATURE_MISMATCH;
        }
        if (scheme == DER_ALG_RSA_PSS)
            return verify_pss(issuer, hash, params, tbs, tbs_length, signature, signature_length);
        return CERT_SIGNATURE_UNSUPPORTED;
    // A key of this kind takes no scheme but PSS, while a plain RSA key takes PSS as well as its
    // own two schemes.
    case CERT_KEY_RSA_PSS:
        if (scheme == DER_ALG_RSA_PSS)
            return verify_pss(issuer, hash, params, tbs, tbs_length, signature, signature_length);
        return CERT_SIGNATURE_UNSUPPORTED;
    case CERT_KEY_EC_P256:
    case CERT_KEY_EC_P384:
        if (scheme == DER_ALG_ECDSA)
            return verify_ecdsa(issuer, hash, tbs, tbs_length, signature, signature_length);
        return CERT_SIGNATURE_UNSUPPORTED;
    default:
        return CERT_SIGNATURE_UNSUPPORTED;
    }
}
