// Tests of the id tree: blocks in movable pages, links by id, cursors and the walk.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/test_host.h"

namespace {

class IdTreeTest : public EngineTest {
protected:
    IdTree tree;

    void SetUp() override
    {
        EngineTest::SetUp();
        HeapDebugMoveAll = 1;  // unlocked pages move at every allocation
        ASSERT_EQ(1, IdTree_Init(&tree));
    }
    void TearDown() override
    {
        HeapDebugMoveAll = 0;
        HandleArray_FreeAll(&tree.pages);
        Heap_Free(tree.pages.table);
        EngineTest::TearDown();
    }
    IdTreeLinks Links(int32_t id)
    {
        IdTreeCursor c;
        EXPECT_EQ(1, IdTree_CursorBegin(&tree, id, &c));
        IdTreeLinks links = *(IdTreeLinks *)c.address;
        Heap_Unlock(c.page);
        return links;
    }
    std::vector<int32_t> Children(int32_t parent)
    {
        std::vector<int32_t> out;
        for (int32_t c = Links(parent).first_child; c; c = Links(c).next)
            out.push_back(c);
        return out;
    }
    char *PageAddress(int index) { return (char *)tree.pages.table[index]->block; }
};

TEST_F(IdTreeTest, LargestBodyFillsAPageAndPagesComeBack)
{
    // 4072 bytes with 4-byte steps (20-byte header); here 24-byte headers.
    int largest = NODE_PAGE_ROOM - ID_TREE_HEADER;
    EXPECT_EQ(0, IdTree_AllocBlock(&tree, largest + 1, nullptr));
    EXPECT_EQ(0, IdTree_NewNode(&tree, -1));
    EXPECT_EQ(0, tree.pages.used);
    void *block;
    int32_t a = IdTree_AllocBlock(&tree, largest, &block);
    EXPECT_EQ(NODE_GRANULE, a);  // page 0, right behind the page header
    EXPECT_EQ(PageAddress(0) + NODE_GRANULE, (char *)block);
    int32_t b = IdTree_NewNode(&tree, 100);
    int need = 100 + ID_TREE_HEADER + (-100 & (NODE_GRANULE - 1));
    EXPECT_EQ(HEAP_PAGE_SIZE + HEAP_PAGE_SIZE - need, b);  // the tail of page 1
    EXPECT_EQ(2, tree.block_count);

    IdTree_FreeBlock(&tree, a);
    EXPECT_EQ(1, tree.pages.used);
    EXPECT_EQ(0, tree.hint_page);
    IdTree_FreeBlock(&tree, b);
    EXPECT_EQ(0, tree.pages.used);
    EXPECT_EQ(nullptr, tree.pages.table);  // gone with the last page
    int32_t c = IdTree_NewNode(&tree, 8);  // a new table
    EXPECT_EQ(HEAP_PAGE_SIZE - 8 - ID_TREE_HEADER, c);
    IdTree_FreeBlock(&tree, c);
}

TEST_F(IdTreeTest, InsertAtEitherEndAndSiblingQueries)
{
    int32_t p = IdTree_NewNode(&tree, 4), a = IdTree_NewNode(&tree, 4), b = IdTree_NewNode(&tree, 4),
            x = IdTree_NewNode(&tree, 4);
    EXPECT_EQ(x, Links(x).prev);
    EXPECT_EQ(0, IdTree_LastChild(&tree, p));
    IdTree_InsertBefore(&tree, p, 0, a);
    IdTree_InsertBefore(&tree, p, 0, b);
    IdTree_InsertAfter(&tree, p, 0, x);
    EXPECT_EQ((std::vector<int32_t>{x, a, b}), Children(p));
    EXPECT_EQ(b, IdTree_LastChild(&tree, p));
    EXPECT_EQ(b, Links(x).prev);
    EXPECT_EQ(0, IdTree_PrevSibling(&tree, x));
    EXPECT_EQ(x, IdTree_PrevSibling(&tree, a));
    EXPECT_EQ(0, IdTree_PrevSibling(&tree, p));
    tree.root = p;
    IdTree_Unlink(&tree, b);
    EXPECT_EQ(a, IdTree_LastChild(&tree, p));
    EXPECT_EQ(b, Links(b).prev);
    EXPECT_EQ(0, Links(b).parent);
    IdTree_Unlink(&tree, p);
    EXPECT_EQ(0, tree.root);
}

TEST_F(IdTreeTest, CursorKeepsItsPageLockedAndRelocksOnPageChange)
{
    int32_t big = IdTree_NewNode(&tree, 3000);    // page 0
    int32_t other = IdTree_NewNode(&tree, 3500);  // page 1
    int32_t near = IdTree_NewNode(&tree, 600);    // no room in page 1: page 0 again
    ASSERT_EQ(0, big >> 12);
    ASSERT_EQ(1, other >> 12);
    ASSERT_EQ(0, near >> 12);
    IdTreeCursor c;
    ASSERT_EQ(1, IdTree_CursorBegin(&tree, big, &c));
    char *page0 = PageAddress(0);
    char *body = (char *)IdTree_CursorMove(&tree, big, &c);
    std::memset(body, 0x5a, 3000);
    char *near_body = (char *)IdTree_CursorMove(&tree, near, &c);
    EXPECT_EQ(c.address + ID_TREE_HEADER, near_body);
    EXPECT_EQ(page0 + (near & 4095) + ID_TREE_HEADER, near_body);
    int32_t extra = IdTree_NewNode(&tree, 3000);  // moves unlocked pages only
    EXPECT_EQ(page0, PageAddress(0));
    char *other_body = (char *)IdTree_CursorMove(&tree, other, &c);
    EXPECT_EQ(PageAddress(1) + (other & 4095) + ID_TREE_HEADER, other_body);
    EXPECT_EQ(nullptr, IdTree_CursorMove(&tree, 0, &c));
    Heap_Unlock(c.page);
    char copy[3000];
    IdTree_GetData(&tree, big, 3000, copy);
    EXPECT_EQ(std::string(3000, 0x5a), std::string(copy, 3000));
    IdTree_FreeBlock(&tree, extra);

    tree.root = near;
    ASSERT_EQ(1, IdTree_CursorBegin(&tree, 0, &c));
    EXPECT_EQ(near, c.id);
    Heap_Unlock(c.page);
    tree.root = 0;
    EXPECT_EQ(0, IdTree_CursorBegin(&tree, 0, &c));
}

struct FreeLog {
    std::vector<int32_t> order;
};

// ---- randomized tree against a reference tree --------------------------------

struct RefTree {
    std::map<int32_t, std::vector<int32_t>> children;
    std::map<int32_t, int32_t> parent;

