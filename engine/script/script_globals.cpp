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
