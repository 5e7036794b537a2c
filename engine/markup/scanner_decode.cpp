// scanner_decode.cpp: the reference decoder: references and text runs into bytes of a target charset.
//
// Scanner_DecodeText cuts a text into text runs and references with the
// token scanner itself, so that a value is read exactly as the document's
// text is. A code point is written in full (four-byte UCS-4 converted to the
// target), so characters beyond U+FFFF survive; one the target cannot hold
// becomes whatever the charset converter makes of any such character.
// Measuring (a null output) gives an upper bound; the write gives the length.
#include "engine/base/status.h"
#include "engine/markup/scanner.h"

#include <cstring>

#include "engine/base/strings.h"
#include "engine/base/text_scan.h"
#include "engine/markup/html_vocabulary.h"

// The whole settings record is copied, lookup and custom decoder included. The pointer kept beside
// the copy matters later, because encoder_of reads the hook through it and not from the copy, so
// the settings record must outlive the decoder.
void TextDecoder_Init(TextDecoder *decoder, const TextDecoder *settings)
{
    *decoder = *settings;
    decoder->settings = settings;
    decoder->last_was_space = 0;
}

// Finds a named entity in the HTML table. A row without the no_semicolon mark matches just when
// the reference was closed with ';'.
static int html_entity_lookup(const TextDecoder *, const char *name, int32_t length, int semicolon,
                              uint32_t *code_point, uint32_t)
{
    const HtmlEntityRow *row = Html_FindEntity(name, length);
    if (!row || (!semicolon && !row->no_semicolon))
        return 0;
    *code_point = row->key.id;
    return 1;
}

// Clearing the record leaves settings null, so encoder_of looks at this record's own hook, which
// is null too: an HTML decoder starts without a hook.
void TextDecoder_InitHtml(TextDecoder *decoder)
{
    std::memset(decoder, 0, sizeof *decoder);
    for (uint32_t &word : decoder->options)
        word = DECODE_CP1252;
    decoder->lookup = html_entity_lookup;
}

// Handles numeric references and the five predefined names by itself, with no decoder needed. For
// "#x41" the digits are "41", n is 2 and base 16 gives 65, the letter A.
int Scanner_EntityValue(const char *name, int32_t length, int case_sensitive, uint32_t *code_point)
{
    *code_point = 0;
    // An empty name or a lone "#" counts as known with code point 0. The caller decides about it:
    // Scanner_ResolveReference turns 0 down unless DECODE_ALLOW_NUL is set.
    if (length <= 0 || (length == 1 && name[0] == '#'))
        return 1;
    if (name[0] == '#') {
        int hex = length > 1 && (name[1] == 'x' || name[1] == 'X');
        const char *digits = name + (hex ? 2 : 1);
        int32_t n = length - (hex ? 2 : 1);
        // The first digit is checked before parsing, so "#x" with nothing after it (n is 0) and
        // "#z" are unknown.
        if (n < 1 || !Char_Is((uint8_t)digits[0], hex ? CC_HEX : CC_DIGIT))
            return 0;
        int32_t remaining = n;
        uint32_t value = Num_ParseUInt(digits, n, nullptr, &remaining, hex ? 16 : 10);
        // The number must use up the digits given, so "#12z" is unknown and not 12. Values above
        // 0x10FFFF, the last Unicode code point, are refused.
        if (remaining != 0 || value > 0x10FFFF)
            return 0;
        *code_point = value;
        return 1;
    }
    static const struct { const char *name; int32_t length; uint32_t value; } kPredefined[] = {
        {"amp", 3, 38}, {"apos", 4, 39}, {"gt", 2, 62}, {"lt", 2, 60}, {"quot", 4, 34},
    };
    for (const auto &p : kPredefined) {
        if (case_sensitive ? Str_Equal(name, length, p.name, p.length)
                           : Str_EqualNoCase(name, length, p.name, p.length)) {
            *code_point = p.value;
            return 1;
        }
    }
    return 0;
}

