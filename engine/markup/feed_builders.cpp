// feed_builders.cpp: the feed document builders, the conversions' shared walk and the Atom conversion.
#include "engine/markup/feed_builders.h"

#include <cstring>

#include "engine/base/host_clock.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/html_builder.h"
#include "engine/markup/names.h"
#include "engine/markup/scanner.h"
#include "engine/markup/xml_vocab.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "engine/net/url.h"
#include "feed_internal.h"

// ---------------------------------------------------------------- the feed documents

namespace {

// The tail is read as a FeedXmlSession, which holds only for sessions of the three feed builders;
// the view sessions keep other data and go through FeedConversion_Of.
FeedXmlSession *FX(ParseSession *s) { return (FeedXmlSession *)s->tail; }

// Returns 1 with the parse under way. A failed begin returns at once, while a failure to open the
// document first undoes the begin with XmlBuilder_End.
int start_feed(ParseSession *s, DocumentBuilder *b, LoadHandle *load, int32_t type, int32_t media_type)
{
    if (!XmlBuilder_BeginParse(s, b, load, type))
        return 0;
    // Zero means that no element is being kept as text. keep_as_text raises the depth before it
    // stores it here, so a stored level does not collide with this marker.
    FX(s)->skipped_depth = 0;
    XmlBuilder_Session(s)->entity_mode = XML_ENTITIES_HTML;
    if (XmlBuilder_OpenDocument(s, media_type))
        return 1;
    XmlBuilder_End(s);
    return 0;
}

// Null when the session has no builder or the builder has no vocabulary registry.
const DocumentTypeRecord *type_record(ParseSession *s, int32_t type)
{
    NamespaceRegistry *r = s->builder ? s->builder->vocabularies : nullptr;
    return r ? NamespaceRegistry_Find(r, nullptr, type, NAMESPACE_FIND_BY_TYPE) : nullptr;
}

// Negative vocabulary numbers have no descriptor to ask for and give null.
const void *descriptor_record(ParseSession *s, int32_t vocabulary)
{
    const VocabularyRecord *v = vocabulary >= 0 ? Vocab_Descriptor(s, vocabulary) : nullptr;
    return v ? v->type : nullptr;
}

// Keeps the element's markup as one text child of the current node: it
// counts one level and its source is captured.
int32_t keep_as_text(ParseSession *s, AttributeBlock *attributes)
{
    // The attributes go into no node here, so the block has to be freed; the markup itself is
    // captured as source.
    AttrList_Free(s->tree, attributes);
    XmlSession *x = XmlBuilder_Session(s);
    // The depth is raised before it is recorded, so that FeedXml_EndElement can match it. From
    // depth 2, both depth and skipped_depth become 3; the end seen at depth 3 clears the mark and
    // goes back to 2. The insertion node is left alone throughout.
    x->depth++;
    FX(s)->skipped_depth = x->depth;
    return XmlBuilder_CaptureSource(s);
}

// Links a new element under the parent and makes it the insertion node. The attribute block is
// used up either way: handed to the element, or freed here when none could be made, with 3 as the
// error result.
int32_t create(ParseSession *s, void *parent, const QName *name, SaxRange uri, SaxRange prefix,
               AttributeBlock *attributes, int32_t position)
{
    void *element = Node_AppendElementNS(s->tree, parent, name, uri.text, uri.length, prefix.text, prefix.length,
                                         attributes, position);
    if (!element) {
        AttrList_Free(s->tree, attributes);
        return 3;
    }
    XmlSession *x = XmlBuilder_Session(s);
    x->insertion = element;
    x->depth++;
    return 0;
}

}  // namespace

// A feed a frame's content handler opened has a type record of its own
// without the beginning that opens its view: it gets it here.
static void begin_with_view(PageDocument *pd, int (*open)(PageDocument *))
{
    // Writes only to a record the document owns itself. A document that points to another type
    // record is left alone, and so is a begin function that is already set.
    if (pd && pd->type == &pd->own_type && !pd->own_type.begin)
        pd->own_type.begin = open;
}

// RDF feeds share the RSS view: both start functions give RssView_Open as the beginning, and
// differ in the document and media type they pass on.
int FeedXml_StartRdf(ParseSession *s, DocumentBuilder *b, LoadHandle *load, PageDocument *pd, DocumentTree *, int)
{
    begin_with_view(pd, RssView_Open);
    return start_feed(s, b, load, DOCTYPE_RDF, MEDIA_RDF_XML);
}
int FeedXml_StartRss(ParseSession *s, DocumentBuilder *b, LoadHandle *load, PageDocument *pd, DocumentTree *, int)
{
    begin_with_view(pd, RssView_Open);
    return start_feed(s, b, load, DOCTYPE_RSS091, MEDIA_RSS_XML);
}
int FeedXml_StartAtom(ParseSession *s, DocumentBuilder *b, LoadHandle *load, PageDocument *pd, DocumentTree *, int)
{
    begin_with_view(pd, AtomView_Open);
    return start_feed(s, b, load, DOCTYPE_ATOM, MEDIA_ATOM_XML);
}

