// feed_docs.h: feeds and their feed views for tests and qvparse --feed.
//
// FeedDocs_Parse loads a body as a feed of a feed parse context
// (engine/markup/feed_builders.h): a memory load of the media type (30 RDF,
// 31 RSS, 32 Atom), handed over chunk bytes at a time (0: all at once),
// the feed and its view stepped after each piece, then ended and stepped
// until both finish. FeedDocs_Dump prints the view one node a line,
// indented by depth:
//
//     ITEM flag=1
//       TEXT role=1 "Example"
//       LINK flag=8 rel=9 media=0x1 "http://a.test/a.mp3"
//         INTEGER value=4 word=...
//       HEADER
//         ANCHOR "http://a.test/"
//           "Example"
//       BODY
//         IFRAME type=10 "<p>..."
//
// texts in UTF-8 with \n, \t, \\ and \" escaped.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/charset.h"

struct EngineContext;
struct FeedParseContext;
struct PageDocument;

// The view document, or null when the feed could not be opened or the view did not finish.
PageDocument *FeedDocs_Parse(FeedParseContext *context, const std::string &body, size_t chunk = 0,
                             int32_t media_type = 31, CharsetId charset = -1,
                             const char *url = "http://a.test/feed.xml");
std::string FeedDocs_Dump(PageDocument *view);
// The media type id of a feed type name ("application/rss+xml" ...), -1 for others.
int32_t FeedDocs_TypeOf(const std::string &name);

// qvparse --feed: prints the view of the body; 0 done, 1 the feed or its
// view failed (what was built is printed), 2 the engine did not start.
int QvParse_Feed(int32_t media_type, const std::string &body, CharsetId charset, long chunk, long budget);
