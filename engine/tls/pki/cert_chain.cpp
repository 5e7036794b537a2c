// cert_chain.cpp: signature, usage, revocation and trust checks over a
// chain of certificates, and the search for the store root that issued it.
#include "engine/tls/pki/cert_chain.h"

#include <cstring>

#include "engine/base/dates.h"
#include "engine/base/handle_heap.h"
#include "engine/tls/crypto/hash.h"

namespace {

enum : int32_t {
    CHAIN_MAX_ROOT_CANDIDATES = 16,  // roots of one subject tried for one issuer
    CHAIN_MAX_REVOKED_ENTRIES = 1 << 20,  // revokedCertificates entries read from one CRL
};

const uint8_t OID_SUBJECT_KEY_ID[] = {0x55, 0x1d, 0x0e};
const uint8_t OID_KEY_USAGE[] = {0x55, 0x1d, 0x0f};
const uint8_t OID_EXT_KEY_USAGE[] = {0x55, 0x1d, 0x25};
const uint8_t OID_AUTHORITY_KEY_ID[] = {0x55, 0x1d, 0x23};

// keyUsage bits as the parser stores them (bit i of the BIT STRING).
enum : uint32_t {
    USAGE_DIGITAL_SIGNATURE = 1u << 0,
    USAGE_KEY_ENCIPHERMENT = 1u << 2,
    USAGE_KEY_CERT_SIGN = 1u << 5,
    EXT_USAGE_SERVER_AUTH = 1,
};

// The value (OCTET STRING content) of the extension with this OID; 1 when
// the certificate has it.
int find_extension(const Certificate *cert, const uint8_t *oid_bytes, int32_t oid_length, DerBytes *value)
{
    if (!cert->extensions.bytes || cert->version != 3)
        return 0;
    DerBytes list;
    if (Der_ReadElement(cert->extensions.bytes, cert->extensions.length, DER_SEQUENCE, &list) < 0)
        return 0;
    for (int32_t at = 0; at < list.length;) {
        DerBytes ext, oid;
        int32_t n = Der_ReadElement(list.bytes + at, list.length - at, DER_SEQUENCE, &ext);
        if (n < 0)
            return 0;
        at += n;
        int32_t k = Der_ReadElement(ext.bytes, ext.length, DER_OID, &oid);
        if (k < 0 || oid.length != oid_length || std::memcmp(oid.bytes, oid_bytes, (size_t)oid_length) != 0)
            continue;
        if (k < ext.length && ext.bytes[k] == 0x01) {
            int critical;
            int32_t b = Der_ReadBoolean(ext.bytes + k, ext.length - k, &critical);
            if (b < 0)
                return 0;
            k += b;
        }
        return Der_ReadElement(ext.bytes + k, ext.length - k, DER_OCTET_STRING, value) > 0;
    }
    return 0;
}

// The key identifier of subjectKeyIdentifier, or of authorityKeyIdentifier's
// [0] field; 1 when present.
int key_identifier(const Certificate *cert, bool authority, DerBytes *id)
{
    DerBytes value;
    if (!authority) {
        if (!find_extension(cert, OID_SUBJECT_KEY_ID, 3, &value))
            return 0;
        return Der_ReadElement(value.bytes, value.length, DER_OCTET_STRING, id) == value.length;
    }
    if (!find_extension(cert, OID_AUTHORITY_KEY_ID, 3, &value))
        return 0;
    DerBytes seq;
    if (Der_ReadElement(value.bytes, value.length, DER_SEQUENCE, &seq) != value.length || seq.length < 2 ||
        seq.bytes[0] != 0x80)
        return 0;
    // [0] IMPLICIT OCTET STRING: the class bits are dropped by the reader.
    return Der_ReadElement(seq.bytes, seq.length, 0, id) > 0;
}

bool names_equal(const NameCursor &a, const NameCursor &b)
{
    NameCursor copy = a;
    return Cert_Compare(&copy, b.name, b.length) == 1;
}

bool self_issued(const Certificate *cert) { return names_equal(cert->issuer, cert->subject); }

// MD2 and MD5 signatures can be forged by collision.
bool forgeable_hash(uint32_t algorithm)
{
    uint32_t hash = algorithm & 0xffff;
    return hash == HASH_MD2 || hash == HASH_MD5;
}

// A signature or parse that failed while the heap refused memory failed
// for want of memory, not because of what it read: the verdict becomes
// CHAIN_NO_MEMORY. refusals: HeapRefusals before the work.
uint32_t unless_memory(uint32_t flags, int64_t refusals)
{
    return flags && HeapRefusals != refusals ? CHAIN_NO_MEMORY : flags;
}

uint32_t signature_result(int32_t r, int64_t refusals)
{
    if (r == CERT_SIGNATURE_OK)
        return 0;
    return unless_memory(r == CERT_SIGNATURE_UNSUPPORTED ? CHAIN_UNSUPPORTED_SIGNATURE : CHAIN_BAD_SIGNATURE, refusals);
}

// allow_weak: the certificate is a store root checked against itself, whose
// self-signature protects nothing.
uint32_t verify_signature(const Certificate *cert, const Certificate *issuer, uint32_t options, bool allow_weak)
{
    if (!issuer)
        return 0;
    if (!names_equal(cert->issuer, issuer->subject))
        return CHAIN_NAME_MISMATCH;
    if (cert->signature_algorithm == 0 || (!allow_weak && forgeable_hash(cert->signature_algorithm)))
        return CHAIN_UNSUPPORTED_SIGNATURE;
    int64_t refusals = HeapRefusals;
    uint32_t flags = signature_result(Cert_VerifySigned(issuer, cert->signature_algorithm, &cert->signature_params,
                                                        cert->tbs.bytes, cert->tbs.length,
                                                        cert->signature.bytes, cert->signature.length),
                                      refusals);
    if ((options & CHAIN_OPT_LOOP) && names_equal(cert->subject, issuer->issuer))
        flags |= CHAIN_NAME_MISMATCH;
    return flags;
}

uint32_t role_purpose(int32_t role) { return role == CHAIN_ROLE_SERVER ? CERT_PURPOSE_SERVER : CERT_PURPOSE_CLIENT; }

int32_t provider_index(const CertStore *store, const CertProvider *provider)
{
    for (int32_t i = 0; i < CERT_STORE_PROVIDERS; i++)
        if (store->providers && store->providers[i] == provider)
            return i;
    return -1;
}

// ---- Store roots of one subject -------------------------------------------

struct Candidates {
    const CertStore *store;
    int32_t count;
    int32_t provider[CHAIN_MAX_ROOT_CANDIDATES];
    int32_t id[CHAIN_MAX_ROOT_CANDIDATES];
};

int collect_candidate(CertProvider *provider, uintptr_t, int32_t entry_id, void *context)
{
    Candidates *c = static_cast<Candidates *>(context);
    int32_t index = provider_index(c->store, provider);
    if (index < 0)
        return 0;
    c->provider[c->count] = index;
    c->id[c->count] = entry_id;
    return ++c->count == CHAIN_MAX_ROOT_CANDIDATES;
}

// The roots whose subject is this name: a walk result (0 or -5 with the
// candidates filled in, another error as it came).
int32_t find_roots(CertStore *store, const NameCursor &name, Candidates *out)
{
    out->store = store;
    out->count = 0;
    StoreFilter filter = {1u << CERT_CLASS_ROOT, STORE_MATCH_SUBJECT, name.name, name.length, collect_candidate, out};
    int32_t r = CertStore_Walk(store->providers, store->sessions, &filter);
    return r == CERT_STORE_NONE && out->count > 0 ? 0 : r;
}

uint32_t fetch_error(int32_t r) { return r == CERT_STORE_NO_MEMORY ? CHAIN_NO_MEMORY : CHAIN_STORE_FAILED; }

// A parsed store record; the DER stays locked in the provider until release.
struct StoreCert {
    CertStore *store = nullptr;
    int32_t provider = -1, id = -1;
    StoreEntry entry = {};
    Certificate *cert = nullptr;
    bool fetched = false;

