// resources.h: the resource library: strings by id (a normal and a VGA
// variant where they differ), bitmaps by id, and the screen metrics that
// pick the variant and scale sizes.
//
// Texts other programs must see as they stand (user-agent parts) keep their
// usual spelling; the rest are this browser's own wording.
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

#include <vector>

struct ScreenMetrics {
    int dpi;      // logical dots per inch
    int width;    // pixels
    int height;
};

// The primary screen's metrics (96 dpi, 240 x 320 without a screen), or
// what Resources_SetScreen set.
ScreenMetrics Resources_Screen();
// Replaces the screen's metrics (tests); a dpi of 0 goes back to the real screen.
void Resources_SetScreen(const ScreenMetrics &metrics);
// A screen both of whose sides are at least 480 pixels is not small.
bool Resources_IsLargeSize(int width, int height);
// The current screen is not small (the defaults that follow the screen's
// size, such as the start page's VGA form, read this).
bool Resources_IsLargeScreen();
// The library's variants. On a screen that is not small above 96 DPI the
// start tries the VGA variant first.
enum class ResourceVariant { None, Normal, Vga };
bool Resources_WantsVga(int width, int height, int dpi_x);
// The variant the start chose; None: no choice made (or the library was
// let go at the end).
void Resources_SetVariant(ResourceVariant variant);
// The strings are in their VGA variant: the chosen variant, or before any
// choice the start's rule on the current screen.
bool Resources_IsVga();

// The bitmap with that id, as stored (0xC0C0C0 marks transparent pixels);
// a null image for an id the library does not have.
QImage Resources_Bitmap(int id);
// Picture n of a strip of pictures `width` pixels wide side by side (its
// height the strip's), with its 0xC0C0C0 pixels made transparent; a null
// image when the strip has no such picture.
QImage Resources_StripPicture(const QImage &strip, int n, int width);

// A tool bar: the commands of its buttons in order and their pictures, a
// strip of pictures of picture_size side by side, one per button; an
// empty record for an id the library does not have.
struct ResourceToolBar {
    std::vector<int> commands;
    QSize picture_size;
    QImage pictures;
};
ResourceToolBar Resources_ToolBar(int id);

// The program icon with that id (223 the browser, 224 a page, 225 a
// bookmark), in its 32x32 and 16x16 images; a null icon for another id.
QIcon Resources_Icon(int id);
// The string with that id in the variant of the screen; empty for an id
// the library does not have. A command's string (its id) is the short
// label of its button.
QString Resources_String(int id);

// Menu 330: the clipboard menu of the boxes and of a page's edit controls.
enum : int {
    CMD_CLIP_CLEAR = 33071,
    CMD_CLIP_SELECT_ALL = 33072,
    CMD_CLIP_CUT = 45004,
    CMD_CLIP_COPY = 45005,
    CMD_CLIP_PASTE = 45006,
};

struct ResourceMenuItem {
    int command;   // 0: a separator
    QString text;
};
// The items of the menu with that id (the first sub-menu), in order; none
// for an id the library does not have.
std::vector<ResourceMenuItem> Resources_Menu(int id);
