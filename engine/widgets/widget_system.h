// widget_system.h: the widget system, its classes and widgets.
//
// The WidgetSystem holds the three displays, the class records (registered
// once in a fixed order), the look values the host sets and the skin
// loader. A Widget lives in a movable heap block reached through its
// handle, which is its identity; every use locks the block around it.
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"
#include "engine/base/list_pool.h"
#include "engine/base/strings.h"
#include "engine/core/display_record.h"
#include "engine/layout/input_events.h"
#include "engine/widgets/resource_cache.h"

struct DocumentFrame;
struct EngineContext;
struct ImageFrame;
struct WindowView;

enum { WIDGET_DISPLAYS = 3, WIDGET_CLASS_SLOTS = 16, WIDGET_METHODS = 31, WIDGET_LOOK_VALUES = 14,
       WIDGET_UI_FUNCTIONS = 7, WIDGET_LOOK_WORDS = 65, WIDGET_COLOURS = 20 };

// Classes in registration order.
enum : int32_t {
    CLASS_VIEW = 2, CLASS_FRAME_LIST = 3, CLASS_FRAME_BORDER = 4, CLASS_SCROLL_BAR = 5, CLASS_SPRITE = 6,
    CLASS_BUTTON = 7, CLASS_CHECK_BOX = 8, CLASS_TEXT_FIELD = 9, CLASS_LIST_BOX = 10, CLASS_DROP_DOWN = 11,
    CLASS_FILE_SELECT = 12, WIDGET_CLASSES = 13,
};

// Look values.
enum : int {
    LOOK_NO_FOCUS_FRAME = 0, LOOK_FOCUS_WIDTH = 1, LOOK_FOCUS_STYLE = 2, LOOK_FOCUS_COLOUR = 4,
    LOOK_TEXT_BYTE_LIMIT = 5, LOOK_TEXT_CHAR_LIMIT = 6, LOOK_SKIP_GROUP_LABELS = 7,
    LOOK_SKIP_DISABLED = 8, LOOK_FOLDING_LIMIT = 9, LOOK_FILE_BUTTON_LABEL = 10, LOOK_BAR_WIDTH = 11,
    LOOK_INNER_BAR_WIDTH = 12, LOOK_MIN_FONT_SIZE = 13,
};

// Widget flags.
enum : uint32_t { WIDGET_VISIBLE = 1, WIDGET_WITH_PARENT = 2, WIDGET_DISABLED = 4, WIDGET_PAINT_PENDING = 8 };

typedef HeapHandle WidgetHandle;

// The host's UI function slots, each called with its context word and one
// argument: 0 start natively editing a text field and 1 end it (the
// field); 2 open a file select's chooser and 3 close it (the file
// select); 4 the text to show for a file select's path (a PathTextQuery,
// file_select.h); 5 the active control changed (the control while it is
// active, else 0); 6 a list's current row moved (the list).
enum : int { UI_START_EDIT = 0, UI_END_EDIT = 1, UI_OPEN_CHOOSER = 2, UI_CLOSE_CHOOSER = 3, UI_PATH_TEXT = 4,
             UI_ACTIVE_CONTROL = 5, UI_CURRENT_ROW = 6 };

// The largest width or height a control asks for: sizes the page gives
// are multiplied in 64 bits and saturate here, well inside the layout's
// coordinate range so that a few of them still add up in 32 bits.
enum : int32_t { CONTROL_EXTENT_MAX = 1 << 24 };
inline int32_t Control_SaturateExtent(int64_t extent)
{
    return extent < 0 ? 0 : extent > CONTROL_EXTENT_MAX ? CONTROL_EXTENT_MAX : (int32_t)extent;
}

// ControlDescription and its DESCRIBE_* words: display_record.h.


// The paint event a plug-in view sends its instance: the visible part
// (view coordinates) and the graphics context to paint with.
enum : int32_t { PLUGIN_EVENT_PAINT = 10 };
struct PluginPaintEvent {
    int32_t code;   // PLUGIN_EVENT_PAINT
    Rect area;
    DisplayGc gc;
};

