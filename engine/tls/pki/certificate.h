// certificate.h: X.509 certificates and CRLs read from DER, and the
// operations on their names.
//
// Parsing never copies: every field points into the caller's DER, which
// must stay in place (locked) while the record lives. Beside the parser
// stand the name walk (CertName_Open/Next), name comparison
// (Cert_Compare) and host matching (Cert_MatchHost).
//
// Usage:
//     Certificate *c = Cert_New(0);
//     if (Cert_Parse(c, der, length) != 0) refuse;
//     NameCursor cn = c->subject;
//     CertName_Open(&cn, DER_ATTRIBUTE_COMMON_NAME);
//     const uint8_t *value;
//     for (int32_t n; (n = CertName_Next(&cn, &value)) >= 0;) ...
//     Cert_Free(c);
#pragma once

#include <cstdint>

#include "der.h"

#include "engine/base/dates.h"
#include "engine/tls/crypto/rsa.h"

enum : uint32_t {
    CERT_UNKNOWN_CRITICAL = 1,  // an unrecognised extension is marked critical
    CERT_WEAK_SIGNATURE = 2,    // signed over MD2, MD5 or SHA-1: collisions can be made
    CERT_WEAK_KEY = 4,          // an RSA key below RSA_MIN_MODULUS_BITS: can be factored
    CERT_UNREADABLE = 0x2000000,
};

enum : int32_t { CERT_MATCH = 0, CERT_NO_MATCH = 2 };

// Certificate.name_constraints.
enum : int32_t { CERT_CONSTRAINTS_NONE = 0, CERT_CONSTRAINTS_READ = 1, CERT_CONSTRAINTS_UNREADABLE = 2 };

// The kind of a certificate's subject key (the DER reader's kinds).
enum : int32_t {
    CERT_KEY_OTHER = DER_KEY_OTHER,      // readable, but not one this engine verifies with
    CERT_KEY_RSA = DER_KEY_RSA,          // rsaEncryption
    CERT_KEY_EC_P256 = DER_KEY_EC_P256,  // id-ecPublicKey on prime256v1
    CERT_KEY_EC_P384 = DER_KEY_EC_P384,  // id-ecPublicKey on secp384r1
    CERT_KEY_RSA_PSS = DER_KEY_RSA_PSS,  // id-RSASSA-PSS: an RSA key for PSS signatures only
};

// Results of Cert_VerifySigned.
enum : int32_t { CERT_SIGNATURE_OK = 0, CERT_SIGNATURE_UNSUPPORTED = -400, CERT_SIGNATURE_MISMATCH = -500 };

// A walk over the attributes of one distinguished name.
struct NameCursor {
    const uint8_t *name;      // the Name element (header included)
    int32_t length;           // its total length
    int32_t filter;           // attribute type wanted, DER_ATTRIBUTE_ANY for all, -1 closed
    const uint8_t *at;        // next RDN SET within the Name
    int32_t left;             // bytes from at to the Name's end
    const uint8_t *rdn;       // next attribute within the current SET
    int32_t rdn_left;         // bytes from rdn to the SET's end
    int32_t attribute_type;   // of the attribute last returned
    uint32_t string_type;     // its value's tag
};

struct CrlDistributionPoint {
    int32_t kind;         // 1 full name, 2 name relative to the CRL issuer
    DerBytes name;        // kind 1: the first GeneralName's content; kind 2: the RDN SET
    uint32_t tag;         // kind 1: the GeneralName's tag number (6 URI, 4 directory name ...)
    uint32_t reasons;     // the first eight reason bits, bit i as 1 << i
};

struct PolicyQualifier {
    int32_t kind;         // 0 CPS pointer, 1 user notice, 2 other
    DerBytes first;       // CPS: the URI; user notice: the organization
    DerBytes second;      // user notice: the explicit text
};

struct CertificatePolicy {
    DerBytes oid;
    int32_t qualifier_count;  // 0..4
    PolicyQualifier qualifiers[4];
};

// Where a certificate read from the store came from.
struct CertStoreRef {
    int32_t provider;     // -1 none
    int32_t entry;        // -1 none
};

