// file_select.cpp: the file select class: its inner text field and
// button, placed side by side, and the chooser reached through the host's
// UI slots.
#include "file_select.h"

#include "engine/core/layout_view.h"
#include "engine/layout/layout_build.h"
#include "push_button.h"
#include "text_field.h"
#include "view.h"
#include "widget_event.h"
#include "widget_events.h"

// The button's label when the host sets none.
static const char DEFAULT_BUTTON_LABEL[] = "select";

// The class data sits directly after the widget header in the same heap block, so the pointer is
// good just as long as the widget stays locked.
static FileSelectData *data_of(Widget *w) { return (FileSelectData *)(w + 1); }

// Copies the header, the class data or both out under one lock. Callers then hold no lock and no
// pointer into the block while they call the host or the inner widgets. Either destination may be
// null.
static void read_select(WidgetHandle widget, Widget *header, FileSelectData *data)
{
    auto *w = (Widget *)Heap_Lock(widget);
    if (header)
        *header = *w;
    if (data)
        *data = *data_of(w);
    Heap_Unlock(widget);
}

// A snapshot: the handles in it are the widget's own, not copies, so they must not be freed
// through it. It does not follow later changes; code that needs a value just stored takes a new
// snapshot afterwards, as FileSelect_SetText does.
static FileSelectData select_data(WidgetHandle widget)
{
    FileSelectData d;
    read_select(widget, nullptr, &d);
    return d;
}

// Changes the live data, so a FileSelectData copy taken before the call still shows the old flags.
static void set_flags(WidgetHandle widget, uint32_t bits, int on)
{
    FileSelectData *d = data_of((Widget *)Heap_Lock(widget));
    d->flags = on ? d->flags | bits : d->flags & ~bits;
    Heap_Unlock(widget);
}

static WidgetSystem *system_of(WidgetHandle widget) { return *Widget_Header(widget).owner->system_slot; }

static int is_empty(HandleString text) { return !text || HStr_Length(text) == 0; }

// Replaces one of the texts with a copy of `text` (0: none; with
// `empty_for_none` an empty text). 1, or 0 with the old one kept.
static int replace_text(WidgetHandle widget, HandleString FileSelectData::*member, HandleString text,
                        int empty_for_none)
{
    // The copy is made before the old text is touched. A failed allocation therefore changes
    // nothing, and the widget's present text may itself be passed as the new one.
    HandleString copy = text ? HStr_Duplicate(text) : empty_for_none ? HStr_Create("", 0) : nullptr;
    if (!copy && (text || empty_for_none))
        return 0;
    FileSelectData *d = data_of((Widget *)Heap_Lock(widget));
    HandleString old = d->*member;
    d->*member = copy;
    Heap_Unlock(widget);
    // The old text is freed after the member points at the copy and the lock is gone, so the
    // widget does not refer to a freed text at any point.
    Heap_FreeHandleAndBlock(old);
    return 1;
}

int FileSelect_SetValue(WidgetHandle widget, HandleString path)
{
    FileSelectData d = select_data(widget);
    if (is_empty(path))
        return replace_text(widget, &FileSelectData::path, nullptr, 0);
    // FILE_CHOOSING is needed beside FILE_ACTIVE because a host may answer from inside the open
    // slot, and select_activate sets FILE_ACTIVE after that slot has returned. With neither flag a
    // non-empty path is refused and the stored one stays.
    if (!(d.flags & (FILE_ACTIVE | FILE_CHOOSING)))
        return 0;
    return replace_text(widget, &FileSelectData::path, path, 0);
}

int FileSelect_SetText(WidgetHandle widget, HandleString text)
{
    if (!replace_text(widget, &FileSelectData::shown, text, 0))
        return 0;
    // Taken after the replacement, so the field is given the copy now stored in the file select
    // and not the caller's handle or the freed old text.
    FileSelectData d = select_data(widget);
    TextField_SetText(d.field, d.shown);
    Widget_Invalidate(d.field);
    return 1;
}

// Slot 4's text for the path (the caller's), or 0.
static HandleString path_text(WidgetHandle widget, HandleString path)
{
    WidgetSystem *system = system_of(widget);
    if (!system->ui[UI_PATH_TEXT])
        return nullptr;
    // The text starts as null, so a host slot that leaves the query alone reads as "nothing to
    // show" and the callers fall back to the path.
    PathTextQuery query = {widget, path, nullptr};
    system->ui[UI_PATH_TEXT](system->ui_contexts[UI_PATH_TEXT], &query);
    return query.text;
}

