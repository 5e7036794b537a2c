// pane_fixture.h: a shown page canvas on the fake clock with a recording
// engine, for the canvas and scroller tests.
#pragma once

#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "engine/layout/hit_links.h"
#include "shell/host/page_pane.h"
#include "shell/test_app.h"
#include "tests/shell/host/qt_wait.h"

// Records what the scroller asks of the engine; the document is a plain
// area of the given size.
struct RecordingEngine : PaneEngine {
    int32_t doc_w = 0, doc_h = 0;
    int32_t scroll_x = 0, scroll_y = 0;
    uint32_t paint_cost_ms = 0;
    std::vector<QRect> painted;
    int wakes = 0, redisplays = 0;
    void ContentSize(int32_t *w, int32_t *h) override { *w = doc_w, *h = doc_h; }
    void EngineScroll(int32_t *x, int32_t *y) override { *x = scroll_x, *y = scroll_y; }
    void ScrollFrameBy(int32_t dx, int32_t dy, int) override
    {
        // Within the document less the surface, as a viewport keeps it.
        CPageSurface *s = PageSurface();
        scroll_x = std::clamp<int64_t>((int64_t)scroll_x + dx, 0, std::max(0, doc_w - s->Width()));
        scroll_y = std::clamp<int64_t>((int64_t)scroll_y + dy, 0, std::max(0, doc_h - s->Height()));
    }
    void Paint(void *, const int32_t *r) override
    {
        painted.push_back(QRect(QPoint(r[0], r[1]), QPoint(r[2] - 1, r[3] - 1)));
        PaneClock_Pass(paint_cost_ms);
    }
    // Tab moves: the directions asked, and the rectangle the focused item
    // has then (canvas coordinates).
    std::vector<int32_t> navigated;
    QRect focus_rect;
    bool NavigateFocus(int32_t direction, QRect *focus) override
    {
        navigated.push_back(direction);
        *focus = focus_rect;
        return true;
    }
    // Whether an item of the page has the focus.
    bool focused_item = false;
    bool HasFocusedItem() override { return focused_item; }
    // The scrollers bound to the engine, in order (null: unbound).
    std::vector<CPaneScroller *> bindings;
    int BindScroller(CPaneScroller *scroller) override
    {
        bindings.push_back(scroller);
        return 1;
    }
    void Wake() override { wakes++; }
    void Redisplay() override { redisplays++; }
    PageInputTarget Target() override { return PageInputTarget{nullptr, nullptr, nullptr, nullptr}; }
    // A document under every point, with nothing in it.
    bool HitTest(QPoint, HitRecord *hit) override
    {
        std::memset(hit, 0, sizeof *hit);
        return true;
    }
};

class PaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        PaneClock_SetFake(true);
        PaneInput_SetObserver([](void *c, const PaneInput &e, bool) { static_cast<PaneTest *>(c)->events.push_back(e); },
                              this);
    }
    void TearDown() override
    {
        PaneInput_SetObserver(nullptr, nullptr);
        delete pane;
        PaneClock_SetFake(false);
        Pane_FreeZoomBuffer();
        PageSurface_Free();
    }
    // A shown pane of w x h at 96 DPI with a virtual canvas (or -1), in a
    // frame's tab when one is given.
    void Open(int w, int h, int canvas_w = -1, int canvas_h = -1, CHostFrame *frame = nullptr)
    {
        pane = new CPane(frame);
        pane->SetVirtualCanvas(canvas_w, canvas_h);
        pane->resize(w, h);
        pane->Scroller().SetDpi(96, 96);
        engine = new RecordingEngine;
        engine->doc_w = w;
        engine->doc_h = h;
        ASSERT_TRUE(pane->AttachEngine(engine));
        pane->Scroller().SetActive(true);
        pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane));
        engine->painted.clear();
        // Let the first paint and its timer pass.
        PaneClock_Advance(1000);
        engine->painted.clear();
        events.clear();
    }
    void Move(QPoint p, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent move(QEvent::MouseMove, p, pane->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, modifiers);
        QApplication::sendEvent(pane, &move);
    }
    std::vector<int32_t> Kinds() const
    {
        std::vector<int32_t> kinds;
        for (const PaneInput &e : events)
            kinds.push_back(e.kind);
        return kinds;
    }
    // The kinds and keys (or characters) that reached the page.
    std::vector<std::pair<int32_t, int32_t>> Keys() const
    {
        std::vector<std::pair<int32_t, int32_t>> keys;
        for (const PaneInput &e : events)
            keys.push_back({e.kind, e.key});
        return keys;
    }
    CPane *pane = nullptr;
    RecordingEngine *engine = nullptr;
    std::vector<PaneInput> events;
};
