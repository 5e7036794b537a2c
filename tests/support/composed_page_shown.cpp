// composed_page_shown.cpp: whether a composed document's page is made
// (apart from composed_page.cpp: the viewer's names and the page builder's
// session names overlap).
#include "engine/core/content_registry.h"
#include "engine/core/document_frame.h"
#include "engine/markup/page_document.h"
#include "engine/net/load_request.h"
#include "engine/viewer/viewer.h"
#include "support/composed_page.h"

bool ComposedPage_Shown(DocumentFrame *frame)
{
    PageDocument *pd = frame ? frame->documents.current : nullptr;
    LoadHandle *load = pd ? pd->resource : nullptr;
    return load && LoadHandle_GetContentType(load) == CONTENT_TYPE_PAGE_MAKER && (pd->flags & PD_FINISHED) &&
           (frame->state_flags & FRAME_LOAD_END_DONE);
}
