// node_data_test.cpp: the records under an element's focus item: attaching
// them and what the holder and the view learn, the searches (a removed
// record is never found), links without an address, map names in front of
// the server-side map, state styles, texts locked by a script, custom-event
// listeners by name, and what each kind lets go of. The engine's heap check
// at the end of every test catches a string or name a record kept.
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/base/strings.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "support/document_order.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/standalone_page_view.h"
#include "support/test_host.h"

namespace {

class NodeDataTest : public StandalonePageViewTest {
protected:
    void SetUp() override
    {
        StandalonePageViewTest::SetUp();
        ASSERT_EQ(1, PageView_Init(&view_, 0));
        holder_ = FocusItem_Create(&view_, nullptr, nullptr, 0);
        ASSERT_NE(nullptr, holder_);
    }
    NodeData *Attach(uint16_t kind, uint16_t flags, int32_t key)
    {
        NodeData *r = NodeData_New(&view_, kind, flags, key);
        if (r)
            NodeData_Attach(&view_, holder_, r);
        return r;
    }
    Atom Name(const char *text) { return Atom_Intern(text, (int32_t)std::strlen(text), 0); }
    std::string Text(intptr_t handle)
    {
        if (!handle)
            return "(none)";
        std::string s((const char *)Heap_Lock((HeapHandle)handle));
        Heap_Unlock((HeapHandle)handle);
        return s;
    }

