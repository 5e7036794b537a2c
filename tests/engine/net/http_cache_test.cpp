// http_cache_test.cpp: the HTTP cache's tables, levels, limits, aliases and clearing.
#include <string>
#include <vector>

#include "engine/base/dates.h"
#include "cache_fixture.h"
#include "support/memory_sweep.h"

namespace {

using Strings = std::vector<std::string>;

// 1 << 30 is 1073741824, which still fits an int32_t. As a limit it is far above what these tests
// store, so the limits passed beside it are the ones that decide.
constexpr int32_t BIG = 1 << 30;

// ---------------------------------------------------------------- start state

TEST_F(CacheTest, AfterInitBothLevelsTakeNothingAndOnlyInUseEntriesAreFound)
{
    // Limits is not called here, so both levels still have the limits they start with. That is why
    // the disk offer below gives 0 even though a directory is set.
    SetDirectory();
    CacheKey key = Key("http://a.example/");
    LoadJob *job = Job("http://a.example/", Stream("HTTP/1.1 200 OK\r\n\r\n", "body"));
    int32_t id = Cache_RegisterResponse(&cache, job);
    ASSERT_NE(0, id);
    EXPECT_EQ(CACHE_KIND_IN_USE, KindOf(key));
    EXPECT_EQ(0, ToDisk(key, job->stream));
    // A registered response starts with one use, and the last argument is a signed change to that
    // count, so -1 brings it to 0. At 0 the response is offered to the memory level, and it is
    // lost if that level refuses it.
    EXPECT_EQ(0, Cache_ReleaseEntry(&cache, id, -1));
    EXPECT_EQ(0u, KindOf(key));             // dropped: the memory level is off
    EXPECT_EQ(0, cache.memory.entries.count);
    EXPECT_FALSE(FileExists(EntryPath(1)));
    EXPECT_EQ(1, Cache_Check(&cache));
}

// ---------------------------------------------------------------- the memory level

TEST_F(CacheTest, MemoryOfferRules)
{
    // The arguments are the entry count, size and data limits of the memory level, then the entry
    // count, disk space and body limits of the disk level. Zeros in the last three keep the disk
    // level out of this test.
    Limits(10, BIG, BIG, 0, 0, 0);
    CacheKey key = Key("http://a.example/");
    LoadStream *no_data = Stream("", "x");
    // The handle is freed and then set to null, so the stream stands for one that never got a data
    // buffer and holds no handle to a freed block.
    Heap_FreeHandleAndBlock(no_data->data);
    no_data->data = nullptr;
    struct Case {
        const char *what;
        LoadStream *stream;
        int stored;
    } cases[] = {
        {"no stream", nullptr, 0},
        {"no data buffer", no_data, 0},
        {"type not decided", Stream("", "x", -2), 0},
        {"not cacheable", Stream("", "x", 1, CACHE_FLAG_NOT_CACHEABLE), 0},
        {"no-store is kept in memory", Stream("", "x", 1, CACHE_FLAG_NO_STORE), 1},
        {"an entry not in use is replaced", Stream("", "y"), 1},
    };
    // The order of the cases matters. The first four must leave the level empty, the fifth stores
    // the entry and the sixth replaces it, so the count after the loop is 1 and not 2.
    for (const Case &c : cases) {
        EXPECT_EQ(c.stored, Cache_OfferToMemory(&cache.memory, &key, c.stream)) << c.what;
        EXPECT_EQ(1, Cache_Check(&cache)) << c.what;
    }
    ASSERT_EQ(1, cache.memory.entries.count);
    CacheControlInfo info;
    Cache_GetEntryControl(&cache, CACHE_KIND_MEMORY, cache.memory.entries.head, &info);
    EXPECT_EQ(0u, info.flags & CACHE_FLAG_NO_STORE);   // the replacement holds

    // An equal key in use makes the offer fail and keeps the entry.
    ASSERT_EQ(1, Cache_Touch(&cache, &key, 1, 0));
    // Touch with +1 put the stored entry in use. Replacing it now would pull it from under its
    // user, so the offer gives 0 and the count stays 1.
    EXPECT_EQ(0, Cache_OfferToMemory(&cache.memory, &key, Stream("", "z")));
    EXPECT_EQ(1, cache.memory.entries.count);
    EXPECT_EQ(1, Cache_Check(&cache));
}

// An entry's size counts the heap blocks of its URL, header text and data
// besides a fixed 40 bytes; an entry exactly at the limit fits.
TEST_F(CacheTest, MemorySizeLimitsAreExact)
{
    CacheKey key = Key("http://size.example/page");
    LoadStream *stream = Stream("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", std::string(3000, 'd'));
    // The block sizes are asked from the heap instead of being taken from the string lengths, as a
    // block may be larger than the text it was made for.
    int64_t data = Heap_HandleSize(stream->data);
    int64_t size = 40 + Heap_HandleSize(key.url) + Heap_HandleSize(stream->header_text) + data;
    // A slack of -1 puts the limit one byte below what the entry needs, which must refuse it. A
    // slack of 0 puts the limit exactly at the need, which must accept it.
    for (int32_t slack : {-1, 0}) {
        Limits(10, (int32_t)size + slack, BIG, 0, 0, 0);
        EXPECT_EQ(slack == 0, Cache_OfferToMemory(&cache.memory, &key, stream) == 1) << slack;
        Limits(10, BIG, (int32_t)data + slack, 0, 0, 0);
        // With slack 0 the offer above left an entry behind. Purging it means the data limit is
        // tried on an empty level, so the result does not depend on replacement or eviction.
        Cache_PurgeMemory(&cache.memory, 1);
        EXPECT_EQ(slack == 0, Cache_OfferToMemory(&cache.memory, &key, stream) == 1) << slack;
        Cache_PurgeMemory(&cache.memory, 1);
    }
    Limits(10, BIG, BIG, 0, 0, 0);
    ASSERT_EQ(1, Cache_OfferToMemory(&cache.memory, &key, stream));
    EXPECT_EQ(size, cache.memory.total_size);
    EXPECT_EQ(data, cache.memory.total_data);
}

// Eviction takes the least recently stored entry that is not in use, for
// the size, the data and the count limit alike.
TEST_F(CacheTest, MemoryEvictsLeastRecentlyStoredEntriesNotInUse)
{
    Limits(10, BIG, BIG, 0, 0, 0);
    for (const char *url : {"http://a/", "http://b/", "http://c/"}) {
        CacheKey key = Key(url);
        // The URLs have equal lengths and so do the bodies, which makes the three entries equal in
        // size. The checks on a third of the total and on the room for one more entry rely on
        // this.
        ASSERT_EQ(1, Cache_OfferToMemory(&cache.memory, &key, Stream("", std::string(500, 'x'))));
    }
    // MemoryUrls lists from the head of the list, so the newest entry comes first and the next
    // candidate for eviction is last.
    EXPECT_EQ((Strings{"http://c/", "http://b/", "http://a/"}), MemoryUrls());
    CacheKey b = Key("http://b/");
    ASSERT_EQ(1, Cache_Touch(&cache, &b, 1, 0));
    EXPECT_EQ(cache.memory.total_size / 3, cache.memory.in_use_size);

    // One byte less than the current total can't hold three entries but easily holds two, so
    // exactly one must go. That is a, the oldest. Limits evicts at once and does not wait for the
    // next offer.
    int32_t size = (int32_t)cache.memory.total_size - 1;
    Limits(-1, size, -1, -1, -1, -1);
    EXPECT_EQ((Strings{"http://c/", "http://b/"}), MemoryUrls());
    // Room for one entry remains. By age b would go before c, but b is in use, so c is evicted
    // instead.
    Limits(1, -1, -1, -1, -1, -1);
    EXPECT_EQ((Strings{"http://b/"}), MemoryUrls());   // b is in use
    // A count limit of 0 turns the level off for new entries, yet b outlives it because its use
    // has not ended.
    Limits(0, -1, -1, -1, -1, -1);
    EXPECT_EQ((Strings{"http://b/"}), MemoryUrls());
    CacheKey d = Key("http://d/");
    EXPECT_EQ(0, Cache_OfferToMemory(&cache.memory, &d, Stream("", "d")));   // the level is off

    // A new entry evicts for its own room, oldest first, but never one in use.
    Limits(10, BIG, BIG, -1, -1, -1);
    ASSERT_EQ(1, Cache_OfferToMemory(&cache.memory, &d, Stream("", std::string(500, 'x'))));
    CacheKey e = Key("http://e/");
    // The level now holds b and d, and room is exactly their total. Since e is as large as d, it
    // fits only if one of them leaves. The older one, b, is in use, so d goes although it was
    // stored later.
    int32_t room = (int32_t)cache.memory.total_size;
    Limits(-1, room, -1, -1, -1, -1);
    ASSERT_EQ(1, Cache_OfferToMemory(&cache.memory, &e, Stream("", std::string(500, 'x'))));
    EXPECT_EQ((Strings{"http://e/", "http://b/"}), MemoryUrls());
    EXPECT_EQ(1, Cache_Check(&cache));

    // Reading back the limits leaves them as they are.
    int32_t values[6] = {-1, -1, -1, -1, -1, -1};
    // Each pointer is read and written: a value of -1 on the way in changes nothing, and the limit
    // in force comes back in its place. This is also why -1 in the Limits calls above keeps a
    // limit.
    Cache_SetLimits(&cache, &values[0], &values[1], &values[2], &values[3], &values[4], &values[5]);
    EXPECT_EQ(10, values[0]);
    EXPECT_EQ(room, values[1]);
    EXPECT_EQ(BIG, values[2]);
}

TEST_F(CacheTest, ReleasedResponsesGoToMemoryAndOpenEntryTakesThemBack)
{
    Limits(10, BIG, BIG, 0, 0, 0);
    CacheKey key = Key("http://a.example/");
    LoadJob *job = Job("http://a.example/", Stream("HTTP/1.1 200 OK\r\n\r\n", "body"));
    int32_t id = Cache_RegisterResponse(&cache, job);
    // The uses run 1 after registering, 2 after this +1, 3 after Cache_OpenEntry, 2 after -1 and 0
    // after -2. Only the step to 0 sends the response to memory.
    EXPECT_EQ(2, Cache_ReleaseEntry(&cache, id, 1));
    EXPECT_EQ(id, Cache_OpenEntry(&cache, &key));     // an in-use entry gains a use
    EXPECT_EQ(2, Cache_ReleaseEntry(&cache, id, -1));
    EXPECT_EQ(0, Cache_ReleaseEntry(&cache, id, -2));
    EXPECT_EQ(CACHE_KIND_MEMORY, KindOf(key));

    int32_t opened = Cache_OpenEntry(&cache, &key);   // moved from memory into a new in-use entry
    ASSERT_NE(0, opened);
    EXPECT_EQ(CACHE_KIND_IN_USE, KindOf(key));
    // Opening takes the entry out of the memory level instead of copying it, so neither the entry
    // nor a use may remain there. Releasing it below puts it back.
    EXPECT_EQ(0, cache.memory.entries.count);
    EXPECT_EQ(0, cache.memory.in_use_size);
    CacheControlInfo info;
    Cache_GetEntryControl(&cache, CACHE_KIND_IN_USE, opened, &info);
    // The expected length is that of the text "body", 4 bytes, so the facts came through memory
    // along with the data.
    EXPECT_EQ(4, info.expected);
    EXPECT_EQ(0, Cache_ReleaseEntry(&cache, opened, -1));
    EXPECT_EQ(CACHE_KIND_MEMORY, KindOf(key));
    EXPECT_EQ(1, Cache_Check(&cache));
}

TEST_F(CacheTest, EqualRegistrationsGiveTwoInUseEntriesAndTheNewerIsFound)
{
    CacheKey key = Key("http://a.example/");
    // Unlike a memory offer, which replaces an entry with an equal key, registering keeps both.
    // Two loads of one URL can run side by side, each with its own stream and id.
    int32_t first = Cache_RegisterResponse(&cache, Job("http://a.example/", Stream("", "1")));
    int32_t second = Cache_RegisterResponse(&cache, Job("http://a.example/", Stream("", "2")));
    ASSERT_NE(first, second);
    CacheKey lookup = key;
    uint32_t kind;
    EXPECT_EQ(second, Cache_Lookup(&cache, 0, &lookup, &kind));
    // Releasing the newer entry must uncover the older one, so removal has to unlink that one
    // entry and not everything stored under the key.
    Cache_ReleaseEntry(&cache, second, -1);
    EXPECT_EQ(first, Cache_Lookup(&cache, 0, &lookup, &kind));

    // POST keys compare their bodies; other methods ignore them.
    HeapHandle body_a = PostBody_Create(POST_BODY_RAW, POST_KIND_PLAIN);
    HeapHandle body_b = PostBody_Create(POST_BODY_RAW, POST_KIND_PLAIN);
    ASSERT_EQ(0, PostBody_SetRaw(body_a, "q=1", 3));
    ASSERT_EQ(0, PostBody_SetRaw(body_b, "q=2", 3));
    CacheKey post_a = Key("http://a.example/", METHOD_POST, body_a);
    CacheKey post_b = Key("http://a.example/", METHOD_POST, body_b);
    CacheKey post_none = Key("http://a.example/", METHOD_POST);
    CacheKey get_a = Key("http://a.example/", METHOD_GET, body_a);
    EXPECT_EQ(1, CacheKey_Equal(&post_a, &post_a));
    EXPECT_EQ(0, CacheKey_Equal(&post_a, &post_b));
    // A POST key without a body equals nothing, not even itself, so a response to such a request
    // can't be found again by its key. The GET key below shows the contrary rule: its body is
    // ignored, so it equals the plain key.
    EXPECT_EQ(0, CacheKey_Equal(&post_none, &post_none));
    EXPECT_EQ(1, CacheKey_Equal(&get_a, &key));
    PostBody_Release(body_a);
    PostBody_Release(body_b);
}

// ---------------------------------------------------------------- the disk level

TEST_F(CacheTest, DiskSpaceIsCountedInWholeBlocks)
{
    SetDirectory();
    // With the memory limits at 0, and the disk limits far from being reached, the block counts
    // below come from the stored file alone.
    Limits(0, 0, 0, 100, BIG, BIG);
    struct Case {
        std::string header, body;
        int64_t usage;
    } cases[] = {
        {"H", "", 1024},
        {std::string(1025, 'h'), "", 2048},
        {std::string(1000, 'h'), std::string(24, 'b'), 1024},
        {std::string(1000, 'h'), std::string(25, 'b'), 2048},
    };
    // Header and body share one file, and their sum is rounded up to blocks of 1024 bytes: 1000 +
    // 24 = 1024 fills one block, while 1000 + 25 = 1025 takes two, counted as 2048. Rounding each
    // part by itself would give 2048 for the first of these too.
    for (const Case &c : cases) {
        CacheKey key = Key("http://blocks.example/");
        // Emptying the level first makes disk_usage and body_total show this case alone. It also
        // lets the file number start at 1 again, which the read of EntryPath(1) below depends on.
        Cache_PurgeDisk(&cache.disk, CACHE_CLEAR_DELETE, 1);
        ASSERT_EQ(1, ToDisk(key, Stream(c.header, c.body)));
        EXPECT_EQ(c.usage, cache.disk.disk_usage) << c.header.size() << "+" << c.body.size();
        // body_total holds exact body bytes without header or rounding, so the body limit and the
        // space limit measure different things.
        EXPECT_EQ((int64_t)c.body.size(), cache.disk.body_total);
        EXPECT_EQ((int64_t)(c.header.size() + c.body.size()), (int64_t)ReadFile(EntryPath(1)).size());
    }
}

// The first entry needs a block for the index's growth although the
// index's own first block already counts as used.
TEST_F(CacheTest, FirstDiskEntryNeedsRoomForTheIndexToGrow)
{
    SetDirectory();
    CacheKey key = Key("http://a.example/");
    // The need is three blocks: the index's first, one for its growth and one for the entry's
    // file, 3 * 1024 = 3072. One byte less refuses the entry.
    for (int32_t limit : {3071, 3072}) {
        Limits(0, 0, 0, 100, limit, BIG);
        EXPECT_EQ(limit == 3072, ToDisk(key, Stream("H", "body")) == 1) << limit;
    }
    // Only the entry's file is counted in disk_usage. The index blocks matter when an offer is
    // held against the limit, but they don't show in this field.
    EXPECT_EQ(1024, cache.disk.disk_usage);
    // The body limit holds the sum of the bodies.
    CacheKey other = Key("http://b.example/");
    Limits(0, 0, 0, 100, BIG, 7);
    // Eight bytes exceed the limit of 7 on their own, so no eviction could help. Seven bytes do
    // fit, but not beside the 4 already stored (4 + 7 = 11), which is why the older entry has to
    // leave.
    EXPECT_EQ(0, ToDisk(other, Stream("H", "12345678")));
    EXPECT_EQ(1, ToDisk(other, Stream("H", "1234567")));
    EXPECT_EQ((Strings{"http://b.example/"}), DiskUrls());   // the older body made room
}

TEST_F(CacheTest, NoStoreResponseIsReportedStoredWithoutAFileAndMayEvict)
{
    SetDirectory();
    // The old file of 1001 bytes takes one block and the new one of 1501 would take two. With at
    // least one block for the index that makes 4096, over the limit of 3072, so the old entry must
    // go.
    Limits(0, 0, 0, 100, 3072, BIG);
    CacheKey old_key = Key("http://old.example/");
    ASSERT_EQ(1, ToDisk(old_key, Stream("H", std::string(1000, 'o'))));
    ASSERT_TRUE(FileExists(EntryPath(1)));
    CacheKey key = Key("http://new.example/");
    // The result 1 means that the offer was dealt with, not that a file exists. A caller can't
    // conclude from it that a later lookup will find the key on disk.
    EXPECT_EQ(1, ToDisk(key, Stream("H", std::string(1500, 'n'), 1, CACHE_FLAG_NO_STORE)));
    EXPECT_EQ(0, cache.disk.entries.count);
    EXPECT_FALSE(FileExists(EntryPath(1)));   // evicted for the room
    EXPECT_FALSE(FileExists(EntryPath(2)));
    // An archive or not cacheable flag and an undecided media type, given as -2, are refused
    // outright with 0, unlike no-store above.
    EXPECT_EQ(0, ToDisk(key, Stream("H", "x", 1, CACHE_FLAG_ARCHIVE)));
    EXPECT_EQ(0, ToDisk(key, Stream("H", "x", 1, CACHE_FLAG_NOT_CACHEABLE)));
    EXPECT_EQ(0, ToDisk(key, Stream("H", "x", -2)));
    EXPECT_EQ(1, Cache_Check(&cache));
}

TEST_F(CacheTest, DiskOfferReplacesAnEntryNotInUseAndFailsForOneInUse)
{
    SetDirectory();
    Limits(0, 0, 0, 100, BIG, BIG);
    CacheKey a = Key("http://a.example/"), b = Key("http://b.example/");
    ASSERT_EQ(1, ToDisk(a, Stream("H", "first")));
    ASSERT_EQ(1, ToDisk(b, Stream("H", "bee")));
    // The fault counters run on through the test, so the count is noted here and only the
    // difference is checked.
    int removes = Faults().removes;
    ASSERT_EQ(1, ToDisk(a, Stream("H", "second")));
    // The old file went, and the new file's name was cleared before it was made.
    EXPECT_EQ(removes + 2, Faults().removes);
    EXPECT_EQ((Strings{"http://a.example/", "http://b.example/"}), DiskUrls());
    CacheDiskEntry entry;
    ASSERT_TRUE(DiskEntry(a, &entry));
    // The replacement may have another file number than the entry it replaced, so the number is
    // read from the entry and not assumed.
    EXPECT_EQ("Hsecond", ReadFile(EntryPath(entry.file_number)));
    ASSERT_EQ(1, Cache_Touch(&cache, &a, 1, 0));
    EXPECT_EQ(0, ToDisk(a, Stream("H", "third")));
    EXPECT_EQ("Hsecond", ReadFile(EntryPath(entry.file_number)));
    // The count limit evicts the oldest entry not in use.
    Limits(-1, -1, -1, 1, -1, -1);
    EXPECT_EQ((Strings{"http://a.example/"}), DiskUrls());
    EXPECT_EQ(1, Cache_Check(&cache));
}

TEST_F(CacheTest, TakingADiskEntryLoadsItsFileAndAMissingFileDropsTheEntry)
{
    SetDirectory();
    Limits(0, 0, 0, 100, BIG, BIG);
    CacheKey a = Key("http://a.example/"), b = Key("http://b.example/");
    // Type 7, the proxy flag and the ETag are set so that they can be recognised after the trip
    // through the disk. The type is kept beside the file in the entry's facts, while header and
    // payload come from the file.
    LoadStream *source = Stream("HTTP/1.1 200 OK\r\nETag: \"e1\"\r\n\r\n", "payload", 7, CACHE_FLAG_VIA_PROXY);
    source->etag = HStr_Create("\"e1\"", 4);
    ASSERT_EQ(1, ToDisk(a, source));
    ASSERT_EQ(1, ToDisk(b, Stream("H", "b")));

    LoadJob *job = Job("http://a.example/");
    // Touch reserves the entry before it is taken, so it can't be evicted in between. The space in
    // use grows by the file's one block of 1024, and Cache_Take ends that use itself.
    ASSERT_EQ(1, Cache_Touch(&cache, &a, 1, 0));
    EXPECT_EQ(1024, cache.disk.in_use_usage);
    int32_t id = 0;
    ASSERT_EQ(0, Cache_Take(&cache, &a, &id, job, 0));
    EXPECT_EQ(CACHE_KIND_IN_USE, KindOf(a));
    EXPECT_EQ(0, cache.disk.in_use_usage);             // the use was given back
    // This differs from the memory level, where taking moves the entry. The file remains for the
    // next lookup, and the in-use entry works on its own loaded copy.
    EXPECT_EQ(2, cache.disk.entries.count);            // the disk entry stays
    LoadStream *taken = job->stream;
    EXPECT_EQ("HTTP/1.1 200 OK\r\nETag: \"e1\"\r\n\r\n", BlockText(taken->header_text, 31));
    EXPECT_EQ("payload", BlockText(taken->data, 7));
    EXPECT_EQ(7, taken->received);
    EXPECT_EQ(7, taken->media_type);
    EXPECT_EQ("\"e1\"", BlockText(taken->etag, 4));
    EXPECT_EQ(CACHE_FLAG_VIA_PROXY, taken->flags & CACHE_FLAG_VIA_PROXY);
    Cache_ReleaseEntry(&cache, id, -1);

    CacheDiskEntry entry;
    ASSERT_TRUE(DiskEntry(b, &entry));
    // The file is removed behind the cache's back, so the index still lists b. Cache_Take finds
    // out when it loads, gives -5 and drops the entry, so that later lookups don't run into it
    // again.
    ASSERT_EQ(0, unlink(EntryPath(entry.file_number).c_str()));
    EXPECT_EQ(-5, Cache_Take(&cache, &b, &id, nullptr, 0));
    EXPECT_EQ(0u, KindOf(b));
    ASSERT_EQ(1, ToDisk(b, Stream("H", "b")));
    ASSERT_TRUE(DiskEntry(b, &entry));
    ASSERT_EQ(0, unlink(EntryPath(entry.file_number).c_str()));
    // Touch looks for the file as well. It refuses the use and drops the entry, after which
    // Cache_Take gives the same -5 for a key that is simply unknown.
    EXPECT_EQ(0, Cache_Touch(&cache, &b, 1, 0));
    EXPECT_EQ(0u, KindOf(b));
    EXPECT_EQ(-5, Cache_Take(&cache, &b, &id, nullptr, 0));
    EXPECT_EQ(1, Cache_Check(&cache));

    // A file cut short after the entry was touched: the load refuses it,
    // and the entry goes with its file and the use it held.
    ASSERT_EQ(1, ToDisk(b, Stream("H", "bbbb")));
    ASSERT_TRUE(DiskEntry(b, &entry));
    ASSERT_EQ(1, Cache_Touch(&cache, &b, 1, 0));
    // The file held "Hbbbb", 5 bytes, and 2 are left. Since Touch has already succeeded, only the
    // load can notice, and it has to undo the use as well as the entry.
    ASSERT_EQ(0, truncate(EntryPath(entry.file_number).c_str(), 2));
    EXPECT_EQ(-5, Cache_Take(&cache, &b, &id, nullptr, 0));
    EXPECT_EQ(0u, KindOf(b));
    EXPECT_FALSE(FileExists(EntryPath(entry.file_number)));
    EXPECT_EQ(0, cache.disk.in_use_usage);
    EXPECT_EQ(0, cache.in_use.entries.count);
    EXPECT_EQ(1, Cache_Check(&cache));
}

TEST_F(CacheTest, LookupFindsInUseThenMemoryThenDisk)
{
    SetDirectory();
    Limits(10, BIG, BIG, 100, BIG, BIG);
    CacheKey key = Key("http://a.example/");
    ASSERT_EQ(1, ToDisk(key, Stream("H", "disk")));
    ASSERT_EQ(1, Cache_OfferToMemory(&cache.memory, &key, Stream("H", "memory")));
    int32_t id = Cache_RegisterResponse(&cache, Job("http://a.example/", Stream("H", "in use")));
    EXPECT_EQ(CACHE_KIND_IN_USE, KindOf(key));
    // The same key sits in all three places, and they are now taken away one by one. Emptying
    // memory changes nothing yet, because the in-use entry is found first.
    Cache_PurgeMemory(&cache.memory, 1);
    EXPECT_EQ(CACHE_KIND_IN_USE, KindOf(key));
    Cache_ReleaseEntry(&cache, id, -1);                 // back to memory
    EXPECT_EQ(CACHE_KIND_MEMORY, KindOf(key));
    Cache_PurgeMemory(&cache.memory, 1);
    EXPECT_EQ(CACHE_KIND_DISK, KindOf(key));
}

TEST_F(CacheTest, RefreshCopiesTheStreamsFactsIntoTheDiskEntry)
{
    SetDirectory();
    Limits(0, 0, 0, 100, BIG, BIG);
    TestHost_SetUtcMs(1700000000000);
    CacheKey a = Key("http://a.example/"), b = Key("http://b.example/");
    LoadStream *stored = Stream("H", "x", 1, CACHE_FLAG_VIA_PROXY | CACHE_FLAG_INCOMPLETE);
    stored->expiry = DateTime{20000, 5};
    stored->expiry_kind = EXPIRY_DATE;
    ASSERT_EQ(1, ToDisk(a, stored));
    ASSERT_EQ(1, ToDisk(b, Stream("H", "y")));
    EXPECT_EQ((Strings{"http://b.example/", "http://a.example/"}), DiskUrls());

    LoadStream *fresh = Stream("H", "x", 9, CACHE_FLAG_NO_CACHE);   // no expiry, no 0x1, no 0x10
    int32_t id = Cache_RegisterResponse(&cache, Job("http://a.example/", fresh));
    // The stores above may already have set the mark. Clearing it shows that the refresh itself
    // sets it, without which the changed facts would not reach the index file.
    cache.disk.dirty = 0;
    Cache_RefreshDiskEntry(&cache, id);
    CacheDiskEntry entry;
    ASSERT_TRUE(DiskEntry(a, &entry));
    EXPECT_EQ(9, entry.facts.media_type);
    EXPECT_EQ(EXPIRY_DATE, entry.facts.expiry_kind);     // kept: the stream had none
    EXPECT_EQ(20000, entry.facts.expiry.days);
    // The whole flag word is compared: no-cache was added, while the proxy and incomplete flags
    // that the entry was stored with are gone, as the fresh stream has neither.
    EXPECT_EQ(CACHE_FLAG_NO_CACHE, entry.facts.flags);
    // A refresh counts as a use for the eviction order, so a moves from last to first.
    EXPECT_EQ((Strings{"http://a.example/", "http://b.example/"}), DiskUrls());
    EXPECT_EQ(1, cache.disk.dirty);

    // 0x10 is never set by a refresh; 0x1 is; a new expiry replaces the old.
    fresh->flags = CACHE_FLAG_VIA_PROXY | CACHE_FLAG_INCOMPLETE;
    fresh->expiry_kind = EXPIRY_REVALIDATE;
    Cache_RefreshDiskEntry(&cache, id);
    ASSERT_TRUE(DiskEntry(a, &entry));
    // No-cache stays although the stream no longer has it, so a refresh adds this flag but does
    // not take it away. The proxy flag follows the stream in both directions, and the incomplete
    // flag is not taken over.
    EXPECT_EQ(CACHE_FLAG_NO_CACHE | CACHE_FLAG_VIA_PROXY, entry.facts.flags);
    EXPECT_EQ(EXPIRY_REVALIDATE, entry.facts.expiry_kind);

    // A no-store refresh removes an entry not in use; one in use keeps it
    // until its last use ends.
    fresh->flags = CACHE_FLAG_NO_STORE;
    Cache_RefreshDiskEntry(&cache, id);
    EXPECT_EQ(0u, KindOf(a) & 0x40000);
    int32_t other = Cache_RegisterResponse(&cache, Job("http://b.example/", Stream("H", "y", 1, CACHE_FLAG_ARCHIVE)));
    // This use lands on b's disk entry although b is also registered as in use. The refresh can
    // therefore only mark the entry, and the -1 below, which ends the last use, removes it.
    ASSERT_EQ(1, Cache_Touch(&cache, &b, 1, 0));
    Cache_RefreshDiskEntry(&cache, other);
    ASSERT_TRUE(DiskEntry(b, &entry));
    EXPECT_EQ(CACHE_FLAG_ARCHIVE, entry.facts.flags & CACHE_FLAG_ARCHIVE);
    ASSERT_EQ(1, Cache_Touch(&cache, &b, -1, 0));
    EXPECT_FALSE(DiskEntry(b, &entry));
    EXPECT_EQ(1, Cache_Check(&cache));
}

// Entries that expire by date are marked once the date has passed, unless in use.
TEST_F(CacheTest, ExpiredEntriesAreMarkedWhenTheLevelMoves)
{
    SetDirectory();
    TestHost_SetUtcMs(1700000000000);
    Limits(10, BIG, BIG, 100, BIG, BIG);
    DateTime now;
    ASSERT_EQ(1, Date_Now(&now));
    CacheKey a = Key("http://a.example/"), b = Key("http://b.example/");
    for (CacheKey *key : {&a, &b}) {
        LoadStream *s = Stream("H", "x");
        s->expiry = now;
        // Both entries expire 60 seconds from now and the clock then moves 61 seconds, so they are
        // one second past their date when the levels are next looked at.
        Date_AddSeconds(&s->expiry, 60);
        s->expiry_kind = EXPIRY_DATE;
        ASSERT_EQ(1, ToDisk(*key, s));
        ASSERT_EQ(1, Cache_OfferToMemory(&cache.memory, key, s));
    }
    ASSERT_EQ(1, Cache_Touch(&cache, &b, 1, 0));        // the memory entry of b is in use
    TestHost_AdvanceMs(61000);
    // Setting a count limit to the value it already has is enough to make a level look through its
    // entries. One limit of each level is given, so both are checked.
    Limits(10, -1, -1, 100, -1, -1);
    CacheControlInfo info;
    CacheKey lookup = a;
    uint32_t kind;
    int32_t id = Cache_Lookup(&cache, 0, &lookup, &kind);
    Cache_GetEntryControl(&cache, kind, id, &info);
    EXPECT_EQ(CACHE_FLAG_EXPIRED, info.flags & CACHE_FLAG_EXPIRED);
    // A lookup by key stops at the first level that has it and does not say which entries exist
    // elsewhere. The memory table is asked directly to be sure of reading b's memory entry.
    id = (int32_t)HashTable_Lookup(&cache.memory.table, &b, nullptr);
    Cache_GetEntryControl(&cache, CACHE_KIND_MEMORY, id, &info);
    EXPECT_EQ(0u, info.flags & CACHE_FLAG_EXPIRED);
    CacheDiskEntry entry;
    ASSERT_TRUE(DiskEntry(b, &entry));
    EXPECT_EQ(CACHE_FLAG_EXPIRED, entry.facts.flags & CACHE_FLAG_EXPIRED);   // b's disk entry was not in use

    // A clock that cannot be read counts as past every expiry.
    Cache_Touch(&cache, &b, -1, 0);
    TestHost_SetClockFails(1);
    Limits(-1, 1 << 29, -1, -1, -1, -1);
    id = (int32_t)HashTable_Lookup(&cache.memory.table, &b, nullptr);
    Cache_GetEntryControl(&cache, CACHE_KIND_MEMORY, id, &info);
    EXPECT_EQ(CACHE_FLAG_EXPIRED, info.flags & CACHE_FLAG_EXPIRED);
    TestHost_SetClockFails(0);
}

// A refresh (the facts of a 304) takes the expired mark away: the entry is
// current again and its file stays at the next flush, until its new
// expiry has passed too.
TEST_F(CacheTest, ARefreshTakesTheExpiredMarkAway)
{
    SetDirectory();
    Limits(0, 0, 0, 100, BIG, BIG);
    TestHost_SetUtcMs(1700000000000);
    DateTime now;
    ASSERT_EQ(1, Date_Now(&now));
    CacheKey a = Key("http://a.example/");
    LoadStream *stored = Stream("H", "x");
    stored->expiry = now;
    Date_AddSeconds(&stored->expiry, 60);
    stored->expiry_kind = EXPIRY_DATE;
    ASSERT_EQ(1, ToDisk(a, stored));
    TestHost_AdvanceMs(61000);
    Cache_MarkExpiredDisk(&cache.disk);
    CacheDiskEntry entry;
    ASSERT_TRUE(DiskEntry(a, &entry));
    ASSERT_EQ(CACHE_FLAG_EXPIRED, entry.facts.flags & CACHE_FLAG_EXPIRED);

    // The new expiry is counted from the clock as it stands after the 61 seconds, so it lies an
    // hour ahead of the moment of the refresh.
    LoadStream *fresh = Stream("H", "x");
    ASSERT_EQ(1, Date_Now(&fresh->expiry));
    Date_AddSeconds(&fresh->expiry, 3600);
    fresh->expiry_kind = EXPIRY_DATE;
    int32_t id = Cache_RegisterResponse(&cache, Job("http://a.example/", fresh));
    Cache_RefreshDiskEntry(&cache, id);
    ASSERT_TRUE(DiskEntry(a, &entry));
    EXPECT_EQ(0u, entry.facts.flags & CACHE_FLAG_EXPIRED);
    // Marking once more shows that the new date was stored too. Had only the flag been cleared,
    // the old date, already past, would bring the mark straight back.
    Cache_MarkExpiredDisk(&cache.disk);
    ASSERT_TRUE(DiskEntry(a, &entry));
    EXPECT_EQ(0u, entry.facts.flags & CACHE_FLAG_EXPIRED);

    // 3601 seconds pass the new expiry of 3600 by one, so the entry can expire a second time and
    // the refresh has not exempted it.
    TestHost_AdvanceMs(3601000);
    Cache_MarkExpiredDisk(&cache.disk);
    ASSERT_TRUE(DiskEntry(a, &entry));
    EXPECT_EQ(CACHE_FLAG_EXPIRED, entry.facts.flags & CACHE_FLAG_EXPIRED);
    EXPECT_EQ(1, Cache_Check(&cache));
}

// ---------------------------------------------------------------- aliases

TEST_F(CacheTest, AliasTableKeepsTwoHundredInUseOrder)
{
    CacheAliasTable *aliases = &cache.aliases;
    std::vector<Atom> requested, finals;
    // This makes 201 pairs, numbers 0 to 200, one more than the table keeps, so that the last one
    // forces an eviction.
    for (int i = 0; i <= 200; i++) {
        requested.push_back(Url("http://r" + std::to_string(i) + "/"));
        finals.push_back(Url("http://f" + std::to_string(i) + "/"));
    }
    for (int i = 0; i < 200; i++)
        ASSERT_NE(0, CacheAlias_Set(aliases, finals[i], requested[i]));
    int32_t first = CacheAlias_Find(aliases, requested[0], nullptr);
    // Setting an equal alias gives back the same id and makes it the most recent. Number 0 was the
    // oldest until now; after this it is number 1, which is why number 1 goes when pair 200 is
    // added.
    EXPECT_EQ(first, CacheAlias_Set(aliases, finals[0], requested[0]));   // only moves to the front
    EXPECT_EQ(200, aliases->entries.count);
    ASSERT_NE(0, CacheAlias_Set(aliases, finals[200], requested[200]));
    EXPECT_EQ(200, aliases->entries.count);
    EXPECT_EQ(0, CacheAlias_Find(aliases, requested[1], nullptr));        // the least recently used went
    Atom final_url;
    EXPECT_NE(0, CacheAlias_Find(aliases, requested[0], &final_url));
    EXPECT_EQ(finals[0], final_url);

    // Another final URL replaces the alias; a URL missing sets nothing.
    ASSERT_NE(0, CacheAlias_Set(aliases, finals[7], requested[5]));
    // A requested URL has one alias at most: 5 now leads to final URL 7, and the count stays at
    // 200 because the old alias was replaced and not joined by a second.
    CacheAlias_Find(aliases, requested[5], &final_url);
    EXPECT_EQ(finals[7], final_url);
    EXPECT_EQ(200, aliases->entries.count);
    EXPECT_EQ(0, CacheAlias_Set(aliases, nullptr, requested[5]));
    EXPECT_EQ(0, CacheAlias_Set(aliases, finals[5], nullptr));
    Cache_ClearKeyTable(aliases);
    EXPECT_EQ(0, aliases->entries.count);
    EXPECT_EQ(0, CacheAlias_Find(aliases, requested[0], nullptr));
}

TEST_F(CacheTest, LookupAndTakeFollowAnAliasToTheFinalUrl)
{
    Limits(10, BIG, BIG, 0, 0, 0);
    Atom final_url = Url("http://final.example/");
    CacheKey final_key = Key("http://final.example/");
    ASSERT_EQ(1, Cache_OfferToMemory(&cache.memory, &final_key, Stream("H", "moved here")));
    ASSERT_NE(0, CacheAlias_Set(&cache.aliases, final_url, Url("http://start.example/")));
    // Without this second alias the first would already be at the front, and the check that
    // following it moves it there would prove nothing.
    ASSERT_NE(0, CacheAlias_Set(&cache.aliases, Url("http://x/"), Url("http://y/")));   // now in front

    CacheKey key = Key("http://start.example/");
    uint32_t kind = 0;
    // The second argument decides whether aliases are followed. With 0 the start URL is unknown,
    // and with 1 the same key leads to the memory entry of the final URL.
    EXPECT_EQ(0, Cache_Lookup(&cache, 0, &key, &kind));
    EXPECT_NE(0, Cache_Lookup(&cache, 1, &key, &kind));
    EXPECT_EQ(CACHE_KIND_MEMORY, kind);
    EXPECT_EQ(final_url, key.url);                      // the caller's key follows the alias
    CacheAlias front;
    ListPool_GetData(&cache.aliases.entries, cache.aliases.entries.head, &front);
    EXPECT_EQ(final_url, front.final_url);              // and its alias moved to the front

    LoadJob *job = Job("http://start.example/");
    // The key above was rewritten by the lookup, so a new one is made from the start URL.
    // Otherwise Touch and Take would not need the alias at all.
    CacheKey start = Key("http://start.example/");
    ASSERT_EQ(1, Cache_Touch(&cache, &start, 1, 1));
    int32_t id;
    ASSERT_EQ(0, Cache_Take(&cache, &start, &id, job, 1));
    // The job ends up with the final URL as its own, and the URL it asked for is kept in
    // first_url, so the redirect can still be seen.
    EXPECT_EQ(final_url, job->url);
    ASSERT_NE(nullptr, job->first_url);
    EXPECT_STREQ("http://start.example/", Atom_Text(job->first_url));
    EXPECT_EQ("moved here", BlockText(job->stream->data, 10));
    EXPECT_EQ(0, cache.memory.entries.count);

    // Attaching with adopt_url moves the job to the entry's URL too.
    LoadJob *other = Job("http://start.example/");
    Cache_AttachJob(&cache, id, other, 1);
    EXPECT_EQ(final_url, other->url);
    // Both jobs point at one stream. Attaching shares the response of the in-use entry and does
    // not make a second copy.
    EXPECT_EQ(job->stream, other->stream);
    Cache_ReleaseEntry(&cache, id, -1);
}

// ---------------------------------------------------------------- directory and clearing

// A host file record with a slot missing (here the size or the flush a
// read and a write need) is refused before the level reads or writes a
// file through it; the directory stays as it was.
TEST_F(CacheTest, DirectoryIsRefusedWithAnIncompleteFileRecord)
{
    SetDirectory();
    const HostFiles whole = cache.disk.files;
    std::string other = TestHost_TempDir() + "/other";
    for (int slot = 0; slot < 2; slot++) {
        SCOPED_TRACE(slot);
        // Each round starts from the complete record, so exactly one slot is missing and the
        // refusal can be put down to that slot.
        cache.disk.files = whole;
        if (slot == 0)
            cache.disk.files.size = nullptr;
        else
            cache.disk.files.flush = nullptr;
        EXPECT_EQ(-1, Cache_SetDirectory(&cache, other.data(), (int32_t)other.size()));
        EXPECT_EQ(dir, BlockText(cache.disk.directory, (int32_t)dir.size()));
    }
    // The complete record goes back so that whatever still uses the level after this test has all
    // its file functions.
    cache.disk.files = whole;
}

TEST_F(CacheTest, DirectoryChangeWaitsForUsesAndFlushesStaleEntries)
{
    SetDirectory();
    Limits(0, 0, 0, 100, BIG, BIG);
    TestHost_SetUtcMs(1700000000000);
    CacheKey keep = Key("http://keep/"), stale = Key("http://stale/"), expired = Key("http://expired/");
    ASSERT_EQ(1, ToDisk(keep, Stream("H", "k")));
    ASSERT_EQ(1, ToDisk(stale, Stream("H", "s", 1, CACHE_FLAG_NO_CACHE)));
    LoadStream *old = Stream("H", "e");
    old->expiry_kind = EXPIRY_DATE;
    // Day 1 lies far before the clock set above, so this entry is already out of date when it is
    // stored. The offer takes it nonetheless, and it is removed only when the directory is
    // written.
    old->expiry = DateTime{1, 0};
    ASSERT_EQ(1, ToDisk(expired, old));
    ASSERT_EQ(1, Cache_Touch(&cache, &keep, 1, 0));
    std::string other = TestHost_TempDir() + "/other";
    // The results tell the causes apart: -2 means that an entry is still in use and the change may
    // be tried again later, while -1 is given for a missing or empty name.
    EXPECT_EQ(-2, Cache_SetDirectory(&cache, other.data(), (int32_t)other.size()));
    EXPECT_EQ(dir, BlockText(cache.disk.directory, (int32_t)dir.size()));
    ASSERT_EQ(1, Cache_Touch(&cache, &keep, -1, 0));
    EXPECT_EQ(-1, Cache_SetDirectory(&cache, nullptr, 3));
    EXPECT_EQ(-1, Cache_SetDirectory(&cache, other.data(), 0));

    SetDirectory();                                      // the same directory: written and read again
    EXPECT_EQ((Strings{"http://keep/"}), DiskUrls());
    // The files were numbered in the order of storing: keep is 1, stale is 2 and expired is 3.
    // Flushing must delete the files of the two entries it drops, not just leave them out of the
    // index.
    for (int32_t number : {1, 2, 3})
        EXPECT_EQ(number == 1, FileExists(EntryPath(number))) << number;
    EXPECT_EQ(1, Cache_Check(&cache));
}

TEST_F(CacheTest, ClearingRemovesEverythingNotInUse)
{
    SetDirectory();
    Limits(10, BIG, BIG, 100, BIG, BIG);
    CacheKey a = Key("http://a/"), b = Key("http://b/");
    for (CacheKey *key : {&a, &b}) {
        LoadStream *s = Stream("H", "x");
        ASSERT_EQ(1, ToDisk(*key, s));
        ASSERT_EQ(1, Cache_OfferToMemory(&cache.memory, key, s));
    }
    ASSERT_NE(0, CacheAlias_Set(&cache.aliases, Url("http://f/"), Url("http://r/")));
    ASSERT_EQ(1, Cache_Touch(&cache, &a, 1, 0));        // a's memory entry is in use
    // The memory half also covers the aliases, which go without regard to use. The disk level
    // keeps its 2 entries.
    Cache_Clear(&cache, CACHE_CLEAR_MEMORY_HALF);
    EXPECT_EQ(0, cache.aliases.entries.count);
    EXPECT_EQ((Strings{"http://a/"}), MemoryUrls());
    EXPECT_EQ(2, cache.disk.entries.count);

    // The 1 makes the purge take entries in use too, so a's memory entry goes despite its use.
    // This has to come before the next Touch, which would otherwise find a in memory again and
    // leave the disk entry unused.
    Cache_PurgeMemory(&cache.memory, 1);
    ASSERT_EQ(1, Cache_Touch(&cache, &a, 1, 0));        // now a's disk entry is in use
    Cache_Clear(&cache, CACHE_CLEAR_DISK_HALF);
    EXPECT_EQ((Strings{"http://a/"}), DiskUrls());
    EXPECT_EQ(0, cache.disk.dirty);                      // the index was written
    // The index is read back from the directory, outside the cache's own tables. One record, that
    // of a, shows that the file agrees with what is left in memory.
    EXPECT_EQ("1", AskReader(dir, "print(len(index['records']))"));
    EXPECT_EQ(1, Cache_Check(&cache));
}

// ---------------------------------------------------------------- memory exhaustion

class CacheNoMemoryTest : public CacheTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        // 3 << 19 is 1572864. With no room for the heap to grow past its main arena, a nearly full
        // heap really does make allocations fail.
        o.budget = 3 << 19;   // the main arena only
        return o;
    }

    // Runs op with the heap nearly full, giving memory back until it succeeds.
    template <typename Op> void Sweep(const char *what, Op op)
    {
        SCOPED_TRACE(what);
        MemorySweep(op, 1, false);
    }
};

