// registry.cpp: the registry store in SQLite.
//
// Two tables: keys (id, parent, name) with the three roots as rows 1 to 3,
// and key_values (key, name, type, data). Numbers are stored as integers,
// texts as UTF-8 text, lists as their texts joined by zero characters, and
// everything else as a blob, so other tools (Python's sqlite3) read them
// plainly. One connection per process, guarded by a recursive lock; each
// write runs in its own IMMEDIATE transaction unless a RegistryBatch holds
// one, and the store waits for other programs' transactions to end.
//
// The process that opened the store closes it when it ends in order
// (main returns or exit is called): closing the last connection is what
// makes SQLite copy the write-ahead log into the database and remove the
// -wal and -shm files. A copy of the process made by fork shares the
// connection with its parent and leaves it alone.
#include "port/registry.h"

#include "port/folders.h"

#include <QFile>

#include <cstdlib>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

struct RegistryKey {
    int64_t id;
    bool root;
};

static RegistryKey roots[3] = {{1, true}, {2, true}, {3, true}};
const HKEY HKEY_CLASSES_ROOT = &roots[0];
const HKEY HKEY_CURRENT_USER = &roots[1];
const HKEY HKEY_LOCAL_MACHINE = &roots[2];

namespace {

// Other programs' transactions are waited for this long, enough for any save.
const int kBusyTimeoutMs = 60000;
const int kBusyRetryMs = 5;

std::recursive_mutex lock;
sqlite3 *db;
int batch_depth;
pid_t opener;            // the process that opened db
bool closes_at_exit;     // close_at_exit is registered

void close_at_exit()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (getpid() == opener)
        Registry_Close();
}

