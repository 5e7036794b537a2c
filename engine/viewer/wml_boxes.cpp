// wml_boxes.cpp: the WML viewer's handler record and box walk (see wml_boxes.h).
#include "engine/viewer/wml_boxes.h"

#include "engine/base/check.h"
#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/layout_view.h"
#include "engine/layout/image_use.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/page_actions.h"
#include "engine/layout/page_view_ops.h"
#include "engine/layout/view_timers.h"
#include "engine/layout/wml_tasks.h"
#include "engine/core/engine_context.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/page_document.h"
#include "engine/markup/wml_vocabulary.h"
#include "engine/net/load_request.h"
#include "engine/style/css_values.h"
#include "engine/style/style_list.h"
#include "engine/viewer/form_controls.h"
#include "engine/viewer/form_elements.h"
#include "engine/viewer/pending_edits.h"
#include "engine/viewer/viewer.h"
#include "engine/viewer/wml_controls.h"
#include "engine/viewer/wml_deck.h"
#include "engine/viewer/wml_presentation.h"
#include "engine/viewer/wml_process.h"
#include "engine/viewer/wml_process_frame.h"
#include "engine/viewer/wml_style.h"
#include "engine/viewer/wml_vars.h"

// Builds the boxes, form controls and task records that show a WML deck in a document viewer.
// Wml_InitHandlers puts the root, open, close and text steps into the box walk, and the open step
// picks an opener by element id. Openers and closers share words kept behind the tree's nodes: the
// deck element holds the shown card, radio counter and white space mode, other elements their
// control, image or group. Wml_BoxRoot must accept the tree before those words are used by the
// walk. After the walk, Wml_SetupDoKeys gives the boxed do actions their tasks, which
// Wml_RunAction triggers by index.
WmlVars *(*Wml_WindowVars)(BrowserWindow *window) = nullptr;

namespace {

// Gives the address of the element's layout field, so that Layout_AttachStyle and Box_CreateByCode
// can store the new record there. Nothing is checked here: the node must be an element. Code that
// may hold a null or a text node reads through record_of instead.
RecordNode **slot_of(void *node) { return (RecordNode **)&((ElementNode *)node)->layout; }
RecordNode *record_of(void *node)
{
    return node && Node_Type(node) == NODE_ELEMENT ? *slot_of(node) : nullptr;
}
// Null while the viewer has no layout. The openers test for this and then fall back to generic
// boxes or succeed without doing anything.
PageView *page_view_of(DocumentViewer *v) { return v->run.layout ? v->run.layout->page_view : nullptr; }
void *wml_context(DocumentViewer *v);
bool has_pick_task(DocumentTree *tree, void *option);

// The window's variables, or null.
WmlVars *vars_of(DocumentViewer *v)
{
    // The hook, the frame and its window may each be absent. Callers treat the null as a deck
    // without variables, so inputs and selects then start from their attributes.
    DocumentFrame *frame = v->run.frame;
    return Wml_WindowVars && frame && frame->window ? Wml_WindowVars(frame->window) : nullptr;
}

bool is_wml(const void *node)
{
    // WML ids mean something only within the WML vocabulary, so this test comes before each
    // Wml_NodeId comparison in the walk. An element without a vocabulary record is not WML.
    if (!node || Node_Type(node) != NODE_ELEMENT)
        return false;
    const VocabularyRecord *v = ((const ElementNode *)node)->name.vocabulary;
    return v && v->index == WML_VOCABULARY;
}

// The wml element under the root, which keeps the walk's words.
void *deck_element(DocumentTree *tree)
{
    // Looks at the root's direct children only and takes the first wml element. An empty tree
    // gives null, and callers then go without the deck's words.
    for (void *c = tree->heap.root ? Node_FirstChild(tree, tree->heap.root) : nullptr; c; c = Node_Next(tree, c))
        if (is_wml(c) && Wml_NodeId(c) == WML_WML)
            return c;
    return nullptr;
}

// An attribute's text in the tree (locked until unlock_text when found).
struct Text {
    DocumentTree *tree;
    const char *text = nullptr;
    int32_t length = 0;
    // Holds the lock only when the attribute was found. When it is missing, text is null and
    // length is 0, so a test of length > 0 is enough before reading text[0]. Declaring the object
    // in an inner block ends the lock early.
    Text(DocumentTree *t, void *element, int32_t id) : tree(t)
    {
        // Starting at -1 makes a lookup that reports success without giving a position count as a
        // missing attribute.
        int32_t offset = -1;
        if (((ElementNode *)element)->attributes &&
            Attr_FindOnElement(tree, element, nullptr, id, WML_VOCABULARY, &offset, &length) && offset >= 0)
            text = Document_LockText(tree) + offset;
        else
            length = 0;
    }
    ~Text()
    {
        if (text)
            Document_UnlockText(tree);
    }
    // A copy would unlock the tree's text a second time when it is destroyed.
    Text(const Text &) = delete;
};

using OpenFn = int (*)(DocumentViewer *, RecordNode *, InsertHint *, void *, StylePropertyList **);

// The HTML viewer's action of an element id (its generic one when none).
int html_open(int32_t html_id, DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node,
              StylePropertyList **style)
{
    // WML elements with an HTML counterpart, such as br, tr and td, borrow that row's open
    // routine. The id indexes the table directly, so it must be an HTML_EL_ constant.
    OpenFn open = ViewerElementActions.rows[html_id].open;
    return open ? open(v, parent, hint, node, style) : Viewer_GenericOpen(v, parent, hint, node, style);
}

// ---- Links

}  // namespace

// Answers 0 for no link, 1 for a link, 2 for a link whose address was visited, or ST_NO_MEMORY.
// Only a go task has an address to look up; another kind of task is a plain link at once. A go
// without href, or with one that does not resolve, is no link.
int32_t Wml_LinkState(DocumentViewer *v, void *node)
{
    DocumentTree *tree = v->run.tree;
    void *task = nullptr;
    int32_t kind = Wml_FindTask(tree, node, &task);
    if (kind == WML_TASK_NONE)
        return 0;
    if (kind != WML_TASK_GO)
        return 1;
    Atom url = nullptr;
    int status;
    {
        Text href(tree, task, WML_AT_HREF);
        if (!href.text)
            return 0;
        Atom base = Viewer_BaseUrl(v);
        DocumentFrame *frame = v->run.frame;
        const SchemeRegistry *schemes =
            frame && frame->frame_class && frame->frame_class->context ? &frame->frame_class->context->schemes : nullptr;
        status = base ? Attr_ResolveUrl(base, href.text, href.length, tree->charset, frame, schemes, &url, nullptr)
                      : ST_NOT_FOUND;
    }
    if (status == ST_NO_MEMORY)
        return ST_NO_MEMORY;
    // A resolve that fails may still have handed back an address, so its reference is dropped here
    // too before the element is treated as no link.
    if (status != 0 || !url) {
        if (url)
            Atom_AddRef(url, -1);
        return 0;
    }
    int32_t visited = Viewer_LinkVisited(v, url);
    Atom_AddRef(url, -1);
    // Memory failure is tested before the sign of the result. After that a lookup result of 1
    // gives state 2, while 0 gives state 1.
    return visited == ST_NO_MEMORY ? ST_NO_MEMORY : visited > 0 ? 2 : 1;
}

