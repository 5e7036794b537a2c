// pending_pe75.cpp: the select measuring that refreshing options calls,
// until the form controls have it. Weak, so that their own definitions win.
#include "engine/viewer/pending_edits.h"

__attribute__((weak)) int FormControl_MeasureStyled(DocumentViewer *, intptr_t) { return 0; }
__attribute__((weak)) void FormControl_MarkLayoutDirty(DocumentViewer *, intptr_t) {}
