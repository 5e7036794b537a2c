// gif_lzw.h: the LZW decompressor of GIF image data.
//
// Codes of (minimum code size + 1) up to 12 bits, least significant bit
// first, packed into data sub-blocks (a length byte, then that many bytes).
// Each call decodes one string onto an output stack whose top is the
// string's first byte; the caller pops bytes off it before the next call.
// Decoding stops at any byte and resumes when more data has arrived: the
// position is an offset from the data start, so the data may move.
//
// Usage:
//     LzwDecoder lzw;
//     if (Lzw_Init(&lzw, data[pos++])) {
//         int r = Lzw_DecodeBlock(&lzw, data, &pos, available, stack, final);
//         // r == LZW_STRING: pop lzw.output_count bytes from stack[count - 1] down
//     }
#pragma once

#include <cstdint>

enum : int32_t { LZW_CODES = 4096 };

// Results of Lzw_DecodeBlock.
enum : int { LZW_STRING = 0, LZW_END = 1, LZW_BAD = -1, LZW_MORE = -2 };

struct LzwDecoder {
    uint16_t prefix[LZW_CODES];  // previous code of each string, 0xFFFF for a root
    uint16_t suffix[LZW_CODES];  // last byte of each string
    int32_t next_code;           // next free table entry
    int64_t sub_block;           // offset of the sub-block being read (its length byte)
    int32_t sub_position;        // next byte in it (1 just after the length byte)
    int32_t sub_length;          // its bytes including the length byte
    int32_t root_size;
    int32_t code_width;
    uint32_t code_mask;
    uint32_t bits;               // bits not yet used, least significant first
    int32_t bit_count;
    int32_t clear_code, end_code;
    int32_t previous;            // -1 after a clear
    int32_t output_count;        // bytes on the output stack
};

// 1, or 0 when the minimum code size is 12 or more (or negative).
int Lzw_Init(LzwDecoder *lzw, int32_t min_code_size);
// Decodes the next string onto stack (LZW_CODES bytes). data is the
// stream's start, *position the offset of the next sub-block, end the
// offset where the bytes available end; final: no more will come. A
// zero-length sub-block ends the data like the end code and is left
// unread for the caller.
int Lzw_DecodeBlock(LzwDecoder *lzw, const uint8_t *data, int64_t *position, int64_t end,
                    uint8_t *stack, int final);
// Pushes the string of a code, last byte lowest; gives its first byte.
uint8_t Lzw_PushString(LzwDecoder *lzw, int32_t code, uint8_t *stack);
