// text_matcher.cpp: the time-sliced text matcher, and the scanner window helpers it uses.
//
// A step cycles through three phases, each resumable after any result:
//   0 emit     hand over the first settled record, unless it is the last one
//              and the first pending match overlaps it (it may still lose);
//   1 scan     give each detector its turn over the window [0, scan limit):
//              at most matches_per_pass matches, then the next detector; a
//              detector that reaches the window's end has finished the pass;
//              when all have, the window grows by window_growth bytes;
//   2 resolve  settle the pending matches that end at or before the settled
//              limit (the lowest detector position: no detector can still
//              find a match that starts before it), in offset order, against
//              the last settled record: a disjoint match follows it with the
//              gap as a plain record, an overlapping one wins only with a
//              higher priority.
// Invariants: pending matches ascend in offset; settled records are in text
// order and cover, with the emitted ones, the text up to the last one's
// end; every record has a length of at least 1.
//
// The three lists live in one IdTree: a list node whose 4-byte body is its
// entry count, with the entries as its children. Bodies are copied in and
// out (IdTree pages move when the heap allocates).
//
// Left open by the design and settled here: when a whole pass changes
// nothing and nothing can be emitted, the step reports SCANNER_NEED_TEXT
// instead of cycling until its budget is spent; with the final flag it then
// settles all that is pending up to the end of the text, so that a detector
// waiting for text that will never come does not hold the rest back.
#include "text_matcher.h"

#include <cassert>
#include <cstring>

#include "handle_heap.h"
#include "host_clock.h"

// ---------------------------------------------------------------- scanner window

void Scanner_Init(MarkupScannerDriver *driver, const char *text, int32_t length, CharsetId charset,
                  int end)
{
    memset(driver, 0, sizeof *driver);
    if (text && length >= 0)
        driver->inline_window = TextWindow{text, length, 0, length};
    else
        driver->inline_window = TextWindow{text, 0, 0, 0};
    driver->final = end ? 1 : 0;
    driver->charset = charset;
}

void Scanner_SetBuffer(MarkupScannerDriver *driver, const char *text, int32_t length, int end)
{
    if (driver->window)
        return;
    if (!text || length < 0)
        length = 0;
    TextWindow *w = &driver->inline_window;
    w->text = text;
    w->text_length = length;
    w->end = length;
    if (w->position > length)
        w->position = length;
    driver->final = end ? 1 : 0;
}

int Scanner_AttachTable(void *instance, const ScannerTokenTable *table)
{
    *(const ScannerTokenTable **)instance = table;
    if (table->init && !table->init(instance, table))
        return 0;
    if (table->new_data)
        table->new_data(instance, -1, 0);
    return 1;
}

// ---------------------------------------------------------------- tree access

// A detector record (the body of a child of the detectors list).
struct DetectorRecord {
    int32_t id;         // detector id
    int32_t position;   // window offset the detector has reached
    int32_t priority;
    void *instance;     // fixed heap block; its first word is its token table
};

static void get_body(TextMatcher *m, int32_t id, void *out, int32_t n)
{
    IdTree_GetData(&m->tree, id, n, out);
}

static void set_body(TextMatcher *m, int32_t id, const void *in, int32_t n)
{
    IdTreeCursor cursor;
    IdTree_CursorBegin(&m->tree, id, &cursor);
    memcpy(cursor.address + m->tree.header_size, in, (size_t)n);
    Heap_Unlock(cursor.page);
}

static IdTreeLinks get_links(TextMatcher *m, int32_t id)
{
    IdTreeCursor cursor;
    IdTree_CursorBegin(&m->tree, id, &cursor);
    IdTreeLinks links;
    memcpy(&links, cursor.address, sizeof links);
    Heap_Unlock(cursor.page);
    return links;
}

static int32_t first_of(TextMatcher *m, int32_t list) { return get_links(m, list).first_child; }
static int32_t next_of(TextMatcher *m, int32_t entry) { return get_links(m, entry).next; }

static int32_t count_of(TextMatcher *m, int32_t list)
{
    int32_t count;
    get_body(m, list, &count, 4);
    return count;
}

static void add_count(TextMatcher *m, int32_t list, int32_t delta)
{
    int32_t count = count_of(m, list) + delta;
    assert(count >= 0);
    set_body(m, list, &count, 4);
}

static MatchRecord get_match(TextMatcher *m, int32_t entry)
{
    MatchRecord r;
    get_body(m, entry, &r, (int32_t)sizeof r);
    return r;
}

