// wml_boxes.h: the boxes of a WML deck: one card shown as a page.
//
// The WML viewer is the document viewer with WML's own element styles and
// box walk. The deck is shown once it is whole: the card its address's
// fragment names (else the first) gets block boxes, every other card and
// the head none; a and anchor elements with a task are focusable links;
// br breaks the line; img shows its localsrc picture when the program
// holds it (its src then waits for the image's activation), else its src
// image, with its alt text while loading or broken; the card's do actions
// follow its content as focusable boxes with their labels; tables
// get their column count before their boxes; input and select become form
// controls that belong to no form (a select without options shows
// nothing, and its options are the control's, not text of the page; a
// select of type "radio" shows a radio per option, each with its text and
// a line break, in a group of its own).
//
//   ViewerHandlers wml = {};
//   Wml_InitHandlers(&wml);   // or Wml_ViewerHandlers()
//   PageMaker_Start(&viewer.run, &wml, deck_document, frame);
#pragma once

#include <cstdint>

#include "engine/markup/document_tree.h"

struct BrowserWindow;
struct DocumentFrame;
struct DocumentViewer;
struct FormControlRecord;
struct WmlVars;
struct ViewerHandlers;
struct QName;

// The viewer's data words behind a WML element (after the declaration
// word): its control record, its image use, and the walk's words on the
// wml element.
enum : int32_t {
    WML_WORD_CONTROL = 0, WML_WORD_IMAGE = 1, WML_DATA_WORDS = 3,
    WML_WORD_RADIO_COUNTER = 0, WML_WORD_CARD = 1, WML_WORD_WHITE_SPACE = 2,   // on the wml element
    WML_WORD_GROUP = 1, WML_WORD_CHECKED = 2,                                  // on a radio select
    WML_WORD_LABEL = 2,                                                        // on a do: its label's text record
};
// The data words the viewer keeps behind an element of this name (3 for
// the WML vocabulary, else -1: not a WML name).
int32_t Wml_ElementDataWords(const QName *name);

// Fills a handler record for WML decks (kind VIEWER_KIND_WML).
void Wml_InitHandlers(ViewerHandlers *record);
// The engine's WML record, made on first use.
const ViewerHandlers *Wml_ViewerHandlers();

// The card the viewer shows: the one chosen for the deck, else the one
// the document address's fragment names (exactly), else the first; null
// without a card. Decided once (kept on the wml element).
void *Wml_ShownCard(DocumentViewer *viewer);
// Chooses the card the next presentation of the deck shows (the deck's
// own card elements only): 1, or 0 for anything else.
int Wml_SetShownCard(DocumentTree *tree, void *card);
// The wrap mode the walk carries from paragraph to paragraph (CSS_KW_NORMAL
// or CSS_KW_NOWRAP).
int32_t Wml_WalkWhiteSpace(DocumentViewer *viewer);
void Wml_SetWalkWhiteSpace(DocumentViewer *viewer, int32_t white_space);

// The window's WML variables, which start the controls (an input's text,
// a select's selection; a password input reached by a prev task or a
// history step takes no value from them, as the frame's deck tells):
// installed by the WML user agent; null (or answering null) leaves the
// controls to their value attributes.
extern WmlVars *(*Wml_WindowVars)(BrowserWindow *window);

// An a or anchor element's link state: 1 a link, 2 a visited link, 0 none
// (no task, a go without an address or with one that does not resolve
// against the deck's base); -6 out of memory.
int32_t Wml_LinkState(DocumentViewer *viewer, void *element);

// The control an input or select element made (null: none yet).
FormControlRecord *Wml_ControlOfElement(void *element);

// The do actions the shown card offers (the card's, then the template's it
// does not name again, none whose task is noop): their count (at most
// capacity described).
struct WmlDoRecord;
int32_t Wml_DoActions(DocumentViewer *viewer, WmlDoRecord *out, int32_t capacity);
// The shown card's do actions are drawn after its content, in that
// order: a framed box each with its label, focusable like a link. Once
// the card is shown, each gets its task records on its focus item, run by
// the event "wml_action" (the page's task list) and by activating the box
// (as a link), in the frame's WML context (no records while no WML user
// agent is installed); and the display gets their labels (the first
// PAGE_ACTIONS_MAX) after its old ones are cleared. 1, or 0 out of memory.
int Wml_SetupDoKeys(DocumentViewer *viewer);
// Runs action `index` (in the order above) of the deck the frame shows:
// its element gets the event "wml_action", whose task record runs its
// task. 1 when the event was posted, 0 when the frame shows no such
// action.
int Wml_RunAction(DocumentFrame *frame, int32_t index);

// Starts the loads of the images of the deck's card (its img elements in
// document order, each by Wml_ImageSource) in the page view of the frame
// that shows the deck, ahead of its boxes (which bind the same images).
// WML_STEP_DONE when nothing was asked for (also without a card or a
// frame), WML_STEP_WAIT when a load was asked for.
struct WmlDeck;
int32_t Wml_LoadCardImages(WmlDeck *deck);

// The box walk's slots. 0 go on, -2 wait (the deck is still arriving), -6
// out of memory.
int32_t Wml_BoxRoot(DocumentViewer *viewer, void *node);
int32_t Wml_BoxOpen(DocumentViewer *viewer, void *node);
int32_t Wml_BoxClose(DocumentViewer *viewer, void *node);
int32_t Wml_BoxText(DocumentViewer *viewer, void *node);
