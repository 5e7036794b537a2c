// session_history.h: a window's back/forward list.
//
// Every BrowserWindow embeds one SessionHistory. An entry stands for one
// state of the window's whole frame tree: per frame a HistoryFrameRecord
// (name, mode, bound frame, children) and a HistoryDocumentRecord (URL,
// request, scroll position, form values, snapshot). Only the current
// entry holds the complete tree; every other entry holds the part that
// differs from its neighbour (the record of the frame that navigated,
// with its subframes) and the place in the full tree where it belongs.
// Moving one step exchanges that part between the two entries.
//
// All records live in the window's block pool (an IdTree used only as a
// block allocator); a record is named by its 32-bit block id, 0 none.
// The pool also holds the saved form values and the window's small cache
// of document snapshots.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/handle_heap.h"
#include "engine/net/resource_object.h"

struct SessionHistory;
struct DocumentFrame;
struct BrowserWindow;
struct EngineContext;
struct HistoryLoadFrame;
struct OriginRecord;
struct LoadRequest;

// Shared by every window of both classes (the engine context's record).
struct HistoryPolicy {
    int32_t max_entries;       // 0 keeps no history (setting field 91)
    int32_t reserved;          // -1
    uint32_t load_flags;       // given to every document reloaded from history (0x500)
    int32_t words[5];
    int32_t max_cached;        // snapshots kept per window; 0 none
};

// Entry flags.
enum : uint32_t { HISTORY_ENTRY_MARKED = 1 };

struct HistoryEntry {
    int32_t newer;             // entry id, 0 at the newest end
    int32_t older;             // entry id, 0 at the oldest end
    Atom url;                  // of the top frame's document
    int32_t url_charset;       // -1 at creation
    Atom fragment;             // or 0
    int32_t fragment_charset;
    HandleString title;        // copy of the top frame's title, or 0
    int32_t document_charset;  // -1 none
    int32_t full_tree;         // 1 while the entry holds the full tree
    int32_t position;          // record in the full tree this entry's root stands for, or 0
    int32_t root;              // root HistoryFrameRecord
    uint32_t flags;            // HISTORY_ENTRY_*
};

// Frame record flags.
enum : uint32_t {
    HFR_FRAME = 1,             // always set on frame records
    HFR_SHOWN = 2,             // the bound frame displays this record's document
    HFR_FRAMESET = 4,          // frameset, container or host of inline frames when saved
    HFR_DROP = 8,              // remove the entry once left
    HFR_REPLACE = 16,          // the next commit in this frame keeps the newer entries
};

struct HistoryFrameRecord {
    uint32_t flags;            // HFR_*
    DocumentFrame *frame;      // bound frame, or null
    int32_t first_child;
    int32_t document;          // HistoryDocumentRecord, or 0
    int32_t next_sibling;
    Atom name;
    int32_t margin_width;      // -1 when not given
    int32_t margin_height;
    uint32_t scroll_mode;      // the viewport's two scroll-mode bits
    int32_t kept_data;         // owner node of cloned document records in the engine's tree, or 0
    int32_t mode;              // the frame's mode word
};

// Document record flags.
enum : uint32_t { HDR_SHOWN = 2, HDR_FORMS_SAVED = 32 };

struct HistoryDocumentRecord {
    uint32_t flags;            // HDR_*
    int32_t method;            // 1 at creation, 3 POST
    uint32_t load_flags;       // masked 0xfff000
    Atom url;
    int32_t url_charset;
    Atom fragment;
    int32_t fragment_charset;
    Atom referrer;
    int32_t focus_index;       // -1 none
    HeapHandle post_body;      // one reference, or 0
    int32_t scroll_y;
    int32_t scroll_x;
    int32_t form_state;        // first HistoryFormState, or 0
    ResourceObject snapshot;   // one reference, or 0
};

// Form-control kinds the saved values tell apart.
enum : int32_t {
    HISTORY_CONTROL_TEXT = 0,
    HISTORY_CONTROL_PASSWORD = 1,
    HISTORY_CONTROL_CHECKBOX = 2,
    HISTORY_CONTROL_RADIO = 3,
    HISTORY_CONTROL_FILE = 6,
    HISTORY_CONTROL_TEXT_AREA = 10,
    HISTORY_CONTROL_SELECT = 11,
    HISTORY_CONTROL_OPTION = 12,
};

