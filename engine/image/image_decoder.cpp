// image_decoder.cpp: the decoder records of an engine context, the shared
// default operations, whole-stream decoding and the image subsystem's
// hooks into the engine start.
#include "engine/image/image_decoder.h"

#include <cstring>

#include "engine/core/engine_context.h"

// Keeps one heap block per engine context with the decoder records, the pixel-format table and the
// format map, and finds records in it by content type. Some members point at their neighbours in
// that block, so it must stay at one address for as long as it is used. Whole-stream decoding runs
// a record's create, decode and destroy in that order, then finishes the image. The hooks at the
// end tie this to a context: one builds the set, one frees it, and the others search it or decode
// icons through its map.
ImageDecoderSet *ImageDecoders_Create()
{
    ImageDecoderSet *set = (ImageDecoderSet *)Heap_Alloc((int64_t)sizeof(ImageDecoderSet));
    if (!set)
        return nullptr;
    std::memset(set, 0, sizeof *set);
    // The initialisers follow the field order of ImageDecoder. GIF alone brings its own option and
    // discard operations.
    set->gif.ops = ImageDecoder{GifDecoder_Probe, GifDecoder_Create, GifDecoder_Destroy,
                                GifDecoder_Decode, GifDecoder_SetOption, GifDecoder_DiscardFrame};
    // A GIF delay of 7 units gives 70 ms, and a delay of 0 gives 100 ms.
    set->gif.delay_unit_ms = 10;
    set->gif.default_delay_ms = 100;
    set->jpeg.ops = ImageDecoder{JpegDecoder_Probe, JpegDecoder_Create, JpegDecoder_Destroy,
                                 JpegDecoder_Decode, Decoder_NoOption, Decoder_DiscardFrame};
    set->jpeg.output_format = PIXEL_RGB32;
    set->jpeg.dct = 1;
    set->jpeg.upsampling = 0;
    set->png = ImageDecoder{PngDecoder_Probe, PngDecoder_Create, PngDecoder_Destroy,
                            PngDecoder_Decode, Decoder_NoOption, Decoder_DiscardFrame};
    set->mng.ops = ImageDecoder{MngDecoder_Probe, MngDecoder_Create, MngDecoder_Destroy,
                                MngDecoder_Decode, Decoder_NoOption, Decoder_DiscardFrame};
    set->mng.png = &set->png;
    // Passes the address of ops, the first member, so JpegDecoder_Create can cast it back to the
    // whole JpegDecoderRecord.
    set->mng.jpeg = &set->jpeg.ops;
    // Destroying an instance here frees just its handle and block, so anything more it came to own
    // would leak.
    set->wbmp = ImageDecoder{WbmpDecoder_Probe, WbmpDecoder_Create, BlockRecord_Free,
                             WbmpDecoder_Decode, Decoder_NoOption, Decoder_DiscardFrame};
    set->bmp = ImageDecoder{BmpDecoder_Probe, BmpDecoder_Create, BlockRecord_Free,
                            BmpDecoder_Decode, Decoder_NoOption, Decoder_DiscardFrame};
    set->ico.ops = ImageDecoder{IcoDecoder_Probe, IcoDecoder_Create, IcoDecoder_Destroy,
                                IcoDecoder_Decode, Decoder_NoOption, Decoder_DiscardFrame};
    set->ico.png = &set->png;
    PixelFormatTable_Init(&set->pixel_formats);
    ImageFormatMap_Init(&set->format_map, &set->pixel_formats);
    return set;
}

void ImageDecoders_Free(ImageDecoderSet *set)
{
    if (set)
        Heap_Free(set);
}

const ImageDecoder *ImageDecoders_Find(const ImageDecoderSet *set, int32_t content_type)
{
    if (!set)
        return nullptr;
    switch (content_type) {
    case IMAGE_TYPE_GIF: return &set->gif.ops;
    case IMAGE_TYPE_JPEG: return &set->jpeg.ops;
    case IMAGE_TYPE_PNG: return &set->png;
    case IMAGE_TYPE_MNG: return &set->mng.ops;
    case IMAGE_TYPE_WBMP: return &set->wbmp;
    case IMAGE_TYPE_BMP: return &set->bmp;
    case IMAGE_TYPE_ICO: return &set->ico.ops;
    default: return nullptr;
    }
}

HeapHandle ImageDecoder_DecodeAll(const ImageDecoder *decoder, ImageFormatMap *map,
                                  const uint8_t *bytes, int32_t length)
{
    // Also catches the null that ImageDecoders_Find gives for an unknown type.
    if (!decoder || !bytes || length <= 0)
        return nullptr;
    HeapHandle instance = decoder->create(decoder);
    if (!instance)
        return nullptr;
    HeapHandle image = Image_Create(map);
    // Stands if no image could be made, so the success test below fails.
    int result = DECODE_FAILED;
    if (image) {
        // Every call parses part of the data or ends; the bound only guards
        // against a decoder that would answer "call again" for ever.
        for (int64_t calls = 0; calls <= (int64_t)length + 64; calls++) {
            // Passing length as both available and total marks the data as complete. 1000 bytes
            // allow at most 1065 calls.
            result = decoder->decode(instance, image, bytes, length, length, -1, -1);
            if (result & DECODE_DONE)
                break;
        }
    }
    decoder->destroy(instance);
    // DECODE_FAILED also has the DECODE_DONE bit and ends the loop, so success is tested by exact
    // value.
    if (image && (result == DECODE_DONE || result == DECODE_LAST_FRAME) && Image_Finish(image))
        return image;
    Image_Free(image);
    return nullptr;
}

int32_t Decoder_NoOption(HeapHandle, const void *) { return -1; }

void Decoder_DiscardFrame(HeapHandle, HeapHandle image, int32_t index)
{
    Image_DiscardFrame(image, index);
}

void BlockRecord_Free(HeapHandle handle)
{
    if (handle)
        Heap_FreeHandleAndBlock(handle);
}

void Decoder_ClearFrame(ImageFrame *frame, const PixelRect *r)
{
    // Declared outside the if because r may point at it until the clear call.
    PixelRect whole = {0, 0, frame->width, frame->height};
    if (!r)
        r = &whole;
    if (frame->descriptor && frame->descriptor->clear && r->w > 0 && r->h > 0)
        frame->descriptor->clear(frame, r);
}

// ---- The engine start's hooks ----

namespace {

int init_decoders(EngineContext *ctx)
{
    ctx->image_decoders = ImageDecoders_Create();
    return ctx->image_decoders != nullptr;
}

void term_decoders(EngineContext *ctx)
{
    ImageDecoders_Free(ctx->image_decoders);
    // Makes later lookups and icon decodes return null instead of reaching the freed set.
    ctx->image_decoders = nullptr;
}

const ImageDecoder *find_decoder(EngineContext *ctx, int32_t content_type)
{
    return ImageDecoders_Find(ctx->image_decoders, content_type);
}

void *decode_icon(EngineContext *ctx, const ImageDecoder *decoder, const uint8_t *bytes,
                  int32_t length)
{
    // Without a set, the address of format_map below would be invalid yet not null.
    if (!ctx->image_decoders)
        return nullptr;
    return ImageDecoder_DecodeAll(decoder, &ctx->image_decoders->format_map, bytes, length);
}

void free_icon(void *image) { Image_Free((HeapHandle)image); }

}  // namespace

void Image_Install()
{
    EngineImageHooks = EngineImageHooksRecord{init_decoders, term_decoders, find_decoder,
                                              decode_icon, free_icon};
}
