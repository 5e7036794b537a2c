// desktop_files_fuzz.cpp: the desktop file readers: globs2 with a name
// match, a mimeapps.list's defaults, a desktop entry and its Exec line.
//
// Input: the same bytes go to each reader; the first line also serves as
// the file name and the MIME type asked for.
#include <QByteArray>
#include <QString>

#include <cstdint>

#include "shell/features/desktop_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const qsizetype eol = bytes.indexOf('\n');
    const QString first = QString::fromUtf8(eol < 0 ? bytes : bytes.left(eol));
    const std::vector<MimeGlob> globs = DesktopFiles_ParseGlobs2(bytes);
    for (const MimeGlob &g : globs)
        if (g.weight < 0 || g.weight > 100 || g.type.isEmpty() || g.pattern.isEmpty())
            __builtin_trap();
    (void)DesktopFiles_MatchGlobs(globs, first);
    const QStringList apps = DesktopFiles_DefaultApps(bytes, first);
    if (apps.size() > kDesktopExecMaxArgs)
        __builtin_trap();
    DesktopEntry entry;
    (void)DesktopFiles_ParseEntry(bytes, &entry);
    QStringList argv;
    if (DesktopFiles_ExecArguments(QString::fromUtf8(bytes), first, &argv) &&
        (argv.isEmpty() || argv[0].isEmpty() || argv.size() > kDesktopExecMaxArgs + 1))
        __builtin_trap();
    return 0;
}
