// header_values.cpp: header lookup and the value parsers.
//
// Header fields are read with the MIME tokenizer (mime.h) over the whole
// block as a final input, so a field's value keeps its continuation lines
// and the lookup returns it trimmed. Parameters are read the same way. The
// parsers report malformed input through their result and leave their
// outputs at the documented defaults.
#include "header_values.h"
#include "engine/base/status.h"

#include <cassert>

#include "engine/base/text_scan.h"

// ---- Finding headers ----

int Http_NextHeaderField(HeaderCursor *cursor)
{
    // The walk runs on a local tokenizer cursor and is copied back only once a field is complete,
    // so the caller's rest moves from field to field. A negative rest_length counts as an empty
    // block.
    MimeCursor c = {cursor->rest, cursor->rest_length > 0 ? cursor->rest_length : 0, nullptr, 0, nullptr, 0};
    while (c.remaining > 0) {
        // The loop ends because each read moves the tokenizer on and lowers remaining. A status
        // line at the top of the block is stepped over here.
        if (Mime_ReadHeaderField(&c, 1, 0) != MIME_DONE)
            continue;  // a line that is no field was passed over
        cursor->name = c.name;
        cursor->name_length = c.name_length;
        Str_Trim(&cursor->name, &cursor->name_length);
        cursor->value = c.token;
        cursor->value_length = c.token_length;
        Str_Trim(&cursor->value, &cursor->value_length);
        cursor->rest = c.position;
        cursor->rest_length = c.remaining;
        return 1;
    }
    // The empty results point at the block's end instead of being null, so pointer arithmetic on
    // them still works. With rest_length at 0, a further call finds nothing again.
    const char *end = cursor->rest + (cursor->rest_length > 0 ? cursor->rest_length : 0);
    cursor->rest = cursor->value = cursor->name = end;
    cursor->rest_length = cursor->value_length = cursor->name_length = 0;
    return 0;
}

// Each call goes on from cursor->rest, so a caller collecting a repeated header calls again with
// the same cursor. To look for a different header from the top, it must set rest and rest_length
// anew.
int Http_GetHeaderValue(HeaderCursor *cursor, const char *name, int32_t name_length)
{
    if (!name) {
        // With a null name, name_length carries a table index on the way in and is overwritten
        // with the length of the name found. An index without a name leaves name null, which skips
        // the search loop below.
        name = HeaderNames_Name(name_length, &name_length);
        if (!name)
            name_length = 0;
    }
    // The length is tested first because name may still be null here, with its length set to 0.
    if (name_length > 0 && name[name_length - 1] == ':')
        name_length--;
    while (name && Http_NextHeaderField(cursor)) {
        if (Str_EqualNoCase(cursor->name, cursor->name_length, name, name_length))
            return 1;
    }
    // After a search that ran out, Http_NextHeaderField has already put the cursor in this state.
    // A null name never entered the loop, so the same end state is set here for it.
    const char *end = cursor->rest + (cursor->rest_length > 0 ? cursor->rest_length : 0);
    cursor->rest = cursor->value = cursor->name = end;
    cursor->rest_length = cursor->value_length = cursor->name_length = 0;
    return 0;
}

int32_t Http_HeaderTextLength(HandleString text)
{
    if (!text)
        return 0;
    // The last byte of the handle is taken as the terminator and is not counted, then any further
    // NULs before it are dropped. For 8 bytes holding "ab", NUL, "c" and four NULs, n starts at 7
    // and stops at 4, keeping the inner NUL.
    int64_t size = Heap_HandleSize(text);
    const char *bytes = (const char *)Heap_Lock(text);
    int64_t n = size > 0 ? size - 1 : 0;
    while (n > 0 && bytes[n - 1] == 0)
        n--;
    Heap_Unlock(text);
    return n > 0x7fffffff ? 0x7fffffff : (int32_t)n;
}

// ---- Numbers ----

// The leading digits: their count, and their number in *value held at limit.
static int32_t read_digits(const char *p, int32_t n, int64_t limit, int64_t *value)
{
    int64_t v = 0;
    int32_t i = 0;
    // The cast keeps bytes above 0x7f from reaching the character test as negative numbers where
    // char is signed.
    for (; i < n && Char_Is((uint8_t)p[i], CC_DIGIT); i++) {
        int d = p[i] - '0';
        // The bound is tested before multiplying, so v * 10 + d cannot overflow. With limit
        // 2147483647 and v 214748364, a digit 7 gives exactly the limit, while a digit 8 compares
        // against 214748363 and holds v at the limit. Later digits then leave it there, but are
        // still counted in i.
        v = v > (limit - d) / 10 ? limit : v * 10 + d;
    }
    *value = v;
    return i;
}

