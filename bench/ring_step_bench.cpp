// ring_step_bench.cpp: one full step of the picture ring at 480 x 536 and
// 96 dpi: every frame of the animation composed into the back buffer
// (background, counter, the pictures at their slot records), reported as
// frame time and frames per second, beside a plain QPainter::drawImage of
// the same 15 pictures per frame in the same run.
#include "shell/features/thumbnail_viewer.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

namespace {

QApplication *App()
{
    static int argc = 1;
    static char name[] = "ring_step_bench";
    static char *argv[] = {name, nullptr};
    if (!qApp) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
    return qobject_cast<QApplication *>(qApp);
}

QImage Picture(int i)
{
    QImage image(188, 168, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 24) % 360, 160, 200));
    QPainter p(&image);
    p.fillRect(20, 20, 80, 60, Qt::white);
    return image;
}

void BM_RingStep(benchmark::State &state)
{
    App();
    QTemporaryDir dir;
    QWidget parent;
    parent.resize(480, 536);
    CThumbnailViewer viewer;
    viewer.Create(0, 0, 480, 536, &parent);
    viewer.SetDefaultPictures(QString(), QString());
    for (int i = 0; i < 20; i++) {
        const QString path = dir.filePath(QStringLiteral("%1.vbt").arg(i));
        Picture(i).save(path, "PNG");
        viewer.AddItem(RING_ITEM_BOOKMARK, path, QStringLiteral("Page %1").arg(i), QString(), nullptr);
    }
    viewer.SetItems(0);
    for (int i = 0; i < 30 && !viewer.PicturesLoaded(); i++)
        QCoreApplication::processEvents();
    int64_t frames = 0;
    for (auto _ : state)
        frames += viewer.ComposeStep(1, 4.0, 1.0, 13);
    state.counters["frames_per_step"] = benchmark::Counter((double)frames / state.iterations());
    state.counters["frames_per_second"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RingStep)->Unit(benchmark::kMillisecond);

// The same number of frames, each a background copy and 15 plain
// drawImage calls of pictures scaled to the item size.
void BM_PlainDrawImage(benchmark::State &state)
{
    App();
    const RingGeometry g = ComputeRingGeometry(480, 536, 96);
    QImage background(480, 536, QImage::Format_RGB32);
    background.fill(Qt::darkBlue);
    std::vector<QImage> pictures;
    for (int i = 0; i < 15; i++)
        pictures.push_back(Picture(i).scaled(g.itemWidth, g.itemHeight));
    CRingMotion probe;
    probe.Start(4.0, 1.0, 13);
    int per_step = 0;
    while (!probe.Frame())
        per_step++;
    per_step++;
    int64_t frames = 0;
    for (auto _ : state) {
        for (int f = 0; f < per_step; f++) {
            QImage back = background.copy();
            QPainter p(&back);
            for (int i = 0; i < 15; i++) {
                const RingSlot &r = g.slots[i + 1][f % RING_SUBSTEPS];
                p.drawImage(r.Rect(), pictures[i]);
            }
            benchmark::DoNotOptimize(back.constBits());
            frames++;
        }
    }
    state.counters["frames_per_second"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainDrawImage)->Unit(benchmark::kMillisecond);

} // namespace
