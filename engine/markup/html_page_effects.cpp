// html_page_effects.cpp: what HTML elements ask of their page.
//
// The title, base URL and target, meta charset and language, style sheets
// of link and style elements and xml-stylesheet instructions, and scripts:
// registering them, running them at their end tag, and the holds of
// blocking scripts (the parse waits at such a script's end tag while it
// loads, and goes back there when it writes). Without a page view only the
// tree is built and most of this does nothing.
#include <cstring>

#include "engine/base/status.h"
#include "engine/core/frame_load.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/html_builder_internal.h"
#include "engine/markup/names.h"
#include "engine/markup/xml_sniff.h"

// ---------------------------------------------------------------- whether scripts run

// What the script jobs say: 0 scripts may run, -8 not available, -2 being
// started, -6 out of memory.
int32_t hb_scripts_allowed(ParseSession *s)
{
    ScriptJobQueue *jobs = s->page_document ? PageDoc_ScriptJobs(s->page_document) : nullptr;
    return jobs && jobs->check_allowed ? jobs->check_allowed(jobs) : -8;
}

// noscript content is raw text when scripts run or the page hides it.
int hb_noscript_raw(ParseSession *s)
{
    return hb_scripts_allowed(s) == 0 || (page_options(s, 1) & PAGE_OPT2_HIDE_NOSCRIPT);
}

// A request of kind 0 (a load into the frame) or 2 (a history move of its
// window) that concerns the page view.
static int concerns_view(EngineRequest *request, void *object)
{
    PageView *view = (PageView *)object;
    if (request->kind == REQUEST_LOAD)
        return Request_LoadArgs(request)->frame == view->frame;
    return request->kind == REQUEST_HISTORY_LOAD && view->frame &&
           Request_HistoryArgs(request)->window == view->frame->window;
}

// Scripts wait while the page view has loads pending, or while a load or
// history move of its frame waits in the engine's request queue.
int hb_scripts_must_wait(ParseSession *s)
{
    PageView *view = view_of(s);
    if (!view)
        return 0;
    if (view->pending_loads > 0)
        return 1;
    EngineContext *ctx = s->builder->engine;
    if (!ctx || !view->frame)
        return 0;
    RequestFilter filter = {FILTER_FUNCTION, view, (intptr_t)concerns_view, 0};
    return Request_HasListener(&ctx->requests, &filter) != 0;
}

// ---------------------------------------------------------------- values

static int is_css(const char *type, int32_t length)
{
    if (length < 0)
        return 1;
    int32_t i = 0;
    while (i < length && Char_Is((uint8_t)type[i], CC_SPACE_OR_CONTROL))
        i++;
    int32_t end = i;
    while (end < length && type[end] != ';' && !Char_Is((uint8_t)type[end], CC_SPACE_OR_CONTROL))
        end++;
    return Str_EqualNoCase(type + i, end - i, "text/css", 8);
}

static int has_word(const char *text, int32_t length, const char *word)
{
    int32_t n = Str_Length(word);
    for (int32_t i = 0; i < length;) {
        while (i < length && Char_Is((uint8_t)text[i], CC_SPACE_OR_CONTROL))
            i++;
        int32_t start = i;
        while (i < length && !Char_Is((uint8_t)text[i], CC_SPACE_OR_CONTROL))
            i++;
        if (i > start && Str_EqualNoCase(text + start, i - start, word, n))
            return 1;
    }
    return 0;
}

// The value resolved against the document's base (its URL), copied into
// out; its length, or the value as written when it does not resolve.
static int32_t resolve_url(ParseSession *s, char *out, int32_t length)
{
    PageDocument *pd = s->page_document;
    Atom base = pd ? (pd->second_url ? pd->second_url : pd->url) : nullptr;
    Atom url = nullptr;
    if (!base || !s->builder->engine ||
        Attr_ResolveUrl(base, out, length, s->tree->charset, nullptr, &s->builder->engine->schemes, &url,
                        nullptr) != 0 ||
        !url)
        return length;
    int32_t n = Atom_Length(url);
    if (n <= VALUE_ROOM) {
        std::memcpy(out, Atom_Text(url), (size_t)n);
        length = n;
    }
    Tree_ReleaseAtom(url);
    return length;
}

// ---------------------------------------------------------------- title, base and meta

