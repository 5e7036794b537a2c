// pkcs12_fuzz.cpp: the whole PKCS #12 import (fixed password, the chain
// report answered) and the PKCS #7 import over arbitrary bytes, into a
// store whose copy provider only counts; a run that fails adds nothing.
//
// Input: the file itself, tried as both kinds.
#include <cstring>
#include <vector>

#include "engine/base/handle_heap.h"
#include "engine/tls/pki/cert_store.h"
#include "engine/tls/pki/pkcs12.h"
#include "fuzz_host.h"

namespace {

// Entries now in the store: p_add counts up, p_remove counts down, and run_import resets it and
// tests it after a failure.
int32_t entries = 0;

int32_t p_open(CertProvider *, uint32_t, uintptr_t *s) { *s = 1; return 0; }
void p_close(CertProvider *, uintptr_t) {}
int32_t p_add(CertProvider *, uintptr_t, const StoreEntry *e, int32_t *id)
{
    FUZZ_CHECK(e->der && e->der_length > 0);
    // The 33rd entry is refused, so an import with many certificates also meets a full store
    // partway through.
    if (entries >= 32)
        return CERT_STORE_FULL;
    *id = ++entries;
    return 0;
}
int32_t p_remove(CertProvider *, uintptr_t, int32_t) { entries--; return 0; }
int32_t p_begin(CertProvider *, uintptr_t, uintptr_t *c) { *c = 0; return 0; }
// Searches find nothing, so to the import the store looks empty even after p_add.
int32_t p_next(CertProvider *, uintptr_t, uintptr_t, const StoreFilter *, int32_t *) { return CERT_STORE_NONE; }
void p_end(CertProvider *, uintptr_t, uintptr_t) {}
int32_t p_get(CertProvider *, uintptr_t, int32_t, StoreEntry *) { return CERT_STORE_NONE; }
void p_release(CertProvider *, uintptr_t, int32_t, StoreEntry *) {}
int32_t p_update(CertProvider *, uintptr_t, int32_t, const StoreEntry *, uint32_t) { return 0; }

void run_import(const uint8_t *data, int32_t size, bool pkcs7)
{
    CertProvider provider = {p_open, p_close, p_add, p_remove, p_begin, p_next, p_end, p_get, p_release, p_update};
    CertProvider *providers[CERT_STORE_PROVIDERS] = {nullptr, &provider, nullptr};
    CertStore store = {};
    store.flags = CERT_STORE_OPEN;
    store.providers = providers;
    // The store is put together by hand as already open, with the same session value that p_open
    // hands out.
    store.sessions[CERT_PROVIDER_COPY] = 1;
    CertList *list = CertList_New(CERT_LIST_STORE);
    if (!list)
        return;
    CertList_SetStore(list, &store);
    entries = 0;
    Pkcs12Import *r = static_cast<Pkcs12Import *>(Heap_Alloc(sizeof(Pkcs12Import)));
    if (r) {
        // The import is cleared before its format is chosen, and both format and store list are
        // set before Init.
        std::memset(r, 0, sizeof(*r));
        if (pkcs7)
            Pkcs12Import_UsePkcs7(r);
        else
            Pkcs12Import_UsePkcs12(r);
        r->store_list = list;
        if (Pkcs12Import_Init(r, data, size)) {
            int32_t s = PKCS12_CONTINUE;
            for (int steps = 0, asks = 0; steps < 500; steps++) {
                if (r->flags & PKCS12_NEED_PASSWORD) {
                    // The first three requests get the password "fuzz"; a fourth forces the failed
                    // state, so a file with another password still ends. The flag is cleared
                    // either way before the next step.
                    if (asks++ < 3)
                        Pkcs12Import_SetPassword(r, reinterpret_cast<const uint8_t *>("fuzz"), 4);
                    else
                        r->state = PKCS12_FAILED_STATE;
                    r->flags &= ~PKCS12_NEED_PASSWORD;
                }
                s = Pkcs12Import_Step(r);
                if (s == PKCS12_CHAIN_REPORT) {
                    // Clearing this flag is the answer to the chain report; the next step then
                    // carries on with the import.
                    r->flags &= ~PKCS12_CHAIN_CHECKED;
                    continue;
                }
                if (s != PKCS12_CONTINUE && s != PKCS12_PASSWORD_NEEDED)
                    break;
            }
            // Tested before Release, so the import itself must have removed what it added by the
            // time it reports failure.
            if (s != 0)
                FUZZ_CHECK(entries == 0);
            Pkcs12Import_Release(r);
        }
        Heap_Free(r);
    }
    CertList_Free(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    // The upper limit of 1 MiB also keeps the size within the int32_t that run_import takes.
    if (size < 1 || size > (1u << 20))
        return 0;
    FuzzHost_Run([&] {
        std::vector<uint8_t> input(data, data + size);
        run_import(input.data(), (int32_t)input.size(), false);
        run_import(input.data(), (int32_t)input.size(), true);
    });
    return 0;
}
