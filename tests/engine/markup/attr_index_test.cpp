// attr_index_test.cpp: the id/name and class indexes: document order, tokens,
// groups of case variants, scopes, decoded values, and a random run against a map.
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/growth_check.h"
#include "support/markup_trees.h"

namespace {

class AttrIndexTest : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        TextDecoder_InitHtml(&decoder);
        body = TestTree_Element(&tree, vocab, tree.heap.root, "body");
    }
    void *add(void *parent, const char *name, AttrPairs attributes, void *before = nullptr)
    {
        void *e = TestTree_Element(&tree, vocab, nullptr, name, attributes);
        NodeHeap_InsertBefore(&tree.heap, parent, before, e);
        EXPECT_EQ(1, AttrIndex_Add(&tree, &decoder, e, 0xffff));
        return e;
    }
    // Elements found under a value (exact) or its group (folded), in order.
    std::vector<void *> found(const char *value, int token_index, int exact, void *scope = nullptr,
                              int32_t relation = SCOPE_ANY, uint32_t classes = 7, uint32_t secondary = 0)
    {
        int32_t n = (int32_t)strlen(value);
        void *node = exact ? (void *)AttrIndex_LookupExact(&tree, token_index, value, n)
                           : (void *)AttrIndex_LookupFolded(&tree, token_index, value, n);
        std::vector<void *> out;
        IndexEntry *e = nullptr;
        void *element;
        while ((e = AttrIndex_FindNext(&tree, node, exact, e, scope, relation, classes, secondary, &element)))
            out.push_back(element);
        return out;
    }
    TextDecoder decoder;
    void *body;
};

TEST_F(AttrIndexTest, EntriesFollowDocumentOrder)
{
    void *second = add(body, "p", {{"id", "x"}});
    void *first = add(body, "div", {{"id", "x"}}, second);   // indexed later, earlier in the document
    EXPECT_EQ((std::vector<void *>{first, second}), found("x", 0, 1));
    void *inner = add(first, "span", {{"name", "x"}, {"id", "x"}});
    EXPECT_EQ((std::vector<void *>{first, inner, inner, second}), found("x", 0, 1));
    EXPECT_EQ((std::vector<void *>{inner}), found("x", 0, 1, nullptr, SCOPE_ANY, ATTR_CLASS_NAME));
    // Secondary bits: 3 for ids of form controls, 1 for other ids and names on a.
    void *input = add(body, "input", {{"id", "x"}});
    EXPECT_EQ((std::vector<void *>{input}), found("x", 0, 1, nullptr, SCOPE_ANY, 1, 2));
}

TEST_F(AttrIndexTest, ClassTokens)
{
    void *two = add(body, "p", {{"class", " a  b "}});
    AttributeBlock *block = ((ElementNode *)two)->attributes;
    EXPECT_TRUE(block->mask & ATTR_MASK_SEVERAL_TOKENS);
    void *one = add(body, "p", {{"class", " a "}});
    EXPECT_FALSE(((ElementNode *)one)->attributes->mask & ATTR_MASK_SEVERAL_TOKENS);
    EXPECT_EQ((std::vector<void *>{two, one}), found("a", 1, 1));
    EXPECT_EQ((std::vector<void *>{two}), found("b", 1, 1));
    EXPECT_TRUE(found(" a ", 1, 1).empty());
    EXPECT_TRUE(found("a", 0, 1).empty()) << "classes are not in the single-value index";
    ASSERT_EQ(1, AttrIndex_Remove(&tree, &decoder, two, 0xffff));
    EXPECT_FALSE(block->mask & ATTR_MASK_SEVERAL_TOKENS);
    EXPECT_EQ((std::vector<void *>{one}), found("a", 1, 1));
    EXPECT_EQ(nullptr, AttrIndex_LookupExact(&tree, 1, "b", 1));
    EXPECT_EQ(nullptr, AttrIndex_LookupFolded(&tree, 1, "B", 1));
}

