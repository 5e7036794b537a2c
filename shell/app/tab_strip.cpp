// tab_strip.cpp: captions with close buttons, their pen tracking, the title.
#include "shell/app/tab_strip.h"

#include <QMouseEvent>
#include <QPainter>

#include "resources/resources.h"

// Draws a row of tabs with a close button on each, and keeps the window title in step with the
// selected tab. A press on a close button sets tracked_ to that item, and until the release the
// mouse events go to the button instead of QTabBar. pressed_ says whether the pointer is still
// over the button; painting picks the picture from both fields. SetItem and SetCurSel end in
// UpdateFrameTitle, which builds the title through Frame_Title.
QString Frame_Title(const QString &caption)
{
    QString title = Resources_String(128);
    int br = title.indexOf(QLatin1Char('\n'));
    if (br >= 0)
        title.truncate(br);
    return caption.isEmpty() ? title : caption + QStringLiteral(" - ") + title;
}

// Mode 1 gives a width: 320 on a screen 479 wide, 640 from 480 up. Mode 3 differs only for a
// hidden tab, which gets VIEW_MODE_NONE; unknown modes fall back to VIEW_MODE_ALL.
int32_t Tab_ViewMode(bool shown, int foreground_mode, int background_mode, int delete_image_bound,
                     int screen_width)
{
    int mode = shown ? foreground_mode : background_mode;
    switch (mode) {
    case 1: return screen_width < 480 ? 320 : 640;
    case 2: return delete_image_bound;
    case 3: return shown ? VIEW_MODE_ALL : VIEW_MODE_NONE;
    default: return VIEW_MODE_ALL;
    }
}

CBrowserWindowTab::CBrowserWindowTab(QWidget *parent, int dpi_x, int dpi_y)
    : QTabBar(parent), dpi_x_(dpi_x), dpi_y_(dpi_y)
{
    setExpanding(false);
    setDrawBase(false);
    setElideMode(Qt::ElideRight);
}

int CBrowserWindowTab::StripHeight() const { return fontMetrics().height() + ((dpi_y_ + 12) * 4) / 96; }

void CBrowserWindowTab::SetItem(int index, const QString &text)
{
    if (index < 0 || index >= count())
        return;
    setTabText(index, text.left(TAB_TEXT_LIMIT));
    UpdateFrameTitle();
}

void CBrowserWindowTab::SetCurSel(int index)
{
    {
        // Holds back currentChanged, so listeners do not take this for a choice by the user. The
        // title therefore has to be refreshed by hand afterwards.
        QSignalBlocker block(this);
        setCurrentIndex(index);
    }
    UpdateFrameTitle();
}

void CBrowserWindowTab::UpdateFrameTitle()
{
    int selected = currentIndex();
    window()->setWindowTitle(Frame_Title(selected >= 0 ? tabText(selected) : QString()));
}

QSize CBrowserWindowTab::tabSizeHint(int) const
{
    // Every item shares the width equally.
    int n = count() > 0 ? count() : 1;
    // At 96 dpi the reserve is 3 pixels, so four tabs in a strip 603 wide get 150 each.
    return QSize((width() - (3 * (dpi_y_ + 16)) / 96) / n, StripHeight());
}

QRect CBrowserWindowTab::CloseButtonRect(int index) const
{
    QRect item = tabRect(index);
    int s = ButtonSide();
    // At 96 dpi the side is 12 and the gap 1: an item whose right() is 99 has its button at x 87
    // to 98.
    int x = item.right() + 1 - (dpi_x_ + 48) / 96 - s;
    return QRect(x, item.top() + (item.height() - s) / 2, s, s);
}

void CBrowserWindowTab::paintEvent(QPaintEvent *event)
{
    QTabBar::paintEvent(event);
    QPainter painter(this);
    QImage strip = Resources_Bitmap(328);
    int s = ButtonSide();
    for (int i = 0; i < count(); i++) {
        QRect button = CloseButtonRect(i);
        bool down = tracked_ == i && pressed_;
        QImage face = Resources_StripPicture(strip, down ? 1 : 0, strip.height());
        if (!face.isNull())
            painter.drawImage(QRect(button.topLeft(), QSize(s, s)), face);
    }
}

void CBrowserWindowTab::mousePressEvent(QMouseEvent *event)
{
    QPoint p = event->position().toPoint();
    for (int i = 0; i < count(); i++) {
        if (CloseButtonRect(i).contains(p)) {
            tracked_ = i;
            pressed_ = true;
            update();
            // Returning before QTabBar sees the press keeps a click on the button from selecting
            // the tab.
            return;
        }
    }
    QTabBar::mousePressEvent(event);
}

void CBrowserWindowTab::mouseMoveEvent(QMouseEvent *event)
{
    if (tracked_ < 0) {
        QTabBar::mouseMoveEvent(event);
        return;
    }
    bool in = CloseButtonRect(tracked_).contains(event->position().toPoint());
    if (in != pressed_) {
        pressed_ = in;
        update();
    }
}

void CBrowserWindowTab::mouseReleaseEvent(QMouseEvent *event)
{
    if (tracked_ < 0) {
        QTabBar::mouseReleaseEvent(event);
        return;
    }
    int index = tracked_;
    bool in = CloseButtonRect(index).contains(event->position().toPoint());
    // The tracking ends before the callback runs, because the callback may remove the tab that
    // index names.
    tracked_ = -1;
    pressed_ = false;
    update();
    if (in && close_requested)
        close_requested(index);
}
