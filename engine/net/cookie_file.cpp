// cookie_file.cpp: writing a cookie as a cookie-file line, reading the
// lines back into the jar, and the cookie file itself (format in
// cookie_file.h). A bad line costs only itself: reading goes on with the
// next one.
#include "cookie_file.h"

#include "engine/base/status.h"
#include "engine/base/text_scan.h"
#include "engine/net/host_net.h"

// Turns cookies that have an expiry into text lines and back, and keeps those lines in a file that
// is replaced as a whole. Saving walks the jar from its front, joins the lines behind the mark,
// writes them under a temporary name and renames that over the old file. Loading checks size and
// mark first, then hands the rest to the line reader, which passes each well-formed line to
// Cookie_Store. Because saving runs front to back and Cookie_Store appends at the end, the
// least-recently-used order survives a save and a load into an empty jar.
static const char EXPIRY_FORMAT[] = "%d %b %Y %H:%M:%S GMT";

// Appends one stored text and its separator: a TAB, or the closing LF when tab is 0. The single
// reservation of length + 1 covers both, so the separator needs no check of its own.
static int append_field(HandleString s, StrBuf *b, HandleString text, int32_t length, int tab)
{
    if (!StrBuf_Reserve(s, b, length + 1))
        return 0;
    Mem_Copy(b->data + b->length, text->block, length);  // read after the growth
    b->length += length;
    b->data[b->length++] = tab ? '\t' : '\n';
    return 1;
}

// Builds the six fields in the order read_line expects. The && chain stops at the first append
// that fails, and the half-built text is then freed, so a caller gets a whole line or null.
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
    // Ends the buffer on the failure path too, before the handle is freed.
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
    // An expiry equal to now already counts as expired. With a null now, every cookie that has an
    // expiry is written.
    int written = (c->flags & COOKIE_HAS_EXPIRY) &&
                  !(now && Date_Compare(&c->expiry, now, DATE_LESS_EQUAL));
    if (written) {
        *line = format_line(c);
        // Returning before the cursor moves leaves it on the cookie that failed, so a caller must
        // stop or retry.
        if (!*line)
            return ST_NO_MEMORY;
    }
    *cursor = c->next;
    return 0;
}

// The flags field: decimal digits only. 1 and the value, or 0.
static int read_flags(CookieText t, uint32_t *flags)
{
    // Nine digits at most keep the value at 999999999 or below, so the sum in n cannot wrap 32
    // bits.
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
    // Each of the five leading fields must end in a TAB. What follows the fifth TAB is the value,
    // so TABs inside it survive.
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
    // Drops bits that are not stored flags, which jar_check would reject on a listed cookie.
    c.flags &= COOKIE_STORED_FLAGS;
    c.domain = field[0];
    c.path = field[1];
    c.name = field[4];
    c.value = CookieText{p, (int32_t)(end - p)};
    // A path that came from no Path attribute is cut back after its last "/", as set_from_header
    // does for a default path: "/shop/cart" becomes "/shop/", while "/shop/" stays.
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
    // Without a clock, Cookie_Store drops nothing as expired, and for a duplicate it keeps the
    // stored cookie if that one lives longer or has no expiry.
    const DateTime *clock = Date_Now(&now) ? &now : nullptr;
    const char *p = text;
    const char *end = text + length;
    while (p < end) {
        const char *lf = (const char *)Mem_FindByte(p, '\n', (int32_t)(end - p));
        if (!lf)
            break;
        // Only lack of memory ends the reading; a malformed or refused line falls through to the
        // next.
        if (read_line(jar, p, (int32_t)(lf - p), clock) == ST_NO_MEMORY)
            return 0;
        p = lf + 1;
    }
    return 1;
}

// ---- The cookie file -----------------------------------------------------------

// The mark and every lasting cookie's line in one new text, or 0.
static HandleString file_text(CookieJar *jar, const DateTime *now)
{
    HandleString text = HStr_Create(COOKIE_FILE_MARK, COOKIE_FILE_MARK_LENGTH);
    // Cookie_FormatLine advances c itself. When it fails c stays put, and the loop ends because
    // text has become null.
    for (Cookie *c = jar->first; c && text;) {
        HandleString line = nullptr;
        int ok = Cookie_FormatLine(now, &c, &line) == 0;
        if (ok && line) {
            const char *bytes = static_cast<const char *>(Heap_Lock(line));
            ok = HStr_Append(text, bytes, Str_Length(bytes));
            Heap_Unlock(line);
        }
        Heap_FreeHandleAndBlock(line);
        if (!ok) {
            Heap_FreeHandleAndBlock(text);
            text = nullptr;
        }
    }
    return text;
}