// The frame's title from the document's first title element, once per
// page view (its title slot).
void hb_take_title(ParseSession *s, void *title)
{
    PageView *view = view_of(s);
    if (!view || view->title)
        return;
    Node_MergeTextChildren(s->tree, title);
    HandleString text = nullptr;
    if (Node_GetTextContent(s->tree, title, &text, TEXT_TRIM | TEXT_COLLAPSE) == 0 && text) {
        const char *bytes = (const char *)Heap_Lock(text);
        (void)PageView_SetTitle(view, bytes, Str_Length(bytes));
        Heap_Unlock(text);
        Heap_FreeHandleAndBlock(text);
    } else {
        (void)PageView_SetTitle(view, "", 0);
    }
}

// The first base href becomes the document's base URL (later URLs resolve
// against it); each base target replaces the default target. 1, or 0 out
// of memory.
int hb_apply_base(ParseSession *s, void *element)
{
    HtmlSession *h = H(s);
    PageDocument *pd = s->page_document;
    char href[VALUE_ROOM], target[256];
    int32_t href_length = h->flags & F_BASE_TAKEN ? -1 : hb_attr_text(s, element, HTML_AT_HREF, href, VALUE_ROOM);
    int32_t target_length = hb_attr_text(s, element, HTML_AT_TARGET, target, (int32_t)sizeof target);
    if (!pd)
        return 1;
    if (href_length >= 0) {
        h->flags |= F_BASE_TAKEN;
        href_length = resolve_url(s, href, href_length);
        Atom base = Atom_Intern(href, href_length, 0);
        if (!base)
            return 0;
        Tree_ReleaseAtom(pd->second_url);
        pd->second_url = base;
    }
    if (target_length >= 0) {
        Atom name = Atom_Intern(target, target_length, 0);
        if (!name)
            return 0;
        Tree_ReleaseAtom(pd->target);
        pd->target = name;
    }
    return 1;
}

void hb_try_charset_switch(ParseSession *s, CharsetId id)
{
    HtmlSession *h = H(s);
    if (id < 0 || (h->flags & (F_SWITCH_TRIED | F_FRAGMENT)) || (s->tree->flags & TREE_CHARSET_FIXED))
        return;
    h->flags |= F_SWITCH_TRIED;
    if (ParseSession_ChangeCharset(s, id)) {
        h->flags |= F_RESET | F_SUSPEND;
        if (s->page_document)
            s->page_document->flags |= PD_DEFERRED;
    }
}

// A charset attribute counts as a content-type charset does (the HTML of
// today declares its charset so).
void hb_apply_meta(ParseSession *s, void *element)
{
    if ((s->tree->flags & TREE_CHARSET_FIXED) || s->classifier.forced_charset != CHARSET_NONE ||
        s->classifier.detected_charset != CHARSET_NONE)
        return;
    char equiv[64], content[VALUE_ROOM];
    int32_t named_length = hb_attr_text(s, element, HTML_AT_CHARSET, content, VALUE_ROOM);
    CharsetId named = named_length >= 0 ? Xml_MetaCharset(content, named_length) : CHARSET_NONE;
    if (named != CHARSET_NONE) {
        hb_try_charset_switch(s, named);
        return;
    }
    int32_t equiv_length = hb_attr_text(s, element, HTML_AT_HTTP_EQUIV, equiv, (int32_t)sizeof equiv);
    int32_t content_length = hb_attr_text(s, element, HTML_AT_CONTENT, content, VALUE_ROOM);
    if (equiv_length < 0 || content_length < 0)
        return;
    if (Str_EqualNoCase(equiv, equiv_length, "content-type", 12)) {
        int32_t charset = CHARSET_NONE;
        if (ContentType_Parse(nullptr, content, content_length, nullptr, &charset))
            hb_try_charset_switch(s, charset);
    } else if (Str_EqualNoCase(equiv, equiv_length, "content-language", 16)) {
        Atom language = Atom_Intern(content, content_length, 0);
        if (language) {
            Tree_ReleaseAtom(s->tree->extra_name);
            s->tree->extra_name = language;
        }
    }
}

// ---------------------------------------------------------------- style sheets

// The type, media and title of a link or style element.
struct SheetAttributes {
    char type[128], media[256], title[256];
    int32_t type_length, media_length, title_length;
    uint32_t mask;   // the media's, or the page view's default
};

