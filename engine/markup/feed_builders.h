// feed_builders.h: the feed document builders and their feed-view conversions.
//
// RDF (application/rdf+xml), RSS (application/rss+xml) and Atom
// (application/atom+xml) feeds are built by three XML document builders
// (xml_builder.h) with their own start, document-type and element hooks:
// each gives names in no namespace its feed vocabulary, knows the HTML
// entity names and keeps HTML or XHTML markup inside the feed as one text
// child instead of elements (XHTML link elements directly inside an RSS
// channel or item excepted).
//
// Beginning a feed document opens a second page document behind it in the
// same holder: the conversion, a builder of its own that walks the feed's
// tree as far as it is built (it may run many steps while the feed
// arrives) and builds its feed view (feed_view.h). Atom feeds have the
// Atom conversion; RSS and RDF feeds the RSS conversion. Atom 1.0
// ("http://www.w3.org/2005/Atom") is read as Atom 0.3: updated, published
// and subtitle stand for modified, issued and tagline.
//
// A FeedParseContext holds the five builders and a holder for documents
// that belong to no frame (tests, qvparse --feed):
//
//     FeedParseContext *c = FeedParseContext_Create(ctx);
//     FeedContext_Open(c, load);       // load of type 30, 31 or 32: two page documents
//     ... PageDoc_Step on FeedContext_Feed(c), then on FeedContext_View(c) ...
//     FeedParseContext_Destroy(c);
#pragma once

#include <cstdint>

#include "engine/base/node_heap.h"
#include "engine/markup/feed_view.h"
#include "engine/markup/page_document.h"
#include "engine/markup/xml_builder.h"

// Media type ids of the feeds and the ids their conversion gives content.
enum : int32_t {
    MEDIA_RDF_XML = 30, MEDIA_RSS_XML = 31, MEDIA_ATOM_XML = 32,
};
// The media bits a view wants of its links unless told (screen and handheld).
enum : uint32_t { FEED_DEFAULT_WANTED_MEDIA = (1u << 4) | (1u << 7) };

// Element ids of the feed vocabularies the conversions read.
enum : int32_t {
    RSS_EL_CHANNEL_RDF = 2, RSS_EL_CHANNEL = 3, RSS_EL_COPYRIGHT = 6, RSS_EL_DESCRIPTION = 8,
    RSS_EL_ENCLOSURE = 10, RSS_EL_GUID = 13, RSS_EL_IMAGE = 16, RSS_EL_ITEM = 17, RSS_EL_LANGUAGE = 19,
    RSS_EL_LAST_BUILD_DATE = 20, RSS_EL_LINK = 21, RSS_EL_PUB_DATE = 24, RSS_EL_TEXTINPUT = 30,
    RSS_EL_TITLE = 31, RSS_EL_URL = 33,
    RDF_AT_ABOUT = 10,
    DC_EL_DATE = 3, DC_EL_LANGUAGE = 7, DC_EL_RIGHTS = 10,
    CONTENT_EL_ENCODED = 0,
    ATOM_EL_CONTENT = 1, ATOM_EL_COPYRIGHT = 3, ATOM_EL_CREATED = 4, ATOM_EL_ENTRY = 7, ATOM_EL_FEED = 8,
    ATOM_EL_ID = 12, ATOM_EL_ISSUED = 15, ATOM_EL_LINK = 16, ATOM_EL_MODIFIED = 17, ATOM_EL_PUBLISHED = 21,
    ATOM_EL_SUMMARY = 22, ATOM_EL_TAGLINE = 23, ATOM_EL_TITLE = 24, ATOM_EL_UPDATED = 25,
};

// Conversion flags.
enum : uint32_t { FEED_WALK_DONE = 1, FEED_CONVERSION_FAILED = 2, FEED_ITEM_BUILT = 4 };
// Scopes of the conversion.
enum : int32_t {
    FEED_SCOPE_NONE = 0, FEED_SCOPE_FEED = 1, FEED_SCOPE_ITEM = 2, FEED_SCOPE_IMAGE = 3, FEED_SCOPE_TEXTINPUT = 4,
};

// The conversion's state (the tail of its session).
struct FeedConversion {
    uint32_t flags;                 // FEED_WALK_DONE ...
    uint32_t wanted_media;
    NodeWalkCursor cursor;          // over the feed's tree
    PageDocument *source;           // the feed's page document
    FeedView view;
    void *text_store;
    void *feed_source;              // the feed (channel) element, null until met
    void *current_source;           // the feed, entry or container element open
    void *feed_item;                // the view's ITEM of the feed
    void *current_item;             // new nodes go here
    int32_t scope;                  // FEED_SCOPE_*
    EngineContext *engine;
};
static_assert(sizeof(FeedConversion) <= PARSE_SESSION_TAIL_BYTES, "the session tail is too small");
inline FeedConversion *FeedConversion_Of(ParseSession *session) { return (FeedConversion *)session->tail; }

