// image_elements.cpp: the open action of IMG. The element's data word holds
// its image use: entering the element binds it to the image of its src
// (which requests the image), copies the alternate text onto it and makes
// the replaced box, sized by the style (width and height attributes) or,
// once known, by the image's own size.
#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/layout/image_use.h"
#include "engine/layout/layout_build.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/html_vocabulary.h"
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

int Viewer_StartImage(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                      StylePropertyList **style)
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
    auto **use_slot = (ImageUse **)&Viewer_ElementData(node)[0];
    const char *src;
    int32_t length;
    if (attribute(viewer, node, HTML_AT_SRC, &src, &length)) {
        PageView_BindImageElement(pv, (intptr_t)node, &record->record, src, length, 0, use_slot);
        unlock_text(viewer, length);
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
    return LayoutView_BuildNode(lv, record);
}
