// display_record.h: the record through which the engine draws, measures
// text and manages views, and its plug-in companion.
//
// A DisplayRecord holds the screen values and the function slots of one
// display. The engine host prepares an array of the same layout; a few of
// its words are copied into the record as they are, and every other slot
// gets the widget toolkit's operation, which converts the engine's view,
// coordinates and zoom into the host's and then calls the host's entry at
// the same position (engine/widgets/display.h). The field order is the
// contract with the host and must not change.
//
// A view argument is the handle of a view widget; rectangles are
// {x, y, width, height}; colours are 0x00RRGGBB, 0xff000000 for none.
#pragma once

#include <cstdint>

#include "engine/base/text_scan.h"

struct DocumentFrame;
struct FontDescription;
struct FontList;
struct ImageFrame;
struct PluginDisplayRecord;

typedef void *DisplayView;   // the handle of a view widget, or a host context in a host array
typedef void *DisplayGc;     // a graphics context of one paint
typedef void *DisplayFont;   // a font handle

// What setPointer carries; the host receives the whole record.
struct PointerRequest {
    int32_t shape;           // pointer shape id; -1 none
    int32_t second_shape;    // used when the selector is set or the first id is -1; -2 keeps the sprite
    int32_t host_words[4];
    int32_t selector;
};

// The settings of a form control from which createControl makes a widget
// and a widget's configure slot sets it up (words named by DESCRIBE_*,
// which the form layer writes and the widgets read); it refers to the
// control's strings and owns nothing.
enum { CONTROL_DESCRIPTION_WORDS = 32 };
struct ControlDescription {
    intptr_t words[CONTROL_DESCRIPTION_WORDS];
};
enum : int32_t {
    DESCRIBE_TYPE = 0,            // the control type
    DESCRIBE_VALUE = 1,           // its value (a handle string)
    DESCRIBE_CHARSET = 2,
    DESCRIBE_PARENT = 3,          // the view the widget shows in
    DESCRIBE_HOST_CONTEXT = 4,    // the window's host context
    DESCRIBE_FONT = 5,
    DESCRIBE_SIZE = 6,            // a field's size; a select's rows shown
    DESCRIBE_WRAP = 6,            // a textarea's wrap mode, in the same word
    DESCRIBE_MAX_LENGTH = 7,
    DESCRIBE_CHECKED = 8,
    DESCRIBE_COLUMNS = 9,
    DESCRIBE_ROWS = 10,           // a textarea's rows; a select: its number of options
    DESCRIBE_MULTIPLE = 11,
    DESCRIBE_SELECTED = 12,
    DESCRIBE_DISABLED = 13,
    DESCRIBE_READ_ONLY = 14,
    DESCRIBE_CONTROL = 15,        // the control record
    DESCRIBE_FORM = 16,
    DESCRIBE_GROUP = 17,          // an option's group record
    DESCRIBE_GROUP_HANDLE = 18,   // that group's handle in the list widget
    DESCRIBE_NAME = 19,
    DESCRIBE_LABEL = 20,          // an option's or a group's label
    DESCRIBE_OPTION_TEXT = 21,
    DESCRIBE_ACCEPT = 22,
    DESCRIBE_INIT_WORD = 23,      // the native word the control was made with
    DESCRIBE_FORMAT = 24,         // the input format
    DESCRIBE_REQUIRED = 25,
    DESCRIBE_COLOUR = 26,
    DESCRIBE_BACKGROUND = 27,
    DESCRIBE_ORIENTATION = 28,    // a scroll bar's: 1 vertical
    DESCRIBE_NATIVE_STATE = 29,
};

