// form_controls.cpp: the form tree of a page view and its control records:
// making, linking, removing, describing, measuring and hiding controls.
// Values and commands are in form_values.cpp.
#include "engine/viewer/form_controls.h"

#include "engine/base/charset.h"
#include "engine/base/handle_heap.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_request.h"
#include "engine/core/page_modules.h"
#include "engine/core/page_view.h"
#include "engine/core/session_history.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/element_geometry.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/page_document.h"
#include "engine/viewer/form_internal.h"
#include "engine/viewer/viewer.h"

// Attribute decoding contexts of control texts: button-like values, other
// values, names.
enum : int32_t { DECODE_BUTTON_VALUE = 2, DECODE_OTHER_VALUE = 3, DECODE_NAME = 4 };

// ---- Shared helpers

DisplayRecord *Form_Display(PageView *view)
{
    // A view without a frame, or a frame without a window, gives null, which callers here read as
    // a display that offers nothing. A non-null result therefore proves that view->frame is set.
    DocumentFrame *frame = view ? view->frame : nullptr;
    return frame && frame->window ? frame->window->display_record : nullptr;
}

// The result 0 covers a missing widget, a missing display and an empty slot as well as a refusal,
// so a caller cannot tell these apart.
int Form_Send(PageView *view, void *widget, ControlMessage *message)
{
    DisplayRecord *d = Form_Display(view);
    return widget && d && d->set_control_property ? d->set_control_property(widget, message) : 0;
}

// The answer comes back in the message's own words. They mean something only after a non-zero
// result, which is why measure tests the result before it reads them.
int Form_Ask(PageView *view, void *widget, ControlMessage *message)
{
    DisplayRecord *d = Form_Display(view);
    return widget && d && d->get_control_property ? d->get_control_property(widget, message) : 0;
}

// A null text or a negative length gives an empty string, so a null result is left to mean that
// memory ran out. Callers that must tell "not given" from "empty" have to test the text before
// they call. Longer texts are cut at FORM_TEXT_LIMIT.
HandleString Form_Text(const char *text, int32_t length)
{
    if (!text || length < 0)
        length = 0;
    if (length > FORM_TEXT_LIMIT)
        length = FORM_TEXT_LIMIT;
    return HStr_Create(length ? text : "", length);
}

// Takes the address of the field so that it can be nulled after the free. A second call on the
// same field does nothing, and records that were only partly filled can go through the same
// release code.
void Form_Free(HandleString *string)
{
    if (*string) {
        Heap_FreeHandleAndBlock(*string);
        *string = nullptr;
    }
}

// Tells which part of the tail a kind uses. Creation, release and description ask this same
// question, so a kind added here has its strings filled, freed and described together.
bool Form_HasTextTail(int32_t type)
{
    return type == CONTROL_TEXT || type == CONTROL_PASSWORD || type == CONTROL_FILE || type == CONTROL_HIDDEN ||
           type == CONTROL_TEXT_AREA;
}

bool Form_IsOptionKind(int32_t type) { return type == CONTROL_OPTION || type == CONTROL_OPTION_GROUP; }

void Form_PostWidgetError(PageView *view)
{

    DocumentFrame *frame = view ? view->frame : nullptr;
    if (frame && frame->window && frame->window->context)
        (void)Request_PostError(frame->window->context, FORM_ERROR_NO_PLACE, FORM_ERROR_NO_WIDGET, nullptr, nullptr,
                                nullptr, 0);
}

// The parent, child and sibling links sit in the heap's header of the node and not in the record,
// so forms and controls are walked alike. The node must come from this view's heap.
NodeHeader *Form_Links(PageView *view, void *node) { return NodeHeap_Header(&view->heap, node); }

// ---- The tree

void *FormTree_Root(PageView *view)
{
    // The root is the first node of the view's control page list. Before the heap has its page
    // handles there is no list to read, and callers must take null as "no tree yet".
    return view && view->heap.pages.handles ? PageList_First(view, view->controls) : nullptr;
}
void *FormTree_First(PageView *view, void *node) { return node ? Form_Links(view, node)->first_child : nullptr; }
void *FormTree_Next(PageView *view, void *node) { return node ? Form_Links(view, node)->next : nullptr; }

namespace {

// Frees what a control holds, its widget included.
void release_control(PageView *view, FormControlRecord *c)
{
    int32_t type = c->common.kind;
    // An option or group carries its select's widget pointer without owning it. Releasing it here
    // would release the select's widget once for every option, so the select alone does that.
    if (c->common.widget && !Form_IsOptionKind(type))
        FormControl_ReleaseWidget(view, c);
    Form_Free(&c->common.value);
    Form_Free(&c->default_value);
    Form_Free(&c->name);
    if (Form_HasTextTail(type)) {
        Form_Free(&c->tail.text.synced);
        Form_Free(&c->tail.text.format);
        Form_Free(&c->tail.text.accept);
    } else if (Form_IsOptionKind(type)) {
        Form_Free(&c->tail.option.label);
        Form_Free(&c->tail.option.text);
    }
    c->common.widget = nullptr;
}

// Gives back the references to action and target that Form_Create took, and frees the form's own
// copies of the strings. The node itself stays in the heap.
void release_form(FormRecord *f)
{
    PageView_DropAtom(&f->action);
    PageView_DropAtom(&f->target);
    Form_Free(&f->name);
    Form_Free(&f->id);
    Form_Free(&f->accept);
}

// The tree below a node in document order, with a bound on its depth (a
// form, a select, a group, an option).
enum { TREE_DEPTH_LIMIT = 4 };
void release_below(PageView *view, void *node, int depth)
{
    // Children are released before their parent. Only the contents go, and the nodes stay linked,
    // so reading the next sibling after a release still works. With the root at depth 0, a form is
    // at 1, a select at 2, a group at 3 and an option at 4, where the descent ends.
    for (void *n = FormTree_First(view, node); n; n = FormTree_Next(view, n)) {
        if (depth < TREE_DEPTH_LIMIT)
            release_below(view, n, depth + 1);
        if (FormTree_IsForm(n))
            release_form((FormRecord *)n);
        else
            release_control(view, (FormControlRecord *)n);
    }
}

// The number of the root's last form, 0 with none: a walk back over the
// controls since that form (each control is passed by one new form at most).
// The look-ups by number start again from the first (form_slots.cpp).
void forget_seeks(PageView *view)
{
    // These remembered places point into one tree. They are dropped together when the root changes
    // or is released, since a later look-up would otherwise go on from a node of the old tree.
    view->form_seek_form = nullptr;
    view->form_seek_control = nullptr;
    view->form_seek_option = nullptr;
}

int32_t last_form_number(PageView *view, void *root)
{
    void *first = FormTree_First(view, root);
    if (!first)
        return 0;
    // The siblings form a ring backwards: the first child's prev is the last child. The walk
    // starts there and ends once it has looked at the first. With form 1 followed by two controls
    // it passes both controls and returns 1.
    for (void *n = Form_Links(view, first)->prev;; n = Form_Links(view, n)->prev) {
        if (FormTree_IsForm(n))
            return ((FormRecord *)n)->number;
        if (n == first)
            return 0;
    }
}

}  // namespace