// The built-in values are tried first and the decoder's lookup is asked just for names they do not
// know, so a lookup cannot redefine "amp" or "lt".
int Scanner_ResolveReference(const TextDecoder *decoder, const char *name, int32_t length,
                             int semicolon, uint32_t *code_point, uint32_t options)
{
    if (!semicolon && (options & DECODE_NEED_SEMICOLON))
        return 0;
    // Case counts in strict XML only. In HTML or lenient XML "AMP" is taken as "amp".
    int exact = (options & DECODE_XML) && !(options & DECODE_LENIENT_XML);
    int found = Scanner_EntityValue(name, length, exact, code_point);
    if (!found && decoder && decoder->lookup)
        found = decoder->lookup(decoder, name, length, semicolon, code_point, options);
    // A resolved value of 0 is reported as not found unless NUL is allowed, so "&#0;" then fares
    // like an unknown name.
    return found && (*code_point != 0 || (options & DECODE_ALLOW_NUL));
}

// A decoder made by TextDecoder_Init uses the hook of its settings record at the time of the call,
// so a hook changed there later takes effect. A settings record uses its own.
static EncoderHookFn encoder_of(const TextDecoder *decoder)
{
    if (!decoder)
        return nullptr;
    return decoder->settings ? decoder->settings->encoder : decoder->encoder;
}

// Writes the converted bytes of a source range into out (null: measures).
static int32_t convert_small(char *out, const char *bytes, int32_t length, CharsetId target,
                             CharsetId source)
{
    char buffer[SCANNER_MAX_CHAR_BYTES * 2];
    CharsetRange range = {bytes, length};
    int32_t n = Charset_Convert(buffer, &range, target, source);
    if (n <= 0)
        return 0;
    if (n > (int32_t)sizeof buffer)
        n = (int32_t)sizeof buffer;
    if (out)
        Mem_Copy(out, buffer, n);
    return n;
}

static int32_t one_byte(char *out, char byte)
{
    if (out)
        *out = byte;
    return 1;
}

// Lays the code point out as four big-endian bytes and converts those: 0x1F600 becomes 00 01 F6
// 00. A charset outside the table is written as UTF-8.
static int32_t encode_code_point(char *out, uint32_t code_point, CharsetId charset)
{
    char ucs4[4] = {(char)(code_point >> 24), (char)(code_point >> 16), (char)(code_point >> 8),
                    (char)code_point};
    return convert_small(out, ucs4, 4, charset < 0 || charset >= CHARSET_COUNT ? CHARSET_UTF8 : charset,
                         CHARSET_UCS4);
}

// The tests run from special to general, and the first that applies decides the output. Both 0
// (nothing written) and -1 (rejected) occur as results, and callers treat them differently.
int32_t Scanner_EncodeChar(const TextDecoder *decoder, char *out, uint32_t code_point,
                           CharsetId charset, uint32_t options)
{
    if (code_point == 0 && !(options & DECODE_ALLOW_NUL))
        return -1;
    EncoderHookFn hook = encoder_of(decoder);
    char buffer[SCANNER_MAX_CHAR_BYTES];
    int32_t length = 0;
    // The hook is asked before the mapping options, so it can override them. It writes to a local
    // buffer, which lets it run while measuring. An answer of zero, or a length outside 1 to 16,
    // falls through to the built-in rules.
    if (hook && hook(code_point, charset, buffer, &length) && length > 0 &&
        length <= SCANNER_MAX_CHAR_BYTES) {
        if (out)
            Mem_Copy(out, buffer, length);
        return length;
    }
    if (code_point == 0xA0) {
        if (options & DECODE_NBSP_TO_SPACE)
            return one_byte(out, ' ');
        // An out-of-range charset gets family -1 and so takes the one-byte branch. Western and
        // Unicode targets go on to the general conversion below.
        int32_t family = charset >= 0 && charset < CHARSET_COUNT ? Charset_FamilyOf(charset) : -1;
        if (family != FAMILY_WESTERN && family != FAMILY_UNICODE)
            return one_byte(out, (options & DECODE_NBSP_BYTE) ? (char)0xA0 : ' ');
    }
    // Tab, LF and CR are left out here because they have an option of their own further down.
    if (code_point < 32 && code_point != '\t' && code_point != '\n' && code_point != '\r' &&
        (options & DECODE_CONTROLS_TO_SPACE))
        return one_byte(out, ' ');
    // Code points 128 to 159 are read as windows-1252 bytes, as web pages commonly mean them:
    // "&#150;" is byte 0x96, an en dash, and not a control character. A byte without a mapping
    // gives 0, so the reference vanishes instead of staying as written.
    if (code_point >= 128 && code_point <= 159 && (options & DECODE_CP1252)) {
        char byte = (char)code_point;
        DecodedChar c;
        if (Charset_DecodeChar(&c, &byte, 1, CHARSET_WINDOWS_1252) <= 0 || c.length <= 0)
            return 0;
        return convert_small(out, &byte, 1, charset < 0 || charset >= CHARSET_COUNT ? CHARSET_UTF8 : charset,
                             CHARSET_WINDOWS_1252);
    }
    if ((code_point == '\r' || code_point == '\n' ||
         (code_point == '\t' && !(options & DECODE_KEEP_TABS))) &&
        (options & DECODE_LINES_TO_SPACE))
        return one_byte(out, ' ');
    return encode_code_point(out, code_point, charset);
}

