// scanner.cpp: the markup token scanner, the HTML raw-text modes, the standard token tables and the run loop.
//
// Scanner_NextToken looks only at the unread bytes [position, end) of the
// driver's window and either describes one token in place or asks for more
// input. A malformed construct goes to the error router: in strict XML, or
// when the construct's stop bit is set, the step stops with the production
// number (and the token covers at least one byte, so the run loop always
// moves on); otherwise the same bytes are scanned again as text, the
// leading "<" or "&" included.
//
// While more input is expected, text is delivered up to the last line
// break only, so a streaming document reaches the builders line by line;
// a CR at the very end is not yet counted (an LF may follow it).
#include "engine/markup/scanner.h"
#include "engine/markup/wbxml_scanner.h"

#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/host_clock.h"
#include "engine/base/strings.h"
#include "engine/markup/sax_parser.h"

namespace {

// One scan: the unread bytes and where the results go.
struct Scan {
    const char *p;          // first unread byte = token start
    int32_t n;              // unread bytes
    int final;              // no more input will come
    uint32_t opt;
    MarkupToken *t;
    uint32_t *optword;
    int32_t *err;
};

}  // namespace

// Both bits are needed. With SCAN_XML alone the scanner still looks for "?>" and "/>", but
// malformed input is recovered from instead of stopping the step, unless the construct's stop bit
// is set.
static inline int strict_xml(uint32_t o) { return (o & (SCAN_XML | SCAN_STRICT)) == (SCAN_XML | SCAN_STRICT); }
static inline int blank(uint8_t c) { return Char_Is(c, CC_SPACE_OR_CONTROL); }
static inline int name_char(uint8_t c) { return Char_Is(c, CC_XML_NAME_CHAR | CC_NON_ASCII); }
static inline int name_start(uint8_t c) { return Char_Is(c, CC_UPPER | CC_LOWER | CC_XML_NAME_START | CC_NON_ASCII); }
// `mode` may combine several bits and one match is enough. Without SCAN_HTML_RAW the mode bits
// have no effect.
static inline int html_mode(uint32_t o, uint32_t mode) { return (o & SCAN_HTML_RAW) && (o & mode); }

// Callers fill the ranges themselves; this sets the type and the number of bytes to consume, and
// clears the SCAN_STOPPED left by an earlier error.
static int32_t ready(Scan &s, int32_t type, int32_t length)
{
    s.t->type = type;
    s.t->length = length;
    *s.optword &= ~SCAN_STOPPED;
    return STEP_READY;
}

static void set_range(const char **p, int32_t *n, const char *from, int32_t length)
{
    *p = from;
    *n = length;
}

// Text from the token start; the first `forced` bytes never end it.
static int32_t scan_text(Scan &s, int32_t forced)
{
    // In SCAN_PLAINTEXT neither "<" nor "&" ends the text, in SCAN_RAW only "<" does, and in
    // SCAN_RCDATA both do.
    int plaintext = html_mode(s.opt, SCAN_PLAINTEXT);
    int amp_is_text = html_mode(s.opt, SCAN_PLAINTEXT | SCAN_RAW);
    int32_t i = forced;
    for (; i < s.n; i++) {
        char c = s.p[i];
        if ((c == '<' && !plaintext) || (c == '&' && !amp_is_text))
            break;
    }
    // A delimiter or the end of input fixes the length, so all bytes before it go out: "ab<" gives
    // a token of 2 and leaves the "<" for the next scan.
    if (i < s.n || s.final) {
        set_range(&s.t->first, &s.t->first_length, s.p, i);
        return ready(s, TOKEN_TEXT, i);
    }
    // No delimiter yet, so look backwards for the last line break. The break itself stays unread
    // and begins the next text: for "ab\r\ncd", k stops at 3, the CR before it moves line_end to
    // 2, and "ab" is delivered.
    int32_t line_end = 0;
    for (int32_t k = s.n - 1; k >= 0; k--) {
        if (s.p[k] == '\n') {
            line_end = k > 0 && s.p[k - 1] == '\r' ? k - 1 : k;
            break;
        }
        if (s.p[k] == '\r' && k != s.n - 1) {
            line_end = k;
            break;
        }
    }
    // Zero means either no break or a break only at the token start. Both wait for input, because
    // a token of length 0 would make Scanner_Run fail.
    if (line_end <= 0)
        return STEP_MORE;
    set_range(&s.t->first, &s.t->first_length, s.p, line_end);
    return ready(s, TOKEN_TEXT, line_end);
}

// The error router: stop with the production, or read the bytes as text.
static int32_t fail(Scan &s, int32_t production, uint32_t stop_bit, int32_t at)
{
    if (strict_xml(s.opt) || (s.opt & stop_bit)) {
        *s.optword |= SCAN_STOPPED;
        *s.err = production;
        MarkupToken *t = s.t;
        t->type = TOKEN_NONE;
        // The length is held between 1 and the unread bytes, so `at` may be 0.
        t->length = at > 0 ? (at < s.n ? at : s.n) : 1;
        // scan_doctype fills its ranges as it goes, so a construct that fails late would otherwise
        // leave some of them pointing at its parts.
        t->first = t->second = t->system = t->subset = nullptr;
        t->first_length = t->second_length = t->system_length = t->subset_length = 0;
        return STEP_ERROR_STOP;
    }
    *s.optword &= ~SCAN_STOPPED;
    // SCAN_STOPPED is cleared before this call because scan_text can return STEP_MORE without
    // passing through ready(). Forcing one byte keeps the leading "<" or "&" from ending the text
    // at once.
    return scan_text(s, 1);
}

