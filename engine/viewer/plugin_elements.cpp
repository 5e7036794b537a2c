// plugin_elements.cpp: elements shown by plug-ins, and the frame
// preparation hook. An OBJECT the resource walk hands to a plug-in, every
// EMBED and every APPLET gets a plug-in holder on the page view's object
// list; OBJECT and EMBED ask the plug-in module for an instance of their
// data, an APPLET is shown when a plug-in takes "application/x-java". The
// box walk then gives the element its argument list and its plug-in boxes.
// Without a plug-in module nothing is found and nothing is made: the
// OBJECT stays undecided and its fallback content shows. BGSOUND loads its
// sound as object data. FRAME, IFRAME, FRAMESET and an OBJECT of text/html
// are prepared through ViewerFrameCalls.
#include "engine/base/status.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/page_modules.h"
#include "engine/core/page_view.h"
#include "engine/layout/image_use.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/view_resource.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/net/media_type.h"
#include "engine/viewer/viewer.h"

namespace {

}  // namespace

// Decides what each element shows by means of its two words of element data: the start and "as"
// calls fill them, and the open and close calls later read them to choose between plug-in boxes
// and generic treatment. EMBED and APPLET keep their holder in word 0; an OBJECT keeps its
// decision in word 0 and its holder or frame record in word 1. The filling calls must therefore
// come first for an element. Skip flags on the viewer's current state go along with a decision for
// a plug-in or frame. Running out of memory or having to wait is reported upward, while a refused
// plug-in counts as success without a stream.
int32_t Viewer_NoPluginFound(void *, const PluginContent *, int *by_type)
{
    *by_type = 0;
    return -1;
}

namespace {

// Answers 0 without a stream, which Viewer_ObjectAsPlugin takes as "no plug-in" and not as an
// error.
int32_t no_instance(void *, PageView *, PluginHolder *, int32_t, Atom, int *stream)
{
    *stream = 0;
    return 0;
}

}  // namespace

// Both functions are called without a null test, so whoever puts in another table must fill both;
// its context comes back as their first argument.
PluginModuleCalls ViewerPluginModule = {nullptr, Viewer_NoPluginFound, no_instance};

// A negative answer means that no plug-in fits, which is what Viewer_StartApplet tests. *by_type
// is cleared first, so it is defined even if the module does not write it.
int32_t Viewer_FindPlugin(const PluginContent *content, int *by_type)
{
    *by_type = 0;
    return ViewerPluginModule.find_for_content(ViewerPluginModule.context, content, by_type);
}

bool Viewer_PluginsOff(PageView *view) { return (view->page_options[0] & PAGE_OPT_PLUGINS_OFF) != 0; }

// Answers ST_NO_MEMORY or 0. A missing or empty attribute and a URL that does not resolve also
// give 0, with *url null, so callers must test both. A non-null *url carries a reference that the
// caller drops with Atom_AddRef(url, -1).
int32_t Viewer_ResolveAttributeUrl(DocumentViewer *viewer, void *element, int32_t attribute, Atom *url)
{
    *url = nullptr;
    PageView *pv = viewer->page_view;
    DocumentFrame *frame = pv ? pv->frame : nullptr;
    EngineContext *ctx = frame && frame->window ? frame->window->context : nullptr;
    const char *text;
    int32_t length;
    if (!ctx || !Viewer_AttributeText(viewer, element, attribute, &text, &length))
        return 0;
    if (length == 0)
        return 0;
    CharsetId charset = viewer->run.tree->charset;
    int resolved = Attr_ResolveUrl(PageView_DocumentBase(pv), text, length, charset, frame, &ctx->schemes, url,
                                   nullptr);
    Viewer_DoneWithText(viewer, length);
    if (resolved == ST_NO_MEMORY)
        return ST_NO_MEMORY;
    // A failed resolve may still have set an atom; its reference is dropped here, so that the
    // caller sees null and has nothing to release.
    if (resolved != 0 && *url) {
        Atom_AddRef(*url, -1);
        *url = nullptr;
    }
    return 0;
}

// Gives the holder kept in the element's data word and makes it on first use, so repeated calls
// for a waiting element share one holder. The word is 0 for EMBED and APPLET and 1 for OBJECT.
// Null means a failed allocation or no object list to join; the callers report both as
// ST_NO_MEMORY.
PluginHolder *Viewer_PluginHolder(DocumentViewer *viewer, void *element, int word)
{
    intptr_t *data = Viewer_ElementData(element);
    if (data[word])
        return (PluginHolder *)data[word];
    PageView *pv = viewer->page_view;
    if (!pv || !pv->object_records)
        return nullptr;
    auto *holder = (PluginHolder *)NodeHeap_NewNode(&pv->heap, (int32_t)sizeof(PluginHolder));
    if (!holder)
        return nullptr;
    *holder = PluginHolder{};
    holder->element = element;
    NodeHeap_InsertBefore(&pv->heap, pv->object_records, nullptr, holder);
    // Written last, so a failed allocation leaves the word at zero and a later call tries again.
    data[word] = (intptr_t)holder;
    return holder;
}

