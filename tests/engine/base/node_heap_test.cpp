// Tests of the node heap: block pages, tree links, search, walks and position order.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "support/growth_check.h"
#include "support/test_host.h"

namespace {

// Exercises a heap that cuts variable-sized blocks from pages and links them into trees through a
// header kept in front of each body. The lower tests read the free-block chain straight from the
// page bytes and predict where a block will land; the upper ones run random edits, walks and
// position queries against a plain reference tree. A node is known by the address of its body,
// which has to stay the same for the node's whole life, since the models use it as a key.
// Directions are 1 for entering a node and 0 for leaving it. Separate fixtures use a larger heap
// for growth checks and a small fixed one for running out of memory.
class NodeHeapTest : public EngineTest {
protected:
    NodeHeap heap;

    void SetUp() override
    {
        EngineTest::SetUp();
        HeapDebugMoveAll = 1;
        // The caller header is a NodeHeader, because the tree functions find parent, child and
        // sibling links there. Some tests below use heaps with other header sizes for raw blocks
        // alone.
        ASSERT_EQ(1, NodeHeap_Init(&heap, sizeof(NodeHeader)));
    }
    void TearDown() override
    {
        HeapDebugMoveAll = 0;
        Release(&heap);
        EngineTest::TearDown();
    }
    // Frees whole pages without freeing blocks one by one, then the two arrays of the page table.
    // Blocks still in use go with their pages, so tests may end with live nodes.
    static void Release(NodeHeap *h)
    {
        PinnedPageTable_FreeAll(&h->pages);
        Heap_Free(h->pages.handles);
        Heap_Free(h->pages.pointers);
    }
    NodeHeader *H(void *node) { return NodeHeap_Header(&heap, node); }
    void *New(int32_t body = 8)
    {
        void *n = NodeHeap_NewNode(&heap, body);
        EXPECT_NE(nullptr, n);
        return n;
    }
    std::vector<void *> Children(void *parent)
    {
        // Follows next alone, which ends in null at the last child. The prev links form a ring
        // instead and are checked separately.
        std::vector<void *> out;
        for (void *c = H(parent)->first_child; c; c = H(c)->next)
            out.push_back(c);
        return out;
    }
};

// A page starts with two 16-bit words: the number of free blocks, then the offset of the first
// one. Offsets are bytes from the start of the page.
int16_t FreeCount(const char *page) { return *(const int16_t *)page; }
uint16_t FirstFree(const char *page) { return *(const uint16_t *)(page + 2); }
// A free block keeps its own size in its first word and the offset of the next free block in its
// second; NODE_CHAIN_END closes the chain.
uint16_t FreeSize(const char *page, int off) { return *(const uint16_t *)(page + off); }
uint16_t FreeNext(const char *page, int off) { return *(const uint16_t *)(page + off + 2); }

TEST_F(NodeHeapTest, HeaderAreaAndLargestBody)
{
    // With 4-byte steps a caller header of 16 gives a 20-byte header area
    // and a 4072-byte largest body; here steps are pointer-sized.
    struct Case { int32_t header; int area; };
    // The header is rounded up to pointer-sized steps and one more granule is added: with 8-byte
    // steps, 17 becomes 24, plus 8 makes 32.
    for (Case c : {Case{0, NODE_GRANULE}, Case{16, 16 + NODE_GRANULE}, Case{17, 24 + NODE_GRANULE},
                   Case{(int32_t)sizeof(NodeHeader), (int)sizeof(NodeHeader) + NODE_GRANULE}}) {
        NodeHeap h;
        ASSERT_EQ(1, NodeHeap_Init(&h, c.header));
        EXPECT_EQ(c.area, h.header_size);
        int largest = NODE_PAGE_ROOM - c.area;
        void *block = nullptr;
        char *body = (char *)NodeHeap_AllocRaw(&h, largest, &block);
        ASSERT_NE(nullptr, body);
        // The out parameter is the start of the block, and the return value is the body, one
        // header area further on.
        EXPECT_EQ(body - c.area, (char *)block);
        EXPECT_EQ(h.pages.pointers[0] + NODE_GRANULE, (char *)block);  // the whole page
        // The block took the page's whole room, so no free block is left, not even an empty one.
        EXPECT_EQ(0, FreeCount(h.pages.pointers[0]));
        EXPECT_EQ(nullptr, NodeHeap_AllocRaw(&h, largest + 1, nullptr));
        EXPECT_EQ(nullptr, NodeHeap_AllocRaw(&h, -1, nullptr));
        // The two refused sizes, one byte too large and negative, must add neither a block nor a
        // page.
        EXPECT_EQ(1, h.block_count);
        EXPECT_EQ(1, h.pages.used);
        NodeHeap_FreeRaw(&h, body);
        // The page held one block, so freeing it gives the page back and leaves a null entry in
        // the table.
        EXPECT_EQ(0, h.pages.used);
        EXPECT_EQ(nullptr, h.pages.pointers[0]);
        Release(&h);
    }
}

TEST_F(NodeHeapTest, FreeingMergesNeighboursAndReturnsEmptyPage)
{
    void *a = NodeHeap_AllocRaw(&heap, 100, nullptr);
    void *b = NodeHeap_AllocRaw(&heap, 100, nullptr);
    void *c = NodeHeap_AllocRaw(&heap, 100, nullptr);
    ASSERT_TRUE(a && b && c);
    char *page = heap.pages.pointers[0];
    // 100 is rounded up to the granule, 104 with 8-byte steps, and the header area is added on
    // top.
    int block = (100 + NODE_GRANULE - 1) / NODE_GRANULE * NODE_GRANULE + heap.header_size;
    // Blocks come from the tail of the free block: a at the top, c lowest.
    EXPECT_EQ(page + HEAP_PAGE_SIZE - block + heap.header_size, (char *)a);
    EXPECT_EQ((char *)a - block, (char *)b);
    EXPECT_EQ((char *)b - block, (char *)c);
    // Cutting from the tail shortens the front free block without adding another, so the count
    // stays at 1 after three allocations.
    EXPECT_EQ(1, FreeCount(page));

    NodeHeap_FreeRaw(&heap, b);
    // b lies between a and c, both in use, so it cannot merge and becomes a second free block.
    EXPECT_EQ(2, FreeCount(page));
    NodeHeap_FreeRaw(&heap, a);
    // The front free block and one merged block where b and a were.
    ASSERT_EQ(2, FreeCount(page));
    // The chain runs in address order here: the front block first, then the merged one, which
    // starts where b's block did.
    int second = FreeNext(page, FirstFree(page));
    EXPECT_EQ((char *)b - heap.header_size - page, second);
    EXPECT_EQ(2 * block, FreeSize(page, second));
    EXPECT_EQ(NODE_CHAIN_END, FreeNext(page, second));
    EXPECT_EQ(1, NodeHeap_PageCheck(page));

    // c separates the two free blocks, and freeing it empties the page, which is then given back
    // rather than kept as one large free block.
    NodeHeap_FreeRaw(&heap, c);
    EXPECT_EQ(0, heap.block_count);
    EXPECT_EQ(0, heap.pages.used);
    EXPECT_EQ(nullptr, heap.pages.pointers[0]);
    EXPECT_EQ(0, heap.hint_page);
}

TEST_F(NodeHeapTest, RandomBlocksNeverOverlapAndPagesComeBack)
{
    std::mt19937 rng(7);
    // Each body is filled with its own byte, so a block that overlaps another, or page data
    // written into a body, shows up as a changed fill.
    std::map<char *, std::pair<int, uint8_t>> live;  // body -> size, fill byte
    for (int step = 0; step < 3000; step++) {
        // Three steps in five allocate, so the heap grows slowly while blocks are also freed all
        // over it.
        if (live.empty() || rng() % 5 < 3) {
            // Sizes start at 0; such a block still has its header area and so an address of its
            // own, which the map needs.
            int size = (int)(rng() % 600);
            // About one request in fifty asks for a body that fills a whole page, so pages also
            // come and go in one step.
            if (rng() % 50 == 0)
                size = NODE_PAGE_ROOM - heap.header_size;
            char *body = (char *)NodeHeap_AllocRaw(&heap, size, nullptr);
            ASSERT_NE(nullptr, body);
            uint8_t fill = (uint8_t)rng();
            std::memset(body, fill, size);
            live[body] = {size, fill};
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            // The fill is checked just before the free, as the page writes its chain words into
            // freed blocks.
            for (int i = 0; i < it->second.first; i++)
                ASSERT_EQ(it->second.second, (uint8_t)it->first[i]);
            NodeHeap_FreeRaw(&heap, it->first);
            live.erase(it);
        }
        ASSERT_EQ((int)live.size(), heap.block_count);
    }
    for (int i = 0; i < heap.pages.capacity; i++) {
        // Pages that were given back leave null entries between live ones.
        if (heap.pages.pointers[i]) {
            ASSERT_EQ(1, NodeHeap_PageCheck(heap.pages.pointers[i]));
        }
    }
    for (auto &[body, info] : live) {
        for (int i = 0; i < info.first; i++)
            ASSERT_EQ(info.second, (uint8_t)body[i]);
        NodeHeap_FreeRaw(&heap, body);
    }
    EXPECT_EQ(0, heap.pages.used);
}

// Where a block goes, against a model that searches every page: the hint
// page when it has room, else the lowest page with a free block large
// enough, else a new page in the lowest free slot. Blocks of every size
// class are made and freed in phases, so that full pages are passed over
// and pages low in the heap gain room again.
TEST_F(NodeHeapTest, BlockGoesToHintThenLowestPageWithRoom)
{
    // Walks the page's free chain for its largest block. A full page has an empty chain and gives
    // 0.
    auto largest = [](const char *page) {
        int best = 0;
        for (int off = FirstFree(page); off != NODE_CHAIN_END; off = FreeNext(page, off))
            best = std::max(best, (int)FreeSize(page, off));
        return best;
    };
    // Predicts the page for a block of need bytes, header area included. It must run before the
    // allocation, since it reads the present state of the heap.
    auto expected_page = [&](int need) {
        int highest = heap.highest_offset >> HEAP_PAGE_SHIFT;
        // Indexes past the table's capacity read as no page, so the loops need not care how large
        // the table has grown.
        auto page = [&](int i) { return i < heap.pages.capacity ? heap.pages.pointers[i] : nullptr; };
        // An empty heap has no page left to search, so it goes straight to the lowest free slot.
        if (heap.block_count > 0) {
            if (page(heap.hint_page) && largest(page(heap.hint_page)) >= need)
                return heap.hint_page;
            for (int i = 0; i <= highest; i++)
                if (page(i) && largest(page(i)) >= need)
                    return i;
        }
        for (int i = 0; i <= highest; i++)
            if (!page(i))
                return i;
        // No gap below the highest page, so the new page goes right after it.
        return highest + 1;
    };
    std::mt19937 rng(11);
    std::vector<char *> live;
    for (int phase = 0; phase < 8; phase++) {
        // Even phases only allocate. Odd ones free about three times for each allocation, which
        // opens holes on low pages while later ones stay full.
        bool grow = phase % 2 == 0;
        for (int step = 0; step < 4000; step++) {
            if (!grow && live.empty())
                break;
            if (grow || rng() % 4 == 0) {
                // One size in eight may be nearly a page, the others stay below 300 bytes, so
                // large requests have to pass over many pages that have only small holes.
                int size = rng() % 8 == 0 ? (int)(rng() % (NODE_PAGE_ROOM - heap.header_size))
                                          : (int)(rng() % 300);
                // Rounds up by clearing the low bits, which needs a granule that is a power of
                // two: with 8, size 5 becomes 12 and then 8.
                int need = ((size + NODE_GRANULE - 1) & -NODE_GRANULE) + heap.header_size;
                int want = expected_page(need);
                void *block = nullptr;
                ASSERT_NE(nullptr, NodeHeap_AllocRaw(&heap, size, &block));
                // FindPage gives a byte offset, which the shift turns into the page index used by
                // the model.
                ASSERT_EQ(want, (int)(NodeHeap_FindPage(&heap, block, nullptr) >> HEAP_PAGE_SHIFT))
                    << "phase " << phase << " step " << step << " size " << size;
                live.push_back((char *)block + heap.header_size);
            } else {
                size_t at = rng() % live.size();
                NodeHeap_FreeRaw(&heap, live[at]);
                // The last entry fills the gap, which is quick, and the order of the vector does
                // not matter.
                live[at] = live.back();
                live.pop_back();
            }
        }
    }
    // Makes sure the phases built a heap large enough for the search order to matter.
    EXPECT_GT(heap.highest_offset >> HEAP_PAGE_SHIFT, 100);
    for (char *body : live)
        NodeHeap_FreeRaw(&heap, body);
    EXPECT_EQ(0, heap.pages.used);
}

TEST_F(NodeHeapTest, InsertAtEitherEndAndSiblingLinks)
{
    void *p = New(), *a = New(), *b = New(), *x = New(), *y = New();
    EXPECT_EQ(x, H(x)->prev);  // a lone node points to itself
    NodeHeap_InsertBefore(&heap, p, nullptr, a);  // before 0: append
    NodeHeap_InsertBefore(&heap, p, nullptr, b);
    NodeHeap_InsertAfter(&heap, p, nullptr, x);   // after 0: prepend
    EXPECT_EQ((std::vector<void *>{x, a, b}), Children(p));
    EXPECT_EQ(b, H(x)->prev);  // first child's prev is the last child
    NodeHeap_InsertBefore(&heap, p, b, y);
    // a is already a child of p; inserting it again takes it out of its old place first, so x, a,
    // y, b becomes x, y, b, a.
    NodeHeap_InsertAfter(&heap, p, b, a);  // moves a to the end
    EXPECT_EQ((std::vector<void *>{x, y, b, a}), Children(p));
    EXPECT_EQ(a, H(x)->prev);
    // The first child's prev field names the last child, and a lone node's names itself, so
    // PrevSibling has to tell these from a real previous sibling and give null.
    EXPECT_EQ(nullptr, NodeHeap_PrevSibling(&heap, x));
    EXPECT_EQ(nullptr, NodeHeap_PrevSibling(&heap, p));
    EXPECT_EQ(b, NodeHeap_PrevSibling(&heap, a));

    heap.root = p;
    // a was the last child, so the first child's prev must move back to b, and a must again look
    // like a new node: its own prev, with no parent.
    NodeHeap_Unlink(&heap, a);
    EXPECT_EQ(b, H(x)->prev);
    EXPECT_EQ(a, H(a)->prev);
    EXPECT_EQ(nullptr, H(a)->parent);
    NodeHeap_Unlink(&heap, p);  // a parentless root clears the root
    EXPECT_EQ(nullptr, heap.root);
    // Unlinking p did not touch its children, so x, y and b go with it. a was detached before and
    // has to be freed by itself.
    NodeHeap_FreeSubtree(&heap, p);
    NodeHeap_FreeSubtree(&heap, a);
    EXPECT_EQ(0, heap.block_count);
    EXPECT_EQ(0, heap.pages.used);
}

// Records each call of the predicate and tells it where to stop or skip. A null stop or skip
// matches no node.
struct FindLog {
    std::vector<std::pair<void *, int>> calls;
    void *stop = nullptr;
    void *skip = nullptr;
};

// Returns 1 to stop the search at this node, 2 to pass over its children, and 0 to go on. The skip
// is given on entering alone, since on leaving the children have already been visited.
int LogPredicate(void *node, int direction, void *again, void *context)
{
    FindLog *log = (FindLog *)context;
    EXPECT_EQ(node, again);
    log->calls.push_back({node, direction});
    if (node == log->stop)
        return 1;
    return node == log->skip && direction == 1 ? 2 : 0;
}

TEST_F(NodeHeapTest, FindModes)
{
    void *root = New(), *l1 = New(), *l2 = New(), *under = New();
    heap.root = root;
    NodeHeap_InsertBefore(&heap, root, nullptr, l1);
    NodeHeap_InsertBefore(&heap, root, nullptr, l2);
    void *found;

    FindLog m1;
    // Mode 1 tests each node once, on entering. A null start means the root, and a search that
    // finds nothing sets found to null.
    EXPECT_EQ(0, NodeHeap_Find(&heap, 1, nullptr, LogPredicate, &m1, &found));
    EXPECT_EQ(3u, m1.calls.size());
    EXPECT_EQ(nullptr, found);

    FindLog m0;
    EXPECT_EQ(0, NodeHeap_Find(&heap, 0, nullptr, LogPredicate, &m0, &found));
    using Calls = std::vector<std::pair<void *, int>>;
    // Mode 0 calls the predicate on entering and on leaving, so a leaf gives two calls in a row
    // and the root has the first and the last.
    EXPECT_EQ((Calls{{root, 1}, {l1, 1}, {l1, 0}, {l2, 1}, {l2, 0}, {root, 0}}), m0.calls);

    NodeHeap_InsertBefore(&heap, l1, nullptr, under);
    FindLog skip;
    skip.skip = l1;
    EXPECT_EQ(0, NodeHeap_Find(&heap, 1, root, LogPredicate, &skip, &found));
    // under is missing because its parent was skipped, but the walk goes on to the sibling l2.
    EXPECT_EQ((Calls{{root, 1}, {l1, 1}, {l2, 1}}), skip.calls);

    FindLog stop;
    stop.stop = under;
    EXPECT_EQ(1, NodeHeap_Find(&heap, 0, nullptr, LogPredicate, &stop, &found));
    EXPECT_EQ(under, found);

    // A subtree walk ends when it leaves its start: l2 is not visited.
    FindLog sub;
    EXPECT_EQ(0, NodeHeap_Find(&heap, 1, l1, LogPredicate, &sub, &found));
    EXPECT_EQ((Calls{{l1, 1}, {under, 1}}), sub.calls);

    // Mode 3 climbs from the start and never tests the root.
    FindLog up;
    EXPECT_EQ(0, NodeHeap_Find(&heap, 3, under, LogPredicate, &up, &found));
    EXPECT_EQ((Calls{{under, 1}, {l1, 1}}), up.calls);
    // Here the null start is the root itself, which this mode does not test, so there are no calls
    // at all.
    FindLog at_root;
    EXPECT_EQ(0, NodeHeap_Find(&heap, 3, nullptr, LogPredicate, &at_root, &found));
    EXPECT_TRUE(at_root.calls.empty());
    FindLog up_stop;
    up_stop.stop = l1;
    EXPECT_EQ(1, NodeHeap_Find(&heap, 3, under, LogPredicate, &up_stop, &found));
    EXPECT_EQ(l1, found);
}

TEST_F(NodeHeapTest, ComparePositionEdges)
{
    void *parent = New(), *child = New(), *other = New();
    NodeHeap_InsertBefore(&heap, parent, nullptr, child);
    // The answer places the first position against the second: 0 before, 1 after, 2 the same, 3 if
    // they share no tree. A parent is entered before its child and left after it, so the direction
    // alone can turn the answer round.
    EXPECT_EQ(0, NodeHeap_ComparePosition(&heap, parent, 1, child, 1));
    EXPECT_EQ(1, NodeHeap_ComparePosition(&heap, parent, 0, child, 1));
    EXPECT_EQ(1, NodeHeap_ComparePosition(&heap, child, 1, parent, 1));
    EXPECT_EQ(0, NodeHeap_ComparePosition(&heap, child, 0, parent, 0));
    EXPECT_EQ(0, NodeHeap_ComparePosition(&heap, child, 1, child, 0));
    EXPECT_EQ(2, NodeHeap_ComparePosition(&heap, child, 1, child, 1));
    EXPECT_EQ(3, NodeHeap_ComparePosition(&heap, child, 1, other, 1));
    EXPECT_EQ(3, NodeHeap_ComparePosition(&heap, nullptr, 1, child, 1));
    // Two null nodes give 3, not 2, although both positions are equal.
    EXPECT_EQ(3, NodeHeap_ComparePosition(&heap, nullptr, 0, nullptr, 0));
}

// ---- randomized tree against a reference tree --------------------------------

struct RefTree {
    std::map<void *, std::vector<void *>> children;  // every live node, linked or not
    std::map<void *, void *> parent;

