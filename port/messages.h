// messages.h: window messages as Qt events.
//
// The shell's code speaks of messages posted or sent to a window with two
// parameters (WM_COMMAND, UM_SOCKET_NOTIFY ...). Here a message is a
// MessageEvent whose event type is QEvent::User + the message number,
// posted or sent to the receiving QObject; a handler answers by setting
// the event's result. Virtual key codes are the values key messages carry.
#pragma once

#include <QEvent>
#include <Qt>

#include <cstdint>

class QObject;
class QWidget;

typedef QWidget *HWND;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;

// Message numbers.
enum : uint32_t {
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_SIZE = 0x0005,
    WM_ACTIVATE = 0x0006,
    WM_SETFOCUS = 0x0007,
    WM_KILLFOCUS = 0x0008,
    WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010,
    WM_SETTINGCHANGE = 0x001A,
    WM_SHOWWINDOW = 0x0018,
    WM_WINDOWPOSCHANGED = 0x0047,
    WM_COPYDATA = 0x004A,
    WM_NOTIFY = 0x004E,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_CHAR = 0x0102,
    WM_COMMAND = 0x0111,
    WM_TIMER = 0x0113,
    WM_VSCROLL = 0x0115,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_MOUSEWHEEL = 0x020A,
    WM_ENTERMENULOOP = 0x0211,
    WM_EXITMENULOOP = 0x0212,
    WM_USER = 0x0400,
    WM_APP = 0x8000,
    MESSAGE_LIMIT = 0xFFFF - QEvent::User,   // the highest message an event type can carry
};

// Flags of WM_WINDOWPOSCHANGED.
enum : uint32_t { SWP_NOSIZE = 0x0001, SWP_SHOWWINDOW = 0x0040, SWP_HIDEWINDOW = 0x0080 };
// Key and button state words of mouse messages.
enum : uint32_t { MK_LBUTTON = 0x0001, MK_SHIFT = 0x0004, MK_CONTROL = 0x0008 };

// What WM_WINDOWPOSCHANGED's lParam points to.
struct WINDOWPOS {
    HWND hwnd;
    int x, y, cx, cy;
    uint32_t flags;
};

class MessageEvent : public QEvent {
public:
    MessageEvent(uint32_t message, WPARAM wparam, LPARAM lparam)
        : QEvent(TypeOf(message)), message(message), wparam(wparam), lparam(lparam)
    {
    }
    static QEvent::Type TypeOf(uint32_t message) { return QEvent::Type(QEvent::User + (int)message); }
    // The message an event carries, or 0 for other events.
    static uint32_t MessageOf(const QEvent *event);

    const uint32_t message;
    const WPARAM wparam;
    const LPARAM lparam;
    LRESULT result = 0;
};

// Queues a message for the receiver; false for a null receiver or a
// message number past MESSAGE_LIMIT.
bool PostMessage(QObject *receiver, uint32_t message, WPARAM wparam, LPARAM lparam);
// Delivers a message at once and returns the receiver's answer (0 when
// the receiver is null or did not answer).
LRESULT SendMessage(QObject *receiver, uint32_t message, WPARAM wparam, LPARAM lparam);

// The virtual key code of a Qt key (Qt::Key; with the keypad modifier for
// the number pad), 0 for keys without one.
uint32_t VirtualKeyFromQt(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

inline uint16_t LoWord(uintptr_t v) { return (uint16_t)(v & 0xFFFF); }
inline uint16_t HiWord(uintptr_t v) { return (uint16_t)((v >> 16) & 0xFFFF); }
inline uintptr_t MakeLong(uint16_t lo, uint16_t hi) { return (uintptr_t)((uint32_t)lo | (uint32_t)hi << 16); }
