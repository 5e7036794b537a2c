// viewer_nodes.cpp: the viewer's words behind tree nodes, attributes,
// declarations and element style, the style and box walk handlers and the
// end of a document.
#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/base/host_clock.h"
#include "engine/base/status.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/layout/frameset.h"
#include "engine/layout/image_use.h"
#include "engine/layout/page_view_ops.h"
#include "engine/layout/pending_sheets.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/html_builder.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/page_document.h"
#include "engine/style/cascade.h"
#include "engine/style/pres_hints.h"
#include "engine/viewer/pending_edits.h"
#include "engine/viewer/viewer.h"
#include "engine/viewer/wml_boxes.h"

namespace {

// Data words behind the declaration word, by element.
int32_t data_words(int32_t id)
{
    // Counts only the words after the declaration word, which Viewer_ElementNodeSize adds itself.
    // An id that falls to the default owns no data words, so reading Viewer_ElementData of such an
    // HTML element would go past the end of its node.
    switch (id) {
    case HTML_EL_SCRIPT:
        return 3;
    case HTML_EL_APPLET: case HTML_EL_BUTTON: case HTML_EL_INPUT: case HTML_EL_OBJECT: case HTML_EL_OPTGROUP:
    case HTML_EL_OPTION: case HTML_EL_SELECT: case HTML_EL_TEXTAREA:
        return 2;
    case HTML_EL_BGSOUND: case HTML_EL_BODY: case HTML_EL_DIR: case HTML_EL_EMBED: case HTML_EL_FORM:
    case HTML_EL_FRAME: case HTML_EL_FRAMESET: case HTML_EL_IFRAME: case HTML_EL_IMG: case HTML_EL_LINK:
    case HTML_EL_MENU: case HTML_EL_OL: case HTML_EL_STYLE: case HTML_EL_UL:
        return 1;
    default:
        return 0;
    }
}

// Stands for "no declarations apply" in an element's declaration word.
const CssMatchSet kNoDeclarations = {};

bool is_html_element(const void *node) { return Node_Type(node) == NODE_ELEMENT; }

// The text-node words the box walk must not build yet: the builder may
// still add to the node it stands on.
bool still_growing(DocumentViewer *v, void *node)
{
    DocumentTree *tree = v->run.tree;
    // In a complete tree no text can grow any more, so the build position is not asked for.
    if (tree->flags & TREE_COMPLETE)
        return false;
    void *at = nullptr;
    uint32_t mode = 0;
    Document_GetBuildPosition(tree, &at, &mode);
    return at == node;
}

// Null, text nodes and elements without a layout record all give null, so callers may pass the
// result of Node_Parent straight in.
RecordNode *record_of(void *element)
{
    return element && Node_Type(element) == NODE_ELEMENT ? (RecordNode *)((ElementNode *)element)->layout : nullptr;
}

}  // namespace

// ---- Node words

int32_t Viewer_ElementNodeSize(uint32_t type, const QName *name, int32_t record_size, int32_t)
{
    // The extra pointer is the one Viewer_TextSlot finds at sizeof(TextNode), so record_size has
    // to equal that size for the slot to lie inside the node.
    if (type == NODE_TEXT || type == NODE_CDATA)
        return record_size + (int32_t)sizeof(TextRecord *);
    if (type != NODE_ELEMENT || !name)
        return record_size;
    // A negative answer sends the name on to the HTML table. Zero is a real answer: a WML element
    // with no data words still gets its declaration word.
    int32_t wml_words = Wml_ElementDataWords(name);
    if (wml_words >= 0)
        return record_size + (1 + wml_words) * (int32_t)sizeof(intptr_t);
    // Viewer_ElementId takes a node, but none exists while its size is being worked out. A stack
    // node with just its kind and name filled in stands in for the lookup.
    NodeKind kind = {NODE_ELEMENT, 0};
    ElementNode probe = {};
    probe.kind = &kind;
    probe.name = *name;
    // With 8-byte words a script element gets 1 + 3 = 4 words, 32 bytes past the record; an
    // element outside the table gets 1 + 0 words, 8 bytes.
    int32_t words = 1 + data_words(Viewer_ElementId(&probe));
    return record_size + words * (int32_t)sizeof(intptr_t);
}

