// rss_view.cpp: the RSS and RDF feeds' conversion into a feed view.
#include <cstring>

#include "engine/core/engine_context.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/feed_internal.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/xml_vocab.h"
#include "engine/net/media_type.h"

namespace {

// Turns RSS and RDF elements into the items, texts, dates and links of a feed view. RssView_Step
// gives FeedConversion_Step two callbacks: RssView_Enter opens the feed and its items and reads
// what stands in attributes, and RssView_Leave reads an element's text once it is complete and
// adds it to the current item. Both share the FeedConversion, whose feed_source, current_source,
// current_item and scope say where the walk stands. They return 1 to go on, also for elements they
// ignore, and 0 on failure.
int32_t rss_id(void *e) { return FeedXml_ElementId(e, RSS_VOCABULARY, XmlVocab_Lookup(DOCTYPE_RSS091, 0)); }
int32_t other_id(void *e, int32_t vocabulary, int32_t type)
{
    return FeedXml_ElementId(e, vocabulary, XmlVocab_Lookup(type, 0));
}

// 1 when the element is an HTML link (XHTML's, or one of no known vocabulary).
int is_html_link(void *element)
{
    const ElementNode *e = (const ElementNode *)element;
    int32_t index = QName_Index(&e->name);
    if (index != XHTML_VOCABULARY && index != VOCABULARY_UNKNOWN)
        return 0;
    // The text is borrowed: each successful QName_Text needs a QName_EndText with the same flag,
    // after the comparison.
    NameText t;
    if (!QName_Text(&e->name, 1, &t))
        return 0;
    int link = Str_Equal(t.text, t.length, "link", 4);
    QName_EndText(&e->name, 1);
    return link;
}

int name_is(const AttributeRecord *record, const char *name)
{
    NameText t;
    if (!QName_Text(&record->name, 0, &t))
        return 0;
    int same = Str_Equal(t.text, t.length, name, (int32_t)strlen(name));
    QName_EndText(&record->name, 0);
    return same;
}

// Gathers the attributes first, as they may come in any order, and then adds the link with its
// type and length. Without a url nothing is added, which is not an error.
int enclosure(ParseSession *s, void *element)
{
    FeedConversion *c = FeedConversion_Of(s);
    int32_t length = -1, type = -1;
    intptr_t flag = FEED_LINK_ENCLOSURE;
    Atom url = nullptr;
    int ok = FeedConversion_EachAttribute(s, element, [&](const AttributeRecord *record, const char *v, int32_t m) {
        if (name_is(record, "length")) {
            int64_t number = 0;
            // Reads leading digits and clamps at 0x7fffffff; the 64-bit number leaves room for the
            // multiplication before each clamp. "12ab" gives 12, "99999999999" gives 2147483647,
            // and text without a leading digit gives -1, so no length is stored.
            int32_t i = 0;
            for (; i < m && v[i] >= '0' && v[i] <= '9'; i++)
                if ((number = number * 10 + (v[i] - '0')) > 0x7fffffff)
                    number = 0x7fffffff;
            length = i > 0 ? (int32_t)number : -1;
        } else if (name_is(record, "type")) {
            type = m > 0 ? MediaTypes_Lookup(&c->engine->media_types, v, m, MEDIA_BY_NAME) : -1;
        } else if (name_is(record, "url")) {
            return FeedConversion_TakeUrl(s, v, m, &url, &flag);
        }
        return 1;
    });
    void *link = nullptr;
    if (ok && url)
        ok = FeedConversion_AddUrlLink(s, c->current_item, url, flag, FEED_REL_ENCLOSURE, FEED_MEDIA_ALL, &link);
    if (url)
        Atom_AddRef(url, -1);
    // Type and length are attached to the link itself, so they have to wait until it exists.
    if (ok && link && type >= 0)
        ok = FeedView_AddInteger(&c->view, link, type, FEED_INTEGER_TYPE);
    if (ok && link && length >= 0)
        ok = FeedView_AddInteger(&c->view, link, length, FEED_INTEGER_LENGTH);
    return ok;
}

// Whether a token list holds the word (no case).
int has_token(const char *v, int32_t n, const char *word)
{
    int32_t w = (int32_t)strlen(word);
    for (int32_t i = 0; i < n;) {
        while (i < n && (uint8_t)v[i] <= ' ')
            i++;
        int32_t start = i;
        while (i < n && (uint8_t)v[i] > ' ')
            i++;
        // Trailing spaces end in an empty word, which the first test drops. Whole words are
        // compared, so "alternates" is no match for "alternate".
        if (i > start && Str_EqualNoCase(v + start, i - start, word, w))
            return 1;
    }
    return 0;
}

// Adds an HTML link element as the current item's alternate link. The conditions are checked after
// the last attribute, since rel, type and href may come in any order.
int html_link(ParseSession *s, void *element)
{
    FeedConversion *c = FeedConversion_Of(s);
    uint32_t media = FEED_MEDIA_ALL;
    int alternate = 0, stylesheet = 0;
    int32_t type = -1;
    intptr_t flag = 0;
    Atom url = nullptr;
    int ok = FeedConversion_EachAttribute(s, element, [&](const AttributeRecord *record, const char *v, int32_t m) {
        if (name_is(record, "href")) {
            return FeedConversion_TakeUrl(s, v, m, &url, &flag);
        } else if (name_is(record, "media")) {
            media = Media_Matches(v, m);
        } else if (name_is(record, "rel")) {
            alternate = has_token(v, m, "alternate");
            stylesheet = has_token(v, m, "stylesheet");
        } else if (name_is(record, "type")) {
            if (!ContentType_Parse(&c->engine->media_types, v, m, &type, nullptr))
                type = -1;
        }
        return 1;
    });
    // Needs rel "alternate" without "stylesheet" and a type of the HTML class. A link that fails
    // this is passed over and ok stays 1; a missing type fails too, as it stays -1.
    if (ok && url && alternate && !stylesheet && type >= 0 &&
        MediaTypes_HasClass(&c->engine->media_types, type, MEDIA_CLASS_HTML))
        ok = FeedConversion_AddUrlLink(s, c->current_item, url, flag, FEED_REL_ALTERNATE, media, nullptr);
    if (url)
        Atom_AddRef(url, -1);
    return ok;
}

// Opens an item, image or text input of the channel.
int open_item(ParseSession *s, void *element, intptr_t flag, int32_t scope)
{
    FeedConversion *c = FeedConversion_Of(s);
    // Items before the channel are ignored, and so is one nested in another open item. An empty
    // current_source is accepted: in RSS 1.0 the items stand beside the channel, not within it.
    if (!c->feed_source || (c->current_source && c->current_source != c->feed_source))
        return 1;
    // The feed's own item has to be finished before a child item is opened.
    if (!RssView_FinishFeedItem(s))
        return 0;
    if (!FeedView_AddItem(&c->view, c->feed_item, flag, element, &c->current_item))
        return 0;
    c->scope = scope;
    // RssView_Leave compares against this element, so an ignored element's end doesn't close the
    // open item.
    c->current_source = element;
    return RssView_AddAbout(s, element);
}

}  // namespace

