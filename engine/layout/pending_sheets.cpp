// pending_sheets.cpp: deciding, requesting and parsing a view's sheets.
//
// The walk visits the inside list in document order, entering each sheet
// before its imports and leaving it after them. Entering requests an
// active linked or imported sheet in state 1 and, once its data is there,
// runs the first parse, which only reads @import rules and queues the
// imported sheets as children. A second walk runs the final parses on
// leaving while no earlier sheet still waits, so that an imported sheet's
// rules are filed before those of the sheet that imports it: the cascade
// then sees each import as if pasted in for its @import.
#include "engine/layout/pending_sheets.h"

#include "engine/base/css_names.h"
#include "engine/base/host_clock.h"
#include "engine/base/status.h"
#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/layout/image_use.h"
#include "engine/layout/view_resource.h"
#include "engine/net/body_reader.h"
#include "engine/net/content_classifier.h"
#include "engine/net/load_request.h"
#include "engine/style/css_context.h"
#include "engine/style/css_sheet.h"

namespace {

// Carries a view's sheet records from queueing to the final parse, with one state number per
// record saying what comes next. Queueing runs through append, which settles whether a sheet takes
// part; PageView_ProcessPending then walks the records and leaves unfinished work in their states
// for the next call. Parsing loops back: an @import reaches upsert_import, which finds its view in
// parsing_view and hangs a record below the importer. A changed display mode goes through
// PageView_ApplyStyleMode to PageView_ResetStyleContext, which empties the style store, sets the
// records back to state 0 and starts the work again.
enum : int32_t { SHEET_CSS_TYPE = 21, MAX_IMPORT_DEPTH = 32 };

// The import callback is not handed a view, so it travels here. Null outside a parse, which makes
// upsert_import answer ST_INVALID.
PageView *parsing_view = nullptr;   // the view whose sheet Css_ParseSheet reads

uint32_t type_of(const PendingSheet *s) { return s->flags & SHEET_TYPE_MASK; }
bool is_loaded(const PendingSheet *s) { return type_of(s) == SHEET_TYPE_LINK || type_of(s) == SHEET_TYPE_IMPORT; }
uint32_t policy_of(const PageView *view)
{
    return view->frame ? view->frame->sheet_policy : FRAME_SHEET_POLICY_DEFAULT;
}
uint32_t inhibited(const PageView *view)
{
    return view->frame ? (uint32_t)view->frame->settings[WS_OPTIONS_B] &
                             (SHEETS_OFF_LINKS | SHEETS_OFF_IMPORTS | SHEETS_OFF_STYLE)
                       : 0;
}
int32_t now_ms() { return (int32_t)HostClockServices.tick_count(HostClockServices.ctx); }

// Equal atoms match at once, two null ones included; different atoms still match when their text
// is the same byte for byte. A null and a non-null title differ.
bool same_title(Atom a, Atom b)
{
    return a == b || (a && b && Atom_Length(a) == Atom_Length(b) &&
                      Mem_Compare(Atom_Text(a), Atom_Text(b), Atom_Length(a)) == 0);
}

void hold(Atom *slot, Atom atom)
{
    // The new reference is taken before the old one is dropped, so storing the atom a slot already
    // holds cannot release it in between.
    if (atom)
        Atom_AddRef(atom, 1);
    if (*slot)
        Atom_AddRef(*slot, -1);
    *slot = atom;
}

// Fills a new or a reused record. The url and title slots must hold null or a counted atom
// beforehand, because hold releases what it finds there.
void set_sheet(PendingSheet *s, int32_t id, Atom url, uint32_t media, Atom title, uint32_t flags)
{
    hold(&s->url, url);
    hold(&s->title, title);
    s->id = id;
    s->flags = flags;
    s->state = 0;
    s->media = media;
    s->resource = nullptr;
}

PendingSheet *create_sheet(PageView *view, int32_t id, Atom url, uint32_t media, Atom title, uint32_t flags)
{
    PendingSheet *s = (PendingSheet *)NodeHeap_NewNode(&view->heap, (int32_t)sizeof(PendingSheet));
    if (!s)
        return nullptr;
    // Clearing comes before set_sheet, which would otherwise release whatever the url and title
    // slots happened to contain.
    Mem_Set(s, 0, (int32_t)sizeof *s);
    set_sheet(s, id, url, media, title, flags);
    return s;
}

// Decides the active flag of a style element or linked sheet; an imported
// sheet keeps its own.
void decide_active(PageView *view, PendingSheet *s)
{
    uint32_t type = type_of(s);
    if (type == SHEET_TYPE_IMPORT)
        return;
    bool alternate = type == SHEET_TYPE_LINK && (s->flags & SHEET_ALTERNATE_LINK);
    // The policy has three bits per kind of sheet: untitled, titled as preferred, titled
    // otherwise. A plain link uses 1, 2 and 4, an alternate link 8, 16 and 32, a style element 64,
    // 128 and 256.
    uint32_t untitled = type == SHEET_TYPE_STYLE ? 64 : alternate ? 8 : 1;
    uint32_t preferred = untitled * 2, other = untitled * 4, mask = preferred | other;
    uint32_t policy = policy_of(view);
    uint32_t bits = policy & mask;
    DocumentFrame *frame = view->frame;
    // The first titled sheet that is not an alternate names the frame's preferred set, but only
    // while the policy treats preferred and other titles differently. With both bits or neither,
    // the title would not matter.
    if (frame && !frame->preferred_title && s->title && !alternate && bits && bits != mask)
        hold(&frame->preferred_title, s->title);
    // A forced title outranks the preferred one; without a frame there is no reference, so a
    // titled sheet counts as other.
    Atom reference = !frame ? nullptr : frame->forced_title ? frame->forced_title : frame->preferred_title;
    bool active;
    // With policy bit 2 set and 4 clear, a link titled like the reference tests bit 2 and is
    // active; one with another title tests bit 4 and is not. An untitled sheet skips the
    // comparison and depends on its own bit.
    if (s->title && bits == mask)
        active = true;
    else if (s->title && bits == 0)
        active = false;
    else if (!s->title)
        active = policy & untitled;
    else
        active = policy & (same_title(s->title, reference) ? preferred : other);
    s->flags = active ? s->flags | SHEET_ACTIVE : s->flags & ~SHEET_ACTIVE;
}

// Moves a sheet out of state 0 if it is active, fits the display's media and is not inhibited. It
// never sets state 0 itself, so callers do that first.
void activate(PageView *view, PendingSheet *s)
{
    decide_active(view, s);
    if (!(s->flags & SHEET_ACTIVE))
        return;
    CssOwner *owner = PageView_StyleOwner(view);
    // Without a style owner the display counts as bit 0, which matches any media.
    uint32_t display = owner ? owner->media_bits : 1;
    // Bit 0 on either side matches everything; otherwise one common bit is enough. Media 6 fits
    // display 2, media 4 does not.
    if (!(s->media & 1) && !(display & 1) && !(s->media & display))
        return;
    uint32_t inhibit = inhibited(view);
    if (is_loaded(s)) {
        // Set before the inhibition test, so a linked or imported sheet that is switched off still
        // marks the view.
        view->flags |= VIEW_HAS_SHEET;
        if (!(inhibit & (type_of(s) == SHEET_TYPE_LINK ? SHEETS_OFF_LINKS : SHEETS_OFF_IMPORTS)))
            s->state = 1;
    } else if (!(inhibit & SHEETS_OFF_STYLE)) {
        // A style element has nothing to request, so it skips state 1 and is ready for its first
        // parse.
        s->state = 2;
    }
}

void append(PageView *view, void *parent, PendingSheet *s)
{
    // A reused record may carry marks from an earlier round; they go before activation decides its
    // new state.
    s->flags &= ~(SHEET_VISITED | SHEET_NO_FINAL_PASS);
    s->state = 0;
    activate(view, s);
    NodeHeap_InsertBefore(&view->heap, parent, nullptr, s);
}

// Whether a finished load brought the sheet's text: a complete job that did
// not fail and, over HTTP, answered 2xx.
bool has_data(LoadHandle *load)
{
    LoadJob *job = load->job;
    if (!job || (job->flags & JOB_FAILED) || job->error < 0)
        return false;
    // A negative status stands for a job without an HTTP answer and passes. 200 and 299 pass, 304
    // and 404 do not.
    return job->status < 0 || (job->status >= 200 && job->status < 300);
}

// Answers 0 when the text is there, ST_NOT_YET while it is awaited and ST_NOT_FOUND when there is
// nothing to wait for. It also changes the state: a load that failed or is missing puts the sheet
// back to 0, so that later sheets stop waiting for it.
int32_t check_load(PendingSheet *s)
{
    switch (s->state) {
    case 0:
        return ST_NOT_FOUND;
    case 1:
        if (is_loaded(s))
            return ST_NOT_YET;
        s->state = 2;
        return ST_NOT_FOUND;
    case 3:
    case 4:
        return is_loaded(s) && s->resource ? 0 : ST_NOT_FOUND;
    default:
        break;
    }
    // A style element in state 2 gets this answer too, although it is ready. process_sheets
    // therefore goes on to parse_first on any answer but ST_NOT_YET.
    if (!is_loaded(s))
        return ST_NOT_FOUND;
    ViewResource *r = s->resource;
    // Without a load, a resource is worth waiting for only while a decision or a join is
    // outstanding.
    if (!r || (!(r->flags & (RES_DECISION_WAITING | RES_JOIN_WAITING)) && !r->load)) {
        s->state = 0;
        return ST_NOT_FOUND;
    }
    if (r->flags & (RES_DECISION_WAITING | RES_JOIN_WAITING))
        return ST_NOT_YET;
    if (!LoadHandle_IsComplete(r->load))
        return ST_NOT_YET;
    if (has_data(r->load))
        return 0;
    s->state = 0;
    return ST_NOT_FOUND;
}

// Called back during Css_ParseSheet for an import. The node word is the address of the importing
// PendingSheet, which PageView_ParseStyleSheet put in the sheet record; it becomes the parent.
int upsert_import(CssOwner *, CssPendingNode *, int32_t position, Atom url, uint32_t media, int32_t,
                  intptr_t node_word)
{
    if (!parsing_view || !node_word)
        return ST_INVALID;
    // Imports are marked active here because decide_active leaves them alone.
    PendingSheet *s =
        PageView_UpsertPendingNode(parsing_view, (void *)node_word, position, url, media, nullptr,
                                                 SHEET_TYPE_IMPORT | SHEET_ACTIVE);
    return s ? 0 : ST_NO_MEMORY;
}

int32_t parse_loaded(PageView *view, PendingSheet *s, int mode)
{
    LoadHandle *load = s->resource ? s->resource->load : nullptr;
    if (!load) {
        s->state = 0;
        return ST_NO_MEMORY;
    }
    load->content_type_override = SHEET_CSS_TYPE;
    // The frame, its window or the context may be missing; the charset family then falls back to
    // Western.
    EngineContext *ctx = view->frame && view->frame->window ? view->frame->window->context : nullptr;
    static const int32_t kWestern = FAMILY_WESTERN;
    CharsetState charset = {ctx ? &ctx->charset_family : &kWestern, -1, -1};
    ContentClassifier classifier;
    Classifier_Init(&classifier, nullptr, load);
    Classifier_Setup(&classifier);
    HandleString text = Loader_GetBodyText(load, &charset, &classifier);
    // This answer ends the walk in process_sheets, unlike a failed load, which check_load turns
    // into ST_NOT_FOUND.
    if (!text) {
        s->state = 0;
        return ST_NO_MEMORY;
    }
    const char *bytes = (const char *)Heap_Lock(text);
    // The bytes are valid only while the handle is locked. The parse has to finish, and drop its
    // pointers to the text, before the unlock and free below. The length runs to the first zero
    // byte.
    int32_t result = PageView_ParseStyleSheet(view, s, bytes, Str_Length(bytes), (CharsetId)charset.id, mode);
    Heap_Unlock(text);
    Heap_FreeHandleAndBlock(text);
    return result;
}

// A style element's text through the frame's presentation hook; -5 without one.
int32_t style_element(PageView *view, PendingSheet *s, int32_t mode)
{
    DocumentFrame *frame = view->frame;
    const FramePresentation *p = frame && frame->frame_class ? frame->frame_class->presentation : nullptr;
    return p && p->style_element ? p->style_element(frame, s->id, s, mode) : ST_NOT_FOUND;
}

// Takes a sheet from state 2 to 3. It trusts the state alone and does not look at the load, so
// check_load has to run first.
int32_t parse_first(PageView *view, PendingSheet *s)
{
    if (!(s->flags & SHEET_ACTIVE))
        return ST_NOT_FOUND;
    if (s->state == 1)
        return ST_NOT_YET;
    if (s->state != 2)
        return ST_NOT_FOUND;
    int32_t r;
    if (is_loaded(s)) {
        r = parse_loaded(view, s, 1);
    } else {
        r = style_element(view, s, 1);
        // A frame without the hook has no text to offer. The element still moves on to 3, or it
        // would count as pending for good.
        if (r == ST_NOT_FOUND)
            s->state = 3;
    }
    if (r == 0)
        s->state = 3;
    return r;
}

// Takes a sheet from state 3 to 4. It must run after the sheet's imports had their turn, which the
// second walk ensures by calling it on leaving.
int32_t parse_final(PageView *view, PendingSheet *s)
{
    if (!(s->flags & SHEET_ACTIVE))
        return ST_NOT_FOUND;
    if (s->state == 1 || s->state == 2)
        return ST_NOT_YET;
    if (s->state != 3)
        return ST_NOT_FOUND;
    // Such a sheet is finished without reading its text again, and ST_NOT_FOUND keeps it from
    // being counted as a parse.
    if (s->flags & SHEET_NO_FINAL_PASS) {
        s->state = 4;
        return ST_NOT_FOUND;
    }
    int32_t r = is_loaded(s) ? parse_loaded(view, s, 0) : style_element(view, s, 0);
    if (r == 0 || r == ST_NOT_FOUND)
        s->state = 4;
    return r;
}

// Enter/leave walk over a pending list: visit(sheet, entering) answers 0
// to go on or a status that ends the walk.
template <typename Visit>
int32_t walk(PageView *view, void *head, Visit visit)
{
    if (!head)
        return 0;
    NodeWalkCursor cursor;
    if (!NodeHeap_StartCursor(&view->heap, head, &cursor))
        return 0;
    void *node;
    int direction;
    // The head is the list itself, not a PendingSheet, so it is kept from visit. The walk ends
    // when the head is left (direction 0) or no node comes back.
    do {
        NodeHeap_WalkNext(&cursor, &view->heap, &node, &direction);
        if (node && node != head) {
            int32_t r = visit((PendingSheet *)node, direction == 1);
            if (r != 0)
                return r;
        }
    } while (node && !(node == head && direction == 0));
    return 0;
}

bool budget_spent(int32_t budget, int32_t start)
{
    // A negative budget means no limit. With budget 250 and start 1000 the time is up from tick
    // 1250 on; budget 0 is spent after the first successful parse.
    return budget >= 0 && now_ms() - start >= budget;
}

// After a first or final parse: -5 and -2 go on; a success marks parsed
// and ends the walk with -2 once the budget is spent; other answers end it.
int32_t after_parse(int32_t a, int32_t *parsed, int32_t budget, int32_t start)
{
    if (a == ST_NOT_FOUND || a == ST_NOT_YET)
        return 0;
    if (a != 0)
        return a;
    *parsed = 1;
    return budget_spent(budget, start) ? ST_NOT_YET : 0;
}

// Runs two walks: one requests and first-parses, the other does the final parses. Answers 0 when
// nothing is left waiting, ST_NOT_YET when it must be called again, or an error. Since progress
// lives in the states, a call cut short by the budget resumes where it stopped.
int32_t process_sheets(PageView *view, int32_t budget, int32_t *parsed)
{
    *parsed = 0;
    int32_t start = now_ms();
    bool pending = false, final_due = false;
    int32_t r = walk(view, view->pending_inside, [&](PendingSheet *s, bool entering) -> int32_t {
        bool active = s->flags & SHEET_ACTIVE;
        if (!entering) {
            // By the time a sheet is left its imports have been entered, so pending covers them as
            // well as the earlier sheets.
            if (!pending && active && s->state == 3)
                final_due = true;
            return 0;
        }
        // process_restyle reads this mark to tell sheets whose media were already dealt with from
        // new ones.
        s->flags |= SHEET_VISITED;
        int32_t a = 0;
        if (active && is_loaded(s) && s->state == 1) {
            ViewResource *res = nullptr;
            a = PageView_RequestUrl(view, s->url, PAGE_REQUEST_SHEET, &res);
            // A refused request makes the sheet idle and the walk goes on without it; running out
            // of memory is the exception and ends the walk.
            s->state = a == 0 ? 2 : 0;
            s->resource = a == 0 ? res : nullptr;
            if (a == ST_NO_MEMORY)
                return ST_NO_MEMORY;
        }
        // Comes before parse_first so that a sheet whose load is still open is not parsed early.
        a = active ? check_load(s) : ST_NOT_FOUND;
        if (a != ST_NOT_YET)
            a = parse_first(view, s);
        if (a == ST_NOT_YET)
            pending = true;
        return after_parse(a, parsed, budget, start);
    });
    if (r != 0)
        return r;
    if (!final_due)
        return pending ? ST_NOT_YET : 0;
    // Counted afresh: the second walk has to know what waits before the sheet it is at, not what
    // waits anywhere in the list.
    pending = false;
    r = walk(view, view->pending_inside, [&](PendingSheet *s, bool entering) -> int32_t {
        if (!(s->flags & SHEET_ACTIVE))
            return 0;
        if (entering) {
            // One waiting sheet holds back the final parse of everything after it. If A waits and
            // B is in state 3, B stays at 3 until A arrives or fails, so their rules are stored in
            // document order.
            if (check_load(s) == ST_NOT_YET)
                pending = true;
            return 0;
        }
        if (pending)
            return 0;
        int32_t a = parse_final(view, s);
        if (a == ST_NOT_YET)
            pending = true;
        return after_parse(a, parsed, budget, start);
    });
    if (r != 0)
        return r;
    return pending ? ST_NOT_YET : 0;
}

// The media of a sheet as far as it applies: the intersection of its and its
// ancestors' media words (bit 0: all), after the final parse also over the
// media its rules use.
uint32_t media_of(PageView *view, PendingSheet *s)
{
    // With an importer of media 6 and an import of media 2, the import gets 6 & 2 = 2. Words with
    // bit 0 set do not narrow the result, and a rule_media of 0 is ignored because nothing has
    // been recorded.
    uint32_t mask = 0xffffffffu, rules = 0xffffffffu;
    for (void *n = s; n && n != view->pending_inside && n != view->pending_outside;
         n = NodeHeap_Header(&view->heap, n)->parent) {
        PendingSheet *a = (PendingSheet *)n;
        if (!(a->media & 1))
            mask &= a->media;
        if (a->rule_media && !(a->rule_media & 1))
            rules &= a->rule_media;
    }
    return s->state == 4 ? mask & rules : mask;
}

// Gathers the media of the blocking sheets first, then tries the wanted display mode, processes
// the sheets and tries again. An applied mode has reset the records, so the answer is ST_NOT_YET.
int32_t process_restyle(PageView *view, int32_t budget, int32_t *parsed)
{
    uint32_t visited = 0, all = 0;
    uint32_t inhibit = inhibited(view);
    walk(view, view->pending_inside, [&](PendingSheet *s, bool entering) -> int32_t {
        if (!entering)
            return 0;
        // Called for its effect on the state; the answer is not needed here.
        check_load(s);
        if (!(s->flags & SHEET_ACTIVE) || (s->flags & SHEET_NOT_BLOCKING))
            return 0;
        uint32_t type = type_of(s);
        uint32_t off = type == SHEET_TYPE_STYLE ? SHEETS_OFF_STYLE
                       : type == SHEET_TYPE_LINK ? SHEETS_OFF_LINKS
                                                 : SHEETS_OFF_IMPORTS;
        if (type > SHEET_TYPE_IMPORT || (inhibit & off))
            return 0;
        uint32_t mask = media_of(view, s);
        all |= mask;
        // Tested before the mark is set below, so a sheet met for the first time adds to all but
        // not to visited.
        if (s->flags & SHEET_VISITED)
            visited |= mask;
        s->flags |= SHEET_VISITED;
        return 0;
    });
    if (PageView_ApplyStyleMode(view, visited, all) == 1)
        return ST_NOT_YET;
    int32_t r = process_sheets(view, budget, parsed);
    if (r < 0 && r != ST_NOT_YET)
        return r;
    return PageView_ApplyStyleMode(view, visited, all) == 1 || r == ST_NOT_YET ? ST_NOT_YET : 0;
}

}  // namespace

