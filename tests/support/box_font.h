// box_font.h: the layout test display's only font.
//
// At pixel size s every character advances s; the ascent is (4s + 2) / 5
// and the descent the rest; line height s; size word -1 as the host
// reports. get_char_widths gives s for all 256 bytes (or -1 for the bytes
// a test sends to measure_text); measure_text counts characters with the
// engine's charset functions (its flags word is the charset). A font handle
// is 0x10000 + s. The font list has a default entry, families "Box Serif"
// (face entries of face 32, the UTF-8 charset word, sizes 8 to 40), "Box
// Sans" and "Box Mono" (class 1 to 3), and the step sizes 8 to 26.
#pragma once

#include <cstdint>
#include <set>

#include "engine/core/display_record.h"

struct BoxFontHost {
    FontList list;
    int32_t made = 0, released = 0;   // create_font and release_font calls
    std::set<uint8_t> measured;       // bytes whose width entry is -1
    bool width_tables = true;         // get_char_widths answers 1
};

// Puts the box font's entries into the record's font slots and its list
// into font_list; one host at a time.
void BoxFont_Install(DisplayRecord *display, BoxFontHost *host);
int32_t BoxFont_Size(DisplayFont font);
inline int32_t BoxFont_Ascent(int32_t size) { return (int32_t)((4 * (int64_t)size + 2) / 5); }
