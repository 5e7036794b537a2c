// script_regexp.cpp: RegExp objects and the pattern methods of String (see
// script_regexp.h).
#include "script_regexp.h"

#include <cstring>

#include "script_objects.h"
#include "script_registry.h"

namespace {

constexpr int32_t LITERAL = 1;  // the terminator counted by sizeof

ScriptContext *context_of(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }
ScriptEngine *engine_of(ScriptContextHandle ctx) { return context_of(ctx)->engine; }
RegExpStore *store_of(ScriptContextHandle ctx) { return &engine_of(ctx)->regexp_store; }

int32_t charset_of(ScriptContextHandle ctx)
{
    int32_t charset = context_of(ctx)->charset;
    return charset < 0 || charset >= CHARSET_COUNT ? (int32_t)CHARSET_UTF8 : charset;
}

bool failed(ScriptContextHandle ctx)
{
    return (context_of(ctx)->flags & (SCRIPT_CTX_EXCEPTION | SCRIPT_CTX_OUT_OF_MEMORY)) != 0;
}

int32_t context_holder(ScriptContextHandle ctx)
{
    ScriptRealmHandle realm = context_of(ctx)->realm;
    return realm ? ((const ScriptRealm *)realm->block)->holder : 0;
}

// The realm holder of a native function, or the context's.
int32_t callee_holder(ScriptContextHandle ctx, int32_t callee)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptObject *record = callee ? Script_LockObject(engine, callee) : nullptr;
    if (!record)
        return context_holder(ctx);
    int32_t holder = record->internal.type == SCRIPT_PRIVATE_NATIVE ? record->internal.index : 0;
    Script_UnlockObject(engine, callee);
    return holder ? holder : context_holder(ctx);
}

const char *regexp_name(ScriptEngine *, int32_t) { return "RegExp"; }
const char *regexp_type(ScriptEngine *, int32_t) { return "object"; }

void regexp_finalize(ScriptEngine *engine, int32_t obj)
{
    int32_t root = RegExp_RootOf(engine, obj);
    if (root) {
        RegExp_Release(&engine->regexp_store, root);
        ScriptValue none = Script_Undefined();
        Script_SetInternalValue(engine, obj, &none);
    }
}

void set_result_value(ScriptContextHandle ctx, ScriptValue v) { Script_SetResult(ctx, &v); }

// A new string result (its reference passes to the result).
void return_string(ScriptContextHandle ctx, ScriptString s)
{
    if (!s) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    ScriptValue v = Script_StringValue(s);
    Script_SetResult(ctx, &v);
    Script_ReleaseValue(&v);
}

// Character index of a byte offset in s.
int32_t char_index(ScriptString s, int32_t offset, int32_t charset)
{
    int32_t index = 0;
    Script_StringCharIndex(s, offset, charset, nullptr, &index);
    return index;
}

// Byte offset of character n (the length past the end).
int32_t byte_offset(ScriptString s, int32_t n, int32_t charset)
{
    int32_t offset = 0, length = 0;
    Script_StringCharAt(s, n, charset, &offset, &length);
    return offset;
}

ScriptString slice_bytes(ScriptString s, int32_t start, int32_t length)
{
    if (start < 0 || length <= 0)
        return Script_NewString("", 0);
    Heap_Lock(s);
    ScriptString out = Script_NewString(Script_StringBytes(s) + start, length);
    Heap_Unlock(s);
    return out;
}

// The this text of a String method: a wrapper's string, or the text form
// of the value (a new reference), or null.
ScriptString this_text(ScriptContextHandle ctx, int32_t self)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptValue internal = Script_InternalValue(engine, self);
    if (Script_IsString(internal)) {
        Script_ReleaseString(internal.string, 1);
        return internal.string;
    }
    ScriptString s = Script_NewString("", 0);
    if (!s)
        return nullptr;
    ScriptStringBuilder b;
    Script_BuildBegin(s, &b);
    ScriptValue v = Script_ObjectValue(engine, self);
    int ok = Script_BuildAppendValue(s, &b, &v);
    Script_BuildEnd(s, &b);
    if (!ok) {
        Script_ReleaseString(s, -1);
        return nullptr;
    }
    return s;
}

