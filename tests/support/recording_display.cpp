// recording_display.cpp: a display that logs every operation as a line.
#include "support/recording_display.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

#include "engine/base/handle_heap.h"
#include "engine/markup/frameset_grid.h"
#include "engine/viewer/form_controls.h"
#include "engine/widgets/display.h"

namespace {

// The display the slots work for. Slots are plain function pointers with no room for an object, so
// each one reaches its log, widgets and sizes through this pointer. The constructor sets it and
// the destructor clears it; new_line reads it without a check, so a slot may be called only while
// a display exists. A call normally logs its line first, then answers with zero, a scripted value,
// a widget's state or the box font's result.
RecordingDisplay *current = nullptr;
DisplayRecord box_slots;   // the box font's slots, called after logging

// Appends one argument with a leading space, choosing the format from the static type at compile
// time. Constness of the pointee is stripped first, so Rect * and const Rect * print alike.
template <typename T>
void put(std::string &line, T value)
{
    char buffer[64];
    using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
    if constexpr (std::is_pointer_v<T> && std::is_same_v<Pointee, Rect>) {
        if (value)
            std::snprintf(buffer, sizeof buffer, " %d,%d,%d,%d", value->x, value->y, value->width, value->height);
        else
            std::snprintf(buffer, sizeof buffer, " -");
    } else if constexpr (std::is_pointer_v<T> && std::is_same_v<Pointee, FontDescription>) {
        if (value)
            std::snprintf(buffer, sizeof buffer, " {%d %u %u %u %u %u}", value->size, value->face, value->weight,
                          value->attribute_a, value->attribute_b, value->font_class);
        else
            std::snprintf(buffer, sizeof buffer, " -");
    } else if constexpr (std::is_pointer_v<T>) {
        // Prints the address and never what it points to, so a char pointer is not read as a
        // string here. A null prints as 0, since %#lx adds no 0x to zero.
        std::snprintf(buffer, sizeof buffer, " %#lx", (unsigned long)(uintptr_t)(const void *)value);
    } else if constexpr (std::is_signed_v<T>) {
        std::snprintf(buffer, sizeof buffer, " %lld", (long long)value);
    } else {
        std::snprintf(buffer, sizeof buffer, " %llu", (unsigned long long)value);
    }
    line += buffer;
}

// A new line of the log, or null when the display keeps none (nothing is
// formatted then).
std::string *new_line()
{
    // Counted before the keep_log test, so the count moves on even when no line is kept;
    // add_option_group draws its handles from it then.
    current->lines++;
    if (!current->keep_log)
        return nullptr;
    current->log.emplace_back();
    // Points into the vector: it is good only until the next line is added, so a caller must
    // finish its line before another slot logs.
    return &current->log.back();
}

// Starts a line with the slot's name and appends the arguments left to right, the order the comma
// fold guarantees. Returns the line so that a slot can add to it, or null when none is kept; every
// caller that appends has to test for that.
template <typename... A>
std::string *log_call(const char *name, A... args)
{
    std::string *line = new_line();
    if (!line)
        return nullptr;
    *line = name;
    (put(*line, args), ...);
    return line;
}

template <typename R>
R nothing()
{
    if constexpr (!std::is_void_v<R>)
        return R();
}

// One recorder per slot, told apart by the slot's position.
template <size_t Slot, typename Fn>
struct Recorder;
// Splits the slot's function pointer type into result and parameters, so that call has exactly the
// slot's signature and its address can be stored there.
template <size_t Slot, typename R, typename... A>
struct Recorder<Slot, R (*)(A...)> {
    // Static, because call receives nothing but the slot's own arguments. Two slots of the same
    // type still have separate names, as their offsets make them separate instantiations.
    static const char *name;
    static R call(A... args)
    {
        log_call(name, args...);
        return nothing<R>();
    }
};
template <size_t Slot, typename R, typename... A>
const char *Recorder<Slot, R (*)(A...)>::name = "";

// Logs a call that carries text. Only the name and font go through the fixed buffer; the text is
// joined as a std::string, so its length is not limited. For font 0x10 and the two bytes ab with
// flags 0, measure_text gives: measure_text 0x10 "ab" 2 0.
std::string *text_line(const char *name, DisplayFont font, const char *text, int32_t length, uint32_t flags)
{
    std::string *line = new_line();
    if (!line)
        return nullptr;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s %#lx ", name, (unsigned long)(uintptr_t)font);
    *line = buffer + Display_EscapeText(text, length) + " " + std::to_string(length) + " " + std::to_string(flags);
    return line;
}

// Copies the handle's bytes while it is locked, so the result outlives the lock. The length comes
// from the handle, not from a terminator, and a null handle gives an empty string.
std::string handle_text(HandleString text)
{
    if (!text)
        return std::string();
    std::string out((const char *)Heap_Lock(text), (size_t)HStr_Length(text));
    Heap_Unlock(text);
    return out;
}

}  // namespace

