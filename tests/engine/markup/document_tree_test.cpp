// document_tree_test.cpp: text storage, the free list, DOCTYPE, text content,
// head and body, form ranges and build positions of the document tree.
#include <map>
#include <random>
#include <string>

#include <vector>

#include "support/growth_check.h"
#include "support/markup_trees.h"

namespace {

// Works on a document tree directly, without a builder. Texts go into one shared buffer through
// Document_StoreText, which answers with an offset and a length, and the tests read them back
// under a lock. The free-list tests also read the raw headers of freed blocks in that buffer. The
// later tests build small trees by hand and set tree.mark or the last build position themselves to
// see what the queries answer. The growth test at the end stands apart, with its own fixture and a
// tree for each run.
class DocumentTreeTest : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        // Set after the base set-up, so that nothing done there can replace it. The tree points at
        // the fixture's own array, which must outlive its use.
        tree.settings = settings;
    }
    // The bytes are copied while the lock is held, because the buffer can move when later texts
    // make it grow.
    std::string text_at(uint32_t offset, int32_t length)
    {
        const char *base = Document_LockText(&tree);
        std::string s(base + offset, (size_t)length);
        Document_UnlockText(&tree);
        return s;
    }
    std::string stored(const std::string &in, uint32_t options)
    {
        uint32_t offset;
        int32_t length;
        EXPECT_EQ(1, Document_StoreText(&tree, in.data(), (int32_t)in.size(), options, &offset, &length));
        return text_at(offset, length);
    }
    // An error code becomes text such as "<-5>", so one comparison covers both outcomes. On
    // success the caller owns the returned handle, so it is copied, unlocked and freed here.
    std::string content(void *node, uint32_t options)
    {
        HandleString s;
        int r = Node_GetTextContent(&tree, node, &s, options);
        if (r != 0)
            return "<" + std::to_string(r) + ">";
        std::string out((const char *)Heap_Lock(s));
        Heap_Unlock(s);
        Heap_FreeHandleAndBlock(s);
        return out;
    }
    intptr_t settings[2] = {0, 8};
};

TEST_F(DocumentTreeTest, StoringTextFollowsTheOptions)
{
    const std::string run = "a \t\r\n b";
    // Without options a whole run of white space becomes one space. STORE_LINES keeps the run but
    // turns "\r\n" and a lone "\r" into "\n". Expanded tabs run to the next multiple of eight
    // columns: after "a " the tab adds six spaces, and in "\tx\t" the first adds eight and the
    // second seven. STORE_KEEP_TABS overrides the expansion.
    struct Case {
        std::string in;
        uint32_t options;
        std::string out;
    } cases[] = {
        {run, 0, "a b"},
        {run, STORE_LINES, "a \t\n b"},
        {run, STORE_LINES | STORE_EXPAND_TABS, "a       \n b"},
        {run, STORE_LINES | STORE_EXPAND_TABS | STORE_KEEP_TABS, "a \t\n b"},
        {"x\r\ny\rz\n", STORE_LINES, "x\ny\nz\n"},
        {"\tx\t", STORE_LINES | STORE_EXPAND_TABS, "        x       "},
        {" lead and trail ", 0, " lead and trail "},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.out, stored(c.in, c.options)) << c.options << " " << c.in;
    uint32_t offset;
    int32_t length;
    // Storing nothing succeeds and answers with the end of the used text as the offset.
    int32_t used = tree.text_used;
    ASSERT_EQ(1, Document_StoreText(&tree, "z", 0, 0, &offset, &length));
    EXPECT_EQ((uint32_t)used, offset);
    EXPECT_EQ(0, length);
}

