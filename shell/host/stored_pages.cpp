// stored_pages.cpp: pages saved to and opened from files the user picks.
//
// SavePage collects a window's page and writes it, a web archive for a
// ".mht" name and the engine's saved-page stream for any other, through
// a temporary file renamed over the target only when everything was
// written. OpenStoredPage hands the engine a kept path object; the
// engine reads the file through the host's stored-page reader (below)
// while the page is shown, so the path objects live as long as the host.
#include <QFile>

#include <cstdio>

#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/page_store.h"
#include "shell/host/browser_host_base.h"
#include "shell/host/host_downloads.h"
#include "shell/host/page_files.h"

StoredPageFile::~StoredPageFile()
{
    if (file)
        std::fclose(file);
}

namespace {

enum { STORED_READ_CHUNK = 1000 };

int stored_check(void *page) { return page && !((StoredPageFile *)page)->path.isEmpty(); }

int stored_open(void *page, SavedPageSet *)
{
    auto *p = (StoredPageFile *)page;
    if (p->file)
        std::fclose(p->file);
    p->pending.clear();
    p->at_end = false;
    p->file = std::fopen(QFile::encodeName(p->path).constData(), "rb");
    if (!p->file)
        return -1;
    // The stream starts with its signature; anything else is read as a web archive.
    char head[3] = {};
    size_t n = std::fread(head, 1, sizeof head, p->file);
    p->pending.append(head, (int)n);
    p->format = n == 3 && std::memcmp(head, "QV3", 3) == 0 ? PAGE_STORE_STREAM : PAGE_STORE_ARCHIVE;
    return 0;
}

// Feeds the set everything the file holds: 0 when the set is complete.
int stored_read(void *page, SavedPageSet *set)
{
    auto *p = (StoredPageFile *)page;
    if (!p->file)
        return -1;
    bool more = p->pending.isEmpty();
    for (;;) {
        if (more && !p->at_end) {
            char bytes[STORED_READ_CHUNK];
            size_t n = std::fread(bytes, 1, sizeof bytes, p->file);
            p->pending.append(bytes, (int)n);
            p->at_end = n == 0;
        }
        int64_t r = PageStore_ReadChunk(set, p->format, p->pending.constData(), (int64_t)p->pending.size());
        if (r > 0) {
            p->pending.remove(0, (int)r);
            more = p->pending.isEmpty();
            continue;
        }
        if (r == -2 || r == -3) {
            if (p->at_end)
                return -1;   // the file ended inside a record
            more = true;
            continue;
        }
        return (int)r;
    }
}

void stored_close(void *page, SavedPageSet *)
{
    auto *p = (StoredPageFile *)page;
    if (p->file)
        std::fclose(p->file);
    p->file = nullptr;
    p->pending.clear();
}

const StoredPageFeeder kStoredPageReader = {stored_check, stored_open, stored_read, stored_close};

CDownloadDialogs *dialogs_of(CDownloadSite *site) { return site ? site->Dialogs() : nullptr; }

}  // namespace

bool CBrowserHostBase::SavePage(BrowserWindow *window)
{
    EngineContext *ctx = Running();
    CDownloadDialogs *dialogs = dialogs_of(download_site_);
    if (!ctx || !dialogs)
        return false;
    if (!window)
        return true;
    SavedPageSet set;
    PageStore_Init(&set, &ctx->saved_page_callbacks);
    // Only a write that fails is a failure: a page that cannot be
    // collected, or a cancelled dialog, is not.
    bool result = true;
    QString path;
    if (Engine_SavePage(ctx, window, &set, DOC_SAVE_FLAGS) == 0 && dialogs->RunFileSelect(&path) == 1 &&
        !path.isEmpty()) {
        uint32_t mode = path.endsWith(QLatin1String(".mht"), Qt::CaseInsensitive) ? PAGE_STORE_ARCHIVE
                                                                                  : PAGE_STORE_STREAM;
        result = PageFile_WriteWhole(path, [&](char *buffer, int64_t size) {
            return PageStore_WriteChunk(&set, mode, buffer, size);
        });
    }
    PageStore_Free(&set);
    return result;
}

bool CBrowserHostBase::OpenStoredPage(BrowserWindow *window)
{
    EngineContext *ctx = Running();
    CDownloadDialogs *dialogs = dialogs_of(download_site_);
    QString path;
    if (!ctx || !dialogs || dialogs->RunFileSelect(&path) != 1 || path.isEmpty())
        return false;
    StoredPageFile *page = nullptr;
    for (auto &kept : stored_pages_)
        if (kept->path.compare(path, Qt::CaseInsensitive) == 0)
            page = kept.get();
    if (!page) {
        stored_pages_.push_back(std::make_unique<StoredPageFile>());
        page = stored_pages_.back().get();
        page->path = path;
    }
    ctx->stored_page = &kStoredPageReader;
    return Engine_OpenStoredPage(ctx, window, page) != 0;
}
