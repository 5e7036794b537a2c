// html_tree_rules.cpp: where the HTML builder puts each tag and text.
//
// Divisions (in this order):
//   open elements       pop, close, find an open element by flag or row
//   implied structure   html, head and body made when content needs them
//   raw text            the scanner modes of title, script, style, textarea ...
//   text                store options, placing text, stray content in tables
//   frames as a table   a frameset shown as a table of links or inline frames
//   start tags          the numbered pre-steps, then the rule of the class
//   end tags            the rule of the class
//   foreign content     SVG and MathML in HTML syntax, tags in foreign namespaces
#include <cstring>

#include "engine/base/strings.h"
#include "engine/base/handle_heap.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/focus.h"
#include "engine/core/frame_load.h"
#include "engine/core/request_queue.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/attr_index.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/foreign_names.h"
#include "engine/markup/frameset_grid.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/node_edits.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"
#include "engine/markup/xml_builder.h"
#include "engine/markup/xml_sniff.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "engine/markup/html_builder_internal.h"

// Defined with the foreign content, read by the text and start-tag rules.
static int32_t space_of(void *node);
static int start_html_foreign(ParseSession *s, const MarkupToken *t, const TagName *written, int32_t space,
                              int32_t position);

// ---------------------------------------------------------------- open elements

void hb_pop(ParseSession *s)
{
    HtmlSession *h = H(s);
    void *parent = Node_Parent(s->tree, h->insertion);
    if (!parent)
        return;
    h->insertion = parent;
    hb_set_last(s, parent, 0);
    h->flags |= F_CHANGED;
    hb_drop_scope(h, parent);
}

void hb_close_elements(ParseSession *s, int32_t n)
{
    HtmlSession *h = H(s);
    for (int32_t i = 0; i < n; i++) {
        if (!entry_of(h->insertion))
            break;
        hb_close_action(s, h->insertion);
        hb_pop(s);
        h->flags &= ~F_HEAD_OPEN;
    }
}

// Depth from the insertion node (1) to the node where the walk stopped; 0 none.
static int32_t find_open(ParseSession *s, uint32_t mask, const HtmlElementRow *want, int mode,
                         const HtmlElementRow **found)
{
    int32_t depth = 0;
    *found = nullptr;
    for (void *node = H(s)->insertion; node; node = Node_Parent(s->tree, node)) {
        depth++;
        const HtmlElementRow *e = entry_of(node);
        if (!e)
            return 0;
        int match = (mode & FIND_MASK) ? (e->builder_flags & mask) != 0 : e == want;
        int32_t id = id_of(e);
        if (match || ((mode & FIND_TABLE_BARRIER) && id == HTML_EL_TABLE) ||
            ((mode & FIND_SELECT_BARRIER) && id == HTML_EL_SELECT)) {
            *found = e;
            return depth;
        }
    }
    return 0;
}

// Closes through the nearest open element of the row (table barrier unless none): 1 closed.
static int close_through(ParseSession *s, const HtmlElementRow *row, int mode)
{
    const HtmlElementRow *found;
    int32_t depth = find_open(s, 0, row, mode, &found);
    if (found != row)
        return 0;
    hb_close_elements(s, depth);
    return 1;
}

void hb_close_action(ParseSession *s, void *node)
{
    HtmlSession *h = H(s);
    const HtmlElementRow *row = entry_of(node);
    if (!row)
        return;
    switch (row->element_class) {
    case HTML_CLASS_TITLE: h->title_position = -1; hb_raw_off(s); break;
    case HTML_CLASS_SCRIPT: case HTML_CLASS_STYLE: case HTML_CLASS_XML: hb_raw_off(s); break;
    case HTML_CLASS_TABLE:
        h->table_depth--;
        if (h->table_depth > 0) h->flags |= F_CELL; else h->flags &= ~F_CELL;
        break;
    case HTML_CLASS_CAPTION: case HTML_CLASS_COLGROUP: case HTML_CLASS_ROW_GROUP: case HTML_CLASS_ROW:
    case HTML_CLASS_CELL:
        h->flags &= ~F_CELL;
        break;
    case HTML_CLASS_IFRAME: if (!(h->flags & F_XML)) h->flags &= ~F_IFRAME; break;
    case HTML_CLASS_SELECT: h->flags &= ~F_SELECT; break;
    case HTML_CLASS_TEXTAREA: case HTML_CLASS_XMP: h->tokenizer.options &= ~SCAN_MODES; h->raw_end = -1; break;
    case HTML_CLASS_PRE: h->pre_depth--; break;
    case HTML_CLASS_APPLET: h->flags &= ~F_APPLET; break;
    case HTML_CLASS_MAP: h->flags &= ~F_MAP; break;
    case HTML_CLASS_NOEMBED: if (!(page_options(s, 0) & PAGE_OPT_PLUGINS_OFF)) hb_raw_off(s); break;
    case HTML_CLASS_NOFRAMES: if (!(page_options(s, 0) & PAGE_OPT_FRAMES_OFF)) hb_raw_off(s); break;
    case HTML_CLASS_NOSCRIPT: if (hb_noscript_raw(s)) hb_raw_off(s); break;
    default: break;
    }
}

// ---------------------------------------------------------------- implied structure

void *hb_find_child(ParseSession *s, void *parent, int32_t id)
{
    for (void *n = parent ? Node_FirstChild(s->tree, parent) : nullptr; n; n = Node_Next(s->tree, n))
        if (id_of(entry_of(n)) == id)
            return n;
    return nullptr;
}

void *hb_html_element(ParseSession *s) { return hb_find_child(s, s->tree->heap.root, HTML_EL_HTML); }

static int ensure_html(ParseSession *s, const char *attributes, int32_t length, int32_t position)
{
    HtmlSession *h = H(s);
    if (!(h->flags & F_HTML)) {
        h->flags |= F_HTML;
        return hb_push(s, row_of(HTML_EL_HTML), attributes, length, position);
    }
    if (!(s->tree->flags & TREE_CHARSET_FIXED) && hb_html_element(s))
        return hb_merge_attributes(s, hb_html_element(s), attributes, length);
    return 1;
}

