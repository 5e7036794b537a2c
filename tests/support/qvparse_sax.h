// qvparse_sax.h: runs the engine's SAX parser over a body and writes its events one a line.
//
// Each event is one line: its name, then its arguments as quoted UTF-8
// strings (\n \r \t \\ \" and \xNN for other control bytes), an absent
// namespace as null:
//
//     startDocument
//     startPrefixMapping "p" "urn:x"
//     startElement "urn:x" "a" "p:a" @ null "b" "b" "1"      (attributes after @, in order)
//     characters "text"            ignorableWhitespace "\n"
//     endElement "urn:x" "a" "p:a"  endPrefixMapping "p"
//     processingInstruction "t" "d" comment "c"  startCDATA  endCDATA
//     startDTD "root" "public" "system"  endDTD  startEntity "amp"  endEntity "amp"
//     fatalError "http://xml.org/sax/exception/xml/rule-39" 3 7     (identifier, line, column)
//     endDocument
//
// The last line is "result N" with the last step result (2: ended).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/charset.h"

struct EngineContext;
struct SaxParser;
struct WbxmlVocabulary;

struct SaxRunOptions {
    size_t chunk = 0;              // bytes handed over at a time; 0: all at once
    CharsetId charset = CHARSET_UTF8;
    bool wbxml = false;            // WBXML input
    WbxmlVocabulary *vocabulary = nullptr;   // its vocabulary; null: the stand-in (wbxml_vocab_stand_in.h)
    bool ignore_errors = false;    // the ignore-grammer-error feature
    bool permit_invalid = false;   // the permit-invalid-reference feature
    // Called after Sax_Init (and Wbxml_Enable), before the first step.
    void (*setup)(SaxParser *parser, void *argument) = nullptr;
    void *argument = nullptr;
};

// Parses the body with the engine context's dialects and returns the
// event lines (a declared charset other than the one given restarts the
// parse once in it). The engine context must be started.
std::vector<std::string> SaxEvents_Run(EngineContext *ctx, const std::string &body,
                                       const SaxRunOptions &options);
// The escaping of the event lines.
std::string SaxEvents_Quote(const std::string &text);

// qvparse --sax: starts an engine context, prints the events; 0 when the
// document ended, 1 otherwise, 2 when the engine did not start.
int QvParse_Sax(const std::string &type, const std::string &body, CharsetId charset, long chunk);
