// kept_pages.cpp: recording kept pages and serving them through the HTTP
// handler's cache hooks.
//
// The hooks reach the index through the job's loader, whose owner is the
// engine context. A kept copy is read through a 1024-byte buffer from its
// byte range; the host's file service has no seek, so the bytes before
// the range are read and passed over.
//
// Divisions: start and end; recording; the decision; the cache hooks; the
// job hook; serving.
#include "engine/core/kept_pages.h"

#include <cstring>

#include "engine/base/status.h"
#include "engine/core/engine_context.h"
#include "engine/core/page_saving.h"
#include "engine/net/cache_decisions.h"
#include "engine/net/header_values.h"
#include "engine/net/host_net.h"
#include "engine/net/load_request.h"

namespace {

SavedPageIndex *index_of_loader(const ResourceLoader *loader)
{
    const EngineContext *ctx = loader ? (const EngineContext *)loader->owner : nullptr;
    return ctx ? ctx->saved_index : nullptr;
}

SavedPageIndex *index_of(const HttpJob *hj)
{
    return hj && hj->job ? index_of_loader(hj->job->loader) : nullptr;
}

int is_kept(uint32_t kind) { return (kind & 0xFFFF) == KEPT_CACHE_KIND; }

// The handler's own operations: the index's second set.
const KeptCacheOps &own_ops(const HttpJob *hj)
{
    SavedPageIndex *index = index_of(hj);
    static const KeptCacheOps kHandler = {HttpHandler_CheckCache, HttpHandler_CacheOps};
    return index && index->cache_sets[1].decide ? index->cache_sets[1] : kHandler;
}

int url_is_https(Atom url) { return Str_StartsWithNoCase(Atom_Text(url), Atom_Length(url), "https:", 6); }

void record_callback(SavedPageSet *set, SavedPageEntry *entry) { (void)KeptPage_Record(set, entry); }

}  // namespace

// ---------------------------------------------------------------- start and end

int KeptPage_Start(EngineContext *ctx)
{
    SavedPageIndex *index = (SavedPageIndex *)Heap_Alloc((int64_t)sizeof *index);
    if (!index)
        return 0;
    if (!SavedPageIndex_Init(index, &ctx->saved_page_callbacks, &ctx->loader)) {
        Heap_Free(index);
        return 0;
    }
    index->cache_sets[0] = KeptPage_CacheOps;
    if (ctx->net) {
        index->handler = ctx->net;
        index->cache_sets[1] = KeptCacheOps{ctx->net->check_cache, ctx->net->cache_ops};
    }
    ctx->saved_index = index;
    ctx->loader.submit_hook = LoaderSubmitHook{index, KeptPage_FindJob};
    return 1;
}

void KeptPage_Stop(EngineContext *ctx)
{
    SavedPageIndex *index = ctx->saved_index;
    if (!index)
        return;
    if (ctx->loader.submit_hook.function == KeptPage_FindJob)
        ctx->loader.submit_hook = LoaderSubmitHook{};
    if (index->handler) {
        index->handler->check_cache = index->cache_sets[1].decide;
        index->handler->cache_ops = index->cache_sets[1].ops;
    }
    SavedPageIndex_Term(index);
    Heap_Free(index);
    ctx->saved_index = nullptr;
}

// ---------------------------------------------------------------- recording

void KeptPage_AttachSet(SavedPageSet *set, SavedPageIndex *index)
{
    set->attached = index;
    set->entry_done = record_callback;
    set->alias_added = KeptPage_RecordAlias;
    set->base_url_changing = KeptPage_FileChanged;
}

int KeptPage_FileChanged(SavedPageSet *set, Atom old_file, Atom new_file)
{
    SavedPageIndex *index = (SavedPageIndex *)set->attached;
    if (!index)
        return 1;
    index->current = 0;
    SavedPageIndex_DropFile(index, old_file, 1);
    SavedPageIndex_DropFile(index, new_file, 0);
    return 1;
}

