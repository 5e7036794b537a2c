// inline_style_test.cpp: one property of an element's inline style set as
// a script sets it (Viewer_SetInlineStyle) on a shown page. Headless
// Chromium is the oracle: it runs el.style.setProperty on the same
// starting styles, then reads back both its own style attribute and the
// one the viewer wrote, so that only the declarations are compared and
// their formatting is not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/css_names.h"
#include "engine/core/document_frame.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/layout_build.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/style/layout_style.h"
#include "engine/viewer/viewer.h"
#include "support/command_output.h"
#include "support/interaction_stand_ins.h"
#include "support/nginx.h"
#include "support/page_edits.h"
#include "support/page_render.h"
#include "support/served_page_test.h"
#include "support/shell_quote.h"
#include "support/headless_chromium.h"

namespace {

constexpr int kRounds = 10000;

// Where the viewer's result may differ from Chromium's, and why. Every
// case but SAME also checks that the departure is still there.
enum Departure {
    SAME,              // the same declarations in the same order
    SET_AGAIN_LAST,    // a property set again is written last (Chromium keeps its place)
    RESETS_SPELLED,    // a shorthand writes each longhand it resets with its initial value, and
                       // knows fewer longhands than Chromium: the computed styles agree
    IMPORTANT_KEPT,    // an important declaration outranks the new one and stays (Chromium
                       // replaces it)
    IMPORTANT_IN_VALUE,// "!important" in the value is read as the declaration's priority
                       // (Chromium refuses the value)
    VALUE_UP_TO_END,   // the value is read up to where the property's value ends; what
                       // follows is dropped (Chromium refuses the value)
};

struct Case {
    const char *start;      // the style attribute before
    const char *property;
    const char *value;
    Departure departure;
};

const Case kCases[] = {
    {"", "color", "red", SAME},
    {"margin-left: 4px", "color", "#00ff00", SAME},                 // a new property goes last
    {"color: blue; width: 10px", "color", "red", SET_AGAIN_LAST},
    {"margin: 1px 2px 3px 4px", "margin-top", "7px", SET_AGAIN_LAST},
    {"color: blue; width: 10px", "color", "", SAME},                // empty: taken away
    {"color: red; width: 1px", "color", "", SAME},
    {"color: blue; width: 10px", "height", "", SAME},               // empty, not there: nothing
    {"width: 10px", "margin", "1px 2px", SAME},                     // a shorthand: its longhands
    {"", "border-width", "2px", SAME},
    {"margin: 1px 2px 3px 4px; color: red", "margin", "", SAME},    // a shorthand taken away
    {"color: red", "padding", "", SAME},
    {"padding: 1px", "padding-left", "", SAME},                     // one longhand of four taken away
    {"color: red", "background-color", "transparent", SAME},
    {"", "display", "none", SAME},
    {"", "font-weight", "bold", SAME},
    {"", "font-size", "12px", SAME},
    {"", "text-align", "center", SAME},
    {"", "color", "RED", SAME},
    {"", "font-family", "\"Times New Roman\", serif", SAME},
    {"", "line-height", "1.5", SAME},
    {"", "text-decoration", "underline", SAME},
    {"", "width", "50%", SAME},
    {"", "margin-left", "auto", SAME},
    {"", "float", "left", SAME},
    {"", "z-index", "3", SAME},
    {"color: red", "width", "nonsense", SAME},                      // invalid: nothing changes
    {"color: red", "width", "-5px", SAME},                          // negative width is invalid
    {"color: red; bogus: 1; width: 3px", "height", "5px", SAME},    // unknown declarations go
    {"", "list-style", "square inside", RESETS_SPELLED},
    {"", "background", "#ff0000", RESETS_SPELLED},
    {"", "border", "1px solid #000000", RESETS_SPELLED},
    {"", "font", "italic 12px serif", RESETS_SPELLED},
    {"color: red !important", "color", "blue", IMPORTANT_KEPT},
    {"width: 2px", "color", "red !important", IMPORTANT_IN_VALUE},
    {"width: 2px", "color", "red; height: 5px", VALUE_UP_TO_END},
};

// A text as a JavaScript string literal.
std::string JsString(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += '\\', out += (char)c;
        else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            char buffer[8];
            snprintf(buffer, sizeof buffer, "\\x%02x", c);
            out += buffer;
        } else
            out += (char)c;
    }
    return out + "\"";
}

// The text of a dumped page's element content back to plain text.
std::string Unescape(std::string s)
{
    const std::pair<const char *, const char *> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto &e : kEntities)
        for (size_t at = s.find(e.first); at != std::string::npos; at = s.find(e.first, at + 1))
            s.replace(at, strlen(e.first), e.second);
    return s;
}