// Picks the type record for a vocabulary met in an RDF feed; -2, -1 and RDF itself give the feed's
// own type. The selector matters for the RSS vocabulary alone, where DOCTYPE_RSS091 is kept and
// any other value becomes DOCTYPE_RSS.
const void *FeedXml_RdfTypeFor(ParseSession *s, int32_t vocabulary, intptr_t selector)
{
    switch (vocabulary) {
    case -2: case -1: case RDF_VOCABULARY: return type_record(s, DOCTYPE_RDF);
    case RSS_VOCABULARY:
        return type_record(s, selector == DOCTYPE_RSS091 ? DOCTYPE_RSS091 : DOCTYPE_RSS);
    case DUBLIN_CORE_VOCABULARY: return type_record(s, DOCTYPE_DUBLIN_CORE);
    case SYNDICATION_VOCABULARY: return type_record(s, DOCTYPE_SYNDICATION);
    case CONTENT_VOCABULARY: return type_record(s, DOCTYPE_CONTENT);
    default: return descriptor_record(s, vocabulary);
    }
}

// As FeedXml_RdfTypeFor, but RSS is the feed's own vocabulary, the selector is ignored, and RDF
// has no case of its own, so it is answered from its descriptor.
const void *FeedXml_RssTypeFor(ParseSession *s, int32_t vocabulary, intptr_t)
{
    switch (vocabulary) {
    case -2: case -1: case RSS_VOCABULARY: return type_record(s, DOCTYPE_RSS091);
    case DUBLIN_CORE_VOCABULARY: return type_record(s, DOCTYPE_DUBLIN_CORE);
    case SYNDICATION_VOCABULARY: return type_record(s, DOCTYPE_SYNDICATION);
    case CONTENT_VOCABULARY: return type_record(s, DOCTYPE_CONTENT);
    default: return descriptor_record(s, vocabulary);
    }
}

// Atom has no special cases for the RSS extension vocabularies; whatever is not Atom, -1 or -2 is
// answered from its descriptor.
const void *FeedXml_AtomTypeFor(ParseSession *s, int32_t vocabulary, intptr_t)
{
    if (vocabulary == -2 || vocabulary == -1 || vocabulary == ATOM_VOCABULARY)
        return type_record(s, DOCTYPE_ATOM);
    return descriptor_record(s, vocabulary);
}

// HTML elements become text, and so do XHTML ones except where Rss_IsHtmlLinkInChannel accepts the
// element; that one is made as a real node, so that it can be found in the tree later.
int32_t FeedXml_CreateElement(ParseSession *s, void *parent, const QName *name, SaxRange uri, SaxRange prefix,
                              AttributeBlock *attributes, int32_t position)
{
    int32_t index = QName_Index(name);
    if (index == HTML_VOCABULARY || (index == XHTML_VOCABULARY && !Rss_IsHtmlLinkInChannel(parent, name)))
        return keep_as_text(s, attributes);
    return create(s, parent, name, uri, prefix, attributes, position);
}

// Unlike FeedXml_CreateElement, this makes no exception for XHTML: markup of both vocabularies is
// kept as text.
int32_t FeedXml_CreateAtomElement(ParseSession *s, void *parent, const QName *name, SaxRange uri, SaxRange prefix,
                                  AttributeBlock *attributes, int32_t position)
{
    int32_t index = QName_Index(name);
    if (index == HTML_VOCABULARY || index == XHTML_VOCABULARY)
        return keep_as_text(s, attributes);
    return create(s, parent, name, uri, prefix, attributes, position);
}

// Undoes one level of create or keep_as_text. The kept-as-text case has to be tested first,
// because keep_as_text did not move the insertion node and stepping to the parent would close an
// element that is still open.
int32_t FeedXml_EndElement(ParseSession *s, void *parent, void *)
{
    XmlSession *x = XmlBuilder_Session(s);
    FeedXmlSession *f = FX(s);
    if (f->skipped_depth && f->skipped_depth == x->depth) {
        // The end of an element kept as text: the current node stays.
        f->skipped_depth = 0;
        x->depth--;
        return 0;
    }
    // Without a parent, or at depth 0, nothing moves, so this branch does not take the depth below
    // zero.
    if (x->depth > 0 && parent) {
        x->insertion = parent;
        x->depth--;
    }
    return 0;
}

// The three feed types use this size function and so reserve nothing behind a node record; the two
// view types use FeedView_NodeSize instead.
int32_t AtomView_NodeSize(uint32_t, const QName *, int32_t record_size, int32_t) { return record_size; }

// ---------------------------------------------------------------- the conversions' shared part

