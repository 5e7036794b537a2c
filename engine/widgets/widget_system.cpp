// widget_system.cpp: the widget system's classes and looks, and widgets:
// creation, destruction, focus, properties, geometry.
#include "widget_system.h"

#include "display.h"
#include "drop_down.h"
#include "engine/base/status.h"
#include "engine/core/background_window.h"
#include "engine/core/engine_context.h"
#include "engine/layout/page_fonts.h"
#include "engine/viewer/plugin_views.h"
#include "file_select.h"
#include "list_box.h"
#include "push_button.h"
#include "scroll_bar.h"
#include "text_field.h"
#include "view.h"
#include "widget_events.h"

// ---- Default methods ----

static int answer_one(WidgetHandle) { return 1; }
static int answer_zero(WidgetHandle) { return 0; }
static void nothing(WidgetHandle) {}
static void no_paint(WidgetHandle, DisplayGc, WidgetHandle, int32_t, int32_t) {}
static int no_pointer_shape(WidgetHandle, int32_t, int32_t) { return 0; }
static int no_configure(WidgetHandle, const ControlDescription *) { return 0; }
static void no_describe(WidgetHandle, ControlDescription *) {}
static int no_property(WidgetHandle, WidgetProperty *) { return 0; }
static int no_event(WidgetHandle, void *) { return 0; }

// The initializer is positional, so its order must follow WidgetMethods. Each slot gets a
// function, which lets callers such as Widget_Focus call through the table without testing for
// null. Create answers 1 so that Widget_Create keeps the widget, while set and get answer 0 so
// that Widget_SetProperty and Widget_GetProperty go on to their own handling.
static const WidgetMethods default_methods = {
    answer_one, nothing, no_paint, Widget_DefaultShow, answer_zero, answer_zero, nothing, nothing,
    Widget_DefaultMove, Widget_DefaultResize, Widget_DefaultEnable, answer_zero, no_pointer_shape,
    no_configure, no_describe, no_property, no_property,
    {no_event, no_event, no_event, no_event, no_event, no_event, no_event, no_event, no_event, no_event,
     no_event, no_event, no_event, no_event},
};

int WidgetClass_Init(WidgetClass *widget_class, uint32_t instance_size)
{
    Mem_Set(widget_class, 0, (int32_t)sizeof *widget_class);
    widget_class->instance_size = instance_size;
    widget_class->skin_section = 7;
    widget_class->style = 1;
    widget_class->methods = default_methods;
    widget_class->look = (int32_t *)Heap_Alloc((int64_t)WIDGET_LOOK_WORDS * 4);
    if (!widget_class->look)
        return ST_NO_MEMORY;
    Mem_Set(widget_class->look, 0, WIDGET_LOOK_WORDS * 4);
    return 0;
}

// Treats both tables as flat arrays of WIDGET_METHODS pointers, which holds while WidgetMethods
// contains nothing but pointers of one size. A null entry leaves the method already in place, so a
// class lists just what it overrides and cannot empty a slot this way.
void WidgetClass_SetMethods(WidgetClass *widget_class, const WidgetMethods *table)
{
    void **to = (void **)&widget_class->methods;
    void *const *from = (void *const *)table;
    for (int i = 0; i < WIDGET_METHODS; i++)
        if (from[i])
            to[i] = from[i];
}

// ---- Skin images ----

HeapHandle WidgetSystem_AddSkinImageSized(WidgetSystem *system, WidgetClass *widget_class, int32_t state,
                                          int32_t index, ImageFrame *image, int32_t width, int32_t height,
                                          int32_t smallest, int32_t largest)
{
    if (!system || !widget_class || smallest > largest || !system->skin_cache.ready)
        return nullptr;
    HeapHandle item = Heap_AllocHandle((int64_t)sizeof(SkinImage), 1);
    if (!item)
        return nullptr;
    auto *skin = (SkinImage *)Heap_Lock(item);
    skin->image = image;
    skin->width = width;
    skin->height = height;
    Heap_Unlock(item);
    // The class enters the key only through its skin section, so classes that share a section also
    // share images. The initializer is positional and must follow the fields of ResourceCacheKey.
    ResourceCacheKey key = {&system->skin_cache, CACHE_MATCH_ITEM, (int32_t)widget_class->skin_section,
                    CACHE_STATE_INDEX_START, state, index, smallest, largest, 0, item};
    if (!ResourceCache_Insert(&system->skin_cache, &key, system->skin_cache.tree.root)) {
        // Only the new item is freed here; the image was not released, so after a 0 answer it
        // still belongs to the caller.
        Heap_FreeHandleAndBlock(item);
        return nullptr;
    }
    return item;
}

HeapHandle WidgetSystem_AddSkinImage(WidgetSystem *system, WidgetClass *widget_class, int32_t state,
                                     int32_t index, ImageFrame *image, int32_t width, int32_t height)
{
    return WidgetSystem_AddSkinImageSized(system, widget_class, state, index, image, width, height, 0, 0);
}

