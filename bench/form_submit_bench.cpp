// A form's submission body for a 10 MB Shift_JIS textarea submitted in
// EUC-JP: the text converted into the submission charset and encoded
// urlencoded, multipart and text/plain (what a submission does for each
// field: FormControl_ConvertText, PostBody_AddField, PostBody_Serialize),
// beside glibc iconv converting the same bytes and Python's
// urllib.parse.quote_plus encoding the converted bytes (one run, timed in
// Python). form_widgets_bench.cpp measures the textarea's relayout and the
// folding of options.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/base/handle_heap.h"
#include "engine/net/post_body.h"
#include "engine/viewer/form_controls.h"
#include "engine/viewer/form_submit.h"
#include "support/command_output.h"
#include "support/shell_quote.h"

#include "bench_host.h"
#include "iconv_baseline.h"
#include "japanese_text.h"

namespace {

constexpr size_t kTextareaBytes = 10u << 20;

BenchHost &Host()
{
    static BenchHost host("form_submit", 512u << 20, false);
    return host;
}


const std::string &ShiftJisText()
{
    // Cut at the last line break within 10 MB, so no character is split.
    static const std::string text = [] {
        std::string sjis = IconvConvertOnce("SHIFT_JIS", "UTF-8", JapaneseText(kTextareaBytes * 3 / 2));
        return sjis.substr(0, sjis.rfind('\n', kTextareaBytes) + 1);
    }();
    return text;
}

// The textarea's field converted and encoded as a submission body of kind.
void EncodeTextarea(benchmark::State &state, uint32_t kind)
{
    if (!Host().ready) {
        state.SkipWithError("the engine did not start");
        return;
    }
    HandleString text = HStr_Create(ShiftJisText().data(), (int32_t)ShiftJisText().size());
    int64_t body_bytes = 0;
    for (auto _ : state) {
        HandleString converted = FormControl_ConvertText(text, CHARSET_SHIFT_JIS, CHARSET_EUC_JP, 0);
        HeapHandle body = PostBody_Create(POST_BODY_ITEMS, kind);
        HeapHandle serialized = nullptr;
        int32_t length = 0;
        bool ok = converted && body &&
                  PostBody_AddField(body, "t", 1, (const char *)Heap_Lock(converted), HStr_Length(converted)) == 0;
        if (converted)
            Heap_Unlock(converted);
        ok = ok && PostBody_Serialize(body, &serialized, &length) == 0;
        body_bytes = length;
        if (serialized)
            Heap_FreeHandleAndBlock(serialized);
        PostBody_Release(body);
        if (converted)
            Heap_FreeHandleAndBlock(converted);
        if (!ok) {
            state.SkipWithError("the body was not made");
            break;
        }
    }
    Heap_FreeHandleAndBlock(text);
    state.counters["body_MB"] = (double)body_bytes / (1 << 20);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)ShiftJisText().size());
}

void BM_EngineTextareaUrlencoded(benchmark::State &state) { EncodeTextarea(state, POST_KIND_URLENCODED); }
void BM_EngineTextareaMultipart(benchmark::State &state) { EncodeTextarea(state, POST_KIND_MULTIPART); }
void BM_EngineTextareaTextPlain(benchmark::State &state) { EncodeTextarea(state, POST_KIND_PLAIN); }
BENCHMARK(BM_EngineTextareaUrlencoded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineTextareaMultipart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineTextareaTextPlain)->Unit(benchmark::kMillisecond);

void BM_EngineTextareaConvertOnly(benchmark::State &state)
{
    if (!Host().ready) {
        state.SkipWithError("the engine did not start");
        return;
    }
    HandleString text = HStr_Create(ShiftJisText().data(), (int32_t)ShiftJisText().size());
    for (auto _ : state) {
        HandleString converted = FormControl_ConvertText(text, CHARSET_SHIFT_JIS, CHARSET_EUC_JP, 0);
        if (!converted) {
            state.SkipWithError("no conversion");
            break;
        }
        Heap_FreeHandleAndBlock(converted);
    }
    Heap_FreeHandleAndBlock(text);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)ShiftJisText().size());
}
BENCHMARK(BM_EngineTextareaConvertOnly)->Unit(benchmark::kMillisecond);

void BM_IconvShiftJisToEucJp(benchmark::State &state) { IconvConvertEach(state, ShiftJisText(), "EUC-JP", "SHIFT_JIS"); }
BENCHMARK(BM_IconvShiftJisToEucJp)->Unit(benchmark::kMillisecond);

// quote_plus of the EUC-JP bytes, timed inside Python (its start not counted).
void BM_PythonQuotePlus(benchmark::State &state)
{
    if (!Host().ready) {
        state.SkipWithError("no scratch folder");
        return;
    }
    std::string path = Host().folder + "/textarea.euc";
    std::ofstream(path, std::ios::binary) << IconvConvertOnce("EUC-JP", "SHIFT_JIS", ShiftJisText());
    for (auto _ : state) {
        std::string out = CommandOutput("python3 -c 'import sys,time,urllib.parse\n"
                                        "b = open(sys.argv[1], \"rb\").read()\n"
                                        "t = time.perf_counter(); urllib.parse.quote_plus(b); "
                                        "print(time.perf_counter() - t)' " +
                                        ShellQuote(path));
        double seconds = atof(out.c_str());
        if (seconds <= 0) {
            state.SkipWithError("python3 did not answer");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)ShiftJisText().size());
}
BENCHMARK(BM_PythonQuotePlus)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
