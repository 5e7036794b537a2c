// display.h: filling a display's records, zoom conversions and the
// display's font entries.
#pragma once

#include <cstdint>

#include "engine/base/list_pool.h"
#include "engine/base/strings.h"
#include "engine/core/display_record.h"
#include "engine/image/raster_surface.h"

struct BrowserWindow;
struct WidgetSystem;

// One per window: owns the window's widget tree and holds its focus,
// capture and hover, its zoom and the font entries of its display.
// Widget slots hold handles (0 none).
struct WindowView {
    WidgetSystem **system_slot;
    BrowserWindow *window;
    DisplayRecord *display;       // the display of its root view
    HeapHandle root_view;         // also where scaled fonts are measured and made
    HeapHandle focused_control;
    HeapHandle focused_view;
    HeapHandle maximised_view;
    HeapHandle capture;
    HeapHandle previous_capture;
    HeapHandle sprite;
    HeapHandle popup;
    HeapHandle hover;
    uint32_t drawing_suspended;   // non-zero: no host drawing entry is called
    int32_t hot_spot[2];
    uint32_t maximised;
    Rect maximised_rect;
    uint32_t pointer_follows_pen;
    int32_t scale;                // 256 = 100 %
    ListPool elements;            // DisplayFontEntry records
    ListPool secondary;           // SecondaryDisplay handles that mirror the drawing
    BlitTable raster;             // raster operations at the engine's surface depth
    uint32_t system_value;
};

// One font layout made at 100 % and its twin at the window's scale.
struct DisplayFontEntry {
    DisplayFont font;        // the key
    DisplayFont scaled;
    uint32_t scaled_made;
    void *family_entry;
    int32_t size;
    HandleString face_name;  // copy, or 0
    FontDescription description;
    uint32_t charset;
};

// Zeroes both records, copies the host's words (screen values through
// get_button_label, release_font, open_window, close_window; of the plug-in
// array font_list, reserved and the two temp-file entries) and puts the
// toolkit's operation in every other function slot; reserved2 stays 0.
// The host arrays have the records' layouts.
void Display_Init(DisplayRecord *display, PluginDisplayRecord *plugin, const DisplayRecord *host,
                  const PluginDisplayRecord *host_plugin);

// Zoom conversions, in place; nothing at scale 256. Document to device
// scales the edges (truncating) so that neighbours stay adjacent; the pair
// form also keeps a one-pixel band on every side of a border that had one.
// Device to document rounds the origin down and the far edges up.
void Display_ToDeviceRect(const WindowView *view, Rect *rect);
void Display_ToDevicePair(const WindowView *view, Rect *outer, Rect *inner);
void Display_ToDocumentRect(const WindowView *view, Rect *rect);

// 1, or 0 when the list cannot be made.
[[nodiscard]] int WindowView_InitFonts(WindowView *view, DisplayRecord *display, HeapHandle root_view);
// Releases every entry's scaled twin and face name, and the list.
void WindowView_FreeFonts(WindowView *view);

// Font entries: Add copies the face name and the description (1, or 0 when
// out of memory: no entry); Find gives the entry id or 0; ZoomedFont the
// font to draw with at the window's scale (the font itself at 256 or
// without an entry; else the twin, made on first use); ReleaseFont drops
// the entry, releasing its twin, and then the font itself through the
// display's release_font.
[[nodiscard]] int Display_AddFontEntry(WindowView *view, DisplayFont font, void *family_entry, int32_t size,
                                       const char *face_name, const FontDescription *description,
                                       uint32_t charset);
int32_t Display_FindFontEntry(WindowView *view, DisplayFont font);
DisplayFont Display_ZoomedFont(WindowView *view, DisplayFont font);
void Display_ReleaseFont(WindowView *view, DisplayFont font);

// ---- The toolkit's operations behind the display slots

// Stores them in every toolkit slot of both records.
void Display_FillDefaults(DisplayRecord *display, PluginDisplayRecord *plugin);