int Http_ParseDecimal(const char *text, int32_t length, int64_t *value)
{
    int64_t v;
    // A digit count short of length means that some other byte stands in the text, such as a sign,
    // a blank or a letter. *value is written only on success.
    if (length < 1 || read_digits(text, length, INT64_MAX, &v) != length)
        return 0;
    // Held at the limit: the text may name a larger number than 2^63-1.
    if (v == INT64_MAX && !Str_Equal(text, length, "9223372036854775807", 19))
        return 0;
    *value = v;
    return 1;
}

int64_t Http_LeadingDecimal(const char *text, int32_t length, int64_t limit)
{
    int64_t v;
    // Text after the digits is ignored: "60abc" gives 60. No leading digit gives -1, which cannot
    // be mistaken for a parsed number.
    return read_digits(text, length, limit, &v) > 0 ? v : -1;
}

// ---- Cache-Control ----

// The end of the next comma-separated item, commas inside double quotes excepted.
static const char *item_end(const char *p, const char *end)
{
    int quoted = 0;
    for (; p < end; p++) {
        // Inside quotes a backslash takes the next byte with it, so an escaped quote does not end
        // the string. If a quote is never closed, the item runs to the end of the value.
        if (quoted && *p == '\\' && p + 1 < end)
            p++;
        else if (*p == '"')
            quoted = !quoted;
        else if (*p == ',' && !quoted)
            break;
    }
    return p;
}


// Results are gathered in locals and stored at the end, so null outputs need no checks on the way.
// When max-age is repeated the last usable one wins, and the count includes each repeat.
int Http_ParseCacheControl(const char *value, int32_t length, int32_t *max_age, int *no_cache,
                           int *no_store, int *must_revalidate)
{
    int32_t age = -1;
    int cache = 0, store = 0, revalidate = 0, count = 0;
    const char *p = value, *end = value + (length > 0 ? length : 0);
    while (p < end) {
        const char *stop = item_end(p, end);
        const char *d = p;
        int32_t n = (int32_t)(stop - p);
        // The comma is stepped over here, before any of the tests below, so that the continue
        // further down cannot get stuck on the same item.
        p = stop < end ? stop + 1 : stop;
        Str_Trim(&d, &n);
        // The name is split off at the first "=" and trimmed by itself, so "max-age = 60" is read
        // like "max-age=60".
        const char *eq = (const char *)Mem_FindByte(d, '=', n);
        const char *key = d;
        int32_t key_length = eq ? (int32_t)(eq - d) : n;
        Str_Trim(&key, &key_length);
        if (Str_StartsWithNoCase(d, n, "max-age", 7)) {
            // A bare "max-age" is neither counted nor applied, and leaves an age read earlier as
            // it was. The same goes for "max-age=" with nothing after it.
            if (!eq)
                continue;
            const char *v = eq + 1;
            int32_t v_length = (int32_t)(d + n - v);
            Str_Trim(&v, &v_length);
            if (v_length > 0 && Str_StartsWithNoCase(key, key_length, "max-age", 7)) {
                int64_t digits = Http_LeadingDecimal(v, v_length, 0x7fffffff);
                // A value that does not start with a digit becomes age 0, not -1, since -1 tells
                // the caller that no max-age was given.
                age = digits < 0 ? 0 : (int32_t)digits;
                count++;
            }
        } else if (Str_StartsWithNoCase(d, n, "no-cache", 8)) {
            // Only the name is compared, so no-cache="Set-Cookie" sets the same flag as a plain
            // no-cache. The field list itself is not handed out.
            if (Str_EqualNoCase(key, key_length, "no-cache", 8)) {
                cache = 1;
                count++;
            }
        } else if (Str_EqualNoCase(d, n, "no-store", 8)) {
            // The whole item must match here and for must-revalidate, so either one followed by
            // "=" and a value is not recognised.
            store = 1;
            count++;
        } else if (Str_EqualNoCase(d, n, "must-revalidate", 15)) {
            revalidate = 1;
            count++;
        }
    }
    if (max_age)
        *max_age = age;
    if (no_cache)
        *no_cache = cache;
    if (no_store)
        *no_store = store;
    if (must_revalidate)
        *must_revalidate = revalidate;
    return count;
}

