// composed_page.cpp: an archive's parts shown as one composed document.
#include "support/composed_page.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/content_registry.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/frame_load.h"
#include "engine/markup/page_document.h"
#include "engine/markup/saved_parts.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "engine/markup/viewer_page.h"
#include "support/web_archive_sets.h"

namespace {

// A complete memory job of the part (the caller holds it), or null.
LoadJob *part_job(EngineContext *ctx, const std::string &url, int32_t type, const std::string &body)
{
    Atom u = Atom_Intern(url.data(), (int32_t)url.size(), 0);
    LoadHandle *handle = nullptr;
    int made = u && Loader_CreateMemoryResource(&ctx->loader, u, type, -1, 0, &handle) == 0 && handle;
    if (u)
        Atom_AddRef(u, -1);
    if (!made)
        return nullptr;
    if (!body.empty() && !LoadHandle_WriteData(handle, body.data(), (int32_t)body.size())) {
        LoadHandle_Release(handle);
        return nullptr;
    }
    LoadHandle_EndData(handle);
    LoadJob *job = handle->job;
    job->holders++;
    LoadHandle_Release(handle);
    return job;
}

bool shown_on_page(int32_t type) { return type == MEDIA_TEXT_HTML || type == MEDIA_TEXT_PLAIN; }

}  // namespace

bool ComposedPage_Load(BrowserWindow *window, const std::string &archive_path, const ComposedPartFlags &flags,
                       std::string *error)
{
    std::ifstream in(archive_path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) {
        *error = "cannot read " + archive_path;
        return false;
    }
    EngineContext *ctx = window->context;
    ViewerBuilders *viewers = ctx->markup && ctx->markup->builders ? ctx->markup->builders->viewers : nullptr;
    if (!viewers) {
        *error = "the engine has no viewer page builder";
        return false;
    }
    ArchiveContext archive;
    if (!ArchiveContext_Init(&archive)) {
        *error = "no archive context";
        return false;
    }
    SavedPageSet set;
    PageStore_Init(&set, &archive.callbacks);
    bool ok = ArchiveSet_Read(&set, bytes.str(), 4096) == 0 && set.entry_count > 0;
    if (!ok)
        *error = "the archive was not read";
    ResourceObject store = ok ? SavedPart_Create(&viewers->saved) : nullptr;
    if (ok && !store) {
        *error = "no part store";
        ok = false;
    }
    std::vector<SavedPartOrder> order;
    std::string first_url;
    for (int32_t i = 0; ok && i < set.entry_count; i++) {
        const SavedPageEntry *e = &set.entries[i];
        int32_t type = e->type >= 0 ? e->type : MEDIA_OCTET_STREAM;
        std::string url = ArchiveSet_Text(e->url);
        LoadJob *job = part_job(ctx, url, type, ArchiveSet_Body(e));
        int32_t entry = job ? SavedPart_AddPart(store, job, flags ? flags(i, type) : 0) : 0;
        if (!entry) {
            *error = "part " + std::to_string(i) + " was not stored";
            ok = false;
        } else if (i == 0) {
            first_url = url;
            ok = SavedPart_SetDefault(store, entry) == 1;
        } else if (shown_on_page(type)) {
            order.push_back({entry, CHARSET_NONE});
        }
    }
    if (ok && !order.empty() && SavedPart_SetOrder(store, order.data(), (int32_t)order.size()) != 1) {
        *error = "the order list was refused";
        ok = false;
    }
    PageStore_Free(&set);
    ArchiveContext_Free(&archive);
    LoadHandle *load = nullptr;
    Atom u = ok ? Atom_Intern(first_url.data(), (int32_t)first_url.size(), 0) : nullptr;
    if (ok && (!u || Loader_CreateMemoryResource(&ctx->loader, u, CONTENT_TYPE_PAGE_MAKER, -1, 0, &load) != 0 ||
               !load)) {
        *error = "no composed document";
        ok = false;
    }
    if (u)
        Atom_AddRef(u, -1);
    if (!ok) {
        if (store)
            Resource_Release(store);
        return false;
    }
    load->resource_object = store;   // the store's reference passes to the load
    // The page is made of the store's parts: the load itself has no bytes.
    LoadHandle_EndData(load);
    Frame_AttachLoad(window->top_frame, load);
    Engine_Wake(ctx, nullptr);
    return true;
}
