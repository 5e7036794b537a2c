// html_tree_rules.cpp: where the HTML builder puts each tag and text.
//
// There is no stack of open elements: the open elements are the insertion
// node and its parents, found by walking up (find_open) by builder flag or
// row. A start or end tag first passes its numbered pre-steps (frameset
// documents, implied structure, stray table content, select, iframe), then
// the rule its element class names in the table of class rules; closing an
// element undoes what it set in the session (hb_close_action).
//
// Divisions (in this order):
//   open elements       pop, close, find an open element by flag or row
//   implied structure   html, head and body made when content needs them
//   raw text            the scanner modes of title, script, style, textarea ...
//   text                store options, placing text, stray content in tables
//   frames as a table   a frameset shown as a table of links or inline frames
//   start-tag rules     one function per element class: where its start tag goes
//   end-tag rules       one function per element class: what its end tag closes
//   the rules by class  the table of {class, start rule, end rule}; the start
//                       and end tags' numbered pre-steps, then the class rule
//   foreign content     SVG and MathML in HTML syntax, tags in foreign namespaces
#include "engine/markup/foreign_names.h"
#include "engine/markup/frameset_grid.h"
#include "engine/markup/html_builder_internal.h"
#include "engine/markup/names.h"
#include "engine/markup/node_edits.h"

// Defined with the foreign content, read by the text and start-tag rules.
static int32_t space_of(void *node);
static int start_html_foreign(ParseSession *s, const MarkupToken *t, const TagName *written, int32_t space,
                              int32_t position);

// ---------------------------------------------------------------- open elements

// Whether the page shows plug-ins and frames (noembed and noframes hold raw text then).
static int plugins_on(ParseSession *s) { return !(page_options(s, 0) & PAGE_OPT_PLUGINS_OFF); }
static int frames_on(ParseSession *s) { return !(page_options(s, 0) & PAGE_OPT_FRAMES_OFF); }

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
    case HTML_CLASS_NOEMBED: if (plugins_on(s)) hb_raw_off(s); break;
    case HTML_CLASS_NOFRAMES: if (frames_on(s)) hb_raw_off(s); break;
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

// Whether the insertion point is in preformatted text (a pre, not in a
// table inside it).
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

// The text store options at the insertion point. Text is kept as written
// (line ends normalised, tabs expanded) everywhere, not only in a pre: the
// white-space its element ends up with (from a rule, a style attribute, a
// class a script sets) decides whether its spaces and line ends show, and
// layout collapses those that do not. A title's text is collapsed.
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
    return STORE_LINES | STORE_EXPAND_TABS;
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

