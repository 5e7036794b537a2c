// bookmark_files.cpp: writing and reading shortcut files and style
// bindings, and moving bookmarks with their companions.
//
// A shortcut file is replaced, never rewritten in place: the new bytes go
// to a temporary file beside it that is flushed to disk and renamed over
// it, so a reader sees the old file or the new one and a failed write
// keeps the old one. The readers take at most BOOKMARK_FILE_READ_LIMIT
// bytes of a regular file. A move never replaces an existing entry, also
// where the file system cannot refuse by itself or the move crosses file
// systems, and a companion is deleted or moved only below the companion
// root.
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

// lstat's answer: the entry itself, a symbolic link not followed.
bool entry_exists(const QByteArray &path, bool *folder = nullptr)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return false;
    if (folder)
        *folder = S_ISDIR(st.st_mode);
    return true;
}

// Copies the file `from` to a new temporary file beside `to`, flushed to
// disk with the source's permission bits; the temporary path, empty on failure.
QByteArray copy_beside(const QByteArray &from, const QByteArray &to)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st;
    if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (in >= 0)
            ::close(in);
        return QByteArray();
    }
    QByteArray temp = to.left(to.lastIndexOf('/') + 1) + ".move-XXXXXX";
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    bool ok = out >= 0;
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            done += ok ? w : 0;
        }
    }
    ::close(in);
    if (out >= 0) {
        ok = ok && ::fchmod(out, st.st_mode & 07777) == 0 && ::fsync(out) == 0;
        ok = ::close(out) == 0 && ok;
        if (!ok)
            ::unlink(temp.constData());
    }
    return ok ? temp : QByteArray();
}

// Puts `from` at `to` where the file system cannot refuse an existing
// `to` by itself: a file is linked there (which fails on an existing name)
// and its old name removed; a folder first reserves `to` as an empty
// folder, which the rename then replaces.
bool place_no_replace(const QByteArray &from, const QByteArray &to, bool folder)
{
    if (folder) {
        if (::mkdir(to.constData(), 0700) != 0)
            return false;
        if (::rename(from.constData(), to.constData()) == 0)
            return true;
        ::rmdir(to.constData());
        return false;
    }
    if (::link(from.constData(), to.constData()) == 0) {
        if (::unlink(from.constData()) == 0)
            return true;
        ::unlink(to.constData());
        return false;
    }
    if (errno == EEXIST)
        return false;
    // No hard links here: reserve the name, then rename over the reservation.
    const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    if (::rename(from.constData(), to.constData()) == 0)
        return true;
    ::unlink(to.constData());
    return false;
}

// The platform's move: refused when the destination exists. Where the file
// system cannot refuse by itself, place_no_replace does; across file
// systems a file is copied beside the destination, flushed, put in place
// and its old name removed (a folder is not moved across file systems).
bool move_no_replace(const QString &source, const QString &destination)
{
    if (RenameEntry(source, destination, false))
        return true;
    const int error = errno;
    const QByteArray from = QFile::encodeName(source), to = QFile::encodeName(destination);
    bool folder = false;
    if (!entry_exists(from, &folder) || entry_exists(to))
        return false;
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
        return place_no_replace(from, to, folder);
    if (error != EXDEV || folder)
        return false;
    const QByteArray temp = copy_beside(from, to);
    if (temp.isEmpty())
        return false;
    if (!place_no_replace(temp, to, false)) {
        ::unlink(temp.constData());
        return false;
    }
    ::unlink(from.constData());
    return true;
}

// True when `path` lies below the companion root, its folder's real path
// (symbolic links resolved) included.
bool below_companion_root(const QString &path)
{
    const QString root = QFileInfo(GetThumbnailFolder()).canonicalFilePath();
    const QString folder = QFileInfo(GetFolderPart(path)).canonicalFilePath();
    const QString clean = QDir::cleanPath(path);
    return !root.isEmpty() && !folder.isEmpty() && (folder == root || folder.startsWith(root + u'/')) &&
           clean.startsWith(QDir::cleanPath(GetThumbnailFolder()) + u'/');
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

QMutex &BookmarkStoreLock()
{
    static QMutex lock;
    return lock;
}

bool MoveBookmarkFile(const QString &source, const QString &destination)
{
    QMutexLocker store(&BookmarkStoreLock());
    bool folder = false;
    entry_exists(QFile::encodeName(source), &folder);
    if (!move_no_replace(source, destination))
        return false;
    const QString favorites = GetFavoritesFolder();
    if (favorites.isEmpty() || !GetFolderPart(source).startsWith(favorites) ||
        !GetFolderPart(destination).startsWith(favorites))
        return true;
    static const char *const kFolderKinds[] = {"vbt"};
    static const char *const kFileKinds[] = {"vbt", "info"};
    const int count = folder ? 1 : 2;
    for (int k = 0; k < count; k++) {
        const QString kind = QString::fromLatin1(folder ? kFolderKinds[k] : kFileKinds[k]);
        const QString from = GetThumbnailCompanionPath(source, folder, kind);
        if (from.isEmpty() || !entry_exists(QFile::encodeName(from)))
            continue;
        const QString to = GetThumbnailCompanionPath(destination, folder, kind);
        if (to.isEmpty())
            continue;
        CreateDirectoryChain(to, GetThumbnailFolder());
        if (from.compare(to, Qt::CaseInsensitive) == 0)
            continue;
        // Nothing is deleted or moved outside the companion root, whatever
        // ".." or a symbolic link in the paths would reach.
        if (!below_companion_root(from) || !below_companion_root(to))
            continue;
        if (entry_exists(QFile::encodeName(to)))
            DeletePath(to, true);
        (void)move_no_replace(from, to);
    }
    return true;
}