// Saved form values: one HistoryFormState per form, in document order.
struct HistoryFormState {
    int32_t first_control;
    int32_t next;
};
struct HistoryControlState {
    int32_t kind;              // form-control kind
    intptr_t value;            // text kinds: HandleString; 2, 3: checked; 11: first option state
    intptr_t companion;        // the word kept beside the text
    int32_t next;
};
struct HistoryOptionState {
    int32_t selected;
    int32_t next;
};

// A snapshot kept in the window's cache.
struct HistoryCachedDocument {
    int32_t next;
    ResourceObject snapshot;   // one reference
    ResourceObject source;     // the document load's object, one reference
};

// ---- Life cycle -------------------------------------------------------------

// Sets up the pool and clears the fields. 1, or 0.
int History_Init(SessionHistory *history, HistoryPolicy *policy, EngineContext *ctx,
                 BrowserWindow *window);
// Empties the cache, removes every entry oldest first, frees the pool.
void History_Term(SessionHistory *history);

// ---- Recording and trimming -------------------------------------------------

int History_SaveState(SessionHistory *history, int32_t entry, int entry_only, int drop_forms);
void History_MarkFrame(SessionHistory *history, DocumentFrame *frame, uint32_t flags);
int History_DropOldest(SessionHistory *history);
void History_DropNewer(SessionHistory *history);

// Commit hooks, in this order.
// same_document: the request of a same-document move, or null.
void History_BeforeCommit(SessionHistory *history, DocumentFrame *frame,
                          const LoadRequest *same_document);
int History_CommitNew(SessionHistory *history, DocumentFrame *frame);
void History_CommitFromHistory(SessionHistory *history, DocumentFrame *frame);
void History_DropFormState(SessionHistory *history, DocumentFrame *frame);
// A frame's remembered entry is forgotten: clears it as the pending entry.
void History_ForgetEntry(SessionHistory *history, int32_t entry);

void History_BindFrameEntries(SessionHistory *history, DocumentFrame *frame);
int History_UnbindFrame(SessionHistory *history, int32_t record, DocumentFrame *frame);

// ---- Navigation ---------------------------------------------------------------

int32_t History_EntryAt(SessionHistory *history, int32_t delta);
int History_Go(SessionHistory *history, int32_t delta, uint32_t flags, const OriginRecord *origin);
int History_GetEntryUrl(SessionHistory *history, int32_t delta, Atom *url, int32_t *url_charset,
                        Atom *fragment, int32_t *fragment_charset);
int32_t History_CollectLoads(SessionHistory *history, int32_t delta, uint32_t flags,
                             HistoryLoadFrame *triples);
int History_OpenEntry(SessionHistory *history, int32_t delta, int32_t count,
                      HistoryLoadFrame *triples, const OriginRecord *origin);
int History_RestoreFrame(SessionHistory *history, DocumentFrame *frame, uint32_t load_flags,
                         const OriginRecord *origin);
int History_LoadDocumentRecord(SessionHistory *history, int32_t record, DocumentFrame *frame,
                               uint32_t load_flags, int mode, const OriginRecord *origin);
// The record bound to the frame in the current entry, or 0.
int32_t History_FindFrameRecord(SessionHistory *history, DocumentFrame *frame);

// ---- Form values and the document cache ------------------------------------------

void History_SaveFormState(SessionHistory *history, DocumentFrame *frame, int32_t document);
void History_FreeFormState(SessionHistory *history, int32_t first);
void History_WipePasswords(SessionHistory *history, int32_t document);
int History_RestoreFormControl(SessionHistory *history, DocumentFrame *frame, void *control,
                               int32_t form_index, int32_t control_index, int32_t option_index);
// 1 when the current entry keeps form values for the frame's document (a
// control may then be restored), else 0: a caller skips numbering it.
int History_HasFormState(SessionHistory *history, DocumentFrame *frame);
int History_CacheDocument(SessionHistory *history, ResourceObject source, ResourceObject *snapshot);
int32_t History_CacheLookup(SessionHistory *history, int mode, ResourceObject snapshot);

// ---- Reading ------------------------------------------------------------------------

// Copies a record of the pool out (sizeof *out bytes). 1, or 0 for id 0.
int History_Read(SessionHistory *history, int32_t id, void *out, int32_t size);
