// cert_store.h: the certificate store, a front over up to three providers.
//
// A provider is a table of entries behind ten operations (CertProvider);
// the store hands entries out by (provider index, entry id). Each user of
// the store (a connection, the engine's listing for the user interface)
// opens its own CertStore session over the shared provider array. On top of
// the providers the store searches with filters, lists entries as a
// store-backed CertList, adds with duplicate detection and replacement,
// deletes, changes trust purposes and builds the client chains offered to
// a server.
//
// Provider 0 (reference) and 1 (copy) are the tables of cert_providers.h;
// provider 2 holds the system's trusted roots (system_roots.h).
#pragma once

#include <cstdint>

// Lists appear here only as pointers: the engine context embeds a
// CertStore without taking in the list module.
struct CertList;
struct CertListSet;

enum : int32_t {
    CERT_STORE_PROVIDERS = 3,
    CERT_PROVIDER_REFERENCE = 0,
    CERT_PROVIDER_COPY = 1,
    CERT_PROVIDER_SYSTEM = 2,
};

// Entry classes (low byte of StoreEntry.cls).
enum : uint32_t {
    CERT_CLASS_ROOT = 0,
    CERT_CLASS_INTERMEDIATE = 1,
    CERT_CLASS_OTHER = 2,
    CERT_CLASS_OWN = 3,
    CERT_CLASS_CRL = 4,
};

// Trust purposes.
enum : uint32_t {
    CERT_PURPOSE_SERVER = 0x1,
    CERT_PURPOSE_CLIENT = 0x2,
    CERT_PURPOSE_FURTHER = 0x4,
    CERT_PURPOSE_ENGINE_KEY = 0x8,   // the key field is an RSA private key the engine uses itself
};

// Open modes.
enum : uint32_t { CERT_OPEN_READ = 1, CERT_OPEN_WRITE = 2 };

// Provider and store results.
enum : int32_t {
    CERT_STORE_OK = 0,
    CERT_STORE_REFUSED = -1,
    CERT_STORE_NONE = -5,        // no such entry, none left
    CERT_STORE_NO_MEMORY = -6,
    CERT_STORE_FULL = -14,
    CERT_STORE_DUPLICATE = -15,
    CERT_STORE_UNREADABLE = -16,
};

// Update field mask.
enum : uint32_t {
    CERT_FIELD_PURPOSES = 1,
    CERT_FIELD_CLASS = 2,
    CERT_FIELD_LABEL = 4,
    CERT_FIELD_DER = 8,          // DER, serial, issuer and subject
    CERT_FIELD_KEY = 16,
    CERT_FIELD_ALL = 31,
};

struct StoreEntry {
    uint32_t purposes;
    uint32_t cls;                // low byte: CERT_CLASS_*
    int32_t provider;
    const uint8_t *label;
    int32_t label_length;
    const uint8_t *der;
    int32_t der_length;
    int32_t serial_offset, serial_length;    // -1, 0 for a CRL
    int32_t issuer_offset, issuer_length;    // the issuer Name, header included
    int32_t subject_offset, subject_length;  // -1, 0 for a CRL
    const uint8_t *key;
    int32_t key_length;
};

// Filter match kinds.
enum : int32_t {
    STORE_MATCH_ANY = 0,
    STORE_MATCH_LABEL = 1,       // value: NUL-terminated label
    STORE_MATCH_ISSUER = 2,      // value: a Name's bytes (header included), value_length its length
    STORE_MATCH_SUBJECT = 3,     // same
    STORE_MATCH_SERIAL = 4,      // value: a Certificate (same serial and issuer)
    STORE_MATCH_CRL_ISSUER = 5,  // value: a Crl
    STORE_MATCH_DER = 6,         // value: bytes, value_length
    STORE_MATCH_DER_TOO = 7,     // same as 6
};

struct CertProvider;

struct StoreFilter {
    uint32_t class_mask;         // bit c selects class c
    int32_t kind;
    const void *value;
    int32_t value_length;
    // Walks: called for each match; nonzero stops the walk.
    int (*callback)(CertProvider *provider, uintptr_t session, int32_t entry_id, void *context);
    void *context;
};