// A prepared statement freed with its scope.
class Statement {
public:
    explicit Statement(const char *sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) == SQLITE_OK; }
    ~Statement() { sqlite3_finalize(s_); }
    bool ok() const { return ok_; }
    void bind(int i, int64_t v) { ok_ = ok_ && sqlite3_bind_int64(s_, i, v) == SQLITE_OK; }
    void bind(int i, const QString &text)
    {
        QByteArray utf8 = text.toUtf8();
        ok_ = ok_ && sqlite3_bind_text(s_, i, utf8.constData(), (int)utf8.size(), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    void bind_blob(int i, const QByteArray &bytes)
    {
        ok_ = ok_ && sqlite3_bind_blob(s_, i, bytes.constData(), (int)bytes.size(), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    // SQLITE_ROW, SQLITE_DONE or an error (SQLITE_ERROR when a bind failed).
    int step() { return ok_ ? sqlite3_step(s_) : SQLITE_ERROR; }
    sqlite3_stmt *get() { return s_; }

private:
    sqlite3_stmt *s_ = nullptr;
    bool ok_;
};

bool exec(const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Runs sql, trying again while another program holds the file (up to about
// the busy timeout).
bool exec_while_busy(const char *sql)
{
    for (int waited = 0;; waited += kBusyRetryMs) {
        int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_BUSY || waited >= kBusyTimeoutMs)
            return rc == SQLITE_OK;
        sqlite3_sleep(kBusyRetryMs);
    }
}

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER,"
    " name TEXT NOT NULL COLLATE NOCASE, UNIQUE(parent, name));"
    "CREATE TABLE IF NOT EXISTS key_values(key INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL, data, PRIMARY KEY(key, name)) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO keys(id, parent, name) VALUES (1, NULL, 'HKEY_CLASSES_ROOT'),"
    " (2, NULL, 'HKEY_CURRENT_USER'), (3, NULL, 'HKEY_LOCAL_MACHINE');";

// Opens the store on first use; the lock is held.
bool open_store()
{
    if (db)
        return true;
    if (!Port_MakeFolder(Port_ConfigFolder()))
        return false;
    QByteArray path = QFile::encodeName(Registry_Path());
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        db = nullptr;
        return false;
    }
    chmod(path.constData(), 0600);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // Turning on the write-ahead log needs the file to itself for a moment;
    // a program opening the store at the same time can be told "busy" at
    // once, without the busy wait, so the change is tried again.
    if (!exec_while_busy("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=FULL") || !exec("BEGIN IMMEDIATE")) {
        sqlite3_close(db);
        db = nullptr;
        return false;
    }
    if (!exec(kSchema) || !exec("COMMIT")) {
        exec("ROLLBACK");
        sqlite3_close(db);
        db = nullptr;
        return false;
    }
    opener = getpid();
    if (!closes_at_exit)
        closes_at_exit = std::atexit(close_at_exit) == 0;
    return true;
}

// A write's transaction: its own unless a batch holds one.
class WriteScope {
public:
    WriteScope() { own_ = batch_depth == 0 && (began_ = exec("BEGIN IMMEDIATE")); }
    bool ok() const { return batch_depth > 0 || began_; }
    long end(long status)
    {
        if (!own_)
            return status;
        own_ = false;
        if (status == ERROR_SUCCESS && !exec("COMMIT")) {
            exec("ROLLBACK");
            return ERROR_REGISTRY_IO_FAILED;
        }
        if (status != ERROR_SUCCESS)
            exec("ROLLBACK");
        return status;
    }
    ~WriteScope() { (void)end(ERROR_REGISTRY_IO_FAILED); }

private:
    bool own_ = false;
    bool began_ = false;
};

bool key_exists(int64_t id)
{
    Statement s("SELECT 1 FROM keys WHERE id = ?");
    s.bind(1, id);
    return s.step() == SQLITE_ROW;
}

// Splits a key path into its levels; false when a level is empty or too
// long. An empty path has no levels.
bool split_path(const QString &path, QStringList *levels)
{
    levels->clear();
    if (path.isEmpty())
        return true;
    *levels = path.split(QLatin1Char('\\'));
    for (const QString &level : *levels)
        if (level.isEmpty() || level.size() > REGISTRY_MAX_KEY_NAME)
            return false;
    return true;
}

// The child named `name` of `parent`: its id, 0 when missing, -1 on error.
int64_t find_child(int64_t parent, const QString &name)
{
    Statement s("SELECT id FROM keys WHERE parent = ? AND name = ?");
    s.bind(1, parent);
    s.bind(2, name);
    int rc = s.step();
    if (rc == SQLITE_ROW)
        return sqlite3_column_int64(s.get(), 0);
    return rc == SQLITE_DONE ? 0 : -1;
}

// Walks (and with `create`, makes) the path under parent; the key's id in
// *id. The lock is held and, when creating, a write transaction is open.
long walk(HKEY parent, const QString &path, bool create, int64_t *id, bool *created)
{
    QStringList levels;
    if (!split_path(path, &levels))
        return ERROR_INVALID_PARAMETER;
    if (!parent->root && !key_exists(parent->id))
        return ERROR_KEY_DELETED;
    int64_t at = parent->id;
    bool made = false;
    for (const QString &level : levels) {
        int64_t child = find_child(at, level);
        if (child < 0)
            return ERROR_REGISTRY_IO_FAILED;
        if (child == 0) {
            if (!create)
                return ERROR_FILE_NOT_FOUND;
            Statement s("INSERT INTO keys(parent, name) VALUES (?, ?)");
            s.bind(1, at);
            s.bind(2, level);
            if (s.step() != SQLITE_DONE)
                return ERROR_REGISTRY_IO_FAILED;
            child = sqlite3_last_insert_rowid(db);
            made = true;
        }
        at = child;
    }
    *id = at;
    if (created)
        *created = made;
    return ERROR_SUCCESS;
}

// UTF-16LE bytes to characters; false for an odd byte count.
bool utf16_units(const QByteArray &data, QString *units)
{
    if (data.size() % 2)
        return false;
    *units = QString(data.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < units->size(); i++)
        (*units)[i] = QChar((char16_t)((uint8_t)data[2 * i] | (uint8_t)data[2 * i + 1] << 8));
    return true;
}

void append_utf16(QByteArray *out, const QString &text)
{
    for (QChar c : text) {
        out->append((char)(c.unicode() & 0xFF));
        out->append((char)(c.unicode() >> 8));
    }
    out->append(2, '\0');
}

// The stored layout's list: texts up to the first empty one.
QStringList split_list(const QString &units)
{
    QStringList list;
    for (const QString &text : units.split(QChar(0))) {
        if (text.isEmpty())
            break;
        list << text;
    }
    return list;
}

bool valid_handle(HKEY key) { return key != nullptr; }

uint32_t le32(const QByteArray &d)
{
    return (uint8_t)d[0] | (uint8_t)d[1] << 8 | (uint8_t)d[2] << 16 | (uint32_t)(uint8_t)d[3] << 24;
}

QByteArray le32_bytes(uint32_t v)
{
    QByteArray out;
    for (int i = 0; i < 4; i++)
        out.append((char)(v >> 8 * i));
    return out;
}

// A value's bytes, or ERROR_INVALID_PARAMETER when its kind is neither
// `kind` nor `other`.
long query_kind(HKEY key, const QString &name, uint32_t kind, uint32_t other, QByteArray *data)
{
    uint32_t type = 0;
    long status = RegQueryValueEx(key, name, &type, data);
    if (status != ERROR_SUCCESS)
        return status;
    return type == kind || type == other ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

}  // namespace

QString Registry_Path() { return Port_ConfigFolder() + "/registry.db"; }

void Registry_Close()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (batch_depth > 0 || !db)
        return;
    sqlite3_close(db);
    db = nullptr;
}

long RegCreateKeyEx(HKEY parent, const QString &path, HKEY *result, bool *created)
{
    *result = nullptr;
    if (!valid_handle(parent))
        return ERROR_INVALID_HANDLE;
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!open_store())
        return ERROR_REGISTRY_IO_FAILED;
    WriteScope scope;
    if (!scope.ok())
        return ERROR_REGISTRY_IO_FAILED;
    int64_t id = 0;
    long status = scope.end(walk(parent, path, true, &id, created));
    if (status == ERROR_SUCCESS)
        *result = new RegistryKey{id, false};
    return status;
}

long RegOpenKeyEx(HKEY parent, const QString &path, HKEY *result)
{
    *result = nullptr;
    if (!valid_handle(parent))
        return ERROR_INVALID_HANDLE;
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!open_store())
        return ERROR_REGISTRY_IO_FAILED;
    int64_t id = 0;
    long status = walk(parent, path, false, &id, nullptr);
    if (status == ERROR_SUCCESS)
        *result = new RegistryKey{id, false};
    return status;
}

