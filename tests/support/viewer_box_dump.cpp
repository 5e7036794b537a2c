// viewer_box_dump.cpp: the box dump with elements, style differences and
// focus flags.
#include "support/viewer_box_dump.h"

#include <cstdio>
#include <map>

#include "engine/base/handle_heap.h"
#include "engine/layout/interaction.h"
#include "engine/markup/html_builder.h"
#include "engine/markup/names.h"
#include "engine/style/style_serialize.h"
#include "engine/viewer/viewer.h"
#include "support/box_dump.h"
#include "support/styled_page.h"

namespace {

// Builds the element notes for a box-geometry dump. ViewerBoxDump first walks the document tree
// and maps each layout record to its element, because a box leads to its record but the note needs
// the element. The callback then goes from box to record to map entry, and compares computed
// styles as CSS text through value_text and find. Focus data comes from the record's node, with
// link_note adding the part for links.
std::string value_text(const StyleEntry *e)
{
    HandleString text = Css_ValueText(e, 0);
    if (!text)
        return "(out of memory)";
    // Copied while the handle is locked, since the block is freed before the return.
    std::string value((const char *)Heap_Lock(text));
    Heap_Unlock(text);
    Heap_FreeHandleAndBlock(text);
    return value;
}

// Scans up to the STYLE_ID_END entry, which must be there to stop the loop. A null list and a
// missing id both give null, so the caller need not tell them apart.
const StyleEntry *find(StylePropertyList *list, uint8_t id)
{
    if (!list)
        return nullptr;
    for (StyleEntry *e = StyleList_First(list); e->id != STYLE_ID_END; e = StyleEntry_Next(e))
        if (e->id == id)
            return e;
    return nullptr;
}

std::string element_name(void *element)
{
    const QName *q = &((ElementNode *)element)->name;
    NameText name = {};
    if (!QName_Text(q, 1, &name))
        return "?";
    std::string text = name.text ? std::string(name.text, (size_t)name.length) : "?";
    // Ends the QName_Text call above with the same arguments, once the name has been copied out.
    QName_EndText(q, 1);
    return text;
}

// A link's state (from its item's link-state bits), its shortcut key (a
// printable ASCII character quoted, any other as U+XXXX) and its tab index
// (-1 kept as written; 0 none). Nothing for an item that is not a link.
std::string link_note(const FocusItem *item)
{
    int32_t state = FocusItem_StateIndex(item->flags);
    if (!(state & (STATE_STYLE_LINK | STATE_STYLE_VISITED)))
        return "";
    std::string note = (state & STATE_STYLE_VISITED) ? " link visited" : " link unvisited";
    char text[32];
    // The quoted range is 0x21 to 0x7e: 0x61 gives key 'a', while a space (0x20) gives key U+0020
    // and 0xe9 gives key U+00E9.
    if (item->shortcut_key > 0x20 && item->shortcut_key < 0x7f)
        snprintf(text, sizeof text, " key '%c'", (char)item->shortcut_key);
    else if (item->shortcut_key)
        snprintf(text, sizeof text, " key U+%04X", (unsigned)item->shortcut_key);
    else
        text[0] = 0;
    note += text;
    if (item->tab_index) {
        snprintf(text, sizeof text, " tabindex %d", item->tab_index);
        note += text;
    }
    return note;
}

}  // namespace

std::string ViewerBoxDump(LayoutView *view, DocumentTree *tree)
{
    std::map<const LayoutRecord *, void *> elements;
    for (void *n = Node_FirstChild(tree, tree->heap.root); n;) {
        // The key is the address of the record inside its RecordNode, the same pointer a box holds
        // in its record field, so the lookup below is by identity.
        if (Node_Type(n) == NODE_ELEMENT && ((ElementNode *)n)->layout)
            elements[&((RecordNode *)((ElementNode *)n)->layout)->record] = n;
        if (void *child = Node_FirstChild(tree, n)) {
            n = child;
            continue;
        }
        // With no child to enter, climbs to the nearest node that has a next sibling. When the
        // parents run out, n is null and the walk ends.
        while (n && !Node_Next(tree, n))
            n = Node_Parent(tree, n);
        n = n ? Node_Next(tree, n) : nullptr;
    }
    return BoxGeometryDump(view, nullptr, [&](LayoutNode *node) -> std::string {
        // An inline element (a link) shows on the start marker of its inline box.
        uint32_t kind = Box_Kind(node);
        if (kind == BOX_KIND_START_MARKER) {
            node = ((LayoutInlineItem *)node)->inline_box;
            kind = node ? Box_Kind(node) : 0;
        }
        LayoutBox *box = kind == BOX_KIND_ELEMENT ? &((LayoutElementBox *)node)->box
                         : kind == BOX_KIND_INLINE ? &((LayoutInlineBox *)node)->box
                         // Frameset and frame holders name their elements' records too.
                         : kind == BOX_KIND_FRAMESET_HOLDER || kind == BOX_KIND_FRAME_HOLDER ? &((LayoutHolder *)node)->box
                                                                                          : nullptr;
        if (!box)
            return "";
        LayoutRecord *record = box->record;
        // A record can be reached from more than one box, but only the box it points back to gets
        // the note. A record that no element in the map owns gives an empty note as well.
        auto found = record && record->box == box ? elements.find(record) : elements.end();
        if (found == elements.end())
            return "";
        std::string note = " <" + element_name(found->second) + ">";
        StylePropertyList *own = record->style.computed;
        StylePropertyList *parent = record->style.parent ? record->style.parent->computed : nullptr;
        if (own)
            for (StyleEntry *e = StyleList_First(own); e->id != STYLE_ID_END; e = StyleEntry_Next(e)) {
                std::string value = value_text(e);
                // Without a parent style, up is null and the element's whole computed style is
                // listed. Otherwise an entry shows only if its text differs: the same text in both
                // lists adds nothing.
                const StyleEntry *up = find(parent, e->id);
                if (!up || value_text(up) != value)
                    note += std::string(" ") + StyledPage_PropertyName(e->id) + ": " + value;
            }
        RecordNode *r = Record_Node(record);
        if (r->focus) {
            char flags[16];
            snprintf(flags, sizeof flags, "%x", ((FocusItem *)r->focus)->flags);
            note += std::string(" focus 0x") + flags + link_note((const FocusItem *)r->focus);
        }
        return note;
    });
}