// An array of the holder's realm: the Array class and prototype when the
// realm has them, else a plain object that counts its "length" the same way.
int32_t new_array(ScriptContextHandle ctx, int32_t holder)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t prototype = Script_BuiltinPrototype(ctx, holder, "Array", 5, -1);
    if (failed(ctx))
        return 0;
    int32_t obj = Script_NewObject(ctx, SCRIPT_GEN_YOUNG);
    if (!obj)
        return 0;
    const ScriptClass *cls = engine->classes[SCRIPT_CLASS_ARRAY];
    Script_SetClass(engine, obj, cls ? cls : &ScriptObjectClass);
    if (prototype)
        Script_SetPrototype(engine, obj, prototype);
    else {
        ScriptRealmHandle realm = Script_HolderRealm(engine, holder);
        if (realm)
            Script_SetPrototype(engine, obj, ((ScriptRealm *)realm->block)->prototypes[SCRIPT_PROTO_OBJECT]);
    }
    return obj;
}

int set_length(ScriptContextHandle ctx, int32_t array, int32_t n)
{
    ScriptValue v = Script_Int(n);
    return Script_PutProperty(ctx, array, engine_of(ctx)->atoms[SCRIPT_ATOM_LENGTH], &v,
                              SCRIPT_ATTR_HIDDEN | SCRIPT_ATTR_PERMANENT) != 0;
}

// Puts element index through the object's class (an array counts it).
int put_element(ScriptContextHandle ctx, int32_t array, int32_t index, const ScriptValue *v)
{
    char name[16];
    int32_t length = Str_FromInt(name, index);
    Atom atom = Atom_Intern(name, length, 0);
    if (!atom) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    const ScriptClass *cls = Script_ObjectClass(engine_of(ctx), array);
    int ok = cls && cls->put && cls->put(ctx, array, atom, v, 0);
    Atom_AddRef(atom, -1);
    return ok;
}

int put_element_bytes(ScriptContextHandle ctx, int32_t array, int32_t index, ScriptString s, int32_t start,
                      int32_t length)
{
    ScriptString piece = slice_bytes(s, start, length);
    if (!piece) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    ScriptValue v = Script_StringValue(piece);
    int ok = put_element(ctx, array, index, &v);
    Script_ReleaseValue(&v);
    return ok;
}

int put_named(ScriptContextHandle ctx, int32_t obj, const char *name, ScriptValue v, uint32_t attributes)
{
    return Script_PutPropertyByName(ctx, obj, name, (int32_t)strlen(name), &v, attributes);
}

// The five properties of a RegExp object.
int set_properties(ScriptContextHandle ctx, int32_t obj, ScriptString source, int32_t flags)
{
    const uint32_t fixed = SCRIPT_ATTR_READ_ONLY | SCRIPT_ATTR_HIDDEN | SCRIPT_ATTR_PERMANENT;
    return put_named(ctx, obj, "source", Script_StringValue(source), fixed) &&
           put_named(ctx, obj, "global", Script_Bool(flags & REGEXP_GLOBAL), fixed) &&
           put_named(ctx, obj, "ignoreCase", Script_Bool(flags & REGEXP_IGNORE_CASE), fixed) &&
           put_named(ctx, obj, "multiline", Script_Bool(flags & REGEXP_MULTILINE), fixed) &&
           put_named(ctx, obj, "lastIndex", Script_Int(0), SCRIPT_ATTR_HIDDEN | SCRIPT_ATTR_PERMANENT);
}

// The text of a RegExp's "source" (a new reference), or null.
ScriptString source_of(ScriptContextHandle ctx, int32_t obj)
{
    ScriptValue v;
    if (!Script_GetPropertyByName(ctx, obj, "source", 6, &v))
        return nullptr;
    if (!Script_IsString(v)) {
        Script_ReleaseValue(&v);
        return Script_NewString("", 0);
    }
    return v.string;
}

// lastIndex when it holds an integer value, else 0.
int32_t read_last_index(ScriptContextHandle ctx, int32_t obj)
{
    ScriptValue v;
    if (!Script_GetPropertyByName(ctx, obj, "lastIndex", 9, &v))
        return 0;
    int32_t answer = 0;
    if (v.type == SCRIPT_INT)
        answer = v.integer;
    else if (v.type == SCRIPT_DOUBLE && v.number == (double)(int64_t)v.number)
        answer = v.number > 2147483647.0 ? 2147483647 : v.number < 0 ? -1 : (int32_t)v.number;
    Script_ReleaseValue(&v);
    return answer < 0 ? 0 : answer;
}

