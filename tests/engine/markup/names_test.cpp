// names_test.cpp: QNames, attribute blocks and chains, finding attributes,
// merging and copying between trees.
#include <cstring>
#include <string>
#include <vector>

#include "support/markup_trees.h"
#include "support/memory_sweep.h"

namespace {

// Checks attribute lists and chains, name equality, attribute lookup, namespace records and node
// copies by building small trees and reading them back. Tests work on the inherited tree; other is
// a second tree that starts empty and receives copies. Lookups report values as offsets into a
// tree's text, which value turns into strings while that text is locked. The sweep tests make a
// fresh tree per run instead, so a failed allocation can be judged by comparing the tree's block
// count before and after.
class NamesTest : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        ASSERT_EQ(1, Document_Create(&other, nullptr));
    }
    void TearDown() override
    {
        // Freed before the base class tears down, the reverse of the order in SetUp.
        Document_Free(&other);
        TreeTest::TearDown();
    }
    std::string value(DocumentTree *t, int32_t offset, int32_t length)
    {
        // A lookup that finds an attribute without a value gives offset -1. Returning early keeps
        // that apart from an empty string and avoids reading in front of the text.
        if (offset < 0)
            return "<none>";
        // The bytes are copied into the string before the unlock, so the result does not depend on
        // where the text lies afterwards.
        const char *base = Document_LockText(t);
        std::string s(base + offset, (size_t)length);
        Document_UnlockText(t);
        return s;
    }
    std::string name_of(const QName &q)
    {
        NameText t;
        // QName_EndText is called only after a successful QName_Text; a name without text comes
        // back as "?".
        if (!QName_Text(&q, 0, &t))
            return "?";
        std::string s(t.text, (size_t)t.length);
        QName_EndText(&q, 0);
        return s;
    }
    int blocks(AttributeBlock *first)
    {
        // Follows the chain to its end, so a null first block gives 0. The links are resolved in
        // tree, so it cannot count blocks that belong to other.
        int n = 0;
        for (AttributeBlock *b = first; b; b = AttrBlock_Next(&tree, b))
            n++;
        return n;
    }
    DocumentTree other;
};