const CssMatchSet **Viewer_DeclarationSlot(void *element)
{
    // The slot lies directly behind the ElementNode and the data words follow it. This layout must
    // stay in step with the sizes given by Viewer_ElementNodeSize, and it holds for element nodes
    // only.
    return (const CssMatchSet **)((char *)element + sizeof(ElementNode));
}

intptr_t *Viewer_ElementData(void *element) { return (intptr_t *)(Viewer_DeclarationSlot(element) + 1); }

TextRecord **Viewer_TextSlot(void *text_node) { return (TextRecord **)((char *)text_node + sizeof(TextNode)); }

int32_t Viewer_ElementId(const void *node)
{
    if (!node || Node_Type(node) != NODE_ELEMENT)
        return HTML_EL_UNKNOWN;
    return Html_RowId(&Node_ElementEntry(node, nullptr)->key);
}

// An answer of 1 means the attribute was found, not that it has text: the offset can still be
// negative, so callers test it before adding it to the locked text.
int Viewer_GetAttribute(DocumentViewer *viewer, void *element, int32_t attribute, int32_t *offset, int32_t *length)
{
    if (!element || !is_html_element(element) || !((ElementNode *)element)->attributes)
        return 0;
    return Attr_FindOnElement(viewer->run.tree, element, nullptr, attribute, 0, offset, length) ? 1 : 0;
}

// When this answers 1 with a length above 0, the document text stays locked and the caller must
// hand that same length to Viewer_DoneWithText. The pointer is good only until then.
int Viewer_AttributeText(DocumentViewer *viewer, void *element, int32_t attribute, const char **text,
                         int32_t *length)
{
    int32_t offset = -1;
    *length = 0;
    if (!Viewer_GetAttribute(viewer, element, attribute, &offset, length))
        return 0;
    // A missing or empty value gives an empty string and length 0, with no lock taken.
    if (offset < 0 || *length <= 0) {
        *text = "";
        *length = 0;
        return 1;
    }
    *text = Document_LockText(viewer->run.tree) + offset;
    return 1;
}

void Viewer_DoneWithText(DocumentViewer *viewer, int32_t length)
{
    // The length tells whether Viewer_AttributeText took a lock. A caller that changed it in
    // between would leave the text locked or unlock it once too often.
    if (length > 0)
        Document_UnlockText(viewer->run.tree);
}

Atom Viewer_BaseUrl(DocumentViewer *viewer)
{
    PageDocument *pd = viewer->run.document;
    return pd && pd->second_url ? pd->second_url : viewer->style.base_url;
}

// The walk up passes elements that have no record (nothing was opened for
// them) and records whose boxes were never made because their parent takes
// none; it stops at an element that made no box because it is display:none,
// since such an element hides its whole subtree.
RecordNode *Viewer_NearestBox(DocumentViewer *viewer, void *node)
{
    // The search starts at the parent, so a box of the node itself is never the answer.
    for (void *p = Node_Parent(viewer->run.tree, node); p; p = Node_Parent(viewer->run.tree, p)) {
        RecordNode *r = record_of(p);
        if (!r)
            continue;
        if (r->record.box)
            return r;
        if (Layout_ConstructionCode(viewer->run.layout, r) == CONSTRUCT_NONE)
            return nullptr;
    }
    return nullptr;
}

// ---- Declarations and style

int32_t Viewer_EnsureDeclarations(DocumentViewer *viewer, void *node, const CssMatchSet **out)
{
    const CssMatchSet **slot = Viewer_DeclarationSlot(node);
    // The slot caches the result, including the result that nothing applies, so the rules are
    // matched once per element until the slot is emptied.
    if (!*slot) {
        const CssMatchSet *set = nullptr;
        if (!viewer->style.parser ||
            !Css_ApplyRules(viewer->style.parser, viewer->run.tree, viewer->style.base_url, node,
                            ((ElementNode *)node)->attributes, &set)) {
            *out = nullptr;
            // Failures leave the slot empty, so a later call tries again, for instance once there
            // is a parser.
            return viewer->style.parser ? ST_NO_MEMORY : ST_NOT_FOUND;
        }
        *slot = set ? set : &kNoDeclarations;
    }
    *out = *slot == &kNoDeclarations ? nullptr : *slot;
    // ST_NOT_FOUND is an ordinary answer here: it covers both no parser and no matching
    // declarations. Callers that must stop on lack of memory have to test for that code alone.
    return *out ? 0 : ST_NOT_FOUND;
}

