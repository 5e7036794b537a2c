// script_regexp.cpp: RegExp objects and the pattern methods of String (see
// script_regexp.h).
#include "script_regexp.h"

#include <cstring>

#include "engine/base/check.h"

#include "script_array.h"
#include "script_elements.h"
#include "script_numbers.h"
#include "script_objects.h"
#include "script_registry.h"

namespace {

constexpr int32_t LITERAL = 1;  // the terminator counted by sizeof

// The pointer is read out of the handle's block at the moment of use. Where the methods below
// write frame state after pushing values, they fetch it again instead of reusing a pointer taken
// earlier.
ScriptContext *context_of(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }
ScriptEngine *engine_of(ScriptContextHandle ctx) { return context_of(ctx)->engine; }
RegExpStore *store_of(ScriptContextHandle ctx) { return &engine_of(ctx)->regexp_store; }

// A charset outside 0 to CHARSET_COUNT - 1 falls back to UTF-8, so the value can be handed to the
// string and matcher calls, which measure characters by it. Offsets and indexes that are combined
// must come from the same charset.
int32_t charset_of(ScriptContextHandle ctx)
{
    int32_t charset = context_of(ctx)->charset;
    return charset < 0 || charset >= CHARSET_COUNT ? (int32_t)CHARSET_UTF8 : charset;
}

// Tells whether an exception or a fault is already pending. Many helpers answer a plain 0 or null,
// so callers test this first and report out of memory only when nothing else was reported;
// otherwise a thrown script error would be covered by the later one.
bool failed(ScriptContextHandle ctx)
{
    return (context_of(ctx)->flags & (SCRIPT_CTX_EXCEPTION | SCRIPT_CTX_FAULT)) != 0;
}

// Answers 0 when the context has no realm; the holder is a plain id and no reference is taken for
// the caller.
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
    // The holder is kept in the internal value of a native function object. For another kind of
    // object, or a native with holder 0, the context's own holder is used below. It is copied out
    // before the unlock because record must not be read afterwards.
    int32_t holder = record->internal.type == SCRIPT_PRIVATE_NATIVE ? record->internal.index : 0;
    Script_UnlockObject(engine, callee);
    return holder ? holder : context_holder(ctx);
}

const char *regexp_name(ScriptEngine *, int32_t) { return "RegExp"; }
const char *regexp_type(ScriptEngine *, int32_t) { return "object"; }

// Gives back the reference on the compiled expression that the object has owned since its internal
// value was set. The internal value is then cleared, so a later RegExp_RootOf on the same object
// answers 0 and the root cannot be released twice through it.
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
    // A null string stands for a failed allocation, which lets builders set their output to null
    // on failure and come here on both paths.
    if (!s) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    ScriptValue v = Script_StringValue(s);
    Script_SetResult(ctx, &v);
    // Uses up the one reference the caller passed. A caller that returns a string it still has to
    // release itself, such as a replace that found nothing, must add a reference before the call.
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
    // An unset capture group has start -1 and comes out as the empty string here, so callers can
    // pass slots straight through without testing them.
    if (start < 0 || length <= 0)
        return Script_NewString("", 0);
    // The source is passed on as a raw pointer into s while a new string is allocated, so the
    // block is locked for that time; without it the bytes could move during the copy.
    Heap_Lock(s);
    ScriptString out = Script_NewString(Script_StringBytes(s) + start, length);
    Heap_Unlock(s);
    return out;
}

// Frame state word 0 of the pattern methods of String: their this value and
// argument copies sit in their slots (replace keeps its own word 0).
constexpr intptr_t THIS_STORED = 1;

// Pushes the this object (undefined for none) as the next argument -> 1, or
// 0 with the context failed.
int push_this(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    // A self of 0 means the method was called without a this object. It is pushed as undefined and
    // goes through the same text conversion as other values.
    ScriptValue v = self ? Script_ObjectValue(engine, self) : Script_Undefined();
    return Script_PushValue(ctx, stack, &v) >= 0;
}

// The this value's text from its slot, converted in place (toString through
// script when it has one): a new reference, or null when the context failed
// or a conversion started a call.
ScriptString this_text(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t slot)
{
    ScriptString s = Script_ArgString(ctx, stack, slot);
    // The converted string belongs to the argument slot. The extra reference keeps it alive when
    // the slot is later overwritten or dropped, and the caller must release it.
    if (s)
        Script_ReleaseString(s, 1);
    return s;
}

// An array of the holder's realm: the Array class and prototype when the
// realm has them, else a plain object that counts its "length" the same way.
int32_t new_array(ScriptContextHandle ctx, int32_t holder)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t prototype = Script_BuiltinPrototype(ctx, holder, "Array", 5, -1);
    // Looking up the prototype can fail with an error in the context, so this is tested before an
    // object is made. A prototype of 0 without a failure is accepted and handled further down.
    if (failed(ctx))
        return 0;
    int32_t obj = Script_NewObject(ctx, SCRIPT_GEN_YOUNG);
    if (!obj)
        return 0;
    const ScriptClass *cls = engine->classes[SCRIPT_CLASS_ARRAY];
    Script_SetClass(engine, obj, cls ? cls : &ScriptObjectClass);
    // Dense element storage is switched on just for the engine's own array class; an object that
    // fell back to the plain class keeps its elements as ordinary properties.
    if (cls == &ScriptArrayClass)
        Elements_SetDense(engine, obj);
    if (prototype)
        Script_SetPrototype(engine, obj, prototype);
    else {
        // Without an Array prototype the object still gets the realm's object prototype, so
        // inherited object methods work on it. Without a realm it keeps whatever prototype it was
        // created with.
        ScriptRealmHandle realm = Script_HolderRealm(engine, holder);
        if (realm)
            Script_SetPrototype(engine, obj, ((ScriptRealm *)realm->block)->prototypes[SCRIPT_PROTO_OBJECT]);
    }
    return obj;
}

// Writes "length" directly with its attributes, hidden and permanent. It runs after the elements
// are in place, so the final value is right for an array and also for the plain-object fallback.
int set_length(ScriptContextHandle ctx, int32_t array, int32_t n)
{
    ScriptValue v = Script_Int(n);
    return Script_PutProperty(ctx, array, engine_of(ctx)->atoms[SCRIPT_ATOM_LENGTH], &v,
                              SCRIPT_ATTR_HIDDEN | SCRIPT_ATTR_PERMANENT) != 0;
}

// Puts element index through the object's class (an array counts it).
int put_element(ScriptContextHandle ctx, int32_t array, int32_t index, const ScriptValue *v)
{
    // Sixteen bytes are enough for a 32-bit integer in decimal: at most a sign, ten digits and a
    // terminator.
    char name[16];
    int32_t length = Str_FromInt(name, index);
    Atom atom = Atom_Intern(name, length, 0);
    if (!atom) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    // The put goes through the class found on the object, so an array's own bookkeeping runs. A
    // class without a put counts as a failure, which callers turn into out of memory if nothing
    // else was reported.
    const ScriptClass *cls = Script_ObjectClass(engine_of(ctx), array);
    int ok = cls && cls->put && cls->put(ctx, array, atom, v, 0);
    // Drops the reference Atom_Intern gave, on success and on failure alike.
    Atom_AddRef(atom, -1);
    return ok;
}

// Copies a byte range into a fresh string and stores it as an element. The local reference is
// dropped after the put, whatever its outcome. A range with start -1 stores an empty string, so an
// unset group still takes its place in the array.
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
    // Runs for a new object and again from the compile method, so recompiling also sets lastIndex
    // back to 0. Only lastIndex is left without the read-only attribute, because scripts move the
    // start of the next search with it. The chain stops at the first failing put.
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
    // A "source" that is no longer a string is treated as empty text. The null answer is kept for
    // a failed lookup, so callers can return on null without reporting anything themselves.
    if (!Script_IsString(v)) {
        Script_ReleaseValue(&v);
        return Script_NewString("", 0);
    }
    // The reference that came with the property value passes to the caller, who has to release it.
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
    // A negative index means a start at 0. A double counts when it has no fraction: 2.0 gives 2,
    // while 2.5 leaves the answer at 0, and -3.0 first becomes -1 and then 0 here.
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
    assert(r->slot_count >= 1 && r->slots[0].start >= 0 &&
           (int64_t)r->slots[0].start + r->slots[0].length <= r->length);   // a match lies in its subject
    // Element k is slot k: the whole match at 0 and group k after it. For /a(b)?/ on "ac" slot 1
    // is unset, so the array holds "a" and an empty string, and its length is 2.
    for (int32_t k = 0; ok && k < r->slot_count; k++)
        ok = put_element_bytes(ctx, array, k, input, r->slots[k].start, r->slots[k].length);
    // "index" is the character index worked out by the caller, not the byte offset in slot 0. Both
    // named properties get no attributes, so unlike "length" they are ordinary visible ones.
    ok = ok && set_length(ctx, array, r->slot_count) &&
         put_named(ctx, array, "index", Script_Int(index), 0) &&
         put_named(ctx, array, "input", Script_StringValue(input), 0);
    if (!ok) {
        // The helpers above answer 0 without always leaving an error in the context. The test
        // makes sure a failed array ends in exactly one reported error before its reference is
        // dropped.
        if (!failed(ctx))
            Script_SetOutOfMemory(ctx);
        Script_RefObject(engine_of(ctx), array, -1);
        return 0;
    }
    return array;
}