// Frees what the nodes hold and leaves the node memory to the heap. Forgetting form_root makes
// own_root count afresh for the next tree, even if that should start at the same address.
void FormTree_Release(PageView *view, void *root)
{
    if (view && root)
        release_below(view, root, 0);
    if (view && view->form_root == root) {
        view->form_root = nullptr;
        forget_seeks(view);
    }
}

namespace {

// A select's options against a count in tree order.
bool options_check(PageView *view, FormControlRecord *select)
{
    // A group takes no index of its own, and its options carry on the select's count. An option, a
    // group of two and another option are expected to read 0, 1, 2 and 3.
    int32_t index = 0;
    bool ok = true;
    for (void *n = FormTree_First(view, select); n; n = FormTree_Next(view, n)) {
        auto *c = (FormControlRecord *)n;
        if (c->common.kind == CONTROL_OPTION_GROUP)
            for (void *o = FormTree_First(view, c); o; o = FormTree_Next(view, o))
                ok = ok && FormControl_OptionIndex(view, (FormControlRecord *)o) == index++;
        else
            ok = ok && FormControl_OptionIndex(view, c) == index++;
    }
    return ok;
}

}  // namespace

bool FormTree_Check(PageView *view)
{
    void *root = FormTree_Root(view);
    // While the numbers are marked stale, positions and control counts may differ from the tree
    // and are not compared. Form numbers and option indexes are checked even then, because they
    // are not covered by that mark.
    bool stale = view->form_numbers_stale != 0;
    auto control_ok = [view, stale](void *node, int32_t position) {
        auto *c = (FormControlRecord *)node;
        return (stale || c->position == position) && (c->common.kind != CONTROL_SELECT || options_check(view, c));
    };
    int32_t forms = 0, loose = 0;
    bool ok = true;
    for (void *n = FormTree_First(view, root); n; n = FormTree_Next(view, n)) {
        if (!FormTree_IsForm(n)) {
            // The call stands to the left of the && so that the counter advances after an earlier
            // mismatch too. The other way round, the later controls would be checked against wrong
            // positions.
            ok = control_ok(n, loose++) && ok;
            continue;
        }
        auto *form = (FormRecord *)n;
        ok = form->number == ++forms && ok;
        int32_t position = 0;
        for (void *c = FormTree_First(view, n); c; c = FormTree_Next(view, c))
            ok = control_ok(c, position++) && ok;
        ok = (stale || form->control_count == position) && ok;
    }
    // The loose count belongs to the root the view last took on. When form_root is another node,
    // own_root has not yet counted this tree, so there is nothing to compare.
    return (stale || view->form_root != root || view->form_loose_controls == loose) && ok;
}

FormRecord *Form_Create(PageView *view, const FormRecord *prepared)
{
    void *root = FormTree_Root(view);
    if (!root)
        return nullptr;
    auto *f = (FormRecord *)NodeHeap_NewNode(&view->heap, (int32_t)sizeof(FormRecord));
    if (!f)
        return nullptr;
    *f = *prepared;
    f->kind = FORM_NODE_KIND;
    // The struct copy has just brought in the caller's string handles. They are cleared before the
    // duplicates are made, so the failure path frees this form's copies and leaves the prepared
    // record's strings alone.
    f->name = f->id = f->accept = nullptr;
    bool ok = (!prepared->name || (f->name = HStr_Duplicate(prepared->name))) &&
              (!prepared->id || (f->id = HStr_Duplicate(prepared->id))) &&
              (!prepared->accept || (f->accept = HStr_Duplicate(prepared->accept)));
    if (!ok) {
        Form_Free(&f->name);
        Form_Free(&f->id);
        Form_Free(&f->accept);
        NodeHeap_FreeSubtree(&view->heap, f);
        return nullptr;
    }
    // The references are taken after the last step that can fail. The failure path above therefore
    // has none to drop, and release_form later gives back exactly one for each.
    if (f->action)
        Atom_AddRef(f->action, 1);
    if (f->target)
        Atom_AddRef(f->target, 1);
    // The number is read from the tree before the form is linked, or the walk would meet the new
    // form itself. As the form is appended last, the forms stay numbered in tree order and no
    // renumbering is needed.
    f->number = last_form_number(view, root) + 1;
    f->control_count = 0;
    NodeHeap_InsertBefore(&view->heap, root, nullptr, f);
    return f;
}

// ---- Making controls

void FormControl_InitRecord(FormControlInit *init, void *element, int32_t charset)
{
    *init = FormControlInit{};
    // The record has just been cleared, so texts the caller does not set stay null. The functions
    // that make controls read null as "not given", which differs from an empty text.
    init->element = element;
    init->charset = charset;
    init->max_length = -1;
    init->background = CONTROL_COLOUR_UNSET;
    init->direction = CONTROL_DIRECTION_LTR;
    init->bidi = CONTROL_BIDI_NORMAL;
}

