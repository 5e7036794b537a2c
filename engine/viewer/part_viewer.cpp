// part_viewer.cpp: the viewer of composed documents (see part_viewer.h).
#include "engine/viewer/part_viewer.h"

#include <cstring>

#include "engine/base/status.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/page_saving.h"
#include "engine/core/request_queue.h"
#include "engine/layout/image_use.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/view_resource.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/saved_parts.h"
#include "engine/net/load_request.h"
#include "engine/net/post_body.h"
#include "engine/style/computed_style.h"
#include "engine/style/style_list.h"
#include "engine/viewer/form_submit.h"

namespace {

// Bound on the digits of a part index: more cannot name a part.
constexpr int32_t INDEX_DIGITS = 9;

bool is_part_element(int32_t id) { return id == HTML_EL_VIEWER_SYSTEM || id == HTML_EL_VIEWER_USER; }

// A part element's "VwrContentIdx" as a number, -1 when absent or not a number.
int32_t content_index(DocumentViewer *viewer, void *element)
{
    // The text is held from a successful Viewer_AttributeText until Viewer_DoneWithText, so once
    // it is fetched there is no return before the release. When the fetch fails nothing is
    // released.
    const char *text = nullptr;
    int32_t length = 0;
    if (!Viewer_AttributeText(viewer, element, HTML_AT_CONTENT_INDEX, &text, &length))
        return -1;
    // Starts at 0 for 1 to 9 digits and at -1 otherwise, so empty or longer text skips the loop.
    // Nine digits reach at most 999999999, which fits an int32_t without overflow.
    int32_t value = length > 0 && length <= INDEX_DIGITS ? 0 : -1;
    // "12" goes 0, 1, 12. "1x" goes 0, 1, -1, and the -1 ends the loop, so a sign, a space or a
    // letter anywhere spoils the whole number.
    for (int32_t i = 0; value >= 0 && i < length; i++)
        value = text[i] >= '0' && text[i] <= '9' ? value * 10 + (text[i] - '0') : -1;
    Viewer_DoneWithText(viewer, length);
    return value;
}

// The value type a keyword entry is stored under: the property's own initial type, or the plain
// keyword type when the property has no info or an initial type of 0.
uint8_t info_type(int32_t id)
{
    const StylePropertyInfo *info = Style_PropertyInfo(id);
    return info && info->initial_type ? info->initial_type : (uint8_t)STYLE_TYPE_KEYWORD;
}

bool keyword(StyleBuilder *b, int32_t id, int32_t code) { return Style_Set(b, id, info_type(id), 0, code) != nullptr; }

// Sets a literal colour and keeps the low 24 bits, so bits above the RGB bytes do not reach the
// entry. False means that no entry was made, which the callers treat as out of memory.
bool colour(StyleBuilder *b, int32_t id, uint32_t rgb)
{
    StyleEntry *e = Style_Set(b, id, STYLE_TYPE_COLOR, STYLE_COLOR_LITERAL, CSS_KW_NO_KEYWORD);
    if (e)
        e->color = rgb & 0xffffff;
    return e != nullptr;
}

// Stores the number as it is, negative values included: PartViewer_ElementStyle passes a font-size
// step such as -5 through here under the px unit.
bool length(StyleBuilder *b, int32_t id, int32_t value)
{
    StyleEntry *e = Style_Set(b, id, STYLE_TYPE_INTEGER, STYLE_UNIT_PX, CSS_KW_NO_KEYWORD);
    if (e)
        e->number = value;
    return e != nullptr;
}

// A link's action record: the node-data words (kind NODE_DATA_WML_TASK,
// callback and release), then the link's own.
struct LinkAction {
    // Must stay the first member: the record is attached as a NodeData and cast back to LinkAction
    // in the callbacks.
    NodeData data;
    DocumentFrame *frame;
    Atom url, target;       // one reference each, or null
    void *node;
    int32_t region;         // the box walk's region word at creation
};

// Gives back the references PartViewer_CreateLinkAction took. Each field is nulled after its
// release, so a second call drops nothing twice. The record's own memory is not freed here.
void release_link_action(NodeData *record)
{
    auto *a = (LinkAction *)record;
    for (Atom *atom : {&a->url, &a->target})
        if (*atom) {
            Atom_AddRef(*atom, -1);
            *atom = nullptr;
        }
}

int32_t activate_link(PageView *, void *, NodeData *record, PageEvent *event)
{
    // Set before the checks below, so the click is stopped even when the link has no URL or the
    // frame has no context and nothing is posted.
    if (event)
        event->flags |= EVENT_STOPPED;
    auto *a = (LinkAction *)record;
    EngineContext *ctx = a->frame && a->frame->frame_class ? a->frame->frame_class->context : nullptr;
    // The region comes from the record, not from the viewer: by the time of a click the viewer's
    // region word no longer tells where this link lies.
    return a->url && ctx ? PartViewer_PostLinkLoad(ctx, a->frame, a->url, a->target, a->node,
                                                   a->region == PART_REGION_SYSTEM)
                         : 0;
}

// The document's part store (the composed document's load's object), or null.
ResourceObject part_store(DocumentViewer *viewer)
{
    PageDocument *pd = viewer->run.document;
    LoadHandle *load = pd ? pd->resource : nullptr;
    return load ? load->resource_object : nullptr;
}

// An image resource of the page view for the URL: inside a system part by
// the URL of its load (a system part's images may be opened under an empty
// URL), elsewhere by its own URL.
struct FindImage {
    Atom url;
    int by_load;
};

int matches_image(ViewResource *r, void *context)
{
    auto *f = (FindImage *)context;
    if (r->current_kind != RESOURCE_IMAGE)
        return 0;
    Atom own = r->url;
    if (f->by_load) {
        // The job's first URL is preferred to its current one, so an image is still found under
        // the URL it was first asked for. A resource without a load or job matches nothing.
        LoadJob *job = r->load ? r->load->job : nullptr;
        own = job ? (job->first_url ? job->first_url : job->url) : nullptr;
    }
    return own && own == f->url;   // atoms are interned
}

// Tells the user interface that the page names an image outside its parts
// (unless element images are off): 1, or 0.
int post_outside_image(DocumentViewer *viewer, Atom url)
{
    DocumentFrame *frame = viewer->run.frame;
    EngineContext *ctx = frame && frame->frame_class ? frame->frame_class->context : nullptr;
    // Having nobody to tell, or no wish to tell, counts as success: the caller takes 0 to mean out
    // of memory and would fail the resource walk.
    if (!ctx || (frame->image_options & IMAGE_OPTION_NO_ELEMENT_IMAGES))
        return 1;
    Heap_Lock(url);
    // The request carries a copy of the text, so it does not depend on the atom, whose reference
    // PartViewer_StartImage drops right after this call.
    HandleString text = HStr_Create(Atom_Text(url), Atom_Length(url));
    Heap_Unlock(url);
    if (!text)
        return 0;
    EngineRequest r;
    std::memset(&r, 0, sizeof r);
    r.kind = REQUEST_VIEWER_NOTICE;
    *Request_ViewerArgs(&r) = {frame, text};
    if (Request_Post(ctx, &r))
        return 1;
    // A request that was not posted leaves the text with this function, so it is freed here; after
    // a successful post it belongs to the request.
    Heap_FreeHandleAndBlock(text);
    return 0;
}

// The nearest ViewerUser ancestor of the node, else its nearest
// ViewerSystem ancestor, or null.
void *part_ancestor(DocumentTree *tree, void *node)
{
    void *system = nullptr;
    int depth = 0;
    // The search starts at the parent, so a part element does not count as its own ancestor. The
    // depth bound ends the climb after 100000 levels.
    for (void *n = node ? Node_Parent(tree, node) : nullptr; n && depth < 100000; n = Node_Parent(tree, n), depth++) {
        int32_t id = Viewer_ElementId(n);
        // A user part wins even over a nearer system part, so the climb goes on after a system
        // part is met and keeps the first one only as a fallback.
        if (id == HTML_EL_VIEWER_USER)
            return n;
        if (id == HTML_EL_VIEWER_SYSTEM && !system)
            system = n;
    }
    return system;
}

// The record's computed colour (background or text), STYLE_TRANSPARENT
// when it has none; 0 out of memory.
int computed_colours(DocumentViewer *viewer, RecordNode *record, uint32_t *text, uint32_t *background)
{
    // The style step must run before the computed style is read below. The background is returned
    // unmasked, unlike the text colour, because PartViewer_CloseBody compares it with
    // STYLE_TRANSPARENT.
    if (!LayoutStyleStep_Run(viewer->run.layout, record, STYLE_STEP_NODE, 0))
        return 0;
    StyleReader reader;
    Style_OpenContext(&reader, &record->record.style.computed, viewer->style.store);
    *text = Style_Color(&reader) & 0xffffffu;
    *background = Style_BackgroundColor(&reader);
    return 1;
}

// TABLE's default style in a composed document: a table inside a part
// takes the part's text colour, whatever the colour around it.
int part_table_default(ViewerContext *context, void *element, ElementNode *body, StyleBuilder *builder)
{
    auto *viewer = (DocumentViewer *)context->host;
    void *part = viewer ? part_ancestor(viewer->run.tree, element) : nullptr;
    auto *record = part ? (RecordNode *)((ElementNode *)part)->layout : nullptr;
    // A table outside the parts, or in a part without a layout record, skips the colour and gets
    // just the HTML defaults.
    if (record && viewer->run.layout && viewer->style.store) {
        uint32_t text = 0, background = 0;
        if (!computed_colours(viewer, record, &text, &background) || !colour(builder, STYLE_ID_COLOR, text))
            return 0;
    }
    // Taken from the shared HTML table, not from the viewer's own rows, where this entry is
    // part_table_default itself and the call would recurse.
    PresHintFn table = PresHint_ElementStyles[HTML_EL_TABLE];
    return table ? table(context, element, body, builder) : 1;
}

// The default-style table of composed documents: the HTML one with TABLE's
// entry replaced.
struct PartDefaultStyles {
    PresHintFn rows[PRES_HINT_TABLE_COUNT];
    PartDefaultStyles()
    {
        // The rows are copied so that the TABLE entry can be replaced without changing the shared
        // table, which the plain HTML viewer's styles come from.
        for (int32_t i = 0; i < PRES_HINT_TABLE_COUNT; i++)
            rows[i] = PresHint_ElementStyles[i];
        rows[HTML_EL_TABLE] = part_table_default;
    }
};

// A form's action record: the node-data words (kind NODE_DATA_WML_TASK,
// key EVENT_SUBMIT, callback), then the form's own.
struct FormAction {
    // First for the same reason as in LinkAction: submit_form gets a NodeData pointer and casts
    // it.
    NodeData data;
    DocumentFrame *frame;
    int32_t region;         // the box walk's region word at creation
};

int32_t submit_form(PageView *view, void *, NodeData *record, PageEvent *event)
{
    return event ? PartViewer_SubmitForm(view, ((FormAction *)record)->frame, ((FormAction *)record)->region, event)
                 : 0;
}

}  // namespace