// The ten operations a provider begins with; every one takes the provider
// and the session handle first. A provider's own data follows in the
// record that embeds this one.
struct CertProvider {
    int32_t (*open)(CertProvider *p, uint32_t mode, uintptr_t *session);
    void (*close)(CertProvider *p, uintptr_t session);
    int32_t (*add)(CertProvider *p, uintptr_t session, const StoreEntry *entry, int32_t *id);
    int32_t (*remove)(CertProvider *p, uintptr_t session, int32_t id);
    int32_t (*begin)(CertProvider *p, uintptr_t session, uintptr_t *cursor);
    int32_t (*next)(CertProvider *p, uintptr_t session, uintptr_t cursor, const StoreFilter *filter, int32_t *id);
    void (*end)(CertProvider *p, uintptr_t session, uintptr_t cursor);
    int32_t (*get)(CertProvider *p, uintptr_t session, int32_t id, StoreEntry *entry);
    void (*release)(CertProvider *p, uintptr_t session, int32_t id, StoreEntry *entry);
    int32_t (*update)(CertProvider *p, uintptr_t session, int32_t id, const StoreEntry *entry, uint32_t mask);
    // Counts the adds, removes and updates made through the store, so that
    // those who keep what trust decided (the TLS client's sessions) see
    // that it changed.
    uint32_t changes;
};

struct CertStore {
    uint32_t flags;                              // bit 0 open
    CertProvider **providers;                    // array of CERT_STORE_PROVIDERS, empty slots null
    uintptr_t sessions[CERT_STORE_PROVIDERS];
};

enum : uint32_t { CERT_STORE_OPEN = 1 };

struct StoreAddRequest {
    int32_t provider;
    uint32_t cls;
    uint32_t purposes;
    const char *label;           // NUL-terminated, or null
    const uint8_t *der;
    int32_t der_length;
    const uint8_t *key;          // or null
    int32_t key_length;
};

int32_t CertStore_RegisterProvider(CertProvider **providers, int32_t index, CertProvider *provider);
int32_t CertStore_Open(CertStore *store, uint32_t mode);
void CertStore_Close(CertStore *store);
int32_t CertStore_GetRecord(CertStore *store, int32_t provider, int32_t id, StoreEntry *entry);
// Gives a record from CertStore_GetRecord back to its provider.
void CertStore_ReleaseRecord(CertStore *store, int32_t provider, int32_t id, StoreEntry *entry);
int32_t CertStore_Walk(CertProvider **providers, const uintptr_t *sessions, const StoreFilter *filter);
int32_t CertStore_FindFirst(CertProvider **providers, const uintptr_t *sessions, const StoreFilter *filter,
                            int32_t *provider, int32_t *id);
int32_t CertStore_List(CertStore *store, uint32_t class_mask, int32_t unused, CertList **out);
int32_t CertStore_AddEntry(CertStore *store, const StoreAddRequest *request, int replace,
                           int32_t *provider, int32_t *id, int32_t *replaced_provider, int32_t *replaced_id);
int32_t CertStore_Add(CertList *list, const StoreAddRequest *request, int replace);
// CertStore_Add's result when an equal entry exists and replace is 0.
enum : int32_t { CERT_ADD_DUPLICATE = -3 };
int32_t CertStore_DeleteEntry(CertList *list, int32_t index);
uint32_t CertStore_GetEntryInfo(CertList *list, int32_t index);
int32_t CertStore_SetEntryInfo(CertList *list, int32_t index, uint32_t bits, int set);
int32_t CertStore_UpdatePurposes(CertStore *store, int32_t provider, int32_t id, uint32_t bits, int set);
int32_t CertStore_ListClientChains(CertStore *store, CertListSet **out);
int32_t CertStore_BuildChain(CertStore *store, int32_t unused1, int32_t unused2, int32_t provider, int32_t id,
                             int32_t unused3, CertList **out);
// 1 when the entry passes the filter's class mask and match.
int StoreFilter_Match(const StoreFilter *filter, const StoreEntry *entry);
// Checks a store session record: only the open flag, the provider array
// present, sessions only for registered providers of an open store; 1
// when sound.
int CertStore_Check(const CertStore *store);

enum : int32_t { CERT_CHAIN_MAX_DEPTH = 16 };   // BuildChain stops here (and at a repeat)
