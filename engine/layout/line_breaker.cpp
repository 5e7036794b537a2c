// line_breaker.cpp: the line breaker: characters, break classes,
// opportunities and segment widths.
//
// A run is cut into characters by the charset: bytes below 128 are single
// where the charset keeps them so, a lead and trail byte pair of the
// charset's byte classes is one character, and otherwise the charset's
// character length decides (a stateful charset's escape sequences are no
// characters: they join the pending text and leave the class alone). A
// character longer than the narrow limit is wide, and so is a Shift_JIS
// single byte of 127 or more (half-width katakana).
//
// The machine keeps the class of the previous character. Before each
// character the opportunity table says whether the line may end there;
// spaces collapse and are opportunities of their own. An opportunity
// measures the pending text into the segment; when the line then overflows
// it ends at the end recorded before (or, when there is none, right there:
// a word longer than the line is cut); otherwise the opportunity becomes
// the line end so far and the segment joins the committed line width.
#include "engine/layout/line_breaker.h"

#include <algorithm>

#include "engine/base/charset_jp.h"
#include "engine/base/strings.h"
#include "engine/layout/page_view_ops.h"

namespace {

const int32_t kUnbounded = 0x7fffffff;

// Opportunity before a character: rows the previous class, columns the new
// class 2 to 5. NO: none; WORD: only outside word mode or under emergency
// wrap; YES: always.
enum : uint8_t { NO = 0, WORD = 1, YES = 2 };
const uint8_t kOpportunity[9][4] = {
    /* 0 */ {NO, NO, NO, NO},
    /* 1 */ {NO, NO, NO, NO},
    /* 2 */ {WORD, WORD, NO, YES},
    /* 3 */ {NO, WORD, NO, NO},
    /* 4 */ {WORD, WORD, WORD, YES},
    /* 5 */ {YES, YES, NO, YES},
    /* 6 */ {NO, NO, NO, NO},
    /* 7 */ {NO, NO, NO, NO},
    /* 8 */ {YES, YES, YES, YES},
};

int32_t offset_of(const LineBreaker *b, const char *p) { return (int32_t)(p - b->text_base); }

int opportunity(LayoutView *view, LineBreaker *b, const char *p, const char *c, int32_t w, bool hangs);

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

// Whether width is past the available width; a width that fits is noted
// as the line's widest that fits.
bool overflows(LineBreaker *b, int64_t width)
{
    if (width > b->available_width)
        return true;
    b->fit_most = std::max(b->fit_most, width);
    return false;
}

bool stateful(const LineBreaker *b) { return (Charset_Descriptor(b->charset)->flags & CHARSET_STATEFUL) != 0; }

// Length of the character at p (left bytes remain): positive, or 0 when
// none starts there. *shift is set for a stateful charset's escape or
// shift sequence, which is no character.
int32_t char_length(LineBreaker *b, const char *p, int32_t left, bool *shift)
{
    *shift = false;
    if (stateful(b)) {
        DecodedChar c;
        int32_t n = Charset_Codec(b->charset)->decode((const uint8_t *)p, left, &c, &b->scan_state, b->charset);
        *shift = n > 0 && c.cls >= CHARCLASS_DESIGNATE_G0 && c.cls <= CHARCLASS_SHIFT;
        return n < 0 ? -n : n;
    }
    int32_t n = Charset_CharLength(p, left, b->charset);
    return n < 0 ? -n : n;
}

// Steps 4 and 6 of a character after its class is known, with the
// opportunity table between them (step 5).
int take_char(LayoutView *view, LineBreaker *b, const char *c, int32_t cls)
{
    if (!b->pending_start) {
        b->pending_start = c;
        b->pending_state = b->scan_state;
    }
    if (!b->skipped_to)
        b->skipped_to = c;
    uint8_t rule = NO;
    if (b->cls >= 0 && b->cls <= BREAK_CLASS_ITEM)
        rule = kOpportunity[b->cls][cls - BREAK_CLASS_NARROW];
    bool take = rule == YES || (rule == WORD && (!b->word_mode || b->emergency_wrap));
    if (take && b->no_wrap && (cls == BREAK_CLASS_NARROW || cls == BREAK_CLASS_WIDE))
        take = false;
    if (take) {
        // A word opportunity taken under emergency wrap keeps the wrap on
        // while the breaker cuts through the over-long word.
        bool keep_emergency = rule == WORD && b->emergency_wrap;
        int ended = LineBreak_Opportunity(view, b, c, c, 0);
        if (keep_emergency)
            b->emergency_wrap = 1;
        if (ended)
            return 1;
    }
    b->cls = cls;
    b->pending_count++;
    b->seen_text[0] = 1;
    b->skip_spaces = 0;
    return 0;
}

// A space outside preformatted text (a newline is one there): skipped at
// the line's start, collapsed after another, else an opportunity, or,
// after opening punctuation or under no wrap, width added to the segment.
int space(LayoutView *view, LineBreaker *b, const char *c)
{
    // A kept space before does not take in a space that collapses.
    bool after_kept = b->cls == BREAK_CLASS_SPACE && b->space_kept && !b->keep_spaces;
    if (b->skip_spaces || b->cls == BREAK_CLASS_LINE_START || (b->cls == BREAK_CLASS_SPACE && !after_kept))
        return 0;
    b->space_kept = b->keep_spaces;
    if (!b->skipped_to)
        b->skipped_to = c;
    if (b->cls != BREAK_CLASS_OPENING && !b->no_wrap) {
        if (opportunity(view, b, c, nullptr, b->space_width, b->keep_spaces != 0))
            return 1;
    } else {
        LineBreak_FlushSegment(view, b, c);
        b->segment_width = clamp32((int64_t)b->segment_width + b->space_width);
    }
    b->last = {b->current_box, offset_of(b, c), b->space_width, b->measuring ? 0 : b->space_width};
    b->cls = BREAK_CLASS_SPACE;
    return 0;
}

// A kept space after a kept space that may end the line: the line may
// end after it instead, whatever the width (it hangs).
int hanging_space(LineBreaker *b, const char *c)
{
    LineBreak_RecordEnd(b, b->current_box, offset_of(b, c), BREAK_AT_DROPPED);
    b->segment_width = b->space_width;
    b->last = {b->current_box, offset_of(b, c), b->space_width, b->measuring ? 0 : b->space_width};
    return 0;
}

// A newline in preformatted text ends the line at itself, or at the end
// recorded before it when the text before it does not fit (after spaces
// that hang).
int newline(LayoutView *view, LineBreaker *b, const char *c)
{
    if (b->small_screen && LineBreak_Opportunity(view, b, c, nullptr, 0))
        return 1;
    LineBreak_FlushSegment(view, b, c);
    if (!b->no_wrap && b->break_box && overflows(b, (int64_t)b->line_width + b->segment_width))
        return 1;
    b->forced_break = 1;
    LineBreak_RecordEnd(b, b->current_box, offset_of(b, c), BREAK_AT_DROPPED);
    return 1;
}

// Which spaces and line ends of the text are kept, by its white-space:
// the document keeps its text as written, so spaces and line ends that
// are not kept collapse here.
void keep_white_space(LineBreaker *b, uint32_t white_space)
{
    b->keep_spaces = white_space == WHITE_SPACE_PRE || white_space == WHITE_SPACE_PRE_WRAP;
    b->keep_lines = b->keep_spaces || white_space == WHITE_SPACE_PRE_LINE;
    b->wrap_spaces = white_space == WHITE_SPACE_PRE_WRAP;
}

// Takes the style of the run's text box when the run belongs to another
// box than the previous one: text flags, which white space is kept (the
// white-space of the text's own element, else the container's), font,
// space width, run height.
void take_style(LayoutView *view, LineBreaker *b, LayoutTextBox *text)
{
    if (text == b->text_box)
        return;
    b->text_box = text;
    b->text_flags = text ? Box_Variant(text) & (TEXT_FLAG_NO_BREAK_SPACE | TEXT_FLAG_SOFT_HYPHEN) : 0;
    const ComputedRecord *record = LineBreak_InlineRecord(view, text ? text->inline_box : nullptr);
    keep_white_space(b, text && text->inline_box && record ? record->inline_format.white_space
                                                           : b->container_white_space);
    if (record == b->style && b->font)
        return;
    b->style = record;
    const InlineFormat *f = record ? &record->inline_format : nullptr;
    b->font = LineBreak_RunFont(view, f);
    b->word_spacing = f ? f->word_spacing : 0;
    b->letter_spacing = f ? f->letter_spacing : 0;
    b->space_width = clamp32((int64_t)LineBreak_Measure(view, b, " ", 1, nullptr) + b->word_spacing);
    b->run_height = f ? clamp32((int64_t)f->ascent + f->descent) : 0;
    if (b->run_height > b->line_height)
        b->line_height = b->run_height;
}

// Moves the run's start past the spaces at its start that take no room:
// skipped at the start of a line, or collapsed into a space before the
// run. The run then begins where its measured text begins, so that it is
// drawn where it was measured. Boxes are left alone when measuring.
void finish_run(LineBreaker *b, LayoutTextRun *run)
{
    if (b->measuring)
        return;
    if (b->skipped_to) {
        uint32_t to = (uint32_t)offset_of(b, b->skipped_to);
        if (to > run->start && to <= run->start + run->length) {
            run->length -= to - run->start;
            run->start = to;
        }
    }
}

}  // namespace