// Finds an idle record of the same type and position under the parent before making a new one.
// After a reset, parsing the importer again thus refills its old import records instead of adding
// duplicates.
PendingSheet *PageView_UpsertPendingNode(PageView *view, void *parent, int32_t position, Atom url, uint32_t media,
                                         Atom, uint32_t flags)
{
    if (!parent)
        return nullptr;
    uint32_t type = flags & SHEET_TYPE_MASK;
    PendingSheet *s = nullptr;
    for (void *n = PageList_First(view, parent); n && !s; n = PageList_Next(view, n)) {
        PendingSheet *c = (PendingSheet *)n;
        if (c->state != 0 || type_of(c) != type)
            continue;
        // Position 0 is a valid place for an import, while for the other types an id of 0 means
        // none and matches nothing.
        if (type == SHEET_TYPE_IMPORT ? position >= 0 && c->id == position : position != 0 && c->id == position)
            s = c;
    }
    if (s)
        set_sheet(s, position, url, media, nullptr, flags);
    else if (!(s = create_sheet(view, position, url, media, nullptr, flags)))
        return nullptr;
    append(view, parent, s);
    return s;
}

// Always adds a new record, without looking for an existing one. On failure the out pointer stays
// null, and a view without the chosen list reports ST_NO_MEMORY.
static int32_t queue(PageView *view, int32_t id, int inside, Atom url, uint32_t media, Atom title, uint32_t flags,
                     PendingSheet **out)
{
    *out = nullptr;
    void *list = inside ? view->pending_inside : view->pending_outside;
    if (!list)
        return ST_NO_MEMORY;
    PendingSheet *s = create_sheet(view, id, url, media, title, flags);
    if (!s)
        return ST_NO_MEMORY;
    append(view, list, s);
    *out = s;
    return 0;
}

