// skin_parser.cpp: reads a skin blob into the classes' skin images, look
// values and drawing styles.
//
// The blob: a 16-byte header (the image base at byte 8), seven class
// sections one after the other, an 8-byte trailer with the view's two look
// values, then the image area. Each section holds look values, a style
// word and 36-byte image records; each record names an image by its
// offset from the image base. Every number is a 32-bit little-endian word.
//
// A style file comes from the user, so nothing in it is trusted: the whole
// blob is walked once before anything is applied, and every section,
// record, image, palette and mask must lie inside it (sums in 64 bits).
// A blob that fails is refused whole with the loader's status saying why.
#include "widget_system.h"

#include "engine/core/engine_context.h"
#include "engine/image/image.h"

namespace {

enum : int32_t { SKIN_SECTIONS = 7, RECORD_BYTES = 36, TRAILER_BYTES = 8, IMAGE_HEADER_BYTES = 36,
                 MAX_LOOKS = 3, MAX_RECORDS = 20, SKIN_IMAGE_MAX_SIDE = 4096, PALETTE_BYTES = 256 * 4 };

// Image record words.
enum : int32_t { RECORD_PRESENT = 0, RECORD_LEFT = 4, RECORD_RIGHT = 8, RECORD_TOP = 12, RECORD_BOTTOM = 16,
                 RECORD_MODE = 20, RECORD_CENTRE_MODE = 24, RECORD_CENTRE_COLOUR = 28, RECORD_OFFSET = 32 };
// Image header words.
enum : int32_t { IMAGE_FORMAT = 0, IMAGE_WIDTH = 12, IMAGE_HEIGHT = 16, IMAGE_PALETTE = 28, IMAGE_MASK = 32 };
// Look words the sections and the trailer set.
enum : int32_t { LOOK_WORD_22 = 22, LOOK_WORD_23 = 23, LOOK_WORD_25 = 25, LOOK_WORD_26 = 26, LOOK_WORD_27 = 27,
                 LOOK_WORD_28 = 28 };

struct LookCopy {
    int32_t offset;   // within the section
    int32_t word;     // of the class's look block
};
struct RecordKey {
    int32_t state, index;
};
struct SectionPlan {
    int32_t class_index;
    int32_t size;
    int32_t look_count;
    LookCopy looks[MAX_LOOKS];
    int32_t style_offset;
    int32_t records_offset;
    int32_t record_count;
    RecordKey records[MAX_RECORDS];
};

constexpr SectionPlan kSections[SKIN_SECTIONS] = {
    {CLASS_BUTTON, 256, 0, {}, 108, 112, 4, {{0, 0}, {2, 0}, {8, 0}, {1, 0}}},
    {CLASS_TEXT_FIELD, 284, 2, {{88, LOOK_WORD_22}, {92, LOOK_WORD_23}}, 136, 140, 4,
     {{0, 0}, {2, 0}, {8, 0}, {1, 0}}},
    {CLASS_CHECK_BOX, 388, 0, {}, 96, 100, 8,
     {{0, 0}, {2, 0}, {8, 0}, {1, 0}, {64, 0}, {66, 0}, {72, 0}, {65, 0}}},
    {CLASS_CHECK_BOX, 388, 0, {}, 96, 100, 8,
     {{0, 2}, {2, 2}, {8, 2}, {1, 2}, {64, 2}, {66, 2}, {72, 2}, {65, 2}}},
    {CLASS_LIST_BOX, 588, 2, {{88, LOOK_WORD_22}, {92, LOOK_WORD_23}}, 152, 156, 12,
     {{0, 0}, {2, 0}, {4, 0}, {1, 0}, {6, 0}, {3, 0}, {5, 0}, {7, 0}, {0, 1}, {2, 1}, {4, 1}, {1, 1}}},
    {CLASS_DROP_DOWN, 984, 3, {{88, LOOK_WORD_22}, {164, LOOK_WORD_27}, {168, LOOK_WORD_28}}, 260, 264, 20,
     {{0, 2}, {2, 2}, {1, 2}, {6, 2}, {0, 4}, {1, 4}, {2, 4}, {8, 4}, {0, 0}, {2, 0},
      {4, 0}, {1, 0}, {6, 0}, {3, 0}, {5, 0}, {7, 0}, {0, 1}, {2, 1}, {8, 1}, {1, 1}}},
    {CLASS_SCROLL_BAR, 720, 2, {{12, LOOK_WORD_25}, {16, LOOK_WORD_26}}, 68, 72, 18,
     {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8},
      {1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}}},
};

