// cert_list.h: the container in which certificates travel through the
// engine: a server's chain, a client chain, an import, a store listing and
// the chain kept with a cached or saved secure page.
//
// An entry either owns a copy of the DER bytes (0x100) or refers to an
// entry of the certificate store (0x400, provider index and entry id). A
// list never holds parsed records: CertList_GetCertificate parses an entry
// on demand and CertList_ReleaseCertificate gives it back.
//
// Lists whose entries all own their copies are written as a flat image
// (CertList_Serialize) and read back (CertList_Deserialize):
//     count n; n entry flags words (each ORed with CERT_IMAGE_MARKER);
//     n verification flags words; n DER lengths; the DER bytes in order.
// All words little-endian. An image is outside input: its count, lengths
// and total are checked against the block that holds it.
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"
#include "engine/tls/pki/certificate.h"

struct CertStore;

enum : int32_t {
    CERT_LIST_SERVER = 1,   // a server's chain, verified as one
    CERT_LIST_CLIENT = 2,   // a client chain or the certificates of an import
    CERT_LIST_STORE = 3,    // a listing of the certificate store
};

// Entry flags; plain constants so that they combine with the store's classes.
constexpr uint32_t CERT_ENTRY_CLASS_MASK = 0xFF;        // the store class or role mark
constexpr uint32_t CERT_ENTRY_OWNED = 0x100;            // the entry owns a DER copy
constexpr uint32_t CERT_ENTRY_FROM_STORE = 0x400;       // the certificate came from the store
constexpr uint32_t CERT_ENTRY_FREE = 0x800;             // a deleted slot: owns nothing
constexpr uint32_t CERT_IMAGE_MARKER = 0xF0F00000;      // set on every flags word of an image

enum : int32_t {
    CERT_LIST_MAX_ENTRIES = 64,          // entries an image may hold
    CERT_LIST_MAX_DER = 64 * 1024,       // bytes of one certificate in an image
    CERT_LIST_MAX_BYTES = 1 << 22,       // a whole image
};

struct CertListEntry {
    uint32_t flags;         // CERT_ENTRY_* and the class byte
    uint32_t verification;  // chain-check flags found for it (ORed in)
    uintptr_t data;         // owned: HeapHandle of the copy; from the store: provider index
    int32_t length;         // owned: DER length; from the store: the provider's entry id
};

// Opaque: a HeapHandle whose movable block holds the entries (a PagedArray),
// the type and the store; a set is one whose block holds CertListSetEntry.
struct CertList;
struct CertListSet;

CertList *CertList_New(int32_t type);
void CertList_Free(CertList *list);
int32_t CertList_Type(const CertList *list);
int32_t CertList_Length(const CertList *list);
CertStore *CertList_Store(const CertList *list);
void CertList_SetStore(CertList *list, CertStore *store);
CertList *CertList_Copy(const CertList *list);
int32_t CertList_AddDer(CertList *list, const uint8_t *der, int32_t length, uint32_t flags);
// The list takes over an owned entry's copy. PutEntry fills the first free
// slot, else appends: index, or -1. SetEntry overwrites one entry and frees
// the copy it held unless the new entry keeps it; an entry marked free
// owns nothing (its owned bit and handle are cleared).
int32_t CertList_PutEntry(CertList *list, const CertListEntry *entry);
void CertList_SetEntry(CertList *list, int32_t index, const CertListEntry *entry);
// 1 with the entry copied out, 0 for an index outside the list.
int CertList_GetEntry(const CertList *list, int32_t index, CertListEntry *entry);
// ORs flags into one entry's verification word.
void CertList_AddVerification(CertList *list, int32_t index, uint32_t flags);
int32_t CertList_FindStoreEntry(const CertList *list, int32_t provider, int32_t entry_id);
// 0, or a chain-check flag (CERT_UNREADABLE, 0x1000000 memory, 0x4000000 store).
uint32_t CertList_GetCertificate(CertList *list, int32_t index, Certificate **out);
// Gives a certificate from CertList_GetCertificate back (before the list
// is freed): unlocks the owned copy or releases the store record.
void CertList_ReleaseCertificate(CertList *list, Certificate *cert);
// The image size, 0 for a list not written as an image: none, type 3,
// empty, an entry that owns no copy, or past the CERT_LIST_MAX_* limits.
int64_t CertList_DataSize(const CertList *list);
HeapHandle CertList_Serialize(const CertList *list);
// 1 when the image was read (appended to the list), else 0 with the list
// unchanged. Bytes past the image are ignored. Only the class byte and
// CERT_ENTRY_FROM_STORE of a stored flags word are kept; the stored
// verification flags are what an earlier check reported, for display: a
// decision checks the chain again.
int CertList_Deserialize(CertList *list, HeapHandle image);
// The same from bytes in place (the cache index and saved pages read files).
int CertList_DeserializeBytes(CertList *list, const uint8_t *image, int64_t length);
int CertList_Equal(const CertList *a, const CertList *b);
int CertList_OrderWithKey(CertList *list, const RsaKey *key);

struct CertListSetEntry {
    uint32_t verification;  // flags of the whole chain
    CertList *list;
};

CertListSet *CertListSet_New();
void CertListSet_Free(CertListSet *set);
int32_t CertListSet_Add(CertListSet *set, const CertListSetEntry *entry);
int32_t CertListSet_Length(const CertListSet *set);
CertList *CertListSet_Get(int32_t index, const CertListSet *set);
uint32_t CertListSet_Flags(int32_t index, const CertListSet *set);
void CertListSet_VerifyAll(CertListSet *set, int32_t unused, const DateTime *now, CertStore *store);

// Checks a list's invariants (types, flags, owned handles); 1 when sound.
int CertList_Check(const CertList *list);
