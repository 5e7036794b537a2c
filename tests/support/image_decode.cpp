// image_decode.cpp: the decoder driver of image_decode.h.
#include "support/image_decode.h"

#include <cstdio>
#include <cstring>
#include <random>

#include <png.h>

// Feeds image bytes to a decoder as if they arrived in pieces, and turns decoded frames into plain
// RGBA. DecodeBytes picks a decoder by probing in the order of this table, then calls it with a
// growing prefix of the same buffer and records every result. The image it leaves in the run can
// go to FrameRgba, whose tightly packed output is what WritePngRgba takes.
const int32_t kDecoderTypes[7] = {IMAGE_TYPE_GIF,  IMAGE_TYPE_JPEG, IMAGE_TYPE_PNG, IMAGE_TYPE_MNG,
                                   IMAGE_TYPE_WBMP, IMAGE_TYPE_BMP,  IMAGE_TYPE_ICO};

DecodeRun DecodeBytes(const ImageDecoderSet *set, const std::vector<uint8_t> &bytes,
                      int32_t type, int32_t target_width, int32_t target_height, int32_t chunk,
                      uint32_t seed, bool unknown_total, const FrameDone &frame_done)
{
    DecodeRun run;
    const int32_t size = (int32_t)bytes.size();
    const uint8_t *data = bytes.data();
    const ImageDecoder *decoder = nullptr;
    for (int32_t t : kDecoderTypes) {
        if (type >= 0 && t != type)
            continue;
        const ImageDecoder *d = ImageDecoders_Find(set, t);
        int32_t w = 0, h = 0;
        run.probe = d ? d->probe(data, size, size, -1, -1, &w, &h) : PROBE_NO;
        // With a negative type the first decoder that matches wins, so the table's order matters.
        // A given type is taken even when its probe does not match, and the probe's answer is
        // still recorded.
        if (run.probe == PROBE_MATCH || type >= 0) {
            run.type = t;
            run.probe_width = w;
            run.probe_height = h;
            decoder = d;
            break;
        }
    }
    if (!decoder || (type < 0 && run.probe != PROBE_MATCH))
        return run;
    HeapHandle instance = decoder->create(decoder);
    run.image = instance ? Image_Create((ImageFormatMap *)&set->format_map) : nullptr;
    // Without an image there is nothing to decode into, so an instance that was already created is
    // destroyed before returning.
    if (!run.image) {
        if (instance)
            decoder->destroy(instance);
        return run;
    }
    std::mt19937 random(seed);
    // The size of the next piece: chunk 0 gives everything at once, a positive chunk a fixed size,
    // a negative one a random size. For example, -5 gives 1 to 5 bytes. The same seed repeats the
    // same cuts.
    auto piece = [&]() -> int32_t {
        if (chunk == 0)
            return size;
        if (chunk > 0)
            return chunk;
        return 1 + (int32_t)(random() % (uint32_t)-chunk);
    };
    int32_t available = std::min(size, piece());
    // A decoder that answers "again" without end would hang the caller;
    // this bound is far above what any stream needs.
    int64_t calls_left = 16 * (int64_t)size + 1000;
    for (;;) {
        // With unknown_total the decoder is told -1 until the last byte is available, like a
        // download without a stated length.
        const int32_t total = unknown_total && available < size ? -1 : size;
        int r = decoder->decode(instance, run.image, data, available, total, target_width,
                                target_height);
        run.results.push_back(r);
        run.result = r;
        // The callback runs while the decoder instance is still alive, and gets the index of the
        // newest frame.
        if ((r & DECODE_FRAME) && frame_done)
            frame_done(decoder, instance, run.image, ((ImageRecord *)run.image->block)->frame_count - 1);
        if ((r & DECODE_DONE) || --calls_left == 0)
            break;
        // Only a bare request for more data lengthens the prefix; after other results the decoder
        // is called again with the same bytes.
        if (r == DECODE_MORE_DATA) {
            if (available == size)
                break;   // the decoder asks for more than there is
            // The sum is made in 64 bits so a huge chunk cannot overflow, then cut to the size: 8
            // available plus 5, of 10 bytes, gives 10.
            available = (int32_t)std::min<int64_t>(size, (int64_t)available + piece());
        }
    }
    // Only the decoder instance ends here; the image stays in the run for the caller.
    decoder->destroy(instance);
    return run;
}

std::vector<uint8_t> FrameRgba(HeapHandle image, int32_t index, int32_t *width, int32_t *height)
{
    std::vector<uint8_t> out;
    ImageFrame *f = Image_LockFrame(image, index);
    *width = f->width;
    *height = f->height;
    uint8_t *plane = nullptr;
    const uint8_t *px = (const uint8_t *)ImageFrame_LockPixels(f, &plane, nullptr);
    const int32_t format = f->format;
    // Other formats, or a frame without pixels, give an empty vector, though width and height are
    // set.
    if (px && (format == 1 || format == 2 || format == 4 || format == 8)) {
        out.resize((size_t)f->width * f->height * 4);
        for (int32_t y = 0; y < f->height; y++) {
            for (int32_t x = 0; x < f->width; x++) {
                uint8_t *o = &out[((size_t)y * f->width + x) * 4];
                // Rows are stepped by row_bytes, which may be more than the pixels of a row take
                // up.
                const uint8_t *p = px + (size_t)y * f->row_bytes;
                if (format == 1 || format == 2) {
                    uint32_t c;
                    std::memcpy(&c, p + 4 * x, 4);
                    o[0] = (uint8_t)(c >> 16);
                    o[1] = (uint8_t)(c >> 8);
                    o[2] = (uint8_t)c;
                    // Format 2 keeps inverted alpha in the top byte: 0 becomes 255, opaque, and
                    // 255 becomes 0.
                    o[3] = format == 1 ? 255 : (uint8_t)(255 - (c >> 24));
                } else {
                    uint16_t v;
                    std::memcpy(&v, p + 2 * x, 2);
                    uint32_t r = v >> 11, g = v >> 5 & 63, b = v & 31;
                    // Repeating the high bits at the bottom stretches 5 or 6 bits over the full
                    // range: red 31 gives 248 | 7 = 255, where a bare shift would stop at 248.
                    o[0] = (uint8_t)(r << 3 | r >> 2);
                    o[1] = (uint8_t)(g << 2 | g >> 4);
                    o[2] = (uint8_t)(b << 3 | b >> 2);
                    // Format 8 takes its alpha, also inverted, from a separate plane with one byte
                    // per pixel and its own row length.
                    o[3] = format == 8 && plane
                               ? (uint8_t)(255 - plane[(size_t)y * f->plane_row_bytes + x])
                               : 255;
                }
            }
        }
    }
    ImageFrame_UnlockPixels(f);
    Image_UnlockFrame(image, index);
    return out;
}

bool WritePngRgba(const std::string &path, const std::vector<uint8_t> &rgba, int32_t width,
                  int32_t height)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = (png_uint_32)width;
    png.height = (png_uint_32)height;
    png.format = PNG_FORMAT_RGBA;
    // A row stride of 0 tells libpng that rows are tightly packed, so rgba must hold width *
    // height * 4 bytes.
    return png_image_write_to_file(&png, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

bool ReadFileBytes(const std::string &path, std::vector<uint8_t> *bytes)
{
    bytes->clear();
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + n);
    // fread returns 0 both at the end and on an error, so the stream is asked which it was before
    // it is closed. After an error, bytes holds what was read up to then.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}
