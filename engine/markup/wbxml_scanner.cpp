// wbxml_scanner.cpp: the WBXML header and body tokens.
//
// Every reader here works on a WbxmlCursor and reports 0 read, 1 the bytes
// end first, -1 malformed; a step that does not complete leaves the
// tokenizer's read position where it was, so that it runs again on more
// bytes. The only state a repeated step may have set already is idempotent
// (the version, the identifier and the charset of a header read twice, a
// code page switched to the same page again).
#include "engine/markup/wbxml_scanner.h"

#include <cstring>

#include "engine/base/strings.h"
#include "engine/base/text_scan.h"
#include "engine/markup/scanner.h"

enum : int { READ_OK = 0, READ_MORE = 1, READ_BAD = -1, READ_END = 2 };

// ---- Tables ----------------------------------------------------------------------------

static const char *const kPublicIds[WBXML_PUBLIC_ID_COUNT] = {
    "-//WAPFORUM//DTD WML 1.0//EN",    "-//WAPFORUM//DTD WTA 1.0//EN",
    "-//WAPFORUM//DTD WML 1.1//EN",    "-//WAPFORUM//DTD SI 1.0//EN",
    "-//WAPFORUM//DTD SL 1.0//EN",     "-//WAPFORUM//DTD CO 1.0//EN",
    "-//WAPFORUM//DTD CHANNEL 1.1//EN", "-//WAPFORUM//DTD WML 1.2//EN",
    "-//WAPFORUM//DTD WML 1.3//EN",    "-//WAPFORUM//DTD PROV 1.0//EN",
    "-//WAPFORUM//DTD WTA-WML 1.2//EN", "-//WAPFORUM//DTD EMN 1.0//EN",
    "-//OMA//DTD DRMREL 1.0//EN",
};

// The IANA MIBenum of every CharsetId, in the order of the charset table;
// 0 where a charset has none.
static const uint16_t kMibOfCharset[CHARSET_COUNT] = {
    3, 17, 18, 39, 4, 111, 2252, 38, 36, 2025, 113, 114, 2026, 7, 2257, 5, 2250, 8, 2251, 2084,
    10, 2253, 13, 6, 0, 12, 2254, 9, 2256, 11, 85, 2255, 106, 1013, 1014, 1000, 0, 1001, 0,
};

const char *Wbxml_PublicId(int32_t index, int32_t *length)
{
    if (index < 0 || index >= WBXML_PUBLIC_ID_COUNT)
        return nullptr;
    *length = (int32_t)std::strlen(kPublicIds[index]);
    return kPublicIds[index];
}

CharsetId Wbxml_CharsetOfMib(uint32_t mib)
{
    if (mib == 0)
        return CHARSET_NONE;
    for (CharsetId id = 0; id < CHARSET_COUNT; id++)
        if (kMibOfCharset[id] == mib)
            return id;
    return CHARSET_NONE;
}

int32_t Wbxml_TerminatorOf(CharsetId charset)
{
    if (charset < 0 || charset >= CHARSET_COUNT)
        return 1;
    int32_t unit = Charset_Descriptor(charset)->code_unit;
    return unit == 2 || unit == 4 ? unit : 1;
}

// ---- Readers ---------------------------------------------------------------------------------

int Wbxml_ReadMbUInt(WbxmlCursor *cursor, uint32_t *value)
{
    int32_t n = cursor->remaining < WBXML_MAX_MB_BYTES ? cursor->remaining : WBXML_MAX_MB_BYTES;
    int32_t used = Num_ReadMultiByteUInt(cursor->position, n, value);
    if (used < 0)
        return n == WBXML_MAX_MB_BYTES ? -1 : 0;
    cursor->position += used;
    cursor->remaining -= used;
    return 1;
}

// Reader results of Wbxml_ReadMbUInt mapped onto READ_*.
static int read_mb(WbxmlCursor *cursor, uint32_t *value)
{
    int r = Wbxml_ReadMbUInt(cursor, value);
    return r == 1 ? READ_OK : r == 0 ? READ_MORE : READ_BAD;
}

// The bytes up to a zero terminator of `width` bytes on a character
// boundary: their count, or -1 when the bytes end first.
static int32_t terminated_length(const uint8_t *bytes, int32_t n, int32_t width)
{
    for (int32_t i = 0; i + width <= n; i += width) {
        int32_t k = 0;
        while (k < width && bytes[i + k] == 0)
            k++;
        if (k == width)
            return i;
    }
    return -1;
}

// An inline string at the cursor: its text, the terminator consumed.
static int read_inline(WbxmlCursor *cursor, int32_t terminator, WbxmlToken *out)
{
    int32_t n = terminated_length(cursor->position, cursor->remaining, terminator);
    if (n < 0)
        return READ_MORE;
    out->data = (const char *)cursor->position;
    out->data_length = n;
    cursor->position += n + terminator;
    cursor->remaining -= n + terminator;
    return READ_OK;
}

