// image_elements.cpp: the open action of IMG, and OBJECT shown as an
// image. The element's data word (IMG's first, OBJECT's second) holds its
// image use: entering the element binds it to the image of its src (an
// OBJECT's data), which requests the image, copies the alternate text onto
// it and makes the replaced box, sized by the style (width and height
// attributes) or, once known, by the image's own size.
//
// An OBJECT is decided by the resource walk: one whose "type" names an
// image type that a decoder takes, and whose data gives a loadable image,
// is shown as that image (its first word OBJECT_AS_IMAGE) and its content
// (the fallback) is skipped by the walks. One without a type loads its
// data and waits for the headers: an image type there decides the same
// way, text/html makes it an inline frame (ViewerFrameCalls), and a
// plug-in that takes the type shows it. A plug-in chosen by "classid"
// wins over the image and frame outcomes. An OBJECT of another known type
// becomes a load of its own when the handler record has
// VIEWER_OPT_OBJECT_AS_LOAD (OBJECT_AS_LOAD, no boxes). Any other OBJECT
// stays an ordinary element whose content shows.
#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/content_registry.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_settings.h"
#include "engine/core/page_modules.h"
#include "engine/layout/image_use.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/view_resource.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "engine/style/css_sheet.h"
#include "engine/style/style_list.h"
#include "engine/viewer/viewer.h"

namespace {

// Character-reference decoding context of attribute values that are text.
constexpr int32_t ALT_DECODE_CONTEXT = 5;

// The attribute's value: 1 with text (locked until unlock_text when
// length > 0) and length (0 for an attribute without a value), 0 absent.
int attribute(DocumentViewer *v, void *element, int32_t id, const char **text, int32_t *length)
{
    int32_t offset = -1;
    if (!Viewer_GetAttribute(v, element, id, &offset, length))
        return 0;
    if (offset < 0 || *length <= 0) {
        *text = "";
        *length = 0;
        return 1;
    }
    *text = Document_LockText(v->run.tree) + offset;
    return 1;
}

void unlock_text(DocumentViewer *v, int32_t length)
{
    if (length > 0)
        Document_UnlockText(v->run.tree);
}

// Copies the "alt" value, its character references decoded, onto the
// use (a value that cannot be decoded as it stands): 1, or 0 out of memory.
int set_alt_text(DocumentViewer *v, void *element, ImageUse *use)
{
    const char *text;
    int32_t length;
    if (!attribute(v, element, HTML_AT_ALT, &text, &length))
        return 1;
    CharsetId charset = v->run.tree->charset;
    char *decoded = length > 0 ? (char *)Attr_DecodeValue(text, length, nullptr, charset, charset,
                                                          ALT_DECODE_CONTEXT, ATTR_DECODE_BLOCK)
                               : nullptr;
    int ok = decoded ? ImageUse_SetAltText(v->page_view, use, decoded, Str_Length(decoded))
                     : ImageUse_SetAltText(v->page_view, use, text, length);
    unlock_text(v, length);
    if (decoded)
        Heap_Free(decoded);
    return ok;
}

}  // namespace

