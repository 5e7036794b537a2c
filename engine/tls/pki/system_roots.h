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
// SystemRoots_Free. A folder gives its regular files in name order (the
// first CERT_SYSTEM_FILES_MAX names; links followed, each file read once;
// subfolders and files above CERT_SYSTEM_FILE_BYTES passed over); a file
// is one bundle. Certificates of the same DER are kept once.
CertProvider *SystemRoots_New(const char *path);
void SystemRoots_Free(CertProvider *provider);
// Certificates loaded (loads them when not yet done).
int32_t SystemRoots_Count(CertProvider *provider);
// Certificate blocks the load passed over: malformed or too long PEM,
// DER that is no certificate, and certificates beyond CERT_SYSTEM_ROOTS_MAX
// (duplicates are not counted).
int32_t SystemRoots_Skipped(CertProvider *provider);

// 1 when the provider's records hold together (entries inside their DER,
// the subject index a sorted permutation of the ids), else 0 with the
// reason in *why (when given).
int SystemRoots_Check(CertProvider *provider, const char **why = nullptr);

// The host's side of reading the trust source: the engine opens no file
// itself. A slot left null makes every load find nothing.
enum : int { TRUST_PATH_NONE = 0, TRUST_PATH_FILE = 1, TRUST_PATH_FOLDER = 2 };
struct HostTrustFiles {
    void *ctx;  // handed back to every slot
    // What path names, symbolic links followed: TRUST_PATH_FILE (a regular
    // file) with its size and two words that are the same for every path
    // reaching the same file, TRUST_PATH_FOLDER, or TRUST_PATH_NONE for
    // anything else, a missing path or one that cannot be examined.
    int (*stat)(void *ctx, const char *path, int64_t *size, uint64_t identity[2]);
    // Calls each(arg, name) for the names in the folder at path ("." and
    // ".." left out), in no given order, until each answers nonzero.
    // 0, or -1 when the folder cannot be read.
    int (*list)(void *ctx, const char *path, int (*each)(void *arg, const char *name), void *arg);
    // Up to capacity bytes of the file at path from its start: the count
    // read, or -1.
    int64_t (*read)(void *ctx, const char *path, void *buffer, int64_t capacity);
};

// Filled by the host at start (port/trust_files.h); TestHost_Start in the tests.
extern HostTrustFiles HostTrustFileServices;
