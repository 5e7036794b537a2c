// test_viewer.cpp: the document viewer's styling of elements, as a stand-in.
#include "support/test_viewer.h"

#include "engine/markup/attr_decode.h"
#include "engine/viewer/viewer.h"
#include "support/document_order.h"

namespace {

// Works only because TestViewer_Init stores the viewer's own address in context.host, so a
// TestViewer must not be copied or moved once it is initialised.
TestViewer *viewer_of(ViewerContext *c) { return (TestViewer *)c->host; }

// An element the test gave no word reads as 0. The lookup uses find, so asking adds no entry to
// the map.
uint32_t state_word(ViewerContext *c, void *element)
{
    const TestViewer *v = viewer_of(c);
    auto it = v->state_words.find(element);
    return it == v->state_words.end() ? 0 : it->second;
}

// The lists around the element, counted by the viewer's own walk.
int32_t list_depth(ViewerContext *c, void *element)
{
    // An otherwise empty viewer with just the tree set is enough for this walk. It starts at the
    // parent, so an element that is itself a list does not count itself.
    DocumentViewer viewer = {};
    viewer.run.tree = c->tree;
    return Viewer_ListDepth(&viewer, Node_Parent(c->tree, element), nullptr);
}

// The answer is a status, not a truth value: 0 means scripts may run, -8 that they may not.
int32_t scripts_allowed(ViewerContext *c)
{
    return viewer_of(c)->scripts ? 0 : -8;
}

// Texts and URLs are held by the page's parser, as the view holds them.
Atom register_text(ViewerContext *c, const char *text, int32_t length)
{
    Atom atom = Atom_Intern(text, length, 0);
    if (!atom)
        return nullptr;
    return CssRuleStore_HoldAtom(&viewer_of(c)->page->parser.store, atom, 0) ? atom : nullptr;
}

// With a base URL the text is resolved against it and a failing status goes back unchanged;
// without one the text is interned as it stands. A failed intern or hold gives -6. *out stays null
// until the hold has succeeded, so the caller gets no atom that the page's store does not hold.
int32_t register_url(ViewerContext *c, const char *text, int32_t length, Atom *out)
{
    TestViewer *v = viewer_of(c);
    *out = nullptr;
    Atom url = nullptr;
    if (v->base_url) {
        int status = Attr_ResolveUrl(v->base_url, text, length, c->document_charset, nullptr,
                                     nullptr, &url, nullptr);
        if (status != 0)
            return status;
    } else {
        url = Atom_Intern(text, length, 0);
        if (!url)
            return -6;
    }
    if (!CssRuleStore_HoldAtom(&v->page->parser.store, url, 1))
        return -6;
    *out = url;
    return 0;
}

// Applies the element's whole match set, across all levels, in the link state only. The priorities
// start from zero here and are not shared with the caller's own walk.
int apply_declaration_text(ViewerContext *c, StyleBuilder *builder, void *element)
{
    TestViewer *v = viewer_of(c);
    uint32_t best[STYLE_ID_COUNT] = {};
    Viewer_ApplyMatchSet(TestViewer_Set(v, element), CSS_PSEUDO_BIT_LINK, builder, best, 0, UINT32_MAX, false);
    return 1;
}

}  // namespace

void TestViewer_Init(TestViewer *viewer, StylePageView *page, DocumentTree *tree)
{
    viewer->page = page;
    viewer->tree = tree;
    // The defaults go in before the hooks below, so that the viewer's own functions are the ones
    // that remain.
    ViewerContext_SetDefaults(&viewer->context, tree);
    viewer->context.host = viewer;
    viewer->context.document_charset = tree ? tree->charset : CHARSET_NONE;
    viewer->context.state_word = state_word;
    viewer->context.list_depth = list_depth;
    viewer->context.scripts_allowed = scripts_allowed;
    viewer->context.register_text = register_text;
    viewer->context.register_url = register_url;
    viewer->context.apply_declaration_text = apply_declaration_text;
}

