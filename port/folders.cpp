// folders.cpp: the configuration, data and program folders.
#include "port/folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An environment variable, or an empty text when unset or empty.
QString env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? QString::fromLocal8Bit(value) : QString();
}

// The base folder of one kind: $QV_HOME/<sub>, else the XDG variable when
// it holds an absolute path (the XDG rule: relative ones are ignored),
// else the fallback under $HOME.
QString base_folder(const char *qv_sub, const char *xdg, const char *fallback)
{
    QString home = env("QV_HOME");
    if (!home.isEmpty())
        return QDir::cleanPath(home + "/" + qv_sub);
    QString base = env(xdg);
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + "/" + fallback;
    return QDir::cleanPath(base + "/QVBrowser");
}

}  // namespace

QString Port_ConfigFolder() { return base_folder("config", "XDG_CONFIG_HOME", ".config"); }
QString Port_DataFolder() { return base_folder("data", "XDG_DATA_HOME", ".local/share"); }
QString Port_FavoritesFolder() { return Port_DataFolder() + "/Favorites"; }
QString Port_DocumentsFolder() { return Port_DataFolder() + "/My Documents"; }

QString Port_ProgramFolder()
{
    QFileInfo self(QStringLiteral("/proc/self/exe"));
    QString target = self.symLinkTarget();
    return target.isEmpty() ? QString() : QFileInfo(target).absolutePath();
}

bool Port_MakeFolder(const QString &path)
{
    QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QByteArray bytes = QFile::encodeName(clean);
    // Walk down from the root, making each missing level.
    for (qsizetype i = 1; i <= bytes.size(); i++) {
        if (i < bytes.size() && bytes[i] != '/')
            continue;
        QByteArray level = bytes.left(i);
        if (mkdir(level.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return stat(bytes.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}