// The free list against a model: live ranges keep their bytes, free blocks
// are sorted, joined and clear of live ranges, and nothing below the floor
// is handed out again.
TEST_F(DocumentTreeTest, RandomStoreFreeKeepsTheFreeListSound)
{
    // The fixed seed repeats the same steps in each run, so a failing step can be found again.
    std::mt19937 random(19);
    std::map<uint32_t, std::string> live;
    bool list_on = false;
    int32_t floor = 0;
    for (int step = 0; step < 3000; step++) {
        int action = (int)(random() % 10);
        // Six actions in ten store, so the live set tends to grow. An empty model must store,
        // since the choice below divides by its size.
        if (action < 6 || live.empty()) {
            std::string s((size_t)(1 + random() % 300), 'a');
            for (char &c : s)
                c = (char)('a' + random() % 26);
            uint32_t offset;
            int32_t length;
            ASSERT_EQ(1, Document_StoreText(&tree, s.data(), (int32_t)s.size(), STORE_LINES, &offset, &length));
            ASSERT_EQ((int32_t)s.size(), length);
            if (list_on)
                ASSERT_GE((int32_t)offset, floor);
            live[offset] = s;
        } else {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            Document_FreeText(&tree, it->first, (int32_t)it->second.size());
            // The first free switches the list on and fixes the floor, so the floor can be read
            // only now. The range just freed lies below it, stays in the model and may be picked
            // again later.
            if (!list_on) {
                list_on = true;
                floor = tree.free_floor;
            }
            if ((int32_t)it->first < floor)
                continue;   // below the floor: never given back, stays in the model
            live.erase(it);
        }
        // Check the model.
        const char *base = Document_LockText(&tree);
        uint32_t prev_end = 0;
        int32_t prev = -1;
        // A free block keeps its header in its own first eight bytes: the offset of the next
        // block, with -1 as the end, and then its size. This is why no block may be smaller than
        // 8.
        for (int32_t at = tree.free_head; at >= 0;) {
            int32_t next = *(const int32_t *)(base + at), size = *(const int32_t *)(base + at + 4);
            ASSERT_GE(at, floor);
            ASSERT_EQ(0, size % 8) << "at " << at << " floor " << floor << " used " << tree.text_used << " step " << step << " action " << action;
            ASSERT_GE(size, 8);
            // The comparison is strict: a block that starts exactly where the one before ends
            // should have been joined with it.
            if (prev >= 0)
                ASSERT_GT((uint32_t)at, prev_end) << "free blocks touch or overlap";
            // The model is sorted by offset, so two neighbours are enough to look at: the next
            // live range must start at or after the block's end, and the one before must end at or
            // before its start.
            auto after = live.lower_bound((uint32_t)at);
            if (after != live.end())
                ASSERT_GE(after->first, (uint32_t)(at + size));
            if (after != live.begin()) {
                auto before = std::prev(after);
                ASSERT_LE(before->first + before->second.size(), (size_t)at);
            }
            prev = at;
            prev_end = (uint32_t)(at + size);
            at = next;
        }
        Document_UnlockText(&tree);
        if (step % 100 == 0)
            for (const auto &l : live)
                ASSERT_EQ(l.second, text_at(l.first, (int32_t)l.second.size()));
    }
    // If nothing had ever been freed, the checks of the list would have passed without looking at
    // a block.
    ASSERT_TRUE(list_on);
    // Freeing everything above the floor leaves one block up to the end.
    for (const auto &l : live)
        Document_FreeText(&tree, l.first, (int32_t)l.second.size());
    const char *base = Document_LockText(&tree);
    int32_t head = tree.free_head;
    ASSERT_GE(head, 0);
    EXPECT_EQ(-1, *(const int32_t *)(base + head));
    // A single block with no successor that ends at text_used shows that the freed ranges were
    // joined without gaps.
    EXPECT_EQ(tree.text_used, head + *(const int32_t *)(base + head + 4));
    Document_UnlockText(&tree);
}

TEST_F(DocumentTreeTest, TouchingRangesJoinAndTextBeforeTheFloorStays)
{
    uint32_t a, b, c, d;
    int32_t n;
    ASSERT_EQ(1, Document_StoreText(&tree, "before", 6, 0, &a, &n));
    Document_FreeText(&tree, a, n);   // switches the list on; below the floor
    EXPECT_TRUE(tree.flags & TREE_FREE_LIST);
    // The six bytes of "before" end at 6, and the floor is the next multiple of 8.
    EXPECT_EQ(8, tree.free_floor);
    ASSERT_EQ(1, Document_StoreText(&tree, "12345678", 8, 0, &b, &n));
    ASSERT_EQ(1, Document_StoreText(&tree, "abcdefgh", 8, 0, &c, &n));
    // This text stays live behind the two that are freed, so the joined block ends at 24 and not
    // at the end of the used text.
    ASSERT_EQ(1, Document_StoreText(&tree, "ABCDEFGH", 8, 0, &d, &n));
    EXPECT_EQ(8u, b);
    EXPECT_EQ(16u, c);
    Document_FreeText(&tree, b, 8);
    Document_FreeText(&tree, c, 8);
    const char *base = Document_LockText(&tree);
    EXPECT_EQ(8, tree.free_head);
    // The head is at 8 and the size stands four bytes into the header, hence offset 12.
    EXPECT_EQ(16, *(const int32_t *)(base + 12));   // one joined block of 16 bytes
    Document_UnlockText(&tree);
    uint32_t e;
    ASSERT_EQ(1, Document_StoreText(&tree, "xyz", 3, 0, &e, &n));
    EXPECT_EQ(8u, e);   // first fit reuses the freed range
    EXPECT_EQ("before", text_at(a, 6));
}

