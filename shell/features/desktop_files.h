// desktop_files.h: readers of the desktop's file-type data: the MIME glob
// list (mime/globs2), the default-application lists (mimeapps.list) and
// desktop entries (*.desktop), and the splitting of an entry's Exec line
// into an argument vector.
//
// The readers take the file's bytes and never run anything. Every size is
// bounded: files over kDesktopFileMaxBytes are not read, lines over
// kDesktopLineMaxBytes are skipped, and lists stop at kDesktopMaxEntries.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

enum : int {
    kDesktopFileMaxBytes = 4 * 1024 * 1024,
    kDesktopLineMaxBytes = 4096,
    kDesktopMaxEntries = 100000,
    kDesktopExecMaxArgs = 256,
};

// One line of a globs2 file: "weight:type:pattern[:flags]".
struct MimeGlob {
    int weight = 50;          // 0..100
    QString type;             // the MIME type
    QString pattern;          // for example "*.pdf"
    bool case_sensitive = false;   // the "cs" flag
};

// A desktop entry's [Desktop Entry] group.
struct DesktopEntry {
    QString name;    // Name (the untranslated one)
    QString exec;    // Exec, as written
    QString type;    // Type ("Application")
    bool hidden = false;   // Hidden=true: the entry counts as deleted
};

// The globs of a globs2 file, in file order; lines that do not parse are skipped.
std::vector<MimeGlob> DesktopFiles_ParseGlobs2(const QByteArray &data);
// The MIME type the globs give a file name: the heaviest matching glob, the
// longest pattern among equals; empty when none matches.
QString DesktopFiles_MatchGlobs(const std::vector<MimeGlob> &globs, const QString &file_name);
// The desktop ids listed for `type` under [Default Applications] of a
// mimeapps.list, in order.
QStringList DesktopFiles_DefaultApps(const QByteArray &data, const QString &type);
// The [Desktop Entry] group of a desktop file; false when it has none.
bool DesktopFiles_ParseEntry(const QByteArray &data, DesktopEntry *entry);
// The argument vector of an Exec line for opening `path`: quoting and
// escapes as desktop entries write them; "%f", "%F", "%u" and "%U" become
// `path` inside their argument, which stays one argument (the path is
// appended as an argument of its own when the line has none), "%%" a "%",
// other field codes vanish. False for an unbalanced quote, an empty
// program or too many arguments.
bool DesktopFiles_ExecArguments(const QString &exec, const QString &path, QStringList *argv);

// Reads a file whole, refusing one over kDesktopFileMaxBytes; false when it cannot.
bool DesktopFiles_Read(const QString &path, QByteArray *data);
