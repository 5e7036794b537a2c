// xml_builder_test.cpp: the XML document builder and standalone XML documents.
//
// Over the corpus tests/data/xml_tree/, qvparse --type text/xml prints the
// tree python3-lxml builds (tests/tools/xml_tree_oracle.py), with the
// builder's differences by design normalised on both sides: no processing
// instructions, CDATA counted as text with adjacent text joined, no
// ignorable white space (leading and trailing white space of text runs),
// white-space runs in attribute values collapsed. The documents that are
// not well-formed keep the tree read up to the error on both sides. HTML
// entity names are known to the builder and not to lxml: they are tested
// here, not in the corpus.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/request_queue.h"
#include "engine/markup/attr_index.h"
#include "engine/markup/names.h"
#include "engine/markup/xml_document.h"
#include "support/command_output.h"
#include "support/document_checks.h"
#include "support/http_fetch.h"
#include "support/markup_trees.h"
#include "support/python_runner.h"
#include "support/qvparse_xml.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

// ---- Oracle over the corpus

std::string corpus(const char *name) { return TestPaths_Source() + "/tests/data/xml_tree/" + name; }
// xml_tree_oracle.py's answer to ARGS with INPUT on its standard input.
std::string oracle(const std::vector<std::string> &args, const std::string &input = "", int *status = nullptr)
{
    return PythonOutput(PythonTool("xml_tree_oracle.py"), args, input, status);
}
std::string qvparse_command(const std::string &arguments)
{
    return TestPaths_Tools() + "/qvparse " + arguments + " 2>/dev/null";
}

struct CorpusCase {
    const char *file;
    bool well_formed;
};
const CorpusCase kCorpus[] = {
    {"namespaces.xml", true}, {"default_namespace.xml", true}, {"entities.xml", true},
    {"cdata.xml", true}, {"comments_pis.xml", true}, {"doctype.xml", true},
    {"xhtml.xml", true}, {"feed.xml", true}, {"whitespace.xml", true}, {"latin1.xml", true},
    {"undeclared_prefix.xml", true},
    {"mismatched_tag.xml", false}, {"unclosed_element.xml", false}, {"text_after_root.xml", false},
    {"undefined_entity.xml", false}, {"duplicate_attribute.xml", false},
    {"unterminated_comment.xml", false}, {"unterminated_cdata.xml", false}, {"second_root.xml", false},
};

TEST(XmlBuilderOracleTest, CorpusTreesMatchLxml)
{
    for (const CorpusCase &c : kCorpus) {
        std::string path = corpus(c.file);
        int oracle_status = -1, status = -1;
        std::string expected = oracle({path}, "", &oracle_status);
        ASSERT_EQ(0, oracle_status) << c.file << ": the oracle did not run";
        EXPECT_EQ(c.well_formed, expected.find("#error") == std::string::npos) << c.file;
        std::string tree = CommandOutput(qvparse_command("--type text/xml " + path), &status);
        EXPECT_EQ(c.well_formed ? 0 : 1, status) << c.file;
        std::string got = oracle({"--normalise"}, tree);
        if (status == 1)
            got += "#error\n";
        EXPECT_EQ(expected, got) << c.file;
    }
}

// CDATA sections, in document order, as they reach the tree and as
// xmllint's tree holds them (`xmllint --debug`): each text with white-space
// characters as spaces and cut to xmllint's 40 characters. libxml2 joins
// adjacent sections into one node and keeps an empty one; the builder keeps
// each section a node (as DOM does) and makes none for an empty section
// (no characters come between its start and end), so adjacent sections
// are joined and empty ones dropped on the builder's side before comparing.
std::string cdata_shown(std::string text)
{
    for (char &c : text)
        if (c == '\n' || c == '\t' || c == '\r')
            c = ' ';
    return text.size() > 40 ? text.substr(0, 40) : text;
}

std::vector<std::string> xmllint_cdata(const std::string &path)
{
    int status = -1;
    std::istringstream lines(CommandOutput("xmllint --debug " + path + " 2>/dev/null", &status));
    EXPECT_EQ(0, status) << path;
    std::vector<std::string> out;
    bool next = false;
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find_first_not_of(' ');
        if (at == std::string::npos)
            continue;
        if (next && line.compare(at, 8, "content=") == 0) {
            std::string text = line.substr(at + 8);
            if (!text.empty())
                out.push_back(cdata_shown(text));
        }
        next = line.compare(at, 13, "CDATA_SECTION") == 0;
    }
    return out;
}