// ---- The chooser

static void set_active(WidgetHandle widget, int on)
{
    Widget w = Widget_Header(widget);
    // Both sides are reduced to 0 or 1 and compared before the flag is written. Setting the same
    // state twice, as select_blur does after a successful close, thus tells the host once.
    int changed = ((select_data(widget).flags & FILE_ACTIVE) != 0) != (on != 0);
    set_flags(widget, FILE_ACTIVE, on);
    WidgetSystem *system = *w.owner->system_slot;
    // The flag is already stored when the host is called, so a host that looks back at the widget
    // sees the new state. It gets the widget on activation and null on deactivation.
    if (changed && system->ui[UI_ACTIVE_CONTROL])
        system->ui[UI_ACTIVE_CONTROL](system->ui_contexts[UI_ACTIVE_CONTROL], on ? widget : nullptr);
}

// Calls a chooser slot with the choosing flag set (the chooser may answer
// before the slot returns); 0 without the slot.
static int call_chooser(WidgetHandle widget, int slot)
{
    WidgetSystem *system = system_of(widget);
    if (!system->ui[slot])
        return 0;
    // From here until the slot returns FileSelect_SetValue accepts a path, even if FILE_ACTIVE is
    // clear. The flag must come off again on both results, or paths from the page would be taken
    // later.
    set_flags(widget, FILE_CHOOSING, 1);
    int result = system->ui[slot](system->ui_contexts[slot], widget);
    set_flags(widget, FILE_CHOOSING, 0);
    return result;
}

// The active state follows the slot's answer: nonzero means the chooser is open, while zero or a
// missing slot leaves the control inactive. A path given during the call is kept in either case.
static void select_activate(WidgetHandle widget)
{
    if (!(select_data(widget).flags & FILE_READ_ONLY))
        set_active(widget, call_chooser(widget, UI_OPEN_CHOOSER) != 0);
}

static void select_deactivate(WidgetHandle widget)
{
    if (select_data(widget).flags & FILE_READ_ONLY)
        return;
    // The control stays active when the host declines to close or has no close slot; select_blur
    // is the caller that clears the state regardless. The closing slot too may still hand over a
    // path, as it runs with FILE_CHOOSING set.
    if (call_chooser(widget, UI_CLOSE_CHOOSER)) {
        set_active(widget, 0);
        Widget_Invalidate(widget);
    }
}

static int select_blur(WidgetHandle widget)
{
    if (select_data(widget).flags & FILE_ACTIVE) {
        select_deactivate(widget);
        // Losing the focus ends the active state even where select_deactivate left it: the close
        // slot is missing or answered 0, or the control became read-only while its chooser was
        // open. If the close did succeed, this finds no change and the host hears nothing more.
        set_active(widget, 0);
    }
    return 1;
}

// ---- Life

static int select_create(WidgetHandle widget)
{
    // Both inner widgets are made before the data is written, so a failure needs no clean-up
    // beyond destroying the field. On success the file select owns them, and select_destroy
    // destroys them.
    WindowView *owner = Widget_Header(widget).owner;
    WidgetHandle field = Widget_Create(owner, CLASS_TEXT_FIELD);
    if (!field)
        return 0;
    WidgetHandle button = Widget_Create(owner, CLASS_BUTTON);
    if (!button) {
        Widget_Destroy(field);
        return 0;
    }
    FileSelectData d = {};
    d.field = field;
    d.button = button;
    // No control type is known until select_configure stores one.
    d.kind = -1;
    *data_of((Widget *)Heap_Lock(widget)) = d;
    Heap_Unlock(widget);
    return 1;
}

static void select_destroy(WidgetHandle widget)
{
    // The live data is blanked before anything is freed. Code that reaches this widget while its
    // inner widgets are being destroyed finds null handles in place of dead ones.
    FileSelectData *live = data_of((Widget *)Heap_Lock(widget));
    FileSelectData d = *live;
    *live = FileSelectData{};
    Heap_Unlock(widget);
    Widget_Destroy(d.field);
    Widget_Destroy(d.button);
    for (HandleString text : {d.path, d.shown, d.content_type, d.accept})
        Heap_FreeHandleAndBlock(text);
}

// ---- Geometry

