// cache_index_test.cpp: the index file and entry files, checked against an independent Python reader.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "cache_fixture.h"
#include "support/memory_sweep.h"
#include "support/chain_image.h"
#include "support/hex.h"

namespace {

using Strings = std::vector<std::string>;

constexpr int32_t BIG = 1 << 30;

class CacheIndexTest : public CacheTest {
protected:
    std::string index() { return dir + "/cache.fat"; }

    void SetUp() override
    {
        CacheTest::SetUp();
        SetDirectory();
        Limits(0, 0, 0, 100, BIG, BIG);
    }

    // Writes an index with Python from JSON records and reads it afresh.
    void ReadPythonIndex(const std::string &json)
    {
        Cache_Free(&cache);
        live = false;
        WriteIndexWithPython(json, index());
        ASSERT_EQ(1, Cache_Init(&cache));
        live = true;
        SetDirectory();
        Limits(0, 0, 0, 100, BIG, BIG);
    }

    // A JSON record for an index written by Python.
    std::string Record(const std::string &url, int32_t number, const std::string &extra = "")
    {
        return "{\"url\": \"" + url + "\", \"method\": 1, \"name\": \"" + EntryPath(number) +
               "\", \"file_number\": " + std::to_string(number) + ", \"media_type\": 1" + extra + "}";
    }
};

TEST_F(CacheIndexTest, AnEmptyIndexIsTheMagicAndTheDigestOfNothing)
{
    CacheKey key = Key("http://a.example/");
    ASSERT_EQ(1, ToDisk(key, Stream("H", "x")));
    Cache_PurgeDisk(&cache.disk, CACHE_CLEAR_DELETE, 1);
    ASSERT_EQ(1, Cache_WriteIndex(&cache.disk));
    EXPECT_EQ(0, Cache_WriteIndex(&cache.disk));          // clean: nothing to write
    EXPECT_EQ("24 True True [] 0o600",
              AskReader(dir, "import hashlib\n"
                             "print(index['length'], index['magic_ok'], "
                             "index['digest'] == hashlib.md5(b'').hexdigest(), index['records'], index['mode'])"));
}

// Every field the engine writes, read back by the Python reader from the
// layout alone; the digest is checked with hashlib.
TEST_F(CacheIndexTest, WrittenIndexAndEntryFilesDecodeIndependently)
{
    TestHost_SetUtcMs(1700000000000);
    const std::string header =
        "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nContent-Type: text/html\r\nset-cookie2 : b=2;\r\n\tfolded=3\r\n"
        "Authentication-Info: nextnonce=\"x\"\r\nX-Set-Cookie: keep\r\n\r\n";
    const std::string stored = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Set-Cookie: keep\r\n\r\n";
    CacheKey get = Key("http://example.com/get");
    LoadStream *a = Stream(header, std::string("bin\0ary", 7), 5, CACHE_FLAG_VIA_PROXY | CACHE_FLAG_INCOMPLETE);
    a->time = DateTime{19000, 12345};
    a->size_hint = 4000;
    a->etag = HStr_Create("\"v1\"", 4);
    a->last_modified = HStr_Create("Sat, 01 Jan 2000 00:00:00 GMT", 29);
    a->expiry = DateTime{20000, 77};
    a->expiry_kind = EXPIRY_DATE;
    ASSERT_EQ(1, ToDisk(get, a));

    HeapHandle body = PostBody_Create(POST_BODY_RAW, POST_KIND_URLENCODED);
    ASSERT_EQ(0, PostBody_SetRaw(body, "q=1&r=2", 7));
    CacheKey post = Key("http://example.com/form", METHOD_POST, body);
    LoadStream *b = Stream("HTTP/1.0 200 OK\r\n\r\n", "answer", 2);
    b->time = DateTime{19001, 0};
    b->expiry_kind = EXPIRY_REVALIDATE;
    ASSERT_EQ(1, ToDisk(post, b));

    HeapHandle file_body = PostBody_Create(POST_BODY_ITEMS, POST_KIND_MULTIPART);
    ASSERT_EQ(0, PostBody_AddFile(file_body, "f", 1, "a.txt", 5, "text/plain", 10, "/tmp/a.txt", 10));
    CacheKey upload = Key("http://example.com/upload", METHOD_POST, file_body);
    ASSERT_EQ(1, ToDisk(upload, Stream("H", "u")));
    CacheKey no_cache = Key("http://example.com/nocache");
    ASSERT_EQ(1, ToDisk(no_cache, Stream("H", "n", 1, CACHE_FLAG_NO_CACHE)));
    ASSERT_EQ(4, cache.disk.entries.count);
    ASSERT_EQ(1, Cache_WriteIndex(&cache.disk));

    std::string answer = AskReader(dir,
        "print(index['magic_ok'], index['digest_ok'], index['fault'], index['mode'])\n"
        "for r in index['records']:\n"
        "    f = r['file']\n"
        "    print(r['url'], r['method'], r['time_days'], r['time_ms'], r['body_length'], r['size_hint'],\n"
        "          r['header_length'], r['media_type'], r['incomplete'], r['via_proxy'], r['expiry_days'],\n"
        "          r['expiry_ms'], r['expiry_kind'], r['file_number'], r['etag'], '[' + r['last_modified'] + ']',\n"
        "          r['name'], r['cert_length'], r['request_body'], r['padding'], f['mode'], f['size'],\n"
        "          repr(f['header']), f['body'])");
    std::string name_b = EntryPath(2), name_a = EntryPath(1);
    std::string expected =
        "True True None 0o600\n"
        "http://example.com/form 3 19001 0 6 6 19 2 0 0 0 0 2 2  [] " + name_b + " 0 "
        "{'items': '" + HexOf("q=1&r=2") + "', 'kind': 1, 'mode': 2} " +
        std::string(((4 - (80 + 23 + 19 + name_b.size()) % 4) % 4) * 2, '0') + " 0o600 25 " +
        "'HTTP/1.0 200 OK\\r\\n\\r\\n' " + HexOf("answer") + "\n"
        "http://example.com/get 1 19000 12345 7 4000 " + std::to_string(stored.size()) + " 5 1 1 20000 77 1 1 "
        "\"v1\" [Sat, 01 Jan 2000 00:00:00 GMT] " + name_a + " 0 None " +
        std::string(((4 - (80 + 22 + 4 + 29 + name_a.size()) % 4) % 4) * 2, '0') + " 0o600 " +
        std::to_string(stored.size() + 7) + " " +
        "'HTTP/1.1 200 OK\\r\\nContent-Type: text/html\\r\\nX-Set-Cookie: keep\\r\\n\\r\\n' " + HexOf(std::string("bin\0ary", 7));
    EXPECT_EQ(expected, answer);
    EXPECT_EQ(stored + std::string("bin\0ary", 7), ReadFile(name_a));
    PostBody_Release(body);
    PostBody_Release(file_body);
}

// A GET with a 20-byte URL, a 29-byte Last-Modified and a 21-byte file
// name takes 150 bytes, rounded up to 152 with two padding bytes.
TEST_F(CacheIndexTest, RecordSizeIsRoundedUpToFourBytes)
{
    char saved[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
    ASSERT_EQ(0, chdir(TestHost_TempDir().c_str()));
    mkdir("cache_01", 0700);
    ASSERT_EQ(0, Cache_SetDirectory(&cache, "cache_01", 8));
    CacheKey key = Key("http://example.com/a");
    LoadStream *s = Stream("H", "x");
    s->last_modified = HStr_Create("Sat, 01 Jan 2000 00:00:00 GMT", 29);
    ASSERT_EQ(1, ToDisk(key, s));
    EXPECT_EQ(152, cache.disk.index_size);
    ASSERT_EQ(1, Cache_WriteIndex(&cache.disk));
    std::string answer = AskReader(TestHost_TempDir() + "/cache_01",
                                   "r = index['records'][0]\n"
                                   "print(index['length'], r['size'], r['url_length'], r['name_length'], r['padding'])");
    EXPECT_EQ("176 152 20 21 0000", answer);
    Cache_Free(&cache);
    live = false;
    ASSERT_EQ(0, chdir(saved));
}

TEST_F(CacheIndexTest, DiskCacheSurvivesARestart)
{
    TestHost_SetUtcMs(1700000000000);
    CacheKey a = Key("http://a.example/"), b = Key("http://b.example/"), c = Key("http://c.example/");
    LoadStream *s = Stream("HTTP/1.1 200 OK\r\nETag: \"e\"\r\n\r\n", "first body", 4, CACHE_FLAG_INCOMPLETE);
    s->etag = HStr_Create("\"e\"", 3);
    s->last_modified = HStr_Create("Mon, 02 Jan 2006 15:04:05 GMT", 29);
    s->time = DateTime{19500, 1000};
    s->size_hint = 99;
    s->expiry = DateTime{30000, 2};
    s->expiry_kind = EXPIRY_DATE;
    ASSERT_EQ(1, ToDisk(a, s));
    ASSERT_EQ(1, ToDisk(b, Stream("H", "second")));
    ASSERT_EQ(1, ToDisk(c, Stream("H", "third")));
    Restart();
    EXPECT_EQ((Strings{"http://c.example/", "http://b.example/", "http://a.example/"}), DiskUrls());
    EXPECT_EQ(0, cache.disk.dirty);
    EXPECT_EQ(1, Cache_Check(&cache));

    CacheDiskEntry entry;
    ASSERT_TRUE(DiskEntry(a, &entry));
    EXPECT_EQ(4, entry.facts.media_type);
    EXPECT_EQ(CACHE_FLAG_INCOMPLETE, entry.facts.flags);
    EXPECT_EQ(19500, entry.facts.time.days);
    EXPECT_EQ(1000, entry.facts.time.ms);
    EXPECT_EQ(99, entry.facts.size_hint);
    EXPECT_EQ(30000, entry.facts.expiry.days);
    EXPECT_EQ(2, entry.facts.expiry.ms);
    EXPECT_EQ(EXPIRY_DATE, entry.facts.expiry_kind);
    EXPECT_EQ("\"e\"", BlockText(entry.facts.etag, 3));

    LoadJob *job = Job("http://a.example/");
    ASSERT_EQ(1, Cache_Touch(&cache, &a, 1, 0));
    int32_t id;
    ASSERT_EQ(0, Cache_Take(&cache, &a, &id, job, 0));
    EXPECT_EQ("HTTP/1.1 200 OK\r\nETag: \"e\"\r\n\r\n", BlockText(job->stream->header_text, 30));
    EXPECT_EQ("first body", BlockText(job->stream->data, 10));
    EXPECT_EQ("Mon, 02 Jan 2006 15:04:05 GMT", BlockText(job->stream->last_modified, 29));
    EXPECT_EQ(10, job->stream->expected);
    Cache_ReleaseEntry(&cache, id, -1);

    // A deleted entry file drops its entry when it is next used, and the
    // next index no longer lists it.
    ASSERT_TRUE(DiskEntry(b, &entry));
    ASSERT_EQ(0, unlink(EntryPath(entry.file_number).c_str()));
    EXPECT_EQ(0, Cache_Touch(&cache, &b, 1, 0));
    ASSERT_EQ(1, Cache_WriteIndex(&cache.disk));
    EXPECT_EQ("['http://c.example/', 'http://a.example/'] True",
              AskReader(dir, "print([r['url'] for r in index['records']], index['digest_ok'])"));
    // An entry file of another length than its entry says costs the entry
    // and the file, whether it is found so when a use is taken or when
    // the entry is read, so that its URL is fetched again.
    ASSERT_TRUE(DiskEntry(c, &entry));
    std::string short_file = EntryPath(entry.file_number);
    ASSERT_EQ(0, truncate(short_file.c_str(), 3));
    EXPECT_EQ(0, Cache_Touch(&cache, &c, 1, 0));
    EXPECT_EQ(0u, KindOf(c));
    EXPECT_FALSE(FileExists(short_file));
    ASSERT_TRUE(DiskEntry(a, &entry));
    std::string long_file = EntryPath(entry.file_number);
    ASSERT_EQ(1, Cache_Touch(&cache, &a, 1, 0));
    ASSERT_EQ(0, truncate(long_file.c_str(), 1000));
    EXPECT_EQ(-5, Cache_Take(&cache, &a, &id, nullptr, 0));
    EXPECT_EQ(0u, KindOf(a));
    EXPECT_FALSE(FileExists(long_file));
    EXPECT_EQ(1, Cache_Check(&cache));
}

// A secure response's chain goes into its entry file as an image and comes
// back, after a restart over the same folder, as an equal server chain. A
// chain whose image no longer reads costs the entry; a chain that is not
// written as an image (an empty one) is not kept.
TEST_F(CacheIndexTest, CertificateChainSurvivesARestart)
{
    TestHost_SetUtcMs(1700000000000);
    CacheKey secure = Key("https://secure.example/"), damaged = Key("https://damaged.example/"),
             empty = Key("https://empty.example/");
    LoadStream *s = Stream("HTTP/1.1 200 OK\r\n\r\n", "secure body");
    s->certificates = TestChain({std::string(700, 'e'), std::string(500, 'i'), "root"}, 1, 0x4);
    CertList *remembered = CertList_Copy(s->certificates);
    ASSERT_EQ(1, ToDisk(secure, s));
    LoadStream *d = Stream("H", "damaged body");
    d->certificates = TestChain({"leaf", "issuer"});
    ASSERT_EQ(1, ToDisk(damaged, d));
    LoadStream *e = Stream("H", "empty body");
    e->certificates = CertList_New(CERT_LIST_SERVER);
    ASSERT_EQ(1, ToDisk(empty, e));
    Restart();

    CacheDiskEntry entry;
    ASSERT_TRUE(DiskEntry(secure, &entry));
    EXPECT_EQ(4 + 36 + 1204, entry.cert_length);
    ASSERT_TRUE(DiskEntry(empty, &entry));
    EXPECT_EQ(0, entry.cert_length);
    LoadJob *job = Job("https://secure.example/");
    int32_t id;
    ASSERT_EQ(1, Cache_Touch(&cache, &secure, 1, 0));
    ASSERT_EQ(0, Cache_Take(&cache, &secure, &id, job, 0));
    EXPECT_EQ("secure body", BlockText(job->stream->data, 11));
    ASSERT_NE(nullptr, job->stream->certificates);
    EXPECT_EQ(CERT_LIST_SERVER, CertList_Type(job->stream->certificates));
    EXPECT_EQ(1, CertList_Equal(remembered, job->stream->certificates));
    EXPECT_EQ(1, CertList_Check(job->stream->certificates));
    CertListEntry first;
    ASSERT_EQ(1, CertList_GetEntry(job->stream->certificates, 0, &first));
    EXPECT_EQ(0x4u, first.verification);
    Cache_ReleaseEntry(&cache, id, -1);
    CertList_Free(remembered);

    // The first flags word of the stored image loses its marker bits.
    ASSERT_TRUE(DiskEntry(damaged, &entry));
    std::string path = EntryPath(entry.file_number);
    int64_t at = (int64_t)entry.header_length + entry.body_size + 4 + 3;
    FILE *file = fopen(path.c_str(), "r+b");
    ASSERT_NE(nullptr, file);
    ASSERT_EQ(0, fseek(file, (long)at, SEEK_SET));
    fputc(0, file);
    ASSERT_EQ(0, fseek(file, (long)at - 1, SEEK_SET));
    fputc(0, file);
    fclose(file);
    LoadJob *bad = Job("https://damaged.example/");
    ASSERT_EQ(1, Cache_Touch(&cache, &damaged, 1, 0));
    EXPECT_NE(0, Cache_Take(&cache, &damaged, &id, bad, 0));
    EXPECT_EQ(nullptr, bad->stream ? bad->stream->certificates : nullptr);
    EXPECT_EQ(1, Cache_Check(&cache));
}

TEST_F(CacheIndexTest, IndexWrittenByPythonReadsBack)
{
    std::string json = "{\"records\": [" +
        Record("http://one/", 7, ", \"etag\": \"\\\"t\\\"\", \"body_length\": 4, \"header_length\": 2, "
                                 "\"time_days\": 100, \"time_ms\": 5, \"via_proxy\": 1, \"expiry_kind\": 2") + ", " +
        Record("http://two/", 3, ", \"method\": 3, \"body_length\": 1, \"request_body\": "
                                 "{\"mode\": 2, \"kind\": 1, \"items\": \"613d31\"}") + "]}";
    std::ofstream(EntryPath(7), std::ios::binary) << "HHbody";
    std::ofstream(EntryPath(3), std::ios::binary) << "z";
    ReadPythonIndex(json);
    EXPECT_EQ((Strings{"http://one/", "http://two/"}), DiskUrls());
    CacheDiskEntry entry;
    ASSERT_TRUE(DiskEntry(Key("http://one/"), &entry));
    EXPECT_EQ(CACHE_FLAG_VIA_PROXY, entry.facts.flags);
    EXPECT_EQ(EXPIRY_REVALIDATE, entry.facts.expiry_kind);
    EXPECT_EQ(100, entry.facts.time.days);
    EXPECT_EQ("\"t\"", BlockText(entry.facts.etag, 3));
    EXPECT_EQ(1024 * 2, cache.disk.disk_usage);
    EXPECT_EQ(5, cache.disk.body_total);

    HeapHandle body = PostBody_Create(POST_BODY_RAW, POST_KIND_URLENCODED);
    ASSERT_EQ(0, PostBody_SetRaw(body, "a=1", 3));
    CacheKey post = Key("http://two/", METHOD_POST, body);
    EXPECT_EQ(CACHE_KIND_DISK, KindOf(post));
    CacheKey one = Key("http://one/");
    LoadJob *job = Job("http://one/");
    int32_t id;
    ASSERT_EQ(1, Cache_Touch(&cache, &one, 1, 0));
    ASSERT_EQ(0, Cache_Take(&cache, &one, &id, job, 0));
    EXPECT_EQ("HH", BlockText(job->stream->header_text, 2));
    EXPECT_EQ("body", BlockText(job->stream->data, 4));
    Cache_ReleaseEntry(&cache, id, -1);
    // New entries take a number no entry uses.
    CacheKey three = Key("http://three/");
    ASSERT_EQ(1, ToDisk(three, Stream("H", "x")));
    ASSERT_TRUE(DiskEntry(three, &entry));
    EXPECT_EQ(1, entry.file_number);
    PostBody_Release(body);
}

// A fault ends the decoding: the records before it stay, the rest is
// dropped, and the next write replaces the index.
TEST_F(CacheIndexTest, MalformedIndexesKeepTheRecordsBeforeTheFault)
{
    std::string good = Record("http://good/", 1);
    std::string other_dir = dir.substr(0, dir.size() - 1) + "X/00000002.dcf";   // names of the right length
    // Text lengths whose sum wraps, in 32 bits, to the texts' true length:
    // two of 2^31-1 and a name 2 bytes longer than it is.
    std::string wrapping = ", \"override\": {\"url_length\": 2147483647, \"etag_length\": 2147483647, "
                           "\"name_length\": " + std::to_string(EntryPath(2).size() + 9 + 2) + "}";
    struct Case {
        const char *what;
        std::string json;
        Strings urls;
    } cases[] = {
        {"a record size of 148 for 152 bytes",
         "{\"records\": [" + good + ", " + Record("http://b/", 2, ", \"override\": {\"size\": 148}") + ", " +
             Record("http://c/", 3) + "]}",
         {"http://good/"}},
        {"a wrong digest", "{\"bad_digest\": 1, \"records\": [" + good + "]}", {}},
        {"text lengths adding up past 2^31-1",
         "{\"records\": [" + good + ", " + Record("http://b/", 2, wrapping) + ", " + Record("http://c/", 3) + "]}",
         {"http://good/"}},
        {"fewer than 80 bytes left", "{\"tail\": \"" + std::string(40, '0') + "\", \"records\": [" + good + "]}",
         {"http://good/"}},
        {"a negative header length",
         "{\"records\": [" + good + ", " + Record("http://b/", 2, ", \"header_length\": -1") + "]}",
         {"http://good/"}},
        {"a request body whose item length disagrees",
         "{\"records\": [" + good + ", " +
             Record("http://b/", 2, ", \"request_body\": {\"mode\": 2, \"kind\": 1, \"items\": \"61\"}, "
                                    "\"override\": {\"request_body_length\": 12}") + "]}",
         {"http://good/"}},
        {"a file name outside the directory",
         "{\"records\": [" + good + ", {\"url\": \"http://b/\", \"name\": \"" + other_dir +
             "\", \"file_number\": 2}]}",
         {"http://good/"}},
        {"a file name climbing out",
         "{\"records\": [" + good + ", {\"url\": \"http://b/\", \"name\": \"" + dir +
             "/../00002.dcf\", \"file_number\": 2}]}",
         {"http://good/"}},
        {"another extension",
         "{\"records\": [" + good + ", {\"url\": \"http://b/\", \"name\": \"" + dir +
             "/00000002.dcx\", \"file_number\": 2}]}",
         {"http://good/"}},
        {"a POST record without its body (no key could match it)",
         "{\"records\": [" + good + ", " + Record("http://b/", 2, ", \"method\": 3") + "]}",
         {"http://good/"}},
        {"an ETag holding a NUL",
         "{\"records\": [" + good + ", " + Record("http://b/", 2, ", \"etag\": \"\\\"a\\u0000b\\\"\"") + "]}",
         {"http://good/"}},
        {"a Last-Modified holding a NUL",
         "{\"records\": [" + good + ", " + Record("http://b/", 2, ", \"last_modified\": \"x\\u0000\"") + "]}",
         {"http://good/"}},
        {"a file name of another number",
         "{\"records\": [" + good + ", {\"url\": \"http://b/\", \"name\": \"" + EntryPath(5) +
             "\", \"file_number\": 2}]}",
         {"http://good/"}},
    };
    for (const Case &c : cases) {
        ReadPythonIndex(c.json);
        EXPECT_EQ(c.urls, DiskUrls()) << c.what;
        EXPECT_EQ(1, cache.disk.active) << c.what;
        EXPECT_EQ(1, Cache_Check(&cache)) << c.what;
        // Setting the limits wrote the index again, with the good records only.
        EXPECT_EQ(0, cache.disk.dirty) << c.what;
        EXPECT_EQ(std::to_string(c.urls.size()) + " True None",
                  AskReader(dir, "print(len(index['records']), index['digest_ok'], index['fault'])"))
            << c.what;
    }
    // A missing index starts an empty level that has nothing to write.
    ASSERT_EQ(0, unlink(index().c_str()));
    Restart();
    EXPECT_EQ(0, cache.disk.entries.count);
    EXPECT_EQ(0, cache.disk.dirty);
}

// Records that are framed well but cannot stand cost only themselves:
// entry file lengths that add up past 2^31 - 1 (once a 32-bit overflow), a
// key an earlier record holds, a file number an earlier record holds (one
// eviction would delete the other's file). The first record stands.
TEST_F(CacheIndexTest, RecordsThatCannotStandCostOnlyThemselves)
{
    std::string good = Record("http://good/", 1), last = Record("http://last/", 3);
    struct Case {
        const char *what;
        std::string middle;
    } cases[] = {
        {"header and certificate lengths overflowing",
         Record("http://b/", 2, ", \"header_length\": 2147483647, \"cert_length\": 1")},
        {"body and header lengths overflowing",
         Record("http://b/", 2, ", \"header_length\": 1, \"body_length\": 2147483647")},
        {"a key the first record holds", Record("http://good/", 2)},
        {"a file number the first record holds", Record("http://b/", 1)},
    };
    for (const Case &c : cases) {
        ReadPythonIndex("{\"records\": [" + good + ", " + c.middle + ", " + last + "]}");
        EXPECT_EQ((Strings{"http://good/", "http://last/"}), DiskUrls()) << c.what;
        EXPECT_EQ(1, Cache_Check(&cache)) << c.what;
        EXPECT_EQ(0, cache.disk.dirty) << c.what;
        EXPECT_EQ("['http://good/', 'http://last/'] True None",
                  AskReader(dir, "print([r['url'] for r in index['records']], index['digest_ok'], index['fault'])"))
            << c.what;
    }
}

// An index is judged by its magic and its length before it is read: a
// large garbage file costs one small read, and an index longer than the
// disk limit allows is not read at all. Either leaves an empty level that
// writes a good index.
TEST_F(CacheIndexTest, GarbageOrOversizedIndexIsRefusedBeforeItIsRead)
{
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"garbage", std::string(8 << 20, 'g')},
        {"a valid start longer than the limit",
         std::string("\xff\xff\xff\xff\x00\x02\x00\x00", 8) + std::string(200 << 10, '\0')},
    };
    for (const Case &c : cases) {
        Cache_Free(&cache);
        live = false;
        {
            std::ofstream out(index(), std::ios::binary | std::ios::trunc);
            out << c.bytes;
        }
        ASSERT_EQ(1, Cache_Init(&cache));
        live = true;
        Limits(0, 0, 0, 100, 64 << 10, BIG);
        int reads = NetHost_CallCount(NETCALL_FILE_READ);
        SetDirectory();
        EXPECT_LE(NetHost_CallCount(NETCALL_FILE_READ) - reads, 1) << c.what;
        EXPECT_EQ(0, cache.disk.entries.count) << c.what;
        EXPECT_EQ(1, Cache_WriteIndex(&cache.disk)) << c.what;
        EXPECT_EQ("0 True None", AskReader(dir, "print(len(index['records']), index['digest_ok'], index['fault'])"))
            << c.what;
    }
}

