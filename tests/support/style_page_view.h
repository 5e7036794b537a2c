// style_page_view.h: a stand-in for the page view as the style modules
// see it: its StyleStore and CssParser, display settings the test sets,
// a chain of pending sheet nodes, and the calls that parse a document
// sheet, reset the style context and start the load of an import (here
// only recorded).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/core/content_registry.h"
#include "engine/style/css_context.h"
#include "engine/style/style_list.h"

// A pending style sheet: the head the parser reads, then what the test
// needs to know of it.
struct StylePendingNode {
    CssPendingNode head;           // parent chain and URL
    int32_t position;              // the import's URL offset in the parent's text
    uint32_t media;                // the media bits it was imported for
    intptr_t node_word;
};

struct StylePageView {
    CssOwner owner;                // what the parser reads of the page view
    CssParser parser;
    StyleStore store;
    NamespaceRegistry namespaces;  // the HTML vocabulary's element names
    StylePendingNode root;         // the document: the root of every chain
    std::deque<StylePendingNode> imports;  // every import the parser asked for, in order
    bool ready = false;
};

// Sets the view up over a configuration (kept by the caller): display
// media bits those of a screen, as the page view's, unless given; the HTML
// vocabulary, the parser with its default style and the store. False when
// a step fails (nothing is held then).
bool StylePageView_Init(StylePageView *view, const CssConfig *config, uint32_t media_bits = CSS_MEDIA_SCREEN,
                        uint32_t display_options = 0, uint32_t view_options = 0);
void StylePageView_Free(StylePageView *view);

// Parses a document sheet at cascade level 2 under pending node (null: the
// root), with its URL (may be empty) as the base. mode 1: imports only.
// Returns the media word the parse gave.
uint32_t PageView_ParseStyleSheet(StylePageView *view, StylePendingNode *node,
                                  const std::string &url, const std::string &text,
                                  CharsetId charset, int mode);
// Empties the rule store and builds the default style again.
int PageView_ResetStyleContext(StylePageView *view);
// The owner's import hook: records the import as a new pending node.
int PageView_UpsertPendingNode(CssOwner *owner, CssPendingNode *parent, int32_t position,
                               Atom url, uint32_t media, int32_t zero, intptr_t node_word);
