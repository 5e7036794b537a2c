// recording_script_module.cpp: the recording page module of the tests.
#include "support/recording_script_module.h"

#include "engine/core/page_view.h"

namespace {

RecordingScriptModule *of(PageModule *module) { return (RecordingScriptModule *)module->data; }
RecordingScriptModule *of(PageModuleSlot *slot) { return of(slot->module); }

int init(PageModule *module, EngineContext *)
{
    of(module)->log.push_back("init");
    return of(module)->take_registration;
}

int setting(PageModule *module, int32_t key, const char *value, int32_t enabled)
{
    of(module)->log.push_back("setting " + std::to_string(key) + " " + (value ? value : "-") + " " +
                              std::to_string(enabled));
    return key != of(module)->refuse_setting_key;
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

}  // namespace

void RecordingScriptModule_Init(RecordingScriptModule *recorder)
{
    recorder->module = PageModule{};
    recorder->module.id = PAGE_MODULE_SCRIPT;
    recorder->module.data = recorder;
    recorder->module.init = init;
    recorder->module.setting = setting;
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
