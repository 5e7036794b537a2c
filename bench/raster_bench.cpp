// raster_bench.cpp: the page surface's pixel routines on an 800 x 1024
// surface beside memcpy of the same bytes and QPainter on the same
// Format_RGB32 image, the surface's copy to a window's backing store, and
// text measuring through the glyph-width cache beside QFontMetrics alone.
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "shell/host/engine_fonts.h"
#include "shell/host/host_display.h"
#include "shell/host/page_surface.h"
#include "shell/host/raster_blend.h"

namespace {

constexpr int W = 800, H = 1024;
constexpr int64_t kBytes = (int64_t)W * H * 4;

QGuiApplication *app()
{
    static int argc = 1;
    static char name[] = "raster_bench";
    static char *argv[] = {name, nullptr};
    static QGuiApplication *a = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    return a;
}

QImage surface_image(QImage::Format format = QImage::Format_RGB32)
{
    QImage image(W, H, format);
    image.fill(Qt::white);
    return image;
}

uint32_t *bits(QImage &image) { return reinterpret_cast<uint32_t *>(image.bits()); }
const uint16_t *bits565(const QImage &image) { return reinterpret_cast<const uint16_t *>(image.constBits()); }

// Runs body once an iteration and counts `bytes` of surface each time.
template <typename Body>
void over_surface(benchmark::State &state, int64_t bytes, Body body)
{
    for (auto _ : state) {
        body();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_Fill(benchmark::State &state)
{
    QImage image = surface_image();
    over_surface(state, kBytes, [&] { Raster_Fill(bits(image), 0, 0, W, H, Raster_Pixel(0x808080), W); });
}
BENCHMARK(BM_Fill);

void BM_FillQPainter(benchmark::State &state)
{
    app();
    QImage image = surface_image();
    QPainter painter(&image);
    over_surface(state, kBytes, [&] { painter.fillRect(0, 0, W, H, QColor(128, 128, 128)); });
}
BENCHMARK(BM_FillQPainter);

void BM_Memcpy(benchmark::State &state)
{
    std::vector<uint8_t> a((size_t)kBytes, 1), b((size_t)kBytes, 2);
    over_surface(state, kBytes, [&] { std::memcpy(b.data(), a.data(), (size_t)kBytes); });
}
BENCHMARK(BM_Memcpy);

void BM_Copy(benchmark::State &state)
{
    QImage from = surface_image(), to = surface_image();
    over_surface(state, kBytes, [&] { Raster_Copy(bits(to), 0, 0, W, H, bits(from), 0, 0, W, W); });
}
BENCHMARK(BM_Copy);

// A scroll by one row within the surface (overlapping, bottom-up).
void BM_CopyScroll(benchmark::State &state)
{
    QImage image = surface_image();
    over_surface(state, kBytes - W * 4,
                 [&] { Raster_Copy(bits(image), 0, 1, W, H - 1, bits(image), 0, 0, W, W); });
}
BENCHMARK(BM_CopyScroll);

void BM_CopyQPainter(benchmark::State &state)
{
    app();
    QImage from = surface_image(), to = surface_image();
    QPainter painter(&to);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    over_surface(state, kBytes, [&] { painter.drawImage(0, 0, from); });
}
BENCHMARK(BM_CopyQPainter);

// The canvas's paint: the surface drawn onto a window's backing store (an
// X screen of 24 bits keeps 32-bit pixels) with QPainter, from the 32-bit
// surface and, beside it, from a 5-6-5 one.
void BM_ShowSurface(benchmark::State &state)
{
    app();
    QImage from = surface_image(state.range(0) ? QImage::Format_RGB16 : QImage::Format_RGB32);
    QImage window(W, H, QImage::Format_RGB32);
    QPainter painter(&window);
    over_surface(state, (int64_t)W * H * 4, [&] { painter.drawImage(0, 0, from); });
}
BENCHMARK(BM_ShowSurface)->Arg(0)->Arg(1);

void BM_HalfBrightCopy(benchmark::State &state)
{
    QImage from = surface_image(), to = surface_image();
    over_surface(state, kBytes, [&] { Raster_HalfBrightCopy(bits(to), 0, 0, W, H, bits(from), 0, 0, W, W); });
}
BENCHMARK(BM_HalfBrightCopy);

// Source levels: 0 all opaque, 1 all transparent, 2 a mix in runs (edges
// of images with alpha), 3 every pixel at its own random level.
std::vector<uint32_t> image_source(int kind)
{
    std::mt19937 rng(1);
    std::vector<uint32_t> s((size_t)W * H);
    for (size_t i = 0; i < s.size(); i++) {
        uint32_t run = (uint32_t)(i / 16) % 3;
        uint32_t level = kind == 0   ? 0
                         : kind == 1 ? 255
                         : kind == 2 ? (run == 0 ? 128 : run == 1 ? 0 : 255)
                                     : rng() & 0xFF;
        s[i] = (rng() & 0xFFFFFF) | level << 24;
    }
    return s;
}

void BM_ImageBlend32(benchmark::State &state)
{
    QImage image = surface_image();
    std::vector<uint32_t> source = image_source((int)state.range(0));
    over_surface(state, kBytes, [&] { Raster_ImageBlend32(bits(image), 0, 0, W, H, source.data(), 0, 0, W, W); });
}
BENCHMARK(BM_ImageBlend32)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

void BM_ImageBlend16(benchmark::State &state)
{
    QImage image = surface_image(), source = surface_image(QImage::Format_RGB16);
    std::vector<uint32_t> levels32 = image_source((int)state.range(0));
    std::vector<uint8_t> plane(levels32.size());
    for (size_t i = 0; i < plane.size(); i++)
        plane[i] = (uint8_t)(levels32[i] >> 24);
    over_surface(state, kBytes,
                 [&] { Raster_ImageBlend16(bits(image), 0, 0, W, H, bits565(source), 0, 0, W, W, plane.data()); });
}
BENCHMARK(BM_ImageBlend16)->Arg(0)->Arg(2)->Arg(3);

// QPainter drawing an image with alpha onto the same surface image.
void BM_ImageBlendQPainter(benchmark::State &state)
{
    app();
    QImage image = surface_image();
    std::vector<uint32_t> levels = image_source((int)state.range(0));
    QImage source(W, H, QImage::Format_ARGB32);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint32_t v = levels[(size_t)y * W + x];
            source.setPixel(x, y, (255 - (v >> 24)) << 24 | (v & 0xFFFFFF));
        }
    source = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    over_surface(state, kBytes, [&] { painter.drawImage(0, 0, source); });
}
BENCHMARK(BM_ImageBlendQPainter)->Arg(0)->Arg(2)->Arg(3);

class BenchPane : public CHostDisplayBase {
public:
    QWidget *PaneWidget() override { return nullptr; }
    bool ScrollerActive() const override { return true; }
    void MarkDirty(const Rect &) override {}
    void QueueDirty(const Rect &) override {}
    bool PaintHeld() const override { return false; }
    void PaintQueued() override {}
    void GetCanvasExtent(int32_t *w, int32_t *h) override { *w = *h = 0; }
    void GetCanvasSize(int32_t *w, int32_t *h) override { *w = *h = 0; }
};

// DejaVu Sans at 16 pixels, made through the display's create-font entry
// (the surface made for measuring) or as a QFont.
DisplayFont display_font(CHostDisplayBase *pane)
{
    app();
    static const FontList *fonts = InitEngineFonts(QStringLiteral("DejaVu Sans"));
    PageSurface()->Release();
    PageSurface()->Create(nullptr, 64, 64);
    return HostDisplay_CreateFont(pane, (void *)fonts->general, 16, nullptr, nullptr);
}

QFont qt_font()
{
    app();
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(16);
    return font;
}

const char kText[] = "The quick brown fox jumps over the lazy dog, 0123456789.";

// Single characters of a text, as a page's runs ask for them.
void BM_MeasureCharsGlyphCache(benchmark::State &state)
{
    BenchPane pane;
    DisplayFont font = display_font(&pane);
    int64_t sum = 0;
    for (auto _ : state)
        for (const char *p = kText; *p; p++)
            sum += HostDisplay_MeasureText(&pane, font, p, 1);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * (int64_t)(sizeof kText - 1));
}
BENCHMARK(BM_MeasureCharsGlyphCache);

void BM_MeasureCharsQFontMetrics(benchmark::State &state)
{
    QImage image(64, 64, QImage::Format_RGB32);
    QFontMetrics metrics(qt_font(), &image);
    int64_t sum = 0;
    for (auto _ : state)
        for (const char *p = kText; *p; p++)
            sum += metrics.horizontalAdvance(QString::fromUtf8(p, 1));
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * (int64_t)(sizeof kText - 1));
}
BENCHMARK(BM_MeasureCharsQFontMetrics);

// Whole words (longer than the cache keeps) through the display entry.
void BM_MeasureWordsDisplay(benchmark::State &state)
{
    BenchPane pane;
    DisplayFont font = display_font(&pane);
    int64_t sum = 0;
    for (auto _ : state)
        sum += HostDisplay_MeasureText(&pane, font, kText, (int32_t)(sizeof kText - 1));
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_MeasureWordsDisplay);

void BM_MeasureWordsQFontMetrics(benchmark::State &state)
{
    QImage image(64, 64, QImage::Format_RGB32);
    QFontMetrics metrics(qt_font(), &image);
    int64_t sum = 0;
    for (auto _ : state)
        sum += metrics.horizontalAdvance(QString::fromUtf8(kText, (int)(sizeof kText - 1)));
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_MeasureWordsQFontMetrics);

}  // namespace