// Guesses HTML from equal, nonzero counts of the two angle brackets; their order isn't checked.
// "<b>x</b>" has two of each and is HTML, "a < b" has one and none and is plain, and empty text is
// plain.
int32_t RssView_TextKind(const char *text, int32_t length)
{
    int64_t open = 0, close = 0;
    for (int32_t i = 0; i < length; i++) {
        open += text[i] == '<';
        close += text[i] == '>';
    }
    return open > 0 && open == close ? MEDIA_TEXT_HTML : MEDIA_TEXT_PLAIN;
}

// Stores the element's rdf:about values, at most four, as identifiers of the current item. Without
// a current item there is nothing to do.
int RssView_AddAbout(ParseSession *s, void *element)
{
    FeedConversion *c = FeedConversion_Of(s);
    if (!c->current_item)
        return 1;
    // The values are copied out first: adding nodes may not run under the feed's locked text.
    HandleString values[4] = {};
    int count = 0;
    int ok = FeedConversion_EachAttribute(s, element, [&](const AttributeRecord *record, const char *v, int32_t m) {
        if (QName_Index(&record->name) != RDF_VOCABULARY || !record->name.name ||
            (int16_t)((const KeywordRow *)record->name.name)->id != RDF_AT_ABOUT || m <= 0 || count == 4)
            return 1;
        // A failed copy still takes its place in the array as null and stops the walk; the loop
        // below therefore tests each value.
        return (values[count++] = HStr_Create(v, m)) != nullptr ? 1 : 0;
    });
    // Runs over every copy even after a failure, so that each handle is freed.
    for (int i = 0; i < count; i++) {
        if (ok && values[i]) {
            ok = FeedView_AddText(&c->view, c->current_item, (const char *)Heap_Lock(values[i]),
                                  HStr_Length(values[i]), FEED_ROLE_IDENTIFIER, c->text_store);
            Heap_Unlock(values[i]);
        }
        if (values[i])
            Heap_FreeHandleAndBlock(values[i]);
    }
    return ok;
}