    // 0, or a fetch or parse flag.
    uint32_t load(CertStore *s, int32_t p, int32_t i)
    {
        store = s, provider = p, id = i;
        int32_t r = CertStore_GetRecord(store, provider, id, &entry);
        if (r != CERT_STORE_OK)
            return fetch_error(r);
        fetched = true;
        cert = Cert_New(1);
        if (!cert)
            return CHAIN_NO_MEMORY;
        int64_t refusals = HeapRefusals;
        if (Cert_Parse(cert, entry.der, entry.der_length) != 0)
            return unless_memory(CHAIN_UNREADABLE, refusals);
        cert->store->provider = provider;
        cert->store->entry = id;
        return 0;
    }
    ~StoreCert()
    {
        Cert_Free(cert);
        if (fetched)
            CertStore_ReleaseRecord(store, provider, id, &entry);
    }
};

bool outside_validity(const Certificate *cert, const DateTime *now)
{
    return !now || Date_Compare(now, &cert->not_before, DATE_LESS) ||
           Date_Compare(now, &cert->not_after, DATE_GREATER);
}

// ---- Revocation -----------------------------------------------------------

struct CrlFind {
    const CertStore *store;
    uint32_t flags;      // a fetch failure
    int32_t provider, id;
};

int find_crl(CertProvider *provider, uintptr_t session, int32_t entry_id, void *context)
{
    CrlFind *f = static_cast<CrlFind *>(context);
    StoreEntry entry = {};
    int32_t r = provider->get(provider, session, entry_id, &entry);
    if (r == CERT_STORE_NONE)
        return 0;  // gone since the match: look further
    if (r != CERT_STORE_OK) {
        f->flags = fetch_error(r);
        return 1;
    }
    provider->release(provider, session, entry_id, &entry);
    f->provider = provider_index(f->store, provider);
    f->id = entry_id;
    return f->provider >= 0;
}

// Whether the CRL was signed by its issuer: the chain's next certificate
// when known, else a store root of the CRL's issuer name.
bool crl_trusted(const Crl &crl, const Certificate *issuer, CertStore *store, uint32_t *flags)
{
    if (forgeable_hash(crl.signature_algorithm) || crl.signature_algorithm == 0)
        return false;
    auto signed_by = [&](const Certificate *c) {
        if (!names_equal(crl.issuer, c->subject))
            return false;
        int64_t refusals = HeapRefusals;
        uint32_t r = signature_result(Cert_VerifySigned(c, crl.signature_algorithm, &crl.signature_params, crl.tbs.bytes,
                                                        crl.tbs.length, crl.signature.bytes, crl.signature.length),
                                      refusals);
        *flags |= r & CHAIN_NO_MEMORY;
        return r == 0;
    };
    if (issuer)
        return signed_by(issuer);
    Candidates roots;
    int32_t r = find_roots(store, crl.issuer, &roots);
    if (r != CERT_STORE_OK) {
        if (r != CERT_STORE_NONE)
            *flags |= fetch_error(r);
        return false;
    }
    for (int32_t i = 0; i < roots.count; i++) {
        StoreCert root;
        uint32_t f = root.load(store, roots.provider[i], roots.id[i]);
        if (f == CHAIN_NO_MEMORY || f == CHAIN_STORE_FAILED)
            *flags |= f;
        if (f == 0 && signed_by(root.cert))
            return true;
    }
    return false;
}

uint32_t check_revocation(const Certificate *cert, const Certificate *issuer, int32_t role, const DateTime *now,
                          CertStore *store)
{
    if (!(store->flags & CERT_STORE_OPEN) || !store->providers)
        return CHAIN_STORE_FAILED;
    CrlFind find = {store, 0, -1, -1};
    StoreFilter filter = {1u << CERT_CLASS_CRL, STORE_MATCH_ISSUER, cert->issuer.name, cert->issuer.length,
                          find_crl, &find};
    int32_t r = CertStore_Walk(store->providers, store->sessions, &filter);
    if (find.flags)
        return find.flags;
    if (r == CERT_STORE_NO_MEMORY)
        return CHAIN_NO_MEMORY;
    if (r == CERT_STORE_NONE || find.provider < 0)
        return CHAIN_REVOCATION_UNKNOWN;
    if (r != CERT_STORE_OK)
        return CHAIN_STORE_FAILED;

    StoreEntry entry = {};
    r = CertStore_GetRecord(store, find.provider, find.id, &entry);
    if (r == CERT_STORE_NONE)
        return CHAIN_REVOCATION_UNKNOWN;
    if (r != CERT_STORE_OK)
        return fetch_error(r);
    uint32_t flags = 0;
    Crl crl;
    std::memset(&crl, 0, sizeof crl);
    if (!(entry.purposes & role_purpose(role))) {
        flags = CHAIN_REVOCATION_UNKNOWN;
    } else if (int64_t refusals = HeapRefusals; Crl_Parse(&crl, entry.der, entry.der_length) != 0) {
        flags = unless_memory(CHAIN_UNREADABLE, refusals);
    } else if (!crl_trusted(crl, issuer, store, &flags) || !now || crl.next_update.days == -1 ||
               !Date_Compare(now, &crl.next_update, DATE_LESS) ||
               Date_Compare(now, &crl.this_update, DATE_LESS)) {
        // Unsigned by its issuer, out of date, or no time to judge by.
        flags |= CHAIN_REVOCATION_UNKNOWN;
    } else {
        int32_t seen = 0;
        for (int32_t at = 0; at < crl.revoked.length;) {
            DerBytes serial;
            DateTime date;
            int32_t n = Crl_ReadRevokedEntry(crl.revoked.bytes + at, crl.revoked.length - at, &serial, &date);
            if (n <= 0 || ++seen > CHAIN_MAX_REVOKED_ENTRIES) {
                flags |= CHAIN_UNREADABLE;
                break;
            }
            at += n;
            if (serial.length == cert->serial.length &&
                std::memcmp(serial.bytes, cert->serial.bytes, (size_t)serial.length) == 0) {
                flags |= CHAIN_REVOKED;
                break;
            }
        }
    }
    CertStore_ReleaseRecord(store, find.provider, find.id, &entry);
    return flags;
}

// ---- Weak keys and signatures ---------------------------------------------

// A short RSA key can be factored, a SHA-1 signature forged by a chosen-
// prefix collision: a server chain with either is refused. A self-issued
// certificate's own signature is exempt: a root is trusted for being in
// the store, and a self-signed server certificate by a person's answer,
// never by that signature.
uint32_t weakness(const Certificate *cert)
{
    uint32_t flags = 0;
    if (cert->key_kind == CERT_KEY_RSA || cert->key_kind == CERT_KEY_RSA_PSS) {
        const RsaPart &modulus = cert->public_key.part[RSA_MODULUS];
        if ((cert->flags & CERT_WEAK_KEY) || Rsa_BitLength(modulus.bytes, modulus.length) < CHAIN_MIN_RSA_BITS)
            flags |= CHAIN_WEAK_KEY;
    }
    if ((cert->signature_algorithm & 0xffff) == HASH_SHA1 && !self_issued(cert))
        flags |= CHAIN_WEAK_SIGNATURE;
    return flags;
}

// ---- Usage ----------------------------------------------------------------

// issuer: the certificate that signed cert when known (it verifies CRLs);
// store_root: cert is the trusted root itself, which may be an old v1 one.
uint32_t check_usage(const Certificate *cert, const Certificate *issuer, int32_t role, uint32_t options,
                     int32_t depth, const char *host, const DateTime *now, CertStore *store, bool store_root)
{
    uint32_t flags = 0;
    if (outside_validity(cert, now))
        flags |= CHAIN_EXPIRED;

    DerBytes ext;
    bool has_key_usage = find_extension(cert, OID_KEY_USAGE, 3, &ext);
    uint32_t usage = cert->key_usage;
    bool is_ca = cert->ca == 1;
    if (depth > 0) {
        if ((options & CHAIN_OPT_KEY_USAGE) && has_key_usage && !(is_ca && (usage & USAGE_KEY_CERT_SIGN)))
            flags |= CHAIN_KEY_USAGE;
    } else {
        if (role == CHAIN_ROLE_SERVER && (!host || Cert_MatchHost(cert, host, 1) != CERT_MATCH))
            flags |= CHAIN_HOST_MISMATCH;
        // An RSA server key is used for key exchange by encryption; a
        // client key, and any key that cannot encrypt, signs.
        bool rsa_key = cert->key_kind == CERT_KEY_RSA;
        uint32_t needed = role == CHAIN_ROLE_SERVER && rsa_key ? USAGE_KEY_ENCIPHERMENT : USAGE_DIGITAL_SIGNATURE;
        if ((options & CHAIN_OPT_KEY_USAGE) && has_key_usage &&
            (!(usage & needed) || (!is_ca && (usage & USAGE_KEY_CERT_SIGN))))
            flags |= CHAIN_KEY_USAGE;
    }

    if ((options & CHAIN_OPT_BASIC_CONSTRAINTS) && depth > 0 &&
        !((options & CHAIN_OPT_SKIP_SELF_SIGNED_CA) && self_issued(cert))) {
        if (cert->version < 3) {
            // An old certificate cannot say it is a CA: only a trusted root may issue.
            if (!store_root)
                flags |= CHAIN_BASIC_CONSTRAINTS;
        } else if (!is_ca || (cert->path_length != -1 && depth - 1 > cert->path_length)) {
            flags |= CHAIN_BASIC_CONSTRAINTS;
        }
    }

    if (role == CHAIN_ROLE_SERVER && (options & CHAIN_OPT_EXTENDED_USAGE) &&
        find_extension(cert, OID_EXT_KEY_USAGE, 3, &ext) && !(cert->extended_key_usage & EXT_USAGE_SERVER_AUTH))
        flags |= CHAIN_KEY_USAGE;
    // Either role: a CRL counts for the roles its store entry is trusted for.
    if ((options & CHAIN_OPT_REVOCATION) && store)
        flags |= check_revocation(cert, issuer, role, now, store);
    if (cert->flags & CERT_UNKNOWN_CRITICAL)
        flags |= CHAIN_CRITICAL_EXTENSION;
    if (role == CHAIN_ROLE_SERVER)
        flags |= weakness(cert);
    return flags;
}

int32_t role_of(const CertList *list) { return CertList_Type(list) == CERT_LIST_SERVER ? CHAIN_ROLE_SERVER : CHAIN_ROLE_CLIENT; }

uint32_t entry_flags(const CertList *list, int32_t index)
{
    CertListEntry entry;
    return CertList_GetEntry(list, index, &entry) ? entry.verification : 0;
}

bool store_root_entry(const CertList *list, int32_t index)
{
    CertListEntry entry;
    return CertList_GetEntry(list, index, &entry) && (entry.flags & CERT_ENTRY_FROM_STORE) &&
           (entry.flags & CERT_ENTRY_CLASS_MASK) == CERT_CLASS_ROOT;
}

// ---- Name constraints -----------------------------------------------------

enum : int32_t {
    CONSTRAINT_SUBTREES_MAX = 128,  // subtrees read from one nameConstraints
    CONSTRAINT_NAMES_MAX = 512,     // names of one certificate held against them
    CONSTRAINT_CHAIN_MAX = CERT_CHAIN_MAX_DEPTH + 1,  // certificates of a list examined
    IP_V4_SUBTREE = 8,              // an IPv4 subtree: address and mask
    IP_V6_SUBTREE = 32,             // an IPv6 subtree
    LITERAL_TEXT_MAX = 64,          // a commonName longer than this is no address literal
};

// GeneralName identifiers ([n] IMPLICIT): the two forms understood.
enum : uint8_t { NAME_DNS = 0x82, NAME_IP = 0x87 };
// NameConstraints fields and GeneralSubtree's bounds.
enum : uint8_t { SUBTREES_PERMITTED = 0xa0, SUBTREES_EXCLUDED = 0xa1, SUBTREE_MINIMUM = 0x80, SUBTREE_MAXIMUM = 0x81 };

struct Subtree {
    bool excluded;
    uint8_t form;   // NAME_DNS or NAME_IP
    DerBytes base;
};

struct Subtrees {
    int32_t count;
    Subtree tree[CONSTRAINT_SUBTREES_MAX];
};

uint8_t fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? (uint8_t)(c + 32) : c; }

