// display.h: filling a display's records, zoom conversions and the
// display's font entries.
#pragma once

#include <cstdint>

#include "engine/base/list_pool.h"
#include "engine/base/strings.h"
#include "engine/core/display_record.h"

struct BrowserWindow;
struct WidgetSystem;

// One per window: owns the window's widget tree and holds its focus,
// capture and hover, its zoom and the font entries of its display.
// Widget slots hold handles (0 none).
struct WindowView {
    WidgetSystem **system_slot;
    BrowserWindow *window;
    DisplayRecord *display;
    DisplayView root_view;        // where scaled fonts are measured and made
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
[[nodiscard]] int WindowView_InitFonts(WindowView *view, DisplayRecord *display, DisplayView root_view);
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