// Reports a matcher failure: out of memory ends the run; a search past its
// step limit throws an error the script can catch.
void report_failure(ScriptContextHandle ctx, int32_t answer)
{
    // A match offset and RX_NO_MATCH fall through both tests, so this can be called with the raw
    // answer of a search or an anchored attempt.
    if (answer == RX_OUT_OF_MEMORY)
        Script_SetOutOfMemory(ctx);
    else if (answer == RX_TOO_COMPLEX)
        Script_ThrowFormat(ctx, SCRIPT_RANGE_ERROR, "The regular expression needs too many steps on this text.",
                           nullptr);
}

// Runs one search of root over s from the byte offset: the match start or a
// negative answer (a failure already reported).
int32_t search_string(ScriptContextHandle ctx, int32_t root, ScriptString s, int32_t *offset,
                      RegExpMatchResult *result)
{
    // The matcher works on raw bytes of s, so the lock spans the whole search. The failure is
    // reported after the unlock, because throwing may allocate.
    Heap_Lock(s);
    int32_t start = RegExp_Search(store_of(ctx), root, Script_StringBytes(s), Script_StringLength(s), offset,
                                  charset_of(ctx), result);
    Heap_Unlock(s);
    // Callers must not report RX_OUT_OF_MEMORY or RX_TOO_COMPLEX again; they just clean up and
    // leave.
    report_failure(ctx, start);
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
    // lastIndex takes part only when there is an object and its expression is global. The String
    // match method passes object 0, so there the property is neither read nor written and the
    // search begins at 0.
    bool global = obj && (RegExp_Flags(store, root) & REGEXP_GLOBAL);
    int32_t last = global ? read_last_index(ctx, obj) : 0;
    if (failed(ctx)) {
        RegExp_FreeResult(&r);
        return -1;
    }
    // lastIndex is a character count, so it is limited by the number of characters, not bytes. The
    // limit also keeps last and from describing the same place: byte_offset answers the text's
    // length for an index past the end, and the cursor below needs a matching pair.
    int32_t chars = Script_StringCharCount(input, charset);
    if (last > chars)
        last = chars;
    int32_t from = byte_offset(input, last, charset);
    int32_t offset = from;
    int32_t flags = RegExp_Flags(store, root);
    // The search takes its start from offset only for a global expression, so the flag is set for
    // the call. The flags sit in the root, which other holders share, so the old value is put back
    // before anything else can read it.
    RegExp_SetFlags(store, root, flags | REGEXP_GLOBAL);
    int32_t start = search_string(ctx, root, input, &offset, &r);
    RegExp_SetFlags(store, root, flags);
    if (start == RX_OUT_OF_MEMORY || start == RX_TOO_COMPLEX) {
        RegExp_FreeResult(&r);
        return -1;
    }
    int answer = start >= 0;
    int32_t index = 0;
    if (answer) {
        // Counted on from where the search began, not from the text's start.
        ScriptStringCursor cursor{last, from, last, from};
        // start and offset are byte positions with start not after offset, so one cursor can serve
        // both conversions going forward. With last 3 at byte 4 and a match at byte 6, counting
        // goes on from character 3 instead of 0, which keeps a loop of exec calls over a long text
        // from recounting it.
        Script_StringCharIndex(input, start, charset, &cursor, &index);
        if (global) {
            int32_t end = 0;
            Script_StringCharIndex(input, offset, charset, &cursor, &end);
            write_last_index(ctx, obj, end);
        }
        // test passes false here and skips building the array, but it still moves lastIndex and
        // updates the dollar properties like exec.
        if (make_array) {
            int32_t array = exec_array(ctx, holder, input, &r, index);
            if (!array) {
                RegExp_FreeResult(&r);
                return -1;
            }
            Script_ReturnObject(ctx, array);
            // The context's result now holds the array, so the reference from its creation is
            // dropped.
            Script_RefObject(engine_of(ctx), array, -1);
        }
        Heap_Lock(input);
        // The slots hold offsets, and making the array may have allocated, so the text pointer is
        // taken afresh under the lock before the groups are read through it.
        r.text = Script_StringBytes(input);
        RegExp_UpdateDollars(ctx, holder, &r);
        Heap_Unlock(input);
    } else if (global) {
        // A failed global search rewinds lastIndex, so a loop that runs exec until it answers null
        // starts from the beginning the next time.
        write_last_index(ctx, obj, 0);
    }
    RegExp_FreeResult(&r);
    // Writing lastIndex or the dollar properties can fail after a successful match; the pending
    // error then wins over the match answer.
    return failed(ctx) ? -1 : answer;
}

// Shared entry check of the RegExp methods. Called on anything without a compiled expression it
// throws a TypeError and answers 0. The root comes without a reference of its own, so a caller
// that goes on to run other code must retain it.
int32_t this_root(ScriptContextHandle ctx, int32_t self)
{
    int32_t root = RegExp_RootOf(engine_of(ctx), self);
    if (!root)
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
    return root;
}

}  // namespace

// The address of this table is what identifies a RegExp object: RegExp_IsRegExp compares class
// pointers and not names. Property access uses the engine's default functions, while the finalizer
// is special, since it returns the compiled expression to the store.
const ScriptClass ScriptRegExpClass = {
    SCRIPT_CLASS_REGEXP, regexp_name, regexp_type, Script_DefaultGet, Script_PutProperty,
    Script_DefaultIsReadOnly, Script_DefaultHasOwn, Script_DefaultDelete, Script_DefaultToPrimitive,
    nullptr, Script_DefaultEnumerate, regexp_finalize, nullptr, nullptr, nullptr, nullptr, nullptr,
    Script_DefaultApply, nullptr, nullptr, nullptr,
};

// name must be a string literal: its length is sizeof minus the terminator, so "exec" gives 5 - 1
// = 4. A char pointer would compile and yield the pointer's size instead.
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

// The constructor declares two parameters, pattern and flags. The row also names the function that
// builds the prototype, so both are set up from this one entry.
const ScriptConstructorRow ScriptRegExpConstructorRow = {
    {Script_InstallConstructorRow, "RegExp", (int32_t)sizeof "RegExp" - LITERAL, SCRIPT_ATTR_HIDDEN,
     {"RegExp", RegExp_Construct, 2, nullptr}},
    nullptr,
    RegExp_MakePrototype,
};

// Builds the flag bits letter by letter and answers -1 for an unknown letter, a repeated one or a
// text over the length limit. "gi" gives 4 | 2 = 6, "gg" fails on its second letter, and the empty
// text gives 0.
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

// Returns a root with one reference that the caller must pass on or release, or 0 with the error
// already in the context. The flags are parsed first, so bad flags throw before the pattern is
// compiled. A null flags_text means flags 0, for a caller that sets them itself.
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
    // End -1 compiles the whole text, so a "/" in the pattern is an ordinary character here,
    // unlike in a literal.
    int32_t root = RegExp_Compile(store_of(ctx), Script_StringBytes(pattern), Script_StringLength(pattern),
                                  charset_of(ctx), -1, nullptr, nullptr, &status);
    Heap_Unlock(pattern);
    if (!root) {
        // A null root has two causes: a malformed pattern throws a SyntaxError the script can
        // catch, and the remaining one is lack of memory.
        if (status == RX_STATUS_SYNTAX)
            Script_Throw(ctx, SCRIPT_SYNTAX_ERROR);
        else
            Script_SetOutOfMemory(ctx);
        return 0;
    }
    RegExp_SetFlags(store_of(ctx), root, flags);
    return root;
}

