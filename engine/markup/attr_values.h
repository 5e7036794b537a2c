// attr_values.h: parsers of HTML and WML attribute values.
//
// Colours, input types, yes/no switches, media lists, HTML lengths, the
// refresh value, alignment keywords, charset lists and name/value pair
// lists. Each is a pure function of its text; keywords are compared without
// regard to ASCII case and must match the whole trimmed value unless said
// otherwise.
#pragma once

#include <cstdint>

#include "engine/base/charset.h"

enum : uint32_t {
    COLOR_NONE = 0xff000000u,   // an empty colour value
};

// The colour as red × 65536 + green × 256 + blue: a CSS colour name, or hex
// digits after an optional "#" cut into three parts (a non-digit counts as
// 0; fewer than four characters give black). COLOR_NONE for length 0.
uint32_t Color_Parse(const char *text, int32_t length);

enum : int32_t {
    INPUT_TYPE_TEXT = 0, INPUT_TYPE_PASSWORD = 1, INPUT_TYPE_CHECKBOX = 2, INPUT_TYPE_RADIO = 3,
    INPUT_TYPE_SUBMIT = 4, INPUT_TYPE_RESET = 5, INPUT_TYPE_FILE = 6, INPUT_TYPE_HIDDEN = 7,
    INPUT_TYPE_IMAGE = 8, INPUT_TYPE_BUTTON = 9,
};
// The INPUT_TYPE_* of a type value; text for no value and unknown types.
int32_t Html_InputTypeCode(const char *text, int32_t length);

enum : int32_t { YES_NO_YES = 2, YES_NO_NO = 4 };
// YES_NO_YES, YES_NO_NO, or 0 for anything else.
int Html_ParseYesNo(const char *text, int32_t length);
// 1 for no value, "yes", no leading number or a non-zero one; 0 for "no" or
// a number that reads as 0.
int Html_ParseYesNoOrNumber(const char *text, int32_t length);

// The bits of the media named in a comma-separated list, by the first word
// of each item: all 0, aural 1, braille 2, embossed 3, handheld 4, print 5,
// projection 6, screen 7, tty 8, tv 9. 0 when none is known.
uint32_t Media_Matches(const char *text, int32_t length);

// An HTML length: an unsigned integer (capped at 0x7fffffff), an optional
// fraction of up to three digits, then "%" (value in thousandths of a
// percent, *percent 1) or anything else (the integer part, *percent 0);
// "*" is refused when refuse_relative is set. 1 parsed, 0 not a length.
int HtmlLength_Parse(const char *text, int32_t length, int refuse_relative, int32_t *value,
                     int *percent);

// A refresh value "delay[.fraction][; url=URL]": 1 with *delay_ms (seconds ×
// 1000, saturating at INT32_MAX) and the URL range (null, 0 when none), or 0
// when no delay is read (*delay_ms -1).
int Meta_ParseRefresh(const char *text, int32_t length, int32_t *delay_ms, const char **url,
                      int32_t *url_length);

// The CSS keyword code of a valign or align value (not trimmed);
// CSS_KW_NO_KEYWORD when it names none. The alternative align codes of
// left, right and center have no keyword: ALIGN_ALT_*.
enum : int32_t { ALIGN_ALT_CENTER = 182, ALIGN_ALT_LEFT = 184, ALIGN_ALT_RIGHT = 185 };
int32_t Html_ValignCode(const char *text, int32_t length);
int32_t Html_AlignCode(const char *text, int32_t length, int alternative);

// Of the charset names in a list separated by spaces and commas: the first
// whose charset is wanted, else the first known one, else null.
const CharsetDescriptor *Charset_FromList(const char *text, int32_t length, CharsetId wanted);

// A cursor over a list of name="value" pairs (values in single or double
// quotes, bare, or absent).
struct AttributePairCursor {
    const char *text;       // the unread rest; advanced past each pair
    int32_t length;
    const char *name;
    int32_t name_length;
    const char *value;      // null when the pair has no "="
    int32_t value_length;
};
// 1 with the next pair, 0 at the end of the list.
int Markup_NextAttributePair(AttributePairCursor *cursor);
