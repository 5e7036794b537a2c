// simplified_builder.h: the HTML builder of the simplified display modes.
//
// A variant of the HTML builder for pages shown simplified: table cells are
// built as spans and rows as divs (a table reads as a sequence of lines),
// in modes 1 and 2 images become short texts (their alt text between
// spaces, "[name]" for a linked image without one, else a space), and
// image inputs become submit buttons labelled by their alt text. Mode 3
// builds the page as the HTML builder does, tables aside.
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

struct SimplifiedBuilder {
    HtmlBuilder html;
    BuilderStartFn html_start;   // the HTML builder's own start
    int32_t mode;                // SIMPLIFIED_*; another value stops the build at its first tag
};

// 0 when the engine has no markup tables.
int SimplifiedBuilder_Init(SimplifiedBuilder *b, EngineContext *engine, const TextDecoder *decoder_settings,
                           const int32_t *step_budget);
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
