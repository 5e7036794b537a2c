// helper_candidates.cpp: helper-application candidates and the plug-in list.
#include "settings/helper_candidates.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "port/profile.h"
#include "port/registry.h"
#include "shell/features/desktop_files.h"
#include "shell/features/external_apps.h"
#include "shell/features/file_utils.h"
#include "shell/features/plugins.h"

namespace {

// The extensions of the desktop's MIME globs ("*.ext" patterns only), in
// the order of the data folders.
QStringList desktop_extensions()
{
    // Builds its list from the per-user data folder first and the system folders after it, so an
    // extension named in several folders keeps its earliest place. An empty variable counts as an
    // unset one.
    QStringList folders;
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/.local/share");
    folders << home;
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    // Empty parts are dropped: "/a::/b" gives two folders, while an empty part kept here would
    // read "/mime/globs2" from the file system root.
    folders << dirs.split(u':', Qt::SkipEmptyParts);
    QStringList out;
    QSet<QString> seen;
    for (const QString &folder : folders) {
        QByteArray data;
        if (!DesktopFiles_Read(folder + QStringLiteral("/mime/globs2"), &data))
            continue;
        for (const MimeGlob &glob : DesktopFiles_ParseGlobs2(data)) {
            if (!glob.pattern.startsWith(QStringLiteral("*.")))
                continue;
            // The dot stays with the extension: "*.html" becomes ".html" and "*.tar.gz" becomes
            // ".tar.gz".
            QString ext = glob.pattern.mid(1);
            // A size below 2 is the bare "." left by "*.". What still holds a wildcard is a
            // pattern and not one extension, so it is dropped too.
            if (ext.size() < 2 || ext.size() > kHelperKeyNameMax || ext.contains(u'*') || ext.contains(u'?') ||
                ext.contains(u'[') || seen.contains(ext))
                continue;
            seen.insert(ext);
            out << ext;
            // Reaching the limit ends the whole search, and later folders are not read.
            if (out.size() >= kDesktopMaxEntries)
                return out;
        }
    }
    return out;
}

// A version text: UTF-16 units up to the first zero.
QString version_text(const QByteArray &value, int length)
{
    // Two bytes make one unit, so an odd last byte is ignored. A length of zero or more can
    // shorten the text but never reach past the bytes held; a negative one takes the whole value.
    qsizetype units = value.size() / 2;
    if (length >= 0 && length < units)
        units = length;
    QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(value.constData()), units);
    qsizetype zero = text.indexOf(QChar(0));
    return zero >= 0 ? text.left(zero) : text;
}

}  // namespace

int ListHelperApplicationCandidates(const QStringList &fileTypes, const QString &registered,
                                    std::vector<HelperCandidate> *candidates)
{
    // The leading colon puts every entry between two colons. With ".htm:.png:" the searched text
    // is ":.htm:.png:", where ":.png:" is found but ":.ht:" is not.
    const QString exclusion = QStringLiteral(":") + registered;
    const QStringList table = fileTypes;
    QStringList names;
    QSet<QString> seen;
    // The index runs on over skipped names too; the first failing call ends the enumeration.
    for (uint32_t i = 0;; i++) {
        QString name;
        if (RegEnumKeyEx(HKEY_CLASSES_ROOT, i, &name) != ERROR_SUCCESS)
            break;
        if (name.size() > kHelperKeyNameMax || seen.contains(name))
            continue;
        seen.insert(name);
        names << name;
    }
    // Desktop extensions come after the registry names and only when not yet seen, so the
    // registry's order leads the list.
    for (const QString &ext : desktop_extensions())
        if (!seen.contains(ext)) {
            seen.insert(ext);
            names << ext;
        }
    int added = 0;
    for (const QString &name : names) {
        // The classes root holds other keys besides extensions; only names with a leading dot go
        // on.
        if (!name.startsWith(u'.'))
            continue;
        bool internal = false;
        for (const QString &t : table)
            if (t.size() == name.size() && t.compare(name, Qt::CaseInsensitive) == 0)
                internal = true;
        if (internal)
            continue;
        if (exclusion.contains(QStringLiteral(":") + name + QStringLiteral(":"), Qt::CaseSensitive))
            continue;
        HelperCandidate c;
        c.extension = name;
        // An extension without an association, or with an empty program identifier, is no
        // candidate.
        if (!LookupFileAssociation(name, &c.progId, &c.description, &c.applicationName) || c.progId.isEmpty())
            continue;
        // The limit is on the whole vector, including what the caller had in it, while the result
        // counts only what this call appended.
        if ((int64_t)candidates->size() >= kHelperCandidateMax)
            break;
        candidates->push_back(c);
        added++;
    }
    return added;
}

bool Settings_ReadPluginVersionInfo(std::vector<SettingsPluginEntry> *list, const QString &path)
{
    QByteArray section;
    if (!Plugin_ReadVersionSection(path, &section))
        return false;
    // All four texts are gathered before anything is appended, so a library lacking one of them
    // leaves the list untouched.
    QString texts[4];
    const char *names[4] = {"ProductName", "FileDescription", "MIMEType", "FileOpenName"};
    for (int i = 0; i < 4; i++) {
        QByteArray value;
        int length = 0;
        if (!QueryVersionValue(section, QStringLiteral("\\StringFileInfo\\040904e4\\") + QLatin1String(names[i]),
                               &value, &length) ||
            length <= 0)
            return false;
        texts[i] = version_text(value, length);
        // A value that begins with a zero unit gives an empty text and counts as missing.
        if (texts[i].isEmpty())
            return false;
    }
    // The entry takes the file-open name before the MIME type, the reverse of the order in names,
    // hence index 3 before 2.
    list->push_back({texts[0], texts[1], texts[3], texts[2]});
    return true;
}

void ScanPlugins(std::vector<SettingsPluginEntry> *list)
{
    // The built-in entry needs no library, so it is listed even when the plug-in folder is missing
    // or empty.
    list->push_back({QStringLiteral("MNG plugin"), QStringLiteral("MNG plugin for using internal decoder"),
                     QStringLiteral("MNG image file (*.mng)"), QStringLiteral("video/x-mng")});
    const QString folder = GetInstallDir() + QStringLiteral("/Plugins");
    QStringList files;
    // The result of each read is ignored on purpose of the scan: a library without complete texts
    // is passed over and the next one is tried.
    if (FindPluginLibraries(folder, &files))
        for (const QString &file : files)
            Settings_ReadPluginVersionInfo(list, folder + u'/' + file);
    Settings_ReadPluginVersionInfo(list, GetInstallDir() + QStringLiteral("/dizaridir.so"));
}

int GetPluginEnabled(const SettingsPluginEntry &entry)
{
    if (entry.name.isEmpty())
        return 0;
    // The default tells a missing value from a stored 0. The product name is the key, so two
    // libraries with the same name share one switch.
    int value = GetProfileInt(QStringLiteral("Plugins"), entry.name, kPluginNotSeen);
    if (value != kPluginNotSeen)
        return value;
    // Storing the 0 makes the plug-in a known one, and the next call returns the stored value.
    WriteProfileInt(QStringLiteral("Plugins"), entry.name, 0);
    return 0;
}