int PartViewer_FindPart(DocumentViewer *viewer, Atom url, int32_t *entry_out, uint32_t *flags_out)
{
    *entry_out = 0;
    *flags_out = 0;
    ResourceObject store = part_store(viewer);
    if (!store || !url)
        return -1;
    // The store stays locked while its entries are searched and the position is worked out; both
    // returns below come after the unlock.
    auto *ps = (PartStore *)Heap_Lock(store);
    int32_t position = -1;
    // Parts are looked up just in a store of the saved kind. In a store of another kind the entry
    // stays 0 and the position -1, as for an unknown URL.
    if (PartStore_Owner(ps)->kind == PART_STORE_SAVED) {
        Heap_Lock(url);
        *entry_out = ResourceStore_FindByUrl(ps, Atom_Text(url), Atom_Length(url));
        Heap_Unlock(url);
        position = *entry_out ? PartStore_IndexOf(ps, *entry_out) : -1;
    }
    Heap_Unlock(store);
    // The flags are read after the unlock, through the store handle, and just for a position that
    // was found; otherwise they stay 0.
    if (position >= 0)
        *flags_out = PageDoc_PartResource(store, position);
    return position;
}

int32_t PartViewer_OpenPartImage(DocumentViewer *viewer, Atom url, ViewResource **out)
{
    *out = nullptr;
    PageView *pv = viewer->page_view;
    int32_t entry = 0;
    uint32_t flags = 0;
    if (!pv || PartViewer_FindPart(viewer, url, &entry, &flags) < 0)
        return ST_NOT_FOUND;
    // Tested before the system-only flag, so a part carrying both is refused inside a system part
    // too.
    if (flags & PART_FLAG_UNUSABLE)
        return ST_INVALID;
    Atom own = url;
    if (flags & PART_FLAG_SYSTEM_ONLY) {
        // Reads the resource walk's region word, so the answer is right just while that walk
        // stands at the image; the word changes as the walk enters and leaves parts.
        if (viewer->part_regions[PART_WALK_RESOURCES] != PART_REGION_SYSTEM)
            return ST_INVALID;
        own = nullptr;   // a system part's own image, under no URL of its own
    }
    LoadHandle *load = nullptr;
    int code = Resource_OpenPart(part_store(viewer), nullptr, entry, &load);
    // Kept apart from the other failures because PartViewer_StartImage turns "not found" and
    // "invalid" into a broken image, while out of memory has to end the walk.
    if (code == ST_NO_MEMORY)
        return ST_NO_MEMORY;
    if (code != ST_OK || !load)
        return ST_NOT_FOUND;   // the entry lost its job
    uint32_t image_flags = (flags & PART_FLAG_MARK_IMAGES) ? (uint32_t)ImageFlag::Inactive : 0u;
    ViewResource *r = PageView_RequestImage(pv, own, load, image_flags);
    if (!r) {
        // No resource took the load over, so it is released here. On success it is left to the
        // resource.
        LoadHandle_Release(load);
        return ST_NO_MEMORY;
    }
    if (flags & PART_FLAG_MARK_IMAGES)
        r->flags |= VIEW_RESOURCE_NOT_SAVED;
    *out = r;
    return ST_OK;
}

