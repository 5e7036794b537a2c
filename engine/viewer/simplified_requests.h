// simplified_requests.h: what the simplified builders' pre-scan asks for
// goes to the page view's resources, as the page's own elements would ask.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"

struct EngineContext;
struct PageView;

// The pre-scan's request hook: an image, a style sheet or a script of the
// page view by URL. 0, -8 refused, -6 out of memory.
int32_t Viewer_PrescanRequest(void *context, PageView *view, Atom url, int32_t kind);
// Gives the engine's simplified builders that hook (start step 24).
void Viewer_BindSimplifiedRequests(EngineContext *ctx);