// ST_NO_MEMORY and ST_NOT_YET go up to the caller; a refusal or a missing URL gives 0 with *stream
// 0. An answer of 0 alone therefore does not say that an instance was made.
int32_t Viewer_CreatePluginInstance(DocumentViewer *viewer, void *element, PluginHolder *holder, int32_t type_id,
                                    int32_t attribute, int *stream)
{
    *stream = 0;
    Atom url = nullptr;
    if (Viewer_ResolveAttributeUrl(viewer, element, attribute, &url) == ST_NO_MEMORY)
        return ST_NO_MEMORY;
    if (!url)
        return 0;
    // Set before the call, so the module already finds it on the holder, and left set when the
    // request is refused or has to wait.
    holder->flags |= PLUGIN_HOLDER_REQUESTED;
    int32_t r = ViewerPluginModule.request_instance(ViewerPluginModule.context, viewer->page_view, holder, type_id,
                                                    url, stream);
    Atom_AddRef(url, -1);
    if (r == ST_NO_MEMORY || r == ST_NOT_YET)
        return r;
    if (r != 0)
        *stream = 0;   // refused: no instance
    return 0;
}

// Can be called again after ST_NOT_YET: the holder in word 1 is found again and the request
// repeated. Word 0 says OBJECT_AS_PLUGIN only once there is a stream.
int32_t Viewer_ObjectAsPlugin(DocumentViewer *viewer, void *node, int32_t type_id)
{
    intptr_t *data = Viewer_ElementData(node);
    if (data[0] != OBJECT_UNDECIDED && data[0] != OBJECT_AS_PLUGIN)
        data[0] = OBJECT_UNDECIDED;
    PluginHolder *holder = Viewer_PluginHolder(viewer, node, 1);
    if (!holder)
        return ST_NO_MEMORY;
    int stream = 0;
    int32_t r = Viewer_CreatePluginInstance(viewer, node, holder, type_id, HTML_AT_DATA, &stream);
    if (r != 0 || !stream)
        return r;   // waiting, out of memory, or no stream: the fallback content shows
    data[0] = OBJECT_AS_PLUGIN;
    // Set together with the decision; the earlier returns leave it alone because the fallback
    // content is still needed.
    viewer->current->flags |= VS_SKIP_OBJECT_RESOURCES;
    return 0;
}

// The stream answer is dropped on purpose of the box walk's test, which looks at the holder alone:
// an EMBED without a usable src still gets plug-in boxes.
int32_t Viewer_StartEmbed(DocumentViewer *viewer, void *node)
{
    PageView *pv = viewer->page_view;
    if (!pv || Viewer_PluginsOff(pv))
        return 0;
    PluginHolder *holder = Viewer_PluginHolder(viewer, node, 0);
    if (!holder)
        return ST_NO_MEMORY;
    // Stays -1, for no known type, when the attribute is missing or empty or there is no context
    // whose type table could be asked.
    int32_t type_id = -1;
    const char *type;
    int32_t length;
    DocumentFrame *frame = pv->frame;
    if (frame && frame->window && frame->window->context &&
        Viewer_AttributeText(viewer, node, HTML_AT_TYPE, &type, &length)) {
        if (length > 0)
            type_id = MediaTypes_Lookup(&frame->window->context->media_types, type, length, MEDIA_BY_NAME);
        Viewer_DoneWithText(viewer, length);
    }
    int stream = 0;
    return Viewer_CreatePluginInstance(viewer, node, holder, type_id, HTML_AT_SRC, &stream);
}