// Writes every byte to the open file and flushes it: 1, or 0.
static int write_flushed(const HostFiles *files, HostFile file, const char *bytes, int32_t length)
{
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped; a count
    // of 0 is a failure, which also prevents endless looping.
    while (length > 0) {
        int32_t written = files->write(files->ctx, file, bytes, length);
        if (written <= 0)
            return 0;
        bytes += written;
        length -= written;
    }
    return files->flush(files->ctx, file) == 0;
}

int Cookie_SaveFile(CookieJar *jar, const DateTime *now, const char *path)
{
    const HostFiles *files = &HostFileServices;
    if (!path || !HostFiles_Complete(files))
        return 0;
    HandleString text = file_text(jar, now);
    HandleString temporary = HStr_Create(path, Str_Length(path));
    // The suffix goes on the full path, so "cookies" is written as "cookies.new" beside it; the -
    // 1 leaves out the literal's closing NUL.
    int ok = text && temporary &&
             HStr_Append(temporary, COOKIE_FILE_TEMP_SUFFIX, (int32_t)sizeof COOKIE_FILE_TEMP_SUFFIX - 1);
    if (ok) {
        const char *temp_path = static_cast<const char *>(Heap_Lock(temporary));
        (void)files->remove(files->ctx, temp_path);   // never written through what held the name
        // FILE_CREATE_NEW needs the name to be free, hence the removal just before.
        HostFile file = files->open(files->ctx, temp_path,
                                    FILE_MODE_WRITE | FILE_CREATE_NEW | FILE_PRIVATE | FILE_NO_FOLLOW);
        ok = file >= 0;
        if (ok) {
            const char *bytes = static_cast<const char *>(Heap_Lock(text));
            ok = write_flushed(files, file, bytes, Str_Length(bytes));
            Heap_Unlock(text);
            files->close(files->ctx, file);
            // Renaming comes last, after the flush and the close, and is skipped if writing
            // failed; the old file is untouched until then.
            ok = ok && files->rename(files->ctx, temp_path, path) == 0;
            if (!ok)
                (void)files->remove(files->ctx, temp_path);
        }
        // Unlocked only here because temp_path points into this block and the rename and clean-up
        // above still use it.
        Heap_Unlock(temporary);
    }
    Heap_FreeHandleAndBlock(text);
    Heap_FreeHandleAndBlock(temporary);
    return ok;
}

// Reads the whole open file, when it is a cookie file of a length that
// may be read, into a new block: 1 with the block and length; -1; 0.
static int read_file(const HostFiles *files, HostFile file, HeapHandle *block_out, int32_t *length_out)
{
    int64_t size = files->size(files->ctx, file);
    // Checked before allocating. The bounds, 9 bytes to 16 MiB, also make the later casts of size
    // to 32 bits lossless, and a negative size is turned away here.
    if (size < COOKIE_FILE_MARK_LENGTH || size > COOKIE_FILE_LIMIT)
        return -1;
    HeapHandle block = Heap_AllocHandle(size, 0);
    if (!block)
        return 0;
    char *at = static_cast<char *>(Heap_Lock(block));
    int32_t done = 0;
    while (done < size) {
        int32_t got = files->read(files->ctx, file, at + done, (int32_t)size - done);
        if (got <= 0)
            break;
        done += got;
    }
    // Testing done first means the mark is compared only when all bytes arrived; a file that came
    // up short is refused like one without the mark.
    int marked = done == size && Mem_Compare(at, COOKIE_FILE_MARK, COOKIE_FILE_MARK_LENGTH) == 0;
    Heap_Unlock(block);
    if (!marked) {
        Heap_FreeHandleAndBlock(block);
        return -1;
    }
    *block_out = block;
    *length_out = (int32_t)size;
    return 1;
}

int Cookie_LoadFile(CookieJar *jar, const char *path)
{
    const HostFiles *files = &HostFileServices;
    if (!path || !HostFiles_Complete(files))
        return -1;
    HostFile file = files->open(files->ctx, path, FILE_MODE_READ | FILE_OPEN_EXISTING | FILE_NO_FOLLOW);
    if (file < 0)
        return 1;   // no cookie file yet
    HeapHandle block = nullptr;
    int32_t length = 0;
    int status = read_file(files, file, &block, &length);
    files->close(files->ctx, file);
    if (status != 1)
        return status;
    // The block stays locked through the whole parse, since the parsed fields point straight into
    // it until Cookie_Store copies them. A file holding just the mark leaves length 0, which reads
    // as success.
    const char *text = static_cast<const char *>(Heap_Lock(block));
    status = Cookie_ReadFileLines(jar, text + COOKIE_FILE_MARK_LENGTH, length - COOKIE_FILE_MARK_LENGTH);
    Heap_Unlock(block);
    Heap_FreeHandleAndBlock(block);
    return status;
}
