// cert_providers.h: the two built-in certificate store providers.
//
// Both are fixed tables of CERT_PROVIDER_SLOTS slots behind the ten
// operations of CertProvider; the entry id of a slot is its index.
//  - The reference provider (store slot 0) keeps each StoreEntry exactly as
//    given: its label, DER and key pointers must outlive the entry (static
//    data of the program).
//  - The copy provider (store slot 1) keeps its own copies of the label,
//    the DER bytes and the key in heap handles; get locks them and release
//    unlocks them again.
// Add and update (with new DER) refuse a record without DER or whose
// serial, issuer or subject part lies outside its DER. The slot table is a
// movable heap block reached through its handle; the copy provider keeps it
// locked while it allocates copies.
//
// Usage:
//     CertProvider *copies = CopySlots_New();
//     CertStore_RegisterProvider(providers, CERT_PROVIDER_COPY, copies);
//     ...
//     CopySlots_Free(copies);   // frees every used slot, the table and the record
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"
#include "engine/tls/pki/cert_store.h"

enum : int32_t { CERT_PROVIDER_SLOTS = 32 };

// A slot's used flag.
enum : uint32_t { CERT_SLOT_USED = 1 };

// One open session: linked at the head of its provider's list.
struct ProviderSession {
    ProviderSession *next;
    uint32_t mode;               // CERT_OPEN_READ, CERT_OPEN_WRITE
};

// The record both providers share: the ten operations first.
struct SlotProvider {
    CertProvider ops;
    HeapHandle slots;            // CERT_PROVIDER_SLOTS slots, zero-filled at creation
    int32_t capacity;            // CERT_PROVIDER_SLOTS
    int32_t used;                // used slots
    ProviderSession *sessions;   // open sessions, newest first
};

struct ReferenceSlot {
    uint32_t used;               // CERT_SLOT_USED
    StoreEntry entry;            // as given, provider index included
};

struct CopySlot {
    uint32_t used;               // CERT_SLOT_USED
    uint32_t purposes;
    uint32_t cls;
    HeapHandle label;            // or null
    int32_t label_length;
    HeapHandle der;
    int32_t der_length;
    int32_t serial_offset, serial_length;
    int32_t issuer_offset, issuer_length;
    int32_t subject_offset, subject_length;
    HeapHandle key;              // or null
    int32_t key_length;
    int32_t records_out;         // records handed out by get and not yet released
};

// A provider with an empty table; null when memory runs out.
CertProvider *RefSlots_New();
CertProvider *CopySlots_New();
// Free the open sessions, the table and the record (the copy provider
// first frees every used slot with CopySlots_FreeSlot). Null: nothing.
void RefSlots_Free(CertProvider *provider);
void CopySlots_Free(CertProvider *provider);
// The copy provider's delete without the session check: 0, -5 for a free
// slot, -1 for an index outside the table. Records still out are given
// back first.
int32_t CopySlots_FreeSlot(CertProvider *provider, int32_t index);

// Used slots of either provider.
int32_t SlotProvider_Used(const CertProvider *provider);
// Checks a provider's invariants (capacity, used count against the used
// flags, copy slots' handles and lengths, the session list); 1 when sound.
int SlotProvider_Check(const CertProvider *provider);
