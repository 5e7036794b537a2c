// ssl_exceptions.cpp: the accepted certificates, by server and fingerprint.
#include "engine/tls/ssl_exceptions.h"

#include <cstring>

#include "engine/tls/crypto/bytes.h"
#include "engine/tls/crypto/hash.h"

namespace {

// Keeps a fixed table of verification flags a person accepted, searched in order for an entry
// whose host, port and fingerprint all match. Lookups and additions both stamp the entry from the
// list's running use count, and that stamp decides which entry is overwritten once the table is
// full. Count and uses are read before they are written, so a list must be zeroed before its first
// use.
SslException *find(SslExceptionList *list, const char *host, uint32_t port,
                   const uint8_t fingerprint[SSL_FINGERPRINT_BYTES])
{
    const size_t length = std::strlen(host);
    for (int32_t k = 0; k < list->count && k < SSL_EXCEPTIONS_MAX; k++) {
        SslException &e = list->entries[k];
        // The lengths must agree before the bytes are compared, so a host that is only a prefix of
        // a stored one does not match.
        if (e.port == port && (size_t)e.host_length == length && std::memcmp(e.host, host, length) == 0 &&
            std::memcmp(e.fingerprint, fingerprint, SSL_FINGERPRINT_BYTES) == 0)
            return &e;
    }
    return nullptr;
}

}  // namespace

void SslExceptions_Fingerprint(const uint8_t *der, int32_t length, uint8_t fingerprint[SSL_FINGERPRINT_BYTES])
{
    std::memset(fingerprint, 0, SSL_FINGERPRINT_BYTES);
    if (der && length > 0)
        Hash_Compute(HASH_SHA256, der, (uint32_t)length, fingerprint);
}

uint32_t SslExceptions_Flags(SslExceptionList *list, const char *host, uint32_t port,
                             const uint8_t fingerprint[SSL_FINGERPRINT_BYTES])
{
    SslException *e = find(list, host, port, fingerprint);
    if (!e)
        return 0;
    // A hit counts as a use, which keeps a certificate that is still being met from being evicted.
    e->used = ++list->uses;
    return e->flags;
}

void SslExceptions_Add(SslExceptionList *list, const char *host, uint32_t port,
                       const uint8_t fingerprint[SSL_FINGERPRINT_BYTES], uint32_t flags)
{
    const size_t length = std::strlen(host);
    if (length > SSL_EXCEPTION_HOST_MAX)
        return;
    SslException *e = find(list, host, port, fingerprint);
    if (!e) {
        if (list->count < SSL_EXCEPTIONS_MAX) {
            e = &list->entries[list->count++];
        } else {
            // Full table: the smallest stamp loses, so of stamps 7, 3 and 9 the entry with 3 is
            // replaced. On a tie the earlier entry goes.
            e = &list->entries[0];
            for (SslException &other : list->entries)
                if (other.used < e->used)
                    e = &other;
        }
        std::memset(e, 0, sizeof *e);
        std::memcpy(e->host, host, length);
        e->host_length = (int32_t)length;
        e->port = port;
        std::memcpy(e->fingerprint, fingerprint, SSL_FINGERPRINT_BYTES);
    }
    // Flags accumulate across calls; a new entry starts from the zero set by the memset.
    e->flags |= flags;
    e->used = ++list->uses;
}

void SslExceptions_Clear(SslExceptionList *list) { Bytes_Wipe(list, sizeof *list); }
