// plain_walker.cpp: STAND-IN for element handling's box walk (see the header).
#include "support/plain_walker.h"

#include <cctype>
#include <cstring>
#include <string>

#include "engine/core/document_frame.h"
#include "engine/layout/pending_sheets.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/net/load_request.h"
#include "engine/layout/image_use.h"
#include "engine/net/load_request.h"
#include "engine/style/pres_hints.h"
#include "support/document_order.h"
#include "support/style_element_texts.h"
#include "support/walker_tables.h"

namespace {

// An element without a row in the vocabulary table answers HTML_EL_UNKNOWN, so callers can compare
// or switch on the id without a null check.
int32_t element_id(void *node)
{
    const HtmlElementRow *row = Node_ElementEntry(node, nullptr);
    return row ? Html_RowId(&row->key) : HTML_EL_UNKNOWN;
}

// These elements and all they contain get no boxes. walk_node makes one exception: HTML_EL_IMG is
// built when the walker has a page view, while HTML_EL_IMAGE stays left out either way.
bool left_out(int32_t id)
{
    switch (id) {
    case HTML_EL_INPUT: case HTML_EL_SELECT: case HTML_EL_TEXTAREA: case HTML_EL_BUTTON: case HTML_EL_OPTION:
    case HTML_EL_OPTGROUP: case HTML_EL_ISINDEX: case HTML_EL_OBJECT: case HTML_EL_EMBED: case HTML_EL_APPLET:
    case HTML_EL_PARAM: case HTML_EL_FRAME: case HTML_EL_FRAMESET: case HTML_EL_IFRAME: case HTML_EL_IMG:
    case HTML_EL_IMAGE: case HTML_EL_SCRIPT: case HTML_EL_NOSCRIPT:
        return true;
    default:
        return false;
    }
}

// Follows last children down to a leaf; a node without children is returned itself.
// PlainWalker_Step puts the cursor here after a skipped element, so that the next node in document
// order lies outside its subtree.
void *last_descendant(DocumentTree *tree, void *node)
{
    while (void *last = Node_LastChild(tree, node))
        node = last;
    return node;
}

// Strict: a node is not its own ancestor. PlainWalker_Step closes an open element as soon as this
// is false for the node about to be walked.
bool is_ancestor(DocumentTree *tree, void *ancestor, void *node)
{
    for (void *n = Node_Parent(tree, node); n; n = Node_Parent(tree, n))
        if (n == ancestor)
            return true;
    return false;
}

// Null for a null node, for a node that is not an element, and for an element whose layout word is
// still empty, so callers can pass parent_element's answer straight in.
RecordNode *record_of(void *element)
{
    return element && Node_IsElement(element) ? (RecordNode *)((ElementNode *)element)->layout : nullptr;
}

// The nearest element above node, or null.
void *parent_element(DocumentTree *tree, void *node)
{
    void *p = Node_Parent(tree, node);
    return p && Node_IsElement(p) ? p : nullptr;
}

// The hint of a node appended after its built siblings: the walk builds in
// document order, so only the body, built with the root, can follow a node
// that is built later (the head and what comes before the body).
InsertHint hint_for(PlainWalker *w, void *node)
{
    InsertHint hint = {};
    if (!w->body || Node_Parent(w->tree, node) != Node_Parent(w->tree, w->body))
        return hint;
    // Scans forward only, so a node after the body finds nothing and is appended. With children
    // head, body and the body built with the root, walking head finds body and puts head's record
    // in front of it.
    for (void *s = Node_Next(w->tree, node); s; s = Node_Next(w->tree, s))
        if (s == w->body) {
            hint.next_record = &record_of(s)->node;
            break;
        }
    return hint;
}

// An attribute's value as text, empty when absent.
bool attribute(PlainWalker *w, void *element, int32_t id, std::string *out)
{
    // When the attribute is missing, out is left as it was, so callers start from a fresh string.
    // When it is present without a value, out is emptied and the answer is still true.
    int32_t offset, length;
    if (!Attr_FindOnElement(w->tree, element, nullptr, id, 0, &offset, &length))
        return false;
    out->clear();
    if (offset >= 0 && length > 0) {   // an attribute without a value has none
        // The text is copied between lock and unlock, so no pointer into the document's text
        // outlives the lock.
        const char *text = Document_LockText(w->tree);
        out->assign(text + offset, length);
        Document_UnlockText(w->tree);
    }
    return true;
}

// An image element: the request of its src, its element use with the
// alternate text, and a replaced box sized by the placeholder (or the
// image once its size is known).
int build_image(PlainWalker *w, RecordNode *parent, InsertHint *hint, void *element, RecordNode **slot)
{
    PageView *pv = w->sheets;
    std::string src, alt;
    bool has_src = attribute(w, element, HTML_AT_SRC, &src);
    bool has_alt = attribute(w, element, HTML_AT_ALT, &alt);
    // The frame's document load comes first and the view's own load is the fallback; without a job
    // there is no base URL to resolve src against.
    LoadHandle *doc = pv->frame && pv->frame->document_load ? pv->frame->document_load : pv->load;
    Atom base = doc && doc->job ? doc->job->url : nullptr;
    // Length -1 tells a missing src from an empty one, which has length 0.
    ViewResource *r = PageView_LoadImageUrl(pv, base, src.data(), has_src ? (int32_t)src.size() : -1, 0);
    RecordNode *record = *slot;
    // The use needs the element's record, so Layout_AttachStyle must have filled the slot before
    // this function is called.
    ImageUse *use = r ? ImageUse_Get(pv, r, &record->record, (intptr_t)element, 0) : nullptr;
    if (!use)
        return 0;
    if (has_alt && !ImageUse_SetAltText(pv, use, alt.data(), (int32_t)alt.size()))
        return 0;
    // The walker owns the content and the box builder gets a plain pointer. Because each content
    // is allocated separately, growing the vector moves only the owning pointers and the content
    // keeps its address.
    w->images.push_back(std::make_unique<ImageBoxContent>());
    ImageBoxContent *content = w->images.back().get();
    int32_t width, height;
    content->flags = Layout_ImagePlaceholderSize(pv, use, r, &width, &height);
    content->width = width;
    content->height = height;
    content->use = use;
    return Box_CreateByCode(w->view, parent, hint, content, slot);
}

// The parser whose rules the cascade reads: the page view's with sheets.
CssParser *rules(PlainWalker *w)
{
    CssParser *parser = w->sheets ? PageView_StyleParser(w->sheets) : nullptr;
    return parser ? parser : &w->viewer->page->parser;
}

// The element's declared list into a new reference (null: empty).
StylePropertyList *declared(PlainWalker *w, void *element, StylePropertyList *const *parent_slot)
{
    // Matches the rules, files the match set under the element in the viewer, then has the viewer
    // build the declared list. A failure is counted but the walk goes on, so the list may be null.
    // The caller owns the returned reference and gives it back with release.
    TestViewer *viewer = w->viewer;
    const CssMatchSet *set = nullptr;
    if (!Css_ApplyRules(rules(w), w->tree, viewer->base_url, element,
                        ((ElementNode *)element)->attributes, &set))
        w->failures++;
    if (set)
        viewer->sets[element] = set;
    StylePropertyList *list = nullptr;
    if (!TestViewer_Declare(viewer, element, 0, &list, parent_slot))
        w->failures++;
    return list;
}

void release(PlainWalker *w, StylePropertyList **list)
{
    StyleRef_Release(list, &w->viewer->page->store);
}

// The root and body, once the body exists.
bool build_root(PlainWalker *w, void *html, bool finished)
{
    void *body = nullptr;
    // The search does not stop at the first hit, so with several body children the last one is
    // taken.
    for (void *c = Node_FirstChild(w->tree, html); c; c = Node_Next(w->tree, c))
        if (Node_IsElement(c) && element_id(c) == HTML_EL_BODY)
            body = c;
    // Answering false leaves the cursor before html, so the next step tries html again. Once the
    // document is finished there is nothing to wait for, and the root is built without a body.
    if (!body && !finished)
        return false;
    if (!w->colors && body) {
        w->colors = true;
        if (!PresHint_LinkColors(&w->viewer->context, &w->viewer->page->parser, body))
            w->failures++;
    }
    // The root's list is made first because the body's list is declared with it as parent; it is
    // released only after the boxes that use it are built.
    StylePropertyList *root_list = declared(w, html, nullptr);
    LayoutTree *tree = Layout_Tree(w->view);
    RecordNode *body_record = nullptr;
    // With a body, one call builds both the root and the body. Without one, the root gets its
    // style and a root block of its own.
    if (body) {
        StylePropertyList *body_list = declared(w, body, &root_list);
        if (!Box_CreateListItem(w->view, root_list, body_list, &body_record))
            w->failures++;
        release(w, &body_list);
        ((ElementNode *)body)->layout = body_record;
        w->body = body;
    } else if (!Layout_AttachStyle(w->view, tree->root, nullptr, root_list, &tree->root_record) ||
               !Box_EnsureRootBlock(w->view)) {
        w->failures++;
    }
    release(w, &root_list);
    ((ElementNode *)html)->layout = tree->root_record;
    return true;
}

// The media word of a style or link element's media attribute (1: all).
uint32_t media_of(PlainWalker *w, void *element)
{
    std::string media;
    // Only a missing attribute gives 1 directly; an empty value still goes through Media_Matches.
    return attribute(w, element, HTML_AT_MEDIA, &media) ? Media_Matches(media.data(), (int32_t)media.size()) : 1;
}

// The title attribute as an atom (a new reference), or null.
Atom title_of(PlainWalker *w, void *element)
{
    std::string title;
    // A missing title and an empty one both give null. The callers drop a non-null atom with
    // Atom_AddRef(-1) after queueing the sheet.
    return attribute(w, element, HTML_AT_TITLE, &title) && !title.empty()
               ? Atom_Intern(title.data(), (int32_t)title.size(), 0)
               : nullptr;
}

void queued(PlainWalker *w, int32_t answer)
{
    // The flag is what lets sheets_due do any work, so each queueing call must pass its answer
    // through here.
    if (answer == 0)
        w->sheets_queued = true;
    else
        w->failures++;
}

// Finds word as a whole, space-separated word. Only the list is lowered, so word must be given in
// lower case. In "Alternate StyleSheet", "stylesheet" is found at 10 and ends at 20, the list's
// size, so it matches; in "stylesheets" an s follows, so it does not.
bool has_word(const std::string &list, const char *word)
{
    std::string lower;
    for (char c : list)
        lower += (char)std::tolower((unsigned char)c);
    size_t n = std::strlen(word);
    for (size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1))
        if ((at == 0 || std::isspace((unsigned char)lower[at - 1])) &&
            (at + n == lower.size() || std::isspace((unsigned char)lower[at + n])))
            return true;
    return false;
}

