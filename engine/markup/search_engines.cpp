// search_engines.cpp: search-engine definitions and the requests built from them.
#include "engine/markup/search_engines.h"

#include "engine/base/charset_text.h"
#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/base/text_matcher.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/frame_load.h"
#include "engine/net/load_request.h"
#include "engine/markup/scanner.h"
#include "engine/net/post_body.h"
#include "engine/net/url.h"

namespace {

// The data size asked for the node that is parent to the engines. Its data is not read here; the
// node serves as an anchor.
constexpr int32_t LIST_NODE_SIZE = 4;

// Id 0 stands for no node, which is what ends the walks over engines and fields.
int32_t first_child(IdTree *tree, int32_t parent) { return IdTree_Links(tree, parent).first_child; }
int32_t next_sibling(IdTree *tree, int32_t id) { return IdTree_Links(tree, id).next; }

// Walks the siblings instead of testing the id alone, so the id of a field, or of an engine
// already dropped, is not mistaken for an engine.
bool is_engine(SearchEngineList *list, int32_t id)
{
    for (int32_t e = first_child(&list->tree, list->engines); e; e = next_sibling(&list->tree, e))
        if (e == id)
            return true;
    return false;
}

// Gives a copy of the record. Changes to it are lost unless put_engine stores them, and the
// handles in it still belong to the tree, so the copy must not free them.
SearchEngine get_engine(SearchEngineList *list, int32_t id)
{
    SearchEngine e;
    IdTree_GetData(&list->tree, id, (int32_t)sizeof e, &e);
    return e;
}

void put_engine(SearchEngineList *list, int32_t id, const SearchEngine &e)
{
    IdTree_SetData(&list->tree, id, (int32_t)sizeof e, &e);
}

// Clearing the handle after the release makes a second call, or a call for a string that was not
// made, do nothing.
void free_string(HandleString *s)
{
    if (*s)
        Heap_FreeHandleAndBlock(*s);
    *s = nullptr;
}

// Compares without regard to ASCII case. Just the word has to end in a zero byte; the other text
// is a slice of the definition with its length, so "SITE>" with length 4 equals "site".
bool same_name(const char *a, int32_t length, const char *word)
{
    int32_t n = 0;
    while (word[n])
        n++;
    if (n != length)
        return false;
    for (int32_t i = 0; i < n; i++) {
        int x = (unsigned char)a[i], y = (unsigned char)word[i];
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y)
            return false;
    }
    return true;
}

// The first value of each wanted attribute of a tag.
struct Attribute {
    const char *name;
    const char *value;    // null: absent
    int32_t length;
};

// Fills in the wanted attributes, whose values must be null on entry: a value already set is kept,
// so the first of two equal names wins. The results point into the definition text and are not
// copied.
void read_attributes(const MarkupToken *token, Attribute *wanted, int count)
{
    AttributeCursor c = {token->second, token->second ? token->second_length : 0, nullptr, 0, nullptr, 0};
    while (c.remaining > 0) {
        const char *before = c.position;
        uint32_t word = 0;
        int32_t error = 0;
        // An error, an empty name or a cursor that has not moved ends the reading. Values found
        // until then stay, and the last test keeps the loop from running forever.
        if (Scanner_NextAttribute(&c, 1, 0, &word, &error) != 0 || c.name_length <= 0 || c.position <= before)
            return;
        for (int i = 0; i < count; i++)
            if (!wanted[i].value && same_name(c.name, c.name_length, wanted[i].name)) {
                // A value quoted with ' or " is taken without its quotes.
                const char *v = c.value ? c.value : "";
                int32_t n = c.value ? c.value_length : 0;
                // At least two bytes are needed, or a lone quote would match itself and give
                // length -1. A quoted abc of 5 bytes becomes 3. An attribute without "=" is
                // present but empty, which differs from the null of an absent one.
                if (n >= 2 && (v[0] == '"' || v[0] == '\'') && v[n - 1] == v[0]) {
                    v++;
                    n -= 2;
                }
                wanted[i].value = v;
                wanted[i].length = n;
            }
    }
}

// An absent, empty or unknown charset name does not fail the definition; the caller's default is
// taken.
CharsetId charset_named(const Attribute &a, CharsetId otherwise)
{
    if (!a.value || a.length <= 0)
        return otherwise;
    const CharsetDescriptor *d = Charset_FindByName(a.value, a.length);
    return d ? CharsetDescriptor_Id(d) : otherwise;
}