long RegCloseKey(HKEY key)
{
    if (!valid_handle(key))
        return ERROR_INVALID_HANDLE;
    if (!key->root)
        delete key;
    return ERROR_SUCCESS;
}

long RegDeleteKey(HKEY parent, const QString &path)
{
    if (!valid_handle(parent))
        return ERROR_INVALID_HANDLE;
    if (path.isEmpty())
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!open_store())
        return ERROR_REGISTRY_IO_FAILED;
    WriteScope scope;
    if (!scope.ok())
        return ERROR_REGISTRY_IO_FAILED;
    int64_t id = 0;
    long status = walk(parent, path, false, &id, nullptr);
    if (status != ERROR_SUCCESS)
        return scope.end(status);
    // The subtree's ids first, then its values and keys.
    if (!exec("CREATE TEMP TABLE IF NOT EXISTS doomed(id INTEGER PRIMARY KEY)") || !exec("DELETE FROM doomed"))
        return scope.end(ERROR_REGISTRY_IO_FAILED);
    Statement collect("WITH RECURSIVE sub(id) AS (SELECT ? UNION ALL"
                      " SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
                      " INSERT INTO doomed SELECT id FROM sub");
    collect.bind(1, id);
    bool ok = collect.step() == SQLITE_DONE &&
              exec("DELETE FROM key_values WHERE key IN (SELECT id FROM doomed)") &&
              exec("DELETE FROM keys WHERE id IN (SELECT id FROM doomed)") && exec("DELETE FROM doomed");
    return scope.end(ok ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED);
}

long RegFlushKey(HKEY key)
{
    if (!valid_handle(key))
        return ERROR_INVALID_HANDLE;
    // Every commit already reaches the disk (synchronous=FULL).
    return ERROR_SUCCESS;
}

