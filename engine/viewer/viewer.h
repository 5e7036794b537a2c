// viewer.h: page making and the HTML document viewer.
//
// A frame's page maker turns the document tree that a builder is still
// filling into boxes of the frame's LayoutView. Its state starts with a
// PageMakerRun (the binding to frame, document and layout) and the run's
// handler record names the maker's operations (end, start, step, stop).
// PageMaker_Step runs one guarded time slice: a step already running (the
// engine flag CONTEXT_PAGE_MAKING) refuses a nested one.
//
// The HTML viewer (DocumentViewer, handler record ViewerHandlers) runs
// three walks over the tree in document order, each behind the one before:
// the resource walk follows the builder's insertion point, the style walk
// collects each element's cascaded declarations and waits for blocking
// sheets, the box walk computes each element's style and opens and closes
// its boxes (Viewer_OpenElement / Viewer_CloseElement). A walk handler
// answers 0 to go on, -2 to wait (its walk stops on that node and offers it
// again in the next step; the walks behind it cannot pass it), -6 out of
// memory, -1 failure. Each step has a time budget (ms, negative: none) and
// completes at most one cycle of the walks.
//
//   DocumentViewer v = {};
//   v.run.layout = &layout_view;  v.style = {parser, store, base_url};
//   PageMaker_Start(&v.run, &handlers, page_document, nullptr);
//   ... after each builder step: PageMaker_Step(&v.run);  // bit 0: done for now
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/charset.h"
#include "engine/base/node_heap.h"
#include "engine/core/heap_record.h"
#include "engine/layout/layout_build.h"
#include "engine/base/id_tree.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/page_document.h"
#include "engine/style/pres_hints.h"
#include "engine/viewer/script_jobs.h"

struct DocumentFrame;
struct PageDocument;
struct Viewport;
struct WindowDisplay;
struct EngineContext;
struct CssParser;
struct CssPropertyRow;
struct StyleStore;
struct CssMatchSet;
struct PageView;
struct ViewResource;
struct ViewerHandlers;
struct ViewerState;
struct DocumentViewer;
struct DateTime;

// ---- Page making

// The head of every page maker's state; the maker's own fields follow it.
struct PageMakerRun {
    const ViewerHandlers *handlers;   // null while nothing is bound
    PageDocument *document;
    DocumentTree *tree;
    DocumentFrame *frame;             // or null (a standalone view)
    Viewport *viewport;
    void *view_context;
    WindowDisplay *display;
    LayoutView *layout;
    InsertHint insertion;             // the maker's box-insertion context
    uint32_t *engine_flags;           // the EngineContext's flags word, or null
};

// Result bit of a step: nothing more to do for now.
enum : int32_t { PAGE_MAKING_DONE = 1, PAGE_MAKING_ENDED = 3 };
// End reasons.
enum : int32_t { PAGE_MAKER_END_FAILED = 0, PAGE_MAKER_END_REBUILD = 2 };

// 1 bound and started; 0 failed (the run is unbound).
int PageMaker_Start(PageMakerRun *run, const ViewerHandlers *handlers, PageDocument *document,
                    DocumentFrame *frame);
// One guarded step: the step slot's answer; 1 when nothing is bound; 0 when
// a page-making step is already running; 3 when more work remains but the
// document has ended.
int32_t PageMaker_Step(PageMakerRun *run);
// Drops the binding: stop, end with the reason, unbind.
void PageMaker_End(PageMakerRun *run, int32_t reason);
// The text of a text or CDATA node moved (shift: new offset minus old).
int32_t Viewer_TextReplaced(PageMakerRun *run, void *node, uint32_t offset, int32_t length, int32_t shift);
// Text was added at the end of a text node.
int32_t Viewer_TextAppended(PageMakerRun *run, void *node, uint32_t offset, int32_t length, uint32_t old_offset,
                            int32_t old_length);
// Runs the page module registry's page-start hook once per view (none:
// the answer -1); 0 when it ran before.
int32_t Viewer_RunViewHookOnce(PageView *view);

// ---- Viewer records

struct ViewerCursor {
    void *node;
    uint16_t direction;   // 1 entering, 0 leaving
    uint16_t started;     // 0: the next walk step yields this position itself
};
struct ViewerPosition {
    void *node;           // null: nothing passed yet
    uint32_t direction;
};

// Walk-state flags.
enum : uint32_t {
    VS_FINISHED = 0x1,
    VS_BEGUN = 0x4,
    VS_RESOURCES_LEFT_ROOT = 0x8,
    VS_SKIP_OBJECT_RESOURCES = 0x20,
    VS_SKIP_OBJECT_STYLES = 0x40,
    VS_IN_BODY = 0x80,
    VS_NO_TEXT = 0x100,
    VS_SKIP_OBJECT_BOXES = 0x200,
    VS_IN_LABEL = 0x400,
    VS_IN_SELECT = 0x800,
    VS_OPTIONS_TOUCHED = 0x1000,
    VS_IN_HEAD = 0x8000,
};
// Phases of a cycle.
enum : uint32_t { PHASE_BEGIN = 0, PHASE_RESOURCES, PHASE_STYLES, PHASE_BOXES, PHASE_END_CHECK };

struct ViewerState {
    uint32_t flags;                  // VS_*
    uint32_t phase;                  // PHASE_*
    ViewerCursor resource_cursor, style_cursor, box_cursor;
    ViewerPosition resource_position;   // the style walk stops here
    ViewerPosition style_position;      // the box walk stops here
    int32_t style_hold, resource_hold;  // above 0: the position does not advance
    uint32_t link_state;             // pseudo-class bits of the link being built
    uint32_t basefont_color;         // 0xff000000: none
    uint32_t initial_word;
    uint32_t page_text_color;
    void *insert_parent, *first_inserted, *end_node, *insertion_origin;
    struct {
        void *first, *last;
        uint32_t free_text;
        ViewerCursor cursor;
    } teardown;
    OriginRecord origin;
};

// Viewer flags.
enum : uint32_t { VIEWER_DONE = 1, VIEWER_FAILED = 2, VIEWER_FRAMESET = 16, VIEWER_QUIRKS_TREE = 0x2000 };

// What the viewer styles with: the page view's rule store (parser), its
// style store and the document's base URL.
struct ViewerStyle {
    CssParser *parser;
    StyleStore *store;
    Atom base_url;                   // not held
};

