// prescan.cpp: the simplified builder's start, step and end, and its pre-scan of sub-resources.
#include <cstring>

#include "engine/core/engine_context.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/html_builder_internal.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/html_wrapper.h"
#include "engine/markup/simplified_builder.h"
#include "engine/net/body_reader.h"
#include "engine/net/media_type.h"
#include "engine/net/url.h"

// Scans a page's markup for style sheets, scripts and images and hands each resolved URL to the
// builder's request hook, while the ordinary HTML build runs beside it. SimplifiedBuilder_Start
// creates one context per session and keeps its pointer in the session's tail. Body bytes then
// flow from the reader through on_data and the tokenizer to on_token, which sends tags to
// start_tag and end_tag. The option bits are shared state: they shrink as the scan goes on, and
// once nothing but PRESCAN_NO_BASE can remain, the scan counts as done. End or Abort must run to
// release the context.
struct PrescanContext {
    MarkupTokenHandler handler;     // first: the scanner's handler object
    SimplifiedBuilder *builder;
    uint32_t options;               // PRESCAN_*
    int16_t raw_end;                // the element whose end ends the skipped content, -1 none
    int16_t object_depth;           // objects shown whose content is not scanned
    // Handed to every Scanner_Run call; -1 when the builder has no step_budget.
    int32_t budget;
    PageView *view;
    // Shared with the reader, which gets its address; the scan also takes from it the charset for
    // resolving URLs.
    CharsetState charset;
    ContentClassifier classifier;
    BodyReader reader;
    Atom base;                      // the base URL found so far (held), or the document's (held)
    MarkupTokenizer tokenizer;
    ScannerBinding binding;
    uint32_t status;                // PRESCAN_DONE, PRESCAN_FAILED
};

