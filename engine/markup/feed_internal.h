// feed_internal.h: what the Atom and RSS conversions share (feed_builders.cpp).
#pragma once

#include "engine/base/strings.h"
#include "engine/markup/feed_builders.h"
#include "engine/markup/names.h"

// Walks the feed's tree from the cursor, handing each element met to
// enter or leave, as far as the feed is built (0: go on in a later step)
// or to its end (1; FEED_CONVERSION_FAILED set when a handler failed).
int FeedConversion_Walk(ParseSession *s, int (*enter)(ParseSession *, void *), int (*leave)(ParseSession *, void *));
// The walk's end: the view is complete. The step's answer.
uint32_t FeedConversion_Close(ParseSession *s);
// One step of a conversion: the view takes the feed's charsets, the walk
// goes as far as the feed is built, and the view is closed at its end.
uint32_t FeedConversion_Step(ParseSession *s, int (*enter)(ParseSession *, void *),
                             int (*leave)(ParseSession *, void *));
void FeedConversion_SetLastNode(FeedConversion *c, void *node);
// Builds the feed item's page once, gives the frame the feed's title: 1 or 0.
int FeedConversion_FinishFeedItem(ParseSession *s);
// Builds the current item's page and closes it: 1 or 0.
int FeedConversion_CloseItem(ParseSession *s);
// The element's text content (null: none): 1, or 0 out of memory.
int FeedConversion_Text(ParseSession *s, void *element, HandleString *out);
// Resolves a URL text of the feed (*url null: empty or not resolvable);
// FEED_LINK_NOT_FOLLOWED joins *flag for a link the view will not follow.
// 1, or 0 out of memory.
int FeedConversion_ResolveUrl(ParseSession *s, const char *text, int32_t length, Atom *url, intptr_t *flag);
int FeedConversion_AddUrlLink(ParseSession *s, void *item, Atom url, intptr_t flag, int32_t relation, uint32_t media,
                              void **out);

// A URL attribute met again replaces the one held: drops *url (when set),
// then resolves the text into it as FeedConversion_ResolveUrl does.
inline int FeedConversion_TakeUrl(ParseSession *s, const char *text, int32_t length, Atom *url, intptr_t *flag)
{
    if (*url)
        Atom_AddRef(*url, -1);
    return FeedConversion_ResolveUrl(s, text, length, url, flag);
}

// Hands each attribute of the element, its value trimmed, to
// visit(record, value, length) while the visits answer 1: 1, or 0 when
// one answered 0.
template <typename Visit>
int FeedConversion_EachAttribute(ParseSession *s, void *element, Visit visit)
{
    AttrIterator it;
    const AttributeRecord *record;
    const char *value;
    int32_t n;
    int ok = 1;
    Attr_IterBegin(&it, &FeedConversion_Of(s)->source->tree, ((ElementNode *)element)->attributes);
    while (ok && Attr_IterNext(&it, &record, &value, &n)) {
        Str_Trim(&value, &n);
        ok = visit(record, value, n);
    }
    Attr_IterEnd(&it);
    return ok;
}
