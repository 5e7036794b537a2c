// line_breaker.h: cutting text runs into characters and finding where a
// line may end.
//
// Inline layout fills a line container's lines from left to right. For
// each text run it meets it calls LineBreak_ScanRun, which cuts the run's
// bytes into characters by the document charset, gives each character a
// break class, decides between which characters a line may end, adds up
// the measured widths and stops the line at the last opportunity whose
// text still fits the available width. One LineBreaker holds that state
// for one line container; the same record carries what line filling and
// width measuring keep about the items that are not text.
//
// Widths are measured per segment (the text since the last committed
// opportunity), never per character: a segment is measured when an
// opportunity commits it or the run ends.
//
//   LineBreaker b = {};
//   LineBreak_Configure(&b, charset, view_mode, white_space, 0);
//   b.text_base = text; b.available_width = w;
//   LineBreak_BeginLine(&b, indent);
//   for each text run r of the line:
//       b.current_run = r;
//       if (LineBreak_ScanRun(view, &b)) ... the line ends at b.break_box ...
#pragma once

#include <cstdint>

#include "engine/base/charset.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/page_fonts.h"

// Break classes: the class of the previous character, the state of the
// breaking machine.
enum : int32_t {
    BREAK_CLASS_LINE_START = 0,
    BREAK_CLASS_SPACE = 1,     // after a space
    BREAK_CLASS_NARROW = 2,
    BREAK_CLASS_OPENING = 3,   // narrow opening punctuation, or after a start marker: no break right after
    BREAK_CLASS_CLOSING = 4,   // narrow closing punctuation, or after an end marker that joined the segment
    BREAK_CLASS_WIDE = 5,
    BREAK_CLASS_ITEM = 8,      // after an atomic item, a float, a list marker or an end marker with a line end
};

// Break kinds: where the recorded line end lies relative to the break box.
enum : int32_t {
    BREAK_BEFORE_BOX = 0,
    BREAK_AFTER_BOX = 1,
    BREAK_BEFORE_CHAR = 2,     // before the character at the break offset
    BREAK_AT_DROPPED = 3,      // at a space or newline that is dropped
};

// Text flags: the variant of a run's text box.
enum : uint32_t { TEXT_FLAG_NO_BREAK_SPACE = 1, TEXT_FLAG_SOFT_HYPHEN = 2 };

// View-mode flags the breaker reads (the frame's view-mode word; width
// measuring reads the same bits of the frame's layout flag word).
enum : uint32_t {
    VIEW_MODE_ZOOM = 0x1,
    VIEW_MODE_SMALL_SCREEN = 0x4,          // fit text to the width
    VIEW_MODE_CHARACTER_WRAP = 0x80,       // lines may end between two letters
    VIEW_MODE_NO_PUNCTUATION_RULES = 0x100,
};

// White-space keywords (CSS keyword codes).
enum : uint32_t {
    WHITE_SPACE_NORMAL = 96, WHITE_SPACE_NOWRAP = 98, WHITE_SPACE_PRE = 107, WHITE_SPACE_PRE_LINE = 108,
    WHITE_SPACE_PRE_WRAP = 109
};

// Whether lines of text with this white-space may end at an opportunity.
inline bool WhiteSpace_Wraps(uint32_t white_space)
{
    return white_space == WHITE_SPACE_NORMAL || white_space == WHITE_SPACE_PRE_LINE ||
           white_space == WHITE_SPACE_PRE_WRAP;
}

// The narrow limit of UTF-8: its two-byte letters count as narrow.
enum : int32_t { NARROW_LIMIT_UTF8 = 2, NARROW_LIMIT_OTHER = 1 };

// A place where the line may end: the box (text run or item), the byte
// offset in the document text (text runs; 0 for items), the width of the
// space there and the width of trailing space it leaves on the line.
struct LineOpportunity {
    LayoutNode *box;           // null: none
    int32_t offset;
    int32_t space_width;
    int32_t trailing_width;
};

// A piece of text the breaker measured in one call: a word, or a
// character where lines may end between characters (never a space), with
// its place on the line and its width. state is the decoder state at its
// first byte (stateful charsets).
struct TextPiece {
    const char *text;
    int32_t length;            // bytes
    int32_t x;                 // from the left edge the line started at
    int32_t width;
    const CharsetDecoderState *state;
};
struct LineBreaker;
// Called by LineBreak_FlushSegment for every piece it measures; the
// breaker can measure more of the text (LineBreak_Measure) during the call.
typedef void (*TextPieceFn)(LayoutView *view, const LineBreaker *b, const TextPiece *piece, void *context);

