// host_time.h: the local time split into fields, and the image decoders' pixel-row converter.
#pragma once

#include <cstdint>

// The current local time: year in full, month 0 to 11, day of month, hour,
// minute, second; millisecond always 0. 0, or -1 when the time cannot be read.
int LocalTimeFields(int *year, int *month, int *day, int *hour, int *minute, int *second,
                       int *millisecond);

// In place on height rows of width 32-bit pixels: mode 1 swaps each pixel's
// bytes 0 and 2 and clears byte 3 (0xTTRRGGBB becomes 0x00BBGGRR); mode 2
// does the same and first writes byte 3 to the alpha plane, one byte a
// pixel. Other modes, and sizes below 1, do nothing.
void ConvertPixelRows(int32_t mode, int32_t width, int32_t height, void *pixels, uint8_t *alpha);
