// walker_tables.h: what the plain page walker gives tables, cells and
// columns from their attributes (STAND-IN for element handling):
//   - table: frame (void, above, below, hsides, lhs, rhs, vsides, box,
//     border) and rules (none, groups, rows, cols, all) as the frame-sides
//     word (8 top, 16 right, 32 bottom, 64 left) and the rules word (1
//     groups, 2 rows, 4 columns);
//   - td, th: rowspan (0 to 65534) and colspan (0 to 1000; 0 spans to the
//     last column) and nowrap;
//   - col, colgroup: span (1 to 1000) and width ("N" pixels, "N%" a
//     percentage in thousandths, "N*" or "*" a relative width);
// and, once a cell's content is complete, its content classes from what
// the cell holds: empty, text, an image, a large image.
#pragma once

#include <cstdint>

#include "engine/layout/layout_build.h"

struct DocumentTree;

// Fills data (and spec, for columns) for an element of html id; other
// elements get none.
void WalkerTables_ElementData(DocumentTree *tree, void *element, int32_t id, ElementData *data, ColumnSpec *spec);
// After a td or th element is closed: its cell box's content classes.
void WalkerTables_CloseCell(LayoutView *view, DocumentTree *tree, void *element, int32_t id, RecordNode *record);
