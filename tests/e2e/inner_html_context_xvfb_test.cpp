// inner_html_context_xvfb_test.cpp: markup a script gives to an empty
// table and an empty drop-down through innerHTML, in the browser program
// on Xvfb. The table must show its rows and cells laid out as a table (the
// first row's two cells side by side, the second row's one cell below them
// across both), and the whole page as headless Chromium's DOM after the
// same script, drawn by qvcanvas; the drop-down must offer the three
// options in its list: a pick of the third row is what the form sends.
#include "e2e/script_pages_fixture.h"

namespace {

// Bands of known rows below the markers (16 rows): the drop-down's, the
// blank rows its list opens into, the table's and the Send button's.
const int kSelectBandTop = 16 + 24;
const int kBandHeight = 40;
const int kListRows = 200;
const int kSendBandTop = kSelectBandTop + kBandHeight + kListRows + 130 + 24;

const char kFirstCell[] = "#c04040";
const char kSecondCell[] = "#40a040";
const char kWideCell[] = "#4040c0";

const char kBody[] =
    "<form action=\"/go\">"
    "<div style=\"margin:24px 0 0 40px; height:40px\"><select id=s name=s style=\"font-size:20px\"></select></div>"
    "<div style=\"margin:200px 0 0 40px; height:130px\"><table id=t cellspacing=4></table></div>"
    "<div style=\"margin:24px 0 0 40px; height:40px\"><input type=submit value=Send style=\"font-size:20px\"></div>"
    "</form>\n"
    "<script>\n"
    "document.getElementById('s').innerHTML =\n"
    "  '<option value=alpha>Alpha<option value=bravo>Bravo<option value=charlie>Charlie';\n"
    "document.getElementById('t').innerHTML =\n"
    "  '<tr><td style=\"width:80px; height:40px; background:#c04040\">one</td>' +\n"
    "  '<td style=\"width:80px; height:40px; background:#40a040\">two</td></tr>' +\n"
    "  '<tr><td colspan=2 style=\"height:40px; background:#4040c0\">three</td></tr>';\n"
    "</script>\n";

class InnerHtmlContextOnXvfb : public ScriptPagesOnXvfb {
protected:
    // The drop-down's bounds, once it shows.
    bool SelectShown(PageArea *area, PageArea *select)
    {
        return Xvfb_Screenshot(&x_, shot_) && Xvfb_PageArea(shot_, area) &&
               Xvfb_ContentBounds(shot_, *area, kSelectBandTop, kBandHeight, select);
    }
    // The open list: whatever shows in the blank rows below the drop-down.
    bool ListShown(const PageArea &area, PageArea *list)
    {
        return Xvfb_Screenshot(&x_, shot_) &&
               Xvfb_ContentBounds(shot_, area, kSelectBandTop + kBandHeight, kListRows - 8, list);
    }
    void Click(int x, int y)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"));
    }
};

TEST_F(InnerHtmlContextOnXvfb, TableRowsAndSelectOptionsSetByScriptShow)
{
    if (!ChromiumAvailable())
        GTEST_SKIP() << "chromium missing";
    Serve("/filled.html", kBody);
    ServeChromiumDom("/filled.html", "/filled-seen.html");
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/go", "sent"));
    ASSERT_FALSE(HasFailure());
    StartOn("/filled.html");
    ASSERT_FALSE(HasFailure());
    ExpectPageShown(Nginx_Url(&nginx_, "/filled-seen.html"));
    ASSERT_FALSE(HasFailure());

    // The cells as a table lays them out.
    PageArea area;
    ASSERT_TRUE(WaitArea(&area));
    ColourBox first = Find(area, kFirstCell), second = Find(area, kSecondCell), wide = Find(area, kWideCell);
    ASSERT_FALSE(HasFailure()) << "screenshots in " << failed_folder();
    EXPECT_GT(first.pixels, 0) << "screenshots in " << failed_folder();
    EXPECT_EQ(first.y, second.y) << "the first row's cells are not side by side";
    EXPECT_GT(second.x, first.x + first.width) << "the second cell does not follow the first";
    EXPECT_GT(wide.y, first.y + first.height) << "the second row is not below the first";
    EXPECT_LE(wide.x, first.x);
    EXPECT_GE(wide.x + wide.width, second.x + second.width) << "the second row's cell does not span both columns";

    // The drop-down's list offers the three options; the third is picked and sent.
    PageArea select;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return SelectShown(&area, &select); }))
        << "no drop-down (screenshots in " << failed_folder() << ")";
    Click(select.x + select.width / 2, select.y + select.height / 2);
    PageArea list;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return ListShown(area, &list); }))
        << "the click does not open the list (screenshots in " << failed_folder() << ")";
    ASSERT_GT(list.height, 3 * 20) << "a list shorter than three rows (screenshots in " << failed_folder() << ")";
    const int row = (list.height - 4) / 3;
    Click(list.x + list.width / 2, list.y + 2 + row * 5 / 2);
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        PageArea gone;
        return Xvfb_Screenshot(&x_, shot_) && !ListShown(area, &gone);
    })) << "the list stays open after a pick (screenshots in " << failed_folder() << ")";
    PageArea send;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return Xvfb_Screenshot(&x_, shot_) && Xvfb_ContentBounds(shot_, area, kSendBandTop, kBandHeight, &send);
    })) << "no Send button (screenshots in " << failed_folder() << ")";
    Click(send.x + send.width / 2, send.y + send.height / 2);
    std::string query;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        for (const NginxRequest &r : Nginx_Log(&nginx_))
            if (r.uri.rfind("/go?", 0) == 0) {
                query = r.uri.substr(4);
                return true;
            }
        return false;
    })) << "the form was not sent (screenshots in " << failed_folder() << ")";
    EXPECT_EQ("s=charlie", query);
}

}  // namespace
