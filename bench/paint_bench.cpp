// Pixel work on a 2000 x 2000 frame: the in-place conversion of 32-bit
// pixels to 5:6:5 and nearest, box-average and bilinear scaling, beside
// memcpy of the same bytes and Pillow's resize (NEAREST, BOX, BILINEAR) of
// the same pixels, timed by Debian's Python in the same run.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "outside_time.h"

#include "engine/image/image.h"
#include "support/test_host.h"

namespace {

const int32_t kSide = 2000;

struct PaintSession {
    PaintSession()
    {
        TestHostOptions o;
        o.main_block = 96 << 20;
        TestHost_Start(o);
        PixelFormatTable_Init(&table);
        std::mt19937 rng(7);
        pixels.resize((size_t)kSide * kSide);
        for (uint32_t &p : pixels)
            p = rng() & 0x00ffffff;
    }
    ~PaintSession() { TestHost_Stop(); }

    ImageFrame Frame(int32_t format)
    {
        ImageFrame f;
        std::memset(&f, 0, sizeof f);
        f.table = &table;
        f.delay = -1;
        ImageFrame_SetFormat(&f, format);
        ImageFrame_SetSize(&f, kSide, kSide);
        ImageFrame_AllocPixels(&f);
        f.rows_complete = kSide;
        Fill(&f);
        return f;
    }
    void Fill(ImageFrame *f)
    {
        uint8_t *px = (uint8_t *)ImageFrame_LockPixels(f, nullptr, nullptr);
        if (f->format == 1) {
            std::memcpy(px, pixels.data(), pixels.size() * 4);
        } else {  // 5:6:5 high byte first
            for (size_t i = 0; i < pixels.size(); i++) {
                uint32_t c = pixels[i];
                uint16_t v = (uint16_t)((c >> 19 & 31) << 11 | (c >> 10 & 63) << 5 | (c >> 3 & 31));
                px[2 * i] = (uint8_t)(v >> 8);
                px[2 * i + 1] = (uint8_t)v;
            }
        }
        ImageFrame_UnlockPixels(f);
    }

    PixelFormatTable table;
    std::vector<uint32_t> pixels;
};

void ConvertInPlace(benchmark::State &state)
{
    PaintSession s;
    for (auto _ : state) {
        state.PauseTiming();
        ImageFrame f = s.Frame(1);
        state.ResumeTiming();
        ImageFrame_Convert(&f, 4);
        state.PauseTiming();
        ImageFrame_ReleasePixels(&f);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)kSide * kSide * 4);
}
BENCHMARK(ConvertInPlace)->Unit(benchmark::kMillisecond);

void Memcpy(benchmark::State &state)
{
    std::vector<uint8_t> a((size_t)kSide * kSide * 4, 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)a.size());
}
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);

// Scaling a 5:6:5 frame: 1000 x 2000 nearest (not reduced both ways), 900 x
// 900 box average, 1500 x 1500 bilinear. Bytes are the source's.
void Scale(benchmark::State &state, int32_t w, int32_t h)
{
    PaintSession s;
    s.table.quality = 1;
    ImageFrame src = s.Frame(5);
    for (auto _ : state) {
        ImageFrame dst;
        std::memset(&dst, 0, sizeof dst);
        dst.table = &s.table;
        ImageFrame_SetFormat(&dst, 5);
        PixelRect r = {0, 0, w, h};
        src.descriptor->scale(&src, w, h, &r, &dst);
        ImageFrame_ReleasePixels(&dst);
    }
    ImageFrame_ReleasePixels(&src);
    state.SetBytesProcessed(state.iterations() * (int64_t)kSide * kSide * 2);
}
BENCHMARK_CAPTURE(Scale, nearest, 1000, 2000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scale, box, 900, 900)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scale, bilinear, 1500, 1500)->Unit(benchmark::kMillisecond);

// Pillow resizing the same pixels as RGB; Python times it and reports the
// seconds of one resize, which become this benchmark's manual time. Bytes
// are the 5:6:5 source's, so that the rates compare per pixel.
void Pillow(benchmark::State &state, const char *filter, int32_t w, int32_t h)
{
    PaintSession s;
    std::string path = TestHost_TempDir() + "/pixels.rgb";
    {
        std::vector<uint8_t> rgb(s.pixels.size() * 3);
        for (size_t i = 0; i < s.pixels.size(); i++) {
            rgb[3 * i] = (uint8_t)(s.pixels[i] >> 16);
            rgb[3 * i + 1] = (uint8_t)(s.pixels[i] >> 8);
            rgb[3 * i + 2] = (uint8_t)s.pixels[i];
        }
        FILE *f = std::fopen(path.c_str(), "wb");
        std::fwrite(rgb.data(), 1, rgb.size(), f);
        std::fclose(f);
    }
    char command[512];
    std::snprintf(command, sizeof command,
                  "/usr/bin/python3 -c 'import timeit; from PIL import Image; "
                  "im = Image.frombytes(\"RGB\", (%d, %d), open(\"%s\", \"rb\").read()); "
                  "n = 10; print(timeit.timeit(lambda: im.resize((%d, %d), Image.%s), number=n) / n)'",
                  kSide, kSide, path.c_str(), w, h, filter);
    if (!UseOutsideSeconds(state, command, "Pillow"))
        return;
    state.SetBytesProcessed(state.iterations() * (int64_t)kSide * kSide * 2);
}
BENCHMARK_CAPTURE(Pillow, nearest, "NEAREST", 1000, 2000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pillow, box, "BOX", 900, 900)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pillow, bilinear, "BILINEAR", 1500, 1500)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
