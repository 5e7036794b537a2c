// inline_page.cpp: a box page with measurable text.
#include "support/inline_page.h"

#include "engine/layout/page_view_ops.h"
#include "support/test_host.h"

// Builds a small page by hand so that tests can lay out lines with known numbers. The setup joins
// a box page, a font page view and a text document by pointers, and the helpers then add text,
// items and breaks to a container or give boxes computed records. Those records sit in a deque, so
// pointers already handed to boxes stay good while more are added. Teardown undoes the joins
// before it frees the parts.
bool InlinePage_Init(InlinePage *p)
{
    if (!BoxPage_Init(&p->page))
        return false;
    // The font is made from p->em, so a test that wants another size than 10 sets em before the
    // init.
    if (!FontsFrame_Init(&p->fonts, p->em))
        return false;
    p->page.view.page_view = p->fonts.page_view;
    p->page.view.frame = p->fonts.frame.get();
    if (!Document_Create(&p->doc, nullptr))
        return false;
    p->doc.charset = CHARSET_UTF8;
    Layout_Tree(&p->page.view)->document = &p->doc;
    return true;
}

void InlinePage_Free(InlinePage *p)
{
    // This loop writes through the box pointers, so it has to run before BoxPage_Free; the records
    // themselves belong to p->records.
    for (auto &slot : p->styled)
        slot.first->records[slot.second] = nullptr;
    // An init that stopped early may have left no layout tree to reach, hence the test of ready.
    if (p->page.ready)
        Layout_Tree(&p->page.view)->document = nullptr;
    BoxPage_Free(&p->page);
    Document_Free(&p->doc);
    FontsFrame_Free(&p->fonts);
}

ComputedRecord *InlinePage_Format(InlinePage *p, const InlineMetrics &m)
{
    p->records.emplace_back();
    ComputedRecord *r = &p->records.back();
    ComputedRecord_Default(COMPUTED_INLINE, r);
    InlineFormat &f = r->inline_format;
    f.host_font = p->fonts.font->font;
    f.line_height = m.line_height;
    f.ascent = m.ascent;
    f.descent = m.descent;
    f.baseline_shift = m.offset;
    f.vertical_align = m.valign;
    f.white_space = m.white_space;
    // Only the top and bottom edges come from the metrics; the sides keep what
    // ComputedRecord_Default gave them.
    f.borders[SIDE_TOP] = m.border_top;
    f.paddings[SIDE_TOP] = m.padding_top;
    f.borders[SIDE_BOTTOM] = m.border_bottom;
    f.paddings[SIDE_BOTTOM] = m.padding_bottom;
    return r;
}

void InlinePage_Style(InlinePage *p, LayoutNode *box, ComputedRecord *record, uint32_t kind)
{
    LayoutBox *b = Box_StyleBox(box);
    if (!b)
        return;
    // The slot and its entry in styled go together, because InlinePage_Free clears only what is
    // listed. Styling one slot twice lists it twice, which merely nulls it twice.
    b->records[kind] = record;
    p->styled.push_back({b, kind});
}

void InlinePage_Edges(InlinePage *p, LayoutElementBox *box, int32_t margin_left, int32_t margin_right,
                      int32_t padding_left, int32_t padding_right)
{
    p->records.emplace_back();
    ComputedRecord *r = &p->records.back();
    ComputedRecord_Default(COMPUTED_BLOCK_GEOMETRY, r);
    r->block.paddings[SIDE_LEFT] = padding_left;
    r->block.paddings[SIDE_RIGHT] = padding_right;
    InlinePage_Style(p, &box->node, r, COMPUTED_BLOCK_GEOMETRY);
    // Margins are written on the box itself, while paddings are read from the geometry record, so
    // both places must be filled.
    box->box.margins[SIDE_LEFT] = margin_left;
    box->box.margins[SIDE_RIGHT] = margin_right;
}

LayoutInlineBox *InlinePage_InlineBox(InlinePage *p, const InlineMetrics &m)
{
    LayoutInlineBox *box = Box_NewKind22(p->view(), nullptr, nullptr);
    if (box)
        InlinePage_Style(p, &box->node, InlinePage_Format(p, m));
    return box;
}

LayoutTextRun *InlinePage_Text(InlinePage *p, LayoutNode *container, LayoutInlineBox *box, const std::string &text,
                               uint32_t variant)
{
    uint32_t offset = 0;
    int32_t length = 0;
    // The box refers to the text by offset and length in the document's buffer, so the caller's
    // string may be a temporary.
    if (!Document_StoreText(&p->doc, text.data(), (int32_t)text.size(), 0, &offset, &length))
        return nullptr;
    LayoutView *v = p->view();
    LayoutTextBox *t = variant == 1   ? Box_NewTextBoxVariant1(v, container, nullptr, &box->node, offset, length)
                       : variant == 2 ? Box_NewTextBoxVariant2(v, container, nullptr, &box->node, offset, length)
                                      : Box_NewTextBox(v, container, nullptr, &box->node, offset, length);
    return t ? (LayoutTextRun *)Box_FirstChild(v, t) : nullptr;
}

LayoutNode *InlinePage_Item(InlinePage *p, LayoutNode *container, uint32_t kind, LayoutInlineBox *box, int32_t width,
                            int32_t height)
{
    LayoutView *v = p->view();
    LayoutNode *item = nullptr;
    if (kind == BOX_KIND_INLINE_BLOCK_PLACEHOLDER || kind == BOX_KIND_LIST_MARKER) {
        item = Box_NewNode(v, kind, 0);
        if (item && kind == BOX_KIND_LIST_MARKER)
            ((LayoutMarkerItem *)item)->inline_box = &box->node;
        else if (item)
            ((LayoutInlineBlockPlaceholder *)item)->inline_box = &box->node;
    } else {
        item = (LayoutNode *)Box_NewInlineItem(v, kind, &box->node);
        // The link goes both ways for a start marker: the item knows its inline box and the inline
        // box its item.
        if (item && kind == BOX_KIND_START_MARKER)
            box->item = item;
    }
    if (!item)
        return nullptr;
    Box_Insert(v, container, nullptr, item);
    InlineItem_SetWidth(item, width);
    InlineItem_SetHeight(item, height);
    return item;
}

LayoutNode *InlinePage_LineBreak(InlinePage *p, LayoutNode *container, const InlineMetrics &m)
{
    LayoutView *v = p->view();
    auto *br = (LayoutLineBreak *)Box_NewNode(v, BOX_KIND_LINE_BREAK, 0);
    if (!br)
        return nullptr;
    Box_Insert(v, container, nullptr, &br->node);
    InlinePage_Style(p, &br->node, InlinePage_Format(p, m));
    return &br->node;
}
