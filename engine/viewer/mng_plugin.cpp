// mng_plugin.cpp: the built-in MNG plug-in (see mng_plugin.h). It follows
// the plug-in interface like a library plug-in but calls the host tables
// directly. Frames: the decoder keeps at most MNG_FRAMES_AHEAD frames
// beyond the one shown; each frame shown is discarded once it is left
// (unless nothing more is decoded), and an animation of more than two
// frames is decoded anew for each loop. The timer runs only while frames
// are to come.
#include "engine/base/check.h"
#include "engine/viewer/mng_plugin.h"

#include <cstring>
#include <initializer_list>

#include "engine/base/handle_heap.h"
#include "engine/base/host_clock.h"
#include "engine/base/strings.h"
#include "engine/core/display_record.h"
#include "engine/core/engine_context.h"
#include "engine/core/page_modules.h"
#include "engine/image/image.h"
#include "engine/image/image_decoder.h"
#include "engine/markup/attr_values.h"
#include "engine/viewer/plugin_instances.h"

namespace {

// Plays an animation inside a plug-in window, with its state in an MngInstance hung on npp->pdata.
// The stream callback copies the bytes, makes the image and runs the first pass of decoding,
// showing and arming the timer; each timer call repeats that pass. Decoding raises m->ahead and
// showing a frame normally lowers it, while m->shown and m->loops hold the position, so the two
// sides meet through these counters and the shared image. Showing a frame only invalidates the
// window; the pixels are drawn when the host sends a paint event.
constexpr char kName[] = "MNG plugin";
constexpr char kDescription[] = "MNG plugin for using internal decoder";
constexpr char kType[] = "video/x-mng";
constexpr char kExtension[] = "mng";
constexpr char kOpenName[] = "MNG image file (*.mng)";
constexpr char kSelf[] = "_self";
// Bytes the plug-in takes per write (its data is read through the host later).
constexpr int32_t kWriteReady = 65536;

// Null for a null npp and after MngPlugin_Destroy has cleared pdata, so callers test the result
// before using it.
MngInstance *mng_of(NPP npp) { return npp ? (MngInstance *)npp->pdata : nullptr; }

PluginInstance *host_instance(NPP npp) { return Plugin_InstanceOf(PluginHost_Registry, npp); }

// The caller owns the copy and releases it with Heap_Free; null means there was no memory.
char *copy_text(const char *text)
{
    int32_t n = Str_Length(text);
    auto *copy = (char *)Heap_Alloc((int64_t)n + 1);
    if (copy)
        std::memcpy(copy, text, (size_t)n + 1);
    return copy;
}

int load(PluginRegistry *, int32_t, PluginDescriptor *, int32_t) { return 1; }
void unload(PluginRegistry *, int32_t, PluginDescriptor *, int32_t) {}
int16_t no_destroy_stream(NPP, NPStream *, int16_t) { return NPERR_NO_ERROR; }

const PluginDisplayRecord *display_of(NPP npp)
{
    return PluginHost_Services.display_record(npp);
}

// Repaints the whole window.
void invalidate(MngInstance *m)
{
    const PluginDisplayRecord *d = display_of(m->npp);
    // A frame can be shown before the host has set a window. Nothing is repainted then;
    // MngPlugin_SetWindow calls here itself once it has stored the handle.
    if (!d || !m->window)
        return;
    Rect all = {0, 0, m->width, m->height};
    if (d->invalidate_rect)
        d->invalidate_rect((DisplayView)m->window, &all);
    if (d->flush_repaint)
        d->flush_repaint((DisplayView)m->window);
}

// One decode step: the result bits, or -1 when decoding failed.
int32_t decode_step(MngInstance *m)
{
    if (!m->data)
        return -1;
    int r = m->record->decode(m->decoder, m->image, m->data, (int32_t)m->data_length, (int32_t)m->data_length,
                              m->width, m->height);
    if ((r & 3) == 3)
        return -1;
    if ((r & 3) == DECODE_DONE) {
        // Through all frames: a new decoder for the next loop while frames
        // are discarded as they are shown (more than two frames).
        m->record->destroy(m->decoder);
        m->decoder = nullptr;
        auto *image = (ImageRecord *)Heap_Lock(m->image);
        int32_t frames = image->frame_count, loop_count = image->loop_count;
        Heap_Unlock(m->image);
        // m->loops counts the loops already shown to their end, so the one just decoded is number
        // loops + 1. With loop_count 3 and loops 2 it is the last, and no new decoder is made. A
        // loop_count of 0 or less sets no limit.
        bool last_loop = loop_count > 0 && m->loops + 1 >= loop_count;
        if (!last_loop && frames > MNG_FRAMES_AHEAD) {
            m->decoder = m->record->create(m->record);
            if (!m->decoder) {
                // MNG_DECODE_FAILED is 6 and so contains the MNG_FINISHED bit (2): animate returns
                // at its first test and arm_timer clears the timer.
                m->flags |= MNG_DECODE_FAILED;
                return -1;
            }
        }
    }
    return r;
}

// Fills the lead up to two frames: with ahead at 2 it does nothing. A DECODE_DONE that brings no
// frame goes round again, and the loop ends there if decode_step has left no decoder.
void decode_ahead(MngInstance *m)
{
    while (m->decoder && m->ahead < MNG_FRAMES_AHEAD) {
        int32_t r = decode_step(m);
        if (r < 0) {
            // decode_step may already have destroyed the decoder and failed to make its successor,
            // hence the test.
            if (m->decoder)
                m->record->destroy(m->decoder);
            m->decoder = nullptr;
            return;
        }
        if (r & DECODE_FRAME)
            m->ahead++;
        else if (!(r & DECODE_DONE))
            return;   // no frame came of it: wait for the next pass
    }
}

// The timer for the next frame, or none once the animation has finished.
void arm_timer(MngInstance *m)
{
    if (m->flags & MNG_FINISHED) {
        PluginHost_Services.clear_timer(m->npp);
        return;
    }
    // The signed difference stays right when the tick counter wraps: next_due 5 and tick
    // 0xFFFFFFFB give 10. An overdue frame gives 0 or less, and the timer is then set to 1.
    int32_t left = (int32_t)(m->next_due - GetTickCount());
    PluginHost_Services.set_timer(m->npp, left > 1 ? left : 1, MngPlugin_Timer);
}

// A frame that cannot be locked, or has a negative delay, counts as 0 and makes the next one due
// at once. The result is added to GetTickCount, so it is in milliseconds.
int32_t frame_delay(MngInstance *m, int32_t index)
{
    ImageFrame *f = Image_LockFrame(m->image, index);
    int32_t delay = f && f->delay > 0 ? f->delay : 0;
    if (f)
        Image_UnlockFrame(m->image, index);
    return delay;
}

// Shows the next frame when it is due.
void animate(MngInstance *m)
{
    if ((m->flags & MNG_FINISHED) || !m->image || (int32_t)(m->next_due - GetTickCount()) > 0)
        return;
    auto *image = (ImageRecord *)Heap_Lock(m->image);
    int32_t frames = image->frame_count, loop_count = image->loop_count;
    Heap_Unlock(m->image);
    int32_t before = m->shown, next = m->shown;
    bool last_loop = loop_count > 0 && m->loops + 1 >= loop_count;
    // Two frames or fewer, decoded to the end: all are held, and each loop
    // after the first shows them again without waiting for the decoder.
    bool all_held = frames <= MNG_FRAMES_AHEAD && !m->decoder;
    if (m->shown < 0) {
        if (frames < 1 || m->ahead < 1)
            return;
        next = 0;
        if (frames == 1 && !m->decoder)
            m->flags |= MNG_FINISHED;
    } else if (m->shown >= frames - 1) {
        // The end of a loop: the next one starts once its first frame is
        // there again (decoded anew, or held).
        if (!all_held && m->ahead < 1)
            return;
        // When the limit is reached, next stays at the last frame, so the comparison with before
        // returns and that frame remains on show.
        m->loops++;
        if ((loop_count > 0 && m->loops >= loop_count) || frames < 2)
            m->flags |= MNG_FINISHED;
        else
            next = 0;
    } else if (m->ahead > 0 || all_held) {
        next = m->shown + 1;
    }
    // next_due is left in the past here, so while a frame is still awaited arm_timer asks for
    // another pass after the shortest wait.
    if (next == before)
        return;
    if (before >= 0 && (m->ahead >= MNG_FRAMES_AHEAD || last_loop) && frames > MNG_FRAMES_AHEAD)
        Image_DiscardFrame(m->image, before);
    // Replaying held frames uses up nothing decoded. With two frames, the first loop brings ahead
    // down to 0, and later loops only move shown between 0 and 1.
    if (m->ahead > 0 && !(all_held && m->loops > 0))
        m->ahead--;
    m->shown = next;
    invalidate(m);
    // The delay runs from now, not from the old due time, so a late pass moves the following
    // frames back instead of skipping any.
    m->next_due = GetTickCount() + (uint32_t)frame_delay(m, next);
    // Finishing as soon as the last frame is shown, without waiting out its delay, lets arm_timer
    // clear the timer in this same pass.
    if (frames == 1 || (next == frames - 1 && last_loop && !m->decoder))
        m->flags |= MNG_FINISHED;
}

// Blends a keyed 32-bit pixel onto the background: t 0 keeps it, 255
// gives the background, others mix by (c × (255 − t) + b × t + 128) / 255.
uint32_t blend(uint32_t pixel, uint32_t background)
{
    uint32_t t = pixel >> 24;
    if (t == 0)
        return pixel;
    // Here and in the mix below the top byte of the result is 0, so a pixel already blended comes
    // back with t 0 and is kept. Painting writes into the frame itself, and a second paint of that
    // frame therefore does not blend it twice.
    if (t == 255)
        return background & 0xffffff;
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t c = (pixel >> shift) & 255, b = (background >> shift) & 255;
        uint32_t x = c * (255 - t) + b * t + 128;
        // Divides by 255 with shifts, the added 128 giving the rounding. For c 200, b 100 and t
        // 128, x is 38328; adding 38328 >> 8 = 149 gives 38477, and >> 8 gives 150 (149.8
        // rounded).
        out |= (((x + (x >> 8)) >> 8) & 255) << shift;
    }
    return out;
}