bool same_text(const uint8_t *a, const uint8_t *b, int32_t n)
{
    for (int32_t k = 0; k < n; k++)
        if (fold(a[k]) != fold(b[k]))
            return false;
    return true;
}

// A DNS name within a DNS subtree: the base itself or a name under it; a
// base with a leading dot stands for the names under it only, an empty
// base for every name. One trailing dot of either is dropped.
bool dns_within(const uint8_t *name, int32_t n, const uint8_t *base, int32_t b)
{
    if (n > 0 && name[n - 1] == '.')
        n--;
    if (b > 0 && base[b - 1] == '.')
        b--;
    if (b == 0)
        return true;
    if (base[0] == '.')
        return n > b && same_text(name + n - b, base, b);
    if (n == b)
        return same_text(name, base, b);
    return n > b && name[n - b - 1] == '.' && same_text(name + n - b, base, b);
}

// A wildcard name ("*.example.test") reaches a subtree one label under its
// suffix ("bad.example.test"): an excluded subtree it reaches excludes it.
bool wildcard_reaches(const uint8_t *name, int32_t n, const uint8_t *base, int32_t b)
{
    if (n < 3 || name[0] != '*' || name[1] != '.')
        return false;
    if (n > 0 && name[n - 1] == '.')
        n--;
    if (b > 0 && base[b - 1] == '.')
        b--;
    if (b > 0 && base[0] == '.')
        base++, b--;
    const int32_t suffix = n - 2;
    if (b <= suffix + 1 || base[b - suffix - 1] != '.' || !same_text(base + b - suffix, name + 2, suffix))
        return false;
    return std::memchr(base, '.', (size_t)(b - suffix - 1)) == nullptr;
}