std::vector<std::string> builder_cdata(const std::string &path)
{
    std::istringstream lines(CommandOutput(qvparse_command("--type text/xml " + path)));
    std::vector<std::string> out;
    size_t last_depth = std::string::npos;   // of the entry before, when it was a section
    std::string open;                        // a section's text spanning lines
    bool in_section = false;
    for (std::string line; std::getline(lines, line);) {
        size_t depth = std::string::npos;
        if (in_section) {
            open += "\n" + line;
        } else {
            if (line.compare(0, 2, "| ") != 0)
                continue;
            depth = line.find_first_not_of(' ', 2);
            if (line.compare(depth, 9, "<![CDATA[") != 0) {
                last_depth = std::string::npos;
                continue;
            }
            open = line.substr(depth + 9);
            in_section = true;
        }
        if (open.size() < 3 || open.compare(open.size() - 3, 3, "]]>") != 0)
            continue;
        in_section = false;
        std::string text = open.substr(0, open.size() - 3);
        if (depth == std::string::npos)
            depth = last_depth == std::string::npos ? 0 : last_depth;
        if (last_depth == depth && !out.empty())
            out.back() += text;
        else
            out.push_back(text);
        last_depth = depth;
    }
    for (std::string &text : out)
        text = cdata_shown(text);
    return out;
}

TEST(XmlBuilderOracleTest, CdataSectionsMatchXmllint)
{
    int found = 0;
    for (const CorpusCase &c : kCorpus) {
        if (!c.well_formed)
            continue;
        std::string path = corpus(c.file);
        std::vector<std::string> expected = xmllint_cdata(path);
        EXPECT_EQ(expected, builder_cdata(path)) << c.file;
        found += (int)expected.size();
    }
    EXPECT_GE(found, 4);   // the corpus has sections to compare
}

// However the body arrives and the slices are cut, the tree is the same.
TEST(XmlBuilderOracleTest, TreesDoNotDependOnChunksOrBudget)
{
    for (const CorpusCase &c : kCorpus) {
        std::string path = corpus(c.file);
        int status = -1;
        std::string whole = CommandOutput(qvparse_command("--type text/xml " + path), &status);
        for (const char *slicing : {"--chunk 1", "--chunk 7 --budget 0"}) {
            int sliced_status = -1;
            std::string sliced = CommandOutput(qvparse_command(std::string("--type text/xml ") + slicing + " " + path),
                                               &sliced_status);
            EXPECT_EQ(whole, sliced) << c.file << " " << slicing;
            EXPECT_EQ(status, sliced_status) << c.file << " " << slicing;
        }
    }
    // application/xml reads the same way.
    int status = -1;
    std::string path = corpus("namespaces.xml");
    EXPECT_EQ(CommandOutput(qvparse_command("--type text/xml " + path)),
              CommandOutput(qvparse_command("--type application/xml " + path), &status));
    EXPECT_EQ(0, status);
}

// ---- The builder in a standalone context, or with its own slots

// The plain builder's start (the standalone context's slots put back): a
// default document type and entity mode of the test's choosing.
int32_t g_default_type = -1;
uint32_t g_entity_mode = XML_ENTITIES_HTML;
bool g_ignore_errors = false;

int plain_start(ParseSession *s, DocumentBuilder *builder, LoadHandle *load, PageDocument *, DocumentTree *, int)
{
    if (!XmlBuilder_BeginParse(s, builder, load, g_default_type))
        return 0;
    XmlSession *x = XmlBuilder_Session(s);
    x->entity_mode = g_entity_mode;
    if (g_ignore_errors) {
        std::string uri = std::string(kSaxOwnFeaturePrefix) + "ignore-grammer-error";
        EXPECT_EQ(0, Sax_SetFeatureAny(x->parser, uri.data(), (int32_t)uri.size(), 1));
    }
    return XmlBuilder_OpenDocument(s, 13);
}

// A feed builder's way of keeping an element's markup as text: "content" elements are captured.
int32_t capturing_start(ParseSession *s, void *parent, const QName *name, SaxRange uri, SaxRange prefix,
                        AttributeBlock *attributes, int32_t position)
{
    int32_t r = XmlContext_CreateElement(s, parent, name, uri, prefix, attributes, position);
    NameText text;
    if (r == 0 && QName_Text(name, 1, &text)) {
        bool content = Str_Equal(text.text, text.length, "content", 7);
        QName_EndText(name, 1);
        if (content)
            r = XmlBuilder_CaptureSource(s);
    }
    return r;
}

