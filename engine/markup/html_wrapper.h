// html_wrapper.h: wrapper documents: a page around an image or plug-in content.
//
// When a frame loads a resource that is no document (an image, a type a
// plug-in shows) it still shows a page: the wrapper builder, an HTML
// builder whose start builds a small document at once and whose step always
// answers done (the resource's bytes are not read as markup):
//
//   image:  <html><head></head><body><img src=URL></body></html>
//   other:  <html><head></head><body scroll=no marginwidth=0 marginheight=0>
//           <object width=100% height=100% type=TYPE data=URL></object></body></html>
//
//     HtmlWrapperBuilder w;
//     HtmlWrapperBuilder_Init(&w, ctx, &decoder_settings, &budget);   // then a content handler per media type
#pragma once

#include <cstdint>

#include "engine/markup/html_builder.h"

// Option bits: stop the load when its content cannot be shown (images off
// for an image, plug-ins off for other content).
enum : uint32_t { WRAPPER_STOP_UNSHOWN = 2 };
// The page view's option of images off (its second option word).
enum : uint32_t { PAGE_OPT2_IMAGES_OFF = 0x1 };

struct HtmlWrapperBuilder {
    HtmlBuilder html;
    BuilderStartFn html_start;   // the HTML builder's own start
    uint32_t options;            // WRAPPER_*
};

// 0 when the engine has no markup tables.
int HtmlWrapperBuilder_Init(HtmlWrapperBuilder *w, EngineContext *engine, const TextDecoder *decoder_settings,
                            const int32_t *step_budget);
int HtmlBuilder_StartWrapper(ParseSession *s, DocumentBuilder *builder, LoadHandle *load, PageDocument *pd,
                             DocumentTree *tree, int continued);
// The body and its img (image 1) or object element for the session's load: 1, or 0 out of memory.
int HtmlBuilder_BuildWrapper(ParseSession *s, int32_t content_type, int image);
