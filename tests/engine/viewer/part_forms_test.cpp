// part_forms_test.cpp: colours and forms of a page made of an archive's
// parts.
//
// An archive written by Python's email package (tests/data/part_viewer/
// make_archive.py forms) holds three HTML parts, each with its body's
// colours: a user part with a table and a posting form, a system part
// with a table and a getting form, and a last part with one text field
// whose part flags make its controls read-only. Shown by the part viewer:
// a table takes its part's text colour, not its parent's; the canvas below the last part
// takes that part's background; the read-only part's field is read-only
// and disabled; a submit button's click posts a synchronous-load request
// with the form's action, target, element, data set, method and encoding,
// marked by the form's part kind, and the frame loads nothing itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/layout_view.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/interaction.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/net/post_body.h"
#include "engine/style/computed_style.h"
#include "engine/viewer/form_controls.h"
#include "engine/viewer/part_viewer.h"
#include "support/command_output.h"
#include "support/composed_page.h"
#include "support/handle_text.h"
#include "support/http_fetch.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/test_host.h"
#include "support/python_runner.h"
#include "support/test_paths.h"

namespace {

const std::string SCRIPT = TestPaths_Data() + "/part_viewer/make_archive.py";

void Collect(PageView *view, void *node, std::vector<FormControlRecord *> *out, int depth = 0)
{
    for (void *n = FormTree_First(view, node); n; n = FormTree_Next(view, n)) {
        if (!FormTree_IsForm(n))
            out->push_back((FormControlRecord *)n);
        if (depth < 4)
            Collect(view, n, out, depth + 1);
    }
}

FormControlRecord *Named(const std::vector<FormControlRecord *> &controls, const std::string &name)
{
    for (FormControlRecord *c : controls)
        if (c->name && HandleText(c->name) == name)
            return c;
    return nullptr;
}

void CollectElements(DocumentTree *tree, void *node, int32_t id, std::vector<void *> *out, int depth = 0)
{
    for (void *c = Node_FirstChild(tree, node); c && depth < 64; c = Node_Next(tree, c)) {
        if (Node_IsElement(c) && Viewer_ElementId(c) == id)
            out->push_back(c);
        CollectElements(tree, c, id, out, depth + 1);
    }
}

std::string Hex(uint32_t rgb)
{
    char text[16];
    snprintf(text, sizeof text, "#%06x", (unsigned)(rgb & 0xffffff));
    return rgb == STYLE_TRANSPARENT ? "transparent" : text;
}

// The computed text and background colours of a record.
std::string Colours(DocumentViewer *viewer, RecordNode *record)
{
    if (!record)
        return "(no record)";
    StyleReader reader;
    Style_OpenContext(&reader, &record->record.style.computed, viewer->style.store);
    return Hex(Style_Color(&reader)) + " on " + Hex(Style_BackgroundColor(&reader));
}

std::string AtomText(Atom a) { return a ? std::string(Atom_Text(a), Atom_Length(a)) : "(none)"; }

class PartFormsTest : public PageRenderTest {
protected:
    void SetUp() override
    {
        PageRenderTest::SetUp();
        path = TestHost_TempDir() + "/part_forms.mht";
        int status = -1;
        ASSERT_EQ("", PythonOutput(SCRIPT, {"forms", path}, "", &status));
        ASSERT_EQ(0, status);
        // The second part is a system part; the third's controls are read-only.
        const uint32_t flags[] = {0, PART_FLAG_SYSTEM, PART_FLAG_VIEW_FLAG};
        PageRenderOptions options;
        options.start = [&](BrowserWindow *w) {
            return ComposedPage_Load(w, path, [&](int32_t index, int32_t) {
                return index >= 0 && index < 3 ? flags[index] : 0u;
            }, &error);
        };
        options.loaded = ComposedPage_Shown;
        ASSERT_TRUE(PageRender_Load(&r, "file://" + path, options)) << r.error << " " << error;
        frame = PageRender_Frame(&r);
        ASSERT_NE(nullptr, frame);
        viewer = Viewer_OfFrame(frame);
        Collect(&frame->page_view, FormTree_Root(&frame->page_view), &controls);
    }
    void TearDown() override
    {
        PageRender_Close(&r);
        PageRenderTest::TearDown();
    }
    std::string path, error;
    PageRender r;
    DocumentFrame *frame = nullptr;
    DocumentViewer *viewer = nullptr;
    std::vector<FormControlRecord *> controls;
};

TEST_F(PartFormsTest, TablesTakeTheirPartsColourAndTheCanvasTheLastPartsBackground)
{
    PageDocument *pd = frame->documents.current;
    std::vector<void *> tables;
    CollectElements(&pd->tree, pd->tree.heap.root, HTML_EL_TABLE, &tables);
    ASSERT_EQ(2u, tables.size());
    // The text colours of the user and the system part (the first table
    // stands in a block of another colour).
    const char *expected[] = {"#008000", "#ff00ff"};
    for (size_t i = 0; i < tables.size(); i++)
        EXPECT_EQ(expected[i], Colours(viewer, (RecordNode *)((ElementNode *)tables[i])->layout).substr(0, 7)) << i;
    // Below the last part the page keeps that part's background.
    EXPECT_EQ("#00ffff", Colours(viewer, Layout_Tree(&frame->viewport.layout)->root_record).substr(11)) << "canvas";
}

TEST_F(PartFormsTest, ControlsOfAReadOnlyPartAreReadOnly)
{
    const struct {
        const char *name;
        bool locked;
    } cases[] = {{"q", false}, {"s", false}, {"locked", true}};
    for (const auto &c : cases) {
        FormControlRecord *control = Named(controls, c.name);
        ASSERT_NE(nullptr, control) << c.name;
        uint32_t both = CONTROL_READ_ONLY | CONTROL_DISABLED;
        EXPECT_EQ(c.locked ? both : 0u, control->common.flags & both) << c.name;
    }
}

TEST_F(PartFormsTest, ASubmitButtonPostsTheFormToTheUserInterface)
{
    EngineContext *ctx = PageRender_Context(&r);
    const struct {
        const char *button;
        std::string url, body;
        intptr_t method, system;
    } cases[] = {
        {"go", "http://saved.test/search", "q=hello&go=Send", FORM_METHOD_POST, 0},
        {"run", "http://saved.test/sys", "s=v&run=Go", FORM_METHOD_GET, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        FormControlRecord *button = Named(controls, c.button);
        ASSERT_NE(nullptr, button);
        auto *record = (RecordNode *)((ElementNode *)button->element)->layout;
        ASSERT_NE(nullptr, record);
        PageEvent event;
        std::memset(&event, 0, sizeof event);
        event.type = &PageEventTypeTable[EVENT_CLICK];
        event.flags = PageEventTypeTable[EVENT_CLICK].flags | EVENT_TRUSTED | EVENT_FROM_CONTROL;
        event.target = record;
        ASSERT_TRUE(PageEvent_Post(&frame->page_view, &event, nullptr));
        bool got = false;
        auto take = [&](EngineRequest *q) {
            if (q->kind == REQUEST_SYNC_LOAD && q->sub_kind == SYNC_SUB_KIND_FORM) {
                const RequestSyncLoadArgs *w = Request_SyncLoadArgs(q);
                EXPECT_EQ(frame, w->frame);
                EXPECT_EQ(c.url, AtomText(w->url));
                EXPECT_EQ(nullptr, w->target);
                EXPECT_EQ(button->form->element, w->node);
                HeapHandle out = nullptr;
                int32_t length = 0;
                std::string body = "(none)";
                if (w->body && PostBody_Serialize(w->body, &out, &length) == 0) {
                    body.assign((const char *)Heap_Lock(out), (size_t)length);
                    Heap_Unlock(out);
                    Heap_FreeHandleAndBlock(out);
                }
                EXPECT_EQ(c.body, body);
                EXPECT_EQ(c.method, w->method);
                EXPECT_EQ(FORM_ENCTYPE_URLENCODED, w->enctype);
                EXPECT_EQ(c.system, w->system);
                got = true;
            }
            EngineContext_AnswerDefault(ctx, q);
        };
        EXPECT_TRUE(EngineContext_RunUntil(ctx, take, [&] { return got; }, 60000));
        EXPECT_EQ(nullptr, frame->current_load) << "the frame loads nothing itself";
    }
}

// The submission only goes out for an enabled submit button; any other
// submission (Enter in a field, a disabled button, a script) is stopped.
TEST_F(PartFormsTest, OnlyAnEnabledSubmitButtonSubmits)
{
    FormControlRecord *go = Named(controls, "go"), *off = Named(controls, "off"), *q = Named(controls, "q");
    ASSERT_TRUE(go && off && q);
    const struct {
        const char *what;
        FormControlRecord *control;
        int posted;
    } cases[] = {{"enabled submit", go, 1}, {"disabled submit", off, 0}, {"text field", q, 0}, {"no control", nullptr, 0}};
    for (const auto &c : cases) {
        PageEvent event;
        std::memset(&event, 0, sizeof event);
        event.type = &PageEventTypeTable[EVENT_SUBMIT];
        event.flags = PageEventTypeTable[EVENT_SUBMIT].flags;
        event.detail[DETAIL_FORM] = (intptr_t)go->form;
        event.detail[DETAIL_CONTROL] = (intptr_t)c.control;
        EXPECT_EQ(c.posted, PartViewer_SubmitForm(&frame->page_view, frame, PART_REGION_USER, &event)) << c.what;
        EXPECT_TRUE(event.flags & EVENT_PREVENTED) << c.what;
    }
}

}  // namespace