struct DocumentViewer {
    PageMakerRun run;
    uint32_t flags;                  // VIEWER_*
    int32_t relayout_time;           // tick after which the next periodic relayout may run
    ViewerState *current;
    ViewerState main_state, secondary_state;
    int32_t part_regions[3];
    ViewerStyle style;
    ViewerContext hints;             // what the presentational hints read (set up at start)
    PageView *page_view;             // the layout page view (pending sheets, modules), or null
    int32_t slice_budget;            // ms a step may take; negative: no limit
    int32_t cycles;                  // cycles completed, for callers that watch progress
    // The style and link elements whose sheets were queued on the page
    // view, by the sheet's id (its index + 1); a handle-heap block or null.
    void **sheet_elements;
    int32_t sheet_count, sheet_room;
    int32_t table_mode;              // the frame's table mode: VIEWER_TABLE_*
    uint32_t frame_options;          // the frame's option flags: VIEWER_FRAME_*
    ViewScriptQueue scripts;         // the frame's script-job queue and page modules (frames only)
    int32_t positive_tab_indexes;    // elements given a tab index above 0
    // ---- Tree edits (pending_edits.h)
    IdTree pending;                  // the pending-edit queue: the root's children, oldest first
    int32_t pending_root;            // its root id; 0 while there is no queue
    PageMaker maker;                 // the frame holder's page-maker record, handler this viewer
    LayoutNode *unflagged_box;       // the line container the insert walk took LINES_BLOCK_FOLLOWS from
    InsertHint insert_hint;          // where the insert walk's boxes go under its parent
    void *reopened_parent;           // the element the insert walk appends to, closed again at its end
};

// Table modes of a frame, and its option flags the viewer reads.
enum : int32_t { VIEWER_TABLE_NORMAL = 0, VIEWER_TABLE_SINGLE_COLUMN = 1, VIEWER_TABLE_DEEP_SCAN = 2 };
enum : uint32_t { VIEWER_FRAME_DEEP_CELL_SCAN = 4 };

// A walk handler: 0 go on, -2 wait, -6 out of memory, -1 failure.
typedef int32_t (*WalkHandler)(DocumentViewer *viewer, void *node);
// Slots: root entering, root leaving, text entering, text leaving, element entering, element leaving.
enum { WALK_ROOT_IN, WALK_ROOT_OUT, WALK_TEXT_IN, WALK_TEXT_OUT, WALK_ELEMENT_IN, WALK_ELEMENT_OUT, WALK_SLOTS };
struct WalkTable {
    WalkHandler slots[WALK_SLOTS];
};

enum : int32_t { VIEWER_KIND_HTML = 0, VIEWER_KIND_FEED = 1, VIEWER_KIND_WML = 2 };
enum : int32_t { VIEWER_ELEMENT_IDS = 106 };
// Handler-record options.
// VIEWER_OPT_IMAGES_MADE: the resource walk makes each IMG's image use (in
// its first data word); the box walk shows that use instead of binding
// the element to its src again.
enum : uint32_t {
    VIEWER_OPT_OBJECT_AS_LOAD = 2, VIEWER_OPT_BGSOUND = 4, VIEWER_OPT_ACCESSKEY = 8, VIEWER_OPT_IMAGES_MADE = 16,
};

struct ViewerHandlers {
    int32_t kind;
    void (*end)(PageMakerRun *run, int32_t reason);
    int (*start)(PageMakerRun *run, const ViewerHandlers *handlers, PageDocument *document, DocumentFrame *frame);
    int32_t (*step)(PageMakerRun *run);
    ViewerState *(*stop)(PageMakerRun *run);
    // Fills a StyleBuilder for an element: 1, or 0 out of memory.
    int (*element_style)(DocumentViewer *viewer, void *node, StyleBuilder *builder);
    int32_t (*target_query)(DocumentViewer *viewer, void *node, void *element, intptr_t value, intptr_t *out);
    int (*link_hook)(DocumentViewer *viewer, void *node, void *element, Atom url);
    int32_t (*style_text)(DocumentViewer *viewer, void *node, void *sheet, int32_t mode);
    int (*refresh)(DocumentViewer *viewer, const char *url, int32_t length, int32_t delay);
    uint32_t options;                // VIEWER_OPT_*; kept by Viewer_InitHandlers
    WalkTable resource_walk, style_walk, box_walk;
    // The default-style and presentational-attribute routines by HTML
    // element id (null: none), style_routines entries each.
    const PresHintFn *default_styles;
    const PresHintFn *attribute_styles;
    int32_t style_routines;
    uint32_t initial_word;
    void (*finished)(DocumentViewer *viewer);
    // ---- Tree-edit slots (pending_edits.h)
    int32_t (*nodes_added)(DocumentViewer *viewer, void *parent, void *reference, void *node);
    int32_t (*node_detached)(DocumentViewer *viewer, void *node);
    int32_t (*node_freed)(DocumentViewer *viewer, void *node);
    int32_t (*insert_nodes)(DocumentViewer *viewer, void *parent, void *reference, void *first, void *last,
                            const OriginRecord *origin);
    int32_t (*replace_nodes)(DocumentViewer *viewer, void *parent, void *first, void *last, void *old_child,
                             const OriginRecord *origin);
    int32_t (*fragment_parsed)(DocumentViewer *viewer, void *target, uint32_t mode, void *root, void *requester,
                               const OriginRecord *origin);
    int32_t (*place_nodes)(DocumentViewer *viewer, void *target, uint32_t mode, void *first, void *last,
                           const OriginRecord *origin);
    int32_t (*remove_nodes)(DocumentViewer *viewer, void *parent, void *first, void *last,
                            const OriginRecord *origin);
    int32_t (*request_rebuild)(DocumentViewer *viewer, void *element, uint32_t mode);
    int (*has_edits_of)(DocumentViewer *viewer, void *requester);
    int (*node_pending)(DocumentViewer *viewer, void *node);
    int (*node_not_ready)(DocumentViewer *viewer, void *node);
    int32_t (*element_created)(DocumentViewer *viewer, void *node);
    // ---- Attribute slots (attribute_changes.cpp)
    int32_t (*attribute_changing)(DocumentViewer *viewer, void *element, const void *attribute,
                                  uint32_t *class_bits);
    int32_t (*attribute_changed)(DocumentViewer *viewer, void *element, const void *attribute,
                                 const char *value, int32_t length, const OriginRecord *origin);
};