struct DisplayRecord {
    int32_t screen_width;
    int32_t screen_height;
    int32_t avail_left;
    int32_t avail_top;
    int32_t avail_width;
    int32_t avail_height;
    uint8_t color_depth;
    uint8_t pixel_depth;
    void *font_list;         // the display's FontList
    int (*get_button_label)(DisplayView view, int32_t control_kind, uint32_t charset, char **text,
                            int32_t *length);
    DisplayFont (*create_font)(DisplayView view, void *family_entry, int32_t size, const char *face_name,
                               const FontDescription *description, uint32_t charset);
    void (*release_font)(DisplayFont font);
    // metrics: {ascent, descent, size (-1 none), a fourth word, line height}.
    void (*get_font_metrics)(DisplayView view, DisplayFont font, int32_t *metrics);
    int (*get_char_widths)(DisplayView view, DisplayFont font, uint32_t charset, uint16_t *widths);
    int32_t (*measure_text)(DisplayView view, DisplayFont font, const char *text, int32_t length,
                            uint32_t flags);
    DisplayGc (*begin_paint)(DisplayView view, const Rect *rect);
    void (*end_paint)(DisplayView view, DisplayGc gc);
    void (*draw_text)(DisplayView view, DisplayGc gc, DisplayFont font, const char *text, int32_t length,
                      uint32_t flags, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                      uint32_t style);
    void (*bind_frame)(DisplayView view, DocumentFrame *frame);
    void (*get_view_size)(DisplayView view, int32_t *width, int32_t *height);
    // A negative value stands for the view size.
    void (*get_canvas_size)(DisplayView view, int32_t *width, int32_t *height);
    void (*get_scroll_bar_sizes)(DisplayView view, int32_t *bar_width, int32_t *bar_height);
    int (*get_relative_offset)(DisplayView view, DisplayView other, int32_t flags, int32_t *x, int32_t *y);
    void (*fill_rect)(DisplayView view, DisplayGc gc, const Rect *rect, uint32_t colour);
    void (*draw_image)(DisplayView view, DisplayGc gc, ImageFrame *frame, const Rect *destination,
                       int32_t source_x, int32_t source_y);
    void (*draw_image_tiled)(DisplayView view, DisplayGc gc, ImageFrame *frame, const Rect *destination,
                             int32_t source_x, int32_t source_y, int32_t repeat_x, int32_t repeat_y);
    int (*invalidate_rect)(DisplayView view, const Rect *rect);
    void (*flush_repaint)(DisplayView view);
    void *(*open_window)(void *opener_context, void *request);
    void (*close_window)(void *window_context);
    void (*set_title)(DisplayView view, const char *title, int32_t length);
    // which: 0x100 vertical, 0x80 horizontal.
    void (*show_scroll_bars)(DisplayView view, uint32_t which, int on);
    void (*set_scroll_bar)(DisplayView view, uint32_t which, int32_t position, int32_t page, int32_t range);
    int (*create_child_view)(void *window_context, DisplayView frame_list, DisplayView parent,
                             DisplayView *frame_list_out, DisplayView *view_out);
    int (*set_frameset)(void *window_context, DisplayView frame_list, DisplayView view, void *layout,
                        void *reserved, DisplayView *cell_views);
    void (*clear_frameset)(void *window_context, DisplayView frame_list, DisplayView view);
    void (*destroy_child_view)(DisplayView frame_list, DisplayView view);
    int (*set_maximised_view)(void *window_context, DisplayView top_frame_list, DisplayView top_view,
                              DisplayView parent, DisplayView frame_list, DisplayView frame_view, int on);
    int (*create_inline_view)(void *window_context, DisplayView frame_list, DisplayView parent,
                              void **reserved, DisplayView *frame_list_out, DisplayView *view_out);
    void (*destroy_inline_view)(DisplayView frame_list, DisplayView view);
    void (*show_inline_view)(DisplayView frame_list, DisplayView view, DisplayGc gc, int on);
    void (*move_child_view)(DisplayView frame_list, DisplayView view, int32_t x, int32_t y);
    void (*resize_child_view)(DisplayView frame_list, DisplayView view, int32_t width, int32_t height);
    int (*match_child_view)(DisplayView frame_list, DisplayView view, void *frame);
    DisplayView (*create_control)(const void *description);
    int (*set_control_property)(DisplayView widget, void *property);
    int (*get_control_property)(DisplayView widget, void *property);
    int (*add_option)(DisplayView select, const void *description, void *position);
    int (*remove_option)(DisplayView select, DisplayView option, int32_t index);
    int (*add_option_group)(DisplayView select, const void *description, void *position, void **group);
    int (*remove_option_group)(DisplayView select, DisplayView group_control, void *group);
    void (*set_control_visible)(DisplayView view, DisplayGc gc, DisplayView widget, int32_t kind, int on);
    void (*move_control)(DisplayView view, DisplayView widget, void *reserved, int32_t x, int32_t y);
    void (*release_control)(DisplayView parent, DisplayView widget, int32_t kind);
    // colours: {top, right, bottom, left}; fills the band between outer and inner.
    void (*draw_border)(DisplayView view, DisplayGc gc, const Rect *outer, const Rect *inner,
                        const uint32_t *colours, uint32_t style);
    void (*get_clip)(DisplayView view, DisplayGc gc, Rect *clip);
    int (*set_clip)(DisplayView view, DisplayGc gc, const Rect *clip);
    void (*set_pointer)(void *window_context, DisplayView view, const PointerRequest *request);
    void (*draw_focus_rect)(DisplayView view, DisplayGc gc, const Rect *rect, int32_t thickness);
    void (*focus_control)(DisplayView view, DisplayView widget);
    void (*move_focus)(void *window_context, DisplayView gaining_view, DisplayView gaining_widget,
                       void *reserved, DisplayView losing_view, DisplayView losing_widget);
    void (*measure_bullet)(DisplayView view, DisplayFont font, int32_t keyword, int32_t *size,
                           int32_t *above, int32_t *below);
    void (*draw_bullet)(DisplayView view, DisplayGc gc, DisplayFont font, int32_t keyword, const Rect *rect,
                        uint32_t colour);
    void (*scroll_rect)(DisplayView view, DisplayGc gc, const Rect *rect, int32_t dx, int32_t dy);
    // 0 in a DisplayRecord; in a host array the copy entry that moves a
    // rectangle of the surface (DisplayCopyFn).
    void *reserved2;
    void (*paint_widgets)(DisplayView view, DisplayGc gc);
    void (*add_label)(DisplayView view, const char *text, int32_t length, uint32_t charset, int32_t word1,
                      int32_t word2, int32_t value);
    void (*clear_labels)(DisplayView view);
};