// A sheet for the style module (url null: the element's own text). 1, or 0 out of memory.
static int queue_sheet(ParseSession *s, void *element, const char *url, int32_t url_length, const SheetAttributes *a,
                       uint32_t flags)
{
    const PageViewModules *m = modules_of(s);
    void *record = nullptr;
    return !m || !m->queue_sheet ||
           m->queue_sheet(m->context, element, url, url_length, a->mask, a->title_length >= 0 ? a->title : nullptr,
                          a->title_length, flags, &record) != -6;
}

// Sends the frame to a URL: a GET load request in the document's charset
// (UTF-8 for the Unicode charsets). 1, or 0 out of memory.
static int send_frame(ParseSession *s, DocumentFrame *frame, const char *url, int32_t length)
{
    Atom u = Atom_Intern(url, length, 0);
    if (!u)
        return 0;
    CharsetId charset = s->tree->charset;
    if (charset >= 0 && Charset_FamilyOf(charset) == FAMILY_UNICODE)
        charset = CHARSET_UTF8;
    LoadRequest request;
    std::memset(&request, 0, sizeof request);
    int32_t made = s->builder->engine ? Loader_CreateRequest(&request, &s->builder->engine->loader, 0x8400000,
                                                             METHOD_GET, nullptr, u, charset, nullptr)
                                      : -8;
    Tree_ReleaseAtom(u);
    if (made == 0)
        (void)Frame_RequestLoad(frame, nullptr, &request, 0, nullptr);
    Loader_ReleaseRequest(&request);
    return made != -6;
}

static void read_sheet_attributes(ParseSession *s, void *element, SheetAttributes *a)
{
    a->type_length = hb_attr_text(s, element, HTML_AT_TYPE, a->type, (int32_t)sizeof a->type);
    a->media_length = hb_attr_text(s, element, HTML_AT_MEDIA, a->media, (int32_t)sizeof a->media);
    a->title_length = hb_attr_text(s, element, HTML_AT_TITLE, a->title, (int32_t)sizeof a->title);
    a->mask = a->media_length >= 0 ? Media_Matches(a->media, a->media_length)
              : view_of(s) ? view_of(s)->media_mask : 0;
}

int hb_apply_link(ParseSession *s, void *element)
{
    HtmlSession *h = H(s);
    PageView *view = view_of(s);
    char href[VALUE_ROOM], rel[256];
    int32_t href_length = hb_attr_text(s, element, HTML_AT_HREF, href, VALUE_ROOM);
    if (href_length < 0 || !view)
        return 1;
    href_length = resolve_url(s, href, href_length);
    int32_t rel_length = hb_attr_text(s, element, HTML_AT_REL, rel, (int32_t)sizeof rel);
    SheetAttributes a;
    read_sheet_attributes(s, element, &a);
    int sheet = rel_length > 0 && has_word(rel, rel_length, "stylesheet");
    int alternate = rel_length > 0 && has_word(rel, rel_length, "alternate");
    if (sheet && is_css(a.type, a.type_length)) {
        uint32_t flags = SHEET_EXTERNAL | (alternate ? (uint32_t)SHEET_ALTERNATE : 0u) |
                         (h->flags & F_BODY ? (uint32_t)SHEET_IN_BODY : 0u);
        return queue_sheet(s, element, href, href_length, &a, flags);
    }
    if (alternate && !sheet && a.type_length > 0 && !is_css(a.type, a.type_length) &&
        (Str_EqualNoCase(a.type, a.type_length, "text/html", 9) ||
         Str_EqualNoCase(a.type, a.type_length, "application/xhtml+xml", 21)) &&
        view->media != 1 && view->media >= 0 && view->media < 32 && (a.mask & (1u << view->media)) && view->frame) {
        Atom url = s->load ? LoadHandle_GetUrlWithFragment(s->load, nullptr) : nullptr;
        const char *own = url ? Atom_Text(url) : nullptr;
        int32_t own_length = own ? Atom_Length(url) : 0;
        int ok = 1;
        if (!own || own_length != href_length || std::memcmp(own, href, (size_t)href_length) != 0)
            ok = send_frame(s, view->frame, href, href_length);
        Tree_ReleaseAtom(url);
        return ok;
    }
    return 1;
}

