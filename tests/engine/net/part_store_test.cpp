// part_store_test.cpp: part stores on a real loader: the two lists and
// their edge cases, entry removal, job references held by entries, stores
// and handles, parts opened by entry, by URL and by default, the part
// scheme handler's answers, and a POST job's body going with its job.
#include <string>
#include <vector>

#include "engine/base/status.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "engine/net/part_store.h"
#include "engine/net/post_body.h"
#include "engine/net/url.h"
#include "support/heap_count.h"
#include "support/test_host.h"

namespace {

// What the test's own owner records.
struct Log {
    std::vector<std::string> lines;
    int serve_result = 0;
    std::string serve_bytes = "part";
    bool serve_done = true;
    bool falls_back = false;
};
Log *g_log;

class PartStoreTest : public EngineTest {
protected:
    IdTree tree{};
    MediaTypeRegistry types{};
    SchemeRegistry schemes{};
    ResourceLoader loader{};
    PartStoreOwner owner{};
    PartStoreOwner documents{};
    Log log;

    void SetUp() override
    {
        EngineTest::SetUp();
        g_log = &log;
        ASSERT_EQ(1, IdTree_Init(&tree));
        ASSERT_EQ(1, MediaTypes_Init(&types, &tree));
        schemes = SchemeRegistry{&tree, IdTree_NewNode(&tree, 20), SCHEME_BUILTIN_COUNT, 0, 80, 443, -2};
        ASSERT_EQ(1, Loader_Init(&loader, nullptr, nullptr, &types, &schemes));
        owner.loader = &loader;
        owner.tree = &tree;
        owner.kind = PART_STORE_ARCHIVE;
        owner.destroy = [](PartStore *store) {
            g_log->lines.push_back("destroy");
            PartStore_Clear(store);
        };
        owner.entry_removed = [](PartStore *store, int32_t entry, int32_t list) {
            LoadJob *job = PartStore_JobOf(store, entry);
            g_log->lines.push_back("removed " + std::to_string(list) + " holders " +
                                   std::to_string(job ? job->holders : -1));
        };
        owner.serve = [](PartStore *, LoadJob *job, int) {
            if (g_log->serve_result == ST_OK) {
                LoadJob_ServeBody(job, g_log->serve_bytes.data(), (int32_t)g_log->serve_bytes.size(), MEDIA_TEXT_HTML);
                if (g_log->serve_done)
                    job->flags |= JOB_DONE;
            }
            if (g_log->falls_back)
                job->job_state |= PART_JOB_FALLS_BACK;
            return g_log->serve_result;
        };
        PartStoreOwner_Init(&owner);
        DocStore_InitOwner(&documents, &loader, &tree);
    }
    void TearDown() override
    {
        Loader_Term(&loader);
        MediaTypes_Term(&types);
        IdTree_FreeBlock(&tree, schemes.root);
        EXPECT_EQ(0, tree.block_count) << "entries or list heads left behind";
        HandleArray_FreeAll(&tree.pages);
        Heap_Free(tree.pages.table);
        EngineTest::TearDown();
    }

