// script_errors.cpp: the Error family: the Error class, the seven error
// constructors and their prototypes, the error objects the engine throws,
// and Error.prototype.toString.
//
// An error object's prototype is found through its realm's global object
// (the constructor of the code's name, then its "prototype"), so a realm
// whose script replaced a constructor throws errors of the replacement's
// prototype, and reading the constructor makes it when it is still a
// delayed value. Error.prototype is made first whenever a derived
// prototype needs it.
#include <cstring>

#include "script_objects.h"
#include "script_registry.h"
#include "script_strings.h"

namespace {

// Backs every error the script engine creates, whether a script calls a constructor or native code
// throws. Both routes meet in Script_NewError, which picks the prototype from an error code and
// gives the object its class; the callers then store the message. Prototypes are built separately
// by Error_MakePrototype, one call per code, and only the base one gets the toString method. The
// error code ties it together: it indexes the name table and the compatibility table, so their
// entries must stay in the same order. Object functions answer 0 on failure and give up the
// half-made object's reference first.
constexpr int32_t LITERAL = 1;  // the terminator counted by sizeof

struct ErrorName {
    const char *text;
    int32_t length;
};
// The length is taken at compile time without the terminator: sizeof "Error" is 6, so the stored
// length is 5. It works only on string literals, since sizeof a pointer would give the pointer's
// size.
#define ERROR_NAME(text) {text, (int32_t)sizeof text - LITERAL}
const ErrorName ErrorNames[SCRIPT_ERROR_CODES] = {
    ERROR_NAME("Error"),          ERROR_NAME("EvalError"), ERROR_NAME("RangeError"),
    ERROR_NAME("ReferenceError"), ERROR_NAME("SyntaxError"), ERROR_NAME("TypeError"),
    ERROR_NAME("URIError"),
};

// The "code" each prototype carries under the compatibility option; the
// Error prototype's is NaN.
enum : int32_t {
    ERROR_COMPAT_NONE = 0,
    ERROR_COMPAT_RANGE = 101,
    ERROR_COMPAT_REFERENCE = 102,
    ERROR_COMPAT_SYNTAX = 103,
    ERROR_COMPAT_TYPE = 104,
    ERROR_COMPAT_URI = 105,
    ERROR_COMPAT_EVAL = 106,
};
// Indexed by error code, not by the order of the values above: EvalError is the second entry yet
// carries 106, the highest value.
const int32_t CompatCodes[SCRIPT_ERROR_CODES] = {
    ERROR_COMPAT_NONE, ERROR_COMPAT_EVAL, ERROR_COMPAT_RANGE, ERROR_COMPAT_REFERENCE,
    ERROR_COMPAT_SYNTAX, ERROR_COMPAT_TYPE, ERROR_COMPAT_URI,
};

const char MessageName[] = "message";
const char NameName[] = "name";
const char CodeName[] = "code";
const char LineNumberName[] = "lineNumber";
const char Separator[] = ": ";

ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }

// The answer ignores the object, so a TypeError also reports "Error" here; the kinds differ only
// through their prototypes.
const char *error_name(ScriptEngine *, int32_t) { return "Error"; }
const char *error_type(ScriptEngine *, int32_t) { return "object"; }
// Errors keep their message and line number as ordinary properties, so the class has nothing of
// its own to free.
void no_finalize(ScriptEngine *, int32_t) {}

// The realm record of a holder (null when the holder names none).
const ScriptRealm *holder_realm(ScriptEngine *engine, int32_t holder)
{
    ScriptRealmHandle realm = Script_HolderRealm(engine, holder);
    return realm ? (const ScriptRealm *)realm->block : nullptr;
}

// The realm holder of the context's realm.
int32_t context_holder(ScriptContextHandle ctx)
{
    ScriptRealmHandle realm = ((ScriptContext *)ctx->block)->realm;
    return realm ? ((const ScriptRealm *)realm->block)->holder : 0;
}

// The realm holder of a native function (its internal value), or the
// context's when the callee is none.
int32_t callee_holder(ScriptContextHandle ctx, int32_t callee)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptObject *record = Script_LockObject(engine, callee);
    if (!record)
        return context_holder(ctx);
    // The internal index is a realm holder only when its type tag says native; for other callees
    // it is ignored and 0 leads to the context's holder below. The record is read before the
    // unlock.
    int32_t holder = record->internal.type == SCRIPT_PRIVATE_NATIVE ? record->internal.index : 0;
    Script_UnlockObject(engine, callee);
    return holder ? holder : context_holder(ctx);
}

