#!/usr/bin/env python3
"""Runs the V8 benchmark suite v7 and the kernels of kernels/ under qvjs and
its peers in one run, and prints the scores, the times and the ratios.

    run_v8.py [--qvjs PATH] [--engines qvjs,duk,mujs,node] [--repeat N]
              [--rounds N] [--timeout SECONDS] [--skip-suite] [--skip-kernels]
              [NAME ...]

qvjs should be a Release build without sanitizers (a build dir configured
with -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON, by default
build-bench/ beside this checkout). The peers are Debian's duktape (duk)
and mujs and node --jitless; an engine that is not installed is left out.

The suite: each benchmark runs in its own process, as one program made of
`var exports = {};` and base.js, then `var exports = {};` and the
benchmark's file, its `exports.init(BenchmarkSuite, Benchmark)` and
`BenchmarkSuite.RunSuites` with a runner that prints each result. The score
(higher is better) is the one the suite computes from its own timing. The
geometric mean is over the benchmarks an engine scored.

Every benchmark needs some of the built-in objects Array, Boolean, Date,
Math, Number, RegExp and String (base.js alone needs Array, Date, Math and
Number); a probe asks each engine which it lacks, and a benchmark that
needs one it lacks is reported as skipped.

The kernels are timed from outside. Each defines run(), which does the
work once and returns a check value; a program calls it once, another
--rounds times, and a round costs the difference of their processor times
(user and system, the best of --repeat runs each) over rounds - 1, which
leaves out start-up. The check value must equal the other engines'.

NAME arguments run only the benchmarks and kernels of those names.
Ratios: how many times as fast as qvjs each peer is (its score over
qvjs's, or qvjs's time over its time).
"""

import argparse
import math
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SUITE = os.path.join(HERE, 'v8-v7')
KERNELS = os.path.join(HERE, 'kernels')
DEFAULT_QVJS = os.path.normpath(os.path.join(HERE, '..', '..', 'build-bench', 'tests', 'tools',
                                             'qvjs'))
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
DEFAULT_REPEAT = 3
DEFAULT_ROUNDS = 6
MAX_MESSAGE_CHARS = 120

RUNNER = """
BenchmarkSuite.RunSuites({
  NotifyResult: function (name, score) { print('result ' + name + ' ' + score); },
  NotifyError: function (name, error) { print('error ' + name + ' ' + error); },
  NotifyScore: function (score) { print('score ' + score); }
});
"""

PROBE = ''.join("if (typeof %s == 'undefined') missing += ' %s';\n" % (n, n) for n in BUILTINS)
PROBE = "var missing = '';\n" + PROBE + "print('missing:' + missing);\n"


class Engine:
    def __init__(self, name, command, prelude=''):
        self.name = name
        self.command = command
        self.prelude = prelude
        self.missing = set()
        self.broken = None   # why the engine runs nothing, when it does not


def Engines(args):
    table = {
        'qvjs': Engine('qvjs', [args.qvjs]),
        'duk': Engine('duk', ['duk']),
        'mujs': Engine('mujs', ['mujs']),
        'node': Engine('node', ['node', '--jitless'], 'var print = console.log;\n'),
    }
    chosen = []
    for name in args.engines.split(','):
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


