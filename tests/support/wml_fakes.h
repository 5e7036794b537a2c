// wml_fakes.h: a recording stand-in for the WML layer.
//
// RecordingWml fills EngineWmlHooks (wap_registration.h) the way the
// element-handling layer will: its builder is a RecordingBuilder that keeps
// every WML document handed to it, each window gets a variable context and
// each frame that the test marks as showing a WML page a page state, and
// every call is written down. One RecordingWml is installed at a time.
#pragma once

#include <map>
#include <vector>

#include "engine/base/atoms.h"
#include "engine/core/wap_registration.h"
#include "support/recording_builder.h"

struct RecordedVocabularyFill {
    int32_t index;
    uint32_t flags;
    const DocumentTypeRecord *type;
};

struct RecordingWml {
    RecordingBuilder builder;               // the WML document builder
    int parameter = 0;                      // stands for the WML handler parameter record
    std::vector<EngineContext *> inits;     // each builder set-up, with its context
    bool refuse_init = false;               // the builder set-up fails
    bool refuse_vars = false;               // no variable context can be made
    std::map<BrowserWindow *, WmlVarContext> vars;
    // Frames whose page-making run uses the WML handler table, with their page state.
    std::map<DocumentFrame *, WmlPageState> pages;
    std::vector<RecordedVocabularyFill> fills;
};

// Fills EngineWmlHooks with the recorder's entry points.
void RecordingWml_Install(RecordingWml *wml);
// Empties EngineWmlHooks.
void RecordingWml_Uninstall();

// The WML operations that layout's task records and card search reach
// (WmlLater, engine/layout/wml_tasks.h), over HTML-parsed stand-in
// documents: elements are named by their tag names (card, onevent,
// template), attributes by their names; a node's record is its layout
// record. Preparing a task makes its string (a heap block of
// string_bytes); executing one is written down and answers `answer`.
struct WmlTask;
struct LayoutView;
struct FakeWmlTasks {
    LayoutView *layout = nullptr;           // what every context shows
    void *frame_context = nullptr;          // the context of every frame
    int32_t answer = 0;                     // what executing a task answers
    int32_t string_bytes = 24;              // the prepared task's string block
    std::vector<void *> prepared;           // the nodes whose tasks were prepared, with mode
    std::vector<int32_t> prepared_modes;
    std::vector<std::pair<void *, WmlTask *>> executed;   // context and task of each run
    Atom address = nullptr;                 // what every task's address is (a reference is handed out)
    std::vector<const WmlTask *> addressed; // the tasks whose address was asked for
};
void FakeWmlTasks_Install(FakeWmlTasks *fake);
void FakeWmlTasks_Uninstall();