// More input, or the error at the end of input.
static int32_t more_or_fail(Scan &s, int32_t production, uint32_t stop_bit)
{
    // At the end of input the position passed on is s.n, so a stop consumes everything that is
    // left.
    return s.final ? fail(s, production, stop_bit, s.n) : STEP_MORE;
}

// ---- References -----------------------------------------------------------------------

static int32_t scan_reference(Scan &s)
{
    if (html_mode(s.opt, SCAN_PLAINTEXT | SCAN_RAW))
        return scan_text(s, 1);
    const char *p = s.p;
    int32_t n = s.n, i = 1;
    if (i >= n)
        return more_or_fail(s, XML_ENTITY_REF, SCAN_STOP_REFERENCE);
    int number = p[1] == '#';
    int32_t production = number ? XML_CHAR_REF : XML_ENTITY_REF;
    if (number) {
        // The shortest useful forms are "&#" plus one byte and "&#x" plus one byte. The test also
        // keeps the reads of p[2] and p[i] below inside the window.
        if (n < 3 || ((p[2] == 'x' || p[2] == 'X') && n < 4))
            return more_or_fail(s, XML_CHAR_REF, SCAN_STOP_REFERENCE);
        int hex = p[2] == 'x' || p[2] == 'X';
        i = hex ? 3 : 2;
        uint32_t digits = hex ? CC_HEX : CC_DIGIT;
        // At least one digit is required: "&#xg" fails here with i = 3.
        if (!Char_Is((uint8_t)p[i], digits))
            return fail(s, XML_CHAR_REF, SCAN_STOP_REFERENCE, i);
        while (i < n && Char_Is((uint8_t)p[i], digits))
            i++;
    } else {
        if (!name_start((uint8_t)p[1]))
            return fail(s, XML_REFERENCE, SCAN_STOP_REFERENCE, 1);
        while (i < n && name_char((uint8_t)p[i]))
            i++;
    }
    // Cut by the end of the input: more may follow, or (outside strict
    // XML) the last input ends the reference as any other character would.
    if (i >= n && (!s.final || strict_xml(s.opt)))
        return more_or_fail(s, production, SCAN_STOP_REFERENCE);
    // The range leaves out the "&" and the ";" but keeps the "#", so a reader can tell the kinds
    // apart. For "&#65;" i is 4, the range is "#65" and the token length is 5.
    set_range(&s.t->first, &s.t->first_length, p + 1, i - 1);
    // This must come before p[i] is read, since i may equal n here.
    if (i >= n)
        return ready(s, TOKEN_REFERENCE, i);
    if (p[i] == ';')
        return ready(s, TOKEN_REFERENCE, i + 1);
    if (strict_xml(s.opt))
        return fail(s, production, SCAN_STOP_REFERENCE, i);
    // Outside strict XML the ";" is optional and the ending character is not consumed: "&amp b"
    // gives a token of 4 and the blank starts the next text.
    return ready(s, TOKEN_REFERENCE, i);
}

// ---- Attributes -----------------------------------------------------------------------

int Scanner_QuotedString(QuotedCursor *c)
{
    // A result of 0 has two meanings: the first byte is no quote and the cursor is untouched, or
    // the string is unclosed and the cursor has taken all the rest. Callers look at the first byte
    // to tell them apart.
    const char *p = c->position;
    int32_t n = c->remaining;
    if (n < 1 || (*p != '"' && *p != '\''))
        return 0;
    const char *close = (const char *)Mem_FindByte(p + 1, *p, n - 1);
    // For "ab" in quotes followed by c, the closing quote is at 3, so token_length is 2,
    // raw_length 4 and one byte remains. Without the closing quote, end is n and the token runs to
    // the last byte.
    int32_t end = close ? (int32_t)(close - p) : n;
    c->token = p + 1;
    c->token_length = end - 1;
    c->raw = p;
    c->raw_length = close ? end + 1 : n;
    c->position = p + c->raw_length;
    c->remaining = n - c->raw_length;
    return close != nullptr;
}

static int32_t attribute_error(uint32_t *option_word, int32_t *error)
{
    *option_word |= SCAN_STOPPED;
    *error = XML_ATTRIBUTE;
    // The value 2 is Scanner_NextAttribute's error result, which scan_tag passes on to fail().
    return 2;
}

static void skip_blanks(const char *p, int32_t n, int32_t *i)
{
    while (*i < n && blank((uint8_t)p[*i]))
        (*i)++;
}