void paint(MngInstance *m, void *gc)
{
    const PluginDisplayRecord *d = display_of(m->npp);
    if (!d)
        return;
    DisplayView view = (DisplayView)m->window;
    Rect all = {0, 0, m->width, m->height};
    ImageFrame *f = m->image && m->shown >= 0 ? Image_LockFrame(m->image, m->shown) : nullptr;
    // Until a first frame is shown, or when it cannot be locked, the window gets the plain
    // background. No lock is held on this path, so none is released.
    if (!f) {
        if (d->fill_rect)
            d->fill_rect(view, (DisplayGc)gc, &all, m->background);
        return;
    }
    if (f->format == PIXEL_RGB32_KEYED) {
        auto *pixels = (uint32_t *)ImageFrame_LockPixels(f, nullptr, nullptr);
        if (pixels) {
            for (int32_t y = 0; y < f->height; y++) {
                // row_bytes is a distance in bytes, so the row address is worked out on a byte
                // pointer before it is used as pixels again.
                auto *row = (uint32_t *)((uint8_t *)pixels + (int64_t)y * f->row_bytes);
                for (int32_t x = 0; x < f->width; x++)
                    row[x] = blend(row[x], m->background);
            }
            ImageFrame_UnlockPixels(f);
        }
    }
    if (d->draw_image) {
        if (f->width == m->width && f->height == m->height) {
            d->draw_image(view, (DisplayGc)gc, f, &all, 0, 0);
        } else if (m->width > 0 && m->height > 0) {
            // The copy is stretched to the window's size, whatever the frame's proportions, and
            // lives for this paint only. If it cannot be made nothing is drawn, yet the paint is
            // still counted.
            ImageFrame scaled = {};
            if (ImageFrame_MakeScaledCopy(&scaled, f->format, m->width, m->height, f)) {
                d->draw_image(view, (DisplayGc)gc, &scaled, &all, 0, 0);
                ImageFrame_ReleasePixels(&scaled);
            }
        }
    }
    m->paints++;
    Image_UnlockFrame(m->image, m->shown);
}

}  // namespace