// The index flags of a saved entry's collection flags c and stream flags s.
static uint32_t flags_of(uint32_t c, uint32_t s)
{
    static const uint32_t kView[4][3] = {   // view bit, its flag, the exclusion that cancels it
        {0x10, 0x100, 0x1000}, {0x20, 0x200, 0x2000}, {0x40, 0x400, 0x4000}, {0x80, 0x800, 0x8000}};
    uint32_t flags = 0;
    for (const auto &row : kView) {
        if (c & row[1])
            flags |= row[0];   // 0x100 -> 0x10 ... 0x800 -> 0x80
        if ((c & row[0]) && !((c & row[1]) && (c & row[2])))
            flags |= row[1];
    }
    if (s & SAVED_INCOMPLETE)
        flags |= KEPT_INCOMPLETE;
    if (s & SAVED_NO_CACHE)
        flags |= KEPT_NO_CACHE;
    if (s & SAVED_NO_STORE)
        flags |= KEPT_NO_STORE;
    return flags;
}

// The ETag and Last-Modified of the entry's header text, as the loader
// reads them: copies in *record, or none. 0, or -6.
static int validators_of(SavedPageIndex *index, const SavedPageEntry *entry, KeptPageRecord *record)
{
    if (!entry->headers)
        return 0;
    CacheControlInfo info{};
    info.expected = info.size_hint = -1;
    const char *text = (const char *)Heap_Lock(entry->headers);
    int32_t lifetime = index->handler ? index->handler->default_freshness : -1;
    uint32_t flags = index->loader ? index->loader->flags : 0;
    int status = Loader_EvaluateFreshness(&info, text, Str_Length(text), &entry->date, lifetime, flags);
    Heap_Unlock(entry->headers);
    if (status < 0)
        return ST_NO_MEMORY;
    record->etag = info.etag;
    record->last_modified = info.last_modified;
    return 0;
}

int KeptPage_Record(SavedPageSet *set, SavedPageEntry *entry)
{
    SavedPageIndex *index = (SavedPageIndex *)set->attached;
    if (!index)
        return 0;
    if (!entry) {
        index->current = 0;
        return 0;
    }
    if (!entry->url || !set->base_url)
        return 0;
    KeptPageRecord r{};
    r.flags = flags_of(entry->collection_flags, entry->stream_flags);
    r.file = set->base_url;
    r.mode = set->mode;
    r.older = index->current;
    // Offsets past 31 bits cannot be kept: the copy is then found by reading the whole file.
    int in_range = set->entry_first >= 0 && set->entry_last >= set->entry_first && set->entry_last < KEPT_WHOLE_FILE;
    r.start = in_range ? (int32_t)set->entry_first : -1;
    r.end = in_range ? (int32_t)set->entry_last : -1;
    r.date = entry->date;
    if (entry->freshness == SAVED_FRESH_EXPIRES) {
        r.flags |= KEPT_EXPIRES;
        r.expiry = entry->expires;
    } else if (entry->freshness == SAVED_FRESH_REVALIDATE) {
        r.flags |= KEPT_REVALIDATE;
    }
    r.data_length = entry->data_length;
    r.status = entry->headers ? Http_SplitStatusLine(entry->headers, nullptr, nullptr, nullptr, nullptr) : -1;
    if (validators_of(index, entry, &r) < 0)
        return ST_NO_MEMORY;
    int take_date = r.date.days != 0 || r.date.ms != 0;
    index->current = SavedPageIndex_Put(index, entry->url, &r, take_date);
    CacheControlInfo texts{};
    texts.etag = r.etag;
    texts.last_modified = r.last_modified;
    CacheControl_Clear(&texts);
    return index->current ? 0 : ST_NO_MEMORY;
}

int KeptPage_RecordAlias(SavedPageSet *set, Atom url, Atom alias, int32_t kind)
{
    SavedPageIndex *index = (SavedPageIndex *)set->attached;
    if (!index || !url || !alias || !index->current)
        return 0;
    KeptPageRecord current;
    SavedPageIndex_GetEntry(index, index->current, &current);
    int32_t found = 0;
    for (int32_t e = index->current; e && !found;) {
        KeptPageRecord r;
        SavedPageIndex_GetEntry(index, e, &r);
        if (r.file == current.file && SavedPageIndex_EntryUrl(index, e) == url)
            found = e;
        e = r.older;
    }
    if (!found)
        return 0;
    KeptPageRecord copy;
    SavedPageIndex_GetEntry(index, found, &copy);
    copy.older = index->current;
    copy.flags |= kind == SAVED_ALIAS_PART ? KEPT_ALIAS_PART : KEPT_ALIAS_OTHER;
    int32_t entry = SavedPageIndex_Put(index, alias, &copy, 1);
    if (!entry)
        return ST_NO_MEMORY;
    index->current = entry;
    return 0;
}

