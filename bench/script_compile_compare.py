#!/usr/bin/env python3
"""script_compile_compare.py: the script compiler's speed beside acorn and
node's own parser, on the same files in the same run, as one table.

    bench/script_compile_compare.py [--bench PATH] [--seconds S]

Runs script_compile_bench (default build-bench/bench/script_compile_bench,
a release build with -DQV_BUILD_BENCH=ON), which compiles json2.js,
prototype.js and its generated 4 MB script and writes that script out;
then, on each of the three files:
  - acorn under node, parse only, ecmaVersion 3 (reserved words allowed as
    names, as acorn's ES3 mode does by default), repeated for S seconds
    after a warm-up, in one node process;
  - `node --check FILE`, a whole process each time: the best of several
    runs, and the same less the best run over an empty file (node's start),
    as megabytes a second.
MB is 10^6 bytes. acorn is read from build-npm/node_modules
(tools/install-deps bench installs it; QV_NODE_MODULES names another).
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIBRARIES = [
    ("json2.js", "/usr/share/javascript/json/json2.js", "BM_CompileJson2"),
    ("prototype.js", "/usr/share/javascript/prototype/prototype.js", "BM_CompilePrototype"),
]
GENERATED = ("generated 4 MB", "BM_CompileGenerated")
NODE_CHECK_RUNS = 15
MEGABYTE = 1e6

# Parses the file given as its argument with acorn for the given seconds
# (after a warm-up) and prints {"bytes_per_second": N} or {"error": TEXT}.
ACORN_TIMER = r"""
const fs = require('fs');
const acorn = require('acorn');
const text = fs.readFileSync(process.argv[1], 'utf8');
const bytes = fs.statSync(process.argv[1]).size;
const seconds = Number(process.argv[2]);
const options = {ecmaVersion: 3, allowReserved: true, sourceType: 'script'};
try {
    for (let i = 0; i < 3; i++) acorn.parse(text, options);
} catch (e) {
    console.log(JSON.stringify({error: String(e.message)}));
    process.exit(0);
}
let count = 0;
const start = process.hrtime.bigint();
let elapsed = 0;
while (elapsed < seconds) {
    acorn.parse(text, options);
    count++;
    elapsed = Number(process.hrtime.bigint() - start) / 1e9;
}
console.log(JSON.stringify({bytes_per_second: bytes * count / elapsed}));
"""


def fail(message):
    print("script_compile_compare: " + message, file=sys.stderr)
    sys.exit(2)


def run_bench(bench, generated_path):
    env = dict(os.environ, QV_COMPILE_BENCH_WRITE=generated_path)
    run = subprocess.run([bench, "--benchmark_format=json"], capture_output=True, text=True, env=env)
    if run.returncode != 0:
        fail("%s failed:\n%s" % (bench, run.stderr))
    results = {}
    for b in json.loads(run.stdout)["benchmarks"]:
        if b.get("error_occurred"):
            results[b["name"]] = b.get("error_message", "error")
        else:
            results[b["name"]] = b["bytes_per_second"] / MEGABYTE
    return results


def acorn_speed(modules, path, seconds):
    env = dict(os.environ, NODE_PATH=modules)
    run = subprocess.run(["node", "-e", ACORN_TIMER, path, str(seconds)], capture_output=True, text=True,
                         env=env)
    if run.returncode != 0:
        fail("acorn under node failed:\n" + run.stderr)
    answer = json.loads(run.stdout)
    return answer["bytes_per_second"] / MEGABYTE if "bytes_per_second" in answer else "refused: " + answer["error"]


def node_check_seconds(path):
    """The best wall time of NODE_CHECK_RUNS runs; a string when node refuses the file."""
    best = None
    for _ in range(NODE_CHECK_RUNS):
        start = time.perf_counter()
        run = subprocess.run(["node", "--check", path], capture_output=True, text=True)
        elapsed = time.perf_counter() - start
        if run.returncode != 0:
            return "refused"
        best = elapsed if best is None else min(best, elapsed)
    return best


def cell(value, width):
    if isinstance(value, float):
        return ("%.2f" % value).rjust(width)
    return str(value)[:width].rjust(width)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bench", default=os.path.join(ROOT, "build-bench", "bench", "script_compile_bench"))
    parser.add_argument("--seconds", type=float, default=2.0)
    args = parser.parse_args()
    if not os.access(args.bench, os.X_OK):
        fail("%s is not built (a release build with -DQV_BUILD_BENCH=ON)" % args.bench)
    modules = os.environ.get("QV_NODE_MODULES") or os.path.join(ROOT, "build-npm", "node_modules")
    if not os.path.isfile(os.path.join(modules, "acorn", "package.json")):
        fail("acorn is not installed in %s (run tools/install-deps bench)" % modules)

    with tempfile.TemporaryDirectory() as scratch:
        generated = os.path.join(scratch, "generated.js")
        empty = os.path.join(scratch, "empty.js")
        open(empty, "w").close()
        compiled = run_bench(args.bench, generated)
        if not os.path.isfile(generated):
            fail("%s did not write its generated script" % args.bench)
        files = [(label, path, compiled.get(name, "not run")) for label, path, name in LIBRARIES]
        files.append((GENERATED[0], generated, compiled.get(GENERATED[1], "not run")))
        node_start = node_check_seconds(empty)
        rows = []
        for label, path, ours in files:
            if not os.path.isfile(path):
                rows.append((label, 0, ours, "missing", "missing", "missing"))
                continue
            size = os.path.getsize(path)
            acorn = acorn_speed(modules, path, args.seconds)
            check = node_check_seconds(path)
            if isinstance(check, float):
                net = check - node_start
                net_speed = size / MEGABYTE / net if net > 0 else "below noise"
                rows.append((label, size, ours, acorn, check * 1000, net_speed))
            else:
                rows.append((label, size, ours, acorn, check, check))

    print("node --check of an empty file: %.1f ms (node's start, taken off the last column)" % (node_start * 1000))
    header = ("file", "bytes", "Script_Compile MB/s", "acorn ES3 MB/s", "node --check ms", "node --check MB/s")
    widths = (16, 9, 26, 16, 16, 18)
    print(" ".join(h.rjust(w) if i else h.ljust(w) for i, (h, w) in enumerate(zip(header, widths))))
    for row in rows:
        print(" ".join(row[0].ljust(widths[0]) if i == 0 else cell(v, widths[i]) for i, v in enumerate(row)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
