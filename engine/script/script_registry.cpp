// script_registry.cpp: the one registry of built-in tables and the engine's
// registration.
//
// A null entry stands for a built-in no module provides; Script_InitGlobals
// skips its global, which then reads undefined.
#include "script_registry.h"

#include "script_array.h"
#include "script_date.h"
#include "script_globals.h"
#include "script_number_objects.h"
#include "script_objects.h"
#include "script_regexp.h"
#include "script_string_objects.h"

namespace {

// The producer record of a function's delayed "prototype" object.
const ScriptProducer FunctionPrototypeProducer = {Script_ProducePrototype, Script_MakePlainObject};
// The producer record of the delayed "arguments" variable.
const ScriptInstaller ArgumentsVariableProducer[1] = {Script_ProduceArguments};

}  // namespace

// The initializer is positional, so entries must keep the member order of ScriptBuiltinRegistry.
// Neighbouring members often share a type, so two swapped class pointers still compile;
// class_sound catches such a swap by id, except between the two activation classes, which are both
// expected to carry SCRIPT_CLASS_ACTIVATION. Row counts such as ScriptRegExpPrototypeMethodCount
// are extern constants of other files, so they need constant initializers there to have their
// values when this record is filled.
const ScriptBuiltinRegistry ScriptBuiltins = {
    &ScriptRealmHolderClass,
    &ScriptArrayClass, {ScriptArrayPrototypeMethods, ScriptArrayPrototypeMethodCount},
    &ScriptArrayConstructorRow,
    &ScriptBooleanClass,
    {ScriptBooleanPrototypeMethods, ScriptBooleanPrototypeMethodCount},
    &ScriptBooleanConstructorRow,
    &DateObjClass, {DateObjStatics, DateObjStaticCount}, {DateObjMethods, DateObjMethodCount},
    &DateObjConstructorRow,                         // Date
    &ScriptErrorClass,
    {ScriptErrorPrototypeMethods, ScriptErrorPrototypeMethodCount},
    ScriptErrorConstructorRows,
    SCRIPT_ERROR_CODES,
    &ScriptArgumentsClass,
    ArgumentsVariableProducer,
    &ScriptActivationClass,
    &ScriptPlainActivationClass,
    &ScriptFunctionClass,
    &ScriptNativeFunctionClass,
    {ScriptFunctionPrototypeMethods, ScriptFunctionPrototypeMethodCount},
    &ScriptFunctionPrototypeDescriptor,
    &ScriptFunctionConstructorRow,
    {ScriptGlobalFunctionRows, ScriptGlobalFunctionCount},
    &ScriptMathClass,
    {ScriptMathMethods, ScriptMathMethodCount},
    &ScriptMathProducer,
    &ScriptNumberClass,
    {ScriptNumberPrototypeMethods, ScriptNumberPrototypeMethodCount},
    &ScriptNumberConstructorRow,
    &ScriptObjectClass,
    &ScriptObjectConstructorRow,
    &FunctionPrototypeProducer,
    {ScriptObjectPrototypeMethods, ScriptObjectPrototypeMethodCount},
    &ScriptRegExpClass,
    {ScriptRegExpPrototypeMethods, ScriptRegExpPrototypeMethodCount},
    &ScriptRegExpConstructorRow,
    &ScriptStringClass, {ScriptStringStaticMethods, ScriptStringStaticMethodCount},
    {ScriptStringPrototypeMethods, ScriptStringPrototypeMethodCount}, &ScriptStringConstructorRow,
    &ScriptInertClass,
};

void Script_RegisterClasses(ScriptEngine *engine)
{
    const ScriptBuiltinRegistry *r = &ScriptBuiltins;
    engine->builtins = r;
    // plain_activation_class is left out because it shares its id with activation_class and one
    // slot holds one class; it stays reachable through engine->builtins.
    const ScriptClass *classes[] = {r->object_class,    r->array_class,     r->boolean_class,
                                    r->date_class,      r->error_class,     r->arguments_class,
                                    r->activation_class, r->function_class, r->native_function_class,
                                    r->math_class,      r->number_class,    r->regexp_class,
                                    r->string_class,    r->inert_class,     r->realm_holder_class};
    // The slot comes from the class's own id, so the order of the list does not matter. A null
    // entry leaves its slot as it was, and the id test keeps the write from going past the realm
    // holder's slot.
    for (const ScriptClass *cls : classes)
        if (cls && cls->id <= SCRIPT_CLASS_REALM_HOLDER)
            engine->classes[cls->id] = cls;
    // These two makers are set directly and are not part of the registry record, so
    // Script_CheckRegistry does not cover them.
    engine->make_error = Error_MakeThrown;
    engine->make_wrapper = Script_WrapPrimitive;
}

