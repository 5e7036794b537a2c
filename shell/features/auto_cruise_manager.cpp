// auto_cruise_manager.cpp: the auto-cruise list, its file, and the names
// of kept pages (formats in auto_cruise_manager.h).
#include "shell/features/auto_cruise_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "engine/base/strings.h"
#include "engine/net/url.h"
#include "port/folders.h"
#include "shell/app/class_archive.h"
#include "shell/app/store_files.h"
#include "shell/features/file_utils.h"

// The header's extern declarations give these three constants external linkage; a const at
// namespace scope would otherwise be local to its source file.
const char kAutoCruiseListName[] = "re3am.adm";
const char kAutoCruiseDamagedSuffix[] = ".damaged";
const char kKeptPageIndexName[] = "re3psc.dat";

namespace {

// The smallest entry: two one-byte string lengths and three numbers.
const int64_t kMinEntryBytes = 2 + 3 * 4;
// A URL longer than this is named by its hash alone.
const int32_t kLongUrl = 250;

} // namespace

// ---------------------------------------------------------------- the list

CAutoCruiseManager::CAutoCruiseManager(const QString &listPath)
    : list_path_(listPath.isEmpty() ? DefaultListPath() : listPath)
{
    // LoadList fails only when the file cannot be read, as on a first start; a damaged file counts
    // as loaded and has had its defaults set already.
    if (!LoadList())
        set_defaults();
    running = 0;
}

CAutoCruiseManager::~CAutoCruiseManager() { (void)SaveList(); }

CAutoCruiseManager &CAutoCruiseManager::Instance()
{
    // Built at the first call and destroyed at normal program exit, where the destructor saves the
    // list.
    static CAutoCruiseManager manager;
    return manager;
}

QString CAutoCruiseManager::DefaultListPath()
{
    return GetInstallDir() + QStringLiteral("/autocruise/") + QLatin1String(kAutoCruiseListName);
}

// Resets the stored settings but leaves entries_ alone; LoadList relies on this to keep the
// entries read before the damage.
void CAutoCruiseManager::set_defaults()
{
    storageFolder.clear();
    storageCard.clear();
    reserveKB = AC_RESERVE_DEFAULT_KB;
    defaultFlags = 0;
    defaultDepth = 0;
    reserved1 = 0;
    reserved2 = 0;
}

bool CAutoCruiseManager::LoadList()
{
    QByteArray bytes;
    if (!StoreFile_Read(list_path_, AC_LIST_FILE_LIMIT, &bytes))
        return false;
    ArchiveReader archive(bytes);
    if (Serialize(&archive))
        return true;
    // Damaged: keep what was read, and the file itself beside the list.
    set_defaults();
    // QFile::rename does not overwrite, so an earlier damaged copy has to go first. The notice is
    // set only if the rename succeeded.
    QFile::remove(DamagedPath());
    damaged_notice_ = QFile::rename(list_path_, DamagedPath());
    return true;
}

bool CAutoCruiseManager::SaveList()
{
    // The folder may not exist yet on the first save.
    Port_MakeFolder(QFileInfo(list_path_).absolutePath());
    return StoreFile_Write(list_path_, Serialize());
}

// The order of the fields here must match the reading Serialize below, since the file carries no
// field names or tags.
QByteArray CAutoCruiseManager::Serialize() const
{
    QByteArray out;
    Archive_Put32(&out, (uint32_t)entries_.size());
    for (const CAutoCruiseEntry &e : entries_) {
        Archive_PutString(&out, e.title);
        Archive_PutString(&out, e.url);
        Archive_Put32(&out, (uint32_t)e.depth);
        Archive_Put32(&out, e.flags);
        Archive_Put32(&out, e.included);
    }
    Archive_PutString(&out, storageFolder);
    for (uint32_t v : {defaultFlags, (uint32_t)defaultDepth, reserved1, reserved2, (uint32_t)reserveKB})
        Archive_Put32(&out, v);
    Archive_PutString(&out, storageCard);
    return out;
}