int Viewer_ComputeNodeStyle(DocumentViewer *viewer, void *node, StylePropertyList **out)
{
    return Viewer_ComputeNodeStyleInState(viewer, node, viewer->current->link_state, out);
}

int Viewer_ComputeNodeStyleInState(DocumentViewer *viewer, void *node, uint32_t state, StylePropertyList **out)
{
    *out = nullptr;
    // Without a style store the answer is 0 and *out is null, which Viewer_BoxOpen reports as out
    // of memory.
    if (!viewer->style.store)
        return 0;
    void *parent = Node_Parent(viewer->run.tree, node);
    RecordNode *parent_record = record_of(parent);
    StyleBuilder b;
    // The parent's declared style is handed to the builder; a node whose parent has no record
    // starts with null instead.
    if (!StyleBuilder_Begin(&b, viewer->style.store, out, parent_record ? &parent_record->record.style.declared : nullptr,
                            STYLE_ORIGIN_NODE))
        return 0;
    // Set before the handler runs, so that the handler already sees the requested state in the
    // builder.
    b.state_bits = state;
    const ViewerHandlers *h = viewer->run.handlers;
    // A started builder must end in exactly one of Abandon or Commit; a failing handler takes the
    // first way.
    if (h->element_style && !h->element_style(viewer, node, &b)) {
        StyleBuilder_Abandon(&b);
        return 0;
    }
    return StyleBuilder_Commit(&b);
}

int32_t Viewer_ParseStyleText(DocumentViewer *viewer, void *node, void *sheet, int32_t mode)
{
    HandleString text = 0;
    int32_t r = Node_GetTextContent(viewer->run.tree, node, &text, 0);
    if (r != 0)
        return r;
    // From here on the text handle belongs to this function, so this early return has to free it
    // as well.
    if (!viewer->page_view) {
        Heap_FreeHandleAndBlock(text);
        return ST_NOT_FOUND;
    }
    const char *bytes = (const char *)Heap_Lock(text);
    // The bytes point into the locked block, so the unlock and the free have to wait until the
    // parser has returned.
    r = PageView_ParseStyleSheet(viewer->page_view, (PendingSheet *)sheet, bytes, Str_Length(bytes),
                                 viewer->run.tree->charset, mode);
    Heap_Unlock(text);
    Heap_FreeHandleAndBlock(text);
    return r;
}

// ---- Style walk

