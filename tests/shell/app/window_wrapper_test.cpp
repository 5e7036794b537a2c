// window_wrapper_test.cpp: binding objects to widgets, event dispatch to
// the handlers and passing events on, the band container, thread objects.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "shell/test_app.h"
#include "port/messages.h"
#include "shell/app/window_wrapper.h"
#include "shell/host/page_input.h"

namespace {

class WrapperTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestApp(); }
};

// Records its handler calls; swallows key-downs when told to.
class Recorder : public CWindowWrapper {
public:
    ~Recorder() override { Destroy(); }
    void OnKeyDown(uint32_t key, uint16_t repeat, uint16_t flags) override
    {
        log.push_back("down " + std::to_string(key));
        if (!swallow_keys)
            CWindowWrapper::OnKeyDown(key, repeat, flags);
    }
    void OnChar(uint32_t c, uint16_t repeat, uint16_t flags) override
    {
        log.push_back("char " + std::to_string(c));
        if (!swallow_keys)
            CWindowWrapper::OnChar(c, repeat, flags);
    }
    void OnMouseWheel(int keys, int delta, int x, int y) override
    {
        log.push_back("wheel " + std::to_string(delta));
        CWindowWrapper::OnMouseWheel(keys, delta, x, y);
    }
    void OnSize(uint32_t type, int w, int h) override
    {
        log.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
        CWindowWrapper::OnSize(type, w, h);
    }
    void OnShow(bool shown, uint32_t) override { log.push_back(shown ? "show" : "hide"); }
    bool OnCommand(WPARAM w, LPARAM) override
    {
        log.push_back("command " + std::to_string(w));
        return true;
    }
    void OnDestroy() override
    {
        log.push_back(std::string("destroy, widget ") + (alive ? "alive" : "gone"));
        CWindowWrapper::OnDestroy();
    }
    std::vector<std::string> log;
    bool swallow_keys = false;
    QPointer<QWidget> alive;
};