namespace {

bool images_made(DocumentViewer *viewer)
{
    return viewer->run.handlers && (viewer->run.handlers->options & VIEWER_OPT_IMAGES_MADE);
}

// The image open of IMG (src, word 0) and of an OBJECT shown as an image
// (data, word 1).
int start_image(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                StylePropertyList **style, int32_t src_attribute, int word)
{
    PageView *pv = viewer->page_view;
    if (!pv)   // a viewer outside any frame loads no images: the element's own boxes
        return Viewer_GenericOpen(viewer, parent, hint, node, style);
    if (!parent)
        return 1;   // inside content without a record
    auto **slot = (RecordNode **)&((ElementNode *)node)->layout;
    LayoutView *lv = viewer->run.layout;
    if (!Layout_AttachStyle(lv, &parent->node, hint->next_record, *style, slot))
        return 0;
    RecordNode *record = *slot;
    auto **use_slot = (ImageUse **)&Viewer_ElementData(node)[word];
    const char *src;
    int32_t length;
    ViewResource *made = word == 0 && *use_slot && images_made(viewer) ? ImageUse_Resource(pv, *use_slot) : nullptr;
    if (made) {
        // The use the resource walk made: it now belongs to the element's record.
        *use_slot = ImageUse_Get(pv, made, &record->record, (intptr_t)node, 0);
        if (*use_slot && !(ViewResource_Image(made)->image_flags & (ImageFlag::Broken | ImageFlag::Refused)))
            ViewResource_Image(made)->image_flags |= ImageFlag::Shown;
    } else if (attribute(viewer, node, src_attribute, &src, &length)) {
        PageView_BindImageElement(pv, (intptr_t)node, &record->record, src, length, 0, use_slot);
        unlock_text(viewer, length);
        // A src that names no URL (a port past 65535, an unclosed address
        // literal) shows as an image without one.
        if (!*use_slot)
            PageView_BindImageElement(pv, (intptr_t)node, &record->record, nullptr, -1, 0, use_slot);
    } else {
        PageView_BindImageElement(pv, (intptr_t)node, &record->record, nullptr, -1, 0, use_slot);
    }
    ImageUse *use = *use_slot;
    if (!use)
        return 0;   // the binding ran out of memory
    if (!set_alt_text(viewer, node, use))
        return 0;
    auto *content = (ImageBoxContent *)NodeHeap_NewNode(Layout_Heap(lv), (int32_t)sizeof(ImageBoxContent));
    if (!content)
        return 0;
    int32_t width, height;
    content->flags = Layout_ImagePlaceholderSize(pv, use, ImageUse_Resource(pv, use), &width, &height);
    content->width = width;
    content->height = height;
    if (!Box_CreateByCode(lv, parent, hint, content, slot))
        return 0;
    // The box's computed records, its size among them, once the box has
    // its image.
    ImageBox_SetUse(ImageUse_DisplayBox(pv, use), use);
    if (!LayoutView_BuildNode(lv, record) || !Viewer_BindUseMap(viewer, node))
        return 0;
    int32_t offset, ismap_length;
    bool ismap = Viewer_GetAttribute(viewer, node, HTML_AT_ISMAP, &offset, &ismap_length) != 0;
    return ismap ? Viewer_BindIsMap(viewer, node) : 1;
}

bool shown_as_image(void *node) { return Viewer_ElementData(node)[0] == OBJECT_AS_IMAGE; }

}  // namespace

intptr_t Viewer_ObjectDecision(void *node) { return Viewer_ElementData(node)[0]; }

int Viewer_StartImage(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                      StylePropertyList **style)
{
    return start_image(viewer, parent, hint, node, style, HTML_AT_SRC, 0);
}

