// text_builder.cpp: the plain-text builder (see text_builder.h).
//
// The session's driver reads the body reader's text, which grows with each
// feed and keeps its start (the feed takes nothing until the end), so the
// matcher instance attached to the driver keeps its place across feeds.
// Text is stored with line ends and tabs already made what they show: the
// column runs on across tokens, so a tab after a link expands as it would
// without the link.
#include "engine/markup/text_builder.h"

#include <cstring>

#include "engine/base/charset_jp.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/link_detectors.h"
#include "engine/markup/names.h"
#include "engine/markup/node_edits.h"
#include "engine/markup/page_document.h"

namespace {

enum : uint32_t { EVENT_BEGUN = 0, EVENT_ELEMENT = 18, EVENT_TEXT = 34 };

struct TextSession {
    uint32_t flags;                  // TEXT_*
    int32_t link_limit;
    int32_t links;
    MarkupScannerDriver driver;      // over the reader's text
    int32_t half_budget, budget;     // ms: the matcher's share of a feed, and the feed's
    CharsetId extra;                 // the charset word of the last feed
    void *current;                   // where text and links go
    int32_t column;                  // characters since the last line end
    int32_t after_cr;                // the last character stored was a CR (an LF after it is dropped)
    int32_t matcher_live;            // the matcher instance holds its lists
    const char *feed_bytes;          // the text of the feed being run
    MarkupTokenHandler handler;
    ScannerBinding binding;
    TextMatcher matcher;             // the instance of the builder's matcher table
};
static_assert(sizeof(TextSession) <= PARSE_SESSION_TAIL_BYTES, "the session tail holds the text state");

TextSession *T(ParseSession *s) { return (TextSession *)s->tail; }
AutoLinkBuilder *B(ParseSession *s) { return (AutoLinkBuilder *)s->builder; }

int mutation(ParseSession *s, uint32_t event, void *node)
{
    return !s->page_document || PageDoc_Mutation(s->page_document, event, node);
}

void set_last(ParseSession *s, void *node)
{
    s->tree->last_node = node;
    s->tree->last_mode = 0;
    s->tree->flags |= TREE_LAST_NODE_VALID;
}

// Appends an element (with an href when given) to the current node and enters it. 1, or 0 out of memory.
int open_element(ParseSession *s, int32_t id, const char *href, int32_t href_length, int32_t position)
{
    HtmlAttributeValue attribute = {HTML_AT_HREF, href, href_length};
    void *node = HtmlTree_AppendElement(s, T(s)->current, id, href ? &attribute : nullptr, href ? 1 : 0, position);
    if (!node)
        return 0;
    T(s)->current = node;
    set_last(s, node);
    return 1;
}

void close_element(ParseSession *s)
{
    TextSession *t = T(s);
    if (t->current == s->tree->heap.root)
        return;
    t->current = Node_Parent(s->tree, t->current);
    set_last(s, t->current);
}

void close_all(ParseSession *s)
{
    while (T(s)->current && T(s)->current != s->tree->heap.root)
        close_element(s);
}

// The tree is complete: every element closed, the charset fixed, and no
// insertion point left (the build position is then the root's end, so the
// viewer walks the whole tree and the page is made).
void end_document(ParseSession *s)
{
    ParseSession_FixCharset(s);
    close_all(s);
    s->tree->flags |= TREE_COMPLETE;
    s->tree->last_node = nullptr;
    s->tree->last_mode = 0;
}

// Stores a run of already-converted text at the current node: into its
// last child when that is text (with a page document), else as a new node.
int store_run(ParseSession *s, const char *bytes, int32_t length, int32_t position)
{
    if (length <= 0)
        return 1;
    DocumentTree *tree = s->tree;
    void *current = T(s)->current;
    void *last = Node_LastChild(tree, current);
    if (last && Node_Kind(last) == &NodeKinds[KIND_TEXT] && s->page_document) {
        int32_t r = Text_AppendData(s->page_document, last, bytes, length, STORE_LINES);
        if (r == 0)
            return 1;
        if (r == -6)
            return 0;
    }
    void *node = Node_AppendText(tree, current, bytes, length, STORE_LINES, position);
    if (!node)
        return 0;
    set_last(s, node);
    return mutation(s, EVENT_TEXT, node);
}

// Converts text as it is shown: CR LF and lone CR become LF, tabs become
// spaces up to the next tab stop, NUL becomes U+FFFD. Writes to out (null:
// only counts) and moves the column and CR state on; the bytes written.
int64_t convert_text(int32_t *column, int32_t *after_cr, int32_t tab, const char *text, int32_t length, char *out)
{
    int64_t n = 0;
    for (int32_t i = 0; i < length; i++) {
        uint8_t c = (uint8_t)text[i];
        if (c == '\n' && *after_cr) {
            *after_cr = 0;
            continue;
        }
        *after_cr = c == '\r';
        if (c == '\r' || c == '\n') {
            if (out)
                out[n] = '\n';
            n++;
            *column = 0;
        } else if (c == '\t') {
            int32_t spaces = tab - *column % tab;
            if (out)
                std::memset(out + n, ' ', (size_t)spaces);
            n += spaces;
            *column += spaces;
        } else if (c == 0) {
            if (out)
                std::memcpy(out + n, "\xEF\xBF\xBD", 3);
            n += 3;
            ++*column;
        } else {
            if (out)
                out[n] = (char)c;
            n++;
            if ((c & 0xC0) != 0x80)
                ++*column;
        }
    }
    return n;
}

// Appends text converted as it is shown, in one run. 1, or 0 out of memory.
int append_text(ParseSession *s, const char *text, int32_t length, int32_t position)
{
    TextSession *t = T(s);
    int32_t tab = Document_TabWidth(s->tree);
    if (tab > 64)
        tab = 64;
    int32_t column = t->column, after_cr = t->after_cr;
    int64_t size = convert_text(&column, &after_cr, tab, text, length, nullptr);
    if (size > 0x3fffffff)
        return 0;
    char *out = (char *)Heap_Alloc(size > 0 ? size : 1);
    if (!out)
        return 0;
    convert_text(&t->column, &t->after_cr, tab, text, length, out);
    int ok = store_run(s, out, (int32_t)size, position);
    Heap_Free(out);
    return ok;
}

int32_t token_position(ParseSession *s, const ScannerToken *token)
{
    TextSession *t = T(s);
    if (s->write_depth != 0 || !t->feed_bytes || token->text < t->feed_bytes)
        return -1;
    int64_t p = (int64_t)(token->text - t->feed_bytes) + s->feed_base;
    return p <= 0x7ffffffe ? (int32_t)p : -1;
}

// A link to target with the token's text, or only the text past the limit. 0, or 3.
int add_link(ParseSession *s, const ScannerToken *token, const char *target, int32_t target_length)
{
    TextSession *t = T(s);
    int32_t position = token_position(s, token);
    if (t->links >= t->link_limit)
        return append_text(s, token->text, token->length, position) ? 0 : 3;
    // The stored value is read with references decoded: "&" stands as "&amp;".
    int32_t amps = 0;
    for (int32_t i = 0; i < target_length; i++)
        amps += target[i] == '&';
    int64_t size = (int64_t)target_length + 4 * (int64_t)amps;
    char *value = (char *)Heap_Alloc(size > 0 ? size : 1);
    if (!value)
        return 3;
    int32_t n = 0;
    for (int32_t i = 0; i < target_length; i++) {
        value[n++] = target[i];
        if (target[i] == '&') {
            std::memcpy(value + n, "amp;", 4);
            n += 4;
        }
    }
    int ok = open_element(s, HTML_EL_A, value, n, position);
    Heap_Free(value);
    if (!ok)
        return 3;
    t->links++;
    ok = append_text(s, token->text, token->length, position);
    close_element(s);
    return ok ? 0 : 3;
}

// A link whose target is prefix + the text, unless the text begins with one of the kept schemes.
int prefixed_link(ParseSession *s, const ScannerToken *token, const char *text, int32_t length, const char *prefix,
                  const char *const *kept, int kept_count)
{
    for (int i = 0; i < kept_count; i++) {
        int32_t k = (int32_t)std::strlen(kept[i]);
        if (length >= k && Str_EqualNoCase(text, k, kept[i], k))
            return add_link(s, token, text, length);
    }
    int32_t p = (int32_t)std::strlen(prefix);
    char *target = (char *)Heap_Alloc((int64_t)p + length);
    if (!target)
        return 3;
    std::memcpy(target, prefix, (size_t)p);
    std::memcpy(target + p, text, (size_t)length);
    int r = add_link(s, token, target, p + length);
    Heap_Free(target);
    return r;
}

// Folds the full-width forms of a token from a Japanese document to their
// one-byte forms, through the document's own charset: the folded UTF-8
// length in out (room bytes), or -1 when it cannot (the text is kept).
int32_t fold_halfwidth(CharsetId charset, const char *text, int32_t length, char *out, int32_t room)
{
    int32_t mode = charset == CHARSET_SHIFT_JIS ? HALFWIDTH_SJIS : charset == CHARSET_EUC_JP ? HALFWIDTH_EUCJP : 0;
    if (!mode)
        return -1;
    char jis[512], folded[512];
    CharsetRange range{text, length};
    if (Charset_Convert(nullptr, &range, charset, CHARSET_UTF8) > (int32_t)sizeof jis)
        return -1;
    range = CharsetRange{text, length};
    int32_t n = Charset_Convert(jis, &range, charset, CHARSET_UTF8);
    if (n < 0 || range.length != length)
        return -1;
    range = CharsetRange{jis, n};
    if (Jis_ToHalfwidth(nullptr, &range, mode) > (int32_t)sizeof folded)
        return -1;
    range = CharsetRange{jis, n};
    int32_t m = Jis_ToHalfwidth(folded, &range, mode);
    if (m < 0 || range.length != n)
        return -1;
    range = CharsetRange{folded, m};
    if (Charset_Convert(nullptr, &range, CHARSET_UTF8, charset) > room)
        return -1;
    range = CharsetRange{folded, m};
    int32_t r = Charset_Convert(out, &range, CHARSET_UTF8, charset);
    return r >= 0 && range.length == m ? r : -1;
}

const TextHandlerEntry kHandlers[] = {
    {LINK_TEXT, TextBuilder_PlainText},
    {LINK_URL, TextBuilder_UrlLink},
    {LINK_TEL, TextBuilder_TelLink},
    {LINK_MAIL, TextBuilder_MailLink},
};

// The skeleton: html, head (closed), body, pre (current).
int build_skeleton(ParseSession *s)
{
    DocumentTree *tree = s->tree;
    TextSession *t = T(s);
    tree->mode = 10;
    tree->build_node = tree->heap.root;
    tree->build_mode = 0;
    tree->mark = TREE_NO_MARK;
    t->current = tree->heap.root;
    set_last(s, tree->heap.root);
    if (!mutation(s, EVENT_BEGUN, tree->heap.root))
        return 0;
    if (!open_element(s, HTML_EL_HTML, nullptr, 0, -1) || !open_element(s, HTML_EL_HEAD, nullptr, 0, -1))
        return 0;
    close_element(s);
    return open_element(s, HTML_EL_BODY, nullptr, 0, -1) && open_element(s, HTML_EL_PRE, nullptr, 0, -1);
}

}  // namespace

