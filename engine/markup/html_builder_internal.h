// html_builder_internal.h: what the HTML builder's files (html_builder.cpp,
// html_tree_rules.cpp, html_page_effects.cpp) share and nobody else calls.
//
// The builder's state lives in the parse session's tail (HtmlSession, read
// with H). html_builder.cpp holds the session, the token handlers, the
// namespaces in scope, the attribute collector and the making of elements;
// html_tree_rules.cpp decides where each tag and text goes (the rules of
// the element classes); html_page_effects.cpp does what elements ask of the
// page (title, base, meta, style sheets, scripts and the holds of blocking
// scripts).
#pragma once

#include <cstdint>

#include "engine/markup/html_builder.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/core/engine_context.h"

// Session state flags.
enum : uint32_t {
    F_BODY = 0x1, F_CELL = 0x2, F_SELECT = 0x4, F_IFRAME = 0x8, F_APPLET = 0x10, F_MAP = 0x20,
    F_FRAMESET = 0x40, F_VISIBLE = 0x80, F_RESET = 0x100, F_SUSPEND = 0x200, F_HEAD_OPEN = 0x400,
    F_SWITCH_TRIED = 0x800, F_BASE_TAKEN = 0x1000, F_DROP_WS_START = 0x2000, F_DROP_WS_END = 0x4000,
    F_DROP_NEWLINE = 0x8000, F_CHANGED = 0x10000, F_XML = 0x20000, F_NAMESPACES = 0x40000,
    F_LAYOUT = 0x100000, F_FRAGMENT = 0x200000, F_STARTED = 0x400000, F_QUIRKS = 0x800000,
    F_RAW_OPEN = 0x1000000, F_BLOCKING = 0x4000000, F_NOTICE_PENDING = 0x8000000,
    F_HTML = 0x10000000, F_HEAD = 0x20000000,
    F_DROP_WS = F_DROP_WS_START | F_DROP_WS_END,
    F_WHITE_SPACE = F_DROP_WS | F_DROP_NEWLINE,
};

// Modes of find_open (html_tree_rules.cpp): match by flag mask or by row; stop at a table or a select.
enum : int { FIND_MASK = 1, FIND_TABLE_BARRIER = 2, FIND_SELECT_BARRIER = 4 };

// Mutation events.
enum : uint32_t {
    EVENT_BEGUN = 0, EVENT_DROPPED = 1, EVENT_ELEMENT = 18, EVENT_TEXT = 34, EVENT_PI = 50, EVENT_ATTRIBUTES = 69,
};

struct AttrRecord {
    QName name;
    const char *value;
    int32_t length;
    uint32_t class_bits;
    const char *uri;          // a namespaced attribute's URI as static text, else null
    Atom uri_atom;            // or as the Atom of a declaration in scope, else null
    const char *prefix;       // null: no prefix
    int32_t prefix_length;
};

enum : int32_t { COLLECTOR_MAX = 1024 };

struct Collector {
    int32_t count, capacity;
    int dynamic;
    uint32_t seen[8];
    AttrRecord *records;
};

// A namespace declaration in scope: owned by the element that was the
// insertion node when it was declared, dropped when the insertion point
// returns to that element.
struct NsScope {
    Atom prefix;      // empty for the default namespace
    Atom uri;
    void *owner;
};

enum : int32_t { NS_SCOPE_MAX = 1024 };

// The builder's place as a hold or a fragment saves it and puts it back
// (hb_save_state, hb_restore_state).
struct BuilderState {
    uint32_t flags;           // F_*
    void *insertion;
    uint32_t modes;           // the scanner's raw-text modes (SCAN_MODES bits)
    int16_t raw_end, table_depth, pre_depth;
    void *form;
    int32_t title_position;
};

// The builder's state at a blocking script's end tag: the parse goes on
// ahead while the script loads, and goes back here when the script writes.
struct HoldRecord {
    void *element;
    int32_t blocking;         // 1 until the script has run
    int32_t filled;           // 1 once its end tag was seen
    BuilderState state;
    int32_t after;            // source position after the end tag
    uint32_t tree_flags;
};

enum : int32_t { HOLD_MAX = 256 };

