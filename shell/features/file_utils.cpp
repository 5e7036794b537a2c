// file_utils.cpp: install and special folders, path text, folder chains,
// storage cards, plug-in libraries and file dates.
//
// Path text is pure string work on "/"-separated paths. The companion
// naming maps a bookmark below the Favorites folder to its mirror below the
// Thumbnail folder and back; both directions refuse a path that is not
// below the folder they expect, so an unknown Favorites folder can never
// make every companion look orphaned.
#include "shell/features/file_utils.h"

#include "port/folders.h"

#include <QDate>
#include <QFile>
#include <QLocale>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const long kStatusFailed = (long)0x80004005;       // the folder cannot be had
const long kStatusUnknownFolder = (long)0x80070057; // no such special folder

// Whether `path` is `folder` or lies below it; *relative is the part below
// ("" for the folder itself, else a text beginning with "/").
bool below(const QString &path, const QString &folder, QString *relative)
{
    if (folder.isEmpty())
        return false;
    if (path == folder) {
        relative->clear();
        return true;
    }
    if (path.size() > folder.size() && path.startsWith(folder) && path[folder.size()] == u'/') {
        *relative = path.mid(folder.size());
        return true;
    }
    return false;
}

// `relative` with the text after its last "." replaced by `extension`
// (".extension" appended when it holds no ".").
QString with_extension(const QString &relative, const QString &extension)
{
    qsizetype dot = relative.lastIndexOf(u'.');
    if (dot < 0)
        return relative + u'.' + extension;
    return relative.left(dot + 1) + extension;
}

QString special_folder(int id)
{
    QString path;
    return GetSpecialFolderPath(nullptr, id, &path) == 0 ? path : QString();
}

QList<StorageMount> (*mount_lister)() = nullptr;

// Reads the first character of a sysfs flag file: '1' is true.
bool sysfs_flag(const QByteArray &file)
{
    int fd = open(file.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char c = 0;
    ssize_t n = read(fd, &c, 1);
    close(fd);
    return n == 1 && c == '1';
}

// Whether the block device behind `device` ("/dev/sdb1") is removable: the
// flag of the device, or of the disk that holds the partition.
bool device_removable(const QByteArray &device)
{
    if (!device.startsWith("/dev/"))
        return false;
    QByteArray name = device.mid(device.lastIndexOf('/') + 1);
    QByteArray link = "/sys/class/block/" + name;
    char real[PATH_MAX];
    if (!realpath(link.constData(), real))
        return false;
    QByteArray dir(real);
    QByteArray own = dir + "/removable";
    if (access(own.constData(), R_OK) == 0)
        return sysfs_flag(own);
    return sysfs_flag(dir.left(dir.lastIndexOf('/')) + "/removable");
}

QList<StorageMount> system_mounts()
{
    QList<StorageMount> mounts;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes())
        if (volume.isValid() && volume.isReady())
            mounts.append({volume.rootPath(), device_removable(volume.device())});
    return mounts;
}

}  // namespace

// Install folder and folders under it. ------------------------------------

