// css_names.cpp: the CSS name tables and their lookups.
#include "engine/base/css_names.h"

namespace {

struct TableRef {
    const KeywordTable *table;
    const char *pool;
    const void *rows;
    const uint16_t *buckets;
    int32_t count;
};

#define CSS_TABLE(prefix) \
    {&prefix##_table, prefix##_pool, prefix##_rows, prefix##_buckets, \
     (int32_t)(sizeof(prefix##_rows) / sizeof(prefix##_rows[0]))}

// Indexed by table kind; kind 8 (element names) has no table here.
const TableRef kTables[] = {
    {nullptr, nullptr, nullptr, nullptr, 0},
    CSS_TABLE(css_property),
    CSS_TABLE(css_keyword),
    CSS_TABLE(css_function),
    CSS_TABLE(css_system_color),
    CSS_TABLE(css_pseudo),
    CSS_TABLE(css_color),
    CSS_TABLE(css_unit),
    {nullptr, nullptr, nullptr, nullptr, 0},
    CSS_TABLE(css_at_rule),
    CSS_TABLE(css_medium),
    CSS_TABLE(css_font_descriptor),
    CSS_TABLE(css_keyword),
    CSS_TABLE(css_function),
};
#undef CSS_TABLE

const TableRef *table_of(int32_t kind)
{
    if (kind < 1 || kind >= (int32_t)(sizeof(kTables) / sizeof(kTables[0])) ||
        !kTables[kind].table)
        return nullptr;
    return &kTables[kind];
}

bool bit_set(const uint32_t *words, int32_t bit)
{
    return (words[bit / 32] >> (bit % 32)) & 1;
}

}  // namespace

const KeywordRow *Css_FindName(int32_t kind, const char *text, int32_t length)
{
    const TableRef *t = table_of(kind);
    if (!t || !text || length < 0)
        return nullptr;
    const KeywordRow *row = KeywordTable_FindNoCase(t->table, t->pool, t->rows, t->buckets,
                                                    text, length);
    if (!row)
        return nullptr;
    switch (kind) {
    case CSS_TABLE_VALUE_KEYWORD:
        return ((const CssKeywordRow *)row)->groups & CSS_KEYWORD_IN_VALUES ? row : nullptr;
    case CSS_TABLE_DESCRIPTOR_KEYWORD:
        return ((const CssKeywordRow *)row)->groups & CSS_KEYWORD_IN_DESCRIPTORS ? row : nullptr;
    case CSS_TABLE_FUNCTION:
        return ((const CssFunctionRow *)row)->usage & CSS_FUNCTION_IN_VALUES ? row : nullptr;
    case CSS_TABLE_SOURCE_FUNCTION:
        return ((const CssFunctionRow *)row)->usage & CSS_FUNCTION_IN_SOURCE ? row : nullptr;
    default:
        return row;
    }
}

const KeywordRow *Css_Row(int32_t kind, int32_t id)
{
    const TableRef *t = table_of(kind);
    if (!t || id < 0 || id >= t->count)
        return nullptr;
    return (const KeywordRow *)((const char *)t->rows + (int64_t)id * t->table->row_size);
}

const char *Css_RowName(int32_t kind, const KeywordRow *row)
{
    const TableRef *t = table_of(kind);
    return t && row ? KeywordTable_Name(t->pool, row) : nullptr;
}

const CssPropertyRow *Css_PropertyRow(int32_t id)
{
    return (const CssPropertyRow *)Css_Row(CSS_TABLE_PROPERTY, id);
}

const CssKeywordRow *Css_KeywordRow(int32_t id)
{
    return (const CssKeywordRow *)Css_Row(CSS_TABLE_VALUE_KEYWORD, id);
}

int Css_PropertyAcceptsKeyword(const CssPropertyRow *property, const CssKeywordRow *keyword)
{
    return property && keyword && (keyword->groups & CSS_KEYWORD_IN_VALUES) &&
           bit_set(property->accepts, CSS_ACCEPT_KEYWORD + keyword->key.id);
}

int Css_PropertyAcceptsFunction(const CssPropertyRow *property, const CssFunctionRow *function)
{
    return property && function && (function->usage & CSS_FUNCTION_IN_VALUES) &&
           bit_set(property->accepts, CSS_ACCEPT_FUNCTION + function->key.id);
}

int Css_PropertyAcceptsType(const CssPropertyRow *property, int32_t token_type)
{
    return property && token_type >= CSS_ACCEPT_ANGLE && token_type <= CSS_ACCEPT_TIME &&
           bit_set(property->accepts, token_type);
}

uint32_t Css_DisplayModeMask(uint32_t display_mode_bits)
{
    uint32_t mask = 0;
    for (int32_t id = 0; id < CSS_MEDIUM_ROWS; id++)
        if (display_mode_bits & (1u << id))
            mask |= css_medium_rows[id].groups;
    return mask;
}
