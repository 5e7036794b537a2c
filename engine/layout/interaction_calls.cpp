// interaction_calls.cpp: the default slots of the calls into later parts
// and the layers above layout: each does nothing and answers "none".
#include "engine/layout/interaction.h"

#include "engine/layout/child_frames.h"
#include "engine/layout/image_maps.h"
#include "engine/layout/view_timers.h"

InteractionCalls InteractionLater;

void InteractionLater_SetDefaults()
{
    InteractionLater = InteractionCalls{};
    InteractionLater.child_frames_loaded = PageView_ChildFramesLoaded;
    InteractionLater.start_marquee = ViewTimers_RestartMarquee;
    InteractionLater.image_map_find_area = ImageMap_FindArea;
}
