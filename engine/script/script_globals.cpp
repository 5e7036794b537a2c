// script_globals.cpp: the global object of a realm and the global functions.
//
// Divisions: the byte tests and the URI workers (escape, unescape, encode,
// decode over charset text); the number functions (parseInt, parseFloat,
// isNaN, isFinite); the natives that wrap the URI workers; eval; the set-up
// of a realm's global object.
//
// The URI workers build their result in a ScriptString builder while the
// caller keeps the input bytes locked. Every character goes through the
// charset converters one at a time, so a realm in Shift_JIS or EUC-JP reads
// and writes its own bytes; decodeURI refuses what RFC 3629 refuses
// (overlong forms, surrogates, code points above U+10FFFF) instead of
// leaving it to the converter.
#include "script_globals.h"

#include <cstring>

#include "engine/base/strings.h"
#include "engine/base/text_scan.h"
#include "number_text.h"
#include "script_numbers.h"
#include "script_code.h"
#include "script_compiler.h"
#include "script_registry.h"
#include "script_strings.h"

const char UriInvalidMessage[] = "URI string is invalid.";

namespace {

// The bytes each function keeps besides ASCII letters and digits.
const char EscapeKept[] = "@*_+-./";
const char UriKept[] = ";/?:@&=+$,-_.!~*'()#";
const char ComponentKept[] = "-_.!~*'()";
const char UriReserved[] = ";/?:@&=+$,#";

int in_set(uint8_t byte, const char *set) { return byte && std::strchr(set, byte) != nullptr; }
int is_alnum(uint8_t byte) { return Char_Is(byte, CC_ALNUM); }

int hex_value(uint8_t byte)
{
    if (byte >= '0' && byte <= '9')
        return byte - '0';
    if (byte >= 'a' && byte <= 'f')
        return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F')
        return byte - 'A' + 10;
    return -1;
}

// The value of two hexadecimal digits at p, or -1.
int hex_pair(const char *p)
{
    int high = hex_value((uint8_t)p[0]), low = hex_value((uint8_t)p[1]);
    return high < 0 || low < 0 ? -1 : high << 4 | low;
}

// Converts one character of n bytes from one charset to another into out
// (URI_CONVERT_ROOM bytes): the bytes written, 0 when the target lacks it.
int32_t convert_char(const char *bytes, int32_t n, CharsetId source, CharsetId target, char *out)
{
    CharsetRange range = {bytes, n};
    int32_t need = Charset_Convert(nullptr, &range, target, source);
    if (need <= 0 || need > URI_CONVERT_ROOM)
        return 0;
    range = {bytes, n};
    int32_t written = Charset_Convert(out, &range, target, source);
    return written > 0 ? written : 0;
}

// The length of the character at p in the charset (may be 0 or negative).
int32_t char_length(const char *p, int32_t left, CharsetId charset)
{
    return Charset_CharLength(p, left, charset);
}

// UTF-16 code units (one, or a surrogate pair when second is not 0)
// converted to the charset: the bytes written (0 none).
int32_t units_to_charset(uint32_t first, uint32_t second, CharsetId charset, char *out)
{
    char pivot[4] = {(char)(first >> 8), (char)(first & 0xff), (char)(second >> 8), (char)(second & 0xff)};
    return convert_char(pivot, second ? 4 : 2, CHARSET_UTF16BE, charset, out);
}

int is_high_surrogate(int32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
int is_low_surrogate(int32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Appends '%' and two upper-case hexadecimal digits.
int append_escape(ScriptString s, ScriptStringBuilder *b, uint8_t byte)
{
    return Script_BuildAppendChar(s, b, '%') && Script_BuildAppendHex(s, b, byte);
}

int append_bytes(ScriptString s, ScriptStringBuilder *b, const char *bytes, int32_t n)
{
    if (!Script_ReserveString(s, b, n))
        return 0;
    Script_BuildAppendBytes(b, bytes, n);
    return 1;
}

// An empty string opened for building; null when out of memory.
ScriptString begin_output(ScriptStringBuilder *b)
{
    ScriptString s = Script_NewString("", 0);
    if (s)
        Script_BuildBegin(s, b);
    return s;
}

// Closes the builder; on failure frees the string and answers null.
ScriptString end_output(ScriptString s, ScriptStringBuilder *b, int ok)
{
    Script_BuildEnd(s, b);
    if (ok)
        return s;
    Script_ReleaseString(s, -1);
    return nullptr;
}

// escape: one character (n bytes at p) as kept, %XX or %uXXXX.
int escape_char(ScriptString s, ScriptStringBuilder *b, const char *p, int32_t n, CharsetId charset)
{
    if (n == 1 && Uri_KeepForEscape((uint8_t)p[0]))
        return Script_BuildAppendChar(s, b, (uint8_t)p[0]);
    // UTF-16 rather than UCS-2: a character above U+FFFF becomes its two
    // surrogates instead of nothing.
    char units[URI_CONVERT_ROOM];
    int32_t written = convert_char(p, n, charset, CHARSET_UTF16BE, units);
    for (int32_t i = 0; i + 1 < written; i += 2) {
        uint8_t high = (uint8_t)units[i], low = (uint8_t)units[i + 1];
        int ok = high == 0 ? append_escape(s, b, low)
                           : Script_BuildAppendText(s, b, "%u") && Script_BuildAppendHex(s, b, high) &&
                                 Script_BuildAppendHex(s, b, low);
        if (!ok)
            return 0;
    }
    return 1;
}

// unescape: the code of the escape at p ('%' first) when it is %uXXXX or
// %XX, with its byte count in *used; -1 when it is neither.
int32_t unescape_code(const char *p, int32_t left, int32_t *used)
{
    if (left >= URI_UNICODE_ESCAPE && p[1] == 'u') {
        int high = hex_pair(p + 2), low = high < 0 ? -1 : hex_pair(p + 4);
        if (low >= 0) {
            *used = URI_UNICODE_ESCAPE;
            return high << 8 | low;
        }
    }
    if (left >= URI_ESCAPE_LENGTH) {
        int code = hex_pair(p + 1);
        if (code >= 0) {
            *used = URI_ESCAPE_LENGTH;
            return code;
        }
    }
    return -1;
}

// The code point of a UTF-8 sequence that passed the structural checks.
uint32_t utf8_code_point(const uint8_t *bytes, int32_t n)
{
    static const uint8_t lead_mask[URI_UTF8_MAX + 1] = {0, 0x7f, 0x1f, 0x0f, 0x07};
    uint32_t cp = bytes[0] & lead_mask[n];
    for (int32_t i = 1; i < n; i++)
        cp = cp << 6 | (bytes[i] & 0x3f);
    return cp;
}

// RFC 3629: the shortest form, no surrogate, nothing above U+10FFFF.
int utf8_acceptable(const uint8_t *bytes, int32_t n)
{
    static const uint32_t smallest[URI_UTF8_MAX + 1] = {0, 0, 0x80, 0x800, 0x10000};
    uint32_t cp = utf8_code_point(bytes, n);
    return cp >= smallest[n] && !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
}

}  // namespace

// ---------------------------------------------------------------------------
// Byte tests

int Uri_KeepForEscape(uint8_t byte) { return is_alnum(byte) || in_set(byte, EscapeKept); }
int Uri_KeepForUri(uint8_t byte) { return is_alnum(byte) || in_set(byte, UriKept); }
int Uri_KeepForComponent(uint8_t byte) { return is_alnum(byte) || in_set(byte, ComponentKept); }
int Uri_IsReserved(uint8_t byte) { return in_set(byte, UriReserved); }
int Uri_ReservesNothing(uint8_t) { return 0; }

// ---------------------------------------------------------------------------
// URI workers

ScriptString Uri_Escape(const char *bytes, int32_t length, CharsetId charset)
{
    ScriptStringBuilder b;
    ScriptString s = begin_output(&b);
    if (!s)
        return nullptr;
    int ok = 1;
    for (int32_t at = 0; ok && at < length;) {
        int32_t n = char_length(bytes + at, length - at, charset);
        if (n < 1)
            n = 1;
        ok = escape_char(s, &b, bytes + at, n, charset);
        at += n;
    }
    return end_output(s, &b, ok);
}

ScriptString Uri_Unescape(const char *bytes, int32_t length, CharsetId charset)
{
    ScriptStringBuilder b;
    ScriptString s = begin_output(&b);
    if (!s)
        return nullptr;
    int ok = 1;
    for (int32_t at = 0; ok && at < length;) {
        int32_t left = length - at, n = char_length(bytes + at, left, charset);
        if (n == 0)
            break;  // cut off at the end
        if (n < 0)
            n = -n > left ? left : -n;
        int32_t used = 0, code = n == 1 && bytes[at] == '%' ? unescape_code(bytes + at, left, &used) : -1;
        if (code < 0) {
            ok = append_bytes(s, &b, bytes + at, n);
            at += n;
            continue;
        }
        at += used;
        // A high surrogate escape followed by a low one is one character.
        int32_t second = 0, second_used = 0;
        if (is_high_surrogate(code) && at < length && bytes[at] == '%') {
            second = unescape_code(bytes + at, length - at, &second_used);
            if (second_used == URI_UNICODE_ESCAPE && is_low_surrogate(second))
                at += second_used;
            else
                second = 0;
        }
        char out[URI_CONVERT_ROOM];
        ok = append_bytes(s, &b, out, units_to_charset((uint32_t)code, (uint32_t)second, charset, out));
    }
    return end_output(s, &b, ok);
}

int32_t Uri_Encode(const char *bytes, int32_t length, CharsetId charset, UriByteTest keep,
                   ScriptString *out)
{
    *out = nullptr;
    ScriptStringBuilder b;
    ScriptString s = begin_output(&b);
    if (!s)
        return URI_NO_MEMORY;
    int32_t status = URI_DONE;
    for (int32_t at = 0; status == URI_DONE && at < length;) {
        int32_t n = char_length(bytes + at, length - at, charset);
        if (n < 1) {
            status = URI_MALFORMED;
            break;
        }
        if (n == 1 && keep((uint8_t)bytes[at])) {
            if (!Script_BuildAppendChar(s, &b, (uint8_t)bytes[at]))
                status = URI_NO_MEMORY;
        } else {
            char utf8[URI_CONVERT_ROOM];
            int32_t written = convert_char(bytes + at, n, charset, CHARSET_UTF8, utf8);
            if (written == 0)
                status = URI_MALFORMED;
            for (int32_t i = 0; status == URI_DONE && i < written; i++)
                if (!append_escape(s, &b, (uint8_t)utf8[i]))
                    status = URI_NO_MEMORY;
        }
        at += n;
    }
    s = end_output(s, &b, status == URI_DONE);
    *out = s;
    return status;
}

int32_t Uri_DecodeUtf8Escape(const char *bytes, int32_t remaining, const char **end,
                             int32_t *remaining_after, uint8_t *out)
{
    if (remaining < 2)
        return -1;
    int first = hex_pair(bytes);
    if (first < 0)
        return -1;
    int32_t n = 1;
    if (first >= 0x80) {
        if (!(first & 0x40) || (first & 0x38) == 0x38)
            return -1;
        n = !(first & 0x20) ? 2 : !(first & 0x10) ? 3 : 4;
    }
    out[0] = (uint8_t)first;
    const char *p = bytes + 2;
    int32_t left = remaining - 2;
    for (int32_t i = 1; i < n; i++) {
        if (left < URI_ESCAPE_LENGTH || p[0] != '%')
            return -1;
        int next = hex_pair(p + 1);
        if (next < 0x80 || next > 0xBF)
            return -1;
        out[i] = (uint8_t)next;
        p += URI_ESCAPE_LENGTH;
        left -= URI_ESCAPE_LENGTH;
    }
    if (n > 1 && !utf8_acceptable(out, n))
        return -1;
    *end = p;
    *remaining_after = left;
    return n;
}

int32_t Uri_Decode(const char *bytes, int32_t length, CharsetId charset, UriByteTest reserved,
                   ScriptString *out)
{
    *out = nullptr;
    ScriptStringBuilder b;
    ScriptString s = begin_output(&b);
    if (!s)
        return URI_NO_MEMORY;
    int32_t status = URI_DONE;
    TextCursor cursor = {bytes, length, nullptr, 0};
    while (status == URI_DONE) {
        int found = Scan_UntilByte(&cursor, '%', SCAN_CONSUME);
        if (!append_bytes(s, &b, cursor.token, cursor.token_length)) {
            status = URI_NO_MEMORY;
            break;
        }
        if (!found)
            break;
        const char *escape = cursor.position - 1;  // the '%'
        uint8_t sequence[URI_UTF8_MAX];
        const char *end = nullptr;
        int32_t left = 0;
        int32_t n = Uri_DecodeUtf8Escape(cursor.position, cursor.remaining, &end, &left, sequence);
        if (n < 0) {
            status = URI_MALFORMED;
            break;
        }
        char converted[URI_CONVERT_ROOM];
        int32_t written = convert_char((const char *)sequence, n, CHARSET_UTF8, charset, converted);
        if (written == 0) {
            converted[0] = '?';
            written = 1;
        }
        int ok = written == 1 && reserved((uint8_t)converted[0])
                     ? append_bytes(s, &b, escape, (int32_t)(end - escape))
                     : append_bytes(s, &b, converted, written);
        if (!ok)
            status = URI_NO_MEMORY;
        cursor.position = end;
        cursor.remaining = left;
    }
    *out = end_output(s, &b, status == URI_DONE);
    return status;
}

// ---------------------------------------------------------------------------
// Natives

namespace {

CharsetId context_charset(ScriptContextHandle ctx)
{
    int32_t charset = ((const ScriptContext *)ctx->block)->charset;
    return charset < 0 || charset >= CHARSET_COUNT ? CHARSET_UTF8 : charset;
}

ScriptRealmHandle context_realm(ScriptContextHandle ctx) { return ((const ScriptContext *)ctx->block)->realm; }

// Completes the native with a new string (its reference passes to the
// result), or enters the out-of-memory state when there is none.
void return_new_string(ScriptContextHandle ctx, ScriptString s)
{
    if (!s) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    ScriptValue v = Script_StringValue(s);
    Script_SetResult(ctx, &v);
    Script_ReleaseValue(&v);
}

typedef ScriptString (*UriTextFn)(const char *bytes, int32_t length, CharsetId charset);

void run_text_function(ScriptContextHandle ctx, ScriptValueStack *stack, UriTextFn fn)
{
    ScriptString text = Script_ArgString(ctx, stack, 0);
    if (!text)
        return;
    CharsetId charset = context_charset(ctx);
    Heap_Lock(text);
    ScriptString result = fn(Script_StringBytes(text), Script_StringLength(text), charset);
    Heap_Unlock(text);
    return_new_string(ctx, result);
}

typedef int32_t (*UriCodeFn)(const char *bytes, int32_t length, CharsetId charset, UriByteTest test,
                             ScriptString *out);

// Runs encode or decode; a malformed text raises a URIError, with the
// message when one is given.
void run_uri_function(ScriptContextHandle ctx, ScriptValueStack *stack, UriCodeFn fn, UriByteTest test,
                      const char *message)
{
    ScriptString text = Script_ArgString(ctx, stack, 0);
    if (!text)
        return;
    CharsetId charset = context_charset(ctx);
    ScriptString result = nullptr;
    Heap_Lock(text);
    int32_t status = fn(Script_StringBytes(text), Script_StringLength(text), charset, test, &result);
    Heap_Unlock(text);
    if (status == URI_MALFORMED) {
        if (message)
            Script_ThrowFormat(ctx, SCRIPT_URI_ERROR, message, nullptr);
        else
            Script_Throw(ctx, SCRIPT_URI_ERROR);
        return;
    }
    return_new_string(ctx, status == URI_DONE ? result : nullptr);
}

}  // namespace

void Global_ParseInt(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    ScriptString text = Script_ArgString(ctx, stack, 0);
    if (!text)
        return;
    ScriptValue radix_value;
    if (!Script_ArgNumber(ctx, stack, 1, &radix_value))
        return;
    int32_t radix = Script_ToInt32(&radix_value, context_realm(ctx));
    ScriptValue result = Script_Undefined();
    if (radix != 0 && (radix < 2 || radix > 36)) {
        Script_SetNumber(&result, SCRIPT_NAN, 0, SCRIPT_STORE_TYPE_ONLY);
    } else {
        TextNumber n;
        Heap_Lock(text);
        Script_StringToNumber(Script_StringBytes(text), Script_StringLength(text), radix,
                              context_charset(ctx), nullptr, nullptr, &n);
        Heap_Unlock(text);
        Script_SetTextNumber(&result, n);
    }
    Script_SetResult(ctx, &result);
}

void Global_ParseFloat(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    ScriptString text = Script_ArgString(ctx, stack, 0);
    if (!text)
        return;
    TextNumber n;
    Heap_Lock(text);
    Script_ParseFloatText(Script_StringBytes(text), Script_StringLength(text), context_charset(ctx), nullptr,
                          nullptr, &n);
    Heap_Unlock(text);
    ScriptValue result;
    Script_SetTextNumber(&result, n);
    Script_SetResult(ctx, &result);
}

void Global_IsNaN(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    ScriptValue n;
    if (!Script_ArgNumber(ctx, stack, 0, &n))
        return;
    ScriptValue result = Script_Bool(n.type == SCRIPT_NAN);
    Script_SetResult(ctx, &result);
}

void Global_IsFinite(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    ScriptValue n;
    if (!Script_ArgNumber(ctx, stack, 0, &n))
        return;
    ScriptValue result = Script_Bool(n.type > SCRIPT_NEG_INFINITY);
    Script_SetResult(ctx, &result);
}

void Global_Escape(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    run_text_function(ctx, stack, Uri_Escape);
}

void Global_Unescape(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    run_text_function(ctx, stack, Uri_Unescape);
}

void Global_EncodeUri(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    run_uri_function(ctx, stack, Uri_Encode, Uri_KeepForUri, nullptr);
}

void Global_EncodeUriComponent(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    run_uri_function(ctx, stack, Uri_Encode, Uri_KeepForComponent, nullptr);
}

void Global_DecodeUri(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    run_uri_function(ctx, stack, Uri_Decode, Uri_IsReserved, UriInvalidMessage);
}

void Global_DecodeUriComponent(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    run_uri_function(ctx, stack, Uri_Decode, Uri_ReservesNothing, UriInvalidMessage);
}

// ---------------------------------------------------------------------------
// eval

namespace {

// The realm holder of a native function (its internal value), or the
// context realm's when the callee names none.
int32_t native_holder(ScriptContextHandle ctx, int32_t callee)
{
    ScriptContext *c = (ScriptContext *)ctx->block;
    ScriptEngine *engine = c->engine;
    int32_t holder = 0;
    if (ScriptObject *record = Script_LockObject(engine, callee)) {
        if (record->internal.type == SCRIPT_PRIVATE_NATIVE)
            holder = record->internal.index;
        Script_UnlockObject(engine, callee);
    }
    if (!holder && c->realm)
        holder = ((const ScriptRealm *)c->realm->block)->holder;
    return holder;
}

// The nearest saved frame, from the top down, of kind with to for-in that
// runs a code block; false when there is none.
bool find_script_frame(ScriptContext *c, ScriptFrame *out)
{
    for (int32_t i = c->frames.count - 1; i >= 0; i--) {
        PagedArray_Get(&c->frames, i, out);
        if (out->kind >= SCRIPT_FRAME_WITH && out->kind <= SCRIPT_FRAME_FOR_IN && out->code)
            return true;
    }
    return false;
}

// Where eval code runs: the variable object, this and scope chain of the
// frame found, each with a reference of its own for eval's frame; with no
// script frame below, the global scope of the holder's realm. False (out
// of memory) when the global scope's link cannot be made.
bool eval_scope(ScriptContextHandle ctx, int32_t holder, int32_t *variables, int32_t *self, HeapHandle *scope)
{
    ScriptContext *c = (ScriptContext *)ctx->block;
    ScriptEngine *engine = c->engine;
    ScriptFrame found;
    if (find_script_frame(c, &found)) {
        *variables = found.variables;
        *self = found.self;
        *scope = found.scope;
        if (found.scope)
            Script_ReleaseScopeChain(found.scope, 1);
    } else {
        ScriptRealmHandle realm = Script_HolderRealm(engine, holder);
        int32_t global = realm ? ((const ScriptRealm *)realm->block)->global : 0;
        *variables = *self = global;
        *scope = global ? Script_NewScopeLink(global, nullptr) : nullptr;
        if (!*scope)
            return false;
    }
    Script_RefObject(engine, *variables, 1);
    Script_RefObject(engine, *self, 1);
    return true;
}

// Turns eval's native frame into a frame running the function's code in
// the given scope; the references passed in go to the frame.
void become_script_frame(ScriptContext *c, int32_t function, int32_t holder, int32_t variables, int32_t self,
                         HeapHandle scope, HeapHandle code)
{
    ScriptEngine *engine = c->engine;
    ScriptFrame &frame = c->frame;
    Script_PopValues(&frame.stack, frame.stack.top - frame.stack.base);
    Script_RefObject(engine, frame.callee, -1);
    Script_RefObject(engine, frame.self, -1);
    CodeBlock_AddRef(code, 1);
    frame.variables = variables;
    frame.self = self;
    frame.scope = scope;
    frame.callee = function;
    frame.callee_holder = holder;
    frame.code = code;
    frame.native = nullptr;
    frame.instruction = 0;
    frame.flags = 0;
    for (intptr_t &word : frame.state)
        word = 0;
    frame.exit = nullptr;
    frame.stack.argument_count = 0;
    frame.stack.result_slot = -1;
    frame.stack.call_shape = SCRIPT_CALL_PLAIN;
    frame.stack.conversion = 0;
    frame.stack.converting = 0;
}

// Releases eval code's completion slot as its frame goes.
void release_completion_slot(ScriptContextHandle ctx, intptr_t *state)
{
    ScriptContext *c = (ScriptContext *)Heap_Lock(ctx);
    int32_t slot = (int32_t)state[0];
    state[0] = 0;
    if (slot > 0 && c->stack_block) {
        ScriptValue *at = (ScriptValue *)((char *)Heap_Lock(c->stack_block) + (int64_t)slot * sizeof(ScriptValue));
        ScriptValue old = *at;
        *at = Script_Undefined();
        Heap_Unlock(c->stack_block);
        Script_ReleaseValue(&old);
    }
    Heap_Unlock(ctx);
}

// Eval code's completion value lives in a slot just below its operand
// stack, out of reach of the jumps that empty that stack: each expression
// statement moves its value there (SC_VOID with CODE_OP_KEEP) and the end
// of the code answers it. A statement with no value (var, an empty block,
// a loop that never ran) leaves the one before it.
bool open_completion_slot(ScriptContext *c)
{
    ScriptFrame &frame = c->frame;
    ScriptValue undefined = Script_Undefined();
    int32_t at = Script_StackPush(&frame.stack, &undefined, 1);
    if (at < 0)
        return false;
    int32_t slot = frame.stack.base + at;
    frame.stack.base = frame.stack.top;
    frame.flags |= SCRIPT_FRAME_COMPLETION_SLOT;
    frame.state[0] = slot;
    frame.exit = release_completion_slot;
    return true;
}

}  // namespace

void Script_Eval(ScriptContextHandle ctx, int32_t, int32_t callee, ScriptValueStack *stack)
{
    ScriptValue source;
    Script_ArgCopy(stack, 0, &source);
    if (source.type != SCRIPT_STRING) {
        Script_SetResult(ctx, &source);
        return;
    }
    ScriptContext *c = (ScriptContext *)Heap_Lock(ctx);
    ScriptEngine *engine = c->engine;
    int32_t holder = native_holder(ctx, callee);
    // The text stays referenced by the argument slot while it compiles.
    Heap_Lock(source.string);
    HeapHandle compiled = Script_Compile(ctx, nullptr, 0, Script_StringBytes(source.string),
                                         Script_StringLength(source.string), SCRIPT_EVAL_FIRST_LINE,
                                         CODE_KIND_EVAL, CODE_TOP_LEVEL | CODE_COMPLETION_VALUE);
    Heap_Unlock(source.string);
    int32_t function = compiled ? Script_NewFunction(ctx, holder, SCRIPT_GEN_YOUNG, compiled, nullptr) : 0;
    if (compiled)
        CodeBlock_AddRef(compiled, -1);
    if (!function) {
        Heap_Unlock(ctx);
        return;
    }
    int32_t variables = 0, self = 0;
    HeapHandle scope = nullptr;
    HeapHandle code = Script_FunctionCode(engine, function);
    if (!code || !eval_scope(ctx, holder, &variables, &self, &scope)) {
        Script_RefObject(engine, function, -1);
        Script_SetOutOfMemory(ctx);
        Heap_Unlock(ctx);
        return;
    }
    if (!Script_DeclareVariables(ctx, variables, scope, code, holder)) {
        Script_RefObject(engine, function, -1);
        Script_RefObject(engine, variables, -1);
        Script_RefObject(engine, self, -1);
        Script_ReleaseScopeChain(scope, -1);
        Heap_Unlock(ctx);
        return;
    }
    become_script_frame(c, function, holder, variables, self, scope, code);
    if (!open_completion_slot(c))
        Script_SetOutOfMemory(ctx);
    Heap_Unlock(ctx);
}

// ---------------------------------------------------------------------------
// The global object

namespace {

constexpr int32_t LITERAL = 1;  // the terminator counted by sizeof

const uint32_t FixedValueAttributes = SCRIPT_ATTR_HIDDEN | SCRIPT_ATTR_PERMANENT;

void function_prototype_native(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *)
{
    ScriptValue v = Script_Undefined();
    Script_SetResult(ctx, &v);
}

ScriptRealm *realm_record(ScriptRealmHandle realm) { return (ScriptRealm *)realm->block; }

// Stores a new object of the realm and drops its creator's reference (the
// realm holder's mark keeps what the realm names) -> the object.
int32_t keep_in_realm(ScriptEngine *engine, int32_t obj, int32_t *slot)
{
    *slot = obj;
    Script_RefObject(engine, obj, -1);
    return obj;
}

int put_value(ScriptContextHandle ctx, int32_t obj, const char *name, const ScriptValue &value,
              uint32_t attributes)
{
    return Script_PutPropertyByName(ctx, obj, name, (int32_t)std::strlen(name), &value, attributes);
}

int define_delayed(ScriptContextHandle ctx, int32_t global, int32_t holder, const char *name,
                   const void *record, uint32_t attributes)
{
    Atom atom = Atom_Intern(name, (int32_t)std::strlen(name), 0);
    if (!atom) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    int ok = Script_DefineDelayed(ctx, global, holder, atom, record, attributes);
    Atom_AddRef(atom, -1);
    return ok;
}

// The lazily made constructors, in the order the global object offers them.
int define_constructors(ScriptContextHandle ctx, const ScriptBuiltinRegistry *r, int32_t global, int32_t holder)
{
    struct Named {
        const char *name;
        const ScriptConstructorRow *row;
    };
    const Named rows[] = {{"Number", r->number_constructor}, {"Boolean", r->boolean_constructor},
                          {"Array", r->array_constructor},   {"String", r->string_constructor},
                          {"Date", r->date_constructor},     {"RegExp", r->regexp_constructor}};
    // A constructor whose class is not built reads undefined rather than
    // failing as an undeclared name.
    for (const Named &n : rows)
        if (n.row ? !Script_DefineMethod(ctx, global, holder, &n.row->row)
                  : !put_value(ctx, global, n.name, Script_Undefined(), SCRIPT_ATTR_HIDDEN))
            return 0;
    for (int32_t code = 0; code < r->error_constructor_count; code++)
        if (!Script_DefineMethod(ctx, global, holder, &r->error_constructors[code].row))
            return 0;
    return 1;
}

// The objects every realm starts with: holder, the Object and Function
// prototypes, the global object -> 1 / 0.
int make_realm_objects(ScriptContextHandle ctx, ScriptRealmHandle realm, const ScriptBuiltinRegistry *r)
{
    ScriptEngine *engine = realm_record(realm)->engine;
    int32_t holder = Script_NewRealmHolder(engine, realm);
    if (!holder) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    int32_t object_prototype = Script_NewObject(ctx, SCRIPT_GEN_OLD);
    if (!object_prototype)
        return 0;
    Script_SetClass(engine, object_prototype, r->object_class);
    keep_in_realm(engine, object_prototype, &realm_record(realm)->prototypes[SCRIPT_PROTO_OBJECT]);
    int32_t function_prototype =
        Script_NewNativeMethod(ctx, holder, SCRIPT_GEN_OLD, r->function_prototype, 0);
    if (!function_prototype)
        return 0;
    keep_in_realm(engine, function_prototype, &realm_record(realm)->prototypes[SCRIPT_PROTO_FUNCTION]);
    int32_t global = Script_NewObject(ctx, SCRIPT_GEN_OLD);
    if (!global)
        return 0;
    Script_SetClass(engine, global, r->object_class);
    Script_SetPrototype(engine, global, object_prototype);
    keep_in_realm(engine, global, &realm_record(realm)->global);
    return 1;
}

// Object and Function with their prototypes' methods -> 1 / 0.
int install_object_and_function(ScriptContextHandle ctx, const ScriptRealm &realm, const ScriptBuiltinRegistry *r)
{
    int32_t holder = realm.holder, global = realm.global;
    int32_t object_prototype = realm.prototypes[SCRIPT_PROTO_OBJECT];
    int32_t function_prototype = realm.prototypes[SCRIPT_PROTO_FUNCTION];
    return Script_InstallConstructor(ctx, global, holder, object_prototype, r->object_constructor) &&
           Script_InstallConstructor(ctx, global, holder, function_prototype, r->function_constructor) &&
           Script_DefineMethods(ctx, object_prototype, holder, r->object_methods.rows, r->object_methods.count) &&
           Script_DefineMethods(ctx, function_prototype, holder, r->function_methods.rows,
                                r->function_methods.count);
}

// NaN, Infinity, undefined, window, the global functions, Math and the
// delayed constructors -> 1 / 0.
int install_globals(ScriptContextHandle ctx, const ScriptRealm &realm, const ScriptBuiltinRegistry *r)
{
    ScriptEngine *engine = realm.engine;
    int32_t holder = realm.holder, global = realm.global;
    ScriptValue nan = Script_Undefined(), infinity = Script_Undefined();
    nan.type = SCRIPT_NAN;
    infinity.type = SCRIPT_INFINITY;
    return put_value(ctx, global, "NaN", nan, FixedValueAttributes) &&
           put_value(ctx, global, "Infinity", infinity, FixedValueAttributes) &&
           put_value(ctx, global, "undefined", Script_Undefined(), FixedValueAttributes) &&
           put_value(ctx, global, "window", Script_ObjectValue(engine, global), 0) &&
           Script_DefineMethods(ctx, global, holder, r->global_functions.rows, r->global_functions.count) &&
           (r->math_producer ? define_delayed(ctx, global, holder, "Math", r->math_producer, SCRIPT_ATTR_HIDDEN)
                             : put_value(ctx, global, "Math", Script_Undefined(), SCRIPT_ATTR_HIDDEN)) &&
           define_constructors(ctx, r, global, holder);
}

}  // namespace

const ScriptNativeDescriptor ScriptFunctionPrototypeDescriptor = {"prototype", function_prototype_native, 0,
                                                                 nullptr};

#define GLOBAL_ROW(name, native, arity) \
    {Script_InstallMethod, name, (int32_t)sizeof name - LITERAL, SCRIPT_ATTR_HIDDEN, {name, native, arity, nullptr}}
const ScriptMethodRow ScriptGlobalFunctionRows[] = {
    GLOBAL_ROW("eval", Script_Eval, 1),
    GLOBAL_ROW("parseInt", Global_ParseInt, 2),
    GLOBAL_ROW("parseFloat", Global_ParseFloat, 1),
    GLOBAL_ROW("isNaN", Global_IsNaN, 1),
    GLOBAL_ROW("isFinite", Global_IsFinite, 1),
    GLOBAL_ROW("escape", Global_Escape, 1),
    GLOBAL_ROW("unescape", Global_Unescape, 1),
    GLOBAL_ROW("encodeURI", Global_EncodeUri, 1),
    GLOBAL_ROW("encodeURIComponent", Global_EncodeUriComponent, 1),
    GLOBAL_ROW("decodeURI", Global_DecodeUri, 1),
    GLOBAL_ROW("decodeURIComponent", Global_DecodeUriComponent, 1),
};
#undef GLOBAL_ROW
const int32_t ScriptGlobalFunctionCount = (int32_t)(sizeof ScriptGlobalFunctionRows / sizeof ScriptGlobalFunctionRows[0]);

int32_t Script_InitGlobals(ScriptRealmHandle realm, ScriptContextHandle ctx)
{
    ScriptEngine *engine = realm_record(realm)->engine;
    const ScriptBuiltinRegistry *r = engine->builtins ? engine->builtins : &ScriptBuiltins;
    if (!make_realm_objects(ctx, realm, r))
        return 0;
    // The realm record may move while objects are made: read it afresh.
    ScriptRealm copy = *realm_record(realm);
    if (!install_object_and_function(ctx, copy, r) || !install_globals(ctx, copy, r))
        return 0;
    return copy.global;
}
