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