struct HtmlSession {
    uint32_t flags;
    void *insertion;
    void *fragment_root;
    int16_t stand_ins;              // elements standing in for the fragment's context (see begin_fragment)
    int16_t raw_end;
    int16_t table_depth;
    int16_t pre_depth;
    void *form;
    MarkupTokenizer tokenizer;
    MarkupTokenHandler handler;     // its table is the builder's token dispatcher
    ScannerBinding binding;
    MarkupScannerDriver input;
    Collector collector;
    int32_t line_count;
    int32_t title_position;
    const char *feed_bytes;         // the first byte of the current feed
    int32_t mode;                   // rendering mode
    int32_t lf_pending;             // a lone CR ended the dropped newline: drop an LF that follows
    void *quote;                    // the last quote text of a q element: text is not merged into it
    const char *unhandled;          // a token left for later: the feed consumes up to its start
    struct NsScope *ns;             // namespace declarations in scope (namespaces on), innermost last
    int32_t ns_count, ns_capacity;
    HoldRecord *holds;              // blocking scripts of the document
    int32_t hold_count, hold_capacity;
    int32_t hold;                   // the record the page document holds at, -1 none
    int32_t after_end;              // source position after the end tag being handled
    BuilderState saved;             // the document's place while a fragment is built
};

static_assert(sizeof(HtmlSession) <= PARSE_SESSION_TAIL_BYTES, "the session tail holds the HTML state");

// A tag's name as the builder builds it.
struct TagName {
    const char *local;        // the name without a resolved prefix
    int32_t length;
    const char *prefix;       // a foreign tag's prefix, null none
    int32_t prefix_length;
    const char *uri;          // a foreign tag's namespace, null for HTML
    int32_t uri_length;
    Atom uri_atom;            // the declaration's Atom holding uri (locked while the tag is built), or null
    int32_t space;            // FOREIGN_*
};

// A name in lower case, as HTML syntax reads tags and attributes: in the
// inline room, or in a fixed block for a long name.
struct LowerName {
    char room[64];
    char *block;
    const char *text;
    int32_t length;
};

enum : int32_t { VALUE_ROOM = 2048 };

// ---- Small readers of the session and the element table

static inline HtmlSession *H(ParseSession *s) { return (HtmlSession *)s->tail; }
static inline HtmlBuilder *B(ParseSession *s) { return (HtmlBuilder *)s->builder; }
// The page view of the document's holder, or null (the tree only).
static inline PageView *view_of(ParseSession *s)
{
    PageDocument *pd = s->page_document;
    return pd && pd->holder ? pd->holder->view : nullptr;
}
static inline const PageViewModules *modules_of(ParseSession *s)
{
    return view_of(s) ? view_of(s)->modules : nullptr;
}
static inline uint32_t page_options(ParseSession *s, int word)
{
    return view_of(s) ? view_of(s)->page_options[word] : 0;
}
static inline int page_paused(ParseSession *s)
{
    return view_of(s) && (view_of(s)->state & PAGE_STATE_MASK) == PAGE_STATE_PAUSED;
}
static inline uint32_t frames_setting(ParseSession *s)
{
    return s->builder && s->builder->engine ? s->builder->engine->frames_as_table : 0;
}
static inline const HtmlElementRow *row_of(int32_t id) { return Html_ElementRow(id); }
static inline int32_t id_of(const HtmlElementRow *row) { return row ? Html_RowId(&row->key) : -2; }
// The element entry of an open node; null for the document root, a
// fragment root or a node that is not an element.
static inline const HtmlElementRow *entry_of(void *node)
{
    if (!node || !Node_IsElement(node))
        return nullptr;
    return Node_ElementEntry(node, nullptr);
}
static inline uint32_t raw_modes(HtmlSession *h) { return h->tokenizer.options & SCAN_MODES; }
static inline int frames_as_table(ParseSession *s) { return (frames_setting(s) & FRAMES_AS_TABLE) != 0; }

// ---- html_builder.cpp: tree bookkeeping, namespaces, attributes, new elements

// The builder's place into *state, and back from it.
void hb_save_state(HtmlSession *h, BuilderState *state);
void hb_restore_state(HtmlSession *h, const BuilderState *state);

