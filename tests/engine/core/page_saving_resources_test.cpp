// Stored-page resources: a saved set served as the parts of a resource
// object, a set still being read from a file, and restored https copies.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/page_saving.h"
#include "engine/markup/web_archive.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"
#include "engine/net/resource_object.h"
#include "support/engine_nginx.h"
#include "support/http_fetch.h"
#include "support/saved_page_view.h"

namespace {

// Copies the bytes into a new heap handle, which the caller then owns. The block has to be locked
// while it is written and is unlocked again before it is handed on.
HeapHandle Block(const std::string &bytes)
{
    HeapHandle block = Heap_AllocHandle((int64_t)bytes.size(), 0);
    Mem_Copy(Heap_Lock(block), bytes.data(), (int32_t)bytes.size());
    Heap_Unlock(block);
    return block;
}

// One row of a set to build. The headers, data and certificates are std::string because stored
// bytes may contain zeros; an empty certificates string means the entry has no chain.
struct EntryText {
    const char *url;
    const char *type;
    std::string headers;
    std::string data;
    std::string certificates;
};

// Row 0 is the document and row 1 its image. The 16 is passed explicitly because the chain's
// prefix holds zero bytes, at which a plain char pointer would stop. Its length field 0x11 is 17,
// the size of "CHAIN OF THE BANK", so the whole image is 33 bytes; changing the text means
// changing that field too.
const EntryText kPage[] = {
    {"https://bank.example/page.html", "text/html", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n",
     // The image of a one-certificate chain: count, flags with the image
     // marker, verification flags, length, the bytes.
     "<p>saved</p>", std::string("\x01\0\0\0" "\x01\x01\xF0\xF0" "\0\0\0\0" "\x11\0\0\0", 16) + "CHAIN OF THE BANK"},
    {"https://bank.example/a.png", "image/png", "Content-Type: image/png\r\n\r\n",
     std::string("\x89PNG\r\n\x1a\n", 8) + "image", ""},
};

class StoredPageTest : public NginxEngineTest {
protected:
    BrowserWindow *window = nullptr;
    // Made ready by SetUp and released by TearDown, so a test that frees part of an entry must
    // also clear the pointer to it.
    SavedPageSet set;

