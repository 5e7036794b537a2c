// cert_list.h: certificate chains as the loader, the HTTP cache and saved
// pages keep them.
//
// A CertList is the chain of an https response, held by the response's
// LoadStream (which frees it). Until the secure-transport module builds
// chains itself, a list is a stand-in that holds the chain's serialised
// form as opaque bytes: serialising gives those bytes back, and reading
// stored bytes makes a list that holds them. Every user goes through the
// four operations here, so that the real chain replaces the stand-in in
// one place.
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"

struct CertList {
    HeapHandle data;      // movable block of `length` bytes: the serialised chain
    int32_t length;       // at least 1
};

enum : int32_t { CERT_LIST_MAX_BYTES = 1 << 24 };   // stored chains longer than this are refused

// The size in bytes of the list's serialised form; 0 for no list.
int32_t CertList_DataSize(const CertList *list);
// A new movable block holding the serialised form (the caller's), or 0
// (no list, out of memory).
HeapHandle CertList_Serialize(const CertList *list);
// A new list rebuilt from stored bytes (the caller's, freed with
// CertList_Free), or 0 when the bytes hold no chain (empty, longer than
// CERT_LIST_MAX_BYTES) or memory runs out.
CertList *CertList_Deserialize(const void *bytes, int32_t length);
// Frees the list and what it holds; nothing for null.
void CertList_Free(CertList *list);