int32_t Viewer_StyleEnter(DocumentViewer *viewer, void *node)
{
    ViewerState *s = viewer->current;
    int32_t id = Viewer_ElementId(node);
    const CssMatchSet *set = nullptr;
    if (id == HTML_EL_BODY) {
        // Tested before anything is changed, so entering the body again after ST_NOT_YET repeats
        // no work.
        if (viewer->page_view && PageView_PendingState(viewer->page_view, 1) != 0)
            return ST_NOT_YET;   // a blocking sheet is still due
        void *html = Document_HtmlElement(viewer->run.tree);
        // Only -6, out of memory, stops the walk. ST_NOT_FOUND just means that no declarations
        // apply to the html element.
        if (html && Viewer_EnsureDeclarations(viewer, html, &set) == -6)
            return ST_NO_MEMORY;
        // The body's link colours become rules before anything in it is matched.
        if (viewer->style.parser && !PresHint_LinkColors(&viewer->hints, viewer->style.parser, node))
            return ST_NO_MEMORY;
    }
    // The body passes here too, after its link colour rules were added above, so they take part in
    // its own matching.
    if (is_html_element(node) && Viewer_EnsureDeclarations(viewer, node, &set) == -6)
        return ST_NO_MEMORY;
    switch (id) {
    case HTML_EL_HEAD:
        // The flag makes BASEFONT count only inside the head; Viewer_StyleLeave clears it again.
        s->flags |= VS_IN_HEAD;
        break;
    case HTML_EL_IMG:
        return Viewer_WaitImageSize(viewer, node);   // later layout needs the image's size
    case HTML_EL_INPUT:
        return Viewer_WaitInputImage(viewer, node);
    case HTML_EL_LI:
        return Viewer_WaitListImage(viewer, node);   // the marker's size needs its image
    case HTML_EL_OBJECT: {
        int32_t r = Viewer_WaitImageSize(viewer, node);
        // The content of an object shown as something is not styled.
        if (r == 0 && Viewer_ObjectDecision(node) != OBJECT_UNDECIDED)
            s->flags |= VS_SKIP_OBJECT_STYLES;
        return r;
    }
    case HTML_EL_BASEFONT:
        if (s->flags & VS_IN_HEAD) {
            int32_t offset, length;
            // A color attribute without a value has no text to parse and leaves the earlier colour
            // standing. With several BASEFONT elements in the head, the last one with a value
            // wins.
            if (Viewer_GetAttribute(viewer, node, HTML_AT_COLOR, &offset, &length) && offset >= 0) {
                const char *text = Document_LockText(viewer->run.tree);
                s->basefont_color = Color_Parse(text + offset, length);
                Document_UnlockText(viewer->run.tree);
            }
        }
        break;
    default:
        break;
    }
    return 0;
}

int32_t Viewer_StyleLeave(DocumentViewer *viewer, void *node)
{
    int32_t id = Viewer_ElementId(node);
    if (id == HTML_EL_HEAD)
        viewer->current->flags &= ~VS_IN_HEAD;
    // Uses the same test that set the flag on entry, so the styles after the object are no longer
    // skipped.
    if (id == HTML_EL_OBJECT && Viewer_ObjectDecision(node) != OBJECT_UNDECIDED)
        viewer->current->flags &= ~VS_SKIP_OBJECT_STYLES;
    // A blocking sheet of the element holds the walk until it is parsed.
    if ((id == HTML_EL_LINK || id == HTML_EL_STYLE) && viewer->page_view) {
        // For LINK and STYLE the first data word holds the pending sheet's record, or 0 when none
        // was queued.
        auto *sheet = (PendingSheet *)Viewer_ElementData(node)[0];
        if (sheet && (sheet->flags & SHEET_ACTIVE) && !(sheet->flags & SHEET_NOT_BLOCKING) &&
            PendingNode_State(sheet) != 0)
            return ST_NOT_YET;
    }
    return 0;
}

int32_t Viewer_StyleDone(DocumentViewer *viewer, void *)
{
    if (viewer->page_view && PageView_PendingState(viewer->page_view, 1) != 0)
        return ST_NOT_YET;
    // Provisional styles hold the end of the page until the late sheets restyle it.
    if (viewer->page_view && (viewer->page_view->style_flags & VIEW_STYLES_PROVISIONAL))
        return ST_NOT_YET;
    // Reached only when no blocking sheet is pending and the styles are no longer provisional;
    // both earlier returns leave the hold in place.
    viewer->current->style_hold = 0;
    return 0;
}

// ---- Box walk

int32_t Viewer_BoxOpen(DocumentViewer *viewer, void *node)
{
    // A node without a parent has nothing to be placed in: it gets -1 and no box, and the
    // insertion point stays as it was.
    if (!Node_Parent(viewer->run.tree, node))
        return -1;
    viewer->run.insertion = Viewer_InsertWalkHint(viewer, node);
    StylePropertyList *style = nullptr;
    if (!Viewer_ComputeNodeStyle(viewer, node, &style))
        return ST_NO_MEMORY;
    // The record passed is the direct parent's and may be null. Viewer_BoxText differs: it looks
    // for the nearest ancestor that has a box.
    int ok = Viewer_OpenElement(viewer, record_of(Node_Parent(viewer->run.tree, node)), &viewer->run.insertion,
                                node, &style);
    // Viewer_OpenElement gets the style by address, so it is tested again here. A reference still
    // held is released whether or not the opening worked.
    if (style)
        StyleRef_Release(&style, viewer->style.store);
    return ok ? 0 : ST_NO_MEMORY;
}