// ---------------------------------------------------------------- the decision

namespace {

// A copy a decision looked at: where it is and its caching facts (lent).
struct Candidate {
    int found;
    uint32_t kind;
    int32_t id;
    int is_new;                   // a kept copy flagged KEPT_NEW
    CacheControlInfo facts;
};

// The answer for a usable copy.
int decide_copy(uint32_t mode, uint32_t options, const Candidate &c)
{
    if (mode == CACHE_MODE_ONLY)
        return CACHE_DECIDE_SERVE;
    if (c.facts.flags & CACHE_CONTROL_INCOMPLETE)
        return CACHE_DECIDE_VALIDATE;
    if (c.is_new)
        return CACHE_DECIDE_SERVE;
    if (!(options & CACHE_LOOKUP_LENIENT) && c.facts.expiry_kind == EXPIRY_REVALIDATE)
        return CACHE_DECIDE_VALIDATE;
    if (mode == CACHE_MODE_PREFER)
        return CACHE_DECIDE_SERVE;
    if (mode == CACHE_MODE_NORMAL && (c.facts.flags & CACHE_CONTROL_VALIDATED))
        return CACHE_DECIDE_SERVE;
    if (mode == CACHE_MODE_REVALIDATE)
        return CACHE_DECIDE_VALIDATE;
    DateTime now;
    if (!(c.facts.flags & CACHE_CONTROL_STALE) && c.facts.expiry_kind == EXPIRY_DATE && Date_Now(&now) &&
        Date_Compare(&now, &c.facts.expiry, DATE_LESS_EQUAL))
        return CACHE_DECIDE_SERVE;
    return CACHE_DECIDE_VALIDATE;
}

// The kept copy of the URL, looked up as the decision says.
Candidate find_kept(SavedPageIndex *index, Atom url, uint32_t options, int prefer)
{
    Candidate c{};
    int32_t id = 0;
    if (prefer && KeptPage_Find(index, url, 1, KEPT_CACHE_KIND, &id)) {
        KeptPageRecord r;
        SavedPageIndex_GetEntry(index, id, &r);
        c.is_new = (r.flags & KEPT_NEW) != 0;
    }
    if (!c.is_new && !KeptPage_Find(index, url, (options & CACHE_LOOKUP_ALIASES) != 0, KEPT_CACHE_KIND, &id))
        return c;
    c.found = 1;
    c.kind = KEPT_CACHE_KIND;
    c.id = id;
    (void)SavedPageIndex_GetCacheControl(index, id, 0, &c.facts);   // lent texts: cannot fail
    return c;
}

}  // namespace

int KeptPage_Decide(NetContext *net, HttpJob *hj, Atom url, int32_t method, HeapHandle body,
                    uint32_t mode, uint32_t options, uint32_t *kind_out, int32_t *id_out)
{
    *kind_out = CACHE_ENTRY_NONE;
    *id_out = 0;
    SavedPageIndex *index = index_of(hj);
    int cache_allowed = !index || (index->mode & KEPT_MODE_CACHE);
    int prefer = index && (index->mode & KEPT_MODE_MARK_NEW);
    int https_allowed = (net->flags & NET_CACHE_HTTPS) != 0;
    if (mode == CACHE_MODE_BYPASS || mode == CACHE_MODE_BYPASS_ALT)
        return CACHE_DECIDE_FETCH;
    if (mode != CACHE_MODE_ONLY && mode != CACHE_MODE_PREFER && !prefer && url_is_https(url) && !https_allowed)
        return CACHE_DECIDE_FETCH;
    const HttpCacheOps &own = own_ops(hj).ops;
    Candidate cached{}, kept{};
    if (!(options & CACHE_LOOKUP_SKIP)) {
        if (cache_allowed &&
            own.lookup(hj, url, method, body, options & CACHE_LOOKUP_ALIASES, &cached.id, &cached.kind)) {
            cached.found = 1;
            own.control(hj, cached.kind, cached.id, &cached.facts);
        }
        if (index)
            kept = find_kept(index, url, options, prefer);
    }
    // With both, the later copy is used.
    Candidate *use = kept.found ? &kept : cached.found ? &cached : nullptr;
    if (kept.found && cached.found && !Date_Compare(&kept.facts.time, &cached.facts.time, DATE_GREATER))
        use = &cached;
    int decision;
    if (use && prefer && !use->is_new && url_is_https(url) && !https_allowed) {
        decision = CACHE_DECIDE_FETCH;
    } else if (use && (!(use->facts.flags & CACHE_CONTROL_NO_CACHE) || (options & CACHE_LOOKUP_LENIENT) ||
                       (prefer && use->is_new) || mode == CACHE_MODE_ONLY)) {
        decision = decide_copy(mode, options, *use);
    } else {
        decision = mode == CACHE_MODE_ONLY ? CACHE_DECIDE_FAIL : CACHE_DECIDE_FETCH;
    }
    if (decision == CACHE_DECIDE_VALIDATE && method == METHOD_POST)
        decision = CACHE_DECIDE_FETCH;
    if (decision == CACHE_DECIDE_VALIDATE || decision == CACHE_DECIDE_SERVE) {
        *kind_out = use->kind;
        *id_out = use->id;
    }
    // Copies looked at are handed back through the keep operation.
    if (cached.found)
        own.control_done(hj, &cached.facts);
    return decision;
}