HeapHandle WidgetSystem_FindSkinImage(WidgetSystem *system, WidgetClass *widget_class, int32_t state,
                                      int32_t index, int32_t size)
{
    if (!system || !widget_class || !system->skin_cache.ready)
        return nullptr;
    // One size is given as both ends of the range. The key works in both directions: it goes in
    // without an item, and the handle found is read back from it.
    ResourceCacheKey key = {&system->skin_cache, CACHE_MATCH_SIZE, (int32_t)widget_class->skin_section,
                    CACHE_STATE_INDEX_START, state, index, size, size, 0, nullptr};
    return ResourceCache_Find(&system->skin_cache, &key, system->skin_cache.tree.root) ? key.item : nullptr;
}

int32_t WidgetSystem_ListSkinImages(WidgetSystem *system, HeapHandle *out, int32_t max)
{
    return system ? ResourceCache_Items(&system->skin_cache, out, max) : 0;
}

void WidgetSystem_RemoveSkinImage(WidgetSystem *system, HeapHandle item)
{
    if (!system || !item)
        return;
    // The item handle alone says which image is meant; section, state, index and sizes are left at
    // 0 as fillers.
    ResourceCacheKey key = {&system->skin_cache, CACHE_MATCH_EXACT, 0, CACHE_STATE_INDEX_START, 0, 0, 0, 0, 0, item};
    ResourceCache_RemoveItem(&system->skin_cache, &key);
}

// The copies go first, while the item that lists them still exists. The image and its release
// function are then copied out of the block, so that the release runs with no lock held and before
// the item is freed.
void SkinImage_Free(HeapHandle item)
{
    if (!item)
        return;
    SkinImage_FreeVariants(item);
    auto *skin = (SkinImage *)Heap_Lock(item);
    ImageFrame *image = skin->image;
    void (*release)(ImageFrame *) = skin->release_image;
    Heap_Unlock(item);
    if (release)
        release(image);
    Heap_FreeHandleAndBlock(item);
}

// ---- Class records ----

struct ClassPlan {
    // Bytes of class data that Widget_Create adds behind the Widget header; 0 means a bare header.
    uint32_t instance_size;
    uint32_t skin_section;
    uint32_t style;
};
// The controls not built yet keep one state word, whose bit 0 is set
// while they edit natively or show their list.
enum : uint32_t { CONTROL_ACTIVE = 1 };
// The row number is the class index, so the rows must stay in the order of the CLASS_ values: row
// 5 is CLASS_SCROLL_BAR and gives its widgets room for a ScrollBarData. A row out of place would
// give a class blocks of the wrong size for its data.
static const ClassPlan class_plans[WIDGET_CLASSES] = {
    {0, 7, 1}, {0, 7, 1},                                            // base records
    {sizeof(ViewData), 7, 1}, {sizeof(FrameListData), 7, 1},         // view, frame list
    {sizeof(FrameBorderData), 7, 1}, {sizeof(ScrollBarData), 3, 1}, {sizeof(int32_t), 6, 1},  // frame border, scroll bar, sprite
    {sizeof(PushButtonData), 2, 1}, {sizeof(CheckBoxData), 0, 1}, {sizeof(TextFieldData), 1, 1},   // push button, check box, text field
    {sizeof(ListBoxData), 4, 1}, {sizeof(DropDownData), 5, 1}, {sizeof(FileSelectData), 7, 2},   // list box, drop-down select, file select
};

// Takes null because WidgetSystem_FreeClasses walks every class slot, including those that were
// not filled.
static void free_class(WidgetClass *widget_class)
{
    if (!widget_class)
        return;
    Heap_Free(widget_class->look);
    Heap_Free(widget_class);
}

// Appends a class record made from the plan of the next index. 1 or 0.
static int register_class(WidgetSystem *system)
{
    // The count is also the next free index, so records fill the slots from 0 without gaps. It
    // moves on only when a record is complete; after a failure neither the count nor the slot has
    // changed.
    uint32_t index = system->class_count;
    auto *widget_class = (WidgetClass *)Heap_Alloc((int64_t)sizeof(WidgetClass));
    if (!widget_class)
        return 0;
    const ClassPlan &plan = class_plans[index];
    if (WidgetClass_Init(widget_class, plan.instance_size) != 0) {
        free_class(widget_class);
        return 0;
    }
    // The plan's section and style replace the defaults of WidgetClass_Init. They are written
    // before the switch, so a class's own setup function finds them in place and can still change
    // them.
    widget_class->index = index;
    widget_class->skin_section = plan.skin_section;
    widget_class->style = plan.style;
    // Indexes 0 and 1, the base records, fall to the default case and keep the default methods.
    switch (index) {
    case CLASS_VIEW: ViewClass_SetMethods(widget_class); break;
    case CLASS_FRAME_LIST: FrameListClass_SetMethods(widget_class); break;
    case CLASS_FRAME_BORDER: FrameBorder_SetMethods(widget_class); break;
    case CLASS_SCROLL_BAR: ScrollBarClass_Register(widget_class); break;
    case CLASS_SPRITE: PointerSpriteClass_SetMethods(widget_class); break;
    case CLASS_BUTTON: PushButtonClass_Register(widget_class); break;
    case CLASS_CHECK_BOX: CheckBoxClass_Register(widget_class); break;
    case CLASS_TEXT_FIELD: TextFieldClass_Register(widget_class, SCREEN_DPI_DEFAULT); break;
    case CLASS_FILE_SELECT: FileSelectClass_Register(widget_class); break;
    case CLASS_LIST_BOX: ListBoxClass_Register(widget_class); break;
    case CLASS_DROP_DOWN: DropDownClass_Register(widget_class); break;
    default: break;
    }
    system->classes[index] = widget_class;
    system->class_count++;
    return 1;
}