// `count` bytes at the cursor as the token's data.
static int read_bytes(WbxmlCursor *cursor, uint32_t count, WbxmlToken *out)
{
    if ((int64_t)count > (int64_t)cursor->remaining)
        return READ_MORE;
    out->data = (const char *)cursor->position;
    out->data_length = (int32_t)count;
    cursor->position += count;
    cursor->remaining -= (int32_t)count;
    return READ_OK;
}

static int is_extension(uint8_t b)
{
    uint8_t low = b & 0x3F;
    return (b & 0xC0) != 0 && low <= 2;   // 0x40-0x42, 0x80-0x82, 0xC0-0xC2
}

// An extension token (the byte already taken): EXT_I with its string,
// EXT_T with its integer, EXT_n alone.
static int read_extension(WbxmlCursor *cursor, uint8_t b, int32_t page, int32_t terminator,
                          WbxmlToken *out)
{
    out->page = page;
    out->code = b & 0x0F;
    switch (b & 0xC0) {
    case 0x40: out->type = WBXML_EXT_I; return read_inline(cursor, terminator, out);
    case 0x80: out->type = WBXML_EXT_T; return read_mb(cursor, &out->value);
    default: out->type = WBXML_EXT; out->value = b; return READ_OK;
    }
}

// Code page switches at the cursor (each 0x00 and its page byte).
static int read_switches(WbxmlCursor *cursor, int32_t *page)
{
    while (cursor->remaining >= 1 && cursor->position[0] == WBXML_SWITCH_PAGE) {
        if (cursor->remaining < 2)
            return READ_MORE;
        *page = cursor->position[1];
        cursor->position += 2;
        cursor->remaining -= 2;
    }
    return cursor->remaining >= 1 ? READ_OK : READ_MORE;
}

// Wbxml_NextAttrToken with READ_END for an END at the cursor (left there).
static int next_attr_token(WbxmlCursor *cursor, int32_t terminator, int32_t *attr_page, WbxmlToken *out)
{
    WbxmlCursor c = *cursor;
    int32_t page = *attr_page;
    int r = read_switches(&c, &page);
    if (r != READ_OK)
        return r;
    const uint8_t *start = c.position;
    uint8_t b = *c.position;
    if (b == WBXML_BYTE_END) {
        *attr_page = page;
        *cursor = c;
        return READ_END;
    }
    c.position++;
    c.remaining--;
    out->page = page;
    switch (b) {
    case WBXML_BYTE_ENTITY: out->type = WBXML_ENTITY; r = read_mb(&c, &out->value); break;
    case WBXML_BYTE_STR_I: out->type = WBXML_STR_I; r = read_inline(&c, terminator, out); break;
    case WBXML_BYTE_STR_T: out->type = WBXML_STR_T; r = read_mb(&c, &out->value); break;
    case WBXML_BYTE_OPAQUE: {
        uint32_t count = 0;
        out->type = WBXML_OPAQUE;
        r = read_mb(&c, &count);
        if (r == READ_OK)
            r = read_bytes(&c, count, out);
        break;
    }
    case WBXML_BYTE_LITERAL: out->type = WBXML_LITERAL_ATTR; r = read_mb(&c, &out->value); break;
    default:
        if (is_extension(b)) {
            r = read_extension(&c, b, page, terminator, out);
        } else {
            out->type = b < 128 ? WBXML_ATTR_START : WBXML_ATTR_VALUE;
            out->code = b;
        }
        break;
    }
    if (r != READ_OK)
        return r;
    out->start = (const char *)start;
    out->length = (int32_t)(c.position - start);
    *attr_page = page;
    *cursor = c;
    return READ_OK;
}

int32_t Wbxml_NextAttrToken(WbxmlCursor *cursor, CharsetId charset, int32_t terminator,
                            int32_t tag_page, int32_t *attr_page, WbxmlToken *out)
{
    (void)charset;
    (void)tag_page;
    int r = next_attr_token(cursor, terminator, attr_page, out);
    return r == READ_END ? READ_BAD : r;   // END belongs to the list, not to a token of it
}

// Passes over attribute tokens up to the next END: the range before it to
// *data; the cursor moves past the END and the attribute page follows the
// switches on the way.
static int pass_attributes(WbxmlCursor *cursor, int32_t terminator, int32_t *attr_page, WbxmlToken *out)
{
    WbxmlCursor c = *cursor;
    int32_t page = *attr_page;
    WbxmlToken scratch;
    for (;;) {
        std::memset(&scratch, 0, sizeof scratch);
        int r = next_attr_token(&c, terminator, &page, &scratch);
        if (r == READ_END)
            break;
        if (r != READ_OK)
            return r;
    }
    out->data = (const char *)cursor->position;
    out->data_length = (int32_t)(c.position - cursor->position);
    c.position++;   // the END
    c.remaining--;
    *attr_page = page;
    *cursor = c;
    return READ_OK;
}

