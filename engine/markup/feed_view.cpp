// feed_view.cpp: feed-view nodes, their text records and item pages.
#include "engine/markup/feed_view.h"

#include "engine/base/keyword_table.h"
#include "engine/core/content_registry.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/xml_vocab.h"

namespace {

// Extra words of each kind, by id.
const int8_t kExtraWords[FEED_KIND_COUNT] = {3, 3, 4, 4, 2, 3, 3, 3, 1, 1, 1, 1, 2, 4};
// Indexed by the same kind ids as kExtraWords, so both tables must keep one order and grow
// together.
const char *const kKindNames[FEED_KIND_COUNT] = {
    "ITEM", "TEXT", "LINK", "CONTENT", "CATEGORY", "PERSON", "DATE",
    "INTEGER", "HEADER", "BODY", "FOOTER", "BLOCK", "ANCHOR", "IFRAME",
};

// The string handle of a text record lives in the single word behind its TextNode, which
// FeedView_NodeSize reserves for text nodes.
intptr_t *record_word(void *record) { return (intptr_t *)((char *)record + sizeof(TextNode)); }

// The record owns its string, so the string goes first, while the handle can still be read from
// the record; then the node is unlinked and released.
void free_record(FeedView *view, void *record)
{
    HandleString s = FeedView_RecordString(record);
    if (s)
        Heap_FreeHandleAndBlock(s);
    *record_word(record) = 0;
    // The record's text node holds no range of the text buffer.
    NodeHeap_Unlink(&view->tree->heap, record);
    NodeHeap_FreeSubtree(&view->tree->heap, record);
}

// A detached feed-view element of the kind; null out of memory.
void *make_element(FeedView *view, int32_t kind)
{
    // An id without a row, or a view without its vocabulary, fails the same way as running out of
    // memory: callers see only null.
    const KeywordRow *row = XmlVocab_FeedKindRow(kind);
    if (!row || !view->kinds)
        return nullptr;
    QName name = QName_MakeStatic(view->kinds, row);
    return Node_CreateElement(view->tree, &name, nullptr, -1, 0);
}

// Makes the element, links it as the parent's last child and fills words
// 1..count; a record stored for it is freed when the element cannot be made.
void *add_node(FeedView *view, void *parent, int32_t kind, const intptr_t *words, int count, void *record)
{
    void *e = make_element(view, kind);
    if (!e) {
        // The text was stored before the element existed. With no element to refer to it, the
        // record is taken out of the store again here.
        if (record)
            free_record(view, record);
        return nullptr;
    }
    // FeedView_Word counts from 1, so words[0] is read back as word 1. The count passed must not
    // exceed the kind's entry in kExtraWords, or the loop writes past the node.
    intptr_t *w = FeedView_Words(e);
    for (int i = 0; i < count; i++)
        w[i] = words[i];
    NodeHeap_InsertBefore(&view->tree->heap, parent, nullptr, e);
    return e;
}

// Stores the text when there is one: 1 with *record (null without text), 0 out of memory.
int store_optional(FeedView *view, void *store, const char *text, int32_t length, void **record)
{
    *record = nullptr;
    // Missing or empty text is no failure: the node is still added, with 0 in its record word.
    if (!text || length <= 0)
        return 1;
    *record = FeedView_StoreText(view, store, text, length);
    return *record != nullptr;
}

// A text node with the record's text appended to parent; 1 or 0.
int append_record_text(FeedView *view, void *parent, void *record)
{
    HandleString s = FeedView_RecordString(record);
    int32_t length = HStr_Length(s);
    // An empty string succeeds without adding a text node.
    if (length <= 0)
        return 1;
    // The string's block may move while the tree's buffer grows: reserve first, then copy.
    uint32_t offset = 0;
    int32_t stored = 0;
    // The null source only reserves the range; the bytes are copied below, once the buffer has its
    // final size.
    if (!Document_StoreText(view->tree, nullptr, length, 0, &offset, &stored))
        return 0;
    char *to = Document_LockText(view->tree);
    const char *from = (const char *)Heap_Lock(s);
    Mem_Copy(to + offset, from, length);
    Heap_Unlock(s);
    Document_UnlockText(view->tree);
    void *text = Node_CreateText(view->tree, offset, length, -1);
    if (!text) {
        // No node refers to the reserved range yet, so it is given back by hand.
        Document_FreeText(view->tree, offset, length);
        return 0;
    }
    NodeHeap_InsertBefore(&view->tree->heap, parent, nullptr, text);
    return 1;
}

}  // namespace