// An address within an IP subtree: the base is address and mask of the
// same family (8 or 32 bytes).
bool ip_within(const uint8_t *address, int32_t n, const uint8_t *base, int32_t b)
{
    if (b != 2 * n)
        return false;
    for (int32_t k = 0; k < n; k++)
        if ((address[k] & base[n + k]) != (base[k] & base[n + k]))
            return false;
    return true;
}

// The subtrees of a certificate's nameConstraints: 0, or
// CHAIN_NAME_CONSTRAINTS when they cannot be read, are too many, or a
// critical extension holds a form not understood (a form not understood
// in a non-critical one is left out).
uint32_t read_subtrees(const Certificate *cert, Subtrees *out)
{
    out->count = 0;
    if (cert->name_constraints == CERT_CONSTRAINTS_UNREADABLE)
        return CHAIN_NAME_CONSTRAINTS;
    const DerBytes &all = cert->name_subtrees;
    for (int32_t at = 0; at < all.length;) {
        uint32_t tag;
        int32_t length;
        int32_t h = Der_ReadHeader(all.bytes + at, all.length - at, &tag, &length);
        uint8_t field = all.bytes[at];
        if (h < 0 || (field != SUBTREES_PERMITTED && field != SUBTREES_EXCLUDED) || length == 0)
            return CHAIN_NAME_CONSTRAINTS;
        const uint8_t *list = all.bytes + at + h;
        at += h + length;
        for (int32_t k = 0; k < length;) {
            DerBytes subtree;
            int32_t n = Der_ReadElement(list + k, length - k, DER_SEQUENCE, &subtree);
            if (n < 0 || subtree.length == 0)
                return CHAIN_NAME_CONSTRAINTS;
            k += n;
            uint32_t base_tag;
            int32_t base_length;
            int32_t bh = Der_ReadHeader(subtree.bytes, subtree.length, &base_tag, &base_length);
            if (bh < 0)
                return CHAIN_NAME_CONSTRAINTS;
            uint8_t form = subtree.bytes[0];
            DerBytes base = {subtree.bytes + bh, base_length};
            // Only the default minimum (0) and no maximum are defined.
            int32_t rest = bh + base_length;
            bool bounded = false;
            while (rest < subtree.length) {
                uint32_t bound_tag;
                int32_t bound_length;
                int32_t b = Der_ReadHeader(subtree.bytes + rest, subtree.length - rest, &bound_tag, &bound_length);
                if (b < 0)
                    return CHAIN_NAME_CONSTRAINTS;
                uint8_t id = subtree.bytes[rest];
                bool zero = bound_length == 1 && subtree.bytes[rest + b] == 0;
                if (id != SUBTREE_MINIMUM || !zero)
                    bounded = true;
                rest += b + bound_length;
            }
            bool understood = !bounded && (form == NAME_DNS || (form == NAME_IP && (base_length == IP_V4_SUBTREE || base_length == IP_V6_SUBTREE)));
            if (!understood) {
                if (cert->name_constraints_critical)
                    return CHAIN_NAME_CONSTRAINTS;
                continue;
            }
            if (out->count == CONSTRAINT_SUBTREES_MAX)
                return CHAIN_NAME_CONSTRAINTS;
            out->tree[out->count++] = {field == SUBTREES_EXCLUDED, form, base};
        }
    }
    return 0;
}

