// loading_indicator.cpp: the loading and download animations, the
// menu bar's reload/stop and connect faces, and the connect command.
#include "shell/app/loading_indicator.h"

#include <QAction>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QToolBar>
#include <QToolButton>

#include "engine/core/browser_window.h"
#include "port/messages.h"
#include "resources/resources.h"
#include "shell/app/app_object.h"
#include "shell/app/browser_pref.h"
#include "shell/app/main_frame.h"
#include "shell/app/start_trace.h"
#include "shell/host/page_pane.h"

namespace {

// Read only where an animation starts its timer, so it has to be set before Start or before the
// download window is made; switching it on later leaves a running timer running.
bool g_manual_clock = false;
constexpr int kBorder = 1;   // the system border width and height

// Picture n of a strip of square pictures of side `side`, 0xC0C0C0 transparent.
QPixmap Picture(const QImage &strip, int n, int side)
{
    return QPixmap::fromImage(Resources_StripPicture(strip, n, side));
}

}  // namespace

void LoadingIndicator_UseManualClock(bool manual) { g_manual_clock = manual; }

// ---- CLoadingAnimation

CLoadingAnimation::CLoadingAnimation(CMainFrame *frame) : QWidget(frame), frame_(frame)
{
    setObjectName(QStringLiteral("VU34_AnimationWndCls"));
    // Qt then erases nothing before a paint, so paintEvent has to fill the whole client area
    // itself or old pixels stay.
    setAttribute(Qt::WA_OpaquePaintEvent);
    strip_ = Resources_Bitmap(132);
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, [this] { Step(); });
    hide();
}

void CLoadingAnimation::Reposition()
{
    // Start runs this before showing the window, and a second load start runs it again, because
    // bars or tabs may have moved meanwhile.
    if (!frame_)
        return;
    int s = Sx(frame_->Screen(), 16);
    QRect target;
    QToolBar *bar = frame_->ButtonBar(BAND_BAR_132);
    QWidget *go = nullptr;
    // The Go button is found by the command kept in its action's data. With the address bar
    // hidden, go stays null and the page corner is used.
    if (bar && (frame_->LocationBar() & LOCATION_ADDRESS))
        for (QAction *action : bar->actions())
            if (action->data().toInt() == CMD_GO)
                go = bar->widgetForAction(action);
    if (go) {
        QRect button = go->geometry();
        // The picture is centred in the whole bar, then expressed relative to the button. With a
        // bar 40 wide, a side of 16 and a button at 10, x is 20 - 8 - 10 = 2.
        icon_x_ = (bar->width() / 2 - s / 2) - button.left();
        icon_y_ = (bar->height() / 2 - s / 2) - button.top();
        QPoint corner = go->mapTo(frame_, QPoint(0, 0));
        target = QRect(corner, QSize(button.width() + 1, button.height() + 1));
        over_go_ = true;
    } else {
        CBrowserTab *tab = frame_->GetActiveTab();
        QPoint corner = tab ? tab->pane->mapTo(frame_, QPoint(0, 0)) : QPoint(0, 0);
        target = QRect(corner, QSize(s, s));
        icon_x_ = icon_y_ = 0;
        over_go_ = false;
    }
    // An unchanged place skips the geometry change and the repaint that goes with it.
    if (target != geometry()) {
        setGeometry(target);
        update();
    }
    raise();
}

// Every start begins again at picture 0, with picture 1 waiting for the first step. keep_running_
// must be set, since Step does nothing without it.
void CLoadingAnimation::Start()
{
    frame_index_ = 0;
    next_index_ = 1;
    pressed_ = inside_ = false;
    keep_running_ = true;
    Reposition();
    show();
    raise();
    if (!g_manual_clock)
        timer_.start();
}

// Only hides the window: the frame keeps the object in animation_ and starts it again for the next
// load.
void CLoadingAnimation::Stop()
{
    if (!keep_running_)
        return;
    keep_running_ = false;
    timer_.stop();
    pressed_ = inside_ = false;
    hide();
}

void CLoadingAnimation::Step()
{
    if (!keep_running_)
        return;
    frame_index_ = next_index_;
    repaint();
    // After picture 20 comes 7, so the lasting cycle is the 14 pictures 7 to 20, about 1.4 seconds
    // at 100 ms each.
    next_index_ = next_index_ >= 20 ? 7 : next_index_ + 1;
}

void CLoadingAnimation::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QRect client = rect();
    painter.fillRect(client, over_go_ ? palette().color(QPalette::Button) : QColor(Qt::white));
    // The pressed look shows only while the pointer is over the window, so dragging off shows that
    // letting go will do nothing.
    if (over_go_ && pressed_ && inside_) {
        QRect inner = client.adjusted(kBorder, kBorder, -1, -1);
        painter.fillRect(inner, Qt::white);
        painter.setPen(Qt::black);
        // A one-pixel pen draws one pixel beyond the rectangle's size. In a 24 by 24 window inner
        // is 22 by 22, and the outline is given 21 by 21 to stay within it.
        painter.drawRect(inner.adjusted(0, 0, -1, -1));
    }
    int s = frame_ ? Sx(frame_->Screen(), 16) : 16;
    QPixmap picture = Picture(strip_, frame_index_, strip_.height());
    if (!picture.isNull())
        painter.drawPixmap(QRect(icon_x_, icon_y_, s, s), picture);
}