namespace {

// A value text with its character references decoded in the control's
// charset; a text that does not decode is kept as it is. Null out of memory.
HandleString decoded_text(const char *text, int32_t length, int32_t charset, int32_t context)
{
    // The limit applies to the text before its references are decoded. An empty text skips the
    // decoder and comes out of Form_Text as an empty string.
    if (length > FORM_TEXT_LIMIT)
        length = FORM_TEXT_LIMIT;
    if (length > 0) {
        auto decoded = (HandleString)Attr_DecodeValue(text, length, nullptr, charset, charset, context,
                                                      ATTR_DECODE_STRING);
        if (decoded)
            return decoded;
    }
    return Form_Text(text, length);
}

// Closes the gaps in place and then cuts the tail: "a\nb\n" has length 4, keeps 2 bytes and loses
// the 2 from offset 2. The block is unlocked before HStr_Delete, which may change it.
void drop_line_feeds(HandleString s)
{
    auto *p = (char *)Heap_Lock(s);
    int32_t n = HStr_Length(s), kept = 0;
    for (int32_t i = 0; i < n; i++)
        if (p[i] != '\n')
            p[kept++] = p[i];
    Heap_Unlock(s);
    if (kept < n)
        (void)HStr_Delete(s, kept, n - kept);
}

// A text or password value without its line feeds, decoded. Null out of memory.
HandleString one_line_text(const char *text, int32_t length, int32_t charset)
{
    HandleString raw = Form_Text(text, length);
    if (!raw)
        return nullptr;
    drop_line_feeds(raw);
    int32_t n = HStr_Length(raw);
    HandleString decoded = nullptr;
    if (n > 0) {
        const char *bytes = (const char *)Heap_Lock(raw);
        decoded = (HandleString)Attr_DecodeValue(bytes, n, nullptr, charset, charset, DECODE_BUTTON_VALUE,
                                                 ATTR_DECODE_STRING);
        Heap_Unlock(raw);
    }
    // An empty text, or one the decoder gives nothing for, is returned as the raw copy. Otherwise
    // the raw copy is freed here, so the caller owns exactly one string either way.
    if (!decoded)
        return raw;
    Form_Free(&raw);
    return decoded;
}

// The default label of a submit or reset button in the value charset: the
// page's words when the page itself is in a Japanese-family charset (the
// tree holds its text converted, so the value charset alone does not tell).
HandleString default_label(PageView *view, int32_t type, int32_t charset)
{
    DocumentFrame *frame = view->frame;
    // Without a current document the value charset stands in for the page's. The test below then
    // finds the two equal and asks for the label in that charset directly.
    int32_t page = frame && frame->documents.current ? frame->documents.current->tree.source_charset : charset;
    if (page == charset || page < 0 || page >= CHARSET_COUNT || Charset_FamilyOf(page) != FAMILY_JAPANESE)
        return FormControl_DefaultButtonLabel(view, type, charset);
    HandleString label = FormControl_DefaultButtonLabel(view, type, page);
    if (!label)
        return nullptr;
    char converted[64];
    // The range points into the label's own block, so the block stays locked until the conversion
    // has read it. It is unlocked before HStr_Set writes the new bytes into the same string.
    CharsetRange range = {(const char *)Heap_Lock(label), HStr_Length(label)};
    int32_t n = Charset_Convert(converted, &range, charset, page);
    Heap_Unlock(label);
    if (n > 0 && n <= (int32_t)sizeof converted && !HStr_Set(label, converted, n)) {
        Heap_FreeHandleAndBlock(label);
        return nullptr;
    }
    return label;
}

// The value of a new control (step 3 of its making); *failed on memory.
HandleString initial_value(PageView *view, const FormControlInit *init, bool *failed)
{
    int32_t type = init->type;
    HandleString value = nullptr;
    // The page cannot preset the name of a file: a value in the markup is ignored, and the null
    // result is not counted as a failure.
    if (type == CONTROL_FILE)
        return nullptr;
    if (init->value) {
        bool button_like = type == CONTROL_TEXT || type == CONTROL_PASSWORD || type == CONTROL_SUBMIT ||
                           type == CONTROL_RESET || type == CONTROL_BUTTON;
        bool one_line = type == CONTROL_TEXT || type == CONTROL_PASSWORD;
        // A one-line value loses its line feeds before the decoding would
        // turn them into spaces, and those its references make after it.
        value = one_line ? one_line_text(init->value, init->value_length, init->charset)
                         : decoded_text(init->value, init->value_length, init->charset,
                                        button_like ? DECODE_BUTTON_VALUE : DECODE_OTHER_VALUE);
        if (value && one_line)
            drop_line_feeds(value);
    } else if (type == CONTROL_SUBMIT || type == CONTROL_RESET) {
        value = default_label(view, type, init->charset);
    } else if (type == CONTROL_CHECKBOX || type == CONTROL_RADIO) {
        // A checkbox or radio button without a value attribute submits the customary "on".
        value = HStr_Create("on", 2);
    } else {
        // Null with *failed untouched means that the control simply has no value, as with a text
        // field whose element gives none. FormControl_Create relies on this to tell it from lack
        // of memory.
        return nullptr;
    }
    *failed = value == nullptr;
    return value;
}

uint32_t initial_flags(PageView *view, const FormControlInit *init)
{
    // A view with read-only controls marks each new control both read-only and disabled, whatever
    // its element says.
    bool locked = view && (view->flags & VIEW_READ_ONLY_CONTROLS);
    uint32_t flags = 0;
    if (init->read_only || locked)
        flags |= CONTROL_READ_ONLY;
    if (init->disabled || locked)
        flags |= CONTROL_DISABLED;
    // The default bit keeps the state the page gave, apart from the current bit, which may change
    // later. A new control starts with the two equal.
    if (init->checked)
        flags |= CONTROL_CHECKED | CONTROL_DEFAULT_CHECKED;
    if (init->multiple)
        flags |= CONTROL_MULTIPLE;
    if (init->required)
        flags |= CONTROL_REQUIRED;
    return flags;
}

// Makes a record that is not yet linked into the tree. The form pointer is set here, but the
// control gets its place and its position from FormControl_Insert.
FormControlRecord *new_record(PageView *view, const FormControlInit *init, int32_t type)
{
    if (!view || !view->heap.pages.handles)
        return nullptr;
    auto *c = (FormControlRecord *)NodeHeap_NewNode(&view->heap, (int32_t)sizeof(FormControlRecord));
    if (!c)
        return nullptr;
    c->common.kind = type;
    c->common.companion = init->charset;
    c->common.colour = init->colour;
    c->common.background = init->background;
    c->common.font = init->font;
    // The size -1 stands for "not measured yet". The first real measurement differs from it, so
    // measure reports a change even for a widget of size 0 by 0.
    for (int32_t &s : c->common.size)
        s = -1;
    c->element = init->element;
    c->form = init->form;
    return c;
}

// Also serves records whose making failed halfway: strings that were not reached are null and are
// skipped, and no widget of their own exists yet.
void free_record(PageView *view, FormControlRecord *c)
{
    release_control(view, c);
    NodeHeap_FreeSubtree(&view->heap, c);
}

}  // namespace

