// request_script.h: a scripted request listener for tests.
//
// Stands where the host's notification sink stands: it records every
// request it is offered (with the preset answer) and acts by a script:
// complete with the preset or a given answer, or leave the request, and
// return a chosen result to the pump. One-shot actions are used first,
// then the action for the request's kind, then the fallback.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "engine/core/engine.h"

struct ScriptAction {
    enum What { LEAVE, COMPLETE_PRESET, COMPLETE } what = LEAVE;
    RequestAnswer answer = {};                  // for COMPLETE
    int result = 0;                             // handler's result
    std::function<void(EngineRequest *)> during; // runs inside the handler first
};

// A copy of a request as it was offered, with its preset answer. What the
// request owned (texts, URLs, lists) may be gone once it ended: read its
// numbers and identities through the accessors, not its texts.
struct SeenRequest : EngineRequest {
    RequestAnswer preset;
};

struct RequestScript {
    RequestListener listener;   // handed to the pump's listener node
    std::deque<ScriptAction> next;
    std::map<int32_t, ScriptAction> by_kind;
    ScriptAction fallback;
    std::vector<SeenRequest> seen;
};

void RequestScript_Init(RequestScript *script, EngineContext *ctx);
// Kinds of the requests seen, in order.
std::vector<int32_t> RequestScript_Kinds(const RequestScript *script);