namespace {

int open_link(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style)
{
    // The generic open comes first because everything below needs the record and box it makes.
    // Later failures return 0, which Wml_BoxOpen turns into ST_NO_MEMORY.
    if (!Viewer_GenericOpen(v, parent, hint, node, style))
        return 0;
    RecordNode *record = record_of(node);
    PageView *pv = page_view_of(v);
    // Without a box or a list of focus items there is nothing to activate, so the content is shown
    // plainly and this counts as success.
    if (!record || !record->record.box || !pv || !pv->focus_items)
        return 1;
    int32_t state = Wml_LinkState(v, node);
    if (state == ST_NO_MEMORY)
        return 0;
    if (state == 0)
        return 1;   // plain boxes only
    FocusItem *item = FocusItem_Ensure(v->run.layout, record, 0);
    if (!item)
        return 0;
    // The last argument marks a visited link: state 2 passes 1 and state 1 passes 0.
    Viewer_SetLinkState(record, item, true, state == 2 ? 1 : 0);
    // The key is the first byte of the attribute, taken as unsigned so that bytes above 127 do not
    // become negative. An accesskey of "5" gives 53, and an empty one leaves the item's key alone.
    Text key(v->run.tree, node, WML_AT_ACCESSKEY);
    if (key.length > 0)
        item->shortcut_key = (uint8_t)key.text[0];
    // The link runs its task when activated, in the frame's WML context
    // (none while no WML user agent is installed).
    void *context = wml_context(v);
    return !context || NodeData_AttachWmlTask(context, node, EVENT_DOM_ACTIVATE);
}

// ---- Images

// The image an img shows: its localsrc's picture when the program holds
// it, else its src (Wml_ImageSource); the text locked until unlocked.
struct ImageSource {
    DocumentTree *tree;
    const char *text = nullptr;
    int32_t length = -1;
    int local = 0;
    // Unlike Text, a missing source leaves length at -1 with a null text, and both go on to
    // PageView_BindImageElement as they are. The local flag comes from Wml_ImageSource and tells
    // open_image whether a src may still be waiting.
    ImageSource(DocumentTree *t, void *img) : tree(t)
    {
        int32_t offset;
        if (Wml_ImageSource(tree, img, &offset, &length, &local))
            text = Document_LockText(tree) + offset;
        else
            length = -1;
    }
    ~ImageSource()
    {
        if (text)
            Document_UnlockText(tree);
    }
    ImageSource(const ImageSource &) = delete;
};

// The src image an img waits to show in place of its localsrc picture:
// its kind-9 record (key EVENT_DOM_ACTIVATE), then the src address.
// Activating the image asks for that image and makes it the element's.
struct PendingImage {
    // Must stay the first member: the two callbacks get a NodeData pointer and cast it back to the
    // whole record.
    NodeData data;
    void *element;
    // The record owns one reference to this address. Null means it was already asked for or
    // released.
    Atom url;
};

int32_t show_pending_image(PageView *view, void *, NodeData *record, PageEvent *)
{
    auto *p = (PendingImage *)record;
    // An element that has lost its layout record has nowhere to show the image. The address is
    // then kept, for a later activation or for the release routine.
    RecordNode *owner = p->element ? record_of(p->element) : nullptr;
    if (!p->url || !owner)
        return 0;
    // This is the same word open_image bound the localsrc picture to, so the src image takes over
    // the element's image use.
    auto **use_slot = (ImageUse **)&Viewer_ElementData(p->element)[WML_WORD_IMAGE];
    Atom url = p->url;
    // Clearing the field first means a second activation stops at the test above and the release
    // routine finds nothing to drop. The local variable carries the reference through the bind and
    // gives it up afterwards.
    p->url = nullptr;   // asked for once
    PageView_BindImageElement(view, (intptr_t)p->element, &owner->record, Atom_Text(url),
                              Atom_Length(url), 0, use_slot);
    Atom_AddRef(url, -1);
    return 0;
}

void release_pending_image(NodeData *record)
{
    auto *p = (PendingImage *)record;
    if (p->url)
        Atom_AddRef(p->url, -1);
    p->url = nullptr;
}

// An img showing its localsrc picture keeps its src address on its focus
// item (made focusable) until it is activated. 1, or 0 out of memory.
int attach_pending_image(DocumentViewer *v, void *node, RecordNode *record)
{
    PageView *pv = page_view_of(v);
    // Without focus items the picture cannot be activated, so no src is kept; that is not a
    // failure.
    if (!pv || !pv->focus_items || !record)
        return 1;
    Atom url = nullptr;
    int32_t status;
    {
        Text src(v->run.tree, node, WML_AT_SRC);
        Atom base = src.text ? PageView_DocumentBase(pv) : nullptr;
        if (!base)
            return 1;
        DocumentFrame *frame = v->run.frame;
        const SchemeRegistry *schemes =
            frame && frame->frame_class && frame->frame_class->context ? &frame->frame_class->context->schemes : nullptr;
        status = Attr_ResolveUrl(base, src.text, src.length, v->run.tree->charset, frame, schemes, &url, nullptr);
    }
    if (status == ST_NO_MEMORY)
        return 0;
    if (status != 0 || !url) {
        if (url)
            Atom_AddRef(url, -1);
        return 1;   // no src image to wait for
    }
    FocusItem *item = FocusItem_Ensure(v->run.layout, record, 0);
    // One test covers both failures: a missing focus item leaves p null without allocating. The
    // address is not yet owned by a record at that point, so it has to be released by hand.
    auto *p = item ? (PendingImage *)NodeHeap_NewNode(&pv->heap, (int32_t)sizeof(PendingImage)) : nullptr;
    if (!p) {
        Atom_AddRef(url, -1);
        return 0;
    }
    // Clears the NodeData members that are not set below, since the heap node's contents are not
    // otherwise initialised here.
    Mem_Set(p, 0, (int32_t)sizeof *p);
    p->data.kind = NODE_DATA_WML_TASK;
    p->data.key = EVENT_DOM_ACTIVATE;
    p->data.value = (intptr_t)(WmlTaskCallback)show_pending_image;
    p->data.value2 = (intptr_t)(WmlTaskRelease)release_pending_image;
    p->element = node;
    // The reference from Attr_ResolveUrl passes to the record here and is not dropped in this
    // function. From now on show_pending_image or release_pending_image gives it up.
    p->url = url;
    item->flags |= FI_FOCUSABLE;
    NodeData_Attach(pv, item, &p->data);
    return 1;
}

// Whether the node lies in the card the viewer shows.
bool in_shown_card(DocumentViewer *v, void *node)
{
    // Climbs from the node through its parents, so the card itself counts as inside. If no card is
    // shown the result is false, because the loop ends before a null node could be compared.
    void *card = Wml_ShownCard(v);
    for (void *n = node; n; n = Node_Parent(v->run.tree, n))
        if (n == card)
            return true;
    return false;
}

// Makes the image in a fixed order: layout record, image use, alternative text, placeholder size,
// box, then the link between box and use. Each step reads what the one before it stored, and an
// image outside the shown card stops before any of them.
int open_image(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style)
{
    PageView *pv = page_view_of(v);
    if (!pv)
        return Viewer_GenericOpen(v, parent, hint, node, style);
    // The other cards show nothing: their images are never asked for.
    if (!parent || !in_shown_card(v, node))
        return 1;
    LayoutView *lv = v->run.layout;
    // Fills the element's layout slot, which the next statement reads back. Reading the slot
    // earlier would give the state from before this walk.
    if (!Layout_AttachStyle(lv, &parent->node, hint->next_record, *style, slot_of(node)))
        return 0;
    RecordNode *record = *slot_of(node);
    auto **use_slot = (ImageUse **)&Viewer_ElementData(node)[WML_WORD_IMAGE];
    int local;
    {
        ImageSource source(v->run.tree, node);
        local = source.local;
        // An img without any address is bound as well, with null text and length -1. Only a
        // missing image use afterwards counts as failure.
        PageView_BindImageElement(pv, (intptr_t)node, &record->record, source.text, source.length, 0, use_slot);
    }
    ImageUse *use = *use_slot;
    if (!use)
        return 0;
    {
        Text alt(v->run.tree, node, WML_AT_ALT);
        if (!ImageUse_SetAltText(pv, use, alt.text ? alt.text : "", alt.length))
            return 0;
    }
    auto *content = (ImageBoxContent *)NodeHeap_NewNode(Layout_Heap(lv), (int32_t)sizeof(ImageBoxContent));
    if (!content)
        return 0;
    int32_t width, height;
    // The placeholder size comes from the use and its resource as they stand now, and has to be
    // known before the box is created from this content.
    content->flags = Layout_ImagePlaceholderSize(pv, use, ImageUse_Resource(pv, use), &width, &height);
    content->width = width;
    content->height = height;
    if (!Box_CreateByCode(lv, parent, hint, content, slot_of(node)))
        return 0;
    // Ties the use to its box once Box_CreateByCode has succeeded and before the node is built.
    ImageBox_SetUse(ImageUse_DisplayBox(pv, use), use);
    if (!LayoutView_BuildNode(lv, record))
        return 0;
    // Only a localsrc picture may have a src image waiting behind it. An image shown from its src
    // is complete here.
    return !local || attach_pending_image(v, node, record);
}

// ---- Controls

// The control record kept in the element's word: made the first time,
// refreshed and inserted again later (always at the end of the form tree).
FormControlRecord *create_or_update(PageView *pv, void *element, FormControlInit *init)
{
    auto *word = (FormControlRecord **)&Viewer_ElementData(element)[WML_WORD_CONTROL];
    init->insert_before = nullptr;
    if (!*word) {
        // The result goes straight into the element's word, so a failed creation leaves it null
        // and a later open tries to create the control again.
        if (!(*word = FormControl_Create(pv, init)))
            return nullptr;
        FormControl_Insert(pv, *word, init, 1);
    } else {
        FormControl_Update(pv, *word, init);
        FormControl_Insert(pv, *word, init, 0);
    }
    return *word;
}

int control_item(DocumentViewer *v, void *node, FocusItem *item, const FormControlInit *init)
{
    PageView *pv = page_view_of(v);
    RecordNode *record = record_of(node);
    // The box step may already have supplied the focus item. One is made only when it did not and
    // the page keeps focus items; failing to make it is the out of memory case.
    if (!item && record && pv && pv->focus_items && !(item = FocusItem_Ensure(v->run.layout, record, 0)))
        return 0;
    // A control without a focus item gets no access key and no state events, yet the open
    // succeeds.
    if (!item)
        return 1;
    if (init->shortcut_key > 0)
        item->shortcut_key = init->shortcut_key;
    return NodeData_SetPair(pv, item, CONTROL_STATE_EVENTS, (intptr_t)record) ? 1 : 0;
}

int32_t decimal_attribute(DocumentTree *tree, void *node, int32_t id, int32_t fallback)
{
    Text t(tree, node, id);
    // The fallback serves a missing attribute here and is also handed to the reader for text that
    // is present.
    return t.text ? Viewer_ReadCappedDecimal(t.text, t.length, fallback) : fallback;
}

// How the shown card was reached: the task kind and the history step of the
// frame's deck (the context's own record of the last task is cleared when
// the deck starts); no task and no step without a deck.
void arrival_of(DocumentViewer *v, int32_t *task, uint32_t *load_flags)
{
    WmlDeck *deck = v->run.frame ? Wml_FrameDeck(v->run.frame) : nullptr;
    // The frame's deck may be a different one from the tree being boxed. Its task and history step
    // would then describe another arrival, so they are used only when the trees match.
    bool ours = deck && deck->tree == v->run.tree;
    *task = ours ? deck->arrival_task : WML_TASK_NONE;
    *load_flags = ours ? deck->load.load_flags : 0;
}

// Collects the input's attributes in one FormControlInit, creates or refreshes the control from
// it, then makes the box. The init record points into locked text and a locked variable, so both
// stay locked until the box has been made.
int open_input(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style)
{
    PageView *pv = page_view_of(v);
    DocumentTree *tree = v->run.tree;
    if (!pv)
        return Viewer_GenericOpen(v, parent, hint, node, style);
    WmlInputSettings settings;
    Wml_InputSettings(tree, node, &settings);
    FormControlInit init;
    FormControl_InitRecord(&init, node, tree->charset);
    init.type = settings.password ? CONTROL_PASSWORD : CONTROL_TEXT;
    init.size = settings.size;
    init.max_length = settings.maxlength;
    init.required = settings.required;
    init.tab_index = decimal_attribute(tree, node, WML_AT_TABINDEX, 0);
    // This lock is for the mask, whose pointer goes into init below. Text objects take locks of
    // their own, so this one needs its own unlock before the return.
    const char *text = Document_LockText(tree);
    if (settings.has_mask) {
        init.format = text + settings.mask_offset;
        init.format_length = settings.mask_length;
    }
    Text name(tree, node, WML_AT_NAME), value(tree, node, WML_AT_VALUE), key(tree, node, WML_AT_ACCESSKEY);
    if (name.text) {
        init.name = name.text;
        init.name_length = name.length;
    }
    if (key.length > 0)
        init.shortcut_key = (uint8_t)key.text[0];
    // The variable the input names starts it, else its value attribute,
    // each only when the input's test accepts it.
    WmlVars *vars = vars_of(v);
    // The variable is looked up only for a non-empty name. The handle belongs to this function,
    // which unlocks and frees it at the end.
    HandleString variable = vars && name.length > 0 ? Wml_VarGet(vars, name.text, name.length) : 0;
    const char *variable_text = variable ? (const char *)Heap_Lock(variable) : "";
    int32_t variable_length = variable ? HStr_Length(variable) : 0;
    int32_t arrival_task;
    uint32_t load_flags;
    arrival_of(v, &arrival_task, &load_flags);
    // A result of 1 picks the variable and 2 the value attribute. Any other result leaves the
    // value as FormControl_InitRecord set it.
    int32_t start = Wml_InputStartingValue(tree, node, variable_text, variable_length, arrival_task, load_flags);
    if (start == 1) {
        init.value = variable_text;
        init.value_length = variable_length;
    } else if (start == 2 && value.text) {
        init.value = value.text;
        init.value_length = value.length;
    }
    int ok = 0;
    FormControlRecord *control = create_or_update(pv, node, &init);
    FocusItem *item = nullptr;
    if (control && parent) {
        // The order of the operands matters: Layout_AttachStyle fills the node's slot, record_of
        // reads it for the box, and control_item uses the item the box may have supplied. The
        // first failure skips the rest.
        ok = Layout_AttachStyle(v->run.layout, &parent->node, hint->next_record, *style, slot_of(node)) &&
             Wml_MakeControlBox(v, parent, hint, record_of(node), control, &init, &item) &&
             control_item(v, node, item, &init);
    } else {
        // With no parent box the control is still created, so it exists for the form without being
        // displayed.
        ok = control != nullptr;
    }
    Document_UnlockText(tree);
    // Freed only now because init.value may point into this text while the control and its box are
    // made.
    if (variable) {
        Heap_Unlock(variable);
        Heap_FreeHandleAndBlock(variable);
    }
    return ok;
}

// The options of a select as controls under it, selected by the deck's
// rules (without variables: ivalue, then value, else the first of a single
// select).
int select_options(DocumentViewer *v, void *select, FormControlRecord *control, void **options, int32_t count)
{
    PageView *pv = page_view_of(v);
    DocumentTree *tree = v->run.tree;
    // One byte per option, zeroed below and then marked by Wml_SelectDefault. At least one byte is
    // asked for, so that a count of 0 is not mistaken for a failed allocation.
    auto *selected = (uint8_t *)Heap_Alloc(count > 0 ? count : 1);
    if (!selected)
        return 0;
    for (int32_t i = 0; i < count; i++)
        selected[i] = 0;
    WmlVars *vars = vars_of(v);
    (void)Wml_SelectDefault(tree, select, options, count, vars ? vars->current : nullptr, selected);
    int ok = 1;
    for (int32_t i = 0; i < count && ok; i++) {
        void *option = options[i];
        FormControlInit init;
        FormControl_InitRecord(&init, option, tree->charset);
        init.type = CONTROL_OPTION;
        init.parent_control = control;
        init.selected = selected[i];
        HandleString content = 0;
        int got = Node_GetTextContent(tree, option, &content, TEXT_TRIM | TEXT_COLLAPSE);
        // Leaving the loop here skips the unlock and free below, as no text was obtained for this
        // option. The selection bytes are still freed after the loop.
        if (got == ST_NO_MEMORY) {
            ok = 0;
            break;
        }
        init.option_text = content ? (const char *)Heap_Lock(content) : "";
        init.option_text_length = content ? HStr_Length(content) : 0;
        Text value(tree, option, WML_AT_VALUE);
        if (value.text) {
            init.value = value.text;
            init.value_length = value.length;
        }
        auto *word = (FormControlRecord **)&Viewer_ElementData(option)[WML_WORD_CONTROL];
        // Remembered before the word is filled, because the insertion further down must still know
        // whether this option was new: 1 for the first time, 0 for an option opened again.
        bool is_new = !*word;
        if (is_new && !(*word = FormControl_NewOption(pv, &init)))
            ok = 0;
        // A failure above does not leave the loop directly, so the option's text is still unlocked
        // and freed before the loop condition ends it.
        if (ok) {
            FormControl_Update(pv, *word, &init);
            FormControl_Insert(pv, *word, &init, is_new ? 1 : 0);
            FormControl_SyncValue(pv, *word);
        }
        if (content) {
            Heap_Unlock(content);
            Heap_FreeHandleAndBlock(content);
        }
    }
    Heap_Free(selected);
    return ok;
}

// A radio select: its block boxes, its group's number from the deck's
// counter, and the option that starts checked.
int open_radio_select(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node,
                      StylePropertyList **style, void **options, int32_t count)
{
    DocumentTree *tree = v->run.tree;
    if (!Viewer_GenericOpen(v, parent, hint, node, style))
        return 0;
    void *deck = deck_element(tree);
    intptr_t group = 0;
    if (deck) {
        intptr_t *counter = &Viewer_ElementData(deck)[WML_WORD_RADIO_COUNTER];
        // The remainder keeps the number to two digits at most, which is what open_radio_option
        // writes into the name. A counter of 7 gives 7 and one of 123 gives 23, while the counter
        // itself keeps rising.
        group = *counter % 100;
        *counter = *counter + 1;
    }
    Viewer_ElementData(node)[WML_WORD_GROUP] = group;
    // The count is above 0 here, because open_select returns early for a select without options.
    auto *selected = (uint8_t *)Heap_Alloc(count);
    if (!selected)
        return 0;
    for (int32_t i = 0; i < count; i++)
        selected[i] = 0;
    WmlVars *vars = vars_of(v);
    (void)Wml_SelectDefault(tree, node, options, count, vars ? vars->current : nullptr, selected);
    void *checked = nullptr;
    // Only the first marked option is kept, since one radio of a group starts checked. With none
    // marked the word below becomes null.
    for (int32_t i = 0; i < count && !checked; i++)
        if (selected[i])
            checked = options[i];
    Heap_Free(selected);
    // Stored before the options are opened: open_radio_option compares each option with this word
    // to decide whether it starts checked.
    Viewer_ElementData(node)[WML_WORD_CHECKED] = (intptr_t)checked;
    return 1;
}

// A radio option: a radio of its select's group, labelled with its text,
// whose click checks it.
int open_radio_option(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style,
                      void *select)
{
    PageView *pv = page_view_of(v);
    DocumentTree *tree = v->run.tree;
    if (!pv || !parent)
        return 1;
    // The prefix takes 8 bytes and the number at most two more, well within 16. Group 7 gives
    // "radiosel7" with length 9, and group 42 gives "radiosel42" with length 10. All options of a
    // select build the same name.
    char name[16] = "radiosel";
    int32_t length = 8;
    intptr_t group = Viewer_ElementData(select)[WML_WORD_GROUP];
    if (group >= 10)
        name[length++] = (char)('0' + group / 10);
    name[length++] = (char)('0' + group % 10);
    FormControlInit init;
    FormControl_InitRecord(&init, node, tree->charset);
    init.type = CONTROL_RADIO;
    init.name = name;
    init.name_length = length;
    init.checked = Viewer_ElementData(select)[WML_WORD_CHECKED] == (intptr_t)node;
    HandleString label = 0;
    // Returning here needs no cleanup, since nothing has been locked yet. A label that is merely
    // absent becomes an empty text.
    if (Node_GetTextContent(tree, node, &label, TEXT_TRIM | TEXT_COLLAPSE) == ST_NO_MEMORY)
        return 0;
    init.label = label ? (const char *)Heap_Lock(label) : "";
    init.label_length = label ? HStr_Length(label) : 0;
    int ok;
    {
        Text value(tree, node, WML_AT_VALUE);
        init.value = value.text ? value.text : "";
        init.value_length = value.length;
        FormControlRecord *control = create_or_update(pv, node, &init);
        FocusItem *item = nullptr;
        ok = control && Layout_AttachStyle(v->run.layout, &parent->node, hint->next_record, *style, slot_of(node)) &&
             Wml_MakeControlBox(v, parent, hint, record_of(node), control, &init, &item) &&
             control_item(v, node, item, &init);
        // Read back from the record, because control_item gets the item by value and one that it
        // makes does not reach the local variable.
        item = record_of(node) ? (FocusItem *)record_of(node)->focus : nullptr;
        // An option opened again may still have its click action, so one is added only when the
        // lookup finds none.
        if (ok && item && !NodeData_Find(pv, item, 0, NODE_DATA_RADIO)) {
            NodeData *action = NodeData_New(pv, NODE_DATA_RADIO, 0, EVENT_CLICK);
            if (action) {
                action->value = (intptr_t)control;
                NodeData_Attach(pv, item, action);
            } else {
                ok = 0;
            }
        }
        // Checked only after the control, box and action are all in place.
        if (ok && init.checked)
            FormControl_CheckRadio(pv, control);
        // A pick task runs when its radio is clicked.
        void *context = wml_context(v);
        if (ok && context && has_pick_task(tree, node))
            ok = NodeData_AttachWmlTask(context, node, EVENT_CLICK);
    }
    if (label) {
        Heap_Unlock(label);
        Heap_FreeHandleAndBlock(label);
    }
    return ok;
}

// The line break after a radio option's text: a record of its own under
// the option's containing box.
int close_radio_option(DocumentViewer *v, InsertHint *hint, void *node)
{
    RecordNode *parent = Viewer_NearestBox(v, node);
    if (!parent || !v->style.store)
        return 1;
    StylePropertyList *list = nullptr;
    StyleBuilder b;
    if (!StyleBuilder_Begin(&b, v->style.store, &list, &parent->record.style.declared, STYLE_ORIGIN_NODE))
        return 0;
    // A builder that was begun ends in exactly one of two ways: abandoned when a property cannot
    // be set, or committed.
    if (!Style_Set(&b, STYLE_ID_DISPLAY, STYLE_TYPE_KEYWORD, 0, CSS_KW_INLINE)) {
        StyleBuilder_Abandon(&b);
        return 0;
    }
    if (!StyleBuilder_Commit(&b))
        return 0;
    // The option's own slot already holds the radio's record, so the line break gets a record
    // through a local variable. Using slot_of(node) would replace the radio's.
    RecordNode *record = nullptr;
    int ok = Layout_AttachStyle(v->run.layout, &parent->node, hint->next_record, list, &record) &&
             Box_CreateListMarker(v->run.layout, parent, hint, &record);
    // Begin and commit left this function a reference to the style list. It is dropped whether or
    // not the box was made.
    if (list)
        StyleRef_Release(&list, v->style.store);
    return ok;
}

int open_select(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style)
{
    PageView *pv = page_view_of(v);
    DocumentTree *tree = v->run.tree;
    void *options[WML_SELECT_OPTIONS_MAX];
    // The count may be larger than the array, so the clamp below keeps later loops within what was
    // stored.
    int32_t count = Wml_SelectOptions(tree, node, options, WML_SELECT_OPTIONS_MAX);
    if (count > WML_SELECT_OPTIONS_MAX)
        count = WML_SELECT_OPTIONS_MAX;
    bool radio = Wml_SelectIsRadio(tree, node);
    // An empty radio select sets these flags too, so its text is not shown. Wml_BoxClose clears
    // them when the select ends.
    if (!radio || count == 0)
        v->current->flags |= VS_IN_SELECT | VS_NO_TEXT;   // the options are the control's, not the page's text
    if (count == 0 || !pv)
        return 1;   // a select without options shows nothing
    if (radio)
        return open_radio_select(v, parent, hint, node, style, options, count);
    FormControlInit init;
    FormControl_InitRecord(&init, node, tree->charset);
    init.type = CONTROL_SELECT;
    init.multiple = Wml_SelectIsMultiple(tree, node);
    init.tab_index = decimal_attribute(tree, node, WML_AT_TABINDEX, 0);
    init.rows = init.cols = 0;
    Text name(tree, node, WML_AT_NAME);
    if (name.text) {
        init.name = name.text;
        init.name_length = name.length;
    }
    FormControlRecord *control = create_or_update(pv, node, &init);
    if (!control)
        return 0;
    FocusItem *item = nullptr;
    // Without a parent box the select's control still exists and still gets its options; only the
    // box and focus item are left out.
    if (parent && !(Layout_AttachStyle(v->run.layout, &parent->node, hint->next_record, *style, slot_of(node)) &&
                    Wml_MakeControlBox(v, parent, hint, record_of(node), control, &init, &item) &&
                    control_item(v, node, item, &init)))
        return 0;
    // The options come after the select's own control because each names it as parent, and before
    // the measuring below so that they are included.
    if (!select_options(v, node, control, options, count))
        return 0;
    if (FormControl_MeasureStyled(v, (intptr_t)control))
        FormControl_MarkLayoutDirty(v, (intptr_t)control);
    control->common.flags |= CONTROL_ALWAYS_TRACKED;
    FormControl_SyncValue(pv, control);
    return 1;
}

// ---- Pick tasks

// The frame's WML context, or null while no WML user agent is installed.
void *wml_context(DocumentViewer *v)
{
    assert(WmlLater.frame_context);
    return v->run.frame ? WmlLater.frame_context(v->run.frame) : nullptr;
}

// An option carries a pick task: a non-empty onpick, or a first onevent
// child of type "onpick".
bool has_pick_task(DocumentTree *tree, void *option)
{
    {
        // The block ends the text lock before the children are examined. An onpick attribute with
        // text settles the answer without looking at them.
        Text onpick(tree, option, WML_AT_ONPICK);
        if (onpick.length > 0)
            return true;
    }
    for (void *c = Node_FirstChild(tree, option); c; c = Node_Next(tree, c)) {
        if (!is_wml(c) || Wml_NodeId(c) != WML_ONEVENT)
            continue;
        Text type(tree, c, WML_AT_TYPE);
        return type.text && Str_Equal(type.text, type.length, "onpick", 6);
    }
    return false;
}

struct PickPair {
    FormControlRecord *control;
    int32_t last;   // selected when last read
};
// The pick watcher of a list select: its kind-9 record (key EVENT_PICK),
// then its mode (1 multiple: the first option whose state changed; 0: the
// first selected one) and its pick options.
struct PickWatcher {
    // Must stay first, as watch_picks casts the NodeData it receives back to the watcher.
    NodeData data;
    int32_t mode;
    int32_t count;
    // Grows past its declared length: attach_pick_tasks allocates room for count entries behind
    // the fixed part.
    PickPair pairs[1];
};

// Reduces the flag to exactly 0 or 1, so that it can be compared with a stored state.
int32_t selected_state(FormControlRecord *control) { return (control->common.flags & CONTROL_SELECTED) ? 1 : 0; }

// The user picked in the select: the option the mode finds gets the WML
// action (delivered by a page-event timer), which runs its pick task.
int32_t watch_picks(PageView *view, void *, NodeData *record, PageEvent *)
{
    auto *w = (PickWatcher *)record;
    for (int32_t i = 0; i < w->count; i++) {
        int32_t state = selected_state(w->pairs[i].control);
        // For a multiple select with stored states 0, 1, 0 and present states 0, 1, 1, the third
        // option is the hit. A single select ignores the stored states and takes the first option
        // now selected.
        bool hit = w->mode == 1 ? state != w->pairs[i].last : state != 0;
        if (!hit)
            continue;
        // Refreshes the states only up to the hit. A change further down the list keeps its old
        // state and is still found at the next pick event.
        for (int32_t j = 0; j <= i; j++)
            w->pairs[j].last = selected_state(w->pairs[j].control);
        // The timer is bound to the option's control, not to the select, so that the action
        // reaches the option whose task should run. A delay of 0 still goes through the timer
        // queue and does not run the task inside this callback.
        ViewTimer *timer = PageView_NewEventTimer(view, &w->pairs[i].control->common, 0);
        if (timer)
            (void)PageView_ScheduleTimer(view, timer, 0);
        return 0;
    }
    return 0;
}

// A watcher holds no reference or handle of its own, so it has nothing to give up, unlike a
// PendingImage.
void release_watcher(NodeData *) {}

// The pick tasks of a list select's options (run by "wml_action") and its
// watcher. 1, or 0 out of memory.
int attach_pick_tasks(DocumentViewer *v, void *select)
{
    PageView *pv = page_view_of(v);
    void *context = wml_context(v);
    RecordNode *record = record_of(select);
    FormControlRecord *control = Wml_ControlOfElement(select);
    // With no WML context, page view, record or control there is nothing to attach to, and the
    // select works without pick tasks.
    if (!context || !pv || !record || !control)
        return 1;
    DocumentTree *tree = v->run.tree;
    void *options[WML_SELECT_OPTIONS_MAX];
    int32_t count = Wml_SelectOptions(tree, select, options, WML_SELECT_OPTIONS_MAX);
    if (count > WML_SELECT_OPTIONS_MAX)
        count = WML_SELECT_OPTIONS_MAX;
    int32_t picks = 0;
    // Packs the wanted options to the front of the same array. The write position never passes the
    // read position, so no unread entry is lost. An option needs a control because the watcher
    // reads its selected flag.
    for (int32_t i = 0; i < count; i++)
        if (has_pick_task(tree, options[i]) && Wml_ControlOfElement(options[i]))
            options[picks++] = options[i];
    if (picks == 0)
        return 1;
    for (int32_t i = 0; i < picks; i++)
        if (!NodeData_AttachWmlTask(context, options[i], EVENT_WML_ACTION))
            return 0;
    FocusItem *item = FocusItem_Ensure(v->run.layout, record, 0);
    if (!item)
        return 0;
    // One pair is already counted in the structure, so three pick options need the structure plus
    // two more pairs.
    int64_t size = (int64_t)sizeof(PickWatcher) + (int64_t)(picks - 1) * (int64_t)sizeof(PickPair);
    auto *w = (PickWatcher *)NodeHeap_NewNode(&pv->heap, (int32_t)size);
    if (!w)
        return 0;
    Mem_Set(w, 0, (int32_t)size);
    w->data.kind = NODE_DATA_WML_TASK;
    w->data.key = EVENT_PICK;
    w->data.value = (intptr_t)(WmlTaskCallback)watch_picks;
    w->data.value2 = (intptr_t)(WmlTaskRelease)release_watcher;
    w->mode = Wml_SelectIsMultiple(tree, select) ? 1 : 0;
    w->count = picks;
    for (int32_t i = 0; i < picks; i++) {
        w->pairs[i].control = Wml_ControlOfElement(options[i]);
        // The states are taken now, after the starting selection was applied, so that a multiple
        // select's first pick event reports only what the user changed.
        w->pairs[i].last = selected_state(w->pairs[i].control);
    }
    NodeData_Attach(pv, item, &w->data);
    return 1;
}

// ---- Tables

int open_table(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style)
{
    // The rows and cells are rearranged in the tree while the table opens, before the walk reaches
    // them, so their boxes come from the normalised tree.
    if (!Wml_NormaliseTable(v->run.tree, ((ElementNode *)node)->name.vocabulary, node))
        return 0;
    return html_open(HTML_EL_TABLE, v, parent, hint, node, style);
}

// ---- Do actions

// The shown card's do actions after its content: a box each in the
// action look, holding its label's text, focusable like a link. A do
// without a label text gets no box.
int present_actions(DocumentViewer *v, void *card)
{
    RecordNode *card_record = record_of(card);
    PageView *pv = page_view_of(v);
    if (!card_record || !pv || !v->style.store)
        return 1;
    WmlDoRecord actions[WML_DO_ACTIONS_MAX];
    int32_t n = Wml_DoActions(v, actions, WML_DO_ACTIONS_MAX);
    // Wml_DoActions returns how many it collected, which is not limited by the capacity given. The
    // clamp keeps the loop within the records filled in.
    if (n > WML_DO_ACTIONS_MAX)
        n = WML_DO_ACTIONS_MAX;
    LayoutView *lv = v->run.layout;
    for (int32_t i = 0; i < n; i++) {
        const WmlDoRecord &a = actions[i];
        if (a.label_offset < 0 || a.label_length <= 0)
            continue;
        StylePropertyList *list = nullptr;
        StyleBuilder b;
        if (!StyleBuilder_Begin(&b, v->style.store, &list, &card_record->record.style.declared, STYLE_ORIGIN_NODE))
            return 0;
        if (!Wml_DoActionStyle(&b)) {
            StyleBuilder_Abandon(&b);
            return 0;
        }
        if (!StyleBuilder_Commit(&b))
            return 0;
        InsertHint hint = {};   // after everything the card holds
        // The box is placed under the card's record explicitly, since a do element may come from
        // the deck's template and so lie outside the card in the tree.
        int ok = Viewer_GenericOpen(v, card_record, &hint, a.element, &list);
        RecordNode *record = record_of(a.element);
        if (ok && record) {
            InsertHint inside = {};
            // Emptied before use so that a text record from an earlier walk is not left in the
            // word.
            auto **label = (TextRecord **)&Viewer_ElementData(a.element)[WML_WORD_LABEL];
            *label = nullptr;
            ok = Box_CreateText(lv, record, &inside, (uint32_t)a.label_offset, (uint32_t)a.label_length, label);
            if (ok && record->record.box && pv->focus_items) {
                FocusItem *item = FocusItem_Ensure(lv, record, 0);
                if (item)
                    Viewer_SetLinkState(record, item, true, 0);
                else
                    ok = 0;
            }
            // The do's box is closed here because Wml_BoxClose does nothing for a do element.
            if (ok)
                ok = Viewer_GenericClose(v, card_record, &hint, a.element);
        }
        // The list is released after success and failure alike, before the result is looked at.
        if (list)
            StyleRef_Release(&list, v->style.store);
        if (!ok)
            return 0;
    }
    return 1;
}

}  // namespace