// Returns 0 when an attribute was read, 1 when more input is needed and 2 on a strict error. The
// cursor's position moves only on 0, so after 1 the same bytes can be read again once the window
// has grown.
int32_t Scanner_NextAttribute(AttributeCursor *c, int input_ended, uint32_t options,
                              uint32_t *option_word, int32_t *error)
{
    const char *p = c->position;
    int32_t n = c->remaining, i = 0;
    int strict = strict_xml(options);
    // A null value means that no "=" was seen. An empty value still gets a pointer with length 0,
    // so the two cases stay distinct.
    c->value = nullptr;
    c->value_length = 0;
    skip_blanks(p, n, &i);
    int32_t name_at = i;
    while (i < n && !Char_Is((uint8_t)p[i], CC_ATTR_NAME_END))
        i++;
    c->name = p + name_at;
    c->name_length = i - name_at;
    // Kept apart from i, which now skips blanks, because the slash test for a bare name needs the
    // byte directly after the name.
    int32_t after_name = i;
    skip_blanks(p, n, &i);
    int32_t stop = i;   // where the cursor ends
    if (i < n && p[i] == '=') {
        i++;
        skip_blanks(p, n, &i);
        if (i >= n) {
            if (!input_ended)
                return 1;
            if (strict)
                return attribute_error(option_word, error);
            c->value = p + i;
        } else if (p[i] == '>') {
            // "a=>" gives an empty value and leaves the ">" for the tag scan.
            c->value = p + i;
        } else if (p[i] == '"' || p[i] == '\'') {
            QuotedCursor q = {p + i, n - i, nullptr, 0, nullptr, 0};
            if (Scanner_QuotedString(&q)) {
                c->value = q.token;
                c->value_length = q.token_length;
                i += q.raw_length;
            } else if (!input_ended) {
                return 1;
            } else if (strict) {
                return attribute_error(option_word, error);
            } else {
                // The closing quote will never come, so the opening one is dropped and the value
                // is read as if unquoted. Otherwise it would swallow the rest of the document.
                i++;   // read again without the quote
                int32_t v = i;
                while (i < n && !Char_Is((uint8_t)p[i], CC_TAG_NAME_END))
                    i++;
                c->value = p + v;
                c->value_length = i - v;
            }
        } else {
            if (strict)
                return attribute_error(option_word, error);
            int32_t v = i;
            while (i < n && !Char_Is((uint8_t)p[i], CC_TAG_NAME_END))
                i++;
            // A value that touches the end of the window may go on in the next input, so it can't
            // be delivered yet.
            if (i >= n && !input_ended)
                return 1;
            // For "a=b/>" the scan stops at 4, v is 2 and i steps back to 3: the value is "b" and
            // the "/" is left for scan_tag. Without SCAN_XML the slash stays in the value.
            if ((options & SCAN_XML) && i < n && i > v && p[i] == '>' && p[i - 1] == '/')
                i--;   // "/>" ends the tag
            c->value = p + v;
            c->value_length = i - v;
        }
        skip_blanks(p, n, &i);
        stop = i;
    } else {
        // An "=" or more of the name may still follow, so a bare name at the window's end has to
        // wait.
        if (i >= n && !input_ended)
            return 1;
        // The name scan can take in the slash of "/>". For "disabled/>" after_name is 9, so the
        // name shrinks to 8 bytes and the cursor stops on the "/", where scan_tag can recognise
        // the tag's end.
        if (after_name < n && p[after_name] == '>' && c->name_length > 0 &&
            p[after_name - 1] == '/') {
            c->name_length--;
            stop = after_name - 1;
        }
        // Strict XML requires a value for each attribute.
        if (strict)
            return attribute_error(option_word, error);
    }
    c->position = p + stop;
    c->remaining = n - stop;
    return 0;
}

// ---- Tags -----------------------------------------------------------------------------

static int32_t scan_tag(Scan &s, int end_tag)
{
    const char *p = s.p;
    int32_t n = s.n;
    int32_t production = end_tag ? XML_END_TAG : XML_START_TAG;
    int32_t i = end_tag ? 2 : 1, name_at = i;
    while (i < n && !Char_Is((uint8_t)p[i], CC_TAG_NAME_END))
        i++;
    // Without a byte after the name there is no telling whether the name is complete.
    if (i >= n)
        return more_or_fail(s, production, SCAN_STOP_TAG);
    int32_t name_end = i;
    // In "<br/>" the name scan runs to the ">" at 4, so the slash is taken off and name_end
    // becomes 3.
    if (p[i] == '>' && name_end > name_at && p[name_end - 1] == '/')
        name_end--;
    // An empty name, as in "</>", is invalid too.
    int valid = name_end > name_at;
    for (int32_t k = name_at; k < name_end && valid; k++)
        valid = name_char((uint8_t)p[k]);
    if (!valid) {
        // Inside raw text an end tag with a bad name can't close the element, so it goes to the
        // router. Elsewhere outside strict XML the tag is still delivered, with an empty name.
        if (strict_xml(s.opt) || html_mode(s.opt, SCAN_RAW | SCAN_RCDATA))
            return fail(s, production, SCAN_STOP_TAG, name_at);
        name_end = name_at;
    }
    // For "<br/>" j goes back to 3, so that the loop below meets "/>" and sets `slash`.
    int32_t j = valid && name_end < i ? name_end : i;   // a "/" taken off the name closes the tag
    skip_blanks(p, n, &j);
    int32_t attr_at = j, attr_end, close;
    int slash = 0;
    // The attributes are walked only to find the real end of the tag, since a ">" inside quotes
    // doesn't close it. In `<a b=">">` the quoted ">" at 6 is passed over and attr_end is 8. The
    // token keeps the raw bytes from attr_at, which Scanner_NextAttribute can split again.
    for (;;) {
        if (j >= n)
            return more_or_fail(s, production, SCAN_STOP_TAG);
        if (p[j] == '>') {
            attr_end = j;
            close = j + 1;
            break;
        }
        if (p[j] == '/') {
            // A "/" as the last byte may be the first half of "/>".
            if (j + 1 >= n)
                return more_or_fail(s, production, SCAN_STOP_TAG);
            if (p[j + 1] == '>') {
                attr_end = j;
                close = j + 2;
                slash = 1;
                break;
            }
        }
        // A strict end tag may hold only blanks after its name.
        if (end_tag && strict_xml(s.opt))
            return fail(s, XML_END_TAG, SCAN_STOP_TAG, j);
        AttributeCursor c = {p + j, n - j, nullptr, 0, nullptr, 0};
        int32_t r = Scanner_NextAttribute(&c, s.final, s.opt, s.optword, s.err);
        if (r == 2)
            return fail(s, XML_ATTRIBUTE, SCAN_STOP_TAG, j);
        if (r == 1)
            return more_or_fail(s, production, SCAN_STOP_TAG);
        int32_t moved = (int32_t)(c.position - p);
        // The cursor may stay in place when the byte can't begin a name. Stepping one byte keeps
        // the loop from running forever.
        j = moved > j ? moved : j + 1;
    }
    if (slash && end_tag && strict_xml(s.opt))
        return fail(s, XML_END_TAG, SCAN_STOP_TAG, attr_end);
    // Without SCAN_XML "<br/>" is an ordinary start tag; the slash is left out of the attributes
    // and not reported.
    int32_t type = end_tag ? TOKEN_END_TAG : (slash && (s.opt & SCAN_XML)) ? TOKEN_EMPTY_TAG : TOKEN_START_TAG;
    set_range(&s.t->first, &s.t->first_length, p + name_at, name_end - name_at);
    set_range(&s.t->second, &s.t->second_length, p + attr_at, attr_end - attr_at);
    return ready(s, type, close);
}

