// laid_out_runs.h: the laid-out text runs of a page in document order, each
// with its text box, its text and its rectangle in view coordinates, for
// tests that aim the pen at characters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/layout/box_tree.h"

struct LaidOutRun {
    LayoutNode *record;       // the text record (kind 2)
    LayoutTextBox *box;
    LayoutTextRun *run;
    std::string text;         // the run's bytes of the document text
    int32_t x, y, width, height;   // view coordinates at the view's scroll position
};

// Every laid-out run of the view with a positive width, in document order.
std::vector<LaidOutRun> LaidOutRuns(LayoutView *view);
// The first run whose text contains needle, or null.
const LaidOutRun *LaidOutRun_Find(const std::vector<LaidOutRun> &runs, const std::string &needle);
// The document text of the view (empty when it has none).
std::string LaidOutText(LayoutView *view);
// The view's selection copied as text (Selection_GetText), or "(none)".
std::string CopiedSelection(LayoutView *view);
