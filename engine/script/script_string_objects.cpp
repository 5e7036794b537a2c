// script_string_objects.cpp: String objects, the String constructor and
// String.prototype's methods over text in the realm's charset.
#include "script_string_objects.h"

#include <cstring>

#include "engine/base/charset_compare.h"
#include "number_text.h"
#include "script_numbers.h"
#include "script_objects.h"
#include "script_strings.h"
#include "script_builtins.h"

namespace {

// The name is used both by string_class_name and by String_NewObject's prototype lookup, which
// passes sizeof less the terminator, 6 bytes. ScriptStringConstructorRow spells the same name and
// length again, so a change here has to be repeated there.
constexpr char StringName[] = "String";
constexpr int32_t LITERAL = 1;  // the terminator of a literal's size
// Six bytes of text and a terminator, so sizeof is 7. Replacing a one-byte quote with it lengthens
// the text by 5 bytes, the figure append_text works with.
constexpr char QuoteEntity[] = "&quot;";
constexpr int32_t THIS_STORED = 1;  // state word 0 once the this value sits in its slot
// State word 1 of the slicing methods: argument 1 as first seen.
constexpr int32_t ARG_STATE_WORD = 1;

ScriptContext *context_of(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }
ScriptEngine *engine_of(ScriptContextHandle ctx) { return context_of(ctx)->engine; }
CharsetId charset_of(ScriptContextHandle ctx) { return context_of(ctx)->charset; }
// The stack keeps absolute slots; arguments are numbered from base. With base 10 and top 13 there
// are three arguments, and argument 0 is absolute slot 10, the form Script_StackValue takes.
int32_t arg_count(const ScriptValueStack *stack) { return stack->top - stack->base; }

// The internal string of a String object (no reference taken), or null.
ScriptString internal_string(ScriptEngine *engine, int32_t obj)
{
    // The class test comes before the string is trusted as internal text, since other classes may
    // keep something else in the same field. A finalized String object holds undefined there and
    // so gives null. The pointer is borrowed: a caller that lets go of the object while using the
    // text must take its own reference first, as String_DefaultValue does.
    ScriptObject *record = Script_LockObject(engine, obj);
    if (!record)
        return nullptr;
    ScriptString s = record->cls == &ScriptStringClass && record->internal.type == SCRIPT_STRING
                         ? record->internal.string
                         : nullptr;
    Script_UnlockObject(engine, obj);
    return s;
}

// Hands a new string (its reference) out as the result; out of memory for null.
void return_new(ScriptContextHandle ctx, ScriptString s)
{
    // Callers pass null for a failed build or allocation, so they need no error branch of their
    // own at the end. The release after Script_SetResult drops the reference that came with s;
    // string_to_string hands a borrowed string to the same call and therefore releases nothing.
    if (!s) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    ScriptValue v = Script_StringValue(s);
    Script_SetResult(ctx, &v);
    Script_ReleaseValue(&v);
}

void return_int(ScriptContextHandle ctx, int32_t n)
{
    ScriptValue v = Script_Int(n);
    Script_SetResult(ctx, &v);
}

void return_nan(ScriptContextHandle ctx)
{
    ScriptValue v;
    Script_SetNumber(&v, SCRIPT_NAN, 0, SCRIPT_STORE_TYPE_ONLY);
    Script_SetResult(ctx, &v);
}

// The this value as text: on the first call the this object goes into the
// argument slot `slot` (the arguments padded or cut to it), then the slot
// is converted in place. Null when a conversion started a call or failed.
ScriptString this_text(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, int32_t slot)
{
    // A conversion may have to call script code; the method then returns and is entered again from
    // its top once that call is done. State word 0 tells the entries apart. Without it a second
    // entry would cut the slots and push the raw this object again, losing the converted text and
    // converting without end.
    ScriptContext *context = context_of(ctx);
    if (context->frame.state[0] != THIS_STORED) {
        // Setting the count to exactly slot makes the push land at that index. For indexOf with
        // slot 2, a call with four arguments loses the last two, and a call with one gets a padded
        // second slot, so this sits at 2 in both cases.
        if (!Script_SetArgCount(stack, slot)) {
            Script_SetOutOfMemory(ctx);
            return nullptr;
        }
        // A self of 0 means there is no this object; undefined is stored and then converted to
        // text like an ordinary value.
        ScriptValue v = self ? Script_ObjectValue(context->engine, self) : Script_Undefined();
        if (Script_PushValue(ctx, stack, &v) < 0)
            return nullptr;
        // Set only after the push succeeded, so the mark implies that the slot really holds the
        // this value.
        context_of(ctx)->frame.state[0] = THIS_STORED;
    }
    return Script_ArgString(ctx, stack, slot);
}

// Argument n as a clamped integer position -> 1, or 0.
int position_arg(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n, int32_t *out)
{
    // Zero means the caller must return at once: either the conversion failed or a call was
    // started, and the method will be entered again later. The out value is not written in that
    // case.
    ScriptValue v;
    if (!Script_ArgNumber(ctx, stack, n, &v))
        return 0;
    Script_ToClampedInt(&v, out);
    return 1;
}

// Finds needle in s from character `from`, hits counting only on character
// boundaries. last = false: the first hit's character index; last = true:
// the index of the last hit not past limit. -1 when none.
int32_t search(ScriptString s, ScriptString needle, int32_t from, int32_t limit, bool last, CharsetId charset)
{
    // Positions in from, limit and the result count characters, while the scan itself runs on
    // bytes. The two differ in multi-byte charsets, so offsets are translated at both ends of the
    // search.
    int32_t count = Script_StringCharCount(s, charset);
    int32_t needle_length = Script_StringLength(needle);
    // A needle of length 0 matches at the requested position, cut to the text's end: in a text of
    // 3 characters, a from of 10 answers 3, and a backward search with limit 1 answers 1.
    if (needle_length == 0)
        return last ? (limit < count ? limit : count) : (from < count ? from : count);
    if (from >= count)
        return -1;
    int32_t offset = 0, first_length = 0;
    Script_StringCharAt(s, from, charset, &offset, &first_length);
    // Starts the cursor at a known pair, character from at byte offset, so that translating a hit
    // back to a character index need not begin at the start of the text.
    ScriptStringCursor cursor = {from, offset, from, offset};
    int32_t total = Script_StringLength(s);
    int32_t found = -1;
    Heap_Lock(needle);
    // Stepping by one byte after a hit allows overlapping matches: looking for the last "aa" in
    // "aaa" meets offsets 0 and 1 and answers 1. The bound at + needle_length <= total keeps the
    // remaining text at least as long as the needle.
    for (int32_t at = offset; at + needle_length <= total; at++) {
        // The text is locked just for the byte search and its address is fetched anew on each
        // pass. The hit is therefore kept as an offset, which stays meaningful after the unlock,
        // and not as a pointer.
        Heap_Lock(s);
        const char *bytes = Script_StringBytes(s);
        const void *hit = memmem(bytes + at, (size_t)(total - at), Script_StringBytes(needle), (size_t)needle_length);
        at = hit ? (int32_t)(static_cast<const char *>(hit) - bytes) : total;
        Heap_Unlock(s);
        if (!hit)
            break;
        int32_t index;
        // A hit can begin inside a character. In Shift_JIS the bytes 83 41 form one character, and
        // a search for "A" (41) hits its second byte; that hit is refused and the scan goes on
        // from the next byte.
        if (!Script_StringCharIndex(s, at, charset, &cursor, &index))
            continue;
        if (!last) {
            found = index;
            break;
        }
        // Hits come in rising order, so the first one past the limit ends the backward search and
        // the one remembered before it is the answer. For "ab" in "abab" with limit 1, index 0 is
        // kept, index 2 is past the limit, and the result is 0.
        if (index > limit)
            break;
        found = index;
    }
    Heap_Unlock(needle);
    return found;
}

// Appends the bytes of s to the builder of out, every '"' written as &quot;
// when escape is set -> 1 / 0.
int append_text(ScriptString out, ScriptStringBuilder *b, ScriptString s, bool escape)
{
    if (!escape)
        return Script_BuildAppendString(out, b, s);
    int32_t length = Script_StringLength(s);
    // The first pass counts quotes so that the whole room can be reserved at once. The count is
    // 64-bit because the expanded size can exceed 32 bits before it is compared with the string
    // limit.
    int64_t quotes = 0;
    for (int32_t i = 0; i < length; i++)
        quotes += Script_StringBytes(s)[i] == '"';
    // Each quote adds 7 - 1 - 1 = 5 bytes to the one it already occupies. A text of 3 bytes with
    // one quote needs 3 + 5 = 8: two plain bytes and the six of the entity.
    int64_t room = length + quotes * ((int64_t)sizeof QuoteEntity - LITERAL - 1);
    // This is the one place where the escaped append can fail. The byte appends below report
    // nothing and depend on the full room having been reserved here.
    if (room > Script_StringLimit() || !Script_ReserveString(out, b, room))
        return 0;
    Heap_Lock(s);
    const char *bytes = Script_StringBytes(s);
    // Marks the first byte not yet copied. Plain stretches are copied in one piece when a quote
    // ends them, and the stretch after the last quote is copied after the loop; with no quotes at
    // all that final append copies the entire text.
    int32_t run = 0;
    for (int32_t i = 0; i < length; i++) {
        if (bytes[i] != '"')
            continue;
        Script_BuildAppendBytes(b, bytes + run, i - run);
        Script_BuildAppendBytes(b, QuoteEntity, (int32_t)sizeof QuoteEntity - LITERAL);
        run = i + 1;
    }
    Script_BuildAppendBytes(b, bytes + run, length - run);
    Heap_Unlock(s);
    return 1;
}

// The markup methods: open tag (with the attribute and argument 0 when the
// tag has one), the this text, the close tag.
struct Markup {
    const char *open;       // "<a name=\"" or "<big>"
    const char *close;      // "</a>"
    bool attribute;         // argument 0 and "\">" follow the open text
};

// Arguments are converted first, this second, and output is built only when both are text, because
// either conversion can end this entry and cause the method to start over. Nothing allocated here
// is held across those points.
void markup(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, const Markup &m)
{
    ScriptString argument = nullptr;
    if (m.attribute) {
        argument = Script_ArgString(ctx, stack, 0);
        if (!argument)
            return;
    }
    // With an attribute, this goes behind argument 0 in slot 1. Without one, slot 0 is used, which
    // discards whatever arguments the script passed.
    ScriptString text = this_text(ctx, self, stack, m.attribute ? 1 : 0);
    if (!text)
        return;
    if (m.attribute)
        argument = Script_StackValue(stack, stack->base).string;  // the slot may have been rewritten
    ScriptString out = Script_NewString(nullptr, 0);
    if (!out) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    ScriptStringBuilder b;
    Script_BuildBegin(out, &b);
    int ok = Script_BuildAppendText(out, &b, m.open);
    if (ok && m.attribute)
        ok = append_text(out, &b, argument, true) && Script_BuildAppendText(out, &b, "\">");
    // Once a step has failed the later ones are skipped through ok, but Script_BuildEnd still
    // runs, so the builder is closed before the string is released. The null left in out makes
    // return_new report out of memory.
    ok = ok && Script_BuildAppendString(out, &b, text) && Script_BuildAppendText(out, &b, m.close);
    Script_BuildEnd(out, &b);
    if (!ok) {
        Script_ReleaseString(out, -1);
        out = nullptr;
    }
    return_new(ctx, out);
}

// The three slicing modes.
enum SliceMode { SLICE, SUBSTRING, SUBSTR };

// Shared body of slice, substring and substr, which differ just in how the two numbers become a
// half-open range of characters. Both numbers and then this are converted before the length is
// known. The arithmetic is done in 64 bits, so adding a length or a count to a position cannot
// overflow.
void slice_text(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, SliceMode mode)
{
    int32_t start = 0, second = STRING_POSITION_MAX;
    // Whether the end was left out must be settled on the first entry and kept in state word 1.
    // Later entries see slots that have been converted in place and padded by this_text, so slot 1
    // no longer tells. Word 0 belongs to this_text and must not be shared.
    bool open_end = Builtin_UndefinedAtFirst(ctx, stack, 1, ARG_STATE_WORD);
    if (!position_arg(ctx, stack, 0, &start))
        return;
    if (!open_end && !position_arg(ctx, stack, 1, &second))
        return;
    ScriptString s = this_text(ctx, self, stack, 2);
    if (!s)
        return;
    CharsetId charset = charset_of(ctx);
    int64_t length = Script_StringCharCount(s, charset);
    int64_t from = start, end = second;
    // Negative positions count from the end. On "abcdef", slice(-3, -1) gives 3 and 5, the text
    // "de". An omitted end stays at the maximum and is cut to the length below.
    if (mode == SLICE) {
        if (from < 0)
            from += length;
        if (!open_end && end < 0)
            end += length;
    } else if (mode == SUBSTRING) {
        // Reversed bounds are swapped before negatives are raised to 0, with the same result as
        // raising them first. On "abcdef", substring(4, 1) becomes 1 to 4, "bcd", and substring(2,
        // -1) becomes -1 to 2, then 0 to 2, "ab".
        if (from > end) {
            int64_t t = from;
            from = end;
            end = t;
        }
    } else {
        // Here the second number is a count, so the start has to be final before the end is
        // derived from it. On "abcdef", substr(-3, 2) starts at 3 and ends at 5, "de"; substr(-10,
        // 2) starts at 0 and gives "ab". If the start were raised to 0 afterwards, the count would
        // be taken from the wrong place.
        if (from < 0)
            from += length;
        if (from < 0)
            from = 0;
        end = STRING_POSITION_MAX;
        if (!open_end) {
            int64_t count = second < 0 ? 0 : second;
            // The end is computed only when it stays below the largest position; otherwise it
            // keeps that maximum, which the cut to the length then reduces.
            if (from < STRING_POSITION_MAX - count)
                end = from + count;
        }
    }
    if (from < 0)
        from = 0;
    if (end > length)
        end = length;
    // An end before the start is raised to it, making an empty range: slice(4, 2) asks for 4 to 4.
    // The start itself is not cut to the length, so slice(10) on six characters asks for 10 to 10.
    return_new(ctx, Script_Substring(s, (int32_t)from, (int32_t)(end < from ? from : end), charset));
}

// Converts in two passes, since changing case may change the number of bytes: the first has no
// output and gives the room needed, the second writes. A negative room counts as a failure and
// ends as out of memory.
void change_case(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, int upper)
{
    ScriptString s = this_text(ctx, self, stack, 0);
    if (!s)
        return;
    CharsetId charset = charset_of(ctx);
    Heap_Lock(s);
    CharsetText text = CharsetText_Make(Script_StringBytes(s), Script_StringLength(s), charset);
    int32_t room = Charset_ChangeCase(&text, nullptr, nullptr, upper);
    Heap_Unlock(s);
    ScriptString out = room >= 0 ? Script_NewString(nullptr, 0) : nullptr;
    if (!out) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    ScriptStringBuilder b;
    Script_BuildBegin(out, &b);
    int ok = Script_ReserveString(out, &b, room);
    if (ok) {
        Heap_Lock(s);
        // The text was unlocked while the output was allocated, so the descriptor is made again
        // from the current address instead of reusing the one from the measuring pass.
        text = CharsetText_Make(Script_StringBytes(s), Script_StringLength(s), charset);
        int32_t written = Charset_ChangeCase(&text, nullptr, b.text + b.insert, upper);
        Heap_Unlock(s);
        // Advances by what was really written, which may be less than the room measured;
        // Script_BuildEnd must see the true end.
        b.insert += written > 0 ? written : 0;
    }
    Script_BuildEnd(out, &b);
    if (!ok) {
        Script_ReleaseString(out, -1);
        out = nullptr;
    }
    return_new(ctx, out);
}

// Makes a String object over s with the prototype -> object with one host
// reference, or 0.
int32_t make_object(ScriptContextHandle ctx, int32_t generation, ScriptString s, int32_t prototype)
{
    ScriptEngine *engine = engine_of(ctx);
    CharsetId charset = charset_of(ctx);
    // Done before the object exists, so a failure here leaves nothing to undo. It also precedes
    // the character count taken for the length property.
    if (!Script_StringBuildCache(s, charset)) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    int32_t obj = Script_NewObject(ctx, generation);
    if (!obj)
        return 0;
    Script_SetClass(engine, obj, &ScriptStringClass);
    if (prototype)
        Script_SetPrototype(engine, obj, prototype);
    // A count of 1 adds a reference, as -1 drops one. The object gets its own reference this way
    // and the caller keeps the one it came with, which String_MakePrototype relies on when it
    // releases its string afterwards.
    Script_ReleaseString(s, 1);
    ScriptValue internal = Script_StringValue(s);
    Script_SetInternalValue(engine, obj, &internal);
    ScriptValue length = Script_Int(Script_StringCharCount(s, charset));
    // The length is a snapshot in characters of the context's charset, stored directly and not
    // through String_ClassPut, so making an object does not count as a change by script.
    // String_CheckObject later compares this stored number with a fresh count.
    if (!Script_PutProperty(ctx, obj, engine->atoms[SCRIPT_ATOM_LENGTH], &length,
                            SCRIPT_ATTR_READ_ONLY | SCRIPT_ATTR_HIDDEN | SCRIPT_ATTR_PERMANENT)) {
        Script_RefObject(engine, obj, -1);  // the collector finalizes it and its string
        return 0;
    }
    return obj;
}

// Reads a character index name: 0..2^31-1 written canonically -> 1, else 0.
int index_name(Atom atom, int32_t *out)
{
    // A name must be the exact spelling of its number, so that "0" and "12" are indexes while "00"
    // and "012" remain ordinary property names. The length cap bounds the loop, and the 64-bit sum
    // lets a value just over the limit, such as 2147483648, be recognised and refused.
    int32_t length = Atom_Length(atom);
    const char *text = Atom_Text(atom);
    if (length < 1 || length > STRING_INDEX_NAME_MAX || (text[0] == '0' && length > 1))
        return 0;
    int64_t n = 0;
    for (int32_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        n = n * 10 + (text[i] - '0');
    }
    if (n > STRING_POSITION_MAX)
        return 0;
    *out = (int32_t)n;
    return 1;
}

const char *string_class_name(ScriptEngine *, int32_t) { return StringName; }
const char *string_type_name(ScriptEngine *, int32_t) { return "object"; }

void mark_changed(ScriptContextHandle ctx, int32_t obj, Atom atom)
{
    ScriptEngine *engine = engine_of(ctx);
    // A wrapper that script has written to or deleted from carries state of its own, so it can no
    // longer be treated as temporary.
    if (ScriptObject *record = Script_LockObject(engine, obj)) {
        record->flags &= ~SCRIPT_OBJ_TEMP_WRAPPER;
        Script_UnlockObject(engine, obj);
    }
    // The flag belongs to the engine, not to the object: touching toString or valueOf on one
    // String object makes String_DefaultValue take the full conversion for all of them. It matters
    // for the prototype too, which is itself a String object.
    if (atom == engine->atoms[SCRIPT_ATOM_TO_STRING] || atom == engine->atoms[SCRIPT_ATOM_VALUE_OF])
        engine->flags |= SCRIPT_ENGINE_STRING_METHODS;
}

}  // namespace