// True for a script exception as well as for an engine fault. Callers use it after property reads
// and prototype lookups, whose results do not tell a failure from a missing value.
int context_failed(ScriptContextHandle ctx)
{
    return (((ScriptContext *)ctx->block)->flags & (SCRIPT_CTX_EXCEPTION | SCRIPT_CTX_FAULT)) != 0;
}

// The "prototype" of the realm's global constructor of the name (made now
// when still delayed), without a host reference and without the realm's
// cache; 0 when either is not an object.
int32_t constructor_prototype(ScriptContextHandle ctx, int32_t holder, const ErrorName &name)
{
    return Script_BuiltinPrototype(ctx, holder, name.text, name.length, -1);
}

// Drops a half-made object and answers 0.
int32_t drop(ScriptEngine *engine, int32_t obj)
{
    Script_RefObject(engine, obj, -1);
    return 0;
}

int put_text(ScriptContextHandle ctx, int32_t obj, const char *name, int32_t name_length, const char *text,
             int32_t length, uint32_t attributes)
{
    return Script_PutStringProperty(ctx, obj, name, name_length, text, length, attributes);
}

void make_error_code(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack,
                     int32_t code)
{
    Error_Construct(ctx, self, callee, stack, code);
}

// Native functions have no parameter for an error code, so each constructor needs its own function
// with the code built in. The second function's name is the first one's plus "Prototype", which
// ERROR_ROW relies on when it pastes the same suffix.
#define ERROR_NATIVE(fn, code)                                                                         \
    void fn(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack)            \
    {                                                                                                  \
        make_error_code(ctx, self, callee, stack, code);                                               \
    }                                                                                                  \
    int32_t fn##Prototype(ScriptContextHandle ctx, int32_t holder, int32_t generation)                \
    {                                                                                                  \
        return Error_MakePrototype(ctx, holder, generation, code);                                     \
    }
ERROR_NATIVE(ConstructError, SCRIPT_ERROR)
ERROR_NATIVE(ConstructEvalError, SCRIPT_EVAL_ERROR)
ERROR_NATIVE(ConstructRangeError, SCRIPT_RANGE_ERROR)
ERROR_NATIVE(ConstructReferenceError, SCRIPT_REFERENCE_ERROR)
ERROR_NATIVE(ConstructSyntaxError, SCRIPT_SYNTAX_ERROR)
ERROR_NATIVE(ConstructTypeError, SCRIPT_TYPE_ERROR)
ERROR_NATIVE(ConstructUriError, SCRIPT_URI_ERROR)
#undef ERROR_NATIVE

}  // namespace

// Shared by error instances and error prototypes. The initializers are positional, so a slot added
// to ScriptClass in the middle would shift the ones after it.
const ScriptClass ScriptErrorClass = {
    SCRIPT_CLASS_ERROR, error_name, error_type, Script_DefaultGet, Script_PutProperty,
    Script_DefaultIsReadOnly, Script_DefaultHasOwn, Script_DefaultDelete, Script_DefaultToPrimitive,
    nullptr, Script_DefaultEnumerate, no_finalize, nullptr, nullptr, nullptr, nullptr, nullptr,
    Script_DefaultApply, nullptr, nullptr, nullptr,
};

