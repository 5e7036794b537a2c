// Tests of load requests and handles: requests from URLs and text, the
// fragment kept escaped and given back, extra headers and the ones refused,
// holders that stop and release a shared job, content types, references
// that consume data, memory resources (with every unlocked block moving),
// response headers and file names reduced to base names.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/atoms.h"
#include "engine/base/charset.h"
#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "engine/net/url.h"
#include "support/test_host.h"

namespace {

// A scheme handler that counts what the loader tells it.
struct FakeHandler {
    // Attach gives a job the address of this table and, as the instance, the address of the whole
    // struct, which is why the callbacks can cast the instance back and count.
    SchemeHandlerOps ops;
    // The counts are never reset within a test, so a test that runs two loads sees totals over
    // both.
    int cancels = 0, frees = 0, notices = 0;
};

void fake_cancel(void *instance) { static_cast<FakeHandler *>(instance)->cancels++; }
// Nothing is freed here, because the instance is a member of the fixture and outlives the jobs;
// the count alone shows that the job let go of it.
void fake_free(void *instance, LoadJob *) { static_cast<FakeHandler *>(instance)->frees++; }
// Final notices are left out, so the count covers just the notices sent with final equal to 0.
void fake_notice(void *instance, int final)
{
    if (!final)
        static_cast<FakeHandler *>(instance)->notices++;
}

std::string Text(HandleString string)
{
    if (!string)
        return "<none>";
    // The bytes are copied while the block is locked, because an unlocked block may move and leave
    // the pointer stale.
    std::string out((const char *)Heap_Lock(string));
    Heap_Unlock(string);
    return out;
}

std::string AtomString(Atom atom) { return atom ? std::string(Atom_Text(atom), Atom_Length(atom)) : "<none>"; }

// Reads the record straight through the atom's block, so the atom must not be null. The count is
// copied out in the same expression, before an allocation could move the block.
int32_t Refs(Atom atom) { return static_cast<const AtomRecord *>(atom->block)->count; }

std::string Data(const LoadHandle *handle)
{
    HeapHandle data = LoadHandle_GetData(handle);
    if (!data)
        return "";
    // The data carries no terminator of its own to rely on, so the length comes from the handle.
    // After a consume that length has shrunk with the data, and the two still match.
    std::string out((const char *)Heap_Lock(data), LoadHandle_GetReceivedLength(handle));
    Heap_Unlock(data);
    return out;
}

class LoadRequestTest : public EngineTest {
protected:
    IdTree tree{};
    MediaTypeRegistry types{};
    ResourceLoader loader{};
    FakeHandler fake;
    // Free pages once setup is done; TearDown compares against it to find memory that a test left
    // behind.
    int32_t free_pages = 0;
    // Holds one entry for each reference taken by Url. The same text interned twice appears twice,
    // and TearDown gives back one reference per entry.
    std::vector<Atom> atoms;

    // The order follows the pointers: the registry is given the tree, and the loader is given the
    // registry.
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(1, IdTree_Init(&tree));
        ASSERT_EQ(1, MediaTypes_Init(&types, &tree));
        ASSERT_EQ(1, Loader_Init(&loader, nullptr, nullptr, &types, nullptr));
        fake.ops = SchemeHandlerOps{};
        fake.ops.free = fake_free;
        fake.ops.cancel = fake_cancel;
        fake.ops.data_notice = fake_notice;
        // Taken last, so that what the tree, the registry and the loader allocate in their own
        // setup does not count as a leak.
        free_pages = HeapMainArena.free_pages;
    }
    void TearDown() override
    {
        // The atoms have to go before the page count is compared, since their references still
        // hold memory from the same heap.
        for (Atom atom : atoms)
            Atom_AddRef(atom, -1);
        // Everything a test made is released by now.
        EXPECT_EQ(free_pages, HeapMainArena.free_pages);
        EXPECT_EQ(1, Heap_Check());
        // These come after the page comparison because the baseline was taken with the loader and
        // registry alive. They are torn down in the reverse of their setup order.
        Loader_Term(&loader);
        MediaTypes_Term(&types);
        // The tree's storage is released by hand: first the handles listed in the table, then the
        // table that lists them.
        HandleArray_FreeAll(&tree.pages);
        Heap_Free(tree.pages.table);
        EngineTest::TearDown();
    }
    // The returned atom is borrowed: the fixture owns the reference and drops it in TearDown, so a
    // test must not release it. This reference is the 1 that remains in the Refs checks.
    Atom Url(const char *text)
    {
        Atom atom = Atom_Intern(text, (int32_t)strlen(text), 0);
        atoms.push_back(atom);
        return atom;
    }
    // The caller owns the handle and must release it. A failed creation is reported with EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    LoadHandle *Memory(int32_t type = MEDIA_TEXT_HTML, const char *url = "about:blank")
    {
        LoadHandle *handle = nullptr;
        EXPECT_EQ(0, Loader_CreateMemoryResource(&loader, Url(url), type, -2, 0, &handle));
        return handle;
    }
    // From here on the job's cancel, free and data notices are counted in fake. A test that
    // expects counts has to call this before it stops, consumes or releases.
    void Attach(LoadJob *job)
    {
        job->handler = &fake.ops;
        job->instance = &fake;
    }
    // The size is passed explicitly, so zero bytes inside the data are written like any others.
    int Write(LoadHandle *handle, const std::string &bytes)
    {
        return LoadHandle_WriteData(handle, bytes.data(), (int32_t)bytes.size());
    }
};

// ---- Requests --------------------------------------------------------------------