int32_t PartViewer_StartImage(DocumentViewer *viewer, void *node)
{
    PageView *pv = viewer->page_view;
    const char *src = nullptr;
    int32_t length = 0;
    if (!pv || !Viewer_AttributeText(viewer, node, HTML_AT_SRC, &src, &length))
        return 0;
    Atom url = nullptr;
    int rc = 0;
    // Trimming below changes length, but Viewer_DoneWithText needs the length that was fetched.
    // For " a.gif " 7 is kept here while length shrinks to 5.
    const int32_t locked = length;
    Str_SkipSpace(&src, &length);
    while (length > 0 && (unsigned char)src[length - 1] <= ' ')
        length--;
    if (length > 0) {
        DocumentFrame *frame = viewer->run.frame;
        EngineContext *ctx = frame && frame->frame_class ? frame->frame_class->context : nullptr;
        // A tree without a charset (a negative value) has its URLs resolved as UTF-8.
        CharsetId charset = viewer->run.tree && viewer->run.tree->charset >= 0 ? viewer->run.tree->charset
                                                                               : CHARSET_UTF8;
        CharsetId got = charset;
        rc = Attr_ResolveUrl(PageView_DocumentBase(pv), src, length, charset, frame, ctx ? &ctx->schemes : nullptr,
                             &url, &got);
    }
    // Released once the URL is resolved and ahead of the return codes, so the out-of-memory and
    // empty-src returns do not leave the text held.
    Viewer_DoneWithText(viewer, locked);
    if (rc == ST_NO_MEMORY)
        return ST_NO_MEMORY;
    if (length <= 0)
        return 0;   // no URL: the box walk shows the missing image
    if (!url) {
        // A src that names no URL: a refused image, nothing to load.
        ViewResource *refused = PageView_RequestImage(pv, nullptr, nullptr, ImageFlag::Broken | ImageFlag::Refused);
        ImageUse *use = refused ? ImageUse_Get(pv, refused, nullptr, (intptr_t)node, 0) : nullptr;
        if (!use)
            return ST_NO_MEMORY;
        Viewer_ElementData(node)[0] = (intptr_t)use;
        return 0;
    }
    // In a system part the match goes by the load's URL, because PartViewer_OpenPartImage gives
    // such images a null URL of their own and a comparison of own URLs would miss them.
    FindImage find = {url, viewer->part_regions[PART_WALK_RESOURCES] == PART_REGION_SYSTEM};
    ViewResource *r = PageView_FindResource(pv, nullptr, matches_image, &find);
    // An image the page view already has is reused, so a part named by several IMG elements is
    // opened once.
    int32_t code = r ? ST_OK : PartViewer_OpenPartImage(viewer, url, &r);
    if (code == ST_NOT_FOUND || code == ST_INVALID) {
        // Not among the parts, or not to be used here: a broken image that
        // never loads, and the user interface may offer the URL itself.
        uint32_t refused = code == ST_INVALID ? (uint32_t)ImageFlag::Refused : 0u;
        r = PageView_RequestImage(pv, url, nullptr, ImageFlag::Broken | refused);
        code = r && post_outside_image(viewer, url) ? ST_OK : ST_NO_MEMORY;
    }
    // The reference from Attr_ResolveUrl is dropped here, before the failure return, so the later
    // paths need not care about it.
    Atom_AddRef(url, -1);
    if (code != ST_OK || !r)
        return ST_NO_MEMORY;
    auto **slot = (ImageUse **)&Viewer_ElementData(node)[0];
    ImageUse *use = ImageUse_Get(pv, r, nullptr, (intptr_t)node, 0);
    if (!use)
        return ST_NO_MEMORY;
    // On a repeated visit the word may hold an earlier use. It is marked stale if it differs from
    // the new one and is still in the page view's image list; the check comes before the old
    // pointer is followed.
    if (*slot && *slot != use && PageView_IsImageListEntry(pv, *slot)) {
        (*slot)->flags |= USE_STALE;   // pruned at the next step
        pv->flags |= VIEW_PRUNE_IMAGE_USES;
    }
    *slot = use;
    return 0;
}

