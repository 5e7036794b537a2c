// node_ops_test.cpp: nodes made by scripts on a loaded page (elements by
// name and from a tag's markup, comments, CDATA sections, copies and
// imports), the character-data edits counted in characters of the page's
// charset, the qualified-name check and the box object.
//
// Oracles: the page's own HTML parser for element markup (the same tag
// written in the page, serialised), the serialiser's output of the source
// for deep copies, and iconv for the bytes of edited text in UTF-8 and
// Shift_JIS.
#include <iconv.h>

#include <string>
#include <vector>

#include "page_realm_fixture.h"

#include "engine/base/handle_heap.h"
#include "engine/markup/node_edits.h"
#include "engine/markup/tree_edits.h"

namespace {

// The UTF-8 text in the named charset, through iconv.
std::string Encode(const std::u32string &text, const char *charset)
{
    std::string utf32(reinterpret_cast<const char *>(text.data()), text.size() * sizeof(char32_t));
    iconv_t cd = iconv_open(charset, "UTF-32LE");
    EXPECT_NE(cd, (iconv_t)-1) << charset;
    if (cd == (iconv_t)-1)
        return "";
    std::string out(utf32.size() * 2 + 16, '\0');
    char *in_p = utf32.data(), *out_p = out.data();
    size_t in_left = utf32.size(), out_left = out.size();
    size_t done = iconv(cd, &in_p, &in_left, &out_p, &out_left);
    iconv_close(cd);
    EXPECT_NE(done, (size_t)-1) << charset;
    out.resize(out.size() - out_left);
    return out;
}

class NodeOpsTest : public PageRealmTest {
public:
    ScriptContextHandle ctx() { return ctx_; }
};

const char kPage[] =
    "<!DOCTYPE html><html><head><meta charset=utf-8><script>var ready = 1;</script></head><body>"
    "<div id=src class=c title=\"t\"><b>bold</b>tail<!--note--></div>"
    "<p id=ref0><input name=q value='a b' disabled></p>"
    "<p id=ref1><span CLASS=x Id=y></span></p>"
    "<p id=ref2><img src=a.png alt=\"x&amp;y\"></p>"
    "<p id=ref3><b c=1 C=2></b></p>"
    "<div id=ref4><p title=x lang=ja name=n></p></div>"
    "<p id=ref5><a name=n title=\"t t\" href=\"/x?a=1&amp;b=2\"></a></p>"
    "<p id=text>plain</p>"
    "</body></html>";

TEST_F(NodeOpsTest, CreateElementByName)
{
    Load(kPage);
    int32_t document = DocumentObject();
    ASSERT_NE(document, 0);
    struct Case {
        const char *name;
        const char *error;      // "" made
        const char *markup;     // as serialised
    } cases[] = {
        {"div", "", "<div></div>"},
        {"SPAN", "", "<span></span>"},
        {"x-made", "", "<x-made></x-made>"},
        {" div", "INVALID_CHARACTER_ERR", nullptr},
        {"", "INVALID_CHARACTER_ERR", nullptr},
        {"1b", "INVALID_CHARACTER_ERR", nullptr},
        {"-b", "INVALID_CHARACTER_ERR", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        void *node = nullptr;
        int32_t obj = 0;
        int32_t answer = DomBind_CreateElementObject(ctx_, document, c.name, (int32_t)std::strlen(c.name), &node, &obj);
        EXPECT_EQ(TakeException(), c.error);
        if (*c.error) {
            EXPECT_EQ(answer, BIND_BAD_ARGUMENT);
            EXPECT_EQ(obj, 0);
            continue;
        }
        ASSERT_EQ(answer, BIND_DONE);
        Keep(obj);
        EXPECT_EQ(NodeOf(obj), node);
        EXPECT_EQ(Outer(node), c.markup);
        // Made detached, waiting under the creation root.
        EXPECT_EQ(Node_Parent(Tree(), node), Tree()->creation_root);
    }
    // The document argument must be a document.
    void *node = nullptr;
    int32_t obj = 0;
    EXPECT_EQ(DomBind_CreateElementObject(ctx_, ById("src"), "div", 3, &node, &obj), BIND_BAD_ARGUMENT);
    EXPECT_EQ(TakeException(), "TypeError");
}

TEST_F(NodeOpsTest, ElementFromMarkupMatchesThePageParser)
{
    Load(kPage);
    int32_t document = DocumentObject();
    ASSERT_NE(document, 0);
    const char *made[] = {"<input name=q value='a b' disabled>", "  <span CLASS=x Id=y/>  ",
                          "<img src=a.png alt=\"x&amp;y\">", "<b c=1 C=2>",
                          "<p title=x lang=ja name=n>", "<a name=n title=\"t t\" href=\"/x?a=1&amp;b=2\">"};
    for (size_t i = 0; i < std::size(made); i++) {
        SCOPED_TRACE(made[i]);
        std::string ref = "ref" + std::to_string(i);
        void *parsed = Node_FirstChild(Tree(), NodeById(ref.c_str()));
        ASSERT_NE(parsed, nullptr);
        int32_t obj = 0;
        ASSERT_EQ(DomBind_ParseElementObject(ctx_, document, made[i], (int32_t)std::strlen(made[i]), &obj), BIND_DONE);
        EXPECT_EQ(TakeException(), "");
        Keep(obj);
        EXPECT_EQ(Outer(NodeOf(obj)), Outer(parsed));
    }
    const char *refused[] = {"", "div", "< div>", "<a href='x>", "<b>tail", "<>", "<a =1>", "<a"};
    for (const char *text : refused) {
        SCOPED_TRACE(text);
        int32_t obj = 0;
        EXPECT_EQ(DomBind_ParseElementObject(ctx_, document, text, (int32_t)std::strlen(text), &obj),
                  BIND_BAD_ARGUMENT);
        EXPECT_EQ(TakeException(), "INVALID_CHARACTER_ERR");
        EXPECT_EQ(obj, 0);
    }
}

TEST_F(NodeOpsTest, CommentsAndCDataKeepTheirTextUpToANul)
{
    Load(kPage);
    int32_t document = DocumentObject();
    struct Case {
        int cdata;
        std::string text, stored;
        int32_t type;
    } cases[] = {
        {0, "a--b", "a--b", NODE_COMMENT},
        {0, std::string("ab\0cd", 5), "ab", NODE_COMMENT},
        {0, "", "", NODE_COMMENT},
        {1, "x<y]]", "x<y]]", NODE_CDATA},
        {1, std::string("\0z", 2), "", NODE_CDATA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        int32_t obj = 0;
        int32_t answer = c.cdata ? DomBind_CreateCData(ctx_, document, c.text.data(), (int32_t)c.text.size(), &obj)
                                 : DomBind_CreateComment(ctx_, document, c.text.data(), (int32_t)c.text.size(), &obj);
        ASSERT_EQ(answer, BIND_DONE);
        Keep(obj);
        void *node = NodeOf(obj);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(Node_Type(node), c.type);
        EXPECT_EQ(NodeText(node), c.stored);
        EXPECT_EQ(Node_Parent(Tree(), node), Tree()->creation_root);
    }
}

TEST_F(NodeOpsTest, CloneAndImportShallowAndDeep)
{
    Load(kPage);
    int32_t document = DocumentObject();
    int32_t source = ById("src");
    void *src = NodeOf(source);
    const std::string whole = Outer(src);
    ASSERT_EQ(whole, "<div id=\"src\" class=\"c\" title=\"t\"><b>bold</b>tail<!--note--></div>");
    for (int import : {0, 1}) {
        for (int deep : {0, 1}) {
            SCOPED_TRACE(std::to_string(import) + std::to_string(deep));
            int32_t copy = 0;
            int32_t answer = import ? DomBind_ImportNodeObject(ctx_, document, source, deep, &copy)
                                    : DomBind_CloneNodeObject(ctx_, document, source, deep, &copy);
            ASSERT_EQ(answer, BIND_DONE);
            Keep(copy);
            EXPECT_NE(copy, source);
            void *node = NodeOf(copy);
            EXPECT_EQ(Outer(node), deep ? whole : "<div id=\"src\" class=\"c\" title=\"t\"></div>");
            EXPECT_EQ(Node_Parent(Tree(), node), Tree()->creation_root);
        }
    }
    // Character data copies as itself.
    void *tail = Node_Next(Tree(), Node_FirstChild(Tree(), src));
    void *note = Node_Next(Tree(), tail);
    ASSERT_NE(note, nullptr);
    for (void *node : {tail, note}) {
        int32_t copy = 0;
        ASSERT_EQ(DomBind_CloneNodeObject(ctx_, document, Wrap(node), 0, &copy), BIND_DONE);
        Keep(copy);
        EXPECT_EQ(Node_Type(NodeOf(copy)), Node_Type(node));
        EXPECT_EQ(NodeText(NodeOf(copy)), NodeText(node));
    }
    // The document itself cannot be copied: importNode refuses with
    // NOT_SUPPORTED_ERR, cloneNode passes the refusal on.
    int32_t copy = 0;
    EXPECT_EQ(DomBind_ImportNodeObject(ctx_, document, document, 1, &copy), BIND_BAD_ARGUMENT);
    EXPECT_EQ(TakeException(), "NOT_SUPPORTED_ERR");
    EXPECT_EQ(DomBind_CloneNodeObject(ctx_, document, document, 0, &copy), BIND_REFUSED);
    EXPECT_EQ(TakeException(), "");
    EXPECT_EQ(copy, 0);
}

// importNode from the document of a child frame copies its subtree into
// this document; the copy belongs here.
TEST_F(NodeOpsTest, ImportFromAChildFrameDocument)
{
    WriteFile("inner.html", "<!DOCTYPE html><html><body><div id=in lang=fr>in<i>ner</i>&amp;</div>"
                            "<script>var inner = 1;</script></body></html>");
    Load(std::string(kPage).replace(std::string(kPage).find("</body>"), 7,
                                    "<iframe src=inner.html></iframe></body>"));
    DocumentFrame *child = PageRender_Frame(page_.get())->first_child;
    ASSERT_TRUE(child && child->documents.current);
    DocumentTree *inner_tree = &child->documents.current->tree;
    IndexValue *value = AttrIndex_LookupExact(inner_tree, 0, "in", 2);
    void *source = nullptr;
    ASSERT_NE(value, nullptr);
    (void)AttrIndex_FindNext(inner_tree, value, 1, nullptr, nullptr, SCOPE_ANY, ATTR_CLASS_ID, 0, &source);
    ASSERT_NE(source, nullptr);
    int32_t record = DomBind_FindRecord(Binding(), child);
    ASSERT_NE(record, 0);
    int32_t source_obj = Keep(DomBind_WrapDocumentNode(Binding(), ctx_, record, source, 0, IFACE_NONE, nullptr));
    DomBind_ReleaseRecord(Binding(), record, -1);
    ASSERT_NE(source_obj, 0);
    int32_t copy = 0;
    ASSERT_EQ(DomBind_ImportNodeObject(ctx_, DocumentObject(), source_obj, 1, &copy), BIND_DONE);
    Keep(copy);
    PageDocument *pd = nullptr;
    void *node = nullptr;
    ASSERT_EQ(1, DomBind_ObjectNode(engine_, copy, &pd, &node));
    EXPECT_EQ(pd, Document());
    EXPECT_EQ(Node_Parent(Tree(), node), Tree()->creation_root);
    HandleString out = nullptr;
    ASSERT_EQ(0, Markup_SerializeHtml(inner_tree, source, HTML_OUT_OUTER, &out));
    std::string expected((const char *)Heap_Lock(out), (size_t)HStr_Length(out));
    Heap_Unlock(out);
    Heap_FreeHandleAndBlock(out);
    EXPECT_EQ(Outer(node), expected);
    EXPECT_EQ(expected, "<div id=\"in\" lang=\"fr\">in<i>ner</i>&amp;</div>");
}

// The paths again with every unlocked block moved at each allocation, so
// that a pointer kept across one shows.
TEST_F(NodeOpsTest, OnAMovingHeap)
{
    Load(kPage);
    int32_t document = DocumentObject();
    int32_t p = ById("text");
    int32_t text = Wrap(Node_FirstChild(Tree(), NodeOf(p)));
    HeapDebugMoveAll = 1;
    int32_t made = 0, comment = 0, copy = 0, split = 0;
    void *node = nullptr;
    EXPECT_EQ(BIND_DONE, DomBind_ParseElementObject(ctx_, document, "<a name=n title=t>", 18, &made));
    Keep(made);
    EXPECT_EQ(BIND_DONE, DomBind_CreateElementObject(ctx_, document, "em", 2, &node, &copy));
    Keep(copy);
    EXPECT_EQ(BIND_DONE, DomBind_CreateComment(ctx_, document, "c", 1, &comment));
    Keep(comment);
    EXPECT_EQ(BIND_DONE, DomBind_AppendText(ctx_, text, "!", 1));
    EXPECT_EQ(BIND_DONE, DomBind_EditText(ctx_, text, 1, 2, "LA", 2));
    EXPECT_EQ(BIND_DONE, DomBind_SplitText(ctx_, text, 3, &split));
    Keep(split);
    ScriptValue box;
    const int32_t fields[BOX_OBJECT_FIELDS] = {};
    EXPECT_EQ(BIND_DONE, DomBind_NewBoxObject(ctx_, fields, &box));
    HeapDebugMoveAll = 0;
    EXPECT_EQ(TakeException(), "");
    EXPECT_EQ(Outer(NodeOf(made)), "<a name=\"n\" title=\"t\"></a>");
    EXPECT_EQ(NodeText(NodeOf(text)), "pLA");
    EXPECT_EQ(NodeText(NodeOf(split)), "in!");
}

// One edit of the character-data table: append, insert/delete/replace
// (EditText) or split, with its expected outcome.
struct TextEdit {
    char op;                 // 'a' append, 'e' edit, 's' split
    int32_t offset, count;
    std::u32string text;
    const char *error;       // "" done
};

const TextEdit kEdits[] = {
    {'a', 0, 0, U"キ", ""},
    {'e', 0, 0, U"x", ""},                  // insert at the start
    {'e', 3, 2, U"", ""},                   // delete two characters in the middle
    {'e', 1, 2, U"ソ表", ""},               // replace two by two
    {'e', 4, 1000, U"z", ""},               // a count past the end reaches the end
    {'e', 5, 0, U"終", ""},                 // insert at the very end
    {'e', 7, 0, U"q", "INDEX_SIZE_ERR"},    // one past the end
    {'e', -1, 0, U"q", "INDEX_SIZE_ERR"},
    {'e', 0, -1, U"q", "INDEX_SIZE_ERR"},
    {'s', 2, 0, U"", ""},
    {'s', 3, 0, U"", "INDEX_SIZE_ERR"},     // past the end of the first half
    {'s', -2, 0, U"", "INDEX_SIZE_ERR"},
};

// Loaded pages keep their text in UTF-8 whatever charset they came in;
// a tree in Shift_JIS (its charset set by hand, its text replaced by
// Shift_JIS bytes) counts Shift_JIS characters.
TEST_F(NodeOpsTest, CharacterDataEditsCountCharactersOfTheTreeCharset)
{
    struct Setup {
        const char *page_charset;
        int32_t tree_charset;     // CHARSET_NONE: as loaded
        const char *stored;       // the iconv name of the tree's bytes
    } setups[] = {
        {"UTF-8", CHARSET_NONE, "UTF-8"},
        {"SHIFT_JIS", CHARSET_NONE, "UTF-8"},
        {"UTF-8", CHARSET_SHIFT_JIS, "SHIFT_JIS"},
    };
    for (const Setup &setup : setups) {
        SCOPED_TRACE(std::string(setup.page_charset) + " stored as " + setup.stored);
        const char *charset = setup.stored;
        std::u32string text = U"あいうabcえお";
        std::string page = std::string("<!DOCTYPE html><html><head><meta charset=") + setup.page_charset +
                           "><script>var ready = 1;</script></head><body><p id=t>" +
                           Encode(text, setup.page_charset) + "</p></body></html>";
        Load(page);
        int32_t p = ById("t");
        ASSERT_NE(p, 0);
        int32_t node = Wrap(Node_FirstChild(Tree(), NodeOf(p)));
        OriginRecord origin;
        OriginRecord_Copy(&origin, nullptr);
        std::vector<void *> texts = {NodeOf(node)};
        if (setup.tree_charset != CHARSET_NONE) {
            Tree()->charset = setup.tree_charset;
            ((ScriptRealm *)in_->realm->block)->charset = setup.tree_charset;
            std::string bytes = Encode(text, charset);
            ASSERT_EQ(0, Text_SetData(Document(), NodeOf(node), bytes.data(), (int32_t)bytes.size(), &origin));
        }
        ASSERT_EQ(NodeText(NodeOf(node)), Encode(text, charset));
        for (const TextEdit &e : kEdits) {
            SCOPED_TRACE(std::string(1, e.op) + " " + std::to_string(e.offset) + " " + std::to_string(e.count));
            std::string bytes = Encode(e.text, charset);
            int32_t answer = 0, split = 0;
            if (e.op == 'a')
                answer = DomBind_AppendText(ctx_, node, bytes.data(), (int32_t)bytes.size());
            else if (e.op == 'e')
                answer = DomBind_EditText(ctx_, node, e.offset, e.count, bytes.data(), (int32_t)bytes.size());
            else
                answer = DomBind_SplitText(ctx_, node, e.offset, &split);
            EXPECT_EQ(TakeException(), e.error);
            if (*e.error) {
                EXPECT_EQ(answer, BIND_BAD_ARGUMENT);
                EXPECT_EQ(NodeText(NodeOf(node)), Encode(text, charset)) << "a refused edit changes nothing";
                continue;
            }
            ASSERT_EQ(answer, BIND_DONE);
            // The same edit on the code points, then encoded.
            if (e.op == 'a') {
                text += e.text;
            } else if (e.op == 'e') {
                size_t start = (size_t)e.offset;
                text = text.substr(0, start) + e.text +
                       (start + (size_t)e.count < text.size() ? text.substr(start + (size_t)e.count) : std::u32string());
            } else {
                std::u32string tail = text.substr((size_t)e.offset);
                text = text.substr(0, (size_t)e.offset);
                Keep(split);
                void *made = NodeOf(split);
                ASSERT_NE(made, nullptr);
                texts.push_back(made);
                EXPECT_EQ(NodeText(made), Encode(tail, charset));
                EXPECT_EQ(Node_Next(Tree(), NodeOf(node)), made) << "the new node follows the split one";
            }
            EXPECT_EQ(NodeText(NodeOf(node)), Encode(text, charset));
        }
        // A comment takes the edits; splitText is for text nodes only.
        int32_t comment = 0;
        ASSERT_EQ(DomBind_CreateComment(ctx_, DocumentObject(), "ab", 2, &comment), BIND_DONE);
        Keep(comment);
        EXPECT_EQ(DomBind_EditText(ctx_, comment, 1, 0, "-", 1), BIND_DONE);
        EXPECT_EQ(NodeText(NodeOf(comment)), "a-b");
        int32_t split = 0;
        EXPECT_EQ(DomBind_SplitText(ctx_, comment, 1, &split), BIND_BAD_ARGUMENT);
        EXPECT_EQ(TakeException(), "TypeError");
        if (setup.tree_charset != CHARSET_NONE) {   // back to UTF-8 text for the page's end
            for (void *t : texts)
                EXPECT_EQ(0, Text_SetData(Document(), t, "x", 1, &origin));
            Tree()->charset = CHARSET_UTF8;
            ((ScriptRealm *)in_->realm->block)->charset = CHARSET_UTF8;
        }
    }
}

// A frame whose layout view gives style records: each element made or
// copied gets one, the elements inside a deep copy too.
int g_style_records = 0;
char g_style_record_mark;
void *RecordingStyleRecord(void *, void *)
{
    g_style_records++;
    return &g_style_record_mark;
}

TEST_F(NodeOpsTest, MadeAndCopiedElementsGetStyleRecordsWhereTheFrameHasALayoutView)
{
    Load(kPage);
    int32_t document = DocumentObject();
    int32_t source = ById("src");
    DocumentHolder *holder = Document()->holder;
    ASSERT_NE(holder, nullptr);
    LayoutViewRecord layout{};
    layout.create_style_record = RecordingStyleRecord;
    void *saved = holder->layout_view;
    holder->layout_view = &layout;
    g_style_records = 0;
    void *made = nullptr;
    int32_t element = 0, copy = 0, comment = 0;
    EXPECT_EQ(DomBind_CreateElementObject(ctx_, document, "div", 3, &made, &element), BIND_DONE);
    EXPECT_EQ(DomBind_CloneNodeObject(ctx_, document, source, 1, &copy), BIND_DONE);
    EXPECT_EQ(DomBind_CreateComment(ctx_, document, "c", 1, &comment), BIND_DONE);
    holder->layout_view = saved;
    Keep(element);
    Keep(copy);
    EXPECT_EQ(g_style_records, 3) << "the div, the copied div and the b inside it";
    // The marks go before the page's end looks at the records.
    for (void *node : {made, NodeOf(copy), Node_FirstChild(Tree(), NodeOf(copy))}) {
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(((ElementNode *)node)->layout, &g_style_record_mark);
        ((ElementNode *)node)->layout = nullptr;
    }
}

// A node inside the target of a fragment being inserted is pending: the
// edit makes the script wait, changes nothing, and goes through when
// asked again after the fragment is done.
TEST_F(NodeOpsTest, PendingNodeWaitsAndTheRepeatedCallEdits)
{
    Load(kPage);
    int32_t p = ById("text");
    void *target = NodeOf(p);
    int32_t node = Wrap(Node_FirstChild(Tree(), target));
    PageDocument *pd = Document();
    uint32_t flags = pd->flags;
    void *old_target = pd->fragment_target;
    pd->flags |= PD_FRAGMENT;
    pd->fragment_target = target;
    int32_t split = 0;
    EXPECT_EQ(DomBind_EditText(ctx_, node, 0, 1, "P", 1), BIND_PENDING);
    EXPECT_TRUE(Paused());
    EXPECT_EQ(TakeException(), "");
    EXPECT_EQ(DomBind_SplitText(ctx_, node, 1, &split), BIND_PENDING);
    EXPECT_TRUE(Paused());
    EXPECT_EQ(TakeException(), "");
    EXPECT_EQ(DomBind_AppendText(ctx_, node, "!", 1), BIND_PENDING);
    EXPECT_EQ(TakeException(), "");
    EXPECT_EQ(NodeText(NodeOf(node)), "plain");
    pd->flags = flags;
    pd->fragment_target = old_target;
    EXPECT_EQ(DomBind_EditText(ctx_, node, 0, 1, "P", 1), BIND_DONE);
    EXPECT_FALSE(Paused());
    EXPECT_EQ(NodeText(NodeOf(node)), "Plain");
}

TEST_F(NodeOpsTest, QualifiedNameRules)
{
    const std::string xml = DOM_XML_NAMESPACE, xmlns = DOM_XMLNS_NAMESPACE;
    struct Case {
        const char *ns;      // null: none
        const char *name;
        const char *prefix;  // null: refused; "" no prefix
        const char *local;
    } cases[] = {
        {nullptr, "a", "", "a"},
        {"urn:x", "p:a", "p", "a"},
        {nullptr, "p:a", nullptr, nullptr},          // a prefix without namespace
        {"", "p:a", nullptr, nullptr},               // the empty namespace is none
        {"urn:x", "xml:a", nullptr, nullptr},        // xml with another namespace
        {xml.c_str(), "xml:lang", "xml", "lang"},
        {xml.c_str(), "a", "", "a"},
        {xmlns.c_str(), "xmlns", "", "xmlns"},
        {xmlns.c_str(), "xmlns:x", "xmlns", "x"},
        {"urn:x", "xmlns", nullptr, nullptr},        // xmlns needs its namespace
        {nullptr, "xmlns", nullptr, nullptr},
        {"urn:x", "xmlns:x", nullptr, nullptr},
        {xmlns.c_str(), "a", nullptr, nullptr},      // the XMLNS namespace only for xmlns
        {xmlns.c_str(), "p:a", nullptr, nullptr},
        {"urn:x", ":a", nullptr, nullptr},           // empty parts
        {"urn:x", "p:", nullptr, nullptr},
        {"urn:x", ":", nullptr, nullptr},
        {"urn:x", "", nullptr, nullptr},
        {"urn:x", "a:b:c", nullptr, nullptr},        // two colons
        {"urn:x", "XML:a", "XML", "a"},              // the reserved prefixes are lower case
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ns ? c.ns : "(none)") + " " + c.name);
        Atom prefix = nullptr, local = nullptr;
        int ok = DomBind_CheckQualifiedName(c.ns, c.ns ? (int32_t)std::strlen(c.ns) : 0, c.name,
                                            (int32_t)std::strlen(c.name), &prefix, &local);
        EXPECT_EQ(ok, c.prefix ? 1 : 0);
        if (!ok) {
            EXPECT_EQ(prefix, nullptr);
            EXPECT_EQ(local, nullptr);
            continue;
        }
        EXPECT_EQ(std::string(prefix ? Atom_Text(prefix) : ""), c.prefix);
        EXPECT_EQ(std::string(local ? Atom_Text(local) : "(none)"), c.local);
        Tree_ReleaseAtom(prefix);
        Tree_ReleaseAtom(local);
    }
}

TEST_F(NodeOpsTest, BoxObjectIsAPlainObjectWithSixIntegersInOrder)
{
    Load(kPage);
    const int32_t box[BOX_OBJECT_FIELDS] = {1, -2, 30, 40, 500, 0x7fffffff};
    ScriptValue v;
    ASSERT_EQ(DomBind_NewBoxObject(ctx_, box, &v), BIND_DONE);
    ASSERT_EQ(v.type, SCRIPT_OBJECT);
    PutGlobal("box", v);
    ASSERT_EQ(RunScript("var s = ''; for (var k in box) s += k + '=' + box[k] + ';';"
                        " var plain = Object.prototype.toString.call(box) + (box instanceof Object);"),
              "");
    EXPECT_EQ(PropertyText(Global(), "s"), "x=1;y=-2;screenX=30;screenY=40;width=500;height=2147483647;");
    EXPECT_EQ(PropertyText(Global(), "plain"), "[object Object]true");
}

}  // namespace

