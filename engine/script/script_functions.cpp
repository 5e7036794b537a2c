// script_functions.cpp: script and native function objects, their class
// operations (call, construct, has-instance, "arguments"), Script_Call,
// and the natives of the Function constructor and Function.prototype.
#include <cstring>

#include "script_code.h"
#include "script_compiler.h"
#include "script_functions.h"
#include "script_numbers.h"
#include "script_strings.h"

namespace {

// Script functions keep a code block and a scope chain in their object record, while native ones
// keep a descriptor and an extra integer; class tables send get, call, construct and mark to the
// right routine. Calling a function does not run its body here: it prepares a frame above the
// caller's stack and pushes it, and the body runs once that frame is current. References are added
// for a frame only after the push succeeds, and error paths undo just what was taken before. The
// call and apply natives therefore run twice, once to start the inner call and once to collect its
// result, with the phase kept in their frame.
constexpr int32_t ELEMENT = (int32_t)sizeof(ScriptValue);
constexpr int32_t LITERAL = 1;  // the terminator of a literal's size

// Phases of Function.prototype.call and apply (state word 1 of their frame).
enum : intptr_t {
    // Has to be zero, because Script_InvokeFunction pushes frames with all state words cleared.
    PHASE_START = 0,
    PHASE_CALLED = 1,
};

ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }

const char *function_name(ScriptEngine *, int32_t) { return "Function"; }
const char *function_type(ScriptEngine *, int32_t) { return "function"; }

// The delayed "prototype" of functions: a plain object whose
// "constructor" points back at the function.
const ScriptProducer PrototypeProducer = {Script_ProducePrototype, Script_MakePlainObject};

// Finds a built-in prototype through the realm of the holder object; 0 means that the holder has
// no realm or that the slot is still empty.
int32_t realm_prototype(ScriptEngine *engine, int32_t holder, int32_t slot)
{
    ScriptRealmHandle realm = Script_HolderRealm(engine, holder);
    return realm ? ((ScriptRealm *)realm->block)->prototypes[slot] : 0;
}

// The global object of the holder's realm, without a reference taken; 0 when there is no realm.
int32_t realm_global(ScriptEngine *engine, int32_t holder)
{
    ScriptRealmHandle realm = Script_HolderRealm(engine, holder);
    return realm ? ((ScriptRealm *)realm->block)->global : 0;
}

// The realm holder of a function object of either kind.
int32_t holder_of(ScriptEngine *engine, int32_t function) { return Script_InternalValue(engine, function).index; }

bool is_arguments(ScriptEngine *engine, Atom atom) { return atom == engine->atoms[SCRIPT_ATOM_ARGUMENTS]; }

// Gives -1 for an object without a class, which the comparisons with known class ids then reject.
int32_t class_id(ScriptEngine *engine, int32_t obj)
{
    const ScriptClass *cls = Script_ObjectClass(engine, obj);
    return cls ? (int32_t)cls->id : -1;
}

// Any class with a call operation counts, not just the function classes in this file.
bool callable(ScriptEngine *engine, int32_t obj)
{
    const ScriptClass *cls = Script_ObjectClass(engine, obj);
    return cls && cls->call;
}

// A frame's stack view starting at the caller's top.
ScriptValueStack stack_above(const ScriptValueStack *caller)
{
    ScriptValueStack s{};
    s.block = caller->block;
    s.element_size = ELEMENT;
    // The new frame shares the caller's stack block and begins empty where the caller's values
    // end. With a caller top of 12, the first value pushed goes to slot 12, and popping back to
    // the base restores the caller's view.
    s.base = s.top = caller->top;
    s.argument_count = 0;
    // A negative slot asks for no result, so a frame must set result_slot itself before it makes a
    // call whose result it wants.
    s.result_slot = -1;
    s.call_shape = SCRIPT_CALL_PLAIN;
    s.conversion = 0;
    return s;
}

int32_t next_frame_kind(ScriptContextHandle ctx)
{
    // Anything other than a construct request becomes a plain call, so a leftover value cannot
    // give the frame a block kind.
    int32_t kind = ((ScriptContext *)ctx->block)->next_frame_kind;
    return kind == SCRIPT_FRAME_CONSTRUCT ? SCRIPT_FRAME_CONSTRUCT : SCRIPT_FRAME_CALL;
}

// Frees a function that failed half made (nothing else refers to it yet).
int32_t discard(ScriptEngine *engine, int32_t obj)
{
    Script_DestroyObject(engine, obj);
    return 0;
}

// ---- class operations

int function_get(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out)
{
    ScriptContext *context = (ScriptContext *)ctx->block;
    ScriptEngine *engine = context->engine;
    // Only "arguments" is special; other names take the default lookup.
    if (!is_arguments(engine, atom))
        return Script_DefaultGet(ctx, obj, atom, out);
    // Inside a running call of this function: its arguments object.
    int32_t variables = context->frame.callee == obj ? context->frame.variables : 0;
    // Only the current frame is looked at, so the arguments object is visible just while this
    // function's own frame is on top.
    if (variables) {
        const ScriptClass *cls = Script_ObjectClass(engine, variables);
        ScriptValue v = Script_Undefined();
        if (cls && cls->get && cls->get(ctx, variables, atom, &v) == 1) {
            // The value is either handed to the caller or released here; a null out asks only
            // whether the property exists.
            if (out)
                *out = v;
            else
                Script_ReleaseValue(&v);
            return 1;
        }
    }
    // Outside a call the property still exists, with the value null, hence the result 1.
    if (out)
        *out = Script_Null();
    return 1;
}

