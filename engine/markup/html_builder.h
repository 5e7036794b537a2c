// html_builder.h: the HTML builder: HTML and XHTML bytes into a document tree.
//
// An HtmlBuilder is a DocumentBuilder (parse_session.h) whose slots drive
// the markup scanner over the body as it arrives and place each token by
// table-driven tree-construction rules: the element entries' class and
// builder flags (html_vocabulary.h) pick the rule. There is no stack of
// open elements: the open elements are the insertion node and its
// parents. Implied html, head, body, tbody, tr and the stray-content
// elements _x_caption, _x_tr and _x_td carry no attribute list.
//
// What a page view gives the builder (its option words, title, style
// sheets, script availability, event handlers, frame notices) comes
// through an HtmlPageServices record; without one the builder only builds
// the tree.
//
//     HtmlBuilder b;
//     HtmlBuilder_Init(&b, ctx, decoder_settings, &ctx->loader_params, &ctx->registries.namespaces,
//                      &budget, &ctx->markup->html);
//     page type {&b.base, ...}: PageDoc_Begin / PageDoc_Step drive it.
#pragma once

#include <cstdint>

#include "engine/markup/document_tree.h"
#include "engine/markup/parse_session.h"
#include "engine/markup/scanner.h"

struct PageDocument;
struct ScriptJob;

// Page-view option bits (first word) the builder reads.
enum : uint32_t {
    PAGE_OPT_TABLES_OFF = 0x8,
    PAGE_OPT_PLUGINS_OFF = 0x10,
    PAGE_OPT_FRAMES_OFF = 0x20,
    PAGE_OPT_IFRAMES_OFF = 0x40,
    PAGE_OPT_NAMESPACES = 0x2000,
};
// Second option word.
enum : uint32_t { PAGE_OPT2_NO_LINE_COUNT = 0x800, PAGE_OPT2_HIDE_NOSCRIPT = 0x10000 };
// Page-view flag the rendering mode sets.
enum : uint32_t { PAGE_FLAG_QUIRKS = 4 };
// What the script jobs answer about scripts.
enum : int32_t { SCRIPTS_AVAILABLE = 0, SCRIPTS_STARTING = 1, SCRIPTS_UNAVAILABLE = 2, SCRIPTS_NO_MEMORY = 3 };
// Style-sheet flags.
enum : uint32_t { SHEET_EXTERNAL = 1, SHEET_ALTERNATE = 0x40, SHEET_IN_BODY = 0x80 };

// The page view's side of the build. Every callback may be null.
struct HtmlPageServices {
    void *context;
    uint32_t options, options2;
    int32_t state;                  // 1: paused
    int32_t forced_mode;            // 0 the DOCTYPE decides; 1 quirks, 2 almost-standards, 3 standards
    uint32_t flags;                 // PAGE_FLAG_QUIRKS kept by the builder
    int32_t style_sheet;            // default sheet chosen: 0 quirks, 1 standards
    int32_t media;                  // 1 the default medium (screen)
    uint32_t media_mask;            // the default media mask
    int32_t has_title;              // set once the frame has its title
    // The frame's title, in charset.
    void (*set_title)(void *context, const char *text, int32_t length, CharsetId charset);
    // A style sheet to load (url non-null) or an inline one (url null). 1, or 0 out of memory.
    int (*queue_sheet)(void *context, void *node, const char *url, int32_t url_length, uint32_t media,
                       const char *title, int32_t title_length, uint32_t flags);
    int32_t (*scripts)(void *context);        // SCRIPTS_*
    // A script element was registered: src the external script to request,
    // or null with the line of an inline script, or null with line 0 when
    // it is neither requested nor run (a fragment's, or too deeply written).
    void (*script)(void *context, void *element, const char *src, int32_t src_length, int32_t line);
    // A job that runs the script (after the job of the writer it is written by, or null): the job,
    // or null when it cannot run.
    ScriptJob *(*queue_script)(void *context, void *element, ScriptJob *after);
    // A script with a defer attribute waits for the end of the page.
    void (*deferred)(void *context, void *element);
    // Whether a blocking external script may run now: 1 its load has
    // finished; 0 not yet (the held parse waits for it).
    int (*script_ready)(void *context, void *element);
    // A handler text for an event of the node (the document root for body): 1 added, 0 one exists.
    int (*event_handler)(void *context, void *node, int32_t event, uint32_t offset, int32_t length);
    // frameset 1: the document is a frameset; 0: it is not, layout may begin.
    void (*frame_notice)(void *context, int frameset);
    // The document's base URL and default target.
    void (*base)(void *context, const char *href, int32_t href_length, const char *target,
                 int32_t target_length);
    // The frame is sent to a URL (the handheld alternate).
    void (*load_url)(void *context, const char *url, int32_t length);
    // The document is dropped and built again (a charset switch).
    void (*dropped)(void *context);
};

// Builder option bits.
enum : uint32_t {
    HTML_OPT_XHTML_XML = 1, HTML_OPT_XHTML_NAMESPACES = 2, HTML_OPT_BLOCKING_SCRIPTS = 4,
    HTML_OPT_XML_WRITABLE = 8,
};

struct HtmlBuilder {
    DocumentBuilder base;
    uint32_t options;                       // HTML_OPT_*; 8 by default
    const ScannerTokenTable *table;         // the HTML token table
    MarkupTokenHandlerTable handler;        // the token dispatcher
    HtmlPageServices *page;                 // null: tree only
    uint32_t frames_as_table;               // the engine's setting: FRAMES_*
};

// The frames-as-table setting: framesets shown as a table of links (or of
// inline frames), one frame a row or as many a row as the cols attribute says.
enum : uint32_t { FRAMES_AS_TABLE = 1, FRAMES_AS_IFRAMES = 2, FRAMES_BY_COLS = 4 };

// Rendering modes.
enum : int32_t { MODE_QUIRKS = 0, MODE_ALMOST = 1, MODE_STANDARDS = 2 };
// Tree flags the builder keeps.
enum : uint32_t {
    TREE_BODY_ATTRIBUTES = 8, TREE_COMPLETE = 0x20, TREE_QUIRKS = 0x100, TREE_STANDARDS = 0x200,
    TREE_FRAMESET = 0x400,
};

void HtmlBuilder_Init(HtmlBuilder *builder, EngineContext *engine, const TextDecoder *decoder_settings,
                      const LoaderParams *charset_settings, NamespaceRegistry *vocabularies,
                      const int32_t *step_budget, const ScannerTokenTable *table);

// The mode of a whole DOCTYPE token ("<!DOCTYPE" to ">").
int32_t Doctype_Classify(const char *text, int32_t length);
// The mode the session builds in (after any forced mode).
int32_t HtmlBuilder_RenderingMode(ParseSession *session);
// The builder's entity lookup (the decoder's lookup slot).
int HtmlBuilder_EntityLookup(const TextDecoder *decoder, const char *name, int32_t length, int semicolon,
                             uint32_t *code_point, uint32_t options);
// Cuts a trailing comment closer line off a script text: the new length.
int32_t HtmlBuilder_StripCommentWrapper(const char *text, int32_t length);