int32_t PageView_QueuePendingDocNode(PageView *view, int32_t id, int inside, uint32_t media, Atom title,
                                     uint32_t flags, PendingSheet **out)
{
    // The frame's document load is preferred over the view's own. If neither has a job, the record
    // is queued with a null URL.
    LoadHandle *doc = view->frame && view->frame->document_load ? view->frame->document_load : view->load;
    Atom own = doc && doc->job ? doc->job->url : nullptr;
    return queue(view, id, inside, own, media, title, (flags & ~SHEET_TYPE_MASK) | SHEET_TYPE_STYLE, out);
}

int32_t PageView_QueuePendingNode(PageView *view, int32_t id, int inside, Atom url, uint32_t media, Atom title,
                                  uint32_t flags, PendingSheet **out)
{
    return queue(view, id, inside, url, media, title, (flags & ~SHEET_TYPE_MASK) | SHEET_TYPE_LINK, out);
}

// Parses on behalf of both passes and moves the sheet to 3 or 4. Without text or a parser it still
// advances the state, so an empty sheet does not hold up the others.
int32_t PageView_ParseStyleSheet(PageView *view, PendingSheet *sheet, const char *text, int32_t length,
                                 CharsetId charset, int mode)
{
    CssParser *parser = PageView_StyleParser(view);
    if (text && parser) {
        // The chain of importers up to the list, for the parser's cycle check.
        CssPendingNode chain[MAX_IMPORT_DEPTH];
        int32_t depth = 0;
        for (void *n = sheet; n && n != view->pending_inside && n != view->pending_outside && depth < MAX_IMPORT_DEPTH;
             n = NodeHeap_Header(&view->heap, n)->parent, depth++)
            chain[depth] = {nullptr, ((PendingSheet *)n)->url};
        // Linked in a second loop because an entry's parent exists only once the next level is
        // filled; the outermost entry keeps a null parent.
        for (int32_t i = 0; i + 1 < depth; i++)
            chain[i].parent = &chain[i + 1];
        view->parsing.url = sheet->url;
        view->parsing.text = text;
        view->parsing.length = length;
        view->parsing.charset = charset;
        view->parsing.kind = RESOURCE_SHEET;
        CssOwner *owner = PageView_StyleOwner(view);
        // A chain that fills all 32 places gets no import callback, which stops the nesting there.
        // A sheet directly on the list has depth 1.
        owner->upsert_pending_node = depth < MAX_IMPORT_DEPTH ? upsert_import : nullptr;
        CssParser_SetText(parser, text, length, charset);
        // A style element's URLs resolve against the document's base.
        parser->base_url = type_of(sheet) == SHEET_TYPE_STYLE ? PageView_DocumentBase(view) : sheet->url;
        parser->level = CSS_LEVEL_AUTHOR;   // the document's sheets cascade as author rules
        CssSheetRecord record = {depth ? &chain[0] : nullptr, sheet->url, text, length, (intptr_t)sheet, mode == 1, 0};
        // Saved and put back so that a parse started inside another one leaves the outer parse its
        // own view.
        PageView *outer = parsing_view;
        parsing_view = view;
        (void)Css_ParseSheet(parser, &record);
        parsing_view = outer;
        // The parser and the view's parsing record let go of the text here, since the caller may
        // free it as soon as this returns.
        CssParser_SetText(parser, nullptr, 0, charset);
        parser->base_url = nullptr;
        // Added to, not replaced, so the media found in both passes are kept for media_of.
        sheet->rule_media |= record.media;
        view->parsing.url = nullptr;
        view->parsing.text = nullptr;
        view->parsing.length = 0;
        view->parsing.kind = 0;
    }
    sheet->state = mode == 1 ? 3 : 4;
    return 0;
}