// {code, value words}: words[0] is the code. Words are native so that a
// text, a font or a description can travel in them.
struct WidgetProperty {
    intptr_t words[8];
};
enum : int32_t { PROPERTY_LABEL = 0, PROPERTY_STATE = 1, PROPERTY_SCROLL = 7, PROPERTY_DISABLED = 8, PROPERTY_READ_ONLY = 11, PROPERTY_PREFERRED_SIZE = 16,
                 PROPERTY_SIZE = 17, PROPERTY_IGNORED = 18 };

// The method table. Every slot takes the widget first.
struct WidgetMethods {
    int (*create)(WidgetHandle widget);
    void (*destroy)(WidgetHandle widget);
    void (*paint)(WidgetHandle widget, DisplayGc gc, WidgetHandle view, int32_t x, int32_t y);
    void (*show)(WidgetHandle widget, int on);
    int (*focus)(WidgetHandle widget);
    int (*blur)(WidgetHandle widget);
    void (*activate)(WidgetHandle widget);
    void (*deactivate)(WidgetHandle widget);
    void (*move)(WidgetHandle widget, int32_t x, int32_t y);
    void (*resize)(WidgetHandle widget, int32_t width, int32_t height);
    void (*enable)(WidgetHandle widget, int disabled);
    int (*focus_flags)(WidgetHandle widget);
    int (*pointer_shape)(WidgetHandle widget, int32_t x, int32_t y);
    int (*configure)(WidgetHandle widget, const ControlDescription *description);
    void (*describe)(WidgetHandle widget, ControlDescription *description);
    int (*set)(WidgetHandle widget, WidgetProperty *property);
    int (*get)(WidgetHandle widget, WidgetProperty *property);
    int (*event[14])(WidgetHandle widget, void *event);
};
static_assert(sizeof(WidgetMethods) == WIDGET_METHODS * sizeof(void *), "31 method slots");

struct WidgetClass {
    uint32_t index;
    uint32_t instance_size;   // class data bytes after the header
    uint32_t skin_section;    // 0..6, 7 none
    uint32_t style;           // 1 plain, 2 skinned
    int32_t *look;            // WIDGET_LOOK_WORDS words, owned
    WidgetMethods methods;
};

// The header's colours that the page's style gives a control.
enum : int { WIDGET_COLOUR_TEXT = 0, WIDGET_COLOUR_BACKGROUND = 1 };
enum : uint32_t { WIDGET_COLOUR_UNSET = 0xff000000u };

// The common header of every widget block; the class data follows.
struct Widget {
    WidgetClass *widget_class;
    WindowView *owner;
    uint32_t flags;              // WIDGET_*
    WidgetHandle parent;
    int32_t layer;               // 3 the pointer sprite; 1 a view drawing its focus frame
    Rect rect;                   // views: window coordinates; controls: relative to the parent view
    Rect content;
    int32_t insets[3][4];        // margins, border widths, inner spacing: top, right, bottom, left
    int32_t side_styles[4];
    Rect pending;                // to repaint, window coordinates
    uint32_t colours[6];         // WIDGET_COLOUR_*: 0x00RRGGBB, or WIDGET_COLOUR_UNSET
    uint32_t native_state;
    PageTarget page_target;      // where page input that reaches the widget goes
    uintptr_t user_data;
};

// An image of a class's skin: how it is drawn (SKIN_MODE_*) and, for nine
// parts, the edges of the parts (x1 the end of the left column, x2 the
// start of the right one, y1 and y2 the same for the rows) with what fills
// the centre (SKIN_CENTRE_*; `colour` for a fill). Pointer images carry the
// offset of their hot spot. Copies made from an image once (variants) are
// kept with it and freed with it; `keep_copies` also keeps the scaled and
// cut-out copies that stretched and nine-part drawing make. The image is
// released through `release_image` when the item is freed (none: kept).
struct SkinImage {
    ImageFrame *image;
    int32_t width, height;
    int32_t mode;
    uint32_t colour;
    int32_t hot_x, hot_y;
    int32_t x1, x2, y1, y2;
    HeapHandle variants;     // SkinVariant array, or 0
    int32_t variant_count;
    int32_t leaf;            // the cache node that holds it
    int32_t centre_mode;
    int32_t keep_copies;
    void (*release_image)(ImageFrame *image);
};
enum : int32_t { SKIN_MODE_PLAIN = 0, SKIN_MODE_NINE_PARTS = 1, SKIN_MODE_TILED = 2, SKIN_MODE_STRETCHED = 3,
                 SKIN_MODE_CENTRED = 4 };