TEST_F(AttrIndexTest, CaseVariantsShareAGroupAndEmptyValuesGo)
{
    void *lower = add(body, "p", {{"id", "x"}});
    void *upper = add(body, "p", {{"id", "X"}});
    IndexGroup *group = AttrIndex_LookupFolded(&tree, 0, "x", 1);
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(group, AttrIndex_LookupFolded(&tree, 0, "X", 1));
    EXPECT_EQ(2u, group->count);
    EXPECT_EQ((std::vector<void *>{lower, upper}), found("X", 0, 0));
    EXPECT_EQ((std::vector<void *>{upper}), found("X", 0, 1));
    ASSERT_EQ(1, AttrIndex_Remove(&tree, &decoder, upper, 0xffff));
    EXPECT_EQ(nullptr, AttrIndex_LookupExact(&tree, 0, "X", 1));
    EXPECT_EQ(group, AttrIndex_LookupFolded(&tree, 0, "X", 1));
    ASSERT_EQ(1, AttrIndex_Remove(&tree, &decoder, lower, 0xffff));
    EXPECT_EQ(nullptr, AttrIndex_LookupFolded(&tree, 0, "x", 1));
    EXPECT_EQ(nullptr, Node_FirstChild(&tree, tree.value_list));
    ASSERT_EQ(1, AttrIndex_Remove(&tree, &decoder, lower, 0xffff)) << "removing what is not there";
}

TEST_F(AttrIndexTest, ScopesAndDecodedValues)
{
    void *outer = add(body, "div", {{"class", "k"}});
    void *sibling = add(body, "p", {{"class", "k"}});
    void *middle = add(body, "div", {{"class", "k"}});
    void *scope = add(middle, "p", {{"class", "k"}});
    void *child = add(scope, "b", {{"class", "k"}});
    EXPECT_EQ((std::vector<void *>{middle}), found("k", 1, 1, scope, SCOPE_ANCESTOR));
    EXPECT_EQ((std::vector<void *>{middle, scope}), found("k", 1, 1, scope, SCOPE_ANCESTOR | SCOPE_SELF));
    EXPECT_EQ((std::vector<void *>{child}), found("k", 1, 1, scope, SCOPE_DESCENDANT));
    EXPECT_EQ((std::vector<void *>{outer, sibling}), found("k", 1, 1, middle, SCOPE_PRECEDING_SIBLING));
    void *coded = add(body, "p", {{"id", "a&amp;b&#x41;"}});
    EXPECT_EQ((std::vector<void *>{coded}), found("a&bA", 0, 1));
    EXPECT_TRUE(found("a&amp;b&#x41;", 0, 1).empty());
}

// Random adds and removes against a map of value -> elements in document order.
TEST_F(AttrIndexTest, RandomRunAgreesWithAMap)
{
    HeapDebugMoveAll = 0;
    std::mt19937 random(119);
    const char *values[] = {"a", "A", "b", "c", "C", "d", "e"};
    std::vector<void *> elements;   // document order
    std::map<void *, std::string> ids, classes;
    std::set<void *> indexed;
    for (int i = 0; i < 60; i++) {
        std::string id = values[random() % 7];
        std::string cls = std::string(values[random() % 7]) + " " + values[random() % 7];
        void *e = TestTree_Element(&tree, vocab, body, "span", {{"id", id.c_str()}, {"class", cls.c_str()}});
        elements.push_back(e);
        ids[e] = id;
        classes[e] = cls;
    }
    for (int step = 0; step < 400; step++) {
        void *e = elements[random() % elements.size()];
        if (indexed.count(e)) {
            ASSERT_EQ(1, AttrIndex_Remove(&tree, &decoder, e, 0xffff));
            indexed.erase(e);
        } else {
            ASSERT_EQ(1, AttrIndex_Add(&tree, &decoder, e, 0xffff));
            indexed.insert(e);
        }
        for (const char *v : values) {
            std::vector<void *> by_id, by_class, by_id_folded;
            for (void *x : elements) {
                if (!indexed.count(x))
                    continue;
                if (ids[x] == v)
                    by_id.push_back(x);
                if (Str_EqualNoCase(ids[x].data(), (int32_t)ids[x].size(), v, 1))
                    by_id_folded.push_back(x);
                std::string c = classes[x];
                if (c.substr(0, 1) == v || c.substr(2, 1) == v)
                    by_class.push_back(x);
            }
            ASSERT_EQ(by_id, found(v, 0, 1)) << v;
            ASSERT_EQ(by_class, found(v, 1, 1)) << v;
            // Folded: the group's value nodes in turn, each in document order.
            std::vector<void *> folded = found(v, 0, 0);
            ASSERT_EQ(by_id_folded.size(), folded.size()) << v;
            ASSERT_EQ(std::set<void *>(by_id_folded.begin(), by_id_folded.end()),
                      std::set<void *>(folded.begin(), folded.end()));
            if (by_id_folded.empty())
                ASSERT_EQ(nullptr, AttrIndex_LookupFolded(&tree, 0, v, 1));
            if (by_id.empty())
                ASSERT_EQ(nullptr, AttrIndex_LookupExact(&tree, 0, v, 1));
        }
    }
}