// Serves both as the teardown and as the undo of a WidgetSystem_Init that failed halfway. Widgets
// hold plain pointers to these records and Widget_Destroy calls through them, so widgets must be
// destroyed before this runs.
void WidgetSystem_FreeClasses(WidgetSystem *system)
{
    Plugin_ForgetDisplay(system->engine, &system->plugin_displays[0]);   // no views on a display that goes
    // The loop variable is a reference to the slot, so setting it to null clears the array entry
    // and no freed record stays reachable through it.
    for (WidgetClass *&widget_class : system->classes) {
        free_class(widget_class);
        widget_class = nullptr;
    }
    // With the count at 0, Widget_Create turns down every class index.
    system->class_count = 0;
    Heap_FreeHandleAndBlock(system->file_button_label);
    system->file_button_label = nullptr;
    ResourceCache_Free(&system->skin_cache);
}

// The second row says which values count. Entries 3 and 10 are off, so applying this look leaves
// look[3] at the 0 from WidgetSystem_Init and does not touch the file button label.
static const WidgetLook default_look = {
    {0, 2, 131, 0, 0xff0000, -1, -1, 1, 1, -1, 0, -1, -1, -1},
    {1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1},
};

// A plug-in view's paint event goes to its instance through the plug-in module.
static int plugin_paint(DocumentFrame *frame, int32_t instance, const PluginPaintEvent *event)
{
    return event ? Plugin_PaintEvent(frame, instance, &event->area, event->gc) : 0;
}

int WidgetSystem_Init(WidgetSystem *system, EngineContext *engine, WidgetSystem **system_slot)
{
    // The undo path depends on this: when registration stops early, WidgetSystem_FreeClasses must
    // find null in the slots not yet reached.
    Mem_Set(system, 0, (int32_t)sizeof *system);
    system->engine = engine;
    // The engine is given the address of the host's slot, not the system itself, so the slot has
    // to stay valid for as long as the engine reads it.
    if (engine)
        engine->widget_system_slot = system_slot;
    // This table is global and not part of the system, so each initialization sets it for the
    // whole program.
    PageFontTable = PageFontTableCalls{Display_FindFontEntry, Display_AddFontEntry, Display_ReleaseFont};
    // No class exists yet at this point, so a failure here leaves no records to free.
    if (!ResourceCache_Init(&system->skin_cache))
        return 0;
    for (int i = 0; i < WIDGET_CLASSES; i++)
        if (!register_class(system)) {
            WidgetSystem_FreeClasses(system);
            return 0;
        }
    WidgetSystem_ApplyLook(system, &default_look);
    // Plug-in views live on the page display and paint through their instances.
    system->plugin_event_handler = plugin_paint;
    Plugin_UseDisplay(engine, &system->plugin_displays[0]);
    return 1;
}

// Values whose flag is 0 keep what an earlier look gave them, so a host can change a single value
// by flagging just that one.
void WidgetSystem_ApplyLook(WidgetSystem *system, const WidgetLook *look)
{
    for (int i = 0; i < WIDGET_LOOK_VALUES; i++) {
        if (!look->set[i])
            continue;
        // The label is a handle carried in a pointer-sized word. Storing it in the 32-bit look
        // array could cut it off, so it goes to file_button_label and look[10] is not written.
        if (i != LOOK_FILE_BUTTON_LABEL) {
            system->look[i] = (int32_t)look->values[i];
            continue;
        }
        // The label: the system's own copy; empty or none releases it.
        auto given = (HandleString)look->values[i];
        HandleString copy = nullptr;
        if (given) {
            int32_t length = Str_Length((const char *)Heap_Lock(given));
            Heap_Unlock(given);
            if (length > 0)
                copy = HStr_Duplicate(given);
        }
        // The old label is freed after the copy is made, so a look that passes the system's own
        // label handle still has a valid string to copy from.
        Heap_FreeHandleAndBlock(system->file_button_label);
        system->file_button_label = copy;
    }
}

// ---- Widgets ----

static WidgetSystem *system_of(WindowView *owner) { return *owner->system_slot; }

