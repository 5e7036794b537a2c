// fuzz_host.cpp: heap, clock, random and in-memory files for the fuzz targets.
#include "fuzz_host.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "engine/image/image.h"
#include "port/host_time.h"
#include "port/public_suffixes.h"
#include "support/heap_count.h"
#include "fuzz_assembly.h"

namespace {

// Gives the engine a fixed clock, a generated random sequence, files held in a map and a heap over
// one malloc'ed block, and checks that heap around each input. FuzzHost_Start fills the service
// tables and has to come before FuzzHost_Assemble and FuzzHost_Run, which rely on them.
// FuzzHost_Run empties the files, counts blocks before and after the input, and ends the process
// through FuzzHost_Fail when the counts or the heap check fail. The tick count and the random
// state are shared by the whole process and carry on from one input to the next.
const size_t kMainBlock = 8 << 20;
bool started;

void *host_alloc(size_t size) { return std::malloc(size); }
void *host_realloc(void *memory, size_t size) { return std::realloc(memory, size); }
void host_free(void *memory) { std::free(memory); }

// 2023-11-14 22:13:20 UTC, UTC zone, a tick count that does not move.
int clock_utc_now(void *, int64_t *ms_out)
{
    *ms_out = 1700000000000;
    return 0;
}
int clock_local_bias(void *, int64_t, int32_t *bias_out)
{
    *bias_out = 0;
    return 0;
}
int clock_local_fields(void *, int *year, int *month, int *day, int *hour, int *minute,
                       int *second, int *millisecond)
{
    *year = 2023, *month = 10, *day = 14, *hour = 22, *minute = 13, *second = 20;
    *millisecond = 0;
    return 0;
}
uint32_t ticks = 1000;
uint32_t tick_step = 0;
// The step is added before the value is returned: with ticks at 1000 and a step of 7 the first
// read gives 1007.
uint32_t clock_ticks(void *) { return ticks += tick_step; }

// A fixed sequence, so that an input replays the same way.
int fixed_random(void *, void *buffer, size_t n)
{
    static uint32_t state = 12345;
    for (size_t i = 0; i < n; i++) {
        // Unsigned overflow wraps, which this generator relies on. Bits 16 to 23 are taken because
        // the lowest bits of such a sequence repeat after very short periods.
        state = state * 1103515245u + 12345u;
        ((uint8_t *)buffer)[i] = (uint8_t)(state >> 16);
    }
    return 0;
}

// ---- Files ----

struct OpenFile {
    // A HostFile is an index into open_files, and the slot holds a path, not the bytes, so reads
    // and writes look the contents up in files each time.
    std::string path;
    size_t position = 0;
    bool used = false;
};
std::map<std::string, std::string> files;
OpenFile open_files[16];

HostFile file_open(void *, const char *path, uint32_t mode)
{
    uint32_t creation = mode & FILE_CREATION_MASK;
    bool exists = files.count(path) != 0;
    if (!exists && (creation == FILE_OPEN_EXISTING || creation == FILE_TRUNCATE_EXISTING))
        return -1;
    if (exists && creation == FILE_CREATE_NEW)
        return -1;
    for (int i = 0; i < 16; i++) {
        if (open_files[i].used)
            continue;
        // Contents are cleared only once a free slot is found, so an open that fails on a full
        // table leaves the file as it was. For a missing path, files[path] also creates the empty
        // entry.
        if (creation == FILE_CREATE_ALWAYS || creation == FILE_TRUNCATE_EXISTING || !exists)
            files[path].clear();
        open_files[i] = OpenFile{path, 0, true};
        return i;
    }
    return -1;
}
int32_t file_read(void *, HostFile file, void *buffer, int32_t count)
{
    OpenFile &f = open_files[file];
    const std::string &bytes = files[f.path];
    // At or past the end this gives 0, which keeps the unsigned subtraction from wrapping. With 10
    // bytes, position 8 and count 4 it gives 2.
    size_t n = f.position < bytes.size() ? std::min((size_t)count, bytes.size() - f.position) : 0;
    bytes.copy((char *)buffer, n, f.position);
    f.position += n;
    return (int32_t)n;
}
int32_t file_write(void *, HostFile file, const void *bytes, int32_t count)
{
    OpenFile &f = open_files[file];
    std::string &data = files[f.path];
    // Only a write that passes the end makes the file longer: 10 bytes, position 8 and count 5
    // give 13. A write inside the file keeps the bytes after it.
    if (data.size() < f.position + (size_t)count)
        data.resize(f.position + (size_t)count);
    data.replace(f.position, (size_t)count, (const char *)bytes, (size_t)count);
    f.position += (size_t)count;
    return count;
}
void file_close(void *, HostFile file) { open_files[file].used = false; }
int64_t file_size(void *, HostFile file) { return (int64_t)files[open_files[file].path].size(); }
int file_flush(void *, HostFile) { return 0; }
// Files in memory are in place once written: a folder has nothing to flush.
int folder_flush(void *, const char *) { return 0; }
int file_remove(void *, const char *path) { return files.erase(path) ? 0 : -1; }
int file_rename(void *, const char *from, const char *to)
{
    auto it = files.find(from);
    if (it == files.end())
        return -1;
    // The bytes are copied out first because erase invalidates the iterator. An existing file at
    // the new path is replaced, and renaming a file to its own name keeps it.
    std::string bytes = it->second;
    files.erase(it);
    files[to] = bytes;
    return 0;
}

void convert_pixel_rows(void *, int32_t format, int32_t width, int32_t height, void *pixels, uint8_t *plane)
{
    ConvertPixelRows(format, width, height, pixels, plane);
}

int64_t arena_blocks(HeapArena *a)
{
    int64_t used = 0;
    int32_t pages = (int32_t)((a->end - a->first_page) >> HEAP_PAGE_SHIFT);
    for (int32_t p = 0; p < pages;) {
        const HeapPageDescriptor &d = a->descriptors[p];
        if (d.kind >= HEAP_MIN_CLASS && d.kind <= HEAP_MAX_CLASS) {
            // A page of a size class holds blocks of 1 << kind bytes, and count is how many are
            // free: a 4096-byte page of kind 5 with 100 free has 128 - 100 = 28 in use.
            used += (HEAP_PAGE_SIZE >> d.kind) - d.count;
            p++;
        } else {
            // Kind 0 counts as one block however many pages it spans; other kinds add nothing. The
            // step is at least one page, so a count of 0 cannot stall the loop.
            used += d.kind == 0;
            p += d.count > 0 ? d.count : 1;
        }
    }
    return used;
}

}  // namespace

