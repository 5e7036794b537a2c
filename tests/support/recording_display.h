// recording_display.h: the layout test host's display.
//
// A DisplayRecord whose every operation appends one line to `log`: the
// slot's name, then its arguments separated by spaces (numbers in decimal,
// handles and pointers in hex, a Rect as x,y,w,h, a text as its escaped
// bytes in quotes). Its form-control widgets are records that start with
// the text and checked state of their description, keep what is set on
// them and answer gets with them, and carry the widget class the widget
// system gives the description (Widget_ControlClass); a widget's
// preferred size is RECORDED_WIDGET_SIZE (a check box or radio
// RECORDED_BOX_SIZE square, a textarea twice as high); its size (the
// control size message) is the last one set on it, 0 x 0 until then, as
// a real widget's rectangle; a list takes every option and group added
// to it. Its fonts are box
// fonts (box_font.h); a glyph list
// marker of a font of size s measures s/2 (at least 1) wide and high,
// standing on the baseline; drawing answers nothing, begin_paint a context
// of 1, sizes the fields below. One recording display at a time.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/box_font.h"

enum : int32_t { RECORDED_WIDGET_WIDTH = 60, RECORDED_WIDGET_HEIGHT = 20, RECORDED_BOX_SIZE = 13 };
struct RecordedWidget {
    int32_t type;                  // the control type of its description
    int32_t widget_class;          // the widget system's class for it (0: none)
    std::string text;              // the last text set (code 0)
    intptr_t checked = 0;          // the last checked state set (code 1)
    int32_t width = 0, height = 0; // the last size set (code 17)
};

struct RecordingDisplay {
    DisplayRecord record;
    BoxFontHost fonts;
    std::vector<std::string> log;
    // Cleared: the operations are answered (and a raster display draws) as
    // usual, but no line is made or kept (a tool that writes no log).
    bool keep_log = true;
    size_t lines = 0;                                        // lines made, kept or not
    std::vector<std::unique_ptr<RecordedWidget>> widgets;   // made by create_control
    std::unordered_set<const void *> widget_set;            // the same widgets, to find one
    int32_t view_width = 800, view_height = 600;
    // set_frameset answers 0 (refused) when set, else 1; its line ends with
    // the cells' rectangles (row order) of the grid laid out at the view size.
    bool refuse_frameset = false;

    RecordingDisplay();
    ~RecordingDisplay();
    RecordingDisplay(const RecordingDisplay &) = delete;
    RecordingDisplay &operator=(const RecordingDisplay &) = delete;

    // The lines that begin with the slot name.
    std::vector<std::string> of(const char *name) const;
};

// One of the current recording display's widgets, or null (a widget made
// elsewhere, or none).
RecordedWidget *RecordingDisplay_Widget(DisplayView widget);
// The user's typing: the widget's text becomes `text`. False when the
// widget is none of the current recording display's.
bool RecordingDisplay_Type(DisplayView widget, const std::string &text);

// "a\"b\n" for the bytes a"b and a newline; bytes outside 0x20-0x7e as \xHH.
std::string Display_EscapeText(const char *text, int32_t length);