TEST_F(NamesTest, AnnouncedAttributesFillBlocksOf24)
{
    AttrList list;
    // Announcing 30 attributes fixes the layout: a first block of 24 and a second of exactly 6.
    ASSERT_EQ(1, AttrList_Begin(&list, &tree, 30));
    for (int i = 0; i < 30; i++) {
        std::string name = "data-" + std::to_string(i);
        QName q = TestTree_AttributeName(vocab, vocab.html(), name.c_str());
        // Each attribute's value is its own name, which lets the iteration below check the order
        // as well as the count.
        ASSERT_EQ(1, AttrList_Add(&list, &q, name.c_str(), (int32_t)name.size(), 0));
        QName_Release(&q);
    }
    QName extra = TestTree_AttributeName(vocab, vocab.html(), "extra");
    // The 31st attribute is refused, and the counts of 24 and 6 below show that the refusal
    // changed nothing.
    EXPECT_EQ(0, AttrList_Add(&list, &extra, "x", 1, 0)) << "more than announced";
    QName_Release(&extra);
    ASSERT_EQ(24, list.first->count);
    AttributeBlock *second = AttrBlock_Next(&tree, list.first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(6, second->count);
    EXPECT_EQ(6, second->capacity);
    // A further block hangs under the first one as its child in the node heap.
    EXPECT_EQ(list.first, Node_Parent(&tree, second));
    // Attribute 29 lies in the second block at index 29 - 24 = 5.
    EXPECT_EQ("data-29", name_of(second->records[5].name));
    AttrIterator it;
    const AttributeRecord *r;
    const char *v;
    int32_t n, count = 0;
    ASSERT_EQ(1, Attr_IterBegin(&it, &tree, list.first));
    // The iterator must cross the block boundary by itself: after data-23, the last record of the
    // first block, comes data-24.
    while (Attr_IterNext(&it, &r, &v, &n)) {
        EXPECT_EQ("data-" + std::to_string(count), std::string(v, (size_t)n));
        count++;
    }
    Attr_IterEnd(&it);
    EXPECT_EQ(30, count);
    // The list was never attached to an element, so the test has to free it.
    AttrList_Free(&tree, list.first);
}

TEST_F(NamesTest, NameEquality)
{
    QName table = TestTree_ElementName(vocab, vocab.html(), "table");          // static, HTML
    QName custom;
    ASSERT_EQ(1, QName_MakeDynamic(&custom, vocab.unknown(), "My-Tag", 6));     // dynamic, -1
    QName xtable = TestTree_ElementName(vocab, vocab.xhtml(), "table");        // static, XHTML
    // With a text, length_or_id is the text's length; with a null text it is the id to compare.
    // The index names the vocabulary the caller means: 0 matches the HTML name here and 1 the
    // XHTML one.
    struct Case {
        const QName *name;
        const char *text;
        int32_t length_or_id;
        int32_t index;
        int equal;
    } cases[] = {
        {&table, "TABLE", 5, 0, 1},          // caseless vocabulary
        {&table, "table", 5, 1, 0},          // vocabularies disagree
        {&table, "table", 5, -1, 1},         // -1 matches every vocabulary
        {&table, nullptr, HTML_EL_TABLE, 0, 1},
        {&table, nullptr, HTML_EL_TABLE, -1, 0},   // by id: the index must be the name's own
        {&table, nullptr, HTML_EL_TD, 0, 0},
        {&xtable, "TABLE", 5, 1, 0},         // case-sensitive vocabulary
        {&xtable, "table", 5, 1, 1},
        {&custom, "my-tag", 6, 0, 1},        // a name of -1 matches texts of any vocabulary
        {&custom, "my-tag", 6, 7, 1},
        {&custom, nullptr, -1, -1, 0},       // dynamic names have no id
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.equal, QName_Equal(c.name, c.text, c.length_or_id, c.index, 1))
            << (c.text ? c.text : "id") << " " << c.index;
    QName dyn_table;
    ASSERT_EQ(1, QName_MakeDynamic(&dyn_table, vocab.unknown(), "Table", 5));
    EXPECT_EQ(1, QName_EqualQName(&table, &xtable) == 0);   // indexes 0 and 1 disagree
    QName copy;
    // The copy is released below separately from the original, so each QName needs its own
    // release.
    ASSERT_EQ(1, QName_Copy(&copy, &custom));
    EXPECT_EQ(1, QName_EqualQName(&copy, &custom));
    QName upper;   // another atom: the caseless vocabulary still makes it the same name
    ASSERT_EQ(1, QName_MakeDynamic(&upper, vocab.unknown(), "MY-TAG", 6));
    EXPECT_NE(upper.name, custom.name);
    EXPECT_EQ(1, QName_EqualQName(&upper, &custom));
    EXPECT_EQ(0, QName_EqualQName(&upper, &dyn_table));
    QName_Release(&upper);
    QName_Release(&copy);
    QName_Release(&dyn_table);
    QName_Release(&custom);
}

TEST_F(NamesTest, FindingAttributes)
{
    // The three attributes take positions 0, 1 and 2 in one block; the position checks below rely
    // on this order.
    void *e = TestTree_Element(&tree, vocab, tree.heap.root, "input",
                               {{"id", "Main"}, {"class", "a b"}, {"checked", nullptr}});
    AttributeBlock *first = ((ElementNode *)e)->attributes;
    int32_t offset, length;
    // The answer 1 means found. "ID" finds "id" because index 0 is the caseless HTML vocabulary.
    ASSERT_EQ(1, Attr_FindOnElement(&tree, e, "ID", 2, 0, &offset, &length));
    EXPECT_EQ("Main", value(&tree, offset, length));
    ASSERT_EQ(1, Attr_FindOnElement(&tree, e, nullptr, HTML_AT_CHECKED, 0, &offset, &length));
    // Presence and value are separate answers: checked is found, yet its offset is -1 because it
    // was given no value.
    EXPECT_EQ(-1, offset);
    // A lookup by id needs the name's own vocabulary index, so index 1 misses the HTML attribute.
    EXPECT_EQ(0, Attr_FindOnElement(&tree, e, nullptr, HTML_AT_CHECKED, 1, &offset, &length));
    AttributeBlock *block;
    // This finder and Attr_FindQualified answer with the record's position, or -1 for none, so 0
    // here is a hit on the first record.
    EXPECT_EQ(0, Attr_FindNoCase(&tree, first, "ID", 2, &block));
    EXPECT_EQ(first, block);
    // The qualified lookup compares case exactly and needs the namespace to agree: "ID" misses,
    // "id" with an empty URI hits, and "urn:x" misses because id has no namespace.
    EXPECT_EQ(-1, Attr_FindQualified(&tree, first, "", 0, "ID", 2, &offset, &length, &block));
    EXPECT_EQ(0, Attr_FindQualified(&tree, first, "", 0, "id", 2, &offset, &length, &block));
    EXPECT_EQ(-1, Attr_FindQualified(&tree, first, "urn:x", 5, "id", 2, &offset, &length, &block));
    // By class: the id is class 1.
    ASSERT_EQ(1, Attr_FindByClassOnElement(&tree, e, ATTR_CLASS_ID, &offset, &length));
    EXPECT_EQ("Main", value(&tree, offset, length));
    EXPECT_EQ(0, Attr_FindByClassOnElement(&tree, e, ATTR_CLASS_TITLE, &offset, &length));
    // Value flags come with the element's vocabulary.
    uint32_t flags;
    // Attr_Find takes the text's base address from its caller, so the lock has to be held across
    // the call.
    const char *base = Document_LockText(&tree);
    ASSERT_EQ(1, Attr_Find(&tree, first, "id", 2, 0, &offset, &length, e, base, &flags));
    Document_UnlockText(&tree);
    EXPECT_EQ((uint32_t)ATTR_VALUE_ID, flags);
    // Qualified names of a namespace.
    QName lang = TestTree_AttributeName(vocab, vocab.html(), "lang");
    ASSERT_EQ(1, AttrChain_Append(&tree, e, AttrChain_Last(&tree, first), "urn:x", 5, "x", 1,
                                  &lang, "de", 2, ATTR_CLASS_LANG));
    QName_Release(&lang);
    // The head is read from the element again, since the pointer taken before the append may no
    // longer name it.
    first = ((ElementNode *)e)->attributes;
    // The appended attribute follows the three original ones, which makes its position 3.
    EXPECT_EQ(3, Attr_FindQualified(&tree, first, "urn:x", 5, "lang", 4, &offset, &length, &block));
    EXPECT_EQ("de", value(&tree, offset, length));
}

TEST_F(NamesTest, ChainsStayExactAndMergesDropDuplicates)
{
    void *e = TestTree_Element(&tree, vocab, tree.heap.root, "p");
    for (int i = 0; i < 26; i++) {
        std::string name = "a" + std::to_string(i);
        QName q = TestTree_AttributeName(vocab, vocab.html(), name.c_str());
        // The head is read again in each round. It is null in the first one, as the element starts
        // without attributes, and then there is no last block to pass either.
        AttributeBlock *first = ((ElementNode *)e)->attributes;
        ASSERT_EQ(1, AttrChain_Append(&tree, e, first ? AttrChain_Last(&tree, first) : nullptr, nullptr,
                                      0, nullptr, 0, &q, "v", 1, 0));
        QName_Release(&q);
    }
    AttributeBlock *first = ((ElementNode *)e)->attributes;
    // 26 single appends end as 24 + 2. The second block has room for exactly its two records, so
    // appending one by one wastes no capacity.
    EXPECT_EQ(24, first->count);
    EXPECT_EQ(24, first->capacity);
    EXPECT_EQ(2, AttrBlock_Next(&tree, first)->count);
    EXPECT_EQ(2, AttrBlock_Next(&tree, first)->capacity);

    // A chain whose names all exist is freed: the heap and buffer are as before.
    int32_t blocks_before = tree.heap.block_count;
    AttrList dup;
    // Both names are already on the element, a0 in the first block and a25 in the second, so the
    // merge has to search the whole chain.
    ASSERT_EQ(1, AttrList_Begin(&dup, &tree, 2));
    QName a0 = TestTree_AttributeName(vocab, vocab.html(), "a0");
    QName a25 = TestTree_AttributeName(vocab, vocab.html(), "a25");
    ASSERT_EQ(1, AttrList_Add(&dup, &a0, "new", 3, 0));
    ASSERT_EQ(1, AttrList_Add(&dup, &a25, "new", 3, 0));
    // The merge takes over the list: the test does not free it afterwards, and the block count
    // shows that it is gone.
    Element_MergeAttributes(&tree, e, dup.first);
    EXPECT_EQ(blocks_before, tree.heap.block_count);
    EXPECT_EQ(2, blocks(((ElementNode *)e)->attributes));
    // One new name: the chain is kept, its duplicate loses its name.
    QName fresh = TestTree_AttributeName(vocab, vocab.html(), "title");
    // The variable can be used for a new list because the merge above disposed of the old one.
    ASSERT_EQ(1, AttrList_Begin(&dup, &tree, 2));
    ASSERT_EQ(1, AttrList_Add(&dup, &a0, "new", 3, 0));
    ASSERT_EQ(1, AttrList_Add(&dup, &fresh, "t", 1, ATTR_CLASS_TITLE));
    Element_MergeAttributes(&tree, e, dup.first);
    // The kept list becomes a third block as a whole; its title is not packed into the free space
    // of an earlier block.
    EXPECT_EQ(3, blocks(((ElementNode *)e)->attributes));
    int32_t offset, length;
    // The element's own value wins: a0 still reads "v", not the "new" of the merged list.
    ASSERT_EQ(1, Attr_FindOnElement(&tree, e, "a0", 2, 0, &offset, &length));
    EXPECT_EQ("v", value(&tree, offset, length));
    ASSERT_EQ(1, Attr_FindOnElement(&tree, e, "title", 5, 0, &offset, &length));
    EXPECT_EQ("t", value(&tree, offset, length));
    QName_Release(&a0);
    QName_Release(&a25);
    QName_Release(&fresh);
}

TEST_F(NamesTest, CopyingBetweenTrees)
{
    void *e = TestTree_Element(&tree, vocab, tree.heap.root, "my-widget", {{"checked", nullptr}, {"id", "x"}});
    ((ElementNode *)e)->ns = NamespaceDecl_Find(&tree, "urn:w", 5, "w", 1);
    void *out;
    // The document node itself cannot be copied; only nodes below it can.
    EXPECT_EQ(COPY_NOT_POSSIBLE, Node_CopyInto(&other, &tree, tree.heap.root, &out));
    ASSERT_EQ(0, Node_CopyInto(&other, &tree, e, &out));
    ElementNode *copy = (ElementNode *)out;
    // A copy has no place in the target's source text, which -1 stands for.
    EXPECT_EQ(-1, copy->source_position);
    // Namespace records belong to one tree, so the copy must point to a record of other with the
    // same URI, not to the source tree's record.
    EXPECT_NE(((ElementNode *)e)->ns, copy->ns);
    EXPECT_STREQ("urn:w", Atom_Text(copy->ns->uri));
    int32_t offset, length;
    ASSERT_EQ(1, Attr_FindOnElement(&other, copy, "checked", 7, 0, &offset, &length));
    EXPECT_EQ("", value(&other, offset, length)) << "a boolean attribute copies as empty";
    ASSERT_EQ(1, Attr_FindOnElement(&other, copy, "id", 2, 0, &offset, &length));
    EXPECT_EQ("x", value(&other, offset, length));
    EXPECT_TRUE(other.flags & TREE_DYNAMIC_NAMES);
    // Node_CopyInto returns the copy detached, so the caller either attaches it or frees it.
    Node_Free(&other, out);

    // The first four nodes are appended under e, while the processing instruction is only created
    // and stays outside the tree.
    struct Case {
        void *node;
        const NodeKind *kind;
    } cases[] = {
        {Node_AppendSpace(&tree, e, 1), &NodeKinds[KIND_TEXT_NBSP]},
        {Node_AppendHyphen(&tree, e, 2), &NodeKinds[KIND_TEXT_SHY]},
        {Node_AppendComment(&tree, e, "c", 1, 3), &NodeKinds[KIND_COMMENT]},
        {Node_AppendCData(&tree, e, "d", 1, 1, 4), &NodeKinds[KIND_CDATA]},
        {Node_CreatePi(&tree, "t", 1, "data", 4, 5), &NodeKinds[KIND_PI]},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(0, Node_CopyInto(&other, &tree, c.node, &out));
        EXPECT_EQ(c.kind, Node_Kind(out));
        EXPECT_EQ(-1, ((NodeRecord *)out)->source_position);
        Node_Free(&other, out);
    }
    // Freed by hand because it was never appended; the other source nodes go with the tree.
    Node_Free(&tree, cases[4].node);
}

// One record per distinct pair, found again among thousands: no prefix
// differs from an empty one, an empty URI is no URI; a find that runs out
// of memory leaves no record and no index entry behind.
TEST_F(NamesTest, NamespaceDeclarationsOnePerPair)
{
    HeapDebugMoveAll = 0;
    // The body runs again and again with a different allocation failing. It returns false when it
    // was cut short and true once everything succeeded, and it builds its own tree so that no run
    // sees what an earlier one left.
    MemorySweep([&] {
        DocumentTree t;
        if (!Document_Create(&t, nullptr))
            return false;
        int ok = 1;
        for (int i = 0; i < 40 && ok; i++) {
            std::string uri = "urn:m" + std::to_string(i);
            // Counted before each find, not once at the start, because earlier successful finds
            // have already added records.
            int32_t nodes = t.heap.block_count;
            ok = NamespaceDecl_Find(&t, uri.data(), (int32_t)uri.size(), "m", 1) != nullptr;
            if (!ok)
                EXPECT_EQ(nodes, t.heap.block_count);
        }
        // Runs only when all 40 records were made. Finding them again must add no block.
        for (int i = 0; i < 40 && ok; i++) {
            std::string uri = "urn:m" + std::to_string(i);
            int32_t nodes = t.heap.block_count;
            EXPECT_NE(nullptr, NamespaceDecl_Find(&t, uri.data(), (int32_t)uri.size(), "m", 1));
            EXPECT_EQ(nodes, t.heap.block_count) << "found again, nothing made";
        }
        Document_Free(&t);
        return ok != 0;
    });
    // All eight pairs must give different records. A null prefix differs from "", and case counts
    // in both URI and prefix. An empty URI is stored as null, so {"", nullptr} has neither.
    struct Pair {
        const char *uri, *prefix;
    } pairs[] = {{"urn:a", nullptr}, {"urn:a", ""}, {"urn:a", "a"}, {"urn:b", "a"}, {"", "a"}, {"", nullptr},
                 {"URN:A", "a"}, {"urn:a", "A"}};
    std::vector<NamespaceDecl *> made;
    for (const Pair &p : pairs) {
        // Both a null and an empty prefix have length 0; only the pointer tells them apart.
        NamespaceDecl *d = NamespaceDecl_Find(&tree, p.uri, (int32_t)strlen(p.uri), p.prefix,
                                              p.prefix ? (int32_t)strlen(p.prefix) : 0);
        ASSERT_NE(nullptr, d) << p.uri;
        for (NamespaceDecl *other : made)
            EXPECT_NE(other, d) << p.uri << " " << (p.prefix ? p.prefix : "(no prefix)");
        EXPECT_EQ(p.uri[0] == 0, d->uri == nullptr) << p.uri;
        EXPECT_EQ(p.prefix == nullptr, d->prefix == nullptr) << p.uri;
        made.push_back(d);
    }
    // Thousands of further records make the index grow, so the finds below show that the early
    // ones are still reached and keep their addresses.
    for (int i = 0; i < 3000; i++) {
        std::string uri = "urn:n" + std::to_string(i);
        ASSERT_NE(nullptr, NamespaceDecl_Find(&tree, uri.data(), (int32_t)uri.size(), "n", 1));
    }
    for (size_t i = 0; i < made.size(); i++)
        EXPECT_EQ(made[i], NamespaceDecl_Find(&tree, pairs[i].uri, (int32_t)strlen(pairs[i].uri), pairs[i].prefix,
                                              pairs[i].prefix ? (int32_t)strlen(pairs[i].prefix) : 0));
    int32_t records = 0;
    for (void *n = Node_FirstChild(&tree, tree.namespace_list); n; n = Node_Next(&tree, n))
        records++;
    // 3000 + 8 = 3008 records: finding the eight pairs a second time made none.
    EXPECT_EQ(3000 + (int32_t)made.size(), records);
}

// Every allocation inside adding, appending and copying fails once, each
// into a new tree: a failure leaves no node behind in the tree and nothing
// outside it once the tree is freed.
TEST_F(NamesTest, OutOfMemoryLeavesNothingBehind)
{
    HeapDebugMoveAll = 0;
    // The source element lives in the fixture's tree, outside the trees that the sweeps create and
    // free.
    void *source = TestTree_Element(&tree, vocab, tree.heap.root, "x-y", {{"id", "a"}, {"class", "b c"}});
    ((ElementNode *)source)->ns = NamespaceDecl_Find(&tree, "urn:n", 5, "n", 1);
    QName name = TestTree_AttributeName(vocab, vocab.html(), "data-long-name");
    // Long values make the text storage take part in the failures: 26 of them come to 78,000
    // bytes.
    std::string big(3000, 'v');
    // op(tree) -> 1 done, 0 failed; the tree's node count must not change on failure.
    auto in_new_tree = [&](auto op) {
        // op is captured by value because the returned function outlives the parameter of
        // in_new_tree.
        return [&, op] {
            DocumentTree t;
            if (!Document_Create(&t, nullptr))
                return false;
            // The baseline for the failure check. op gets its address so that it can raise it
            // after steps that succeeded and are meant to stay.
            int32_t nodes = t.heap.block_count;
            int ok = op(&t, &nodes);
            if (!ok)
                EXPECT_EQ(nodes, t.heap.block_count);
            Document_Free(&t);
            return ok != 0;
        };
    };
    MemorySweep(in_new_tree([&](DocumentTree *t, int32_t *) {
        AttrList list;
        if (!AttrList_Begin(&list, t, 26))
            return 0;
        for (int i = 0; i < 26; i++) {
            if (!AttrList_Add(&list, &name, big.data(), (int32_t)big.size(), 0)) {
                // A half-filled list belongs to the test, so it is freed before the failure is
                // reported; otherwise the block count would stay above the baseline.
                AttrList_Free(t, list.first);
                return 0;
            }
        }
        AttrList_Free(t, list.first);
        return 1;
    }));
    MemorySweep(in_new_tree([&](DocumentTree *t, int32_t *nodes) {
        QName p = TestTree_ElementName(vocab, vocab.html(), "p");
        void *holder = Node_CreateElement(t, &p, nullptr, -1, 0);
        if (!holder)
            return 0;
        *nodes = t->heap.block_count;
        int ok = 1;
        for (int i = 0; i < 3 && ok; i++) {
            AttributeBlock *first = ((ElementNode *)holder)->attributes;
            ok = AttrChain_Append(t, holder, first ? AttrChain_Last(t, first) : nullptr, "urn:q", 5, "q",
                                  1, &name, big.data(), (int32_t)big.size(), 0);
            // Each successful append moves the baseline, so a later failure is measured against
            // the element as it was just before the failing append.
            if (ok)
                *nodes = t->heap.block_count;
        }
        // The element is in no tree, so freeing the document does not reach its names.
        Element_ReleaseNames(holder, t);
        return ok;
    }));
    MemorySweep(in_new_tree([&](DocumentTree *t, int32_t *) {
        void *out;
        int r = Node_CopyInto(t, &tree, source, &out);
        // -6 is the answer for running out of memory; any other failure code would be an error
        // here.
        EXPECT_TRUE(r == 0 || r == -6);
        if (r == 0)
            Element_ReleaseNames(out, t);   // the copy is in no tree
        return r == 0 ? 1 : 0;
    }));
    // The sweeps above share this name, so it is released only after the last of them.
    QName_Release(&name);
}

}  // namespace
