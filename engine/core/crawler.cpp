// crawler.cpp: the background crawler's queue, its page walk and its
// robots.txt fetches.
//
// Items are taken in order of addition. Each URL is queued at most once in
// a crawl (the seen set), so pages that link to each other are fetched once
// and the crawl ends even without a kept-page index.
//
// Divisions: records; queue and items; page options; requests; robots.txt;
// frames and links; per-URL options; stop.
#include "engine/base/check.h"
#include "engine/core/crawler.h"

#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/base/strings.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_steps.h"
#include "engine/core/page_view.h"
#include "engine/core/request_queue.h"
#include "engine/core/saved_page_index.h"
#include "engine/net/cookie_jar.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/url.h"

namespace {

// Window option fields the page options switch: {mask, value when chosen}.
struct OptionField {
    uint32_t mask, value;
};
// A field that is not chosen is set to 0, so the three masks must not overlap. With only the
// second option chosen, 0x47 first loses its low three bits (0x40), then has 0x7e0 cleared and
// 0x180 set, which gives 0x180.
const OptionField kOptionFields[3] = {{0x7, 7}, {0x7e0, 0x180}, {0x1800, 0x1000}};
// Set or cleared in WS_OPTIONS_B, unlike the three fields above, which belong to WS_OPTIONS_A.
const uint32_t kWindowFlagOption = 0x10;
// A kept copy's collection flags: reasons to fetch again (one per page
// option, from bit 8) and option values that win over the job's (from bit 4).
const uint32_t kCopyRefetchFirst = 0x100, kCopyOptionFirst = 0x10;

// FNV-1a over the bytes; an empty text yields the start value. Both the lookup and the insertion
// of sites use it, so a change here moves them together.
uint32_t hash_bytes(const char *text, int32_t length)
{
    uint32_t h = 2166136261u;
    // The cast to unsigned char keeps bytes above 0x7f from being sign-extended, so the bucket
    // does not depend on whether char is signed.
    for (int32_t i = 0; i < length; i++)
        h = (h ^ (unsigned char)text[i]) * 16777619u;
    return h;
}

// Atoms are compared by address in this code, so their address is hashed as well. The shifts and
// the multiplication spread the high bits downwards, since the tables use just the low bits and
// those vary little between aligned addresses. The value has no meaning outside the running
// process.
uint32_t hash_pointer(const void *p)
{
    uint64_t v = (uint64_t)(uintptr_t)p;
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdull;
    v ^= v >> 33;
    return (uint32_t)v;
}

// Drops the item's two references and its memory. It does not unlink the item, so the caller must
// have taken it off the queue first.
void free_item(CrawlItem *item)
{
    if (!item)
        return;
    if (item->url)
        Atom_AddRef(item->url, -1);
    if (item->referrer)
        Atom_AddRef(item->referrer, -1);
    Heap_Free(item);
}

// ---- Seen set ----------------------------------------------------------------------------

// 1 when the URL is in the set.
bool seen_has(const Crawler *c, Atom url)
{
    if (!c->seen)
        return false;
    // The capacity starts at 64 and doubles, so it stays a power of two and the mask can replace a
    // modulo.
    uint32_t mask = (uint32_t)c->seen_capacity - 1;
    // Linear probing with no bound of its own: it ends because seen_add keeps at least half of the
    // slots empty.
    for (uint32_t i = hash_pointer(url) & mask;; i = (i + 1) & mask) {
        if (!c->seen[i])
            return false;
        if (c->seen[i] == url)
            return true;
    }
}

// Adds the URL (one reference): 1, 0 full, -6 out of memory.
int seen_add(Crawler *c, Atom url)
{
    if (c->seen_count >= CRAWLER_SEEN_MAX)
        return 0;
    // Grows before the table would be more than half full. With 64 slots, the 33rd URL makes (32 +
    // 1) * 2 = 66 and the table doubles to 128.
    if (!c->seen || (c->seen_count + 1) * 2 > c->seen_capacity) {
        int32_t capacity = c->seen ? c->seen_capacity * 2 : 64;
        Atom *table = (Atom *)Heap_Alloc((int64_t)capacity * (int64_t)sizeof(Atom));
        // The old table has not been touched yet, so running out of memory here leaves the set
        // usable.
        if (!table)
            return ST_NO_MEMORY;
        std::memset(table, 0, (size_t)capacity * sizeof(Atom));
        uint32_t mask = (uint32_t)capacity - 1;
        // Each atom is placed anew because its slot depends on the mask. The references move along
        // with the pointers, so no count changes.
        for (int32_t k = 0; c->seen && k < c->seen_capacity; k++) {
            Atom a = c->seen[k];
            if (!a)
                continue;
            uint32_t i = hash_pointer(a) & mask;
            while (table[i])
                i = (i + 1) & mask;
            table[i] = a;
        }
        if (c->seen)
            Heap_Free(c->seen);
        c->seen = table;
        c->seen_capacity = capacity;
    }
    uint32_t mask = (uint32_t)c->seen_capacity - 1;
    uint32_t i = hash_pointer(url) & mask;
    while (c->seen[i])
        i = (i + 1) & mask;
    c->seen[i] = url;
    Atom_AddRef(url, 1);
    c->seen_count++;
    return 1;
}

// ---- Sites --------------------------------------------------------------------------------

// The key of a URL: scheme, "//" and authority. False for a URL without authority.
bool site_key(const Crawler *c, Atom url, UrlRange *key)
{
    UrlParts parts;
    int32_t id = -1;
    Url_ParseWithScheme(&c->context->schemes, Atom_Text(url), Atom_Length(url), &parts, &id, nullptr, nullptr,
                        nullptr);
    const UrlRange &scheme = parts.part[URL_SCHEME], &authority = parts.part[URL_AUTHORITY];
    // The authority part includes its two slashes, so a length of 2 or less means an empty host.
    // Both parts must also lie next to each other in the text, because the key is a single range
    // that starts at the scheme.
    if (scheme.length <= 0 || authority.length <= 2 || authority.text != scheme.text + scheme.length)
        return false;
    key->text = scheme.text;
    key->length = scheme.length + authority.length;
    return true;
}

CrawlSiteNode *find_site(const Crawler *c, const UrlRange &key)
{
    for (CrawlSiteNode *n = c->sites[hash_bytes(key.text, key.length) & (CRAWLER_SITE_BUCKETS - 1)]; n;
         n = n->next) {
        Atom k = n->site.key;
        // The comparison is byte by byte, with no folding of case here; the length test comes
        // first so that a key that is merely a prefix does not match.
        if (Atom_Length(k) == key.length && Mem_Compare(Atom_Text(k), key.text, key.length) == 0)
            return n;
    }
    return nullptr;
}

// The path with query of a URL ("/" when empty).
UrlRange path_of(const Crawler *c, Atom url)
{
    UrlParts parts;
    int32_t id = -1;
    Url_ParseWithScheme(&c->context->schemes, Atom_Text(url), Atom_Length(url), &parts, &id, nullptr, nullptr,
                        nullptr);
    UrlRange path = parts.part[URL_PATH_QUERY];
    // The fallback is a static literal; otherwise the range borrows the URL's text, so the caller
    // has to keep its reference while it uses the path.
    if (path.length <= 0)
        return UrlRange{"/", 1};
    return path;
}

// Does nothing harmful without a load. Both pointers are cleared together because finish_robots
// reads the site whenever a load is set. The site record itself stays in its bucket.
void release_robots_load(Crawler *c)
{
    if (c->robots_load) {
        LoadHandle_Stop(c->robots_load);
        LoadHandle_Release(c->robots_load);
    }
    c->robots_load = nullptr;
    c->robots_site = nullptr;
}

void report(Crawler *c, Atom page, Atom link, int32_t reason)
{
    if (c->on_refused)
        c->on_refused(c->refused_data, c->current, page, link, reason);
}

}  // namespace

