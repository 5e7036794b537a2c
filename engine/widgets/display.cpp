// display.cpp: filling display records, zoom conversions, font entries.
#include "display.h"

#include <cstddef>

#include "engine/base/handle_heap.h"

// ---- Filling ----

void Display_Init(DisplayRecord *display, PluginDisplayRecord *plugin, const DisplayRecord *host,
                  const PluginDisplayRecord *host_plugin)
{
    // Zeroing comes first because the later steps fill only some of the words, and anything stored
    // earlier would be wiped.
    Mem_Set(display, 0, (int32_t)sizeof *display);
    Mem_Set(plugin, 0, (int32_t)sizeof *plugin);
    // Copies the leading fields as one block, up to and including get_button_label. This depends
    // on the field order: a field inserted before that one is taken from the host too.
    Mem_Copy(display, host, (int32_t)(offsetof(DisplayRecord, get_button_label) + sizeof host->get_button_label));
    display->release_font = host->release_font;
    display->open_window = host->open_window;
    display->close_window = host->close_window;

    plugin->display = display;
    if (host_plugin) {
        plugin->font_list = host_plugin->font_list;
#define HOST_PLUGIN_SLOT(slot) plugin->slot = host_plugin->slot;
        PLUGIN_HOST_SLOTS(HOST_PLUGIN_SLOT)
    }
    Display_FillDefaults(display, plugin);
}

// ---- Zoom conversions ----

static int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// Division truncates toward zero, so 1 is added only for a remainder with equal signs: 7 / 2 gives
// 4 and -7 / 2 gives -3, where floor_div gives 3 and -4. The divisor must not be 0.
static int64_t ceil_div(int64_t a, int64_t b) { return a / b + ((a % b != 0) && ((a < 0) == (b < 0))); }

// The width is the distance between the scaled edges, not the scaled width. At scale 384, x 1 with
// width 1 becomes 1 to 3, and its neighbour at x 2 becomes 3 to 4, so no gap opens between them.
void Display_ToDeviceRect(const WindowView *view, Rect *rect)
{
    int64_t s = view->scale;
    if (s == 256)
        return;
    int64_t right = ((int64_t)rect->x + rect->width) * s / 256;
    int64_t bottom = ((int64_t)rect->y + rect->height) * s / 256;
    int64_t x = (int64_t)rect->x * s / 256, y = (int64_t)rect->y * s / 256;
    rect->x = (int32_t)x;
    rect->y = (int32_t)y;
    rect->width = (int32_t)(right - x);
    rect->height = (int32_t)(bottom - y);
}

void Display_ToDevicePair(const WindowView *view, Rect *outer, Rect *inner)
{
    // The conversions below overwrite both rectangles, and the originals are needed to tell which
    // sides had a band.
    const Rect o = *outer, i = *inner;
    Display_ToDeviceRect(view, outer);
    Display_ToDeviceRect(view, inner);
    int64_t o_right = (int64_t)o.x + o.width, i_right = (int64_t)i.x + i.width;
    int64_t o_bottom = (int64_t)o.y + o.height, i_bottom = (int64_t)i.y + i.height;
    // A side is corrected only when it had a band that scaling closed. At scale 128, an outer x of
    // 0 and an inner x of 1 both become 0, so the inner edge moves in by one. The size test keeps
    // the inner rectangle from going negative.
    if (i.y > o.y && inner->y == outer->y && inner->height > 0) {
        inner->y++;
        inner->height--;
    }
    if (o_right > i_right && (int64_t)inner->x + inner->width == (int64_t)outer->x + outer->width &&
        inner->width > 0)
        inner->width--;
    if (o_bottom > i_bottom && (int64_t)inner->y + inner->height == (int64_t)outer->y + outer->height &&
        inner->height > 0)
        inner->height--;
    if (i.x > o.x && inner->x == outer->x && inner->width > 0) {
        inner->x++;
        inner->width--;
    }
}

// Gives the smallest document rectangle that covers the device one: at scale 384, x 1 with width 1
// becomes 0 to 2. A scale of 0 or less leaves the rectangle alone, which also avoids a division by
// zero.
void Display_ToDocumentRect(const WindowView *view, Rect *rect)
{
    int64_t s = view->scale;
    if (s == 256 || s <= 0)
        return;
    int64_t right = ceil_div(((int64_t)rect->x + rect->width) * 256, s);
    int64_t bottom = ceil_div(((int64_t)rect->y + rect->height) * 256, s);
    int64_t x = floor_div((int64_t)rect->x * 256, s), y = floor_div((int64_t)rect->y * 256, s);
    rect->x = (int32_t)x;
    rect->y = (int32_t)y;
    rect->width = (int32_t)(right - x);
    rect->height = (int32_t)(bottom - y);
}

// ---- Font entries ----

int WindowView_InitFonts(WindowView *view, DisplayRecord *display, HeapHandle root_view)
{
    view->display = display;
    view->root_view = root_view;
    // Until the scale changes, Display_ZoomedFont returns fonts as they are and makes no twins.
    view->scale = 256;
    return ListPool_Init(&view->elements, (int32_t)sizeof(ListLinks), (int32_t)sizeof(DisplayFontEntry));
}

