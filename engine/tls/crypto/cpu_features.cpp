// cpu_features.cpp: the processor's AES and carry-less multiply
// instructions, found once.
#include "cpu_features.h"

#include <atomic>

namespace {

bool processor_has_them()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3") &&
           __builtin_cpu_supports("sse4.1");
#else
    return false;
#endif
}

// Relaxed order is enough, since the flag guards no other data.
std::atomic<int> g_wanted{1};

}  // namespace

int Crypto_UsesHardware()
{
    // The static runs detection once, even with concurrent first calls; the switch is read again
    // on every call, so Crypto_SetHardware can change the answer later.
    static const bool present = processor_has_them();
    return present && g_wanted.load(std::memory_order_relaxed);
}

void Crypto_SetHardware(int on) { g_wanted.store(on ? 1 : 0, std::memory_order_relaxed); }