// ---- Settings and lines

void LineBreak_Configure(LineBreaker *b, CharsetId charset, uint32_t view_mode, uint32_t white_space,
                         int measuring)
{
    b->charset = charset;
    b->narrow_limit = charset == CHARSET_UTF8 ? NARROW_LIMIT_UTF8 : NARROW_LIMIT_OTHER;
    b->japanese = Charset_FamilyOf(charset) == FAMILY_JAPANESE;
    b->measuring = measuring ? 1 : 0;
    b->small_screen = (view_mode & VIEW_MODE_SMALL_SCREEN) ? 1 : 0;
    b->word_mode = !(view_mode & VIEW_MODE_CHARACTER_WRAP) && !(b->small_screen && white_space == WHITE_SPACE_PRE);
    b->punctuation_rules = !(view_mode & VIEW_MODE_NO_PUNCTUATION_RULES);
    b->container_white_space = white_space;
    keep_white_space(b, white_space);
    b->no_wrap = 0;
    LineBreak_SetWhiteSpace(b, white_space);
    MeasureState_Init(&b->measure, charset);
    b->scan_from = -1;
}

void LineBreak_SetWhiteSpace(LineBreaker *b, uint32_t white_space)
{
    if (b->small_screen && !b->measuring)
        return;
    b->no_wrap = !WhiteSpace_Wraps(white_space);
}

