// crawler.h: the background crawler that visits start pages and follows
// their links to a set depth.
//
// The crawler owns a hidden background window in which every page loads
// as in a normal window, a queue of URLs with their depth, the jobs the
// user interface gave it and the robots.txt rules of each site it met.
// The caller drives it step by step:
//
//     Crawler c;
//     if (Crawler_Init(&c, ctx)) {
//         CrawlJob *job = Crawler_AddJob(&c, start, depth, flags);
//         Crawler_Enqueue(&c, job, start, 0, 0);
//         while (Atom url = Crawler_NextItem(&c)) {
//             if (Crawler_LoadCurrent(&c) != 0) continue;
//             while ((s = Crawler_StepPage(&c)) == -2) wait c.fetch.last_delay ms;
//             if (s != 0) continue;
//             Crawler_CollectFrames(&c);
//             while ((s = Crawler_CollectLinks(&c)) == -2 || s == -3) wait;
//         }
//         Crawler_Stop(&c);
//     }
//
// Every question the engine asks about the hidden window is answered by
// Crawler_OnRequest at once, on the safe side: nothing that weakens
// security is granted without the user. A page whose script navigates or
// submits a form stays; the URL it asked for is queued instead.
//
// Kept copies of pages (the saved-page index) decide whether an item is
// fetched again; without the index, options set per URL
// (Crawler_SetOptions) take their place.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/core/background_window.h"
#include "engine/core/crawler_links.h"
#include "engine/core/crawler_robots.h"

struct EngineContext;
struct LoadHandle;

enum : int32_t {
    CRAWLER_QUEUE_MAX = 10000,      // items waiting at once; links past it are skipped
    CRAWLER_SEEN_MAX = 50000,       // distinct URLs one crawl remembers; links past it are skipped
    CRAWLER_SITES_MAX = 1000,       // robots.txt sites kept; links to further sites are skipped
    CRAWLER_JOBS_MAX = 256,
    CRAWLER_SITE_BUCKETS = 256,     // site table buckets (a power of two)
    CRAWLER_FRAME_DEPTH_MAX = 16,   // frame nesting walked for frames and links
    CRAWLER_OPTIONS_MAX = 4096,     // URLs with options of their own; more are refused
    CRAWLER_OPTION_BUCKETS = 64,    // option table buckets (a power of two)
    CRAWLER_CRAWL_MODE = 7,         // the saved-page mode word while crawling
    CRAWL_ROBOTS_LOADING = -2,      // Robots_Fetch / Crawler_CollectLinks: robots.txt still loading
    CRAWL_ROBOTS_WAITING = -3,      // the request callback asked to wait
    ROBOTS_FETCH_FAILED = -6,
};

enum : uint32_t {
    CRAWL_PAGE_OPTION_A = 0x1,      // job flags choosing the window's page options
    CRAWL_PAGE_OPTION_B = 0x2,
    CRAWL_PAGE_OPTION_C = 0x4,
    CRAWL_PAGE_OPTION_D = 0x8,
    CRAWL_ROBOTS_LOAD_FLAGS = 0x10002000,    // flags of a robots.txt request
    CRAWL_LOAD_MARK = 0x10000000,            // load flag every load of the crawl window carries
    CRAWL_PAGE_STARTED_LOAD = 0x40000,       // load flag of a load the page started itself (scripts)
};

// A URL's own options (Crawler_SetOptions), used when the engine keeps no
// saved-page index, as a kept copy's flags are with one: reasons to fetch
// the URL again, one per page option (a reason counts when the job leaves
// that page option off), and page options whose first value wins over the
// job's.
enum : uint32_t {
    CRAWL_REFETCH_A = 0x1, CRAWL_REFETCH_B = 0x2, CRAWL_REFETCH_C = 0x4, CRAWL_REFETCH_D = 0x8,
    CRAWL_FIRST_A = 0x10, CRAWL_FIRST_B = 0x20, CRAWL_FIRST_C = 0x40, CRAWL_FIRST_D = 0x80,
    CRAWL_URL_OPTIONS = 0xff,
};

// Why a link found on a page was not queued (Crawler::on_refused).
enum : int32_t {
    CRAWL_REFUSED_FILTER = 1,       // the job's site flags
    CRAWL_REFUSED_NOFOLLOW = 2,     // the page asks robots not to follow its links
    CRAWL_REFUSED_ROBOTS = 3,       // the site's robots.txt
    CRAWL_REFUSED_FULL = 4,         // a named limit was reached
};

struct CrawlJob {
    Atom start;            // one reference
    int32_t max_depth;     // link levels followed from the start page
    uint32_t flags;        // CRAWL_*
    CrawlJob *next;
};

struct CrawlItem {
    CrawlJob *job;
    Atom url;              // one reference
    Atom referrer;         // one reference, or 0 for a start URL
    int32_t depth;         // 0 for a start URL
    CrawlItem *next;
};

// An entry of the option table, keyed by the URL atom's identity.
struct CrawlOption {
    Atom url;              // one reference
    uint32_t flags;        // CRAWL_REFETCH_* and CRAWL_FIRST_*
    CrawlOption *next;     // in its bucket
};

struct CrawlSiteNode {
    RobotsSite site;
    CrawlSiteNode *next;   // in its bucket
};

