// Decoding GIF, BMP, JPEG and PNG files with the engine's decoders through
// qvimage's code path (DecodeBytes, whole data in one piece), beside
// giflib's gif2rgb, libjpeg-turbo's djpeg and tjbench, libpng's progressive
// reader alone and Pillow decoding the same files, timed in the same run.
// Rates are in megapixels per second (decoded frame pixels).
//
// The files are made once by Debian's Python with Pillow: a 1000 x 1000
// still GIF of 256 colours, a 500 x 500 animation of 8 frames, the still
// picture as 8-bit and 24-bit BMP, a 1000 x 1000 photograph-like picture as
// baseline and progressive JPEG (quality 90, 4:2:0) and as RGB, RGBA and
// Adam7 PNG, and the photograph scaled to 4000 x 3000 as baseline JPEG. gif2rgb and djpeg run as a process per decode (their time
// includes the process start, a few milliseconds), writing to /dev/null;
// tjbench times its own decoding in memory (fast DCT and upsampling, as the
// engine's record asks) and its rate becomes the manual time.
//
// The long animations (50, 500 and 2,000 frames of 320 x 240, played
// once, tests/engine/image/make_animation.py: small images with every
// disposal over a full first frame) are decoded by the engine bounded as a
// page's animation decodes them (each frame discarded through the decoder
// once the next is complete; the counter held_kb is the most pixel memory
// the image held, Image_FramesHeld), and shown on a page by qvrender,
// which plays the animation through and ends; beside them giftopnm and
// Pillow (every frame composed in turn), each run once under GNU time with
// its CPU seconds (user and system) as the time and its peak resident set
// as the counter peak_kb. The 500 frames also decoded keeping every frame,
// and by qvimage (writing each frame as a PNG) with and without --bounded,
// whose times are elapsed seconds, with their peak resident set. The big
// JPEG likewise beside djpeg and Pillow under GNU time (elapsed seconds); the engine's held_kb there is the decoded frame's bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <png.h>

#include "outside_time.h"
#include "timed_command.h"

#include "support/image_decode.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

struct File {
    const char *name;
    int32_t type;
    int64_t pixels;   // over all frames
};

const File kFiles[] = {
    {"still.gif", IMAGE_TYPE_GIF, 1000 * 1000},
    {"anim.gif", IMAGE_TYPE_GIF, 8 * 500 * 500},
    {"pal8.bmp", IMAGE_TYPE_BMP, 1000 * 1000},
    {"rgb24.bmp", IMAGE_TYPE_BMP, 1000 * 1000},
    {"base.jpg", IMAGE_TYPE_JPEG, 1000 * 1000},
    {"prog.jpg", IMAGE_TYPE_JPEG, 1000 * 1000},
    {"rgb.png", IMAGE_TYPE_PNG, 1000 * 1000},
    {"rgba.png", IMAGE_TYPE_PNG, 1000 * 1000},
    {"adam7.png", IMAGE_TYPE_PNG, 1000 * 1000},
    {"big.jpg", IMAGE_TYPE_JPEG, 4000 * 3000},
    {"anim500.gif", IMAGE_TYPE_GIF, 500 * 320 * 240},
    {"anim50.gif", IMAGE_TYPE_GIF, 50 * 320 * 240},
    {"anim2000.gif", IMAGE_TYPE_GIF, 2000 * 320 * 240},
};