int32_t Wml_ElementDataWords(const QName *name)
{
    // The answer -1 stands for a name that is not WML, including a null name or one without a
    // vocabulary.
    return name && name->vocabulary && name->vocabulary->index == WML_VOCABULARY ? WML_DATA_WORDS : -1;
}

int Wml_SetShownCard(DocumentTree *tree, void *card)
{
    void *deck = deck_element(tree);
    // Accepts only a card that is a direct child of the deck element. Anything else returns 0 and
    // leaves the earlier choice in place. A stored card wins over the address's fragment, because
    // Wml_ShownCard looks at the word first.
    if (!deck || !card || !is_wml(card) || Wml_NodeId(card) != WML_CARD || Node_Parent(tree, card) != deck)
        return 0;
    Viewer_ElementData(deck)[WML_WORD_CARD] = (intptr_t)card;
    return 1;
}

void *Wml_ShownCard(DocumentViewer *viewer)
{
    DocumentTree *tree = viewer->run.tree;
    void *deck = deck_element(tree);
    if (!deck)
        return nullptr;
    intptr_t *word = &Viewer_ElementData(deck)[WML_WORD_CARD];
    // The first successful choice is kept, so that one walk sees the same card throughout. If no
    // card was found the word stays 0 and the next call searches again.
    if (*word)
        return (void *)*word;
    const char *fragment = "";
    int32_t length = 0;
    PageDocument *pd = viewer->run.document;
    int32_t charset = CHARSET_UTF8;
    // The load's address keeps the fragment the document's own drops.
    Atom url = pd && pd->resource ? LoadHandle_GetUrlWithFragment(pd->resource, &charset) : nullptr;
    if (url) {
        const char *text = Atom_Text(url);
        int32_t n = Atom_Length(url);
        // The fragment starts after the first '#'. For "deck.wml#card2" the length is 14 and the
        // mark is at 8, which leaves 14 - 8 - 1 = 5 characters. Without a mark the fragment stays
        // empty.
        for (int32_t i = 0; i < n; i++)
            if (text[i] == '#') {
                fragment = text + i + 1;
                length = n - i - 1;
                break;
            }
    }
    // The fragment points into the address's own text, so the address is released only after the
    // card is chosen.
    void *card = Wml_SelectCard(tree, fragment, length);
    if (url)
        Atom_AddRef(url, -1);
    *word = (intptr_t)card;
    return card;
}