long RegSetValueEx(HKEY key, const QString &name, uint32_t type, const QByteArray &data)
{
    if (!valid_handle(key))
        return ERROR_INVALID_HANDLE;
    if (name.size() > REGISTRY_MAX_VALUE_NAME || data.size() > REGISTRY_MAX_VALUE_BYTES)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!open_store())
        return ERROR_REGISTRY_IO_FAILED;
    Statement s("INSERT OR REPLACE INTO key_values(key, name, type, data) VALUES (?, ?, ?, ?)");
    s.bind(1, key->id);
    s.bind(2, name);
    s.bind(3, type);
    QString units;
    switch (type) {
    case REG_DWORD:
        if (data.size() != 4)
            return ERROR_INVALID_PARAMETER;
        s.bind(4, (int64_t)le32(data));
        break;
    case REG_SZ:
    case REG_EXPAND_SZ:
        if (!utf16_units(data, &units))
            return ERROR_INVALID_PARAMETER;
        s.bind(4, units.left(units.indexOf(QChar(0))));
        break;
    case REG_MULTI_SZ:
        if (!utf16_units(data, &units))
            return ERROR_INVALID_PARAMETER;
        s.bind(4, split_list(units).join(QChar(0)));
        break;
    default:
        s.bind_blob(4, data);
        break;
    }
    WriteScope scope;
    if (!scope.ok())
        return ERROR_REGISTRY_IO_FAILED;
    if (!key->root && !key_exists(key->id))
        return scope.end(ERROR_KEY_DELETED);
    return scope.end(s.step() == SQLITE_DONE ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED);
}

long RegQueryValueEx(HKEY key, const QString &name, uint32_t *type, QByteArray *data)
{
    if (!valid_handle(key))
        return ERROR_INVALID_HANDLE;
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!open_store())
        return ERROR_REGISTRY_IO_FAILED;
    Statement s("SELECT type, data FROM key_values WHERE key = ? AND name = ?");
    s.bind(1, key->id);
    s.bind(2, name);
    int rc = s.step();
    if (rc != SQLITE_ROW)
        return rc == SQLITE_DONE ? (key->root || key_exists(key->id) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED)
                                 : ERROR_REGISTRY_IO_FAILED;
    uint32_t kind = (uint32_t)sqlite3_column_int64(s.get(), 0);
    // The store is shared: sizes read back are bounded like sizes written.
    if (sqlite3_column_bytes(s.get(), 1) > REGISTRY_MAX_VALUE_BYTES)
        return ERROR_REGISTRY_IO_FAILED;
    QByteArray out;
    if (kind == REG_DWORD) {
        // Another writer may have stored anything: a number that is not
        // one is no value.
        if (sqlite3_column_type(s.get(), 1) != SQLITE_INTEGER)
            return ERROR_INVALID_DATA;
        out = le32_bytes((uint32_t)sqlite3_column_int64(s.get(), 1));
    } else if (kind == REG_SZ || kind == REG_EXPAND_SZ || kind == REG_MULTI_SZ) {
        const char *text = (const char *)sqlite3_column_text(s.get(), 1);
        QString value = QString::fromUtf8(text, sqlite3_column_bytes(s.get(), 1));
        if (kind == REG_MULTI_SZ) {
            for (const QString &item : split_list(value))
                append_utf16(&out, item);
            out.append(2, '\0');
        } else {
            append_utf16(&out, value.left(value.indexOf(QChar(0))));
        }
    } else {
        out = QByteArray((const char *)sqlite3_column_blob(s.get(), 1), sqlite3_column_bytes(s.get(), 1));
    }
    if (type)
        *type = kind;
    if (data)
        *data = out;
    return ERROR_SUCCESS;
}

long RegDeleteValue(HKEY key, const QString &name)
{
    if (!valid_handle(key))
        return ERROR_INVALID_HANDLE;
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!open_store())
        return ERROR_REGISTRY_IO_FAILED;
    WriteScope scope;
    if (!scope.ok())
        return ERROR_REGISTRY_IO_FAILED;
    Statement s("DELETE FROM key_values WHERE key = ? AND name = ?");
    s.bind(1, key->id);
    s.bind(2, name);
    if (s.step() != SQLITE_DONE)
        return scope.end(ERROR_REGISTRY_IO_FAILED);
    return scope.end(sqlite3_changes(db) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
}

