// markup.h: the documents-and-markup subsystem as other subsystems see it.
//
// The document tree and its names, attributes and indexes; the HTML
// vocabulary; the markup scanner with its reference decoder; the HTML and
// XML serialisers; attribute values decoded and resolved as URLs; the
// parsers of attribute values, frameset grids and input-format masks.
#pragma once

#include "engine/markup/attr_decode.h"
#include "engine/markup/attr_index.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/frameset_grid.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/input_format.h"
#include "engine/markup/names.h"
#include "engine/markup/scanner.h"
#include "engine/markup/serialize.h"
