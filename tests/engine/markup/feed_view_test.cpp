// feed_view_test.cpp: feed documents, their feed views and item pages.
//
// The fixtures of tests/data/feeds/ (RSS 2.0, RSS 1.0, RSS 0.91 with its
// DOCTYPE, Atom 0.3 and Atom 1.0, each with an enclosure, escaped markup,
// an XHTML body and a "javascript:" link) are read by the engine and by
// python3-feedparser (tests/tools/feedparser_oracle.py): the item titles
// and links agree. Fed a byte at a time, or in 7-byte pieces, with a 0 ms
// budget, each gives the view it gives fed whole. The item-page rules and
// the conversions' edge cases are tables.
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/engine_context.h"
#include "engine/markup/feed_builders.h"
#include "engine/markup/names.h"
#include "engine/markup/xml_vocab.h"
#include "engine/net/load_request.h"
#include "support/command_output.h"
#include "support/document_checks.h"
#include "support/feed_docs.h"
#include "support/test_host.h"
#include "support/python_runner.h"
#include "support/test_paths.h"

namespace {

const char kFeedUrl[] = "http://a.test/feeds/feed.xml";

// The media type goes to the parser with the body, so a new fixture needs the right one here; the
// file name plays no part in choosing it.
struct Fixture {
    const char *file;
    int32_t type;
};
const Fixture kFixtures[] = {
    {"rss2_sample.xml", MEDIA_RSS_XML}, {"rss1_rdf.xml", MEDIA_RDF_XML}, {"rss091.xml", MEDIA_RSS_XML},
    {"atom03.xml", MEDIA_ATOM_XML},     {"atom10.xml", MEDIA_ATOM_XML},
};

// Reads in binary mode so that the bytes and their offsets are those on disk. A file that cannot
// be opened gives an empty string and no error; it shows up only as a failed check in the caller.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string fixture_path(const char *file) { return TestPaths_Data() + "/feeds/" + file; }

// A null record gives "", the same as an empty one. The length comes from the handle and not from
// a terminator, and the text is copied before the unlock because the locked pointer must not be
// used after it.
std::string record_text(void *record)
{
    HandleString s = FeedView_RecordString(record);
    if (!s)
        return "";
    std::string text((const char *)Heap_Lock(s), (size_t)HStr_Length(s));
    Heap_Unlock(s);
    return text;
}

// The first child of the item of the kind whose word 2 is the value; null none.
void *child_with(DocumentTree *tree, void *item, int32_t kind, intptr_t word2)
{
    // Word 2 is the role of a TEXT and the relation of a LINK, which lets one search serve both.
    // With duplicates the first in document order wins.
    for (void *c = Node_FirstChild(tree, item); c; c = Node_Next(tree, c))
        if (FeedView_KindOf(c) == kind && FeedView_Word(c, 2) == word2)
            return c;
    return nullptr;
}

// "http://host" and "http://host/" are the same address.
std::string normalised(const std::string &url)
{
    size_t scheme = url.find("://");
    if (scheme != std::string::npos && url.find('/', scheme + 3) == std::string::npos)
        return url + "/";
    return url;
}

// Gives each test its own engine context and one feed parse context made from it. Tests either
// parse a whole body through parse() and view_of(), or open a load by hand and step the feed and
// its view themselves.
class FeedViewTest : public MovingHeapTest {
protected:
    void SetUp() override
    {
        MovingHeapTest::SetUp();
        DocumentChecks_Begin();
        ASSERT_EQ(1, EngineContext_Init(&ctx));
        c = FeedParseContext_Create(&ctx);
        ASSERT_NE(nullptr, c);
    }
    void TearDown() override
    {
        // The document checks end while both contexts still exist. The parse context goes next,
        // before the engine context it was created with, and the heap of the base class goes last.
        DocumentChecks_End();
        FeedParseContext_Destroy(c);
        EngineContext_Term(&ctx);
        MovingHeapTest::TearDown();
    }
    // Returns the view, or null when there is none; the feed itself is then reached through
    // FeedContext_Feed(c). A chunk of 0 feeds the body whole, otherwise it is the piece size in
    // bytes. The budget is stored on every call, so one test may mix budgets without an earlier
    // value staying behind.
    PageDocument *parse(const std::string &body, int32_t type, size_t chunk = 0, int32_t budget = -1)
    {
        c->builders.step_budget = budget;
        return FeedDocs_Parse(c, body, chunk, type, -1, kFeedUrl);
    }
    // Two parses that both give no view would compare equal as "(no view)", so a caller comparing
    // dumps must first rule that text out.
    std::string view_of(const std::string &body, int32_t type, size_t chunk = 0, int32_t budget = -1)
    {
        PageDocument *view = parse(body, type, chunk, budget);
        return view ? FeedDocs_Dump(view) : "(no view)";
    }
    // Opens atom10.xml over a memory load and writes it up to the middle of
    // its second entry (at *cut), stepping the feed and its view four times:
    // the view must wait for more each time.
    void open_to_second_entry(const std::string &body, LoadHandle **load, PageDocument **feed, PageDocument **view,
                              size_t *cut)
    {
        // Interning gives a reference, which is dropped with an AddRef of -1 once the load has
        // been created from the atom.
        Atom u = Atom_Intern(kFeedUrl, (int32_t)strlen(kFeedUrl), 0);
        ASSERT_EQ(0, Loader_CreateMemoryResource(&ctx.loader, u, MEDIA_ATOM_XML, -1, 0, load));
        Atom_AddRef(u, -1);
        ASSERT_EQ(1, FeedContext_Open(c, *load));
        *feed = FeedContext_Feed(c);
        *view = FeedContext_View(c);
        // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with null pointers.
        ASSERT_NE(nullptr, *view);
        *cut = body.find("Escaped");
        // The cut falls just before the word "Escaped", so bytes 0 to *cut - 1 are written here
        // and the caller can resume at body.data() + *cut without a gap or an overlap.
        ASSERT_NE(std::string::npos, *cut);
        ASSERT_TRUE(LoadHandle_WriteData(*load, body.data(), (int32_t)*cut));
        // The feed is stepped before the view in each round, so the view has seen all that the
        // feed could build from the written bytes. Repeating it shows that a view with nothing new
        // to read keeps answering 0 and does not end early.
        for (int i = 0; i < 4; i++) {
            (void)PageDoc_Step(*feed, nullptr);
            EXPECT_EQ(0, PageDoc_Step(*view, nullptr));
        }
    }
    EngineContext ctx;
    FeedParseContext *c = nullptr;
};

// ---- The fixtures against python3-feedparser

TEST_F(FeedViewTest, ItemTitlesAndLinksAgreeWithFeedparser)
{
    for (const Fixture &f : kFixtures) {
        SCOPED_TRACE(f.file);
        int status = 0;
        // The oracle gets the same base address as the engine, so relative links resolve alike on
        // both sides. The status is checked first: without it a Python that did not run would look
        // like a difference in the items.
        std::string oracle = PythonOutput(PythonTool("feedparser_oracle.py"), {fixture_path(f.file), kFeedUrl}, "", &status);
        ASSERT_EQ(0, status) << "python3-feedparser (tools/install-deps) did not run";
        PageDocument *view = parse(read_file(fixture_path(f.file)), f.type);
        ASSERT_NE(nullptr, view);
        ASSERT_FALSE(view->flags & PD_FAILED);
        DocumentTree *tree = &view->tree;
        std::vector<std::string> ours;
        // Items are the direct children of the view's root, the feed's own item among them. The
        // kind is asserted because the words read below have these meanings only on an ITEM.
        for (void *item = Node_FirstChild(tree, tree->heap.root); item; item = Node_Next(tree, item)) {
            ASSERT_EQ(FEED_ITEM, FeedView_KindOf(item));
            intptr_t flag = FeedView_Word(item, 1);
            // Image items are left out because the oracle's list, compared line by line below, has
            // no counterpart for them.
            if (flag == FEED_ITEM_IMAGE)
                continue;
            void *title = child_with(tree, item, FEED_TEXT, FEED_ROLE_TITLE);
            void *link = child_with(tree, item, FEED_LINK, FEED_REL_ALTERNATE);
            // Without a link feedparser takes the entry's id (an RSS guid).
            void *id = child_with(tree, item, FEED_TEXT, FEED_ROLE_IDENTIFIER);
            // The URL is word 4 of a LINK, while the string of a TEXT is word 3. The id stands in
            // only for an entry; a feed item without a link gives "-" even if it has an id.
            std::string url = link ? record_text((void *)FeedView_Word(link, 4))
                              : id && flag == FEED_ITEM_ENTRY ? record_text((void *)FeedView_Word(id, 3))
                                                              : "-";
            // One line per item: the kind, a tab, the title, a tab, the URL. A missing title is
            // "-", whereas a title with an empty string leaves the field empty.
            ours.push_back(std::string(flag == FEED_ITEM_FEED ? "feed" : "entry") + "\t" +
                           (title ? record_text((void *)FeedView_Word(title, 3)) : "-") + "\t" + normalised(url));
        }
        std::vector<std::string> theirs;
        std::istringstream lines(oracle);
        for (std::string line; std::getline(lines, line);) {
            // The last tab is the one before the URL, so a tab inside a title does no harm. On a
            // line without a tab, npos + 1 wraps to 0 and the whole line is taken as the URL.
            size_t tab = line.rfind('\t');
            theirs.push_back(line.substr(0, tab + 1) + normalised(line.substr(tab + 1)));
        }
        // Comparing the vectors checks the order and the number of items as well as their text.
        EXPECT_EQ(theirs, ours);
    }
}

// ---- Incremental building

TEST_F(FeedViewTest, ByteAndSevenBytePiecesWithNoBudgetGiveTheWholeView)
{
    for (const Fixture &f : kFixtures) {
        SCOPED_TRACE(f.file);
        std::string body = read_file(fixture_path(f.file));
        std::string whole = view_of(body, f.type);
        // Without this check a fixture that gives no view at all would pass the two comparisons
        // below.
        ASSERT_NE("(no view)", whole);
        // One-byte pieces put a break inside every tag, entity and multi-byte character. Pieces of
        // 7 bytes break at other places and still carry several characters at once.
        EXPECT_EQ(whole, view_of(body, f.type, 1, 0));
        EXPECT_EQ(whole, view_of(body, f.type, 7, 0));
    }
}

TEST_F(FeedViewTest, TheConversionWaitsWhileTheFeedArrives)
{
    std::string body = read_file(fixture_path("atom10.xml"));
    LoadHandle *load = nullptr;
    PageDocument *feed = nullptr, *view = nullptr;
    size_t cut = 0;
    // Up to the middle of the second entry: the first entry's page is built, the view goes on later.
    ASSERT_NO_FATAL_FAILURE(open_to_second_entry(body, &load, &feed, &view, &cut));
    // The dump is a string copy, so it can still be compared after the view has grown.
    std::string partial = FeedDocs_Dump(view);
    EXPECT_NE(std::string::npos, partial.find("ANCHOR \"http://example.org/2003/12/13/atom03\""));
    EXPECT_EQ(std::string::npos, partial.find("Escaped"));
    // The second write starts at the byte where the first stopped; the end of the data is
    // signalled only after it.
    ASSERT_TRUE(LoadHandle_WriteData(load, body.data() + cut, (int32_t)(body.size() - cut)));
    LoadHandle_EndData(load);
    // The number of rounds is bounded so that a view that never finishes fails the check below and
    // does not hang the test.
    for (int i = 0; i < 8 && !(view->flags & PD_FINISHED); i++) {
        (void)PageDoc_Step(feed, nullptr);
        (void)PageDoc_Step(view, nullptr);
    }
    EXPECT_TRUE(view->flags & PD_FINISHED);
    std::string whole = FeedDocs_Dump(view);
    // find() gives 0 only if the finished dump begins with the partial one, so what was built
    // early is neither changed nor moved. "Escaped" is not in the partial dump, as checked above,
    // so the inner find() gives npos and substr() keeps all of it.
    EXPECT_EQ(0u, whole.find(partial.substr(0, partial.find("ITEM flag=0\n  TEXT role=1 \"Escaped"))));
    EXPECT_NE(std::string::npos, whole.find("IFRAME type=10"));
}

TEST_F(FeedViewTest, AViewWhoseFeedWasAbortedEndsWithWhatItHas)
{
    std::string body = read_file(fixture_path("atom10.xml"));
    LoadHandle *load = nullptr;
    PageDocument *feed = nullptr, *view = nullptr;
    size_t cut = 0;
    ASSERT_NO_FATAL_FAILURE(open_to_second_entry(body, &load, &feed, &view, &cut));
    PageDoc_Abort(feed);
    // The same call answered 0 while the feed was still arriving. After the abort one step is
    // enough to get 3, without stepping the feed again, and the first entry's page is still in the
    // tree.
    EXPECT_EQ(3, PageDoc_Step(view, nullptr));
    EXPECT_NE(std::string::npos, FeedDocs_Dump(view).find("ANCHOR \"http://example.org/2003/12/13/atom03\""))
        << FeedDocs_Dump(view);
}

// ---- The conversions' edge cases

struct ConversionCase {
    const char *name;
    int32_t type;
    const char *body;
    // Each string is looked for anywhere in the dump. One that holds line breaks also fixes the
    // order and indentation of neighbouring lines, but separate strings are not checked for their
    // order among themselves.
    std::vector<std::string> present;   // lines of the view
    // These may be fragments of a line, such as "L2", so they must not occur in the dump for
    // another reason.
    std::vector<std::string> absent;
};

// Both openings are left unclosed: a test appends its items and then the closing tags, for channel
// and rss here and for feed below.
const char kRss[] = "<rss version=\"2.0\"><channel><title>C</title><link>http://a.test/</link>";
const char kAtom[] = "<feed xmlns=\"http://purl.org/atom/ns#\"><title>F</title>";

TEST_F(FeedViewTest, ConversionEdgeCases)
{
    // The markup test works on decoded text: "x &lt; y" decodes to "x < y", which holds no tag and
    // stays a summary. In the last case the leading space before "javascript:" does not turn the
    // link into an anchor, and the scheme HTTPS comes out in lower case.
    const std::vector<ConversionCase> cases = {
        {"RSS 2.0 channel, two items and an enclosure", MEDIA_RSS_XML,
         "<rss version=\"2.0\"><channel><title>C</title><item><title>A</title><link>http://a.test/a</link>"
         "<enclosure url=\"/a.mp3\" length=\"99\" type=\"audio/mpeg\"/></item><item><title>B</title>"
         "<link>http://a.test/b</link></item></channel></rss>",
         {"ITEM flag=1\n  TEXT role=1 \"C\"", "ITEM flag=0\n  TEXT role=1 \"A\"\n  LINK flag=0 rel=1 media=0x1 \"http://a.test/a\"",
          "  LINK flag=8 rel=9 media=0x1 \"http://a.test/a.mp3\"\n    INTEGER value=4 word=57\n    INTEGER value=1 word=99",
          "ITEM flag=0\n  TEXT role=1 \"B\"\n  LINK flag=0 rel=1 media=0x1 \"http://a.test/b\"\n  HEADER\n    ANCHOR \"http://a.test/b\"\n      \"B\""},
         {}},
        {"escaped markup is fallback content, plain text a summary", MEDIA_RSS_XML,
         "<rss><channel><title>C</title><item><description>a &lt;b&gt;b&lt;/b&gt;</description></item>"
         "<item><description>x &lt; y</description></item></channel></rss>",
         {"CONTENT kind=3 type=10 \"a <b>b</b>\"", "TEXT role=2 \"x < y\""}, {}},
        {"a lastBuildDate in an item is ignored, a pubDate is its issued date", MEDIA_RSS_XML,
         "<rss><channel><title>C</title><lastBuildDate>L1</lastBuildDate><item><lastBuildDate>L2</lastBuildDate>"
         "<pubDate>P</pubDate></item></channel></rss>",
         {"DATE role=1 \"L1\"", "DATE role=2 \"P\""}, {"L2"}},
        {"Atom content of type text/html has its media type, none gives text/plain", MEDIA_ATOM_XML,
         "<feed xmlns=\"http://purl.org/atom/ns#\"><entry><content type=\"text/html\">a</content></entry>"
         "<entry><content>b</content></entry></feed>",
         {"CONTENT kind=1 type=10 \"a\"", "CONTENT kind=1 type=12 \"b\""}, {}},
        {"rel=self is relation 0, no rel is 1", MEDIA_ATOM_XML,
         "<feed xmlns=\"http://purl.org/atom/ns#\"><link rel=\"self\" href=\"http://a.test/s\"/>"
         "<link href=\"http://a.test/n\"/><link rel=\"next\" href=\"http://a.test/x\"/></feed>",
         {"LINK flag=0 rel=0 media=0x1 \"http://a.test/s\"", "LINK flag=0 rel=1 media=0x1 \"http://a.test/n\"",
          "LINK flag=0 rel=12 media=0x1 \"http://a.test/x\""},
         {}},
        {"a feed-level summary and an entry tagline are ignored", MEDIA_ATOM_XML,
         "<feed xmlns=\"http://purl.org/atom/ns#\"><summary>S1</summary><tagline>T1</tagline><entry>"
         "<tagline>T2</tagline><summary>S2</summary></entry></feed>",
         {"TEXT role=2 \"T1\"", "TEXT role=2 \"S2\""}, {"S1", "T2"}},
        {"two feed elements make one feed item", MEDIA_ATOM_XML,
         "<feed xmlns=\"http://purl.org/atom/ns#\"><title>A</title><feed><title>B</title></feed></feed>",
         {"ITEM flag=1"}, {"ITEM flag=0"}},
        {"Atom 1.0: updated, published and subtitle", MEDIA_ATOM_XML,
         "<feed xmlns=\"http://www.w3.org/2005/Atom\"><subtitle>Sub</subtitle><updated>U</updated><entry>"
         "<published>P</published><subtitle>not read</subtitle></entry></feed>",
         {"TEXT role=2 \"Sub\"", "DATE role=1 \"U\"", "DATE role=2 \"P\""}, {"not read"}},
        {"an RSS item's HTML and XHTML markup is no element of the view", MEDIA_RSS_XML,
         "<rss><channel><title>C</title><item><title>T</title><body xmlns=\"http://www.w3.org/1999/xhtml\">"
         "<p>x</p></body></item></channel></rss>",
         {"TEXT role=1 \"T\""}, {"<p>"}},
        {"links of other schemes stay text; relative ones take the feed's", MEDIA_RSS_XML,
         "<rss><channel><title>C</title><item><title>J</title><link> javascript:alert(1)</link></item>"
         "<item><title>D</title><link>data:text/html,x</link></item><item><title>R</title><link>r.html</link></item>"
         "<item><title>H</title><link>HTTPS://b.test/</link></item></channel></rss>",
         {"  HEADER\n    \"J\"", "  HEADER\n    \"D\"", "    ANCHOR \"http://a.test/feeds/r.html\"\n      \"R\"",
          "    ANCHOR \"https://b.test/\"\n      \"H\""},
         {"ANCHOR \"javascript", "ANCHOR \"data"}},
    };
    // Every case has at least one string that must be present, so a parse that gives "(no view)"
    // fails it. A case with only absent strings would pass without any view. EXPECT lets one run
    // report all the failing strings.
    for (const ConversionCase &k : cases) {
        SCOPED_TRACE(k.name);
        std::string view = view_of(k.body, k.type);
        for (const std::string &line : k.present)
            EXPECT_NE(std::string::npos, view.find(line)) << view;
        for (const std::string &text : k.absent)
            EXPECT_EQ(std::string::npos, view.find(text)) << view;
    }
}

TEST_F(FeedViewTest, AnXhtmlBodyInAnRssItemIsOneTextChildOfTheItem)
{
    PageDocument *view = parse(std::string(kRss) + "<item><title>T</title><body xmlns=\"http://www.w3.org/1999/xhtml\">"
                                                   "<p>a<br/>b</p></body><guid>G</guid></item></channel></rss>",
                               MEDIA_RSS_XML);
    ASSERT_NE(nullptr, view);
    // The rest of the first half looks at the source feed's tree, not at the view, because the
    // folding of the markup into text happens there.
    PageDocument *feed = FeedContext_Feed(c);
    DocumentTree *tree = &feed->tree;
    void *rss = Node_FirstChild(tree, tree->heap.root);
    void *channel = Node_FirstChild(tree, rss);
    // The item is the channel's last child, since the shared opening puts a title and a link
    // before it.
    void *item = Node_LastChild(tree, channel);
    ASSERT_EQ(RSS_EL_ITEM, FeedXml_ElementId(item, RSS_VOCABULARY));
    void *title = Node_FirstChild(tree, item);
    // The sibling after the title must be a text node: the body has become text and not an element
    // with children of its own.
    void *text = Node_Next(tree, title);
    ASSERT_NE(nullptr, text);
    ASSERT_EQ(NODE_TEXT, Node_Type(text));
    // What follows the markup stays in the item.
    void *guid = Node_Next(tree, text);
    EXPECT_EQ(RSS_EL_GUID, FeedXml_ElementId(guid, RSS_VOCABULARY));
    // The guid must end the item; a further sibling would mean that part of the markup had leaked
    // out as nodes.
    EXPECT_EQ(nullptr, guid ? Node_Next(tree, guid) : nullptr);
    EXPECT_NE(std::string::npos, FeedDocs_Dump(view).find("  TEXT role=6 \"G\""));
    const TextNode *t = (const TextNode *)text;
    // A text node holds only an offset and a length into the text of its tree. The characters are
    // copied between lock and unlock, and the length is needed because nothing here relies on a
    // terminator.
    std::string markup(Document_LockText(tree) + t->offset, (size_t)t->length);
    Document_UnlockText(tree);
    // The markup is kept as written, with the namespace attribute and the empty br element intact.
    EXPECT_EQ("<body xmlns=\"http://www.w3.org/1999/xhtml\"><p>a<br/>b</p></body>", markup);
    // An XHTML link directly inside the channel is an element.
    view = parse(std::string(kRss) + "<link xmlns=\"http://www.w3.org/1999/xhtml\" rel=\"alternate\" "
                                     "type=\"text/html\" media=\"handheld\" href=\"/h\"/></channel></rss>",
                 MEDIA_RSS_XML);
    ASSERT_NE(nullptr, view);
    EXPECT_NE(std::string::npos, FeedDocs_Dump(view).find("LINK flag=0 rel=1 media=0x10 \"http://a.test/h\""));
}

TEST_F(FeedViewTest, AtomSourceHasNoExtraWordsAndTheViewItsKinds)
{
    PageDocument *view = parse(std::string(kAtom) + "</feed>", MEDIA_ATOM_XML);
    ASSERT_NE(nullptr, view);
    // The node_size callbacks are compared as function pointers. The source and the view must have
    // different ones, as the view's elements carry extra words; an empty feed is enough to see
    // this.
    EXPECT_EQ(AtomView_NodeSize, FeedContext_Feed(c)->tree.node_size);
    EXPECT_EQ(FeedView_NodeSize, view->tree.node_size);
}

// ---- Item pages and node sizes

class ItemPageTest : public FeedViewTest {
protected:
    // Builds a bare view tree with no feed behind it, so that each page depends only on the nodes
    // a test adds. The tree needs FeedView_NodeSize from the start to leave room for the words of
    // its nodes, and the text store needs the view.
    void SetUp() override
    {
        FeedViewTest::SetUp();
        ASSERT_EQ(1, Document_Create(&tree, FeedView_NodeSize));
        view = FeedView{&tree, NamespaceRegistry_Vocabulary(&ctx.registries.namespaces, FEED_VIEW_VOCABULARY)};
        store = FeedView_NewTextStore(&view);
        ASSERT_NE(nullptr, store);
    }
    void TearDown() override
    {
        // The store is freed through the view, which points at the tree, so this must come before
        // the tree is freed.
        FeedView_FreeTextStore(&view, store);
        Document_Free(&tree);
        FeedViewTest::TearDown();
    }
    // The item's page: its HEADER and BODY subtrees as the dump prints them.
    std::string page(void *item)
    {
        std::string out;
        for (void *n = Node_FirstChild(&tree, item); n; n = Node_Next(&tree, n)) {
            int32_t kind = FeedView_KindOf(n);
            // The item's other children, such as its titles, links and contents, are what the page
            // is built from and are not part of it.
            if (kind != FEED_HEADER && kind != FEED_BODY)
                continue;
            out += FeedView_KindName(kind);
            for (void *m = Node_FirstChild(&tree, n); m; m = Node_Next(&tree, m)) {
                out += " > ";
                if (Node_Type(m) == NODE_TEXT) {
                    out += text_of(m);
                    continue;
                }
                out += FeedView_KindName(FeedView_KindOf(m));
                if (FeedView_KindOf(m) == FEED_ANCHOR)
                    out += "(" + record_text((void *)FeedView_Word(m, 2)) + ") > " + text_of(Node_FirstChild(&tree, m));
                if (FeedView_KindOf(m) == FEED_IFRAME)
                    out += "(" + record_text((void *)FeedView_Word(m, 2)) + ")";
            }
            out += "; ";
        }
        return out;
    }
    std::string text_of(void *n)
    {
        // An anchor without a text child prints "?", which fails the comparison visibly and avoids
        // reading a null node.
        if (!n || Node_Type(n) != NODE_TEXT)
            return "?";
        const TextNode *t = (const TextNode *)n;
        std::string s(Document_LockText(&tree) + t->offset, (size_t)t->length);
        Document_UnlockText(&tree);
        return s;
    }
    DocumentTree tree;
    FeedView view;
    void *store = nullptr;
};

struct PageCase {
    const char *name;
    // The order of the calls inside is part of the case, since several rules depend on which node
    // came first.
    std::function<void(FeedView *, void *, void *)> add;   // (view, item, store)
    std::string page;
    // The string BuildItemPage must hand back, or null if the item has no title, even when the
    // header shows a URL in its place.
    const char *title_copy;   // null: none
};

TEST_F(ItemPageTest, ItemPages)
{
    // These helpers return nothing because ASSERT needs a void function. A failure leaves only the
    // helper; the case goes on and is reported again by the page comparison.
    auto link = [](FeedView *v, void *item, const char *url, uint32_t media, void *store) {
        ASSERT_EQ(1, FeedView_AddLink(v, item, url, (int32_t)strlen(url), 0, FEED_REL_ALTERNATE, media, store, nullptr));
    };
    auto text = [](FeedView *v, void *item, const char *s, int32_t role, void *store) {
        ASSERT_EQ(1, FeedView_AddText(v, item, s, (int32_t)strlen(s), role, store));
    };
    auto content = [](FeedView *v, void *item, const char *s, int32_t kind, void *store) {
        ASSERT_EQ(1, FeedView_AddContent(v, item, s, (int32_t)strlen(s), 10, kind, store));
    };
    // The medium asked for in every BuildItemPage call below; a link carrying just this bit is
    // preferred to one for all media.
    const uint32_t handheld = 1u << 4;
    // A HEADER is expected even when it has nothing to show, as in "HEADER; BODY > IFRAME(frame);
    // ". A BODY appears only with a content or a summary.
    const std::vector<PageCase> cases = {
        {"title, link for all media, frame content",
         [&](FeedView *v, void *i, void *s) {
             text(v, i, "T", FEED_ROLE_TITLE, s);
             link(v, i, "http://a.test/", FEED_MEDIA_ALL, s);
             content(v, i, "<p>c</p>", FEED_CONTENT_FRAME, s);
         },
         "HEADER > ANCHOR(http://a.test/) > T; BODY > IFRAME(<p>c</p>); ", "T"},
        {"no title: the link's URL is the text and no title is copied",
         [&](FeedView *v, void *i, void *s) { link(v, i, "http://a.test/u", FEED_MEDIA_ALL, s); },
         "HEADER > ANCHOR(http://a.test/u) > http://a.test/u; ", nullptr},
        {"a title only: no body", [&](FeedView *v, void *i, void *s) { text(v, i, "T", FEED_ROLE_TITLE, s); },
         "HEADER > T; ", "T"},
        {"the link for the wanted media wins over the one for all media",
         [&](FeedView *v, void *i, void *s) {
             link(v, i, "http://a.test/all", FEED_MEDIA_ALL, s);
             link(v, i, "http://a.test/handheld", handheld, s);
             // The title is added after both links, so the anchor's text cannot depend on the
             // title coming first.
             text(v, i, "T", FEED_ROLE_TITLE, s);
         },
         "HEADER > ANCHOR(http://a.test/handheld) > T; ", "T"},
        {"a later frame content replaces a fallback",
         [&](FeedView *v, void *i, void *s) {
             content(v, i, "fallback", FEED_CONTENT_FALLBACK, s);
             content(v, i, "frame", FEED_CONTENT_FRAME, s);
         },
         "HEADER; BODY > IFRAME(frame); ", nullptr},
        {"a frame content is never replaced",
         [&](FeedView *v, void *i, void *s) {
             // The frame content comes first and must survive both a later fallback and a later
             // frame content, the reverse of the order in the case above.
             content(v, i, "frame", FEED_CONTENT_FRAME, s);
             content(v, i, "fallback", FEED_CONTENT_FALLBACK, s);
             content(v, i, "second", FEED_CONTENT_FRAME, s);
         },
         "HEADER; BODY > IFRAME(frame); ", nullptr},
        {"a summary without content is the body's text",
         [&](FeedView *v, void *i, void *s) {
             text(v, i, "T", FEED_ROLE_TITLE, s);
             text(v, i, "sum", FEED_ROLE_SUMMARY, s);
         },
         "HEADER > T; BODY > sum; ", "T"},
        {"a link the view does not follow is no anchor",
         [&](FeedView *v, void *i, void *s) {
             text(v, i, "T", FEED_ROLE_TITLE, s);
             // Called directly because the link helper passes a flag of 0. The length 12 is that
             // of "javascript:x", and the title then stands in the header as plain text.
             ASSERT_EQ(1, FeedView_AddLink(v, i, "javascript:x", 12, FEED_LINK_NOT_FOLLOWED, FEED_REL_ALTERNATE,
                                           FEED_MEDIA_ALL, s, nullptr));
         },
         "HEADER > T; ", "T"},
    };
    for (const PageCase &k : cases) {
        SCOPED_TRACE(k.name);
        void *item = nullptr;
        // Each case adds a new item to the same tree. Earlier items stay beside it, so the check
        // at the end covers the pages of all of them.
        ASSERT_EQ(1, FeedView_AddItem(&view, nullptr, FEED_ITEM_ENTRY, nullptr, &item));
        k.add(&view, item, store);
        HandleString copy = nullptr;
        // Called once all the nodes are in place, as it chooses among the item's existing
        // children. The copy starts as null, so a call that leaves it alone reads as no title.
        ASSERT_EQ(1, FeedView_BuildItemPage(&view, item, handheld, &copy));
        EXPECT_EQ(k.page, page(item));
        if (k.title_copy) {
            ASSERT_NE(nullptr, copy);
            EXPECT_STREQ(k.title_copy, (const char *)Heap_Lock(copy));
            Heap_Unlock(copy);
            // The copy belongs to the caller, who unlocks it and frees both handle and block.
            Heap_FreeHandleAndBlock(copy);
        } else {
            EXPECT_EQ(nullptr, copy);
        }
    }
    DocumentFault fault;
    // The rule may be null, and streaming a null string is not allowed, hence the fallback to "".
    EXPECT_EQ(1, Document_Check(&tree, &fault)) << (fault.rule ? fault.rule : "");
}

TEST_F(ItemPageTest, NodeSizesByKind)
{
    const int32_t plain = (int32_t)sizeof(ElementNode), w = (int32_t)sizeof(intptr_t);
    // Words count from 1, so these numbers bound what FeedView_Word may read: a LINK has 4 with
    // its URL in word 4, a TEXT has 3 with its string in word 3. A new word needs its count raised
    // here and in FeedView_ExtraWords.
    const struct {
        int32_t kind, words;
    } kinds[] = {{FEED_LINK, 4},   {FEED_CONTENT, 4}, {FEED_IFRAME, 4},  {FEED_CATEGORY, 2}, {FEED_ANCHOR, 2},
                 {FEED_HEADER, 1}, {FEED_BODY, 1},    {FEED_FOOTER, 1},  {FEED_BLOCK, 1},    {FEED_ITEM, 3},
                 {FEED_TEXT, 3},   {FEED_PERSON, 3},  {FEED_DATE, 3},    {FEED_INTEGER, 3}};
    for (const auto &k : kinds) {
        SCOPED_TRACE(FeedView_KindName(k.kind));
        EXPECT_EQ(k.words, FeedView_ExtraWords(k.kind));
        const KeywordRow *row = XmlVocab_FeedKindRow(k.kind);
        if (row) {   // CATEGORY, PERSON and FOOTER have no static row
            QName name = QName_MakeStatic(view.kinds, row);
            // The extra words are added to the plain size: with 8-byte pointers a LINK takes 4 * 8
            // = 32 bytes more than a bare element.
            EXPECT_EQ(plain + k.words * w, FeedView_NodeSize(NODE_ELEMENT, &name, plain, -1));
        }
    }
    // Values that are not kinds of the view, on either side of the range, get no extra words.
    EXPECT_EQ(0, FeedView_ExtraWords(14));
    EXPECT_EQ(0, FeedView_ExtraWords(-1));
    // A text node has no name, so a null name must be accepted; it still gets one extra word.
    EXPECT_EQ((int32_t)sizeof(TextNode) + w, FeedView_NodeSize(NODE_TEXT, nullptr, (int32_t)sizeof(TextNode), -1));
    // An element named from the RSS vocabulary keeps the plain size even under the view's
    // callback, so the vocabulary of the name decides whether words are added.
    QName rss = QName_MakeStatic(NamespaceRegistry_Vocabulary(&ctx.registries.namespaces, RSS_VOCABULARY),
                                 XmlVocab_Lookup(DOCTYPE_RSS091, 0)("item", 4, -1));
    EXPECT_EQ(plain, FeedView_NodeSize(NODE_ELEMENT, &rss, plain, -1));
    EXPECT_STREQ("CATEGORY", FeedView_KindName(FEED_CATEGORY));
    EXPECT_STREQ("<UNKNOWN>", FeedView_KindName(99));
}

}  // namespace
