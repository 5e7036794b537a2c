// css_context.cpp: the parser context's life cycle, the cascade's default
// filter and the names a parser resolves through its page view.
#include "engine/style/css_context.h"

#include "engine/core/content_registry.h"
#include "engine/core/engine_context.h"
#include "engine/style/style_list.h"

// Manages the life of a CssParser and answers two questions through its owner: whether the cascade
// keeps a declaration, and which registered vocabulary knows an element name. CssParser_Init comes
// before CssParser_SetText, and CssParser_Free returns the record to all zeros, ready for another
// CssParser_Init. Both queries accept a parser without an owner.
static_assert(sizeof(CssParser) <= CONTEXT_CSS_PARSER_BYTES, "the context keeps room for a parser");
static_assert(alignof(CssParser) <= 16, "the context's room is 16-aligned");

// The cast relies on the size and alignment asserted above; nothing is initialised here.
CssParser *Css_ContextParser(EngineContext *ctx)
{
    return reinterpret_cast<CssParser *>(ctx->css_parser);
}

void CssConfig_Free(CssConfig *config)
{
    for (HandleString &sheet : config->default_sheets) {
        if (sheet)
            Heap_FreeHandleAndBlock(sheet);
        // Clearing the slot makes a second call harmless.
        sheet = nullptr;
    }
}

int CssParser_Init(CssParser *parser, const CssConfig *config, CssOwner *owner)
{
    // This frees nothing, so a parser already in use must go through CssParser_Free first.
    Mem_Set(parser, 0, (int32_t)sizeof(*parser));
    parser->config = config;
    parser->owner = owner;
    for (int i = 0; i < 4; i++)
        parser->sizes[i] = config->sizes[i];
    if (config->options & CSS_CONFIG_STANDARDS) {
        parser->state = 0;
        parser->scan_options = config->scan_standards;
    } else {
        parser->state = CSS_STATE_QUIRKS;
        parser->scan_options = config->scan_quirks;
    }
    parser->cursor.charset = CHARSET_NONE;
    if (!CssParser_InitTables(parser, (parser->state & CSS_STATE_XML_NAMES) != 0)) {
        // A failed set-up leaves zeros, which CssParser_Free accepts.
        Mem_Set(parser, 0, (int32_t)sizeof(*parser));
        return 0;
    }
    return 1;
}

void CssParser_Free(CssParser *parser)
{
    if (parser->store.ready)
        CssRuleStore_Free(&parser->store);
    if (parser->scratch) {
        Heap_Unlock(parser->scratch);
        Heap_FreeHandleAndBlock(parser->scratch);
    }
    Mem_Set(parser, 0, (int32_t)sizeof(*parser));
}

void CssParser_SetText(CssParser *parser, const char *text, int32_t length, CharsetId charset)
{
    parser->cursor.position = text;
    // Null text or a negative length reads as empty.
    parser->cursor.remaining = text && length > 0 ? length : 0;
    parser->cursor.charset = charset;
}

int Css_DeclarationFilter(CssRuleStore *store, const CssDeclaration *declaration)
{
    const CssParser *parser = store->owner;
    const CssOwner *owner = parser ? parser->owner : nullptr;
    // Only the owner's own parser is filtered; rules in a temporary parser's store all pass.
    if (!owner || owner->parser != parser)
        return 1;
    // Levels 0 and 1 always pass below; 2 and 3 go on, so switching author styles off drops style
    // attributes too.
    uint32_t level = (declaration->priority >> CSS_SPEC_LEVEL_SHIFT) & 3;
    if (level < CSS_LEVEL_AUTHOR)
        return 1;
    if (owner->view_options & CSS_VIEW_AUTHOR_STYLES_OFF)
        return 0;
    if ((owner->display_options & CSS_DISPLAY_IGNORE_AUTHOR_NONE) &&
        declaration->property->internal_id == STYLE_ID_DISPLAY && declaration->value &&
        ((const StyleEntry *)CssValue_Entry(declaration->value))->keyword == CSS_KW_NONE)
        return 0;
    return 1;
}

const KeywordRow *Css_FindElementName(CssParser *parser, const char *name, int32_t length)
{
    NamespaceRegistry *registry = parser->owner ? parser->owner->namespaces : nullptr;
    if (!registry || length <= 0)
        return nullptr;
    for (int32_t i = 0; i < NAMESPACE_TYPE_SLOTS; i++) {
        const DocumentTypeRecord *type = &registry->types[i];
        if (type->type < 0 || !type->element_lookup)
            continue;
        const KeywordRow *row = type->element_lookup(name, length, 0);
        // The id is tested as signed 16-bit: 0xFFFF becomes -1, counts as unknown, and the search
        // moves to the next slot.
        if (row && (int16_t)row->id >= 0)
            return row;
    }
    return nullptr;
}
