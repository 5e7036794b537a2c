// thumbnail_bench.cpp: writing a bookmark picture: WriteThumbnailPng of a
// 480 x 536 capture scaled to 188 x 168 (the 192-dpi picture), beside
// ImageMagick's convert -sample 188x168! png24: of the same image in the
// same run (a whole process: start, decoding the source and encoding;
// reported as manual time measured around the process).
#include "shell/features/thumbnail_writer.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

QApplication *App()
{
    static int argc = 1;
    static char name[] = "thumbnail_bench";
    static char *argv[] = {name, nullptr};
    if (!qApp) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
    return qobject_cast<QApplication *>(qApp);
}

// A page-like capture: bands of colour and lines of marks, saved once as PNG for
// ImageMagick.
struct Capture {
    Capture() : image(480, 536, QImage::Format_RGB32)
    {
        image.fill(Qt::white);
        QPainter p(&image);
        for (int y = 0; y < 536; y += 24) {
            p.fillRect(0, y, 480, 12, QColor::fromHsv((y * 7) % 360, 80, 240));
            for (int x = 8; x < 472; x += 9)   // words of a line of text: small dark marks
                p.fillRect(x, y + 14, 3 + (x * 13 + y) % 5, 7, QColor(20, 20, 20 + (x % 60)));
        }
        p.end();
        source = dir.path() + "/capture.png";
        image.save(source);
    }
    QTemporaryDir dir;
    QImage image;
    QString source;
};

Capture &TheCapture()
{
    static Capture capture;
    return capture;
}

void BM_WriteThumbnailPng(benchmark::State &state)
{
    App();
    Capture &c = TheCapture();
    QPainter painter(&c.image);
    const QString out = c.dir.path() + "/picture.vbt";
    for (auto _ : state)
        if (WriteThumbnailPng(out, 188, 168, &painter, 480, 536) != 1)
            state.SkipWithError("the picture was not written");
}
BENCHMARK(BM_WriteThumbnailPng)->Unit(benchmark::kMillisecond);

void BM_ImageMagickSample(benchmark::State &state)
{
    Capture &c = TheCapture();
    const std::string command = "convert '" + QFile::encodeName(c.source).toStdString() +
                                "' -sample '188x168!' png24:'" + QFile::encodeName(c.dir.path()).toStdString() +
                                "/im.png'";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("convert failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_ImageMagickSample)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