// A link element naming a style sheet: queued on the page view, its URL
// resolved against the document's.
void queue_link(PlainWalker *w, void *element)
{
    std::string rel, href;
    if (!attribute(w, element, HTML_AT_REL, &rel) || !has_word(rel, "stylesheet") ||
        !attribute(w, element, HTML_AT_HREF, &href))
        return;
    PageView *view = w->sheets;
    LoadHandle *doc = view->frame && view->frame->document_load ? view->frame->document_load : view->load;
    Atom base = doc && doc->job ? doc->job->url : w->viewer->base_url;
    Atom url = nullptr;
    int r = Attr_ResolveUrl(base, href.data(), (int32_t)href.size(), CHARSET_UTF8, nullptr, nullptr, &url, nullptr);
    // Only this answer counts as a builder failure; other nonzero answers just mean that the link
    // is ignored.
    if (r == -6)
        w->failures++;
    if (r != 0 || !url)
        return;   // a value that makes no URL names no sheet
    Atom title = title_of(w, element);
    PendingSheet *sheet = nullptr;
    // The id is raised before use, so the first queued link gets 1 and no two links of one walker
    // share an id.
    queued(w, PageView_QueuePendingNode(view, ++w->sheet_ids, 1, url, media_of(w, element), title,
                                        has_word(rel, "alternate") ? (uint32_t)SHEET_ALTERNATE_LINK : 0u, &sheet));
    // The URL and title references were obtained in this function and are dropped whether or not
    // the queueing succeeded.
    Atom_AddRef(url, -1);
    if (title)
        Atom_AddRef(title, -1);
}

