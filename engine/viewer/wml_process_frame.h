// wml_process_frame.h: WML decks shown in frames.
//
// Wml_InstallHooks puts the WML layer's entry points into EngineWmlHooks
// (the builder set-up, the window's variable context kept in the window's
// keyed records, the frame's page state) and makes the handlers with
// which the frame's viewer runs a deck: the user interface calls it before
// Engine_RegisterWap. A document built by the WML builder carries the
// builder's parameter record; Wml_HandlersFor answers the WML handlers for
// it, which the frame's viewer starts instead of the HTML ones.
#pragma once

#include <cstdint>

struct BrowserWindow;
struct DocumentFrame;
struct ViewerHandlers;
struct WmlDeck;

void Wml_InstallHooks();
// The WML handlers when the parameter record is the WML builder's, else null.
const ViewerHandlers *Wml_HandlersFor(const void *parameter);
// The deck the frame shows, or null.
WmlDeck *Wml_FrameDeck(DocumentFrame *frame);
// After an access denial or a parse error: unless a return is already
// pending, the window's history steps away from the deck (forward when the
// deck was reached by a step back, else back) and the context records the
// return, so the deck shown again commits nothing.
void Wml_AbandonDeck(BrowserWindow *window, uint32_t load_flags);
