// attribute_rows_test.cpp: attributes a script sets or removes on pages
// from nginx (Element_SetAttribute, Element_RemoveAttribute), with the
// effect read back where it shows: a link's URL, target and visited state
// on its focus item and in the focus order, the map an image uses and the
// area under a point, event handler texts, a table's frame and rules, a
// script's new source fetched by the server and run as a job, and an
// inline frame's new source as the server sees it (a page never loads
// itself or a page around it inside a frame). Where a static page can say
// what the change should give, the document is written out after the
// change (the markup serialiser), loaded fresh, and read the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/atoms.h"
#include "engine/base/handle_heap.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_settings.h"
#include "engine/core/frame_load.h"
#include "engine/core/page_modules.h"
#include "engine/core/page_view.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/child_frames.h"
#include "engine/layout/image_maps.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/node_edits.h"
#include "engine/markup/page_document.h"
#include "engine/markup/serialize.h"
#include "engine/net/load_request.h"
#include "engine/style/layout_style.h"
#include "engine/viewer/script_jobs.h"
#include "engine/viewer/viewer.h"
#include "support/engine_nginx.h"
#include "support/handle_text.h"
#include "support/http_fetch.h"
#include "support/interaction_stand_ins.h"
#include "support/recording_display.h"
#include "support/recording_script_module.h"