TEST_F(DocumentTreeTest, DoctypeOnceAndTextContent)
{
    EXPECT_EQ(0, Document_SetDoctype(&tree, "html", 4, "-//W3C//DTD HTML 4.01//EN", 25, nullptr, 0));
    // A second DOCTYPE is refused and leaves the first as it was, which the next lines confirm.
    EXPECT_EQ(-1, Document_SetDoctype(&tree, "svg", 3, nullptr, 0, nullptr, 0));
    EXPECT_STREQ("html", Atom_Text(tree.doctype_name));
    EXPECT_EQ(nullptr, tree.doctype_system);

    void *p = TestTree_Element(&tree, vocab, tree.heap.root, "p");
    void *only_elements = TestTree_Element(&tree, vocab, tree.heap.root, "div");
    TestTree_Element(&tree, vocab, only_elements, "span");
    // An element with no text below it gives an error code and not an empty string.
    EXPECT_EQ("<-5>", content(only_elements, 0));
    TestTree_Text(&tree, p, "  one ");
    ASSERT_NE(nullptr, Node_AppendSpace(&tree, p, -1));
    TestTree_Text(&tree, p, "\ttwo\n\n ");
    TestTree_Element(&tree, vocab, p, "b");
    TestTree_Text(&tree, p, " three ");
    ASSERT_NE(nullptr, Node_AppendCData(&tree, p, "<c>", 3, STORE_LINES, -1));
    EXPECT_EQ("  one  \ttwo\n\n  three <c>", content(p, 0));
    // White space is followed across node borders: the "\n\n " before the empty b and the space
    // after it come out as one space in both modes. TEXT_TRIM also drops the leading spaces and
    // keeps the tab, while TEXT_COLLAPSE leaves one space at the start and no tab.
    EXPECT_EQ("one  \ttwo three <c>", content(p, TEXT_TRIM));
    EXPECT_EQ(" one  two three <c>", content(p, TEXT_COLLAPSE));
}

TEST_F(DocumentTreeTest, MergingJoinsOnlyTouchingPlainText)
{
    void *p = TestTree_Element(&tree, vocab, tree.heap.root, "p");
    TestTree_Text(&tree, p, "ab");
    TestTree_Text(&tree, p, "cd");
    Node_AppendSpace(&tree, p, -1);
    TestTree_Text(&tree, p, "ef");
    // "ab" and "cd" join into the first node, whose length becomes 2 + 2 = 4. The special space
    // between keeps its own kind and stops "ef" from joining them.
    Node_MergeTextChildren(&tree, p);
    void *first = Node_FirstChild(&tree, p);
    ASSERT_EQ(NODE_TEXT, Node_Type(first));
    EXPECT_EQ(4, ((TextNode *)first)->length);
    void *nbsp = Node_Next(&tree, first);
    EXPECT_EQ(&NodeKinds[KIND_TEXT_NBSP], Node_Kind(nbsp));
    EXPECT_EQ(2, ((TextNode *)Node_Next(&tree, nbsp))->length);
}

TEST_F(DocumentTreeTest, BodyOnlyAfterHead)
{
    void *html = TestTree_Element(&tree, vocab, tree.heap.root, "html");
    void *body = TestTree_Element(&tree, vocab, html, "body");
    EXPECT_EQ(html, Document_HtmlElement(&tree));
    EXPECT_EQ(nullptr, Document_HeadElement(&tree));
    // The body is in the tree but is not reported until a head stands before it.
    EXPECT_EQ(nullptr, Document_BodyElement(&tree));
    // The head is made without a parent, so it stays outside the tree until the insert below.
    void *head = TestTree_Element(&tree, vocab, nullptr, "HEAD");
    NodeHeap_InsertBefore(&tree.heap, html, body, head);
    EXPECT_EQ(head, Document_HeadElement(&tree));
    EXPECT_EQ(body, Document_BodyElement(&tree));
}