// ---------------------------------------------------------------------------
// The class

int String_ClassGet(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out)
{
    // Tries the text first and ordinary properties second, so a value put under the name "0" is
    // hidden by the first character of a text that has one. An index at or past the character
    // count falls through to the ordinary lookup, where a property of that name can still be
    // found. A null out asks merely whether the name exists.
    ScriptEngine *engine = engine_of(ctx);
    ScriptString s = internal_string(engine, obj);
    int32_t n;
    // The name "-1" is a special key that answers the character count, computed from the text and
    // not read from the length property.
    if (s && Atom_Length(atom) == 2 && std::memcmp(Atom_Text(atom), "-1", 2) == 0) {
        if (out)
            *out = Script_Int(Script_StringCharCount(s, charset_of(ctx)));
        return 1;
    }
    if (s && index_name(atom, &n)) {
        CharsetId charset = charset_of(ctx);
        if (n < Script_StringCharCount(s, charset)) {
            int32_t offset, length;
            Script_StringCharAt(s, n, charset, &offset, &length);
            Heap_Lock(s);
            ScriptString c = Script_NewString(Script_StringBytes(s) + offset, length);
            Heap_Unlock(s);
            if (!c) {
                Script_SetOutOfMemory(ctx);
                if (out)
                    *out = Script_Undefined();
                return 0;
            }
            ScriptValue v = Script_StringValue(c);
            // The new string's reference passes to the caller through out. With no out there is
            // nobody to own it, so it is dropped here.
            if (out)
                *out = v;
            else
                Script_ReleaseValue(&v);
            return 1;
        }
    }
    return Script_DefaultGet(ctx, obj, atom, out);
}