const std::string &Folder()
{
    static std::string folder = [] {
        char pattern[] = "/tmp/qv-image-bench-XXXXXX";
        std::string dir = mkdtemp(pattern) ? pattern : "/tmp";
        std::string command =
            "/usr/bin/python3 -c '\n"
            "import numpy as np\nfrom PIL import Image\n"
            "d = \"" + dir + "\"\n"
            "y, x = np.mgrid[0:1000, 0:1000]\n"
            "a = ((x * 7 + y * 3 + (x * y) % 97) % 256).astype(np.uint8)\n"
            "pal = [v for i in range(256) for v in (i, 255 - i, (i * 5) % 256)]\n"
            "im = Image.fromarray(a, \"P\"); im.putpalette(pal)\n"
            "im.save(d + \"/still.gif\")\n"
            "im.save(d + \"/pal8.bmp\")\n"
            "im.convert(\"RGB\").save(d + \"/rgb24.bmp\")\n"
            "frames = []\n"
            "for k in range(8):\n"
            "    f = Image.fromarray(np.roll(a[:500, :500], 13 * k, axis=1), \"P\"); f.putpalette(pal)\n"
            "    frames.append(f)\n"
            "frames[0].save(d + \"/anim.gif\", save_all=True, append_images=frames[1:], optimize=False)\n"
            "r = (np.sin(x / 37.0) * 80 + 120 + (x * y) % 23).clip(0, 255)\n"
            "g = (np.cos(y / 23.0) * 70 + 110 + (x ^ y) % 17).clip(0, 255)\n"
            "b = ((x + y) / 8 % 256)\n"
            "photo = Image.fromarray(np.dstack([r, g, b]).astype(np.uint8))\n"
            "photo.save(d + \"/base.jpg\", quality=90)\n"
            "photo.save(d + \"/prog.jpg\", quality=90, progressive=True)\n"
            "photo.save(d + \"/rgb.png\")\n"
            "photo.resize((4000, 3000), Image.BICUBIC).save(d + \"/big.jpg\", quality=90)\n"
            "photo.putalpha(Image.fromarray(((x * 3 + y) % 256).astype(np.uint8)))\n"
            "photo.save(d + \"/rgba.png\")\n"
            "'"
            " && convert " + dir + "/rgb.png -interlace PNG " + dir + "/adam7.png"
            " && for n in 50 500 2000; do /usr/bin/python3 " + TestPaths_Source() +
            "/tests/engine/image/make_animation.py " + dir + "/anim$n.gif $n 320 240 1"
            " && echo \"<p>An animation<p><img src=anim$n.gif>\" > " + dir + "/page$n.html; done";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "image_decoder_bench: Pillow could not make the files\n");
        return dir;
    }();
    return folder;
}

void SetRate(benchmark::State &state, int64_t pixels)
{
    state.counters["Mpx"] = benchmark::Counter((double)pixels * state.iterations() / 1e6,
                                                 benchmark::Counter::kIsRate);
}

void Engine(benchmark::State &state, const File &file)
{
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(Folder() + "/" + file.name, &bytes)) {
        state.SkipWithError("no file");
        return;
    }
    TestHostOptions o;
    o.main_block = 64 << 20;
    TestHost_Start(o);
    ImageDecoderSet *set = ImageDecoders_Create();
    int64_t held = 0;
    for (auto _ : state) {
        DecodeRun run = DecodeBytes(set, bytes, file.type, -1, -1, 0);
        if (run.result == DECODE_FAILED)
            state.SkipWithError("the decoder failed");
        (void)Image_FramesHeld(run.image, &held);
        Image_Free(run.image);
    }
    state.counters["held_kb"] = (double)held / 1024;
    SetRate(state, file.pixels);
    ImageDecoders_Free(set);
    TestHost_Stop();
}

// The long animation decoded keeping every frame (bounded false), or each
// frame discarded through the decoder once the next is complete.
void EngineAnimation(benchmark::State &state, const File &file, bool bounded)
{
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(Folder() + "/" + file.name, &bytes)) {
        state.SkipWithError("no file");
        return;
    }
    TestHostOptions o;
    o.main_block = 64 << 20;
    TestHost_Start(o);
    ImageDecoderSet *set = ImageDecoders_Create();
    // The most held is counted over every frame of the image at each frame,
    // in a run of its own before the timed ones (counting costs a walk of
    // all frames per frame).
    int64_t most = 0;
    bool count = true;
    FrameDone discard = [&](const ImageDecoder *d, HeapHandle instance, HeapHandle image, int32_t index) {
        if (count) {
            int64_t held = 0;
            (void)Image_FramesHeld(image, &held);
            most = std::max(most, held);
        }
        if (index >= 1)
            d->discard_frame(instance, image, index - 1);
    };
    const FrameDone done = bounded ? discard : FrameDone();
    DecodeRun counted = DecodeBytes(set, bytes, file.type, -1, -1, 0, 1, false, done);
    int64_t held = 0;
    (void)Image_FramesHeld(counted.image, &held);
    most = std::max(most, held);
    Image_Free(counted.image);
    count = false;
    for (auto _ : state) {
        DecodeRun run = DecodeBytes(set, bytes, file.type, -1, -1, 0, 1, false, done);
        if (run.result == DECODE_FAILED)
            state.SkipWithError("the decoder failed");
        Image_Free(run.image);
    }
    state.counters["held_kb"] = (double)most / 1024;
    SetRate(state, file.pixels);
    ImageDecoders_Free(set);
    TestHost_Stop();
}