FormControlRecord *FormControl_Create(PageView *view, const FormControlInit *init)
{
    int32_t type = init->type;
    // Options and groups are refused here because they need a select and have makers of their own.
    // The test depends on the order of the kinds from CONTROL_TEXT to CONTROL_SELECT.
    if (type < CONTROL_TEXT || type > CONTROL_SELECT)
        return nullptr;
    FormControlRecord *c = new_record(view, init, type);
    if (!c)
        return nullptr;
    // Once this is set, the later allocations are skipped and the code runs on to the single
    // clean-up below, which frees whatever had been made by then.
    bool failed = false;
    if (init->name && !(c->name = decoded_text(init->name, init->name_length, init->charset, DECODE_NAME)))
        failed = true;
    if (!failed)
        c->common.value = initial_value(view, init, &failed);
    // The default is a separate copy, so a change to the current value leaves the page's original
    // one intact. Each string is freed on its own in release_control.
    if (!failed && c->common.value && !(c->default_value = HStr_Duplicate(c->common.value)))
        failed = true;
    if (Form_HasTextTail(type)) {
        TextTail &t = c->tail.text;
        if (!failed && type == CONTROL_FILE && init->accept && !(t.accept = Form_Text(init->accept, init->accept_length)))
            failed = true;
        if (!failed && init->format && !(t.format = Form_Text(init->format, init->format_length)))
            failed = true;
        t.size = init->size;
        t.max_length = init->max_length;
        if (type == CONTROL_TEXT_AREA) {
            t.rows = init->rows;
            t.cols = init->cols;
        }
    } else if (type == CONTROL_SELECT) {
        // A size of 0 is stored as it is and means that none was given. FormControl_Describe picks
        // the number of rows when the widget is described.
        c->tail.select.size = init->size;
    }
    if (failed) {
        free_record(view, c);
        return nullptr;
    }
    c->common.flags = initial_flags(view, init);
    return c;
}

FormControlRecord *FormControl_NewOption(PageView *view, const FormControlInit *init)
{
    FormControlRecord *c = new_record(view, init, CONTROL_OPTION);
    if (!c)
        return nullptr;
    OptionTail &o = c->tail.option;
    // The steps run in order and stop at the first failure. Label and value stay null when the
    // element has none, but the text is made even when it is empty, so a finished option has a
    // text string.
    bool ok = (!init->label || (o.label = Form_Text(init->label, init->label_length))) &&
              (!init->value || (c->common.value = Form_Text(init->value, init->value_length))) &&
              (!c->common.value || (c->default_value = HStr_Duplicate(c->common.value))) &&
              (o.text = Form_Text(init->option_text, init->option_text_length));
    if (!ok) {
        free_record(view, c);
        return nullptr;
    }
    o.select = init->parent_control;
    o.group = init->option_group;
    // The option has no index until it is linked. FormControl_Insert gives it its place, and
    // relink then passes it to Form_OptionJoined.
    o.index = -1;
    // This pointer is borrowed from the select. It is null when the select's widget does not exist
    // yet, and it must not be released through the option.
    c->common.widget = o.select ? o.select->common.widget : nullptr;
    c->common.flags = (init->disabled ? CONTROL_DISABLED : 0) |
                      (init->selected ? CONTROL_SELECTED | CONTROL_DEFAULT_SELECTED : 0);
    return c;
}

FormControlRecord *FormControl_NewOptGroup(PageView *view, const FormControlInit *init)
{
    FormControlRecord *c = new_record(view, init, CONTROL_OPTION_GROUP);
    if (!c)
        return nullptr;
    // A group carries a label but no value, text or selected state. Its widget pointer is the
    // select's, as with an option.
    OptionTail &o = c->tail.option;
    if (init->label && !(o.label = Form_Text(init->label, init->label_length))) {
        free_record(view, c);
        return nullptr;
    }
    o.select = init->parent_control;
    o.group = init->option_group;
    o.index = -1;
    c->common.widget = o.select ? o.select->common.widget : nullptr;
    c->common.flags = init->disabled ? CONTROL_DISABLED : 0;
    return c;
}

void FormControl_Update(PageView *, FormControlRecord *control, const FormControlInit *init)
{
    // Takes over what may change when an element is met again: the form, the colours and, for
    // options, their owners. Name, value and flags are kept, and the place in the tree changes
    // only through FormControl_Insert.
    control->form = init->form;
    control->common.colour = init->colour;
    control->common.background = init->background;
    if (Form_IsOptionKind(control->common.kind)) {
        // Options and groups have no widget of their own to send a font
        // to: the select's widget reads theirs from their description.
        control->common.font = init->font;
        control->tail.option.select = init->parent_control;
        control->tail.option.group = init->option_group;
        // The new select may have another widget than the old one, so the borrowed pointer must
        // follow the select.
        control->common.widget = init->parent_control ? init->parent_control->common.widget : nullptr;
    }
}

HandleString FormControl_DefaultButtonLabel(PageView *view, int32_t type, int32_t charset)
{
    DisplayRecord *d = Form_Display(view);
    char *text = nullptr;
    int32_t length = 0;
    // The display's own words come first, and they count only when the call succeeds and gives a
    // text. Reading view->frame needs no test here, because a display was found through it.
    if (d && d->get_button_label && d->get_button_label(view->frame->view_context, type, (uint32_t)charset, &text,
                                                         &length) &&
        text)
        return Form_Text(text, length);
    if (charset >= 0 && charset < CHARSET_COUNT && Charset_FamilyOf(charset) == FAMILY_JAPANESE) {
        // U+30EA U+30BB U+30C3 U+30C8 and U+9001 U+4FE1 in UTF-16BE.
        static const char reset[] = "\x30\xea\x30\xbb\x30\xc3\x30\xc8", submit[] = "\x90\x01\x4f\xe1";
        // The lengths are given by hand, since UTF-16 text cannot be measured by a terminating
        // zero byte. Four characters make 8 bytes and two make 4.
        CharsetRange range = {type == CONTROL_RESET ? reset : submit, type == CONTROL_RESET ? 8 : 4};
        char converted[32];
        int32_t n = Charset_Convert(converted, &range, charset, CHARSET_UTF16BE);
        if (n > 0 && n <= (int32_t)sizeof converted)
            return Form_Text(converted, n);
    }
    // The last resort is plain English. A type other than reset gets the submit label.
    return type == CONTROL_RESET ? HStr_Create("Reset", 5) : HStr_Create("Submit", 6);
}