int hb_apply_style(ParseSession *s, void *element)
{
    HtmlSession *h = H(s);
    if (!modules_of(s) || !modules_of(s)->queue_sheet)
        return 1;
    Node_MergeTextChildren(s->tree, element);
    SheetAttributes a;
    read_sheet_attributes(s, element, &a);
    if (!is_css(a.type, a.type_length))
        return 1;
    return queue_sheet(s, element, nullptr, 0, &a, h->flags & F_BODY ? (uint32_t)SHEET_IN_BODY : 0u);
}

// The style sheet an xml-stylesheet instruction names, with its pseudo-attributes
// (a name given twice makes the whole instruction ignored). 1, or 0 out of memory.
int hb_xml_stylesheet(ParseSession *s, void *node, const char *data, int32_t length)
{
    HtmlSession *h = H(s);
    const PageViewModules *m = modules_of(s);
    if (!m || !m->queue_sheet || !data)
        return 1;
    int strict = (h->tokenizer.options & (SCAN_XML | SCAN_STRICT)) == (SCAN_XML | SCAN_STRICT);
    auto same = [strict](const char *a, int32_t n, const char *b) {
        int32_t m = Str_Length(b);
        return strict ? n == m && std::memcmp(a, b, (size_t)n) == 0 : Str_EqualNoCase(a, n, b, m);
    };
    static const char *const kNames[] = {"href", "media", "type", "alternate", "title"};
    const char *values[5] = {};
    int32_t lengths[5] = {};
    AttributePairCursor cursor = {data, length, nullptr, 0, nullptr, 0};
    while (Markup_NextAttributePair(&cursor)) {
        for (int i = 0; i < 5; i++) {
            if (!same(cursor.name, cursor.name_length, kNames[i]))
                continue;
            if (values[i])
                return 1;   // given twice
            values[i] = cursor.value ? cursor.value : "";
            lengths[i] = cursor.value ? cursor.value_length : 0;
        }
    }
    if (!values[0] || !is_css(values[2], values[2] ? lengths[2] : -1))
        return 1;
    char href[VALUE_ROOM];
    int32_t href_length = lengths[0] < VALUE_ROOM ? lengths[0] : VALUE_ROOM;
    std::memcpy(href, values[0], (size_t)href_length);
    href_length = resolve_url(s, href, href_length);
    uint32_t media = values[1] ? Media_Matches(values[1], lengths[1]) : view_of(s)->media_mask;
    uint32_t flags = SHEET_EXTERNAL;
    if (values[3] && same(values[3], lengths[3], "yes"))
        flags |= SHEET_ALTERNATE;
    if (h->flags & F_BODY)
        flags |= SHEET_IN_BODY;
    void *record = nullptr;
    return m->queue_sheet(m->context, node, href, href_length, media, values[4], lengths[4], flags, &record) != -6;
}

// ---------------------------------------------------------------- scripts

static int32_t script_line(ParseSession *s, const MarkupToken *t)
{
    HtmlSession *h = H(s);
    int32_t line = h->line_count;
    if (s->write_depth == 0 && h->feed_bytes && t->start >= h->feed_bytes)
        for (const char *p = h->feed_bytes; p < t->start; p++)
            if (*p == '\n' || (*p == '\r' && (p + 1 >= t->start || p[1] != '\n')))
                line++;
    return line + 1;
}

// A script that runs when its turn comes (not deferred, not refused).
int hb_runs_later(ParseSession *s, void *element)
{
    ScriptRecord *r = view_of(s) ? PageView_FindScript(view_of(s), element) : nullptr;
    int32_t offset, length;
    return r && (r->flags & (SCRIPT_INLINE | SCRIPT_EXTERNAL)) && ((NodeRecord *)element)->source_position >= 0 &&
           !Attr_FindOnElement(s->tree, element, nullptr, HTML_AT_DEFER, HTML_VOCABULARY, &offset, &length);
}

