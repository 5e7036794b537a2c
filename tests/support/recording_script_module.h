// recording_script_module.h: a script module (page module id 22) that
// records every hook the engine calls, one line each, for tests.
//
// The test sets what the hooks answer: whether init takes the
// registration, whether start makes an instance and the next-run delay.
//
// It is also the script jobs' slots (ScriptJobSlots) (once RecordingScriptModule_
// AdaptJobs is called): a compiled text becomes a context that stays
// running for `slices` run slices ("compile TEXT", "slice TEXT", "free
// TEXT" in the log); a text listed in refuse_compile gets no context; each
// slice calls on_slice (a script that queues more work while it runs).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/page_modules.h"
#include "engine/viewer/script_jobs.h"

// One compiled context of the recorder.
struct RecordingScript {
    std::string text;
    int slices_left = 1;           // still running until this many slices ran
    int slices = 0;                // slices run
    bool freed = false;
};

struct RecordingScriptModule {
    PageModule module{};                  // its data word points back at the recorder
    std::vector<std::string> log;         // "init", "load UNLOADING", ...
    int take_registration = 1;            // init's answer
    int make_instance = 1;                // 0: start answers null
    int32_t next_run = 0x7fffffff;        // next_run's answer
    int instances = 0;                    // started and not yet freed
    // The script jobs' slots.
    ScriptJobSlots adapter{};
    int slices = 1;                       // slices each new context runs
    std::vector<std::string> refuse_compile;   // texts that get no context
    std::vector<std::unique_ptr<RecordingScript>> contexts;
    std::function<void(RecordingScript *)> on_slice;
    std::vector<std::string> completions; // "event" / "event dropped" per event completion
};
// Points the module's script_adapter at the recorder's slots.
void RecordingScriptModule_AdaptJobs(RecordingScriptModule *recorder);
// The texts of the slices run, in order (each text once per slice).
std::vector<std::string> RecordingScriptModule_Slices(const RecordingScriptModule *recorder);

// Fills the module's id and hooks; the recorder must stay in place.
void RecordingScriptModule_Init(RecordingScriptModule *recorder);
// Lines of the log joined with "\n".
std::string RecordingScriptModule_Log(const RecordingScriptModule *recorder);