// ---------------------------------------------------------------- the cache hooks

int KeptPage_Find(SavedPageIndex *index, Atom url, int include, uint32_t kind, int32_t *id_out)
{
    *id_out = is_kept(kind) && index ? SavedPageIndex_FindNewest(index, url, include) : 0;
    return *id_out != 0;
}

int KeptPage_GetControl(HttpJob *hj, uint32_t kind, int32_t id, CacheControlInfo *out)
{
    if (!is_kept(kind))
        return own_ops(hj).ops.control(hj, kind, id, out);
    SavedPageIndex *index = index_of(hj);
    *out = CacheControlInfo{};
    out->expected = out->size_hint = -1;
    out->media_type = -2;
    if (index && id)
        (void)SavedPageIndex_GetCacheControl(index, id, 0, out);
    return 1;
}

// The keep operation: the facts handed out are lent.
static void keep_nothing(HttpJob *, CacheControlInfo *) {}

int KeptPage_Release(HttpJob *hj, int32_t delta, int32_t *out)
{
    if (!is_kept(hj->entry_kind))
        return own_ops(hj).ops.release(hj, delta, out);
    *out = 0;
    return 1;
}

int KeptPage_Deliver(HttpJob *hj, uint32_t include, int refresh)
{
    if (!is_kept(hj->entry_kind))
        return own_ops(hj).ops.store(hj, include, refresh);
    SavedPageIndex *index = index_of(hj);
    if (!index)
        return ST_NOT_FOUND;
    LoadJob *job = hj->job;
    if (refresh) {
        int status = SavedPageIndex_LoadPage(index, hj->url, job, (int)include);
        if (status == 0) {
            int32_t newest = SavedPageIndex_FindNewest(index, hj->url, (int)include);
            KeptPageRecord r;
            IdTree_GetData(&index->tree, newest, (int32_t)sizeof r, &r);
            r.flags |= KEPT_STORED_AGAIN;
            IdTree_SetData(&index->tree, newest, (int32_t)sizeof r, &r);
            job->stream->flags |= STREAM_BOUND_BY_VALIDATION;
        }
        return status;
    }
    if ((index->mode & KEPT_MODE_MARK_NEW) && hj->entry_id) {
        KeptPageRecord r;
        SavedPageIndex_GetEntry(index, hj->entry_id, &r);
        if (r.flags & KEPT_NEW)
            include = 1;
    }
    return SavedPageIndex_LoadPage(index, hj->url, job, (int)include);
}

void KeptPage_Remove(HttpJob *hj)
{
    if (!is_kept(hj->entry_kind))
        own_ops(hj).ops.remove(hj);
}

const KeptCacheOps KeptPage_CacheOps = {
    KeptPage_Decide,
    {HttpHandler_CacheLookup, KeptPage_GetControl, keep_nothing, KeptPage_Release, KeptPage_Deliver,
     KeptPage_Remove, HttpHandler_StoreResponse, HttpHandler_NextTimeout},
};

// ---------------------------------------------------------------- the job hook

int KeptPage_FindJob(void *context, ResourceLoader *loader, LoadRequest *request, LoadJob **job_out)
{
    SavedPageIndex *index = (SavedPageIndex *)context;
    if (!index || index->mode == KEPT_MODE_OFF)
        return Loader_GetOrCreateJob(loader, request, job_out);
    int may_share = 0;
    uint32_t mode = 0;
    LoadJob *job = Loader_FindJob(loader, request, &may_share, &mode);
    if (job && may_share)
        return Loader_GetOrCreateJob(loader, request, job_out);
    request->flags = (request->flags & ~REQUEST_CACHE_MODE) | (mode & REQUEST_CACHE_MODE);
    return Loader_StartJob(loader, request, job_out);
}