static void select_move(WidgetHandle widget, int32_t x, int32_t y)
{
    Widget_DefaultMove(widget, x, y);
    Widget w = Widget_Header(widget);
    FileSelectData d = select_data(widget);
    // The inner widgets draw and repaint through the file select's view.
    for (WidgetHandle inner : {d.field, d.button}) {
        ((Widget *)Heap_Lock(inner))->parent = w.parent;
        Heap_Unlock(inner);
    }
    Widget field = Widget_Header(d.field), button = Widget_Header(d.button);
    WidgetHandle first = d.field, second = d.button;
    int32_t first_width = field.rect.width;
    // Bit 0 of the native state swaps the order, putting the button at the left. With x 10, a
    // field 120 wide and a button 50 wide, the button normally lands at 130; with the bit set the
    // button is at 10 and the field at 60.
    if (w.native_state & 1) {
        first = d.button;
        second = d.field;
        first_width = button.rect.width;
    }
    Widget_Methods(first).move(first, x, y);
    // Added in 64 bits and capped, so a control far to the right cannot wrap round to a negative
    // x.
    int64_t after = (int64_t)x + first_width;
    Widget_Methods(second).move(second, after > INT32_MAX ? INT32_MAX : (int32_t)after, y);
}

// Sums entries 1 and 3 of the insets, the two that take away from the width. The addition is done
// in 64 bits before it is saturated.
static int32_t side_insets(WidgetHandle widget)
{
    int32_t sums[4];
    Widget_Insets(widget, sums);
    return Control_SaturateExtent((int64_t)sums[1] + sums[3]);
}

static void select_resize(WidgetHandle widget, int32_t width, int32_t height)
{
    Widget_DefaultResize(widget, width, height);
    FileSelectData d = select_data(widget);
    // The button's natural width is its label plus its own side insets. It is read from the
    // button's class data, which again follows the header, and the lock is dropped before other
    // methods of the button run.
    auto *b = (Widget *)Heap_Lock(d.button);
    int64_t natural = (int64_t)((PushButtonData *)(b + 1))->label_width;
    Heap_Unlock(d.button);
    natural += side_insets(d.button);
    int64_t button_width = natural < width ? natural : width;
    int64_t rest = (int64_t)width - button_width;
    // A field no wider than its own insets could show no text, so it is given up and the button
    // takes the whole width. With a button of 50 and field insets of 8, a width of 200 gives the
    // field 150, but a width of 55 leaves 5 and makes the button 55 wide.
    if (rest <= side_insets(d.field)) {
        rest = 0;
        button_width = width;
    }
    Widget_Methods(d.field).resize(d.field, (int32_t)rest, rest ? height : 0);
    if (!rest) {
        ((Widget *)Heap_Lock(d.field))->content = {0, 0, 0, 0};
        Heap_Unlock(d.field);
    }
    Widget_Methods(d.button).resize(d.button, (int32_t)button_width, height);
    Widget w = Widget_Header(widget);
    // The position of the second widget depends on the first one's new width, so the move has to
    // come after both resizes, even though the file select itself stays where it is.
    select_move(widget, w.rect.x, w.rect.y);
    // The content box starts where the first inner widget now stands and has the full size given,
    // so this too must follow the move.
    WidgetHandle first = (w.native_state & 1) ? d.button : d.field;
    Rect at = Widget_Header(first).rect;
    ((Widget *)Heap_Lock(widget))->content = {at.x, at.y, width, height};
    Heap_Unlock(widget);
}

static void select_show(WidgetHandle widget, int on)
{
    Widget_DefaultShow(widget, on);
    FileSelectData d = select_data(widget);
    // An inner widget without WIDGET_WITH_PARENT keeps its own visibility when the file select is
    // shown or hidden.
    for (WidgetHandle inner : {d.field, d.button})
        if (Widget_Header(inner).flags & WIDGET_WITH_PARENT)
            Widget_Methods(inner).show(inner, on);
}

static void select_enable(WidgetHandle widget, int disabled)
{
    Widget_DefaultEnable(widget, disabled);
    FileSelectData d = select_data(widget);
    for (WidgetHandle inner : {d.field, d.button})
        Widget_Methods(inner).enable(inner, disabled);
}

static int select_pointer_shape(WidgetHandle widget, int32_t x, int32_t y)
{
    FileSelectData d = select_data(widget);
    int32_t width = Widget_Header(d.field).rect.width;
    if (x >= width)
        return Widget_Methods(d.button).pointer_shape(d.button, x - width, y);
    return Widget_Methods(d.field).pointer_shape(d.field, x, y);
}