// Header and class data share one block, with the class data directly after the header. The new
// widget is not flagged visible, so Widget_Invalidate and Widget_PaintNow ignore it until it is
// shown. No parent is set here.
WidgetHandle Widget_Create(WindowView *owner, int32_t class_index)
{
    WidgetSystem *system = system_of(owner);
    // The negative test comes first because the cast would turn -1 into a large unsigned number.
    // The limit is the number of classes registered, not WIDGET_CLASSES.
    if (class_index < 0 || (uint32_t)class_index >= system->class_count)
        return nullptr;
    WidgetClass *widget_class = system->classes[class_index];
    WidgetHandle widget = Heap_AllocHandle((int64_t)sizeof(Widget) + widget_class->instance_size, 1);
    Heap_Trim();
    if (!widget)
        return nullptr;
    auto *w = (Widget *)Heap_Lock(widget);
    w->widget_class = widget_class;
    w->owner = owner;
    w->flags = WIDGET_WITH_PARENT;
    // Boxes 1 and 2, the border widths and the inner spacing, start at -1. insets_of adds only
    // values above 0, so a side left at -1 takes no room.
    for (int box = 1; box < 3; box++)
        for (int32_t &side : w->insets[box])
            side = -1;
    for (int32_t &style : w->side_styles)
        style = -1;
    // This is WIDGET_COLOUR_UNSET. A real colour is 0x00RRGGBB with a top byte of 0, so even black
    // cannot be mistaken for it.
    for (uint32_t &colour : w->colours)
        colour = 0xff000000;
    // The create method gets the handle and takes its own lock, so this one ends first.
    Heap_Unlock(widget);
    // When create answers 0 the block is freed without a call to the destroy method, so a create
    // method that fails must first give back whatever it had acquired.
    if (!widget_class->methods.create(widget)) {
        Heap_FreeHandleAndBlock(widget);
        return nullptr;
    }
    return widget;
}

// The order matters: the focus is given up while the class data is still intact, then the class
// releases its data, then the window drops its references, and the block goes last.
void Widget_Destroy(WidgetHandle widget)
{
    if (!widget)
        return;
    Widget_Blur(widget);
    auto *w = (Widget *)Heap_Lock(widget);
    WidgetClass *widget_class = w->widget_class;
    WindowView *owner = w->owner;
    Heap_Unlock(widget);
    widget_class->methods.destroy(widget);
    // The window keeps plain handles, so a hover or capture left pointing at this widget would
    // name a freed block.
    if (owner->hover == widget)
        owner->hover = nullptr;
    // The capture falls back one step. With B holding it and A as the previous holder, destroying
    // B gives it to A and leaves no previous holder.
    if (owner->capture == widget) {
        owner->capture = owner->previous_capture;
        owner->previous_capture = nullptr;
    }
    Heap_FreeHandleAndBlock(widget);
}

// The class record is an allocation of its own, apart from the movable widget block, so the
// pointer stays good after the unlock.
static WidgetClass *class_of(WidgetHandle widget)
{
    auto *w = (Widget *)Heap_Lock(widget);
    WidgetClass *widget_class = w->widget_class;
    Heap_Unlock(widget);
    return widget_class;
}

static WindowView *owner_of(WidgetHandle widget)
{
    auto *w = (Widget *)Heap_Lock(widget);
    WindowView *owner = w->owner;
    Heap_Unlock(widget);
    return owner;
}

int Widget_ClassGroup(WidgetHandle widget)
{
    uint32_t index = class_of(widget)->index;
    // Indexes 0 and 1 give 0, 2 and 3 give 1, and the rest give 2. Scroll bars, frame borders and
    // the pointer sprite therefore count as controls.
    return index < 2 ? 0 : index < 4 ? 1 : 2;
}

// A plug-in view holds the focus as a control does.
static HeapHandle *focus_slot(WidgetHandle widget)
{
    WindowView *owner = owner_of(widget);
    // The answer is the address of a field in the window, so callers compare against the live
    // value. Base classes have no slot, and Widget_HasFocus then answers 0.
    switch (Widget_ClassGroup(widget)) {
    case 1: return View_Kind(widget) == VIEW_PLUGIN ? &owner->focused_control : &owner->focused_view;
    case 2: return &owner->focused_control;
    default: return nullptr;
    }
}

int Widget_HasFocus(WidgetHandle widget)
{
    HeapHandle *slot = focus_slot(widget);
    return slot && *slot == widget;
}

int Widget_FocusFlags(WidgetHandle widget)
{
    uint32_t flags = ((Widget *)Heap_Lock(widget))->flags;
    Heap_Unlock(widget);
    return (flags & WIDGET_DISABLED) ? 0 : WIDGET_CAN_FOCUS;
}

// For a control, the previous holder is blurred first, and repainted if its blur method asks for
// it by a non-zero answer. The slot is then set before the focus method runs, so the method
// already finds the widget focused. For views, plug-in views included, this function changes no
// slot and goes straight to the class's method. A 0 can also mean that the widget already had the
// focus.
int Widget_Focus(WidgetHandle widget)
{
    if (Widget_HasFocus(widget))
        return 0;
    if (Widget_ClassGroup(widget) == 2) {
        WindowView *owner = owner_of(widget);
        if (WidgetHandle previous = owner->focused_control) {
            if (Widget_Blur(previous))
                Widget_Invalidate(previous);
        }
        owner->focused_control = widget;
    }
    return class_of(widget)->methods.focus(widget);
}

int Widget_Blur(WidgetHandle widget)
{
    if (!Widget_HasFocus(widget))
        return 0;
    // The slot is cleared before the blur method runs, so a nested Widget_Blur on the same control
    // stops at the test above instead of recursing.
    if (Widget_ClassGroup(widget) == 2)
        owner_of(widget)->focused_control = nullptr;
    return class_of(widget)->methods.blur(widget);
}