namespace {

const char kLinks[] =
    "<!DOCTYPE html><html><head><base target=main></head><body>"
    "<p><a id=l href=one.html target=side>one</a> <a id=n>plain</a></p>"
    "<p><img id=im src=pic.png usemap=#m1 width=40 height=40> <img id=im2 src=pic.png width=40 height=40></p>"
    "<map id=mp name=m1><area id=ar shape=rect coords=0,0,20,20 href=area.html></map>"
    "<p id=p>text</p><form id=f><input id=i name=x></form>"
    "<table id=tb border=0><tr><td>cell</td></tr></table>"
    "</body></html>";

const char kScripts[] =
    "<!DOCTYPE html><html><head><script id=sc src=a.js></script></head><body><p>x</p></body></html>";

// The top page holds mid.html in an inline frame; mid.html holds leaf.html.
const char kTop[] = "<!DOCTYPE html><html><body><p>top</p><iframe id=fr src=mid.html></iframe></body></html>";
const char kMid[] = "<!DOCTYPE html><html><body><p>mid</p><iframe id=in src=leaf.html></iframe></body></html>";

std::string AtomText(Atom a) { return a ? std::string(Atom_Text(a), (size_t)Atom_Length(a)) : "(none)"; }

// A frame load request as the user interface received it.
struct LoadSeen {
    DocumentFrame *frame;
    std::string url;
    uint32_t flags;
    OriginRecord origin;
};

class AttributeRowsTest : public NginxWindowTest {
protected:
    static void SetUpTestSuite()
    {
        StartServer({{"links.html", kLinks}, {"one.html", "<p>one"}, {"pic.png", "not a png"},
                     {"scripts.html", kScripts}, {"a.js", "script-a"}, {"b.js", "script-b"},
                     {"top.html", kTop}, {"mid.html", kMid}, {"leaf.html", "<p>leaf"},
                     {"other.html", "<p>other"}, {"leaf2.html", "<p>leaf2"}});
    }
    void SetUp() override
    {
        NginxWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(1, ShowPagesInViewer(&display.record));
        RecordingScriptModule_Init(&scripts);
        RecordingScriptModule_AdaptJobs(&scripts);
        ASSERT_EQ(1, PageModules_Register(&ctx.page_modules, &scripts.module));
    }
    // Runs the engine until done holds; frame loads are noted as delivered.
    bool Run(const std::function<bool()> &done)
    {
        return EngineContext_RunUntil(&ctx, [&](EngineRequest *r) {
            seen.push_back(*r);
            if (r->kind == REQUEST_LOAD) {
                LoadRequest request;
                std::memcpy(&request, &Request_LoadArgs(r)->request, sizeof request);
                LoadSeen load = {(DocumentFrame *)Request_LoadArgs(r)->frame, AtomText(request.url), request.flags, {}};
                std::memcpy(&load.origin, &Request_LoadArgs(r)->origin, sizeof load.origin);
                loads.push_back(load);
            }
            EngineContext_AnswerDefault(&ctx, r);
        }, done, 30000);
    }
    // Script holders on the view's event queue.
    int Holders()
    {
        int n = 0;
        PageView *view = &window->top_frame->page_view;
        for (void *e = PageList_First(view, view->page_events); e; e = PageList_Next(view, e))
            n += ((QueuedEvent *)e)->event.type->id == EVENT_SCRIPT_SCHEME;
        return n;
    }
    bool Load(const std::string &path)
    {
        seen.clear();
        std::string url = Nginx_Url(&server, path);
        if (Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr) != 1)
            return false;
        return Run([&] { return window_finished() && Frame()->page_view.run_active == 0 && Holders() == 0; });
    }
    DocumentFrame *Frame() { return window->top_frame; }
    PageView *View() { return &Frame()->page_view; }
    LayoutView *Layout() { return &Frame()->viewport.layout; }
    PageDocument *Doc(DocumentFrame *f = nullptr) { return (f ? f : Frame())->documents.current; }
    void *El(const char *id, DocumentFrame *f = nullptr)
    {
        void *e = InteractionStandIns_ElementById(&Doc(f)->tree, id);
        EXPECT_NE(nullptr, e) << id;
        return e;
    }
    RecordNode *RecordOf(void *element) { return element ? (RecordNode *)((ElementNode *)element)->layout : nullptr; }
    FocusItem *ItemOf(const char *id)
    {
        RecordNode *r = RecordOf(El(id));
        return r ? (FocusItem *)r->focus : nullptr;
    }
    // Sets (value non-null) or removes the attribute as a script would.
    int32_t Change(const char *id, const std::string &name, const char *value, DocumentFrame *f = nullptr,
                   const OriginRecord *origin = nullptr)
    {
        if (!value)
            return Element_RemoveAttribute(Doc(f), El(id, f), nullptr, 0, name.data(), (int32_t)name.size(), origin);
        return Element_SetAttribute(Doc(f), El(id, f), nullptr, 0, nullptr, 0, name.data(), (int32_t)name.size(),
                                    value, (int32_t)std::strlen(value), origin);
    }
    // The document written out after the changes, served and loaded fresh.
    bool LoadStatically()
    {
        HandleString out = 0;
        if (Markup_SerializeHtml(&Doc()->tree, Doc()->tree.heap.root, 0, &out) != 0 || !out)
            return false;
        std::string markup = HandleText(out);
        Heap_FreeHandleAndBlock(out);
        static int serial = 0;
        std::string path = "/static" + std::to_string(++serial) + ".html";
        return Nginx_WriteFile(&server, path, markup) && Load(path);
    }
    // Whether the frame shows a document of that URL, made.
    static bool Shows(DocumentFrame *f, const std::string &url)
    {
        LoadHandle *load = f ? f->document_load : nullptr;
        return load && load->job && AtomText(load->job->url) == url && f->page_view.run_active == 0;
    }
    int Requests(const std::string &uri)
    {
        std::vector<NginxRequest> log = Nginx_Log(&server);
        return (int)std::count_if(log.begin(), log.end(), [&](const NginxRequest &r) { return r.uri == uri; });
    }
    std::vector<std::string> Compiled()
    {
        std::vector<std::string> out;
        for (const std::string &line : scripts.log)
            if (line.rfind("compile ", 0) == 0)
                out.push_back(line.substr(8));
        return out;
    }

    RecordingDisplay display;
    RecordingScriptModule scripts;
    std::vector<LoadSeen> loads;
};

// What a link shows of itself: its URL and target, its item's link flags,
// its record's state and its place in the focus order.
struct LinkState {
    std::string url, target;
    uint32_t item_flags = 0;
    uint32_t record_state = 0;
    int32_t order = -1;   // its place in the main focus order, -1 none
    bool operator==(const LinkState &o) const
    {
        return url == o.url && target == o.target && item_flags == o.item_flags && record_state == o.record_state &&
               order == o.order;
    }
};
std::ostream &operator<<(std::ostream &os, const LinkState &s)
{
    return os << "{" << s.url << ", " << s.target << ", flags 0x" << std::hex << s.item_flags << ", state 0x"
              << s.record_state << std::dec << ", order " << s.order << "}";
}

