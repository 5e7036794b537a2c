// style_element_texts.h: the presentation hook of element handling as the
// pending style sheets call it, over a table of style elements' texts.
//
// StyleElementTexts_Install puts a presentation record into the frame
// class whose style-element hook hands the text of element id N (the Nth
// text added, from 1) to PageView_ParseStyleSheet in UTF-8, as element
// handling hands a style element's text; an id without a text answers -5.
#pragma once

#include <cstdint>
#include <string>

struct FrameClass;

// Installs the hook (with no texts); Remove takes it out again.
void StyleElementTexts_Install(FrameClass *frame_class);
void StyleElementTexts_Remove(FrameClass *frame_class);
// Adds a style element's text; its id.
int32_t StyleElementTexts_Add(const std::string &text);
