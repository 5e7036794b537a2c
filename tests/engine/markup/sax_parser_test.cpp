// sax_parser_test.cpp: the SAX parser against Python's xml.sax and xmllint, its edge cases and its API.
//
// Oracles: over the namespaced corpus of tests/data/sax/ the events equal
// those of Python's xml.sax (expat, namespaces on; tests/tools/sax_oracle.py)
// once adjacent character events are joined and ignorable white space is
// counted as characters. The differences this parser has by design are
// normalised, and only these:
//   - no DTD processing: the internal subset is not read (the corpus has none);
//   - prefixes beginning with "xml" are not declared, and an undeclared
//     prefix is no error (the corpus uses neither; see the edge cases);
//   - startEntity/endEntity around named references (expat reports none);
//   - white space outside the root is reported (as ignorableWhitespace);
//   - endPrefixMapping comes in declaration order (expat: reverse order);
//   - attribute values have their white-space runs collapsed, and the
//     predefined entity names in content are matched without case ("&AMP;"
//     is "&"): the XML dialect's decoder settings.
// xmllint accepts two attributes that one namespace makes equal (p:x and
// q:x) with a namespace error but exit status 0; that case is checked
// among the namespace edge cases instead of against xmllint.
// Well-formedness verdicts are those of xmllint --noout (libxml2).
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/engine_context.h"
#include "engine/markup/sax_parser.h"
#include "support/command_output.h"
#include "support/core_host.h"
#include "support/growth_check.h"
#include "support/qvparse_sax.h"
#include "support/sax_lines.h"
#include "support/python_runner.h"
#include "support/test_paths.h"