// ---- Records --------------------------------------------------------------------------------

int Crawler_Init(Crawler *crawler, EngineContext *ctx)
{
    std::memset(crawler, 0, sizeof *crawler);
    if (!BackgroundWindow_Create(&crawler->fetch, ctx, 0))
        return 0;
    crawler->context = ctx;
    crawler->fetch.collect_links = 0;
    // The listener carries the crawler's address, and the next line points into the crawler
    // itself, so the record must not be moved or copied once it is set up.
    crawler->fetch.listener = RequestListener{ctx, Crawler_OnRequest, crawler};
    crawler->fetch.listener_ptr = &crawler->fetch.listener;
    BrowserWindow *w = crawler->fetch.window;
    crawler->saved_options[0] = w->settings[WS_OPTIONS_A];
    crawler->saved_options[1] = w->settings[WS_OPTIONS_B];
    // The mode is saved and switched only when there is an index; has_saved_mode tells
    // Crawler_Stop whether there is a mode to restore.
    if (ctx->saved_index) {
        crawler->saved_crawl_mode = ctx->saved_index->mode;
        crawler->has_saved_mode = 1;
        Engine_SetCrawlMode(ctx, CRAWLER_CRAWL_MODE);
    }
    // Only this one bit is remembered, so changes to the other context flags during the crawl
    // survive the stop.
    crawler->saved_notices = ctx->flags & CONTEXT_PROGRESS_NOTICES;
    ctx->flags &= ~(uint32_t)CONTEXT_PROGRESS_NOTICES;
    return 1;
}

// Only records the job; its start URL still has to be queued with Crawler_Enqueue. The job keeps a
// reference to the start URL and lives until Crawler_Stop, which lets items point to it freely. A
// negative depth counts as 0: no links are followed from the start page.
CrawlJob *Crawler_AddJob(Crawler *crawler, Atom start, int32_t max_depth, uint32_t flags)
{
    if (!start || crawler->job_count >= CRAWLER_JOBS_MAX)
        return nullptr;
    CrawlJob *job = (CrawlJob *)Heap_Alloc((int64_t)sizeof *job);
    if (!job)
        return nullptr;
    Atom_AddRef(start, 1);
    *job = CrawlJob{start, max_depth < 0 ? 0 : max_depth, flags, crawler->jobs};
    crawler->jobs = job;
    crawler->job_count++;
    return job;
}

// ---- Queue and items ------------------------------------------------------------------------

