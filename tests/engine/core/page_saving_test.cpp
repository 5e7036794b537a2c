// Page saving end to end: a page loaded from nginx, its resources loaded
// by the test and listed by a stand-in page view, collected, written in
// both stored forms, read back and shown again without the network.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/page_saving.h"
#include "engine/markup/web_archive.h"
#include "engine/tls/pki/cert_list.h"
#include "support/chain_image.h"
#include "engine/net/load_request.h"
#include "engine/net/resource_object.h"
#include "engine/net/url.h"
#include "support/command_output.h"
#include "support/engine_nginx.h"
#include "support/http_fetch.h"
#include "support/saved_page_view.h"
#include "support/test_paths.h"

namespace {

// The resources named here are repeated by hand in LoadResources, which asks for them and lists
// them in the view. Change both together, or the entry counts the tests expect will no longer
// match.
const std::string kPage =
    "<html><head><link rel=stylesheet href=style.css></head><body>"
    "<img src=old.png><img src=twice.png><img src=twice.png>"
    "<img src=\"data:image/png;base64,iVBORw0KGgo=\"></body></html>";
const std::string kSheet = "body { color: red }";
// Each body has its own text, so an entry or a load that receives another resource's bytes fails
// its comparison.
const std::string kMoved = std::string("\x89PNG\r\n\x1a\n", 8) + "moved image";
const std::string kTwice = std::string("\x89PNG\r\n\x1a\n", 8) + "image fetched twice";

// A null atom gives an empty string, so a missing URL or alias shows up as a failed comparison
// instead of a crash.
std::string Text(Atom atom) { return atom ? std::string(Atom_Text(atom), Atom_Length(atom)) : std::string(); }

class PageSavingTest : public NginxEngineTest {
protected:
    BrowserWindow *window = nullptr;
    std::vector<LoadHandle *> loads;   // the test's resource loads

