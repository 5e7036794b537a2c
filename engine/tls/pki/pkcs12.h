// pkcs12.h: importing a PKCS #12 file (the user's certificate, its private
// key and the issuers, protected by a password) or a PKCS #7 SignedData
// certificate file into the certificate store.
//
// The import is a resumable state machine run one step at a time by its
// caller, who answers two interruptions between steps: a password request
// (flag PKCS12_NEED_PASSWORD) and the report of the chain check (flag
// PKCS12_CHAIN_CHECKED). Everything is read in place with the ASN.1
// decoder; nothing reaches the store before the last state, and a store
// failure there takes back what the import had added. A certificate the
// store holds already is never replaced: its entry stays as it is.
//
// Usage:
//     Pkcs12Import *r = (Pkcs12Import *)Heap_Alloc(sizeof *r); zeroed
//     Pkcs12Import_UsePkcs12(r);      // or Pkcs12Import_UsePkcs7
//     r->store_list = a store-backed CertList (CertStore_List)
//     if (!Pkcs12Import_Init(r, bytes, length)) fail;
//     for (;;) {
//         if (r->flags & PKCS12_NEED_PASSWORD) { SetPassword(...); r->flags &= ~PKCS12_NEED_PASSWORD; }
//         int32_t s = Pkcs12Import_Step(r);
//         if (s == PKCS12_CHAIN_REPORT) { show r->chain_flags; r->flags &= ~PKCS12_CHAIN_CHECKED; continue; }
//         if (s == PKCS12_CONTINUE || s == PKCS12_PASSWORD_NEEDED) continue;
//         break;   // 0 imported, else the failure
//     }
//     Pkcs12Import_Release(r); Heap_Free(r);
#pragma once

#include <cstdint>

#include "engine/tls/pki/asn1.h"
#include "engine/tls/pki/cert_list.h"

// Flags.
enum : uint32_t {
    PKCS12_NEED_PASSWORD = 0x1,
    PKCS12_CHAIN_CHECKED = 0x4,
    PKCS12_OWNS_KEY = 0x8,
    PKCS12_DECODED = 0x10000,
    PKCS12_IN_SAFE = 0x20000,
    PKCS12_WALK_OPEN = 0x40000,
    PKCS12_SAFE_DECRYPTED = 0x80000,  // the SafeContents bytes are the record's own block
};

// Integrity modes.
enum : int32_t { PKCS12_NO_MAC = 0, PKCS12_SIGNED = 1, PKCS12_PASSWORD_MAC = 2, PKCS12_OTHER = 3 };

// Step results.
enum : int32_t {
    PKCS12_CONTINUE = -2,
    PKCS12_DONE = 0,
    PKCS12_MALFORMED = -1,
    PKCS12_NOTHING_LEFT = -5,
    PKCS12_NO_MEMORY = -6,
    PKCS12_UNSUPPORTED = -10001,
    PKCS12_UNKNOWN_ALGORITHM = -10002,
    PKCS12_NO_MATCHING_CERTIFICATE = -10004,
    PKCS12_UNDECODABLE = -10005,
    PKCS12_STORE_FULL = -10006,        // the store's provider has no room
    PKCS12_STORE_REFUSED = -10007,     // the store refused an entry
    PKCS12_ALREADY_STORED = -10008,    // every certificate was in the store already (each kept as it was)
    PKCS12_CHAIN_REPORT = -10010,
    PKCS12_PASSWORD_NEEDED = -10011,
    PKCS12_NO_CERTIFICATE = -10020,
    PKCS12_NO_KEY = -10022,
    PKCS12_BAD_PADDING = -10502,
    PKCS12_BAD_PARAMETERS = -10503,
    PKCS12_UNKNOWN_CERT_BAG = -11202,
    PKCS12_MAC_MISMATCH = -11205,
};

enum : int32_t {
    PKCS12_STATES = 9,
    PKCS12_FAILED_STATE = 8,
    PKCS12_MAX_CERTIFICATES = CERT_LIST_MAX_ENTRIES,   // certificates one file may bring
    PKCS12_MAX_FILE = 1 << 24,                          // bytes of a file
};

struct Pkcs12Import;
typedef int (*Pkcs12InitStep)(Pkcs12Import *record);
typedef void (*Pkcs12CleanupStep)(Pkcs12Import *record);
typedef int32_t (*Pkcs12Step)(Pkcs12Import *record);

struct Pkcs12Import {
    uint32_t flags;
    int32_t state;
    const uint8_t *file;
    int32_t length;
    CertList *store_list;      // the caller's store-backed list (type 3)
    CertList *found;           // type 2: the certificates found
    uint32_t chain_flags;
    uint8_t *key;              // RSAPrivateKey DER, or null
    int32_t key_length;        // -1 when none
    uint8_t *password;         // UTF-8, or null
    int32_t password_length;   // -1 when none
    uintptr_t unused;
    Pkcs12InitStep init;
    Pkcs12CleanupStep cleanup;
    Pkcs12Step steps[PKCS12_STATES];
    int32_t integrity;

    // Decoder output and walks.
    Asn1Slot pfx[ASN1_SLOTS(ASN1_PFX)];
    Asn1Slot signed_data[ASN1_SLOTS(ASN1_SIGNED_DATA)];
    Asn1Slot auth_safe[1];                 // the AuthenticatedSafe (or the certificates SET)
    Asn1Decoder safe_walk;                 // over the AuthenticatedSafe
    Asn1Slot content_info[ASN1_SLOTS(ASN1_CONTENT_INFO)];
    uint8_t *safe_bytes;                   // the current SafeContents
    int32_t safe_length;
    Asn1Slot safe_contents[1];
    int32_t bags_done;                     // bags of the current SafeContents already taken
    Asn1Slot bag[ASN1_SLOTS(ASN1_SAFE_BAG)];

    int32_t kept;                          // after the store state: certificates already stored, left as they were
};

// Fills the init, cleanup and step slots for a PKCS #12 file, or for a
// PKCS #7 SignedData file of certificates (no key).
void Pkcs12Import_UsePkcs12(Pkcs12Import *record);
void Pkcs12Import_UsePkcs7(Pkcs12Import *record);

// 1, or 0 for no bytes, a length below 1 or above PKCS12_MAX_FILE, no
// memory or a failed init step (the list is then freed).
int Pkcs12Import_Init(Pkcs12Import *record, const uint8_t *bytes, int32_t length);
// A private copy of the UTF-8 password (an empty one is valid), replacing
// and wiping any earlier one: 1; a negative length or no memory sets
// state 8 and gives 0.
int Pkcs12Import_SetPassword(Pkcs12Import *record, const uint8_t *bytes, int32_t length);
// Runs the step of the current state (any state outside 0..8 as 8).
int32_t Pkcs12Import_Step(Pkcs12Import *record);
// What the caller does before freeing the record: frees the found list,
// wipes and frees the key and the password, and runs the cleanup step.
void Pkcs12Import_Release(Pkcs12Import *record);
