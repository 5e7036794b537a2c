// window_named_pages_test.cpp: the names a window answers beyond its own
// properties, and the Image, Option, DOMParser and XMLSerializer
// constructors, through qvjs --page. One fixture runs in headless Chromium
// too and both print the same lines; the cases where this engine answers
// otherwise (by its own rules) are a table run through qvjs alone.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_output.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"
#include "support/headless_chromium.h"

namespace {

// The fixture both browsers run. $id, $frame and print are qvjs's own
// (Chromium gets the prelude below); afterLoad runs once the frames have
// their documents (qvjs: the script file after the load; Chromium: onload).
const char kBody[] =
    "<form name=fm id=fid></form>\n"
    "<div name=dn id=dv></div>\n"
    "<img name=both id=im><iframe name=both src=\"frame.html\"></iframe>\n"
    "<div id=alert></div>\n"
    "<p id=pp>x</p>\n"
    "<form><select id=sel></select></form>\n"
    "<script>\n"
    "print('form', typeof window.fm, window.fm === $id('fid'));\n"
    "print('div', typeof window.dn, window.dv === $id('dv'));\n"
    "print('method', typeof window.alert, window.alert === $id('alert'));\n"
    "print('xslt', !!window.XSLTProcessor);\n"
    "$id('pp').ownerDocument.write('<div id=late></div>');\n"
    "print('written', typeof window.late, window.late === $id('late'));\n"
    "print('image', new Image(10).outerHTML, new Image().outerHTML, new Image(3, 4).outerHTML,"
    " new Image('7').outerHTML);\n"
    "print('option', new Option('a').outerHTML, new Option().outerHTML, new Option('b', 'v').outerHTML,"
    " new Option('c', 'w', true).outerHTML);\n"
    "print('option text', new Option('a').text, new Option('a').selected, new Option('a', 'v', true).defaultSelected);\n"
    "print('instances', String(new DOMParser()), String(new XMLSerializer()), new DOMParser() instanceof DOMParser,"
    " new XMLSerializer() instanceof XMLSerializer, DOMParser.prototype.constructor === DOMParser,"
    " typeof new DOMParser().parseFromString, typeof new XMLSerializer().serializeToString);\n"
    "var sel = $id('sel'); sel.options[0] = new Option('one', '1'); sel.options[1] = new Option('two', '2', true, true);"
    " sel.appendChild(new Option('three'));\n"
    "print('select', sel.options.length, sel.value, sel.selectedIndex, sel.options[2].value, sel.options[1].selected);\n"
    "function afterLoad() { print('frame', window.both === $frame(0), window.both === $id('im')); }\n"
    "</script>\n";
const char *const kExpected[] = {
    "form object true",
    "div undefined true",
    "method function false",
    "xslt true",
    "written object true",
    "image <img width=\"10\"> <img> <img width=\"3\" height=\"4\"> <img width=\"7\">",
    "option <option>a</option> <option></option> <option value=\"v\">b</option>"
    " <option value=\"w\" selected=\"\">c</option>",
    "option text a false true",
    "instances [object DOMParser] [object XMLSerializer] true true true function function",
    "select 3 2 1 three true",
    "frame true false",
};

std::string Page(bool chromium)
{
    std::string head = "<!DOCTYPE html><html><head><meta charset=utf-8>";
    if (chromium)
        head += "<script>var printed = []; function $id(t) { return document.getElementById(t); }"
                " function $frame(i) { return frames[i]; }"
                " function print() { printed.push(Array.prototype.join.call(arguments, ' ')); }"
                " window.onload = function () { afterLoad(); for (var i = 0; i < printed.length; i++) {"
                " var p = document.createElement('pre'); p.className = 'out'; p.textContent = printed[i];"
                " document.body.appendChild(p); } };</script>";
    return head + "</head><body>\n" + kBody + "</body></html>\n";
}

void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class WindowNamedPagesTest : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override
    {
        char folder[] = "/tmp/qv-window-named-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = folder;
        WriteFile(root + "/frame.html", "<!DOCTYPE html><html><body><p>frame</p></body></html>\n");
    }
    void TearDown() override
    {
        if (!root.empty())
            (void)std::system(("rm -rf " + ShellQuote(root)).c_str());
    }
    // qvjs --page on a page of the folder, then the script in its realm.
    std::vector<std::string> Qvjs(const std::string &name, const std::string &script)
    {
        WriteFile(root + "/after.js", script);
        int status = -1;
        std::vector<std::string> lines =
            CommandLines(ShellQuote(TestPaths_Tools() + "/qvjs") + " --timeout 120 --page " +
                             ShellQuote("file://" + root + "/" + name) + " " + ShellQuote(root + "/after.js"),
                         &status);
        EXPECT_EQ(0, status) << name;
        return lines;
    }
};

