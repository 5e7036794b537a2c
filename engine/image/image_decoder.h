// image_decoder.h: the record of one image format's decoder, the decoders
// the engine builds in, and the set of records an engine context owns.
//
// Calling order: probe with the bytes so far until it answers 1 or 3;
// create; decode again and again with all bytes received so far until a
// result has DECODE_DONE set; destroy; Image_Finish. Discard frame may run
// at any time between create and destroy. Each call re-bases its position
// on the data pointer given, so the caller's buffer may move between calls.
//
// Usage:
//     int32_t w, h;
//     if (d->probe(bytes, n, total, -1, -1, &w, &h) == PROBE_MATCH) {
//         HeapHandle inst = d->create(d);
//         int r;
//         do r = d->decode(inst, image, bytes, n, total, -1, -1);
//         while (!(r & DECODE_DONE) && ...more bytes...);
//         d->destroy(inst);
//     }
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"
#include "engine/image/image.h"

// Probe results.
enum : int { PROBE_NEED_MORE = 0, PROBE_MATCH = 1, PROBE_NO = 3 };

// Decode result bits: 0 call again now, 2 call again at the next step,
// 4 more data needed, 8 a frame was completed, 1 finished; 3 stopped after
// a failure (the frames finished so far stay), 9 the last frame completed.
enum : int {
    DECODE_PROGRESS = 0,
    DECODE_DONE = 1,
    DECODE_NEXT_STEP = 2,
    DECODE_FAILED = 3,
    DECODE_MORE_DATA = 4,
    DECODE_FRAME = 8,
    DECODE_LAST_FRAME = 9,
};

struct ImageDecoder {
    // data: the first bytes; total: full length or -1; maxima -1 for none.
    int (*probe)(const uint8_t *data, int32_t available, int32_t total, int32_t max_width,
                 int32_t max_height, int32_t *width, int32_t *height);
    HeapHandle (*create)(const ImageDecoder *decoder);
    void (*destroy)(HeapHandle instance);
    int (*decode)(HeapHandle instance, HeapHandle image, const uint8_t *data, int32_t available,
                  int32_t total, int32_t target_width, int32_t target_height);
    int32_t (*option)(HeapHandle instance, const void *argument);
    void (*discard_frame)(HeapHandle instance, HeapHandle image, int32_t index);
};

enum : int32_t { LZW_WORK_BYTES = 4096 };

// The GIF record with its own words: the milliseconds per unit of a GIF
// delay, the delay used for 0, and the output stack every GIF instance
// shares (empty whenever a decode call returns).
struct GifDecoderRecord {
    ImageDecoder ops;
    int32_t delay_unit_ms;
    int32_t default_delay_ms;
    mutable uint8_t work[LZW_WORK_BYTES];
};

// The JPEG record with its own words: the pixel format of frame 0 (1, 4
// or 6), the DCT (1 the fast integer method, else the slow one) and the
// upsampling (0 plain, else the library's smooth one).
struct JpegDecoderRecord {
    ImageDecoder ops;
    int32_t output_format;
    int32_t dct;
    int32_t upsampling;
};

// The MNG record with the records its embedded images are decoded by.
struct MngDecoderRecord {
    ImageDecoder ops;
    const ImageDecoder *png;
    const ImageDecoder *jpeg;
};

// The ICO record with the record its PNG entries are decoded by.
struct IcoDecoderRecord {
    ImageDecoder ops;
    const ImageDecoder *png;
};

// Content-type ids of the built-in formats.
enum : int32_t { IMAGE_TYPE_GIF = 15, IMAGE_TYPE_JPEG = 16, IMAGE_TYPE_PNG = 18,
                 IMAGE_TYPE_MNG = 20, IMAGE_TYPE_BMP = 19, IMAGE_TYPE_WBMP = 38,
                 IMAGE_TYPE_ICO = 84 };

// The decoder records of one engine context, with the pixel-format table
// and the 16-bit format map its built-in images are finished with.
struct ImageDecoderSet {
    GifDecoderRecord gif;
    JpegDecoderRecord jpeg;
    ImageDecoder png;
    MngDecoderRecord mng;
    ImageDecoder wbmp, bmp;
    IcoDecoderRecord ico;
    PixelFormatTable pixel_formats;
    ImageFormatMap format_map;
};

// A fixed heap block with every record filled; null when memory is short.
ImageDecoderSet *ImageDecoders_Create();
void ImageDecoders_Free(ImageDecoderSet *set);
// The record for a content type, or null when the format is not built in.
const ImageDecoder *ImageDecoders_Find(const ImageDecoderSet *set, int32_t content_type);

// Decodes a whole stream held in memory into a new image of the map, then
// finishes it. Null when the decoder fails before any frame is complete,
// or memory is short.
HeapHandle ImageDecoder_DecodeAll(const ImageDecoder *decoder, ImageFormatMap *map,
                                  const uint8_t *bytes, int32_t length);

// The shared operations of decoders without an option or a frame to keep.
int32_t Decoder_NoOption(HeapHandle instance, const void *argument);
void Decoder_DiscardFrame(HeapHandle instance, HeapHandle image, int32_t index);
// Frees a handle's block when it has one, then the handle.
void BlockRecord_Free(HeapHandle handle);
// Clears a rectangle of a frame (or the whole frame when r is null) through
// its descriptor, so that pixels no data reaches show no old memory.
void Decoder_ClearFrame(ImageFrame *frame, const PixelRect *r);

