// wml_process.h: showing a WML deck: the deck's run in time slices, the
// card timer, and leaving the deck.
//
// A WmlDeck is the state of one shown deck. Its run waits for the builder
// to finish the tree, applies nothing of the head but what the host does,
// chooses the card (the fragment's by exact id, else the first), decides
// from the way the deck was reached whether the variables start afresh,
// substitutes the template and the card, fires the entry event, has the
// host build the card's boxes, then starts the card timer. The deck asks
// everything outside the tree of its host (WmlDeckHost): the clock, loads,
// the history, reports and the boxes. The frame's binding fills the host
// with the frame's operations; tests fill it with their own.
//
//   WmlDeck deck;  Wml_InitDeck(&deck, document, vars, &host, &load);
//   while (Wml_ProcessDeck(&deck) == 0) {}        // 1 shown, 3 stopped
//   ... when Wml_DeckTimeout(&deck, now) reaches 0: Wml_DeckTimerDue(&deck);
//   Wml_FinishViewer(&deck, reason);  Wml_FreeDeck(&deck);
#pragma once

#include <cstdint>

#include "engine/core/engine_request.h"
#include "engine/core/wap_registration.h"
#include "engine/markup/page_document.h"
#include "engine/net/load_request.h"
#include "engine/viewer/wml_deck.h"
#include "engine/viewer/wml_substitute.h"
#include "engine/viewer/wml_vars.h"

struct WmlDeck;

// Deck flags (WmlDeck::page.flags).
enum : uint32_t {
    WML_DECK_FINISHED = 1,          // the run is over
    WML_DECK_COMPLETE = 4,          // the tree was seen complete
    WML_DECK_ENTERED = 16,          // the card has been entered
    WML_DECK_BOXES = 0x80,          // the card's boxes are built
    WML_DECK_REBUILD = 0x100,       // a rebuild of the frame is asked for
    WML_DECK_LEAVE_ACCEPTED = WML_PAGE_PENDING,   // 0x200
    WML_DECK_VIEW_FAILED = 0x800,   // building or finishing the view failed
    WML_DECK_FAILED_1000 = 0x1000,
    WML_DECK_STEP_FAILED = 0x2000,  // memory ran out, or a request could not be made
    WML_DECK_NO_CARD = 0x4000,
    WML_DECK_FAILURES = WML_DECK_VIEW_FAILED | WML_DECK_FAILED_1000 | WML_DECK_STEP_FAILED,
};
// Step results.
enum : int32_t { WML_STEP_AGAIN = 0, WML_STEP_DONE = 1, WML_STEP_WAIT = 2, WML_STEP_STOPPED = 3 };
// Finish reasons: 0 suspends; 2 a rebuild or navigation within the deck; others leave.
enum : int32_t { WML_FINISH_SUSPEND = 0, WML_FINISH_LEAVE = 1, WML_FINISH_REBUILD = 2 };
// Paragraph wrap modes.
enum : int32_t { WML_WRAP = 96 };
// Card-value store modes (bits).
enum : int32_t { WML_STORE_NO_TEST = 1, WML_STORE_SILENT = 2 };
// What the deck reports.
enum : int32_t {
    WML_REPORT_ACCESS = 2, WML_REPORT_REFERENCE = 3, WML_REPORT_LOOP = 4,   // kind 31 sub-kinds
    WML_ERROR_EMPTY_INPUT = 9,                                              // kind 32 code
};

