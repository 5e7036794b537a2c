// dom_collect_test.cpp: which node wrappers the collector keeps: held nodes
// always, a detached subtree's wrappers together, an element's attributes
// collection with it, a standalone document's wrappers while one is
// reachable; and what the death of a detached subtree leaves (entries gone,
// the record's references back, the nodes parked for the document to free).
#include "page_view_fixture.h"

#include <vector>

#include "engine/script/script_functions.h"

namespace {

class DomCollectTest : public PageViewTest {
protected:
    void *html = nullptr, *body = nullptr, *p = nullptr;

    void SetUp() override
    {
        PageViewTest::SetUp();
        if (HasFatalFailure())
            return;
        html = Element(Tree()->heap.root, "html");
        body = Element(html, "body");
        p = Element(body, "p");
        // The node-object and proxy rows' collector slots, as the class rows set them.
        DomBinding *b = Binding();
        b->node_class.root_query = DomBind_IsHostRoot;
        b->node_class.mark = DomBind_MarkWrapper;
        b->node_class.finalize = DomBind_FinalizeWrapper;
        b->proxy_class.root_query = DomBind_IsHostRoot;
        b->proxy_class.finalize = DomBind_FinalizeProxy;
        StartView();
    }
    int32_t Found(void *node, int32_t record = 0) { return DomBind_FindNodeWrapper(Db(), node, record ? record : Record(), 0); }
    // A subtree div > (span, b > i) parked under one of the extra roots (or none: unlinked).
    struct Subtree {
        void *div, *span, *b, *i;
    };
    Subtree Detached(void *root)
    {
        Subtree s{};
        s.div = Element(body, "div");
        s.span = Element(s.div, "span");
        s.b = Element(s.div, "b");
        s.i = Element(s.b, "i");
        NodeHeap_Unlink(&Tree()->heap, s.div);
        if (root)
            NodeHeap_InsertBefore(&Tree()->heap, root, nullptr, s.div);
        return s;
    }
    bool Unwrapped(void *node)
    {
        int unwrapped = 0;
        ScriptAdapter_NodeIsUnwrapped(Adapter(), document.get(), node, &unwrapped);
        return unwrapped != 0;
    }
    bool IsNodeObject(int32_t obj) { return Script_ObjectClass(Engine(), obj) == &Binding()->node_class; }
};

// A subtree taken out of the document keeps all its wrappers while one is
// referenced; once none is, they all go in one pass, the record gets its
// references back, and the subtree moves under the removal root with no
// node left that the document's freeing would keep. Attached nodes'
// wrappers stay, referenced or not.
TEST_F(DomCollectTest, ADetachedSubtreesWrappersLiveAndDieTogether)
{
    Subtree s = Detached(Tree()->creation_root);
    int32_t div = Wrap(s.div), span = Wrap(s.span), i = Wrap(s.i);
    int32_t body_obj = Wrap(body), p_obj = Wrap(p);
    ASSERT_TRUE(div && span && i && body_obj && p_obj);
    int32_t refs_alive = RecordRefs(Record());   // the five wrappers' and the prototypes made under it
    SetGlobal("keep", i);
    ASSERT_EQ("", Run("keep.note = 'kept'; var junk = null; for (var n = 0; n < 50; n++) junk = {n: n, next: junk};"));
    for (int pass = 0; pass < 2; pass++) {
        Collect();
        EXPECT_EQ(div, Found(s.div));
        EXPECT_EQ(span, Found(s.span));
        EXPECT_EQ(i, Found(s.i));
    }
    EXPECT_EQ(refs_alive, RecordRefs(Record()));
    ASSERT_EQ("", Run("keep = null; junk = null;"));
    Collect();
    EXPECT_EQ(0, Found(s.div));
    EXPECT_EQ(0, Found(s.span));
    EXPECT_EQ(0, Found(s.i));
    EXPECT_EQ(body_obj, Found(body));
    EXPECT_EQ(p_obj, Found(p));
    EXPECT_EQ(refs_alive - 3, RecordRefs(Record()));
    EXPECT_EQ(Tree()->removal_root, Node_Parent(Tree(), s.div));
    for (void *node : {s.div, s.span, s.b, s.i})
        EXPECT_TRUE(Unwrapped(node));
    EXPECT_EQ(1, DomBind_CheckDocumentBinding(Db()));
}

// While neither extra root holds a node every node wrapper is a root, even
// that of a node no longer in the tree; once one does, such a wrapper goes.
TEST_F(DomCollectTest, NoNodeWrapperDiesWhileTheExtraRootsAreEmpty)
{
    struct Case {
        bool park_another;
        bool survives;
    } cases[] = {{false, true}, {true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.park_another);
        Subtree s = Detached(nullptr);   // out of the tree, under no root
        if (c.park_another)
            Element(Tree()->removal_root, "em");
        ASSERT_FALSE(c.park_another ? false : Node_FirstChild(Tree(), Tree()->removal_root) != nullptr);
        int32_t div = Wrap(s.div), b = Wrap(s.b);
        ASSERT_TRUE(div && b);
        Collect();
        EXPECT_EQ(c.survives ? div : 0, Found(s.div));
        EXPECT_EQ(c.survives ? b : 0, Found(s.b));
        if (!c.survives)
            EXPECT_EQ(Tree()->removal_root, Node_Parent(Tree(), s.div));
    }
}

// An element's "attributes" collection lives as long as its wrapper, and
// keeps the wrapper alive in turn.
TEST_F(DomCollectTest, TheAttributesCollectionLivesWithItsElementsWrapper)
{
    struct Case {
        const char *held;   // "element", "collection" or ""
        bool live;
    } cases[] = {{"element", true}, {"collection", true}, {"", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.held);
        Subtree s = Detached(Tree()->creation_root);
        int32_t element = Wrap(s.span);
        ScriptValue v = Script_Undefined();
        int32_t collection = DomBind_AttributesOf(ctx, element, &v);
        ASSERT_NE(0, collection);
        ASSERT_EQ(collection, DomBind_AttributesObject(ctx, element));
        SetGlobal("held", std::string(c.held) == "element" ? element : std::string(c.held) == "collection" ? collection : 0);
        Collect();
        Collect();
        EXPECT_EQ(c.live ? element : 0, Found(s.span));
        if (c.live) {
            EXPECT_EQ(collection, DomBind_AttributesObject(ctx, element));
            EXPECT_TRUE(IsNodeObject(collection));
        }
        SetGlobal("held", 0);
        Collect();
        EXPECT_EQ(0, Found(s.span));
    }
    EXPECT_EQ(1, DomBind_CheckDocumentBinding(Db()));
}

// The wrappers of a standalone document (an XML response's) are no roots:
// they live exactly while one of them is reachable. No standalone document
// can be made by scripts yet, so the test makes its record as such a
// document's maker will: a record flagged standalone naming the document.
TEST_F(DomCollectTest, AStandaloneDocumentsWrappersLiveWhileOneIsReachable)
{
    auto xml = std::make_unique<PageDocument>();
    ASSERT_EQ(1, Document_Create(&xml->tree, nullptr));
    void *root = TestTree_Element(&xml->tree, vocab, xml->tree.heap.root, "feed");
    void *a = TestTree_Element(&xml->tree, vocab, root, "entry");
    void *b = TestTree_Element(&xml->tree, vocab, a, "title");
    int32_t record = DomBind_NewRecord(Binding(), frame.get());
    ASSERT_NE(0, record);
    BindingRecord *r = DomBind_Record(Binding(), record);
    r->flags |= RECORD_STANDALONE;
    r->db = Db();
    r->document = xml.get();
    int32_t objs[3] = {Wrap(root, record), Wrap(a, record), Wrap(b, record)};
    for (int32_t obj : objs)
        ASSERT_NE(0, obj);
    for (int held = 0; held < 3; held++) {
        SCOPED_TRACE(held);
        SetGlobal("doc_node", objs[held]);
        Collect();
        EXPECT_EQ(objs[0], Found(root, record));
        EXPECT_EQ(objs[1], Found(a, record));
        EXPECT_EQ(objs[2], Found(b, record));
    }
    int32_t refs_alive = RecordRefs(record);   // the wrappers' and the prototypes made under it
    SetGlobal("doc_node", 0);
    Collect();
    EXPECT_EQ(0, Found(root, record));
    EXPECT_EQ(0, Found(a, record));
    EXPECT_EQ(0, Found(b, record));
    EXPECT_EQ(refs_alive - 3, RecordRefs(record));
    EXPECT_EQ(xml->tree.heap.root, Node_Parent(&xml->tree, root)) << "a standalone tree is its document's own";
    DomBind_ReleaseRecord(Binding(), record, -1);
    Document_Free(&xml->tree);
}

// A young pass scans no long-lived object, so a detached subtree whose
// only live wrapper is old sees its young wrapper die alone: that one's
// entry goes, and the old wrapper stays whole (its class, its entry).
TEST_F(DomCollectTest, AYoungPassNeverCutsALiveOldWrapperLoose)
{
    Subtree s = Detached(Tree()->creation_root);
    int32_t old_obj = Wrap(s.div), young = Wrap(s.i);
    ASSERT_TRUE(old_obj && young);
    ScriptObject *record = Script_LockObject(Engine(), old_obj);
    record->generation = SCRIPT_GEN_OLD;
    record->youngest_ref = SCRIPT_GEN_NONE;
    Script_UnlockObject(Engine(), old_obj);
    Script_Collect(Engine(), SCRIPT_COLLECT_YOUNG);
    EXPECT_EQ(0, Found(s.i));
    EXPECT_EQ(old_obj, Found(s.div));
    EXPECT_TRUE(IsNodeObject(old_obj));
    EXPECT_EQ(Tree()->creation_root, Node_Parent(Tree(), s.div));
    EXPECT_EQ(1, DomBind_CheckDocumentBinding(Db()));
}

// Under the collect-every-allocation switch a script that allocates on
// every step keeps a detached subtree's wrappers (and their own
// properties) through every collection while it holds one of them.
TEST_F(DomCollectTest, UnderCollectEveryAllocationARingHoldsThroughEveryPass)
{
    Subtree s = Detached(Tree()->removal_root);
    int32_t div = Wrap(s.div), span = Wrap(s.span), i = Wrap(s.i);
    SetGlobal("a", span);
    SetGlobal("b", i);
    ASSERT_EQ("", Run("b.mark = 'on i'; b = null;"));
    Engine()->collect_every = 1;
    ASSERT_EQ("", Run("var list = null; for (var n = 0; n < 40; n++) list = {n: n, o: {n: n}, next: list}; list = null;"));
    EXPECT_EQ(div, Found(s.div));
    EXPECT_EQ(i, Found(s.i));
    ScriptValue v = Script_Undefined();
    ASSERT_EQ(1, Script_GetPropertyByName(ctx, i, "mark", 4, &v));
    ASSERT_TRUE(Script_IsString(v));
    EXPECT_EQ("on i", std::string(Script_StringBytes(v.string), (size_t)Script_StringLength(v.string)));
    Script_ReleaseValue(&v);
    ASSERT_EQ("", Run("a = null; var t = null; for (var n = 0; n < 10; n++) t = {next: t};"));
    Engine()->collect_every = 0;
    EXPECT_EQ(0, Found(s.div));
    EXPECT_EQ(0, Found(s.span));
    EXPECT_EQ(0, Found(s.i));
}

// Many lone nodes out of the tree, each wrapped, die in one pass: each
// wrapper's walk frees its own entry, often the last of its heap page, and
// the wrapper's death reads nothing of it afterwards; the entries are gone
// and the record gets every reference back once.
TEST_F(DomCollectTest, ManyLoneDetachedWrappersDieInOnePass)
{
    const int kNodes = 1500;   // entries enough to fill several heap pages
    std::vector<void *> nodes;
    for (int n = 0; n < kNodes; n++)
        nodes.push_back(Element(Tree()->removal_root, "em"));
    // An attached one of the same kind first: its prototypes stay with the record.
    ASSERT_NE(0, Wrap(Element(body, "em")));
    int32_t before = RecordRefs(Record());
    // Passes that allocation starts on the way take some of them already.
    for (void *node : nodes)
        ASSERT_NE(0, Wrap(node));
    Collect();
    for (void *node : nodes)
        ASSERT_EQ(0, Found(node));
    EXPECT_EQ(before, RecordRefs(Record()));
    EXPECT_EQ(1, DomBind_CheckDocumentBinding(Db()));
}

}  // namespace