int String_ClassPut(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value,
                    uint32_t attributes)
{
    // Marking comes first and does not depend on the outcome, so even a put that is then refused
    // leaves the flags changed. That errs towards the slower full conversion, not towards a stale
    // shortcut.
    mark_changed(ctx, obj, atom);
    return Script_PutProperty(ctx, obj, atom, value, attributes);
}

int String_ClassDelete(ScriptContextHandle ctx, int32_t obj, Atom atom)
{
    mark_changed(ctx, obj, atom);
    return Script_DefaultDelete(ctx, obj, atom);
}

// While toString and valueOf are untouched both would give the internal string, so hint and phase
// do not matter and the string is written straight into the slot awaiting the result, with no
// script call. A changed method, a missing string or a result slot outside the arguments leads to
// the general conversion.
int String_DefaultValue(ScriptContextHandle ctx, int32_t obj, int32_t hint, int32_t phase)
{
    ScriptContext *context = context_of(ctx);
    ScriptEngine *engine = context->engine;
    if (engine->flags & SCRIPT_ENGINE_STRING_METHODS)
        return Script_DefaultToPrimitive(ctx, obj, hint, phase);
    ScriptString s = internal_string(engine, obj);
    ScriptValueStack *stack = &context->frame.stack;
    int32_t slot = stack->result_slot;
    if (!s || slot < 0 || slot >= arg_count(stack))
        return Script_DefaultToPrimitive(ctx, obj, hint, phase);
    // The reference is taken before the old slot value is released, because that value may be the
    // very object keeping s alive.
    Script_ReleaseString(s, 1);
    ScriptValue *at = Script_ArgPointer(stack, slot);
    ScriptValue old = *at;
    *at = Script_StringValue(s);
    Script_ArgRelease(stack);
    // The old value is released last, after the slot holds its replacement and the argument
    // pointer has been given back. Releasing may run further clean-up, which should find the stack
    // in order.
    Script_ReleaseValue(&old);
    return SCRIPT_OK;
}

