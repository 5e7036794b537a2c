// skin_scroll_bar.h: a vertical scroll bar drawn from two skin images
// whose position wraps around its range (the thumbnail viewer's).
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <vector>

enum : int { SCROLL_THUMB_POSITION = 4, SCROLL_THUMB_TRACK = 5 };

class CSkinScrollBar : public QWidget {
public:
    explicit CSkinScrollBar(QWidget *parent = nullptr) : QWidget(parent) {}
    // What the bar tells its owner: the scroll code and the position.
    std::function<void(int code, int position)> on_scroll;

    void SetRange(int minimum, int maximum) { minimum_ = minimum, maximum_ = maximum; }
    void SetThumbLength(int length) { thumb_ = length; }
    int Position() const { return position_; }
    // Both images, or neither (then the fill colours stay).
    bool LoadSkinImages(const QString &track, const QString &thumb);
    QRgb TrackFill() const { return track_fill_; }
    QRgb ThumbFill() const { return thumb_fill_; }
    // Wraps the position into [minimum, maximum): the previous position.
    int WrapIntoRange(int position, bool redraw = false);
    // The position a client y stands for (while dragging: relative to the
    // drag's start); false when the bar has no height.
    bool PositionFromY(int y, int *position) const;
    // The client y of a position; false when the range is empty.
    bool YFromPosition(int position, int *y) const;
    // The thumb's pieces in client pixels (two when it wraps past the end).
    std::vector<std::pair<int, int>> ThumbPieces() const;
    bool HitThumb(int y) const;
    int DpiY() const { return dpi_y_; }
    void SetDpiY(int dpi) { dpi_y_ = dpi; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void Send(int code, int position);

    int minimum_ = 0, maximum_ = 0, position_ = 0, thumb_ = 0;
    int drag_start_position_ = 0, drag_start_y_ = 0;
    bool dragging_ = false, captured_ = false;
    QRgb track_fill_ = 0, thumb_fill_ = 0;
    QImage track_, thumb_image_;
    int dpi_y_ = 96;
};