static DetectorRecord get_detector(TextMatcher *m, int32_t entry)
{
    DetectorRecord d;
    get_body(m, entry, &d, (int32_t)sizeof d);
    return d;
}

static inline const ScannerTokenTable *table_of(void *instance)
{
    return *(const ScannerTokenTable *const *)instance;
}

// ---------------------------------------------------------------- lists

int32_t MatchList_Add(TextMatcher *m, int32_t list, int32_t reference, const void *record,
                      int32_t size, int after)
{
    assert(size == (int32_t)sizeof(MatchRecord) || size == (int32_t)sizeof(DetectorRecord));
    int32_t entry = IdTree_NewNode(&m->tree, size);
    if (!entry)
        return 0;
    set_body(m, entry, record, size);
    if (after)
        IdTree_InsertAfter(&m->tree, list, reference, entry);
    else
        IdTree_InsertBefore(&m->tree, list, reference, entry);
    add_count(m, list, 1);
    m->changes++;
    return entry;
}

void MatchList_Remove(TextMatcher *m, int32_t list, int32_t entry)
{
    assert(get_links(m, entry).parent == list);
    IdTree_FreeSubtree(&m->tree, entry);
    add_count(m, list, -1);
    m->changes++;
}

int32_t MatchList_Move(TextMatcher *m, int32_t target, int32_t reference, int32_t source,
                       int32_t entry)
{
    assert(get_links(m, entry).parent == source);
    IdTree_InsertAfter(&m->tree, target, reference, entry);
    add_count(m, source, -1);
    add_count(m, target, 1);
    m->changes++;
    return entry;
}

int32_t Range_Relation(const TextRange *a, const TextRange *b)
{
    int32_t ae = a->offset + a->length - 1, be = b->offset + b->length - 1;
    if (a->offset < b->offset)
        return ae < b->offset ? 0 : ae < be ? 1 : 2;
    if (a->offset == b->offset)
        return ae == be ? 3 : ae > be ? 2 : 4;
    return be < a->offset ? 6 : be < ae ? 5 : 4;
}

static int32_t relation(const MatchRecord &a, const MatchRecord &b)
{
    TextRange ra = {a.offset, a.length}, rb = {b.offset, b.length};
    return Range_Relation(&ra, &rb);
}

// ---------------------------------------------------------------- set-up

int TextMatcher_Init(TextMatcher *m, const TextMatcherClass *cls)
{
    memset(m, 0, sizeof *m);
    m->cls = cls;
    m->detector_budget = TEXT_MATCHER_NO_LIMIT;
    m->step_budget = TEXT_MATCHER_NO_LIMIT;
    m->phase = 1;
    m->settled_limit = TEXT_MATCHER_NO_LIMIT;
    m->scan_limit = -1;
    m->idle_changes = -1;
    m->output = ScannerToken{-1, -1, nullptr, 0};
    if (!IdTree_Init(&m->tree))
        return 0;
    int32_t *lists[3] = {&m->detectors, &m->pending, &m->settled};
    for (int32_t *list : lists) {
        *list = IdTree_NewNode(&m->tree, 4);
        if (!*list) {
            HandleArray_FreeAll(&m->tree.pages);
            Heap_Free(m->tree.pages.table);
            m->tree.pages.table = nullptr;
            m->detectors = m->pending = m->settled = 0;
            return 0;
        }
    }
    return 1;
}

// Calls the instance's free slot and frees its block.
static void free_instance(void *instance)
{
    const ScannerTokenTable *table = table_of(instance);
    if (table && table->free)
        table->free(instance);
    Heap_Free(instance);
}

int32_t TextMatcher_FindDetector(TextMatcher *m, int32_t id)
{
    for (int32_t e = first_of(m, m->detectors); e; e = next_of(m, e))
        if (get_detector(m, e).id == id)
            return e;
    return 0;
}

int TextMatcher_AddDetector(TextMatcher *m, int32_t id, const ScannerTokenTable *table,
                            int32_t priority)
{
    assert(table && table->instance_size >= (int32_t)sizeof(void *));
    void *instance = Heap_Alloc(table->instance_size);
    if (!instance)
        return 0;
    memset(instance, 0, (size_t)table->instance_size);
    if (!Scanner_AttachTable(instance, table)) {
        Heap_Free(instance);   // its init failed: nothing to release but the block
        return 0;
    }
    DetectorRecord record = {id, 0, priority, instance};
    int32_t entry = MatchList_Add(m, m->detectors, 0, &record, (int32_t)sizeof record, 0);
    if (!entry) {
        free_instance(instance);
        return 0;
    }
    // Replace the earlier detector of this id (the new one is last).
    int32_t old = TextMatcher_FindDetector(m, id);
    if (old != entry) {
        free_instance(get_detector(m, old).instance);
        MatchList_Remove(m, m->detectors, old);
    }
    return 1;
}