// Whether white-space-only text is dropped at the insertion point: before
// visible content, outside raw text, and in the body only outside a pre.
static int drops_white_space(ParseSession *s)
{
    HtmlSession *h = H(s);
    return !(h->flags & F_VISIBLE) && space_of(h->insertion) == FOREIGN_HTML && raw_modes(h) == 0 &&
           (!(h->flags & F_BODY) || h->pre_depth <= 0);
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
    if (all_white && drops_white_space(s))
        return 1;
    if (!(h->flags & F_VISIBLE)) {
        int kept_outside_raw = 1;
        if (!(h->flags & F_BODY)) {
            if (h->flags & F_RAW_OPEN)
                kept_outside_raw = 0;
            else if (!(h->flags & F_FRAGMENT) && !hb_ensure_body(s, nullptr, 0, -1))
                return -1;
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

// Where white-space-only text is dropped, the white space that leads the
// first text kept is dropped with it: a page cut into pieces at line ends
// then starts its text alike however it was cut.
int hb_place_and_append(ParseSession *s, const char *text, int32_t length, int32_t lead, int32_t position)
{
    int all_white = lead >= length;
    if (drops_white_space(s)) {
        text += lead;
        length -= lead;
    }
    int r = hb_place_text(s, all_white);
    if (r < 0)
        return 0;
    return r == 1 || length == 0 || append_text(s, text, length, position);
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
        void *first = id_of(entry_of(tr)) == HTML_EL_TR ? Node_FirstChild(tree, tr) : nullptr;
        for (void *n = first; n; n = Node_Next(tree, n))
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
        if (!hb_push(s, row_of(HTML_EL_TABLE), attributes, length, position) ||
            !hb_push(s, row_of(HTML_EL_TBODY), "", 0, -1) || !hb_push(s, row_of(HTML_EL_TR), "", 0, -1))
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

// ---------------------------------------------------------------- start-tag rules

// A start tag as the class rules see it.
struct StartTag {
    const HtmlElementRow *row;    // the element's row; the unknown row for a name outside the table
    const MarkupToken *token;
    const TagName *name;          // the tag's name as resolved
    const char *attributes;       // the attribute text, "" for none
    int32_t length;               // of the attribute text
    int32_t position;             // source position, -1 none
};

static int table_open_outside_cell(HtmlSession *h) { return h->table_depth > 0 && !(h->flags & F_CELL); }

// Closes the nearest level of the mask unless it is the table: 1.
static void close_level(ParseSession *s, uint32_t mask)
{
    const HtmlElementRow *found;
    int32_t depth = find_open(s, mask, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
    if (found && id_of(found) != HTML_EL_TABLE)
        hb_close_elements(s, depth);
}

// Closes through the nearest open element of the scope flag's elements
// (not beyond a table) when it is the element of the id.
static void close_in_scope(ParseSession *s, uint32_t scope, int32_t id)
{
    const HtmlElementRow *found;
    int32_t depth = find_open(s, scope, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
    if (id_of(found) == id)
        hb_close_elements(s, depth);
}

// Opens the tag's element (its row, its attributes). 1, or 0 out of memory.
static int open_tag(ParseSession *s, const StartTag *t)
{
    return hb_push(s, t->row, t->attributes, t->length, t->position);
}

// Opens the tag's element and closes it at once: an element without content.
static int open_and_close(ParseSession *s, const StartTag *t)
{
    if (!open_tag(s, t))
        return 0;
    hb_pop(s);
    return 1;
}

// Opens the tag's element; the scanner reads what follows as raw text.
static int open_raw(ParseSession *s, const StartTag *t, uint32_t mode)
{
    if (!open_tag(s, t))
        return 0;
    set_raw(s, mode, id_of(t->row));
    return 1;
}

// image is built as img.
static int start_void(ParseSession *s, const StartTag *t)
{
    StartTag tag = *t;
    if (id_of(t->row) == HTML_EL_IMAGE)
        tag.row = row_of(HTML_EL_IMG);
    return open_and_close(s, &tag);
}

// A q element starts with its quote text.
static int start_container(ParseSession *s, const StartTag *t)
{
    if (!open_tag(s, t))
        return 0;
    return id_of(t->row) != HTML_EL_Q || append_quote(s);
}

// The first title's place is kept: an unterminated title is read again as markup.
static int start_title(ParseSession *s, const StartTag *t)
{
    HtmlSession *h = H(s);
    if (!open_raw(s, t, SCAN_RCDATA))
        return 0;
    if (!(h->flags & F_XML) && h->title_position < 0 && t->position >= 0)
        h->title_position = t->position + t->token->length;
    return 1;
}

// A script waits (2) while the script jobs are being started or the page's
// loads are pending.
static int start_script(ParseSession *s, const StartTag *t)
{
    HtmlSession *h = H(s);
    int32_t answer = hb_scripts_allowed(s);
    if (answer == -6)
        return 0;
    if (answer == -2 || (s->write_depth == 0 && hb_scripts_must_wait(s))) {
        h->unhandled = t->token->start;   // seen again when the parse resumes
        return 2;
    }
    if (!open_tag(s, t) || !hb_register_script(s, h->insertion, t->token))
        return 0;
    set_raw(s, SCAN_RAW, id_of(t->row));
    return 1;
}

static int start_raw(ParseSession *s, const StartTag *t) { return open_raw(s, t, SCAN_RAW); }

// html, head and body are made once; a later tag adds its attributes.
static int start_html(ParseSession *s, const StartTag *t)
{
    return (H(s)->flags & F_FRAGMENT) || ensure_html(s, t->attributes, t->length, t->position);
}

static int start_head(ParseSession *s, const StartTag *t)
{
    return (H(s)->flags & F_FRAGMENT) || ensure_head(s, t->attributes, t->length, t->position);
}

static int start_body(ParseSession *s, const StartTag *t)
{
    return (H(s)->flags & F_FRAGMENT) || hb_ensure_body(s, t->attributes, t->length, t->position);
}

static int start_base(ParseSession *s, const StartTag *t)
{
    if (!open_tag(s, t))
        return 0;
    int ok = hb_apply_base(s, H(s)->insertion);
    hb_pop(s);
    return ok;
}

// A new a closes an open a, unless a block lies between them.
static int start_anchor(ParseSession *s, const StartTag *t)
{
    int32_t levels = 0;
    for (void *n = H(s)->insertion; n; n = Node_Parent(s->tree, n)) {
        const HtmlElementRow *e = entry_of(n);
        if (!e || (e->builder_flags & HTML_FLAG_BLOCK))
            break;
        levels++;
        if (id_of(e) == HTML_EL_A) {
            hb_close_elements(s, levels);
            break;
        }
    }
    return open_tag(s, t);
}

// A table closes an open select, and a table open in a table unless it
// stands in a cell of it.
static int start_table(ParseSession *s, const StartTag *t)
{
    HtmlSession *h = H(s);
    if (h->flags & F_SELECT)
        close_through(s, row_of(HTML_EL_SELECT), 0);
    if (h->table_depth > 0) {
        const HtmlElementRow *found;
        find_open(s, HTML_FLAG_GROUP | HTML_FLAG_ROW | HTML_FLAG_CELL, nullptr, FIND_MASK | FIND_TABLE_BARRIER,
                  &found);
        int32_t fid = id_of(found);
        if (!(h->flags & F_CELL) || fid == HTML_EL_X_CAPTION || fid == HTML_EL_X_TR || fid == HTML_EL_X_TD)
            close_through(s, row_of(HTML_EL_TABLE), 0);
    }
    if (!open_tag(s, t))
        return 0;
    h->table_depth++;
    h->flags &= ~F_CELL;
    return 1;
}

// caption, colgroup, tbody, thead and tfoot close the open group level;
// outside a table they are ignored.
static int start_group(ParseSession *s, const StartTag *t)
{
    HtmlSession *h = H(s);
    if (h->table_depth <= 0)
        return 1;
    close_level(s, HTML_FLAG_GROUP);
    if (!open_tag(s, t))
        return 0;
    if (t->row->element_class == HTML_CLASS_CAPTION)
        h->flags |= F_CELL;
    else
        h->flags &= ~F_CELL;
    return 1;
}

// A col outside a colgroup implies one.
static int start_col(ParseSession *s, const StartTag *t)
{
    HtmlSession *h = H(s);
    if (h->table_depth <= 0)
        return 1;
    const HtmlElementRow *found;
    int32_t depth = find_open(s, HTML_FLAG_GROUP, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
    if (id_of(found) != HTML_EL_COLGROUP) {
        if (found && id_of(found) != HTML_EL_TABLE)
            hb_close_elements(s, depth);
        if (!hb_push_implied(s, HTML_EL_COLGROUP))
            return 0;
    }
    if (!open_and_close(s, t))
        return 0;
    h->flags &= ~F_CELL;
    return 1;
}

// A row closes the open row; directly in the table, or after a caption or
// colgroup, it implies tbody.
static int start_row(ParseSession *s, const StartTag *t)
{
    HtmlSession *h = H(s);
    if (h->table_depth <= 0)
        return 1;
    const HtmlElementRow *found;
    int32_t depth = find_open(s, HTML_FLAG_GROUP | HTML_FLAG_ROW, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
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
    return open_tag(s, t);
}

// A cell closes the open cell and implies the row (and tbody) it lacks.
static int start_cell(ParseSession *s, const StartTag *t)
{
    HtmlSession *h = H(s);
    if (h->table_depth <= 0)
        return 1;
    const uint32_t levels = HTML_FLAG_GROUP | HTML_FLAG_ROW;
    const HtmlElementRow *found;
    int32_t depth = find_open(s, levels | HTML_FLAG_CELL, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
    if (found && found->element_class == HTML_CLASS_CELL) {
        hb_close_elements(s, depth);
        depth = find_open(s, levels, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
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
    if (!open_tag(s, t))
        return 0;
    h->flags |= F_CELL;
    return 1;
}

// Makes the frameset: after the head, or in place of an implied body.
static int open_frameset(ParseSession *s, const char *attributes, int32_t length, int32_t position)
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

// The first frameset before visible content makes a frameset document;
// framesets nest in it. With frames shown as a table it becomes one.
static int start_frameset(ParseSession *s, const StartTag *t)
{
    HtmlSession *h = H(s);
    if (page_options(s, 0) & PAGE_OPT_FRAMES_OFF)
        return 1;
    if (frames_as_table(s)) {
        if (!(h->flags & F_BODY) && !hb_ensure_body(s, nullptr, 0, -1))
            return 0;
        return frames_table(s, t->row, t->attributes, t->length, t->position);
    }
    if (h->flags & F_FRAMESET)
        return id_of(entry_of(h->insertion)) != HTML_EL_FRAMESET || open_tag(s, t);
    if ((h->flags & F_VISIBLE) || (h->flags & F_FRAGMENT))
        return 1;
    h->flags |= F_FRAMESET;
    s->tree->flags |= TREE_FRAMESET;
    hb_frame_notice(s, 1);
    int had_body = (h->flags & F_BODY) != 0;
    if (!open_frameset(s, t->attributes, t->length, t->position))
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

// A frame belongs directly in a frameset (or a cell of the frames' table).
static int start_frame(ParseSession *s, const StartTag *t)
{
    HtmlSession *h = H(s);
    if (page_options(s, 0) & PAGE_OPT_FRAMES_OFF)
        return 1;
    if (frames_as_table(s))
        return h->table_depth <= 0 || frames_table(s, t->row, t->attributes, t->length, t->position);
    if (!(h->flags & F_FRAMESET) || id_of(entry_of(h->insertion)) != HTML_EL_FRAMESET)
        return 1;
    return open_and_close(s, t);
}

static int start_iframe(ParseSession *s, const StartTag *t)
{
    HtmlSession *h = H(s);
    if (page_options(s, 0) & PAGE_OPT_IFRAMES_OFF)
        return 1;
    close_through(s, row_of(HTML_EL_IFRAME), FIND_TABLE_BARRIER);
    if (!(h->flags & F_XML))
        h->flags |= F_IFRAME;
    return open_tag(s, t);
}

// li closes the open li of its list; dd and dt the open dd or dt of theirs.
static int start_list_item(ParseSession *s, const StartTag *t)
{
    close_in_scope(s, HTML_FLAG_LIST, HTML_EL_LI);
    return open_tag(s, t);
}

static int start_definition(ParseSession *s, const StartTag *t)
{
    const HtmlElementRow *found;
    int32_t depth = find_open(s, HTML_FLAG_DEFINITION, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
    if (id_of(found) == HTML_EL_DD || id_of(found) == HTML_EL_DT)
        hb_close_elements(s, depth);
    return open_tag(s, t);
}

// Forms do not nest; a form opened in a table outside a cell holds no content.
static int start_form(ParseSession *s, const StartTag *t)
{
    HtmlSession *h = H(s);
    if (h->form || id_of(t->row) != HTML_EL_FORM)
        return 1;
    if (!open_tag(s, t))
        return 0;
    h->form = h->insertion;
    if (table_open_outside_cell(h))
        hb_pop(s);
    return 1;
}

// A button closes an open button.
static int start_button(ParseSession *s, const StartTag *t)
{
    close_through(s, t->row, FIND_TABLE_BARRIER);
    return open_tag(s, t);
}

// A legend belongs in a fieldset (its scope); it closes an open legend.
static int start_legend(ParseSession *s, const StartTag *t)
{
    const HtmlElementRow *found;
    int32_t depth = find_open(s, HTML_FLAG_LEGEND, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
    if (!found || !(found->builder_flags & HTML_FLAG_LEGEND))
        return 1;
    if (id_of(found) == HTML_EL_LEGEND)
        hb_close_elements(s, depth);
    return open_tag(s, t);
}

// optgroup and option belong in a select; an optgroup goes directly under
// it, an option closes the open option.
static int start_optgroup(ParseSession *s, const StartTag *t)
{
    if (!(H(s)->flags & F_SELECT))
        return 1;
    const HtmlElementRow *found;
    int32_t depth = find_open(s, 0, row_of(HTML_EL_SELECT), FIND_TABLE_BARRIER, &found);
    if (id_of(found) == HTML_EL_SELECT && depth > 1)
        hb_close_elements(s, depth - 1);
    return open_tag(s, t);
}

static int start_option(ParseSession *s, const StartTag *t)
{
    if (!(H(s)->flags & F_SELECT))
        return 1;
    const HtmlElementRow *found;
    int32_t depth = find_open(s, HTML_FLAG_SELECT, nullptr, FIND_MASK | FIND_SELECT_BARRIER, &found);
    if (!found)
        return 1;
    if (id_of(found) == HTML_EL_OPTION)
        hb_close_elements(s, depth);
    return open_tag(s, t);
}

// Selects do not nest.
static int start_select(ParseSession *s, const StartTag *t)
{
    HtmlSession *h = H(s);
    if (h->flags & F_SELECT)
        return 1;
    if (!open_tag(s, t))
        return 0;
    h->flags |= F_SELECT;
    return 1;
}

// textarea and xmp: text up to their end tag (the raw text flag stays off).
static int open_text_block(ParseSession *s, const StartTag *t, uint32_t mode)
{
    HtmlSession *h = H(s);
    if (!open_tag(s, t))
        return 0;
    h->tokenizer.options = (h->tokenizer.options & ~SCAN_MODES) | mode;
    h->raw_end = (int16_t)id_of(t->row);
    return 1;
}

static int start_textarea(ParseSession *s, const StartTag *t) { return open_text_block(s, t, SCAN_RCDATA); }
static int start_xmp(ParseSession *s, const StartTag *t) { return open_text_block(s, t, SCAN_RAW); }

// Everything after plaintext is its text.
static int start_plaintext(ParseSession *s, const StartTag *t)
{
    HtmlSession *h = H(s);
    if (!open_tag(s, t))
        return 0;
    h->tokenizer.options = (h->tokenizer.options & ~SCAN_MODES) | SCAN_PLAINTEXT;
    return 1;
}

static int start_pre(ParseSession *s, const StartTag *t)
{
    if (!open_tag(s, t))
        return 0;
    H(s)->pre_depth++;
    return 1;
}

// applet and map close an open one of their kind.
static int start_applet(ParseSession *s, const StartTag *t)
{
    close_through(s, t->row, FIND_TABLE_BARRIER);
    H(s)->flags |= F_APPLET;
    return open_tag(s, t);
}

static int start_map(ParseSession *s, const StartTag *t)
{
    close_through(s, t->row, 0);
    H(s)->flags |= F_MAP;
    return open_tag(s, t);
}

// An area belongs in a map.
static int start_area(ParseSession *s, const StartTag *t)
{
    return !(H(s)->flags & F_MAP) || open_and_close(s, t);
}

// meta may switch the charset (not in a fragment); meta and link end the
// head's open element.
static int start_meta(ParseSession *s, const StartTag *t)
{
    HtmlSession *h = H(s);
    if (!open_tag(s, t))
        return 0;
    if (!(h->flags & F_FRAGMENT))
        hb_apply_meta(s, h->insertion);
    hb_pop(s);
    h->flags &= ~F_HEAD_OPEN;
    return 1;
}

static int start_link(ParseSession *s, const StartTag *t)
{
    HtmlSession *h = H(s);
    if (!open_tag(s, t))
        return 0;
    int ok = hb_apply_link(s, h->insertion);
    hb_pop(s);
    h->flags &= ~F_HEAD_OPEN;
    return ok;
}

// noembed, noframes and noscript hold raw text while what they stand in
// for is on (asked once the element is made); otherwise their content is markup.
static int open_fallback(ParseSession *s, const StartTag *t, int (*raw)(ParseSession *))
{
    if (!open_tag(s, t))
        return 0;
    if (raw(s))
        set_raw(s, SCAN_RAW, id_of(t->row));
    return 1;
}

static int start_noembed(ParseSession *s, const StartTag *t) { return open_fallback(s, t, plugins_on); }
static int start_noframes(ParseSession *s, const StartTag *t) { return open_fallback(s, t, frames_on); }

// Whether scripts run is known once the script jobs have started: the tag
// waits (2) till then.
static int start_noscript(ParseSession *s, const StartTag *t)
{
    int32_t answer = hb_scripts_allowed(s);
    if (answer == -6)
        return 0;
    if (answer == -2) {
        H(s)->unhandled = t->token->start;
        return 2;
    }
    return open_fallback(s, t, hb_noscript_raw);
}

// A name outside the table: svg and math start foreign content in HTML
// syntax, any other becomes an element of a dynamic name.
static int start_unknown(ParseSession *s, const StartTag *t)
{
    const TagName *tag = t->name;
    if (!(H(s)->flags & F_XML) && Str_EqualNoCase(tag->local, tag->length, "svg", 3))
        return start_html_foreign(s, t->token, tag, FOREIGN_SVG, t->position);
    if (!(H(s)->flags & F_XML) && Str_EqualNoCase(tag->local, tag->length, "math", 4))
        return start_html_foreign(s, t->token, tag, FOREIGN_MATHML, t->position);
    return hb_push_unknown(s, tag->local, tag->length, t->attributes, t->length, t->position);
}

// ---------------------------------------------------------------- end-tag rules

// Closes the nearest open element of the row (not beyond a table); a q
// element ends with its quote text.
static int end_container(ParseSession *s, const HtmlElementRow *row)
{
    const HtmlElementRow *found;
    int32_t depth = find_open(s, 0, row, FIND_TABLE_BARRIER, &found);
    if (found != row)
        return 1;
    if (id_of(row) == HTML_EL_Q && !append_quote(s))
        return 0;
    hb_close_elements(s, depth);
    return 1;
}

// Whether the insertion node is the raw-text element of the row, the
// scanner in the mode.
static int in_raw_element(ParseSession *s, const HtmlElementRow *row, uint32_t mode)
{
    HtmlSession *h = H(s);
    return (raw_modes(h) & mode) && id_of(entry_of(h->insertion)) == id_of(row);
}

// The first title of the page names the frame.
static int end_title(ParseSession *s, const HtmlElementRow *row)
{
    if (!in_raw_element(s, row, SCAN_RCDATA))
        return 1;
    hb_take_title(s, H(s)->insertion);
    hb_close_elements(s, 1);
    return 1;
}

// A script runs at its end tag; a blocking one makes the parse hold here
// (also one reached while the parse holds at an earlier script).
static int end_script(ParseSession *s, const HtmlElementRow *row)
{
    HtmlSession *h = H(s);
    void *script = h->insertion;
    if (!in_raw_element(s, row, SCAN_RAW))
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

// A style element's sheet is queued at its end tag.
static int end_style(ParseSession *s, const HtmlElementRow *row)
{
    if (!in_raw_element(s, row, SCAN_RAW))
        return 1;
    int ok = hb_apply_style(s, H(s)->insertion);
    hb_close_elements(s, 1);
    return ok;
}

static int end_table(ParseSession *s, const HtmlElementRow *row)
{
    if (H(s)->table_depth > 0)
        close_through(s, row, 0);
    return 1;
}

static int end_table_part(ParseSession *s, const HtmlElementRow *row)
{
    if (H(s)->table_depth > 0)
        close_through(s, row, FIND_TABLE_BARRIER);
    return 1;
}

static int end_frameset(ParseSession *s, const HtmlElementRow *)
{
    HtmlSession *h = H(s);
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
}

static int end_iframe(ParseSession *s, const HtmlElementRow *row)
{
    if (!(page_options(s, 0) & PAGE_OPT_IFRAMES_OFF) && (H(s)->flags & F_IFRAME))
        close_through(s, row, 0);
    return 1;
}

static int end_list_item(ParseSession *s, const HtmlElementRow *)
{
    close_in_scope(s, HTML_FLAG_LIST, HTML_EL_LI);
    return 1;
}

static int end_definition(ParseSession *s, const HtmlElementRow *row)
{
    close_in_scope(s, HTML_FLAG_DEFINITION, id_of(row));
    return 1;
}

// A form's end places the form-end marker; the form element closes unless
// it was opened in a table outside a cell.
static int end_form(ParseSession *s, const HtmlElementRow *row)
{
    HtmlSession *h = H(s);
    if (id_of(row) != HTML_EL_FORM)
        return 1;
    h->form = nullptr;
    if (!hb_push_implied(s, HTML_EL_END_FORM))
        return 0;
    hb_pop(s);
    if (!table_open_outside_cell(h))
        close_through(s, row, FIND_TABLE_BARRIER);
    return 1;
}

static int end_legend(ParseSession *s, const HtmlElementRow *)
{
    close_in_scope(s, HTML_FLAG_LEGEND, HTML_EL_LEGEND);
    return 1;
}

static int end_select_part(ParseSession *s, const HtmlElementRow *row)
{
    if (H(s)->flags & F_SELECT)
        close_through(s, row, FIND_TABLE_BARRIER);
    return 1;
}

static int end_textarea(ParseSession *s, const HtmlElementRow *row)
{
    if (in_raw_element(s, row, SCAN_RCDATA))
        hb_close_elements(s, 1);
    return 1;
}

static int end_raw(ParseSession *s, const HtmlElementRow *row)
{
    if (in_raw_element(s, row, SCAN_RAW))
        hb_close_elements(s, 1);
    return 1;
}

static int end_applet(ParseSession *s, const HtmlElementRow *row)
{
    if (H(s)->flags & F_APPLET)
        close_through(s, row, 0);
    return 1;
}

static int end_map(ParseSession *s, const HtmlElementRow *row)
{
    if (H(s)->flags & F_MAP)
        close_through(s, row, FIND_TABLE_BARRIER);
    return 1;
}

// A fallback element whose content was parsed as markup closes as any
// element does; one that held raw text closes when it is the insertion node.
static int end_fallback(ParseSession *s, const HtmlElementRow *row, int parsed)
{
    if (parsed)
        close_through(s, row, FIND_TABLE_BARRIER);
    else if (in_raw_element(s, row, SCAN_RAW))
        hb_close_elements(s, 1);
    return 1;
}

static int end_noembed(ParseSession *s, const HtmlElementRow *row)
{
    return end_fallback(s, row, !plugins_on(s));
}

static int end_noframes(ParseSession *s, const HtmlElementRow *row)
{
    return end_fallback(s, row, !frames_on(s));
}

static int end_noscript(ParseSession *s, const HtmlElementRow *row)
{
    return end_fallback(s, row, !hb_noscript_raw(s));
}

// An xml data island keeps its text in one node.
static int end_xml(ParseSession *s, const HtmlElementRow *row)
{
    if (in_raw_element(s, row, SCAN_RAW)) {
        Node_MergeTextChildren(s->tree, H(s)->insertion);
        hb_close_elements(s, 1);
    }
    return 1;
}

// An unknown end tag closes only an unknown element at the insertion node.
static int end_unknown(ParseSession *s, const HtmlElementRow *)
{
    if (entry_of(H(s)->insertion) == row_of(HTML_EL_UNKNOWN))
        hb_close_elements(s, 1);
    return 1;
}

// ---------------------------------------------------------------- the fragment's context

// The open element at a depth find_open answered (1: the insertion node).
static void *open_at(ParseSession *s, int32_t depth)
{
    void *node = H(s)->insertion;
    for (int32_t i = 1; node && i < depth; i++)
        node = Node_Parent(s->tree, node);
    return node;
}

// Whether a table start tag's rule would close an element that stands in
// for the fragment's context: a row closes the open row, a row group,
// caption or colgroup the open group level, a col a group level other than
// a colgroup, a table outside a cell the open table. The markup cannot
// close its own context, so such a tag is ignored.
static int start_closes_context(ParseSession *s, const HtmlElementRow *row)
{
    HtmlSession *h = H(s);
    if (h->stand_ins == 0 || h->table_depth <= 0)
        return 0;
    const uint32_t levels = HTML_FLAG_GROUP | HTML_FLAG_ROW;
    const HtmlElementRow *found = nullptr;
    int32_t depth = 0;
    switch (row->element_class) {
    case HTML_CLASS_ROW:
        depth = find_open(s, levels, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        if (found && (found->builder_flags & HTML_FLAG_ROW_GROUP))
            return 0;   // the row opens inside the row group
        break;
    case HTML_CLASS_CAPTION: case HTML_CLASS_COLGROUP: case HTML_CLASS_ROW_GROUP:
        depth = find_open(s, HTML_FLAG_GROUP, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        break;
    case HTML_CLASS_COL:
        depth = find_open(s, HTML_FLAG_GROUP, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        if (id_of(found) == HTML_EL_COLGROUP)
            return 0;   // the col goes into the colgroup
        break;
    case HTML_CLASS_TABLE:
        if (h->flags & F_CELL)
            return 0;   // a table in a cell nests
        depth = find_open(s, 0, row_of(HTML_EL_TABLE), 0, &found);
        return found && hb_is_stand_in(s, open_at(s, depth));
    default:
        return 0;
    }
    return found && id_of(found) != HTML_EL_TABLE && hb_is_stand_in(s, open_at(s, depth));
}

// Whether an end tag of a row group, row, caption, colgroup, select or
// optgroup would close an element that stands in for the fragment's
// context: it is ignored. (A table's end tag closes its stand-in: what
// follows then lands after the rows, where stray content of a table goes.)
static int end_closes_context(ParseSession *s, const HtmlElementRow *row)
{
    if (H(s)->stand_ins == 0)
        return 0;
    switch (row->element_class) {
    case HTML_CLASS_CAPTION: case HTML_CLASS_COLGROUP: case HTML_CLASS_ROW_GROUP: case HTML_CLASS_ROW:
    case HTML_CLASS_SELECT: case HTML_CLASS_OPTGROUP:
        break;
    default: return 0;
    }
    const HtmlElementRow *found;
    int32_t depth = find_open(s, 0, row, FIND_TABLE_BARRIER, &found);
    return found == row && hb_is_stand_in(s, open_at(s, depth));
}

// ---------------------------------------------------------------- the rules by class

// A class rule: start 1 done, 2 wait (the tag is seen again when the parse
// resumes), 0 out of memory; end 1 done, 0 out of memory.
typedef int (*StartRule)(ParseSession *s, const StartTag *tag);
typedef int (*EndRule)(ParseSession *s, const HtmlElementRow *row);

struct ClassRule {
    uint32_t element_class;   // HTML_CLASS_*
    StartRule start;          // null: the start tag is ignored
    EndRule end;              // null: the end tag is ignored
};

static constexpr ClassRule kClassRules[] = {
    {HTML_CLASS_VOID, start_void, nullptr},
    {HTML_CLASS_INLINE, start_container, end_container},
    {HTML_CLASS_BLOCK, start_container, end_container},
    {HTML_CLASS_TITLE, start_title, end_title},
    {HTML_CLASS_SCRIPT, start_script, end_script},
    {HTML_CLASS_STYLE, start_raw, end_style},
    {HTML_CLASS_HTML, start_html, nullptr},
    {HTML_CLASS_HEAD, start_head, nullptr},
    {HTML_CLASS_BASE, start_base, nullptr},
    {HTML_CLASS_BODY, start_body, nullptr},
    {HTML_CLASS_ANCHOR, start_anchor, end_container},
    {HTML_CLASS_TABLE, start_table, end_table},
    {HTML_CLASS_CAPTION, start_group, end_table_part},
    {HTML_CLASS_COLGROUP, start_group, end_table_part},
    {HTML_CLASS_COL, start_col, nullptr},
    {HTML_CLASS_ROW_GROUP, start_group, end_table_part},
    {HTML_CLASS_ROW, start_row, end_table_part},
    {HTML_CLASS_CELL, start_cell, end_table_part},
    {HTML_CLASS_FRAMESET, start_frameset, end_frameset},
    {HTML_CLASS_FRAME, start_frame, nullptr},
    {HTML_CLASS_IFRAME, start_iframe, end_iframe},
    {HTML_CLASS_LIST_ITEM, start_list_item, end_list_item},
    {HTML_CLASS_LIST, open_tag, end_container},
    {HTML_CLASS_DEFINITION, start_definition, end_definition},
    {HTML_CLASS_FORM, start_form, end_form},
    {HTML_CLASS_INPUT, open_and_close, nullptr},
    {HTML_CLASS_BUTTON, start_button, end_container},
    {HTML_CLASS_LEGEND, start_legend, end_legend},
    {HTML_CLASS_OPTGROUP, start_optgroup, end_select_part},
    {HTML_CLASS_OPTION, start_option, end_select_part},
    {HTML_CLASS_SELECT, start_select, end_select_part},
    {HTML_CLASS_TEXTAREA, start_textarea, end_textarea},
    {HTML_CLASS_PLAINTEXT, start_plaintext, nullptr},
    {HTML_CLASS_XMP, start_xmp, end_raw},
    {HTML_CLASS_PRE, start_pre, end_container},
    {HTML_CLASS_APPLET, start_applet, end_applet},
    {HTML_CLASS_MAP, start_map, end_map},
    {HTML_CLASS_AREA, start_area, nullptr},
    {HTML_CLASS_META, start_meta, nullptr},
    {HTML_CLASS_LINK, start_link, nullptr},
    {HTML_CLASS_NOEMBED, start_noembed, end_noembed},
    {HTML_CLASS_NOFRAMES, start_noframes, end_noframes},
    {HTML_CLASS_NOSCRIPT, start_noscript, end_noscript},
    {HTML_CLASS_XML, start_raw, end_xml},
    {HTML_CLASS_UNKNOWN, start_unknown, end_unknown},
};
constexpr int32_t RULE_COUNT = (int32_t)(sizeof kClassRules / sizeof kClassRules[0]);

// The place of each class's rule in kClassRules, plus one (0: no rule).
struct RuleIndex {
    uint8_t at[HTML_CLASS_UNKNOWN + 1];
};

static constexpr RuleIndex index_rules()
{
    RuleIndex index{};
    for (int32_t i = 0; i < RULE_COUNT; i++)
        index.at[kClassRules[i].element_class] = (uint8_t)(i + 1);
    return index;
}

static constexpr bool each_class_once()
{
    for (int32_t i = 0; i < RULE_COUNT; i++) {
        if (kClassRules[i].element_class < HTML_CLASS_VOID || kClassRules[i].element_class > HTML_CLASS_UNKNOWN)
            return false;
        for (int32_t j = 0; j < i; j++)
            if (kClassRules[j].element_class == kClassRules[i].element_class)
                return false;
    }
    return true;
}
static_assert(each_class_once(), "each element class has at most one rule row");

static constexpr RuleIndex kRuleIndex = index_rules();

// The rules of a class; null for a class without any (its tags are ignored).
static const ClassRule *rule_of(uint32_t element_class)
{
    if (element_class > HTML_CLASS_UNKNOWN || kRuleIndex.at[element_class] == 0)
        return nullptr;
    return &kClassRules[kRuleIndex.at[element_class] - 1];
}

int hb_start_tag(ParseSession *s, const HtmlElementRow *row, const MarkupToken *t, const TagName *tag,
                 int32_t position)
{
    HtmlSession *h = H(s);
    uint32_t bf = row->builder_flags;
    int32_t id = id_of(row);
    int fragment = (h->flags & F_FRAGMENT) != 0;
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
    // 7. In a fragment, a tag that would close the fragment's context.
    if (start_closes_context(s, row))
        return 1;
    // 8. The rule of the element class.
    const ClassRule *rule = rule_of(row->element_class);
    StartTag start = {row, t, tag, t->second ? t->second : "", t->second ? t->second_length : 0, position};
    return rule && rule->start ? rule->start(s, &start) : 1;
}

int hb_end_tag(ParseSession *s, const HtmlElementRow *row)
{
    HtmlSession *h = H(s);
    uint32_t bf = row->builder_flags;
    // 1. In a frameset document only frameset parts.
    if ((h->flags & F_FRAMESET) && !(bf & HTML_FLAG_FRAMESET))
        return 1;
    // 2. In a table outside a cell only table parts and forms.
    int frames_table_doc = frames_as_table(s) && (h->flags & F_FRAMESET);
    if (!frames_table_doc && table_open_outside_cell(h) && !(bf & HTML_FLAG_TABLE_PART) &&
        row->element_class != HTML_CLASS_FORM)
        return 1;
    // 3. In a select only its parts (and table parts in a table).
    if ((h->flags & F_SELECT) && !(bf & HTML_FLAG_SELECT) && !((bf & HTML_FLAG_TABLE_PART) && h->table_depth > 0))
        return 1;
    // 4. In an iframe only its own end.
    if ((h->flags & F_IFRAME) && id_of(row) != HTML_EL_IFRAME)
        return 1;
    // 5. In a fragment, an end tag that would close the fragment's context.
    if (end_closes_context(s, row))
        return 1;
    // 6. The rule of the element class.
    const ClassRule *rule = rule_of(row->element_class);
    return rule && rule->end ? rule->end(s, row) : 1;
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
    int same = ignore_case ? Str_EqualNoCase(t.text, t.length, text, length)
                           : Str_Equal(t.text, t.length, text, length);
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