TEST_F(CacheIndexTest, EntryFileNumbersSkipThoseInUse)
{
    struct Case {
        std::vector<int32_t> numbers;    // most recent first
        int32_t next;
    } cases[] = {{{1, 2, 3}, 4}, {{3, 2, 1}, 4}, {{3, 1}, 4}, {{1, 3}, 2}, {{2, 3}, 1}, {{}, 1}};
    for (const Case &c : cases) {
        std::string json = "{\"records\": [";
        for (size_t i = 0; i < c.numbers.size(); i++)
            json += (i ? ", " : "") + Record("http://n" + std::to_string(i) + "/", c.numbers[i]);
        ReadPythonIndex(json + "]}");
        ASSERT_EQ((int32_t)c.numbers.size(), cache.disk.entries.count);
        int32_t number = 0;
        HandleString name = Cache_MakeEntryName(&cache.disk, &number);
        ASSERT_NE(nullptr, name);
        EXPECT_EQ(c.next, number);
        EXPECT_EQ(EntryPath(c.next), BlockText(name, cache.disk.name_length));
        Heap_FreeHandleAndBlock(name);
    }
}

// The index is replaced only once the new one is complete: a write or a
// rename that fails leaves the old index readable and the level dirty.
TEST_F(CacheIndexTest, InterruptedIndexWriteLeavesTheOldIndex)
{
    CacheKey a = Key("http://a/"), b = Key("http://b/"), c = Key("http://c/");
    ASSERT_EQ(1, ToDisk(a, Stream("H", "a")));
    ASSERT_EQ(1, ToDisk(b, Stream("H", "b")));
    ASSERT_EQ(1, Cache_WriteIndex(&cache.disk));
    const std::string two = "['http://b/', 'http://a/'] True";
    const std::string ask = "print([r['url'] for r in index['records']], index['digest_ok'])";
    ASSERT_EQ(two, AskReader(dir, ask));

    ASSERT_EQ(1, ToDisk(c, Stream("H", "c")));
    for (int64_t budget : {0, 30, 200}) {
        Faults().write_budget = budget;                  // the writer dies midway
        EXPECT_EQ(0, Cache_WriteIndex(&cache.disk)) << budget;
        EXPECT_EQ(1, cache.disk.dirty) << budget;
        EXPECT_EQ(two, AskReader(dir, ask)) << budget;
        EXPECT_FALSE(FileExists(index() + ".new")) << budget;
    }
    Faults().write_budget = -1;
    Faults().fail_rename = true;
    EXPECT_EQ(0, Cache_WriteIndex(&cache.disk));
    EXPECT_EQ(1, cache.disk.dirty);
    EXPECT_EQ(two, AskReader(dir, ask));
    EXPECT_FALSE(FileExists(index() + ".new"));

    // A crash before the final write leaves its temporary file behind,
    // which is neither read nor in the way.
    Cache_Free(&cache);                                  // its final write fails too
    live = false;
    Faults().fail_rename = false;
    std::ofstream(index() + ".new") << "torn";
    ASSERT_EQ(1, Cache_Init(&cache));
    live = true;
    SetDirectory();
    Limits(0, 0, 0, 100, BIG, BIG);
    EXPECT_EQ((Strings{"http://b/", "http://a/"}), DiskUrls());
    ASSERT_EQ(1, ToDisk(c, Stream("H", "c")));
    int renames = Faults().renames;
    ASSERT_EQ(1, Cache_WriteIndex(&cache.disk));
    EXPECT_EQ(renames + 1, Faults().renames);
    EXPECT_EQ(0, cache.disk.dirty);
    EXPECT_EQ("['http://c/', 'http://b/', 'http://a/'] True", AskReader(dir, ask));
}