// Registers the script on the page view's list: an external one is
// requested, an inline one keeps its line; a blocking external script gets
// its hold record. 1, or 0 out of memory.
int hb_register_script(ParseSession *s, void *element, const MarkupToken *t)
{
    HtmlSession *h = H(s);
    PageView *view = view_of(s);
    if (!view)
        return 1;
    ScriptRecord *r = PageView_AddScript(view, element);
    if (!r)
        return 0;
    if ((h->flags & F_FRAGMENT) || (s->page_document && s->page_document->write_depth >= PD_WRITE_STACK) ||
        !Html_ScriptTypeSupported(s->tree, element) || (view->state & PAGE_STATE_SCRIPTS_DISABLED) ||
        hb_scripts_allowed(s) != 0)
        return 1;   // registered, never requested nor run
    char src[VALUE_ROOM];
    int32_t src_length = hb_attr_text(s, element, HTML_AT_SRC, src, VALUE_ROOM);
    if (src_length <= 0) {
        r->flags = SCRIPT_INLINE;
        r->line = script_line(s, t);
        return 1;
    }
    src_length = resolve_url(s, src, src_length);
    view->external_scripts = 1;
    const PageViewModules *m = view->modules;
    if (!m || !m->request_url || (m->refuses_scripts && m->refuses_scripts(m->context))) {
        r->flags = SCRIPT_RECORD_REFUSED;
        return 1;
    }
    LoadHandle *load = nullptr;
    int32_t asked = m->request_url(m->context, src, src_length, PAGE_REQUEST_SCRIPT, &load);
    if (asked == -6)
        return 0;
    if (asked != 0 || !load) {
        r->flags = SCRIPT_RECORD_REFUSED;   // never runs
        return 1;
    }
    r->flags = SCRIPT_EXTERNAL;
    r->load = load;
    return !(h->flags & F_BLOCKING) || ((NodeRecord *)element)->source_position < 0 || hb_add_hold(h, element);
}

// Runs the script at its end tag: its job is queued and what it writes is
// parsed at this point before the parse goes on; a deferred script waits
// for the end of the page. 1, or 0 out of memory.
int hb_run_script(ParseSession *s, void *element)
{
    HtmlSession *h = H(s);
    PageView *view = view_of(s);
    PageDocument *pd = s->page_document;
    ScriptRecord *record = view ? PageView_FindScript(view, element) : nullptr;
    if (!record || !pd || (h->flags & F_FRAGMENT) || !(record->flags & (SCRIPT_INLINE | SCRIPT_EXTERNAL)))
        return 1;
    int32_t offset, length;
    if (Attr_FindOnElement(s->tree, element, nullptr, HTML_AT_DEFER, HTML_VOCABULARY, &offset, &length)) {
        record->flags |= SCRIPT_DEFERRED;
        return 1;
    }
    ScriptJobQueue *jobs = PageDoc_ScriptJobs(pd);
    if (pd->write_depth >= PD_WRITE_STACK || !jobs || !jobs->queue_element)
        return 1;
    ScriptJob *after = pd->write_depth > 0 ? pd->writes[pd->write_depth - 1].job : nullptr;
    ScriptJob *job = nullptr;
    int32_t queued = jobs->queue_element(jobs, record, after, &job);
    if (queued == -6)
        return 0;
    if (queued == 0 && job && PageDoc_PushWrite(pd, job))
        h->flags |= F_SUSPEND;   // the written text is parsed first
    return 1;
}