namespace {

// Shows the OBJECT as the image of its data: 0 (decided, or undecided when
// the image cannot load), or -2 while the request waits for a decision.
int32_t object_as_image(DocumentViewer *viewer, void *node)
{
    PageView *pv = viewer->page_view;
    const char *data;
    int32_t length;
    if (!attribute(viewer, node, HTML_AT_DATA, &data, &length))
        return 0;
    ViewResource *r = PageView_LoadImageUrl(pv, PageView_DocumentBase(pv), data, length, 0);
    unlock_text(viewer, length);
    if (!r)
        return 0;
    if (r->flags & (RES_DECISION_WAITING | RES_JOIN_WAITING))
        return ST_NOT_YET;   // the request is still being decided
    if (!r->load && ViewResource_Image(r)->state != ImgDeferred)
        return 0;    // an image that cannot load: the fallback content shows
    Viewer_ElementData(node)[0] = OBJECT_AS_IMAGE;
    viewer->current->flags |= VS_SKIP_OBJECT_RESOURCES;
    return 0;
}

bool iframes_off(PageView *pv) { return (pv->page_options[0] & PAGE_OPT_IFRAMES_OFF) != 0; }

// A plug-in for the loaded type's name, the class id and the data URL's
// extension shows the OBJECT (unless plug-ins are off). 0, -2, -6.
int32_t object_by_loaded_type(DocumentViewer *viewer, void *node, ViewResource *resource, int32_t type)
{
    PageView *pv = viewer->page_view;
    DocumentFrame *frame = pv->frame;
    PluginContent content = {};
    content.type_id = type;
    content.url = resource->url;
    if (frame && frame->window && frame->window->context) {
        content.type = MediaTypes_Name(&frame->window->context->media_types, type);
        content.type_length = content.type ? Str_Length(content.type) : 0;
    }
    const char *class_id = nullptr;
    int32_t class_length = 0;
    bool has_class = Viewer_AttributeText(viewer, node, HTML_AT_CLASSID, &class_id, &class_length);
    if (has_class && class_length > 0) {
        content.class_id = class_id;
        content.class_id_length = class_length;
    }
    int by_type = 0;
    int32_t plugin = Viewer_FindPlugin(&content, &by_type);
    if (has_class)
        Viewer_DoneWithText(viewer, class_length);
    if (plugin < 0)
        return 0;   // nothing shows the type: the fallback content shows
    pv->flags |= VIEW_HAS_OBJECT;
    return Viewer_PluginsOff(pv) ? 0 : Viewer_ObjectAsPlugin(viewer, node, -1);
}

// An OBJECT without a type: its data is loaded (the page view's one
// object-data resource of the URL, found again on each try) until its
// headers name a type; an image type shows it as that image. 0 (decided,
// or left an ordinary element), -2 to wait, -6 out of memory.
int32_t decide_by_loaded_type(DocumentViewer *viewer, void *node)
{
    PageView *pv = viewer->page_view;
    const char *data;
    int32_t length;
    if (!attribute(viewer, node, HTML_AT_DATA, &data, &length) || length == 0)
        return 0;
    ViewResource *r = nullptr;
    int32_t rc = PageView_RequestObjectData(pv, data, length, PageView_DocumentBase(pv), &r);
    unlock_text(viewer, length);
    if (rc == ST_NO_MEMORY)
        return ST_NO_MEMORY;
    if (rc != 0 || !r)
        return 0;   // refused: the fallback content shows
    LoadHandle *load = r->load;
    if (!load)
        return r->flags & (RES_DECISION_WAITING | RES_JOIN_WAITING) ? ST_NOT_YET : 0;
    bool complete = LoadHandle_IsComplete(load) != 0;
    if (!complete && !(load->job && (load->job->flags & JOB_TYPE_KNOWN)))
        return ST_NOT_YET;   // the headers are not in yet
    int32_t type = LoadHandle_GetContentTypeIfKnown(load);
    if (type < 0)
        return complete ? 0 : ST_NOT_YET;
    if (pv->registry && ImageDecoder_Find(pv->registry, type))
        return object_as_image(viewer, node);
    if (type == MEDIA_TEXT_HTML)
        return iframes_off(pv) ? 0 : Viewer_ObjectAsFrame(viewer, node);
    return object_by_loaded_type(viewer, node, r, type);
}

// Opens the OBJECT's data as a load of its own, its type forced to the
// object's (the handler of that type takes it, as a download would): the
// object becomes OBJECT_AS_LOAD and gets no boxes. A load that cannot be
// opened leaves it undecided. 0, or -6.
int32_t open_object_data(DocumentViewer *viewer, void *node, int32_t type)
{
    PageView *pv = viewer->page_view;
    DocumentFrame *frame = pv->frame;
    EngineContext *ctx = frame && frame->window ? frame->window->context : nullptr;
    if (!ctx || !frame->frame_class)
        return 0;
    Atom url = nullptr;
    if (Viewer_ResolveAttributeUrl(viewer, node, HTML_AT_DATA, &url) == ST_NO_MEMORY)
        return ST_NO_MEMORY;
    if (!url)
        return 0;
    CharsetId charset = viewer->run.tree->charset;
    LoadHandle *document = frame->document_load;
    uint32_t flags = (document ? document->flags & REQUEST_CACHE_MODE : 0) | REQUEST_NO_PARENT_LOOKUP;
    Atom referrer = document && document->job ? document->job->url : nullptr;
    LoadRequest request;
    Mem_Set(&request, 0, (int32_t)sizeof request);
    int made = Loader_CreateRequest(&request, frame->frame_class->loader, flags, METHOD_GET, referrer, url, charset,
                                    document);
    int opened = ST_INVALID;
    if (made == 0) {
        Frame_PrepareLoad(frame, &request);
        opened = ContentRegistry_OpenAs(&ctx->registries.content, &request, type);
    }
    Loader_ReleaseRequest(&request);
    Atom_AddRef(url, -1);
    if (made == ST_NO_MEMORY || opened == ST_NO_MEMORY)
        return ST_NO_MEMORY;
    if (made != 0 || opened < 0)
        return 0;   // the fallback content shows
    Viewer_ElementData(node)[0] = OBJECT_AS_LOAD;
    viewer->current->flags |= VS_SKIP_OBJECT_RESOURCES;
    return 0;
}

}  // namespace