void TextMatcher_Free(TextMatcher *m)
{
    if (!m->tree.pages.table)
        return;
    if (m->detectors)
        for (int32_t e = first_of(m, m->detectors); e; e = next_of(m, e))
            free_instance(get_detector(m, e).instance);
    HandleArray_FreeAll(&m->tree.pages);
    Heap_Free(m->tree.pages.table);
    m->tree.pages.table = nullptr;
    m->detectors = m->pending = m->settled = 0;
}

int32_t TextMatcher_Start(void *matcher, const ScannerTokenTable *table)
{
    TextMatcher *m = (TextMatcher *)matcher;
    const TextMatcherClass *cls = (const TextMatcherClass *)(const void *)table;
    if (!TextMatcher_Init(m, cls))
        return 0;
    ListPool *list = const_cast<ListPool *>(&cls->registrations);
    for (int32_t e = list->head; e; e = ListPool_Next(list, e)) {
        MatcherRegistration r;
        ListPool_GetData(list, e, &r);
        if (!TextMatcher_AddDetector(m, r.detector_id, r.table, r.priority)) {
            TextMatcher_Free(m);
            return 0;
        }
    }
    return 1;
}

void TextMatcher_Stop(void *matcher) { TextMatcher_Free((TextMatcher *)matcher); }

ScannerToken *TextMatcher_OutputRecord(void *matcher) { return &((TextMatcher *)matcher)->output; }

void TextMatcher_ResetOutput(void *matcher, int32_t user_value, int32_t)
{
    ((TextMatcher *)matcher)->output = ScannerToken{-1, user_value, nullptr, 0};
}

void MatcherList_Free(TextMatcherClass *cls)
{
    ListPool *list = &cls->registrations;
    if (!list->pages.table)
        return;
    for (int32_t e = list->head; e; e = ListPool_Next(list, e)) {
        MatcherRegistration r;
        ListPool_GetData(list, e, &r);
        if (r.owned)
            Heap_Free(const_cast<ScannerTokenTable *>(r.table));
    }
    HandleArray_FreeAll(&list->pages);
    Heap_Free(list->pages.table);
    memset(list, 0, sizeof *list);
}

// ---------------------------------------------------------------- the step

// The state of one step: the input, its window and the step's start time.
struct StepContext {
    MarkupScannerDriver *input;
    TextWindow *window;
    uint32_t t0;
};

static inline int64_t elapsed(const StepContext &s) { return (uint32_t)(GetTickCount() - s.t0); }

// A plain record of window range [start, end) (offsets include the base)
// after reference in the settled list (0: first); nothing below 1 byte.
static int32_t add_plain(TextMatcher *m, int32_t reference, int32_t start, int32_t end)
{
    if (end - start < 1)
        return 1;
    MatchRecord plain = {m->cls->plain_kind, 0, start, end - start};
    return MatchList_Add(m, m->settled, reference, &plain, (int32_t)sizeof plain, 1) ? 1 : 0;
}

// Adds a detector's token as a pending match, before the first pending
// match with a larger offset. 1, or 0 when out of memory.
static int add_pending(TextMatcher *m, const StepContext &s, const ScannerToken *token)
{
    int32_t detector = TextMatcher_FindDetector(m, token->kind);
    MatchRecord match = {token->kind, detector ? get_detector(m, detector).priority : 0,
                         (int32_t)(token->text - s.window->text) + s.input->base_offset,
                         token->length};
    int32_t e = first_of(m, m->pending);
    while (e && get_match(m, e).offset <= match.offset)
        e = next_of(m, e);
    return MatchList_Add(m, m->pending, e, &match, (int32_t)sizeof match, 0) ? 1 : 0;
}

