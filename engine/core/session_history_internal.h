// session_history_internal.h: what the history's modules share: pool
// access, frame-tree order, moving the current entry.
#pragma once

#include "engine/core/session_history.h"

// Pool blocks carry a one-step header holding the block size.
enum : int16_t { HISTORY_BLOCK_HEADER = 8 };
enum : int {
    HISTORY_DEPTH_LIMIT = 64,   // record trees follow frame trees, far shallower
    HISTORY_MARK_LIMIT = 64,    // entries marked on one side of a left entry
};
// Load flag: the load supersedes the entry of the document it replaces.
enum : uint32_t { LOAD_SUPERSEDE = 0x8000000 };

void history_put(SessionHistory *history, int32_t id, const void *record, int32_t size);
int32_t history_alloc(SessionHistory *history, const void *record, int32_t size);
void history_free(SessionHistory *history, int32_t id);
HistoryEntry history_entry(SessionHistory *history, int32_t id);
// Moves the current entry by delta; 1 when the whole distance was walked.
int history_move(SessionHistory *history, int32_t delta, int wipe);
DocumentFrame *history_first_subframe(DocumentFrame *frame);
DocumentFrame *history_next_subframe(DocumentFrame *frame);
// 1 for an http: or https: URL (any case).
int history_is_http(Atom url);
