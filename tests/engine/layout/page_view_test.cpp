// page_view_test.cpp: a page view's set-up, step and unload, the registry's
// defaults and decoder rows, key codes and resource security.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/engine_context.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout.h"
#include "engine/layout/page_stand_ins.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/style/css_context.h"
#include "engine/style/css_sheet.h"
#include "engine/core/document_frame.h"
#include "support/memory_sweep.h"
#include "support/recording_script_module.h"
#include "support/standalone_page_view.h"
#include "support/test_host.h"
#include "support/box_tree_checks.h"

namespace {

class PageViewTest : public StandalonePageViewTest {
protected:
    void SetUp() override
    {
        StandalonePageViewTest::SetUp();
        BoxTreeChecks_Begin();
    }
    void TearDown() override
    {
        BoxTreeChecks_End();
        StandalonePageViewTest::TearDown();
    }
};

// What the stand-ins were asked, for the step tests.
struct Calls {
    int decode_rounds_left = 0;   // rounds that still report progress
    int decodes = 0, animates = 0, objects = 0, timers = 0, drains = 0;
    int32_t drain_status = 1;
};
Calls gCalls;

int32_t count_decode(PageView *, ViewResource *, int *progress)
{
    gCalls.decodes++;
    if (gCalls.decode_rounds_left > 0) {
        gCalls.decode_rounds_left--;
        *progress = 1;
    }
    return 500;
}
int32_t count_animate(PageView *, ViewResource *) { return gCalls.animates++, PAGE_NO_DELAY; }
int32_t count_object(PageView *, ViewResource *) { return gCalls.objects++, 40; }
int32_t count_timers(PageView *) { return gCalls.timers++, PAGE_NO_DELAY; }
// The step of a queued event's handler job: counted, finished as the test says, wanting 7 ms.
int count_job(PageView *, void *, PageEvent *, int32_t *delay)
{
    gCalls.drains++;
    *delay = 7;
    return gCalls.drain_status == 1;
}

// Queues an event whose handler job is still running (its node holds the
// job), so that each drain steps the job; the queue is not drained here.
void queue_waiting(PageView *view, int32_t type)
{
    QueuedEvent *node = (QueuedEvent *)NodeHeap_NewNode(&view->heap, sizeof(QueuedEvent));
    ASSERT_NE(nullptr, node);
    PageEvent_Init(&node->event, nullptr, type);
    node->queue_flags = QUEUE_INPUT_DONE;
    void *job = NodeHeap_NewNode(&view->heap, 8);
    ASSERT_NE(nullptr, job);
    NodeHeap_InsertBefore(&view->heap, node, nullptr, job);
    NodeHeap_InsertBefore(&view->heap, view->page_events, nullptr, node);
}

ViewResource *add_resource(PageView *view, int16_t kind)
{
    ViewResource *r = (ViewResource *)NodeHeap_NewNode(&view->heap, sizeof(ViewResource) + 32);
    r->declared_kind = r->current_kind = kind;
    NodeHeap_InsertBefore(&view->heap, view->resources, nullptr, r);
    return r;
}

int count_children(PageView *view, void *head)
{
    int n = 0;
    for (void *c = NodeHeap_Header(&view->heap, head)->first_child; c; c = NodeHeap_Header(&view->heap, c)->next)
        n++;
    return n;
}

TEST_F(PageViewTest, RegistryDefaultsAndDecoderRows)
{
    EXPECT_EQ(0, registry_.decoder_count);
    EXPECT_EQ(0x7fffffff, registry_.image_budget_ms);
    EXPECT_EQ(-1, registry_.images_at_once);
    EXPECT_EQ(64u, registry_.flag_word);
    EXPECT_EQ(PageView_CheckResourceSecurity, registry_.security_hook);
    EXPECT_EQ(PageEvent_KeyCodes, registry_.key_code_hook);
    ASSERT_NE(nullptr, registry_.format_map);
    EXPECT_EQ(-1, registry_.image_limits[0]);
    EXPECT_EQ(0, registry_.image_limits[2]);
    // A free row (-2) matches nothing, not even a lookup of -2.
    EXPECT_EQ(nullptr, ImageDecoder_Find(&registry_, PAGE_DECODER_EMPTY));
    EXPECT_EQ(nullptr, ImageDecoder_Find(&registry_, 15));
    ASSERT_EQ(1, PageModules_AddDecoder(&registry_, 15, nullptr));
    ASSERT_EQ(1, PageModules_AddDecoder(&registry_, 15, nullptr));
    EXPECT_EQ(&registry_.decoders[0], ImageDecoder_Find(&registry_, 15));
}

TEST_F(PageViewTest, KeyCodes)
{
    struct Case { KeyInputRecord in; int32_t key, chr; } cases[] = {
        {{KEY_INPUT_CHARACTER, 'a', 0, 3}, 'a', 'a'},
        {{1, 0, 0x1000a, 2}, 13, 0},
        {{1, 0, 0x10025, 0}, 0x25, 0},
    };
    for (const Case &c : cases) {
        int32_t key = -1, chr = -1, mods = -1;
        EXPECT_EQ(c.key, PageEvent_KeyCodes(&c.in, &key, &chr, &mods));
        EXPECT_EQ(c.key, key);
        EXPECT_EQ(c.chr, chr);
        EXPECT_EQ(c.in.modifiers, mods);
    }
}

TEST_F(PageViewTest, SecurityTable)
{
    // page scheme x resource scheme x kind x value 1 (mixed images allowed).
    struct Case { const char *page, *resource; int32_t kind; int mixed; int allowed; } cases[] = {
        {"http://a/", "http://b/x.css", RESOURCE_SHEET, 0, 1},
        {"http://a/", "https://b/x.js", RESOURCE_SCRIPT, 0, 1},
        {"https://a/", "https://b/x.png", RESOURCE_IMAGE, 0, 1},
        {"HTTPS://a/", "HTTPS://b/x.css", RESOURCE_SHEET, 0, 1},
        {"https://a/", "http://b/x.png", RESOURCE_IMAGE, 0, 0},
        {"https://a/", "HTTP://b/x.css", RESOURCE_SHEET, 1, 0},
        {"https://a/", "http://b/x.js", RESOURCE_SCRIPT, 1, 0},
        {"https://a/", "http://b/o", RESOURCE_OBJECT, 1, 0},
        {"https://a/", "http://b/o", RESOURCE_UNTYPED_OBJECT, 1, 0},
        {"https://a/", "httpsx://b/o", RESOURCE_IMAGE, 0, 0},
        {"http://a/", "file:///etc/passwd", RESOURCE_SHEET, 0, 0},
        {"https://a/", "FILE:///etc/passwd", RESOURCE_IMAGE, 1, 0},
        {"file:///home/a.html", "file:///home/s.css", RESOURCE_SHEET, 0, 1},
        {"file:///home/a.html", "http://b/s.css", RESOURCE_SHEET, 0, 1},
    };
    for (const Case &c : cases) {
        registry_.mixed_images_allowed = c.mixed;
        Atom page = Atom_Intern(c.page, (int32_t)std::strlen(c.page), 0);
        Atom res = Atom_Intern(c.resource, (int32_t)std::strlen(c.resource), 0);
        int32_t answer = PageView_CheckResourceSecurity(nullptr, c.kind, res, page);
        if (c.allowed)
            EXPECT_EQ(1, answer) << c.page << " " << c.resource << " kind " << c.kind;
        else
            EXPECT_EQ(-1, answer) << c.page << " " << c.resource << " kind " << c.kind;   // no frame: nothing posted
        Atom_AddRef(page, -1);
        Atom_AddRef(res, -1);
    }
}

TEST_F(PageViewTest, InactiveSuspendedAndEmptyViews)
{
    EXPECT_EQ(PAGE_NO_DELAY, PageView_Step(&view_, 0));   // never set up
    ASSERT_EQ(1, PageView_Init(&view_, 0));
    EXPECT_EQ(VIEW_ACTIVE | VIEW_NO_ROOT_WIDGET, view_.flags);
    EXPECT_EQ(1, count_children(&view_, view_.controls));   // the empty control group
    EXPECT_EQ(1, count_children(&view_, view_.timers));     // the blink timer, not armed
    EXPECT_EQ(PAGE_NO_DELAY, PageView_Step(&view_, 0));
    LayoutStandIns.run_timers = count_timers;
    view_.flags |= VIEW_SUSPENDED;
    queue_waiting(&view_, EVENT_CLICK);
    EXPECT_EQ(PAGE_NO_DELAY, PageView_Step(&view_, 0));
    EXPECT_EQ(0, gCalls.timers);
    EXPECT_EQ(1, count_children(&view_, view_.page_events));
}

TEST_F(PageViewTest, DecodeRoundsAndLayoutPass)
{
    gCalls = Calls();
    LayoutStandIns.image_decode = count_decode;
    LayoutStandIns.image_animate = count_animate;
    LayoutStandIns.object_load = count_object;
    LayoutStandIns.run_timers = count_timers;
    InteractionLater.script_job_step = count_job;
    ASSERT_EQ(1, PageView_Init(&view_, 0));
    add_resource(&view_, RESOURCE_IMAGE);
    add_resource(&view_, RESOURCE_IMAGE);
    add_resource(&view_, RESOURCE_OBJECT);
    // Unbounded budget: rounds go on while one reports progress.
    gCalls.decode_rounds_left = 3;
    EXPECT_EQ(40, PageView_Step(&view_, 0));
    // Three decodes progress: rounds 1 and 2 report progress, round 3 none.
    EXPECT_EQ(6, gCalls.decodes);
    EXPECT_EQ(1, gCalls.objects);
    // With every clock read moving time on, any budget runs out after the
    // first round, and that round is never cut short.
    for (int32_t budget : {0, 1, 150}) {
        gCalls = Calls();
        gCalls.decode_rounds_left = 10;
        registry_.image_budget_ms = budget;
        TestHost_SetTickStep(budget + 1);
        (void)PageView_Step(&view_, 1);
        TestHost_SetTickStep(0);
        EXPECT_EQ(2, gCalls.decodes) << budget;
    }
    // The layout pass: no object data, events or modules, but timers.
    queue_waiting(&view_, EVENT_CLICK);
    gCalls = Calls();
    EXPECT_EQ(500, PageView_Step(&view_, 1));
    EXPECT_EQ(0, gCalls.objects);
    EXPECT_EQ(0, gCalls.drains);
    EXPECT_EQ(1, gCalls.timers);
    EXPECT_EQ(1, gCalls.animates / 2);
}

TEST_F(PageViewTest, EventDrainStopsAtUnhandledEvent)
{
    gCalls = Calls();
    InteractionLater.script_job_step = count_job;
    ASSERT_EQ(1, PageView_Init(&view_, 0));
    for (int i = 0; i < 3; i++)
        queue_waiting(&view_, i);
    gCalls.drain_status = 0;
    EXPECT_EQ(7, PageView_Step(&view_, 0));
    EXPECT_EQ(1, gCalls.drains);
    EXPECT_EQ(3, count_children(&view_, view_.page_events));
    EXPECT_EQ(0u, ((QueuedEvent *)NodeHeap_Header(&view_.heap, view_.page_events)->first_child)->event.type->id);
    gCalls.drain_status = 1;
    (void)PageView_Step(&view_, 0);
    EXPECT_EQ(0, count_children(&view_, view_.page_events));
}

TEST_F(PageViewTest, KeptViewSecondUnloadReleasesOnlyResources)
{
    ASSERT_EQ(1, PageView_Init(&view_, 0));
    ViewResource *kept = add_resource(&view_, RESOURCE_SHEET);
    kept->url = Atom_Intern("", 0, 0);
    PageView_Unload(&view_, VIEW_UNLOAD_KEEP);
    EXPECT_EQ(VIEW_KEPT, view_.flags);
    EXPECT_EQ(nullptr, view_.controls);
    ASSERT_NE(nullptr, view_.resources);
    EXPECT_EQ(1, count_children(&view_, view_.resources));   // no URL: it stays
    PageView_Unload(&view_, VIEW_UNLOAD_KEEP);
    EXPECT_EQ(VIEW_KEPT, view_.flags);
    ASSERT_EQ(1, PageView_Init(&view_, 1));
    EXPECT_EQ(1, count_children(&view_, view_.resources));
    PageView_Unload(&view_, VIEW_UNLOAD_CONTENTS);
    EXPECT_EQ(0u, view_.flags);
    EXPECT_NE(nullptr, view_.heap.pages.handles);
    EXPECT_EQ(0, count_children(&view_, view_.resources));
}

// Every allocation of the set-up failing in turn leaves nothing behind.
TEST_F(PageViewTest, InitFailsCleanlyAtEveryAllocation)
{
    MemorySweep([&] {
        PageView view;
        PageView_Attach(&view, nullptr, &registry_);
        if (!PageView_Init(&view, 0)) {
            EXPECT_EQ(0u, view.flags);
            EXPECT_EQ(nullptr, view.heap.pages.handles);
            return false;
        }
        PageView_Unload(&view, VIEW_UNLOAD_ALL);
        return true;
    });
}

// The view's style is that of a screen: media rules for print, aural and
// handheld are parsed and dropped, those for screen and all apply.
TEST_F(PageViewTest, StyleRulesFollowTheScreenMedium)
{
    ASSERT_EQ(1, PageView_Init(&view_, 0));
    CssParser *parser = PageView_StyleParser(&view_);
    ASSERT_NE(nullptr, parser);
    EXPECT_EQ((uint32_t)CSS_MEDIA_SCREEN, PageView_StyleOwner(&view_)->media_bits);
    const std::string sheet = "@media print { p { color: red } } @media aural { em { color: red } }\n"
                              "@media handheld { b { color: red } } @media screen { i { color: red } }\n"
                              "@media all { u { color: red } } @media print, screen { s { color: red } }\n"
                              "@media print { nav, q { display: none } }";
    CssParser_SetText(parser, sheet.data(), (int32_t)sheet.size(), CHARSET_UTF8);
    (void)Css_ParseSheet(parser, nullptr);
    CssParser_SetText(parser, nullptr, 0, CHARSET_NONE);
    const struct {
        const char *element;
        bool filed;
    } cases[] = {{"p", false}, {"em", false}, {"b", false}, {"i", true}, {"u", true}, {"s", true}, {"q", false}};
    for (const auto &c : cases) {
        const KeywordRow *row = Html_LookupElement(c.element, (int32_t)strlen(c.element), -1);
        ASSERT_NE(nullptr, row) << c.element;
        EXPECT_EQ(c.filed, CssRuleStore_FindBucket(&parser->store, row, CSS_COMPOUND_HTML) != nullptr) << c.element;
    }
}

// A kept view whose reuse fails at any allocation hands its kept object
// data to the object release in mode 0 (which stops and uncounts its load)
// before the heap goes; a fresh set-up failing anywhere leaves no heap.
int gObjectReleases = 0;
void (*gDefaultObjectRelease)(PageView *, ViewResource *, int) = nullptr;
void count_object_release(PageView *view, ViewResource *r, int mode)
{
    if (mode == VIEW_UNLOAD_ALL)
        gObjectReleases++;
    gDefaultObjectRelease(view, r, mode);
}

TEST_F(PageViewTest, FailedSetUpReleasesKeptResources)
{
    gDefaultObjectRelease = LayoutStandIns.object_release;
    LayoutStandIns.object_release = count_object_release;
    int failures = FailEachAllocation([&] {
        PageView view;
        PageView_Attach(&view, nullptr, &registry_);
        int64_t heap_n = HeapFailCountdown, node_n = NodeHeapFailCountdown;
        TestHost_FailHeapAllocAt(0);
        TestHost_FailNodeAllocAt(0);
        ASSERT_EQ(1, PageView_Init(&view, 0));
        ViewResource *r = add_resource(&view, RESOURCE_OBJECT);   // no URL: a mode-1 unload keeps it
        ASSERT_NE(nullptr, r);
        PageView_Unload(&view, VIEW_UNLOAD_KEEP);
        ASSERT_EQ(1, count_children(&view, view.resources));
        gObjectReleases = 0;
        TestHost_FailHeapAllocAt(heap_n);
        TestHost_FailNodeAllocAt(node_n);
        if (PageView_Init(&view, 1)) {
            PageView_Unload(&view, VIEW_UNLOAD_ALL);
            return;
        }
        EXPECT_EQ(1, gObjectReleases);
        EXPECT_EQ(0u, view.flags);
        EXPECT_EQ(nullptr, view.heap.pages.handles);
        EXPECT_EQ(nullptr, view.resources);
    });
    EXPECT_GT(failures, 2);
    failures = FailEachAllocation([&] {
        PageView view;
        PageView_Attach(&view, nullptr, &registry_);
        if (PageView_Init(&view, 0)) {
            PageView_Unload(&view, VIEW_UNLOAD_ALL);
            return;
        }
        EXPECT_EQ(0u, view.flags);
        EXPECT_EQ(nullptr, view.heap.pages.handles);
    });
    EXPECT_GT(failures, 2);
}

// The script module's slot: ids 22 and -1 give the one slot, started once;
// a stopped frame, an inactive view or a refused start give none; unload
// frees the instance.
TEST_F(PageViewTest, ModuleSlots)
{
    RecordingScriptModule recorder;
    RecordingScriptModule_Init(&recorder);
    ASSERT_EQ(1, PageModules_Register(&registry_, &recorder.module));
    DocumentFrame *frame = (DocumentFrame *)calloc(1, sizeof(DocumentFrame));
    PageView_Attach(&view_, frame, &registry_);
    EXPECT_EQ(nullptr, PageView_GetModule(&view_, PAGE_MODULE_SCRIPT, 0));   // not set up
    ASSERT_EQ(1, PageView_Init(&view_, 0));
    recorder.make_instance = 0;
    EXPECT_EQ(nullptr, PageView_GetModule(&view_, PAGE_MODULE_ANY, 0));
    recorder.make_instance = 1;
    PageModuleSlot *slot = PageView_GetModule(&view_, PAGE_MODULE_SCRIPT, 0);
    ASSERT_NE(nullptr, slot);
    EXPECT_EQ(slot, PageView_GetModule(&view_, PAGE_MODULE_ANY, 0));
    EXPECT_EQ(nullptr, PageView_GetModule(&view_, 7, 0));
    recorder.next_run = 25;
    EXPECT_EQ(25, PageView_Step(&view_, 0));
    EXPECT_EQ(PAGE_NO_DELAY, PageView_Step(&view_, 1));   // the layout pass asks no module
    frame->state_flags |= FRAME_STOPPED;
    EXPECT_EQ(nullptr, PageView_GetModule(&view_, PAGE_MODULE_SCRIPT, 0));
    frame->state_flags &= ~FRAME_STOPPED;
    PageModules_NotifyLoad(&registry_, frame, 0);
    PageView_Unload(&view_, VIEW_UNLOAD_ALL);
    EXPECT_EQ(0, recorder.instances);
    EXPECT_EQ("start\nstart\nnext 0\nload 0 1\nfree", RecordingScriptModule_Log(&recorder));
    view_.frame = nullptr;
    free(frame);
}

}  // namespace
