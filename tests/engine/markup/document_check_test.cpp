// document_check_test.cpp: the document checker over trees the HTML builder
// makes: every rule holds after each builder step; each corrupted link,
// name or index entry is found and named with its node; the debug switch
// catches a corruption at the next tree edit.
#include <functional>
#include <string>
#include <utility>

#include "engine/markup/attr_index.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/tree_edits.h"
#include "support/core_host.h"
#include "support/html_page_view.h"

namespace {

// A page with ids, class tokens shared between elements, text, a comment
// and an SVG element (a namespace record).
const char kPage[] = "<!DOCTYPE html><title>t</title><div id=a class=x><p id=b>one</p>two<!--c-->"
                     "<span class='x z'>three</span></div><svg><circle r=1 /></svg>";

// Parses a small page with the HTML builder and runs Document_Check over the tree, which answers 1
// for a sound tree, or 0 with a fault that holds the broken rule and its node. The helpers find
// nodes by name or text, and set() breaks one field and remembers how to restore it. Two tests
// call the checker directly; the other two let the checked insert and remove calls run it, steered
// by global switches. Those globals outlive a test, so TearDown resets them. A tree corrupted in
// the test's own process is put back before the test ends.
class DocumentCheckTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        pages.Start(&ctx);
    }
    void TearDown() override
    {
        // The switches are reset before pages.Stop, so that the pages are taken down under the
        // default checks. The first fault stays until it is cleared, so one left here would be
        // read by the next test.
        DocumentChecks = CHECKS_DEFAULT;
        CheckFaultsKept = 0;
        DocumentFirstFault = DocumentFault{nullptr, nullptr};
        pages.Stop();
        CoreTest::TearDown();
    }
    HtmlPages pages;
};

// Gives direct access to the parent, prev and next links, so that a test can break a link without
// going through a tree edit.
NodeHeader *links(DocumentTree *tree, void *node) { return NodeHeap_Header(&tree->heap, node); }

// The first node in document order that the test accepts.
void *find(DocumentTree *tree, const std::function<bool(void *)> &want)
{
    NodeWalkCursor c;
    if (!NodeHeap_StartCursor(&tree->heap, tree->heap.root, &c))
        return nullptr;
    for (;;) {
        void *n;
        int enter;
        NodeHeap_WalkNext(&c, &tree->heap, &n, &enter);
        // The walk reports nodes on entering and on leaving; testing only on entering offers a
        // node once. A null node marks the end of the walk and is returned as "not found".
        if (!n || (enter && want(n)))
            return n;
    }
}

void *element(DocumentTree *tree, const char *name)
{
    return find(tree, [&](void *n) {
        if (!Node_IsElement(n))
            return false;
        NameText t;
        QName *q = &((ElementNode *)n)->name;
        // The characters are compared before QName_EndText closes what QName_Text opened. The
        // comparison is exact, so the caller must write the name in the case the tree holds.
        bool same = QName_Text(q, 1, &t) && std::string(t.text, (size_t)t.length) == name;
        QName_EndText(q, 1);
        return same;
    });
}

void *text(DocumentTree *tree, const std::string &wanted)
{
    return find(tree, [&](void *n) {
        if (Node_Type(n) != NODE_TEXT)
            return false;
        const TextNode *t = (const TextNode *)n;
        // A text node holds an offset and a length into the tree's shared text, so the text is
        // locked while the bytes are copied and compared.
        const char *base = Document_LockText(tree);
        bool same = std::string(base + t->offset, (size_t)t->length) == wanted;
        Document_UnlockText(tree);
        return same;
    });
}

// A sound tree leaves the rule null, from which no std::string may be built.
std::string describe(const DocumentFault &f)
{
    return std::string(f.rule ? f.rule : "(no fault)");
}

// One corruption: it changes the tree, says which node the checker must
// name, and gives the undo that puts the tree back.
struct Corruption {
    // The node the checker should name, which need not be the one whose field is changed: the loop
    // case writes the span's next link but expects the div, whose children loop.
    const void *node;
    std::function<void()> undo;
};

// The old value is read before the write and kept in the undo together with the field's address,
// so the field must not move until the undo has run. T is deduced from both the field and the
// value, which is why some callers cast the value.
template <typename T>
Corruption set(const void *node, T *field, T value)
{
    T old = *field;
    *field = value;
    return {node, [field, old] { *field = old; }};
}

TEST_F(DocumentCheckTest, EveryRuleHoldsAfterEachBuilderStep)
{
    int steps = 0;
    pages.after_step = [&](PageDocument *pd) {
        DocumentFault fault;
        EXPECT_EQ(1, Document_Check(&pd->tree, &fault)) << describe(fault) << " after step " << steps;
        steps++;
    };
    std::string page = kPage;
    // The two seeds cut the page into pieces differently, so the builder stops at different places
    // in the same markup.
    for (uint32_t seed : {1u, 2u}) {
        PageDocument *pd = pages.Parse(page, Cuts_Random(page.size(), seed), 10, CHARSET_UTF8);
        ASSERT_NE(nullptr, pd);
        DocumentFault fault;
        EXPECT_EQ(1, Document_Check(&pd->tree, &fault)) << describe(fault);
        EXPECT_EQ(nullptr, fault.rule);
    }
    // Without this the test could pass with the hook hardly ever called. The count runs on over
    // both parses.
    EXPECT_GT(steps, 4);
}

