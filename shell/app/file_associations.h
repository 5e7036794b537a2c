// file_associations.h: the browser as the handler of its file types and
// protocols.
//
// Each association's command is an argument vector: the program, then its
// arguments, one of which is a field code standing alone ("%u" an address,
// "%f" a local file name). Whatever opens the file puts the name into that
// one argument and starts the program directly, never through a shell, so
// no character of a name (blank, quote, ";", "$(...)") can split it or run
// anything. The same vector gives the desktop entry's Exec value.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

struct FileAssociation {
    bool protocol;             // a protocol ("http"), else a file type (".html")
    QString name;
    QString class_name;        // file types only
    QString content_type;      // or empty
    int icon_id;
    QStringList command;       // the argument vector with its field code
};

// The six associations for the program at program_path, in registering
// order: ".html", ".htm", ".url", ".mht", then "http" and "https".
QList<FileAssociation> FileAssociations_For(const QString &program_path);

// The icon text: the program path, a comma and the negative icon id.
QString FileAssociation_IconText(const QString &program_path, int icon_id);

// The Exec value of a desktop entry (before the file's own string
// escapes): field codes bare, every other argument in double quotes with
// '"', '`', '$' and '\' escaped and '%' doubled.
QString FileAssociation_DesktopExec(const QStringList &command);

// The argument vector to run for target: each field code replaced by the
// target as one whole argument; an argument holding "%" anywhere else
// keeps it as it stands.
QStringList FileAssociation_Expand(const QStringList &command, const QString &target);

// The platform's association store (the stand-in records the calls).
struct AssociationStore {
    std::function<bool(const QString &protocol)> protocol_backup_exists;
    std::function<void(const FileAssociation &, const QString &icon_text)> register_file_type;
    std::function<void(const FileAssociation &, const QString &icon_text)> register_protocol;
    std::function<void(const QString &extension, const QString &class_name)> restore_file_type;
    std::function<void(const QString &protocol)> restore_protocol;
    // The file manager reloads its associations.
    std::function<void()> notify_file_manager;
};

// Makes the program at program_path the handler of the six (register) or
// restores the previous handlers, and tells the file manager when the
// state changed (registered without the "http" backup before, or restored
// with it). An empty program path changes nothing: false.
bool RegisterFileAssociations(const AssociationStore &store, const QString &program_path, bool register_them);
