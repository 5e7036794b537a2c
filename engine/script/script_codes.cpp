// script_codes.cpp: lookups in the generated code tables.
#include "engine/script/script_codes.h"

#include <cstring>

#include "engine/base/atoms.h"
#include "engine/script/script_numbers.h"

// Maps codes to text and words to codes over the generated tables. A word is hashed to one
// candidate, then compared with its name; Script_CodeText picks its text source by code range.
const char *Script_CodeName(int32_t code, int32_t *length)
{
    if (code < 0 || code >= SCRIPT_CODE_COUNT) {
        *length = 0;
        return nullptr;
    }
    *length = kScriptCodeNameTable[code].length;
    return kScriptCodeNameBlock + kScriptCodeNameTable[code].offset;
}

int32_t Script_KeywordCode(const char *bytes, int32_t length)
{
    // Also keeps an empty word from reading b[length - 1] before the buffer.
    if (length < 2)
        return 0;
    const uint8_t *b = (const uint8_t *)bytes;
    // Unsigned bytes keep the slot within 0 to 127: "if" gives (102 * 11 + 2 * 3 + 105) % 128 =
    // 81.
    int32_t slot = (int32_t)(((uint32_t)b[length - 1] * 11 + (uint32_t)length * 3 + b[0]) % 128);
    int32_t index = kKeywordHashTable[slot];
    if (index < 0)
        return 0;
    int32_t code = SCRIPT_KEYWORD_FIRST + index;
    const ScriptCodeName &name = kScriptCodeNameTable[code];
    // Other words can share the slot, so only an exact match counts; testing length first bounds
    // the memcmp.
    if (name.length != length || memcmp(kScriptCodeNameBlock + name.offset, bytes, length) != 0)
        return 0;
    return code;
}

int32_t Script_CodeText(char *buffer, const ScriptValue *value)
{
    int32_t code = value->type;
    if (code >= SCRIPT_KEYWORD_FIRST && code <= SCRIPT_PUNCTUATOR_LAST) {
        int32_t n;
        const char *name = Script_CodeName(code, &n);
        // No terminator is written; the caller must use the returned length.
        if (buffer)
            memcpy(buffer, name, n);
        return n;
    }
    if (code > SCRIPT_PUNCTUATOR_LAST && code < SCRIPT_CODE_ATTRIBUTE_COUNT)
        return 0;
    if (code == SC_DOTID || code == SC_ID || code == SC_LEFTID) {
        int32_t n = Atom_Length(value->atom);
        if (buffer)
            memcpy(buffer, Atom_Text(value->atom), n);
        return n;
    }
    return Script_ValueText(buffer, value);
}
