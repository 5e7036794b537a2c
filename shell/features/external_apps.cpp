// external_apps.cpp: the lookup of a file type's handler (classes root,
// then the desktop's globs2, mimeapps.list and desktop entries) and the
// start of handlers from argument vectors.
#include "shell/features/external_apps.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include "port/registry.h"
#include "shell/features/desktop_files.h"

namespace {

// Registry values longer than this are treated as unreadable.
constexpr int kMaxAssociationValueChars = 256;

// The types that run code when opened.
const char *const kExecutableTypes[] = {
    "application/x-desktop",   "application/x-shellscript", "application/x-executable",
    "application/x-sharedlib", "application/vnd.appimage",  "application/x-java-archive",
    "application/java-archive",
};

QString home_dir() { return QDir::homePath(); }

QString env_dir(const char *name, const QString &fallback)
{
    const QString v = qEnvironmentVariable(name);
    return v.startsWith(QLatin1Char('/')) ? v : fallback;
}

QStringList env_dirs(const char *name, const QStringList &fallback)
{
    QStringList out;
    for (const QString &d : qEnvironmentVariable(name).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (d.startsWith(QLatin1Char('/')))
            out << d;
    return out.isEmpty() ? fallback : out;
}

// XDG_DATA_HOME first, then XDG_DATA_DIRS.
QStringList data_dirs()
{
    return QStringList{env_dir("XDG_DATA_HOME", home_dir() + QStringLiteral("/.local/share"))} +
           env_dirs("XDG_DATA_DIRS", {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
}

QStringList config_dirs()
{
    return QStringList{env_dir("XDG_CONFIG_HOME", home_dir() + QStringLiteral("/.config"))} +
           env_dirs("XDG_CONFIG_DIRS", {QStringLiteral("/etc/xdg")});
}

// The MIME type of a file name: the first data folder whose globs2 matches.
QString type_of(const QString &file_name)
{
    for (const QString &dir : data_dirs()) {
        QByteArray data;
        if (!DesktopFiles_Read(dir + QStringLiteral("/mime/globs2"), &data))
            continue;
        const QString type = DesktopFiles_MatchGlobs(DesktopFiles_ParseGlobs2(data), file_name);
        if (!type.isEmpty())
            return type;
    }
    return QString();
}

// The desktop entry of a desktop id, from the first data folder that has it.
bool find_entry(const QString &id, DesktopEntry *entry)
{
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.startsWith(QLatin1Char('.')))
        return false;
    for (const QString &dir : data_dirs()) {
        QByteArray data;
        if (DesktopFiles_Read(dir + QStringLiteral("/applications/") + id, &data))
            return DesktopFiles_ParseEntry(data, entry) && !entry->hidden;
    }
    return false;
}

// The first default application of `type` with an entry: the mimeapps.list
// files of the configuration folders, then of the data folders' applications.
bool default_app(const QString &type, QString *id, DesktopEntry *entry)
{
    QStringList lists;
    for (const QString &dir : config_dirs())
        lists << dir + QStringLiteral("/mimeapps.list");
    for (const QString &dir : data_dirs())
        lists << dir + QStringLiteral("/applications/mimeapps.list");
    for (const QString &list : lists) {
        QByteArray data;
        if (!DesktopFiles_Read(list, &data))
            continue;
        for (const QString &candidate : DesktopFiles_DefaultApps(data, type)) {
            if (find_entry(candidate, entry)) {
                *id = candidate;
                return true;
            }
        }
    }
    return false;
}

// The program a command's first argument names, when it is an executable
// regular file (found on PATH when it has no "/"); empty otherwise.
QString existing_program(const QString &program)
{
    if (program.isEmpty())
        return QString();
    const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isExecutable())
        return QString();
    return info.absoluteFilePath();
}

// A text value of a classes-root key, empty when missing or too long.
bool classes_text(const QString &path, QString *value)
{
    value->clear();
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path, &key) != ERROR_SUCCESS)
        return false;
    const bool ok = RegQueryString(key, QString(), value) == ERROR_SUCCESS && value->size() <= kMaxAssociationValueChars;
    RegCloseKey(key);
    if (!ok)
        value->clear();
    return ok;
}