// Releases what the entry owns besides its font: the twin and the face name.
static void release_entry(WindowView *view, DisplayFontEntry *entry)
{
    // Callers pass a local copy of the entry and delete the listed one right after, so the cleared
    // fields are not written back.
    if (entry->scaled_made) {
        entry->scaled_made = 0;
        if (view->display->release_font)
            view->display->release_font(entry->scaled);
    }
    Heap_FreeHandleAndBlock(entry->face_name);
    entry->face_name = nullptr;
}

void WindowView_FreeFonts(WindowView *view)
{
    // Takes the head each time, so deleting needs no saved next id. The entries' own fonts are not
    // released here, only what release_entry covers.
    while (int32_t id = view->elements.head) {
        DisplayFontEntry entry;
        ListPool_GetData(&view->elements, id, &entry);
        release_entry(view, &entry);
        ListPool_Delete(&view->elements, id);
    }
    HandleArray_FreeAll(&view->elements.pages);
    Heap_Free(view->elements.pages.table);
    view->elements.pages.table = nullptr;
}

int Display_AddFontEntry(WindowView *view, DisplayFont font, void *family_entry, int32_t size,
                         const char *face_name, const FontDescription *description, uint32_t charset)
{
    // Zeroed first, so the entry starts without a twin, and a missing face name or description
    // stays zero.
    DisplayFontEntry entry;
    Mem_Set(&entry, 0, (int32_t)sizeof entry);
    if (face_name) {
        entry.face_name = HStr_Create(face_name, Str_Length(face_name));
        if (!entry.face_name)
            return 0;
    }
    entry.font = font;
    entry.family_entry = family_entry;
    entry.size = size;
    if (description)
        entry.description = *description;
    entry.charset = charset;
    // Without a list entry nothing owns the copied face name, so it is freed here.
    if (!ListPool_AddBefore(&view->elements, 0, &entry)) {
        Heap_FreeHandleAndBlock(entry.face_name);
        return 0;
    }
    return 1;
}

// Walks the list linearly and returns an id, because the entry pointer is good only while the
// cursor keeps its page locked.
int32_t Display_FindFontEntry(WindowView *view, DisplayFont font)
{
    ListPoolCursor cursor;
    if (!ListPool_CursorBegin(&view->elements, 0, &cursor))
        return 0;
    int32_t found = 0;
    for (int32_t id = view->elements.head; id; id = ListPool_Next(&view->elements, id)) {
        auto *entry = (DisplayFontEntry *)ListPool_CursorMove(&view->elements, id, &cursor);
        if (entry->font == font) {
            found = id;
            break;
        }
    }
    if (cursor.page)
        Heap_Unlock(cursor.page);
    return found;
}

DisplayFont Display_ZoomedFont(WindowView *view, DisplayFont font)
{
    if (view->scale == 256)
        return font;
    int32_t id = Display_FindFontEntry(view, font);
    if (!id)
        return font;
    DisplayFontEntry entry;
    // Works on a copy; a new twin counts only once it is written back with ListPool_SetData,
    // otherwise each call would make another.
    ListPool_GetData(&view->elements, id, &entry);
    if (entry.scaled_made)
        return entry.scaled;
    DisplayRecord *display = view->display;
    // The third word starts at -1, so a display that leaves it unset, or sets it below 1, falls
    // back to the sum of the first two.
    int32_t metrics[5] = {0, 0, -1, 0, 0};
    display->get_font_metrics(view->root_view, font, metrics);
    int64_t base = metrics[2] >= 1 ? metrics[2] : (int64_t)metrics[0] + metrics[1];
    // Rounds up: a base of 13 at scale 384 is 19.5 and becomes 20, and a small positive base never
    // shrinks to 0.
    int64_t size = ceil_div(base * view->scale, 256);
    // The name stays locked until create_font has returned, since face points into its block.
    const char *face = entry.face_name ? (const char *)Heap_Lock(entry.face_name) : nullptr;
    DisplayFont scaled = display->create_font(view->root_view, entry.family_entry, (int32_t)size, face,
                                              &entry.description, entry.charset);
    if (entry.face_name)
        Heap_Unlock(entry.face_name);
    if (!scaled)
        return font;   // drawn unscaled; asked again next time
    entry.scaled = scaled;
    entry.scaled_made = 1;
    ListPool_SetData(&view->elements, id, &entry);
    return entry.scaled;
}

void Display_ReleaseFont(WindowView *view, DisplayFont font)
{
    // The entry goes first, while the font that is its key still exists. A font without an entry
    // is released all the same.
    if (int32_t id = Display_FindFontEntry(view, font)) {
        DisplayFontEntry entry;
        ListPool_GetData(&view->elements, id, &entry);
        release_entry(view, &entry);
        ListPool_Delete(&view->elements, id);
    }
    if (view->display->release_font)
        view->display->release_font(font);
}