void String_Finalize(ScriptEngine *engine, int32_t obj)
{
    ScriptObject *record = Script_LockObject(engine, obj);
    if (!record)
        return;
    // The value is moved out under the lock and released after it, with undefined left behind. A
    // second call would find no string and release nothing twice.
    ScriptValue internal = record->internal;
    record->internal = Script_Undefined();
    Script_UnlockObject(engine, obj);
    if (internal.type == SCRIPT_STRING)
        Script_ReleaseValue(&internal);
}

// The entries are matched to ScriptClass by position, so a member added or moved there must be
// followed here. Get, put, delete, default value and finalize are specific to strings; the other
// filled behaviour slots use the engine's defaults.
const ScriptClass ScriptStringClass = {
    SCRIPT_CLASS_STRING, string_class_name, string_type_name, String_ClassGet, String_ClassPut,
    Script_DefaultIsReadOnly, Script_DefaultHasOwn, String_ClassDelete, String_DefaultValue, nullptr,
    Script_DefaultEnumerate, String_Finalize, nullptr, nullptr, nullptr, nullptr, nullptr,
    Script_DefaultApply, nullptr, nullptr, nullptr,
};

int32_t String_NewObject(ScriptContextHandle ctx, int32_t holder, int32_t generation, ScriptString string)
{
    int32_t prototype = Script_BuiltinPrototype(ctx, holder, StringName, (int32_t)sizeof StringName - LITERAL,
                                                STRING_PROTO_SLOT);
    // A prototype of 0 is not an error by itself, since make_object then just sets none. The
    // context's flags are what tell a failed lookup from an absent prototype.
    if (context_of(ctx)->flags & (SCRIPT_CTX_FAULT | SCRIPT_CTX_EXCEPTION))
        return 0;
    return make_object(ctx, generation, string, prototype);
}