int32_t Wml_WalkWhiteSpace(DocumentViewer *viewer)
{
    void *deck = deck_element(viewer->run.tree);
    // A word of 0 means no mode was set, and is read as normal white space just like a missing
    // deck.
    intptr_t mode = deck ? Viewer_ElementData(deck)[WML_WORD_WHITE_SPACE] : 0;
    return mode ? (int32_t)mode : CSS_KW_NORMAL;
}

void Wml_SetWalkWhiteSpace(DocumentViewer *viewer, int32_t white_space)
{
    if (void *deck = deck_element(viewer->run.tree))
        Viewer_ElementData(deck)[WML_WORD_WHITE_SPACE] = white_space;
}

FormControlRecord *Wml_ControlOfElement(void *element)
{
    return is_wml(element) ? (FormControlRecord *)Viewer_ElementData(element)[WML_WORD_CONTROL] : nullptr;
}

int32_t Wml_BoxText(DocumentViewer *viewer, void *node)
{
    // A radio option's text follows its radio in the select's box.
    void *parent = Node_Parent(viewer->run.tree, node);
    // This branch needs all of it: text allowed here, and a parent that is an option within a
    // radio select. The options of a list select are under VS_NO_TEXT, so their text goes to the
    // general routine below.
    if (!(viewer->current->flags & VS_NO_TEXT) && parent && is_wml(parent) &&
        (Wml_NodeId(parent) == WML_OPTION || Wml_NodeId(parent) == WML_RADIO_OPTION) &&
        Wml_RadioSelectOf(viewer->run.tree, parent)) {
        RecordNode *box = Viewer_NearestBox(viewer, parent);
        if (!box)
            return 0;
        viewer->run.insertion = Viewer_InsertWalkHint(viewer, node);
        auto *t = (TextNode *)node;
        // A negative length is taken as empty, because the conversion to unsigned would otherwise
        // turn -1 into 4294967295.
        uint32_t length = (uint32_t)(t->length < 0 ? 0 : t->length);
        return Box_CreateText(viewer->run.layout, box, &viewer->run.insertion, t->offset, length,
                              Viewer_TextSlot(node))
                   ? 0
                   : ST_NO_MEMORY;
    }
    return Viewer_BoxText(viewer, node);
}