TEST_F(WindowNamedPagesTest, LinesOfTheFixture)
{
    WriteFile(root + "/page.html", Page(false));
    std::vector<std::string> expected(std::begin(kExpected), std::end(kExpected));
    EXPECT_EQ(expected, Qvjs("page.html", "afterLoad();\n"));
}

// Chromium, running the same fixture, prints the same lines.
TEST_F(WindowNamedPagesTest, ChromiumPrintsTheSame)
{
    int status = -1;
    std::string chromium = CommandOutput("command -v chromium || command -v chromium-browser", &status);
    while (!chromium.empty() && (chromium.back() == '\n' || chromium.back() == '\r'))
        chromium.pop_back();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed";
    WriteFile(root + "/chromium.html", Page(true));
    std::string dom = CommandOutput(ChromiumFolders(root + "/profile") + ShellQuote(chromium) + " --headless --no-sandbox --disable-gpu --user-data-dir=" +
                                        ShellQuote(root + "/profile") + " --dump-dom " +
                                        ShellQuote("file://" + root + "/chromium.html") + " 2>/dev/null",
                                    &status);
    std::vector<std::string> lines;
    std::regex out("<pre class=\"out\">([^<]*)</pre>");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), out); it != std::sregex_iterator(); ++it) {
        // The markup the lines carry comes back escaped.
        std::string line = (*it)[1];
        for (const auto &[from, to] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"},
                                       {"&quot;", "\""}, {"&amp;", "&"}}) {
            for (size_t at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size()))
                line.replace(at, from.size(), to);
        }
        lines.push_back(line);
    }
    std::vector<std::string> expected(std::begin(kExpected), std::end(kExpected));
    EXPECT_EQ(expected, lines) << dom.substr(0, 2000);
}

// The names this engine answers by its own rules, where Chromium differs
// or has nothing to compare: a name attribute counts for the listed kinds
// of element only (a and input among them), the first of two elements
// with one id answers, XSLTProcessor reads true, an element a script took
// out or added is found or not as the tree now stands, a constructor's
// name wins over an element's id, Image takes its sizes as integers, and
// an XMLSerializer serialises (Chromium adds the XHTML namespace).
TEST_F(WindowNamedPagesTest, OwnRules)
{
    const char page[] =
        "<!DOCTYPE html><html><body>\n"
        "<a name=an></a><input name=inp><button name=btn></button><select name=sel></select>"
        "<textarea name=ta></textarea><object name=obj></object><map name=mp></map>\n"
        "<span name=sp></span><p name=pn></p><table name=tb></table>\n"
        "<p id=twice>first</p><span id=twice>second</span>\n"
        "<div id=gone></div><div id=Image></div><div id=location></div>\n"
        "<img name=im1 id=imgid><iframe name=fr1 id=frid></iframe>\n"
        "</body></html>\n";
    WriteFile(root + "/own.html", page);
    struct Case {
        const char *expression;
        const char *expected;
    } cases[] = {
        {"typeof window.an + typeof window.inp + typeof window.btn + typeof window.sel + typeof window.ta +"
         " typeof window.obj + typeof window.mp",
         "objectobjectobjectobjectobjectobjectobject"},
        {"typeof window.sp + typeof window.pn + typeof window.tb", "undefinedundefinedundefined"},
        {"window.an.tagName + window.inp.tagName", "AINPUT"},
        {"window.twice.textContent", "first"},
        {"window.XSLTProcessor === true", "true"},
        {"typeof window.nosuch + typeof window['']", "undefinedundefined"},
        {"var g = $id('gone'); g.parentNode.removeChild(g); typeof window.gone", "undefined"},
        {"var d = $id('twice').ownerDocument.createElement('div'); d.id = 'made'; var before = typeof window.made;"
         " $id('twice').ownerDocument.body.appendChild(d); before + ' ' + (window.made === d)",
         "undefined true"},
        {"typeof window.Image + ' ' + (window.Image === Image)", "function true"},
        {"window.location === location", "true"},
        {"window.imgid === $id('imgid')", "true"},
        {"window.fr1 === $frame(0) && window.frid === $frame(0)", "true"},
        {"new XMLSerializer().serializeToString($id('twice'))", "<p id=\"twice\">first</p>"},
        {"try { new XMLSerializer().serializeToString(); 'no throw' } catch (e) { e.name }", "TypeError"},
        {"new Image(-2, 1.9).outerHTML", "<img width=\"-2\" height=\"1\">"},
        {"new Image(4294967297).outerHTML", "<img width=\"1\">"},
    };
    std::string script;
    for (const Case &c : cases)
        script += std::string("try { print(eval(") + "\"" + c.expression + "\")); } catch (e) { print('threw', e); }\n";
    std::vector<std::string> lines = Qvjs("own.html", script);
    ASSERT_EQ(sizeof cases / sizeof *cases, lines.size());
    for (size_t i = 0; i < lines.size(); i++)
        EXPECT_EQ(cases[i].expected, lines[i]) << cases[i].expression;
}

}  // namespace