// Drops an engine with its fields.
void drop_engine(SearchEngineList *list, int32_t id)
{
    // The strings and the action have to be released while the node still holds their handles, so
    // the subtree goes second.
    Search_FreeEngine(list, id);
    IdTree_FreeSubtree(&list->tree, id);
    list->count--;
}

// Adds a field below an engine with copies of its name and value. The value pointer is null for
// the query field, whose text is supplied when a request is built.
int add_field(SearchEngineList *list, int32_t engine, const Attribute &name, const Attribute *value, int query)
{
    int32_t fields = 0;
    // The tree keeps no child count, so the fields are counted to hold SEARCH_FIELDS_MAX.
    for (int32_t f = first_child(&list->tree, engine); f; f = next_sibling(&list->tree, f))
        fields++;
    if (fields >= SEARCH_FIELDS_MAX)
        return SEARCH_MALFORMED;
    SearchField field{};
    field.query = query;
    field.name = HStr_Create(name.value, name.length);
    if (value && value->value)
        field.value = HStr_Create(value->value, value->length);
    // A node is made just when the strings that were asked for exist. An absent value is no
    // failure and leaves the handle null. If id is 0, both strings are still owned here and are
    // freed; after IdTree_SetData they belong to the node.
    int32_t id = field.name && (!value || !value->value || field.value)
                     ? IdTree_NewNode(&list->tree, (int32_t)sizeof field) : 0;
    if (!id) {
        free_string(&field.name);
        free_string(&field.value);
        return ST_NO_MEMORY;
    }
    IdTree_SetData(&list->tree, id, (int32_t)sizeof field, &field);
    IdTree_InsertBefore(&list->tree, engine, 0, id);
    return ST_OK;
}

