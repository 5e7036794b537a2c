// thumbnail_writer.h: the page picture of a visual bookmark: the capture
// scaled to the picture size and stored as an 8-bit RGB PNG file (chunks
// IHDR, IDAT and IEND only) through libpng.
//
// The picture passes through a 24-bit bottom-up DIB block (a 40-byte
// header, then the rows, each padded to 4 bytes, pixels blue, green, red),
// which the encoder turns over and reorders into PNG rows. The file is
// written to a temporary file in the destination folder, flushed to disk
// and renamed over the picture: on any failure the result is 0 and an older
// picture stays as it was.
#pragma once

#include <QString>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class QPainter;

enum : int {
    THUMBNAIL_SIZE_LIMIT = 4096,   // widest and tallest picture written
    DIB_HEADER_SIZE = 40,
    DIB_BITS_24 = 24,
    DIB_RGB = 0,                   // uncompressed
};

// The DIB header as it stands at the start of the block (little-endian).
struct Dib24Header {
    uint32_t size;            // DIB_HEADER_SIZE
    int32_t width;            // pixels, 1 .. THUMBNAIL_SIZE_LIMIT
    int32_t height;           // pixels, positive: rows stored bottom-up
    uint16_t planes;          // 1
    uint16_t bitCount;        // DIB_BITS_24
    uint32_t compression;     // DIB_RGB
    uint32_t sizeImage;       // 0
    int32_t xPelsPerMeter;    // 0
    int32_t yPelsPerMeter;    // 0
    uint32_t clrUsed;         // 0
    uint32_t clrImportant;    // 0
};
static_assert(sizeof(Dib24Header) == DIB_HEADER_SIZE);

// A header for width x height; null for a size outside 1 .. the limit.
std::unique_ptr<Dib24Header> MakeDib24Header(int width, int height);
// Bytes of one DIB row: width x 3 rounded up to a multiple of 4.
int64_t Dib24_Stride(int width);

// Scales the rectangle (0, 0, sourceWidth, sourceHeight) of the source
// painter's image to width x height and writes it as a PNG file at
// destinationPath. 1 when the file was written, else 0 (the folder must
// exist; the old file is kept).
int WriteThumbnailPng(const QString &destinationPath, int width, int height, QPainter *sourceDc, int sourceWidth,
                      int sourceHeight);
// Encodes a DIB block of blockSize bytes into the open file fd. 1 when
// every byte was written; 0 for a block that does not hold what its header
// says, a failed write or any error libpng reports.
int WritePngFromDib(int fd, const uint8_t *block, size_t blockSize);

// The write function of the encoder (tests make it fail; null goes back to
// write(2)): as write(2).
using ThumbnailWriteFn = ssize_t (*)(int fd, const void *data, size_t size);
void ThumbnailWriter_SetWriteFunction(ThumbnailWriteFn write);

// Stores the page capture of the current depth as the picture ("vbt"
// companion) of the bookmark file at bookmarkPath, making its folders. 1
// when written; 0 for a path whose extension is not "url" (in any letter
// case), a path outside Favorites, no capture, or a failed write.
int SaveBookmarkThumbnail(const QString &bookmarkPath);