TEST_F(DocumentCheckTest, EachCorruptionIsFoundAndNamedWithItsNode)
{
    PageDocument *pd = pages.Parse(kPage, {}, 10, CHARSET_UTF8);
    ASSERT_NE(nullptr, pd);
    DocumentTree *tree = &pd->tree;
    // The nodes are looked up while the tree is still sound, because the search follows the same
    // links that the cases break.
    void *div = element(tree, "div"), *p = element(tree, "p"), *span = element(tree, "span");
    void *svg = element(tree, "svg"), *one = text(tree, "one"), *two = text(tree, "two");
    void *comment = find(tree, [](void *n) { return Node_Type(n) == NODE_COMMENT; });
    ASSERT_TRUE(div && p && span && svg && one && two && comment);
    ASSERT_NE(nullptr, ((ElementNode *)svg)->ns) << "svg has its namespace record";
    IndexValue *id_a = AttrIndex_LookupExact(tree, 0, "a", 1);
    IndexValue *class_x = AttrIndex_LookupExact(tree, 1, "x", 1);
    ASSERT_TRUE(id_a && class_x);
    // The index is built of nodes too: a value's parent is its group and its children are its
    // entries. Class x is on the div and the span, so its value has two entries in that order.
    IndexGroup *group_x = (IndexGroup *)Node_Parent(tree, class_x);
    IndexEntry *first_x = (IndexEntry *)Node_FirstChild(tree, class_x);
    IndexEntry *last_x = (IndexEntry *)Node_LastChild(tree, class_x);
    ASSERT_EQ(div, first_x->element);
    ASSERT_EQ(span, last_x->element);
    AttributeBlock *div_block = ((ElementNode *)div)->attributes;
    AttributeBlock *span_block = ((ElementNode *)span)->attributes;
    // Its type is a valid one, but the record is not among the engine's own kinds, so the checker
    // cannot accept the node by its type alone.
    static const NodeKind stray_kind = {NODE_TEXT, 0};

    // The corruptions are lambdas so that one is made at a time, inside the loop. The values are
    // chosen just past a limit: a record number equal to the block's count is one too many, since
    // numbers start at 0, and a value offset equal to text_used starts where the used text ends.
    struct Case {
        const char *rule;
        std::function<Corruption()> corrupt;
    } cases[] = {
        {"a child's parent link is not its parent", [&] { return set(p, &links(tree, p)->parent, span); }},
        {"a child's prev link is not the sibling before it", [&] { return set(two, &links(tree, two)->prev, two); }},
        {"the first child's prev link is not the last child", [&] { return set(p, &links(tree, p)->prev, p); }},
        {"the children of a node loop", [&] { return set(div, &links(tree, span)->next, p); }},
        {"a node's kind is not one of the node kinds",
         [&] { return set(comment, &((NodeRecord *)comment)->kind, &stray_kind); }},
        {"a text range lies outside the used text",
         [&] { return set(one, &((TextNode *)one)->length, tree->text_used + 1); }},
        {"an element has no name in a vocabulary",
         [&] { return set(span, &((ElementNode *)span)->name.vocabulary, (const VocabularyRecord *)nullptr); }},
        {"an element's namespace record is not one of the tree's declarations",
         [&] { return set(svg, &((ElementNode *)svg)->ns, (NamespaceDecl *)two); }},
        {"an attribute's value lies outside the used text",
         [&] { return set(div, &div_block->records[0].value_offset, tree->text_used); }},
        {"an attribute block holds more records than its room",
         [&] { return set(div, &div_block->count, div_block->capacity + 1); }},
        {"an index value's count is not its number of entries", [&] { return set(id_a, &id_a->count, 2u); }},
        {"an index group's count is not the sum of its values' counts",
         [&] { return set(group_x, &group_x->count, group_x->count + 1); }},
        {"an index value is not found in its exact table",
         [&] { return set(class_x, &class_x->hash, class_x->hash ^ 1); }},
        {"an index entry's record lies beyond its block",
         [&] { return set(first_x, &first_x->record, (int16_t)div_block->count); }},
        {"an index entry's block is not one of its element's blocks",
         [&] { return set(first_x, &first_x->block, span_block); }},
        {"an index entry's class is not in its block's mask",
         [&] { return set(last_x, &span_block->mask, span_block->mask & ~(uint32_t)ATTR_CLASS_CLASS); }},
        {"index entries are out of document order", [&] {
             // Element, block and record number are exchanged together, so that both entries still
             // fit their elements and only their order is wrong. Moving the element alone would
             // break the rule about an entry's block instead.
             Corruption a = set(last_x, &last_x->element, (void *)div);
             Corruption b = set(last_x, &last_x->block, div_block);
             Corruption c = set(last_x, &first_x->element, (void *)span);
             Corruption d = set(last_x, &first_x->block, span_block);
             // A record number counts within its block. The div has two attributes and the span
             // one, so a number carried over from the div could lie beyond the span's block.
             std::swap(first_x->record, last_x->record);
             return Corruption{last_x, [=] {
                                   d.undo(), c.undo(), b.undo(), a.undo();
                                   std::swap(first_x->record, last_x->record);
                               }};
         }},
        {"an index table holds records its list does not",
         [&] { return set(tree->token_list, &tree->token_exact.count, tree->token_exact.count + 1); }},
    };
    for (const Case &c : cases) {
        DocumentFault fault;
        // Checking before each corruption shows that the case before left nothing broken behind.
        ASSERT_EQ(1, Document_Check(tree, &fault)) << describe(fault) << " before: " << c.rule;
        Corruption broken = c.corrupt();
        // From here to the undo the checks are EXPECT and not ASSERT: an early return would leave
        // the corrupted tree for TearDown to take down.
        EXPECT_EQ(0, Document_Check(tree, &fault)) << c.rule;
        EXPECT_EQ(std::string(c.rule), describe(fault));
        EXPECT_EQ(broken.node, fault.node) << c.rule;
        broken.undo();
        EXPECT_EQ(1, Document_Check(tree, &fault)) << describe(fault) << " after undoing: " << c.rule;
    }
}