// ---- Processing instructions, comments, CDATA -------------------------------------------

static const char *find(const char *p, int32_t n, const char *what, int32_t length)
{
    for (int32_t i = 0; i + length <= n; i++) {
        // The search length leaves room for the whole marker after a hit: with n = 10, length = 3
        // and i = 0 it covers 8 bytes, so the last possible hit is 7. When n is smaller than the
        // marker, or negative, the loop doesn't run.
        const char *hit = (const char *)Mem_FindByte(p + i, what[0], n - i - length + 1);
        if (!hit)
            return nullptr;
        i = (int32_t)(hit - p);
        if (Mem_Compare(hit, what, length) == 0)
            return hit;
    }
    return nullptr;
}

static int32_t scan_pi(Scan &s)
{
    const char *p = s.p;
    int32_t n = s.n;
    if (n < 3)
        return more_or_fail(s, XML_PI, SCAN_STOP_PI);
    int xml = (s.opt & SCAN_XML) != 0;
    // The search starts after "<?", so the opening "?" can't serve as part of the end marker. XML
    // needs "?>", other input ends at the first ">".
    const char *end = xml ? find(p + 2, n - 2, "?>", 2) : (const char *)Mem_FindByte(p + 2, '>', n - 2);
    if (!end)
        return more_or_fail(s, XML_PI, SCAN_STOP_PI);
    int32_t stop = (int32_t)(end - p);            // first byte of the end marker
    int32_t length = stop + (xml ? 2 : 1);
    // Outside XML a "?" before the ">" is consumed but kept out of the data: "<?php x?>" has
    // length 9, name "php" and data "x". The test stop > 2 spares the opening "?" of "<?>".
    if (!xml && stop > 2 && p[stop - 1] == '?')
        stop--;
    int32_t i = 2;
    while (i < stop && !blank((uint8_t)p[i]))
        i++;
    set_range(&s.t->first, &s.t->first_length, p + 2, i - 2);
    skip_blanks(p, stop, &i);
    set_range(&s.t->second, &s.t->second_length, p + i, stop - i);
    return ready(s, TOKEN_PI, length);
}

static int32_t scan_comment(Scan &s)
{
    const char *p = s.p;
    int32_t n = s.n;
    // Seven bytes is the shortest closed comment, "<!---->". scan_declaration has already made
    // sure of the first four, so n - 4 is not negative below.
    if (n < 7 && !s.final)
        return STEP_MORE;
    const char *end = find(p + 4, n - 4, "-->", 3);
    if (end) {
        set_range(&s.t->first, &s.t->first_length, p + 4, (int32_t)(end - p) - 4);
        return ready(s, TOKEN_COMMENT, (int32_t)(end - p) + 3);
    }
    if (!s.final)
        return STEP_MORE;
    if (strict_xml(s.opt))
        return fail(s, XML_COMMENT, SCAN_STOP_COMMENT, n);
    // In raw text an unclosed "<!--" is plain text, whatever the stop bit says.
    if (html_mode(s.opt, SCAN_RAW))
        return scan_text(s, 1);
    // An unclosed comment ends at its first ">", so the markup after it is still read. "<!-- a >
    // b" gives the content " a " and a length of 8, and "<!-->" gives an empty comment of 5.
    const char *gt = (const char *)Mem_FindByte(p + 4, '>', n - 4);
    if (!gt)
        return fail(s, XML_COMMENT, SCAN_STOP_COMMENT, n);
    set_range(&s.t->first, &s.t->first_length, p + 4, (int32_t)(gt - p) - 4);
    return ready(s, TOKEN_COMMENT, (int32_t)(gt - p) + 1);
}

static int32_t scan_cdata(Scan &s)
{
    const char *p = s.p;
    int32_t n = s.n;
    // scan_declaration calls this only with all nine bytes of "<![CDATA[" present.
    const char *end = find(p + 9, n - 9, "]]>", 3);
    if (end) {
        set_range(&s.t->first, &s.t->first_length, p + 9, (int32_t)(end - p) - 9);
        return ready(s, TOKEN_CDATA, (int32_t)(end - p) + 3);
    }
    if (!s.final)
        return STEP_MORE;
    // Tested here, not left to fail(), because the recovery differs: an unclosed section stays a
    // TOKEN_CDATA holding the rest of the input instead of being scanned again as text.
    if (strict_xml(s.opt) || (s.opt & SCAN_STOP_CDATA))
        return fail(s, XML_CDATA_END, SCAN_STOP_CDATA, n);
    set_range(&s.t->first, &s.t->first_length, p + 9, n - 9);
    return ready(s, TOKEN_CDATA, n);
}