int native_get(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out)
{
    // A native function has no activation to take an arguments object from, so the answer is null
    // even while it runs.
    if (!is_arguments(engine_of(ctx), atom))
        return Script_DefaultGet(ctx, obj, atom, out);
    if (out)
        *out = Script_Null();
    return 1;
}

int function_has_own(ScriptContextHandle ctx, int32_t obj, Atom atom, int zero)
{
    // Agrees with the two get operations above, which report "arguments" as present in every case.
    return is_arguments(engine_of(ctx), atom) ? 1 : Script_DefaultHasOwn(ctx, obj, atom, zero);
}

void function_finalize(ScriptEngine *engine, int32_t obj)
{
    ScriptObject *record = Script_LockObject(engine, obj);
    if (!record)
        return;
    // The handle is taken out of the record under the lock and cleared, so the function's
    // reference on the code can be dropped only once. The type test keeps other contents of the
    // field from being treated as code.
    HeapHandle code = record->internal.type == SCRIPT_FUNCTION_TAG ? record->internal.handle : nullptr;
    record->internal.handle = nullptr;
    Script_UnlockObject(engine, obj);
    if (code)
        CodeBlock_AddRef(code, -1);
}

void function_mark(ScriptEngine *engine, int32_t obj)
{
    ScriptObject *record = Script_LockObject(engine, obj);
    if (!record)
        return;
    // The fields are copied out and the record unlocked before marking, which may visit many other
    // objects.
    ScriptValue internal = record->internal;
    HeapHandle link = record->scope_chain;
    Script_UnlockObject(engine, obj);
    if (internal.type == SCRIPT_FUNCTION_TAG && internal.handle)
        CodeBlock_MarkObjects(engine, internal.handle);
    if (internal.index)
        Script_MarkObject(engine, internal.index);
    // The objects of the chain it closes over live through the function.
    for (; link; link = ((ScriptScopeLink *)link->block)->next)
        Script_MarkObject(engine, ((ScriptScopeLink *)link->block)->object);
}

void native_mark(ScriptEngine *engine, int32_t obj)
{
    // Only the holder is marked. In a native function internal.handle carries a plain integer,
    // which must not be followed as a heap handle.
    int32_t holder = Script_InternalValue(engine, obj).index;
    if (holder)
        Script_MarkObject(engine, holder);
}

// Copies the last `count` values below the caller's top onto s (references
// taken) -> true, or false with every copy popped again.
bool push_arguments(ScriptContextHandle ctx, ScriptValueStack *s, const ScriptValueStack *caller,
                    int32_t count)
{
    // With a caller top of 12 and a count of 3, slots 9, 10 and 11 are copied in that order. The
    // target begins at or above the caller's top, so the source values are not overwritten.
    int32_t first = caller->top - count;
    for (int32_t i = 0; i < count; i++) {
        ScriptValue v = Script_StackValue(const_cast<ScriptValueStack *>(caller), first + i);
        if (Script_PushValue(ctx, s, &v) < 0) {
            Script_PopValues(s, s->top - s->base);
            return false;
        }
    }
    return true;
}

// The this object of call and apply: argument 0 as an object, or the
// global object of the method's own realm for undefined and null. One
// host reference; 0 with the context's error set.
int32_t this_argument(ScriptContextHandle ctx, int32_t callee, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    // The realm comes from the call or apply method itself, not from the function being called.
    int32_t holder = holder_of(engine, callee);
    ScriptValue arg;
    Script_ArgCopy(stack, 0, &arg);
    if (arg.type == SCRIPT_UNDEFINED || arg.type == SCRIPT_NULL) {
        int32_t global = realm_global(engine, holder);
        // The reference matches the one that comes with a converted object, so start_call can drop
        // it the same way in both cases.
        Script_RefObject(engine, global, 1);
        return global;
    }
    return Script_ToObject(ctx, holder, SCRIPT_GEN_YOUNG, &arg);
}

// Phase 0 of call and apply once the arguments are in place: argument 0
// is the this object, the rest the arguments; the result comes back into
// argument 0.
void start_call(ScriptContextHandle ctx, int32_t function, int32_t callee, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    // Called without arguments, the method still needs slot 0, both as the this value and as the
    // place for the result.
    if (stack->top - stack->base == 0) {
        ScriptValue undefined = Script_Undefined();
        if (Script_StackPush(stack, &undefined, 1) < 0) {
            Script_SetOutOfMemory(ctx);
            return;
        }
    }
    int32_t self = this_argument(ctx, callee, stack);
    ScriptContext *context = (ScriptContext *)ctx->block;
    // A zero self alone is not a failure, since a realm may yield no global object; only an
    // exception or a fault stops the call.
    if (!self && (context->flags & (SCRIPT_CTX_EXCEPTION | SCRIPT_CTX_FAULT)))
        return;
    // Slot 0 is the this value and is not counted: for f.call(o, 1, 2) the stack holds three
    // values and argument_count is 2.
    stack->argument_count = stack->top - stack->base - 1;
    stack->call_shape = SCRIPT_CALL_PLAIN;
    // The unwinder pops the arguments and writes the result over slot 0, which is where
    // finish_call looks for it.
    stack->result_slot = 0;
    // The call pushes a new frame over this one: the phase is saved first.
    context->frame.state[0] = PHASE_CALLED;
    // On success this only pushes the callee's frame. The method's native is entered again after
    // the callee has returned, and finds PHASE_CALLED.
    Script_Call(ctx, self, function, stack);
    // A pushed frame has taken its own reference on self, and a failed call needs none.
    Script_RefObject(engine, self, -1);
}

