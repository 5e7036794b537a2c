// viewer_sheets.cpp: the resource walk: the document's style sheets and
// scripts. The resource walk queues each STYLE element's sheet and each
// LINK's linked CSS sheet on the page view's inside list, in document
// order; the frame's step requests and parses them, and the style walk
// waits for the blocking ones. A link keeps its sheet's record in its first
// data word and gets a new one whenever what its attributes say changes;
// the record it leaves goes to the outside list. A non-blocking sheet
// still due makes the styles computed meanwhile provisional.
#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/base/strings.h"
#include "engine/base/text_scan.h"
#include "engine/core/document_frame.h"
#include "engine/layout/pending_sheets.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/net/media_type.h"
#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "engine/viewer/viewer.h"

namespace {

// Whether the white-space separated list holds the word (any letter case).
bool has_token(const char *text, int32_t length, const char *word)
{
    TextCursor cursor = {text, length, nullptr, 0};
    int32_t n = Str_Length(word);
    while (Scan_NextTokenByClass(&cursor, CC_SPACE))
        if (Str_EqualNoCase(cursor.token, cursor.token_length, word, n))
            return true;
    return false;
}

// The media word of the element's media attribute (1: all media).
uint32_t media_of(DocumentViewer *v, void *element)
{
    const char *text = nullptr;
    int32_t length = 0;
    if (!Viewer_AttributeText(v, element, HTML_AT_MEDIA, &text, &length))
        return 1;
    uint32_t media = length > 0 ? Media_Matches(text, length) : 1;
    Viewer_DoneWithText(v, length);
    return media;
}

// The title attribute as a new atom reference; null without one. -6 out of memory.
int32_t title_of(DocumentViewer *v, void *element, Atom *out)
{
    *out = nullptr;
    const char *text = nullptr;
    int32_t length = 0;
    if (!Viewer_AttributeText(v, element, HTML_AT_TITLE, &text, &length))
        return 0;
    if (length > 0)
        *out = Atom_Intern(text, length, 0);
    Viewer_DoneWithText(v, length);
    return length > 0 && !*out ? -6 : 0;
}

// Whether the element lies below the document's body.
bool in_body(DocumentViewer *v, void *element)
{
    for (void *p = Node_Parent(v->run.tree, element); p; p = Node_Parent(v->run.tree, p))
        if (Viewer_ElementId(p) == HTML_EL_BODY)
            return true;
    return false;
}

// The next sheet id for the element: 0 when the limit is reached, -6.
int32_t new_sheet_id(DocumentViewer *v, void *element)
{
    if (v->sheet_count >= VIEWER_SHEET_LIMIT)
        return 0;
    if (v->sheet_count == v->sheet_room) {
        int32_t room = v->sheet_room ? v->sheet_room * 2 : 8;
        void **grown = (void **)(v->sheet_elements ? Heap_Realloc(v->sheet_elements, (int64_t)room * sizeof(void *))
                                                   : Heap_Alloc((int64_t)room * sizeof(void *)));
        if (!grown)
            return ST_NO_MEMORY;
        v->sheet_elements = grown;
        v->sheet_room = room;
    }
    v->sheet_elements[v->sheet_count++] = element;
    return v->sheet_count;
}

// Whether the element lies under the document's root (not in a detached subtree).
bool in_document(DocumentViewer *v, void *element)
{
    void *top = element;
    for (void *p = Node_Parent(v->run.tree, element); p; p = Node_Parent(v->run.tree, p))
        top = p;
    return top == v->run.tree->heap.root;
}

// A non-blocking sheet still due makes the styles computed from now on
// provisional: the document is restyled once it has arrived.
void note_pending(PageView *view, PendingSheet *sheet)
{
    if ((sheet->flags & (SHEET_ACTIVE | SHEET_NOT_BLOCKING)) == (SHEET_ACTIVE | SHEET_NOT_BLOCKING) &&
        PendingNode_State(sheet) != 0)
        view->style_flags |= VIEW_STYLES_PROVISIONAL;
}

// The element of a sheet on a pending list (null: it forgot its element).
void *element_of(DocumentViewer *v, PendingSheet *sheet) { return Viewer_SheetElement(v, sheet->id); }

// Moves a record to the end of the outside list, its element forgotten.
void move_outside(PageView *view, PendingSheet *sheet)
{
    sheet->id = 0;
    NodeHeap_Unlink(&view->heap, sheet);
    NodeHeap_InsertBefore(&view->heap, view->pending_outside, nullptr, sheet);
}

// Puts the record of a link or style element into the inside list in
// document order: before the first record whose element is at or after
// the position (at, direction) the element stands at or is about to
// take. Answers whether it went anywhere but the end (the order of the
// parsed sheets then changes).
bool insert_in_order(DocumentViewer *v, PendingSheet *sheet, void *at, uint32_t direction)
{
    PageView *view = v->page_view;
    NodeHeap *tree = &v->run.tree->heap;
    auto at_or_after = [&](void *n) {
        void *element = n == sheet ? nullptr : element_of(v, (PendingSheet *)n);
        int order = element ? NodeHeap_ComparePosition(tree, element, 1, at, (int32_t)direction) : 3;
        return order == 1 || order == 2;
    };
    // The resource walk meets links in document order: most go last.
    void *first = NodeHeap_Header(&view->heap, view->pending_inside)->first_child;
    void *last = first ? NodeHeap_Header(&view->heap, first)->prev : nullptr;
    if (last == sheet)
        last = NodeHeap_PrevSibling(&view->heap, sheet);
    void *last_element = last ? element_of(v, (PendingSheet *)last) : nullptr;
    bool at_end = !last || (last_element && NodeHeap_ComparePosition(tree, last_element, 1, at, (int32_t)direction) == 0);
    void *before = nullptr;
    for (void *n = first; n && !before && !at_end; n = PageList_Next(view, n))
        if (at_or_after(n))
            before = n;
    NodeHeap_Unlink(&view->heap, sheet);
    NodeHeap_InsertBefore(&view->heap, view->pending_inside, before, sheet);
    return before != nullptr;
}

bool same_sheet(const PendingSheet *a, int32_t id, const LinkSheet *b)
{
    return (a->flags & SHEET_SAME_MASK) == (b->flags & SHEET_SAME_MASK) && a->id == id && a->url == b->url &&
           a->media == b->media && a->title == b->title;
}

void release_link_sheet(LinkSheet *sheet)
{
    if (sheet->url)
        Atom_AddRef(sheet->url, -1);
    if (sheet->title)
        Atom_AddRef(sheet->title, -1);
    sheet->url = sheet->title = nullptr;
}

// Whether a type attribute names CSS: a parsed type other than text/css
// does not; an empty or unparsable one leaves it CSS.
bool type_is_css(DocumentViewer *v, const char *text, int32_t length)
{
    DocumentFrame *frame = v->run.frame;
    if (!frame || !frame->window || !frame->window->context)
        return true;
    int32_t type = -1;
    if (!ContentType_Parse(&frame->window->context->media_types, text, length, &type, nullptr))
        return true;
    return type == MEDIA_CSS;
}

}  // namespace