TEST_F(LoadRequestTest, RequestSplitsTheFragmentAndHandleRestoresIt)
{
    Atom url = Url("http://Example.com:8080/dir/page?q=1#sec%20two");
    Atom referrer = Url("http://example.com/");
    // The loader bars cookies but not the referrer, while the request below asks for the reverse.
    // The flags check can then show which side wins.
    loader.flags |= LOADER_NO_COOKIES;
    LoadRequest request;
    ASSERT_EQ(0, Loader_CreateRequest(&request, &loader, REQUEST_NO_REFERER | CACHE_MODE_PREFER,
                                      METHOD_GET, referrer, url, CHARSET_UTF8, nullptr));
    EXPECT_EQ("http://Example.com:8080/dir/page?q=1", AtomString(request.url));
    EXPECT_EQ("#sec%20two", Text(request.fragment));
    EXPECT_EQ(SCHEME_HTTP, request.scheme_id);
    EXPECT_EQ(REQUEST_NO_COOKIE | CACHE_MODE_PREFER, request.flags);  // loader flags decide both
    // One reference belongs to the fixture and one to the request.
    EXPECT_EQ(2, Refs(referrer));
    struct Part {
        int index;
        const char *text;
    } parts[] = {{0, "http:"}, {3, "Example.com"}, {4, "8080"}, {6, "/dir/page"}, {7, "?q=1"},
                 {8, "#sec%20two"}};
    // The spans count from the start of the URL as given, fragment included. Here "#sec%20two"
    // begins at offset 36, which is exactly where the shorter request.url ends, so looking it up
    // there would find nothing.
    std::string whole = AtomString(url);
    for (const Part &p : parts) {
        const UrlSpan &span = request.components[p.index];
        EXPECT_EQ(p.text, whole.substr(span.offset, span.length)) << p.index;
    }

    LoadHandle *handle = LoadHandle_Create(&loader, &request);
    ASSERT_TRUE(handle);
    LoadJob *job = LoadJob_Create(&loader, &request);
    ASSERT_TRUE(job);
    // The handle takes over the job. No LoadJob_Release follows in this test; releasing the handle
    // at the end lets the job go too.
    LoadHandle_AttachJob(handle, job);
    EXPECT_EQ("#sec%20two", Text(handle->fragment));
    // The handle keeps the escaped form, and this call returns a separate unescaped string that
    // the caller must free.
    HandleString fragment = LoadHandle_GetFragment(handle);
    EXPECT_EQ("#sec two", Text(fragment));
    Heap_FreeHandleAndBlock(fragment);
    // Starts at a value that is not expected back, so the check below proves the call wrote the
    // charset.
    int32_t charset = -9;
    // The result comes with a reference for the caller, dropped after the checks.
    Atom with = LoadHandle_GetUrlWithFragment(handle, &charset);
    EXPECT_EQ("http://Example.com:8080/dir/page?q=1#sec two", AtomString(with));
    EXPECT_EQ(CHARSET_UTF8, charset);
    Atom_AddRef(with, -1);

    // A fragment in a single-byte charset is stored escaped in it.
    ASSERT_EQ(1, LoadHandle_SetFragment(handle, "#caf\xe9", 5, CHARSET_ISO_8859_1));
    // The byte E9 must not appear raw in the stored form, only as a percent escape. Reading it
    // back with GetFragment gives the original single byte again.
    std::string stored = Text(handle->fragment);
    EXPECT_EQ(std::string::npos, stored.find('\xe9'));
    EXPECT_NE(std::string::npos, stored.find('%'));
    fragment = LoadHandle_GetFragment(handle);
    EXPECT_EQ("#caf\xe9", Text(fragment));
    Heap_FreeHandleAndBlock(fragment);
    // A null text clears the fragment and still reports success.
    ASSERT_EQ(1, LoadHandle_SetFragment(handle, nullptr, 0, CHARSET_UTF8));
    // Even when the result is the job's own atom, it carries a new reference that has to be
    // dropped. The charset pointer may be null.
    with = LoadHandle_GetUrlWithFragment(handle, nullptr);
    EXPECT_EQ(job->url, with);   // no fragment: the same atom
    Atom_AddRef(with, -1);

    LoadHandle_Release(handle);
    Loader_ReleaseRequest(&request);
    // Handle, job and request are all gone, so the count is back to the fixture's single
    // reference.
    EXPECT_EQ(1, Refs(referrer));
}

TEST_F(LoadRequestTest, RequestFromTextAndFromHandle)
{
    LoadRequest request;
    // The base path /a/b loses its last segment and becomes /a/, then ".." steps up to /, which
    // gives /c. The query stays in the URL and the fragment is split off. The 12 is the byte
    // length of the text.
    ASSERT_EQ(0, Loader_CreateRequestFromText(&request, &loader, 0, METHOD_POST, nullptr,
                                              Url("http://example.com/a/b"), "../c?x=1#top", 12,
                                              CHARSET_UTF8, nullptr));
    EXPECT_EQ("http://example.com/c?x=1", AtomString(request.url));
    EXPECT_EQ("#top", Text(request.fragment));
    EXPECT_EQ(METHOD_POST, request.method);
    EXPECT_EQ(CHARSET_UTF8, request.url_charset);
    Loader_ReleaseRequest(&request);

    // A text in another Unicode form resolves with UTF-8 as the document charset.
    std::string utf16;   // "../d?y=2#top" in UTF-16LE
    // ASCII characters become the character followed by a zero byte, low byte first. The 12
    // characters make 24 bytes, and the length passed below is counted in bytes.
    for (char ch : std::string("../d?y=2#top"))
        utf16 += std::string(1, ch) + '\0';
    ASSERT_EQ(0, Loader_CreateRequestFromText(&request, &loader, 0, METHOD_GET, nullptr,
                                              Url("http://example.com/a/b"), utf16.data(),
                                              (int32_t)utf16.size(), CHARSET_UTF16LE, nullptr));
    EXPECT_EQ("http://example.com/d?y=2", AtomString(request.url));
    EXPECT_EQ("#top", Text(request.fragment));
    EXPECT_EQ(CHARSET_UTF8, request.url_charset);
    Loader_ReleaseRequest(&request);

    // A relative text without a base URL has nothing to resolve against and is refused.
    EXPECT_EQ(ST_INVALID, Loader_CreateRequestFromText(&request, &loader, 0, METHOD_GET, nullptr,
                                                       nullptr, "relative", 8, CHARSET_UTF8,
                                                       nullptr));
    // Release is also called after a failed creation, which must leave the request in a state that
    // allows it.
    Loader_ReleaseRequest(&request);

    // Repeating the fetch behind a handle: its job's URL, the handle as parent.
    LoadHandle *handle = Memory(MEDIA_TEXT_HTML, "http://example.com/doc");
    ASSERT_EQ(1, LoadHandle_SetFragment(handle, "#x y", 4, CHARSET_UTF8));
    // The flags come from the argument and not from the handle, whose own cache mode as a memory
    // resource is CACHE_MODE_BYPASS.
    ASSERT_EQ(0, Loader_CreateRequestFrom(&request, CACHE_MODE_REVALIDATE, handle));
    EXPECT_EQ("http://example.com/doc", AtomString(request.url));
    EXPECT_EQ("#x%20y", Text(request.fragment));
    EXPECT_EQ(CACHE_MODE_REVALIDATE, request.flags);
    ASSERT_TRUE(request.parent);
    // The parent counts as a holder of its own on the same job, so the holders go from 1 to 2 and
    // back to 1 when the request is released. Until then the job cannot go away under the request.
    EXPECT_EQ(handle->job, request.parent->job);
    EXPECT_EQ(2, handle->job->holders);
    Loader_ReleaseRequest(&request);
    EXPECT_EQ(1, handle->job->holders);
    LoadHandle_Release(handle);
}