// Only elements with a static name from the feed-view vocabulary have a kind. A dynamic vocabulary
// is refused because its names are not read as KeywordRow entries here.
int32_t FeedView_KindOf(const void *node)
{
    if (!node || Node_Type(node) != NODE_ELEMENT)
        return FEED_UNKNOWN_KIND;
    const ElementNode *e = (const ElementNode *)node;
    if (QName_Index(&e->name) != FEED_VIEW_VOCABULARY || Vocabulary_IsDynamic(e->name.vocabulary) || !e->name.name)
        return FEED_UNKNOWN_KIND;
    int32_t id = (int16_t)((const KeywordRow *)e->name.name)->id;
    return id >= 0 && id < FEED_KIND_COUNT ? id : FEED_UNKNOWN_KIND;
}

int32_t FeedView_ExtraWords(int32_t kind) { return kind >= 0 && kind < FEED_KIND_COUNT ? kExtraWords[kind] : 0; }

// Determines how much room a node gets when created, so it must agree with what add_node and
// record_word write. A LINK, for example, gets record_size plus 4 words, 32 bytes where intptr_t
// has 8.
int32_t FeedView_NodeSize(uint32_t type, const QName *name, int32_t record_size, int32_t)
{
    // The type alone decides, so text nodes of the built page carry the extra word as well as the
    // stored records.
    if (type == NODE_TEXT)
        return record_size + (int32_t)sizeof(intptr_t);
    if (type != NODE_ELEMENT || !name || QName_Index(name) != FEED_VIEW_VOCABULARY || !name->name ||
        Vocabulary_IsDynamic(name->vocabulary))
        return record_size;
    int32_t id = (int16_t)((const KeywordRow *)name->name)->id;
    return record_size + FeedView_ExtraWords(id) * (int32_t)sizeof(intptr_t);
}

// Nodes that are no feed-view element, and kinds without a row, share the unknown element's entry.
const KeywordRow *FeedView_NodeEntry(const void *node)
{
    int32_t kind = FeedView_KindOf(node);
    const KeywordRow *row = kind >= 0 ? XmlVocab_FeedKindRow(kind) : nullptr;
    return row ? row : XmlVocab_UnknownElement();
}

const char *FeedView_KindName(int32_t kind)
{
    return kind >= 0 && kind < FEED_KIND_COUNT ? kKindNames[kind] : "<UNKNOWN>";
}

void *FeedView_NewTextStore(FeedView *view)
{
    // A plain element of the view tree, never linked into the document.
    QName name = QName_MakeStatic(view->kinds, XmlVocab_UnknownElement());
    return view->kinds ? Node_CreateElement(view->tree, &name, nullptr, -1, 0) : nullptr;
}

// Takes its own copy of the text as a string handle. The record hangs under the store, and view
// nodes keep bare pointers to it, so the store must outlive every use of those words.
void *FeedView_StoreText(FeedView *view, void *store, const char *text, int32_t length)
{
    if (!store || length < 0)
        return nullptr;
    HandleString s = HStr_Create(text, length);
    if (!s)
        return nullptr;
    void *record = Node_CreateCharData(view->tree, KIND_TEXT, 0, 0, -1);
    if (!record) {
        // Until the record holds the handle nothing else owns the string, so it is freed here.
        Heap_FreeHandleAndBlock(s);
        return nullptr;
    }
    *record_word(record) = (intptr_t)s;
    NodeHeap_InsertBefore(&view->tree->heap, store, nullptr, record);
    return record;
}

void FeedView_FreeTextStore(FeedView *view, void *store)
{
    if (!store)
        return;
    // free_record unlinks what it frees, so asking for the first child again moves on through the
    // store until it is empty.
    while (void *record = Node_FirstChild(view->tree, store))
        free_record(view, record);
    Node_Free(view->tree, store);
}

