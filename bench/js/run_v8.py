#!/usr/bin/env python3
"""Runs the V8 benchmark suite v7 and the kernels of kernels/ under qvjs and
its peers in one run, and prints the scores, the times and the ratios; with
the regular-expression bench built, also the time of (a*)*b against 25 a's
with the prefilter off against the script slice.

    run_v8.py [--qvjs PATH] [--before PATH] [--regex-bench PATH]
              [--engines qvjs,duk,mujs,node]
              [--clock outside|inside] [--repeat N] [--rounds N]
              [--timeout SECONDS] [--kernel-timeout SECONDS] [--skip-suite]
              [--skip-kernels] [NAME ...]

qvjs should be a Release build without sanitizers (a build dir configured
with -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON -DQV_BUILD_TESTS=ON, by
default build-bench/ beside this checkout; bench/regex_bench comes from the
same build). The peers are Debian's duktape (duk) and mujs and
node --jitless; an engine that is not installed is left out.

The suite: each benchmark runs in its own process, as one program made of
`var exports = {};` and base.js, then `var exports = {};` and the
benchmark's file and its `exports.init(BenchmarkSuite, Benchmark)`. The
score (higher is better) is the suite's: 100 times the suite's reference
over the geometric mean of its benchmarks' microseconds a run.

--before PATH adds a second qvjs build as the engine qvjs-before (an
earlier commit's, say), so that a change is measured beside its peers in
the same run.

After the suite, each engine runs Splay's program once more (set-up, one
run, tear-down) and its peak resident memory (the process's maximum
resident set size) is printed.

--clock outside (the default) times every engine alike from outside, since
qvjs's clock stands still while a script runs (it is the test host's) and
the suite cannot time itself there: a program sets one benchmark up, runs
it N times and tears it down, and a run costs the difference of the
processor times of N = 1 + M and N = 1 (the best of --repeat each) over M,
M chosen so that the difference is at least a second. That leaves out
start-up, set-up, the first run and the single runs of the benchmarks
before it in its suite, which come first as in the suite's own order. --clock inside runs
`BenchmarkSuite.RunSuites` and takes the score the suite computes from its
own wall-clock timing, for engines whose clock runs (the probe checks).

Every benchmark needs some of the built-in objects Array, Boolean, Date,
Math, Number, RegExp and String (base.js alone needs Array, Date, Math and
Number); a probe asks each engine which it lacks, and a benchmark that
needs one it lacks is reported as skipped. A benchmark checks its own
result and throws when it is wrong, which shows as a failure.

The kernels are timed from outside. Each defines run(), which does the
work once and returns a check value; a program calls it once, another
--rounds times (fewer for the slowest kernels, KERNEL_ROUNDS), and a round
costs the difference of their processor times (user and system, the best
of --repeat runs each; a run over LONG_RUN_SECONDS is not repeated) over
rounds - 1, which leaves out start-up and what the file does outside
run(). The check value must equal the other engines'. Some kernels run
as variants (KERNEL_VARIANTS): a prelude sets their parameters, and a
charset variant runs qvjs in that charset's realm on the program converted
to it, while the peers run the UTF-8 program. --timeout bounds a suite
program, --kernel-timeout a kernel's.

NAME arguments run only the benchmarks, kernels and variants of those
names (regex_slice: the regex_bench cases). Under the tables, "geometric
mean" is each engine's over the rows it scored, [n] of them; "mean ratio"
the geometric mean of its ratios to qvjs over the rows both scored.
Ratios: how many times as fast as qvjs each peer is (its score over
qvjs's, or qvjs's time over its time).
"""

import argparse
import json
import math
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
SUITE = os.path.join(HERE, 'v8-v7')
KERNELS = os.path.join(HERE, 'kernels')
DEFAULT_QVJS = os.path.normpath(os.path.join(HERE, '..', '..', 'build-bench', 'tests', 'tools',
                                             'qvjs'))
