// dom_wrappers_test.cpp: the per-view object store over a small page: one
// object per native thing, the interfaces and prototype chains of node
// kinds, window objects and proxies of pending and closed frames, the
// teardown into inert objects, binding records' lives, and the wrapper hash
// growing past its first size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/document_frame.h"
#include "engine/markup/page_document.h"

#include "../script/script_support.h"
#include "engine/bindings/bindings.h"
#include "engine/script/script_globals.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "support/markup_trees.h"

namespace {

// The interface parents the store follows (the DOM's own inheritance).
struct Parent {
    // The parent is the interface one step up, and IFACE_NONE ends the chain there. SetUp copies
    // each pair into the record of its iface.
    int32_t iface, parent;
};
// An interface left out keeps the IFACE_NONE parent that SetUp gives the records first.
// IFACE_HTML_FORM_ELEMENT is one such, so the form case below can check its interface number but
// not a chain up to IFACE_NODE.
const Parent kParents[] = {
    {IFACE_NODE, IFACE_NONE},
    {IFACE_DOCUMENT, IFACE_NODE},
    {IFACE_HTML_DOCUMENT, IFACE_DOCUMENT},
    {IFACE_DOCUMENT_FRAGMENT, IFACE_NODE},
    {IFACE_ELEMENT, IFACE_NODE},
    {IFACE_HTML_ELEMENT, IFACE_ELEMENT},
    {IFACE_HTML_DIV_ELEMENT, IFACE_HTML_ELEMENT},
    {IFACE_HTML_INPUT_ELEMENT, IFACE_HTML_ELEMENT},
    {IFACE_CHARACTER_DATA, IFACE_NODE},
    {IFACE_TEXT, IFACE_CHARACTER_DATA},
    {IFACE_COMMENT, IFACE_CHARACTER_DATA},
    {IFACE_CDATA_SECTION, IFACE_TEXT},
    {IFACE_PROCESSING_INSTRUCTION, IFACE_NODE},
    {IFACE_ATTR, IFACE_NODE},
};

// Answers 1 whichever object is asked about. SetUp gives it to the node and proxy classes but not
// to the inert class, so an object turned inert by the teardown no longer has this answer to keep
// it.
int AnswerRooted(ScriptEngine *, int32_t) { return 1; }   // the collector's root test of live wrappers

// One frame with its page document and script instance, each owned here. StartView links them to
// one another with plain pointers, so a started view must go through StopView while all three are
// still alive.
struct View {
    std::unique_ptr<DocumentFrame> frame = std::make_unique<DocumentFrame>();
    std::unique_ptr<PageDocument> document = std::make_unique<PageDocument>();
    std::unique_ptr<ScriptAdapterInstance> instance = std::make_unique<ScriptAdapterInstance>();
    // Not owned: StartView stores the handle its caller passes in.
    ScriptRealmHandle realm = nullptr;
    // Set once Document_Create has succeeded, so that a second StartView makes no second tree and
    // TearDown frees just a tree that exists.
    bool tree = false;
};

// Builds the shared binding by hand, with class copies, interface records and the record tree,
// then starts one main view on it. Views that a test adds share the same binding, so TearDown's
// record count covers their records as well.
class DomWrappersTest : public ScriptTest {
protected:
    DomBinding binding{};
    // Backing store for binding.groups, which points into it. Each row is as wide as
    // IFACE_DOM_MEMBERS, so no group's member count may exceed that.
    InterfaceRecord records[IFACE_GROUP_ROOM][IFACE_DOM_MEMBERS]{};
    TestVocabularies vocab;
    View main;
    // The context most tests run in. A test that frees it early must set it to null, or TearDown
    // frees it a second time.
    ScriptContextHandle ctx = nullptr;