TEST_F(LoadRequestTest, QueryAppendedForFormSubmission)
{
    LoadRequest request;
    ASSERT_EQ(0, Loader_CreateRequest(&request, &loader, 0, METHOD_GET, nullptr,
                                      Url("http://h/p?a=1"), CHARSET_UTF8, nullptr));
    // The last argument chooses the mode: 1 appends with "&", so ?a=1 becomes ?a=1&b=2, while 0
    // drops the whole query, so the next call leaves just ?c=3.
    ASSERT_EQ(1, Loader_SetRequestUrl(&request, "b=2", 3, 1));
    EXPECT_EQ("http://h/p?a=1&b=2", AtomString(request.url));
    ASSERT_EQ(1, Loader_SetRequestUrl(&request, "c=3", 3, 0));
    EXPECT_EQ("http://h/p?c=3", AtomString(request.url));
    EXPECT_EQ(8, request.components[URL_PATH].offset);   // places of the URL given at creation
    Loader_ReleaseRequest(&request);
}

// ---- Extra headers ---------------------------------------------------------------

TEST_F(LoadRequestTest, ExtraHeadersAndRefusals)
{
    LoadRequest request;
    ASSERT_EQ(0, Loader_CreateRequest(&request, &loader, 0, METHOD_GET, nullptr, Url("http://h/"),
                                      CHARSET_UTF8, nullptr));
    // Headers can be named by table index or by text; both forms append to the same string in call
    // order.
    EXPECT_EQ(1, Loader_AddRequestHeader(&request, HEADER_REFERER, "http://r/", 9));
    EXPECT_EQ(1, Loader_AddRequestHeader(&request, "X-Test", 6, "v", 1));
    EXPECT_EQ(1, Loader_AddRequestHeader(&request, "X-Colon:", 8, "w", 1));
    // Blanks, tabs and a CR around the name are trimmed, and a tab inside the value is kept. The
    // colon is optional in a name, as the call before shows.
    EXPECT_EQ(1, Loader_AddRequestHeader(&request, " \tX-Pad \r", 9, "a\tb", 3));
    EXPECT_EQ(1, Loader_AddRequestHeader(&request, "X-Empty", 7, nullptr, 0));
    EXPECT_EQ(1, Loader_AddRequestHeader(&request, "X-Skip", 6, nullptr, 5));   // nothing happens
    // Each line ends in CR LF, the last one included, so further headers can be appended directly.
    const std::string expected =
        "Referer: http://r/\r\nX-Test: v\r\nX-Colon: w\r\nX-Pad: a\tb\r\nX-Empty: \r\n";
    EXPECT_EQ(expected, Text(request.extra_headers));

    struct Refused {
        // Held as std::string rather than a C string, so that a value with an embedded NUL keeps
        // its full length.
        std::string name;
        std::string value;
    } refused[] = {
        {"X-A", "a\r\nInjected: 1"}, {"X-A", "a\nb"},      {"X-A", "a\rb"},
        {"X-A", std::string("a\0b", 3)},                   {"Bad Name", "v"},
        {"X:Y", "v"},                {"", "v"},            {":", "v"},
        {"X-A\r\nB", "v"},           {"(x)", "v"},         {"X-\xc3\xa4", "v"},
        {"X-A:\r\n", "v\r\n"},       {"Se\x7ft", "v"},
    };
    // A CR, LF or NUL would break the header block's line structure: "a\r\nInjected: 1" would turn
    // one value into two headers. Names must be non-empty tokens, which rules out blanks, inner
    // colons, brackets, control characters and bytes above ASCII.
    for (const Refused &r : refused)
        EXPECT_EQ(0, Loader_AddRequestHeader(&request, r.name.data(), (int32_t)r.name.size(),
                                             r.value.data(), (int32_t)r.value.size()))
            << r.name;
    // Valid indexes run from 0 to HEADER_NAME_COUNT - 1, so both neighbours of that range are
    // refused.
    EXPECT_EQ(0, Loader_AddRequestHeader(&request, HEADER_NAME_COUNT, "v", 1));
    EXPECT_EQ(0, Loader_AddRequestHeader(&request, -1, "v", 1));
    EXPECT_EQ(0, Loader_AddRequestHeader(&request, HEADER_COOKIE, "a=1\r\nX: y", 10));
    EXPECT_EQ(0, Loader_AddRequestHeader(&request, "X-A", -1, "v", 1));
    // A refusal must leave the string exactly as it was, with no half-written line.
    EXPECT_EQ(expected, Text(request.extra_headers));

    // The stream's own framing and connection headers, by name in any case
    // (with or without the colon) and by index.
    struct Framing {
        const char *name;
        int32_t index;
    } framing[] = {
        {"Content-Length", HEADER_CONTENT_LENGTH}, {"transfer-encoding:", HEADER_TRANSFER_ENCODING},
        {" HOST ", HEADER_HOST},                   {"Connection", HEADER_CONNECTION},
        {"Keep-Alive", HEADER_KEEP_ALIVE},         {"Proxy-Connection", HEADER_PROXY_CONNECTION},
        {"te", HEADER_TE},                         {"Trailer", HEADER_TRAILER},
        {"UPGRADE:", HEADER_UPGRADE},
    };
    for (const Framing &f : framing) {
        EXPECT_EQ(ST_INVALID,
                  Loader_AddRequestHeader(&request, f.name, (int32_t)strlen(f.name), "3", 1))
            << f.name;
        // Both forms have to refuse, or the index form would let through what the name form bars.
        // ST_INVALID sets these apart from malformed headers, which give 0.
        EXPECT_EQ(ST_INVALID, Loader_AddRequestHeader(&request, f.index, "3", 1)) << f.name;
    }
    EXPECT_EQ(expected, Text(request.extra_headers));

    // Submission moves the headers into the job.
    LoadJob *job = LoadJob_Create(&loader, &request);
    ASSERT_TRUE(job);
    // The request's field is cleared by the move, so releasing the request later does not free a
    // string that now belongs to the job.
    EXPECT_FALSE(request.extra_headers);
    EXPECT_EQ(expected, Text(job->extra_headers));
    // This job was never attached to a handle, so the test has to release it directly.
    LoadJob_Release(job, 0);
    Loader_ReleaseRequest(&request);
}