int32_t Viewer_BoxClose(DocumentViewer *viewer, void *node)
{
    if (!Node_Parent(viewer->run.tree, node))
        return -1;
    viewer->run.insertion = Viewer_InsertWalkHint(viewer, node);
    return Viewer_CloseElement(viewer, record_of(Node_Parent(viewer->run.tree, node)), &viewer->run.insertion,
                               node)
               ? 0
               : ST_NO_MEMORY;
}

int32_t Viewer_BoxText(DocumentViewer *viewer, void *node)
{
    // While this flag is set text is passed over as a success, so the walk goes on without boxes
    // for it.
    if (viewer->current->flags & VS_NO_TEXT)
        return 0;
    if (still_growing(viewer, node))
        return ST_NOT_YET;
    viewer->run.insertion = Viewer_InsertWalkHint(viewer, node);
    RecordNode *parent = Viewer_NearestBox(viewer, node);
    // Text with no usable box above it, such as text under a display:none element, is skipped
    // without an error.
    if (!parent)
        return 0;
    auto *t = (TextNode *)node;
    TextRecord **slot = Viewer_TextSlot(node);
    // A negative length counts as 0. Cast directly, -1 would become 4294967295.
    uint32_t length = (uint32_t)(t->length < 0 ? 0 : t->length);
    LayoutView *view = viewer->run.layout;
    uint32_t sub = Node_Kind(node)->subtype;
    // The NBSP bit is tested first, so a node with both bits set goes to Box_CreateText2.
    int ok = sub & NODE_SUB_NBSP ? Box_CreateText2(view, parent, &viewer->run.insertion, t->offset, length, slot)
             : sub & NODE_SUB_SHY ? Box_CreateText3(view, parent, &viewer->run.insertion, t->offset, length, slot)
                                  : Box_CreateText(view, parent, &viewer->run.insertion, t->offset, length, slot);
    return ok ? 0 : ST_NO_MEMORY;
}

int32_t Viewer_BoxDone(DocumentViewer *viewer, void *)
{
    Layout_FinishLoad(viewer->run.layout);
    return 0;
}

int Viewer_QueueDeferredScripts(PageView *view)
{
    for (ScriptRecord *r = view->scripts; r; r = r->next) {
        if (!(r->flags & SCRIPT_DEFERRED) || (r->flags & SCRIPT_QUEUED_AT_END))
            continue;
        // Marked before it is queued, so a script whose queuing fails is not tried again by a
        // later call.
        r->flags |= SCRIPT_QUEUED_AT_END;
        // Only lack of memory ends the loop; with any other result the next deferred script still
        // gets its turn.
        if (ScriptJob_QueueElement(view, 0, r, nullptr, nullptr) == ST_NO_MEMORY)
            return 0;
    }
    return 1;
}