void Viewer_MoveSheet(DocumentViewer *viewer, void *element, int inside, void *at, uint32_t direction)
{
    PageView *view = viewer->page_view;
    auto *sheet = (PendingSheet *)Viewer_ElementData(element)[0];
    if (!view || !sheet || !view->pending_inside || !view->pending_outside)
        return;
    bool was_inside = NodeHeap_Header(&view->heap, sheet)->parent == view->pending_inside;
    if (inside) {
        insert_in_order(viewer, sheet, at ? at : element, at ? direction : 1u);
    } else {
        NodeHeap_Unlink(&view->heap, sheet);
        NodeHeap_InsertBefore(&view->heap, view->pending_outside, nullptr, sheet);
    }
    if (inside || was_inside)
        view->style_flags |= VIEW_SHEETS_CHANGED;
}

int Viewer_ReadLinkSheet(DocumentViewer *viewer, void *link, LinkSheet *out)
{
    *out = LinkSheet{0, 1, nullptr, 1, nullptr, SHEET_TYPE_LINK};
    const char *text = nullptr;
    int32_t length = 0;
    if (Viewer_AttributeText(viewer, link, HTML_AT_HREF, &text, &length)) {
        int r = length > 0 ? Attr_ResolveUrl(Viewer_BaseUrl(viewer), text, length, viewer->run.tree->charset,
                                             viewer->run.frame, nullptr, &out->url, nullptr)
                           : ST_INVALID;
        Viewer_DoneWithText(viewer, length);
        if (r == ST_NO_MEMORY)
            return 0;
        if (r != 0)
            out->url = nullptr;   // a value that makes no URL names no sheet
    }
    out->media = media_of(viewer, link);
    if (Viewer_AttributeText(viewer, link, HTML_AT_REL, &text, &length)) {
        out->is_sheet = has_token(text, length, "stylesheet");
        if (has_token(text, length, "alternate"))
            out->flags |= SHEET_ALTERNATE_LINK;
        Viewer_DoneWithText(viewer, length);
    }
    if (title_of(viewer, link, &out->title) != 0) {
        release_link_sheet(out);
        return 0;
    }
    if (Viewer_AttributeText(viewer, link, HTML_AT_TYPE, &text, &length)) {
        out->is_css = type_is_css(viewer, text, length);
        Viewer_DoneWithText(viewer, length);
    }
    return 1;
}

