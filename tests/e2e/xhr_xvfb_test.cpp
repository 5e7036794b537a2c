// xhr_xvfb_test.cpp: a page script fetches text with XMLHttpRequest and
// writes it into the page, in the browser program on Xvfb. An asynchronous
// request notes each ready state its onreadystatechange handler sees and
// writes the text once done; a synchronous one writes its status and text
// (UTF-8, letters beyond ASCII) at once; one for a missing file writes its
// status. A click on a page
// already shown sends another request whose handler writes its text. The
// window must show what qvcanvas draws of headless Chromium's DOM after the
// same scripts.
#include "e2e/script_pages_fixture.h"

namespace {

const char kXhrPage[] =
    "<p id=async style=\"margin:20px 30px\">async: waiting</p>\n"
    "<p id=states style=\"margin:20px 30px\">states:</p>\n"
    "<p id=sync style=\"margin:20px 30px\">sync: waiting</p>\n"
    "<p id=missing style=\"margin:20px 30px\">missing: waiting</p>\n"
    "<script>\n"
    "function put(id, text) { document.getElementById(id).textContent = text; }\n"
    "var last = -1, seen = 'states:';\n"
    "var a = new XMLHttpRequest();\n"
    "a.onreadystatechange = function () {\n"
    "  if (a.readyState !== last) { last = a.readyState; seen += ' ' + last; put('states', seen); }\n"
    "  if (a.readyState === 4) put('async', 'async: ' + a.status + ' ' + a.responseText);\n"
    "};\n"
    "a.open('GET', '/async.txt', true);\n"
    "a.send();\n"
    "var s = new XMLHttpRequest();\n"
    "s.open('GET', '/sync.txt', false);\n"
    "s.send();\n"
    "put('sync', 'sync: ' + s.readyState + ' ' + s.status + ' ' + s.responseText);\n"
    "var m = new XMLHttpRequest();\n"
    "m.onreadystatechange = function () { if (m.readyState === 4) put('missing', 'missing: ' + m.status); };\n"
    "m.open('GET', '/no-such-file.txt', true);\n"
    "m.send();\n"
    "function fetchOnClick() {\n"
    "  var c = new XMLHttpRequest();\n"
    "  c.onreadystatechange = function () {\n"
    "    if (c.readyState === 4) { put('clicked', 'clicked: ' + c.status + ' ' + c.responseText);\n"
    "      document.getElementById('button').style.background = '#40a040'; }\n"
    "  };\n"
    "  c.open('GET', '/clicked.txt?n=1', true);\n"
    "  c.send();\n"
    "}\n"
    "</script>\n";

const char kXhrButton[] =
    "<p id=clicked style=\"margin:20px 30px\">clicked: waiting</p>\n"
    "<div id=button style=\"margin:20px 30px; height:30px; background:#3060c0\" onclick=\"fetchOnClick()\"></div>\n";
const char kClickMe[] = "#3060c0";

TEST_F(ScriptPagesOnXvfb, XhrTextIsWrittenIntoThePage)
{
    if (!ChromiumAvailable())
        GTEST_SKIP() << "chromium missing";
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/async.txt", "Fetched later, by the handler."));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/sync.txt", "Fetched at once: Gr\xc3\xbc\xc3\x9f" "e, caf\xc3\xa9."));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/clicked.txt", "Fetched after the click."));
    const std::string page = std::string(kXhrButton) + kXhrPage;
    Serve("/xhr.html", page);
    // Chromium cannot click: this page sends the click's request at load.
    Serve("/xhr-both.html", page + "<script>fetchOnClick();</script>\n");
    ServeChromiumDom("/xhr.html", "/xhr-seen.html");
    ServeChromiumDom("/xhr-both.html", "/xhr-clicked.html");
    ASSERT_FALSE(HasFailure());
    StartOn("/xhr.html");
    ASSERT_FALSE(HasFailure());
    ExpectPageShown(Nginx_Url(&nginx_, "/xhr-seen.html"));
    ASSERT_FALSE(HasFailure());
    ClickOn(kClickMe);
    ASSERT_FALSE(HasFailure());
    ExpectPageShown(Nginx_Url(&nginx_, "/xhr-clicked.html"));
}

}  // namespace