std::string name_of(const QName &name, int element)
{
    NameText t;
    if (!QName_Text(&name, element, &t))
        return "?";
    std::string s(t.text, (size_t)t.length);
    QName_EndText(&name, element);
    return s;
}

std::string atom_text(Atom a) { return a ? std::string(Atom_Text(a), (size_t)Atom_Length(a)) : "(none)"; }

// Elements in document order.
void collect(DocumentTree *tree, void *node, std::vector<ElementNode *> *out)
{
    for (void *c = Node_FirstChild(tree, node); c; c = Node_Next(tree, c)) {
        if (Node_Type(c) == NODE_ELEMENT)
            out->push_back((ElementNode *)c);
        collect(tree, c, out);
    }
}

struct Attribute {
    std::string name, uri, value;
    int32_t index;
    bool is_static;
};

class XmlBuilderTest : public MovingHeapTest {
protected:
    void SetUp() override
    {
        MovingHeapTest::SetUp();
        DocumentChecks_Begin();
        ASSERT_EQ(1, EngineContext_Init(&ctx));
        ASSERT_NE(nullptr, ctx.xml_context);
        c = ctx.xml_context;
        g_default_type = -1;
        g_entity_mode = XML_ENTITIES_HTML;
        g_ignore_errors = false;
    }
    void TearDown() override
    {
        DocumentChecks_End();
        XmlParseContext_Term(c);
        c->holder.frame = nullptr;
        delete frame;
        while (EngineRequest *r = Request_Take(&ctx))
            Request_Clear(r, 0);
        EngineContext_Term(&ctx);
        MovingHeapTest::TearDown();
    }
    // The context's builder with the XML builder's own start and error handler.
    void plain()
    {
        c->xml_builder.base.start = plain_start;
        c->xml_builder.base.hook_factory = nullptr;
        c->xml_builder.errors.fatal_error = XmlBuilder_FatalError;
        c->xml_builder.element_start = nullptr;
    }
    // The holder belongs to a frame from now on.
    void with_frame()
    {
        frame = new DocumentFrame();
        c->holder.frame = frame;
    }
    PageDocument *parse(const std::string &body, size_t chunk = 0)
    {
        PageDocument *pd = XmlDocs_Parse(c, body, chunk);
        EXPECT_NE(nullptr, pd);
        return pd;
    }
    std::vector<ElementNode *> elements(PageDocument *pd)
    {
        std::vector<ElementNode *> out;
        collect(&pd->tree, pd->tree.heap.root, &out);
        return out;
    }
    std::vector<Attribute> attributes(PageDocument *pd, ElementNode *e)
    {
        std::vector<Attribute> out;
        AttrIterator it;
        const AttributeRecord *r;
        const char *value;
        int32_t length;
        if (Attr_IterBegin(&it, &pd->tree, e->attributes)) {
            while (Attr_IterNext(&it, &r, &value, &length))
                out.push_back({name_of(r->name, 0), r->ns ? atom_text(r->ns->uri) : "(none)",
                               std::string(value ? value : "", (size_t)length), QName_Index(&r->name),
                               Vocabulary_IsStatic(r->name.vocabulary) != 0});
            Attr_IterEnd(&it);
        }
        return out;
    }
    std::vector<int32_t> request_kinds()
    {
        std::vector<int32_t> kinds;
        while (EngineRequest *r = Request_Take(&ctx)) {
            kinds.push_back(r->kind);
            if (r->kind == REQUEST_XML_ERROR)
                messages.push_back((const char *)Heap_Lock((HeapHandle)Request_XmlErrorArgs(r)->message));
            if (r->kind == REQUEST_XML_ERROR)
                Heap_Unlock((HeapHandle)Request_XmlErrorArgs(r)->message);
            Request_Clear(r, 0);
        }
        return kinds;
    }
    EngineContext ctx;
    XmlParseContext *c = nullptr;
    DocumentFrame *frame = nullptr;
    std::vector<std::string> messages;
};

