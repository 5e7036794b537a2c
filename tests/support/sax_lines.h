// sax_lines.h: comparing SAX event lines (tests/support/qvparse_sax.h) across parsers and feeds.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Normalisation of event lines before they are compared.
struct SaxLineRules {
    bool drop_entities = false;         // startEntity / endEntity lines
    bool drop_outside_root = false;     // text before and after the root element
    bool drop_lexical = false;          // DOCTYPE, comments and prefix mappings
    bool collapse_attributes = false;   // white-space runs in attribute values become one space
    bool reverse_end_prefixes = false;  // runs of endPrefixMapping in reverse order
};

// Splits a tool's output into lines.
std::vector<std::string> SaxLines_Split(const std::string &text);
// Joins adjacent characters and ignorableWhitespace lines into one
// "characters" line, then applies the rules.
std::vector<std::string> SaxLines_Normalise(const std::vector<std::string> &lines, const SaxLineRules &rules);
// The identifier of the first fatalError line ("" none).
std::string SaxLines_Error(const std::vector<std::string> &lines);

// Runs a parse (returning its event lines) with every allocation in it
// failing once in turn (memory_sweep.h): each run either gives the lines
// of a run with memory to spare or ends out of memory (result 3, or -1
// when the parser could not start), and nothing leaks.
void SaxLines_MemorySweep(const std::function<std::vector<std::string>()> &parse);
