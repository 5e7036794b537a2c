// qvfetch_crawl.cpp: qvfetch's crawl mode (see qvfetch_crawl.h).
#include "support/qvfetch_crawl.h"

#include <chrono>
#include <cstdio>

#include "support/test_assembly.h"
#include "engine/core/crawler.h"
#include "engine/core/engine_context.h"
#include "support/net_host.h"

namespace {

// Crawls from a start URL and prints a line for each page loaded, page failed and link refused.
// CrawlFetch_Run assembles the test host, queues the URL as a job, then takes items one by one:
// load, step until done, collect frames, collect links. Refusals arrive through the on_refused
// callback. It returns 2 when setup or link collection fails and 3 when time runs out.
std::string text_of(Atom a) { return a ? std::string(Atom_Text(a), (size_t)Atom_Length(a)) : "-"; }

const char *reason_name(int32_t reason)
{
    switch (reason) {
    case CRAWL_REFUSED_FILTER: return "filter";
    case CRAWL_REFUSED_NOFOLLOW: return "nofollow";
    case CRAWL_REFUSED_ROBOTS: return "robots";
    default: return "limit";
    }
}

void print_refused(void *, const CrawlItem *, Atom page, Atom link, int32_t reason)
{
    printf("refused %s %s %s\n", reason_name(reason), text_of(link).c_str(), text_of(page).c_str());
}

}  // namespace

int CrawlFetch_Run(const std::string &url, int32_t depth, uint32_t flags, int timeout_ms)
{
    // Pages run their scripts in the crawl window as in a shown one.
    if (!TestHost_Assemble(ASSEMBLY_NO_WINDOW))
        return 2;
    EngineContext ctx;
    if (EngineContext_Init(&ctx) != 1)
        return 2;
    Crawler crawler;
    if (!Crawler_Init(&crawler, &ctx)) {
        EngineContext_Term(&ctx);
        return 2;
    }
    crawler.on_refused = print_refused;
    Atom start = Atom_Intern(url.data(), (int32_t)url.size(), 0);
    CrawlJob *job = start ? Crawler_AddJob(&crawler, start, depth, flags) : nullptr;
    bool queued = job && Crawler_Enqueue(&crawler, job, start, nullptr, 0);
    // Dropped only after both calls that use the atom, and ahead of the queued check so that the
    // failure path releases it too.
    if (start)
        Atom_AddRef(start, -1);
    if (!queued) {
        Crawler_Stop(&crawler);
        EngineContext_Term(&ctx);
        return 2;
    }
    // One deadline covers the whole crawl, not each page.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    auto expired = [&] { return std::chrono::steady_clock::now() >= end; };
    auto wait = [&] {
        int32_t delay = crawler.fetch.last_delay;
        // Waits are capped at 20 ms so that the deadline is looked at often; a delay of 500 waits
        // 20, and a delay of 0 retries at once.
        if (delay > 0)
            NetHost_WaitNotify(delay < 20 ? delay : 20);
    };
    int status = 0;
    while (Atom page = Crawler_NextItem(&crawler)) {
        const CrawlItem *item = crawler.current;
        int s = Crawler_LoadCurrent(&crawler);
        if (s == 0)
            while ((s = Crawler_StepPage(&crawler)) == -2 && !expired())
                wait();
        // The stepping loop leaves -2 standing only when the deadline has passed.
        if (s == -2) {
            status = 3;
            break;
        }
        // A failed page does not end the crawl or change the status.
        if (s != 0) {
            printf("failed %d %s\n", item->depth, text_of(page).c_str());
            continue;
        }
        printf("page %d %s %s\n", item->depth, text_of(page).c_str(), text_of(item->referrer).c_str());
        if (!Crawler_CollectFrames(&crawler))
            break;
        while ((s = Crawler_CollectLinks(&crawler)) == CRAWL_ROBOTS_LOADING || s == CRAWL_ROBOTS_WAITING) {
            if (expired())
                break;
            wait();
        }
        // Still waiting for robots at the deadline gives 3; another failure before it gives 2.
        if (s != 0) {
            status = expired() ? 3 : 2;
            break;
        }
        fflush(stdout);
    }
    fflush(stdout);
    Crawler_Stop(&crawler);
    EngineContext_Term(&ctx);
    return status;
}
