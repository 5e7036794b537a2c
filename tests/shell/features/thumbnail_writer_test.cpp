// thumbnail_writer_test.cpp: the bookmark pictures, read back by pngcheck,
// Python's PIL and compared with ImageMagick's plain sampling; write
// failures at every write and libpng errors keep the old picture.
#include "shell/features/thumbnail_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "shell/features/bookmark_files.h"
#include "shell/features/dir_tree.h"
#include "shell/features/file_utils.h"
#include "shell/features/page_capture.h"
#include "shell/test_app.h"
#include "support/command_output.h"
#include "support/shell_quote.h"

namespace {

std::string Quoted(const QString &path) { return ShellQuote(QFile::encodeName(path).toStdString()); }

QByteArray FileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// A source image with its painter: flat colour blocks of `block` pixels,
// the top row of blocks red, the others in a repeating set of colours.
struct Source {
    Source(int width, int height, int block) : image(width, height, QImage::Format_RGB32)
    {
        static const QRgb kColours[] = {0x0000FF, 0x00FF00, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080, 0xFFFFFF};
        image.fill(Qt::black);
        for (int y = 0; y < height; y += block)
            for (int x = 0; x < width; x += block) {
                const QRgb c = y == 0 ? 0xFF0000 : kColours[(x / block + 3 * (y / block)) % 7];
                for (int j = y; j < std::min(height, y + block); j++)
                    for (int i = x; i < std::min(width, x + block); i++)
                        image.setPixel(i, j, c | 0xFF000000);
            }
        painter.begin(&image);
    }
    QImage image;
    QPainter painter;
};

class ThumbnailWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home.isValid());
        qputenv("QV_HOME", QFile::encodeName(home.path()));
        folder = home.path() + "/pictures";
        QDir().mkpath(folder);
    }
    void TearDown() override
    {
        ThumbnailWriter_SetWriteFunction(nullptr);
        SetTreeMessageBox(nullptr);
        for (CMemoryBitmap &b : g_captureBitmaps)
            b.Release();
        g_sheetDepth = 0;
    }
    // The folder's entries (to see that no temporary file stays).
    QStringList Entries() const { return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }
    QTemporaryDir home;
    QString folder;
};

// The file holds IHDR, IDAT and IEND only, 8-bit RGB; PIL reads its size,
// mode, the source's top row at the top and pure red as (255, 0, 0).
TEST_F(ThumbnailWriterTest, PictureIsRgbPngTheRightWayUp)
{
    Source source(240, 214, 40);
    const QString path = folder + "/page.vbt";
    ASSERT_EQ(1, WriteThumbnailPng(path, 94, 84, &source.painter, 240, 214));
    int status = -1;
    const std::string check = CommandOutput("pngcheck -v " + Quoted(path) + " | grep -o 'chunk [A-Za-z]*\\|[0-9]* x [0-9]* image, [^,]*, [a-z-]*'"
                                            " | uniq",
                                            &status);
    // 24 bits a pixel in RGB: 8-bit samples of colour type 2.
    EXPECT_EQ("chunk IHDR\n94 x 84 image, 24-bit RGB, non-interlaced\nchunk IDAT\nchunk IEND\n", check);
    const std::string program = "import sys\n"
                                "from PIL import Image\n"
                                "im = Image.open(sys.argv[1])\n"
                                "print(im.size, im.mode, im.info.get('interlace', 0))\n"
                                "print(im.getpixel((0, 0)), im.getpixel((93, 0)), im.getpixel((0, 83)))\n";
    const std::string out = CommandOutput("/usr/bin/python3 -c " + ShellQuote(program) + " " + Quoted(path), &status);
    EXPECT_EQ(0, status);
    // The bottom-left block of the source (row 5 of blocks, column 0) is kColours[15 % 7].
    EXPECT_EQ("(94, 84) RGB 0\n(255, 0, 0) (255, 0, 0) (0, 255, 0)\n", out);
}

