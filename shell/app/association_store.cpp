/*
 * Writes file types and protocols into the classes root and can put the earlier handlers back.
 * AssociationStore_Registry wraps the operations as a table of functions, which turn an
 * association's argument vector into a command text and pass it on. File types save only the name
 * of the previous class, while protocols save their whole key through CopyRegistryKeyTree. The
 * backups in the registry are the only state shared between calls, so registering must save the
 * old handler before it writes the new one.
 */
#include "shell/app/association_store.h"

#include "port/registry.h"

namespace {

// A key handle closed when it goes.
struct Key {
    HKEY h = nullptr;
    ~Key()
    {
        if (h)
            RegCloseKey(h);
    }
};

bool open_key(const QString &path, Key *key) { return RegOpenKeyEx(HKEY_CLASSES_ROOT, path, &key->h) == ERROR_SUCCESS; }

bool create_key(const QString &path, Key *key, bool *created = nullptr)
{
    return RegCreateKeyEx(HKEY_CLASSES_ROOT, path, &key->h, created) == ERROR_SUCCESS;
}

// The largest value a key copy carries; a larger one fails the copy.
constexpr int kMaxCopiedValueBytes = 1024;

// Copies the subkeys first, then the key's own values. Keys are found by index, so the target must
// lie outside the source, or the walk would meet the keys it is making. Any enumeration result
// other than success counts as the end of the list.
bool copy_tree(HKEY from, HKEY to, int depth)
{
    // The store bounds a path's levels; a deeper tree is refused.
    if (depth > 64)
        return false;
    QString name;
    for (uint32_t i = 0; RegEnumKeyEx(from, i, &name) == ERROR_SUCCESS; i++) {
        Key source, target;
        if (RegOpenKeyEx(from, name, &source.h) != ERROR_SUCCESS ||
            RegCreateKeyEx(to, name, &target.h) != ERROR_SUCCESS || !copy_tree(source.h, target.h, depth + 1))
            return false;
    }
    uint32_t type = 0;
    for (uint32_t i = 0; RegEnumValue(from, i, &name, &type) == ERROR_SUCCESS; i++) {
        QByteArray data;
        // A value of exactly 1024 bytes is copied; one of 1025 fails the whole tree.
        if (RegQueryValueEx(from, name, &type, &data) != ERROR_SUCCESS || data.size() > kMaxCopiedValueBytes ||
            RegSetValueEx(to, name, type, data) != ERROR_SUCCESS)
            return false;
    }
    return true;
}

}  // namespace