namespace {

// The pointer sits behind the HtmlSession, rounded up to a multiple of 8. A size of 52 would give
// 52 + 7 = 59, masked down to 56.
constexpr size_t kTailOffset = (sizeof(HtmlSession) + 7) & ~(size_t)7;
static_assert(kTailOffset + sizeof(PrescanContext *) <= PARSE_SESSION_TAIL_BYTES, "the session tail holds the pre-scan");

PrescanContext **context_slot(ParseSession *s) { return (PrescanContext **)(s->tail + kTailOffset); }
SimplifiedBuilder *SB(ParseSession *s) { return (SimplifiedBuilder *)s->builder; }

int32_t on_token(MarkupTokenHandler *handler, const MarkupToken *t, void *context);
const MarkupTokenHandlerTable kHandler = {on_token};

// Raw-text names the tokenizer awaits for the skipped elements.
const char *raw_name(int32_t id)
{
    switch (id) {
    case HTML_EL_APPLET: return "applet";
    case HTML_EL_IFRAME: return "iframe";
    case HTML_EL_NOEMBED: return "noembed";
    case HTML_EL_NOFRAMES: return "noframes";
    case HTML_EL_NOSCRIPT: return "noscript";
    default: return nullptr;
    }
}

// The option bit that skips an element's content, 0 none.
uint32_t skip_bit(int32_t id)
{
    switch (id) {
    case HTML_EL_APPLET: return PRESCAN_APPLETS;
    case HTML_EL_IFRAME: return PRESCAN_IFRAMES;
    case HTML_EL_NOEMBED: return PRESCAN_PLUGINS;
    case HTML_EL_NOFRAMES: return PRESCAN_FRAMES;
    case HTML_EL_NOSCRIPT: return PRESCAN_NOSCRIPT;
    default: return 0;
    }
}

// Resolves the text against the current base and offers the URL to the hook. Blank text, a URL
// that doesn't resolve or a missing hook gives 0, so the scan goes on; -6 is the one result passed
// up. The hook gets the URL under this function's hold, which is dropped right after the call.
int32_t request(PrescanContext *p, const char *text, int32_t length, int32_t kind)
{
    Str_Trim(&text, &length);
    if (length <= 0 || !p->base)
        return 0;
    Atom url = nullptr;
    CharsetId charset = CharsetState_InternalCharset(&p->charset);
    int r = Url_ResolveInCharset(p->base, text, length, charset, charset,
                                 &p->builder->html.base.engine->schemes, &url, nullptr);
    if (r == -6)
        return -6;
    if (r != 0 || !url)
        return 0;
    int32_t answer = p->builder->request ? p->builder->request(p->builder->hook_context, p->view, url, kind) : 0;
    Atom_AddRef(url, -1);
    return answer == -6 ? -6 : 0;   // a refused request is no error
}

// The attribute's raw value in the tag's text: 1, or 0 when absent.
int find(const MarkupToken *t, int32_t id, const char **value, int32_t *length)
{
    return Simplified_FindAttribute(t->second, t->second_length, id, value, length);
}

int32_t start_tag(PrescanContext *p, const HtmlElementRow *row, const MarkupToken *t)
{
    int32_t id = id_of(row);
    // Inside a skipped object, nested objects are counted and everything else is ignored, so that
    // the matching end tag is found. Two nested objects bring the depth to 2, and it takes two end
    // tags to resume scanning.
    if (p->object_depth > 0) {
        if (id == HTML_EL_OBJECT)
            p->object_depth++;
        return 0;
    }
    // Once a visible element has been seen, a later frameset no longer stops the scan.
    if (row->builder_flags & HTML_FLAG_VISIBLE)
        p->options &= ~PRESCAN_BEFORE_VISIBLE;
    const char *v = nullptr, *w = nullptr;
    int32_t n = 0, m = 0;
    EngineContext *engine = p->builder->html.base.engine;
    switch (id) {
    case HTML_EL_LINK: {
        if (!(p->options & PRESCAN_SHEETS) || !find(t, HTML_AT_HREF, &v, &n) || !find(t, HTML_AT_REL, &w, &m))
            return 0;
        // rel is a list of words split at spaces and control characters, compared without case.
        // "stylesheet" alone goes on to the media and type checks, while "alternate stylesheet"
        // sets both marks and is skipped.
        int sheet = 0, alternate = 0;
        for (int32_t i = 0; i < m;) {
            while (i < m && (uint8_t)w[i] <= ' ')
                i++;
            int32_t start = i;
            while (i < m && (uint8_t)w[i] > ' ')
                i++;
            sheet |= Str_EqualNoCase(w + start, i - start, "stylesheet", 10);
            alternate |= Str_EqualNoCase(w + start, i - start, "alternate", 9);
        }
        if (!sheet || alternate)
            return 0;
        const char *media;
        int32_t media_length;
        if (find(t, HTML_AT_MEDIA, &media, &media_length)) {
            // Bit 1 on either side matches everything. Otherwise the two sets must share a bit: 4
            // against a page_media of 2 skips the sheet, 4 against 6 keeps it.
            uint32_t bits = Media_Matches(media, media_length);
            if (!(bits & 1) && !(p->builder->page_media & 1) && !(bits & p->builder->page_media))
                return 0;
        }
        const char *type;
        int32_t type_length, type_id = -1;
        // A type rules the sheet out just when it parses to a known id other than CSS. A missing
        // or unknown type lets the request through.
        if (find(t, HTML_AT_TYPE, &type, &type_length) &&
            ContentType_Parse(&engine->media_types, type, type_length, &type_id, nullptr) && type_id >= 0 &&
            type_id != MEDIA_CSS)
            return 0;
        return request(p, v, n, PRESCAN_REQUEST_SHEET);
    }
    case HTML_EL_BASE:
        // The first base that resolves wins, since taking it clears PRESCAN_NO_BASE. An empty or
        // unresolvable href leaves the bit set, so a later base tag still gets its turn. URLs
        // requested before this tag were resolved against the document's own URL.
        if ((p->options & PRESCAN_NO_BASE) && find(t, HTML_AT_HREF, &v, &n)) {
            Str_Trim(&v, &n);
            Atom url = nullptr;
            CharsetId charset = CharsetState_InternalCharset(&p->charset);
            int r = n > 0 && p->base ? Url_ResolveInCharset(p->base, v, n, charset, charset, &engine->schemes, &url,
                                                            nullptr)
                                     : -8;
            if (r == -6)
                return -6;
            if (r == 0 && url) {
                // The hold on the old base is dropped and the one that came with the resolved URL
                // is kept, so free_context has a single hold to release.
                Atom_AddRef(p->base, -1);
                p->base = url;
                p->options &= ~PRESCAN_NO_BASE;
            }
        }
        return 0;
    case HTML_EL_IMG:
    case HTML_EL_IMAGE:
        return (p->options & PRESCAN_IMAGES) && find(t, HTML_AT_SRC, &v, &n) ? request(p, v, n, PRESCAN_REQUEST_IMAGE)
                                                                            : 0;
    case HTML_EL_INPUT:
        if ((p->options & PRESCAN_IMAGES) && find(t, HTML_AT_TYPE, &w, &m)) {
            Str_Trim(&w, &m);
            if (Str_EqualNoCase(w, m, "image", 5) && find(t, HTML_AT_SRC, &v, &n))
                return request(p, v, n, PRESCAN_REQUEST_IMAGE);
        }
        return 0;
    case HTML_EL_OBJECT: {
        int32_t type_id = -1;
        if (find(t, HTML_AT_TYPE, &w, &m))
            (void)ContentType_Parse(&engine->media_types, w, m, &type_id, nullptr);
        int has_data = find(t, HTML_AT_DATA, &v, &n);
        // An object of an image type is shown as an image. Its content is skipped even when there
        // is no data attribute to request.
        if ((p->options & PRESCAN_IMAGES) && type_id >= 0 &&
            MediaTypes_HasClass(&engine->media_types, type_id, MEDIA_CLASS_IMAGE)) {
            p->object_depth++;
            return has_data ? request(p, v, n, PRESCAN_REQUEST_IMAGE) : 0;
        }
        // Objects that show HTML or have a plugin get no request here, but their content is a
        // fallback and is skipped as well. Any other object has its content scanned like the rest
        // of the page.
        if (((p->options & PRESCAN_IFRAMES) && type_id == MEDIA_TEXT_HTML) ||
            ((p->options & PRESCAN_PLUGINS) && w && p->builder->has_plugin &&
             p->builder->has_plugin(p->builder->hook_context, w, m)))
            p->object_depth++;
        return 0;
    }
    case HTML_EL_SCRIPT: {
        if (!(p->options & PRESCAN_SCRIPTS) || !find(t, HTML_AT_SRC, &v, &n))
            return 0;
        // type takes precedence: language is looked at just when type is absent. With neither, the
        // script counts as supported. The last argument tells Script_IsSupportedType which of the
        // two attributes the text came from.
        int supported = 1;
        if (find(t, HTML_AT_TYPE, &w, &m))
            supported = Script_IsSupportedType(w, m, 1);
        else if (find(t, HTML_AT_LANGUAGE, &w, &m))
            supported = Script_IsSupportedType(w, m, 0);
        return supported ? request(p, v, n, PRESCAN_REQUEST_SCRIPT) : 0;
    }
    case HTML_EL_FRAMESET:
        if ((p->options & PRESCAN_FRAMES) && (p->options & PRESCAN_BEFORE_VISIBLE)) {
            // The rest of the page is frames: nothing more is scanned.
            p->tokenizer.options |= SCAN_PLAINTEXT;
            // Leaves at most PRESCAN_NO_BASE, the state that on_data and SimplifiedBuilder_Step
            // read as nothing left to scan.
            p->options &= PRESCAN_NO_BASE;
        }
        return 0;
    default: {
        uint32_t bit = skip_bit(id);
        // The tokenizer is put into raw mode until the named end tag, so tags within the skipped
        // element raise no requests. raw_end remembers which end tag has to switch the mode off
        // again.
        if (bit && (p->options & bit)) {
            p->tokenizer.options |= SCAN_RAW;
            p->tokenizer.raw_name = raw_name(id);
            p->raw_end = (int16_t)id;
        }
        return 0;
    }
    }
}

void end_tag(PrescanContext *p, const HtmlElementRow *row)
{
    int32_t id = id_of(row);
    // While raw content is being skipped, end tags other than the awaited one have no effect, not
    // even on the object depth.
    if (p->raw_end >= 0) {
        if (id == p->raw_end) {
            p->tokenizer.options &= ~SCAN_MODES;
            p->tokenizer.raw_name = nullptr;
            p->raw_end = -1;
        }
        return;
    }
    // The test against zero keeps a stray object end tag from driving the depth negative.
    if (id == HTML_EL_OBJECT && p->object_depth > 0)
        p->object_depth--;
}

int32_t on_token(MarkupTokenHandler *handler, const MarkupToken *t, void *)
{
    // The cast works because handler is the first member of PrescanContext; moving it would break
    // this.
    PrescanContext *p = (PrescanContext *)handler;
    switch (t->type) {
    case TOKEN_START_TAG:
    case TOKEN_EMPTY_TAG: {
        const HtmlElementRow *row = t->first_length > 0 ? Html_FindElement(t->first, t->first_length) : nullptr;
        if (!row)
            return 0;
        // -6 becomes 3 here, a nonzero answer to the scanner; other results let the scan continue.
        if (start_tag(p, row, t) == -6)
            return 3;
        // An empty tag is opened and closed at once. Without this, an empty iframe tag would leave
        // raw_end set and hide the markup after it.
        if (t->type == TOKEN_EMPTY_TAG)
            end_tag(p, row);
        return 0;
    }
    case TOKEN_END_TAG: {
        const HtmlElementRow *row = t->first_length > 0 ? Html_FindElement(t->first, t->first_length) : nullptr;
        if (row)
            end_tag(p, row);
        return 0;
    }
    case TOKEN_PI:
    case TOKEN_COMMENT:
    case TOKEN_DOCTYPE:
    case TOKEN_NONE:
        return 0;
    default:
        // The first character of text that isn't a space makes the page visible. Text read while a
        // tokenizer mode is on belongs to skipped content and doesn't count.
        if ((p->options & PRESCAN_BEFORE_VISIBLE) && !(p->tokenizer.options & SCAN_MODES)) {
            for (int32_t i = 0; i < t->first_length; i++) {
                if (!Scanner_IsSpace((uint8_t)t->first[i])) {
                    p->options &= ~PRESCAN_BEFORE_VISIBLE;
                    break;
                }
            }
        }
        return 0;
    }
}

// Scans one stretch of the body. On entry *count is the number of bytes offered, on return the
// number used.
int32_t on_data(LoadHandle *, const char *bytes, int32_t *count, int32_t, CharsetId charset, int final, void *context)
{
    PrescanContext *p = (PrescanContext *)context;
    if (!(p->options & ~PRESCAN_NO_BASE) || (p->tokenizer.options & SCAN_PLAINTEXT)) {
        return BODY_DONE;   // nothing more is scanned
    }
    MarkupScannerDriver driver;
    Scanner_Init(&driver, bytes, *count, charset, final);
    int32_t r = Scanner_Run(&p->binding, &driver, p->budget);
    int32_t read = Scanner_Window(&driver)->position;
    switch (r) {
    case RUN_DONE: return BODY_DONE;
    case RUN_NEED_INPUT:
    // If 4000 of 4096 bytes were read, *count becomes 4000. Needing more input ends the scan when
    // this stretch is final; input left over does not, as there is still something to read.
    case RUN_INPUT_LEFT: *count = read; return final && r == RUN_NEED_INPUT ? BODY_DONE : 0;
    default: *count = 0; return BODY_DONE | BODY_FAILED;
    }
}

// Start, End and Abort can leave a session without a context, so an empty slot is accepted, and
// the slot is cleared at the end to make a second call harmless.
void free_context(ParseSession *s)
{
    PrescanContext *p = *context_slot(s);
    if (!p)
        return;
    if (p->tokenizer.table && p->tokenizer.table->free)
        p->tokenizer.table->free(&p->tokenizer);
    // The reader holds pointers to the classifier and the charset state, so it goes before the
    // classifier is reset and the block is freed.
    if (p->reader.free)
        p->reader.free(&p->reader);
    Classifier_Reset(&p->classifier);
    if (p->base)
        Atom_AddRef(p->base, -1);
    Heap_Free(p);
    *context_slot(s) = nullptr;
}

}  // namespace

