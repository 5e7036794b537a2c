// interaction_calls.cpp: the default slots of the calls into later parts
// and the layers above layout: each does nothing and answers "none".
#include "engine/layout/interaction.h"
#include "engine/layout/view_timers.h"

InteractionCalls InteractionLater;

namespace {

int all_loaded(PageView *) { return 1; }

}  // namespace

void InteractionLater_SetDefaults()
{
    InteractionLater = InteractionCalls{};
    InteractionLater.child_frames_loaded = all_loaded;
    InteractionLater.start_marquee = ViewTimers_RestartMarquee;
}
