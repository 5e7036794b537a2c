// viewer_sheets.cpp: the resource walk: the document's style sheets and scripts. The resource walk queues
// each STYLE element's sheet and each LINK's linked CSS sheet on the page
// view's pending list, in document order; the frame's step requests and
// parses them, and the style walk waits for the blocking ones.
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

// A LINK naming a CSS style sheet: its sheet is queued, the record kept in
// the element's data word.
int32_t queue_link(DocumentViewer *v, void *element)
{
    const char *rel = nullptr, *href = nullptr, *type = nullptr;
    int32_t rel_length = 0, href_length = 0, type_length = 0;
    if (!Viewer_AttributeText(v, element, HTML_AT_REL, &rel, &rel_length))
        return 0;
    bool sheet = has_token(rel, rel_length, "stylesheet");
    bool alternate = has_token(rel, rel_length, "alternate");
    Viewer_DoneWithText(v, rel_length);
    if (!sheet)
        return 0;
    // Only CSS: a type attribute that names anything else has no sheet.
    if (Viewer_AttributeText(v, element, HTML_AT_TYPE, &type, &type_length)) {
        bool css = type_length == 0 || (type_length >= 8 && Str_CompareNoCaseN(type, "text/css", 8) == 0 &&
                                         (type_length == 8 || type[8] == ';' || type[8] == ' '));
        Viewer_DoneWithText(v, type_length);
        if (!css)
            return 0;
    }
    if (!Viewer_AttributeText(v, element, HTML_AT_HREF, &href, &href_length))
        return 0;
    Atom url = nullptr;
    int resolved = href_length > 0 ? Attr_ResolveUrl(Viewer_BaseUrl(v), href, href_length, v->run.tree->charset,
                                                     v->run.frame, nullptr, &url, nullptr)
                                   : ST_INVALID;
    Viewer_DoneWithText(v, href_length);
    if (resolved == -6)
        return ST_NO_MEMORY;
    if (resolved != 0 || !url)
        return 0;   // a value that makes no URL names no sheet
    Atom title = nullptr;
    int32_t r = title_of(v, element, &title);
    int32_t id = r == 0 ? new_sheet_id(v, element) : r;
    PendingSheet *record = nullptr;
    if (id > 0) {
        uint32_t flags = (alternate ? (uint32_t)SHEET_ALTERNATE_LINK : 0u) |
                         (in_body(v, element) ? (uint32_t)SHEET_NOT_BLOCKING : 0u);
        r = PageView_QueuePendingNode(v->page_view, id, 1, url, media_of(v, element), title, flags, &record);
    }
    Atom_AddRef(url, -1);
    if (title)
        Atom_AddRef(title, -1);
    if (id < 0 || r != 0)
        return ST_NO_MEMORY;
    Viewer_ElementData(element)[0] = (intptr_t)record;
    return 0;
}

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
        return Viewer_ElementData(node)[0] ? 0 : queue_link(viewer, node);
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
