// cache_fuzz.cpp: the disk cache's index file and entry files.
//
// Input: two bytes of record length (little-endian), the index records,
// then the bytes of an entry file. The records get the index's magic and
// digest, so that the reader takes them; the first entry's file holds the
// rest. Whatever the reader takes, the writer must write, and the written
// index must read back into an index that writes the same bytes.
#include "engine/net/cache_index.h"
#include "engine/net/http_cache.h"
#include "engine/net/loader.h"
#include "engine/tls/crypto/md5.h"
#include "fuzz_host.h"

namespace {

const char kDirectory[] = "/c";
const std::string kIndexPath = std::string(kDirectory) + "/" CACHE_INDEX_NAME;

bool start(HttpCache *cache)
{
    if (Cache_Init(cache) != 1)
        return false;
    int32_t keep = -1, entries = 1000, disk_bytes = 64 << 20, body_bytes = 64 << 20;
    Cache_SetLimits(cache, &keep, &keep, &keep, &entries, &disk_bytes, &body_bytes);
    if (Cache_SetDirectory(cache, kDirectory, 2) != 0) {
        Cache_Free(cache);
        return false;
    }
    return true;
}

// The index file as written now (the level marked dirty first).
std::string written_index(HttpCache *cache)
{
    cache->disk.dirty = 1;
    FuzzFiles_Put(kIndexPath, "");
    (void)Cache_WriteIndex(&cache->disk);
    return FuzzFiles_Get(kIndexPath);
}

// Reads the first entry's file, which holds `bytes`.
void load_first_entry(HttpCache *cache, const std::string &bytes)
{
    int32_t id = ListPool_At(&cache->disk.entries, 0);
    if (!id)
        return;
    CacheDiskEntry entry;
    ListPool_GetData(&cache->disk.entries, id, &entry);
    if (!entry.file_name)
        return;
    FuzzFiles_Put((const char *)Heap_Lock(entry.file_name), bytes);
    Heap_Unlock(entry.file_name);
    LoadStream *stream = nullptr;
    if (Cache_LoadDiskEntry(&cache->disk, id, &stream) == 0)
        LoadStream_Release(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        size_t length = in.Byte();
        length |= (size_t)in.Byte() << 8;
        length = std::min(length, in.size);
        std::string records((const char *)in.data, length);
        in.data += length;
        in.size -= length;
        std::string entry_file = in.Rest();

        uint8_t digest[MD5_DIGEST_SIZE];
        Md5_Compute(records.data(), (uint32_t)records.size(), digest);
        FuzzFiles_Put(kIndexPath, std::string((const char *)CacheIndexMagic, 8) +
                                      std::string((const char *)digest, MD5_DIGEST_SIZE) + records);
        HttpCache cache, back;
        if (!start(&cache))
            return;
        load_first_entry(&cache, entry_file);
        std::string first = written_index(&cache);
        Cache_Free(&cache);
        if (first.empty())
            return;
        FUZZ_CHECK(Cache_CheckIndex((const uint8_t *)first.data(), (int64_t)first.size()) == 0);
        FuzzFiles_Put(kIndexPath, first);
        if (!start(&back))
            return;
        std::string second = written_index(&back);
        Cache_Free(&back);
        if (second != first)
            FuzzHost_Fail("an index read back writes other bytes");
    });
    return 0;
}
