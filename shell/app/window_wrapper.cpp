// window_wrapper.cpp: the widget registry, event dispatch to handlers,
// the band container, and thread objects.
#include "shell/app/window_wrapper.h"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QTimerEvent>
#include <QWheelEvent>

#include <map>
#include <system_error>

// ---- The registry --------------------------------------------------------------------

namespace {

// Made by the first wrapper of the process, deleted by the last.
std::map<HWND, CWindowWrapperBase *> *registry;
// Live wrappers of every kind. The registry exists exactly while this is above zero, so the
// registry functions test the pointer first.
int instances;

// Packs x into the low and y into the high 16 bits. Going through int16_t keeps negative
// positions: -5 is stored as 0xFFFB, and WndProc's int16_t cast turns it back into -5.
LPARAM point_param(int x, int y) { return (LPARAM)MakeLong((uint16_t)(int16_t)x, (uint16_t)(int16_t)y); }

uint32_t key_state(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    return (buttons & Qt::LeftButton ? (uint32_t)MK_LBUTTON : 0u) | (modifiers & Qt::ShiftModifier ? (uint32_t)MK_SHIFT : 0u) |
           (modifiers & Qt::ControlModifier ? (uint32_t)MK_CONTROL : 0u);
}

}  // namespace

CWindowWrapperBase::CWindowWrapperBase()
{
    if (instances++ == 0)
        registry = new std::map<HWND, CWindowWrapperBase *>;
}

CWindowWrapperBase::~CWindowWrapperBase()
{
    // Unbinds before the count drops, while the registry still exists to remove the entry from.
    // The call is qualified because the derived parts are already gone here.
    CWindowWrapperBase::Destroy();
    if (--instances == 0) {
        delete registry;
        registry = nullptr;
    }
}

void CWindowWrapperBase::Destroy() { CWindowWrapperBase::Detach(); }

// Fails for a null window and for one that already has an entry, so a widget never has two
// wrappers in the registry.
bool CWindowWrapperBase::registry_insert(HWND window)
{
    return registry && window && registry->emplace(window, this).second;
}

bool CWindowWrapperBase::registry_remove(HWND window) { return registry && registry->erase(window) > 0; }

bool CWindowWrapperBase::Attach(HWND window)
{
    // The registry entry comes first, so a refused window leaves the object unbound and free for
    // another try.
    if (window_ || !registry_insert(window))
        return false;
    window_ = window;
    return true;
}

bool CWindowWrapperBase::Detach()
{
    if (!window_)
        return false;
    HWND window = window_;
    window_ = nullptr;
    return registry_remove(window);
}

CWindowWrapperBase *CWindowWrapperBase::FromWindow(HWND window)
{
    if (!registry)
        return nullptr;
    auto it = registry->find(window);
    return it == registry->end() ? nullptr : it->second;
}

// ---- CWindowWrapper --------------------------------------------------------------------

class CWindowWrapper::Filter : public QObject {
public:
    explicit Filter(CWindowWrapper *owner) : owner_(owner) {}
    // Returning true stops the event before the widget handles it; false lets it go on to the
    // widget's own processing.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        return watched == owner_->window_ && owner_->dispatch(event);
    }

private:
    CWindowWrapper *owner_;
};

CWindowWrapper::CWindowWrapper() = default;

// The handlers of a derived class can no longer be reached from here. A class that needs its own
// OnDestroy has to call Destroy in its own destructor, as CRebarWindow does.
CWindowWrapper::~CWindowWrapper() { CWindowWrapper::Destroy(); }

// Binds to an existing widget: event filter, destroyed notice and registry entry. Either all three
// are in place or, when the registry refuses, the earlier two are undone and the object is unbound
// again.
bool CWindowWrapper::Attach(HWND window)
{
    if (window_ || !window || FromWindow(window))
        return false;
    window_ = window;
    alive_ = window;
    filter_ = new Filter(this);
    window->installEventFilter(filter_);
    // The connection captures this without a context object, so Qt does not end it with the
    // wrapper. Detach and Destroy must disconnect it before the wrapper goes away.
    destroyed_ = QObject::connect(window, &QObject::destroyed, [this] { window_gone(); });
    if (!registry_insert(window)) {
        window->removeEventFilter(filter_);
        QObject::disconnect(destroyed_);
        delete filter_;
        filter_ = nullptr;
        window_ = nullptr;
        alive_ = nullptr;
        return false;
    }
    return true;
}

