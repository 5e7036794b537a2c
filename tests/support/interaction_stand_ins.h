// interaction_stand_ins.h: the form controls of real pages, until element
// handling gives them their interaction records (links, images with maps,
// lists, labels and frames have theirs from the viewer).
//
// InteractionStandIns_Install wraps the viewer's element-action rows of
// INPUT, BUTTON, SELECT and TEXTAREA: after the row's own open action made
// the element's record, INPUT (text, password, checkbox, radio, submit,
// reset, image, button; hidden ones get no item), BUTTON, SELECT and
// TEXTAREA get a form control of their type's kind in the form around
// them, and a focusable control item (disabled ones are marked so);
// "accesskey" becomes the item's shortcut key, "tabindex" its tab index.
// It also fills the interaction's form slots (InteractionLater) and the
// frame layout's form slots (a copy of the default LayoutOps), so that the
// default actions find the controls, their forms and their records, and
// submitting or resetting a form is logged ("submit FORM CONTROL", "reset
// FORM": ids, else names, else tag names; "-" for no control).
//
// Install after TestHost_Start (the layout is installed there) and before
// the engine context starts; Remove puts every row and slot back and frees
// the controls' values (call it before the heap stops). One install at a
// time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/core/layout_view.h"

struct DocumentTree;
struct NodeData;
struct RecordNode;

void InteractionStandIns_Install();
void InteractionStandIns_Remove();

// Forgets every control and form, or those of documents other than
// `keep` (their elements belong to documents that are gone); call it when
// the frame shows another document.
void InteractionStandIns_Forget(const DocumentTree *keep = nullptr);

// The form actions performed so far ("submit ...", "reset ..."), taken.
std::vector<std::string> InteractionStandIns_TakeLog();
// Called with each line as it is logged (null: only kept for TakeLog).
void InteractionStandIns_OnLog(std::function<void(const std::string &)> sink);

// An element's name for printouts: its id, else its tag name in lower
// case; "-" for null.
std::string InteractionStandIns_ElementName(DocumentTree *tree, void *element);
// The element of a record in a tree (walks the tree), or null.
void *InteractionStandIns_ElementOfRecord(DocumentTree *tree, RecordNode *record);
// The element with an id attribute of exactly that value, else the first
// element of that tag name (lower case), or null.
void *InteractionStandIns_ElementById(DocumentTree *tree, const std::string &id);
// A script listener record (kind 8) on the element's item (made when
// missing): for the event type, with the event name when the type is
// "user", capturing or not, its function word `identity` (what a script
// side would compare). Null when the element has no record or memory ran
// out. The page view releases it with the item.
NodeData *InteractionStandIns_AddListener(LayoutView *view, void *element, int32_t type, const std::string &name,
                                          bool capture, intptr_t identity);
// An element's layout record, or null (no record or no element).
RecordNode *InteractionStandIns_RecordOf(void *element);
// The control the stand-in made for an element, or null.
FormControl *InteractionStandIns_ControlOf(void *element);
