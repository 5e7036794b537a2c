// Tree, attribute and text edits of a page document without a frame: the
// recording builder carries the edits; with a page maker stand-in its slots do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/markup/attr_index.h"
#include "engine/markup/node_edits.h"
#include "engine/markup/tree_edits.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "support/core_host.h"
#include "support/document_checks.h"
#include "support/markup_trees.h"
#include "support/memory_sweep.h"
#include "support/page_documents.h"

namespace {

// A page maker that records its slots and answers as set.
struct TestPageMaker {
    PageMaker maker{};
    std::vector<std::string> calls;
    int32_t answer = 0;
    TestPageMaker()
    {
        // The slots are functions without captures, so handler is their only way back to this
        // object. The object must stay where it is while maker is in use: a copy's handler would
        // still point here.
        maker.handler = this;
        maker.nodes_inserted = [](void *h, void *, void *, void *) { return log(h, "inserted"); };
        maker.node_removed = [](void *h, void *) { return log(h, "removed"); };
        maker.node_freed = [](void *h, void *) { (void)log(h, "freed"); };
        maker.insert = [](void *h, void *, void *, void *, void *, const OriginRecord *) { return log(h, "insert"); };
        maker.remove = [](void *h, void *, void *, void *, const OriginRecord *) { return log(h, "remove"); };
        maker.replace = [](void *h, void *, void *, void *, void *, const OriginRecord *) { return log(h, "replace"); };
        maker.element_created = [](void *h, void *) { return log(h, "created"); };
        maker.step = [](void *h) { (void)log(h, "step"); };
    }
    static int32_t log(void *h, const char *what)
    {
        TestPageMaker *m = (TestPageMaker *)h;
        m->calls.push_back(what);
        return m->answer;
    }
};

// Opens one empty page document for each test and gives it a body element to build under. The
// mutation hook collects the codes of reported changes, and the recording builder carries out the
// edits and gives the answers a test sets. A test can so compare tree, codes and indexes after the
// same edit. GoogleTest makes a new fixture for each test, so builder slots and answers changed in
// one need no restoring.
class TreeEditsTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        DocumentChecks_Begin();
        docs.Start(&ctx, vocab.unknown());
        pd = docs.Open("");
        ASSERT_NE(nullptr, pd);
        tree = &pd->tree;
        tree->charset = CHARSET_UTF8;
        TextDecoder_InitHtml(&decoder);
        pd->mutation_hook.context = (intptr_t)&codes;
        pd->mutation_hook.fn = [](PageDocument *d, uint32_t code, void *) {
            ((std::vector<uint32_t> *)d->mutation_hook.context)->push_back(code);
            return 1;
        };
        // Made last, because element() needs the tree and already reports to the hook; tests
        // therefore clear codes before they count.
        body = element(tree->heap.root, "body");
    }
    void TearDown() override
    {
        DocumentChecks_End();
        docs.Stop();
        CoreTest::TearDown();
    }
    // An element of the main tree (entered in the indexes) or detached.
    void *element(void *parent, const char *name, AttrPairs attributes = {})
    {
        // A node with a parent is already linked when it is reported, and with that report its id
        // and classes enter the indexes. Without a parent it is parked under creation_root and not
        // reported, so the indexes do not know it.
        void *e = TestTree_Element(tree, vocab, parent, name, attributes);
        if (parent)
            EXPECT_EQ(1, PageDoc_NodeNotify(pd, e, MUT_ADDED));
        else
            NodeHeap_InsertBefore(&tree->heap, tree->creation_root, nullptr, e);
        return e;
    }
    std::string print(void *node) { return TreePrinter_Print(tree, node, &decoder); }
    // PageDoc_FreeDetached with the module as the engine's only page module.
    void free_detached_with(PageModule *module)
    {
        // The module is a local of the calling test, so the engine's own list has to be back in
        // place before this returns.
        PageModule *saved = ctx.page_modules.module;
        int32_t saved_count = ctx.page_modules.module_count;
        ctx.page_modules.module = module;
        ctx.page_modules.module_count = 1;
        PageDoc_FreeDetached(pd);
        ctx.page_modules.module = saved;
        ctx.page_modules.module_count = saved_count;
    }
    // The elements indexed under a value: token_index 0 id and name, 1 class tokens.
    std::vector<void *> indexed(const char *value, int token_index)
    {
        std::vector<void *> out;
        IndexValue *v = AttrIndex_LookupExact(tree, token_index, value, (int32_t)strlen(value));
        // e is the cursor: null starts the search, and each call goes on behind the entry given
        // last. For a value without elements the result is empty.
        IndexEntry *e = nullptr;
        void *found;
        while ((e = AttrIndex_FindNext(tree, v, 1, e, nullptr, SCOPE_ANY, 7, 0, &found)))
            out.push_back(found);
        return out;
    }
    std::vector<void *> ids(const char *value) { return indexed(value, 0); }
    std::vector<void *> classes(const char *token) { return indexed(token, 1); }
    std::string text_of(void *node)
    {
        const TextNode *t = (const TextNode *)node;
        // A text node holds only an offset and a length into the document's text, so the bytes are
        // copied out while that text is locked; the pointer is not used after the unlock.
        std::string out(Document_LockText(tree) + t->offset, (size_t)t->length);
        Document_UnlockText(tree);
        return out;
    }

    TestVocabularies vocab;
    TestPageDocs docs;
    RecordingBuilder &recorder = docs.recorder;
    DocumentHolder &holder = docs.holder;
    PageDocument *pd = nullptr;
    DocumentTree *tree = nullptr;
    TextDecoder decoder;
    // Filled in the order of the reports. In the tests below 19 and 20 stand for an element added
    // and removed, 35 and 36 for a text added and removed, 37 for a text's new data, 69 and 70 for
    // an attribute set and removed.
    std::vector<uint32_t> codes;
    void *body = nullptr;
};