// The class's set method goes first. If it takes the property, nothing is repainted here, so the
// method must ask for any repaint itself. The fallback knows the disabled state and the size;
// other codes answer 0 and cause no repaint.
int Widget_SetProperty(WidgetHandle widget, WidgetProperty *property)
{
    WidgetClass *widget_class = class_of(widget);
    if (widget_class->methods.set(widget, property))
        return 1;
    switch (property->words[0]) {
    case PROPERTY_DISABLED: {
        auto *w = (Widget *)Heap_Lock(widget);
        int disabled = (w->flags & WIDGET_DISABLED) != 0;
        Heap_Unlock(widget);
        // The enable method runs only on a real change, so setting a disabled widget to disabled
        // again does not call it. The repaint below is asked for either way.
        if (disabled != (property->words[1] != 0))
            widget_class->methods.enable(widget, property->words[1] != 0);
        break;
    }
    case PROPERTY_SIZE:
        widget_class->methods.resize(widget, property->words[1], property->words[2]);
        break;
    default:
        return 0;
    }
    Widget_Invalidate(widget);
    return 1;
}

int Widget_GetProperty(WidgetHandle widget, WidgetProperty *property)
{
    if (class_of(widget)->methods.get(widget, property))
        return 1;
    auto *w = (Widget *)Heap_Lock(widget);
    int32_t width = w->rect.width, height = w->rect.height;
    Heap_Unlock(widget);
    // The two size properties use different words: the preferred size is answered in words 2 and
    // 3, the actual size in words 1 and 2. A class that does not answer the preferred size itself
    // gets its current size reported.
    switch (property->words[0]) {
    case PROPERTY_PREFERRED_SIZE:
        property->words[2] = width;
        property->words[3] = height;
        return 1;
    case PROPERTY_SIZE:
        property->words[1] = width;
        property->words[2] = height;
        return 1;
    default:
        return 0;
    }
}

// ---- Geometry ----

static void insets_of(const Widget *w, int32_t *sums)
{
    // Sides run top, right, bottom, left. A margin of 5, an unset border of -1 and a spacing of 3
    // give 8. Three large insets could pass the 32-bit range, hence the 64-bit sum and the cap.
    for (int side = 0; side < 4; side++) {
        int64_t sum = 0;
        for (int box = 0; box < 3; box++)
            if (w->insets[box][side] > 0)
                sum += w->insets[box][side];
        sums[side] = (int32_t)(sum > INT32_MAX ? INT32_MAX : sum);
    }
}

void Widget_Insets(WidgetHandle widget, int32_t *sums)
{
    insets_of((const Widget *)Heap_Lock(widget), sums);
    Heap_Unlock(widget);
}

// Works the content box out anew from the insets, so changed insets take effect at the next
// resize. With insets of 10 left and 5 right, a width of 100 gives a content 85 wide that starts
// 10 in. A width of 12 would give -3, so the content becomes 0 wide and starts at the outer edge.
// Each axis is handled on its own.
void Widget_DefaultResize(WidgetHandle widget, int32_t width, int32_t height)
{
    auto *w = (Widget *)Heap_Lock(widget);
    int32_t sums[4];
    insets_of(w, sums);
    w->rect.width = width;
    w->rect.height = height;
    int64_t inner_width = (int64_t)width - sums[3] - sums[1];
    int64_t inner_height = (int64_t)height - sums[0] - sums[2];
    w->content.x = inner_width >= 0 ? w->rect.x + sums[3] : w->rect.x;
    w->content.width = inner_width >= 0 ? (int32_t)inner_width : 0;
    w->content.y = inner_height >= 0 ? w->rect.y + sums[0] : w->rect.y;
    w->content.height = inner_height >= 0 ? (int32_t)inner_height : 0;
    Heap_Unlock(widget);
}

void Widget_DefaultMove(WidgetHandle widget, int32_t x, int32_t y)
{
    auto *w = (Widget *)Heap_Lock(widget);
    // The content moves by the same distance as the outer rectangle, which must be taken before
    // rect changes. With rect.x 10 and content.x 14, a move to 30 puts the content at 34.
    w->content.x += x - w->rect.x;
    w->content.y += y - w->rect.y;
    w->rect.x = x;
    w->rect.y = y;
    Heap_Unlock(widget);
}

// Despite the slot's name, a non-zero argument disables the widget. Nothing is repainted here;
// Widget_SetProperty does that for its callers.
void Widget_DefaultEnable(WidgetHandle widget, int disabled)
{
    auto *w = (Widget *)Heap_Lock(widget);
    w->flags = disabled ? w->flags | WIDGET_DISABLED : w->flags & ~WIDGET_DISABLED;
    Heap_Unlock(widget);
}

// Changes the flag and nothing else. Widget_Invalidate ignores hidden widgets, so to have the area
// repainted through it, call it before hiding.
void Widget_DefaultShow(WidgetHandle widget, int on)
{
    auto *w = (Widget *)Heap_Lock(widget);
    w->flags = on ? w->flags | WIDGET_VISIBLE : w->flags & ~WIDGET_VISIBLE;
    Heap_Unlock(widget);
}

