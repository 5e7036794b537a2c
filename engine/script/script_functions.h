// script_functions.h: functions and calls. Script functions (a compiled
// code block closed over a scope chain) and native functions (a
// ScriptNativeDescriptor of the host or a built-in), the activations that
// hold a call's variables, arguments objects, scope chains, variable
// lookup, the Function constructor and Function.prototype, and the
// installers that turn method tables into lazily made native functions.
//
// Calls never recurse on the machine stack: a call operation only pushes a
// ScriptFrame, which the interpreter loop then runs. A native that calls
// script sets its stack's argument count and result slot, starts the call
// and returns; it is called again once the call has finished.
//
// Usage (a host calling a function object with two arguments):
//     Script_PushValue(ctx, stack, &a); Script_PushValue(ctx, stack, &b);
//     stack->argument_count = 2; stack->result_slot = -1;
//     if (!Script_Call(ctx, self, function, stack)) ... the error is in ctx ...
//
// Engine thread only.
#pragma once

#include <cstdint>

#include "script.h"
#include "script_code.h"
#include "script_objects.h"
#include "script_stacks.h"
#include "script_variables.h"

// Called once before the first call of a native in a frame:
// (ctx, this, callee, the frame's stack, the function object's extra word).
typedef void (*ScriptStartHook)(ScriptContextHandle ctx, int32_t self, int32_t callee,
                                ScriptValueStack *stack, intptr_t extra);

struct ScriptNativeDescriptor {
    const char *name;
    ScriptNative native;
    int32_t arity;
    ScriptStartHook start;  // or null
};

// Makes an object for a producer or a constructor row: (ctx, realm holder,
// generation) -> object with one host reference, or 0 with the context's
// error set.
typedef int32_t (*ScriptObjectMaker)(ScriptContextHandle ctx, int32_t holder, int32_t generation);

// Called after a constructor row was installed: (ctx, constructor, holder).
typedef void (*ScriptPostInstallHook)(ScriptContextHandle ctx, int32_t constructor, int32_t holder);

// A static method table row. The installer is the first word, so a row is
// itself the producer record of the delayed value that stands for it.
struct ScriptMethodRow {
    ScriptInstaller installer;      // Script_InstallMethod
    const char *name;
    int32_t name_length;
    uint32_t attributes;            // SCRIPT_ATTR_*; built-in rows SCRIPT_ATTR_HIDDEN
    ScriptNativeDescriptor descriptor;
};

// A constructor row: a method row with the constructor's prototype maker.
struct ScriptConstructorRow {
    ScriptMethodRow row;            // installer Script_InstallConstructorRow
    ScriptPostInstallHook post_install;  // or null
    ScriptObjectMaker make_prototype;
};

// The producer record of a delayed value made by a maker
// (Script_ProduceObject, Script_ProducePrototype).
struct ScriptProducer {
    ScriptInstaller installer;
    ScriptObjectMaker make;
};

// A chain being built: its first and last links.
struct ScriptScopeChain {
    HeapHandle head;
    HeapHandle tail;
};

// A variable reference as compiled: CODE_OP_* flags, the name, and the
// byte offset of the value in the activation's table (CODE_OP_SLOT).
struct ScriptVariableRef {
    int32_t flags;
    Atom atom;
    int32_t offset;
};

// Bounds.
enum : int32_t {
    // Arguments pushed by Function.prototype.apply: what the value stack can hold.
    SCRIPT_APPLY_MAX_ARGUMENTS = SCRIPT_STACK_MAX_BYTES / (int32_t)sizeof(ScriptValue),
    // Bytes of "function " + a native's name + "() { [native code] }".
    SCRIPT_NATIVE_NAME_MAX = 256,
};

// The class rows of this module.
extern const ScriptClass ScriptFunctionClass;        // script functions (id 7)
extern const ScriptClass ScriptNativeFunctionClass;  // native functions (id 8)
// Built-in functions that are no constructors (id 8, no construct operation).
extern const ScriptClass ScriptNativeMethodClass;
extern const ScriptClass ScriptActivationClass;      // activation with a variable table (id 6)
extern const ScriptClass ScriptArgumentsClass;       // arguments objects (id 5)

// ---------------------------------------------------------------------------
// Function objects

// A script function over code (taking a reference and attaching the
// block), closed over link (a reference taken) or, when null, over a new
// link to the realm's global object. One host reference for the caller;
// 0 with the context's error set.
int32_t Script_NewFunction(ScriptContextHandle ctx, int32_t holder, int32_t generation,
                           HeapHandle code, HeapHandle link);
// A native function of the descriptor. prototype: the object given as its
// "prototype" (gets "constructor"), or 0 for a delayed one. One host
// reference for the caller; 0 with the context's error set.
int32_t Script_NewNativeFunction(ScriptContextHandle ctx, int32_t holder, int32_t generation,
                                 int32_t prototype, int32_t zero,
                                 const ScriptNativeDescriptor *descriptor, intptr_t extra);