namespace {

const char *const kCorpus[] = {"prefixes.xml", "defaults.xml", "lexical.xml", "attributes.xml",
                               "unicode.xml", "latin1.xml", "mixed.xml"};

std::string corpus_path(const char *name) { return TestPaths_Source() + "/tests/data/sax/" + name; }

std::string qvparse_sax(const std::string &arguments)
{
    return CommandOutput(TestPaths_Tools() + "/qvparse --sax " + arguments + " 2>/dev/null");
}

std::vector<std::string> joined(const std::vector<std::string> &lines)
{
    return SaxLines_Normalise(lines, SaxLineRules{});
}

TEST(SaxOracleTest, CorpusEventsMatchPythonXmlSax)
{
    SaxLineRules ours, python;
    ours.drop_entities = ours.drop_outside_root = true;
    python = ours;
    python.collapse_attributes = python.reverse_end_prefixes = true;
    for (const char *name : kCorpus) {
        SCOPED_TRACE(name);
        std::string oracle = PythonOutput(PythonTool("sax_oracle.py"), {corpus_path(name)});
        ASSERT_NE(std::string::npos, oracle.find("result 2")) << oracle;
        std::vector<std::string> whole = SaxLines_Split(qvparse_sax(corpus_path(name)));
        EXPECT_EQ(SaxLines_Normalise(SaxLines_Split(oracle), python), SaxLines_Normalise(whole, ours));
        std::vector<std::string> bytewise = SaxLines_Split(qvparse_sax("--chunk 1 " + corpus_path(name)));
        EXPECT_EQ(joined(whole), joined(bytewise));
    }
}

// ---- In-process cases --------------------------------------------------------------------

class SaxTest : public CoreTest {
protected:
    std::vector<std::string> Events(const std::string &text, SaxRunOptions o = SaxRunOptions())
    {
        return SaxEvents_Run(&ctx, text, o);
    }
    // The events whole and byte by byte, which must agree once text is joined.
    std::vector<std::string> Checked(const std::string &text, SaxRunOptions o = SaxRunOptions())
    {
        std::vector<std::string> whole = Events(text, o);
        o.chunk = 1;
        EXPECT_EQ(joined(whole), joined(Events(text, o))) << text;
        return whole;
    }
};

bool contains(const std::vector<std::string> &lines, const std::string &line)
{
    for (const std::string &l : lines)
        if (l == line)
            return true;
    return false;
}

std::string rule(int n) { return "http://xml.org/sax/exception/xml/rule-" + std::to_string(n); }
std::string wfc(const char *name) { return std::string("http://xml.org/sax/exception/xml/wfc-") + name; }

// Malformed documents (and well-formed controls) that need no DTD: xmllint's
// verdict and, for the malformed ones, the identifier this parser raises.
TEST_F(SaxTest, WellFormednessVerdictsMatchXmllint)
{
    struct Case {
        const char *text;
        std::string error;   // "" well-formed
    };
    const Case cases[] = {
        {"<a><b></a></b>", wfc("ElementTypeMatch")},
        {"<a></b>", wfc("ElementTypeMatch")},
        {"<a><b></b>", rule(39)},
        {"<a>text", rule(39)},
        {"<a x=\"1\" x=\"2\"/>", wfc("UniqueAttSpec")},
        {"<a a=\"\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\" h=\"\" i=\"\" j=\"\" x=\"1\" k=\"\" x=\"2\"/>",
         wfc("UniqueAttSpec")},
        {"<a>&unknown;</a>", rule(67)},
        {"<a>&#0;</a>", rule(67)},
        {"<a>& b</a>", rule(67)},
        {"<a>&#xZZ;</a>", rule(66)},
        {"<a>&amp</a>", rule(68)},
        {"<a/>text", rule(1)},
        {"text<a/>", rule(1)},
        {"<a/><b/>", rule(1)},
        {"<a/><![CDATA[x]]>", rule(1)},
        {"<![CDATA[x]]><a/>", rule(1)},
        {"", rule(1)},
        {"<!-- only a comment -->", rule(1)},
        {"<?xml version=\"1.0\" encoding=\"?\"?><a/>", rule(23)},
        {"<?xml encoding=\"UTF-8\"?><a/>", rule(23)},
        {"<?xml version=\"1.0\" standalone=\"maybe\"?><a/>", rule(23)},
        {"<a><!-- open</a>", rule(15)},
        {"<a><![CDATA[open</a>", rule(21)},
        {"<a><?pi open</a>", rule(16)},
        {"<a></a x=\"1\">", rule(42)},
        {"<a x=1/>", rule(41)},
        {"<a x=\"1/>", rule(41)},
        {"<1a/>", rule(40)},
        {"<a><</a>", rule(40)},
        {"<!DOCTYPE a SYSTEM>", rule(75)},
        {"<a xmlns:p=\"urn:p\"><p:b p:c=\"1\" c=\"2\"/></a>", ""},
        {"<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE a><a>&lt;&#x41;&#66;</a>", ""},
        {"<a><![CDATA[<x>&]]><!--c--><?p d?></a>\n<!--after-->\n", ""},
    };
    std::string path = TestPaths_Tools() + "/../home/sax_wf.xml";
    CommandOutput("mkdir -p " + TestPaths_Tools() + "/../home");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(path, std::ios::binary) << c.text;
        int status = system(("xmllint --noout " + path + " 2>/dev/null").c_str());
        bool xmllint_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::vector<std::string> events = Checked(c.text);
        EXPECT_EQ(xmllint_ok, events.back() == "result 2");
        EXPECT_EQ(c.error, SaxLines_Error(events));
        if (!c.error.empty()) {
            EXPECT_NE("result 2", events.back());
        }
    }
    remove(path.c_str());
}

