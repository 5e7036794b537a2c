// feed_view.h: feed views: an RSS, RDF or Atom feed as a tree of feed-view nodes.
//
// A feed is not shown as its own XML tree. Its conversion (feed_builders.h)
// builds a second DocumentTree whose elements belong to the feed-view
// vocabulary (descriptor 4, xml_vocab.h) and carry a few words behind the
// element record: the ITEM they belong to, a text role, a link relation, a
// media mask, a content kind. Every ITEM is a child of the view's root, the
// feed (channel) item first; the other nodes are children of their item.
// Closing an item builds its item page: a HEADER with the linked title
// (ANCHOR) and a BODY with the content (IFRAME) or the summary.
//
// The texts the nodes point to are text records: zero-length text nodes
// under a text store (a node of the view tree outside the document) whose
// extra word holds a HandleString. They live until FeedView_FreeTextStore.
//
//     FeedView v = {&pd->tree, kinds};          // kinds: the descriptor of vocabulary 4
//     void *store = FeedView_NewTextStore(&v);
//     void *item; FeedView_AddItem(&v, nullptr, FEED_ITEM_FEED, source, &item);
//     FeedView_AddText(&v, item, "Title", 5, FEED_ROLE_TITLE, store);
//     FeedView_BuildItemPage(&v, item, wanted_media, nullptr);
//     ... FeedView_FreeTextStore(&v, store);
#pragma once

#include <cstdint>

#include "engine/base/strings.h"
#include "engine/markup/document_tree.h"

struct VocabularyRecord;
struct KeywordRow;

// Kinds (row ids of the feed-view vocabulary).
enum : int32_t {
    FEED_ITEM = 0, FEED_TEXT = 1, FEED_LINK = 2, FEED_CONTENT = 3, FEED_CATEGORY = 4, FEED_PERSON = 5,
    FEED_DATE = 6, FEED_INTEGER = 7, FEED_HEADER = 8, FEED_BODY = 9, FEED_FOOTER = 10, FEED_BLOCK = 11,
    FEED_ANCHOR = 12, FEED_IFRAME = 13, FEED_KIND_COUNT = 14, FEED_UNKNOWN_KIND = -1,
};
// ITEM flags (word 1).
enum : intptr_t { FEED_ITEM_ENTRY = 0, FEED_ITEM_FEED = 1, FEED_ITEM_IMAGE = 14 };
// LINK flags (word 1): an enclosure, an image's URL; a link whose scheme
// the view will not follow (shown as text, never an anchor).
enum : intptr_t { FEED_LINK_IMAGE = 4, FEED_LINK_ENCLOSURE = 8, FEED_LINK_NOT_FOLLOWED = 0x10 };
// Text roles (TEXT) and date roles (DATE).
enum : int32_t {
    FEED_ROLE_TITLE = 1, FEED_ROLE_SUMMARY = 2, FEED_ROLE_COPYRIGHT = 3, FEED_ROLE_LANGUAGE = 5,
    FEED_ROLE_IDENTIFIER = 6,
    FEED_DATE_MODIFIED = 1, FEED_DATE_ISSUED = 2, FEED_DATE_CREATED = 3,
};
// Link relations.
enum : int32_t {
    FEED_REL_OTHER = 0, FEED_REL_ALTERNATE = 1, FEED_REL_IMAGE = 4, FEED_REL_ENCLOSURE = 9, FEED_REL_PREV = 11,
    FEED_REL_NEXT = 12, FEED_REL_START = 13,
};
// Content kinds: shown in a frame; a fallback used only without the first kind.
enum : int32_t { FEED_CONTENT_FRAME = 1, FEED_CONTENT_FALLBACK = 3 };
// INTEGER values under an enclosure LINK: its length, its media type.
enum : int32_t { FEED_INTEGER_LENGTH = 1, FEED_INTEGER_TYPE = 4 };
// Media mask bit 0: all media.
enum : uint32_t { FEED_MEDIA_ALL = 1 };

// The view tree and the descriptor its kinds are named by.
struct FeedView {
    DocumentTree *tree;
    const VocabularyRecord *kinds;
};

// The words behind a feed-view element (word 1 is [0]).
inline intptr_t *FeedView_Words(void *element) { return (intptr_t *)((char *)element + sizeof(ElementNode)); }
inline intptr_t FeedView_Word(void *element, int n) { return FeedView_Words(element)[n - 1]; }
// The kind of a node: a feed-view element's row id, else FEED_UNKNOWN_KIND.
int32_t FeedView_KindOf(const void *node);
// Extra words of a kind (0 for other ids).
int32_t FeedView_ExtraWords(int32_t kind);
// The view tree's node sizes: feed-view elements get their kind's words,
// text nodes one word more.
int32_t FeedView_NodeSize(uint32_t type, const QName *name, int32_t record_size, int32_t source_position);
// The kind row of a feed-view element, else the unknown row.
const KeywordRow *FeedView_NodeEntry(const void *node);
// The kind's name, "<UNKNOWN>" for other ids.
const char *FeedView_KindName(int32_t kind);

// ---- Text records
void *FeedView_NewTextStore(FeedView *view);
// A new record with a copy of the text under the store, or null.
void *FeedView_StoreText(FeedView *view, void *store, const char *text, int32_t length);
void FeedView_FreeTextStore(FeedView *view, void *store);
// A record's string (null none) and length.
inline HandleString FeedView_RecordString(void *record)
{
    return record ? (HandleString)*(intptr_t *)((char *)record + sizeof(TextNode)) : nullptr;
}

// ---- Adding nodes: 1, or 0 out of memory (nothing left behind)
int FeedView_AddItem(FeedView *view, void *feed_item, intptr_t flag, void *source, void **out);
int FeedView_AddText(FeedView *view, void *item, const char *text, int32_t length, int32_t role, void *store);
int FeedView_AddLink(FeedView *view, void *item, const char *url, int32_t length, intptr_t flag, int32_t relation,
                     uint32_t media, void *store, void **out);
int FeedView_AddContent(FeedView *view, void *item, const char *text, int32_t length, int32_t media_type,
                        int32_t kind, void *store);
int FeedView_AddDate(FeedView *view, void *item, const char *text, int32_t length, int32_t role, void *store);
int FeedView_AddInteger(FeedView *view, void *parent, intptr_t source_word, int32_t value);
// The item page under the item; title_copy (optional) gets a copy of a real
// title (0 without one). 1, or 0 out of memory.
int FeedView_BuildItemPage(FeedView *view, void *item, uint32_t wanted_media, HandleString *title_copy);

// 1 when the name is the link element of XHTML (or of no vocabulary) and
// parent an RSS channel or item element.
int Rss_IsHtmlLinkInChannel(const void *parent, const QName *name);
// The element's id in the vocabulary (names of the unknown vocabulary are
// looked up by text in lookup when given); -1 otherwise.
int32_t FeedXml_ElementId(const void *node, int32_t vocabulary,
                          const KeywordRow *(*lookup)(const char *, int32_t, int32_t) = nullptr);