// ---------------------------------------------------------------- serving

namespace {

enum : int32_t { READ_BUFFER = 1024 };

// The stream version of an open saved-page stream file from its
// signature (its first 8 bytes, read here): 1 "QV32PS00", 0 "QV30PS00",
// -1 neither. The mode word a writer leaves in its set says only the
// format, so a copy's record header size is learnt from its file.
int stream_version(HostFile file)
{
    const HostFiles &files = HostFileServices;
    char signature[8];
    int32_t got = 0;
    while (got < 8) {
        int32_t n = files.read(files.ctx, file, signature + got, 8 - got);
        if (n <= 0)
            return -1;
        got += n;
    }
    if (!std::memcmp(signature, "QV32PS00", 8))
        return 1;
    return std::memcmp(signature, "QV30PS00", 8) ? -1 : 0;
}

// A set that reads one entry from its record header on.
int expect_one_entry(SavedPageSet *set, uint32_t mode)
{
    SavedPageEntry *entry = (SavedPageEntry *)Heap_Alloc((int64_t)sizeof *entry);
    if (!entry)
        return ST_NO_MEMORY;
    PageStore_SetEntry(entry, 0, 1);
    set->entries = entry;
    set->entry_count = 1;
    set->entry_index = 0;
    set->owns_data = 1;
    set->mode = mode;
    set->state = 1;   // a record header comes first
    return 0;
}

// Reads [start, end) of the open file, now at `position`, into the set
// with the record's mode word: 0 when the reader finished or the range is
// used up, or a code. The file is moved straight to the range's start; a
// host without seeking has the bytes before it read and passed over.
int read_range(SavedPageSet *set, HostFile file, uint32_t mode, int64_t position, int64_t start, int64_t end)
{
    const HostFiles &files = HostFileServices;
    if (position < start && files.seek) {
        if (files.seek(files.ctx, file, start) != start)
            return -1;
        position = start;
    }
    char *buffer = (char *)Heap_Alloc(READ_BUFFER);
    if (!buffer)
        return ST_NO_MEMORY;
    int64_t held = 0;
    int status = 0;
    for (;;) {
        int64_t want = READ_BUFFER - held;
        if (position < start && want > start - position)
            want = start - position;
        if (position >= start && end - position < want)
            want = end - position;
        int32_t n = want > 0 ? files.read(files.ctx, file, buffer + held, (int32_t)want) : 0;
        if (n < 0) {
            status = -1;
            break;
        }
        position += n;
        if (position <= start) {   // before the range: passed over
            if (n == 0)
                break;
            continue;
        }
        held += n;
        int at_end = n == 0;
        int64_t taken = PageStore_ReadChunk(set, mode, buffer, at_end ? 0 : held);
        if (taken == 0 || (taken < 0 && taken != -2)) {
            status = taken < 0 ? (int)taken : 0;
            break;
        }
        if (at_end && taken == -2)
            break;   // the range ended inside an item
        if (taken > 0) {
            std::memmove(buffer, buffer + taken, (size_t)(held - taken));
            held -= taken;
        }
    }
    Heap_Free(buffer);
    return status;
}

// The entry of the set that serves url (step 9 of the choice), or null;
// *redirect_to gets the URL it stands for when the job must be redirected.
SavedPageEntry *choose_entry(SavedPageSet *set, Atom url, int include, int whole_file, int head,
                             Atom *redirect_to)
{
    *redirect_to = nullptr;
    int32_t kind = -1;
    Atom owner = PageStore_FindOwner(&set->aliases, url, &kind);
    for (int32_t i = 0; i < set->entry_count; i++) {
        SavedPageEntry *e = &set->entries[i];
        int leading = whole_file ? i == 0 : head;
        int through_owner = owner && e->url == owner && (!leading || kind == 0 || include);
        int direct = e->url == url && (leading || !owner || kind == 0 || include);
        if (!direct && !through_owner)
            continue;
        if (!direct && kind == SAVED_ALIAS_PART && include)
            *redirect_to = owner;
        return e;
    }
    return nullptr;
}

// The job now stands for `owner`: its former URL is kept as the URL before redirects.
void redirect_job(LoadJob *job, Atom owner)
{
    if (job->job_state & JOB_STATE_IN_TABLE)
        return;   // the loader's job table is keyed by the URL
    Atom_AddRef(owner, 1);
    if (!job->first_url)
        job->first_url = job->url;
    else
        Atom_AddRef(job->url, -1);
    job->url = owner;
    if (job->first_url == owner) {
        Atom_AddRef(job->first_url, -1);
        job->first_url = nullptr;
    }
}

// Restores the chosen entry and the copy's caching facts into the job.
int restore(SavedPageIndex *index, int32_t entry, SavedPageEntry *chosen, LoadJob *job)
{
    int status = PageStore_RestoreEntry(chosen, index->loader, job);
    if (status < 0)
        return status;
    CacheControlInfo info;
    if (SavedPageIndex_GetCacheControl(index, entry, 1, &info) < 0)
        return ST_NO_MEMORY;
    Loader_ApplyCacheControl(job, &info);
    CacheControl_Clear(&info);
    return 0;
}

// Forgets every entry of the file.
void drop_file(SavedPageIndex *index, Atom file)
{
    SavedPageIndex_DropFile(index, file, 0);
    SavedPageIndex_DropFile(index, file, 1);
}

}  // namespace

