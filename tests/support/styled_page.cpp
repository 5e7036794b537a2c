// styled_page.cpp: a built page with its sheets, matched and printed.
#include "support/styled_page.h"

#include <unordered_map>

#include "engine/markup/html_builder.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/style/style_serialize.h"
#include "support/document_order.h"
#include "support/markup_trees.h"

namespace {

// The text is copied before QName_EndText ends its use; a name without text prints as "?".
std::string name_of(void *element)
{
    NameText t;
    const ElementNode *e = (const ElementNode *)element;
    if (!QName_Text(&e->name, 1, &t))
        return "?";
    std::string s(t.text, (size_t)t.length);
    QName_EndText(&e->name, 1);
    return s;
}

// A negative offset counts as no attribute. On false, out is left as it was; on true it holds a
// copy made while the document text was locked.
bool attribute_of(DocumentTree *tree, void *element, uint32_t cls, std::string *out)
{
    int32_t offset, length;
    if (!Attr_FindByClassOnElement(tree, element, cls, &offset, &length) || offset < 0)
        return false;
    const char *text = Document_LockText(tree);
    out->assign(text + offset, (size_t)length);
    Document_UnlockText(tree);
    return true;
}

}  // namespace

bool StyledPage_Open(StyledPage *page, EngineContext *ctx, const std::string &html,
                     const StyledPageOptions &options)
{
    page->pages.Start(ctx);
    // Set before parsing, so that StyledPage_Close stops the pages even when the parse fails.
    page->open = true;
    page->document = page->pages.Parse(html, {}, 10, CHARSET_UTF8, "http://styled.invalid/page");
    if (!page->document)
        return false;
    DocumentTree *tree = &page->document->tree;
    // The configuration is completed before StylePageView_Init receives it. Standards mode comes
    // from the option or from a document without the quirks flag.
    CssConfig_SetDefaults(&page->config);
    if (options.standards || !(tree->flags & TREE_QUIRKS))
        page->config.options |= CSS_CONFIG_STANDARDS;
    if (!options.default_sheet.empty()) {
        page->config.default_sheets[0] =
            HStr_Create(options.default_sheet.data(), (int32_t)options.default_sheet.size());
        if (!page->config.default_sheets[0])
            return false;
    }
    if (!StylePageView_Init(&page->view, &page->config, CSS_MEDIA_SCREEN, 0, options.view_options))
        return false;
    if (!options.languages.empty()) {
        page->view.owner.languages =
            HStr_Create(options.languages.data(), (int32_t)options.languages.size());
        if (!page->view.owner.languages)
            return false;
    }
    // Sheets with a URL or without a node are passed over, which leaves the inline ones; a sheet
    // whose text cannot be read is skipped without failing the page.
    for (const TestSheet &sheet : page->pages.view.sheets) {
        if (!sheet.url.empty() || !sheet.node)
            continue;
        HandleString text = nullptr;
        if (Node_GetTextContent(tree, sheet.node, &text, 0) != 0)
            continue;
        // The handle belongs to this loop: the text is copied as a null-terminated string, then
        // the handle is unlocked and freed before the parse.
        std::string css((const char *)Heap_Lock(text));
        Heap_Unlock(text);
        Heap_FreeHandleAndBlock(text);
        PageView_ParseStyleSheet(&page->view, nullptr, "", css, CHARSET_UTF8, 0);
    }
    for (const std::string &css : options.author_sheets)
        PageView_ParseStyleSheet(&page->view, nullptr, "", css, CHARSET_UTF8, 0);
    // Matching comes last because it needs the rules of all the sheets parsed above.
    TestViewer_Init(&page->viewer, &page->view, tree);
    return TestViewer_MatchAll(&page->viewer) == 1;
}

// Teardown runs against the order of setup: the viewer goes before the view it was bound to, and
// the configuration goes after the view, which was set up over it. The view's part is skipped when
// the view never became ready.
void StyledPage_Close(StyledPage *page)
{
    if (page->view.ready) {
        TestViewer_Free(&page->viewer);
        if (page->view.owner.languages)
            Heap_FreeHandleAndBlock(page->view.owner.languages);
        page->view.owner.languages = nullptr;
        StylePageView_Free(&page->view);
    }
    CssConfig_Free(&page->config);
    if (page->open)
        page->pages.Stop();
    page->open = false;
    page->document = nullptr;
}