// The copy is a snapshot: writing to it does not change the widget, and it goes stale when a later
// call moves or changes the widget. It lets callers run methods without holding the lock.
Widget Widget_Header(WidgetHandle widget)
{
    Widget copy = *(Widget *)Heap_Lock(widget);
    Heap_Unlock(widget);
    return copy;
}

WidgetMethods Widget_Methods(WidgetHandle widget) { return Widget_Header(widget).widget_class->methods; }

// A root view draws into a host window: its user data is the host context.
static int is_root_view(WidgetHandle widget)
{
    return widget && Widget_ClassGroup(widget) == 1 && Widget_Header(widget).user_data != 0;
}

// Reads the first 32 bits of the class data, directly behind the header. Use it just for classes
// whose data begins with the state word; the base classes have no class data at all.
static uint32_t state_word(WidgetHandle widget)
{
    uint32_t word = *(uint32_t *)((Widget *)Heap_Lock(widget) + 1);
    Heap_Unlock(widget);
    return word;
}

static int popup_open(WidgetHandle widget)
{
    // The class test comes first, so the state word is not read for other classes, whose data may
    // begin with something else.
    return class_of(widget)->index == CLASS_LIST_BOX && (state_word(widget) & CONTROL_ACTIVE);
}

static void set_flag(WidgetHandle widget, uint32_t flag, int on)
{
    auto *w = (Widget *)Heap_Lock(widget);
    w->flags = on ? w->flags | flag : w->flags & ~flag;
    Heap_Unlock(widget);
}

void Widget_Invalidate(WidgetHandle widget)
{
    Widget w = Widget_Header(widget);
    int group = Widget_ClassGroup(widget);
    if (!(w.flags & WIDGET_VISIBLE) || group == 0)
        return;
    // A view is repainted through itself and a control through its parent, so a control without a
    // parent, or whose parent is not a view, asks for nothing.
    WidgetHandle view = group == 1 ? widget : w.parent;
    if (!view || Widget_ClassGroup(view) != 1)
        return;
    // The view's own area is relative to itself; a control's rectangle already is.
    Rect area = group == 1 ? Rect{0, 0, w.rect.width, w.rect.height} : w.rect;
    int open = popup_open(widget);
    // Controls directly in the root view are cut to its content box, and one wholly outside it
    // asks for no repaint. An open list is exempt because it may reach beyond that box.
    if (group == 2 && view == w.owner->root_view && !open) {
        Rect content = Widget_Header(view).content;
        if (!Rect_Intersect(&area, &content, &area))
            return;
    }
    DisplayRecord *display = View_Display(view);
    if (display->invalidate_rect)
        display->invalidate_rect(view, &area);
    // An open list is also marked for the overlay pass, which works in window coordinates, so the
    // view's position is added. A list at (10, 20) in a view at (100, 50) becomes dirty at (110,
    // 70).
    if (open) {
        Rect at = Widget_Header(view).rect;
        Rect moved = {area.x + at.x, area.y + at.y, area.width, area.height};
        Widget_AddDirtyRect(widget, &moved);
        set_flag(widget, WIDGET_PAINT_PENDING, 1);
    }
}

int Widget_SetPaintPending(WidgetHandle widget, int on)
{
    if (!on) {
        auto *w = (Widget *)Heap_Lock(widget);
        w->flags &= ~WIDGET_PAINT_PENDING;
        w->pending = {0, 0, 0, 0};
        Heap_Unlock(widget);
        return 0;
    }
    set_flag(widget, WIDGET_PAINT_PENDING, 1);
    Widget w = Widget_Header(widget);
    // An area that is already pending is kept, so earlier dirty rectangles are not lost.
    if (w.pending.width > 0 && w.pending.height > 0)
        return 1;
    uint32_t index = w.widget_class->index;
    Rect pending = {0, 0, 0, 0};
    // These are limited to the part that shows in the parent. If nothing shows, the flag set above
    // is taken back, so the widget is not left pending without anything to paint.
    if ((index == CLASS_FRAME_BORDER || index == CLASS_SCROLL_BAR) && w.parent) {
        Rect part;
        if (!View_VisibleRect(w.parent, &w.rect, &part)) {
            set_flag(widget, WIDGET_PAINT_PENDING, 0);
            return 0;
        }
        Rect at = Widget_Header(w.parent).rect;
        pending = {part.x + at.x, part.y + at.y, part.width, part.height};
    } else if (popup_open(widget) && w.parent) {
        Rect at = Widget_Header(w.parent).rect;
        pending = {w.rect.x + at.x, w.rect.y + at.y, w.rect.width, w.rect.height};
    }
    ((Widget *)Heap_Lock(widget))->pending = pending;
    // Widgets that matched neither case stay flagged with an empty area and still answer 1.
    Heap_Unlock(widget);
    return 1;
}

void Widget_AddDirtyRect(WidgetHandle widget, const Rect *rect)
{
    // Grows the area to cover both rectangles, and resets it when Rect_Union answers 0. The paint
    // pending flag is not touched, so callers set it themselves, as Widget_Invalidate does.
    auto *w = (Widget *)Heap_Lock(widget);
    if (!rect)
        w->pending = {0, 0, 0, 0};
    else if (!Rect_Union(&w->pending, rect, &w->pending))
        w->pending = {0, 0, 0, 0};
    Heap_Unlock(widget);
}

