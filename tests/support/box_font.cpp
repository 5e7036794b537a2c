// box_font.cpp: the box font of the layout test display.
#include "support/box_font.h"

#include <cstdint>
#include <cstring>

#include "engine/base/charset.h"

namespace {

// Gives a display record a font whose characters are all as wide as the pixel size, so that layout
// results can be worked out by hand. BoxFont_Install fills the record's font slots and list and
// sets the host that the callbacks count in and take their settings from. The size travels in the
// handle itself, so no font object is allocated and metrics and widths are computed from the
// handle alone.
BoxFontHost *current = nullptr;

const uint8_t kMonoClasses[] = {1, 2, 3};
const FontEntry kFaces[] = {
    {CHARSET_UTF8, "Box Serif", 8, 40, -1, 0, nullptr, 0, nullptr, 0, nullptr, {}, nullptr},
};
const FontEntry kGeneral[] = {
    {0, nullptr, 0, 0, -1, 0, nullptr, 0, nullptr, 0, nullptr, {}, nullptr},   // the default
    {0, "Box Serif", 0, 0, -1, 0, nullptr, 0, nullptr, 0, nullptr, {}, nullptr},
    {0, "Box Sans", 0, 0, -1, 0, nullptr, 0, nullptr, 0, nullptr, {}, nullptr},
    {0, "Box Mono", 0, 0, -1, 0, kMonoClasses, 3, nullptr, 0, nullptr, {}, nullptr},
};

DisplayFont create_font(DisplayView, void *, int32_t size, const char *, const FontDescription *, uint32_t)
{
    current->made++;
    // Size 16 gives 0x10010, and BoxFont_Size takes the offset off again; the offset keeps the
    // handle of size 0 from being null.
    return (DisplayFont)(0x10000 + (intptr_t)size);
}

void release_font(DisplayFont) { current->released++; }

void get_font_metrics(DisplayView, DisplayFont font, int32_t *metrics)
{
    int32_t s = BoxFont_Size(font);
    int32_t ascent = BoxFont_Ascent(s);
    // For size 16 the ascent is (64 + 2) / 5 = 13 and the descent 3, so the two always add up to
    // the size.
    int32_t values[FONT_METRICS_WORDS] = {ascent, s - ascent, -1, -1, s};
    std::memcpy(metrics, values, sizeof values);
}

int get_char_widths(DisplayView, DisplayFont font, uint32_t, uint16_t *widths)
{
    if (!current->width_tables)
        return 0;
    // 0xffff is -1 in the 16-bit table.
    for (int i = 0; i < 256; i++)
        widths[i] = current->measured.count((uint8_t)i) ? (uint16_t)0xffff : (uint16_t)BoxFont_Size(font);
    return 1;
}

int32_t measure_text(DisplayView, DisplayFont font, const char *text, int32_t length, uint32_t flags)
{
    if (length <= 0)
        return 0;
    // The product is made in 64 bits and capped, so a long text cannot wrap to a negative width.
    int64_t width = (int64_t)Charset_CountChars(text, length, (CharsetId)flags) * BoxFont_Size(font);
    return width < INT32_MAX ? (int32_t)width : INT32_MAX;
}

}  // namespace

int32_t BoxFont_Size(DisplayFont font) { return (int32_t)((intptr_t)font - 0x10000); }

void BoxFont_Install(DisplayRecord *display, BoxFontHost *host)
{
    current = host;
    host->list.faces = kFaces;
    host->list.face_count = 1;
    host->list.general = kGeneral;
    host->list.general_count = 4;
    const int32_t sizes[FONT_SIZE_STEPS] = {8, 10, 12, 14, 16, 18, 22, 26};
    std::memcpy(host->list.step_sizes, sizes, sizeof sizes);
    // The record points into the host, which therefore has to outlive its use of the font list.
    display->font_list = &host->list;
    display->create_font = create_font;
    display->release_font = release_font;
    display->get_font_metrics = get_font_metrics;
    display->get_char_widths = get_char_widths;
    display->measure_text = measure_text;
}