namespace {

// An absent table must be null with count 0, and a present one needs at least one row: {null, 3}
// and {rows, 0} both answer 0.
int table_sound(const ScriptMethodTable &table)
{
    if (!table.rows)
        return table.count == 0;
    for (int32_t i = 0; i < table.count; i++) {
        const ScriptMethodRow &row = table.rows[i];
        // name_length is only tested to be positive, not compared with the text, so each table
        // must keep the two in step itself.
        if (!row.installer || !row.name || row.name_length <= 0 || !row.descriptor.native)
            return 0;
    }
    // A zero or negative count skips the loop above and is turned down here.
    return table.count > 0;
}

// A null row passes as an absent built-in; a present one must also be able to make its prototype.
int constructor_sound(const ScriptConstructorRow *row)
{
    return !row || (row->row.installer && row->row.name && row->row.descriptor.native && row->make_prototype);
}

// Compares the class's own id with the one its registry member stands for, so an array class
// placed in date_class answers 0.
int class_sound(const ScriptClass *cls, uint32_t id) { return !cls || cls->id == id; }

}  // namespace

// Works on the record passed in and touches no engine, so it can run before registration. It stops
// at the first failure and does not tell which entry failed.
int Script_CheckRegistry(const ScriptBuiltinRegistry *r)
{
    const ScriptMethodTable tables[] = {r->array_methods,   r->boolean_methods, r->date_statics,
                                        r->date_methods,    r->error_methods,   r->function_methods,
                                        r->global_functions, r->math_methods,   r->number_methods,
                                        r->object_methods,  r->regexp_methods,  r->string_statics,
                                        r->string_methods};
    for (const ScriptMethodTable &t : tables)
        if (!table_sound(t))
            return 0;
    const ScriptConstructorRow *rows[] = {r->array_constructor,  r->boolean_constructor, r->date_constructor,
                                          r->number_constructor, r->object_constructor,  r->regexp_constructor,
                                          r->string_constructor};
    for (const ScriptConstructorRow *row : rows)
        if (!constructor_sound(row))
            return 0;
    // Rows are read before the count is compared with SCRIPT_ERROR_CODES, so error_constructors
    // must hold at least error_constructor_count rows. These are rows in an array, not pointers,
    // so none can be left out as null.
    for (int32_t code = 0; code < r->error_constructor_count; code++)
        if (!constructor_sound(&r->error_constructors[code]))
            return 0;
    // Unlike the classes, which may be null, the full set of error constructors and the Function
    // prototype descriptor are required. A count of 0 passes the loop above but fails here. The
    // pointer test must stay ahead of the read of native.
    return r->error_constructor_count == SCRIPT_ERROR_CODES && r->function_prototype &&
           r->function_prototype->native && class_sound(r->object_class, SCRIPT_CLASS_OBJECT) &&
           class_sound(r->array_class, SCRIPT_CLASS_ARRAY) && class_sound(r->boolean_class, SCRIPT_CLASS_BOOLEAN) &&
           class_sound(r->date_class, SCRIPT_CLASS_DATE) && class_sound(r->error_class, SCRIPT_CLASS_ERROR) &&
           class_sound(r->arguments_class, SCRIPT_CLASS_ARGUMENTS) &&
           class_sound(r->activation_class, SCRIPT_CLASS_ACTIVATION) &&
           class_sound(r->plain_activation_class, SCRIPT_CLASS_ACTIVATION) &&
           class_sound(r->function_class, SCRIPT_CLASS_FUNCTION) &&
           class_sound(r->native_function_class, SCRIPT_CLASS_NATIVE_FUNCTION) &&
           class_sound(r->math_class, SCRIPT_CLASS_MATH) && class_sound(r->number_class, SCRIPT_CLASS_NUMBER) &&
           class_sound(r->regexp_class, SCRIPT_CLASS_REGEXP) && class_sound(r->string_class, SCRIPT_CLASS_STRING) &&
           class_sound(r->inert_class, SCRIPT_CLASS_INERT) &&
           class_sound(r->realm_holder_class, SCRIPT_CLASS_REALM_HOLDER);
}