// An outside command run once under GNU time: elapsed seconds (the whole
// run, process start included) and peak_kb.
void TimedOnce(benchmark::State &state, const File &file, const std::string &command)
{
    if (TimedCommand(state, command, CommandTime::Wall))
        SetRate(state, file.pixels);
}

// As TimedOnce, with the CPU seconds (user and system) as the time.
void TimedCpu(benchmark::State &state, const File &file, const std::string &command)
{
    if (TimedCommand(state, command, CommandTime::Cpu))
        SetRate(state, file.pixels);
}

std::string GiftopnmCommand(const File &file) { return "giftopnm --image=all " + Folder() + "/" + file.name; }

std::string PillowCommand(const File &file)
{
    return "/usr/bin/python3 -c 'from PIL import Image, ImageSequence\n"
           "for f in ImageSequence.Iterator(Image.open(\"" + Folder() + "/" + file.name + "\")): f.load()'";
}

void PillowTimed(benchmark::State &state, const File &file) { TimedOnce(state, file, PillowCommand(file)); }
void GiftopnmCpu(benchmark::State &state, const File &file) { TimedCpu(state, file, GiftopnmCommand(file)); }
void PillowCpu(benchmark::State &state, const File &file) { TimedCpu(state, file, PillowCommand(file)); }

// The animation on a page: qvrender shows a page holding it (animN.gif on
// pageN.html) on a clock that moves 50 ms at every read, so that the
// animation plays its one loop through, each frame decoded in turn as the
// page's animation step asks for it, and exits when it has ended.
void PageAnimation(benchmark::State &state, const File &file)
{
    std::string name = file.name;   // animN.gif
    const std::string page = "page" + name.substr(4, name.size() - 8) + ".html";
    TimedCpu(state, file, TestPaths_Tools() + "/qvrender --tick-step 50 --no-png " + Folder() + "/" + page);
}

// qvimage writing every frame as a PNG: with --bounded each frame as it
// comes, the one before it then discarded; without, every frame kept until
// the end.
void Qvimage(benchmark::State &state, const File &file, const char *options)
{
    const std::string out = Folder() + "/qvimage-out";
    TimedOnce(state, file, "sh -c 'mkdir -p " + out + " && " + TestPaths_Tools() + "/qvimage " + options + " " +
                           Folder() + "/" + file.name + " " + out + "/f; status=$?; rm -rf " + out +
                           "; exit $status'");
}

void QvimageBounded(benchmark::State &state, const File &file) { Qvimage(state, file, "--bounded"); }
void QvimageEveryFrame(benchmark::State &state, const File &file) { Qvimage(state, file, ""); }

void DjpegTimed(benchmark::State &state, const File &file)
{
    TimedOnce(state, file, "djpeg -dct fast -nosmooth -outfile /dev/null " + Folder() + "/" + file.name);
}

// Seconds of one decode by an outside program, timed around the command.
void Outside(benchmark::State &state, const File &file, const std::string &command)
{
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the command failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    SetRate(state, file.pixels);
}

void Gif2Rgb(benchmark::State &state, const File &file)
{
    Outside(state, file, "gif2rgb -1 -o /dev/null " + Folder() + "/" + file.name);
}

// Pillow times itself (open and load every frame) and prints the seconds
// of one decode, which become this benchmark's manual time.
void Pillow(benchmark::State &state, const File &file)
{
    std::string command = "/usr/bin/python3 -c 'import timeit\nfrom PIL import Image, ImageSequence\n"
                          "def run():\n    im = Image.open(\"" + Folder() + "/" + file.name + "\")\n"
                          "    for f in ImageSequence.Iterator(im): f.load()\n"
                          "print(timeit.timeit(run, number=5) / 5)'";
    if (!UseOutsideSeconds(state, command, "Pillow"))
        return;
    SetRate(state, file.pixels);
}

void Djpeg(benchmark::State &state, const File &file)
{
    Outside(state, file, "djpeg -dct fast -nosmooth -outfile /dev/null " + Folder() + "/" + file.name);
}

// tjbench decodes the file in memory again and again and prints its rate
// (megapixels per second) last on its result line; awk turns it into the
// seconds of one decode.
void Tjbench(benchmark::State &state, const File &file)
{
    std::string command = "tjbench " + Folder() + "/" + file.name +
                          " -fastdct -fastupsample -quiet -nowrite -benchtime 1 -warmup 0.2 2>/dev/null"
                          " | awk '/YCbCr/ { print " + std::to_string(file.pixels) + " / 1e6 / $NF }'";
    if (!UseOutsideSeconds(state, command, "tjbench"))
        return;
    SetRate(state, file.pixels);
}

