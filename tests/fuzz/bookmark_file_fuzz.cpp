// bookmark_file_fuzz.cpp: the shortcut file and style binding readers, on
// the bytes themselves and through a file, and the code page 932 writer
// on the bytes read as a URL.
//
// Input: the bytes of one file, given to both readers.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "shell/features/bookmark_files.h"
#include "shell/features/bookmark_files_format.h"

namespace {

// One scratch file for the file readers, removed at exit.
const char *scratch_path()
{
    static char path[] = "/tmp/bookmark_file_fuzz_XXXXXX";
    static bool made = false;
    if (!made) {
        const int fd = mkstemp(path);
        if (fd < 0)
            __builtin_trap();
        close(fd);
        atexit([] { unlink(path); });
        made = true;
    }
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 2 * BOOKMARK_FILE_READ_LIMIT)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QString url, fromFile, name, nameFromFile;
    const bool shortcut = BookmarkFiles_ParseShortcut(bytes, &url);
    const bool style = BookmarkFiles_ParseStyleInfo(bytes, &name);
    if ((size > BOOKMARK_FILE_READ_LIMIT && (shortcut || style)) || (!shortcut && !url.isEmpty()) ||
        url.size() > (qsizetype)size || name.size() > (qsizetype)size / 2 + 1)
        __builtin_trap();

    FILE *f = fopen(scratch_path(), "wb");
    if (!f)
        __builtin_trap();
    fwrite(data, 1, size, f);
    fclose(f);
    const QString path = QString::fromLocal8Bit(scratch_path());
    if (ReadInternetShortcut(path, &fromFile) != shortcut || fromFile != url)
        __builtin_trap();
    if (ReadStyleInfo(path, &nameFromFile) != style || nameFromFile != name)
        __builtin_trap();

    // A URL written in the code page reads back as the same text when it
    // needs no percent-encoding.
    if (shortcut) {
        const QByteArray written = BookmarkFiles_EncodeUrl(url);
        if (!written.contains('%') && BookmarkFiles_DecodeCp932(written.constData(), written.size()) != url)
            __builtin_trap();
    }
    QString display;
    if (BookmarkFiles_CheckDisplayName(url, &display) == 0 &&
        (display.isEmpty() || display.size() > BOOKMARK_NAME_LIMIT))
        __builtin_trap();
    return 0;
}
