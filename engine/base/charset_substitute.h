// charset_substitute.h: the host's stand-ins for characters that a target
// charset cannot encode.
//
// A conversion drops what the target charset cannot carry. Where text
// leaves the browser in a page's charset (a form's fields, an address's
// query), the host may give a stand-in instead: "(c)" for the copyright
// sign in Shift_JIS, the katakana middle dot for a bullet. The host fills
// HostSubstituteServices before the engine's assembly (engine_assembly.h);
// a program without one (the tools, the test host) leaves it empty and
// tells the assembly so (ASSEMBLY_NO_SUBSTITUTES): such characters are
// then dropped as by any conversion.
#pragma once

#include <cstdint>

#include "charset.h"
#include "strings.h"

enum : int32_t {
    CHARSET_SUBSTITUTE_MAX = 8,   // most bytes of one stand-in; a longer answer is not used
};

struct HostSubstitutes {
    // 1 with the stand-in of the character (a Unicode code point) in the
    // target charset (a CharsetId) in *text and *length (bytes in that
    // charset, valid until the next call); 0 when the host has none.
    int (*substitute)(int32_t code, int32_t charset, const char **text, int32_t *length);
};

extern HostSubstitutes HostSubstituteServices;

// Charset_Convert that puts the host's stand-in in place of each character
// the target cannot encode (a character without one is dropped, as there).
// The same contract: with a destination the bytes written and
// range->length the source bytes consumed; with none a bound of the bytes
// written (each character may take CHARSET_SUBSTITUTE_MAX); a negative
// status on failure, nothing consumed. Without a host callback, into a
// Unicode form, within one family, or to or from a stateful charset it is
// Charset_Convert itself (range->state is passed on there).
int32_t Charset_ConvertSubstituting(char *destination, CharsetRange *range, CharsetId target, CharsetId source);
// StrBuf_AppendConverted with the same stand-ins: 1, or 0 when the string
// could not grow or the conversion failed (what was appended stays).
[[nodiscard]] int StrBuf_AppendSubstituted(HandleString string, StrBuf *buffer, const char *bytes, int32_t length,
                                           CharsetId target, CharsetId source);