void LineBreak_BeginLine(LineBreaker *b, int32_t start_width)
{
    b->line_width = start_width;
    b->segment_width = 0;
    b->cls = BREAK_CLASS_LINE_START;
    b->skip_spaces = 1;
    b->last = {};
    b->break_box = nullptr;
    b->break_offset = 0;
    b->break_kind = BREAK_BEFORE_BOX;
    b->break_last = {};
    b->pending_start = nullptr;
    b->pending_count = 0;
    b->seen_text[0] = b->seen_text[1] = 0;
    b->forced_break = 0;
    b->stop_zero = 0;
    b->skipped_to = nullptr;
    b->float_placed = 0;
    b->clear = 95;
    b->fit_most = b->fit_below = -1;
}

void LineBreak_RecordEnd(LineBreaker *b, LayoutNode *box, int32_t offset, int32_t kind)
{
    b->break_box = box;
    b->break_offset = offset;
    b->break_kind = kind;
    b->break_last = b->last;
    b->break_state = b->scan_state;
    // Measuring: the text since the last opportunity is one piece, also at
    // a forced break and at the end of the content.
    if (b->measuring && b->segment_width > b->widest_piece)
        b->widest_piece = b->segment_width;
    b->line_width = clamp32((int64_t)b->line_width + b->segment_width);
    b->segment_width = 0;
    b->emergency_wrap = 0;
    b->element_pending = 0;
}

// ---- Fonts and measuring

