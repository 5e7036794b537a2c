// messages.cpp: message events and virtual keys.
#include "port/messages.h"

#include <QCoreApplication>

// Carries numbered messages through Qt's event system and maps Qt keys to virtual key codes.
// Posting queues an event and returns, while sending runs the receiver at once and hands back the
// result it stored. MessageOf checks the type range first and then the class, so a foreign user
// event in that range gives 0, which is also what message number 0 gives.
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
    // Qt takes ownership and deletes the event after delivery, so it must come from the heap.
    QCoreApplication::postEvent(receiver, new MessageEvent(message, wparam, lparam));
    return true;
}

LRESULT SendMessage(QObject *receiver, uint32_t message, WPARAM wparam, LPARAM lparam)
{
    if (!receiver || message > MESSAGE_LIMIT)
        return 0;
    // Delivery ends before sendEvent returns, so a local event suffices and its result can still
    // be read.
    MessageEvent event(message, wparam, lparam);
    QCoreApplication::sendEvent(receiver, &event);
    return event.result;
}

namespace {

struct KeyRow {
    int qt_key;
    int vk;
};

// Keys whose code is not their own letter or digit.
const KeyRow kQtKeys[] = {
    {Qt::Key_Cancel, 3},    {Qt::Key_Backspace, 8}, {Qt::Key_Tab, 9},      {Qt::Key_Backtab, 9},
    {Qt::Key_Clear, 12},    {Qt::Key_Return, 13},   {Qt::Key_Enter, 13},   {Qt::Key_Shift, 16},
    {Qt::Key_Control, 17},  {Qt::Key_Alt, 18},      {Qt::Key_Pause, 19},   {Qt::Key_CapsLock, 20},
    {Qt::Key_Escape, 27},   {Qt::Key_Space, 32},    {Qt::Key_PageUp, 33},  {Qt::Key_PageDown, 34},
    {Qt::Key_End, 35},      {Qt::Key_Home, 36},     {Qt::Key_Left, 37},    {Qt::Key_Up, 38},
    {Qt::Key_Right, 39},    {Qt::Key_Down, 40},     {Qt::Key_Select, 41},  {Qt::Key_Printer, 42},
    {Qt::Key_Execute, 43},  {Qt::Key_Print, 44},    {Qt::Key_Insert, 45},  {Qt::Key_Delete, 46},
    {Qt::Key_Help, 47},     {Qt::Key_Menu, 93},     {Qt::Key_Sleep, 95},   {Qt::Key_NumLock, 144},
    {Qt::Key_ScrollLock, 145},
};

// Number-pad keys (with Qt's keypad modifier).
const KeyRow kPadKeys[] = {
    {Qt::Key_Asterisk, 106}, {Qt::Key_Plus, 107}, {Qt::Key_Minus, 109},
    {Qt::Key_Period, 110},   {Qt::Key_Slash, 111},
};

}  // namespace

uint32_t VirtualKeyFromQt(int key, Qt::KeyboardModifiers modifiers)
{
    // Tested first because the pad shares Qt key values with the main keys: Key_5 gives 101 here
    // but 53 without the modifier. Pad keys not listed, such as Enter, fall through to the general
    // tables.
    if (modifiers & Qt::KeypadModifier) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9)
            return 96 + (uint32_t)(key - Qt::Key_0);
        for (const KeyRow &row : kPadKeys)
            if (row.qt_key == key)
                return (uint32_t)row.vk;
    }
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
        return (uint32_t)key;   // the same codes as the platform's
    // F1 to F24 are consecutive, so F5 gives 116.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return 112 + (uint32_t)(key - Qt::Key_F1);
    for (const KeyRow &row : kQtKeys)
        if (row.qt_key == key)
            return (uint32_t)row.vk;
    return 0;
}