struct Crawler;
// Told of each link that was not queued, with its reason.
typedef void (*CrawlRefusedFn)(void *data, const CrawlItem *item, Atom page, Atom link, int32_t reason);
// Told of each request the engine queued while robots.txt loads; -3 waits.
typedef int (*CrawlRequestFn)(Crawler *crawler, EngineRequest *request);

struct Crawler {
    EngineContext *context;
    BackgroundFetch fetch;              // the window; top_loaded and finished: page and window done
    CrawlJob *jobs;
    int32_t job_count;
    CrawlItem *queue_head, *queue_tail;
    int32_t queued;
    CrawlSiteNode *sites[CRAWLER_SITE_BUCKETS];
    int32_t site_count;
    Atom *seen;                         // open-addressed set of the URLs queued so far
    int32_t seen_capacity, seen_count;
    CrawlItem *current;
    CrawlJob *last_job;                 // the job of the previous item
    int32_t frame_cursor;               // frames whose links were all considered
    int32_t link_cursor;                // links of the next frame considered
    LoadHandle *robots_load;            // a running robots.txt fetch, or 0
    CrawlSiteNode *robots_site;         // the site it is for
    int32_t error;                      // a request answer ran out of memory
    CrawlOption *options[CRAWLER_OPTION_BUCKETS];   // the URLs' own options
    int32_t option_count;
    uint32_t saved_crawl_mode;
    int32_t saved_options[2];           // the window's option words before the crawl
    int32_t has_saved_mode;
    uint32_t saved_notices;             // the context's progress-notice bit before the crawl
    CrawlRefusedFn on_refused;          // or 0
    void *refused_data;
    CrawlRequestFn on_request;          // or 0: the crawler's own answers
};

// Builds the record and the hidden window, saves the crawl-mode word and
// sets crawl mode 7, and turns the context's progress notices off (the
// crawl's loads are nobody's to watch); the window's requests go to
// Crawler_OnRequest. 1, or 0 with nothing left made.
int Crawler_Init(Crawler *crawler, EngineContext *ctx);
// A new job (takes a reference to start), or 0 past CRAWLER_JOBS_MAX or out of memory.
CrawlJob *Crawler_AddJob(Crawler *crawler, Atom start, int32_t max_depth, uint32_t flags);
// Appends an item; 0 when out of memory, past CRAWLER_QUEUE_MAX or
// CRAWLER_SEEN_MAX, or when the URL was queued before in this crawl.
CrawlItem *Crawler_Enqueue(Crawler *crawler, CrawlJob *job, Atom url, Atom referrer, int32_t depth);
// Ends the previous item and takes the next one (see crawler.cpp): its URL,
// or 0 when the queue is empty.
Atom Crawler_NextItem(Crawler *crawler);
// Sets the window's page options for the current item. 1 to load it, 0 to skip it.
int Crawler_ApplyOptions(Crawler *crawler);
// Starts the current item's load in the window: 0, or the load's error.
int Crawler_LoadCurrent(Crawler *crawler);
// One step of the page load: -2 running, 0 loaded, -1 failed.
int Crawler_StepPage(Crawler *crawler);
// Queues each child frame's own URL at the current depth. 1, 0 out of memory.
int Crawler_CollectFrames(Crawler *crawler);
// Considers every link of every frame's page: 0 at the end, -2 or -3
// while a robots.txt fetch is pending (call again: it resumes at the same
// link), -6 out of memory.
int Crawler_CollectLinks(Crawler *crawler);
// Releases everything, restores the crawl-mode word, the progress-notice
// bit and the window options.
void Crawler_Stop(Crawler *crawler);
// Sets the URL's own options (CRAWL_URL_OPTIONS bits; replaces earlier
// ones): 1, or 0 out of memory, past CRAWLER_OPTIONS_MAX or other bits.
int Crawler_SetOptions(Crawler *crawler, Atom url, uint32_t flags);
// The URL's own options, or -1 when it has none.
int32_t Crawler_FindOptions(const Crawler *crawler, Atom url);
// The crawler's answer to a request about its window (the request's
// default answer in *answer first); notes page and window done. Loads and
// sub-load decisions get CRAWL_LOAD_MARK; a load the page started itself
// is refused and its URL queued at the current depth instead (when
// crawlable), referred by the requesting page. 0, or -6 when queuing ran
// out of memory (the error flag is set).
int Crawler_Decide(Crawler *crawler, EngineRequest *request, RequestAnswer *answer);
// The window's request listener: Crawler_Decide, then completes the
// request. 0, or -6 as Crawler_Decide.
int Crawler_OnRequest(RequestListener *listener, EngineRequest *request, RequestAnswer *answer);
// Loads and parses the site's robots.txt: -2 loading, -3 waiting, 0 parsed
// (or not loadable: no rules), -6 out of memory or too many sites.
int Robots_Fetch(Crawler *crawler, Atom url);
// Steps a robots.txt load: -2 running, -3 the request callback waits, 0 done.
int Crawler_PollLoad(Crawler *crawler);
// The site record of a URL, or 0 when none was made.
RobotsSite *Crawler_FindSite(Crawler *crawler, Atom url);
// 1 when the record is sound (queue count, cursors, sites, seen set).
int Crawler_Check(const Crawler *crawler);