// Phase 1 of call and apply: the call's result is argument 0.
void finish_call(ScriptContextHandle ctx, ScriptValueStack *stack)
{
    ScriptValue result;
    Script_ArgCopy(stack, 0, &result);
    Script_SetResult(ctx, &result);
}

// Reads the frame on top, so it is valid only at the start of the native, before a call puts
// another frame there.
intptr_t phase_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->frame.state[0]; }

}  // namespace

// The entries are positional and must follow the field order of ScriptClass. This is the only one
// of the three tables with a finalizer, because only script functions own a code reference.
const ScriptClass ScriptFunctionClass = {
    SCRIPT_CLASS_FUNCTION, function_name, function_type, function_get, Script_PutProperty,
    Script_DefaultIsReadOnly, function_has_own, Script_DefaultDelete, Script_DefaultToPrimitive,
    nullptr, Script_DefaultEnumerate, function_finalize, Function_ConstructScript,
    Function_CallScript, Function_HasInstance, nullptr, function_mark, Script_DefaultApply,
    nullptr, nullptr, nullptr,
};

// Differs from the script class in how it gets "arguments", calls, constructs and marks; there is
// no finalizer because the descriptor is not owned.
const ScriptClass ScriptNativeFunctionClass = {
    SCRIPT_CLASS_NATIVE_FUNCTION, function_name, function_type, native_get, Script_PutProperty,
    Script_DefaultIsReadOnly, function_has_own, Script_DefaultDelete, Script_DefaultToPrimitive,
    nullptr, Script_DefaultEnumerate, nullptr, Function_ConstructNative, Script_InvokeFunction,
    Function_HasInstance, nullptr, native_mark, Script_DefaultApply, nullptr, nullptr, nullptr,
};

// The same as the table above except for an empty construct entry, so built-in methods can be
// called but not constructed.
const ScriptClass ScriptNativeMethodClass = {
    SCRIPT_CLASS_NATIVE_FUNCTION, function_name, function_type, native_get, Script_PutProperty,
    Script_DefaultIsReadOnly, function_has_own, Script_DefaultDelete, Script_DefaultToPrimitive,
    nullptr, Script_DefaultEnumerate, nullptr, nullptr, Script_InvokeFunction,
    Function_HasInstance, nullptr, native_mark, Script_DefaultApply, nullptr, nullptr, nullptr,
};

// ---------------------------------------------------------------------------
// Function objects

int32_t Script_NewFunction(ScriptContextHandle ctx, int32_t holder, int32_t generation,
                           HeapHandle code, HeapHandle link)
{
    ScriptEngine *engine = engine_of(ctx);
    // Either way the function ends up owning one reference on its chain: an added one on the given
    // chain, or the first one on a new link to the realm's global object. The failure path below
    // gives it back.
    if (link) {
        Script_ReleaseScopeChain(link, 1);
    } else {
        link = Script_NewScopeLink(realm_global(engine, holder), nullptr);
        if (!link) {
            Script_SetOutOfMemory(ctx);
            return 0;
        }
    }
    int32_t obj = Script_NewObject(ctx, generation);
    if (!obj) {
        Script_ReleaseScopeChain(link, -1);
        return 0;
    }
    // The tag tells finalize, mark and Script_FunctionCode that the handle really is a code block;
    // index holds the realm holder.
    ScriptValue internal = Script_Undefined();
    internal.type = SCRIPT_FUNCTION_TAG;
    internal.handle = code;
    internal.index = holder;
    // The function keeps its own reference on the code, and the caller still has to drop the one
    // it came with. Attaching sets the state that Script_CheckFunction later insists on.
    CodeBlock_AddRef(code, 1);
    CodeBlock_Attach(code);
    ScriptObject *record = Script_LockObject(engine, obj);
    record->cls = &ScriptFunctionClass;
    record->internal = internal;
    record->scope_chain = link;
    Script_UnlockObject(engine, obj);
    Script_SetPrototype(engine, obj, realm_prototype(engine, holder, SCRIPT_PROTO_FUNCTION));
    // The function now refers to every object on its chain, and each of them is noted, not just
    // the innermost. A link without an object is skipped.
    for (HeapHandle at = link; at; at = ((ScriptScopeLink *)at->block)->next)
        if (int32_t target = ((ScriptScopeLink *)at->block)->object)
            Script_NoteReference(engine, obj, nullptr, target);
    // The script-visible length is the number of declared parameters: function (a, b) {} gives 2.
    int32_t parameters = ((CodeBlock *)code->block)->parameters.count;
    ScriptValue length = Script_Int(parameters);
    // "prototype" is only registered with its producer here, while "length" is stored at once. If
    // either step fails, the half-made function is destroyed and the result is 0.
    if (!Script_DefineDelayed(ctx, obj, holder, engine->atoms[SCRIPT_ATOM_PROTOTYPE], &PrototypeProducer,
                              SCRIPT_ATTR_PERMANENT) ||
        !Script_PutProperty(ctx, obj, engine->atoms[SCRIPT_ATOM_LENGTH], &length,
                            SCRIPT_ATTR_READ_ONLY | SCRIPT_ATTR_HIDDEN | SCRIPT_ATTR_PERMANENT))
        return discard(engine, obj);
    return obj;
}