// One name against the subtrees: true when it is allowed (within a
// permitted subtree of its form, or there is none, and within no excluded one).
bool name_allowed(const Subtrees &s, uint8_t form, const uint8_t *name, int32_t n)
{
    bool restricted = false, permitted = false;
    for (int32_t i = 0; i < s.count; i++) {
        const Subtree &t = s.tree[i];
        if (t.form != form)
            continue;
        bool within = form == NAME_DNS ? dns_within(name, n, t.base.bytes, t.base.length)
                                       : ip_within(name, n, t.base.bytes, t.base.length);
        if (t.excluded) {
            if (within || (form == NAME_DNS && wildcard_reaches(name, n, t.base.bytes, t.base.length)))
                return false;
        } else {
            restricted = true;
            permitted |= within;
        }
    }
    return !restricted || permitted;
}

// The names of cert against the subtrees: 0 or CHAIN_NAME_CONSTRAINTS.
// host_names: the end entity of a server chain, whose commonNames stand
// for host names when it has no DNS entry.
uint32_t names_allowed(const Subtrees &s, const Certificate *cert, bool host_names)
{
    const DerBytes &san = cert->subject_alt_name;
    bool has_dns = false;
    int32_t seen = 0;
    for (int32_t at = 0; san.bytes && at < san.length;) {
        uint32_t tag;
        int32_t length;
        int32_t h = Der_ReadHeader(san.bytes + at, san.length - at, &tag, &length);
        if (h < 0 || ++seen > CONSTRAINT_NAMES_MAX)
            return CHAIN_NAME_CONSTRAINTS;
        uint8_t form = san.bytes[at];
        const uint8_t *value = san.bytes + at + h;
        at += h + length;
        has_dns |= form == NAME_DNS;
        if ((form == NAME_DNS || form == NAME_IP) && !name_allowed(s, form, value, length))
            return CHAIN_NAME_CONSTRAINTS;
    }
    if (!host_names || has_dns)
        return 0;
    NameCursor cn = cert->subject;
    if (!CertName_Open(&cn, DER_ATTRIBUTE_COMMON_NAME))
        return 0;
    const uint8_t *value;
    for (int32_t n; (n = CertName_Next(&cn, &value)) >= 0;) {
        if (++seen > CONSTRAINT_NAMES_MAX)
            return CHAIN_NAME_CONSTRAINTS;
        // An address literal is never matched as a host by its commonName.
        char text[LITERAL_TEXT_MAX];
        uint8_t address[16];
        if (n < (int32_t)sizeof text) {
            std::memcpy(text, value, (size_t)n);
            text[n] = 0;
            if (Cert_IpLiteral(text, n, address) > 0)
                continue;
        }
        if (!name_allowed(s, NAME_DNS, value, n))
            return CHAIN_NAME_CONSTRAINTS;
    }
    return 0;
}

}  // namespace

