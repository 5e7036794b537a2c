// tree_methods_test.cpp: the attribute methods on a loaded page with and
// without an element's attribute map (the test's stand-in map installed):
// the tree and the map stay in step through setAttribute, removeAttribute,
// the Attr node methods and createAttribute, checked in the markup the
// serialiser writes and in the map's own entries.
#include <string>

#include "page_realm_fixture.h"

namespace {

const char kPage[] =
    "<!DOCTYPE html><html><head><meta charset=utf-8><script>var ready = 1;</script></head><body>"
    "<p id=a title=\"old\">A</p><p id=b>B</p>"
    "</body></html>";

class TreeMethodsTest : public PageRealmTest {
protected:
    // Runs the script with the globals a (element a), b (element b) and doc
    // (the document); answers the global r as text.
    std::string Script(const std::string &text)
    {
        PutGlobal("a", Script_ObjectValue(engine_, ById("a")));
        PutGlobal("b", Script_ObjectValue(engine_, ById("b")));
        PutGlobal("doc", Script_ObjectValue(engine_, DocumentObject()));
        std::string outcome = RunScript("var r = ''; function lg(v) { r += v + ' '; }"
                                        " function tr(f) { try { f(); lg('ok'); } catch (x) { lg('E' + x.code); } }\n" +
                                        text);
        EXPECT_EQ(outcome, "") << text;
        return PropertyText(Global(), "r");
    }
    std::string Markup(const char *id) { return Outer(NodeById(id)); }
    std::string MapValue(int32_t element, const char *name)
    {
        int32_t attr = DomAttrMap_AttributeNode(ctx_, element, name, (int32_t)std::strlen(name));
        if (!attr)
            return "<none>";
        ScriptValue v;
        EXPECT_EQ(1, DomBind_AttrNodeValue(ctx_, attr, &v, 1, 0));
        return Take(&v);
    }
};

// Without a map the tree answers alone; with one, the map follows every
// write and getAttribute reads the map. (The cases with a map read only
// what the scripts wrote, so that they hold for a map that starts empty
// and for one made from the tree.)
TEST_F(TreeMethodsTest, AttributeMethodsKeepTreeAndMapInStep)
{
    struct Case {
        const char *script;
        const char *log;        // without a map
        const char *map_log;    // with one (null: reads only what the page had, not run)
        const char *markup;     // of element a afterwards, either way
        const char *map;        // names and the map's values afterwards
    } cases[] = {
        {"lg(a.getAttribute('TITLE')); lg(a.getAttribute('none')); lg(a.hasAttribute('title'))", "old null true ",
         nullptr, "<p id=\"a\" title=\"old\">A</p>", ""},
        {"a.setAttribute('title', 'new'); a.setAttribute('Dir', 'rtl'); lg(a.getAttribute('TITLE'));"
         " lg(a.getAttribute('dir'))",
         "new rtl ", "new rtl ", "<p id=\"a\" title=\"new\" dir=\"rtl\">A</p>", "title=new dir=rtl"},
        {"a.setAttribute('title', 'x'); a.removeAttribute('TITLE'); lg(a.getAttribute('title'));"
         " lg(a.hasAttribute('title')); lg(a.hasAttributes())",
         "null false true ", "null false true ", "<p id=\"a\">A</p>", "title=<none>"},
        {"tr(function () { a.setAttribute('', 'x'); }); a.setAttribute('lang', 12); lg(typeof a.getAttribute('lang'))",
         "E5 string ", "E5 string ", "<p id=\"a\" title=\"old\" lang=\"12\">A</p>", "lang=12"},
        // Names converted from numbers live only on the call's stack.
        {"lg(a.getAttribute(12)); a.setAttribute(12, 3); lg(a.getAttribute(12)); lg(a.getAttributeNS(null, 12));"
         " lg(a.hasAttribute(12)); lg(a.hasAttributeNS(null, 12)); a.removeAttributeNS(null, 12);"
         " lg(a.hasAttribute(12)); lg(doc.createAttributeNS(null, 5) !== null); tr(function () { doc.createElement(5 + 'x'); });"
         " a.setAttributeNS(null, 7, 8); lg(a.getAttribute(7)); a.removeAttributeNS(null, 7); lg(a.getAttribute(7))",
         "null 3 3 true true false true E5 8 null ", "null 3 3 true true false true E5 8 null ",
         "<p id=\"a\" title=\"old\">A</p>", "12=<none> 7=<none>"},
    };
    for (int with_map = 0; with_map < 2; with_map++) {
        for (const Case &c : cases) {
            if (with_map && !c.map_log)
                continue;
            SCOPED_TRACE(std::string(with_map ? "with a map: " : "without a map: ") + c.script);
            Load(kPage);
            int32_t a = ById("a");
            if (with_map) {
                ASSERT_NE(DomBind_AttributesOf(ctx_, a, nullptr), 0);
            }
            EXPECT_EQ(Script(c.script), with_map ? c.map_log : c.log);
            EXPECT_EQ(Markup("a"), c.markup);
            if (with_map) {
                std::string pairs = c.map;
                for (size_t at = 0; at < pairs.size();) {
                    size_t end = pairs.find(' ', at);
                    std::string pair = pairs.substr(at, end == std::string::npos ? std::string::npos : end - at);
                    size_t eq = pair.find('=');
                    EXPECT_EQ(MapValue(a, pair.substr(0, eq).c_str()), pair.substr(eq + 1)) << pair;
                    at = end == std::string::npos ? pairs.size() : end + 1;
                }
            }
            Close();
        }
    }
}

// createAttribute, setAttributeNode, getAttributeNode and
// removeAttributeNode through the map, with their refusals.
TEST_F(TreeMethodsTest, AttrNodeMethods)
{
    Load(kPage);
    int32_t a = ById("a");
    // (The Attr objects' value property is not offered here: values come
    // through setAttribute, which the map follows.)
    EXPECT_EQ(Script("var n = doc.createAttribute('align'); lg(a.setAttributeNode(n));"
                     " lg(a.getAttributeNode('ALIGN') === n); lg('[' + a.getAttribute('align') + ']');"
                     " a.setAttribute('align', 'left'); lg(a.getAttribute('align'));"
                     " var m = doc.createAttribute('align'); var old = a.setAttributeNode(m);"
                     " lg(typeof old == 'object' && old !== null && old !== m); lg(a.getAttributeNode('align') === m);"
                     " a.setAttribute('align', 'right'); lg(a.getAttributeNode('none'));"),
              "null true [] left true true null ");
    EXPECT_EQ(Markup("a"), "<p id=\"a\" title=\"old\" align=\"right\">A</p>");
    EXPECT_EQ(Script("var m = a.getAttributeNode('align'); lg(a.removeAttributeNode(m) === m);"
                     " lg(a.getAttribute('align')); lg(a.getAttributeNode('align'));"
                     " tr(function () { a.removeAttributeNode(m); }); tr(function () { a.removeAttributeNode(b); });"
                     " lg(a.removeAttributeNode(null)); lg(a.removeAttributeNode());"),
              "true null null E8 Eundefined null null ");
    EXPECT_EQ(Markup("a"), "<p id=\"a\" title=\"old\">A</p>");
    EXPECT_EQ(DomAttrMap_AttributeNode(ctx_, a, "align", 5), 0) << "out of the map";
    // createAttributeNS: a prefix needs a namespace.
    EXPECT_EQ(Script("tr(function () { doc.createAttributeNS(null, 'x:y'); });"
                     " tr(function () { doc.createAttributeNS('urn:x', 'x:y'); });"
                     " tr(function () { doc.createAttribute(''); });"
                     " tr(function () { a.createAttribute('z'); });"),
              "E14 ok E5 Eundefined ");
}

}  // namespace

