// functions_fixture.h: a realm with its holder, global object and the
// Object and Function prototypes, a running context, hand-built code
// blocks, and a way to run a native on a frame of its own, for the tests
// of functions, calls and installers. The heap moves every unlocked block
// at each allocation while a test runs, so a pointer kept across an
// allocation shows.
#pragma once

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/script/script_code.h"
#include "engine/script/script_functions.h"
#include "engine/script/script_strings.h"
#include "engine/script/script_variables.h"
#include "script_support.h"

class FunctionsTest : public ScriptTest {
protected:
    ListPool pool{};  // the code blocks' word lists
    int32_t holder = 0, global = 0, object_proto = 0, function_proto = 0;
    ScriptContextHandle ctx = nullptr;
    ScriptContext *context = nullptr;
    std::vector<HeapHandle> codes;  // released at the end

    void SetUp() override
    {
        ScriptTest::SetUp();
        ASSERT_EQ(1, ListPool_Init(&pool, sizeof(ListLinks), SCRIPT_WORD_SIZE));
        holder = Script_NewRealmHolder(engine, realm);
        object_proto = NewPlain(0);
        function_proto = NewPlain(object_proto);
        global = NewPlain(object_proto);
        ScriptRealm *r = (ScriptRealm *)realm->block;
        r->prototypes[SCRIPT_PROTO_OBJECT] = object_proto;
        r->prototypes[SCRIPT_PROTO_FUNCTION] = function_proto;
        r->global = global;
        ctx = NewRunningContext();
        context = (ScriptContext *)Heap_Lock(ctx);
        HeapDebugMoveAll = 1;
    }
    void TearDown() override
    {
        HeapDebugMoveAll = 0;
        Heap_Unlock(ctx);
        Drop();
        while (engine->contexts)
            Script_FreeContext(engine->contexts);
        // Objects go with their finalize operations (code blocks, tables).
        while (int32_t last = ListPool_Last(&engine->objects))
            Script_DestroyObject(engine, last);
        for (HeapHandle code : codes)
            CodeBlock_AddRef(code, -1);
        HandleArray_FreeAll(&pool.pages);
        Heap_Free(pool.pages.table);
        ScriptTest::TearDown();
    }

    // A plain object kept alive by one host reference.
    int32_t NewPlain(int32_t prototype)
    {
        int32_t obj = Script_AllocObject(engine, SCRIPT_GEN_OLD);
        Script_SetClass(engine, obj, &ScriptObjectClass);
        Script_SetPrototype(engine, obj, prototype);
        return obj;
    }
    // An atom whose reference the test keeps until the end.
    Atom A(const char *text)
    {
        Atom atom = Atom_Intern(text, (int32_t)strlen(text), 0);
        atoms.push_back(atom);
        return atom;
    }
    // A finished-looking code block of the kind with the names given.
    HeapHandle Code(int32_t kind, const std::vector<const char *> &parameters,
                    const std::vector<const char *> &variables = {}, const char *name = nullptr)
    {
        HeapHandle code = CodeBlock_New(&pool, nullptr, kind, 0);
        EXPECT_NE(nullptr, code);
        CodeBlock *b = (CodeBlock *)Heap_Lock(code);
        for (const char *p : parameters)
            Script_WordListAppend(&b->parameters, (uintptr_t)Atom_Intern(p, (int32_t)strlen(p), 0));
        for (const char *v : variables)
            Script_WordListAppend(&b->variables, (uintptr_t)Atom_Intern(v, (int32_t)strlen(v), 0));
        if (name)
            b->name = Atom_Intern(name, (int32_t)strlen(name), 0);
        b->flags |= CODE_FINISHED;
        Heap_Unlock(code);
        codes.push_back(code);
        return code;
    }
    // Adds a nested block to code (the parent takes the test's reference).
    void Nest(HeapHandle code, HeapHandle inner)
    {
        CodeBlock *b = (CodeBlock *)Heap_Lock(code);
        Script_WordListAppend(&b->nested, (uintptr_t)inner);
        Heap_Unlock(code);
        codes.erase(std::find(codes.begin(), codes.end(), inner));
    }
    int32_t CodeRefs(HeapHandle code) { return ((CodeBlock *)code->block)->refs; }
    uint32_t CodeFlags(HeapHandle code) { return ((CodeBlock *)code->block)->flags; }
    int32_t Refs(int32_t obj) { return Script_RefObject(engine, obj, 0); }
    HeapHandle ScopeLinkOf(int32_t obj)
    {
        ScriptObject *record = Script_LockObject(engine, obj);
        HeapHandle link = record->scope_chain;
        Script_UnlockObject(engine, obj);
        return link;
    }
    const ScriptClass *ClassOf(int32_t obj) { return Script_ObjectClass(engine, obj); }