namespace {

int32_t CountChildren(DocumentTree *tree, void *parent)
{
    int32_t n = 0;
    for (void *c = Node_FirstChild(tree, parent); c; c = Node_Next(tree, c))
        n++;
    return n;
}

// Each allocation of each operation failing in turn (heap blocks, then
// node-heap records): the call answers out of memory with the context in
// that state, or succeeds; a node made before the failure never stays
// waiting under the creation root; and the heap check at the end is clean.
TEST_F(NodeOpsTest, EveryAllocationFailingInTurn)
{
    Load(kPage);
    int32_t document = DocumentObject();
    int32_t source = ById("src");
    int32_t text = Wrap(Node_FirstChild(Tree(), NodeOf(ById("text"))));
    struct Op {
        const char *name;
        int32_t (*run)(NodeOpsTest *t, int32_t document, int32_t source, int32_t text, int32_t *made);
    } ops[] = {
        {"clone deep", [](NodeOpsTest *t, int32_t d, int32_t s, int32_t, int32_t *m) {
             return DomBind_CloneNodeObject(t->ctx(), d, s, 1, m);
         }},
        {"create element", [](NodeOpsTest *t, int32_t d, int32_t, int32_t, int32_t *m) {
             void *node = nullptr;
             return DomBind_CreateElementObject(t->ctx(), d, "div", 3, &node, m);
         }},
        {"parse element", [](NodeOpsTest *t, int32_t d, int32_t, int32_t, int32_t *m) {
             return DomBind_ParseElementObject(t->ctx(), d, "<p title=x class=y>", 19, m);
         }},
        {"comment", [](NodeOpsTest *t, int32_t d, int32_t, int32_t, int32_t *m) {
             return DomBind_CreateComment(t->ctx(), d, "c", 1, m);
         }},
        {"edit", [](NodeOpsTest *t, int32_t, int32_t, int32_t x, int32_t *) {
             return DomBind_EditText(t->ctx(), x, 0, 1, "P", 1);
         }},
    };
    for (const Op &op : ops) {
        int failed = 0;
        for (int nodes : {0, 1}) {
            for (int64_t n = 1; n < 10000; n++) {
                SCOPED_TRACE(std::string(op.name) + (nodes ? " node " : " heap ") + std::to_string(n));
                int32_t parked = CountChildren(Tree(), Tree()->creation_root);
                int32_t made = 0;
                if (nodes)
                    TestHost_FailNodeAllocAt(n);
                else
                    TestHost_FailHeapAllocAt(n);
                int32_t answer = op.run(this, document, source, text, &made);
                bool pending = TestHost_InjectedFailurePending();
                TestHost_FailHeapAllocAt(0);
                TestHost_FailNodeAllocAt(0);
                Keep(made);
                std::string error = TakeException();
                if (answer == BIND_DONE) {
                    EXPECT_EQ(error, "");
                    if (pending)
                        break;   // no allocation failed: every one was tried
                    continue;    // a failure the operation recovered from
                }
                failed++;
                EXPECT_EQ(answer, BIND_NO_MEMORY);
                EXPECT_EQ(error, "out of memory");
                EXPECT_EQ(made, 0);
                EXPECT_EQ(CountChildren(Tree(), Tree()->creation_root), parked);
            }
        }
        EXPECT_GT(failed, 0) << op.name;
    }
}

}  // namespace
