// media_type.cpp: the built-in media types, the media-type registry and "Content-Type:" values.
//
// The registry is a two-level tree in the context's IdTree (see
// media_type.h): major types with their types in lookup order, and
// extensions with one mapping each. Lookups walk sibling lists with one
// IdTree cursor; nothing is copied, so the walk keeps the page locked and
// calls nothing that allocates. Registration never checks for an existing
// type of the same name: a type registered first under its major type is
// found before the built-in one.
#include "engine/net/media_type.h"

#include "engine/base/charset.h"
#include "engine/base/strings.h"
#include "engine/base/text_scan.h"
#include "generated/media_types.inc"

static const char kAnyName[] = "*/*";

// ---- Built-in table --------------------------------------------------------------

const MediaTypeRow *MediaTypes_BuiltinRow(int32_t id)
{
    if ((uint32_t)id >= MEDIA_BUILTIN_COUNT)
        return nullptr;
    return &media_type_rows[id];
}

const MediaTypeRow *MediaTypes_FindBuiltin(const char *name, int32_t length)
{
    return (const MediaTypeRow *)KeywordTable_FindNoCase(&media_type_table, media_type_pool,
                                                         media_type_rows, media_type_buckets,
                                                         name, length);
}

const char *MediaTypes_BuiltinName(int32_t id)
{
    const MediaTypeRow *row = MediaTypes_BuiltinRow(id);
    return row ? KeywordTable_Name(media_type_pool, &row->key) : nullptr;
}

// ---- Tree walking ----------------------------------------------------------------

static const IdTreeLinks *links_of(const IdTreeCursor *cursor)
{
    return (const IdTreeLinks *)cursor->address;
}

static void cursor_done(IdTreeCursor *cursor)
{
    if (cursor->page)
        Heap_Unlock(cursor->page);
    cursor->page = nullptr;
}

// The first child of `parent` whose body satisfies match(body, context), or 0.
template <typename Body, typename Match>
static int32_t find_child(IdTree *tree, int32_t parent, Match match)
{
    IdTreeCursor cursor{};
    IdTree_CursorMove(tree, parent, &cursor);
    int32_t child = links_of(&cursor)->first_child;
    while (child) {
        const Body *body = (const Body *)IdTree_CursorMove(tree, child, &cursor);
        if (match(body))
            break;
        child = links_of(&cursor)->next;
    }
    cursor_done(&cursor);
    return child;
}

// The type node with the id, searched under every major type, or 0.
static int32_t find_type_node(const MediaTypeRegistry *registry, int32_t id, MediaTypeNode *out)
{
    IdTree *tree = registry->tree;
    IdTreeCursor cursor{};
    IdTree_CursorMove(tree, registry->type_root, &cursor);
    int32_t major = links_of(&cursor)->first_child;
    int32_t found = 0;
    while (major && !found) {
        IdTree_CursorMove(tree, major, &cursor);
        int32_t next_major = links_of(&cursor)->next;
        int32_t type = links_of(&cursor)->first_child;
        while (type) {
            const MediaTypeNode *body = (const MediaTypeNode *)IdTree_CursorMove(tree, type, &cursor);
            if (body->id == id) {
                *out = *body;
                found = type;
                break;
            }
            type = links_of(&cursor)->next;
        }
        major = next_major;
    }
    cursor_done(&cursor);
    return found;
}

template <typename Body>
static void read_body(IdTree *tree, int32_t id, Body *out)
{
    IdTree_GetData(tree, id, (int32_t)sizeof(Body), out);
}

template <typename Body>
static void write_body(IdTree *tree, int32_t id, const Body &body)
{
    IdTreeCursor cursor{};
    *(Body *)IdTree_CursorMove(tree, id, &cursor) = body;
    cursor_done(&cursor);
}

// A new node with the body, linked under parent (first or last); 0 when out of memory.
template <typename Body>
static int32_t add_node(IdTree *tree, int32_t parent, const Body &body, int first)
{
    int32_t node = IdTree_NewNode(tree, (int32_t)sizeof(Body));
    if (!node)
        return 0;
    write_body(tree, node, body);
    if (first)
        IdTree_InsertAfter(tree, parent, 0, node);
    else
        IdTree_InsertBefore(tree, parent, 0, node);
    return node;
}

// ---- Registration ----------------------------------------------------------------

static int32_t find_major(const MediaTypeRegistry *registry, const char *name, int32_t length)
{
    return find_child<MediaMajorNode>(registry->tree, registry->type_root,
                                      [&](const MediaMajorNode *major) {
                                          return Str_EqualNoCase(major->name, major->name_length,
                                                                 name, length);
                                      });
}

static int32_t find_extension(const MediaTypeRegistry *registry, const char *text, int32_t length)
{
    return find_child<MediaExtensionNode>(registry->tree, registry->extension_root,
                                          [&](const MediaExtensionNode *extension) {
                                              return Str_EqualNoCase(extension->extension,
                                                                     extension->length, text,
                                                                     length);
                                          });
}