// Runs once the element's content has been walked: completes its control box, then its table cell,
// then, for a style element, its sheet. An element whose building failed may have no record, hence
// the check.
void close_element(PlainWalker *w, void *element)
{
    RecordNode *record = record_of(element);
    InsertHint hint = {};
    if (record && !Box_CreateControlBox(w->view, &hint, record))
        w->failures++;
    WalkerTables_CloseCell(w->view, w->tree, element, element_id(element), record);
    // The text is gathered at closing time because the builder may still add text while the
    // element is open. Pieces from several text children are joined in order.
    if (element_id(element) == HTML_EL_STYLE) {
        std::string text;
        for (void *c = Node_FirstChild(w->tree, element); c; c = Node_Next(w->tree, c))
            if (Node_Type(c) == NODE_TEXT) {
                auto *t = (TextNode *)c;
                const char *base = Document_LockText(w->tree);
                text.append(base + t->offset, t->length);
                Document_UnlockText(w->tree);
            }
        // Without a page view the sheet is parsed on the spot, so elements declared later already
        // see its rules.
        if (!w->sheets) {
            PageView_ParseStyleSheet(w->viewer->page, nullptr, "", text, CHARSET_UTF8, 0);
            return;
        }
        // The frame's presentation hook hands the text over when the sheet is parsed.
        Atom title = title_of(w, element);
        PendingSheet *sheet = nullptr;
        queued(w, PageView_QueuePendingDocNode(w->sheets, StyleElementTexts_Add(text), 1, media_of(w, element),
                                               title, 0, &sheet));
        if (title)
            Atom_AddRef(title, -1);
    }
}