int MngPlugin_ParseParams(MngInstance *m, int16_t argc, char **argn, char **argv)
{
    const char *link = nullptr, *target = nullptr;
    uint32_t background = m->background;
    for (int16_t a = 0; a < argc; a++) {
        // PluginArgs_AddParams puts a "PARAM" entry with a null value before the PARAM children.
        // Skipping just that entry lets the children be read too and, as they come later, win over
        // attributes of the same name.
        if (!argn[a] || !argv[a])
            continue;
        int32_t n = Str_Length(argn[a]);
        if (Str_EqualNoCase(argn[a], n, "bgcolor", 7)) {
            uint32_t c = Color_Parse(argv[a], Str_Length(argv[a]));
            if (c != COLOR_NONE)
                background = c;
        } else if (Str_EqualNoCase(argn[a], n, "href", 4)) {
            link = argv[a];
        } else if (Str_EqualNoCase(argn[a], n, "target", 6)) {
            target = argv[a];
        }
    }
    char *link_copy = link ? copy_text(link) : nullptr;
    char *target_copy = copy_text(target ? target : kSelf);
    // A missing href is no error; only a link that was given but could not be copied is. The old
    // strings are freed after this test, so a failure leaves them in use.
    if ((link && !link_copy) || !target_copy) {
        if (link_copy)
            Heap_Free(link_copy);
        if (target_copy)
            Heap_Free(target_copy);
        return 0;
    }
    if (m->link)
        Heap_Free(m->link);
    if (m->target)
        Heap_Free(m->target);
    m->link = link_copy;
    m->target = target_copy;
    m->background = background;
    return 1;
}