// The host array of the view's display (0 when the display has none) and
// the view's host context: its own user data, else its root view's.
const DisplayRecord *Display_HostArray(DisplayView view);
void *Display_HostContext(DisplayView view);
// The host's clip in document pixels, window coordinates.
void Display_GetClipInDocument(DisplayView view, DisplayGc gc, Rect *out);
// Hands a window-coordinate clip to the host (and the mirrors unless a
// child is being painted); the host's answer.
int Display_ApplyClip(DisplayView view, DisplayGc gc, const Rect *rect);
// Narrows the clip to the view's visible part when it reaches outside it:
// saved gets the clip to restore (zero when unchanged). 0 when nothing of
// the view can be drawn.
int Display_NarrowClip(DisplayView view, DisplayGc gc, Rect *saved);
// Marks the open drop-down list for repaint where the drawn area (window
// coordinates, within the clip) covers it.
void Display_NoteDrawnArea(DisplayView view, DisplayGc gc, const Rect *rect);

DisplayFont Display_DefaultCreateFont(DisplayView view, void *family_entry, int32_t size, const char *face_name,
                                      const FontDescription *description, uint32_t charset);
void Display_DefaultGetFontMetrics(DisplayView view, DisplayFont font, int32_t *metrics);
int Display_DefaultGetCharWidths(DisplayView view, DisplayFont font, uint32_t charset, uint16_t *widths);
int32_t Display_DefaultMeasureText(DisplayView view, DisplayFont font, const char *text, int32_t length,
                                   uint32_t flags);
DisplayGc Display_DefaultBeginPaint(DisplayView view, const Rect *rect);
void Display_DefaultEndPaint(DisplayView view, DisplayGc gc);
void Display_DefaultDrawText(DisplayView view, DisplayGc gc, DisplayFont font, const char *text, int32_t length,
                             uint32_t flags, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                             uint32_t style);
void Display_DefaultBindFrame(DisplayView view, DocumentFrame *frame);
void Display_DefaultGetViewSize(DisplayView view, int32_t *width, int32_t *height);
// Gives a child view a new size (negative sizes count 0); the frame shown
// in it then takes that size. Root views and unchanged sizes are left.
void Display_DefaultResizeChildView(DisplayView frame_list, DisplayView view, int32_t width, int32_t height);
void Display_DefaultGetCanvasSize(DisplayView view, int32_t *width, int32_t *height);
void Display_DefaultGetScrollBarSizes(DisplayView view, int32_t *bar_width, int32_t *bar_height);
int Display_DefaultGetRelativeOffset(DisplayView view, DisplayView other, int32_t flags, int32_t *x, int32_t *y);
void Display_DefaultFillRect(DisplayView view, DisplayGc gc, const Rect *rect, uint32_t colour);
void Display_DefaultDrawImage(DisplayView view, DisplayGc gc, ImageFrame *frame, const Rect *destination,
                              int32_t source_x, int32_t source_y);
void Display_DefaultDrawImageTiled(DisplayView view, DisplayGc gc, ImageFrame *frame, const Rect *destination,
                                   int32_t source_x, int32_t source_y, int32_t repeat_x, int32_t repeat_y);
int Display_DefaultInvalidateRect(DisplayView view, const Rect *rect);
void Display_DefaultFlushRepaint(DisplayView view);
void Display_DefaultSetTitle(DisplayView view, const char *title, int32_t length);
void Display_DefaultShowScrollBars(DisplayView view, uint32_t which, int on);
void Display_DefaultSetScrollBar(DisplayView view, uint32_t which, int32_t position, int32_t page,
                                 int32_t range);
void Display_DefaultDrawBorder(DisplayView view, DisplayGc gc, const Rect *outer, const Rect *inner,
                               const uint32_t *colours, uint32_t style);