void write_last_index(ScriptContextHandle ctx, int32_t obj, int32_t n)
{
    ScriptValue v = Script_Int(n);
    Script_AssignByName(ctx, obj, "lastIndex", 9, &v);
}

// The exec array of a match.
int32_t exec_array(ScriptContextHandle ctx, int32_t holder, ScriptString input, const RegExpMatchResult *r,
                   int32_t index)
{
    int32_t array = new_array(ctx, holder);
    if (!array)
        return 0;
    bool ok = true;
    for (int32_t k = 0; ok && k < r->slot_count; k++)
        ok = put_element_bytes(ctx, array, k, input, r->slots[k].start, r->slots[k].length);
    ok = ok && set_length(ctx, array, r->slot_count) &&
         put_named(ctx, array, "index", Script_Int(index), 0) &&
         put_named(ctx, array, "input", Script_StringValue(input), 0);
    if (!ok) {
        if (!failed(ctx))
            Script_SetOutOfMemory(ctx);
        Script_RefObject(engine_of(ctx), array, -1);
        return 0;
    }
    return array;
}

// Runs one search of root over s from the byte offset: the match start or a
// negative answer (out of memory already reported).
int32_t search_string(ScriptContextHandle ctx, int32_t root, ScriptString s, int32_t *offset,
                      RegExpMatchResult *result)
{
    Heap_Lock(s);
    int32_t start = RegExp_Search(store_of(ctx), root, Script_StringBytes(s), Script_StringLength(s), offset,
                                  charset_of(ctx), result);
    Heap_Unlock(s);
    if (start == RX_OUT_OF_MEMORY)
        Script_SetOutOfMemory(ctx);
    return start;
}

// exec and test: the match of root over input, lastIndex kept for a
// global expression of obj -> 1 matched, 0 not, -1 failed.
int exec_core(ScriptContextHandle ctx, int32_t obj, int32_t root, int32_t holder, ScriptString input,
              bool make_array)
{
    RegExpStore *store = store_of(ctx);
    int32_t charset = charset_of(ctx);
    RegExpMatchResult r;
    if (!RegExp_NewResult(&r, store, root)) {
        Script_SetOutOfMemory(ctx);
        return -1;
    }
    bool global = obj && (RegExp_Flags(store, root) & REGEXP_GLOBAL);
    int32_t last = global ? read_last_index(ctx, obj) : 0;
    if (failed(ctx)) {
        RegExp_FreeResult(&r);
        return -1;
    }
    int32_t chars = Script_StringCharCount(input, charset);
    if (last > chars)
        last = chars;
    int32_t from = byte_offset(input, last, charset);
    int32_t offset = from;
    int32_t flags = RegExp_Flags(store, root);
    RegExp_SetFlags(store, root, flags | REGEXP_GLOBAL);
    int32_t start = search_string(ctx, root, input, &offset, &r);
    RegExp_SetFlags(store, root, flags);
    if (start == RX_OUT_OF_MEMORY) {
        RegExp_FreeResult(&r);
        return -1;
    }
    int answer = start >= 0;
    int32_t index = 0;
    if (answer) {
        index = last + char_index(input, start, charset) - char_index(input, from, charset);
        if (global) {
            int32_t end_chars = char_index(input, offset, charset) - char_index(input, start, charset);
            write_last_index(ctx, obj, index + end_chars);
        }
        if (make_array) {
            int32_t array = exec_array(ctx, holder, input, &r, index);
            if (!array) {
                RegExp_FreeResult(&r);
                return -1;
            }
            Script_ReturnObject(ctx, array);
            Script_RefObject(engine_of(ctx), array, -1);
        }
        Heap_Lock(input);
        r.text = Script_StringBytes(input);
        RegExp_UpdateDollars(ctx, holder, &r);
        Heap_Unlock(input);
    } else if (global) {
        write_last_index(ctx, obj, 0);
    }
    RegExp_FreeResult(&r);
    return failed(ctx) ? -1 : answer;
}

