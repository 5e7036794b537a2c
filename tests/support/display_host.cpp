// display_host.cpp: the recording host display array.
#include "support/display_host.h"

#include <cstring>
#include <type_traits>

#include "engine/image/image.h"
#include "engine/layout/layout_build.h"

namespace {

RecordingDisplayHost *current = nullptr;

template <typename T>
void put(HostCall &call, T value)
{
    using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
    if constexpr (std::is_pointer_v<T> && std::is_same_v<Pointee, Rect>) {
        if (!value) {
            call.words.push_back(0);
            return;
        }
        call.words.insert(call.words.end(), {value->x, value->y, value->width, value->height});
    } else if constexpr (std::is_pointer_v<T> && std::is_same_v<Pointee, FontDescription>) {
        if (!value) {
            call.words.push_back(0);
            return;
        }
        call.words.insert(call.words.end(), {value->size, (intptr_t)value->face, value->weight, value->attribute_a,
                                             value->attribute_b, value->font_class});
    } else if constexpr (std::is_pointer_v<T>) {
        call.words.push_back((intptr_t)(const void *)value);
    } else {
        call.words.push_back((intptr_t)value);
    }
}

template <typename R>
R answer_as(intptr_t word)
{
    if constexpr (!std::is_void_v<R>)
        return (R)word;
}

template <typename... A>
void record(size_t slot, A... args)
{
    HostCall call{slot, {}};
    (put(call, args), ...);
    current->calls.push_back(call);
}

template <size_t Slot, typename Fn>
struct Recorder;
template <size_t Slot, typename R, typename... A>
struct Recorder<Slot, R (*)(A...)> {
    static R call(A... args)
    {
        record(Slot, args...);
        auto it = current->answers.find(Slot);
        return answer_as<R>(it == current->answers.end() ? 0 : it->second);
    }
};

int32_t glyph_width(DisplayFont font)
{
    auto it = current->fonts.find(font);
    int32_t size = it == current->fonts.end() ? 0 : it->second;
    return size / 2 > 0 ? size / 2 : 1;
}

DisplayFont make_font(int32_t size)
{
    auto font = (DisplayFont)(intptr_t)(0x1000 + current->fonts.size());
    current->fonts[font] = size;
    return font;
}

}  // namespace