namespace {

// An OBJECT of a type (steps by what takes it): a plug-in chosen by its
// class id wins; else an image type shows it as an image; else a plug-in
// that takes the type; else, with the handler option, a load of its own.
int32_t decide_typed(DocumentViewer *viewer, void *node, const PluginContent &content)
{
    PageView *pv = viewer->page_view;
    int by_type = 0;
    int32_t plugin = content.class_id || content.type ? Viewer_FindPlugin(&content, &by_type) : -1;
    int32_t type_id = content.type_id;
    if (content.type && (plugin < 0 || by_type) && type_id >= 0 && pv->registry &&
        ImageDecoder_Find(pv->registry, type_id)) {
        pv->flags |= VIEW_HAS_IMAGE;
        int32_t r = object_as_image(viewer, node);
        if (r != 0 || Viewer_ObjectDecision(node) != OBJECT_UNDECIDED)
            return r;
    }
    if (content.type && (plugin < 0 || by_type) && type_id == MEDIA_TEXT_HTML && !iframes_off(pv)) {
        int32_t r = Viewer_ObjectAsFrame(viewer, node);
        if (r != 0 || Viewer_ObjectDecision(node) != OBJECT_UNDECIDED)
            return r;
    }
    if (plugin >= 0) {
        pv->flags |= VIEW_HAS_OBJECT;
        if (!Viewer_PluginsOff(pv)) {
            int32_t r = Viewer_ObjectAsPlugin(viewer, node, type_id);
            if (r != 0 || Viewer_ObjectDecision(node) != OBJECT_UNDECIDED)
                return r;
        }
    }
    // A known type nothing shows: a load of its own when the handler record asks for it.
    if (type_id >= 0 && viewer->run.handlers && (viewer->run.handlers->options & VIEWER_OPT_OBJECT_AS_LOAD))
        return open_object_data(viewer, node, type_id);
    return 0;
}

}  // namespace

int32_t Viewer_DecideObject(DocumentViewer *viewer, void *node)
{
    PageView *pv = viewer->page_view;
    if (!pv || Viewer_ObjectDecision(node) != OBJECT_UNDECIDED)
        return 0;
    PluginContent content = {};
    content.type_id = -1;
    const char *class_id = nullptr, *type = nullptr;
    int32_t class_length = 0, type_length = 0;
    bool has_class = Viewer_AttributeText(viewer, node, HTML_AT_CLASSID, &class_id, &class_length);
    bool has_type = Viewer_AttributeText(viewer, node, HTML_AT_TYPE, &type, &type_length);
    if (has_class && class_length > 0) {
        content.class_id = class_id;
        content.class_id_length = class_length;
    }
    if (has_type && type_length > 0) {
        content.type = type;
        content.type_length = type_length;
        DocumentFrame *frame = pv->frame;
        if (frame && frame->window && frame->window->context)
            content.type_id =
                MediaTypes_Lookup(&frame->window->context->media_types, type, type_length, MEDIA_BY_NAME);
    }
    int32_t r = content.type || content.class_id ? decide_typed(viewer, node, content) : 0;
    if (has_type)
        Viewer_DoneWithText(viewer, type_length);
    if (has_class)
        Viewer_DoneWithText(viewer, class_length);
    if (r != 0 || content.type || Viewer_ObjectDecision(node) != OBJECT_UNDECIDED)
        return r;
    return decide_by_loaded_type(viewer, node);
}