// A's and AREA's href and target: what the link data, the item and the
// record hold after the change equals what the page written out and
// loaded fresh gives, the focus order included.
TEST_F(AttributeRowsTest, LinkTargetsEqualAStaticLoad)
{
    // one.html is visited once it has been shown.
    ASSERT_TRUE(Load("/one.html"));
    struct Case {
        const char *id, *name, *value;
    } cases[] = {
        {"l", "href", "other.html"},  {"l", "href", "one.html#x"}, {"l", "href", nullptr},
        {"n", "href", "one.html"},    {"n", "href", "/other.html"},           {"l", "target", "_top"},
        {"l", "target", nullptr},     {"ar", "href", "other.html"}, {"ar", "href", nullptr},
        {"ar", "target", "side"},
    };
    auto state = [&](const char *id) {
        LinkState s;
        FocusItem *item = ItemOf(id);
        if (!item)
            return s;
        NodeData *link = NodeData_Find(View(), item, 0, NODE_DATA_LINK);
        s.url = link ? AtomText((Atom)link->value) : "(no link data)";
        s.target = link ? AtomText((Atom)link->value2) : "(no link data)";
        s.item_flags = item->flags & (FI_FOCUSABLE | FI_LINKS);
        s.record_state = RecordOf(El(id))->state & (RECORD_PRESSABLE | RECORD_CLICK_HANDLER);
        int32_t n = 0;
        for (auto *at = (FocusItem *)View()->focus_state.heads[FOCUS_MAIN_FIRST]; at && n < 1000;
             at = at->order[ORDER_MAIN_NEXT], n++)
            if (at == item)
                s.order = n;
        return s;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.name + "=" + (c.value ? c.value : "(removed)"));
        ASSERT_TRUE(Load("/links.html"));
        LinkState before = state(c.id);
        ASSERT_EQ(0, Change(c.id, c.name, c.value));
        ASSERT_TRUE(Run([&] { return Frame()->page_view.run_active == 0; }));
        LinkState changed = state(c.id);
        EXPECT_FALSE(changed == before) << "the change shows nowhere: " << changed;
        ASSERT_TRUE(LoadStatically());
        EXPECT_EQ(state(c.id), changed);
    }
}

// A map's new name or id, and an image's new usemap: the area under a
// point of the image is the one a fresh load of the changed page finds.
TEST_F(AttributeRowsTest, ImageMapsFollowNamesAndUsemap)
{
    struct Step {
        const char *id, *name, *value;
    };
    struct Case {
        std::vector<Step> changes;
        bool area_hit;   // the area lies under (5, 5) of the first image
    } cases[] = {
        {{{"mp", "name", "m2"}}, false},
        {{{"mp", "name", "m2"}, {"im", "usemap", "#m2"}}, true},
        {{{"mp", "name", nullptr}, {"im", "usemap", "#mp"}}, true},
        {{{"mp", "name", nullptr}, {"mp", "id", "m3"}, {"im", "usemap", "#m3"}}, true},
        {{{"im2", "usemap", "#m1"}}, true},
        {{{"im", "usemap", nullptr}}, false},
        {{{"im", "usemap", "#"}}, false},
        {{{"im", "usemap", nullptr}, {"im", "usemap", "#m1"}}, true},
    };
    auto area_under = [&](const char *image) -> std::string {
        RecordNode *found = ImageMap_FindArea(Layout(), RecordOf(El(image)), 5, 5);
        return found == RecordOf(El("ar")) ? "area" : found == RecordOf(El(image)) ? "image" : "other";
    };
    for (const Case &c : cases) {
        std::string trace;
        for (const Step &ch : c.changes)
            trace += std::string(ch.id) + " " + ch.name + "=" + (ch.value ? ch.value : "(removed)") + "; ";
        SCOPED_TRACE(trace);
        ASSERT_TRUE(Load("/links.html"));
        ASSERT_EQ("area", area_under("im"));
        const char *image = std::string(c.changes.back().id) == "im2" ? "im2" : "im";
        for (const Step &ch : c.changes)
            ASSERT_EQ(0, Change(ch.id, ch.name, ch.value));
        ASSERT_TRUE(Run([&] { return Frame()->page_view.run_active == 0; }));
        std::string changed = area_under(image);
        EXPECT_EQ(c.area_hit ? "area" : "image", changed);
        ASSERT_TRUE(LoadStatically());
        EXPECT_EQ(area_under(image), changed);
    }
}

