// wml_process_frame.h: WML decks shown in frames.
//
// Wml_InstallHooks puts the WML layer's entry points into EngineWmlHooks
// (the builder set-up, the window's variable context kept in the window's
// keyed records, the frame's page state) and makes the handlers with
// which the frame's viewer runs a deck: the user interface calls it before
// Engine_RegisterWap. A document built by the WML builder carries the
// builder's parameter record; Wml_HandlersFor answers the WML handlers for
// it, which the frame's viewer starts instead of the HTML ones. It also
// fills the calls that layout's task records reach (WmlLater): the frame's
// WML context is its deck, a link's, do's or option's task is prepared
// when its box is built and runs when its focus item takes the event; a
// task record made for one deck never runs in another.
#pragma once

#include <cstdint>

struct BrowserWindow;
struct DocumentFrame;
struct ViewerHandlers;
struct WmlDeck;
struct WmlVars;

void Wml_InstallHooks();
// The WML handlers when the parameter record is the WML builder's, else null.
const ViewerHandlers *Wml_HandlersFor(const void *parameter);
// The deck the frame shows, or null.
WmlDeck *Wml_FrameDeck(DocumentFrame *frame);
// The variable table a frame's deck uses, kept with the frame's shown
// document (so it goes into the history with it and comes back with it)
// as a counted reference. With new_context the record takes the current
// table; otherwise a record whose table is not the current one makes its
// table current again; without a record one is made holding the current
// table. 1, or 0 out of memory.
enum : uint32_t { HEAP_RECORD_WML_FRAME_VARS = 20000 };
int Wml_SaveFrameVars(DocumentFrame *frame, WmlVars *vars, int new_context);
// The table the frame's record holds (not counted), or null without one.
struct WmlVarTable;
WmlVarTable *Wml_FrameVarTable(DocumentFrame *frame);
// The record's checker (tests call it): 1 without a record, or when its
// table is counted at least twice when it is the window's current one
// (the record's reference and the context's), else at least once.
int Wml_FrameVarsCheck(DocumentFrame *frame);

// After an access denial or a parse error: unless a return is already
// pending, the window's history steps away from the deck (forward when the
// deck was reached by a step back, else back) and the context records the
// return, so the deck shown again commits nothing.
void Wml_AbandonDeck(BrowserWindow *window, uint32_t load_flags);