int Wbxml_TableString(WbxmlStringTable *table, uint32_t offset, WbxmlRange *out)
{
    if (!table->handle || (int64_t)offset >= (int64_t)table->length)
        return 0;
    const uint8_t *base = (const uint8_t *)Heap_Lock(table->handle);
    int32_t left = table->length - (int32_t)offset;
    int32_t n = terminated_length(base + offset, left, table->terminator);
    out->text = (const char *)base + offset;
    out->length = n < 0 ? left : n;
    return 1;
}

void Wbxml_UnlockTable(WbxmlStringTable *table)
{
    if (table->handle)
        Heap_Unlock(table->handle);
}

// ---- The header --------------------------------------------------------------------------------

// Interns the identifier text (an empty one too); 0 out of memory.
static int set_public_id(WbxmlTokenizer *z, const char *text, int32_t length)
{
    z->public_id = Atom_Intern(text ? text : "", text ? length : 0, 0);
    return z->public_id != nullptr;
}

// The header from the cursor. READ_OK, READ_MORE, READ_BAD or 3 (out of memory).
static int read_header(WbxmlTokenizer *z, WbxmlCursor *c)
{
    if (c->remaining < 1)
        return READ_MORE;
    uint8_t version = *c->position;
    c->position++;
    c->remaining--;
    if (z->version_major == -1) {
        z->version_major = (version >> 4) + 1;
        z->version_minor = version & 0x0F;
    }
    uint32_t code = 0, index = 0, mib = 0, table_length = 0;
    int r = read_mb(c, &code);
    if (r == READ_OK && code == 0)
        r = read_mb(c, &index);
    if (r != READ_OK)
        return r;
    if (code != 0 && !z->public_id) {
        int32_t length = 0;
        const char *text = Wbxml_PublicId((int32_t)code - 2, &length);
        if (!set_public_id(z, text, length))
            return STEP_STOP;
    }
    if (version != 0) {   // WBXML 1.0 has no charset field
        r = read_mb(c, &mib);
        if (r != READ_OK)
            return r;
        if (z->charset == WBXML_CHARSET_NOT_GIVEN)
            z->charset = Wbxml_CharsetOfMib(mib);
    }
    z->terminator = Wbxml_TerminatorOf(z->charset);
    r = read_mb(c, &table_length);
    if (r != READ_OK)
        return r;
    if ((int64_t)table_length > (int64_t)c->remaining)
        return READ_MORE;
    if (table_length > 0 && !z->strings.handle) {
        z->strings.handle = HStr_Create((const char *)c->position, (int32_t)table_length);
        if (!z->strings.handle)
            return STEP_STOP;
    }
    z->strings.length = (int32_t)table_length;
    z->strings.charset = z->charset;
    z->strings.terminator = z->terminator;
    c->position += table_length;
    c->remaining -= (int32_t)table_length;
    if (code == 0 && !z->public_id) {
        WbxmlRange s = {nullptr, 0};
        int locked = Wbxml_TableString(&z->strings, index, &s);
        // The identifier is copied out of the locked table before it unlocks.
        int ok = set_public_id(z, s.text, s.length);
        if (locked)
            Wbxml_UnlockTable(&z->strings);
        if (!ok)
            return STEP_STOP;
    }
    z->token.type = WBXML_HEADER;
    return READ_OK;
}

// ---- Body tokens ---------------------------------------------------------------------------------

