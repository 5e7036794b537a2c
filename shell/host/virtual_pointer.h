// virtual_pointer.h: the virtual pointer floating over the page canvas.
//
// On a device worked without a pen the page can be pointed at with a small
// bitmap-shaped window that floats over the canvas. It is a frameless child
// of the pane that never takes the focus or the activation and lets every
// mouse event through; its shape is the pixels of its bitmap (353 the
// arrow, 354 the hand) that differ from the bitmap's top-right pixel, or a
// black square without a bitmap. A press is a pair of mouse events sent to
// the pane at the hot spot, never injected into the system. Slides in and
// out run as timer steps of a spring (the scroller's motion record), so the
// event loop goes on meanwhile.
//
// One pointer serves the whole program; it moves to the pane that turns
// pointer mode on.
#pragma once

#include <QImage>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "shell/host/pane_scroller.h"

enum : int {
    POINTER_BITMAP_ARROW = 353,
    POINTER_BITMAP_HAND = 354,
    // A slide ends after this many steps even when the spring has not
    // come to rest.
    POINTER_SLIDE_STEPS_MAX = 4000,
};

class CVirtualPointer : public QWidget {
public:
    explicit CVirtualPointer(QWidget *parent);

    // Sizes the pointer, places its hot spot at the centre of the parent
    // and loads the bitmap; false when it was made already.
    bool Create(QWidget *parent, int width, int height, int bitmap_id, int hot_x, int hot_y);
    bool Made() const { return made_; }
    // Loads (or drops) the bitmap and shapes the window to it.
    void SetShown(bool shown);
    bool IsShown() const { return shown_; }
    // A new image and hot spot, the hot spot kept where it is on the
    // screen; false when nothing changed or the pointer is not shown.
    bool SetImage(int bitmap_id, int hot_x, int hot_y);
    int BitmapId() const { return bitmap_id_; }
    QPoint HotSpot() const { return hot_; }
    // The hot spot in screen coordinates.
    QPoint ScreenPosition() const { return screen_; }
    // Moves the hot spot to a screen point; moves under 2 pixels on both
    // axes are ignored. True when it moved.
    bool MoveTo(QPoint screen);
    // Moves there, then presses and releases the left button at the point
    // on the pane (events sent to the pane, not to the system).
    void MoveAndPress(QPoint screen);
    // A mouse move at the hot spot, sent to the pane.
    void SendMove();
    // Hides the pointer and drops its bitmap.
    void HidePointer();
    const QImage &Image() const { return image_; }
    // Puts the hot spot at a screen point (no threshold, shown or not).
    void PlaceAt(QPoint screen);

    // Slides the pointer by `distance` pixels along x (negative: it starts
    // that far left and comes back; positive: it goes that far right), one
    // spring step per millisecond; `done` runs when it ends.
    void Slide(int distance, bool outward, std::function<void()> done);
    bool Sliding() const { return slide_.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void SlideStep();

    bool made_ = false, shown_ = false;
    int bitmap_id_ = POINTER_BITMAP_ARROW;
    QPoint hot_, screen_;
    QImage image_;
    QTimer slide_;
    MotionRecord motion_ = {};
    int slid_ = 0, slide_steps_ = 0, slide_target_ = 0;
    QPoint slide_home_;
    bool slide_out_ = false;
    std::function<void()> slide_done_;
};

// The window's shape for an image: its pixels that differ from the top-right
// pixel (empty for a null image).
QRegion VirtualPointer_Mask(const QImage &image);
// The side of the black square drawn without a bitmap.
int VirtualPointer_SquareSide(int dpi);
// The pointer's size along an axis of that resolution (its bitmap is
// stretched to it).
int VirtualPointer_Side(int dpi);
// The program's pointer (null until made), made as a child of `pane` the
// first time; it moves to another pane when asked for there.
CVirtualPointer *VirtualPointer_For(QWidget *pane);
CVirtualPointer *VirtualPointer_Get();
// The link search the flick's link stop uses: over the layers of the
// frame's box tree, in each block flow of a layer, the element boxes of
// block or cell role that do not float (lines are not entered) whose
// document corner lies inside the band (left and right edges exclusive,
// top and bottom inclusive); each one found narrows the band's right edge
// to its left, so the one nearest the band's left edge wins. True with its
// rectangle (document coordinates).
struct LayoutView;
bool LinkSearch_Find(LayoutView *view, const QRect &band, QRect *found);

// Where bitmaps come from (null: the resource library), for tests.
void VirtualPointer_SetBitmapSource(std::function<QImage(int id)> source);