int PartViewer_SubmitForm(PageView *view, DocumentFrame *frame, int32_t region, PageEvent *event)
{
    // The page's own submission never runs: the user interface decides.
    event->flags |= EVENT_PREVENTED;
    auto *form = (FormRecord *)event->detail[DETAIL_FORM];
    auto *control = (FormControlRecord *)event->detail[DETAIL_CONTROL];
    auto *asking = (FormControl *)control;
    // A submission without a submit control behind it, or from a disabled one, ends here. It has
    // already been prevented, so nothing is sent at all.
    if (!form || !asking || asking->kind != CONTROL_SUBMIT || (asking->flags & CONTROL_DISABLED))
        return 0;
    EngineContext *ctx = frame && frame->frame_class ? frame->frame_class->context : nullptr;
    if (!ctx)
        return 0;
    Atom action = nullptr;
    // Just out of memory stops the submission; other results go on with whatever action was set,
    // which may be null.
    if (Form_ResolveAction(view, form, &action) == ST_NO_MEMORY)
        return 0;
    HeapHandle body = Form_CollectPairs(view, form, control, form->enctype, 0, 0, 0);
    EngineRequest r;
    // Zeroes the arguments too, so those not set below, such as show, reach the receiver as 0.
    std::memset(&r, 0, sizeof r);
    r.kind = REQUEST_SYNC_LOAD;
    r.sub_kind = SYNC_SUB_KIND_FORM;
    RequestSyncLoadArgs *w = Request_SyncLoadArgs(&r);
    w->frame = frame;
    w->url = action;   // the request takes this reference
    w->target = form->target;
    w->node = form->element;
    w->body = body;    // and this one
    w->method = form->method;
    w->enctype = form->enctype;
    w->system = region == PART_REGION_SYSTEM ? 1 : 0;
    // The form keeps its own reference to the target, so the request needs another. The action
    // needs none, since the reference from Form_ResolveAction is handed on.
    if (form->target)
        Atom_AddRef(form->target, 1);
    if (Request_Post(ctx, &r))
        return 1;
    // Undoes the hand-over when the post fails: the resolved action and the added target reference
    // are dropped here, the body just below.
    for (Atom a : {action, form->target})
        if (a)
            Atom_AddRef(a, -1);
    if (body)
        PostBody_Release(body);
    return 0;
}

