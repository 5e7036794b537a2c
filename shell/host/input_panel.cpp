// input_panel.cpp: the on-screen keyboard through Qt's input method.
#include "shell/host/input_panel.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QWindow>

namespace {

// Shows or hides the on-screen keyboard and reports its height through a replaceable table of
// three operations, which starts out as the Qt one. ShowInputPanel reads the current state first
// and calls set only when that state has to change, then tells the observer. Showing also needs
// the permission flag, which starts out false.
bool qt_has_main_window() { return !QGuiApplication::topLevelWindows().isEmpty(); }

bool qt_get(uint32_t *flags, int32_t *height)
{
    QInputMethod *method = QGuiApplication::inputMethod();
    if (!method)
        return false;
    *flags = method->isVisible() ? INPUT_PANEL_SHOWN | INPUT_PANEL_DOCKED : 0;
    *height = (int32_t)method->keyboardRectangle().height();
    return true;
}

void qt_set(uint32_t flags)
{
    if (QInputMethod *method = QGuiApplication::inputMethod())
        method->setVisible((flags & INPUT_PANEL_SHOWN) != 0);
}

const InputPanelOps QtPanel = {qt_has_main_window, qt_get, qt_set};
InputPanelOps panel = QtPanel;
bool allowed;
void (*observer)(void *);
void *observer_context;

}  // namespace

void InputPanel_SetObserver(void (*changed)(void *), void *context)
{
    observer = changed;
    observer_context = changed ? context : nullptr;
}

void *InputPanel_Observer() { return observer_context; }

// The table is copied, so the caller's own need not outlive the call; null brings the Qt
// operations back.
void InputPanel_SetOps(const InputPanelOps *ops) { panel = ops ? *ops : QtPanel; }
void InputPanel_SetAllowed(bool on) { allowed = on; }

void ShowInputPanel(int show)
{
    uint32_t flags = 0;
    int32_t height = 0;
    if (!panel.has_main_window() || !panel.get(&flags, &height))
        return;
    if (show) {
        if (!allowed || (flags & INPUT_PANEL_SHOWN))
            return;
        flags = INPUT_PANEL_SHOWN | INPUT_PANEL_DOCKED;
    } else {
        // Hiding does not ask for the permission, so a panel already shown can be closed after it
        // is withdrawn.
        if (!(flags & INPUT_PANEL_SHOWN))
            return;
        flags &= ~(uint32_t)INPUT_PANEL_SHOWN;
    }
    panel.set(flags);
    if (observer)
        observer(observer_context);
}

// A hidden panel gives height 0 and result 0, whatever height the operation reported.
int GetInputPanelHeight(int32_t *height)
{
    uint32_t flags = 0;
    int32_t h = 0;
    if (panel.get(&flags, &h) && (flags & INPUT_PANEL_SHOWN)) {
        *height = h;
        return 1;
    }
    *height = 0;
    return 0;
}