// Processes the queued sheets; true while a blocking one is due.
bool sheets_due(PlainWalker *w)
{
    if (!w->sheets || !w->sheets_queued)
        return false;
    int32_t parsed = 0;
    int32_t r = PageView_ProcessPending(w->sheets, -1, &parsed);
    // Answers 0 and -2 are both normal here; anything else is counted as a failure and clears the
    // flag, so the walk is not held up again by the same sheets.
    if (r != 0 && r != -2) {
        w->failures++;
        w->sheets_queued = false;   // out of memory: walk on without them
        return false;
    }
    if (PageView_PendingState(w->sheets, 1) != 0)
        return true;
    // After -2 the flag stays set and the next call processes the sheets again; after 0 it is
    // cleared, and calls return at once until another sheet is queued.
    w->sheets_queued = r == -2;
    return false;
}

// Handles one node: false to wait.
bool walk_node(PlainWalker *w, void *node, bool finished, bool *skip)
{
    *skip = false;
    // The cursor jump past a skipped element covers only the descendants that exist at that
    // moment. If an object element is skipped while empty and the builder adds a child before the
    // next step, that child is recognised here by its skipped ancestor.
    for (void *p = Node_Parent(w->tree, node); p; p = Node_Parent(w->tree, p))
        if (w->skipped.count(p)) {
            *skip = true;
            return true;
        }
    LayoutView *view = w->view;
    if (Node_Type(node) == NODE_TEXT) {
        // Text whose parent has no record has no box to go into and is passed over without
        // counting a failure.
        RecordNode *parent = record_of(parent_element(w->tree, node));
        if (!parent)
            return true;
        auto *t = (TextNode *)node;
        InsertHint hint = hint_for(w, node);
        TextRecord *record = nullptr;
        if (!Box_CreateText(view, parent, &hint, t->offset, (uint32_t)t->length, &record))
            w->failures++;
        if (record)
            w->texts[node] = record;
        return true;
    }
    if (!Node_IsElement(node))
        return true;
    int32_t id = element_id(node);
    // The link is queued before it is built like any other element; the due check in
    // PlainWalker_Step then runs before the next node.
    if (id == HTML_EL_LINK && w->sheets)
        queue_link(w, node);
    // The html element is never put on the open list, so close_element does not run for it.
    if (id == HTML_EL_HTML)
        return build_root(w, node, finished);
    // build_root has already made the body's boxes, so it is only opened here, to be closed after
    // its content.
    if (node == w->body) {
        w->open.push_back(node);
        return true;
    }
    // Without a page view there are no image requests: images are left out.
    if (left_out(id) && !(id == HTML_EL_IMG && w->sheets)) {
        w->skipped.insert(node);
        *skip = true;
        return true;
    }
    // An element under a parent without a record is not built or opened.
    RecordNode *parent = record_of(parent_element(w->tree, node));
    if (!parent)
        return true;
    // The parent's declared list is the one inherited from, so a parent has to be built before its
    // children; document order ensures that.
    StylePropertyList *list = declared(w, node, &parent->record.style.declared);
    InsertHint hint = hint_for(w, node);
    // The slot is the element's own layout word, so what the builders store there is what
    // record_of later finds for its children.
    RecordNode **slot = (RecordNode **)&((ElementNode *)node)->layout;
    int ok = Layout_AttachStyle(view, &parent->node, hint.next_record, list, slot);
    release(w, &list);
    if (ok) {
        if (id == HTML_EL_IMG) {
            ok = build_image(w, parent, &hint, node, slot);
        } else if (id == HTML_EL_BR) {
            ok = Box_CreateListMarker(view, parent, &hint, slot);
        } else {
            ElementData data;
            ColumnSpec spec;
            WalkerTables_ElementData(w->tree, node, id, &data, &spec);
            ok = Box_CreateForDisplay(view, parent, &hint, node, &data, slot);
        }
    }
    if (!ok)
        w->failures++;
    // Pushed even after a failed build, so that closing still runs, in particular for a style
    // element's sheet.
    w->open.push_back(node);
    return true;
}

}  // namespace

