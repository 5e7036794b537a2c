// crawler_links.h: which links of a crawled page the crawler may follow.
//
// Crawler_IsCrawlable keeps http: and https: links that are not the page
// itself; Crawler_LinkFilter applies a crawl job's site flags to a link
// found on a page, measured against the job's start URL.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"

struct SchemeRegistry;

// Crawl job flags.
enum : uint32_t {
    CRAWL_SAME_SITE = 0x10,          // stay on the start page's scheme and host
    CRAWL_NO_DEEPER = 0x20,          // refuse deeper or unrelated directories of the same host
    CRAWL_NO_UPPER = 0x40,           // refuse the same or an upper directory of the same host
    CRAWL_FOLLOW_NOFOLLOW = 0x100,   // follow links of pages that ask robots not to
    CRAWL_IGNORE_ROBOTS = 0x200,     // do not read robots.txt
    CRAWL_ONE_JOB = 0x1000,          // after an item of this job, only its own items
};

enum : int32_t {
    CRAWL_LINK_ALLOWED = 0,
    CRAWL_LINK_REFUSED = -1,
};

// 1 when the link begins with "http:" or "https:" (any case) and is not
// the same Atom as the page.
int Crawler_IsCrawlable(Atom link, Atom page);
// CRAWL_LINK_ALLOWED or CRAWL_LINK_REFUSED under the job's flags.
int Crawler_LinkFilter(const SchemeRegistry *registry, uint32_t flags, Atom start, Atom page, Atom link);
