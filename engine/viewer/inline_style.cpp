// inline_style.cpp: a script setting one property of an element's inline
// style. The element's style attribute is read into declarations, the new
// value is parsed for the property after them (so it wins and is written
// last), and the result is written back as the style attribute; the
// attribute change then restyles the element as any other would.
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/base/strings.h"
#include "engine/core/engine_context.h"
#include "engine/core/page_modules.h"
#include "engine/core/page_view.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/node_edits.h"
#include "engine/style/cascade.h"
#include "engine/style/css_context.h"
#include "engine/style/css_sheet.h"
#include "engine/style/css_values.h"
#include "engine/style/style_serialize.h"
#include "engine/viewer/viewer.h"

namespace {

const char kStyleAttribute[] = "style";

// The parser's reading state while the new value is read, as the style
// attribute's own declarations were read, so that the new declaration has
// their priority and a later order.
struct ValueReading {
    CssParser *parser;
    uint32_t level, specificity, pseudo_mask;
    Atom base_url;

    ValueReading(CssParser *p, Atom base) : parser(p)
    {
        level = p->level;
        specificity = p->specificity;
        pseudo_mask = p->pseudo_mask;
        base_url = p->base_url;
        p->declaration_number += CSS_STYLE_ATTRIBUTE_ORDER_BASE;
        p->level = CSS_LEVEL_STYLE_ATTRIBUTE;
        p->specificity = CSS_STYLE_ATTRIBUTE_PRIORITY;
        p->pseudo_mask = 0;
        p->base_url = base;
    }
    ~ValueReading()
    {
        CssParser_SetText(parser, nullptr, 0, CHARSET_NONE);
        parser->level = level;
        parser->specificity = specificity;
        parser->pseudo_mask = pseudo_mask;
        parser->base_url = base_url;
    }
};

// The property's own value parser, or the generic one.
int parse_value(CssParser *parser, const CssPropertyRow *property, CssDeclaration **list)
{
    const CssConfig *config = parser->config;
    CssValueParserFn parse = config && config->value_parsers ? config->value_parsers[property->key.id] : nullptr;
    return parse ? parse(parser, property, list) : Css_ParsePropertyValue(parser, property, list);
}

// Files a declaration without value (the property taken away) for the
// property, or for each longhand of a shorthand: the shorthand's parser
// reading "inherit" names them. 1, or 0 out of memory.
int file_removal(CssParser *parser, const CssPropertyRow *property, CharsetId charset, CssDeclaration **list)
{
    CssDeclaration removal = {};
    StyleEntry value;
    if (property->internal_id != CSS_NOT_STORED) {
        Css_InitDeclaration(&removal, &value, property);
        return Css_AddDeclaration(parser, &removal, &value, list) || parser->store.memory_failures == 0;
    }
    static const char kInherit[] = "inherit";
    CssDeclaration *longhands = nullptr;
    CssParser_SetText(parser, kInherit, (int32_t)sizeof kInherit - 1, charset);
    parse_value(parser, property, &longhands);
    int ok = 1;
    for (const CssDeclaration *d = longhands; ok && d; d = d->next) {
        Css_InitDeclaration(&removal, &value, d->property);
        ok = Css_AddDeclaration(parser, &removal, &value, list) || parser->store.memory_failures == 0;
    }
    CssRuleStore_FreeDeclarations(&parser->store, longhands);
    return ok;
}

// The declaration order counts only so far (CSS_ORDER_MAX): in a long
// style attribute the last declarations share the top number, which the
// new ones would share too and lose to. The new ones (a shorthand's
// longhands at most) take the top numbers in the order they were filed
// (their list is newest first) and the old ones stay below them.
void order_new_last(CssDeclaration *old_list, CssDeclaration *new_list)
{
    int32_t order = CSS_ORDER_MAX;
    for (CssDeclaration *d = new_list; d; d = d->next)
        d->order = (int16_t)order--;
    for (CssDeclaration *d = old_list; d; d = d->next)
        if (d->order > order)
            d->order = (int16_t)order;
}

// The declarations in cascade order (the new one last) as style text; 0
// out of memory.
HandleString serialize(CssParser *parser, DocumentTree *tree, void *element, const CssDeclaration *old_list,
                       const CssDeclaration *new_list)
{
    CssCollector collector;
    CssCollector_Init(&collector, parser);
    Css_CollectRules(&collector, old_list, 0, -1, tree, element);
    Css_CollectRules(&collector, new_list, 0, -1, tree, element);
    Css_SortMatches(&collector);
    HandleString text = 0;
    const CssDeclaration **declarations = (const CssDeclaration **)Heap_Alloc(
        (int64_t)(collector.count > 0 ? collector.count : 1) * (int64_t)sizeof(*declarations));
    if (declarations) {
        for (int32_t i = 0; i < collector.count; i++)
            declarations[i] = collector.matches[i].declaration;
        text = Css_SerializeDeclarations(&parser->store, declarations, collector.count);
        Heap_Free(declarations);
    }
    Css_ReleaseRules(&collector);
    return text;
}

// Steps 2 to 5 on a set-up parser: the new style text, or 0 out of memory.
HandleString restyled_text(DocumentViewer *viewer, CssParser *parser, void *element,
                           const CssPropertyRow *property, const char *value, int32_t length, CharsetId charset)
{
    DocumentTree *tree = viewer->run.tree;
    Atom base = Viewer_BaseUrl(viewer);
    CssDeclaration *old_list = nullptr, *new_list = nullptr;
    HandleString text = 0;
    if (Css_ApplyStyleAttribute(parser, base, tree, element, ((ElementNode *)element)->attributes, &old_list)) {
        int ok = 1;
        {
            ValueReading reading(parser, base);
            if (length <= 0) {
                ok = file_removal(parser, property, charset, &new_list);
            } else {
                CssParser_SetText(parser, value, length, charset);
                parse_value(parser, property, &new_list);
            }
        }
        // A declaration lost for lack of memory would be written as one
        // never set: the attribute is left as it was.
        if (ok && parser->store.memory_failures == 0) {
            order_new_last(old_list, new_list);
            text = serialize(parser, tree, element, old_list, new_list);
        }
    }
    CssRuleStore_FreeDeclarations(&parser->store, new_list);
    CssRuleStore_FreeDeclarations(&parser->store, old_list);
    return text;
}

}  // namespace