    void SetUp() override
    {
        ScriptTest::SetUp();
        ASSERT_EQ(1, IdTree_Init(&binding.records));
        // Frame records hang as direct children below this root, which is what RecordCount relies
        // on.
        binding.root_record = IdTree_NewNode(&binding.records, 0);
        ASSERT_NE(0, binding.root_record);
        // The classes are copies that differ from their models in id and a few hooks. Tests
        // compare class pointers with the addresses of these members, so an object's kind shows by
        // which copy it points to.
        binding.node_class = ScriptObjectClass;
        binding.node_class.id = HOST_CLASS_NODE;
        binding.node_class.root_query = AnswerRooted;
        binding.proxy_class = ScriptObjectClass;
        binding.proxy_class.id = HOST_CLASS_WINDOW_PROXY;
        binding.proxy_class.root_query = AnswerRooted;
        binding.interface_class = ScriptObjectClass;
        binding.interface_class.id = HOST_CLASS_INTERFACE;
        binding.prototype_class = ScriptObjectClass;
        binding.prototype_class.id = HOST_CLASS_PROTOTYPE;
        binding.inert_class = ScriptInertClass;
        binding.inert_class.id = HOST_CLASS_INERT;
        // This hook gives an inert object's hold on its record back, and without it the record
        // count in TearDown could not reach zero.
        binding.inert_class.finalize = DomBind_FinalizeInert;
        binding.function_class = ScriptNativeFunctionClass;
        for (auto &group : records)
            for (InterfaceRecord &r : group)
                r = InterfaceRecord{-1, IFACE_NONE, {}};
        // Runs after the reset above, which would otherwise wipe the parents. For example, the
        // record of IFACE_TEXT ends up with IFACE_CHARACTER_DATA as its parent.
        for (const Parent &p : kParents)
            records[Iface_Group(p.iface)][Iface_Member(p.iface)].parent = p.parent;
        binding.group_count = IFACE_GROUPS;
        const int32_t members[IFACE_GROUPS] = {IFACE_BROWSER_MEMBERS, IFACE_DOM_MEMBERS, IFACE_STYLE_MEMBERS};
        for (int g = 0; g < IFACE_GROUPS; g++) {
            binding.groups[g].records = records[g];
            binding.groups[g].stride = (int32_t)sizeof(InterfaceRecord);
            binding.groups[g].member_count = members[g];
        }
        engine->binding = &binding;
        StartView(main, realm, nullptr);
        ctx = NewRunningContext();
    }

    // The order matters: the context goes first, then the view's store while its nodes still
    // exist, then the tree, then the script objects. The record pages go last, because the
    // finalizers and RecordCount still use them.
    void TearDown() override
    {
        if (ctx)
            Script_FreeContext(ctx);
        // The teardown test has already stopped this view when it gets here, so tearing down the
        // same store twice has to be harmless.
        StopView(main);
        if (main.tree)
            Document_Free(&main.document->tree);
        // Every object through its finalize: the inert ones give their records back.
        Script_DestroyAllObjects(engine);
        // A count above zero means that some object kept its record past its own finalize; -1
        // means that the record root could not be read.
        EXPECT_EQ(0, RecordCount());
        HandleArray_FreeAll(&binding.records.pages);
        Heap_Free(binding.records.pages.table);
        ScriptTest::TearDown();
    }

    // A frame showing a page document with an HTML root element, and its view's realm and store.
    void StartView(View &v, ScriptRealmHandle r, DocumentFrame *parent)
    {
        if (!v.tree) {
            ASSERT_EQ(1, Document_Create(&v.document->tree, nullptr));
            v.tree = true;
            void *root = v.document->tree.heap.root;
            ASSERT_NE(nullptr, root);
            TestTree_Element(&v.document->tree, vocab, root, "html");
        }
        // Stands in for a load: the frame, document and instance are linked by hand, with holder
        // leading back from the document to its frame. This has to precede DomBind_InitDocument,
        // since a child view is expected to have its parent's origin by the time StartView
        // returns.
        v.frame->state_flags = FRAME_VIEW_PREPARED;
        v.frame->parent = parent;
        v.frame->documents.current = v.document.get();
        v.frame->documents.frame = v.frame.get();
        v.frame->page_view.module_slots[0].instance = v.instance.get();
        v.document->holder = &v.frame->documents;
        v.realm = r;
        // A context just for the set-up, freed at the end; the view itself keeps the realm.
        ScriptContextHandle c = Script_NewContext(r);
        ASSERT_NE(nullptr, c);
        ASSERT_EQ(1, Script_AllocStack(c));
        ASSERT_NE(0, Script_InitGlobals(r, c));
        DocumentBinding *db = &v.instance->db;
        ((ScriptRealm *)r->block)->host_data = db;
        v.instance->realm = r;
        ASSERT_EQ(1, DomBind_InitDocument(db, &binding, engine, r, v.document.get(), v.instance.get()));
        ScriptValue global;
        // The view's own window is the realm's global object, so no proxy is made here. The last
        // argument is 1 in this call, while the tests' later lookups pass 0.
        ASSERT_NE(0, DomBind_WindowObject(db, c, 0, &global, v.frame.get(), 1));
        Script_FreeContext(c);
    }
    // Ends the script side alone. The document tree stays and has to be freed separately
    // afterwards.
    void StopView(View &v) { DomBind_TeardownDocument(&v.instance->db); }