bool CWindowWrapper::Detach()
{
    if (!window_)
        return false;
    control_id_ = 0;
    // With alive_ null the widget is gone or being deleted and must not be touched. window_ still
    // holds its address, which serves below only as the registry key.
    if (alive_) {
        alive_->removeEventFilter(filter_);
        QObject::disconnect(destroyed_);
    }
    delete filter_;
    filter_ = nullptr;
    registry_remove(window_);
    window_ = nullptr;
    alive_ = nullptr;
    return true;
}

// Deletes the widget as well as the binding; to keep the widget, call Detach instead. Calling it
// again does nothing, since window_ is null by then.
void CWindowWrapper::Destroy()
{
    if (!window_)
        return;
    if (QWidget *widget = alive_.data()) {
        // The handlers see WM_DESTROY while the widget still exists.
        QObject::disconnect(destroyed_);
        WndProc(WM_DESTROY, 0, 0);
        // Cleared before the delete, so events sent while the widget is torn down find alive_ null
        // in dispatch and reach no handler.
        alive_ = nullptr;
        delete widget;
    }
    Detach();   // the virtual one
}

// The widget was deleted behind this object's back: its handlers hear of
// it (without touching the widget) and the binding ends.
void CWindowWrapper::window_gone()
{
    alive_ = nullptr;
    WndProc(WM_DESTROY, 0, 0);
    Detach();
}

// Calls no other procedure: it counts that a handler passed the message on. dispatch compares the
// count before and after WndProc to decide whether the widget still gets the event. Outside a
// dispatch nothing is counted.
LRESULT CWindowWrapper::CallPrevWndProc(uint32_t, WPARAM, LPARAM)
{
    if (dispatching_ && alive_)
        passed_on_++;
    return 0;
}