void Display_DefaultGetClip(DisplayView view, DisplayGc gc, Rect *clip);
int Display_DefaultSetClip(DisplayView view, DisplayGc gc, const Rect *clip);
void Display_DefaultDrawFocusRect(DisplayView view, DisplayGc gc, const Rect *rect, int32_t thickness);
void Display_DefaultMeasureBullet(DisplayView view, DisplayFont font, int32_t keyword, int32_t *size,
                                  int32_t *above, int32_t *below);
void Display_DefaultDrawBullet(DisplayView view, DisplayGc gc, DisplayFont font, int32_t keyword, const Rect *rect,
                               uint32_t colour);
void Display_DefaultScrollRect(DisplayView view, DisplayGc gc, const Rect *rect, int32_t dx, int32_t dy);
void Display_DefaultPaintWidgets(DisplayView view, DisplayGc gc);
void Display_DefaultAddLabel(DisplayView view, const char *text, int32_t length, uint32_t charset, int32_t word1,
                             int32_t word2, int32_t value);
void Display_DefaultClearLabels(DisplayView view);

// Frame views, pointer, focus, controls and plug-in windows
// (display_views.cpp). A pointer id of -2 leaves the sprite as it is.
enum : int32_t { POINTER_KEEP_SPRITE = -2 };
int Display_DefaultCreateChildView(void *window_context, DisplayView frame_list, DisplayView parent,
                                   DisplayView *frame_list_out, DisplayView *view_out);
void Display_DefaultDestroyChildView(DisplayView frame_list, DisplayView view);
int Display_DefaultSetMaximisedView(void *window_context, DisplayView top_frame_list, DisplayView top_view,
                                    DisplayView parent, DisplayView frame_list, DisplayView frame_view, int on);
int Display_DefaultCreateInlineView(void *window_context, DisplayView frame_list, DisplayView parent,
                                    void **reserved, DisplayView *frame_list_out, DisplayView *view_out);
void Display_DefaultDestroyInlineView(DisplayView frame_list, DisplayView view);
void Display_DefaultShowInlineView(DisplayView frame_list, DisplayView view, DisplayGc gc, int on);
void Display_DefaultMoveChildView(DisplayView frame_list, DisplayView view, int32_t x, int32_t y);
int Display_DefaultMatchChildView(DisplayView frame_list, DisplayView view, void *frame);
void Display_DefaultSetPointer(void *window_context, DisplayView view, const PointerRequest *request);
void Display_DefaultFocusControl(DisplayView view, DisplayView widget);
void Display_DefaultMoveFocus(void *window_context, DisplayView to_view, DisplayView to_widget, void *reserved,
                              DisplayView from_view, DisplayView from_widget);
// description: a ControlDescription whose word 3 is the view the control shows in.
DisplayView Widget_CreateFormControl(const void *description);
// The widget class a control of the type gets (a select by its size in
// rows: 1 a drop-down, else a list box), or 0 for types that get none.
int32_t Widget_ControlClass(int32_t type, intptr_t size);
void Widget_ReleaseFormControl(DisplayView parent, DisplayView widget, int32_t control_type);
// message: a ControlMessage (word 0 the code).
int Display_SendControlMessage(DisplayView widget, void *message);
int Display_DefaultGetControlProperty(DisplayView widget, void *message);
void Widget_SetVisibleDefault(DisplayView view, DisplayGc gc, DisplayView widget, int32_t control_type, int on);
void Display_DefaultMoveControl(DisplayView view, DisplayView widget, void *reserved, int32_t x, int32_t y);
DisplayView Display_DefaultCreatePluginView(DisplayView parent, int32_t width, int32_t height,
                                            DocumentFrame *frame, int32_t instance, void *plugin_window);
void Display_DefaultMovePluginView(DisplayView frame_view, DisplayView view, int32_t x, int32_t y);
void Display_DefaultShowPluginView(DisplayView frame_view, DisplayGc gc, DisplayView view, int on);
void Display_DefaultResizePluginView(DisplayView frame_view, DisplayView view, int32_t width, int32_t height);
void Display_DefaultDestroyPluginView(DisplayView view);
void Display_DefaultFocusPluginView(DisplayView view, DisplayView widget);
