// document_frame_test.cpp: frame limits, the pool, tree operations, link
// targets, titles, stopping and unloading.
#include <cstring>
#include <string>

#include "engine/core/frame_load.h"
#include "support/browser_window_host.h"

namespace {

// Fixture for the frame tests. An atom reference has one owner: either the test, which returns it
// in TearDown, or the frame or request it is stored in. Mixing the two helpers up would release a
// reference twice or leave one behind.
class DocumentFrameTest : public WindowTest {
protected:
    // A reference the test holds until its end.
    Atom atom(const char *text)
    {
        Atom a = Atom_Intern(text, (int32_t)std::strlen(text), 0);
        held.push_back(a);
        return a;
    }
    // A reference the engine takes over.
    Atom give(const char *text) { return Atom_Intern(text, (int32_t)std::strlen(text), 0); }
    // Stores the new reference without releasing a name the frame already has, so call it at most
    // once per frame.
    void name(DocumentFrame *f, const char *text) { f->name = give(text); }
    void TearDown() override
    {
        // An add of -1 gives back one reference. This happens before the base class tears down,
        // while the atoms can still be reached.
        for (Atom a : held)
            Atom_AddRef(a, -1);
        WindowTest::TearDown();
    }
    // One entry per call of atom(), repeats included, so that interning the same text twice is
    // also released twice.
    std::vector<Atom> held;
    // The error requests (kind 32) pending, as {scope, code, frame, extra}.
    std::vector<std::vector<intptr_t>> errors()
    {
        // The frame pointer is cast to an integer so that a whole request becomes a plain row that
        // can be compared. The row {2, 3, top, 1} means scope 2, code 3, the frame top and extra
        // 1.
        std::vector<std::vector<intptr_t>> out;
        for (const EngineRequest &r : pending(REQUEST_ERROR))
            out.push_back({Request_ErrorArgs(&r)->scope, Request_ErrorArgs(&r)->code,
                           (intptr_t)Request_ErrorArgs(&r)->frame, Request_ErrorArgs(&r)->extra});
        return out;
    }
};

// ---------------------------------------------------------------- limits

TEST_F(DocumentFrameTest, ThirtyThirdFrameOfAWindowIsRefused)
{
    // The top frame counts towards the limit: it is number 1, and the 31 passes of the loop bring
    // the window to 32.
    BrowserWindow *w = open();
    DocumentFrame *top = w->top_frame;
    for (int i = 1; i < 32; i++)
        ASSERT_NE(nullptr, child(top)) << i;
    EXPECT_EQ(32, w->frame_count);
    EXPECT_TRUE(errors().empty());
    DocumentFrame *refused = nullptr;
    // A refusal must leave the out pointer alone and the count at 32, and it posts one error
    // naming the frame that would have been the parent.
    EXPECT_EQ(-1, Frame_CreateChild(top, 0, &refused));   // the engine still has room
    EXPECT_EQ(nullptr, refused);
    EXPECT_EQ((std::vector<std::vector<intptr_t>>{{2, 3, (intptr_t)top, 1}}), errors());
    EXPECT_EQ(32, w->frame_count);
    EXPECT_EQ(31, display.views_live);   // the top frame has no child view
}

// Frame_Create itself refuses a frame past the window's limit, for callers
// that do not ask Frame_CanAddChild first; the frame count stays.
TEST_F(DocumentFrameTest, CreateRefusesPastTheWindowLimit)
{
    // With the limit lowered to 2, the top frame and one more fill the window, so the third call
    // has to return null without raising either the window's or the engine's count.
    BrowserWindow *w = open();
    w->frame_limit = 2;
    DocumentFrame *second = Frame_Create(&frames, w, nullptr, nullptr);   // not linked anywhere
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(nullptr, Frame_Create(&frames, w, nullptr, nullptr));
    EXPECT_EQ(2, w->frame_count);
    EXPECT_EQ(2, frames.frame_count);
    // Nothing links to this frame, so unloading the top frame would not reach it. Freeing it here
    // also shows that the window's count goes back from 2 to 1.
    Frame_UnloadTree(second, UNLOAD_FREE);
    EXPECT_EQ(1, w->frame_count);
}

// Depth starts at 1 for the top frame, so seven nested children reach depth 8. That frame may have
// no child, while its parent at depth 7 still may: the limit depends on where the new frame would
// go, not on how many frames exist.
TEST_F(DocumentFrameTest, NinthNestingLevelIsRefusedAtTheParent)
{
    BrowserWindow *w = open();
    DocumentFrame *f = w->top_frame;
    for (int depth = 2; depth <= 8; depth++) {
        f = child(f);
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(depth, f->depth);
    }
    EXPECT_EQ(0, Frame_CanAddChild(f));
    EXPECT_EQ(1, Frame_CanAddChild(f->parent));
    DocumentFrame *refused = nullptr;
    // The error names f, the would-be parent, and has the same scope and code as a refusal by
    // frame count.
    EXPECT_EQ(-1, Frame_CreateChild(f, 1, &refused));
    EXPECT_EQ((std::vector<std::vector<intptr_t>>{{2, 3, (intptr_t)f, 1}}), errors());
}

TEST_F(DocumentFrameTest, EngineLimitCountsFramesOfEveryWindow)
{
    // The first window gets 1 + 31 = 32 frames and the second 1 + 15 = 16, together 48. The second
    // window is far below its own limit of 32, so the refusal that follows can come from the
    // engine's count alone.
    BrowserWindow *a = open(), *b = open();
    for (int i = 1; i < 32; i++)
        ASSERT_NE(nullptr, child(a->top_frame));
    for (int i = 1; i < 16; i++)
        ASSERT_NE(nullptr, child(b->top_frame));
    EXPECT_EQ(FRAME_ENGINE_LIMIT, frames.frame_count);
    DocumentFrame *refused = nullptr;
    EXPECT_EQ(-1, Frame_CreateChild(b->top_frame, 0, &refused));
    EXPECT_EQ((std::vector<std::vector<intptr_t>>{{2, 3, (intptr_t)b->top_frame, 1}}), errors());
    // A window needs a top frame, and that frame counts towards the engine's limit as well.
    EXPECT_EQ(nullptr, open());   // nor a window
}

// Two failures that lie past the frame limits, told apart by their results: -1 with an error of
// scope 0, code 2 and no frame when the display refuses the view, and -6 when there is no memory
// for the frame.
TEST_F(DocumentFrameTest, RefusedChildViewAndMemory)
{
    BrowserWindow *w = open();
    display.refuse_child_view = true;
    DocumentFrame *refused = nullptr;
    EXPECT_EQ(-1, Frame_CreateChild(w->top_frame, 0, &refused));
    EXPECT_EQ((std::vector<std::vector<intptr_t>>{{0, 2, 0, 1}}), errors());
    display.refuse_child_view = false;
    // Both sources of frame memory have to fail: with the pool still set, a free slot would
    // satisfy the request and the hook would not matter.
    frames.pool = nullptr;   // heap only, and the heap says no
    frames.allocate_hook = [](int64_t) -> void * { return nullptr; };
    EXPECT_EQ(-6, Frame_CreateChild(w->top_frame, 0, &refused));
    EXPECT_EQ(0, display.views_live);   // the new view was released again
    EXPECT_EQ(1, w->frame_count);
    // The top frame was created while this pool was in place, so the pool is put back before
    // teardown.
    frames.pool = pool;
}

// Frames come from the pool first and from the heap once it is full. The top frame and three
// children take slots 0 to 3, which is why c[2] sits at pool[3] and c[3] lies outside the pool.
TEST_F(DocumentFrameTest, FreedPoolSlotIsReusedBeforeTheHeap)
{
    BrowserWindow *w = open();
    DocumentFrame *top = w->top_frame;
    DocumentFrame *c[4];
    // The loop variable is a reference to the pointer, so each new child is written into the
    // array.
    for (DocumentFrame *&f : c)
        f = child(top);
    EXPECT_EQ(&pool[3], c[2]);
    EXPECT_FALSE(c[3] >= pool && c[3] < pool + FRAME_POOL_SLOTS);
    DocumentFrame *slot = c[1];
    Frame_UnloadTree(slot, UNLOAD_FREE);
    // Reading the frame after it was freed is allowed here because c[1] lives in a pool slot,
    // whose memory stays. The flags must equal the free mark exactly, with no old bit left beside
    // it.
    EXPECT_EQ(FRAME_FREE_SLOT, slot->state_flags);
    EXPECT_EQ(c[2], c[0]->next_sibling);
    DocumentFrame *again = child(top);
    EXPECT_EQ(slot, again);
    // An exact comparison again: nothing of the slot's former frame may show through in the new
    // one.
    EXPECT_EQ(uint32_t(FRAME_INITIAL_FLAGS | FRAME_NOT_SHOWN), again->state_flags);
    EXPECT_EQ(195u, again->permission_mask);
    EXPECT_EQ(-1, again->page_view.refresh_delay);   // the one refresh record
}

// A child created below a stopped frame starts out stopped, so the flag has to be set on the
// parent before child() runs. Widget and mode are compared with the values of the parent and the
// window rather than with constants.
TEST_F(DocumentFrameTest, ChildInheritsStoppedFlagAndWidget)
{
    BrowserWindow *w = open();
    w->top_frame->state_flags |= FRAME_STOPPED;
    DocumentFrame *c = child(w->top_frame, true);
    EXPECT_TRUE(c->state_flags & FRAME_STOPPED);
    EXPECT_EQ(w->top_frame->frame_view_widget, c->frame_view_widget);
    EXPECT_EQ(w->mode, c->mode);
}

// A dormant child can be reused when no element record is attached to it and its kind matches the
// record asked for: here the value 2 finds an inline frame and 0 a plain one. A native frame of
// the other kind is a last resort that needs the display to convert its view.
TEST_F(DocumentFrameTest, FindChildReusesDormantFramesOfTheRightKind)
{
    BrowserWindow *w = open();
    DocumentFrame *top = w->top_frame, *taken = child(top), *plain = child(top),
                  *inline_frame = child(top), *native = child(top);
    for (DocumentFrame *f : {taken, plain, inline_frame, native})
        f->state_flags |= FRAME_DORMANT;
    // The address of used serves as a mark that a frame is taken; its value plays no part in the
    // expectations.
    uint32_t used = 0, inline_record = 2, frameset_record = 0;
    taken->frame_element_record = &used;
    inline_frame->state_flags |= FRAME_INLINE;
    native->state_flags |= FRAME_NATIVE_VIEW;
    // taken comes first in the list but has a record, and plain is not inline, so the search goes
    // on to the third child.
    EXPECT_EQ(inline_frame, Frame_FindChild(top, &inline_record));
    EXPECT_EQ(plain, Frame_FindChild(top, &frameset_record));
    // With these two taken as well, native is the one free child left. It lacks FRAME_INLINE, so
    // it fits the inline record only after a conversion.
    plain->frame_element_record = inline_frame->frame_element_record = &used;
    EXPECT_EQ(nullptr, Frame_FindChild(top, &inline_record));   // the display converts nothing
    // Static because the lambda captures nothing and must still report back. It is reset by hand
    // since a static keeps its value when the test is repeated in one process.
    static int agreed;
    agreed = 0;
    display.record.convert_view = [](WindowDisplay *, void *, void *, void *, void *, int to_inline) {
        agreed = to_inline ? 1 : -1;
        return 1;
    };
    EXPECT_EQ(native, Frame_FindChild(top, &inline_record));
    EXPECT_EQ(1, agreed);
    // The conversion has to be noted in the pending flags too, not just in the current ones.
    EXPECT_TRUE(native->state_flags & FRAME_INLINE);
    EXPECT_TRUE(native->pending_flags & FRAME_INLINE);
    // The records are locals of this test, so the frames must let go of them before teardown looks
    // at the tree.
    taken->frame_element_record = plain->frame_element_record = nullptr;
    inline_frame->frame_element_record = nullptr;
}

// ---------------------------------------------------------------- tree

std::string walk(DocumentFrame *root, int skip_hidden)
{
    // Writes a walk as text: + for entering a frame and - for leaving it, a letter from its
    // child_index, then v if the step went a level down or ^ if it went up. The end is tested
    // after each step so that leaving the root is still written.
    std::string out;
    FrameWalk cursor;
    Frame_WalkBegin(&cursor, root);
    DocumentFrame *f;
    int entering;
    do {
        int change = Frame_Walk(&cursor, &f, &entering, skip_hidden);
        out += std::string(entering ? "+" : "-") + (char)('a' + f->child_index) +
               (change > 0 ? "v" : change < 0 ? "^" : "") + " ";
    } while (!Frame_WalkDone(&cursor, root));
    return out;
}

// The tree is a with children b and d, and c below b. Leaving c right after entering it changes no
// level, so it has no mark; going from b to its sibling d has none either, while leaving b or a
// after a child goes up one.
TEST_F(DocumentFrameTest, WalkReportsDepthChangesAndSkipsDormantFrames)
{
    BrowserWindow *w = open();
    DocumentFrame *a = w->top_frame, *b = child(a), *c = child(b), *d = child(a);
    a->child_index = 0, b->child_index = 1, c->child_index = 2, d->child_index = 3;
    EXPECT_EQ("+a +bv +cv -c -b^ +d -d -a^ ", walk(a, 0));
    // Skipping d removes both of its steps, the entering and the leaving.
    d->state_flags |= FRAME_DORMANT;
    EXPECT_EQ("+a +bv +cv -c -b^ -a^ ", walk(a, 1));
    // c is not dormant itself but disappears with its parent, since the walk does not go below a
    // skipped frame. With no child visited, leaving a is no longer a step up and loses its ^.
    b->state_flags |= FRAME_DORMANT;   // only dormant children: the frame alone
    EXPECT_EQ("+a -a ", walk(a, 1));
    // A frame counts as its own descendant, and null on either side gives 0. b is dormant at this
    // point, yet c is still found below a: the flag does not affect ancestry.
    EXPECT_EQ(1, Frame_IsDescendantOf(c, a));
    EXPECT_EQ(1, Frame_IsDescendantOf(a, a));
    EXPECT_EQ(0, Frame_IsDescendantOf(a, c));
    EXPECT_EQ(0, Frame_IsDescendantOf(nullptr, a));
    EXPECT_EQ(0, Frame_IsDescendantOf(a, nullptr));
}

// The second argument of Frame_Unlink selects what happens to the children: 1 takes the frame out,
// 2 keeps the frame and moves its children out in front of it, and 3 puts the children in the
// place of the frame.
TEST_F(DocumentFrameTest, UnlinkMovesChildrenIntoThePlaceOfTheFrame)
{
    BrowserWindow *w = open();
    DocumentFrame *top = w->top_frame, *x = child(top), *f = child(top), *y = child(top);
    DocumentFrame *c1 = child(f), *c2 = child(f), *g = child(c2);
    // The list x, f, y becomes x, c1, c2, f, y. Depths are corrected through the whole moved
    // subtree: c2 goes from 3 to 2, and g below it from 4 to 3.
    Frame_Unlink(f, 2);   // the frame stays, right after its former children
    EXPECT_EQ(x->next_sibling, c1);
    EXPECT_EQ(c1->next_sibling, c2);
    EXPECT_EQ(c2->next_sibling, f);
    EXPECT_EQ(f->next_sibling, y);
    EXPECT_EQ(nullptr, f->first_child);
    EXPECT_EQ(top, c1->parent);
    EXPECT_EQ(top, f->parent);
    EXPECT_EQ(2, c2->depth);
    EXPECT_EQ(3, g->depth);

    // y is the last child, so this also covers the end of the list: h takes its place and must end
    // with a null sibling.
    DocumentFrame *h = child(y);
    Frame_Unlink(y, 3);   // the children replace the frame
    EXPECT_EQ(f->next_sibling, h);
    EXPECT_EQ(nullptr, h->next_sibling);
    EXPECT_EQ(nullptr, y->parent);
    EXPECT_EQ(2, h->depth);
    // x is the first child, so the parent's first_child has to move on to c1.
    Frame_Unlink(x, 1);
    EXPECT_EQ(c1, top->first_child);
    EXPECT_EQ(nullptr, x->parent);
    // x and y no longer hang in the tree and are freed one by one; f is still linked below top and
    // is left to the window.
    Frame_UnloadTree(x, UNLOAD_FREE);
    Frame_UnloadTree(y, UNLOAD_FREE);
}

TEST_F(DocumentFrameTest, UnlinkOfAFrameMissingFromItsParentsListChangesNothingThere)
{
    BrowserWindow *w = open();
    DocumentFrame *top = w->top_frame, *x = child(top), *f = child(top);
    DocumentFrame *c1 = child(f);
    // Taking the frame out this way leaves c1 below f, which the later call with 3 depends on.
    Frame_Unlink(f, 1);
    // The second call searches a list that does not contain f. It must come to the end of that
    // list without disturbing x.
    f->parent = top;   // names a parent that does not list it
    Frame_Unlink(f, 1);
    EXPECT_EQ(x, top->first_child);
    EXPECT_EQ(nullptr, x->next_sibling);
    // There is no place in the parent's list to put the children into, so c1 becomes a root of its
    // own, with no parent and depth 1, instead of being added below top.
    Frame_Unlink(f, 3);   // its children leave it as a root's would
    EXPECT_EQ(nullptr, f->first_child);
    EXPECT_EQ(nullptr, c1->parent);
    EXPECT_EQ(1, c1->depth);
    EXPECT_EQ(x, top->first_child);
    EXPECT_EQ(nullptr, x->next_sibling);
    // The false parent is cleared before the unload, which would otherwise start from a frame
    // claiming a place in top's tree. f and c1 are now separate roots, so each needs its own call.
    f->parent = nullptr;
    Frame_UnloadTree(f, UNLOAD_FREE);
    Frame_UnloadTree(c1, UNLOAD_FREE);
}

// ---------------------------------------------------------------- targets

TEST_F(DocumentFrameTest, TargetNames)
{
    // The first window holds top with left and right, inner below left, and container with
    // in_container below right. The second window is there for a name that must be found across
    // windows.
    BrowserWindow *w = open(), *other = open();
    DocumentFrame *top = w->top_frame, *left = child(top), *inner = child(left), *right = child(top);
    DocumentFrame *container = child(right), *in_container = child(container);
    container->state_flags |= FRAME_CONTAINER;
    name(left, "left");
    name(right, "Foo");
    // A frame really named "_Self" shows that the reserved names match in lower case only; in any
    // other case the text is looked up as an ordinary frame name.
    name(inner, "_Self");
    name(other->top_frame, "elsewhere");
    // Sharing one load keeps the origin check from deciding any of these cases, so the results
    // depend on names and tree alone.
    FakeLoad doc;   // every frame shows a document of one origin
    doc.set(1, 1, true);
    doc.job.url = atom("http://example.com/");
    for (DocumentFrame *f : {top, left, inner, right, container, in_container, other->top_frame})
        f->document_load = &doc.handle;
    // An expected null means that no existing frame is the target, as for "_blank" or an unknown
    // name. The first member is printed when a case fails.
    struct Case {
        const char *name;
        DocumentFrame *from;
        const char *target;   // null: none
        DocumentFrame *expected;
    } cases[] = {
        {"no target", inner, nullptr, inner},
        {"empty", inner, "", inner},
        {"_self", inner, "_self", inner},
        {"_top", inner, "_top", top},
        {"_parent without frameset", inner, "_parent", top},
        {"_blank", inner, "_blank", nullptr},
        {"_self in other case is a name", left, "_Self", inner},
        {"case-sensitive name", inner, "foo", nullptr},
        {"exact name", inner, "Foo", right},
        {"container is not a base", in_container, "_self", in_container},
        {"name in another window of the ring", inner, "elsewhere", other->top_frame},
        {"unknown", inner, "nowhere", nullptr},
    };
    for (const Case &c : cases) {
        Atom target = c.target ? atom(c.target) : nullptr;
        EXPECT_EQ(c.expected, Frame_ResolveTarget(w, c.from, target)) << c.name;
    }
    // The parent target is the nearest ancestor holding a frameset.
    left->state_flags |= FRAME_FRAMESET;
    // No frame held a frameset in the table, so "_parent" from inner went up to top. Now left lies
    // in between and is found first.
    EXPECT_EQ(left, Frame_ResolveTarget(w, inner, atom("_parent")));
    // An internal frame is not a base: its parent is.
    in_container->state_flags |= FRAME_INTERNAL;
    // The flag is dropped so that the parent reached from the internal frame can serve as the base
    // itself.
    container->state_flags &= ~FRAME_CONTAINER;
    EXPECT_EQ(container, Frame_ResolveTarget(w, in_container, atom("_self")));
    // doc is a local, so no frame may still point to it when the window is torn down.
    for (DocumentFrame *f : {top, left, inner, right, container, in_container, other->top_frame})
        f->document_load = nullptr;
}

// Finding a frame by name is not enough: the asking frame must also show the same origin, be its
// ancestor or be the opener of its window. Each of these is tried on its own, with the others not
// holding.
TEST_F(DocumentFrameTest, NamedFrameOfAnotherOriginIsNotATarget)
{
    BrowserWindow *w = open(), *other = open();
    DocumentFrame *asking = child(w->top_frame);
    DocumentFrame *victim = other->top_frame, *victim_child = child(victim);
    name(victim, "pay");
    name(victim_child, "inner");
    FakeLoad mine, theirs, same;
    mine.set(1, 1, true);
    theirs.set(1, 1, true);
    same.set(1, 1, true);
    mine.job.url = atom("http://example.com/page");
    theirs.job.url = atom("https://bank.example/pay");
    // The same origin as mine.job.url although the text differs: host names ignore case, and 80 is
    // the default port of http. The path takes no part in the comparison.
    same.job.url = atom("http://EXAMPLE.com:80/other");
    asking->document_load = &mine.handle;
    victim->document_load = &theirs.handle;
    Atom pay = atom("pay"), inner = atom("inner");
    EXPECT_EQ(nullptr, Frame_ResolveTarget(w, asking, pay));   // a new window opens
    EXPECT_EQ(nullptr, Frame_ResolveTarget(w, asking, inner));   // no document: refused too
    victim->document_load = &same.handle;
    EXPECT_EQ(victim, Frame_ResolveTarget(w, asking, pay));
    victim->document_load = &theirs.handle;
    victim->opener = asking;   // the opener may navigate the window it opened
    EXPECT_EQ(victim, Frame_ResolveTarget(w, asking, pay));
    victim->opener = nullptr;
    // An ancestor may navigate the frames below it.
    name(asking, "mine");
    // below shows a different origin from asking, so being its ancestor is what allows the target.
    DocumentFrame *below = child(asking);
    name(below, "below");
    below->document_load = &theirs.handle;
    EXPECT_EQ(below, Frame_ResolveTarget(w, asking, atom("below")));
    EXPECT_EQ(victim, Frame_ResolveTarget(w, below, pay));   // below shows the bank's origin too
    // The user interface (no asking frame) may navigate any frame.
    EXPECT_EQ(victim, Frame_ResolveTarget(w, nullptr, pay));
    // The loads are locals of this test and must be detached before teardown.
    asking->document_load = victim->document_load = below->document_load = nullptr;
}

// ---------------------------------------------------------------- titles

TEST_F(DocumentFrameTest, TitlesGoToTheDisplayExceptForInternalFrames)
{
    // The title is kept in a heap handle that has to be locked to be read, and each lock is paired
    // with an unlock. A null title clears the handle but still reaches the display, as an empty
    // string, while the title set on the internal frame reaches neither.
    BrowserWindow *w = open();
    DocumentFrame *f = w->top_frame;
    Frame_SetTitle(f, "Hello", 0);
    ASSERT_NE(nullptr, f->title);
    EXPECT_STREQ("Hello", (const char *)Heap_Lock(f->title));
    Heap_Unlock(f->title);
    f->state_flags |= FRAME_INTERNAL;
    Frame_SetTitle(f, "Ignored", 0);
    EXPECT_STREQ("Hello", (const char *)Heap_Lock(f->title));
    Heap_Unlock(f->title);
    f->state_flags &= ~FRAME_INTERNAL;
    Frame_SetTitle(f, nullptr, 0);
    EXPECT_EQ(nullptr, f->title);
    EXPECT_EQ((std::vector<std::string>{"Hello", ""}), display.titles);
}

// ---------------------------------------------------------------- settings

// The frame's mode changes option bits B, and a document that is not HTML
// loses words 9, 10, 18 and 20; the neighbouring words stay. The result
// names the resource kinds whose bits came on.
TEST_F(DocumentFrameTest, ApplySettingsChangesTheNamedWords)
{
    BrowserWindow *w = open();
    DocumentFrame *f = w->top_frame;
    // Each word gets a value of its own, so a word copied to the wrong index shows up as a
    // mismatch.
    for (int i = 0; i < WINDOW_SETTINGS_WORDS; i++)
        w->settings[i] = 0x10000 + i;
    w->settings[WS_OPTIONS_A] = 0;
    w->settings[WS_OPTIONS_B] = 0x8000;
    // Bit 0x8000 is already on in the window, so it never counts as newly on. Mode 1 adds 0x1fdf
    // and reports 1, 4 and 8; mode 3 adds 0x1fc0, without the low five bits, and reports 4 and 8
    // but not 1. Mode 2 turns a bit off, which reports nothing.
    struct Case {
        int mode;
        int32_t options_b;
        uint32_t cancel;
    } cases[] = {
        {0, 0x8000, 0},
        {1, 0x8000 | 0x1fdf, 1 | 4 | 8},
        {2, 0, 0},   // no HTML document: only 0x8000 goes
        {3, 0x8000 | 0x1fc0, 4 | 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // Zeroed before each case so that no word can pass on what the previous mode left there.
        std::memset(f->settings, 0, sizeof f->settings);
        f->mode = c.mode;
        EXPECT_EQ(c.cancel, Frame_ApplySettings(f));
        EXPECT_EQ(0, f->settings[WS_OPTIONS_A]);
        EXPECT_EQ(c.options_b, f->settings[WS_OPTIONS_B]);
        for (int i = WS_ZOOM; i < WINDOW_SETTINGS_WORDS; i++) {
            // The same four words are expected to be zero in all the modes: their loss depends on
            // the document and not on c.mode.
            bool cleared = i == WS_WORD_9 || i == WS_WORD_10 || i == WS_DISPLAY_FLAGS || i == WS_WORD_20;
            EXPECT_EQ(cleared ? 0 : 0x10000 + i, f->settings[i]) << "index " << i;
        }
    }
    f->mode = 0;
}

// The sub-load question bits of settings field 143 reach the frames
// through the window's word 16, where the sub-load decision reads them.
TEST_F(DocumentFrameTest, SubloadQuestionsComeFromTheirSettingsField)
{
    // Set before open(), so that the window is built with these values. A read one word too far
    // would give 16 instead of 9.
    ctx.settings[143].number = 0x9;
    ctx.settings[110].number = 1;   // its neighbour, word 17, reads 16
    BrowserWindow *w = open();
    EXPECT_EQ(0x9u, Frame_ContentHooks()->settings_word(w->top_frame));
    DocumentFrame *c = child(w->top_frame);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(0x9u, Frame_ContentHooks()->settings_word(c));
}

// With display flag 0x100 the display-mode hook clears the fitting and
// zoom words; without it nothing changes.
TEST_F(DocumentFrameTest, ResetDisplayOptionsOnlyWithItsFlag)
{
    // Two passes over the same starting values, first without the flag and then with it. In the
    // second, 0x7 becomes 0x3, 0xf becomes 0x9, and 0x68 leaves the display flags while 0x2400 and
    // the 0x100 flag itself stay.
    BrowserWindow *w = open();
    DocumentFrame *f = w->top_frame;
    for (uint32_t flags : {0x0u, 0x100u}) {
        SCOPED_TRACE(flags);
        for (int i = 0; i < WINDOW_SETTINGS_WORDS; i++)
            f->settings[i] = 0x10000 + i;
        f->settings[WS_OPTIONS_A] = 0x7;
        f->settings[WS_OPTIONS_B] = 0xf;
        f->settings[WS_DISPLAY_FLAGS] = (int32_t)(0x2400 | flags | 0x68);
        Frame_ResetDisplayOptions(f);
        bool reset = flags != 0;
        EXPECT_EQ(reset ? 0x3 : 0x7, f->settings[WS_OPTIONS_A]);
        EXPECT_EQ(reset ? 0x9 : 0xf, f->settings[WS_OPTIONS_B]);
        EXPECT_EQ((int32_t)(0x2400 | flags | (reset ? 0 : 0x68)), f->settings[WS_DISPLAY_FLAGS]);
        // This word is reset to the largest 32-bit integer, unlike the others, which go to 0.
        EXPECT_EQ(reset ? 0x7fffffff : 0x10000 + WS_WORD_26, f->settings[WS_WORD_26]);
        for (int word : {WS_WORD_8, WS_WORD_9, WS_WORD_10, WS_WORD_20, WS_WORD_21, WS_WORD_25})
            EXPECT_EQ(reset ? 0 : 0x10000 + word, f->settings[word]) << "index " << word;
        // These words must come through both passes unchanged, which guards against clearing a
        // whole range.
        for (int word : {WS_ZOOM, WS_TEXT_SIZE, WS_WORD_11, WS_SUBLOAD_ASK, WS_WORD_24})
            EXPECT_EQ(0x10000 + word, f->settings[word]) << "index " << word;
    }
}

// ---------------------------------------------------------------- stopping and unloading

std::vector<DocumentFrame *> stopped;

// Children end before their parents, so b comes before a and a before top. The dormant child is
// neither reported nor flagged.
TEST_F(DocumentFrameTest, StopTreeStopsChildrenBeforeParentsAndSkipsDormantFrames)
{
    // The list lives outside the test, so entries from an earlier run have to go first.
    stopped.clear();
    frames.end_load_hook = [](DocumentFrame *f, int reason, intptr_t) {
        EXPECT_EQ(2, reason);
        stopped.push_back(f);
    };
    BrowserWindow *w = open();
    DocumentFrame *top = w->top_frame, *a = child(top), *b = child(a), *dormant = child(top);
    dormant->state_flags |= FRAME_DORMANT;
    // Any value other than 0 would do: it shows that stopping also ends a switch in progress.
    a->switch_state = 3;
    Frame_StopTree(top, FRAME_STOP_LOADING);
    EXPECT_EQ((std::vector<DocumentFrame *>{b, a, top}), stopped);
    EXPECT_TRUE(a->state_flags & FRAME_STOP_LOADING);
    EXPECT_FALSE(dormant->state_flags & FRAME_STOP_LOADING);
    EXPECT_EQ(0, a->switch_state);

    // Started at a, the flush reaches its child b but not its parent top.
    Frame_FlushTree(a, 1);
    EXPECT_TRUE(b->state_flags & FRAME_STOPPED);
    EXPECT_FALSE(top->state_flags & FRAME_STOPPED);
    // Removed before teardown, where a load ended for another reason would fail the check inside
    // the hook.
    frames.end_load_hook = nullptr;
}

// Unloading for a re-display does not free frames that were shown: they stay as dormant children
// for the next document to pick up. Frames never shown and containers are freed, and what is below
// a container moves up.
TEST_F(DocumentFrameTest, UnloadingForReDisplayKeepsShownFramesDormant)
{
    BrowserWindow *w = open();
    DocumentFrame *top = w->top_frame, *kept = child(top);
    ASSERT_NE(nullptr, child(top));   // never shown
    DocumentFrame *container = child(top), *under_container = child(container);
    uint32_t element_record = 64;
    for (DocumentFrame *f : {kept, under_container, container}) {
        // New frames carry FRAME_NOT_SHOWN, so the test takes it off by hand to make these three
        // count as shown. The child created without a variable keeps it.
        f->state_flags &= ~FRAME_NOT_SHOWN;
        f->frame_element_record = &element_record;
    }
    container->state_flags |= FRAME_CONTAINER;
    name(kept, "kept");
    Frame_SetTitle(kept, "title", 0);
    // The window points to kept in three ways, and a dormant frame may hold none of them: focus
    // and selection fall back to top, while the active frame is put aside in active_frame_restore.
    w->focus_frame = kept;
    w->selection_frame = kept;
    w->active_frame = kept;
    Frame_UnloadTree(top, UNLOAD_REDISPLAY);
    // The never-shown frame and the container are gone; the container's
    // child took its place.
    EXPECT_EQ(kept, top->first_child);
    EXPECT_EQ(under_container, kept->next_sibling);
    EXPECT_EQ(nullptr, under_container->next_sibling);
    EXPECT_EQ(top, under_container->parent);
    // Five frames less the never-shown one and the container leave top, kept and under_container.
    // The two children account for the two live views.
    EXPECT_EQ(3, w->frame_count);
    for (DocumentFrame *f : {kept, under_container}) {
        EXPECT_TRUE(f->state_flags & FRAME_DORMANT);
        EXPECT_EQ(nullptr, f->frame_element_record);
    }
    EXPECT_EQ(nullptr, kept->title);
    EXPECT_NE(nullptr, kept->name);   // kept for reuse
    EXPECT_FALSE(top->state_flags & FRAME_DORMANT);
    EXPECT_EQ(kept, w->active_frame_restore);
    EXPECT_EQ(nullptr, w->active_frame);
    EXPECT_EQ(top, w->focus_frame);
    EXPECT_EQ(top, w->selection_frame);
    EXPECT_EQ(2, display.views_live);

    // A second re-display keeps the dormant frames.
    Frame_UnloadTree(top, UNLOAD_REDISPLAY);
    EXPECT_EQ(3, w->frame_count);

    // A reload keeps them too and gives them the window's mode again.
    DocumentFrame *dormant = top->first_child;
    // Brings the first child back into use by hand, with a mode and a switch state that differ
    // from what the reload has to restore.
    dormant->frame_element_record = &element_record;
    dormant->state_flags &= ~FRAME_DORMANT;
    dormant->mode = 3;
    dormant->switch_state = 4;
    Frame_UnloadTree(top, UNLOAD_RELOAD);
    EXPECT_EQ(dormant, top->first_child);
    EXPECT_TRUE(dormant->state_flags & FRAME_DORMANT);
    EXPECT_EQ(w->mode, dormant->mode);
    EXPECT_EQ(0, dormant->switch_state);

    // Freeing the tree frees them all.
    Frame_UnloadTree(top, UNLOAD_REPLACE);
    // Replacing spares no dormant child, unlike the two kinds of unload before it; the top frame
    // itself stays.
    EXPECT_EQ(nullptr, top->first_child);
    EXPECT_EQ(1, w->frame_count);
    EXPECT_EQ(0, display.views_live);
}

// Unloading a frame whose frameset the display shows has the display clear
// it from the frame's view, once; a frame without a view asks nothing.
TEST_F(DocumentFrameTest, UnloadingAShownFramesetClearsItFromTheView)
{
    // The display is asked once because the unload takes FRAME_NATIVE_FRAMESET off the frame: the
    // second unload finds the flag gone. The mark on the child in the frameset goes at the same
    // time.
    BrowserWindow *w = open();
    DocumentFrame *top = w->top_frame, *cell = child(top);
    ASSERT_NE(nullptr, cell);
    top->state_flags |= FRAME_FRAMESET | FRAME_NATIVE_FRAMESET;
    cell->state_flags |= FRAME_IN_NATIVE_FRAMESET;
    Frame_UnloadDocument(top, UNLOAD_REDISPLAY);
    using Pair = std::pair<void *, void *>;
    EXPECT_EQ((std::vector<Pair>{{top->frame_view_widget, top->view_context}}), display.cleared_framesets);
    EXPECT_FALSE(top->state_flags & FRAME_NATIVE_FRAMESET);
    EXPECT_FALSE(cell->state_flags & FRAME_IN_NATIVE_FRAMESET);
    Frame_UnloadDocument(top, UNLOAD_REDISPLAY);
    EXPECT_EQ(1u, display.cleared_framesets.size());
    // The view is taken away just for this unload and put back afterwards, so that teardown finds
    // it again. Without a view the flag is still cleared, but the display's list stays at one
    // entry.
    void *view = cell->view_context;
    cell->view_context = nullptr;
    cell->state_flags |= FRAME_NATIVE_FRAMESET;
    Frame_UnloadDocument(cell, UNLOAD_REDISPLAY);
    cell->view_context = view;
    EXPECT_EQ(1u, display.cleared_framesets.size());
    EXPECT_FALSE(cell->state_flags & FRAME_NATIVE_FRAMESET);
}

// Other places may hold a pointer to a frame that is freed: here the opener of another window's
// top frame and a slot of its own window. Both must become null, or they would point to freed
// memory.
TEST_F(DocumentFrameTest, FreeingAFrameClearsItAsOpenerAndDropsItsRecords)
{
    BrowserWindow *w = open(), *popup = open();
    DocumentFrame *opener = child(w->top_frame);
    popup->top_frame->opener = opener;
    w->page_event_frames[1] = opener;
    HeapRecord record = {5, nullptr, 0, (int16_t)sizeof(HeapRecord), nullptr};
    ASSERT_NE(0, HeapRecord_Set(&ctx.tree, &record, sizeof record, opener->document_records));
    // The frame takes over both references, so the test does not release them itself.
    name(opener, "named");
    opener->source_url = give("http://example.com/");
    Frame_UnloadTree(opener, UNLOAD_FREE);
    EXPECT_EQ(nullptr, popup->top_frame->opener);
    EXPECT_EQ(nullptr, w->page_event_frames[1]);
    EXPECT_EQ(nullptr, w->top_frame->first_child);
    EXPECT_EQ(1, w->frame_count);
}

// Load reports still queued for a freed frame are cancelled with it; those
// of its neighbour stay.
TEST_F(DocumentFrameTest, FreeingAFrameCancelsItsQueuedReports)
{
    // A queued report holds a bare frame pointer, so one left in the queue would name a frame that
    // no longer exists. Two are posted that differ in the frame alone, and the one for kept must
    // be left.
    BrowserWindow *w = open();
    DocumentFrame *gone = child(w->top_frame), *kept = child(w->top_frame);
    for (DocumentFrame *f : {gone, kept}) {
        EngineRequest r;
        std::memset(&r, 0, sizeof r);
        r.kind = REQUEST_FRAME_REPORT;
        Request_FrameReportArgs(&r)->frame = f;
        Request_FrameReportArgs(&r)->window = w;
        // The request takes over this reference, hence give() and not atom().
        Request_FrameReportArgs(&r)->url = give("http://example.com/");
        Request_FrameReportArgs(&r)->state = 3;
        ASSERT_EQ(1, Request_Post(&ctx, &r));
    }
    Frame_UnloadTree(gone, UNLOAD_FREE);
    std::vector<EngineRequest> reports = pending(REQUEST_FRAME_REPORT);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(kept, Request_FrameReportArgs(&reports[0])->frame);
}

// Replacing a document normally drops its records. When the load about to replace it carries flag
// 0x10000, they move from document_records to pending_records instead, where the coming document
// can find them.
TEST_F(DocumentFrameTest, ReplacingKeepsRecordsOfAHistoryLoad)
{
    BrowserWindow *w = open();
    DocumentFrame *f = w->top_frame;
    HeapRecord record = {5, nullptr, 0, (int16_t)sizeof(HeapRecord), nullptr};
    ASSERT_NE(0, HeapRecord_Set(&ctx.tree, &record, sizeof record, f->document_records));
    FakeLoad next;
    next.set(0, -1);
    next.handle.flags = 0x10000;
    f->current_load = &next.handle;
    Frame_UnloadDocument(f, UNLOAD_REPLACE);
    EXPECT_EQ(0, HeapRecord_Find(&ctx.tree, 5, f->document_records));
    EXPECT_NE(0, HeapRecord_Find(&ctx.tree, 5, f->pending_records));
    // The first unload emptied document_records, so the record is set again before the case
    // without the flag.
    next.handle.flags = 0;
    ASSERT_NE(0, HeapRecord_Set(&ctx.tree, &record, sizeof record, f->document_records));
    Frame_UnloadDocument(f, UNLOAD_REPLACE);
    EXPECT_EQ(0, HeapRecord_Find(&ctx.tree, 5, f->document_records));
    // next is a local, so the frame must not keep pointing to its handle.
    f->current_load = nullptr;
}

}  // namespace