// ---- Parameters ----

// The inside of a double-quoted string that starts the range (quoted pairs
// kept); 0 when it has no closing quote.
static int quoted_inside(const char **bytes, int32_t *length)
{
    const char *p = *bytes;
    int32_t n = *length;
    // The scan starts after the opening quote, which the caller has already checked. For "a\"b" in
    // quotes, the backslash skips the inner quote and the range becomes the four bytes a\"b,
    // backslash included.
    for (int32_t i = 1; i < n; i++) {
        if (p[i] == '\\') {
            i++;
        } else if (p[i] == '"') {
            *bytes = p + 1;
            *length = i - 1;
            return 1;
        }
    }
    return 0;
}

int Http_NextParam(MimeCursor *cursor)
{
    for (;;) {
        // A failed read ends the walk only when nothing remains; otherwise the next parameter is
        // tried. One bad parameter therefore does not hide the good ones after it.
        int r = Mime_ReadParameter(cursor, 1, 0);
        if (r != MIME_DONE) {
            if (cursor->remaining > 0)
                continue;  // malformed: the cursor stands at the next ";"
            return 0;
        }
        Str_Trim(&cursor->name, &cursor->name_length);
        if (cursor->name_length <= 0)
            continue;      // an empty parameter
        Str_Trim(&cursor->token, &cursor->token_length);
        // The result of quoted_inside is not needed: without a closing quote it leaves the token
        // alone, and the value is returned with its opening quote.
        if (cursor->token_length > 0 && cursor->token[0] == '"')
            quoted_inside(&cursor->token, &cursor->token_length);
        return 1;
    }
}

// Fills the named ranges from the parameters of a value; absent ones stay
// as the caller set them.
struct ParamSlot {
    const char *name;
    int32_t name_length;
    HeaderRange *range;
};

static void read_params(const char *value, int32_t length, const ParamSlot *slots, int count)
{
    MimeCursor c = {value, length, nullptr, 0, nullptr, 0};
    while (Http_NextParam(&c)) {
        for (int i = 0; i < count; i++) {
            if (Str_EqualNoCase(c.name, c.name_length, slots[i].name, slots[i].name_length)) {
                // The range points into the caller's text, so it is valid only as long as that
                // text is. A repeated parameter overwrites the earlier one, so the last one wins.
                slots[i].range->bytes = c.token;
                slots[i].range->length = c.token_length;
                break;
            }
        }
    }
}

// The trimmed main value before the first ";" (or the whole value).
static HeaderRange main_value(const char *value, int32_t length)
{
    const char *semicolon = (const char *)Mem_FindByte(value, ';', length);
    HeaderRange r = {value, semicolon ? (int32_t)(semicolon - value) : length};
    Str_Trim(&r.bytes, &r.length);
    return r;
}

int Http_ParseContentDisposition(DispositionParams *params)
{
    const char *value = params->rest.bytes;
    int32_t length = value && params->rest.length > 0 ? params->rest.length : 0;
    // Outputs are reset before the value is looked at, so they are defined even when 0 is
    // returned. rest is not among them and keeps the caller's value.
    HeaderRange empty = {value ? value + length : nullptr, 0};
    HeaderRange *outs[] = {&params->type, &params->filename, &params->creation_date,
                           &params->modification_date, &params->read_date, &params->size};
    for (HeaderRange *out : outs)
        *out = empty;
    const char *trimmed = value;
    int32_t trimmed_length = length;
    Str_Trim(&trimmed, &trimmed_length);
    if (trimmed_length <= 0)
        return 0;
    params->type = main_value(value, length);
    const ParamSlot slots[] = {
        {"filename", 8, &params->filename},
        {"creation-date", 13, &params->creation_date},
        {"modification-date", 17, &params->modification_date},
        {"read-date", 9, &params->read_date},
        {"size", 4, &params->size},
    };
    read_params(value, length, slots, 5);
    return 1;
}

