// external_apps.h: handing files the engine does not show to the
// application the desktop registered for them.
//
// The decision (OpenWithExternalApp) needs three things: the extension is
// not one the engine shows itself (the host's extension table, built by
// BuildMimeTable in shell/host/host_registrations.h), the person listed it
// in "RegisteredExtAssocs" (each extension followed by ":"), and an
// application is registered for it (LookupFileAssociation). The lookup
// asks the registry store's classes root first, then the desktop's data:
// the extension's MIME type from mime/globs2 under XDG_DATA_HOME and
// XDG_DATA_DIRS, its default application from mimeapps.list, and that
// desktop entry's Name and Exec. Executable types are never handed on.
//
// Handlers start from an argument vector, never through a shell. The
// confirmation dialog is CFileActionDialog in shell/app/small_dialogs.h.
#pragma once

#include <QString>
#include <QStringList>

// True when an entry of the extension table equals `text` exactly.
bool TableContains(const QStringList &table, const QString &text);

// What LookupFileAssociation found.
struct ExternalAppRecord {
    QString progId;            // the class or desktop id
    QString description;       // the class's description or the MIME type
    QString applicationName;   // the program's name; empty when it names no program
    QString type;              // the MIME type the desktop gives the extension (may be empty)
    QStringList command;       // the handler's argument vector, "%f" standing for the file
};

// The association of `extension` (with its "."); false when there is none.
// applicationName is set only when the command names an existing
// executable program.
bool LookupFileAssociation(const QString &extension, ExternalAppRecord *record);
bool LookupFileAssociation(const QString &extension, QString *progId, QString *description,
                           QString *applicationName);

// Whether `type` is one that runs code (desktop entries, scripts,
// programs, libraries, AppImages, Java archives): those are never handed on.
bool ExternalApp_IsExecutableType(const QString &type);

// Whether the file goes to an external application, and its name; starts
// nothing. `enabled` is "EnableExtApp", `registered` "RegisteredExtAssocs".
bool OpenWithExternalApp(const QStringList &table, bool enabled, const QString &registered, const QString &path,
                         QString *applicationName);

// Starts the application registered for `path` with the file as one
// argument; false when none is registered or it cannot start.
bool ExternalApp_Open(const QString &path);
// Asks the desktop to open `path` or an address (xdg-open, started with an
// argument vector); false when it cannot start.
bool ShellOpen(const QString &path);