QString GetInstallDir()
{
    QString folder = Port_DataFolder();
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

QString GetSkinFolder() { return GetInstallDir() + QStringLiteral("/Skin"); }
QString GetThumbnailFolder() { return GetInstallDir() + QStringLiteral("/Thumbnail"); }

QString GetThumbnailCompanionPath(const QString &bookmarkPath, bool keepName, const QString &extension)
{
    QString relative;
    if (!below(bookmarkPath, GetFavoritesFolder(), &relative) || (!keepName && relative.isEmpty()))
        return QString();
    return GetThumbnailFolder() + (keepName ? relative : with_extension(relative, extension));
}

QString GetBookmarkPathOfCompanion(const QString &companionPath)
{
    QString relative;
    if (!below(companionPath, GetThumbnailFolder(), &relative) || relative.isEmpty())
        return QString();
    QString favorites = GetFavoritesFolder();
    if (favorites.isEmpty())
        return QString();
    return favorites + with_extension(relative, QStringLiteral("url"));
}

// Special folders and system. ----------------------------------------------

long GetSpecialFolderPath(QWidget *, int folderId, QString *path)
{
    QString folder;
    switch (folderId) {
    case CSIDL_FAVORITES:
        folder = Port_FavoritesFolder();
        break;
    case CSIDL_PERSONAL:
        folder = Port_DocumentsFolder();
        break;
    case CSIDL_DRIVES:
        *path = QStringLiteral("/");
        return 0;
    default:
        return kStatusUnknownFolder;
    }
    if (!Port_MakeFolder(folder))
        return kStatusFailed;
    *path = folder;
    return 0;
}

QString GetFavoritesFolder() { return special_folder(CSIDL_FAVORITES); }
QString GetMyDocumentsFolder() { return special_folder(CSIDL_PERSONAL); }
QString GetDrivesFolder() { return special_folder(CSIDL_DRIVES); }
bool IsOsVersion5OrLater() { return true; }

// Path text. ----------------------------------------------------------------

QString GetFileNamePart(const QString &path, const QString &separators)
{
    if (separators.isEmpty())
        return path;
    qsizetype last = path.lastIndexOf(separators[0]);
    return last < 0 ? path : path.mid(last + 1);
}

QString GetFileTitle(const QString &path, const QString &separators)
{
    QString name = GetFileNamePart(path, separators);
    qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

QString GetFileExtension(const QString &path)
{
    qsizetype dot = path.lastIndexOf(u'.');
    return dot < 0 ? QString() : path.mid(dot + 1);
}

QString GetFolderPart(const QString &path)
{
    qsizetype last = path.lastIndexOf(u'/');
    return last < 0 ? QString() : path.left(last + 1);
}

QString GetFolderPartOrSelf(const QString &path)
{
    qsizetype last = path.lastIndexOf(u'/');
    return last < 0 ? path : path.left(last + 1);
}

void SplitPath(const QString &path, const QString &stopAt, QStringList *list, QChar separator)
{
    // Collected from the end, then turned round.
    list->clear();
    QString remainder = path;
    for (;;) {
        qsizetype last = remainder.lastIndexOf(separator);
        if (last < 0)
            break;
        list->append(remainder.mid(last + 1));
        remainder.truncate(last);
        if (!stopAt.isEmpty() && remainder == stopAt) {
            list->append(remainder);
            break;
        }
    }
    std::reverse(list->begin(), list->end());
}

QString GetCommonFolder(const QString &stopAt, const QString &pathA, const QString &pathB)
{
    QStringList a, b;
    SplitPath(pathA, stopAt, &a);
    SplitPath(pathB, stopAt, &b);
    QString common;
    for (qsizetype i = 0; i < a.size() && i < b.size() && a[i] == b[i]; i++)
        common += (i ? QStringLiteral("/") : QString()) + a[i];
    return common;
}

// File system. --------------------------------------------------------------

int CreateDirectoryChain(const QString &path, const QString &base)
{
    QString from = base.isEmpty() ? GetDrivesFolder() : base;
    QStringList parts;
    SplitPath(path, from, &parts);
    // Components of a path that does not lie below the base start at the
    // root: they must not be made relative to the working folder.
    QString chain = (!parts.isEmpty() && parts[0] != from && path.startsWith(u'/')) ? QStringLiteral("/") : QString();
    for (qsizetype i = 0; i + 1 < parts.size(); i++) {
        chain += parts[i];
        // A level that exists (as anything) makes mkdir fail harmlessly.
        mkdir(QFile::encodeName(chain).constData(), 0777);
        chain += u'/';
    }
    return 0;
}

QString FormatFileDate(uint64_t fileTime)
{
    // 100-nanosecond units from 1601 to seconds from 1970, then the local
    // calendar day (TZ is read again on every call).
    const int64_t kEpochDelta = 11644473600LL;
    time_t seconds = (time_t)((int64_t)(fileTime / 10000000u) - kEpochDelta);
    tzset();
    struct tm local;
    if (!localtime_r(&seconds, &local))
        return QString();
    QDate date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return date.isValid() ? QLocale().toString(date, QLocale::ShortFormat) : QString();
}

void SetStorageMountLister(QList<StorageMount> (*lister)()) { mount_lister = lister; }

bool ListStorageCards(QStringList *list)
{
    list->clear();
    for (const StorageMount &mount : (mount_lister ? mount_lister() : system_mounts()))
        if (mount.removable)
            list->append(mount.mountPoint);
    return true;
}

QString GetStorageCardOfPath(const QString &path)
{
    QStringList cards;
    ListStorageCards(&cards);
    // The deepest card whose folder holds the path (cards may nest).
    QString best;
    for (const QString &card : cards) {
        QString relative;
        bool holds = card == QStringLiteral("/") ? path.startsWith(u'/') : below(path, card, &relative);
        if (holds && card.size() > best.size())
            best = card;
    }
    return best;
}

bool GetDefaultFileFilters(QStringList *list)
{
    *list = {"*.*", "*.html", "*.htm", "*.jpg", "*.gif", "*.txt", "*.png", "*.mng"};
    return true;
}

bool FindPluginLibraries(const QString &folder, QStringList *list)
{
    list->clear();
    QString trimmed = folder;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    DIR *dir = opendir(QFile::encodeName(trimmed).constData());
    if (!dir)
        return false;
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        size_t length = strlen(name);
        // Hidden entries (also "." and "..") and names not ending in ".so".
        if (name[0] == '.' || length < 4 || strcmp(name + length - 3, ".so") != 0)
            continue;
        struct stat st;
        if (fstatat(dirfd(dir), name, &st, 0) != 0 || S_ISDIR(st.st_mode))
            continue;
        list->append(QFile::decodeName(name));
    }
    closedir(dir);
    return true;
}