// One tag of a definition: ST_OK, SEARCH_MALFORMED or ST_NO_MEMORY.
int read_tag(SearchEngineList *list, const MarkupToken *t)
{
    // An empty tag is handled like a start tag, since just the end tag is singled out.
    bool end = t->type == TOKEN_END_TAG;
    const char *name = t->first;
    int32_t n = t->first_length;
    if (same_name(name, n, "site")) {
        if (end) {
            // A closing site tag with no definition open is ignored, unlike an action, query or
            // input outside a site, which is malformed.
            if (!list->parsing)
                return ST_OK;
            int32_t id = list->parsing;
            list->parsing = 0;
            if (!get_engine(list, id).action && !list->action_read) {
                drop_engine(list, id);
                return SEARCH_MALFORMED;
            }
            return ST_OK;
        }
        // A site tag inside an open definition is skipped, and the tags after it still go to the
        // engine already open.
        if (list->parsing)
            return ST_OK;
        Attribute a[2] = {{"name", nullptr, 0}, {"SrcCharset", nullptr, 0}};
        read_attributes(t, a, 2);
        if (!a[0].value || a[0].length <= 0)
            return SEARCH_MALFORMED;
        if (list->count >= SEARCH_ENGINES_MAX)
            return SEARCH_MALFORMED;
        SearchEngine e{};
        // These defaults hold until the action and query tags change them: US-ASCII, GET and URL
        // encoding. The source charset is set here for good, since the action address and the
        // field texts are read with it.
        e.query_charset = CHARSET_US_ASCII;
        e.source_charset = charset_named(a[1], CHARSET_US_ASCII);
        e.method = SEARCH_METHOD_GET;
        e.encoding = SEARCH_ENCODING_URL;
        e.name = HStr_Create(a[0].value, a[0].length);
        // The name has no owner until the node stores it, so it is freed here if the node cannot
        // be made.
        int32_t id = e.name ? IdTree_NewNode(&list->tree, (int32_t)sizeof e) : 0;
        if (!id) {
            free_string(&e.name);
            return ST_NO_MEMORY;
        }
        put_engine(list, id, e);
        IdTree_InsertBefore(&list->tree, list->engines, 0, id);
        list->count++;
        // From here to the closing tag the id in parsing tells where action, query and input
        // belong.
        list->parsing = id;
        return ST_OK;
    }
    bool action = same_name(name, n, "action"), query = same_name(name, n, "query"),
         input = same_name(name, n, "input");
    // Unknown tags are passed over, inside a site or outside.
    if (!action && !query && !input)
        return ST_OK;
    if (!list->parsing)
        return SEARCH_MALFORMED;
    int32_t id = list->parsing;
    // A working copy: it is stored after the tag has succeeded, so a failure halfway leaves the
    // engine's record as it was.
    SearchEngine e = get_engine(list, id);
    if (action) {
        if (list->action_read)
            return ST_OK;
        Attribute a[3] = {{"url", nullptr, 0}, {"method", nullptr, 0}, {"enctype", nullptr, 0}};
        read_attributes(t, a, 3);
        if (!a[0].value || a[0].length <= 0)
            return SEARCH_MALFORMED;
        // An absent or unknown method keeps the present value. The encoding below works the same
        // way.
        if (a[1].value && same_name(a[1].value, a[1].length, "GET"))
            e.method = SEARCH_METHOD_GET;
        else if (a[1].value && same_name(a[1].value, a[1].length, "POST"))
            e.method = SEARCH_METHOD_POST;
        if (a[2].value && same_name(a[2].value, a[2].length, "URLEncoding"))
            e.encoding = SEARCH_ENCODING_URL;
        else if (a[2].value && same_name(a[2].value, a[2].length, "Text"))
            e.encoding = SEARCH_ENCODING_TEXT;
        else if (a[2].value && same_name(a[2].value, a[2].length, "Multipart"))
            e.encoding = SEARCH_ENCODING_MULTIPART;
        Atom url = nullptr;
        // There is no base address here, as the action is what later requests are built on.
        int built = Url_Build(list->schemes, nullptr, a[0].value, a[0].length, e.source_charset,
                              e.source_charset, URL_MODE_RESOLVE, 0, &url, nullptr, nullptr);
        // Lack of memory is told apart from a bad address, because the caller passes this
        // difference on.
        if (built == ST_NO_MEMORY)
            return ST_NO_MEMORY;
        if (built != ST_OK || !url)
            return SEARCH_MALFORMED;
        // The engine takes over the reference that Url_Build gave. Search_FreeEngine gives it
        // back.
        e.action = url;
        put_engine(list, id, e);
        list->action_read = 1;
        return ST_OK;
    }
    if (query) {
        if (list->query_read)
            return ST_OK;
        Attribute a[2] = {{"name", nullptr, 0}, {"charset", nullptr, 0}};
        read_attributes(t, a, 2);
        if (!a[0].value || a[0].length <= 0)
            return SEARCH_MALFORMED;
        // The query tag names the charset that the search text and the fields are converted to for
        // sending. Without a known one the engine's present charset stays.
        e.query_charset = charset_named(a[1], e.query_charset);
        // The field is added before the record is stored, so that a refused field leaves the
        // charset unchanged and query_read at 0.
        int added = add_field(list, id, a[0], nullptr, 1);
        if (added != ST_OK)
            return added;
        put_engine(list, id, e);
        list->query_read = 1;
        return ST_OK;
    }
    Attribute a[2] = {{"name", nullptr, 0}, {"value", nullptr, 0}};
    read_attributes(t, a, 2);
    if (!a[0].value || a[0].length <= 0)
        return SEARCH_MALFORMED;
    // An input without a value attribute is stored with a null value and is sent as an empty
    // string by Search_BuildQuery.
    return add_field(list, id, a[0], &a[1], 0);
}

// Appends bytes converted from one charset to another.
int append_converted(HandleString s, StrBuf *b, const char *bytes, int32_t length, CharsetId target,
                     CharsetId source)
{
    // Nothing to append counts as success, which also lets a null pointer with length 0 through.
    if (length <= 0)
        return 1;
    // Equal charsets need no conversion and the bytes are appended as they are.
    if (target == source)
        return StrBuf_AppendBytes(s, b, bytes, length);
    return StrBuf_AppendConverted(s, b, bytes, length, target, source, nullptr);
}

