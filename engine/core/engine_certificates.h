// engine_certificates.h: the engine context's certificate store providers
// and the engine's listing of the store for the user interface.
//
// Until the secure transport has a context of its own, the engine context
// holds the provider array: the reference provider (0), the copy provider
// (1) and the system roots (2) over the trust path.
//
// Usage (the certificate manager):
//     CertList *list;
//     if (Engine_ListCertificates(ctx, &list) == 0) {
//         ... CertStore_Add / _DeleteEntry / _SetEntryInfo on list ...
//         CertList_Free(list);
//         CertStore_Close(&ctx->cert_store);
//     }
#pragma once

#include <cstdint>

#include "engine/tls/pki/cert_list.h"

struct EngineContext;

// Start step 8: makes the three providers. 1, or 0 (nothing left made).
int EngineCerts_Init(EngineContext *ctx);
// Closes the context's store, frees the providers (every used copy slot)
// and the trust path. Safe when init never ran.
void EngineCerts_Term(EngineContext *ctx);
// Sets the system roots' trust folder or PEM bundle (copied; null: the
// default bundle) and remakes provider 2 over it, unloaded. 0, -1 while
// the context's store is open or its TLS context has connections (their
// store sessions read provider 2), -6 when memory runs out (the old
// setting and provider stay).
int32_t Engine_SetTrustPath(EngineContext *ctx, const char *path);
// Opens the context's store (read and write) and lists its classes 0 to 3
// into *out: 0; -1 without out; the store's error otherwise (the store is
// closed again and *out stays null). The caller frees the list with
// CertList_Free and closes the store with CertStore_Close.
int32_t Engine_ListCertificates(EngineContext *ctx, CertList **out);