namespace {

// A native function object of the class with its "length": 0 when it
// cannot be made.
int32_t new_native(ScriptContextHandle ctx, int32_t holder, int32_t generation, const ScriptClass *cls,
                   const ScriptNativeDescriptor *descriptor, intptr_t extra)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t obj = Script_NewObject(ctx, generation);
    if (!obj)
        return 0;
    // The value's fields are reused: extra points to the descriptor and handle carries the
    // caller's integer. The descriptor is not copied, so it must outlive the function.
    ScriptValue internal = Script_Undefined();
    internal.type = SCRIPT_PRIVATE_NATIVE;
    internal.extra = const_cast<ScriptNativeDescriptor *>(descriptor);
    internal.handle = reinterpret_cast<HeapHandle>(extra);
    internal.index = holder;
    ScriptObject *record = Script_LockObject(engine, obj);
    record->cls = cls;
    record->internal = internal;
    Script_UnlockObject(engine, obj);
    // The Function prototype itself is made before the realm's slot holds it.
    int32_t own = realm_prototype(engine, holder, SCRIPT_PROTO_FUNCTION);
    // The fallback to the Object prototype matters only while the realm is being built.
    Script_SetPrototype(engine, obj, own ? own : realm_prototype(engine, holder, SCRIPT_PROTO_OBJECT));
    ScriptValue length = Script_Int(descriptor->arity);
    if (!Script_PutProperty(ctx, obj, engine->atoms[SCRIPT_ATOM_LENGTH], &length,
                            SCRIPT_ATTR_READ_ONLY | SCRIPT_ATTR_HIDDEN | SCRIPT_ATTR_PERMANENT))
        return discard(engine, obj);
    return obj;
}

}  // namespace

int32_t Script_NewNativeMethod(ScriptContextHandle ctx, int32_t holder, int32_t generation,
                               const ScriptNativeDescriptor *descriptor, intptr_t extra)
{
    // Methods made this way get a "length" but no "prototype" property.
    return new_native(ctx, holder, generation, &ScriptNativeMethodClass, descriptor, extra);
}

int32_t Script_NewNativeFunction(ScriptContextHandle ctx, int32_t holder, int32_t generation,
                                 int32_t prototype, int32_t, const ScriptNativeDescriptor *descriptor,
                                 intptr_t extra)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t obj = new_native(ctx, holder, generation, &ScriptNativeFunctionClass, descriptor, extra);
    if (!obj)
        return 0;
    // Script can neither change, list nor delete a constructor's "prototype".
    const uint32_t fixed = SCRIPT_ATTR_READ_ONLY | SCRIPT_ATTR_HIDDEN | SCRIPT_ATTR_PERMANENT;
    Atom name = engine->atoms[SCRIPT_ATOM_PROTOTYPE];
    // Without a given prototype object, one is produced later on demand, as for script functions.
    if (!prototype)
        return Script_DefineDelayed(ctx, obj, holder, name, &PrototypeProducer, fixed) ? obj
                                                                                      : discard(engine, obj);
    // Links the two both ways: the function's "prototype" is fixed, while the "constructor" on the
    // prototype is merely hidden and stays writable.
    ScriptValue p = Script_ObjectValue(engine, prototype);
    ScriptValue back = Script_ObjectValue(engine, obj);
    if (!Script_PutProperty(ctx, obj, name, &p, fixed) ||
        !Script_PutProperty(ctx, prototype, engine->atoms[SCRIPT_ATOM_CONSTRUCTOR], &back, SCRIPT_ATTR_HIDDEN))
        return discard(engine, obj);
    return obj;
}

uint32_t Script_CodeFlags(ScriptEngine *engine, int32_t function)
{
    // Gives 0 for anything that is not a script function, which looks the same as code with no
    // flags set.
    HeapHandle code = Script_FunctionCode(engine, function);
    return code ? ((CodeBlock *)code->block)->flags : 0;
}

HeapHandle Script_FunctionCode(ScriptEngine *engine, int32_t function)
{
    // Returns null for native functions and other objects. The handle is borrowed, so a caller
    // that keeps it must add its own reference.
    if (class_id(engine, function) != (int32_t)SCRIPT_CLASS_FUNCTION)
        return nullptr;
    ScriptValue v = Script_InternalValue(engine, function);
    return v.type == SCRIPT_FUNCTION_TAG ? v.handle : nullptr;
}