RecordingDisplayHost::RecordingDisplayHost()
{
    current = this;
    std::memset(&array, 0, sizeof array);
    std::memset(&plugin_array, 0, sizeof plugin_array);
    array.screen_width = array.avail_width = 1280;
    array.screen_height = array.avail_height = 1024;
    array.color_depth = 24;
    array.pixel_depth = 32;
    array.font_list = plugin_array.font_list = (void *)this;
#define RECORD(slot) array.slot = Recorder<HOST_SLOT(slot), decltype(array.slot)>::call;
    DISPLAY_HOST_SLOTS(RECORD)
    DISPLAY_TOOLKIT_SLOTS(RECORD)
#define RECORD_PLUGIN(slot) plugin_array.slot = Recorder<HOST_PLUGIN_SLOT(slot), decltype(plugin_array.slot)>::call;
    PLUGIN_HOST_SLOTS(RECORD_PLUGIN)
    PLUGIN_TOOLKIT_SLOTS(RECORD_PLUGIN)

    array.create_font = [](DisplayView view, void *family, int32_t size, const char *face,
                           const FontDescription *description, uint32_t charset) {
        record(HOST_SLOT(create_font), view, family, size, face, description, charset);
        current->faces.push_back(face ? face : "");
        return make_font(size);
    };
    array.get_font_metrics = [](DisplayView view, DisplayFont font, int32_t *metrics) {
        record(HOST_SLOT(get_font_metrics), view, font);
        int32_t size = current->fonts.count(font) ? current->fonts[font] : 0;
        int32_t values[5] = {size - size / 5, size / 5, -1, 0, size};
        std::memcpy(metrics, values, sizeof values);
    };
    array.get_char_widths = [](DisplayView view, DisplayFont font, uint32_t charset, uint16_t *widths) {
        record(HOST_SLOT(get_char_widths), view, font, charset);
        for (int i = 0; i < 256; i++)
            widths[i] = (uint16_t)glyph_width(font);
        return 1;
    };
    array.measure_text = [](DisplayView view, DisplayFont font, const char *text, int32_t length,
                            uint32_t flags) {
        record(HOST_SLOT(measure_text), view, font, text, length, flags);
        return (int32_t)(length > 0 ? length * glyph_width(font) : 0);
    };
    array.begin_paint = [](DisplayView view, const Rect *rect) {
        record(HOST_SLOT(begin_paint), view, rect);
        return (DisplayGc)current->paint_context;
    };
    array.get_view_size = [](DisplayView view, int32_t *width, int32_t *height) {
        record(HOST_SLOT(get_view_size), view);
        *width = current->view_width;
        *height = current->view_height;
    };
    array.get_canvas_size = [](DisplayView view, int32_t *width, int32_t *height) {
        record(HOST_SLOT(get_canvas_size), view);
        *width = current->canvas_width;
        *height = current->canvas_height;
    };
    array.get_scroll_bar_sizes = [](DisplayView view, int32_t *bar_width, int32_t *bar_height) {
        record(HOST_SLOT(get_scroll_bar_sizes), view);
        *bar_width = *bar_height = 0;
    };
    array.get_clip = [](DisplayView view, DisplayGc gc, Rect *clip) {
        record(HOST_SLOT(get_clip), view, gc);
        *clip = current->clip;
    };
    array.set_clip = [](DisplayView view, DisplayGc gc, const Rect *clip) {
        record(HOST_SLOT(set_clip), view, gc, clip);
        current->clip = *clip;
        return 1;
    };
    array.get_relative_offset = [](DisplayView view, DisplayView other, int32_t flags, int32_t *x, int32_t *y) {
        record(HOST_SLOT(get_relative_offset), view, other, flags);
        *x = *y = 0;
        return 1;
    };
    // Images: the frame's width and height follow the arguments.
    array.draw_image = [](DisplayView view, DisplayGc gc, ImageFrame *frame, const Rect *destination, int32_t sx,
                          int32_t sy) {
        record(HOST_SLOT(draw_image), view, gc, frame, destination, sx, sy, frame ? frame->width : -1,
               frame ? frame->height : -1);
    };
    array.draw_image_tiled = [](DisplayView view, DisplayGc gc, ImageFrame *frame, const Rect *destination,
                                int32_t sx, int32_t sy, int32_t repeat_x, int32_t repeat_y) {
        record(HOST_SLOT(draw_image_tiled), view, gc, frame, destination, sx, sy, repeat_x, repeat_y,
               frame ? frame->width : -1, frame ? frame->height : -1);
    };
    // Control messages: the widget, then the message's code and three
    // payload words; a size question is answered with control_size.
    array.set_control_property = [](DisplayView widget, void *property) {
        const intptr_t *w = ((const ControlMessage *)property)->words;
        record(HOST_SLOT(set_control_property), widget, w[0], w[1], w[2], w[3]);
        return (int)current->answers[HOST_SLOT(set_control_property)];
    };
    array.get_control_property = [](DisplayView widget, void *property) {
        intptr_t *w = ((ControlMessage *)property)->words;
        record(HOST_SLOT(get_control_property), widget, w[0], w[1]);
        int answer = (int)current->answers[HOST_SLOT(get_control_property)];
        if (answer && w[0] == CONTROL_MESSAGE_PREFERRED_SIZE) {
            w[2] = current->control_width;
            w[3] = current->control_height;
        }
        return answer;
    };
    DisplayCopyFn copy = [](DisplayGc gc, const Rect *rect, int32_t dx, int32_t dy) {
        record(HOST_SLOT(reserved2), gc, rect, dx, dy);
    };
    array.reserved2 = (void *)copy;
}

RecordingDisplayHost::~RecordingDisplayHost()
{
    if (current == this)
        current = nullptr;
}

std::vector<HostCall> RecordingDisplayHost::of(size_t slot) const
{
    std::vector<HostCall> found;
    for (const HostCall &call : calls)
        if (call.slot == slot)
            found.push_back(call);
    return found;
}

DisplayFont RecordingDisplayHost::font(int32_t size)
{
    current = this;
    return make_font(size);
}
