// pem_fuzz.cpp: PEM text through the certificate block reader and through
// the system roots provider reading it as a bundle.
//
// Input: the PEM text. The reader must end, move on with every block and
// stay inside the text and its output; the provider must hold only
// certificates whose offsets lie inside their DER, and its subject index
// must find what a match over every entry finds.
#include <cstring>
#include <vector>

#include "engine/tls/pki/pem.h"
#include "engine/tls/pki/system_roots.h"
#include "fuzz_host.h"

namespace {

const char BUNDLE[] = "/fuzz/bundle.pem";
const uint8_t *bundle_bytes;
size_t bundle_size;

int bundle_stat(void *, const char *path, int64_t *size, uint64_t identity[2])
{
    if (std::strcmp(path, BUNDLE) != 0)
        return TRUST_PATH_NONE;
    *size = (int64_t)bundle_size;
    identity[0] = identity[1] = 1;
    return TRUST_PATH_FILE;
}

int bundle_list(void *, const char *, int (*)(void *, const char *), void *) { return -1; }

int64_t bundle_read(void *, const char *path, void *buffer, int64_t capacity)
{
    if (std::strcmp(path, BUNDLE) != 0)
        return -1;
    int64_t n = capacity < (int64_t)bundle_size ? capacity : (int64_t)bundle_size;
    std::memcpy(buffer, bundle_bytes, (size_t)n);
    return n;
}

void read_blocks(const uint8_t *data, size_t size)
{
    const int32_t capacity = 2048;
    std::vector<uint8_t> out(capacity);
    int64_t offset = 0;
    for (int guard = 0;; guard++) {
        FUZZ_CHECK(guard <= (int)size);
        int64_t before = offset;
        int32_t r = Pem_NextCertificate(data, (int64_t)size, &offset, out.data(), capacity);
        FUZZ_CHECK(offset <= (int64_t)size);
        if (r == PEM_NONE_LEFT)
            break;
        FUZZ_CHECK(offset > before);
        FUZZ_CHECK(r == PEM_MALFORMED || r == PEM_TOO_LONG || (r > 0 && r <= capacity));
    }
}

std::vector<int32_t> search(CertProvider *p, uintptr_t s, const StoreFilter &filter)
{
    std::vector<int32_t> ids;
    uintptr_t cursor = 0;
    FUZZ_CHECK(p->begin(p, s, &cursor) == CERT_STORE_OK);
    for (int32_t id; p->next(p, s, cursor, &filter, &id) == CERT_STORE_OK;)
        ids.push_back(id);
    p->end(p, s, cursor);
    return ids;
}

void load_bundle(const uint8_t *data, size_t size)
{
    bundle_bytes = data;
    bundle_size = size;
    HostTrustFileServices = HostTrustFiles{nullptr, bundle_stat, bundle_list, bundle_read};
    CertProvider *p = SystemRoots_New(BUNDLE);
    if (!p)
        return;
    uintptr_t s = 0;
    if (p->open(p, CERT_OPEN_READ, &s) == CERT_STORE_OK) {
        StoreFilter all = {0x1f, STORE_MATCH_ANY, nullptr, 0, nullptr, nullptr};
        std::vector<int32_t> ids = search(p, s, all);
        FUZZ_CHECK((int32_t)ids.size() == SystemRoots_Count(p));
        FUZZ_CHECK(SystemRoots_Check(p));
        for (int32_t id : ids) {
            StoreEntry e;
            FUZZ_CHECK(p->get(p, s, id, &e) == CERT_STORE_OK);
            FUZZ_CHECK(e.subject_offset >= 0 && (int64_t)e.subject_offset + e.subject_length <= e.der_length);
            FUZZ_CHECK(e.issuer_offset >= 0 && (int64_t)e.issuer_offset + e.issuer_length <= e.der_length);
            FUZZ_CHECK(e.serial_offset >= 0 && (int64_t)e.serial_offset + e.serial_length <= e.der_length);
            // Subject and issuer names searched through the index and
            // matched against every entry give the same entries.
            for (int which = 0; which < 2; which++) {
                StoreFilter f = {1, STORE_MATCH_SUBJECT, e.der + (which ? e.issuer_offset : e.subject_offset),
                                 which ? e.issuer_length : e.subject_length, nullptr, nullptr};
                std::vector<int32_t> found = search(p, s, f), expected;
                for (int32_t other : ids) {
                    StoreEntry o;
                    FUZZ_CHECK(p->get(p, s, other, &o) == CERT_STORE_OK);
                    if (StoreFilter_Match(&f, &o))
                        expected.push_back(other);
                    p->release(p, s, other, &o);
                }
                FUZZ_CHECK(found == expected);
            }
            p->release(p, s, id, &e);
        }
        p->close(p, s);
    }
    SystemRoots_Free(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    if (size > (1u << 20))
        return 0;
    FuzzHost_Run([&] {
        read_blocks(data, size);
        load_bundle(data, size);
    });
    return 0;
}
