// ssl2_fuzz.cpp: the SSL 2.0 client over server records from the input,
// through a memory transport (ssl_fuzz_client.h gives the input's form).
// The settings byte's bits 0-1 choose SSL 2.0 alone, 2.0 and 3.0 (the
// compatible hello), 2.0 and TLS 1.2, or 2.0, 3.0 and TLS 1.0.
#include "ssl_fuzz_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const uint32_t kVersions[4] = {SSL_ALLOW_SSL2, SSL_ALLOW_SSL2 | SSL_ALLOW_SSL3,
                                          SSL_ALLOW_SSL2 | SSL_ALLOW_TLS12,
                                          SSL_ALLOW_SSL2 | SSL_ALLOW_SSL3 | SSL_ALLOW_TLS10};
    FuzzHost_Start();
    FuzzHost_Run([&] { RunClient(data, size, kVersions); });
    return 0;
}