// libpng's progressive reader alone, with the transformations the engine's
// glue asks for (32-bit B, G, R, inverted alpha or filler words), the whole
// file handed over at once, rows combined into one picture.
struct PngAlone {
    std::vector<uint8_t> pixels;
    size_t row_bytes = 0;
};

void PngAloneInfo(png_structp png, png_infop info)
{
    PngAlone *a = (PngAlone *)png_get_progressive_ptr(png);
    png_uint_32 w, h;
    int depth, type, interlace;
    png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
    png_set_packing(png);
    png_set_strip_16(png);
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS) || (type & PNG_COLOR_MASK_ALPHA))
        png_set_invert_alpha(png);
    else
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_set_bgr(png);
    (void)png_set_interlace_handling(png);
    png_read_update_info(png, info);
    a->row_bytes = png_get_rowbytes(png, info);
    a->pixels.assign(a->row_bytes * h, 0);
}

void PngAloneRow(png_structp png, png_bytep row, png_uint_32 n, int)
{
    PngAlone *a = (PngAlone *)png_get_progressive_ptr(png);
    if (row)
        png_progressive_combine_row(png, &a->pixels[n * a->row_bytes], row);
}

void LibpngAlone(benchmark::State &state, const File &file)
{
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(Folder() + "/" + file.name, &bytes)) {
        state.SkipWithError("no file");
        return;
    }
    for (auto _ : state) {
        PngAlone alone;
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_read_struct(&png, &info, nullptr);
            state.SkipWithError("libpng failed");
            return;
        }
        png_set_progressive_read_fn(png, &alone, PngAloneInfo, PngAloneRow, nullptr);
        png_process_data(png, info, bytes.data(), bytes.size());
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(alone.pixels.data());
    }
    SetRate(state, file.pixels);
}

BENCHMARK_CAPTURE(Engine, base_jpg, kFiles[4])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Djpeg, base_jpg, kFiles[4])->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Tjbench, base_jpg, kFiles[4])->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, prog_jpg, kFiles[5])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Djpeg, prog_jpg, kFiles[5])->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Tjbench, prog_jpg, kFiles[5])->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, big_jpg, kFiles[9])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Djpeg, big_jpg, kFiles[9])->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Tjbench, big_jpg, kFiles[9])->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pillow, big_jpg, kFiles[9])->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DjpegTimed, big_jpg, kFiles[9])->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PillowTimed, big_jpg, kFiles[9])->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, rgb_png, kFiles[6])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibpngAlone, rgb_png, kFiles[6])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, rgba_png, kFiles[7])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibpngAlone, rgba_png, kFiles[7])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, adam7_png, kFiles[8])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibpngAlone, adam7_png, kFiles[8])->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(Engine, still_gif, kFiles[0])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Gif2Rgb, still_gif, kFiles[0])->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pillow, still_gif, kFiles[0])->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, anim_gif, kFiles[1])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Gif2Rgb, anim_gif, kFiles[1])->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pillow, anim_gif, kFiles[1])->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EngineAnimation, anim500_gif_every_frame, kFiles[10], false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QvimageBounded, anim500_gif, kFiles[10])->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QvimageEveryFrame, anim500_gif, kFiles[10])->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pillow, anim500_gif, kFiles[10])->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
#define ANIMATION_ROWS(name, file)                                                                              \
    BENCHMARK_CAPTURE(EngineAnimation, name##_bounded, file, true)->Unit(benchmark::kMillisecond);           \
    BENCHMARK_CAPTURE(PageAnimation, name, file)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(PillowCpu, name, file)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);    \
    BENCHMARK_CAPTURE(GiftopnmCpu, name, file)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond)
ANIMATION_ROWS(anim50_gif, kFiles[11]);
ANIMATION_ROWS(anim500_gif, kFiles[10]);
ANIMATION_ROWS(anim2000_gif, kFiles[12]);
BENCHMARK_CAPTURE(Engine, pal8_bmp, kFiles[2])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pillow, pal8_bmp, kFiles[2])->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, rgb24_bmp, kFiles[3])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pillow, rgb24_bmp, kFiles[3])->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
