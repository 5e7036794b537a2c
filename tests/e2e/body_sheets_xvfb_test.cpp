// body_sheets_xvfb_test.cpp: a page whose style sheet sits at the end of
// its body, in the browser program on Xvfb. The sheet comes after the
// content was first shown and restyles it; the window must then show what
// qvcanvas draws of the same page with the sheet in its head.
#include "e2e/browser_fixture.h"

namespace {

// A colour (a repaint) and a margin (a new layout of the page).
const char kSheet[] = "<style>p{color:#208020; margin-top:40px}</style>";

TEST_F(BrowserOnXvfb, SheetInTheBodyShowsAsInTheHead)
{
    std::string head_page = Xvfb_MarkedPage(kPageBody);
    head_page.replace(head_page.find("</head>"), 7, std::string(kSheet) + "</head>");
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/head.html", head_page));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/body.html", Xvfb_MarkedPage(std::string(kPageBody) + kSheet)));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/body.html"));
    StartBrowser();
    ExpectPageShown(Nginx_Url(&nginx_, "/head.html"));
}

}  // namespace