int32_t Wml_BoxRoot(DocumentViewer *viewer, void *)
{
    // A deck is shown whole: the card, its tables and do elements are
    // known before any box is made.
    if (!(viewer->run.tree->flags & TREE_COMPLETE))
        return ST_NOT_YET;
    // The walk keeps its words behind the nodes: a tree built without them
    // is not shown.
    if (viewer->run.tree->node_size != Viewer_ElementNodeSize)
        return -1;
    if (void *deck = deck_element(viewer->run.tree)) {
        // Starting the counter afresh gives the selects the same group numbers whenever the deck
        // is boxed again. The card word is not touched, so a card set by Wml_SetShownCard
        // survives.
        Viewer_ElementData(deck)[WML_WORD_RADIO_COUNTER] = 0;
        Viewer_ElementData(deck)[WML_WORD_WHITE_SPACE] = CSS_KW_NORMAL;
    }
    return 0;
}

// Computes the element's style, hands it to the opener for its id, and releases it at the end.
// Openers return 1 for success, including when they show nothing, and 0 for failure, which is
// reported as ST_NO_MEMORY. A node without a parent gives -1.
int32_t Wml_BoxOpen(DocumentViewer *v, void *node)
{
    void *parent_node = Node_Parent(v->run.tree, node);
    if (!parent_node)
        return -1;
    if (!is_wml(node))
        return 0;   // a name of no vocabulary shows nothing of its own
    v->run.insertion = Viewer_InsertWalkHint(v, node);
    InsertHint *hint = &v->run.insertion;
    RecordNode *parent = record_of(parent_node);
    StylePropertyList *style = nullptr;
    if (!Viewer_ComputeNodeStyle(v, node, &style))
        return ST_NO_MEMORY;
    int ok;
    switch (Wml_NodeId(node)) {
    case WML_WML:
        ok = Viewer_CreateCanvas(v, node, &style, style);
        // The canvas starts the body, so text is allowed from here on until a select forbids it
        // again.
        v->current->flags = (v->current->flags & ~VS_NO_TEXT) | VS_IN_BODY;
        break;
    case WML_A: case WML_ANCHOR:
        ok = open_link(v, parent, hint, node, &style);
        break;
    case WML_BR:
        ok = html_open(HTML_EL_BR, v, parent, hint, node, &style);
        break;
    case WML_DO:
        ok = 1;   // shown with the card's actions when the card is closed
        break;
    case WML_IMG:
        ok = open_image(v, parent, hint, node, &style);
        break;
    case WML_INPUT:
        ok = open_input(v, parent, hint, node, &style);
        break;
    case WML_SELECT: case WML_RADIO_SELECT:
        ok = open_select(v, parent, hint, node, &style);
        break;
    case WML_TABLE:
        ok = open_table(v, parent, hint, node, &style);
        break;
    case WML_CARD:
        ok = Viewer_GenericOpen(v, parent, hint, node, &style);
        // Only the shown card may name the frame. The other cards pass through here too, and their
        // titles would otherwise replace it.
        if (ok && node == Wml_ShownCard(v) && page_view_of(v)) {
            // The shown card's title is the frame's.
            Text title(v->run.tree, node, WML_AT_TITLE);
            if (title.length > 0)
                ok = PageView_SetTitle(page_view_of(v), title.text, title.length);
        }
        break;
    case WML_OPTION: case WML_RADIO_OPTION:
        if (void *select = Wml_RadioSelectOf(v->run.tree, node))
            ok = open_radio_option(v, parent, hint, node, &style, select);
        else
            ok = Viewer_GenericOpen(v, parent, hint, node, &style);
        break;
    case WML_TBODY:
        ok = html_open(HTML_EL_TBODY, v, parent, hint, node, &style);
        break;
    case WML_TR:
        ok = html_open(HTML_EL_TR, v, parent, hint, node, &style);
        break;
    case WML_TD:
        ok = html_open(HTML_EL_TD, v, parent, hint, node, &style);
        break;
    default:
        ok = Viewer_GenericOpen(v, parent, hint, node, &style);
        break;
    }
    RecordNode *record = record_of(node);
    if (ok && record && record->focus)
        (void)FocusItem_EnsureForNode(v->run.layout, record, node);
    // Each branch leaves by way of this release, whatever its result, so an opener must not drop
    // this reference itself.
    if (style)
        StyleRef_Release(&style, v->style.store);
    return ok ? 0 : ST_NO_MEMORY;
}