// While a button is held the window gets moves from outside too, so coordinates may be negative or
// past the edge; x equal to the width is already outside.
bool CLoadingAnimation::InClient(const QPoint &p) const
{
    return p.x() >= 0 && p.x() < width() && p.y() >= 0 && p.y() < height();
}

void CLoadingAnimation::mousePressEvent(QMouseEvent *event)
{
    if (!over_go_ || !frame_ || event->button() != Qt::LeftButton)
        return;
    pressed_ = true;
    inside_ = InClient(event->position().toPoint());
    update();
}

void CLoadingAnimation::mouseMoveEvent(QMouseEvent *event)
{
    bool inside = pressed_ && over_go_ && frame_ && InClient(event->position().toPoint());
    // Repaints only when the pointer crosses the edge, not on every move.
    if (inside != inside_) {
        inside_ = inside;
        update();
    }
}

void CLoadingAnimation::mouseReleaseEvent(QMouseEvent *event)
{
    if (!pressed_ || event->button() != Qt::LeftButton)
        return;
    // The pressed state is cleared before the command goes out, so whatever the command sets off
    // finds the button up. A release outside the window cancels the press.
    pressed_ = inside_ = false;
    update();
    if (over_go_ && frame_ && InClient(event->position().toPoint()))
        SendMessage(frame_, WM_COMMAND, CMD_GO_COMMAND, 0);
}

// ---- CDownloadAnimationWnd

CDownloadAnimationWnd::CDownloadAnimationWnd(CMainFrame *frame, QWidget *canvas)
    : QWidget(canvas ? canvas : frame), frame_(frame)
{
    setObjectName(QStringLiteral("CDownloadAnimationWnd"));
    strip_ = Resources_Bitmap(298);
    timer_.setInterval(200);
    connect(&timer_, &QTimer::timeout, this, [this] { Step(); });
    // Sized and centred before it is shown, so it does not appear first in the wrong place.
    Reposition();
    show();
    raise();
    if (!g_manual_clock)
        timer_.start();
}

int CDownloadAnimationWnd::Margin() const
{
    const FrameScreen &screen = frame_->Screen();
    return !IsSmallScreen(screen) && screen.dpi_x > 96 ? 10 : 6;
}

QSize CDownloadAnimationWnd::WantedSize() const
{
    int d = Sx(frame_->Screen(), 22), m = Margin();
    QFontMetrics metrics(font());
    QSize text = metrics.size(Qt::TextSingleLine, Resources_String(45503));
    // Three margins: left of the picture, between picture and text, and right of the text. With
    // margin 6, a picture of 22 and a text of 100 by 16, the size is 18 + 2 + 22 + 100 = 142 by 22
    // + 10 = 32.
    return QSize(3 * m + 2 * kBorder + d + text.width(), std::max(d, text.height()) + 2 * (kBorder + 4));
}

void CDownloadAnimationWnd::Reposition()
{
    // The size comes first because the centring depends on it. Without an active tab the window
    // keeps its place.
    QSize size = WantedSize();
    if (size != this->size())
        resize(size);
    CBrowserTab *tab = frame_->GetActiveTab();
    if (!tab || !parentWidget())
        return;
    QRect canvas(tab->pane->mapTo(parentWidget(), QPoint(0, 0)), tab->pane->size());
    QPoint corner(canvas.left() + canvas.width() / 2 - size.width() / 2,
                  canvas.top() + canvas.height() / 2 - size.height() / 2);
    if (corner != pos())
        move(corner);
}

void CDownloadAnimationWnd::Step()
{
    // The end is asked for through the frame's flag and noticed at the next step. The frame then
    // hides the window and schedules its deletion, so nothing may be drawn after that call.
    if (frame_->DownloadStop()) {
        timer_.stop();
        frame_->OnDownloadAnimationEnded(this);
        return;
    }
    frame_index_ = next_index_;
    repaint();
    // Runs 0 to 5 and round again. next_index_ also starts at 0, so the first step repeats the
    // picture already shown.
    next_index_ = (next_index_ + 1) % 6;
}

void CDownloadAnimationWnd::paintEvent(QPaintEvent *)
{
    // Each paint checks size and place again, which follows a resized page; only a real difference
    // resizes or moves, so painting does not keep setting itself off.
    Reposition();
    int d = Sx(frame_->Screen(), 22), m = Margin();
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    QPixmap picture = Picture(strip_, frame_index_, strip_.height());
    if (!picture.isNull())
        painter.drawPixmap(QRect(m, 4, d, d), picture);
    QRect text_rect = rect();
    text_rect.setLeft(d + 2 * m);
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, Resources_String(45503));
}