const ComputedRecord *LineBreak_InlineRecord(LayoutView *view, LayoutNode *inline_box)
{
    LayoutBox *box = inline_box ? Box_StyleBox(inline_box) : nullptr;
    const ComputedRecord *record = box ? box->records[COMPUTED_INLINE] : nullptr;
    if (!record && box && Box_Kind(inline_box) == BOX_KIND_INLINE && !((LayoutInlineBox *)inline_box)->item &&
        box->parent)
        record = box->parent->records[COMPUTED_INLINE];
    LayoutTree *tree = Layout_Tree(view);
    if (!record && tree && tree->style.context)
        record = &tree->style.context->defaults[COMPUTED_INLINE];
    return record;
}

const FontRecord *LineBreak_RunFont(LayoutView *view, const InlineFormat *format)
{
    PageView *page = view->page_view;
    if (!page)
        return nullptr;
    if (format && format->host_font && page->fonts) {
        for (void *n = PageList_First(page, page->fonts); n; n = PageList_Next(page, n))
            if (((const FontRecord *)n)->font == format->host_font)
                return (const FontRecord *)n;
    }
    return page->default_font;
}

// ISO-2022-JP text is measured as the same characters in EUC-JP, which
// measuring cuts without a state: two-byte JIS characters and katakana
// take their EUC-JP forms, escape and shift sequences drop out.
static int32_t measure_iso2022(LayoutView *view, const LineBreaker *b, const char *text, int32_t length,
                               const CharsetDecoderState *start)
{
    CharsetDecoderState state = {};
    if (start)
        state = *start;
    MeasureState euc;
    MeasureState_Init(&euc, CHARSET_EUC_JP);
    char chunk[256];
    int32_t used = 0;
    int64_t sum = 0;
    const uint8_t *p = (const uint8_t *)text;
    for (int32_t at = 0; at < length;) {
        DecodedChar c;
        int32_t n = Charset_Codec(b->charset)->decode(p + at, length - at, &c, &state, b->charset);
        if (n == 0)
            break;
        if (n < 0) {
            at -= n;
            continue;
        }
        at += n;
        if (used > (int32_t)sizeof chunk - 3) {
            sum += PageView_MeasureText(view->page_view, b->font, chunk, used, CHARSET_EUC_JP, &euc);
            used = 0;
        }
        if (c.cls == CHARCLASS_JIS_DOUBLE) {
            chunk[used++] = (char)(c.bytes[0] | 0x80);
            chunk[used++] = (char)(c.bytes[1] | 0x80);
        } else if (c.cls == CHARCLASS_KATAKANA) {
            chunk[used++] = (char)0x8E;
            chunk[used++] = (char)(c.bytes[0] | 0x80);
        } else if (c.cls < CHARCLASS_DESIGNATE_G0 || c.cls > CHARCLASS_SHIFT) {
            chunk[used++] = (char)c.bytes[0];
        }
    }
    if (used)
        sum += PageView_MeasureText(view->page_view, b->font, chunk, used, CHARSET_EUC_JP, &euc);
    return clamp32(sum);
}

int32_t LineBreak_Measure(LayoutView *view, const LineBreaker *b, const char *text, int32_t length,
                          const CharsetDecoderState *state)
{
    if (!b->font || !view->page_view || length <= 0)
        return 0;
    if (b->charset == CHARSET_ISO_2022_JP)
        return measure_iso2022(view, b, text, length, state);
    return PageView_MeasureText(view->page_view, b->font, text, length, b->charset, &b->measure);
}

int32_t LineBreak_FlushSegment(LayoutView *view, LineBreaker *b, const char *e)
{
    if (!b->pending_start || e <= b->pending_start) {
        b->pending_start = nullptr;
        b->pending_count = 0;
        return 0;
    }
    int32_t w = LineBreak_Measure(view, b, b->pending_start, (int32_t)(e - b->pending_start), &b->pending_state);
    if (b->on_piece) {
        TextPiece piece = {b->pending_start, (int32_t)(e - b->pending_start),
                           clamp32((int64_t)b->line_width + b->segment_width), w, &b->pending_state};
        b->on_piece(view, b, &piece, b->piece_context);
    }
    b->segment_width = clamp32((int64_t)b->segment_width + w + (int64_t)b->letter_spacing * b->pending_count);
    b->last = {};
    if (b->run_height > b->line_height)
        b->line_height = b->run_height;
    b->pending_start = nullptr;
    b->pending_count = 0;
    return w;
}

