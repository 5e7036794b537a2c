// wml_tasks_run.h: running WML tasks: go, prev, refresh and noop.
//
// A task is bound to an element (a link, a do, an option, an entry or
// timer event). Running it stores the card's control values in their
// variables (testing their formats only when a go posts fields), records
// in the deck what is leaving and why, and asks the host for the load or
// the history step; the window's variable context records the task so that
// the next deck knows how it was reached. A go's address is substituted
// once, resolved against the deck, and refused unless its scheme is http,
// https or the deck's own. Its postfields become a query (to another deck)
// or a URL-encoded or multipart body.
#pragma once

#include <cstdint>

#include "engine/viewer/wml_process.h"

// A prepared task.
struct WmlPreparedTask {
    int32_t event;                   // WML_EVENT_*
    void *owner;                     // the element that binds the task
    int32_t kind;                    // WML_TASK_*; 0 none
    void *element;                   // the go, prev, refresh or noop (or the owner for address bindings)
    uint32_t go_flags;               // WML_GO_*
};

// Fills the task of an element for an event.
void Wml_PrepareTask(WmlPreparedTask *task, WmlDeck *deck, void *element, int32_t event);
// The task's resolved address as a new request (GET, no body) or -8 when
// none; 0 with the request made, -6 out of memory. Attributes are
// substituted first.
int32_t Wml_TaskRequest(WmlDeck *deck, void *element, int32_t event, LoadRequest *request);
// The address the task's go would load, as its element's attributes stand
// (nothing substituted, nothing reported): a new reference, or null when
// the task is no go or its address is missing, does not resolve or has a
// refused scheme.
Atom Wml_TaskAddress(WmlDeck *deck, const WmlPreparedTask *task);
// Runs the task: 1 started, 0 not.
int32_t Wml_ExecuteTask(WmlDeck *deck, const WmlPreparedTask *task);
// The go of a task: 1 asked for, 0 not.
int32_t Wml_Go(WmlDeck *deck, const WmlPreparedTask *task);
// Stores the current card's control values (mode WML_STORE_* bits): 1 when
// every value was stored.
int32_t Wml_StoreCardValues(WmlDeck *deck, int32_t mode);
// Runs the current card's entry task: 1 when a task started.
int32_t Wml_FireEntryEvent(WmlDeck *deck);
// Before a new load replaces the deck: 0 with *proceed 1, or -8 with *proceed 0.
int32_t Wml_BeforeLeave(WmlDeck *deck, int *proceed);