// A process racing the cache takes each name the cache clears before it
// creates a file, with a link (symbolic or hard) to a file of its own.
// Neither an entry file nor the index's temporary file is written through
// the link: the store and the index write fail, the linked file keeps its
// bytes, and the old index still stands. Once the race ends, the links are
// cleared away.
TEST_F(CacheIndexTest, NamesTakenBeforeTheFileIsCreatedAreNotWrittenThrough)
{
    const std::string outside = TestHost_TempDir() + "/outside";
    const std::string ask = "print([r['url'] for r in index['records']], index['digest_ok'])";
    for (bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        std::ofstream(outside, std::ios::trunc) << "outside";
        Cache_PurgeDisk(&cache.disk, CACHE_CLEAR_DELETE, 1);
        ASSERT_EQ(1, ToDisk(Key("http://a/"), Stream("H", "a")));
        ASSERT_EQ(1, Cache_WriteIndex(&cache.disk));
        Faults().hard_link = hard;

        Faults().link_after_remove = outside;   // an entry file's name
        EXPECT_NE(1, ToDisk(Key("http://b/"), Stream("H", "b")));
        Faults().link_after_remove.clear();
        EXPECT_EQ((Strings{"http://a/"}), DiskUrls());
        EXPECT_EQ("outside", ReadFile(outside));

        ASSERT_EQ(1, ToDisk(Key("http://c/"), Stream("H", "c")));
        Faults().link_after_remove = outside;   // the index's temporary name
        EXPECT_EQ(0, Cache_WriteIndex(&cache.disk));
        Faults().link_after_remove.clear();
        EXPECT_EQ(1, cache.disk.dirty);
        EXPECT_EQ("outside", ReadFile(outside));
        EXPECT_EQ("['http://a/'] True", AskReader(dir, ask));

        ASSERT_EQ(1, ToDisk(Key("http://b/"), Stream("H", "b")));
        ASSERT_EQ(1, Cache_WriteIndex(&cache.disk));
        EXPECT_EQ("['http://b/', 'http://c/', 'http://a/'] True", AskReader(dir, ask));
        EXPECT_EQ("outside", ReadFile(outside));
    }
}