enum : int32_t { SKIN_CENTRE_PART = 0, SKIN_CENTRE_FILL = 1 };

// A copy made from a skin image: its own frame (freed with the image), its
// kind and the words that tell it from other copies of the kind.
enum : int32_t { SKIN_VARIANT_CROPPED = 0, SKIN_VARIANT_SCALED = 1, SKIN_VARIANT_STRIP = 2 };
struct SkinVariant {
    ImageFrame *frame;
    int32_t kind;
    int32_t words[4];
};

// What the loader hands the skin parser: the blob, its length and where to start.
struct SkinLoader {
    void *owner;
    const uint8_t *blob;
    int32_t length;
    uint32_t word8;       // the blob's 32-bit word at byte 8, for blobs of 13 bytes or more
    int32_t one;          // 1
    int32_t busy;
    int32_t position;     // where parsing starts (12, or 16 after the word at byte 8)
    int32_t status;       // SKIN_STATUS_*: why the last blob was refused
};
enum : int32_t { SKIN_STATUS_OK = 0, SKIN_STATUS_TRUNCATED = 1, SKIN_STATUS_BAD_IMAGE = 2,
                 SKIN_STATUS_NO_MEMORY = 3 };

struct WidgetSystem {
    EngineContext *engine;
    // Display 0: the page display; 1: never filled; 2: hidden background windows.
    DisplayRecord displays[WIDGET_DISPLAYS];
    PluginDisplayRecord plugin_displays[WIDGET_DISPLAYS];
    const DisplayRecord *host_arrays[WIDGET_DISPLAYS];
    const PluginDisplayRecord *host_plugin_arrays[WIDGET_DISPLAYS];
    uint32_t class_count;
    WidgetClass *classes[WIDGET_CLASS_SLOTS];
    int32_t look[WIDGET_LOOK_VALUES];
    HandleString file_button_label;   // look value 10: the toolkit's own copy, or 0
    int (*ui[WIDGET_UI_FUNCTIONS])(void *context, void *argument);
    uint32_t view_value;              // copied into every new WindowView
    void (*draw_hook)(WidgetHandle widget, uint32_t *colours, const int32_t *record, void *context);
    void *ui_contexts[WIDGET_UI_FUNCTIONS];
    void *draw_hook_context;
    ResourceCache skin_cache;   // the skin images
    SkinLoader skin_loader;
    // Delivers an event that a control passes on to its page target in
    // place of the page-input functions (WidgetEvent_ForwardPointer), or 0.
    int (*page_target_handler)(WidgetHandle widget, const PageTarget *target, void *event);
    // Display 2's host arrays, copied from the engine's background set so
    // that they outlive it.
    DisplayRecord background_host;
    PluginDisplayRecord background_plugin_host;
    uint32_t skin_locked;  // set by the host after loading the built-in skin
    uint32_t colours[WIDGET_COLOURS];
    // Hands an event to a plug-in instance of a frame; 0 until the plug-in
    // code is there (the event is not sent).
    int (*plugin_event_handler)(DocumentFrame *frame, int32_t instance, const PluginPaintEvent *event);
};

// The look record: the 14 values, then 14 flags (non-zero: copy the value).
// Value 10 is a HandleString: the system keeps its own copy; an empty one
// releases the label.
struct WidgetLook {
    intptr_t values[WIDGET_LOOK_VALUES];
    int32_t set[WIDGET_LOOK_VALUES];
};

// Registers the 13 classes and applies the default look, and gives layout
// the window views' font tables (PageFontTable). 1, or 0 with every class
// freed. system_slot: the host's slot holding the system.
int WidgetSystem_Init(WidgetSystem *system, EngineContext *engine, WidgetSystem **system_slot);
void WidgetSystem_FreeClasses(WidgetSystem *system);
void WidgetSystem_ApplyLook(WidgetSystem *system, const WidgetLook *look);

