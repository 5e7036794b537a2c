// image_decode.h: drives a registered image decoder over bytes in memory as
// the page's image resources do, for qvimage, the decoder tests and the
// benchmarks.
//
// Usage:
//     ImageDecoderSet *set = ImageDecoders_Create();
//     DecodeRun run = DecodeBytes(set, bytes, -1, -1, -1, 0);
//     ... run.image, run.result, run.frame_results ...
//     Image_Free(run.image);
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/image/image_decoder.h"

struct DecodeRun {
    int32_t type = -1;             // content type of the decoder used, -1 when none matched
    int probe = PROBE_NO;          // the probe's answer with the whole data
    int32_t probe_width = 0, probe_height = 0;
    HeapHandle image = nullptr;    // the caller frees it with Image_Free
    int result = DECODE_FAILED;    // the last decode result
    std::vector<int> results;      // every decode result in order
};

// The built-in types in the order the engine registers them.
extern const int32_t kDecoderTypes[7];

// Called after each decode call that completed a frame, with the frame's
// index: a caller that writes frames as they come may discard the earlier
// ones through the decoder here.
using FrameDone = std::function<void(const ImageDecoder *decoder, HeapHandle instance,
                                     HeapHandle image, int32_t index)>;

// Probes (the given type, or each built-in one in turn) with the whole
// data, creates an instance and feeds the bytes in pieces: `chunk` bytes
// more per round (all of them when 0), or pieces of random sizes up to
// -chunk bytes drawn from `seed` when chunk is negative. Calls again at
// once on results 0 and 8, with more bytes on 4, until a result has the
// value-1 bit set. Total is the full length, or -1 when `unknown_total`
// (then the last round passes the length as the total).
DecodeRun DecodeBytes(const ImageDecoderSet *set, const std::vector<uint8_t> &bytes,
                      int32_t type, int32_t target_width, int32_t target_height, int32_t chunk,
                      uint32_t seed = 1, bool unknown_total = false,
                      const FrameDone &frame_done = nullptr);

// Frame `index` as RGBA bytes (alpha 255 minus the transparency byte; format
// 1 opaque; 5:6:5 formats widened to 8 bits with their plane). Empty when
// the frame has no pixels or an unknown format.
std::vector<uint8_t> FrameRgba(HeapHandle image, int32_t index, int32_t *width, int32_t *height);

// Writes RGBA bytes as a PNG file; false on failure.
bool WritePngRgba(const std::string &path, const std::vector<uint8_t> &rgba, int32_t width,
                  int32_t height);

// The whole file; false when it cannot be read.
bool ReadFileBytes(const std::string &path, std::vector<uint8_t> *bytes);
