// pending_sheets.h: the pending style sheets of a page view.
//
// The document's style elements, linked sheets and the sheets they import
// are PendingSheet records (page_view.h) on the view's inside list in
// document order, each imported sheet a child of its importer; sheets of
// elements outside the document's root go on the outside list. A sheet is
// decided active or not by the frame's style-set policy (sheet_policy,
// forced and preferred titles, the inhibition bits of its settings), its
// title, alternate flag and media, then goes 0 idle -> 1 to request -> 2
// requested or ready -> 3 parsed once (its imports known and queued as
// its children) -> 4 parsed finally, after its imports; an inactive sheet
// stays at 0. PageView_ProcessPending does that work within a budget.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/charset.h"
#include "engine/layout/page_view_ops.h"

// View flag: display modes are not applied.
enum : uint32_t { VIEW_NO_STYLE_MODE = 0x4000000 };

// Queueing (by element handling; imports by the style parser). The title
// is taken with a reference when stored. Null or -6 when out of memory.
PendingSheet *PageView_UpsertPendingNode(PageView *view, void *parent, int32_t position, Atom url, uint32_t media,
                                         Atom title, uint32_t flags);
// A style element (id non-zero): its URL is the document's own.
int32_t PageView_QueuePendingDocNode(PageView *view, int32_t element_id, int inside, uint32_t media, Atom title,
                                     uint32_t flags, PendingSheet **out);
// A linked sheet.
int32_t PageView_QueuePendingNode(PageView *view, int32_t element_id, int inside, Atom url, uint32_t media,
                                  Atom title, uint32_t flags, PendingSheet **out);

// Parses a sheet's text (mode 1 first pass: imports only; 0 final). 0.
int32_t PageView_ParseStyleSheet(PageView *view, PendingSheet *sheet, const char *text, int32_t length,
                                 CharsetId charset, int mode);
// 0 ready, -2 pending, -3 its load stream is still open.
int32_t PendingNode_State(PendingSheet *sheet);
int32_t PageView_PendingState(PageView *view, int blocking_only);
int32_t PageView_ResetStyleContext(PageView *view);
// 1 when a wanted display mode was applied (and the style context reset).
int PageView_ApplyStyleMode(PageView *view, uint32_t visited_mask, uint32_t all_mask);