    DocumentBinding *db() { return &main.instance->db; }
    DocumentTree *tree() { return &main.document->tree; }
    void *root() { return tree()->heap.root; }
    // The html element that StartView added, found as the root's first child, so a test must not
    // put another node ahead of it.
    void *html() { return NodeHeap_Header(&tree()->heap, root())->first_child; }
    int32_t record() { return db()->window_record; }

    // Returns the wrapper's object index, or 0 on failure. A key_flag of 1 takes the root as a
    // document and 0 as a plain node; an iface of -1 leaves the interface to be found from the
    // node.
    int32_t Wrap(void *node, int key_flag = 0, int32_t iface = -1)
    {
        ScriptValue out;
        return DomBind_WrapDocumentNode(&binding, ctx, record(), node, key_flag, iface, &out);
    }
    // Returns 0 for an object without a prototype and -1 for one that cannot be locked. The field
    // is copied out before the unlock because the pointer is good only while the lock is held.
    int32_t PrototypeOf(int32_t obj)
    {
        ScriptObject *r = Script_LockObject(engine, obj);
        int32_t p = r ? r->prototype : -1;
        if (r)
            Script_UnlockObject(engine, obj);
        return p;
    }
    // Counts the root's direct children by following their next links, or returns -1 if the root
    // cannot be read. With records for two frames, n goes to 1, then 2, and the walk ends when
    // next is 0.
    int32_t RecordCount()
    {
        int32_t n = 0;
        IdTreeCursor c;
        if (!IdTree_CursorBegin(&binding.records, binding.root_record, &c))
            return -1;
        // The cursor leaves its page locked, so the id is read first and the page unlocked right
        // after, here and in each step of the loop.
        int32_t id = ((IdTreeLinks *)c.address)->first_child;
        Heap_Unlock(c.page);
        for (; id; n++) {
            IdTree_CursorBegin(&binding.records, id, &c);
            id = ((IdTreeLinks *)c.address)->next;
            Heap_Unlock(c.page);
        }
        return n;
    }
    void *Text(void *parent, const char *text) { return TestTree_Text(tree(), parent, text); }
};

TEST_F(DomWrappersTest, OneObjectPerNodeAndTheDocumentTakenTwoWays)
{
    void *div = TestTree_Element(tree(), vocab, html(), "div");
    int32_t a = Wrap(div);
    ASSERT_NE(0, a);
    EXPECT_EQ(a, Wrap(div));
    EXPECT_NE(a, Wrap(html()));
    // The root has two identities, as the document and as a node, so the flag must be part of the
    // key. Asking again with the same flag has to find the same object.
    int32_t as_document = Wrap(root(), 1);
    int32_t as_node = Wrap(root(), 0);
    ASSERT_NE(0, as_document);
    ASSERT_NE(0, as_node);
    EXPECT_NE(as_document, as_node);
    EXPECT_EQ(as_document, Wrap(root(), 1));
    EXPECT_EQ(1, DomBind_CheckDocumentBinding(db()));

    // Back from the object to the node and its document.
    PageDocument *document = nullptr;
    void *node = nullptr;
    ASSERT_EQ(1, DomBind_ObjectNode(engine, a, &document, &node));
    EXPECT_EQ(div, node);
    EXPECT_EQ(main.document.get(), document);
    EXPECT_EQ(1, DomBind_IsLiveNodeObject(engine, a));
    // For an element the owner node is the element itself; for an attribute wrapper, tested
    // further down, it is the element that carries the attribute.
    EXPECT_EQ(div, DomBind_ObjectOwnerNode(engine, a));
}

TEST_F(DomWrappersTest, InterfaceOfEachNodeKind)
{
    // A second root in the same tree's heap. It shows that being a root is not enough to be a
    // document: this one has to come out as a fragment.
    void *detached_root = Node_CreateRoot(tree());
    QName foreign = TestTree_ElementName(vocab, vocab.unknown(), "svgish");
    void *foreign_el = Node_CreateElement(tree(), &foreign, nullptr, -1, 0);
    // A negative index means that the name is held as an atom instead of a table index, so the
    // test gives its reference back once the element has been made.
    if (QName_Index(&foreign) < 0)
        Tree_ReleaseAtom((Atom)foreign.name);
    void *cdata = Node_AppendCData(tree(), html(), "x", 1, 0, -1);
    void *comment = Node_AppendComment(tree(), html(), "c", 1, -1);
    struct Case {
        const char *what;
        void *node;
        int32_t iface;
    } cases[] = {
        {"main root of an HTML page", root(), IFACE_HTML_DOCUMENT},
        {"another root", detached_root, IFACE_DOCUMENT_FRAGMENT},
        {"div", TestTree_Element(tree(), vocab, html(), "div"), IFACE_HTML_DIV_ELEMENT},
        {"input", TestTree_Element(tree(), vocab, html(), "input"), IFACE_HTML_INPUT_ELEMENT},
        {"form", TestTree_Element(tree(), vocab, html(), "form"), IFACE_HTML_FORM_ELEMENT},
        {"element of another vocabulary", foreign_el, IFACE_ELEMENT},
        {"text", Text(html(), "t"), IFACE_TEXT},
        {"comment", comment, IFACE_COMMENT},
        {"CDATA section", cdata, IFACE_CDATA_SECTION},
    };
    for (const Case &c : cases) {
        ASSERT_NE(nullptr, c.node) << c.what;
        EXPECT_EQ(c.iface, DomBind_NodeInterface(main.document.get(), c.node)) << c.what;
        int32_t obj = Wrap(c.node);
        ASSERT_NE(0, obj) << c.what;
        EXPECT_EQ(c.iface, DomBind_HostWords(engine, obj).iface) << c.what;
    }
    // These two were never put below the page's root, so the test frees them itself.
    Node_Free(tree(), detached_root);
    Node_Free(tree(), foreign_el);
}

TEST_F(DomWrappersTest, PrototypeChainsFollowTheInterfaceRecords)
{
    void *div = TestTree_Element(tree(), vocab, html(), "div");
    void *cdata = Node_AppendCData(tree(), html(), "x", 1, 0, -1);
    void *comment = Node_AppendComment(tree(), html(), "c", 1, -1);
    struct Case {
        void *node;
        int key_flag;
        // The expected interfaces from the node's own up to IFACE_NODE, without the realm's plain
        // object prototype that follows.
        std::vector<int32_t> chain;
    } cases[] = {
        {div, 0, {IFACE_HTML_DIV_ELEMENT, IFACE_HTML_ELEMENT, IFACE_ELEMENT, IFACE_NODE}},
        {root(), 1, {IFACE_HTML_DOCUMENT, IFACE_DOCUMENT, IFACE_NODE}},
        {cdata, 0, {IFACE_CDATA_SECTION, IFACE_TEXT, IFACE_CHARACTER_DATA, IFACE_NODE}},
        {comment, 0, {IFACE_COMMENT, IFACE_CHARACTER_DATA, IFACE_NODE}},
    };
    int32_t object_prototype = ((ScriptRealm *)realm->block)->prototypes[SCRIPT_PROTO_OBJECT];
    for (const Case &c : cases) {
        int32_t obj = Wrap(c.node, c.key_flag);
        ASSERT_NE(0, obj);
        std::vector<int32_t> seen;
        int32_t p = PrototypeOf(obj);
        // The longest chain expected has four steps, so the limit of 16 just keeps a looping chain
        // from hanging the test. For the div, p passes the prototypes of div, HTML element,
        // element and node, then reaches object_prototype and stops.
        for (int steps = 0; p && p != object_prototype && steps < 16; steps++) {
            EXPECT_EQ(&binding.prototype_class, Script_ObjectClass(engine, p));
            seen.push_back(DomBind_HostWords(engine, p).iface);
            int32_t again = 0;
            // Each prototype is the view's one prototype object of its interface.
            EXPECT_EQ(BIND_EXISTED, DomBind_PrototypeObject(db(), ctx, record(), seen.back(), &again));
            EXPECT_EQ(p, again);
            p = PrototypeOf(p);
        }
        // The loop also stops at 0 or at the step limit, so this makes sure that the chain really
        // ended at the realm's object prototype.
        EXPECT_EQ(object_prototype, p);
        EXPECT_EQ(c.chain, seen);
    }
    EXPECT_EQ(1, DomBind_CheckDocumentBinding(db()));
}

// Empty because the tests make function objects from it and compare them, but do not call them.
void NoMethod(ScriptContextHandle, int32_t, int32_t, ScriptValueStack *) {}
const HostMethodRow kMethod = {"focus", NoMethod, 0, nullptr};

TEST_F(DomWrappersTest, InterfaceObjectsAndMethodFunctionsAreMadeOncePerView)
{
    int32_t node = DomBind_InterfaceObject(&binding, ctx, record(), IFACE_HTML_DIV_ELEMENT);
    ASSERT_NE(0, node);
    EXPECT_EQ(node, DomBind_InterfaceObject(&binding, ctx, record(), IFACE_HTML_DIV_ELEMENT));
    EXPECT_EQ(&binding.interface_class, Script_ObjectClass(engine, node));
    // Its parent interface object came with it.
    EXPECT_EQ(DomBind_InterfaceObject(&binding, ctx, record(), IFACE_HTML_ELEMENT), PrototypeOf(node));

    // The name travels with its length, 5 for "focus"; the same holds for "Image" below.
    DomName name{kMethod.name, 5};
    // The last argument chooses the kind: 0 makes a method function, 1 a constructor, as the class
    // checks below show.
    int32_t f = DomBind_MethodFunction(ctx, &binding, record(), IFACE_HTML_ELEMENT, &name, &kMethod, 0);
    ASSERT_NE(0, f);
    EXPECT_EQ(f, DomBind_MethodFunction(ctx, &binding, record(), IFACE_HTML_ELEMENT, &name, &kMethod, 0));
    // A method is no constructor; an interface's constructor is one.
    EXPECT_EQ(&ScriptNativeMethodClass, Script_ObjectClass(engine, f));
    const HostMethodRow made = {"Image", NoMethod, 2, nullptr};
    DomName made_name{made.name, 5};
    int32_t constructor = DomBind_MethodFunction(ctx, &binding, record(), IFACE_HTML_ELEMENT, &made_name, &made, 1);
    ASSERT_NE(0, constructor);
    EXPECT_EQ(&ScriptNativeFunctionClass, Script_ObjectClass(engine, constructor));
    // They stay while the view lives, whatever the collector does.
    Script_Collect(engine, SCRIPT_COLLECT_FULL);
    // The test holds just an index, which is no reference, so getting the same index back shows
    // that the view's store kept the function through the full collection.
    EXPECT_EQ(f, DomBind_MethodFunction(ctx, &binding, record(), IFACE_HTML_ELEMENT, &name, &kMethod, 0));
    EXPECT_EQ(node, DomBind_InterfaceObject(&binding, ctx, record(), IFACE_HTML_DIV_ELEMENT));
    EXPECT_EQ(1, DomBind_CheckDocumentBinding(db()));
}

TEST_F(DomWrappersTest, WindowOfAnotherFrameWhilePendingAndAfterItClosed)
{
    // A bare frame with no view, document or realm behind it, so its window can be had only as a
    // proxy.
    DocumentFrame other{};
    ScriptValue proxy_value;
    int32_t proxy = DomBind_WindowObject(db(), ctx, 0, &proxy_value, &other, 0);
    ASSERT_NE(0, proxy);
    EXPECT_EQ(&binding.proxy_class, Script_ObjectClass(engine, proxy));
    EXPECT_EQ(proxy, DomBind_WindowObject(db(), ctx, 0, &proxy_value, &other, 0));
    // Our own frame gives the global object itself.
    ScriptValue own;
    EXPECT_EQ(((ScriptRealm *)realm->block)->global, DomBind_WindowObject(db(), ctx, 0, &own, main.frame.get(), 0));

    int32_t window = -1;
    LoadHandle *loading = (LoadHandle *)&other;   // only looked at for being there
    other.current_load = loading;
    // Pending is no error: the call sets the pause flag on the context, so that the script can
    // wait for the load.
    EXPECT_EQ(BIND_PENDING, DomBind_ResolveWindowProxy(ctx, proxy, &window));
    EXPECT_NE(0u, ((ScriptContext *)ctx->block)->flags & SCRIPT_CTX_PAUSE);
    ScriptValue doc;
    EXPECT_EQ(BIND_PENDING, DomBind_FrameDocumentObject(&binding, ctx, proxy, -1, &doc));

    other.current_load = nullptr;
    // The last argument is 1 for a frame that has closed; the teardown test passes 0, where the
    // frame's document goes.
    DomBind_MarkFrameRecords(&binding, &other, 1);
    EXPECT_EQ(BIND_NOT_APPLICABLE, DomBind_ResolveWindowProxy(ctx, proxy, &window));
    DocumentFrame *frame = nullptr;
    EXPECT_EQ(BIND_NOT_APPLICABLE, DomBind_ProxyFrame(engine, proxy, &frame));
    EXPECT_EQ(0, DomBind_ObjectFrame(engine, proxy, &frame));
    // A closed frame's document reads as null and the call counts as done, unlike the refusal with
    // an exception in the next test.
    EXPECT_EQ(BIND_DONE, DomBind_FrameDocumentObject(&binding, ctx, proxy, -1, &doc));
    EXPECT_EQ(SCRIPT_NULL, doc.type);
}

TEST_F(DomWrappersTest, DocumentOfAFrameClosedToScriptsRaises)
{
    DocumentFrame other{};
    other.state_flags = FRAME_VIEW_PREPARED;   // shows something, but no page document
    ScriptValue v;
    int32_t proxy = DomBind_WindowObject(db(), ctx, 0, &v, &other, 0);
    ASSERT_NE(0, proxy);
    ScriptValue doc;
    // No load is under way, so there is nothing to wait for: the call refuses at once and leaves
    // an exception on ctx.
    EXPECT_EQ(BIND_REFUSED, DomBind_FrameDocumentObject(&binding, ctx, proxy, -1, &doc));
    EXPECT_NE(0u, ((ScriptContext *)ctx->block)->flags & SCRIPT_CTX_EXCEPTION);

    // Our own window's document is the document node taken as a document.
    ScriptContextHandle c2 = NewRunningContext();
    // The exception above is still set on ctx, so the lookups that should succeed run in a fresh
    // context.
    int32_t global = ((ScriptRealm *)realm->block)->global;
    ASSERT_EQ(BIND_DONE, DomBind_FrameDocumentObject(&binding, c2, global, -1, &doc));
    ASSERT_EQ(SCRIPT_OBJECT, doc.type);
    EXPECT_EQ(Wrap(root(), 1), doc.index);
    EXPECT_NE(Wrap(root(), 0), doc.index);
    Script_FreeContext(c2);
}

TEST_F(DomWrappersTest, AttributesCollectionIsMadeOnce)
{
    void *input = TestTree_Element(tree(), vocab, html(), "input", {{"type", "text"}});
    int32_t obj = Wrap(input);
    ASSERT_NE(0, obj);
    // Asking whether the collection exists must not create it; DomBind_AttributesOf below is what
    // makes it.
    EXPECT_EQ(0, DomBind_HasAttributesObject(ctx, obj));
    ScriptValue a, b;
    int32_t first = DomBind_AttributesOf(ctx, obj, &a);
    ASSERT_NE(0, first);
    EXPECT_EQ(1, DomBind_HasAttributesObject(ctx, obj));
    EXPECT_EQ(first, DomBind_AttributesObject(ctx, obj));
    EXPECT_EQ(first, DomBind_AttributesOf(ctx, obj, &b));
    EXPECT_EQ(IFACE_NAMED_NODE_MAP, DomBind_HostWords(engine, first).iface);
    PageDocument *document = nullptr;
    void *node = nullptr;
    // The collection leads back to the element it was made for, just as the element's own wrapper
    // does.
    ASSERT_EQ(1, DomBind_ObjectNode(engine, first, &document, &node));
    EXPECT_EQ(input, node);
    EXPECT_EQ(1, DomBind_CheckDocumentBinding(db()));
}

TEST_F(DomWrappersTest, AttrWrappersAreKeyedByOwnerNameAndValue)
{
    void *div = TestTree_Element(tree(), vocab, html(), "div");
    int32_t owner = Wrap(div);
    Atom id = Atom_Intern("id", 2, 0);
    // The first two strings come from separate calls but hold the same text, so finding the same
    // wrapper for both shows that values are compared by content.
    ScriptString v1 = Script_NewString("a", 1), v1b = Script_NewString("a", 1), v2 = Script_NewString("b", 1);
    int32_t x = DomBind_WrapAttr(&binding, ctx, record(), owner, nullptr, nullptr, id, v1);
    ASSERT_NE(0, x);
    EXPECT_EQ(x, DomBind_WrapAttr(&binding, ctx, record(), owner, nullptr, nullptr, id, v1b));
    EXPECT_NE(x, DomBind_WrapAttr(&binding, ctx, record(), owner, nullptr, nullptr, id, v2));
    // An owner of 0 is no object, so there is nothing to key the attribute by and no wrapper is
    // made.
    EXPECT_EQ(0, DomBind_WrapAttr(&binding, ctx, record(), 0, nullptr, nullptr, id, v2));
    int32_t o = 0;
    Atom ns, prefix, local;
    ScriptString value;
    ASSERT_EQ(1, DomBind_AttrKey(engine, x, &o, &ns, &prefix, &local, &value));
    EXPECT_EQ(owner, o);
    EXPECT_EQ(id, local);
    EXPECT_EQ(std::string("a"), std::string(Script_StringBytes(value), (size_t)Script_StringLength(value)));
    EXPECT_EQ(div, DomBind_ObjectOwnerNode(engine, x));
    Script_ReleaseString(v1, -1);
    Script_ReleaseString(v1b, -1);
    Script_ReleaseString(v2, -1);
    // A count of -1 drops the reference that Atom_Intern gave the test.
    Atom_AddRef(id, -1);
}

TEST_F(DomWrappersTest, HashGrowsAndKeepsEveryWrapperFindable)
{
    // Enough nodes to push the store past its first bucket count, which the check after the loop
    // confirms. They all hold the same text, so just the node itself can tell their wrappers
    // apart.
    enum { NODES = 5000 };
    std::vector<void *> nodes;
    std::vector<int32_t> objects;
    for (int i = 0; i < NODES; i++)
        nodes.push_back(Text(html(), "t"));
    for (void *n : nodes) {
        objects.push_back(Wrap(n));
        ASSERT_NE(0, objects.back());
    }
    EXPECT_GT(db()->bucket_count, (int32_t)WRAPPER_HASH_FIRST_BUCKETS);
    // Growth has to keep up with the entries: on average a bucket holds at most WRAPPER_HASH_LOAD
    // of them.
    EXPECT_LE(db()->entry_count, WRAPPER_HASH_LOAD * db()->bucket_count);
    EXPECT_EQ(1, DomBind_CheckDocumentBinding(db()));
    for (size_t i = 0; i < nodes.size(); i++)
        ASSERT_EQ(objects[i], Wrap(nodes[i])) << i;
    // The wrappers' objects are distinct.
    std::vector<int32_t> sorted = objects;
    std::sort(sorted.begin(), sorted.end());
    // Sorting brings equal indexes together, so one pass over neighbours finds a duplicate: 3, 5,
    // 5 would stop at the first 5, while distinct values run to the end.
    EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end()));
}

