// map_stand_ins.cpp: MAP, AREA and IMG usemap records of real pages (see
// map_stand_ins.h).
#include "support/map_stand_ins.h"

#include <string>

#include "engine/base/node_heap.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/page_view.h"
#include "engine/layout/image_maps.h"
#include "engine/layout/interaction.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/net/url.h"
#include "engine/viewer/viewer.h"
#include "support/interaction_stand_in_records.h"
#include "support/interaction_stand_ins.h"

namespace {

// Adds image map data to what the viewer's open actions for MAP, AREA and IMG do. Each wrapper
// first runs the action it replaced, then looks up the element's record, and returns that action's
// result unchanged when it failed or when there is no page view or record to attach data to. A MAP
// leaves a link keyed by its record, and an AREA finds that link through its nearest MAP ancestor,
// so the MAP must open before its areas. The replaced actions are kept in one shared struct.
constexpr int kAncestorLimit = 4096;   // elements walked up to find the MAP

typedef int (*OpenAction)(DocumentViewer *, RecordNode *, InsertHint *, void *, StylePropertyList **);
struct Saved {
    bool installed = false;
    // Null means that the row had no action of its own; open_with then uses the generic one.
    OpenAction map = nullptr, area = nullptr, img = nullptr;
};
Saved saved;

RecordNode *record_of(void *element) { return InteractionStandIns_RecordOf(element); }

PageView *page_view_of(DocumentViewer *v) { return v->run.layout ? v->run.layout->page_view : nullptr; }

// The link a MAP element's record made, or null.
ImageMapLink *link_of(PageView *view, const void *key)
{
    // The key may be null, since open_area passes on the record of a MAP without checking that it
    // has one.
    if (!view->map_links || !key)
        return nullptr;
    // The links are the children of the map_links node; keys are compared as pointers, and the
    // first match wins.
    for (void *c = NodeHeap_Header(&view->heap, view->map_links)->first_child; c;
         c = NodeHeap_Header(&view->heap, c)->next)
        if (((ImageMapLink *)c)->key == key)
            return (ImageMapLink *)c;
    return nullptr;
}

int open_with(OpenAction action, DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node,
              StylePropertyList **style)
{
    return action ? action(v, parent, hint, node, style) : Viewer_GenericOpen(v, parent, hint, node, style);
}

int open_map(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style)
{
    int ok = open_with(saved.map, v, parent, hint, node, style);
    PageView *view = page_view_of(v);
    if (!ok || !view || !record_of(node))
        return ok;
    std::string name;
    // The result is ignored: a MAP without a name still gets a link, so its areas have something
    // to join.
    StandIn_Attribute(v->run.tree, node, HTML_AT_NAME, &name);
    return ImageMap_SetLink(view, name.data(), (int32_t)name.size(), record_of(node)) ? 1 : 0;
}

// An AREA's link item and link record, as A gets them.
int make_area_link(DocumentViewer *v, void *node, const std::string &href)
{
    StandInItemOptions o;
    o.use = STAND_IN_LINK;
    void *item = StandIn_EnsureItem(v->run.layout, record_of(node), node, o);
    if (!item)
        return 0;
    Atom url = 0;
    const SchemeRegistry *schemes = v->run.frame ? &v->run.frame->frame_class->context->schemes : nullptr;
    // When there is no frame to take schemes from, or the text does not resolve, the link keeps
    // href as it is written.
    if (!schemes || Url_ResolveText(Viewer_BaseUrl(v), href.data(), (int32_t)href.size(), CHARSET_NONE,
                                    CHARSET_NONE, schemes, &url, nullptr) != 0)
        url = Atom_Intern(href.data(), (int32_t)href.size(), 0);
    int ok = url && StandIn_SetLink(v->run.layout, item, url, 0);
    // Gives back the reference held here, whether or not the link was set.
    if (url)
        Atom_AddRef(url, -1);
    return ok;
}

int open_area(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style)
{
    int ok = open_with(saved.area, v, parent, hint, node, style);
    PageView *view = page_view_of(v);
    if (!ok || !view || !record_of(node))
        return ok;
    DocumentTree *tree = v->run.tree;
    void *map = Node_Parent(tree, node);
    for (int depth = 0; map && depth < kAncestorLimit; depth++, map = Node_Parent(tree, map))
        if (Node_IsElement(map) && Viewer_ElementId(map) == HTML_EL_MAP)
            break;
    // An AREA outside a MAP is no failure: it keeps what the earlier action built and gets no
    // area.
    ImageMapLink *link = map ? link_of(view, record_of(map)) : nullptr;
    if (!link)
        return 1;
    std::string shape, coords, href, nohref;
    bool has_shape = StandIn_Attribute(tree, node, HTML_AT_SHAPE, &shape);
    StandIn_Attribute(tree, node, HTML_AT_COORDS, &coords);
    bool has_link = StandIn_Attribute(tree, node, HTML_AT_HREF, &href);
    bool no_link = StandIn_Attribute(tree, node, HTML_AT_NOHREF, &nohref);
    if (has_link && !make_area_link(v, node, href))
        return 0;
    // A null shape tells a missing attribute from an empty one; for nohref, presence alone is
    // passed on and its text is not used.
    return ImageMap_AddArea(view, link, record_of(node), has_shape ? shape.data() : nullptr, (int32_t)shape.size(),
                            coords.data(), (int32_t)coords.size(), has_link, no_link)
               ? 1
               : 0;
}

int open_img(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style)
{
    int ok = open_with(saved.img, v, parent, hint, node, style);
    PageView *view = page_view_of(v);
    std::string usemap;
    if (!ok || !view || !record_of(node) || !StandIn_Attribute(v->run.tree, node, HTML_AT_USEMAP, &usemap))
        return ok;
    // "#nav" gives start 1 and the name "nav"; "nav" gives start 0 and the same name; "#" alone
    // gives an empty name.
    size_t start = !usemap.empty() && usemap[0] == '#' ? 1 : 0;
    StandInItemOptions o;
    o.use = STAND_IN_LABEL;   // an item without flags
    auto *item = (FocusItem *)StandIn_EnsureItem(v->run.layout, record_of(node), node, o);
    return item && NodeData_SetMapName(view, item, usemap.data() + start, (int32_t)(usemap.size() - start)) ? 1 : 0;
}

}  // namespace

void MapStandIns_Install()
{
    // A second install would save these wrappers as the earlier actions, and open_with would then
    // call them without end.
    if (saved.installed)
        return;
    saved.installed = true;
    saved.map = ViewerElementActions.rows[HTML_EL_MAP].open;
    saved.area = ViewerElementActions.rows[HTML_EL_AREA].open;
    saved.img = ViewerElementActions.rows[HTML_EL_IMG].open;
    ViewerElementActions.rows[HTML_EL_MAP].open = open_map;
    ViewerElementActions.rows[HTML_EL_AREA].open = open_area;
    ViewerElementActions.rows[HTML_EL_IMG].open = open_img;
}

// The table still holds the wrappers after this, and with the saved actions gone they fall back to
// the generic open. The rows must be put back before another install, or it would save the
// wrappers themselves.
void MapStandIns_Remove() { saved = Saved{}; }
