// viewer_box_dump.h: the box-tree dump of a page the viewer made, with
// what each element's principal box shows of its element.
//
// The lines are BoxGeometryDump's; the line of a box that is an element's
// principal box (an inline element's: the start marker of its inline box)
// goes on with " <name>", then " name: value" for each entry
// of the element's computed style that its parent's computed style lacks
// or holds with another value (values as CSS text), then " focus 0xFLAGS"
// when the element has a focus item; a link's item goes on with " link
// visited" or " link unvisited", " key 'K'" (U+XXXX beyond printable
// ASCII) when it has a shortcut key and " tabindex N" when it has one.
#pragma once

#include <string>

#include "engine/layout/box_tree.h"
#include "engine/markup/document_tree.h"

std::string ViewerBoxDump(LayoutView *view, DocumentTree *tree);