// ---- Linking

namespace {

// Whether the node's children are numbered by position: the root's and a form's.
bool numbers_children(void *node, void *root) { return node && (node == root || FormTree_IsForm(node)); }

// The control before node among its siblings, forms passed over; or null.
FormControlRecord *previous_control(PageView *view, void *node)
{
    void *first = FormTree_First(view, Form_Links(view, node)->parent);
    // The first child's prev leads round to the last child, so the walk must stop at the first.
    // Without that test a control at the front would be told that the last one comes before it.
    for (void *n = node; n != first;) {
        n = Form_Links(view, n)->prev;
        if (!FormTree_IsForm(n))
            return (FormControlRecord *)n;
    }
    return nullptr;
}

// The view's words for the root (counted afresh for a new root).
void own_root(PageView *view, void *root)
{
    if (view->form_root == root)
        return;
    view->form_root = root;
    forget_seeks(view);
    // The loose controls are counted at once instead of being left to the renumbering, because
    // control_leaving and control_joined adjust this count before any renumbering takes place.
    view->form_loose_controls = 0;
    for (void *n = FormTree_First(view, root); n; n = FormTree_Next(view, n))
        view->form_loose_controls += FormTree_IsForm(n) ? 0 : 1;
    view->form_numbers_stale = 1;
}

// The parent must be the root or a form. Callers make sure of that with numbers_children, since
// any other node would be read here as a form record.
int32_t *control_count(PageView *view, void *parent, void *root)
{
    return parent == root ? &view->form_loose_controls : &((FormRecord *)parent)->control_count;
}

// A control about to leave the root or a form: the positions go stale
// unless it was the last control.
void control_leaving(PageView *view, void *parent, void *root, FormControlRecord *control)
{
    // Must run before the node is unlinked, while its position still refers to this parent. Of
    // three controls, the one at position 2 leaves without effect on the others, while the one at
    // 0 leaves two that are numbered one too high.
    int32_t *count = control_count(view, parent, root);
    if (control->position != *count - 1)
        view->form_numbers_stale = 1;
    (*count)--;
}

// A control that joined the root or a form follows the control before
// it (the last child is the last control); the positions go stale unless
// it came after the last control.
void control_joined(PageView *view, void *parent, void *root, FormControlRecord *control)
{
    // Must run after the node is linked, because it reads the new siblings.
    int32_t count = ++*control_count(view, parent, root);
    if (!FormTree_Next(view, control)) {
        control->position = count - 1;
        return;
    }
    // With controls at 0, 1 and 2, one put in before position 1 follows position 0 and gets 1. The
    // count is now 4, and as 1 is not 3 the later ones are stale. A control followed only by forms
    // is still the last control and leaves the numbers valid.
    FormControlRecord *before = previous_control(view, control);
    control->position = before ? before->position + 1 : 0;
    if (control->position != count - 1)
        view->form_numbers_stale = 1;
}

// Every form and control numbered, and the controls counted, again in one
// walk of the tree.
void number_all(PageView *view, void *root)
{
    // Forms count from 1, since 0 stands for the controls outside forms. Positions start from 0
    // again in each form. Options are not visited, as their indexes are kept per select.
    int32_t forms = 0, loose = 0;
    for (void *n = FormTree_First(view, root); n; n = FormTree_Next(view, n)) {
        if (!FormTree_IsForm(n)) {
            ((FormControlRecord *)n)->position = loose++;
            continue;
        }
        auto *form = (FormRecord *)n;
        form->number = ++forms;
        form->control_count = 0;
        for (void *c = FormTree_First(view, n); c; c = FormTree_Next(view, c))
            ((FormControlRecord *)c)->position = form->control_count++;
    }
    view->form_loose_controls = loose;
    view->form_numbers_stale = 0;
}

}  // namespace

// Code that reads positions or control counts must come through here first. Linking and removing
// merely mark the numbers stale, so a long run of insertions costs one walk at the next reading
// and not one walk each.
void *Form_NumberedRoot(PageView *view)
{
    void *root = FormTree_Root(view);
    if (!root)
        return nullptr;
    own_root(view, root);
    if (view->form_numbers_stale)
        number_all(view, root);
    return root;
}

