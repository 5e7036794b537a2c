// cert_list.cpp: the certificate-list stand-in (see cert_list.h).
#include "engine/net/cert_list.h"

#include "engine/base/strings.h"

// The data block already is the serialised form, so its length is the answer and
// CertList_Serialize yields exactly that many bytes.
int32_t CertList_DataSize(const CertList *list) { return list ? list->length : 0; }

HeapHandle CertList_Serialize(const CertList *list)
{
    if (!list || list->length <= 0 || !list->data)
        return nullptr;
    HeapHandle block = Heap_AllocHandle(list->length, 0);
    if (!block)
        return nullptr;
    // Both blocks are movable, so each stays locked while its address is in use.
    Mem_Copy(Heap_Lock(block), Heap_Lock(list->data), list->length);
    Heap_Unlock(list->data);
    Heap_Unlock(block);
    return block;
}

CertList *CertList_Deserialize(const void *bytes, int32_t length)
{
    // Checked before anything is allocated: 16777216 bytes pass, one more is refused.
    if (!bytes || length <= 0 || length > CERT_LIST_MAX_BYTES)
        return nullptr;
    CertList *list = (CertList *)Heap_Alloc(sizeof(CertList));
    if (!list)
        return nullptr;
    list->length = length;
    list->data = Heap_AllocHandle(length, 0);
    if (!list->data) {
        // The half-built list goes too, so failure leaves the caller nothing to free.
        Heap_Free(list);
        return nullptr;
    }
    Mem_Copy(Heap_Lock(list->data), bytes, length);
    Heap_Unlock(list->data);
    return list;
}

void CertList_Free(CertList *list)
{
    if (!list)
        return;
    // The handle is read from the list, so the data goes first.
    Heap_FreeHandleAndBlock(list->data);
    Heap_Free(list);
}