    // Both redirects lead to files that are also served directly: old.png ends at new.png and
    // moved.html at page.html. One server serves the whole suite, so the log grows from test to
    // test and is only compared with an earlier size.
    static void SetUpTestSuite()
    {
        StartServer({{"page.html", kPage}, {"style.css", kSheet}, {"new.png", kMoved}, {"twice.png", kTwice}},
                    "location = /old.png { return 301 /new.png; }\n"
                    "location = /moved.html { return 301 /page.html; }\n");
    }
    void SetUp() override
    {
        NginxEngineTest::SetUp();
        // The page view is installed before the window opens, so the window's frames have it from
        // the start.
        FakePageView_Install();
        window = OpenWindow();
        ASSERT_NE(nullptr, window);
    }
    void TearDown() override
    {
        // Releases the handles that Request recorded. A test that releases them itself must clear
        // the vector, or they would be released twice here.
        for (LoadHandle *load : loads)
            LoadHandle_Release(load);
        FakePageView_Uninstall();
        CloseWindow(window);
        NginxEngineTest::TearDown();
    }
    // Runs the engine with default answers until the condition holds. The result has to be
    // asserted, as a wait can also end without it.
    bool Run(const std::function<bool()> &done)
    {
        return EngineContext_RunUntil(&ctx, [&](EngineRequest *r) { EngineContext_AnswerDefault(&ctx, r); }, done,
                                      20000);
    }
    DocumentFrame *Top() { return window->top_frame; }
    // Loads the address into the window until its document is committed and complete.
    void LoadPage(const std::string &path)
    {
        std::string url = Nginx_Url(&server, path);
        ASSERT_EQ(1, Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr));
        // A window that already shows a page has a complete document_load from the start.
        // Requiring current_load to be empty as well keeps the wait from ending on the old
        // document.
        ASSERT_TRUE(Run([&] {
            return Top()->document_load && !Top()->current_load && LoadHandle_IsComplete(Top()->document_load);
        }));
    }
    // A resource of the shown document, as its page view would ask for it.
    LoadHandle *Request(const std::string &text)
    {
        LoadHandle *document = Top()->document_load;
        LoadRequest request;
        LoadHandle *handle = nullptr;
        // The document's URL is the base, so relative names such as style.css resolve as they
        // would in the page. The document is also passed as the load the request comes from, which
        // lets a saved page answer it.
        int code = Loader_CreateRequestFromText(&request, &ctx.loader, 0, METHOD_GET, nullptr, document->job->url,
                                                text.data(), (int32_t)text.size(), CHARSET_UTF8, document);
        if (code == 0)
            code = Loader_Submit(&ctx.loader, &request, &handle);
        Loader_ReleaseRequest(&request);
        if (code != 0)
            return nullptr;
        // The vector owns the handle from here on, and the caller only borrows it. Handles stay in
        // the order they were asked for, so after LoadResources loads[0] is the style sheet.
        loads.push_back(handle);
        return handle;
    }
    // Requests the page's resources and lists them in the top frame's view.
    void LoadResources()
    {
        struct Row { const char *url; int32_t kind; };
        // The kind goes to the page view, 2 for the sheet and 0 for images. The image listed twice
        // checks that it is saved once, and the data: address that it is left out.
        const Row rows[] = {{"style.css", 2}, {"old.png", 0}, {"twice.png", 0}, {"twice.png", 0},
                            {"data:image/png;base64,iVBORw0KGgo=", 0}};
        std::vector<LoadHandle *> asked;
        for (const Row &row : rows) {
            LoadHandle *handle = Request(row.url);
            ASSERT_NE(nullptr, handle) << row.url;
            asked.push_back(handle);
            ASSERT_TRUE(FakePageView_Add(&Top()->page_view, handle, row.kind));
        }
        // Saving takes its bytes from these loads, so all of them must be complete before a test
        // collects the page.
        ASSERT_TRUE(Run([&] {
            for (LoadHandle *handle : asked)
                if (!LoadHandle_IsComplete(handle))
                    return false;
            return true;
        }));
    }
    // Initialises the set and saves the window's page into it.
    int Save(SavedPageSet *set, uint32_t flags)
    {
        // The set is initialised on every call, so one that was filled before must go through
        // PageStore_Free first. Afterwards the caller owns the result.
        PageStore_Init(set, &ctx.saved_page_callbacks);
        return Engine_SavePage(&ctx, window, set, flags);
    }
    // Returns a pointer into the set's own entries, valid until the set is freed, or null when no
    // entry has exactly this URL.
    const SavedPageEntry *Find(const SavedPageSet &set, const std::string &url)
    {
        for (int32_t i = 0; i < set.entry_count; i++)
            if (Text(set.entries[i].url) == url)
                return &set.entries[i];
        return nullptr;
    }
};

// Writes the whole set in the format through buffers of `size` bytes.
std::string WriteAll(SavedPageSet *set, uint32_t format, int64_t size)
{
    std::string out;
    std::vector<char> buffer(size);
    // The bound turns a writer that never reports its end into a test failure instead of a hang.
    for (int guard = 0; guard < 1000000; guard++) {
        // The archive form goes straight to its own writer here; the stream form goes through the
        // general chunk writer.
        int64_t n = format == PAGE_STORE_ARCHIVE ? WebArchive_Write(set, buffer.data(), size)
                                                 : PageStore_WriteChunk(set, format, buffer.data(), size);
        // Zero is the normal end and a negative count an error. Either way the bytes written so
        // far are returned, and the error is recorded as a failure.
        if (n <= 0) {
            EXPECT_EQ(0, n) << "writing failed";
            return out;
        }
        out.append(buffer.data(), n);
    }
    ADD_FAILURE() << "the writer never finished";
    return out;
}