// String.prototype is itself a String object over a zero-length text, so string_to_string accepts
// it as this. Its own prototype is the realm's Object prototype, or none when the holder has no
// realm. The caller receives the one host reference.
int32_t String_MakePrototype(ScriptContextHandle ctx, int32_t holder, int32_t generation)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptRealmHandle realm = Script_HolderRealm(engine, holder);
    int32_t object_prototype = realm ? ((ScriptRealm *)realm->block)->prototypes[SCRIPT_PROTO_OBJECT] : 0;
    ScriptString empty = Script_NewString(nullptr, 0);
    if (!empty) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    int32_t obj = make_object(ctx, generation, empty, object_prototype);
    // Released whether or not the object was made, because make_object took a separate reference
    // for it.
    Script_ReleaseString(empty, -1);
    if (!obj)
        return 0;
    if (!Script_DefineMethods(ctx, obj, holder, ScriptStringPrototypeMethods, ScriptStringPrototypeMethodCount)) {
        Script_RefObject(engine, obj, -1);
        return 0;
    }
    return obj;
}

// Answers 1 for a String object whose stored length still equals its character count in the
// current charset. Two characters of two bytes give length 2 when made; counted in a single-byte
// charset the same text has 4, and the answer is 0.
int String_CheckObject(ScriptContextHandle ctx, int32_t obj)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptString s = internal_string(engine, obj);
    if (!s)
        return 0;
    ScriptValue length;
    if (!Script_DefaultGet(ctx, obj, engine->atoms[SCRIPT_ATOM_LENGTH], &length))
        return 0;
    return length.type == SCRIPT_INT && length.integer == Script_StringCharCount(s, charset_of(ctx));
}

// ---------------------------------------------------------------------------
// The constructor and its static method