TEST_F(XmlBuilderTest, NamesComeFromTheVocabularyOfTheirNamespace)
{
    plain();
    PageDocument *pd = parse(
        "<r xmlns:h='http://www.w3.org/1999/xhtml' xmlns:u='urn:unknown' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
        "<h:p class='k' h:bogus='1' u:x='2' dc:title='dropped' xml:lang='en' u:id='foreign' xml:class='x'/>"
        "<u:p/><dc:title/></r>");
    ASSERT_NE(nullptr, pd);
    std::vector<ElementNode *> e = elements(pd);
    ASSERT_EQ(4u, e.size());
    // p in XHTML's namespace: the static XHTML name; in an unclaimed namespace: a dynamic name.
    EXPECT_EQ(1, QName_Index(&e[1]->name));
    EXPECT_TRUE(Vocabulary_IsStatic(e[1]->name.vocabulary));
    EXPECT_EQ(VOCABULARY_UNKNOWN, QName_Index(&e[2]->name));
    EXPECT_EQ("p", name_of(e[2]->name, 1));
    EXPECT_EQ("urn:unknown", atom_text(e[2]->ns->uri));
    EXPECT_EQ("dc", atom_text(e[3]->ns->prefix));
    EXPECT_EQ(7, QName_Index(&e[3]->name)) << "Dublin Core names its elements";
    EXPECT_EQ(VOCABULARY_UNKNOWN, QName_Index(&e[0]->name)) << "no namespace: the default type has no names";
    // Attributes: XHTML's class static; an attribute XHTML does not list dynamic; one of an
    // unclaimed namespace dynamic with its namespace; Dublin Core names no attributes: dropped.
    std::vector<Attribute> a = attributes(pd, e[1]);
    ASSERT_EQ(6u, a.size());
    EXPECT_EQ("class", a[0].name);
    EXPECT_TRUE(a[0].is_static);
    EXPECT_EQ(1, a[0].index);
    EXPECT_EQ("bogus", a[1].name);
    EXPECT_FALSE(a[1].is_static);
    EXPECT_EQ("http://www.w3.org/1999/xhtml", a[1].uri);
    EXPECT_EQ("x", a[2].name);
    EXPECT_EQ("urn:unknown", a[2].uri);
    EXPECT_EQ(VOCABULARY_UNKNOWN, a[2].index);
    EXPECT_EQ("lang", a[3].name);
    EXPECT_EQ(2, a[3].index) << "the XML namespace's attributes";
    // XHTML's names are not taken for attributes of other namespaces.
    EXPECT_EQ("id", a[4].name);
    EXPECT_EQ(VOCABULARY_UNKNOWN, a[4].index);
    EXPECT_EQ("class", a[5].name);
    EXPECT_EQ(VOCABULARY_UNKNOWN, a[5].index);
    EXPECT_EQ("en", a[3].value);
}

// Siblings that each declare a prefix of their own, or all the same one.
std::string declaring_siblings(int count, bool distinct)
{
    std::string body = "<r>";
    for (int i = 0; i < count; i++) {
        std::string p = distinct ? "p" + std::to_string(i) : "p";
        body += "<" + p + ":a xmlns:" + p + "='urn:x" + (distinct ? std::to_string(i) : "") + "' " + p + ":b='1'/>";
    }
    return body + "</r>";
}

int32_t namespace_records(PageDocument *pd)
{
    int32_t n = 0;
    for (void *d = Node_FirstChild(&pd->tree, pd->tree.namespace_list); d; d = Node_Next(&pd->tree, d))
        n++;
    return n;
}

double thread_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Room for documents of some thousands of elements.
class LargeXmlBuilderTest : public XmlBuilderTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.main_block = 32 << 20;
        return o;
    }
};

