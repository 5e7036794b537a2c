// wml_controls.h: the settings and starting values of WML input and select controls.
//
// WML controls belong to no form: an input's settings come from its
// attributes (size, maxlength raised to what its format fixes, a format
// that is not valid dropped) and its starting text from its variable or
// its value attribute; a select's starting selection from the first of
// its iname variable, ivalue, name variable and value that selects
// anything, else (single selects) its first option.
#pragma once

#include <cstdint>

#include "engine/markup/document_tree.h"
#include "engine/viewer/wml_vars.h"

enum : int32_t {
    WML_INPUT_DEFAULT_SIZE = 10,
    WML_INPUT_OK = 0, WML_INPUT_EMPTY = 32, WML_INPUT_MISMATCH = 33,   // value tests
    WML_SELECT_OPTIONS_MAX = 4096,                                     // options of one select
};

struct WmlInputSettings {
    int32_t size;          // at least 1; 10 when not given
    int32_t maxlength;     // -1 none
    int32_t has_mask;      // 0: no format (or an invalid one) constrains the value
    int32_t mask_offset;   // the format's text in the tree (with has_mask)
    int32_t mask_length;
    int32_t password;      // type is exactly "password"
    int32_t required;      // the value may not be empty
};
void Wml_InputSettings(DocumentTree *tree, void *input, WmlInputSettings *out);
// 1 when the input's value may be empty: emptyok exactly "true", or without
// emptyok a format that fixes no length (no format counts so).
int Wml_InputMayBeEmpty(DocumentTree *tree, void *input);
// The value test: WML_INPUT_OK, _EMPTY (empty and not allowed) or _MISMATCH (against the format).
int32_t Wml_CheckInputValue(DocumentTree *tree, void *input, const char *value, int32_t length);
// The starting text: 1 the variable's value, 2 the value attribute, 0 none.
// A password reached through the history or a prev (arrival task 2 or 6)
// does not take its variable's value.
int32_t Wml_InputStartingValue(DocumentTree *tree, void *input, const char *variable, int32_t variable_length,
                               int32_t arrival_task, uint32_t load_flags);

// The option elements of a select in document order (optgroups walked
// into; at most capacity written): their count.
int32_t Wml_SelectOptions(DocumentTree *tree, void *select, void **options, int32_t capacity);
// 1 when the select's multiple attribute is exactly "true".
int Wml_SelectIsMultiple(DocumentTree *tree, void *select);
// 1 when the select's type attribute is exactly "radio".
int Wml_SelectIsRadio(DocumentTree *tree, void *select);
// The radio select an option or option group belongs to (through its
// option groups), or null.
void *Wml_RadioSelectOf(DocumentTree *tree, void *option);
// The starting selection into selected[count] (1 selected): the number selected.
int32_t Wml_SelectDefault(DocumentTree *tree, void *select, void *const *options, int32_t count,
                          const WmlVarTable *vars, uint8_t *selected);

// The texts a select stores in its variables: the values of the selected
// options joined by ";" (empty values add nothing) and their 1-based
// positions joined by ";"; only the first selected counts unless the
// select is multiple. 1, or 0 out of memory (nothing made).
int Wml_SelectValueTexts(DocumentTree *tree, void *select, void *const *options, int32_t count,
                         const uint8_t *selected, HandleString *values, HandleString *indexes);