// Event handler attributes: the text becomes the handler of the event on
// the element (on the document for BODY); attributes without an event on
// that element store nothing.
TEST_F(AttributeRowsTest, EventHandlerTextsReplaceTheHandler)
{
    ASSERT_TRUE(Load("/links.html"));
    void *body = Document_BodyElement(&Doc()->tree);
    ASSERT_NE(nullptr, body);
    auto text_of = [&](FocusItem *item, int32_t event) -> std::string {
        NodeData *d = item ? NodeData_FindKeyed(View(), item, NODE_DATA_TEXT, event) : nullptr;
        return d ? HandleText((HandleString)d->value) : "(none)";
    };
    FocusItem *root_item = nullptr;
    struct Case {
        const char *id, *name, *value;
        int32_t event;
        bool on_document;
        const char *expected;
    } cases[] = {
        {"p", "onclick", "go()", EVENT_CLICK, false, "go()"},
        {"p", "onclick", "again()", EVENT_CLICK, false, "again()"},
        {"p", "onclick", nullptr, EVENT_CLICK, false, ""},
        {"p", "onmouseover", "over()", EVENT_MOUSEOVER, false, "over()"},
        {"f", "onsubmit", "sent()", EVENT_SUBMIT, false, "sent()"},
        {"p", "onsubmit", "never()", EVENT_SUBMIT, false, "(none)"},
        {"i", "onunload", "never()", EVENT_UNLOAD, false, "(none)"},
        {nullptr, "onload", "loaded()", EVENT_LOAD, true, "loaded()"},
        {nullptr, "onunload", "left()", EVENT_UNLOAD, true, "left()"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.id ? c.id : "body") + " " + c.name);
        void *element = c.id ? El(c.id) : body;
        ASSERT_EQ(0, c.value ? Element_SetAttribute(Doc(), element, nullptr, 0, nullptr, 0, c.name,
                                                    (int32_t)std::strlen(c.name), c.value,
                                                    (int32_t)std::strlen(c.value), nullptr)
                             : Element_RemoveAttribute(Doc(), element, nullptr, 0, c.name,
                                                       (int32_t)std::strlen(c.name), nullptr));
        FocusItem *item = nullptr;
        if (c.on_document)
            item = root_item = (FocusItem *)Layout_Tree(Layout())->root_record->focus;
        else
            item = RecordOf(element) ? (FocusItem *)RecordOf(element)->focus : nullptr;
        EXPECT_EQ(c.expected, text_of(item, c.event));
        if (c.on_document)
            EXPECT_EQ("(none)", text_of(RecordOf(body) ? (FocusItem *)RecordOf(body)->focus : nullptr, c.event));
    }
    EXPECT_NE(nullptr, root_item);
}

// A table's border: its frame and rules follow (a border gives a box and
// all rules, 0 none), as a fresh load of the changed page gives them.
TEST_F(AttributeRowsTest, TableFrameAndRulesFollowTheBorder)
{
    struct Case {
        const char *value;
        uint32_t frame, rules;
    } cases[] = {
        {"2", TABLE_FRAME_BOX, TABLE_RULES_ALL},
        {"0", TABLE_FRAME_VOID, TABLE_RULES_NONE},
        {nullptr, TABLE_FRAME_VOID, TABLE_RULES_NONE},
        {"", TABLE_FRAME_BOX, TABLE_RULES_ALL},
    };
    auto masks = [&]() -> std::pair<uint32_t, uint32_t> {
        RecordNode *r = RecordOf(El("tb"));
        LayoutTable *t = r && r->record.box ? r->record.box->table : nullptr;
        return t ? std::make_pair(t->frame_mask, t->rules_mask) : std::make_pair(~0u, ~0u);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(removed)");
        ASSERT_TRUE(Load("/links.html"));
        ASSERT_EQ(0, Change("tb", "border", "7"));
        ASSERT_EQ(0, Change("tb", "border", c.value));
        ASSERT_TRUE(Run([&] { return Frame()->page_view.run_active == 0; }));
        std::pair<uint32_t, uint32_t> changed = masks();
        EXPECT_EQ(std::make_pair(c.frame, c.rules), changed);
        ASSERT_TRUE(LoadStatically());
        EXPECT_EQ(masks(), changed);
    }
}