// Reads the bytes into an initialised set; true when it was read whole.
bool ReadAll(SavedPageSet *set, uint32_t format, const std::string &bytes)
{
    // The archive is given whole, and the empty read after it marks the end of input; only a 0
    // from that second call means the set is complete.
    if (format == PAGE_STORE_ARCHIVE)
        return WebArchive_Read(set, bytes.data(), (int64_t)bytes.size()) >= 0 && WebArchive_Read(set, "", 0) == 0;
    size_t at = 0;
    for (int guard = 0; guard < 1000000; guard++) {
        // The reader may take less than it is offered, so the next call starts after the bytes it
        // took. When all are taken the offer is empty, which still lets it report the end with 0.
        int64_t n = PageStore_ReadChunk(set, format, bytes.data() + at, (int64_t)(bytes.size() - at));
        if (n == 0)
            return true;
        if (n < 0)
            return false;
        at += n;
    }
    return false;
}

// Runs the whole path once for each form: collect, write, free, read back, show, and ask for the
// resources again. The server's log size before and after showing tells whether anything went to
// the network.
TEST_F(PageSavingTest, PageIsCollectedWrittenReadAndShownWithoutTheNetwork)
{
    LoadPage("/page.html");
    LoadResources();
    const std::string base = Nginx_Url(&server, "/");
    for (uint32_t format : {PAGE_STORE_ARCHIVE, PAGE_STORE_STREAM}) {
        SCOPED_TRACE(format == PAGE_STORE_STREAM ? "stream" : "web archive");
        SavedPageSet set;
        // With this flag the stored headers gain the status line and the validators checked below.
        // Without it only the content type is kept.
        ASSERT_EQ(0, Save(&set, SAVE_VALIDATORS));
        // The document, the sheet, the redirected image and the image
        // fetched twice, once; the data: image is not saved.
        ASSERT_EQ(4, set.entry_count);
        EXPECT_EQ(base + "page.html", Text(set.entries[0].url));
        EXPECT_EQ(kPage, BlockBytes(set.entries[0].data, set.entries[0].data_length));
        const SavedPageEntry *moved = Find(set, base + "old.png");
        ASSERT_NE(nullptr, moved) << "a redirected image is kept under the URL the page used";
        EXPECT_EQ(kMoved, BlockBytes(moved->data, moved->data_length));
        // For an image the alias leads from the URL the page used to the one that answered:
        // old.png gives new.png.
        EXPECT_EQ(base + "new.png", Text(PageStore_FindPart(&set.aliases, moved->url)));
        ASSERT_NE(nullptr, Find(set, base + "style.css"));
        ASSERT_NE(nullptr, Find(set, base + "twice.png"));
        std::string headers = BlockBytes(set.entries[0].headers, set.entries[0].header_length);
        EXPECT_EQ(0u, headers.find("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n")) << headers;
        EXPECT_NE(std::string::npos, headers.find("ETag: ")) << headers;
        EXPECT_NE(std::string::npos, headers.find("Last-Modified: ")) << headers;
        // The stored block must end with the empty line that closes a header section.
        EXPECT_EQ("\r\n\r\n", headers.substr(headers.size() - 4));
        // The low byte holds the view bits, so it is compared whole. COLLECT_IMAGES_KEPT lies
        // above it and is tested on its own.
        EXPECT_EQ(COLLECT_VIEW_SHEETS, Find(set, base + "style.css")->collection_flags & 0xFF);
        EXPECT_EQ(COLLECT_VIEW_IMAGES, moved->collection_flags & 0xFF);
        EXPECT_TRUE(moved->collection_flags & COLLECT_IMAGES_KEPT);

        // A buffer of 200 bytes makes the writer stop and resume within entries: 450 bytes would
        // need at least three calls.
        std::string stored = WriteAll(&set, format, 200);
        // The collected set goes before anything is read, so what is shown later can only come
        // from the stored bytes.
        PageStore_Free(&set);
        SavedPageSet read;
        PageStore_Init(&read, &ctx.saved_page_callbacks);
        ASSERT_TRUE(ReadAll(&read, format, stored));
        ASSERT_EQ(4, read.entry_count);

        size_t logged = Nginx_Log(&server).size();
        // The window now serves from this set without owning it, so the set has to stay until the
        // page has been replaced.
        ASSERT_EQ(0, PageStore_ShowInFrame(&read, window));
        ASSERT_TRUE(Run([&] { return Top()->document_load && !Top()->current_load; }));
        LoadHandle *document = Top()->document_load;
        ASSERT_NE(nullptr, document->resource_object) << "the document comes from the saved page";
        EXPECT_EQ(kPage, LoadBody(document));
        EXPECT_EQ(1, LoadHandle_IsSavedCopy(document));
        struct Served { const char *url; const std::string *body; };
        // The image asked for twice must be served both times, although the set holds it as one
        // entry.
        const Served served[] = {{"style.css", &kSheet}, {"old.png", &kMoved}, {"twice.png", &kTwice},
                                 {"twice.png", &kTwice}};
        for (const Served &row : served) {
            LoadHandle *handle = Request(row.url);
            ASSERT_NE(nullptr, handle) << row.url;
            // Checked without running the engine: the part is already in the set, so the load is
            // finished when the request returns.
            EXPECT_TRUE(LoadHandle_IsComplete(handle)) << row.url;
            EXPECT_EQ(*row.body, LoadBody(handle)) << row.url;
            // Resources of a saved page must come from the same resource object as their document,
            // not from a normal load.
            EXPECT_EQ(document->resource_object, handle->resource_object) << row.url;
        }
        // The data: image is not served from the set.
        LoadRequest request;
        // The request is put to the resource object directly, as the loader might answer a data:
        // address by other means. The 34 is the length of the address.
        ASSERT_EQ(0, Loader_CreateRequestFromText(&request, &ctx.loader, 0, METHOD_GET, nullptr, nullptr,
                                                  "data:image/png;base64,iVBORw0KGgo=", 34, CHARSET_UTF8,
                                                  document));
        LoadHandle *data = nullptr;
        EXPECT_EQ(-5, Resource_OpenPart(document->resource_object, &request, 0, &data));
        Loader_ReleaseRequest(&request);
        EXPECT_EQ(nullptr, data);
        EXPECT_EQ(logged, Nginx_Log(&server).size()) << "nothing was asked of the server";
        // The page goes before its set.
        Engine_StopWindow(&ctx, window);
        // The handles served from the set are released while it still exists, and the vector is
        // cleared so that neither the next pass nor TearDown releases them again.
        for (LoadHandle *load : loads)
            LoadHandle_Release(load);
        loads.clear();
        // Loading the real page replaces the saved document, after which the set can be freed. It
        // also gives the next pass a page and resources to collect.
        LoadPage("/page.html");
        LoadResources();
        PageStore_Free(&read);
    }
}