int Http_ParseMultipartParams(MultipartParams *params)
{
    // boundary is both input and output, so its value must be read into locals before the four
    // ranges are reset.
    const char *value = params->boundary.bytes;
    int32_t length = value && params->boundary.length > 0 ? params->boundary.length : 0;
    HeaderRange empty = {value ? value + length : nullptr, 0};
    params->boundary = params->type = params->start = params->start_info = empty;
    if (length == 0 || !Mem_FindByte(value, ';', length))
        return 0;
    HeaderRange type = main_value(value, length);
    if (!Str_StartsWithNoCase(type.bytes, type.length, "multipart/", 10))
        return 0;
    const ParamSlot slots[] = {
        {"boundary", 8, &params->boundary},
        {"type", 4, &params->type},
        {"start", 5, &params->start},
        {"start-info", 10, &params->start_info},
    };
    read_params(value, length, slots, 4);
    return 1;
}

// ---- Status line ----

static int is_blank(char b) { return b == ' ' || b == '\t'; }
static int is_break(char b) { return b == '\r' || b == '\n'; }

// The status code on the line that holds "HTTP/" at version and ends at
// line_end, or -1; *reason and *reason_length get the reason phrase as
// offsets from text (left as they are when there is none).
static int read_status(const char *text, const char *line_end, const char *version,
                       int32_t *reason, int32_t *reason_length)
{
    const char *p = version;
    // For "HTTP/1.1 200 OK" alone in the text, the first loop stops at offset 8 and the second at
    // 9, where the code 200 is read. The reason phrase then gets offset 13 and length 2.
    while (p < line_end && !is_blank(*p))
        p++;
    while (p < line_end && is_blank(*p))
        p++;
    int64_t code;
    if (line_end - p < 3 || !Http_ParseDecimal(p, 3, &code))
        return -1;
    if (line_end - p > 3 && p[3] == ' ') {
        *reason = (int32_t)(p + 4 - text);
        *reason_length = (int32_t)(line_end - (p + 4));
    }
    return (int)code;
}

// Results are offsets and not pointers, because the text is unlocked before returning and the
// caller locks it again to use them.
int Http_SplitStatusLine(HandleString headers, int32_t *line_offset, int32_t *line_length,
                         int32_t *reason_offset, int32_t *reason_length)
{
    int32_t outs[4] = {0, 0, -1, 0};
    int code = -1;
    if (headers) {
        int32_t n = Http_HeaderTextLength(headers);
        const char *text = (const char *)Heap_Lock(headers);
        TextCursor c = {text, n, nullptr, 0};
        if (Scan_UntilStringNoCase(&c, "HTTP/", SCAN_STOP)) {
            const char *version = c.position;
            const char *line = version;
            // The match may lie inside a line, so the start is found by walking back to the
            // previous break or to the start of the text.
            while (line > text && !is_break(line[-1]))
                line--;
            const char *line_end = version;
            while (line_end < text + n && !is_break(*line_end))
                line_end++;
            // A line that runs into the end of the text without a break may be cut short, so it is
            // not parsed and the code stays -1.
            if (line_end < text + n) {
                code = read_status(text, line_end, version, &outs[2], &outs[3]);
                if (code >= 0) {
                    outs[0] = (int32_t)(line - text);
                    outs[1] = (int32_t)(line_end - line);
                } else {
                    outs[2] = -1;
                    outs[3] = 0;
                }
            }
        }
        Heap_Unlock(headers);
    }
    if (line_offset)
        *line_offset = outs[0];
    if (line_length)
        *line_length = outs[1];
    if (reason_offset)
        *reason_offset = outs[2];
    if (reason_length)
        *reason_length = outs[3];
    return code;
}

// ---- Unfolding ----

int Http_UnfoldHeaders(HandleString block, int32_t *length)
{
    int32_t n = *length;
    if (!block || n <= 0)
        return 0;
    // The text is rewritten in place: w never passes i, because a fold reads at least two bytes
    // and writes one. The block must have room for a NUL at index *length, since that byte is
    // written even when nothing was joined.
    char *text = (char *)Heap_Lock(block);
    int32_t w = 0;
    for (int32_t i = 0; i < n;) {
        // lb is the size of the line break at i: 2 for CR LF, 1 for a lone CR or LF, 0 for other
        // bytes. "A: 1", CR LF, two spaces and "2" make 9 bytes, which become the 6 bytes "A: 1
        // 2".
        int lb = text[i] == '\r' ? (i + 1 < n && text[i + 1] == '\n' ? 2 : 1) : text[i] == '\n' ? 1 : 0;
        if (lb && i + lb < n && is_blank(text[i + lb])) {
            i += lb;
            while (i < n && is_blank(text[i]))
                i++;
            text[w++] = ' ';
            continue;
        }
        text[w++] = text[i++];
    }
    text[w] = 0;
    Heap_Unlock(block);
    // Each fold shortens the text, so an equal length means that there was none and the block need
    // not be resized.
    if (w == n)
        return 0;
    *length = w;
    return Heap_ResizeHandle(block, (int64_t)w + 1) ? 0 : ST_NO_MEMORY;
}

