// wml_tasks_test.cpp: WML task records and card events on a laid-out page,
// with the WML operations of tests/support/wml_fakes.h: the three event
// slots filled by a walk over cards, onevent elements and templates; a
// task record attached to an element whose item is made on demand; its
// run (the event stopped, the WML answer passed on) and its release (the
// task's string freed).
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/document_frame.h"
#include "engine/layout/interaction.h"
#include "engine/layout/wml_tasks.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/names.h"
#include "engine/markup/page_document.h"
#include "support/document_order.h"
#include "support/heap_count.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/wml_fakes.h"

namespace {

class WmlTasksTest : public PageRenderTest {
protected:
    void SetUp() override
    {
        PageRenderTest::SetUp();
        FakeWmlTasks_Install(&fake);
    }
    void TearDown() override
    {
        PageRender_Close(&render);
        FakeWmlTasks_Uninstall();
        PageRenderTest::TearDown();
    }
    bool Load(const std::string &body)
    {
        std::string path = TestHost_TempDir() + "/wml.html";
        std::ofstream(path) << "<html><body>" << body << "</body></html>";
        PageRenderOptions options;
        if (!PageRender_Load(&render, PageRender_Url(path), options)) {
            ADD_FAILURE() << render.error;
            return false;
        }
        frame = PageRender_Frame(&render);
        tree = &frame->documents.current->tree;
        fake.layout = PageView_LayoutView(&frame->page_view);
        return fake.layout != nullptr;
    }
    // The element whose "id" attribute (by name: elements unknown to HTML
    // do not class it as an id) has the value.
    void *ById(const std::string &id)
    {
        for (void *n = Node_FirstChild(tree, tree->heap.root); n; n = DocumentOrder_Next(tree, n)) {
            int32_t offset = -1, length = 0;
            if (!Node_IsElement(n) || !((ElementNode *)n)->attributes ||
                !Attr_FindOnElement(tree, n, "id", 2, 0, &offset, &length) || offset < 0)
                continue;
            const char *text = Document_LockText(tree);
            bool same = std::string(text + offset, (size_t)length) == id;
            Document_UnlockText(tree);
            if (same)
                return n;
        }
        return nullptr;
    }