// The archive form read by Python's email parser has the entries' parts.
TEST_F(PageSavingTest, ArchiveFormReadsInPythonsEmailParser)
{
    LoadPage("/page.html");
    LoadResources();
    SavedPageSet set;
    ASSERT_EQ(0, Save(&set, 0));
    std::string archive = WriteAll(&set, PAGE_STORE_ARCHIVE, 4096);
    // One line for each entry, its URL and byte count, in the order and layout the script prints.
    // It is built before the set is freed because it reads the entries.
    std::string expected;
    for (int32_t i = 0; i < set.entry_count; i++)
        expected += Text(set.entries[i].url) + " " +
                    std::to_string(set.entries[i].data_length) + "\n";
    PageStore_Free(&set);
    std::string path = ::testing::TempDir() + "saved_page_" + std::to_string(getpid()) + ".mht";
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, file);
    fwrite(archive.data(), 1, archive.size(), file);
    fclose(file);
    // The script stands between double quotes on the command line, so it uses only single quotes
    // itself. Multipart containers are skipped, and decode=True undoes the transfer encoding, so
    // the lengths compare with the original data and not the encoded text.
    std::string script =
        "import email, sys\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
        "for p in m.walk():\n"
        "    if p.is_multipart(): continue\n"
        "    print(p['Content-Location'], len(p.get_payload(decode=True)))\n";
    int status = -1;
    std::string out = CommandOutput("/usr/bin/python3 -c \"" + script + "\" " + path, &status);
    remove(path.c_str());
    EXPECT_EQ(0, status);
    EXPECT_EQ(expected, out);
}