// Enough values that the tables grow many times over, with case variants
// sharing groups: every value finds its elements in document order while
// the tables grow, while elements go, and nothing is left at the end.
TEST_F(AttrIndexTest, GrowingTablesKeepTheOrderOfResults)
{
    HeapDebugMoveAll = 0;
    std::mt19937 random(64);
    std::vector<void *> order;   // document order
    std::map<void *, std::string> ids;
    for (int i = 0; i < 600; i++) {
        std::string id = (random() % 2 ? "v" : "V") + std::to_string(random() % 250);
        size_t at = order.empty() ? 0 : random() % (order.size() + 1);
        void *before = at < order.size() ? order[at] : nullptr;
        void *e = add(body, "span", {{"id", id.c_str()}, {"class", ("c" + id).c_str()}}, before);
        order.insert(order.begin() + (long)at, e);
        ids[e] = id;
    }
    auto check = [&] {
        std::map<std::string, std::vector<void *>> by_id, by_folded;
        for (void *e : order) {
            if (!ids.count(e))
                continue;
            by_id[ids[e]].push_back(e);
            std::string folded = ids[e];
            folded[0] = 'v';
            by_folded[folded].push_back(e);
        }
        for (const auto &v : by_id) {
            ASSERT_EQ(v.second, found(v.first.c_str(), 0, 1)) << v.first;
            ASSERT_EQ(v.second, found(("c" + v.first).c_str(), 1, 1)) << v.first;
        }
        for (const auto &v : by_folded) {
            std::vector<void *> got = found(v.first.c_str(), 0, 0);
            ASSERT_EQ(std::set<void *>(v.second.begin(), v.second.end()), std::set<void *>(got.begin(), got.end()))
                << v.first;
            ASSERT_EQ(v.second.size(), got.size()) << v.first;
        }
    };
    check();
    for (size_t i = 0; i < order.size(); i += 2) {
        ASSERT_EQ(1, AttrIndex_Remove(&tree, &decoder, order[i], 0xffff));
        ids.erase(order[i]);
    }
    check();
    for (size_t i = 1; i < order.size(); i += 2)
        ASSERT_EQ(1, AttrIndex_Remove(&tree, &decoder, order[i], 0xffff));
    EXPECT_EQ(0u, tree.value_exact.count + tree.value_folded.count + tree.token_exact.count + tree.token_folded.count);
    EXPECT_EQ(nullptr, Node_FirstChild(&tree, tree.value_list));
}

// Sequences of edits on random trees, after each of which every value's
// list must equal a walk of the document in order collecting the indexed
// elements that carry the value (once per record that carries it).
struct EditSequence {
    const char *name;
    uint32_t seed;
    int elements;        // elements of the random tree
    int steps;
    int add_percent;     // index an element that is not indexed
    int readd_percent;   // remove and index again in place (an attribute changed)
    int move_percent;    // take an indexed element out, move it, index it again
};

void PrintTo(const EditSequence &c, std::ostream *os) { *os << c.name; }

class AttrIndexOrderTest : public AttrIndexTest, public ::testing::WithParamInterface<EditSequence> {};