// Maps one extension to the id: the existing extension node or a new one,
// and its mapping node created or overwritten. 1, or 0 when out of memory.
static int map_extension(MediaTypeRegistry *registry, const char *text, int32_t length, int32_t id)
{
    IdTree *tree = registry->tree;
    int32_t node = find_extension(registry, text, length);
    if (!node) {
        node = add_node(tree, registry->extension_root, MediaExtensionNode{text, length}, 0);
        if (!node)
            return 0;
    }
    IdTreeCursor cursor{};
    IdTree_CursorMove(tree, node, &cursor);
    int32_t mapping = links_of(&cursor)->first_child;
    cursor_done(&cursor);
    if (mapping) {
        write_body(tree, mapping, MediaMappingNode{0, id});
        return 1;
    }
    return add_node(tree, node, MediaMappingNode{0, id}, 0) != 0;
}

// Maps every extension of a list cut at blanks and controls; stops at the
// first that cannot be mapped.
static void map_extension_list(MediaTypeRegistry *registry, const char *list, int32_t id)
{
    const char *text = list;
    int32_t length = Str_Length(list);
    Str_Trim(&text, &length);
    TextCursor cursor{text, length, nullptr, 0};
    while (cursor.remaining > 0) {
        Scan_UntilClass(&cursor, CC_SPACE_OR_CONTROL, SCAN_CONSUME);
        if (cursor.token_length > 0 &&
            !map_extension(registry, cursor.token, cursor.token_length, id))
            return;
    }
}

int32_t MediaTypes_Register(MediaTypeRegistry *registry, const char *name, const char *extensions,
                            int32_t id, uint32_t class_bits, int insert_first)
{
    IdTree *tree = registry->tree;
    int32_t length = Str_Length(name);
    const char *slash = (const char *)Mem_FindByte(name, '/', length);
    int32_t major = registry->wildcard_major;
    int wildcard = 0;
    if (slash) {
        int32_t major_length = (int32_t)(slash - name);
        wildcard = Str_Equal(slash + 1, length - major_length - 1, "*", 1);
        major = find_major(registry, name, major_length);
        if (!major)
            major = add_node(tree, registry->type_root, MediaMajorNode{name, major_length, 0}, 0);
        if (!major)
            return -1;
    }
    int32_t type_id = id == -1 || id == -2 ? registry->next_id : id;
    int32_t node = add_node(tree, major, MediaTypeNode{class_bits, type_id, name}, insert_first);
    if (!node)
        return -1;
    if (id == -1 || id == -2)
        registry->next_id++;
    if (wildcard) {
        MediaMajorNode body;
        read_body(tree, major, &body);
        body.default_type = node;
        write_body(tree, major, body);
    }
    if (extensions)
        map_extension_list(registry, extensions, type_id);
    return type_id;
}

// ---- Start and end ---------------------------------------------------------------

static int build(MediaTypeRegistry *registry)
{
    IdTree *tree = registry->tree;
    registry->type_root = IdTree_NewNode(tree, 1);
    registry->extension_root = registry->type_root ? IdTree_NewNode(tree, 1) : 0;
    if (!registry->extension_root)
        return 0;
    registry->wildcard_major =
        add_node(tree, registry->type_root, MediaMajorNode{kAnyName, 1, 0}, 0);
    if (!registry->wildcard_major)
        return 0;
    registry->default_type =
        add_node(tree, registry->wildcard_major, MediaTypeNode{0, MEDIA_ANY, kAnyName}, 0);
    if (!registry->default_type)
        return 0;
    write_body(tree, registry->wildcard_major,
               MediaMajorNode{kAnyName, 1, registry->default_type});
    for (int32_t id = 1; id < MEDIA_BUILTIN_COUNT; id++) {
        const MediaTypeRow *row = &media_type_rows[id];
        if (MediaTypes_Register(registry, KeywordTable_Name(media_type_pool, &row->key), nullptr,
                                id, row->class_bits, 0) != id)
            return 0;
    }
    for (const MediaExtensionRow &row : media_extension_rows)
        if (!map_extension(registry, row.extension, row.length, row.id))
            return 0;
    return 1;
}

int MediaTypes_Init(MediaTypeRegistry *registry, IdTree *tree)
{
    *registry = MediaTypeRegistry{tree, 0, 0, 0, 0, MEDIA_FIRST_REGISTERED};
    if (build(registry))
        return 1;
    MediaTypes_Term(registry);
    return 0;
}

void MediaTypes_Term(MediaTypeRegistry *registry)
{
    if (registry->extension_root)
        IdTree_FreeSubtree(registry->tree, registry->extension_root);
    if (registry->type_root)
        IdTree_FreeSubtree(registry->tree, registry->type_root);
    *registry = MediaTypeRegistry{registry->tree, 0, 0, 0, 0, MEDIA_FIRST_REGISTERED};
}

// ---- Lookups ---------------------------------------------------------------------