struct FeedBuilders;
struct FeedXmlBuilder {
    XmlBuilder xml;
    FeedBuilders *owner;
};
struct FeedViewBuilder {
    DocumentBuilder base;
    FeedBuilders *owner;
};
// The feed builder's own word behind its XmlSession: the depth of an element
// kept as text (not created), 0 none.
struct FeedXmlSession {
    XmlSession xml;
    int32_t skipped_depth;
};
static_assert(sizeof(FeedXmlSession) <= PARSE_SESSION_TAIL_BYTES, "the session tail is too small");

// The builders of one engine (or one context).
struct FeedBuilders {
    FeedXmlBuilder rdf, rss, atom;  // the feed documents
    FeedViewBuilder atom_view;      // the Atom conversion
    FeedViewBuilder rss_view;       // the RSS and RDF conversion
    PageDocType rdf_type, rss_type, atom_type;   // begin opens the conversion
    PageDocType atom_view_type, rss_view_type;   // the view documents
    int32_t step_budget;            // ms of one slice; negative: no limit
    uint32_t wanted_media;          // the views' default media bits
    int (*view_begun)(PageDocument *view);   // the viewer's feed-view hook, null none
};

// Fills the builders (not allocated: nothing to release). 0 when the engine has no markup tables.
int FeedBuilders_Init(FeedBuilders *b, EngineContext *engine);

// ---- The feed documents' hooks
int FeedXml_StartRdf(ParseSession *s, DocumentBuilder *b, LoadHandle *load, PageDocument *pd, DocumentTree *tree,
                     int continued);
int FeedXml_StartRss(ParseSession *s, DocumentBuilder *b, LoadHandle *load, PageDocument *pd, DocumentTree *tree,
                     int continued);
int FeedXml_StartAtom(ParseSession *s, DocumentBuilder *b, LoadHandle *load, PageDocument *pd, DocumentTree *tree,
                      int continued);
const void *FeedXml_RdfTypeFor(ParseSession *s, int32_t vocabulary, intptr_t selector);
const void *FeedXml_RssTypeFor(ParseSession *s, int32_t vocabulary, intptr_t selector);
const void *FeedXml_AtomTypeFor(ParseSession *s, int32_t vocabulary, intptr_t selector);
int32_t FeedXml_CreateElement(ParseSession *s, void *parent, const QName *name, SaxRange uri, SaxRange prefix,
                              AttributeBlock *attributes, int32_t source_position);
int32_t FeedXml_CreateAtomElement(ParseSession *s, void *parent, const QName *name, SaxRange uri, SaxRange prefix,
                                  AttributeBlock *attributes, int32_t source_position);
int32_t FeedXml_EndElement(ParseSession *s, void *parent, void *insertion);
// The feed trees' node sizes: plain records.
int32_t AtomView_NodeSize(uint32_t type, const QName *name, int32_t record_size, int32_t source_position);

// 1 when the page document is the feed view a conversion builds.
int FeedBuilders_IsView(const PageDocument *pd);

// ---- The conversions (the view document's session)
// Opens the view document behind the feed's: 1 when one follows already or it opened.
int AtomView_Open(PageDocument *feed);
int RssView_Open(PageDocument *feed);
int AtomView_Start(ParseSession *s, DocumentBuilder *b, LoadHandle *load, PageDocument *pd, DocumentTree *tree,
                   int continued);
// 0 not finished, BUILD_FINISHED, or BUILD_FINISHED | BUILD_FAILED.
uint32_t AtomView_Step(ParseSession *s);
uint32_t RssView_Step(ParseSession *s);
int AtomView_Finish(ParseSession *s);
void AtomView_End(ParseSession *s);
// The RSS conversion's handlers: 1 go on, 0 failure.
int RssView_Enter(ParseSession *s, void *element);
int RssView_Leave(ParseSession *s, void *element);
int RssView_AddAbout(ParseSession *s, void *element);
int RssView_FinishFeedItem(ParseSession *s);
// 10 when the text holds as many "<" as ">" and at least one, else 12.
int32_t RssView_TextKind(const char *text, int32_t length);

// ---- A holder of feed documents outside frames
struct FeedParseContext {
    EngineContext *engine;
    FeedBuilders builders;
    PageDocPool pool;
    intptr_t tree_settings[2];
    DocumentHolder holder;
    LoadHandle *resource;           // owned; null none
};
FeedParseContext *FeedParseContext_Create(EngineContext *engine);
void FeedParseContext_Destroy(FeedParseContext *c);
// Closes the documents and opens the feed of the load (taken over, also on
// failure; its media type picks the builder): 1, or 0.
int FeedContext_Open(FeedParseContext *c, LoadHandle *load);
PageDocument *FeedContext_Feed(FeedParseContext *c);
PageDocument *FeedContext_View(FeedParseContext *c);