// ---- Ranges ----

// A whole range of decimal digits, at most 0x7fffffff; -1 otherwise.
static int32_t whole_decimal(const char *p, int32_t n)
{
    int64_t value;
    return Http_ParseDecimal(p, n, &value) && value <= 0x7fffffff ? (int32_t)value : -1;
}

static int parse_range(const char *value, int32_t length, int32_t out[3])
{
    const char *p = value;
    int32_t n = length > 0 ? length : 0;
    Str_Trim(&p, &n);
    // A blank must follow the unit, so "bytes=0-99/100" is refused. The test n < 6 also guards the
    // read of p[5].
    if (!Str_StartsWithNoCase(p, n, "bytes", 5) || n < 6 || !is_blank(p[5]))
        return 0;
    p += 5;
    n -= 5;
    while (n > 0 && is_blank(*p))
        p++, n--;
    const char *slash = (const char *)Mem_FindByte(p, '/', n);
    if (!slash)
        return 0;
    const char *total = slash + 1;
    int32_t total_length = (int32_t)(p + n - total);
    int32_t range_length = (int32_t)(slash - p);
    // The total is read before the range, and out may be partly filled when a later test fails;
    // Http_ParseContentRange resets it then. A total of 0 is refused along with unreadable ones,
    // which come back as -1.
    if (total_length == 1 && *total == '*')
        out[2] = -1;
    else if ((out[2] = whole_decimal(total, total_length)) < 1)
        return 0;
    if (range_length == 1 && *p == '*') {
        out[0] = out[1] = -1;
        return 1;
    }
    const char *dash = (const char *)Mem_FindByte(p, '-', range_length);
    if (!dash)
        return 0;
    // Both numbers must be digits only, so blanks around the dash make the range invalid.
    // "0-499/1234" gives 0, 499 and 1234.
    out[0] = whole_decimal(p, (int32_t)(dash - p));
    out[1] = whole_decimal(dash + 1, (int32_t)(slash - dash - 1));
    // An unreadable last is -1 and so less than any accepted first, which lets the second test
    // catch it too.
    if (out[0] < 0 || out[1] < out[0])
        return 0;
    return out[2] < 0 || out[1] <= out[2];
}

int Http_ParseContentRange(const char *value, int32_t length, int32_t *first, int32_t *last,
                           int32_t *total)
{
    int32_t out[3] = {-1, -1, -1};
    int ok = value && parse_range(value, length, out);
    if (!ok)
        out[0] = out[1] = out[2] = -1;
    *first = out[0];
    *last = out[1];
    *total = out[2];
    return ok;
}

int Http_CheckRangeResponse(HandleString headers, int status, int32_t fallback, int32_t *length)
{
    *length = fallback;
    if (!headers)
        return ST_NOT_FOUND;
    int32_t n = Http_HeaderTextLength(headers);
    const char *text = (const char *)Heap_Lock(headers);
    HeaderCursor c = {text, n, nullptr, 0, nullptr, 0};
    // The null name makes HEADER_CONTENT_RANGE act as the table index. Only the first such header
    // in the block is looked at.
    int found = Http_GetHeaderValue(&c, nullptr, HEADER_CONTENT_RANGE);
    int32_t first = -1, last = -1, total = -1;
    int valid = found && Http_ParseContentRange(c.value, c.value_length, &first, &last, &total);
    // c.value points into the locked text, so the value is parsed before the unlock; only plain
    // numbers are used afterwards.
    Heap_Unlock(headers);
    if (!found)
        return ST_NOT_FOUND;
    if (!valid)
        return ST_INVALID;
    if (status == 206 && first < 0)
        return ST_INVALID;
    *length = total;
    return 0;
}