// Fills an HTML handler record (the options word is left as it was).
void Viewer_InitHandlers(ViewerHandlers *record);
// Binds the frame's viewer to the HTML record of the engine: 1, or 0.
int Viewer_CreateForFrame(DocumentViewer *viewer, const ViewerHandlers *handlers, PageDocument *document,
                          DocumentFrame *frame);

// The node-size callback of trees the viewer presents: element records get
// the declaration word and their data words, text and CDATA a text-box word.
int32_t Viewer_ElementNodeSize(uint32_t type, const QName *name, int32_t record_size, int32_t source_position);
// The viewer's words behind a node (valid only in trees sized by the above).
const CssMatchSet **Viewer_DeclarationSlot(void *element);
intptr_t *Viewer_ElementData(void *element);   // the data words after the declaration word
TextRecord **Viewer_TextSlot(void *text_node);
// The HTML element id of a node, -1 for a name without one or a non-element.
int32_t Viewer_ElementId(const void *node);

// Calls the table's slot for the node's kind and direction (0 for empty slots).
int32_t Viewer_Dispatch(const WalkTable *table, DocumentViewer *viewer, void *node, int direction);
// 1 with the value's range in the tree's text buffer, 0 when the element lacks it.
int Viewer_GetAttribute(DocumentViewer *viewer, void *element, int32_t attribute, int32_t *offset,
                        int32_t *length);
// An attribute's value in the tree's text: 1 with text and length (0 for
// an attribute without a value), 0 when absent. A value of length above 0
// keeps the tree's text locked until Viewer_DoneWithText.
int Viewer_AttributeText(DocumentViewer *viewer, void *element, int32_t attribute, const char **text,
                         int32_t *length);
void Viewer_DoneWithText(DocumentViewer *viewer, int32_t length);
// The base URL of the document's relative URLs (not held).
Atom Viewer_BaseUrl(DocumentViewer *viewer);
// The record of the nearest element above node that has a box, or null;
// null also below an element hidden by display:none.
RecordNode *Viewer_NearestBox(DocumentViewer *viewer, void *node);
// The element's cascaded declarations: 0 done, -5 nothing applies (*out
// null), -6 out of memory.
int32_t Viewer_EnsureDeclarations(DocumentViewer *viewer, void *node, const CssMatchSet **out);
// Computes the element's style into *out (a new reference): 1, or 0.
int Viewer_ComputeNodeStyle(DocumentViewer *viewer, void *node, StylePropertyList **out);
// The same in a dynamic state (pseudo-class bits: hover, active, focus, link, visited).
int Viewer_ComputeNodeStyleInState(DocumentViewer *viewer, void *node, uint32_t state, StylePropertyList **out);
// The layout's state-style slot (InteractionLater.state_style): the
// element's style in a state, built by the frame's viewer.
int Viewer_StateStyle(LayoutView *view, void *element, uint32_t state, StylePropertyList **out);
// The element-style slot of the HTML record: the matched declarations in
// cascade order.
int Viewer_ElementStyle(DocumentViewer *viewer, void *node, StyleBuilder *builder);
// Parses a STYLE element's text for the page view's sheet: -5 without text.
int32_t Viewer_ParseStyleText(DocumentViewer *viewer, void *node, void *sheet, int32_t mode);

// The walk handlers of the HTML record.
int32_t Viewer_StyleEnter(DocumentViewer *viewer, void *node);
int32_t Viewer_StyleLeave(DocumentViewer *viewer, void *node);
int32_t Viewer_StyleDone(DocumentViewer *viewer, void *node);
int32_t Viewer_BoxOpen(DocumentViewer *viewer, void *node);
int32_t Viewer_BoxClose(DocumentViewer *viewer, void *node);
int32_t Viewer_BoxText(DocumentViewer *viewer, void *node);
int32_t Viewer_BoxDone(DocumentViewer *viewer, void *node);
// Run once the box walk leaves the root: 1, or 0 out of memory.
int Viewer_Finish(DocumentViewer *viewer);
// The deferred scripts of the view's script list not queued yet, queued in
// document order (SCRIPT_QUEUED_AT_END): 1, or 0 out of memory.
int Viewer_QueueDeferredScripts(PageView *view);

// ---- The resource walk: style sheets and scripts

// At most this many style and link elements of one document get a sheet.
enum : int32_t { VIEWER_SHEET_LIMIT = 4096 };
// The element slots of the resource walk: a LINK naming a CSS style sheet
// queues it on entering, a SCRIPT is passed once (Viewer_StartScript), an
// IMG requests its image (Viewer_RequestImage), an OBJECT is decided, a
// STYLE element queues its own sheet on leaving (its text is whole then).
// 0, or -6.
int32_t Viewer_StartResources(DocumentViewer *viewer, void *node);
int32_t Viewer_EndResources(DocumentViewer *viewer, void *node);
// A SCRIPT element entered by the resource walk, once (flag
// VIEWER_SCRIPT_SEEN in its first data word); also inside an OBJECT's
// skipped content. The document's builder has registered the script and
// requested its source; its job runs it. 0.
enum : intptr_t { VIEWER_SCRIPT_SEEN = 1 };
int32_t Viewer_StartScript(DocumentViewer *viewer, void *node);
// The element whose sheet has the id, or null.
void *Viewer_SheetElement(DocumentViewer *viewer, int32_t id);

// ---- Style-sheet links and style refresh
//
// What a LINK's attributes say of its sheet: href resolved against the
// document's base (null: none), whether rel has the word "stylesheet",
// whether its type is CSS (a parsed type other than text/css is not; an
// empty or unparsable one is), the media word of "media" (1 without it),
// the title (held, or null), and the sheet flags SHEET_TYPE_LINK plus
// SHEET_ALTERNATE_LINK when rel also has "alternate".
struct LinkSheet {
    int is_sheet, is_css;
    Atom url;                        // held, or null
    uint32_t media;
    Atom title;                      // held, or null
    uint32_t flags;                  // SHEET_*
};
// Two records describe the same sheet when these flags agree and element,
// URL, media and title are equal.
enum : uint32_t { SHEET_SAME_MASK = SHEET_TYPE_MASK | SHEET_ALTERNATE_LINK | SHEET_NOT_BLOCKING };
// Reads a LINK's sheet: 1 (the caller releases the atoms), 0 out of memory.
int Viewer_ReadLinkSheet(DocumentViewer *viewer, void *link, LinkSheet *out);
// Brings the link's sheet record in step with its attributes, at its open
// and whenever href, media, rel or type change: no sheet (no URL, not a
// style sheet, not CSS) sends an old record to the outside list; the same
// sheet changes nothing; another gets a new record queued in the old one's
// place on the inside list (or in document order), the old one going to
// the outside list. A link inside the body gets SHEET_NOT_BLOCKING. A
// change that alters the order of the document's sheets raises
// VIEW_SHEETS_CHANGED. 0, or -6 (out of memory reading the attributes; a
// record that cannot be queued leaves the old one in place).
int32_t Viewer_UpdateLinkSheet(DocumentViewer *viewer, void *link);
// A LINK or STYLE element moved: its sheet record goes into the inside
// list at its place in document order (the position (at, direction) it is
// about to take; at null: where it stands), or (not inside) to the end of
// the outside list; VIEW_SHEETS_CHANGED is raised unless the record was
// and stays outside.
void Viewer_MoveSheet(DocumentViewer *viewer, void *element, int inside, void *at, uint32_t direction);