// One detector's turn over the scan window sub; see the file comment.
// 0 when the turn ended, else the step's result. *finished is set when
// the detector reached the end of what it can scan in this pass.
static int32_t run_detector(TextMatcher *m, const StepContext &s, MarkupScannerDriver *sub,
                            int32_t entry, int *finished)
{
    DetectorRecord d = get_detector(m, entry);
    TextWindow *w = &sub->inline_window;
    const ScannerTokenTable *table = table_of(d.instance);
    int32_t matches = 0, result = 0;
    *finished = Buf_Seek(w, d.position, 0) >= w->end;
    while (!*finished && matches < m->cls->matches_per_pass) {
        if (table->new_data)
            table->new_data(d.instance, sub->charset, w->end);
        int32_t r = table->scan_step ? table->scan_step(d.instance, sub) : SCANNER_ERROR;
        ScannerToken *token = table->current_token ? table->current_token(d.instance) : nullptr;
        int32_t distance = 0;
        if (token) {
            token->kind = d.id;
            if (token->text)
                distance = (int32_t)(token->text + token->length - (w->text + w->position));
        }
        if (r == SCANNER_TOKEN && token && token->text && token->length >= 1 && distance >= 1) {
            if (!add_pending(m, s, token)) {
                result = SCANNER_NO_MEMORY;
                break;
            }
            Buf_Seek(w, distance, 1);
            matches++;
        } else if (r == SCANNER_NEED_TEXT) {
            *finished = 1;
        } else if (r == SCANNER_SKIP || r == SCANNER_TOKEN) {
            // A skip, or a found token that is empty or lies behind the
            // position (taken as a skip, so that the detector moves on).
            if (distance < 1) {
                distance = Charset_CharLength(w->text + w->position, w->end - w->position, sub->charset);
                if (distance < 0)
                    distance = -distance;
            }
            if (distance >= 1)
                Buf_Seek(w, distance, 1);
            else if (sub->final)
                Buf_Seek(w, 0, 2);
            else
                *finished = 1;   // waits for the rest of a character
        } else {
            result = SCANNER_ERROR;
            break;
        }
        if (w->position >= w->end)
            *finished = 1;
        if (!*finished && elapsed(s) > m->detector_budget)
            result = SCANNER_BUDGET;
        if (result)
            break;
    }
    if (w->position != d.position) {
        d.position = w->position;
        set_body(m, entry, &d, (int32_t)sizeof d);
        m->changes++;
    }
    return result;
}

static int32_t scan(TextMatcher *m, const StepContext &s)
{
    MarkupScannerDriver sub;
    int32_t length = s.window->end;
    Scanner_Init(&sub, s.window->text, m->scan_limit, s.input->charset,
                 m->scan_limit == length && s.input->final);
    sub.base_offset = s.input->base_offset;
    int32_t entry = m->next_detector ? m->next_detector : first_of(m, m->detectors);
    while (entry) {
        int finished = 0;
        int32_t result = run_detector(m, s, &sub, entry, &finished);
        if (result) {
            m->next_detector = entry;   // resume with this detector
            return result;
        }
        m->finished += finished;
        int32_t position = get_detector(m, entry).position;
        if (position < m->settled_limit)
            m->settled_limit = position;
        entry = next_of(m, entry);
        m->next_detector = entry;
        if (entry && elapsed(s) > m->step_budget)
            return SCANNER_BUDGET;
    }
    if (m->finished >= count_of(m, m->detectors) && m->scan_limit < length) {
        int64_t grown = (int64_t)m->scan_limit + m->cls->window_growth;
        m->scan_limit = grown < length ? (int32_t)grown : length;
        m->changes++;
    }
    m->finished = 0;
    m->next_detector = 0;
    return 0;
}

// Settles pending match p (record r) against the last settled record.
// 1 done (settled, dropped or left pending), 0 out of memory.
static int settle(TextMatcher *m, const StepContext &s, int32_t p, const MatchRecord &r)
{
    int32_t last = count_of(m, m->settled) ? IdTree_LastChild(&m->tree, m->settled) : 0;
    if (!last) {
        int32_t start = s.window->position + s.input->base_offset;
        if (r.offset < start) {
            MatchList_Remove(m, m->pending, p);   // its text was handed over already
            return 1;
        }
        if (!add_plain(m, 0, start, r.offset))
            return 0;
        MatchList_Move(m, m->settled, IdTree_LastChild(&m->tree, m->settled), m->pending, p);
        return 1;
    }
    MatchRecord l = get_match(m, last);
    switch (relation(l, r)) {
    case 0:
        if (!add_plain(m, last, l.offset + l.length, r.offset))
            return 0;
        MatchList_Move(m, m->settled, IdTree_LastChild(&m->tree, m->settled), m->pending, p);
        return 1;
    case 1: case 2: case 3: case 4:
        if (l.priority >= r.priority) {
            MatchList_Remove(m, m->pending, p);
            return 1;
        }
        // p replaces l; the text of l before p stays as plain text.
        if (relation(l, r) != 4 && !add_plain(m, last, l.offset, r.offset))
            return 0;
        MatchList_Move(m, m->settled, IdTree_LastChild(&m->tree, m->settled), m->pending, p);
        MatchList_Remove(m, m->settled, last);
        return 1;
    default:
        return 1;   // p begins before l: left pending
    }
}

