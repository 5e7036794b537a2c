// host_time.cpp: local time fields and pixel-row conversion.
#include "port/host_time.h"

#include <ctime>

// Reads the clock as separate local-time fields and reorders the bytes of 32-bit pixels in place;
// the two functions share no state.
int LocalTimeFields(int *year, int *month, int *day, int *hour, int *minute, int *second,
                       int *millisecond)
{
    time_t now = time(nullptr);
    struct tm tm;
    if (now == (time_t)-1 || !localtime_r(&now, &tm))
        return -1;
    *year = tm.tm_year + 1900;
    *month = tm.tm_mon;
    *day = tm.tm_mday;
    *hour = tm.tm_hour;
    *minute = tm.tm_min;
    *second = tm.tm_sec;
    *millisecond = 0;
    return 0;
}

void ConvertPixelRows(int32_t mode, int32_t width, int32_t height, void *pixels, uint8_t *alpha)
{
    if ((mode != 1 && mode != 2) || width < 1 || height < 1 || !pixels)
        return;
    uint8_t *p = (uint8_t *)pixels;
    // Widened before multiplying: 65536 by 65536 pixels would overflow a 32-bit product.
    int64_t count = (int64_t)width * height;
    for (int64_t i = 0; i < count; i++, p += 4) {
        // The copy must precede the clearing of byte 3 below.
        if (mode == 2 && alpha)
            alpha[i] = p[3];
        uint8_t first = p[0];
        p[0] = p[2];
        p[2] = first;
        p[3] = 0;
    }
}