// A redirected document is kept under its final URL, the first one its alias.
TEST_F(PageSavingTest, RedirectedDocumentKeepsItsFinalUrl)
{
    LoadPage("/moved.html");
    SavedPageSet set;
    ASSERT_EQ(0, Save(&set, 0));
    // No resources were requested or listed in the view, so the document is the only entry.
    ASSERT_EQ(1, set.entry_count);
    EXPECT_EQ(Nginx_Url(&server, "/page.html"), Text(set.entries[0].url));
    // For a document the alias runs the other way than for an image: the entry has the final URL,
    // and looking that up gives the address first asked for.
    EXPECT_EQ(Nginx_Url(&server, "/moved.html"), Text(PageStore_FindPart(&set.aliases, set.entries[0].url)));
    std::string headers = BlockBytes(set.entries[0].headers, set.entries[0].header_length);
    EXPECT_EQ("Content-Type: text/html\r\n\r\n", headers) << "without the validators' flag, the type alone";
    PageStore_Free(&set);
}

// A collected set served as it is: the loads it borrowed from keep their bytes.
TEST_F(PageSavingTest, CollectedSetServedWithoutTakingTheLoadsBytes)
{
    LoadPage("/page.html");
    LoadResources();
    SavedPageSet set;
    ASSERT_EQ(0, Save(&set, 0));
    // The resource is built on the collected set itself, with no writing or reading between, so
    // its entries still refer to bytes that belong to the page's loads.
    ResourceObject resource = StoredPage_Create(&ctx.stored_pages, STORED_PAGE_SHOWN, &set, nullptr);
    ASSERT_NE(nullptr, resource);
    LoadRequest request;
    const std::string sheet = Nginx_Url(&server, "/style.css");
    ASSERT_EQ(0, Loader_CreateRequestFromText(&request, &ctx.loader, 0, METHOD_GET, nullptr, nullptr, sheet.data(),
                                              (int32_t)sheet.size(), CHARSET_UTF8, nullptr));
    LoadHandle *served = nullptr;
    EXPECT_EQ(0, Resource_OpenPart(resource, &request, 0, &served));
    Loader_ReleaseRequest(&request);
    // The served load is read after the resource is released, so it has to keep what it needs on
    // its own.
    Resource_Release(resource);
    ASSERT_NE(nullptr, served);
    EXPECT_EQ(kSheet, LoadBody(served));
    // Serving the sheet must not have moved the bytes out of the load they were collected from,
    // which is loads[0], the first one LoadResources asked for.
    EXPECT_EQ(kSheet, LoadBody(loads[0])) << "the page's own load keeps its bytes";
    EXPECT_EQ(kPage, LoadBody(Top()->document_load));
    EXPECT_EQ(kSheet, BlockBytes(Find(set, sheet)->data, Find(set, sheet)->data_length));
    // The served load is released before the set it came from is freed.
    LoadHandle_Release(served);
    PageStore_Free(&set);
}

