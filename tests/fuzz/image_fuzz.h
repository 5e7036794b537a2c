// image_fuzz.h: the shared body of the image decoder fuzz targets.
//
// Input: a piece-size byte, a target byte, a flags byte, then the image
// data. The data is probed as it grows, then decoded in pieces with the
// length known or not, frames discarded and a clip set as the flags say,
// destroyed and finished. Every result must be one the interface allows,
// every frame's rows and changed band must lie inside the frame, and a
// decoder that has ended must stay ended.
#pragma once

#include "engine/image/image_decoder.h"
#include "fuzz_host.h"

inline void CheckFrames(HeapHandle image)
{
    const int32_t count = ((ImageRecord *)image->block)->frame_count;
    for (int32_t i = 0; i < count; i++) {
        ImageFrame *f = Image_LockFrame(image, i);
        FUZZ_CHECK(f->rows_complete >= 0 && f->rows_complete <= f->height);
        FUZZ_CHECK(f->changed_row_count >= 0 && f->first_changed_row >= 0);
        FUZZ_CHECK((int64_t)f->first_changed_row + f->changed_row_count <= f->height ||
                   f->changed_row_count == 0);
        Image_UnlockFrame(image, i);
    }
}

inline void FuzzImageDecoder(int32_t type, const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    static ImageDecoderSet *set = ImageDecoders_Create();
    FUZZ_CHECK(set != nullptr);
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        const uint32_t piece = 1 + in.Byte();
        const uint8_t target = in.Byte(), flags = in.Byte();
        const std::string bytes = in.Rest();
        const uint8_t *p = (const uint8_t *)bytes.data();
        const int32_t length = (int32_t)bytes.size();
        const ImageDecoder *d = ImageDecoders_Find(set, type);

        int32_t w = 0, h = 0, probe = PROBE_NEED_MORE;
        for (int32_t n = 0; probe == PROBE_NEED_MORE; n = n + (int32_t)piece < length ? n + (int32_t)piece : length) {
            probe = d->probe(p, n, flags & 1 && n < length ? -1 : length, -1, -1, &w, &h);
            FUZZ_CHECK(probe == PROBE_NEED_MORE || probe == PROBE_MATCH || probe == PROBE_NO);
            if (n == length && probe == PROBE_NEED_MORE)
                FuzzHost_Fail("the probe asks for more than the whole data");
        }
        // Small pictures at their size, larger ones scaled, so that one
        // input cannot ask for a quarter of a gigabyte of frames.
        int32_t tw = -1, th = -1;
        if (!(w >= 1 && h >= 1 && w <= 256 && h <= 256) || (target & 128)) {
            tw = 1 + (target & 63);
            th = 1 + (target >> 1 & 63);
        }

        HeapHandle instance = d->create(d);
        HeapHandle image = instance ? Image_Create(&set->format_map) : nullptr;
        if (!image) {
            if (instance)
                d->destroy(instance);
            return;
        }
        if (flags & 2) {
            PixelRect clip = {target & 7, target >> 3 & 7, 1 + (flags >> 2 & 15), 1 + (flags >> 4)};
            FUZZ_CHECK(d->option(instance, &clip) == (type == IMAGE_TYPE_GIF ? 0 : -1));
        }
        int32_t available = length < (int32_t)piece ? length : (int32_t)piece;
        int result = DECODE_PROGRESS;
        for (int64_t calls = 0; !(result & DECODE_DONE); calls++) {
            FUZZ_CHECK(calls < 16 * (int64_t)length + 1000);
            const int32_t total = flags & 1 && available < length ? -1 : length;
            result = d->decode(instance, image, p, available, total, tw, th);
            FUZZ_CHECK(result == 0 || result == 1 || result == 2 || result == 3 || result == 4 ||
                       result == 8 || result == 9);
            CheckFrames(image);
            if (result == DECODE_FRAME && (flags & 4)) {
                const int32_t count = ((ImageRecord *)image->block)->frame_count;
                d->discard_frame(instance, image, (int32_t)(target % (count + 1)));
            }
            if (result == DECODE_MORE_DATA) {
                if (available == length && total == length)
                    FuzzHost_Fail("the decoder asks for more than the whole data");
                available = available + (int32_t)piece < length ? available + (int32_t)piece : length;
            }
        }
        const int32_t frames = ((ImageRecord *)image->block)->frame_count;
        FUZZ_CHECK(d->decode(instance, image, p, length, length, tw, th) & DECODE_DONE);
        FUZZ_CHECK(frames == ((ImageRecord *)image->block)->frame_count);
        d->destroy(instance);
        if (flags & 8)
            (void)Image_Finish(image);
        Image_Free(image);
    });
}
