// association_store.h: the browser's associations kept in the registry
// store's classes root, with the previous handlers backed up.
//
// A file type: the extension's key names its class (ProgID); the class
// key holds "DefaultIcon" and "Shell\Open\Command", and under
// "KeyBackup\<extension>" the class the extension had before. A protocol:
// its key is copied whole to "<protocol>.org" before its icon and command
// are replaced; restoring copies it back.
//
// Command texts come from the association's argument vector: every
// argument in double quotes (with '"' and '\' escaped) and the field code
// as "%1", so the file or address is always one quoted argument.
#pragma once

#include <QString>
#include <QStringList>

#include "shell/app/file_associations.h"

// The classes-root command text of an argument vector.
QString FileAssociation_ClassesCommand(const QStringList &command);

// Makes `prog_id` the handler of `extension`, keeping the previous one;
// empty description, icon or command are not written.
void RegisterFileTypeWithBackup(const QString &extension, const QString &prog_id, const QString &description,
                                const QString &icon, const QString &command);
// Puts back the class saved under `prog_id` for `extension`.
void RestoreFileTypeBackup(const QString &extension, const QString &prog_id);
// Backs up the protocol's key (once) and sets its icon and command in the
// keys that exist.
void SetProtocolHandler(const QString &protocol, const QString &icon, const QString &command);
// Puts the protocol's key back from its backup and removes the backup; the
// key is replaced only once a whole copy of the backup was made.
void RestoreProtocolHandler(const QString &protocol);
// Copies the classes-root key `source` with its values and subkeys into
// `target` (made when missing): false when any step failed (a value over
// 1024 bytes fails it), and then a target this call made is removed again.
bool CopyRegistryKeyTree(const QString &source, const QString &target);

// The association store over these operations.
AssociationStore AssociationStore_Registry();
