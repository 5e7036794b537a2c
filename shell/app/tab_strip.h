// tab_strip.h: the strip of tab captions across the top of the page area,
// each with its own close button, and the rules around it.
#pragma once

#include <QTabBar>

#include <functional>

// The frame's title: the selected caption, " - " and the application's
// title (string 128 up to its first line break), or that title alone.
QString Frame_Title(const QString &caption);

// The longest caption an item keeps; a longer page title is cut.
enum : int { TAB_TEXT_LIMIT = 512 };

// The engine window's view mode for a tab being shown or hidden, from the
// foreground or background decode-region mode preference.
enum : int32_t { VIEW_MODE_ALL = 0x7FFFFFFF, VIEW_MODE_NONE = (int32_t)0x80000000 };
int32_t Tab_ViewMode(bool shown, int foreground_mode, int background_mode, int delete_image_bound,
                     int screen_width);

class CBrowserWindowTab : public QTabBar {
public:
    explicit CBrowserWindowTab(QWidget *parent = nullptr, int dpi_x = 96, int dpi_y = 96);
    // A close button was pressed and released on the same item.
    std::function<void(int index)> close_requested;
    // The close button of an item, in strip coordinates.
    QRect CloseButtonRect(int index) const;
    // The item whose button the pen holds, or -1; whether it is in.
    int TrackedItem() const { return tracked_; }
    bool TrackedPressed() const { return pressed_; }
    // The strip's height when shown (one line of text and a margin).
    int StripHeight() const;
    // Changes an item's caption, or selects an item without the selection
    // notice; both then give the window the title of the selected item.
    void SetItem(int index, const QString &text);
    void SetCurSel(int index);
    // The window's title from the selected item's caption.
    void UpdateFrameTitle();

protected:
    QSize tabSizeHint(int index) const override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int ButtonSide() const { return ((dpi_x_ + 4) * 12) / 96; }
    int dpi_x_, dpi_y_;
    int tracked_ = -1;
    bool pressed_ = false;
};
