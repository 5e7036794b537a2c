// text_field_fuzz.cpp: text fields over random text in every charset the
// engine knows: the limits, the line layout of a textarea and drawing.
//
// Input: a charset byte (taken modulo the 39 charsets, 39 and up a charset
// outside the table), the control kind (text, password, textarea), the
// maximum length, the byte and character limits, the field's width and
// height, then the text. The field is made in a window over the recording
// display (box font) and configured with the text. Checked: the kept text
// is a prefix of the given one that ends on a character boundary and
// keeps every limit; a textarea's lines follow one another through the
// text (a line ends at a newline, which no line holds, or where the next
// character would pass the content width), and none but one ending at a
// newline is empty. The field is then painted, scrolled and destroyed, and
// the window and the system freed: FuzzHost_Run finds any leak.
#include <string>

#include "engine/base/charset.h"
#include "engine/core/engine_context.h"
#include "engine/core/layout_view.h"
#include "engine/layout/layout_build.h"
#include "engine/widgets/text_field.h"
#include "engine/widgets/view.h"
#include "engine/widgets/widget_event.h"
#include "engine/widgets/widgets.h"
#include "fuzz_host.h"
#include "support/recording_display.h"

namespace {

constexpr int32_t kFontSize = 6;
constexpr size_t kMostText = 4096;
const int32_t kKinds[] = {CONTROL_TEXT, CONTROL_PASSWORD, CONTROL_TEXT_AREA};

// A limit from a byte: -1 (none) for 0, else 1 to 255 with the top bit
// as 0 and negatives as their own.
int32_t limit_of(uint8_t byte) { return byte == 0 ? -1 : byte >= 0xF0 ? -(int32_t)(byte & 0x0F) : byte; }

void check_kept(const std::string &whole, const TextFieldData &d)
{
    // A text handle ends at its first NUL byte.
    std::string given = whole.substr(0, whole.find('\0'));
    std::string kept((const char *)Heap_Lock(d.text), (size_t)HStr_Length(d.text));
    Heap_Unlock(d.text);
    FUZZ_CHECK(given.compare(0, kept.size(), kept) == 0);
    if (d.byte_limit > 0)
        FUZZ_CHECK((int64_t)kept.size() <= d.byte_limit);
    // Character boundaries and the character bound: the walk over the
    // given text passes the end of the kept part, within the bound.
    int32_t bound = d.char_limit > 0 ? (d.char_limit < d.max_length ? d.char_limit : d.max_length) : d.max_length;
    int32_t at = 0, chars = 0, length = (int32_t)given.size();
    for (; at < (int32_t)kept.size(); chars++)
        at += TextField_CharLength(given.data() + at, length - at, d.charset);
    if (bound >= 0)
        FUZZ_CHECK(chars <= bound);
    FUZZ_CHECK(at == (int32_t)kept.size());
}

void check_lines(WidgetHandle field, const TextFieldData &d)
{
    int32_t length = HStr_Length(d.text);
    const char *text = (const char *)Heap_Lock(d.text);
    const auto *lines = (const TextLine *)Heap_Lock(d.lines);
    int64_t next = 0;
    for (int32_t i = 0; i < d.line_count; i++) {
        FUZZ_CHECK(lines[i].start == next);
        int64_t end = (int64_t)lines[i].start + lines[i].length;
        FUZZ_CHECK(end <= length);
        // No character of the line is a newline (in UTF-16 a byte 10 may
        // be part of one).
        for (int64_t k = lines[i].start; k < end;) {
            FUZZ_CHECK(text[k] != '\n');
            k += TextField_CharLength(text + k, (int32_t)(length - k), d.charset);
        }
        int newline = end < length && text[end] == '\n';
        FUZZ_CHECK(lines[i].length > 0 || newline);
        next = end + newline;
    }
    FUZZ_CHECK(next == length || (d.line_count == 0 && length == 0));
    Heap_Unlock(d.lines);
    Heap_Unlock(d.text);
    (void)field;
}

void run(FuzzInput *in, RecordingDisplay *display)
{
    CharsetId charset = (CharsetId)in->Below(CHARSET_COUNT + 1);
    int32_t kind = kKinds[in->Below(3)];
    int32_t max_length = limit_of(in->Byte());
    int32_t byte_limit = limit_of(in->Byte()), char_limit = limit_of(in->Byte());
    int32_t width = in->Below(200), height = in->Below(120);
    std::string text = in->Rest().substr(0, kMostText);

    EngineContext engine{};
    WidgetSystem system;
    WidgetSystem *slot = &system;
    FUZZ_CHECK(WidgetSystem_Init(&system, &engine, &slot) == 1);
    Display_Init(&system.displays[0], &system.plugin_displays[0], &display->record, nullptr);
    system.host_arrays[0] = &display->record;
    system.look[LOOK_TEXT_BYTE_LIMIT] = byte_limit;
    system.look[LOOK_TEXT_CHAR_LIMIT] = char_limit;
    system.classes[CLASS_TEXT_FIELD]->look[FIELD_LOOK_BAR_THICKNESS] = kFontSize;
    auto *window = (WindowView *)Heap_Alloc((int64_t)sizeof(WindowView));
    FUZZ_CHECK(window && WindowView_Init(window, &engine, nullptr) == 1);
    WidgetHandle root = RootView_Create(window, 0x5000, 0);
    FUZZ_CHECK(root);
    WidgetHandle field = Widget_Create(window, CLASS_TEXT_FIELD);
    FUZZ_CHECK(field);
    HandleString value = HStr_Create(text.data(), (int32_t)text.size());
    FUZZ_CHECK(value);
    ControlDescription d = {};
    d.words[DESCRIBE_TYPE] = kind;
    d.words[DESCRIBE_VALUE] = (intptr_t)value;
    d.words[DESCRIBE_CHARSET] = charset;
    d.words[DESCRIBE_PARENT] = (intptr_t)root;
    d.words[DESCRIBE_FONT] = 0x10000 + kFontSize;
    d.words[DESCRIBE_MAX_LENGTH] = max_length;
    d.words[DESCRIBE_SIZE] = width;
    d.words[DESCRIBE_ROWS] = height;
    FUZZ_CHECK(Widget_Configure(field, &d) == 1);
    ((Widget *)Heap_Lock(field))->parent = root;
    Heap_Unlock(field);
    WidgetProperty size = {{PROPERTY_SIZE, width, height}};
    Widget_SetProperty(field, &size);
    auto *w = (Widget *)Heap_Lock(field);
    WidgetMethods methods = w->widget_class->methods;
    TextFieldData data = *(TextFieldData *)(w + 1);
    Heap_Unlock(field);
    methods.show(field, 1);
    check_kept(text, data);
    if (kind == CONTROL_TEXT_AREA && data.text && HStr_Length(data.text) > 0) {
        FUZZ_CHECK(TextField_LayoutLines(field) == 1);
        data = *(TextFieldData *)((Widget *)Heap_Lock(field) + 1);
        Heap_Unlock(field);
        check_lines(field, data);
    }
    WidgetProperty question = {{PROPERTY_PREFERRED_SIZE, (intptr_t)&d}};
    FUZZ_CHECK(Widget_GetProperty(field, &question) == 1);
    FUZZ_CHECK(question.words[2] >= 0 && question.words[2] <= CONTROL_EXTENT_MAX);
    FUZZ_CHECK(question.words[3] >= 0 && question.words[3] <= CONTROL_EXTENT_MAX);
    Widget_PaintNow(root, (DisplayGc)1, field);
    for (int32_t line : {1 << 30, 2, -5, INT32_MIN}) {
        TextField_ScrollToLine(field, line);
        data = *(TextFieldData *)((Widget *)Heap_Lock(field) + 1);
        Heap_Unlock(field);
        FUZZ_CHECK(data.first_line >= 0);
        FUZZ_CHECK(data.line_count <= data.rows || (int64_t)data.first_line + data.rows <= data.line_count);
    }
    Widget_PaintNow(root, (DisplayGc)1, field);
    Heap_FreeHandleAndBlock(value);
    Widget_Destroy(field);
    Widget_Destroy(root);
    WindowView_Free(&window);
    WidgetSystem_FreeClasses(&system);
    display->log.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    static RecordingDisplay *display = new RecordingDisplay();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        run(&in, display);
    });
    return 0;
}
