// plain_walker.h: STAND-IN for element handling's box walk, until element
// handling exists. Not the real thing: it knows no forms, objects, frames
// or scripts (their elements and everything inside them get no boxes) and
// no list markers. With a page view, an img element gets what element
// handling gives it: an image request of its src, an element image use
// with its alternate text, and a replaced box (Box_CreateByCode) sized by
// its placeholder; without one, images are left out too.
//
// Behind the HTML builder's progress, in document order, it gives every
// element its declared style from the cascade (element styles,
// presentational attributes, sheets, the style attribute), attaches it and
// builds its boxes: the root and the body with Box_CreateListItem once the
// body exists, br with Box_CreateListMarker, every other element with
// Box_CreateForDisplay and the element data tables, cells and columns
// need; text with Box_CreateText. An element is closed (Box_CreateControlBox)
// once a node after its content has been walked, a style element's sheet
// is parsed when it closes. The last node of the document, when it is
// text, waits until the document is finished: the builder may still add to it.
//
// Style sheets: without a page view, a style element's sheet is parsed
// into the viewer's parser when the element closes. With a page view
// (`sheets`, set after PlainWalker_Init), style elements (their text through
// style_element_texts, which the test installs in the frame class) and
// `link rel=stylesheet` are queued as the view's pending sheets, the
// pending sheets are processed at every step, the cascade reads the view's
// rules, and the walk stops before the next node while a blocking sheet is
// due; the caller runs the engine and steps again.
//
//   PlainWalker w;
//   PlainWalker_Init(&w, &box_page, &viewer, tree);
//   ... after every builder step: PlainWalker_Step(&w, finished);
#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "engine/layout/image_use.h"
#include "engine/layout/page_view_ops.h"
#include "support/box_page.h"
#include "support/test_viewer.h"

struct PlainWalker {
    BoxPage *page = nullptr;
    LayoutView *view = nullptr;                // where the boxes go: the page's view unless set after Init
    TestViewer *viewer = nullptr;
    DocumentTree *tree = nullptr;
    void *cursor = nullptr;                    // the last node walked
    std::vector<void *> open;                  // elements built and not yet closed, outermost first
    std::set<void *> skipped;                  // elements left out with their content
    std::map<void *, TextRecord *> texts;      // text nodes' records
    void *body = nullptr;                      // built with the root
    bool colors = false;                       // link colours filed
    int failures = 0;                          // builders that answered 0
    PageView *sheets = nullptr;                // the page view whose pending sheets are used, or null
    bool sheets_queued = false;                // sheets queued since they were last all done
    int32_t sheet_ids = 0;                     // element ids given to queued sheets
    std::vector<std::unique_ptr<ImageBoxContent>> images;   // the replaced-content records of img boxes
};

void PlainWalker_Init(PlainWalker *walker, BoxPage *page, TestViewer *viewer, DocumentTree *tree);
// Walks what the builder has made since the last step; finished: the
// document is complete, everything is walked and closed. False when a
// builder answered 0 (or the pending sheets ran out of memory).
bool PlainWalker_Step(PlainWalker *walker, bool finished);
// The record of an element (its layout word), or null.
RecordNode *PlainWalker_Record(void *element);
// Removes the image uses the walk made from the page view (before the
// boxes their records own are freed).
void PlainWalker_DropImages(PlainWalker *walker);
// Whether the walk waits for a blocking style sheet.
bool PlainWalker_Waiting(PlainWalker *walker);