// ---- DOCTYPE ------------------------------------------------------------------------------

// A quoted identifier at *i: 1 read, 0 not a quote, -1 the input ends inside.
static int doctype_quoted(Scan &s, int32_t *i, const char **out, int32_t *length)
{
    QuotedCursor q = {s.p + *i, s.n - *i, nullptr, 0, nullptr, 0};
    if (*i >= s.n || (s.p[*i] != '"' && s.p[*i] != '\''))
        return 0;
    // The first byte is known to be a quote, so a 0 from Scanner_QuotedString can only mean that
    // the string is unclosed.
    if (!Scanner_QuotedString(&q))
        return -1;
    *out = q.token;
    *length = q.token_length;
    *i += q.raw_length;
    return 1;
}

static int32_t scan_doctype(Scan &s)
{
    const char *p = s.p;
    // Nine is the length of "<!DOCTYPE", which the caller has matched.
    int32_t n = s.n, i = 9;
    int strict = strict_xml(s.opt);
    MarkupToken *t = s.t;
    skip_blanks(p, n, &i);
    int32_t name_at = i;
    while (i < n && !Char_Is((uint8_t)p[i], CC_TAG_NAME_END))
        i++;
    set_range(&t->first, &t->first_length, p + name_at, i - name_at);
    // Each pass takes one part: an external identifier, a subset or, outside strict XML, an
    // unknown word. Only ">" yields a token; when the window ends first, the whole DOCTYPE is
    // scanned again from its "<".
    for (;;) {
        skip_blanks(p, n, &i);
        if (i >= n)
            return more_or_fail(s, XML_DOCTYPE, SCAN_STOP_DOCTYPE);
        char c = p[i];
        if (c == '>')
            return ready(s, TOKEN_DOCTYPE, i + 1);
        int external = c == 'P' || c == 'S' || (!strict && (c == 'p' || c == 's'));
        if (external) {
            int pub = c == 'P' || c == 'p';
            const char *keyword = pub ? "PUBLIC" : "SYSTEM";
            // Seven bytes are the six-letter keyword and the blank that must follow it.
            if (n - i < 7)
                return more_or_fail(s, XML_EXTERNAL_ID, SCAN_STOP_DOCTYPE);
            int same = strict ? Mem_Compare(p + i, keyword, 6) == 0 : Str_StartsWithNoCase(p + i, 6, keyword, 6);
            if (!same || !blank((uint8_t)p[i + 6]))
                return fail(s, XML_EXTERNAL_ID, SCAN_STOP_DOCTYPE, i);
            i += 6;
            skip_blanks(p, n, &i);
            int r;
            if (pub) {
                r = doctype_quoted(s, &i, &t->second, &t->second_length);
                // A missing quote at the window's end only means that the identifier hasn't
                // arrived, so it isn't an error yet.
                if (r <= 0)
                    return r < 0 || i >= n ? more_or_fail(s, XML_EXTERNAL_ID, SCAN_STOP_DOCTYPE)
                                           : fail(s, XML_EXTERNAL_ID, SCAN_STOP_DOCTYPE, i);
                skip_blanks(p, n, &i);
                if (i >= n)
                    return more_or_fail(s, XML_EXTERNAL_ID, SCAN_STOP_DOCTYPE);
            }
            r = doctype_quoted(s, &i, &t->system, &t->system_length);
            if (r < 0)
                return more_or_fail(s, XML_EXTERNAL_ID, SCAN_STOP_DOCTYPE);
            // The system identifier is required after SYSTEM and, in strict XML, after PUBLIC.
            // Otherwise `PUBLIC "x">` is accepted with `system` left null, and the next pass takes
            // the ">".
            if (r == 0 && (!pub || strict)) {
                if (i >= n)
                    return more_or_fail(s, XML_EXTERNAL_ID, SCAN_STOP_DOCTYPE);
                return fail(s, XML_EXTERNAL_ID, SCAN_STOP_DOCTYPE, i);
            }
        } else if (c == '[') {
            // Nested brackets are counted, so the subset ends at the matching one: in "[a[b]c]"
            // depth goes 1, 2, 1, 0 and the range is "a[b]c". The contents are passed on unparsed.
            int32_t depth = 0, k = i;
            for (; k < n; k++) {
                if (p[k] == '[')
                    depth++;
                else if (p[k] == ']' && --depth == 0)
                    break;
            }
            if (k >= n)
                return more_or_fail(s, XML_DOCTYPE, SCAN_STOP_DOCTYPE);
            set_range(&t->subset, &t->subset_length, p + i + 1, k - i - 1);
            i = k + 1;
        } else if (strict) {
            return fail(s, XML_DOCTYPE, SCAN_STOP_DOCTYPE, i);
        } else {
            // Blanks and ">" were ruled out above, so this moves on by at least one byte.
            while (i < n && !blank((uint8_t)p[i]) && p[i] != '>')
                i++;
        }
    }
}

// ---- Dispatch -------------------------------------------------------------------------------

static int prefix_of(const char *p, int32_t n, const char *word, int32_t length, int exact)
{
    // Compares only the bytes at hand, so a cut word also matches: "<!D" passes for "<!DOCTYPE". A
    // caller must check n before it treats the match as complete.
    int32_t m = n < length ? n : length;
    return exact ? Mem_Compare(p, word, m) == 0 : Str_StartsWithNoCase(p, m, word, m);
}