// Installs the image subsystem's part of the engine start (decoder records
// at start, built-in icons). Paint_Install calls it; the host calls that
// once before the first EngineContext_Init.
void Image_Install();

// The decoders (gif_decoder.cpp, jpeg_decoder.cpp, png_decoder.cpp,
// mng_decoder.cpp, bmp_decoder.cpp, wbmp_decoder.cpp).
int GifDecoder_Probe(const uint8_t *data, int32_t available, int32_t total, int32_t max_width,
                     int32_t max_height, int32_t *width, int32_t *height);
HeapHandle GifDecoder_Create(const ImageDecoder *decoder);
void GifDecoder_Destroy(HeapHandle instance);
int GifDecoder_Decode(HeapHandle instance, HeapHandle image, const uint8_t *data, int32_t available,
                      int32_t total, int32_t target_width, int32_t target_height);
// argument: a PixelRect, the part of the decoded picture to keep. 0.
int32_t GifDecoder_SetOption(HeapHandle instance, const void *argument);
void GifDecoder_DiscardFrame(HeapHandle instance, HeapHandle image, int32_t index);

int BmpDecoder_Probe(const uint8_t *data, int32_t available, int32_t total, int32_t max_width,
                     int32_t max_height, int32_t *width, int32_t *height);
HeapHandle BmpDecoder_Create(const ImageDecoder *decoder);
int BmpDecoder_Decode(HeapHandle instance, HeapHandle image, const uint8_t *data, int32_t available,
                      int32_t total, int32_t target_width, int32_t target_height);

int IcoDecoder_Probe(const uint8_t *data, int32_t available, int32_t total, int32_t max_width,
                     int32_t max_height, int32_t *width, int32_t *height);
HeapHandle IcoDecoder_Create(const ImageDecoder *decoder);
// Destroys the PNG decoder's instance of a PNG entry, if any, then the
// instance.
void IcoDecoder_Destroy(HeapHandle instance);
int IcoDecoder_Decode(HeapHandle instance, HeapHandle image, const uint8_t *data, int32_t available,
                      int32_t total, int32_t target_width, int32_t target_height);

// The parsed head of a WBMP stream.
struct WbmpHeader {
    int32_t width, height;
    int32_t header_length;
    int32_t row_bytes;
};
// 1 parsed, 3 not a type-0 WBMP (or cut off in final data), 4 more bytes needed.
int Wbmp_ParseHeader(WbmpHeader *header, const uint8_t *data, int32_t available, int32_t total);
int WbmpDecoder_Probe(const uint8_t *data, int32_t available, int32_t total, int32_t max_width,
                      int32_t max_height, int32_t *width, int32_t *height);
HeapHandle WbmpDecoder_Create(const ImageDecoder *decoder);
int WbmpDecoder_Decode(HeapHandle instance, HeapHandle image, const uint8_t *data,
                       int32_t available, int32_t total, int32_t target_width,
                       int32_t target_height);

// The size in a JPEG stream's frame header, found without the library:
// 1 found, 3 not JPEG or broken, 0 more data needed.
int Jpeg_ScanHeader(const uint8_t *data, int64_t length, int32_t *width, int32_t *height);
// The size is given scaled by the 1/2, 1/4 or 1/8 the decoder will use for
// those maxima.
int JpegDecoder_Probe(const uint8_t *data, int32_t available, int32_t total, int32_t max_width,
                      int32_t max_height, int32_t *width, int32_t *height);
HeapHandle JpegDecoder_Create(const ImageDecoder *decoder);
void JpegDecoder_Destroy(HeapHandle instance);
int JpegDecoder_Decode(HeapHandle instance, HeapHandle image, const uint8_t *data,
                       int32_t available, int32_t total, int32_t target_width,
                       int32_t target_height);

int PngDecoder_Probe(const uint8_t *data, int32_t available, int32_t total, int32_t max_width,
                     int32_t max_height, int32_t *width, int32_t *height);
HeapHandle PngDecoder_Create(const ImageDecoder *decoder);
void PngDecoder_Destroy(HeapHandle instance);
int PngDecoder_Decode(HeapHandle instance, HeapHandle image, const uint8_t *data, int32_t available,
                      int32_t total, int32_t target_width, int32_t target_height);
// The palette an image with an empty PLTE uses: count colours 0xTTRRGGBB,
// or none (null) to clear it.
void PngDecoder_SetPalette(HeapHandle instance, const uint32_t *colours, int32_t count);
// 1: the data given starts at the IHDR chunk (no signature), as in an MNG
// stream. Set before the first decode call.
void PngDecoder_SetNoSignature(HeapHandle instance);

int MngDecoder_Probe(const uint8_t *data, int32_t available, int32_t total, int32_t max_width,
                     int32_t max_height, int32_t *width, int32_t *height);
HeapHandle MngDecoder_Create(const ImageDecoder *decoder);
void MngDecoder_Destroy(HeapHandle instance);
int MngDecoder_Decode(HeapHandle instance, HeapHandle image, const uint8_t *data, int32_t available,
                      int32_t total, int32_t target_width, int32_t target_height);