namespace {

// Fills the element's arguments and builds its plug-in boxes on its
// record (made by the caller) with the holder; a shown element with a
// "tabbable" attribute is made focusable. 1, or 0 out of memory.
int build_plugin_boxes(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                       PluginHolder *holder)
{
    auto *record = (RecordNode *)((ElementNode *)node)->layout;
    // An element opened without a parent has no record; there is nothing to build then, and that
    // is no error.
    if (!record)
        return 1;
    PluginArgs args = {};
    if (!Viewer_FillPluginArgs(viewer, node, &args))
        return 0;
    int ok = Box_RebuildGenerated(viewer->run.layout, parent, hint, record, &holder->plugin, &args);
    // The item's computed records: its used size, which the line reserves.
    if (ok && record->record.box && !LayoutView_BuildNode(viewer->run.layout, record))
        ok = 0;
    // Copied out because the arguments are freed before the value is used.
    bool hidden = args.hidden != 0;
    PluginArgs_Free(&args);
    int32_t offset, length;
    if (ok && !hidden && Viewer_GetAttribute(viewer, node, HTML_AT_TABBABLE, &offset, &length))
        ok = Viewer_MakeFocusable(viewer, node);
    return ok;
}

// An EMBED the resource walk gave a holder, plug-ins on: the holder, else null.
PluginHolder *embed_holder(DocumentViewer *viewer, void *node)
{
    PageView *pv = viewer->page_view;
    return pv && !Viewer_PluginsOff(pv) ? (PluginHolder *)Viewer_ElementData(node)[0] : nullptr;
}

}  // namespace

// The view is flagged even when the EMBED is then treated generically. With a holder the style
// must be attached first: that fills the element's layout slot, from which build_plugin_boxes
// takes its record.
int Viewer_OpenEmbed(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                     StylePropertyList **style)
{
    if (viewer->page_view)
        viewer->page_view->flags |= VIEW_HAS_OBJECT;
    PluginHolder *holder = embed_holder(viewer, node);
    if (!holder)
        return Viewer_GenericOpen(viewer, parent, hint, node, style);
    if (!parent)
        return 1;
    auto **slot = (RecordNode **)&((ElementNode *)node)->layout;
    if (!Layout_AttachStyle(viewer->run.layout, &parent->node, hint->next_record, *style, slot))
        return 0;
    return build_plugin_boxes(viewer, parent, hint, node, holder);
}

// Word 1 is read as a holder, so this may be called for an OBJECT decided as plug-in but not for
// one decided as frame, where the same word holds the frame record.
int Viewer_CloseObjectAsPlugin(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node)
{
    auto *holder = (PluginHolder *)Viewer_ElementData(node)[1];
    return holder ? build_plugin_boxes(viewer, parent, hint, node, holder) : 1;
}

// Repeats the test of Viewer_OpenEmbed so that both calls take the same branch; with a holder the
// boxes were already built at opening.
int Viewer_CloseEmbed(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node)
{
    return embed_holder(viewer, node) ? 1 : Viewer_GenericClose(viewer, parent, hint, node);
}

namespace {

// An APPLET a plug-in shows (second word APPLET_HAS_PLUGIN).
bool applet_shown(void *node) { return Viewer_ElementData(node)[1] == APPLET_HAS_PLUGIN; }

}  // namespace

// The holder is made before the search, and a filled word 0 ends later calls at once, so an APPLET
// that has its holder is not looked up again, whether or not a plug-in was found.
int32_t Viewer_StartApplet(DocumentViewer *viewer, void *node)
{
    PageView *pv = viewer->page_view;
    if (!pv || Viewer_ElementData(node)[0])
        return 0;
    if (!Viewer_PluginHolder(viewer, node, 0))
        return ST_NO_MEMORY;
    PluginContent content = {};
    content.type = PLUGIN_JAVA_TYPE;
    content.type_length = (int32_t)sizeof PLUGIN_JAVA_TYPE - 1;
    content.type_id = -1;
    int by_type = 0;
    if (Viewer_FindPlugin(&content, &by_type) < 0)
        return 0;
    // Set as soon as a plug-in is found, even if plug-ins are off for the page; in that case the
    // applet is not marked as shown and is treated generically.
    pv->flags |= VIEW_HAS_OBJECT;
    if (Viewer_PluginsOff(pv))
        return 0;
    Viewer_ElementData(node)[1] = APPLET_HAS_PLUGIN;
    viewer->current->flags |= VS_SKIP_OBJECT_RESOURCES;
    return 0;
}

// Takes back the flag that Viewer_StartApplet raised; an applet that no plug-in shows did not
// raise it, so it is left as it is.
void Viewer_EndApplet(DocumentViewer *viewer, void *node)
{
    if (applet_shown(node))
        viewer->current->flags &= ~VS_SKIP_OBJECT_RESOURCES;
}

// For a shown applet the flag goes up even without a parent and stays up until
// Viewer_EndJavaObject, which also builds the boxes on the record attached here. The two calls
// must therefore come in pairs.
int Viewer_OpenApplet(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                      StylePropertyList **style)
{
    if (!applet_shown(node))
        return Viewer_GenericOpen(viewer, parent, hint, node, style);
    viewer->current->flags |= VS_SKIP_OBJECT_BOXES;   // its content is the plug-in's
    return parent ? Layout_AttachStyle(viewer->run.layout, &parent->node, hint->next_record, *style,
                                       (RecordNode **)&((ElementNode *)node)->layout)
                  : 1;
}

