// request_script.cpp: the scripted listener's handler.
#include "support/request_script.h"

#include <cstring>

// Answers engine requests from a test's script: the handler records each request, picks one
// action, and completes the request or leaves it as that action says. RequestScript_Init stores
// the script's address in the listener, so it must run first and the script must not move
// afterwards. Calling it again clears the actions and the record.
static int script_handler(RequestListener *listener, EngineRequest *request, RequestAnswer *answer)
{
    RequestScript *script = (RequestScript *)listener->data;
    SeenRequest seen;
    // Copied before the action runs, since the callback or the completion may change the request.
    static_cast<EngineRequest &>(seen) = *request;
    seen.preset = *answer;
    script->seen.push_back(seen);

    ScriptAction action = script->fallback;
    if (!script->next.empty()) {
        // The action is copied and taken off the queue before its callback runs, so the callback
        // may add to or clear the script.
        action = script->next.front();
        script->next.pop_front();
    } else if (script->by_kind.count(request->kind)) {
        action = script->by_kind[request->kind];
    }
    if (action.during)
        action.during(request);
    if (action.what == ScriptAction::COMPLETE_PRESET) {
        Request_Complete(listener->context, request, answer);
    } else if (action.what == ScriptAction::COMPLETE) {
        RequestAnswer given = action.answer;
        Request_Complete(listener->context, request, &given);
    }
    return action.result;
}

void RequestScript_Init(RequestScript *script, EngineContext *ctx)
{
    script->listener = RequestListener{ctx, script_handler, script};
    script->next.clear();
    script->by_kind.clear();
    script->fallback = ScriptAction();
    script->seen.clear();
}

std::vector<int32_t> RequestScript_Kinds(const RequestScript *script)
{
    std::vector<int32_t> kinds;
    for (const SeenRequest &seen : script->seen)
        kinds.push_back(seen.kind);
    return kinds;
}
