// plugin_stand_ins.cpp: the scripted plug-in module and frame preparation.
#include "support/plugin_stand_ins.h"

#include <strings.h>

#include "engine/base/atoms.h"
#include "engine/layout/layout_build.h"
#include "engine/viewer/viewer.h"

namespace {

// The create hook gets no context argument, so the active script is reached through this pointer,
// set for the lifetime of a PluginStandInScope.
PluginStandIn *current = nullptr;

// An empty wanted string never matches, so a match entry can leave its type or class id blank. The
// length is compared first because the text comes with a length; letter case is ignored.
bool same(const std::string &want, const char *text, int32_t length)
{
    return !want.empty() && text && (int32_t)want.size() == length && strncasecmp(want.data(), text, length) == 0;
}

int32_t find(void *context, const PluginContent *content, int *by_type)
{
    // Class ids are tried over the whole list before any type, so a class id match in the last
    // entry beats a type match in the first. by_type reports which pass matched; -1 means neither
    // did, and by_type is then left unset.
    auto *s = (PluginStandIn *)context;
    for (const auto &m : s->matches)
        if (same(m.class_id, content->class_id, content->class_id_length)) {
            *by_type = 0;
            return m.plugin;
        }
    for (const auto &m : s->matches)
        if (same(m.type, content->type, content->type_length)) {
            *by_type = 1;
            return m.plugin;
        }
    return -1;
}

int32_t request(void *context, PageView *, PluginHolder *, int32_t, Atom url, int *stream)
{
    auto *s = (PluginStandIn *)context;
    // Each request is logged whatever the answer. ANSWER_STREAM sets stream and returns 0,
    // ANSWER_WAIT returns -2 with stream 0, and any other answer returns 0 without a stream.
    s->requests++;
    const char *text = Atom_Text(url);
    s->urls.push_back(text ? text : "");
    *stream = s->answer == PluginStandIn::ANSWER_STREAM;
    return s->answer == PluginStandIn::ANSWER_WAIT ? -2 : 0;
}

int create(LayoutView *, PluginRecord *, PluginArgs *args, int32_t *instance)
{
    std::string type = args->type.text ? std::string(args->type.text, (size_t)args->type.length) : "";
    PluginStandIn::Made made{{}, args->hidden, type};
    // Names and values are copied into strings, so tests can read them after the argument list is
    // gone. A null value is recorded as "(null)" to tell it from an empty one.
    for (uint32_t i = 0; i < args->count; i++)
        made.args.emplace_back(args->names[i], args->values[i] ? args->values[i] : "(null)");
    if (current)
        current->made.push_back(made);
    *instance = 1;
    return 0;
}

// Set only while a FrameStandInScope lives; the two hooks below use it without a check.
FrameStandIn *frames = nullptr;

int32_t prepare(DocumentViewer *, void *element, int32_t mode, void **record)
{
    // Every call is logged, framed or not. A record is handed back only for modes listed in
    // framed, and it is just the address of the script's token.
    frames->calls.push_back({Viewer_ElementId(element), mode});
    bool framed = false;
    for (int32_t m : frames->framed)
        framed = framed || m == mode;
    *record = framed ? &frames->token : nullptr;
    return 0;
}

int open_frame(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style)
{
    // Mode -1 marks an opening in the same log that prepare writes to, so tests see the order of
    // both; the element is then opened the generic way.
    frames->calls.push_back({Viewer_ElementId(node), -1});
    return Viewer_GenericOpen(viewer, parent, hint, node, style);
}

}  // namespace

FrameStandInScope::FrameStandInScope(FrameStandIn *stand_in)
{
    // The old hooks are saved before they are replaced, so the destructor can put them back.
    saved_[0] = (void *)ViewerFrameCalls.prepare;
    saved_[1] = (void *)ViewerFrameCalls.open_frame_element;
    frames = stand_in;
    ViewerFrameCalls = {prepare, open_frame};
}

FrameStandInScope::~FrameStandInScope()
{
    frames = nullptr;
    ViewerFrameCalls.prepare = (decltype(ViewerFrameCalls.prepare))saved_[0];
    ViewerFrameCalls.open_frame_element = (decltype(ViewerFrameCalls.open_frame_element))saved_[1];
}

PluginStandInScope::PluginStandInScope(PluginStandIn *stand_in)
{
    // The script pointer is kept twice: as the module's context for find and request, and in
    // current for create, which belongs to a different hook table.
    saved_[0] = ViewerPluginModule.context;
    saved_[1] = (void *)ViewerPluginModule.find_for_content;
    saved_[2] = (void *)ViewerPluginModule.request_instance;
    saved_[3] = (void *)LayoutBuildStandIns.create_plugin;
    current = stand_in;
    ViewerPluginModule = {stand_in, find, request};
    LayoutBuildStandIns.create_plugin = create;
}

PluginStandInScope::~PluginStandInScope()
{
    // Puts back the module's three fields and the create hook, each cast to its field's own type
    // because they were stored as plain pointers.
    current = nullptr;
    ViewerPluginModule.context = saved_[0];
    ViewerPluginModule.find_for_content = (decltype(ViewerPluginModule.find_for_content))saved_[1];
    ViewerPluginModule.request_instance = (decltype(ViewerPluginModule.request_instance))saved_[2];
    LayoutBuildStandIns.create_plugin = (decltype(LayoutBuildStandIns.create_plugin))saved_[3];
}