// One refresh's running totals: the change class (CHANGE_*, the largest
// wins) and bits (CHANGE_Z_INDEX, CHANGE_OUTLINE_*) of the merged styles,
// the changed rectangle when collected (a deep refresh collects none, so
// that a move counts as a relayout), whether the body asked the refresh
// to go on at the root record, and the link state of the element restyled.
struct StyleRefresh {
    int32_t change;
    uint32_t bits;
    ViewRect rect;
    int collect_rect;
    int use_root;
    uint32_t link_state;             // pseudo-class bits of the link around the element
};
// Matches the element's rules again and, when presented with a layout
// record, computes its style in refresh->link_state and merges it into the
// record; the body goes through Viewer_RestyleBody. Elements never matched
// take no part. 0, or -6 (the element keeps its presentation).
int32_t Viewer_RestyleElement(DocumentViewer *viewer, void *element, StyleRefresh *refresh, int presented);
// The html element's and the body's styles again, the canvas's taken from
// them (Viewer_PropagateCanvasStyle) and merged into the root record, the
// body's box told what the canvas took; sets refresh->use_root. 0, or -6.
int32_t Viewer_RestyleBody(DocumentViewer *viewer, void *body, StyleRefresh *refresh);
// Restyles the element (deep: its whole subtree; the html element also
// restyles the body) and does the least layout work the change needs: a
// repaint (invalidated and flushed), an extent update, dirty lines, or a
// rebuild through Viewer_RequestRebuild. Nothing for an element outside
// the document. 0, or -6.
int32_t Viewer_RefreshStyle(DocumentViewer *viewer, void *element, int deep);
// The whole document restyled after its sheets changed or arrived late:
// with VIEW_SHEETS_CHANGED the style context is reset first (every
// element is matched again at once; while the sheets are parsed again
// VIEW_RESTYLE_WANTED asks for another restyle: -2). 0, -2, or -6.
int32_t Viewer_RestyleDocument(DocumentViewer *viewer);
// The viewer step's late-sheet check: while styles are provisional, once
// no sheet is pending and BODY was styled, they stop being provisional and
// the document is restyled; a restyle wanted otherwise runs once nothing
// is pending (finished: the page is made). 1 when a restyle ran, 0 when
// none was due, -2 while one waits for sheets, -6.
int32_t Viewer_RestyleAfterSheets(DocumentViewer *viewer, int finished);
// Whether the body's principal box gave its background and overflow to
// the canvas (ELEMENT_BACKGROUND_TO_PAGE, ELEMENT_OVERFLOW_TO_VIEW).
void Viewer_MarkCanvasTakeover(RecordNode *body_record, int background, int overflow);

// Forgets the queued sheets' elements.
void Viewer_DropSheetElements(DocumentViewer *viewer);

// ---- The frame's viewer

// Plugs element handling into the engine: every frame's presentation, the
// node sizes of the documents it shows and its start steps. Called by the
// host once before the first EngineContext_Init.
void Viewer_Install();
// The viewer kept in a frame's page-making room.
DocumentViewer *Viewer_OfFrame(DocumentFrame *frame);

// ---- Element open and close (1 done, 0 out of memory)

int Viewer_OpenElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                       StylePropertyList **style);
int Viewer_CloseElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node);

// One row of the open and close table: the actions of an element id. A
// null action is the generic one (open: attach the style and build the
// boxes; close: close the element's boxes). Later features fill rows by
// setting their actions; the dispatch stays as it is.
struct ElementAction {
    int (*open)(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style);
    int (*close)(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node);
};
struct ElementActionTable {
    ElementAction rows[VIEWER_ELEMENT_IDS];
};
extern ElementActionTable ViewerElementActions;
int Viewer_GenericOpen(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                       StylePropertyList **style);
int Viewer_GenericClose(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node);
// Generated ::before (pseudo 8) and ::after (pseudo 7) content: the slot
// of default presentation, empty (success) until it is filled.
extern int (*Viewer_GenerateContent)(DocumentViewer *viewer, void *node, int32_t pseudo);
// Meta handling of META elements before BODY: Viewer_ApplyMeta unless a
// test replaces it.
extern int (*Viewer_MetaHandler)(DocumentViewer *viewer, void *node);

// Sets the viewer's presentational-hint context up for its tree.
void Viewer_InitHints(DocumentViewer *viewer);

// ---- Default presentation

// Edge values of the default styles, as {numerator, denominator, unit}
// triples (denominator 0: a length of numerator units; else the factor
// numerator / denominator of the unit); units 0 px, 1 em, 2 ex, 3 pt, 4 %.
enum : int32_t { VIEWER_EDGE_WORDS = 48, VIEWER_NARROW_EDGE_WORDS = 54 };
extern const int32_t Viewer_EdgeValues[VIEWER_EDGE_WORDS];
extern const int32_t Viewer_NarrowEdgeValues[VIEWER_NARROW_EDGE_WORDS];
// Copies the entries of a match set that apply in the state (pseudo-class
// bits) and whose level lies in [from_level, to_level] (or, with
// important_too, that are important), each with its level's origin, where
// not below the highest priority handed out for its property (best: per
// property id, kept by the caller across calls). A built-in important
// entry yields only to important declarations.
void Viewer_ApplyMatchSet(const CssMatchSet *set, uint32_t state, StyleBuilder *builder, uint32_t *best,
                          uint32_t from_level, uint32_t to_level, bool important_too);
