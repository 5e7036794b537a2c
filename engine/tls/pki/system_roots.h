// system_roots.h: the provider of the system's trusted root certificates,
// registered in the store's slot CERT_PROVIDER_SYSTEM.
//
// It reads a trust folder of PEM files, or one PEM bundle, once at its
// first open: every certificate becomes a read-only root (class 0,
// purposes server and further trust). Add, delete and update answer
// CERT_STORE_REFUSED. A subject index answers subject searches.
#pragma once

#include <cstdint>

#include "engine/tls/pki/cert_store.h"

// Debian's ca-certificates bundle: the default trust source.
#define CERT_SYSTEM_BUNDLE "/etc/ssl/certs/ca-certificates.crt"

enum : int32_t {
    CERT_SYSTEM_ROOTS_MAX = 1024,       // certificates kept
    CERT_SYSTEM_FILES_MAX = 4096,       // files read from a trust folder
    CERT_SYSTEM_FILE_BYTES = 8 << 20,   // bytes read from one file
};

// A provider over the folder or bundle at path (copied; null: the default
// bundle), not yet loaded; null when memory runs out. Freed with
// SystemRoots_Free.
CertProvider *SystemRoots_New(const char *path);
void SystemRoots_Free(CertProvider *provider);
// Certificates loaded (loads them when not yet done).
int32_t SystemRoots_Count(CertProvider *provider);