namespace {

// The form's number and the control's position in it (an option: its
// select's): the numbering of the history's form states, form 0 the
// controls outside any form.
bool history_numbers(PageView *view, FormControlRecord *control, int32_t *form, int32_t *index)
{
    // An option is found in the history through its select, and its index within the select is
    // passed separately.
    FormControlRecord *counted = control->common.kind == CONTROL_OPTION ? control->tail.option.select : control;
    void *root = FormTree_Root(view);
    // A control that is not directly below the root or a form has no position, so no number is
    // given out for it.
    if (!counted || !numbers_children(Form_Links(view, counted)->parent, root))
        return false;
    Form_NumberedRoot(view);
    *form = counted->form ? counted->form->number : 0;
    *index = counted->position;
    return true;
}

// Links the node under parent before reference (null: last), keeping
// the numbers: the positions under the root and the forms, the option
// indexes of the select it leaves and of the one it joins.
void relink(PageView *view, FormControlRecord *node, void *parent, void *reference, void *root)
{
    bool option_kind = Form_IsOptionKind(node->common.kind);
    // The old parent and select are looked up before the move, because the node's links lead to
    // the new place afterwards.
    void *old_parent = Form_Links(view, node)->parent;
    FormControlRecord *old_select = old_parent && option_kind ? Form_SelectAbove(view, node) : nullptr;
    bool number_old = old_select && Form_OptionLeaving(view, old_select, node);
    // The view's counts must belong to this root before one is lowered or raised. Leaving is
    // recorded before the move and joining after it, as the first needs the old position and the
    // second the new siblings.
    own_root(view, root);
    if (numbers_children(old_parent, root))
        control_leaving(view, old_parent, root, node);
    NodeHeap_InsertBefore(&view->heap, parent, reference, node);
    // The old select is renumbered after the move, when the option no longer stands among its
    // children and cannot be counted there.
    if (number_old)
        Form_NumberOptions(view, old_select);
    if (numbers_children(parent, root))
        control_joined(view, parent, root, node);
    if (FormControlRecord *select = option_kind ? Form_SelectAbove(view, node) : nullptr)
        Form_OptionJoined(view, select, node);
}

// The state the history keeps for the control, applied (flag CONTROL_RESTORED).
void restore_from_history(PageView *view, FormControlRecord *control)
{
    DocumentFrame *frame = view->frame;
    int32_t type = control->common.kind;
    // A file control's name comes only from its own widget.
    if (!frame || !frame->window || type == CONTROL_FILE || type == CONTROL_OPTION_GROUP ||
        (view->registry && (view->registry->flag_word & REGISTRY_VALUE_145_OFF)))
        return;
    // Asked first because history_numbers may have to renumber the whole tree, which is wasted
    // when the history holds nothing for this frame.
    if (!History_HasFormState(&frame->window->history, frame))
        return;
    int32_t form = 0, index = 0;
    if (!history_numbers(view, control, &form, &index))
        return;
    // The index -1 tells the history that the state belongs to the control itself and not to one
    // of its options.
    int32_t option = type == CONTROL_OPTION ? FormControl_OptionIndex(view, control) : -1;
    if (History_RestoreFormControl(&frame->window->history, frame, &control->common, form, index, option))
        control->common.flags |= CONTROL_RESTORED;
}

// Adds an option or group to its select's widget.
void add_to_widget(PageView *view, FormControlRecord *control, const OptionPosition *position)
{
    // A select without a widget has no list to fill. The option then lives in the tree alone,
    // which is not an error.
    FormControlRecord *select = control->tail.option.select;
    DisplayRecord *d = Form_Display(view);
    if (!select || !select->common.widget || !d)
        return;
    control->common.widget = select->common.widget;
    ControlDescription description;
    FormControl_Describe(view, control, nullptr, &description);
    // Options have no style of their own: the list measures and draws
    // their text in the select's font.
    if (!description.words[DESCRIBE_FONT])
        description.words[DESCRIBE_FONT] = (intptr_t)select->common.font;
    int ok;
    if (control->common.kind == CONTROL_OPTION) {
        ok = d->add_option && d->add_option(select->common.widget, description.words, (void *)position);
    } else {
        void *handle = nullptr;
        ok = d->add_option_group &&
             d->add_option_group(select->common.widget, description.words, (void *)position, &handle);
        // The display's handle for the group is kept because later insertions and the group's
        // removal must name it. A refused group stores null, and those calls then leave it out.
        control->tail.option.group_handle = ok ? handle : nullptr;
    }
    if (!ok)
        Form_PostWidgetError(view);
}

}  // namespace

void FormControl_Insert(PageView *view, FormControlRecord *control, const FormControlInit *init, int is_new)
{
    void *root = FormTree_Root(view);
    if (!root)
        return;
    int32_t type = control->common.kind;
    // Without a form the control goes directly below the root. Options and groups replace this
    // choice below.
    void *parent = init->form ? (void *)init->form : root;
    OptionPosition position = {nullptr, nullptr, nullptr, -1, 0};
    if (Form_IsOptionKind(type)) {
        FormControlRecord *select = init->parent_control;
        // An option goes into its group if it has one and otherwise into its select. A group goes
        // below the select even when an enclosing group is given, so groups do not nest.
        parent = type == CONTROL_OPTION && init->option_group ? (void *)init->option_group : (void *)select;
        if (!parent)
            parent = root;
        // The position is worked out before the new node is linked, so the index is the one the
        // following option has at that moment and the display can insert at it.
        FormControl_OptionPosition(view, init->insert_before, parent, select, &position);
    }
    void *reference = init->insert_before;
    // A control cannot be placed before itself. Its next sibling marks the same spot, and the test
    // further down then finds that nothing has to move.
    if (reference == control)
        reference = FormTree_Next(view, control);
    // A reference below another parent cannot fix a place here, so the control is appended as the
    // last child.
    if (reference && Form_Links(view, reference)->parent != parent)
        reference = nullptr;
    void *old_parent = Form_Links(view, control)->parent;
    // FormControl_Remove takes an option off its select's count and parks it below the root. An
    // option found there, or not linked at all, is counted again now, while one already standing
    // in a select or group is not counted twice.
    bool was_counted = type == CONTROL_OPTION && control->tail.option.select && old_parent && old_parent != root;
    if (type == CONTROL_OPTION && control->tail.option.select && !was_counted)
        control->tail.option.select->tail.select.option_count++;
    // An element opened again where its control already stands leaves it.
    if (!old_parent || old_parent != parent || FormTree_Next(view, control) != reference)
        relink(view, control, parent, reference, root);
    // The history finds a control by its position, so this has to follow the linking. It comes
    // before the option is added to the widget so that the description carries the restored state.
    if (is_new)
        restore_from_history(view, control);
    if (Form_IsOptionKind(type) && is_new)
        add_to_widget(view, control, &position);
}

void FormControl_OptionPosition(PageView *view, void *reference, void *parent, FormControlRecord *select,
                                OptionPosition *out)
{
    *out = {nullptr, nullptr, nullptr, -1, 0};
    // Without a reference the option goes last, and the defaults say so: no following option and
    // index -1.
    if (!reference || !select)
        return;
    NodeWalkCursor cursor;
    if (!NodeHeap_StartCursor(&view->heap, reference, &cursor))
        return;
    bool left_parent = false;
    // The walk goes on in document order, past the end of a group if need be, until it enters an
    // option. The step count bounds it on a very large tree.
    for (int32_t steps = 0; steps < FORM_TEXT_LIMIT; steps++) {
        void *n;
        int entering;
        NodeHeap_WalkNext(&cursor, &view->heap, &n, &entering);
        if (!n)
            return;
        if (!entering) {
            // Leaving the select means that no option follows in it, so the index stays -1.
            if (n == select)
                return;
            // From here on, an option that is found follows the parent and is not inside it. The
            // display needs this to tell the end of a group from the start of what comes after it.
            if (n == parent)
                left_parent = true;
            continue;
        }
        if (FormTree_IsForm(n))
            continue;
        auto *c = (FormControlRecord *)n;
        if (c->common.kind == CONTROL_OPTION) {
            // In a select with X at 0 and a group holding A at 1 and B at 2, inserting before the
            // group finds A: the index is 1, and inside is 1 because the parent, the select, was
            // not left.
            out->next_option = c;
            out->index = FormControl_OptionIndex(view, c);
            out->inside = left_parent ? 0 : 1;
            return;
        }
        // Notes the first group entered before an option is found, provided the display has given
        // it a handle. Once the parent has been left, groups no longer matter.
        if (c->common.kind == CONTROL_OPTION_GROUP && !left_parent && !out->group && c->tail.option.group_handle) {
            out->group = c;
            out->group_handle = c->tail.option.group_handle;
        }
    }
}

