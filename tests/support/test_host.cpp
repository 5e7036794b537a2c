// test_host.cpp: the test host's heap, clock and folder services.
#include "support/test_host.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "engine/bindings/engine_assembly.h"
#include "engine/image/image.h"
#include "port/host_memory.h"
#include "port/host_time.h"
#include "port/system_random.h"
#include "port/trust_files.h"
#include "support/heap_count.h"
#include "support/psl_host.h"
#include "support/test_assembly.h"

namespace {

void *main_block;
int32_t main_free_pages;   // the main arena's free pages right after the start
int64_t started_budget;    // the heap's budget at the last start, 0 none
int64_t allocs_left = -1;
int blocks_held;

int64_t utc_ms = 1700000000000;   // 2023-11-14 22:13:20 UTC
uint32_t ticks = 1000;
bool ticks_frozen;                          // false: ticks follow the monotonic clock
std::chrono::steady_clock::time_point ticks_origin;  // where the live ticks read 1000
int clock_fails;
std::string zone = "UTC";
std::string temp_dir;

void *host_alloc(size_t size)
{
    if (allocs_left == 0)
        return nullptr;
    if (allocs_left > 0)
        allocs_left--;
    void *p = std::malloc(size);
    if (p)
        blocks_held++;
    return p;
}

void *host_realloc(void *memory, size_t size) { return std::realloc(memory, size); }

void host_free(void *memory)
{
    if (!memory)
        return;
    blocks_held--;
    std::free(memory);
}

void apply_zone()
{
    setenv("TZ", zone.c_str(), 1);
    tzset();
}

int clock_utc_now(void *, int64_t *ms_out)
{
    if (clock_fails)
        return 1;
    *ms_out = utc_ms;
    return 0;
}

int clock_local_bias(void *, int64_t at_ms, int32_t *bias_out)
{
    if (clock_fails)
        return 1;
    time_t t = (time_t)(at_ms >= 0 ? at_ms / 1000 : (at_ms - 999) / 1000);
    struct tm tm;
    if (!localtime_r(&t, &tm))
        return 1;
    *bias_out = (int32_t)(-tm.tm_gmtoff / 60);
    return 0;
}

int clock_local_fields(void *, int *year, int *month, int *day, int *hour, int *minute,
                       int *second, int *millisecond)
{
    if (clock_fails)
        return 1;
    time_t t = (time_t)(utc_ms >= 0 ? utc_ms / 1000 : (utc_ms - 999) / 1000);
    struct tm tm;
    if (!localtime_r(&t, &tm))
        return 1;
    *year = tm.tm_year + 1900;
    *month = tm.tm_mon;
    *day = tm.tm_mday;
    *hour = tm.tm_hour;
    *minute = tm.tm_min;
    *second = tm.tm_sec;
    *millisecond = 0;
    return 0;
}

uint32_t live_ticks()
{
    auto elapsed = std::chrono::steady_clock::now() - ticks_origin;
    return 1000u + (uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

uint32_t tick_step;                         // 0: reads do not move the clock

// In tick-step mode every read moves the frozen clock on by the step, so
// that any time budget runs out after one unit of work.
uint32_t clock_ticks(void *)
{
    if (tick_step) {
        ticks += tick_step;
        return ticks;
    }
    return ticks_frozen ? ticks : live_ticks();
}

// A test that sets or moves the tick count takes the clock over from here on.
void freeze_ticks()
{
    if (!ticks_frozen)
        ticks = live_ticks();
    ticks_frozen = true;
}

// Secret random bytes from the kernel.
int os_random(void *, void *buffer, size_t n) { return SystemRandom_Fill(buffer, n); }

void convert_pixel_rows(void *, int32_t format, int32_t width, int32_t height, void *pixels,
                        uint8_t *plane)
{
    ConvertPixelRows(format, width, height, pixels, plane);
}

}  // namespace

int TestHost_Start(const TestHostOptions &options)
{
    allocs_left = -1;
    blocks_held = 0;
    utc_ms = 1700000000000;
    ticks = 1000;
    ticks_frozen = options.frozen_ticks;
    tick_step = 0;
    ticks_origin = std::chrono::steady_clock::now();
    clock_fails = 0;
    zone = "UTC";
    apply_zone();
    HostClockServices = HostClock{nullptr, clock_utc_now, clock_local_bias, clock_local_fields,
                                  clock_ticks};
    HostRandomServices = HostRandom{nullptr, os_random};
    HostTrustFileServices = TrustFiles_Record();
    HostPixelServices = HostPixels{nullptr, 4, convert_pixel_rows};
    PslHost_Install();
    HeapHost = HeapHostCallbacks{host_alloc, host_realloc, host_free};
    // The engine as the tools see it: no window, and the network and files
    // only once NetHost_Start fills them (it checks the assembly again).
    if (!TestHost_Assemble(ASSEMBLY_NO_NETWORK | ASSEMBLY_NO_FILES | ASSEMBLY_NO_WINDOW |
                           (options.scripts ? 0u : (uint32_t)ASSEMBLY_NO_SCRIPTS)))
        return 0;

    size_t size = (options.main_block + 4095) & ~(size_t)4095;
    main_block = std::aligned_alloc(4096, size);
    // Huge pages where the system gives them on request: a heap that fills
    // with bodies (a run served from the disk cache) then takes a few page
    // faults instead of one per 4 KB.
    if (main_block)
        (void)madvise(main_block, size, MADV_HUGEPAGE);
    if (!main_block || !Heap_Init(main_block, size)) {
        std::free(main_block);
        main_block = nullptr;
        return 0;
    }
    HeapLimit = HeapLimits{options.budget, options.min_growth, options.growth_enabled};
    started_budget = options.budget;
    main_free_pages = HeapMainArena.free_pages;
    return 1;
}

namespace {

// Names the empty slot in the running test's failures, else on standard error.
bool report_missing(const char *missing)
{
    if (!missing)
        return true;
    std::string report = std::string("the engine's assembly lacks ") + missing;
    if (::testing::UnitTest::GetInstance()->current_test_info())
        ADD_FAILURE() << report;
    else
        std::fprintf(stderr, "test host: %s\n", report.c_str());
    return false;
}

}  // namespace

// The test host has no stand-ins for the characters a target charset
// lacks (the browser's host has them): its conversions drop them.
const uint32_t kTestHostLeavesOut = ASSEMBLY_NO_SUBSTITUTES;

bool TestHost_Assemble(uint32_t leave_out)
{
    EngineAssembly parts = {leave_out | kTestHostLeavesOut};
    const char *missing = nullptr;
    return Engine_Assemble(&parts, &missing) ? true : report_missing(missing);
}

bool TestHost_CheckHost(uint32_t leave_out)
{
    EngineAssembly parts = {leave_out | kTestHostLeavesOut};
    return report_missing(Engine_FirstEmptyHostSlot(&parts));
}

void TestHost_UseMachineMemory(TestHostOptions *options, int64_t limit_kb)
{
    int64_t physical = 0;
    if (!HostMemory_Physical(&physical))
        physical = 0;
    options->budget = HostMemory_HeapBudget(physical, limit_kb * 1024);
    options->min_growth = HOST_HEAP_GROWTH;
    options->growth_enabled = 1;
    if ((int64_t)options->main_block > options->budget)
        options->main_block = (size_t)options->budget;
}

std::string TestHost_MemoryShortage()
{
    if (HeapRefusals == 0)
        return std::string();
    std::string text = "out of memory: the engine's heap refused " + std::to_string(HeapRefusals) +
                       (HeapRefusals == 1 ? " allocation" : " allocations");
    if (started_budget > 0)
        text += " within its budget of " + std::to_string(started_budget / 1024) + " KB";
    return text;
}

namespace {

// Pages still taken in every arena beyond what the heap itself holds after
// its start (descriptor tables, start-up handle pages). Every block frees
// its class page or its run when it goes, and handle pages made later go
// when their last slot is freed, so anything left is a block never freed.
int64_t pages_held()
{
    int64_t held = main_free_pages - HeapMainArena.free_pages;
    for (HeapArena *a = HeapMainArena.next; a && a != &HeapMainArena; a = a->next)
        held += a->total_pages - a->free_pages;
    return held;
}

// The movable blocks still held, for the report: size and first bytes.
std::string describe_handles()
{
    std::string text;
    int listed = 0;
    for (char *page = HeapMainArena.handle_first; page && listed < 8;) {
        const HeapHandlePage *h = (const HeapHandlePage *)page;
        for (int i = 0; i < HEAP_HANDLES_PER_PAGE && listed < 8; i++) {
            HeapHandle slot = (HeapHandle)&h->slots[i];
            if (!slot->block)
                continue;
            int64_t size = Heap_HandleSize(slot);
            char line[160];
            int n = snprintf(line, sizeof line, "\n  movable block of %lld bytes:", (long long)size);
            const unsigned char *bytes = (const unsigned char *)slot->block;
            for (int64_t j = 0; j < size && j < 24 && n < (int)sizeof line - 4; j++)
                n += snprintf(line + n, sizeof line - n, " %02x", bytes[j]);
            text += line;
            listed++;
        }
        page = (char *)h->next;
    }
    return text;
}

}  // namespace

bool TestHost_Stop()
{
    bool clean = true;
    if (main_block) {
        int64_t handles = HeapHandlesInUse(), pages = pages_held();
        if (handles != 0 || pages != 0) {
            clean = false;
            std::string report = "the engine's heap still holds " + std::to_string(handles) +
                                 " movable blocks and " + std::to_string(pages) +
                                 " pages at the end" + describe_handles();
            if (::testing::UnitTest::GetInstance()->current_test_info())
                ADD_FAILURE() << report;
            else
                fprintf(stderr, "test host: %s\n", report.c_str());
        }
        while (HeapMainArena.next && HeapMainArena.next != &HeapMainArena)
            Heap_ReleaseArena(HeapMainArena.next);
        Heap_ReleaseArena(&HeapMainArena);
        std::free(main_block);
        main_block = nullptr;
    }
    if (!temp_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(temp_dir, ec);
        temp_dir.clear();
    }
    return clean;
}

void *TestHost_MainBlock() { return main_block; }
void TestHost_FailHostAllocAfter(int64_t count) { allocs_left = count; }
void TestHost_FailHeapAllocAt(int64_t n) { HeapFailCountdown = n > 0 ? n : 0; }
void TestHost_FailNodeAllocAt(int64_t n) { NodeHeapFailCountdown = n > 0 ? n : 0; }
bool TestHost_InjectedFailurePending() { return HeapFailCountdown > 0 || NodeHeapFailCountdown > 0; }
void TestHost_SetTickStep(uint32_t step)
{
    freeze_ticks();
    tick_step = step;
}
int TestHost_HostBlocksHeld() { return blocks_held; }

void TestHost_SetUtcMs(int64_t ms) { utc_ms = ms; }
void TestHost_AdvanceMs(int64_t ms)
{
    utc_ms += ms;
    freeze_ticks();
    ticks += (uint32_t)ms;
}
void TestHost_SetTimeZone(const char *tz)
{
    zone = tz;
    apply_zone();
}
void TestHost_SetTickCount(uint32_t t)
{
    freeze_ticks();
    ticks = t;
}
void TestHost_SetClockFails(int fails) { clock_fails = fails; }

// The temporary folder goes at the latest when the program ends: tests that
// use it without starting the host never reach TestHost_Stop.
static void remove_temp_dir_at_exit()
{
    if (!temp_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(temp_dir, ec);
        temp_dir.clear();
    }
}

const std::string &TestHost_TempDir()
{
    static const bool removed_at_exit = std::atexit(remove_temp_dir_at_exit) == 0;
    (void)removed_at_exit;
    if (temp_dir.empty()) {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvtest-XXXXXX";
        if (mkdtemp(pattern.data()))
            temp_dir = pattern;
    }
    return temp_dir;
}