int32_t PendingNode_State(PendingSheet *s)
{
    // State 3 is not ready yet: the imports are known, but the rules wait for the final parse.
    if (s->state == 0 || s->state > 3)
        return 0;
    if (s->state != 2)
        return ST_NOT_YET;
    ViewResource *r = s->resource;
    if (is_loaded(s) && r && !(r->flags & (RES_DECISION_WAITING | RES_JOIN_WAITING)) && r->load &&
        !LoadHandle_IsComplete(r->load))
        return ST_WAITING;
    return ST_NOT_YET;
}

// Gives the most urgent answer over the active inside sheets. An open load stream ends the walk at
// once, while ST_NOT_YET is only noted, because a later sheet may still answer ST_WAITING.
int32_t PageView_PendingState(PageView *view, int blocking_only)
{
    if (view->flags & VIEW_NO_LAYOUT)
        return 0;
    int32_t answer = 0;
    walk(view, view->pending_inside, [&](PendingSheet *s, bool entering) -> int32_t {
        if (!entering || (blocking_only && (s->flags & SHEET_NOT_BLOCKING)) || !(s->flags & SHEET_ACTIVE))
            return 0;
        int32_t state = PendingNode_State(s);
        if (state == ST_WAITING)
            return answer = ST_WAITING;
        if (state == ST_NOT_YET)
            answer = ST_NOT_YET;
        return 0;
    });
    return answer;
}

