// bookmark_files.cpp: moving bookmarks with their companions.
#include "shell/features/bookmark_files.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <fcntl.h>

#include "shell/features/dir_walker.h"
#include "shell/features/file_utils.h"

namespace {

// The platform's move: refused when the destination exists.
bool move_no_replace(const QString &from, const QString &to)
{
    return ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                       RENAME_NOREPLACE) == 0;
}

}  // namespace

bool MoveBookmarkFile(const QString &source, const QString &destination)
{
    const bool folder = QFileInfo(source).isDir();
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
        if (from.isEmpty() || !QFileInfo::exists(from))
            continue;
        const QString to = GetThumbnailCompanionPath(destination, folder, kind);
        if (to.isEmpty())
            continue;
        CreateDirectoryChain(to, GetThumbnailFolder());
        if (from.compare(to, Qt::CaseInsensitive) == 0)
            continue;
        if (QFileInfo::exists(to))
            DeletePath(to, true);
        (void)move_no_replace(from, to);
    }
    return true;
}
