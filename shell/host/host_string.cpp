// host_string.cpp: CHostString and the conversions, on glibc's iconv.
#include "shell/host/host_string.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/base/charset.h"
#include "engine/base/handle_heap.h"

namespace {

// Turns text in the engine's charsets into the shell's UTF-16 through iconv, and UTF-16 back into
// UTF-8 by hand. Each converted buffer is a malloc block handed to a list, which owns it until
// FreeConvBuffers. CHostString copies its decoded text into a QString, so it does not depend on
// those buffers afterwards. Its live count governs the shared list: the first instance creates it
// and the last one frees it with its buffers, so an instance has to exist before anything is
// decoded onto that list. The count and the list are plain globals without a lock.
int32_t live_instances;
ConvBufferList *shared_list;

// iconv's name for every CharsetId, in id order.
const char *const IconvNames[CHARSET_COUNT] = {
    "US-ASCII",    "SHIFT_JIS",   "EUC-JP",      "ISO-2022-JP", "ISO-8859-1",  "ISO-8859-15",
    "CP1252",      "EUC-KR",      "CP949",       "GB2312",      "GBK",         "GB18030",
    "BIG5",        "ISO-8859-4",  "CP1257",      "ISO-8859-2",  "CP1250",      "ISO-8859-5",
    "CP1251",      "KOI8-R",      "ISO-8859-7",  "CP1253",      "ISO-8859-10", "ISO-8859-3",
    "CP874",       "ISO-8859-9",  "CP1254",      "ISO-8859-6",  "CP1256",      "ISO-8859-8",
    "ISO-8859-8",  "CP1255",      "UTF-8",       "UTF-16BE",    "UTF-16LE",    "UCS-2BE",
    "UCS-2LE",     "UCS-4BE",     "UCS-4LE",
};

// Takes over the block either way: the list frees it later, or, when push_back throws, it is freed
// here, so a caller that gets null has nothing left to release.
void *record(ConvBufferList *list, void *block)
{
    if (!block)
        return nullptr;
    try {
        list->blocks.push_back(block);
    } catch (...) {
        std::free(block);
        return nullptr;
    }
    return block;
}

// Appends one code point as UTF-8.
char *put_utf8(char *out, uint32_t c)
{
    if (c < 0x80) {
        *out++ = (char)c;
    } else if (c < 0x800) {
        *out++ = (char)(0xC0 | (c >> 6));
        *out++ = (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = (char)(0xE0 | (c >> 12));
        *out++ = (char)(0x80 | ((c >> 6) & 0x3F));
        *out++ = (char)(0x80 | (c & 0x3F));
    } else {
        *out++ = (char)(0xF0 | (c >> 18));
        *out++ = (char)(0x80 | ((c >> 12) & 0x3F));
        *out++ = (char)(0x80 | ((c >> 6) & 0x3F));
        *out++ = (char)(0x80 | (c & 0x3F));
    }
    return out;
}

}  // namespace

ConvBufferList *HostString_SharedList() { return shared_list; }

char *ConvertToUtf8(ConvBufferList *list, const char16_t *wide)
{
    if (!list)
        return nullptr;
    size_t units = 0;
    if (wide)
        while (wide[units])
            units++;
    // Three bytes a unit at most (a pair's two units give four).
    char *text = (char *)std::calloc(units * 3 + 1, 1);
    if (!text)
        return nullptr;
    char *out = text;
    for (size_t i = 0; i < units; i++) {
        uint32_t c = wide[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which put_utf8
            // writes as F0 9F 98 80. The extra step of i passes over the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            i++;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        out = put_utf8(out, c);
    }
    return (char *)record(list, text);
}

char16_t *ConvertToWide(ConvBufferList *list, const char *bytes, int32_t length, int32_t charset,
                        int32_t *count)
{
    if (count)
        *count = 0;
    // A null text passes only with length 0 and gives an empty string; with a negative length it
    // is refused here, before strlen would read it.
    if (!list || charset < 0 || charset >= CHARSET_COUNT || (!bytes && length != 0))
        return nullptr;
    size_t size = length < 0 ? std::strlen(bytes) : (size_t)length;
    iconv_t cd = iconv_open("UTF-16LE", IconvNames[charset]);
    if (cd == (iconv_t)-1)
        return nullptr;
    // Two units a byte are room for every charset here; the buffer grows
    // should a decoder write more.
    size_t capacity = size * 2 + 2;
    char16_t *text = (char16_t *)std::malloc((capacity + 1) * sizeof(char16_t));
    size_t units = 0;
    char *in = const_cast<char *>(bytes);
    size_t in_left = size;
    bool failed = !text;
    while (!failed) {
        // The write position is worked out from units on each pass, because realloc may have moved
        // the block.
        char *out = (char *)(text + units);
        size_t out_left = (capacity - units) * sizeof(char16_t);
        size_t r = in_left ? iconv(cd, &in, &in_left, &out, &out_left)
                           : iconv(cd, nullptr, nullptr, &out, &out_left);
        int error = errno;
        units = (size_t)((char16_t *)out - text);
        if (r != (size_t)-1) {
            if (in_left == 0)
                break;
            continue;
        }
        // A full buffer is handled before malformed input, since the replacement needs a free unit
        // too. The input position stays where iconv stopped, so the next pass meets the same bytes
        // with more room. One input byte starts with 4 units and would grow to 12.
        if (error == E2BIG || units == capacity) {
            capacity = capacity * 2 + 4;
            char16_t *grown = (char16_t *)std::realloc(text, (capacity + 1) * sizeof(char16_t));
            if (grown)
                text = grown;
            else
                failed = true;
            continue;
        }
        // A malformed sequence: one replacement, one byte on; a text that
        // ends inside a character: one replacement for the rest.
        text[units++] = 0xFFFD;
        if (error == EINVAL) {
            in_left = 0;
        } else {
            // Stepping over a single byte lets a valid character right behind the bad one still be
            // decoded, and keeps the loop moving towards its end.
            in++;
            in_left--;
        }
    }
    iconv_close(cd);
    // The count is handed out as int32_t, so a longer result is refused rather than reported
    // wrongly.
    if (failed || units > INT32_MAX) {
        std::free(text);
        return nullptr;
    }
    // iconv writes UTF-16LE; make the units native.
    for (size_t i = 0; i < units; i++) {
        const uint8_t *b = (const uint8_t *)&text[i];
        text[i] = (char16_t)(b[0] | (b[1] << 8));
    }
    text[units] = 0;
    if (!record(list, text))
        return nullptr;
    if (count)
        *count = (int32_t)units;
    return text;
}

void FreeConvBuffers(ConvBufferList *list)
{
    if (!list)
        return;
    for (void *block : list->blocks)
        std::free(block);
    list->blocks.clear();
}

// ---------------------------------------------------------------- CHostString

int32_t CHostString::LiveCount() { return live_instances; }

// The constructors call this before they convert, since wide_text needs the shared list to be
// there.
void CHostString::enter()
{
    if (live_instances == 0 && !shared_list)
        shared_list = new (std::nothrow) ConvBufferList;
    live_instances++;
}

// A failed conversion gives a null QString, which reads as empty text. Passing the count keeps
// NULs inside the text.
static QString wide_text(const char *bytes, int32_t length, int32_t charset)
{
    int32_t count = 0;
    const char16_t *wide = ConvertToWide(HostString_SharedList(), bytes, length, charset, &count);
    return wide ? QString::fromUtf16(wide, count) : QString();
}

CHostString::CHostString() { enter(); }

CHostString::CHostString(const char *utf8)
{
    enter();
    if (utf8)
        text_ = wide_text(utf8, -1, CHARSET_UTF8);
}

CHostString::CHostString(const char *sjis, int32_t length)
{
    enter();
    if (sjis)
        text_ = wide_text(sjis, length, CHARSET_SHIFT_JIS);
}

CHostString::CHostString(const QString &text) : text_(text) { enter(); }

// A copy counts as an instance of its own, because its destructor lowers the count again.
CHostString::CHostString(const CHostString &other) : text_(other.text_) { enter(); }

CHostString CHostString::FromHandleString(HandleString string, bool free_it)
{
    CHostString s;
    s.AssignFromHandleString(string);
    if (free_it && string)
        Heap_FreeHandleAndBlock(string);
    return s;
}

CHostString CHostString::FromAtom(Atom atom, bool release)
{
    CHostString s;
    s.AssignFromEngine(atom);
    // The reference is dropped only after the text has been copied, as the atom may not outlive
    // it.
    if (release && atom)
        Atom_AddRef(atom, -1);
    return s;
}

CHostString::~CHostString()
{
    if (live_instances > 0)
        live_instances--;
    if (live_instances == 0 && shared_list) {
        FreeConvBuffers(shared_list);
        delete shared_list;
        shared_list = nullptr;
    }
}

CHostString CHostString::FromWide(const char16_t *wide)
{
    CHostString s;
    if (wide)
        s.text_ = QString::fromUtf16(wide);
    return s;
}

void CHostString::AssignFromEngine(Atom atom)
{
    text_.clear();
    if (atom)
        text_ = wide_text(Atom_Text(atom), Atom_Length(atom), CHARSET_UTF8);
}

// The text ends at the first NUL here, whereas AssignFromEngine goes by the atom's stored length.
// The block stays locked until the decoding has read it.
void CHostString::AssignFromHandleString(HandleString string)
{
    text_.clear();
    if (!string)
        return;
    const char *bytes = (const char *)Heap_Lock(string);
    text_ = wide_text(bytes, -1, CHARSET_UTF8);
    Heap_Unlock(string);
}