// Takes over the caller's reference on root whether it succeeds or not. The caller therefore must
// not release root afterwards, but it keeps its own reference on source. The new object comes back
// with one reference.
int32_t RegExp_NewObject(ScriptContextHandle ctx, int32_t holder, int32_t generation, int32_t root,
                         ScriptString source)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t prototype = Script_BuiltinPrototype(ctx, holder, "RegExp", 6, -1);
    int32_t obj = failed(ctx) ? 0 : Script_NewObject(ctx, generation);
    if (!obj) {
        // There is no object yet that could own the root, so it has to be released by hand here.
        RegExp_Release(&engine->regexp_store, root);
        return 0;
    }
    Script_SetClass(engine, obj, &ScriptRegExpClass);
    Script_SetPrototype(engine, obj, prototype);
    ScriptValue internal = Script_Undefined();
    internal.type = SCRIPT_REGEXP_VALUE;
    internal.integer = root;
    // From this point the object owns the root. The failure path below just drops the object and
    // leaves the root to its finalizer; releasing it there as well would count it down twice.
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

// Answers the compiled expression of an object, or 0 for object 0, an object of another class or a
// RegExp whose internal value was cleared. No reference is added.
int32_t RegExp_RootOf(ScriptEngine *engine, int32_t obj)
{
    if (!RegExp_IsRegExp(engine, obj))
        return 0;
    ScriptValue v = Script_InternalValue(engine, obj);
    return v.type == SCRIPT_REGEXP_VALUE ? v.integer : 0;
}

int RegExp_UpdateDollars(ScriptContextHandle ctx, int32_t holder, const RegExpMatchResult *result)
{
    // Bit 0 is set for a successful match. Without one the properties of the last match are left
    // as they are.
    if (!(result->flags & 1))
        return 1;
    ScriptEngine *engine = engine_of(ctx);
    ScriptRealmHandle realm = Script_HolderRealm(engine, holder);
    if (!realm)
        return 1;
    int32_t global = ((ScriptRealm *)realm->block)->global;
    ScriptValue ctor;
    // The constructor is looked up by name on the global object at the time of the match. A script
    // may have replaced it; if the name no longer holds an object there is nothing to update, and
    // that counts as success.
    if (!Script_GetPropertyByName(ctx, global, "RegExp", 6, &ctor))
        return 0;
    if (ctor.type != SCRIPT_OBJECT) {
        Script_ReleaseValue(&ctor);
        return 1;
    }
    // n is one past the last group that will be read, at most REGEXP_DOLLARS + 1. With two groups
    // slot_count is 3, so "$1" and "$2" come from the slots and "$3" takes the branch for missing
    // groups.
    int32_t n = result->slot_count < REGEXP_DOLLARS + 1 ? result->slot_count : REGEXP_DOLLARS + 1;
    char name[3] = {'$', '0', 0};
    int ok = 1;
    for (int32_t k = 1; ok && k <= REGEXP_DOLLARS; k++) {
        // The name has room for a single digit, so REGEXP_DOLLARS must not go above 9.
        name[1] = (char)('0' + k);
        const char *bytes = "";
        int32_t length = 0;
        if (k < n) {
            // An unset group inside the match is written as an empty string, not skipped, so a
            // value from an earlier match does not linger.
            if (result->slots[k].start >= 0) {
                bytes = result->text + result->slots[k].start;
                length = result->slots[k].length;
            }
        } else {
            // Past this match's groups: only "$k" an earlier match wrote becomes empty.
            ScriptValue old;
            if (!Script_GetPropertyByName(ctx, ctor.index, name, 2, &old))
                return 0;
            bool written = Script_IsString(old);
            Script_ReleaseValue(&old);
            // The properties are filled in rising order from "$1", so the first one that was not
            // written ends the run and later ones need no look. After a match with four groups,
            // one with a single group sets "$1", empties "$2" to "$4" and stops at "$5".
            if (!written)
                break;
        }
        ok = Script_PutStringProperty(ctx, ctor.index, name, 2, bytes, length,
                                      SCRIPT_ATTR_READ_ONLY | SCRIPT_ATTR_HIDDEN);
    }
    return ok;
}

// Makes the object that holds the methods and gives it no compiled expression. When a method
// cannot be defined the half-filled object is dropped and 0 is returned.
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
    // An argument that is a RegExp with a compiled expression takes the copy route; another object
    // is converted to text below like an ordinary pattern.
    int32_t other = arg0.type == SCRIPT_OBJECT ? RegExp_RootOf(engine, arg0.index) : 0;
    if (other) {
        ScriptValue arg1;
        Script_ArgCopy(stack, 1, &arg1);
        ScriptValue *args;
        int32_t given = Script_ArgArray(stack, &args);
        Script_ArgRelease(stack);
        // A RegExp together with explicit flags is refused with a TypeError, with or without new.
        // An undefined second argument counts as not given.
        if (given > 1 && arg1.type != SCRIPT_UNDEFINED) {
            Script_Throw(ctx, SCRIPT_TYPE_ERROR);
            return;
        }
        // A plain call on a RegExp hands back the same object, so its lastIndex is shared. With
        // new, a separate object is built from the source text.
        if (!constructing) {
            Script_ReturnObject(ctx, arg0.index);
            return;
        }
        ScriptString source = source_of(ctx, arg0.index);
        if (!source)
            return;
        int32_t root = RegExp_CompileText(ctx, source, nullptr);
        if (root) {
            // The source was compiled without flags, so the flags of the other expression are
            // copied over. This has to come before RegExp_NewObject, which derives "global",
            // "ignoreCase" and "multiline" from the root.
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
    // pattern belongs to its argument slot, and converting the flags next may run other code. The
    // extra reference holds it until the end of the function, and the paths below release it.
    Script_ReleaseString(pattern, 1);
    ScriptString flags = Script_ArgStringOr(ctx, stack, 1, "", 0);
    // No flags text means that the context failed or that the conversion started a call. In both
    // cases nothing may stay held, so the pattern's reference is given back before leaving.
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

// Builds the text from the "source" property and the flags in the root, so the letters come out in
// the order g, i, m whatever order was given: pattern "a" with flags "mg" gives /a/gm.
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
    // The builder is closed on the failure path too, before the string is released.
    Script_BuildEnd(s, &b);
    Script_ReleaseString(source, -1);
    if (!ok) {
        Script_ReleaseString(s, -1);
        s = nullptr;
    }
    return_string(ctx, s);
}

// Recompiles an existing object in place. The new expression is finished before the object is
// touched, so a bad pattern or bad flags leave the old one working.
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
        // The new root is installed before the old one is released, so the object does not point
        // at a freed tree in between.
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
    // The root is borrowed from the object. This reference keeps the tree alive through the search
    // and the property writes, even if the object drops its own in the meantime.
    RegExp_Retain(store_of(ctx), root);
    int answer = exec_core(ctx, self, root, callee_holder(ctx, callee), input, true);
    RegExp_Release(store_of(ctx), root);
    // An answer of 0 gives null. On 1 the array is already the result, and on -1 an error is
    // pending, so neither case sets a value.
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
    // A negative answer means an error is pending, and no boolean is set over it.
    if (answer >= 0)
        set_result_value(ctx, Script_Bool(answer));
    Script_ReleaseString(input, -1);
}

// ---------------------------------------------------------------------------
// The pattern methods of String