// Works out what to scan for. The image, sheet and script bits permit requests, while the frame,
// iframe, plugin and applet bits cause fallback content to be skipped; clearing one of those gets
// that content scanned. Without a view, page options switch nothing off.
uint32_t Prescan_Options(SimplifiedBuilder *b, const PageView *view)
{
    if (b->mode != SIMPLIFIED_PRESCAN)
        return 0;
    uint32_t o = PRESCAN_ALL & ~b->options_off;
    uint32_t w0 = view ? view->page_options[0] : 0, w1 = view ? view->page_options[1] : 0;
    if (w1 & PAGE_OPT2_IMAGES_OFF)
        o &= ~PRESCAN_IMAGES;
    if (w1 & PAGE_OPT2_SHEETS_OFF)
        o &= ~PRESCAN_SHEETS;
    if (w1 & PAGE_OPT2_SCRIPTS_OFF)
        o &= ~PRESCAN_SCRIPTS;
    if (w1 & PAGE_OPT2_HIDE_NOSCRIPT)
        o &= ~PRESCAN_NOSCRIPT;
    // PRESCAN_BEFORE_VISIBLE goes too: it matters just for framesets, and if left set it would
    // count as work still to do.
    if (w0 & PAGE_OPT_FRAMES_OFF)
        o &= ~(PRESCAN_FRAMES | PRESCAN_BEFORE_VISIBLE);
    if (w0 & PAGE_OPT_IFRAMES_OFF)
        o &= ~PRESCAN_IFRAMES;
    if (w0 & PAGE_OPT_PLUGINS_OFF)
        o &= ~(PRESCAN_PLUGINS | PRESCAN_APPLETS);
    else if (!b->has_plugin || !b->has_plugin(b->hook_context, "application/x-java", 18))
        o &= ~PRESCAN_APPLETS;
    return o;
}

