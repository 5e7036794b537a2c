// script_scanner.h: turns the whole text of a script into an array of
// tokens before compiling starts.
//
// A token is laid out as a ScriptValue whose type word is its ScriptCode:
//   numbers 0..5, null 7, booleans 8, strings 9: the value itself (a
//     string's reference is owned by the token);
//   SC_ID: atom (one reference owned by the token);
//   SC_LINE: integer = line number, index = byte offset just after the
//     terminator (consecutive terminators share one token);
//   keywords 21..49 and punctuators 50..100: no payload, except
//     "{" (index = offset of the byte after it) and "}" (index = its offset).
// Bytes below 0x80 are ASCII in every charset; the charset decides how
// bytes from 0x80 form characters. String literals keep the source bytes.
#pragma once

#include <cstdint>

#include "engine/base/charset.h"
#include "engine/base/paged_array.h"
#include "engine/script/script.h"

typedef ScriptValue ScriptToken;

// The tokens of one source and the context errors go to. tokens.mark is
// the first token the compiler has not taken (the array owns the payloads
// from there on); -1 while the array is unusable.
struct ScriptTokenArray {
    Pow2Array tokens;
    ScriptContextHandle ctx;
};

// Scans source (length bytes; the bytes must not move meanwhile) starting
// at first_line in charset (39 or more: the default row) into array. 1 on
// success; 0 on a SyntaxError or out of memory (the context's state says
// which), with the array already freed.
int Script_Tokenize(ScriptContextHandle ctx, ScriptTokenArray *array, const char *source,
                    int32_t length, int32_t first_line, CharsetId charset);
// The scan itself into an initialised array: answers the context's error
// state afterwards (0 when all went well).
int32_t Script_Scan(ScriptContextHandle ctx, ScriptTokenArray *array, const char *source,
                    int32_t length, int32_t first_line, CharsetId charset);
// Drops what a token owns (string, atom, object reference).
void Script_ReleaseToken(ScriptEngine *engine, ScriptToken *token);
// Releases every token from the mark on and frees the array (nothing when
// the mark is -1); the mark becomes -1.
void Script_FreeTokens(ScriptTokenArray *array);