// Items go directly under the tree's root in the order added. Word 1 is the flag, word 2 the
// feed's own item and word 3 the source element.
int FeedView_AddItem(FeedView *view, void *feed_item, intptr_t flag, void *source, void **out)
{
    intptr_t words[3] = {flag, (intptr_t)feed_item, (intptr_t)source};
    void *e = add_node(view, view->tree->heap.root, FEED_ITEM, words, 3, nullptr);
    if (out)
        *out = e;
    return e != nullptr;
}

int FeedView_AddText(FeedView *view, void *item, const char *text, int32_t length, int32_t role, void *store)
{
    void *record;
    if (!store_optional(view, store, text, length, &record))
        return 0;
    intptr_t words[3] = {0, role, (intptr_t)record};
    return add_node(view, item, FEED_TEXT, words, 3, record) != nullptr;
}

// Same layout as a TEXT node: word 2 the role, word 3 the record.
int FeedView_AddDate(FeedView *view, void *item, const char *text, int32_t length, int32_t role, void *store)
{
    void *record;
    if (!store_optional(view, store, text, length, &record))
        return 0;
    intptr_t words[3] = {0, role, (intptr_t)record};
    return add_node(view, item, FEED_DATE, words, 3, record) != nullptr;
}

int FeedView_AddLink(FeedView *view, void *item, const char *url, int32_t length, intptr_t flag, int32_t relation,
                     uint32_t media, void *store, void **out)
{
    void *record;
    if (out)
        *out = nullptr;
    if (!store_optional(view, store, url, length, &record))
        return 0;
    // Read back by FeedView_BuildItemPage as word 1 flag, 2 relation, 3 media bits and 4 the URL's
    // record.
    intptr_t words[4] = {flag, relation, (intptr_t)media, (intptr_t)record};
    void *e = add_node(view, item, FEED_LINK, words, 4, record);
    if (out)
        *out = e;
    return e != nullptr;
}

int FeedView_AddContent(FeedView *view, void *item, const char *text, int32_t length, int32_t media_type,
                        int32_t kind, void *store)
{
    void *record;
    if (!store_optional(view, store, text, length, &record))
        return 0;
    // The kind comes before the media type here, the reverse of the parameter order: word 2 is the
    // kind, word 3 the media type, word 4 the record.
    intptr_t words[4] = {0, kind, media_type, (intptr_t)record};
    return add_node(view, item, FEED_CONTENT, words, 4, record) != nullptr;
}

int FeedView_AddInteger(FeedView *view, void *parent, intptr_t source_word, int32_t value)
{
    intptr_t words[3] = {0, value, source_word};
    return add_node(view, parent, FEED_INTEGER, words, 3, nullptr) != nullptr;
}

