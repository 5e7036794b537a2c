// qvimage: decodes an image file with the engine's registered decoders, on
// the test host, and writes every frame as a PNG.
//
//   qvimage [--type ID] [--target WxH] [--chunk N] [--finish | --bounded] FILE OUTPREFIX
//
// Probes (with decoder ID, or each built-in one in turn), creates an
// instance and feeds FILE in pieces of N bytes (whole when N is 0, pieces
// of random sizes up to -N bytes when N is negative) until the decoder
// ends. Each frame is written as OUTPREFIX-K.png in RGBA, alpha 255 minus
// the transparency byte (opaque for format 1), and reported as
//   frame K WxH delay D rows R
// followed by a last line
//   loops L end E result C
// --target asks for that size (-1 for no limit on a side); --finish runs
// Image_Finish with the 16-bit format map first and writes the converted
// frames widened back to 8 bits. --bounded writes each frame as soon as
// the decoder completes it and then discards the frame before it through
// the decoder, as a page's animation does, so that only the frames the
// next one is composed from stay; it says on standard error how many
// frames and pixel bytes the image held at most. Exits 1 when the decoder
// fails (result 3 or nothing decoded), 2 on usage errors.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/image_decode.h"
#include "support/test_host.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: qvimage [--type ID] [--target WxH] [--chunk N] [--finish | --bounded] "
                         "FILE OUTPREFIX\n");
    return 2;
}

// Writes frame k as prefix-k.png and reports it on standard output.
void WriteFrame(HeapHandle image, int32_t k, const std::string &prefix)
{
    int32_t w = 0, h = 0;
    std::vector<uint8_t> rgba = FrameRgba(image, k, &w, &h);
    ImageFrame *f = Image_LockFrame(image, k);
    std::printf("frame %d %dx%d delay %d rows %d\n", k, w, h, f->delay, f->rows_complete);
    Image_UnlockFrame(image, k);
    if (!rgba.empty() && !WritePngRgba(prefix + "-" + std::to_string(k) + ".png", rgba, w, h))
        std::fprintf(stderr, "qvimage: cannot write frame %d\n", k);
}

// What --bounded keeps track of: frames written, and the most the image held.
struct Bounded {
    int32_t written = 0;
    int32_t most_frames = 0;
    int64_t most_bytes = 0;
};

}  // namespace

int main(int argc, char **argv)
{
    int32_t type = -1, target_width = -1, target_height = -1, chunk = 0;
    bool finish = false, bounded = false;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i++) {
        std::string option = argv[i];
        if (option == "--finish") {
            finish = true;
        } else if (option == "--bounded") {
            bounded = true;
        } else if (i + 1 >= argc) {
            return Usage();
        } else if (option == "--type") {
            type = std::atoi(argv[++i]);
        } else if (option == "--chunk") {
            chunk = std::atoi(argv[++i]);
        } else if (option == "--target") {
            if (std::sscanf(argv[++i], "%dx%d", &target_width, &target_height) != 2)
                return Usage();
        } else {
            return Usage();
        }
    }
    if (argc - i != 2 || (finish && bounded))
        return Usage();
    const std::string file = argv[i], prefix = argv[i + 1];
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(file, &bytes)) {
        std::fprintf(stderr, "qvimage: cannot read %s\n", file.c_str());
        return 2;
    }

    TestHostOptions options;
    options.main_block = 4 << 20;
    options.budget = (int64_t)1 << 30;   // a file cannot make the tool take more than this
    if (!TestHost_Start(options)) {
        std::fprintf(stderr, "qvimage: the heap did not start\n");
        return 2;
    }
    ImageDecoderSet *set = ImageDecoders_Create();
    int status = 1;
    if (set) {
        Bounded b;
        FrameDone write_and_discard = [&](const ImageDecoder *d, HeapHandle instance, HeapHandle image,
                                          int32_t index) {
            int64_t held_bytes = 0;
            int32_t held = Image_FramesHeld(image, &held_bytes);
            b.most_frames = std::max(b.most_frames, held);
            b.most_bytes = std::max(b.most_bytes, held_bytes);
            for (; b.written <= index; b.written++)
                WriteFrame(image, b.written, prefix);
            if (index >= 1)
                d->discard_frame(instance, image, index - 1);
        };
        DecodeRun run = DecodeBytes(set, bytes, type, target_width, target_height, chunk, 1, false,
                                    bounded ? write_and_discard : FrameDone());
        if (run.image) {
            if (finish)
                (void)Image_Finish(run.image);
            ImageRecord *r = (ImageRecord *)run.image->block;
            const int32_t frames = r->frame_count;
            for (int32_t k = b.written; k < frames; k++)
                WriteFrame(run.image, k, prefix);
            if (bounded)
                std::fprintf(stderr, "qvimage: held at most %d frames, %lld pixel bytes\n", b.most_frames,
                             (long long)b.most_bytes);
            r = (ImageRecord *)run.image->block;
            std::printf("loops %d end %u result %d\n", r->loop_count, r->end_action, run.result);
            status = run.result == DECODE_FAILED || frames == 0 ? 1 : 0;
            Image_Free(run.image);
        } else {
            std::printf("loops -1 end 0 result %d\n", run.probe == PROBE_MATCH ? DECODE_FAILED : run.probe);
        }
        ImageDecoders_Free(set);
    }
    TestHost_Stop();
    return status;
}
