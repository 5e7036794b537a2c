// cert_list_fuzz.cpp: certificate-list images and PEM text.
//
// The input is read as a list image (into a server chain holding one
// entry already) and as PEM text. A read image must leave a list that
// passes its check, whose certificates parse or are refused, and that
// writes an image which reads back into an equal list and writes the same
// bytes again; a refused image must leave the list as it was. Every
// certificate the PEM reader finds is parsed.
#include <cstring>
#include <string>

#include "engine/tls/pki/cert_list.h"
#include "engine/tls/pki/certificate.h"
#include "engine/tls/pki/pem.h"
#include "fuzz_host.h"

namespace {

enum { PEM_CAPACITY = 64 * 1024, PEM_MAX_BLOCKS = 64 };

std::string image_of(const CertList *list)
{
    HeapHandle image = CertList_Serialize(list);
    if (!image)
        return "";
    std::string bytes(static_cast<const char *>(Heap_Lock(image)), (size_t)CertList_DataSize(list));
    Heap_Unlock(image);
    Heap_FreeHandleAndBlock(image);
    return bytes;
}

void parse_each(CertList *list)
{
    for (int32_t i = 0; i < CertList_Length(list); i++) {
        Certificate *cert = nullptr;
        uint32_t got = CertList_GetCertificate(list, i, &cert);
        FUZZ_CHECK(got == 0 || got == CERT_UNREADABLE || got == 0x1000000);
        FUZZ_CHECK((got == 0) == (cert != nullptr));
        CertList_ReleaseCertificate(list, cert);
    }
}

void run_image(const uint8_t *data, size_t size)
{
    CertList *list = CertList_New(CERT_LIST_SERVER);
    if (!list)
        return;
    const uint8_t before[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    if (CertList_AddDer(list, before, (int32_t)sizeof before, 1) != 0) {
        CertList_Free(list);
        return;
    }
    // An exact copy, so that a read past the input shows under ASan.
    uint8_t *copy = new uint8_t[size ? size : 1];
    std::memcpy(copy, data, size);
    int read = CertList_DeserializeBytes(list, copy, (int64_t)size);
    delete[] copy;
    FUZZ_CHECK(CertList_Check(list) == 1);
    if (!read) {
        FUZZ_CHECK(CertList_Length(list) == 1);
    } else {
        parse_each(list);
        std::string first = image_of(list);
        CertList *again = CertList_New(CERT_LIST_SERVER);
        if (again && !first.empty() &&
            CertList_DeserializeBytes(again, reinterpret_cast<const uint8_t *>(first.data()), (int64_t)first.size())) {
            FUZZ_CHECK(CertList_Equal(list, again) == 1);
            std::string second = image_of(again);
            FUZZ_CHECK(second == first);
        }
        CertList_Free(again);
    }
    CertList_Free(list);
}

void run_pem(const uint8_t *data, size_t size)
{
    uint8_t *der = new uint8_t[PEM_CAPACITY];
    int64_t offset = 0;
    for (int blocks = 0; blocks < PEM_MAX_BLOCKS && offset < (int64_t)size; blocks++) {
        int64_t was = offset;
        int32_t n = Pem_NextCertificate(data, (int64_t)size, &offset, der, PEM_CAPACITY);
        FUZZ_CHECK(offset >= was && offset <= (int64_t)size);
        FUZZ_CHECK(n <= PEM_CAPACITY);
        if (n == PEM_NONE_LEFT)
            break;
        if (n < 0) {
            FUZZ_CHECK(n == PEM_MALFORMED || n == PEM_TOO_LONG);
            FUZZ_CHECK(offset > was);
            continue;
        }
        Certificate *cert = Cert_New(0);
        if (cert)
            (void)Cert_Parse(cert, der, n);
        Cert_Free(cert);
    }
    delete[] der;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        run_image(data, size);
        run_pem(data, size);
    });
    return 0;
}
