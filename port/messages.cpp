// messages.cpp: message events and virtual keys.
#include "port/messages.h"

#include <QCoreApplication>

uint32_t MessageEvent::MessageOf(const QEvent *event)
{
    int type = (int)event->type();
    if (type < QEvent::User || type > QEvent::User + (int)MESSAGE_LIMIT)
        return 0;
    auto *message = dynamic_cast<const MessageEvent *>(event);
    return message ? message->message : 0;
}

bool PostMessage(QObject *receiver, uint32_t message, WPARAM wparam, LPARAM lparam)
{
    if (!receiver || message > MESSAGE_LIMIT)
        return false;
    QCoreApplication::postEvent(receiver, new MessageEvent(message, wparam, lparam));
    return true;
}

LRESULT SendMessage(QObject *receiver, uint32_t message, WPARAM wparam, LPARAM lparam)
{
    if (!receiver || message > MESSAGE_LIMIT)
        return 0;
    MessageEvent event(message, wparam, lparam);
    QCoreApplication::sendEvent(receiver, &event);
    return event.result;
}

uint32_t VirtualKeyFromQt(int key)
{
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
        return (uint32_t)key;   // the same codes as ASCII
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return 0x70 + (uint32_t)(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Tab: case Qt::Key_Backtab: return 0x09;
    case Qt::Key_Return: case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Shift: return 0x10;
    case Qt::Key_Control: return 0x11;
    case Qt::Key_Alt: return 0x12;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    default: return 0;
    }
}
