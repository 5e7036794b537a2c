// script_support.h: an engine, a realm and contexts for the script tests,
// with an error maker that records each thrown error's code and text.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "engine/script/script.h"
#include "support/test_host.h"

// What the recording error maker made for an object.
struct RecordedError {
    int32_t code;
    std::string message;
    int32_t line;
};

inline std::map<int32_t, RecordedError> &RecordedErrors()
{
    static std::map<int32_t, RecordedError> errors;
    return errors;
}

inline const char *RecordingClassName(ScriptEngine *, int32_t) { return "Recording"; }

inline const ScriptClass &RecordingClass()
{
    static ScriptClass cls = [] {
        ScriptClass c = ScriptInertClass;
        c.id = SCRIPT_CLASS_ERROR;
        c.name = RecordingClassName;
        return c;
    }();
    return cls;
}

inline int32_t RecordingErrorMaker(ScriptContextHandle ctx, int32_t code, const char *message,
                                   int32_t length, int32_t line)
{
    ScriptEngine *engine = ((ScriptContext *)ctx->block)->engine;
    int32_t obj = Script_AllocObject(engine, SCRIPT_GEN_YOUNG);
    if (!obj)
        return 0;
    Script_SetClass(engine, obj, &RecordingClass());
    RecordedErrors()[obj] = {code, message ? std::string(message, (size_t)length) : std::string(), line};
    return obj;
}

// A started test host with an engine and one realm.
class ScriptTest : public EngineTest {
protected:
    std::unique_ptr<ScriptEngine> engine_holder;
    ScriptEngine *engine = nullptr;
    ScriptRealmHandle realm = nullptr;

    void SetUp() override
    {
        EngineTest::SetUp();
        RecordedErrors().clear();
        engine_holder = std::make_unique<ScriptEngine>();
        engine = engine_holder.get();
        *engine = ScriptEngine{};
        ASSERT_EQ(1, Script_InternAtoms(engine));
        ASSERT_EQ(1, Script_InitEngine(engine));
        engine->make_error = RecordingErrorMaker;
        // These tests judge what runs print, not how long they take: on a
        // loaded machine the run's time limit would end the longer ones.
        // Tests of the limit set their own.
        engine->run_time_limit_ms = 0;
        realm = Script_NewRealm(engine, 0, 0);
        ASSERT_NE(nullptr, realm);
    }
    void TearDown() override
    {
        // Contexts, then every object through its finalize, then the realms.
        Script_FreeEngine(engine);
        Script_ReleaseAtoms(engine);
        EngineTest::TearDown();
    }

    // A context with its value stack; the record stays locked for the
    // test's direct use until the context is freed.
    ScriptContextHandle NewRunningContext()
    {
        ScriptContextHandle ctx = Script_NewContext(realm);
        EXPECT_NE(nullptr, ctx);
        EXPECT_EQ(1, Script_AllocStack(ctx));
        return ctx;
    }
    static ScriptContext *Ctx(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }

    const RecordedError *ErrorOf(const ScriptValue &value)
    {
        if (value.type != SCRIPT_OBJECT)
            return nullptr;
        auto it = RecordedErrors().find(value.index);
        return it == RecordedErrors().end() ? nullptr : &it->second;
    }
};