// The compileScript slot: the script's text (the element's, or the body of
// its finished load), its comment wrapper cut off, compiled by the page's
// script module.
int32_t hb_compile_script(ParseSession *s, void *script, void **module, void **compiled)
{
    ScriptRecord *r = (ScriptRecord *)script;
    *module = nullptr;
    *compiled = nullptr;
    const PageViewModules *m = modules_of(s);
    if (!r || (r->flags & SCRIPT_RECORD_REFUSED) || !(r->flags & (SCRIPT_INLINE | SCRIPT_EXTERNAL)) || !m || !m->compile)
        return ST_INVALID;
    HandleString text = nullptr;
    int32_t line = 1;
    if (r->flags & SCRIPT_EXTERNAL) {
        if (!r->load || !LoadHandle_IsComplete(r->load))
            return -3;
        if (!r->load->job || (r->load->job->flags & JOB_FAILED))
            return ST_INVALID;
        ContentClassifier classifier;
        Classifier_Init(&classifier, s->builder->charset_settings, r->load);
        classifier.parent_charset = s->tree->source_charset;
        CharsetState charset = {s->builder->default_family, -1, -1};
        char name[64];
        int32_t name_length = hb_attr_text(s, r->element, HTML_AT_CHARSET, name, (int32_t)sizeof name);
        const CharsetDescriptor *d = name_length > 0 ? Charset_FindByName(name, name_length) : nullptr;
        if (d) {
            charset.id = (int16_t)CharsetDescriptor_Id(d);
            charset.family = (int16_t)Charset_FamilyOf(charset.id);
        } else {
            Classifier_Setup(&classifier);
        }
        text = Loader_GetBodyText(r->load, &charset, &classifier);
        if (!text)
            return ST_NO_MEMORY;
    } else {
        Node_MergeTextChildren(s->tree, r->element);
        int32_t got = Node_GetTextContent(s->tree, r->element, &text, 0);
        if (got == -6)
            return ST_NO_MEMORY;
        if (got != 0 || !text)
            return ST_NOT_FOUND;
        line = r->line;
    }
    const char *bytes = (const char *)Heap_Lock(text);
    int32_t length = HtmlBuilder_StripCommentWrapper(bytes, Str_Length(bytes));
    *compiled = m->compile(m->context, bytes, length, line);
    Heap_Unlock(text);
    Heap_FreeHandleAndBlock(text);
    if (!*compiled)
        return ST_NO_MEMORY;
    *module = m->context;
    return 0;
}

// ---------------------------------------------------------------- holds of blocking scripts

HoldRecord *hb_hold_of(HtmlSession *h, void *element)
{
    for (int32_t i = 0; i < h->hold_count; i++)
        if (h->holds[i].element == element)
            return &h->holds[i];
    return nullptr;
}

// A blocking script: the parse will hold at its end tag. 1, or 0 out of memory.
int hb_add_hold(HtmlSession *h, void *element)
{
    if (h->hold_count >= HOLD_MAX)
        return 1;   // beyond the bound a script simply does not block
    if (h->hold_count == h->hold_capacity) {
        int32_t capacity = h->hold_capacity ? h->hold_capacity * 2 : 8;
        HoldRecord *grown = (HoldRecord *)Heap_Realloc(h->holds, (int64_t)capacity * sizeof(HoldRecord));
        if (!grown)
            return 0;
        h->holds = grown;
        h->hold_capacity = capacity;
    }
    HoldRecord *r = &h->holds[h->hold_count++];
    std::memset(r, 0, sizeof *r);
    r->element = element;
    r->blocking = 1;
    return 1;
}

void hb_free_holds(HtmlSession *h)
{
    Heap_Free(h->holds);
    h->holds = nullptr;
    h->hold_count = h->hold_capacity = 0;
    h->hold = -1;
}

// The end tag of a blocking script: its record takes the builder's state;
// the first one makes the page document hold there.
void hb_hold_at(ParseSession *s, HoldRecord *r)
{
    HtmlSession *h = H(s);
    DocumentTree *tree = s->tree;
    PageDocument *pd = s->page_document;
    r->filled = 1;
    hb_save_state(h, &r->state);
    r->after = h->after_end;
    r->tree_flags = tree->flags & ((uint32_t)TREE_CHARSET_FIXED | (uint32_t)TREE_BODY_ATTRIBUTES);
    if (pd->flags & PD_HELD)
        return;
    pd->flags |= PD_HELD;
    tree->build_node = r->element;
    tree->build_mode = 0;
    tree->mark = r->after;
    h->hold = (int32_t)(r - h->holds);
    h->flags &= ~F_NOTICE_PENDING;
}

// The page's modules learn that the document moved on (past a held script).
static void notify_modules(ParseSession *s, void *node)
{
    const PageViewModules *m = modules_of(s);
    if (m && m->notify_frame)
        m->notify_frame(m->context, s->page_document, node);
}

void hb_end_script_wait(ParseSession *s)
{
    HtmlSession *h = H(s);
    PageDocument *pd = s->page_document;
    s->tree->mark = TREE_NO_MARK;
    notify_modules(s, nullptr);
    if (pd)
        pd->flags &= ~PD_HELD;
    h->hold = -1;
    if (h->flags & F_NOTICE_PENDING) {
        h->flags &= ~F_NOTICE_PENDING;
        hb_frame_notice(s, (h->flags & F_FRAMESET) != 0);
    }
}