const ScriptNativeDescriptor *Script_NativeDescriptor(ScriptEngine *engine, int32_t function,
                                                      intptr_t *extra)
{
    // *extra is written only on success, so a caller must look at the returned pointer before
    // using it.
    if (class_id(engine, function) != (int32_t)SCRIPT_CLASS_NATIVE_FUNCTION)
        return nullptr;
    ScriptValue v = Script_InternalValue(engine, function);
    if (v.type != SCRIPT_PRIVATE_NATIVE)
        return nullptr;
    if (extra)
        *extra = reinterpret_cast<intptr_t>(v.handle);
    return (const ScriptNativeDescriptor *)v.extra;
}

int Script_CheckFunction(ScriptEngine *engine, int32_t function)
{
    ScriptObject *record = Script_LockObject(engine, function);
    if (!record)
        return 0;
    // Works on a copy, so the object is unlocked before any of the early returns.
    ScriptObject r = *record;
    Script_UnlockObject(engine, function);
    // Compares the class address rather than the id, because the two native tables share one id.
    if (r.cls == &ScriptFunctionClass) {
        if (r.internal.type != SCRIPT_FUNCTION_TAG || !r.internal.handle || !r.scope_chain)
            return 0;
        // Live script code needs at least one reference and must have been attached by
        // Script_NewFunction.
        const CodeBlock *code = (const CodeBlock *)r.internal.handle->block;
        if (code->refs < 1 || !(code->flags & CODE_ATTACHED))
            return 0;
        // Every link of the chain is held.
        for (HeapHandle at = r.scope_chain; at; at = ((ScriptScopeLink *)at->block)->next)
            if (((ScriptScopeLink *)at->block)->refs < 1)
                return 0;
        return 1;
    }
    // Native functions close over nothing, so a scope chain on one means a damaged record.
    if (r.cls == &ScriptNativeFunctionClass || r.cls == &ScriptNativeMethodClass)
        return r.internal.type == SCRIPT_PRIVATE_NATIVE && r.internal.extra && !r.scope_chain;
    return 0;
}

// ---------------------------------------------------------------------------
// Calls

int Script_Call(ScriptContextHandle ctx, int32_t self, int32_t function, ScriptValueStack *stack)
{
    ScriptContext *context = (ScriptContext *)Heap_Lock(ctx);
    ScriptEngine *engine = context->engine;
    // Set on each plain call, so that a construct request left from earlier does not turn this
    // call's frame into a constructor's.
    context->next_frame_kind = SCRIPT_FRAME_CALL;
    int32_t before = context->frames.count;
    const ScriptClass *cls = Script_ObjectClass(engine, function);
    // The context is unlocked before the error is thrown, which keeps locks and unlocks paired on
    // this path.
    if (!cls || !cls->call) {
        Heap_Unlock(ctx);
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return 0;
    }
    cls->call(ctx, self, function, stack);
    // Returns 1 when the callee left a frame to run: 4 saved frames before and 5 after. With 0
    // there is nothing to run, either because the call failed or because the class finished
    // without a frame.
    int pushed = context->frames.count > before;
    Heap_Unlock(ctx);
    return pushed;
}

void Function_CallScript(ScriptContextHandle ctx, int32_t self, int32_t function, ScriptValueStack *caller)
{
    ScriptContext *context = (ScriptContext *)Heap_Lock(ctx);
    ScriptEngine *engine = context->engine;
    if (ScriptObject *record = Script_LockObject(engine, self)) {
        record->flags &= ~SCRIPT_OBJ_TEMP_WRAPPER;  // it escapes into the callee
        Script_UnlockObject(engine, self);
    }
    // The record is used without a null check, so function must be a live script function; the
    // class table ensures that for calls made through it.
    ScriptObject *record = Script_LockObject(engine, function);
    HeapHandle code = record->internal.handle;
    int32_t holder = record->internal.index;
    HeapHandle chain = record->scope_chain;
    Script_UnlockObject(engine, function);
    // All fields start at zero, so execution begins at instruction 0 with no exit function and no
    // flags.
    ScriptFrame frame{};
    frame.stack = stack_above(caller);
    // These are plain copies for now. The references behind self, callee and code are added only
    // after the push.
    frame.self = self;
    frame.callee = function;
    frame.callee_holder = holder;
    frame.code = code;
    frame.kind = next_frame_kind(ctx);
    int32_t kind = ((CodeBlock *)code->block)->kind;
    HeapHandle link = nullptr;
    int32_t variables = 0;
    if (kind == CODE_KIND_SCRIPT) {
        // Top-level code declares its variables directly on the this object and runs on the
        // function's own chain, with no new link.
        variables = self;
        Script_RefObject(engine, self, 1);
        link = chain;
        Script_ReleaseScopeChain(link, 1);
    } else if (kind == CODE_KIND_FUNCTION || kind == CODE_KIND_EXPRESSION) {
        // Each call of a function gets its own activation for its variables, placed in front of
        // the chain the function closed over.
        variables = Script_EnterActivation(ctx, holder, caller, code);
        if (variables) {
            link = Script_NewScopeLink(variables, chain);
            if (link) {
                const ScriptClass *cls = Script_ObjectClass(engine, variables);
                ((ScriptScopeLink *)link->block)->variables =
                    cls->variable_table ? cls->variable_table(engine, variables) : nullptr;
            } else {
                Script_SetOutOfMemory(ctx);
            }
        }
    } else {
        Script_SetOutOfMemory(ctx);  // eval code runs only for the frame that asked for it
    }
    frame.variables = variables;
    frame.scope = link;
    // The order matters: declaring needs the link, and the push comes last because after it the
    // frame owns everything. A failure at any step gives back only the link and the variables, the
    // two things taken so far.
    if (!link || !Script_DeclareVariables(ctx, variables, link, code, holder) ||
        !Script_PushFrame(context, &frame)) {
        if (link)
            Script_ReleaseScopeChain(link, -1);
        if (variables)
            Script_RefObject(engine, variables, -1);
        Heap_Unlock(ctx);
        return;
    }
    // These match what Script_ReleaseCallFrame drops when the call ends: one reference each on the
    // code, the callee and self.
    CodeBlock_AddRef(code, 1);
    Script_RefObject(engine, function, 1);
    Script_RefObject(engine, self, 1);
    Heap_Unlock(ctx);
}

