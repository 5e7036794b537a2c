// globals_support.h: realms with their global objects for the tests of the
// global functions and the Error family, and a native called on a frame
// built by hand the way the interpreter calls a native function.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "engine/script/script_globals.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_registry.h"
#include "engine/script/script_strings.h"
#include "script_support.h"

// What a native call ended with.
struct NativeOutcome {
    enum Kind { RESULT, THREW, FATAL, NOTHING } kind = NOTHING;
    ScriptValue value = Script_Undefined();  // RESULT: the value (objects keep no reference)
    std::string text;                        // RESULT: a string's bytes
    int32_t object = 0;                      // THREW: the thrown object
    int32_t code = -1;                       // THREW with the recording maker: the error code
    std::string message;                     // THREW with the recording maker: its message
};

class GlobalsFixture : public ScriptTest {
protected:
    // A realm of the charset (one per charset, made on first use).
    ScriptRealmHandle RealmOf(CharsetId charset)
    {
        for (ScriptRealmHandle r = engine->realms; r; r = ((ScriptRealm *)r->block)->next)
            if (((ScriptRealm *)r->block)->charset == charset)
                return r;
        return Script_NewRealm(engine, charset, 0);
    }

    // Calls native in a fresh context of the realm with the arguments, as
    // the interpreter calls a native function: the caller's result slot and
    // arguments, then the native's frame with copies of them. this and the
    // callee are given; allocation failures give FATAL.
    NativeOutcome CallIn(ScriptRealmHandle realm, ScriptNative native, const std::vector<ScriptValue> &args,
                         int32_t self = 0, int32_t callee = 0)
    {
        NativeOutcome o;
        o.kind = NativeOutcome::FATAL;
        ScriptContextHandle ctx = realm ? Script_NewContext(realm) : nullptr;
        if (!ctx)
            return o;
        ScriptContext *c = (ScriptContext *)Heap_Lock(ctx);
        ScriptValue slot = Script_Undefined();
        bool ready = Script_AllocStack(ctx) && Script_StackPush(&c->frame.stack, &slot, 1) >= 0;
        int32_t slot_index = c->frame.stack.top - 1;
        for (const ScriptValue &a : args)
            ready = ready && Script_PushValue(ctx, &c->frame.stack, &a) >= 0;
        ScriptFrame f = {};
        if (ready) {
            c->frame.stack.result_slot = slot_index - c->frame.stack.base;
            c->frame.stack.argument_count = (int32_t)args.size();
            c->frame.stack.call_shape = SCRIPT_CALL_PLAIN;
            f.stack = c->frame.stack;
            f.stack.base = f.stack.top;
            f.stack.argument_count = 0;
            f.stack.result_slot = -1;
            f.stack.conversion = 0;
            f.kind = SCRIPT_FRAME_CALL;
            f.instruction = -1;
            f.native = native;
            f.self = self;
            f.callee = callee;
            ready = Script_PushFrame(c, &f);
        }
        if (ready) {
            // The frame holds this and the callee as a pushed call does.
            Script_RefObject(engine, self, 1);
            Script_RefObject(engine, callee, 1);
        }
        for (const ScriptValue &a : args)
            ready = ready && Script_PushValue(ctx, &c->frame.stack, &a) >= 0;
        int32_t depth = c->frames.count;
        if (ready)
            native(ctx, self, callee, &c->frame.stack);
        o.kind = NativeOutcome::NOTHING;
        if (!ready || Script_IsFault(c->error_state)) {
            o.kind = NativeOutcome::FATAL;
        } else if (c->error_state == SCRIPT_STATE_PENDING) {
            o.kind = NativeOutcome::THREW;
            o.object = c->completion.type == SCRIPT_OBJECT ? c->completion.index : 0;
            if (const RecordedError *e = ErrorOf(c->completion)) {
                o.code = e->code;
                o.message = e->message;
            }
        } else if (c->frames.count < depth) {
            o.kind = NativeOutcome::RESULT;
            // Back in the base frame, the result stays the completion value.
            o.value = c->frames.count > 0 ? Script_StackValue(&c->frame.stack, slot_index) : c->completion;
            if (Script_IsString(o.value))
                o.text.assign(Script_StringBytes(o.value.string), (size_t)Script_StringLength(o.value.string));
        }
        Heap_Unlock(ctx);
        Script_FreeContext(ctx);
        return o;
    }
    NativeOutcome Call(ScriptNative native, CharsetId charset, const std::vector<ScriptValue> &args)
    {
        return CallIn(RealmOf(charset), native, args);
    }

    // A string argument; the test's strings are released at tear-down.
    ScriptValue Text(const std::string &bytes)
    {
        ScriptString s = Script_NewString(bytes.data(), (int32_t)bytes.size());
        EXPECT_NE(nullptr, s);
        strings_.push_back(s);
        return Script_StringValue(s);
    }
    void TearDown() override
    {
        for (ScriptString s : strings_)
            Script_ReleaseString(s, -1);
        while (engine->contexts)
            Script_FreeContext(engine->contexts);
        // Objects go with their classes' clean-up (code blocks, realms), as
        // the engine's teardown does.
        while (int32_t last = ListPool_Last(&engine->objects))
            Script_DestroyObject(engine, last);
        ScriptTest::TearDown();
    }

private:
    std::vector<ScriptString> strings_;
};