QString FileAssociation_ClassesCommand(const QStringList &command)
{
    QStringList parts;
    for (const QString &argument : command) {
        // The field code must be the whole argument: {"prog", "%u"} gives "prog" "%1", while
        // --url=%u is quoted as plain text.
        if (argument == QLatin1String("%u") || argument == QLatin1String("%f")) {
            parts.push_back(QStringLiteral("\"%1\""));
            continue;
        }
        QString quoted = QStringLiteral("\"");
        for (QChar c : argument) {
            if (c == u'"' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        parts.push_back(quoted + u'"');
    }
    return parts.join(u' ');
}

void RegisterFileTypeWithBackup(const QString &extension, const QString &prog_id, const QString &description,
                                const QString &icon, const QString &command)
{
    RegistryBatch batch;
    // made is true only when this call created the class key. The flags and the description are
    // written in that case alone, so registering again leaves them as they are.
    Key cls;
    bool made = false;
    if (!create_key(prog_id, &cls, &made))
        return;
    if (made)
        RegSetDword(cls.h, QStringLiteral("EditFlags"), 0x10000);
    if (!icon.isEmpty()) {
        Key k;
        if (create_key(prog_id + QStringLiteral("\\DefaultIcon"), &k))
            RegSetString(k.h, QString(), icon);
    }
    if (!command.isEmpty()) {
        Key k;
        if (create_key(prog_id + QStringLiteral("\\Shell\\Open\\Command"), &k))
            RegSetString(k.h, QString(), command);
    }
    Key ext;
    bool ext_made = false;
    if (!create_key(extension, &ext, &ext_made))
        return;
    if (ext_made)
        RegSetString(ext.h, QString(), QString());
    QString previous;
    if (RegQueryString(ext.h, QString(), &previous) != ERROR_SUCCESS)
        previous.clear();
    // An extension that already names this class is skipped; otherwise a second registration would
    // replace the saved class with our own name. An extension that had no class gets an empty
    // backup.
    if (previous != prog_id) {
        Key backup;
        if (create_key(prog_id + QStringLiteral("\\KeyBackup\\") + extension, &backup))
            RegSetString(backup.h, QString(), previous);
    }
    if (made) {
        QString text = description;
        Key old;
        // With no description given, the new class borrows the text of the class it replaces.
        if (text.isEmpty() && !previous.isEmpty() && previous != prog_id && open_key(previous, &old))
            RegQueryString(old.h, QString(), &text);
        if (!text.isEmpty())
            RegSetString(cls.h, QString(), text);
    }
    // Written last, so the extension points to the class only after the class has its icon and
    // command.
    RegSetString(ext.h, QString(), prog_id);
}

// Writes only to an extension key that still exists, and refuses a saved name longer than 260
// characters. The backup and the class key stay in place.
void RestoreFileTypeBackup(const QString &extension, const QString &prog_id)
{
    RegistryBatch batch;
    Key backup, ext;
    QString saved;
    if (!open_key(prog_id + QStringLiteral("\\KeyBackup\\") + extension, &backup) ||
        RegQueryString(backup.h, QString(), &saved) != ERROR_SUCCESS || saved.size() > 260)
        return;
    if (open_key(extension, &ext))
        RegSetString(ext.h, QString(), saved);
}

void SetProtocolHandler(const QString &protocol, const QString &icon, const QString &command)
{
    RegistryBatch batch;
    const QString backup = protocol + QStringLiteral(".org");
    Key existing;
    // An existing backup means the handler was replaced before, so nothing is written: for http,
    // http.org must keep holding the earlier handler. A protocol without a key fails the copy and
    // is left alone too.
    if (open_key(backup, &existing) || !CopyRegistryKeyTree(protocol, backup))
        return;
    Key k;
    if (open_key(protocol + QStringLiteral("\\DefaultIcon"), &k))
        RegSetString(k.h, QString(), icon);
    Key c;
    if (open_key(protocol + QStringLiteral("\\Shell\\Open\\Command"), &c))
        RegSetString(c.h, QString(), command);
}

void RestoreProtocolHandler(const QString &protocol)
{
    RegistryBatch batch;
    const QString backup = protocol + QStringLiteral(".org");
    const QString staged = protocol + QStringLiteral(".restore");
    {
        Key existing;
        if (!open_key(backup, &existing))
            return;
    }
    // The backup is copied aside first: the protocol's key is deleted only
    // once a whole copy exists, and the backup only once the key is back.
    RegDeleteKey(HKEY_CLASSES_ROOT, staged);
    if (!CopyRegistryKeyTree(backup, staged))
        return;
    RegDeleteKey(HKEY_CLASSES_ROOT, protocol);
    // If copying back fails, the .org key stays, so the restore can be tried again.
    if (CopyRegistryKeyTree(staged, protocol))
        RegDeleteKey(HKEY_CLASSES_ROOT, backup);
    RegDeleteKey(HKEY_CLASSES_ROOT, staged);
}

bool CopyRegistryKeyTree(const QString &source, const QString &target)
{
    Key from, to;
    bool made = false;
    if (!open_key(source, &from) || !create_key(target, &to, &made))
        return false;
    if (copy_tree(from.h, to.h, 0))
        return true;
    // A failed copy leaves no partial target behind.
    if (made) {
        // Closed before the key is deleted, and set to null so that the destructor does not close
        // it again.
        RegCloseKey(to.h);
        to.h = nullptr;
        RegDeleteKey(HKEY_CLASSES_ROOT, target);
    }
    return false;
}

AssociationStore AssociationStore_Registry()
{
    AssociationStore store;
    store.protocol_backup_exists = [](const QString &protocol) {
        Key k;
        return open_key(protocol + QStringLiteral(".org"), &k);
    };
    // For a file type, name is the extension and content_type serves as the description.
    store.register_file_type = [](const FileAssociation &a, const QString &icon) {
        RegisterFileTypeWithBackup(a.name, a.class_name, a.content_type, icon, FileAssociation_ClassesCommand(a.command));
    };
    store.register_protocol = [](const FileAssociation &a, const QString &icon) {
        SetProtocolHandler(a.name, icon, FileAssociation_ClassesCommand(a.command));
    };
    store.restore_file_type = [](const QString &extension, const QString &prog_id) {
        RestoreFileTypeBackup(extension, prog_id);
    };
    store.restore_protocol = [](const QString &protocol) { RestoreProtocolHandler(protocol); };
    // No file manager here listens for a reload.
    store.notify_file_manager = [] {};
    return store;
}