#define ERROR_ROW(name, native)                                                                      \
    {{Script_InstallConstructorRow, name, (int32_t)sizeof name - LITERAL, SCRIPT_ATTR_HIDDEN,         \
      {name, native, 1, nullptr}},                                                                   \
     nullptr,                                                                                        \
     native##Prototype}
const ScriptConstructorRow ScriptErrorConstructorRows[SCRIPT_ERROR_CODES] = {
    ERROR_ROW("Error", ConstructError),
    ERROR_ROW("EvalError", ConstructEvalError),
    ERROR_ROW("RangeError", ConstructRangeError),
    ERROR_ROW("ReferenceError", ConstructReferenceError),
    ERROR_ROW("SyntaxError", ConstructSyntaxError),
    ERROR_ROW("TypeError", ConstructTypeError),
    ERROR_ROW("URIError", ConstructUriError),
};
#undef ERROR_ROW

const ScriptMethodRow ScriptErrorPrototypeMethods[] = {
    {Script_InstallMethod, "toString", (int32_t)sizeof "toString" - LITERAL, SCRIPT_ATTR_HIDDEN,
     {"toString", Error_ToString, 0, nullptr}},
};
const int32_t ScriptErrorPrototypeMethodCount =
    (int32_t)(sizeof ScriptErrorPrototypeMethods / sizeof ScriptErrorPrototypeMethods[0]);

// The name pointer is optional. An unknown code gives length 0 and a null name, while the code for
// TypeError gives 9 and "TypeError".
int32_t Error_NameOfCode(int32_t code, const char **name)
{
    if (code < SCRIPT_ERROR || code >= SCRIPT_ERROR_CODES) {
        if (name)
            *name = nullptr;
        return 0;
    }
    if (name)
        *name = ErrorNames[code].text;
    return ErrorNames[code].length;
}

// The caller receives a reference it must drop. A code outside the table still yields an object of
// the error class, with prototype 0.
int32_t Script_NewError(ScriptContextHandle ctx, int32_t holder, int32_t code)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t prototype = 0;
    if (code >= SCRIPT_ERROR && code < SCRIPT_ERROR_CODES)
        prototype = constructor_prototype(ctx, holder, ErrorNames[code]);
    // The lookup above may have failed. Only a fault stops the creation; a pending exception alone
    // does not, unlike the test in context_failed.
    if (((ScriptContext *)ctx->block)->flags & SCRIPT_CTX_FAULT)
        return 0;
    int32_t obj = Script_NewObject(ctx, SCRIPT_GEN_YOUNG);
    if (!obj)
        return 0;
    Script_SetClass(engine, obj, &ScriptErrorClass);
    Script_SetPrototype(engine, obj, prototype);
    return obj;
}

int32_t Error_MakeThrown(ScriptContextHandle ctx, int32_t code, const char *message, int32_t length,
                         int32_t line)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t obj = Script_NewError(ctx, context_holder(ctx), code);
    if (!obj)
        return 0;
    // With a null message no own property is stored, so a read of "message" falls through to the
    // prototype's empty string.
    if (message && !put_text(ctx, obj, MessageName, (int32_t)sizeof MessageName - LITERAL, message, length,
                             SCRIPT_ATTR_PERMANENT))
        return drop(engine, obj);
    // Only syntax errors carry a line number, and only together with a message; for other codes
    // the line argument is ignored.
    if (message && code == SCRIPT_SYNTAX_ERROR) {
        ScriptValue number = Script_Int(line);
        if (!Script_PutPropertyByName(ctx, obj, LineNumberName, (int32_t)sizeof LineNumberName - LITERAL,
                                      &number, SCRIPT_ATTR_PERMANENT))
            return drop(engine, obj);
    }
    return obj;
}

// The self argument is unused: the result is a newly made object, never the receiver filled in.
void Error_Construct(ScriptContextHandle ctx, int32_t, int32_t callee, ScriptValueStack *stack, int32_t code)
{
    // A missing argument becomes the empty string, so a constructed error has its own "message"
    // even when the script passed none. A null string ends the call with no result set.
    ScriptString message = Script_ArgStringOr(ctx, stack, 0, "", 0);
    if (!message)
        return;
    ScriptEngine *engine = engine_of(ctx);
    // The holder comes from the constructor, not from the running context, so a constructor
    // borrowed from another realm makes errors with that realm's prototype.
    int32_t obj = Script_NewError(ctx, callee_holder(ctx, callee), code);
    if (!obj)
        return;
    ScriptValue text = Script_StringValue(message);
    if (Script_PutPropertyByName(ctx, obj, MessageName, (int32_t)sizeof MessageName - LITERAL, &text,
                                 SCRIPT_ATTR_PERMANENT))
        Script_ReturnObject(ctx, obj);
    // The reference from creation is dropped whether or not the message was stored; on failure no
    // result has been set.
    Script_RefObject(engine, obj, -1);
}

