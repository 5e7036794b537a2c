// Pen moves routed through the widget toolkit.
//
// PenMove: Widget_PenMove over a window whose root view holds five nested
// frame views, each with 40 controls (200 in all), along a path that
// crosses controls of every level and the empty page between them (hover
// enter and leave included; the page input is a stand-in that does
// nothing, the controls' slots answer 0 so no repaint runs); counter:
// moves per second. QtChildAt: QWidget::childAt on the same tree built of
// QWidgets (five nested children, 40 leaves each), same points; counter:
// look-ups per second.
#include <QApplication>
#include <QWidget>

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/widgets/view.h"
#include "engine/widgets/widgets.h"
#include "support/display_host.h"

#include "bench_host.h"

namespace {

constexpr int kLevels = 5;
constexpr int kPerLevel = 40;   // 200 controls
constexpr int kSize = 1000;     // the root's width and height
constexpr int kInset = 60;      // each nested view lies this far inside its parent
constexpr int kControlWidth = 20, kControlHeight = 10;
constexpr int kPathPoints = 4096;

BenchHost host("widget_events_bench", 256 << 20, false);

// Control i of a level at (x, y) relative to its view: a row along the top
// band and a column along the left band, outside the nested view.
void ControlAt(int i, int *x, int *y)
{
    if (i < kPerLevel / 2) {
        *x = 2 + i * (kControlWidth + 2);
        *y = 5;
    } else {
        *x = 5;
        *y = 20 + (i - kPerLevel / 2) * (kControlHeight + 2);
    }
}

// The points the pen visits: the centre of each control in turn (every
// level), each followed by a point of empty page inside the deepest view.
std::vector<QPoint> Path()
{
    std::vector<QPoint> points;
    for (int i = 0; (int)points.size() < kPathPoints; i++) {
        int level = 1 + i % kLevels, index = (i / kLevels) % kPerLevel, x, y;
        ControlAt(index, &x, &y);
        points.push_back(QPoint(level * kInset + x + kControlWidth / 2, level * kInset + y + kControlHeight / 2));
        points.push_back(QPoint(kSize / 2 + i % 50, kSize / 2 + i % 40));
    }
    return points;
}

void no_key(const PageTarget *, uint32_t, uint32_t, uint32_t, int32_t) {}
void no_move(const PageTarget *, int32_t, int32_t, uint32_t, int32_t) {}
void no_pen(const PageTarget *, int32_t, int32_t, int32_t, uint32_t, uint32_t, int32_t) {}
void no_wheel(const PageTarget *, int32_t, int32_t, uint32_t, uint32_t, uint32_t, int32_t) {}
void no_pointer8(const PageTarget *, int32_t, int32_t, int32_t, uint32_t, int32_t) {}
const WidgetPageInput kNoPage = {no_key, no_key, no_move, no_move, no_pen, no_pen, no_wheel, no_pen, no_pointer8, no_pen};

int answer_zero(WidgetHandle, void *) { return 0; }

void PenMove(benchmark::State &state)
{
    if (!host.ready) {
        state.SkipWithError("no engine");
        return;
    }
    RecordingDisplayHost display_host;
    display_host.view_width = display_host.view_height = kSize;
    display_host.clip = {0, 0, kSize, kSize};
    WidgetSystem system;
    WidgetSystem *slot = &system;
    std::unique_ptr<EngineContext> engine(new EngineContext());
    std::unique_ptr<BrowserWindow> window(new BrowserWindow());
    std::unique_ptr<DocumentFrame> frames[kLevels + 1];
    if (WidgetSystem_Init(&system, engine.get(), &slot) != 1) {
        state.SkipWithError("no widget system");
        return;
    }
    Display_Init(&system.displays[0], &system.plugin_displays[0], &display_host.array, &display_host.plugin_array);
    system.host_arrays[0] = &display_host.array;
    WidgetMethods slots{};
    for (int kind = 0; kind < WIDGET_EVENT_KINDS; kind++)
        slots.event[kind] = answer_zero;
    WidgetClass_SetMethods(system.classes[CLASS_VIEW], &slots);
    WidgetClass_SetMethods(system.classes[CLASS_BUTTON], &slots);
    auto *owner = (WindowView *)Heap_Alloc((int64_t)sizeof(WindowView));
    if (!owner || WindowView_Init(owner, engine.get(), window.get()) != 1) {
        state.SkipWithError("no window view");
        return;
    }
    WidgetHandle root = RootView_Create(owner, 0x5000, 0);
    window->window_view = owner;
    for (auto &f : frames) {
        f.reset(new DocumentFrame());
        f->window = window.get();
    }
    window->top_frame = frames[0].get();
    frames[0]->view_context = root;
    std::vector<WidgetHandle> made;
    WidgetHandle parent = root;
    for (int level = 0; level <= kLevels; level++) {
        if (level > 0) {
            WidgetHandle view = Widget_Create(owner, CLASS_VIEW);
            auto *w = (Widget *)Heap_Lock(view);
            Rect at = ((Widget *)Heap_Lock(parent))->rect;
            Heap_Unlock(parent);
            w->parent = parent;
            w->page_target = {PAGE_TARGET_FRAME, nullptr, nullptr, frames[level].get(), nullptr, 0, 0, 0};
            ((ViewData *)(w + 1))->kind = VIEW_FRAME;
            ((ViewData *)(w + 1))->root = root;
            void (*show)(WidgetHandle, int) = w->widget_class->methods.show;
            Heap_Unlock(view);
            (void)View_AddChild(parent, view);
            Rect r = {at.x + kInset, at.y + kInset, at.width - 2 * kInset, at.height - 2 * kInset};
            View_SetRect(view, &r);
            show(view, 1);
            frames[level]->view_context = view;
            made.push_back(view);
            parent = view;
        }
        if (level == 0)
            continue;
        for (int i = 0; i < kPerLevel; i++) {
            WidgetHandle c = Widget_Create(owner, CLASS_BUTTON);
            int x, y;
            ControlAt(i, &x, &y);
            auto *w = (Widget *)Heap_Lock(c);
            w->parent = parent;
            w->rect = w->content = {x, y, kControlWidth, kControlHeight};
            w->flags |= WIDGET_VISIBLE;
            Heap_Unlock(c);
            (void)View_AddChild(parent, c);
            made.push_back(c);
        }
    }
    WidgetEvent_SetPageInput(&kNoPage);
    PageTarget target{};
    target.kind = PAGE_TARGET_WINDOW;
    target.window = window.get();
    std::vector<QPoint> path = Path();
    int64_t moves = 0, on_controls = 0;
    for (auto _ : state) {
        for (const QPoint &p : path) {
            (void)Widget_PenMove(&target, p.x(), p.y(), 0, 0);
            on_controls += owner->hover != nullptr;
        }
        moves += (int64_t)path.size();
    }
    state.counters["moves_per_s"] = benchmark::Counter((double)moves, benchmark::Counter::kIsRate);
    state.counters["on_controls"] = (double)on_controls / (double)(moves ? moves : 1);
    WidgetEvent_SetPageInput(nullptr);
    owner->hover = nullptr;
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        Widget_Destroy(*it);
    Widget_Destroy(root);
    WindowView_Free(&owner);
    WidgetSystem_FreeClasses(&system);
}
BENCHMARK(PenMove)->Unit(benchmark::kMillisecond);

void QtChildAt(benchmark::State &state)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "widget_events_bench";
    char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    (void)app;
    QWidget root;
    root.resize(kSize, kSize);
    QWidget *parent = &root;
    for (int level = 1; level <= kLevels; level++) {
        auto *view = new QWidget(parent);
        view->setGeometry(kInset, kInset, parent->width() - 2 * kInset, parent->height() - 2 * kInset);
        for (int i = 0; i < kPerLevel; i++) {
            int x, y;
            ControlAt(i, &x, &y);
            (new QWidget(view))->setGeometry(x, y, kControlWidth, kControlHeight);
        }
        parent = view;
    }
    root.show();
    std::vector<QPoint> path = Path();
    int64_t lookups = 0, on_controls = 0;
    for (auto _ : state) {
        for (const QPoint &p : path) {
            QWidget *hit = root.childAt(p);
            on_controls += hit && hit->children().isEmpty();
            benchmark::DoNotOptimize(hit);
        }
        lookups += (int64_t)path.size();
    }
    state.counters["lookups_per_s"] = benchmark::Counter((double)lookups, benchmark::Counter::kIsRate);
    state.counters["on_controls"] = (double)on_controls / (double)(lookups ? lookups : 1);
}
BENCHMARK(QtChildAt)->Unit(benchmark::kMillisecond);

}  // namespace
