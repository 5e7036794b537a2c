// feed_viewer_test.cpp: feeds served by nginx with their media types and
// loaded through a real window are laid out by the feed viewer.
//
// For each feed of tests/data/feeds/: the frame's document is the feed
// view and its viewer the feed viewer, finished; the conversion's data
// nodes (TEXT to INTEGER) never get records; image panels are hidden;
// every heading link is a link item with its address, never a
// "javascript:" one, whose item's title is shown as plain text; a visited
// address gives the visited link flag; each item's markup shows in a child
// frame of its own. The frames that show a feed's markup bar what the
// markup would do: a script that would rename an element and the page, an
// http-equiv refresh, plug-ins (NOEMBED's content is parsed only with
// plug-ins off), and the feed's address as the document's origin. Content
// without text makes no frame.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/handle_heap.h"
#include "engine/bindings/bindings.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/base/dates.h"
#include "engine/core/visit_table.h"
#include "engine/layout/child_frames.h"
#include "engine/layout/interaction.h"
#include "engine/markup/feed_builders.h"
#include "engine/markup/feed_view.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/xml_vocab.h"
#include "engine/net/media_type.h"
#include "engine/core/content_registry.h"
#include "engine/markup/page_document.h"
#include "engine/net/load_request.h"
#include "engine/viewer/feed_viewer.h"
#include "support/frame_pages.h"
#include "support/interaction_stand_ins.h"
#include "support/served_page_test.h"
#include "support/test_paths.h"