void FuzzHost_Fail(const char *what)
{
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

void FuzzHost_Start()
{
    if (started)
        return;
    started = true;
    HostClockServices = HostClock{nullptr, clock_utc_now, clock_local_bias, clock_local_fields,
                                  clock_ticks};
    HostRandomServices = HostRandom{nullptr, fixed_random};
    HostFileServices = HostFiles{nullptr,    file_open,  file_read,   file_write, file_close,
                                 file_size,  file_flush, file_remove, file_rename, folder_flush};
    HostPixelServices = HostPixels{nullptr, 4, convert_pixel_rows};
    HostPslServices = PublicSuffixes_Record();
    // aligned_alloc wants a size that is a multiple of the alignment, so kMainBlock has to stay a
    // multiple of 4096.
    void *block = std::aligned_alloc(4096, kMainBlock);
    if (!block || !Heap_Init(block, kMainBlock))
        FuzzHost_Fail("the heap did not start");
    HeapHost = HeapHostCallbacks{host_alloc, host_realloc, host_free};
    HeapLimit = HeapLimits{256 << 20, 0, 1};
}

void FuzzHost_Assemble(uint32_t leave_out)
{
    EngineAssembly parts = {leave_out | ASSEMBLY_NO_NETWORK | ASSEMBLY_NO_WINDOW | ASSEMBLY_NO_SUBSTITUTES};
    const char *missing = nullptr;
    if (!Engine_Assemble(&parts, &missing)) {
        std::fprintf(stderr, "the engine's assembly lacks %s\n", missing);
        FuzzHost_Fail("the engine is not whole");
    }
}

void FuzzHost_AdvanceTicks(uint32_t ms) { ticks += ms; }
void FuzzHost_SetTickStep(uint32_t step) { tick_step = step; }

int64_t FuzzHost_BlocksInUse()
{
    int64_t used = arena_blocks(&HeapMainArena);
    // The walk stops at a null link or on coming back to the main arena, which is already counted.
    for (HeapArena *a = HeapMainArena.next; a && a != &HeapMainArena; a = a->next)
        used += arena_blocks(a);
    return used + HeapHandlesInUse();
}

void FuzzHost_Run(const std::function<void()> &run)
{
    // The callback may run twice, so it must build its state afresh inside. Each attempt takes its
    // own starting count: 100 to 103 leads to a second run, which passes if it stays at 103 and
    // aborts if it ends at 105.
    for (int attempt = 0;; attempt++) {
        FuzzFiles_Clear();
        int64_t before = FuzzHost_BlocksInUse();
        run();
        int64_t after = FuzzHost_BlocksInUse();
        const char *why = nullptr;
        // Checked before the counts are compared, so a first run that leaks nothing is still
        // tested for consistency.
        if (!Heap_Check(&why)) {
            std::fprintf(stderr, "heap: %s\n", why);
            FuzzHost_Fail("the heap is inconsistent after the input");
        }
        if (after <= before)
            return;
        if (attempt == 1) {
            std::fprintf(stderr, "%lld blocks or handles more than before\n",
                         (long long)(after - before));
            FuzzHost_Fail("the input leaked heap memory");
        }
    }
}

void FuzzFiles_Put(const std::string &path, const std::string &bytes) { files[path] = bytes; }
std::string FuzzFiles_Get(const std::string &path)
{
    // Uses find because indexing the map would create the missing file.
    auto it = files.find(path);
    return it == files.end() ? std::string() : it->second;
}
int FuzzFiles_Exists(const std::string &path) { return files.count(path) != 0; }
void FuzzFiles_Clear()
{
    files.clear();
    for (OpenFile &f : open_files)
        f.used = false;
}