// ---- Configuration

// The button's label: the host's, else the default.
static int configure_button(WidgetHandle widget, const ControlDescription *description)
{
    WidgetSystem *system = system_of(widget);
    // The host's label is borrowed, while the default is a new text owned here. The comparison
    // after configuring tells them apart, so that just the temporary one is freed.
    HandleString label = system->file_button_label
                             ? system->file_button_label
                             : HStr_Create(DEFAULT_BUTTON_LABEL, (int32_t)sizeof DEFAULT_BUTTON_LABEL - 1);
    if (!label)
        return 0;
    // A copy, because the button must see its own type and value while the caller's description is
    // still needed for the field. The other words, such as the font, pass through unchanged.
    ControlDescription copy = *description;
    copy.words[DESCRIBE_TYPE] = CONTROL_BUTTON;
    copy.words[DESCRIBE_VALUE] = (intptr_t)label;
    int done = Widget_Configure(select_data(widget).button, &copy);
    if (label != system->file_button_label)
        Heap_FreeHandleAndBlock(label);
    return done;
}

// What the inner field shows: for a value the chooser gave, slot 4's text
// or the path; else an empty text. A new text, or 0 out of memory.
static HandleString field_text(WidgetHandle widget, HandleString value)
{
    // A value attribute from the page fails in FileSelect_SetValue when no chooser is at work, and
    // the field then starts empty instead of showing a path that was not stored.
    if (is_empty(value) || !FileSelect_SetValue(widget, value))
        return HStr_Create("", 0);
    HandleString text = path_text(widget, value);
    if (text) {
        // FileSelect_SetText stores its own copy, so the host's text still belongs to this
        // function: it is freed on failure and otherwise handed to select_configure, which frees
        // it.
        int stored = FileSelect_SetText(widget, text);
        if (!stored) {
            Heap_FreeHandleAndBlock(text);
            return nullptr;
        }
        return text;
    }
    return HStr_Duplicate(value);
}

static int select_configure(WidgetHandle widget, const ControlDescription *description)
{
    const intptr_t *words = description->words;
    // The steps run from the button through the field and accept list to the plain words. A
    // failure returns 0 at once and does not undo the steps already done.
    if (!configure_button(widget, description))
        return 0;
    HandleString text = field_text(widget, (HandleString)words[DESCRIBE_VALUE]);
    if (!text)
        return 0;
    FileSelectData d = select_data(widget);
    ControlDescription copy = *description;
    copy.words[DESCRIBE_TYPE] = CONTROL_TEXT;
    copy.words[DESCRIBE_VALUE] = (intptr_t)text;
    int done = Widget_Configure(d.field, &copy);
    Heap_FreeHandleAndBlock(text);
    if (!done)
        return 0;
    ((Widget *)Heap_Lock(d.field))->native_state = 0;
    Heap_Unlock(d.field);
    auto accept = (HandleString)words[DESCRIBE_ACCEPT];
    if (!replace_text(widget, &FileSelectData::accept, accept, 0))
        return 0;
    FileSelectData *live = data_of((Widget *)Heap_Lock(widget));
    live->flags = words[DESCRIBE_READ_ONLY] ? live->flags | FILE_READ_ONLY : live->flags & ~FILE_READ_ONLY;
    live->host_word = (uint32_t)words[DESCRIBE_HOST_CONTEXT];
    live->kind = (int32_t)words[DESCRIBE_TYPE];
    live->size = (int32_t)words[DESCRIBE_SIZE];
    live->font = (DisplayFont)words[DESCRIBE_FONT];
    Heap_Unlock(widget);
    // Both inner widgets are given the same font, which is also kept in the file select's data for
    // select_describe.
    WidgetProperty font = {{CONTROL_MESSAGE_FONT, words[DESCRIBE_FONT]}};
    Widget_SetProperty(d.field, &font);
    Widget_SetProperty(d.button, &font);
    return 1;
}

