// engine_certificates.cpp: the certificate store providers of the engine
// context and the engine's certificate listing.
#include "engine_certificates.h"

#include <cstring>

#include "engine/base/strings.h"
#include "engine/core/engine_context.h"
#include "engine/tls/pki/cert_providers.h"
#include "engine/tls/pki/system_roots.h"
#include "engine/tls/ssl_client.h"

namespace {

enum : uint32_t {
    LISTED_CLASSES = (1u << CERT_CLASS_ROOT) | (1u << CERT_CLASS_INTERMEDIATE) | (1u << CERT_CLASS_OTHER) |
                     (1u << CERT_CLASS_OWN),
};

void free_providers(EngineContext *ctx)
{
    CertProvider **p = ctx->cert_providers;
    RefSlots_Free(p[CERT_PROVIDER_REFERENCE]);
    CopySlots_Free(p[CERT_PROVIDER_COPY]);
    if (p[CERT_PROVIDER_SYSTEM])
        SystemRoots_Free(p[CERT_PROVIDER_SYSTEM]);
    for (int32_t i = 0; i < CERT_STORE_PROVIDERS; i++)
        p[i] = nullptr;
}

}  // namespace

int EngineCerts_Init(EngineContext *ctx)
{
    std::memset(&ctx->cert_store, 0, sizeof ctx->cert_store);
    ctx->cert_store.providers = ctx->cert_providers;
    CertProvider *made[CERT_STORE_PROVIDERS] = {RefSlots_New(), CopySlots_New(), SystemRoots_New(ctx->trust_path)};
    for (int32_t i = 0; i < CERT_STORE_PROVIDERS; i++)
        ctx->cert_providers[i] = made[i];
    for (int32_t i = 0; i < CERT_STORE_PROVIDERS; i++) {
        if (!made[i] || CertStore_RegisterProvider(ctx->cert_providers, i, made[i]) != CERT_STORE_OK) {
            free_providers(ctx);
            return 0;
        }
    }
    return 1;
}

void EngineCerts_Term(EngineContext *ctx)
{
    if (ctx->cert_store.providers)
        CertStore_Close(&ctx->cert_store);
    free_providers(ctx);
    std::memset(&ctx->cert_store, 0, sizeof ctx->cert_store);
    if (ctx->trust_path)
        Heap_Free(ctx->trust_path);
    ctx->trust_path = nullptr;
}

int32_t Engine_SetTrustPath(EngineContext *ctx, const char *path)
{
    if (!ctx || (ctx->cert_store.flags & CERT_STORE_OPEN))
        return CERT_STORE_REFUSED;
    // Open TLS connections hold store sessions over the system roots.
    if (ctx->ssl_context && Ssl_ConnectionCount(ctx->ssl_context) > 0)
        return CERT_STORE_REFUSED;
    char *copy = nullptr;
    if (path) {
        int32_t n = Str_Length(path);
        copy = static_cast<char *>(Heap_Alloc((int64_t)n + 1));
        if (!copy)
            return CERT_STORE_NO_MEMORY;
        std::memcpy(copy, path, (size_t)n + 1);
    }
    CertProvider *roots = SystemRoots_New(copy);
    if (!roots) {
        if (copy)
            Heap_Free(copy);
        return CERT_STORE_NO_MEMORY;
    }
    if (ctx->cert_providers[CERT_PROVIDER_SYSTEM])
        SystemRoots_Free(ctx->cert_providers[CERT_PROVIDER_SYSTEM]);
    ctx->cert_providers[CERT_PROVIDER_SYSTEM] = roots;
    // Other roots: no session made under the old ones is resumed.
    Ssl_DropSessions(ctx->ssl_context);
    if (ctx->trust_path)
        Heap_Free(ctx->trust_path);
    ctx->trust_path = copy;
    return CERT_STORE_OK;
}

int32_t Engine_ListCertificates(EngineContext *ctx, CertList **out)
{
    if (!out)
        return CERT_STORE_REFUSED;
    *out = nullptr;
    if (!ctx || !ctx->cert_store.providers)
        return CERT_STORE_REFUSED;
    int32_t r = CertStore_Open(&ctx->cert_store, CERT_OPEN_READ | CERT_OPEN_WRITE);
    if (r != CERT_STORE_OK)
        return r;
    r = CertStore_List(&ctx->cert_store, LISTED_CLASSES, 0, out);
    if (r != CERT_STORE_OK) {
        CertStore_Close(&ctx->cert_store);
        *out = nullptr;
    }
    return r;
}
