// paint_text.h: the document text that text runs are painted from.
//
// A text run indexes the frame's document text (LayoutTree::document, a
// DocumentTree) by byte offset. Paint_DocumentText is the default
// PaintTextOf: it answers that text, locked so that it cannot move while
// the layer is painted, and Paint_ReleaseDocumentText drops the lock when
// the layer is done (it leaves any other text alone). Without a document
// the text is empty and no run paints.
//
//   PaintText text;
//   if (PaintTextOf(view, &text)) { ... paint ...; Paint_ReleaseDocumentText(view, &text); }
#pragma once

#include "engine/paint/paint_view.h"

int Paint_DocumentText(LayoutView *view, PaintText *text);
void Paint_ReleaseDocumentText(LayoutView *view, const PaintText *text);