namespace {

// Replaces argument n's value by v (its reference passes to the stack).
void set_arg(ScriptValueStack *stack, int32_t n, ScriptValue v)
{
    ScriptValue *at = Script_ArgPointer(stack, n);
    ScriptValue old = *at;
    *at = v;
    Script_ArgRelease(stack);
    Script_ReleaseValue(&old);
}

// An object counts as a function when its class has a call entry. Replace chooses between a
// replacement function and replacement text by this test.
bool is_callable(ScriptEngine *engine, const ScriptValue &v)
{
    if (v.type != SCRIPT_OBJECT)
        return false;
    const ScriptClass *cls = Script_ObjectClass(engine, v.index);
    return cls && cls->call;
}

// The argument slots of match and search: the this value, then copies of
// the pattern and the flags, which convert in that order.
enum : int32_t {
    PATTERN_THIS = 2,
    PATTERN_COPY = 3,
    FLAGS_COPY = 4,
};

// The set-up of match and search: the this value's text, then the
// expression: a RegExp's own, or the pattern argument compiled with
// argument 1 as its flags. The text comes with one reference and *root with
// one, *obj is the RegExp object or 0; null when the context failed or a
// conversion started a call (nothing held then). Whether argument 0 is a
// RegExp is decided on the first call, and the pattern converts in a copy:
// while its toString runs, the copy's slot holds what toString gave.
ScriptString pattern_call(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, int32_t *root,
                          int32_t *obj)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptValue arg0, arg1;
    Script_ArgCopy(stack, 0, &arg0);
    // The method is entered again from the top after a conversion that ran script. The state word
    // keeps the copies from being pushed a second time, and slots 2 to 4 then hold what was
    // converted so far.
    if (context_of(ctx)->frame.state[0] != THIS_STORED) {
        Script_ArgCopy(stack, 1, &arg1);
        bool regexp = arg0.type == SCRIPT_OBJECT && RegExp_RootOf(engine, arg0.index);
        // Cutting or filling the arguments to exactly two makes the three pushes land in slots 2,
        // 3 and 4 however many arguments the script passed.
        if (!Script_SetArgCount(stack, PATTERN_THIS)) {
            Script_SetOutOfMemory(ctx);
            return nullptr;
        }
        if (!push_this(ctx, self, stack) || Script_PushValue(ctx, stack, &arg0) < 0 ||
            Script_PushValue(ctx, stack, &arg1) < 0)
            return nullptr;
        ScriptContext *context = context_of(ctx);
        context->frame.state[0] = THIS_STORED;
        context->frame.state[1] = regexp;
    }
    bool regexp = context_of(ctx)->frame.state[1] != 0;
    ScriptString s = this_text(ctx, stack, PATTERN_THIS);
    if (!s)
        return nullptr;
    // For a RegExp neither the pattern nor the flags argument is converted. The null pattern also
    // keeps the flags from being converted ahead of a pattern that is not ready.
    ScriptString pattern = regexp ? nullptr : Script_ArgStringOr(ctx, stack, PATTERN_COPY, "", 0);
    ScriptString flags = pattern ? Script_ArgStringOr(ctx, stack, FLAGS_COPY, "", 0) : nullptr;
    if (!regexp && !flags) {
        Script_ReleaseString(s, -1);
        return nullptr;
    }
    if (regexp) {
        *obj = arg0.index;
        *root = RegExp_RootOf(engine, *obj);
        // The reference makes both branches alike: a compiled pattern already comes with one, so
        // the callers release root once in either case.
        if (*root)
            RegExp_Retain(&engine->regexp_store, *root);
    } else {
        *obj = 0;
        *root = RegExp_CompileText(ctx, pattern, flags);
    }
    if (!*root) {
        Script_ReleaseString(s, -1);
        if (!failed(ctx))
            Script_SetOutOfMemory(ctx);
        return nullptr;
    }
    return s;
}

int32_t step_at(ScriptString s, int32_t offset, int32_t charset)
{
    // At the end of the text the step is 1, which moves a search position to length + 1 and so
    // ends the loops that run while start <= length. Without it an empty match at the end would be
    // found forever.
    int32_t length = Script_StringLength(s);
    if (offset >= length)
        return 1;
    return RegExp_CharStep(Script_StringBytes(s) + offset, length - offset, charset);
}

// Space is reserved before the copy, since the append itself gives no answer. bytes must stay in
// place while the output grows, so callers lock the string it points into. A length of 0 or less
// is a success that adds nothing.
int append_bytes(ScriptString out, ScriptStringBuilder *b, const char *bytes, int32_t n)
{
    if (n <= 0)
        return 1;
    if (!Script_ReserveString(out, b, n))
        return 0;
    Script_BuildAppendBytes(b, bytes, n);
    return 1;
}

// Appends [start, start + n) of s (locked by the caller or not moving).
int append_slice(ScriptString out, ScriptStringBuilder *b, ScriptString s, int32_t start, int32_t n)
{
    if (n <= 0)
        return 1;
    if (!Script_ReserveString(out, b, n))
        return 0;
    // The lock is taken after the reserve, and the byte pointer is read under it, so growing the
    // output cannot leave an outdated pointer to s.
    Heap_Lock(s);
    Script_BuildAppendBytes(b, Script_StringBytes(s) + start, n);
    Heap_Unlock(s);
    return 1;
}

// Builds a new string of the parts (null when out of memory).
struct Piece {
    ScriptString s;
    int32_t start, length;
};

// Search of root over s from offset with the global start rule forced.
int32_t search_from(ScriptContextHandle ctx, int32_t root, ScriptString s, int32_t *offset,
                    RegExpMatchResult *r)
{
    RegExpStore *store = store_of(ctx);
    int32_t flags = RegExp_Flags(store, root);
    // The flag makes the search honour *offset even for an expression that is not global. It is
    // restored at once because the callers read the real flag afterwards to decide whether to go
    // on.
    RegExp_SetFlags(store, root, flags | REGEXP_GLOBAL);
    int32_t start = search_string(ctx, root, s, offset, r);
    RegExp_SetFlags(store, root, flags);
    return start;
}

void update_dollars_of(ScriptContextHandle ctx, int32_t holder, RegExpMatchResult *r, ScriptString s)
{
    Heap_Lock(s);
    // The pointer is good only while s is locked. After the return r->text must be set again
    // before its groups are read.
    r->text = Script_StringBytes(s);
    RegExp_UpdateDollars(ctx, holder, r);
    Heap_Unlock(s);
}

}  // namespace

// Walks the replacement text and copies it to out, filling in the escapes from r. r->text must
// point at the locked subject and slot 0 must be set. For subject "abc" with "b" matched, the text
// "[$`|$&|$']" gives "[a|b|c]".
int RegExp_ExpandReplacement(ScriptString out, ScriptStringBuilder *b, const char *text, int32_t length,
                             const RegExpMatchResult *r, int32_t charset)
{
    const char *subject = r->text;
    int32_t groups = r->slot_count - 1;
    for (int32_t i = 0; i < length;) {
        // Stepping by whole characters keeps a '$' byte inside a longer character from being read
        // as an escape. A '$' as the last byte has nothing after it and is copied as it stands.
        int32_t n = RegExp_CharStep(text + i, length - i, charset);
        assert(n >= 1 && n <= length - i);
        if (n != 1 || text[i] != '$' || i + 1 >= length) {
            if (!append_bytes(out, b, text + i, n))
                return 0;
            i += n;
            continue;
        }
        char next = text[i + 1];
        const RegExpSlot &whole = r->slots[0];
        assert(whole.start >= 0 && (int64_t)whole.start + whole.length <= r->length);
        if (next == '$') {
            if (!append_bytes(out, b, "$", 1)) return 0;
            i += 2;
        } else if (next == '&') {
            if (!append_bytes(out, b, subject + whole.start, whole.length)) return 0;
            i += 2;
        } else if (next == '`') {
            if (!append_bytes(out, b, subject, whole.start)) return 0;
            i += 2;
        } else if (next == '\'') {
            int32_t end = whole.start + whole.length;
            if (!append_bytes(out, b, subject + end, r->length - end)) return 0;
            i += 2;
        } else if (next >= '0' && next <= '9') {
            int32_t number = next - '0', digits = 1;
            // A second digit is taken whenever there is one, without regard to the number of
            // groups. With three groups "$12" names group 12 and adds nothing; it is not group 1
            // followed by a "2". "$05" names group 5.
            if (i + 2 < length && text[i + 2] >= '0' && text[i + 2] <= '9') {
                number = number * 10 + (text[i + 2] - '0');
                digits = 2;
            }
            // There is no group 0 in this notation, so "$0" and "$00" are copied unchanged.
            if (number == 0) {
                if (!append_bytes(out, b, text + i, 1 + digits)) return 0;
            } else if (number <= groups && r->slots[number].start >= 0) {
                assert((int64_t)r->slots[number].start + r->slots[number].length <= r->length);
                if (!append_bytes(out, b, subject + r->slots[number].start, r->slots[number].length)) return 0;
            }
            // A number past the last group, or an unset group, adds nothing, but its characters
            // are still consumed here.
            i += 1 + digits;
        } else {
            // Before another character the '$' stands for itself. Only one byte is consumed, so
            // the next round handles the following character, which may have several bytes.
            if (!append_bytes(out, b, "$", 1)) return 0;
            i += 1;
        }
    }
    return 1;
}

