// serialize_test.cpp: inner and outer HTML and XML serialisation, checked
// against xmllint, xml.dom.minidom and lxml.html for values that hold
// markup characters, both quotes and line ends.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "support/markup_trees.h"

namespace {

class SerializeTest : public TreeTest {
protected:
    // Takes over the handle string: it is copied up to its NUL, unlocked and freed. On an error
    // the string is not touched, and the code comes back in angle brackets, so that a failed call
    // shows up in the comparison as text.
    static std::string take(int r, HandleString s)
    {
        if (r != 0)
            return "<" + std::to_string(r) + ">";
        std::string out((const char *)Heap_Lock(s));
        Heap_Unlock(s);
        Heap_FreeHandleAndBlock(s);
        return out;
    }
    // Prints a single node. With no options that means its content; HTML_OUT_OUTER adds the node's
    // own tags.
    std::string html(void *node, uint32_t options)
    {
        HandleString s;
        int r = Markup_SerializeHtml(&tree, node, options, &s);
        return take(r, s);
    }
    // Prints a run of siblings from first to last. Without XML_OUT_ENDS the tags of the ends are
    // left out, so passing the same node twice gives its content.
    std::string xml(void *first, void *last, uint32_t options)
    {
        HandleString s;
        int r = Xml_Serialize(&tree, first, last, options, &s);
        return take(r, s);
    }
    // Appends a new element to the parent. An attribute may have a null value, as ismap does
    // below, and is then printed with an empty one.
    void *el(void *parent, const char *name, AttrPairs attributes = {})
    {
        return TestTree_Element(&tree, vocab, parent, name, attributes);
    }
};

TEST_F(SerializeTest, HtmlInnerAndOuterMarkup)
{
    void *root = tree.heap.root;
    void *p = el(root, "p");
    TestTree_Text(&tree, p, "a<b & c>");
    EXPECT_EQ("a&lt;b &amp; c&gt;", html(p, 0));
    EXPECT_EQ("a<b & c>", html(p, HTML_OUT_RAW_TEXT));
    EXPECT_EQ("<p>a&lt;b &amp; c&gt;</p>", html(p, HTML_OUT_OUTER));

    void *img = el(p, "img", {{"src", "x.png"}, {"alt", "say \"hi\""}, {"ismap", nullptr}});
    // A double quote inside a value must become a reference, because values are written between
    // double quotes. The self-closing form differs just in the space and slash before the end of
    // the tag.
    EXPECT_EQ("<img src=\"x.png\" alt=\"say &quot;hi&quot;\" ismap=\"\" />", html(img, HTML_OUT_OUTER | HTML_OUT_SELF_CLOSE));
    EXPECT_EQ("<img src=\"x.png\" alt=\"say &quot;hi&quot;\" ismap=\"\">", html(img, HTML_OUT_OUTER));

    void *div = el(root, "div");
    TestTree_Text(&tree, div, "x");
    ASSERT_NE(nullptr, Node_AppendComment(&tree, div, "note", 4, -1));
    TestTree_Text(&tree, div, "y");
    EXPECT_EQ("x<!--note-->y", html(div, 0));
    // Text-only output joins the texts on both sides of the comment and drops the comment itself.
    EXPECT_EQ("xy", html(div, HTML_OUT_TEXT_ONLY));

    // Raw-text elements come back as they were stored.
    void *script = el(root, "script");
    // The text holds a less-than sign, ampersands and even an end tag. References are not decoded
    // inside a script, so escaping them would change the program.
    TestTree_Text(&tree, script, "if (a < b && c > d) x = '</p>';");
    EXPECT_EQ("if (a < b && c > d) x = '</p>';", html(script, 0));
    void *style = el(root, "STYLE");
    TestTree_Text(&tree, style, "p > b { }");
    // The element was made as STYLE but prints in lower case.
    EXPECT_EQ("<style>p > b { }</style>", html(style, HTML_OUT_OUTER));
}

TEST_F(SerializeTest, HtmlFormsAndTheEnginesOwnElements)
{
    void *body = el(tree.heap.root, "body");
    void *form = el(body, "form", {{"action", "/go"}});
    void *p = el(body, "p");
    el(p, "input", {{"name", "q"}});
    // In the tree the p is a sibling of the form, not its child. The form's content is what
    // follows it up to the _end-form element, which itself prints nothing. So printing the form
    // includes p, while "after" lies beyond the mark and shows up just in the body's output.
    el(body, "_end-form");
    TestTree_Text(&tree, body, "after");
    EXPECT_EQ("<p><input name=\"q\"></p>", html(form, 0));
    EXPECT_EQ("<form action=\"/go\"><p><input name=\"q\"></p></form>", html(form, HTML_OUT_OUTER));
    EXPECT_EQ("<form action=\"/go\"><p><input name=\"q\"></p></form>after", html(body, 0));

    void *table = el(body, "table");
    void *tr = el(table, "_x_tr");
    void *td = el(tr, "_x_td");
    TestTree_Text(&tree, td, "cell");
    // The _x_tr and _x_td elements print no tags of their own, but what is inside them still comes
    // out.
    EXPECT_EQ("<table>cell</table>", html(table, HTML_OUT_OUTER));

    QName removed_name = QName_MakeStatic(vocab.html(), &Html_ElementRow(HTML_EL_REMOVED)->key);
    void *removed = Node_CreateElement(&tree, &removed_name, nullptr, -1, 0);
    // A null third argument adds the node at the end of td's children. Unlike the elements above,
    // a removed one hides its content too, so the output stays the same although it now holds
    // text.
    NodeHeap_InsertBefore(&tree.heap, td, nullptr, removed);
    TestTree_Text(&tree, removed, "hidden");
    EXPECT_EQ("<table>cell</table>", html(table, HTML_OUT_OUTER));

    // An element of another vocabulary: its text only.
    static VocabularyRecord svg;   // outlives the tree, whose freeing releases the names
    Vocabulary_FillUnknown(&svg, 16, VOCABULARY_DYNAMIC, nullptr);
    QName circle;
    // This name is made at run time and counts references, so it is released once the element has
    // been created and holds its own.
    ASSERT_EQ(1, QName_MakeDynamic(&circle, &svg, "circle", 6));
    void *c = Node_CreateElement(&tree, &circle, nullptr, -1, 0);
    QName_Release(&circle);
    void *span = el(body, "span");
    NodeHeap_InsertBefore(&tree.heap, span, nullptr, c);
    TestTree_Text(&tree, c, "r=1");
    EXPECT_EQ("<span>r=1</span>", html(span, HTML_OUT_OUTER));

    // Nodes beyond the mark are left out.
    void *late = el(body, "b");
    ((NodeRecord *)late)->source_position = 500;
    // The element's position, 500, lies past the mark of 400, so even its outer form is empty. The
    // mark is set last because it would apply to later output of this tree as well.
    tree.mark = 400;
    EXPECT_EQ("", html(late, HTML_OUT_OUTER));
    Node_Free(&tree, removed);
}

TEST_F(SerializeTest, XmlCases)
{
    void *root = tree.heap.root;
    void *a = el(root, "a", {{"t", "say \"hi\" 'x'"}});
    void *empty = el(a, "e");
    void *full = el(a, "f");
    TestTree_Text(&tree, full, "");
    ((ElementNode *)full)->ns = NamespaceDecl_Find(&tree, "urn:n", 5, "n", 1);
    void *inner = el(full, "g");
    ((ElementNode *)inner)->ns = ((ElementNode *)full)->ns;
    void *sibling = el(a, "h");
    ((ElementNode *)sibling)->ns = ((ElementNode *)full)->ns;
    EXPECT_EQ("<e />", xml(empty, empty, XML_OUT_ENDS));
    // A namespace is declared where its prefix comes into scope. The f element declares n and its
    // child g relies on that; h is a sibling of f, outside that scope, and has to declare n again
    // although both share one declaration record.
    EXPECT_EQ("<n:f xmlns:n=\"urn:n\"><n:g /></n:f><n:h xmlns:n=\"urn:n\" />",
              xml(full, sibling, XML_OUT_ENDS));
    // Values stand between double quotes, so the double quotes inside are written as references
    // and the single ones stay as they are.
    EXPECT_EQ("<a t=\"say &quot;hi&quot; 'x'\"><e /><n:f xmlns:n=\"urn:n\"><n:g /></n:f><n:h xmlns:n=\"urn:n\" /></a>",
              xml(a, a, XML_OUT_ENDS));
    EXPECT_EQ("<e /><n:f xmlns:n=\"urn:n\"><n:g /></n:f><n:h xmlns:n=\"urn:n\" />", xml(a, a, 0));

    void *t = el(root, "t");
    TestTree_Text(&tree, t, "1 < 2");
    void *b = el(t, "b");
    ASSERT_NE(nullptr, Node_AppendCData(&tree, b, "<&>", 3, 1, -1));
    ASSERT_NE(nullptr, Node_AppendComment(&tree, t, "c", 1, -1));
    void *pi = Node_CreatePi(&tree, "php", 3, "echo", 4, -1);
    NodeHeap_InsertBefore(&tree.heap, t, nullptr, pi);
    EXPECT_EQ("1 &lt; 2<b><![CDATA[<&>]]></b><!--c--><?php echo?>", xml(t, t, 0));
    // Text-only output drops the tags, the comment and the processing instruction. The less-than
    // sign stays plain because of the raw-text option, and the CDATA content loses its wrapper
    // because of the bare one.
    EXPECT_EQ("1 < 2<&>", xml(t, t, XML_OUT_TEXT_ONLY | XML_OUT_RAW_TEXT | XML_OUT_BARE_CDATA));
    // With bare CDATA the section's content comes out unescaped and without its markers, and the
    // processing instruction is left out as well; the tags and the comment stay.
    EXPECT_EQ("1 &lt; 2<b><&></b><!--c-->", xml(t, t, XML_OUT_BARE_CDATA));
}

// Returns what the command prints. A nonzero status is added to the text, so a tool that fails
// silently cannot pass for one with empty output. The number is the raw wait status: on Linux,
// exit code 1 shows as 256.
std::string run(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return "<popen failed>";
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    int status = pclose(p);
    return status == 0 ? out : out + "<exit " + std::to_string(status) + ">";
}

// The stream is a temporary that closes at the end of its statement, so the path can go straight
// to a command. Binary mode keeps carriage returns as they are.
std::string write_temp(const std::string &name, const std::string &text)
{
    std::string path = TestHost_TempDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// An HTML element's values are written as readers see them (the stored
// source form decoded) with the markup characters as references, and an
// attribute in a namespace keeps its prefix.
TEST_F(SerializeTest, HtmlAttributeValuesAndPrefixes)
{
    void *root = tree.heap.root;
    // The title is given in source form: it decodes to a&bA, and writing that again leaves one
    // reference, a&amp;bA. The letter written as a number comes back plain.
    void *span = el(root, "span", {{"title", "a&amp;b&#65;"}, {"lang", "<x> & \"y\""}});
    QName title = TestTree_AttributeName(vocab, vocab.html(), "title");
    const char value[] = "v&<";
    // The new attribute is linked after the last one of the chain, which is why it prints at the
    // end. It is also a title, but in its own namespace, so it stands beside the plain title and
    // does not replace it.
    ASSERT_EQ(1, AttrChain_Append(&tree, span, AttrChain_Last(&tree, ((ElementNode *)span)->attributes), "urn:x", 5,
                                  "x", 1, &title, value, (int32_t)strlen(value), 0));
    QName_Release(&title);
    EXPECT_EQ("<span title=\"a&amp;bA\" lang=\"&lt;x&gt; &amp; &quot;y&quot;\" x:title=\"v&amp;&lt;\"></span>",
              html(span, HTML_OUT_OUTER));
}

// The values are read in two ways. In the XML half "&amp; &lt;" is literal text that must come
// back unchanged; in the HTML half it is source form and stands for an ampersand and a less-than
// sign.
const char *kValues[] = {
    "a & b", "x < y > z", "both \" and '", "only \"", "only '", "lines\r\nand\ttabs\r", "&amp; &lt;",
    "\"'><script>", "",
};

TEST_F(SerializeTest, PeersReadTheValuesBack)
{
    // XML: an XHTML-like tree whose values are what readers see.
    void *root = tree.heap.root;
    QName r = TestTree_ElementName(vocab, vocab.xhtml(), "root");
    void *top = Node_CreateElement(&tree, &r, nullptr, -1, 0);
    QName_Release(&r);   // the element holds its own reference
    NodeHeap_InsertBefore(&tree.heap, root, nullptr, top);
    std::string expected;
    int i = 0;
    for (const char *v : kValues) {
        QName item = TestTree_ElementName(vocab, vocab.xhtml(), "item");
        void *e = Node_CreateElement(&tree, &item, nullptr, -1, 0);
        QName_Release(&item);
        NodeHeap_InsertBefore(&tree.heap, top, nullptr, e);
        QName title = QName_MakeStatic(vocab.xhtml(), Html_FindAttribute("title", 5));
        // The element has no attributes yet, so there is no previous one to link to and the null
        // starts its chain.
        ASSERT_EQ(1, AttrChain_Append(&tree, e, nullptr, nullptr, 0, nullptr, 0, &title, v,
                                      (int32_t)strlen(v), 0));
        // The expected value is read back from the tree's text and not taken from v, so it is what
        // a reader of the tree sees. The base pointer holds while the text is locked, hence the
        // copy before the unlock.
        int32_t offset, length;
        ASSERT_EQ(1, Attr_FindOnElement(&tree, e, "title", 5, 1, &offset, &length));
        const char *base = Document_LockText(&tree);
        expected += std::to_string(i++) + ":" + std::string(base + offset, (size_t)length) + "|";
        Document_UnlockText(&tree);
    }
    std::string out = xml(top, top, XML_OUT_ENDS);
    std::string path = write_temp("values.xml", out);
    // With --noout xmllint prints errors and nothing else, and those are sent to the captured
    // output, so an empty string means the document is well formed.
    EXPECT_EQ("", run("xmllint --noout " + path + " 2>&1")) << out;
    // An XML parser turns plain tabs and line ends in an attribute into spaces, so the values
    // match only if these were written as character references. The script stands between double
    // quotes for the shell and therefore uses single quotes itself.
    std::string read = run("/usr/bin/python3 -c \"import sys, xml.dom.minidom as m\n"
                           "d = m.parse(sys.argv[1])\n"
                           "sys.stdout.write(''.join('%d:%s|' % (i, e.getAttribute('title')) for i, e in "
                           "enumerate(d.getElementsByTagName('item'))))\" " + path);
    EXPECT_EQ(expected, read);

    // HTML: values in source form; lxml.html reads what our decoder reads.
    void *body = TestTree_Element(&tree, vocab, root, "body");
    std::string html_expected;
    TextDecoder decoder;
    TextDecoder_InitHtml(&decoder);
    i = 0;
    for (const char *v : kValues) {
        TestTree_Element(&tree, vocab, body, "span", {{"title", v}});
        std::string stored = v;
        // Turns a CR LF pair or a lone CR into one LF: "lines\r\nand\ttabs\r" becomes
        // "lines\nand\ttabs\n". Looking one past a final CR is allowed, as a std::string gives a
        // NUL there.
        for (size_t k; (k = stored.find('\r')) != std::string::npos;)   // stored with line ends as LF
            stored.replace(k, stored[k + 1] == '\n' ? 2 : 1, "\n");
        // The first call has no output buffer and just returns the decoded length. The second
        // writes into a string with one character to spare, which the resize then cuts off.
        int32_t n = Scanner_DecodeText(&decoder, nullptr, stored.data(), (int32_t)stored.size(), -1, -1, decoder.options[0]);
        std::string decoded((size_t)n + 1, '\0');
        n = Scanner_DecodeText(&decoder, &decoded[0], stored.data(), (int32_t)stored.size(), -1, -1, decoder.options[0]);
        decoded.resize((size_t)n);
        html_expected += std::to_string(i++) + ":" + decoded + "|";
    }
    std::string html_out = "<html>" + html(body, HTML_OUT_OUTER) + "</html>";
    std::string html_path = write_temp("values.html", html_out);
    std::string html_read = run("/usr/bin/python3 -c \"import sys, lxml.html as h\n"
                                "d = h.parse(sys.argv[1]).getroot()\n"
                                "sys.stdout.write(''.join('%d:%s|' % (i, e.get('title')) for i, e in "
                                "enumerate(d.iter('span'))))\" " + html_path);
    // The spans come back in document order, so the running numbers line up with those of the
    // loop. One value holds a script tag, which would break up the page if it were not escaped.
    EXPECT_EQ(html_expected, html_read) << html_out;
}

}  // namespace