static int ensure_head(ParseSession *s, const char *attributes, int32_t length, int32_t position)
{
    HtmlSession *h = H(s);
    if (!ensure_html(s, nullptr, 0, -1))
        return 0;
    if (!(h->flags & F_HEAD)) {
        h->flags |= F_HEAD;
        return hb_push(s, row_of(HTML_EL_HEAD), attributes, length, position);
    }
    void *head = hb_find_child(s, hb_html_element(s), HTML_EL_HEAD);
    if (!(s->tree->flags & TREE_CHARSET_FIXED) && head)
        return hb_merge_attributes(s, head, attributes, length);
    return 1;
}

int hb_ensure_body(ParseSession *s, const char *attributes, int32_t length, int32_t position)
{
    HtmlSession *h = H(s);
    if (!ensure_head(s, nullptr, 0, -1))
        return 0;
    if (!(h->flags & F_BODY)) {
        h->flags |= F_BODY;
        close_through(s, row_of(HTML_EL_HEAD), FIND_TABLE_BARRIER);
        return hb_push(s, row_of(HTML_EL_BODY), attributes, length, position);
    }
    void *body = Document_BodyElement(s->tree);
    if (!body)
        return 1;
    s->tree->flags |= TREE_BODY_ATTRIBUTES;
    return hb_merge_attributes(s, body, attributes, length);
}

// ---------------------------------------------------------------- raw text

static void set_raw(ParseSession *s, uint32_t mode, int32_t end_id)
{
    HtmlSession *h = H(s);
    h->tokenizer.options = (h->tokenizer.options & ~SCAN_MODES) | mode;
    if (mode & (SCAN_RCDATA | SCAN_RAW)) {
        h->raw_end = (int16_t)end_id;
        h->flags |= F_RAW_OPEN;
    }
}

void hb_raw_off(ParseSession *s)
{
    HtmlSession *h = H(s);
    h->tokenizer.options &= ~SCAN_MODES;
    h->raw_end = -1;
    h->flags &= ~F_RAW_OPEN;
}

// ---------------------------------------------------------------- text

// The text store options at the insertion point.
int hb_in_pre_context(ParseSession *s)
{
    HtmlSession *h = H(s);
    if (h->pre_depth <= 0)
        return 0;
    if (h->table_depth <= 0)
        return 1;
    for (void *n = h->insertion; n; n = Node_Parent(s->tree, n)) {
        int32_t id = id_of(entry_of(n));
        if (id == HTML_EL_PRE)
            return 1;
        if (id == HTML_EL_TABLE)
            return 0;
    }
    return 0;
}

uint32_t hb_store_options(ParseSession *s)
{
    HtmlSession *h = H(s);
    if (id_of(entry_of(h->insertion)) == HTML_EL_TITLE)
        return 0;
    uint32_t modes = raw_modes(h);
    if (modes & SCAN_RAW)
        return STORE_LINES;
    if (modes & SCAN_RCDATA)
        return STORE_LINES | STORE_EXPAND_TABS | STORE_KEEP_TABS;
    if (modes & SCAN_PLAINTEXT)
        return STORE_LINES | STORE_EXPAND_TABS;
    return hb_in_pre_context(s) ? STORE_LINES | STORE_EXPAND_TABS : 0;
}

// Places text at the insertion node, merged into a text last child. 1, or 0.
static int append_text(ParseSession *s, const char *text, int32_t length, int32_t position)
{
    HtmlSession *h = H(s);
    DocumentTree *tree = s->tree;
    uint32_t options = hb_store_options(s);
    void *last = Node_LastChild(tree, h->insertion);
    if (last && last != h->quote && Node_Kind(last) == &NodeKinds[KIND_TEXT] && s->page_document) {
        int32_t r = Text_AppendData(s->page_document, last, text, length, options);
        if (r == 0)
            return 1;
        if (r == -6)
            return 0;
    }
    void *node = Node_AppendText(tree, h->insertion, text, length, options, position);
    if (!node)
        return 0;
    hb_set_last(s, node, 0);
    return hb_mutation(s, EVENT_TEXT, node);
}

// The quote text a q element starts and ends with: a node of its own.
static int append_quote(ParseSession *s)
{
    HtmlSession *h = H(s);
    void *node = Node_AppendText(s->tree, h->insertion, "\"", 1, 0, -1);
    if (!node)
        return 0;
    h->quote = node;
    hb_set_last(s, node, 0);
    return hb_mutation(s, EVENT_TEXT, node);
}

