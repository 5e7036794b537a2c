// style_page_view.cpp: the page-view stand-in of the style tests.
#include "support/style_page_view.h"

#include <gtest/gtest.h>

#include "engine/markup/html_vocabulary.h"

// Builds a small page view around a CSS parser so that style tests can parse sheets without a
// frame. Init wires the owner record to the parser and namespaces, then creates the style store
// and the default style, undoing the earlier steps when a later one fails. Parsing needs a
// successful Init; imports reported through the owner's callback collect as pending nodes, and
// Free gives back their URL references along with the parser and store.
bool StylePageView_Init(StylePageView *view, const CssConfig *config, uint32_t media_bits,
                        uint32_t display_options, uint32_t view_options)
{
    Mem_Set(&view->owner, 0, (int32_t)sizeof(view->owner));
    view->owner.parser = &view->parser;
    view->owner.media_bits = media_bits;
    view->owner.group_mask = Css_DisplayModeMask(media_bits);
    view->owner.display_options = display_options;
    view->owner.view_options = view_options;
    view->owner.document_charset = CHARSET_UTF8;
    view->owner.namespaces = &view->namespaces;
    view->owner.upsert_pending_node = PageView_UpsertPendingNode;
    NamespaceRegistry_Init(&view->namespaces);
    DocumentTypeRecord html = {};
    html.type = DOCTYPE_HTML;
    html.vocabulary = 0;
    html.element_lookup = Html_LookupElement;
    html.attribute_lookup = Html_LookupAttribute;
    EXPECT_NE(nullptr, NamespaceRegistry_Register(&view->namespaces, &html));
    view->root = StylePendingNode{};
    view->imports.clear();
    if (!CssParser_Init(&view->parser, config, &view->owner))
        return false;
    if (!StyleStore_Init(&view->store, &view->parser, nullptr)) {
        CssParser_Free(&view->parser);
        return false;
    }
    if (!Css_BuildDefaultStyle(&view->parser)) {
        StyleStore_Free(&view->store);
        CssParser_Free(&view->parser);
        return false;
    }
    view->ready = true;
    return true;
}

void StylePageView_Free(StylePageView *view)
{
    // Makes a second call do nothing, since ready is cleared at the end of the first.
    if (!view->ready)
        return;
    StyleStore_Free(&view->store);
    CssParser_Free(&view->parser);
    // Gives back the reference that PageView_UpsertPendingNode took for each import.
    for (StylePendingNode &node : view->imports)
        Atom_AddRef(node.head.url, -1);
    view->imports.clear();
    if (view->root.head.url)
        Atom_AddRef(view->root.head.url, -1);
    view->root.head.url = nullptr;
    view->ready = false;
}

uint32_t PageView_ParseStyleSheet(StylePageView *view, StylePendingNode *node,
                                  const std::string &url, const std::string &text,
                                  CharsetId charset, int mode)
{
    // A null node stands for the page's own sheet, kept in root.
    if (!node)
        node = &view->root;
    // The URL is set once: later parses with the same node keep the first one, whatever URL they
    // pass.
    if (!node->head.url && !url.empty())
        node->head.url = Atom_Intern(url.data(), (int32_t)url.size(), 0);
    CssParser *parser = &view->parser;
    parser->base_url = node->head.url;
    parser->level = CSS_LEVEL_AUTHOR;
    CssParser_SetText(parser, text.data(), (int32_t)text.size(), charset);
    CssSheetRecord sheet = {};
    sheet.node = &node->head;
    sheet.url = node->head.url;
    sheet.text = text.data();
    sheet.length = (int32_t)text.size();
    sheet.node_word = node->node_word;
    sheet.imports_only = mode == 1;
    Css_ParseSheet(parser, &sheet);
    // The parser was reading the caller's text, so it is detached before that text can go away.
    CssParser_SetText(parser, nullptr, 0, CHARSET_NONE);
    parser->base_url = nullptr;
    // The node gathers the media of all its sheets, but the result covers this sheet alone: bits 1
    // on the node and 4 from the sheet leave 5 and return 4.
    node->media |= sheet.media;
    return sheet.media;
}

// Clears the parsed rules and rebuilds the defaults; the pending imports and the root's URL stay.
int PageView_ResetStyleContext(StylePageView *view)
{
    StyleSheetSet_Clear(&view->parser.store);
    return Css_BuildDefaultStyle(&view->parser);
}

int PageView_UpsertPendingNode(CssOwner *owner, CssPendingNode *parent, int32_t position,
                               Atom url, uint32_t media, int32_t, intptr_t node_word)
{
    // The cast back holds only while owner sits at the very start of StylePageView.
    StylePageView *view = (StylePageView *)owner;
    // The same URL under the same parent is recorded once, and the first entry keeps its position
    // and media. Under another parent it gets its own entry.
    for (StylePendingNode &node : view->imports)
        if (node.head.parent == parent && node.head.url == url)
            return 0;
    StylePendingNode node = {};
    node.head.parent = parent;
    node.head.url = url;
    Atom_AddRef(url, 1);
    node.position = position;
    node.media = media;
    node.node_word = node_word;
    view->imports.push_back(node);
    return 0;
}