    static void SetUpTestSuite() { StartServer({}); }
    void SetUp() override
    {
        NginxEngineTest::SetUp();
        window = OpenWindow();
        ASSERT_NE(nullptr, window);
        PageStore_Init(&set, &ctx.saved_page_callbacks);
    }
    void TearDown() override
    {
        PageStore_Free(&set);
        CloseWindow(window);
        NginxEngineTest::TearDown();
    }
    // Fills the set as a reader would (it owns every entry's parts).
    void Fill(const EntryText *rows, int32_t count)
    {
        set.entries = (SavedPageEntry *)Heap_Alloc(count * (int64_t)sizeof(SavedPageEntry));
        set.entry_count = count;
        set.owns_data = 1;
        for (int32_t i = 0; i < count; i++) {
            SavedPageEntry *e = &set.entries[i];
            // The entry comes from raw heap memory, so it is set up before any field is assigned.
            // A row without a chain never writes the certificate fields below and keeps what this
            // call left there.
            PageStore_SetEntry(e, 0, 1);
            const EntryText &row = rows[i];
            e->url = Atom_Intern(row.url, (int32_t)strlen(row.url), 0);
            e->url_length = (int32_t)strlen(row.url);
            e->type = MediaTypes_Lookup(&ctx.media_types, row.type, (int32_t)strlen(row.type), MEDIA_BY_NAME);
            e->headers = HStr_Create(row.headers.data(), (int32_t)row.headers.size());
            e->header_length = (int32_t)row.headers.size();
            e->owns_headers = 1;
            e->data = Block(row.data);
            e->data_length = (int32_t)row.data.size();
            e->size_hint = e->data_length;
            if (!row.certificates.empty()) {
                e->certificates = Block(row.certificates);
                e->cert_length = (int32_t)row.certificates.size();
            }
        }
    }
    // Asks the resource directly for one of its parts, without going through the loader's submit.
    // No base URL is given, so the URL must be absolute. The code receives the first failure or
    // the result of the open, and the handle stays null unless the open fills it in. The request
    // is released on both paths.
    LoadHandle *Open(ResourceObject resource, const char *url, int *code)
    {
        LoadRequest request;
        LoadHandle *handle = nullptr;
        *code = Loader_CreateRequestFromText(&request, &ctx.loader, 0, METHOD_GET, nullptr, nullptr, url,
                                             (int32_t)strlen(url), CHARSET_UTF8, nullptr);
        if (*code == 0)
            *code = Resource_OpenPart(resource, &request, 0, &handle);
        Loader_ReleaseRequest(&request);
        return handle;
    }
    // Drives the engine until the condition holds, giving default answers to the requests it
    // raises. Callers must check the result, since a wait that gives up leaves the condition
    // false.
    bool Run(const std::function<bool()> &done)
    {
        return EngineContext_RunUntil(&ctx, [&](EngineRequest *r) { EngineContext_AnswerDefault(&ctx, r); }, done,
                                      20000);
    }
};

// Builds a resource from a set that is already complete, so a part it holds is finished as soon as
// it is opened and the engine never has to run.
TEST_F(StoredPageTest, ShownSetServesItsEntriesAndRefusesTheRest)
{
    Fill(kPage, 2);
    ResourceObject resource = StoredPage_Create(&ctx.stored_pages, STORED_PAGE_SHOWN, &set, nullptr);
    ASSERT_NE(nullptr, resource);
    int code = -1;
    LoadHandle *image = Open(resource, "https://bank.example/a.png", &code);
    ASSERT_EQ(0, code);
    EXPECT_TRUE(LoadHandle_IsComplete(image));
    EXPECT_EQ(kPage[1].data, LoadBody(image));
    struct Refused { const char *url; };
    // The second address carries its own content, yet it is refused like the missing one: the
    // resource answers from its entries alone.
    for (const char *url : {"https://bank.example/missing.png", "data:image/png;base64,iVBORw0KGgo="}) {
        LoadHandle *none = Open(resource, url, &code);
        EXPECT_EQ(-5, code) << url;
        EXPECT_EQ(nullptr, none) << url;
    }
    LoadHandle_Release(image);
    Resource_Release(resource);
    // The set is the caller's: destroying the resource leaves it whole.
    ASSERT_EQ(2, set.entry_count);
    EXPECT_STREQ(kPage[0].url, Atom_Text(set.entries[0].url));
    EXPECT_STREQ(kPage[1].url, Atom_Text(set.entries[1].url));
}

// A restored https copy keeps its stored chain readable but gives no
// security information, and is marked for an opaque origin.
TEST_F(StoredPageTest, RestoredSecureCopyGivesNoSecurityInformation)
{
    Fill(kPage, 2);
    ResourceObject resource = StoredPage_Create(&ctx.stored_pages, STORED_PAGE_SHOWN, &set, nullptr);
    ASSERT_NE(nullptr, resource);
    LoadHandle *document = nullptr;
    // A null request opens the page's own document, which is entry 0 of the set.
    ASSERT_EQ(0, Resource_OpenPart(resource, nullptr, 0, &document));
    // The document load is used further down, so it must outlive the test's own reference to the
    // resource.
    Resource_Release(resource);
    EXPECT_EQ(kPage[0].data, LoadBody(document));
    // The status agrees with the line at the head of the row's stored headers.
    EXPECT_EQ(200, document->job->status);
    EXPECT_EQ(MediaTypes_Lookup(&ctx.media_types, "text/html", 9, MEDIA_BY_NAME), LoadHandle_GetContentType(document));
    EXPECT_EQ(nullptr, LoadHandle_GetSecurityInfo(document));
    EXPECT_EQ(1, LoadHandle_IsSavedCopy(document));
    // The chain is read straight from the stream, because the security information checked above
    // is null for a saved copy even though a chain is present.
    CertList *chain = document->job->stream->certificates;
    ASSERT_NE(nullptr, chain) << "the stored chain stays with the copy";
    // Serialising the parsed list again must give back the same 33 bytes that were stored. The
    // handle it returns belongs to the test.
    HeapHandle serialised = CertList_Serialize(chain);
    EXPECT_EQ(kPage[0].certificates, BlockBytes(serialised, CertList_DataSize(chain)));
    Heap_FreeHandleAndBlock(serialised);
    LoadHandle_Release(document);
}

// A set read with headers only keeps lengths without data: its restored
// loads hold no bytes rather than bytes they do not have.
TEST_F(StoredPageTest, HeadersOnlyEntryClaimsNoBytes)
{
    Fill(kPage, 1);
    // Only the bytes go: data_length and size_hint still say 12, the size of "<p>saved</p>". The
    // pointer is cleared so that PageStore_Free does not release the handle a second time.
    Heap_FreeHandleAndBlock(set.entries[0].data);
    set.entries[0].data = nullptr;
    ResourceObject resource = StoredPage_Create(&ctx.stored_pages, STORED_PAGE_SHOWN, &set, nullptr);
    ASSERT_NE(nullptr, resource);
    LoadHandle *document = nullptr;
    ASSERT_EQ(0, Resource_OpenPart(resource, nullptr, 0, &document));
    Resource_Release(resource);
    EXPECT_TRUE(LoadHandle_IsComplete(document));
    // Both lengths must follow the missing data and not the 12 still recorded in the entry.
    EXPECT_EQ(0, LoadHandle_GetReceivedLength(document));
    EXPECT_EQ(0, LoadHandle_GetContentLength(document));
    LoadHandle_Release(document);
}

TEST_F(StoredPageTest, ShowingRefusesEmptySetsAndWmlDocuments)
{
    EXPECT_EQ(-1, PageStore_ShowInFrame(&set, window)) << "no entries";
    EntryText wml[] = {{"http://wap.example/deck.wml", "text/vnd.wap.wml", "", "<wml/>", ""}};
    Fill(wml, 1);
    // Makes sure the type really falls in the WML class, so that the refusal below is due to the
    // document's kind. The set now has an entry, which rules out the first reason for -1.
    ASSERT_TRUE(MediaTypes_HasClass(&ctx.media_types, set.entries[0].type, MEDIA_CLASS_WML));
    EXPECT_EQ(-1, PageStore_ShowInFrame(&set, window));
    EXPECT_EQ(nullptr, window->top_frame->current_load);
}

// A stored page read from a file a few bytes at a time: an image asked for
// before its part was read waits, and receives the part through its job.
struct SlowFile {
    std::string path;
    uint32_t format = PAGE_STORE_STREAM;
    FILE *file = nullptr;
    std::string pending;     // read from the file, not taken by the set yet
    // Set only by a read that returns no bytes. A 40-byte file gives 16, 16 and 8, and the fourth
    // read sets it.
    bool at_end = false;
    int reads = 0;
    int closes = 0;
};

// An empty path makes the feeder refuse the page, which the end of the slow reading test relies
// on.
int slow_check(void *page) { return ((SlowFile *)page)->path.size() > 0; }
int slow_open(void *page, SavedPageSet *)
{
    SlowFile *slow = (SlowFile *)page;
    slow->file = fopen(slow->path.c_str(), "rb");
    return slow->file ? 0 : -1;
}
// Takes at most 16 more bytes from the file and offers everything pending to the set. A return of
// -2 asks to be called again, 0 says the set has ended, and other negative values are failures.
int slow_read(void *page, SavedPageSet *set)
{
    SlowFile *slow = (SlowFile *)page;
    slow->reads++;
    if (!slow->at_end) {
        char bytes[16];
        size_t n = fread(bytes, 1, sizeof bytes, slow->file);
        slow->pending.append(bytes, n);
        slow->at_end = n == 0;
    }
    if (slow->pending.empty() && !slow->at_end)
        return -2;
    // Bytes the set did not take last time are still at the front, so one offer can exceed 16
    // bytes. After the end of the file the offer may be empty, which lets the reader finish.
    int64_t r = PageStore_ReadChunk(set, slow->format, slow->pending.data(), (int64_t)slow->pending.size());
    // Progress returns -2 even at the end of the file, so that the remaining bytes are offered
    // again.
    if (r > 0) {
        slow->pending.erase(0, (size_t)r);
        return -2;
    }
    // The set wants more bytes than are pending. That is normal while the file lasts, but once it
    // has ended the page is cut short and the read fails.
    if (r == -2)
        return slow->at_end ? -1 : -2;
    return (int)r;
}
// The file may be null if opening failed, and it is cleared so that it is closed only once. Every
// call is counted, which lets the test notice a second close.
void slow_close(void *page, SavedPageSet *)
{
    SlowFile *slow = (SlowFile *)page;
    if (slow->file)
        fclose(slow->file);
    slow->file = nullptr;
    slow->closes++;
}
// The engine calls these with the page pointer given to Engine_OpenStoredPage, here a SlowFile.
const StoredPageFeeder kSlowFeeder = {slow_check, slow_open, slow_read, slow_close};

TEST_F(StoredPageTest, SetReadSlowlyServesAnImageAskedForEarlyThroughTheSameJob)
{
    // The image is 308 bytes, 8 and 300, so it needs about twenty reads of 16 bytes and cannot
    // arrive in a single one.
    EntryText page[] = {
        {"http://saved.example/page.html", "text/html", "Content-Type: text/html\r\n\r\n", "<p>kept</p>", ""},
        {"http://saved.example/a.png", "image/png", "Content-Type: image/png\r\n\r\n",
         std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, 'x'), ""},
    };
    Fill(page, 2);
    for (uint32_t format : {PAGE_STORE_STREAM, PAGE_STORE_ARCHIVE}) {
        SCOPED_TRACE(format == PAGE_STORE_STREAM ? "stream" : "web archive");
        std::string stored;
        char buffer[4096];
        // The same set is written once for each format, so the writer has to start from the
        // beginning again after it has reported the end.
        for (int64_t n; (n = PageStore_WriteChunk(&set, format, buffer, sizeof buffer)) > 0;)
            stored.append(buffer, n);
        // The feeder works on this object through a bare pointer, so the window is stopped before
        // the loop body ends.
        SlowFile slow;
        slow.format = format;
        slow.path = ::testing::TempDir() + "stored_page_" + std::to_string(getpid()) + ".saved";
        FILE *file = fopen(slow.path.c_str(), "wb");
        ASSERT_NE(nullptr, file);
        fwrite(stored.data(), 1, stored.size(), file);
        fclose(file);

        ctx.stored_page = &kSlowFeeder;
        ASSERT_EQ(1, Engine_OpenStoredPage(&ctx, window, &slow));
        LoadHandle *root = window->top_frame->current_load;
        ASSERT_NE(nullptr, root);
        ASSERT_NE(nullptr, root->resource_object);
        int code = -1;
        // Asked for before the engine is run again, while the image's part is still unread.
        LoadHandle *image = Open(root->resource_object, page[1].url, &code);
        ASSERT_EQ(0, code);
        // Kept for comparison: the part must arrive in the job the caller already holds, not in a
        // replacement.
        LoadJob *waiting = image->job;
        EXPECT_FALSE(LoadHandle_IsComplete(image)) << "asked for before its part was read";
        ASSERT_TRUE(Run([&] { return LoadHandle_IsComplete(image) && window->top_frame->document_load; }));
        EXPECT_EQ(waiting, image->job) << "the same job took the part over";
        EXPECT_EQ(page[1].data, LoadBody(image));
        EXPECT_EQ(page[0].data, LoadBody(window->top_frame->document_load));
        // With 800 stored bytes the bound is 800 / 16 - 1 = 49, so at least 50 reads are required.
        EXPECT_GT(slow.reads, (int)(stored.size() / 16) - 1) << "the file was read in pieces";
        // A request for an address the page does not hold: the set is read
        // to its end, the request refused, and the set and its file let go.
        LoadHandle *missing = Open(root->resource_object, "http://saved.example/missing.png", &code);
        EXPECT_EQ(-5, code);
        EXPECT_EQ(nullptr, missing);
        EXPECT_EQ(1, slow.closes) << "the feeder is closed once the set has ended";
        LoadHandle_Release(image);
        Engine_StopWindow(&ctx, window);
        remove(slow.path.c_str());
    }
    // No feeder, or one that refuses the page: nothing is opened.
    SlowFile none;
    ctx.stored_page = nullptr;
    EXPECT_EQ(0, Engine_OpenStoredPage(&ctx, window, &none));
    ctx.stored_page = &kSlowFeeder;
    EXPECT_EQ(0, Engine_OpenStoredPage(&ctx, window, &none));
    ctx.stored_page = nullptr;
}

}  // namespace