// Records the builder's last insertion point in the tree (mode 0 inside, 1 before).
void hb_set_last(ParseSession *s, void *node, uint32_t mode);
// Tells the page document of a change (EVENT_*): 1, or 0 out of memory.
int hb_mutation(ParseSession *s, uint32_t event, void *node);
// Drops the namespace declarations the owner made (null: all of them).
void hb_drop_scope(HtmlSession *h, void *owner);
// 1, or 0 out of memory; hb_lower_release frees what it took.
int hb_lower_name(LowerName *n, const char *name, int32_t length);
void hb_lower_release(LowerName *n);
// An attribute's value as stored (no references decoded), copied into out.
int32_t hb_attr_text(ParseSession *s, void *element, int32_t id, char *out, int32_t room);
// Makes an element of a foreign namespace (the tag's) with its attributes,
// appends it to the insertion node and enters it. 1, or 0 out of memory.
int hb_push_foreign(ParseSession *s, const TagName *tag, const char *attributes, int32_t length, int32_t position);
// Makes the HTML element of the row with the tag's attribute text (null:
// an implied element), appends it to the insertion node and enters it. 1, or 0.
int hb_push(ParseSession *s, const HtmlElementRow *row, const char *attributes, int32_t length, int32_t position);
// hb_push of an implied element of the id.
int hb_push_implied(ParseSession *s, int32_t id);
// Makes the element with an attribute block (taken over; null none),
// appends it to the insertion node and enters it. 1, or 0.
int hb_push_block(ParseSession *s, const HtmlElementRow *row, AttributeBlock *block, int32_t position);
// Whether the node stands in for the context of the fragment being parsed
// (or an ancestor of it): a table part, select or optgroup the markup
// starts inside and cannot close.
int hb_is_stand_in(ParseSession *s, void *node);
// Ends the document where it stands: body implied, charset fixed, elements
// closed, tree complete, layout started. 1, or 0 out of memory.
int hb_end_document(ParseSession *s);
// The built-in handlers of start and end tags (for overrides that build a tag as another).
int HtmlBuilder_OnStartTag(ParseSession *s, const MarkupToken *t);
int HtmlBuilder_OnEndTag(ParseSession *s, const MarkupToken *t);
// A tag whose name is not in the vocabulary: a dynamic name.
int hb_push_unknown(ParseSession *s, const char *tag, int32_t tag_length, const char *attributes, int32_t length,
                    int32_t position);
// Adds to an existing element the attributes it does not have yet.
int hb_merge_attributes(ParseSession *s, void *element, const char *attributes, int32_t length);
// Tells the frame, once per document, whether the document is a frameset.
void hb_frame_notice(ParseSession *s, int frameset);
// Visible content has started: the frame learns, once, that this is no frameset.
void hb_note_visible(ParseSession *s);

// ---- html_tree_rules.cpp: open elements, implied structure, text, tags, foreign content

// Whether the node is an element of SVG or MathML.
int hb_in_svg_or_math(void *node);
// The insertion point moves to the parent (without the close actions).
void hb_pop(ParseSession *s);
// Closes n open elements from the insertion node up, each with its close action.
void hb_close_elements(ParseSession *s, int32_t n);
// The first child of the parent that is an HTML element of the id, or null.
void *hb_find_child(ParseSession *s, void *parent, int32_t id);
// The html element under the document root, or null.
void *hb_html_element(ParseSession *s);
// Makes the body (html and head first) unless made; else merges the
// attributes into it. 1, or 0 out of memory.
int hb_ensure_body(ParseSession *s, const char *attributes, int32_t length, int32_t position);
// The scanner leaves raw text.
void hb_raw_off(ParseSession *s);
// What closing an open element undoes in the session (depths, modes, flags).
void hb_close_action(ParseSession *s, void *node);
// Whether the insertion point lies in a pre (not in a table inside it).
int hb_in_pre_context(ParseSession *s);
// The text store options (STORE_*) at the insertion point.
uint32_t hb_store_options(ParseSession *s);
// 0 place the text, 1 drop it, -1 failure.
int hb_place_text(ParseSession *s, int all_white);
// Places and appends text whose first lead bytes are white space (all of
// it: only white space). 1, or 0 out of memory.
int hb_place_and_append(ParseSession *s, const char *text, int32_t length, int32_t lead, int32_t position);
// The rules of a start tag of the row: 1 done, 2 wait (the tag is seen
// again when the parse resumes), 0 out of memory.
int hb_start_tag(ParseSession *s, const HtmlElementRow *row, const MarkupToken *t, const TagName *tag,
                 int32_t position);
