// wml_style.h: the fixed look of WML elements as style entries.
//
// WML has no style sheets: every element's style comes from a fixed
// mapping of its name and attributes. Only the current card is shown (the
// others get display none); a paragraph's mode ("wrap", "nowrap") holds
// for the paragraphs after it until another one changes it; table cells
// align by the first letter of their align; images take their spacing,
// size and border from their attributes; a negative or invalid image
// border gives none.
#pragma once

#include <cstdint>

#include "engine/markup/document_tree.h"

struct DocumentViewer;
struct StyleBuilder;

enum : uint32_t { WML_LINK_COLOR = 0x0000ff, WML_RULE_GREY = 0x808080 };

// What an element's style depends on beyond its own attributes.
struct WmlStyleContext {
    void *card;                // the card shown; other cards get display none
    int32_t margin_sides;      // the card's left and right margins (px)
    int32_t margin_ends;       // its top and bottom margins (px)
    int32_t white_space;       // a paragraph without mode takes this (CSS_KW_NORMAL or CSS_KW_NOWRAP)
    int has_link_color;        // the link colour below instead of WML_LINK_COLOR
    uint32_t link_color;
    int link;                  // a and anchor: 1 a link, 0 not, -1 by its task alone
};

// The entries of the node (the document root, or an element of the WML
// vocabulary; other nodes get none). 1, or 0 when an entry could not be
// written (out of memory).
int Wml_StyleEntries(DocumentTree *tree, void *node, const WmlStyleContext *context, StyleBuilder *builder);

// The look of a do action's box at the end of the shown card: an inline
// block framed in grey (1 px solid), padded 1 px above and below and 4 px
// at the sides, 4 px from the next action and 2 px from the lines around
// it, its label in the link colour. 1, or 0 out of memory.
enum : int32_t { WML_ACTION_PADDING_ENDS = 1, WML_ACTION_PADDING_SIDES = 4, WML_ACTION_GAP = 4, WML_ACTION_MARGIN_ENDS = 2 };
int Wml_DoActionStyle(StyleBuilder *builder);

// The white-space keyword a p element sets for itself and the paragraphs
// after it: its mode "nowrap" or "wrap" (exactly), else the one before.
int32_t Wml_ParagraphWhiteSpace(DocumentTree *tree, void *p, int32_t before);

// The element-style slot of the WML viewer: the context from the viewer
// (the card the document's address names, the page margins, the wrap mode
// carried by the walk), then the entries.
int Wml_ElementStyle(DocumentViewer *viewer, void *node, StyleBuilder *builder);
