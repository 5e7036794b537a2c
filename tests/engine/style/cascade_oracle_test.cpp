// The cascade against outside libraries, through qvparse --cascade:
// selector matching against cssselect (over lxml.html), the winning
// declarations against a reference cascade built on tinycss2 and cssselect
// (tests/tools/css_oracle.py, Debian's Python), and media rules and escaped
// names against headless Chromium's computed values.
//
// Known differences, applied by the oracle: the document element is never
// matched by :first-child, :last-child or :only-child (it is no child of an
// element). The builder ends a form with its form-end marker, an element:
// the form's last child as the page is written is no :last-child here.
// Dynamic pseudo-classes and pseudo-elements are not in the
// corpus: they are decided by the state walk, not by matching.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/css_names.h"
#include "support/command_output.h"
#include "support/shell_quote.h"
#include "support/test_host.h"
#include "support/test_paths.h"
#include "support/headless_chromium.h"

namespace {

const std::string kData = TestPaths_Data() + "/cascade/";

std::string oracle()
{
    return "/usr/bin/python3 " + TestPaths_Source() + "/tests/tools/css_oracle.py";
}

std::string qvparse_cascade(const std::vector<std::string> &sheets, const std::string &page)
{
    std::string command = TestPaths_Tools() + "/qvparse";
    for (const std::string &sheet : sheets)
        command += " --css " + ShellQuote(sheet);
    return CommandOutput(command + " --cascade " + ShellQuote(page));
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            out.push_back(line);
    return out;
}

// From qvparse --cascade: per element id, its author-level declarations
// as "property value".
std::map<std::string, std::set<std::string>> author_declarations(const std::string &output)
{
    std::map<std::string, std::set<std::string>> out;
    std::string current;
    for (const std::string &line : lines_of(output)) {
        size_t at = line.find_first_not_of("| ");
        if (at == std::string::npos)
            continue;
        if (line[at] == '<') {
            size_t id = line.find(" id=\"", at);
            current = id == std::string::npos ? "" : line.substr(id + 5, line.find('"', id + 5) - id - 5);
        } else if (line[at] == '~' && !current.empty()) {
            const std::string origin = " (origin 128)";
            if (line.size() < origin.size() || line.compare(line.size() - origin.size(), origin.size(), origin))
                continue;
            std::string entry = line.substr(at + 1, line.size() - origin.size() - at - 1);
            size_t colon = entry.find(": ");
            out[current].insert(entry.substr(0, colon) + " " + entry.substr(colon + 2));
        }
    }
    return out;
}

std::string write_temp(const std::string &name, const std::string &text)
{
    std::string path = TestHost_TempDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Properties a one-rule sheet can mark an element with: every stored
// longhand by its first name, but those that built-in styles lock and
// those whose "inherit" the author level does not take.
std::vector<std::string> marker_properties()
{
    std::vector<std::string> names;
    std::set<int32_t> seen;
    for (int32_t row = 0; row < CSS_PROPERTY_ROWS; row++) {
        const CssPropertyRow *p = Css_PropertyRow(row);
        if (!p || p->internal_id >= CSS_NOT_STORED || !seen.insert(p->internal_id).second)
            continue;
        std::string name = Css_RowName(CSS_TABLE_PROPERTY, &p->key);
        if (name == "display" || name == "white-space" || name[0] == '-' || name == "quotes" ||
            name == "text-shadow" || name == "counter-reset" || name == "counter-increment" ||
            name == "content")
            continue;
        names.push_back(name);
    }
    return names;
}

TEST(CascadeOracleTest, SelectorsMatchWhatCssselectSelects)
{
    std::vector<std::string> selectors;
    std::ifstream in(kData + "selectors.txt");
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            selectors.push_back(line);
    ASSERT_GT(selectors.size(), 50u);
    std::vector<std::string> properties = marker_properties();
    ASSERT_GT(properties.size(), 60u);
    for (const char *page : {"page1.html", "page2.html"}) {
        std::map<size_t, std::string> expected;
        for (const std::string &line : lines_of(CommandOutput(oracle() + " select " + ShellQuote(kData + page) +
                                                              " " + ShellQuote(kData + "selectors.txt")))) {
            size_t colon = line.find(':');
            std::string ids = line.substr(colon + 1);
            expected[std::stoul(line.substr(0, colon))] = ids.empty() ? ids : ids.substr(1);
        }
        ASSERT_EQ(selectors.size(), expected.size()) << page;
        for (size_t first = 0; first < selectors.size(); first += properties.size()) {
            std::string sheet;
            for (size_t i = first; i < selectors.size() && i < first + properties.size(); i++)
                sheet += selectors[i] + " { " + properties[i - first] + ": inherit }\n";
            auto found = author_declarations(qvparse_cascade({write_temp("selectors.css", sheet)}, kData + page));
            ASSERT_FALSE(found.empty()) << page;
            // Document order of the ids, as qvparse printed them.
            for (size_t i = first; i < selectors.size() && i < first + properties.size(); i++) {
                std::string want = properties[i - first] + " inherit";
                std::set<std::string> got;
                for (const auto &element : found)
                    if (element.second.count(want))
                        got.insert(element.first);
                std::set<std::string> oracle_ids;
                std::istringstream words(expected[i]);
                for (std::string id; words >> id;)
                    oracle_ids.insert(id);
                if (selectors[i].find(":last-child") != std::string::npos)
                    oracle_ids.erase("sp2");   // page1's last element in its form
                EXPECT_EQ(oracle_ids, got) << page << ": " << selectors[i] << " (marked by " << want << ")";
            }
        }
    }
}

TEST(CascadeOracleTest, WinningDeclarationsMatchAReferenceCascade)
{
    struct Case {
        const char *page;
        const char *sheet;
    } cases[] = {{"page1.html", "reference1.css"}, {"page2.html", "reference2.css"}};
    for (const Case &c : cases) {
        std::set<std::string> reference;
        for (const std::string &line : lines_of(CommandOutput(oracle() + " cascade " + ShellQuote(kData + c.page) +
                                                              " " + ShellQuote(kData + c.sheet))))
            reference.insert(line);
        ASSERT_GT(reference.size(), 20u) << c.sheet;
        std::set<std::string> ours;
        for (const auto &element : author_declarations(qvparse_cascade({kData + c.sheet}, kData + c.page)))
            for (const std::string &declaration : element.second)
                ours.insert(element.first + " " + declaration);
        EXPECT_EQ(reference, ours) << c.sheet;
    }
}

// Headless Chromium as the oracle for media rules (a screen applies screen
// and all, never print, aural, handheld or the others) and for escapes in
// class and id names (a code point, in the page's UTF-8): the margins each
// element with an id gets, and whether its display is none. A margin the
// author level does not set is 0 here, as no default sheet sets one on
// these elements.
TEST(CascadeOracleTest, MediaRulesAndEscapesAgreeWithChromium)
{
    if (CommandOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    const std::string page = kData + "media_escapes.html";
    std::vector<std::string> chromium;
    for (const std::string &line : lines_of(CommandOutput(HeadlessChromium() + "--no-sandbox "
                                                          "--disable-gpu --dump-dom file://" + page + " 2>/dev/null")))
        if (line.compare(0, 2, "V ") == 0)
            chromium.push_back(line.substr(2));
    ASSERT_EQ(17u, chromium.size()) << "Chromium's answer:\n" << ::testing::PrintToString(chromium);
    auto declared = author_declarations(qvparse_cascade({}, page));
    ASSERT_FALSE(declared.empty());
    for (const std::string &line : chromium) {
        std::istringstream words(line);
        std::string id, left, right, display;
        words >> id >> left >> right >> display;
        const std::set<std::string> &ours = declared[id];
        auto value = [&](const std::string &property) {
            for (const std::string &d : ours)
                if (d.compare(0, property.size() + 1, property + " ") == 0)
                    return d.substr(property.size() + 1);
            return std::string("0px");
        };
        EXPECT_EQ(left, value("margin-left")) << id;
        EXPECT_EQ(right, value("margin-right")) << id;
        EXPECT_EQ(display == "none", ours.count("display none") == 1) << id;
    }
}

// Many rules named by ids and classes, on elements that carry several
// class words (some twice), in every shape that files them by a key (id,
// class, element and class, id and class, two classes, behind descendant,
// child and sibling combinators) and beside rules of element names and
// "*": the winning declarations agree with the reference cascade, so
// finding rules by their key keeps specificity and source order.
TEST(CascadeOracleTest, RulesFoundByTheirKeysWinAsInTheReferenceCascade)
{
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const char *tags[] = {"div", "p", "span", "em"};
    auto cls = [&] { return "k" + std::to_string(next(24)); };
    std::string page = "<!DOCTYPE html><html><head><title>keys</title></head><body>\n";
    for (int i = 0; i < 40; i++) {
        std::string c = cls() + " " + cls();
        if (i % 5 == 0)
            c += " " + c;
        page += "<div id=d" + std::to_string(i) + " class='" + c + "'>";
        for (int j = 0; j < 3; j++) {
            std::string tag = tags[1 + next(3)];
            page += "<" + tag + " id=e" + std::to_string(i * 3 + j) + " class='" + cls() + " " + cls() + "'>x</" +
                    tag + ">";
        }
        page += "</div>\n";
    }
    page += "</body></html>\n";
    const char *properties[] = {"margin-left", "margin-right", "padding-top", "padding-left", "width"};
    std::string sheet;
    for (int r = 0; r < 600; r++) {
        std::string id = (next(2) ? "#d" + std::to_string(next(40)) : "#e" + std::to_string(next(120)));
        std::string selector;
        switch (next(9)) {
        case 0: selector = "." + cls(); break;
        case 1: selector = tags[next(4)] + ("." + cls()); break;
        case 2: selector = id; break;
        case 3: selector = id + "." + cls(); break;
        case 4: selector = "." + cls() + "." + cls(); break;
        case 5: selector = "." + cls() + " ." + cls(); break;
        case 6: selector = "div." + cls() + " > " + tags[1 + next(3)] + "." + cls(); break;
        case 7: selector = "." + cls() + " + ." + cls(); break;
        default: selector = next(2) ? tags[next(4)] : "*";
        }
        sheet += selector + " { " + properties[next(5)] + ": " + std::to_string(r) + "px" +
                 (next(20) ? "" : " !important") + " }\n";
    }
    std::string page_path = write_temp("keys.html", page), sheet_path = write_temp("keys.css", sheet);
    std::set<std::string> reference;
    for (const std::string &line : lines_of(CommandOutput(oracle() + " cascade " + ShellQuote(page_path) + " " +
                                                          ShellQuote(sheet_path))))
        reference.insert(line);
    ASSERT_GT(reference.size(), 300u);
    std::set<std::string> ours;
    for (const auto &element : author_declarations(qvparse_cascade({sheet_path}, page_path)))
        for (const std::string &declaration : element.second)
            ours.insert(element.first + " " + declaration);
    EXPECT_EQ(reference, ours);
}

}  // namespace