// The index-th name of a query over (key, offset), in name order.
static long enum_name(const char *sql, HKEY key, uint32_t index, QString *name, uint32_t *type)
{
    if (!valid_handle(key))
        return ERROR_INVALID_HANDLE;
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!open_store())
        return ERROR_REGISTRY_IO_FAILED;
    Statement s(sql);
    s.bind(1, key->id);
    s.bind(2, (int64_t)index);
    int rc = s.step();
    if (rc == SQLITE_DONE)
        return key->root || key_exists(key->id) ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW)
        return ERROR_REGISTRY_IO_FAILED;
    *name = QString::fromUtf8((const char *)sqlite3_column_text(s.get(), 0), sqlite3_column_bytes(s.get(), 0));
    if (type)
        *type = (uint32_t)sqlite3_column_int64(s.get(), 1);
    return ERROR_SUCCESS;
}

long RegEnumKeyEx(HKEY key, uint32_t index, QString *name)
{
    return enum_name("SELECT name, 0 FROM keys WHERE parent = ? ORDER BY name LIMIT 1 OFFSET ?", key, index,
                     name, nullptr);
}

long RegEnumValue(HKEY key, uint32_t index, QString *name, uint32_t *type)
{
    return enum_name("SELECT name, type FROM key_values WHERE key = ? ORDER BY name LIMIT 1 OFFSET ?", key,
                     index, name, type);
}

long RegSetDword(HKEY key, const QString &name, uint32_t value)
{
    return RegSetValueEx(key, name, REG_DWORD, le32_bytes(value));
}

long RegQueryDword(HKEY key, const QString &name, uint32_t *value)
{
    QByteArray data;
    long status = query_kind(key, name, REG_DWORD, REG_DWORD, &data);
    if (status == ERROR_SUCCESS)
        *value = le32(data);
    return status;
}

long RegSetString(HKEY key, const QString &name, const QString &value)
{
    QByteArray data;
    append_utf16(&data, value);
    return RegSetValueEx(key, name, REG_SZ, data);
}

long RegQueryString(HKEY key, const QString &name, QString *value)
{
    QByteArray data;
    QString units;
    long status = query_kind(key, name, REG_SZ, REG_EXPAND_SZ, &data);
    if (status == ERROR_SUCCESS && !utf16_units(data, &units))
        status = ERROR_INVALID_PARAMETER;
    if (status == ERROR_SUCCESS)
        *value = units.left(units.indexOf(QChar(0)));
    return status;
}

long RegSetMultiString(HKEY key, const QString &name, const QStringList &value)
{
    QByteArray data;
    for (const QString &item : value) {
        if (item.isEmpty() || item.contains(QChar(0)))
            return ERROR_INVALID_PARAMETER;
        append_utf16(&data, item);
    }
    data.append(2, '\0');
    return RegSetValueEx(key, name, REG_MULTI_SZ, data);
}

long RegQueryMultiString(HKEY key, const QString &name, QStringList *value)
{
    QByteArray data;
    QString units;
    long status = query_kind(key, name, REG_MULTI_SZ, REG_MULTI_SZ, &data);
    if (status == ERROR_SUCCESS && !utf16_units(data, &units))
        status = ERROR_INVALID_PARAMETER;
    if (status == ERROR_SUCCESS)
        *value = split_list(units);
    return status;
}

RegistryBatch::RegistryBatch()
{
    lock.lock();
    open_ = open_store() && (batch_depth > 0 || exec("BEGIN IMMEDIATE"));
    if (open_)
        batch_depth++;
}

RegistryBatch::~RegistryBatch()
{
    (void)Commit();
    lock.unlock();
}

long RegistryBatch::Commit()
{
    if (!open_)
        return ERROR_REGISTRY_IO_FAILED;
    open_ = false;
    if (--batch_depth > 0)
        return ERROR_SUCCESS;
    if (exec("COMMIT"))
        return ERROR_SUCCESS;
    exec("ROLLBACK");
    return ERROR_REGISTRY_IO_FAILED;
}