    FakeWmlTasks fake;
    PageRender render;
    DocumentFrame *frame = nullptr;
    DocumentTree *tree = nullptr;
};

// Which element each slot gets, walking the named subtrees in order.
TEST_F(WmlTasksTest, CardEventSlots)
{
    ASSERT_TRUE(Load(
        // A card's attribute beats an onevent of its type.
        "<card id=c1 onenterforward=a><onevent id=c1f type=onenterforward></onevent>"
        "<onevent id=c1b type=onenterbackward></onevent></card>"
        // A later element's attribute overwrites an earlier one's.
        "<template id=t2 ontimer=a onenterforward=b></template><card id=c2 ontimer=z></card>"
        // The template's onevent elements fill the slots still empty.
        "<card id=c3 onenterforward=x></card><template id=t3><onevent id=t3f type=onenterforward></onevent>"
        "<onevent id=t3b type=onenterbackward></onevent></template>"
        // The first onevent of a type wins over a later one.
        "<card id=c4><onevent id=c4a type=ontimer></onevent><onevent id=c4b type=ontimer></onevent></card>"
        // Types compare exactly; an onevent without a type records nothing.
        "<card id=c5><onevent id=c5a type=OnTimer></onevent><onevent id=c5b></onevent>"
        "<onevent id=c5c type=\"ontimer \"></onevent></card>"
        // Other elements are skipped with their children, and so are an onevent's.
        "<card id=c6><div><onevent id=c6a type=ontimer></onevent><card id=c6c ontimer=q></card></div>"
        "<onevent id=c6b type=onenterbackward><card id=c6d onenterforward=q></card></onevent></card>"));
    struct Case {
        std::vector<std::string> walk;
        const char *want[WML_SLOT_COUNT];   // "" none
    } cases[] = {
        {{"c1"}, {"c1", "c1b", ""}},
        {{"t2", "c2"}, {"t2", "", "c2"}},
        {{"c2", "t2"}, {"t2", "", "t2"}},
        {{"c3", "t3"}, {"c3", "t3b", ""}},
        {{"c4"}, {"", "", "c4a"}},
        {{"c5"}, {"", "", ""}},
        {{"c6"}, {"", "c6b", ""}},
    };
    for (const Case &c : cases) {
        WmlCardSearch search{};
        search.document = tree;
        for (const std::string &id : c.walk) {
            void *start = ById(id), *found = nullptr;
            ASSERT_NE(nullptr, start) << id;
            EXPECT_EQ(0, NodeHeap_Find(&tree->heap, 1, start, WmlCard_CollectEvents, &search, &found));
        }
        for (int slot = 0; slot < WML_SLOT_COUNT; slot++) {
            void *want = *c.want[slot] ? ById(c.want[slot]) : nullptr;
            EXPECT_EQ(want, search.slots[slot]) << c.walk[0] << " slot " << slot << " wants " << c.want[slot];
        }
    }
}

// Attaching makes the element's item when it has none; running the task
// stops the event and answers what the WML layer answers, in the frame's
// context; releasing it frees the task's string.
TEST_F(WmlTasksTest, AttachRunAndRelease)
{
    ASSERT_TRUE(Load("<p id=p>do</p><p id=q>again</p>"));
    PageView *view = &frame->page_view;
    void *p = ById("p");
    ASSERT_NE(nullptr, p);
    auto *record = (RecordNode *)((ElementNode *)p)->layout;
    ASSERT_NE(nullptr, record);
    ASSERT_EQ(nullptr, record->focus);
    int context;
    int64_t handles = HeapHandlesInUse();
    ASSERT_EQ(1, NodeData_AttachWmlTask(&context, p, 77));
    auto *item = (FocusItem *)record->focus;
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(handles + 1, HeapHandlesInUse());   // the task's string
    EXPECT_EQ((std::vector<void *>{p}), fake.prepared);
    EXPECT_EQ((std::vector<int32_t>{WML_TASK_MODE_ELEMENT}), fake.prepared_modes);
    NodeData *task = NodeData_FindKeyed(view, item, NODE_DATA_WML_TASK, 77);
    ASSERT_NE(nullptr, task);
    // A second task on the same element uses the same item.
    ASSERT_EQ(1, NodeData_AttachWmlTask(&context, p, 78));
    EXPECT_EQ(item, record->focus);
    EXPECT_NE(nullptr, NodeData_FindKeyed(view, item, NODE_DATA_WML_TASK, 78));

    fake.frame_context = &fake;
    for (int32_t answer : {0, 1, -5}) {
        fake.answer = answer;
        PageEvent event{};
        event.flags = EVENT_BUBBLES;
        EXPECT_EQ(answer, ((WmlTaskCallback)task->value)(view, record, task, &event));
        EXPECT_EQ((uint32_t)(EVENT_BUBBLES | EVENT_STOPPED), event.flags);
        ASSERT_FALSE(fake.executed.empty());
        EXPECT_EQ((void *)&fake, fake.executed.back().first);
        EXPECT_EQ(&((WmlTaskRecord *)task)->task, fake.executed.back().second);
    }
    // Both records go with their item: their strings are freed once.
    FocusItem_Remove(view, item);
    EXPECT_EQ(handles, HeapHandlesInUse());
    // Out of memory: nothing attached.
    void *q = ById("q");
    ASSERT_NE(nullptr, q);
    auto *q_record = (RecordNode *)((ElementNode *)q)->layout;
    FocusItem *q_item = FocusItem_Ensure(fake.layout, q_record, 0);
    ASSERT_NE(nullptr, q_item);
    NodeHeapFailCountdown = 1;
    EXPECT_EQ(0, NodeData_AttachWmlTask(&context, q, 1));
    NodeHeapFailCountdown = 0;
    EXPECT_EQ(nullptr, NodeData_Find(view, q_item, 0, NODE_DATA_WML_TASK));
    EXPECT_TRUE(fake.prepared.size() == 2u);   // nothing prepared for q
    EXPECT_EQ(handles, HeapHandlesInUse());
}

}  // namespace