// The engine's start-edge indents and narrow paddings (applied last).
int Viewer_DefaultIndents(DocumentViewer *viewer, void *node, StyleBuilder *builder);
// Builds an element's ::before (pseudo 8) or ::after (7) string content:
// 1 done or nothing to make, 0 out of memory. Viewer_GenerateContent
// points here unless a test replaces it.
int Viewer_MakeGeneratedContent(DocumentViewer *viewer, void *node, int32_t pseudo);
// The open action of BODY: the html element's and BODY's boxes with the
// canvas style.
int Viewer_OpenBody(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                    StylePropertyList **style);
// The canvas of a document whose first element after the head is node (a
// BODY, or a FRAMESET shown inside the page): the html element's style
// computed into the root record with what CSS's canvas rule takes from
// node's style, the viewport's overflow set, and node's boxes made in the
// root from list. 1, or 0 out of memory.
int Viewer_CreateCanvas(DocumentViewer *viewer, void *node, StylePropertyList **style, StylePropertyList *list);
// CSS's canvas rule: BODY's background (when the html element has none)
// and overflow (when the html element's is visible or unset) move to the
// canvas style. 1, or 0 out of memory.
int Viewer_PropagateCanvasStyle(DocumentViewer *viewer, StylePropertyList **html_style,
                                StylePropertyList **body_style, StylePropertyList **canvas_style,
                                int *background_moved, int *overflow_moved, int32_t *overflow);
// Does the propagation again on a made page: 1, or 0.
int Viewer_RefreshCanvasStyle(DocumentViewer *viewer);
// Loads the edge values into the presentational-hint context.
void Viewer_LoadEdgeValues(ViewerContext *context);

// ---- Links, image maps, lists, labels and marquees
//
// A link's open (A, AREA) resolves "href", looks its URL up in the
// window's visit table and keeps the link's pseudo-class bits (link or
// visited, and the hover, active and focus states of its item) in the
// viewer state until its close, so the link and everything inside it are
// styled in that state. Its focus item gets the kind-0 record (URL and
// target), the kind-6 record (the events its state style follows), the
// shortcut key and the tab index; with a URL the item is focusable and
// flagged FI_LINK (unvisited) or FI_LINK_2 (visited). Actions answer 1,
// or 0 out of memory.

// An attribute's unsigned decimal number (leading space and one "+"
// allowed, at most INT32_MAX), else fallback.
int32_t Viewer_ReadUnsignedDecimal(const char *text, int32_t n, int32_t fallback);
int Viewer_OpenLink(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                    StylePropertyList **style);
int Viewer_CloseLink(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node);
// The shortcut key of a finished style's -wap-accesskey (only under the
// handler option VIEWER_OPT_ACCESSKEY): none gives 0, a text its
// character; -1 when it gives none.
int32_t Viewer_StyleShortcutKey(DocumentViewer *viewer, StylePropertyList **style);
// The character code of a shortcut-key text: exactly one byte once
// trimmed, decoding as a character in the document's charset; else 0.
int32_t Viewer_ShortcutKeyChar(DocumentViewer *viewer, const char *text, int32_t length);
// An image's "usemap" (one leading "#" dropped) as its item's map name,
// and "ismap": a server-side map record naming the kind-0 record of the
// nearest A around it.
int Viewer_BindUseMap(DocumentViewer *viewer, void *node);
int Viewer_BindIsMap(DocumentViewer *viewer, void *node);
// MAP's close: the page view's map of its name (else id), keyed by its
// record, gets one area per AREA of its subtree, or per A when some A
// there has a shape or coordinates.
int Viewer_CloseMap(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node);
// UL, OL, DIR and MENU elements from the node itself up to the root; the
// DL elements on the way into *definition_lists (may be null).
int32_t Viewer_ListDepth(DocumentViewer *viewer, void *node, int32_t *definition_lists);
// The nearest UL, OL, DIR or MENU from the node itself upward, or null.
void *Viewer_FindListAncestor(DocumentViewer *viewer, void *node);
// A list's counter before its boxes: 1, or an OL's "start".
void Viewer_ReadListStart(DocumentViewer *viewer, void *node);
// Sets a list's counter (renumbering after a tree edit).
void Viewer_SetListCounter(DocumentViewer *viewer, void *list, int32_t counter);
// An item's number: its "value", else the list's counter (0 without a
// list); never below 0.
int32_t Viewer_ListItemNumber(DocumentViewer *viewer, void *node, void *list);
// Open actions of the lists (counter, then the generic boxes) and of LI
// (numbered boxes inside a list; the list's counter becomes number + 1).
int Viewer_OpenList(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                    StylePropertyList **style);
int Viewer_StartListItem(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                         StylePropertyList **style);
// LABEL: its item with the shortcut key and a kind-5 record holding its
// "for" id; without one the walk's VS_IN_LABEL stays set until its close.
int Viewer_StartLabel(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                      StylePropertyList **style);
int Viewer_CloseLabel(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node);
// MARQUEE: boxes that scroll by "scrollamount", else the layout's default.
int Viewer_OpenMarquee(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                       StylePropertyList **style);

// ---- Image elements

// The open action of IMG: its image use bound to its src, the alternate
// text, and its replaced box; 1, or 0 out of memory.
int Viewer_StartImage(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                      StylePropertyList **style);
// OBJECT: the resource walk's decision when entering it (a plug-in chosen
// by its class id; else, by its type or without one the Content-Type its
// data's load answers: an image type whose data can load as that image,
// text/html as an inline frame, a type a plug-in takes as that plug-in;
// of another known type, with the handler option
// VIEWER_OPT_OBJECT_AS_LOAD, a load of its own; 0, -2 to wait for the
// headers, a decision or an instance, -6), and its end when
// leaving it; the box walk's open and
// close actions (an undecided OBJECT is an ordinary element).
// What an OBJECT is shown as, kept in its first data word.
enum : intptr_t {
    OBJECT_UNDECIDED = 0, OBJECT_AS_PLUGIN = 32, OBJECT_AS_FRAME = 49, OBJECT_AS_IMAGE = 51, OBJECT_AS_LOAD = 68,
};
intptr_t Viewer_ObjectDecision(void *node);
int32_t Viewer_DecideObject(DocumentViewer *viewer, void *node);
void Viewer_EndObject(DocumentViewer *viewer, void *node);
int Viewer_StartObjectAs(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                         StylePropertyList **style);
int Viewer_CloseObject(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node);
// The resource walk's request of an IMG's "src", as early as the element
// is there: the page view's image resource of the URL, which the element's
// image use binds to later. 0 (a request that cannot be made is made again
// when the box walk binds the element).
int32_t Viewer_RequestImage(DocumentViewer *viewer, void *element);
// The style walk's wait for an image's size (IMG by its "src", an OBJECT
// shown as an image by its "data"; other OBJECTs do not wait): 0 when the element has both "width"
// and "height" with values, when the engine setting SET_NO_IMAGE_SIZE_WAIT
// is on, or once Viewer_WaitForImage lets it go; else -2.
int32_t Viewer_WaitImageSize(DocumentViewer *viewer, void *element);
// INPUT of type image: the resource walk's request of its "src", and the
// style walk's wait for its size as for an IMG. 0 (other INPUTs, or no
// wait), -2.
int32_t Viewer_StartInputImage(DocumentViewer *viewer, void *element);
int32_t Viewer_WaitInputImage(DocumentViewer *viewer, void *element);
// LI whose own declarations give a list-style-image URL: requests that
// image and waits for it as Viewer_WaitForImage does. 0 (other elements,
// no such declaration, a refused request), -2, -6 out of memory.
int32_t Viewer_WaitListImage(DocumentViewer *viewer, void *element);
// 0 when the image's resource has no load, its load is complete, or its
// size is known or it failed; else -2 (unless the setting turns waits off).
int32_t Viewer_WaitForImage(DocumentViewer *viewer, ViewResource *resource);