TEST_F(TreeEditsTest, InsertChecksRefuseWrongParentsAndCycles)
{
    void *div = element(body, "div");
    void *p = element(div, "p");
    void *other = element(body, "span");
    void *text = TestTree_Text(tree, body, "t");
    struct Case {
        const char *what;
        void *parent, *reference, *first;
        int32_t expected;
    } cases[] = {
        {"a reference of another parent", div, other, element(nullptr, "i"), -8},
        {"an own descendant", p, nullptr, div, -8},
        {"itself", div, nullptr, div, -8},
        {"before an ancestor of the reference", div, p, div, -8},
        {"a text parent", text, nullptr, element(nullptr, "b"), -8},
        {"a detached element", div, p, element(nullptr, "em"), 0},
        {"nothing", div, nullptr, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The node is passed as both first and last, a run of one. -8 is a refusal and 0 allows
        // the edit; putting div under its child p, for instance, would make div its own ancestor.
        EXPECT_EQ(c.expected, Tree_CheckInsert(pd, c.parent, c.reference, c.first, c.first, nullptr));
    }
    // Moving the span into div passes the tree's own checks, so the builder is asked and its -2
    // comes back unchanged.
    recorder.check_answer = -2;
    EXPECT_EQ(-2, Tree_CheckInsert(pd, div, nullptr, other, other, nullptr));
    // The span is no child of div, so it can be neither removed from it nor replaced in it, and
    // div cannot replace itself. The recorder still answers -2 here, so -8 shows that the tree's
    // own checks decide first.
    EXPECT_EQ(-8, Tree_CheckRemove(pd, div, other, other, nullptr));
    EXPECT_EQ(-8, Tree_CheckReplace(pd, div, element(nullptr, "q"), nullptr, other, nullptr));
    EXPECT_EQ(-8, Tree_CheckReplace(pd, body, div, div, div, nullptr));
}

TEST_F(TreeEditsTest, ElementNamesFollowTheFirstCharacterRule)
{
    // By this table a name may begin with a letter, an underscore, a colon or a byte beyond ASCII,
    // but not with a digit or a hyphen, and it may not be empty.
    struct Case {
        const char *name;
        int32_t expected;
    } cases[] = {{"1abc", -8}, {"_abc", 0}, {"", -8}, {":x", 0}, {"-x", -8}, {"\xc3\xa9t\xc3\xa9", 0}, {"a", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        void *made = nullptr;
        EXPECT_EQ(c.expected, PageDoc_CreateElement(pd, c.name, (int32_t)strlen(c.name), 0, &made));
        EXPECT_EQ(c.expected == 0, made != nullptr);
        if (made)
            EXPECT_EQ(tree->creation_root, Node_Parent(tree, made));
        made = nullptr;
        EXPECT_EQ(c.expected, PageDoc_CreateElementNS(pd, nullptr, 0, nullptr, 0, c.name, (int32_t)strlen(c.name), &made));
    }
    void *made = nullptr;
    // The last name is fine here, so the refusal comes from 9p: both names are held to the rule.
    EXPECT_EQ(-8, PageDoc_CreateElementNS(pd, nullptr, 0, "9p", 2, "a", 1, &made));
}

TEST_F(TreeEditsTest, MovingASubtreeToTheCreationRootReportsEveryNodeRemoved)
{
    void *div = element(body, "div", {{"id", "d"}});
    element(div, "p", {{"class", "c"}});
    TestTree_Text(tree, div, "x");
    ASSERT_EQ(1u, ids("d").size());
    codes.clear();
    // Putting nodes under creation_root takes them out of the document, so p, the text and then
    // div are reported as removed and their index entries go.
    EXPECT_EQ(0, PageDoc_InsertRun(pd, tree->creation_root, nullptr, div, div));
    EXPECT_EQ((std::vector<uint32_t>{20, 36, 20}), codes);   // children first, nothing added
    EXPECT_TRUE(ids("d").empty());
    EXPECT_TRUE(classes("c").empty());
    // Back into the main tree: added, parents first, indexed again.
    codes.clear();
    EXPECT_EQ(0, PageDoc_InsertRun(pd, body, nullptr, div, div));
    EXPECT_EQ((std::vector<uint32_t>{19, 19, 35}), codes);
    EXPECT_EQ(1u, ids("d").size());
    EXPECT_EQ(1u, classes("c").size());
}

TEST_F(TreeEditsTest, RequestsGoToThePageMakerTheBuilderOrNobody)
{
    void *div = element(body, "div");
    void *b = element(nullptr, "b");
    // Without frame: the builder's slot carries the insertion.
    EXPECT_EQ(0, PageDoc_InsertBefore(pd, div, nullptr, b, b, nullptr));
    EXPECT_EQ(div, Node_Parent(tree, b));
    EXPECT_EQ(0, PageDoc_RemoveChild(pd, div, b, b, nullptr));
    // A removed node is not freed at once: it waits under removal_root, from where it can be
    // inserted again or be freed by PageDoc_FreeDetached.
    EXPECT_EQ(tree->removal_root, Node_Parent(tree, b));
    // Replacing the children of an empty node only appends the run.
    void *empty = element(body, "span");
    void *i = element(nullptr, "i");
    codes.clear();
    // Only code 19 may follow: with no old children there is nothing to report as removed.
    EXPECT_EQ(0, PageDoc_PlaceFragment(pd, empty, FRAGMENT_INNER, i, i));
    EXPECT_EQ("| <i>\n", print(empty));
    EXPECT_EQ((std::vector<uint32_t>{19}), codes);
    EXPECT_EQ(-8, PageDoc_ReplaceChild(pd, empty, b, b, nullptr, nullptr));   // no old child
    // With neither: -1.
    recorder.builder.insert_nodes = nullptr;
    recorder.builder.remove_node = nullptr;
    recorder.builder.replace_nodes = nullptr;
    void *c = element(nullptr, "em");
    EXPECT_EQ(-1, PageDoc_InsertBefore(pd, div, nullptr, c, c, nullptr));
    EXPECT_EQ(-1, PageDoc_RemoveChild(pd, div, nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, PageDoc_ReplaceChild(pd, div, c, c, div, nullptr));
    // With a frame's page maker: its slot, then one page-making step.
    TestPageMaker maker;
    DocumentFrame frame{};
    holder.frame = &frame;
    holder.page_maker = &maker.maker;
    EXPECT_EQ(0, PageDoc_InsertBefore(pd, div, nullptr, c, c, nullptr));
    // The step follows only an edit that succeeded: insert answered 0 and was followed by step,
    // while remove answers -2, which goes back to the caller without a step.
    maker.answer = -2;
    EXPECT_EQ(-2, PageDoc_RemoveChild(pd, div, c, c, nullptr));
    EXPECT_EQ((std::vector<std::string>{"insert", "step", "remove"}), maker.calls);
    maker.calls.clear();
    maker.answer = 0;
    void *made = nullptr;
    EXPECT_EQ(0, PageDoc_CreateElement(pd, "x", 1, 0, &made));
    EXPECT_EQ((std::vector<std::string>{"created"}), maker.calls);
    // The page maker's answer to a new element counts as well: -6 from its slot becomes the result
    // of the creation.
    maker.answer = -6;
    EXPECT_EQ(-6, PageDoc_CreateElement(pd, "x", 1, 0, &made));
    // frame and maker are locals of this test, so the holder has to let go of them before TearDown
    // closes the document.
    holder.frame = nullptr;
    holder.page_maker = nullptr;
}

TEST_F(TreeEditsTest, FragmentsAtTheSixPositions)
{
    struct Case {
        int32_t position;
        const char *expected;
    } cases[] = {
        {FRAGMENT_INNER, "| <div>\n|   <f>\n|   \"new\"\n| <p>\n"},
        {FRAGMENT_OUTER, "| <f>\n| \"new\"\n| <p>\n"},
        {FRAGMENT_BEFORE_BEGIN, "| <f>\n| \"new\"\n| <div>\n|   <b>\n|   \"old\"\n| <p>\n"},
        {FRAGMENT_AFTER_BEGIN, "| <div>\n|   <f>\n|   \"new\"\n|   <b>\n|   \"old\"\n| <p>\n"},
        {FRAGMENT_BEFORE_END, "| <div>\n|   <b>\n|   \"old\"\n|   <f>\n|   \"new\"\n| <p>\n"},
        {FRAGMENT_AFTER_END, "| <div>\n|   <b>\n|   \"old\"\n| <f>\n| \"new\"\n| <p>\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.position);
        // Each case builds its own section, with b and a text inside div and p behind it, so the
        // printed order shows on which side of the old nodes and of div the fragment landed.
        void *section = element(body, "section");
        void *div = element(section, "div");
        element(div, "b");
        TestTree_Text(tree, div, "old");
        element(section, "p");
        EXPECT_EQ(0, Fragment_Insert(pd, div, "new", 3, c.position, 0, 0, nullptr));
        EXPECT_EQ(c.expected, print(section));
        // The end of a fragment has to clear both marks: a flag left set would make the next
        // insertion answer -2, as shown further down.
        EXPECT_FALSE(pd->flags & PD_FRAGMENT);
        EXPECT_EQ(nullptr, pd->fragment);
    }
    // Nothing goes inside a leaf (a text node here, the form's end marker
    // likewise); beside it, as anywhere.
    void *leaf = TestTree_Text(tree, body, "leaf");
    for (int32_t position : {FRAGMENT_INNER, FRAGMENT_AFTER_BEGIN, FRAGMENT_BEFORE_END})
        EXPECT_EQ(ST_INVALID, Fragment_Insert(pd, leaf, "x", 1, position, 0, 0, nullptr));
    EXPECT_EQ(nullptr, Node_FirstChild(tree, leaf));
    EXPECT_EQ(0, Fragment_Insert(pd, leaf, "x", 1, FRAGMENT_AFTER_END, 0, 0, nullptr));
    void *placed = Node_Next(tree, leaf);   // the recording builder's <f>, then the text
    ASSERT_NE(nullptr, placed);
    EXPECT_EQ(NODE_ELEMENT, Node_Type(placed));
    // A second fragment while one is pending: -2.
    void *div = element(body, "div");
    // The pending state is set by hand, since the recording builder has finished a fragment by the
    // time Fragment_Insert returns.
    pd->flags |= PD_FRAGMENT;
    EXPECT_EQ(-2, Fragment_Insert(pd, div, "x", 1, FRAGMENT_BEFORE_END, 0, 0, nullptr));
    pd->fragment_target = div;
    EXPECT_EQ(1, PageDoc_NodePending(pd, body));   // an ancestor of the target
    EXPECT_EQ(1, PageDoc_NodePending(pd, div));
    EXPECT_EQ(0, PageDoc_NodePending(pd, element(body, "aside")));
    // The flag decides: fragment_target still names div here, yet without the flag nothing is
    // pending.
    pd->flags &= ~PD_FRAGMENT;
    EXPECT_EQ(0, PageDoc_NodePending(pd, div));
    // A node the builder will not let go.
    recorder.check_answer = -2;
    // FRAGMENT_OUTER takes div itself out, which the builder has to allow, so its refusal becomes
    // the result.
    EXPECT_EQ(-2, Fragment_Insert(pd, div, "x", 1, FRAGMENT_OUTER, 0, 0, nullptr));
}

TEST_F(TreeEditsTest, DeepImportSkipsWhatCannotBeCopied)
{
    void *div = element(body, "div", {{"class", "k"}});
    element(div, "b");
    TestTree_Text(tree, div, "t");
    void *copy = nullptr;
    // The root itself cannot be imported and leaves copy null, so the loop below imports its
    // children instead, each with its whole subtree.
    EXPECT_EQ(-10, PageDoc_ImportNode(pd, pd, tree->heap.root, 1, &copy));
    EXPECT_EQ(nullptr, copy);
    for (void *child = Node_FirstChild(tree, tree->heap.root); child; child = Node_Next(tree, child)) {
        EXPECT_EQ(0, PageDoc_ImportNode(pd, pd, child, 1, &copy));
        EXPECT_EQ(tree->creation_root, Node_Parent(tree, copy));
        EXPECT_EQ(print(child), print(copy));
    }
}

TEST_F(TreeEditsTest, FreeDetachedKeepsWhatAPageModuleClaims)
{
    void *kept = element(body, "div");
    void *claimed = element(kept, "i");
    void *gone = element(body, "p");
    EXPECT_EQ(0, PageDoc_RemoveRun(pd, kept, gone));
    // The callback is a lambda without captures, which can still read a local static; that is how
    // it learns the claimed node.
    static void *sClaimed;
    sClaimed = claimed;
    PageModule module{};
    module.node_referenced = [](PageModule *, void *, void *node, int *referenced) { *referenced = node == sClaimed; };
    free_detached_with(&module);
    EXPECT_EQ(nullptr, Node_FirstChild(tree, tree->removal_root));
    // One claimed node deep inside keeps the whole subtree: kept, though not claimed itself, moves
    // to creation_root with the claimed node still under it.
    EXPECT_EQ(tree->creation_root, Node_Parent(tree, kept));
    EXPECT_EQ(kept, Node_Parent(tree, claimed));
}

// Every node of a freed subtree goes with its names, values and text, not
// only its top: the dynamic name's references come back, the freed text is
// reused, the page maker hears of each node children first, and no index
// entry is left on a freed node.
TEST_F(TreeEditsTest, FreeDetachedFreesEveryNodeOfTheSubtree)
{
    const std::string value(64, 'v'), text(64, 't');
    Document_FreeText(tree, 0, 0);   // the free list starts here, as at a document's end
    Atom name = Atom_Intern("x-parked", 8, 0);
    ASSERT_NE(nullptr, name);
    void *top = element(body, "x-parked", {{"id", "top"}});
    void *middle = element(top, "x-parked", {{"id", "middle"}, {"title", value.c_str()}});
    void *leaf = element(middle, "x-parked", {{"class", "leaf"}});
    void *leaf_text = TestTree_Text(tree, leaf, text.c_str());
    // This reference leads into middle's attribute block and must not be used once the subtree is
    // freed, so end is worked out beforehand. id is record 0 and title record 1.
    const AttributeRecord &title = ((ElementNode *)middle)->attributes->records[1];
    ASSERT_EQ(64, title.value_length);
    // The end of the later of the two 64-byte texts: bytes stored below it lie in space that was
    // in use before the free.
    uint32_t end = std::max((uint32_t)title.value_offset, ((TextNode *)leaf_text)->offset) + 64;
    // Adding 0 only reads the count: three elements with this name and the reference from
    // Atom_Intern make 4. After the free 1 must be left, which the test then gives back.
    EXPECT_EQ(4, Atom_AddRef(name, 0)) << "the three elements and this test";
    EXPECT_EQ(0, PageDoc_RemoveRun(pd, top, top));
    TestPageMaker maker;
    DocumentFrame frame{};
    holder.frame = &frame;
    holder.page_maker = &maker.maker;
    PageDoc_FreeDetached(pd);
    holder.frame = nullptr;
    holder.page_maker = nullptr;
    EXPECT_EQ(1, Atom_AddRef(name, 0));
    Atom_AddRef(name, -1);
    EXPECT_EQ(std::vector<std::string>(4, "freed"), maker.calls);
    EXPECT_EQ(nullptr, Node_FirstChild(tree, tree->removal_root));
    for (const std::string *bytes : {&value, &text}) {
        uint32_t offset;
        int32_t stored;
        ASSERT_EQ(1, Document_StoreText(tree, bytes->data(), (int32_t)bytes->size(), 0, &offset, &stored));
        // If the freed space were not reused, the new bytes would be appended behind the old ones,
        // at end or later.
        EXPECT_LT(offset, end) << "stored again where the subtree's texts were";
    }
    for (const char *id : {"top", "middle"})
        EXPECT_TRUE(ids(id).empty()) << id;
    EXPECT_TRUE(classes("leaf").empty());
}

// Room for a subtree of 300,000 levels.
class DeepTreeEditsTest : public TreeEditsTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.main_block = 64 << 20;
        return o;
    }
};

// A parked subtree as deep as a hostile page is asked about and freed
// without a call per level.
TEST_F(DeepTreeEditsTest, FreeDetachedWalksDeepSubtreesWithoutRecursion)
{
    HeapDebugMoveAll = 0;   // 300,000 nodes: no moving of every block at each allocation
    void *top = element(nullptr, "div");
    void *at = top;
    for (int i = 0; i < 300000; i++) {
        void *child = Node_CreateElement(tree, &((ElementNode *)top)->name, nullptr, -1, 0);
        ASSERT_NE(nullptr, child);
        NodeHeap_InsertBefore(&tree->heap, at, nullptr, child);
        at = child;
    }
    // top has to be unlinked from creation_root before it can be linked elsewhere. The heap
    // functions move it without reporting each node, and a detached subtree has no index entries
    // to take out.
    NodeHeap_Unlink(&tree->heap, top);
    NodeHeap_InsertBefore(&tree->heap, tree->removal_root, nullptr, top);
    static int64_t sAsked;
    sAsked = 0;
    PageModule module{};
    module.node_referenced = [](PageModule *, void *, void *, int *referenced) {
        sAsked++;
        *referenced = 0;
    };
    free_detached_with(&module);
    // One question for top and one for each of the 300,000 levels below it.
    EXPECT_EQ(300001, sAsked);
    EXPECT_EQ(nullptr, Node_FirstChild(tree, tree->removal_root));
}

TEST_F(TreeEditsTest, InsertAndRemoveRunsKeepTheIndexesUnderMemoryShortage)
{
    std::vector<void *> made;
    for (int i = 0; i < 4; i++) {
        std::string id = "e" + std::to_string(i);
        made.push_back(element(nullptr, "div", {{"id", id.c_str()}, {"class", "a b"}}));
    }
    // True only if the indexes fit the wanted state: in the tree, each id finds exactly its own
    // element and both classes find four; outside it, no id finds its element and the classes find
    // none.
    auto indexes_agree = [&](bool in_tree) {
        for (int i = 0; i < 4; i++) {
            std::string id = "e" + std::to_string(i);
            std::vector<void *> found = ids(id.c_str());
            if (in_tree != (found.size() == 1 && found[0] == made[i]))
                return false;
        }
        return classes("a").size() == (in_tree ? 4u : 0u) && classes("b").size() == (in_tree ? 4u : 0u);
    };
    MemorySweep([&] {
        // The elements go in one at a time and the first failure ends the loop, so body may by
        // then hold some of them and not others.
        int32_t status = PageDoc_InsertRun(pd, body, nullptr, made[0], made[0]);
        for (int i = 1; i < 4 && status == 0; i++)
            status = PageDoc_InsertRun(pd, body, nullptr, made[i], made[i]);
        if (status == 0)
            return indexes_agree(true);
        // -6 is the one failure accepted here. Elements already under body are then moved back,
        // with repeated tries because the way back can run short of memory too, and false tells
        // that the insertion has not succeeded yet.
        EXPECT_EQ(-6, status);
        // Put back what moved; the run stopped where the memory ran out.
        for (void *e : made)
            if (Node_Parent(tree, e) == body)
                for (int tries = 0; tries < 100 && PageDoc_InsertRun(pd, tree->creation_root, nullptr, e, e); tries++) {
                }
        return false;
    }, 1, false);
    EXPECT_TRUE(indexes_agree(true));
    // The elements went in one behind the other, so made[0] to made[3] is one run of neighbours
    // under body.
    EXPECT_EQ(0, PageDoc_RemoveRun(pd, made[0], made[3]));
    EXPECT_TRUE(indexes_agree(false));
}

// ---------------------------------------------------------------- attributes and text

TEST_F(TreeEditsTest, AttributeEditsKeepTheIndexes)
{
    void *a = element(body, "div", {{"id", "x"}, {"class", "one two"}});
    void *b = element(body, "div");
    codes.clear();
    // class moves index entries.
    EXPECT_EQ(0, Element_SetAttribute(pd, a, nullptr, 0, nullptr, 0, "class", 5, "two three", 9, nullptr));
    EXPECT_TRUE(classes("one").empty());
    EXPECT_EQ(std::vector<void *>{a}, classes("three"));
    EXPECT_EQ(std::vector<void *>{a}, classes("two"));
    // An id that exists already: both indexed, in document order.
    EXPECT_EQ(0, Element_SetAttribute(pd, b, nullptr, 0, nullptr, 0, "id", 2, "x", 1, nullptr));
    EXPECT_EQ((std::vector<void *>{a, b}), ids("x"));
    // "ID" finds id without case and replaces its value.
    EXPECT_EQ(0, Element_SetAttribute(pd, a, nullptr, 0, nullptr, 0, "ID", 2, "y", 1, nullptr));
    // The existing id got the new value: had ID made a second attribute, a would still be found
    // under x.
    EXPECT_EQ(std::vector<void *>{b}, ids("x"));
    EXPECT_EQ(std::vector<void *>{a}, ids("y"));
    // Removing twice answers 0 both times; the index loses the element.
    EXPECT_EQ(0, Element_RemoveAttribute(pd, b, nullptr, 0, "id", 2, nullptr));
    EXPECT_EQ(0, Element_RemoveAttribute(pd, b, nullptr, 0, "id", 2, nullptr));
    EXPECT_TRUE(ids("x").empty());
    // The three sets report 69 each and the first removal 70; the second removal found no
    // attribute and reported nothing.
    EXPECT_EQ((std::vector<uint32_t>{69, 69, 69, 70}), codes);
    // A detached element touches no index.
    void *d = element(nullptr, "div");
    EXPECT_EQ(0, Element_SetAttribute(pd, d, nullptr, 0, nullptr, 0, "class", 5, "det", 3, nullptr));
    EXPECT_TRUE(classes("det").empty());
    // Many attributes: blocks are replaced and the entries follow.
    for (int i = 0; i < 30; i++) {
        std::string name = "data-" + std::to_string(i);
        EXPECT_EQ(0, Element_SetAttribute(pd, a, nullptr, 0, nullptr, 0, name.c_str(), (int32_t)name.size(), "v", 1,
                                          nullptr));
        // The id is looked up after each new attribute, so an entry still pointing at a replaced
        // block shows at once, with the i at which it happened.
        ASSERT_EQ(std::vector<void *>{a}, ids("y")) << i;
    }
    // Without any announcing slot: -10.
    recorder.builder.attribute_changing = nullptr;
    EXPECT_EQ(-10, Element_SetAttribute(pd, a, nullptr, 0, nullptr, 0, "title", 5, "t", 1, nullptr));
}

TEST_F(TreeEditsTest, TextEdits)
{
    void *p = element(body, "p");
    void *t = TestTree_Text(tree, p, "abc");
    codes.clear();
    EXPECT_EQ(0, Text_SetData(pd, t, "a  \tb", 5, nullptr));
    EXPECT_EQ("a  \tb", text_of(t)) << "kept as written, as parsed text is";
    EXPECT_EQ((std::vector<uint32_t>{37}), codes);
    // Splits at 0 and past the end.
    void *made = nullptr;
    // Splitting at 0 leaves the old node in place with an empty text and gives the whole text to a
    // new node right behind it.
    EXPECT_EQ(0, Text_Split(pd, t, 0, &made, nullptr));
    EXPECT_EQ("a  \tb", text_of(made));
    EXPECT_EQ("", text_of(t));
    EXPECT_EQ(made, Node_Next(tree, t));
    void *none = nullptr;
    // The text has 5 characters (a, two spaces, a tab and b), so 6 lies past the end and no node
    // is made.
    EXPECT_EQ(-8, Text_Split(pd, made, 6, &none, nullptr));
    EXPECT_EQ(nullptr, none);
    void *second = nullptr;
    EXPECT_EQ(0, Text_Split(pd, made, 1, &second, nullptr));
    EXPECT_EQ("a", text_of(made));
    EXPECT_EQ("  \tb", text_of(second));
    // Normalising repeats -2 until 0.
    element(p, "br");
    TestTree_Text(tree, p, "c");
    TestTree_Text(tree, p, "d");
    int rounds = 0;
    int32_t status;
    // -2 asks for another call. p holds an empty text, "a" and its rest, then br, then "c" and
    // "d"; these two runs of neighbouring texts take two such rounds, and the empty text
    // disappears.
    while ((status = Node_Normalize(pd, p, nullptr)) == -2)
        rounds++;
    EXPECT_EQ(0, status);
    EXPECT_EQ(2, rounds);
    EXPECT_EQ("| \"a  \\tb\"\n| <br>\n| \"cd\"\n", print(p));
    EXPECT_EQ(0, Node_Normalize(pd, p, nullptr));
    // A builder that refuses with -2 gives -3 here, kept apart from the -2 that asks for another
    // call; a loop like the one above would otherwise not end. The answer is the same although
    // nothing is left to join.
    recorder.edit_answer = -2;
    EXPECT_EQ(-3, Node_Normalize(pd, p, nullptr));
}

TEST_F(TreeEditsTest, AppendDataWithAndWithoutTheFreeList)
{
    void *p = element(body, "p");
    // false has to come first: once the first release has set TREE_FREE_LIST, nothing in this test
    // clears it.
    for (bool free_list : {false, true}) {
        SCOPED_TRACE(free_list);
        if (free_list)
            Document_FreeText(tree, 0, 0);   // the first release turns the free list on
        EXPECT_EQ(free_list, (tree->flags & TREE_FREE_LIST) != 0);
        void *t = Node_AppendText(tree, p, "ab ", 3, 0, -1);
        ASSERT_NE(nullptr, t);
        // Without flags the spaces at the seam count once: "ab " and "  cd" give "ab cd".
        // STORE_LINES below keeps the line end and the space as written.
        EXPECT_EQ(0, Text_AppendData(pd, t, "  cd", 4, 0));
        EXPECT_EQ("ab cd", text_of(t));
        EXPECT_EQ(0, Text_AppendData(pd, t, "\n e", 3, STORE_LINES));
        EXPECT_EQ("ab cd\n e", text_of(t));
        // Without a free list a text can grow only at the end of the buffer; storing z behind it
        // takes that place away, and the append answers -1.
        if (!free_list) {
            void *other = Node_AppendText(tree, p, "z", 1, 0, -1);
            (void)other;
            EXPECT_EQ(-1, Text_AppendData(pd, t, "x", 1, 0));   // no longer at the buffer's end
        }
        void *comment = Node_AppendComment(tree, p, "c", 1, -1);
        EXPECT_EQ(-1, Text_AppendData(pd, comment, "x", 1, 0));
    }
}

TEST_F(TreeEditsTest, CharRangesAgreeWithPython)
{
    // Random UTF-8 and Shift_JIS texts; Python slices characters and encodes.
    std::mt19937 random(7);
    const char *alphabet[] = {"a", "\xc3\xa9", "\xe3\x81\x82", "\xf0\x9f\x98\x80", " ", "\xe6\x97\xa5"};
    // Each input line gives the encoding, the bytes in hex, a character offset and a count. For
    // the UTF-8 bytes 61 C3 A9 with offset 1 and count 5 the script prints 0 1 2, because slicing
    // stops at the end; offset 3 would print -8 -1 -1.
    std::string script = "import sys\nfor line in sys.stdin:\n    enc, t, o, c = line.rstrip('\\n').split('\\t')\n"
                         "    s = bytes.fromhex(t).decode(enc)\n    o = int(o); c = int(c)\n"
                         "    if o > len(s): print(-8, -1, -1); continue\n"
                         "    print(0, len(s[:o].encode(enc)), len(s[o:o+c].encode(enc)))\n";
    struct Row {
        CharsetId charset;
        std::string bytes;
        int32_t offset, count;
    };
    std::vector<Row> rows;
    for (int i = 0; i < 60; i++) {
        std::string utf8;
        int n = (int)(random() % 12);
        for (int k = 0; k < n; k++)
            utf8 += alphabet[random() % 6];
        CharsetId charset = i % 2 ? CHARSET_UTF8 : CHARSET_SHIFT_JIS;
        std::string bytes = utf8;
        if (charset == CHARSET_SHIFT_JIS) {
            static const char *const kSjis[] = {"a", " ", "\x82\xa0", "\x93\xfa"};   // a, space, two kanji/kana
            bytes.clear();
            for (int k = 0; k < n; k++)
                bytes += kSjis[random() % 4];
        }
        // The offset runs from 0 to n + 1: n is still allowed and gives an empty range, n + 1 has
        // to be refused. The count runs to 4 and may reach past the end.
        rows.push_back({charset, bytes, (int32_t)(random() % (n + 2)), (int32_t)(random() % 5)});
    }
    std::string input;
    for (const Row &r : rows) {
        std::string hex;
        // Hex keeps the texts' own bytes from disturbing the tab-separated line. unsigned char
        // keeps a byte such as E3 from turning into a negative int and printing as FFFFFFE3; buf
        // has room for two digits and the NUL.
        for (unsigned char ch : r.bytes) {
            char buf[3];
            snprintf(buf, sizeof buf, "%02x", ch);
            hex += buf;
        }
        input += std::string(r.charset == CHARSET_UTF8 ? "utf-8" : "shift_jis") + "\t" + hex + "\t" +
                 std::to_string(r.offset) + "\t" + std::to_string(r.count) + "\n";
    }
    std::string script_path = TestHost_TempDir() + "/ranges.py", input_path = TestHost_TempDir() + "/ranges.txt";
    FILE *f = fopen(script_path.c_str(), "w");
    fputs(script.c_str(), f);
    fclose(f);
    f = fopen(input_path.c_str(), "w");
    fputs(input.c_str(), f);
    fclose(f);
    // Both files are closed by now, so their contents are written out before Python reads them.
    FILE *pipe = popen(("/usr/bin/python3 " + script_path + " < " + input_path).c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    void *p = element(body, "p");
    for (const Row &r : rows) {
        int expected_status = 0, expected_offset = 0, expected_count = 0;
        ASSERT_EQ(3, fscanf(pipe, "%d %d %d", &expected_status, &expected_offset, &expected_count));
        // The stored bytes carry no charset of their own: the tree's charset decides where a
        // character ends, so it is set for each row.
        tree->charset = r.charset;
        uint32_t offset = 0;
        int32_t length = 0;
        // STORE_LINES keeps runs of spaces as written; merged spaces would shift the offsets
        // against Python's, which counts each one.
        ASSERT_EQ(1, Document_StoreText(tree, r.bytes.data(), (int32_t)r.bytes.size(), STORE_LINES, &offset, &length));
        void *t = Node_CreateText(tree, offset, length, -1);
        NodeHeap_InsertBefore(&tree->heap, p, nullptr, t);
        int32_t byte_offset = 0, byte_count = 0;
        EXPECT_EQ(expected_status, Text_CharRangeToBytes(pd, t, r.offset, r.count, &byte_offset, &byte_count));
        EXPECT_EQ(expected_offset, byte_offset) << r.offset;
        EXPECT_EQ(expected_count, byte_count) << r.count;
    }
    pclose(pipe);
    tree->charset = CHARSET_UTF8;
    int32_t o, c;
    // The rows hold no negative offset, so it is tried here: it is refused like one past the end,
    // and the byte offset is -1 as well.
    EXPECT_EQ(-8, Text_CharRangeToBytes(pd, Node_FirstChild(tree, p), -1, 0, &o, &c));
    EXPECT_EQ(-1, o);
}

}  // namespace
