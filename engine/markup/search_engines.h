// search_engines.h: search-engine definitions (".src" files) and the
// requests built from them.
//
// A definition is markup read with the markup scanner (option word 0):
//   <site name="Title" SrcCharset="Shift_JIS">
//     <action url="http://search.test/find" method="GET" enctype="URLEncoding">
//     <query name="q" charset="UTF-8">
//     <input name="ie" value="utf8">
//   </site>
// Each text read adds one engine to the list, in reading order. Only the
// first "action" and the first "query" of a text count; a second "site" in
// the same text keeps only its inputs and has no action. A malformed text
// adds nothing. Search_BuildQuery makes the request of an engine for the
// user's text: a GET URL with the fields as a query string, or the action
// URL and a POST body.
//
// Usage:
//     SearchEngineList list;
//     SearchList_Init(&list, &ctx->schemes);
//     Search_ParseDefinition(&list, text, length);   // per file
//     Search_BuildQuery(&list, engine, text, length, CHARSET_UTF8, &url, &body);
//     SearchList_Term(&list);
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/charset.h"
#include "engine/base/id_tree.h"
#include "engine/base/strings.h"

struct BrowserWindow;
struct EngineContext;
struct SchemeRegistry;

enum : int32_t {
    SEARCH_TEXT_MAX = 64 * 1024,     // bytes of a definition read; a longer one is malformed
    SEARCH_FIELDS_MAX = 64,          // fields per engine; more make the definition malformed
    SEARCH_ENGINES_MAX = 256,        // engines in the list; more are refused
    SEARCH_QUERY_MAX = 64 * 1024,    // bytes of the user's text used
    SEARCH_METHOD_GET = 1,
    SEARCH_METHOD_POST = 3,
    SEARCH_ENCODING_URL = 1,         // the POST body encodings
    SEARCH_ENCODING_TEXT = 2,
    SEARCH_ENCODING_MULTIPART = 4,
    SEARCH_MALFORMED = -1,
};

struct SearchField {
    HandleString name;
    HandleString value;              // or 0
    int32_t query;                   // 1: carries the user's text (its value is ignored)
};

struct SearchEngine {
    HandleString name;
    Atom action;                     // or 0 (no request can be built)
    CharsetId query_charset;         // CHARSET_US_ASCII unless named
    CharsetId source_charset;        // CHARSET_US_ASCII unless named
    int32_t method;                  // SEARCH_METHOD_*
    int32_t encoding;                // SEARCH_ENCODING_*
};

struct SearchEngineList {
    IdTree tree;                     // engine nodes; their fields are their children
    int32_t engines;                 // parent node of the engines, in reading order
    int32_t count;
    int32_t parsing;                 // the engine being read, 0 none
    int32_t action_read;             // marks of the text being read
    int32_t query_read;
    const SchemeRegistry *schemes;   // resolves action URLs
};

// What the user interface walks: a copy of one engine's fields.
struct SearchIterator {
    SearchEngineList *list;
    int32_t engine;                  // the engine's node id (its position)
    HandleString name;               // the engine's own (not a copy)
    Atom action;
    CharsetId query_charset;
    CharsetId source_charset;
    int32_t method;
    int32_t encoding;
};

[[nodiscard]] int SearchList_Init(SearchEngineList *list, const SchemeRegistry *schemes);
void SearchList_Term(SearchEngineList *list);
// 1 when the list's records are sound.
int SearchList_Check(SearchEngineList *list);

// The length read; SEARCH_MALFORMED; -6 out of memory.
int32_t Search_ParseDefinition(SearchEngineList *list, const char *text, int32_t length);
// A new iterator on the first engine (Heap_Free it), or 0.
SearchIterator *Search_FirstEngine(SearchEngineList *list);
// 1 with the next engine's fields, 0 at the end.
int Search_NextEngine(SearchIterator *iterator);
// Frees the engine's texts, URL and fields (their nodes too); the engine's
// own node is left to the caller.
void Search_FreeEngine(SearchEngineList *list, int32_t engine);
// Appends the bytes encoded for a query string: letters, digits and
// "*-._" stay, a space is "+", CR (with a following LF) or a lone LF is
// "%0D%0A", every other byte "%XX". 1, or 0 out of memory.
[[nodiscard]] int Search_EncodeQueryText(HandleString string, StrBuf *buffer, const char *bytes, int32_t length);
// 0 with a new URL Atom in *url_out and, for POST, a new PostBody in
// *body_out (else 0); -1 without an action URL; -6 out of memory.
int Search_BuildQuery(SearchEngineList *list, int32_t engine, const char *text, int32_t length,
                      CharsetId text_charset, Atom *url_out, HeapHandle *body_out);
// Asks for the load of a built query in the window's top frame, as any
// navigation is asked (request flags 0x2000; a charset below 0 means
// UTF-8; a POST body gets one more reference). 0 posted; -1 without a
// frame or for a URL whose scheme is not known; -6 not posted.
int Search_Submit(EngineContext *ctx, BrowserWindow *window, int32_t method, Atom url, CharsetId charset,
                  HeapHandle body);