void Widget_PaintNow(WidgetHandle view, DisplayGc gc, WidgetHandle widget)
{
    Widget w = Widget_Header(widget);
    if ((w.flags & WIDGET_VISIBLE) && w.rect.width && w.rect.height)
        w.widget_class->methods.paint(widget, gc, view, w.rect.x, w.rect.y);
}

// ---- Configuration and geometry questions

int Widget_Configure(WidgetHandle widget, const ControlDescription *description)
{
    // A reference into the class record, not the widget block, so it stays valid across the locks
    // below. The disabled state and the native state are stored before the configure method runs,
    // so it can rely on both.
    const WidgetMethods &methods = class_of(widget)->methods;
    methods.enable(widget, description->words[DESCRIBE_DISABLED] != 0);
    ((Widget *)Heap_Lock(widget))->native_state = (uint32_t)description->words[DESCRIBE_NATIVE_STATE];
    Heap_Unlock(widget);
    return methods.configure(widget, description);
}

void Widget_DescribeForNative(WidgetHandle widget, ControlDescription *description)
{
    Widget w = Widget_Header(widget);
    description->words[DESCRIBE_PARENT] = (intptr_t)w.parent;
    description->words[DESCRIBE_DISABLED] = (w.flags & WIDGET_DISABLED) != 0;
    description->words[DESCRIBE_NATIVE_STATE] = w.native_state;
    // The class's method comes last, so it sees the common words and may replace them.
    w.widget_class->methods.describe(widget, description);
}

int Widget_IsActive(WidgetHandle widget)
{
    switch (class_of(widget)->index) {
    case CLASS_TEXT_FIELD:
    case CLASS_LIST_BOX:
    case CLASS_DROP_DOWN:
    // These classes keep CONTROL_ACTIVE in bit 0 of their first word. Other classes answer 0
    // without a read, since their first word may mean something else.
    case CLASS_FILE_SELECT: return (state_word(widget) & CONTROL_ACTIVE) != 0;
    default: return 0;
    }
}

void Widget_ParentPosition(WidgetHandle widget, int32_t *x, int32_t *y)
{
    Widget w = Widget_Header(widget);
    int64_t px = w.rect.x, py = w.rect.y;
    // A control at (10, 20) in an inner view at (100, 50) gives (110, 70). Under a root view,
    // which has a host window of its own, it stays (10, 20).
    if (w.parent && !is_root_view(w.parent)) {
        Rect at = Widget_Header(w.parent).rect;
        px += at.x;
        py += at.y;
    }
    *x = (int32_t)px;
    *y = (int32_t)py;
}

void Widget_ContentRect(WidgetHandle widget, Rect *rect)
{
    // Uses the margins alone, so the result differs from the header's content box, which leaves
    // out the border and inner spacing too. Margins count as they stand, negative ones included. A
    // size below 0 becomes 0, but the position still moves by the margin.
    Widget w = Widget_Header(widget);
    int32_t top = w.insets[0][0], right = w.insets[0][1], bottom = w.insets[0][2], left = w.insets[0][3];
    int64_t width = (int64_t)w.rect.width - left - right, height = (int64_t)w.rect.height - top - bottom;
    *rect = {w.rect.x + left, w.rect.y + top, width > 0 ? (int32_t)width : 0, height > 0 ? (int32_t)height : 0};
}

void Widget_ToLocal(WidgetHandle widget, int32_t x, int32_t y, int32_t *out_x, int32_t *out_y)
{
    Widget w = Widget_Header(widget);
    int64_t lx = (int64_t)x - w.rect.x, ly = (int64_t)y - w.rect.y;
    // A control's rectangle is relative to its parent, so the parent's position comes off as well.
    // The window point (115, 75), with the view at (100, 50) and the control at (10, 20), becomes
    // (5, 5).
    if (Widget_ClassGroup(widget) == 2 && w.parent) {
        Rect at = Widget_Header(w.parent).rect;
        lx -= at.x;
        ly -= at.y;
    }
    *out_x = (int32_t)lx;
    *out_y = (int32_t)ly;
}

int Widget_ContainsPoint(WidgetHandle view, WidgetHandle widget, int32_t x, int32_t y)
{
    Widget w = Widget_Header(widget);
    if (!(w.flags & WIDGET_VISIBLE))
        return 0;
    Rect at = Widget_Header(view).rect;
    int64_t px = (int64_t)x + at.x, py = (int64_t)y + at.y;
    // The far edges are outside: a widget at 10 with width 5 takes 10 to 14. The sums are in 64
    // bits so that a rectangle near the end of the range does not wrap.
    return px >= w.rect.x && px < (int64_t)w.rect.x + w.rect.width && py >= w.rect.y &&
           py < (int64_t)w.rect.y + w.rect.height;
}

// ---- Pointer events passed to the page

int Widget_ForwardToPage(WidgetHandle widget, void *event)
{
    Widget w = Widget_Header(widget);
    WidgetSystem *system = system_of(w.owner);
    // The handler gets the target from the local snapshot, so the pointer is good only for the
    // length of the call.
    return system->page_target_handler ? system->page_target_handler(widget, &w.page_target, event)
                                       : WidgetEvent_ForwardPointer(widget, event);
}