// Turns an event into messages for WndProc; true when the handlers did not
// pass every one of them on (the event stops here).
bool CWindowWrapper::dispatch(QEvent *event)
{
    struct Call {
        uint32_t message;
        WPARAM wparam;
        LPARAM lparam;
    } calls[8];
    // A key press makes the most calls, one WM_KEYDOWN and up to six WM_CHAR, so seven of the
    // eight places are used at most.
    int n = 0;
    // WM_WINDOWPOSCHANGED carries the address of this local, so a handler must not keep the
    // pointer after it returns.
    WINDOWPOS pos = {window_, 0, 0, 0, 0, SWP_NOSIZE};
    MessageEvent *message = nullptr;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto *key = static_cast<QKeyEvent *>(event);
        bool down = event->type() == QEvent::KeyPress;
        // A first press gives 0, a repeated press 0x4000 and a release 0xC000, the high word of
        // the key messages' lparam.
        uint16_t flags = (uint16_t)((down ? 0 : 0xC000) | (key->isAutoRepeat() ? 0x4000 : 0));
        LPARAM lparam = (LPARAM)MakeLong(1, flags);
        if (uint32_t vk = VirtualKeyFromQt(key->key()))
            calls[n++] = {down ? WM_KEYDOWN : WM_KEYUP, vk, lparam};
        // One WM_CHAR for each UTF-16 unit of the text, so a character outside the basic plane
        // arrives as two messages.
        if (down)
            for (QChar c : key->text().left(6))
                calls[n++] = {WM_CHAR, c.unicode(), lparam};
        break;
    }
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        uint32_t msg = event->type() == QEvent::MouseMove ? WM_MOUSEMOVE
                       : event->type() == QEvent::MouseButtonPress ? WM_LBUTTONDOWN
                                                                    : WM_LBUTTONUP;
        // Other buttons produce no call; n stays 0 and the event goes on to the widget untouched.
        if (msg != WM_MOUSEMOVE && mouse->button() != Qt::LeftButton)
            break;
        QPoint p = mouse->position().toPoint();
        calls[n++] = {msg, key_state(mouse->buttons(), mouse->modifiers()), point_param(p.x(), p.y())};
        break;
    }
    case QEvent::Wheel: {
        auto *wheel = static_cast<QWheelEvent *>(event);
        // The wheel message carries screen coordinates, whereas the other mouse messages are
        // relative to the widget.
        QPoint p = wheel->globalPosition().toPoint();
        uint16_t keys = (uint16_t)key_state(wheel->buttons(), wheel->modifiers());
        calls[n++] = {WM_MOUSEWHEEL, MakeLong(keys, (uint16_t)(int16_t)wheel->angleDelta().y()),
                      point_param(p.x(), p.y())};
        break;
    }
    case QEvent::Resize: {
        QSize size = static_cast<QResizeEvent *>(event)->size();
        // Flags of 0 leave out SWP_NOSIZE, which is what makes WndProc call OnSize with the new
        // size.
        pos = {window_, window_->x(), window_->y(), size.width(), size.height(), 0};
        calls[n++] = {WM_WINDOWPOSCHANGED, 0, (LPARAM)&pos};
        break;
    }
    case QEvent::Show:
    case QEvent::Hide:
        // SWP_NOSIZE keeps WndProc from reporting the zero width and height in pos as a real size.
        pos.flags = SWP_NOSIZE | (event->type() == QEvent::Show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
        calls[n++] = {WM_WINDOWPOSCHANGED, 0, (LPARAM)&pos};
        break;
    case QEvent::FocusIn:
        calls[n++] = {WM_SETFOCUS, 0, 0};
        break;
    case QEvent::FocusOut:
        calls[n++] = {WM_KILLFOCUS, (WPARAM)QApplication::focusWidget(), 0};
        break;
    case QEvent::Paint:
        calls[n++] = {WM_PAINT, 0, 0};
        break;
    case QEvent::Timer:
        calls[n++] = {WM_TIMER, (WPARAM)static_cast<QTimerEvent *>(event)->timerId(), 0};
        break;
    default:
        // A MessageEvent already holds a message; its values go through unchanged, and the
        // handler's result is written back into the event for the sender.
        if (MessageEvent::MessageOf(event)) {
            message = static_cast<MessageEvent *>(event);
            calls[n++] = {message->message, message->wparam, message->lparam};
        }
        break;
    }
    if (n == 0)
        return false;
    // The handlers may delete the widget; this object stays (its owner
    // deletes it).
    bool swallow = false;
    // Stops as soon as a handler has destroyed the widget or detached the wrapper, so the
    // remaining calls are dropped.
    for (int i = 0; i < n && alive_; i++) {
        // A handler can cause another event that enters dispatch again. Saving both values here
        // and restoring them after the call keeps the inner run from changing what the outer one
        // counts.
        bool outer = dispatching_;
        int passed = passed_on_;
        dispatching_ = true;
        LRESULT result = WndProc(calls[i].message, calls[i].wparam, calls[i].lparam);
        dispatching_ = outer;
        if (message)
            message->result = result;
        // One message that was not passed on is enough to stop the whole event: if WM_KEYDOWN is
        // passed on but its WM_CHAR is not, the widget does not see the key press.
        if (passed_on_ == passed)
            swallow = true;
        passed_on_ = passed;
    }
    // With the widget gone the event has to stop here, since there is nothing left to deliver it
    // to.
    return swallow || !alive_;
}

