// qvimage: decodes an image file with the engine's registered decoders, on
// the test host, and writes every frame as a PNG.
//
//   qvimage [--type ID] [--target WxH] [--chunk N] [--finish | --bounded] FILE OUTPREFIX
//   qvimage --batch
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
//
// --batch decodes one file a line of standard input, the line holding the
// arguments above separated by tabs, each answered by its output lines and
// then "status S", S the exit status the single run would have: an oracle
// that decodes hundreds of files pays the start of a sanitizer build once.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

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

// One decode, its arguments as on the command line after the program's
// name; the exit status. The test host is running.
int DecodeOne(const std::vector<std::string> &args)
{
    int32_t type = -1, target_width = -1, target_height = -1, chunk = 0;
    bool finish = false, bounded = false;
    size_t i = 0;
    const size_t n = args.size();
    for (; i < n && args[i].compare(0, 2, "--") == 0; i++) {
        const std::string &option = args[i];
        if (option == "--finish") {
            finish = true;
        } else if (option == "--bounded") {
            bounded = true;
        } else if (i + 1 >= n) {
            return Usage();
        } else if (option == "--type") {
            type = std::atoi(args[++i].c_str());
        } else if (option == "--chunk") {
            chunk = std::atoi(args[++i].c_str());
        } else if (option == "--target") {
            if (std::sscanf(args[++i].c_str(), "%dx%d", &target_width, &target_height) != 2)
                return Usage();
        } else {
            return Usage();
        }
    }
    if (n - i != 2 || (finish && bounded))
        return Usage();
    const std::string &file = args[i], &prefix = args[i + 1];
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(file, &bytes)) {
        std::fprintf(stderr, "qvimage: cannot read %s\n", file.c_str());
        return 2;
    }
    ImageDecoderSet *set = ImageDecoders_Create();
    if (!set)
        return 1;
    int status = 1;
    Bounded b;
    FrameDone write_and_discard = [&](const ImageDecoder *d, HeapHandle instance, HeapHandle image, int32_t index) {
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
    return status;
}

// A batch's line split at its tabs.
std::vector<std::string> SplitTabs(const std::string &line)
{
    std::vector<std::string> out;
    for (size_t at = 0;;) {
        size_t tab = line.find('\t', at);
        out.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos)
            return out;
        at = tab + 1;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const bool batch = argc == 2 && std::strcmp(argv[1], "--batch") == 0;
    TestHostOptions options;
    options.main_block = 4 << 20;
    options.budget = (int64_t)1 << 30;   // a file cannot make the tool take more than this
    if (!TestHost_Start(options)) {
        std::fprintf(stderr, "qvimage: the heap did not start\n");
        return 2;
    }
    int status = 0;
    if (batch) {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::printf("status %d\n", DecodeOne(SplitTabs(line)));
            std::fflush(stdout);
        }
    } else {
        status = DecodeOne(std::vector<std::string>(argv + 1, argv + argc));
    }
    TestHost_Stop();
    return status;
}