CrawlItem *Crawler_Enqueue(Crawler *crawler, CrawlJob *job, Atom url, Atom referrer, int32_t depth)
{
    if (!url || crawler->queued >= CRAWLER_QUEUE_MAX || seen_has(crawler, url))
        return nullptr;
    // The item is allocated before the URL is marked as seen. In the other order a failed
    // allocation would leave the URL marked though it was never queued, and it could not be queued
    // again in this crawl.
    CrawlItem *item = (CrawlItem *)Heap_Alloc((int64_t)sizeof *item);
    if (!item)
        return nullptr;
    if (seen_add(crawler, url) != 1) {
        Heap_Free(item);
        return nullptr;
    }
    // From here on nothing can fail. The item holds its own references, apart from the one the
    // seen set took.
    Atom_AddRef(url, 1);
    if (referrer)
        Atom_AddRef(referrer, 1);
    *item = CrawlItem{job, url, referrer, depth, nullptr};
    if (crawler->queue_tail)
        crawler->queue_tail->next = item;
    else
        crawler->queue_head = item;
    crawler->queue_tail = item;
    crawler->queued++;
    return item;
}

// Unlinks the first queued item of the job (any job when 0).
static CrawlItem *take_item(Crawler *c, const CrawlJob *only)
{
    CrawlItem *prev = nullptr;
    for (CrawlItem *i = c->queue_head; i; prev = i, i = i->next) {
        if (only && i->job != only)
            continue;
        if (prev)
            prev->next = i->next;
        else
            c->queue_head = i->next;
        // When the last item is taken, the tail falls back to its predecessor, or to null when the
        // queue is now empty; Crawler_Enqueue relies on that null to set a new head.
        if (c->queue_tail == i)
            c->queue_tail = prev;
        i->next = nullptr;
        c->queued--;
        return i;
    }
    return nullptr;
}

// Ends the work on the current item and makes the next acceptable one current. A robots.txt load
// still running is stopped and the link walk starts over for the new page. The URL returned is
// borrowed from the item, with no reference added.
Atom Crawler_NextItem(Crawler *crawler)
{
    release_robots_load(crawler);
    crawler->frame_cursor = crawler->link_cursor = 0;
    if (crawler->current) {
        // Remembered before the item is freed, since the item is the only link to its job. It also
        // stays set after the queue has run dry.
        crawler->last_job = crawler->current->job;
        free_item(crawler->current);
        crawler->current = nullptr;
    }
    // With CRAWL_ONE_JOB the crawl stays with the job of the last page. Null is then returned when
    // that job has no items left, even if items of other jobs are still queued.
    const CrawlJob *only = crawler->last_job && (crawler->last_job->flags & CRAWL_ONE_JOB) ? crawler->last_job
                                                                                          : nullptr;
    while (CrawlItem *item = take_item(crawler, only)) {
        crawler->current = item;
        if (item->url && Crawler_ApplyOptions(crawler))
            return item->url;
        // An item the options turn down is dropped for good: its URL remains in the seen set and
        // is not queued again.
        free_item(item);
        crawler->current = nullptr;
    }
    return nullptr;
}

// ---- Page options ---------------------------------------------------------------------------

int Crawler_ApplyOptions(Crawler *crawler)
{
    CrawlItem *item = crawler->current;
    BrowserWindow *w = crawler->fetch.window;
    if (!item || !w)
        return 0;
    uint32_t job_flags = item->job ? item->job->flags : 0;
    // A kept copy of the page (or, without a saved-page index, the URL's own
    // options): fetched again only for a reason the job does not switch
    // off; its own option values win over the job's. Both as four bits,
    // one per page option.
    bool have = false;
    uint32_t reasons = 0, firsts = 0;
    EngineContext *ctx = crawler->context;
    if (ctx->saved_index) {
        int32_t entry = SavedPageIndex_FindNewest(ctx->saved_index, item->url, 1);
        KeptPageRecord record{};
        if (entry > 0)
            SavedPageIndex_GetEntry(ctx->saved_index, entry, &record);
        // An entry without KEPT_NEW is treated as no copy at all, so the page is fetched with the
        // job's values.
        if (entry > 0 && (record.flags & KEPT_NEW)) {
            have = true;
            // If these bits of the flags hold 0x210, the reasons are 0x2 and the values that win
            // are 0x1.
            reasons = (record.flags / kCopyRefetchFirst) & 0xf;
            firsts = (record.flags / kCopyOptionFirst) & 0xf;
        }
    } else {
        int32_t own = Crawler_FindOptions(crawler, item->url);
        if (own >= 0) {
            have = true;
            reasons = (uint32_t)own & 0xf;
            firsts = ((uint32_t)own >> 4) & 0xf;
        }
    }
    // A page is skipped when each of its reasons is switched off by the same bit of the job.
    // Reasons 0x2 with job flags 0x3 leave 0 and the page is skipped; with job flags 0x1 they
    // leave 0x2 and it is fetched. A copy with no reasons is skipped under any job.
    if (have && !(reasons & ~job_flags & 0xf))
        return 0;
    uint32_t a = (uint32_t)w->settings[WS_OPTIONS_A];
    for (int k = 0; k < 3; k++) {
        // A bit in firsts switches the option off even when the job asks for it. The fields are
        // written for every page, so nothing carries over from the page before.
        bool chosen = (job_flags & (1u << k)) && !(firsts & (1u << k));
        a = (a & ~kOptionFields[k].mask) | (chosen ? kOptionFields[k].value : 0);
    }
    w->settings[WS_OPTIONS_A] = (int32_t)a;
    uint32_t b = (uint32_t)w->settings[WS_OPTIONS_B];
    bool d = (job_flags & CRAWL_PAGE_OPTION_D) && !(firsts & 0x8);
    w->settings[WS_OPTIONS_B] = (int32_t)(d ? (b | kWindowFlagOption) : (b & ~kWindowFlagOption));
    return 1;
}