// The own lists are released into the page's style store, so call this while the page view still
// exists.
void TestViewer_Free(TestViewer *viewer)
{
    for (auto &entry : viewer->own)
        StyleRef_Release(&entry.second, &viewer->page->store);
    viewer->own.clear();
    viewer->sets.clear();
}

int TestViewer_MatchAll(TestViewer *viewer, void *root)
{
    DocumentTree *tree = viewer->tree;
    if (!root)
        root = tree->heap.root;
    // Sets of an earlier run are dropped first, so if the link colours fail below, no element has
    // a set.
    viewer->sets.clear();
    if (void *body = Document_BodyElement(tree))
        if (!PresHint_LinkColors(&viewer->context, &viewer->page->parser, body))
            return 0;
    int ok = 1;
    // Starts at root's first child: root itself is not matched.
    for (void *node = Node_FirstChild(tree, root); node; node = DocumentOrder_Next(tree, node, root)) {
        if (!Node_IsElement(node))
            continue;
        const CssMatchSet *set = nullptr;
        if (!Css_ApplyRules(&viewer->page->parser, tree, viewer->base_url, node,
                            ((ElementNode *)node)->attributes, &set)) {
            // One failure does not end the walk. The element is left without a set, the rest are
            // still matched, and the result is 0. The count carries on over repeated calls.
            viewer->failures++;
            ok = 0;
            continue;
        }
        if (set)
            viewer->sets[node] = set;
    }
    return ok;
}

// Null covers an element with no matching rules as well as one whose matching failed or that was
// never walked.
const CssMatchSet *TestViewer_Set(const TestViewer *viewer, const void *element)
{
    auto it = viewer->sets.find(element);
    return it == viewer->sets.end() ? nullptr : it->second;
}

void TestViewer_ApplyRange(TestViewer *viewer, StyleBuilder *builder, const void *element,
                           uint32_t state, uint32_t from, uint32_t to, uint32_t *best)
{
    Viewer_ApplyMatchSet(TestViewer_Set(viewer, element), state, builder, best, from, to, false);
}

// Later steps build on earlier ones in one builder, and best is shared by both rule walks, so a
// default-sheet entry of higher priority still holds against the document's levels. The list
// already in *slot is released first.
int TestViewer_Declare(TestViewer *viewer, void *element, uint32_t state,
                       StylePropertyList **slot, StylePropertyList *const *parent_slot)
{
    StyleStore *store = &viewer->page->store;
    StyleRef_Release(slot, store);
    StyleBuilder b;
    if (!StyleBuilder_Begin(&b, store, slot, parent_slot, STYLE_ORIGIN_LEVEL0))
        return 0;
    uint32_t best[STYLE_ID_COUNT] = {};
    int ok = PresHint_Dispatch(&viewer->context, element, &b);
    TestViewer_ApplyRange(viewer, &b, element, state, CSS_LEVEL_DEFAULT_FIRST,
                          CSS_LEVEL_DEFAULT_SECOND, best);
    // Set again here because the rule walk before it gives entries the origin of their level.
    b.origin = 96;
    ok = ok && PresHint_DispatchAttributes(&viewer->context, element, &b);
    // The document's levels, and the default sheets' important entries,
    // which outrank the presentational attributes.
    Viewer_ApplyMatchSet(TestViewer_Set(viewer, element), state, &b, best, CSS_LEVEL_AUTHOR, UINT32_MAX, true);
    auto own = viewer->own.find(element);
    if (own != viewer->own.end()) {
        b.origin = STYLE_ORIGIN_NODE;
        Style_MergeFrom(&b, &own->second);
    }
    // A failed hint step only shows here; the rules and own style applied meanwhile are thrown
    // away with the builder.
    if (!ok) {
        StyleBuilder_Abandon(&b);
        return 0;
    }
    return StyleBuilder_Commit(&b);
}
