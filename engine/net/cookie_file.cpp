// cookie_file.cpp: writing a cookie as a cookie-file line and reading the
// lines back into the jar (format in cookie_file.h). A bad line costs only
// itself: reading goes on with the next one.
#include "cookie_file.h"

#include "engine/base/status.h"
#include "engine/base/text_scan.h"

static const char EXPIRY_FORMAT[] = "%d %b %Y %H:%M:%S GMT";

static int append_field(HandleString s, StrBuf *b, HandleString text, int32_t length, int tab)
{
    if (!StrBuf_Reserve(s, b, length + 1))
        return 0;
    Mem_Copy(b->data + b->length, text->block, length);  // read after the growth
    b->length += length;
    b->data[b->length++] = tab ? '\t' : '\n';
    return 1;
}

static HandleString format_line(const Cookie *c)
{
    DateFields fields;
    Date_ToFields(&c->expiry, &fields);
    char expiry[64];
    size_t expiry_length = Date_Format(expiry, sizeof expiry, EXPIRY_FORMAT, &fields);
    HandleString s = HStr_Create(nullptr, 0);
    if (!s)
        return nullptr;
    StrBuf b;
    StrBuf_Begin(s, &b);
    int ok = append_field(s, &b, c->domain, c->domain_length, 1) &&
             append_field(s, &b, c->path, c->path_length, 1) &&
             StrBuf_AppendInt(s, &b, (int32_t)(c->flags & COOKIE_STORED_FLAGS)) &&
             StrBuf_AppendByte(s, &b, '\t') &&
             StrBuf_AppendBytes(s, &b, expiry, (int32_t)expiry_length) &&
             StrBuf_AppendByte(s, &b, '\t') &&
             append_field(s, &b, c->name, c->name_length, 1) &&
             append_field(s, &b, c->value, c->value_length, 0);
    StrBuf_End(s, &b);
    if (!ok) {
        Heap_FreeHandleAndBlock(s);
        return nullptr;
    }
    return s;
}

int Cookie_FormatLine(const DateTime *now, Cookie **cursor, HandleString *line)
{
    const Cookie *c = *cursor;
    *line = nullptr;
    int written = (c->flags & COOKIE_HAS_EXPIRY) &&
                  !(now && Date_Compare(&c->expiry, now, DATE_LESS_EQUAL));
    if (written) {
        *line = format_line(c);
        if (!*line)
            return ST_NO_MEMORY;
    }
    *cursor = c->next;
    return 0;
}

// The flags field: decimal digits only. 1 and the value, or 0.
static int read_flags(CookieText t, uint32_t *flags)
{
    if (t.length <= 0 || t.length > 9)
        return 0;
    uint32_t n = 0;
    for (int32_t i = 0; i < t.length; i++) {
        if (!Char_Is((uint8_t)t.text[i], CC_DIGIT))
            return 0;
        n = n * 10 + (uint32_t)(t.text[i] - '0');
    }
    *flags = n;
    return 1;
}

// Stores the cookie of one line (without its LF): Cookie_Store's result,
// or -8 for a malformed line.
static int read_line(CookieJar *jar, const char *line, int32_t length, const DateTime *now)
{
    CookieText field[5];
    const char *p = line;
    const char *end = line + length;
    for (CookieText &f : field) {
        const char *tab = (const char *)Mem_FindByte(p, '\t', (int32_t)(end - p));
        if (!tab)
            return ST_INVALID;
        f = CookieText{p, (int32_t)(tab - p)};
        p = tab + 1;
    }
    ParsedCookie c{};
    if (!read_flags(field[2], &c.flags) ||
        !Date_Parse(field[3].text, (size_t)field[3].length, 6, &c.expiry))
        return ST_INVALID;
    c.flags &= COOKIE_STORED_FLAGS;
    c.domain = field[0];
    c.path = field[1];
    c.name = field[4];
    c.value = CookieText{p, (int32_t)(end - p)};
    if (!(c.flags & COOKIE_PATH_ATTR)) {
        while (c.path.length > 0 && c.path.text[c.path.length - 1] != '/')
            c.path.length--;
        if (c.path.length == 0)
            c.path = field[1];   // no "/" at all: kept as written
    }
    return Cookie_Store(jar, &c, now);
}

int Cookie_ReadFileLines(CookieJar *jar, const char *text, int32_t length)
{
    if (length <= 0)
        return 1;
    DateTime now;
    const DateTime *clock = Date_Now(&now) ? &now : nullptr;
    const char *p = text;
    const char *end = text + length;
    while (p < end) {
        const char *lf = (const char *)Mem_FindByte(p, '\n', (int32_t)(end - p));
        if (!lf)
            break;
        if (read_line(jar, p, (int32_t)(lf - p), clock) == ST_NO_MEMORY)
            return 0;
        p = lf + 1;
    }
    return 1;
}