// ---- Plug-in elements

// Bounds of one plug-in's argument list: arguments and bytes of text.
enum : uint32_t { PLUGIN_ARGS_MAX_COUNT = 1024, PLUGIN_ARGS_MAX_TEXT = 256 * 1024 };
// The text block and the two arrays for the counted size and count (both
// then reset to 0): 1, or 0 out of memory (all three freed).
int PluginArgs_Alloc(PluginArgs *args);
// Frees the block and arrays and zeroes the list's fields.
void PluginArgs_Free(PluginArgs *args);
// Every attribute of the element: its name, its value decoded from
// character references ("" without a value). 1, or 0 out of memory.
int PluginArgs_AddAttributes(PluginArgs *args, DocumentViewer *viewer, void *element);
// The "PARAM" separator (null value), then the name and value of each
// PARAM with a "name" in the element's subtree, in document order, not
// inside nested OBJECT or APPLET elements (params set when one is found).
// 1, or 0 out of memory.
int PluginArgs_AddParams(PluginArgs *args, DocumentViewer *viewer, void *element);
// "hidden" without a value, or "true" in any case: 1.
int Viewer_PluginHidden(DocumentViewer *viewer, void *element);
// The whole list of an OBJECT (attributes, "data" renamed "src", then the
// PARAM children when one has a name), an EMBED (attributes) or an APPLET
// (attributes and PARAMs, type "application/x-java"), in two passes, with
// src, type, class id and hidden. Frees what args held first. 1, or 0 out
// of memory (args empty).
int Viewer_FillPluginArgs(DocumentViewer *viewer, void *element, PluginArgs *args);

// ---- Plug-in elements: the plug-in module as the viewer calls it
//
// A plug-in holder, on the page view's object list, ties an element to its
// plug-in instance: PLUGIN_HOLDER_REQUESTED once an instance was asked for,
// the box's plug-in record, and what the module answered.
enum : uint32_t { PLUGIN_HOLDER_REQUESTED = 4 };
struct PluginHolder {
    void *element;
    uint32_t flags;          // PLUGIN_HOLDER_*
    PluginRecord plugin;     // the box's plug-in record
    void *instance;          // the module's instance record, or null
};
// What content a plug-in is looked for by: any text may be absent (null).
struct PluginContent {
    const char *class_id;
    int32_t class_id_length;
    const char *type;        // a media type name
    int32_t type_length;
    int32_t type_id;         // -1 unknown
    Atom url;                // the data's URL (its extension), or null
};
// The plug-in registry and instances. A module that is not there finds
// nothing and makes no instance (the defaults).
struct PluginModuleCalls {
    void *context;
    // The plug-in that takes the content, by class id first, then type,
    // then the URL's extension: its id (>= 0) with *by_type 1 when the
    // match came from the type rather than the class id, or -1 none.
    int32_t (*find_for_content)(void *context, const PluginContent *content, int *by_type);
    // Asks for an instance of the holder's element showing url (asked
    // again on each try while it answers -2): 0 with *stream 1 when the
    // instance has a stream, 0 when it has none; -2 while unresolved; -6.
    int32_t (*request_instance)(void *context, PageView *view, PluginHolder *holder, int32_t type_id, Atom url,
                                int *stream);
};
extern PluginModuleCalls ViewerPluginModule;
// The find_for_content of no module: -1.
int32_t Viewer_NoPluginFound(void *context, const PluginContent *content, int *by_type);
// The plug-in for the content, or -1 (no module, nothing takes it).
int32_t Viewer_FindPlugin(const PluginContent *content, int *by_type);
// The element's plug-in holder in the given data word, made on first use:
// the holder, or null out of memory.
PluginHolder *Viewer_PluginHolder(DocumentViewer *viewer, void *element, int word);
// An instance of the URL in the attribute for the holder: 0 when there is
// no URL, the request was refused or the instance has no stream (*stream
// 0), 0 with *stream 1, -2 to wait, -6 out of memory.
int32_t Viewer_CreatePluginInstance(DocumentViewer *viewer, void *element, PluginHolder *holder, int32_t type_id,
                                    int32_t attribute, int *stream);
