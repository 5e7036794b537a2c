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

// What a do element offers: its type code (by its type, exactly: accept 1,
// prev 2, help 3, reset 4, options 5, delete 6, "vnd." 7, "x-" 8, else 0),
// whether it is optional (exactly "true"), and its label and name (their
// ranges in the tree's text; a missing or empty one is the type's text,
// offset -1 when there is none).
enum : int32_t {
    WML_DO_OTHER = 0, WML_DO_ACCEPT = 1, WML_DO_PREV = 2, WML_DO_HELP = 3, WML_DO_RESET = 4, WML_DO_OPTIONS = 5,
    WML_DO_DELETE = 6, WML_DO_VENDOR = 7, WML_DO_EXPERIMENTAL = 8,
};
struct WmlDoRecord {
    void *element;
    int32_t type;
    int32_t optional;
    int32_t label_offset, label_length;
    int32_t name_offset, name_length;
};
int32_t Wml_DoType(const char *text, int32_t length);
void Wml_DescribeDo(DocumentTree *tree, void *element, WmlDoRecord *out);

// The address an img element shows: its localsrc when that names a
// picture the program holds ("pict:", used without a base), else its src
// (resolved against the deck's base by the caller). 1 with the range of
// the attribute's value in the tree's text and *local set when localsrc
// won; 0 when the element has neither (nothing is requested).
int Wml_ImageSource(DocumentTree *tree, void *img, int32_t *offset, int32_t *length, int *local);