static int32_t scan_declaration(Scan &s)
{
    const char *p = s.p;
    int32_t n = s.n;
    int exact = strict_xml(s.opt);
    if (prefix_of(p, n, "<!--", 4, 1)) {
        if (n < 4)
            return s.final ? fail(s, XML_ELEMENT, SCAN_STOP_TAG, n) : STEP_MORE;
        // Comments are recognised in SCAN_RAW too, so a "</script>" inside a closed comment does
        // not end the script. In SCAN_RCDATA they are text.
        return html_mode(s.opt, SCAN_RCDATA) ? scan_text(s, 1) : scan_comment(s);
    }
    int doctype = prefix_of(p, n, "<!DOCTYPE", 9, exact);
    int cdata = prefix_of(p, n, "<![CDATA[", 9, exact);
    // The bytes match so far but may still turn out otherwise, so nothing is decided until nine
    // have arrived.
    if ((doctype || cdata) && n < 9)
        return s.final ? fail(s, XML_ELEMENT, SCAN_STOP_TAG, n) : STEP_MORE;
    if (html_mode(s.opt, SCAN_MODES))
        return scan_text(s, 1);
    if (doctype)
        return scan_doctype(s);
    if (cdata)
        return scan_cdata(s);
    if (exact)
        return fail(s, XML_ELEMENT, SCAN_STOP_TAG, 2);
    const char *gt = (const char *)Mem_FindByte(p + 2, '>', n - 2);
    if (!gt)
        return s.final ? scan_text(s, 1) : STEP_MORE;
    // An unknown declaration such as "<!foo>" is consumed through its ">" and reported as
    // TOKEN_NONE with no ranges.
    return ready(s, TOKEN_NONE, (int32_t)(gt - p) + 1);
}

int32_t Scanner_NextToken(uint32_t options, MarkupScannerDriver *driver, MarkupToken *token,
                          uint32_t *option_word, int32_t *error)
{
    if (!token)
        return STEP_FAILURE;
    TextWindow *w = Scanner_Window(driver);
    // `tag` is put in by new_step before the scan, so it has to survive the clearing of the token.
    int32_t tag = token->tag;
    std::memset(token, 0, sizeof *token);
    token->type = TOKEN_NONE;
    token->tag = tag;
    token->start = w->text + w->position;
    if (w->position >= w->end)
        return STEP_MORE;
    Scan s = {token->start, w->end - w->position, driver->final, options, token, option_word, error};
    const char *p = s.p;
    if (p[0] == '&')
        return scan_reference(s);
    if (p[0] != '<')
        return scan_text(s, 0);
    if (s.n < 2)
        return more_or_fail(s, XML_ELEMENT, SCAN_STOP_TAG);
    // Comes before the end-tag test, because in this mode even "</plaintext>" is text.
    if (html_mode(options, SCAN_PLAINTEXT))
        return scan_text(s, 1);
    uint8_t c = (uint8_t)p[1];
    // End tags are scanned in the SCAN_RAW and SCAN_RCDATA modes as well, since one of them has to
    // close the element. Scanner_NextHtmlToken turns the others back into text.
    if (c == '/')
        return scan_tag(s, 1);
    if (c == '?')
        return html_mode(options, SCAN_MODES) ? scan_text(s, 1) : scan_pi(s);
    if (c == '!')
        return scan_declaration(s);
    if (html_mode(options, SCAN_RCDATA | SCAN_RAW))
        return scan_text(s, 1);
    if (Char_Is(c, CC_UPPER | CC_LOWER))
        return scan_tag(s, 0);
    // In HTML a "<" without a letter after it is text, as in "a < b".
    if (!(options & SCAN_XML))
        return scan_text(s, 1);
    // Non-strict XML lets every other byte through to scan_tag, which checks the name and empties
    // it if it is invalid.
    if (!(options & SCAN_STRICT) || name_start(c))
        return scan_tag(s, 0);
    return fail(s, XML_START_TAG, SCAN_STOP_TAG, 1);
}

// ---- HTML raw-text modes ------------------------------------------------------------------------

struct RawElement {
    const char *name;
    int32_t length;
    uint32_t mode;
};
// raw_name keeps pointing at these names between steps, so they need static lifetime.
static const RawElement kRawElements[] = {
    {"plaintext", 9, SCAN_PLAINTEXT}, {"script", 6, SCAN_RAW}, {"style", 5, SCAN_RAW},
    {"title", 5, SCAN_RCDATA}, {"textarea", 8, SCAN_RCDATA}, {"xmp", 3, SCAN_RAW},
};