// Under save flag bit 21 a secure document's chain is kept with it; the
// page shown again from the stream holds the chain but gives no security
// information.
TEST_F(PageSavingTest, CertificateChainIsKeptButProvesNothingWhenShown)
{
    LoadPage("/page.html");
    const std::string chain_bytes = TestChainImage({"SERIALISED", "CHAIN"});
    LoadStream *stream = Top()->document_load->job->stream;
    // The chain is put on the stream by hand. Its serialised form is built separately above, so
    // the saved bytes are compared with an independent value.
    stream->certificates = TestChain({"SERIALISED", "CHAIN"});
    // With a chain on its stream a normal load does give security information. The null expected
    // later is therefore due to the saved copy and not to a missing chain.
    ASSERT_NE(nullptr, LoadHandle_GetSecurityInfo(Top()->document_load));
    SavedPageSet set;
    ASSERT_EQ(0, Save(&set, 0));
    EXPECT_EQ(nullptr, set.entries[0].certificates) << "without the flag";
    // Freed here because the next Save initialises the same set again.
    PageStore_Free(&set);
    ASSERT_EQ(0, Save(&set, SAVE_CERTIFICATES));
    ASSERT_EQ((int32_t)chain_bytes.size(), set.entries[0].cert_length);
    EXPECT_EQ(chain_bytes, BlockBytes(set.entries[0].certificates, set.entries[0].cert_length));
    std::string stored = WriteAll(&set, PAGE_STORE_STREAM, 4096);
    PageStore_Free(&set);
    SavedPageSet read;
    PageStore_Init(&read, &ctx.saved_page_callbacks);
    ASSERT_TRUE(ReadAll(&read, PAGE_STORE_STREAM, stored));
    ASSERT_EQ(0, PageStore_ShowInFrame(&read, window));
    ASSERT_TRUE(Run([&] { return Top()->document_load && !Top()->current_load; }));
    LoadHandle *document = Top()->document_load;
    EXPECT_EQ(nullptr, LoadHandle_GetSecurityInfo(document));
    EXPECT_EQ(1, LoadHandle_IsSavedCopy(document));
    // The chain survives writing and reading, and is taken from the stream because the security
    // call gives nothing for a saved copy.
    CertList *kept = document->job->stream->certificates;
    ASSERT_NE(nullptr, kept);
    HeapHandle serialised = CertList_Serialize(kept);
    EXPECT_EQ(chain_bytes, BlockBytes(serialised, CertList_DataSize(kept)));
    Heap_FreeHandleAndBlock(serialised);
    Engine_StopWindow(&ctx, window);
    // The real page replaces the saved one before the set behind it is freed.
    LoadPage("/page.html");
    PageStore_Free(&read);
}

// Save flag bit 23 leaves the images out, and no entry keeps 0x1000.
TEST_F(PageSavingTest, ImagesLeftOutUnderTheirSaveFlag)
{
    LoadPage("/page.html");
    LoadResources();
    SavedPageSet set;
    ASSERT_EQ(0, Save(&set, SAVE_NO_IMAGES));
    // Only the document and the sheet remain, although the three image loads and the data: address
    // are still listed in the view.
    ASSERT_EQ(2, set.entry_count);
    EXPECT_EQ(Nginx_Url(&server, "/style.css"), Text(set.entries[1].url));
    for (int32_t i = 0; i < set.entry_count; i++) {
        EXPECT_FALSE(set.entries[i].collection_flags & COLLECT_IMAGES_KEPT) << i;
        // Leaving out images must not affect the sheets: every entry, the document included, still
        // carries the sheets' bit.
        EXPECT_TRUE(set.entries[i].collection_flags & COLLECT_SHEETS_KEPT) << i;
    }
    PageStore_Free(&set);
}

