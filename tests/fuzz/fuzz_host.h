// fuzz_host.h: the host's side of the engine for the fuzz targets.
//
// Each target (tests/fuzz/NAME_fuzz.cpp) starts the heap once with
// FuzzHost_Start and runs every input through FuzzHost_Run, which reports
// a leak as a finding: when an input leaves more heap blocks or handle
// slots in use than it found, it is run once more, and growth on that
// second run too (so not a table filled once and kept) aborts the process.
// The clock stands still (a target may move the tick count on), the random sequence is fixed, and files live in
// memory (FuzzFiles_*), so that every run of an input behaves the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/base/engine_base.h"
#include "engine/net/host_net.h"

// Starts the heap, clock, random and file services the first time; later
// calls do nothing.
void FuzzHost_Start();
// Runs one input and checks that it freed what it allocated and left the
// heap consistent; aborts otherwise.
void FuzzHost_Run(const std::function<void()> &run);
// Moves the tick count on (it stands still otherwise).
void FuzzHost_AdvanceTicks(uint32_t ms);
// Tick-step mode: every read of the tick count moves it on by step ms, so
// that time budgets run out after a fixed number of reads (0: off).
void FuzzHost_SetTickStep(uint32_t step);
// Blocks and handle slots in use in every arena.
int64_t FuzzHost_BlocksInUse();

// In-memory files behind HostFileServices, keyed by path.
void FuzzFiles_Put(const std::string &path, const std::string &bytes);
// The file's bytes; empty when absent.
std::string FuzzFiles_Get(const std::string &path);
int FuzzFiles_Exists(const std::string &path);
void FuzzFiles_Clear();

// Reads a fuzz input from the front: small numbers steer the target, the
// rest is its text.
struct FuzzInput {
    const uint8_t *data;
    size_t size;

    uint8_t Byte() { return size ? (size--, *data++) : 0; }
    uint32_t Below(uint32_t n) { return n ? Byte() % n : 0; }
    // Up to the next separator byte (not included) or the end.
    std::string Until(uint8_t separator)
    {
        size_t n = 0;
        while (n < size && data[n] != separator)
            n++;
        std::string out((const char *)data, n);
        data += n < size ? n + 1 : n;
        size -= n < size ? n + 1 : n;
        return out;
    }
    std::string Rest()
    {
        std::string out((const char *)data, size);
        data += size;
        size = 0;
        return out;
    }
};

// Aborts with a message; the fuzzer keeps the input as a crash.
[[noreturn]] void FuzzHost_Fail(const char *what);
#define FUZZ_CHECK(cond)                                    \
    do {                                                    \
        if (!(cond))                                        \
            FuzzHost_Fail(__FILE__ ": check failed: " #cond); \
    } while (0)