    // n must have no parent in the model when this is called, or it would stay in its old list as
    // well.
    void Insert(void *p, size_t at, void *n)
    {
        auto &c = children[p];
        c.insert(c.begin() + at, n);
        parent[n] = p;
    }
    // A node without a parent is left alone. A detached node keeps its entry in children, so it
    // still counts as live.
    void Detach(void *n)
    {
        void *p = parent[n];
        if (!p)
            return;
        auto &c = children[p];
        c.erase(std::find(c.begin(), c.end(), n));
        parent[n] = nullptr;
    }
    void Erase(void *n)
    {
        // Loops over a copy, because each Erase detaches the child and so changes the list being
        // read.
        for (void *c : std::vector<void *>(children[n]))
            Erase(c);
        Detach(n);
        children.erase(n);
        parent.erase(n);
    }
    void *Top(void *n)
    {
        while (parent[n])
            n = parent[n];
        return n;
    }
    // A node counts as inside itself, which also keeps it from being chosen as its own parent.
    bool Inside(void *n, void *ancestor)
    {
        for (; n; n = parent[n])
            if (n == ancestor)
                return true;
        return false;
    }
    void Events(void *n, std::vector<std::pair<void *, int>> *out)
    {
        out->push_back({n, 1});
        for (void *c : children[n])
            Events(c, out);
        out->push_back({n, 0});
    }
};

TEST_F(NodeHeapTest, RandomTreeMatchesReference)
{
    std::mt19937 rng(12345);
    RefTree ref;
    std::map<void *, uint32_t> tag;  // body contents
    uint32_t next_tag = 1;
    auto make = [&]() {
        // Sizes run from 4 to 123 bytes, so there is always room for the 4-byte tag. The first
        // word must be zero before the tag is written.
        void *n = NodeHeap_NewNode(&heap, (int32_t)(rng() % 120) + 4);
        EXPECT_NE(nullptr, n);
        EXPECT_EQ(0u, *(uint32_t *)n);
        tag[n] = next_tag;
        *(uint32_t *)n = next_tag++;
        // Naming the key creates an empty child list, which is how the model knows a node that has
        // no children yet.
        ref.children[n];
        ref.parent[n] = nullptr;
        return n;
    };
    // Draws one live node for which the predicate holds, or null if there is none, so callers
    // whose condition may match nothing check for null.
    auto pick = [&](auto pred) -> void * {
        std::vector<void *> all;
        for (auto &[n, c] : ref.children)
            if (pred(n))
                all.push_back(n);
        return all.empty() ? nullptr : all[rng() % all.size()];
    };
    void *root = make();
    heap.root = root;

    // Links `n` under p before/after a random reference, in both trees.
    auto place = [&](void *p, void *n) {
        auto &kids = ref.children[p];
        std::vector<void *> others;
        // n may already be a child of p, and it cannot be its own reference, so it is left out of
        // the choice.
        for (void *k : kids)
            if (k != n)
                others.push_back(k);
        size_t pos = rng() % (others.size() + 1);
        void *r = pos < others.size() ? others[pos] : nullptr;
        if (rng() % 2) {
            NodeHeap_InsertBefore(&heap, p, r, n);
            // The model detaches n before the index of r is looked up; if both share p, the index
            // would otherwise be one too high whenever n came first.
            ref.Detach(n);
            ref.Insert(p, r ? std::find(kids.begin(), kids.end(), r) - kids.begin() : kids.size(), n);
        } else {
            NodeHeap_InsertAfter(&heap, p, r, n);
            ref.Detach(n);
            ref.Insert(p, r ? std::find(kids.begin(), kids.end(), r) - kids.begin() + 1 : 0, n);
        }
    };

    for (int step = 0; step < 1500; step++) {
        int op = (int)(rng() % 20);
        auto in_tree = [&](void *n) { return ref.Inside(n, root); };
        if (op < 12 || ref.children.size() < 3) {
            place(pick(in_tree), make());
        } else if (op < 16) {
            void *n = pick([&](void *x) { return x != root; });
            // The new parent must be in the main tree and outside n's own subtree, or the move
            // would tie the tree into a loop. The root always qualifies, so p is not null.
            void *p = pick([&](void *x) { return in_tree(x) && !ref.Inside(x, n); });
            place(p, n);
        } else if (op < 18) {
            void *n = pick([&](void *x) { return x != root && ref.parent[x]; });
            if (n) {
                NodeHeap_Unlink(&heap, n);
                ref.Detach(n);
            }
        } else {
            // Takes any linked node, or now and then the top of a detached tree, so those are
            // freed during the run too and not only at the end.
            void *n = pick([&](void *x) { return x != root && (ref.parent[x] || rng() % 4 == 0); });
            if (n) {
                NodeHeap_FreeSubtree(&heap, n);
                ref.Erase(n);
            }
        }
        // Detached nodes are still blocks in the heap, so they are part of the count.
        ASSERT_EQ((int)ref.children.size(), heap.block_count);

        // Links agree with the reference, bodies are intact.
        for (auto &[n, kids] : ref.children) {
            ASSERT_EQ(tag[n], *(uint32_t *)n);
            ASSERT_EQ(ref.parent[n], H(n)->parent);
            ASSERT_EQ(kids, Children(n));
            // The first child's prev is compared with the model's last child, which covers the one
            // link that Children does not read.
            ASSERT_EQ(kids.empty() ? nullptr : kids.back(),
                      kids.empty() ? nullptr : H(kids.front())->prev);
            if (!ref.parent[n]) {
                ASSERT_EQ(n, H(n)->prev);
            }
        }

        // The forward walk is the pre-order enter/leave sequence; the
        // backward walk its mirror image.
        std::vector<std::pair<void *, int>> expect, got, back;
        ref.Events(root, &expect);
        NodeWalkCursor c;
        ASSERT_EQ(1, NodeHeap_StartCursor(&heap, nullptr, &c));
        void *n;
        int d, depth = 0;
        for (;;) {
            // Each step returns its change in depth, so the sum over a full tour from entering the
            // root to leaving it must be 0.
            depth += NodeHeap_WalkNext(&c, &heap, &n, &d);
            got.push_back({n, d});
            if (n == root && d == 0)
                break;
            // Stops a walk that runs in circles because of a broken link instead of letting it go
            // on for ever.
            ASSERT_LE(got.size(), expect.size());
        }
        ASSERT_EQ(expect, got);
        ASSERT_EQ(0, depth);
        NodeHeap_WalkNext(&c, &heap, &n, &d);
        ASSERT_EQ(nullptr, n);  // past the top
        NodeHeap_StartCursor(&heap, root, &c);
        do {
            NodeHeap_WalkPrev(&c, &heap, &n, &d);
            // Going backward a node is met from the other side, so the direction is flipped. The
            // loop ends on leaving the root, stored as entering it, which comes first once the
            // list is reversed.
            back.push_back({n, 1 - d});
        } while (!(n == root && d == 0));
        std::reverse(back.begin(), back.end());
        ASSERT_EQ(expect, back);

        // Position order agrees with the sequence of the tree holding both
        // nodes (the main one or a detached one); nodes of two trees give 3.
        for (int k = 0; k < 40; k++) {
            void *a = pick([](void *) { return true; }), *b = pick([](void *) { return true; });
            int oa = (int)(rng() % 2), ob = (int)(rng() % 2);
            int r = NodeHeap_ComparePosition(&heap, a, oa, b, ob);
            void *top = ref.Top(a);
            // The two nodes are in the same tree exactly when their topmost ancestors are the
            // same; this holds for detached trees as well.
            if (top != ref.Top(b)) {
                ASSERT_EQ(3, r);
                continue;
            }
            std::vector<std::pair<void *, int>> seq;
            ref.Events(top, &seq);
            auto ia = std::find(seq.begin(), seq.end(), std::make_pair(a, oa));
            auto ib = std::find(seq.begin(), seq.end(), std::make_pair(b, ob));
            ASSERT_EQ(ia == ib ? 2 : ia < ib ? 0 : 1, r) << "step " << step;
        }
    }
    // Erasing a tree removes many map entries, so the loop starts from begin() each time rather
    // than stepping an iterator that may be gone.
    for (auto it = ref.children.begin(); it != ref.children.end(); it = ref.children.begin()) {
        void *top = ref.Top(it->first);
        NodeHeap_FreeSubtree(&heap, top);
        ref.Erase(top);
    }
    // Nothing here sets root to null; freeing the tree that hangs from it must have done so.
    EXPECT_EQ(nullptr, heap.root);
    EXPECT_EQ(0, heap.block_count);
    EXPECT_EQ(0, heap.pages.used);
}

// Position order on a deep tree (a spine of 300 nodes, leaves and short
// branches on either side of it at each level): pairs far apart and close
// together, so that the upward walks pass many nodes before they meet.
TEST_F(NodeHeapTest, ComparePositionOnDeepTreeMatchesSequence)
{
    std::mt19937 rng(7);
    std::map<void *, std::vector<void *>> kids;
    std::vector<void *> all;
    auto add = [&](void *parent) {
        void *n = New();
        if (parent) {
            NodeHeap_InsertBefore(&heap, parent, nullptr, n);
            kids[parent].push_back(n);
        }
        all.push_back(n);
        return n;
    };
    void *root = add(nullptr);
    void *spine = root;
    for (int level = 0; level < 300; level++) {
        // Each round adds a node with one child under it, in front of the next spine node; the
        // plain leaves added later go behind it. Both kinds of neighbour are then met on the way
        // up.
        for (int i = (int)(rng() % 3); i > 0; i--)
            add(add(spine));
        void *next = add(spine);
        for (int i = (int)(rng() % 3); i > 0; i--)
            add(spine);
        spine = next;
    }
    // The enter/leave sequence of the reference.
    std::map<std::pair<void *, int>, size_t> at;
    std::vector<std::pair<void *, size_t>> stack{{root, 0}};
    // The right side is evaluated first, as C++17 requires, so the size does not yet count the new
    // entry and the numbers run 0, 1, 2 and so on.
    at[{root, 1}] = at.size();
    while (!stack.empty()) {
        auto &[n, next] = stack.back();
        auto &list = kids[n];
        if (next < list.size()) {
            // next refers into the top stack entry and must be advanced before the push, which may
            // move the stack's storage.
            void *child = list[next++];
            at[{child, 1}] = at.size();
            stack.push_back({child, 0});
        } else {
            at[{n, 0}] = at.size();
            stack.pop_back();
        }
    }
    void *lone = New();
    for (int k = 0; k < 3000; k++) {
        void *a = all[rng() % all.size()];
        // Each fourth pair takes b from at most seven places after a in order of creation, capped
        // at the last node, so that near relatives are tested as well as random pairs.
        void *b = k % 4 ? all[rng() % all.size()] : all[std::min(all.size() - 1, (size_t)(rng() % 8) + (size_t)(std::find(all.begin(), all.end(), a) - all.begin()))];
        int oa = (int)(rng() % 2), ob = (int)(rng() % 2);
        size_t ia = at[{a, oa}], ib = at[{b, ob}];
        ASSERT_EQ(ia == ib ? 2 : ia < ib ? 0 : 1, NodeHeap_ComparePosition(&heap, a, oa, b, ob)) << k;
    }
    EXPECT_EQ(3, NodeHeap_ComparePosition(&heap, spine, 1, lone, 1));
    EXPECT_EQ(3, NodeHeap_ComparePosition(&heap, lone, 0, spine, 0));
    NodeHeap_FreeSubtree(&heap, root);
    NodeHeap_FreeSubtree(&heap, lone);
    EXPECT_EQ(0, heap.block_count);
}

// Scaling tests run on a larger heap (growth_check.h).
class NodeHeapScalingTest : public NodeHeapTest {
protected:
    // The larger heap has to hold the biggest run without failing, as the growth check compares
    // different sizes.
    TestHostOptions Options() override { return Growth_HostOptions(); }
};

// Freeing a small block low in a heap of full pages, then asking for a
// large one that fits in no page's hole (as line boxes are freed and made
// again when a table is laid out anew), costs about the same at 8 times
// the pages: finding the lowest page with room once passed over every
// page above the freed one for each such block.
TEST_F(NodeHeapScalingTest, RoomFoundWithoutPassingOverFullPages)
{
    std::string report;
    EXPECT_TRUE(Growth_IsLinear(
        [&](int64_t n) {
            NodeHeap h;
            ASSERT_EQ(1, NodeHeap_Init(&h, 0));
            std::vector<void *> small;
            for (int64_t i = 0; i < n; i++) {
                // With no caller header the area in front is one granule, so each small block
                // takes 64 bytes with 8-byte steps.
                small.push_back(NodeHeap_AllocRaw(&h, 56, nullptr));
                ASSERT_NE(nullptr, small.back());
            }
            std::vector<void *> large;
            // The freed blocks are ten apart, so their holes cannot merge and none can take 1000
            // bytes. Each large request therefore has to find its page past many pages whose holes
            // are too small.
            for (int64_t i = 0; i < n; i += 10) {
                NodeHeap_FreeRaw(&h, small[i]);
                // The null marks the block as freed, so the count below leaves it out.
                small[i] = nullptr;
                large.push_back(NodeHeap_AllocRaw(&h, 1000, nullptr));
                ASSERT_NE(nullptr, large.back());
            }
            // Every page is whole and holds what was handed out.
            int64_t blocks = 0;
            for (int32_t i = 0; i < h.pages.capacity; i++)
                if (h.pages.pointers[i])
                    ASSERT_EQ(1, NodeHeap_PageCheck(h.pages.pointers[i])) << "page " << i;
            for (void *b : small)
                blocks += b != nullptr;
            // The small blocks left and the large ones together must match the heap's own count.
            ASSERT_EQ(blocks + (int64_t)large.size(), h.block_count);
            Release(&h);
        },
        20000, &report))
        << report;
}

// ---- out of memory ----------------------------------------------------------

class NodeHeapMemoryTest : public NodeHeapTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        // 128 KB is 32 pages of 4096 bytes, and it cannot grow, so the loops below run out of
        // memory soon.
        o.main_block = 128 << 10;
        o.growth_enabled = 0;
        return o;
    }
};