static void select_describe(WidgetHandle widget, ControlDescription *description)
{
    FileSelectData d = select_data(widget);
    ControlDescription field = {};
    Widget_Methods(d.field).describe(d.field, &field);
    intptr_t *words = description->words;
    // Words the file select answers for itself; the rest are taken from the inner field's
    // description. The parent, disabled and native-state words are listed but not written below,
    // so they keep what the caller had put there.
    static const int own[] = {DESCRIBE_TYPE, DESCRIBE_VALUE, DESCRIBE_HOST_CONTEXT, DESCRIBE_FONT,
                              DESCRIBE_SIZE, DESCRIBE_READ_ONLY, DESCRIBE_ACCEPT,
                              DESCRIBE_PARENT, DESCRIBE_DISABLED, DESCRIBE_NATIVE_STATE};
    for (int i = 0; i < CONTROL_DESCRIPTION_WORDS; i++) {
        bool kept = false;
        for (int word : own)
            kept = kept || word == i;
        if (!kept)
            words[i] = field.words[i];
    }
    words[DESCRIBE_READ_ONLY] = (d.flags & FILE_READ_ONLY) != 0;
    // Here and for the value the widget's own handles are put in the description, not copies. The
    // reader must not free them, and they go stale once the text is replaced.
    words[DESCRIBE_ACCEPT] = (intptr_t)d.accept;
    words[DESCRIBE_HOST_CONTEXT] = d.host_word;
    words[DESCRIBE_FONT] = (intptr_t)d.font;
    words[DESCRIBE_TYPE] = d.kind;
    words[DESCRIBE_SIZE] = d.size;
    words[DESCRIBE_VALUE] = (intptr_t)d.path;
    words[DESCRIBE_CHARSET] = field.words[DESCRIBE_CHARSET];
}

// ---- Properties

static int select_set(WidgetHandle widget, WidgetProperty *property)
{
    intptr_t *words = property->words;
    FileSelectData d = select_data(widget);
    switch (words[0]) {
    case PROPERTY_FILE_PATH: {
        auto path = (HandleString)words[1];
        // A refused path ends the call before the shown text is touched, so the path and the text
        // beside it stay in step.
        if (!FileSelect_SetValue(widget, path))
            return 0;
        HandleString text = is_empty(path) ? nullptr : path_text(widget, path);
        // Without a host text the path itself is shown. An empty or null path skips the host and
        // replaces the shown text with the same emptiness, which clears the field.
        int result = FileSelect_SetText(widget, text ? text : path);
        Heap_FreeHandleAndBlock(text);
        Widget_Invalidate(widget);
        return result;
    }
    case PROPERTY_CONTENT_TYPE: return replace_text(widget, &FileSelectData::content_type, (HandleString)words[1], 1);
    case PROPERTY_DISABLED:
        // Compared as 0 or 1, so setting the state it already has causes neither calls to the
        // inner widgets nor a repaint.
        if (((Widget_Header(widget).flags & WIDGET_DISABLED) != 0) != (words[1] != 0)) {
            select_enable(widget, words[1] != 0);
            Widget_Invalidate(widget);
        }
        return 1;
    case PROPERTY_READ_ONLY: set_flags(widget, FILE_READ_ONLY, words[1] != 0); return 1;
    case PROPERTY_MAX_LENGTH: {
        WidgetProperty inner = {{PROPERTY_MAX_LENGTH, words[1]}};
        Widget_SetProperty(d.field, &inner);
        return 1;
    }
    case CONTROL_MESSAGE_FONT: {
        data_of((Widget *)Heap_Lock(widget))->font = (DisplayFont)words[1];
        Heap_Unlock(widget);
        WidgetProperty inner = {{CONTROL_MESSAGE_FONT, words[1]}};
        Widget_SetProperty(d.field, &inner);
        Widget_SetProperty(d.button, &inner);
        return 1;
    }
    case PROPERTY_SIZE:
        // Goes through the method table and so reaches select_resize, which divides the new width
        // between field and button again.
        Widget_Methods(widget).resize(widget, (int32_t)words[1], (int32_t)words[2]);
        Widget_Invalidate(widget);
        return 1;
    case PROPERTY_IGNORED: {
        // The field works on a copy, so the caller's words stay as they were, and its result is
        // dropped: the caller is told 0, as for an unknown property.
        WidgetProperty inner = *property;
        Widget_Methods(d.field).set(d.field, &inner);
        return 0;
    }
    default: return 0;
    }
}