// ---- The frame's side

void CMainFrame::UpdateLoadingIndicator(int start)
{
    // Zero means only that some load ended. The animation goes on while a window of any tab, shown
    // or not, still has loads.
    if (start) {
        StartLoadingAnimation();
    } else {
        bool loading = false;
        for (CBrowserTab *tab : tabs_)
            loading |= tab->window && tab->window->all_loads > 0;
        if (!loading) {
            StopLoadingAnimation();
            if (StartTrace_Enabled())
                if (CBrowserTab *tab = GetActiveTab())
                    StartTrace_LoadsEnded(tab->pane);
        }
    }
    UpdateCommandUI();
}

void CMainFrame::StartLoadingAnimation()
{
    // loading_ is set only while the animation runs, animation_ keeps the widget between loads. A
    // further start just moves the window, so the pictures do not jump back to 0.
    if (loading_) {
        loading_->Reposition();
        return;
    }
    if (!animation_)
        animation_ = new CLoadingAnimation(this);
    loading_ = animation_;
    loading_->Start();
    ShowStopButton();
    UpdateConnectButton();
}

void CMainFrame::StopLoadingAnimation()
{
    // Closing the frame and destroying it both come through here, so a second call has to do
    // nothing.
    if (!loading_)
        return;
    UpdateConnectButton();
    ShowReloadButton();
    loading_->Stop();
    loading_ = nullptr;
}

void CMainFrame::SetButtonFace(int command, int image)
{
    // The menu bar carries its buttons in both menu styles here, so their
    // faces follow in both.
    QImage picture = MenuBarPicture(image);
    for (QAction *action : menu_bar_->actions()) {
        if (action->data().toInt() != command)
            continue;
        // The face number is kept even when its picture is missing, so ButtonFace tells the state
        // whatever is drawn.
        action->setProperty("face", image);
        if (!picture.isNull())
            action->setIcon(QIcon(QPixmap::fromImage(picture)));
    }
}

int CMainFrame::ButtonFace(int command) const
{
    for (QAction *action : menu_bar_->actions())
        if (action->data().toInt() == command)
            return action->property("face").isValid() ? action->property("face").toInt() : -1;
    return -1;
}

void CMainFrame::ShowStopButton()
{
    SetButtonFace(CMD_RELOAD_STOP, 8);
    menu_bar_->setIconSize(QSize(Sx(screen_, 14), Sy(screen_, 16)));
    reload_state_ = false;
}

void CMainFrame::ShowReloadButton()
{
    SetButtonFace(CMD_RELOAD_STOP, 2);
    menu_bar_->setIconSize(QSize(Sx(screen_, 14), Sy(screen_, 16)));
    reload_state_ = true;
}

void CMainFrame::UpdateConnectButton() { SetButtonFace(CMD_CONNECT, features_->CheckConnection() ? 7 : 3); }

void CMainFrame::OnConnect()
{
    if (!features_->ConnectTestUrl(1))
        return;
    // The command is a switch: with a connection up it releases it, and a release that fails
    // leaves the button's face as it was.
    if (features_->CheckConnection()) {
        if (features_->ReleaseConnection()) {
            ShowMessageBox(Resources_String(45054), Resources_String(45055), MB_ICONINFORMATION);
            SetButtonFace(CMD_CONNECT, 3);
        }
        return;
    }
    if (pref_ && !pref_->DoAutoDialup) {
        SetButtonFace(CMD_CONNECT, 3);
        return;
    }
    // The conditions run in this order, so the dialog opens only when the preference asks for it
    // and no connection has come up. Without preferences both checks are passed over and it
    // connects at once.
    if (pref_ && pref_->DialogOnDial && !features_->CheckConnection() && features_->ConnectDialog() == IDCANCEL) {
        SetButtonFace(CMD_CONNECT, 3);
        return;
    }
    SetButtonFace(CMD_CONNECT, features_->Connect() == 0 ? 7 : 3);
}

void CMainFrame::StartDownloadAnimation()
{
    if (download_)
        return;
    // Cleared before the window exists: a flag left over from an earlier download would end the
    // new animation at its first step.
    download_stop_ = false;
    CBrowserTab *tab = GetActiveTab();
    download_ = new CDownloadAnimationWnd(this, tab ? tab->pane : nullptr);
}

CDownloadAnimationWnd *CMainFrame::DownloadAnimation() { return download_; }

void CMainFrame::OnDownloadAnimationEnded(CDownloadAnimationWnd *window)
{
    // Only the current window clears the pointer, so a late end of an older window cannot drop a
    // newer one.
    if (download_ == window)
        download_ = nullptr;
    window->hide();
    // This is called from the window's own Step, so deleting it directly would destroy an object
    // whose method is still running.
    window->deleteLater();
}
