// window_wrapper.h: objects bound to widgets that already exist, and
// objects that run one operation on a thread of their own.
//
// CWindowWrapperBase keeps the process-wide registry from widget to
// object. CWindowWrapper also watches its widget's events (an event filter
// stands in for a replaced window procedure): it turns the events it
// knows into messages and the messages into calls of virtual handlers,
// whose defaults pass the message on, that is, let the event through to
// the widget. A handler that does not pass it on swallows the event.
// Messages sent or posted to the widget as MessageEvents (WM_COMMAND,
// WM_NOTIFY ...) reach WndProc the same way.
#pragma once

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "port/messages.h"

class CWindowWrapperBase {
public:
    CWindowWrapperBase();
    virtual ~CWindowWrapperBase();
    CWindowWrapperBase(const CWindowWrapperBase &) = delete;
    CWindowWrapperBase &operator=(const CWindowWrapperBase &) = delete;

    virtual void Destroy();
    // Records (window, this) in the registry: false when this has a window
    // or the window is held by another object.
    virtual bool Attach(HWND window);
    virtual bool Detach();

    HWND Window() const { return window_; }
    // The object holding a window, or null.
    static CWindowWrapperBase *FromWindow(HWND window);

protected:
    bool registry_insert(HWND window);
    bool registry_remove(HWND window);

    HWND window_ = nullptr;
};

class CWindowWrapper : public CWindowWrapperBase {
public:
    CWindowWrapper();
    ~CWindowWrapper() override;

    // Deletes the widget if it still exists (OnDestroy runs first), then Detach.
    void Destroy() override;
    bool Attach(HWND window) override;
    bool Detach() override;

    virtual LRESULT WndProc(uint32_t message, WPARAM wparam, LPARAM lparam);
    virtual void OnKeyDown(uint32_t key, uint16_t repeat, uint16_t flags);
    virtual void OnKeyUp(uint32_t key, uint16_t repeat, uint16_t flags);
    virtual void OnLButtonDown(uint32_t keys, int x, int y);
    virtual void OnLButtonUp(uint32_t keys, int x, int y);
    virtual void OnMouseMove(uint32_t keys, int x, int y);
    virtual void OnMouseWheel(int keys, int delta, int x, int y);
    virtual void OnSize(uint32_t type, int width, int height);
    virtual void OnPaint();
    virtual void OnSetFocus(HWND lost);
    virtual void OnKillFocus(HWND gets);
    virtual void OnCreate() {}
    virtual void OnDestroy() { control_id_ = 0; }
    virtual bool OnNotify(WPARAM, LPARAM) { return true; }
    virtual bool OnCommand(WPARAM, LPARAM) { return true; }
    virtual void OnTimer(uintptr_t) {}
    virtual void OnChar(uint32_t character, uint16_t repeat, uint16_t flags);
    virtual void OnShow(bool shown, uint32_t flags) { (void)shown, (void)flags; }
    virtual void OnVScroll(uint16_t code, uint16_t position, HWND bar) { (void)code, (void)position, (void)bar; }

    // Lets the message's event through to the widget (0 once the widget is
    // gone or nothing is being dispatched); the widget's own handling has
    // no answer for it, so 0.
    LRESULT CallPrevWndProc(uint32_t message, WPARAM wparam, LPARAM lparam);

    uint32_t ControlId() const { return control_id_; }
    void SetControlId(uint32_t id) { control_id_ = id; }

private:
    class Filter;
    friend class Filter;
    bool dispatch(QEvent *event);   // true: swallow the event
    void window_gone();

    QPointer<QWidget> alive_;   // tells whether the bound widget still exists
    Filter *filter_ = nullptr;
    QMetaObject::Connection destroyed_;
    uint32_t control_id_ = 0;
    int passed_on_ = 0;         // passes during the current dispatch
    bool dispatching_ = false;
};

// The wrapper of the main frame's band container: a widget whose bands
// hold child widgets, in band order.
class CRebarWindow : public CWindowWrapper {
public:
    ~CRebarWindow() override;
    // Makes the band container as a child of parent and attaches to it.
    virtual bool Create(QWidget *parent);
    // Adds a band holding child (the child goes into the container).
    bool InsertBand(QWidget *child);
    int BandCount() const { return (int)bands_.size(); }
    QWidget *Band(int i) const { return bands_[i]; }

    LRESULT WndProc(uint32_t message, WPARAM wparam, LPARAM lparam) override;
    void OnDestroy() override;

private:
    std::vector<QPointer<QWidget>> bands_;
};

// Runs Run(parameter) on a thread of its own, once in the object's life.
// Run polls StopRequested(); a derived class calls Stop() in its own
// destructor (the base destructor does it too, as the last resort).
class CThreadWrapper {
public:
    CThreadWrapper() = default;
    virtual ~CThreadWrapper();
    CThreadWrapper(const CThreadWrapper &) = delete;
    CThreadWrapper &operator=(const CThreadWrapper &) = delete;

    // False when a thread was started before (running or finished) or
    // cannot be made.
    bool Start(uintptr_t parameter);
    // Asks the thread to stop and waits for it.
    void Stop();
    bool Running() const { return running_; }
    bool StopRequested() const { return stop_; }
    uint32_t ExitCode() const { return exit_code_; }

protected:
    virtual uint32_t Run(uintptr_t parameter) = 0;
    virtual void OnExit() {}

private:
    std::thread thread_;
    bool started_ = false;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    uintptr_t parameter_ = 0;
    std::atomic<uint32_t> exit_code_{0};
};