// Chromium's declarations, each "name=value" (with "!" when important), in
// the order its style object lists them, by case: [0] the start style,
// [1] after setProperty, [2] the viewer's attribute read back; [3] the
// longhands of [1] and [2] whose computed values differ ("name=a/b").
// Empty when Chromium gave no answer.
std::vector<std::vector<std::vector<std::string>>> ChromiumDeclarations(NginxServer *server,
                                                                         const std::vector<std::string> &ours)
{
    std::string html = "<!DOCTYPE html><html><body><pre id=out></pre><script>\n"
                       "function read(e) { var r = []; for (var i = 0; i < e.style.length; i++) {"
                       " var n = e.style.item(i); r.push(n + '=' + e.style.getPropertyValue(n) +"
                       " (e.style.getPropertyPriority(n) ? '!' : '')); } return r.join('|'); }\n"
                       "var cases = [\n";
    for (size_t i = 0; i < ours.size(); i++)
        html += "[" + JsString(kCases[i].start) + "," + JsString(kCases[i].property) + "," +
                JsString(kCases[i].value) + "," + JsString(ours[i]) + "],\n";
    html += "];\nvar lines = [];\n"
            "cases.forEach(function (c, i) {\n"
            " var s = document.createElement('div'), a = document.createElement('div'),"
            " b = document.createElement('div');\n"
            " s.setAttribute('style', c[0]); a.setAttribute('style', c[0]);\n"
            " a.style.setProperty(c[1], c[2]); b.setAttribute('style', c[3]);\n"
            " document.body.appendChild(a); document.body.appendChild(b);\n"
            " var ca = getComputedStyle(a), cb = getComputedStyle(b), d = [], seen = {};\n"
            " [a, b].forEach(function (e) { for (var k = 0; k < e.style.length; k++) {"
            " var n = e.style.item(k); if (seen[n]) continue; seen[n] = 1;"
            " if (ca.getPropertyValue(n) != cb.getPropertyValue(n))"
            " d.push(n + '=' + ca.getPropertyValue(n) + '/' + cb.getPropertyValue(n)); } });\n"
            " lines.push('@S ' + i + ' ' + read(s)); lines.push('@A ' + i + ' ' + read(a));"
            " lines.push('@B ' + i + ' ' + read(b)); lines.push('@D ' + i + ' ' + d.join('|'));\n"
            "});\n"
            "document.getElementById('out').textContent = '\\n' + lines.join('\\n') + '\\n';\n"
            "</script></body></html>";
    std::vector<std::vector<std::vector<std::string>>> out;
    if (!Nginx_WriteFile(server, "/inline_oracle.html", html))
        return out;
    std::vector<std::string> lines =
        CommandLines(HeadlessChromium() + "--no-sandbox --disable-gpu --no-first-run --dump-dom " +
                     ShellQuote(Nginx_Url(server, "/inline_oracle.html")) + " 2>/dev/null");
    out.assign(ours.size(), std::vector<std::vector<std::string>>(4));
    size_t answered = 0;
    for (std::string line : lines) {
        line = line.substr(0, line.find("</pre>"));
        if (line.size() < 4 || line[0] != '@')
            continue;
        const char *kinds = "SABD";
        const char *kind = strchr(kinds, line[1]);
        if (!kind)
            continue;
        int which = (int)(kind - kinds);
        size_t space = line.find(' ', 3);
        size_t index = (size_t)atoi(line.c_str() + 3);
        if (index >= ours.size())
            continue;
        std::string rest = space == std::string::npos ? "" : Unescape(line.substr(space + 1));
        for (size_t start = 0; start < rest.size();) {
            size_t bar = rest.find('|', start);
            out[index][which].push_back(rest.substr(start, bar == std::string::npos ? bar : bar - start));
            start = bar == std::string::npos ? rest.size() : bar + 1;
        }
        answered++;
    }
    if (answered != 4 * ours.size())
        out.clear();
    return out;
}

std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

class InlineStylePage : public ServedPageTest {
protected:
    void Load(const std::string &body)
    {
        Serve("/inline.html", "<!DOCTYPE html><html><head><meta charset=utf-8></head><body>" + body +
                                  "</body></html>");
        ServedPageTest::Load("/inline.html");
        if (!HasFatalFailure())
            ASSERT_TRUE(PageEdits_AtRest(frame_));
    }
    int32_t SetStyle(const std::string &id, const char *property, const std::string &value)
    {
        const CssPropertyRow *row =
            (const CssPropertyRow *)Css_FindName(CSS_TABLE_PROPERTY, property, (int32_t)strlen(property));
        EXPECT_NE(nullptr, row) << property;
        return Viewer_SetInlineStyle(Viewer(), El(id), row, value.data(), (int32_t)value.size(), CHARSET_UTF8,
                                     nullptr);
    }
    // The style attribute as the tree holds it; "<absent>" without one.
    std::string Style(const std::string &id) { return Value(id, HTML_AT_STYLE); }
};

