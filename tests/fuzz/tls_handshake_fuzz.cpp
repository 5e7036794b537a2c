// tls_handshake_fuzz.cpp: the client handshake over server flights from
// the input, through a memory transport (ssl_fuzz_client.h gives the
// input's form). The settings byte's bits 0-1 choose TLS 1.2 alone, 1.2
// and 1.1, 1.2 to 1.0, or 1.0 alone.
#include "ssl_fuzz_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const uint32_t kVersions[4] = {SSL_ALLOW_TLS12, SSL_ALLOW_TLS12 | SSL_ALLOW_TLS11,
                                          SSL_ALLOW_TLS12 | SSL_ALLOW_TLS11 | SSL_ALLOW_TLS10, SSL_ALLOW_TLS10};
    FuzzHost_Start();
    FuzzHost_Run([&] { RunClient(data, size, kVersions); });
    return 0;
}