int SavedPageIndex_LoadPage(SavedPageIndex *index, Atom url, LoadJob *job, int include)
{
    const HostFiles &files = HostFileServices;
    if (!files.open || !files.read || !files.close)
        return ST_NOT_FOUND;
    int rescanned = 0;
    for (;;) {
        int32_t entry = SavedPageIndex_FindNewest(index, url, include);
        if (!entry)
            return ST_NOT_FOUND;
        KeptPageRecord record;
        SavedPageIndex_GetEntry(index, entry, &record);
        Atom file = record.file;
        Atom_AddRef(file, 1);   // the entry may go while the file is read
        HostFile handle = files.open(files.ctx, Atom_Text(file), FILE_MODE_READ);
        if (handle == -1) {
            drop_file(index, file);
            Atom_AddRef(file, -1);
            continue;
        }
        uint32_t check = index->file_check ? index->file_check(index->callback_context, file) : record.check;
        int rescan = check != record.check && !rescanned;
        int64_t start = rescan ? 0 : record.start, end = rescan ? KEPT_WHOLE_FILE : record.end;
        if (start < 0 || end < start)
            start = 0, end = KEPT_WHOLE_FILE;
        if (rescan)
            drop_file(index, file);
        SavedPageSet *set = &index->set;
        PageStore_Init(set, &index->set_callbacks);
        KeptPage_AttachSet(set, rescan ? index : nullptr);
        int status = 0;
        if (rescan)
            status = PageStore_SetBaseUrl(set, Atom_Text(file), Atom_Length(file)) ? 0 : ST_NO_MEMORY;
        int64_t position = 0;
        if (status == 0 && start > 0 && (record.mode & 0xFFFF) == PAGE_STORE_STREAM) {
            int version = stream_version(handle);
            position = 8;
            status = version < 0 ? -1 : expect_one_entry(set, PAGE_STORE_STREAM | (uint32_t)version << 16);
        }
        if (status == 0)
            status = read_range(set, handle, record.mode, position, start, end);
        files.close(files.ctx, handle);
        if (rescan) {
            set->attached = nullptr;
            (void)PageStore_SetBaseUrl(set, nullptr, 0);
            if (status == 0)
                SavedPageIndex_SetMark(index, file, check);
            PageStore_Free(set);
            Atom_AddRef(file, -1);
            if (status < 0)
                return status;
            rescanned = 1;
            continue;
        }
        Atom_AddRef(file, -1);
        if (status == 0) {
            int head = 0;
            (void)SavedPageIndex_IsSuperseded(index, entry, &head);
            int whole_file = start == 0 && end == KEPT_WHOLE_FILE;
            Atom redirect_to = nullptr;
            SavedPageEntry *chosen = choose_entry(set, url, include, whole_file, head, &redirect_to);
            if (!chosen) {
                status = ST_NOT_FOUND;
            } else {
                if (redirect_to)
                    redirect_job(job, redirect_to);
                status = restore(index, entry, chosen, job);
            }
        }
        PageStore_Free(set);
        return status;
    }
}