static int read_body_token(WbxmlTokenizer *z, WbxmlCursor *c)
{
    WbxmlToken *t = &z->token;
    int32_t tag_page = z->tag_page;
    int r = read_switches(c, &tag_page);
    if (r != READ_OK)
        return r;
    uint8_t b = *c->position;
    c->position++;
    c->remaining--;
    switch (b) {
    case WBXML_BYTE_END: t->type = WBXML_END; break;
    case WBXML_BYTE_ENTITY: t->type = WBXML_ENTITY; r = read_mb(c, &t->value); break;
    case WBXML_BYTE_STR_I: t->type = WBXML_STR_I; r = read_inline(c, z->terminator, t); break;
    case WBXML_BYTE_STR_T: t->type = WBXML_STR_T; r = read_mb(c, &t->value); break;
    case WBXML_BYTE_PI: {
        int32_t attr_page = z->attr_page;
        t->type = WBXML_PI;
        t->attr_page = attr_page;
        r = pass_attributes(c, z->terminator, &attr_page, t);
        if (r == READ_OK)
            z->attr_page = attr_page;
        break;
    }
    case WBXML_BYTE_OPAQUE: {
        uint32_t count = 0;
        t->type = WBXML_OPAQUE;
        r = read_mb(c, &count);
        if (r == READ_OK)
            r = read_bytes(c, count, t);
        break;
    }
    default:
        if (is_extension(b)) {
            r = read_extension(c, b, tag_page, z->terminator, t);
            break;
        }
        t->code = b & WBXML_TAG_CODE;
        t->page = tag_page;
        t->attr_page = z->attr_page;
        t->has_content = (b & WBXML_TAG_CONTENT) != 0;
        t->type = WBXML_TAG;
        if (t->code == WBXML_BYTE_LITERAL) {
            t->type = WBXML_LITERAL_TAG;
            r = read_mb(c, &t->value);
        }
        t->data = (const char *)c->position;
        t->data_length = 0;
        if (r == READ_OK && (b & WBXML_TAG_ATTRIBUTES)) {
            int32_t attr_page = z->attr_page;
            r = pass_attributes(c, z->terminator, &attr_page, t);
            if (r == READ_OK)
                z->attr_page = attr_page;
        }
        break;
    }
    if (r == READ_OK)
        z->tag_page = tag_page;
    return r;
}

// ---- The token table ------------------------------------------------------------------------------

ScannerToken *WbxmlScan_CurrentToken(void *tokenizer)
{
    return (ScannerToken *)&((WbxmlTokenizer *)tokenizer)->token;
}

void WbxmlScan_ResetToken(void *tokenizer, int32_t, int32_t)
{
    WbxmlToken *t = &((WbxmlTokenizer *)tokenizer)->token;
    std::memset(t, 0, sizeof *t);
    t->type = WBXML_TOKEN_NONE;
    t->tag = -1;
}

int32_t WbxmlScan_Step(void *tokenizer, MarkupScannerDriver *driver)
{
    WbxmlTokenizer *z = (WbxmlTokenizer *)tokenizer;
    TextWindow *w = Scanner_Window(driver);
    const uint8_t *start = (const uint8_t *)w->text + w->position;
    int32_t available = w->end - w->position;
    WbxmlCursor c = {start, available};
    int32_t tag = z->token.tag;
    WbxmlScan_ResetToken(z, 0, 0);
    z->token.tag = tag;
    int r = (z->options & WBXML_HEADER_PENDING) ? read_header(z, &c) : read_body_token(z, &c);
    if (r == STEP_STOP)
        return STEP_STOP;
    z->token.start = (const char *)start;
    if (r == READ_OK) {
        z->token.length = (int32_t)(c.position - start);
        if (z->token.type == WBXML_HEADER)
            z->options &= ~WBXML_HEADER_PENDING;
        return STEP_READY;
    }
    if (r == READ_MORE && !driver->final) {
        z->token.length = 0;
        return STEP_MORE;
    }
    // The input ended inside the token, or the bytes cannot be WBXML.
    z->token.type = WBXML_TOKEN_NONE;
    z->token.length = available;
    return STEP_ERROR_STOP;
}

int32_t WbxmlScan_Init(void *tokenizer, const ScannerTokenTable *table)
{
    WbxmlTokenizer *z = (WbxmlTokenizer *)tokenizer;
    std::memset(z, 0, sizeof *z);
    z->table = table;
    z->options = WBXML_HEADER_PENDING;
    z->version_major = z->version_minor = -1;
    z->charset = WBXML_CHARSET_NOT_GIVEN;
    z->terminator = 1;
    z->strings.charset = CHARSET_NONE;
    z->strings.terminator = 1;
    WbxmlScan_ResetToken(z, 0, 0);
    return 1;
}

void WbxmlScan_Free(void *tokenizer)
{
    WbxmlTokenizer *z = (WbxmlTokenizer *)tokenizer;
    if (z->public_id)
        Atom_AddRef(z->public_id, -1);
    z->public_id = nullptr;
    if (z->strings.handle)
        Heap_FreeHandleAndBlock(z->strings.handle);
    z->strings.handle = nullptr;
    z->strings.length = 0;
}

void WbxmlScan_MakeTable(ScannerTokenTable *table)
{
    *table = ScannerTokenTable{(int32_t)sizeof(WbxmlTokenizer), WbxmlScan_CurrentToken, WbxmlScan_Step,
                               WbxmlScan_ResetToken, WbxmlScan_Init, WbxmlScan_Free, 0};
}

static_assert(offsetof(WbxmlToken, type) == offsetof(ScannerToken, kind) &&
              offsetof(WbxmlToken, tag) == offsetof(ScannerToken, user) &&
              offsetof(WbxmlToken, start) == offsetof(ScannerToken, text) &&
              offsetof(WbxmlToken, length) == offsetof(ScannerToken, length),
              "a WbxmlToken begins with a ScannerToken");