// 0, or -6 when the look block cannot be made. Sets section 7, style 1 and
// the default methods.
int WidgetClass_Init(WidgetClass *widget_class, uint32_t instance_size);
// Copies every non-zero slot of the table.
void WidgetClass_SetMethods(WidgetClass *widget_class, const WidgetMethods *table);

// Sets the pointer event slots (kinds 2 to 6 and 9 to 11) of a table to
// operations that pass the event on to the widget's page target.
void WidgetClass_ForwardPointerEvents(WidgetMethods *table);
// Passes a pointer event on to the widget's page target (the system's
// handler when it has one); the answer of whoever took it.
int Widget_ForwardToPage(WidgetHandle widget, void *event);

// Fills display 2 from the engine's background display set when it is not
// filled yet. 1 when display 2 is filled.
int WidgetSystem_InstallBackgroundDisplay(WidgetSystem *system);

// A copy of the widget's header, taken under a lock.
Widget Widget_Header(WidgetHandle widget);
// The method table of the widget's class.
WidgetMethods Widget_Methods(WidgetHandle widget);

// Holds a widget's block locked for its lifetime: the header and the class
// data of type Data that follows it.
template <class Data> struct WidgetLock {
    WidgetHandle handle;
    Widget *w;
    Data *d;
    explicit WidgetLock(WidgetHandle widget)
        : handle(widget), w((Widget *)Heap_Lock(widget)), d((Data *)(w + 1)) {}
    ~WidgetLock() { Heap_Unlock(handle); }
    WidgetLock(const WidgetLock &) = delete;
    WidgetLock &operator=(const WidgetLock &) = delete;
};

// A new widget of the class in the owner's tree, or 0 (nothing left behind).
WidgetHandle Widget_Create(WindowView *owner, int32_t class_index);
void Widget_Destroy(WidgetHandle widget);
// 0 for the base classes, 1 views, 2 controls.
int Widget_ClassGroup(WidgetHandle widget);
int Widget_Focus(WidgetHandle widget);
int Widget_Blur(WidgetHandle widget);
int Widget_HasFocus(WidgetHandle widget);
// The focus flags slot of controls that take the focus while enabled:
// WIDGET_CAN_FOCUS unless disabled.
enum : int { WIDGET_CAN_FOCUS = 16 };
int Widget_FocusFlags(WidgetHandle widget);
int Widget_SetProperty(WidgetHandle widget, WidgetProperty *property);
int Widget_GetProperty(WidgetHandle widget, WidgetProperty *property);
// Sums of the three inset boxes: top, right, bottom, left.
void Widget_Insets(WidgetHandle widget, int32_t *sums);
// The enable slot with word 13, the native state from word 29, then the
// configure slot (its result).
int Widget_Configure(WidgetHandle widget, const ControlDescription *description);
// Words 3, 13 and 29, then the describe slot for the rest.
void Widget_DescribeForNative(WidgetHandle widget, ControlDescription *description);
// 1 while a text field, select or file select edits natively or has its
// list open.
int Widget_IsActive(WidgetHandle widget);
// The widget's position plus its parent's, unless the parent is a root view.
void Widget_ParentPosition(WidgetHandle widget, int32_t *x, int32_t *y);
// The outer rectangle less the margins.
void Widget_ContentRect(WidgetHandle widget, Rect *rect);
// A point in the widget's own coordinates.
void Widget_ToLocal(WidgetHandle widget, int32_t x, int32_t y, int32_t *out_x, int32_t *out_y);
// 1 when the widget is visible and (x, y) moved by the view's position lies
// in its outer rectangle.
int Widget_ContainsPoint(WidgetHandle view, WidgetHandle widget, int32_t x, int32_t y);
void Widget_DefaultMove(WidgetHandle widget, int32_t x, int32_t y);
void Widget_DefaultResize(WidgetHandle widget, int32_t width, int32_t height);
void Widget_DefaultEnable(WidgetHandle widget, int disabled);
void Widget_DefaultShow(WidgetHandle widget, int on);
// Asks the widget's view to repaint its outer rectangle (a control of the
// root view within the root's content); nothing when hidden.
void Widget_Invalidate(WidgetHandle widget);