namespace {

void string_construct(ScriptContextHandle ctx, int32_t, int32_t callee, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    bool construct = context_of(ctx)->frame.kind == SCRIPT_FRAME_CONSTRUCT;
    // A call with no argument is kept apart from one given undefined: String() gives an empty
    // text, while String(undefined) converts the value and gives "undefined".
    ScriptString s = arg_count(stack) == 0 ? Script_ArgStringOrEmpty(ctx, stack, 0) : Script_ArgString(ctx, stack, 0);
    if (!s)
        return;
    // Called as a function, the converted text is the result, and the argument slot keeps its own
    // reference. Called with new, an object is built around it.
    if (!construct) {
        ScriptValue v = Script_StringValue(s);
        Script_SetResult(ctx, &v);
        return;
    }
    int32_t obj = String_NewObject(ctx, Builtin_CalleeHolder(engine, callee), SCRIPT_GEN_YOUNG, s);
    if (!obj)
        return;
    Script_ReturnObject(ctx, obj);
    // The result holds the object from here on, so the host reference that came from
    // String_NewObject is given up.
    Script_RefObject(engine, obj, -1);
}

void string_post_install(ScriptContextHandle ctx, int32_t constructor, int32_t holder)
{
    Script_DefineMethods(ctx, constructor, holder, ScriptStringStaticMethods, ScriptStringStaticMethodCount);
}

void from_char_code(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    int32_t count = arg_count(stack);
    // All arguments are converted in their slots before the buffer is allocated. A conversion that
    // starts a call leaves the method at once, and a buffer held at that moment would be lost. On
    // the next entry the finished slots are already numbers.
    for (int32_t i = 0; i < count; i++)
        if (!Script_ArgNumber(ctx, stack, i, nullptr))
            return;
    if (count == 0) {
        Script_ReturnString(ctx, "", 0);
        return;
    }
    int64_t units = (int64_t)count * STRING_UCS2_UNIT;
    char *ucs2 = (char *)Heap_Alloc(units);
    if (!ucs2) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    ScriptRealmHandle realm = context_of(ctx)->realm;
    for (int32_t i = 0; i < count; i++) {
        ScriptValue v;
        Script_ArgCopy(stack, i, &v);
        // Values are reduced to their low 16 bits: 65601 is 0x10041 and gives 0x0041, "A", while
        // -1 gives 0xFFFF. The high byte is stored first, so 0x20AC becomes 20 AC; char_code_at
        // reads the same order back.
        uint32_t code = (uint32_t)Script_ToInt32(&v, realm);
        ucs2[2 * i] = (char)((code >> 8) & 0xff);
        ucs2[2 * i + 1] = (char)(code & 0xff);
    }
    CharsetId charset = charset_of(ctx);
    CharsetRange range = {ucs2, (int32_t)units};
    // A first conversion without output gives the room needed. The range is passed by address, so
    // it is set again before the writing pass to cover the whole buffer once more.
    int32_t room = Charset_Convert(nullptr, &range, charset, CHARSET_UCS2);
    ScriptString out = room >= 0 ? Script_NewString(nullptr, 0) : nullptr;
    int ok = 0;
    if (out) {
        ScriptStringBuilder b;
        Script_BuildBegin(out, &b);
        ok = Script_ReserveString(out, &b, room);
        if (ok) {
            range = CharsetRange{ucs2, (int32_t)units};
            int32_t written = Charset_Convert(b.text + b.insert, &range, charset, CHARSET_UCS2);
            ok = written >= 0;
            b.insert += ok ? written : 0;
        }
        Script_BuildEnd(out, &b);
        if (!ok) {
            Script_ReleaseString(out, -1);
            out = nullptr;
        }
    }
    // Every path after the allocation comes through here, so the buffer is freed on failure as
    // well as on success.
    Heap_Free(ucs2);
    return_new(ctx, out);
}

// ---------------------------------------------------------------------------
// String.prototype

void string_to_string(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    // Serves both toString and valueOf and accepts only real String objects. It does not convert
    // other values of this, as the other methods do: conversion itself calls toString, so doing
    // that here could go round in circles.
    ScriptString s = internal_string(engine_of(ctx), self);
    if (!s) {
        Script_ThrowInappropriate(ctx, self);
        return;
    }
    ScriptValue v = Script_StringValue(s);
    Script_SetResult(ctx, &v);
}

// The this text and the bytes of its character at argument 0 (length 0
// past its end): the text, or null when the call ended.
ScriptString char_at_arg(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, int32_t *offset,
                         int32_t *length)
{
    // The position is converted before this, which then goes into slot 1. When null is returned,
    // offset and length have not been set and must not be read.
    int32_t pos;
    if (!position_arg(ctx, stack, 0, &pos))
        return nullptr;
    ScriptString s = this_text(ctx, self, stack, 1);
    if (s)
        Script_StringCharAt(s, pos, charset_of(ctx), offset, length);
    return s;
}

void char_at(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    int32_t offset, length;
    ScriptString s = char_at_arg(ctx, self, stack, &offset, &length);
    if (!s)
        return;
    Heap_Lock(s);
    ScriptString c = Script_NewString(Script_StringBytes(s) + offset, length);
    Heap_Unlock(s);
    return_new(ctx, c);
}

void char_code_at(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    int32_t offset, length;
    ScriptString s = char_at_arg(ctx, self, stack, &offset, &length);
    if (!s)
        return;
    CharsetId charset = charset_of(ctx);
    if (length == 0) {
        return_nan(ctx);
        return;
    }
    // One character gives at most a few UCS-2 bytes; the code is their
    // big-endian value.
    char out[8];
    Heap_Lock(s);
    CharsetRange range = {Script_StringBytes(s) + offset, length};
    // The measuring pass guards the fixed buffer: a result over 8 bytes is not written at all,
    // written stays -1, and the method answers NaN.
    int32_t bound = Charset_Convert(nullptr, &range, CHARSET_UCS2, charset);
    int32_t written = -1;
    if (bound >= 0 && bound <= (int32_t)sizeof out) {
        range = CharsetRange{Script_StringBytes(s) + offset, length};
        written = Charset_Convert(out, &range, CHARSET_UCS2, charset);
    }
    Heap_Unlock(s);
    if (written <= 0) {
        return_nan(ctx);
        return;
    }
    uint32_t code = 0;
    // At most four bytes are folded in, first byte highest: 20 AC gives 0x20AC, 8364. Four bytes
    // can give a value above the signed 32-bit range, which is why the code is unsigned and stored
    // through a double.
    for (int32_t i = 0; i < written && i < (int32_t)sizeof(uint32_t); i++)
        code = code << 8 | (uint8_t)out[i];
    ScriptValue v;
    Script_SetNumber(&v, SCRIPT_DOUBLE, (double)code, SCRIPT_STORE_INTEGRAL);
    Script_SetResult(ctx, &v);
}

void string_concat(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptContext *context = context_of(ctx);
    if (context->frame.state[0] != THIS_STORED) {
        // this goes first: the values convert in slot order.
        ScriptValue v = self ? Script_ObjectValue(context->engine, self) : Script_Undefined();
        if (Script_PushValue(ctx, stack, &v) < 0)
            return;
        // Rotates the pushed value to the front: slots a, b, this become this, a, b. Values are
        // moved as raw bytes with no change of references, which holds because each still occupies
        // exactly one slot afterwards.
        ScriptValue *args;
        int32_t n = Script_ArgArray(stack, &args);
        ScriptValue moved = args[n - 1];
        memmove(args + 1, args, sizeof(ScriptValue) * (size_t)(n - 1));
        args[0] = moved;
        Script_ArgRelease(stack);
        context_of(ctx)->frame.state[0] = THIS_STORED;
    }
    int32_t count = arg_count(stack);
    int64_t total = 0;
    // The count includes this in slot 0. If a conversion starts a call, the next entry runs the
    // loop again from 0 and rebuilds the total, with the earlier slots already text.
    for (int32_t i = 0; i < count; i++) {
        ScriptString s = Script_ArgString(ctx, stack, i);
        if (!s)
            return;
        total += Script_StringLength(s);
    }
    // The sum is 64-bit and is checked before anything is allocated, so many long arguments end as
    // out of memory instead of wrapping to a small size.
    if (total > Script_StringLimit()) {
        Script_NoteSizeBound(SCRIPT_BOUND_STRING);
        Script_SetOutOfMemory(ctx);
        return;
    }
    ScriptString out = Script_NewString(nullptr, 0);
    if (!out) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    ScriptStringBuilder b;
    Script_BuildBegin(out, &b);
    int ok = Script_ReserveString(out, &b, total);
    // The strings are read from their slots again instead of being remembered from the first loop,
    // as a later conversion may have rewritten the stack.
    for (int32_t i = 0; ok && i < count; i++)
        ok = Script_BuildAppendString(out, &b, Script_StackValue(stack, stack->base + i).string);
    Script_BuildEnd(out, &b);
    if (!ok) {
        Script_ReleaseString(out, -1);
        out = nullptr;
    }
    return_new(ctx, out);
}

void index_of(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptString needle = Script_ArgString(ctx, stack, 0);
    if (!needle)
        return;
    int32_t pos;
    if (!position_arg(ctx, stack, 1, &pos))
        return;
    ScriptString s = this_text(ctx, self, stack, 2);
    if (!s)
        return;
    // Converting this can move or rewrite the slots, so the needle is fetched again from slot 0,
    // now known to hold text.
    needle = Script_StackValue(stack, stack->base).string;
    return_int(ctx, search(s, needle, pos < 0 ? 0 : pos, 0, false, charset_of(ctx)));
}

void last_index_of(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptString needle = Script_ArgString(ctx, stack, 0);
    if (!needle)
        return;
    ScriptValue n;
    if (!Script_ArgNumber(ctx, stack, 1, &n))
        return;
    int32_t limit = STRING_POSITION_MAX;
    // A missing or NaN position means no limit, so the whole text is searched; treating NaN as 0
    // would find a match at the start only. After this_text has padded the slots the count no
    // longer shows a missing argument, and the NaN test decides.
    bool given = arg_count(stack) > 1 && n.type != SCRIPT_NAN;
    if (given) {
        Script_ToClampedInt(&n, &limit);
        // A negative limit is raised to 0, so a match at the very start still counts:
        // "abc".lastIndexOf("a", -5) answers 0.
        if (limit < 0)
            limit = 0;
    }
    ScriptString s = this_text(ctx, self, stack, 2);
    if (!s)
        return;
    needle = Script_StackValue(stack, stack->base).string;
    return_int(ctx, search(s, needle, 0, limit, true, charset_of(ctx)));
}

void locale_compare(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptString that = Script_ArgString(ctx, stack, 0);
    if (!that)
        return;
    ScriptString s = this_text(ctx, self, stack, 1);
    if (!s)
        return;
    // Fetched again for the same reason as in index_of. Both texts are then locked together, since
    // the comparison reads their bytes side by side, and are unlocked in reverse order.
    that = Script_StackValue(stack, stack->base).string;
    CharsetId charset = charset_of(ctx);
    Heap_Lock(s);
    Heap_Lock(that);
    int32_t order = Charset_CompareTexts(Script_StringBytes(s), Script_StringLength(s), charset,
                                         Script_StringBytes(that), Script_StringLength(that), charset, nullptr, 0);
    Heap_Unlock(that);
    Heap_Unlock(s);
    return_int(ctx, order);
}

void string_slice(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    slice_text(ctx, self, stack, SLICE);
}
void string_substring(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    slice_text(ctx, self, stack, SUBSTRING);
}
void string_substr(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    slice_text(ctx, self, stack, SUBSTR);
}
void to_lower(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    change_case(ctx, self, stack, 0);
}
void to_upper(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    change_case(ctx, self, stack, 1);
}

// Generates one method per tag, each with its own constant Markup. The flag and the opening text
// must agree: with true, the text has to end just after the attribute's opening quote, because
// markup() adds the argument, the closing quote and the end of the tag.
#define MARKUP(fn, open, close, attribute)                                                \
    void fn(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)      \
    {                                                                                     \
        static const Markup m = {open, close, attribute};                                 \
        markup(ctx, self, stack, m);                                                      \
    }
MARKUP(html_anchor, "<a name=\"", "</a>", true)
MARKUP(html_link, "<a href=\"", "</a>", true)
MARKUP(html_fontcolor, "<font color=\"", "</font>", true)
MARKUP(html_fontsize, "<font size=\"", "</font>", true)
MARKUP(html_big, "<big>", "</big>", false)
MARKUP(html_blink, "<blink>", "</blink>", false)
MARKUP(html_bold, "<b>", "</b>", false)
MARKUP(html_fixed, "<tt>", "</tt>", false)
MARKUP(html_italics, "<i>", "</i>", false)
MARKUP(html_small, "<small>", "</small>", false)
MARKUP(html_strike, "<strike>", "</strike>", false)
MARKUP(html_sub, "<sub>", "</sub>", false)
MARKUP(html_sup, "<sup>", "</sup>", false)
#undef MARKUP

}  // namespace

