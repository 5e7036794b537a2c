// layout_stand_in.h: a stand-in for the layout view as the style
// calculations see it, until layout exists.
//
// LayoutStandIn holds a page view's style side (parser, store), the fonts
// and zoom settings of the computation, the view settings, the layout
// context with its hooks, and layout records with their boxes and the
// records layout owns (markers, tables, cells, captions, marquees). Its
// services record what the calculations ask: image uses (with intrinsic
// sizes, binding and releasing, and a budget after which binding runs out
// of memory), widgets that record properties 17, 18 and 22 and may answer
// another size, plug-in instances and frames that record their sizes, a
// marker measure, a line extent, content widths and static positions.
//
//   LayoutStandIn s;
//   ASSERT_TRUE(LayoutStandIn_Init(&s));
//   LayoutRecord *root = LayoutStandIn_Add(&s, nullptr, CODE_ROOT, "color: red");
//   LayoutRecord *p = LayoutStandIn_Add(&s, root, CODE_BLOCK, "width: 50%");
//   ASSERT_EQ(1, StyleCalc_Run(&s.view, root));
//   ...
//   LayoutStandIn_Free(&s);
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "engine/style/css_context.h"
#include "engine/style/layout_style.h"
#include "support/style_page_view.h"
#include "support/style_stand_ins.h"

// An image use: its URL and intrinsic size as the page view knows them.
struct StyleImageUse {
    std::string url;
    int32_t width = -1, height = -1;  // intrinsic size, -1 unknown
    uint32_t flags = 0;               // IMAGE_SIZE_* answered by image_size
    bool released = false;
};

// One background binding asked of the page view.
struct StandInBinding {
    std::string url;
    void *key;
    uint32_t attachment;
    StyleImageUse *use;
};

// A form control's widget.
struct StandInWidget {
    int32_t width = 0, height = 0;   // its size
    int32_t answer_width = -1, answer_height = -1;  // when set: the size it answers after a set
    std::vector<std::pair<int32_t, std::vector<int32_t>>> calls;  // property, words; get calls have words {}
    int32_t overflow = -1, text_align = -1;
};

struct StandInPlugin {
    std::vector<std::pair<int32_t, int32_t>> sizes;
};

struct LayoutStandIn {
    CssConfig config{};
    StylePageView page;
    StandInLayout computation;      // fonts, zoom settings and the computation's view
    LayoutStyleSettings settings{};
    LayoutStyleContext context{};
    LayoutStyleServices services{};
    LayoutStyleView view{};
    std::deque<LayoutRecord> records;
    std::deque<LayoutBox> boxes;
    std::deque<LayoutListMarker> markers;
    std::deque<LayoutTable> tables;
    std::deque<LayoutCell> cells;
    std::deque<LayoutCaption> captions;
    std::deque<LayoutMarquee> marquees;
    std::deque<CssDeclaration *> declarations;
    std::deque<std::string> texts;
    Atom base = nullptr;            // URLs of declarations resolve against http://stand.in/

    // Image uses: every use made, by URL the intrinsic sizes of new uses.
    std::deque<StyleImageUse> images;
    std::map<std::string, std::pair<int32_t, int32_t>> image_sizes;
    std::vector<StandInBinding> bindings;
    std::vector<StyleImageUse *> releases;
    int32_t image_budget = -1;      // bindings that may still be made; -1 no limit, 0: out of memory
    // Markers: every measure answers this size.
    int32_t marker_width = 7, marker_ascent = 9, marker_descent = 3;
    int32_t marker_measures = 0;
    // Line extents: left and right of every line.
    int32_t line_left = 0, line_right = 500;
    std::map<const LayoutBox *, std::pair<int32_t, int32_t>> content_widths;  // min, preferred
    int32_t static_x = 0, static_y = 0;
    std::deque<StandInWidget> widgets;
    std::deque<StandInPlugin> plugins;
    std::vector<std::pair<int32_t, int32_t>> frame_sizes;
    int32_t vertical_aligns = 0;    // inline records adjusted
    int32_t marquee_starts = 0;
    bool ready = false;
};

// Sets everything up: the page's parser and store, the fonts, a view of
// 500 by 400 pixels, the context's defaults and hooks, every service.
// False when a step fails.
bool LayoutStandIn_Init(LayoutStandIn *s);
void LayoutStandIn_Free(LayoutStandIn *s);
// A record under parent (null: the root) with code and a box, whose
// declared list holds the declarations of block (author origin, important
// ones with the important origin). The box's parent is the parent's box;
// list items, tables, cells, captions and marquees get their records by
// code (and a marker when the block sets display list-item).
LayoutRecord *LayoutStandIn_Add(LayoutStandIn *s, LayoutRecord *parent, int32_t code, const std::string &block);
// Replaces the declared list with the declarations of block.
void LayoutStandIn_Declare(LayoutStandIn *s, LayoutRecord *record, const std::string &block);
// Sets one keyword entry in the declared list (presentational codes).
void LayoutStandIn_SetKeyword(LayoutStandIn *s, LayoutRecord *record, int32_t id, int32_t keyword,
                              uint8_t origin = STYLE_ORIGIN_LEVEL2);
// An outer box (wrapper, anonymous block or marquee outer box) for the record.
LayoutBox *LayoutStandIn_AddOuter(LayoutStandIn *s, LayoutRecord *record);
// A widget, a plug-in instance as the record's content.
StandInWidget *LayoutStandIn_AddWidget(LayoutStandIn *s, LayoutRecord *record, int32_t width, int32_t height);
StandInPlugin *LayoutStandIn_AddPlugin(LayoutStandIn *s, LayoutRecord *record);
// A reader over the record's computed list.
StyleReader LayoutStandIn_Reader(LayoutStandIn *s, LayoutRecord *record);
