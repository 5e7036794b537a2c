// style_fonts.h: the page view's font cache as the style computation's
// font module.
#pragma once

#include "engine/style/computed_style.h"

struct PageView;

// The module over the view's fonts (the view is its context).
StyleFontModule PageView_StyleFonts(PageView *view);