int32_t Error_MakePrototype(ScriptContextHandle ctx, int32_t holder, int32_t generation, int32_t code)
{
    ScriptEngine *engine = engine_of(ctx);
    const char *name = nullptr;
    int32_t name_length = Error_NameOfCode(code, &name);
    if (!name)
        return 0;
    int32_t parent = 0;
    if (code == SCRIPT_ERROR) {
        const ScriptRealm *realm = holder_realm(engine, holder);
        // The base prototype inherits from the realm's object prototype, or from nothing when the
        // holder names no realm.
        parent = realm ? realm->prototypes[SCRIPT_PROTO_OBJECT] : 0;
    } else {
        // This may build the Error prototype on the spot through this same function. The recursion
        // ends there, because the base code takes the other branch.
        parent = constructor_prototype(ctx, holder, ErrorNames[SCRIPT_ERROR]);
        // A parent of 0 is accepted when the global is simply not an object, so only the context's
        // flags reveal a real failure.
        if (context_failed(ctx))
            return 0;
    }
    int32_t obj = Script_NewObject(ctx, generation);
    if (!obj)
        return 0;
    Script_SetClass(engine, obj, &ScriptErrorClass);
    Script_SetPrototype(engine, obj, parent);
    if (!put_text(ctx, obj, NameName, (int32_t)sizeof NameName - LITERAL, name, name_length, SCRIPT_ATTR_HIDDEN) ||
        !put_text(ctx, obj, MessageName, (int32_t)sizeof MessageName - LITERAL, "", 0, SCRIPT_ATTR_HIDDEN))
        return drop(engine, obj);
    const ScriptRealm *realm = holder_realm(engine, holder);
    if (realm && (realm->options & SCRIPT_REALM_COMPAT)) {
        ScriptValue value = Script_Int(CompatCodes[code]);
        // Changing the type tag alone turns the integer 0 into NaN for Error; RangeError keeps the
        // integer 101.
        if (code == SCRIPT_ERROR)
            value.type = SCRIPT_NAN;
        if (!Script_PutPropertyByName(ctx, obj, CodeName, (int32_t)sizeof CodeName - LITERAL, &value, 0))
            return drop(engine, obj);
    }
    // The derived prototypes get no toString of their own and find this one through their parent.
    if (code == SCRIPT_ERROR &&
        !Script_DefineMethods(ctx, obj, holder, ScriptErrorPrototypeMethods, ScriptErrorPrototypeMethodCount))
        return drop(engine, obj);
    return obj;
}

// Joins name and message, so "TypeError" and "bad" give "TypeError: bad". The separator is added
// even when the message is empty, giving "Error: ". The caller owns the returned string; null
// means the context has already been marked as failed.
ScriptString Error_ToText(ScriptContextHandle ctx, int32_t obj)
{
    // Both start as undefined so that the releases at the end are valid even when a read was
    // skipped or failed.
    ScriptValue name = Script_Undefined(), message = Script_Undefined();
    Script_GetPropertyByName(ctx, obj, NameName, (int32_t)sizeof NameName - LITERAL, &name);
    if (!context_failed(ctx))
        Script_GetPropertyByName(ctx, obj, MessageName, (int32_t)sizeof MessageName - LITERAL, &message);
    ScriptString text = nullptr;
    if (!context_failed(ctx) && (text = Script_NewString("", 0))) {
        ScriptStringBuilder b;
        Script_BuildBegin(text, &b);
        int ok = Script_BuildAppendValue(text, &b, &name) && Script_BuildAppendText(text, &b, Separator) &&
                 Script_BuildAppendValue(text, &b, &message);
        Script_BuildEnd(text, &b);
        // A partly built text is never returned: it is released, and the failure is reported as
        // out of memory.
        if (!ok) {
            Script_ReleaseString(text, -1);
            text = nullptr;
        }
        if (!text)
            Script_SetOutOfMemory(ctx);
    } else if (!context_failed(ctx)) {
        // Reached when the empty string itself could not be made. If a property read failed
        // instead, its exception or fault is left as it stands.
        Script_SetOutOfMemory(ctx);
    }
    Script_ReleaseValue(&name);
    Script_ReleaseValue(&message);
    return text;
}

void Error_ToString(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    ScriptString text = Error_ToText(ctx, self);
    if (!text)
        return;
    ScriptValue v = Script_StringValue(text);
    Script_SetResult(ctx, &v);
    // Drops the reference that came with the text, once the result has been set from it.
    Script_ReleaseValue(&v);
}