// A new string: the text converted.
HandleString converted(HandleString text, CharsetId target, CharsetId source)
{
    // The caller owns the result. An empty text gives an empty string, while null means lack of
    // memory.
    HandleString out = HStr_Create(nullptr, 0);
    if (!out)
        return nullptr;
    int32_t n = HStr_Length(text);
    HandleString copy = n > 0 ? HStr_Duplicate(text) : nullptr;
    if (n > 0 && !copy) {
        Heap_FreeHandleAndBlock(out);
        return nullptr;
    }
    StrBuf b;
    StrBuf_Begin(out, &b);
    int ok = 1;
    if (copy) {
        // A copy of its own: the converter may grow `out`, which moves blocks.
        char *fixed = (char *)Heap_Alloc(n);
        if (fixed) {
            // The lock is held just for the copying, so no block is locked while the output grows.
            Mem_Copy(fixed, Heap_Lock(copy), n);
            Heap_Unlock(copy);
            ok = append_converted(out, &b, fixed, n, target, source);
            Heap_Free(fixed);
        } else {
            ok = 0;
        }
        Heap_FreeHandleAndBlock(copy);
    }
    // The buffer is closed after a failure too, before the string under it is freed.
    StrBuf_End(out, &b);
    if (!ok) {
        Heap_FreeHandleAndBlock(out);
        return nullptr;
    }
    return out;
}

}  // namespace

// The registry is kept by pointer and used for the addresses built later, so it must outlive the
// list. Answers 1, or 0 when memory runs out.
int SearchList_Init(SearchEngineList *list, const SchemeRegistry *schemes)
{
    *list = SearchEngineList{};
    list->schemes = schemes;
    if (!IdTree_Init(&list->tree))
        return 0;
    list->engines = IdTree_NewNode(&list->tree, LIST_NODE_SIZE);
    if (!list->engines) {
        SearchList_Term(list);
        return 0;
    }
    return 1;
}

// May be called again, and after a half-finished SearchList_Init: the cleared record has no page
// table, and an engines id of 0 skips the walk.
void SearchList_Term(SearchEngineList *list)
{
    if (!list->tree.pages.table)
        return;
    int32_t id = list->engines ? first_child(&list->tree, list->engines) : 0;
    while (id) {
        int32_t next = next_sibling(&list->tree, id);
        // Strings and action references live outside the tree pages, so they are released one
        // engine at a time. The nodes themselves go with the pages below, without being unlinked.
        Search_FreeEngine(list, id);
        id = next;
    }
    HandleArray_FreeAll(&list->tree.pages);
    Heap_Free(list->tree.pages.table);
    *list = SearchEngineList{};
}

// Checks the list without changing it: 1 when the records, the limits and the stored count agree.
// It answers 0 while a definition is still open.
int SearchList_Check(SearchEngineList *list)
{
    int32_t count = 0;
    for (int32_t e = first_child(&list->tree, list->engines); e; e = next_sibling(&list->tree, e)) {
        SearchEngine engine = get_engine(list, e);
        if (!engine.name || (engine.method != SEARCH_METHOD_GET && engine.method != SEARCH_METHOD_POST))
            return 0;
        if (engine.encoding != SEARCH_ENCODING_URL && engine.encoding != SEARCH_ENCODING_TEXT &&
            engine.encoding != SEARCH_ENCODING_MULTIPART)
            return 0;
        int32_t fields = 0, queries = 0;
        for (int32_t f = first_child(&list->tree, e); f; f = next_sibling(&list->tree, f)) {
            SearchField field;
            IdTree_GetData(&list->tree, f, (int32_t)sizeof field, &field);
            if (!field.name || (field.query != 0 && field.query != 1))
                return 0;
            fields++;
            // The flag was just shown to be 0 or 1, so the sum is the number of query fields, and
            // more than one fails.
            queries += field.query;
        }
        if (fields > SEARCH_FIELDS_MAX || queries > 1)
            return 0;
        count++;
    }
    return count == list->count && count <= SEARCH_ENGINES_MAX && list->parsing == 0;
}

