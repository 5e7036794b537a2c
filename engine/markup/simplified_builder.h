// simplified_builder.h: the HTML builder of the simplified display modes.
//
// A variant of the HTML builder for pages shown simplified: table cells are
// built as spans and rows as divs (a table reads as a sequence of lines),
// in modes 1 and 2 images become short texts (their alt text between
// spaces, "[name]" for a linked image without one, else a space), and
// image inputs become submit buttons labelled by their alt text. Mode 3
// builds the page as the HTML builder does, tables aside. In mode 2 a
// pre-scan of its own reads the same body ahead of the build and asks for
// the page's images, style sheets and scripts early (through the request
// hook, which the layer that owns the page view's resources fills).
//
//     SimplifiedBuilder b;
//     SimplifiedBuilder_Init(&b, ctx, &decoder_settings, &budget);
//     b.mode = 1;   // page type {&b.html.base, ...}
#pragma once

#include <cstdint>

#include "engine/markup/html_builder.h"

// The longest alt text and file name an image text shows before "...".
enum : int32_t { SIMPLIFIED_TEXT_MAX = 26 };
// Display modes: images as texts (1, 2), images kept (3).
enum : int32_t { SIMPLIFIED_IMAGE_TEXTS = 1, SIMPLIFIED_PRESCAN = 2, SIMPLIFIED_IMAGES = 3 };

// Pre-scan option bits.
enum : uint32_t {
    PRESCAN_NO_BASE = 0x1, PRESCAN_BEFORE_VISIBLE = 0x2, PRESCAN_IMAGES = 0x4, PRESCAN_PLUGINS = 0x8,
    PRESCAN_APPLETS = 0x10, PRESCAN_IFRAMES = 0x20, PRESCAN_FRAMES = 0x40, PRESCAN_NOSCRIPT = 0x80,
    PRESCAN_SHEETS = 0x100, PRESCAN_SCRIPTS = 0x200, PRESCAN_ALL = 0x3ff,
};
// Request kinds of the pre-scan.
enum : int32_t { PRESCAN_REQUEST_IMAGE = 0, PRESCAN_REQUEST_SHEET = 1, PRESCAN_REQUEST_SCRIPT = 2 };
// The page view's option bits the pre-scan reads besides the builder's (its second word).
enum : uint32_t { PAGE_OPT2_SHEETS_OFF = 0x2 };

// Asks for a URL ahead of the build: 0, -8 refused (not an error), -6 out of memory.
typedef int32_t (*PrescanRequestFn)(void *context, PageView *view, Atom url, int32_t kind);
// Whether a plug-in shows the media type name.
typedef int (*PrescanPluginFn)(void *context, const char *type, int32_t length);

struct SimplifiedBuilder {
    HtmlBuilder html;
    BuilderStartFn html_start;   // the HTML builder's own start
    BuilderStepFn html_step;
    BuilderSessionFn html_end, html_abort;
    int32_t mode;                // SIMPLIFIED_*; the start fails for another value
    PrescanRequestFn request;    // null: nothing is asked for
    PrescanPluginFn has_plugin;  // null: no plug-ins
    void *hook_context;
    uint32_t page_media;         // the media bits of the view (style sheets that meet them are asked for)
    uint32_t options_off;        // pre-scan options the engine's settings turn off (PRESCAN_*)
};

struct PrescanContext;
// The pre-scan status bits (the session's word behind the HTML state).
enum : uint32_t { PRESCAN_DONE = 1, PRESCAN_FAILED = 2 };

// 0 when the engine has no markup tables.
int SimplifiedBuilder_Init(SimplifiedBuilder *b, EngineContext *engine, const TextDecoder *decoder_settings,
                           const int32_t *step_budget);
int SimplifiedBuilder_Start(ParseSession *s, DocumentBuilder *builder, LoadHandle *load, PageDocument *pd,
                            DocumentTree *tree, int continued);
uint32_t SimplifiedBuilder_Step(ParseSession *s);
void SimplifiedBuilder_End(ParseSession *s);
void SimplifiedBuilder_Abort(ParseSession *s);
// The pre-scan options of a view in mode 2 (0 for the other modes).
uint32_t Prescan_Options(SimplifiedBuilder *b, const PageView *view);
// The pre-scan's status (PRESCAN_*) and its context (null without one) of a session.
uint32_t Prescan_Status(ParseSession *s);
// The start-tag override: 0, 3 failure, 4 stop.
int SimplifiedBuilder_OnStartTag(ParseSession *s, const MarkupToken *t, int32_t type);
int SimplifiedBuilder_OnEndTag(ParseSession *s, const MarkupToken *t, int32_t type);
// The attribute observer: image inputs become submit buttons.
int32_t SimplifiedBuilder_ObserveAttributes(ParseSession *s, const HtmlElementRow *row, int32_t count);
// An image's text for the tag's attribute text: 1, or 0 out of memory.
int SimplifiedBuilder_ImageText(ParseSession *s, const char *attributes, int32_t length, int32_t position);
// The value of the attribute of that id in a tag's attribute text: 1 with
// the raw value (0 length for none), 0 when absent.
int Simplified_FindAttribute(const char *attributes, int32_t length, int32_t id, const char **value,
                             int32_t *value_length);
