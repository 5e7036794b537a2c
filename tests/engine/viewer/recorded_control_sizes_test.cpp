// recorded_control_sizes_test.cpp: form controls of a page loaded through a
// real window on the raster test display take the size of their widget.
//
// The layout reads a control's intrinsic size with the control size
// message (code 17), which the test display answers with the size last
// set on the widget, as the widgets do: the viewer sets it to the widget's
// preferred size when it makes the widget, and the layout sets the size
// style gives. A display that does not answer leaves every control box
// 0 x 0.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/element_geometry.h"
#include "engine/markup/page_document.h"
#include "engine/viewer/form_controls.h"
#include "support/interaction_stand_ins.h"
#include "support/file_page_test.h"
#include "support/recording_display.h"
#include "support/test_host.h"

namespace {

// The page loads on a 240 by 320 view.
class RecordedControlSizes : public FilePageTest {
protected:
    void Load(const std::string &page) { LoadFile("recorded_control_sizes.html", page); }
    void *Element(const std::string &id)
    {
        return InteractionStandIns_ElementById(&frame->documents.current->tree, id);
    }
    // The element's border box: width and height.
    std::pair<int32_t, int32_t> Box(const std::string &id)
    {
        void *element = Element(id);
        EXPECT_NE(nullptr, element) << id;
        auto *record = element ? (RecordNode *)((ElementNode *)element)->layout : nullptr;
        int32_t r[4] = {-1, -1, -1, -1};
        int32_t ax = 0, ay = 0;
        int fixed = -1;
        if (record)
            EXPECT_EQ(1, Layout_ElementRect(&frame->viewport.layout, record, r, &ax, &ay, &fixed, 1)) << id;
        return {r[2], r[3]};
    }
};

// Each control, in a form and outside one, with no size of its own and
// with one from style: its box is the widget's preferred size (the test
// display's: 60 x 20, a check box or radio 13 x 13, a textarea 60 x 40)
// or the style's, and its widget was given that size.
TEST_F(RecordedControlSizes, ControlBoxesTakeTheirWidgetsSize)
{
    const int32_t w = RECORDED_WIDGET_WIDTH, h = RECORDED_WIDGET_HEIGHT, box = RECORDED_BOX_SIZE;
    const struct {
        const char *id, *markup;
        int32_t width, height;
    } cases[] = {
        {"text", "<input id=text name=a>", w, h},
        {"password", "<input id=password type=password name=p>", w, h},
        {"check", "<input id=check type=checkbox name=c>", box, box},
        {"radio", "<input id=radio type=radio name=r>", box, box},
        {"area", "<textarea id=area name=t>x</textarea>", w, 2 * h},
        {"drop", "<select id=drop name=s><option>one</select>", w, h},
        {"list", "<select id=list multiple name=m><option>one<option>two</select>", w, h},
        {"submit", "<input id=submit type=submit>", w, h},
        {"file", "<input id=file type=file name=f>", w, h},
        {"styled", "<input id=styled name=b style='width:100px;height:30px'>", 100, 30},
        {"styled-area", "<textarea id=styled-area style='width:90px;height:70px'></textarea>", 90, 70},
        {"outside", "<input id=outside>", w, h},
    };
    std::string page = "<html><body style='margin:0'><form>";
    for (const auto &c : cases)
        if (std::string(c.id) != "outside")
            page += std::string(c.markup) + "<br>";
    page += "</form>";
    for (const auto &c : cases)
        if (std::string(c.id) == "outside")
            page += c.markup;
    Load(page + "</body></html>");
    for (const auto &c : cases) {
        EXPECT_EQ(std::make_pair(c.width, c.height), Box(c.id)) << c.markup;
        void *element = Element(c.id);
        FormControlRecord *control = element ? Viewer_ControlOfElement(element) : nullptr;
        ASSERT_NE(nullptr, control) << c.markup;
        RecordedWidget *widget = RecordingDisplay_Widget(control->common.widget);
        ASSERT_NE(nullptr, widget) << c.markup;
        EXPECT_EQ(std::make_pair(c.width, c.height), std::make_pair(widget->width, widget->height)) << c.markup;
    }
}

}  // namespace