// A wheel event as the platform delivers it.
void wheel(QWidget *w, int delta)
{
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

TEST_F(WrapperTest, AttachOnceAndDetachRestores)
{
    // Wrappers delete their widgets when they die: the widget is made last.
    Recorder first, second;
    auto *line = new QLineEdit;
    QLineEdit &edit = *line;
    ASSERT_TRUE(first.Attach(&edit));
    EXPECT_FALSE(first.Attach(&edit));
    EXPECT_FALSE(second.Attach(&edit));   // held by the first
    EXPECT_FALSE(second.Attach(nullptr));
    EXPECT_EQ(&first, CWindowWrapperBase::FromWindow(&edit));
    // Keys pass through the handlers to the line edit.
    QTest::keyClicks(&edit, "ab");
    EXPECT_EQ("ab", edit.text().toStdString());
    EXPECT_EQ((std::vector<std::string>{"down 65", "char 97", "down 66", "char 98"}), first.log);
    EXPECT_TRUE(second.log.empty());
    // Swallowed: the widget no longer sees them.
    first.swallow_keys = true;
    QTest::keyClicks(&edit, "c");
    EXPECT_EQ("ab", edit.text().toStdString());
    // Detached: the widget handles its events alone again and still exists.
    first.log.clear();
    ASSERT_TRUE(first.Detach());
    EXPECT_FALSE(first.Detach());
    QTest::keyClicks(&edit, "d");
    EXPECT_EQ("abd", edit.text().toStdString());
    EXPECT_TRUE(first.log.empty());
    EXPECT_EQ(nullptr, CWindowWrapperBase::FromWindow(&edit));
    EXPECT_TRUE(second.Attach(&edit));
}

TEST_F(WrapperTest, MessagesReachTheHandlers)
{
    Recorder r;
    QWidget &widget = *new QWidget;
    ASSERT_TRUE(r.Attach(&widget));
    wheel(&widget, -120);
    wheel(&widget, 240);
    EXPECT_EQ(0, SendMessage(&widget, WM_COMMAND, 32771, 0));
    EXPECT_EQ((std::vector<std::string>{"wheel -120", "wheel 240", "command 32771"}), r.log);
    // A hide with a resize: hidden first, the size when shown again, then shown.
    widget.show();
    r.log.clear();
    widget.hide();
    widget.resize(120, 80);
    widget.show();
    EXPECT_EQ((std::vector<std::string>{"hide", "size 120x80", "show"}), r.log);
}

// The widget's own handling (what a message is passed on to) records wheels.
class WheelWidget : public QWidget {
public:
    std::vector<int> deltas;

protected:
    void wheelEvent(QWheelEvent *event) override { deltas.push_back(event->angleDelta().y()); }
};

TEST_F(WrapperTest, NegativeWheelDeltaPassesOnNegative)
{
    Recorder r;
    auto *widget = new WheelWidget;
    ASSERT_TRUE(r.Attach(widget));
    wheel(widget, -360);
    EXPECT_EQ((std::vector<std::string>{"wheel -360"}), r.log);
    EXPECT_EQ((std::vector<int>{-360}), widget->deltas);
}

TEST_F(WrapperTest, DestroyingTheObjectDestroysTheWidgetAfterOnDestroy)
{
    QPointer<QWidget> widget = new QWidget;
    {
        Recorder r;
        r.alive = widget;
        ASSERT_TRUE(r.Attach(widget));
    }
    EXPECT_TRUE(widget.isNull());
    // A widget deleted behind the object's back: the object hears of it and unbinds.
    Recorder r;
    QPointer<QWidget> w = new QWidget;
    r.alive = w;
    ASSERT_TRUE(r.Attach(w));
    QWidget *address = w.data();
    delete address;
    ASSERT_EQ(1u, r.log.size());
    EXPECT_EQ(0u, r.log[0].find("destroy"));
    EXPECT_EQ(nullptr, r.Window());
    EXPECT_EQ(nullptr, CWindowWrapperBase::FromWindow(address));
}

TEST_F(WrapperTest, OnDestroyRunsWhileTheWidgetExists)
{
    QPointer<QWidget> widget = new QWidget;
    std::vector<std::string> log;
    {
        Recorder r;
        r.alive = widget;
        ASSERT_TRUE(r.Attach(widget));
        r.Destroy();
        log = r.log;
        EXPECT_EQ(nullptr, r.Window());
    }
    EXPECT_TRUE(widget.isNull());
    EXPECT_EQ((std::vector<std::string>{"destroy, widget alive"}), log);
}

TEST_F(WrapperTest, RebarDestroysItsBandsLastFirst)
{
    QWidget frame;
    std::vector<std::string> order;
    {
        CRebarWindow rebar;
        ASSERT_TRUE(rebar.Create(&frame));
        EXPECT_FALSE(rebar.Create(&frame));
        for (const char *name : {"first", "second", "third"}) {
            auto *band = new QWidget;
            band->setObjectName(name);
            QObject::connect(band, &QObject::destroyed, [&order, name] { order.push_back(name); });
            ASSERT_TRUE(rebar.InsertBand(band));
        }
        EXPECT_EQ(3, rebar.BandCount());
        EXPECT_EQ(1, SendMessage(rebar.Window(), WM_PAINT, 0, 0));
    }
    EXPECT_EQ((std::vector<std::string>{"third", "second", "first"}), order);
    EXPECT_TRUE(frame.findChildren<QWidget *>().isEmpty());
}

class Worker : public CThreadWrapper {
public:
    ~Worker() override { Stop(); }
    std::atomic<bool> started{false}, exited{false};
    bool wait_for_stop = false;

protected:
    uint32_t Run(uintptr_t parameter) override
    {
        started = true;
        while (wait_for_stop && !StopRequested())
            std::this_thread::yield();
        return (uint32_t)parameter;
    }
    void OnExit() override { exited = true; }
};

TEST_F(WrapperTest, ThreadsStartOnceAndStopWhenDestroyed)
{
    Worker once;
    ASSERT_TRUE(once.Start(7));
    EXPECT_FALSE(once.Start(8));
    once.Stop();   // waits for the end
    EXPECT_FALSE(once.Running());
    EXPECT_TRUE(once.exited);
    EXPECT_EQ(7u, once.ExitCode());
    EXPECT_FALSE(once.Start(9));   // also after the thread ended

    // Destroyed while inside Run: the thread is asked to stop and joined
    // (AddressSanitizer would see it run on in freed memory otherwise).
    auto *busy = new Worker;
    busy->wait_for_stop = true;
    ASSERT_TRUE(busy->Start(1));
    while (!busy->started)
        std::this_thread::yield();
    EXPECT_TRUE(busy->Running());
    EXPECT_FALSE(busy->exited);
    delete busy;
}

}  // namespace
