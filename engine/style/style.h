// style.h: the style subsystem as other subsystems see it.
//
// The CSS vocabulary: property, keyword, colour and media tables; style
// property lists with their store, builders and readers; computed values
// and their typed getters; style values written back as CSS text; what
// layout reads and writes through the style calculations (layout_style.h).
#pragma once

#include "engine/base/css_names.h"
#include "engine/style/computed_style.h"
#include "engine/style/layout_style.h"
#include "engine/style/style_list.h"
#include "engine/style/style_serialize.h"
