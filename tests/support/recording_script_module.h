// recording_script_module.h: a script module (page module id 22) that
// records every hook the engine calls, one line each, for tests.
//
// The test sets what the hooks answer: whether init takes the
// registration, whether start makes an instance, the next-run delay and
// where a setting broadcast stops.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/page_modules.h"

struct RecordingScriptModule {
    PageModule module{};                  // its data word points back at the recorder
    std::vector<std::string> log;         // "init", "setting KEY VALUE", "load UNLOADING", ...
    int take_registration = 1;            // init's answer
    int make_instance = 1;                // 0: start answers null
    int32_t next_run = 0x7fffffff;        // next_run's answer
    int32_t refuse_setting_key = 0;       // the setting hook answers 0 for this key
    int instances = 0;                    // started and not yet freed
};

// Fills the module's id and hooks; the recorder must stay in place.
void RecordingScriptModule_Init(RecordingScriptModule *recorder);
// Lines of the log joined with "\n".
std::string RecordingScriptModule_Log(const RecordingScriptModule *recorder);