// Width: the field's and the button's preferred widths; height: the
// larger of theirs.
static void preferred_size(WidgetHandle widget, const ControlDescription *description, intptr_t *out)
{
    FileSelectData d = select_data(widget);
    WidgetProperty field = {{PROPERTY_PREFERRED_SIZE, (intptr_t)description}};
    Widget_Methods(d.field).get(d.field, &field);
    auto *b = (Widget *)Heap_Lock(d.button);
    const PushButtonData *data = (const PushButtonData *)(b + 1);
    // The caller's description is about the file select, so the button is measured from one built
    // of its own label, font and charset. The handles in it are the button's and need no freeing.
    ControlDescription label = {};
    label.words[DESCRIBE_VALUE] = (intptr_t)data->label;
    label.words[DESCRIBE_FONT] = (intptr_t)data->font;
    label.words[DESCRIBE_CHARSET] = data->charset;
    Heap_Unlock(d.button);
    WidgetProperty button = {{PROPERTY_PREFERRED_SIZE, (intptr_t)&label}};
    Widget_Methods(d.button).get(d.button, &button);
    // The answers come back in words 2 and 3. A field of 150 by 20 beside a button of 60 by 24
    // gives 210 by 24.
    out[0] = Control_SaturateExtent((int64_t)field.words[2] + button.words[2]);
    out[1] = Control_SaturateExtent(field.words[3] > button.words[3] ? field.words[3] : button.words[3]);
}

// A copy of the first text that is set, else an empty text.
static HandleString copy_or_empty(HandleString first, HandleString second)
{
    HandleString text = first ? first : second;
    return text ? HStr_Duplicate(text) : HStr_Create("", 0);
}

static int select_get(WidgetHandle widget, WidgetProperty *property)
{
    intptr_t *words = property->words;
    FileSelectData d = select_data(widget);
    HandleString answer;
    switch (words[0]) {
    // The text answers are new copies that the caller must free. The text property prefers what
    // the field shows and falls back to the path.
    case PROPERTY_TEXT: answer = copy_or_empty(d.shown, d.path); break;
    case PROPERTY_FILE_PATH: answer = copy_or_empty(d.path, nullptr); break;
    case PROPERTY_CONTENT_TYPE: answer = copy_or_empty(d.content_type, nullptr); break;
    case PROPERTY_PREFERRED_SIZE:
        if (!words[1])
            return 0;
        preferred_size(widget, (const ControlDescription *)words[1], &words[2]);
        return 1;
    default: return 0;
    }
    words[1] = (intptr_t)answer;
    // An unset text gives an empty copy, so null here means that the copy could not be made.
    return answer != nullptr;
}

// ---- Drawing

static void select_paint(WidgetHandle widget, DisplayGc gc, WidgetHandle view, int32_t, int32_t)
{
    Widget w = Widget_Header(widget);
    FileSelectData d = select_data(widget);
    // Read once before the window's focused control is changed below; asking again in between
    // would test the file select against a borrowed focus.
    int focused = Widget_HasFocus(widget);
    WindowView *owner = w.owner;
    if (Widget_Header(d.field).rect.width > 0) {
        // The window's focus is lent to each inner widget while it paints, so that it draws as
        // focused. An exit added between here and the last assignment would leave the focus on an
        // inner widget.
        if (focused)
            owner->focused_control = d.field;
        Widget_PaintNow(view, gc, d.field);
    }
    if (focused)
        owner->focused_control = d.button;
    Widget_PaintNow(view, gc, d.button);
    if (focused)
        owner->focused_control = widget;
}

// ---- Registration

void FileSelectClass_Register(WidgetClass *widget_class)
{
    WidgetMethods table = {};
    table.create = select_create;
    table.destroy = select_destroy;
    table.paint = select_paint;
    table.show = select_show;
    table.blur = select_blur;
    table.activate = select_activate;
    table.deactivate = select_deactivate;
    table.move = select_move;
    table.resize = select_resize;
    table.enable = select_enable;
    table.focus_flags = Widget_FocusFlags;
    table.pointer_shape = select_pointer_shape;
    table.configure = select_configure;
    table.describe = select_describe;
    table.set = select_set;
    table.get = select_get;
    // Pen and key events go to shared forwarders, so changes to how the control reacts to input do
    // not start in this table's own methods, apart from activation and blur.
    WidgetClass_ForwardPointerEvents(&table);
    table.event[WIDGET_EVENT_KEY_DOWN] = WidgetEvent_ForwardKey;
    table.event[WIDGET_EVENT_KEY_UP] = WidgetEvent_ForwardKey;
    WidgetClass_SetMethods(widget_class, &table);
}