// What a deck asks of the frame that shows it. Every slot but now and
// load may be null (the operation then does nothing, or fails where it is
// needed).
struct WmlDeckHost {
    void *context;
    // The engine's clock in ms.
    int64_t (*now)(void *context);
    // Asks for a load of the frame; the request is taken over (released).
    // 1 asked, 0 not.
    int (*load)(void *context, LoadRequest *request);
    // 1 when the window's history has an entry one step back; 1 when the
    // step back was made.
    int (*can_step_back)(void *context);
    int (*step_back)(void *context);
    // Stops the loads running in the frame tree (flags as the frame takes them).
    void (*stop_loads)(void *context, uint32_t flags);
    // Reports: kind 31 (sub-kind, texts), 32 (code) or 33 (format, value);
    // the texts are taken over.
    void (*report)(void *context, int32_t kind, int32_t code, HandleString a, HandleString b);
    // The card's title (tree charset).
    void (*set_title)(void *context, const char *text, int32_t length);
    // Builds the card's boxes: 1, or 0 when it failed.
    int (*build_boxes)(void *context, WmlDeck *deck);
    // The current text of an input's control, or 0 without one (*failed: memory).
    HandleString (*control_text)(void *context, WmlDeck *deck, void *input, int *failed);
    // The texts a select's control stores ("" none), 1; 0 out of memory.
    int (*select_texts)(void *context, WmlDeck *deck, void *select, HandleString *values, HandleString *indexes);
    // The card timer was set (deadline in the clock's ms) or taken away (-1).
    void (*timer_changed)(void *context, int64_t deadline);
    // The view is finished (after the card's timer started).
    void (*finished)(void *context);
    // On card entry, after the staged values were committed: with a new
    // context the frame keeps the current table as its deck's; otherwise
    // the table the frame's deck used becomes current again. 1, or 0 out
    // of memory.
    int (*save_frame_vars)(void *context, WmlVars *vars, int new_context);
    // A meta directive of the deck's head (texts in the tree's text, valid
    // for the call): an http-equiv one (http_equiv 1) or a named one. 1, or
    // 0 when it failed (memory) and the run stops.
    int (*meta)(void *context, int http_equiv, const char *key, int32_t key_length, const char *content,
                int32_t content_length);
    // The ontimer holder's task: attached to the holder's focus item when
    // the card timer starts; handed to it as an event when the timer is
    // due. fire_timer: 1 handed (the item's record runs the task), 0 when
    // the holder has no item (the deck runs the task itself).
    void (*attach_timer_task)(void *context, void *holder);
    int (*fire_timer)(void *context, void *holder);
};

// The load that brought the deck.
struct WmlDeckLoad {
    ResourceLoader *loader;
    Atom url;                        // the document's URL, without fragment (not held)
    Atom base;                       // the base of relative addresses (not held; null: url)
    const char *fragment;            // the fragment's unescaped text without "#", or null
    int32_t fragment_length;
    uint32_t load_flags;             // WML_LOAD_STEP_BACK, WML_LOAD_STEP_FORWARD
    LoadHandle *handle;              // the document's load (refresh repeats it), or null
    CharsetId charset;               // the document's charset
    uint32_t builder_options;        // WML_OPTION_* of the builder that built the deck; with
                                     // WML_OPTION_LENIENT a malformed reference stays literal text
};

// The state of one shown deck.
struct WmlDeck {
    WmlPageState page;               // state 0..9, pending event kind, WML_DECK_* flags
    int32_t arrival_task, arrival_event;
    void *card;
    void *template_element;
    WmlVars *vars;                   // the window's context (not owned)
    WmlEntryHolders entry;           // onenterforward, onenterbackward, ontimer
    void *timer;                     // the card's timer element, or null
    int32_t timer_running;           // 1 armed, 0 kept inactive or none
    int64_t timer_deadline;          // -1 none
    void *task_owner;
    int32_t last_event;
    uint32_t postfield_mark;         // 16: the running go has no postfield with name and value
    int32_t wrap_mode;
    int32_t budget_ms;               // a slice's budget; negative: none
    PageDocument *document;
    DocumentTree *tree;
    WmlSubstitution sub;
    WmlDeckHost host;
    WmlDeckLoad load;
};
inline int32_t &WmlDeck_PendingEvent(WmlDeck *deck) { return deck->page.word; }

// Init: state and flags cleared, the arrival kinds taken from the context
// (whose bits 1 and 2 and both kinds are then cleared). The substitution
// reads the document's decoder.
void Wml_InitDeck(WmlDeck *deck, PageDocument *document, WmlVars *vars, const WmlDeckHost *host,
                  const WmlDeckLoad *load, int32_t budget_ms);
// Frees what the deck holds (the tree's sources go back first).
void Wml_FreeDeck(WmlDeck *deck);
// One time slice: WML_STEP_*.
int32_t Wml_ProcessDeck(WmlDeck *deck);
// Reason 0 takes the timer out of the running ones (kept); any other
// leaves the deck (Wml_LeaveDeck).
void Wml_FinishViewer(WmlDeck *deck, int32_t reason);
void Wml_LeaveDeck(WmlDeck *deck, int32_t reason);

// The card timer: ms until it is due (0 due now), -1 when none runs.
int64_t Wml_DeckTimeout(WmlDeck *deck);
// Runs the ontimer task when the timer is due: 1 a task started.
int32_t Wml_DeckTimerDue(WmlDeck *deck);
// Stores the remaining tenths in the timer's name variable.
void Wml_StoreTimerVar(WmlDeck *deck);

// The deck's checker (tests call it): 1 sound, 0 not.
int WmlDeck_Check(const WmlDeck *deck);