uint32_t CertChain_CheckNameConstraints(CertList *list)
{
    int32_t n = CertList_Length(list);
    if (n > CONSTRAINT_CHAIN_MAX)
        n = CONSTRAINT_CHAIN_MAX;
    Certificate *certs[CONSTRAINT_CHAIN_MAX] = {};
    uint32_t gathered = 0;
    // A certificate that cannot be read was reported by the chain check; one
    // not read for want of memory or a failed store leaves its constraints
    // unchecked, which the result says.
    for (int32_t i = 0; i < n; i++) {
        int64_t refusals = HeapRefusals;
        uint32_t r = CertList_GetCertificate(list, i, &certs[i]);
        if (r) {
            certs[i] = nullptr;
            gathered |= unless_memory(r, refusals) & (CHAIN_NO_MEMORY | CHAIN_STORE_FAILED);
        }
    }
    const bool server = CertList_Type(list) == CERT_LIST_SERVER;
    Subtrees *s = nullptr;  // made for the first issuer with constraints
    for (int32_t k = 1; k < n; k++) {
        const Certificate *issuer = certs[k];
        if (!issuer || issuer->name_constraints == CERT_CONSTRAINTS_NONE)
            continue;
        if (!s && !(s = static_cast<Subtrees *>(Heap_Alloc(sizeof(Subtrees))))) {
            gathered |= CHAIN_NO_MEMORY;
            break;
        }
        uint32_t bad = read_subtrees(issuer, s);
        if (bad) {
            CertList_AddVerification(list, k, bad);
            gathered |= bad;
            continue;
        }
        for (int32_t i = 0; i < k; i++) {
            const Certificate *below = certs[i];
            if (!below || (i > 0 && self_issued(below)))
                continue;
            uint32_t f = names_allowed(*s, below, server && i == 0);
            CertList_AddVerification(list, i, f);
            gathered |= f;
        }
    }
    Heap_Free(s);
    for (int32_t i = 0; i < n; i++)
        if (certs[i])
            CertList_ReleaseCertificate(list, certs[i]);
    return gathered;
}