// Walks the nodes in document order and compares the id exactly, including case, so the first of
// several equal ids wins.
void *StyledPage_ById(StyledPage *page, const std::string &id)
{
    DocumentTree *tree = &page->document->tree;
    for (void *n = Node_FirstChild(tree, tree->heap.root); n; n = DocumentOrder_Next(tree, n)) {
        std::string value;
        if (Node_IsElement(n) && attribute_of(tree, n, ATTR_CLASS_ID, &value) && value == id)
            return n;
    }
    return nullptr;
}

// The list is held only while its lines are made and is released to the store it came from.
// Running out of memory gives one marker line instead of an empty result, which would look like an
// element with no declarations.
std::vector<std::string> StyledPage_Declared(StyledPage *page, void *element, uint32_t state)
{
    std::vector<std::string> lines;
    StylePropertyList *list = nullptr;
    if (!TestViewer_Declare(&page->viewer, element, state, &list, nullptr)) {
        lines.push_back("(out of memory)");
        return lines;
    }
    lines = StyledPage_ListLines(page, list);
    StyleRef_Release(&list, &page->view.store);
    return lines;
}

const char *StyledPage_PropertyName(int32_t id)
{
    // A linear search; rows without a record are skipped, and the first row with the id gives the
    // name.
    for (int32_t row = 0; row < CSS_PROPERTY_ROWS; row++) {
        const CssPropertyRow *p = Css_PropertyRow(row);
        if (p && p->internal_id == id)
            return Css_RowName(CSS_TABLE_PROPERTY, &p->key);
    }
    return "?";
}

std::vector<std::string> StyledPage_ListLines(StyledPage *page, StylePropertyList *list)
{
    std::vector<std::string> lines;
    if (!list)
        return lines;
    int quirk = Css_QuirkSizes(&page->view.parser);
    // The list ends at an entry whose id is STYLE_ID_END, not at a null pointer. Each value's text
    // is a handle of its own, freed before the next entry; a failed one still gives a line.
    for (StyleEntry *e = StyleList_First(list); e->id != STYLE_ID_END; e = StyleEntry_Next(e)) {
        HandleString text = Css_ValueText(e, quirk);
        std::string value = text ? std::string((const char *)Heap_Lock(text)) : "(out of memory)";
        if (text) {
            Heap_Unlock(text);
            Heap_FreeHandleAndBlock(text);
        }
        lines.push_back(std::string(StyledPage_PropertyName(e->id)) + ": " + value + " (origin " +
                        std::to_string(e->flags & STYLE_ORIGIN_MASK) + ")");
    }
    return lines;
}

std::string StyledPage_PrintCascade(StyledPage *page)
{
    return StyledPage_PrintElements(page, [page](void *n) { return StyledPage_Declared(page, n); });
}

std::string StyledPage_PrintElements(StyledPage *page,
                                     const std::function<std::vector<std::string>(void *)> &lines)
{
    DocumentTree *tree = &page->document->tree;
    std::string out, indent;
    // Each node's level from its parent's (parents come first), so that a
    // deep tree prints in time proportional to what is printed.
    std::unordered_map<void *, size_t> levels;
    // The root is never entered in levels, so its children find no parent there and get level 1,
    // their children 2, and so on. Nodes that are not elements get a level too, but print nothing.
    for (void *n = Node_FirstChild(tree, tree->heap.root); n; n = DocumentOrder_Next(tree, n)) {
        auto parent = levels.find(Node_Parent(tree, n));
        size_t level = parent == levels.end() ? 1 : parent->second + 1;
        levels[n] = level;
        if (!Node_IsElement(n))
            continue;
        TreePrinter_Indent(level, &indent);
        out += indent + "<" + name_of(n);
        std::string id;
        if (attribute_of(tree, n, ATTR_CLASS_ID, &id))
            out += " id=\"" + id + "\"";
        out += ">\n";
        for (const std::string &line : lines(n))
            out += indent + "  ~" + line + "\n";
    }
    return out;
}

void StyledPageTest::TearDown()
{
    // Pages are closed before the base class tears down, because they were started on its engine
    // context.
    for (auto &page : pages)
        StyledPage_Close(page.get());
    pages.clear();
    CoreTest::TearDown();
}

StyledPage *StyledPageTest::OpenPage(const std::string &html, const std::string &css,
                                     StyledPageOptions options)
{
    // The page is stored before it is opened, so TearDown closes it even when opening fails. Each
    // page is allocated on its own, so returned pointers stay good as the vector grows.
    pages.push_back(std::make_unique<StyledPage>());
    StyledPage *page = pages.back().get();
    // options was passed by value, so the extra sheet goes on a private copy, after the author
    // sheets already in it.
    if (!css.empty())
        options.author_sheets.push_back(css);
    EXPECT_TRUE(StyledPage_Open(page, &ctx, html, options));
    return page;
}