TEST_F(DomWrappersTest, TeardownLeavesInertObjectsAndFreesRecordsOnceCollected)
{
    DocumentFrame other{};
    void *div = TestTree_Element(tree(), vocab, html(), "div");
    int32_t wrapper = Wrap(div);
    ScriptValue v;
    int32_t proxy = DomBind_WindowObject(db(), ctx, 0, &v, &other, 0);
    ASSERT_NE(0, wrapper);
    ASSERT_NE(0, proxy);
    // Keep both reachable through the global object across the teardown.
    int32_t global = ((ScriptRealm *)realm->block)->global;
    // Stores the proxy under "w"; the node's wrapper follows under "d".
    ASSERT_EQ(1, Script_PutPropertyByName(ctx, global, "w", 1, &v, 0));
    ScriptValue w = Script_ObjectValue(engine, wrapper);
    ASSERT_EQ(1, Script_PutPropertyByName(ctx, global, "d", 1, &w, 0));
    EXPECT_EQ(2, RecordCount());   // this frame's, the other frame's

    // The frame's document goes: its records are no longer live.
    DomBind_MarkFrameRecords(&binding, main.frame.get(), 0);
    // Marking the records is enough to make the wrapper dead for lookups, even before the store is
    // torn down.
    EXPECT_EQ(0, DomBind_IsLiveNodeObject(engine, wrapper));
    PageDocument *document = nullptr;
    EXPECT_EQ(0, DomBind_ObjectDocument(engine, wrapper, &document));

    StopView(main);
    // The objects are changed in place: the index that scripts hold stays valid, but the class,
    // prototype and link to the view's store are replaced, so nothing leads back into the closed
    // view.
    EXPECT_EQ(&binding.inert_class, Script_ObjectClass(engine, wrapper));
    EXPECT_EQ(0, PrototypeOf(wrapper));
    EXPECT_EQ(&binding.inert_class, Script_ObjectClass(engine, proxy));
    EXPECT_EQ(nullptr, DomBind_HostWords(engine, wrapper).db);
    // Inert objects still hold their records until they are collected.
    EXPECT_EQ(2, RecordCount());
    // The global object still reaches both inert objects, so the context and the realm must go
    // before a collection can free them. Clearing ctx keeps TearDown from freeing it again.
    Script_FreeContext(ctx);
    ctx = nullptr;
    Script_FreeRealm(realm);
    Script_Collect(engine, SCRIPT_COLLECT_FULL);
    Script_Collect(engine, SCRIPT_COLLECT_FULL);
    EXPECT_EQ(0, RecordCount());
    EXPECT_EQ(1, binding.records.block_count);   // the root alone
}