// A custom decoder takes over entirely, hook and mappings included. Otherwise -1 tells
// Scanner_DecodeText that the reference could not be resolved.
int32_t Scanner_DecodeReference(const TextDecoder *decoder, char *out, const char *name,
                                int32_t length, int semicolon, CharsetId charset, uint32_t options)
{
    if (decoder && decoder->custom)
        return decoder->custom(decoder, out, name, length, semicolon, charset, options);
    uint32_t code_point;
    if (!Scanner_ResolveReference(decoder, name, length, semicolon, &code_point, options))
        return -1;
    return Scanner_EncodeChar(decoder, out, code_point, charset, options);
}

// A run without mapped bytes: copied, or converted when both charsets are known and differ.
static int32_t copy_run(char *out, const char *text, int32_t length, CharsetId source, CharsetId target)
{
    if (length <= 0)
        return 0;
    // A negative charset means unknown, and then the bytes pass through unchanged.
    if (source == target || source < 0 || target < 0) {
        if (out)
            Mem_Copy(out, text, length);
        return length;
    }
    CharsetRange range = {text, length};
    int32_t n = Charset_Convert(out, &range, target, source);
    return n > 0 ? n : 0;
}

// Writes at out + offset and returns the bytes added, not the new total. last_was_space carries
// over between calls, so white space collapses across the border of two runs or of a run and a
// reference.
int32_t Scanner_CopyText(TextDecoder *decoder, char *out, int32_t offset, const char *text,
                         int32_t length, CharsetId source, CharsetId target, uint32_t options)
{
    char *to = out ? out + offset : nullptr;
    uint32_t mapping = options & (DECODE_LINES_TO_SPACE | DECODE_CONTROLS_TO_SPACE | DECODE_COLLAPSE);
    // Without a mapping option the text is one run, and just its last byte is needed to keep
    // last_was_space right.
    if (!mapping) {
        int32_t n = copy_run(to, text, length, source, target);
        if (n > 0)
            decoder->last_was_space = Scanner_IsSpace((uint8_t)text[length - 1]);
        return n;
    }
    int32_t written = 0, run = 0;
    // The loop goes one step past the last byte so that the run still open at the end is flushed
    // too.
    for (int32_t i = 0; i <= length; i++) {
        uint8_t c = i < length ? (uint8_t)text[i] : 0;
        int special = i < length && Char_Is(c, CC_SPACE_OR_CONTROL);
        if (!special && i < length)
            continue;
        written += copy_run(to ? to + written : nullptr, text + run, i - run, source, target);
        if (i > run)
            decoder->last_was_space = 0;
        run = i + 1;
        if (i == length)
            break;
        char mapped = (char)c;
        // With DECODE_LINES_TO_SPACE and DECODE_COLLAPSE, "a", space, LF, space, "b" comes out as
        // "a b": the first space is written and the next two are dropped.
        if ((c == '\r' || c == '\n' || (c == '\t' && !(options & DECODE_KEEP_TABS))) &&
            (options & DECODE_LINES_TO_SPACE))
            mapped = ' ';
        else if (c < 32 && c != '\t' && c != '\n' && c != '\r' && (options & DECODE_CONTROLS_TO_SPACE))
            mapped = ' ';
        int space = Scanner_IsSpace((uint8_t)mapped);
        // The test uses the mapped byte, so white space that was not turned into a space collapses
        // as well: of LF and space, the LF stays.
        if (space && (options & DECODE_COLLAPSE) && decoder->last_was_space)
            continue;
        written += one_byte(to ? to + written : nullptr, mapped);
        decoder->last_was_space = space;
    }
    return written;
}

