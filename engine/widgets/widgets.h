// widgets.h: the widget toolkit: display records and their operations,
// the widget system.
#pragma once

#include "engine/widgets/display.h"
#include "engine/widgets/widget_system.h"
#include "engine/widgets/widget_events.h"