// A session without a context reports PRESCAN_DONE, so callers needn't tell "finished" from "never
// started".
uint32_t Prescan_Status(ParseSession *s)
{
    PrescanContext *p = *context_slot(s);
    return p ? p->status : PRESCAN_DONE;
}

// Starts the HTML build first, then the pre-scan if any option calls for one. Returns 0 for other
// modes or on failure, and 1 without a context when there is nothing to scan.
int SimplifiedBuilder_Start(ParseSession *s, DocumentBuilder *builder, LoadHandle *load, PageDocument *pd,
                            DocumentTree *tree, int continued)
{
    SimplifiedBuilder *b = (SimplifiedBuilder *)builder;
    *context_slot(s) = nullptr;
    if (b->mode != SIMPLIFIED_IMAGE_TEXTS && b->mode != SIMPLIFIED_PRESCAN && b->mode != SIMPLIFIED_IMAGES)
        return 0;
    if (!b->html_start(s, builder, load, pd, tree, continued))
        return 0;
    *context_slot(s) = nullptr;
    uint32_t options = Prescan_Options(b, view_of(s));
    if (!(options & ~PRESCAN_NO_BASE))
        return 1;
    PrescanContext *p = (PrescanContext *)Heap_Alloc((int64_t)sizeof(PrescanContext));
    Atom url = load && load->job ? load->job->url : nullptr;
    if (p)
        std::memset(p, 0, sizeof *p);
    // html_start has already succeeded here, so a failure must be undone with html_end before
    // returning 0.
    if (!p || !url || !Scanner_AttachTable(&p->tokenizer, &builder->engine->markup->html)) {
        Heap_Free(p);
        b->html_end(s);
        return 0;
    }
    p->tokenizer.raw_switch = 1;
    p->handler.table = &kHandler;
    p->builder = b;
    p->options = options;
    // The block was zeroed, but 0 would read as an awaited element id in end_tag, so "none" needs
    // its own value.
    p->raw_end = -1;
    p->budget = builder->step_budget ? *builder->step_budget : -1;
    p->view = view_of(s);
    p->charset = CharsetState{builder->default_family, CHARSET_NONE, FAMILY_NONE};
    Classifier_Init(&p->classifier, builder->charset_settings, load);
    p->classifier.budget = CLASSIFIER_NO_BUDGET;
    (void)BodyReader_Init(&p->reader, load, on_data, p, &p->charset, &p->classifier);
    Atom_AddRef(url, 1);
    p->base = url;
    // The binding and the reader point into the context, so it must stay at this address until
    // free_context.
    p->binding = ScannerBinding{&p->handler, &p->tokenizer, p};
    *context_slot(s) = p;
    return 1;
}