int32_t Viewer_UpdateLinkSheet(DocumentViewer *viewer, void *link)
{
    PageView *view = viewer->page_view;
    if (!view || !view->pending_outside)
        return 0;
    LinkSheet sheet;
    if (!Viewer_ReadLinkSheet(viewer, link, &sheet))
        return ST_NO_MEMORY;
    intptr_t *word = &Viewer_ElementData(link)[0];
    auto *old = (PendingSheet *)*word;
    bool inside = in_document(viewer, link);
    if (!sheet.url || !sheet.is_sheet || !sheet.is_css) {
        release_link_sheet(&sheet);
        if (old)
            move_outside(view, old);
        *word = 0;
        if (inside && old)
            view->style_flags |= VIEW_SHEETS_CHANGED;
        return 0;
    }
    if (in_body(viewer, link))
        sheet.flags |= SHEET_NOT_BLOCKING;
    // A new record of the same link keeps the link's sheet id.
    int32_t id = old && old->id > 0 ? old->id : 0;
    if (old && same_sheet(old, id, &sheet)) {
        release_link_sheet(&sheet);
        return 0;
    }
    if (!id)
        id = new_sheet_id(viewer, link);
    PendingSheet *record = nullptr;
    int32_t r = id > 0 ? PageView_QueuePendingNode(view, id, 0, sheet.url, sheet.media, sheet.title, sheet.flags,
                                                   &record)
                       : id;
    release_link_sheet(&sheet);
    if (r != 0 || !record)
        return 0;   // out of memory or out of ids: the link keeps its old sheet
    if (inside) {
        bool reordered = old != nullptr;
        if (old) {
            NodeHeap_Unlink(&view->heap, record);
            NodeHeap_InsertBefore(&view->heap, NodeHeap_Header(&view->heap, old)->parent, old, record);
        } else {
            reordered = insert_in_order(viewer, record, link, 1);
        }
        if (reordered)
            view->style_flags |= VIEW_SHEETS_CHANGED;
        note_pending(view, record);
    }
    if (old)
        move_outside(view, old);
    *word = (intptr_t)record;
    return 0;
}

