// recording_script_module.cpp: the recording page module of the tests.
#include "support/recording_script_module.h"

#include "engine/core/page_view.h"

namespace {

// Supplies the hooks of a script page module and of its script-job slots, which note their calls
// on the recorder and answer from fields the test can set. A hook finds its recorder through the
// module's data word, so RecordingScriptModule_Init has to run before the engine calls one.
// RecordingScriptModule_AdaptJobs comes after it, because Init resets the whole PageModule and
// script_adapter with it. A compiled text becomes a RecordingScript owned by the recorder, and the
// slice, still-running and free slots work on that context.
RecordingScriptModule *of(PageModule *module) { return (RecordingScriptModule *)module->data; }
RecordingScriptModule *of(PageModuleSlot *slot) { return of(slot->module); }

int init(PageModule *module, EngineContext *)
{
    of(module)->log.push_back("init");
    return of(module)->take_registration;
}

void load_notice(PageModule *module, DocumentFrame *, int32_t unloading, int32_t enabled)
{
    of(module)->log.push_back("load " + std::to_string(unloading) + " " + std::to_string(enabled));
}

void frame_notice(PageModule *module, void *, intptr_t a, intptr_t b)
{
    of(module)->log.push_back("frame " + std::to_string(a) + " " + std::to_string(b));
}

void *start(PageModuleSlot *slot, void *, void *, DocumentFrame *)
{
    RecordingScriptModule *r = of(slot);
    r->log.push_back("start");
    if (!r->make_instance)
        return nullptr;
    // Counted only when an instance is given, so a refused start leaves the count as it was.
    r->instances++;
    return slot->state;   // any non-null word of the slot's own
}

int32_t next_run(PageModuleSlot *slot, int32_t flag)
{
    of(slot)->log.push_back("next " + std::to_string(flag));
    return of(slot)->next_run;
}

void instance_free(PageModuleSlot *slot)
{
    of(slot)->log.push_back("free");
    of(slot)->instances--;
}

// ---- The script jobs' slots

RecordingScript *script_of(void *context) { return (RecordingScript *)context; }

void *compile(PageModuleSlot *slot, const char *text, int32_t length, const int32_t *)
{
    RecordingScriptModule *r = of(slot);
    // Taken by length, so the text needs no terminator, and copied, so the context does not depend
    // on the caller's buffer.
    std::string t(text, (size_t)length);
    r->log.push_back("compile " + t);
    // A refusal needs the whole text to match. The compile line is already logged by then, so a
    // refused text shows in the log without a context.
    for (const std::string &refused : r->refuse_compile)
        if (refused == t)
            return nullptr;
    // Each context has its own allocation, so the pointer returned stays valid when the vector
    // grows.
    r->contexts.push_back(std::make_unique<RecordingScript>());
    RecordingScript *s = r->contexts.back().get();
    s->text = t;
    // Read at compile time: a later change of the recorder's count reaches only contexts compiled
    // after it.
    s->slices_left = r->slices;
    return s;
}

int32_t run_slice(PageModuleSlot *slot, void *context)
{
    RecordingScriptModule *r = of(slot);
    RecordingScript *s = script_of(context);
    r->log.push_back("slice " + s->text);
    s->slices++;
    if (s->slices_left > 0)
        s->slices_left--;
    // Runs after the countdown and before the answer is worked out, so a callback that changes
    // slices_left also changes the answer.
    if (r->on_slice)
        r->on_slice(s);
    // With two slices, the first leaves 1 and answers 0; the second leaves 0 and answers
    // SCRIPT_JOB_NO_TIME.
    return s->slices_left > 0 ? 0 : SCRIPT_JOB_NO_TIME;
}

int still_running(PageModuleSlot *, void *context) { return script_of(context)->slices_left > 0; }

void free_context(PageModuleSlot *slot, void *context)
{
    RecordingScript *s = script_of(context);
    of(slot)->log.push_back("free " + s->text);
    // Only marked: the record stays in contexts, where a test can still read its text and slice
    // count.
    s->freed = true;
}

void *make_event_object(PageModuleSlot *slot, PageEvent *)
{
    of(slot)->log.push_back("event object");
    return slot->state;
}

void release_event_object(PageModuleSlot *slot, void *) { of(slot)->log.push_back("release event object"); }

void *dispatch(PageModuleSlot *slot, const char *text, int32_t length, const int32_t *options, void *, void *)
{
    // A dispatched text takes the same path as a compiled one, including the refusals and the log
    // line; a null text logs nothing.
    return text ? compile(slot, text, length, options) : nullptr;
}

void event_completion(PageModuleSlot *slot, void *, PageEvent *event)
{
    // Kept apart from the log, so completions do not show up in RecordingScriptModule_Log.
    of(slot)->completions.push_back(event ? "event" : "event dropped");
}

}  // namespace

void RecordingScriptModule_AdaptJobs(RecordingScriptModule *recorder)
{
    // Filled by position, so the order here must follow the members of ScriptJobSlots.
    recorder->adapter = ScriptJobSlots{compile, run_slice, still_running, free_context, make_event_object,
                                      release_event_object, dispatch, event_completion};
    recorder->module.script_adapter = &recorder->adapter;
}

std::vector<std::string> RecordingScriptModule_Slices(const RecordingScriptModule *recorder)
{
    std::vector<std::string> out;
    for (const std::string &line : recorder->log)
        if (line.rfind("slice ", 0) == 0)
            out.push_back(line.substr(6));
    return out;
}

void RecordingScriptModule_Init(RecordingScriptModule *recorder)
{
    // Only the module is reset; the log, the counters and the answers set by the test are kept.
    recorder->module = PageModule{};
    recorder->module.id = PAGE_MODULE_SCRIPT;
    recorder->module.data = recorder;
    recorder->module.init = init;
    recorder->module.load_notice = load_notice;
    recorder->module.frame_notice = frame_notice;
    recorder->module.start = start;
    recorder->module.next_run = next_run;
    recorder->module.instance_free = instance_free;
}

std::string RecordingScriptModule_Log(const RecordingScriptModule *recorder)
{
    std::string out;
    for (const std::string &line : recorder->log)
        out += (out.empty() ? "" : "\n") + line;
    return out;
}