// Runs without the fixture, as the lookups are made with no heap or loader set up.
TEST(HeaderNamesTest, TableOrderAndLookup)
{
    int32_t length = 0;
    // Names are stored with their colon, and the length counts it: seven letters and the colon
    // make 8.
    EXPECT_STREQ("Referer:", HeaderNames_Name(HEADER_REFERER, &length));
    EXPECT_EQ(8, length);
    EXPECT_STREQ("Cache-Control:", HeaderNames_Name(0, nullptr));
    // Row 53 is the last one; 54 is the first index past the end and gives null.
    EXPECT_STREQ("Last-Modified:", HeaderNames_Name(53, nullptr));
    EXPECT_FALSE(HeaderNames_Name(54, nullptr));
    // Every row must be found under its own index, with the colon and without it. Two rows with
    // the same name would fail here, since the lookup could return just one of them.
    for (int32_t i = 0; i < HEADER_NAME_COUNT; i++) {
        const char *name = HeaderNames_Name(i, &length);
        EXPECT_EQ(i, HeaderNames_Find(name, length)) << name;
        EXPECT_EQ(i, HeaderNames_Find(name, length - 1)) << name;
        // Classes are contiguous ranges of rows: 0 to 10, 11 to 30, 31 to 42, and the rest. Row 30
        // is class 1 and row 31 is class 2, so inserting a row shifts these limits and the index
        // constants with them.
        int expected_class = i <= 10 ? 0 : i <= 30 ? 1 : i <= 42 ? 2 : 3;
        EXPECT_EQ(expected_class, HeaderNames_Row(i)->header_class) << name;
    }
    EXPECT_EQ(HEADER_CONTENT_TYPE, HeaderNames_Find("content-TYPE", 12));
    // A prefix of a name is not a match.
    EXPECT_EQ(-1, HeaderNames_Find("Content-Typ", 11));
    EXPECT_EQ(-1, HeaderNames_Find("", 0));
}

// ---- Holders ---------------------------------------------------------------------