namespace {

const char kFramePage[] =
    "<!DOCTYPE html><html><head><meta charset=utf-8><script>var ready = 1;</script></head><body>"
    "<p id=a title=\"old\">A</p><p id=b>B</p><iframe id=f src=\"inner.html\"></iframe>"
    "</body></html>";
const char kInner[] = "<!DOCTYPE html><html><body><p id=in>inner</p><script>var inner = 1;</script></body></html>";

// Nodes of two documents: edits across them raise WRONG_DOCUMENT_ERR and
// change nothing; importNode copies across.
TEST_F(TreeMethodsTest, EditsAcrossDocuments)
{
    WriteFile("inner.html", kInner);
    Load(kFramePage);
    DocumentFrame *inner = PageRender_Frame(page_.get())->first_child;
    ASSERT_NE(inner, nullptr);
    ASSERT_NE(inner->documents.current, nullptr);
    int32_t record = DomBind_FindRecord(Binding(), inner);
    ASSERT_NE(record, 0);
    PageDocument *other = inner->documents.current;
    int32_t other_doc = Keep(DomBind_WrapDocumentNode(Binding(), ctx_, record, other->tree.heap.root,
                                                      WRAP_KEY_DOCUMENT, IFACE_NONE, nullptr));
    ASSERT_NE(other_doc, 0);
    int32_t in_obj = Keep(DomBind_WrapDocumentNode(Binding(), ctx_, record, NodeHeap_Header(&other->tree.heap,
                              other->tree.heap.root)->first_child, 0, IFACE_NONE, nullptr));
    DomBind_ReleaseRecord(Binding(), record, -1);
    ASSERT_NE(in_obj, 0);
    PutGlobal("x", Script_ObjectValue(engine_, in_obj));   // the inner page's html element
    PutGlobal("xdoc", Script_ObjectValue(engine_, other_doc));
    struct Case {
        const char *script;
        const char *log;
    } cases[] = {
        {"tr(function () { a.appendChild(x); })", "E4 "},
        {"tr(function () { a.insertBefore(x, null); })", "E4 "},
        {"tr(function () { a.insertBefore(b, x); })", "E4 "},
        {"tr(function () { x.appendChild(a); })", "E4 "},
        {"tr(function () { a.replaceChild(x, b); })", "E4 "},
        {"tr(function () { x.removeChild(a); })", "E4 "},
        {"var c = doc.importNode(x, true); lg(c !== x); lg(c.hasChildNodes()); lg(doc.importNode(x, false).hasChildNodes())",
         "true true false "},
        {"var c = xdoc.importNode(a, true); lg(c !== a); tr(function () { a.appendChild(c); })", "true E4 "},
    };
    std::string outer_before = Markup("b");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(Script(c.script), c.log);
        EXPECT_EQ(Markup("b"), outer_before);
    }
    EXPECT_EQ(Markup("a"), "<p id=\"a\" title=\"old\">A</p>");
}

}  // namespace