// Shows the OBJECT as a plug-in (its first word OBJECT_AS_PLUGIN, its
// holder in the second): 0 decided or left undecided (no stream), -2, -6.
int32_t Viewer_ObjectAsPlugin(DocumentViewer *viewer, void *node, int32_t type_id);
// The attribute's URL resolved against the document's base: 0 with *url
// (held; null when the element has no such value or it does not resolve),
// or -6 out of memory.
int32_t Viewer_ResolveAttributeUrl(DocumentViewer *viewer, void *element, int32_t attribute, Atom *url);
// Whether plug-ins are off for the page view.
bool Viewer_PluginsOff(PageView *view);
// EMBED: the resource walk's instance request (0, -2, -6), and the box
// walk's open action (its plug-in boxes; plug-ins off, the generic one)
// and close action (1, 0 out of memory).
int32_t Viewer_StartEmbed(DocumentViewer *viewer, void *node);
int Viewer_OpenEmbed(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                     StylePropertyList **style);
int Viewer_CloseEmbed(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node);
// APPLET: the resource walk's entering (a holder in the first word; when
// a plug-in takes "application/x-java" and plug-ins are on, the second
// word APPLET_HAS_PLUGIN and the content's resources skipped: 0, -6) and
// leaving; the box walk's open and close actions (shown by the plug-in:
// the style at the open, the plug-in boxes at the close; else the generic
// actions). 1, or 0 out of memory.
enum : intptr_t { APPLET_HAS_PLUGIN = 1 };
// The media type an applet's plug-in takes.
constexpr char PLUGIN_JAVA_TYPE[] = "application/x-java";
int32_t Viewer_StartApplet(DocumentViewer *viewer, void *node);
void Viewer_EndApplet(DocumentViewer *viewer, void *node);
int Viewer_OpenApplet(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                      StylePropertyList **style);
int Viewer_EndJavaObject(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node);
// BGSOUND (with the handler option VIEWER_OPT_BGSOUND): its "src" loaded
// as object data, the resource in its first word. 0 (refused: no sound), -6.
int32_t Viewer_LoadSrc(DocumentViewer *viewer, void *node);
// A plug-in element's focus item, when the page module registry has
// REGISTRY_FOCUSABLE_PLUGINS: focusable plug-in flags, and the pair record
// of the focus and activation events it takes. 1, or 0 out of memory.
int Viewer_MakeFocusable(DocumentViewer *viewer, void *node);
// An OBJECT shown as a plug-in, at its close: its argument list and its
// plug-in boxes. 1, or 0 out of memory.
int Viewer_CloseObjectAsPlugin(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node);

// ---- Frame elements: their preparation, as the viewer calls it
//
// The resource walk prepares FRAME (FRAME_PREPARE_FRAME), IFRAME and an
// OBJECT shown as an inline frame (FRAME_PREPARE_INLINE), and FRAMESET
// (FRAME_PREPARE_FRAMESET); the box walk opens an inline frame's element.
// Until frames are there the defaults prepare nothing (an OBJECT of
// text/html then stays undecided and its content shows).
enum : int32_t { FRAME_PREPARE_FRAME = 0, FRAME_PREPARE_INLINE = 1, FRAME_PREPARE_FRAMESET = 2 };
struct FramePreparationCalls {
    // 0 with *record (the element's frame record, or null: none), -2, -6.
    int32_t (*prepare)(DocumentViewer *viewer, void *element, int32_t mode, void **record);
    // The element's frame boxes and child frame: 1, or 0 out of memory.
    int (*open_frame_element)(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                              StylePropertyList **style);
};
extern FramePreparationCalls ViewerFrameCalls;
// The resource walk's entering of FRAME, IFRAME and FRAMESET: the frame
// record into the first word. 0, -2, -6.
int32_t Viewer_PrepareFrameElement(DocumentViewer *viewer, void *node);
// Shows the OBJECT as an inline frame of its data (first word
// OBJECT_AS_FRAME, the frame record in the second): 0 decided or left
// undecided, -2, -6.
int32_t Viewer_ObjectAsFrame(DocumentViewer *viewer, void *node);

// ---- Frame elements and framesets (frame_elements.cpp)
//
// The resource walk gives FRAME, IFRAME, FRAMESET and an OBJECT shown as
// an inline frame a record (FrameRecord, FramesetRecord of
// engine/layout/frameset.h) in the page view's tree of frame records, in
// document order under the nearest enclosing frameset's record (or the
// view's child-frame list). The box walk then builds their boxes: framesets
// shown as child frames (the default) get the root's frameset holder and
// lay their frames out when the document is made (Viewer_Finish); with
// DISPLAY_FLAG_FRAMES_SHOWN they become tables of inline frames.
struct FrameRecord;
struct FramesetRecord;
// ViewerFrameCalls.prepare: FRAME_PREPARE_* by mode. 0 (record or none), -6.
int32_t Viewer_PrepareFrameRecord(DocumentViewer *viewer, void *element, int32_t mode, void **record);
// A frame, iframe or object's record made when *slot is null, filled from
// the frame's settings, its frameset and its attributes, and linked in
// document order. 0, or -6 (nothing new kept).
int32_t Viewer_PrepareFrame(DocumentViewer *viewer, void *element, FrameRecord **slot, int inline_frame);
int32_t Viewer_PrepareFrameset(DocumentViewer *viewer, void *element, FramesetRecord **slot);
// Reads name, noresize, scrolling, src, marginwidth, marginheight,
// bordercolor, data and frameborder as the element id allows. A source
// that names the page of this frame or of a frame around it is dropped.
// 1, or 0 out of memory.
int Viewer_ReadFrameAttributes(DocumentViewer *viewer, void *element, FrameRecord *record, int32_t element_id);
// The nearest enclosing FRAMESET's record (or null); with reference, the
// record before which a new record of node goes (null: last).
FramesetRecord *Viewer_FindFramesetRecord(DocumentViewer *viewer, void *node, FrameRecord **reference);
// The element-open actions of FRAMESET, FRAME and IFRAME (and of an OBJECT
// shown as an inline frame): 1 done, 0 out of memory.
int Viewer_OpenFrameset(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                        StylePropertyList **style);
int Viewer_OpenFrame(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                     StylePropertyList **style);
int Viewer_OpenIframe(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                      StylePropertyList **style);
int Viewer_OpenFrameElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                            StylePropertyList **style);
// The resource walk leaving a frame element (or an OBJECT shown as an
// inline frame): its record is complete.
void Viewer_EndFrameElement(DocumentViewer *viewer, void *node);
// The layout's hand-over of a child frame's record (control) to the page
// view when the frame's boxes are made: a record no longer among the
// view's frame records goes back under its frameset's record (or on the
// view's list) where its element stands in document order.
void Viewer_RegisterFrameControl(LayoutView *layout, void *control);

// ---- Attribute changes (attribute_changes.cpp)

// Before a script changes an attribute (attribute: its QName): the
// attribute's index classes (ATTR_CLASS_*) in *class_bits; 0 when the
// change may happen now, -10 when the element cannot take it.
// The element's event-handler attributes as its handler texts (those a
// script set are kept): 1, or 0 out of memory.
int Viewer_HandlerAttributes(DocumentViewer *viewer, void *element);
int32_t Viewer_AttributeChanging(DocumentViewer *viewer, void *element, const void *attribute,
                                 uint32_t *class_bits);
// After the change (a removal passes no value): brings the element's
// style, link sheet, form record and control in line. 0, or -6.
int32_t Viewer_AttributeChanged(DocumentViewer *viewer, void *element, const void *attribute, const char *value,
                                int32_t length, const OriginRecord *origin);
