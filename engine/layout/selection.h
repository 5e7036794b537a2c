// selection.h: the text selection of a layout view and find in page.
//
// The selection (LayoutTree::selection) holds two points in the order the
// user made them; Selection_Set stores it together with painting's copy
// (LayoutTree::painted) and repaints the view when it changed.
#pragma once

#include <cstdint>

#include "engine/base/charset.h"
#include "engine/base/strings.h"
#include "engine/layout/box_tree.h"

// Stores the selection; with repaint, invalidates the whole view unless old
// and new are both empty or collapsed.
void Selection_Set(LayoutView *view, const LayoutSelection *selection, int repaint);
// Makes the view's frame the one of its window that selects: the frame
// that selected before loses its selection (with repaint).
void Selection_TakeWindow(LayoutView *view);
// The selection point of a text box and a byte offset into the document
// text: its text record (searched under the record of its inline box).
// node null when there is none.
LayoutSelectionPoint Selection_ResolveText(LayoutView *view, LayoutNode *text_box, int32_t offset);
// The selection point of a document position (Layout_TextPositionAtPoint):
// a text box gives its text record with the offset; a replaced, control,
// plug-in or child-frame item, or a line break, its element's record; a
// block the record of its nearest block that has one. An element record
// lies before its element with offset 0 and after it with any other
// offset. node null when there is none.
LayoutSelectionPoint Selection_ResolvePoint(LayoutView *view, LayoutNode *node, int32_t offset);
// Document order of two points: 0 a before (or at) b, 1 a after b, 3 not
// comparable.
int Selection_ComparePoints(LayoutView *view, const LayoutSelectionPoint *a, const LayoutSelectionPoint *b);
// Selects the text inside rect (view coordinates): from the character at
// its left edge in the first text run it meets to the character at its
// right edge in the last. The window's previously selecting frame and this
// frame lose their selections first (with repaint).
void Selection_StartAt(LayoutView *view, const ViewRect *rect);
// The pen goes down at (x, y): as Selection_StartAt, then a collapsed
// selection at the position under the point (no repaint).
void Selection_StartAtPoint(LayoutView *view, int32_t x, int32_t y);
// The pen's calls: the selection's end moves to a document position
// (nothing without a selection); the selection is emptied. Both repaint.
void Selection_Extend(LayoutView *view, void *node, int32_t offset);
void Selection_Clear(LayoutView *view);
// The view's selection (empty when the view has no tree).
LayoutSelection Selection_Get(LayoutView *view);
// 1 when the selection is neither empty nor collapsed.
int Selection_HasText(LayoutView *view);

// The selected text in the document's charset: block elements, rows and
// line breaks end lines with "\r\n", cells and captions add a space, and
// leading spaces of a line's first text are dropped unless it is
// preformatted. 0 when the selection is empty or collapsed, its points
// cannot be ordered, or the string cannot be made; running out of memory
// later ends the text where it is.
HandleString Selection_GetText(LayoutView *view);

// Searches the page's text for text (length bytes in charset) with the
// FIND_* flags of find_matcher.h; a match becomes the selection (with
// repaint) and is scrolled into view. 1 found, 0 not found (the selection
// is kept), not laid out, no text or out of memory.
int Find_TextInPage(LayoutView *view, const char *text, int32_t length, CharsetId charset, uint32_t flags);
