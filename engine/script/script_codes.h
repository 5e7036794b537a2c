// script_codes.h: the ScriptCode numbering shared by value types, scanner
// tokens and bytecode opcodes, with its display names, the compiler's
// attributes of each code, the keyword hash and the punctuator tables.
// The tables are generated from tools/gen/script_codes/codes.txt.
#pragma once

#include <cstdint>

#include "engine/script/script.h"

struct ScriptCodeName {
    uint16_t offset;  // in kScriptCodeNameBlock
    uint8_t length;
};

struct CodeAttribute {
    int8_t precedence;     // -1: operand or none; lower binds tighter
    int8_t associativity;  // 1 left, -1 right, 0 none
    uint16_t flags;        // CODE_FLAG_*
};

enum : uint16_t {
    CODE_FLAG_STATEMENT = 0x1,
    CODE_FLAG_OPERAND = 0x2,
    CODE_FLAG_BINARY = 0x8,
    CODE_FLAG_PREFIX = 0x10,
    CODE_FLAG_POSTFIX = 0x20,
    CODE_FLAG_COMMENT = 0x40,
    CODE_FLAG_OPEN = 0x80,
    CODE_FLAG_CLOSE = 0x100,
    CODE_FLAG_ITEM = 0x200,
    CODE_FLAG_GROUP = 0x400,
    CODE_FLAG_ASSIGN = 0x800,
    CODE_FLAG_INCDEC = 0x1000,
    CODE_FLAG_FOLD = 0x2000,
    CODE_FLAG_OBJECT_CONSTANT = 0x4000,
};

#include "generated/script_codes.inc"

// The display name of a code (its bytes are not NUL-terminated); null with
// length 0 outside 0 .. SCRIPT_CODE_COUNT - 1.
const char *Script_CodeName(int32_t code, int32_t *length);

// The keyword code of a word, or 0 when the word is no keyword: one hash
// probe and one comparison.
int32_t Script_KeywordCode(const char *bytes, int32_t length);

// The text of a compiler item without a terminator; with no buffer, the
// length it would write: the display name for codes 21 to 100, nothing for
// 101 to 114, an atom's text for 12, 16 and 17, else Script_ValueText.
int32_t Script_CodeText(char *buffer, const ScriptValue *value);
