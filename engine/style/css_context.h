// css_context.h: the context in which style-sheet text is read.
//
// A CssParser holds one rule store (css_sheet.h) and the cursor, options
// and state of the text being read. A page view owns one for its whole
// life: it gets the default style at once (Css_BuildDefaultStyle), then
// every sheet of the document, and the cascade reads its rule store. The
// engine context keeps a second one for short style-attribute tasks, set
// up and freed within one operation.
//
// The engine-wide CssConfig decides the default sheets, quirks behaviour,
// hooks and the value-parser table; CssConfig_SetDefaults fills it as the
// engine does at start.
//
// The parser reaches its page view only through the CssOwner record the
// page view embeds: display settings, the document's charset, the name
// registries, and the call that starts the load of an imported sheet.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/charset.h"
#include "engine/base/css_names.h"
#include "engine/base/strings.h"
#include "engine/style/css_scanner.h"
#include "engine/style/css_sheet.h"

struct NamespaceRegistry;
struct SchemeRegistry;
struct CssParser;
struct EngineContext;

// Configuration option bits.
enum : uint32_t {
    CSS_CONFIG_UNSHARED_VALUES = 1,   // each declaration owns its value
    CSS_CONFIG_STANDARDS = 2,         // standards mode (else quirks)
    CSS_CONFIG_NO_SYSTEM_COLORS = 4,  // system colour names are not colours
    CSS_CONFIG_STANDARD_FONT_SIZES = 8,  // font-size keywords on the standards scale in quirks mode
};

// Cascade levels (bits 24-31 of a specificity word).
enum : uint32_t {
    CSS_LEVEL_DEFAULT_FIRST = 0, CSS_LEVEL_DEFAULT_SECOND = 1, CSS_LEVEL_AUTHOR = 2,
    CSS_LEVEL_STYLE_ATTRIBUTE = 3,
};

// The page view's display options and view options that the parser reads.
enum : uint32_t {
    CSS_DISPLAY_IGNORE_AUTHOR_NONE = 16,  // an author's display none is skipped
    CSS_DISPLAY_NO_FIRST_DEFAULT = 32,    // first default sheet off
    CSS_DISPLAY_NO_SECOND_DEFAULT = 64,   // second default sheet off
    CSS_VIEW_AUTHOR_STYLES_OFF = 8,
};

// A table parser of a property: 1 when it added its declarations.
typedef int (*CssValueParserFn)(CssParser *parser, const CssPropertyRow *property,
                                CssDeclaration **list);

// The engine's CSS configuration, kept once.
struct CssConfig {
    HandleString default_sheets[2];   // CSS text parsed at levels 0 and 1, or null
    int16_t sizes[4];                 // 96 (unused here), "thick", "medium", "thin" border widths in px
    // The property of the identifier at the cursor, or null.
    const CssPropertyRow *(*lookup_property)(CssParser *parser);
    // One parser per property row; a null entry uses the generic value parser.
    const CssValueParserFn *value_parsers;
    uint32_t options;                 // CSS_CONFIG_*
    uint32_t scan_standards;          // scanner options in standards mode
    uint32_t scan_quirks;             // scanner options in quirks mode
    int32_t spare[4];                 // 2, 1, 1, 0; not read by the style modules
    uint8_t refused_units[CSS_UNIT_COUNT];  // non-zero: the unit is refused in author text
    // Drops a declaration before it is filed when it returns 0; null none.
    int (*declaration_hook)(CssRuleStore *store, CssDeclaration *declaration,
                            CssValueRecord *value);
    // The cascade's filter: 0 skips a matched declaration.
    int (*cascade_filter)(CssRuleStore *store, const CssDeclaration *declaration);
    // Refuses an element name in a selector when it returns 0; null none.
    int (*element_hook)(CssParser *parser, const char *name, int32_t length);
    // Ends a selector list when it returns 0; null none.
    int (*selector_hook)(CssRuleStore *store, uint32_t level, CssCompound *chain);
};

// The head of a page view's record of a pending style sheet: the chain up
// to the page's root is searched for import cycles.
struct CssPendingNode {
    CssPendingNode *parent;   // the sheet that imports this one; null at the root
    Atom url;                 // the sheet's URL, or null (an inline sheet)
};

// What a parser needs of its page view; the page view embeds it.
struct CssOwner {
    CssParser *parser;                // the page view's own parser
    uint32_t media_bits;              // the display's media bits (media rules match these)
    uint32_t group_mask;              // Css_DisplayModeMask of them (property media groups)
    uint32_t display_options;         // CSS_DISPLAY_*
    uint32_t view_options;            // CSS_VIEW_*
    CharsetId document_charset;       // URLs are resolved in it; -1 none
    const SchemeRegistry *schemes;    // for resolving URLs (may be null)
    NamespaceRegistry *namespaces;    // element names of the registered vocabularies (may be null)
    HandleString languages;           // the document's content languages, comma-separated, or null
    // Finds or adds the pending record of an imported sheet and starts its
    // load; 0 or a negative status. Null: imports are not loaded.
    int (*upsert_pending_node)(CssOwner *owner, CssPendingNode *parent, int32_t position,
                               Atom url, uint32_t media, int32_t zero, intptr_t node_word);
};

// The parser context.
struct CssParser {
    const CssConfig *config;
    CssOwner *owner;
    int16_t sizes[4];                 // copied from the configuration
    CssRuleStore store;
    uint32_t scan_options;            // CSS_SCAN_*
    HandleString scratch;             // unescaped copy of the current token, or null
    Atom base_url;                    // base URL of the sheet being read (not held), or null
    CssCursor cursor;
    uint32_t level;                   // CSS_LEVEL_* of the text being read
    uint32_t state;                   // CSS_STATE_*
    uint32_t declaration_number;      // running declaration number
    uint32_t specificity;             // of the selector being read
    uint32_t pseudo_mask;             // of the selector being read
};

// The engine context's temporary parser (cleared between operations): an
// operation sets it up with CssParser_Init and frees it before it returns.
CssParser *Css_ContextParser(EngineContext *ctx);

// Fills a configuration with the engine's defaults.
void CssConfig_SetDefaults(CssConfig *config);
// Frees the configuration's default sheets.
void CssConfig_Free(CssConfig *config);
// Clears the parser, takes the configuration and owner, chooses the mode
// and sets up the rule store. 1, or 0 with nothing held.
[[nodiscard]] int CssParser_Init(CssParser *parser, const CssConfig *config, CssOwner *owner);
// Frees everything the parser holds and clears the record (a cleared
// parser is accepted).
void CssParser_Free(CssParser *parser);
// Sets the cursor to a text (not copied; it must stay in place while read).
void CssParser_SetText(CssParser *parser, const char *text, int32_t length, CharsetId charset);
// Files the link colours and parses the default sheets. 1, or 0 when a
// generated rule cannot be filed.
int Css_BuildDefaultStyle(CssParser *parser);
// The default cascade filter: 1 keep, 0 skip.
int Css_DeclarationFilter(CssRuleStore *store, const CssDeclaration *declaration);
// The element row of a name in the owner's registered vocabularies (the
// first that knows it), or null when none does.
const KeywordRow *Css_FindElementName(CssParser *parser, const char *name, int32_t length);