namespace {

// Edits that make, move and copy nodes and edit text, run with a
// collection before every object allocation and every unlocked block
// moved at each allocation: the tree comes out as without them, and the
// heap check at the end is clean.
TEST_F(TreeMethodsTest, EditsUnderACollectionAtEveryAllocation)
{
    const char kEdits[] =
        "var f = doc.createDocumentFragment(), t = doc.createTextNode('abc\\u00e9f');"
        " f.appendChild(t); f.appendChild(doc.createComment('c')); var e = doc.createElement('b');"
        " e.setAttribute('title', 12); f.appendChild(e); a.appendChild(f);"
        " t.insertData(1, 'XY'); t.deleteData(0, 1); t.replaceData(2, 1, '-'); lg(t.substringData(1, 4));"
        " var n = t.splitText(3); lg(n.substringData(0, 9)); a.normalize(); lg(t.substringData(0, 9));"
        " var c = a.cloneNode(true); b.appendChild(c); var i = doc.importNode(e, false); b.insertBefore(i, c);"
        " b.appendChild(doc.importNode(c, true)); lg(b.removeChild(c) === c); a.setAttributeNS(null, 'lang', 'ja');"
        " a.removeAttribute('title'); lg(a.getAttribute('lang'))";
    std::string want_log, want_a, want_b;
    for (int stressed = 0; stressed < 2; stressed++) {
        SCOPED_TRACE(stressed ? "stressed" : "plain");
        Load(kPage);
        if (stressed) {
            engine_->collect_every = 1;
            HeapDebugMoveAll = 1;
        }
        std::string log = Script(kEdits);
        HeapDebugMoveAll = 0;
        engine_->collect_every = 0;
        if (!stressed) {
            want_log = log;
            want_a = Markup("a");
            want_b = Markup("b");
            // normalize joins into the parsed "A" before t: t keeps its text.
            EXPECT_EQ(log, "Y-c\xc3\xa9 c\xc3\xa9" "f XY- true ja ");
            EXPECT_EQ(want_a.substr(0, 28), "<p id=\"a\" lang=\"ja\">AXY-c\xc3\xa9" "f");
        } else {
            EXPECT_EQ(log, want_log);
            EXPECT_EQ(Markup("a"), want_a);
            EXPECT_EQ(Markup("b"), want_b);
        }
        Close();
    }
}

}  // namespace

