/*
 * Writes one time stamp to standard error for the first paint of the page area after the loads
 * end. StartTrace_LoadsEnded() sets a PaintWatch on the area once per process and asks for a
 * repaint; the watch sees that paint, queues the stamp for the event loop and retires.
 */
#include "shell/app/start_trace.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool traced = false;

class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget *area) : QObject(area) { area->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !traced) {
            traced = true;
            // Stamped after the paint event has been handled and flushed.
            QTimer::singleShot(0, [] {
                timespec now = {};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::fprintf(stderr, "qv-trace first-paint %lld\n",
                             (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
                std::fflush(stderr);
            });
            watched->removeEventFilter(this);
            // Deletion is deferred because the watch's own eventFilter() is still running.
            deleteLater();
        }
        return false;
    }
};

}  // namespace

bool StartTrace_Enabled()
{
    static const bool enabled = [] {
        const char *value = std::getenv("QV_TRACE_FIRST_PAINT");
        return value && *value && std::strcmp(value, "0") != 0;
    }();
    return enabled;
}

void StartTrace_LoadsEnded(QWidget *page_area)
{
    static bool watching = false;
    if (!page_area || watching || !StartTrace_Enabled())
        return;
    watching = true;
    // The area owns the watch as its QObject parent.
    new PaintWatch(page_area);
    page_area->update();
}
