// insert_adjacent_xvfb_test.cpp: insertAdjacentHTML, insertAdjacentText
// and insertAdjacentElement at each of the four positions, in the browser
// program on Xvfb. Each call puts a labelled, coloured line next to or
// inside a framed target; the window must show the lines in the order
// headless Chromium's DOM has them after the same script, as qvcanvas
// draws that DOM. Refused calls (a position that is none of the four, a
// sibling of the root element, a name with a space after it) raise, and
// the script goes on. The scripts run at load and again from a click, so the
// insertions show both in the first layout and on a page already shown.
#include "e2e/script_pages_fixture.h"

namespace {

const char kClickMe[] = "#3060c0";

// `run` names the target's id; the script inserts around and inside it.
const char kInsertScript[] =
    "function line(text, colour) {\n"
    "  return '<div style=\"margin:2px 0; background:' + colour + '\">' + text + '</div>';\n"
    "}\n"
    "function fill(id) {\n"
    "  var t = document.getElementById(id);\n"
    "  t.insertAdjacentHTML('beforeBegin', line('html before', '#f0c0c0'));\n"
    "  t.insertAdjacentHTML('afterbegin', line('html first inside', '#c0f0c0'));\n"
    "  t.insertAdjacentHTML('BEFOREEND', line('html last inside', '#c0c0f0'));\n"
    "  t.insertAdjacentHTML('afterend', line('html after', '#f0f0c0'));\n"
    "  t.insertAdjacentText('beforebegin', '[text before]');\n"
    "  t.insertAdjacentText('afterbegin', '[text first <b>inside</b>]');\n"
    "  t.insertAdjacentText('beforeend', '[text last inside]');\n"
    "  t.insertAdjacentText('afterend', '[text after]');\n"
    "  var names = ['beforebegin', 'afterbegin', 'beforeend', 'afterend'];\n"
    "  for (var i = 0; i < 4; i++) {\n"
    "    var e = document.createElement('span');\n"
    "    e.style.background = '#e0c0f0';\n"
    "    e.textContent = '{element ' + names[i] + '}';\n"
    "    var r = t.insertAdjacentElement(names[i], e);\n"
    "    if (r !== e) e.textContent = '{wrong result}';\n"
    "  }\n"
    "}\n"
    // Refused calls: whether each raised, written into the page as it goes.
    // (Which exception each raises is this engine's own: HIERARCHY_REQUEST_ERR
    // and TypeError where Chromium names others.)
    "function refusals() {\n"
    "  var names = [];\n"
    "  function note(f) {\n"
    "    var r;\n"
    "    try { f(); r = 'went-through'; } catch (e) { r = 'raised'; }\n"
    "    names.push(r);\n"
    "    document.getElementById('refused').textContent = 'refused: ' + names.join(' ');\n"
    "  }\n"
    "  var t = document.getElementById('loaded');\n"
    "  note(function () { t.insertAdjacentHTML('middle', '<b>x</b>'); });\n"
    "  note(function () { document.documentElement.insertAdjacentHTML('beforebegin', 'x'); });\n"
    "  note(function () { t.insertAdjacentText('nowhere', 'x'); });\n"
    "  note(function () { t.insertAdjacentHTML('beforeEnd ', 'x'); });\n"
    "}\n";

const char kInsertBody[] =
    "<div style=\"margin:10px 30px; font-size:13px\">\n"
    "<div id=loaded style=\"border:2px solid #208020; padding:2px\">target filled at load</div>\n"
    "</div>\n"
    "<div style=\"margin:10px 30px; font-size:13px\">\n"
    "<div id=clicked style=\"border:2px solid #802020; padding:2px\">target filled by the click</div>\n"
    "</div>\n"
    "<p id=refused style=\"margin:10px 30px; font-size:13px\">refused: waiting</p>\n"
    "<div id=button style=\"margin:10px 30px; height:30px; background:#3060c0\""
    " onclick=\"fill('clicked'); this.style.background = '#40a040'\"></div>\n";

TEST_F(ScriptPagesOnXvfb, InsertAdjacentShowsTheLinesInOrder)
{
    if (!ChromiumAvailable())
        GTEST_SKIP() << "chromium missing";
    const std::string script = std::string("<script>\n") + kInsertScript + "fill('loaded');\nrefusals();\n</script>\n";
    // Chromium cannot click: its page runs the click's script at load.
    Serve("/insert.html", kInsertBody + script);
    Serve("/insert-both.html", kInsertBody + script + "<script>fill('clicked');"
                                                  "document.getElementById('button').style.background = "
                                                  "'#40a040';</script>\n");
    ServeChromiumDom("/insert.html", "/insert-loaded.html");
    ServeChromiumDom("/insert-both.html", "/insert-clicked.html");
    ASSERT_FALSE(HasFailure());
    StartOn("/insert.html");
    ASSERT_FALSE(HasFailure());
    ExpectPageShown(Nginx_Url(&nginx_, "/insert-loaded.html"));
    ASSERT_FALSE(HasFailure());
    ClickOn(kClickMe);
    ASSERT_FALSE(HasFailure());
    ExpectPageShown(Nginx_Url(&nginx_, "/insert-clicked.html"));
}

}  // namespace
