// The script engine's number text beside the C++ library on the same
// doubles: Script_FormatNumber against std::to_chars (shortest form), and
// the decimal reader against std::from_chars on the texts the writer made.
// A million doubles: random bit patterns and short decimals.
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/script/number_text.h"

namespace {

// Compares the engine's number writer and reader with the standard library's, each pair on the
// same input. Doubles() makes the values once and feeds both writers; Texts() turns them into text
// with the engine's writer and feeds both readers. The readers therefore depend on what
// Script_FormatNumber produces, and a change to it changes their input too.
const size_t kCount = 1000000;

const std::vector<double> &Doubles()
{
    static std::vector<double> values = [] {
        // The fixed seed gives the same values in each run, which keeps results comparable.
        std::mt19937_64 random(78);
        std::vector<double> out;
        while (out.size() < kCount) {
            uint64_t bits = random();
            double x;
            // The kind is chosen by the number of values kept, not drawn, so a rejected pattern is
            // drawn again for the same place and the two kinds alternate strictly.
            if (out.size() % 2) {
                memcpy(&x, &bits, sizeof x);
                // Random bits can also form an infinity or a NaN, which are left out.
                if (!std::isfinite(x))
                    continue;
            } else {
                // Up to seven digits divided by a power of ten from 0 to 7, taken from higher
                // bits: 1234567 with 3 gives 1234.567.
                x = (double)(bits % 10000000) / std::pow(10.0, (double)((bits >> 40) % 8));
            }
            out.push_back(x);
        }
        return out;
    }();
    return values;
}

const std::vector<std::string> &Texts()
{
    static std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        out.reserve(kCount);
        char buffer[NUMBER_TEXT_BUFFER];
        // The return value serves as the length of the text, so the buffer needs no terminating
        // zero.
        for (double x : Doubles())
            out.emplace_back(buffer, Script_FormatNumber(x, 10, buffer));
        return out;
    }();
    return texts;
}

void BM_FormatNumber(benchmark::State &state)
{
    char buffer[NUMBER_TEXT_BUFFER];
    for (auto _ : state)
        for (double x : Doubles())
            benchmark::DoNotOptimize(Script_FormatNumber(x, 10, buffer));
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_ToChars(benchmark::State &state)
{
    char buffer[NUMBER_TEXT_BUFFER];
    for (auto _ : state)
        for (double x : Doubles())
            benchmark::DoNotOptimize(std::to_chars(buffer, buffer + sizeof buffer, x).ptr);
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_ParseFloatText(benchmark::State &state)
{
    // Fetched ahead of the loop, so making the texts is not part of the time.
    const std::vector<std::string> &texts = Texts();
    for (auto _ : state)
        for (const std::string &t : texts) {
            TextNumber n;
            Script_ParseFloatText(t.data(), (int32_t)t.size(), CHARSET_UTF8, nullptr, nullptr, &n);
            benchmark::DoNotOptimize(n);
        }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_FromChars(benchmark::State &state)
{
    const std::vector<std::string> &texts = Texts();
    for (auto _ : state)
        for (const std::string &t : texts) {
            double x = 0;
            // x is left as it was when nothing can be read, hence the 0 above.
            std::from_chars(t.data(), t.data() + t.size(), x);
            benchmark::DoNotOptimize(x);
        }
    state.SetItemsProcessed(state.iterations() * kCount);
}

BENCHMARK(BM_FormatNumber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToChars)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFloatText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromChars)->Unit(benchmark::kMillisecond);

}  // namespace
