// gif_lzw.cpp: the LZW decompressor of GIF image data.
#include "engine/image/gif_lzw.h"

namespace {

// Starts a fresh table without wiping prefix and suffix: codes above next_code are refused and
// entries are filled before next_code passes them, so stale strings stay out of reach. With
// root_size 8 the width is 9, the mask 511 and next_code 258.
void Reset(LzwDecoder *lzw)
{
    lzw->code_width = lzw->root_size + 1;
    lzw->code_mask = (1u << lzw->code_width) - 1;
    lzw->next_code = lzw->end_code + 1;
    lzw->previous = -1;
}

}  // namespace

int Lzw_Init(LzwDecoder *lzw, int32_t min_code_size)
{
    if (min_code_size < 0 || min_code_size >= 12)
        return 0;
    lzw->root_size = min_code_size;
    lzw->clear_code = 1 << min_code_size;
    lzw->end_code = lzw->clear_code + 1;
    // Reset works from root_size and end_code, so both must be set before it.
    Reset(lzw);
    lzw->sub_block = 0;
    lzw->sub_position = lzw->sub_length = 0;
    lzw->bits = 0;
    lzw->bit_count = 0;
    lzw->output_count = 0;
    // Entries below clear_code are the roots; next_code starts past end_code, so they are never
    // overwritten.
    for (int32_t i = 0; i < LZW_CODES; i++) {
        lzw->prefix[i] = 0xFFFF;
        lzw->suffix[i] = (uint16_t)i;
    }
    return 1;
}

// Follows the prefix links from a string's last byte back to its root, so the byte read last is
// the string's first. Lzw_DecodeBlock uses it as the suffix of the entry it adds.
uint8_t Lzw_PushString(LzwDecoder *lzw, int32_t code, uint8_t *stack)
{
    // Every prefix is a code defined before its string, so the chain falls
    // to a root within LZW_CODES steps; the count check is a second guard.
    int32_t c = code;
    uint8_t first = 0;
    while (c >= 0 && c < LZW_CODES && lzw->output_count < LZW_CODES) {
        first = (uint8_t)lzw->suffix[c];
        stack[lzw->output_count++] = first;
        if (lzw->prefix[c] == 0xFFFF)
            break;
        c = lzw->prefix[c];
    }
    return first;
}

int Lzw_DecodeBlock(LzwDecoder *lzw, const uint8_t *data, int64_t *position, int64_t end,
                    uint8_t *stack, int final)
{
    lzw->output_count = 0;
    for (;;) {
        // At most 11 bits are left when a byte is added, so the buffer never holds more than 19.
        // On LZW_MORE they stay in lzw for the next call.
        while (lzw->bit_count < lzw->code_width) {
            if (lzw->sub_position >= lzw->sub_length) {
                int64_t p = *position;
                if (p >= end)
                    return final ? LZW_BAD : LZW_MORE;
                int64_t length = (int64_t)data[p] + 1;
                if (length == 1)
                    return LZW_END;   // the terminator: the data ends without an end code
                // A sub-block is entered only when all of it has arrived, unless final allows a
                // cut one that still has a data byte.
                if (p + length > end) {
                    if (!final)
                        return LZW_MORE;
                    length = end - p;
                    if (length < 2)
                        return LZW_BAD;
                }
                lzw->sub_block = p;
                lzw->sub_position = 1;
                lzw->sub_length = (int32_t)length;
                *position = p + length;
            }
            lzw->bits |= (uint32_t)data[lzw->sub_block + lzw->sub_position++] << lzw->bit_count;
            lzw->bit_count += 8;
        }
        int32_t code = (int32_t)(lzw->bits & lzw->code_mask);
        lzw->bits >>= lzw->code_width;
        lzw->bit_count -= lzw->code_width;

        if (code > lzw->next_code)
            return LZW_BAD;
        if (code == lzw->clear_code) {
            Reset(lzw);
            continue;
        }
        if (code == lzw->end_code)
            return LZW_END;
        if (lzw->previous < 0) {
            // The first code after a clear has no previous string to extend, so it can't name the
            // entry still to come.
            if (code == lzw->next_code)
                return LZW_BAD;
            Lzw_PushString(lzw, code, stack);
        } else {
            uint8_t first;
            if (code == lzw->next_code) {
                // The previous string followed by its own first byte: that
                // byte lies lowest, so hold its place and fill it after.
                int32_t slot = lzw->output_count++;
                first = Lzw_PushString(lzw, lzw->previous, stack);
                stack[slot] = first;
            } else {
                first = Lzw_PushString(lzw, code, stack);
            }
            if (lzw->next_code < LZW_CODES) {
                lzw->prefix[lzw->next_code] = (uint16_t)lzw->previous;
                lzw->suffix[lzw->next_code] = first;
                // The entry just filled is the last this width can name, so the next code is read
                // wider: filling entry 511 at width 9 moves to width 10 and mask 1023.
                if ((uint32_t)lzw->next_code == lzw->code_mask && lzw->code_width < 12) {
                    lzw->code_width++;
                    lzw->code_mask = (1u << lzw->code_width) - 1;
                }
                lzw->next_code++;
            }
        }
        lzw->previous = code;
        if (lzw->output_count > 0)
            return LZW_STRING;
    }
}
