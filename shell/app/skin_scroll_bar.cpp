// skin_scroll_bar.cpp: wrapping, the point and position mappings, the
// thumb's pieces, painting and the pen.
#include "shell/app/skin_scroll_bar.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

// Draws a vertical scroll bar whose thumb can run past the bottom and reappear at the top, and
// reports pen actions through on_scroll. The pen handlers never move the thumb themselves:
// position_ changes only in WrapIntoRange, which the owner has to call in answer. SetRange does
// not wrap the stored position again, so a new range needs that call too.
bool CSkinScrollBar::LoadSkinImages(const QString &track, const QString &thumb)
{
    QImage a(track), b(thumb);
    if (a.isNull() || b.isNull()) {
        // One failed image drops both; the fill colours of an earlier successful load remain and
        // paint the bar.
        track_ = QImage();
        thumb_image_ = QImage();
        return false;
    }
    track_ = a;
    thumb_image_ = b;
    track_fill_ = a.pixel(a.width() / 2, a.height() / 2);
    thumb_fill_ = b.pixel(b.width() / 2, b.height() / 2);
    return true;
}

int CSkinScrollBar::WrapIntoRange(int position, bool redraw)
{
    int previous = position_;
    int64_t span = (int64_t)maximum_ - minimum_;
    if (span >= 1) {
        int64_t p = position;
        // Lifts the position by whole spans, rounded up, because % keeps a negative sign: in 0 to
        // 10, -3 becomes 7. The maximum itself wraps to the minimum.
        if (p < minimum_)
            p += ((minimum_ - p + span - 1) / span) * span;
        position_ = (int)(minimum_ + (p - minimum_) % span);
    } else {
        position_ = minimum_;
    }
    if (redraw)
        repaint();
    return previous;
}

bool CSkinScrollBar::PositionFromY(int y, int *position) const
{
    double h = height();
    if (h <= 0)
        return false;
    double span = (double)maximum_ - minimum_;
    // A drag adds the pen's travel to its starting position: with span 100 and height 200, going
    // from y 50 to 90 turns position 30 into 50. The clamp stops at the ends instead of wrapping.
    int64_t p = dragging_ ? (int64_t)(drag_start_position_ + (y - drag_start_y_) * span / h)
                          : (int64_t)(minimum_ + span * y / h);
    *position = (int)std::clamp<int64_t>(p, minimum_, maximum_);
    return true;
}

bool CSkinScrollBar::YFromPosition(int position, int *y) const
{
    int64_t span = (int64_t)maximum_ - minimum_;
    if (span < 1)
        return false;
    int64_t p = std::clamp(position, minimum_, maximum_);
    *y = (int)((p - minimum_) * height() / span);
    return true;
}

std::vector<std::pair<int, int>> CSkinScrollBar::ThumbPieces() const
{
    std::vector<std::pair<int, int>> pieces;
    int64_t span = (int64_t)maximum_ - minimum_;
    if (span < 1)
        return pieces;
    // Minimum thumb height in pixels, growing with the resolution: 3 at 96 dpi, 6 at 192.
    int least = (3 * (dpi_y_ + 16)) / 96;
    int64_t h = height();
    int64_t top = ((int64_t)position_ - minimum_) * h / span;
    int64_t end = ((int64_t)position_ + thumb_ - minimum_) * h / span;
    end = std::max(end, top + least);
    if (end <= h) {
        pieces.push_back({(int)top, (int)end});
    } else {
        // With range 0 to 100, height 200, position 90 and thumb 20, the thumb spans 180 to 220
        // and splits into 180-200 and 0-20.
        pieces.push_back({(int)top, (int)h});
        pieces.push_back({0, (int)(end - h)});
    }
    return pieces;
}

bool CSkinScrollBar::HitThumb(int y) const
{
    for (auto piece : ThumbPieces())
        if (y >= piece.first && y < piece.second)
            return true;
    return false;
}

void CSkinScrollBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!track_.isNull())
        painter.drawImage(rect(), track_);
    else
        painter.fillRect(rect(), QColor::fromRgb(track_fill_));
    for (auto piece : ThumbPieces()) {
        QRect r(0, piece.first, width(), piece.second - piece.first);
        if (!thumb_image_.isNull())
            painter.drawImage(r, thumb_image_);
        else
            painter.fillRect(r, QColor::fromRgb(thumb_fill_));
    }
}

void CSkinScrollBar::Send(int code, int position)
{
    if (on_scroll)
        on_scroll(code, position & 0xFFFF);
}

void CSkinScrollBar::mousePressEvent(QMouseEvent *event)
{
    int y = event->position().toPoint().y();
    if (HitThumb(y)) {
        captured_ = true;
        drag_start_y_ = y;
        drag_start_position_ = position_;
        dragging_ = true;
        Send(SCROLL_THUMB_TRACK, position_);
        return;
    }
    // A press off the thumb reports one position and captures nothing, so later moves and the
    // release are ignored.
    int position = 0;
    if (PositionFromY(y, &position))
        Send(SCROLL_THUMB_POSITION, position);
}

void CSkinScrollBar::mouseMoveEvent(QMouseEvent *event)
{
    int position = 0;
    if (captured_ && dragging_ && PositionFromY(event->position().toPoint().y(), &position))
        Send(SCROLL_THUMB_TRACK, position);
}

void CSkinScrollBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (!captured_)
        return;
    captured_ = false;
    int position = 0;
    if (dragging_) {
        // dragging_ must still be set here, or the release would be read as an absolute position
        // and not relative to the drag's start.
        if (PositionFromY(event->position().toPoint().y(), &position))
            Send(SCROLL_THUMB_POSITION, position);
        dragging_ = false;
    }
}