int RssView_FinishFeedItem(ParseSession *s) { return FeedConversion_FinishFeedItem(s); }

int RssView_Enter(ParseSession *s, void *element)
{
    FeedConversion *c = FeedConversion_Of(s);
    int32_t id = rss_id(element);
    switch (id) {
    case RSS_EL_CHANNEL:
    case RSS_EL_CHANNEL_RDF:
        // The first channel becomes the feed; later ones are ignored.
        if (c->feed_source)
            return 1;
        if (!FeedView_AddItem(&c->view, nullptr, FEED_ITEM_FEED, element, &c->feed_item))
            return 0;
        // Until an item opens, the channel is its own current item, so its title, links and dates
        // land on the feed.
        c->feed_source = c->current_source = element;
        c->current_item = c->feed_item;
        c->scope = FEED_SCOPE_FEED;
        return RssView_AddAbout(s, element);
    case RSS_EL_ITEM: return open_item(s, element, FEED_ITEM_ENTRY, FEED_SCOPE_ITEM);
    case RSS_EL_IMAGE: return open_item(s, element, FEED_ITEM_IMAGE, FEED_SCOPE_IMAGE);
    // Shares the image's item kind; the scope is what tells the two apart afterwards.
    case RSS_EL_TEXTINPUT: return open_item(s, element, FEED_ITEM_IMAGE, FEED_SCOPE_TEXTINPUT);
    case RSS_EL_ENCLOSURE: return c->scope == FEED_SCOPE_ITEM ? enclosure(s, element) : 1;
    default: break;
    }
    // Tried after the RSS names, and not within an image or text input.
    if ((c->scope == FEED_SCOPE_FEED || c->scope == FEED_SCOPE_ITEM) && is_html_link(element))
        return html_link(s, element);
    return 1;
}

