// wml_tasks.h: WML tasks tied to the page's interaction data: the task
// record attached to an element's focus item (run when the item takes an
// event, released with it), and the search for a card's intrinsic event
// handlers in the card, its onevent children and the deck's template.
//
// The WML user agent belongs to element handling, above layout; its
// operations are reached through WmlLater, which it fills (tests fill it
// with tests/support/wml_fakes.h). Slots left null make the operations
// here do nothing and answer 0.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/handle_heap.h"
#include "engine/base/node_heap.h"
#include "engine/layout/interaction.h"

struct DocumentFrame;

// A prepared WML task (Wml_PrepareTask fills it): its words, then a string
// block that the task record owns.
enum : int32_t { WML_TASK_WORDS = 4 };
struct WmlTask {
    intptr_t words[WML_TASK_WORDS];
    HeapHandle string;             // freed by WmlTask_Release; 0 none
};
// The kind-9 NodeData: key is the caller's value, value the run callback,
// value2 the release callback.
struct WmlTaskRecord {
    NodeData data;
    WmlTask task;
};
enum : int32_t { WML_TASK_MODE_ELEMENT = 5 };   // Wml_PrepareTask's mode for an element's own task

// The WML vocabulary's ids of the elements and attributes asked for here.
enum : int32_t { WML_ELEMENT_OTHER = 0, WML_ELEMENT_CARD = 1, WML_ELEMENT_ONEVENT = 2, WML_ELEMENT_TEMPLATE = 3 };
enum : int32_t {
    WML_ATTRIBUTE_ONENTERFORWARD = 0, WML_ATTRIBUTE_ONENTERBACKWARD = 1, WML_ATTRIBUTE_ONTIMER = 2,
    WML_ATTRIBUTE_TYPE = 3,
};
// Card event slots: the node carrying each handler.
enum : int32_t { WML_SLOT_ENTER_FORWARD = 0, WML_SLOT_ENTER_BACKWARD = 1, WML_SLOT_TIMER = 2, WML_SLOT_COUNT = 3 };
// Longest attribute value compared here (a type's event name).
enum : int32_t { WML_TYPE_TEXT_MAX = 32 };

struct WmlCalls {
    // Wml_NodeEntry: the WML element id (WML_ELEMENT_*) of an element node.
    int32_t (*element_id)(void *node);
    // An attribute (WML_ATTRIBUTE_*) of an element of the document: its
    // length (up to capacity bytes copied to out), or -1 when absent.
    int32_t (*attribute)(void *document, void *node, int32_t attribute, char *out, int32_t capacity);
    // Wml_NodeOfRecord: the layout record of a WML element node, or null.
    RecordNode *(*node_of_record)(void *node);
    // Wml_PrepareTask: fills the task of a WML element for a mode.
    void (*prepare_task)(WmlTask *task, void *context, void *node, int32_t mode);
    // Wml_ExecuteTask: runs a prepared task in a WML context; its answer.
    int32_t (*execute_task)(void *context, WmlTask *task);
    // The layout view a WML context shows; the WML context of a frame.
    LayoutView *(*context_layout)(void *context);
    void *(*frame_context)(DocumentFrame *frame);
    // Wml_TaskAddress: the address a prepared go task loads, resolved as
    // its element's attributes stand (nothing is substituted or run): a
    // new reference, or null when the task is no go, has no address the
    // task would load, or belongs to a deck the context no longer shows.
    Atom (*task_address)(void *context, const WmlTask *task);
};
extern WmlCalls WmlLater;

// Attaches a task record (the caller's value, the element's task prepared
// with WML_TASK_MODE_ELEMENT) to the element's focus item, made when
// missing. 1, or 0 when memory ran out (or the element has no record).
int32_t NodeData_AttachWmlTask(void *context, void *node, int32_t value);
// The record's callbacks: Run marks the event EVENT_STOPPED and executes
// the task in the frame's WML context, answering what it answers; Release
// frees the task's string.
int32_t WmlTask_Run(PageView *view, void *record_node, NodeData *record, PageEvent *event);
void WmlTask_Release(NodeData *record);
// The address of the go task that activating the item runs (its task
// record for EVENT_DOM_ACTIVATE, else for EVENT_WML_ACTION), in the frame's
// WML context: a new reference, or null when the item runs no go task.
Atom WmlTask_ItemAddress(PageView *view, FocusItem *item);

// What the card search walks with: the slots and the document.
struct WmlCardSearch {
    void *slots[WML_SLOT_COUNT];
    void *document;
};
// NodeHeap_Find's predicate over a card, its children and the template:
// context a WmlCardSearch.
int WmlCard_CollectEvents(void *node, int direction, void *node_again, void *context);
// Records the element in the slot of each event attribute it carries.
void WmlCard_EventAttributes(WmlCardSearch *search, void *node, void *node_again, void **slots);
// Records an onevent element in the slot its type names, when still empty.
void WmlCard_OnEvent(WmlCardSearch *search, void *node, void *node_again, void **slots);
