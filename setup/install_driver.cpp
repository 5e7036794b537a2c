// install_driver.cpp: QVInstall, the package installer that stands in for
// the platform's: it loads the installer hook from its own folder and runs
// an installation or a removal around it.
//
//   QVInstall [--first-run] [--uninstall]
//
// An installation calls Install_Init, makes the install folder (the data
// folder), writes its path as "InstallDir" under the local-machine product
// key, copies the package (the files under package/ beside the program)
// into it, and calls Install_Exit. A removal calls Uninstall_Init and
// Uninstall_Exit. With --first-run nothing happens when the data folder
// already exists, so the run command installs once and never over a user's
// installation. Exit status 0 on success, 1 when the hook cannot be loaded
// or the package cannot be put in place, 2 for unknown arguments.
#include "port/folders.h"
#include "port/registry.h"
#include "setup/setup_hook.h"
#include "shell/features/file_utils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace {

struct Hook {
    InstallInitFunction installInit;
    InstallExitFunction installExit;
    UninstallInitFunction uninstallInit;
    UninstallExitFunction uninstallExit;
};

// Loads the hook by its absolute path; false when it or an entry is missing.
bool load_hook(Hook *hook)
{
    QByteArray path = QFile::encodeName(Port_ProgramFolder() + "/libQVSetup.so");
    void *library = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "QVInstall: %s\n", dlerror());
        return false;
    }
    hook->installInit = (InstallInitFunction)dlsym(library, "Install_Init");
    hook->installExit = (InstallExitFunction)dlsym(library, "Install_Exit");
    hook->uninstallInit = (UninstallInitFunction)dlsym(library, "Uninstall_Init");
    hook->uninstallExit = (UninstallExitFunction)dlsym(library, "Uninstall_Exit");
    if (hook->installInit && hook->installExit && hook->uninstallInit && hook->uninstallExit)
        return true;
    fprintf(stderr, "QVInstall: %s lacks an entry point\n", path.constData());
    return false;
}

bool write_install_dir(const QString &folder)
{
    HKEY key;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, QString::fromUtf16(SETUP_PRODUCT_KEY), &key) != ERROR_SUCCESS)
        return false;
    bool ok = RegSetString(key, QString::fromUtf16(SETUP_INSTALL_DIR_VALUE), folder) == ERROR_SUCCESS &&
              RegFlushKey(key) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// Copies every file under `package` to the same place under `folder`,
// replacing what is there; the number of files that could not be copied,
// or -1 when the package cannot be read.
int copy_package(const QString &package, const QString &folder)
{
    if (!QFileInfo(package).isDir())
        return -1;
    int failed = 0;
    QDirIterator it(package, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QString from = it.next();
        QString to = folder + from.mid(package.size());
        bool ok = Port_MakeFolder(QFileInfo(to).path());
        QFile::remove(to);
        if (!ok || !QFile::copy(from, to))
            failed++;
    }
    return failed;
}

int install(const Hook &hook)
{
    QString folder = GetInstallDir();
    const char16_t *folderText = reinterpret_cast<const char16_t *>(folder.utf16());
    hook.installInit(nullptr, 1, 0, folderText);
    if (!Port_MakeFolder(folder) || !write_install_dir(folder)) {
        fprintf(stderr, "QVInstall: cannot record the install folder %s\n", qPrintable(folder));
        return 1;
    }
    int failed = copy_package(Port_ProgramFolder() + "/package", folder);
    if (failed < 0) {
        fprintf(stderr, "QVInstall: no package beside the program\n");
        return 1;
    }
    hook.installExit(nullptr, folderText, 0, (uint16_t)std::min(failed, 0xFFFF), 0, 0, 0);
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    bool firstRun = false, uninstall = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--first-run") == 0)
            firstRun = true;
        else if (strcmp(argv[i], "--uninstall") == 0)
            uninstall = true;
        else {
            fprintf(stderr, "usage: QVInstall [--first-run] [--uninstall]\n");
            return 2;
        }
    }
    if (firstRun && QFileInfo::exists(Port_DataFolder()))
        return 0;
    Hook hook;
    if (!load_hook(&hook))
        return 1;
    if (!uninstall)
        return install(hook);
    QString folder = GetInstallDir();
    hook.uninstallInit(nullptr, reinterpret_cast<const char16_t *>(folder.utf16()));
    hook.uninstallExit(nullptr);
    return 0;
}