namespace {

// The cast holds only for builders set up by init_view_builder; a feed builder has to go through
// feed_owner_of, since the two structures differ.
FeedBuilders *owner_of(DocumentBuilder *b) { return ((FeedViewBuilder *)b)->owner; }
FeedBuilders *feed_owner_of(DocumentBuilder *b) { return ((FeedXmlBuilder *)b)->owner; }

// A feed that already has a following document counts as success, so a repeated call opens no
// second view. A feed without a holder gives 0.
int open_view(PageDocument *feed, const PageDocType *type)
{
    if (feed->next)
        return 1;
    return feed->holder && PageDoc_Open(feed->holder, feed->resource, type);
}

// Either sign is enough: the page document has finished, or its tree is marked complete.
int feed_complete(const PageDocument *src)
{
    return (src->flags & PD_FINISHED) || (src->tree.flags & TREE_COMPLETE);
}

// 1 when the feed's builder still adds to the node: its open element or an ancestor.
int still_open(const PageDocument *src, void *node)
{
    // Climbs from the feed builder's insertion node to the root, so the cost is the depth of the
    // open element. With no insertion node, nothing counts as open.
    const XmlSession *x = (const XmlSession *)src->session.tail;
    for (void *n = x->insertion; n; n = Node_Parent(&src->tree, n))
        if (n == node)
            return 1;
    return 0;
}

}  // namespace

// Moves the cursor through the feed's tree, calling enter and leave for its elements, while the
// feed may still be growing. Returns 0 when it must be called again, because the feed has no
// further settled node or the time is used up, and 1 when the walk is over, also after a failure.
int FeedConversion_Walk(ParseSession *s, int (*enter)(ParseSession *, void *), int (*leave)(ParseSession *, void *))
{
    FeedConversion *c = FeedConversion_Of(s);
    PageDocument *src = c->source;
    if (src->flags & PD_ABORTED) {
        // The feed's tree is gone: the view keeps what it has.
        c->flags |= FEED_WALK_DONE | FEED_CONVERSION_FAILED;
        // With no current item, FeedConversion_Close skips its step for an item left open.
        c->current_item = nullptr;
        return 1;
    }
    DocumentTree *tree = &src->tree;
    const int32_t *budget_word = s->builder->step_budget;
    // A negative budget, or none at all, means no time limit.
    int32_t budget = budget_word ? *budget_word : -1;
    uint32_t started = GetTickCount();
    while (!(c->flags & FEED_WALK_DONE)) {
        int complete = feed_complete(src);
        // The step is tried on a copy of the cursor. If the node may not be passed yet, the
        // function returns with the real cursor unmoved, and the next call meets the same node
        // again.
        NodeWalkCursor next = c->cursor;
        void *n = nullptr;
        int direction = 0;
        NodeHeap_WalkNext(&next, &tree->heap, &n, &direction);
        // Running out of nodes ends the walk only if the feed is complete; otherwise more may be
        // added, and the walk waits.
        if (!n) {
            if (!complete)
                return 0;
            c->flags |= FEED_WALK_DONE;
            break;
        }
        if (!complete) {
            // Never past the place where the feed is still built: an open
            // element is not left yet, and a last text child may still grow
            // or be merged.
            if (direction == 0 && still_open(src, n))
                return 0;
            if (!Node_IsElement(n) && !Node_Next(tree, n) && still_open(src, Node_Parent(tree, n)))
                return 0;
        }
        // The cursor is stored before the callback runs, so a node is handed over once in each
        // direction, even if the time limit ends this call right after it.
        c->cursor = next;
        // A non-zero direction means entering the node, zero leaving it. Only NODE_ELEMENT nodes
        // reach the callbacks; a callback that returns 0 ends the whole walk as failed.
        if (Node_Type(n) == NODE_ELEMENT && !(direction ? enter(s, n) : leave(s, n))) {
            c->flags |= FEED_WALK_DONE | FEED_CONVERSION_FAILED;
            break;
        }
        if (n == tree->heap.root && direction == 0) {
            c->flags |= FEED_WALK_DONE;
            break;
        }
        // Tested after the node is handled, so even a budget of 0 gets one node further per call.
        // The unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
        // 0x10 gives 32.
        if (budget >= 0 && (int32_t)(GetTickCount() - started) >= budget)
            return 0;
    }
    return 1;
}

// Mode 0 stands for appending inside the node. The valid flag is cleared here, whereas
// AtomView_Start sets it together with the root. The node may be null, as when
// FeedConversion_Close runs without a feed item.
void FeedConversion_SetLastNode(FeedConversion *c, void *node)
{
    DocumentTree *t = c->view.tree;
    t->last_node = node;
    t->last_mode = 0;
    t->flags &= ~TREE_LAST_NODE_VALID;
}

// Ends the view once the walk is over: first the feed item, then an item still open, then the
// root, so last_node ends up at the root. Item pages are not built here. The view's tree is marked
// complete after a failed walk too, and the failure shows only in the result.
uint32_t FeedConversion_Close(ParseSession *s)
{
    FeedConversion *c = FeedConversion_Of(s);
    if (!(c->flags & FEED_ITEM_BUILT)) {
        FeedConversion_SetLastNode(c, c->feed_item);
        c->flags |= FEED_ITEM_BUILT;
    }
    if (c->current_item) {
        FeedConversion_SetLastNode(c, c->current_item);
        c->current_item = nullptr;
        c->current_source = nullptr;
    }
    FeedConversion_SetLastNode(c, c->view.tree->heap.root);
    c->view.tree->flags |= TREE_COMPLETE;
    return (c->flags & FEED_CONVERSION_FAILED) ? (uint32_t)(BUILD_FINISHED | BUILD_FAILED) : (uint32_t)BUILD_FINISHED;
}