// One record per distinct (URI, prefix) pair, shared by every element and
// attribute that uses it; finding a pair costs the same however many pairs
// the tree holds: eight times the declaring siblings take at most about
// twelve times the time (CPU time of this thread, best of three tries).
TEST_F(LargeXmlBuilderTest, NamespaceRecordsAreFoundInTimeIndependentOfTheirNumber)
{
    HeapDebugMoveAll = 0;
    PageDocument *pd = parse(declaring_siblings(50, false));
    ASSERT_NE(nullptr, pd);
    EXPECT_EQ(2, namespace_records(pd)) << "the same pair declared again, and the root's (no URI, no prefix)";
    std::vector<ElementNode *> e = elements(pd);
    ASSERT_EQ(51u, e.size());
    EXPECT_EQ(e[1]->ns, e[50]->ns);
    pd = parse(declaring_siblings(50, true));
    ASSERT_NE(nullptr, pd);
    EXPECT_EQ(51, namespace_records(pd));
    e = elements(pd);
    EXPECT_EQ("urn:x49", atom_text(e[50]->ns->uri));
    EXPECT_EQ("p49", atom_text(e[50]->ns->prefix));
    EXPECT_EQ(e[50]->ns, e[50]->attributes->records[0].ns) << "the element and its attribute share the record";

    const int small = 1000;
    const std::string one = declaring_siblings(small, true), eight = declaring_siblings(8 * small, true);
    double ratio = 0;
    for (int attempt = 0; attempt < 3; attempt++) {
        double start = thread_seconds();
        ASSERT_NE(nullptr, parse(one));
        double middle = thread_seconds();
        pd = parse(eight);
        ASSERT_EQ(PD_FINISHED, pd->flags & (PD_FINISHED | PD_FAILED));
        ratio = (thread_seconds() - middle) / (middle - start);
        EXPECT_EQ(8 * small + 1, namespace_records(pd));
        if (ratio <= 12)
            break;
    }
    EXPECT_LE(ratio, 12) << "the time grows faster than the declarations";
}

TEST_F(XmlBuilderTest, TextReferencesCdataCommentsAndInstructions)
{
    const std::string body = "<r>a&amp;b&#233;c<![CDATA[d<>]]>e<!--f--><?pi x?>g<?pi?>h</r>";
    const std::string expected = "#document\n| <r>\n|   \"a&b\xc3\xa9" "c\"\n|   <![CDATA[d<>]]>\n|   \"e\"\n"
                                 "|   <!-- f -->\n|   \"gh\"\n";
    for (size_t chunk : {0, 1, 5}) {
        PageDocument *pd = parse(body, chunk);
        ASSERT_NE(nullptr, pd);
        EXPECT_EQ(expected, XmlDocs_Dump(pd)) << "chunk " << chunk;
    }
}

TEST_F(XmlBuilderTest, EntityNamesOfHtmlUnderEntityMode1)
{
    PageDocument *pd = parse("<r>&eacute;&alpha;&nbsp;&amp;</r>");
    ASSERT_NE(nullptr, pd);
    // U+00A0 in the UTF-8 tree is ordinary text: no generated no-break-space node.
    EXPECT_EQ("#document\n| <r>\n|   \"\xc3\xa9\xce\xb1\xc2\xa0&\"\n", XmlDocs_Dump(pd));
    // A name in no table ends the document: rule 67.
    plain();
    with_frame();
    pd = parse("<r><a>kept</a>&nosuchname;<b/></r>");
    ASSERT_NE(nullptr, pd);
    EXPECT_TRUE(pd->flags & PD_FAILED);
    EXPECT_EQ("#document\n| <r>\n|   <a>\n|     \"kept\"\n", XmlDocs_Dump(pd));
    EXPECT_EQ(std::vector<int32_t>{REQUEST_XML_ERROR}, request_kinds());
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(std::string(kSaxExceptionPrefix) + "xml/rule-67", messages[0]);
    // Unless ignore-grammer-error: the reference gives nothing and the parse goes on.
    g_ignore_errors = true;
    pd = parse("<r><a>kept</a>&nosuchname;<b/></r>");
    ASSERT_NE(nullptr, pd);
    EXPECT_FALSE(pd->flags & PD_FAILED);
    EXPECT_EQ("#document\n| <r>\n|   <a>\n|     \"kept\"\n|   <b>\n", XmlDocs_Dump(pd));
    // Without mode 1 the HTML names are unknown.
    g_ignore_errors = false;
    g_entity_mode = XML_ENTITY_NBSP;
    pd = parse("<r>&nbsp;</r>");
    ASSERT_NE(nullptr, pd);
    EXPECT_EQ("#document\n| <r>\n|   \"\xc2\xa0\"\n", XmlDocs_Dump(pd));
    pd = parse("<r>&eacute;</r>");
    ASSERT_NE(nullptr, pd);
    EXPECT_TRUE(pd->flags & PD_FAILED);
}