void Script_InvokeFunction(ScriptContextHandle ctx, int32_t self, int32_t function, ScriptValueStack *caller)
{
    ScriptContext *context = (ScriptContext *)Heap_Lock(ctx);
    ScriptEngine *engine = context->engine;
    const ScriptNativeDescriptor *descriptor = Script_NativeDescriptor(engine, function, nullptr);
    ScriptFrame frame{};
    frame.stack = stack_above(caller);
    // A native gets its own copies of the arguments, so it may push, convert or drop them without
    // disturbing the caller's values.
    if (!descriptor || !push_arguments(ctx, &frame.stack, caller, caller->argument_count)) {
        if (!descriptor)
            Script_SetOutOfMemory(ctx);
        Heap_Unlock(ctx);
        return;
    }
    frame.self = self;
    frame.callee = function;
    frame.callee_holder = holder_of(engine, function);
    frame.native = descriptor->native;
    // There is no script code behind the frame, so there is no instruction position.
    frame.instruction = -1;
    frame.kind = next_frame_kind(ctx);
    bool lent = false;
    if (ScriptObject *record = Script_LockObject(engine, self)) {
        // A temporary string wrapper can be lent to one native at a time. The frame flag makes
        // Script_ReleaseCallFrame return it to the cache when the call ends.
        if ((record->flags & SCRIPT_OBJ_TEMP_WRAPPER) && !(record->flags & SCRIPT_OBJ_WRAPPER_IN_USE)) {
            record->flags |= SCRIPT_OBJ_WRAPPER_IN_USE;
            frame.flags |= SCRIPT_FRAME_LENT_WRAPPER;
            lent = true;
        }
        Script_UnlockObject(engine, self);
    }
    // Without a frame nobody else would clean up, so the argument copies are popped and the
    // wrapper's mark is taken back, but only if this call set it.
    if (!Script_PushFrame(context, &frame)) {
        Script_PopValues(&frame.stack, frame.stack.top - frame.stack.base);
        if (lent)
            if (ScriptObject *record = Script_LockObject(engine, self)) {
                record->flags &= ~SCRIPT_OBJ_WRAPPER_IN_USE;
                Script_UnlockObject(engine, self);
            }
        Heap_Unlock(ctx);
        return;
    }
    // Dropped again by Script_ReleaseCallFrame when the frame goes.
    Script_RefObject(engine, function, 1);
    Script_RefObject(engine, self, 1);
    Heap_Unlock(ctx);
}

namespace {

// Construct: a new object whose prototype is the function's "prototype"
// when that is an object, then the call with it as this.
void construct(ScriptContextHandle ctx, int32_t function, ScriptValueStack *stack, ScriptNative call)
{
    ScriptEngine *engine = engine_of(ctx);
    // The new object starts with what the holder's realm gives it and keeps that if the function's
    // "prototype" is not an object.
    int32_t obj = Script_NewObjectFrom(ctx, holder_of(engine, function), SCRIPT_GEN_YOUNG);
    if (!obj)
        return;
    ScriptValue prototype;
    Script_GetProperty(ctx, function, engine->atoms[SCRIPT_ATOM_PROTOTYPE], &prototype);
    if (prototype.type == SCRIPT_OBJECT)
        Script_SetPrototype(engine, obj, prototype.index);
    Script_ReleaseValue(&prototype);
    // Pushes the frame without running the body. The frame's kind comes from
    // context->next_frame_kind, which must already ask for a construct; unwind_call then returns
    // this object if the body does not return one itself.
    call(ctx, obj, function, stack);
    // A pushed frame holds its own reference on the object; after a failed call, this gives up the
    // creation reference.
    Script_RefObject(engine, obj, -1);
}

}  // namespace

void Function_ConstructScript(ScriptContextHandle ctx, int32_t, int32_t function, ScriptValueStack *stack)
{
    construct(ctx, function, stack, Function_CallScript);
}

void Function_ConstructNative(ScriptContextHandle ctx, int32_t, int32_t function, ScriptValueStack *stack)
{
    construct(ctx, function, stack, Script_InvokeFunction);
}