DEFAULT_REGEX_BENCH = os.path.normpath(os.path.join(HERE, '..', '..', 'build-bench', 'bench',
                                                    'regex_bench'))
BUILTINS = ('Array', 'Boolean', 'Date', 'Math', 'Number', 'RegExp', 'String')

# Each benchmark file with the built-ins it and base.js call on.
BASE_NEEDS = {'Array', 'Date', 'Math', 'Number'}
BENCHMARKS = (
    ('richards.js', {'Array'}),
    ('deltablue.js', {'Array'}),
    ('crypto.js', {'Array', 'Math', 'String'}),
    ('raytrace.js', {'Array', 'Math', 'String'}),
    ('earley-boyer.js', {'Array', 'Date', 'Math', 'RegExp', 'String'}),
    ('regexp.js', {'Math', 'RegExp', 'String'}),
    ('splay.js', {'Array', 'Math', 'String'}),
    ('navier-stokes.js', {'Array', 'Math'}),
)

# A benchmark takes a few seconds in a fast engine and a minute or two in
# a slow one; one that runs away is stopped.
DEFAULT_TIMEOUT_SECONDS = 900.0
# A kernel's program runs a few rounds; one that takes longer than this
# (mujs's regular expressions over 1 MB) is reported as timed out.
DEFAULT_KERNEL_TIMEOUT_SECONDS = 120.0
DEFAULT_REPEAT = 3
DEFAULT_ROUNDS = 6
MAX_MESSAGE_CHARS = 120
# Rounds quicker than this are below what the processor times resolve.
MIN_ROUND_MS = 1.0
# A run this long varies little from one try to the next: not repeated.
LONG_RUN_SECONDS = 10.0
# Timed from outside, the runs of a benchmark take at least this long
# beyond the one-run program, and are at most this many.
MIN_SUITE_SECONDS = 1.0
MAX_SUITE_RUNS = 100000
# The script slice the pathological regular expression is read against.
SLICE_MS = 200.0

# Kernels run as variants: (name, prelude, qvjs charset or None). The
# variant of a charset runs qvjs on the program converted to it.
KERNEL_VARIANTS = {
    'array_sort': (
        ('sort_1000', 'var SORT_SIZE = 1000, SORT_COMPARATOR = false;', None),
        ('sort_1000_comparator', 'var SORT_SIZE = 1000, SORT_COMPARATOR = true;', None),
        ('sort_10000', 'var SORT_SIZE = 10000, SORT_COMPARATOR = false;', None),
        ('sort_10000_comparator', 'var SORT_SIZE = 10000, SORT_COMPARATOR = true;', None),
    ),
    'string_char_at_jp': (
        ('char_at_utf8', '', 'UTF-8'),
        ('char_at_shift_jis', '', 'Shift_JIS'),
    ),
}
# Python's codec of each qvjs charset a variant uses.
CODECS = {'UTF-8': 'utf-8', 'Shift_JIS': 'shift_jis'}
# Rounds of the kernels whose one round takes seconds somewhere.
KERNEL_ROUNDS = {'nested_stars': 3, 'regex_search': 3, 'sort_10000': 3,
                 'sort_10000_comparator': 3}

RUNNER = """
BenchmarkSuite.RunSuites({
  NotifyResult: function (name, score) { print('result ' + name + ' ' + score); },
  NotifyError: function (name, error) { print('error ' + name + ' ' + error); },
  NotifyScore: function (score) { print('score ' + score); }
});
"""

PROBE = ''.join("if (typeof %s == 'undefined') missing += ' %s';\n" % (n, n) for n in BUILTINS)
PROBE = "var missing = '';\n" + PROBE + "print('missing:' + missing);\n"
# Whether the clock moves while a script runs: a few milliseconds of work.
PROBE += """
if (typeof Date != 'undefined') {
  var clockStart = new Date().getTime(), clockSpin = 0;
  while (new Date().getTime() == clockStart && clockSpin < 200000) clockSpin++;
  print('clock:' + (new Date().getTime() != clockStart));
}
"""