// Scans one token at a time, resolves references and copies the rest through Scanner_CopyText. On
// ST_INVALID part of the output may already be written.
int32_t Scanner_DecodeText(TextDecoder *decoder, char *out, const char *text, int32_t length,
                           CharsetId source, CharsetId target, uint32_t options)
{
    uint32_t scan = SCAN_RCDATA;
    int xml = (options & DECODE_XML) != 0;
    if (xml)
        scan |= (options & DECODE_LENIENT_XML) ? SCAN_XML : SCAN_XML | SCAN_STRICT;
    if (options & DECODE_SCAN_HTML)
        scan |= SCAN_HTML_RAW;
    MarkupScannerDriver driver;
    Scanner_Init(&driver, text, length, 0, 1);
    MarkupToken token = {};
    uint32_t word = scan;
    int32_t error = 0, written = 0;
    // Starting from 0 means that leading white space is collapsed to one character, not removed.
    decoder->last_was_space = 0;
    TextWindow *w = Scanner_Window(&driver);
    while (w->position < w->end) {
        int32_t r = Scanner_NextToken(scan, &driver, &token, &word, &error);
        if (r == STEP_ERROR_STOP)
            return ST_INVALID;
        if (r != STEP_READY) {   // cannot happen at the end of input; copy what is left
            token.start = w->text + w->position;
            token.length = w->end - w->position;
            token.type = TOKEN_TEXT;
        }
        char *to = out ? out + written : nullptr;
        if (token.type == TOKEN_REFERENCE) {
            // The token has no flag for the semicolon, so its last byte is looked at.
            int semicolon = token.start[token.length - 1] == ';';
            // The bytes go to a local buffer first, because collapsing has to see them before
            // deciding whether they are written.
            char bytes[SCANNER_MAX_CHAR_BYTES];
            int32_t after = (int32_t)(token.start - w->text) + token.length;
            int32_t n = -1;
            // In an attribute "&copy=2" has no ';' and is followed by '=', so n stays -1 and the
            // text is kept. Numeric references, and a name at the very end of the text, are
            // decoded all the same.
            if (semicolon || !(options & DECODE_ATTRIBUTE) || token.first_length <= 0 || token.first[0] == '#' ||
                after >= w->end || (w->text[after] != '=' && !Char_Is((uint8_t)w->text[after], CC_ALNUM)))
                n = Scanner_DecodeReference(decoder, bytes, token.first, token.first_length, semicolon, target,
                                            options);
            // Strict XML rejects the whole text for one unknown reference. HTML and lenient XML
            // keep it as written.
            if (n < 0 && xml && !(options & DECODE_LENIENT_XML))
                return ST_INVALID;
            if (n < 0) {
                written += Scanner_CopyText(decoder, out, written, token.start, token.length, source,
                                            target, options);
            } else {
                // A space made by a reference collapses like a typed one: "a &#32;b" gives one
                // space. When n is 0 the earlier last_was_space stands.
                int space = n == 1 && Scanner_IsSpace((uint8_t)bytes[0]);
                if (!(space && (options & DECODE_COLLAPSE) && decoder->last_was_space)) {
                    if (to)
                        Mem_Copy(to, bytes, n);
                    written += n;
                    if (n > 0)
                        decoder->last_was_space = space;
                }
            }
        } else {
            written += Scanner_CopyText(decoder, out, written, token.start, token.length, source,
                                        target, options);
        }
        // The scanner leaves the position to its caller. Without this step the loop would read the
        // same token again.
        w->position = (int32_t)(token.start - w->text) + token.length;
    }
    return written;
}