int32_t Viewer_SetInlineStyle(DocumentViewer *viewer, void *element, const CssPropertyRow *property,
                              const char *value, int32_t length, CharsetId charset, const OriginRecord *origin)
{
    if (!viewer || !viewer->run.handlers || viewer->run.handlers->kind != VIEWER_KIND_HTML ||
        !viewer->run.document || !viewer->run.tree || !viewer->page_view || !element || !property)
        return VIEWER_CHANGE_REFUSED;
    if (length < 0 || (length > 0 && !value))
        return ST_INVALID;
    PageView *view = viewer->page_view;
    CssOwner *owner = PageView_StyleOwner(view);
    EngineContext *engine = (EngineContext *)view->registry->host_record;
    const CssConfig *config = view->registry->style_parser_settings;
    if (!owner || !engine || !config)
        return VIEWER_CHANGE_REFUSED;

    CssParser *parser = Css_ContextParser(engine);
    if (!CssParser_Init(parser, config, owner))
        return ST_NO_MEMORY;
    if (viewer->flags & VIEWER_QUIRKS_TREE) {
        parser->state |= CSS_STATE_QUIRKS;
        parser->scan_options = parser->config->scan_quirks;
    } else {
        parser->state &= ~(uint32_t)CSS_STATE_QUIRKS;
        parser->scan_options = parser->config->scan_standards;
    }
    HandleString text = restyled_text(viewer, parser, element, property, value, length, charset);
    CssParser_Free(parser);
    if (!text)
        return ST_NO_MEMORY;

    int32_t n = (int32_t)HStr_Length(text);
    const char *bytes = (const char *)Heap_Lock(text);
    int32_t status = Element_SetAttribute(viewer->run.document, element, nullptr, 0, nullptr, 0, kStyleAttribute,
                                          (int32_t)sizeof kStyleAttribute - 1, bytes, n, origin);
    Heap_Unlock(text);
    Heap_FreeHandleAndBlock(text);
    return status;
}