TEST_F(DomWrappersTest, ViewsWithoutAnOriginOfTheirOwn)
{
    // The main view's document has no URL and no maker: a unique origin.
    Atom first = db()->origin;
    ASSERT_NE(nullptr, first);
    // A unique origin is written as text that begins with "null:", so it can be kept and compared
    // as an atom like other origins.
    EXPECT_EQ(0, std::strncmp(Atom_Text(first), "null:", 5));
    EXPECT_EQ(1, DomBind_SameOrigin(first, db()->first_origin));

    // A child frame showing about:blank takes its parent's origin.
    View child;
    // Set before StartView, because the origin is settled while the view starts.
    child.document->url = Atom_Intern("about:blank", 11, 0);
    ScriptRealmHandle r2 = Script_NewRealm(engine, 0, 0);
    StartView(child, r2, main.frame.get());
    EXPECT_NE(0u, child.instance->db.flags & DOCBIND_ABOUT_BLANK);
    EXPECT_EQ(1, DomBind_SameOrigin(first, child.instance->db.origin));

    // A top frame without a URL gets an origin of its own, equal to no other.
    View lone;
    ScriptRealmHandle r3 = Script_NewRealm(engine, 0, 0);
    StartView(lone, r3, nullptr);
    // Both views have a "null:" origin, yet the two must not match, so each view's text has to
    // differ after the prefix.
    EXPECT_EQ(0, DomBind_SameOrigin(first, lone.instance->db.origin));
    // A URL origin that merely contains "null:1" after its scheme must not be taken for a unique
    // origin.
    Atom http = Atom_Intern("http://null:1", 13, 0);
    EXPECT_EQ(0, DomBind_SameOrigin(http, lone.instance->db.origin));
    Atom_AddRef(http, -1);

    // Both views are locals and vanish when the test returns, before TearDown runs, so their
    // stores have to be torn down here while their documents still exist.
    StopView(lone);
    StopView(child);
    Atom_AddRef(child.document->url, -1);
    // TearDown frees just the main view's tree, so the two added ones are freed here, after their
    // stores have let go of the nodes.
    Document_Free(&child.document->tree);
    Document_Free(&lone.document->tree);
}

}  // namespace