// With every frame, each frame's document is an entry, and a frameset's
// entry carries the bits 0xF0 of the documents of its frames.
TEST_F(PageSavingTest, FramesetCarriesItsFramesBits)
{
    LoadPage("/page.html");
    DocumentFrame *top = Top();
    DocumentFrame *first = nullptr, *second = nullptr;
    // The child frames are made directly, without frameset markup, and are given documents by hand
    // below.
    ASSERT_EQ(0, Frame_CreateChild(top, 0, &first));
    ASSERT_EQ(0, Frame_CreateChild(top, 0, &second));
    LoadHandle *sheet = Request("style.css");
    LoadHandle *image = Request("twice.png");
    ASSERT_TRUE(Run([&] { return LoadHandle_IsComplete(sheet) && LoadHandle_IsComplete(image); }));
    // Each frame gets its own clone, since the original handles stay in the loads vector and are
    // released by TearDown. A sheet and an image serve as documents here; only their URLs and view
    // flags matter.
    first->document_load = LoadHandle_Clone(sheet);
    first->page_view.flags |= VIEW_HAS_SCRIPT;
    second->document_load = LoadHandle_Clone(image);
    second->page_view.flags |= VIEW_HAS_OBJECT;
    // The top view's own bits are cleared, so any that appear on its entry must have come from its
    // frames.
    top->page_view.flags &= ~(VIEW_HAS_IMAGE | VIEW_HAS_SHEET | VIEW_HAS_SCRIPT | VIEW_HAS_OBJECT);
    SavedPageSet set;
    ASSERT_EQ(0, Save(&set, 0));
    // The top document comes first, then the frames in the order they were created.
    ASSERT_EQ(3, set.entry_count);
    EXPECT_EQ(Nginx_Url(&server, "/page.html"), Text(set.entries[0].url));
    EXPECT_EQ(Nginx_Url(&server, "/style.css"), Text(set.entries[1].url));
    EXPECT_EQ(COLLECT_VIEW_SCRIPTS, set.entries[1].collection_flags & 0xFF);
    EXPECT_EQ(COLLECT_VIEW_OBJECTS, set.entries[2].collection_flags & 0xFF);
    // The two frames' bits join to 0xC0, and the whole low byte is compared, so an extra bit would
    // fail as well.
    EXPECT_EQ(0x40u | 0x80u, set.entries[0].collection_flags & 0xFF) << "the frames' 0xF0 bits, not their 0x0F";
    PageStore_Free(&set);
    // The top frame alone without the flag: the collection itself.
    PageStore_Init(&set, &ctx.saved_page_callbacks);
    // Collecting with flags 0 stays with the given frame even though it has children.
    // Engine_SavePage took all three documents above with the same flags.
    ASSERT_EQ(0, PageStore_Collect(&set, top, 0));
    EXPECT_EQ(1, set.entry_count);
    PageStore_Free(&set);
}

// qvfetch saves a page and shows it again, serving it without the network.
TEST_F(PageSavingTest, QvfetchSavesAndOpensAPage)
{
    const std::string url = Nginx_Url(&server, "/page.html");
    // An empty form saves the stream, the tool's default, and --mht the web archive.
    for (const char *form : {"", " --mht"}) {
        SCOPED_TRACE(form);
        std::string file = TestHost_TempDir() + "/saved_page" + (form[0] ? ".mht" : ".qvp");
        std::string tool = TestPaths_Tools() + "/qvfetch";
        int status = -1;
        CommandOutput(tool + " --window " + url + " --save " + file + form + " 2>/dev/null", &status);
        // A failed stream save is recorded and the loop goes on, so the archive form is still
        // tried.
        if (form[0] == 0 && status != 0) {
            ADD_FAILURE() << "the saved-page stream cannot be written";
            continue;
        }
        ASSERT_EQ(0, status);
        // Taken after the save, which does use the server, so only requests made while opening the
        // file would change it.
        size_t logged = Nginx_Log(&server).size();
        // The form is not given when opening, so the tool has to find it out for itself.
        std::string out = CommandOutput(tool + " --open-saved " + file + " 2>/dev/null", &status);
        EXPECT_EQ(0, status);
        EXPECT_EQ("served " + url + " " + std::to_string(kPage.size()) + "\n", out);
        EXPECT_EQ(logged, Nginx_Log(&server).size());
        remove(file.c_str());
    }
}

}  // namespace
