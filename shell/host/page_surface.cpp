// page_surface.cpp: the program's one page surface.
#include "shell/host/page_surface.h"

namespace {
CPageSurface *surface;
}

CPageSurface *PageSurface()
{
    if (!surface)
        surface = new CPageSurface;
    return surface;
}

void PageSurface_Free()
{
    delete surface;
    surface = nullptr;
}