uint32_t Cert_VerifySignature(const Certificate *cert, const Certificate *issuer, uint32_t options)
{
    return verify_signature(cert, issuer, options, false);
}

uint32_t Cert_CheckUsage(const Certificate *cert, int32_t role, uint32_t options, int32_t depth, const char *host,
                         const DateTime *now, CertStore *store)
{
    return check_usage(cert, nullptr, role, options, depth, host, now, store, false);
}

uint32_t CertChain_Verify(CertList *list, uint32_t options, const char *host, const DateTime *now, CertStore *store)
{
    int32_t role = role_of(list);
    int32_t n = CertList_Length(list);
    if (n <= 0)
        return CHAIN_UNREADABLE;
    Certificate *cert = nullptr;
    int64_t refusals = HeapRefusals;
    uint32_t r = CertList_GetCertificate(list, 0, &cert);
    if (r)
        return unless_memory(r | CHAIN_UNREADABLE, refusals);
    uint32_t gathered = 0;
    for (int32_t i = 0; i < n - 1; i++) {
        Certificate *issuer = nullptr;
        refusals = HeapRefusals;
        if (CertList_GetCertificate(list, i + 1, &issuer)) {
            CertList_ReleaseCertificate(list, cert);
            return gathered | unless_memory(CHAIN_UNREADABLE, refusals);
        }
        uint32_t flags = verify_signature(cert, issuer, options, false) |
                         check_usage(cert, issuer, role, options, i, host, now, store, false);
        CertList_ReleaseCertificate(list, cert);
        CertList_AddVerification(list, i, flags);
        gathered |= entry_flags(list, i);
        cert = issuer;
    }
    bool root = store_root_entry(list, n - 1);
    const Certificate *self = self_issued(cert) ? cert : nullptr;
    uint32_t flags = check_usage(cert, self, role, options, n - 1, host, now, store, root);
    if (self)
        flags |= verify_signature(cert, cert, 0, root);
    CertList_ReleaseCertificate(list, cert);
    CertList_AddVerification(list, n - 1, flags);
    return gathered | entry_flags(list, n - 1);
}

uint32_t CertStore_FindIssuer(CertStore *store, const Certificate *cert, int32_t role, uint32_t options,
                              const DateTime *now, int32_t *provider, int32_t *id)
{
    (void)options;
    *provider = -1;
    *id = -1;
    if (!store || !(store->flags & CERT_STORE_OPEN) || !store->providers)
        return CHAIN_STORE_FAILED;
    Candidates roots;
    int32_t r = find_roots(store, cert->issuer, &roots);
    if (r == CERT_STORE_NONE)
        return CHAIN_NO_ROOT;
    if (r != CERT_STORE_OK)
        return fetch_error(r);

    // A renewed or cross-signed root may share the subject: try each, the
    // one whose key identifier the certificate names first, and keep the
    // best (no flags; else a signature that verifies; else the first).
    DerBytes wanted;
    bool has_wanted = key_identifier(cert, true, &wanted);
    int32_t best = -1, best_rank = 0;
    uint32_t best_flags = 0;
    for (int32_t i = 0; i < roots.count; i++) {
        StoreCert root;
        uint32_t flags = root.load(store, roots.provider[i], roots.id[i]);
        bool verified = false, key_match = false;
        if (flags == 0) {
            uint32_t signature = verify_signature(cert, root.cert, 0, false);
            verified = signature == 0;
            DerBytes own;
            key_match = has_wanted && key_identifier(root.cert, false, &own) && own.length == wanted.length &&
                        std::memcmp(own.bytes, wanted.bytes, (size_t)own.length) == 0;
            if (!(root.entry.purposes & role_purpose(role)))
                flags = CHAIN_UNTRUSTED_ISSUER;
            else
                flags = signature | (outside_validity(root.cert, now) ? CHAIN_ROOT_EXPIRED : 0);
        }
        int32_t rank = (flags == 0 ? 0 : verified ? 2 : 4) + (key_match ? 0 : 1);
        if (best < 0 || rank < best_rank) {
            best = i, best_rank = rank, best_flags = flags;
            if (rank == 0)
                break;
        }
    }
    *provider = roots.provider[best];
    *id = roots.id[best];
    return best_flags;
}

