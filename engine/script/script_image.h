// script_image.h: the loader of precompiled code images ("0010" images of
// the media type application/x-binary-javascript). The system reads images
// and writes none. Every field is checked to lie inside the image, and a
// loaded block is verified (opcodes, targets, leave counts, block nesting,
// stack depths)
// before it is finished, so that a hostile image cannot make the
// interpreter index outside its instructions or unwind block frames it
// does not have.
//
// Engine thread only.
#pragma once

#include <cstdint>

#include "script.h"
#include "script_stacks.h"

enum : int32_t {
    IMAGE_OK = 0,
    IMAGE_NO_MEMORY = -6,
    IMAGE_MALFORMED = -8,
};

// The bound on nested function records (recursion of the reader).
constexpr int32_t IMAGE_MAX_NESTING = 64;

// Names of an image: atoms by index, each counted.
struct ImageNames {
    Atom *atoms;
    int32_t count;
    ListPool *pool;         // the engine's pool of code-block word lists
};

// A read position shared by the readers: each advances it.
struct ImageCursor {
    const uint8_t *start;   // the image's first byte (offsets are from here)
    const uint8_t *at;
    int64_t remaining;
    int32_t depth;          // function records being read
};

// Loads an image into a finished code block (one reference in *out): 0;
// -8 malformed (SyntaxError "bad binary" raised with the byte offset where
// reading stopped as lineNumber); -6 out of memory (state 7).
int32_t Script_LoadImage(ScriptContextHandle ctx, const char *image, int32_t length, HeapHandle *out);

// The readers: 0 / -8 / -6, advancing the cursor.
int32_t Image_ReadAtoms(ImageNames *names, ImageCursor *cursor);
Atom Image_Atom(const ImageNames *names, int32_t index);  // null outside the table
int32_t Image_ReadNameList(const ImageNames *names, ScriptWordList *list, ImageCursor *cursor);
int32_t Image_ReadFunction(const ImageNames *names, ImageCursor *cursor, HeapHandle *out);

// Checks a block before it is finished (jump operands are instruction
// indexes): the last instruction ends the code; every opcode is one the
// interpreter runs; a walk of every path from the first instruction finds
// jump, case and try targets in [0, count), leave counts within the with,
// try and for-in nesting at that instruction, no pop of a block not opened,
// the same nesting wherever paths meet, call argument counts not negative,
// and a lower bound of the stack depth before each instruction (the least
// over the paths that reach it) that covers what the instruction reads.
// The bound, not one agreed depth, because jumps empty the stack and
// statements leave values behind. 1 when sound, else 0 (also when memory for the walk fails) with
// the failing instruction's index in *where.
int Image_VerifyBlock(HeapHandle block, int32_t *where);