// Routes a message to its handler. Cases that end in CallPrevWndProc pass the message on whatever
// the handler did. Cases that return 0 leave the choice to the handler: the default On... versions
// pass it on, and an override that does not call them keeps the event from the widget.
LRESULT CWindowWrapper::WndProc(uint32_t message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_CREATE:
        OnCreate();
        return CallPrevWndProc(message, wparam, lparam);
    case WM_DESTROY:
        OnDestroy();
        return CallPrevWndProc(message, wparam, lparam);
    case WM_SETFOCUS:
        OnSetFocus((HWND)wparam);
        return 0;
    case WM_KILLFOCUS:
        OnKillFocus((HWND)wparam);
        return 0;
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_SHOWWINDOW:
        OnShow(wparam != 0, (uint32_t)lparam);
        return CallPrevWndProc(message, wparam, lparam);
    case WM_WINDOWPOSCHANGED: {
        // Passed on before the handlers run, so OnSize and OnShow cannot hold back a resize, show
        // or hide. One message may call several of them, in the order hide, size, show.
        LRESULT result = CallPrevWndProc(message, wparam, lparam);
        if (const auto *pos = (const WINDOWPOS *)lparam) {
            if (pos->flags & SWP_HIDEWINDOW)
                OnShow(false, pos->flags);
            if (!(pos->flags & SWP_NOSIZE))
                OnSize(0, pos->cx, pos->cy);
            if (pos->flags & SWP_SHOWWINDOW)
                OnShow(true, pos->flags);
        }
        return result;
    }
    case WM_NOTIFY:
        OnNotify(wparam, lparam);
        return CallPrevWndProc(message, wparam, lparam);
    case WM_KEYDOWN:
        OnKeyDown((uint32_t)wparam, LoWord((uintptr_t)lparam), HiWord((uintptr_t)lparam));
        return 0;
    case WM_KEYUP:
        OnKeyUp((uint32_t)wparam, LoWord((uintptr_t)lparam), HiWord((uintptr_t)lparam));
        return 0;
    case WM_CHAR:
        OnChar((uint32_t)wparam, LoWord((uintptr_t)lparam), HiWord((uintptr_t)lparam));
        return 0;
    case WM_COMMAND:
        OnCommand(wparam, lparam);
        return CallPrevWndProc(message, wparam, lparam);
    case WM_TIMER:
        OnTimer(wparam);
        return CallPrevWndProc(message, wparam, lparam);
    case WM_VSCROLL:
        OnVScroll(LoWord(wparam), HiWord(wparam), (HWND)lparam);
        return CallPrevWndProc(message, wparam, lparam);
    case WM_MOUSEMOVE:
        // The casts to int16_t restore the sign, so a drag beyond the left or top edge gives
        // negative coordinates.
        OnMouseMove((uint32_t)wparam, (int16_t)LoWord((uintptr_t)lparam), (int16_t)HiWord((uintptr_t)lparam));
        return 0;
    case WM_LBUTTONDOWN:
        OnLButtonDown((uint32_t)wparam, (int16_t)LoWord((uintptr_t)lparam), (int16_t)HiWord((uintptr_t)lparam));
        return 0;
    case WM_LBUTTONUP:
        OnLButtonUp((uint32_t)wparam, (int16_t)LoWord((uintptr_t)lparam), (int16_t)HiWord((uintptr_t)lparam));
        return 0;
    case WM_MOUSEWHEEL:
        OnMouseWheel((int16_t)LoWord(wparam), (int16_t)HiWord(wparam), (int16_t)LoWord((uintptr_t)lparam),
                     (int16_t)HiWord((uintptr_t)lparam));
        return 0;
    default:
        return CallPrevWndProc(message, wparam, lparam);
    }
}