// One line container's breaking state. Cleared to zero when inline layout
// starts a container; LineBreak_Configure sets the charset and the modes,
// LineBreak_BeginLine the per-line fields. Offsets of text are byte
// offsets in the document text (the text base), as text runs hold them.
struct LineBreaker {
    // ---- settings of the container
    const char *text_base;     // the document text; run offsets count from here
    CharsetId charset;
    int32_t narrow_limit;      // longest character (bytes) that counts as narrow
    int32_t available_width;   // width of the line being filled; 0x7fffffff when measuring
    uint8_t measuring;         // measuring widths: no box changes, the widest piece is tracked
    uint8_t whole_text;        // measuring widths: a run reads all its text box's text up to the next run
    uint8_t word_mode;         // no opportunity between two narrow characters
    uint8_t punctuation_rules; // the ASCII punctuation classes apply (Japanese family only)
    uint8_t japanese;          // the charset's family is the Japanese one
    uint8_t keep_spaces;       // pre, pre-wrap: spaces are kept (pre: as ordinary characters)
    uint8_t keep_lines;        // pre, pre-wrap, pre-line: newlines end lines
    uint8_t wrap_spaces;       // pre-wrap: a kept space after a character is also an opportunity
    uint32_t container_white_space;  // the container's white-space (text of its own)
    uint8_t space_kept;        // the space before (class space) was a kept one
    uint8_t no_wrap;           // no opportunity may end the line
    uint8_t small_screen;      // view-mode small-screen flag
    uint8_t emergency_wrap;    // retrying a too-wide line: cut between narrow characters
    uint8_t element_pending;   // a start or end marker was met outside emergency wrap
    uint8_t skip_spaces;       // at the start of a line: leading spaces are cut
    uint8_t forced_break;      // a newline ended the line
    uint8_t line_ended;        // the line ended because something did not fit
    uint8_t seen_text[2];      // a non-space character or item is on the line
    uint8_t stop_zero;         // the last scan stopped at a byte that starts no character
    // ---- the run being scanned and its style
    LayoutNode *current_box;   // the item being handled (a text run while scanning)
    LayoutTextRun *current_run;
    int32_t scan_from;         // measuring: document offset to start the current run at; -1 none
    LayoutTextBox *text_box;   // text box of the previous run
    const ComputedRecord *style;  // inline record the font and widths were taken from
    uint32_t text_flags;       // TEXT_FLAG_* of the text box
    const FontRecord *font;    // measuring font; null measures 0
    MeasureState measure;      // how the measuring cuts the charset's text
    int32_t space_width;       // a space in the font plus the word spacing
    int32_t word_spacing, letter_spacing;
    int32_t run_height;        // the run's glyph box height (ascent + descent)
    int32_t run_x;             // line position where the current run started
    const char *skipped_to;    // the run's first byte that counts, after spaces skipped at the line's
                               // start or collapsed into a space before the run; null none yet
    CharsetDecoderState scan_state;     // stateful charsets: the state at the scan position
    CharsetDecoderState pending_state;  // and at the pending start
    // ---- the line end found so far
    LayoutNode *break_box;     // null: no line end recorded
    int32_t break_offset;      // document offset (kinds 2 and 3), else 0
    int32_t break_kind;        // BREAK_*
    LineOpportunity break_last;  // the last opportunity when the end was recorded
    CharsetDecoderState break_state;  // stateful charsets: the scan state there (the next line starts in it)
    // ---- the machine
    int32_t line_width;        // committed part of the line
    int32_t segment_width;     // text since the last committed opportunity
    int32_t cls;               // BREAK_CLASS_* of the previous character
    LineOpportunity last;      // last opportunity
    const char *pending_start; // text not yet measured; null none
    int32_t pending_count;     // its characters
    int32_t line_height;       // tallest run height on the line
    // The widest widths on this line found to fit the available width
    // (at most it, and below it), -1 none: a line filled against a
    // narrower width decides the same up to here while these still fit.
    int64_t fit_most, fit_below;
    int32_t widest_piece;      // measuring: widest unbreakable piece
    // ---- inline layout's words (line filling, line boxes, width measuring)
    int32_t line_start;        // indent of the first line, else 0
    int32_t band_left, band_width;       // float band: left offset and free width
    int32_t fitted_start, fitted_width;  // the window after the fit-to-screen step
    int32_t container_x, container_y, container_width;  // x, y in block-flow coordinates; width 0x7fffffff: shrinks to fit
    uint8_t origin_pending;    // container_x, y not found yet (InlineLayout_KnowOrigin)
    int32_t line_top;          // top of the line being filled, relative to the container
    uint8_t failed;            // out of memory during the fill
    uint8_t shrink_to_fit;
    uint8_t float_placed;      // a float was placed during the fill
    uint8_t item_not_ready;
    uint8_t retried;           // this line already had its emergency-wrap retry
    uint8_t after_wrap;        // the line follows one that wrapped and no line break was skipped for it
    uint32_t direction;        // keyword
    LayoutNode *flow;          // enclosing block flow
    LayoutNode *container;     // the line container
    int32_t strut_top, strut_bottom;     // 0x7fffffff / 0x80000000: no strut
    int32_t inset_left, inset_right;     // the parent's
    int32_t marker_gap;
    LayoutNode *first_item;    // first item of the line
    int32_t stop_kind;         // kind of the item that ended the fill, -1 none
    uint32_t clear;            // clear keyword to apply after the line (none 95)
    int32_t float_right;       // right edge of the float placed
    LineBreaker *at_float;     // filling lines: receives a copy of the breaker as it stood on meeting a
                               // float not yet placed (the fill goes on from there once it is); null none
    int32_t float_count, float_widest, float_sum;  // measuring: floats met
    // ---- replaying a laid-out run (InlineLayout_ReplayRun)
    TextPieceFn on_piece;      // called for every piece measured, or null
    void *piece_context;
};