TEST_F(DocumentTreeTest, FormRangesRunToTheMarker)
{
    // <body><form/><p><input/></p><_end-form/><input/></body>
    void *body = TestTree_Element(&tree, vocab, tree.heap.root, "body");
    // The form element is empty and owns what follows it up to the marker, even inside other
    // elements such as the p. The last argument gives the nodes rising numbers, which are compared
    // with tree.mark further down.
    void *form = TestTree_Element(&tree, vocab, body, "form", {}, 10);
    void *p = TestTree_Element(&tree, vocab, body, "p", {}, 20);
    void *inside = TestTree_Element(&tree, vocab, p, "input", {}, 30);
    void *marker = TestTree_Element(&tree, vocab, body, "_end-form", {}, 40);
    void *outside = TestTree_Element(&tree, vocab, body, "input", {}, 50);
    EXPECT_EQ(form, Node_OwnerForm(&tree, inside));
    EXPECT_EQ(nullptr, Node_OwnerForm(&tree, outside));
    EXPECT_EQ(marker, Node_FormEnd(&tree, form));
    void *parent, *boundary;
    Node_FormRange(&tree, form, &parent, &boundary);
    EXPECT_EQ(body, parent);
    EXPECT_EQ(marker, boundary);

    // Without a marker the form is its own range; children held back by
    // the mark are the boundary.
    void *lone = TestTree_Element(&tree, vocab, body, "form", {}, 60);
    void *a = TestTree_Element(&tree, vocab, lone, "a", {}, 70);
    void *b = TestTree_Element(&tree, vocab, lone, "b", {}, 80);
    EXPECT_EQ(nullptr, Node_FormEnd(&tree, lone));
    Node_FormRange(&tree, lone, &parent, &boundary);
    EXPECT_EQ(lone, parent);
    EXPECT_EQ(nullptr, boundary);
    // With the mark at 75, a (70) is within it and b (80) is the first child beyond, so b is the
    // boundary. At 65 even a is beyond.
    tree.mark = 75;
    Node_FormRange(&tree, lone, &parent, &boundary);
    EXPECT_EQ(b, boundary);
    tree.mark = 65;
    Node_FormRange(&tree, lone, &parent, &boundary);
    EXPECT_EQ(a, boundary);
    // A marker beyond the mark is not seen.
    tree.mark = 35;
    EXPECT_EQ(nullptr, Node_FormEnd(&tree, form));
}

TEST_F(DocumentTreeTest, BuildPositions)
{
    void *html = TestTree_Element(&tree, vocab, tree.heap.root, "html");
    void *a = TestTree_Element(&tree, vocab, html, "a");
    void *b = TestTree_Element(&tree, vocab, html, "b");
    struct Case {
        // The two mode columns mean different things. A stored 1 is "before the node" and a stored
        // 0 "inside it, at the end"; an answered 1 is "at the start inside the node" and an
        // answered 0 "after it". So "before b" is answered as "after a".
        void *last;
        uint32_t mode;
        uint32_t flags;
        void *node;
        uint32_t answer;
    } cases[] = {
        {b, 1, 0, b, 1},                          // without flag 128: as stored
        {b, 1, TREE_LAST_NODE_VALID, a, 0},       // before b: after its previous sibling
        {a, 1, TREE_LAST_NODE_VALID, html, 1},    // before a first child: start of the parent
        {nullptr, 0, TREE_LAST_NODE_VALID, tree.heap.root, 0},
        {a, 0, TREE_LAST_NODE_VALID, a, 1},       // inside an empty element
        {html, 0, TREE_LAST_NODE_VALID, b, 0},    // inside: after its last child
    };
    for (const Case &c : cases) {
        tree.last_node = c.last;
        tree.last_mode = c.mode;
        // The flag is cleared before the row's own is added, so no row depends on the one before,
        // and the tree's other flags stay.
        tree.flags = (tree.flags & ~TREE_LAST_NODE_VALID) | c.flags;
        void *node;
        uint32_t mode;
        Document_GetBuildPosition(&tree, &node, &mode);
        EXPECT_EQ(c.node, node);
        EXPECT_EQ(c.answer, mode);
    }
}

}  // namespace

namespace {

class TextGrowthTest : public EngineTest {
protected:
    TestHostOptions Options() override { return Growth_HostOptions(); }
};

// A large text stored a piece at a time, with other blocks made between
// the pieces as a builder makes nodes: 8 times the text takes about 8
// times as long (the buffer grows by a share of its size, not by a fixed
// step that copies the whole text again each time).
TEST_F(TextGrowthTest, StoringManyPiecesIsLinear)
{
    const std::string piece(64, 'x');
    std::string report;
    EXPECT_TRUE(Growth_IsLinear(
        [&](int64_t n) {
            // Each run starts with an empty tree, so no run gains from a buffer that an earlier
            // one has grown.
            DocumentTree tree;
            ASSERT_EQ(1, Document_Create(&tree, nullptr));
            std::vector<HeapHandle> others;
            for (int64_t i = 0; i < n; i++) {
                uint32_t offset;
                int32_t length;
                // A failed ASSERT in here leaves the lambda and not the test itself.
                ASSERT_EQ(1, Document_StoreText(&tree, piece.data(), (int32_t)piece.size(), 0, &offset, &length));
                // One block of 4096 bytes follows each 64 × 64 = 4096 bytes of text. The blocks
                // are held until the last piece is stored, so that the buffer cannot simply grow
                // into the room beside it and hide the cost of copying.
                if (i % 64 == 0) {
                    others.push_back(Heap_AllocHandle(4096, 0));
                    ASSERT_TRUE(others.back());
                }
            }
            for (HeapHandle h : others)
                Heap_FreeHandleAndBlock(h);
            Document_Free(&tree);
        },
        16384, &report))
        << report;
}

}  // namespace