TEST_F(XmlBuilderTest, FatalErrorPostsOneRequestAndKeepsTheTree)
{
    plain();
    with_frame();
    PageDocument *pd = parse("<a>\n<b>x</b>\n<c>y</a><d/>", 3);
    ASSERT_NE(nullptr, pd);
    EXPECT_TRUE(pd->flags & PD_FAILED);
    EXPECT_TRUE(pd->tree.flags & TREE_COMPLETE);
    EXPECT_EQ(pd->tree.heap.root, pd->tree.build_node);
    EXPECT_EQ("#document\n| <a>\n|   <b>\n|     \"x\"\n|   \"\\n\"\n|   <c>\n|     \"y\"\n",
              XmlDocs_Dump(pd));
    EXPECT_EQ(std::vector<int32_t>{REQUEST_XML_ERROR}, request_kinds());
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(std::string(kSaxExceptionPrefix) + "xml/wfc-ElementTypeMatch", messages[0]);
    // Without a frame nothing is posted.
    c->holder.frame = nullptr;
    pd = parse("<a><b></a>");
    ASSERT_NE(nullptr, pd);
    EXPECT_TRUE(pd->flags & PD_FAILED);
    EXPECT_TRUE(request_kinds().empty());
}

TEST_F(XmlBuilderTest, IdAndClassAreIndexed)
{
    plain();
    PageDocument *pd = parse("<r xmlns='http://www.w3.org/1999/xhtml'><p id='one' class='a b'/><div><span id='two'/></div>"
                             "<q:p xmlns:q='urn:q' id='three'/></r>");
    ASSERT_NE(nullptr, pd);
    std::vector<ElementNode *> e = elements(pd);
    ASSERT_EQ(5u, e.size());
    auto found = [&](const char *value, int token_index) {
        std::vector<void *> out;
        void *node = AttrIndex_LookupExact(&pd->tree, token_index, value, (int32_t)strlen(value));
        IndexEntry *entry = nullptr;
        void *element;
        while ((entry = AttrIndex_FindNext(&pd->tree, node, 1, entry, nullptr, SCOPE_ANY, 7, 0, &element)))
            out.push_back(element);
        return out;
    };
    EXPECT_EQ(std::vector<void *>{e[1]}, found("one", 0));
    EXPECT_EQ(std::vector<void *>{e[3]}, found("two", 0));
    EXPECT_EQ(std::vector<void *>{e[1]}, found("b", 1));
    EXPECT_TRUE(found("three", 0).empty()) << "an element no vocabulary names has no id class";
}

TEST_F(XmlBuilderTest, CapturedElementsBecomeOneTextChild)
{
    plain();
    c->xml_builder.element_start = capturing_start;
    const std::string body = "<f xmlns='urn:f' xmlns:p='urn:p'><content type='x' xmlns:q='urn:q'>"
                             "<p:b q:c='1'>t<i/></p:b><!--c--></content><after/><content/></f>";
    const std::string expected =
        "#document\n| <{urn:f}f>\n|   <{urn:f}content>\n|     type=\"x\"\n"
        "|     \"<content type='x' xmlns:q=\\\"urn:q\\\" xmlns=\\\"urn:f\\\" xmlns:p=\\\"urn:p\\\">"
        "<p:b q:c='1'>t<i/></p:b><!--c--></content>\"\n"
        "|   <{urn:f}after>\n|   <{urn:f}content>\n|     \"<content xmlns=\\\"urn:f\\\" xmlns:p=\\\"urn:p\\\"/>\"\n";
    for (size_t chunk : {0, 1}) {
        PageDocument *pd = parse(body, chunk);
        ASSERT_NE(nullptr, pd);
        EXPECT_EQ(expected, XmlDocs_Dump(pd)) << "chunk " << chunk;
    }
}