uint32_t SimplifiedBuilder_Step(ParseSession *s)
{
    PrescanContext *p = *context_slot(s);
    if (p && !(p->status & (PRESCAN_DONE | PRESCAN_FAILED))) {
        // The options may have run out during scanning; the reader's status is then no longer
        // asked for.
        if (!(p->options & ~PRESCAN_NO_BASE)) {
            p->status |= PRESCAN_DONE;
        } else {
            int32_t r = BodyReader_Status(&p->reader);
            if (r & BODY_DONE)
                p->status |= (r & BODY_FAILED) ? PRESCAN_DONE | PRESCAN_FAILED : PRESCAN_DONE;
        }
    }
    uint32_t bits = SB(s)->html_step(s);
    // The tree may be finished before the pre-scan. The finish is held back with 0 until the scan
    // is done, unless the build failed. A failed scan also sets PRESCAN_DONE, so it can't hold the
    // page up.
    if ((bits & BUILD_FINISHED) && p && !(p->status & PRESCAN_DONE) && !(bits & BUILD_FAILED))
        return 0;
    return bits;
}

void SimplifiedBuilder_End(ParseSession *s)
{
    // The context goes first, while the session tail that holds its pointer is still in use.
    free_context(s);
    SB(s)->html_end(s);
}

void SimplifiedBuilder_Abort(ParseSession *s)
{
    free_context(s);
    SB(s)->html_abort(s);
}
