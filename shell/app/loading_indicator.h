// loading_indicator.h: the loading animation over the Go button (or the
// page's corner) and the download animation in the middle of the page.
//
// Both are drawn from a QTimer on the user-interface thread, the only
// thread Qt paints widgets on: the loading pictures advance every 100 ms
// (1 to 20, then 7 to 20 over and over; picture 0 is the still picture
// before the first step), the download pictures every 200 ms (0 to 5).
// Stopping is immediate: there is no painting thread to wait for.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

class CMainFrame;

// Tests step the animations by hand: with this on, the timers do not run.
void LoadingIndicator_UseManualClock(bool manual);

class CLoadingAnimation : public QWidget {
public:
    explicit CLoadingAnimation(CMainFrame *frame);
    // Places the window over the Go button when the address bar shows,
    // else at the active canvas's corner; moves it only when that changes.
    void Reposition();
    void Start();
    void Stop();
    // One step of the animation.
    void Step();

    int FrameIndex() const { return frame_index_; }
    bool OverGoButton() const { return over_go_; }
    QPoint IconPos() const { return QPoint(icon_x_, icon_y_); }
    bool Pressed() const { return pressed_; }
    bool Inside() const { return inside_; }
    bool Running() const { return keep_running_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool InClient(const QPoint &p) const;

    CMainFrame *frame_;
    QTimer timer_;
    QImage strip_;
    int frame_index_ = 0;
    int next_index_ = 1;
    bool over_go_ = false;
    int icon_x_ = 0, icon_y_ = 0;
    bool pressed_ = false;
    bool inside_ = false;
    bool keep_running_ = false;
};

class CDownloadAnimationWnd : public QWidget {
public:
    CDownloadAnimationWnd(CMainFrame *frame, QWidget *canvas);
    // Centres the window on the canvas, measuring its text.
    void Reposition();
    void Step();
    int FrameIndex() const { return frame_index_; }
    QSize WantedSize() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int Margin() const;

    CMainFrame *frame_;
    QTimer timer_;
    QImage strip_;
    int frame_index_ = 0;
    int next_index_ = 0;
};