// Builds the page of the feed's own item once. The first entry or the end of the feed gets here
// first, and FEED_ITEM_BUILT turns later calls into a plain success. When the build fails the flag
// stays clear and 0 ends the walk.
int FeedConversion_FinishFeedItem(ParseSession *s)
{
    FeedConversion *c = FeedConversion_Of(s);
    if (c->flags & FEED_ITEM_BUILT)
        return 1;
    if (c->feed_item) {
        HandleString title = nullptr;
        if (!FeedView_BuildItemPage(&c->view, c->feed_item, c->wanted_media, &title))
            return 0;
        DocumentFrame *frame = s->page_document && s->page_document->holder ? s->page_document->holder->frame
                                                                            : nullptr;
        // A title the frame already has is kept. The handle has to stay locked while
        // Frame_SetTitle reads the text.
        if (title && frame && !frame->title) {
            Frame_SetTitle(frame, (const char *)Heap_Lock(title), 0);
            Heap_Unlock(title);
        }
        // The title handle belongs to this function and is freed whether or not the frame took the
        // text.
        if (title)
            Heap_FreeHandleAndBlock(title);
        c->view.tree->flags |= TREE_CHARSET_FIXED;
        FeedConversion_SetLastNode(c, c->feed_item);
    }
    c->current_item = nullptr;
    c->current_source = nullptr;
    // With no scope, atom_leave passes over feed-level elements that come after the first entry;
    // the next entry sets the scope again.
    c->scope = FEED_SCOPE_NONE;
    c->flags |= FEED_ITEM_BUILT;
    return 1;
}

// The counterpart of FeedConversion_FinishFeedItem for one entry; it asks for no title. On failure
// the item stays current and 0 is returned.
int FeedConversion_CloseItem(ParseSession *s)
{
    FeedConversion *c = FeedConversion_Of(s);
    if (!FeedView_BuildItemPage(&c->view, c->current_item, c->wanted_media, nullptr))
        return 0;
    FeedConversion_SetLastNode(c, c->current_item);
    c->current_item = nullptr;
    c->current_source = nullptr;
    c->scope = FEED_SCOPE_NONE;
    return 1;
}

// Returns 0 only when memory runs out. An element without text gives 1 with a null handle, so
// callers must test both; a handle they receive is theirs to free.
int FeedConversion_Text(ParseSession *s, void *element, HandleString *out)
{
    FeedConversion *c = FeedConversion_Of(s);
    *out = nullptr;
    int r = Node_GetTextContent(&c->source->tree, element, out, 0);
    if (r == -6)
        return 0;
    if (r != 0)
        *out = nullptr;
    return 1;
}