// Several names share a function: toString and valueOf, and the locale forms of the case methods,
// which ignore any locale and use the context's charset like the plain ones. The four pattern
// methods are supplied by the RegExp code. String_MakePrototype installs the whole table.
const ScriptMethodRow ScriptStringPrototypeMethods[] = {
    Builtin_MethodRow("toString", string_to_string, 0),
    Builtin_MethodRow("valueOf", string_to_string, 0),
    Builtin_MethodRow("charAt", char_at, 1),
    Builtin_MethodRow("charCodeAt", char_code_at, 1),
    Builtin_MethodRow("concat", string_concat, 1),
    Builtin_MethodRow("indexOf", index_of, 1),
    Builtin_MethodRow("lastIndexOf", last_index_of, 1),
    Builtin_MethodRow("localeCompare", locale_compare, 1),
    Builtin_MethodRow("slice", string_slice, 2),
    Builtin_MethodRow("substring", string_substring, 2),
    Builtin_MethodRow("substr", string_substr, 2),
    Builtin_MethodRow("split", RegExp_StringSplit, 2),
    Builtin_MethodRow("match", RegExp_StringMatch, 1),
    Builtin_MethodRow("replace", RegExp_StringReplace, 2),
    Builtin_MethodRow("search", RegExp_StringSearch, 1),
    Builtin_MethodRow("toLowerCase", to_lower, 0),
    Builtin_MethodRow("toLocaleLowerCase", to_lower, 0),
    Builtin_MethodRow("toUpperCase", to_upper, 0),
    Builtin_MethodRow("toLocaleUpperCase", to_upper, 0),
    Builtin_MethodRow("anchor", html_anchor, 1),
    Builtin_MethodRow("link", html_link, 1),
    Builtin_MethodRow("fontcolor", html_fontcolor, 1),
    Builtin_MethodRow("fontsize", html_fontsize, 1),
    Builtin_MethodRow("big", html_big, 0),
    Builtin_MethodRow("blink", html_blink, 0),
    Builtin_MethodRow("bold", html_bold, 0),
    Builtin_MethodRow("fixed", html_fixed, 0),
    Builtin_MethodRow("italics", html_italics, 0),
    Builtin_MethodRow("small", html_small, 0),
    Builtin_MethodRow("strike", html_strike, 0),
    Builtin_MethodRow("sub", html_sub, 0),
    Builtin_MethodRow("sup", html_sup, 0),
};
// Taken from the array's size, so a row added above is installed without a second edit.
const int32_t ScriptStringPrototypeMethodCount =
    (int32_t)(sizeof ScriptStringPrototypeMethods / sizeof ScriptStringPrototypeMethods[0]);

const ScriptMethodRow ScriptStringStaticMethods[] = {
    Builtin_MethodRow("fromCharCode", from_char_code, 1),
};
const int32_t ScriptStringStaticMethodCount =
    (int32_t)(sizeof ScriptStringStaticMethods / sizeof ScriptStringStaticMethods[0]);

// Ties the pieces together: string_construct runs for calls and for new, String_MakePrototype
// builds the prototype with its methods, and string_post_install adds fromCharCode to the
// constructor itself. The 6 is the length of the name without its terminator.
const ScriptConstructorRow ScriptStringConstructorRow = {
    {Script_InstallConstructorRow, "String", 6, SCRIPT_ATTR_HIDDEN, {"String", string_construct, 1, nullptr}},
    string_post_install,
    String_MakePrototype,
};