    // Pushes values on the current frame as the arguments of the next call,
    // below them a result slot.
    void Arguments(std::initializer_list<ScriptValue> values)
    {
        ScriptValueStack &s = context->frame.stack;
        ScriptValue slot = Script_Undefined();
        Script_StackPush(&s, &slot, 1);
        s.result_slot = s.top - 1 - s.base;
        for (const ScriptValue &v : values)
            ASSERT_GE(Script_PushValue(ctx, &s, &v), 0);
        s.argument_count = (int32_t)values.size();
        s.call_shape = SCRIPT_CALL_PLAIN;
    }
    // Property read through the chain (the value's references are the test's).
    ScriptValue Get(int32_t obj, const char *name)
    {
        ScriptValue v;
        Script_GetPropertyByName(ctx, obj, name, (int32_t)strlen(name), &v);
        values.push_back(v);
        return v;
    }
    // The attributes of an own property entry in the property table, or -1.
    int64_t EntryAttributes(int32_t obj, const char *name)
    {
        struct R {
            static void Copy(ScriptPropertyEntry *e, void *a) { *(uint32_t *)a = e->attributes; }
        };
        uint32_t attributes = 0;
        Atom atom = A(name);
        return Script_LookupEntry(engine, obj, atom, R::Copy, &attributes) ? (int64_t)attributes : -1;
    }
    int32_t EntryType(int32_t obj, const char *name)
    {
        struct R {
            static void Copy(ScriptPropertyEntry *e, void *a) { *(int32_t *)a = e->value.type; }
        };
        int32_t type = -1;
        Script_LookupEntry(engine, obj, A(name), R::Copy, &type);
        return type;
    }
    std::string Text(const ScriptValue &v)
    {
        if (!Script_IsString(v))
            return "<not a string>";
        return std::string(Script_StringBytes(v.string), (size_t)Script_StringLength(v.string));
    }
    ScriptValue Str(const char *text)
    {
        ScriptValue v = Script_StringValue(Script_NewString(text, (int32_t)strlen(text)));
        values.push_back(v);
        return v;
    }
    ScriptValue Obj(int32_t obj) { return Script_ObjectValue(engine, obj); }

    // A native function of the descriptor in the realm.
    int32_t Native(const ScriptNativeDescriptor *descriptor, int32_t prototype = 0)
    {
        int32_t f = Script_NewNativeFunction(ctx, holder, SCRIPT_GEN_OLD, prototype, 0, descriptor, 0);
        EXPECT_NE(0, f);
        return f;
    }
    // Calls a native as the interpreter would: its frame pushed by
    // Script_Call, then the native run on it until it completes or starts
    // a call (answering whether it completed). The result lands in the
    // caller's result slot, read by Result().
    bool RunNative(int32_t self, int32_t function, std::initializer_list<ScriptValue> args)
    {
        Arguments(args);
        caller_depth = context->frames.count;
        EXPECT_EQ(1, Script_Call(ctx, self, function, &context->frame.stack));
        ScriptFrame &f = context->frame;
        f.native(ctx, f.self, f.callee, &f.stack);
        return context->frames.count == caller_depth;
    }
    // Runs the native of the current frame again (after a nested call).
    bool RerunNative()
    {
        ScriptFrame &f = context->frame;
        f.native(ctx, f.self, f.callee, &f.stack);
        return context->frames.count == caller_depth;
    }
    // The result of a call that returned: in the caller's result slot, or,
    // when the caller is the base frame, the context's completion value.
    ScriptValue Result()
    {
        if (context->frames.count == 0)
            return context->completion;
        ScriptValueStack &s = context->frame.stack;
        return Script_StackValue(&s, s.base + s.result_slot);
    }
    const RecordedError *Thrown() { return ErrorOf(context->completion); }

    int32_t caller_depth = 0;
    std::vector<Atom> atoms;
    std::vector<ScriptValue> values;

    // Releases what the helpers kept.
    void Drop()
    {
        for (ScriptValue &v : values)
            Script_ReleaseValue(&v);
        values.clear();
        for (Atom atom : atoms)
            Atom_AddRef(atom, -1);
        atoms.clear();
    }
};