// A test may put widgets of its own in through create_control: those are
// not the display's.
RecordedWidget *RecordingDisplay_Widget(DisplayView widget)
{
    if (!current || !widget)
        return nullptr;
    // Looks the address up without reading through it; only a hit is cast to RecordedWidget, since
    // a foreign widget has another layout.
    auto found = current->widget_set.find(widget);
    return found == current->widget_set.end() ? nullptr : (RecordedWidget *)widget;
}

// Changes the record directly, without passing through a slot, so typing leaves no line in the
// log.
bool RecordingDisplay_Type(DisplayView widget, const std::string &text)
{
    RecordedWidget *w = RecordingDisplay_Widget(widget);
    if (!w)
        return false;
    w->text = text;
    return true;
}

std::string Display_EscapeText(const char *text, int32_t length)
{
    std::string out = "\"";
    for (int32_t i = 0; i < length; i++) {
        // Unsigned, so that a byte such as 0xe9 prints as \xe9; a negative char would be widened
        // to ffffffe9.
        unsigned char c = (unsigned char)text[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c >= 0x20 && c < 0x7f) {
            out += (char)c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out + "\"";
}

RecordingDisplay::RecordingDisplay()
{
    current = this;
    // Slots that neither the lists nor the assignments below fill stay null.
    std::memset(&record, 0, sizeof record);
    record.screen_width = record.avail_width = 800;
    record.screen_height = record.avail_height = 600;
    record.color_depth = 24;
    record.pixel_depth = 32;
// Gives the slot its logging recorder, keyed by the slot's offset in DisplayRecord, and stores the
// slot's name for the log.
#define RECORD(slot)                                                                      \
    Recorder<offsetof(DisplayRecord, slot), decltype(record.slot)>::name = #slot;        \
    record.slot = Recorder<offsetof(DisplayRecord, slot), decltype(record.slot)>::call;
    // The lists must be expanded before the assignments below: those replace the plain recorders
    // of the slots that need a real answer, and would be overwritten if they came first.
    DISPLAY_HOST_SLOTS(RECORD)
    DISPLAY_TOOLKIT_SLOTS(RECORD)
#undef RECORD
    // Form-control widgets: records that keep what is set on them.
    record.create_control = [](const void *description) -> DisplayView {
        auto *words = (const intptr_t *)description;
        // Logged before the null test, so a call without a description still leaves a line, with
        // -1 as its type.
        log_call("create_control", words ? words[DESCRIBE_TYPE] : -1);
        if (!words)
            return nullptr;
        // A widget shows its description's text and checked state.
        auto widget = std::make_unique<RecordedWidget>();
        widget->type = (int32_t)words[DESCRIBE_TYPE];
        widget->widget_class = Widget_ControlClass(widget->type, words[DESCRIBE_SIZE]);
        widget->text = handle_text((HandleString)words[DESCRIBE_VALUE]);
        widget->checked = words[DESCRIBE_CHECKED];
        // The set holds the bare address, which stays the same when the owning pointer moves into
        // the vector and when the vector grows. No slot here erases a widget, so the address stays
        // valid as long as the display.
        current->widget_set.insert(widget.get());
        current->widgets.push_back(std::move(widget));
        return current->widgets.back().get();
    };
    record.set_control_property = [](DisplayView widget, void *property) {
        auto *words = (intptr_t *)property;
        // Four words are read whatever the message is, so the caller's property must have at least
        // that many.
        log_call("set_control_property", widget, words[0], words[1], words[2], words[3]);
        RecordedWidget *w = RecordingDisplay_Widget(widget);
        if (!w)
            return 0;
        if (words[0] == CONTROL_MESSAGE_TEXT) {
            w->text = handle_text((HandleString)words[1]);
        } else if (words[0] == CONTROL_MESSAGE_CHECKED) {
            w->checked = words[1];
        } else if (words[0] == CONTROL_MESSAGE_SIZE) {
            w->width = (int32_t)words[1];
            w->height = (int32_t)words[2];
        }
        // A message that is not kept is accepted too; only a widget of another maker gets 0.
        return 1;
    };
    record.get_control_property = [](DisplayView widget, void *property) {
        auto *words = (intptr_t *)property;
        log_call("get_control_property", widget, words[0], words[1]);
        RecordedWidget *w = RecordingDisplay_Widget(widget);
        if (!w)
            return 0;
        bool box = w->type == CONTROL_CHECKBOX || w->type == CONTROL_RADIO;
        switch (words[0]) {
        case CONTROL_MESSAGE_TEXT:
            // Each get makes a new string handle and leaves it in the caller's words; the display
            // keeps no reference to it. If none could be made, the answer is 0.
            words[1] = (intptr_t)HStr_Create(w->text.data(), (int32_t)w->text.size());
            return words[1] != 0 ? 1 : 0;
        case CONTROL_MESSAGE_CHECKED:
            words[1] = w->checked;
            return 1;
        // The layout reads a control's size here, as the widgets answer it.
        case CONTROL_MESSAGE_SIZE:
            words[1] = w->width;
            words[2] = w->height;
            return 1;
        case CONTROL_MESSAGE_PREFERRED_SIZE:
            // The preferred size goes in words 2 and 3, while the set size above uses words 1 and
            // 2. A check box answers 13 x 13, a text area 60 x 40, and other types 60 x 20.
            words[2] = box ? RECORDED_BOX_SIZE : RECORDED_WIDGET_WIDTH;
            words[3] = box ? RECORDED_BOX_SIZE : w->type == CONTROL_TEXT_AREA ? 2 * RECORDED_WIDGET_HEIGHT : RECORDED_WIDGET_HEIGHT;
            return 1;
        default:
            return 0;
        }
    };
    // A list widget takes every option and group (a group's handle is its
    // position in the log).
    record.add_option = [](DisplayView select, const void *description, void *position) {
        log_call("add_option", select, description, position);
        return RecordingDisplay_Widget(select) ? 1 : 0;
    };
    record.add_option_group = [](DisplayView select, const void *description, void *position, void **group) {
        log_call("add_option_group", select, description, position);
        // The call is already logged here, so the handle is at least 1 and never null: a group
        // logged as the fifth line gets handle 5. For a foreign widget, group is left untouched.
        if (!RecordingDisplay_Widget(select))
            return 0;
        *group = (void *)(uintptr_t)(current->keep_log ? current->log.size() : current->lines);
        return 1;
    };
    // The box font's slots go into a record of their own, so that the wrappers below can log and
    // then forward to them. font_list is taken over directly, as it is not wrapped.
    std::memset(&box_slots, 0, sizeof box_slots);
    BoxFont_Install(&box_slots, &fonts);
    record.font_list = box_slots.font_list;
    record.create_font = [](DisplayView view, void *entry, int32_t size, const char *face,
                            const FontDescription *description, uint32_t charset) {
        // face is left out of the arguments because it would be logged as an address; it is
        // appended as escaped text instead.
        std::string *line = log_call("create_font", view, entry, size, description, charset);
        if (line && face)
            *line += " " + Display_EscapeText(face, (int32_t)std::strlen(face));
        return box_slots.create_font(view, entry, size, face, description, charset);
    };
    record.release_font = [](DisplayFont font) {
        log_call("release_font", font);
        box_slots.release_font(font);
    };
    record.get_font_metrics = [](DisplayView view, DisplayFont font, int32_t *metrics) {
        log_call("get_font_metrics", view, font);
        box_slots.get_font_metrics(view, font, metrics);
    };
    record.get_char_widths = [](DisplayView view, DisplayFont font, uint32_t charset, uint16_t *widths) {
        log_call("get_char_widths", view, font, charset);
        return box_slots.get_char_widths(view, font, charset, widths);
    };
    record.measure_text = [](DisplayView view, DisplayFont font, const char *text, int32_t length, uint32_t flags) {
        text_line("measure_text", font, text, length, flags);
        return box_slots.measure_text(view, font, text, length, flags);
    };
    // Disc, circle and square: a square half the font size standing on the baseline.
    record.measure_bullet = [](DisplayView view, DisplayFont font, int32_t keyword, int32_t *size, int32_t *above,
                               int32_t *below) {
        log_call("measure_bullet", view, font, keyword);
        // Integer division: a size of 13 gives 6, and a size of 1 gives 0, which is raised to 1.
        int32_t half = BoxFont_Size(font) / 2;
        *size = *above = half > 1 ? half : 1;
        *below = 0;
    };
    record.draw_text = [](DisplayView, DisplayGc gc, DisplayFont font, const char *text, int32_t length,
                          uint32_t flags, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                          uint32_t style) {
        std::string *line = text_line("draw_text", font, text, length, flags);
        if (!line)
            return;
        // These follow the text, its length and its flags: the context, x, y, width, height, then
        // colour and style in decimal.
        put(*line, gc);
        for (int32_t v : {x, y, width, height})
            put(*line, v);
        put(*line, colour);
        put(*line, style);
    };
    record.begin_paint = [](DisplayView view, const Rect *rect) {
        log_call("begin_paint", view, rect);
        return (DisplayGc)1;
    };
    record.get_view_size = [](DisplayView view, int32_t *width, int32_t *height) {
        // Read at each call, so a test can resize the view by changing the fields between calls.
        log_call("get_view_size", view);
        *width = current->view_width;
        *height = current->view_height;
    };
    record.get_canvas_size = [](DisplayView view, int32_t *width, int32_t *height) {
        log_call("get_canvas_size", view);
        *width = *height = -1;
    };
    record.get_scroll_bar_sizes = [](DisplayView view, int32_t *width, int32_t *height) {
        log_call("get_scroll_bar_sizes", view);
        *width = *height = 0;
    };
    record.get_clip = [](DisplayView view, DisplayGc gc, Rect *clip) {
        log_call("get_clip", view, gc);
        *clip = {0, 0, current->view_width, current->view_height};
    };
    record.set_frameset = [](void *context, DisplayView list, DisplayView view, void *layout, void *,
                             DisplayView *) {
        std::string *logged = log_call("set_frameset", context, list, view);
        auto grid_handle = (HeapHandle)layout;
        // The block must be large enough to hold a FramesetGrid before it is read as one.
        // Otherwise the answer is 0 and the line ends without rectangles.
        if (!grid_handle || Heap_HandleSize(grid_handle) < (int64_t)sizeof(FramesetGrid))
            return 0;
        FramesetGrid *grid = (FramesetGrid *)Heap_Lock(grid_handle);
        // Fills in the final sizes that the loop below reads, so it has to run first.
        Frameset_Layout(grid, current->view_width, current->view_height, current->view_width, current->view_height);
        const FramesetCell *cells = Frameset_Cells(grid);
        // Without a log the grid is still laid out and walked, and the text goes into this string
        // and is dropped.
        std::string unkept;
        std::string &line = logged ? *logged : unkept;
        char buffer[64];
        int64_t y = 0;
        for (int32_t r = 0; r < grid->rows; r++) {
            int64_t x = 0;
            // The cells array holds the columns first and then the rows: with 2 columns, row 1 is
            // cells[3].
            int32_t height = cells[grid->columns + r].final_size;
            for (int32_t c = 0; c < grid->columns; c++) {
                std::snprintf(buffer, sizeof buffer, " %lld,%lld,%d,%d", (long long)x, (long long)y,
                              cells[c].final_size, height);
                line += buffer;
                // The border lies between cells: columns of 300 and 495 with a border of 5 start
                // at x 0 and 305.
                x += cells[c].final_size + grid->border;
            }
            y += height + grid->border;
        }
        // cells points into the locked block, so the unlock waits until the last rectangle is
        // written.
        Heap_Unlock(grid_handle);
        // Tested last, so a refused frameset is laid out and logged like an accepted one.
        return current->refuse_frameset ? 0 : 1;
    };
    // Colours (top, right, bottom, left) and the style word in hex.
    record.draw_border = [](DisplayView view, DisplayGc gc, const Rect *outer, const Rect *inner,
                            const uint32_t *colours, uint32_t style) {
        std::string *line = log_call("draw_border", view, gc, outer, inner);
        if (!line)
            return;
        // Room for five values of up to 11 characters each, space and 0x included.
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, " %#x %#x %#x %#x %#x", colours[0], colours[1], colours[2], colours[3],
                      style);
        *line += buffer;
    };
}

RecordingDisplay::~RecordingDisplay()
{
    // If a newer display has taken over, it stays current when the older one goes.
    if (current == this)
        current = nullptr;
}

// Returns copies of the matching lines in call order. The name must be followed by a space or the
// end of the line, so add_option does not also find add_option_group. With keep_log cleared there
// is nothing to find.
std::vector<std::string> RecordingDisplay::of(const char *name) const
{
    std::vector<std::string> out;
    size_t n = std::strlen(name);
    for (const std::string &line : log)
        if (line.compare(0, n, name) == 0 && (line.size() == n || line[n] == ' '))
            out.push_back(line);
    return out;
}
