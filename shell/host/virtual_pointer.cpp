// virtual_pointer.cpp: the virtual pointer window.
#include "shell/host/virtual_pointer.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <cstdlib>

#include "engine/layout/box_tree.h"
#include "engine/layout/layout_geometry.h"
#include "resources/resources.h"

namespace {

// Shows a pointer image as a child widget of a pane, sends that pane made-up mouse events, slides
// the pointer sideways, and searches the layout tree for a block or cell inside a band. The pane
// owns the shared pointer as its Qt parent; the QPointer here turns null when the pane deletes it.
// Create must run before the image can change, and screen_, the hot spot's global position, is
// what moves, clicks and slides start from.
QPointer<CVirtualPointer> pointer;
std::function<QImage(int)> bitmap_source;

QImage load_bitmap(int id)
{
    return bitmap_source ? bitmap_source(id) : Resources_Bitmap(id);
}

}  // namespace

QRegion VirtualPointer_Mask(const QImage &image)
{
    QRegion region;
    if (image.isNull())
        return region;
    QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // The top right pixel gives the transparent colour. RGB32 has no alpha, so pixels compare by
    // colour alone.
    const QRgb key = rgb.pixel(rgb.width() - 1, 0);
    // Runs of pixels unlike the key colour, row by row.
    for (int y = 0; y < rgb.height(); y++) {
        const QRgb *row = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        int x = 0;
        while (x < rgb.width()) {
            while (x < rgb.width() && row[x] == key)
                x++;
            int start = x;
            while (x < rgb.width() && row[x] != key)
                x++;
            // A row of key, key, red, red, key adds a rectangle at x 2, two wide. The test drops
            // the empty run left when a row ends in key pixels.
            if (x > start)
                region += QRect(start, y, x - start, 1);
        }
    }
    return region;
}

int VirtualPointer_SquareSide(int dpi) { return (dpi * 100 + 48) / 96; }

// Adding half the divisor rounds to the nearest pixel: 110 dpi gives 2248 / 96 = 23, where plain
// division would give 22.
int VirtualPointer_Side(int dpi) { return (dpi * 20 + 48) / 96; }

CVirtualPointer::CVirtualPointer(QWidget *parent) : QWidget(parent)
{
    // Never the focus, never the activation, no mouse events of its own.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAutoFillBackground(false);
    hide();
    slide_.setInterval(1);
    connect(&slide_, &QTimer::timeout, this, [this] { SlideStep(); });
}

bool CVirtualPointer::Create(QWidget *parent, int width, int height, int bitmap_id, int hot_x, int hot_y)
{
    // Works once per pointer; a later call returns false and changes nothing.
    if (made_ || !parent)
        return false;
    if (parentWidget() != parent)
        setParent(parent);
    resize(width, height);
    bitmap_id_ = bitmap_id;
    hot_ = QPoint(hot_x, hot_y);
    made_ = true;
    PlaceAt(parent->mapToGlobal(parent->rect().center()));
    SetShown(true);
    return true;
}

void CVirtualPointer::PlaceAt(QPoint screen)
{
    screen_ = screen;
    // Puts the hot spot, not the corner, on the point: (50, 40) in the pane with hot spot (5, 3)
    // places the widget at (45, 37).
    if (QWidget *parent = parentWidget())
        move(parent->mapFromGlobal(screen) - hot_);
    raise();
}