// The classes root's association; the command text is split like an Exec
// line ("%1" standing for the file).
bool lookup_classes(const QString &extension, ExternalAppRecord *r)
{
    QString prog_id;
    if (!classes_text(extension, &prog_id) || prog_id.isEmpty())
        return false;
    HKEY command_key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, prog_id + QStringLiteral("\\Shell\\Open\\Command"), &command_key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(command_key);
    r->progId = prog_id;
    classes_text(prog_id, &r->description);
    QString command;
    if (classes_text(prog_id + QStringLiteral("\\Shell\\Open\\Command"), &command) && !command.isEmpty()) {
        command.replace(QStringLiteral("%1"), QStringLiteral("%f"));
        QStringList argv;
        if (DesktopFiles_ExecArguments(command, QStringLiteral("%f"), &argv)) {
            r->command = argv;
            const QString program = existing_program(argv[0]);
            if (!program.isEmpty())
                r->applicationName = QFileInfo(program).fileName();
        }
    }
    return true;
}

bool lookup_desktop(const QString &type, ExternalAppRecord *r)
{
    QString id;
    DesktopEntry entry;
    if (type.isEmpty() || !default_app(type, &id, &entry))
        return false;
    r->progId = id;
    r->description = type;
    QStringList argv;
    if (DesktopFiles_ExecArguments(entry.exec, QStringLiteral("%f"), &argv)) {
        r->command = argv;
        if (!existing_program(argv[0]).isEmpty())
            r->applicationName = entry.name.isEmpty() ? QFileInfo(argv[0]).fileName() : entry.name;
    }
    return true;
}

}  // namespace

bool TableContains(const QStringList &table, const QString &text) { return table.contains(text, Qt::CaseSensitive); }

bool ExternalApp_IsExecutableType(const QString &type)
{
    for (const char *t : kExecutableTypes)
        if (type.compare(QLatin1String(t), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool LookupFileAssociation(const QString &extension, ExternalAppRecord *record)
{
    *record = ExternalAppRecord();
    if (!extension.startsWith(QLatin1Char('.')) || extension.size() < 2)
        return false;
    // Globs compare without regard to case unless marked, so ".SH" is a script too.
    record->type = type_of(QStringLiteral("file") + extension);
    if (lookup_classes(extension, record))
        return true;
    const QString type = record->type;
    *record = ExternalAppRecord();
    record->type = type;
    return lookup_desktop(type, record);
}

bool LookupFileAssociation(const QString &extension, QString *progId, QString *description, QString *applicationName)
{
    ExternalAppRecord r;
    const bool found = LookupFileAssociation(extension, &r);
    *progId = r.progId;
    *description = r.description;
    *applicationName = r.applicationName;
    return found;
}

bool OpenWithExternalApp(const QStringList &table, bool enabled, const QString &registered, const QString &path,
                         QString *applicationName)
{
    applicationName->clear();
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (!enabled || dot < 0)
        return false;
    const QString extension = path.mid(dot);
    if (TableContains(table, extension))
        return false;
    const QString key = (QLatin1Char(':') + extension + QLatin1Char(':')).toLower();
    if (!(QLatin1Char(':') + registered).toLower().contains(key))
        return false;
    ExternalAppRecord r;
    if (!LookupFileAssociation(extension, &r) || r.applicationName.isEmpty() || ExternalApp_IsExecutableType(r.type))
        return false;
    *applicationName = r.applicationName;
    return true;
}

// A file as an argument that no program can take for an option: absolute.
QString file_argument(const QString &path) { return QFileInfo(path).absoluteFilePath(); }

bool ExternalApp_Open(const QString &given)
{
    const QString path = file_argument(given);
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    ExternalAppRecord r;
    if (dot < 0 || !LookupFileAssociation(path.mid(dot), &r) || r.applicationName.isEmpty() ||
        ExternalApp_IsExecutableType(r.type) || r.command.isEmpty())
        return false;
    QStringList argv;
    for (const QString &a : r.command) {
        QString arg = a;
        argv << arg.replace(QStringLiteral("%f"), path);
    }
    const QString program = existing_program(argv.takeFirst());
    return !program.isEmpty() && QProcess::startDetached(program, argv);
}

bool ShellOpen(const QString &path)
{
    if (path.isEmpty())
        return false;
    // An address keeps its scheme; anything else is a file, made absolute
    // so that a leading "-" is never read as an option.
    const qsizetype colon = path.indexOf(QLatin1Char(':'));
    const bool address = colon > 0 && !path.left(colon).contains(QLatin1Char('/')) && path[0].isLetter();
    return QProcess::startDetached(QStringLiteral("xdg-open"), {address ? path : file_argument(path)});
}