// A native function of the descriptor that is no constructor: no
// "prototype", and new on it throws a TypeError. One host reference for the
// caller; 0 with the context's error set.
int32_t Script_NewNativeMethod(ScriptContextHandle ctx, int32_t holder, int32_t generation,
                               const ScriptNativeDescriptor *descriptor, intptr_t extra);
// Compiles parameter and body text into a function of the kind (CODE_KIND_*)
// closed over link (the realm's global object when null).
int32_t Script_CompileFunction(ScriptContextHandle ctx, int32_t holder, int32_t generation,
                               HeapHandle link, const char *parameters, int32_t parameters_length,
                               const char *body, int32_t body_length, int32_t first_line,
                               int32_t kind, uint32_t flags);
// The flags word of a script function's code block, else 0.
uint32_t Script_CodeFlags(ScriptEngine *engine, int32_t function);
// A script function's code block (no reference taken), else null.
HeapHandle Script_FunctionCode(ScriptEngine *engine, int32_t function);
// A native function's descriptor and extra word, else null.
const ScriptNativeDescriptor *Script_NativeDescriptor(ScriptEngine *engine, int32_t function,
                                                      intptr_t *extra);

// Calls function with this = self and the last stack->argument_count values
// of stack as arguments: pushes the call's frame (the next-frame kind 6)
// -> 1, or 0 (a TypeError for a value that cannot be called, or the
// context's error).
int Script_Call(ScriptContextHandle ctx, int32_t self, int32_t function, ScriptValueStack *stack);

// The class operations of functions.
void Function_CallScript(ScriptContextHandle ctx, int32_t self, int32_t function,
                         ScriptValueStack *stack);
void Script_InvokeFunction(ScriptContextHandle ctx, int32_t self, int32_t function,
                           ScriptValueStack *stack);
void Function_ConstructScript(ScriptContextHandle ctx, int32_t self, int32_t function,
                              ScriptValueStack *stack);
void Function_ConstructNative(ScriptContextHandle ctx, int32_t self, int32_t function,
                              ScriptValueStack *stack);
int Function_HasInstance(ScriptContextHandle ctx, int32_t function, const ScriptValue *value);

