// pres_hints.h: the built-in style of HTML elements and the style their
// presentational attributes (align, bgcolor, border, width ...) give.
//
// Two tables of handlers by HTML element id: the element style table and
// the attribute table. A handler writes entries straight into the element's
// declared list through its StyleBuilder (the caller sets the builder's
// origin bits first). The element viewer runs, for each element, the
// element style handler (PresHint_Dispatch), the two default sheets'
// declarations, the attribute handler (PresHint_DispatchAttributes), then
// the document's declarations and the element's own style. The link colours
// of body become generated rules instead (PresHint_LinkColors), so that the
// cascade matches them against link states.
//
// What a handler needs of the viewer, the page view and the document comes
// through the ViewerContext record the viewer fills.
#pragma once

#include <cstdint>

#include "engine/markup/document_tree.h"
#include "engine/markup/names.h"
#include "engine/style/css_context.h"
#include "engine/style/style_list.h"

struct EngineContext;

// One margin of the element metrics: value / divisor in thousandths when
// the divisor is not 0, else the value itself, in the unit kind.
struct PresMetric {
    int32_t value;
    int32_t divisor;
    uint8_t unit;      // STYLE_UNIT_*
};

// Element kinds of the metrics.
enum : int32_t {
    PRES_METRIC_P = 0, PRES_METRIC_BLOCKQUOTE = 1, PRES_METRIC_DL = 2, PRES_METRIC_LIST = 3,
    PRES_METRIC_PRE = 4, PRES_METRIC_H1 = 5,   // H1 to H6: 5 to 10
    PRES_METRIC_KINDS = 11,
};
struct PresMargins {
    PresMetric top, right, bottom, left;
};

// Page view option bits the handlers read (first, second and third words).
enum : uint32_t {
    PRES_PAGE_HORIZONTAL_ALLOWANCES = 2, PRES_PAGE_VERTICAL_ALLOWANCES = 4,
    PRES_PAGE_FRAMES_AS_TABLE = 1024,
    PRES_PAGE2_SHOW_NOEMBED = 16, PRES_PAGE2_SHOW_NOFRAMES = 32,
    PRES_PAGE3_HIDE_NOSCRIPT = 16,
    PRES_VIEWER_LEGACY_FORMS = 8192,   // viewer option: the older heading, table, image and font forms
    // Bits of an element's viewer state word.
    PRES_STATE_LINK_RESTYLE = (1u << 10) | (1u << 11), PRES_STATE_PRESSED = 1u << 23,
};

enum : uint32_t { PRES_NO_MARGIN = 0xffffffffu };   // a frame margin word that gives none

// What the handlers read of the viewer, the page view and the document.
struct ViewerContext {
    DocumentTree *tree;
    const EngineContext *engine;       // its default body margins; null: 8 and 8
    PresMargins metrics[PRES_METRIC_KINDS];
    int32_t heading_sizes[6];          // h1 to h6 font sizes, thousandths of an em
    uint32_t page_options[3];          // the page view's three option words
    uint32_t table_mode;               // 1: tables inherit the background colour
    uint32_t viewer_options;           // PRES_VIEWER_*
    uint32_t text_color;               // the document's text colour, STYLE_TRANSPARENT none
    int32_t base_font_size;            // 1 to 7, set by basefont
    const uint32_t *system_colors;     // the host's CSS_SYSTEM_COLOR_ROWS colours, or null
    uint32_t frame_margins[2];         // left and right, top and bottom; PRES_NO_MARGIN none
    CharsetId document_charset;        // of attribute texts converted to URLs
    void *host;                        // the viewer's own record, for the calls below
    // The element's viewer state word.
    uint32_t (*state_word)(ViewerContext *context, void *element);
    // The number of ul, ol, dir and menu elements around the element.
    int32_t (*list_depth)(ViewerContext *context, void *element);
    // 0 when scripts are available and ready for the page, -8 otherwise.
    int32_t (*scripts_allowed)(ViewerContext *context);
    // A registered text value (an Atom the view holds) for the text; null
    // when memory runs out.
    Atom (*register_text)(ViewerContext *context, const char *text, int32_t length);
    // The attribute text as a URL registered with the view: 0 with the
    // Atom, -6 when memory runs out, another value when it is unusable.
    int32_t (*register_url)(ViewerContext *context, const char *text, int32_t length, Atom *out);
    // Applies the declarations of the element's matched set again (a
    // element in a link state); null: nothing.
    int (*apply_declaration_text)(ViewerContext *context, StyleBuilder *builder, void *element);
};

// A handler: 1, or 0 when an attribute text cannot be registered for
// lack of memory.
typedef int (*PresHintFn)(ViewerContext *context, void *element, ElementNode *body,
                          StyleBuilder *builder);

enum : int32_t { PRES_HINT_TABLE_COUNT = 106 };
// The two tables, PRES_HINT_TABLE_COUNT handlers each (null: nothing to do).
extern const PresHintFn *const PresHint_ElementStyles;
extern const PresHintFn *const PresHint_AttributeStyles;

// Fills a context with the engine's defaults (metrics, heading sizes,
// no options, no text colour, base font size 3, no frame margins).
void ViewerContext_SetDefaults(ViewerContext *context, DocumentTree *tree);

// Runs the table's handler for the element's HTML id; an element outside
// HTML, an id outside the table or an empty entry succeeds without effect.
int PresHint_Run(const PresHintFn *table, int32_t count, ViewerContext *context, void *element,
                 StyleBuilder *builder);
// The element style handler, and the attribute handler.
int PresHint_Dispatch(ViewerContext *context, void *element, StyleBuilder *builder);
int PresHint_DispatchAttributes(ViewerContext *context, void *element, StyleBuilder *builder);

// Files the link colours of a body element as generated rules of the
// parser: the document's text colour for body, link, vlink and alink for
// a. 1, or 0 when a rule cannot be filed.
int PresHint_LinkColors(ViewerContext *context, CssParser *parser, void *body);