// Larger and smaller sources are scaled to exactly the picture size by a
// plain copy of pixels: ImageMagick's -sample of the same image agrees
// everywhere away from the block edges.
TEST_F(ThumbnailWriterTest, ScalingMatchesImageMagickSample)
{
    struct Case {
        int width, height, block, pictureWidth, pictureHeight;
    } cases[] = {
        {480, 428, 48, 94, 84},
        {47, 42, 6, 94, 84},
        {480, 536, 40, 188, 168},
        {94, 84, 10, 94, 84},
    };
    const std::string program =
        "import sys\n"
        "from PIL import Image\n"
        "a = Image.open(sys.argv[1]).convert('RGB'); b = Image.open(sys.argv[2]).convert('RGB')\n"
        "if a.size != b.size: print('sizes', a.size, b.size); sys.exit(0)\n"
        "w, h = a.size; seen = bad = 0\n"
        "for y in range(1, h - 1):\n"
        "    for x in range(1, w - 1):\n"
        "        c = b.getpixel((x, y))\n"
        "        if any(b.getpixel((x + i, y + j)) != c for i in (-1, 0, 1) for j in (-1, 0, 1)): continue\n"
        "        seen += 1; bad += a.getpixel((x, y)) != c\n"
        "print('compared' if seen > w * h // 3 else 'too few', bad)\n";
    for (const Case &c : cases) {
        Source source(c.width, c.height, c.block);
        const QString mine = folder + "/mine.vbt", src = folder + "/source.png", theirs = folder + "/theirs.png";
        ASSERT_TRUE(source.image.save(src));
        ASSERT_EQ(1, WriteThumbnailPng(mine, c.pictureWidth, c.pictureHeight, &source.painter, c.width, c.height));
        const std::string size = std::to_string(c.pictureWidth) + "x" + std::to_string(c.pictureHeight) + "!";
        int status = -1;
        CommandOutput("convert " + Quoted(src) + " -sample " + size + " png24:" + Quoted(theirs), &status);
        ASSERT_EQ(0, status);
        EXPECT_EQ("compared 0\n", CommandOutput("/usr/bin/python3 -c " + ShellQuote(program) + " " + Quoted(mine) + " " +
                                                Quoted(theirs)))
            << c.width << "x" << c.height << " to " << size;
    }
}

int g_fail_at = 0;   // the write that fails (1 = the first); 0 none
int g_writes = 0;

ssize_t FailingWrite(int fd, const void *data, size_t size)
{
    if (++g_writes == g_fail_at) {
        errno = ENOSPC;
        return -1;
    }
    // Short writes on the way: the writer must carry on with the rest.
    return ::write(fd, data, size > 7 ? size / 2 : size);
}

// A write failing at the first, second, ... write answers 0, keeps the old
// picture byte for byte and leaves no temporary file; once no write fails
// the picture is replaced.
TEST_F(ThumbnailWriterTest, FailedWritesKeepTheOldPicture)
{
    Source old(94, 84, 10), fresh(200, 180, 20);
    const QString path = folder + "/page.vbt";
    ASSERT_EQ(1, WriteThumbnailPng(path, 94, 84, &old.painter, 94, 84));
    const QByteArray before = FileBytes(path);
    ThumbnailWriter_SetWriteFunction(FailingWrite);
    int failures = 0;
    for (g_fail_at = 1;; g_fail_at++) {
        g_writes = 0;
        const int result = WriteThumbnailPng(path, 94, 84, &fresh.painter, 200, 180);
        EXPECT_EQ(QStringList{"page.vbt"}, Entries()) << g_fail_at;
        if (result == 1)
            break;
        failures++;
        ASSERT_EQ(before, FileBytes(path)) << "write " << g_fail_at;
        ASSERT_LT(g_fail_at, 1000);
    }
    EXPECT_GT(failures, 3);
    EXPECT_NE(before, FileBytes(path));
}

