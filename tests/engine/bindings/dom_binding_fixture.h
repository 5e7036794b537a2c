// dom_binding_fixture.h: a script engine with the built-in classes, one
// realm with its global object, and the engine's DomBinding over the real
// interface groups; host objects made by hand (a node-class object with
// host words and a binding record) and scripts run to their end.
#pragma once

#include <memory>
#include <string>

#include "engine/bindings/bindings.h"
#include "engine/script/script_code.h"
#include "engine/script/script_functions.h"
#include "engine/script/script_globals.h"
#include "engine/script/script_interpreter.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_registry.h"
#include "engine/script/script_strings.h"
#include "support/heap_count.h"
#include "support/test_host.h"

class DomBindingTest : public EngineTest {
protected:
    std::unique_ptr<ScriptEngine> engine_holder = std::make_unique<ScriptEngine>();
    ScriptEngine *engine = nullptr;
    ScriptRealmHandle realm = nullptr;
    ScriptContextHandle ctx = nullptr;   // the realm's set-up context, kept for natives made by the test
    std::unique_ptr<DomBinding> binding_holder = std::make_unique<DomBinding>();
    DomBinding *binding = nullptr;
    int32_t record = 0;                  // a binding record the test's host objects hold
    int64_t handles_before = 0;

    void SetUp() override
    {
        EngineTest::SetUp();
        handles_before = HeapHandlesInUse();
        engine = engine_holder.get();
        *engine = ScriptEngine{};
        Script_RegisterClasses(engine);
        ASSERT_EQ(1, Script_InternAtoms(engine));
        ASSERT_EQ(1, Script_InitEngine(engine));
        binding = binding_holder.get();
        InterfaceGroupSet groups;
        DomBind_DescribeGroups(&groups);
        ASSERT_EQ(1, DomBind_CreateEnvironment(binding, nullptr, &groups, nullptr, engine));
        ASSERT_EQ(binding, DomBind_Of(engine));
        realm = Script_NewRealm(engine, CHARSET_UTF8, 0);
        ASSERT_NE(nullptr, realm);
        ctx = Script_NewContext(realm);
        ASSERT_NE(nullptr, ctx);
        ASSERT_NE(0, Script_InitGlobals(realm, ctx));
        ASSERT_EQ(1, Script_AllocStack(ctx));
        // The view the host objects belong to: its store makes their
        // method functions and prototypes, the realm's host data names it.
        ASSERT_EQ(1, DomBind_InitDocument(&view, binding, engine, realm, nullptr, nullptr));
        ((ScriptRealm *)realm->block)->host_data = &view;
        record = DomBind_NewRecord(binding, nullptr);
        ASSERT_NE(0, record);
        DomBind_Record(binding, record)->db = &view;
    }
    void TearDown() override
    {
        // The view's objects turn inert, every object goes (finalizers reach
        // the binding), then the binding.
        DomBind_TeardownDocument(&view);
        Script_FreeEngine(engine);
        if (record)
            DomBind_ReleaseRecord(binding, record, -1);
        DomBind_FreeEnvironment(binding);
        Script_ReleaseAtoms(engine);
        EXPECT_EQ(1, Heap_Check());
        EXPECT_EQ(handles_before, HeapHandlesInUse()) << "the engine and binding left handles behind";
        EngineTest::TearDown();
    }

    int32_t Global() { return ((ScriptRealm *)realm->block)->global; }
    int32_t Holder() { return ((ScriptRealm *)realm->block)->holder; }

    // A host object of the row with the InterfaceId, holding one reference
    // on the test's record, kept alive by a host reference; put on the
    // global object under name when one is given.
    int32_t HostObject(int32_t iface, const ScriptClass *row = nullptr, const char *name = nullptr,
                       void *entry = nullptr)
    {
        int32_t obj = Script_NewObject(ctx, SCRIPT_GEN_OLD);
        EXPECT_NE(0, obj);
        Script_SetClass(engine, obj, row ? row : &binding->node_class);
        DomBind_ReleaseRecord(binding, record, 1);
        HostWords words = {nullptr, entry, record, iface};
        words.db = &view;
        DomBind_SetHostWords(engine, obj, &words);
        if (name)
            Put(name, Script_ObjectValue(engine, obj));
        return obj;
    }
    // A native function of the row under name on the global object.
    void PutNative(const char *name, const HostMethodRow *row, intptr_t extra = 0)
    {
        int32_t f = Script_NewNativeFunction(ctx, Holder(), SCRIPT_GEN_OLD, 0, 0, row, extra);
        ASSERT_NE(0, f);
        Put(name, Script_ObjectValue(engine, f));
        Script_RefObject(engine, f, -1);
    }
    void Put(const char *name, ScriptValue value)
    {
        ASSERT_EQ(1, Script_PutPropertyByName(ctx, Global(), name, (int32_t)strlen(name), &value, 0));
    }

    // Runs the script in a fresh context to its end; "" when it finished,
    // else "uncaught" or "fatal".
    std::string Run(const std::string &source)
    {
        ScriptContextHandle run = Script_Prepare(realm, source.data(), (int32_t)source.size(), 1,
                                                 CODE_KIND_SCRIPT, CODE_TOP_LEVEL, nullptr);
        if (!run)
            return "not compiled";
        int32_t answer;
        while ((answer = Script_Run(run, SCRIPT_RUN_BUDGET_MS)) == SCRIPT_RUN_SLICE_OVER) {
        }
        ScriptContext *c = (ScriptContext *)run->block;
        std::string outcome;
        if (answer == SCRIPT_RUN_FATAL || Script_IsFault(c->error_state))
            outcome = "fatal";
        else if (c->error_state == SCRIPT_STATE_PENDING || c->error_state == SCRIPT_STATE_CAUGHT)
            outcome = "uncaught " + ErrorText(c->completion);
        Script_FreeContext(run);
        return outcome;
    }
    // "name: message" of a thrown object (no script conversion runs).
    std::string ErrorText(const ScriptValue &thrown)
    {
        if (thrown.type != SCRIPT_OBJECT)
            return "(not an object)";
        return PropertyText(thrown.index, "name") + ": " + PropertyText(thrown.index, "message");
    }
    std::string PropertyText(int32_t obj, const char *name)
    {
        ScriptValue v;
        std::string text;
        if (Script_GetPropertyByName(ctx, obj, name, (int32_t)strlen(name), &v) == 1 && Script_IsString(v))
            text.assign(Script_StringBytes(v.string), (size_t)Script_StringLength(v.string));
        Script_ReleaseValue(&v);
        return text;
    }
    // The text of a global variable (strings as their bytes).
    std::string GlobalText(const char *name)
    {
        ScriptValue v;
        if (Script_GetPropertyByName(ctx, Global(), name, (int32_t)strlen(name), &v) != 1)
            return "<absent>";
        std::string text;
        if (Script_IsString(v)) {
            text.assign(Script_StringBytes(v.string), (size_t)Script_StringLength(v.string));
        } else if (v.type == SCRIPT_OBJECT) {
            text = "[object]";
        } else {
            text.resize((size_t)Script_ValueText(nullptr, &v));
            text.resize((size_t)Script_ValueText(text.data(), &v));
        }
        Script_ReleaseValue(&v);
        return text;
    }

    DocumentBinding view{};   // the view that made the host objects
};
