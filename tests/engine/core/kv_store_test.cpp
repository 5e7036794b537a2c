// Tests of the key-value store: its image byte for byte, loading and saving
// through the test host's files, the size bookkeeping (checked by
// tests/tools/kv_read.py, which walks an image and checks every length and
// the checksum), refusals of damaged images, and a save that fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/kv_store.h"
#include "support/command_output.h"
#include "support/heap_count.h"
#include "support/hex.h"
#include "support/memory_sweep.h"
#include "support/net_host.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

// The address history of one entry "ab": NumOfItems = 1 (made second, so
// first in the list) and the array "0".
const std::string kExample = std::string("P\0\0\x48" "S\0\0\x44" "s\0\0\x04\0\0\0\0" "K\0\0\x18"
                                         "s\0\0\x0c" "NumOfItems\0\0" "i\0\0\x04\0\0\0\x01" "K\0\0\x1c"
                                         "s\0\0\x04" "0\0\0\0" "m\0\0\x10" "i\0\0\x04\0\0\0\x01"
                                         "s\0\0\x04" "ab\0\0",
                                         76);
// The same store loaded and saved again: the two items swap places.
const std::string kExampleReversed = std::string("P\0\0\x48" "S\0\0\x44" "s\0\0\x04\0\0\0\0" "K\0\0\x1c"
                                                 "s\0\0\x04" "0\0\0\0" "m\0\0\x10" "i\0\0\x04\0\0\0\x01"
                                                 "s\0\0\x04" "ab\0\0" "K\0\0\x18" "s\0\0\x0c"
                                                 "NumOfItems\0\0" "i\0\0\x04\0\0\0\x01",
                                                 76);

class KvStoreTest : public EngineTest {
protected:
    KeyValueStore store;
    std::string path;

    void SetUp() override
    {
        EngineTest::SetUp();
        NetHost_Start();
        ASSERT_EQ(1, KvStore_Init(&store));
        path = TestHost_TempDir() + "/RE3.his";
    }
    void TearDown() override
    {
        KvStore_Clear(&store);
        EXPECT_EQ(0, NetHost_OpenFiles());
        NetHost_Stop();
        EngineTest::TearDown();
    }