int32_t this_root(ScriptContextHandle ctx, int32_t self)
{
    int32_t root = RegExp_RootOf(engine_of(ctx), self);
    if (!root)
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
    return root;
}

}  // namespace

const ScriptClass ScriptRegExpClass = {
    SCRIPT_CLASS_REGEXP, regexp_name, regexp_type, Script_DefaultGet, Script_PutProperty,
    Script_DefaultIsReadOnly, Script_DefaultHasOwn, Script_DefaultDelete, Script_DefaultToPrimitive,
    nullptr, Script_DefaultEnumerate, regexp_finalize, nullptr, nullptr, nullptr, nullptr, nullptr,
    Script_DefaultApply, nullptr, nullptr, nullptr,
};

#define METHOD_ROW(name, native, arity)                                                              \
    {Script_InstallMethod, name, (int32_t)sizeof name - LITERAL, SCRIPT_ATTR_HIDDEN, {name, native, arity, nullptr}}
const ScriptMethodRow ScriptRegExpPrototypeMethods[] = {
    METHOD_ROW("toString", RegExp_ToString, 0),
    METHOD_ROW("compile", RegExp_CompileMethod, 1),
    METHOD_ROW("exec", RegExp_Exec, 1),
    METHOD_ROW("test", RegExp_Test, 1),
};
#undef METHOD_ROW
const int32_t ScriptRegExpPrototypeMethodCount =
    (int32_t)(sizeof ScriptRegExpPrototypeMethods / sizeof ScriptRegExpPrototypeMethods[0]);

const ScriptConstructorRow ScriptRegExpConstructorRow = {
    {Script_InstallConstructorRow, "RegExp", (int32_t)sizeof "RegExp" - LITERAL, SCRIPT_ATTR_HIDDEN,
     {"RegExp", RegExp_Construct, 2, nullptr}},
    nullptr,
    RegExp_MakePrototype,
};

int32_t RegExp_ParseFlags(const char *text, int32_t length)
{
    if (length > REGEXP_FLAGS_MAX)
        return -1;
    int32_t flags = 0;
    for (int32_t i = 0; i < length; i++) {
        int32_t bit = text[i] == 'g' ? REGEXP_GLOBAL : text[i] == 'i' ? REGEXP_IGNORE_CASE
                    : text[i] == 'm' ? REGEXP_MULTILINE : 0;
        if (!bit || (flags & bit))
            return -1;
        flags |= bit;
    }
    return flags;
}

int32_t RegExp_CompileText(ScriptContextHandle ctx, ScriptString pattern, ScriptString flags_text)
{
    int32_t flags = 0;
    if (flags_text) {
        Heap_Lock(flags_text);
        flags = RegExp_ParseFlags(Script_StringBytes(flags_text), Script_StringLength(flags_text));
        Heap_Unlock(flags_text);
        if (flags < 0) {
            Script_Throw(ctx, SCRIPT_SYNTAX_ERROR);
            return 0;
        }
    }
    int32_t status = 0;
    Heap_Lock(pattern);
    int32_t root = RegExp_Compile(store_of(ctx), Script_StringBytes(pattern), Script_StringLength(pattern),
                                  charset_of(ctx), -1, nullptr, nullptr, &status);
    Heap_Unlock(pattern);
    if (!root) {
        if (status == RX_STATUS_SYNTAX)
            Script_Throw(ctx, SCRIPT_SYNTAX_ERROR);
        else
            Script_SetOutOfMemory(ctx);
        return 0;
    }
    RegExp_SetFlags(store_of(ctx), root, flags);
    return root;
}

int32_t RegExp_NewObject(ScriptContextHandle ctx, int32_t holder, int32_t generation, int32_t root,
                         ScriptString source)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t prototype = Script_BuiltinPrototype(ctx, holder, "RegExp", 6, -1);
    int32_t obj = failed(ctx) ? 0 : Script_NewObject(ctx, generation);
    if (!obj) {
        RegExp_Release(&engine->regexp_store, root);
        return 0;
    }
    Script_SetClass(engine, obj, &ScriptRegExpClass);
    Script_SetPrototype(engine, obj, prototype);
    ScriptValue internal = Script_Undefined();
    internal.type = SCRIPT_REGEXP_VALUE;
    internal.integer = root;
    Script_SetInternalValue(engine, obj, &internal);
    if (!set_properties(ctx, obj, source, RegExp_Flags(&engine->regexp_store, root))) {
        Script_RefObject(engine, obj, -1);
        return 0;
    }
    return obj;
}

