// cache_fixture.h: a started HttpCache over the test host's files, with
// responses to offer, file faults to inject and the Python reader of its files.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/net/cache_index.h"
#include "engine/net/http_cache.h"
#include "engine/net/load_request.h"
#include "engine/net/post_body.h"
#include "support/net_host.h"
#include "support/test_host.h"
#include "support/command_output.h"
#include "support/python_runner.h"
#include "support/test_paths.h"

// Faults of the host's file operations, wrapped around the test host's.
struct FileFaults {
    HostFiles real;                 // the test host's operations
    int64_t write_budget = -1;      // bytes that may still be written; -1 no limit
    bool fail_rename = false;
    int renames = 0;
    int removes = 0;
    bool fail_flush = false;
    bool fail_folder_flush = false;
    std::vector<std::string> syncs;  // "flush NAME", "flush folder NAME" and "rename NAME" in the order they came
    std::string link_after_remove;   // non-empty: every removed name is at once a link to this file
    bool hard_link = false;          // that link is a hard link, else a symbolic one
};

inline FileFaults &Faults()
{
    static FileFaults faults;
    return faults;
}

inline int32_t faulty_write(void *, HostFile file, const void *bytes, int32_t count)
{
    FileFaults &f = Faults();
    if (f.write_budget >= 0 && count > f.write_budget) {
        int32_t part = (int32_t)f.write_budget;   // a write cut short, then nothing
        f.write_budget = 0;
        return part > 0 ? f.real.write(f.real.ctx, file, bytes, part) : -1;
    }
    if (f.write_budget >= 0)
        f.write_budget -= count;
    return f.real.write(f.real.ctx, file, bytes, count);
}

// The last part of a path.
inline std::string BaseName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

inline int faulty_rename(void *, const char *from, const char *to)
{
    FileFaults &f = Faults();
    f.renames++;
    f.syncs.push_back("rename " + BaseName(to));
    return f.fail_rename ? -1 : f.real.rename(f.real.ctx, from, to);
}

// With link_after_remove, another process wins the race for each name the
// cache clears: the name is a link again before the cache creates its file.
inline int counted_remove(void *, const char *path)
{
    FileFaults &f = Faults();
    f.removes++;
    int removed = f.real.remove(f.real.ctx, path);
    if (!f.link_after_remove.empty())
        (void)(f.hard_link ? link : symlink)(f.link_after_remove.c_str(), path);
    return removed;
}