// ---- The machine

int LineBreak_Opportunity(LayoutView *view, LineBreaker *b, const char *p, const char *c, int32_t w)
{
    return opportunity(view, b, p, c, w, false);
}

namespace {

// An opportunity; a space that hangs (kept, at a line end) does not end
// the line by filling it.
int opportunity(LayoutView *view, LineBreaker *b, const char *p, const char *c, int32_t w, bool hangs)
{
    LineBreak_FlushSegment(view, b, p);
    int32_t kind = c ? BREAK_BEFORE_CHAR : BREAK_AT_DROPPED;
    if (!b->no_wrap && overflows(b, (int64_t)b->line_width + b->segment_width)) {
        if (b->break_box)
            return 1;
        LineBreak_RecordEnd(b, b->current_box, offset_of(b, p), kind);
        return 1;
    }
    int32_t old_segment = b->segment_width, old_trailing = b->last.trailing_width;
    LineBreak_RecordEnd(b, b->current_box, offset_of(b, p), kind);
    if (!b->no_wrap && !hangs) {
        const int64_t next = (int64_t)b->line_width + w;
        if (next >= b->available_width)
            return 1;
        b->fit_below = std::max(b->fit_below, next);
    }
    if (b->measuring) {
        b->segment_width = 0;
        b->line_width = clamp32((int64_t)b->line_width + w);
        if (old_segment - old_trailing > b->widest_piece)
            b->widest_piece = old_segment - old_trailing;
    } else {
        b->segment_width = w;
    }
    b->last.trailing_width = 0;
    b->pending_start = c;
    b->pending_count = 0;
    if (c)
        b->pending_state = b->scan_state;
    return 0;
}

}  // namespace

int LineBreak_NarrowChar(LayoutView *view, LineBreaker *b, const char *c, int32_t length, uint32_t flags)
{
    if (flags & TEXT_FLAG_SOFT_HYPHEN)
        return LineBreak_SoftHyphen(view, b, c, length);
    uint8_t byte = (uint8_t)c[0];
    bool is_space = length == 1 && Char_Is(byte, CC_SPACE_OR_CONTROL);
    if (is_space && byte == '\n' && b->keep_lines)
        return newline(view, b, c);
    int32_t cls = BREAK_CLASS_NARROW;
    if (!(flags & TEXT_FLAG_NO_BREAK_SPACE)) {
        if (is_space && !b->keep_spaces)
            return space(view, b, c);
        // A kept space after a character may end the line; the spaces
        // after it stay on the line, hanging past its end.
        if (is_space && b->wrap_spaces && b->cls != BREAK_CLASS_LINE_START && b->cls != BREAK_CLASS_SPACE)
            return space(view, b, c);
        if (is_space && b->wrap_spaces && b->cls == BREAK_CLASS_SPACE && b->space_kept)
            return hanging_space(b, c);
        if (b->punctuation_rules && b->japanese && !b->emergency_wrap && !b->no_wrap) {
            int32_t a = LineBreak_AsciiClass((const uint8_t *)c, length);
            if (a == 1)
                cls = BREAK_CLASS_CLOSING;
            else if (a == 2)
                cls = BREAK_CLASS_OPENING;
        }
    }
    return take_char(view, b, c, cls);
}

int LineBreak_WideChar(LayoutView *view, LineBreaker *b, const char *c, int32_t)
{
    return take_char(view, b, c, BREAK_CLASS_WIDE);
}

int LineBreak_SoftHyphen(LayoutView *view, LineBreaker *b, const char *c, int32_t length)
{
    LineBreak_FlushSegment(view, b, c);
    int32_t hyphen = LineBreak_Measure(view, b, "-", 1, nullptr);
    b->segment_width = clamp32((int64_t)b->segment_width + hyphen);
    if (!b->no_wrap && overflows(b, (int64_t)b->line_width + b->segment_width)) {
        if (!b->break_box)
            LineBreak_RecordEnd(b, b->current_box, offset_of(b, c + length), BREAK_BEFORE_CHAR);
        return 1;
    }
    b->segment_width -= hyphen;
    LineBreak_RecordEnd(b, b->current_box, offset_of(b, c + length), BREAK_BEFORE_CHAR);
    b->last = {};
    b->pending_start = nullptr;
    b->pending_count = 0;
    b->skip_spaces = 0;
    return 0;
}