// The host array's entry at the position of reserved2.
typedef void (*DisplayCopyFn)(DisplayGc gc, const Rect *rect, int32_t dx, int32_t dy);

struct PluginDisplayRecord {
    DisplayRecord *display;
    void *font_list;
    // The view is also stored in the plug-in window record.
    DisplayView (*create_plugin_view)(DisplayView parent, int32_t width, int32_t height, DocumentFrame *frame,
                                      int32_t instance, void *plugin_window);
    void (*move_plugin_view)(DisplayView frame_view, DisplayView plugin_view, int32_t x, int32_t y);
    void (*show_plugin_view)(DisplayView frame_view, DisplayGc gc, DisplayView plugin_view, int on);
    void (*resize_plugin_view)(DisplayView frame_view, DisplayView plugin_view, int32_t width,
                               int32_t height);
    void (*destroy_plugin_view)(DisplayView plugin_view);
    void (*focus_plugin_view)(DisplayView view, DisplayView widget);
    DisplayFont (*create_font)(DisplayView view, void *family_entry, int32_t size, const char *face_name,
                               const FontDescription *description, uint32_t charset);
    void (*reserved)();   // the host's; nobody calls it
    void (*draw_text)(DisplayView view, DisplayGc gc, DisplayFont font, const char *text, int32_t length,
                      uint32_t flags, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour);
    void (*fill_rect)(DisplayView view, DisplayGc gc, const Rect *rect, uint32_t colour);
    void (*draw_image)(DisplayView view, DisplayGc gc, ImageFrame *frame, const Rect *destination,
                       int32_t source_x, int32_t source_y);
    int (*invalidate_rect)(DisplayView view, const Rect *rect);
    void (*flush_repaint)(DisplayView view);
    // A new file name in engine memory, freed with free_temp_file_name.
    char *(*new_temp_file_name)();
    void (*free_temp_file_name)(char *name);
};

