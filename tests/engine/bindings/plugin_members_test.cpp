// plugin_members_test.cpp: scripts reaching a plug-in's members through
// the embed or object element that shows it. An in-process plug-in takes
// one media type; its get-value entry publishes two properties and three
// methods: echo (joins its arguments, recording what arrived), busy (asks
// to be called again once) and script (answers script text for the caller
// to run); a property child answers a second member list of the instance
// (inner, ping), which scripts see as an object of class 22.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/atoms.h"
#include "engine/viewer/viewer.h"
#include "page_realm_fixture.h"
#include "support/plugin_stand_ins.h"

namespace {

// Lets page scripts read, write and call the members of an in-process plug-in, then checks both
// what the script saw and what the plug-in recorded. A test loads its page through LoadWithPlugin,
// where the replaced request entry ties the test's instance to the element's holder. The first use
// of a member by a script leads to get_value, which builds the linked member lists; later uses go
// through the callbacks stored in those lists. The callbacks share the running test's state
// through one global pointer, so it must be set before the page loads. Eval turns an expression
// into text that the tables can compare.
const char *const kType = "application/x-qv-members";

// This must match the name table in get_value and the fixed indexes used there to attach
// callbacks; the last member is the one whose next link stays null.
constexpr int kMembers = 7;

// The engine gets pointers into this struct: the instance itself, and the member array linked by
// address. It therefore has to stay in place and outlive the page's use of it, which holds because
// the fixture owns it as a member.
struct FakePlugin {
    PluginScriptInstance instance{};
    PluginMember members[kMembers]{};
    PluginMember *child = nullptr;   // the second list (allocated, so a use after it goes shows)
    Atom child_names[2]{};
    std::string inner = "in";
    std::vector<std::vector<std::string>> ping_args;
    PluginHolder *holder = nullptr;
    ScriptEngine *engine = nullptr;
    int32_t object = 0;   // what kind 5 answers
    int get_value_calls = 0;
    int busy_calls = 0;
    int volume_busy = 0;   // reads of volume that answer -2 first
    std::vector<std::vector<std::string>> echo_args;
    std::string volume = "3";
    std::string script_text = "1+1";
    Atom names[kMembers]{};
};

// The callbacks here get no pointer to the test's own data, so they reach it through this one.
// SetUp points it at the fixture's plug-in and TearDown clears it last, which allows one live
// fixture at a time.
FakePlugin *fake = nullptr;

// The length travels beside the text, and no terminator is written. The spare byte keeps the
// allocation above zero for an empty string. Nothing here frees the buffer; it leaves with the
// result.
char *copy(const std::string &s, int32_t *length)
{
    char *t = (char *)std::malloc(s.size() + 1);
    std::memcpy(t, s.data(), s.size());
    *length = (int32_t)s.size();
    return t;
}

// Serves the member named caption. The list has no member named title, so p.title in the tests is
// answered by the element and gives an empty string.
int32_t get_title(PluginScriptInstance *, PluginResult *r, Atom)
{
    r->kind = PLUGIN_VALUE_STRING;
    r->text = copy("fake", &r->length);
    return 0;
}
// Answering -2 asks for the same read again. The count drops before the return, so with
// volume_busy at 1 the first read is put off and the repeat gets the number. The volume is stored
// as text but answered as an integer, so "7" makes p.volume + 1 equal 8.
int32_t get_volume(PluginScriptInstance *, PluginResult *r, Atom)
{
    if (fake->volume_busy > 0) {
        fake->volume_busy--;
        return -2;
    }
    r->kind = PLUGIN_VALUE_INTEGER;
    r->value = std::atoi(fake->volume.c_str());
    return 0;
}
// Uses the same busy count as the getter: in (p.volume = '9', p.volume) with a count of 1, the
// write consumes it and the read that follows is answered at once. The given length bounds the
// copy, so the bytes need no terminator.
int32_t set_volume(PluginScriptInstance *, PluginMember *, const char *bytes, int32_t length)
{
    if (fake->volume_busy > 0) {
        fake->volume_busy--;
        return -2;
    }
    fake->volume.assign(bytes, (size_t)length);
    return 0;
}
// Arguments arrive already turned into text, so null is recorded as "null" and 2.5 as "2.5". A
// call without arguments records an empty list and answers an empty string.
int32_t call_echo(PluginScriptInstance *, void *, Atom, int32_t argc, const char *const *argv, PluginResult *r)
{
    std::vector<std::string> got(argv, argv + argc);
    fake->echo_args.push_back(got);
    std::string joined;
    for (const std::string &a : got)
        joined += (joined.empty() ? "" : "|") + a;
    r->kind = PLUGIN_VALUE_STRING;
    r->text = copy(joined, &r->length);
    return 0;
}
// The counter is tested before it rises: the first call sees 0 and answers -2, the repeat sees 1
// and answers true. One p.busy() in a script therefore leaves busy_calls at 2.
int32_t call_busy(PluginScriptInstance *, void *, Atom, int32_t, const char *const *, PluginResult *r)
{
    if (fake->busy_calls++ == 0)
        return -2;
    r->kind = PLUGIN_VALUE_BOOLEAN;
    r->value = 1;
    return 0;
}
// The script never sees this text itself but the value of running it: "1+1" comes back as 2.
int32_t call_script(PluginScriptInstance *, void *, Atom, int32_t, const char *const *, PluginResult *r)
{
    r->kind = PLUGIN_VALUE_SCRIPT;
    r->text = copy(fake->script_text, &r->length);
    return 0;
}

// kind(k, v): answers a result of kind k with the value word v (text v
// for kinds 4 and 6, the test's object for kind 5); kind(-n) fails with -n.
int32_t call_kind(PluginScriptInstance *, void *, Atom, int32_t argc, const char *const *argv, PluginResult *r)
{
    int32_t kind = argc > 0 ? std::atoi(argv[0]) : 0;
    // Failures leave before the result is touched, so kind(-7) hands back -7 with no kind or value
    // set.
    if (kind < 0)
        return kind;
    // A missing second argument counts as empty text, which becomes 0 for the number kinds and an
    // empty string for kind 4.
    std::string value = argc > 1 ? argv[1] : "";
    r->kind = kind;
    if (kind == PLUGIN_VALUE_STRING || kind == PLUGIN_VALUE_SCRIPT)
        r->text = copy(value, &r->length);
    else if (kind == PLUGIN_VALUE_OBJECT) {
        // A reference is added with each answer, so the result carries its own and does not borrow
        // one held elsewhere. The test must set both engine and object before a script calls
        // kind(5).
        Script_RefObject(fake->engine, fake->object, 1);
        r->value = fake->object;
    } else if (kind == PLUGIN_VALUE_MEMBERS)
        r->members = fake->child;
    else
        r->value = std::atoi(value.c_str());
    return 0;
}

// The second list: inner (a string property) and ping (a method).
int32_t get_child(PluginScriptInstance *, PluginResult *r, Atom)
{
    r->kind = PLUGIN_VALUE_MEMBERS;
    // The same list pointer is answered on each read, and kind(7) answers it too. The tests expect
    // one script object for it: p.child === p.child and p.kind(7) === p.child.
    r->members = fake->child;
    return 0;
}
int32_t get_inner(PluginScriptInstance *, PluginResult *r, Atom)
{
    r->kind = PLUGIN_VALUE_STRING;
    r->text = copy(fake->inner, &r->length);
    return 0;
}
// The written value is kept as text, so p.child.inner = 42 stores "42" and reads back as a string,
// unlike volume, whose getter makes a number of it.
int32_t set_inner(PluginScriptInstance *, PluginMember *, const char *bytes, int32_t length)
{
    fake->inner.assign(bytes, (size_t)length);
    return 0;
}
int32_t call_ping(PluginScriptInstance *, void *, Atom, int32_t argc, const char *const *argv, PluginResult *r)
{
    std::vector<std::string> got(argv, argv + argc);
    fake->ping_args.push_back(got);
    std::string joined = "pong:";
    // The separator goes by index because the text already starts with "pong:" and is never empty:
    // 1 and 'a' give "pong:1|a", and no arguments give just "pong:".
    for (size_t i = 0; i < got.size(); i++)
        joined += (i ? "|" : "") + got[i];
    r->kind = PLUGIN_VALUE_STRING;
    r->text = copy(joined, &r->length);
    return 0;
}

// Each answered call takes new name references and allocates a new second list, while TearDown
// gives back a single set, so the bookkeeping balances for one such call per test. The counter
// rises before the variable is checked, so it also shows requests that are refused.
int32_t get_value(PluginScriptInstance *instance, int32_t variable, void *)
{
    fake->get_value_calls++;
    if (variable != PLUGIN_VARIABLE_SCRIPTING)
        return -1;
    const char *names[kMembers] = {"caption", "volume", "echo", "busy", "script", "kind", "child"};
    for (int i = 0; i < kMembers; i++) {
        fake->names[i] = Atom_Intern(names[i], (int32_t)std::strlen(names[i]), 0);
        PluginMember &m = fake->members[i];
        // Positions 0, 1 and 6 (caption, volume, child) are properties and the four between are
        // methods. Reordering the names means changing this test and the indexes below together.
        m.kind = i < 2 || i == 6 ? PLUGIN_MEMBER_PROPERTY : PLUGIN_MEMBER_METHOD;
        m.name = fake->names[i];
        m.next = i < kMembers - 1 ? &fake->members[i + 1] : nullptr;
    }
    fake->members[6].get = get_child;
    fake->child = new PluginMember[2]{};
    fake->child_names[0] = Atom_Intern("inner", 5, 0);
    fake->child_names[1] = Atom_Intern("ping", 4, 0);
    fake->child[0] = PluginMember{PLUGIN_MEMBER_PROPERTY, &fake->child[1], fake->child_names[0], get_inner, set_inner,
                                  nullptr, 0, 0};
    fake->child[1] =
        PluginMember{PLUGIN_MEMBER_METHOD, nullptr, fake->child_names[1], nullptr, nullptr, call_ping, 0, 0};
    fake->members[0].get = get_title;
    fake->members[1].get = get_volume;
    fake->members[1].set = set_volume;
    fake->members[2].call = call_echo;
    fake->members[3].call = call_busy;
    fake->members[4].call = call_script;
    fake->members[5].call = call_kind;
    // The instance exposes the list by its head; the remaining members are reached through next,
    // so the links above have to be complete by now.
    instance->scripting = &fake->members[0];
    return 0;
}

// Just the first entry is given; the language sets any entries after it to zero.
const PluginFunctionTable functions = {get_value};

// Takes the place of the viewer's own request entry while a page loads. It attaches the test's
// instance to the holder and remembers that holder, so a test can later detach the instance as if
// it had gone.
int32_t request(void *, PageView *, PluginHolder *holder, int32_t, Atom, int *stream)
{
    holder->instance = &fake->instance;
    fake->holder = holder;
    *stream = 1;
    return 0;
}

class PluginMembersTest : public PageRealmTest {
protected:
    FakePlugin plugin_;
    PluginStandIn stand_in_;

