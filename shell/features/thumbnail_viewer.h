// thumbnail_viewer.h: the picture ring window of the visual bookmark page.
//
// CImageListView keeps the item list; CThumbnailViewer lays the items out on
// the ring (thumbnail_viewer_ring.h), draws them into a back buffer and moves
// them. A move runs on an animation thread that only composes frames into
// the back buffer under the frame lock and posts a message; the window's
// own thread paints the back buffer and does everything else (captions,
// picture loading, notifications). Caption strips and the counter are
// rendered on the window's thread and only copied by the animation thread.
#pragma once

#include <QImage>
#include <QMutex>
#include <QPoint>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/app/skin_scroll_bar.h"
#include "shell/app/window_wrapper.h"
#include "shell/features/thumbnail_viewer_ring.h"

enum : uint32_t {
    TV_NOTIFY_TAP = WM_USER + 200,
    TV_NOTIFY_DOUBLE_TAP = WM_USER + 201,
    TV_NOTIFY_HOLD = WM_USER + 202,
    TV_NOTIFY_FOCUS = WM_USER + 204,
    TV_NOTIFY_ENTER = WM_USER + 205,
    TV_MSG_FRAME = WM_USER + 210,      // the animation thread composed a frame
    TV_MSG_STEP = WM_USER + 211,       // the ring advanced by one step
    TV_MSG_ENDED = WM_USER + 212,      // the animation thread ended
    TV_TIMER_TAP = 1,
    TV_TIMER_MARQUEE = 2,
    TV_TIMER_LOAD = 5,
    TV_PICTURE_LIMIT = 2048,           // largest picture side read from a file
    TV_CACHED_NEIGHBOURS = 24,
    TV_TRANSPARENT = 0xFFFF0000u,      // pure red: the skins' transparent colour
    TV_VK_RETURN = 0x0D,
    TV_VK_LEFT = 0x25,
    TV_VK_UP = 0x26,
    TV_VK_RIGHT = 0x27,
    TV_VK_DOWN = 0x28,
};

class CThumbnailViewer;

class CImageListItem {
public:
    virtual ~CImageListItem() = default;
    virtual void Init(int kind, CThumbnailViewer *owner, const QString &picturePath);
    // Draws into `target` scaled to the rectangle; placeholders draw nothing.
    virtual void DrawScaled(QImage *target, int x, int y, int width, int height) const;
    virtual void Draw(QImage *target, int x, int y) const;

    int kind = RING_ITEM_PLACEHOLDER;
    QString picturePath;
    QString title, secondLine;
    void *node = nullptr;
    QImage cached;               // the picture at the item size, once loaded
    CThumbnailViewer *owner = nullptr;
};

class CImageListView : public CWindowWrapper {
public:
    ~CImageListView() override;
    // Makes the child widget of `parent` and attaches to it.
    virtual bool Create(int x, int y, int width, int height, QWidget *parent);
    virtual void InsertItem(CImageListItem *item);     // appended; the list owns it
    // Exchanges the items at two list indexes; false when either is not in the list.
    virtual bool SwapItems(int first, int second);
    // Takes the item at `from` out and puts it back at index `to` (counted
    // in the list without it); false when either is not in the list.
    virtual bool MoveItem(int from, int to);
    // Takes the item out of the list and hands it to the caller (null
    // when the index is not in the list).
    virtual std::unique_ptr<CImageListItem> RemoveItem(int index);
    virtual void RemoveAllItems();
    int ItemCount() const { return (int)items_.size(); }
    CImageListItem *Item(int index) const;

protected:
    std::vector<CImageListItem *> items_;
};

class CThumbnailViewer : public CImageListView {
public:
    CThumbnailViewer();
    ~CThumbnailViewer() override;

    bool Create(int x, int y, int width, int height, QWidget *parent) override;
    bool AddItem(int kind, const QString &picturePath, const QString &title, const QString &secondLine, void *node);
    // The list changes keep the focused item in focus (the item that takes
    // a removed focused item's place otherwise) and the ring padded. Only
    // real items move; the padding follows them. The viewer's RemoveItem
    // deletes the item and hands nothing back.
    bool SwapItems(int first, int second) override;
    bool MoveItem(int from, int to) override;
    std::unique_ptr<CImageListItem> RemoveItem(int index) override;
    void RemoveAllItems() override;
    void SetItems(int focusIndex);
    void Relayout();
    int ItemWidth() const { return geometry_.itemWidth; }
    int ItemHeight() const { return geometry_.itemHeight; }
    void SetDpi(int dpi) { dpi_ = dpi; }
    // The position bar beside the track (null before Create).
    CSkinScrollBar *PositionBar() const { return bar_; }

    // Skins: a file that cannot be read leaves the default (drawn) picture.
    void SetBackground(const QString &path);
    void SetArrowImages(const QString &up, const QString &down, const QString &upPressed, const QString &downPressed);
    void SetDefaultPictures(const QString &bookmarkImage, const QString &folderImage);
    const QImage &DefaultPicture(int kind) const { return kind == RING_ITEM_FOLDER ? folder_default_ : bookmark_default_; }