// Picks the first fitting title, summary, link and content among the item's children, then appends
// a HEADER and, if there is something to show, a BODY. It does not look for an earlier page, so a
// second call would append another one; callers must build each item once.
int FeedView_BuildItemPage(FeedView *view, void *item, uint32_t wanted_media, HandleString *title_copy)
{
    DocumentTree *tree = view->tree;
    if (title_copy)
        *title_copy = nullptr;
    void *title = nullptr, *summary = nullptr, *all_media = nullptr, *wanted = nullptr, *content = nullptr;
    for (void *c = Node_FirstChild(tree, item); c; c = Node_Next(tree, c)) {
        switch (FeedView_KindOf(c)) {
        case FEED_TEXT:
            if (FeedView_Word(c, 2) == FEED_ROLE_TITLE && !title)
                title = c;
            else if (FeedView_Word(c, 2) == FEED_ROLE_SUMMARY && !summary)
                summary = c;
            break;
        case FEED_LINK: {
            // Only alternate links that the view may follow can become the heading's anchor.
            if (FeedView_Word(c, 2) != FEED_REL_ALTERNATE || (FeedView_Word(c, 1) & FEED_LINK_NOT_FOLLOWED))
                break;
            uint32_t mask = (uint32_t)FeedView_Word(c, 3);
            if ((mask & FEED_MEDIA_ALL) && !all_media)
                all_media = c;
            // One shared bit is enough. With the default wanted media, bits 4 and 7 (144), a link
            // with mask 16 matches, while one with mask 2 does not.
            if ((mask & wanted_media) && !wanted)
                wanted = c;
            break;
        }
        case FEED_CONTENT: {
            intptr_t kind = FeedView_Word(c, 2);
            // A fallback only while no frame content was seen; frame content only once.
            if (kind == FEED_CONTENT_FRAME && (!content || FeedView_Word(content, 2) != FEED_CONTENT_FRAME))
                content = c;
            else if (kind == FEED_CONTENT_FALLBACK && !content)
                content = c;
            break;
        }
        default:
            break;
        }
    }
    // A link for the wanted media wins over one for all media, even when it comes later in the
    // item.
    void *link = wanted ? wanted : all_media;
    void *title_record = title ? (void *)FeedView_Word(title, 3) : nullptr;
    // Without a title text the link's URL becomes the visible heading; with neither, the header
    // stays empty.
    void *text_record = title_record ? title_record : link ? (void *)FeedView_Word(link, 4) : nullptr;
    HandleString copy = nullptr;
    if (title_copy && title_record && FeedView_RecordString(title_record)) {
        // Duplicated before any node is added, so failing here leaves the item as it was.
        if (!(copy = HStr_Duplicate(FeedView_RecordString(title_record))))
            return 0;
    }
    int ok = 1;
    intptr_t header_words[1] = {0};
    void *header = add_node(view, item, FEED_HEADER, header_words, 1, nullptr);
    void *text_parent = header;
    // With a link the heading text goes inside an ANCHOR that shares the link's URL record;
    // otherwise it sits directly in the HEADER.
    if (header && link) {
        intptr_t anchor_words[2] = {0, FeedView_Word(link, 4)};
        text_parent = add_node(view, header, FEED_ANCHOR, anchor_words, 2, nullptr);
    }
    ok = text_parent && (!text_record || append_record_text(view, text_parent, text_record));
    if (ok && (content || summary)) {
        intptr_t body_words[1] = {0};
        void *body = add_node(view, item, FEED_BODY, body_words, 1, nullptr);
        if (!body) {
            ok = 0;
        } else if (content) {
            // Word 2 takes the content's text record and word 3 its media type, swapped against
            // their order in the CONTENT node. The record is shared, not copied.
            intptr_t frame_words[4] = {0, FeedView_Word(content, 4), FeedView_Word(content, 3), 0};
            ok = add_node(view, body, FEED_IFRAME, frame_words, 4, nullptr) != nullptr;
        } else {
            ok = append_record_text(view, body, (void *)FeedView_Word(summary, 3));
        }
    }
    if (!ok) {
        if (copy)
            Heap_FreeHandleAndBlock(copy);
        return 0;
    }
    // The caller now owns the copy and must free it; it is null when the item has no title text.
    if (title_copy)
        *title_copy = copy;
    return 1;
}

// A static name of the wanted vocabulary gives its id directly. A name of unknown vocabulary is
// matched by its text if a lookup is given. Names of other vocabularies give -1.
int32_t FeedXml_ElementId(const void *node, int32_t vocabulary, const KeywordRow *(*lookup)(const char *, int32_t, int32_t))
{
    if (!node || !Node_IsElement(node))
        return -1;
    const ElementNode *e = (const ElementNode *)node;
    int32_t index = QName_Index(&e->name);
    if (index == vocabulary && !Vocabulary_IsDynamic(e->name.vocabulary) && e->name.name)
        return (int16_t)((const KeywordRow *)e->name.name)->id;
    if (index != VOCABULARY_UNKNOWN || !lookup)
        return -1;
    NameText t;
    if (!QName_Text(&e->name, 1, &t))
        return -1;
    const KeywordRow *row = lookup(t.text, t.length, -1);
    // Ends the access begun by QName_Text, after the lookup has finished with the text.
    QName_EndText(&e->name, 1);
    return row ? (int16_t)row->id : -1;
}

int Rss_IsHtmlLinkInChannel(const void *parent, const QName *name)
{
    int32_t index = QName_Index(name);
    if (index != XHTML_VOCABULARY && index != VOCABULARY_UNKNOWN)
        return 0;
    NameText t;
    if (!QName_Text(name, 1, &t))
        return 0;
    int link = Str_Equal(t.text, t.length, "link", 4);
    QName_EndText(name, 1);
    if (!link)
        return 0;
    // No lookup is passed, so a parent counts only when its name is in the RSS vocabulary itself.
    int32_t id = FeedXml_ElementId(parent, RSS_VOCABULARY);
    return id == 2 || id == 3 || id == 17;   // Channel, channel, item
}
