// Web archive throughput: a 20 MB archive of 200 parts (100 KB of bytes
// each) written and read in 4 KB pieces, beside GNU base64 encoding and
// decoding the same bodies and Python's email package parsing the archive
// and decoding every part (their own times, without process start).
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/markup/web_archive.h"
#include "outside_time.h"
#include "support/test_host.h"
#include "support/web_archive_sets.h"

namespace {

// The bodies add up to 200 * 102,400 = 20,480,000 bytes. Read compares the entry count with
// kParts, so a part lost on the way fails the run.
const int kParts = 200;
const size_t kPartBytes = 100 * 1024;
const size_t kPiece = 4096;

// The one instance is built before main, so this setup lies outside the timed loops and the
// benchmarks share one archive. Sets are given a pointer to context.callbacks, so the context has
// to outlive them.
struct Host {
    bool ready = false;
    ArchiveContext context;
    std::vector<ArchiveEntrySpec> specs;
    std::string archive;
    std::string dir;
    Host()
    {
        TestHostOptions options;
        options.main_block = 256 << 20;
        ready = TestHost_Start(options) && ArchiveContext_Init(&context);
        uint32_t seed = 12345;
        std::string all;
        for (int i = 0; i < kParts; i++) {
            ArchiveEntrySpec spec;
            spec.type = i == 0 ? 10 : 18;  // a page, then images
            spec.url = "http://example.com/part" + std::to_string(i);
            spec.body.resize(kPartBytes);
            for (char &c : spec.body) {
                // The fixed seed gives the same bytes on each run; unsigned arithmetic wraps
                // modulo 2^32. The low bits of such a generator repeat quickly, so the byte comes
                // from bits 16 to 23: the first step gives 3554416254, which shifts to 0xD3DC, and
                // the byte is 0xDC.
                seed = seed * 1103515245u + 12345u;
                c = (char)(seed >> 16);
            }
            all += spec.body;
            specs.push_back(spec);
        }
        dir = TestHost_TempDir();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the base64 command below reads it.
        std::ofstream(dir + "/bodies.bin", std::ios::binary) << all;
        SavedPageSet set;
        PageStore_Init(&set, &context.callbacks);
        if (ready && ArchiveSet_Fill(&set, specs))
            archive = ArchiveSet_Write(&set, kPiece);
        PageStore_Free(&set);
        std::ofstream(dir + "/archive.mht", std::ios::binary) << archive;
        std::string encoded = CommandOutput("base64 -w 76 " + dir + "/bodies.bin > " + dir + "/bodies.b64");
        (void)encoded;
    }
} host;

void Write(benchmark::State &state)
{
    for (auto _ : state) {
        SavedPageSet set;
        PageStore_Init(&set, &host.context.callbacks);
        if (!ArchiveSet_Fill(&set, host.specs)) {
            state.SkipWithError("out of memory");
            break;
        }
        // Starting at -1 makes a status that was never set count as a failure.
        int64_t status = -1;
        std::string out = ArchiveSet_Write(&set, kPiece, &status);
        if (status != 0 || out.size() != host.archive.size())
            state.SkipWithError("the archive was not written");
        PageStore_Free(&set);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)host.archive.size());
}

void Read(benchmark::State &state)
{
    for (auto _ : state) {
        SavedPageSet set;
        PageStore_Init(&set, &host.context.callbacks);
        if (ArchiveSet_Read(&set, host.archive, kPiece) != 0 || set.entry_count != kParts)
            state.SkipWithError("the archive was not read");
        PageStore_Free(&set);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)host.archive.size());
}

// Bash's time keyword reports on standard error; TIMEFORMAT=%3R cuts that to elapsed seconds such
// as 0.042, and the group's 2>&1 moves it to standard output. The command sits inside single
// quotes, so it must not contain one.
std::string Timed(const std::string &command)
{
    return "bash -c 'TIMEFORMAT=%3R; { time " + command + " > /dev/null; } 2>&1'";
}

void Base64Encode(benchmark::State &state)
{
    // The rate counts the archive's bytes, not those of bodies.bin, so it compares directly with
    // Write and Read.
    if (UseOutsideSeconds(state, Timed("base64 -w 76 " + host.dir + "/bodies.bin"), "base64"))
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)host.archive.size());
}

void Base64Decode(benchmark::State &state)
{
    if (UseOutsideSeconds(state, Timed("base64 -d " + host.dir + "/bodies.b64"), "base64"))
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)host.archive.size());
}

void PythonEmail(benchmark::State &state)
{
    // The clock starts after the file is read, which leaves out interpreter start, imports and
    // disk time. Multipart containers are skipped because only leaf parts carry a body to decode.
    std::string command = "python3 -c 'import email, email.policy, time\n"
                          "data = open(\"" + host.dir + "/archive.mht\", \"rb\").read()\n"
                          "t = time.perf_counter()\n"
                          "m = email.message_from_bytes(data, policy=email.policy.SMTP)\n"
                          "[p.get_payload(decode=True) for p in m.walk() if not p.is_multipart()]\n"
                          "print(time.perf_counter() - t)'";
    if (UseOutsideSeconds(state, command, "python3"))
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)host.archive.size());
}

BENCHMARK(Write)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Read)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Base64Encode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(Base64Decode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(PythonEmail)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
