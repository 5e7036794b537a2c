// sniff.cpp: media types guessed from markup and from magic numbers.
//
// Sniff_Markup reads the first tags of a text body: an html, body or wml
// start tag, or a document type declaration, decides; comments, processing
// instructions and other tags are passed over. Sniff_Magic compares the
// first bytes with a fixed list of signatures, first match wins. Both
// answer -2 while the bytes are too few to decide, so that the caller can
// ask again once more have arrived.
#include "engine/net/sniff.h"

#include "engine/base/strings.h"
#include "engine/net/media_type.h"

// ---- Markup ----------------------------------------------------------------------

static int is_space_or_control(uint8_t byte) { return Char_Is(byte, CC_SPACE_OR_CONTROL); }

static int starts_with(const uint8_t *bytes, int32_t length, const char *prefix)
{
    return Str_StartsWith((const char *)bytes, length, prefix, Str_Length(prefix));
}

// The type a tag or document type name stands for: 10 (html, body), 37
// (wml), -1 for another name; -2 when the name runs to the end of the bytes
// before the longest tested prefix could be read.
static int32_t classify_name(const uint8_t *name, int32_t length)
{
    const char *text = (const char *)name;
    if (Str_StartsWithNoCase(text, length, "html", 4) || Str_StartsWithNoCase(text, length, "body", 4))
        return MEDIA_TEXT_HTML;
    if (Str_StartsWithNoCase(text, length, "wml", 3))
        return MEDIA_WML;
    int32_t run = 0;
    while (run < length && !is_space_or_control(name[run]) && name[run] != '>')
        run++;
    if (run == length && length < 4)
        return MEDIA_UNKNOWN;
    return MEDIA_NONE;
}

int32_t Sniff_Markup(const uint8_t *bytes, int32_t length)
{
    int32_t at = 0;
    while (at < length && is_space_or_control(bytes[at]))
        at++;
    int xml = 0;
    if (length - at > 5 && starts_with(bytes + at, length - at, "<?xml") &&
        is_space_or_control(bytes[at + 5])) {
        at += 5;
        xml = 1;
    }
    int32_t result = MEDIA_UNKNOWN;
    while (at < length && result == MEDIA_UNKNOWN) {
        const uint8_t *open = (const uint8_t *)Mem_FindByte(bytes + at, '<', length - at);
        if (!open)
            break;
        at = (int32_t)(open - bytes) + 1;
        const uint8_t *rest = bytes + at;
        int32_t left = length - at;
        if (left > 0 && Char_Is(rest[0], CC_UPPER | CC_LOWER)) {
            int32_t tag = classify_name(rest, left);
            if (tag >= 0)
                result = tag;
        } else if (left > 8 && starts_with(rest, left, "!DOCTYPE") && is_space_or_control(rest[8])) {
            int32_t name = 8;
            while (name < left && is_space_or_control(rest[name]))
                name++;
            result = classify_name(rest + name, left - name);
            if (result == MEDIA_NONE && xml)
                result = MEDIA_TEXT_XML;
            if (result == MEDIA_UNKNOWN)
                break;
        }
    }
    if (result == MEDIA_TEXT_HTML && xml)
        result = MEDIA_XHTML;
    return result;
}

// ---- Magic numbers ---------------------------------------------------------------

struct Signature {
    const char *bytes;   // the bytes at the start
    int32_t length;
    int32_t type;
};

// Plain prefixes, in rule order; the JPEG and MPEG rules also test their
// fourth byte and are handled beside this list.
static const Signature kSignatures[] = {
    {"GIF89a", 6, MEDIA_GIF},
    {"GIF87a", 6, MEDIA_GIF},
    {nullptr, 0, MEDIA_JPEG},
    {"\x89PNG\r\n\x1a\n", 8, MEDIA_PNG},
    {"BM", 2, MEDIA_BMP},
    {"\x8aMNG\r\n\x1a\n", 8, MEDIA_MNG},
    {nullptr, 0, MEDIA_MPEG_VIDEO},
    {"/* XPM */", 9, MEDIA_XPM},
    {"\0\0\1\0", 4, MEDIA_ICON},
    {"FWS", 3, MEDIA_FLASH},
    {".RMF", 4, MEDIA_REALAUDIO},
    {"%PDF-", 5, MEDIA_PDF},
    {"\x1f\x8b", 2, MEDIA_GZIP},
    {"PK\3\4", 4, MEDIA_ZIP},
};

static const char kQuickTimeAtoms[][5] = {"ftyp", "moov", "mdat", "free", "junk",
                                          "pnot", "skip", "wide", "pict"};
static const uint8_t kAsfHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                           0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

static int matches(const uint8_t *bytes, const Signature &signature)
{
    switch (signature.type) {
    case MEDIA_JPEG:
        return bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF && bytes[3] >= 0xC0;
    case MEDIA_MPEG_VIDEO:
        return bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && (bytes[3] == 0xBA || bytes[3] == 0xB3);
    default:
        return Mem_Compare(bytes, signature.bytes, signature.length) == 0;
    }
}

// QuickTime atoms and the ASF header object (16 bytes or more).
static int32_t sniff_container(const uint8_t *bytes)
{
    for (const char *atom : kQuickTimeAtoms) {
        if (Mem_Compare(bytes + 4, atom, 4) != 0)
            continue;
        if (atom != kQuickTimeAtoms[0] || Mem_Compare(bytes + 8, "qt  ", 4) == 0)
            return MEDIA_QUICKTIME;
        break;
    }
    if (Mem_Compare(bytes, kAsfHeaderGuid, 16) == 0)
        return MEDIA_ASF;
    return MEDIA_NONE;
}

int32_t Sniff_Magic(const uint8_t *bytes, int32_t length)
{
    if (length < 9)
        return MEDIA_UNKNOWN;
    for (const Signature &signature : kSignatures)
        if (matches(bytes, signature))
            return signature.type;
    if (length < 16)
        return MEDIA_UNKNOWN;
    return sniff_container(bytes);
}

// ---- Choice ----------------------------------------------------------------------

int32_t Sniff_ChooseType(const uint8_t *bytes, int32_t length, uint32_t mode, int32_t declared_type)
{
    int magic_only = (mode & SNIFF_MAGIC_FIRST) && !(mode & SNIFF_MARKUP_FIRST);
    if (!magic_only) {
        if (declared_type >= 0) {
            if (declared_type >= MEDIA_BUILTIN_COUNT)
                return declared_type;
            const char *name = MediaTypes_BuiltinName(declared_type);
            int32_t name_length = Str_Length(name);
            if (Str_StartsWithNoCase(name, name_length, "text/", 5) ||
                !Str_StartsWithNoCase(name, name_length, "image/", 6))
                return declared_type;
            int32_t magic = Sniff_Magic(bytes, length);
            return magic >= 0 ? magic : declared_type;
        }
        int32_t markup = Sniff_Markup(bytes, length);
        if (markup != MEDIA_UNKNOWN)
            return markup;
    }
    int32_t magic = Sniff_Magic(bytes, length);
    if (magic == MEDIA_UNKNOWN)
        return declared_type >= 0 ? declared_type : MEDIA_NONE;
    return magic;
}
