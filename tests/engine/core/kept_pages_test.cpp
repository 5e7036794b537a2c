// kept_pages_test.cpp: recording kept pages, the cache decision over kept
// and cached copies, and kept pages served end to end: a page loaded from
// nginx, saved as a web archive file with the recording callbacks, then
// asked for again while nginx's access log shows whether it was asked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/kept_pages.h"
#include "engine/core/page_saving.h"
#include "engine/net/cache_decisions.h"
#include "engine/net/http_cache.h"
#include "engine/net/load_request.h"
#include "support/engine_nginx.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/saved_page_view.h"
#include "support/web_archive_sets.h"

namespace {

// The markup names the sheet and image only by relative address. The tests load both by hand and
// list them in a fake page view, so a new resource in this markup has no effect on a kept file
// until LoadPageAndResources loads it too.
const std::string kPage = "<html><head><link rel=stylesheet href=style.css></head><body><img src=old.png></body></html>";
const std::string kSheet = "body { color: blue }";
// The eight-byte PNG signature followed by plain text. The server holds these bytes as new.png,
// and old.png reaches them through the 301 set up in SetUpTestSuite.
const std::string kMoved = std::string("\x89PNG\r\n\x1a\n", 8) + "the moved image";
// A page long enough that the sheet's copy after it starts far into the kept file.
const std::string kLongPage = "<html><head><link rel=stylesheet href=style.css></head><body><p>" +
                              std::string(60000, 'x') + "</p></body></html>";

// The length is passed explicitly, so the copy does not depend on a terminating zero. A null atom
// gives an empty string, which lets a test compare the fields of a zeroed record without crashing.
std::string Text(Atom atom) { return atom ? std::string(Atom_Text(atom), (size_t)Atom_Length(atom)) : std::string(); }

// Copies the received bytes out while the block is locked, so the result stays valid after the
// unlock and after the load is released. Missing data and a length of zero or less both come back
// as an empty string.
std::string Body(LoadHandle *handle)
{
    HeapHandle data = LoadHandle_GetData(handle);
    int32_t length = LoadHandle_GetReceivedLength(handle);
    if (!data || length <= 0)
        return std::string();
    std::string out((const char *)Heap_Lock(data), (size_t)length);
    Heap_Unlock(data);
    return out;
}

// Both constants are the same moment: 1704067200000 ms / 86400000 ms per day = 19723 days since
// 1970. Change them together, because SetUp pins the host clock to the first and the expected
// dates are counted from the second.
constexpr int64_t kNowMs = 1704067200000;   // 2024-01-01 00:00:00 UTC
constexpr int32_t kToday = 19723;

// nginx is started once for the whole suite, while the window, loads and atoms belong to a single
// test. Tests therefore never expect an absolute number of log lines: they take the log's length
// first and compare against that.
class KeptPagesTest : public NginxEngineTest {
protected:
    BrowserWindow *window = nullptr;
    std::vector<LoadHandle *> loads;
    std::vector<Atom> atoms;

