// wml_presentation.h: the parts of a card's presentation that follow from its tree.
//
// Tables are normalised before they are shown: their rows go into a row
// group, each row gets exactly the table's column count of cells (cells
// beyond it merged into the last, after a blank; short rows padded), and
// the table's align letters are handed to the cells of their columns. A
// card's do actions are the card's, then the template's that the card does
// not name again, without those whose task is noop. A paragraph without a
// mode keeps the mode of the one before. Links are the a and anchor
// elements with a task; a go without an address makes none.
#pragma once

#include <cstdint>

#include "engine/markup/document_tree.h"

struct NamespaceRegistry;
struct VocabularyRecord;

// 1 done (also for a table already normalised), 0 out of memory. v: the WML descriptor.
int Wml_NormaliseTable(DocumentTree *tree, const VocabularyRecord *v, void *table);

enum : int32_t { WML_DO_ACTIONS_MAX = 64 };
// The do elements a card offers, in order: their count (at most capacity written).
int32_t Wml_CollectDoActions(DocumentTree *tree, void *card, void *template_element, void **out, int32_t capacity);

// Whether each p of the card wraps (1) or not (0), in document order; the count.
int32_t Wml_ParagraphWrapping(DocumentTree *tree, void *card, uint8_t *wraps, int32_t capacity);

// 1 when the a or anchor element is a link: it has a task, and a go task has an href.
int Wml_IsLink(DocumentTree *tree, void *element);