int32_t Scanner_NextHtmlToken(void *tokenizer, MarkupScannerDriver *driver)
{
    MarkupTokenizer *z = (MarkupTokenizer *)tokenizer;
    int32_t r = Scanner_NextToken(z->options, driver, &z->token, &z->options, &z->error);
    // init_html sets raw_switch to 0, so until it is turned on the tokens pass through unchanged
    // and no mode is entered.
    if (r != STEP_READY || !z->raw_switch)
        return r;
    MarkupToken *t = &z->token;
    uint32_t mode = z->options & SCAN_MODES;
    int tag = t->type == TOKEN_START_TAG || t->type == TOKEN_END_TAG || t->type == TOKEN_EMPTY_TAG;
    if (!mode) {
        if (t->type != TOKEN_START_TAG)
            return r;
        // The start tag itself is returned as usual; the mode set here applies from the next step
        // on.
        for (const RawElement &e : kRawElements) {
            if (Str_EqualNoCase(t->first, t->first_length, e.name, e.length)) {
                z->options |= e.mode;
                z->raw_name = e.name;
                break;
            }
        }
        return r;
    }
    if (!tag)
        return r;
    // Only the end tag of the element that opened the mode closes it, in either letter case.
    // SCAN_PLAINTEXT is never left here.
    if (t->type == TOKEN_END_TAG && !(mode & SCAN_PLAINTEXT) && z->raw_name &&
        Str_EqualNoCase(t->first, t->first_length, z->raw_name, Str_Length(z->raw_name))) {
        z->options &= ~SCAN_MODES;
        z->raw_name = nullptr;
        return r;
    }
    // Another end tag inside raw text becomes text over all its bytes: "</b>" in a script is
    // delivered as four characters, with the attribute range cleared.
    t->type = TOKEN_TEXT;
    t->first = t->start;
    t->first_length = t->length;
    t->second = nullptr;
    t->second_length = 0;
    return r;
}

// ---- XML declaration -----------------------------------------------------------------------

// Reads `name = "value"` at *i; 1 with the value's range, 0 malformed.
static int pseudo_attribute(const char *p, int32_t n, int32_t *i, const char *name, const char **value,
                            int32_t *length)
{
    int32_t k = Str_Length(name);
    skip_blanks(p, n, i);
    // On failure *i may already have moved, so a caller has to give up rather than try another
    // name from there.
    if (n - *i < k || Mem_Compare(p + *i, name, k) != 0)
        return 0;
    *i += k;
    skip_blanks(p, n, i);
    if (*i >= n || p[*i] != '=')
        return 0;
    (*i)++;
    skip_blanks(p, n, i);
    QuotedCursor q = {p + *i, n - *i, nullptr, 0, nullptr, 0};
    if (!Scanner_QuotedString(&q))
        return 0;
    *value = q.token;
    *length = q.token_length;
    *i += q.raw_length;
    return 1;
}

// `version` must come first and have a value; `encoding` and `standalone` may follow in either
// order, each at most once. On 0 the fields read so far stay in *out, so it is meaningful only
// after 1. The ranges point into `text`, which must outlive them.
int Scanner_ParseXmlDecl(const char *text, int32_t length, int strict, XmlDeclaration *out)
{
    *out = XmlDeclaration{nullptr, 0, nullptr, 0, -1};
    int32_t i = 0;
    if (!pseudo_attribute(text, length, &i, "version", &out->version, &out->version_length) ||
        out->version_length < 1)
        return 0;
    for (int32_t k = 0; k < out->version_length; k++)
        if (!name_char((uint8_t)out->version[k]))
            return 0;
    for (;;) {
        skip_blanks(text, length, &i);
        if (i >= length)
            return 1;
        const char *v;
        int32_t n;
        if (text[i] == 'e') {
            // A non-null encoding marks a repeat. The name must begin with a letter, so "UTF-8"
            // passes and "8859-1" does not.
            if (out->encoding || !pseudo_attribute(text, length, &i, "encoding", &v, &n) || n < 1 ||
                !Char_Is((uint8_t)v[0], CC_UPPER | CC_LOWER))
                return 0;
            for (int32_t k = 1; k < n; k++)
                if (!Char_Is((uint8_t)v[k], CC_ALNUM) && v[k] != '.' && v[k] != '_' && v[k] != '-')
                    return 0;
            out->encoding = v;
            out->encoding_length = n;
        } else if (text[i] == 's') {
            // -1 means not given, which lets a repeat be caught and tells a missing value from
            // "no".
            if (out->standalone >= 0 || !pseudo_attribute(text, length, &i, "standalone", &v, &n))
                return 0;
            int yes = strict ? Str_Equal(v, n, "yes", 3) : Str_EqualNoCase(v, n, "yes", 3);
            int no = strict ? Str_Equal(v, n, "no", 2) : Str_EqualNoCase(v, n, "no", 2);
            if (!yes && !no)
                return 0;
            out->standalone = yes;
        } else {
            return 0;
        }
    }
}

// ---- Token tables ---------------------------------------------------------------------------------

static ScannerToken *current_token(void *instance)
{
    return (ScannerToken *)&((MarkupTokenizer *)instance)->token;
}

// Runs before each step of Scanner_Run, which passes the driver's charset as `tag`. Clearing
// `start` means a step that sets no token can't be mistaken for progress.
static void new_step(void *instance, int32_t tag, int32_t)
{
    MarkupToken *t = &((MarkupTokenizer *)instance)->token;
    t->type = TOKEN_NONE;
    t->tag = tag;
    t->start = nullptr;
    t->length = 0;
}

static int32_t xml_step(void *instance, MarkupScannerDriver *driver)
{
    MarkupTokenizer *z = (MarkupTokenizer *)instance;
    return Scanner_NextToken(z->options, driver, &z->token, &z->options, &z->error);
}

// `Added` holds the bits a table always has, whatever options it was made with. With 0 the table's
// own options decide everything.
template <uint32_t Added>
static int32_t init_xml(void *instance, const ScannerTokenTable *table)
{
    MarkupTokenizer *z = (MarkupTokenizer *)instance;
    z->options = table->options | Added;
    z->error = 0;
    return 1;
}

// Sets no mode bit of its own; SCAN_HTML_RAW only lets html_mode take notice of them.
static int32_t init_html(void *instance, const ScannerTokenTable *table)
{
    MarkupTokenizer *z = (MarkupTokenizer *)instance;
    z->options = table->options | SCAN_HTML_RAW;
    z->error = 0;
    z->raw_name = nullptr;
    z->raw_switch = 0;
    return 1;
}

