// thumbnail_writer.cpp: the PNG writer of the bookmark pictures.
//
// libpng reports errors by jumping to the point set with
// setjmp(png_jmpbuf()); encode() holds that point and nothing with a
// destructor, so a jump out of any library call only ends the encoding,
// whose caller then frees the rows and the structures. The write callback
// checks every byte count and raises a library error on a short write.
#include "shell/features/thumbnail_writer.h"

#include <QFile>
#include <QImage>
#include <QPainter>

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "shell/app/frame_layout.h"
#include "shell/features/file_utils.h"
#include "shell/features/page_capture.h"

namespace {

ThumbnailWriteFn g_write = nullptr;

struct PngOutput {
    int fd;   // the open file
};

void write_callback(png_structp png, png_bytep data, png_size_t length)
{
    auto *out = static_cast<PngOutput *>(png_get_io_ptr(png));
    while (length > 0) {
        const ssize_t n = g_write ? g_write(out->fd, data, length) : ::write(out->fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            png_error(png, "write failed");
        data += n;
        length -= (size_t)n;
    }
}

void flush_callback(png_structp png)
{
    auto *out = static_cast<PngOutput *>(png_get_io_ptr(png));
    if (::fsync(out->fd) != 0 && errno != EINVAL)
        png_error(png, "flush failed");
}

// The library calls of one encoding; 0 when the library reported an error.
int encode(png_structp png, png_infop info, PngOutput *out, uint32_t width, uint32_t height, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return 0;
    png_set_write_fn(png, out, write_callback, flush_callback);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; y++)
        png_write_row(png, rows[y]);
    png_write_end(png, info);
    return 1;
}

// The picture as a DIB block: header, then rows bottom-up in blue, green, red.
std::vector<uint8_t> dib_block(const Dib24Header &header, const QImage &image)
{
    const int64_t stride = Dib24_Stride(header.width);
    std::vector<uint8_t> block(DIB_HEADER_SIZE + (size_t)(stride * header.height), 0);
    std::memcpy(block.data(), &header, DIB_HEADER_SIZE);
    for (int r = 0; r < header.height; r++) {
        uint8_t *row = block.data() + DIB_HEADER_SIZE + r * stride;
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(header.height - 1 - r));
        for (int x = 0; x < header.width; x++) {
            row[3 * x] = (uint8_t)qBlue(line[x]);
            row[3 * x + 1] = (uint8_t)qGreen(line[x]);
            row[3 * x + 2] = (uint8_t)qRed(line[x]);
        }
    }
    return block;
}

// Writes the encoded block to a new temporary file in the destination's
// folder and renames it over the destination.
int write_file(const QString &destinationPath, const std::vector<uint8_t> &block)
{
    const QByteArray destination = QFile::encodeName(destinationPath);
    const qsizetype slash = destination.lastIndexOf('/');
    QByteArray name = destination.left(slash + 1) + ".re3XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return 0;
    int result = WritePngFromDib(fd, block.data(), block.size());
    if (result)
        result = ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0)
        result = 0;
    if (result)
        result = ::rename(name.constData(), destination.constData()) == 0;
    if (!result)
        ::unlink(name.constData());
    return result;
}

}  // namespace

std::unique_ptr<Dib24Header> MakeDib24Header(int width, int height)
{
    if (width < 1 || height < 1 || width > THUMBNAIL_SIZE_LIMIT || height > THUMBNAIL_SIZE_LIMIT)
        return nullptr;
    auto header = std::make_unique<Dib24Header>();
    *header = Dib24Header{DIB_HEADER_SIZE, width, height, 1, DIB_BITS_24, DIB_RGB, 0, 0, 0, 0, 0};
    return header;
}

int64_t Dib24_Stride(int width) { return ((int64_t)width * 3 + 3) & ~(int64_t)3; }

void ThumbnailWriter_SetWriteFunction(ThumbnailWriteFn write) { g_write = write; }

int WritePngFromDib(int fd, const uint8_t *block, size_t blockSize)
{
    Dib24Header header;
    if (!block || blockSize < DIB_HEADER_SIZE)
        return 0;
    std::memcpy(&header, block, DIB_HEADER_SIZE);
    // The library checks the size itself (and fails through its error jump);
    // the rows must be in the block whatever the header says.
    const int64_t width = header.width < 0 ? 0 : header.width, height = header.height < 0 ? 0 : header.height;
    if (width > THUMBNAIL_SIZE_LIMIT || height > THUMBNAIL_SIZE_LIMIT || header.bitCount != DIB_BITS_24 ||
        (int64_t)blockSize - DIB_HEADER_SIZE < Dib24_Stride((int)width) * height)
        return 0;
    std::vector<std::vector<png_byte>> rows((size_t)height, std::vector<png_byte>((size_t)width * 3));
    std::vector<png_bytep> table((size_t)height);
    for (int64_t i = 0; i < height; i++) {
        const uint8_t *dib = block + DIB_HEADER_SIZE + (height - 1 - i) * Dib24_Stride((int)width);
        for (int64_t x = 0; x < width; x++) {
            rows[i][3 * x] = dib[3 * x + 2];
            rows[i][3 * x + 1] = dib[3 * x + 1];
            rows[i][3 * x + 2] = dib[3 * x];
        }
        table[i] = rows[i].data();
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return 0;
    png_infop info = png_create_info_struct(png);
    PngOutput out{fd};
    const int result = info ? encode(png, info, &out, (uint32_t)width, (uint32_t)height, table.data()) : 0;
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return result;
}

int WriteThumbnailPng(const QString &destinationPath, int width, int height, QPainter *sourceDc, int sourceWidth,
                      int sourceHeight)
{
    std::unique_ptr<Dib24Header> header = MakeDib24Header(width, height);
    if (!header || !sourceDc)
        return 0;
    QImage picture(width, height, QImage::Format_RGB32);
    if (picture.isNull())
        return 0;
    {
        CMemoryBitmap memory;
        if (!memory.Attach(sourceDc, &picture, false))
            return 0;
        if (!StretchBltChecked(memory.Dc(), 0, 0, width, height, sourceDc, 0, 0, sourceWidth, sourceHeight))
            return 0;
    }
    return write_file(destinationPath, dib_block(*header, picture));
}

int SaveBookmarkThumbnail(const QString &bookmarkPath)
{
    if (bookmarkPath.isEmpty() || GetFileExtension(bookmarkPath).compare(u"url", Qt::CaseInsensitive) != 0)
        return 0;
    CMemoryBitmap *capture = PageCapture_Current();
    const QString picture = GetThumbnailCompanionPath(bookmarkPath, false, QStringLiteral("vbt"));
    if (picture.isEmpty())
        return 0;
    CreateDirectoryChain(picture, GetThumbnailFolder());
    if (!capture->Dc())
        return 0;
    const FrameScreen screen = Frame_CurrentScreen();
    const QSize size = PageCapture_PictureSize(screen.dpi_x, screen.dpi_y);
    return WriteThumbnailPng(picture, size.width(), size.height(), capture->Dc(), capture->Width(), capture->Height());
}
