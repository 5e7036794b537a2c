// registry.h: the registry store.
//
// The settings the programs share (the browser, the settings program, the
// launchers and the installer hook) live in a tree of keys under three
// roots, each key holding named values of four kinds: 32-bit numbers,
// texts, lists of texts and raw bytes. The tree is an SQLite database in
// the configuration folder, so several programs can read and write it at
// once; each write, or each batch of writes, is one transaction, so a
// program killed while saving leaves the values as they were before.
//
// The calls keep the shape the shell's code expects of a registry: open
// and create keys by a path of names separated by "\", query and set
// values by name (the empty name is the key's default value), with status
// codes in place of exceptions. Key and value names compare without regard
// to ASCII letter case. Values cross the raw calls in their stored byte
// layout: a number as 4 little-endian bytes, a text as UTF-16LE with a
// terminating zero, a list as zero-terminated UTF-16LE texts followed by
// one more zero; the typed calls convert.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

struct RegistryKey;
typedef RegistryKey *HKEY;

extern const HKEY HKEY_CLASSES_ROOT;
extern const HKEY HKEY_CURRENT_USER;
extern const HKEY HKEY_LOCAL_MACHINE;

// Value kinds.
enum : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_MULTI_SZ = 7,
};

// Status codes.
enum : long {
    ERROR_SUCCESS = 0,
    ERROR_FILE_NOT_FOUND = 2,       // no such key or value
    ERROR_INVALID_HANDLE = 6,
    ERROR_INVALID_PARAMETER = 87,   // a bad name, kind or byte layout
    ERROR_INVALID_DATA = 13,        // a stored value that is not of its kind
    ERROR_NO_MORE_ITEMS = 259,      // enumeration past the end
    ERROR_REGISTRY_IO_FAILED = 1016,// the store could not be opened, read or written
    ERROR_KEY_DELETED = 1018,       // the open key was deleted (by this or another program)
};

// Limits of names and values; longer ones are refused.
enum : int {
    REGISTRY_MAX_KEY_NAME = 255,              // one level of a key path
    REGISTRY_MAX_VALUE_NAME = 16383,
    REGISTRY_MAX_VALUE_BYTES = 1024 * 1024,
};

// Opens (creating when missing) the key at `path` under `parent`; *created
// tells whether it was made. The path may be empty (a new handle to
// parent's key); its levels are separated by "\" and none may be empty.
long RegCreateKeyEx(HKEY parent, const QString &path, HKEY *result, bool *created = nullptr);
// Opens an existing key; ERROR_FILE_NOT_FOUND when any level is missing.
long RegOpenKeyEx(HKEY parent, const QString &path, HKEY *result);
// Closes a handle (closing a root does nothing).
long RegCloseKey(HKEY key);
// Deletes the key at `path` under `parent` with everything below it. The
// path must not be empty (a root cannot be deleted).
long RegDeleteKey(HKEY parent, const QString &path);
// Makes what was written through the key durable (writes are already
// atomic; this asks the store to reach the disk).
long RegFlushKey(HKEY key);

// Raw values, in the byte layout above. A text given without its
// terminating zero is taken whole; a number must be exactly 4 bytes.
long RegQueryValueEx(HKEY key, const QString &name, uint32_t *type, QByteArray *data);
long RegSetValueEx(HKEY key, const QString &name, uint32_t type, const QByteArray &data);
long RegDeleteValue(HKEY key, const QString &name);

// Enumeration in name order: ERROR_NO_MORE_ITEMS once index passes the end.
long RegEnumKeyEx(HKEY key, uint32_t index, QString *name);
long RegEnumValue(HKEY key, uint32_t index, QString *name, uint32_t *type);

// Typed values. A query of the wrong kind gives ERROR_INVALID_PARAMETER;
// a list may not hold an empty text (the stored layout cannot).
long RegSetDword(HKEY key, const QString &name, uint32_t value);
long RegQueryDword(HKEY key, const QString &name, uint32_t *value);
long RegSetString(HKEY key, const QString &name, const QString &value);
long RegQueryString(HKEY key, const QString &name, QString *value);
long RegSetMultiString(HKEY key, const QString &name, const QStringList &value);
long RegQueryMultiString(HKEY key, const QString &name, QStringList *value);

// Groups the writes made while it lives into one transaction, committed
// when the outermost batch ends; others wait for it. A program killed
// before then leaves none of its writes in the store.
class RegistryBatch {
public:
    RegistryBatch();
    ~RegistryBatch();
    RegistryBatch(const RegistryBatch &) = delete;
    RegistryBatch &operator=(const RegistryBatch &) = delete;
    // Commits now (the outermost batch only); the status of the commit.
    long Commit();

private:
    bool open_;
};

// Closes the store; the next call opens it again from the configuration
// folder of that moment. Handles other than the roots must be closed first.
// A program need not call it at its end: the store closes itself when the
// process that opened it ends in order (main returns or exit is called),
// unless a batch is still open.
void Registry_Close();
// The database file of the store.
QString Registry_Path();