static int32_t lookup_name(const MediaTypeRegistry *registry, const char *text, int32_t length,
                           uint32_t mode)
{
    IdTree *tree = registry->tree;
    int32_t major = registry->wildcard_major;
    const char *slash = (const char *)Mem_FindByte(text, '/', length);
    if (slash)
        major = find_major(registry, text, (int32_t)(slash - text));
    if (major) {
        MediaTypeNode found{};
        int32_t node = find_child<MediaTypeNode>(tree, major, [&](const MediaTypeNode *type) {
            if (!Str_EqualNoCase(type->name, Str_Length(type->name), text, length))
                return false;
            found = *type;
            return true;
        });
        if (node && !(found.class_bits & MEDIA_CLASS_WILDCARD))
            return found.id;
    }
    if (!(mode & MEDIA_FALLBACK))
        return -1;
    int32_t fallback = registry->default_type;
    if (major) {
        MediaMajorNode body;
        read_body(tree, major, &body);
        if (body.default_type)
            fallback = body.default_type;
    }
    MediaTypeNode type;
    read_body(tree, fallback, &type);
    return type.id;
}

static int32_t lookup_extension(const MediaTypeRegistry *registry, const char *text,
                                int32_t length, uint32_t key)
{
    int32_t node = find_extension(registry, text, length);
    if (!node)
        return -1;
    MediaMappingNode mapping{};
    int32_t found = find_child<MediaMappingNode>(registry->tree, node,
                                                 [&](const MediaMappingNode *candidate) {
                                                     mapping = *candidate;
                                                     return candidate->key == key;
                                                 });
    return found ? mapping.id : -1;
}

int32_t MediaTypes_Lookup(const MediaTypeRegistry *registry, const char *text, int32_t length,
                          uint32_t mode)
{
    switch (mode & 0xf) {
    case MEDIA_BY_NAME:
        return lookup_name(registry, text, length < 0 ? 0 : length, mode);
    case MEDIA_BY_EXTENSION:
        return lookup_extension(registry, text, length < 0 ? 0 : length, mode & MEDIA_KEY_MASK);
    case MEDIA_BY_ID:
        return length;
    default:
        return -1;
    }
}

const char *MediaTypes_Name(const MediaTypeRegistry *registry, int32_t id)
{
    if ((uint32_t)id < MEDIA_BUILTIN_COUNT)
        return MediaTypes_BuiltinName(id);
    MediaTypeNode node;
    if (find_type_node(registry, id, &node))
        return node.name;
    return kAnyName;
}

uint32_t MediaTypes_HasClass(const MediaTypeRegistry *registry, int32_t id, uint32_t mask)
{
    // Built-in ids other than "*/*" carry their table bits in their nodes too.
    if (id > MEDIA_ANY && id < MEDIA_BUILTIN_COUNT)
        return media_type_rows[id].class_bits & mask;
    MediaTypeNode node;
    if (id < 0 || !find_type_node(registry, id, &node))
        return 0;
    return node.class_bits & mask;
}

// ---- "Content-Type:" values ------------------------------------------------------

// The parameter value without the double quotes of a quoted string: the
// text between the opening quote and the closing one (or the end).
static void unquote(const char **value, int32_t *length)
{
    if (*length < 1 || **value != '"')
        return;
    const char *inside = *value + 1;
    int32_t rest = *length - 1;
    const char *close = (const char *)Mem_FindByte(inside, '"', rest);
    *value = inside;
    *length = close ? (int32_t)(close - inside) : rest;
}

// The charset id of the first "charset" parameter naming a known charset, or -1.
static int32_t parameter_charset(const char *text, int32_t length)
{
    TextCursor parameters{text, length, nullptr, 0};
    while (parameters.remaining > 0) {
        Scan_UntilByte(&parameters, ';', SCAN_CONSUME);
        TextCursor tokens{parameters.token, parameters.token_length, nullptr, 0};
        if (!Scan_NextTokenBySet(&tokens, " \t=") ||
            !Str_EqualNoCase(tokens.token, tokens.token_length, "charset", 7) ||
            !Scan_NextTokenBySet(&tokens, " \t="))
            continue;
        const char *name = tokens.token;
        int32_t name_length = tokens.token_length;
        unquote(&name, &name_length);
        const CharsetDescriptor *charset = Charset_FindByName(name, name_length);
        if (charset)
            return CharsetDescriptor_Id(charset);
    }
    return -1;
}

int ContentType_Parse(const MediaTypeRegistry *registry, const char *text, int32_t length,
                      int32_t *type_out, int32_t *charset_out)
{
    if (length < 1)
        return 0;
    Str_Trim(&text, &length);
    const char *semicolon = (const char *)Mem_FindByte(text, ';', length);
    const char *name = text;
    int32_t name_length = semicolon ? (int32_t)(semicolon - text) : length;
    Str_Trim(&name, &name_length);
    if (type_out)
        *type_out = MediaTypes_Lookup(registry, name, name_length, MEDIA_BY_NAME);
    if (charset_out) {
        *charset_out = -1;
        if (semicolon)
            *charset_out = parameter_charset(semicolon + 1,
                                             length - (int32_t)(semicolon + 1 - text));
    }
    return 1;
}