int PartViewer_AttachFormAction(DocumentViewer *viewer, void *node)
{
    PageView *view = viewer->page_view;
    LayoutView *lv = viewer->run.layout;
    auto *record = (RecordNode *)((ElementNode *)node)->layout;
    if (!view || !lv || !record)
        return 1;   // no record: no submission reaches the form
    // The focus item is created when missing, unlike in PartViewer_CreateLinkAction, because the
    // form's action needs a holder even if nothing has been attached yet.
    FocusItem *item = FocusItem_Ensure(lv, record, 0);
    auto *a = item ? (FormAction *)NodeHeap_NewNode(&view->heap, (int32_t)sizeof(FormAction)) : nullptr;
    if (!a)
        return 0;
    std::memset(a, 0, sizeof *a);
    a->data.kind = NODE_DATA_WML_TASK;
    a->data.key = EVENT_SUBMIT;
    // No release callback is set, so value2 stays 0: the record holds no references, just a frame
    // pointer and a number.
    a->data.value = (intptr_t)(WmlTaskCallback)submit_form;
    a->frame = viewer->run.frame;
    // Copied now, while the box walk is at the form; by the time of a submission the viewer's word
    // has moved on.
    a->region = viewer->part_regions[PART_WALK_BOXES];
    NodeData_Attach(view, item, &a->data);
    return 1;
}

int PartViewer_CloseBody(DocumentViewer *viewer, void *body)
{
    DocumentTree *tree = viewer->run.tree;
    LayoutView *lv = viewer->run.layout;
    StyleStore *store = viewer->style.store;
    void *last = tree ? Node_LastChild(tree, body) : nullptr;
    auto *record = last && Node_IsElement(last) ? (RecordNode *)((ElementNode *)last)->layout : nullptr;
    RecordNode *canvas = lv ? Layout_Tree(lv)->root_record : nullptr;
    // Also covers a last child that is text, and a view without a canvas record or style store.
    if (!record || !canvas || !store || canvas == record)
        return 1;   // the last child holds no record: nothing to carry down the page
    // Both calls below write text, which is not used here; just the two backgrounds matter.
    uint32_t text = 0, last_background = 0, canvas_background = 0;
    if (!computed_colours(viewer, record, &text, &last_background) ||
        !computed_colours(viewer, canvas, &text, &canvas_background))
        return 0;
    // Has to come before the comparison. With a transparent canvas and a last part of 0xffffff
    // both are then white and nothing changes; a part of 0xffeecc differs and recolours the
    // canvas.
    if (canvas_background == STYLE_TRANSPARENT)
        canvas_background = PART_CANVAS_COLOUR;
    if (last_background == STYLE_TRANSPARENT || last_background == canvas_background)
        return 1;
    // The canvas below the last part takes its colour.
    StylePropertyList *list = nullptr;
    StyleBuilder b;
    if (!StyleBuilder_Begin(&b, store, &list, nullptr, PART_CANVAS_ORIGIN))
        return 0;
    // The canvas's declared styles go into the new list first, so that applying the list keeps
    // them; the background colour is then set on top.
    Style_MergeFrom(&b, &canvas->record.style.declared);
    if (!colour(&b, STYLE_ID_BACKGROUND_COLOR, last_background)) {
        // A builder that was begun is ended by Abandon or by Commit; this is the failure path
        // before the commit.
        StyleBuilder_Abandon(&b);
        return 0;
    }
    // The list is filled by the commit, so the style change is applied just when the commit
    // succeeded.
    int ok = StyleBuilder_Commit(&b) &&
             LayoutView_ApplyStyleChange(lv, Node_Parent(tree, body), canvas, &list, 0);
    // Drops this function's reference to the list, whether or not the change was applied.
    if (list)
        StyleRef_Release(&list, store);
    return ok;
}

