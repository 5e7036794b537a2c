// client_cert_file_fuzz.cpp: the reader of the host's client-certificate
// file (re3_cpac.sav) over a store of the copying provider.
//
// Input: a mode byte, then the file. Mode 0 hands the file to the reader
// as it is (its records decipher to noise). Mode 1 takes the records as
// plain text and enciphers each record that fits, through one stream under
// the fixed key, before the reader sees them, so that the words and block
// lengths inside the records are the input's. The reader must add no more
// entries than the file has records, leave the store sound, and never read
// outside the file's block (which has exactly the input's size). The store
// it filled is written as a file again, which reads back into an equal
// store.
#include <cstring>
#include <string>
#include <vector>

#include "engine/tls/crypto/cipher.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/tls/pki/cert_providers.h"
#include "engine/tls/pki/cert_store.h"
#include "fuzz_host.h"
#include "shell/host/host_stores.h"

namespace {

const uint8_t kText[] = "the fuzz target's text in place of the secret..";

uint32_t get32(const uint8_t *p) { return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

struct Store {
    CertProvider *providers[CERT_STORE_PROVIDERS] = {};
    CertStore store = {};
    CertList *list = nullptr;
    bool open()
    {
        providers[CERT_PROVIDER_COPY] = CopySlots_New();
        if (!providers[CERT_PROVIDER_COPY])
            return false;
        store.providers = providers;
        return CertStore_Open(&store, CERT_OPEN_READ | CERT_OPEN_WRITE) == 0 &&
               CertStore_List(&store, 0x1F, 0, &list) == 0;
    }
    ~Store()
    {
        if (list)
            CertList_Free(list);
        if (store.flags & CERT_STORE_OPEN)
            CertStore_Close(&store);
        CopySlots_Free(providers[CERT_PROVIDER_COPY]);
    }
    // Each live entry's words and blocks, in list order.
    std::string entries()
    {
        std::string out;
        for (int32_t i = 0; i < CertList_Length(list); i++) {
            CertListEntry e;
            if (!CertList_GetEntry(list, i, &e) || (e.flags & CERT_ENTRY_FREE))
                continue;
            StoreEntry s;
            FUZZ_CHECK(CertStore_GetRecord(&store, (int32_t)e.data, e.length, &s) == 0);
            FUZZ_CHECK(s.provider == CERT_PROVIDER_COPY);
            out += std::to_string(s.purposes) + " " + std::to_string(s.cls) + " ";
            out.append((const char *)s.label, s.label ? (size_t)s.label_length : 0);
            out += "|";
            out.append((const char *)s.der, (size_t)s.der_length);
            out += "|";
            out.append((const char *)s.key, s.key ? (size_t)s.key_length : 0);
            out += "\n";
            CertStore_ReleaseRecord(&store, (int32_t)e.data, e.length, &s);
        }
        return out;
    }
};

// Enciphers, in place, each record that the reader would take the length of.
void seal(std::vector<uint8_t> &file)
{
    CbcContext *stream;
    CipherParams *params;
    if (file.size() < 4 || !OpenStoreCipher(kText, 48, &stream, &params, STORE_ENCIPHER))
        return;
    size_t at = 4;
    while (file.size() - at >= 4) {
        uint32_t length = get32(&file[at]);
        at += 4;
        if (length % 8 || length > file.size() - at)
            break;
        Cbc_Update(stream, &file[at], (int32_t)length, &file[at]);
        at += length;
    }
    EndStoreCipher(stream, params);
}

int32_t load(Store *s, const std::vector<uint8_t> &file)
{
    // A block of exactly the file's size, so that a read past it is seen.
    uint8_t *exact = file.empty() ? nullptr : new uint8_t[file.size()];
    if (exact)
        std::memcpy(exact, file.data(), file.size());
    CbcContext *stream;
    CipherParams *params;
    int32_t added = -1;
    if (OpenStoreCipher(kText, 48, &stream, &params, STORE_DECIPHER)) {
        added = ClientCertFile_Load(s->list, stream, exact, (int64_t)file.size());
        EndStoreCipher(stream, params);
    }
    delete[] exact;
    return added;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        uint32_t mode = in.Below(2);
        std::string rest = in.Rest();
        std::vector<uint8_t> file(rest.begin(), rest.end());
        if (mode == 1)
            seal(file);
        Store first;
        if (!first.open())
            return;
        int32_t added = load(&first, file);
        if (added < 0)
            return;
        // Every record taken needs at least its length and head.
        FUZZ_CHECK((int64_t)added * (4 + CLIENT_CERT_RECORD_HEAD) <= (int64_t)file.size());
        FUZZ_CHECK(CertStore_Check(&first.store) == 1);
        std::string kept = first.entries();
        // Written again, the file reads back into an equal store.
        CbcContext *stream;
        CipherParams *params;
        if (!OpenStoreCipher(kText, 48, &stream, &params, STORE_ENCIPHER))
            return;
        uint8_t *image = nullptr;
        int64_t length = 0;
        int built = ClientCertFile_Build(first.list, stream, &image, &length);
        EndStoreCipher(stream, params);
        if (!built)
            return;
        std::vector<uint8_t> again(image, image + length);
        if (image)
            Heap_Free(image);
        Store second;
        if (!second.open())
            return;
        int32_t readded = load(&second, again);
        if (readded < 0)
            return;
        FUZZ_CHECK(second.entries() == kept);
    });
    return 0;
}