TEST_F(LoadRequestTest, CloneOfStoppedHandleDoesNotStopTwice)
{
    LoadHandle *first = Memory();
    LoadJob *job = first->job;
    Attach(job);
    LoadHandle *second = LoadHandle_Clone(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(2, job->holders);

    LoadHandle_Stop(first);
    // One of two holders has stopped, which is not enough to cancel: the job goes on while
    // stopped_holders is below holders.
    EXPECT_EQ(1, job->stopped_holders);
    EXPECT_EQ(0u, job->flags & JOB_CANCELLED);
    LoadHandle *third = LoadHandle_Clone(first);   // counts as stopped too
    ASSERT_TRUE(third);
    EXPECT_EQ(HANDLE_STOPPED, third->state);
    EXPECT_EQ(3, job->holders);
    EXPECT_EQ(2, job->stopped_holders);
    LoadHandle_Stop(third);                        // already stopped: nothing
    EXPECT_EQ(2, job->stopped_holders);
    // Releasing a stopped handle lowers both counts, here from 3 and 2 to 2 and 1. If
    // stopped_holders stayed behind, it would catch up with holders and make the job look stopped
    // while second is still running.
    LoadHandle_Release(third);
    EXPECT_EQ(2, job->holders);
    EXPECT_EQ(1, job->stopped_holders);
    LoadHandle_Release(first);
    EXPECT_EQ(1, job->holders);
    EXPECT_EQ(0, job->stopped_holders);
    EXPECT_EQ(0, fake.cancels);                    // the running holder kept the job alive

    // The last holder stopping cancels the job; releasing it frees the instance.
    LoadHandle_Stop(second);
    EXPECT_EQ(1, fake.cancels);
    EXPECT_EQ(JOB_DONE | JOB_CANCELLED, job->flags & (JOB_DONE | JOB_CANCELLED));
    // The job was already cancelled by the stop, so this release does not cancel again. It frees
    // the job, and the job pointer must not be used afterwards.
    LoadHandle_Release(second);
    EXPECT_EQ(1, fake.cancels);
    EXPECT_EQ(1, fake.frees);
}

TEST_F(LoadRequestTest, ReleasingTheLastRunningHolderCancels)
{
    LoadHandle *handle = Memory();
    Attach(handle->job);
    LoadRef *reference = nullptr;
    // The reference is a second holder of the same job, which is why releasing the handle next
    // does not cancel anything.
    ASSERT_EQ(0, LoadRef_Create(handle, &reference));
    LoadHandle_Release(handle);
    EXPECT_EQ(0, fake.cancels);
    LoadRef_Release(reference);
    // The last holder left without a stop and with the load unfinished, so the release itself
    // cancels the job before freeing it.
    EXPECT_EQ(1, fake.cancels);
    EXPECT_EQ(1, fake.frees);

    // A reference stops the job for every holder at once.
    handle = Memory();
    Attach(handle->job);
    ASSERT_EQ(0, LoadRef_Create(handle, &reference));
    LoadRef_Stop(reference);
    // The fake's counts run on from the first load, so this is one new cancel on top of the
    // earlier one.
    EXPECT_EQ(2, fake.cancels);
    EXPECT_EQ(2, handle->job->stopped_holders);
    LoadHandle_Stop(handle);                       // the load is complete now: nothing
    LoadRef_Release(reference);
    EXPECT_EQ(1, handle->job->holders);
    EXPECT_EQ(1, handle->job->stopped_holders);   // the handle was stopped with the others
    LoadHandle_Release(handle);
    EXPECT_EQ(2, fake.cancels);
}

// ---- Content types and lengths ---------------------------------------------------

TEST_F(LoadRequestTest, ContentTypeOverrideBeforeTheTypeIsKnown)
{
    LoadHandle *handle = Memory(MEDIA_UNKNOWN);
    handle->content_type_override = MEDIA_TEXT_PLAIN;
    // An override is reported at once by this call, while the IfKnown variant keeps answering -2
    // until the type is really known.
    EXPECT_EQ(MEDIA_TEXT_PLAIN, LoadHandle_GetContentType(handle));
    EXPECT_EQ(-2, LoadHandle_GetContentTypeIfKnown(handle));
    // The value -1 means no override, and the call falls back to the job's still unknown type.
    handle->content_type_override = -1;
    EXPECT_EQ(-2, LoadHandle_GetContentType(handle));
    handle->job->stream->media_type = MEDIA_GIF;
    ASSERT_EQ(1, Write(handle, "GIF89a"));
    EXPECT_EQ(MEDIA_GIF, LoadHandle_GetContentTypeIfKnown(handle));
    // Now that the type is known, the IfKnown variant honours the override it passed over earlier.
    handle->content_type_override = MEDIA_PNG;
    EXPECT_EQ(MEDIA_PNG, LoadHandle_GetContentTypeIfKnown(handle));
    LoadHandle_Release(handle);
}

TEST_F(LoadRequestTest, PartsOfArchives)
{
    LoadHandle *plain = Memory(MEDIA_TEXT_HTML);
    // A resource that is not an archive is refused before a part record is created.
    EXPECT_EQ(ST_INVALID, LoadHandle_OpenPart(plain, nullptr));
    EXPECT_FALSE(plain->part_record);
    LoadHandle_Release(plain);

    LoadHandle *archive = Memory(58);   // application/vnd.oma.drm.message
    // An archive with no part chosen reports ST_NO_SELECTION, yet the part record now exists.
    EXPECT_EQ(ST_NO_SELECTION, LoadHandle_OpenPart(archive, nullptr));
    ASSERT_TRUE(archive->part_record);
    EXPECT_EQ(-2, archive->part_record->media_type);
    EXPECT_EQ(58, LoadHandle_GetContentType(archive));   // the part has no type
    // The record is filled by hand. Once it has a type, the getters answer for the part and not
    // for the archive: 120 of 300 bytes have come in, so it is not complete.
    archive->part_record->media_type = MEDIA_JPEG;
    archive->part_record->length = 300;
    archive->part_record->received = 120;
    EXPECT_EQ(MEDIA_JPEG, LoadHandle_GetContentType(archive));
    EXPECT_EQ(300, LoadHandle_GetContentLength(archive));
    EXPECT_EQ(120, LoadHandle_GetReceivedLength(archive));
    EXPECT_EQ(0, LoadHandle_IsComplete(archive));
    EXPECT_EQ(ST_NO_SELECTION, LoadHandle_OpenPart(archive, nullptr));   // a fresh record
    // Opening again discards the old values; the 300 set above must not show through.
    EXPECT_EQ(0, archive->part_record->length);
    LoadHandle_Release(archive);
}

// ---- Memory resources and references ---------------------------------------------

TEST_F(LoadRequestTest, MemoryResourceKeepsPiecesInOrder)
{
    HeapDebugMoveAll = 1;   // every unlocked block moves at each allocation
    LoadHandle *handle = Memory(MEDIA_TEXT_PLAIN);
    EXPECT_EQ(CACHE_MODE_BYPASS, handle->flags & REQUEST_CACHE_MODE);
    EXPECT_EQ(CACHE_MODE_BYPASS, handle->job->flags & REQUEST_CACHE_MODE);
    // The total is unknown while the stream is open. EndData later sets it to the number of bytes
    // received.
    EXPECT_EQ(-1, LoadHandle_GetContentLength(handle));
    std::string expected;
    for (int i = 0; i < 300; i++) {
        // Numbers and changing lengths make a lost, repeated or swapped piece visible. Piece 40,
        // for example, has 40 % 37 = 3 fillers and reads "piece 40xxx;".
        std::string piece = "piece " + std::to_string(i) + std::string(i % 37, 'x') + ";";
        ASSERT_EQ(1, Write(handle, piece));
        expected += piece;
    }
    // An empty write succeeds and does not end the stream; that takes LoadHandle_EndData.
    EXPECT_EQ(1, LoadHandle_WriteData(handle, nullptr, 0));
    EXPECT_EQ(0, LoadHandle_IsComplete(handle));
    EXPECT_EQ((int32_t)expected.size(), LoadHandle_GetReceivedLength(handle));
    LoadHandle_EndData(handle);
    EXPECT_EQ(1, LoadHandle_IsComplete(handle));
    EXPECT_EQ((int32_t)expected.size(), LoadHandle_GetContentLength(handle));
    EXPECT_EQ(expected, Data(handle));
    EXPECT_EQ(0, Write(handle, "late"));     // the stream has ended
    EXPECT_EQ(expected, Data(handle));
    HeapDebugMoveAll = 0;
    LoadHandle_Release(handle);
}

TEST_F(LoadRequestTest, ReferenceConsumesAtMostWhatIsHeld)
{
    LoadHandle *handle = Memory(MEDIA_TEXT_PLAIN);
    Attach(handle->job);
    ASSERT_EQ(1, Write(handle, "0123456789"));
    LoadRef *reference = nullptr;
    ASSERT_EQ(0, LoadRef_Create(handle, &reference));
    // The return value is the number of bytes really taken, from the front of the data.
    EXPECT_EQ(4, LoadRef_Consume(reference, 4));
    EXPECT_EQ("456789", Data(handle));
    EXPECT_EQ(1, fake.notices);
    ASSERT_EQ(1, Write(handle, "ab"));
    EXPECT_EQ("456789ab", Data(handle));
    // Six bytes were left and two were added, so a request for 100 takes 8.
    EXPECT_EQ(8, LoadRef_Consume(reference, 100));
    EXPECT_EQ(0, LoadHandle_GetReceivedLength(handle));
    EXPECT_EQ(0, LoadRef_Consume(reference, 5));
    // The count equals the three consume calls, the one that found nothing included.
    EXPECT_EQ(3, fake.notices);
    // Both job totals only grow: 4 + 8 bytes consumed and 10 + 2 received. The handle's received
    // length is what remains between them, 12 - 12 = 0.
    EXPECT_EQ(12, handle->job->consumed);
    EXPECT_EQ(12, handle->job->stream->received);
    LoadRef_Release(reference);
    LoadHandle_Release(handle);
}

TEST_F(LoadRequestTest, StreamAnnouncements)
{
    LoadHandle *handle = Memory();
    LoadJob *job = handle->job;
    job->stream->expected = -1;
    // An expected size of -1 means unknown, so the first announcement replaces it and gives 100,
    // not 99.
    LoadStream_Begin(job, 100);
    EXPECT_EQ(100, job->stream->expected);
    LoadStream_Begin(job, 50);
    EXPECT_EQ(150, job->stream->expected);
    // The hint keeps the first announced size, while expected adds up: 100 + 50 = 150.
    EXPECT_EQ(100, job->stream->size_hint);
    // One part of unknown size makes the whole total unknown again.
    LoadStream_Begin(job, -1);
    EXPECT_EQ(-1, job->stream->expected);
    LoadHandle_Release(handle);
}

// ---- Response headers and file names ---------------------------------------------

class LoadFileNameTest : public LoadRequestTest {
protected:
    // A finished load of url with the given response header lines.
    LoadHandle *Response(const char *url, const std::string &headers)
    {
        LoadHandle *handle = Memory(MEDIA_OCTET_STREAM, url);
        std::string text = "HTTP/1.1 200 OK\r\n" + headers;
        // A memory resource has no response headers, so the text is planted on the stream. The
        // stream owns it from here, and it goes when the handle is released.
        handle->job->stream->header_text = HStr_Create(text.data(), (int32_t)text.size());
        return handle;
    }
    std::string Name(LoadHandle *handle, uint32_t mode, int *status = nullptr)
    {
        HandleString name = nullptr;
        int result = Loader_GetFileName(handle, &name, nullptr, mode);
        if (status)
            *status = result;
        // A failure becomes text such as "<-5>", so one string comparison covers both the status
        // and the name.
        std::string out = result == 0 ? Text(name) : "<" + std::to_string(result).append(">");
        Heap_FreeHandleAndBlock(name);
        return out;
    }
    int32_t Type(LoadHandle *handle, uint32_t mode)
    {
        int32_t type = 99;
        // A null name pointer asks for the type alone. The call returns 0 even where the name
        // gives no type and the result is -1.
        EXPECT_EQ(0, Loader_GetFileName(handle, nullptr, &type, mode | FILE_NAME_MEDIA_TYPE));
        return type;
    }
};

TEST_F(LoadFileNameTest, ResponseHeadersByNameAndIndex)
{
    LoadHandle *handle = Response("http://h/x",
                                  "Content-Type:  text/html; charset=\"utf-8\"  \r\n"
                                  "ETag: \"abc\"\r\n");
    HeaderSpan span;
    // The index is used when the name is null; with a name, -1 is passed as the index. The span
    // points into header_text, without the blanks around the value but with its quotes.
    ASSERT_EQ(1, Loader_GetResponseHeader(handle, nullptr, HEADER_CONTENT_TYPE, &span));
    std::string text = Text(handle->job->stream->header_text);
    EXPECT_EQ("text/html; charset=\"utf-8\"", text.substr(span.offset, span.length));
    ASSERT_EQ(1, Loader_GetResponseHeader(handle, "etag", -1, &span));
    EXPECT_EQ("\"abc\"", text.substr(span.offset, span.length));
    EXPECT_EQ(1, Loader_GetResponseHeader(handle, "ETag:", -1, &span));
    EXPECT_EQ(0, Loader_GetResponseHeader(handle, nullptr, HEADER_LAST_MODIFIED, &span));
    EXPECT_EQ(0, Loader_GetResponseHeader(handle, "ETa", -1, &span));
    EXPECT_EQ(MEDIA_TEXT_HTML, Loader_GetResponseMediaType(handle));
    EXPECT_EQ(CHARSET_UTF8, Loader_GetResponseCharset(handle));   // quoted charset
    LoadHandle_Release(handle);

    // A NUL inside a value hides none of the later headers.
    handle = Response("http://h/x", std::string("X-A: a\0b\r\nETag: \"e\"\r\n\r\n", 23));
    ASSERT_EQ(1, Loader_GetResponseHeader(handle, nullptr, HEADER_ETAG, &span));
    // The quotes are part of the value, so "e" counts 3 bytes.
    EXPECT_EQ(3, span.length);
    LoadHandle_Release(handle);

    handle = Response("http://h/x", "Content-Type:\r\n");
    // A header that is present but empty gives -1.
    EXPECT_EQ(-1, Loader_GetResponseMediaType(handle));
    EXPECT_EQ(-1, Loader_GetResponseCharset(handle));
    LoadHandle_Release(handle);
    handle = Memory();
    // With no header text at all the answer is also -1, although the handle was created as HTML:
    // this call reads the response headers, not the handle's own type.
    EXPECT_EQ(-1, Loader_GetResponseMediaType(handle));
    LoadHandle_Release(handle);
}

TEST_F(LoadFileNameTest, NamesAreReducedToBaseNames)
{
    // Quoted values are unescaped, may contain ";" and treat both slashes as separators. Unquoted
    // ones end at ";" without trailing blanks. Control characters are dropped, and percent escapes
    // are not decoded. One literal is split after \x1f because the following b would otherwise be
    // read as part of the hex escape.
    struct Case {
        const char *disposition;
        const char *name;
    } cases[] = {
        {"attachment; filename=\"report.pdf\"", "report.pdf"},
        {"attachment; filename=plain.txt ; size=3", "plain.txt"},
        {"attachment;filename=\"../../etc/passwd\"", "passwd"},
        {"attachment; filename=\"..\\\\..\\\\boot.ini\"", "boot.ini"},
        {"attachment; filename=\"/tmp/x/\"", "fallback.bin"},     // nothing left: the URL's
        {"attachment; filename=\"..\"", "fallback.bin"},
        {"attachment; filename=.", "fallback.bin"},
        {"attachment; filename=\"a\x01\x1f" "b\x7f.txt\"", "ab.txt"},
        {"attachment; filename=\"q\\\"uote.txt\"", "q\"uote.txt"},
        {"attachment; name=\"f\"; filename=\"second.txt\"", "second.txt"},
        {"inline; filename=\"a;b.txt\"", "a;b.txt"},
        {"attachment; filename=\"%2e%2e\"", "%2e%2e"},             // stays escaped: a plain name
        {"attachment", "fallback.bin"},
        {"attachment; filename=", "fallback.bin"},
    };
    for (const Case &c : cases) {
        LoadHandle *handle = Response("http://h/dir/fallback.bin",
                                      std::string("Content-Disposition: ") + c.disposition + "\r\n");
        // Both sources are allowed, with the header tried first. A header name that reduces to
        // nothing falls through to the last segment of the URL.
        EXPECT_EQ(c.name, Name(handle, FILE_NAME_DISPOSITION | FILE_NAME_CURRENT_URL))
            << c.disposition;
        LoadHandle_Release(handle);
    }

    struct Reduced {
        // Strings with a length, because one input contains a NUL. Only an exact "." or ".." is
        // emptied, so "..." and ".hidden" stay, while "x/../.." first becomes ".." and then
        // nothing.
        std::string in, out;
    } reduced[] = {
        {"a/b/c.txt", "c.txt"}, {"c:\\x\\y.exe", "y.exe"}, {".", ""},        {"..", ""},
        {"...", "..."},         {"a\tb\nc", "abc"},        {"\x7f", ""},     {"dir/", ""},
        {".hidden", ".hidden"}, {"x/../..", ""},           {std::string("a\0b", 3), "ab"},
    };
    for (const Reduced &r : reduced) {
        std::string name = r.in;
        // The name is reduced in place and the new length returned. Bytes past that length are
        // leftovers, hence the cut before comparing.
        int32_t length = Loader_ReduceFileName(name.data(), (int32_t)name.size());
        EXPECT_EQ(r.out, name.substr(0, length)) << r.in;
    }
}

TEST_F(LoadFileNameTest, UrlsAndMediaTypesOfNames)
{
    LoadHandle *handle = Response("http://h/final/", "Content-Disposition: inline; filename=\"doc.pdf\"\r\n");
    LoadJob *job = handle->job;
    EXPECT_EQ("doc.pdf", Name(handle, FILE_NAME_DISPOSITION));
    // The type is derived from the extension of the chosen name.
    EXPECT_EQ(MEDIA_PDF, Type(handle, FILE_NAME_DISPOSITION));
    int status = 0;
    EXPECT_EQ("<-5>", Name(handle, FILE_NAME_CURRENT_URL, &status));   // empty last segment
    EXPECT_EQ(ST_NOT_FOUND, status);
    EXPECT_EQ("<-5>", Name(handle, FILE_NAME_FIRST_URL));               // no redirect happened
    // With no source bit set there is nowhere to take a name from.
    EXPECT_EQ("<-5>", Name(handle, 0));

    // After a redirect the first URL is kept; with both bits the current one comes first.
    job->first_url = Atom_Intern("http://h/orig/archive.ZIP?x=1", 29, 0);
    // The query is not part of the name. The atom's reference now belongs to the job, so the test
    // does not drop it.
    EXPECT_EQ("archive.ZIP", Name(handle, FILE_NAME_FIRST_URL));
    // The current URL still ends in "/", so it yields no name and the first URL is used.
    EXPECT_EQ("archive.ZIP", Name(handle, FILE_NAME_CURRENT_URL | FILE_NAME_FIRST_URL));
    // Extensions match in any case: ".ZIP" gives the same type as ".zip".
    EXPECT_EQ(MEDIA_ZIP, Type(handle, FILE_NAME_FIRST_URL));
    // The job owns a reference to its URL, so the old one is given back before the field is
    // overwritten. The new atom's reference passes to the job in the same way.
    Atom_AddRef(job->url, -1);
    job->url = Atom_Intern("http://h/final/picture.gif#frag", 31, 0);
    EXPECT_EQ("picture.gif", Name(handle, FILE_NAME_CURRENT_URL | FILE_NAME_FIRST_URL));
    EXPECT_EQ(MEDIA_GIF, Type(handle, FILE_NAME_CURRENT_URL));
    Atom_AddRef(job->url, -1);
    job->url = Atom_Intern("http://h/noextension", 20, 0);
    EXPECT_EQ(-1, Type(handle, FILE_NAME_CURRENT_URL));
    Atom_AddRef(job->url, -1);
    job->url = Atom_Intern("mailto:someone", 14, 0);                   // a path without "/"
    EXPECT_EQ("<-5>", Name(handle, FILE_NAME_CURRENT_URL));
    LoadHandle_Release(handle);
}

// ---- Authentication answers ------------------------------------------------------

TEST_F(LoadRequestTest, AuthenticationAnswersTravelWithTheRequest)
{
    AuthAnswer *answer = AuthAnswer_Create();
    ASSERT_TRUE(answer);
    // The last argument sets the matching keep flag; passing 0, as with the second password,
    // clears it while the new text still replaces the old.
    EXPECT_EQ(1, AuthAnswer_SetUser(answer, "user", 4, 1));
    EXPECT_EQ(1, AuthAnswer_SetPassword(answer, "secret", 6, 1));
    EXPECT_EQ(AUTH_KEEP_USER | AUTH_KEEP_PASSWORD, answer->flags);
    EXPECT_EQ(1, AuthAnswer_SetPassword(answer, "other", 5, 0));
    EXPECT_EQ(AUTH_KEEP_USER, answer->flags);
    EXPECT_EQ("other", Text(answer->password));
    // A null text or a negative length counts as no user: the field is cleared and the call still
    // succeeds.
    EXPECT_EQ(1, AuthAnswer_SetUser(answer, nullptr, 3, 1));
    EXPECT_FALSE(answer->user);
    EXPECT_EQ(1, AuthAnswer_SetUser(answer, "u", -1, 0));
    EXPECT_FALSE(answer->user);
    EXPECT_EQ(0u, answer->flags);
    // Set again so that the answer carries real content when it moves into the job.
    EXPECT_EQ(1, AuthAnswer_SetUser(answer, "user", 4, 1));

    LoadRequest request;
    ASSERT_EQ(0, Loader_CreateRequest(&request, &loader, 0, METHOD_GET, nullptr, Url("http://h/"),
                                      CHARSET_UTF8, nullptr));
    request.server_answer = answer;
    request.proxy_answer = AuthAnswer_Create();
    LoadJob *job = LoadJob_Create(&loader, &request);
    ASSERT_TRUE(job);
    // The same object moves over and the request's fields become null. It then has a single owner,
    // the job, which frees both answers on release.
    EXPECT_EQ(answer, job->server_answer);
    EXPECT_FALSE(request.server_answer);
    EXPECT_FALSE(request.proxy_answer);
    LoadJob_Release(job, 0);
    Loader_ReleaseRequest(&request);

    // A request released without submission frees what it holds.
    ASSERT_EQ(0, Loader_CreateRequest(&request, &loader, 0, METHOD_GET, nullptr, Url("http://h/"),
                                      CHARSET_UTF8, nullptr));
    request.server_answer = AuthAnswer_Create();
    ASSERT_EQ(1, AuthAnswer_SetPassword(request.server_answer, "pw", 2, 0));
    Loader_ReleaseRequest(&request);
}

// ---- Out of memory ---------------------------------------------------------------

class LoadRequestMemoryTest : public LoadRequestTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        // 512 << 10 is 524288 bytes. With growth disabled as well, the heap can really be filled,
        // which these tests depend on.
        o.main_block = 512 << 10;
        o.growth_enabled = 0;
        return o;
    }
};