TEST_F(NodeHeapMemoryTest, FailedAllocationChangesNothing)
{
    std::vector<void *> nodes;
    int largest = NODE_PAGE_ROOM - heap.header_size;
    for (;;) {
        // A copy of the struct keeps the counters and the hint as they were before the call that
        // may fail.
        NodeHeap before = heap;
        void *n = NodeHeap_NewNode(&heap, largest);  // one page each
        if (!n) {
            EXPECT_EQ(before.block_count, heap.block_count);
            EXPECT_EQ(before.pages.used, heap.pages.used);
            EXPECT_EQ(before.hint_page, heap.hint_page);
            EXPECT_EQ(before.highest_offset, heap.highest_offset);
            break;
        }
        nodes.push_back(n);
        // Far above what 128 KB can hold at a page per node, so it is reached only if failure
        // never comes.
        ASSERT_LT(nodes.size(), 100u);
    }
    ASSERT_GT(nodes.size(), 2u);
    // A freed page is reused.
    NodeHeap_FreeRaw(&heap, nodes[1]);
    // Freeing the node gave back its whole page, so a request of the same size must succeed
    // although the heap was full a moment ago.
    nodes[1] = NodeHeap_NewNode(&heap, largest);
    ASSERT_NE(nullptr, nodes[1]);
    for (void *n : nodes) {
        if (n)
            NodeHeap_FreeRaw(&heap, n);
    }
    EXPECT_EQ(0, heap.pages.used);
}