// Paint bookkeeping of the overlay pass. Setting keeps a pending area;
// without one scroll bars and frame borders take their visible part (0
// and nothing pending when none is visible), an open list its rectangle.
// Clearing drops the area. 1, or 0 when nothing is pending.
int Widget_SetPaintPending(WidgetHandle widget, int on);
// Adds the rectangle (window coordinates) to the pending area; none clears it.
void Widget_AddDirtyRect(WidgetHandle widget, const Rect *rect);
// Calls the paint slot when the widget is visible and not empty.
void Widget_PaintNow(WidgetHandle view, DisplayGc gc, WidgetHandle widget);

// Registers an image of the class's skin section under (state, index): a
// new SkinImage handle, or 0 when out of memory.
HeapHandle WidgetSystem_AddSkinImage(WidgetSystem *system, WidgetClass *widget_class, int32_t state,
                                     int32_t index, ImageFrame *image, int32_t width, int32_t height);
// The same for the sizes smallest to largest that the image serves.
HeapHandle WidgetSystem_AddSkinImageSized(WidgetSystem *system, WidgetClass *widget_class, int32_t state,
                                          int32_t index, ImageFrame *image, int32_t width, int32_t height,
                                          int32_t smallest, int32_t largest);
// The image of the class's section for (state, index) at a size, or 0: the
// first whose sizes hold it, else the one whose sizes lie nearest (the first
// of equals). Images of the skin file serve [0, 0], so their one image is
// found at every size.
HeapHandle WidgetSystem_FindSkinImage(WidgetSystem *system, WidgetClass *widget_class, int32_t state,
                                      int32_t index, int32_t size);
// The images the system holds, in the order they were added: up to max
// of them into out (out may be null for max 0); how many there are.
int32_t WidgetSystem_ListSkinImages(WidgetSystem *system, HeapHandle *out, int32_t max);
// Removes an image from the system and frees it.
void WidgetSystem_RemoveSkinImage(WidgetSystem *system, HeapHandle item);
// Frees the image's copies, releases its image and frees the item.
void SkinImage_Free(HeapHandle item);

// Narrows the gc's clip to where `area` meets it, keeping the old clip in
// *saved for Widget_RestoreClip. 0, with the clip left alone, when they do
// not meet.
int Widget_ClipTo(DisplayRecord *display, DisplayView view, DisplayGc gc, const Rect &area, Rect *saved);
void Widget_RestoreClip(DisplayRecord *display, DisplayView view, DisplayGc gc, const Rect &saved);

// Draws a text run placed in the widget's content box by the alignment
// (116 and 185 right, 25 and 182 centre, others at x); the text is
// measured only through a given display, and drawn through it or else the
// owner's display. The arguments after `display` are draw_text's.
void Widget_DrawTextAligned(WidgetHandle widget, int32_t alignment, DisplayRecord *display, DisplayView view,
                            DisplayGc gc, DisplayFont font, const char *text, int32_t length, uint32_t flags,
                            int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                            uint32_t style);
// The record handed to the draw hook or the fallback: skin section, state,
// style, the widget's six colours and a colour.
enum { SKIN_DRAW_WORDS = 10 };
enum : int { SKIN_RECORD_SECTION = 0, SKIN_RECORD_STATE = 1, SKIN_RECORD_STYLE = 2, SKIN_RECORD_COLOURS = 3,
             SKIN_RECORD_COLOUR = 9 };
// A class's drawing style.
enum : int32_t { SKIN_STYLE_PLAIN = 1, SKIN_STYLE_SKINNED = 2 };
typedef void (*SkinFallbackFn)(WidgetHandle widget, uint32_t *colours, const int32_t *record);
// Fills the system's current colours for the widget's state through the
// host's draw hook, or the fallback when the host has none.
void Widget_DrawSkinned(WidgetHandle widget, int32_t style, int32_t state, HeapHandle skin_image,
                        SkinFallbackFn fallback);

