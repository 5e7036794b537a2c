// style.h: the style subsystem as other subsystems see it.
//
// The CSS vocabulary: property, keyword, colour and media tables; style
// property lists with their store, builders and readers; style values
// written back as CSS text.
#pragma once

#include "engine/style/css_names.h"
#include "engine/style/style_list.h"
#include "engine/style/style_serialize.h"
