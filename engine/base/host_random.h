// host_random.h: secret random bytes that the host gives the engine.
//
// The engine's own sequence (random.h) repeats from run to run and must not
// be used for anything that has to stay unguessable. Keys, nonces, cookie
// and boundary strings come from here instead: the host fills
// HostRandomServices once at start with a function that reads the
// operating system's source of random bytes.
#pragma once

#include <cstddef>

struct HostRandom {
    void *ctx;  // handed back to fill
    // Fills n bytes at buffer with random bytes from the operating system.
    // 0 on success; non-zero when the bytes could not be had (the buffer's
    // content is then undefined and must not be used).
    int (*fill)(void *ctx, void *buffer, size_t n);
};

// Filled by FillPlatformCallbacks (shell/host/browser_host.cpp); TestHost_Start in the tests.
extern HostRandom HostRandomServices;

// Fills n secret random bytes. 1 on success, 0 when the host gave no source
// or the source failed (the caller must then fail too, never fall back to
// the engine's own sequence).
[[nodiscard]] int Host_RandomFill(void *buffer, size_t n);