RecordNode *PlainWalker_Record(void *element) { return record_of(element); }

// Needs the page view the uses were made on, so call it while w->sheets is still valid. The
// content records are freed too, and a second call finds an empty list.
void PlainWalker_DropImages(PlainWalker *w)
{
    for (auto &content : w->images)
        if (content->use)
            ImageUse_Remove(w->sheets, content->use);
    w->images.clear();
}

// Everything is reset first, so fields such as sheets or another view must be set after this call
// or they are lost.
void PlainWalker_Init(PlainWalker *walker, BoxPage *page, TestViewer *viewer, DocumentTree *tree)
{
    *walker = PlainWalker();
    walker->page = page;
    walker->view = &page->view;
    walker->viewer = viewer;
    walker->tree = tree;
    Layout_Tree(&page->view)->document = tree;   // line layout reads the text from it
}

bool PlainWalker_Step(PlainWalker *w, bool finished)
{
    // failures adds up over the walker's life; comparing with the count at entry makes the answer
    // cover this step alone.
    int before = w->failures;
    DocumentTree *tree = w->tree;
    void *root = tree->heap.root;
    void *next = w->cursor ? DocumentOrder_Next(tree, w->cursor) : Node_FirstChild(tree, root);
    while (next) {
        // Checked before each node, so no later element is declared while a sheet that could style
        // it is due. The cursor stays put and the next step resumes at the same node.
        if (sheets_due(w))
            return w->failures == before;
        void *after = DocumentOrder_Next(tree, next);
        if (!finished && !after && Node_Type(next) == NODE_TEXT)
            break;
        // Closes from the innermost outwards until an ancestor of the next node is on top. With
        // body, p, b open and a second p next under body, b is closed, then the first p, and body
        // stays open.
        while (!w->open.empty() && !is_ancestor(tree, w->open.back(), next)) {
            close_element(w, w->open.back());
            w->open.pop_back();
        }
        bool skip;
        if (!walk_node(w, next, finished, &skip))
            break;
        w->cursor = skip ? last_descendant(tree, next) : next;
        next = DocumentOrder_Next(tree, w->cursor);
    }
    // Reached with next null only after the last node. If a sheet stopped the walk, the function
    // has already returned, and the caller must step again with finished set to get the remaining
    // elements closed.
    if (finished && !next) {
        while (!w->open.empty()) {
            close_element(w, w->open.back());
            w->open.pop_back();
        }
        (void)sheets_due(w);
        w->view->flags |= LAYOUT_LOAD_FINISHED;
    }
    return w->failures == before;
}

bool PlainWalker_Waiting(PlainWalker *w)
{
    // Not a mere query: it processes the pending sheets as a step does, and may count a failure.
    return sheets_due(w);
}