int Crawler_LoadCurrent(Crawler *crawler)
{
    if (!crawler->current)
        return ST_INVALID;
    // Cleared before the load starts, so that the end of the previous page is not taken for the
    // end of this one.
    crawler->fetch.top_loaded = crawler->fetch.finished = 0;
    Atom url = crawler->current->url;
    return BackgroundWindow_Load(crawler->context, crawler->fetch.window, 0, Atom_Text(url), Atom_Length(url), 0,
                                 nullptr);
}

// One step, to be repeated until it returns something other than ST_NOT_YET. Background work comes
// first, and layout runs only once that step reports ST_OK.
int Crawler_StepPage(Crawler *crawler)
{
    int r = BackgroundWindow_Step(&crawler->fetch, 0, 0);
    if (r != ST_OK)
        return r;
    // The page's layout makes the frames of a frameset, whose loads start
    // then: the page is loaded once the layout is done and no load runs.
    int32_t delay = Engine_LayoutPass(crawler->context);
    BrowserWindow *w = crawler->fetch.window;
    if (delay == 0 || (w && w->all_loads > 0)) {
        // A delay of 0 records that the next step need not wait.
        crawler->fetch.last_delay = 0;
        return ST_NOT_YET;
    }
    return ST_OK;
}

// ---- Requests -------------------------------------------------------------------------------

// The URL of the document a frame shows, or 0.
static Atom frame_url(const DocumentFrame *f)
{
    if (f && f->document_load && f->document_load->job && f->document_load->job->url)
        return f->document_load->job->url;
    return nullptr;
}

// A load the page started itself (a script's navigation or form
// submission) is not followed in the window: its URL is queued at the
// current depth, referred by the requesting page. 0, or -6.
static int queue_page_load(Crawler *c, const EngineRequest *request, const LoadRequest *load)
{
    // Without a current item there is no job or depth to queue the URL under, so the load is
    // dropped quietly.
    CrawlItem *item = c->current;
    if (!item || !load->url)
        return ST_OK;
    const DocumentFrame *source = Request_LoadArgs(request)->source;
    const DocumentFrame *target = Request_LoadArgs(request)->frame;
    // The requesting frame's document is the best referrer; the target frame's document and then
    // the item's URL stand in when it has none.
    Atom page = frame_url(source);
    if (!page)
        page = frame_url(target);
    if (!page)
        page = item->url;
    // These conditions are ordinary reasons not to queue and count as success. Testing them here
    // means that a null from Crawler_Enqueue below is a lack of memory.
    if (!Crawler_IsCrawlable(load->url, page) || seen_has(c, load->url) || c->queued >= CRAWLER_QUEUE_MAX ||
        c->seen_count >= CRAWLER_SEEN_MAX)
        return ST_OK;
    if (!Crawler_Enqueue(c, item->job, load->url, page, item->depth)) {
        c->error = 1;
        return ST_NO_MEMORY;
    }
    return ST_OK;
}

// Changes only the answer and the request's flags; completing the request is left to
// Crawler_OnRequest. The answer should arrive filled with the defaults, as Crawler_PollLoad does,
// because several cases leave it as it is.
int Crawler_Decide(Crawler *crawler, EngineRequest *request, RequestAnswer *answer)
{
    EngineContext *ctx = crawler->context;
    BrowserWindow *window = crawler->fetch.window;
    switch (request->kind) {
    case REQUEST_LOAD: {
        // Loads of the window's frames and their parts go ahead as in a
        // shown window (the default answer), marked as the crawl's.
        LoadRequest *load = &Request_LoadArgs(request)->request;
        load->flags |= CRAWL_LOAD_MARK;
        if (load->flags & CRAWL_PAGE_STARTED_LOAD) {
            // The load is refused in the window, which keeps the current page in place while its
            // links are still being collected.
            answer->answer = 0;
            return queue_page_load(crawler, request, load);
        }
        break;
    }
    case REQUEST_LOAD_DECISION:
        Request_DecisionArgs(request)->request.flags |= CRAWL_LOAD_MARK;
        break;
    case REQUEST_COOKIE_CONFIRM:
        // The user's own cookie setting answers: only "accept" takes it.
        answer->answer = ctx && ctx->settings[SET_COOKIE_MODE].number == COOKIE_MODE_ACCEPT;
        break;
    case REQUEST_PLUGIN_START:
        answer->answer = 0;   // nothing starts outside the page without the user
        break;
    case REQUEST_FRAME_STATE: {
        const RequestFrameStateArgs *f = Request_FrameStateArgs(request);
        // Frames inside the page report the same states, so just the window's top frame may mark
        // the page as loaded.
        if (window && f->window == window && f->frame == window->top_frame && f->state == 1)
            crawler->fetch.top_loaded = 1;
        break;
    }
    case REQUEST_WINDOW_STATE:
        if (window && Request_WindowArgs(request)->window == window && Request_WindowArgs(request)->value == 2)
            crawler->fetch.finished = 1;
        break;
    default:
        // History loads, closing and opening windows, automatic posts,
        // certificates, scripts and credentials: the unattended answers.
        BackgroundFetch_Decide(request, answer);
        break;
    }
    return ST_OK;
}

