// chain_image.h: certificate chains for the tests of the modules that keep
// them (cache, saved pages, archives): a server chain whose entries hold
// given bytes, and its image. The bytes need not be certificates: the
// image carries them as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/tls/pki/cert_list.h"

// A new server chain with one owned entry per string (class byte `cls`,
// verification flags `verification`); the caller frees it.
inline CertList *TestChain(const std::vector<std::string> &ders, uint32_t cls = 1, uint32_t verification = 0)
{
    CertList *chain = CertList_New(CERT_LIST_SERVER);
    for (const std::string &der : ders) {
        int32_t i = CertList_AddDer(chain, reinterpret_cast<const uint8_t *>(der.data()), (int32_t)der.size(), cls);
        CertList_AddVerification(chain, i, verification);
    }
    return chain;
}

// The image CertList_Serialize writes for a chain, as bytes.
inline std::string TestChainImage(const CertList *chain)
{
    HeapHandle image = CertList_Serialize(chain);
    std::string bytes;
    if (image) {
        bytes.assign(static_cast<const char *>(Heap_Lock(image)), (size_t)CertList_DataSize(chain));
        Heap_Unlock(image);
        Heap_FreeHandleAndBlock(image);
    }
    return bytes;
}

// The image of a server chain of these strings.
inline std::string TestChainImage(const std::vector<std::string> &ders)
{
    CertList *chain = TestChain(ders);
    std::string bytes = TestChainImage(chain);
    CertList_Free(chain);
    return bytes;
}