TEST_P(AttrIndexOrderTest, ListsFollowADocumentWalk)
{
    const EditSequence &c = GetParam();
    HeapDebugMoveAll = 0;
    std::mt19937 random(c.seed);
    const char *values[] = {"a", "b", "c", "A"};
    std::vector<void *> elements{body};
    std::map<void *, std::pair<std::string, std::string>> id_and_name;
    std::map<void *, std::string> classes;
    std::set<void *> indexed;
    for (int i = 0; i < c.elements; i++) {
        void *parent = elements[random() % elements.size()];
        std::string id = values[random() % 4], name = values[random() % 4];
        std::string cls = std::string(values[random() % 4]) + " " + values[random() % 4];
        // Without a few attributes some elements carry nothing indexed.
        int bare = random() % 5 == 0;
        void *e = bare ? TestTree_Element(&tree, vocab, nullptr, "span")
                       : TestTree_Element(&tree, vocab, nullptr, "a",
                                          {{"id", id.c_str()}, {"name", name.c_str()}, {"class", cls.c_str()}});
        void *before = Node_FirstChild(&tree, parent) && random() % 2 ? Node_FirstChild(&tree, parent) : nullptr;
        NodeHeap_InsertBefore(&tree.heap, parent, before, e);
        elements.push_back(e);
        if (!bare) {
            id_and_name[e] = {id, name};
            classes[e] = cls;
        }
    }
    auto expected = [&](const std::string &v, int token_index) {
        std::vector<void *> out;
        NodeWalkCursor cursor;
        NodeHeap_StartCursor(&tree.heap, nullptr, &cursor);
        void *n;
        int direction;
        while (NodeHeap_WalkNext(&cursor, &tree.heap, &n, &direction), n) {
            if (direction != 1 || !indexed.count(n) || !id_and_name.count(n))
                continue;
            if (token_index) {
                std::string cls = classes[n];
                if (cls.substr(0, 1) == v || cls.substr(2, 1) == v)
                    out.push_back(n);
            } else {
                if (id_and_name[n].first == v)
                    out.push_back(n);
                if (id_and_name[n].second == v)
                    out.push_back(n);
            }
        }
        return out;
    };
    for (int step = 0; step < c.steps; step++) {
        void *e = elements[1 + random() % (elements.size() - 1)];
        int roll = (int)(random() % 100);
        if (!indexed.count(e)) {
            if (roll < c.add_percent) {
                ASSERT_EQ(1, AttrIndex_Add(&tree, &decoder, e, 0xffff));
                indexed.insert(e);
            }
        } else if (roll < c.readd_percent) {
            ASSERT_EQ(1, AttrIndex_Remove(&tree, &decoder, e, 0xffff));
            ASSERT_EQ(1, AttrIndex_Add(&tree, &decoder, e, 0xffff));
        } else if (roll < c.readd_percent + c.move_percent) {
            // Its subtree goes with it: its indexed descendants are taken out too.
            std::vector<void *> inside;
            for (void *x : indexed)
                for (void *a = x; a; a = Node_Parent(&tree, a))
                    if (a == e) {
                        inside.push_back(x);
                        break;
                    }
            for (void *x : inside)
                ASSERT_EQ(1, AttrIndex_Remove(&tree, &decoder, x, 0xffff));
            void *target;
            int inside_e;
            do {
                target = elements[random() % elements.size()];
                inside_e = 0;
                for (void *a = target; a; a = Node_Parent(&tree, a))
                    inside_e |= a == e;
            } while (inside_e);
            void *first = Node_FirstChild(&tree, target);
            NodeHeap_InsertBefore(&tree.heap, target, first && random() % 2 ? first : nullptr, e);
            for (void *x : inside)
                ASSERT_EQ(1, AttrIndex_Add(&tree, &decoder, x, 0xffff));
        } else {
            ASSERT_EQ(1, AttrIndex_Remove(&tree, &decoder, e, 0xffff));
            indexed.erase(e);
        }
        for (const char *v : values) {
            ASSERT_EQ(expected(v, 0), found(v, 0, 1)) << c.name << " step " << step << " id/name " << v;
            ASSERT_EQ(expected(v, 1), found(v, 1, 1)) << c.name << " step " << step << " class " << v;
        }
        ASSERT_EQ(nullptr, AttrIndex_CheckEntryTable(&tree)) << c.name << " step " << step;
        ASSERT_EQ(1, Document_Check(&tree)) << c.name << " step " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, AttrIndexOrderTest,
    ::testing::Values(EditSequence{"adds", 3, 80, 120, 100, 0, 0},
                      EditSequence{"adds_and_removes", 5, 80, 400, 60, 0, 0},
                      EditSequence{"readds", 7, 80, 400, 70, 60, 0},
                      EditSequence{"moves", 11, 60, 300, 80, 20, 40},
                      EditSequence{"deep_and_sparse", 13, 200, 300, 15, 40, 20},
                      EditSequence{"everything", 17, 120, 600, 50, 30, 30}),
    [](const ::testing::TestParamInfo<EditSequence> &info) { return std::string(info.param.name); });

// Scaling tests run on a larger heap (growth_check.h).
class AttrIndexScalingTest : public AttrIndexTest {
protected:
    TestHostOptions Options() override { return Growth_HostOptions(); }
};

// A page of 8 times as many elements with ids and classes is indexed and
// looked up in about 8 times the time (the fixed 89 buckets made it 64).
TEST_F(AttrIndexScalingTest, IndexingAndLookupCostLinearTime)
{
    std::string report;
    EXPECT_TRUE(Growth_IsLinear(
        [&](int64_t n) {
            DocumentTree page;
            ASSERT_EQ(1, Document_Create(&page, nullptr));
            void *root = TestTree_Element(&page, vocab, page.heap.root, "body");
            std::vector<std::string> names;
            for (int64_t i = 0; i < n; i++)
                names.push_back("e" + std::to_string(i));
            for (int64_t i = 0; i < n; i++) {
                std::string cls = "c" + names[i] + " shared";
                void *e = TestTree_Element(&page, vocab, root, "p", {{"id", names[i].c_str()}, {"class", cls.c_str()}});
                ASSERT_EQ(1, AttrIndex_Add(&page, &decoder, e, 0xffff));
            }
            for (int64_t i = 0; i < n; i++) {
                IndexValue *v = AttrIndex_LookupExact(&page, 0, names[i].data(), (int32_t)names[i].size());
                ASSERT_NE(nullptr, v);
                ASSERT_EQ(1u, v->count);
            }
            Document_Free(&page);
        },
        2500, &report))
        << report;
}

// Elements nested one in another, each with a class every element shares
// and one every other element has, are indexed in about 8 times the time
// at 8 times the depth: placing each entry in document order compares the
// new element with the last one indexed, its parent or grandparent, which
// once walked both to the root.
TEST_F(AttrIndexScalingTest, NestedElementsIndexInLinearTime)
{
    std::string report;
    EXPECT_TRUE(Growth_IsLinear(
        [&](int64_t n) {
            DocumentTree page;
            ASSERT_EQ(1, Document_Create(&page, nullptr));
            void *parent = TestTree_Element(&page, vocab, page.heap.root, "body");
            for (int64_t i = 0; i < n; i++) {
                parent = TestTree_Element(&page, vocab, parent, "div", {{"class", i % 2 ? "all odd" : "all"}});
                ASSERT_EQ(1, AttrIndex_Add(&page, &decoder, parent, 0xffff));
            }
            IndexValue *all = AttrIndex_LookupExact(&page, 1, "all", 3);
            ASSERT_NE(nullptr, all);
            ASSERT_EQ((uint32_t)n, all->count);
            Document_Free(&page);
        },
        1000, &report))
        << report;
}

// Blocks sharing a class, each indexed again in turn (what an attribute
// added to each of them does: its block is replaced and its entries go and
// come back), cost about 8 times as much at 8 times the blocks; placing
// each entry again walked the list comparing document positions, cubic.
TEST_F(AttrIndexScalingTest, ReindexingSiblingsSharingAClassCostsLinearTime)
{
    std::string report;
    EXPECT_TRUE(Growth_IsLinear(
        [&](int64_t n) {
            DocumentTree page;
            ASSERT_EQ(1, Document_Create(&page, nullptr));
            void *root = TestTree_Element(&page, vocab, page.heap.root, "body");
            std::vector<void *> blocks;
            for (int64_t i = 0; i < n; i++) {
                blocks.push_back(TestTree_Element(&page, vocab, root, "div", {{"class", "shared block"}}));
                ASSERT_EQ(1, AttrIndex_Add(&page, &decoder, blocks.back(), 0xffff));
            }
            for (void *b : blocks) {
                ASSERT_EQ(1, AttrIndex_Remove(&page, &decoder, b, 0xffff));
                ASSERT_EQ(1, AttrIndex_Add(&page, &decoder, b, 0xffff));
            }
            IndexValue *shared = AttrIndex_LookupExact(&page, 1, "shared", 6);
            ASSERT_NE(nullptr, shared);
            ASSERT_EQ(blocks.front(), ((IndexEntry *)Node_FirstChild(&page, shared))->element);
            ASSERT_EQ(blocks.back(), ((IndexEntry *)Node_LastChild(&page, shared))->element);
            Document_Free(&page);
        },
        1000, &report))
        << report;
}

// Siblings sharing a class each inserted before the first one (a list built
// from its end) are indexed in linear time: the new entry goes beside its
// next sibling's.
TEST_F(AttrIndexScalingTest, PrependingSiblingsCostsLinearTime)
{
    std::string report;
    EXPECT_TRUE(Growth_IsLinear(
        [&](int64_t n) {
            DocumentTree page;
            ASSERT_EQ(1, Document_Create(&page, nullptr));
            void *root = TestTree_Element(&page, vocab, page.heap.root, "body");
            TestTree_Element(&page, vocab, root, "p");
            for (int64_t i = 0; i < n; i++) {
                void *e = TestTree_Element(&page, vocab, nullptr, "div", {{"class", "item"}});
                NodeHeap_InsertBefore(&page.heap, root, Node_FirstChild(&page, root), e);
                ASSERT_EQ(1, AttrIndex_Add(&page, &decoder, e, 0xffff));
            }
            IndexValue *item = AttrIndex_LookupExact(&page, 1, "item", 4);
            ASSERT_NE(nullptr, item);
            ASSERT_EQ(Node_FirstChild(&page, root), ((IndexEntry *)Node_FirstChild(&page, item))->element);
            Document_Free(&page);
        },
        1000, &report))
        << report;
}

}  // namespace
