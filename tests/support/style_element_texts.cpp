// style_element_texts.cpp: style elements' texts for the presentation hook.
#include "support/style_element_texts.h"

#include <vector>

#include "engine/core/document_frame.h"
#include "engine/layout/pending_sheets.h"

namespace {

// Keeps one table of texts for the whole process, which the installed hook reads by id to parse a
// style element's sheet into the frame's page view.
std::vector<std::string> texts;

int32_t style_element(DocumentFrame *frame, int32_t id, void *sheet, int32_t mode)
{
    // Ids start at 1: with two texts added, 1 and 2 are found while 0 and 3 answer -5.
    if (id <= 0 || id > (int32_t)texts.size())
        return -5;
    const std::string &text = texts[(size_t)id - 1];
    return PageView_ParseStyleSheet(&frame->page_view, (PendingSheet *)sheet, text.data(), (int32_t)text.size(),
                                    CHARSET_UTF8, mode);
}

const FramePresentation presentation = {style_element};

}  // namespace

void StyleElementTexts_Install(FrameClass *frame_class)
{
    // Emptying the table makes ids start from 1 again.
    texts.clear();
    frame_class->presentation = &presentation;
}

void StyleElementTexts_Remove(FrameClass *frame_class)
{
    texts.clear();
    frame_class->presentation = nullptr;
}

int32_t StyleElementTexts_Add(const std::string &text)
{
    texts.push_back(text);
    return (int32_t)texts.size();
}