// Adds the engines of a text to the list and returns its length, or an error code with the engines
// of this text taken out again. A text without a site tag adds nothing and still succeeds.
int32_t Search_ParseDefinition(SearchEngineList *list, const char *text, int32_t length)
{
    if (!text || length < 0 || length > SEARCH_TEXT_MAX)
        return SEARCH_MALFORMED;
    list->parsing = 0;
    list->action_read = 0;
    list->query_read = 0;
    int32_t first_new = 0;
    MarkupScannerDriver driver;
    Scanner_Init(&driver, text, length, CHARSET_NONE, 1);
    int result = ST_OK;
    for (;;) {
        MarkupToken token{};
        uint32_t word = 0;
        int32_t error = 0;
        int32_t step = Scanner_NextToken(0, &driver, &token, &word, &error);
        // The end of the text and a step that gives no token both end the loop with the result so
        // far. A token of length 0 would not advance, so it ends the loop as well.
        if (step != STEP_READY || token.length <= 0)
            break;
        // The token is consumed before its type is looked at, because the continue below would
        // otherwise meet it again. Its pointers stay good, as they point into the text.
        Scanner_Window(&driver)->position += token.length;
        if (token.type != TOKEN_START_TAG && token.type != TOKEN_END_TAG && token.type != TOKEN_EMPTY_TAG)
            continue;
        bool was_parsing = list->parsing != 0;
        result = read_tag(list, &token);
        // Remembers the first engine this text opened; the undo below starts from it.
        if (!was_parsing && list->parsing && !first_new)
            first_new = list->parsing;
        if (result != ST_OK)
            break;
    }
    // The text may end without a closing site tag. The definition is then closed here by the same
    // rule as in read_tag.
    if (result == ST_OK && list->parsing) {
        int32_t id = list->parsing;
        list->parsing = 0;
        if (!get_engine(list, id).action && !list->action_read) {
            drop_engine(list, id);
            result = SEARCH_MALFORMED;
        }
    }
    if (result != ST_OK) {
        // Nothing of this text stays.
        list->parsing = 0;
        // read_tag may have dropped this engine already, hence the test. Going from it to the last
        // sibling removes just this text's engines, which depends on new engines being placed
        // after older ones.
        if (first_new && is_engine(list, first_new)) {
            int32_t id = first_new;
            while (id) {
                int32_t next = next_sibling(&list->tree, id);
                drop_engine(list, id);
                id = next;
            }
        }
        return result == ST_NO_MEMORY ? (int32_t)ST_NO_MEMORY : (int32_t)SEARCH_MALFORMED;
    }
    return length;
}

// Returns an iterator already standing on the first engine, which the caller must free. Null means
// an empty list or no memory.
SearchIterator *Search_FirstEngine(SearchEngineList *list)
{
    int32_t first = first_child(&list->tree, list->engines);
    if (!first)
        return nullptr;
    SearchIterator *it = (SearchIterator *)Heap_Alloc((int64_t)sizeof(SearchIterator));
    if (!it)
        return nullptr;
    *it = SearchIterator{};
    it->list = list;
    // Engine 0 makes Search_NextEngine begin with the first child, so both calls fill the fields
    // by the same path.
    it->engine = 0;
    if (!Search_NextEngine(it)) {
        Heap_Free(it);
        return nullptr;
    }
    return it;
}

// Copies the record's handles into the iterator without taking references, so they hold just as
// long as the engine does. At the end it answers 0 and leaves the last engine's values in place.
// The current engine must still be in the tree, since its link leads on.
int Search_NextEngine(SearchIterator *it)
{
    SearchEngineList *list = it->list;
    int32_t next = it->engine ? next_sibling(&list->tree, it->engine) : first_child(&list->tree, list->engines);
    if (!next)
        return 0;
    SearchEngine e = get_engine(list, next);
    it->engine = next;
    it->name = e.name;
    it->action = e.action;
    it->query_charset = e.query_charset;
    it->source_charset = e.source_charset;
    it->method = e.method;
    it->encoding = e.encoding;
    return 1;
}

// Releases what the engine owns and removes its fields, but leaves the engine's node and the
// list's count alone. drop_engine does the rest for a single engine, SearchList_Term for the list.
void Search_FreeEngine(SearchEngineList *list, int32_t engine)
{
    SearchEngine e = get_engine(list, engine);
    free_string(&e.name);
    if (e.action)
        Atom_AddRef(e.action, -1);
    e.action = nullptr;
    // The emptied record is written back so that the node holds no freed handles and a second call
    // releases nothing twice.
    put_engine(list, engine, e);
    int32_t f = first_child(&list->tree, engine);
    while (f) {
        // The link is read first, as the node is gone once its subtree is freed.
        int32_t next = next_sibling(&list->tree, f);
        SearchField field;
        IdTree_GetData(&list->tree, f, (int32_t)sizeof field, &field);
        free_string(&field.name);
        free_string(&field.value);
        IdTree_FreeSubtree(&list->tree, f);
        f = next;
    }
}

