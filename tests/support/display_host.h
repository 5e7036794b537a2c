// display_host.h: a host display array that records every call.
//
// RecordingDisplayHost fills a DisplayRecord-shaped host array (and its
// plug-in companion) whose every entry records the slot it stands at and
// its arguments as given (device pixels; a rectangle as its four words),
// and answers from the fields below. Fonts are box fonts: a font made at
// size n has ascent n - n / 5, descent n / 5, line height n, a size word
// of -1 (as the host reports), and every byte is n / 2 pixels wide (at
// least 1), so that text measures the same on every machine. Image
// entries also record the frame's width and height after the arguments.
// The copy entry sits at the position of reserved2. Control messages
// record the widget and the message's first four words. One host records
// at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/core/display_record.h"

#define HOST_SLOT(name) offsetof(DisplayRecord, name)
#define HOST_PLUGIN_SLOT(name) (0x10000 + offsetof(PluginDisplayRecord, name))

struct HostCall {
    size_t slot;                   // HOST_SLOT or HOST_PLUGIN_SLOT of the entry
    std::vector<intptr_t> words;   // the arguments; a Rect is four words (one 0 when null)
};

struct RecordingDisplayHost {
    DisplayRecord array;
    PluginDisplayRecord plugin_array;
    std::vector<HostCall> calls;
    // Answers.
    int32_t view_width = 0, view_height = 0;
    int32_t canvas_width = -1, canvas_height = -1;
    Rect clip = {0, 0, 0, 0};
    intptr_t paint_context = 0x6c;             // what begin_paint gives
    std::map<size_t, intptr_t> answers;        // other slots' results (0 when absent)
    int32_t control_width = 0, control_height = 0;  // a widget's answer to the size question
    // Fonts made by create_font: handle -> size; the face name of each call.
    std::map<DisplayFont, int32_t> fonts;
    std::vector<std::string> faces;

    RecordingDisplayHost();
    ~RecordingDisplayHost();
    RecordingDisplayHost(const RecordingDisplayHost &) = delete;
    RecordingDisplayHost &operator=(const RecordingDisplayHost &) = delete;

    // The calls of one slot, in order.
    std::vector<HostCall> of(size_t slot) const;
    // A box font of the size, made as create_font makes them.
    DisplayFont font(int32_t size);
};
