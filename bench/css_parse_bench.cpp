// Style-sheet parsing throughput: python3-doc's style sheets (concatenated)
// and a generated 1 MB sheet, parsed in full into a page's rule store, beside
// python3-tinycss2 parsing the same text into rules and declarations in the
// same run (its parse time as measured inside Python, without the start of
// the interpreter). Bytes per second count the sheet text.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "support/command_output.h"
#include "support/style_page_view.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

// The one global instance is constructed during static initialization, so the host is running
// before any benchmark body executes. Its main block is 64 << 20, or 67,108,864 bytes.
struct Host {
    Host()
    {
        TestHostOptions options;
        options.main_block = 64 << 20;
        TestHost_Start(options);
    }
} host;

// Reads the bytes unchanged in binary mode. A file that cannot be opened gives an empty string
// rather than an error.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The text is built on the first call and then returned by reference, so both parsers get the same
// bytes. The newline after each file keeps the last line of one sheet from running into the first
// of the next.
const std::string &DocSheets()
{
    static std::string text = [] {
        std::string s;
        for (const char *name : {"basic.css", "classic.css", "nature.css", "pydoctheme.css", "pygments.css"})
            s += ReadFile(TestPaths_Data() + "/css/" + name) + "\n";
        return s;
    }();
    return text;
}

// Uses no random source, so the text is the same on every run and throughput figures stay
// comparable.
const std::string &Generated()
{
    static std::string text = [] {
        const char *pieces[] = {
            "div.item%d > a:hover, #nav%d li + li { color: #%06x; margin: %dpx 2em 0 1%%; }\n",
            "p.note%d { font: bold %dpx/1.5 \"Helvetica Neue\", Arial, sans-serif; border: 1px solid rgb(%d, 10, 20) }\n",
            "table td[title=\"x%d\"] { background: url(img/b%d.png) no-repeat 0 %d%%; padding: 0.5em }\n",
            "@media print { .s%d { display: none } } ul li:first-child { list-style: square inside; z-index: %d%d }\n",
            "/* rule %d */ h%d.t%d::first-line { text-decoration: underline overline; letter-spacing: 1px }\n",
        };
        std::string s;
        char line[512];
        // The size is tested before each append, so the text ends on a complete line and exceeds
        // 1,048,576 bytes by less than one line.
        for (int i = 0; s.size() < (1u << 20); i++) {
            // Every piece gets the same four arguments; those with three conversions ignore the
            // last. For i = 5 the first piece is used again and gives item5, nav6, colour #156075
            // and a 5px margin. The product wraps as unsigned arithmetic, and the mask keeps it to
            // six hex digits.
            snprintf(line, sizeof line, pieces[i % 5], i, i % 6 + 1, (i * 2654435761u) & 0xffffff, i % 40);
            s += line;
        }
        return s;
    }();
    return text;
}

void Engine(benchmark::State &state, const std::string &sheet)
{
    CssConfig config;
    CssConfig_SetDefaults(&config);
    // Added to the default options with an or, so it has to come after the defaults are set.
    config.options |= CSS_CONFIG_STANDARDS;
    StylePageView view;
    if (!StylePageView_Init(&view, &config)) {
        state.SkipWithError("page view init failed");
        return;
    }
    // The reset is inside the timed loop, so its cost counts towards the engine's figure along
    // with the parse.
    for (auto _ : state) {
        PageView_ResetStyleContext(&view);
        PageView_ParseStyleSheet(&view, nullptr, "http://bench.test/s.css", sheet, CHARSET_UTF8, 0);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)sheet.size());
    StylePageView_Free(&view);
}

// tinycss2 over the sheet: each iteration runs Python, which parses the
// sheet (rules, then each rule's declarations) and reports the seconds.
void Tinycss2(benchmark::State &state, const std::string &sheet)
{
    std::string path = TestHost_TempDir() + "/bench.css";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before Python opens it. The script below is written the same way.
    std::ofstream(path, std::ios::binary) << sheet;
    std::string script = TestHost_TempDir() + "/tinycss2_bench.py";
    std::ofstream(script) << "import sys, time, tinycss2\n"
                             "text = open(sys.argv[1], encoding='utf-8').read()\n"
                             "start = time.perf_counter()\n"
                             "for rule in tinycss2.parse_stylesheet(text, skip_whitespace=True, skip_comments=True):\n"
                             "    if rule.type == 'qualified-rule':\n"
                             "        tinycss2.parse_declaration_list(rule.content, skip_whitespace=True, skip_comments=True)\n"
                             "print(time.perf_counter() - start)\n";
    for (auto _ : state) {
        // Output that is empty or not a number leaves this at zero, which the check below turns
        // into a skipped benchmark.
        double seconds = 0;
        std::istringstream(CommandOutput("/usr/bin/python3 " + script + " " + path)) >> seconds;
        if (seconds <= 0) {
            state.SkipWithError("tinycss2 did not run");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)sheet.size());
}

void BM_EngineDocSheets(benchmark::State &state) { Engine(state, DocSheets()); }
void BM_Tinycss2DocSheets(benchmark::State &state) { Tinycss2(state, DocSheets()); }
void BM_EngineGenerated1MB(benchmark::State &state) { Engine(state, Generated()); }
void BM_Tinycss2Generated1MB(benchmark::State &state) { Tinycss2(state, Generated()); }

}  // namespace

BENCHMARK(BM_EngineDocSheets);
// Manual time is required because the loop reports its own seconds. The fixed count limits how
// many times the interpreter is started.
BENCHMARK(BM_Tinycss2DocSheets)->UseManualTime()->Iterations(5);
BENCHMARK(BM_EngineGenerated1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tinycss2Generated1MB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
