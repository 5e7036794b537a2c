// cert_chain.h: checking a chain of certificates held in a CertList.
//
// Everything found is reported as bits of one flags word (CHAIN_*); the
// check never decides by itself whether a chain is acceptable. Each
// certificate's own flags are also ORed into its list entry so that a
// caller can show which certificate is at fault.
#pragma once

#include <cstdint>

#include "engine/tls/pki/cert_list.h"
#include "engine/tls/pki/cert_store.h"

// Options.
enum : uint32_t {
    CHAIN_OPT_NAME_ONLY = 0x1,        // ignored: the host is always compared
    CHAIN_OPT_KEY_USAGE = 0x2,
    CHAIN_OPT_BASIC_CONSTRAINTS = 0x4,
    CHAIN_OPT_REVOCATION = 0x8,
    CHAIN_OPT_EXTENDED_USAGE = 0x10,
    CHAIN_OPT_LOOP = 0x20,
    CHAIN_OPT_SKIP_SELF_SIGNED_CA = 0x40,
    CHAIN_OPT_NAME_ONLY_TOO = 0x80,
    CHAIN_OPT_DEFAULT = 0x17,
};

// Result flags.
enum : uint32_t {
    CHAIN_NO_ROOT = 0x1,
    CHAIN_HOST_MISMATCH = 0x2,
    CHAIN_EXPIRED = 0x4,
    CHAIN_ROOT_EXPIRED = 0x8,
    CHAIN_REVOCATION_UNKNOWN = 0x100,
    CHAIN_REVOKED = 0x200,
    CHAIN_WEAK_KEY = 0x400,              // server chains: an RSA key below CHAIN_MIN_RSA_BITS
    CHAIN_WEAK_SIGNATURE = 0x800,        // server chains: a certificate below its root signed over SHA-1
    CHAIN_BASIC_CONSTRAINTS = 0x10000,
    CHAIN_KEY_USAGE = 0x20000,
    CHAIN_NAME_CONSTRAINTS = 0x40000,    // a name outside an issuer's constraints, or a constraint not understood
    CHAIN_CRITICAL_EXTENSION = 0x80000,
    CHAIN_NO_MEMORY = 0x1000000,
    CHAIN_UNREADABLE = 0x2000000,
    CHAIN_STORE_FAILED = 0x4000000,
    CHAIN_BAD_SIGNATURE = 0x8000000,
    CHAIN_UNTRUSTED_ISSUER = 0x10000000,
    CHAIN_UNSUPPORTED_SIGNATURE = 0x20000000,
    CHAIN_NAME_MISMATCH = 0x40000000,
};

// Flags no person's answer can accept: the chain is refused outright, as
// current clients refuse it.
constexpr uint32_t CHAIN_REFUSED_ALWAYS = CHAIN_WEAK_KEY | CHAIN_WEAK_SIGNATURE | CHAIN_NAME_CONSTRAINTS;

// RSA keys of a server chain shorter than this are weak (CHAIN_WEAK_KEY).
enum : int32_t { CHAIN_MIN_RSA_BITS = 2048 };

enum : int32_t { CHAIN_ROLE_SERVER = 1, CHAIN_ROLE_CLIENT = 2 };

// cert's signature by issuer (0 without an issuer): the names must chain, an
// MD2 or MD5 signature is never accepted (CHAIN_UNSUPPORTED_SIGNATURE).
uint32_t Cert_VerifySignature(const Certificate *cert, const Certificate *issuer, uint32_t options);
// Validity, key usage, basic constraints, extended key usage, revocation and
// critical extensions of one certificate at a depth of its chain. The end
// entity of a server chain is always compared with host (a missing host is a
// mismatch). An issuer that is not a store root must be a version 3 CA. An
// RSA server key must allow keyEncipherment, any other end-entity key
// digitalSignature. A CRL counts only when its issuer's signature verifies
// and the time is within its thisUpdate and nextUpdate.
uint32_t Cert_CheckUsage(const Certificate *cert, int32_t role, uint32_t options, int32_t depth,
                         const char *host, const DateTime *now, CertStore *store);
// Checks every certificate of the list against the next; ORs each one's
// flags into its entry and returns them all ORed together.
uint32_t CertChain_Verify(CertList *list, uint32_t options, const char *host, const DateTime *now,
                          CertStore *store);
// The store root (class 0) that issued cert: every root of the issuer's name
// is tried, the one whose key identifier cert names first, and the best is
// reported (provider and id, -1 when none).
uint32_t CertStore_FindIssuer(CertStore *store, const Certificate *cert, int32_t role, uint32_t options,
                              const DateTime *now, int32_t *provider, int32_t *id);
// CertChain_Verify, then the root search; the root found is checked and,
// unless the chain ends in a self-signed certificate, appended to the list
// as an owned copy marked CERT_ENTRY_FROM_STORE. Last, the name constraints
// of every issuer in the list, the root included, are held against the
// names of the certificates below it (CertChain_CheckNameConstraints).
// Permitted and excluded subtrees of DNS names and IP addresses: the
// nameConstraints of each certificate at index k > 0 limit the
// subjectAltName DNS and IP entries of every certificate below it (self-
// issued intermediates aside) and, for the end entity of a server chain,
// its commonNames when it has no DNS entry (they then stand for host
// names). A critical constraint of another form, or one that cannot be
// read, refuses the chain; a non-critical one of another form is
// skipped. Flags go to the entries at fault; the result is their OR.
uint32_t CertChain_CheckNameConstraints(CertList *list);
uint32_t CertStore_VerifyServerChain(CertStore *store, CertList *list, uint32_t options, const char *host,
                                     const DateTime *now);

// Most certificates CertChain_BuildPath considers; later ones are ignored.
enum : int32_t { CHAIN_PATH_MAX = 16 };
// The path through the certificates a server sent (DER, count of them):
// the first (its own) certificate, then each one's issuer found among the
// others by name (of several with the name, the first whose signature
// verifies, else the first), until a self-signed certificate or one whose
// issuer was not sent. Certificates sent out of order are put in order;
// those off the path are left out; each is used at most once, so the path
// is never longer than what was sent. When any of them cannot be read the
// order is kept as sent (the check then reports it). Writes the indices of
// the path to order (room for count) and returns its length, or -1 when
// memory runs out.
int32_t CertChain_BuildPath(const uint8_t *const *der, const int32_t *length, int32_t count, int32_t *order);
