// plain_walker.h: STAND-IN for element handling's box walk, until element
// handling exists. Not the real thing: it knows no forms, objects, frames,
// images or scripts (their elements and everything inside them get no
// boxes), no list markers and no linked style sheets.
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
//   PlainWalker w;
//   PlainWalker_Init(&w, &box_page, &viewer, tree);
//   ... after every builder step: PlainWalker_Step(&w, finished);
#pragma once

#include <map>
#include <set>
#include <vector>

#include "support/box_page.h"
#include "support/test_viewer.h"

struct PlainWalker {
    BoxPage *page = nullptr;
    TestViewer *viewer = nullptr;
    DocumentTree *tree = nullptr;
    void *cursor = nullptr;                    // the last node walked
    std::vector<void *> open;                  // elements built and not yet closed, outermost first
    std::set<void *> skipped;                  // elements left out with their content
    std::map<void *, TextRecord *> texts;      // text nodes' records
    void *body = nullptr;                      // built with the root
    bool colors = false;                       // link colours filed
    int failures = 0;                          // builders that answered 0
};

void PlainWalker_Init(PlainWalker *walker, BoxPage *page, TestViewer *viewer, DocumentTree *tree);
// Walks what the builder has made since the last step; finished: the
// document is complete, everything is walked and closed. False when a
// builder answered 0.
bool PlainWalker_Step(PlainWalker *walker, bool finished);
// The record of an element (its layout word), or null.
RecordNode *PlainWalker_Record(void *element);