// Works in two steps: the element's name and the scope decide what to store, and only then is the
// text fetched. An element that doesn't fit the scope, such as a guid outside an item, costs no
// text copy.
int RssView_Leave(ParseSession *s, void *element)
{
    FeedConversion *c = FeedConversion_Of(s);
    int32_t id = rss_id(element);
    int32_t scope = c->scope;
    if (id == RSS_EL_CHANNEL || id == RSS_EL_CHANNEL_RDF)
        return element == c->feed_source ? RssView_FinishFeedItem(s) : 1;
    if (id == RSS_EL_ITEM || id == RSS_EL_IMAGE || id == RSS_EL_TEXTINPUT) {
        // Closes an item just for the element that opened it; the end of an ignored, nested one
        // falls out here.
        if (element != c->current_source || scope == FEED_SCOPE_NONE || scope == FEED_SCOPE_FEED)
            return 1;
        if (id != RSS_EL_ITEM && !(c->flags & FEED_ITEM_BUILT))
            return 1;
        return FeedConversion_CloseItem(s);
    }
    if (scope == FEED_SCOPE_NONE || !c->current_item)
        return 1;
    enum { NOTHING, TEXT, DATE, CONTENT, DESCRIPTION, LINK, IMAGE_URL } what = NOTHING;
    int32_t role = 0;
    switch (id) {
    case RSS_EL_COPYRIGHT: if (scope == FEED_SCOPE_FEED) what = TEXT, role = FEED_ROLE_COPYRIGHT; break;
    case RSS_EL_LANGUAGE: if (scope == FEED_SCOPE_FEED) what = TEXT, role = FEED_ROLE_LANGUAGE; break;
    case RSS_EL_DESCRIPTION: what = DESCRIPTION; break;
    case RSS_EL_GUID: if (scope == FEED_SCOPE_ITEM) what = TEXT, role = FEED_ROLE_IDENTIFIER; break;
    case RSS_EL_LAST_BUILD_DATE: if (scope != FEED_SCOPE_ITEM) what = DATE, role = FEED_DATE_MODIFIED; break;
    case RSS_EL_PUB_DATE: what = DATE, role = FEED_DATE_ISSUED; break;
    // Relies on the order of the scope values: FEED_SCOPE_IMAGE and those below it take a link. A
    // new scope must be placed with this in mind.
    case RSS_EL_LINK: if (scope <= FEED_SCOPE_IMAGE) what = LINK; break;
    case RSS_EL_TITLE: what = TEXT, role = FEED_ROLE_TITLE; break;
    case RSS_EL_URL: if (scope == FEED_SCOPE_IMAGE) what = IMAGE_URL; break;
    default:
        if (other_id(element, CONTENT_VOCABULARY, DOCTYPE_CONTENT) == CONTENT_EL_ENCODED) {
            what = CONTENT;
        } else {
            switch (other_id(element, DUBLIN_CORE_VOCABULARY, DOCTYPE_DUBLIN_CORE)) {
            case DC_EL_DATE: what = DATE, role = FEED_DATE_ISSUED; break;
            case DC_EL_LANGUAGE: what = TEXT, role = FEED_ROLE_LANGUAGE; break;
            case DC_EL_RIGHTS: what = TEXT, role = FEED_ROLE_COPYRIGHT; break;
            default: break;
            }
        }
        break;
    }
    if (what == NOTHING)
        return 1;
    HandleString text;
    if (!FeedConversion_Text(s, element, &text))
        return 0;
    // Success without a text means there is nothing to store.
    if (!text)
        return 1;
    // t stays valid while the handle is locked, so the cases below break instead of returning; the
    // unlock and free after the switch must be reached.
    const char *t = (const char *)Heap_Lock(text);
    int32_t n = HStr_Length(text);
    int ok = 1;
    switch (what) {
    case TEXT: ok = FeedView_AddText(&c->view, c->current_item, t, n, role, c->text_store); break;
    case DATE: ok = FeedView_AddDate(&c->view, c->current_item, t, n, role, c->text_store); break;
    case CONTENT:
        ok = FeedView_AddContent(&c->view, c->current_item, t, n, MEDIA_TEXT_HTML, FEED_CONTENT_FRAME, c->text_store);
        break;
    case DESCRIPTION:
        // A description that looks like HTML is stored as fallback content, and plain text as the
        // summary.
        ok = RssView_TextKind(t, n) == MEDIA_TEXT_HTML
                 ? FeedView_AddContent(&c->view, c->current_item, t, n, MEDIA_TEXT_HTML, FEED_CONTENT_FALLBACK,
                                       c->text_store)
                 : FeedView_AddText(&c->view, c->current_item, t, n, FEED_ROLE_SUMMARY, c->text_store);
        break;
    case LINK:
    case IMAGE_URL: {
        intptr_t flag = what == LINK ? 0 : FEED_LINK_IMAGE;
        Atom url = nullptr;
        // May succeed without a URL; the element is then passed over without an error.
        ok = FeedConversion_ResolveUrl(s, t, n, &url, &flag);
        if (ok && url)
            ok = FeedConversion_AddUrlLink(s, c->current_item, url, flag,
                                           what == LINK ? FEED_REL_ALTERNATE : FEED_REL_IMAGE, FEED_MEDIA_ALL, nullptr);
        if (url)
            Atom_AddRef(url, -1);
        break;
    }
    default: break;
    }
    Heap_Unlock(text);
    Heap_FreeHandleAndBlock(text);
    return ok;
}

uint32_t RssView_Step(ParseSession *s) { return FeedConversion_Step(s, RssView_Enter, RssView_Leave); }