inline HostFile plain_open(void *, const char *path, uint32_t mode)
{
    return Faults().real.open(Faults().real.ctx, path, mode);
}
inline int32_t plain_read(void *, HostFile file, void *buffer, int32_t count)
{
    return Faults().real.read(Faults().real.ctx, file, buffer, count);
}
inline void plain_close(void *, HostFile file) { Faults().real.close(Faults().real.ctx, file); }
inline int64_t plain_size(void *, HostFile file) { return Faults().real.size(Faults().real.ctx, file); }
inline int logged_flush(void *, HostFile file)
{
    FileFaults &f = Faults();
    char link[64], name[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", (int)file);
    ssize_t n = readlink(link, name, sizeof name - 1);
    f.syncs.push_back("flush " + BaseName(std::string(name, n > 0 ? (size_t)n : 0)));
    return f.fail_flush ? -1 : f.real.flush(f.real.ctx, file);
}

inline int logged_flush_folder(void *, const char *path)
{
    FileFaults &f = Faults();
    f.syncs.push_back("flush folder " + BaseName(path));
    return f.fail_folder_flush ? -1 : f.real.flush_folder(f.real.ctx, path);
}

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool FileExists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

inline const char *Python()
{
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Standard output of a command, without its last line break.
inline std::string ReaderPath() { return TestPaths_Source() + "/tests/tools/cache_reader.py"; }

// What a Python snippet prints when it gets the reader's view of the
// directory as `index` (the parsed JSON of "cache_reader.py read").
inline std::string AskReader(const std::string &directory, const std::string &code)
{
    PythonResult result = PythonRunCode("import json, sys\n"
                                        "sys.path.insert(0, '" + TestPaths_Source() + "/tests/tools')\n"
                                        "import cache_reader\n"
                                        "index = json.loads(json.dumps(cache_reader.load('" + directory +
                                        "'), sort_keys=True))\n" + code + "\n");
    std::fwrite(result.err.data(), 1, result.err.size(), stderr);
    std::string out = result.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Writes an index with the reader from a JSON description of its records.
inline void WriteIndexWithPython(const std::string &json, const std::string &output)
{
    std::string path = TestHost_TempDir() + "/records.json";
    {
        std::ofstream out(path);
        out << json;
    }
    PythonOutput(ReaderPath(), {"write", path, output});
}

class CacheTest : public EngineTest {
protected:
    HttpCache cache;
    bool live = false;
    std::string dir;                 // the cache directory
    std::vector<Atom> atoms;         // references the test holds
    std::vector<LoadStream *> streams;
    std::vector<LoadJob *> jobs;

    void SetUp() override
    {
        EngineTest::SetUp();
        NetHost_Start();
        Faults() = FileFaults();
        Faults().real = HostFileServices;
        HostFileServices = HostFiles{nullptr,    plain_open,    plain_read,     faulty_write, plain_close,
                                     plain_size, logged_flush,  counted_remove, faulty_rename,
                                     logged_flush_folder};
        dir = TestHost_TempDir() + "/cache";
        mkdir(dir.c_str(), 0700);
        ASSERT_EQ(1, Cache_Init(&cache));
        live = true;
    }

    void TearDown() override
    {
        if (live)
            Cache_Free(&cache);
        for (LoadJob *j : jobs)
            LoadJob_Release(j, 1);
        for (LoadStream *s : streams)
            LoadStream_Release(s);
        for (Atom a : atoms)
            Atom_AddRef(a, -1);
        NetHost_Stop();
        EngineTest::TearDown();
    }

    void Restart()
    {
        Cache_Free(&cache);
        live = false;
        ASSERT_EQ(1, Cache_Init(&cache));
        live = true;
        ASSERT_EQ(0, Cache_SetDirectory(&cache, dir.data(), (int32_t)dir.size()));
    }

    Atom Url(const std::string &url)
    {
        Atom a = Atom_Intern(url.data(), (int32_t)url.size(), 0);
        atoms.push_back(a);
        return a;
    }

    CacheKey Key(const std::string &url, int32_t method = METHOD_GET, HeapHandle body = nullptr)
    {
        return CacheKey{Url(url), method, body};
    }

    // A finished response; the test keeps one reference.
    LoadStream *Stream(const std::string &header, const std::string &body, int32_t media_type = 1,
                       uint32_t flags = 0)
    {
        LoadStream *s = LoadStream_Create();
        s->flags = flags;
        s->data = Heap_AllocHandle(body.empty() ? 1 : (int64_t)body.size(), 0);
        Mem_Copy(Heap_Lock(s->data), body.data(), (int32_t)body.size());
        Heap_Unlock(s->data);
        s->received = s->expected = s->size_hint = (int32_t)body.size();
        s->media_type = media_type;
        if (!header.empty())
            s->header_text = HStr_Create(header.data(), (int32_t)header.size());
        (void)Date_Now(&s->time);
        streams.push_back(s);
        return s;
    }

    // A job for the URL (GET) holding the stream (one more reference), or
    // its own empty stream.
    LoadJob *Job(const std::string &url, LoadStream *stream = nullptr)
    {
        LoadJob *job = LoadJob_Create(nullptr, nullptr);
        job->url = Url(url);
        Atom_AddRef(job->url, 1);
        if (stream) {
            stream->references++;
            LoadJob_SetStream(job, stream);
        }
        jobs.push_back(job);
        return job;
    }

    void SetDirectory() { ASSERT_EQ(0, Cache_SetDirectory(&cache, dir.data(), (int32_t)dir.size())); }

    void Limits(int32_t memory_entries, int32_t memory_size, int32_t memory_data, int32_t disk_entries,
                int32_t disk_bytes, int32_t body_bytes)
    {
        Cache_SetLimits(&cache, &memory_entries, &memory_size, &memory_data, &disk_entries, &disk_bytes,
                        &body_bytes);
    }

    // Offers a response to the disk level under the key.
    int ToDisk(const CacheKey &key, LoadStream *stream) { return Cache_OfferToDisk(&cache.disk, &key, stream); }

    // The kind of the key's entry (0 when none), without aliases.
    uint32_t KindOf(const CacheKey &key)
    {
        CacheKey lookup = key;
        uint32_t kind = 0;
        return Cache_Lookup(&cache, 0, &lookup, &kind) ? kind : 0;
    }

    // The disk entry of the key (a copy; its texts lent), or false.
    bool DiskEntry(const CacheKey &key, CacheDiskEntry *out)
    {
        int32_t id = (int32_t)HashTable_Lookup(&cache.disk.table, &key, nullptr);
        if (id)
            ListPool_GetData(&cache.disk.entries, id, out);
        return id != 0;
    }

    std::string EntryPath(int32_t number)
    {
        char name[16];
        snprintf(name, sizeof name, "/%08d.dcf", (int)number);
        return dir + name;
    }

    // The URLs of a level, most recently stored first.
    template <typename Entry> std::vector<std::string> Urls(ListPool *pool)
    {
        std::vector<std::string> urls;
        for (int32_t id = pool->head; id; id = ListPool_Next(pool, id)) {
            Entry e;
            ListPool_GetData(pool, id, &e);
            urls.push_back(Atom_Text(e.key.url));
        }
        return urls;
    }
    std::vector<std::string> MemoryUrls() { return Urls<CacheMemoryEntry>(&cache.memory.entries); }
    std::vector<std::string> DiskUrls() { return Urls<CacheDiskEntry>(&cache.disk.entries); }
};

// Text of a stream's movable block (header text or data).
inline std::string BlockText(HeapHandle block, int32_t length)
{
    if (!block)
        return "(none)";
    std::string text((const char *)Heap_Lock(block), (size_t)length);
    Heap_Unlock(block);
    return text;
}