namespace {

// The attribute map's own methods name the element's attributes.
TEST_F(TreeMethodsTest, MapMethods)
{
    Load(kPage);
    int32_t a = ById("a");
    ScriptValue map = Script_Undefined();
    ASSERT_NE(DomBind_AttributesOf(ctx_, a, &map), 0);
    PutGlobal("m", map);
    EXPECT_EQ(Script("a.setAttribute('dir', 'rtl'); var d = m.getNamedItem('DIR'); lg(d === a.getAttributeNode('dir'));"
                     " lg(m.getNamedItem('none')); var n = doc.createAttribute('lang'); lg(m.setNamedItem(n));"
                     " lg(a.getAttributeNode('lang') === n); lg(m.removeNamedItem('dir') === d);"
                     " lg(a.getAttribute('dir')); tr(function () { m.removeNamedItem('dir'); });"
                     " tr(function () { m.removeNamedItem.call(a, 'x'); });"),
              "true null null true true null E8 Eundefined ");
    EXPECT_EQ(Markup("a"), "<p id=\"a\" title=\"old\" lang=\"\">A</p>");
}

// Attributes the page refuses live only in the element's map: the
// presence tests find them there, and the namespace forms of the map's
// look-ups and removal keep the map sound.
TEST_F(TreeMethodsTest, MapOnlyAttributesAndNamespaceForms)
{
    struct Case {
        const char *script;
        const char *log;
        const char *markup;   // of element b afterwards
    } cases[] = {
        {"b.removeAttribute('id'); lg(b.hasAttributes()); b.setAttribute('nowrap', 'ja'); lg(b.hasAttribute('NOWRAP'));"
         " lg(b.hasAttributeNS(null, 'nowrap')); lg(b.hasAttributes()); lg(b.getAttribute('nowrap'))",
         "false true true true ja ", "<p>B</p>"},
        {"b.removeAttribute('id'); b.setAttribute('nowrap', 'ja'); b.attributes.removeNamedItemNS(null, 'nowrap');"
         " lg(b.hasAttributes()); lg(b.hasAttribute('nowrap')); lg(b.attributes.length)",
         "false false 0 ", "<p>B</p>"},
        {"var X = 'urn:x'; b.setAttributeNS(X, 'x:k', '1'); var m = b.attributes; b.setAttributeNS(X, 'y:k', '2');"
         " lg(m.length); lg(m.getNamedItemNS(X, 'k').value); lg(b.getAttributeNodeNS(X, 'k') === m.getNamedItemNS(X, 'k'));"
         " b.removeAttributeNS(X, 'k'); lg(m.length); lg(m.getNamedItemNS(X, 'k')); lg(m.getNamedItemNS.length);"
         " lg(b.getAttributeNodeNS(X)); lg(m.getNamedItemNS(X)); lg(m.removeNamedItemNS(X));"
         " tr(function () { m.removeNamedItemNS(X, 'k'); }); tr(function () { m.getNamedItemNS.call(b, X, 'k'); })",
         "2 2 true 1 null 2 undefined null null E8 Eundefined ", "<p id=\"b\">B</p>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        Load(kPage);
        int32_t b = ById("b");
        void *node = NodeById("b");
        EXPECT_EQ(Script(c.script), c.log);
        EXPECT_EQ(Outer(node), c.markup);
        int32_t map = DomBind_AttributesObject(ctx_, b);
        if (map)
            EXPECT_EQ(1, DomAttrMap_Check(engine_, map));
        Close();
    }
}

// insertRow appends into the table's last row group, or beside rows that
// stand in the table itself; never into a row, a caption or a comment. The
// tables as markup afterwards, each row named by the text it got.
TEST_F(TreeMethodsTest, InsertRowAppendsWhereRowsBelong)
{
    struct Case {
        const char *table;    // inner markup of table t
        const char *script;   // with t the table
        const char *markup;   // t's inner markup afterwards
    } cases[] = {
        {"", "t.insertRow(-1).id = 'r1'; t.insertRow(-1).id = 'r2'; t.insertRow(0).id = 'r0'",
         "<tr id=\"r0\"></tr><tr id=\"r1\"></tr><tr id=\"r2\"></tr>"},
        {"<caption>c</caption>", "t.insertRow(-1).id = 'r1'; t.insertRow(-1).id = 'r2'",
         "<caption>c</caption><tr id=\"r1\"></tr><tr id=\"r2\"></tr>"},
        {"<tbody><tr><td>1</td></tr></tbody><caption>c</caption>", "t.insertRow(-1).id = 'r2'",
         "<tbody><tr><td>1</td></tr><tr id=\"r2\"></tr></tbody><caption>c</caption>"},
        {"<thead><tr><td>h</td></tr></thead><tbody></tbody><!--x-->", "t.insertRow(-1).id = 'r2'; t.insertRow(0).id = 'r0'",
         "<thead><tr id=\"r0\"></tr><tr><td>h</td></tr></thead><tbody><tr id=\"r2\"></tr></tbody><!--x-->"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        Load(std::string("<!DOCTYPE html><html><head><script>var ready = 1;</script></head><body><table id=t>") +
             c.table + "</table></body></html>");
        ASSERT_FALSE(HasFatalFailure());
        PutGlobal("t", Script_ObjectValue(engine_, ById("t")));
        ASSERT_EQ("", RunScript(c.script));
        EXPECT_EQ(std::string("<table id=\"t\">") + c.markup + "</table>", Markup("t"));
    }
}

}  // namespace