// Every entry file reaches the disk before an index that names it: the
// files written since the last index are flushed just before it, and only
// those: with one flush of the folder when the host has one, else (or when
// it fails) one file after another; an entry whose file cannot be flushed
// is dropped with its file instead of being named.
TEST_F(CacheIndexTest, EntryFilesAreFlushedBeforeTheIndexNamesThem)
{
    Faults().syncs.clear();
    for (const char *url : {"http://a/", "http://b/", "http://c/"})
        ASSERT_EQ(1, ToDisk(Key(url), Stream("HTTP/1.1 200 OK\r\n\r\n", "body")));
    EXPECT_EQ(Strings{}, Faults().syncs);
    ASSERT_EQ(1, Cache_WriteIndex(&cache.disk));
    // (The host's rename flushes the new index itself.)
    EXPECT_EQ((Strings{"flush folder cache", "rename cache.fat"}), Faults().syncs);

    // Nothing new: no flush; an index changed by a removal alone.
    Faults().syncs.clear();
    Cache_RemoveDiskEntry(&cache.disk, cache.disk.entries.head, CACHE_CLEAR_DELETE);
    ASSERT_EQ(1, Cache_WriteIndex(&cache.disk));
    EXPECT_EQ((Strings{"rename cache.fat"}), Faults().syncs);

    // The folder flush fails: file by file, newest first, as listed.
    Faults().syncs.clear();
    Faults().fail_folder_flush = true;
    for (const char *url : {"http://d/", "http://e/"})
        ASSERT_EQ(1, ToDisk(Key(url), Stream("HTTP/1.1 200 OK\r\n\r\n", "body")));
    ASSERT_EQ(1, Cache_WriteIndex(&cache.disk));
    EXPECT_EQ((Strings{"flush folder cache", "flush 00000004.dcf", "flush 00000003.dcf", "rename cache.fat"}),
              Faults().syncs);
    Faults().fail_folder_flush = false;

    // No folder flush in the host, and a file that cannot be flushed.
    cache.disk.files.flush_folder = nullptr;
    Faults().syncs.clear();
    Faults().fail_flush = true;
    EXPECT_EQ(1, ToDisk(Key("http://f/"), Stream("HTTP/1.1 200 OK\r\n\r\n", "body")));
    EXPECT_TRUE(FileExists(EntryPath(5)));
    EXPECT_EQ(1, Cache_WriteIndex(&cache.disk));
    Faults().fail_flush = false;
    EXPECT_EQ((Strings{"flush 00000005.dcf", "rename cache.fat"}), Faults().syncs);
    EXPECT_EQ(4, cache.disk.entries.count);
    EXPECT_FALSE(FileExists(EntryPath(5)));
    EXPECT_EQ((Strings{"http://e/", "http://d/", "http://b/", "http://a/"}), DiskUrls());
    EXPECT_EQ(1, Cache_Check(&cache));
}