int32_t PageView_ProcessPending(PageView *view, int32_t budget, int32_t *parsed)
{
    int32_t ignored;
    if (!parsed)
        parsed = &ignored;
    *parsed = 0;
    if (!(view->flags & VIEW_ACTIVE) || !view->pending_inside)
        return 0;
    DocumentFrame *frame = view->frame;
    // A wanted mode that differs from the applied one takes the restyle route. Once they are equal
    // the plain route is used, also for the call made from within a reset.
    if (frame && frame->wanted_display_mode && frame->wanted_display_mode != frame->applied_display_mode)
        return process_restyle(view, budget, parsed);
    return process_sheets(view, budget, parsed);
}

int PageView_ApplyStyleMode(PageView *view, uint32_t visited, uint32_t all)
{
    if (view->flags & VIEW_NO_STYLE_MODE)
        return 0;
    DocumentFrame *frame = view->frame;
    if (!frame)
        return 0;
    uint32_t wanted = frame->wanted_display_mode;
    // Applies the mode only if it needs media that some sheet has and no visited sheet covered.
    // Wanted 2 with all 6 and visited 4 leaves 2 and goes on; with visited 2 nothing is left.
    if (!(wanted & all & ~visited) || wanted == frame->applied_display_mode)
        return 0;
    // Must be stored before the reset below, which can process sheets again: with the old value,
    // PageView_ProcessPending would choose the restyle route once more.
    frame->applied_display_mode = wanted;
    frame->settings[WS_STYLE_MASK] = (int32_t)Css_DisplayModeMask(wanted);
    if (frame->frame_class && frame->frame_class->display_mode_hook)
        frame->frame_class->display_mode_hook(frame);
    (void)PageView_ResetStyleContext(view);
    return 1;
}