void WidgetClass_ForwardPointerEvents(WidgetMethods *table)
{
    // The kinds index the event array. Kinds 0, 1, 7, 8, 12 and 13 keep what the table held, while
    // handlers already set for the listed kinds are overwritten, so a class sets its own after
    // this call.
    static const int kinds[] = {2, 3, 4, 5, 6, 9, 10, 11};
    for (int kind : kinds)
        table->event[kind] = Widget_ForwardToPage;
}

// ---- The background display

int WidgetSystem_InstallBackgroundDisplay(WidgetSystem *system)
{
    // A filled host array entry marks display 2 as installed, so repeated calls do no work.
    if (system->host_arrays[2])
        return 1;
    BackgroundDisplaySet *set = system->engine ? system->engine->background_displays : nullptr;
    if (!set)
        return 0;
    system->background_host = set->host_array;
    system->background_plugin_host = set->host_plugin_array;
    Display_Init(&system->displays[2], &system->plugin_displays[2], &system->background_host,
                 &system->background_plugin_host);
    // This points into the system itself, so the WidgetSystem must stay at one address once the
    // display is installed.
    system->host_arrays[2] = &system->background_host;
    system->host_plugin_arrays[2] = &system->background_plugin_host;
    return 1;
}

// ---- Drawing helpers ----

int Widget_ClipTo(DisplayRecord *display, DisplayView view, DisplayGc gc, const Rect &area, Rect *saved)
{
    Rect clip = {0, 0, 0, 0};
    *saved = Rect{0, 0, 0, 0};
    if (display->get_clip)
        display->get_clip(view, gc, saved);
    // Call Widget_RestoreClip only after a 1. A 0 means that the clip was not changed and there is
    // nothing to draw. Without get_clip, the area is tested against an empty rectangle.
    if (!Rect_Intersect(&area, saved, &clip))
        return 0;
    if (display->set_clip)
        display->set_clip(view, gc, &clip);
    return 1;
}

void Widget_RestoreClip(DisplayRecord *display, DisplayView view, DisplayGc gc, const Rect &saved)
{
    if (display->set_clip)
        display->set_clip(view, gc, &saved);
}

void Widget_DrawTextAligned(WidgetHandle widget, int32_t alignment, DisplayRecord *display, DisplayView view,
                            DisplayGc gc, DisplayFont font, const char *text, int32_t length, uint32_t flags,
                            int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                            uint32_t style)
{
    auto *w = (Widget *)Heap_Lock(widget);
    Rect content = w->content;
    DisplayRecord *own = w->owner->display;
    Heap_Unlock(widget);
    // Without a given display the width counts as 0, so right-aligned text starts at the right
    // edge and centred text at the middle. A text wider than the content box counts as exactly
    // that wide.
    int64_t m = display ? display->measure_text(view, font, text, length, flags) : 0;
    if (m > content.width)
        m = content.width;
    int64_t at = x;
    // With content.x 10, content width 100 and a text 30 wide, right alignment gives 80 when x is
    // 10. When x is 14 it gives 76, so the offset of x from the left edge becomes a gap at the
    // right. Centring gives 45 and ignores x.
    if (alignment == 116 || alignment == 185)
        at = (int64_t)content.x + content.width - m + ((int64_t)content.x - x);
    else if (alignment == 25 || alignment == 182)
        at = content.x + ((int64_t)content.width - m) / 2;
    DisplayRecord *target = display ? display : own;
    if (target && target->draw_text)
        target->draw_text(view, gc, font, text, length, flags, (int32_t)at, y, width, height, colour, style);
}

// The hook and the fallback receive the system's one shared colour array, so a caller should use
// the colours before the next widget is drawn. The hook takes precedence over the fallback; with
// neither, the array keeps its earlier contents.
void Widget_DrawSkinned(WidgetHandle widget, int32_t style, int32_t state, HeapHandle skin_image,
                        SkinFallbackFn fallback)
{
    auto *w = (Widget *)Heap_Lock(widget);
    WidgetSystem *system = *w->owner->system_slot;
    int32_t record[SKIN_DRAW_WORDS] = {};
    record[SKIN_RECORD_SECTION] = (int32_t)w->widget_class->skin_section;
    record[SKIN_RECORD_STATE] = state;
    record[SKIN_RECORD_STYLE] = style;
    Mem_Copy(&record[SKIN_RECORD_COLOURS], w->colours, (int32_t)sizeof w->colours);
    Heap_Unlock(widget);
    uint32_t colour = 0xff000000;
    // The record's last colour stays 0xff000000 unless a skinned widget has an image in nine-part
    // mode, whose fill colour then replaces it.
    if (style == SKIN_STYLE_SKINNED && skin_image) {
        auto *skin = (SkinImage *)Heap_Lock(skin_image);
        if (skin->mode == 1)
            colour = skin->colour;
        Heap_Unlock(skin_image);
    }
    record[SKIN_RECORD_COLOUR] = (int32_t)colour;
    if (system->draw_hook)
        system->draw_hook(widget, system->colours, record, system->draw_hook_context);
    else if (fallback)
        fallback(widget, system->colours, record);
}