// Opens the implied stray-content element of the current table context.
static int stray_content(ParseSession *s)
{
    HtmlSession *h = H(s);
    const HtmlElementRow *found;
    int32_t depth = find_open(s, HTML_FLAG_ROW | HTML_FLAG_GROUP, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
    int ok;
    if (found && found->element_class == HTML_CLASS_ROW) {
        ok = hb_push_implied(s, HTML_EL_X_TD);
    } else if (found && (found->builder_flags & HTML_FLAG_ROW_GROUP)) {
        ok = hb_push_implied(s, HTML_EL_X_TR);
    } else {
        if (found && id_of(found) != HTML_EL_TABLE)
            hb_close_elements(s, depth);
        ok = hb_push_implied(s, HTML_EL_X_CAPTION);
    }
    h->flags |= F_CELL;
    return ok;
}

// 0 place the text, 1 drop it, -1 failure.
int hb_place_text(ParseSession *s, int all_white)
{
    HtmlSession *h = H(s);
    if (h->flags & F_FRAMESET)
        return 1;
    if (space_of(h->insertion) != FOREIGN_HTML) {
        // Text in a foreign element stays there.
        if (!all_white && !(h->flags & F_VISIBLE)) {
            hb_note_visible(s);
            ParseSession_FixCharset(s);
        }
        return 0;
    }
    int raw = raw_modes(h) != 0;
    if (!(h->flags & F_VISIBLE)) {
        int kept_outside_raw = 1;
        if (!(h->flags & F_BODY)) {
            if (all_white && !raw)
                return 1;
            if (h->flags & F_RAW_OPEN)
                kept_outside_raw = 0;
            else if (!(h->flags & F_FRAGMENT) && !hb_ensure_body(s, nullptr, 0, -1))
                return -1;
        } else if (all_white && !raw && h->pre_depth <= 0) {
            return 1;
        }
        if (kept_outside_raw) {
            hb_note_visible(s);
            ParseSession_FixCharset(s);
        }
    }
    if (h->table_depth > 0 && !(h->flags & F_CELL)) {
        if (!stray_content(s))
            return -1;
    } else if (h->flags & F_SELECT) {
        int32_t id = id_of(entry_of(h->insertion));
        if (id != HTML_EL_OPTION && id != HTML_EL_SCRIPT)
            return 1;
    } else if (h->flags & F_IFRAME) {
        return 1;
    }
    return 0;
}

int hb_place_and_append(ParseSession *s, const char *text, int32_t length, int all_white, int32_t position)
{
    int r = hb_place_text(s, all_white);
    if (r < 0)
        return 0;
    return r == 1 || append_text(s, text, length, position);
}

// ---------------------------------------------------------------- frames as a table

// A frameset becomes a table, each frame a cell with a link to the frame's
// page (or an inline frame). 1, or 0 out of memory.
static int frames_table(ParseSession *s, const HtmlElementRow *row, const char *attributes, int32_t length,
                        int32_t position)
{
    HtmlSession *h = H(s);
    DocumentTree *tree = s->tree;
    const HtmlElementRow *found;
    if (h->table_depth > 0) {
        int32_t depth = find_open(s, HTML_FLAG_CELL, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        if (found && found->element_class == HTML_CLASS_CELL)
            hb_close_elements(s, depth);
        void *tr = h->insertion;
        int32_t cells = 0;
        for (void *n = id_of(entry_of(tr)) == HTML_EL_TR ? Node_FirstChild(tree, tr) : nullptr; n; n = Node_Next(tree, n))
            cells += entry_of(n) && entry_of(n)->element_class == HTML_CLASS_CELL;
        int32_t columns = 1;
        void *table = Node_Parent(tree, Node_Parent(tree, tr));
        char cols[256];
        int32_t cols_length = (frames_setting(s) & FRAMES_BY_COLS) && table
                                  ? hb_attr_text(s, table, HTML_AT_COLS, cols, (int32_t)sizeof cols) : -1;
        if (cols_length > 0) {
            int32_t values[64], units[64];
            int32_t n = Frameset_ParseLengths(cols, cols_length, values, units);
            columns = n > 0 ? n : 1;
        }
        if (cells > 0 && cells >= columns) {
            if (id_of(entry_of(h->insertion)) == HTML_EL_TR)
                hb_close_elements(s, 1);
            if (!hb_push(s, row_of(HTML_EL_TR), "", 0, -1))
                return 0;
        }
        if (!hb_push(s, row_of(HTML_EL_TD), "", 0, -1))
            return 0;
        h->flags |= F_CELL;
    }
    if (row->element_class == HTML_CLASS_FRAMESET) {
        h->flags |= F_FRAMESET;
        if (!hb_push(s, row_of(HTML_EL_TABLE), attributes, length, position) || !hb_push(s, row_of(HTML_EL_TBODY), "", 0, -1) ||
            !hb_push(s, row_of(HTML_EL_TR), "", 0, -1))
            return 0;
        h->table_depth++;
        h->flags = (h->flags & ~F_CELL) | F_DROP_WS_START;
        return 1;
    }
    if (h->table_depth <= 0)
        return 1;
    int ok;
    if (frames_setting(s) & FRAMES_AS_IFRAMES) {
        ok = hb_push(s, row_of(HTML_EL_IFRAME), attributes, length, position);
    } else {
        // Made while still a frameset document (for the link's defaults), then
        // labelled as an ordinary one (a frameset document drops text).
        ok = hb_push(s, row_of(HTML_EL_A), attributes, length, position);
        h->flags &= ~F_FRAMESET;
        char label[VALUE_ROOM];
        int32_t n = ok ? hb_attr_text(s, h->insertion, HTML_AT_NAME, label, VALUE_ROOM) : -1;
        if (ok && n <= 0)
            n = hb_attr_text(s, h->insertion, HTML_AT_SRC, label, VALUE_ROOM);
        if (ok && n > 0)
            ok = append_text(s, label, n, -1);
    }
    h->flags |= F_FRAMESET;
    if (!ok)
        return 0;
    hb_close_elements(s, 2);   // the link or inline frame, and the cell
    h->flags = (h->flags & ~F_CELL) | F_DROP_WS_END;
    return 1;
}

// ---------------------------------------------------------------- start tags

static int table_open_outside_cell(HtmlSession *h) { return h->table_depth > 0 && !(h->flags & F_CELL); }

// Closes the nearest level of the mask unless it is the table: 1.
static void close_level(ParseSession *s, uint32_t mask)
{
    const HtmlElementRow *found;
    int32_t depth = find_open(s, mask, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
    if (found && id_of(found) != HTML_EL_TABLE)
        hb_close_elements(s, depth);
}

static int start_frameset(ParseSession *s, const char *attributes, int32_t length, int32_t position)
{
    HtmlSession *h = H(s);
    if (!ensure_head(s, nullptr, 0, -1))
        return 0;
    void *body = Document_BodyElement(s->tree);
    if (!(h->flags & F_BODY) || !body) {
        close_through(s, row_of(HTML_EL_HEAD), FIND_TABLE_BARRIER);
        ParseSession_FixCharset(s);
        return hb_push(s, row_of(HTML_EL_FRAMESET), attributes, length, position);
    }
    // The implied body becomes the frameset.
    ElementNode *e = (ElementNode *)body;
    e->name = QName_MakeStatic(Vocab_Descriptor(s, HTML_VOCABULARY), &row_of(HTML_EL_FRAMESET)->key);
    return hb_merge_attributes(s, body, attributes, length);
}

int hb_start_tag(ParseSession *s, const HtmlElementRow *row, const MarkupToken *t, const TagName *tag,
                 int32_t position)
{
    HtmlSession *h = H(s);
    const char *attributes = t->second ? t->second : "";
    int32_t length = t->second ? t->second_length : 0;
    uint32_t bf = row->builder_flags;
    int32_t id = id_of(row);
    uint32_t cls = row->element_class;
    int fragment = (h->flags & F_FRAGMENT) != 0;
    const HtmlElementRow *found;
    int32_t depth;
    // 1. Frameset documents and implied structure.
    if (h->flags & F_FRAMESET) {
        if (!(bf & HTML_FLAG_FRAMESET))
            return 1;
    } else if (!(h->flags & F_BODY) && !fragment) {
        if (!(bf & HTML_FLAG_HTML) && !(h->flags & F_HTML) && !ensure_html(s, nullptr, 0, -1))
            return 0;
        if (!(bf & HTML_FLAG_BEFORE_HEAD) && !(h->flags & F_HEAD) && !ensure_head(s, nullptr, 0, -1))
            return 0;
        if (!(bf & HTML_FLAG_BEFORE_BODY) && !hb_ensure_body(s, nullptr, 0, -1))
            return 0;
    }
    // 2. Stray content in tables.
    if (table_open_outside_cell(h) && (!(bf & HTML_FLAG_TABLE_PART) || id == HTML_EL_SCRIPT) &&
        !(frames_as_table(s) && (h->flags & F_FRAMESET)) && !stray_content(s))
        return 0;
    // 3. Select.
    if ((h->flags & F_SELECT) && !(bf & HTML_FLAG_SELECT) && id != HTML_EL_TABLE &&
        !((bf & HTML_FLAG_TABLE_PART) && h->table_depth > 0))
        return 1;
    // 4. Iframe.
    if ((h->flags & F_IFRAME) && !(h->flags & F_XML) && id != HTML_EL_IFRAME)
        return 1;
    // 5. Visible content.
    if (bf & HTML_FLAG_VISIBLE) {
        hb_note_visible(s);
        ParseSession_FixCharset(s);
    }
    // 6. Paragraph.
    if (((bf & HTML_FLAG_CLOSES_P) || (id == HTML_EL_TABLE && !(h->flags & F_QUIRKS))) &&
        id_of(entry_of(h->insertion)) == HTML_EL_P)
        hb_close_elements(s, 1);
    // 7. The rule of the element class.
    switch (cls) {
    case HTML_CLASS_VOID:
        if (id == HTML_EL_IMAGE)
            row = row_of(HTML_EL_IMG);
        if (!hb_push(s, row, attributes, length, position))
            return 0;
        hb_pop(s);
        return 1;
    case HTML_CLASS_INLINE: case HTML_CLASS_BLOCK:
        if (!hb_push(s, row, attributes, length, position))
            return 0;
        return id != HTML_EL_Q || append_quote(s);
    case HTML_CLASS_TITLE:
        if (!hb_push(s, row, attributes, length, position))
            return 0;
        set_raw(s, SCAN_RCDATA, id);
        if (!(h->flags & F_XML) && h->title_position < 0 && position >= 0)
            h->title_position = position + t->length;
        return 1;
    case HTML_CLASS_SCRIPT: {
        int32_t answer = hb_scripts_allowed(s);
        if (answer == -6)
            return 0;
        if (answer == -2 || (s->write_depth == 0 && hb_scripts_must_wait(s))) {
            h->unhandled = t->start;   // seen again when the parse resumes
            return 2;
        }
        if (!hb_push(s, row, attributes, length, position) || !hb_register_script(s, h->insertion, t))
            return 0;
        set_raw(s, SCAN_RAW, id);
        return 1;
    }
    case HTML_CLASS_STYLE:
        if (!hb_push(s, row, attributes, length, position))
            return 0;
        set_raw(s, SCAN_RAW, id);
        return 1;
    case HTML_CLASS_HTML: return fragment || ensure_html(s, attributes, length, position);
    case HTML_CLASS_HEAD: return fragment || ensure_head(s, attributes, length, position);
    case HTML_CLASS_BODY: return fragment || hb_ensure_body(s, attributes, length, position);
    case HTML_CLASS_BASE:
        if (!hb_push(s, row, attributes, length, position))
            return 0;
    {
        int ok = hb_apply_base(s, h->insertion);
        hb_pop(s);
        return ok;
    }
    case HTML_CLASS_ANCHOR: {
        int32_t levels = 0;
        for (void *n = h->insertion; n; n = Node_Parent(s->tree, n)) {
            const HtmlElementRow *e = entry_of(n);
            if (!e || (e->builder_flags & HTML_FLAG_BLOCK))
                break;
            levels++;
            if (id_of(e) == HTML_EL_A) {
                hb_close_elements(s, levels);
                break;
            }
        }
        return hb_push(s, row, attributes, length, position);
    }
    case HTML_CLASS_TABLE:
        if (h->flags & F_SELECT)
            close_through(s, row_of(HTML_EL_SELECT), 0);
        if (h->table_depth > 0) {
            depth = find_open(s, HTML_FLAG_GROUP | HTML_FLAG_ROW | HTML_FLAG_CELL, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
            int32_t fid = id_of(found);
            if (!(h->flags & F_CELL) || fid == HTML_EL_X_CAPTION || fid == HTML_EL_X_TR || fid == HTML_EL_X_TD)
                close_through(s, row_of(HTML_EL_TABLE), 0);
        }
        if (!hb_push(s, row, attributes, length, position))
            return 0;
        h->table_depth++;
        h->flags &= ~F_CELL;
        return 1;
    case HTML_CLASS_CAPTION: case HTML_CLASS_COLGROUP: case HTML_CLASS_ROW_GROUP:
        if (h->table_depth <= 0)
            return 1;
        close_level(s, HTML_FLAG_GROUP);
        if (!hb_push(s, row, attributes, length, position))
            return 0;
        if (cls == HTML_CLASS_CAPTION) h->flags |= F_CELL; else h->flags &= ~F_CELL;
        return 1;
    case HTML_CLASS_COL:
        if (h->table_depth <= 0)
            return 1;
        depth = find_open(s, HTML_FLAG_GROUP, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        if (id_of(found) != HTML_EL_COLGROUP) {
            if (found && id_of(found) != HTML_EL_TABLE)
                hb_close_elements(s, depth);
            if (!hb_push_implied(s, HTML_EL_COLGROUP))
                return 0;
        }
        if (!hb_push(s, row, attributes, length, position))
            return 0;
        hb_pop(s);
        h->flags &= ~F_CELL;
        return 1;
    case HTML_CLASS_ROW:
        if (h->table_depth <= 0)
            return 1;
        depth = find_open(s, HTML_FLAG_GROUP | HTML_FLAG_ROW, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        if (found && found->element_class == HTML_CLASS_ROW) {
            hb_close_elements(s, depth);
        } else if (id_of(found) == HTML_EL_TABLE) {
            if (!hb_push_implied(s, HTML_EL_TBODY))
                return 0;
        } else if (found && !(found->builder_flags & HTML_FLAG_ROW_GROUP)) {
            hb_close_elements(s, depth);
            if (!hb_push_implied(s, HTML_EL_TBODY))
                return 0;
        }
        h->flags &= ~F_CELL;
        return hb_push(s, row, attributes, length, position);
    case HTML_CLASS_CELL:
        if (h->table_depth <= 0)
            return 1;
        depth = find_open(s, HTML_FLAG_GROUP | HTML_FLAG_ROW | HTML_FLAG_CELL, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        if (found && found->element_class == HTML_CLASS_CELL) {
            hb_close_elements(s, depth);
            depth = find_open(s, HTML_FLAG_GROUP | HTML_FLAG_ROW, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        }
        if (id_of(found) == HTML_EL_TABLE) {
            if (!hb_push_implied(s, HTML_EL_TBODY) || !hb_push_implied(s, HTML_EL_TR))
                return 0;
        } else if (found && (found->builder_flags & HTML_FLAG_ROW_GROUP)) {
            if (!hb_push_implied(s, HTML_EL_TR))
                return 0;
        } else if (id_of(found) == HTML_EL_X_TR) {
            hb_close_elements(s, depth);
            if (!hb_push_implied(s, HTML_EL_TR))
                return 0;
        } else if (found && found->element_class != HTML_CLASS_ROW) {
            hb_close_elements(s, depth);
            if (!hb_push_implied(s, HTML_EL_TBODY) || !hb_push_implied(s, HTML_EL_TR))
                return 0;
        }
        if (!hb_push(s, row, attributes, length, position))
            return 0;
        h->flags |= F_CELL;
        return 1;
    case HTML_CLASS_FRAMESET: case HTML_CLASS_FRAME: {
        if (page_options(s, 0) & PAGE_OPT_FRAMES_OFF)
            return 1;
        if (frames_as_table(s)) {
            if (cls == HTML_CLASS_FRAME && h->table_depth <= 0)
                return 1;
            if (cls == HTML_CLASS_FRAMESET && !(h->flags & F_BODY) && !hb_ensure_body(s, nullptr, 0, -1))
                return 0;
            return frames_table(s, row, attributes, length, position);
        }
        const HtmlElementRow *at = entry_of(h->insertion);
        if (cls == HTML_CLASS_FRAME) {
            if (!(h->flags & F_FRAMESET) || id_of(at) != HTML_EL_FRAMESET)
                return 1;
            if (!hb_push(s, row, attributes, length, position))
                return 0;
            hb_pop(s);
            return 1;
        }
        if (h->flags & F_FRAMESET)
            return id_of(at) != HTML_EL_FRAMESET || hb_push(s, row, attributes, length, position);
        if ((h->flags & F_VISIBLE) || fragment)
            return 1;
        h->flags |= F_FRAMESET;
        s->tree->flags |= TREE_FRAMESET;
        hb_frame_notice(s, 1);
        int had_body = (h->flags & F_BODY) != 0;
        if (!start_frameset(s, attributes, length, position))
            return 0;
        if (had_body) {
            // Everything above the frameset closes.
            void *frameset = Document_BodyElement(s->tree);
            while (h->insertion && h->insertion != frameset && entry_of(h->insertion)) {
                hb_close_action(s, h->insertion);
                hb_pop(s);
            }
            h->flags &= ~F_BODY;
            ParseSession_FixCharset(s);
        }
        return 1;
    }
    case HTML_CLASS_IFRAME:
        if (page_options(s, 0) & PAGE_OPT_IFRAMES_OFF)
            return 1;
        close_through(s, row_of(HTML_EL_IFRAME), FIND_TABLE_BARRIER);
        if (!(h->flags & F_XML))
            h->flags |= F_IFRAME;
        return hb_push(s, row, attributes, length, position);
    case HTML_CLASS_LIST_ITEM:
        depth = find_open(s, HTML_FLAG_LIST, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        if (id_of(found) == HTML_EL_LI)
            hb_close_elements(s, depth);
        return hb_push(s, row, attributes, length, position);
    case HTML_CLASS_LIST: return hb_push(s, row, attributes, length, position);
    case HTML_CLASS_DEFINITION:
        depth = find_open(s, HTML_FLAG_DEFINITION, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        if (id_of(found) == HTML_EL_DD || id_of(found) == HTML_EL_DT)
            hb_close_elements(s, depth);
        return hb_push(s, row, attributes, length, position);
    case HTML_CLASS_FORM:
        if (h->form || id != HTML_EL_FORM)
            return 1;
        if (!hb_push(s, row, attributes, length, position))
            return 0;
        h->form = h->insertion;
        if (table_open_outside_cell(h))
            hb_pop(s);
        return 1;
    case HTML_CLASS_INPUT:
        if (!hb_push(s, row, attributes, length, position))
            return 0;
        hb_pop(s);
        return 1;
    case HTML_CLASS_BUTTON:
        close_through(s, row, FIND_TABLE_BARRIER);
        return hb_push(s, row, attributes, length, position);
    case HTML_CLASS_LEGEND:
        depth = find_open(s, HTML_FLAG_LEGEND, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        if (!found || !(found->builder_flags & HTML_FLAG_LEGEND))
            return 1;
        if (id_of(found) == HTML_EL_LEGEND)
            hb_close_elements(s, depth);
        return hb_push(s, row, attributes, length, position);
    case HTML_CLASS_OPTGROUP:
        if (!(h->flags & F_SELECT))
            return 1;
        depth = find_open(s, 0, row_of(HTML_EL_SELECT), FIND_TABLE_BARRIER, &found);
        if (id_of(found) == HTML_EL_SELECT && depth > 1)
            hb_close_elements(s, depth - 1);
        return hb_push(s, row, attributes, length, position);
    case HTML_CLASS_OPTION:
        if (!(h->flags & F_SELECT))
            return 1;
        depth = find_open(s, HTML_FLAG_SELECT, nullptr, FIND_MASK | FIND_SELECT_BARRIER, &found);
        if (!found)
            return 1;
        if (id_of(found) == HTML_EL_OPTION)
            hb_close_elements(s, depth);
        return hb_push(s, row, attributes, length, position);
    case HTML_CLASS_SELECT:
        if (h->flags & F_SELECT)
            return 1;
        if (!hb_push(s, row, attributes, length, position))
            return 0;
        h->flags |= F_SELECT;
        return 1;
    case HTML_CLASS_TEXTAREA: case HTML_CLASS_XMP:
        if (!hb_push(s, row, attributes, length, position))
            return 0;
        h->tokenizer.options = (h->tokenizer.options & ~SCAN_MODES) | (cls == HTML_CLASS_TEXTAREA ? SCAN_RCDATA : SCAN_RAW);
        h->raw_end = (int16_t)id;
        return 1;
    case HTML_CLASS_PLAINTEXT:
        if (!hb_push(s, row, attributes, length, position))
            return 0;
        h->tokenizer.options = (h->tokenizer.options & ~SCAN_MODES) | SCAN_PLAINTEXT;
        return 1;
    case HTML_CLASS_PRE:
        if (!hb_push(s, row, attributes, length, position))
            return 0;
        h->pre_depth++;
        return 1;
    case HTML_CLASS_APPLET:
        close_through(s, row, FIND_TABLE_BARRIER);
        h->flags |= F_APPLET;
        return hb_push(s, row, attributes, length, position);
    case HTML_CLASS_MAP:
        close_through(s, row, 0);
        h->flags |= F_MAP;
        return hb_push(s, row, attributes, length, position);
    case HTML_CLASS_AREA:
        if (!(h->flags & F_MAP))
            return 1;
        if (!hb_push(s, row, attributes, length, position))
            return 0;
        hb_pop(s);
        return 1;
    case HTML_CLASS_META:
        if (!hb_push(s, row, attributes, length, position))
            return 0;
        if (!fragment)
            hb_apply_meta(s, h->insertion);
        hb_pop(s);
        h->flags &= ~F_HEAD_OPEN;
        return 1;
    case HTML_CLASS_LINK: {
        if (!hb_push(s, row, attributes, length, position))
            return 0;
        int ok = hb_apply_link(s, h->insertion);
        hb_pop(s);
        h->flags &= ~F_HEAD_OPEN;
        return ok;
    }
    case HTML_CLASS_NOEMBED: case HTML_CLASS_NOFRAMES: case HTML_CLASS_NOSCRIPT: {
        if (cls == HTML_CLASS_NOSCRIPT) {
            int32_t answer = hb_scripts_allowed(s);
            if (answer == -6)
                return 0;
            if (answer == -2) {
                h->unhandled = t->start;
                return 2;
            }
        }
        if (!hb_push(s, row, attributes, length, position))
            return 0;
        int raw = cls == HTML_CLASS_NOEMBED ? !(page_options(s, 0) & PAGE_OPT_PLUGINS_OFF)
                : cls == HTML_CLASS_NOFRAMES ? !(page_options(s, 0) & PAGE_OPT_FRAMES_OFF) : hb_noscript_raw(s);
        if (raw)
            set_raw(s, SCAN_RAW, id);
        return 1;
    }
    case HTML_CLASS_XML:
        if (!hb_push(s, row, attributes, length, position))
            return 0;
        set_raw(s, SCAN_RAW, id);
        return 1;
    case HTML_CLASS_UNKNOWN:
        if (!(h->flags & F_XML) && Str_EqualNoCase(tag->local, tag->length, "svg", 3))
            return start_html_foreign(s, t, tag, FOREIGN_SVG, position);
        if (!(h->flags & F_XML) && Str_EqualNoCase(tag->local, tag->length, "math", 4))
            return start_html_foreign(s, t, tag, FOREIGN_MATHML, position);
        return hb_push_unknown(s, tag->local, tag->length, attributes, length, position);
    default:
        return 1;
    }
}

// ---------------------------------------------------------------- end tags

// 1 done, 0 failure.
int hb_end_tag(ParseSession *s, const HtmlElementRow *row)
{
    HtmlSession *h = H(s);
    uint32_t bf = row->builder_flags;
    uint32_t cls = row->element_class;
    int32_t id = id_of(row);
    uint32_t modes = raw_modes(h);
    const HtmlElementRow *found;
    int32_t depth;
    if ((h->flags & F_FRAMESET) && !(bf & HTML_FLAG_FRAMESET))
        return 1;
    int frames_table_doc = frames_as_table(s) && (h->flags & F_FRAMESET);
    if (!frames_table_doc && table_open_outside_cell(h) && !(bf & HTML_FLAG_TABLE_PART) && cls != HTML_CLASS_FORM)
        return 1;
    if ((h->flags & F_SELECT) && !(bf & HTML_FLAG_SELECT) && !((bf & HTML_FLAG_TABLE_PART) && h->table_depth > 0))
        return 1;
    if ((h->flags & F_IFRAME) && id != HTML_EL_IFRAME)
        return 1;
    switch (cls) {
    case HTML_CLASS_INLINE: case HTML_CLASS_BLOCK: case HTML_CLASS_ANCHOR: case HTML_CLASS_LIST: case HTML_CLASS_BUTTON: case HTML_CLASS_PRE:
        depth = find_open(s, 0, row, FIND_TABLE_BARRIER, &found);
        if (found != row)
            return 1;
        if (id == HTML_EL_Q && !append_quote(s))
            return 0;
        hb_close_elements(s, depth);
        return 1;
    case HTML_CLASS_TITLE:
        if (!(modes & SCAN_RCDATA) || id_of(entry_of(h->insertion)) != HTML_EL_TITLE)
            return 1;
        hb_take_title(s, h->insertion);
        hb_close_elements(s, 1);
        return 1;
    case HTML_CLASS_SCRIPT: {
        void *script = h->insertion;
        if (!(modes & SCAN_RAW) || id_of(entry_of(script)) != HTML_EL_SCRIPT)
            return 1;
        h->flags &= ~F_HEAD_OPEN;
        hb_close_elements(s, 1);
        PageDocument *pd = s->page_document;
        HoldRecord *r = (h->flags & F_BLOCKING) && pd ? hb_hold_of(h, script) : nullptr;
        if (!r && pd && (pd->flags & PD_HELD) && !(h->flags & F_FRAGMENT) && hb_runs_later(s, script)) {
            // Reached while the parse holds at an earlier script: it runs in
            // its turn, after that one, so that what it writes lands here.
            if (!hb_add_hold(h, script))
                return 0;
            r = hb_hold_of(h, script);
        }
        if (r && r->blocking && !(h->flags & F_FRAGMENT)) {
            hb_hold_at(s, r);
            return 1;
        }
        return hb_run_script(s, script);
    }
    case HTML_CLASS_STYLE: {
        if (!(modes & SCAN_RAW) || id_of(entry_of(h->insertion)) != HTML_EL_STYLE)
            return 1;
        int ok = hb_apply_style(s, h->insertion);
        hb_close_elements(s, 1);
        return ok;
    }
    case HTML_CLASS_TABLE:
        if (h->table_depth > 0)
            close_through(s, row, 0);
        return 1;
    case HTML_CLASS_CAPTION: case HTML_CLASS_COLGROUP: case HTML_CLASS_ROW_GROUP: case HTML_CLASS_ROW: case HTML_CLASS_CELL:
        if (h->table_depth > 0)
            close_through(s, row, FIND_TABLE_BARRIER);
        return 1;
    case HTML_CLASS_FRAMESET:
        if (page_options(s, 0) & PAGE_OPT_FRAMES_OFF)
            return 1;
        if (frames_as_table(s)) {
            if (h->table_depth > 0)
                close_through(s, row_of(HTML_EL_TABLE), 0);   // the table that stands for the frameset
            return 1;
        }
        if ((h->flags & F_FRAMESET) && id_of(entry_of(h->insertion)) == HTML_EL_FRAMESET)
            hb_close_elements(s, 1);
        return 1;
    case HTML_CLASS_IFRAME:
        if ((page_options(s, 0) & PAGE_OPT_IFRAMES_OFF) || !(h->flags & F_IFRAME))
            return 1;
        close_through(s, row, 0);
        return 1;
    case HTML_CLASS_LIST_ITEM:
        depth = find_open(s, HTML_FLAG_LIST, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        if (id_of(found) == HTML_EL_LI)
            hb_close_elements(s, depth);
        return 1;
    case HTML_CLASS_DEFINITION:
        depth = find_open(s, HTML_FLAG_DEFINITION, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        if (found == row)
            hb_close_elements(s, depth);
        return 1;
    case HTML_CLASS_FORM:
        if (id != HTML_EL_FORM)
            return 1;
        h->form = nullptr;
        if (!hb_push_implied(s, HTML_EL_END_FORM))
            return 0;
        hb_pop(s);
        if (!table_open_outside_cell(h))
            close_through(s, row, FIND_TABLE_BARRIER);
        return 1;
    case HTML_CLASS_LEGEND:
        depth = find_open(s, HTML_FLAG_LEGEND, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        if (id_of(found) == HTML_EL_LEGEND)
            hb_close_elements(s, depth);
        return 1;
    case HTML_CLASS_OPTGROUP: case HTML_CLASS_OPTION: case HTML_CLASS_SELECT:
        if (h->flags & F_SELECT)
            close_through(s, row, FIND_TABLE_BARRIER);
        return 1;
    case HTML_CLASS_TEXTAREA:
        if ((modes & SCAN_RCDATA) && id_of(entry_of(h->insertion)) == id)
            hb_close_elements(s, 1);
        return 1;
    case HTML_CLASS_XMP:
        if ((modes & SCAN_RAW) && id_of(entry_of(h->insertion)) == id)
            hb_close_elements(s, 1);
        return 1;
    case HTML_CLASS_APPLET:
        if (h->flags & F_APPLET)
            close_through(s, row, 0);
        return 1;
    case HTML_CLASS_MAP:
        if (h->flags & F_MAP)
            close_through(s, row, FIND_TABLE_BARRIER);
        return 1;
    case HTML_CLASS_NOEMBED: case HTML_CLASS_NOFRAMES: case HTML_CLASS_NOSCRIPT: {
        int parsed = cls == HTML_CLASS_NOEMBED ? (page_options(s, 0) & PAGE_OPT_PLUGINS_OFF) != 0
                   : cls == HTML_CLASS_NOFRAMES ? (page_options(s, 0) & PAGE_OPT_FRAMES_OFF) != 0 : !hb_noscript_raw(s);
        if (parsed)
            close_through(s, row, FIND_TABLE_BARRIER);
        else if ((modes & SCAN_RAW) && id_of(entry_of(h->insertion)) == id)
            hb_close_elements(s, 1);
        return 1;
    }
    case HTML_CLASS_XML:
        if ((modes & SCAN_RAW) && id_of(entry_of(h->insertion)) == id) {
            Node_MergeTextChildren(s->tree, h->insertion);
            hb_close_elements(s, 1);
        }
        return 1;
    case HTML_CLASS_UNKNOWN:
        if (entry_of(h->insertion) == row_of(HTML_EL_UNKNOWN))
            hb_close_elements(s, 1);
        return 1;
    default:
        return 1;
    }
}

// ---------------------------------------------------------------- foreign content

// The namespace of an element: FOREIGN_HTML for HTML's and for none.
static int32_t space_of(void *node)
{
    if (!node || !Node_IsElement(node))
        return FOREIGN_HTML;
    const NamespaceDecl *ns = ((ElementNode *)node)->ns;
    return ns && ns->uri ? Foreign_SpaceOf(Atom_Text(ns->uri), Atom_Length(ns->uri)) : FOREIGN_HTML;
}

int hb_in_svg_or_math(void *node)
{
    int32_t space = space_of(node);
    return space == FOREIGN_SVG || space == FOREIGN_MATHML;
}

// Whether an element's local name is the text (exactly, or ignoring case).
static int local_name_is(void *node, const char *text, int32_t length, int ignore_case)
{
    const QName *name = &((ElementNode *)node)->name;
    NameText t;
    if (!QName_Text(name, 1, &t))
        return 0;
    int same = ignore_case ? Str_EqualNoCase(t.text, t.length, text, length) : Str_Equal(t.text, t.length, text, length);
    QName_EndText(name, 1);
    return same;
}

// An element inside which HTML tags are HTML again: SVG foreignObject, desc
// and title, and a MathML annotation-xml whose encoding is HTML.
static int html_point(ParseSession *s, void *node)
{
    int32_t space = space_of(node);
    NameText t;
    const QName *name = &((ElementNode *)node)->name;
    if (space != FOREIGN_SVG && space != FOREIGN_MATHML)
        return 0;
    if (!QName_Text(name, 1, &t))
        return 0;
    int point = space == FOREIGN_SVG ? Foreign_IsSvgHtmlPoint(t.text, t.length)
                                     : Str_Equal(t.text, t.length, "annotation-xml", 14);
    QName_EndText(name, 1);
    if (!point || space == FOREIGN_SVG)
        return point;
    int32_t offset = 0, length = 0;
    AttributeBlock *block;
    if (Attr_FindQualified(s->tree, ((ElementNode *)node)->attributes, "", 0, "encoding", 8, &offset, &length,
                           &block) < 0 || offset < 0)
        return 0;
    const char *base = Document_LockText(s->tree);
    int html = Str_EqualNoCase(base + offset, length, "text/html", 9) ||
               Str_EqualNoCase(base + offset, length, "application/xhtml+xml", 21);
    Document_UnlockText(s->tree);
    return html;
}

// In HTML syntax, whether a start tag at the insertion node is foreign:
// the insertion node is SVG or MathML and no integration point lets the
// tag be HTML.
static int foreign_start(ParseSession *s, const char *name, int32_t length)
{
    void *node = H(s)->insertion;
    int32_t space = space_of(node);
    if (space != FOREIGN_SVG && space != FOREIGN_MATHML)
        return 0;
    if (space == FOREIGN_MATHML) {
        NameText t;
        const QName *q = &((ElementNode *)node)->name;
        if (QName_Text(q, 1, &t)) {
            int text_point = Foreign_IsMathTextPoint(t.text, t.length);
            int annotation = Str_Equal(t.text, t.length, "annotation-xml", 14);
            QName_EndText(q, 1);
            if (text_point && !Foreign_StaysMath(name, length))
                return 0;
            if (annotation && Str_EqualNoCase(name, length, "svg", 3))
                return 0;
        }
    }
    return !html_point(s, node);
}

// A tag written with "/>" in HTML syntax (a "/" that ends an unquoted
// attribute value belongs to the value).
static int self_closing(const MarkupToken *t)
{
    if (t->length < 2 || t->start[t->length - 1] != '>' || t->start[t->length - 2] != '/')
        return 0;
    const char *slash = t->start + t->length - 2;
    return !t->second || slash >= t->second + t->second_length;
}

// A MathML text element (mi, mo, mn, ms, mtext): HTML tags inside it are HTML.
static int math_text_point(void *node)
{
    if (space_of(node) != FOREIGN_MATHML)
        return 0;
    const QName *name = &((ElementNode *)node)->name;
    NameText t;
    if (!QName_Text(name, 1, &t))
        return 0;
    int point = Foreign_IsMathTextPoint(t.text, t.length);
    QName_EndText(name, 1);
    return point;
}

// An element of SVG or MathML written in HTML syntax: its name in lower case
// (SVG's own spelling where it has capitals), in the namespace; a tag
// written with "/>" closes at once. 1, or 0 out of memory.
static int start_html_foreign(ParseSession *s, const MarkupToken *t, const TagName *written, int32_t space,
                              int32_t position)
{
    LowerName lower;
    if (!hb_lower_name(&lower, written->local, written->length))
        return 0;
    const char *uri = Foreign_SpaceUri(space);
    TagName tag = {lower.text, lower.length, nullptr, 0, uri, Str_Length(uri), nullptr, space};
    if (space == FOREIGN_SVG)
        Foreign_SvgElementName(&tag.local, &tag.length);
    int ok = hb_push_foreign(s, &tag, t->second, t->second ? t->second_length : 0, position);
    hb_lower_release(&lower);
    if (ok && self_closing(t))
        hb_close_elements(s, 1);
    return ok;
}

// A start tag that makes a foreign element: one bound to a foreign
// namespace in scope, or in HTML syntax one inside SVG or MathML content.
// 1 built, 0 out of memory, -1 the tag is HTML (an HTML tag that ends
// foreign content has closed it up to HTML or an integration point).
int hb_start_foreign_tag(ParseSession *s, const MarkupToken *t, TagName *tag, int32_t position)
{
    HtmlSession *h = H(s);
    if (tag->space != FOREIGN_HTML) {
        Heap_Lock(tag->uri_atom);   // its text is interned again for the tree's record
        tag->uri = Atom_Text(tag->uri_atom);
        tag->uri_length = Atom_Length(tag->uri_atom);
        int ok = hb_push_foreign(s, tag, t->second, t->second ? t->second_length : 0, position);
        Heap_Unlock(tag->uri_atom);
        tag->uri = nullptr;
        if (ok && !(h->flags & F_XML) && self_closing(t))
            hb_close_elements(s, 1);
        return ok;
    }
    if ((h->flags & F_XML) || !foreign_start(s, tag->local, tag->length))
        return -1;
    if (!Foreign_EndsForeignContent(tag->local, tag->length, t->second, t->second ? t->second_length : 0))
        return start_html_foreign(s, t, tag, space_of(h->insertion), position);
    while (hb_in_svg_or_math(h->insertion) && !math_text_point(h->insertion) && !html_point(s, h->insertion))
        hb_close_elements(s, 1);
    return -1;
}

// Closes the foreign element an end tag names, the nearest in the run of
// foreign elements from the insertion node up: by namespace and name when
// the tag is bound to a foreign namespace, in HTML syntax inside SVG or
// MathML content by name ignoring case. 1 closed, 0 not (HTML rules go on).
int hb_end_foreign_tag(ParseSession *s, const TagName *tag)
{
    HtmlSession *h = H(s);
    int by_name = tag->space == FOREIGN_HTML;
    if (by_name && ((h->flags & F_XML) || !hb_in_svg_or_math(h->insertion)))
        return 0;
    int32_t depth = 0;
    for (void *n = h->insertion; n && space_of(n) != FOREIGN_HTML; n = Node_Parent(s->tree, n)) {
        depth++;
        int same = by_name ? local_name_is(n, tag->local, tag->length, 1)
                           : ((ElementNode *)n)->ns->uri == tag->uri_atom &&
                                 local_name_is(n, tag->local, tag->length, 0);
        if (same) {
            hb_close_elements(s, depth);
            return 1;
        }
    }
    return 0;
}