// Authentication requests take the other function's path and are not completed here. All other
// kinds are completed even when the decision failed, so a lack of memory does not leave the
// request without an answer; the failure is still returned.
int Crawler_OnRequest(RequestListener *listener, EngineRequest *request, RequestAnswer *answer)
{
    Crawler *c = (Crawler *)listener->data;
    if (request->kind == REQUEST_AUTHENTICATION)
        return BackgroundFetch_DefaultAnswer(listener, request, answer);   // copies the credentials
    int result = Crawler_Decide(c, request, answer);
    (void)Request_Complete(listener->context, request, answer);
    return result;
}

// ---- robots.txt -----------------------------------------------------------------------------

RobotsSite *Crawler_FindSite(Crawler *crawler, Atom url)
{
    UrlRange key;
    if (!url || !site_key(crawler, url, &key))
        return nullptr;
    CrawlSiteNode *n = find_site(crawler, key);
    return n ? &n->site : nullptr;
}

// The caller must have found no record for the key, as duplicates are not checked. The record
// enters its bucket only after its key exists, so the lookup can read the key of each node. The
// zeroed read field marks the rules as not fetched.
static CrawlSiteNode *make_site(Crawler *c, const UrlRange &key)
{
    if (c->site_count >= CRAWLER_SITES_MAX)
        return nullptr;
    CrawlSiteNode *n = (CrawlSiteNode *)Heap_Alloc((int64_t)sizeof *n);
    if (!n)
        return nullptr;
    std::memset(n, 0, sizeof *n);
    n->site.key = Atom_Intern(key.text, key.length, 0);
    if (!n->site.key) {
        Heap_Free(n);
        return nullptr;
    }
    CrawlSiteNode **bucket = &c->sites[hash_bytes(key.text, key.length) & (CRAWLER_SITE_BUCKETS - 1)];
    n->next = *bucket;
    *bucket = n;
    c->site_count++;
    return n;
}

// Handles at most one pending request per call, and requests go before the check for completion,
// since the load may depend on their answers. ST_OK means that no request is pending and no
// robots.txt load is still running.
int Crawler_PollLoad(Crawler *crawler)
{
    EngineContext *ctx = crawler->context;
    if (RequestQueue_Count(&ctx->requests, QUEUE_PENDING) > 0) {
        EngineRequest *request = Request_Take(ctx);
        if (request) {
            int r;
            // A handler set by the owner replaces the default answer entirely. If it returns
            // ST_WAITING, last_delay is left alone and the caller gets that code.
            if (crawler->on_request) {
                r = crawler->on_request(crawler, request);
            } else {
                RequestAnswer answer;
                std::memset(&answer, 0, sizeof answer);
                Request_DefaultAnswer(&answer, request);
                r = Crawler_OnRequest(&crawler->fetch.listener, request, &answer);
            }
            if (r == ST_WAITING)
                return ST_WAITING;
        }
        crawler->fetch.last_delay = 0;
        return ST_NOT_YET;
    }
    // With nothing to answer, the next timer decides how long the caller may sleep.
    crawler->fetch.last_delay = Engine_TimerDeadline(ctx, nullptr);
    return crawler->robots_load && !LoadHandle_IsComplete(crawler->robots_load) ? ST_NOT_YET : ST_OK;
}

// Parses the finished load's text into the site's rules.
static int finish_robots(Crawler *c)
{
    LoadHandle *h = c->robots_load;
    RobotsSite *site = &c->robots_site->site;
    int result = ST_OK;
    LoadJob *job = h->job;
    // A negative status passes as success alongside 200 to 299. Any other status, such as 404,
    // leads to the branch without rules.
    bool ok = job && !(job->flags & JOB_FAILED) && (job->status < 0 || (job->status >= 200 && job->status <= 299));
    HeapHandle data = ok ? LoadHandle_GetData(h) : nullptr;
    int64_t length = ok ? LoadHandle_GetReceivedLength(h) : 0;
    if (data && length > 0) {
        // The received count is cut to the size of the block, so the parser does not read past its
        // end.
        if (length > Heap_HandleSize(data))
            length = Heap_HandleSize(data);
        const char *text = (const char *)Heap_Lock(data);
        if (!Robots_Parse(site, text, length))
            result = ST_NO_MEMORY;
        Heap_Unlock(data);
    } else {
        site->read = 1;   // nothing loadable: the site is allowed
    }
    // Comes after the unlock because the text belongs to the load. It also clears robots_site, so
    // the site must not be reached through the crawler afterwards.
    release_robots_load(c);
    return result;
}