int PartViewer_PostLinkLoad(EngineContext *ctx, DocumentFrame *frame, Atom url, Atom target, void *node, int system)
{
    EngineRequest r;
    // Leaves sub_kind and the body at 0, which sets a link's request apart from a form's, sent
    // with SYNC_SUB_KIND_FORM.
    std::memset(&r, 0, sizeof r);
    r.kind = REQUEST_SYNC_LOAD;
    RequestSyncLoadArgs *record = Request_SyncLoadArgs(&r);
    record->frame = frame;
    record->url = url;
    record->target = target;
    record->node = node;
    record->show = 1;
    record->system = system ? 1 : 0;
    // Taken before the post so that the request owns its references from the moment it is queued.
    // The caller keeps its own, which the link record needs for later clicks.
    for (Atom a : {url, target})
        if (a)
            Atom_AddRef(a, 1);
    if (Request_Post(ctx, &r))
        return 1;
    for (Atom a : {url, target})
        if (a)
            Atom_AddRef(a, -1);
    return 0;
}

int PartViewer_CreateLinkAction(DocumentViewer *viewer, void *node)
{
    PageView *view = viewer->page_view;
    auto *record = (RecordNode *)((ElementNode *)node)->layout;
    // Needs the link record to be in place already, so PartViewer_BoxOpen calls this after
    // Viewer_BoxOpen.
    FocusItem *item = view && record ? FocusItem_Find(view, record) : nullptr;
    NodeData *link = item ? NodeData_Find(view, item, 0, NODE_DATA_LINK) : nullptr;
    if (!link)
        return 1;   // no link record: nothing to replace
    auto *a = (LinkAction *)NodeHeap_NewNode(&view->heap, (int32_t)sizeof(LinkAction));
    if (!a)
        return 0;
    std::memset(a, 0, sizeof *a);
    a->data.kind = NODE_DATA_WML_TASK;
    a->data.key = EVENT_CLICK;
    a->data.value = (intptr_t)(WmlTaskCallback)activate_link;
    a->data.value2 = (intptr_t)(WmlTaskRelease)release_link_action;
    a->frame = viewer->run.frame;
    a->url = (Atom)link->value;
    a->target = (Atom)link->value2;
    // The atoms are shared with the ordinary link record, so the action takes references of its
    // own; release_link_action drops them.
    for (Atom atom : {a->url, a->target})
        if (atom)
            Atom_AddRef(atom, 1);
    a->node = node;
    // Fixed at creation, while the box walk is inside the link's part; activate_link compares it
    // with PART_REGION_SYSTEM at the click.
    a->region = viewer->part_regions[PART_WALK_BOXES];
    NodeData_Attach(view, item, &a->data);
    // The ordinary link record stays linked under its holder until the
    // holder goes, removed: no search finds it and no event reaches it.
    link->flags |= ND_REMOVED;
    // Comes last because the URL and target are read from this record above, and the action must
    // hold its own references before the link is released.
    NodeData_Release(view, link);
    return 1;
}

int32_t PartViewer_FontStep(uint32_t part_flags)
{
    // The size sits in bits 8 to 10: flags 0x0600 give 6 and so step -3, and flags 0 give size 4
    // and so step -5.
    int32_t size = (int32_t)((part_flags & PART_FONT_SIZE_MASK) >> PART_FONT_SIZE_SHIFT);
    if (size == 0)
        size = 4;
    return size - 9;   // 1 -> -8 ... 4 -> -5 (medium) ... 7 -> -2
}

uint32_t PartViewer_PartFlags(DocumentViewer *viewer, int32_t index)
{
    PageDocument *pd = viewer->run.document;
    LoadHandle *load = pd ? pd->resource : nullptr;
    // A negative index is accepted and gives 0, so callers pass content_index straight in. A part
    // without a usable index thus has no flags and the medium font step.
    if (!load || !load->resource_object || index < 0)
        return 0;
    return PageDoc_PartResource(load->resource_object, index);
}

