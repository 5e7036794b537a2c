// setup_hook.cpp: the installer hook (libQVSetup.so).
//
// A reinstallation starts from default settings: Install_Init removes the
// product's own key (never the maker's whole tree, which holds its other
// products) under both roots. Install_Exit moves the package's bookmarks
// into Favorites without ever replacing a bookmark the user has there, and
// deletes a cached copy only when it moved or its name was taken, so a
// bookmark is never lost to a failed move.
#include "setup/setup_hook.h"

#include "port/registry.h"
#include "shell/features/file_utils.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define SETUP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char16_t kProductBelowSoftware[] = u"Brenholt\\QVB35";
const int kInstallDirValueBytes = 522;   // longest value read, with its zero

// The install folder as text; false when null or longer than its limit.
bool install_folder(const char16_t *text, QString *folder)
{
    if (!text)
        return false;
    int n = 0;
    while (text[n] && n <= SETUP_INSTALL_DIR_CHARS)
        n++;
    if (n > SETUP_INSTALL_DIR_CHARS)
        return false;
    *folder = QString::fromUtf16(text, n);
    return true;
}

bool earlier_installation()
{
    HKEY key;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, QString::fromUtf16(SETUP_PRODUCT_KEY), &key) != ERROR_SUCCESS)
        return false;
    uint32_t type;
    QByteArray data;
    long status = RegQueryValueEx(key, QString::fromUtf16(SETUP_INSTALL_DIR_VALUE), &type, &data);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && data.size() <= kInstallDirValueBytes;
}

void delete_product_key(HKEY root)
{
    HKEY software;
    if (RegOpenKeyEx(root, QStringLiteral("Software"), &software) != ERROR_SUCCESS)
        return;
    RegDeleteKey(software, QString::fromUtf16(kProductBelowSoftware));
    RegFlushKey(software);
    RegCloseKey(software);
}

// Moves `from` to `to` unless `to` exists; errno tells why not.
bool move_no_replace(const QByteArray &from, const QByteArray &to)
{
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    // A file system without that flag: a new link fails on a taken name.
    return link(from.constData(), to.constData()) == 0 && unlink(from.constData()) == 0;
}

bool is_bookmark_file(DIR *dir, const char *name)
{
    size_t n = strlen(name);
    struct stat st;
    return n > 4 && strcmp(name + n - 4, ".url") == 0 &&
           fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

SETUP_EXPORT int Install_Init(void *, int, int, const char16_t *)
{
    if (earlier_installation()) {
        delete_product_key(HKEY_CURRENT_USER);
        delete_product_key(HKEY_LOCAL_MACHINE);
    }
    return 0;
}

SETUP_EXPORT int Install_Exit(void *owner, const char16_t *installDir, uint16_t, uint16_t, uint16_t, uint16_t,
                              uint16_t)
{
    QString folder, favorites;
    if (!install_folder(installDir, &folder) ||
        GetSpecialFolderPath(static_cast<QWidget *>(owner), CSIDL_FAVORITES, &favorites) != 0)
        return 0;
    QByteArray cache = QFile::encodeName(folder + "/cache/");
    QByteArray target = QFile::encodeName(favorites + "/");
    DIR *dir = opendir(cache.constData());
    if (!dir)
        return 0;
    while (const struct dirent *entry = readdir(dir)) {
        if (!is_bookmark_file(dir, entry->d_name))
            continue;
        QByteArray from = cache + entry->d_name;
        if (!move_no_replace(from, target + entry->d_name) && errno == EEXIST)
            unlink(from.constData());
    }
    closedir(dir);
    return 0;
}

SETUP_EXPORT int Uninstall_Init(void *, const char16_t *) { return 0; }
SETUP_EXPORT int Uninstall_Exit(void *) { return 0; }
