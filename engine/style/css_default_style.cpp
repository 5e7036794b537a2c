// css_default_style.cpp: the engine's default configuration, and the style
// every page starts with: the link colours as generated rules, then the
// configured default sheets.
#include <initializer_list>

#include "engine/style/css_context.h"
#include "engine/style/css_values.h"

namespace {

// Values stored in the row field of the pseudo item that Css_BuildDefaultStyle builds for each
// generated link rule.
enum : int32_t { PSEUDO_LINK = 1, PSEUDO_VISITED = 2 };
constexpr uint32_t LINK_BLUE = 0x0000FF;

// Parses a default sheet at a cascade level, without a sheet record (no
// imports are loaded).
void parse_default_sheet(CssParser *parser, HandleString sheet, uint32_t level)
{
    parser->level = level;
    const char *text = (const char *)Heap_Lock(sheet);
    CssParser_SetText(parser, text, Str_Length(text), CHARSET_NONE);
    Css_ParseSheet(parser, nullptr);
    Heap_Unlock(sheet);
    // The sheet's block is no longer locked, so the parser is detached from its text here.
    CssParser_SetText(parser, nullptr, 0, CHARSET_NONE);
}

}  // namespace

void CssConfig_SetDefaults(CssConfig *config)
{
    // Fields not assigned below stay zero or null. With options at 0, for example, values_shared
    // reports that interned values are shared.
    Mem_Set(config, 0, (int32_t)sizeof(*config));
    config->sizes[0] = 96;
    config->sizes[1] = 6;
    config->sizes[2] = 4;
    config->sizes[3] = 2;
    config->lookup_property = Css_LookupProperty;
    config->value_parsers = CssValueParserTable;
    config->scan_standards = 0;
    config->scan_quirks = CSS_SCAN_QUIRKS_DEFAULT;
    config->spare[0] = 2;
    config->spare[1] = 1;
    config->spare[2] = 1;
    config->cascade_filter = Css_DeclarationFilter;
}

// Returns 0 when the parser has no row for the element "a" or a link rule cannot be added; the
// sheets are then not parsed.
int Css_BuildDefaultStyle(CssParser *parser)
{
    const KeywordRow *anchor = Css_FindElementName(parser, "a", 1);
    if (!anchor)
        return 0;
    StyleEntry blue;
    Mem_Set(&blue, 0, (int32_t)sizeof(blue));
    blue.id = STYLE_ID_COLOR;
    blue.type = STYLE_TYPE_COLOR;
    blue.flags = STYLE_COLOR_LITERAL;
    blue.keyword = CSS_KW_NO_KEYWORD;
    blue.color = LINK_BLUE;
    for (int32_t pseudo : {PSEUDO_LINK, PSEUDO_VISITED}) {
        CssSelectorItem item;
        Mem_Set(&item, 0, (int32_t)sizeof(item));
        item.type = CSS_ITEM_PSEUDO;
        item.row = pseudo;
        if (!Css_AddGeneratedRule(parser, anchor, &item, Css_PropertyRow(CSS_PROP_COLOR), &blue, 0))
            return 0;
    }
    const CssConfig *config = parser->config;
    // A parser without an owner has no display options, so neither default sheet is suppressed.
    uint32_t display = parser->owner ? parser->owner->display_options : 0;
    // parse_default_sheet overwrites the parser's level, so it is kept here and put back once both
    // sheets are done. Without that, whatever is parsed next would cascade at a default level.
    uint32_t level = parser->level;
    if (config->default_sheets[0] && !(display & CSS_DISPLAY_NO_FIRST_DEFAULT))
        parse_default_sheet(parser, config->default_sheets[0], CSS_LEVEL_DEFAULT_FIRST);
    if (config->default_sheets[1] && !(display & CSS_DISPLAY_NO_SECOND_DEFAULT))
        parse_default_sheet(parser, config->default_sheets[1], CSS_LEVEL_DEFAULT_SECOND);
    parser->level = level;
    return 1;
}