void *HtmlTree_AppendElement(ParseSession *s, void *parent, int32_t element_id, const HtmlAttributeValue *attributes,
                             int32_t count, int32_t position)
{
    DocumentTree *tree = s->tree;
    const VocabularyRecord *html = Vocab_Descriptor(s, HTML_VOCABULARY);
    AttributeBlock *block = nullptr;
    if (count > 0) {
        AttrList list;
        if (!AttrList_Begin(&list, tree, count))
            return nullptr;
        for (int32_t i = 0; i < count; i++) {
            QName name = QName_MakeStatic(html, Html_AttributeRow(attributes[i].id));
            if (!AttrList_Add(&list, &name, attributes[i].value, attributes[i].length, 0)) {
                AttrList_Free(tree, list.first);
                return nullptr;
            }
        }
        block = list.first;
    }
    QName name = QName_MakeStatic(html, &Html_ElementRow(element_id)->key);
    void *node = Node_CreateElement(tree, &name, block, position, block ? 0u : (uint32_t)ELEMENT_IMPLIED);
    if (!node) {
        AttrList_Free(tree, block);
        return nullptr;
    }
    NodeHeap_InsertBefore(&tree->heap, parent, nullptr, node);
    return mutation(s, EVENT_ELEMENT, node) ? node : nullptr;
}