// Encodes bytes the way HTML forms do for a query: "a b&c" becomes "a+b%26c". It works on bytes
// already in the target charset. A 0 means that an append failed, and part of the text may already
// be in the buffer.
int Search_EncodeQueryText(HandleString string, StrBuf *buffer, const char *bytes, int32_t length)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (int32_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)bytes[i];
        int ok;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
            c == '-' || c == '.' || c == '_') {
            ok = StrBuf_AppendByte(string, buffer, c);
        } else if (c == ' ') {
            ok = StrBuf_AppendByte(string, buffer, '+');
        } else if (c == '\r' || c == '\n') {
            // CR LF is taken as one line break. A lone CR or LF gives the same six characters.
            if (c == '\r' && i + 1 < length && bytes[i + 1] == '\n')
                i++;
            ok = StrBuf_AppendBytes(string, buffer, "%0D%0A", 6);
        } else {
            // The high four bits come first: byte 0xE9 has 14 and 9, giving "%E9".
            char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
            ok = StrBuf_AppendBytes(string, buffer, escaped, 3);
        }
        if (!ok)
            return 0;
    }
    return 1;
}

// Builds the address, and for POST the body, of one search. Both outputs are null unless ST_OK is
// returned; then the caller owns a reference to each one that is set.
int Search_BuildQuery(SearchEngineList *list, int32_t engine, const char *text, int32_t length,
                      CharsetId text_charset, Atom *url_out, HeapHandle *body_out)
{
    *url_out = nullptr;
    *body_out = nullptr;
    if (!is_engine(list, engine))
        return SEARCH_MALFORMED;
    SearchEngine e = get_engine(list, engine);
    if (!e.action)
        return SEARCH_MALFORMED;
    // A missing text is searched as an empty one, and a text over the limit is cut instead of
    // refused.
    if (!text || length < 0)
        length = 0;
    if (length > SEARCH_QUERY_MAX)
        length = SEARCH_QUERY_MAX;
    HandleString user = HStr_Create(nullptr, 0);
    if (!user)
        return ST_NO_MEMORY;
    StrBuf b;
    StrBuf_Begin(user, &b);
    // The user's text is converted once, up front, from its own charset. The fields come from the
    // definition and are converted from the source charset in the loop.
    int ok = append_converted(user, &b, text, length, e.query_charset, text_charset);
    StrBuf_End(user, &b);
    // The string is made for POST too, though just GET puts it to use: a null query here is part
    // of the failure test after the loop.
    HandleString query = ok ? HStr_Create("?", 1) : nullptr;
    HeapHandle body = nullptr;
    if (ok && e.method == SEARCH_METHOD_POST)
        ok = (body = PostBody_Create(POST_BODY_ITEMS, (uint32_t)e.encoding)) != nullptr;
    bool first = true;
    for (int32_t f = first_child(&list->tree, engine); ok && query && f; f = next_sibling(&list->tree, f)) {
        SearchField field;
        IdTree_GetData(&list->tree, f, (int32_t)sizeof field, &field);
        HandleString name = converted(field.name, e.query_charset, e.source_charset);
        // The query field takes a copy of the user's text, so value can be freed at the end of the
        // round whichever way it was made.
        HandleString value = field.query ? HStr_Duplicate(user)
                             : field.value ? converted(field.value, e.query_charset, e.source_charset)
                                           : HStr_Create(nullptr, 0);
        ok = name && value;
        if (ok && e.method == SEARCH_METHOD_GET) {
            int32_t nl = HStr_Length(name), vl = HStr_Length(value);
            // Name and value share one block, split at nl: "q" and "cat" lie there as "qcat" with
            // nl 1 and vl 3. The extra byte keeps the size above 0 when both are empty.
            char *fixed = (char *)Heap_Alloc((int64_t)nl + vl + 1);
            ok = fixed != nullptr;
            if (ok) {
                Mem_Copy(fixed, Heap_Lock(name), nl);
                Heap_Unlock(name);
                Mem_Copy(fixed + nl, Heap_Lock(value), vl);
                Heap_Unlock(value);
                StrBuf_Begin(query, &b);
                // Fields q=cat and hl=en give "?q=cat&hl=en". Name and value are encoded apart, so
                // an '=' or '&' inside them is escaped and cannot be taken for a separator.
                ok = (first || StrBuf_AppendByte(query, &b, '&')) &&
                     Search_EncodeQueryText(query, &b, fixed, nl) && StrBuf_AppendByte(query, &b, '=') &&
                     Search_EncodeQueryText(query, &b, fixed + nl, vl);
                StrBuf_End(query, &b);
                Heap_Free(fixed);
            }
        } else if (ok && body) {
            int32_t nl = HStr_Length(name), vl = HStr_Length(value);
            char *fixed = (char *)Heap_Alloc((int64_t)nl + vl + 1);
            ok = fixed != nullptr;
            if (ok) {
                Mem_Copy(fixed, Heap_Lock(name), nl);
                Heap_Unlock(name);
                Mem_Copy(fixed + nl, Heap_Lock(value), vl);
                Heap_Unlock(value);
                // The plain bytes are handed over here, not percent-encoded ones; the body was
                // told its encoding when it was created.
                ok = PostBody_AddField(body, fixed, nl, fixed + nl, vl) == ST_OK;
                Heap_Free(fixed);
            }
        }
        first = false;
        // Freed on failure too, when one of the two may be null.
        free_string(&name);
        free_string(&value);
    }
    free_string(&user);
    // A failure up to this point is reported as lack of memory, and a body already begun is
    // released.
    if (!ok || !query) {
        free_string(&query);
        if (body)
            PostBody_Release(body);
        return ST_NO_MEMORY;
    }
    Atom url = nullptr;
    int built;
    if (e.method == SEARCH_METHOD_GET) {
        int32_t n = HStr_Length(query);
        char *fixed = (char *)Heap_Alloc(n > 0 ? n : 1);
        built = fixed ? ST_OK : ST_NO_MEMORY;
        if (fixed) {
            Mem_Copy(fixed, Heap_Lock(query), n);
            Heap_Unlock(query);
            // The text starting with '?' is built upon the action address. It is in the query
            // charset already, hence the same charset twice.
            built = Url_Build(list->schemes, e.action, fixed, n, e.query_charset, e.query_charset,
                              URL_MODE_PLAIN, 0, &url, nullptr, nullptr);
            Heap_Free(fixed);
        }
    } else {
        url = e.action;
        // For POST the address is the action itself. The extra reference is the caller's, so
        // releasing it does not take away the engine's own.
        Atom_AddRef(url, 1);
        built = ST_OK;
    }
    free_string(&query);
    if (built != ST_OK || !url) {
        if (body)
            PostBody_Release(body);
        return built == ST_NO_MEMORY ? (int)ST_NO_MEMORY : (int)SEARCH_MALFORMED;
    }
    *url_out = url;
    *body_out = body;
    return ST_OK;
}