// Scanner_Run knows only ScannerToken and reads text and length through the cast in current_token,
// so these offsets must agree.
static_assert(offsetof(MarkupToken, type) == offsetof(ScannerToken, kind) &&
              offsetof(MarkupToken, tag) == offsetof(ScannerToken, user) &&
              offsetof(MarkupToken, start) == offsetof(ScannerToken, text) &&
              offsetof(MarkupToken, length) == offsetof(ScannerToken, length),
              "a MarkupToken begins with a ScannerToken");

void Scanner_MakeXmlTable(ScannerTokenTable *table, uint32_t options)
{
    *table = ScannerTokenTable{(int32_t)sizeof(MarkupTokenizer), current_token, xml_step, new_step,
                               init_xml<SCAN_XML | SCAN_STRICT>, nullptr, options};
}

// Differs from Scanner_MakeXmlTable only in adding no bits: strictness, and even SCAN_XML, must
// come from `options`.
void Scanner_MakePlainXmlTable(ScannerTokenTable *table, uint32_t options)
{
    *table = ScannerTokenTable{(int32_t)sizeof(MarkupTokenizer), current_token, xml_step, new_step,
                               init_xml<0>, nullptr, options};
}

void Scanner_MakeHtmlTable(ScannerTokenTable *table, uint32_t options)
{
    *table = ScannerTokenTable{(int32_t)sizeof(MarkupTokenizer), current_token,
                               Scanner_NextHtmlToken, new_step, init_html, nullptr, options};
}

int Markup_InitTables(MarkupTables **out)
{
    MarkupTables *t = (MarkupTables *)Heap_Alloc((int64_t)sizeof(MarkupTables));
    *out = t;
    if (!t)
        return 0;
    // Gives `dialects` a known null value, since Markup_FreeTables reads it if Sax_InitDialects
    // fails.
    std::memset(t, 0, sizeof *t);
    Scanner_MakeXmlTable(&t->xml, 0);
    Scanner_MakeHtmlTable(&t->html, 0);
    WbxmlScan_MakeTable(&t->wbxml);
    static const uint32_t kXmlOptions[] = {0x48, 0, 0x8, 0x180, 0x180};
    for (int i = 0; i < 5; i++)
        t->xml_decoder.options[i] = kXmlOptions[i];
    if (!Sax_InitDialects(t)) {
        // Frees the partly built tables and sets *out back to null, so the caller has nothing to
        // release after a 0.
        Markup_FreeTables(out);
        return 0;
    }
    return 1;
}

void Markup_FreeTables(MarkupTables **tables)
{
    // `dialects` is reached through the tables, so it has to be freed before them.
    if (*tables)
        Heap_Free((*tables)->dialects);
    Heap_Free(*tables);
    *tables = nullptr;
}

// ---- The run loop -----------------------------------------------------------------------------------

int32_t Scanner_Run(ScannerBinding *binding, MarkupScannerDriver *driver, int32_t budget)
{
    void *tokenizer = binding->tokenizer;
    // The tokenizer must begin with the pointer to its table.
    const ScannerTokenTable *table = *(const ScannerTokenTable *const *)tokenizer;
    TextWindow *w = Scanner_Window(driver);
    int clock = HostClockServices.tick_count != nullptr;
    uint32_t started = clock ? GetTickCount() : 0;
    while (w->position < w->end) {
        // Called before every step, not only when the window has new bytes.
        if (table->new_data)
            table->new_data(tokenizer, driver->charset, w->end);
        int32_t r = table->scan_step ? table->scan_step(tokenizer, driver) : STEP_FAILURE;
        ScannerToken *token = table->current_token ? table->current_token(tokenizer) : nullptr;
        if (!token)
            return RUN_FAILED;
        int32_t answer = 0;
        switch (r) {
        case STEP_READY:
            answer = binding->handler->table->token(binding->handler, (const MarkupToken *)token,
                                                    binding->context);
            // Position has not moved yet, so after a bad answer the token still counts as unread.
            if (answer < 0 || answer > 3)
                return RUN_FAILED;
            break;
        // The position stays at the token start, so the next run scans the same bytes again
        // together with the new ones.
        case STEP_MORE: return RUN_NEED_INPUT;
        // The handler isn't called for an error; the run goes past the token's bytes and scans on.
        case STEP_ERROR_STOP: break;
        case STEP_STOP: return RUN_STOPPED;
        case STEP_YIELD: return RUN_INPUT_LEFT;
        default: return RUN_FAILED;
        }
        int32_t end = token->text ? (int32_t)(token->text - w->text) + token->length : w->position;
        if (end <= w->position || end > w->end)
            return RUN_FAILED;   // a step that does not move on would loop forever
        // Moved before the answer is acted on, so a token whose handler pauses or stops the run is
        // not delivered twice.
        w->position = end;
        if (answer == 2)
            return RUN_INPUT_LEFT;
        if (answer == 3)
            return RUN_STOPPED;
        // A negative budget means no limit. Without a clock any other budget ends the run after
        // one token, as does 0 with a clock. The unsigned subtraction holds when the tick count
        // wraps: from 0xFFFFFFF0 to 0x10 is 32. With no bytes left, the loop's own end picks the
        // result.
        if (budget >= 0 && (!clock || GetTickCount() - started >= (uint32_t)budget) &&
            w->position < w->end)
            return RUN_INPUT_LEFT;
    }
    return driver->final ? RUN_DONE : RUN_NEED_INPUT;
}