int32_t PartViewer_PartIndexOf(DocumentViewer *viewer, void *node)
{
    DocumentTree *tree = viewer->run.tree;
    if (!node || !tree)
        return -1;
    // A part element answers for itself: when its own index is missing the result is -1, and its
    // ancestors are not asked.
    if (is_part_element(Viewer_ElementId(node)))
        return content_index(viewer, node);
    void *system = nullptr;
    for (void *n = Node_Parent(tree, node); n; n = Node_Parent(tree, n)) {
        int32_t id = Viewer_ElementId(n);
        if (id == HTML_EL_VIEWER_USER)
            return content_index(viewer, n);
        if (id == HTML_EL_VIEWER_SYSTEM && !system)
            system = n;
    }
    return system ? content_index(viewer, system) : -1;
}

void PartViewer_SetRegion(DocumentViewer *viewer, void *element, int entering, int32_t walk)
{
    // The walk number indexes part_regions, so a number outside the three walks is turned away
    // before any use.
    if (walk < 0 || walk > PART_WALK_BOXES)
        return;
    int32_t id = Viewer_ElementId(element);
    // Other elements leave the word alone, so whatever lies inside a part sees the region set when
    // the part was entered.
    if (!is_part_element(id))
        return;
    // Each walk has a single word and no stack: leaving a part stores PART_REGION_NONE, not the
    // value from before it was entered.
    viewer->part_regions[walk] = !entering ? PART_REGION_NONE
                                 : id == HTML_EL_VIEWER_SYSTEM ? PART_REGION_SYSTEM
                                                               : PART_REGION_USER;
    // A part with flag 128 makes its controls read-only while its boxes are made.
    PageView *view = viewer->page_view;
    if (walk != PART_WALK_BOXES || !view)
        return;
    // Cleared on leaving whatever the part's flags are, so the setting does not carry over to the
    // controls of the next part.
    if (!entering)
        view->flags &= ~VIEW_CONTROLS_READ_ONLY;
    else if (PartViewer_PartFlags(viewer, content_index(viewer, element)) & PART_FLAG_VIEW_FLAG)
        view->flags |= VIEW_CONTROLS_READ_ONLY;
}

int PartViewer_Start(PageMakerRun *run, const ViewerHandlers *handlers, PageDocument *document, DocumentFrame *frame)
{
    ViewerHandlers html;
    Viewer_InitHandlers(&html);
    // The HTML viewer's own start does the work, but it is given the caller's record, so the part
    // viewer's slots stay in force for the run.
    if (!html.start(run, handlers, document, frame))
        return 0;
    // The cast relies on the run being the first member of DocumentViewer.
    auto *viewer = (DocumentViewer *)run;
    // PART_REGION_NONE is -1, so zeroed memory would not mean "outside the parts"; the words are
    // set before a walk reads them.
    for (int32_t &region : viewer->part_regions)
        region = PART_REGION_NONE;
    return 1;
}

int32_t PartViewer_Step(PageMakerRun *run)
{
    // The HTML record is filled afresh to reach the plain step; calling the step of the viewer's
    // own record would come back here.
    ViewerHandlers html;
    Viewer_InitHandlers(&html);
    return html.step(run);
}

int PartViewer_ElementStyle(DocumentViewer *viewer, void *node, StyleBuilder *builder)
{
    int32_t id = Viewer_ElementId(node);
    if (id == HTML_EL_VIEWER_ROOT)
        return 1;
    if (!is_part_element(id)) {
        const CssMatchSet *set = nullptr;
        // The declarations are made sure of before Viewer_ElementStyle runs. The set itself is not
        // used here, and just out of memory counts as failure.
        if (Viewer_EnsureDeclarations(viewer, node, &set) == ST_NO_MEMORY)
            return 0;
        return Viewer_ElementStyle(viewer, node, builder);
    }
    // A part is a block on the canvas's colour, styled by its attributes
    // as a body is (margins, text and background colours).
    uint32_t flags = PartViewer_PartFlags(viewer, content_index(viewer, node));
    // The defaults go in before the BODY attribute styles, so a part's own background colour
    // replaces the white. The font size is set after both, from the part's flags.
    if (!keyword(builder, STYLE_ID_DISPLAY, CSS_KW_BLOCK) || !keyword(builder, STYLE_ID_CLEAR, CSS_KW_BOTH) ||
        !colour(builder, STYLE_ID_BACKGROUND_COLOR, PART_CANVAS_COLOUR))
        return 0;
    PresHintFn body = PresHint_AttributeStyles[HTML_EL_BODY];
    if (body && !body(&viewer->hints, node, (ElementNode *)node, builder))
        return 0;
    return length(builder, STYLE_ID_FONT_SIZE, PartViewer_FontStep(flags));
}

int32_t PartViewer_NoTarget(DocumentViewer *, void *, void *, intptr_t, intptr_t *out)
{
    if (out)
        *out = 0;
    return ST_INVALID;
}