// Returns 0 only when memory runs out. Empty text, a feed without a URL and a link that cannot be
// resolved give 1 with a null url. Otherwise the caller receives a reference to drop, and
// FEED_LINK_NOT_FOLLOWED may be added to the flag; the other bits stay.
int FeedConversion_ResolveUrl(ParseSession *s, const char *text, int32_t length, Atom *url, intptr_t *flag)
{
    FeedConversion *c = FeedConversion_Of(s);
    *url = nullptr;
    // Trims the local pointer and length, so both the resolving and the scheme scan below see the
    // text without its outer blanks.
    Str_Trim(&text, &length);
    if (length <= 0 || !c->source->url)
        return 1;
    DocumentTree *src = &c->source->tree;
    int r = Url_ResolveInCharset(c->source->url, text, length, src->charset, src->charset, &c->engine->schemes, url,
                                 nullptr);
    if (r == -6)
        return 0;
    if (r != 0) {
        *url = nullptr;
        return 1;
    }
    // Only web links, or a relative link in the feed's own scheme, are followed.
    int has_scheme = 0;
    // Looks for a scheme in the link as written: a letter, then letters, digits, plus, minus or
    // dot, up to a colon. "mailto:x" has one; "a/b:c" stops at the slash and ":x" has nothing
    // before the colon, so both count as relative.
    for (int32_t i = 0; i < length; i++) {
        char ch = text[i];
        if (ch == ':') {
            has_scheme = i > 0;
            break;
        }
        int alpha = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
        if (!alpha && !(i > 0 && ((ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.')))
            break;
    }
    // The text pointers taken below are used only while both atoms are locked.
    Heap_Lock(*url);
    Heap_Lock(c->source->url);
    const char *u = Atom_Text(*url), *f = Atom_Text(c->source->url);
    int32_t ul = Atom_Length(*url), fl = Atom_Length(c->source->url);
    int web = (ul >= 5 && Str_CompareNoCaseN(u, "http:", 5) == 0) || (ul >= 6 && Str_CompareNoCaseN(u, "https:", 6) == 0);
    int same = 0;
    // Compares the two schemes without regard to case, for relative links alone. If the feed's URL
    // begins with "ftp:", the link "b" resolves to the same scheme and both texts reach the colon
    // at index 3. A link that spells out "ftp:" itself skips this test and is marked as not
    // followed.
    if (!web && !has_scheme) {
        int32_t i = 0;
        while (i < ul && i < fl && u[i] != ':' && LowerCaseTable[(uint8_t)u[i]] == LowerCaseTable[(uint8_t)f[i]])
            i++;
        same = i < ul && i < fl && u[i] == ':' && f[i] == ':';
    }
    Heap_Unlock(c->source->url);
    Heap_Unlock(*url);
    if (!web && !same)
        *flag |= FEED_LINK_NOT_FOLLOWED;
    return 1;
}

// Holds the lock for as long as FeedView_AddLink reads the text; the url reference stays with the
// caller.
int FeedConversion_AddUrlLink(ParseSession *s, void *item, Atom url, intptr_t flag, int32_t relation, uint32_t media,
                              void **out)
{
    FeedConversion *c = FeedConversion_Of(s);
    Heap_Lock(url);
    int ok = FeedView_AddLink(&c->view, item, Atom_Text(url), Atom_Length(url), flag, relation, media, c->text_store,
                              out);
    Heap_Unlock(url);
    return ok;
}

// ---------------------------------------------------------------- the Atom conversion

namespace {

const char kAtom10[] = "http://www.w3.org/2005/Atom";

int32_t atom_id(void *element)
{
    return FeedXml_ElementId(element, ATOM_VOCABULARY, XmlVocab_Lookup(DOCTYPE_ATOM, 0));
}

// An element of the Atom 1.0 namespace that the Atom tables do not name.
int is_atom10(void *element, const char *local)
{
    const ElementNode *e = (const ElementNode *)element;
    // An element without a namespace declaration, or whose declaration has no URI, cannot match.
    if (!e->ns || !e->ns->uri)
        return 0;
    Heap_Lock(e->ns->uri);
    int same = Str_Equal(Atom_Text(e->ns->uri), Atom_Length(e->ns->uri), kAtom10, (int32_t)sizeof kAtom10 - 1);
    Heap_Unlock(e->ns->uri);
    NameText t;
    // When the namespace differs, the name text is not fetched at all, so QName_EndText below runs
    // only after a successful QName_Text.
    if (!same || !QName_Text(&e->name, 1, &t))
        return 0;
    same = Str_Equal(t.text, t.length, local, (int32_t)strlen(local));
    QName_EndText(&e->name, 1);
    return same;
}

// Opens items as their source elements are entered; their contents are added later by atom_leave.
// Only the first feed element counts, and an entry counts only after it and outside another entry.
int atom_enter(ParseSession *s, void *element)
{
    FeedConversion *c = FeedConversion_Of(s);
    int32_t id = atom_id(element);
    if (id == ATOM_EL_FEED && !c->feed_source) {
        if (!FeedView_AddItem(&c->view, nullptr, FEED_ITEM_FEED, element, &c->feed_item))
            return 0;
        c->current_item = c->feed_item;
        c->feed_source = c->current_source = element;
        c->scope = FEED_SCOPE_FEED;
    } else if (id == ATOM_EL_ENTRY && c->feed_source && c->scope != FEED_SCOPE_ITEM) {
        // The feed's item has to be finished before the entry is added, because finishing it
        // clears current_item, current_source and scope, which are set for the entry just below.
        if (!FeedConversion_FinishFeedItem(s))
            return 0;
        if (!FeedView_AddItem(&c->view, c->feed_item, FEED_ITEM_ENTRY, element, &c->current_item))
            return 0;
        c->current_source = element;
        c->scope = FEED_SCOPE_ITEM;
    }
    return 1;
}

// The media type of a content's "type": a media type name, or Atom 1.0's short names.
int32_t content_type(FeedConversion *c, void *element)
{
    // Without a type attribute the content is plain text.
    int32_t offset = 0, length = 0;
    if (!Attr_FindOnElement(&c->source->tree, element, "type", 4, VOCABULARY_UNKNOWN, &offset, &length))
        return MEDIA_TEXT_PLAIN;
    // The attribute is found as an offset, and the pointer made from it is valid only until the
    // unlock, so the lookup by name has to happen before that. "xhtml" is matched here, while
    // "text/html" goes to the media type table.
    const char *base = Document_LockText(&c->source->tree);
    const char *v = base + offset;
    Str_Trim(&v, &length);
    int32_t type = Str_Equal(v, length, "text", 4)    ? MEDIA_TEXT_PLAIN
                   : Str_Equal(v, length, "html", 4)  ? MEDIA_TEXT_HTML
                   : Str_Equal(v, length, "xhtml", 5) ? MEDIA_XHTML
                                                      : MediaTypes_Lookup(&c->engine->media_types, v, length, MEDIA_BY_NAME);
    Document_UnlockText(&c->source->tree);
    return type;
}

// Collects the attributes first and adds the link afterwards, since href, rel and media can come
// in any order. A link without rel counts as alternate, and one without a usable media attribute
// suits all media.
int atom_link(ParseSession *s, void *element)
{
    FeedConversion *c = FeedConversion_Of(s);
    int32_t relation = FEED_REL_ALTERNATE;
    uint32_t media = FEED_MEDIA_ALL;
    intptr_t flag = 0;
    Atom url = nullptr;
    int ok = FeedConversion_EachAttribute(s, element, [&](const AttributeRecord *record, const char *v, int32_t n) {
        NameText name;
        if (!QName_Text(&record->name, 0, &name))
            return 1;
        int went = 1;
        if (Str_Equal(name.text, name.length, "href", 4)) {
            went = FeedConversion_TakeUrl(s, v, n, &url, &flag);
        } else if (Str_Equal(name.text, name.length, "rel", 3)) {
            // The value is compared without regard to case; one outside these four, such as
            // "self", gives FEED_REL_OTHER.
            relation = Str_EqualNoCase(v, n, "alternate", 9) ? FEED_REL_ALTERNATE
                       : Str_EqualNoCase(v, n, "start", 5)   ? FEED_REL_START
                       : Str_EqualNoCase(v, n, "next", 4)    ? FEED_REL_NEXT
                       : Str_EqualNoCase(v, n, "prev", 4)    ? FEED_REL_PREV
                                                             : FEED_REL_OTHER;
        } else if (Str_Equal(name.text, name.length, "media", 5) && record->ns && record->ns->uri) {
            Heap_Lock(record->ns->uri);
            // The media attribute counts only if its namespace URI is "x"; otherwise the default
            // for all media stays.
            if (Str_Equal(Atom_Text(record->ns->uri), Atom_Length(record->ns->uri), "x", 1))
                media = Media_Matches(v, n);
            Heap_Unlock(record->ns->uri);
        }
        QName_EndText(&record->name, 0);
        return went;
    });
    // A missing or unresolved href leaves url null: no link is added, and this still counts as
    // success.
    if (ok && url)
        ok = FeedConversion_AddUrlLink(s, c->current_item, url, flag, relation, media, nullptr);
    // The reference from resolving the URL is dropped here, also when adding the link failed.
    if (url)
        Atom_AddRef(url, -1);
    return ok;
}

// Does its work on leaving an element, because the walk does not leave one the feed builder still
// has open, so its text is whole by then. Returns 0 only for failures that end the walk.
int atom_leave(ParseSession *s, void *element)
{
    FeedConversion *c = FeedConversion_Of(s);
    int32_t id = atom_id(element);
    int scope = c->scope;
    if (id == ATOM_EL_ENTRY) {
        // Only the entry that opened the current item closes it; the end of an entry nested in it
        // is passed over.
        return element == c->current_source && scope == FEED_SCOPE_ITEM ? FeedConversion_CloseItem(s) : 1;
    }
    if (id == ATOM_EL_FEED)
        return element == c->feed_source ? FeedConversion_FinishFeedItem(s) : 1;
    if (scope != FEED_SCOPE_FEED && scope != FEED_SCOPE_ITEM)
        return 1;
    if (id == ATOM_EL_LINK)
        return atom_link(s, element);
    // The same element can mean different things in the feed and in an entry. A kind of 0 drops
    // it: a tagline gives a summary only for the feed, a summary element only for an entry.
    int is_feed = scope == FEED_SCOPE_FEED;
    int kind = 0, role = 0;   // 1 text, 2 date, 3 content
    switch (id) {
    case ATOM_EL_TITLE: kind = 1, role = FEED_ROLE_TITLE; break;
    case ATOM_EL_TAGLINE: kind = is_feed ? 1 : 0, role = FEED_ROLE_SUMMARY; break;
    case ATOM_EL_SUMMARY: kind = is_feed ? 0 : 1, role = FEED_ROLE_SUMMARY; break;
    case ATOM_EL_COPYRIGHT: kind = is_feed ? 1 : 0, role = FEED_ROLE_COPYRIGHT; break;
    case ATOM_EL_ID: kind = 1, role = FEED_ROLE_IDENTIFIER; break;
    case ATOM_EL_MODIFIED: case ATOM_EL_UPDATED: kind = 2, role = FEED_DATE_MODIFIED; break;
    case ATOM_EL_ISSUED: case ATOM_EL_PUBLISHED: kind = is_feed ? 0 : 2, role = FEED_DATE_ISSUED; break;
    case ATOM_EL_CREATED: kind = is_feed ? 0 : 2, role = FEED_DATE_CREATED; break;
    case ATOM_EL_CONTENT: kind = is_feed ? 0 : 3; break;
    default:
        // The subtitle has no id in the Atom tables, so it is recognised by namespace and name,
        // and stored as the tagline would be.
        if (is_feed && is_atom10(element, "subtitle"))
            kind = 1, role = FEED_ROLE_SUMMARY;
        break;
    }
    if (!kind)
        return 1;
    HandleString text;
    if (!FeedConversion_Text(s, element, &text))
        return 0;
    if (!text)
        return 1;
    // The media type is needed for content alone. For dates, role carries a FEED_DATE value
    // instead of a FEED_ROLE one.
    int32_t media = kind == 3 ? content_type(c, element) : 0;
    const char *t = (const char *)Heap_Lock(text);
    int32_t n = HStr_Length(text);
    int ok = kind == 1   ? FeedView_AddText(&c->view, c->current_item, t, n, role, c->text_store)
             : kind == 2 ? FeedView_AddDate(&c->view, c->current_item, t, n, role, c->text_store)
                         : FeedView_AddContent(&c->view, c->current_item, t, n, media, FEED_CONTENT_FRAME,
                                               c->text_store);
    // The handle stayed locked while the view took in the text; it is then freed here whatever the
    // result was.
    Heap_Unlock(text);
    Heap_FreeHandleAndBlock(text);
    return ok;
}

}  // namespace

// Serves as the begin function of Atom feeds, so the document passed in must be the feed, whose
// session builder is a FeedXmlBuilder, and not the view.
int AtomView_Open(PageDocument *feed)
{
    FeedBuilders *b = feed_owner_of(feed->session.builder);
    return open_view(feed, &b->atom_view_type);
}

int RssView_Open(PageDocument *feed)
{
    FeedBuilders *b = feed_owner_of(feed->session.builder);
    return open_view(feed, &b->rss_view_type);
}

// Both view builders start here, the RSS one too. The feed is the document before the view in the
// same holder, and both trees must already have a root.
int AtomView_Start(ParseSession *s, DocumentBuilder *b, LoadHandle *, PageDocument *pd, DocumentTree *tree, int)
{
    FeedConversion *c = FeedConversion_Of(s);
    // Cleared before the first test that can fail, so after an early return text_store is null and
    // AtomView_End has nothing to free.
    std::memset(c, 0, sizeof *c);
    PageDocument *src = pd ? pd->previous : nullptr;
    if (!src || !tree || !tree->heap.root || !src->tree.heap.root)
        return 0;
    FeedBuilders *owner = owner_of(b);
    c->engine = b->engine;
    c->source = src;
    c->view = FeedView{tree, NamespaceRegistry_Vocabulary(b->vocabularies, FEED_VIEW_VOCABULARY)};
    tree->mode = 0;
    tree->mark = TREE_NO_MARK;
    tree->last_node = tree->heap.root;
    tree->last_mode = 0;
    tree->flags |= TREE_LAST_NODE_VALID;
    if (!c->view.kinds || !(c->text_store = FeedView_NewTextStore(&c->view)))
        return 0;
    // Starts at the feed's root, which is why FeedConversion_Walk takes leaving the root as the
    // end.
    NodeHeap_StartCursor(&src->tree.heap, src->tree.heap.root, &c->cursor);
    c->wanted_media = owner->wanted_media;
    return 1;
}

// One step of a conversion: 0 asks for another call, anything else is final. Atom and RSS share it
// and differ in the two callbacks.
uint32_t FeedConversion_Step(ParseSession *s, int (*enter)(ParseSession *, void *),
                             int (*leave)(ParseSession *, void *))
{
    FeedConversion *c = FeedConversion_Of(s);
    // A cleared session, as AtomView_End leaves it, has no source and counts as finished.
    if (!c->source)
        return BUILD_FINISHED;
    DocumentTree *view = c->view.tree, *src = &c->source->tree;
    // Tried at each step, because the feed's charset may still be -1 when the view starts; once
    // the view has one, it is kept.
    if (view->charset < 0)
        view->charset = src->charset;
    if (view->source_charset < 0)
        view->source_charset = src->source_charset;
    if (!FeedConversion_Walk(s, enter, leave))
        return 0;
    return FeedConversion_Close(s);
}

uint32_t AtomView_Step(ParseSession *s) { return FeedConversion_Step(s, atom_enter, atom_leave); }

// Walks no further: with the done flag set, the next step finds the loop finished and goes on to
// FeedConversion_Close.
int AtomView_Finish(ParseSession *s)
{
    FeedConversion_Of(s)->flags |= FEED_WALK_DONE;
    return 1;
}

// Used for both end and abort. Clearing the session makes a second call find no text store.
void AtomView_End(ParseSession *s)
{
    FeedConversion *c = FeedConversion_Of(s);
    if (c->text_store)
        FeedView_FreeTextStore(&c->view, c->text_store);
    std::memset(c, 0, sizeof *c);
}

// ---------------------------------------------------------------- the builders and the context

namespace {

// Without a view_begun callback the view simply begins. The address of this function also marks a
// document as a view for FeedBuilders_IsView, so both view types have to keep it as their begin.
int view_begin(PageDocument *pd)
{
    FeedBuilders *b = owner_of(pd->session.builder);
    return !b->view_begun || b->view_begun(pd);
}

// The three feed builders differ in start, type lookup and element start, and share
// FeedXml_EndElement. They are given the address of the owner's step budget, not its value.
void init_feed_builder(FeedXmlBuilder *f, FeedBuilders *owner, EngineContext *engine, BuilderStartFn start,
                       BuilderHookFactoryFn type_for, XmlElementStartFn element_start)
{
    MarkupTables *tables = engine->markup;
    XmlDocumentBuilder_Init(&f->xml, engine, &tables->xml_decoder, &engine->loader_params,
                            &engine->registries.namespaces, &owner->step_budget, &tables->dialects[0]);
    f->xml.base.start = start;
    f->xml.base.hook_factory = type_for;
    f->xml.element_start = element_start;
    f->xml.element_end = FeedXml_EndElement;
    f->owner = owner;
}

// The two view builders differ in their step alone; ending and aborting are the same call.
void init_view_builder(FeedViewBuilder *v, FeedBuilders *owner, EngineContext *engine, BuilderStepFn step)
{
    DocumentBuilder_InitBase(&v->base, engine, nullptr, &engine->loader_params, &engine->registries.namespaces,
                             &owner->step_budget);
    v->base.start = AtomView_Start;
    v->base.step = step;
    v->base.finish = AtomView_Finish;
    v->base.end = AtomView_End;
    v->base.abort = AtomView_End;
    v->owner = owner;
}

}  // namespace

// The structure points into itself afterwards: each builder to its owner, each type record to its
// builder. It must therefore stay at this address and not be copied. Returns 0, with everything
// zeroed, when the engine has no markup tables.
int FeedBuilders_Init(FeedBuilders *b, EngineContext *engine)
{
    std::memset(b, 0, sizeof *b);
    if (!engine || !engine->markup || !engine->markup->dialects)
        return 0;
    // Negative, so FeedConversion_Walk runs without a time limit until a budget is set.
    b->step_budget = -1;
    b->wanted_media = FEED_DEFAULT_WANTED_MEDIA;
    init_feed_builder(&b->rdf, b, engine, FeedXml_StartRdf, FeedXml_RdfTypeFor, FeedXml_CreateElement);
    init_feed_builder(&b->rss, b, engine, FeedXml_StartRss, FeedXml_RssTypeFor, FeedXml_CreateElement);
    init_feed_builder(&b->atom, b, engine, FeedXml_StartAtom, FeedXml_AtomTypeFor, FeedXml_CreateAtomElement);
    init_view_builder(&b->atom_view, b, engine, AtomView_Step);
    init_view_builder(&b->rss_view, b, engine, RssView_Step);
    b->rdf_type = PageDocType{&b->rdf.xml.base, RssView_Open, AtomView_NodeSize, nullptr};
    b->rss_type = PageDocType{&b->rss.xml.base, RssView_Open, AtomView_NodeSize, nullptr};
    b->atom_type = PageDocType{&b->atom.xml.base, AtomView_Open, AtomView_NodeSize, nullptr};
    b->atom_view_type = PageDocType{&b->atom_view.base, view_begin, FeedView_NodeSize, nullptr};
    b->rss_view_type = PageDocType{&b->rss_view.base, view_begin, FeedView_NodeSize, nullptr};
    return 1;
}

// Null when memory runs out or the builders cannot be set up; the block is freed in the second
// case.
FeedParseContext *FeedParseContext_Create(EngineContext *engine)
{
    FeedParseContext *c = (FeedParseContext *)Heap_Alloc((int64_t)sizeof(FeedParseContext));
    if (!c)
        return nullptr;
    std::memset(c, 0, sizeof *c);
    if (!FeedBuilders_Init(&c->builders, engine)) {
        Heap_Free(c);
        return nullptr;
    }
    c->engine = engine;
    // The trees' settings block: the default vocabulary, then the tab width. The pool points to it
    // inside this context, and the holder to the pool, so the context must outlive its documents
    // and stay in place.
    c->tree_settings[0] = (intptr_t)NamespaceRegistry_Vocabulary(&engine->registries.namespaces, VOCABULARY_UNKNOWN);
    c->tree_settings[1] = 8;
    c->pool.settings = c->tree_settings;
    Holder_Init(&c->holder, &c->pool, nullptr);
    return c;
}

static void close_documents(FeedParseContext *c)
{
    // Documents are closed before the load they were opened on is stopped and released. Clearing
    // resource lets a second call pass without releasing it twice.
    PageDoc_CloseAll(&c->holder);
    if (c->resource) {
        LoadHandle_Stop(c->resource);
        LoadHandle_Release(c->resource);
    }
    c->resource = nullptr;
}

void FeedParseContext_Destroy(FeedParseContext *c)
{
    if (!c)
        return;
    close_documents(c);
    Heap_Free(c);
}

// Replaces whatever was open before; a null load just closes it and gives 0. The load is stored
// without adding a reference, yet close_documents releases it, so the caller hands over its own,
// even if opening fails.
int FeedContext_Open(FeedParseContext *c, LoadHandle *load)
{
    close_documents(c);
    if (!load)
        return 0;
    c->resource = load;
    int32_t type = LoadHandle_GetContentType(load);
    // Any content type other than RDF and Atom is taken as RSS.
    const PageDocType *t = type == MEDIA_RDF_XML   ? &c->builders.rdf_type
                           : type == MEDIA_ATOM_XML ? &c->builders.atom_type
                                                    : &c->builders.rss_type;
    return PageDoc_Open(&c->holder, load, t);
}

int FeedBuilders_IsView(const PageDocument *pd) { return pd && pd->type && pd->type->begin == view_begin; }

// The current document is a view only if another precedes it. While the feed stands alone this
// gives null, and so does FeedContext_Feed, which reaches the feed through the view.
PageDocument *FeedContext_View(FeedParseContext *c)
{
    PageDocument *pd = c->holder.current;
    return pd && pd->previous ? pd : nullptr;
}

PageDocument *FeedContext_Feed(FeedParseContext *c)
{
    PageDocument *view = FeedContext_View(c);
    return view ? view->previous : nullptr;
}
