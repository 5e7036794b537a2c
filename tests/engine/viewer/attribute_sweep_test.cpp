// attribute_sweep_test.cpp: attribute changes of a shown page (the
// viewer's attribute hooks, the inline-style setter and the creation of a
// script's textarea) with each engine allocation failing in turn. Each
// answer is 0, -6 or the refusal the change always gets; once the
// attribute is put back the page shows and holds what it did before (the
// boxes with their styles, the form tree), and when the sweep ends the
// heap has as many free pages as before it and its checks hold.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/css_names.h"
#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/core/document_frame.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/node_edits.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"
#include "engine/viewer/form_controls.h"
#include "engine/viewer/viewer.h"
#include "support/form_dump.h"
#include "support/http_fetch.h"
#include "support/interaction_stand_ins.h"
#include "support/nginx.h"
#include "support/page_edits.h"
#include "support/page_render.h"
#include "support/served_page_test.h"
#include "support/test_host.h"
#include "support/viewer_box_dump.h"

namespace {

const char kPage[] =
    "<!DOCTYPE html><html><head><meta charset=utf-8>"
    "<style>body{margin:0} .red{color:#ff0000} .red .in{color:#00ff00}</style>"
    "<link id=k rel=stylesheet href=one.css></head><body>"
    "<img id=i src=one.png alt=x><div id=d title=old style='color: #0000ff'>block <p id=s class=in>inner</p>"
    "<font id=fo color=red size=2>f</font></div>"
    "<form id=f enctype=multipart/form-data method=post action=/go name=n1>"
    "<input id=t name=t size=5 value=v maxlength=9><input id=c type=checkbox checked>"
    "<select id=l><option id=o selected>one<option>two</select><textarea id=a cols=30>x</textarea></form>"
    "<a id=h href=/x>link</a><table id=tb border=1><tr><td>c</td></tr></table>"
    "</body></html>";

constexpr int kTimeoutMs = 60000;
constexpr int kRounds = 10000;
// Runs of one change at most (each with one more allocation before the failing one).
constexpr int64_t kMostRuns = 20000;

class AttributeSweep : public ServedPageTest {
protected:
    void SetUp() override
    {
        ServedPageTest::SetUp();
        if (IsSkipped())
            return;
        Serve("/sweep.html", kPage);
        Serve("/one.css", "p { margin-left: 3px }");
        Serve("/two.css", "p { margin-left: 5px }");
        Load("/sweep.html");
        if (!HasFatalFailure())
            ASSERT_TRUE(Settle());
    }
    int32_t Set(const char *id, const char *name, const char *value)
    {
        return value ? Element_SetAttribute(Doc(), El(id), nullptr, 0, nullptr, 0, name, (int32_t)strlen(name),
                                            value, (int32_t)strlen(value), nullptr)
                     : Element_RemoveAttribute(Doc(), El(id), nullptr, 0, name, (int32_t)strlen(name), nullptr);
    }
    // The attribute's value; null when absent.
    std::unique_ptr<std::string> Value(const char *id, int32_t attribute)
    {
        const char *text = nullptr;
        int32_t n = 0;
        if (!Viewer_AttributeText(Viewer(), El(id), attribute, &text, &n))
            return nullptr;
        auto out = std::make_unique<std::string>(text ? text : "", (size_t)n);
        Viewer_DoneWithText(Viewer(), n);
        return out;
    }
    // Steps the viewer, the engine (sheets and images load) and the layout
    // until the page is at rest.
    bool Settle()
    {
        EngineContext *ctx = PageRender_Context(live_.get());
        return EngineContext_RunUntil(
            ctx, [&](EngineRequest *q) { EngineContext_AnswerDefault(ctx, q); },
            [&] { return PageEdits_Settle(frame_, kRounds); }, kTimeoutMs);
    }
    // What the page shows and holds.
    std::string Shown()
    {
        return ViewerBoxDump(&frame_->viewport.layout, &Doc()->tree) + "\n" + FormDump(&frame_->page_view);
    }
};

// One change: the element, the attribute (its index and name) and the new
// value (null: removed); refused: the answer the change always gets.
struct Change {
    const char *id;
    int32_t attribute;
    const char *name;
    const char *value;
    int32_t refused;
};

const Change kChanges[] = {
    {"d", HTML_AT_CLASS, "class", "red", 0},            // deep restyle
    {"s", HTML_AT_CLASS, "class", nullptr, 0},
    {"d", HTML_AT_STYLE, "style", "color: #ff00ff; margin: 2px", 0},
    {"d", HTML_AT_ID, "id", "d", 0},
    {"d", HTML_AT_TITLE, "title", "new", 0},
    {"d", HTML_AT_ALIGN, "align", "center", 0},
    {"fo", HTML_AT_COLOR, "color", "blue", 0},
    {"fo", HTML_AT_SIZE, "size", "5", 0},
    {"f", HTML_AT_ENCTYPE, "enctype", "TEXT/PLAIN", 0},
    {"f", HTML_AT_METHOD, "method", "get", 0},
    {"f", HTML_AT_ACTION, "action", "/other", 0},
    {"f", HTML_AT_TARGET, "target", "side", 0},
    {"f", HTML_AT_NAME, "name", "renamed", 0},
    {"f", HTML_AT_ACCEPT_CHARSET, "accept-charset", "ISO-8859-1", 0},
    {"t", HTML_AT_NAME, "name", "field", 0},
    {"t", HTML_AT_SIZE, "size", "0", 0},
    {"t", HTML_AT_VALUE, "value", "changed", 0},
    {"t", HTML_AT_MAXLENGTH, "maxlength", "3", 0},
    {"t", HTML_AT_READONLY, "readonly", "", 0},
    {"t", HTML_AT_DISABLED, "disabled", "", 0},
    {"c", HTML_AT_CHECKED, "checked", nullptr, 0},
    {"o", HTML_AT_SELECTED, "selected", nullptr, 0},
    {"o", HTML_AT_DISABLED, "disabled", "", 0},
    {"a", HTML_AT_COLS, "cols", "12", 0},
    {"a", HTML_AT_ROWS, "rows", "4", 0},
    {"l", HTML_AT_SIZE, "size", "3", 0},
    {"i", HTML_AT_ALT, "alt", "other", 0},
    {"i", HTML_AT_SRC, "src", "two.png", 0},
    {"k", HTML_AT_HREF, "href", "two.css", 0},
    {"k", HTML_AT_MEDIA, "media", "print", 0},
    {"tb", HTML_AT_BORDER, "border", "3", 0},
    {"h", HTML_AT_HREF, "href", "/y", 0},
    {"d", HTML_AT_ONCLICK, "onclick", "go()", 0},
};

// Runs change once with the nth heap allocation failing, then the nth node
// allocation, for n = 1, 2, ... until a run makes fewer allocations; after
// each run, check(answer, n). The number of runs that answered -6.
int Sweep(const std::function<int32_t()> &change, const std::function<void(int32_t, int64_t)> &check)
{
    int failed = 0;
    for (int node = 0; node < 2; node++) {
        int64_t n = 1;
        for (; n < kMostRuns; n++) {
            if (node)
                TestHost_FailNodeAllocAt(n);
            else
                TestHost_FailHeapAllocAt(n);
            int32_t r = change();
            bool pending = TestHost_InjectedFailurePending();
            TestHost_FailHeapAllocAt(0);
            TestHost_FailNodeAllocAt(0);
            failed += r == ST_NO_MEMORY;
            check(r, n);
            if (pending || ::testing::Test::HasFatalFailure())
                break;
        }
        EXPECT_LT(n, kMostRuns) << "the change never ran out of allocations to fail";
    }
    return failed;
}

// Each change swept; a change that allocates nothing is run once.
TEST_F(AttributeSweep, EveryHookUnderFailingAllocations)
{
    int failed = 0;
    for (const Change &c : kChanges) {
        SCOPED_TRACE(std::string(c.id) + " " + c.name + "=" + (c.value ? c.value : "(removed)"));
        std::unique_ptr<std::string> old = Value(c.id, c.attribute);
        auto restore = [&] {
            ASSERT_EQ(c.refused, Set(c.id, c.name, old ? old->c_str() : nullptr)) << "putting it back";
            ASSERT_TRUE(Settle());
        };
        // Once without failures: sheets, images and atoms the change needs are made.
        ASSERT_EQ(c.refused, Set(c.id, c.name, c.value));
        ASSERT_TRUE(Settle());
        ASSERT_NO_FATAL_FAILURE(restore());
        std::string shown = Shown();
        int32_t free_pages = HeapMainArena.free_pages;
        failed += Sweep([&] { return Set(c.id, c.name, c.value); },
                        [&](int32_t r, int64_t n) {
                            EXPECT_TRUE(r == c.refused || r == ST_NO_MEMORY) << "answer " << r << " at " << n;
                            ASSERT_TRUE(Settle()) << "at " << n;
                            ASSERT_NO_FATAL_FAILURE(restore());
                            ASSERT_EQ(shown, Shown()) << "allocation " << n;
                        });
        EXPECT_EQ(free_pages, HeapMainArena.free_pages) << "a failed change leaked";
        EXPECT_EQ(1, Heap_Check());
    }
    EXPECT_GT(failed, 0) << "no change ran short of memory";
}

// The inline-style setter: a failure leaves the attribute as it was or
// changed (only its restyle failed); put back, the page is as before.
TEST_F(AttributeSweep, InlineStyleUnderFailingAllocations)
{
    const CssPropertyRow *row = (const CssPropertyRow *)Css_FindName(CSS_TABLE_PROPERTY, "margin", 6);
    ASSERT_NE(nullptr, row);
    auto set_style = [&] { return Viewer_SetInlineStyle(Viewer(), El("d"), row, "4px 1px", 7, CHARSET_UTF8, nullptr); };
    std::unique_ptr<std::string> old = Value("d", HTML_AT_STYLE);
    ASSERT_NE(nullptr, old);
    ASSERT_EQ(0, set_style());
    std::unique_ptr<std::string> set = Value("d", HTML_AT_STYLE);
    ASSERT_NE(nullptr, set);
    ASSERT_EQ(0, Set("d", "style", old->c_str()));
    ASSERT_TRUE(Settle());
    std::string shown = Shown();
    int32_t free_pages = HeapMainArena.free_pages;
    int failed = Sweep(set_style, [&](int32_t r, int64_t n) {
        EXPECT_TRUE(r == 0 || r == ST_NO_MEMORY) << "answer " << r << " at " << n;
        std::unique_ptr<std::string> now = Value("d", HTML_AT_STYLE);
        ASSERT_NE(nullptr, now);
        EXPECT_TRUE(*now == *old || *now == *set) << "a declaration was lost at " << n << ": " << *now;
        if (r == 0)
            EXPECT_EQ(*set, *now);
        ASSERT_TRUE(Settle());
        ASSERT_EQ(0, Set("d", "style", old->c_str()));
        ASSERT_TRUE(Settle());
        ASSERT_EQ(shown, Shown()) << "allocation " << n;
    });
    EXPECT_GT(failed, 0);
    EXPECT_EQ(free_pages, HeapMainArena.free_pages) << "a failed setter leaked";
    EXPECT_EQ(1, Heap_Check());
}

// A textarea made by a script gets its control at once; when that fails
// (-6) it has none and no control is left behind.
TEST_F(AttributeSweep, CreatedTextareaUnderFailingAllocations)
{
    auto loose_controls = [&] {
        std::string dump = FormDump(&frame_->page_view);
        int n = 0;
        for (size_t at = dump.find("\ntextarea "); at != std::string::npos; at = dump.find("\ntextarea ", at + 1))
            n++;
        return n;
    };
    int made = 0;
    int failed = Sweep(
        [&] {
            void *created = nullptr;
            int32_t r = PageDoc_CreateElement(Doc(), "textarea", 8, 0, &created);
            if (created && (r == 0) != (Viewer_ControlOfElement(created) != nullptr))
                ADD_FAILURE() << "answer " << r << " with a control " << (void *)Viewer_ControlOfElement(created);
            made += r == 0;
            return r;
        },
        [&](int32_t r, int64_t n) {
            EXPECT_TRUE(r == 0 || r == ST_NO_MEMORY) << "answer " << r << " at " << n;
            EXPECT_EQ(made, loose_controls()) << "at " << n;
        });
    EXPECT_GT(failed, 0);
    EXPECT_EQ(1, Heap_Check());
}

}  // namespace