def Run(engine, program, timeout):
    """(status, stdout, stderr, processor seconds); status None on a timeout.
    Runs are one at a time, so the change in the reaped children's totals
    is this run's processor time."""
    before = ChildSeconds()
    process = subprocess.Popen(engine.command + [program], stdin=subprocess.DEVNULL,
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




def Failure(status, out, err):
    if status is None:
        return 'timed out'
    text = (err.strip() or out.strip()).splitlines()
    line = text[-1] if text else ''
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


def Read(path):
    with open(path, 'rb') as f:
        return f.read()


def RunSuite(engines, names, workdir, timeout):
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
            program = WriteProgram(workdir, '%s-%s.js' % (stem, engine.name), [
                engine.prelude, 'var exports = {};', base,
                'var BenchmarkSuite = exports.BenchmarkSuite;',
                'var Benchmark = exports.Benchmark;',
                'var exports = {};', Read(os.path.join(SUITE, filename)),
                'exports.init(BenchmarkSuite, Benchmark);', RUNNER])
            print('  %s under %s' % (stem, engine.name), file=sys.stderr, flush=True)
            status, out, err, _ = Run(engine, program, timeout)
            result = re.search(r'^result (\S+) (\S+)$', out, re.M)
            error = re.search(r'^error \S+ (.*)$', out, re.M)
            if status == 0 and result and not error:
                title = result.group(1)
                row[engine.name] = float(result.group(2))
            elif error:
                row[engine.name] = 'error: ' + error.group(1)[:MAX_MESSAGE_CHARS]
            else:
                row[engine.name] = Failure(status, out, err)
        table[title] = row
    return table


def KernelFooter(rounds):
    return ('var check;\nfor (var round = 0; round < %d; round++) check = run();\n'
            'print(check);' % rounds)


def BestSeconds(engine, program, timeout, repeat):
    """(least processor seconds of REPEAT runs, output) or (failure text, None)."""
    best = None
    out = None
    for _ in range(repeat):
        status, out, err, seconds = Run(engine, program, timeout)
        if status != 0:
            return Failure(status, out, err), None
        best = seconds if best is None else min(best, seconds)
    return best, out.strip()


def RunKernels(engines, names, workdir, timeout, repeat, rounds):
    """{kernel: {engine: milliseconds a round, or text}}."""
    table = {}
    for filename in sorted(os.listdir(KERNELS)):
        stem = filename[:-3]
        if not filename.endswith('.js') or (names and stem not in names):
            continue
        source = Read(os.path.join(KERNELS, filename))
        row = {}
        outputs = {}
        for engine in engines:
            if engine.broken:
                row[engine.name] = 'skipped: ' + engine.broken
                continue
            print('  %s under %s' % (stem, engine.name), file=sys.stderr, flush=True)
            one = WriteProgram(workdir, '%s-%s-1.js' % (stem, engine.name),
                               [engine.prelude, source, KernelFooter(1)])
            many = WriteProgram(workdir, '%s-%s-n.js' % (stem, engine.name),
                                [engine.prelude, source, KernelFooter(rounds)])
            single, out_one = BestSeconds(engine, one, timeout, repeat)
            total, out_many = BestSeconds(engine, many, timeout, repeat)
            if out_one is None or out_many is None:
                row[engine.name] = single if out_one is None else total
                continue
            outputs[engine.name] = out_one if out_one == out_many else out_one + '/' + out_many
            # Start-up and the first round cancel out.
            row[engine.name] = max(0.0, total - single) / (rounds - 1) * 1000.0
        # The check value: what most engines print.
        values = list(outputs.values())
        agreed = max(set(values), key=values.count) if values else None
        for name, value in outputs.items():
            if value != agreed:
                row[name] = 'printed %r, not %r' % (value[:40], agreed[:40])
        table[stem] = row
    return table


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
    names = [e.name for e in engines]
    print()
    print(title)
    width = max([len(k) for k in table] + [14]) + 2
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
    means = {}
    for name in names:
        mean = GeometricMean([row.get(name) for row in table.values()])
        if mean:
            means[name] = mean
    line = 'geometric mean'.ljust(width)
    reference = means.get('qvjs', (None,))[0]
    for name in names:
        if name in means:
            value, count = means[name]
            cell = Cell(value, reference, higher_is_better, number_format)
            line += ('%s [%d]' % (cell, count)).ljust(24)
        else:
            line += '-'.ljust(24)
    print(line.rstrip())
    for note in notes:
        print('  ' + note)


def Main(argv):
    parser = argparse.ArgumentParser(description='Runs the V8 suite and the kernels.')
    parser.add_argument('--qvjs', default=DEFAULT_QVJS)
    parser.add_argument('--engines', default='qvjs,duk,mujs,node')
    parser.add_argument('--repeat', type=int, default=DEFAULT_REPEAT)
    parser.add_argument('--rounds', type=int, default=DEFAULT_ROUNDS)
    parser.add_argument('--timeout', type=float, default=DEFAULT_TIMEOUT_SECONDS)
    parser.add_argument('--skip-suite', action='store_true')
    parser.add_argument('--skip-kernels', action='store_true')
    parser.add_argument('names', nargs='*')
    args = parser.parse_args(argv)
    if args.repeat < 1 or args.timeout <= 0 or args.rounds < 2:
        parser.error('--repeat and --timeout must be positive, --rounds at least 2')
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
            table = RunSuite(engines, args.names, workdir, args.timeout)
            PrintTable('V8 benchmark suite v7: score, higher is better; (xN): N times as '
                       'fast as qvjs; [n]: benchmarks scored', table, engines, True, '%.0f')
        if not args.skip_kernels:
            table = RunKernels(engines, args.names, workdir, args.timeout, args.repeat,
                               args.rounds)
            PrintTable('Kernels: processor milliseconds a round (best of %d); (xN): N times '
                       'as fast as qvjs' % args.repeat, table, engines, False, '%.1f')
    return 0


if __name__ == '__main__':
    sys.exit(Main(sys.argv[1:]))
