// script_registry.h: the built-in class registry and the Error family.
//
// Every built-in class, method table and constructor row is constant data.
// The registry is one constant record of pointers to those tables and
// their row counts; Script_RegisterClasses points an engine at it (and at
// the error and wrapper makers the built-ins provide) before the engine's
// atoms and tables are made. Tables that no module provides yet are null
// with count 0: their globals read undefined until they exist.
//
// Error objects (class id 4, "Error") have the prototype of the global
// constructor of their code in their realm. Error prototypes are made on
// first use of their constructor; the six derived ones inherit from
// Error.prototype, which holds "toString".
#pragma once

#include <cstdint>

#include "script.h"
#include "script_functions.h"

// A method table: rows and their count.
struct ScriptMethodTable {
    const ScriptMethodRow *rows;
    int32_t count;
};

// The registry, in its fixed order. Null pointers and empty tables stand
// for built-ins not present yet.
struct ScriptBuiltinRegistry {
    const ScriptClass *realm_holder_class;

    const ScriptClass *array_class;
    ScriptMethodTable array_methods;
    const ScriptConstructorRow *array_constructor;

    const ScriptClass *boolean_class;
    ScriptMethodTable boolean_methods;
    const ScriptConstructorRow *boolean_constructor;

    const ScriptClass *date_class;
    ScriptMethodTable date_statics;          // "parse", "UTC"
    ScriptMethodTable date_methods;
    const ScriptConstructorRow *date_constructor;

    const ScriptClass *error_class;
    ScriptMethodTable error_methods;         // Error.prototype: "toString"
    const ScriptConstructorRow *error_constructors;  // by error code
    int32_t error_constructor_count;

    const ScriptClass *arguments_class;
    const void *arguments_producer;          // producer record of the "arguments" variable

    const ScriptClass *activation_class;     // with a variable table
    const ScriptClass *plain_activation_class;

    const ScriptClass *function_class;
    const ScriptClass *native_function_class;
    ScriptMethodTable function_methods;      // Function.prototype
    const ScriptNativeDescriptor *function_prototype;  // "prototype": each realm's Function prototype
    const ScriptConstructorRow *function_constructor;

    ScriptMethodTable global_functions;

    const ScriptClass *math_class;
    ScriptMethodTable math_methods;
    const ScriptProducer *math_producer;

    const ScriptClass *number_class;
    ScriptMethodTable number_methods;
    const ScriptConstructorRow *number_constructor;

    const ScriptClass *object_class;
    const ScriptConstructorRow *object_constructor;
    const ScriptProducer *prototype_producer;  // a function's delayed "prototype"
    ScriptMethodTable object_methods;          // Object.prototype

    const ScriptClass *regexp_class;
    ScriptMethodTable regexp_methods;
    const ScriptConstructorRow *regexp_constructor;

    const ScriptClass *string_class;
    ScriptMethodTable string_statics;        // "fromCharCode"
    ScriptMethodTable string_methods;
    const ScriptConstructorRow *string_constructor;

    const ScriptClass *inert_class;
};

extern const ScriptBuiltinRegistry ScriptBuiltins;

// Points the engine at the registry, fills its class slots and its error
// maker. Runs once per engine, before Script_InternAtoms; cannot fail.
void Script_RegisterClasses(ScriptEngine *engine);

// Checks a registry: every present table has rows with names, natives and
// installers, every present class its id in its slot -> 1 sound / 0.
int Script_CheckRegistry(const ScriptBuiltinRegistry *registry);

// ---------------------------------------------------------------------------
// The Error family

// The Error class (id 4): the default operations.
extern const ScriptClass ScriptErrorClass;
extern const ScriptConstructorRow ScriptErrorConstructorRows[SCRIPT_ERROR_CODES];
extern const ScriptMethodRow ScriptErrorPrototypeMethods[];
extern const int32_t ScriptErrorPrototypeMethodCount;

// The constructor name of an error code and its length; 0 (and null) for
// codes outside SCRIPT_ERROR to SCRIPT_URI_ERROR.
int32_t Error_NameOfCode(int32_t code, const char **name);
// A new error object of the code in the holder's realm (young generation,
// no own properties) with one host reference for the caller; 0 in the
// out-of-memory state.
int32_t Script_NewError(ScriptContextHandle ctx, int32_t holder, int32_t code);
// The engine's error maker (ScriptEngine::make_error): Script_NewError in
// the context's realm with "message" (and for a SyntaxError "lineNumber").
int32_t Error_MakeThrown(ScriptContextHandle ctx, int32_t code, const char *message, int32_t length,
                         int32_t line);
// The constructors: the same called or with new.
void Error_Construct(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack,
                     int32_t code);
// The prototype of the code's constructor in the holder's realm, made in
// the generation -> object with one host reference, or 0 (dropped).
int32_t Error_MakePrototype(ScriptContextHandle ctx, int32_t holder, int32_t generation, int32_t code);
// Error.prototype.toString and its text: name ": " message.
void Error_ToString(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
ScriptString Error_ToText(ScriptContextHandle ctx, int32_t obj);