int Viewer_Finish(DocumentViewer *viewer)
{
    ViewerState *s = viewer->current;
    // The finishing work is done once. A failure further down returns before the flag is set, so a
    // later call starts over from here.
    if (s->flags & VS_FINISHED)
        return 1;
    // A frameset document shown as child frames lays its frames out now
    // that every frame record is made.
    if (LayoutView *layout = viewer->run.layout) {
        layout->flags &= ~LAYOUT_FRAMES_PENDING;
        DocumentFrame *frame = viewer->run.frame;
        // Frames are laid out here unless their window has view updates turned off. That case is
        // no failure, and finishing goes on.
        if ((viewer->flags & VIEWER_FRAMESET) && !(frame && frame->window &&
                                                   (frame->window->state_flags & WINDOW_NO_VIEW_UPDATES)) &&
            !Frameset_LayoutFrames(layout))
            return 0;
    }
    // The refresh header is applied before the delay is read below, so a delay it records is
    // started in this same call.
    if (!Viewer_RefreshCanvasStyle(viewer) || !Meta_ApplyRefreshHeader(&viewer->run))
        return 0;
    // A recorded refresh starts counting once the page is made.
    PageView *view = viewer->run.frame ? &viewer->run.frame->page_view : nullptr;
    // A negative delay means no refresh, while 0 counts as one. The pending flag keeps a running
    // refresh from having its start time reset.
    if (view && view->refresh_delay >= 0 && !(view->flags & VIEW_REFRESH_PENDING)) {
        view->flags |= VIEW_REFRESH_PENDING;
        view->refresh_start = (int32_t)GetTickCount();
    }
    // Set before the handler is called, so a nested call to Viewer_Finish from there returns at
    // once.
    s->flags |= VS_FINISHED;
    if (viewer->run.handlers->finished)
        viewer->run.handlers->finished(viewer);
    // Deferred scripts run now; out of memory the rest are not queued.
    if (view)
        (void)Viewer_QueueDeferredScripts(view);
    // Image loads and errors seen while the page was made reach it now.
    if (viewer->page_view)
        PageView_ResumeImageDecodes(viewer->page_view);
    return 1;
}

// ---- Presentational hints

namespace {

DocumentViewer *host_of(ViewerContext *c) { return (DocumentViewer *)c->host; }

// The lists around the element (not counting the element itself).
int32_t list_depth(ViewerContext *c, void *element)
{
    return Viewer_ListDepth(host_of(c), Node_Parent(c->tree, element), nullptr);
}

// Texts and URLs of attributes are held by the page's rule store.
Atom register_text(ViewerContext *c, const char *text, int32_t length)
{
    CssParser *parser = host_of(c)->style.parser;
    // Null stands alike for no parser, no atom and a store that could not hold the atom; callers
    // cannot tell them apart.
    Atom atom = parser ? Atom_Intern(text, length, 0) : nullptr;
    if (!atom)
        return nullptr;
    return CssRuleStore_HoldAtom(&parser->store, atom, 0) ? atom : nullptr;
}

int32_t register_url(ViewerContext *c, const char *text, int32_t length, Atom *out)
{
    DocumentViewer *v = host_of(c);
    *out = nullptr;
    if (!v->style.parser || !v->style.base_url)
        return ST_NOT_FOUND;   // no base to resolve against
    Atom url = nullptr;
    // A failed resolve passes its own status on and leaves *out null. *out is filled only after
    // the rule store holds the URL.
    int status = Attr_ResolveUrl(v->style.base_url, text, length, c->document_charset, nullptr, nullptr, &url,
                                 nullptr);
    if (status != 0)
        return status;
    if (!CssRuleStore_HoldAtom(&v->style.parser->store, url, 1))
        return ST_NO_MEMORY;
    *out = url;
    return 0;
}

// noscript content hides only when the page's scripts run.
int32_t scripts_allowed(ViewerContext *c)
{
    PageView *view = host_of(c)->page_view;
    // With no page view or no registered script module the answer is ST_INVALID, which is kept
    // apart from what ScriptJob_IsAllowed reports.
    return view && ScriptJob_ModuleRegistered(view) ? ScriptJob_IsAllowed(view) : ST_INVALID;
}

}  // namespace

void Viewer_InitHints(DocumentViewer *viewer)
{
    ViewerContext *c = &viewer->hints;
    // The defaults have to come first, or they could overwrite the host and the callbacks set
    // below.
    ViewerContext_SetDefaults(c, viewer->run.tree);
    // host_of casts this pointer back to the viewer, so it must be set before any of the callbacks
    // runs.
    c->host = viewer;
    // The charset is copied once. If the tree's charset changes later, the hints keep the old one
    // until this function runs again.
    c->document_charset = viewer->run.tree ? viewer->run.tree->charset : CHARSET_NONE;
    c->list_depth = list_depth;
    c->scripts_allowed = scripts_allowed;
    c->register_text = register_text;
    c->register_url = register_url;
    Viewer_LoadEdgeValues(c);
}