// Brings in the rules of a URL's site over several calls. ST_OK means the rules are settled,
// ROBOTS_FETCH_FAILED that they could not be obtained, and the codes of Crawler_PollLoad that the
// caller must call again with the same URL.
int Robots_Fetch(Crawler *crawler, Atom url)
{
    // A running load is carried to its end without looking at the URL, so only one robots.txt is
    // fetched at a time.
    if (crawler->robots_load) {
        int r = Crawler_PollLoad(crawler);
        if (r != ST_OK)
            return r;
        return finish_robots(crawler) == ST_OK ? (int)ST_OK : (int)ROBOTS_FETCH_FAILED;
    }
    UrlRange key;
    if (!site_key(crawler, url, &key))
        return ROBOTS_FETCH_FAILED;
    CrawlSiteNode *n = find_site(crawler, key);
    if (n && n->site.read)
        return ST_OK;
    if (!n && !(n = make_site(crawler, key)))
        return ROBOTS_FETCH_FAILED;
    static const char kRobots[] = "/robots.txt";
    Atom robots = nullptr;
    {
        int32_t length = key.length + (int32_t)sizeof kRobots - 1;
        char *text = (char *)Heap_Alloc(length);
        if (!text)
            return ROBOTS_FETCH_FAILED;
        std::memcpy(text, key.text, (size_t)key.length);
        std::memcpy(text + key.length, kRobots, sizeof kRobots - 1);
        robots = Atom_Intern(text, length, 0);
        Heap_Free(text);
    }
    if (!robots)
        return ROBOTS_FETCH_FAILED;
    LoadRequest request{};
    LoadHandle *handle = nullptr;
    int r = Loader_CreateRequest(&request, &crawler->context->loader, CRAWL_ROBOTS_LOAD_FLAGS, METHOD_GET, nullptr,
                                 robots, CHARSET_UTF8, nullptr);
    if (r == ST_OK)
        r = Loader_Submit(&crawler->context->loader, &request, &handle);
    // Runs whether or not the submission worked, as does the release of the URL's reference on the
    // next line.
    Loader_ReleaseRequest(&request);
    Atom_AddRef(robots, -1);
    if (r != ST_OK || !handle) {
        if (handle)
            LoadHandle_Release(handle);
        // A lack of memory leaves the site unread, so a later link to it tries again. Any other
        // failure to start settles the site for the whole crawl.
        if (r == ST_NO_MEMORY)
            return ROBOTS_FETCH_FAILED;
        n->site.read = 1;   // not loadable: no rules
        return ST_OK;
    }
    crawler->robots_load = handle;
    crawler->robots_site = n;
    // Calls itself exactly once: robots_load is now set, so the branch at the top polls the new
    // load at once.
    return Robots_Fetch(crawler, url);
}

// ---- Frames and links ------------------------------------------------------------------------