// A script's new src: the server is asked for it, and it runs as a job
// once it has arrived; with scripts off for the view nothing is asked.
TEST_F(AttributeRowsTest, ScriptSourceIsFetchedAndRun)
{
    ASSERT_TRUE(Load("/scripts.html"));
    ASSERT_EQ(std::vector<std::string>{"script-a"}, Compiled()) << RecordingScriptModule_Log(&scripts);
    int asked = Requests("/b.js");
    ASSERT_EQ(0, Change("sc", "src", "b.js"));
    ASSERT_TRUE(Run([&] { return Compiled().size() == 2 && Requests("/b.js") == asked + 1; }))
        << RecordingScriptModule_Log(&scripts);
    EXPECT_EQ((std::vector<std::string>{"script-a", "script-b"}), Compiled());
    ASSERT_TRUE(Run([&] { return Holders() == 0; }));
    for (ScriptRecord *r = View()->scripts; r; r = r->next)
        EXPECT_EQ(0, r->references);

    // Scripts off for the view, or refused by the user when asked: the
    // record is neither inline nor external; nothing is fetched or run.
    struct Off {
        const char *why;
        std::function<void()> turn_off;
    } offs[] = {
        {"view", [&] { View()->state |= PAGE_STATE_SCRIPTS_DISABLED; }},
        {"refused by the user", [&] {
             Frame()->settings[WS_OPTIONS_A] |= FRAME_OPT_ASK_SCRIPTS;
             View()->script_flags = VIEW_SCRIPT_ASKED | VIEW_SCRIPT_REFUSED;
         }},
    };
    for (const Off &off : offs) {
        SCOPED_TRACE(off.why);
        ASSERT_TRUE(Load("/scripts.html"));
        View()->state &= ~PAGE_STATE_SCRIPTS_DISABLED;   // the view keeps it across pages
        off.turn_off();
        ASSERT_EQ(0, Change("sc", "src", "c.js"));
        ScriptRecord *record = PageView_FindScript(View(), El("sc"));
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(0u, record->flags & (SCRIPT_INLINE | SCRIPT_EXTERNAL | SCRIPT_QUEUED));
        EXPECT_EQ(0, Holders());
        // A page asked afterwards is logged; the script never is.
        ASSERT_TRUE(Load("/one.html"));
        EXPECT_EQ(0, Requests("/c.js"));
    }
}

