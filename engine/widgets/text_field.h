// text_field.h: the text field, widget class 9, behind text, password and
// textarea controls.
//
// The field keeps its text (cut to its limits), its font and charset, and
// for a textarea a table of laid-out lines, two child scroll bars and the
// scroll position. It never edits text itself: activation asks the host,
// through the system's UI slot 0, to lay a native editor over it, and the
// host hands the edited text back with TextField_SetText before answering
// slot 1, which ends the edit. Slot 5 hears of every change of the active
// state.
#pragma once

#include <cstdint>

#include "engine/base/charset.h"
#include "engine/widgets/widget_system.h"

// The field's flags (the first word of its class data; bit 0 is the
// active bit every control shares).
enum : uint32_t {
    FIELD_ACTIVE = 1, FIELD_ON_BAR = 2, FIELD_TEXT_FLAG = 4, FIELD_READ_ONLY = 8, FIELD_PASSWORD = 16,
    FIELD_LINES_VALID = 32, FIELD_MULTI_LINE = 64, FIELD_REQUIRED = 256,
};

// Words of the field's look block.
enum : int {
    FIELD_LOOK_TEXT = 0, FIELD_LOOK_BACKGROUND = 1, FIELD_LOOK_INSETS = 2, FIELD_LOOK_SIDE_STYLES = 14,
    FIELD_LOOK_BORDER = 18, FIELD_LOOK_DISABLED_TEXT = 22, FIELD_LOOK_FOCUSED_TEXT = 23,
    FIELD_LOOK_FOCUSED_BACKGROUND = 24, FIELD_LOOK_SPARE = 25, FIELD_LOOK_BAR_THICKNESS = 28,
    FIELD_LOOK_BAR_SECOND = 29,
};
// The field's default look.
enum : int32_t {
    FIELD_TEXT_COLOUR = 0x000000, FIELD_BACKGROUND_COLOUR = 0xECE9D8, FIELD_BORDER_WIDTH = 2,
    FIELD_BORDER_COLOUR = 0xAAAAAA, FIELD_DISABLED_TEXT_COLOUR = 0xC4C1B0, FIELD_FOCUSED_TEXT_COLOUR = 0xFFFFFF,
    FIELD_SPARE_COLOUR = 0xFFFFFF,
};

// The horizontal resolution the padding follows while the host stores none.
enum : int32_t { SCREEN_DPI_DEFAULT = 96 };

// Properties the field answers beyond the shared ones.
// (Code 18, PROPERTY_IGNORED, carries the alignment keyword.)
enum : int32_t { PROPERTY_TEXT = 0, PROPERTY_MAX_LENGTH = 12, PROPERTY_OVERFLOW = 22 };
// The pointer shape over a field (the host maps it to a text cursor).
enum : int { FIELD_POINTER_SHAPE = 12 };

// One laid-out line: byte offset and length in the text.
struct TextLine {
    uint32_t start;
    uint32_t length;
};
enum : int32_t { TEXT_LINES_STEP = 20 };   // the line table grows by this many lines

struct TextFieldData {
    uint32_t flags;            // FIELD_*
    HandleString text;         // in `charset`, or 0
    int32_t kind;              // control type; -1 none
    CharsetId charset;
    DisplayFont font;
    uint32_t native_word;      // description word 23, kept for the native editor
    HandleString input_format; // own copy, or 0
    int32_t max_length;        // characters; -1 none
    int32_t byte_limit;        // 0 or negative: none
    int32_t char_limit;        // 0 or negative: none
    int32_t columns, first_column, text_columns, char_width;
    int32_t rows;
    uint32_t wrap;             // description word 6, kept for the native editor
    HeapHandle lines;          // TextLine array of capacity * TEXT_LINES_STEP
    uint32_t capacity;
    int32_t first_line, line_count, line_height;
    WidgetHandle vertical_bar, horizontal_bar;
    uint32_t alignment;        // keyword
    uint32_t overflow;         // keyword: auto, hidden, scroll or visible
};

// Sets the class's slots and its look block's defaults; dpi is the
// horizontal screen resolution the padding follows.
void TextFieldClass_Register(WidgetClass *widget_class, int32_t dpi);

// Replaces the text with the part of `text` (0: an empty text) the field's
// limits keep. 1, or 0 with the old text kept when the copy cannot be made.
int TextField_SetText(WidgetHandle field, HandleString text);
// The bytes of text[0, length) the field's limits keep.
int32_t TextField_FitText(WidgetHandle field, const char *text, int32_t length);
// The characters of the text in the field's charset.
int32_t TextField_CountChars(WidgetHandle field, const char *text, int32_t length);
// The length of the character at text[0] with `remaining` bytes left, in
// the charset: 0 at the end, else at least 1 (a character the end cuts
// counts as one byte).
int32_t TextField_CharLength(const char *text, int32_t remaining, CharsetId charset);
// Lays out the lines of a textarea. 1, or 0 when there is no text or the
// table could not grow (the lines laid out so far are kept, and layout is
// tried again at the next drawing).
int TextField_LayoutLines(WidgetHandle field);
void TextField_ScrollToLine(WidgetHandle field, int32_t line);
void TextField_ScrollToColumn(WidgetHandle field, int32_t column);