int Function_HasInstance(ScriptContextHandle ctx, int32_t function, const ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    // A primitive is never an instance, and this is settled before "prototype" is read.
    if (value->type != SCRIPT_OBJECT)
        return 0;
    ScriptValue prototype;
    Script_GetProperty(ctx, function, engine->atoms[SCRIPT_ATOM_PROTOTYPE], &prototype);
    if (prototype.type != SCRIPT_OBJECT) {
        Script_ReleaseValue(&prototype);
        Script_ThrowFormat(ctx, SCRIPT_TYPE_ERROR,
                           "Right operand %s of the 'instanceof' operator is not an object.", "prototype");
        return 0;
    }
    // Only the links above the value are compared, not the value itself. If object 7 has prototype
    // 5, which has prototype 3, a function whose "prototype" is 3 matches on the second step.
    int32_t at = value->index;
    // A chain is acyclic; the live count bounds the walk all the same.
    for (int32_t steps = 0; steps <= engine->live_count && at; steps++) {
        ScriptObject *record = Script_LockObject(engine, at);
        if (!record)
            break;
        int32_t next = record->prototype;
        Script_UnlockObject(engine, at);
        if (next && next == prototype.index)
            return 1;
        at = next;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Function.prototype

void Function_ToString(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    ScriptEngine *engine = engine_of(ctx);
    if (HeapHandle code = Script_FunctionCode(engine, self)) {
        ScriptString text = Function_SourceText(code);
        if (!text) {
            Script_SetOutOfMemory(ctx);
            return;
        }
        // The local reference on the text is dropped once the result has been set.
        ScriptValue v = Script_StringValue(text);
        Script_SetResult(ctx, &v);
        Script_ReleaseValue(&v);
        return;
    }
    if (const ScriptNativeDescriptor *descriptor = Script_NativeDescriptor(engine, self, nullptr)) {
        static const char prefix[] = "function ";
        static const char suffix[] = "() { [native code] }";
        // Room for both literals and the longest name; each sizeof counts a terminator that is not
        // copied, so two bytes stay spare.
        char text[sizeof prefix + SCRIPT_NATIVE_NAME_MAX + sizeof suffix];
        int32_t length = (int32_t)sizeof prefix - LITERAL;
        std::memcpy(text, prefix, (size_t)length);
        const char *name = descriptor->name ? descriptor->name : "";
        // A longer name is cut to SCRIPT_NATIVE_NAME_MAX, and a null name becomes an empty one.
        int32_t n = (int32_t)strnlen(name, SCRIPT_NATIVE_NAME_MAX);
        std::memcpy(text + length, name, (size_t)n);
        length += n;
        std::memcpy(text + length, suffix, sizeof suffix - LITERAL);
        length += (int32_t)sizeof suffix - LITERAL;
        // The length is passed because the text has no terminator. For "call" it is 9 + 4 + 20 =
        // 33.
        Script_ReturnString(ctx, text, length);
        return;
    }
    // Being callable is not enough: an object that is neither a script nor a native function has
    // no text to give.
    Script_ThrowInappropriate(ctx, self);
}

void Function_Call(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack)
{
    // Here self is the function to be called and callee is the call method itself. The second
    // entry only passes the result on.
    if (phase_of(ctx) == PHASE_CALLED) {
        finish_call(ctx, stack);
        return;
    }
    if (!callable(engine_of(ctx), self)) {
        Script_ThrowInappropriate(ctx, self);
        return;
    }
    start_call(ctx, self, callee, stack);
}

void Function_Apply(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    // Tested before anything else, because on the second entry slot 0 holds the result and the
    // argument list has been used up.
    if (phase_of(ctx) == PHASE_CALLED) {
        finish_call(ctx, stack);
        return;
    }
    if (!callable(engine, self)) {
        Script_ThrowInappropriate(ctx, self);
        return;
    }
    // Makes sure argument 1 can be read even when the script passed fewer than two.
    if (!Script_SetArgCount(stack, 2)) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    ScriptValue list;
    Script_ArgCopy(stack, 1, &list);
    if (list.type == SCRIPT_UNDEFINED || list.type == SCRIPT_NULL) {
        // With no list, only the this value is left, and the function is called without arguments.
        Script_SetArgCount(stack, 1);
        start_call(ctx, self, callee, stack);
        return;
    }
    int32_t id = list.type == SCRIPT_OBJECT ? class_id(engine, list.index) : -1;
    // Only real arrays and arguments objects are accepted; an object that merely has a "length" is
    // a type error.
    if (id != (int32_t)SCRIPT_CLASS_ARRAY && id != (int32_t)SCRIPT_CLASS_ARGUMENTS) {
        Script_ThrowFormat(ctx, SCRIPT_TYPE_ERROR, "Second argument of 'apply' is not an Array object.",
                           nullptr);
        return;
    }
    int32_t array = list.index;
    Script_RefObject(engine, array, 1);  // it leaves the stack while its elements are read
    // Leaves just the this value on the stack, so elements pushed next land where start_call
    // expects arguments. For f.apply(o, [1, 2]) the stack becomes o, 1, 2.
    Script_DropTop(stack);
    ScriptValue length;
    Script_GetProperty(ctx, array, engine->atoms[SCRIPT_ATOM_LENGTH], &length);
    ScriptValue number;
    Script_ToNumberValue(&length, ((ScriptContext *)ctx->block)->realm, &number);
    Script_ReleaseValue(&length);
    uint32_t count = Script_ClampCount(&number, UINT32_MAX);
    // Checked before the first element is pushed, so an oversized list is refused whole instead of
    // filling the stack. It is reported as out of memory.
    bool ok = count <= (uint32_t)SCRIPT_APPLY_MAX_ARGUMENTS;
    if (!ok)
        Script_SetOutOfMemory(ctx);
    for (uint32_t i = 0; ok && i < count; i++) {
        ScriptValue element;
        Script_GetElement(ctx, array, (int32_t)i, &element);
        ScriptContext *context = (ScriptContext *)ctx->block;
        // Reading an element can raise an error, so the flags are tested before the value is
        // pushed, and the loop ends at the first failure.
        ok = !(context->flags & (SCRIPT_CTX_EXCEPTION | SCRIPT_CTX_FAULT)) &&
             Script_PushValue(ctx, stack, &element) >= 0;
        // The local copy is released whether or not the push worked.
        Script_ReleaseValue(&element);
    }
    // Reached on success and failure alike, which balances the reference taken before the list
    // left the stack.
    Script_RefObject(engine, array, -1);
    if (ok)
        start_call(ctx, self, callee, stack);
}

void Function_Construct(ScriptContextHandle ctx, int32_t, int32_t callee, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t count = stack->top - stack->base;
    // Every argument is converted before anything is made: a conversion
    // may start a call, after which this native runs again from the start.
    ScriptString parameters = nullptr;
    // The last argument is the body and the ones before it are parameters. For Function("a", "b",
    // "return a + b") count is 3, so values 0 to 1 are joined into "a,b" and value 2 is the body.
    if (count > 1) {
        parameters = Script_JoinValues(ctx, stack, 0, count - 2, ",", 1);
        if (!parameters)
            return;
    }
    // With no arguments index 0 is asked for, and the missing value gives an empty body.
    ScriptString body = Script_ArgStringOrEmpty(ctx, stack, count > 0 ? count - 1 : 0);
    if (!body) {
        if (parameters)
            Script_ReleaseString(parameters, -1);
        return;
    }
    // The body needs a reference of its own during compilation, while the joined parameters
    // already came with one. Both are locked because the compiler is given raw pointers to their
    // bytes.
    Script_ReleaseString(body, 1);
    Heap_Lock(body);
    if (parameters)
        Heap_Lock(parameters);
    // The null scope link makes Script_NewFunction start from the global object, so the new
    // function does not see the local variables of the code that created it.
    int32_t function = Script_CompileFunction(
        ctx, holder_of(engine, callee), SCRIPT_GEN_YOUNG, nullptr,
        parameters ? Script_StringBytes(parameters) : "", parameters ? Script_StringLength(parameters) : 0,
        Script_StringBytes(body), Script_StringLength(body), 1, CODE_KIND_FUNCTION, 0);
    Heap_Unlock(body);
    Script_ReleaseString(body, -1);
    if (parameters) {
        Heap_Unlock(parameters);
        Script_ReleaseString(parameters, -1);
    }
    if (!function)
        return;
    // The result is set first and the creation reference dropped afterwards, so the function is
    // never without a holder in between.
    Script_ReturnObject(ctx, function);
    Script_RefObject(engine, function, -1);
}

int32_t Script_CompileFunction(ScriptContextHandle ctx, int32_t holder, int32_t generation,
                               HeapHandle link, const char *parameters, int32_t parameters_length,
                               const char *body, int32_t body_length, int32_t first_line,
                               int32_t kind, uint32_t flags)
{
    // No function object is made when compiling fails; the result is then 0.
    HeapHandle code = Script_Compile(ctx, parameters, parameters_length, body, body_length, first_line,
                                     kind, flags);
    if (!code)
        return 0;
    int32_t function = Script_NewFunction(ctx, holder, generation, code, link);
    // Script_NewFunction has taken its own reference, so the compiler's is dropped here. If no
    // function could be made, this leaves none behind from this routine.
    CodeBlock_AddRef(code, -1);
    return function;
}


// The length comes from sizeof, so name must be a string literal; a char pointer would give the
// size of the pointer.
#define FUNCTION_ROW(name, native, arity) \
    {Script_InstallMethod, name, (int32_t)sizeof name - 1, SCRIPT_ATTR_HIDDEN, {name, native, arity, nullptr}}

// The last number of a row is the arity, which new_native publishes as the method's "length".
const ScriptMethodRow ScriptFunctionPrototypeMethods[] = {
    FUNCTION_ROW("toString", Function_ToString, 0),
    FUNCTION_ROW("call", Function_Call, 1),
    FUNCTION_ROW("apply", Function_Apply, 2),
};
// Computed from the table, so a new row is counted without a change here.
const int32_t ScriptFunctionPrototypeMethodCount =
    (int32_t)(sizeof ScriptFunctionPrototypeMethods / sizeof ScriptFunctionPrototypeMethods[0]);

// The 8 is the length of "Function" and must follow the name if it changes. The arity 1 becomes
// the constructor's "length".
const ScriptConstructorRow ScriptFunctionConstructorRow = {
    {Script_InstallConstructorRow, "Function", 8, SCRIPT_ATTR_HIDDEN, {"Function", Function_Construct, 1, nullptr}},
    nullptr,
    Script_MakePlainObject,
};