TEST_F(DocumentCheckTest, TheSwitchCatchesACorruptLinkAtTheNextTreeEdit)
{
    PageDocument *pd = pages.Parse(kPage, {}, 10, CHARSET_UTF8);
    ASSERT_NE(nullptr, pd);
    DocumentTree *tree = &pd->tree;
    void *div = element(tree, "div"), *p = element(tree, "p");
    void *node = PageDoc_CreateTextNode(pd, "new", 3);
    ASSERT_TRUE(div && p && node);

    DocumentChecks = CHECKS_EVERY_STEP;
    CheckFaultsKept = 1;   // to read the fault instead of stopping
    // A sound tree must pass through an insert and a remove without a fault; otherwise the fault
    // expected below would prove nothing. The remove also frees the node to be inserted again.
    ASSERT_EQ(0, PageDoc_CheckedInsert(pd, div, nullptr, node, node));
    EXPECT_EQ(nullptr, DocumentFirstFault.rule) << describe(DocumentFirstFault);
    ASSERT_EQ(0, PageDoc_CheckedRemove(pd, div, node, node));
    EXPECT_EQ(nullptr, DocumentFirstFault.rule) << describe(DocumentFirstFault);

    // The broken link belongs to p, while the edit inserts another node under the div. The fault
    // is found all the same, and the insert still reports success.
    Corruption broken = set(p, &links(tree, p)->parent, (void *)nullptr);
    ASSERT_EQ(0, PageDoc_CheckedInsert(pd, div, nullptr, node, node));
    EXPECT_EQ(std::string("a child's parent link is not its parent"), describe(DocumentFirstFault));
    EXPECT_EQ(p, DocumentFirstFault.node);
    broken.undo();
    DocumentChecks = CHECKS_OFF;
    DocumentFault fault;
    EXPECT_EQ(1, Document_Check(tree, &fault)) << describe(fault);
    EXPECT_EQ(std::string("a child's parent link is not its parent"), describe(DocumentFirstFault))
        << "the first fault is kept until the test clears it";
}

// The build the tests run in has the checks on as it starts, paced: edits
// on a corrupt tree stop the program within a round of the pace, naming
// the rule.
#if QV_CHECKS
TEST_F(DocumentCheckTest, ByDefaultACorruptLinkStopsTheProgramNamingTheRule)
{
    // In this style the child process runs the test again from its start, so it parses a page of
    // its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PageDocument *pd = pages.Parse(kPage, {}, 10, CHARSET_UTF8);
    ASSERT_NE(nullptr, pd);
    DocumentTree *tree = &pd->tree;
    void *div = element(tree, "div"), *p = element(tree, "p");
    void *node = PageDoc_CreateTextNode(pd, "new", 3);
    ASSERT_TRUE(div && p && node);
    ASSERT_EQ(CHECKS_PACED, DocumentChecks);
    // The statement runs in the child process alone, so the parent's tree stays whole and the
    // corruption needs no undo. The number of rounds follows the heap's block count, so that the
    // paced checks have time to come round to p.
    EXPECT_DEATH(
        {
            set(p, &links(tree, p)->parent, (void *)nullptr);
            for (int64_t i = 0; i <= tree->heap.block_count; i++) {
                (void)PageDoc_CheckedInsert(pd, div, nullptr, node, node);
                (void)PageDoc_CheckedRemove(pd, div, node, node);
            }
        },
        "document check failed: a child's parent link is not its parent");
}
#endif

}  // namespace