// Appends to entries_ without clearing it. The settings are collected in locals and assigned only
// once everything has been read, so a failure leaves those members untouched.
bool CAutoCruiseManager::Serialize(ArchiveReader *a)
{
    uint32_t count;
    if (!a->Get(4, &count))
        return false;
    // Each entry takes at least kMinEntryBytes, so the loop ends with the bytes.
    for (uint32_t i = 0; i < count; i++) {
        // A false count cannot run away: with 28 bytes left and a minimum of 14 per entry, at most
        // two more entries are read, whatever count says.
        if (a->Left() < kMinEntryBytes)
            return false;
        CAutoCruiseEntry e;
        uint32_t depth;
        // The || chain runs left to right, which is the file order, and stops at the first
        // failure; the half-read entry is then not added.
        if (!a->GetString(&e.title) || !a->GetString(&e.url) || !a->Get(4, &depth) || !a->Get(4, &e.flags) ||
            !a->Get(4, &e.included))
            return false;
        e.depth = (int32_t)depth;
        entries_.push_back(e);
    }
    QString folder, card;
    uint32_t v[5];
    if (!a->GetString(&folder))
        return false;
    for (uint32_t &value : v)
        if (!a->Get(4, &value))
            return false;
    if (!a->GetString(&card))
        return false;
    storageFolder = folder;
    defaultFlags = v[0];
    defaultDepth = (int32_t)v[1];
    reserved1 = v[2];
    reserved2 = v[3];
    reserveKB = (int32_t)v[4];
    storageCard = card;
    return true;
}

bool CAutoCruiseManager::TakeDamagedNotice()
{
    bool notice = damaged_notice_;
    damaged_notice_ = false;
    return notice;
}

QString CAutoCruiseManager::GetStorageFolder()
{
    // The default is stored in the member, so the next SaveList writes it to the file. A folder
    // that is already set is returned without being created here.
    if (storageFolder.isEmpty()) {
        storageFolder = GetMyDocumentsFolder() + QStringLiteral("/psv");
        Port_MakeFolder(storageFolder);
    }
    return storageFolder;
}

int CAutoCruiseManager::AddOrUpdateEntry(const QString &title, const QString &url, int32_t depth, uint32_t flags,
                                         uint32_t included, int update)
{
    // Appending does not look for duplicates. An update keeps the entry's place in the list, and
    // its address, but replaces every field.
    if (!update) {
        entries_.push_back(CAutoCruiseEntry{title, url, depth, flags, included});
        return 1;
    }
    for (CAutoCruiseEntry &e : entries_)
        if (e.url == url) {
            e = CAutoCruiseEntry{title, url, depth, flags, included};
            return 1;
        }
    return 0;
}

int CAutoCruiseManager::ContainsUrl(const CAutoCruiseEntry &entry) const
{
    for (const CAutoCruiseEntry &e : entries_)
        if (e.url == entry.url)
            return 1;
    return 0;
}

int CAutoCruiseManager::RemoveEntry(const CAutoCruiseEntry *entry)
{
    // Compares addresses, not contents: a copy of an entry is never found. Pointers to the other
    // entries stay valid after the erase, as std::list guarantees.
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (&*it == entry) {
            entries_.erase(it);
            return 1;
        }
    return 0;
}

int CAutoCruiseManager::IncludedCount() const
{
    int n = 0;
    for (const CAutoCruiseEntry &e : entries_)
        n += e.included != 0;
    return n;
}

int64_t AutoCruise_ReserveBytes(int32_t reserveKB)
{
    // Widened before multiplying, so a large value such as 3000000 KB does not overflow 32 bits.
    // Both 0 and -5 give 512 * 1024 = 524288.
    return (int64_t)(reserveKB < 1 ? AC_RESERVE_DEFAULT_KB : reserveKB) * 1024;
}

// ---------------------------------------------------------------- kept-page names