int32_t PartViewer_StartResources(DocumentViewer *viewer, void *node)
{
    // A page made of parts takes its images from its parts, never by URL.
    if (Viewer_ElementId(node) == HTML_EL_IMG)
        return PartViewer_StartImage(viewer, node);
    // Set before the HTML handler runs and before the children are visited, since images inside
    // the part read this region.
    PartViewer_SetRegion(viewer, node, 1, PART_WALK_RESOURCES);
    return Viewer_StartResources(viewer, node);
}

int32_t PartViewer_EndResources(DocumentViewer *viewer, void *node)
{
    PartViewer_SetRegion(viewer, node, 0, PART_WALK_RESOURCES);
    return Viewer_EndResources(viewer, node);
}

int32_t PartViewer_StyleEnter(DocumentViewer *viewer, void *node)
{
    // Precedes the HTML handler, and PartViewer_StyleLeave clears the word before its own, so both
    // handlers run with the region already changed.
    PartViewer_SetRegion(viewer, node, 1, PART_WALK_STYLES);
    // A part's "link", "vlink" and "alink" colour the page's links as a body's do.
    if (is_part_element(Viewer_ElementId(node)) && viewer->style.parser &&
        !PresHint_LinkColors(&viewer->hints, viewer->style.parser, node))
        return ST_NO_MEMORY;
    return Viewer_StyleEnter(viewer, node);
}

int32_t PartViewer_StyleLeave(DocumentViewer *viewer, void *node)
{
    PartViewer_SetRegion(viewer, node, 0, PART_WALK_STYLES);
    return Viewer_StyleLeave(viewer, node);
}

int32_t PartViewer_BoxOpen(DocumentViewer *viewer, void *node)
{
    int32_t id = Viewer_ElementId(node);
    if (id == HTML_EL_META || id == HTML_EL_VIEWER_ROOT)
        return 0;
    // Must come before Viewer_BoxOpen and the action records below: the controls' read-only flag
    // has to be set before boxes are made, and the records copy this region.
    PartViewer_SetRegion(viewer, node, 1, PART_WALK_BOXES);
    int32_t result = Viewer_BoxOpen(viewer, node);
    // Action records are added just after a result of 0; other results go back to the walk
    // unchanged.
    if (result == 0 && id == HTML_EL_A && !PartViewer_CreateLinkAction(viewer, node))
        return ST_NO_MEMORY;
    if (result == 0 && id == HTML_EL_FORM && !PartViewer_AttachFormAction(viewer, node))
        return ST_NO_MEMORY;
    return result;
}

int32_t PartViewer_BoxClose(DocumentViewer *viewer, void *node)
{
    int32_t id = Viewer_ElementId(node);
    if (id == HTML_EL_META || id == HTML_EL_VIEWER_ROOT)
        return 0;
    // Runs while BODY is still open in the box walk, after its children have been visited, so the
    // last child's layout record exists if it got one.
    if (id == HTML_EL_BODY && !PartViewer_CloseBody(viewer, node))
        return ST_NO_MEMORY;
    PartViewer_SetRegion(viewer, node, 0, PART_WALK_BOXES);
    return Viewer_BoxClose(viewer, node);
}

void PartViewer_InitHandlers(ViewerHandlers *record)
{
    // Fills in the complete HTML record first. The lines below override parts of it, so this call
    // made later would wipe them out.
    Viewer_InitHandlers(record);
    record->options |= VIEWER_OPT_IMAGES_MADE;
    // Static because the record keeps a pointer to the rows beyond this call. They are built at
    // the first call, and viewers set up later share them.
    static const PartDefaultStyles defaults;
    record->default_styles = defaults.rows;
    // Matches the size of the rows array, so that element ids index the table within its bounds.
    record->style_routines = PRES_HINT_TABLE_COUNT;
    record->start = PartViewer_Start;
    record->step = PartViewer_Step;
    record->element_style = PartViewer_ElementStyle;
    record->target_query = PartViewer_NoTarget;
    record->resource_walk.slots[WALK_ELEMENT_IN] = PartViewer_StartResources;
    record->resource_walk.slots[WALK_ELEMENT_OUT] = PartViewer_EndResources;
    record->style_walk.slots[WALK_ELEMENT_IN] = PartViewer_StyleEnter;
    record->style_walk.slots[WALK_ELEMENT_OUT] = PartViewer_StyleLeave;
    record->box_walk.slots[WALK_ELEMENT_IN] = PartViewer_BoxOpen;
    record->box_walk.slots[WALK_ELEMENT_OUT] = PartViewer_BoxClose;
}

int PartViewer_CreateForFrame(DocumentViewer *viewer, const ViewerHandlers *record, PageDocument *document,
                              DocumentFrame *frame)
{
    // The binding is the HTML viewer's; what makes this a part viewer is the record passed in.
    return Viewer_CreateForFrame(viewer, record, document, frame);
}
