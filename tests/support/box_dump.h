// box_dump.h: a layout view's record tree and box tree as text, one line
// per node in tree order, indented two spaces per depth: the kind's name
// and number, "anon" for an anonymous box, other variants, then the node's
// codes and flags: "c=" construction code and "f=" flags (hex) of element
// boxes, "r=" record code of records, "m=" mode of block flows, "z=" z-index
// and z mode of layers and entries, "f=" flags of line containers, layers
// and cells, the text span of text boxes. Golden files are such dumps.
#pragma once

#include <string>

#include "engine/layout/box_tree.h"

// "records:" and the record tree, then "boxes:" and the box tree.
std::string BoxDump(LayoutView *view);
// One subtree.
std::string BoxDump_Subtree(LayoutView *view, LayoutNode *node);
