// wml_deck.h: entering a WML card: which card, which variables, which entry task.
//
// A deck shows one card: the one its address's fragment names by id
// (exactly), else the first. How the deck was reached (the task that led
// here, or a step in the history) decides whether staged variables are
// committed, whether the browser context starts afresh and which entry
// event (onenterforward, onenterbackward) fires. Entry events and the
// timer bind through the card's attributes first, then its onevent
// children, then the template's.
#pragma once

#include <cstdint>

#include "engine/markup/document_tree.h"
#include "engine/viewer/wml_substitute.h"
#include "engine/viewer/wml_vars.h"

// Task kinds that lead to a deck (the arrival kinds) and event kinds.
enum : int32_t {
    WML_TASK_NONE = 0, WML_TASK_GO = 1, WML_TASK_PREV = 2, WML_TASK_REFRESH = 3, WML_TASK_NOOP = 4,
    WML_TASK_RETURN = 5, WML_TASK_LEFT = 7,
    WML_EVENT_NONE = 0, WML_EVENT_LINK = 1, WML_EVENT_ENTER_FORWARD = 2, WML_EVENT_ENTER_BACKWARD = 3,
    WML_EVENT_TIMER = 4, WML_EVENT_PICK = 5, WML_EVENT_DO = 6,
};
// Load flags of a history step.
enum : uint32_t { WML_LOAD_STEP_BACK = 0x4000, WML_LOAD_STEP_FORWARD = 0x8000 };

// The card a fragment names (exact id; empty: the first), else the first
// card; null when the deck has none. Only wml is searched.
void *Wml_SelectCard(DocumentTree *tree, const char *name, int32_t length);
// The deck's template, or null.
void *Wml_FindTemplate(DocumentTree *tree);
// The deck's first head, or null.
void *Wml_FindHead(DocumentTree *tree);

struct WmlEntryDecision {
    int commit;          // staged variables are committed (else discarded)
    int new_context;     // the variables start afresh
};
WmlEntryDecision Wml_DecideEntry(DocumentTree *tree, void *card, int32_t arrival_task, uint32_t load_flags);
// The entry event a card fires: onenterforward, onenterbackward or none.
int32_t Wml_EntryEventFor(int32_t arrival_task, uint32_t load_flags);

// The holders of onenterforward, onenterbackward and ontimer (index event - 2).
struct WmlEntryHolders {
    void *holder[3];
};
void Wml_CollectEntryBindings(DocumentTree *tree, void *card, void *template_element, WmlEntryHolders *out);

// The task bound to an element: its kind (WML_TASK_*; 0 none) and the task
// element (the element itself for a, card, template and options with onpick).
int32_t Wml_FindTask(DocumentTree *tree, void *element, void **task_element);

// Enters the card: staged variables committed or discarded, a new context
// when the arrival calls for one, then the template's and the card's
// references substituted. 0; -6 out of memory; -8 an invalid reference
// (reported in *error_text when not null; entry is complete otherwise).
int32_t Wml_EnterCard(WmlSubstitution *sub, WmlVars *vars, void *card, int32_t arrival_task, uint32_t load_flags,
                      HandleString *error_text);
