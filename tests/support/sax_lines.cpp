// sax_lines.cpp: normalising SAX event lines for comparisons.
#include "support/sax_lines.h"

#include <algorithm>
#include <sstream>

#include "support/memory_sweep.h"
#include "support/qvparse_sax.h"

namespace {

// Rewrites SAX event lines so that the output of different parsers can be compared, and checks a
// parse under failing allocations. The text before a line's first space is its event kind, which
// selects the rules for it. SaxLines_Normalise goes through the lines once, holding text back
// until another event shows that it has ended. Strings it changes are decoded by unquote and
// written again by SaxEvents_Quote, so both must agree on the escapes.
std::string kind_of(const std::string &line) { return line.substr(0, line.find(' ')); }

// Reads the quoted string at line[*at] (as SaxEvents_Quote writes it); *at moves past it.
std::string unquote(const std::string &line, size_t *at)
{
    std::string out;
    // *at must be on the opening quote, which is skipped here.
    size_t i = *at + 1;
    for (; i < line.size() && line[i] != '"'; i++) {
        // A backslash that ends the line has nothing to escape and is kept as it is.
        if (line[i] != '\\' || i + 1 >= line.size()) {
            out += line[i];
            continue;
        }
        char c = line[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 'r')
            out += '\r';
        else if (c == 't')
            out += '\t';
        else if (c == 'x' && i + 2 < line.size()) {
            // \x41 becomes A. The index ends on the second digit, and the loop's own step moves
            // past it.
            out += (char)std::stoi(line.substr(i + 1, 2), nullptr, 16);
            i += 2;
        } else
            out += c;
    }
    *at = i + 1;
    return out;
}

std::string collapse(const std::string &value)
{
    std::string out;
    for (char c : value) {
        bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        // A run shrinks to one space, even at the ends: two spaces, "a", a tab, a newline and "b"
        // become " a b".
        if (space && !out.empty() && out.back() == ' ')
            continue;
        out += space ? ' ' : c;
    }
    return out;
}

// A startElement line with every attribute value collapsed.
std::string collapse_values(const std::string &line)
{
    std::string out;
    size_t i = 0;
    int field = -1;   // within an attribute: 0 uri, 1 local, 2 qname, 3 value
    while (i < line.size()) {
        // Quoted strings are consumed whole below, so this marker is not mistaken for the same
        // characters inside a value.
        if (line.compare(i, 3, " @ ") == 0) {
            out += " @ ";
            i += 3;
            field = 0;
            continue;
        }
        if (line[i] == '"') {
            std::string text = unquote(line, &i);
            out += SaxEvents_Quote(field == 3 ? collapse(text) : text);
            // Stays -1 until the first attribute, so the element's own names are not counted as
            // fields.
            if (field >= 0)
                field++;
            continue;
        }
        if (line.compare(i, 4, "null") == 0 && field >= 0) {
            out += "null";
            i += 4;
            // A null fills a field just as a string does; without this step, an attribute with a
            // null uri would have its value counted as field 2 and left uncollapsed.
            field++;
            continue;
        }
        out += line[i++];
    }
    return out;
}

}  // namespace

std::vector<std::string> SaxLines_Split(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::vector<std::string> SaxLines_Normalise(const std::vector<std::string> &lines, const SaxLineRules &rules)
{
    std::vector<std::string> out;
    std::string text;
    bool in_text = false;
    int depth = 0;
    // Index in the output where the current run of endPrefixMapping lines began, or npos outside a
    // run.
    size_t end_prefix_run = std::string::npos;
    for (const std::string &line : lines) {
        std::string kind = kind_of(line);
        if (kind == "characters" || kind == "ignorableWhitespace") {
            size_t at = kind.size() + 1;
            text += unquote(line, &at);
            in_text = true;
            continue;
        }
        // Skipped before the held text is written, so text on both sides of a dropped entity
        // joins: "a" and "b" become "ab".
        if (rules.drop_entities && (kind == "startEntity" || kind == "endEntity"))
            continue;
        // Uses the depth from before this line's own event: text ahead of the root's start has
        // depth 0, text ahead of its end has depth 1.
        if (in_text && (depth > 0 || !rules.drop_outside_root))
            out.push_back("characters " + SaxEvents_Quote(text));
        text.clear();
        in_text = false;
        if (kind == "startElement")
            depth++;
        else if (kind == "endElement")
            depth--;
        if (rules.drop_lexical && (kind == "startDTD" || kind == "endDTD" || kind == "comment" ||
                                   kind == "startPrefixMapping" || kind == "endPrefixMapping"))
            continue;
        if (kind == "endPrefixMapping" && rules.reverse_end_prefixes) {
            if (end_prefix_run == std::string::npos)
                end_prefix_run = out.size();
            // Inserting at the run's start reverses it: a, b, c come out as c, b, a.
            out.insert(out.begin() + (long)end_prefix_run, line);
            continue;
        }
        end_prefix_run = std::string::npos;
        out.push_back(rules.collapse_attributes && kind == "startElement" ? collapse_values(line) : line);
    }
    // Text at the very end has no later event to write it out.
    if (in_text && (depth > 0 || !rules.drop_outside_root))
        out.push_back("characters " + SaxEvents_Quote(text));
    return out;
}

std::string SaxLines_Error(const std::vector<std::string> &lines)
{
    for (const std::string &line : lines) {
        if (kind_of(line) != "fatalError")
            continue;
        size_t at = line.find('"');
        // A fatalError without a quoted string gives "null", which keeps it apart from the empty
        // answer for no error.
        return at == std::string::npos ? "null" : unquote(line, &at);
    }
    return "";
}

void SaxLines_MemorySweep(const std::function<std::vector<std::string>()> &parse)
{
    std::vector<std::string> expected = parse();
    // The sweep needs a good run to compare with; if this fails, the function returns at once. The
    // parse must give at least one line, as back() needs one.
    ASSERT_EQ("result 2", expected.back());
    MemorySweep([&] {
        // A run that reports success must match the reference line for line; otherwise only the
        // two out-of-memory endings are accepted.
        std::vector<std::string> events = parse();
        if (events.back() == "result 2") {
            EXPECT_EQ(expected, events);
            return true;
        }
        EXPECT_TRUE(events.back() == "result 3" || events.back() == "result -1") << events.back();
        return false;
    });
}