int Viewer_EndJavaObject(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node)
{
    if (!applet_shown(node))
        return Viewer_GenericClose(viewer, parent, hint, node);
    viewer->current->flags &= ~VS_SKIP_OBJECT_BOXES;
    auto *holder = (PluginHolder *)Viewer_ElementData(node)[0];
    return holder ? build_plugin_boxes(viewer, parent, hint, node, holder) : 1;
}

// Word 0 keeps the resource and blocks a second request. A refusal leaves it at zero, so a later
// call asks again; running out of memory is the one failure reported.
int32_t Viewer_LoadSrc(DocumentViewer *viewer, void *node)
{
    PageView *pv = viewer->page_view;
    intptr_t *data = Viewer_ElementData(node);
    const char *src;
    int32_t length;
    if (!pv || data[0] || !Viewer_AttributeText(viewer, node, HTML_AT_SRC, &src, &length))
        return 0;
    if (length == 0)
        return 0;
    ViewResource *r = nullptr;
    int32_t rc = PageView_RequestObjectData(pv, src, length, PageView_DocumentBase(pv), &r);
    Viewer_DoneWithText(viewer, length);
    if (rc == ST_NO_MEMORY)
        return ST_NO_MEMORY;
    if (rc == 0)
        data[0] = (intptr_t)r;
    return 0;   // refused: no sound
}

FramePreparationCalls ViewerFrameCalls = {Viewer_PrepareFrameRecord, Viewer_OpenFrameElement};

// A nonzero answer goes up unchanged and leaves word 0 empty, so a waiting element is prepared
// again on the next call. Any element other than IFRAME and FRAME is prepared as a FRAMESET.
int32_t Viewer_PrepareFrameElement(DocumentViewer *viewer, void *node)
{
    intptr_t *data = Viewer_ElementData(node);
    if (!viewer->page_view || data[0])
        return 0;
    int32_t id = Viewer_ElementId(node);
    int32_t mode = id == HTML_EL_IFRAME  ? FRAME_PREPARE_INLINE
                   : id == HTML_EL_FRAME ? FRAME_PREPARE_FRAME
                                         : FRAME_PREPARE_FRAMESET;
    void *record = nullptr;
    int32_t r = ViewerFrameCalls.prepare(viewer, node, mode, &record);
    if (r == 0)
        data[0] = (intptr_t)record;
    return r;
}

// Acts on an undecided OBJECT alone, so the holder in word 1 of one already shown by a plug-in is
// not overwritten. Both words change together, after the record exists.
int32_t Viewer_ObjectAsFrame(DocumentViewer *viewer, void *node)
{
    intptr_t *data = Viewer_ElementData(node);
    if (data[0] != OBJECT_UNDECIDED)
        return 0;
    void *record = nullptr;
    int32_t r = ViewerFrameCalls.prepare(viewer, node, FRAME_PREPARE_INLINE, &record);
    if (r != 0 || !record)
        return r;   // waiting, out of memory, or no frame: the fallback content shows
    data[0] = OBJECT_AS_FRAME;
    data[1] = (intptr_t)record;
    viewer->current->flags |= VS_SKIP_OBJECT_RESOURCES;
    return 0;
}

namespace {

constexpr uint32_t PLUGIN_FOCUS_FLAGS = FI_FOCUSABLE | FI_CONTROL_BOX | FI_NO_LISTENERS | FI_PLUGIN;
// The pair record's event bits of a focusable plug-in.
constexpr int32_t PLUGIN_FOCUS_EVENTS = 1536;

}  // namespace

// Answers 1 also when there is nothing to do, such as a registry without focusable plug-ins or an
// element without a box. 0 is kept for failure, which build_plugin_boxes passes on.
int Viewer_MakeFocusable(DocumentViewer *viewer, void *node)
{
    PageView *pv = viewer->page_view;
    auto *record = (RecordNode *)((ElementNode *)node)->layout;
    if (!pv || !pv->registry || !(pv->registry->flag_word & REGISTRY_FOCUSABLE_PLUGINS) || !record ||
        !record->record.box)
        return 1;
    FocusItem *item = FocusItem_Ensure(viewer->run.layout, record, PLUGIN_FOCUS_FLAGS);
    if (!item)
        return 0;
    // Makes sure that an item which existed before carries the flags too.
    item->flags |= PLUGIN_FOCUS_FLAGS;
    return NodeData_SetPair(pv, item, PLUGIN_FOCUS_EVENTS, 0) ? 1 : 0;
}