int32_t Wml_BoxClose(DocumentViewer *v, void *node)
{
    void *parent_node = Node_Parent(v->run.tree, node);
    if (!parent_node)
        return -1;
    if (!is_wml(node))
        return 0;
    v->run.insertion = Viewer_InsertWalkHint(v, node);
    InsertHint *hint = &v->run.insertion;
    RecordNode *parent = record_of(parent_node);
    int ok = 1;
    switch (Wml_NodeId(node)) {
    case WML_SELECT: case WML_RADIO_SELECT:
        // Undoes what open_select set. Clearing is harmless for a radio select with options, which
        // never set these flags.
        v->current->flags &= ~(VS_IN_SELECT | VS_NO_TEXT);
        if (!Wml_SelectIsRadio(v->run.tree, node))
            ok = attach_pick_tasks(v, node);   // its options have their records now
        break;
    case WML_BR: case WML_IMG: case WML_INPUT: case WML_DO:
        break;   // no boxes of their own to close
    case WML_CARD:
        // The actions are added before the card closes, so their boxes become the last content
        // inside it. A card without a record gets none.
        if (node == Wml_ShownCard(v) && record_of(node))
            ok = present_actions(v, node);
        if (ok)
            ok = Viewer_GenericClose(v, parent, hint, node);
        break;
    case WML_OPTION: case WML_RADIO_OPTION:
        if (Wml_RadioSelectOf(v->run.tree, node))
            ok = close_radio_option(v, hint, node);
        else
            ok = Viewer_GenericClose(v, parent, hint, node);
        break;
    case WML_TD: {
        // Closing a cell mirrors html_open: the HTML row's close routine if it has one, else the
        // generic close.
        auto close = ViewerElementActions.rows[HTML_EL_TD].close;
        ok = close ? close(v, parent, hint, node) : Viewer_GenericClose(v, parent, hint, node);
        break;
    }
    default:
        ok = Viewer_GenericClose(v, parent, hint, node);
        break;
    }
    return ok ? 0 : ST_NO_MEMORY;
}

