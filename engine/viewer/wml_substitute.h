// wml_substitute.h: variable references substituted into a deck's tree.
//
// Each element keeps the attribute block its deck was built with as its
// source; each text node keeps its source range. A substitution builds the
// element's attributes and the node's text again from the sources with the
// current values, so a card can be shown again with other values. Text in a
// CDATA section is never scanned. Values go in as text: a value holding
// "<" or "$(" stays text.
#pragma once

#include <cstdint>

#include "engine/base/grow_hash.h"
#include "engine/markup/document_tree.h"
#include "engine/viewer/wml_vars.h"

struct AttributeBlock;
struct TextDecoder;

// The sources of one deck's tree.
struct WmlSubstitution {
    DocumentTree *tree;
    GrowHash sources;            // WmlSource records by node
    const TextDecoder *decoder;  // for the attribute indexes
    int lenient;                 // malformed references stay literal
    CharsetId document_charset;
};

void WmlSubstitution_Init(WmlSubstitution *sub, DocumentTree *tree, const TextDecoder *decoder, int lenient,
                          CharsetId document_charset);
// Puts every source back into the tree and frees the records (before the tree goes).
void WmlSubstitution_Free(WmlSubstitution *sub);

// Substitutes every element and text node of the subtree in document
// order: 0; -8 at the first failure, with the failing node's text in
// *error_text when it is not null (an element as "<name name='value' ...>",
// a text node as its text; the caller frees it); -6 out of memory.
int32_t Wml_SubstituteSubtree(WmlSubstitution *sub, void *node, const WmlVarTable *vars, HandleString *error_text);
// Substitutes a setvar element (tree charset) and stages its name and value
// in the context: 1, 0 without name or value, -6 out of memory.
int32_t Wml_SetVar(WmlSubstitution *sub, void *setvar, WmlVars *vars);
