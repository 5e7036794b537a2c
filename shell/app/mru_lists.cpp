// mru_lists.cpp: the most-recently-used list, its archive codec and the
// three stores (formats in mru_lists.h).
#include "shell/app/mru_lists.h"

#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <map>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/core/kv_store.h"
#include "shell/app/class_archive.h"
#include "port/folders.h"
#include "shell/app/store_files.h"

namespace {

QString store_path(const QString &folder, const char *name)
{
    return (folder.isEmpty() ? Port_DataFolder() : folder) + "/" + QLatin1String(name);
}

bool make_folder_of(const QString &path) { return Port_MakeFolder(QFileInfo(path).absolutePath()); }

} // namespace

// ---------------------------------------------------------------- the list

CMruStringList::CMruStringList(int bound) : bound_(bound < 1 ? 1 : bound) {}

const QString *CMruStringList::Add(const QString &text)
{
    for (const QString &entry : entries_)
        if (entry == text)
            return nullptr;
    while ((int)entries_.size() >= bound_)
        remove_entry(std::prev(entries_.end()));
    Filter(text, false);
    entries_.push_front(text);
    return &entries_.front();
}

int CMruStringList::Filter(const QString &prefix, bool all)
{
    matches_.clear();
    if (!all && prefix.isEmpty())
        return 0;
    for (Entry e = entries_.begin(); e != entries_.end(); ++e)
        if (all || e->startsWith(prefix))
            matches_.push_back(e);
    return (int)matches_.size();
}

bool CMruStringList::MoveToFront(int index)
{
    if (index < 0 || index >= (int)matches_.size())
        return false;
    auto match = std::next(matches_.begin(), index);
    entries_.splice(entries_.begin(), entries_, *match);
    matches_.splice(matches_.begin(), matches_, match);
    return true;
}

QString CMruStringList::RemoveTail()
{
    if (entries_.empty())
        return QString();
    QString text = entries_.back();
    remove_entry(std::prev(entries_.end()));
    return text;
}

void CMruStringList::AddTail(const QString &text) { entries_.push_back(text); }

void CMruStringList::RemoveAll()
{
    matches_.clear();
    entries_.clear();
}

QStringList CMruStringList::Entries() const { return QStringList(entries_.begin(), entries_.end()); }

QStringList CMruStringList::Matches() const
{
    QStringList texts;
    for (Entry e : matches_)
        texts.append(*e);
    return texts;
}

// Drops the entry and its match, if it has one.
void CMruStringList::remove_entry(Entry entry)
{
    matches_.remove(entry);
    entries_.erase(entry);
}

// ---------------------------------------------------------------- archive

QByteArray MruArchive_Encode(const QStringList &texts)
{
    QByteArray out;
    uint32_t count = (uint32_t)texts.size();
    Archive_Put16(&out, count < 0xFFFF ? count : 0xFFFF);
    if (count >= 0xFFFF)
        Archive_Put32(&out, count);
    for (const QString &text : texts)
        Archive_PutString(&out, text);
    return out;
}

bool MruArchive_Decode(const QByteArray &bytes, QStringList *texts)
{
    texts->clear();
    ArchiveReader r(bytes);
    uint32_t count;
    if (!r.Get(2, &count) || (count == 0xFFFF && !r.Get(4, &count)))
        return false;
    // Every string takes at least its one length byte.
    if ((int64_t)count > r.Left())
        return false;
    QStringList result;
    result.reserve((qsizetype)count);
    for (uint32_t i = 0; i < count; i++) {
        QString text;
        if (!r.GetString(&text))
            return false;
        result.append(text);
    }
    *texts = result;
    return true;
}

CMruArchiveStore::CMruArchiveStore(int bound, const QString &folder, const char *name)
    : CMruStringList(bound), path_(store_path(folder, name))
{
}

bool CMruArchiveStore::Save()
{
    return make_folder_of(path_) && StoreFile_Write(path_, MruArchive_Encode(Entries()));
}

bool CMruArchiveStore::Load()
{
    QByteArray bytes;
    QStringList texts;
    if (!StoreFile_Read(path_, STORE_FILE_LIMIT, &bytes) || !MruArchive_Decode(bytes, &texts))
        return false;
    for (const QString &text : texts)
        AddTail(text);
    return true;
}

// ---------------------------------------------------------------- history