    FocusItem *holder_ = nullptr;
};

// What attaching a record tells its holder and the view, by the record's
// flags and whether the view is being built.
TEST_F(NodeDataTest, AttachMarksHolderAndView)
{
    struct Case {
        uint16_t flags;
        bool building;
        uint32_t holder_flags;
        bool capture_view;
    } cases[] = {
        {0, false, 0, false},
        {ND_LISTENS, false, FI_FOCUSABLE, false},
        {ND_CAPTURE, false, 0, true},
        {ND_LISTENS | ND_CAPTURE, true, FI_FOCUSABLE | FI_HIDDEN, true},
        {0, true, FI_HIDDEN, false},
    };
    for (const Case &c : cases) {
        holder_->flags = 0;
        view_.flags &= ~(VIEW_CAPTURE_LISTENERS | VIEW_BUILDING);
        if (c.building)
            view_.flags |= VIEW_BUILDING;
        ASSERT_NE(nullptr, Attach(NODE_DATA_LISTENER, c.flags, EVENT_CLICK));
        EXPECT_EQ(c.holder_flags, holder_->flags) << c.flags << " " << c.building;
        EXPECT_EQ(c.capture_view, (view_.flags & VIEW_CAPTURE_LISTENERS) != 0) << c.flags;
    }
}

// A record flagged removed is found neither by kind, nor by key, nor as a
// listener; the next live one is.
TEST_F(NodeDataTest, RemovedRecordIsNeverFound)
{
    intptr_t function = 0x1234;
    NodeData *gone = Attach(NODE_DATA_LISTENER, ND_LISTENS, EVENT_CLICK);
    gone->value2 = function;
    NodeData *live = Attach(NODE_DATA_LISTENER, ND_LISTENS, EVENT_CLICK);
    live->value2 = function;
    EXPECT_EQ(gone, NodeData_Find(&view_, holder_, 0, NODE_DATA_LISTENER));
    gone->flags |= ND_REMOVED;
    EXPECT_EQ(live, NodeData_Find(&view_, holder_, 0, NODE_DATA_LISTENER));
    EXPECT_EQ(live, NodeData_FindKeyed(&view_, holder_, NODE_DATA_LISTENER, EVENT_CLICK));
    EXPECT_EQ(live, NodeData_FindListener(&view_, holder_, EVENT_CLICK, nullptr, 0, function, 0));
    live->flags |= ND_REMOVED;
    EXPECT_EQ(nullptr, NodeData_Find(&view_, holder_, 0, NODE_DATA_LISTENER));
    EXPECT_EQ(nullptr, NodeData_FindKeyed(&view_, holder_, NODE_DATA_LISTENER, EVENT_CLICK));
    EXPECT_EQ(nullptr, NodeData_FindListener(&view_, holder_, EVENT_CLICK, nullptr, 0, function, 0));
}

// Listeners are told apart by function object, type, capture flag and,
// for custom events, by name: one registered as "alpha" is not "beta".
TEST_F(NodeDataTest, ListenerSearchByFunctionTypeCaptureAndName)
{
    NodeData *alpha = Attach(NODE_DATA_LISTENER, ND_LISTENS | ND_LOCKED, EVENT_USER);
    alpha->value2 = 7;
    alpha->name = Name("alpha");
    NodeData *capture = Attach(NODE_DATA_LISTENER, ND_LISTENS | ND_LOCKED | ND_CAPTURE, EVENT_CLICK);
    capture->value2 = 7;
    struct Case {
        int32_t type;
        const char *name;
        intptr_t function;
        uint16_t capture;
        NodeData *want;
    } cases[] = {
        {EVENT_USER, "alpha", 7, 0, alpha},
        {EVENT_USER, "beta", 7, 0, nullptr},
        {EVENT_USER, "alph", 7, 0, nullptr},
        {EVENT_USER, "alpha", 8, 0, nullptr},
        {EVENT_USER, "alpha", 7, ND_CAPTURE, nullptr},
        {EVENT_CLICK, nullptr, 7, ND_CAPTURE, capture},
        {EVENT_CLICK, nullptr, 7, 0, nullptr},
        {EVENT_DBLCLICK, nullptr, 7, ND_CAPTURE, nullptr},
    };
    for (const Case &c : cases) {
        int32_t length = c.name ? (int32_t)std::strlen(c.name) : 0;
        EXPECT_EQ(c.want, NodeData_FindListener(&view_, holder_, c.type, c.name, length, c.function, c.capture))
            << c.type << " " << (c.name ? c.name : "") << " " << c.function << " " << c.capture;
    }
    FocusItem_Remove(&view_, holder_);   // its records' names go with it
}

// A link with an address listens for "DOMActivate"; one set without gets
// key -1, so "DOMActivate" does not find it. Setting it again lets the old
// strings go.
TEST_F(NodeDataTest, LinkWithoutAddressIsNotFollowed)
{
    Atom href = Name("http://a.test/next"), target = Name("_blank");
    NodeData *link = NodeData_SetKind0(&view_, holder_, href, target);
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(EVENT_DOM_ACTIVATE, link->key);
    EXPECT_EQ(ND_LISTENS, link->flags);
    EXPECT_EQ((intptr_t)href, link->value);
    EXPECT_EQ((intptr_t)target, link->value2);
    EXPECT_TRUE(holder_->flags & FI_FOCUSABLE);
    EXPECT_EQ(link, NodeData_FindKeyed(&view_, holder_, NODE_DATA_LINK, EVENT_DOM_ACTIVATE));
    EXPECT_EQ(link, NodeData_SetKind0(&view_, holder_, nullptr, nullptr));   // the same record, emptied
    EXPECT_EQ(EVENT_KEY_NONE, link->key);
    EXPECT_EQ(0, link->flags);
    EXPECT_EQ(0, link->value);
    EXPECT_EQ(0, link->value2);
    EXPECT_EQ(nullptr, NodeData_FindKeyed(&view_, holder_, NODE_DATA_LINK, EVENT_DOM_ACTIVATE));
    NodeData_SetKind0(&view_, holder_, href, nullptr);
    Atom_AddRef(href, -1);
    Atom_AddRef(target, -1);
    FocusItem_Remove(&view_, holder_);
}

// A map name marks the holder as an image that uses a map, clears the map
// bound before, and puts the map use in front of the server-side map link.
TEST_F(NodeDataTest, MapNameStandsInFrontOfServerSideMap)
{
    holder_->flags = FI_MAP_UNNAMED;
    NodeData *ismap = Attach(NODE_DATA_ISMAP, 0, EVENT_CLICK);
    NodeData *use = NodeData_SetMapName(&view_, holder_, "nav", 3);
    ASSERT_NE(nullptr, use);
    EXPECT_EQ(FI_MAP_IMAGE, holder_->flags);
    EXPECT_EQ(EVENT_KEY_NONE, use->key);
    EXPECT_EQ("nav", std::string(Atom_Text((Atom)use->value)));
    EXPECT_EQ(use, NodeHeap_Header(&view_.heap, holder_)->first_child);
    EXPECT_EQ(ismap, NodeHeap_Header(&view_.heap, use)->next);
    use->value2 = 99;   // a bound map
    EXPECT_EQ(use, NodeData_SetMapName(&view_, holder_, "other", 5));
    EXPECT_EQ("other", std::string(Atom_Text((Atom)use->value)));
    EXPECT_EQ(0, use->value2);
    FocusItem_Remove(&view_, holder_);
}

// The state-style record is made once, as a state style, and then updated.
TEST_F(NodeDataTest, StateStylePairIsMadeOnceAndUpdated)
{
    NodeData *pair = NodeData_SetPair(&view_, holder_, STATE_MASK_FOCUS | STATE_MASK_BLUR, 5);
    ASSERT_NE(nullptr, pair);
    EXPECT_EQ(NODE_DATA_STATE_STYLE, pair->kind);
    EXPECT_EQ(ND_STATE_STYLE, pair->flags);
    EXPECT_EQ(pair, NodeData_SetPair(&view_, holder_, STATE_MASK_ALL, 6));
    EXPECT_EQ(STATE_MASK_ALL, pair->key);
    EXPECT_EQ(6, pair->value);
    EXPECT_EQ(pair, NodeHeap_Header(&view_.heap, holder_)->first_child);
    EXPECT_EQ(nullptr, NodeHeap_Header(&view_.heap, pair)->next);
}

// A text set by a script is locked: the document's text no longer
// replaces it; the holder learns that a script replaced one of its texts.
TEST_F(NodeDataTest, TextLockedByScriptIsNotOverwritten)
{
    const int32_t key = 17;
    NodeData *text = NodeData_SetText(&view_, holder_, key, "first", 5);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ("first", Text(text->value));
    EXPECT_EQ(text, NodeData_SetText(&view_, holder_, key, "second", 6));
    EXPECT_EQ("second", Text(text->value));
    NodeData_ReplaceText(&view_, text, 0);   // locked, without a value
    EXPECT_EQ(0u, holder_->flags & FI_TEXT_REPLACED);
    NodeData_ReplaceText(&view_, text, 42);
    EXPECT_TRUE(text->flags & ND_LOCKED);
    EXPECT_EQ(0, text->value);
    EXPECT_EQ(42, text->value2);
    EXPECT_TRUE(holder_->flags & FI_TEXT_REPLACED);
    EXPECT_EQ(text, NodeData_SetText(&view_, holder_, key, "third", 5));
    EXPECT_EQ(0, text->value);
    EXPECT_EQ(42, text->value2);
    // Another key gets its own record.
    NodeData *other = NodeData_SetText(&view_, holder_, key + 1, "x", 1);
    ASSERT_NE(nullptr, other);
    EXPECT_NE(text, other);
    EXPECT_EQ(nullptr, NodeData_SetText(&view_, holder_, key + 2, "x", -1));
    FocusItem_Remove(&view_, holder_);
}

int gReleased = 0;
void count_release(NodeData *) { gReleased++; }

// What each kind lets go of; a WML task's release callback runs once even
// when its record is released again with its holder. Whatever stays
// would show in the heap check.
TEST_F(NodeDataTest, ReleaseLetsGoOfWhatEachKindHolds)
{
    NodeData *link = NodeData_SetKind0(&view_, holder_, Name("u"), Name("t"));
    Atom_AddRef((Atom)link->value, -1);
    Atom_AddRef((Atom)link->value2, -1);
    NodeData_SetMapName(&view_, holder_, "m", 1);
    NodeData *label = Attach(NODE_DATA_LABEL, 0, EVENT_KEY_NONE);
    label->value = (intptr_t)Name("for-id");
    NodeData *listener = Attach(NODE_DATA_LISTENER, ND_LISTENS, EVENT_USER);
    listener->name = Name("custom");
    listener->value = (intptr_t)HStr_Create("handler()", 9);
    NodeData_SetText(&view_, holder_, 3, "abc", 3);
    NodeData *task = Attach(NODE_DATA_WML_TASK, ND_LISTENS, EVENT_CLICK);
    task->value2 = (intptr_t)count_release;
    gReleased = 0;
    NodeData_Release(&view_, task);
    EXPECT_EQ(1, gReleased);
    NodeData_Release(&view_, listener);
    EXPECT_EQ(nullptr, listener->name);
    EXPECT_EQ(0, listener->value);
    FocusItem_Remove(&view_, holder_);
    EXPECT_EQ(1, gReleased);
}

// Records under the items of a view that is unloaded let go of what they
// hold, in every mode.
TEST_F(NodeDataTest, UnloadReleasesRecordsInEveryMode)
{
    for (int mode : {VIEW_UNLOAD_ALL, VIEW_UNLOAD_KEEP, VIEW_UNLOAD_CONTENTS}) {
        if (!(view_.flags & VIEW_ACTIVE)) {
            ASSERT_EQ(1, PageView_Init(&view_, view_.heap.pages.handles != nullptr));
            holder_ = FocusItem_Create(&view_, nullptr, nullptr, 0);
            ASSERT_NE(nullptr, holder_);
        }
        Atom href = Name("http://a.test/");
        ASSERT_NE(nullptr, NodeData_SetKind0(&view_, holder_, href, nullptr));
        Atom_AddRef(href, -1);
        ASSERT_NE(nullptr, NodeData_SetText(&view_, holder_, 1, "text", 4));
        PageView_Unload(&view_, mode);
    }
}

// ---- texts of the document

class NodeDataPageTest : public PageRenderTest {};

// A text record takes the document's text at an offset and length, in the
// engine's charset; a range outside the text buffer gives none.
TEST_F(NodeDataPageTest, TextFromTheDocument)
{
    std::string path = TestHost_TempDir() + "/text.html";
    std::ofstream(path) << "<html><head><meta charset=utf-8></head><body><p>Caf\xc3\xa9 au lait</p></body></html>";
    PageRender r;
    PageRenderOptions options;
    ASSERT_TRUE(PageRender_Load(&r, PageRender_Url(path), options)) << r.error;
    DocumentFrame *frame = PageRender_Frame(&r);
    PageView *view = &frame->page_view;
    DocumentTree *tree = &frame->documents.current->tree;
    // The text node of the paragraph.
    const TextNode *text = nullptr;
    for (void *n = Node_FirstChild(tree, tree->heap.root); n && !text; n = DocumentOrder_Next(tree, n))
        if (Node_Type(n) == NODE_TEXT)
            text = (const TextNode *)n;
    ASSERT_NE(nullptr, text);
    // "Café": five bytes of the tree's text.
    NodeData *record = NodeData_CreateText(view, 9, text->offset, 5);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(NODE_DATA_TEXT, record->kind);
    EXPECT_EQ(9, record->key);
    std::string got((const char *)Heap_Lock((HeapHandle)record->value));
    Heap_Unlock((HeapHandle)record->value);
    EXPECT_EQ("Caf\xc3\xa9", got);
    NodeData_Release(view, record);
    NodeHeap_FreeSubtree(&view->heap, record);
    EXPECT_EQ(nullptr, NodeData_CreateText(view, 9, (uint32_t)tree->text_used, 1));
    EXPECT_EQ(nullptr, NodeData_CreateText(view, 9, 0, -1));
}

}  // namespace