// ---------------------------------------------------------------- token handlers

int TextBuilder_PlainText(ParseSession *s, const ScannerToken *token)
{
    return append_text(s, token->text, token->length, token_position(s, token)) ? 0 : 3;
}

int TextBuilder_UrlLink(ParseSession *s, const ScannerToken *token)
{
    return add_link(s, token, token->text, token->length);
}

int TextBuilder_TelLink(ParseSession *s, const ScannerToken *token)
{
    static const char *const kKept[] = {"tel:", "tel-av:"};
    char folded[512];
    int32_t n = fold_halfwidth(s->charset.id, token->text, token->length, folded, (int32_t)sizeof folded);
    if (n >= 0)
        return prefixed_link(s, token, folded, n, "tel:", kKept, 2);
    return prefixed_link(s, token, token->text, token->length, "tel:", kKept, 2);
}

int TextBuilder_MailLink(ParseSession *s, const ScannerToken *token)
{
    static const char *const kKept[] = {"mailto:"};
    return prefixed_link(s, token, token->text, token->length, "mailto:", kKept, 1);
}

int TextBuilder_DispatchToken(MarkupTokenHandler *, const MarkupToken *token, void *context)
{
    ParseSession *s = (ParseSession *)context;
    // The matcher's token is a ScannerToken: only the first four fields are there.
    const ScannerToken *t = (const ScannerToken *)(const void *)token;
    AutoLinkBuilder *b = B(s);
    for (int32_t i = 0; i < b->handlers.count; i++) {
        TextHandlerEntry entry;
        PagedArray_Get(&b->handlers, i, &entry);
        if (entry.kind == t->kind)
            return entry.handler(s, t);
    }
    return 4;
}