QString MruHistory_WithoutPassword(const QString &address)
{
    qsizetype scheme = address.indexOf(QLatin1String("://"));
    qsizetype start = scheme < 0 ? 0 : scheme + 3;
    qsizetype end = start;
    while (end < address.size() && address[end] != '/' && address[end] != '?' && address[end] != '#')
        end++;
    if (end == start)
        return address;
    qsizetype at = address.lastIndexOf('@', end - 1);
    qsizetype colon = address.indexOf(':', start);
    if (at < start || colon < 0 || colon > at)
        return address;
    return address.left(colon) + address.mid(at);
}

CHistoryStore::CHistoryStore(const QString &folder) : CMruStringList(30), path_(store_path(folder, "RE3.his")) {}

bool CHistoryStore::Save()
{
    KeyValueStore store;
    KvStore_Init(&store);
    store.files = StoreFile_KvOps();
    QStringList entries = Entries();
    bool ok = true;
    for (qsizetype i = entries.size() - 1; ok && i >= 0; i--) {
        int32_t index = 0;
        (void)KvStore_GetItemCount(&store, &index);
        QByteArray name = QByteArray::number(index);
        QByteArray utf8 = MruHistory_WithoutPassword(entries[i]).toUtf8();
        HandleString text = HStr_Create(utf8.constData(), (int32_t)utf8.size());
        ok = text && KvStore_SetArray(&store, name.constData(), 1) && KvStore_SetItemCount(&store, index + 1) &&
             KvStore_SetArrayString(&store, name.constData(), text);
        if (!ok && text)
            Heap_FreeHandleAndBlock(text);
    }
    // A store that could not be built whole is not written: the old file stays.
    ok = ok && make_folder_of(path_) && KvStore_Save(&store, QFile::encodeName(path_).constData());
    KvStore_Clear(&store);
    return ok;
}

bool CHistoryStore::Load()
{
    KeyValueStore store;
    KvStore_Init(&store);
    store.files = StoreFile_KvOps();
    if (!KvStore_Load(&store, QFile::encodeName(path_).constData())) {
        KvStore_Clear(&store);
        return false;
    }
    int32_t count = 0;
    (void)KvStore_GetItemCount(&store, &count);
    // The items named "0" to count - 1, found in one walk (a hostile count
    // costs nothing); of two items of one name, the first is the one a
    // lookup finds.
    std::map<int32_t, QString> items;
    KvSection *section = KvStore_FindSection(&store, "", 0);
    for (KvItem *item = section ? section->items : nullptr; item; item = item->next) {
        if (!item->name)
            continue;
        QByteArray name((const char *)Heap_Lock(item->name));
        Heap_Unlock(item->name);
        bool number = false;
        int32_t index = name.toInt(&number);
        if (!number || index < 0 || index >= count || QByteArray::number(index) != name || items.count(index))
            continue;
        QString text;   // stays empty unless a string array item
        if (item->type == KV_ARRAY && item->value >= 1 && item->elements[0]) {
            text = QString::fromUtf8((const char *)Heap_Lock(item->elements[0]));
            Heap_Unlock(item->elements[0]);
        }
        items.emplace(index, text);
    }
    KvStore_Clear(&store);
    for (const auto &[index, text] : items)
        if (!text.isEmpty())
            Add(MruHistory_WithoutPassword(text));
    return true;
}

// ---------------------------------------------------------------- the three histories

CInputHistories::CInputHistories(const QString &folder) : address_(folder), form_input_(folder), find_(folder) {}

void CInputHistories::Load()
{
    CMruStringList *stores[3] = {&address_, &form_input_, &find_};
    const QString paths[3] = {address_.Path(), form_input_.Path(), find_.Path()};
    for (int i = 0; i < 3; i++) {
        // A file that exists but cannot be read is kept as it is.
        bool absent = !QFileInfo::exists(paths[i]) && !QFileInfo(paths[i]).isSymLink();
        writable_[i] = stores[i]->Load() || absent;
    }
    loaded_ = true;
}

bool CInputHistories::Save()
{
    CMruStringList *stores[3] = {&address_, &form_input_, &find_};
    bool ok = true;
    for (int i = 0; i < 3; i++)
        if (loaded_ && writable_[i])
            ok = stores[i]->Save() && ok;
    return ok;
}
