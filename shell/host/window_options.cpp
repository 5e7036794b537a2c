// window_options.cpp: frame focus, the window option setters and getters,
// the re-layout after font changes, and the document and selection reads
// of the engine host.
#include "shell/host/window_options.h"

#include <QString>

#include "engine/base/css_names.h"
#include "engine/base/handle_heap.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/core/focus.h"
#include "engine/core/frame_load.h"
#include "engine/core/viewport.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/selection.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "shell/host/browser_host_base.h"
#include "shell/host/host_string.h"

namespace {

// What a setter does with its value, and what its getter reads back.
enum OptionKind {
    KIND_FIELD,       // the masked field becomes the value; the field read
    KIND_TOGGLE,      // the masked field is XORed with the value; the field read
    KIND_CLEAR_ON,    // TRUE clears the bit; 1 when clear
    KIND_SET_ON,      // TRUE sets the bit; 1 when set
    KIND_WORD,        // the word as given
    KIND_CHOICE,      // TRUE stores WORD_17_ON, FALSE WORD_17_OFF; 1 when on
};

// One row describes an option to both apply_row and read_row, so the setter and the getter of an
// option cannot disagree about its word, its bits or the sense of its value.
struct OptionRow {
    int option;        // the setter's slot
    int word;          // index in BrowserWindow::settings
    uint32_t mask;     // the bits (KIND_WORD and KIND_CHOICE: all)
    OptionKind kind;
    bool redisplay;    // the setter asks for a redisplay after the wake
};

// Each slot appears once, since option_row stops at the first match. Zoom, text size, the display
// flag, small screen and display mode have no row: SetWindowOption handles them in its own cases
// before it looks here.
constexpr OptionRow kOptions[] = {
    {OPTION_IMAGE_DISPLAY, WS_OPTIONS_B, OPTION_B_IMAGE_DISPLAY, KIND_FIELD, true},
    {OPTION_ANIMATION, WS_OPTIONS_B, OPTION_B_ANIMATION_STOPPED, KIND_CLEAR_ON, true},
    {OPTION_IMAGE_MARGIN, WS_IMAGE_MARGIN, 0xffffffffu, KIND_WORD, false},
    {OPTION_STYLE_RESTRICTIONS, WS_OPTIONS_B, OPTION_B_STYLE_RESTRICTIONS, KIND_TOGGLE, true},
    {OPTION_SCRIPT_RESTRICTIONS, WS_OPTIONS_B, OPTION_B_SCRIPT_RESTRICTIONS, KIND_TOGGLE, true},
    {OPTION_A_BIT_3, WS_OPTIONS_A, 1u << 3, KIND_CLEAR_ON, true},
    {OPTION_A_BIT_7, WS_OPTIONS_A, 1u << 7, KIND_CLEAR_ON, true},
    {OPTION_A_BIT_8, WS_OPTIONS_A, 1u << 8, KIND_CLEAR_ON, true},
    {OPTION_FOCUS, WS_OPTIONS_B, OPTION_B_FOCUS, KIND_SET_ON, true},
    {OPTION_A_BIT_5, WS_OPTIONS_A, 1u << 5, KIND_CLEAR_ON, true},
    {OPTION_A_BIT_6, WS_OPTIONS_A, 1u << 6, KIND_CLEAR_ON, true},
    {OPTION_A_BIT_4, WS_OPTIONS_A, 1u << 4, KIND_CLEAR_ON, true},
    {OPTION_B_BIT_13, WS_OPTIONS_B, 1u << 13, KIND_CLEAR_ON, true},
    {OPTION_B_BIT_14, WS_OPTIONS_B, 1u << 14, KIND_CLEAR_ON, true},
    {OPTION_WORD_17, WS_WORD_17, 0xffffffffu, KIND_CHOICE, true},
    {OPTION_WORD_12, WS_WORD_12, 0xffffffffu, KIND_WORD, true},
    {OPTION_HEIGHT_MODE, WS_HEIGHT_MODE, 0xffffffffu, KIND_WORD, true},
};

// Null for a slot without a row, getter slots such as 54 included; callers must test for it, and
// then the setter does nothing and the getter gives 0.
const OptionRow *option_row(int option)
{
    for (const OptionRow &row : kOptions)
        if (row.option == option)
            return &row;
    return nullptr;
}

uint32_t with_bits(uint32_t word, uint32_t bits, bool set) { return set ? word | bits : word & ~bits; }

void apply_row(const OptionRow &row, int32_t *word, int value)
{
    // The bit work is done unsigned and the result cast back at the end, so that masks up to the
    // top bit involve no signed arithmetic.
    uint32_t w = (uint32_t)*word;
    switch (row.kind) {
    // The value is given in place, not shifted down, and bits outside the mask are dropped: 9 for
    // the image display mask 7 stores 1.
    case KIND_FIELD: w = (w & ~row.mask) | ((uint32_t)value & row.mask); break;
    // Only value bits inside the mask flip, so giving the same value twice restores the field.
    // With 0x60 stored in the style field, a value of 0x20 leaves 0x40, and 0x20 again brings back
    // 0x60.
    case KIND_TOGGLE: w = (w & ~row.mask) | ((w ^ (uint32_t)value) & row.mask); break;
    // The bit has the opposite sense to the value: 0 sets it, and any nonzero value clears it.
    case KIND_CLEAR_ON: w = with_bits(w, row.mask, value == 0); break;
    case KIND_SET_ON: w = with_bits(w, row.mask, value != 0); break;
    case KIND_WORD: w = (uint32_t)value; break;
    case KIND_CHOICE: w = value ? WORD_17_ON : WORD_17_OFF; break;
    }
    *word = (int32_t)w;
}

// The inverse of apply_row for a word already picked by the caller, except for KIND_TOGGLE, where
// it gives the resulting field and not the value last passed in.
int read_row(const OptionRow &row, int32_t word)
{
    uint32_t w = (uint32_t)word;
    switch (row.kind) {
    case KIND_FIELD:
    // The bits stay where they lie in the word: both script restrictions together read as 0x1800,
    // not as 3.
    case KIND_TOGGLE: return (int)(w & row.mask);
    case KIND_CLEAR_ON: return (w & row.mask) ? 0 : 1;
    case KIND_SET_ON: return (w & row.mask) ? 1 : 0;
    case KIND_WORD: return word;
    // A word holding anything but WORD_17_ON reads as off, even if it is not WORD_17_OFF either.
    case KIND_CHOICE: return word == WORD_17_ON ? 1 : 0;
    }
    return 0;
}

// The table mode; in small-screen mode the display flags that go with it.
void set_small_screen(BrowserWindow *window, int value)
{
    int32_t *s = window->settings;
    s[WS_TABLE_MODE] = value;
    // Both groups of flags are cleared whatever the new mode, so leaving small-screen mode takes
    // them away; the other display flags are kept.
    uint32_t flags =
        (uint32_t)s[WS_DISPLAY_FLAGS] & ~(uint32_t)(DISPLAY_FLAGS_SMALL_SCREEN | DISPLAY_FLAG_SMALL_SCREEN_FIT);
    if (value == TABLE_MODE_SMALL_SCREEN) {
        flags |= DISPLAY_FLAGS_SMALL_SCREEN;
        // The fit flag follows word A's display flag as it stands at this moment, so that bit has
        // to be up to date before the mode is set.
        if ((uint32_t)s[WS_OPTIONS_A] & OPTION_A_DISPLAY_FLAG)
            flags |= DISPLAY_FLAG_SMALL_SCREEN_FIT;
    }
    s[WS_DISPLAY_FLAGS] = (int32_t)flags;
}

// A factor word and its flag bit of word A for a percent above 0.
void set_factor(BrowserWindow *window, int word, uint32_t flag, int percent)
{
    // Keeps the factor and its flag in step: the flag is set exactly when the percent is not 100.
    // 150 stores 150 * 256 / 100 = 384 and sets it; 100 stores 256 and clears it.
    int32_t *s = window->settings;
    bool unit = percent == 100;
    s[word] = unit ? ZOOM_UNIT : Option_PercentToFactor(percent);
    s[WS_OPTIONS_A] = (int32_t)with_bits((uint32_t)s[WS_OPTIONS_A], flag, !unit);
}

// Zoom or text size: the factor for a percent above 0, the wake, and with
// `refresh` the layout refresh; no redisplay of its own.
void set_scale(CBrowserHostBase *host, BrowserWindow *window, int word, uint32_t flag, int percent, int refresh)
{
    EngineContext *ctx = host->Engine();
    if (!ctx || !window)
        return;
    // Zero or a negative percent leaves the stored factor alone, yet the wake and the optional
    // refresh below still happen.
    if (percent > 0)
        set_factor(window, word, flag, percent);
    Engine_Wake(ctx, nullptr);
    // This must come after the factor is stored, because the refresh makes the frames apply the
    // window's settings again.
    if (refresh)
        (void)host->RefreshWindowLayout(window, 0);
}

// The frames whose documents are shown: view prepared, neither a frameset
// nor a container.
bool shown_document(const DocumentFrame *frame)
{
    return frame && (frame->state_flags & FRAME_VIEW_PREPARED) &&
           !(frame->state_flags & (FRAME_FRAMESET | FRAME_CONTAINER));
}

// Runs `visit` on the shown frames of the tree under the top frame. Callbacks with `entering` zero
// are skipped, and a window without a top frame gets no visit.
template <typename Visit>
void each_shown_frame(BrowserWindow *window, Visit visit)
{
    if (!window->top_frame)
        return;
    Frame_ForEach(window->top_frame, 0, [&](DocumentFrame *f, int entering) {
        if (entering && shown_document(f))
            visit(f);
    });
}

// `length` bytes of a movable block in the charset (UTF-8 when unknown).
QString block_text(HeapHandle block, int64_t length, int32_t charset)
{
    if (!block || length <= 0)
        return QString();
    // The length given may exceed the block, so it is cut to the block's size before any byte is
    // read; the next test keeps it within the 32-bit count the converter takes.
    length = std::min<int64_t>(length, Heap_HandleSize(block));
    if (length > INT32_MAX)
        length = INT32_MAX;
    // The bytes are read through this pointer until the QString has been built, so the lock has to
    // last that long.
    const char *bytes = (const char *)Heap_Lock(block);
    ConvBufferList list;
    int32_t count = 0;
    // A negative charset skips the conversion, and a null result from it also falls back to UTF-8.
    const char16_t *wide = charset >= 0 ? ConvertToWide(&list, bytes, (int32_t)length, charset, &count) : nullptr;
    QString text = wide ? QString::fromUtf16(wide, count) : QString::fromUtf8(bytes, (qsizetype)length);
    // QString has copied the characters by now, so the block can be unlocked and the conversion
    // buffers freed. Doing either before the line above would leave it reading released memory.
    Heap_Unlock(block);
    FreeConvBuffers(&list);
    return text;
}

// The selecting frame's view when it has a record root.
LayoutView *selecting_view(BrowserWindow *window)
{
    // The view is a member of the frame, so the pointer returned is good only as long as the frame
    // lives. Null when there is no window, no selecting frame, no tree or no root.
    DocumentFrame *frame = window ? window->selection_frame : nullptr;
    LayoutView *view = frame ? &frame->viewport.layout : nullptr;
    return view && view->tree && ((LayoutTree *)view->tree)->root ? view : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- layout refresh

int RelayoutFrames(EngineContext *ctx, BrowserWindow *window)
{
    if (!ctx || !window)
        return 0;
    // One frame with a root box is enough, as the single redisplay below is posted for the top
    // frame. If none has one, no redisplay is posted.
    bool laid_out = false;
    each_shown_frame(window, [&](DocumentFrame *f) {
        (void)Frame_ApplySettings(f);
        Viewport_QuerySize(&f->viewport, 1);
        laid_out = laid_out || f->viewport.layout.root_box;
    });
    // The boxes' styles hold the fonts they were made with: the page is
    // made again from its document with the new settings, which makes its
    // fonts again at the new sizes.
    if (laid_out)
        (void)Request_PostRedisplay(ctx, window->top_frame, REDISPLAY_SETTINGS, -1, -1);
    // The wake comes after the post and happens even if nothing was posted; the 1 returned tells
    // that the arguments were valid, not that a page was laid out.
    Engine_Wake(ctx, nullptr);
    return 1;
}

// ---------------------------------------------------------------- focus

int CBrowserHostBase::FocusFrame(BrowserWindow *window, DocumentFrame *frame)
{
    // The active frame loses the focus before a target is chosen. A null `frame` means the one the
    // window's focus information names; if that names none, the window is left with the focus
    // dropped and the result of dropping it is returned.
    EngineContext *ctx = Running();
    if (!ctx || !window)
        return 0;
    int result = 0;
    DocumentFrame *old = GetActiveFrame(window);
    if (old)
        result = Engine_SetFocusFrame(ctx, window, nullptr);
    if (!frame) {
        // Zeroed first, so a query that fills nothing in leaves `frame` null and ends the call
        // below.
        FocusInfo info = {};
        (void)BrowserWindow_GetFocusInfo(window, &info, 0, 0, 0);
        frame = info.frame;
        if (!frame)
            return result;
    }
    if (frame != old)
        result = Engine_SetFocusFrame(ctx, window, frame);
    return result;
}

// Only the sign of `direction` counts. The result is 0 for direction 0 alone; a missing engine or
// window still gives 1, so 1 does not prove that the focus moved.
int CBrowserHostBase::StepFocus(BrowserWindow *window, int direction, int wrap)
{
    if (direction == 0)
        return 0;
    if (!Running() || !window)
        return 1;
    if (direction > 0) {
        (void)BrowserWindow_FocusAdjacentFrame(window, wrap != 0);
        return 1;
    }
    // Backward, the frame is picked first and then its own remembered focus element is focused;
    // with no frame picked, nothing changes.
    DocumentFrame *frame = BrowserWindow_PickFocusFrame(window, wrap != 0);
    if (frame) {
        DocumentFrame *active = window->active_frame;
        // The active frame is let go only when the target lies outside it. If the target is the
        // active frame or one of its descendants, it stays active.
        if (active && frame != active && !Frame_IsDescendantOf(frame, active))
            (void)BrowserWindow_SetActiveFrame(window, nullptr);
        (void)Frame_FocusElement(window, frame, frame->focus_element, 0, 0, 0);
    }
    return 1;
}

// ---------------------------------------------------------------- options

int CBrowserHostBase::RefreshWindowLayout(BrowserWindow *window, int)
{
    // The second parameter is ignored, and a null engine or window makes the result 0.
    return RelayoutFrames(Running(), window);
}

void CBrowserHostBase::SetWindowMode(int mode, BrowserWindow *window)
{
    EngineContext *ctx = Running();
    if (!ctx)
        return;
    // A mode from 0 to 3 also becomes the context's default, even when `window` is null; any other
    // value leaves the default as it was.
    if (mode >= 0 && mode <= 3)
        ctx->default_window_mode = mode;
    // A window already in this mode is skipped, which saves a needless redisplay.
    if (window && GetWindowMode(window) != mode) {
        Engine_SetWindowMode(ctx, window, mode);
        (void)RedisplayWindow(window, 1);
    }
}

int CBrowserHostBase::GetWindowMode(BrowserWindow *window) { return window ? window->mode : 0; }

// Settings are written first, then the engine is woken, then a redisplay is requested. Cases that
// `return` bypass this common ending because the function they call does its own wake; those that
// `break` rely on it.
void CBrowserHostBase::SetWindowOption(BrowserWindow *window, int option, int value)
{
    EngineContext *ctx = Running();
    if (!ctx || !window)
        return;
    int32_t *s = window->settings;
    void *wake_argument = nullptr;
    bool redisplay = true;
    switch (option) {
    // Refresh is 0 here, so the new factor is stored and the engine woken, but no new layout is
    // requested; a caller who wants one calls RefreshWindowLayout or SetZoom with refresh.
    case OPTION_ZOOM: SetZoom(window, value, 0); return;
    case OPTION_TEXT_SIZE: SetTextSize(window, value, 0); return;
    case OPTION_DISPLAY_FLAG:
        // The engine's own setter wakes it.
        Engine_SetWindowDisplayFlag(ctx, window, value);
        (void)RedisplayWindow(window, 0);
        return;
    case OPTION_SMALL_SCREEN: set_small_screen(window, value); break;
    case OPTION_DISPLAY_MODE:
        s[WS_DISPLAY_MODE] = value;
        // The style mask is derived from the mode, so the two words must change together.
        s[WS_STYLE_MASK] = (int32_t)Css_DisplayModeMask((uint32_t)value);
        // The mode itself travels in the pointer argument; it is a number, not an address to read
        // from.
        wake_argument = (void *)(intptr_t)value;
        break;
    default: {
        const OptionRow *row = option_row(option);
        // An unknown slot leaves before the wake, with no setting touched.
        if (!row)
            return;
        apply_row(*row, &s[row->word], value);
        redisplay = row->redisplay;
        break;
    }
    }
    Engine_Wake(ctx, wake_argument);
    if (redisplay)
        (void)RedisplayWindow(window, 0);
}

// Takes the same slot number as the setter, not the slot after it. It reads the settings block
// directly, so it works without a running engine.
int CBrowserHostBase::GetWindowOption(BrowserWindow *window, int option)
{
    if (!window)
        return 0;
    const int32_t *s = window->settings;
    switch (option) {
    case OPTION_ZOOM: return GetZoom(window);
    case OPTION_TEXT_SIZE: return GetTextSize(window);
    case OPTION_DISPLAY_FLAG: return ((uint32_t)s[WS_OPTIONS_A] & OPTION_A_DISPLAY_FLAG) ? 1 : 0;
    case OPTION_DISPLAY_MODE: return s[WS_DISPLAY_MODE];
    // Small screen has no case and no row, so it ends here as 0, like an unknown slot.
    default: {
        const OptionRow *row = option_row(option);
        return row ? read_row(*row, s[row->word]) : 0;
    }
    }
}

void CBrowserHostBase::SetZoom(BrowserWindow *window, int percent, int refresh)
{
    set_scale(this, window, WS_ZOOM, OPTION_A_ZOOM, percent, refresh);
}

int CBrowserHostBase::GetZoom(BrowserWindow *window)
{
    // Shows the factor in effect, not the number once asked for: 1200 is capped to 1000 when set,
    // stored as 2560, and reads back as 1000.
    return window ? Option_FactorToPercent(window->settings[WS_ZOOM]) : 0;
}

void CBrowserHostBase::SetTextSize(BrowserWindow *window, int percent, int refresh)
{
    set_scale(this, window, WS_TEXT_SIZE, OPTION_A_TEXT_SIZE, percent, refresh);
}

int CBrowserHostBase::GetTextSize(BrowserWindow *window)
{
    return window ? Option_FactorToPercent(window->settings[WS_TEXT_SIZE]) : 0;
}

// ---------------------------------------------------------------- document and selection reads

QString CBrowserHostBase::GetWindowUrl(BrowserWindow *window)
{
    EngineContext *ctx = Running();
    if (!ctx || !window || !window->top_frame)
        return QString();
    return CHostString::FromAtom(Engine_GetWindowUrl(ctx, window->top_frame), true).GetString();
}

QString CBrowserHostBase::GetWindowTitle(BrowserWindow *window)
{
    if (!window || !window->top_frame || !window->top_frame->title)
        return QString();
    // The wrapper is given a duplicate, so the frame's own title handle is not handed over.
    return CHostString::FromHandleString(HStr_Duplicate(window->top_frame->title), true).GetString();
}

QString CBrowserHostBase::GetDocumentUrl(BrowserWindow *, DocumentFrame *frame)
{
    LoadHandle *load = frame ? frame->document_load : nullptr;
    if (!load)
        return QString();
    return CHostString::FromAtom(LoadHandle_GetUrlWithFragment(load, nullptr), true).GetString();
}

QString CBrowserHostBase::GetDocumentText(BrowserWindow *, DocumentFrame *frame)
{
    LoadHandle *load = frame ? frame->document_load : nullptr;
    if (!load)
        return QString();
    // These are the bytes received so far, decoded with the frame's charset: a load still under
    // way gives partial text, and the source as it arrived rather than the page as displayed.
    return block_text(LoadHandle_GetData(load), LoadHandle_GetReceivedLength(load), Frame_GetCharset(frame, 0));
}

// On 0 `pair` is left untouched, so the caller must check the result before using it. On 1 it
// holds the stream time's days, then its milliseconds.
int CBrowserHostBase::GetDocumentPair(BrowserWindow *, DocumentFrame *frame, int32_t pair[2])
{
    LoadHandle *load = frame ? frame->document_load : nullptr;
    if (!pair || !load || !load->job || !load->job->stream)
        return 0;
    const DateTime &time = load->job->stream->time;
    pair[0] = time.days;
    pair[1] = time.ms;
    return 1;
}

// Looks at the top frame's load alone, so child frames may still be loading when this gives 1. A
// load that was stopped, failed or cancelled gives 0 even though it has ended.
int CBrowserHostBase::IsDocumentSettled(BrowserWindow *window)
{
    LoadHandle *load = window && window->top_frame ? window->top_frame->document_load : nullptr;
    if (!load || !load->job || !LoadHandle_IsComplete(load) || (load->state & HANDLE_STOPPED))
        return 0;
    return (load->job->flags & (JOB_FAILED | JOB_CANCELLED)) ? 0 : 1;
}

// Acts in the selecting frame only; without one, or before it has a tree with a root, the call
// does nothing.
void CBrowserHostBase::SelectAll(BrowserWindow *window)
{
    LayoutView *view = selecting_view(window);
    if (!view)
        return;
    LayoutNode *root = ((LayoutTree *)view->tree)->root;
    LayoutSelection all = {{root, 1, 0}, {root, 0, 0}};
    Selection_Set(view, &all, 1);
}

void CBrowserHostBase::CollapseSelection(BrowserWindow *window)
{
    LayoutView *view = selecting_view(window);
    // A selection without text is left as it is.
    if (!view || !Selection_HasText(view))
        return;
    LayoutSelection now = Selection_Get(view);
    // Both ends take the old start, so the selection becomes empty at the place where it began.
    LayoutSelection collapsed = {now.start, now.start};
    Selection_Set(view, &collapsed, 1);
}

QString CBrowserHostBase::GetSelectionText(BrowserWindow *window)
{
    LayoutView *view = selecting_view(window);
    if (!view)
        return QString();
    // The engine keeps page text as UTF-8 whatever the document's charset.
    HandleString text = Selection_GetText(view);
    QString shown = block_text(text, HStr_Length(text), CHARSET_UTF8);
    // The handle from Selection_GetText is released here; block_text has already unlocked it and
    // copied the text into `shown`.
    if (text)
        Heap_FreeHandleAndBlock(text);
    return shown;
}