// ---------------------------------------------------------------- the session

int TextBuilder_Start(ParseSession *s, DocumentBuilder *builder, LoadHandle *, PageDocument *, DocumentTree *, int)
{
    AutoLinkBuilder *b = (AutoLinkBuilder *)builder;
    TextSession *t = T(s);
    std::memset(t, 0, sizeof *t);
    t->link_limit = b->link_limit;
    t->extra = CHARSET_NONE;
    if (!Scanner_AttachTable(&t->matcher, &b->matcher.table))
        return 0;
    t->matcher_live = 1;
    Scanner_Init(&t->driver, nullptr, 0, CHARSET_NONE, 0);
    t->handler.table = &b->dispatch;
    t->binding = ScannerBinding{&t->handler, &t->matcher, s};
    s->reader.consumer = TextBuilder_Data;
    s->reader.context = s;
    if (!build_skeleton(s)) {
        TextBuilder_End(s);
        return 0;
    }
    return 1;
}

int32_t TextBuilder_Feed(ParseSession *s, const char *bytes, int32_t length, CharsetId charset, int ended,
                         int32_t *consumed)
{
    TextSession *t = T(s);
    t->extra = charset;
    *consumed = 0;
    TextWindow *w = Scanner_Window(&t->driver);
    if (!t->matcher_live || length < w->position) {
        t->flags |= TEXT_FAILURE;
        return FEED_FAILED;
    }
    Scanner_SetBuffer(&t->driver, bytes, length, ended);
    // The detectors learn the charset the document was written in.
    t->driver.charset = s->charset.id;
    t->budget = s->builder->step_budget ? *s->builder->step_budget : -1;
    // The matcher's share is at least 1 ms, so that a feed always makes progress.
    t->half_budget = t->budget >= 2 ? t->budget / 2 : t->budget >= 0 ? 1 : TEXT_MATCHER_NO_LIMIT;
    t->matcher.step_budget = t->half_budget;
    t->feed_bytes = bytes;
    int32_t r = Scanner_Run(&t->binding, &t->driver, t->budget);
    t->feed_bytes = nullptr;
    switch (r) {
    case RUN_INPUT_LEFT:
        return FEED_STOPPED;
    case RUN_DONE:
        t->flags |= TEXT_ENDED;
        *consumed = length;
        return FEED_ENDED;
    case RUN_STOPPED:
        t->flags |= TEXT_NO_MEMORY;
        return FEED_NO_MEMORY;
    case RUN_NEED_INPUT:
        if (!ended)
            return FEED_MORE;
        break;   // the text has ended and still something waits: a fault
    default:
        break;
    }
    t->flags |= TEXT_FAILURE;
    return FEED_FAILED;
}