namespace {

// The frames depth first, the frame before its children, at most
// CRAWLER_FRAME_DEPTH_MAX deep: the frame at position `index`, or 0.
DocumentFrame *frame_at(DocumentFrame *frame, int32_t *index, int depth)
{
    for (; frame; frame = frame->next_sibling) {
        if ((*index)-- == 0)
            return frame;
        if (depth + 1 < CRAWLER_FRAME_DEPTH_MAX)
            if (DocumentFrame *f = frame_at(frame->first_child, index, depth + 1))
                return f;
    }
    return nullptr;
}

// Returns 0 only when the fragment could not be stripped or an item could not be made. Frames keep
// the depth of the current page, since they are part of it and not a step further, and nested ones
// also name the top page as referrer.
int enqueue_frames(Crawler *c, DocumentFrame *frame, Atom page, int depth)
{
    for (; frame; frame = frame->next_sibling) {
        Atom url = frame_url(frame);
        Atom bare = nullptr;
        if (url && Url_StripFragment(url, &c->context->schemes, &bare) != ST_OK)
            return 0;
        // The limits are part of the condition so that a full queue skips the frame, while a null
        // from Crawler_Enqueue is a real failure.
        if (bare && Crawler_IsCrawlable(bare, page) && !seen_has(c, bare) && c->queued < CRAWLER_QUEUE_MAX &&
            c->seen_count < CRAWLER_SEEN_MAX &&
            !Crawler_Enqueue(c, c->current->job, bare, page, c->current->depth)) {
            Atom_AddRef(bare, -1);
            return 0;
        }
        if (bare)
            Atom_AddRef(bare, -1);
        // The children are visited even when this frame has no URL or its URL was skipped.
        if (depth + 1 < CRAWLER_FRAME_DEPTH_MAX && !enqueue_frames(c, frame->first_child, page, depth + 1))
            return 0;
    }
    return 1;
}

struct LinkWalk {
    Crawler *crawler;
    DocumentFrame *frame;
    Atom page;
    int32_t index;     // links of the frame seen in this walk
    int32_t result;
};

// One link of the page: 0 next, otherwise the code that ends the walk.
int consider_link(Crawler *c, DocumentFrame *frame, Atom page, Atom found)
{
    CrawlItem *item = c->current;
    CrawlJob *job = item->job;
    Atom link = nullptr;
    if (Url_StripFragment(found, &c->context->schemes, &link) != ST_OK || !link)
        return ST_NO_MEMORY;
    int result = 0;
    uint32_t flags = job ? job->flags : 0;
    // A job depth of 2 lets links on a page at depth 1 be queued at depth 2, but none from a page
    // at depth 2. The test for a missing job must stand before the read of its depth.
    if (!Crawler_IsCrawlable(link, page) || !job || item->depth >= job->max_depth) {
        // not followed
    } else if (seen_has(c, link)) {
        // queued before
    } else if (Crawler_LinkFilter(&c->context->schemes, flags, job->start, page, link) != CRAWL_LINK_ALLOWED) {
        report(c, page, link, CRAWL_REFUSED_FILTER);
    } else if ((frame->page_view.flags & VIEW_NO_FOLLOW) && !(flags & CRAWL_FOLLOW_NOFOLLOW)) {
        report(c, page, link, CRAWL_REFUSED_NOFOLLOW);
    } else {
        int allowed = ST_OK;
        if (!(flags & CRAWL_IGNORE_ROBOTS)) {
            // While a load runs, the lookup is skipped so that Robots_Fetch is called and finishes
            // it.
            RobotsSite *site = c->robots_load ? nullptr : Crawler_FindSite(c, link);
            if (!site || !site->read) {
                int r = Robots_Fetch(c, link);
                if (r == CRAWL_ROBOTS_LOADING || r == CRAWL_ROBOTS_WAITING) {
                    // The link is judged from the beginning on the next call, which makes its own
                    // reference, so this one has to be given back.
                    Atom_AddRef(link, -1);
                    return r;
                }
                // Looked up again because the fetch may have created the site's record or filled
                // in its rules.
                site = Crawler_FindSite(c, link);
            }
            if (site && site->read) {
                UrlRange path = path_of(c, link);
                allowed = Robots_IsAllowed(site, path.text, path.length);
            } else {
                // A site past the limit of sites, or whose fetch ran out
                // of memory: skipped.
                allowed = CRAWL_REFUSED_FULL;
            }
        }
        if (allowed == ST_FAIL) {
            report(c, page, link, CRAWL_REFUSED_ROBOTS);
        } else if (allowed == CRAWL_REFUSED_FULL) {
            report(c, page, link, CRAWL_REFUSED_FULL);
        } else if (c->queued >= CRAWLER_QUEUE_MAX || c->seen_count >= CRAWLER_SEEN_MAX) {
            report(c, page, link, CRAWL_REFUSED_FULL);
        } else if (!Crawler_Enqueue(c, job, link, page, item->depth + 1)) {
            result = ST_NO_MEMORY;
        }
    }
    Atom_AddRef(link, -1);
    return result;
}

int each_link(void *context, Atom url)
{
    LinkWalk *w = (LinkWalk *)context;
    Crawler *c = w->crawler;
    // The walk over a frame begins at its first link each time. If it stopped at the third link,
    // the cursor is 2: indexes 0 and 1 are passed over and the third is considered again. This
    // needs the links to come in the same order.
    if (w->index++ < c->link_cursor)
        return 0;   // considered before the walk stopped
    int r = consider_link(c, w->frame, w->page, url);
    if (r == CRAWL_ROBOTS_LOADING || r == CRAWL_ROBOTS_WAITING) {
        w->result = r;
        return r;   // resumes at this link
    }
    // Advanced before the error check, so a link that failed for lack of memory is not tried
    // again, unlike one waiting for robots.txt.
    c->link_cursor++;
    if (r) {
        w->result = r;
        return r;
    }
    return 0;
}

}  // namespace

// Returns 1 also when there is nothing to collect. It starts below the top frame, whose document
// is the current item itself.
int Crawler_CollectFrames(Crawler *crawler)
{
    BrowserWindow *w = crawler->fetch.window;
    if (!crawler->current || !w || !w->top_frame)
        return 1;
    return enqueue_frames(crawler, w->top_frame->first_child, crawler->current->url, 1);
}

// Returns 0 when the links of all reachable frames have been considered. On any other code the two
// cursors keep their place, so after a robots.txt wait the same call continues where it stopped.
// Crawler_NextItem sets them back to 0.
int Crawler_CollectLinks(Crawler *crawler)
{
    BrowserWindow *w = crawler->fetch.window;
    assert(DocumentHolderHooks.links);
    if (!crawler->current || !w)
        return 0;
    for (;;) {
        int32_t index = crawler->frame_cursor;
        // The frame is found by position on each round and no frame pointer is kept between calls,
        // because frames can go away while the crawler waits.
        DocumentFrame *frame = frame_at(w->top_frame, &index, 0);
        if (!frame)
            return 0;
        Atom page = frame == w->top_frame ? crawler->current->url : frame_url(frame);
        if (page) {
            LinkWalk walk{crawler, frame, page, 0, 0};
            int r = DocumentHolderHooks.links(&frame->documents, each_link, &walk);
            // The code left by each_link goes before the hook's own return value, so the
            // robots.txt codes reach the caller unchanged.
            if (walk.result)
                return walk.result;
            if (r)
                return r;
        }
        // Both cursors move together; a link position left over from this frame would make the
        // next one skip links.
        crawler->frame_cursor++;
        crawler->link_cursor = 0;
    }
}

// ---- Per-URL options ---------------------------------------------------------------------------