// Takes the control out of use without freeing it. The record is parked as the last child of the
// root, from where FormControl_Insert can link it again.
void FormControl_Remove(PageView *view, FormControlRecord *control)
{
    void *root = FormTree_Root(view);
    if (!root)
        return;
    DisplayRecord *d = Form_Display(view);
    int32_t type = control->common.kind;
    if (Form_IsOptionKind(type)) {
        OptionTail &o = control->tail.option;
        if (type == CONTROL_OPTION && o.select) {
            // The index is read while the option is still linked, and the display is told before
            // the widget pointer is cleared. Both would be lost after the move.
            int32_t index = FormControl_OptionIndex(view, control);
            if (control->common.widget && d && d->remove_option && index >= 0)
                d->remove_option(control->common.widget, control, index);
            if (o.select->tail.select.option_count > 0)
                o.select->tail.select.option_count--;
        } else if (type == CONTROL_OPTION_GROUP && o.group_handle) {
            if (control->common.widget && d && d->remove_option_group)
                d->remove_option_group(control->common.widget, control, o.group_handle);
            o.group_handle = nullptr;
        }
        o.select = o.group = nullptr;
        control->common.widget = nullptr;
    } else {
        // The widget of an ordinary control is hidden and stays with the record, so a control
        // inserted again still has it. It goes when the record is released.
        FormControl_HideNative(view, control);
    }
    // With no form the control counts among the loose ones, which matches its new place below the
    // root.
    control->form = nullptr;
    relink(view, control, root, nullptr, root);
}

// ---- Widgets

void FormControl_Describe(PageView *view, FormControlRecord *control, const FormControlInit *init,
                          ControlDescription *description)
{
    intptr_t *w = description->words;
    // Words that do not apply to the kind must read as 0. add_to_widget depends on this when it
    // tests whether the font is missing.
    for (intptr_t &word : description->words)
        word = 0;
    const FormControl &c = control->common;
    uint32_t flags = c.flags;
    DocumentFrame *frame = view ? view->frame : nullptr;
    w[DESCRIBE_TYPE] = c.kind;
    // Strings go in as the record's own handles, not as copies. The description is good only as
    // long as the control keeps those strings, and its user must not free them.
    w[DESCRIBE_VALUE] = (intptr_t)c.value;
    w[DESCRIBE_CHARSET] = c.companion;
    w[DESCRIBE_PARENT] = frame ? (intptr_t)frame->view_context : 0;
    w[DESCRIBE_HOST_CONTEXT] = frame && frame->window ? (intptr_t)frame->window->host_context : 0;
    // When an init record is given its font wins, even a null one. Without it the font stored in
    // the record is used.
    w[DESCRIBE_FONT] = init ? (intptr_t)init->font : (intptr_t)c.font;
    w[DESCRIBE_CHECKED] = (flags & CONTROL_CHECKED) != 0;
    w[DESCRIBE_MULTIPLE] = (flags & CONTROL_MULTIPLE) != 0;
    w[DESCRIBE_SELECTED] = (flags & CONTROL_SELECTED) != 0;
    w[DESCRIBE_DISABLED] = (flags & CONTROL_DISABLED) != 0;
    w[DESCRIBE_READ_ONLY] = (flags & CONTROL_READ_ONLY) != 0;
    w[DESCRIBE_CONTROL] = (intptr_t)control;
    w[DESCRIBE_FORM] = (intptr_t)control->form;
    w[DESCRIBE_NAME] = (intptr_t)control->name;
    w[DESCRIBE_INIT_WORD] = init ? init->init_word : 0;
    w[DESCRIBE_REQUIRED] = (flags & CONTROL_REQUIRED) != 0;
    w[DESCRIBE_COLOUR] = c.colour;
    w[DESCRIBE_BACKGROUND] = c.background;
    if (Form_HasTextTail(c.kind)) {
        const TextTail &t = control->tail.text;
        w[DESCRIBE_SIZE] = t.size;
        w[DESCRIBE_MAX_LENGTH] = t.max_length;
        w[DESCRIBE_FORMAT] = (intptr_t)t.format;
        w[DESCRIBE_ACCEPT] = (intptr_t)t.accept;
        if (c.kind == CONTROL_TEXT_AREA) {
            w[DESCRIBE_COLUMNS] = t.cols;
            w[DESCRIBE_ROWS] = t.rows;
        }
    } else if (c.kind == CONTROL_SELECT) {
        const SelectTail &s = control->tail.select;
        // An explicit size wins. With 0 the default depends on whether several options can be
        // selected.
        w[DESCRIBE_SIZE] = s.size ? s.size : (flags & CONTROL_MULTIPLE) ? SELECT_DEFAULT_ROWS_MULTIPLE
                                                                         : SELECT_DEFAULT_ROWS_SINGLE;
        // For a select this word carries the number of options, while a text area uses the same
        // word for its visible rows.
        w[DESCRIBE_ROWS] = s.option_count;
    } else if (Form_IsOptionKind(c.kind)) {
        const OptionTail &o = control->tail.option;
        w[DESCRIBE_LABEL] = (intptr_t)o.label;
        w[DESCRIBE_OPTION_TEXT] = (intptr_t)o.text;
        void *parent = view ? Form_Links(view, control)->parent : nullptr;
        auto *group = (FormControlRecord *)parent;
        // The group is taken from the tree and not from the option's own field. The form test
        // comes first because a form record must not be read as a control.
        if (group && !FormTree_IsForm(group) && group->common.kind == CONTROL_OPTION_GROUP) {
            w[DESCRIBE_GROUP] = (intptr_t)group;
            w[DESCRIBE_GROUP_HANDLE] = (intptr_t)group->tail.option.group_handle;
        }
    }
}

