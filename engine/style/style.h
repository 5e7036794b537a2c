// style.h: the style subsystem as other subsystems see it.
//
// The CSS vocabulary: property, keyword, colour and media tables.
#pragma once

#include "engine/style/css_names.h"