void LineBreak_RunText(LayoutView *view, const LineBreaker *b, const LayoutTextRun *run, uint32_t *from,
                       uint32_t *to)
{
    *from = run->start;
    *to = run->start + run->length;
    LayoutNode *parent = Box_Parent(view, run);
    if (!b->whole_text || !parent || Box_Kind(parent) != BOX_KIND_TEXT)
        return;
    auto *text = (const LayoutTextBox *)parent;
    uint32_t end = text->start + text->length;
    if (!Box_Prev(view, run) && text->start < *from)
        *from = text->start;
    LayoutNode *next = Box_Next(view, run);
    uint32_t until = next && Box_Kind(next) == BOX_KIND_TEXT_RUN ? ((const LayoutTextRun *)next)->start : end;
    if (until > *to && until <= end)
        *to = until;
}

int LineBreak_ScanRun(LayoutView *view, LineBreaker *b)
{
    LayoutTextRun *run = b->current_run;
    if (!run || !b->text_base)
        return 0;
    NodeHeap *heap = Layout_Heap(view);
    LayoutNode *parent = (LayoutNode *)NodeHeap_Header(heap, run)->parent;
    take_style(view, b, parent && Box_Kind(parent) == BOX_KIND_TEXT ? (LayoutTextBox *)parent : nullptr);
    b->current_box = &run->node;
    b->skipped_to = nullptr;
    b->stop_zero = 0;
    b->run_x = clamp32((int64_t)b->line_width + b->segment_width);

    uint32_t from = 0, to = 0;
    LineBreak_RunText(view, b, run, &from, &to);
    const char *start = b->text_base + from;
    const char *end = b->text_base + to;
    const char *p = start;
    if (b->measuring && b->scan_from >= 0 && b->text_base + b->scan_from > start &&
        b->text_base + b->scan_from <= end)
        p = b->text_base + b->scan_from;
    const char *last = end - 1;
    int ended = 0;
    while (p < last) {
        bool shift;
        int32_t n = char_length(b, p, (int32_t)(end - p), &shift);
        if (n == 0) {
            b->stop_zero = 1;
            break;
        }
        if (n > end - p)
            n = (int32_t)(end - p);
        if (shift && !b->skipped_to) {
            b->skipped_to = p;   // leading spaces go, the escape sequence stays
        } else if (!shift) {
            bool wide = n > b->narrow_limit || (b->charset == CHARSET_SHIFT_JIS && n == 1 && (uint8_t)*p >= 127);
            ended = wide ? LineBreak_WideChar(view, b, p, n) : LineBreak_NarrowChar(view, b, p, n, b->text_flags);
            if (ended)
                break;
        }
        p += n;
    }
    if (!ended && !b->stop_zero && p == last)
        ended = LineBreak_NarrowChar(view, b, p, 1, b->text_flags);

    finish_run(b, run);
    if (!ended) {
        LineBreak_FlushSegment(view, b, end);
        int64_t used = (int64_t)b->line_width + b->segment_width - b->last.trailing_width;
        if (!b->stop_zero && (b->no_wrap || !b->break_box || !overflows(b, used))) {
            if (!b->measuring) {
                TextRun_Width(run) = clamp32((int64_t)b->line_width + b->segment_width - b->run_x);
                if (b->last.box == &run->node) {
                    uint32_t after = (uint32_t)b->last.offset + 1;
                    if (after > run->start && after < run->start + run->length)
                        run->length = after - run->start;
                }
            }
            return 0;
        }
        // A byte that starts no character ends the line after the rest of
        // the run, so that the next line does not meet it again.
        if (b->stop_zero && !b->break_box)
            LineBreak_RecordEnd(b, &run->node, offset_of(b, end), BREAK_BEFORE_CHAR);
    }
    b->line_ended = b->forced_break ? 0 : 1;
    if (!b->measuring) {
        int64_t w = (int64_t)b->line_width - b->run_x;
        TextRun_Width(run) = w > 0 ? clamp32(w) : 0;
    }
    return 1;
}
