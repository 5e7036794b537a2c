// system_random.h: secret random bytes from the kernel.
#pragma once

#include <cstddef>

// Fills n bytes; 0, or non-zero when the bytes could not be had (the
// buffer must not be used then).
int SystemRandom_Fill(void *buffer, size_t n);