static int32_t resolve(TextMatcher *m, const StepContext &s)
{
    int32_t base = s.input->base_offset;
    int64_t limit = (int64_t)m->settled_limit + base;
    int32_t p = first_of(m, m->pending);
    while (p) {
        int32_t next = next_of(m, p);
        MatchRecord r = get_match(m, p);
        if ((int64_t)r.offset + r.length > limit)
            break;
        if (!settle(m, s, p, r))
            return SCANNER_NO_MEMORY;
        p = next;
    }
    int32_t length = s.window->end;
    if (s.input->final && m->settled_limit == length) {
        int32_t last = count_of(m, m->settled) ? IdTree_LastChild(&m->tree, m->settled) : 0;
        int32_t start = s.window->position + base;
        if (last) {
            MatchRecord l = get_match(m, last);
            start = l.offset + l.length;
        }
        if (!add_plain(m, last, start, length + base))
            return SCANNER_NO_MEMORY;
    }
    return 0;
}

// Hands over the first settled record.
static void emit(TextMatcher *m, const StepContext &s)
{
    int32_t first = first_of(m, m->settled);
    MatchRecord r = get_match(m, first);
    MatchList_Remove(m, m->settled, first);
    m->output.kind = r.kind;
    m->output.text = s.window->text + (r.offset - s.input->base_offset);
    m->output.length = r.length;
}

// 1 when a settled record may be handed over: there is one, and it is not
// the last one while the first pending match overlaps it.
static int can_emit(TextMatcher *m)
{
    int32_t n = count_of(m, m->settled);
    if (n > 0 && count_of(m, m->pending) > 0) {
        MatchRecord last = get_match(m, IdTree_LastChild(&m->tree, m->settled));
        int32_t rel = relation(last, get_match(m, first_of(m, m->pending)));
        if (rel >= 1 && rel <= 4)
            n--;
    }
    return n > 0;
}

// 1 when nothing changed since the step last found nothing to emit, for
// the same text: another pass would find nothing either.
static int idle(TextMatcher *m, const StepContext &s)
{
    if (m->idle_changes == m->changes && m->idle_end == s.window->end &&
        m->idle_final == s.input->final)
        return 1;
    m->idle_changes = m->changes;
    m->idle_end = s.window->end;
    m->idle_final = s.input->final;
    return 0;
}

int32_t TextMatcher_Step(void *matcher, MarkupScannerDriver *input)
{
    TextMatcher *m = (TextMatcher *)matcher;
    StepContext s = {input, Scanner_Window(input), GetTickCount()};
    TextWindow *w = s.window;
    if (!m->detectors || count_of(m, m->detectors) == 0) {
        m->output.kind = m->cls->plain_kind;
        m->output.text = w->text ? w->text + w->position : nullptr;
        m->output.length = w->end - w->position;
        return SCANNER_TOKEN;
    }
    if (m->scan_limit < 0)
        m->scan_limit = m->cls->window_growth < w->end ? m->cls->window_growth : w->end;
    // A step with any budget makes one pass before it looks at the clock, so
    // that a clock which has moved on by the budget between two reads does
    // not keep every step from working.
    for (bool first = true; first ? m->step_budget > 0 : elapsed(s) < m->step_budget; first = false) {
        int32_t result = 0;
        switch (m->phase) {
        case 0:
            if (can_emit(m)) {
                emit(m, s);
                return SCANNER_TOKEN;
            }
            if (!idle(m, s)) {
                m->phase = 1;
                break;
            }
            if (input->final && !m->forced) {
                // Final text that a detector still waits on: settle it all.
                m->forced = 1;
                m->settled_limit = w->end;
                m->phase = 2;
                break;
            }
            return SCANNER_NEED_TEXT;
        case 1:
            result = scan(m, s);
            if (!result)
                m->phase = 2;
            break;
        default:
            result = resolve(m, s);
            if (!result) {
                m->settled_limit = TEXT_MATCHER_NO_LIMIT;
                m->phase = 0;
            }
            break;
        }
        if (result)
            return result;
    }
    return SCANNER_BUDGET;
}