uint32_t word_at(const uint8_t *blob, int64_t offset)
{
    const uint8_t *p = blob + offset;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// 1 when [offset, offset + bytes) lies inside the blob.
int inside(const SkinLoader *loader, int64_t offset, int64_t bytes)
{
    return offset >= 0 && bytes >= 0 && offset <= loader->length && bytes <= loader->length - offset;
}

PixelFormatTable *pixel_table(WidgetSystem *system)
{
    if (system && system->engine && system->engine->page_modules.pixel_formats)
        return system->engine->page_modules.pixel_formats;
    static PixelFormatTable fallback;
    static int ready = 0;
    if (!ready) {
        PixelFormatTable_Init(&fallback);
        ready = 1;
    }
    return &fallback;
}

// Formats an image of a skin may have: those with pixels of their own
// layout (not the host's, not palette indices).
int usable_format(const PixelFormatTable *table, int32_t format)
{
    if (format <= PIXEL_NONE || format >= PIXEL_PLANE_19)
        return 0;
    const PixelFormatDescriptor *descriptor = PixelFormatTable_Lookup(table, format);
    return descriptor && descriptor->format == format;
}

// Where an image's parts lie in the blob, checked: 1 when its header,
// pixels, palette and mask all fit.
struct ImageLayout {
    int32_t format, width, height;
    int64_t pixels, row_bytes;
    int64_t palette, mask;   // absolute offsets, 0 none
};

int describe_image(const SkinLoader *loader, const PixelFormatTable *table, uint32_t offset, ImageLayout *out)
{
    int64_t base = word_at(loader->blob, 8);
    int64_t start = base + (int64_t)offset;
    if (!inside(loader, start, IMAGE_HEADER_BYTES))
        return 0;
    const uint8_t *blob = loader->blob;
    int32_t format = (int32_t)word_at(blob, start + IMAGE_FORMAT);
    int64_t width = (int32_t)word_at(blob, start + IMAGE_WIDTH), height = (int32_t)word_at(blob, start + IMAGE_HEIGHT);
    if (!usable_format(table, format) || width < 1 || height < 1 || width > SKIN_IMAGE_MAX_SIDE ||
        height > SKIN_IMAGE_MAX_SIDE)
        return 0;
    int64_t row_bytes = PixelFormat_RowBytes(format, (int32_t)width);
    if (row_bytes < 1)
        return 0;
    int64_t pixels = start + IMAGE_HEADER_BYTES;
    if (!inside(loader, pixels, row_bytes * height))
        return 0;
    int64_t palette = word_at(blob, start + IMAGE_PALETTE), mask = word_at(blob, start + IMAGE_MASK);
    if (palette && !inside(loader, pixels + palette, PALETTE_BYTES))
        return 0;
    // A mask is a plane of one byte a pixel.
    if (mask && !inside(loader, pixels + mask, width * height))
        return 0;
    if (!mask && PixelFormat_IsPlane(format))
        return 0;
    *out = {format, (int32_t)width, (int32_t)height, pixels, row_bytes, palette ? pixels + palette : 0,
            mask ? pixels + mask : 0};
    return 1;
}

// Walks the blob as the parse will, checking everything it will use.
int check_blob(SkinLoader *loader, const PixelFormatTable *table)
{
    if (loader->position < 16 || !inside(loader, 0, 16)) {
        loader->status = SKIN_STATUS_TRUNCATED;
        return 0;
    }
    int64_t position = loader->position;
    for (const SectionPlan &plan : kSections) {
        if (!inside(loader, position, plan.records_offset)) {
            loader->status = SKIN_STATUS_TRUNCATED;
            return 0;
        }
        position += plan.records_offset;
        for (int32_t r = 0; r < plan.record_count && position < loader->length; r++) {
            if (position + RECORD_BYTES >= loader->length)
                break;   // the section's records end here, as in the parse
            if (word_at(loader->blob, position + RECORD_PRESENT)) {
                ImageLayout layout;
                if (!describe_image(loader, table, word_at(loader->blob, position + RECORD_OFFSET), &layout)) {
                    loader->status = SKIN_STATUS_BAD_IMAGE;
                    return 0;
                }
            }
            position += RECORD_BYTES;
        }
    }
    if (position + TRAILER_BYTES >= loader->length) {
        loader->status = SKIN_STATUS_TRUNCATED;
        return 0;
    }
    return 1;
}

ImageFrame *new_frame(void)
{
    auto *frame = (ImageFrame *)Heap_Alloc((int64_t)sizeof(ImageFrame));
    if (frame) {
        Mem_Set(frame, 0, (int32_t)sizeof *frame);
        frame->delay = -1;
    }
    return frame;
}

// The image as a frame: pointing into the blob when the engine draws its
// format as it is, else converted into pixels of its own.
ImageFrame *make_image_frame(SkinLoader *loader, uint32_t offset, int32_t *width, int32_t *height)
{
    auto *system = (WidgetSystem *)loader->owner;
    PixelFormatTable *table = pixel_table(system);
    ImageLayout layout;
    if (!describe_image(loader, table, offset, &layout))
        return nullptr;
    ImageFrame described;
    Mem_Set(&described, 0, (int32_t)sizeof described);
    described.table = table;
    described.delay = -1;
    if (!ImageFrame_SetFormat(&described, layout.format) ||
        !ImageFrame_SetSize(&described, layout.width, layout.height) || described.row_bytes != layout.row_bytes)
        return nullptr;
    auto *blob = const_cast<uint8_t *>(loader->blob);
    described.pixels = blob + layout.pixels;
    described.plane = layout.mask ? blob + layout.mask : nullptr;
    described.extra = layout.palette ? blob + layout.palette : nullptr;
    described.flags |= IMAGE_STORAGE_POINTER;
    described.flags |= IMAGE_FRAME_COMPLETE;
    described.rows_complete = layout.height;
    if (PixelFormat_IsOpaque(layout.format))
        described.flags |= IMAGE_FRAME_OPAQUE;

    ImageFormatMap *map = system && system->engine ? system->engine->page_modules.format_map : nullptr;
    int32_t target = map ? map->display[layout.format] : layout.format;
    ImageFrame *frame = new_frame();
    if (!frame)
        return nullptr;
    if (target == layout.format) {
        *frame = described;
    } else {
        frame->table = table;
        if (!ImageFrame_MakeScaledCopy(frame, target, layout.width, layout.height, &described)) {
            Skin_FreeImageFrame(frame);
            return nullptr;
        }
        frame->flags |= IMAGE_FRAME_COMPLETE | IMAGE_FRAME_CONVERTED;
        frame->rows_complete = layout.height;
    }
    *width = layout.width;
    *height = layout.height;
    return frame;
}

// One record: 1 read (the image added when it could be), 0 unreadable.
int read_image_record(SkinLoader *loader, WidgetClass *widget_class, int32_t state, int32_t index)
{
    int64_t position = loader->position;
    if (position + RECORD_BYTES >= loader->length)
        return 0;
    const uint8_t *record = loader->blob + position;
    if (!word_at(record, RECORD_PRESENT)) {
        loader->position += RECORD_BYTES;
        return 1;
    }
    int32_t width = 0, height = 0;
    ImageFrame *frame = make_image_frame(loader, word_at(record, RECORD_OFFSET), &width, &height);
    if (!frame)
        return 0;
    auto *system = (WidgetSystem *)loader->owner;
    // A later blob replaces the image of the same key.
    for (HeapHandle old; (old = WidgetSystem_FindSkinImage(system, widget_class, state, index, 0)) != nullptr;)
        WidgetSystem_RemoveSkinImage(system, old);
    HeapHandle item = WidgetSystem_AddSkinImage(system, widget_class, state, index, frame, width, height);
    if (!item) {
        Skin_FreeImageFrame(frame);
        loader->status = SKIN_STATUS_NO_MEMORY;
    } else {
        int32_t mode = (int32_t)word_at(record, RECORD_MODE);
        if (mode == SKIN_MODE_NINE_PARTS)
            SkinImage_SetMargins(item, (int32_t)word_at(record, RECORD_LEFT), (int32_t)word_at(record, RECORD_RIGHT),
                                 (int32_t)word_at(record, RECORD_TOP), (int32_t)word_at(record, RECORD_BOTTOM));
        auto *skin = (SkinImage *)Heap_Lock(item);
        skin->mode = mode;
        if (mode == SKIN_MODE_NINE_PARTS) {
            skin->centre_mode = (int32_t)word_at(record, RECORD_CENTRE_MODE);
            skin->colour = word_at(record, RECORD_CENTRE_COLOUR) & 0xffffffu;
        }
        skin->release_image = Skin_FreeImageFrame;
        Heap_Unlock(item);
    }
    loader->position += RECORD_BYTES;
    return 1;
}

int parse_section(SkinLoader *loader, const SectionPlan &plan)
{
    auto *system = (WidgetSystem *)loader->owner;
    int64_t start = loader->position;
    if (!inside(loader, start, plan.records_offset))
        return 0;
    WidgetClass *widget_class = system->classes[plan.class_index];
    if (!widget_class || !widget_class->look)
        return 0;
    for (int32_t i = 0; i < plan.look_count; i++)
        widget_class->look[plan.looks[i].word] = (int32_t)word_at(loader->blob, start + plan.looks[i].offset);
    loader->position = (int32_t)(start + plan.records_offset);
    for (int32_t r = 0; r < plan.record_count && loader->position < loader->length; r++)
        if (!read_image_record(loader, widget_class, plan.records[r].state, plan.records[r].index))
            break;
    uint32_t style = word_at(loader->blob, start + plan.style_offset);
    if (style == SKIN_STYLE_PLAIN || style == SKIN_STYLE_SKINNED)
        widget_class->style = style;
    return 1;
}

} // namespace

void Skin_FreeImageFrame(ImageFrame *frame)
{
    if (!frame)
        return;
    if ((frame->flags & IMAGE_FRAME_STORAGE) == IMAGE_STORAGE_HEAP)
        ImageFrame_ReleasePixels(frame);
    Heap_Free(frame);
}

int Skin_Parse(SkinLoader *loader)
{
    auto *system = loader ? (WidgetSystem *)loader->owner : nullptr;
    if (!system || !loader->blob || loader->length < 0)
        return 0;
    loader->status = SKIN_STATUS_OK;
    if (!check_blob(loader, pixel_table(system)))
        return 0;
    for (const SectionPlan &plan : kSections)
        if (!parse_section(loader, plan))
            return 0;
    int64_t position = loader->position;
    WidgetClass *view = system->classes[CLASS_VIEW];
    if (position + TRAILER_BYTES >= loader->length || !view || !view->look)
        return 0;
    view->look[LOOK_WORD_22] = (int32_t)word_at(loader->blob, position);
    view->look[LOOK_WORD_23] = (int32_t)word_at(loader->blob, position + 4);
    loader->position += TRAILER_BYTES;
    return loader->status == SKIN_STATUS_OK;
}
