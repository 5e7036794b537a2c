// fake_plugin_members.h: an in-process plug-in taking one media type for a
// page run (qvjs --fake-plugin TYPE). Its instance offers scripts the
// members caption (a string property), volume (a number property that
// takes writes), echo (joins its arguments with "|"), script (answers
// the script text of its first argument) and child (a second member list
// of the instance: inner, a string property, and ping, which answers
// "pong:" and its arguments joined).
//
// Gone() takes the instance away as a closing plug-in does: the bindings
// release its members, the element loses it, and the second list is freed
// (a use of it afterwards is a use of freed memory). Release() lets the
// page's method functions go before the page closes.
#pragma once

#include <memory>
#include <string>

struct ScriptEngine;

class FakePluginMembers {
public:
    explicit FakePluginMembers(const std::string &type);
    ~FakePluginMembers();
    FakePluginMembers(const FakePluginMembers &) = delete;
    FakePluginMembers &operator=(const FakePluginMembers &) = delete;

    void Gone(ScriptEngine *engine);
    void Release(ScriptEngine *engine);

    struct State;

private:
    std::unique_ptr<State> state_;
};
