// box_dump.h: a text dump of a layout view's box or record tree, and the
// box tree check as text, for tests and golden files.
//
// One line per node in tree order, indented two spaces per depth:
//   <kind>[/<variant hex>] <code> <flags hex>
// (nodes deeper than BOX_DUMP_INDENT_LEVELS keep that indentation and write
// "@<depth> " after it, so that the dump grows with the tree, not with the
// square of its depth).
// The variant is left out when 0 ("13/40000000" is an anonymous element
// box). The code is the construction code of an element box, the record
// code of an element record, the z-index of a layer or entry and the mode
// of a block flow ("-" for other kinds); the flags are the element box's,
// the layer's, the line container's, the table's or the cell's flags word
// (0 for other kinds). Detached nodes (inline roots, band lists, line
// lists, overflow records) are not part of a tree and are not shown.
#pragma once

#include <functional>
#include <string>

#include "engine/layout/box_tree.h"

enum { BOX_DUMP_INDENT_LEVELS = 256 };

// The subtree of node (null: the top layer).
std::string BoxDump(LayoutView *view, LayoutNode *node = nullptr);
// The same dump with the geometry of every element box, line container and
// layer after its flags: " x,y wxh @docx,docy" (a layer: the document
// position of its block flow); a block flow's mode without the walks'
// state bits 0x780. A note, when given, adds its text to each node's line.
typedef std::function<std::string(LayoutNode *)> BoxNote;
std::string BoxGeometryDump(LayoutView *view, LayoutNode *node = nullptr, const BoxNote &note = nullptr);
// The same dump handed to write one line at a time (a tree of any depth
// without holding the whole text).
typedef std::function<void(const std::string &)> BoxDumpSink;
void BoxGeometryDump_Write(LayoutView *view, LayoutNode *node, const BoxNote &note, const BoxDumpSink &write);
// An empty string when the view's box tree passes BoxTree_Check (links,
// kinds, geometry, layer lists, the records boxes point to); else the
// broken rule and the box's kind and address.
std::string BoxTree_CheckLinks(LayoutView *view);
// The text of a fault: "<rule> (box of kind <k> at <address>)".
std::string BoxTreeFault_Text(const BoxTreeFault &fault);
