// html_wrapper.cpp: wrapper documents around images and plug-in content.
#include "engine/markup/html_wrapper.h"

#include <cstring>

#include "engine/core/engine_context.h"
#include "engine/markup/html_builder_internal.h"
#include "engine/markup/names.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"

namespace {

// Builds a complete small HTML page during the start call, around a resource whose bytes are not
// markup. HtmlWrapperBuilder_Init fills an ordinary HTML builder, keeps its start in html_start
// and puts HtmlBuilder_StartWrapper in its place. That start runs the kept one first, then swaps
// the data consumer, applies the page's options and has HtmlBuilder_BuildWrapper add one img or
// object element. The step has nothing left to build, so it reports the end at once.
const char kPluginBody[] = "scroll=no marginwidth=0 marginheight=0";
const char kFull[] = "100%";

// The resource's bytes are never markup: they are taken and dropped.
int32_t drop_data(LoadHandle *, const char *, int32_t *, int32_t, CharsetId, int, void *) { return BODY_DONE; }

uint32_t wrapper_step(ParseSession *) { return BUILD_FINISHED; }

int append(AttributeBlock *block, DocumentTree *tree, const VocabularyRecord *html, int32_t id, const char *value,
           int32_t length)
{
    QName name = QName_MakeStatic(html, Html_AttributeRow(id));
    return Attr_Append(block, tree, &name, value, length, 0);
}

}  // namespace

int HtmlWrapperBuilder_Init(HtmlWrapperBuilder *w, EngineContext *engine, const TextDecoder *decoder_settings,
                            const int32_t *step_budget)
{
    // This also sets options to 0, so a caller that wants WRAPPER_STOP_UNSHOWN must set it after
    // this call.
    std::memset(w, 0, sizeof *w);
    if (!engine || !engine->markup)
        return 0;
    HtmlBuilder_Init(&w->html, engine, decoder_settings, &engine->loader_params, &engine->registries.namespaces, step_budget,
                     &engine->markup->html);
    // The HTML start has to be saved before it is replaced; otherwise HtmlBuilder_StartWrapper
    // would call itself.
    w->html_start = w->html.base.start;
    w->html.base.start = HtmlBuilder_StartWrapper;
    w->html.base.step = wrapper_step;
    w->html.base.complete_deferred = nullptr;
    w->html.base.begin_fragment = nullptr;
    w->html.base.end_fragment = nullptr;
    w->html.base.create_element = nullptr;
    w->html.base.insert_nodes = nullptr;
    w->html.base.replace_nodes = nullptr;
    w->html.base.remove_node = nullptr;
    w->html.base.insert_fragment = nullptr;
    w->html.base.insert_run = nullptr;
    w->html.base.check_node = nullptr;
    w->html.base.node_removed = nullptr;
    w->html.base.compile_script = nullptr;
    return 1;
}

int HtmlBuilder_StartWrapper(ParseSession *s, DocumentBuilder *builder, LoadHandle *load, PageDocument *pd,
                             DocumentTree *tree, int continued)
{
    // The cast holds only while html stays the first member of HtmlWrapperBuilder and base the
    // first of HtmlBuilder.
    HtmlWrapperBuilder *w = (HtmlWrapperBuilder *)builder;
    if (!w->html_start(s, builder, load, pd, tree, continued))
        return 0;
    // Set after html_start has run, so that this consumer is the one left in the reader.
    s->reader.consumer = drop_data;
    int32_t type = LoadHandle_GetContentType(load);
    EngineContext *engine = builder->engine;
    int image = engine && MediaTypes_HasClass(&engine->media_types, type, MEDIA_CLASS_IMAGE) != 0;
    // Stopping the load does not end the build: the page still gets its img or object element.
    if ((w->options & WRAPPER_STOP_UNSHOWN) &&
        (image ? (page_options(s, 1) & PAGE_OPT2_IMAGES_OFF) : (page_options(s, 0) & PAGE_OPT_PLUGINS_OFF)))
        LoadHandle_Stop(load);
    // The page's one image is the page's own resource.
    if (image && view_of(s))
        view_of(s)->flags |= VIEW_SELF_IMAGE_OK;
    s->charset.id = 0;
    if (HtmlBuilder_BuildWrapper(s, type, image))
        return 1;
    // The HTML start has already succeeded here, so a failed build is closed through end before 0
    // is returned.
    builder->end(s);
    return 0;
}

int HtmlBuilder_BuildWrapper(ParseSession *s, int32_t content_type, int image)
{
    DocumentTree *tree = s->tree;
    if (!hb_ensure_body(s, image ? nullptr : kPluginBody, image ? 0 : (int32_t)sizeof kPluginBody - 1, -1))
        return 0;
    Atom url = s->load && s->load->job ? s->load->job->url : nullptr;
    const VocabularyRecord *html = Vocab_Descriptor(s, HTML_VOCABULARY);
    // Room for src alone, or for width, height, type and data.
    AttributeBlock *block = AttrBlock_Create(tree, image ? 1 : 4);
    if (!block || !url || !html) {
        AttrList_Free(tree, block);
        return 0;
    }
    // u points into the atom's text, so the lock spans every use of it.
    Heap_Lock(url);
    const char *u = Atom_Text(url);
    int32_t n = Atom_Length(url);
    int ok;
    if (image) {
        ok = append(block, tree, html, HTML_AT_SRC, u, n);
    } else {
        const char *name = MediaTypes_Name(&s->builder->engine->media_types, content_type);
        ok = append(block, tree, html, HTML_AT_WIDTH, kFull, 4) && append(block, tree, html, HTML_AT_HEIGHT, kFull, 4) &&
             append(block, tree, html, HTML_AT_TYPE, name, (int32_t)strlen(name)) &&
             append(block, tree, html, HTML_AT_DATA, u, n);
    }
    Heap_Unlock(url);
    if (!ok) {
        AttrList_Free(tree, block);
        return 0;
    }
    // The block is freed above only when it was not filled; from this call on it is not freed
    // here, even when the push fails.
    if (!hb_push_block(s, Html_ElementRow(image ? HTML_EL_IMG : HTML_EL_OBJECT), block, -1))
        return 0;
    return hb_end_document(s);
}