// Sends a built search to the window's top frame. The caller keeps its references to url and body
// and still has to release them.
int Search_Submit(EngineContext *ctx, BrowserWindow *window, int32_t method, Atom url, CharsetId charset,
                  HeapHandle body)
{
    if (!ctx || !window || !window->top_frame || !url)
        return SEARCH_MALFORMED;
    LoadRequest request{};
    int created = Loader_CreateRequest(&request, &ctx->loader, REQUEST_TOP_LEVEL, method, nullptr, url,
                                       charset < 0 ? CHARSET_UTF8 : charset, nullptr);
    // An address whose scheme got no id is malformed here even though the request was created. The
    // request is released on this path as well.
    if (created != ST_OK || request.scheme_id < 0) {
        Loader_ReleaseRequest(&request);
        return created == ST_NO_MEMORY ? (int)ST_NO_MEMORY : (int)SEARCH_MALFORMED;
    }
    if (body) {
        // The request gets a reference of its own beside the caller's.
        PostBody_AddRef(body);
        request.body = body;
    }
    int posted = Frame_RequestLoad(window->top_frame, nullptr, &request, 0, nullptr);
    Loader_ReleaseRequest(&request);
    // Just the answer 1 counts as accepted; other answers are reported as lack of memory.
    return posted == 1 ? (int)ST_OK : (int)ST_NO_MEMORY;
}
