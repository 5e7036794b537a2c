// bookmark_moves.cpp: moving bookmarks with their companions. Apart from
// the shortcut files so that the choosers carry it without the page
// engine.
//
// A move never replaces an existing entry, also where the file system
// cannot refuse by itself or the move crosses file systems, and a
// companion is deleted or moved only below the companion root.
#include "shell/features/bookmark_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/features/dir_tree.h"
#include "shell/features/dir_walker.h"
#include "shell/features/file_utils.h"

namespace {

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