// The Function constructor and Function.prototype's natives, and the rows
// the global object installs.
void Function_Construct(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Function_ToString(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Function_Call(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Function_Apply(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
extern const ScriptConstructorRow ScriptFunctionConstructorRow;
extern const ScriptMethodRow ScriptFunctionPrototypeMethods[];
extern const int32_t ScriptFunctionPrototypeMethodCount;

// ---------------------------------------------------------------------------
// Scope chains, activations, arguments, variables

// Adds a new link for object after the chain's tail (the chain's first
// link when empty) -> 1 / 0.
int Script_AppendScopeLink(ScriptScopeChain *chain, int32_t object);
// Adds delta to the first link's count; at zero frees it and walks down
// the chain while counts reach zero. The count left, or -1 when freed.
int32_t Script_ReleaseScopeChain(HeapHandle link, int32_t delta);
// Counts engines made (+1) and freed (-1); freed scope links are kept for
// reuse only while one lives, and freed when the last one goes.
void Script_NoteEngineLife(int32_t delta);

// An activation with a variable table for the code's variables: the
// context's most recently recycled one (reset), or a new one. One host
// reference; 0 with the context's error set.
int32_t Script_NewActivation(ScriptContextHandle ctx, HeapHandle code);
// The activation of a new call of code (plain when the code's activations
// escaped before), parameters bound from the last stack->argument_count
// values of the caller's stack, "arguments" delayed. One host reference.
int32_t Script_EnterActivation(ScriptContextHandle ctx, int32_t holder, ScriptValueStack *caller,
                               HeapHandle code);
// Declares the code's variables (undefined, not deletable) that the
// variable object does not hold yet, then its named nested function
// declarations as functions over link -> 1 / 0.
int Script_DeclareVariables(ScriptContextHandle ctx, int32_t variables, HeapHandle link,
                            HeapHandle code, int32_t holder);
// The arguments object of a call: the last caller->argument_count values of
// caller; parameters: the callee code's parameter names. One host reference.
int32_t Script_MakeArguments(ScriptContextHandle ctx, int32_t holder, int32_t generation,
                             const ScriptValueStack *caller, int32_t callee, int32_t activation,
                             const ScriptWordList *parameters);
// The producer of the delayed "arguments" variable (an installer).
int Script_ProduceArguments(ScriptContextHandle ctx, int32_t activation, Atom atom, void *record,
                            ScriptValue *value);
// Script_LookupVariable's way by name: through the scope chain from link.
int Script_LookupVariableByName(ScriptContextHandle ctx, HeapHandle link, Atom atom, ScriptValue *out);
// Reads a variable -> 1, or 0 (a ReferenceError "<name> is not defined."
// when no object of the chain holds it, or another error pending): a
// slot-resolved one (CODE_OP_SLOT) from the first link's table, else by
// name. The interpreter reads every name this way, so the slot read is
// inline. It reads in place, unlocked: copying a value allocates nothing,
// so the table stays put. A delayed value or an offset that names no cell
// goes the long way, by name.
inline int Script_LookupVariable(ScriptContextHandle ctx, HeapHandle link, const ScriptVariableRef *ref,
                                 ScriptValue *out)
{
    if ((ref->flags & CODE_OP_SLOT) && link) {
        HeapHandle table = static_cast<const ScriptScopeLink *>(link->block)->variables;
        const ScriptValue *v = table ? Script_VarValue(table, ref->offset) : nullptr;
        if (v && v->type != SCRIPT_DELAYED) {
            Script_CopyValue(v, out);
            return 1;
        }
    }
    return Script_LookupVariableByName(ctx, link, ref->atom, out);
}
// The call depth of an activation (frames under its call plus one), or 0.
int32_t Script_ActivationDepth(ScriptEngine *engine, int32_t activation);

// ---------------------------------------------------------------------------
// Installers, the Object constructor and Object.prototype

int Script_DefineMethods(ScriptContextHandle ctx, int32_t target, int32_t holder,
                         const ScriptMethodRow *rows, int32_t count);
int Script_DefineMethod(ScriptContextHandle ctx, int32_t target, int32_t holder,
                        const ScriptMethodRow *row);
// Puts a delayed value of the producer record under name (an installer's
// record: a method row, a constructor row or a ScriptProducer) -> 1 / 0.
int Script_DefineDelayed(ScriptContextHandle ctx, int32_t target, int32_t holder, Atom name,
                         const void *record, uint32_t attributes);
// The installers (ScriptInstaller). A method row makes a native function
// that is no constructor (Script_NewNativeMethod).
int Script_InstallMethod(ScriptContextHandle ctx, int32_t obj, Atom atom, void *record, ScriptValue *value);
int Script_InstallConstructorRow(ScriptContextHandle ctx, int32_t obj, Atom atom, void *record,
                                 ScriptValue *value);
int Script_ProduceObject(ScriptContextHandle ctx, int32_t obj, Atom atom, void *record, ScriptValue *value);
int Script_ProducePrototype(ScriptContextHandle ctx, int32_t obj, Atom atom, void *record,
                            ScriptValue *value);
// Makes the native constructor of row for an existing prototype and puts it
// on target under the row's name -> the constructor (no host reference) or 0.
int32_t Script_InstallConstructor(ScriptContextHandle ctx, int32_t target, int32_t holder,
                                  int32_t prototype, const ScriptConstructorRow *row);
// A plain object of the holder's realm (a ScriptObjectMaker).
int32_t Script_MakePlainObject(ScriptContextHandle ctx, int32_t holder, int32_t generation);

void Object_Construct(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Object_ToString(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Object_ValueOf(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Object_HasOwnProperty(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Object_IsPrototypeOf(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Object_PropertyIsEnumerable(ScriptContextHandle ctx, int32_t self, int32_t callee,
                                 ScriptValueStack *stack);
// The Object constructor's row (for Script_InstallConstructor: the global
// object makes Object.prototype itself) and Object.prototype's methods.
extern const ScriptConstructorRow ScriptObjectConstructorRow;
extern const ScriptMethodRow ScriptObjectPrototypeMethods[];
extern const int32_t ScriptObjectPrototypeMethodCount;

// Starts the call of function with this = self on the context's current
// value stack -> 1, or 0 after resetting the context (Script_ResetAfterError).
int Script_BeginCall(ScriptContextHandle ctx, int32_t self, int32_t function);
// The prototype of the realm's built-in constructor name: the realm's slot
// index (0 to 7) when set, else the global "name"'s "prototype", kept in
// that slot (index -1: none). No host reference; 0 when none.
int32_t Script_BuiltinPrototype(ScriptContextHandle ctx, int32_t holder, const char *name,
                                int32_t length, int32_t index);
// A context running the text compiled as a script function of the realm
// (kind and flags as for Script_Compile) with this = the first object of
// link, or the global object. Flag CODE_FROM_IMAGE (a precompiled image)
// is refused. Null on any failure, everything made freed again.
ScriptContextHandle Script_Prepare(ScriptRealmHandle realm, const char *source, int32_t length,
                                   int32_t first_line, int32_t kind, uint32_t flags, HeapHandle link);

// The realm of a holder object, or null.
ScriptRealmHandle Script_HolderRealm(ScriptEngine *engine, int32_t holder);

// Checks a function object's record: class, internal value, code block or
// descriptor, scope chain -> 1 sound / 0.
int Script_CheckFunction(ScriptEngine *engine, int32_t function);
// Checks an activation: flag, internal value, and for the table kind the
// table's cells (every live cell reachable from exactly its bucket) -> 1 / 0.
int Script_CheckActivation(ScriptEngine *engine, int32_t activation);
