// test_viewer.h: a stand-in for the document viewer's styling of elements.
//
// TestViewer matches every element of a tree against the rule store of a
// StylePageView (Css_ApplyRules) and builds an element's declared list in
// the viewer's order: the element style (origin 32), the default sheets'
// declarations (levels 0 and 1), the presentational attributes (origin
// 96), the document's declarations (levels 2 and 3), then the element's
// own style (origin 192). The match set is walked with Css_NextStateRule;
// per property the entry of the highest priority handed out so far wins,
// later ones of equal priority replace earlier ones.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/style/cascade.h"
#include "engine/style/pres_hints.h"
#include "support/style_page_view.h"

struct TestViewer {
    StylePageView *page = nullptr;
    DocumentTree *tree = nullptr;
    ViewerContext context{};
    Atom base_url = nullptr;                         // not held
    std::map<const void *, const CssMatchSet *> sets;  // elements with a set
    std::map<const void *, uint32_t> state_words;    // viewer state words the test sets
    std::map<const void *, StylePropertyList *> own; // elements' own lists (held)
    bool scripts = false;                            // scripts available for the page
    int32_t failures = 0;                            // Css_ApplyRules answers of 0
};

// Binds the viewer to a page view and a tree, with the context's defaults.
void TestViewer_Init(TestViewer *viewer, StylePageView *page, DocumentTree *tree);
// Releases the own lists the viewer holds.
void TestViewer_Free(TestViewer *viewer);
// Runs Css_ApplyRules for every element under root (null: the document
// root), in document order, keeping the sets; files body's link colours
// first (PresHint_LinkColors) when the tree has a body. 1, or 0 when one
// ran out of memory.
int TestViewer_MatchAll(TestViewer *viewer, void *root = nullptr);
// The element's set, or null.
const CssMatchSet *TestViewer_Set(const TestViewer *viewer, const void *element);
// Walks the element's set in a dynamic state (CSS_PSEUDO_BIT_* of hover,
// focus, link ...) and copies the entries of levels from to to into the
// builder, each with its level's origin, where it is not below the highest
// priority handed out for its property (best: per internal id, kept by the
// caller across ranges).
void TestViewer_ApplyRange(TestViewer *viewer, StyleBuilder *builder, const void *element,
                           uint32_t state, uint32_t from, uint32_t to, uint32_t *best);
// Builds the element's declared list into *slot (parent_slot: the parent's
// list, for "inherit"). 1, or 0 when memory ran out.
int TestViewer_Declare(TestViewer *viewer, void *element, uint32_t state,
                       StylePropertyList **slot, StylePropertyList *const *parent_slot);