struct Certificate {
    int32_t list_index;           // index of the list entry it was read from
    CertStoreRef *store;          // present only when made with a store part
    uint32_t flags;               // CERT_UNKNOWN_CRITICAL, CERT_WEAK_SIGNATURE, CERT_WEAK_KEY
    int32_t version;              // 1, 2 or 3
    DerBytes serial;              // INTEGER content, sign octet included
    uint32_t signature_algorithm; // DER_ALG_RSA | hash id, ...
    CertSigParams signature_params;  // RSASSA-PSS parameters, else zero
    NameCursor issuer;
    DateTime not_before;
    DateTime not_after;
    NameCursor subject;
    int32_t key_kind;             // CERT_KEY_*
    RsaKey public_key;            // modulus and exponent when the key is RSA or RSA-PSS
    DerBytes ec_point;            // EC keys: the uncompressed point 04 || x || y
    CertSigParams key_params;     // RSA-PSS keys: the parameters they are bound to (hash 0: unbound)
    DerBytes der;                 // the whole certificate
    DerBytes tbs;                 // the signed part, header included
    DerBytes signature;           // the signature bytes
    DerBytes extensions;          // content of the [3] wrapper
    int32_t ca;                   // 0 no basicConstraints, 1 cA TRUE, 2 cA absent or FALSE
    int32_t path_length;          // -1 when absent or unreadable
    uint32_t key_usage;           // bit i of the keyUsage BIT STRING as 1 << i
    uint32_t extended_key_usage;  // serverAuth 1, clientAuth 2, codeSigning 4, email 8, timeStamping 0x10, OCSP 0x20
    DerBytes subject_alt_name;    // GeneralNames content
    int32_t name_constraints;     // CERT_CONSTRAINTS_*: whether nameConstraints is present and readable
    int32_t name_constraints_critical;  // 1 when that extension is marked critical
    DerBytes name_subtrees;       // when readable: the NameConstraints SEQUENCE content
    int32_t distribution_point_count;  // 0..4
    CrlDistributionPoint distribution_points[4];
    int32_t policy_count;         // 0 or 1
    CertificatePolicy policy;
};

struct Crl {
    uint32_t flags;               // CERT_WEAK_SIGNATURE
    DerBytes der;
    DerBytes tbs;
    DerBytes signature;
    int32_t version;              // 1 or 2
    uint32_t signature_algorithm;
    CertSigParams signature_params;  // RSASSA-PSS parameters, else zero
    NameCursor issuer;
    DateTime this_update;
    DateTime next_update;         // both words -1 when absent
    DerBytes revoked;             // content of revokedCertificates; empty when absent
};

// A zeroed record with CA flag 0, path length -1 and an empty key; with a
// nonzero argument also a store part (provider and entry -1). Null when
// memory runs out.
Certificate *Cert_New(int with_store_part);
// Frees the key's own buffer, the store part and the record.
void Cert_Free(Certificate *cert);
// 0, or CERT_UNREADABLE when the bytes are not a certificate, its RSA
// key is refused by Rsa_CheckPublicKey (too long) or its EC key is not a
// point on its curve; a weak key or signature only sets its flag. A key
// of another kind is kept as CERT_KEY_OTHER.
uint32_t Cert_Parse(Certificate *cert, const uint8_t *der, int32_t length);

// 0 when the signature over tbs verifies with the issuer's public key; -400
// for an algorithm or key this engine does not verify; -500 for a mismatch
// (also for a malformed signature or missing bytes). RSA keys take
// DER_ALG_RSA and DER_ALG_RSA_SIGNATURE (PKCS #1 v1.5) and DER_ALG_RSA_PSS
// with params; RSA-PSS keys only the latter, with the parameters they are
// bound to (the same hashes, at least their salt); EC keys DER_ALG_ECDSA
// with SHA-256, SHA-384 or SHA-512 and the DER SEQUENCE of r and s as the
// signature.
int32_t Cert_VerifySigned(const Certificate *issuer, uint32_t algorithm, const CertSigParams *params,
                          const uint8_t *tbs, int32_t tbs_length, const uint8_t *signature,
                          int32_t signature_length);

// Positions the cursor after the Name's header; 1, or 0 when its length
// cannot be read.
int CertName_Open(NameCursor *cursor, int32_t filter);
// Value length of the next attribute that passes the filter (type and
// string type set in the cursor); -1 at the end or on a malformed Name.
int32_t CertName_Next(NameCursor *cursor, const uint8_t **value);
// 1 when name A (its cursor) and name B are equal, else 0; A's cursor is
// closed afterwards.
int Cert_Compare(NameCursor *a, const uint8_t *b, int32_t b_length);
// CERT_MATCH or CERT_NO_MATCH for a NUL-terminated host. An IPv4 or IPv6
// literal (bare or in brackets) matches only an IP address entry of the
// same bytes; a name matches the DNS names, or the commonNames when there
// are none, where a wildcard is a whole left-most "*" label over no public
// suffix (HostPsl). With check 0 any DNS name or commonName is enough.
int Cert_MatchHost(const Certificate *cert, const char *host, int check);
// The host as an IP address literal (IPv4, or IPv6 bare or in brackets): 4
// or 16 bytes out in network order, or 0 when it is a name.
int32_t Cert_IpLiteral(const char *host, int32_t length, uint8_t out[16]);

// 0, or -1 when the bytes are not a CRL.
int32_t Crl_Parse(Crl *crl, const uint8_t *der, int32_t length);
// One revokedCertificates entry: serial INTEGER content and revocation
// date; anything after them in the entry is ignored. Result = entry size.
int32_t Crl_ReadRevokedEntry(const uint8_t *p, int32_t available, DerBytes *serial, DateTime *date);
