// auto_cruise_index.cpp: the engine's side of the auto-cruise manager:
// the kept-page index file and the switch between online and offline
// browsing (declared in auto_cruise_run.h).
#include <QByteArray>
#include <QFile>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_settings.h"
#include "engine/core/saved_page_index.h"
#include "shell/app/store_files.h"
#include "shell/features/auto_cruise_run.h"

namespace {

// The folder to which the index's file names are relative, with its "/".
QByteArray index_base(CAutoCruiseManager *manager)
{
    // GetStorageFolder may create the default folder during this call. The result ends in one
    // added "/" at most: "/a/psv" and "/a/psv/" both give "/a/psv/".
    QByteArray base = manager->GetStorageFolder().toUtf8();
    return base.endsWith('/') ? base : base + '/';
}

QString index_path(CAutoCruiseManager *manager)
{
    return QString::fromUtf8(index_base(manager)) + QLatin1String(kKeptPageIndexName);
}

} // namespace

// Replaces the engine's index with the file's content. Returns 0 when the engine has no index and
// 1 otherwise, even when the file is missing: the index is then left empty.
int AutoCruise_LoadKeptPageIndex(EngineContext *ctx, CAutoCruiseManager *manager)
{
    if (!ctx || !ctx->saved_index)
        return 0;
    SavedPageIndex *index = ctx->saved_index;
    SavedPageIndex_Clear(index);
    QByteArray bytes;
    if (StoreFile_Read(index_path(manager), AC_INDEX_FILE_LIMIT, &bytes) && !bytes.isEmpty()) {
        QByteArray base = index_base(manager);
        SavedPageIndexCursor cursor{};
        cursor.index = index;
        cursor.prefix = HStr_Create(base.constData(), (int32_t)base.size());
        int64_t at = 0, n = 0;
        // n is the number of bytes the reader used; zero or less ends the loop, so a read without
        // progress cannot spin. Without a prefix nothing is read.
        while (cursor.prefix && at < bytes.size() &&
               (n = SavedPageIndex_Read(index, &cursor, bytes.constData() + at, bytes.size() - at)) > 0)
            at += n;
        // The cursor still holds prefix, so the read is ended before the prefix is freed.
        SavedPageIndex_EndRead(&cursor);
        if (cursor.prefix)
            Heap_FreeHandleAndBlock(cursor.prefix);
    }
    manager->indexUnloaded = 0;
    return 1;
}

// Builds the whole file in memory, then writes it in one call. Returns 0 on success and also when
// there is no index; -1 means that interning a name or writing the file failed.
int AutoCruise_SaveKeptPageIndex(EngineContext *ctx, CAutoCruiseManager *manager)
{
    if (!ctx || !ctx->saved_index)
        return 0;
    SavedPageIndex *index = ctx->saved_index;
    QByteArray base = index_base(manager), out;
    int32_t group = 0, entry = 0;
    // entry carries the walk: the entry just visited goes in and the next one comes out, starting
    // from 0.
    while (SavedPageIndex_Next(index, entry, &group, &entry)) {
        KeptPageRecord record;
        SavedPageIndex_GetEntry(index, entry, &record);
        if (!record.file)
            continue;
        // Names below the folder are written relative to it.
        QByteArray name(Atom_Text(record.file), Atom_Length(record.file));
        // With base "/a/psv/", "/a/psv/http/h/x" becomes "http/h/x", while "/a/psv2/x" keeps its
        // full name because base ends in "/".
        if (name.startsWith(base))
            name = name.mid(base.size());
        Atom file = Atom_Intern(name.constData(), (int32_t)name.size(), 0);
        // Leaves before StoreFile_Write, so the index file on disk stays as it was.
        if (!file)
            return -1;
        SavedPageIndexCursor cursor{};
        cursor.index = index;
        cursor.file = file;
        cursor.first = entry;
        // The call without a buffer yields the size needed; the loop below fills that space in as
        // many pieces as the writer takes.
        int64_t size = SavedPageIndex_Write(index, &cursor, nullptr, 0);
        if (size > 0) {
            qsizetype at = out.size();
            out.resize(at + (qsizetype)size);
            int64_t done = 0, n;
            while (done < size && (n = SavedPageIndex_Write(index, &cursor, out.data() + at + done, size - done)) > 0)
                done += n;
            out.resize(at + (qsizetype)done);
        }
        Atom_AddRef(file, -1);
    }
    return StoreFile_Write(index_path(manager), out) ? 0 : -1;
}

void AutoCruise_ApplyCacheMode(EngineContext *ctx, int cacheMode)
{
    if (!ctx)
        return;
    // Only the cache mode is flagged in set; the zeros in the other values are not flagged as
    // settings to apply.
    EngineSettings settings{};
    settings.value[SET_CACHE_MODE].number = cacheMode;
    settings.set[SET_CACHE_MODE] = 1;
    Settings_Apply(ctx, &settings, 0);
}

bool AutoCruise_EngineOffline(EngineContext *ctx)
{
    return ctx && ctx->saved_index && (ctx->saved_index->mode & AC_BROWSE_OFFLINE);
}

void AutoCruise_SetOfflineMode(EngineContext *ctx, CAutoCruiseManager *manager, bool on, int cacheModePref)
{
    if (!ctx)
        return;
    if (on) {
        AutoCruise_ApplyCacheMode(ctx, AC_OFFLINE_CACHE_MODE);
        Engine_SetCrawlMode(ctx, AC_BROWSE_OFFLINE);
        if (manager->indexUnloaded == 1) {
            AutoCruise_LoadKeptPageIndex(ctx, manager);
            manager->indexUnloaded = 0;
        }
    } else {
        AutoCruise_ApplyCacheMode(ctx, cacheModePref);
        Engine_SetCrawlMode(ctx, AC_BROWSE_ONLINE);
        // Clears memory alone: the index file stays and is read again at the next switch to
        // offline. Entries worth keeping must be saved before this point.
        if (manager->indexUnloaded == 0 && ctx->saved_index) {
            SavedPageIndex_Clear(ctx->saved_index);
            manager->indexUnloaded = 1;
        }
    }
}