namespace {

std::string text_of(Atom a) { return a ? std::string(Atom_Text(a), Atom_Length(a)) : ""; }

std::string url_of(DocumentFrame *frame)
{
    LoadJob *job = frame && frame->document_load ? frame->document_load->job : nullptr;
    return job ? text_of(job->url) : "";
}

std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

RecordNode *record_of(void *node) { return (RecordNode *)((ElementNode *)node)->layout; }

std::string record_text(void *record)
{
    HandleString s = FeedView_RecordString(record);
    if (!s)
        return "";
    std::string out((const char *)Heap_Lock(s), (size_t)HStr_Length(s));
    Heap_Unlock(s);
    return out;
}

// The elements of the view in document order.
std::vector<void *> elements_of(DocumentTree *tree)
{
    std::vector<void *> out;
    std::vector<void *> stack;
    for (void *c = Node_FirstChild(tree, tree->heap.root); c; c = Node_Next(tree, c))
        stack.insert(stack.begin(), c);
    while (!stack.empty()) {
        void *n = stack.back();
        stack.pop_back();
        if (!Node_IsElement(n))
            continue;
        out.push_back(n);
        std::vector<void *> children;
        for (void *c = Node_FirstChild(tree, n); c; c = Node_Next(tree, c))
            children.push_back(c);
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back(*it);
    }
    return out;
}

// The frame showing an IFRAME's markup, or null.
DocumentFrame *content_frame(void *iframe)
{
    auto *record = (FrameRecord *)FeedView_Word(iframe, 4);
    return record ? record->child : nullptr;
}

const char kServer[] =
    "location /f/ { types { application/rss+xml rss; application/atom+xml atom; application/rdf+xml rdf; } }\n";

class FeedViewerTest : public NginxPageTest {
protected:
    static void SetUpTestSuite() { StartServer(kServer); }
    // Page scripts run, so that a frame that let them would show it.
    TestHostOptions Options() override
    {
        TestHostOptions o = NginxPageTest::Options();
        o.scripts = true;
        return o;
    }
    static PageRenderOptions FeedOptions()
    {
        PageRenderOptions o;
        o.width = 400;
        o.height = 600;
        return o;
    }
    // Serves and loads the feed with every content frame's page.
    void LoadFeed(const std::string &path, const std::string &bytes, const PageRenderOptions &options = FeedOptions())
    {
        ASSERT_TRUE(LoadFramePages(path, bytes, options)) << path;
        ASSERT_NE(nullptr, frame_);
        ASSERT_TRUE(FeedBuilders_IsView(View()));
        DocumentViewer *v = Viewer_OfFrame(frame_);
        ASSERT_NE(nullptr, v->run.handlers);
        ASSERT_EQ(VIEWER_KIND_FEED, v->run.handlers->kind);
        EXPECT_EQ((uint32_t)VIEWER_DONE, v->flags & (VIEWER_DONE | VIEWER_FAILED));
    }
    PageDocument *View() { return frame_->documents.current; }
    std::vector<void *> Elements() { return elements_of(&View()->tree); }
    std::vector<void *> OfKind(int32_t kind)
    {
        std::vector<void *> out;
        for (void *e : Elements())
            if (FeedView_KindOf(e) == kind)
                out.push_back(e);
        return out;
    }
};

struct FeedFile {
    const char *file, *served;
};
const FeedFile kFeeds[] = {
    {"rss2_sample.xml", "/f/rss2.rss"},  {"rss1_rdf.xml", "/f/rss1.rdf"}, {"rss091.xml", "/f/rss091.rss"},
    {"atom03.xml", "/f/atom03.atom"},    {"atom10.xml", "/f/atom10.atom"},
};

TEST_F(FeedViewerTest, FixturesAreLaidOutByKind)
{
    REQUIRE_NGINX();
    int hidden_panels = 0, links = 0, frames = 0;
    for (const FeedFile &f : kFeeds) {
        SCOPED_TRACE(f.file);
        LoadFeed(f.served, file_text(TestPaths_Data() + std::string("/feeds/") + f.file));
        if (HasFatalFailure())
            return;
        void *hidden = nullptr;
        for (void *e : Elements()) {
            int32_t kind = FeedView_KindOf(e);
            RecordNode *r = record_of(e);
            if (kind == FEED_ITEM)
                hidden = nullptr;
            if (hidden) {
                EXPECT_TRUE(!r || !r->record.box) << "inside a hidden panel";
            } else if (kind >= FEED_TEXT && kind <= FEED_INTEGER) {
                EXPECT_EQ(nullptr, r) << FeedView_KindName(kind);
            } else if (kind == FEED_ITEM && (FeedView_Word(e, 1) & FEED_PANEL_HIDDEN) == FEED_PANEL_HIDDEN) {
                hidden_panels++;
                hidden = e;
                EXPECT_TRUE(!r || !r->record.box);
            } else if (kind == FEED_ITEM || kind == FEED_HEADER) {
                ASSERT_NE(nullptr, r);
                EXPECT_NE(nullptr, r->record.box);
            } else if (kind == FEED_ANCHOR) {
                std::string url = record_text((void *)FeedView_Word(e, 2));
                EXPECT_EQ(0u, url.rfind("http", 0)) << url;
                ASSERT_NE(nullptr, r);
                auto *item = (FocusItem *)r->focus;
                ASSERT_NE(nullptr, item);
                EXPECT_EQ((uint32_t)FI_LINK, item->flags & (FI_LINK | FI_LINK_2));
                links++;
            } else if (kind == FEED_IFRAME && !record_text((void *)FeedView_Word(e, 2)).empty()) {
                DocumentFrame *child = content_frame(e);
                ASSERT_NE(nullptr, child);
                EXPECT_EQ(FEED_CONTENT_URL, url_of(child));
                frames++;
            }
        }
        // A "javascript:" link makes no anchor: its item's title is plain text of its header.
        for (void *header : OfKind(FEED_HEADER)) {
            void *first = Node_FirstChild(&View()->tree, header);
            if (first && !Node_IsElement(first))
                EXPECT_NE(nullptr, *Viewer_TextSlot(first)) << "a title shown as text has its box";
        }
    }
    EXPECT_GT(hidden_panels, 0);
    EXPECT_GT(links, 0);
    EXPECT_GT(frames, 0);
}

TEST_F(FeedViewerTest, VisitedAddressGivesTheVisitedLink)
{
    REQUIRE_NGINX();
    const std::string visited = "http://example.org/seen";
    PageRenderOptions o = FeedOptions();
    o.prepare_window = [visited](BrowserWindow *w) {
        VisitTable *visits = w->window_class ? w->window_class->visits : nullptr;
        Atom url = Atom_Intern(visited.data(), (int32_t)visited.size(), 0);
        if (visits && url)
        {
            DateTime now = {};
            (void)VisitTable_Insert(visits, url, nullptr, -1, &now, 1);
        }
        if (url)
            Atom_AddRef(url, -1);
    };
    LoadFeed("/f/visited.rss",
             "<rss version=\"2.0\"><channel><title>V</title><link>http://example.org/</link>"
             "<item><title>Seen</title><link>" + visited + "</link></item>"
             "<item><title>New</title><link>http://example.org/new</link></item></channel></rss>",
             o);
    if (HasFatalFailure())
        return;
    ASSERT_NE(nullptr, frame_->window->window_class->visits);
    std::vector<std::pair<std::string, uint32_t>> seen;
    for (void *a : OfKind(FEED_ANCHOR)) {
        RecordNode *r = record_of(a);
        ASSERT_TRUE(r && r->focus);
        seen.push_back({record_text((void *)FeedView_Word(a, 2)), ((FocusItem *)r->focus)->flags & FI_LINKS});
    }
    std::vector<std::pair<std::string, uint32_t>> want = {
        {"http://example.org/", FI_LINK}, {visited, FI_LINK_2}, {"http://example.org/new", FI_LINK}};
    EXPECT_EQ(want, seen);
}

// Markup that acts when its frame lets it: each item's frame is checked
// for the act not taking place.
const char kActingFeed[] =
    "<rss version=\"2.0\"><channel><title>Calm</title><link>http://example.org/</link>"
    "<item><title>Script</title><link>http://example.org/1</link><description>"
    "&lt;p id=\"s\"&gt;x&lt;/p&gt;&lt;script&gt;document.getElementById(\"s\").id = \"ran\";"
    " document.title = \"changed\"; top.document.title = \"changed\";&lt;/script&gt;</description></item>"
    "<item><title>Refresh</title><link>http://example.org/2</link><description>"
    "&lt;meta http-equiv=\"refresh\" content=\"5;url=/f/refreshed.html\"&gt;&lt;p&gt;r&lt;/p&gt;</description></item>"
    "<item><title>Plug-in</title><link>http://example.org/3</link><description>"
    "&lt;embed type=\"application/x-qv-test\" src=\"x.bin\"&gt;&lt;noembed&gt;&lt;p id=\"fallback\"&gt;f&lt;/p&gt;"
    "&lt;/noembed&gt;</description></item>"
    "</channel></rss>";

TEST_F(FeedViewerTest, ContentFramesBarWhatTheMarkupWouldDo)
{
    REQUIRE_NGINX();
    LoadFeed("/f/acting.rss", kActingFeed);
    if (HasFatalFailure())
        return;
    std::vector<void *> iframes = OfKind(FEED_IFRAME);
    ASSERT_EQ(3u, iframes.size());
    std::vector<DocumentFrame *> children;
    for (void *e : iframes) {
        DocumentFrame *child = content_frame(e);
        ASSERT_NE(nullptr, child);
        ASSERT_NE(nullptr, child->documents.current);
        children.push_back(child);
    }
    const std::string feed_url = Nginx_Url(&server, "/f/acting.rss");
    EngineContext *ctx = frame_->window->context;
    for (DocumentFrame *child : children) {
        // An origin of its own: not the feed's address.
        EXPECT_EQ(FEED_CONTENT_URL, url_of(child));
        Atom a = Atom_Intern(feed_url.data(), (int32_t)feed_url.size(), 0);
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(0, DomBind_SameOrigin(ctx, a, child->document_load->job->url));
        Atom_AddRef(a, -1);
    }
    DocumentTree *script_tree = &children[0]->documents.current->tree;
    EXPECT_NE(nullptr, InteractionStandIns_ElementById(script_tree, "s")) << "the script ran";
    EXPECT_EQ(nullptr, InteractionStandIns_ElementById(script_tree, "ran"));
    ASSERT_NE(nullptr, frame_->title);
    EXPECT_STREQ("Calm", (const char *)Heap_Lock(frame_->title));
    Heap_Unlock(frame_->title);
    EXPECT_EQ(-1, children[1]->page_view.refresh_delay) << "the http-equiv refresh was recorded";
    EXPECT_NE(nullptr, InteractionStandIns_ElementById(&children[2]->documents.current->tree, "fallback"))
        << "plug-ins were on: NOEMBED's content stayed text";
}

// Content without text makes no frame; content with text does. The view of
// a loaded feed gets two more items, whose nodes are opened as the walk would.
TEST_F(FeedViewerTest, ContentWithoutTextMakesNoFrame)
{
    REQUIRE_NGINX();
    LoadFeed("/f/plain.rss", "<rss version=\"2.0\"><channel><title>P</title><link>http://example.org/</link>"
                             "</channel></rss>");
    if (HasFatalFailure())
        return;
    EngineContext *ctx = frame_->window->context;
    FeedView v = {&View()->tree, NamespaceRegistry_Vocabulary(&ctx->registries.namespaces, FEED_VIEW_VOCABULARY)};
    void *store = FeedView_NewTextStore(&v);
    ASSERT_NE(nullptr, store);
    DocumentViewer *viewer = Viewer_OfFrame(frame_);
    struct Case {
        const char *text;
        bool framed;
    } cases[] = {{"", false}, {"<p>words</p>", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        void *item = nullptr;
        ASSERT_EQ(1, FeedView_AddItem(&v, nullptr, FEED_ITEM_ENTRY, nullptr, &item));
        ASSERT_EQ(1, FeedView_AddContent(&v, item, c.text, (int32_t)strlen(c.text), MEDIA_TEXT_HTML,
                                         FEED_CONTENT_FRAME, store));
        ASSERT_EQ(1, FeedView_BuildItemPage(&v, item, FEED_DEFAULT_WANTED_MEDIA, nullptr));
        void *body = nullptr, *iframe = nullptr;
        for (void *n = Node_FirstChild(&View()->tree, item); n; n = Node_Next(&View()->tree, n))
            if (FeedView_KindOf(n) == FEED_BODY)
                body = n;
        ASSERT_NE(nullptr, body);
        iframe = Node_FirstChild(&View()->tree, body);
        ASSERT_EQ(FEED_IFRAME, FeedView_KindOf(iframe));
        for (void *n : {item, body, iframe})
            ASSERT_EQ(1, FeedViewer_OpenElement(viewer, n));
        EXPECT_EQ(c.framed, record_of(iframe) != nullptr);
        EXPECT_EQ(c.framed, content_frame(iframe) != nullptr);
    }
    FeedView_FreeTextStore(&v, store);
}

}  // namespace