// A script made an element: a textarea gets its form control (without a
// form) at once, so that it takes a value before it is inserted. 0, -6,
// or -10 for other elements.
int32_t Viewer_ElementCreated(DocumentViewer *viewer, void *element);
// ---- What attribute changes take from links, maps and frames
// A link's href resolved against the document's base, null without one,
// unresolvable or refused by the handler record's link check: 1, or 0
// out of memory.
int Viewer_ResolveLinkUrl(DocumentViewer *viewer, void *node, Atom *url);
// Whether the window's visit table holds the URL (fragment dropped): 1
// visited, 0 not, -6 out of memory.
int32_t Viewer_LinkVisited(DocumentViewer *viewer, Atom url);
// A link's item and record flagged a link, visited (is_visited above 0)
// or not, or (is_link false) no link at all.
void Viewer_SetLinkState(RecordNode *record, FocusItem *item, bool is_link, int32_t is_visited);
// A link's "target", else the document's default target: a new
// reference or null (*failed: out of memory).
Atom Viewer_LinkTarget(DocumentViewer *viewer, void *node, bool *failed);
// MAP's link on the page view made again from its name, else id (none
// without either), with its areas; images bind to it again by name. 1,
// or 0 out of memory.
int Viewer_MakeMapLink(DocumentViewer *viewer, void *node);
// A frame element's source (src, an OBJECT's data) resolved; null when
// absent, empty, unresolvable or naming the page of this frame or of one
// around it. 0 with *url (held), or -6.
int32_t Viewer_ReadFrameSource(DocumentViewer *viewer, void *element, int32_t element_id, Atom *url);

// ---- Inline style (inline_style.cpp)

// The answer of a change the viewer cannot take now, or of a call on a
// viewer that presents no HTML document.
enum : int32_t { VIEWER_CHANGE_REFUSED = -10 };
// A script sets one property of the element's inline style: the value
// (length bytes in charset; empty takes the property away) is parsed for
// the property after the style attribute's declarations and the attribute
// is written again with it last. Element_SetAttribute's answer, -6 out of
// memory (the attribute unchanged), or VIEWER_CHANGE_REFUSED.
int32_t Viewer_SetInlineStyle(DocumentViewer *viewer, void *element, const CssPropertyRow *property,
                              const char *value, int32_t length, CharsetId charset, const OriginRecord *origin);

// ---- Table elements

enum : uint32_t {
    TABLE_FRAME_VOID = 0, TABLE_FRAME_TOP = 8, TABLE_FRAME_RIGHT = 16, TABLE_FRAME_BOTTOM = 32, TABLE_FRAME_LEFT = 64,
    TABLE_FRAME_BOX = 120,
    TABLE_RULES_NONE = 0, TABLE_RULES_GROUPS = 1, TABLE_RULES_ROWS = 2, TABLE_RULES_COLUMNS = 4, TABLE_RULES_ALL = 6,
};
// A table's frame sides and rules from its border, frame and rules
// attributes in stored order.
void Table_ParseFrameRules(DocumentViewer *viewer, void *element, uint32_t *frame, uint32_t *rules);
// A cell's row span, column span and fixed-width no-wrap flag.
void Viewer_ReadCellSpans(DocumentViewer *viewer, void *element, int32_t spans[3]);
// A col's span and relative width ("n*"), the enclosing colgroup's width
// when the col has none.
void Viewer_ReadColumnWidth(DocumentViewer *viewer, void *parent, void *element, ColumnSpec *column);
// Open actions (1 done, 0 out of memory) and the cell's close action.
int Viewer_OpenTable(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                     StylePropertyList **style);
int Viewer_OpenCell(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                    StylePropertyList **style);
int Viewer_OpenColumn(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                      StylePropertyList **style);
int Viewer_OpenColumnGroup(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                           StylePropertyList **style);
// caption, tbody, tfoot, thead and the builder's repair elements; tr.
int Viewer_OpenTablePart(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                         StylePropertyList **style);
int Viewer_OpenTableRow(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                        StylePropertyList **style);
// Single-column mode: table parts as blocks, rows and cells as inline boxes.
int Viewer_OpenTablePartAsBlock(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                                StylePropertyList **style);
int Viewer_OpenCellAsBox(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                         StylePropertyList **style);
int Viewer_CloseCell(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node);
// What a cell holds: CELL_CLASS_* flags (deep: look past the first content).
uint32_t Viewer_ScanCell(DocumentViewer *viewer, void *cell, bool deep);

// ---- Meta directives

// Flags of a document's load: where the expiry that META elements set came from.
enum : uint32_t { LOAD_EXPIRY_FROM_MAX_AGE = 4, LOAD_EXPIRY_FROM_DATE = 8 };
// A META element's directives: robots, then http-equiv. 1, or 0 out of memory.
int Viewer_ApplyMeta(DocumentViewer *viewer, void *node);
// http-equiv refresh (the first one of a document), expires, pragma and
// cache-control (into the document's response), Set-Cookie (to the cookie
// jar); other values are ignored. 1, or 0 out of memory.
int Meta_HttpEquiv(PageMakerRun *run, void *element);
// The same for an http-equiv name and its content given as text (the
// caller's vocabulary read them).
int Meta_HttpEquivText(PageMakerRun *run, const char *equiv, int32_t equiv_length, const char *content,
                       int32_t content_length);
// A "robots" META listing nofollow or none marks the page view VIEW_NO_FOLLOW. 1.
int Meta_Robots(PageMakerRun *run, void *element);
int Meta_NameText(PageMakerRun *run, const char *name, int32_t name_length, const char *content,
                  int32_t content_length);
// The response's "Refresh:" header, unless a refresh is recorded: 1, or 0.
int Meta_ApplyRefreshHeader(PageMakerRun *run);
// Records a refresh on the frame's page view: the URL resolved against the
// document (none or unresolvable: the document's own), the delay in ms; a
// delay of 0 marks it VIEW_REFRESH_RELOAD. 1, or 0 out of memory.
int Meta_ScheduleRefresh(PageMakerRun *run, const char *url, int32_t length, int32_t delay);
// Applies an expiry and cache flags to the document's response: a max-age
// expiry wins over a date, the first max-age stays.
void Meta_ApplyCacheDirective(PageMakerRun *run, const char *name, const DateTime *expiry, int from_max_age,
                              int no_cache, int no_store, int must_revalidate);
