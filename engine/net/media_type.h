// media_type.h: media type ids, the media-type registry and "Content-Type:" values.
//
// Every content type in the engine is a small integer. Ids 0..106 are the
// built-in types (the rows of the built-in table, generated from
// tools/gen/media_types/types.txt); types registered at run time get ids
// from 20001 on. Each type carries class bits that the other modules choose
// their handling by.
//
// The registry keeps its nodes in the engine context's general IdTree:
//   type root       -> major-type nodes ("text", "image", "*" ...)
//       major node  -> type nodes, in lookup order; the wildcard type
//                      ("text/*") is the major node's default
//   extension root  -> extension nodes ("html", "jpg" ...)
//       extension   -> one mapping node {key 0, id}
// Names and extensions are not copied: the registry keeps the caller's
// pointers, so registered texts must outlive it (static texts in practice).
// Names and extensions compare ignoring ASCII case.
//
// Usage:
//     MediaTypeRegistry types;
//     if (!MediaTypes_Init(&types, &ctx->tree)) ...;
//     int32_t id = MediaTypes_Lookup(&types, "text/html", 9, MEDIA_BY_NAME);   // 10
//     if (MediaTypes_HasClass(&types, id, MEDIA_CLASS_TEXT)) ...;
#pragma once

#include <cstdint>

#include "engine/base/id_tree.h"
#include "engine/base/keyword_table.h"

// Media type ids of the built-in types the engine names in code; the full
// list is the built-in table.
enum : int32_t {
    MEDIA_UNKNOWN = -2,          // not yet known (the loader's "undecided")
    MEDIA_NONE = -1,             // none, not found
    MEDIA_ANY = 0,               // "*/*"
    MEDIA_TEXT_ANY = 1,          // "text/*"
    MEDIA_IMAGE_ANY = 3,         // "image/*"
    MEDIA_TEXT_HTML = 10,
    MEDIA_XHTML = 11,            // "application/xhtml+xml"
    MEDIA_TEXT_PLAIN = 12,
    MEDIA_TEXT_XML = 13,
    MEDIA_APPLICATION_XML = 14,
    MEDIA_GIF = 15,
    MEDIA_JPEG = 16,
    MEDIA_PNG = 18,
    MEDIA_BMP = 19,
    MEDIA_MNG = 20,              // "video/x-mng"
    MEDIA_CSS = 21,
    MEDIA_JAVASCRIPT = 22,       // "text/javascript"
    MEDIA_RFC822 = 25,           // "message/rfc822"
    MEDIA_MULTIPART_MIXED = 26,
    MEDIA_MULTIPART_RELATED = 27,
    MEDIA_MULTIPART_ALTERNATIVE = 28,
    MEDIA_WML = 37,              // "text/vnd.wap.wml"
    MEDIA_WBMP = 38,
    MEDIA_WAP_XHTML = 40,        // "application/vnd.wap.xhtml+xml"
    MEDIA_WMLC = 42,             // "application/vnd.wap.wmlc" (WBXML-coded WML)
    MEDIA_PDF = 46,
    MEDIA_FLASH = 47,            // "application/x-shockwave-flash"
    MEDIA_FUTURESPLASH = 48,     // "application/futuresplash"
    MEDIA_DIRECTOR = 49,         // "application/x-director"
    MEDIA_REALAUDIO = 50,        // "audio/x-pn-realaudio"
    MEDIA_MIDI = 52,             // "audio/midi"
    MEDIA_WAV = 53,              // "audio/x-wav"
    MEDIA_AIFF = 54,             // "audio/x-aiff"
    MEDIA_AUDIO_BASIC = 55,      // "audio/basic"
    MEDIA_MPEG_VIDEO = 56,
    MEDIA_MPEG_AUDIO = 57,       // "audio/mpeg"
    MEDIA_OCTET_STREAM = 64,
    MEDIA_GZIP = 65,             // "application/x-gzip"
    MEDIA_TAR = 66,              // "application/x-tar"
    MEDIA_ZIP = 67,
    MEDIA_AVI = 68,              // "video/x-msvideo"
    MEDIA_QUICKTIME = 69,
    MEDIA_ASF = 75,              // "video/x-ms-asf"
    MEDIA_GSM = 81,              // "audio/x-gsm"
    MEDIA_ICON = 84,             // "image/x-icon"
    MEDIA_XPM = 85,              // "image/x-xpixmap"
    MEDIA_XBITMAP = 86,          // "image/x-xbitmap"
    MEDIA_VRML = 88,             // "x-world/x-vrml"
    MEDIA_BUILTIN_COUNT = 107,   // built-in ids are 0..106
    MEDIA_FIRST_REGISTERED = 20001,
};

// Class bits of a media type.
enum : uint32_t {
    MEDIA_CLASS_TEXT = 0x01,       // character data, decoded through a charset
    MEDIA_CLASS_IMAGE = 0x02,
    MEDIA_CLASS_XML = 0x04,        // XML family (textual XML or WBXML)
    MEDIA_CLASS_HTML = 0x08,       // HTML document
    MEDIA_CLASS_WML = 0x10,        // WML document
    MEDIA_CLASS_ARCHIVE = 0x20,    // container whose parts are served as sub-resources
    MEDIA_CLASS_MULTIPART = 0x40,
    MEDIA_CLASS_WILDCARD = 0x80,   // subtype "*"
};

