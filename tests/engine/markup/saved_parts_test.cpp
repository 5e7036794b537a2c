// saved_parts_test.cpp: saved-page part stores and the viewer page.
//
// Stores on the engine's loader: parts found by the URL their job was first
// requested with, the default entry, unknown URLs, the flags word by
// position, what destroying a store releases; the parts of archives written
// by Python's email package (tests/data/web_archive/archive_oracle.py),
// read by the engine and served from a store; and the viewer page made of
// a store's parts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/status.h"
#include "engine/core/content_registry.h"
#include "engine/markup/attr_index.h"
#include "engine/markup/page_document.h"
#include "engine/markup/saved_parts.h"
#include "engine/markup/viewer_page.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "support/command_output.h"
#include "support/core_host.h"
#include "support/hex.h"
#include "support/html_page_view.h"
#include "support/markup_trees.h"
#include "support/python_runner.h"
#include "support/test_paths.h"
#include "support/web_archive_sets.h"

namespace {

// Builds part stores by hand and checks what the engine serves and shows from them. A test makes
// finished memory jobs, adds them to a store, picks one as the default, and then either asks for
// parts through the loader or has the viewer page builder turn the store into a document. The
// fixture keeps the stores and loads that the tests create and gives them back in teardown, where
// the tree's block count must return to its starting value. The archive test takes its jobs from
// files that a Python script writes and lists again for comparison.
const std::string ORACLE = TestPaths_Data() + "/web_archive/archive_oracle.py";

// Shared state for the store tests. Entry numbers are nonzero, so 0 from the add and find calls
// means failure or not found. A store from Store() belongs to the fixture, and a job from Job()
// carries one holder that passes to the store with SavedPart_AddPart.
class SavedPartsTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        ASSERT_NE(nullptr, ctx.markup->builders->viewers);
        owner = &ctx.markup->builders->viewers->saved;
        pages.Start(&ctx);
        // The baseline is read after the pages helper has started and before a test creates its
        // first store, so a difference at teardown comes from what the test did.
        blocks = ctx.tree.block_count;
    }
    void TearDown() override
    {
        // The loads that View registers hold their own references to stores, so both these and the
        // references in the list must go before the blocks are counted.
        pages.Stop();
        for (ResourceObject store : stores)
            Resource_Release(store);
        EXPECT_EQ(blocks, ctx.tree.block_count) << "entries or list heads left behind";
        CoreTest::TearDown();
    }
    // Creates a store and records it for TearDown to release. A test that releases its store
    // itself has to call SavedPart_Create directly, or the same reference would be dropped twice.
    ResourceObject Store()
    {
        ResourceObject store = SavedPart_Create(owner);
        EXPECT_NE(nullptr, store);
        stores.push_back(store);
        return store;
    }
    // A complete memory job (one holder: the caller's).
    LoadJob *Job(const std::string &url, int32_t type = MEDIA_TEXT_HTML, const std::string &body = "",
                 const std::string &first_url = "")
    {
        Atom u = Atom_Intern(url.data(), (int32_t)url.size(), 0);
        LoadHandle *handle = nullptr;
        EXPECT_EQ(0, Loader_CreateMemoryResource(&ctx.loader, u, type, -1, 0, &handle));
        // The interned atom was needed only for the call above, so the local reference is dropped
        // at once.
        Atom_AddRef(u, -1);
        if (!body.empty())
            EXPECT_EQ(1, LoadHandle_WriteData(handle, body.data(), (int32_t)body.size()));
        LoadHandle_EndData(handle);
        LoadJob *job = handle->job;
        // The extra holder is taken before the handle is released, so the job does not depend on
        // the handle any longer. It is the one holder the caller receives.
        job->holders++;
        LoadHandle_Release(handle);
        // Setting the first URL apart from the job's current URL imitates a load that was asked
        // for at one address and ended at another.
        if (!first_url.empty())
            job->first_url = Atom_Intern(first_url.data(), (int32_t)first_url.size(), 0);
        return job;
    }
    // Locks the store's memory and returns a typed pointer to it. The caller pairs each call with
    // Heap_Unlock once it has finished with the pointer.
    PartStore *Lock(ResourceObject store) { return (PartStore *)Heap_Lock(store); }
    // Returns the entry number, or 0 when no part matches. The number is a plain value, so it
    // stays usable after the store is unlocked.
    int32_t FindByUrl(ResourceObject store, const std::string &url)
    {
        int32_t entry = ResourceStore_FindByUrl(Lock(store), url.data(), (int32_t)url.size());
        Heap_Unlock(store);
        return entry;
    }
    // Opens the part for a request of the URL (empty: no request): the code, and the job in *job.
    int Open(ResourceObject store, const std::string &url, LoadJob **job)
    {
        LoadRequest request{};
        // A null request pointer is how the store is asked for its default entry; an empty URL
        // leaves it null.
        LoadRequest *r = nullptr;
        if (!url.empty()) {
            EXPECT_EQ(0, Loader_CreateRequestFromText(&request, &ctx.loader, 0, 0, nullptr, nullptr, url.data(),
                                                      (int32_t)url.size(), CHARSET_UTF8, nullptr));
            r = &request;
        }
        LoadHandle *handle = nullptr;
        int code = Resource_OpenPart(store, r, 0, &handle);
        *job = handle ? handle->job : nullptr;
        // The handle goes back straight away, so the job pointer given out carries no holder of
        // its own. Tests only compare it with the jobs they added, which the store still holds.
        if (handle)
            LoadHandle_Release(handle);
        if (r)
            Loader_ReleaseRequest(r);
        return code;
    }

    // Opens the part for a request of the URL: the code and the part's bytes.
    std::pair<int, std::string> OpenBody(ResourceObject store, const std::string &url)
    {
        LoadRequest request{};
        EXPECT_EQ(0, Loader_CreateRequestFromText(&request, &ctx.loader, 0, 0, nullptr, nullptr, url.data(),
                                                  (int32_t)url.size(), CHARSET_UTF8, nullptr));
        LoadHandle *handle = nullptr;
        int code = Resource_OpenPart(store, &request, 0, &handle);
        Loader_ReleaseRequest(&request);
        std::string body;
        // The bytes are copied while the data is locked and before the handle is released. Without
        // a handle or without data the body stays empty, so the code tells a missing part from an
        // empty one.
        if (handle) {
            HeapHandle data = LoadHandle_GetData(handle);
            if (data) {
                body.assign((const char *)Heap_Lock(data), (size_t)LoadHandle_GetReceivedLength(handle));
                Heap_Unlock(data);
            }
            LoadHandle_Release(handle);
        }
        return {code, body};
    }
    // Shows the store through the viewer page builder: the page document
    // once it finished (null when it could not be opened).
    PageDocument *View(ResourceObject store)
    {
        Atom u = Atom_Intern("http://x.test/saved", 19, 0);
        LoadHandle *load = nullptr;
        EXPECT_EQ(0, Loader_CreateMemoryResource(&ctx.loader, u, CONTENT_TYPE_PAGE_MAKER, -1, 0, &load));
        Atom_AddRef(u, -1);
        if (!load)
            return nullptr;
        // The load gets its own reference to the store, separate from the one the fixture releases
        // at teardown. A null store is passed on as null, for the test that expects no page from
        // it.
        load->resource_object = store ? Resource_AddRef(store) : nullptr;
        LoadHandle_EndData(load);
        pages.loads.push_back(load);
        // Closes the document of an earlier View call. A test that views several stores must
        // finish with one document before it asks for the next.
        PageDoc_CloseAll(&pages.holder);
        viewer_type = PageDocType{ctx.registries.builders.page_maker, nullptr, nullptr, nullptr};
        if (!PageDoc_Open(&pages.holder, load, &viewer_type))
            return nullptr;
        PageDocument *pd = pages.holder.current;
        // The step count is bounded, so a page that does not finish fails the expectation below
        // instead of hanging the test.
        for (int i = 0; i < 1000 && !(pd->flags & PD_FINISHED); i++) {
            int32_t timeout = 100000;
            PageDoc_Step(pd, &timeout);
        }
        EXPECT_TRUE(pd->flags & PD_FINISHED);
        return pd;
    }
    // A store of parts {type, body, flags}: the first is the default, the others follow in the order list.
    struct PartSpec {
        int32_t type;
        std::string body;
        uint32_t flags;
        // Travels with the order list and not with the part itself, so it has an effect only for
        // parts after the first.
        CharsetId charset;
    };
    ResourceObject PartsStore(const std::vector<PartSpec> &parts)
    {
        ResourceObject store = Store();
        std::vector<SavedPartOrder> order;
        for (size_t i = 0; i < parts.size(); i++) {
            int32_t entry = SavedPart_AddPart(store, Job("http://x.test/" + std::to_string(i), parts[i].type,
                                                         parts[i].body), parts[i].flags);
            EXPECT_NE(0, entry);
            if (i == 0)
                EXPECT_EQ(1, SavedPart_SetDefault(store, entry));
            else
                order.push_back({entry, parts[i].charset});
        }
        EXPECT_EQ(1, SavedPart_SetOrder(store, order.data(), (int32_t)order.size()));
        return store;
    }

    // A member and not a local of View, because PageDoc_Open is given its address and the document
    // is still used after View has returned.
    PageDocType viewer_type{};
    // Points into the engine's own viewer builders; the fixture does not free it.
    SavedPartOwner *owner = nullptr;
    std::vector<ResourceObject> stores;
    HtmlPages pages;
    int32_t blocks = 0;
};