TEST_F(LoadRequestMemoryTest, WritingWithoutMemoryFailsTheJobAndKeepsTheData)
{
    LoadHandle *handle = Memory(MEDIA_TEXT_PLAIN);
    ASSERT_EQ(1, Write(handle, "kept"));
    // 600 << 10 is 614400 bytes, above the 524288 of the heap. The string itself lives in the C++
    // heap and takes nothing from the engine's.
    std::string big(600 << 10, 'b');   // more than the whole heap
    EXPECT_EQ(0, Write(handle, big));
    EXPECT_EQ(JOB_FAILED, handle->job->flags & JOB_FAILED);
    EXPECT_EQ(ST_NO_MEMORY, handle->job->error);
    // The failed write must not disturb what was stored before it.
    EXPECT_EQ("kept", Data(handle));
    LoadHandle_Release(handle);
}

// Every creation that runs out of memory gives -6 and leaves nothing behind.
TEST_F(LoadRequestMemoryTest, CreationFailsCleanly)
{
    // The atoms and the parent are made first, because nothing more can be allocated once the heap
    // has been filled.
    Atom url = Url("http://example.com/path#fragment");
    Atom referrer = Url("http://example.com/");
    LoadHandle *parent = Memory();
    std::vector<void *> blocks;
    // Small blocks use up the heap until an allocation fails. Their addresses are kept in a
    // vector, which allocates outside the engine's heap.
    for (void *p; (p = Heap_Alloc(64)) != nullptr;)
        blocks.push_back(p);
    int failures = 0;
    // Each round has 64 bytes more to work with than the last, so the failure moves on through the
    // allocations inside the creation until one attempt succeeds.
    for (;;) {
        LoadRequest request;
        int status = Loader_CreateRequest(&request, &loader, 0, METHOD_GET, referrer, url,
                                          CHARSET_UTF8, parent);
        if (status == 0) {
            EXPECT_EQ("http://example.com/path", AtomString(request.url));
            Loader_ReleaseRequest(&request);
            break;
        }
        failures++;
        EXPECT_EQ(ST_NO_MEMORY, status);
        // These are checked before the release: the failed creation itself has to undo what it had
        // already taken, including the holder on the parent's job.
        EXPECT_FALSE(request.url);
        EXPECT_FALSE(request.parent);
        EXPECT_FALSE(request.fragment);
        EXPECT_EQ(1, parent->job->holders);
        EXPECT_EQ(1, Refs(referrer));   // the fixture's own reference only
        Loader_ReleaseRequest(&request);
        // Ends the test if creation still fails with all the filler given back, since there would
        // be nothing left to pop.
        ASSERT_FALSE(blocks.empty());
        Heap_Free(blocks.back());
        blocks.pop_back();
    }
    // Without at least one failure the loop would have shown nothing about running out of memory.
    EXPECT_GT(failures, 0);
    // The remaining filler has to go as well, or the page comparison in TearDown would report it
    // as a leak.
    for (void *p : blocks)
        Heap_Free(p);
    LoadHandle_Release(parent);
}

}  // namespace
