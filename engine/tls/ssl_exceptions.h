// ssl_exceptions.h: the server certificates a person accepted although
// their check failed. Each exception is bound to one server (host name and
// port) and one certificate (the SHA-256 of its DER), and holds the
// verification flags the person accepted for it. Another certificate on
// the same server, or the same certificate on another server, finds no
// exception and is asked about again.
//
// The list is small and fixed in size; when it is full the exception used
// least recently gives way. Host names compare by their bytes (case
// matters, as for the session cache).
#pragma once

#include <cstdint>

enum : int32_t {
    SSL_EXCEPTIONS_MAX = 32,
    SSL_EXCEPTION_HOST_MAX = 255,
    SSL_FINGERPRINT_BYTES = 32,     // SHA-256
};

struct SslException {
    char host[SSL_EXCEPTION_HOST_MAX + 1];
    int32_t host_length;
    uint32_t port;
    uint8_t fingerprint[SSL_FINGERPRINT_BYTES];
    uint32_t flags;                 // the verification flags accepted
    uint32_t used;                  // the list's use count at the last use
};

struct SslExceptionList {
    int32_t count;
    uint32_t uses;
    SslException entries[SSL_EXCEPTIONS_MAX];
};

// The fingerprint of a certificate: the SHA-256 of its DER.
void SslExceptions_Fingerprint(const uint8_t *der, int32_t length, uint8_t fingerprint[SSL_FINGERPRINT_BYTES]);
// The flags accepted for the certificate on the server, 0 when none.
uint32_t SslExceptions_Flags(SslExceptionList *list, const char *host, uint32_t port,
                             const uint8_t fingerprint[SSL_FINGERPRINT_BYTES]);
// Adds flags to the certificate's exception on the server, making it when
// there is none. A host name over the limit is not kept.
void SslExceptions_Add(SslExceptionList *list, const char *host, uint32_t port,
                       const uint8_t fingerprint[SSL_FINGERPRINT_BYTES], uint32_t flags);
// Forgets every exception.
void SslExceptions_Clear(SslExceptionList *list);