// An inline frame's new src as the server sees it: a page never loads
// itself, nor a page of a frame around it, inside a frame (the frame shows
// the empty document and nothing is asked); any other page is loaded, the
// one it shows already too, with LOAD_KEEP_STOPPED and the change's origin
// on the frame's load.
TEST_F(AttributeRowsTest, InlineFrameSourceNeverNamesAPageAroundIt)
{
    ASSERT_TRUE(Load("/top.html"));
    auto *top_record = (FrameRecord *)Viewer_ElementData(El("fr"))[0];
    ASSERT_NE(nullptr, top_record);
    ASSERT_NE(nullptr, top_record->child);
    DocumentFrame *mid = top_record->child;
    ASSERT_TRUE(Run([&] { return Doc(mid) && InteractionStandIns_ElementById(&Doc(mid)->tree, "in"); }));
    ASSERT_TRUE(Run([&] { return Shows(mid, Nginx_Url(&server, "/mid.html")); }));
    struct Case {
        bool in_mid;          // the change is made in mid.html's document
        const char *src, *uri;
        bool requested;
    } cases[] = {
        {false, "top.html", "/top.html", false},
        {false, "top.html#x", "/top.html", false},
        {true, "top.html", "/top.html", false},
        {true, "mid.html", "/mid.html", false},
        {true, "leaf2.html", "/leaf2.html", true},
        {false, "other.html", "/other.html", true},
        {false, "other.html", "/other.html", true},
    };
    OriginRecord origin = {};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.in_mid ? "mid " : "top ") + c.src);
        DocumentFrame *holder = c.in_mid ? mid : Frame();
        auto *record = (FrameRecord *)Viewer_ElementData(El(c.in_mid ? "in" : "fr", holder))[0];
        ASSERT_NE(nullptr, record);
        ASSERT_NE(nullptr, record->child);
        DocumentFrame *child = record->child;
        int before = Requests(c.uri);
        loads.clear();
        origin.word[0]++;
        origin.field[0] = 1;
        ASSERT_EQ(0, Change(c.in_mid ? "in" : "fr", "src", c.src, holder, &origin));
        if (c.requested) {
            // A new document of the URL; the server sees a page it has not
            // served before (the one shown again may come from the cache).
            LoadHandle *old = child->document_load;
            ASSERT_TRUE(Run([&] {
                return child->document_load != old && Shows(child, Nginx_Url(&server, c.uri)) &&
                       Requests(c.uri) >= 1;
            }));
            ASSERT_EQ(1u, loads.size());
            EXPECT_EQ(child, loads[0].frame);
            EXPECT_EQ(Nginx_Url(&server, c.uri), loads[0].url);
            EXPECT_EQ(LOAD_KEEP_STOPPED, loads[0].flags & LOAD_KEEP_STOPPED);
            EXPECT_EQ(0, std::memcmp(&origin, &loads[0].origin, sizeof origin));
            continue;
        }
        // The empty document is shown; then a page asked afterwards is
        // logged while the forbidden one is not.
        ASSERT_TRUE(Run([&] { return Shows(child, "about:blank"); }));
        EXPECT_TRUE(loads.empty());
        EXPECT_EQ("(none)", AtomText(record->url));
        int control = Requests("/leaf.html");
        std::string leaf = Nginx_Url(&server, "/leaf.html");
        ASSERT_EQ(0, Change(c.in_mid ? "in" : "fr", "src", "leaf.html", holder));
        ASSERT_TRUE(Run([&] { return Requests("/leaf.html") == control + 1 && Shows(child, leaf); }));
        EXPECT_EQ(before, Requests(c.uri));
        if (!c.in_mid) {
            // The top frame's iframe shows mid.html again.
            ASSERT_EQ(0, Change("fr", "src", "mid.html"));
            ASSERT_TRUE(Run([&] {
                DocumentFrame *f = top_record->child;
                return Shows(f, Nginx_Url(&server, "/mid.html")) && Doc(f) &&
                       InteractionStandIns_ElementById(&Doc(f)->tree, "in");
            }));
            mid = top_record->child;
        }
    }
}

// Which elements take a change at once, by the kinds of rows the change
// table has: every element, only some, all but some, none, and ids past
// the table.
TEST_F(AttributeRowsTest, TheChangeTableDecidesWhatChangesAtOnce)
{
    ASSERT_TRUE(Load("/links.html"));
    struct Case {
        const char *id, *name;
        int32_t answer;
    } cases[] = {
        {"p", "usemap", 0},      {"p", "onclick", 0},    {"p", "bgcolor", 0},   // every element
        {"l", "href", 0},        {"p", "href", -10},     {"i", "cols", -10},    // only some
        {"i", "value", 0},       {"p", "value", -10},    {"im", "src", 0},
        {"p", "src", -10},       {"p", "size", 0},       {"p", "name", 0},      // all but some
        {"p", "nowrap", -10},    {"p", "compact", -10},                         // none
        {"p", "datasrc", -10},   {"p", "datafld", -10},                         // past the table
        {"p", "data-x", 0},                                                    // unknown: allowed
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.answer, Change(c.id, c.name, "1")) << c.id << " " << c.name;
}

}  // namespace