int RegExp_IsRegExp(ScriptEngine *engine, int32_t obj)
{
    return obj && Script_ObjectClass(engine, obj) == &ScriptRegExpClass;
}

int32_t RegExp_RootOf(ScriptEngine *engine, int32_t obj)
{
    if (!RegExp_IsRegExp(engine, obj))
        return 0;
    ScriptValue v = Script_InternalValue(engine, obj);
    return v.type == SCRIPT_REGEXP_VALUE ? v.integer : 0;
}

int RegExp_UpdateDollars(ScriptContextHandle ctx, int32_t holder, const RegExpMatchResult *result)
{
    if (!(result->flags & 1))
        return 1;
    ScriptEngine *engine = engine_of(ctx);
    ScriptRealmHandle realm = Script_HolderRealm(engine, holder);
    if (!realm)
        return 1;
    ScriptRealm *record = (ScriptRealm *)realm->block;
    int32_t global = record->global;
    int32_t remembered = record->word16;
    ScriptValue ctor;
    if (!Script_GetPropertyByName(ctx, global, "RegExp", 6, &ctor))
        return 0;
    if (ctor.type != SCRIPT_OBJECT) {
        Script_ReleaseValue(&ctor);
        return 1;
    }
    int32_t n = result->slot_count < REGEXP_DOLLARS + 1 ? result->slot_count : REGEXP_DOLLARS + 1;
    char name[3] = {'$', '0', 0};
    int ok = 1;
    for (int32_t k = 1; ok && k < (n > remembered ? n : remembered); k++) {
        name[1] = (char)('0' + k);
        const char *bytes = "";
        int32_t length = 0;
        if (k < n && result->slots[k].start >= 0) {
            bytes = result->text + result->slots[k].start;
            length = result->slots[k].length;
        }
        ok = Script_PutStringProperty(ctx, ctor.index, name, 2, bytes, length,
                                      SCRIPT_ATTR_READ_ONLY | SCRIPT_ATTR_HIDDEN);
    }
    ((ScriptRealm *)realm->block)->word16 = n;
    return ok;
}

int32_t RegExp_MakePrototype(ScriptContextHandle ctx, int32_t holder, int32_t generation)
{
    int32_t obj = Script_MakePlainObject(ctx, holder, generation);
    if (!obj)
        return 0;
    if (!Script_DefineMethods(ctx, obj, holder, ScriptRegExpPrototypeMethods, ScriptRegExpPrototypeMethodCount)) {
        Script_RefObject(engine_of(ctx), obj, -1);
        return 0;
    }
    return obj;
}

void RegExp_Construct(ScriptContextHandle ctx, int32_t, int32_t callee, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t holder = callee_holder(ctx, callee);
    bool constructing = context_of(ctx)->frame.kind == SCRIPT_FRAME_CONSTRUCT;
    ScriptValue arg0;
    Script_ArgCopy(stack, 0, &arg0);
    int32_t other = arg0.type == SCRIPT_OBJECT ? RegExp_RootOf(engine, arg0.index) : 0;
    if (other) {
        ScriptValue arg1;
        Script_ArgCopy(stack, 1, &arg1);
        if (stack->argument_count > 1 && arg1.type != SCRIPT_UNDEFINED) {
            Script_Throw(ctx, SCRIPT_TYPE_ERROR);
            return;
        }
        if (!constructing) {
            Script_ReturnObject(ctx, arg0.index);
            return;
        }
        ScriptString source = source_of(ctx, arg0.index);
        if (!source)
            return;
        int32_t root = RegExp_CompileText(ctx, source, nullptr);
        if (root) {
            RegExp_SetFlags(&engine->regexp_store, root, RegExp_Flags(&engine->regexp_store, other));
            int32_t obj = RegExp_NewObject(ctx, holder, SCRIPT_GEN_YOUNG, root, source);
            if (obj) {
                Script_ReturnObject(ctx, obj);
                Script_RefObject(engine, obj, -1);
            }
        }
        Script_ReleaseString(source, -1);
        return;
    }
    ScriptString pattern = Script_ArgStringOr(ctx, stack, 0, "", 0);
    if (!pattern)
        return;
    Script_ReleaseString(pattern, 1);
    ScriptString flags = Script_ArgStringOr(ctx, stack, 1, "", 0);
    if (!flags) {
        Script_ReleaseString(pattern, -1);
        return;
    }
    int32_t root = RegExp_CompileText(ctx, pattern, flags);
    if (root) {
        int32_t obj = RegExp_NewObject(ctx, holder, SCRIPT_GEN_YOUNG, root, pattern);
        if (obj) {
            Script_ReturnObject(ctx, obj);
            Script_RefObject(engine, obj, -1);
        }
    }
    Script_ReleaseString(pattern, -1);
}