// Lookup modes of MediaTypes_Lookup: bits 0..3 choose the key.
enum : uint32_t {
    MEDIA_BY_NAME = 1,             // the text is a type name
    MEDIA_BY_EXTENSION = 2,        // the text is a file-name extension (no dot)
    MEDIA_BY_ID = 4,               // the length argument carries an id, returned as it is
    MEDIA_FALLBACK = 0x10,         // by name: fall back to "major/*", then to "*/*"
    MEDIA_KEY_MASK = 0xff0000,     // by extension: the mapping node's key (always 0)
};

// One row of the built-in table: 16 bytes, the name-table row and the
// class bits. Names are hashed folded (KeywordTable_FindNoCase).
struct MediaTypeRow {
    KeywordRow key;       // name, folded hash, chain, id (= row index), name length
    uint32_t class_bits;  // MEDIA_CLASS_*
};
static_assert(sizeof(MediaTypeRow) == 16, "a built-in media-type row is 16 bytes");

// One row of the built-in extension table.
struct MediaExtensionRow {
    const char *extension;  // without the dot, lower case
    int32_t length;         // bytes of the extension
    int32_t id;             // media type id
};

// The built-in row of an id, or null outside 0..106.
const MediaTypeRow *MediaTypes_BuiltinRow(int32_t id);
// The built-in row of a name (ASCII case ignored), or null. For code that
// has no registry at hand.
const MediaTypeRow *MediaTypes_FindBuiltin(const char *name, int32_t length);
// The name of a built-in id (NUL-terminated), or null outside 0..106.
const char *MediaTypes_BuiltinName(int32_t id);

// The registry; embedded in the engine context. Node ids are ids of `tree`.
struct MediaTypeRegistry {
    IdTree *tree;             // the context's general IdTree, holding the nodes
    int32_t type_root;        // node whose children are the major-type nodes
    int32_t extension_root;   // node whose children are the extension nodes
    int32_t default_type;     // the type node of "*/*" (id 0)
    int32_t wildcard_major;   // the major-type node "*"
    int32_t next_id;          // id of the next registration that asks for one; from 20001
};

// Node bodies (reached through IdTree cursors).
struct MediaMajorNode {
    const char *name;         // the major type, pointing into a registered name (not NUL-ended)
    int32_t name_length;      // bytes of the major type
    int32_t default_type;     // type node registered with subtype "*", 0 = none
};
struct MediaTypeNode {
    uint32_t class_bits;      // MEDIA_CLASS_*
    int32_t id;               // media type id
    const char *name;         // the whole NUL-terminated name, caller's text
};
struct MediaExtensionNode {
    const char *extension;    // points into a registered extension list (not NUL-ended)
    int32_t length;           // bytes of the extension
};
struct MediaMappingNode {     // the one child of an extension node
    uint32_t key;             // always 0
    int32_t id;               // the media type the extension maps to
};

// Builds the registry in the tree: "*/*", the built-in types 1..106 and the
// built-in extensions. 1, or 0 when out of memory (nothing left behind).
[[nodiscard]] int MediaTypes_Init(MediaTypeRegistry *registry, IdTree *tree);
// Frees the registry's nodes (the engine context calls it at term).
void MediaTypes_Term(MediaTypeRegistry *registry);

// Registers a type: name (NUL-terminated, kept, not copied), a list of
// extensions separated by blanks or controls (kept, not copied; may be
// null), the id to use (-1 or -2: the next free id from 20001 on), the
// class bits and whether the type goes before (1) or after (0) the types
// already registered under its major type. Returns the id, or -1 when no
// node could be made for the major type or the type. A failure while adding
// extensions is not reported (the type stays registered).
int32_t MediaTypes_Register(MediaTypeRegistry *registry, const char *name, const char *extensions,
                            int32_t id, uint32_t class_bits, int insert_first);

// The id for a name, an extension or an id (mode above); -1 when not found
// or for an unknown mode. By name, the wildcard types themselves are never
// found ("text/*" gives -1 without MEDIA_FALLBACK).
int32_t MediaTypes_Lookup(const MediaTypeRegistry *registry, const char *text, int32_t length,
                          uint32_t mode);
// The NUL-terminated name of an id; "*/*" for an id without a type node
// (negative ids too).
const char *MediaTypes_Name(const MediaTypeRegistry *registry, int32_t id);
// The class bits of an id ANDed with mask; 0 for an id without a node.
uint32_t MediaTypes_HasClass(const MediaTypeRegistry *registry, int32_t id, uint32_t mask);

// Parses a "Content-Type:" value: the media type id (-1 when the name is
// not registered) and the charset id of its "charset" parameter (-1 when
// absent or not a known charset; the value may be quoted). Either output
// may be null. 0 for an empty value (outputs untouched), else 1.
int ContentType_Parse(const MediaTypeRegistry *registry, const char *text, int32_t length,
                      int32_t *type_out, int32_t *charset_out);
