// session_history.h: the entries a window's frames commit.
//
// The least the frame code needs of a window's back/forward list: a
// commit adds an entry for the frame's document after the current one
// (dropping the entries ahead), a commit of a history load moves to the
// entry it was loaded for, and the current entry's saved form values can
// be dropped. Entries are nodes of the engine's tree under one list node.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"

struct SessionHistory;
struct DocumentFrame;

// One entry (node body).
struct HistoryEntry {
    Atom url;                 // the committed document's URL; one reference
    DocumentFrame *frame;     // the frame that committed it
    uint32_t load_flags;      // of the committed load
    int32_t form_state;       // 1 while saved form values are kept
};

// Adds an entry for the frame's document load after the current entry.
// Nothing in a secondary window. 1, or 0 when memory runs out.
int History_CommitNew(SessionHistory *history, DocumentFrame *frame);
// Makes the frame's remembered entry (an entry id) the current one.
void History_CommitFromHistory(SessionHistory *history, DocumentFrame *frame);
// Drops the current entry's saved form values.
void History_DropFormState(SessionHistory *history, DocumentFrame *frame);
// A frame's remembered entry is forgotten: clears it as the pending entry.
void History_ForgetEntry(SessionHistory *history, int32_t entry);
// Frees every entry.
void History_Term(SessionHistory *history);
// The entry of index 0 (oldest)..count-1. 1, or 0.
int History_GetEntry(SessionHistory *history, int32_t index, HistoryEntry *out);