// Every case of the table on one page, then Chromium over the same table.
TEST_F(InlineStylePage, DeclarationsMatchChromiumSetProperty)
{
    std::string body;
    for (size_t i = 0; i < std::size(kCases); i++)
        body += "<div id=c" + std::to_string(i) + " style=\"" + kCases[i].start + "\">x</div>";
    ASSERT_NO_FATAL_FAILURE(Load(body));
    std::vector<std::string> ours;
    for (size_t i = 0; i < std::size(kCases); i++) {
        std::string id = "c" + std::to_string(i);
        ASSERT_EQ(0, SetStyle(id, kCases[i].property, kCases[i].value)) << id;
        ASSERT_TRUE(PageEdits_Settle(frame_, kRounds));
        ours.push_back(Style(id));
    }
    if (CommandOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    auto chromium = ChromiumDeclarations(&server, ours);
    ASSERT_FALSE(chromium.empty()) << "Chromium gave no answer";
    for (size_t i = 0; i < std::size(kCases); i++) {
        const Case &c = kCases[i];
        const auto &start = chromium[i][0], &set = chromium[i][1], &read = chromium[i][2];
        std::string where = std::string("start \"") + c.start + "\", " + c.property + ": \"" + c.value +
                            "\"; ours \"" + ours[i] + "\"";
        const auto &differ = chromium[i][3];
        // What the value set comes to, as the viewer wrote it.
        const std::string *last = read.empty() ? nullptr : &read.back();
        switch (c.departure) {
        case SAME:
            EXPECT_EQ(set, read) << where;
            break;
        case SET_AGAIN_LAST:
            EXPECT_EQ(Sorted(set), Sorted(read)) << where;
            EXPECT_NE(set, read) << where << ": no departure left; the case should say SAME";
            ASSERT_NE(nullptr, last) << where;
            EXPECT_EQ(0u, last->rfind(std::string(c.property) + "=", 0)) << where << ": not written last";
            break;
        case RESETS_SPELLED:
            EXPECT_TRUE(differ.empty()) << where << "; computed values differ: " << ::testing::PrintToString(differ);
            EXPECT_NE(set, read) << where << ": no departure left; the case should say SAME";
            break;
        case IMPORTANT_KEPT:
            EXPECT_EQ(start, read) << where;
            EXPECT_NE(set, read) << where << ": no departure left; the case should say SAME";
            break;
        case IMPORTANT_IN_VALUE:
        case VALUE_UP_TO_END:
            EXPECT_EQ(start, set) << where << ": Chromium took the value";
            ASSERT_EQ(start.size() + 1, read.size()) << where;
            EXPECT_TRUE(std::equal(start.begin(), start.end(), read.begin())) << where;
            EXPECT_EQ(c.departure == IMPORTANT_IN_VALUE ? "color=red!" : "color=red", *last) << where;
            break;
        }
    }
}

// The written attribute restyles the element: its shown colour follows.
TEST_F(InlineStylePage, SetPropertyRestylesTheElement)
{
    Load("<div id=d style='width: 10px'>x</div><p id=p style='color: #0000ff'>y</p>");
    ASSERT_EQ(0, SetStyle("d", "color", "#ff0000"));
    ASSERT_TRUE(PageEdits_Settle(frame_, kRounds));
    EXPECT_EQ(0xff0000, Colour("d") & 0xffffff);
    ASSERT_EQ(0, SetStyle("d", "color", ""));
    ASSERT_TRUE(PageEdits_Settle(frame_, kRounds));
    EXPECT_NE(0xff0000, Colour("d") & 0xffffff);
    EXPECT_EQ(std::string::npos, Style("d").find("color")) << Style("d");
    ASSERT_EQ(0, SetStyle("p", "color", "#00ff00"));
    ASSERT_TRUE(PageEdits_Settle(frame_, kRounds));
    EXPECT_EQ(0x00ff00, Colour("p") & 0xffffff);
}

// A style attribute of more declarations than the declaration order
// counts: the property set still comes after all of them and wins.
TEST_F(InlineStylePage, SetPropertyWinsOverALongStyleAttribute)
{
    std::string style;
    for (int i = 0; i < 40000; i++)
        style += "color: #0000ff;";
    ASSERT_NO_FATAL_FAILURE(Load("<div id=d style='" + style + "'>x</div>"));
    ASSERT_EQ(0, SetStyle("d", "color", "#ff0000"));
    ASSERT_TRUE(PageEdits_Settle(frame_, kRounds));
    EXPECT_EQ("color: #ff0000; ", Style("d"));
    EXPECT_EQ(0xff0000, Colour("d") & 0xffffff);
}

// Calls the viewer cannot take.
TEST_F(InlineStylePage, RefusedWithoutAnHtmlViewer)
{
    Load("<div id=d style='color: red'>x</div>");
    const CssPropertyRow *row = (const CssPropertyRow *)Css_FindName(CSS_TABLE_PROPERTY, "color", 5);
    EXPECT_EQ(VIEWER_CHANGE_REFUSED, Viewer_SetInlineStyle(nullptr, El("d"), row, "red", 3, CHARSET_UTF8, nullptr));
    DocumentViewer detached = *Viewer();
    detached.run.document = nullptr;
    EXPECT_EQ(VIEWER_CHANGE_REFUSED, Viewer_SetInlineStyle(&detached, El("d"), row, "red", 3, CHARSET_UTF8, nullptr));
    EXPECT_EQ("color: red", Style("d"));
}

}  // namespace
