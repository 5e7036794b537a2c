// file_utils.h: the install folder and the folders under it, the special
// folders, text operations on file paths, and a few file-system helpers
// (folder chains, storage cards, plug-in libraries, file dates).
//
// Paths are absolute POSIX paths in UTF-16 (QString) with "/" as separator;
// the root of the file system is "/". No function keeps state; all may be
// called from any thread. Failures give empty strings, empty lists or
// false, never an error text.
//
// The settings program links the same source. Its forms differ only by
// their defaults: GetFileNamePart and GetFileTitle with "/" as separator,
// CreateDirectoryChain from the drives folder, SplitPath with "/".
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

class QWidget;

// Install folder and folders under it. ------------------------------------

// The data folder of the port layer (which stands for the install folder),
// without a trailing "/". Programs are not here: they lie in the folder of
// the running program.
QString GetInstallDir();
QString GetSkinFolder();        // GetInstallDir() + "/Skin"
QString GetThumbnailFolder();   // GetInstallDir() + "/Thumbnail"

// The companion of the bookmark file or folder `bookmarkPath` under the
// Favorites folder, in the mirror tree under the Thumbnail folder. For a
// file (keepName false) the part after the last "." of the relative path is
// replaced by `extension` ("." and `extension` appended when it holds no
// "."); for a folder (keepName true) the relative path stays as it is.
// Empty when `bookmarkPath` is not the Favorites folder or below it (or the
// Favorites folder cannot be had).
QString GetThumbnailCompanionPath(const QString &bookmarkPath, bool keepName, const QString &extension);
// The reverse: the bookmark file ("url" extension) under Favorites of a
// companion under the Thumbnail folder; empty when `companionPath` is not
// below the Thumbnail folder or the Favorites folder cannot be had.
QString GetBookmarkPathOfCompanion(const QString &companionPath);

// Special folders and system. ----------------------------------------------

enum : int {
    CSIDL_PERSONAL = 5,     // My Documents
    CSIDL_FAVORITES = 6,    // Favorites
    CSIDL_DRIVES = 17,      // the top of the file system
};

// The path of a special folder into *path. 0 on success; nonzero for an
// unknown id or a folder that cannot be made. Favorites and My Documents
// are folders under the data folder that always exist for their users, so
// a missing one is made here. `owner` is not used.
long GetSpecialFolderPath(QWidget *owner, int folderId, QString *path);
QString GetFavoritesFolder();     // empty when it cannot be had
QString GetMyDocumentsFolder();   // empty when it cannot be had
QString GetDrivesFolder();        // "/"
bool IsOsVersion5OrLater();       // true

// Path text (no file-system calls). -----------------------------------------

// The text after the last separator (the first character of `separators`;
// "/" for file paths, also for URL paths); the whole text without one;
// empty when the text ends with it.
QString GetFileNamePart(const QString &path, const QString &separators = QStringLiteral("/"));
// GetFileNamePart less its last "." and what follows; unchanged without ".".
QString GetFileTitle(const QString &path, const QString &separators = QStringLiteral("/"));
// The text after the last "." of the whole path (so a "." of a folder name
// counts when the file name has none); empty without ".".
QString GetFileExtension(const QString &path);
// The text up to and including the last "/"; empty without one.
QString GetFolderPart(const QString &path);
// As GetFolderPart, but the whole text when it holds no "/".
QString GetFolderPartOrSelf(const QString &path);
// Empties `list`, then fills it with the components of `path` in order.
// When a leading part of the path equals `stopAt` exactly, that part heads
// the list as one component. A text without separator gives an empty list.
void SplitPath(const QString &path, const QString &stopAt, QStringList *list, QChar separator = u'/');
// The leading components that both paths share (split with `stopAt`),
// joined with "/"; empty when the first ones differ.
QString GetCommonFolder(const QString &stopAt, const QString &pathA, const QString &pathB);

// File system. --------------------------------------------------------------

// Makes every missing folder of the chain that leads to `path`, below
// `base` (the drives folder when empty); the last component (the file or
// folder the caller is about to write) is never made. Failures are not
// reported: returns 0.
int CreateDirectoryChain(const QString &path, const QString &base = QString());
// A file time (100-nanosecond units since 1601-01-01 UTC) as the user's
// short date, of the local day; empty when it cannot be converted.
QString FormatFileDate(uint64_t fileTime);

// A mounted volume as the storage-card functions see it.
struct StorageMount {
    QString mountPoint;   // absolute path
    bool removable;       // a card, stick or other removable medium
};
// Replaces the list of mounted volumes (tests); null goes back to the
// system's list (QStorageInfo, with removability from /sys/class/block).
void SetStorageMountLister(QList<StorageMount> (*lister)());
// Empties `list`, then adds the mount point of every mounted removable
// volume. True when the mounts could be listed (also when none matched).
bool ListStorageCards(QStringList *list);
// The storage card (its mount point) whose folder holds `path`; empty when
// the path lies on no card.
QString GetStorageCardOfPath(const QString &path);

// Empties `list`, then fills it with the file chooser's default patterns.
bool GetDefaultFileFilters(QStringList *list);
// Empties `list`, then adds the file name of every "*.so" entry of `folder`
// that is not a folder and not hidden (leading "."). False (and an empty
// list) when the folder cannot be read.
bool FindPluginLibraries(const QString &folder, QStringList *list);
