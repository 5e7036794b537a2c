// qvfetch_crawl.h: qvfetch's crawl mode.
//
// CrawlFetch_Run crawls from one start URL with the engine's crawler and
// prints, in the order they happen:
//   "page DEPTH URL REFERRER"      for each page loaded ("-": no referrer)
//   "failed DEPTH URL"             for a page that did not load
//   "refused REASON LINK PAGE"     for each link not followed, REASON one of
//                                  filter, nofollow, robots, limit
// The test host and the network host must be started.
#pragma once

#include <cstdint>
#include <string>

struct EngineContext;

// 0 the crawl ended; 2 the engine or the crawler did not start; 3 timed out.
int CrawlFetch_Run(const std::string &url, int32_t depth, uint32_t flags, int timeout_ms);