// While holding: the blocking scripts from the hold point on run in
// document order as their loads finish. 1, or 0 out of memory.
int hb_step_hold(ParseSession *s)
{
    HtmlSession *h = H(s);
    PageDocument *pd = s->page_document;
    DocumentTree *tree = s->tree;
    if (!pd || !(pd->flags & PD_HELD) || pd->write_depth > 0 || h->hold < 0)
        return 1;
    NodeWalkCursor c;
    if (!NodeHeap_StartCursor(&tree->heap, h->holds[h->hold].element, &c))
        return 1;
    for (;;) {
        void *node;
        int enter;
        NodeHeap_WalkNext(&c, &tree->heap, &node, &enter);
        if (!node)
            break;
        HoldRecord *r = enter ? hb_hold_of(h, node) : nullptr;
        if (!r || !r->blocking || !r->filled)
            continue;
        if (hb_scripts_must_wait(s))
            return 1;   // loads are pending: the step ends
        r->blocking = 0;
        if (!hb_run_script(s, node))
            return 0;
        if (pd->write_depth > 0) {
            // The hold moves to this script: what it writes goes before the rest.
            h->hold = (int32_t)(r - h->holds);
            void *previous = NodeHeap_PrevSibling(&tree->heap, node);
            if (!previous) {
                previous = Node_CreateText(tree, 0, 0, -1);
                if (!previous)
                    return 0;
                NodeHeap_InsertBefore(&tree->heap, Node_Parent(tree, node), node, previous);
            }
            tree->build_node = previous;
            tree->build_mode = 1;
            tree->mark = r->after;
            notify_modules(s, node);
            return 1;
        }
    }
    hb_end_script_wait(s);
    return 1;
}

// A script wrote while the parse held: the nodes parsed after the hold
// point go, the state of the hold returns, and the rest of the page is read
// again after the written text.
int32_t hb_roll_back(ParseSession *s)
{
    HtmlSession *h = H(s);
    PageDocument *pd = s->page_document;
    DocumentTree *tree = s->tree;
    if (h->hold < 0 || !pd)
        return -1;
    HoldRecord r = h->holds[h->hold];
    // The page maker undoes what it presented after the script element
    // (left) before the nodes go; it begins again when the document-wide
    // flags the hold restores differ from the current ones. Its answer
    // does not matter: it has undone that, or has failed for good and
    // presents nothing more; either way the nodes may go.
    constexpr uint32_t kLeaving = 0;
    const uint32_t restored = (uint32_t)TREE_CHARSET_FIXED | (uint32_t)TREE_BODY_ATTRIBUTES;
    PageMaker *maker = PageDoc_PageMaker(pd);
    if (maker && maker->tree_truncated) {
        uint32_t flags = (tree->flags & restored) == r.tree_flags ? TRUNCATE_KEEP_BEGUN : 0;
        (void)maker->tree_truncated(maker->handler, flags, r.element, kLeaving);
    }
    PageDoc_DropNodesBeyondMark(pd, r.element, 1);
    hb_restore_state(h, &r.state);
    h->flags &= ~F_SUSPEND;
    tree->flags = (tree->flags & ~((uint32_t)TREE_CHARSET_FIXED | (uint32_t)TREE_BODY_ATTRIBUTES)) | r.tree_flags;
    void *body = Document_BodyElement(tree);
    if ((h->flags & F_BODY) && !(h->flags & F_VISIBLE) && !body) {
        // An implied body that had become the frameset is the body again.
        void *html = hb_html_element(s);
        void *frameset = hb_find_child(s, html, HTML_EL_FRAMESET);
        if (frameset)
            ((ElementNode *)frameset)->name =
                QName_MakeStatic(Vocab_Descriptor(s, HTML_VOCABULARY), &row_of(HTML_EL_BODY)->key);
    }
    for (int32_t i = 0; i < h->hold_count; i++)   // records of scripts parsed after the hold point went with them
        if (h->holds[i].filled && h->holds[i].after > r.after)
            h->holds[i].element = nullptr;
    tree->last_node = h->insertion;
    tree->last_mode = 0;
    hb_end_script_wait(s);
    tree->source_base = r.after;
    if (!s->reader.rewind || !s->reader.rewind(&s->reader, r.after))
        return ST_NO_MEMORY;
    return 0;
}