int Crawler_SetOptions(Crawler *crawler, Atom url, uint32_t flags)
{
    if (!url || (flags & ~CRAWL_URL_OPTIONS))
        return 0;
    CrawlOption **bucket = &crawler->options[hash_pointer(url) & (CRAWLER_OPTION_BUCKETS - 1)];
    for (CrawlOption *o = *bucket; o; o = o->next)
        if (o->url == url) {
            // A known URL is changed in place, so it works even when the table is full and takes
            // no further reference.
            o->flags = flags;
            return 1;
        }
    if (crawler->option_count >= CRAWLER_OPTIONS_MAX)
        return 0;
    CrawlOption *o = (CrawlOption *)Heap_Alloc((int64_t)sizeof *o);
    if (!o)
        return 0;
    Atom_AddRef(url, 1);
    *o = CrawlOption{url, flags, *bucket};
    *bucket = o;
    crawler->option_count++;
    return 1;
}

// -1 means that the URL has no entry, which differs from an entry of 0: that one has no reasons,
// so Crawler_ApplyOptions skips the page.
int32_t Crawler_FindOptions(const Crawler *crawler, Atom url)
{
    if (!url)
        return -1;
    for (const CrawlOption *o = crawler->options[hash_pointer(url) & (CRAWLER_OPTION_BUCKETS - 1)]; o; o = o->next)
        if (o->url == url)
            return (int32_t)o->flags;
    return -1;
}

// ---- Stop -----------------------------------------------------------------------------------

void Crawler_Stop(Crawler *crawler)
{
    EngineContext *ctx = crawler->context;
    if (!ctx)
        return;
    // Stopped first, while the context and the site record it refers to are still intact.
    release_robots_load(crawler);
    if (crawler->has_saved_mode)
        Engine_SetCrawlMode(ctx, crawler->saved_crawl_mode);
    ctx->flags = (ctx->flags & ~(uint32_t)CONTEXT_PROGRESS_NOTICES) | crawler->saved_notices;
    // The settings can be put back only while the window exists, so this stands before its
    // destruction.
    if (crawler->fetch.window) {
        crawler->fetch.window->settings[WS_OPTIONS_A] = crawler->saved_options[0];
        crawler->fetch.window->settings[WS_OPTIONS_B] = crawler->saved_options[1];
    }
    BackgroundWindow_Destroy(ctx, crawler->fetch.window);
    crawler->fetch.window = nullptr;
    BackgroundFetch_Free(&crawler->fetch);
    free_item(crawler->current);
    while (CrawlItem *i = crawler->queue_head) {
        crawler->queue_head = i->next;
        free_item(i);
    }
    while (CrawlJob *j = crawler->jobs) {
        crawler->jobs = j->next;
        Atom_AddRef(j->start, -1);
        Heap_Free(j);
    }
    // The loop variable is a reference to the bucket, so each head is moved on in the table itself
    // before its node is freed.
    for (CrawlSiteNode *&bucket : crawler->sites)
        while (CrawlSiteNode *n = bucket) {
            bucket = n->next;
            Robots_FreeSite(&n->site);
            Heap_Free(n);
        }
    for (CrawlOption *&bucket : crawler->options)
        while (CrawlOption *o = bucket) {
            bucket = o->next;
            Atom_AddRef(o->url, -1);
            Heap_Free(o);
        }
    // Drops the references the set took in seen_add; those of the items were dropped with the
    // items.
    for (int32_t k = 0; crawler->seen && k < crawler->seen_capacity; k++)
        if (crawler->seen[k])
            Atom_AddRef(crawler->seen[k], -1);
    if (crawler->seen)
        Heap_Free(crawler->seen);
    std::memset(crawler, 0, sizeof *crawler);
}

// Returns 1 when the lists, counts and limits agree, and changes nothing.
int Crawler_Check(const Crawler *crawler)
{
    int32_t n = 0;
    const CrawlItem *last = nullptr;
    for (const CrawlItem *i = crawler->queue_head; i; i = i->next) {
        // The limit also ends the loop if the queue were linked into a ring.
        if (!i->url || ++n > CRAWLER_QUEUE_MAX)
            return 0;
        last = i;
    }
    // For an empty queue the last item is null, and the tail must then be null too.
    if (n != crawler->queued || last != crawler->queue_tail)
        return 0;
    // The half-full rule is checked because the probing in seen_has would not end in a full table.
    if (crawler->seen_count > CRAWLER_SEEN_MAX || (crawler->seen && crawler->seen_count * 2 > crawler->seen_capacity))
        return 0;
    int32_t sites = 0;
    for (const CrawlSiteNode *bucket : crawler->sites)
        for (const CrawlSiteNode *s = bucket; s; s = s->next) {
            if (!Robots_CheckSite(&s->site))
                return 0;
            sites++;
        }
    int32_t options = 0;
    for (int32_t k = 0; k < CRAWLER_OPTION_BUCKETS; k++)
        for (const CrawlOption *o = crawler->options[k]; o; o = o->next) {
            // An entry in the wrong bucket would never be found by Crawler_FindOptions, so the
            // bucket is computed again from the URL.
            if (!o->url || (o->flags & ~CRAWL_URL_OPTIONS) ||
                (hash_pointer(o->url) & (CRAWLER_OPTION_BUCKETS - 1)) != (uint32_t)k || ++options > CRAWLER_OPTIONS_MAX)
                return 0;
        }
    if (options != crawler->option_count)
        return 0;
    return sites == crawler->site_count && sites <= CRAWLER_SITES_MAX && crawler->job_count <= CRAWLER_JOBS_MAX &&
           crawler->frame_cursor >= 0 && crawler->link_cursor >= 0;
}
