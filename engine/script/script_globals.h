// script_globals.h: a realm's global object and the global functions every
// script sees (eval, parseInt, parseFloat, isNaN, isFinite, escape,
// unescape, encodeURI, encodeURIComponent, decodeURI, decodeURIComponent).
//
// The host calls Script_InitGlobals once per realm, right after making the
// realm and a set-up context. It makes the realm holder, the Object and
// Function prototypes and the global object, installs Object and Function
// at once and every other built-in as a delayed property that becomes its
// object on first read.
//
// The text functions work in the context's script charset. The Uri_*
// workers take bytes that must stay in place for the call (callers lock
// the string they come from) and answer a new string with one reference.
#pragma once

#include <cstdint>

#include "engine/base/charset.h"
#include "script.h"
#include "script_functions.h"

// Answers of Uri_Encode and Uri_Decode.
enum : int32_t {
    URI_DONE = 0,
    URI_MALFORMED = SCRIPT_REFUSED,    // a character cannot be encoded, or a malformed escape
    URI_NO_MEMORY = SCRIPT_NO_MEMORY,
};

enum : int32_t {
    URI_UTF8_MAX = 4,          // bytes of the longest sequence decodeURI accepts
    URI_ESCAPE_LENGTH = 3,     // "%XX"
    URI_UNICODE_ESCAPE = 6,    // "%uXXXX"
    URI_CONVERT_ROOM = 16,     // bytes of one character converted between charsets
    SCRIPT_EVAL_FIRST_LINE = 1,  // line number of the first line of eval code
};

// The message of a malformed escape in decodeURI / decodeURIComponent.
extern const char UriInvalidMessage[];

// Sets up the realm's objects; answers the global object, or 0 on failure
// (the context holds the error; objects made so far are the collector's).
int32_t Script_InitGlobals(ScriptRealmHandle realm, ScriptContextHandle ctx);

// The global functions (ScriptNative convention). Script_Eval is also
// called directly by the bindings.
void Script_Eval(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Global_ParseInt(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Global_ParseFloat(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Global_IsNaN(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Global_IsFinite(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Global_Escape(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Global_Unescape(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Global_EncodeUri(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Global_EncodeUriComponent(ScriptContextHandle ctx, int32_t self, int32_t callee,
                               ScriptValueStack *stack);
void Global_DecodeUri(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Global_DecodeUriComponent(ScriptContextHandle ctx, int32_t self, int32_t callee,
                               ScriptValueStack *stack);

// The global functions' method rows and the descriptor each realm's
// Function prototype is made from (a native answering undefined).
extern const ScriptMethodRow ScriptGlobalFunctionRows[];
extern const int32_t ScriptGlobalFunctionCount;
extern const ScriptNativeDescriptor ScriptFunctionPrototypeDescriptor;

// Byte tests of the URI functions: 1 keeps the byte as it is (encoding) or
// leaves its escape in place (decoding).
typedef int (*UriByteTest)(uint8_t byte);
int Uri_KeepForEscape(uint8_t byte);
int Uri_KeepForUri(uint8_t byte);
int Uri_KeepForComponent(uint8_t byte);
int Uri_IsReserved(uint8_t byte);
int Uri_ReservesNothing(uint8_t byte);

// escape / unescape over text in the charset: a new string, or null when
// memory runs out. Characters travel as UTF-16 code units: escape writes
// a character above U+FFFF as its two surrogates, unescape joins such a
// pair again; a lone surrogate, like any character the charset cannot
// hold, writes nothing.
ScriptString Uri_Escape(const char *bytes, int32_t length, CharsetId charset);
ScriptString Uri_Unescape(const char *bytes, int32_t length, CharsetId charset);
// encodeURI(Component) and decodeURI(Component): URI_DONE with the new
// string in *out, URI_MALFORMED, or URI_NO_MEMORY.
int32_t Uri_Encode(const char *bytes, int32_t length, CharsetId charset, UriByteTest keep,
                   ScriptString *out);
int32_t Uri_Decode(const char *bytes, int32_t length, CharsetId charset, UriByteTest reserved,
                   ScriptString *out);
// Reads one UTF-8 sequence written as escapes, starting after its first
// '%': its byte count (1 to URI_UTF8_MAX) with the bytes in out and *end /
// *remaining past the sequence, or -1 for a malformed escape, an overlong
// form, a surrogate or a code point above U+10FFFF.
int32_t Uri_DecodeUtf8Escape(const char *bytes, int32_t remaining, const char **end,
                             int32_t *remaining_after, uint8_t *out);