    static void SetUpTestSuite()
    {
        StartServer({{"page.html", kPage}, {"style.css", kSheet}, {"new.png", kMoved}, {"long.html", kLongPage}},
                    "location = /old.png { return 301 /new.png; }\n");
    }
    void SetUp() override
    {
        NginxEngineTest::SetUp();
        // Pins the engine's clock to kToday, so the expiry rows of the decision table do not
        // depend on the day the tests run. nginx is a separate process and keeps stamping its
        // answers with real time.
        TestHost_SetUtcMs(kNowMs);
        FakePageView_Install();
        window = OpenWindow();
        ASSERT_NE(nullptr, window);
        ASSERT_NE(nullptr, ctx.saved_index);
    }
    void TearDown() override
    {
        // Loads and atom references are given back while the window and the engine context still
        // exist; the base class's TearDown comes last.
        ReleaseLoads();
        for (Atom atom : atoms)
            Atom_AddRef(atom, -1);
        FakePageView_Uninstall();
        CloseWindow(window);
        NginxEngineTest::TearDown();
    }
    void ReleaseLoads()
    {
        for (LoadHandle *load : loads)
            LoadHandle_Release(load);
        loads.clear();
    }
    SavedPageIndex *Index() { return ctx.saved_index; }
    Atom Intern(const std::string &text)
    {
        // Each call adds an entry, even for text interned before, so TearDown drops exactly one
        // reference per call.
        atoms.push_back(Atom_Intern(text.data(), (int32_t)text.size(), 0));
        return atoms.back();
    }
    std::string Url(const std::string &path) { return Nginx_Url(&server, path); }
    bool Run(const std::function<bool()> &done)
    {
        // Pumps the engine until done() is true or the limit runs out, giving the default answer
        // to whatever the engine asks meanwhile. The bool tells the two endings apart, so callers
        // check it.
        return EngineContext_RunUntil(&ctx, [&](EngineRequest *r) { EngineContext_AnswerDefault(&ctx, r); }, done,
                                      20000);
    }
    DocumentFrame *Top() { return window->top_frame; }
    void LoadPage(const std::string &path)
    {
        std::string url = Url(path);
        ASSERT_EQ(1, Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr));
        // The frame has to hold a document load, have no load still under way, and have received
        // that document fully. A failing ASSERT here leaves only this helper, and the calling test
        // carries on.
        ASSERT_TRUE(Run([&] {
            return Top()->document_load && !Top()->current_load && LoadHandle_IsComplete(Top()->document_load);
        }));
    }
    // A load of the address in a cache mode, run until complete; null when it could not start.
    LoadHandle *Fetch(const std::string &url, uint32_t cache_mode)
    {
        LoadRequest request;
        LoadHandle *handle = nullptr;
        int code = Loader_CreateRequestFromText(&request, &ctx.loader, 0, METHOD_GET, nullptr, nullptr, url.data(),
                                                (int32_t)url.size(), CHARSET_UTF8, nullptr);
        // Only the cache mode bits are replaced; the other flags that request creation set are
        // kept.
        request.flags = (request.flags & ~REQUEST_CACHE_MODE) | cache_mode;
        if (code == 0)
            code = Loader_Submit(&ctx.loader, &request, &handle);
        // Released before the code is looked at, so a request that failed to be created or
        // submitted is given back as well.
        Loader_ReleaseRequest(&request);
        if (code != 0)
            return nullptr;
        // The fixture keeps the reference, so callers must not release the handle and may read it
        // until TearDown. A load that does not finish records a failure, but the handle is still
        // returned.
        loads.push_back(handle);
        EXPECT_TRUE(Run([&] { return LoadHandle_IsComplete(handle) != 0; })) << url;
        return handle;
    }
    // The page with its sheet and its (redirected) image, listed in the view.
    void LoadPageAndResources()
    {
        LoadPage("/page.html");
        LoadHandle *document = Top()->document_load;
        for (const char *path : {"style.css", "old.png"}) {
            LoadRequest request;
            LoadHandle *handle = nullptr;
            // The relative path is resolved against the document's own URL, so "style.css" becomes
            // the server's /style.css, the same address the tests later look up in the index.
            ASSERT_EQ(0, Loader_CreateRequestFromText(&request, &ctx.loader, 0, METHOD_GET, nullptr, document->job->url,
                                                      path, Str_Length(path), CHARSET_UTF8, document));
            ASSERT_EQ(0, Loader_Submit(&ctx.loader, &request, &handle));
            Loader_ReleaseRequest(&request);
            loads.push_back(handle);
            // The first letter picks the kind number: "style.css" is listed with 2, "old.png" with
            // 0. The view's list is where the saved page gets its resources from, so an unlisted
            // load would be absent from the kept file.
            ASSERT_TRUE(FakePageView_Add(&Top()->page_view, handle, path[0] == 's' ? 2 : 0));
            ASSERT_TRUE(Run([&] { return LoadHandle_IsComplete(handle) != 0; }));
        }
    }
    // Saves the window's page into a kept web archive file, recording it in the index.
    std::string Keep(const std::string &name, uint32_t format = PAGE_STORE_ARCHIVE)
    {
        std::string path = TestHost_TempDir() + "/" + name;
        SavedPageSet set;
        PageStore_Init(&set, &ctx.saved_page_callbacks);
        EXPECT_EQ(0, Engine_SavePage(&ctx, window, &set, SAVE_VALIDATORS));
        // The index is attached and the file's path set before the first chunk is written, because
        // entries are recorded during writing, under that path and with the byte ranges reached by
        // then.
        KeptPage_AttachSet(&set, Index());
        EXPECT_EQ(1, PageStore_SetBaseUrl(&set, path.data(), (int32_t)path.size()));
        std::string bytes;
        // The small buffer forces many rounds: kLongPage alone needs at least 60000 / 300 = 200.
        // Recorded ranges must therefore be offsets in the whole file, not in the current chunk.
        char buffer[300];
        int64_t n;
        while ((n = PageStore_WriteChunk(&set, format, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, (size_t)n);
        // The loop stops on zero and on negative results alike; only zero means that the file was
        // written to its end.
        EXPECT_EQ(0, n);
        set.attached = nullptr;   // done with this file: its entries stay
        PageStore_Free(&set);
        FILE *file = fopen(path.c_str(), "wb");
        EXPECT_NE(nullptr, file);
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
        return path;
    }
    // nginx's access log once it holds `count` lines (nginx writes a line
    // after the response has gone out); what it holds after 20 s otherwise.
    std::vector<NginxRequest> LogOf(size_t count)
    {
        std::vector<NginxRequest> log = Nginx_Log(&server);
        // 2000 rounds of 10000 microseconds make up the 20 s. Callers compare the returned size
        // themselves, since running out of time is not reported here.
        for (int i = 0; i < 2000 && log.size() < count; i++) {
            usleep(10000);
            log = Nginx_Log(&server);
        }
        return log;
    }
    KeptPageRecord Newest(const std::string &url, int include = 1)
    {
        // When the index has no entry for the URL the record stays all zero, so a missing entry
        // shows up as a null file and zero flags in the caller's expectations. Aliases such as
        // /new.png are looked up with the default include of 1.
        KeptPageRecord r{};
        int32_t entry = SavedPageIndex_FindNewest(Index(), Intern(url), include);
        if (entry)
            SavedPageIndex_GetEntry(Index(), entry, &r);
        return r;
    }
};

// ---------------------------------------------------------------- the decision

struct DecideCase {
    const char *what;
    // Put in force only after the copy has been entered, so it affects the lookup and not the
    // entry's flags.
    uint32_t index_mode;
    bool https;
    bool kept;                 // a kept copy exists
    uint32_t flags;            // its entry flags
    int32_t expiry_days;       // with KEPT_EXPIRES
    uint32_t cache_mode;
    uint32_t options;          // CACHE_LOOKUP_*
    int32_t method;
    // In the rows below, 0 means fetch from the network, 1 revalidate the copy, 2 use it as it is,
    // and 3 that only a stored copy was allowed and none can be used.
    int decision;
    // 4 in the rows that revalidate or use the kept copy, 0 in the rows that choose no copy.
    uint32_t kind;
};

// Calls KeptPage_Decide directly, with no request going out. Comparing neighbouring rows shows the
// rules: in mode 0x400 a copy expiring on day 19724 is used (2) and one that expired on day 19722
// is revalidated (1), while mode 0x500 uses a copy without any expiry as it is.
TEST_F(KeptPagesTest, DecisionTable)
{
    const uint32_t L = CACHE_LOOKUP_LENIENT, S = CACHE_LOOKUP_SKIP;
    const DecideCase cases[] = {
        {"never a stored copy", 0, false, true, 0, 0, 0x200, 0, METHOD_GET, 0, 0},
        {"https is fetched", 0, true, true, 0, 0, 0x400, 0, METHOD_GET, 0, 0},
        {"https in mode 0x500", 0, true, true, 0, 0, 0x500, 0, METHOD_GET, 2, 4},
        {"https in mode 0x600", 0, true, true, 0, 0, 0x600, 0, METHOD_GET, 2, 4},
        {"https, a new kept copy preferred", 4, true, true, KEPT_NEW, 0, 0x400, 0, METHOD_GET, 2, 4},
        {"https, preferred but not new", 4, true, true, 0, 0, 0x500, 0, METHOD_GET, 0, 0},
        {"cache only without a copy", 0, false, false, 0, 0, 0x600, 0, METHOD_GET, 3, 0},
        {"no copy", 0, false, false, 0, 0, 0x400, 0, METHOD_GET, 0, 0},
        {"cache only with a copy", 0, false, true, KEPT_NO_CACHE, 0, 0x600, 0, METHOD_GET, 2, 4},
        {"no-cache copy", 0, false, true, KEPT_NO_CACHE, 0, 0x400, 0, METHOD_GET, 0, 0},
        {"no-cache copy, lenient", 0, false, true, KEPT_NO_CACHE, 0, 0x400, L, METHOD_GET, 1, 4},
        {"no-cache, a new kept copy preferred", 4, false, true, KEPT_NO_CACHE | KEPT_NEW, 0, 0x400, 0, METHOD_GET, 2, 4},
        {"new but not preferred", 0, false, true, KEPT_NEW, 0, 0x400, 0, METHOD_GET, 1, 4},
        {"incomplete copy", 0, false, true, KEPT_INCOMPLETE, 0, 0x500, 0, METHOD_GET, 1, 4},
        {"must revalidate", 0, false, true, KEPT_REVALIDATE, 0, 0x500, 0, METHOD_GET, 1, 4},
        {"must revalidate, lenient", 0, false, true, KEPT_REVALIDATE, 0, 0x500, L, METHOD_GET, 2, 4},
        {"prefer a stored copy", 0, false, true, 0, 0, 0x500, 0, METHOD_GET, 2, 4},
        {"stored again", 0, false, true, KEPT_STORED_AGAIN, 0, 0x400, 0, METHOD_GET, 2, 4},
        {"fresh until tomorrow", 0, false, true, KEPT_EXPIRES, kToday + 1, 0x400, 0, METHOD_GET, 2, 4},
        {"expired yesterday", 0, false, true, KEPT_EXPIRES, kToday - 1, 0x400, 0, METHOD_GET, 1, 4},
        {"no expiry", 0, false, true, 0, 0, 0x400, 0, METHOD_GET, 1, 4},
        {"no lookup", 0, false, true, 0, 0, 0x500, S, METHOD_GET, 0, 0},
        {"no lookup, cache only", 0, false, true, 0, 0, 0x600, S, METHOD_GET, 3, 0},
        {"a POST is never revalidated", 0, false, true, 0, 0, 0x400, 0, METHOD_POST, 0, 0},
        {"a POST may take a fresh copy", 0, false, true, 0, 0, 0x500, 0, METHOD_POST, 2, 4},
    };
    for (const DecideCase &c : cases) {
        SavedPageIndex_Clear(Index());
        Index()->mode = 0;   // entries keep their own flags
        std::string url = std::string(c.https ? "https" : "http") + "://kept.example/page";
        Atom atom = Intern(url);
        if (c.kept) {
            KeptPageRecord r{};
            r.flags = c.flags;
            r.file = Intern("/kept/file.mht");
            r.start = 0;
            r.end = 10;
            r.date = DateTime{kToday - 2, 0};
            r.expiry = DateTime{c.expiry_days, 0};
            ASSERT_NE(0, SavedPageIndex_Put(Index(), atom, &r, 1));
        }
        // Setting the row's mode before the Put would mix two effects. "https, preferred but not
        // new" depends on an entry without KEPT_NEW being looked up under mode 4.
        Index()->mode = c.index_mode;
        // The jobs are bare: only the links from the HTTP job to the net context and load job, and
        // from there to the loader, are filled in. A decision that begins to use another field
        // needs it set here too.
        LoadJob job{};
        job.loader = &ctx.loader;
        HttpJob hj{};
        hj.net = ctx.net;
        hj.job = &job;
        // Neither start value is a valid result for a row without a copy, so those rows also prove
        // that the decision writes zero to both outputs instead of leaving them alone.
        uint32_t kind = 99;
        int32_t id = -1;
        EXPECT_EQ(c.decision, KeptPage_Decide(ctx.net, &hj, atom, c.method, nullptr, c.cache_mode, c.options, &kind, &id))
            << c.what;
        EXPECT_EQ(c.kind, kind) << c.what;
        EXPECT_EQ(c.kind != 0, id != 0) << c.what;
    }
    // The same kind of https address that the table fetches in mode 0x400 is now revalidated (1),
    // since the entry has no expiry. It is entered under mode 0 and so is not marked new, which
    // leaves the handler's flag as the reason for the different answer.
    ctx.net->flags |= NET_CACHE_HTTPS;
    Index()->mode = 0;
    KeptPageRecord r{};
    r.file = Intern("/kept/file.mht");
    ASSERT_NE(0, SavedPageIndex_Put(Index(), Intern("https://kept.example/page"), &r, 1));
    Index()->mode = 4;
    uint32_t kind = 0;
    int32_t id = 0;
    LoadJob job{};
    job.loader = &ctx.loader;
    HttpJob hj{};
    hj.net = ctx.net;
    hj.job = &job;
    EXPECT_EQ(1, KeptPage_Decide(ctx.net, &hj, Intern("https://kept.example/page"), METHOD_GET, nullptr, 0x400, 0,
                                 &kind, &id))
        << "the handler allows secure copies";
    ctx.net->flags &= ~NET_CACHE_HTTPS;
}

// With a cached and a kept copy of one URL, the later one answers.
TEST_F(KeptPagesTest, LaterOfCachedAndKeptCopyIsUsed)
{
    std::string url = Url("/style.css");
    ASSERT_NE(nullptr, Fetch(url, CACHE_MODE_NORMAL));   // now in the HTTP cache
    Atom atom = Intern(url);
    LoadJob job{};
    job.loader = &ctx.loader;
    HttpJob hj{};
    hj.net = ctx.net;
    hj.job = &job;
    for (int later : {1, 0}) {
        SavedPageIndex_Clear(Index());
        KeptPageRecord r{};
        r.file = Intern("/kept/file.mht");
        r.start = 0;
        r.end = 10;
        // Day 19724 or day 19323, that is one day after the pinned date or 400 days before it,
        // which puts the kept copy on either side of the cached one.
        r.date = later ? DateTime{kToday + 1, 0} : DateTime{kToday - 400, 0};
        ASSERT_NE(0, SavedPageIndex_Put(Index(), atom, &r, 1));
        for (uint32_t mode : {0u, (uint32_t)KEPT_MODE_CACHE}) {
            Index()->mode = mode;
            uint32_t kind = 0;
            int32_t id = 0;
            EXPECT_EQ(2, KeptPage_Decide(ctx.net, &hj, atom, METHOD_GET, nullptr, 0x500, 0, &kind, &id));
            // Dates are compared only under KEPT_MODE_CACHE. Of the four combinations just one
            // gives the HTTP cache's copy: that mode with the older kept copy. In mode 0 the kept
            // copy answers even when it is 400 days old. The mask limits the comparison to the low
            // 16 bits of the kind.
            uint32_t expected = (mode & KEPT_MODE_CACHE) && !later ? CACHE_KIND_HTTP : KEPT_CACHE_KIND;
            EXPECT_EQ(expected, kind & 0xFFFF) << "mode " << mode << (later ? ", kept copy later" : ", cached copy later");
        }
    }
}

// ---------------------------------------------------------------- recording and the crawl mode

TEST_F(KeptPagesTest, SavedPageIsRecordedWithItsRanges)
{
    LoadPageAndResources();
    std::string path = Keep("one.mht");
    std::string bytes;
    {
        FILE *file = fopen(path.c_str(), "rb");
        ASSERT_NE(nullptr, file);
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.append(buffer, n);
        fclose(file);
    }
    KeptPageRecord page = Newest(Url("/page.html")), sheet = Newest(Url("/style.css"));
    KeptPageRecord image = Newest(Url("/old.png")), alias = Newest(Url("/new.png"));
    EXPECT_EQ(path, Text(page.file));
    EXPECT_EQ(0, page.older) << "the document heads the file's chain";
    // Cuts the recorded range out of the real file. Finding the part's Content-Location inside it
    // shows that the range includes the part's own headers, not just its body.
    EXPECT_NE(std::string::npos, bytes.substr((size_t)page.start, (size_t)(page.end - page.start)).find("Content-Location: " + Url("/page.html")));
    EXPECT_EQ(200, page.status);
    EXPECT_NE(nullptr, page.last_modified) << "the validators of the saved header text";
    // The end of a range is exclusive, so the sheet may begin exactly where the page ends: with
    // page.end at 500, a start of 500 passes and 499 does not.
    EXPECT_GT(sheet.start, page.end - 1);
    EXPECT_NE(std::string::npos, bytes.substr((size_t)sheet.start, (size_t)(sheet.end - sheet.start)).find("Content-Location: " + Url("/style.css")));
    EXPECT_NE(0, sheet.older);
    EXPECT_EQ(KEPT_ALIAS_PART, alias.flags & KEPT_ALIAS) << "the image's final URL is a kind-1 alias";
    // The redirected image is stored once. The address asked for and the address it led to are two
    // entries over the same bytes.
    EXPECT_EQ(image.start, alias.start);
    EXPECT_EQ(image.end, alias.end);
    // Saving the file again replaces its entries.
    Keep("one.mht");
    int32_t group = 0, entry = 0, heads = 0;
    // Each step continues from the last entry returned and yields one chain's head. A second head
    // would mean that the entries of the first save were still live.
    while (SavedPageIndex_Next(Index(), entry, &group, &entry))
        heads++;
    EXPECT_EQ(1, heads) << "one live chain for the file";
}

// The index flags, status and validators of an entry written into a kept file.
TEST_F(KeptPagesTest, RecordedFlagsFollowTheCollectionFlags)
{
    struct Case { uint32_t collection, stream, flags; };
    // Bits 0x10 to 0x80 move up four places and bits 0x100 to 0x800 move down four. A bit from
    // 0x1000 to 0x8000 cancels the upward move of its own kind only: in 0x88 | 0x1000 the 0x80
    // still becomes 0x800, because 0x8000 is not set, and the 0x08 leaves nothing behind.
    const Case cases[] = {
        {0x100, 0, 0x10},
        {0x10, 0, 0x100},
        {0x10 | 0x100 | 0x1000, 0, 0x10},          // an excluded kind's view bit is dropped
        {0x20 | 0x200, 0, 0x20 | 0x200},
        {0x40 | 0x400 | 0x4000, 0, 0x40},
        {0x80 | 0x800 | 0x8000, 0, 0x80},
        {0x88 | 0x1000, 0, 0x800},
        {0, SAVED_INCOMPLETE | SAVED_NO_CACHE | SAVED_NO_STORE, KEPT_INCOMPLETE | KEPT_NO_CACHE | KEPT_NO_STORE},
    };
    const std::string headers = "HTTP/1.1 203 Partial\r\nETag: \"v1\"\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n\r\n";
    for (const Case &c : cases) {
        SavedPageIndex_Clear(Index());
        SavedPageSet set;
        PageStore_Init(&set, &ctx.saved_page_callbacks);
        KeptPage_AttachSet(&set, Index());
        ASSERT_EQ(1, PageStore_SetBaseUrl(&set, "/f.mht", 6));
        // Set by hand in place of a writer, as KeptPage_Record is called without any file being
        // written. The two values must come back as the entry's start and end.
        set.entry_first = 40;
        set.entry_last = 90;
        SavedPageEntry entry;
        PageStore_SetEntry(&entry, 0, 1);
        entry.url = Intern("http://a.example/");
        entry.collection_flags = c.collection;
        entry.stream_flags = c.stream;
        entry.headers = HStr_Create(headers.data(), (int32_t)headers.size());
        entry.date = DateTime{kToday, 5};
        // Gives every row an expiry of day 19726, which is why KEPT_EXPIRES is added to each
        // expected flag word.
        entry.freshness = SAVED_FRESH_EXPIRES;
        entry.expires = DateTime{kToday + 3, 0};
        EXPECT_EQ(0, KeptPage_Record(&set, &entry));
        // The header text is freed before the record is read back, so the ETag checked below has
        // to be the index's own copy. The 203 likewise comes from the status line of that text.
        Heap_FreeHandleAndBlock(entry.headers);
        set.attached = nullptr;
        PageStore_Free(&set);
        KeptPageRecord r = Newest("http://a.example/");
        EXPECT_EQ(c.flags | KEPT_EXPIRES, r.flags) << std::hex << c.collection;
        EXPECT_EQ(203, r.status);
        EXPECT_EQ(40, r.start);
        EXPECT_EQ(90, r.end);
        EXPECT_EQ(kToday + 3, r.expiry.days);
        ASSERT_NE(nullptr, r.etag);
        EXPECT_EQ("\"v1\"", std::string((const char *)Heap_Lock(r.etag)));
        Heap_Unlock(r.etag);
    }
}

// Walks the mode from off to on and back and compares function pointers at each step. The check
// and store functions are the handler's own while the mode is off and the kept-page ones while it
// is on.
TEST_F(KeptPagesTest, CrawlModeSelectsTheHooks)
{
    EXPECT_EQ((uint32_t)KEPT_MODE_OFF, Index()->mode);
    EXPECT_EQ(HttpHandler_CheckCache, ctx.net->check_cache) << "the handler's own at start";
    Engine_SetCrawlMode(&ctx, 0);
    EXPECT_EQ(KeptPage_Decide, ctx.net->check_cache);
    EXPECT_EQ(KeptPage_Deliver, ctx.net->cache_ops.store);
    KeptPageRecord r{};
    r.file = Intern("/f");
    // Entered under mode 0, so the flags are stored as given. Switching to KEPT_MODE_MARK_NEW then
    // has to clear the 0x30 bits together with KEPT_NEW.
    r.flags = KEPT_NEW | 0x30;
    int32_t entry = SavedPageIndex_Put(Index(), Intern("http://a/"), &r, 1);
    Engine_SetCrawlMode(&ctx, KEPT_MODE_MARK_NEW);
    KeptPageRecord back;
    SavedPageIndex_GetEntry(Index(), entry, &back);
    EXPECT_EQ(0u, back.flags) << "changing bit 2 clears the marks";
    Engine_SetCrawlMode(&ctx, KEPT_MODE_OFF);
    EXPECT_EQ(HttpHandler_CheckCache, ctx.net->check_cache);
    EXPECT_EQ(HttpHandler_CacheStore, ctx.net->cache_ops.store);
    // A check put in place after start (as WAP registration does) is the
    // one a crawl hands back.
    NetCacheCheckFn later = [](NetContext *, HttpJob *, Atom, int32_t, HeapHandle, uint32_t, uint32_t,
                               uint32_t *, int32_t *) { return (int)CACHE_DECIDE_FETCH; };
    ctx.net->check_cache = later;
    Engine_SetCrawlMode(&ctx, 0);
    EXPECT_EQ(KeptPage_Decide, ctx.net->check_cache);
    Engine_SetCrawlMode(&ctx, KEPT_MODE_OFF);
    EXPECT_EQ(later, ctx.net->check_cache);
}

// ---------------------------------------------------------------- served end to end

TEST_F(KeptPagesTest, KeptPageIsServedFromItsFile)
{
    LoadPageAndResources();
    Keep("older.mht");
    Keep("newer.mht");
    // Recording does not need the hooks, since Keep attaches the index to the set itself. They are
    // switched on only now, to serve what was recorded.
    Engine_SetCrawlMode(&ctx, 0);
    struct Row { const char *path; const std::string *body; };
    const Row rows[] = {{"/page.html", &kPage}, {"/style.css", &kSheet}, {"/old.png", &kMoved}};
    size_t logged = Nginx_Log(&server).size();
    for (const Row &row : rows) {
        LoadHandle *handle = Fetch(Url(row.path), CACHE_MODE_PREFER);
        ASSERT_NE(nullptr, handle) << row.path;
        EXPECT_EQ(ArchiveSet_Sha256(*row.body), ArchiveSet_Sha256(Body(handle))) << row.path;
        EXPECT_EQ((intptr_t)KEPT_CACHE_KIND, handle->job->cache_answer) << row.path;
        // /old.png gives 200 at once, although nginx would answer it with a 301: the copy is filed
        // under the address first asked for, so no redirect is followed.
        EXPECT_EQ(200, handle->job->status) << row.path;
    }
    EXPECT_EQ(logged, Nginx_Log(&server).size()) << "nothing was asked of nginx";

    // A kind-1 alias asked with include (cache only) arrives as a redirect.
    LoadHandle *alias = Fetch(Url("/new.png"), CACHE_MODE_ONLY);
    ASSERT_NE(nullptr, alias);
    EXPECT_EQ(kMoved, Body(alias));
    EXPECT_EQ(Url("/old.png"), Text(alias->job->url)) << "the URL the copy stands for";
    EXPECT_EQ(Url("/new.png"), Text(alias->job->first_url));

    // The newer file deleted outside the browser: the older copy answers.
    ASSERT_EQ(0, unlink((TestHost_TempDir() + "/newer.mht").c_str()));
    LoadHandle *older = Fetch(Url("/style.css"), CACHE_MODE_PREFER);
    ASSERT_NE(nullptr, older);
    EXPECT_EQ(kSheet, Body(older));
    // The failed attempt on the deleted file also removed its entry, so the newest entry for the
    // sheet now names the older file.
    EXPECT_EQ(TestHost_TempDir() + "/older.mht", Text(Newest(Url("/style.css")).file));
    EXPECT_EQ(logged, Nginx_Log(&server).size());
    // Both gone: the network.
    ASSERT_EQ(0, unlink((TestHost_TempDir() + "/older.mht").c_str()));
    LoadHandle *fetched = Fetch(Url("/style.css"), CACHE_MODE_PREFER);
    ASSERT_NE(nullptr, fetched);
    EXPECT_EQ(kSheet, Body(fetched));
    // With neither file left, even CACHE_MODE_PREFER goes to the network. The cache answer is 0
    // and the log grows by exactly one line.
    EXPECT_EQ(0, fetched->job->cache_answer);
    EXPECT_EQ(logged + 1, LogOf(logged + 1).size());
    EXPECT_EQ(0, SavedPageIndex_FindNewest(Index(), Intern(Url("/style.css")), 1)) << "the files' entries are gone";
}

// A copy far into its kept file is read from its own byte range: the file
// is moved to the range's start, so the reads cover the range (a few
// buffers), not the long page before it. Both forms of the file.
TEST_F(KeptPagesTest, KeptCopyIsReadFromItsRange)
{
    LoadPage("/long.html");
    LoadHandle *document = Top()->document_load;
    LoadRequest request;
    LoadHandle *sheet = nullptr;
    ASSERT_EQ(0, Loader_CreateRequestFromText(&request, &ctx.loader, 0, METHOD_GET, nullptr, document->job->url,
                                              "style.css", 9, CHARSET_UTF8, document));
    ASSERT_EQ(0, Loader_Submit(&ctx.loader, &request, &sheet));
    Loader_ReleaseRequest(&request);
    loads.push_back(sheet);
    ASSERT_TRUE(FakePageView_Add(&Top()->page_view, sheet, 2));
    ASSERT_TRUE(Run([&] { return LoadHandle_IsComplete(sheet) != 0; }));
    // The second round adds the stream file's entries beside the archive's, so the checks on the
    // range are repeated for the copy that is newest at that point.
    for (uint32_t format : {PAGE_STORE_ARCHIVE, PAGE_STORE_STREAM}) {
        SCOPED_TRACE(format);
        Keep(format == PAGE_STORE_ARCHIVE ? "long.mht" : "long.qvs", format);
        KeptPageRecord copy = Newest(Url("/style.css"));
        ASSERT_GT(copy.start, 60000) << "the sheet follows the long page";
        ASSERT_LT(copy.end - copy.start, 2000);
        Engine_SetCrawlMode(&ctx, 0);
        size_t logged = Nginx_Log(&server).size();
        // Taken just before the load so that only its own reads are counted. Reading from the
        // start of the file would take more than 58 buffers of 1024 bytes to pass the 60000
        // characters, far above the limit of 5.
        int reads = NetHost_CallCount(NETCALL_FILE_READ);
        LoadHandle *handle = Fetch(Url("/style.css"), CACHE_MODE_PREFER);
        ASSERT_NE(nullptr, handle);
        EXPECT_EQ(kSheet, Body(handle));
        EXPECT_EQ((intptr_t)KEPT_CACHE_KIND, handle->job->cache_answer);
        // The range in 1024-byte buffers, the stream's signature, the end.
        EXPECT_LE(NetHost_CallCount(NETCALL_FILE_READ) - reads, 5);
        EXPECT_EQ(logged, Nginx_Log(&server).size());
        // Switches the hooks off again, so the next round saves its file with the mode off and
        // turns it on afresh.
        Engine_SetCrawlMode(&ctx, 1);
    }
}

// A kept copy without an expiry is revalidated: a 304 at nginx, the body
// from the kept file, and the copy marked as stored again.
TEST_F(KeptPagesTest, KeptCopyIsRevalidated)
{
    LoadPageAndResources();
    Keep("kept.mht");
    Engine_SetCrawlMode(&ctx, 0);
    // Ten years on: the copy's expiry, judged from nginx's dates, has passed.
    TestHost_SetUtcMs(((int64_t)std::time(nullptr) + 10 * 366 * 86400LL) * 1000);
    size_t logged = Nginx_Log(&server).size();
    LoadHandle *handle = Fetch(Url("/style.css"), CACHE_MODE_NORMAL);
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(kSheet, Body(handle));
    std::vector<NginxRequest> log = LogOf(logged + 1);
    ASSERT_EQ(logged + 1, log.size());
    EXPECT_EQ(304, log.back().status);
    // The mark changes the next decision: in the table, a copy stored again is used in mode 0x400
    // without asking, where one with neither mark nor expiry is revalidated each time.
    EXPECT_TRUE(Newest(Url("/style.css")).flags & KEPT_STORED_AGAIN);
    EXPECT_TRUE(handle->job->stream->flags & STREAM_BOUND_BY_VALIDATION);
}

// A kept file in the saved-page stream form is served from its records.
TEST_F(KeptPagesTest, StreamFormFileIsServedToo)
{
    LoadPageAndResources();
    Keep("kept.qvs", PAGE_STORE_STREAM);
    Engine_SetCrawlMode(&ctx, 0);
    size_t logged = Nginx_Log(&server).size();
    for (const char *path : {"/page.html", "/style.css"}) {
        LoadHandle *handle = Fetch(Url(path), CACHE_MODE_PREFER);
        ASSERT_NE(nullptr, handle) << path;
        // The letter after the slash picks the expected body: 'p' for the page, otherwise the
        // sheet.
        EXPECT_EQ(ArchiveSet_Sha256(path[1] == 'p' ? kPage : kSheet), ArchiveSet_Sha256(Body(handle))) << path;
        EXPECT_EQ((intptr_t)KEPT_CACHE_KIND, handle->job->cache_answer) << path;
    }
    EXPECT_EQ(logged, Nginx_Log(&server).size());
}

// A file whose check value changed is read whole again into the index
// before its copy is served.
TEST_F(KeptPagesTest, ChangedFileIsRescanned)
{
    LoadPageAndResources();
    std::string path = Keep("kept.mht");
    EXPECT_EQ(0u, Newest(Url("/style.css")).check);
    // Static because file_check takes a plain function pointer, so the lambda cannot capture a
    // local. It is set to zero separately, since a static keeps its value if the test runs again
    // in the same process.
    static int checks;
    checks = 0;
    // Installed after Keep, whose entries carry the check value 0. Every call now returns 0x77, so
    // the first comparison sees a changed file and later ones match the rescanned entries.
    Index()->file_check = [](void *, Atom) -> uint32_t { return checks++, 0x77; };
    Engine_SetCrawlMode(&ctx, 0);
    size_t logged = Nginx_Log(&server).size();
    LoadHandle *handle = Fetch(Url("/style.css"), CACHE_MODE_PREFER);
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(kSheet, Body(handle));
    EXPECT_EQ(2, checks) << "once to find the change, once to read the copy";
    KeptPageRecord page = Newest(Url("/page.html")), sheet = Newest(Url("/style.css"));
    // Only the sheet was asked for, yet the page's entry has the new value too, because the rescan
    // covers the whole file.
    EXPECT_EQ(0x77u, page.check);
    EXPECT_EQ(0x77u, sheet.check);
    EXPECT_EQ(path, Text(sheet.file));
    EXPECT_EQ(KEPT_ALIAS_PART, Newest(Url("/new.png")).flags & KEPT_ALIAS) << "aliases are recorded again";
    EXPECT_EQ(logged, Nginx_Log(&server).size());
    Index()->file_check = nullptr;
}

// With mode word 1 every hook is bypassed: nothing is served from kept files.
TEST_F(KeptPagesTest, ModeOneBypassesEveryHook)
{
    LoadPageAndResources();
    Keep("kept.mht");
    Engine_SetCrawlMode(&ctx, KEPT_MODE_OFF);
    size_t logged = Nginx_Log(&server).size();
    LoadHandle *handle = Fetch(Url("/style.css"), CACHE_MODE_BYPASS);
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(kSheet, Body(handle));
    EXPECT_EQ(logged + 1, LogOf(logged + 1).size());
    LoadHandle *alias = Fetch(Url("/new.png"), CACHE_MODE_ONLY);
    ASSERT_NE(nullptr, alias);
    EXPECT_NE((intptr_t)KEPT_CACHE_KIND, alias->job->cache_answer) << "the HTTP cache or nothing";
    EXPECT_EQ(Url("/new.png"), Text(alias->job->url)) << "no redirect to the kept alias's owner";
    // Switching the mode off does not take this hook out of the loader. It stays in place and has
    // to let loads through by itself in mode 1, as the unchanged /new.png address above shows.
    EXPECT_EQ(KeptPage_FindJob, ctx.loader.submit_hook.function);
}

}  // namespace