# Timed from outside: one benchmark of the file's suite, set up, run RUNS
# times and torn down. The benchmarks before it run once first, as the
# suite runs them (Crypto's Decrypt reads what Encrypt left).
OUTSIDE_RUNNER = """
var suite = BenchmarkSuite.suites[0];
for (var before = 0; before < %(index)d; before++) {
  suite.benchmarks[before].Setup();
  suite.benchmarks[before].run();
  suite.benchmarks[before].TearDown();
}
var benchmark = suite.benchmarks[%(index)d];
benchmark.Setup();
for (var round = 0; round < %(runs)d; round++) benchmark.run();
benchmark.TearDown();
print('ran ' + suite.name + ' ' + suite.reference + ' ' + suite.benchmarks.length + ' ' +
      benchmark.name);
"""


class Engine:
    def __init__(self, name, command, prelude=''):
        self.name = name
        self.command = command
        self.prelude = prelude
        self.missing = set()
        self.broken = None   # why the engine runs nothing, when it does not
        self.clock_runs = False


def Engines(args):
    table = {
        'qvjs': Engine('qvjs', [args.qvjs]),
        'duk': Engine('duk', ['duk']),
        'mujs': Engine('mujs', ['mujs']),
        'node': Engine('node', ['node', '--jitless'], 'var print = console.log;\n'),
    }
    names = args.engines.split(',')
    if args.before:
        table['qvjs-before'] = Engine('qvjs-before', [args.before])
        names.insert(names.index('qvjs') + 1 if 'qvjs' in names else len(names), 'qvjs-before')
    chosen = []
    for name in names:
        engine = table.get(name)
        if engine is None:
            sys.exit('run_v8: unknown engine %s' % name)
        program = engine.command[0]
        if shutil.which(program) is None and not os.access(program, os.X_OK):
            print('run_v8: %s is not installed; left out' % program)
            continue
        chosen.append(engine)
    return chosen


def ChildSeconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def Run(engine, program, timeout, options=()):
    """(status, stdout, stderr, processor seconds); status None on a timeout.
    Runs are one at a time, so the change in the reaped children's totals
    is this run's processor time."""
    before = ChildSeconds()
    process = subprocess.Popen(engine.command + list(options) + [program],
                               stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        return None, '', '', 0.0
    return (process.returncode, out.decode('utf-8', 'replace'), err.decode('utf-8', 'replace'),
            ChildSeconds() - before)




def PeakMegabytes(engine, program, timeout):
    """The maximum resident set size in MB of one run of PROGRAM, or a
    failure text."""
    process = subprocess.Popen(engine.command + [program], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    timer = threading.Timer(timeout, lambda: os.killpg(process.pid, signal.SIGKILL))
    timer.start()
    try:
        _, status, usage = os.wait4(process.pid, 0)
    finally:
        timer.cancel()
    process.returncode = 0   # reaped above
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        return 'failed (status %d)' % status
    return usage.ru_maxrss / 1024.0


def RunPeakMemory(engines, workdir, timeout):
    """{'Splay peak MB': {engine: MB or text}} of set-up and one run."""
    base = Read(os.path.join(SUITE, 'base.js'))
    row = {}
    for engine in engines:
        if engine.broken:
            continue
        program = WriteProgram(workdir, 'splay-peak-%s.js' % engine.name,
                               SuitePrelude(engine, base, 'splay.js') +
                               [OUTSIDE_RUNNER % {'index': 0, 'runs': 1}])
        row[engine.name] = PeakMegabytes(engine, program, timeout)
    return {'Splay': row}


def Failure(status, out, err):
    if status is None:
        return 'timed out'
    text = (err.strip() or out.strip()).splitlines()
    # The error's own line rather than the engines' trailers after it.
    errors = [line for line in text if re.search(r'Error\b', line)]
    line = errors[0].strip() if errors else text[-1] if text else ''
    return ('exit %d: %s' % (status, line))[:MAX_MESSAGE_CHARS]


def WriteProgram(workdir, name, parts):
    path = os.path.join(workdir, name)
    with open(path, 'wb') as f:
        for part in parts:
            f.write(part if isinstance(part, bytes) else part.encode('utf-8'))
            f.write(b'\n')
    return path


def Probe(engines, workdir, timeout):
    for engine in engines:
        program = WriteProgram(workdir, 'probe-%s.js' % engine.name, [engine.prelude, PROBE])
        status, out, err, _ = Run(engine, program, timeout)
        match = re.search(r'^missing:(.*)$', out, re.M)
        if status != 0 or not match:
            engine.broken = Failure(status, out, err)
        else:
            engine.missing = set(match.group(1).split())
            engine.clock_runs = re.search(r'^clock:true$', out, re.M) is not None


def Read(path):
    with open(path, 'rb') as f:
        return f.read()


def SuitePrelude(engine, base, filename):
    return [engine.prelude, 'var exports = {};', base,
            'var BenchmarkSuite = exports.BenchmarkSuite;',
            'var Benchmark = exports.Benchmark;',
            'var exports = {};', Read(os.path.join(SUITE, filename)),
            'exports.init(BenchmarkSuite, Benchmark);']


def SuiteInside(engine, base, filename, workdir, timeout):
    """(suite name or None, score or failure text) from the suite's own timing."""
    if not engine.clock_runs:
        return None, 'skipped: its clock stands still'
    stem = filename[:-3]
    program = WriteProgram(workdir, '%s-%s.js' % (stem, engine.name),
                           SuitePrelude(engine, base, filename) + [RUNNER])
    print('  %s under %s' % (stem, engine.name), file=sys.stderr, flush=True)
    status, out, err, _ = Run(engine, program, timeout)
    result = re.search(r'^result (\S+) (\S+)$', out, re.M)
    error = re.search(r'^error \S+ (.*)$', out, re.M)
    if status == 0 and result and not error:
        return result.group(1), float(result.group(2))
    if error:
        return None, 'error: ' + error.group(1)[:MAX_MESSAGE_CHARS]
    return None, Failure(status, out, err)


def TimedRuns(engine, base, filename, index, runs, workdir, timeout, repeat):
    """(least processor seconds of the program running benchmark INDEX RUNS
    times, its 'ran' line's fields) or (failure text, None)."""
    stem = filename[:-3]
    program = WriteProgram(workdir, '%s-%d-%d-%s.js' % (stem, index, runs, engine.name),
                           SuitePrelude(engine, base, filename) +
                           [OUTSIDE_RUNNER % {'index': index, 'runs': runs}])
    best = None
    fields = None
    for _ in range(repeat):
        status, out, err, seconds = Run(engine, program, timeout)
        ran = re.search(r'^ran (\S+) (\S+) (\d+) (\S+)$', out, re.M)
        if status != 0 or not ran:
            return Failure(status, out, err), None
        fields = ran.groups()
        best = seconds if best is None else min(best, seconds)
        if seconds > LONG_RUN_SECONDS:
            break
    return best, fields


def SuiteOutside(engine, base, filename, workdir, timeout, repeat):
    """(suite name or None, score or failure text) timed from outside."""
    stem = filename[:-3]
    micros = []
    name = None
    index = 0
    count = 1
    while index < count:
        print('  %s #%d under %s' % (stem, index, engine.name), file=sys.stderr, flush=True)
        once, fields = TimedRuns(engine, base, filename, index, 1, workdir, timeout, repeat)
        if fields is None:
            return None, once
        name, reference, count = fields[0], float(fields[1]), int(fields[2])
        # Runs are added until they cost at least MIN_SUITE_SECONDS.
        extra = 1
        while True:
            total, more = TimedRuns(engine, base, filename, index, 1 + extra, workdir, timeout, 1)
            if more is None:
                return None, total
            spent = total - once
            if spent >= MIN_SUITE_SECONDS or extra >= MAX_SUITE_RUNS:
                break
            grow = int(math.ceil(extra * MIN_SUITE_SECONDS * 1.2 / spent)) if spent > 0.05 else extra * 8
            extra = min(MAX_SUITE_RUNS, max(extra * 2, grow))
        if repeat > 1 and total <= LONG_RUN_SECONDS:
            again, more = TimedRuns(engine, base, filename, index, 1 + extra, workdir, timeout,
                                    repeat - 1)
            if more is None:
                return None, again
            total = min(total, again)
        spent = total - once
        if spent <= 0:
            return None, 'no time measured'
        micros.append(spent * 1e6 / extra)
        index += 1
    mean = math.exp(sum(math.log(m) for m in micros) / len(micros))
    return name, 100.0 * reference / mean


def RunSuite(engines, names, workdir, timeout, repeat, clock):
    """{benchmark: {engine: score or text}} in the suite's order."""
    base = Read(os.path.join(SUITE, 'base.js'))
    table = {}
    for filename, needs in BENCHMARKS:
        stem = filename[:-3]
        if names and stem not in names:
            continue
        needs = needs | BASE_NEEDS
        row = {}
        title = stem
        for engine in engines:
            if engine.broken:
                row[engine.name] = 'skipped: ' + engine.broken
                continue
            lacking = sorted(needs & engine.missing)
            if lacking:
                row[engine.name] = 'skipped: needs ' + ', '.join(lacking)
                continue
            if clock == 'inside':
                name, value = SuiteInside(engine, base, filename, workdir, timeout)
            else:
                name, value = SuiteOutside(engine, base, filename, workdir, timeout, repeat)
            if name:
                title = name
            row[engine.name] = value
        table[title] = row
    return table


def KernelFooter(rounds):
    return ('var check;\nfor (var round = 0; round < %d; round++) check = run();\n'
            'print(check);' % rounds)


def BestSeconds(engine, program, timeout, repeat, options=()):
    """(least processor seconds of REPEAT runs, output) or (failure text, None)."""
    best = None
    out = None
    for _ in range(repeat):
        status, out, err, seconds = Run(engine, program, timeout, options)
        if status != 0:
            return Failure(status, out, err), None
        best = seconds if best is None else min(best, seconds)
        if seconds > LONG_RUN_SECONDS:
            break
    return best, out.strip()


def Kernels(names):
    """(row name, source bytes, prelude, qvjs charset) of each kernel run."""
    chosen = []
    for filename in sorted(os.listdir(KERNELS)):
        if not filename.endswith('.js'):
            continue
        stem = filename[:-3]
        source = Read(os.path.join(KERNELS, filename))
        for name, prelude, charset in KERNEL_VARIANTS.get(stem, ((stem, '', None),)):
            if names and stem not in names and name not in names:
                continue
            chosen.append((name, source, prelude, charset))
    return chosen


def RunKernels(engines, names, workdir, timeout, repeat, rounds):
    """{kernel: {engine: milliseconds a round, or text}}."""
    table = {}
    for stem, source, prelude, charset in Kernels(names):
        row = {}
        outputs = {}
        count = KERNEL_ROUNDS.get(stem, rounds)
        for engine in engines:
            if engine.broken:
                row[engine.name] = 'skipped: ' + engine.broken
                continue
            print('  %s under %s' % (stem, engine.name), file=sys.stderr, flush=True)
            options = ()
            codec = 'utf-8'
            if charset and engine.name == 'qvjs':
                options = ('--charset', charset)
                codec = CODECS[charset]
            programs = []
            for label, footer in (('1', KernelFooter(1)), ('n', KernelFooter(count))):
                text = '\n'.join([engine.prelude, prelude, source.decode('utf-8'), footer])
                programs.append(WriteProgram(workdir, '%s-%s-%s.js' % (stem, engine.name, label),
                                             [text.encode(codec)]))
            single, out_one = BestSeconds(engine, programs[0], timeout, repeat, options)
            if out_one is None:
                row[engine.name] = single
                continue
            total, out_many = BestSeconds(engine, programs[1], timeout, repeat, options)
            if out_many is None:
                row[engine.name] = total
                continue
            outputs[engine.name] = out_one if out_one == out_many else out_one + '/' + out_many
            # Start-up and the first round cancel out.
            ms = (total - single) / (count - 1) * 1000.0
            row[engine.name] = ms if ms >= MIN_ROUND_MS else 'below %g ms' % MIN_ROUND_MS
        # The check value: what most engines print.
        values = list(outputs.values())
        agreed = max(set(values), key=values.count) if values else None
        for name, value in outputs.items():
            if value != agreed:
                row[name] = 'printed %r, not %r' % (value[:40], agreed[:40])
        table[stem] = row
    return table


def RunRegexSlice(path, timeout):
    """Prints the times of (a*)*b against 25 a's in bench/regex_bench, with
    the prefilter on and off, against the script slice."""
    print()
    print('(a*)*b against 25 a\'s in the regular-expression engine (bench/regex_bench), '
          'against the %.0f ms script slice' % SLICE_MS)
    if not os.access(path, os.X_OK):
        print('  %s is not built; left out' % path)
        return
    print('  regex_bench', file=sys.stderr, flush=True)
    try:
        done = subprocess.run([path, '--benchmark_filter=BM_EngineNestedStars',
                               '--benchmark_format=json'], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        print('  timed out after %.0f s' % timeout)
        return
    try:
        report = json.loads(done.stdout.decode('utf-8', 'replace'))
    except ValueError:
        print('  ' + Failure(done.returncode, done.stdout.decode('utf-8', 'replace'),
                             done.stderr.decode('utf-8', 'replace')))
        return
    for run in report.get('benchmarks', []):
        scale = {'ns': 1e-6, 'us': 1e-3, 'ms': 1.0, 's': 1e3}.get(run.get('time_unit'), None)
        if scale is None:
            continue
        ms = run['real_time'] * scale
        matches = run.get('matches')
        verdict = ('no match' if matches == 0 else 'out of memory' if matches == -1
                   else '%s matches' % matches)
        shown = '%.1f' % ms if ms >= 1 else '%.2g' % ms
        print('  %-36s %12s ms  %10.3g slices  (%s)' % (run['name'], shown, ms / SLICE_MS, verdict))


def Cell(value, reference, higher_is_better, number_format):
    if not isinstance(value, float):
        return value
    text = number_format % value
    if isinstance(reference, float) and reference > 0 and value > 0:
        ratio = value / reference if higher_is_better else reference / value
        text += ' (x%.2f)' % ratio
    return text


def GeometricMean(values):
    values = [v for v in values if isinstance(v, float) and v > 0]
    if not values:
        return None
    return math.exp(sum(math.log(v) for v in values) / len(values)), len(values)


def PrintTable(title, table, engines, higher_is_better, number_format):
    """The table, each engine's geometric mean over the rows it scored, and
    the geometric mean of its ratios to qvjs over the rows both scored."""
    names = [e.name for e in engines]
    if not table:
        return
    print()
    print(title)
    width = max([len(k) for k in table] + [16]) + 2
    print(''.ljust(width) + ''.join(n.ljust(24) for n in names))
    notes = []
    for key, row in table.items():
        line = key.ljust(width)
        for name in names:
            cell = Cell(row.get(name, ''), row.get('qvjs'), higher_is_better, number_format)
            if len(cell) > 22:
                notes.append('%s under %s: %s' % (key, name, cell))
                cell = 'see below'
            line += cell.ljust(24)
        print(line.rstrip())
    line = 'geometric mean'.ljust(width)
    for name in names:
        mean = GeometricMean([row.get(name) for row in table.values()])
        line += ('-' if not mean else (number_format + ' [%d]') % mean).ljust(24)
    print(line.rstrip())
    line = 'mean ratio'.ljust(width)
    for name in names:
        ratios = []
        for row in table.values():
            mine, theirs = row.get('qvjs'), row.get(name)
            if isinstance(mine, float) and isinstance(theirs, float) and mine > 0 and theirs > 0:
                ratios.append(theirs / mine if higher_is_better else mine / theirs)
        mean = GeometricMean(ratios)
        line += ('-' if not mean else 'x%.2f [%d]' % mean).ljust(24)
    print(line.rstrip())
    for note in notes:
        print('  ' + note)


def Main(argv):
    parser = argparse.ArgumentParser(description='Runs the V8 suite and the kernels.')
    parser.add_argument('--qvjs', default=DEFAULT_QVJS)
    parser.add_argument('--before', default=None)
    parser.add_argument('--regex-bench', default=DEFAULT_REGEX_BENCH)
    parser.add_argument('--clock', choices=('outside', 'inside'), default='outside')
    parser.add_argument('--engines', default='qvjs,duk,mujs,node')
    parser.add_argument('--repeat', type=int, default=DEFAULT_REPEAT)
    parser.add_argument('--rounds', type=int, default=DEFAULT_ROUNDS)
    parser.add_argument('--timeout', type=float, default=DEFAULT_TIMEOUT_SECONDS)
    parser.add_argument('--kernel-timeout', type=float, default=DEFAULT_KERNEL_TIMEOUT_SECONDS)
    parser.add_argument('--skip-suite', action='store_true')
    parser.add_argument('--skip-kernels', action='store_true')
    parser.add_argument('names', nargs='*')
    args = parser.parse_args(argv)
    if args.repeat < 1 or args.timeout <= 0 or args.kernel_timeout <= 0 or args.rounds < 2:
        parser.error('--repeat and the timeouts must be positive, --rounds at least 2')
    engines = Engines(args)
    if not engines:
        print('run_v8: no engine to run', file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix='run-v8-') as workdir:
        Probe(engines, workdir, args.timeout)
        for engine in engines:
            if engine.broken:
                print('%s runs nothing: %s' % (engine.name, engine.broken))
            elif engine.missing:
                print('%s lacks %s' % (engine.name, ', '.join(sorted(engine.missing))))
        if not args.skip_suite:
            table = RunSuite(engines, args.names, workdir, args.timeout, args.repeat, args.clock)
            timing = ('timed from outside, processor time' if args.clock == 'outside'
                      else 'timed by the suite, wall clock')
            PrintTable('V8 benchmark suite v7 (%s): score, higher is better; (xN): N times as '
                       'fast as qvjs; [n]: benchmarks scored' % timing, table, engines, True,
                       '%.0f')
            if not args.names or 'splay' in args.names:
                PrintTable('Peak memory of one Splay program (set-up and one run): maximum '
                           'resident set size in MB, lower is better; (xN): qvjs takes N '
                           'times as much',
                           RunPeakMemory(engines, workdir, args.timeout), engines, False, '%.0f')
        if not args.skip_kernels:
            table = RunKernels(engines, args.names, workdir, args.kernel_timeout, args.repeat,
                               args.rounds)
            PrintTable('Kernels: processor milliseconds a round (best of %d); (xN): N times '
                       'as fast as qvjs' % args.repeat, table, engines, False, '%.1f')
        # NAME arguments choose it as regex_slice.
        if not args.skip_kernels and (not args.names or 'regex_slice' in args.names):
            RunRegexSlice(args.regex_bench, args.timeout)
    return 0


if __name__ == '__main__':
    sys.exit(Main(sys.argv[1:]))