// A libpng error (a header the library refuses) and blocks that do not hold
// what their header says answer 0; the process goes on.
TEST_F(ThumbnailWriterTest, LibraryErrorsAndBadBlocksAnswerZero)
{
    struct Case {
        const char *name;
        int width, height, bitCount;
        int64_t shortBy;
    } cases[] = {
        {"zero width (libpng's error)", 0, 4, DIB_BITS_24, 0},
        {"zero height (libpng's error)", 4, 0, DIB_BITS_24, 0},
        {"rows missing", 4, 4, DIB_BITS_24, 1},
        {"not 24 bits", 4, 4, 32, 0},
        {"too wide", THUMBNAIL_SIZE_LIMIT + 1, 1, DIB_BITS_24, 0},
    };
    for (const Case &c : cases) {
        Dib24Header header{DIB_HEADER_SIZE, c.width, c.height, 1, (uint16_t)c.bitCount, DIB_RGB, 0, 0, 0, 0, 0};
        const int64_t rows = Dib24_Stride(c.width) * std::max(c.height, 0);
        std::vector<uint8_t> block(DIB_HEADER_SIZE + (size_t)(rows - c.shortBy), 0);
        std::memcpy(block.data(), &header, DIB_HEADER_SIZE);
        QFile out(folder + "/out.png");
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(0, WritePngFromDib(out.handle(), block.data(), block.size())) << c.name;
    }
    EXPECT_EQ(0, WritePngFromDib(0, nullptr, 0));
    Source source(10, 10, 5);
    EXPECT_EQ(0, WriteThumbnailPng(folder + "/missing/page.vbt", 94, 84, &source.painter, 10, 10));
    EXPECT_EQ(0, WriteThumbnailPng(folder + "/page.vbt", 0, 84, &source.painter, 10, 10));
    EXPECT_EQ(0, WriteThumbnailPng(folder + "/page.vbt", 94, 84, nullptr, 10, 10));
    EXPECT_EQ(QStringList{"out.png"}, Entries());
    EXPECT_FALSE(MakeDib24Header(0, 1));
    EXPECT_EQ(284, Dib24_Stride(94));
    EXPECT_EQ(12, Dib24_Stride(4));
}

// The picture of a bookmark: only for ".url" files (in any letter case)
// under Favorites, and only with a capture; written into the mirror tree.
// A shortcut written with its picture reports a picture that could not be
// stored (message 45508) and still succeeds.
TEST_F(ThumbnailWriterTest, BookmarkPictures)
{
    const QString favorites = GetFavoritesFolder(), thumbs = GetThumbnailFolder();
    QDir().mkpath(favorites + "/News");
    EXPECT_EQ(0, SaveBookmarkThumbnail(favorites + "/News/Daily.url"));   // no capture yet
    CMemoryBitmap *capture = PageCapture_Current();
    ASSERT_TRUE(capture->Create(nullptr, 94, 84));
    capture->Dc()->fillRect(0, 0, 94, 84, Qt::red);
    struct Case {
        QString bookmark, picture;
        int result;
    } cases[] = {
        {favorites + "/News/Daily.url", thumbs + "/News/Daily.vbt", 1},
        {favorites + "/Deep/er/Caps.URL", thumbs + "/Deep/er/Caps.vbt", 1},
        {favorites + "/Notes.txt", thumbs + "/Notes.vbt", 0},
        {home.path() + "/Outside.url", thumbs + "/Outside.vbt", 0},
        {QString(), thumbs + "/.vbt", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, SaveBookmarkThumbnail(c.bookmark)) << c.bookmark.toStdString();
        EXPECT_EQ(c.result == 1, QFileInfo::exists(c.picture)) << c.picture.toStdString();
    }
    EXPECT_EQ(QImage(thumbs + "/News/Daily.vbt").pixel(50, 40), qRgb(255, 0, 0));

    QStringList boxes;
    SetTreeMessageBox([&](QWidget *, const QString &text, const QString &, int style) {
        boxes << text + QStringLiteral(" %1").arg(style);
        return TREE_IDOK;
    });
    QDir().mkpath(favorites + "/Sport");
    EXPECT_TRUE(WriteInternetShortcut(favorites + "/Sport/Today.url", QStringLiteral("http://a/"), true));
    EXPECT_TRUE(QFileInfo::exists(thumbs + "/Sport/Today.vbt"));
    EXPECT_TRUE(boxes.isEmpty());
    ThumbnailWriter_SetWriteFunction([](int, const void *, size_t) -> ssize_t {
        errno = EIO;
        return -1;
    });
    EXPECT_TRUE(WriteInternetShortcut(favorites + "/Sport/Later.url", QStringLiteral("http://b/"), true));
    EXPECT_TRUE(QFileInfo::exists(favorites + "/Sport/Later.url"));
    EXPECT_FALSE(QFileInfo::exists(thumbs + "/Sport/Later.vbt"));
    EXPECT_EQ(QStringList{"The page picture could not be stored. 48"}, boxes);
    // Without saveThumbnail, or without a capture at the current depth, no picture is tried.
    EXPECT_TRUE(WriteInternetShortcut(favorites + "/Sport/Plain.url", QStringLiteral("http://c/"), false));
    PageCapture_RaiseDepth();
    EXPECT_TRUE(WriteInternetShortcut(favorites + "/Sport/Raised.url", QStringLiteral("http://d/"), true));
    EXPECT_EQ(1, boxes.size());
}

}  // namespace
