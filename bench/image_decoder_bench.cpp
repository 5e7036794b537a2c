// Decoding GIF and BMP files with the engine's decoders through qvimage's
// code path (DecodeBytes, whole data in one piece), beside giflib's gif2rgb
// and Pillow decoding the same files, timed in the same run. Rates are in
// megapixels per second (decoded frame pixels).
//
// The files are made once by Debian's Python with Pillow: a 1000 x 1000
// still GIF of 256 colours, a 500 x 500 animation of 8 frames, and the
// still picture as 8-bit and 24-bit BMP. gif2rgb runs as a process per
// decode (its time includes the process start, a few milliseconds), writing
// its RGB output to /dev/null.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "outside_time.h"

#include "support/image_decode.h"
#include "support/test_host.h"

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
            "'";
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
    for (auto _ : state) {
        DecodeRun run = DecodeBytes(set, bytes, file.type, -1, -1, 0);
        if (run.result == DECODE_FAILED)
            state.SkipWithError("the decoder failed");
        Image_Free(run.image);
    }
    SetRate(state, file.pixels);
    ImageDecoders_Free(set);
    TestHost_Stop();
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

BENCHMARK_CAPTURE(Engine, still_gif, kFiles[0])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Gif2Rgb, still_gif, kFiles[0])->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pillow, still_gif, kFiles[0])->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, anim_gif, kFiles[1])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Gif2Rgb, anim_gif, kFiles[1])->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pillow, anim_gif, kFiles[1])->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, pal8_bmp, kFiles[2])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pillow, pal8_bmp, kFiles[2])->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, rgb24_bmp, kFiles[3])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pillow, rgb24_bmp, kFiles[3])->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
