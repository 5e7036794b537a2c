// script_compiler.h: script text to code blocks in one pass. The scanner
// makes the token array; a table-driven statement parser consumes it and
// hands every expression to an operator-precedence expression compiler;
// both emit instructions as they go (no syntax tree). Errors are
// SyntaxErrors raised in the context (lineNumber -1), or out of memory.
//
// Usage:
//     HeapHandle code = Script_Compile(ctx, nullptr, 0, text, length, 1,
//                                      CODE_KIND_SCRIPT, CODE_TOP_LEVEL);
//     if (!code) ... the context holds the error ...
//     ... CodeBlock_AddRef(code, -1);
#pragma once

#include <cstdint>

#include "script.h"
#include "script_code.h"

// Compiles source (and, when parameters is not null, the comma-separated
// parameter names) into a finished code block of the kind (CODE_KIND_*)
// with the caller's flags (CODE_TOP_LEVEL, CODE_COMPLETION_VALUE,
// CODE_NO_SOURCE, CODE_FROM_IMAGE): the block with one reference, or null
// with the context in state 6 (a pending SyntaxError) or 7.
HeapHandle Script_Compile(ScriptContextHandle ctx, const char *parameters, int32_t parameters_length,
                          const char *source, int32_t source_length, int32_t first_line, int32_t kind,
                          uint32_t flags);

// Checks a finished block and its nested blocks as the compiler leaves
// them: flag 1, SC_END last, only executable codes, every jump and try
// target inside the block, every function operand a finished block. 1 when
// all holds (for tests and fuzzing).
int Script_CheckCompiledBlock(HeapHandle block);