TEST_F(CacheIndexTest, FailedEntryFileWriteStoresNothing)
{
    CacheKey key = Key("http://a/");
    Faults().write_budget = 5;
    EXPECT_EQ(0, ToDisk(key, Stream("HTTP/1.1 200 OK\r\n\r\n", "body")));
    Faults().write_budget = -1;
    EXPECT_EQ(0, cache.disk.entries.count);
    EXPECT_FALSE(FileExists(EntryPath(1)));
    EXPECT_EQ(0, cache.disk.dirty);
    EXPECT_EQ(1, Cache_Check(&cache));
}

class CacheIndexNoMemoryTest : public CacheIndexTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.budget = 3 << 19;   // the main arena only
        return o;
    }
};

TEST_F(CacheIndexNoMemoryTest, ReadingUnderMemoryShortageKeepsWhatWasDecoded)
{
    for (int i = 0; i < 20; i++) {
        CacheKey key = Key("http://entry" + std::to_string(i) + ".example/");
        LoadStream *s = Stream("H", "x");
        s->etag = HStr_Create("\"an entity tag\"", 15);
        ASSERT_EQ(1, ToDisk(key, s));
    }
    ASSERT_EQ(1, Cache_WriteIndex(&cache.disk));
    MemorySweep([&] {
        int status = Cache_SetDirectory(&cache, dir.data(), (int32_t)dir.size());
        EXPECT_EQ(1, Cache_Check(&cache));
        EXPECT_EQ(1, cache.disk.active);
        if (status == 0 && cache.disk.entries.count == 20)
            return true;
        EXPECT_EQ(0, cache.disk.dirty);                  // a shortage never rewrites the index
        return false;
    }, 1, false);
    EXPECT_EQ("20 True", AskReader(dir, "print(len(index['records']), index['digest_ok'])"));
}

}  // namespace