// The default handler passes the key on. An override that still wants the widget to process the
// key calls this one or CallPrevWndProc.
void CWindowWrapper::OnKeyDown(uint32_t key, uint16_t repeat, uint16_t flags)
{
    CallPrevWndProc(WM_KEYDOWN, key, (LPARAM)MakeLong(repeat, flags));
}
void CWindowWrapper::OnKeyUp(uint32_t key, uint16_t repeat, uint16_t flags)
{
    CallPrevWndProc(WM_KEYUP, key, (LPARAM)MakeLong(repeat, flags));
}
void CWindowWrapper::OnChar(uint32_t character, uint16_t repeat, uint16_t flags)
{
    CallPrevWndProc(WM_CHAR, character, (LPARAM)MakeLong(repeat, flags));
}
void CWindowWrapper::OnLButtonDown(uint32_t keys, int x, int y) { CallPrevWndProc(WM_LBUTTONDOWN, keys, point_param(x, y)); }
void CWindowWrapper::OnLButtonUp(uint32_t keys, int x, int y) { CallPrevWndProc(WM_LBUTTONUP, keys, point_param(x, y)); }
void CWindowWrapper::OnMouseMove(uint32_t keys, int x, int y) { CallPrevWndProc(WM_MOUSEMOVE, keys, point_param(x, y)); }
void CWindowWrapper::OnMouseWheel(int keys, int delta, int x, int y)
{
    CallPrevWndProc(WM_MOUSEWHEEL, MakeLong((uint16_t)keys, (uint16_t)(int16_t)delta), point_param(x, y));
}
// WM_SIZE is not sent to WndProc from here; the call only counts as passing on, and the
// WM_WINDOWPOSCHANGED behind it was already passed on.
void CWindowWrapper::OnSize(uint32_t type, int width, int height)
{
    CallPrevWndProc(WM_SIZE, type, (LPARAM)MakeLong((uint16_t)width, (uint16_t)height));
}
void CWindowWrapper::OnPaint() { CallPrevWndProc(WM_PAINT, 0, 0); }
void CWindowWrapper::OnSetFocus(HWND lost) { CallPrevWndProc(WM_SETFOCUS, (WPARAM)lost, 0); }
void CWindowWrapper::OnKillFocus(HWND gets) { CallPrevWndProc(WM_KILLFOCUS, (WPARAM)gets, 0); }

// ---- CRebarWindow ----------------------------------------------------------------------

CRebarWindow::~CRebarWindow() { CRebarWindow::Destroy(); }

// Makes an empty container that stacks its bands from top to bottom without gaps. Once attached,
// the container is deleted by Destroy; if attaching fails it is deleted here.
bool CRebarWindow::Create(QWidget *parent)
{
    if (Window())
        return false;
    auto *rebar = new QWidget(parent);
    auto *layout = new QBoxLayout(QBoxLayout::TopToBottom, rebar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!Attach(rebar)) {
        delete rebar;
        return false;
    }
    return true;
}

bool CRebarWindow::InsertBand(QWidget *child)
{
    if (!Window() || !child)
        return false;
    // The layout makes the child a child of the container, so the band no longer belongs to its
    // former parent.
    Window()->layout()->addWidget(child);
    bands_.push_back(child);
    return true;
}

LRESULT CRebarWindow::WndProc(uint32_t message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_PAINT) {
        OnPaint();
        // The 1 is only the message's result. Whether the container also paints itself depends on
        // OnPaint passing the message on.
        return 1;
    }
    return CWindowWrapper::WndProc(message, wparam, lparam);
}

void CRebarWindow::OnDestroy()
{
    // The bands' widgets go from the last to the first.
    for (int i = (int)bands_.size() - 1; i >= 0; i--) {
        delete bands_[i].data();
        // Taking each entry out as it goes leaves the list empty, so a repeated call deletes
        // nothing twice.
        bands_.erase(bands_.begin() + i);
    }
    CWindowWrapper::OnDestroy();
}

// ---- CThreadWrapper --------------------------------------------------------------------

CThreadWrapper::~CThreadWrapper() { Stop(); }

// Works once per object: started_ stays set after the thread ends, and also when the system could
// not create it.
bool CThreadWrapper::Start(uintptr_t parameter)
{
    if (running_ || started_)
        return false;
    started_ = true;
    // Set before the thread exists; set afterwards, it could overwrite the false that a quickly
    // finished Run has already stored.
    running_ = true;
    parameter_ = parameter;
    try {
        thread_ = std::thread([this] {
            exit_code_ = Run(parameter_);
            // OnExit runs on the new thread, and running_ drops only after it, so a false there
            // means both Run and OnExit are done.
            OnExit();
            running_ = false;
        });
    } catch (const std::system_error &) {
        running_ = false;
        return false;
    }
    return true;
}

// Sets the stop flag and waits for the thread, so Run has to return for this to finish. Call it
// from another thread, as a thread cannot join itself. A derived class whose Run uses its own
// members has to call it in its own destructor, before those members go.
void CThreadWrapper::Stop()
{
    stop_ = true;
    // False when no thread was started or it was already joined, which makes repeated calls
    // harmless.
    if (thread_.joinable())
        thread_.join();
}