    bool StartAnimation(int steps, double initial, double acceleration, double maximum, bool stopAtRest,
                        bool allowPlaceholders);
    void StopAnimation();
    // True until the window's thread has handled the animation's end (its
    // counter, captions and position bar drawn for the resting item).
    bool Animating() const { return running_.load() || thread_.joinable(); }
    void Redraw(bool force);

    void OnTap(int x, int y);
    void OnDoubleTap(int x, int y);
    // Tap-and-hold (the platform's context-menu gesture) at a point: the
    // item there is reported with the point.
    void OnHold(int x, int y);
    QPoint HoldPoint() const { return hold_point_; }

    // The notifications (message, list index); the page's receiver.
    std::function<void(uint32_t message, int index)> onNotify;
    // The clock of the tap timing (milliseconds); tests set their own.
    std::function<int64_t()> clock;

    // The state tests look at.
    int FocusIndex() const;
    const RingGeometry &Geometry() const { return geometry_; }
    const CThumbnailRing &Ring() const { return ring_; }
    QImage Frame() const;             // a copy of the back buffer
    QString CounterText() const;
    int MarqueeOffset() const { return marquee_; }
    // Advances the caption marquee by one tick (timer 2's work).
    void MarqueeTick();
    int PendingSteps() const { return pending_.load(); }
    // True while the animation thread runs (its last frame may still wait
    // to be shown).
    bool ThreadRunning() const { return running_.load(); }
    // Frames composed whole at a whole step (captions-only redraws not counted).
    int FullFrames() const { return full_frames_; }
    // The nearest pictures are loaded (the loading timer has stopped).
    bool PicturesLoaded() const { return timer_load_ == 0; }
    // Composes every frame of one step in `direction` with the motion
    // values, without waiting between frames; the number of frames.
    int ComposeStep(int direction, double initial, double acceleration, double maximum);
    // The item under a point, at rest: its ring position, or -1.
    int HitTest(int x, int y) const;

    LRESULT WndProc(uint32_t message, WPARAM wparam, LPARAM lparam) override;
    void OnKeyDown(uint32_t key, uint16_t repeat, uint16_t flags) override;
    void OnKeyUp(uint32_t key, uint16_t repeat, uint16_t flags) override;
    void OnLButtonDown(uint32_t keys, int x, int y) override;
    void OnLButtonUp(uint32_t keys, int x, int y) override;
    void OnMouseMove(uint32_t keys, int x, int y) override;
    void OnSize(uint32_t type, int width, int height) override;
    void OnPaint() override;
    void OnTimer(uintptr_t id) override;
    void OnDestroy() override;

private:
    void animation_body(bool stopAtRest, bool allowPlaceholders);
    // Composes a frame of the ring at `sub` (0..7) of a step in `direction`
    // into the back buffer. The caller holds the frame lock.
    void compose(int direction, int sub, bool captions);
    void draw_captions();
    // Strips the padding, runs `change` on the real items, and sets the
    // items again with the item `keep` in focus (or index `fallback`).
    bool change_list(const std::function<bool()> &change, int fallback);
    // Renders the caption strips of the focused item, or of the item at
    // list index `index`.
    void render_captions();
    void render_captions(int index);
    void render_counter();
    void update_bar();
    void notify(uint32_t message, int index);
    void restart_loading();
    void load_tick();
    int64_t now() const;
    int real_count() const { return ring_.RealCount(); }

    int dpi_ = 96;
    CSkinScrollBar *bar_ = nullptr;   // a child of the window
    RingGeometry geometry_;
    CThumbnailRing ring_;                // guarded by frame_lock_ while a thread runs
    mutable QMutex frame_lock_;
    QImage back_, background_, background_scaled_;
    double motion_initial_ = 0, motion_acceleration_ = 0, motion_maximum_ = 1;
    QPoint pressed_, hold_point_;
    QImage bookmark_default_, folder_default_;
    QImage up_arrow_, down_arrow_, up_pressed_, down_pressed_;
    QRect up_rect_, down_rect_;
    QImage title_strip_, second_strip_, counter_image_;
    int title_width_ = 0, second_width_ = 0;
    QRect title_rect_, second_rect_, counter_rect_;
    int marquee_ = 0;
    int last_drawn_ = -1;
    QImage focus_full_;               // the focused item's picture at its own size
    CImageListItem *focus_full_item_ = nullptr;
    int full_frames_ = 0;
    int loading_ = -1;
    int unpadded_ = 0;

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> enabled_{true};
    std::atomic<int> pending_{0};
    std::mutex wake_lock_;
    std::condition_variable wake_;
    std::condition_variable stepped_;  // told after each step of the thread
    CTapTracker taps_;
    CRingDrag drag_;
    bool captured_ = false, dragged_ = false;
    int timer_tap_ = 0, timer_marquee_ = 0, timer_load_ = 0;
};
