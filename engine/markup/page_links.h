// page_links.h: the link addresses of a holder's current document.
#pragma once

#include "engine/core/page_view.h"

// Walks the current document in order and hands each a or area href,
// resolved against the document's URL, to each (the Atom is the callee's
// to keep a reference of); stops at the first answer other than 0 and
// returns it. 0 when every link was handed over (or there is no document).
int PageDoc_EachLink(DocumentHolder *holder, int (*each)(void *context, Atom url), void *context);