uint32_t CertStore_VerifyServerChain(CertStore *store, CertList *list, uint32_t options, const char *host,
                                     const DateTime *now)
{
    if (!store || !(store->flags & CERT_STORE_OPEN) || !store->providers)
        return CHAIN_STORE_FAILED;
    uint32_t flags = CertChain_Verify(list, options, host, now, store);
    int32_t n = CertList_Length(list);
    int32_t role = role_of(list);
    Certificate *last = nullptr;
    int64_t refusals = HeapRefusals;
    // A chain whose root was not searched for is never left looking clean.
    if (n <= 0 || CertList_GetCertificate(list, n - 1, &last))
        return flags | unless_memory(CHAIN_UNREADABLE, refusals);
    int32_t provider, id;
    flags |= CertStore_FindIssuer(store, last, role, options, now, &provider, &id);
    bool last_self_signed = self_issued(last);
    CertList_ReleaseCertificate(list, last);
    if (provider < 0)
        return flags | CertChain_CheckNameConstraints(list);

    StoreCert root;
    uint32_t root_flags = root.load(store, provider, id);
    if (root_flags == CHAIN_NO_MEMORY || root_flags == CHAIN_STORE_FAILED)
        return flags | root_flags;
    if (root_flags == 0) {
        uint32_t root_options = last_self_signed ? options & ~CHAIN_OPT_BASIC_CONSTRAINTS : options;
        root_flags = verify_signature(root.cert, root.cert, 0, true) |
                     check_usage(root.cert, root.cert, role, root_options, n, nullptr, now, store, true);
    }
    if (!last_self_signed) {
        int32_t index = CertList_AddDer(list, root.entry.der, root.entry.der_length,
                                        CERT_ENTRY_OWNED | CERT_ENTRY_FROM_STORE | (root.entry.cls & CERT_ENTRY_CLASS_MASK));
        if (index < 0)
            root_flags = CHAIN_NO_MEMORY;
        else
            CertList_AddVerification(list, index, root_flags);
    }
    return flags | root_flags | CertChain_CheckNameConstraints(list);
}

int32_t CertChain_BuildPath(const uint8_t *const *der, const int32_t *length, int32_t count, int32_t *order)
{
    if (count <= 0)
        return 0;
    if (count > CHAIN_PATH_MAX)
        count = CHAIN_PATH_MAX;
    Certificate *certs[CHAIN_PATH_MAX] = {};
    bool readable = true, memory = true;
    for (int32_t i = 0; i < count && memory; i++) {
        certs[i] = Cert_New(0);
        memory = certs[i] != nullptr;
        readable = readable && memory && Cert_Parse(certs[i], der[i], length[i]) == 0;
    }
    int32_t n = 0;
    if (!memory) {
        n = -1;
    } else if (!readable) {
        for (n = 0; n < count; n++)
            order[n] = n;
    } else {
        bool used[CHAIN_PATH_MAX] = {true};
        order[n++] = 0;
        while (n < count && !self_issued(certs[order[n - 1]])) {
            // The issuers by name; signatures decide only between several.
            const Certificate *cert = certs[order[n - 1]];
            int32_t named[CHAIN_PATH_MAX], names = 0;
            for (int32_t k = 0; k < count; k++)
                if (!used[k] && names_equal(cert->issuer, certs[k]->subject))
                    named[names++] = k;
            int32_t next = names > 0 ? named[0] : -1;
            for (int32_t k = 0; names > 1 && k < names; k++) {
                if (verify_signature(cert, certs[named[k]], 0, false) == 0) {
                    next = named[k];
                    break;
                }
            }
            if (next < 0)
                break;
            used[next] = true;
            order[n++] = next;
        }
    }
    for (int32_t i = 0; i < count; i++)
        if (certs[i])
            Cert_Free(certs[i]);
    return n;
}