// Sets a skin image's nine parts from its margins and its mode to nine
// parts, the centre drawn from the image; margins that do not fit the
// image are cut to it.
void SkinImage_SetMargins(HeapHandle item, int32_t left, int32_t right, int32_t top, int32_t bottom);
// The copy of the kind with the words, or 0.
ImageFrame *SkinImage_FindVariant(HeapHandle item, int32_t kind, const int32_t *words);
// Keeps a copy with the image, which then owns and frees it. 1, or 0 when
// out of memory (the frame stays the caller's).
int SkinImage_AddVariant(HeapHandle item, ImageFrame *frame, int32_t kind, const int32_t *words);
// Frees the copies kept with the image.
void SkinImage_FreeVariants(HeapHandle item);
// Frees a frame made with its own pixels and the frame record.
void Skin_FreeFrame(ImageFrame *frame);
// Fills dest_rect of the destination by repeating tile_rect of the source,
// pixel bytes as they are; both frames have the same bytes per pixel and
// the rectangles lie inside them. 1, or 0 when they do not.
int Skin_TileIntoFrame(ImageFrame *source, ImageFrame *destination, const Rect *dest_rect,
                       const Rect *tile_rect);

// A filled circle of radius r centred at (cx, cy) in the view, drawn row by
// row through the view's display and clipped by its clip; nothing for a
// radius below 1. `reserved` is not read.
void Skin_FillDisc(DisplayView view, DisplayGc gc, int32_t cx, int32_t cy, int32_t radius, int32_t reserved,
                   uint32_t colour);
// Colours 0x00RRGGBB. Adjust: each channel plus delta, kept in 0..255.
// Darken: each channel less 40, not below 0. Contrast: white or black,
// whichever reads on a face of the colour.
uint32_t Colour_Adjust(uint32_t colour, int32_t delta);
uint32_t Colour_Darken(uint32_t colour);
uint32_t Colour_Contrast(uint32_t colour);

// Hands a skin blob of `length` bytes to the parser. 1 when it was parsed;
// 0 when the skin is locked, the blob is missing, the length is negative
// (the parser bounds every read by it) or parsing failed.
int Skin_Load(WidgetSystem **system_slot, const uint8_t *blob, int32_t length);
// The skin parser: reads the loader's blob from its position. 1, or 0 with
// the loader's status saying why and nothing of the blob applied: every
// section, record and image must lie inside the blob.
int Skin_Parse(SkinLoader *loader);
// Releases a frame made by the parser (its own pixels, when it has them)
// and frees it.
void Skin_FreeImageFrame(ImageFrame *frame);
// The skin built into the program: its bytes and length.
const uint8_t *Skin_BuiltIn(int32_t *length);

// Drawing a skin image into a rectangle of a view through the display.
void SkinImage_Draw(DisplayRecord *display, DisplayView view, DisplayGc gc, HeapHandle item, const Rect &destination);
void SkinImage_DrawNinePart(DisplayRecord *display, DisplayView view, DisplayGc gc, HeapHandle item,
                            const Rect &destination);
void SkinImage_DrawStretched(DisplayRecord *display, DisplayView view, DisplayGc gc, ImageFrame *frame,
                             const Rect &destination);
void SkinImage_DrawCentred(DisplayRecord *display, DisplayView view, DisplayGc gc, ImageFrame *frame,
                           const Rect &destination);
void SkinImage_TileArea(DisplayRecord *display, DisplayView view, DisplayGc gc, ImageFrame *frame,
                        const Rect &destination, const Rect &source);
// The nine parts (0 to 8) and the whole image (9): where a part lies in
// the image, and where it goes in a target (10: the image's own size at
// the target's corner). 0 without nine parts or for another part.
int SkinImage_PartSource(HeapHandle item, int32_t part, Rect *out);
int SkinImage_PartDest(HeapHandle item, int32_t part, const Rect &target, Rect *out);
// The cut-out or scaled copy kept with the image, made on first need; 0
// when it cannot be made.
ImageFrame *SkinImage_GetCropped(HeapHandle item, const Rect &rect);
ImageFrame *SkinImage_GetScaled(HeapHandle item, int32_t width, int32_t height);