void RegExp_ToString(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    int32_t root = this_root(ctx, self);
    if (!root)
        return;
    int32_t flags = RegExp_Flags(store_of(ctx), root);
    ScriptString source = source_of(ctx, self);
    if (!source)
        return;
    ScriptString s = Script_NewString("", 0);
    if (!s) {
        Script_ReleaseString(source, -1);
        Script_SetOutOfMemory(ctx);
        return;
    }
    ScriptStringBuilder b;
    Script_BuildBegin(s, &b);
    int ok = Script_BuildAppendChar(s, &b, '/') && Script_BuildAppendString(s, &b, source) &&
             Script_BuildAppendChar(s, &b, '/') &&
             (!(flags & REGEXP_GLOBAL) || Script_BuildAppendChar(s, &b, 'g')) &&
             (!(flags & REGEXP_IGNORE_CASE) || Script_BuildAppendChar(s, &b, 'i')) &&
             (!(flags & REGEXP_MULTILINE) || Script_BuildAppendChar(s, &b, 'm'));
    Script_BuildEnd(s, &b);
    Script_ReleaseString(source, -1);
    if (!ok) {
        Script_ReleaseString(s, -1);
        s = nullptr;
    }
    return_string(ctx, s);
}

void RegExp_CompileMethod(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    int32_t old = this_root(ctx, self);
    if (!old)
        return;
    ScriptString pattern = Script_ArgStringOr(ctx, stack, 0, "", 0);
    if (!pattern)
        return;
    Script_ReleaseString(pattern, 1);
    ScriptString flags = Script_ArgStringOr(ctx, stack, 1, "", 0);
    int32_t root = flags ? RegExp_CompileText(ctx, pattern, flags) : 0;
    if (root) {
        ScriptEngine *engine = engine_of(ctx);
        ScriptValue internal = Script_Undefined();
        internal.type = SCRIPT_REGEXP_VALUE;
        internal.integer = root;
        Script_SetInternalValue(engine, self, &internal);
        RegExp_Release(&engine->regexp_store, old);
        if (set_properties(ctx, self, pattern, RegExp_Flags(&engine->regexp_store, root)))
            Script_ReturnObject(ctx, self);
    }
    Script_ReleaseString(pattern, -1);
}

void RegExp_Exec(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack)
{
    int32_t root = this_root(ctx, self);
    if (!root)
        return;
    ScriptString input = Script_ArgStringOr(ctx, stack, 0, "undefined", 9);
    if (!input)
        return;
    Script_ReleaseString(input, 1);
    RegExp_Retain(store_of(ctx), root);
    int answer = exec_core(ctx, self, root, callee_holder(ctx, callee), input, true);
    RegExp_Release(store_of(ctx), root);
    if (answer == 0)
        set_result_value(ctx, Script_Null());
    Script_ReleaseString(input, -1);
}

void RegExp_Test(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack)
{
    int32_t root = this_root(ctx, self);
    if (!root)
        return;
    ScriptString input = Script_ArgStringOr(ctx, stack, 0, "undefined", 9);
    if (!input)
        return;
    Script_ReleaseString(input, 1);
    RegExp_Retain(store_of(ctx), root);
    int answer = exec_core(ctx, self, root, callee_holder(ctx, callee), input, false);
    RegExp_Release(store_of(ctx), root);
    if (answer >= 0)
        set_result_value(ctx, Script_Bool(answer));
    Script_ReleaseString(input, -1);
}