// The rules of an end tag of the row: 1 done, 0 out of memory.
int hb_end_tag(ParseSession *s, const HtmlElementRow *row);
// A start tag that makes a foreign element: one bound to a foreign
// namespace in scope, or in HTML syntax one inside SVG or MathML content.
// 1 built, 0 out of memory, -1 the tag is HTML (an HTML tag that ends
// foreign content has closed it up to HTML or an integration point).
int hb_start_foreign_tag(ParseSession *s, const MarkupToken *t, TagName *tag, int32_t position);
// Closes the foreign element an end tag names, the nearest in the run of
// foreign elements from the insertion node up: by namespace and name when
// the tag is bound to a foreign namespace, in HTML syntax inside SVG or
// MathML content by name ignoring case. 1 closed, 0 not (HTML rules go on).
int hb_end_foreign_tag(ParseSession *s, const TagName *tag);

// ---- html_page_effects.cpp: title, base, meta, style sheets, scripts and holds

// What the script jobs say: 0 scripts may run, -8 not available, -2 being
// started, -6 out of memory.
int32_t hb_scripts_allowed(ParseSession *s);
// noscript content is raw text when scripts run or the page hides it.
int hb_noscript_raw(ParseSession *s);
// Scripts wait while the page view has loads pending, or while a load or
// history move of its frame waits in the engine's request queue.
int hb_scripts_must_wait(ParseSession *s);
// The frame's title from the document's first title element, once per
// page view (its title slot).
void hb_take_title(ParseSession *s, void *title);
// The first base href becomes the document's base URL (later URLs resolve
// against it); each base target replaces the default target. 1, or 0 out
// of memory.
int hb_apply_base(ParseSession *s, void *element);
void hb_try_charset_switch(ParseSession *s, CharsetId id);
// A charset attribute counts as a content-type charset does (the HTML of
// today declares its charset so).
void hb_apply_meta(ParseSession *s, void *element);
int hb_apply_link(ParseSession *s, void *element);
int hb_apply_style(ParseSession *s, void *element);
// A script that runs when its turn comes (not deferred, not refused).
int hb_runs_later(ParseSession *s, void *element);
// Registers the script on the page view's list: an external one is
// requested, an inline one keeps its line; a blocking external script gets
// its hold record. 1, or 0 out of memory.
int hb_register_script(ParseSession *s, void *element, const MarkupToken *t);
HoldRecord *hb_hold_of(HtmlSession *h, void *element);
// A blocking script: the parse will hold at its end tag. 1, or 0 out of memory.
int hb_add_hold(HtmlSession *h, void *element);
void hb_free_holds(HtmlSession *h);
// The end tag of a blocking script: its record takes the builder's state;
// the first one makes the page document hold there.
void hb_hold_at(ParseSession *s, HoldRecord *r);
void hb_end_script_wait(ParseSession *s);
// While holding: the blocking scripts from the hold point on run in
// document order as their loads finish. 1, or 0 out of memory.
int hb_step_hold(ParseSession *s);
// A script wrote while the parse held: the nodes parsed after the hold
// point go, the state of the hold returns, and the rest of the page is read
// again after the written text.
int32_t hb_roll_back(ParseSession *s);
// Runs the script at its end tag: its job is queued and what it writes is
// parsed at this point before the parse goes on; a deferred script waits
// for the end of the page. 1, or 0 out of memory.
int hb_run_script(ParseSession *s, void *element);
// The compileScript slot: the script's text (the element's, or the body of
// its finished load), its comment wrapper cut off, compiled by the page's
// script module.
int32_t hb_compile_script(ParseSession *s, void *script, void **module, void **compiled);
// The style sheet an xml-stylesheet instruction names, with its pseudo-attributes
// (a name given twice makes the whole instruction ignored). 1, or 0 out of memory.
int hb_xml_stylesheet(ParseSession *s, void *node, const char *data, int32_t length);
