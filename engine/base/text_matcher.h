// text_matcher.h: runs several detectors over streamed text in time slices.
//
// A TextMatcher runs detectors (token tables of the markup scanner, each
// with its own instance) over a text that arrives in pieces, collects their
// matches, settles overlaps by priority and hands the text back as tokens:
// plain runs and matches tagged with the detector's id. The matcher is
// itself a token table: its owner fills a TextMatcherClass (whose first
// fields are a ScannerTokenTable) and attaches it to the scanner's run loop,
// which then calls new data, the scan step and current token for each token.
//
// Usage by an owner that drives the matcher itself (the run loop does the
// same): Scanner_Init the window record over the text; for each step call
// TextMatcher_ResetOutput, then TextMatcher_Step; on 0 take the token from
// TextMatcher_OutputRecord and move the window position to the token's
// end; on 5 call again; on 1 wait for more text (or set the final flag).
//
// The records of the markup scanner that the matcher uses (token tables,
// the window record, Scanner_Init and Scanner_AttachTable) are declared
// here too; the markup scanner's run loop builds on them.
#pragma once

#include <cstdint>

#include "charset.h"
#include "id_tree.h"
#include "list_pool.h"
#include "text_scan.h"

// ---------------------------------------------------------------- scanner token tables

// The token record of a token table's instance: what current token returns.
struct ScannerToken {
    int32_t kind;       // token kind; the matcher overwrites it with the detector id
    int32_t user;       // the value given by new data (the matcher: the charset)
    const char *text;   // start of the token in the window text, null for none
    int32_t length;     // bytes
};

// The scanner's window record: what a scan step reads.
struct MarkupScannerDriver {
    TextWindow *window;          // the window, or null: inline_window is used
    TextWindow inline_window;    // {text, text length, position, end}
    int32_t base_offset;         // added to match offsets (0 from Scanner_Init)
    int32_t final;               // 1: no more text will follow
    CharsetId charset;           // user word handed to new data each step (the XML layer: the charset)
    HandleString public_id;      // error locations of the XML layer, null none (not owned)
    HandleString system_id;
};

// Results of a scan step.
enum : int32_t {
    SCANNER_TOKEN = 0,       // a token was found (current token has it)
    SCANNER_NEED_TEXT = 1,   // nothing more can be found in the current text
    SCANNER_SKIP = 2,        // skip: the token's end says how far
    SCANNER_NO_MEMORY = 3,
    SCANNER_ERROR = 4,       // also: no token (a missing slot)
    SCANNER_BUDGET = 5,      // the time budget is spent: call again
};

struct ScannerTokenTable;
typedef ScannerToken *(*ScannerCurrentTokenFn)(void *instance);
typedef int32_t (*ScannerStepFn)(void *instance, MarkupScannerDriver *window);
// charset -1 resets the instance; window_end is the window's end.
typedef void (*ScannerNewDataFn)(void *instance, int32_t charset, int32_t window_end);
typedef int32_t (*ScannerInitFn)(void *instance, const ScannerTokenTable *table);
typedef void (*ScannerFreeFn)(void *instance);

// The table a detector or tokenizer supplies. The first word of every
// instance holds its table. Missing slots are skipped (a missing scan step
// or current token counts as no token).
struct ScannerTokenTable {
    int32_t instance_size;                 // bytes of an instance
    ScannerCurrentTokenFn current_token;   // the instance's token record
    ScannerStepFn scan_step;               // SCANNER_* result
    ScannerNewDataFn new_data;
    ScannerInitFn init;                    // non-zero on success
    ScannerFreeFn free;                    // releases what the instance holds, not the instance
    uint32_t options;                      // option word init hands to the instance
};

// Clears the window record (window pointer null, base offset 0) and sets
// its inline window to {text, length, 0, length}, or an empty window when
// text is null or length negative; stores the end flag and the charset.
void Scanner_Init(MarkupScannerDriver *driver, const char *text, int32_t length, CharsetId charset,
                  int end);
// Stores table in the instance's first word, calls init (0 from it gives
// 0), then new data with charset -1. 1 on success.
[[nodiscard]] int Scanner_AttachTable(void *instance, const ScannerTokenTable *table);
// Re-points the inline window at text (the same text as before, extended):
// keeps the read position (clamped to the new length), sets the end and the
// end flag. Nothing when an external window is set.
void Scanner_SetBuffer(MarkupScannerDriver *driver, const char *text, int32_t length, int end);
// The window a record reads: its window pointer, else its inline window.
inline TextWindow *Scanner_Window(MarkupScannerDriver *driver) {
    return driver->window ? driver->window : &driver->inline_window;
}

// ---------------------------------------------------------------- the matcher

// One detector registration of a TextMatcherClass (list data).
struct MatcherRegistration {
    int32_t detector_id;               // tags the detector's matches; not 0
    const ScannerTokenTable *table;    // the detector's token table
    int32_t priority;                  // higher wins an overlap
    int32_t owned;                     // 1: table is a heap block freed with the list
};