namespace {

bool is_dot_segment(const QByteArray &segment, int dots)
{
    // "." or ".." also when a dot is written %2e or %2E.
    QByteArray plain = segment;
    // Mixed spellings are covered as well: ".%2E" and "%2e." both become "..".
    plain.replace("%2e", ".").replace("%2E", ".");
    return plain == (dots == 1 ? QByteArray(".") : QByteArray(".."));
}

// The path without its dot segments (a ".." never climbs above the root).
QByteArray remove_dot_segments(const QByteArray &path)
{
    // "/a/../b" splits into "", "a", "..", "b"; the ".." drops "a" and the join gives "/b". The
    // leading empty segment stands for the root.
    QList<QByteArray> in = path.split('/'), out;
    for (qsizetype i = 0; i < in.size(); i++) {
        const QByteArray &s = in[i];
        bool last = i + 1 == in.size();
        if (is_dot_segment(s, 1)) {
            // A final dot segment names a folder, so an empty segment keeps the closing "/":
            // "/a/." becomes "/a/".
            if (last)
                out.append(QByteArray());
        } else if (is_dot_segment(s, 2)) {
            // The first segment is never removed, so "/../x" gives "/x".
            if (out.size() > 1)
                out.removeLast();
            if (last)
                out.append(QByteArray());
        } else {
            out.append(s);
        }
    }
    return out.join('/');
}

QByteArray cut_before(const QByteArray &text, char c)
{
    qsizetype at = text.indexOf(c);
    return at < 0 ? text : text.left(at);
}

bool component_ok(const QByteArray &c)
{
    if (c.isEmpty() || c == "." || c == "..")
        return false;
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and count
    // as control characters.
    for (char ch : c)
        if ((uint8_t)ch < 0x20 || ch == 0x7F)
            return false;
    return true;
}

} // namespace

bool AutoCruise_PathIsUnder(const QByteArray &folder, const QByteArray &path)
{
    // With the "/" added, "/a/psv2/x" does not pass as lying under "/a/psv". The test works on
    // text alone and does not touch the disk.
    QByteArray base = folder.endsWith('/') ? folder : folder + '/';
    if (!path.startsWith(base) || path.size() == base.size())
        return false;
    for (const QByteArray &c : path.mid(base.size()).split('/'))
        if (!component_ok(c))
            return false;
    return true;
}

int32_t BuildKeptPageFileName(const QByteArray &storageFolder, const char *url, int32_t length, QByteArray *name)
{
    // Cleared first, so that name is empty after each -1.
    name->clear();
    if (!url || length < 1)
        return -1;
    UrlParts parts;
    int32_t scheme = -1;
    Url_ParseWithScheme(nullptr, url, length, &parts, &scheme, nullptr, nullptr, nullptr);
    if (scheme != SCHEME_HTTP && scheme != SCHEME_HTTPS)
        return -1;
    auto range = [&](int p) { return QByteArray(parts.part[p].text, parts.part[p].length); };
    QByteArray host = range(URL_HOST), path = range(URL_PATH), query = range(URL_QUERY);
    // The "?" is dropped so that it does not enter the hash below.
    if (query.startsWith('?'))
        query.remove(0, 1);
    // A "//" in the path ends it (keeping one "/").
    qsizetype doubled = path.indexOf("//");
    // "/a//b" has doubled = 2 and is cut to "/a/".
    if (doubled >= 0)
        path = path.left(doubled + 1);
    // The cuts come before the dot segments are removed because a cut can expose one: "/a/..=b"
    // becomes "/a/.." and then "/".
    path = remove_dot_segments(cut_before(cut_before(cut_before(path, ':'), '&'), '='));

    QByteArray out = storageFolder + '/' + (scheme == SCHEME_HTTP ? "http" : "https") + '/' + host;
    if (!path.startsWith('/'))
        out += '/';
    qsizetype slash = path.lastIndexOf('/');
    QByteArray file = path.mid(slash + 1);
    out += path.left(slash + 1);
    // A path ending in "/" has no file name, so the hash of the whole URL stands in. The folders
    // of the path stay in the name even for a long URL.
    if (!file.isEmpty() && length <= kLongUrl) {
        out += file;
        // The query's hash keeps pages apart that differ only in their query: b.htm with query x=1
        // is named "b.htm." plus the hash.
        if (!query.isEmpty())
            out += '.' + QByteArray::number(Str_Hash(query.constData(), (int32_t)query.size()));
    } else {
        out += QByteArray::number(Str_Hash(url, length));
    }
    // Replaces one character by one, so the length stays the same and the folder's part can be put
    // back by position.
    for (char &c : out)
        if (c == '%' || c == '&' || c == '|' || c == '<' || c == '>' || c == ':' || c == '*' || c == '"')
            c = '_';
    // The folder's own characters are not replaced.
    QByteArray result = storageFolder + out.mid(storageFolder.size());
    // Checked last, on the finished name. An empty host is refused here, since it leaves an empty
    // component after "http/", and so is a host of "..".
    if (!AutoCruise_PathIsUnder(storageFolder, result))
        return -1;
    *name = result;
    return (int32_t)result.size();
}