void Viewer_EndObject(DocumentViewer *viewer, void *node)
{
    if (Viewer_ObjectDecision(node) != OBJECT_UNDECIDED)
        viewer->current->flags &= ~VS_SKIP_OBJECT_RESOURCES;
}

int Viewer_StartObjectAs(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                         StylePropertyList **style)
{
    intptr_t decision = Viewer_ObjectDecision(node);
    if (decision == OBJECT_UNDECIDED)
        return Viewer_GenericOpen(viewer, parent, hint, node, style);
    viewer->current->flags |= VS_SKIP_OBJECT_BOXES;
    if (decision == OBJECT_AS_FRAME)
        return ViewerFrameCalls.open_frame_element(viewer, parent, hint, node, style);
    if (decision == OBJECT_AS_LOAD)
        return 1;   // loaded on its own: no boxes
    if (decision == OBJECT_AS_PLUGIN)   // the style now, the plug-in boxes at the close
        return parent ? Layout_AttachStyle(viewer->run.layout, &parent->node, hint->next_record, *style,
                                           (RecordNode **)&((ElementNode *)node)->layout)
                      : 1;
    return start_image(viewer, parent, hint, node, style, HTML_AT_DATA, 1);
}

int Viewer_CloseObject(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node)
{
    intptr_t decision = Viewer_ObjectDecision(node);
    if (decision == OBJECT_UNDECIDED)
        return Viewer_GenericClose(viewer, parent, hint, node);
    viewer->current->flags &= ~VS_SKIP_OBJECT_BOXES;
    return decision == OBJECT_AS_PLUGIN ? Viewer_CloseObjectAsPlugin(viewer, parent, hint, node) : 1;
}

namespace {

// Whether the engine setting turns the style walk's image-size waits off.
bool size_waits_off(PageView *pv)
{
    DocumentFrame *frame = pv->frame;
    EngineContext *ctx = frame && frame->window ? frame->window->context : nullptr;
    return ctx && ctx->settings[SET_NO_IMAGE_SIZE_WAIT].number != 0;
}

// Both "width" and "height" with a value: the box's size does not
// depend on the image.
bool sized_by_attributes(DocumentViewer *viewer, void *element)
{
    int32_t offset, length;
    for (int32_t id : {HTML_AT_WIDTH, HTML_AT_HEIGHT})
        if (!Viewer_GetAttribute(viewer, element, id, &offset, &length) || offset < 0 || length <= 0)
            return false;
    return true;
}

}  // namespace

int32_t Viewer_WaitForImage(DocumentViewer *viewer, ViewResource *resource)
{
    if (!resource || !resource->load || LoadHandle_IsComplete(resource->load))
        return 0;
    if (ViewResource_Image(resource)->image_flags & (ImageFlag::SizeKnown | ImageFlag::Broken))
        return 0;
    return viewer->page_view && size_waits_off(viewer->page_view) ? 0 : ST_NOT_YET;
}

int32_t Viewer_RequestImage(DocumentViewer *viewer, void *element)
{
    PageView *pv = viewer->page_view;
    const char *src;
    int32_t length;
    if (!pv || !attribute(viewer, element, HTML_AT_SRC, &src, &length))
        return 0;
    (void)PageView_LoadImageUrl(pv, PageView_DocumentBase(pv), src, length, 0);
    unlock_text(viewer, length);
    return 0;
}