void RegExp_StringMatch(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t root = 0, obj = 0;
    ScriptString s = pattern_call(ctx, self, stack, &root, &obj);
    if (!s)
        return;
    int32_t holder = callee_holder(ctx, callee);
    int32_t charset = charset_of(ctx);
    // Without the global flag match behaves like exec, with the groups in the array. A global
    // match collects just the whole matches.
    if (!(RegExp_Flags(&engine->regexp_store, root) & REGEXP_GLOBAL)) {
        int answer = exec_core(ctx, 0, root, holder, s, true);
        if (answer == 0)
            set_result_value(ctx, Script_Null());
    } else {
        RegExpMatchResult r, last{};
        int32_t array = 0, count = 0, start = 0, length = Script_StringLength(s);
        bool ok = RegExp_NewResult(&r, &engine->regexp_store, root) &&
                  RegExp_NewResult(&last, &engine->regexp_store, root);
        if (!ok)
            Script_SetOutOfMemory(ctx);
        while (ok && start <= length) {
            int32_t offset = start;
            int32_t at = search_from(ctx, root, s, &offset, &r);
            if (at < 0) {
                ok = at == RX_NO_MATCH;
                break;
            }
            // The array is made at the first match, so a null array after the loop means no match
            // and gives null as the result.
            if (!array && !(array = new_array(ctx, holder))) {
                ok = false;
                break;
            }
            if (!put_element_bytes(ctx, array, count++, s, at, offset - at)) {
                ok = false;
                break;
            }
            // r is reused by the next search, and the loop normally ends on one that fails. The
            // slots of the last success are therefore copied into a buffer of their own for the
            // dollar properties.
            memcpy(last.slots, r.slots, sizeof(RegExpSlot) * (size_t)r.slot_count);
            last.flags = 1;
            start = offset > at ? offset : offset + step_at(s, offset, charset);
        }
        if (ok && array && set_length(ctx, array, count)) {
            update_dollars_of(ctx, holder, &last, s);
            Script_ReturnObject(ctx, array);
        } else if (ok && !array) {
            // When the loop ended in an error this branch is skipped, so a failed search is not
            // presented as "no match".
            set_result_value(ctx, Script_Null());
        } else if (!failed(ctx)) {
            Script_SetOutOfMemory(ctx);
        }
        if (array)
            Script_RefObject(engine, array, -1);
        // A global match leaves lastIndex at 0 whether or not it found something. The property
        // exists only on a RegExp argument, so a pattern compiled from text has nothing to reset.
        if (obj && !failed(ctx))
            write_last_index(ctx, obj, 0);
        RegExp_FreeResult(&r);
        RegExp_FreeResult(&last);
    }
    RegExp_Release(&engine->regexp_store, root);
    Script_ReleaseString(s, -1);
}

// Searches from offset 0 without reading or writing lastIndex, and answers the character index of
// the first match or -1. For a failed search the error was already reported, so no result is set.
void RegExp_StringSearch(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t root = 0, obj = 0;
    ScriptString s = pattern_call(ctx, self, stack, &root, &obj);
    if (!s)
        return;
    RegExpMatchResult r;
    if (!RegExp_NewResult(&r, &engine->regexp_store, root)) {
        Script_ReleaseString(s, -1);
        RegExp_Release(&engine->regexp_store, root);
        Script_SetOutOfMemory(ctx);
        return;
    }
    int32_t offset = 0;
    int32_t at = search_from(ctx, root, s, &offset, &r);
    if (at >= 0) {
        update_dollars_of(ctx, callee_holder(ctx, callee), &r, s);
        set_result_value(ctx, Script_Int(char_index(s, at, charset_of(ctx))));
    } else if (at == RX_NO_MATCH) {
        set_result_value(ctx, Script_Int(-1));
    }
    RegExp_FreeResult(&r);
    RegExp_Release(&engine->regexp_store, root);
    Script_ReleaseString(s, -1);
}