int32_t TextBuilder_Data(LoadHandle *, const char *bytes, int32_t *count, int32_t position, CharsetId charset,
                         int final, void *context)
{
    ParseSession *s = (ParseSession *)context;
    TextSession *t = T(s);
    int32_t offered = *count;
    *count = 0;
    if (t->flags & TEXT_ENDED)
        return BODY_DONE;
    if (t->flags & (TEXT_NO_MEMORY | TEXT_FAILURE))
        return BODY_DONE | BODY_FAILED;
    ParseSession_FixCharset(s);
    int32_t consumed = 0;
    int32_t status = ParseSession_Feed(s, bytes, offered, position, charset, final, &consumed);
    *count = consumed > 0 ? consumed : 0;
    if (t->flags & (TEXT_NO_MEMORY | TEXT_FAILURE))
        return BODY_DONE | BODY_FAILED;
    if (status == FEED_ENDED) {
        end_document(s);
        return BODY_DONE;
    }
    return 0;
}

uint32_t TextBuilder_Step(ParseSession *s)
{
    int32_t status = BodyReader_Status(&s->reader);
    // A body that ended without a byte (an empty text) still makes a document.
    if ((status & BODY_DONE) && !(status & BODY_FAILED) && !(s->tree->flags & TREE_COMPLETE))
        end_document(s);
    return (uint32_t)status & (BUILD_FINISHED | BUILD_FAILED);
}

int TextBuilder_Finish(ParseSession *s)
{
    end_document(s);
    T(s)->flags |= TEXT_ENDED;
    return 1;
}

void TextBuilder_End(ParseSession *s)
{
    TextSession *t = T(s);
    if (t->matcher_live)
        TextMatcher_Stop(&t->matcher);
    t->matcher_live = 0;
}

// ---------------------------------------------------------------- the builder

int AutoLinkBuilder_Init(AutoLinkBuilder *b, EngineContext *engine, const TextDecoder *decoder_settings,
                         const LoaderParams *charset_settings, NamespaceRegistry *vocabularies,
                         const int32_t *step_budget)
{
    std::memset(b, 0, sizeof *b);
    DocumentBuilder_InitBase(&b->base, engine, decoder_settings, charset_settings, vocabularies, step_budget);
    b->base.start = TextBuilder_Start;
    b->base.feed = TextBuilder_Feed;
    b->base.step = TextBuilder_Step;
    b->base.end = TextBuilder_End;
    b->base.abort = TextBuilder_End;
    b->base.finish = TextBuilder_Finish;
    b->link_limit = 2147483647;
    b->matcher.table = ScannerTokenTable{(int32_t)sizeof(TextMatcher), TextMatcher_OutputRecord, TextMatcher_Step,
                                         TextMatcher_ResetOutput, TextMatcher_Start, TextMatcher_Stop, 0};
    b->matcher.plain_kind = LINK_TEXT;
    b->matcher.matches_per_pass = 5;
    b->matcher.window_growth = 500;
    b->dispatch.token = TextBuilder_DispatchToken;
    int ok = ListPool_Init(&b->matcher.registrations, 8, (int32_t)sizeof(MatcherRegistration)) &&
             LinkDetectors_Register(&b->matcher) &&
             PagedArray_Init(&b->handlers, (int32_t)sizeof(TextHandlerEntry));
    for (const TextHandlerEntry &entry : kHandlers)
        ok = ok && PagedArray_Push(&b->handlers, &entry) >= 0;
    if (!ok)
        AutoLinkBuilder_Free(b);
    return ok;
}

void AutoLinkBuilder_Free(AutoLinkBuilder *b)
{
    MatcherList_Free(&b->matcher);
    if (b->handlers.pages.table) {
        HandleArray_FreeAll(&b->handlers.pages);
        Heap_Free(b->handlers.pages.table);
    }
    b->handlers = PagedArray{};
}
