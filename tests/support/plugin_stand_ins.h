// plugin_stand_ins.h: the plug-in registry and instances as scripted
// stand-ins (ViewerPluginModule), and the layout's instance creation
// recording each plug-in box's argument list.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct PluginStandIn {
    // A plug-in taking a class id and/or a media type ("" matches nothing).
    struct Match {
        std::string class_id, type;
        int32_t plugin;
    };
    std::vector<Match> matches;
    // The instance answer: 0 with a stream (ANSWER_STREAM), 0 without one
    // (ANSWER_NO_STREAM), or -2 until `waiting` is cleared (ANSWER_WAIT).
    enum Answer { ANSWER_STREAM, ANSWER_NO_STREAM, ANSWER_WAIT };
    Answer answer = ANSWER_STREAM;
    int requests = 0;
    std::vector<std::string> urls;   // the URL of every instance request
    // Each plug-in box made: its arguments in order ("(null)" for a null
    // value) and its hidden word.
    struct Made {
        std::vector<std::pair<std::string, std::string>> args;
        uint32_t hidden;
        std::string type;   // the list's type field
    };
    std::vector<Made> made;
};

// Installs the stand-in for the engine's plug-in module and the layout's
// instance creation; the destructor of PluginStandInScope puts back both.
class PluginStandInScope {
public:
    explicit PluginStandInScope(PluginStandIn *stand_in);
    ~PluginStandInScope();
    PluginStandInScope(const PluginStandInScope &) = delete;
    PluginStandInScope &operator=(const PluginStandInScope &) = delete;

private:
    void *saved_[4];
};

// Frame preparation as a recording stand-in (ViewerFrameCalls): every
// preparation and every inline-frame open is logged; a preparation
// answers a record (the stand-in's own token, not a frame record) for
// the modes in `framed`, none for the others; the open gives the element
// its generic boxes.
struct FrameStandIn {
    struct Call {
        int32_t element_id;
        int32_t mode;   // FRAME_PREPARE_*, or -1 for an open
    };
    std::vector<Call> calls;
    std::vector<int32_t> framed;
    int32_t token = 0;
};
class FrameStandInScope {
public:
    explicit FrameStandInScope(FrameStandIn *stand_in);
    ~FrameStandInScope();
    FrameStandInScope(const FrameStandInScope &) = delete;
    FrameStandInScope &operator=(const FrameStandInScope &) = delete;

private:
    void *saved_[2];
};