int16_t MngPlugin_New(const char *type, NPP npp, uint16_t, int16_t argc, char **argn, char **argv, NPSavedData *)
{
    auto *m = (MngInstance *)Heap_Alloc(sizeof(MngInstance));
    if (!m)
        return NPERR_OUT_OF_MEMORY;
    *m = MngInstance{};
    m->shown = -1;
    m->npp = npp;
    PluginInstance *i = host_instance(npp);
    // Without an engine context, record and map stay null. The instance still opens, but
    // MngPlugin_StreamAsFile returns at once and paint fills the background.
    EngineContext *ctx = i && i->registry ? i->registry->engine : nullptr;
    if (ctx) {
        m->map = ctx->page_modules.format_map;
        assert(EngineImageHooks.find_decoder);
        m->record = EngineImageHooks.find_decoder(ctx, IMAGE_TYPE_MNG);
    }
    m->type = copy_text(type ? type : "");
    if (!m->type || !MngPlugin_ParseParams(m, argc, argn, argv)) {
        // A failed MngPlugin_ParseParams has stored nothing in m, so the type and m itself are all
        // there is to free.
        if (m->type)
            Heap_Free(m->type);
        Heap_Free(m);
        return NPERR_OUT_OF_MEMORY;
    }
    npp->pdata = m;
    return NPERR_NO_ERROR;
}

// Also clears up after an early return in MngPlugin_StreamAsFile, which can leave a decoder
// without data or image. The decoder goes before the image and bytes that were passed to it.
int16_t MngPlugin_Destroy(NPP npp, NPSavedData **)
{
    MngInstance *m = mng_of(npp);
    if (!m)
        return NPERR_NO_ERROR;
    if (m->decoder)
        m->record->destroy(m->decoder);
    if (m->image)
        Image_Free(m->image);
    if (m->data)
        Heap_Free(m->data);
    for (char *text : {m->type, m->link, m->target})
        if (text)
            Heap_Free(text);
    Heap_Free(m);
    npp->pdata = nullptr;
    return NPERR_NO_ERROR;
}

int16_t MngPlugin_SetWindow(NPP npp, NPWindow *window)
{
    MngInstance *m = mng_of(npp);
    if (!m || !window)
        return NPERR_NO_ERROR;
    m->window = window->window;
    // Sizes are capped at 32767: a width of 40000 is stored as 32767.
    m->width = (int32_t)(window->width > 0x7fff ? 0x7fff : window->width);
    m->height = (int32_t)(window->height > 0x7fff ? 0x7fff : window->height);
    invalidate(m);
    return NPERR_NO_ERROR;
}

int16_t MngPlugin_NewStream(NPP npp, const char *, NPStream *stream, uint8_t, uint16_t *stype)
{
    if (MngInstance *m = mng_of(npp))
        m->stream = stream;
    *stype = NP_ASFILEONLY;
    return NPERR_NO_ERROR;
}

int32_t MngPlugin_WriteReady(NPP, NPStream *) { return kWriteReady; }
int32_t MngPlugin_Write(NPP, NPStream *, int32_t, int32_t length, void *) { return length; }

