// system_random.cpp: getrandom(2), resumed after interruptions and short reads.
#include "port/system_random.h"

#include <sys/random.h>

#include <cerrno>

// Asks the kernel in a loop until n bytes have arrived; n of 0 succeeds at once, and a failure may
// leave the buffer partly filled.
int SystemRandom_Fill(void *buffer, size_t n)
{
    char *p = (char *)buffer;
    while (n > 0) {
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        p += got;
        n -= (size_t)got;
    }
    return 0;
}