namespace {

// A STYLE element's own sheet; its text is read when the sheet is parsed.
int32_t queue_style(DocumentViewer *v, void *element)
{
    Atom title = nullptr;
    if (title_of(v, element, &title) != 0)
        return ST_NO_MEMORY;
    int32_t id = new_sheet_id(v, element);
    PendingSheet *record = nullptr;
    int32_t r = 0;
    if (id > 0)
        r = PageView_QueuePendingDocNode(v->page_view, id, 1, media_of(v, element), title,
                                         in_body(v, element) ? (uint32_t)SHEET_NOT_BLOCKING : 0u, &record);
    if (title)
        Atom_AddRef(title, -1);
    if (id < 0 || r != 0)
        return ST_NO_MEMORY;
    if (record)
        note_pending(v->page_view, record);
    Viewer_ElementData(element)[0] = (intptr_t)record;
    return 0;
}

}  // namespace

int32_t Viewer_StartResources(DocumentViewer *viewer, void *node)
{
    if (Viewer_ElementId(node) == HTML_EL_OBJECT)
        return Viewer_DecideObject(viewer, node);
    if (!viewer->page_view)
        return 0;
    switch (Viewer_ElementId(node)) {
    case HTML_EL_LINK:
        return Viewer_ElementData(node)[0] ? 0 : Viewer_UpdateLinkSheet(viewer, node);
    case HTML_EL_SCRIPT:
        return Viewer_StartScript(viewer, node);
    case HTML_EL_IMG:
        return Viewer_RequestImage(viewer, node);
    case HTML_EL_INPUT:
        return Viewer_StartInputImage(viewer, node);
    case HTML_EL_EMBED:
        return Viewer_StartEmbed(viewer, node);
    case HTML_EL_APPLET:
        return Viewer_StartApplet(viewer, node);
    case HTML_EL_FRAME: case HTML_EL_IFRAME: case HTML_EL_FRAMESET:
        return Viewer_PrepareFrameElement(viewer, node);
    case HTML_EL_BGSOUND:
        return viewer->run.handlers && (viewer->run.handlers->options & VIEWER_OPT_BGSOUND)
                   ? Viewer_LoadSrc(viewer, node)
                   : 0;
    default:
        return 0;
    }
}

int32_t Viewer_StartScript(DocumentViewer *viewer, void *node)
{
    intptr_t *data = Viewer_ElementData(node);
    if (*data & VIEWER_SCRIPT_SEEN)
        return 0;
    *data |= VIEWER_SCRIPT_SEEN;
    (void)viewer;
    return 0;
}

int32_t Viewer_EndResources(DocumentViewer *viewer, void *node)
{
    switch (Viewer_ElementId(node)) {
    case HTML_EL_OBJECT:
        Viewer_EndObject(viewer, node);
        Viewer_EndFrameElement(viewer, node);
        return 0;
    case HTML_EL_FRAME: case HTML_EL_IFRAME: case HTML_EL_FRAMESET:
        Viewer_EndFrameElement(viewer, node);
        return 0;
    default:
        break;
    }
    if (Viewer_ElementId(node) == HTML_EL_APPLET) {
        Viewer_EndApplet(viewer, node);
        return 0;
    }
    if (!viewer->page_view || Viewer_ElementId(node) != HTML_EL_STYLE || Viewer_ElementData(node)[0])
        return 0;
    return queue_style(viewer, node);
}

void *Viewer_SheetElement(DocumentViewer *viewer, int32_t id)
{
    return id > 0 && id <= viewer->sheet_count ? viewer->sheet_elements[id - 1] : nullptr;
}

void Viewer_DropSheetElements(DocumentViewer *viewer)
{
    if (viewer->sheet_elements)
        Heap_Free(viewer->sheet_elements);
    viewer->sheet_elements = nullptr;
    viewer->sheet_count = viewer->sheet_room = 0;
}