TEST_F(XmlBuilderTest, TreeEditingSlots)
{
    LoadHandle *load = nullptr;
    Atom url = Atom_Intern("http://a.test/x.xml", 19, 0);
    ASSERT_EQ(0, Loader_CreateMemoryResource(c->loader, url, 13, CHARSET_UTF8, 0, &load));
    Atom_AddRef(url, -1);
    ASSERT_TRUE(XmlContext_Open(c, load));
    PageDocument *pd = c->holder.current;
    const char part[] = "<r><a><i>x</i><b>";
    ASSERT_EQ(1, LoadHandle_WriteData(load, part, (int32_t)sizeof part - 1));
    for (int i = 0; i < 4; i++)
        PageDoc_Step(pd, nullptr);
    ASSERT_FALSE(pd->flags & PD_FINISHED);
    ParseSession *s = &pd->session;
    DocumentBuilder *b = s->builder;
    std::vector<ElementNode *> e = elements(pd);
    ASSERT_EQ(4u, e.size());
    // While building, the open elements and their ancestors are not to be touched; a closed one is.
    for (ElementNode *open : {e[0], e[1], e[3]})
        EXPECT_EQ(-8, b->check_node(s, open));
    EXPECT_EQ(-8, b->check_node(s, pd->tree.heap.root));
    EXPECT_EQ(0, b->check_node(s, e[2]));
    EXPECT_EQ(0, b->check_node(s, Node_FirstChild(&pd->tree, e[2])));
    const char rest[] = "text</b></a><c/></r>";
    ASSERT_EQ(1, LoadHandle_WriteData(load, rest, (int32_t)sizeof rest - 1));
    LoadHandle_EndData(load);
    for (int i = 0; i < 8 && !(pd->flags & PD_FINISHED); i++)
        PageDoc_Step(pd, nullptr);
    ASSERT_TRUE(pd->flags & PD_FINISHED);
    EXPECT_EQ(0, b->check_node(s, e[1]));
    // A created element waits under the creation root with a dynamic name, then moves in and out.
    void *made = nullptr;
    ASSERT_EQ(0, b->create_element(s, "made", 4, &made));
    EXPECT_EQ(pd->tree.creation_root, Node_Parent(&pd->tree, made));
    EXPECT_EQ(VOCABULARY_UNKNOWN, QName_Index(&((ElementNode *)made)->name));
    EXPECT_EQ(0, b->insert_nodes(s, e[0], e[1], made, made));
    const std::string after = "|   <a>\n|     <i>\n|       \"x\"\n|     <b>\n|       \"text\"\n|   <c>\n";
    EXPECT_EQ("#document\n| <r>\n|   <made>\n" + after, XmlDocs_Dump(pd));
    EXPECT_EQ(0, b->remove_node(s, e[0], made, made));
    EXPECT_EQ("#document\n| <r>\n" + after, XmlDocs_Dump(pd));
    uint32_t bits = 99;
    EXPECT_EQ(0, b->attribute_changing(s, e[0], nullptr, &bits));
    EXPECT_EQ(0u, bits);
}

// ---- Standalone documents

TEST_F(XmlBuilderTest, EmptyDocumentsHoldTheirElementAlone)
{
    ASSERT_EQ(0, Xml_CreateEmptyDocument(c, nullptr, 0, nullptr, 0, "b", 1, CHARSET_UTF8));
    PageDocument *pd = c->holder.current;
    EXPECT_EQ("#document\n| <b>\n", XmlDocs_Dump(pd));
    EXPECT_TRUE(pd->flags & PD_XML_STANDALONE);
    EXPECT_TRUE(pd->flags & PD_FINISHED);
    EXPECT_FALSE(pd->flags & PD_FAILED);
    ASSERT_EQ(0, Xml_CreateEmptyDocument(c, "urn:x", 5, "p", 1, "doc", 3, CHARSET_UTF8));
    pd = c->holder.current;
    EXPECT_EQ("#document\n| <{urn:x}doc>\n", XmlDocs_Dump(pd));
    std::vector<ElementNode *> e = elements(pd);
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ("p", atom_text(e[0]->ns->prefix));
    // The element creation's own refusal comes back unchanged.
    EXPECT_EQ(-8, Xml_CreateEmptyDocument(c, nullptr, 0, nullptr, 0, "1b", 2, CHARSET_UTF8));
    EXPECT_EQ(-8, Xml_CreateEmptyDocument(c, "urn:x", 5, "-p", 2, "b", 1, CHARSET_UTF8));
}