namespace {

// The wait for the image the attribute names: none when the element has
// both "width" and "height" with values, or the setting is on; else as
// Viewer_WaitForImage of the page view's resource of the URL (requested
// now when nothing asked for it yet, as the box walk will bind it).
int32_t wait_for_attribute_image(DocumentViewer *viewer, void *element, int32_t src_attribute)
{
    PageView *pv = viewer->page_view;
    if (!pv || size_waits_off(pv) || sized_by_attributes(viewer, element))
        return 0;
    if (images_made(viewer) && Viewer_ElementId(element) == HTML_EL_IMG) {
        auto *use = (ImageUse *)Viewer_ElementData(element)[0];
        return use ? Viewer_WaitForImage(viewer, ImageUse_Resource(pv, use)) : 0;
    }
    const char *src;
    int32_t length;
    if (!attribute(viewer, element, src_attribute, &src, &length))
        return 0;   // no URL: a built-in image, no load
    ViewResource *r = PageView_LoadImageUrl(pv, PageView_DocumentBase(pv), src, length, 0);
    unlock_text(viewer, length);
    return Viewer_WaitForImage(viewer, r);
}

// An INPUT of type image.
bool is_image_input(DocumentViewer *viewer, void *element)
{
    const char *type;
    int32_t length;
    if (Viewer_ElementId(element) != HTML_EL_INPUT || !attribute(viewer, element, HTML_AT_TYPE, &type, &length))
        return false;
    bool image = Html_InputTypeCode(type, length) == INPUT_TYPE_IMAGE;
    unlock_text(viewer, length);
    return image;
}

}  // namespace

int32_t Viewer_WaitImageSize(DocumentViewer *viewer, void *element)
{
    int32_t src_attribute = HTML_AT_SRC;
    if (Viewer_ElementId(element) == HTML_EL_OBJECT) {
        if (!shown_as_image(element))
            return 0;
        src_attribute = HTML_AT_DATA;
    }
    return wait_for_attribute_image(viewer, element, src_attribute);
}

int32_t Viewer_StartInputImage(DocumentViewer *viewer, void *element)
{
    return is_image_input(viewer, element) ? Viewer_RequestImage(viewer, element) : 0;
}

int32_t Viewer_WaitInputImage(DocumentViewer *viewer, void *element)
{
    return is_image_input(viewer, element) ? wait_for_attribute_image(viewer, element, HTML_AT_SRC) : 0;
}

int32_t Viewer_WaitListImage(DocumentViewer *viewer, void *element)
{
    PageView *pv = viewer->page_view;
    if (!pv || Viewer_ElementId(element) != HTML_EL_LI || size_waits_off(pv))
        return 0;
    const CssMatchSet *set = nullptr;
    int32_t found = Viewer_EnsureDeclarations(viewer, element, &set);
    if (found == ST_NO_MEMORY)
        return ST_NO_MEMORY;
    if (found != 0 || !set || !viewer->style.store)
        return 0;   // no declarations of its own: the marker's image is inherited, or none
    StylePropertyList *list = nullptr;
    StyleBuilder b;
    if (!StyleBuilder_Begin(&b, viewer->style.store, &list, nullptr, STYLE_ORIGIN_NODE))
        return ST_NO_MEMORY;
    uint32_t best[STYLE_ID_COUNT] = {};
    Viewer_ApplyMatchSet(set, 0, &b, best, 0, UINT32_MAX, true);
    const StyleEntry *url = Style_Find(&b, STYLE_ID_LIST_STYLE_IMAGE);
    ViewResource *r = nullptr;
    int32_t rc = 0;
    // The same request the marker's style makes, so the wait is for the
    // resource the marker will show.
    if (url && url->type == STYLE_TYPE_URL && url->keyword == CSS_KW_NO_KEYWORD && url->text)
        rc = PageView_RequestImageUrl(pv, url->text, -1, IMAGE_LOAD_STYLE, &r);
    StyleBuilder_Abandon(&b);
    if (rc == ST_NO_MEMORY)
        return ST_NO_MEMORY;
    return rc == 0 ? Viewer_WaitForImage(viewer, r) : 0;   // a refused request leaves the marker without it
}
