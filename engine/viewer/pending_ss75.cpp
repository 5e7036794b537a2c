// pending_ss75.cpp: a temporary stand-in for the pending-edit queue's
// rebuild request until the queue lands: nothing can be queued, so the
// style refresh lays the element's lines out again instead.
#include "engine/base/status.h"
#include "engine/viewer/viewer.h"

int32_t Viewer_RequestRebuild(DocumentViewer *, void *, uint32_t) { return ST_INVALID; }