TEST_F(SavedPartsTest, OwnerHasTheSavedPageSlots)
{
    EXPECT_EQ(PART_STORE_SAVED, owner->base.kind);
    EXPECT_EQ(8u, owner->base.flags);
    EXPECT_EQ(&ctx.loader, owner->base.loader);
    EXPECT_EQ(&ctx.tree, owner->base.tree);
    EXPECT_EQ(&PartHandler_Ops, owner->base.part_handler);
    EXPECT_EQ(nullptr, owner->base.request_ops);
    EXPECT_EQ(nullptr, owner->base.entry_removed);
    EXPECT_EQ(nullptr, owner->base.serve);
    ResourceObject store = Store();
    // Starts with nonzero values, so the zeros checked below prove that the callback wrote both
    // fields.
    DateTime date{12, 34};
    EXPECT_EQ(1, owner->date(Lock(store), &date));
    Heap_Unlock(store);
    EXPECT_EQ(0, date.days);
    EXPECT_EQ(0, date.ms);
}

TEST_F(SavedPartsTest, FindsPartsByTheUrlTheirJobWasFirstRequestedWith)
{
    ResourceObject store = Store();
    LoadJob *a = Job("http://x.test/a");
    // This job now has the URL ending in /new but was first asked for at /old; only the old one
    // may find it.
    LoadJob *moved = Job("http://x.test/new", MEDIA_TEXT_HTML, "", "http://x.test/old");
    LoadJob *dup1 = Job("http://x.test/dup"), *dup2 = Job("http://x.test/dup");
    int32_t ea = SavedPart_AddPart(store, a, 0), em = SavedPart_AddPart(store, moved, 0);
    int32_t e1 = SavedPart_AddPart(store, dup1, 0);
    ASSERT_TRUE(ea && em && e1 && SavedPart_AddPart(store, dup2, 0));
    // Scheme and host match without regard to case, and port 80 equals no port for http. An empty
    // query differs from no query, so "/a?" finds nothing. Of two parts with the same URL, the one
    // added first is found.
    struct Case {
        const char *url;
        int32_t entry;
        LoadJob *job;
    } cases[] = {
        {"http://x.test/a", ea, a},
        {"HTTP://X.TEST:80/a", ea, a},
        {"http://x.test/a?", 0, nullptr},
        {"http://x.test/old", em, moved},
        {"http://x.test/new", 0, nullptr},
        {"http://x.test/dup", e1, dup1},
        {"https://x.test/a", 0, nullptr},
        {"http://x.test/none", 0, nullptr},
    };
    for (const Case &c : cases) {
        // Each URL is tried twice, by direct lookup and by a real request, and both ways must
        // agree on the part or on its absence.
        EXPECT_EQ(c.entry, FindByUrl(store, c.url)) << c.url;
        LoadJob *job = nullptr;
        EXPECT_EQ(c.job ? ST_OK : ST_NOT_FOUND, Open(store, c.url, &job)) << c.url;
        EXPECT_EQ(c.job, job) << c.url;
    }
    EXPECT_EQ(0, FindByUrl(store, ""));
    // The URLs are compared in every component; a request carries no fragment.
    EXPECT_EQ(0, FindByUrl(store, "http://x.test/a#part"));
    LoadJob *job = nullptr;
    EXPECT_EQ(ST_OK, Open(store, "http://x.test/a#part", &job));
    EXPECT_EQ(a, job);
}

