// qvimage: decodes an image file with the engine's registered decoders, on
// the test host, and writes every frame as a PNG.
//
//   qvimage [--type ID] [--target WxH] [--chunk N] [--finish] FILE OUTPREFIX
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
// frames widened back to 8 bits. Exits 1 when the decoder fails (result 3
// or nothing decoded), 2 on usage errors.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/image_decode.h"
#include "support/test_host.h"

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: qvimage [--type ID] [--target WxH] [--chunk N] [--finish] FILE OUTPREFIX\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    int32_t type = -1, target_width = -1, target_height = -1, chunk = 0;
    bool finish = false;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i++) {
        std::string option = argv[i];
        if (option == "--finish") {
            finish = true;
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
    if (argc - i != 2)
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
        DecodeRun run = DecodeBytes(set, bytes, type, target_width, target_height, chunk);
        if (run.image) {
            if (finish)
                (void)Image_Finish(run.image);
            ImageRecord *r = (ImageRecord *)run.image->block;
            const int32_t frames = r->frame_count;
            for (int32_t k = 0; k < frames; k++) {
                int32_t w = 0, h = 0;
                std::vector<uint8_t> rgba = FrameRgba(run.image, k, &w, &h);
                ImageFrame *f = Image_LockFrame(run.image, k);
                std::printf("frame %d %dx%d delay %d rows %d\n", k, w, h, f->delay, f->rows_complete);
                Image_UnlockFrame(run.image, k);
                if (!rgba.empty() &&
                    !WritePngRgba(prefix + "-" + std::to_string(k) + ".png", rgba, w, h))
                    std::fprintf(stderr, "qvimage: cannot write frame %d\n", k);
            }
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
