#!/usr/bin/env python3
"""Reflected property reads and writes per second (id, className, bgColor,
colSpan) in qvjs --page beside jsdom under node --jitless, both running
dom_reflect_bench.js over dom_reflect_bench.html.

    dom_reflect_bench.py [--qvjs PATH] [--node-modules DIR] [--rounds N]
                         [--repeat N] [--timeout SECONDS] [CASE ...]

qvjs should be a Release build without sanitizers (a build dir configured
with -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON, by default
build-release/ beside this checkout). jsdom is the pinned one that
tools/install-deps puts in build-npm/node_modules.

Each case is timed from outside: one program runs its loop once, another
--rounds times (more when that takes under a second), and an operation
costs the difference of their processor times (user and system, the best
of --repeat runs each) over rounds - 1, which leaves out the start-up and
the page load. The "empty" case is the
loop alone. Each engine's last value read is shown beside its rate, so a
property an engine does not reflect shows (undefined reads as such).
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..'))
PAGE = os.path.join(HERE, 'dom_reflect_bench.html')
CASES_SCRIPT = os.path.join(HERE, 'dom_reflect_bench.js')
JSDOM_RUNNER = os.path.join(HERE, 'dom_reflect_bench_jsdom.js')
CASES = ('empty', 'id-read', 'id-write', 'className-read', 'className-write', 'bgColor-read',
         'bgColor-write', 'colSpan-read', 'colSpan-write')
DEFAULT_ROUNDS = 200000
DEFAULT_REPEAT = 3
DEFAULT_TIMEOUT_SECONDS = 300.0
MIN_LOOP_SECONDS = 1.0
TARGET_LOOP_SECONDS = 2.0
MAX_GROWTH = 50
# qvjs ends a frame after a million backward jumps: its loops stay below;
# jsdom's reads are fast enough that they need more to outweigh its start.
MAX_ROUNDS = 900000
JSDOM_MAX_ROUNDS = 20000000
ATTEMPTS = 4


def ChildSeconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def Run(command, timeout):
    """(processor seconds, output) of one run; raises on a failure."""
    before = ChildSeconds()
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=timeout)
    seconds = ChildSeconds() - before
    if done.returncode != 0:
        raise RuntimeError('%s exited %d: %s' % (command[0], done.returncode,
                                                 (done.stderr or done.stdout).strip()[-400:]))
    return seconds, done.stdout.strip()


def Program(workdir, case, rounds):
    path = os.path.join(workdir, '%s-%d.js' % (case, rounds))
    with open(path, 'w') as f:
        f.write('var ROUNDS = %d, CASE = "%s";\n' % (rounds, case))
        with open(CASES_SCRIPT) as cases:
            f.write(cases.read())
    return path


def Measure(command, workdir, case, rounds, most_rounds, repeat, timeout):
    """(operations per second, the last line printed). When the rounds
    take less than MIN_LOOP_SECONDS beyond the single round, they grow
    (at most MAX_GROWTH times, up to most_rounds) and the case runs again,
    so that start-up noise stays small beside the loop."""
    single = None
    for attempt in range(ATTEMPTS):
        best = {}
        line = ''
        for n in ((1, rounds) if single is None else (rounds,)):
            program = Program(workdir, case, n)
            times = []
            for _ in range(repeat):
                seconds, out = Run(command + [program], timeout)
                times.append(seconds)
                line = out.splitlines()[-1] if out else ''
            best[n] = min(times)
        if single is None:
            single = best[1]
        loop = best[rounds] - single
        if loop >= MIN_LOOP_SECONDS or attempt == ATTEMPTS - 1:
            break
        grown = min(most_rounds, int(rounds * min(MAX_GROWTH, TARGET_LOOP_SECONDS / max(loop, 1e-3))))
        if grown <= rounds:
            break
        rounds = grown
    per_op = loop / (rounds - 1)
    return (1.0 / per_op if per_op > 0 else float('inf')), line


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--qvjs', default=os.path.join(ROOT, 'build-release', 'tests', 'tools', 'qvjs'))
    parser.add_argument('--node-modules', default=os.path.join(ROOT, 'build-npm', 'node_modules'))
    parser.add_argument('--rounds', type=int, default=DEFAULT_ROUNDS)
    parser.add_argument('--repeat', type=int, default=DEFAULT_REPEAT)
    parser.add_argument('--timeout', type=float, default=DEFAULT_TIMEOUT_SECONDS)
    parser.add_argument('cases', nargs='*')
    args = parser.parse_args()
    cases = args.cases or list(CASES)
    unknown = [c for c in cases if c not in CASES]
    if unknown or not 2 <= args.rounds <= MAX_ROUNDS:
        parser.error('unknown case %s' % unknown if unknown else '--rounds must be 2 to %d' % MAX_ROUNDS)
    engines = []
    if os.access(args.qvjs, os.X_OK):
        engines.append(('qvjs', [args.qvjs, '--page', PAGE], MAX_ROUNDS))
    else:
        print('qvjs not found at %s: left out' % args.qvjs, file=sys.stderr)
    if os.path.isdir(os.path.join(args.node_modules, 'jsdom')):
        engines.append(('jsdom', ['node', '--jitless', JSDOM_RUNNER, args.node_modules, PAGE], JSDOM_MAX_ROUNDS))
    else:
        print('jsdom not in %s (tools/install-deps bench): left out' % args.node_modules, file=sys.stderr)
    if not engines:
        return 1
    print('%-16s %-6s %14s  %s' % ('case', 'engine', 'operations/s', 'last value'))
    with tempfile.TemporaryDirectory() as workdir:
        for case in cases:
            rates = {}
            for name, command, most_rounds in engines:
                try:
                    rate, line = Measure(command, workdir, case, args.rounds, most_rounds, args.repeat,
                                         args.timeout)
                except (RuntimeError, subprocess.TimeoutExpired) as e:
                    print('%-16s %-6s %14s  %s' % (case, name, 'failed', e))
                    continue
                rates[name] = rate
                value = line.split(' ', 1)[1] if ' ' in line else line
                print('%-16s %-6s %14.0f  %s' % (case, name, rate, value))
            if 'qvjs' in rates and 'jsdom' in rates and rates['jsdom'] > 0:
                print('%-16s %-6s %14.2f' % (case, 'ratio', rates['qvjs'] / rates['jsdom']))
    return 0


if __name__ == '__main__':
    sys.exit(main())
