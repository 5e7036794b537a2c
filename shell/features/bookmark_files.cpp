// bookmark_files.cpp: writing and reading shortcut files and style
// bindings.
//
// A shortcut file is replaced, never rewritten in place: the new bytes go
// to a temporary file beside it that is flushed to disk and renamed over
// it, so a reader sees the old file or the new one and a failed write
// keeps the old one. The readers take at most BOOKMARK_FILE_READ_LIMIT
// bytes of a regular file. Moves are bookmark_moves.cpp's.
#include "shell/features/bookmark_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/features/bookmark_files_format.h"
#include "shell/features/dir_tree.h"
#include "shell/features/dir_walker.h"
#include "shell/features/file_utils.h"
#include "shell/features/page_capture.h"
#include "shell/features/thumbnail_writer.h"

namespace {

// The bytes of a regular file of at most the read limit; false otherwise.
bool read_bounded(const QString &path, QByteArray *bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= BOOKMARK_FILE_READ_LIMIT;
    // One byte more than the limit shows a file that grew meanwhile.
    QByteArray data(ok ? BOOKMARK_FILE_READ_LIMIT + 1 : 0, '\0');
    qsizetype got = 0;
    while (ok && got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, (size_t)(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    if (!ok || got > BOOKMARK_FILE_READ_LIMIT)
        return false;
    data.truncate(got);
    *bytes = data;
    return true;
}

// Writes `bytes` to a new temporary file in the folder of `path`, flushes
// it to disk and renames it over `path`; every count is checked. On failure
// the temporary file goes and `path` is as it was.
bool write_replacing(const QString &path, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray name = target.left(target.lastIndexOf('/') + 1) + ".url-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = true;
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, (size_t)(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? n : 0;
    }
    ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(name.constData(), target.constData()) == 0;
    if (!ok)
        ::unlink(name.constData());
    return ok;
}

}  // namespace

bool WriteInternetShortcut(const QString &path, const QString &url, bool saveThumbnail)
{
    const bool written = write_replacing(path, BookmarkFiles_ShortcutBytes(url));
    CreateDirectoryChain(GetThumbnailCompanionPath(path, false, QStringLiteral("vbt")), GetThumbnailFolder());
    if (written && saveThumbnail && PageCapture_Current()->Dc() && !SaveBookmarkThumbnail(path))
        TreeMessageBox(nullptr, STR_BOOKMARK_PICTURE_FAILED, 0, TREE_MB_ICONEXCLAMATION);
    return written;
}

bool ReadInternetShortcut(const QString &path, QString *url)
{
    url->clear();
    QByteArray bytes;
    return read_bounded(path, &bytes) && BookmarkFiles_ParseShortcut(bytes, url);
}

bool WriteStyleInfo(const QString &presetName, QIODevice *stream)
{
    if (!stream)
        return false;
    const QByteArray bytes = BookmarkFiles_StyleInfoBytes(presetName);
    bool written = stream->isWritable() && stream->write(bytes) == bytes.size();
    if (auto *save = qobject_cast<QSaveFile *>(stream)) {
        if (written)
            written = save->commit();
        else
            save->cancelWriting();
    } else {
        stream->close();
    }
    return written;
}

bool ReadStyleInfo(const QString &path, QString *presetName)
{
    presetName->clear();
    QByteArray bytes;
    return read_bounded(path, &bytes) && BookmarkFiles_ParseStyleInfo(bytes, presetName);
}