    void SetUp() override
    {
        PageRealmTest::SetUp();
        // Set after the base setup and before any test loads a page, since a member read during
        // the load would already go through this pointer.
        fake = &plugin_;
        plugin_.instance.functions = &functions;
        stand_in_.matches.push_back({"", kType, 0});
    }
    void TearDown() override
    {
        // The cached method functions go with the page.
        if (engine_)
            DomBind_PluginReleaseMembers(engine_, &plugin_.instance);
        // Comes after the cached functions are released, because the second list's members hold
        // some of them. The pointer is null when no script asked for members or when the test
        // freed the list itself, and delete[] accepts null.
        delete[] plugin_.child;
        // Names stay 0 in a test where get_value never answered, and those hold no reference to
        // give back.
        for (Atom a : plugin_.names)
            if (a)
                Atom_AddRef(a, -1);
        for (Atom a : plugin_.child_names)
            if (a)
                Atom_AddRef(a, -1);
        PageRealmTest::TearDown();
        // Cleared after the base teardown, so a callback made while the page is taken down would
        // still find its state.
        fake = nullptr;
    }
    // The replaced entry is in force just for the load, when the element asks for its instance,
    // and is put back so that later tests find the viewer's own. Members work afterwards because
    // the holder keeps the instance.
    void LoadWithPlugin(const std::string &body)
    {
        PluginStandInScope scope(&stand_in_);
        auto saved = ViewerPluginModule.request_instance;
        ViewerPluginModule.request_instance = request;
        Load("<html><body>" + body + "<script>var ready = 1;</script></body></html>");
        ViewerPluginModule.request_instance = saved;
    }
    DomBinding *DomBinding_Of() { return DomBind_Of(engine_); }
    // The result passes through the page global r as text, so undefined and 'undefined' look alike
    // here; tests that need the type compare with === or use typeof. A caught exception gives
    // "threw" and its name, while a run that ends badly returns its outcome in place of a value.
    std::string Eval(const std::string &expression)
    {
        std::string outcome =
            RunScript("try { r = String(" + expression + "); } catch (e) { r = 'threw ' + e.name; }");
        if (!outcome.empty())
            return outcome;
        return PropertyText(Global(), "r");
    }
};

TEST_F(PluginMembersTest, MembersOfAnEmbedElement)
{
    LoadWithPlugin(std::string("<embed id=\"p\" type=\"") + kType + "\" src=\"movie.bin\">");
    ASSERT_EQ("", RunScript("p = document.getElementById('p');"));
    // The rows run in order on one page and build on each other: the volume written as 7 in an
    // early row is still there for the checks after the loop.
    struct Case {
        const char *expression, *outcome;
    } cases[] = {
        {"p.caption", "fake"}, {"p.title", ""},
        {"typeof p.volume", "number"},
        {"p.volume", "3"},
        {"(p.volume = 7, p.volume)", "7"},
        {"typeof p.echo", "function"},
        {"p.echo === p.echo", "true"},
        {"p.echo(1, 2.5, 'x', true, null)", "1|2.5|x|true|null"},
        {"p.echo()", ""},
        {"(f = p.echo, String(f.call(p, 1, 2)))", "1|2"},
        {"String(document.getElementById('p').id)", "p"},
        {"(p.echo = 5, typeof p.echo)", "function"},
        {"p.script()", "2"},
        {"p.script() + 1", "3"},
        {"p.busy()", "true"},
        {"p.nothing", "undefined"},
        {"['echo' in p, 'volume' in p, 'nothing' in p].join()", "true,true,false"},
        {"p.id", "p"},
        {"(function () { try { return String(p.echo(1)); } catch (e) { return e.name + e.message; } })()", "1"},
        {"(function () { try { var f = p.echo(2); return String(f); } catch (e) { return e.name + e.message; } })()", "2"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.outcome, Eval(c.expression)) << c.expression;
    EXPECT_EQ(2, plugin_.busy_calls);   // -2 once, then answered
    // All the reads, writes, calls and in tests above were served from one request for the list.
    EXPECT_EQ(1, plugin_.get_value_calls);
    ASSERT_GE(plugin_.echo_args.size(), 1u);
    // Entry 0 is the first row that really calls echo; the typeof and === rows before it read the
    // method without calling it.
    EXPECT_EQ((std::vector<std::string>{"1", "2.5", "x", "true", "null"}), plugin_.echo_args[0]);
    EXPECT_EQ("7", plugin_.volume);
    plugin_.volume_busy = 1;
    // The volume is still 7 here: the first read is put off, the repeat gives 7, and adding 1
    // gives 8. The count back at 0 shows that the put-off read did happen.
    EXPECT_EQ("8", Eval("p.volume + 1"));
    EXPECT_EQ(0, plugin_.volume_busy);
    // A write answered -2 is repeated and keeps no own property.
    plugin_.volume_busy = 1;
    EXPECT_EQ("9", Eval("(p.volume = '9', p.volume)"));
    EXPECT_EQ("9", plugin_.volume);
    // Changed behind the script's back. Had the earlier write left an own property on the element,
    // this read would still give 9.
    plugin_.volume = "4";
    EXPECT_EQ("4", Eval("p.volume"));
    EXPECT_EQ(1, DomBind_PluginCheckMembers(plugin_.instance.scripting));
    // Released, the cached functions are dropped; a function kept by the
    // page still answers, and a new read makes a new one.
    ASSERT_EQ("", RunScript("kept = p.echo;"));
    DomBind_PluginReleaseMembers(engine_, &plugin_.instance);
    EXPECT_EQ(1, plugin_.instance.released);
    for (const PluginMember &m : plugin_.members)
        EXPECT_EQ(0, m.function);
    // The read of p.echo makes a new function, which differs from the kept one and also clears the
    // released flag, as the last check of this test shows.
    EXPECT_EQ("false", Eval("kept === p.echo"));
    EXPECT_EQ("b", Eval("kept.call(p, 'b')"));
    EXPECT_EQ(0, plugin_.instance.released);
}

TEST_F(PluginMembersTest, ScriptTextRunsInTheCaller)
{
    LoadWithPlugin(std::string("<embed id=\"p\" type=\"") + kType + "\" src=\"movie.bin\">");
    ASSERT_EQ("", RunScript("p = document.getElementById('p'); seen = 0;"));
    struct Case {
        const char *text, *outcome;
    } cases[] = {
        {"1+1", "2"},
        {"seen = 5, seen * 2", "10"},
        {"'a' + 'b'", "ab"},
        {"", "undefined"},
    };
    for (const Case &c : cases) {
        plugin_.script_text = c.text;
        EXPECT_EQ(c.outcome, Eval("p.script()")) << c.text;
    }
    // The text "seen = 5, seen * 2" gave 10 but also changed the page's own global, so later
    // scripts see the assignment.
    EXPECT_EQ("5", Eval("seen"));
}

// Every result kind as the script sees it; failures stop the script.
TEST_F(PluginMembersTest, ResultKindsAndFailures)
{
    LoadWithPlugin(std::string("<embed id=\"p\" type=\"") + kType + "\" src=\"movie.bin\">");
    ASSERT_EQ("", RunScript("p = document.getElementById('p');"));
    // Needed before the table runs, since kind(5) hands out this object through this engine. The
    // document serves because the page can compare the answer with its own document.
    plugin_.engine = engine_;
    plugin_.object = DocumentObject();
    ASSERT_NE(0, plugin_.object);
    // Kinds 0 and 9 carry a value that the script does not get to see: kind(9, 5) is still
    // undefined. The broken text in the last row is inside a string, so the expression itself
    // compiles and the error arises only when the answer is run.
    struct Case {
        const char *expression, *outcome;
    } cases[] = {
        {"p.kind(1) === null", "true"},
        {"p.kind(2, 1) === true", "true"},
        {"p.kind(2, 0) === false", "true"},
        {"p.kind(3, -42) === -42", "true"},
        {"p.kind(4, 'abc') === 'abc'", "true"},
        {"p.kind(4, '') === ''", "true"},
        {"p.kind(5) === document", "true"},
        {"p.kind(6, '[1, 2].length')", "2"},
        {"p.kind(0) === undefined", "true"},
        {"p.kind(9, 5) === undefined", "true"},
        {"p.kind(6, 'syntax error (') ", "threw SyntaxError"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.outcome, Eval(c.expression)) << c.expression;
    // Unlike -2, which repeats the call, -7 ends the whole run. It is run without Eval because the
    // outcome of the run is what counts, not a value.
    EXPECT_EQ("fatal", RunScript("p.kind(-7)"));
}

// An instance still starting or a placeholder offers no members.
TEST_F(PluginMembersTest, InstanceStates)
{
    LoadWithPlugin(std::string("<embed id=\"p\" type=\"") + kType + "\" src=\"movie.bin\">");
    ASSERT_EQ("", RunScript("p = document.getElementById('p');"));
    // A placeholder must not even be asked for its list, hence the count of 0, while the element's
    // own id keeps working.
    plugin_.instance.state = PLUGIN_INSTANCE_PLACEHOLDER;
    EXPECT_EQ("undefined", Eval("p.echo"));
    EXPECT_EQ("p", Eval("p.id"));
    EXPECT_EQ(0, plugin_.get_value_calls);
    // The state is looked at on each access, so the same element offers its members as soon as the
    // instance is ready, with no reload.
    plugin_.instance.state = PLUGIN_INSTANCE_READY;
    EXPECT_EQ("function", Eval("typeof p.echo"));
    EXPECT_EQ(1, plugin_.get_value_calls);

    // A starting instance makes the script wait; once it is ready the
    // read is made again and finds the member.
    plugin_.instance.state = PLUGIN_INSTANCE_STARTING;
    std::string text = "seen = typeof p.volume;";
    // Run slice by slice by hand, because the instance has to change state while the script is
    // halfway through.
    ScriptContextHandle run = ScriptAdapter_Compile(in_, text.data(), (int32_t)text.size(), nullptr);
    ASSERT_NE(run, nullptr);
    int slices = 0;
    // Stops after three slices, as the script cannot finish while the instance is starting.
    while (ScriptAdapter_IsRunning(in_, run) && slices < 3) {
        ScriptAdapter_RunSlice(in_, run);
        slices++;
    }
    EXPECT_TRUE(ScriptAdapter_IsRunning(in_, run));   // still waiting
    plugin_.instance.state = PLUGIN_INSTANCE_READY;
    // The count goes on from 3, so at most 997 more slices run and a script that never wakes fails
    // the test instead of hanging it.
    while (ScriptAdapter_IsRunning(in_, run) && slices++ < 1000)
        ScriptAdapter_RunSlice(in_, run);
    EXPECT_FALSE(ScriptAdapter_IsRunning(in_, run));
    ScriptAdapter_FreeContext(in_, run);
    EXPECT_EQ("number", PropertyText(Global(), "seen"));
}

// An object element the plug-in shows offers the same members.
TEST_F(PluginMembersTest, MembersOfAnObjectElement)
{
    // An object element names its content in data where embed uses src; the type attribute is what
    // matches the plug-in in both.
    LoadWithPlugin(std::string("<object id=\"o\" type=\"") + kType + "\" data=\"movie.bin\">fallback</object>");
    ASSERT_EQ("", RunScript("o = document.getElementById('o');"));
    struct Case {
        const char *expression, *outcome;
    } cases[] = {
        {"o.echo('a', 7)", "a|7"},
        {"o.echo === o.echo", "true"},
        {"o.volume", "3"},
        {"o.id", "o"},
        {"'echo' in o", "true"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.outcome, Eval(c.expression)) << c.expression;
}

TEST_F(PluginMembersTest, ObjectWithoutInstanceKeepsItsDomProperties)
{
    LoadWithPlugin("<object id=\"o\" data=\"x.unknown\" type=\"application/x-none\" width=\"10\"></object>");
    ASSERT_EQ("", RunScript("o = document.getElementById('o');"));
    struct Case {
        const char *expression, *outcome;
    } cases[] = {
        {"o.echo", "undefined"},
        {"o.title", ""},
        {"o.id", "o"},
        {"o.width", "10"},
        {"o.tagName", "OBJECT"},
        {"(o.volume = 4, o.volume)", "4"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.outcome, Eval(c.expression)) << c.expression;
    EXPECT_EQ(0, plugin_.get_value_calls);
}

// A member answering another member list gives an object of class 22:
// reads, writes, flags, `in` and method calls reach that list's members.
TEST_F(PluginMembersTest, MemberListObjects)
{
    LoadWithPlugin(std::string("<embed id=\"p\" type=\"") + kType + "\" src=\"movie.bin\">");
    ASSERT_EQ("", RunScript("p = document.getElementById('p');"));
    // Row order matters here too: inner is set to 42 early, and the read after the delete still
    // gives 42 because the value lives in the plug-in.
    struct Case {
        const char *expression, *outcome;
    } cases[] = {
        {"typeof p.child", "object"},
        {"p.child === p.child", "true"},
        {"p.kind(7) === p.child", "true"},
        {"String(p.child)", "[object Object]"},
        {"p.child.inner", "in"},
        {"(p.child.inner = 42, p.child.inner)", "42"},
        {"typeof p.child.inner", "string"},
        {"typeof p.child.ping", "function"},
        {"p.child.ping === p.child.ping", "true"},
        {"p.child.ping(1, 2.5, 'a')", "pong:1|2.5|a"},
        {"(c = p.child, c.ping(true))", "pong:true"},
        {"['inner' in p.child, 'ping' in p.child, 'echo' in p.child, 'nothing' in p.child].join()",
         "true,true,false,false"},
        {"p.child.echo", "undefined"},
        {"p.child.hasOwnProperty('inner')", "true"},
        {"p.child.hasOwnProperty('toString')", "false"},
        // A name that is no member is accepted and kept nowhere.
        {"(p.child.extra = 1, p.child.extra)", "undefined"},
        {"(p.child.ping = 5, typeof p.child.ping)", "function"},
        {"delete p.child.inner", "true"},
        {"p.child.inner", "42"},
        // A method finds its member only in its receiver's list.
        {"p.child.ping.call(p, 1)", "undefined"},
        {"p.echo.call(p.child, 1)", "undefined"},
        {"p.child.ping.call({}, 1)", "undefined"},
        {"p.child.ping.call(document, 1)", "undefined"},
        {"p.echo('x')", "x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.outcome, Eval(c.expression)) << c.expression;
    EXPECT_EQ("42", plugin_.inner);
    // Just the two calls on the right receiver arrived, the one with three arguments and
    // ping(true). The calls with a foreign receiver gave undefined without reaching the plug-in.
    ASSERT_EQ(2u, plugin_.ping_args.size());
    EXPECT_EQ((std::vector<std::string>{"1", "2.5", "a"}), plugin_.ping_args[0]);

    // The flags: a property is string-valued, a method read-only, other names not held here.
    ScriptValue child;
    // The global c keeps the object alive while the checks below use its index.
    ASSERT_EQ("", RunScript("c = p.child;"));
    ASSERT_EQ(1, Script_GetPropertyByName(ctx_, Global(), "c", 1, &child));
    ASSERT_EQ(SCRIPT_OBJECT, child.type);
    EXPECT_EQ(HOST_CLASS_PLUGIN, (int32_t)Script_ObjectClass(engine_, child.index)->id);
    struct FlagCase {
        const char *name;
        uint32_t flags;
    } flag_cases[] = {{"inner", 32 | SCRIPT_ATTR_OWN}, {"ping", SCRIPT_ATTR_READ_ONLY | SCRIPT_ATTR_OWN}};
    for (const FlagCase &c : flag_cases) {
        Atom atom = Atom_Intern(c.name, (int32_t)std::strlen(c.name), 0);
        uint32_t flags = 0;
        EXPECT_EQ(SCRIPT_OK, DomBinding_Of()->plugin_class.attributes(ctx_, child.index, atom, &flags)) << c.name;
        EXPECT_EQ(c.flags, flags) << c.name;
        Atom_AddRef(atom, -1);
    }
    Atom echo = Atom_Intern("echo", 4, 0);
    uint32_t flags = 0;
    // echo is a member of the instance's first list but not of this one, so it shows that a lookup
    // stays within the object's own list.
    EXPECT_EQ(SCRIPT_NOT_HELD, DomBinding_Of()->plugin_class.attributes(ctx_, child.index, echo, &flags));
    Atom_AddRef(echo, -1);
    EXPECT_EQ(0, DomBind_PluginObjectRecord(engine_, DocumentObject())) << "another class has no members";
    EXPECT_EQ(1, DomBind_PluginCheckObjects(engine_, DomBinding_Of()));
    EXPECT_EQ(1, DomBind_PluginCheckMembers(plugin_.child));
}

// Once the instance goes, its member-list objects have no members: nothing
// reaches the freed list (ASan watches), and the element keeps its DOM.
TEST_F(PluginMembersTest, MemberListObjectsAfterTheInstanceWent)
{
    LoadWithPlugin(std::string("<embed id=\"p\" type=\"") + kType + "\" src=\"movie.bin\">");
    ASSERT_EQ("", RunScript("p = document.getElementById('p'); kept = p.child; f = kept.ping;"));
    // Shows that the kept function works before the instance goes, and leaves one recorded call
    // for the final count to compare with.
    EXPECT_EQ("pong:1", Eval("f.call(kept, 1)"));
    ASSERT_NE(nullptr, plugin_.holder);
    // The order matters: the cached functions are released while both lists still exist, then the
    // holder is detached, and the second list is freed last.
    DomBind_PluginReleaseMembers(engine_, &plugin_.instance);
    plugin_.holder->instance = nullptr;
    delete[] plugin_.child;
    // Keeps TearDown from freeing the list a second time.
    plugin_.child = nullptr;
    EXPECT_EQ(1, DomBind_PluginCheckObjects(engine_, DomBinding_Of()));
    struct Case {
        const char *expression, *outcome;
    } cases[] = {
        {"typeof kept", "object"},
        {"kept.inner", "undefined"},
        {"kept.ping", "undefined"},
        {"'inner' in kept", "false"},
        {"(kept.inner = 5, kept.inner)", "undefined"},
        {"f.call(kept, 1)", "undefined"},
        {"typeof f", "function"},
        {"String(kept)", "[object Object]"},
        {"p.child", "undefined"},
        {"p.echo", "undefined"},
        {"p.id", "p"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.outcome, Eval(c.expression)) << c.expression;
    // Still the one call from before: f.call(kept, 1) gave undefined without reaching call_ping.
    EXPECT_EQ(1u, plugin_.ping_args.size());
}

// Collected, the object's record goes dead and leaves the binding, the
// list's cached methods are dropped and the scripting object is flagged
// released; a new read makes a new object.
TEST_F(PluginMembersTest, MemberListObjectFinalized)
{
    LoadWithPlugin(std::string("<embed id=\"p\" type=\"") + kType + "\" src=\"movie.bin\">");
    ASSERT_EQ("", RunScript("p = document.getElementById('p');"));
    EXPECT_EQ("pong:", Eval("p.child.ping()"));
    EXPECT_NE(nullptr, DomBinding_Of()->plugin_objects);
    EXPECT_NE(0, plugin_.child[1].function);
    // Afterwards the globals this test set hold the element but neither p.child nor its method,
    // unlike the tests that keep c or kept, so a full collection can take the object.
    ASSERT_EQ("", RunScript("r = null;"));
    Script_Collect(engine_, SCRIPT_COLLECT_FULL);
    EXPECT_EQ(nullptr, DomBinding_Of()->plugin_objects);
    // Index 1 is ping, the method of the second list; inner is a property and is read through its
    // getter.
    EXPECT_EQ(0, plugin_.child[1].function);
    EXPECT_EQ(1, plugin_.instance.released);
    EXPECT_EQ("pong:2", Eval("p.child.ping(2)"));
    EXPECT_EQ(1, DomBind_PluginCheckObjects(engine_, DomBinding_Of()));
}

}  // namespace