// The matcher's class, filled by its owner and kept as long as matchers of
// it run. The first field makes it a token table: instance size
// sizeof(TextMatcher) and the five slots below.
struct TextMatcherClass {
    ScannerTokenTable table;       // TextMatcher_OutputRecord, _Step, _ResetOutput, _Start, _Stop
    int32_t plain_kind;            // kind of plain-text tokens
    int32_t matches_per_pass;      // matches one detector may give before the next one's turn
    int32_t window_growth;         // bytes the scanned window grows by
    ListPool registrations;        // MatcherRegistration, in order; ListPool_Init(pool, 8, sizeof)
};

// A match or plain record (the lists' entries).
struct MatchRecord {
    int32_t kind;       // detector id, or the plain kind
    int32_t priority;   // the detector's; 0 for plain text
    int32_t offset;     // from the start of the window text, plus the input's base offset
    int32_t length;     // bytes, at least 1
};

// A text range for Range_Relation.
struct TextRange {
    int32_t offset;
    int32_t length;
};

// The matcher's state: the token table's instance. Made by the scanner
// (Scanner_AttachTable on a block of table.instance_size bytes) or by an
// owner; started by TextMatcher_Start, stopped by TextMatcher_Stop. The
// output record is the last field. On a 32-bit machine the state before the
// output record takes 72 bytes.
struct TextMatcher {
    const TextMatcherClass *cls;   // the class (the instance's table word)
    IdTree tree;                   // the three list nodes and their entries
    int32_t detectors;             // list node: detector records {id, position, priority, instance}
    int32_t pending;               // list node: unsettled matches, ascending offset
    int32_t settled;               // list node: settled records in text order
    int32_t detector_budget;       // ms one detector may run in a step (0x7fffffff: no limit)
    int32_t step_budget;           // ms one step may run (0x7fffffff: no limit)
    int32_t phase;                 // 0 emit, 1 scan, 2 resolve
    int32_t next_detector;         // record id where the scan resumes, 0: the first
    int32_t finished;              // detectors that reached the window's end in this pass
    int32_t settled_limit;         // offset up to which pending matches may settle
    int32_t scan_limit;            // end of the window the detectors scan, -1 not yet set
    int32_t changes;               // counts every change of the lists and positions
    int32_t idle_changes;          // changes when the step last found nothing to do, -1 none
    int32_t idle_end;              // window end at that time
    int32_t idle_final;            // final flag at that time
    int32_t forced;                // 1: final text was settled to its end once
    ScannerToken output;           // the output record
};

enum : int32_t {
    TEXT_MATCHER_NO_LIMIT = 0x7fffffff,
};

// Class slots. Start: TextMatcher_Init, then a detector for each
// registration in order; on failure everything is freed and 0 returned.
int32_t TextMatcher_Start(void *matcher, const ScannerTokenTable *cls);
// A step (see text_matcher.cpp): SCANNER_TOKEN (0) with a token in the
// output record, SCANNER_NEED_TEXT (1) when nothing more can be settled
// before more text comes, SCANNER_NO_MEMORY (3), SCANNER_ERROR (4) when a
// detector gave an unknown result, SCANNER_BUDGET (5) when the step budget
// is spent. The matcher can be stepped again after any result.
int32_t TextMatcher_Step(void *matcher, MarkupScannerDriver *input);
ScannerToken *TextMatcher_OutputRecord(void *matcher);
// Output record = {-1, user value, null, 0}.
void TextMatcher_ResetOutput(void *matcher, int32_t user_value, int32_t window_end);
void TextMatcher_Stop(void *matcher);

// Sets the fields, starts the tree and makes the three list nodes; 1, or 0
// with nothing left allocated.
[[nodiscard]] int TextMatcher_Init(TextMatcher *matcher, const TextMatcherClass *cls);
// Makes a zero-filled instance of table, attaches it, and appends the
// record {id, position 0, priority, instance}; a detector with the same id
// is replaced (its instance freed). 1, or 0 with nothing changed.
[[nodiscard]] int TextMatcher_AddDetector(TextMatcher *matcher, int32_t id,
                                          const ScannerTokenTable *table, int32_t priority);
// The record id of the first detector with that id, 0 for none.
int32_t TextMatcher_FindDetector(TextMatcher *matcher, int32_t id);
// Frees every detector (its free slot, then its block) and the tree.
void TextMatcher_Free(TextMatcher *matcher);

// Frees a class's registration list: the owned tables, then the pages.
void MatcherList_Free(TextMatcherClass *cls);

// List entries: MatchRecords under one of the three list nodes (size is
// sizeof(MatchRecord), or a detector record's size for the detectors list).
// Add: a new entry after (after = 1) or before (after = 0) reference; with
// reference 0, after = 1 prepends and after = 0 appends. The entry id, or
// 0 when out of memory.
int32_t MatchList_Add(TextMatcher *matcher, int32_t list, int32_t reference, const void *record,
                      int32_t size, int after);
void MatchList_Remove(TextMatcher *matcher, int32_t list, int32_t entry);
// Moves entry from source to target after reference (0: first); the entry id.
int32_t MatchList_Move(TextMatcher *matcher, int32_t target, int32_t reference, int32_t source,
                       int32_t entry);

// How a relates to b (ae, be: their last bytes):
//   0 a wholly before b      1 a overlaps b's start     2 a contains b
//   3 the same range         4 b contains a             5 b overlaps a's start
//   6 b wholly before a
int32_t Range_Relation(const TextRange *a, const TextRange *b);