TEST_F(XmlBuilderTest, StandaloneErrorsFailQuietlyAndHtmlElementsAreMade)
{
    with_frame();
    PageDocument *pd = parse("<html xmlns='http://www.w3.org/1999/xhtml'><body><p>one</p><p>two</body></html>");
    ASSERT_NE(nullptr, pd);
    EXPECT_TRUE(pd->flags & PD_FAILED);
    EXPECT_TRUE(pd->flags & PD_XML_STANDALONE);
    EXPECT_TRUE(request_kinds().empty()) << "no notice reaches the user interface";
    EXPECT_EQ("#document\n| <html>\n|   <body>\n|     <p>\n|       \"one\"\n|     <p>\n|       \"two\"\n",
              XmlDocs_Dump(pd));
    for (ElementNode *e : elements(pd)) {
        EXPECT_EQ(1, QName_Index(&e->name)) << name_of(e->name, 1);
        EXPECT_TRUE(Vocabulary_IsStatic(e->name.vocabulary));
    }
    // An empty body has no root element: the document fails with an empty tree.
    for (int32_t budget : {-1, 0}) {
        c->step_budget = budget;
        pd = parse("");
        ASSERT_NE(nullptr, pd);
        EXPECT_TRUE(pd->flags & PD_FAILED) << "budget " << budget;
        EXPECT_EQ("#document\n", XmlDocs_Dump(pd));
    }
    c->step_budget = -1;
    // Names outside every known namespace are dynamic: there is no default type.
    pd = parse("<p><script>x</script></p>");
    ASSERT_NE(nullptr, pd);
    for (ElementNode *e : elements(pd))
        EXPECT_EQ(VOCABULARY_UNKNOWN, QName_Index(&e->name));
}

// ---- Fetching from a standalone document: its own origin only (nginx on loopback)

const char kOther[] = "<?xml version=\"1.0\"?><other><x>fetched</x></other>";

class XmlFetchNginxTest : public NginxFetchTest {
protected:
    static void SetUpTestSuite()
    {
        StartServer("location ~ \\.xml$ { default_type text/xml; }", {{"doc.xml", "<doc/>"}, {"other.xml", kOther}});
    }
    static void TearDownTestSuite() { StopServer(); }
    int32_t fetch(const std::string &requester, const std::string &url, LoadHandle **out)
    {
        Atom r = requester.empty() ? nullptr : Atom_Intern(requester.data(), (int32_t)requester.size(), 0);
        int32_t status = XmlContext_Fetch(&engine.ctx, r, url.data(), (int32_t)url.size(), r, CHARSET_UTF8, out);
        if (r)
            Atom_AddRef(r, -1);
        return status;
    }
};

TEST_F(XmlFetchNginxTest, OnlyTheDocumentsOwnOriginIsFetched)
{
    std::string doc = Url("/doc.xml");
    std::string authority = doc.substr(0, doc.size() - 8);   // http://127.0.0.1:PORT
    std::string port = authority.substr(authority.rfind(':') + 1);
    const std::string refused[][2] = {
        {doc, "https://127.0.0.1:" + port + "/other.xml"},                        // scheme
        {doc, "http://localhost:" + port + "/other.xml"},                         // host
        {doc, "http://127.0.0.1:" + std::to_string(std::stoi(port) + 1) + "/x"},  // port
        {"", "other.xml"},                                                        // nobody asks
        {"about:blank", "about:blank"},                                           // no host
        {"data:text/xml,<a/>", "data:text/xml,<b/>"},
    };
    for (const auto &r : refused) {
        LoadHandle *handle = reinterpret_cast<LoadHandle *>(1);
        EXPECT_EQ(-8, fetch(r[0], r[1], &handle)) << r[0] << " -> " << r[1];
        EXPECT_EQ(nullptr, handle);
    }
    LoadHandle *handle = nullptr;
    ASSERT_EQ(0, fetch(doc, "other.xml", &handle));
    ASSERT_NE(nullptr, handle);
    ASSERT_TRUE(FetchEngine_Run(&engine, [&] { return LoadHandle_IsComplete(handle) != 0; }, 30000));
    // The fetched document builds in the engine's XML context.
    XmlParseContext *c = engine.ctx.xml_context;
    ASSERT_TRUE(XmlContext_Open(c, handle));
    PageDocument *pd = c->holder.current;
    for (int i = 0; i < 16 && !(pd->flags & PD_FINISHED); i++)
        PageDoc_Step(pd, nullptr);
    EXPECT_EQ("#document\n| <other>\n|   <x>\n|     \"fetched\"\n", XmlDocs_Dump(pd));
    XmlParseContext_Term(c);
    std::vector<NginxRequest> seen = NewRequests(1);
    ASSERT_EQ(1u, seen.size()) << "the refused fetches reached nobody";
    EXPECT_EQ("/other.xml", seen[0].uri);
}

}  // namespace
