// fake_plugin_members.cpp: the plug-in of fake_plugin_members.h.
#include "support/fake_plugin_members.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/base/atoms.h"
#include "engine/bindings/bindings.h"
#include "engine/viewer/viewer.h"
#include "support/plugin_stand_ins.h"

struct FakePluginMembers::State {
    PluginScriptInstance instance{};   // first: callbacks find the state from it
    PluginMember members[5]{};
    PluginMember *child = nullptr;
    Atom names[7]{};
    std::string volume = "3";
    std::string inner = "in";
    PluginHolder *holder = nullptr;
    bool gone = false;
    PluginStandIn stand_in;
    std::unique_ptr<PluginStandInScope> scope;
    decltype(ViewerPluginModule.request_instance) saved_request = nullptr;
};

namespace {

using State = FakePluginMembers::State;

State *g_state = nullptr;   // the module's calls carry no context of their own

State *of(PluginScriptInstance *instance) { return (State *)(void *)instance; }

int32_t answer_text(PluginResult *r, const std::string &text, int32_t kind)
{
    r->kind = kind;
    r->text = (char *)std::malloc(text.size() + 1);
    if (!r->text)
        return -6;
    std::memcpy(r->text, text.data(), text.size());
    r->length = (int32_t)text.size();
    return 0;
}

std::string joined(int32_t argc, const char *const *argv)
{
    std::string out;
    for (int32_t i = 0; i < argc; i++)
        out += (i ? "|" : "") + std::string(argv[i]);
    return out;
}

int32_t get_caption(PluginScriptInstance *, PluginResult *r, Atom)
{
    return answer_text(r, "fake", PLUGIN_VALUE_STRING);
}
int32_t get_volume(PluginScriptInstance *instance, PluginResult *r, Atom)
{
    r->kind = PLUGIN_VALUE_INTEGER;
    r->value = std::atoi(of(instance)->volume.c_str());
    return 0;
}
int32_t set_volume(PluginScriptInstance *instance, PluginMember *, const char *bytes, int32_t length)
{
    of(instance)->volume.assign(bytes, (size_t)length);
    return 0;
}
int32_t call_echo(PluginScriptInstance *, void *, Atom, int32_t argc, const char *const *argv, PluginResult *r)
{
    return answer_text(r, joined(argc, argv), PLUGIN_VALUE_STRING);
}
int32_t call_script(PluginScriptInstance *, void *, Atom, int32_t argc, const char *const *argv, PluginResult *r)
{
    return answer_text(r, argc > 0 ? argv[0] : "", PLUGIN_VALUE_SCRIPT);
}
int32_t get_child(PluginScriptInstance *instance, PluginResult *r, Atom)
{
    r->kind = PLUGIN_VALUE_MEMBERS;
    r->members = of(instance)->child;
    return 0;
}
int32_t get_inner(PluginScriptInstance *instance, PluginResult *r, Atom)
{
    return answer_text(r, of(instance)->inner, PLUGIN_VALUE_STRING);
}
int32_t set_inner(PluginScriptInstance *instance, PluginMember *, const char *bytes, int32_t length)
{
    of(instance)->inner.assign(bytes, (size_t)length);
    return 0;
}
int32_t call_ping(PluginScriptInstance *, void *, Atom, int32_t argc, const char *const *argv, PluginResult *r)
{
    return answer_text(r, "pong:" + joined(argc, argv), PLUGIN_VALUE_STRING);
}

Atom intern(State *s, int i, const char *name)
{
    if (!s->names[i])
        s->names[i] = Atom_Intern(name, (int32_t)std::strlen(name), 0);
    return s->names[i];
}

// The get-value entry: the scripting variable fills both member lists.
int32_t get_value(PluginScriptInstance *instance, int32_t variable, void *)
{
    State *s = of(instance);
    if (variable != PLUGIN_VARIABLE_SCRIPTING || s->gone)
        return -1;
    struct Row {
        const char *name;
        uint32_t kind;
        PluginPropertyGet get;
        PluginPropertySet set;
        PluginMethodCall call;
    } rows[] = {
        {"caption", PLUGIN_MEMBER_PROPERTY, get_caption, nullptr, nullptr},
        {"volume", PLUGIN_MEMBER_PROPERTY, get_volume, set_volume, nullptr},
        {"echo", PLUGIN_MEMBER_METHOD, nullptr, nullptr, call_echo},
        {"script", PLUGIN_MEMBER_METHOD, nullptr, nullptr, call_script},
        {"child", PLUGIN_MEMBER_PROPERTY, get_child, nullptr, nullptr},
    };
    for (int i = 0; i < 5; i++)
        s->members[i] = PluginMember{rows[i].kind, i < 4 ? &s->members[i + 1] : nullptr, intern(s, i, rows[i].name),
                                     rows[i].get, rows[i].set, rows[i].call, 0, 0};
    if (!s->child) {
        s->child = new PluginMember[2]{};
        s->child[0] = PluginMember{PLUGIN_MEMBER_PROPERTY, &s->child[1], intern(s, 5, "inner"), get_inner, set_inner,
                                   nullptr, 0, 0};
        s->child[1] =
            PluginMember{PLUGIN_MEMBER_METHOD, nullptr, intern(s, 6, "ping"), nullptr, nullptr, call_ping, 0, 0};
    }
    instance->scripting = &s->members[0];
    return 0;
}

const PluginFunctionTable kFunctions = {get_value};

int32_t request(void *, PageView *, PluginHolder *holder, int32_t, Atom, int *stream)
{
    if (!g_state || g_state->gone) {
        *stream = 0;
        return 0;
    }
    holder->instance = &g_state->instance;
    g_state->holder = holder;
    *stream = 1;
    return 0;
}

}  // namespace

FakePluginMembers::FakePluginMembers(const std::string &type) : state_(new State)
{
    state_->instance.functions = &kFunctions;
    state_->stand_in.matches.push_back({"", type, 0});
    state_->scope = std::make_unique<PluginStandInScope>(&state_->stand_in);
    state_->saved_request = ViewerPluginModule.request_instance;
    ViewerPluginModule.request_instance = request;
    g_state = state_.get();
}

FakePluginMembers::~FakePluginMembers()
{
    g_state = nullptr;
    ViewerPluginModule.request_instance = state_->saved_request;
    state_->scope.reset();
    delete[] state_->child;
    for (Atom a : state_->names)
        if (a)
            Atom_AddRef(a, -1);
}

void FakePluginMembers::Gone(ScriptEngine *engine)
{
    if (state_->gone)
        return;
    DomBind_PluginReleaseMembers(engine, &state_->instance);
    if (state_->holder)
        state_->holder->instance = nullptr;
    state_->instance.scripting = nullptr;
    delete[] state_->child;
    state_->child = nullptr;
    state_->gone = true;
}

void FakePluginMembers::Release(ScriptEngine *engine)
{
    if (!state_->gone)
        DomBind_PluginReleaseMembers(engine, &state_->instance);
}