// ---- Settings and lines

// The charset, narrow limit and modes of a container: word mode unless
// character wrap is set or small-screen mode meets pre text; punctuation
// rules unless switched off; keep spaces for pre; no wrap for nowrap and
// pre, except in small-screen mode when not measuring.
void LineBreak_Configure(LineBreaker *b, CharsetId charset, uint32_t view_mode, uint32_t white_space,
                         int measuring);
// The white-space of an element entered or returned to: no wrap follows
// it unless small-screen mode keeps it (not when measuring).
void LineBreak_SetWhiteSpace(LineBreaker *b, uint32_t white_space);
// Starts a line at start_width: class 0, skip spaces, nothing recorded.
void LineBreak_BeginLine(LineBreaker *b, int32_t start_width);
// Records the line end so far: the segment joins the line width, the last
// opportunity goes with it, emergency wrap and element pending are cleared.
void LineBreak_RecordEnd(LineBreaker *b, LayoutNode *box, int32_t offset, int32_t kind);

// ---- Scanning (each answers 1 when the line ended)

// The document text a run stands for, as byte offsets [*from, *to): its
// own bytes, or with whole_text all of its text box's text from the run
// (from the box's start for its first run) to the next run's start (the
// box's end for its last). Filling lines splits runs and leaves the spaces
// and newlines where lines ended outside them; measuring widths after a
// layout reads them again, so that a preformatted newline still ends the
// line and a space still parts two words.
void LineBreak_RunText(LayoutView *view, const LineBreaker *b, const LayoutTextRun *run, uint32_t *from,
                       uint32_t *to);
// Scans b->current_run: 1 when the line ended inside or at the end of
// it, else 0 (the whole run fits).
int LineBreak_ScanRun(LayoutView *view, LineBreaker *b);
int LineBreak_NarrowChar(LayoutView *view, LineBreaker *b, const char *c, int32_t length, uint32_t flags);
int LineBreak_WideChar(LayoutView *view, LineBreaker *b, const char *c, int32_t length);
int LineBreak_SoftHyphen(LayoutView *view, LineBreaker *b, const char *c, int32_t length);
// An opportunity at p; c the character there, or null for a space; w the
// width the next segment starts with.
int LineBreak_Opportunity(LayoutView *view, LineBreaker *b, const char *p, const char *c, int32_t w);
// Measures the pending text up to e into the segment; its width.
int32_t LineBreak_FlushSegment(LayoutView *view, LineBreaker *b, const char *e);

// ---- Runs and fonts

// The measuring font of an inline record: the view's font record whose
// display handle the record names, else the view's default font.
const FontRecord *LineBreak_RunFont(LayoutView *view, const InlineFormat *format);
// The inline record that styles the content of inline_box: its own, or for
// an element's inline root (which has none of its own) the element's; the
// view's default record when neither has one.
const ComputedRecord *LineBreak_InlineRecord(LayoutView *view, LayoutNode *inline_box);
// Width of text in the breaker's font and charset (0 without a font).
int32_t LineBreak_Measure(LayoutView *view, const LineBreaker *b, const char *text, int32_t length,
                          const CharsetDecoderState *state);
// A text run's x, width and height words.
inline int32_t &TextRun_X(LayoutTextRun *run) { return *(int32_t *)&run->zero; }
inline intptr_t &TextRun_Width(LayoutTextRun *run) { return run->words[0]; }
inline intptr_t &TextRun_Height(LayoutTextRun *run) { return run->words[1]; }