int32_t PageView_ResetStyleContext(PageView *view)
{
    CssParser *parser = PageView_StyleParser(view);
    if (!parser)
        return ST_NO_MEMORY;
    // The parser drops its text before the store is emptied and the default style is built anew.
    CssParser_SetText(parser, nullptr, 0, -1);
    view->parsing.url = nullptr;
    view->parsing.text = nullptr;
    view->parsing.length = 0;
    StyleSheetSet_Clear(&parser->store);
    if (!Css_BuildDefaultStyle(parser))
        return ST_NO_MEMORY;
    view->flags &= ~VIEW_NO_LAYOUT;
    view->layout_mode &= ~192;
    walk(view, view->pending_inside, [&](PendingSheet *s, bool entering) -> int32_t {
        if (entering) {
            s->flags &= ~(SHEET_VISITED | SHEET_NO_FINAL_PASS);
            // An import becomes active again when its importer's first parse meets the @import and
            // refills the record.
            if (type_of(s) == SHEET_TYPE_IMPORT)
                s->flags &= ~SHEET_ACTIVE;
            s->state = 0;
        }
        return 0;
    });
    // Runs after the walk has set the states to 0, and over the top level only; imports follow
    // through their importers.
    for (void *n = PageList_First(view, view->pending_inside); n; n = PageList_Next(view, n))
        activate(view, (PendingSheet *)n);
    int32_t parsed = 0;
    int32_t budget = view->registry ? view->registry->sheet_budget_ms : 250;
    // A registered hook does the processing in place of the direct call, with the same budget: the
    // registry's, or 250 ms without one.
    if (view->registry && view->registry->pending_hook)
        return view->registry->pending_hook(view, budget, &parsed);
    return PageView_ProcessPending(view, budget, &parsed);
}