void MngPlugin_StreamAsFile(NPP npp, NPStream *stream, const char *)
{
    MngInstance *m = mng_of(npp);
    if (!m || !m->record)
        return;
    m->stream = stream;
    m->expected_length = stream->end;
    m->decoder = m->record->create(m->record);
    if (!m->decoder) {
        m->flags |= MNG_NO_DECODER;
        return;
    }
    // The data is kept: each loop of a long animation is decoded again
    // after the stream has gone. A stream shorter than announced is not decoded.
    int64_t length = 0;
    const uint8_t *data = PluginHost_Services.lock_stream_data(npp, stream, &length);
    // An expected length of 0 or less sets no minimum. The upper bound of 16 MiB also means the
    // later casts of data_length to int32_t lose nothing.
    bool whole = data && length > 0 && length <= MNG_MAX_DATA &&
                 (m->expected_length <= 0 || length >= m->expected_length);
    if (whole && (m->data = (uint8_t *)Heap_Alloc(length)) != nullptr) {
        std::memcpy(m->data, data, (size_t)length);
        m->data_length = length;
    }
    // The bytes have been copied by now, so the host's lock ends before any decoding starts.
    PluginHost_Services.unlock_stream_data(npp, stream);
    if (!m->data)
        return;
    int32_t w = 0, h = 0;
    int probe = m->record->probe(m->data, (int32_t)m->data_length, (int32_t)m->data_length, m->width, m->height, &w,
                                 &h);
    // No timer is armed on this path, so the background stays; the decoder is kept until
    // MngPlugin_Destroy.
    if ((probe & 3) != 1)
        return;
    m->image = Image_Create(m->map);
    if (!m->image)
        return;
    decode_ahead(m);
    // Makes the first frame due at once. Left at 0, next_due would look like the future for a tick
    // such as 0x90000000, as the signed difference is then positive, and animate would hold the
    // frame back.
    m->next_due = GetTickCount();
    animate(m);
    arm_timer(m);
}

int16_t MngPlugin_HandleEvent(NPP npp, void *event)
{
    MngInstance *m = mng_of(npp);
    auto *e = (PluginEvent *)event;
    if (!m || !e)
        return 1;
    if (e->kind == PLUGIN_EVENT_PEN_DOWN && m->link)
        (void)PluginHost_BrowserFunctions.geturl(npp, m->link, m->target);
    else if (e->kind == PLUGIN_EVENT_PAINT)
        paint(m, e->gc);
    return 1;
}

void MngPlugin_Timer(NPP npp, uint32_t, int64_t)
{
    MngInstance *m = mng_of(npp);
    if (!m)
        return;
    // Decoding comes first so that animate finds a frame waiting; arm_timer comes last because it
    // reads the next_due and MNG_FINISHED that animate sets.
    decode_ahead(m);
    animate(m);
    arm_timer(m);
}

int MngPlugin_Register(PluginRegistry *registry)
{
    PluginDescriptor d = {};
    d.size = sizeof d;
    // sizeof counts the closing NUL, which the length must leave out: "mng" has size 4 and length
    // 3.
    d.name = HStr_Create(kName, (int32_t)sizeof kName - 1);
    d.description = HStr_Create(kDescription, (int32_t)sizeof kDescription - 1);
    d.media_types = HStr_Create(kType, (int32_t)sizeof kType - 1);
    d.extensions = HStr_Create(kExtension, (int32_t)sizeof kExtension - 1);
    d.open_names = HStr_Create(kOpenName, (int32_t)sizeof kOpenName - 1);
    d.load = load;
    d.unload = unload;
    d.functions.size = PLUGIN_FUNCS_SIZE;
    d.functions.newp = MngPlugin_New;
    d.functions.destroy = MngPlugin_Destroy;
    d.functions.setwindow = MngPlugin_SetWindow;
    d.functions.newstream = MngPlugin_NewStream;
    d.functions.destroystream = no_destroy_stream;
    d.functions.asfile = MngPlugin_StreamAsFile;
    d.functions.writeready = MngPlugin_WriteReady;
    d.functions.write = MngPlugin_Write;
    d.functions.event = MngPlugin_HandleEvent;
    // Plugin_Register is not reached if any string is missing. After a success the strings are
    // left alone; otherwise those that were made are freed below.
    if (d.name && d.description && d.media_types && d.extensions && d.open_names && Plugin_Register(registry, &d))
        return 1;
    for (HandleString s : {d.name, d.description, d.media_types, d.extensions, d.open_names})
        if (s)
            Heap_FreeHandleAndBlock(s);
    return 0;
}