namespace {

// The widget's preferred size into both size pairs: 1 when it changed.
// resize: the widget takes that size until style sets another.
int measure(PageView *view, FormControlRecord *control, const ControlDescription *description, bool resize)
{
    // The first two words are the question and the description, and the widget writes width and
    // height into the third and fourth.
    ControlMessage question = {{CONTROL_MESSAGE_PREFERRED_SIZE, (intptr_t)description->words}};
    // A widget that does not answer leaves the stored sizes untouched and reports no change.
    if (!Form_Ask(view, control->common.widget, &question))
        return 0;
    int32_t *size = control->common.size;
    auto width = (int32_t)question.words[2], height = (int32_t)question.words[3];
    // The comparison must precede the assignment. From -1, -1 an answer of 120 by 20 fills both
    // pairs and returns 1, and the same answer next time returns 0.
    int changed = width != size[0] || height != size[1];
    size[0] = size[2] = width;
    size[1] = size[3] = height;
    if (resize) {
        ControlMessage message = {{CONTROL_MESSAGE_SIZE, width, height}};
        (void)Form_Send(view, control->common.widget, &message);
    }
    return changed;
}

}  // namespace

int FormControl_Measure(PageView *view, FormControlRecord *control, const ControlDescription *description)
{
    return measure(view, control, description, true);
}

// Records the size just as FormControl_Measure does but sends the widget nothing, so a widget
// already laid out keeps the size it has.
int FormControl_MeasureInPlace(PageView *view, FormControlRecord *control, const ControlDescription *description)
{
    return measure(view, control, description, false);
}

int FormControl_CreateWidget(PageView *view, FormControlRecord *control, const FormControlInit *init)
{
    int32_t type = control->common.kind;
    // These kinds have no widget of their own to make. The result 1 means "nothing went wrong" and
    // does not promise that a widget exists.
    if (type == CONTROL_HIDDEN || type == CONTROL_IMAGE || Form_IsOptionKind(type))
        return 1;
    ControlDescription description;
    FormControl_Describe(view, control, init, &description);
    DisplayRecord *d = Form_Display(view);
    // A display without the slot makes no widgets: the control lives on
    // its stored value. One that refuses is an error.
    if (!d || !d->create_control)
        return 1;
    void *widget = d->create_control(description.words);
    if (!widget) {
        Form_PostWidgetError(view);
        // A refused control gets the size 0 in place of -1, so it counts as measured and empty and
        // not as still to be measured.
        for (int32_t &s : control->common.size)
            s = 0;
        return 0;
    }
    // The widget must be stored before the measuring, which sends its messages to the pointer in
    // the record.
    control->common.widget = widget;
    (void)FormControl_Measure(view, control, &description);
    return 1;
}

void FormControl_ReleaseWidget(PageView *view, FormControlRecord *control)
{
    DisplayRecord *d = Form_Display(view);
    void *widget = control->common.widget;
    // The pointer and the flags that describe the widget are cleared before the display is called,
    // so during that call the record no longer refers to a widget on its way out.
    control->common.widget = nullptr;
    control->common.flags &= ~(CONTROL_PLACED | CONTROL_WIDGET_SET_UP);
    if (widget && d && d->release_control)
        d->release_control(view->frame ? view->frame->view_context : nullptr, widget, control->common.kind);
}

void FormControl_HideNative(PageView *view, FormControlRecord *control)
{
    // The mark is cleared even when there is no widget or display. FormControl_HideOffscreen skips
    // controls without it, so a control is not hidden again on each pass.
    control->common.flags &= ~CONTROL_PLACED;
    DisplayRecord *d = Form_Display(view);
    if (control->common.widget && d && d->set_control_visible)
        d->set_control_visible(view->frame ? view->frame->view_context : nullptr, nullptr, control->common.widget,
                               control->common.kind, 0);
}

namespace {

// The layout box of a control's element, or null.
LayoutNode *control_box(FormControlRecord *control)
{
    // An element may have no layout record, and a record may have no box. Either gives null, and
    // the caller then leaves the control as it is.
    auto *element = (ElementNode *)control->element;
    auto *record = element ? (RecordNode *)element->layout : nullptr;
    LayoutNode *box = record && record->record.box ? Box_NodeOf(record->record.box) : nullptr;
    // An inline box stands for a place in a line, and the node laid out there is its item. The
    // item is what gets tested against the visible area.
    if (box && Box_Kind(box) == BOX_KIND_INLINE)
        return ((LayoutInlineBox *)box)->item;
    return box;
}

}  // namespace

void FormControl_HideOffscreen(PageView *view, void *start)
{
    LayoutView *layout = PageView_LayoutView(view);
    Viewport *vp = layout ? layout->viewport : nullptr;
    // A null start means the whole tree. The function calls itself with a form as the start to
    // reach the controls in it.
    void *from = start ? start : FormTree_Root(view);
    if (!vp || !from)
        return;
    // The visible area as left, top, width and height, with the scroll offsets as its origin.
    const int32_t visible[4] = {vp->scroll_x, vp->scroll_y, vp->view_width, vp->view_height};
    // The controls of the node, and of each form below it (a form holds
    // controls only), the controls outside forms included.
    for (void *n = FormTree_First(view, from); n; n = FormTree_Next(view, n)) {
        if (FormTree_IsForm(n)) {
            FormControl_HideOffscreen(view, n);
            continue;
        }
        auto *control = (FormControlRecord *)n;
        // Controls without a widget or not placed have nothing to hide. Options must be skipped
        // because they carry the select's widget, and hiding one would hide the whole select.
        if (!control->common.widget || !(control->common.flags & CONTROL_PLACED) ||
            Form_IsOptionKind(control->common.kind))
            continue;
        LayoutNode *box = control_box(control);
        // Without a box there is nothing to compare, so the control stays as it is. This pass only
        // hides: a control that has come back into view is not shown here.
        if (box && !Layout_ControlIntersects(layout, box, visible))
            FormControl_HideNative(view, control);
    }
}