namespace {

enum : intptr_t {
    // The first entry relies on the frame's state words starting as 0. The second value differs
    // from THIS_STORED, and it stays set while the function's result is converted, so an entry
    // after that conversion continues at the same place.
    REPLACE_START = 0,
    REPLACE_CALLED = 2,  // a replacement function's call has returned
};

// Argument slots of the replace routes that call a function.
enum : int32_t {
    // Both function routes use slots from 3 up, for different things. A call stays on the route
    // chosen by its arguments, so the two layouts do not meet.
    TEXT_FN_START = 3,    // byte offsets of the occurrence
    TEXT_FN_END = 4,
    TEXT_FN_RESULT = 5,
    RX_FN_ACCUMULATED = 3,
    RX_FN_RESULT = 4,
    REPLACE_THIS = 2,     // the this value, then its text
    REPLACE_OWN_ARGUMENTS = 3,
    // Copies of the search value and the replacement while they convert.
    REPLACE_SEARCH_COPY = 3,
    REPLACE_WITH_COPY = 4,
};
// The state word that marks the this value and the copies pushed.
constexpr int32_t REPLACE_PREPARED_WORD = 2;

// The state of a replace with an expression and a function between calls.
struct ReplaceState {
    // The cleanup function receives only the state words, so the engine needed to release the
    // references is kept here.
    ScriptEngine *engine;
    int32_t root;          // one reference held
    int32_t regexp;        // the RegExp object (a host reference), for lastIndex
    int32_t next;          // byte offset of the next search
    // The skipped character is saved as bytes because it belongs after the function's result,
    // which is not known until the call has returned.
    int32_t skipped;       // bytes of a character skipped after an empty match
    char skipped_bytes[8];
    int32_t global;
};

// Installed as the frame's exit function once the state is complete; it gives back the two
// references and the block. Clearing the state word makes a second run do nothing.
void replace_cleanup(ScriptContextHandle, intptr_t *state)
{
    ReplaceState *r = (ReplaceState *)state[1];
    if (!r)
        return;
    RegExp_Release(&r->engine->regexp_store, r->root);
    if (r->regexp)
        Script_RefObject(r->engine, r->regexp, -1);
    Heap_Free(r);
    state[1] = 0;
}

int push_string(ScriptContextHandle ctx, ScriptValueStack *stack, ScriptString s, int32_t start, int32_t length)
{
    ScriptString piece = slice_bytes(s, start, length);
    if (!piece)
        return 0;
    ScriptValue v = Script_StringValue(piece);
    int32_t ok = Script_PushValue(ctx, stack, &v);
    Script_ReleaseValue(&v);
    // The stack keeps its own reference to a pushed string, so the local one is dropped above on
    // both outcomes.
    return ok >= 0;
}

int32_t realm_global(ScriptContextHandle ctx, int32_t holder)
{
    ScriptRealmHandle realm = Script_HolderRealm(engine_of(ctx), holder);
    return realm ? ((ScriptRealm *)realm->block)->global : 0;
}

// Text searched as text, replaced by text.
void replace_text(ScriptContextHandle ctx, ScriptString s, ScriptString text, ScriptString replacement)
{
    int32_t charset = charset_of(ctx);
    Heap_Lock(text);
    int32_t index = Script_StringIndexOf(s, Script_StringBytes(text), 0, charset);
    Heap_Unlock(text);
    if (index < 0) {
        // With nothing found the result is s itself. return_string uses up a reference and the
        // caller still releases its own, so one is added first.
        Script_ReleaseString(s, 1);
        return_string(ctx, s);
        return;
    }
    int32_t start = byte_offset(s, index, charset), n = Script_StringLength(text);
    // The occurrence is dressed up as a match without groups, so the same expansion serves here:
    // "$&" gives the found text, while "$1" adds nothing.
    RegExpSlot slot{start, n};
    ScriptString out = Script_NewString("", 0);
    if (!out) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    ScriptStringBuilder b;
    Script_BuildBegin(out, &b);
    // Both strings are read through raw pointers while out grows, so they stay locked until the
    // last append.
    Heap_Lock(s);
    Heap_Lock(replacement);
    RegExpMatchResult r{1, 1, &slot, Script_StringBytes(s), Script_StringLength(s)};
    int ok = append_bytes(out, &b, Script_StringBytes(s), start) &&
             RegExp_ExpandReplacement(out, &b, Script_StringBytes(replacement), Script_StringLength(replacement),
                                      &r, charset) &&
             append_bytes(out, &b, Script_StringBytes(s) + start + n, Script_StringLength(s) - start - n);
    Heap_Unlock(replacement);
    Heap_Unlock(s);
    Script_BuildEnd(out, &b);
    if (!ok) {
        Script_ReleaseString(out, -1);
        out = nullptr;
    }
    return_string(ctx, out);
}

// Expression replaced by text.
void replace_all(ScriptContextHandle ctx, int32_t obj, int32_t root, int32_t holder, ScriptString s,
                 ScriptString replacement)
{
    RegExpStore *store = store_of(ctx);
    int32_t charset = charset_of(ctx);
    bool global = RegExp_Flags(store, root) & REGEXP_GLOBAL;
    RegExpMatchResult r, last{};
    ScriptString out = Script_NewString("", 0);
    if (!out || !RegExp_NewResult(&r, store, root)) {
        if (out)
            Script_ReleaseString(out, -1);
        Script_SetOutOfMemory(ctx);
        return;
    }
    ScriptStringBuilder b;
    Script_BuildBegin(out, &b);
    int32_t length = Script_StringLength(s), copied = 0, start = 0;
    bool ok = true, any = false;
    // start may equal length, so that an empty match at the very end is found as well. copied
    // marks how far s has been written out, and start where the next search begins.
    while (start <= length) {
        int32_t offset = start;
        int32_t at = search_from(ctx, root, s, &offset, &r);
        if (at < 0) {
            ok = at == RX_NO_MATCH;
            break;
        }
        any = true;
        Heap_Lock(s);
        Heap_Lock(replacement);
        r.text = Script_StringBytes(s);
        ok = append_bytes(out, &b, r.text + copied, at - copied) &&
             RegExp_ExpandReplacement(out, &b, Script_StringBytes(replacement), Script_StringLength(replacement),
                                      &r, charset);
        Heap_Unlock(replacement);
        Heap_Unlock(s);
        copied = offset;
        if (!ok || !global)
            break;
        start = offset > at ? offset : offset + step_at(s, offset, charset);
    }
    // Adds the rest of the text after the last match, or the whole text when nothing matched.
    ok = ok && append_slice(out, &b, s, copied, length - copied);
    Script_BuildEnd(out, &b);
    if (ok && any) {
        last = r;
        update_dollars_of(ctx, holder, &last, s);
    }
    RegExp_FreeResult(&r);
    if (ok && global && obj)
        write_last_index(ctx, obj, 0);
    if (!ok) {
        Script_ReleaseString(out, -1);
        if (!failed(ctx))
            Script_SetOutOfMemory(ctx);
        return;
    }
    return_string(ctx, out);
}

// Text searched as text, replaced by a function's result.
void replace_text_function(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t holder, ScriptString s,
                           int32_t function)
{
    ScriptContext *context = context_of(ctx);
    int32_t charset = charset_of(ctx);
    // Second entry, after the function has returned. The offsets were left in their slots by the
    // first entry, so the search is not repeated, and the result is inserted as plain text without
    // expanding '$'.
    if (context->frame.state[0] == REPLACE_CALLED) {
        ScriptString result = Script_ArgString(ctx, stack, TEXT_FN_RESULT);
        if (!result)
            return;
        ScriptValue start_v, end_v;
        Script_ArgCopy(stack, TEXT_FN_START, &start_v);
        Script_ArgCopy(stack, TEXT_FN_END, &end_v);
        int32_t start = start_v.integer, end = end_v.integer;
        ScriptString out = Script_NewString("", 0);
        if (!out) {
            Script_SetOutOfMemory(ctx);
            return;
        }
        ScriptStringBuilder b;
        Script_BuildBegin(out, &b);
        bool ok = append_slice(out, &b, s, 0, start) &&
                  append_slice(out, &b, result, 0, Script_StringLength(result)) &&
                  append_slice(out, &b, s, end, Script_StringLength(s) - end);
        Script_BuildEnd(out, &b);
        if (!ok) {
            Script_ReleaseString(out, -1);
            out = nullptr;
        }
        return_string(ctx, out);
        return;
    }
    ScriptString text = Script_ArgString(ctx, stack, 0);
    if (!text)
        return;
    Heap_Lock(text);
    int32_t index = Script_StringIndexOf(s, Script_StringBytes(text), 0, charset);
    Heap_Unlock(text);
    if (index < 0) {
        Script_ReleaseString(s, 1);
        return_string(ctx, s);
        return;
    }
    int32_t start = byte_offset(s, index, charset), end = start + Script_StringLength(text);
    ScriptValue v_start = Script_Int(start), v_end = Script_Int(end), none = Script_Undefined();
    ScriptValue v_index = Script_Int(index), v_s = Script_StringValue(s);
    // The pushes fill slot 3 with the start, 4 with the end and 5 with a place for the result. The
    // function's three arguments follow in slots 6 to 8: the found text, its character index and
    // the whole text.
    if (!Script_SetArgCount(stack, REPLACE_OWN_ARGUMENTS) || Script_PushValue(ctx, stack, &v_start) < 0 ||
        Script_PushValue(ctx, stack, &v_end) < 0 || Script_PushValue(ctx, stack, &none) < 0 ||
        !push_string(ctx, stack, s, start, end - start) || Script_PushValue(ctx, stack, &v_index) < 0 ||
        Script_PushValue(ctx, stack, &v_s) < 0) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    stack->argument_count = 3;
    stack->result_slot = TEXT_FN_RESULT;
    stack->call_shape = SCRIPT_CALL_PLAIN;
    // The state changes before the call, so the next entry of this native takes the branch that
    // uses the result.
    context_of(ctx)->frame.state[0] = REPLACE_CALLED;
    Script_Call(ctx, realm_global(ctx, holder), function, stack);
}

// Appends the function's result and the skipped character to the
// accumulated text (argument 3) -> 1 / 0.
int take_function_result(ScriptContextHandle ctx, ScriptValueStack *stack, const ReplaceState *st)
{
    ScriptString accumulated = Script_ArgString(ctx, stack, RX_FN_ACCUMULATED);
    ScriptString result = accumulated ? Script_ArgString(ctx, stack, RX_FN_RESULT) : nullptr;
    // A null here can also mean that converting the function's result started a call. The state
    // word still says the function has returned, so the next entry comes back to this step.
    if (!result)
        return 0;
    ScriptString out = Script_NewString("", 0);
    if (!out) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    ScriptStringBuilder b;
    Script_BuildBegin(out, &b);
    accumulated = Script_ArgString(ctx, stack, RX_FN_ACCUMULATED);
    result = Script_ArgString(ctx, stack, RX_FN_RESULT);
    bool ok = append_slice(out, &b, accumulated, 0, Script_StringLength(accumulated)) &&
              append_slice(out, &b, result, 0, Script_StringLength(result)) &&
              append_bytes(out, &b, st->skipped_bytes, st->skipped);
    Script_BuildEnd(out, &b);
    if (!ok) {
        Script_ReleaseString(out, -1);
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    // The grown text replaces the old one in its slot, which takes over the reference to out.
    set_arg(stack, RX_FN_ACCUMULATED, Script_StringValue(out));
    return 1;
}

// Expression replaced by a function's results: one search and one call a pass.
void replace_regexp_function(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t obj, int32_t root,
                             int32_t holder, ScriptString s, int32_t function)
{
    ScriptContext *context = context_of(ctx);
    ScriptEngine *engine = engine_of(ctx);
    int32_t charset = charset_of(ctx);
    ReplaceState *st = (ReplaceState *)context->frame.state[1];
    if (context->frame.state[0] == REPLACE_START) {
        st = (ReplaceState *)Heap_Alloc(sizeof(ReplaceState));
        ScriptString empty = st ? Script_NewString("", 0) : nullptr;
        ScriptValue none = Script_Undefined();
        if (!empty || !Script_SetArgCount(stack, REPLACE_OWN_ARGUMENTS)) {
            if (empty)
                Script_ReleaseString(empty, -1);
            if (st)
                Heap_Free(st);
            Script_SetOutOfMemory(ctx);
            return;
        }
        ScriptValue acc = Script_StringValue(empty);
        int32_t pushed = Script_PushValue(ctx, stack, &acc);
        Script_ReleaseValue(&acc);
        if (pushed < 0 || Script_PushValue(ctx, stack, &none) < 0) {
            // The exit function is not installed yet on these early failures, so the state block
            // is freed directly.
            Heap_Free(st);
            Script_SetOutOfMemory(ctx);
            return;
        }
        *st = ReplaceState{engine, root, obj, 0, 0, {}, RegExp_Flags(&engine->regexp_store, root) & REGEXP_GLOBAL};
        // The function may recompile the RegExp or drop it between passes. These references keep
        // the expression of the first pass in use until the cleanup gives them back.
        RegExp_Retain(&engine->regexp_store, root);
        if (obj)
            Script_RefObject(engine, obj, 1);
        context = context_of(ctx);
        context->frame.state[1] = (intptr_t)st;
        context->frame.exit = replace_cleanup;
    } else {
        if (!take_function_result(ctx, stack, st))
            return;
        // A replace that is not global ends after one call: the text built so far, then the rest
        // of s from next. A character skipped after an empty match was appended with the result,
        // and next is already past it.
        if (!st->global) {
            ScriptString acc = Script_ArgString(ctx, stack, RX_FN_ACCUMULATED);
            ScriptString out = Script_NewString("", 0);
            ScriptStringBuilder b;
            if (out) {
                Script_BuildBegin(out, &b);
                bool ok = append_slice(out, &b, acc, 0, Script_StringLength(acc)) &&
                          append_slice(out, &b, s, st->next, Script_StringLength(s) - st->next);
                Script_BuildEnd(out, &b);
                if (!ok) {
                    Script_ReleaseString(out, -1);
                    out = nullptr;
                }
            }
            return_string(ctx, out);
            return;
        }
    }
    // One pass: search from the saved offset.
    RegExpMatchResult r;
    if (!RegExp_NewResult(&r, &engine->regexp_store, st->root)) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    int32_t length = Script_StringLength(s);
    int32_t offset = st->next;
    // After an empty match at the end next is length + 1, and no search is made. copy_from below
    // is held to length, so nothing is copied twice.
    int32_t at = st->next <= length ? search_from(ctx, st->root, s, &offset, &r) : RX_NO_MATCH;
    if (at == RX_OUT_OF_MEMORY || at == RX_TOO_COMPLEX) {
        RegExp_FreeResult(&r);
        return;
    }
    ScriptString acc = Script_ArgString(ctx, stack, RX_FN_ACCUMULATED);
    ScriptString out = acc ? Script_NewString("", 0) : nullptr;
    if (!out) {
        RegExp_FreeResult(&r);
        Script_SetOutOfMemory(ctx);
        return;
    }
    ScriptStringBuilder b;
    Script_BuildBegin(out, &b);
    acc = Script_ArgString(ctx, stack, RX_FN_ACCUMULATED);
    int32_t copy_to = at >= 0 ? at : length;
    int32_t copy_from = st->next < length ? st->next : length;
    bool ok = append_slice(out, &b, acc, 0, Script_StringLength(acc)) &&
              append_slice(out, &b, s, copy_from, copy_to - copy_from);
    Script_BuildEnd(out, &b);
    if (!ok) {
        Script_ReleaseString(out, -1);
        RegExp_FreeResult(&r);
        Script_SetOutOfMemory(ctx);
        return;
    }
    if (at < 0) {
        // The pass that finds nothing more ends a global replace, and lastIndex goes back to 0.
        if (st->global && st->regexp)
            write_last_index(ctx, st->regexp, 0);
        RegExp_FreeResult(&r);
        return_string(ctx, out);
        return;
    }
    set_arg(stack, RX_FN_ACCUMULATED, Script_StringValue(out));
    int32_t index = char_index(s, at, charset);
    if (st->global && st->regexp)
        write_last_index(ctx, st->regexp, char_index(s, offset, charset));
    st->skipped = 0;
    st->next = offset;
    if (offset == at && offset < length) {
        int32_t n = step_at(s, offset, charset);
        if (n > (int32_t)sizeof st->skipped_bytes)
            n = (int32_t)sizeof st->skipped_bytes;
        Heap_Lock(s);
        memcpy(st->skipped_bytes, Script_StringBytes(s) + offset, (size_t)n);
        Heap_Unlock(s);
        st->skipped = n;
        st->next = offset + n;
    } else if (offset == at) {
        st->next = length + 1;  // an empty match at the end: no further pass
    }
    ScriptValue v_index = Script_Int(index), v_s = Script_StringValue(s);
    for (int32_t k = 0; ok && k < r.slot_count; k++)
        ok = push_string(ctx, stack, s, r.slots[k].start, r.slots[k].length);
    ok = ok && Script_PushValue(ctx, stack, &v_index) >= 0 && Script_PushValue(ctx, stack, &v_s) >= 0;
    // The dollar properties are set before the call, so the function can read the groups of its
    // own match from them.
    if (ok)
        update_dollars_of(ctx, holder, &r, s);
    int32_t slots = r.slot_count;
    RegExp_FreeResult(&r);
    if (!ok) {
        if (!failed(ctx))
            Script_SetOutOfMemory(ctx);
        return;
    }
    // The function gets the whole match and the groups, then the index and the text. With two
    // groups there are three slots and so five arguments.
    stack->argument_count = slots + 2;
    stack->result_slot = RX_FN_RESULT;
    stack->call_shape = SCRIPT_CALL_PLAIN;
    stack->conversion = 2 * RX_FN_ACCUMULATED;
    context_of(ctx)->frame.state[0] = REPLACE_CALLED;
    Script_Call(ctx, realm_global(ctx, holder), function, stack);
}

// The first call of replace: this, the search value and the replacement
// are converted to text in that order, in copies above the own argument
// slots (so that the route, chosen by the original values, stays the same
// while a conversion runs), and the texts then replace the originals.
// 1 when done; 0 when the context failed or a conversion started a call.
int prepare_replace(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, int32_t root, int32_t function)
{
    ScriptContext *context = context_of(ctx);
    // Marks the pushes as done. State word 0 cannot serve for this, because it stays at
    // REPLACE_START until a replacement function is called, and a conversion may bring the method
    // back here several times.
    if (context->frame.state[REPLACE_PREPARED_WORD] != THIS_STORED) {
        ScriptValue arg0, arg1;
        if (!Script_SetArgCount(stack, REPLACE_THIS)) {
            Script_SetOutOfMemory(ctx);
            return 0;
        }
        Script_ArgCopy(stack, 0, &arg0);
        Script_ArgCopy(stack, 1, &arg1);
        if (!push_this(ctx, self, stack) || Script_PushValue(ctx, stack, &arg0) < 0 ||
            Script_PushValue(ctx, stack, &arg1) < 0)
            return 0;
        context_of(ctx)->frame.state[REPLACE_PREPARED_WORD] = THIS_STORED;
    }
    if (!Script_ArgString(ctx, stack, REPLACE_THIS))
        return 0;
    // A search expression is not converted to text, and neither is a replacement function. A
    // missing value in either place becomes the text "undefined".
    if (!root && !Script_ArgStringOr(ctx, stack, REPLACE_SEARCH_COPY, "undefined", 9))
        return 0;
    if (!function && !Script_ArgStringOr(ctx, stack, REPLACE_WITH_COPY, "undefined", 9))
        return 0;
    ScriptValue v;
    if (!root) {
        Script_ArgCopy(stack, REPLACE_SEARCH_COPY, &v);
        // set_arg hands a reference to the slot while the copy above still holds its own, so one
        // is added for the second owner.
        Script_ReleaseString(v.string, 1);
        set_arg(stack, 0, v);
    }
    if (!function) {
        Script_ArgCopy(stack, REPLACE_WITH_COPY, &v);
        Script_ReleaseString(v.string, 1);
        set_arg(stack, 1, v);
    }
    // Drops the two copies and keeps the search value, the replacement and the this text. The
    // routes that call a function build their own slots above these three.
    return Script_SetArgCount(stack, REPLACE_OWN_ARGUMENTS);
}

// What split was given (frame state word 1), and its argument slots.
enum : intptr_t {
    // The low two bits say what the separator is, and bit 2 says that no limit was given. A text
    // separator without a limit is 2 | 4 = 6.
    SPLIT_NO_SEPARATOR = 0,
    SPLIT_REGEXP = 1,
    SPLIT_TEXT = 2,
    SPLIT_SEPARATOR_MASK = 3,
    SPLIT_NO_LIMIT = 4,
};
enum : int32_t {
    SPLIT_THIS = 2,
    SPLIT_LIMIT = 3,
    SPLIT_SEPARATOR = 4,
};

}  // namespace

void RegExp_StringReplace(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptValue arg0, arg1;
    Script_ArgCopy(stack, 0, &arg0);
    Script_ArgCopy(stack, 1, &arg1);
    int32_t obj = arg0.type == SCRIPT_OBJECT ? arg0.index : 0;
    int32_t root = RegExp_RootOf(engine, obj);
    // Four routes follow from whether there is an expression and whether there is a function. Both
    // are worked out again on each entry, which gives the same route because prepare_replace
    // stores text only over the values that were neither.
    int32_t function = is_callable(engine, arg1) ? arg1.index : 0;
    int32_t holder = callee_holder(ctx, callee);
    // After the replacement function has been called the state is no longer REPLACE_START, so the
    // conversions are not repeated when the method is entered again.
    if (context_of(ctx)->frame.state[0] == REPLACE_START && !prepare_replace(ctx, self, stack, root, function))
        return;
    ScriptString s = this_text(ctx, stack, REPLACE_THIS);
    if (!s)
        return;
    ScriptString text = nullptr, replacement = nullptr;
    // The slot holds the text stored by prepare_replace, which makes reading the string field
    // valid.
    if (!root)
        Script_ArgCopy(stack, 0, &arg0), text = arg0.string;
    if (!function)
        Script_ArgCopy(stack, 1, &arg1), replacement = arg1.string;
    if (root && function) {
        ReplaceState *st = (ReplaceState *)context_of(ctx)->frame.state[1];
        // On later entries the expression kept in the state is used, so a function that recompiles
        // the RegExp does not change the replace that is running.
        replace_regexp_function(ctx, stack, obj, st ? st->root : root, holder, s, function);
    } else if (function) {
        replace_text_function(ctx, stack, holder, s, function);
    } else if (root) {
        // The text routes finish within this entry, but writing properties can still affect the
        // argument's owner, so the root and the replacement are held for the duration.
        RegExp_Retain(&engine->regexp_store, root);
        Script_ReleaseString(replacement, 1);
        replace_all(ctx, obj, root, holder, s, replacement);
        Script_ReleaseString(replacement, -1);
        RegExp_Release(&engine->regexp_store, root);
    } else {
        Script_ReleaseString(text, 1);
        Script_ReleaseString(replacement, 1);
        replace_text(ctx, s, text, replacement);
        Script_ReleaseString(text, -1);
        Script_ReleaseString(replacement, -1);
    }
    Script_ReleaseString(s, -1);
}

void RegExp_StringSplit(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t charset = charset_of(ctx);
    // The first call records what the arguments are and pushes the this
    // value, the limit and the separator, which convert in that order.
    if (context_of(ctx)->frame.state[0] != THIS_STORED) {
        ScriptValue arg0, arg1;
        Script_ArgCopy(stack, 0, &arg0);
        Script_ArgCopy(stack, 1, &arg1);
        ScriptValue *args;
        int32_t given = Script_ArgArray(stack, &args);
        Script_ArgRelease(stack);
        intptr_t kind = given < 1 || arg0.type == SCRIPT_UNDEFINED ? SPLIT_NO_SEPARATOR
                        : arg0.type == SCRIPT_OBJECT && RegExp_RootOf(engine, arg0.index) ? SPLIT_REGEXP
                                                                                          : SPLIT_TEXT;
        if (given < 2 || arg1.type == SCRIPT_UNDEFINED)
            kind |= SPLIT_NO_LIMIT;
        if (!Script_SetArgCount(stack, SPLIT_THIS)) {
            Script_SetOutOfMemory(ctx);
            return;
        }
        if (!push_this(ctx, self, stack) || Script_PushValue(ctx, stack, &arg1) < 0 ||
            Script_PushValue(ctx, stack, &arg0) < 0)
            return;
        ScriptContext *context = context_of(ctx);
        context->frame.state[0] = THIS_STORED;
        context->frame.state[1] = kind;
    }
    intptr_t kind = context_of(ctx)->frame.state[1];
    bool separator_missing = (kind & SPLIT_SEPARATOR_MASK) == SPLIT_NO_SEPARATOR;
    uint32_t limit = 2147483647u;
    if (!Script_ArgString(ctx, stack, SPLIT_THIS))
        return;
    if (!(kind & SPLIT_NO_LIMIT)) {
        ScriptValue n;
        if (!Script_ArgNumber(ctx, stack, SPLIT_LIMIT, &n))
            return;
        // The limit goes through a signed 32-bit integer and is then read as unsigned: -1 becomes
        // 4294967295, which in practice is no limit, and 0 admits no piece.
        limit = (uint32_t)Script_ToInt32(&n, context_of(ctx)->realm);
    }
    ScriptString separator = nullptr;
    if ((kind & SPLIT_SEPARATOR_MASK) == SPLIT_TEXT && !(separator = Script_ArgString(ctx, stack, SPLIT_SEPARATOR)))
        return;
    int32_t root = 0;
    if ((kind & SPLIT_SEPARATOR_MASK) == SPLIT_REGEXP) {
        ScriptValue arg0;
        Script_ArgCopy(stack, 0, &arg0);
        // The expression is read from the original argument in slot 0. The copy in the separator
        // slot matters only for a text separator, which is converted there.
        root = RegExp_RootOf(engine, arg0.index);
        if (!root) {
            Script_SetOutOfMemory(ctx);
            return;
        }
    }
    int32_t holder = callee_holder(ctx, callee);
    // The this value was converted above, ahead of the limit and the separator. Here its text is
    // fetched once more, this time with a reference to hold.
    ScriptString s = this_text(ctx, stack, SPLIT_THIS);
    int32_t array = s ? new_array(ctx, holder) : 0;
    if (!array) {
        if (s)
            Script_ReleaseString(s, -1);
        if (!failed(ctx))
            Script_SetOutOfMemory(ctx);
        return;
    }
    uint32_t count = 0;
    int32_t length = Script_StringLength(s);
    bool ok = true;
    // Pieces beyond the limit, or after a failed put, are dropped without a change to count, so
    // callers can add without testing and count ends as the array's length.
    auto add = [&](int32_t start, int32_t n) {
        if (ok && count < limit)
            ok = put_element_bytes(ctx, array, (int32_t)count++, s, start, n);
    };
    if (separator_missing) {
        ok = put_element_bytes(ctx, array, (int32_t)count++, s, 0, length);
    } else if (root) {
        RegExp_Retain(&engine->regexp_store, root);
        RegExpMatchResult r, last{};
        ok = RegExp_NewResult(&r, &engine->regexp_store, root) != 0;
        Heap_Lock(s);
        const char *bytes = Script_StringBytes(s);
        // When the text lacks a literal that every match needs, the attempts are skipped and the
        // whole text becomes the one piece.
        bool possible = ok && RegExp_Prefilter(&engine->regexp_store, root, bytes, length, charset);
        // An empty text gives an empty array if the expression matches it, and otherwise one empty
        // string. The loop below makes no attempt at length 0 and could not tell the two apart.
        if (ok && length == 0) {
            int32_t end = possible ? RegExp_MatchAt(&engine->regexp_store, root, bytes, 0, 0, charset, &r)
                                   : RX_NO_MATCH;
            if (end == RX_OUT_OF_MEMORY || end == RX_TOO_COMPLEX) {
                report_failure(ctx, end);
                ok = false;
            }
            else if (end < 0)
                add(0, 0);
        } else if (ok) {
            // p is where the current piece begins and q the position being tried. For "a,b" and
            // /,/ the attempt at 1 ends at 2: "a" is added, p and q become 2, and the last piece
            // is "b".
            int32_t p = 0, q = 0;
            // The attempts at every position share one search's steps.
            int64_t steps_left = engine->regexp_store.step_limit > 0 ? engine->regexp_store.step_limit
                                                                     : RX_STEP_LIMIT;
            while (ok && possible && q < length) {
                int32_t e = RegExp_MatchAt(&engine->regexp_store, root, bytes, length, q, charset, &r,
                                           &steps_left);
                if (e == RX_OUT_OF_MEMORY || e == RX_TOO_COMPLEX) {
                    report_failure(ctx, e);
                    ok = false;
                    break;
                }
                if (e >= 0 && e != p) {
                    add(p, q - p);
                    // Groups of the separator go into the array between the pieces: "a1b" split by
                    // /(\d)/ gives "a", "1", "b". They count towards the limit, and an unset group
                    // adds an empty string.
                    for (int32_t k = 1; k < r.slot_count; k++)
                        add(r.slots[k].start, r.slots[k].length);
                    bytes = Script_StringBytes(s);
                    last = r;
                    p = q = e;
                } else {
                    q += RegExp_CharStep(bytes + q, length - q, charset);
                }
            }
            add(p, length - p);
        }
        Heap_Unlock(s);
        if (ok && (last.flags & 1))
            update_dollars_of(ctx, holder, &last, s);
        RegExp_FreeResult(&r);
        RegExp_Release(&engine->regexp_store, root);
    } else {
        int32_t n = Script_StringLength(separator);
        if (length == 0) {
            if (n > 0)  // the empty separator matches the empty text: no element
                add(0, 0);
        } else if (n == 0) {
            // An empty separator splits the text into its characters, by whole characters of the
            // charset and not by bytes.
            for (int32_t at = 0; ok && at < length && count < limit;) {
                int32_t step = step_at(s, at, charset);
                add(at, step);
                at += step;
            }
        } else {
            // The search works in character indexes and the slices in bytes, so both are kept. For
            // "a::b" and "::" the index is 1: bytes 0 to 1 are added, p becomes 3, the next search
            // finds nothing, and "b" is added after the loop.
            int32_t from_char = 0, p = 0;
            for (;;) {
                Heap_Lock(separator);
                int32_t index = Script_StringIndexOf(s, Script_StringBytes(separator), from_char, charset);
                Heap_Unlock(separator);
                if (index < 0 || !ok || count >= limit)
                    break;
                int32_t at = byte_offset(s, index, charset);
                add(p, at - p);
                p = at + n;
                from_char = char_index(s, p, charset);
            }
            add(p, length - p);
        }
    }
    if (ok && set_length(ctx, array, (int32_t)count))
        Script_ReturnObject(ctx, array);
    else if (!failed(ctx))
        Script_SetOutOfMemory(ctx);
    // On success the context's result holds the array, and on failure this frees it; the reference
    // from its creation ends here in both cases.
    Script_RefObject(engine, array, -1);
    Script_ReleaseString(s, -1);
}
