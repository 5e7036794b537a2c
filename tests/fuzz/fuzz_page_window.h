// fuzz_page_window.h: a window showing a page from memory, for the fuzz
// targets that drive laid-out pages: the engine started once with the
// page subsystems, the engine's step with every request answered as a
// user taking the preset answers (loads and new windows refused, closing
// allowed), the run until no page event or request waits, and a page
// loaded, shown by the document viewer and laid out.
#pragma once

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"

struct FuzzPageWindow {
    EngineContext *ctx = nullptr;
    BrowserWindow *window = nullptr;
    DocumentFrame *frame = nullptr;
};

// The engine with markup, paint, layout and the viewer installed (and
// then install, when given, for the target's own slots), started the
// first time.
EngineContext *FuzzPage_Context(void (*install)());
// One round: requests answered, then the engine's step; a wait it asks
// for passes at once on the fuzz clock. *ended is set when the window
// reports the end of its loads.
void FuzzPage_Pump(FuzzPageWindow *w, bool *ended);
// Rounds until no page event is queued and no request waits (a bounded
// number: running out is a hang, reported as a finding).
void FuzzPage_Settle(FuzzPageWindow *w);
// Loads the HTML into the window's top frame and lays it out: false when
// the frame shows no laid-out document.
bool FuzzPage_Show(FuzzPageWindow *w, const char *html);
// Closes the window and runs the rounds that free what it held.
void FuzzPage_Close(FuzzPageWindow *w);