TEST_F(SavedPartsTest, ServesTheDefaultEntryWithoutARequest)
{
    ResourceObject empty = Store();
    LoadJob *job = nullptr;
    EXPECT_EQ(ST_NOT_FOUND, Open(empty, "", &job)) << "an empty store";
    EXPECT_EQ(0u, PageDoc_PartResource(empty, 0));

    ResourceObject store = Store();
    LoadJob *a = Job("http://x.test/a"), *b = Job("http://x.test/b");
    int32_t ea = SavedPart_AddPart(store, a, SAVED_PART_SYSTEM);
    int32_t eb = SavedPart_AddPart(store, b, SAVED_PART_SYSTEM | SAVED_PART_TITLE_TO_HEAD);
    EXPECT_EQ(ST_NOT_FOUND, Open(store, "", &job)) << "no default entry yet";
    EXPECT_EQ(0, SavedPart_SetDefault(store, 99999)) << "no such entry";
    ASSERT_EQ(1, SavedPart_SetDefault(store, eb));
    // A refused second call must also leave the first choice in place, which the open below shows
    // by returning b.
    EXPECT_EQ(0, SavedPart_SetDefault(store, ea)) << "the default is set once";
    EXPECT_EQ(ST_OK, Open(store, "", &job));
    EXPECT_EQ(b, job);
    // Positions follow the order of adding, not the default: a is at 0 although b is the default.
    // The first part has the system flag alone, which is 1; the second adds the title flag, 64,
    // giving 65. Positions outside the store, and a null store, give 0.
    struct Case {
        ResourceObject store;
        int32_t position;
        uint32_t flags;
    } cases[] = {{store, 0, 1}, {store, 1, 65}, {store, 2, 0}, {store, -1, 0}, {nullptr, 0, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(c.flags, PageDoc_PartResource(c.store, c.position)) << c.position;
}

TEST_F(SavedPartsTest, DestroyingReleasesOneReferenceForTheDefaultEntry)
{
    // Created without Store(), since this test releases the store itself and then looks at what is
    // left.
    ResourceObject store = SavedPart_Create(owner);
    ASSERT_NE(nullptr, store);
    LoadJob *a = Job("http://x.test/a"), *b = Job("http://x.test/b");
    // Each job goes from 1 holder to 2 here. Adding it to the store hands over the first holder
    // without raising the count, and becoming the default adds one, so a reaches 3 while b stays
    // at 2. Releasing the store takes two from a and one from b, leaving the test's own holder on
    // each.
    a->holders++;   // the test's own, so that the jobs outlive the store
    b->holders++;
    int32_t ea = SavedPart_AddPart(store, a, 0);
    ASSERT_TRUE(ea && SavedPart_AddPart(store, b, 0));
    ASSERT_EQ(1, SavedPart_SetDefault(store, ea));
    Atom url = Atom_Intern("http://x.test/", 14, 0);
    // Adding 0 changes nothing and returns the current count, which is used here and below to read
    // it.
    int32_t url_references = Atom_AddRef(url, 0);
    SavedPart_SetUrl(store, url);
    const SavedPartOrder order[] = {{ea, CHARSET_UTF8}};
    ASSERT_EQ(1, SavedPart_SetOrder(store, order, 1));
    // A negative length is refused, unlike the length of 0 that PartsStore may pass.
    EXPECT_EQ(0, SavedPart_SetOrder(store, order, -1));
    EXPECT_EQ(url_references + 1, Atom_AddRef(url, 0));
    EXPECT_EQ(3, a->holders);
    EXPECT_EQ(2, b->holders);
    Resource_Release(store);
    EXPECT_EQ(1, a->holders) << "the default entry's extra reference and the entry's";
    EXPECT_EQ(1, b->holders);
    EXPECT_EQ(url_references, Atom_AddRef(url, 0));
    Atom_AddRef(url, -1);
    LoadJob_Release(a, 0);
    LoadJob_Release(b, 0);
}

// Reads the file as raw bytes, so line endings reach the parser as they were written. A file that
// cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The leaf parts of an archive as Python's email package reads them: key, encoding and body.
struct OraclePart {
    std::string key, encoding, body;
};
// Splits each tab-separated line of the script's listing: field 0 is the key, field 3 the encoding
// and field 4 the body in hex. Lines with fewer than four fields are skipped.
std::vector<OraclePart> OracleList(const std::string &path)
{
    std::vector<OraclePart> parts;
    int status = -1;
    for (const std::string &line : PythonLines(ORACLE, {"list", path}, "", &status)) {
        std::vector<std::string> f;
        std::istringstream in(line);
        for (std::string item; std::getline(in, item, '\t');)
            f.push_back(item);
        // std::getline yields no item after a final tab, so a part with an empty body has four
        // fields, not five. That is why the body field is tested for before it is decoded.
        if (f.size() >= 4)
            parts.push_back({f[0], f[3], f.size() > 4 ? BytesOfHex(f[4]) : ""});
    }
    EXPECT_EQ(0, status) << "the oracle failed on " << path;
    return parts;
}

// Archives written by Python, read by the engine into a set, their entries
// put into a store: each part is served for its URL with its bytes.
TEST_F(SavedPartsTest, ServesThePartsOfArchivesWrittenByPython)
{
    std::string dir = TestHost_TempDir() + "/saved_parts";
    int status = -1;
    ASSERT_EQ("", CommandOutput("mkdir -p " + dir, &status));
    ASSERT_EQ(0, status);
    ASSERT_EQ("", PythonOutput(ORACLE, {"make", dir}, "", &status));
    ASSERT_EQ(0, status);
    for (const char *name : {"base64", "qp_lf", "8bit", "binary", "nested"}) {
        std::string path = dir + "/" + name + ".mht";
        std::vector<OraclePart> parts = OracleList(path);
        // The set works through this context's callbacks, so the context is set up first and freed
        // last.
        ArchiveContext archive;
        ASSERT_EQ(1, ArchiveContext_Init(&archive));
        SavedPageSet set;
        PageStore_Init(&set, &archive.callbacks);
        ASSERT_EQ(0, ArchiveSet_Read(&set, ReadFile(path), 997)) << name;
        // The loops below pair entry i with listed part i, so the counts have to agree before any
        // indexing.
        ASSERT_EQ(parts.size(), (size_t)set.entry_count) << name;
        ResourceObject store = Store();
        for (int32_t i = 0; i < set.entry_count; i++) {
            const SavedPageEntry *e = &set.entries[i];
            // An entry whose type is negative is stored as plain bytes, so it can still be served
            // by its URL.
            int32_t entry = SavedPart_AddPart(store, Job(ArchiveSet_Text(e->url), e->type >= 0 ? e->type : MEDIA_OCTET_STREAM,
                                                         ArchiveSet_Body(e)), 0);
            ASSERT_NE(0, entry);
            if (i == 0)
                ASSERT_EQ(1, SavedPart_SetDefault(store, entry));
        }
        for (size_t i = 0; i < parts.size(); i++) {
            const OraclePart &p = parts[i];
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test. It lets https keys through as well.
            if (p.key.rfind("http", 0) != 0)
                continue;   // parts known by Content-ID only are not asked for by URL
            std::pair<int, std::string> served = OpenBody(store, p.key);
            EXPECT_EQ(ST_OK, served.first) << name << " " << p.key;
            // Every part asked for by URL must come back as the engine decoded it. Agreement with
            // Python's bytes is required only for base64 and binary parts, in the check after this
            // one. Hex keeps a mismatch readable when the bytes are not text.
            EXPECT_EQ(HexOf(ArchiveSet_Body(&set.entries[i])), HexOf(served.second)) << name << " " << p.key;
            if (p.encoding == "base64" || p.encoding == "binary")
                EXPECT_EQ(HexOf(p.body), HexOf(served.second)) << name << " " << p.key;
        }
        EXPECT_EQ(ST_NOT_FOUND, OpenBody(store, "http://example.com/not-in-the-archive").first) << name;
        LoadJob *job = nullptr;
        // Succeeds without a request because entry 0 was made the default above.
        EXPECT_EQ(ST_OK, Open(store, "", &job)) << name;
        PageStore_Free(&set);
        ArchiveContext_Free(&archive);
    }
    // The quoted-printable archive's HTML part as the page, its Latin-1 text part after it.
    std::string path = dir + "/qp_lf.mht";
    ArchiveContext archive;
    ASSERT_EQ(1, ArchiveContext_Init(&archive));
    SavedPageSet set;
    PageStore_Init(&set, &archive.callbacks);
    ASSERT_EQ(0, ArchiveSet_Read(&set, ReadFile(path), 4096));
    ASSERT_EQ(2, set.entry_count);
    ResourceObject store = Store();
    // The text part is added first and so sits at position 0, with the HTML part at 1.
    // VwrContentIdx shows these positions, while the page shows the default first, so index 1 is
    // expected ahead of index 0.
    int32_t text = SavedPart_AddPart(store, Job(ArchiveSet_Text(set.entries[0].url), MEDIA_TEXT_PLAIN,
                                                ArchiveSet_Body(&set.entries[0])), 0);
    int32_t html = SavedPart_AddPart(store, Job(ArchiveSet_Text(set.entries[1].url), MEDIA_TEXT_HTML,
                                                ArchiveSet_Body(&set.entries[1])), 0);
    ASSERT_EQ(1, SavedPart_SetDefault(store, html));
    // The charset tells the viewer how to decode the text part. In Latin-1 the letter é is the
    // single byte E9; the dump is UTF-8, where it appears as C3 A9.
    const SavedPartOrder order[] = {{text, CHARSET_ISO_8859_1}};
    ASSERT_EQ(1, SavedPart_SetOrder(store, order, 1));
    PageDocument *pd = View(store);
    ASSERT_NE(nullptr, pd);
    std::string tree = HtmlPages_Dump(pd);
    EXPECT_NE(std::string::npos, tree.find("|     <ViewerUser>\n|       VwrContentIdx=\"1\"\n|       <p>\n")) << tree;
    EXPECT_NE(std::string::npos, tree.find("|     <ViewerUser>\n|       VwrContentIdx=\"0\"\n|       <pre>\n"
                                           "|         \"d\xC3\xA9j\xC3\xA0 vu = d\xC3\xA9j\xC3\xA0 vu\\n")) << tree;
    EXPECT_LT(tree.find("VwrContentIdx=\"1\""), tree.find("VwrContentIdx=\"0\"")) << "the default part first";
    PageStore_Free(&set);
    ArchiveContext_Free(&archive);
}

// Each piece has a role in the next test: the title moves or disappears with the flag, the meta
// element goes either way, the body's attributes move to the part's container, and the paragraph
// stays.
const char kHtmlPart[] = "<html><head><title>Part</title><meta id=gone name=x></head>"
                        "<body class=c onload=\"f()\"><p id=kept>hello</p></body></html>";

TEST_F(SavedPartsTest, ViewerPageHoldsOneContainerPerPart)
{
    // The two cases differ only in the flags of the HTML part, and the expected trees only in
    // whether the title reaches the page's head. The system flag on the second part gives it a
    // ViewerSystem container in place of ViewerUser, and its plain text becomes a pre element with
    // the address made into a link.
    struct Case {
        const char *name;
        uint32_t html_flags;
        std::string tree;
    } cases[] = {
        {"title to the head", SAVED_PART_TITLE_TO_HEAD,
         "#document\n| <html>\n|   <head>\n|     <title>\n|       \"Part\"\n|   <body>\n|     marginheight=\"0\"\n"
         "|     marginwidth=\"0\"\n|     <ViewerUser>\n|       VwrContentIdx=\"0\"\n|       class=\"c\"\n"
         "|       onload=\"f()\"\n|       <p>\n|         id=\"kept\"\n|         \"hello\"\n|     <ViewerSystem>\n"
         "|       VwrContentIdx=\"1\"\n|       <pre>\n|         \"see \"\n|         <a>\n"
         "|           href=\"http://a.example/\"\n|           \"http://a.example/\"\n"},
        {"head dropped", 0,
         "#document\n| <html>\n|   <head>\n|   <body>\n|     marginheight=\"0\"\n"
         "|     marginwidth=\"0\"\n|     <ViewerUser>\n|       VwrContentIdx=\"0\"\n|       class=\"c\"\n"
         "|       onload=\"f()\"\n|       <p>\n|         id=\"kept\"\n|         \"hello\"\n|     <ViewerSystem>\n"
         "|       VwrContentIdx=\"1\"\n|       <pre>\n|         \"see \"\n|         <a>\n"
         "|           href=\"http://a.example/\"\n|           \"http://a.example/\"\n"},
    };
    for (const Case &c : cases) {
        ResourceObject store = PartsStore({{MEDIA_TEXT_HTML, kHtmlPart, c.html_flags, CHARSET_NONE},
                                           {MEDIA_TEXT_PLAIN, "see http://a.example/", SAVED_PART_SYSTEM, CHARSET_UTF8}});
        PageDocument *pd = View(store);
        ASSERT_NE(nullptr, pd) << c.name;
        EXPECT_FALSE(pd->flags & PD_FAILED) << c.name;
        EXPECT_EQ(c.tree, HtmlPages_Dump(pd)) << c.name;
        EXPECT_TRUE(pd->tree.flags & TREE_COMPLETE) << c.name;
        // The part's elements that stay are in the attribute indexes, those that went are not.
        EXPECT_NE(nullptr, AttrIndex_LookupExact(&pd->tree, 0, "kept", 4)) << c.name;
        // The meta element is dropped with the part's head in both cases, so a hit here would mean
        // the index still refers to an element that is no longer in the tree.
        EXPECT_EQ(nullptr, AttrIndex_LookupExact(&pd->tree, 0, "gone", 4)) << c.name;
    }
}

TEST_F(SavedPartsTest, ViewerPageKeepsWhatItMadeWhenAPartCannotBeShown)
{
    // Both failures below come after the first part is in place, so they must leave this same
    // tree. The document still finishes, as View checks, and is marked as failed.
    const std::string kept = "#document\n| <html>\n|   <head>\n|   <body>\n|     marginheight=\"0\"\n"
                             "|     marginwidth=\"0\"\n|     <ViewerUser>\n|       VwrContentIdx=\"0\"\n"
                             "|       <pre>\n|         \"first\"\n";
    // A part type without a sub-builder.
    ResourceObject image = PartsStore({{MEDIA_TEXT_PLAIN, "first", 0, CHARSET_NONE},
                                       {MEDIA_PNG, "\x89PNG", 0, CHARSET_NONE}});
    PageDocument *pd = View(image);
    ASSERT_NE(nullptr, pd);
    EXPECT_TRUE(pd->flags & PD_FAILED);
    EXPECT_EQ(kept, HtmlPages_Dump(pd));
    // An order list naming an entry the store does not hold.
    ResourceObject store = PartsStore({{MEDIA_TEXT_PLAIN, "first", 0, CHARSET_NONE}});
    const SavedPartOrder order[] = {{123456, CHARSET_NONE}};
    // Replaces the empty list that PartsStore set. The default part is shown before the list is
    // followed, so the unknown entry is met only after the first container exists.
    ASSERT_EQ(1, SavedPart_SetOrder(store, order, 1));
    // The document of the image store is closed by this call, which is why its checks come
    // earlier.
    pd = View(store);
    ASSERT_NE(nullptr, pd);
    EXPECT_TRUE(pd->flags & PD_FAILED);
    EXPECT_EQ(kept, HtmlPages_Dump(pd));
    // No page without a default part, or without a store.
    EXPECT_EQ(nullptr, View(Store()));
    EXPECT_EQ(nullptr, View(nullptr));
}

}  // namespace