    void Insert(int32_t p, size_t at, int32_t n)
    {
        auto &c = children[p];
        c.insert(c.begin() + at, n);
        parent[n] = p;
    }
    void Detach(int32_t n)
    {
        if (int32_t p = parent[n]) {
            auto &c = children[p];
            c.erase(std::find(c.begin(), c.end(), n));
            parent[n] = 0;
        }
    }
    bool Inside(int32_t n, int32_t ancestor)
    {
        for (; n; n = parent[n])
            if (n == ancestor)
                return true;
        return false;
    }
    void PostOrder(int32_t n, std::vector<int32_t> *out)
    {
        for (int32_t c : children[n])
            PostOrder(c, out);
        out->push_back(n);
    }
    void Events(int32_t n, std::vector<std::pair<int32_t, int>> *out)
    {
        out->push_back({n, 1});
        for (int32_t c : children[n])
            Events(c, out);
        out->push_back({n, 0});
    }
};

void RecordFree(IdTree *tree, int32_t id, void *argument)
{
    FreeLog *log = (FreeLog *)argument;
    IdTreeCursor c;
    IdTree_CursorBegin(tree, id, &c);
    IdTreeLinks links = *(IdTreeLinks *)c.address;
    Heap_Unlock(c.page);
    // Unlinked, and its children are gone.
    EXPECT_EQ((std::vector<int32_t>{id, 0, 0, 0}),
              (std::vector<int32_t>{links.prev, links.next, links.parent, links.first_child}));
    log->order.push_back(id);
}

TEST_F(IdTreeTest, RandomTreeMatchesReference)
{
    std::mt19937 rng(99);
    RefTree ref;
    std::map<int32_t, uint32_t> tag;
    uint32_t next_tag = 1;
    auto make = [&]() {
        int32_t n = IdTree_NewNode(&tree, (int32_t)(rng() % 200) + 4);
        EXPECT_NE(0, n);
        uint32_t zero;
        IdTree_GetData(&tree, n, 4, &zero);
        EXPECT_EQ(0u, zero);
        IdTreeCursor c;
        IdTree_CursorBegin(&tree, n, &c);
        std::memcpy(IdTree_CursorMove(&tree, n, &c), &next_tag, 4);
        Heap_Unlock(c.page);
        tag[n] = next_tag++;
        ref.children[n];
        ref.parent[n] = 0;
        return n;
    };
    auto pick = [&](auto pred) -> int32_t {
        std::vector<int32_t> all;
        for (auto &[n, c] : ref.children)
            if (pred(n))
                all.push_back(n);
        return all.empty() ? 0 : all[rng() % all.size()];
    };
    int32_t root = make();
    tree.root = root;
    auto place = [&](int32_t p, int32_t n) {
        std::vector<int32_t> others;
        for (int32_t k : ref.children[p])
            if (k != n)
                others.push_back(k);
        size_t pos = rng() % (others.size() + 1);
        int32_t r = pos < others.size() ? others[pos] : 0;
        bool before = rng() % 2;
        if (before)
            IdTree_InsertBefore(&tree, p, r, n);
        else
            IdTree_InsertAfter(&tree, p, r, n);
        ref.Detach(n);
        auto &kids = ref.children[p];
        size_t at = r ? std::find(kids.begin(), kids.end(), r) - kids.begin() + (before ? 0 : 1)
                      : before ? kids.size() : 0;
        ref.Insert(p, at, n);
    };

    for (int step = 0; step < 1200; step++) {
        auto in_tree = [&](int32_t n) { return ref.Inside(n, root); };
        int op = (int)(rng() % 20);
        if (op < 12 || ref.children.size() < 3) {
            place(pick(in_tree), make());
        } else if (op < 16) {
            int32_t n = pick([&](int32_t x) { return x != root; });
            place(pick([&](int32_t x) { return in_tree(x) && !ref.Inside(x, n); }), n);
        } else if (op < 18) {
            if (int32_t n = pick([&](int32_t x) { return x != root && ref.parent[x]; })) {
                IdTree_Unlink(&tree, n);
                ref.Detach(n);
            }
        } else if (int32_t n = pick([&](int32_t x) { return x != root; })) {
            std::vector<int32_t> expect;
            ref.PostOrder(n, &expect);
            FreeLog log;
            IdTree_FreeSubtreeWith(&tree, n, RecordFree, &log);
            ASSERT_EQ(expect, log.order);
            ref.Detach(n);
            for (int32_t gone : expect) {
                ref.children.erase(gone);
                ref.parent.erase(gone);
            }
        }
        ASSERT_EQ((int)ref.children.size(), tree.block_count);

        for (auto &[n, kids] : ref.children) {
            uint32_t t;
            IdTree_GetData(&tree, n, 4, &t);
            ASSERT_EQ(tag[n], t);
            ASSERT_EQ(ref.parent[n], Links(n).parent);
            ASSERT_EQ(kids, Children(n)) << "step " << step << " op " << op << " node " << n;
            ASSERT_EQ(kids.empty() ? 0 : kids.back(), IdTree_LastChild(&tree, n));
            for (size_t i = 0; i < kids.size(); i++)
                ASSERT_EQ(i ? kids[i - 1] : 0, IdTree_PrevSibling(&tree, kids[i]));
        }
        std::vector<std::pair<int32_t, int>> expect, got;
        ref.Events(root, &expect);
        IdWalkCursor w{root, 1, 0};
        int32_t id;
        int d;
        do {
            IdTree_WalkNext(&w, &tree, &id, &d);
            got.push_back({id, d});
            ASSERT_LE(got.size(), expect.size());
        } while (!(id == root && d == 0));
        ASSERT_EQ(expect, got);
    }
    IdTree_FreeSubtree(&tree, root);
    EXPECT_EQ(0, tree.root);
    for (auto &[n, kids] : ref.children)
        if (!ref.Inside(n, root) && !ref.parent[n])
            IdTree_FreeSubtree(&tree, n);
    EXPECT_EQ(0, tree.block_count);
    EXPECT_EQ(0, tree.pages.used);
}

class IdTreeMemoryTest : public IdTreeTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.main_block = 128 << 10;
        o.growth_enabled = 0;
        return o;
    }
};

TEST_F(IdTreeMemoryTest, FailedAllocationChangesNothing)
{
    std::vector<int32_t> nodes;
    for (;;) {
        IdTree before = tree;
        int32_t n = IdTree_NewNode(&tree, 4000);  // one page each
        if (!n) {
            EXPECT_EQ(before.block_count, tree.block_count);
            EXPECT_EQ(before.pages.used, tree.pages.used);
            EXPECT_EQ(before.hint_page, tree.hint_page);
            EXPECT_EQ(before.highest_offset, tree.highest_offset);
            break;
        }
        nodes.push_back(n);
        ASSERT_LT(nodes.size(), 100u);
    }
    ASSERT_GT(nodes.size(), 2u);
    IdTree_FreeBlock(&tree, nodes[0]);
    EXPECT_EQ(nodes[0], IdTree_NewNode(&tree, 4000));  // the hole is found again
    for (int32_t n : nodes)
        IdTree_FreeBlock(&tree, n);
    EXPECT_EQ(0, tree.pages.used);
}

}  // namespace