// A font as style computes it and as layout asks the display for it;
// createFont gets it and the display's font entries keep a whole copy.
struct FontDescription {
    int32_t size;        // pixels when 0 or more (0 counts as 1); -1 to -8 a size step
    uint32_t face;       // face word, compared exactly
    uint8_t weight;      // weight class; 4 normal
    uint8_t attribute_a; // matched against an entry's first value list
    uint8_t attribute_b; // matched against an entry's second value list
    uint8_t font_class;  // matched against an entry's class range
};

// The metrics words getFontMetrics fills.
enum : int {
    FONT_ASCENT = 0, FONT_DESCENT = 1, FONT_SIZE = 2, FONT_WORD_4 = 3, FONT_LINE_HEIGHT = 4,
    FONT_METRICS_WORDS = 5,
};
enum : int { FONT_SIZE_STEPS = 8 };

// One font a display offers. A null value list accepts any value; a
// minimum size of 0 any size; a negative minimum class any class. A font
// the host made in advance carries its handle, metrics and (or null) its
// width table of 256 advances; a negative advance leaves that byte to
// measureText.
struct FontEntry {
    uint32_t face;                    // face word
    const char *family;               // family name, or null
    int32_t min_size, max_size;       // pixels
    int32_t min_class, max_class;
    const uint8_t *attributes_a;      // accepted attribute-A values, or null
    int32_t attribute_a_count;
    const uint8_t *attributes_b;
    int32_t attribute_b_count;
    DisplayFont font;                 // made in advance, or null
    int32_t metrics[FONT_METRICS_WORDS];
    const int16_t *widths;            // 256 entries, or null
};

// The display's fonts: face entries (consecutive entries of one face word)
// and general entries, whose first is the default font; and the pixel
// sizes of the steps -8 to -1, increasing.
struct FontList {
    const FontEntry *faces;
    int32_t face_count;
    const FontEntry *general;         // at least one
    int32_t general_count;
    int32_t step_sizes[FONT_SIZE_STEPS];
};

// An entry that does nothing and answers 0, for any slot type: the
// do-nothing arrays of hidden displays.
template <typename Fn>
struct DisplayNothing;
template <typename R, typename... Args>
struct DisplayNothing<R (*)(Args...)> {
    static R call(Args...) { return R(); }
};

// The function slots by who fills them: the host's own entries, copied by
// Display_Init, and the toolkit's operations. X(slot) for each.
#define DISPLAY_HOST_SLOTS(X) X(get_button_label) X(release_font) X(open_window) X(close_window)
#define DISPLAY_TOOLKIT_SLOTS(X) \
    X(create_font) X(get_font_metrics) X(get_char_widths) X(measure_text) X(begin_paint) X(end_paint) \
    X(draw_text) X(bind_frame) X(get_view_size) X(get_canvas_size) X(get_scroll_bar_sizes) \
    X(get_relative_offset) X(fill_rect) X(draw_image) X(draw_image_tiled) X(invalidate_rect) \
    X(flush_repaint) X(set_title) X(show_scroll_bars) X(set_scroll_bar) X(create_child_view) \
    X(set_frameset) X(clear_frameset) X(destroy_child_view) X(set_maximised_view) X(create_inline_view) \
    X(destroy_inline_view) X(show_inline_view) X(move_child_view) X(resize_child_view) \
    X(match_child_view) X(create_control) X(set_control_property) X(get_control_property) X(add_option) \
    X(remove_option) X(add_option_group) X(remove_option_group) X(set_control_visible) X(move_control) \
    X(release_control) X(draw_border) X(get_clip) X(set_clip) X(set_pointer) X(draw_focus_rect) \
    X(focus_control) X(move_focus) X(measure_bullet) X(draw_bullet) X(scroll_rect) X(paint_widgets) \
    X(add_label) X(clear_labels)
#define PLUGIN_HOST_SLOTS(X) X(reserved) X(new_temp_file_name) X(free_temp_file_name)
#define PLUGIN_TOOLKIT_SLOTS(X) \
    X(create_plugin_view) X(move_plugin_view) X(show_plugin_view) X(resize_plugin_view) \
    X(destroy_plugin_view) X(focus_plugin_view) X(create_font) X(draw_text) X(fill_rect) X(draw_image) \
    X(invalidate_rect) X(flush_repaint)