    Atom Intern(const std::string &text) { return Atom_Intern(text.data(), (int32_t)text.size(), 0); }
    // A job of the loader for a URL (one holder: the caller's).
    LoadJob *Job(const std::string &url)
    {
        LoadJob *job = LoadJob_Create(&loader, nullptr);
        job->url = Intern(url);
        return job;
    }
    PartStore *Lock(ResourceObject store) { return (PartStore *)Heap_Lock(store); }
    // Adds an entry for the job to the list; the job's reference passes to it.
    int32_t Add(ResourceObject store, LoadJob *job, int32_t list = 0)
    {
        int32_t entry = PartStore_Add(Lock(store), &job, (int32_t)sizeof job, list);
        Heap_Unlock(store);
        return entry;
    }
    std::string UrlOf(LoadHandle *handle)
    {
        if (!handle || !handle->job || !handle->job->url)
            return "-";
        return std::string(Atom_Text(handle->job->url), (size_t)Atom_Length(handle->job->url));
    }
};

TEST_F(PartStoreTest, ListsKeepOrderAndAnswerPositions)
{
    ResourceObject object = PartStore_Create(&owner, 0);
    ASSERT_NE(nullptr, object);
    PartStore *store = Lock(object);
    EXPECT_EQ(0, PartStore_GetAt(store, 0)) << "an empty list";
    EXPECT_EQ(-1, PartStore_IndexOf(store, 1234)) << "an empty list gives -1, not 0";
    Heap_Unlock(object);
    int32_t a = Add(object, Job("http://x/a")), b = Add(object, Job("http://x/b")), c = Add(object, Job("http://x/c"));
    int32_t waiting = Add(object, Job("http://x/w"), 1);
    ASSERT_TRUE(a && b && c && waiting);
    store = Lock(object);
    EXPECT_EQ(3, store->list_count[0]);
    EXPECT_EQ(1, store->list_count[1]);
    EXPECT_EQ(a, PartStore_GetAt(store, 0));
    EXPECT_EQ(c, PartStore_GetAt(store, 2));
    EXPECT_EQ(0, PartStore_GetAt(store, 3)) << "position equal to the count";
    EXPECT_EQ(0, PartStore_GetAt(store, -1));
    EXPECT_EQ(1, PartStore_IndexOf(store, b));
    EXPECT_EQ(-1, PartStore_IndexOf(store, waiting)) << "list 1 has no positions";
    Atom wanted = Intern("HTTP://X:80/b");
    EXPECT_EQ(b, PartStore_Find(store, 0, PartStore_MatchUrl, wanted, 0));
    EXPECT_EQ(b, PartStore_Find(store, b, PartStore_MatchUrl, wanted, 0));
    EXPECT_EQ(0, PartStore_Find(store, c, PartStore_MatchUrl, wanted, 0)) << "the walk starts at the start entry";
    EXPECT_EQ(0, PartStore_Find(store, 0, PartStore_MatchUrl, wanted, 1));
    Atom_AddRef(wanted, -1);
    // Removing tells the owner with the list, before the job reference goes.
    PartStore_Remove(store, b);
    PartStore_Remove(store, waiting);
    EXPECT_EQ(2, store->list_count[0]);
    EXPECT_EQ(0, store->list_count[1]);
    EXPECT_EQ(1, PartStore_IndexOf(store, c));
    Heap_Unlock(object);
    EXPECT_EQ((std::vector<std::string>{"removed 0 holders 1", "removed 1 holders 1"}), log.lines);
    log.lines.clear();
    Resource_Release(object);
    EXPECT_EQ((std::vector<std::string>{"destroy", "removed 0 holders 1", "removed 0 holders 1"}), log.lines)
        << "the store's last reference clears list 0 from first to last";
}

TEST_F(PartStoreTest, DestroyingAStoreReleasesOneJobReference)
{
    ResourceObject object = PartStore_Create(&owner, 0);
    LoadJob *job = Job("http://x/page");
    job->holders++;  // the test's own reference
    int32_t entry = Add(object, job);
    ASSERT_NE(0, entry);
    LoadHandle *handle = nullptr;
    ASSERT_EQ(ST_OK, Resource_OpenPart(object, nullptr, entry, &handle));
    EXPECT_EQ(job, handle->job);
    EXPECT_EQ(object, handle->resource_object);
    EXPECT_EQ(3, job->holders) << "the test, the entry, the handle";
    Resource_Release(object);  // the handle still holds the store
    EXPECT_EQ(3, job->holders);
    LoadHandle_Release(handle);  // the handle's job reference and its store reference
    EXPECT_EQ(1, job->holders) << "exactly the entry's and the handle's references went";
    LoadJob_Release(job, 0);
}

TEST_F(PartStoreTest, OpensPartsByEntryUrlAndDefault)
{
    ResourceObject object = DocStore_Create(&documents);
    ASSERT_NE(nullptr, object);
    int32_t first = Add(object, Job("http://x/first")), second = Add(object, Job("http://x/second"));
    int32_t empty = Add(object, nullptr);
    struct Case {
        const char *name;
        const char *url;   // request URL, or null for no request
        intptr_t entry;
        int code;
        std::string job_url;
    } cases[] = {
        {"by entry", nullptr, second, ST_OK, "http://x/second"},
        {"an entry without a job", nullptr, empty, ST_NOT_FOUND, "-"},
        {"by URL", "http://x/second", 0, ST_OK, "http://x/second"},
        {"by URL in another spelling", "http://X:80/first", 0, ST_OK, "http://x/first"},
        {"an unknown URL", "http://x/none", 0, ST_NOT_FOUND, "-"},
        {"the default entry: the first", nullptr, 0, ST_OK, "http://x/first"},
    };
    for (const Case &c : cases) {
        LoadRequest request{};
        LoadRequest *r = nullptr;
        if (c.url) {
            Atom url = Intern(c.url);
            ASSERT_EQ(0, Loader_CreateRequest(&request, &loader, 0, METHOD_GET, nullptr, url, -1, nullptr));
            Atom_AddRef(url, -1);
            r = &request;
        }
        LoadHandle *handle = nullptr;
        EXPECT_EQ(c.code, Resource_OpenPart(object, r, c.entry, &handle)) << c.name;
        EXPECT_EQ(c.job_url, UrlOf(handle)) << c.name;
        if (handle)
            LoadHandle_Release(handle);
        if (r)
            Loader_ReleaseRequest(r);
    }
    // The entry the store shows now is the default.
    ((DocStore *)Lock(object))->current = second;
    Heap_Unlock(object);
    LoadHandle *handle = nullptr;
    EXPECT_EQ(ST_OK, Resource_OpenPart(object, nullptr, 0, &handle));
    EXPECT_EQ("http://x/second", UrlOf(handle));
    LoadHandle_Release(handle);
    EXPECT_EQ(1, Resource_Equal(object, object)) << "an object equals itself without an equal operation";
    EXPECT_EQ(1, Resource_ServesParts(object));
    Atom url = nullptr;
    CertList *certificates = nullptr;
    EXPECT_EQ(ST_NOT_FOUND, Resource_LookupPart(object, &url, &certificates)) << "no part lookup";
    EXPECT_EQ(ST_NOT_FOUND, Resource_LookupUrl(object, nullptr, &url)) << "no aliases";
    DateTime date = {5, 5};
    PartStore *store = (PartStore *)Lock(object);
    EXPECT_EQ(1, PartStore_Owner(store)->part_date(store, &date)) << "a document has no date of its own";
    Heap_Unlock(object);
    EXPECT_EQ(0, date.days);
    EXPECT_EQ(0, date.ms);
    store = (PartStore *)Lock(object);
    EXPECT_EQ(first, PartStore_Previous(store, second));
    EXPECT_EQ(0, PartStore_Previous(store, first));
    EXPECT_EQ(empty, PartStore_Next(store, second));
    EXPECT_EQ(0, PartStore_Next(store, empty));
    Heap_Unlock(object);
    Resource_Release(object);
}

TEST_F(PartStoreTest, PartJobsStepByTheServeAnswer)
{
    struct Case {
        const char *name;
        int serve;
        bool done;
        bool falls_back;
        int step;
        int32_t error;
    } cases[] = {
        {"served whole", ST_OK, true, false, HANDLER_FINISHED, 0},
        {"served in part", ST_OK, false, false, HANDLER_BUSY, 0},
        {"not arrived", -2, false, false, HANDLER_BUSY, 0},
        {"missing", ST_NOT_FOUND, false, false, HANDLER_FAILED, ST_NOT_FOUND},
        {"missing, falling back", ST_NOT_FOUND, false, true, HANDLER_RESTART, 0},
        {"another failure", ST_NO_MEMORY, false, false, HANDLER_FAILED, ST_NO_MEMORY},
    };
    for (const Case &c : cases) {
        ResourceObject object = PartStore_Create(&owner, 0);
        LoadJob *job = nullptr;
        ASSERT_EQ(ST_OK, PartStore_StartPart(Lock(object), nullptr, &job));
        Heap_Unlock(object);
        EXPECT_EQ(PART_JOB_STATUS, job->status);
        EXPECT_EQ(&PartHandler_Ops, job->handler);
        EXPECT_EQ(0, Atom_Length(job->url)) << "no request: an empty URL";
        EXPECT_NE(0, job->node) << "queued with the loader";
        log.serve_result = c.serve;
        log.serve_done = c.done;
        log.falls_back = c.falls_back;
        int32_t delay = 0;
        EXPECT_EQ(c.step, job->handler->step(job->instance, job, &delay)) << c.name;
        EXPECT_EQ(c.error, job->error) << c.name;
        EXPECT_EQ(c.step == HANDLER_FAILED, (job->flags & JOB_FAILED) != 0) << c.name;
        LoadJob_Release(job, 0);
        Resource_Release(object);
    }
}

TEST_F(PartStoreTest, ServesAPartThroughTheLoader)
{
    ResourceObject object = PartStore_Create(&owner, 0);
    Atom url = Intern("http://x/part");
    LoadRequest request{};
    ASSERT_EQ(0, Loader_CreateRequest(&request, &loader, 0, METHOD_GET, nullptr, url, -1, nullptr));
    Atom_AddRef(url, -1);
    LoadJob *job = nullptr;
    ASSERT_EQ(ST_OK, PartStore_StartPart(Lock(object), &request, &job));
    Heap_Unlock(object);
    Loader_ReleaseRequest(&request);
    int32_t entry = Add(object, job);
    ASSERT_NE(0, entry);
    LoadHandle *handle = nullptr;
    ASSERT_EQ(ST_OK, Resource_OpenPart(object, nullptr, entry, &handle));
    log.serve_bytes = "<p>the part</p>";
    for (int i = 0; i < 100 && !LoadHandle_IsComplete(handle); i++) {
        int32_t busy = 0;
        Loader_Tick(&loader, &busy);
    }
    ASSERT_TRUE(LoadHandle_IsComplete(handle));
    HeapHandle data = LoadHandle_GetData(handle);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(log.serve_bytes, std::string((const char *)Heap_Lock(data), (size_t)LoadHandle_GetReceivedLength(handle)));
    Heap_Unlock(data);
    LoadHandle_Release(handle);
    Resource_Release(object);
}

TEST_F(PartStoreTest, TheRootWaitsFirstInTheSecondList)
{
    ResourceObject object = PartStore_Create(&owner, 0);
    int32_t other = Add(object, Job("http://x/waiting"), 1);
    PartStore *store = Lock(object);
    EXPECT_EQ(0, PartStore_FindRoot(store));
    int32_t root = PartStore_LoadStart(store);
    ASSERT_NE(0, root);
    EXPECT_EQ(root, PartStore_FindRoot(store));
    EXPECT_EQ(root, PartStore_LoadStart(store)) << "made once";
    EXPECT_EQ(2, store->list_count[1]);
    // A part arrives: the waiting entry's job takes over the part entry.
    Heap_Unlock(object);
    LoadJob *stale = Job("http://x/stale");
    int32_t part = Add(object, stale);
    store = Lock(object);
    LoadJob *waiting_job = PartStore_JobOf(store, other);
    PartStore_ReplaceJob(store, other, part);
    EXPECT_EQ(waiting_job, PartStore_JobOf(store, part));
    EXPECT_EQ(1, waiting_job->holders) << "held by the part entry alone";
    EXPECT_EQ(1, store->list_count[1]);
    Heap_Unlock(object);
    Resource_Release(object);
}

TEST_F(PartStoreTest, APostJobsBodyGoesWithTheJob)
{
    int64_t before = 0;
    for (int round = 0; round < 2; round++) {
        Atom url = Intern("http://x/form");
        LoadRequest request{};
        ASSERT_EQ(0, Loader_CreateRequest(&request, &loader, 0, METHOD_POST, nullptr, url, -1, nullptr));
        Atom_AddRef(url, -1);
        request.body = PostBody_Create(POST_BODY_ITEMS, POST_KIND_MULTIPART);
        ASSERT_NE(nullptr, request.body);
        LoadJob *job = nullptr;
        ResourceObject object = PartStore_Create(&owner, 0);
        ASSERT_EQ(ST_OK, PartStore_StartPart(Lock(object), &request, &job));
        Heap_Unlock(object);
        EXPECT_EQ(nullptr, request.body) << "the body passed to the job";
        Loader_ReleaseRequest(&request);
        LoadJob_Release(job, 0);
        Resource_Release(object);
        // The body is a movable block: its handle slot comes back with it.
        int64_t handles = HeapHandlesInUse();
        if (round == 0)
            before = handles;
        else
            EXPECT_EQ(before, handles) << "the body went with its job";
    }
}

}  // namespace