int32_t Wml_DoActions(DocumentViewer *viewer, WmlDoRecord *out, int32_t capacity)
{
    DocumentTree *tree = viewer->run.tree;
    void *card = Wml_ShownCard(viewer);
    void *dos[WML_DO_ACTIONS_MAX];
    int32_t n = card ? Wml_CollectDoActions(tree, card, Wml_FindTemplate(tree), dos, WML_DO_ACTIONS_MAX) : 0;
    // Fills no more than capacity records but returns the full number collected, so callers must
    // clamp before reading. The position in this list is the action's index for Wml_SetupDoKeys
    // and Wml_RunAction.
    for (int32_t i = 0; i < n && i < capacity; i++)
        Wml_DescribeDo(tree, dos[i], &out[i]);
    return n;
}

int Wml_SetupDoKeys(DocumentViewer *viewer)
{
    LayoutView *lv = viewer->run.layout;
    // The previous deck's actions leave the display first, so that the new indexes do not mix with
    // old ones.
    if (lv)
        Layout_ClearActions(lv);
    void *context = wml_context(viewer);
    DocumentTree *tree = viewer->run.tree;
    WmlDoRecord actions[WML_DO_ACTIONS_MAX];
    int32_t n = Wml_DoActions(viewer, actions, WML_DO_ACTIONS_MAX);
    if (n > WML_DO_ACTIONS_MAX)
        n = WML_DO_ACTIONS_MAX;
    int ok = 1;
    // Drops to false once the display refuses a label, or from the start when there is no layout.
    // The loop then goes on attaching tasks without offering labels.
    bool offering = lv != nullptr;
    // The labels are offsets into the tree's text, so the lock spans the whole loop. A failure
    // ends the loop through its condition and still reaches the unlock.
    const char *text = Document_LockText(tree);
    for (int32_t i = 0; i < n && ok; i++) {
        const WmlDoRecord &a = actions[i];
        // The task runs by the page's task list and by activating its box.
        if (context && record_of(a.element))
            ok = NodeData_AttachWmlTask(context, a.element, EVENT_WML_ACTION) &&
                 NodeData_AttachWmlTask(context, a.element, EVENT_DOM_ACTIVATE);
        // A label the display refuses ends the labels, not the actions.
        if (ok && offering && a.label_offset >= 0)
            offering = Layout_AddAction(lv, text + a.label_offset, a.label_length, (uint32_t)tree->charset, a.type,
                                        a.optional, i) != 0;
    }
    Document_UnlockText(tree);
    return ok;
}