// Loads or drops the image and mask; the widget's own visibility is left as it is.
void CVirtualPointer::SetShown(bool shown)
{
    if (shown == shown_)
        return;
    shown_ = shown;
    image_ = QImage();
    if (!shown) {
        clearMask();
        return;
    }
    QImage bitmap = load_bitmap(bitmap_id_);
    if (bitmap.isNull()) {
        clearMask();   // the black square, a rectangular window
    } else {
        // Fast scaling copies pixels without blending, so the key colour stays exact and the mask
        // built from the scaled image fits it.
        image_ = bitmap.scaled(size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        setMask(VirtualPointer_Mask(image_));
    }
    update();
}

bool CVirtualPointer::SetImage(int bitmap_id, int hot_x, int hot_y)
{
    if (!shown_ || (bitmap_id == bitmap_id_ && hot_ == QPoint(hot_x, hot_y)))
        return false;
    bitmap_id_ = bitmap_id;
    hot_ = QPoint(hot_x, hot_y);
    // SetShown ignores an unchanged state, so switching off and on is what loads the new bitmap.
    // PlaceAt follows because the hot spot may have moved.
    SetShown(false);
    SetShown(true);
    PlaceAt(screen_);
    return true;
}

bool CVirtualPointer::MoveTo(QPoint screen)
{
    if (!shown_)
        return false;
    QPoint d = screen - screen_;
    // Skips moves under two pixels on both axes: (1, 1) is ignored, (2, 0) is not. As screen_
    // stays put, small steps add up until one passes.
    if (std::abs(d.x()) < 2 && std::abs(d.y()) < 2)
        return false;
    PlaceAt(screen);
    return true;
}

void CVirtualPointer::SendMove()
{
    QWidget *pane = parentWidget();
    if (!pane)
        return;
    QPointF at = pane->mapFromGlobal(screen_);
    QMouseEvent move(QEvent::MouseMove, at, QPointF(screen_), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(pane, &move);
}

void CVirtualPointer::MoveAndPress(QPoint screen)
{
    (void)MoveTo(screen);
    // The press handler may delete the pane; the QPointer then turns null and the release is not
    // sent.
    QPointer<QWidget> pane = parentWidget();
    if (!pane)
        return;
    // Uses screen_, so after a move too small to take effect the click still lands where the
    // pointer stands.
    QPointF at = pane->mapFromGlobal(screen_);
    QMouseEvent press(QEvent::MouseButtonPress, at, QPointF(screen_), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane, &press);
    if (!pane)
        return;
    QMouseEvent release(QEvent::MouseButtonRelease, at, QPointF(screen_), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(pane, &release);
}

void CVirtualPointer::HidePointer()
{
    // Stopping the timer here means the slide's done callback is not run.
    slide_.stop();
    hide();
    SetShown(false);
}

void CVirtualPointer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (image_.isNull()) {
        int side = VirtualPointer_SquareSide(logicalDpiX());
        painter.fillRect(QRect(0, 0, side, side), Qt::black);
        return;
    }
    painter.drawImage(0, 0, image_);
}

// ---- Slides

void CVirtualPointer::Slide(int distance, bool outward, std::function<void()> done)
{
    // A slide already running is replaced, and its callback is dropped without a call.
    slide_.stop();
    slide_home_ = screen_;
    slide_out_ = outward;
    slide_done_ = std::move(done);
    // The spring pulls the displacement back to rest: coming in, the
    // pointer starts `distance` away; going out, it is pushed the distance
    // the other way and ends there.
    Motion_Init(&motion_, 32, 256, 9999, 9999, 0, 0);
    motion_.stop_at_rest = true;
    // The motion counts in quarter pixels; SlideStep shifts its output back, so an output of -40
    // advances the slide by 10 pixels.
    motion_.pending = std::abs(distance) * 4;
    slide_target_ = std::abs(distance);
    slid_ = 0;
    slide_steps_ = 0;
    if (!outward)
        PlaceAt(slide_home_ - QPoint(slide_target_, 0));
    slide_.start();
}

void CVirtualPointer::SlideStep()
{
    Motion_Step(&motion_);
    slid_ += -(motion_.output >> 2);
    slide_steps_++;
    bool rest = motion_.phase <= 1 && motion_.pending == 0;
    // Rest, the step limit or reaching the distance ends the slide, and each snaps to the exact
    // target.
    if (rest || slide_steps_ >= POINTER_SLIDE_STEPS_MAX || slid_ >= slide_target_)
        slid_ = slide_target_;
    // In: from the start toward home; out: from home to the right.
    int left = slide_target_ - slid_;
    // With a distance of 40 and 10 covered, going out stands 10 right of home and coming in 30
    // left of it.
    PlaceAt(slide_out_ ? slide_home_ + QPoint(slid_, 0) : slide_home_ - QPoint(left, 0));
    if (slid_ != slide_target_)
        return;
    slide_.stop();
    // The timer is stopped and the callback moved out first, so a callback that begins another
    // slide keeps its new timer and callback.
    if (auto done = std::move(slide_done_))
        done();
}

// ---- The program's pointer

CVirtualPointer *VirtualPointer_For(QWidget *pane)
{
    if (!pane)
        return pointer;
    if (!pointer)
        pointer = new CVirtualPointer(pane);
    else if (pointer->parentWidget() != pane)
        pointer->setParent(pane);
    return pointer;
}

CVirtualPointer *VirtualPointer_Get() { return pointer; }

void VirtualPointer_SetBitmapSource(std::function<QImage(int)> source) { bitmap_source = std::move(source); }

// ---- The link search

namespace {

struct Band {
    int64_t left, top, right, bottom;
    QRect found;
    bool any = false;
};

bool candidate(const LayoutNode *node)
{
    if (Box_Kind(node) != BOX_KIND_ELEMENT)
        return false;
    uint32_t role = ((const LayoutElementBox *)node)->box.construction;
    uint32_t kind = role & CONSTRUCT_CLASS_MASK;
    return !(role & CONSTRUCT_FLOAT_MASK) && (kind == CONSTRUCT_BLOCK || kind == CONSTRUCT_CELL);
}

// The candidates under a block flow, depth first (bounded by the tree the
// layout built; lines are not entered).
void search_flow(LayoutView *view, LayoutNode *box, Band *band, int depth)
{
    if (depth > 4096)
        return;
    for (LayoutNode *c = Box_FirstChild(view, box); c; c = Box_Next(view, c)) {
        if (Box_Kind(c) == BOX_KIND_LINE_CONTAINER)
            continue;
        if (candidate(c)) {
            int32_t x = 0, y = 0;
            (void)Layout_BoxDocumentPosition(view, c, &x, &y);
            // Each hit pulls the right edge in to its own x, so the leftmost candidate wins: hits
            // at 300 and then 120 leave 120. On a tie the first found stays.
            if (x > band->left && x < band->right && y >= band->top && y <= band->bottom) {
                const LayoutBox &b = ((const LayoutElementBox *)c)->box;
                band->right = x;
                band->found = QRect(x, y, b.extent_width, b.extent_height);
                band->any = true;
            }
        }
        // Descends whether or not the box matched, since a nested box may lie further left.
        search_flow(view, c, band, depth + 1);
    }
}

// Each layer's block flows in turn, then the layers inside it; the first
// flow with a result ends the search.
bool search_layer(LayoutView *view, LayoutNode *layer, Band *band, int depth)
{
    if (depth > 256)
        return false;
    for (LayoutNode *c = Box_FirstChild(view, layer); c; c = Box_Next(view, c)) {
        if (Box_Kind(c) == BOX_KIND_BLOCK_FLOW) {
            search_flow(view, c, band, 0);
            // Later flows are not searched after a hit, even if they hold a box further left.
            if (band->any)
                return true;
        } else if (Box_Kind(c) == BOX_KIND_LAYER && search_layer(view, c, band, depth + 1)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool LinkSearch_Find(LayoutView *view, const QRect &band, QRect *found)
{
    auto *root = view ? (LayoutNode *)Layout_TopLayer(view) : nullptr;
    if (!root || Box_Kind(root) != BOX_KIND_LAYER)
        return false;
    // The left and right edges are exclusive and top and bottom inclusive: a band at (10, 20)
    // sized 100 by 30 accepts x 11 to 109 and y 20 to 49. The 64-bit sums cannot overflow.
    Band b = {band.left(), band.top(), (int64_t)band.left() + band.width(), (int64_t)band.top() + band.height() - 1};
    if (!search_layer(view, root, &b, 0))
        return false;
    *found = b.found;
    return true;
}