TEST_F(SaxTest, NamespaceEdgeCases)
{
    struct Case {
        const char *text;
        std::vector<std::string> expected;   // lines that must be present
        std::vector<std::string> absent;
        std::string error;
    };
    const Case cases[] = {
        // p:a and q:a name one attribute when both prefixes bind one URI; a and p:a do not.
        {"<r xmlns:p=\"urn:u\" xmlns:q=\"urn:u\"><e p:a=\"1\" q:a=\"2\"/></r>", {}, {}, wfc("UniqueAttSpec")},
        {"<r xmlns:p=\"urn:u\"><e a=\"1\" p:a=\"2\"/></r>",
         {"startElement null \"e\" \"e\" @ null \"a\" \"a\" \"1\" @ \"urn:u\" \"a\" \"p:a\" \"2\""}, {}, ""},
        // An undeclared prefix: no namespace, the full qualified name, no error.
        {"<u:r><u:e u:x=\"1\"/></u:r>",
         {"startElement null \"r\" \"u:r\"", "startElement null \"e\" \"u:e\" @ null \"x\" \"u:x\" \"1\""}, {}, ""},
        // Prefixes beginning with "xml" are not declared; "xml" itself is fixed.
        {"<r xmlns:xml2=\"urn:2\" xmlns:xmlfoo=\"urn:f\"><xml2:e xml:lang=\"en\"/></r>",
         {"startElement null \"e\" \"xml2:e\" @ \"http://www.w3.org/XML/1998/namespace\" \"lang\" \"xml:lang\" \"en\""},
         {"startPrefixMapping \"xml2\" \"urn:2\"", "startPrefixMapping \"xmlfoo\" \"urn:f\""}, ""},
        // xmlns="" binds the empty prefix to no namespace.
        {"<r xmlns=\"urn:d\"><e xmlns=\"\"><f/></e><g/></r>",
         {"startPrefixMapping \"\" \"\"", "startElement null \"f\" \"f\"", "startElement \"urn:d\" \"g\" \"g\""}, {}, ""},
        // A redeclared prefix shadows the outer binding until its element ends.
        {"<p:r xmlns:p=\"urn:1\"><p:e xmlns:p=\"urn:2\"/><p:f/></p:r>",
         {"startElement \"urn:2\" \"e\" \"p:e\"", "startElement \"urn:1\" \"f\" \"p:f\""}, {}, ""},
        {"<p:r xmlns:p=\"urn:1\" xmlns:q=\"urn:q\"><q:a><p:b xmlns:p=\"urn:2\"><p:c xmlns:p=\"urn:3\"/>"
         "<p:d/></p:b><p:e/></q:a></p:r>",
         {"startElement \"urn:3\" \"c\" \"p:c\"", "startElement \"urn:2\" \"d\" \"p:d\"",
          "startElement \"urn:1\" \"e\" \"p:e\"", "startElement \"urn:q\" \"a\" \"q:a\""}, {}, ""},
        // Past a few attributes duplicates are found through the list's
        // index: the same two cases among twelve attributes.
        {"<r xmlns:p=\"urn:u\" xmlns:q=\"urn:u\"><e a1=\"\" a2=\"\" a3=\"\" a4=\"\" a5=\"\" p:a=\"1\" a6=\"\" "
         "a7=\"\" a8=\"\" a9=\"\" q:a=\"2\" a10=\"\"/></r>", {}, {}, wfc("UniqueAttSpec")},
        {"<r xmlns:p=\"urn:u\"><e a1=\"\" a2=\"\" a3=\"\" a4=\"\" a5=\"\" a6=\"\" a7=\"\" a8=\"\" a9=\"\" "
         "a=\"1\" p:a=\"2\" a10=\"\"/></r>",
         {}, {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> events = Checked(c.text);
        for (const std::string &line : c.expected)
            EXPECT_TRUE(contains(events, line)) << line;
        for (const std::string &line : c.absent)
            EXPECT_FALSE(contains(events, line)) << line;
        EXPECT_EQ(c.error, SaxLines_Error(events));
    }
}

TEST_F(SaxTest, WhiteSpaceAndReferenceEvents)
{
    std::vector<std::string> events = Events("<r>\n  <a>x</a>  y  <b> </b>\n</r>");
    std::vector<std::string> expected = {
        "startDocument", "startElement null \"r\" \"r\"", "ignorableWhitespace \"\\n  \"",
        "startElement null \"a\" \"a\"", "characters \"x\"", "endElement null \"a\" \"a\"",
        "characters \"  y  \"", "startElement null \"b\" \"b\"", "ignorableWhitespace \" \"",
        "endElement null \"b\" \"b\"", "ignorableWhitespace \"\\n\"", "endElement null \"r\" \"r\"",
        "endDocument", "result 2"};
    EXPECT_EQ(expected, events);
    events = Events("<r>&amp;&#65;</r>");
    expected = {"startDocument", "startElement null \"r\" \"r\"", "startEntity \"amp\"", "characters \"&\"",
                 "endEntity \"amp\"", "characters \"A\"", "endElement null \"r\" \"r\"", "endDocument", "result 2"};
    EXPECT_EQ(expected, events);
}

TEST_F(SaxTest, ErrorPositionsAndTheEndOfInput)
{
    // Text after the root: rule 1 at the position after the text.
    std::vector<std::string> events = Events("<r/>\n  abc");
    EXPECT_EQ("fatalError \"" + rule(1) + "\" 2 6", events[events.size() - 2]);
    // Open elements are an error only once the input has ended.
    const XmlDialect *dialect = &ctx.markup->dialects[0];
    SaxParser parser;
    ASSERT_EQ(1, Sax_Init(&parser, dialect, nullptr));
    std::string text = "<a><b>";
    MarkupScannerDriver driver;
    Scanner_Init(&driver, text.data(), (int32_t)text.size(), CHARSET_UTF8, 0);
    int32_t r;
    while ((r = dialect->step(&parser, &driver)) == SAX_STEP_AGAIN) {
    }
    EXPECT_EQ(SAX_STEP_MORE, r);
    EXPECT_EQ(nullptr, parser.error);
    EXPECT_EQ(2, Sax_OpenElements(&parser));
    Scanner_SetBuffer(&driver, text.data(), (int32_t)text.size(), 1);
    EXPECT_EQ(SAX_STEP_FATAL, dialect->step(&parser, &driver));
    ASSERT_NE(nullptr, parser.error);
    EXPECT_EQ(rule(39), (const char *)Heap_Lock(parser.error->message));
    Heap_Unlock(parser.error->message);
    EXPECT_EQ(SAX_ERROR_RULE, parser.error->kind);
    dialect->finish(&parser);
    Sax_Free(&parser);
}

TEST_F(SaxTest, IgnoreGrammarErrorAndInvalidReferences)
{
    SaxRunOptions ignore;
    ignore.ignore_errors = true;
    struct Case {
        const char *text;
        SaxRunOptions options;
        std::vector<std::string> expected;
    };
    SaxRunOptions permit;
    permit.permit_invalid = true;
    const Case cases[] = {
        // A mismatched end tag is reported and leaves the element open.
        {"<a><b></c></b></a>", ignore,
         {"endElement null \"c\" \"c\"", "endElement null \"b\" \"b\"", "endElement null \"a\" \"a\"", "result 2"}},
        // The first of two equal attributes wins.
        {"<a x=\"1\" x=\"2\"/>", ignore, {"startElement null \"a\" \"a\" @ null \"x\" \"x\" \"1\"", "result 2"}},
        // Stray text and an undecodable reference are dropped.
        {"x<a>&nope;y</a>z", ignore, {"characters \"y\"", "result 2"}},
        // The whole stray run is dropped, however the input cuts it.
        {"<a/>\n  tail text\n  more\n  ", ignore, {"ignorableWhitespace \"\\n  \"", "result 2"}},
        // permit-invalid-reference: the reference's source text is kept.
        {"<a>&nope;y</a>", permit, {"characters \"&nope;\"", "characters \"y\"", "result 2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> events = Checked(c.text, c.options);
        for (const std::string &line : c.expected)
            EXPECT_TRUE(contains(events, line)) << line;
        EXPECT_EQ("", SaxLines_Error(events));
    }
}

// A decoder whose references decode to more bytes than a reference may take.
int32_t long_reference(const TextDecoder *, char *out, const char *, int32_t, int, CharsetId, uint32_t)
{
    if (out)
        memset(out, 'x', 30);
    return 30;
}

void set_long_formatter(SaxParser *parser, void *decoder)
{
    std::string uri = std::string(kSaxOwnPropertyPrefix) + "cdata-formatter";
    EXPECT_EQ(0, Sax_SetProperty(parser, uri.data(), (int32_t)uri.size(), (intptr_t)decoder));
}

TEST_F(SaxTest, AReferenceLongerThanItsBufferFails)
{
    TextDecoder decoder = ctx.markup->dialects[0].decoder;
    decoder.custom = long_reference;
    SaxRunOptions o;
    o.setup = set_long_formatter;
    o.argument = &decoder;
    std::vector<std::string> events = Events("<a>&amp;</a>", o);
    EXPECT_EQ("result 4", events.back());
    EXPECT_FALSE(contains(events, "characters \"" + std::string(30, 'x') + "\""));
}

// ---- The declaration, features, properties and identifiers -------------------------------

struct Announced {
    SaxCallbacks callbacks;
    std::vector<CharsetId> charsets;
};

void record_charset(SaxCallbacks *callbacks, CharsetId id) { ((Announced *)callbacks->client)->charsets.push_back(id); }

TEST_F(SaxTest, TheDeclarationAnnouncesCharsetAndStandalone)
{
    const XmlDialect *dialect = &ctx.markup->dialects[0];
    Announced announced = {{&announced, record_charset, nullptr, nullptr, nullptr}, {}};
    std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?><a/>";
    SaxParser parser;
    ASSERT_EQ(1, Sax_Init(&parser, dialect, nullptr));
    std::string callbacks = std::string(kSaxOwnPropertyPrefix) + "callbacks";
    ASSERT_EQ(0, Sax_SetProperty(&parser, callbacks.data(), (int32_t)callbacks.size(), (intptr_t)&announced.callbacks));
    MarkupScannerDriver driver;
    Scanner_Init(&driver, text.data(), (int32_t)text.size(), CHARSET_UTF8, 1);
    int32_t r;
    while ((r = dialect->step(&parser, &driver)) == SAX_STEP_AGAIN) {
    }
    EXPECT_EQ(SAX_STEP_ENDED, r);
    EXPECT_EQ(std::vector<CharsetId>{CHARSET_ISO_8859_1}, announced.charsets);
    EXPECT_TRUE(parser.features & SAX_FEATURE_STANDALONE);
    dialect->finish(&parser);
    Sax_Free(&parser);
}

TEST_F(SaxTest, TheEngineKeepsBothDialects)
{
    const uint32_t settings[DECODER_OPTION_WORDS] = {0x48, 0, 0x8, 0x180, 0x180};
    for (int i = 0; i < 2; i++) {
        const XmlDialect &d = ctx.markup->dialects[i];
        for (int w = 0; w < DECODER_OPTION_WORDS; w++)
            EXPECT_EQ(settings[w], d.decoder.options[w]) << i << " " << w;
        EXPECT_EQ(nullptr, d.decoder.encoder);
        EXPECT_EQ(nullptr, d.set_feature);
        EXPECT_EQ(nullptr, d.set_property);
        EXPECT_TRUE(d.step && d.finish && d.table.scan_step);
    }
    EXPECT_EQ(ctx.markup->xml.scan_step, ctx.markup->dialects[0].table.scan_step);
    EXPECT_EQ(ctx.markup->wbxml.scan_step, ctx.markup->dialects[1].table.scan_step);
    // Each dialect's step refuses a parser of the other kind.
    SaxParser parser;
    ASSERT_EQ(1, Sax_Init(&parser, &ctx.markup->dialects[1], nullptr));
    MarkupScannerDriver driver;
    Scanner_Init(&driver, "<a/>", 4, CHARSET_UTF8, 1);
    EXPECT_EQ(SAX_STEP_FAILED, ctx.markup->dialects[1].step(&parser, &driver));
    Sax_Free(&parser);
}

TEST_F(SaxTest, FeaturesPropertiesAndErrorIdentifiers)
{
    SaxParser parser;
    ASSERT_EQ(1, Sax_Init(&parser, &ctx.markup->dialects[0], nullptr));
    struct Case {
        std::string uri;
        int32_t any;        // Sax_SetFeatureAny
        uint32_t features;  // bits set afterwards
        uint32_t own;
    };
    const std::string sax = kSaxFeaturePrefix, own = kSaxOwnFeaturePrefix;
    const Case cases[] = {
        {sax + "namespaces", 0, SAX_FEATURE_NAMESPACES, 0},
        {sax + "validation", 0, SAX_FEATURE_VALIDATION, 0},
        {sax + "unknown", 8, 0, 0},   // the last setter asked (the own one) answers
        {own + "ignore-grammer-error", 0, 0, SAX_OWN_IGNORE_GRAMMAR_ERROR},
        {own + "ignore-grammar-error", 9, 0, 0},
        {own + "permit-invalid-reference", 0, 0, SAX_OWN_PERMIT_INVALID_REFERENCE},
        {"urn:elsewhere", 8, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uri);
        uint32_t features = parser.features, own_features = parser.own_features;
        EXPECT_EQ(c.any, Sax_SetFeatureAny(&parser, c.uri.data(), (int32_t)c.uri.size(), 1));
        EXPECT_EQ(features | c.features, parser.features);
        EXPECT_EQ(own_features | c.own, parser.own_features);
    }
    EXPECT_EQ(8, Sax_SetFeature(&parser, (own + "wbxml").data(), (int32_t)(own + "wbxml").size(), 1));
    SaxHandlerRef lexical = {nullptr, nullptr};
    std::string property = std::string(kSaxPropertyPrefix) + "lexical-handler";
    EXPECT_EQ(0, Sax_SetProperty(&parser, property.data(), (int32_t)property.size(), (intptr_t)&lexical));
    EXPECT_EQ(&lexical, parser.lexical);
    std::string unknown = std::string(kSaxOwnPropertyPrefix) + "nothing";
    EXPECT_EQ(9, Sax_SetProperty(&parser, unknown.data(), (int32_t)unknown.size(), 0));
    Sax_Free(&parser);

    struct Id {
        int32_t kind, number;
        const char *name;
        std::string expected;
    };
    const Id ids[] = {{SAX_ERROR_RULE, 39, nullptr, rule(39)},
                      {SAX_ERROR_WFC, 0, "UniqueAttSpec", wfc("UniqueAttSpec")},
                      {SAX_ERROR_VC, 0, "RootElementType", "http://xml.org/sax/exception/xml/vc-RootElementType"}};
    for (const Id &id : ids) {
        HandleString s = nullptr;
        ASSERT_EQ(1, Sax_ErrorId(id.kind, id.number, id.name, &s));
        EXPECT_EQ(id.expected, (const char *)Heap_Lock(s));
        Heap_Unlock(s);
        Heap_FreeHandleAndBlock(s);
    }
    HandleString s = nullptr;
    EXPECT_EQ(-8, Sax_ErrorId(3, 0, "x", &s));
    EXPECT_EQ(nullptr, s);
}

TEST_F(SaxTest, AttributeLists)
{
    SaxAttributes list;
    SaxAttr_Init(&list);
    Atom uri = Atom_Intern("urn:u", 5, 0);
    EXPECT_EQ(0, SaxAttr_Add(&list, nullptr, {"a", 1}, {"a", 1}, {"1", 1}));
    EXPECT_EQ(1, SaxAttr_Add(&list, uri, {"a", 1}, {"p:a", 3}, {"two", 3}));
    EXPECT_EQ(-2, SaxAttr_Add(&list, uri, {"a", 1}, {"q:a", 3}, {"3", 1}));
    EXPECT_EQ(-3, SaxAttr_Add(&list, nullptr, {"", 0}, {"", 0}, {"", 0}));
    EXPECT_EQ(2, SaxAttr_Count(&list));
    EXPECT_EQ(1, SaxAttr_Find(&list, uri, "a", 1));
    EXPECT_EQ(-1, SaxAttr_Find(&list, uri, "b", 1));
    const char *text;
    int32_t length;
    Heap_Lock(list.text);
    ASSERT_EQ(1, SaxAttr_GetString(&list, 1, &text, &length, SAX_ATTR_QNAME));
    EXPECT_EQ("p:a", std::string(text, (size_t)length));
    ASSERT_EQ(1, SaxAttr_GetString(&list, 1, &text, &length, SAX_ATTR_LOCAL));
    EXPECT_EQ("a", std::string(text, (size_t)length));
    ASSERT_EQ(1, SaxAttr_GetString(&list, 1, &text, &length, SAX_ATTR_VALUE));
    EXPECT_EQ("two", std::string(text, (size_t)length));
    Heap_Unlock(list.text);
    EXPECT_EQ(0, SaxAttr_GetString(&list, 2, &text, &length, SAX_ATTR_VALUE));
    SaxAttr_Free(&list);
    EXPECT_EQ(0, SaxAttr_GetString(&list, 0, &text, &length, SAX_ATTR_VALUE));
    Atom_AddRef(uri, -1);
}

// ---- Handler answers ------------------------------------------------------------------------

struct Answering {
    int answer_at;   // the startElement call that answers
    int answer;
    int calls = 0;
};

int answering_start(SaxHandlerRef *ref, SaxRange, SaxRange, SaxRange, const SaxAttributes *)
{
    Answering *a = (Answering *)ref->user;
    return ++a->calls == a->answer_at ? a->answer : 0;
}

TEST_F(SaxTest, HandlerAnswersBecomeStepResults)
{
    const SaxContentHandler table = {nullptr, nullptr, nullptr, answering_start, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    struct Case {
        int answer;
        int32_t result;
    } cases[] = {{SAX_PAUSE, SAX_STEP_MORE}, {SAX_STOP, SAX_STEP_STOPPED}, {SAX_FATAL, SAX_STEP_FATAL}, {9, SAX_STEP_FAILED}};
    const XmlDialect *dialect = &ctx.markup->dialects[0];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        Answering answering = {2, c.answer};
        SaxHandlerRef ref = {&table, &answering};
        SaxParser parser;
        ASSERT_EQ(1, Sax_Init(&parser, dialect, nullptr));
        parser.content = &ref;
        std::string text = "<a><b/><c/></a>";
        MarkupScannerDriver driver;
        Scanner_Init(&driver, text.data(), (int32_t)text.size(), CHARSET_UTF8, 1);
        int32_t r;
        while ((r = dialect->step(&parser, &driver)) == SAX_STEP_AGAIN) {
        }
        EXPECT_EQ(c.result, r);
        EXPECT_EQ(2, answering.calls);
        if (c.answer == SAX_PAUSE) {   // a pause resumes where it stopped
            while ((r = dialect->step(&parser, &driver)) == SAX_STEP_AGAIN) {
            }
            EXPECT_EQ(SAX_STEP_ENDED, r);
            EXPECT_EQ(3, answering.calls);
        }
        dialect->finish(&parser);
        Sax_Free(&parser);
    }
}

TEST_F(SaxTest, RunsOutOfMemoryCleanly)
{
    std::string text = "<p:r xmlns:p=\"urn:p\" xmlns=\"urn:d\"><e a=\"x&amp;y\" p:b=\"2\">t&#65;</e>"
                       "<p:f xmlns:p=\"urn:q\"/></p:r>";
    SaxLines_MemorySweep([&] { return Events(text); });
    // Deep enough that the stacks and the prefix table grow, with more
    // attributes than are compared one by one.
    std::string deep = "<r xmlns=\"urn:d\">";
    for (int i = 0; i < 40; i++)
        deep += "<p" + std::to_string(i) + ":e xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\">";
    deep += "<e";
    for (int i = 0; i < 20; i++)
        deep += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    deep += "/>";
    for (int i = 39; i >= 0; i--)
        deep += "</p" + std::to_string(i) + ":e>";
    SaxLines_MemorySweep([&] { return Events(deep + "</r>"); });
}

// ---- Scaling ----------------------------------------------------------------------------

// Scaling tests run on a larger heap (growth_check.h).
class SaxScalingTest : public SaxTest {
protected:
    TestHostOptions Options() override { return Growth_HostOptions(); }
};

// Nesting depth and attributes per element cost the same at any size: a
// document 8 times as deep (also with a prefix declared at every level,
// or the same one declared again), or a tag with 8 times as many
// attributes, takes about 8 times as long; the old paths took 64.
TEST_F(SaxScalingTest, DepthAndAttributesCostLinearTime)
{
    auto nested = [](int64_t n, int prefixes) {
        std::string open, close;
        for (int64_t i = 0; i < n; i++) {
            std::string p = prefixes == 1 ? "p" + std::to_string(i) : "p";
            std::string name = prefixes ? p + ":e" : "e";
            open += "<" + name + (prefixes ? " xmlns:" + p + "=\"urn:" + std::to_string(i) + "\">" : ">");
        }
        for (int64_t i = n - 1; i >= 0; i--)
            close += prefixes == 1 ? "</p" + std::to_string(i) + ":e>" : prefixes ? "</p:e>" : "</e>";
        return open + close;
    };
    const struct {
        const char *what;
        int64_t size;
        std::function<std::string(int64_t)> text;
    } cases[] = {
        {"nesting", 3000, [&](int64_t n) { return nested(n, 0); }},
        {"nesting with a new prefix at every level", 2000, [&](int64_t n) { return nested(n, 1); }},
        {"nesting with one prefix declared again at every level", 2000, [&](int64_t n) { return nested(n, 2); }},
        {"attributes", 3000, [](int64_t n) {
             std::string text = "<e";
             for (int64_t i = 0; i < n; i++)
                 text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
             return text + "/>";
         }},
    };
    for (const auto &c : cases) {
        std::string report;
        EXPECT_TRUE(Growth_IsLinear(
            [&](int64_t n) {
                std::vector<std::string> events = Events(c.text(n));
                EXPECT_EQ("result 2", events.back()) << c.what << ", size " << n;
            },
            c.size, &report))
            << c.what << "\n" << report;
    }
}

}  // namespace