// With no memory for the set of nodes passed, position order is still
// found (by walking both nodes to the root).
TEST_F(NodeHeapMemoryTest, PositionOrderWithoutMemoryForTheWalks)
{
    void *root = New();
    std::vector<void *> spine{root};
    // Each spine node but the last gets a leaf first and the next spine node second, so a side
    // leaf comes before the deeper part of the tree.
    for (int i = 0; i < 200; i++) {
        void *side = New(), *next = New();
        NodeHeap_InsertBefore(&heap, spine.back(), nullptr, side);
        NodeHeap_InsertBefore(&heap, spine.back(), nullptr, next);
        spine.push_back(next);
    }
    std::vector<void *> fill;
    // Each size is taken until it fails, then halved, down to 16 bytes, so that not even a small
    // block is left for the comparison to use.
    for (int32_t size = 4096; size >= 16; size /= 2)
        while (void *b = Heap_Alloc(size))
            fill.push_back(b);
    void *deep = spine.back(), *side_of_top = H(root)->first_child;
    // side_of_top is the root's first child and deep lies under the second, so deep is entered
    // later. The pairs with spine[1] test an ancestor, where the answer depends on its direction.
    EXPECT_EQ(1, NodeHeap_ComparePosition(&heap, deep, 1, side_of_top, 1));
    EXPECT_EQ(0, NodeHeap_ComparePosition(&heap, side_of_top, 0, deep, 1));
    EXPECT_EQ(0, NodeHeap_ComparePosition(&heap, spine[1], 1, deep, 0));
    EXPECT_EQ(1, NodeHeap_ComparePosition(&heap, spine[1], 0, deep, 0));
    // The leaf under spine[20] comes before spine[21] and all that lies below it, so it is left
    // before the leaf under spine[150] is entered.
    EXPECT_EQ(1, NodeHeap_ComparePosition(&heap, H(spine[150])->first_child, 1, H(spine[20])->first_child, 0));
    for (void *b : fill)
        Heap_Free(b);
    NodeHeap_FreeSubtree(&heap, root);
    EXPECT_EQ(0, heap.block_count);
}

}  // namespace
