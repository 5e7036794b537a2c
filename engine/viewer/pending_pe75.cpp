// pending_pe75.cpp: the form-control calls that element teardown makes,
// until form controls are there: no element has a control yet, so none of
// them is reached. Weak, so that the form controls' own definitions win.
#include "engine/viewer/pending_edits.h"

__attribute__((weak)) void FormControl_Remove(DocumentViewer *, intptr_t) {}
__attribute__((weak)) void FormControl_Release(DocumentViewer *, void *, intptr_t) {}
__attribute__((weak)) void FormControl_SetOptionText(DocumentViewer *, intptr_t, const char *, int32_t) {}
__attribute__((weak)) int FormControl_MeasureStyled(DocumentViewer *, intptr_t) { return 0; }
__attribute__((weak)) void FormControl_MarkLayoutDirty(DocumentViewer *, intptr_t) {}