    static std::string ReadFile(const std::string &file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void WriteFile(const std::string &file, const std::string &bytes)
    {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    static bool Exists(const std::string &file) { return std::ifstream(file).good(); }

    HandleString Text(const char *text) { return HStr_Create(text, Str_Length(text)); }

    // The history of `urls` as the user interface keeps it.
    void MakeHistory(const std::vector<std::string> &urls)
    {
        for (size_t i = 0; i < urls.size(); i++) {
            std::string name = std::to_string(i);
            ASSERT_EQ(1, KvStore_SetArray(&store, name.c_str(), 1));
            ASSERT_EQ(1, KvStore_SetArrayString(&store, name.c_str(), Text(urls[i].c_str())));
        }
        ASSERT_EQ(1, KvStore_SetItemCount(&store, (int32_t)urls.size()));
    }

    // kv_read.py's walk of the file: its lines, or "error: ..." lines.
    static std::string Walk(const std::string &file)
    {
        return CommandOutput("python3 " + TestPaths_Source() + "/tests/tools/kv_read.py " + file + " 2>&1");
    }
};

TEST_F(KvStoreTest, ExampleImageByteForByte)
{
    MakeHistory({"ab"});
    EXPECT_EQ(1, store.dirty);
    ASSERT_EQ(1, KvStore_Save(&store, path.c_str()));
    EXPECT_EQ(0, store.dirty);
    EXPECT_EQ(HexOf(kExample), HexOf(ReadFile(path)));
    EXPECT_FALSE(Exists(path + ".new"));
    EXPECT_EQ("S \"\" 68\n"
              "  K \"NumOfItems\" 24 i 1\n"
              "  K \"0\" 28 m 1 \"ab\"\n",
              Walk(path));
}

TEST_F(KvStoreTest, EmptyStoreSavesFourBytesAndLoadsBackEmpty)
{
    ASSERT_EQ(1, KvStore_Save(&store, path.c_str()));
    EXPECT_EQ(HexOf("P\0\0\0", 4), HexOf(ReadFile(path)));
    ASSERT_EQ(1, KvStore_Load(&store, path.c_str()));
    EXPECT_EQ(nullptr, store.root.child);
    EXPECT_EQ(0, store.root.size);
    int32_t count = -1;
    EXPECT_EQ(0, KvStore_GetItemCount(&store, &count));
    EXPECT_EQ(0, count);
}

// Loaded and saved again, each list comes out reversed with the same
// sizes; a second round gives the original back.
TEST_F(KvStoreTest, LoadAndSaveReverseTheListsKeepingTheSizes)
{
    WriteFile(path, kExample);
    ASSERT_EQ(1, KvStore_Load(&store, path.c_str()));
    EXPECT_EQ(0, store.dirty);
    int32_t count = 0;
    ASSERT_EQ(1, KvStore_GetItemCount(&store, &count));
    EXPECT_EQ(1, count);
    KvItem *entry = KvStore_FindItem(KvStore_FindSection(&store, "", 0), "0");
    ASSERT_NE(nullptr, entry);
    ASSERT_EQ(KV_ARRAY, entry->type);
    ASSERT_EQ(1, entry->value);
    EXPECT_STREQ("ab", (const char *)entry->elements[0]->block);
    ASSERT_EQ(1, KvStore_Save(&store, path.c_str()));
    EXPECT_EQ(HexOf(kExampleReversed), HexOf(ReadFile(path)));
    ASSERT_EQ(1, KvStore_Load(&store, path.c_str()));
    ASSERT_EQ(1, KvStore_Save(&store, path.c_str()));
    EXPECT_EQ(HexOf(kExample), HexOf(ReadFile(path)));
}

// Every kind of value in nested sections keeps its sizes through changes,
// a save (checked by the reader) and a load.
TEST_F(KvStoreTest, NestedSectionsAndEveryValueKeepTheirSizes)
{
    KvSection *deep = KvStore_CreateSection(&store, "/a/b/c/", 7);
    ASSERT_NE(nullptr, deep);
    EXPECT_EQ(deep, KvStore_FindSection(&store, "a/b/c", 5));
    EXPECT_EQ(deep, KvStore_FindSection(&store, "//a/b/c//", 9));
    EXPECT_EQ(nullptr, KvStore_FindSection(&store, "a/b/cd", 6));
    EXPECT_EQ(nullptr, KvStore_FindSection(&store, "a/bc", 4));
    KvSection *b = KvStore_FindSection(&store, "a/b", 3);
    ASSERT_NE(nullptr, b);
    KvItem *text = KvStore_CreateItem(&store, b, "title", 5);
    ASSERT_NE(nullptr, text);
    text->type = KV_TEXT;
    text->text = Text("Grüße, 123");
    text->size += 4 + 16;
    KvStore_AddSize(b, text->size + 4);
    KvItem *bytes = KvStore_CreateItem(&store, deep, "raw", 3);
    ASSERT_NE(nullptr, bytes);
    bytes->type = KV_BYTES;
    bytes->bytes = Heap_AllocHandle(5, 0);
    std::memcpy(bytes->bytes->block, "\x00\x01\xfe\xff\x7f", 5);
    bytes->size += 4 + 5;
    KvStore_AddSize(deep, bytes->size + 4);
    MakeHistory({"http://a.test/", "", "http://c.test/long/path?q=1"});
    ASSERT_EQ(1, KvStore_SetArray(&store, "1", 3));   // another length drops the elements
    ASSERT_EQ(1, KvStore_Save(&store, path.c_str()));
    std::string first = Walk(path);
    EXPECT_EQ("S \"\" 184\n"
              "  K \"NumOfItems\" 24 i 3\n"
              "  K \"2\" 52 m 1 \"http://c.test/long/path?q=1\"\n"
              "  K \"1\" 44 m 3 \"\" \"\" \"\"\n"
              "  K \"0\" 40 m 1 \"http://a.test/\"\n"
              "S \"a\" 89\n"
              "  S \"b\" 77\n"
              "    K \"title\" 32 s \"Gr\\xc3\\xbc\\xc3\\x9fe, 123\"\n"
              "    S \"c\" 29\n"
              "      K \"raw\" 17 b 0001feff7f\n",
              first);
    std::string image = ReadFile(path);
    ASSERT_EQ(1, KvStore_Load(&store, path.c_str()));
    ASSERT_EQ(1, KvStore_Save(&store, path.c_str()));
    EXPECT_EQ(image.size(), ReadFile(path).size());
    EXPECT_EQ("S \"a\" 89\n"
              "  S \"b\" 77\n"
              "    K \"title\" 32 s \"Gr\\xc3\\xbc\\xc3\\x9fe, 123\"\n"
              "    S \"c\" 29\n"
              "      K \"raw\" 17 b 0001feff7f\n"
              "S \"\" 184\n"
              "  K \"0\" 40 m 1 \"http://a.test/\"\n"
              "  K \"1\" 44 m 3 \"\" \"\" \"\"\n"
              "  K \"2\" 52 m 1 \"http://c.test/long/path?q=1\"\n"
              "  K \"NumOfItems\" 24 i 3\n",
              Walk(path));
}

// The calls that change nothing when the value is already there.
TEST_F(KvStoreTest, UnchangedValuesLeaveTheStoreAsItWas)
{
    MakeHistory({"ab"});
    ASSERT_EQ(1, KvStore_Save(&store, path.c_str()));
    int64_t handles = HeapHandlesInUse();
    EXPECT_EQ(1, KvStore_SetItemCount(&store, 1));
    EXPECT_EQ(0, store.dirty);
    EXPECT_EQ(0, KvStore_SetArray(&store, "0", 1));   // same length: elements kept
    EXPECT_STREQ("ab", (const char *)KvStore_FindItem(KvStore_FindSection(&store, "", 0), "0")->elements[0]->block);
    EXPECT_EQ(1, KvStore_SetArrayString(&store, "0", Text("ab")));   // equal: the given text is freed
    EXPECT_EQ(handles, HeapHandlesInUse());
    HandleString missing = Text("x");
    EXPECT_EQ(0, KvStore_SetArrayString(&store, "9", missing));       // no such item: still the caller's
    Heap_FreeHandleAndBlock(missing);
    EXPECT_EQ(0, KvStore_SetArray(&store, "1", -1));
    EXPECT_EQ(0, store.dirty);
    ASSERT_EQ(1, KvStore_Save(&store, path.c_str()));
    EXPECT_EQ(HexOf(kExample), HexOf(ReadFile(path)));
    // A count that is not an integer is no count; setting it makes it one again.
    ASSERT_EQ(1, KvStore_SetArray(&store, "NumOfItems", 2));
    int32_t count = -1;
    EXPECT_EQ(0, KvStore_GetItemCount(&store, &count));
    EXPECT_EQ(0, count);
    ASSERT_EQ(1, KvStore_SetItemCount(&store, 1));
    ASSERT_EQ(1, KvStore_Save(&store, path.c_str()));
    EXPECT_EQ(HexOf(kExample), HexOf(ReadFile(path)));
}

// Images that must not load: each leaves the store empty.
TEST_F(KvStoreTest, DamagedImagesAreRefused)
{
    auto with = [](size_t at, const std::string &bytes) {
        std::string image = kExample;
        image.replace(at, bytes.size(), bytes);
        return image;
    };
    const struct {
        const char *what;
        std::string image;
    } kCases[] = {
        {"first tag not P", with(0, "Q")},
        {"value tag unknown", with(36, "x")},
        {"integer of length 5", with(37, std::string("\0\0\x05", 3))},
        {"section longer than the image", with(5, std::string("\0\0\x50", 3))},
        {"item tag at the top", with(4, "K")},
        {"negative array count", with(64, "\xff")},
        {"huge array count", with(64, "\x7f")},
        {"checksum record after a section", with(44, "C")},
        {"empty file", ""},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, c.image);
        EXPECT_EQ(0, KvStore_Load(&store, path.c_str()));
        EXPECT_EQ(nullptr, store.root.child);
        EXPECT_EQ(0, store.root.size);
    }
    for (size_t cut = 0; cut < kExample.size(); cut++) {
        WriteFile(path, kExample.substr(0, cut));
        EXPECT_EQ(0, KvStore_Load(&store, path.c_str())) << cut;
        EXPECT_EQ(nullptr, store.root.child);
    }
    EXPECT_EQ(0, KvStore_Load(&store, (path + ".absent").c_str()));
}

// With the checksum option, every changed byte makes the load fail.
TEST_F(KvStoreTest, ChecksumCatchesEveryChangedByte)
{
    MakeHistory({"http://one.test/", "http://two.test/x"});
    store.checksum = 1;
    ASSERT_EQ(1, KvStore_Save(&store, path.c_str()));
    std::string image = ReadFile(path);
    EXPECT_EQ('C', image[4]);
    EXPECT_EQ(0, Walk(path).rfind("checksum ok\n", 0)) << Walk(path);
    ASSERT_EQ(1, KvStore_Load(&store, path.c_str()));
    int32_t count = 0;
    ASSERT_EQ(1, KvStore_GetItemCount(&store, &count));
    EXPECT_EQ(2, count);
    for (size_t i = 0; i < image.size(); i++) {
        std::string bad = image;
        bad[i] ^= 0x10;
        WriteFile(path, bad);
        EXPECT_EQ(0, KvStore_Load(&store, path.c_str())) << i;
        EXPECT_EQ(nullptr, store.root.child);
    }
}

// A save that cannot write, flush or rename leaves the old file as it was
// and no temporary file behind: small images fail at the close's flush,
// large ones (past the 1024-byte buffer) at a write during the pass.
TEST_F(KvStoreTest, FailedSaveKeepsTheOldFile)
{
    MakeHistory({"http://old.test/"});
    ASSERT_EQ(1, KvStore_Save(&store, path.c_str()));
    std::string old = ReadFile(path);
    std::vector<std::string> urls;
    for (int i = 0; i < 40; i++)
        urls.push_back("http://new.test/" + std::string(50, (char)('a' + i % 26)));
    KvStore_Clear(&store);
    MakeHistory(urls);
    for (int after : {0, 1, 2, 3}) {
        SCOPED_TRACE(after);
        NetHost_FailCall(NETCALL_FILE_WRITE, after);
        EXPECT_EQ(0, KvStore_Save(&store, path.c_str()));
        NetHost_FailCall(NETCALL_FILE_WRITE, -1);
        EXPECT_EQ(1, store.dirty);
        EXPECT_EQ(HexOf(old), HexOf(ReadFile(path)));
        EXPECT_FALSE(Exists(path + ".new"));
    }
    NetHost_FailCall(NETCALL_FILE_OPEN, 0);
    EXPECT_EQ(0, KvStore_Save(&store, path.c_str()));
    NetHost_FailCall(NETCALL_FILE_OPEN, -1);
    EXPECT_EQ(HexOf(old), HexOf(ReadFile(path)));
    ASSERT_EQ(1, KvStore_Save(&store, path.c_str()));
    EXPECT_EQ(0, store.dirty);
    EXPECT_EQ(0u, Walk(path).rfind("S \"\" ", 0));
    EXPECT_EQ(std::string::npos, Walk(path).find("error"));
}

// A store larger than the read buffer loads through both of the buffered
// reader's paths (refills and direct reads of long records), and a read
// error fails the load.
TEST_F(KvStoreTest, LargeImagesLoadThroughTheBuffer)
{
    std::vector<std::string> urls;
    for (int i = 0; i < 30; i++)
        urls.push_back("http://x.test/" + std::string((size_t)(i * 97 % 2100), 'q'));
    MakeHistory(urls);
    ASSERT_EQ(1, KvStore_Save(&store, path.c_str()));
    std::string image = ReadFile(path);
    ASSERT_GT(image.size(), 20000u);
    std::string walk = Walk(path);
    ASSERT_EQ(std::string::npos, walk.find("error")) << walk;
    ASSERT_EQ(1, KvStore_Load(&store, path.c_str()));
    ASSERT_EQ(1, KvStore_Save(&store, path.c_str()));
    EXPECT_EQ(image.size(), ReadFile(path).size());
    ASSERT_EQ(1, KvStore_Load(&store, path.c_str()));
    KvItem *entry = KvStore_FindItem(KvStore_FindSection(&store, "", 0), "29");
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(urls[29], (const char *)entry->elements[0]->block);
    NetHost_FailCall(NETCALL_FILE_READ, 3);
    EXPECT_EQ(0, KvStore_Load(&store, path.c_str()));
    NetHost_FailCall(NETCALL_FILE_READ, -1);
    EXPECT_EQ(nullptr, store.root.child);
}

// Every allocation of a load failing once: the load fails cleanly, the
// store stays empty and nothing leaks.
TEST_F(KvStoreTest, LoadOutOfMemoryLeavesTheStoreEmpty)
{
    WriteFile(path, kExample);
    int64_t handles = HeapHandlesInUse();
    MemorySweep([&] {
        int loaded = KvStore_Load(&store, path.c_str());
        int32_t count = 0;
        if (loaded)
            EXPECT_EQ(1, KvStore_GetItemCount(&store, &count));
        else
            EXPECT_EQ(nullptr, store.root.child);
        KvStore_Clear(&store);
        return loaded == 1;
    });
    EXPECT_EQ(handles, HeapHandlesInUse());
}

}  // namespace