TEST_F(CacheNoMemoryTest, OffersTakesAndRegistrationsFailCleanly)
{
    SetDirectory();
    Limits(10, BIG, BIG, 100, BIG, BIG);
    CacheKey key = Key("http://a.example/");
    LoadStream *stream = Stream("HTTP/1.1 200 OK\r\n\r\n", std::string(3000, 'x'));
    stream->etag = HStr_Create("\"tag\"", 5);
    Sweep("store", [&] {
        int stored = ToDisk(key, stream);
        EXPECT_EQ(1, Cache_Check(&cache));
        // The result, 0 or 1, doubles as the expected entry count. A failed store may leave
        // neither an entry nor a partly written file.
        EXPECT_EQ(stored, cache.disk.entries.count);
        EXPECT_EQ(stored == 1, FileExists(EntryPath(1)));
        return stored == 1;
    });
    Sweep("take", [&] {
        int32_t id = 0;
        // Each round needs a use of its own, because Cache_Take gives up the use whether it
        // succeeds or fails. That Touch works again after a failure also shows that the disk entry
        // was kept.
        EXPECT_EQ(1, Cache_Touch(&cache, &key, 1, 0));
        int status = Cache_Take(&cache, &key, &id, nullptr, 0);
        EXPECT_EQ(1, Cache_Check(&cache));
        EXPECT_EQ(0, cache.disk.in_use_usage);
        if (status != 0) {
            // Running out of memory gives -6 and not the -5 of a missing or damaged file. The
            // difference matters, as the file is still good and the entry must stay.
            EXPECT_EQ(-6, status);
            EXPECT_EQ(0, cache.in_use.entries.count);
            return false;
        }
        EXPECT_EQ(0, Cache_ReleaseEntry(&cache, id, -1));
        return true;
    });
    LoadJob *job = Job("http://b.example/", stream);
    Sweep("register", [&] {
        int32_t id = Cache_RegisterResponse(&cache, job);
        // An id of 0 means failure, and then no half-made entry may be in the table. The same job
        // is registered again in the next round, so a failure must leave it usable too.
        EXPECT_EQ(id != 0, cache.in_use.entries.count == 1);
        if (id)
            Cache_ReleaseEntry(&cache, id, -1);
        return id != 0;
    });
}

}  // namespace
