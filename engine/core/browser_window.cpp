// browser_window.cpp: counting the running loads of a window.
#include "engine/core/browser_window.h"

void BrowserWindow_CountLoad(BrowserWindow *window, int32_t delta, DocumentFrame *, void *, uint32_t)
{
    if (!window)
        return;
    window->all_loads += delta;
    if (window->all_loads < 0)
        window->all_loads = 0;
}