// The index is the one Wml_SetupDoKeys gave the display for this action. A result of 1 means the
// event was posted, not that the task has run.
int Wml_RunAction(DocumentFrame *frame, int32_t index)
{
    DocumentViewer *viewer = frame ? Viewer_OfFrame(frame) : nullptr;
    if (!viewer || !viewer->run.tree || !viewer->run.layout || index < 0 || index >= WML_DO_ACTIONS_MAX)
        return 0;
    WmlDoRecord actions[WML_DO_ACTIONS_MAX];
    // The list is collected again, not remembered, so the index is valid only while the shown card
    // and its actions stay the same.
    int32_t n = Wml_DoActions(viewer, actions, WML_DO_ACTIONS_MAX);
    RecordNode *record = index < n ? record_of(actions[index].element) : nullptr;
    if (!record || !record->focus)
        return 0;
    // The core names an element of the page by its focus item.
    Layout_PostEvent(viewer->run.layout, EVENT_WML_ACTION, record->focus, nullptr);
    return 1;
}

namespace {

void finished(DocumentViewer *viewer)
{
    // This handler returns nothing, so a failed set-up is recorded in the viewer's flags.
    if (!Wml_SetupDoKeys(viewer))
        viewer->flags |= VIEWER_FAILED;
}

// The viewer's own end, after the deck's actions leave the display.
void (*viewer_end)(PageMakerRun *run, int32_t reason) = nullptr;
void end(PageMakerRun *run, int32_t reason)
{
    // The display is cleared while the layout is still there, before the viewer's own end routine
    // runs.
    if (run && run->layout)
        Layout_ClearActions(run->layout);
    if (viewer_end)
        viewer_end(run, reason);
}

}  // namespace

void Wml_InitHandlers(ViewerHandlers *record)
{
    // Fills the whole record with the HTML viewer's handlers. The assignments below replace what
    // differs for a deck, so this has to come first.
    Viewer_InitHandlers(record);
    // When the record already carries this end routine it must not be saved as the viewer's own,
    // or end would call itself without stopping.
    if (record->end != end)
        viewer_end = record->end;
    record->end = end;
    record->kind = VIEWER_KIND_WML;
    record->element_style = Wml_ElementStyle;
    record->style_text = nullptr;
    // No sheets, scripts or HTML presentational hints: the walks before
    // the boxes have nothing to do for a deck.
    record->resource_walk = WalkTable{};
    record->style_walk = WalkTable{};
    // The style walk still needs this one step: with all other slots empty, leaving the root is
    // what marks the styles as done.
    record->style_walk.slots[WALK_ROOT_OUT] = Viewer_StyleDone;
    record->box_walk.slots[WALK_ROOT_IN] = Wml_BoxRoot;
    record->box_walk.slots[WALK_ELEMENT_IN] = Wml_BoxOpen;
    record->box_walk.slots[WALK_ELEMENT_OUT] = Wml_BoxClose;
    record->box_walk.slots[WALK_TEXT_IN] = Wml_BoxText;
    record->finished = finished;
    record->default_styles = nullptr;
    record->attribute_styles = nullptr;
    record->style_routines = 0;
}

const ViewerHandlers *Wml_ViewerHandlers()
{
    static ViewerHandlers record;
    static bool made = false;
    // Filled on the first call and shared by later ones, so callers get a pointer to the same
    // record.
    if (!made) {
        Wml_InitHandlers(&record);
        made = true;
    }
    return &record;
}

// Asks for the shown card's images ahead of the box walk's own binding. The result is
// WML_STEP_WAIT if at least one load was accepted, and WML_STEP_DONE otherwise, also when the deck
// has no card, tree or page view yet.
int32_t Wml_LoadCardImages(WmlDeck *deck)
{
    PageDocument *document = deck->document;
    DocumentHolder *holder = document ? document->holder : nullptr;
    PageView *pv = holder && holder->frame ? holder->view : nullptr;
    if (!deck->card || !deck->tree || !pv || !pv->resources)
        return WML_STEP_DONE;
    DocumentTree *tree = deck->tree;
    Atom base = PageView_DocumentBase(pv);
    int32_t result = WML_STEP_DONE;
    // The card's img elements in document order.
    void *node = Node_FirstChild(tree, deck->card);
    while (node) {
        if (is_wml(node) && Wml_NodeId(node) == WML_IMG) {
            // The same choice as in open_image, so the picture asked for here is the one the box
            // will show. The lock ends with each img.
            ImageSource source(tree, node);
            // A picture's address is absolute: the base changes nothing.
            // An address that cannot be asked for is the box's to show as
            // broken.
            if (source.text && PageView_LoadImageUrl(pv, base, source.text, source.length, 0))
                result = WML_STEP_WAIT;
        }
        void *next = Node_FirstChild(tree, node);
        // A node without children leads to its next sibling, or to that of the nearest ancestor
        // that has one. With two paragraphs holding an image each, the first image has no sibling,
        // so the climb reaches its paragraph and moves to the second. Reaching the card ends the
        // walk, which keeps it out of the other cards.
        while (!next && node && node != deck->card) {
            next = Node_Next(tree, node);
            if (!next)
                node = Node_Parent(tree, node);
        }
        node = node == deck->card ? nullptr : next;
    }
    return result;
}
