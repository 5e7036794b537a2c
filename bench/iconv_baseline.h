// iconv_baseline.h: glibc iconv converting a buffer, the baseline
// beside which the charset benchmarks measure the engine.
#pragma once

#include <iconv.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

// `in` converted from `from` to `to` whole, for making bench texts; aborts
// when iconv cannot (the bench's own texts are always convertible).
inline std::string IconvConvertOnce(const char *to, const char *from, const std::string &in)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) std::abort();
    std::string out(in.size() * 4 + 16, '\0');
    char *src = const_cast<char *>(in.data()), *dst = out.data();
    size_t left = in.size(), room = out.size();
    if (iconv(cd, &src, &left, &dst, &room) == (size_t)-1) std::abort();
    if (iconv(cd, nullptr, nullptr, &dst, &room) == (size_t)-1) std::abort();
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

// One conversion of `in` into out; false when iconv refused it. Kept out of
// line so that an instruction counter can be pointed at it by name.
__attribute__((noinline)) inline bool IconvRound(iconv_t cd, const std::string &in, std::vector<char> &out)
{
    char *src = const_cast<char *>(in.data()), *dst = out.data();
    size_t left = in.size(), room = out.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return iconv(cd, &src, &left, &dst, &room) != (size_t)-1;
}

// Converts `in` from the iconv charset `from` to `to` once per iteration.
inline void IconvConvertEach(benchmark::State &state, const std::string &in, const char *to, const char *from)
{
    std::vector<char> out(in.size() * 6 + 16);
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    for (auto _ : state) {
        if (!IconvRound(cd, in, out)) {
            state.SkipWithError("iconv refused the input");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

// Converts `in` from the iconv charset `from` to UTF-8 once per iteration.
inline void IconvToUtf8(benchmark::State &state, const std::string &in, const char *from)
{
    IconvConvertEach(state, in, "UTF-8", from);
}
