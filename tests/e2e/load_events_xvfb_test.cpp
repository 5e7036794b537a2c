// load_events_xvfb_test.cpp: a page's load handlers in the browser program
// on Xvfb, as a person sees them. The body's onload attribute, a listener
// added to the window by a script in the head and an image's onload each
// rewrite a line of the page once it has loaded; the window's handlers run
// after the image has come, so the listener reads its width.
//
// What a person sees is the page area of a screenshot, which must equal
// qvcanvas's rendering of the page as the handlers leave it, written
// without scripts.
#include "e2e/browser_fixture.h"

#include <fstream>
#include <sstream>
#include <string>

namespace {

// An image of the PNG suite, 32 pixels square.
const char kImage[] = "/images/pngsuite/basn2c08.png";

std::string Line(const std::string &id, const std::string &text)
{
    return "<p id=" + id + " style=\"margin:20px 30px; font-size:16px\">" + text + "</p>\n";
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class LoadEventsOnXvfb : public BrowserOnXvfb {};

TEST_F(LoadEventsOnXvfb, LoadHandlersRewriteThePageAfterItsImage)
{
    const std::string image = ReadFile(TestPaths_Data() + kImage);
    ASSERT_FALSE(image.empty());
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/square.png", image));
    const std::string picture = "<img id=i src=\"/square.png\" style=\"display:block; margin:0 30px\"";
    std::string page = Xvfb_MarkedPage(Line("a", "The page has not loaded.") + Line("b", "No listener ran.") +
                                       Line("c", "The image has not loaded.") + picture +
                                       " onload=\"document.getElementById('c').innerHTML = 'The image loaded.'\">\n");
    // The listener is added by a script in the head, before the body is laid out.
    size_t at = page.find("</head>");
    ASSERT_NE(std::string::npos, at);
    page.insert(at, "<script>window.addEventListener('load', function () {\n"
                    "  document.getElementById('b').innerHTML = 'The listener saw a square '"
                    " + document.getElementById('i').width + ' wide.'; }, false);</script>");
    at = page.find("<body style=");
    ASSERT_NE(std::string::npos, at);
    page.insert(at + 6, "onload=\"document.getElementById('a').innerHTML = 'The page loaded.'\" ");
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/loads.html", page));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/loads-seen.html",
                                Xvfb_MarkedPage(Line("a", "The page loaded.") +
                                                Line("b", "The listener saw a square 32 wide.") +
                                                Line("c", "The image loaded.") + picture + ">\n")));

    SetPreference("StartPageURL", "");
    StartBrowser();
    ASSERT_FALSE(HasFailure());
    WaitSettled();
    TypeAddress("127.0.0.1:" + std::to_string(nginx_.port) + "/loads.html");
    ExpectPageShown(Nginx_Url(&nginx_, "/loads-seen.html"));
}

}  // namespace
