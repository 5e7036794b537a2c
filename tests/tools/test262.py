#!/usr/bin/env python3
"""Runs the ES5-era conformance tests (tests/data/test262-es5/) under qvjs.

    test262.py --qvjs PATH [--suite DIR] [--expected FILE] [--jobs N]
               [--timeout SECONDS] [--depth N] [--list] [PREFIX ...]

Each test file under SUITE/test runs in its own qvjs process. Before the
test's text come SUITE/harness/assert.js, SUITE/harness/sta.js and each
harness file its front matter names under "includes:", in that order; a
test flagged "raw" runs alone. A test passes when qvjs exits 0. A test with
"negative:" in its front matter passes when it raises the error it names:
for phase "parse" the text must be refused by the compiler before anything
runs (`qvjs --code` exits 1 with "uncaught: SyntaxError"), for phase
"runtime" the run must end with "uncaught: TYPE". A test that runs past
the timeout, crashes or ends in the engine's fatal state fails.

The expected-failures file lists, under "[reason]" headers, test paths
relative to SUITE/test: a path ending in "/" covers every test below that
folder, any other path one file. The run fails (exit 1) when a test that
no entry covers fails, when a covered test passes, and when an entry covers
no test that ran. PREFIX arguments run only the tests whose paths start
with one of them.

The report gives the pass figure and the failures by folder (the first
DEPTH parts of the path, 2 by default); --list prints every failure with
the first line of its error, for writing the expected-failures file.
"""

import argparse
import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SUITE = os.path.normpath(os.path.join(HERE, '..', 'data', 'test262-es5'))
DEFAULT_EXPECTED = os.path.normpath(
    os.path.join(HERE, '..', 'data', 'script', 'test262_expected.txt'))

# Every test gets these harness files first, in this order.
PRELUDE = ('assert.js', 'sta.js')
# Under AddressSanitizer a slow test can take a while; a hung one cannot
# hold the run for ever.
DEFAULT_TIMEOUT_SECONDS = 60.0
# qvjs's exit statuses (tests/tools/qvjs.cpp).
EXIT_DONE = 0
EXIT_UNCAUGHT = 1
EXIT_FATAL = 3
# Bounds on what is read back from one run and kept for the report.
MAX_OUTPUT_BYTES = 1 << 20
MAX_DETAIL_CHARS = 200
# Tests a qvjs process takes in turn: process start-up under the sanitizers
# costs more than most tests.
BATCH_TESTS = 40
MAX_FRONT_MATTER_BYTES = 64 << 10

FRONT_MATTER = re.compile(rb'/\*---(.*?)---\*/', re.S)


class FrontMatter:
    def __init__(self):
        self.includes = []
        self.flags = []
        self.negative_phase = None
        self.negative_type = None


def ParseList(text):
    """An inline YAML list "[a, b]" as its items."""
    text = text.strip()
    if not (text.startswith('[') and text.endswith(']')):
        return [text] if text else []
    return [item.strip() for item in text[1:-1].split(',') if item.strip()]


def ParseFrontMatter(source):
    """The keys this runner reads from a test's /*--- ---*/ block."""
    meta = FrontMatter()
    match = FRONT_MATTER.search(source[:MAX_FRONT_MATTER_BYTES])
    if not match:
        return meta
    lines = match.group(1).decode('utf-8', 'replace').splitlines()
    key = None
    for line in lines:
        if not line.strip() or line.lstrip().startswith('#'):
            continue
        if not line[0].isspace():
            name, _, value = line.partition(':')
            key = name.strip()
            value = value.strip()
            if key == 'includes':
                meta.includes.extend(ParseList(value))
            elif key == 'flags':
                meta.flags.extend(ParseList(value))
            continue
        item = line.strip()
        if key in ('includes', 'flags') and item.startswith('-'):
            target = meta.includes if key == 'includes' else meta.flags
            target.append(item[1:].strip())
        elif key == 'negative':
            name, _, value = item.partition(':')
            if name.strip() == 'phase':
                meta.negative_phase = value.strip()
            elif name.strip() == 'type':
                meta.negative_type = value.strip()
    return meta


class Outcome:
    def __init__(self, path, passed, detail):
        self.path = path
        self.passed = passed
        self.detail = detail


def FirstLine(data):
    text = data.decode('utf-8', 'replace').strip()
    line = text.splitlines()[0] if text else ''
    return line[:MAX_DETAIL_CHARS]


def UncaughtLine(stderr):
    """The "uncaught: ..." line qvjs prints for an uncaught exception."""
    for line in stderr.decode('utf-8', 'replace').splitlines():
        if line.startswith('uncaught: '):
            return line
    return None


def RaisedType(line, name):
    """True when an "uncaught:" line names an error of type NAME."""
    rest = line[len('uncaught: '):]
    return rest == name or rest.startswith(name + ':')


def Execute(command, timeout):
    """(status, stdout, stderr) of one run; status None on a timeout."""
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True)
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        return None, b'', b''
    return process.returncode, out[:MAX_OUTPUT_BYTES], err[:MAX_OUTPUT_BYTES]


def Describe(status, err):
    """Why a run that should have finished did not."""
    if status is None:
        return 'timed out'
    if status == EXIT_UNCAUGHT:
        return UncaughtLine(err) or 'exit 1: ' + FirstLine(err)
    if status == EXIT_FATAL:
        return 'fatal: ' + FirstLine(err)
    if status < 0:
        return 'killed by signal %d' % -status
    return 'exit %d: %s' % (status, FirstLine(err))


def Judge(meta, status, err, code_status, code_err):
    """(passed, detail) of one test from its runs."""
    if meta.negative_phase == 'parse':
        # Refused by the compiler, so nothing of it ran.
        if code_status == EXIT_UNCAUGHT:
            line = UncaughtLine(code_err)
            if line and RaisedType(line, meta.negative_type):
                return True, ''
            return False, 'refused with ' + (line or FirstLine(code_err))
        if code_status == EXIT_DONE:
            return False, 'compiled; expected a parse-time ' + meta.negative_type
        return False, Describe(code_status, code_err)
    if meta.negative_phase is not None:
        if status == EXIT_UNCAUGHT:
            line = UncaughtLine(err)
            if line and RaisedType(line, meta.negative_type):
                return True, ''
            return False, 'raised ' + (line or FirstLine(err))
        if status == EXIT_DONE:
            return False, 'finished; expected ' + meta.negative_type
        return False, Describe(status, err)
    if status == EXIT_DONE:
        return True, ''
    return False, Describe(status, err)


def TimeLimit(timeout):
    """qvjs's option that gives a script run the test's whole timeout: the
    engine's own limit (a few seconds) would end the long loops of some
    tests on a slow or busy machine; an endless loop still ends at the
    timeout."""
    return ['--time-limit', str(int(timeout * 1000))]


def RunTest(suite, relative, qvjs, timeout, workdir):
    """Builds the program for one test and judges its run."""
    path = os.path.join(suite, 'test', relative)
    with open(path, 'rb') as f:
        source = f.read()
    meta = ParseFrontMatter(source)
    parts = []
    if 'raw' not in meta.flags:
        for name in list(PRELUDE) + meta.includes:
            harness = os.path.join(suite, 'harness', name)
            try:
                with open(harness, 'rb') as f:
                    parts.append(f.read())
            except OSError as e:
                return Outcome(relative, False, 'harness file %s: %s' % (name, e.strerror))
            # A harness file without a final line end must not run into the
            # next one's first line.
            parts.append(b'\n')
    parts.append(source)
    program = os.path.join(workdir, relative.replace('/', '__'))
    with open(program, 'wb') as f:
        f.write(b''.join(parts))
    status = err = code_status = code_err = None
    try:
        if meta.negative_phase == 'parse':
            code_status, _, code_err = Execute([qvjs, '--code', program], timeout)
        else:
            status, _, err = Execute([qvjs] + TimeLimit(timeout) + [program], timeout)
    finally:
        os.unlink(program)
    passed, detail = Judge(meta, status, err, code_status, code_err)
    return Outcome(relative, passed, detail)


def RunBatch(suite, batch, qvjs, timeout, workdir):
    """Judges a batch of tests with two qvjs processes: `--each` runs the
    programs and `--check` compiles the parse-time negatives, each program
    in a fresh engine. A test the batch gave no line for (a crash or a
    timeout took its process down) runs again alone."""
    prepared = []
    outcomes = []
    for relative in batch:
        path = os.path.join(suite, 'test', relative)
        with open(path, 'rb') as f:
            source = f.read()
        meta = ParseFrontMatter(source)
        parts = []
        missing = None
        if 'raw' not in meta.flags:
            for name in list(PRELUDE) + meta.includes:
                try:
                    with open(os.path.join(suite, 'harness', name), 'rb') as f:
                        parts.append(f.read())
                except OSError as e:
                    missing = 'harness file %s: %s' % (name, e.strerror)
                    break
                parts.append(b'\n')
        if missing:
            outcomes.append(Outcome(relative, False, missing))
            continue
        parts.append(source)
        program = os.path.join(workdir, relative.replace('/', '__'))
        with open(program, 'wb') as f:
            f.write(b''.join(parts))
        prepared.append((relative, meta, program))
    answers = {}
    try:
        for mode, group in (('--each', [p for p in prepared if p[1].negative_phase != 'parse']),
                            ('--check', [p for p in prepared if p[1].negative_phase == 'parse'])):
            if not group:
                continue
            _, out, _ = Execute([qvjs] + TimeLimit(timeout) + [mode] + [p[2] for p in group],
                                timeout * len(group))
            for line in out.decode('utf-8', 'replace').splitlines():
                program, _, verdict = line.partition('\t')
                answers[program] = verdict
    finally:
        for _, _, program in prepared:
            os.unlink(program)
    for relative, meta, program in prepared:
        verdict = answers.get(program)
        if verdict is None or verdict == 'unreadable':
            outcomes.append(RunTest(suite, relative, qvjs, timeout, workdir))
            continue
        status = err = code_status = code_err = None
        if meta.negative_phase == 'parse':
            if verdict == 'compiled':
                code_status, code_err = EXIT_DONE, b''
            elif verdict == 'out of memory':
                code_status, code_err = EXIT_FATAL, b'out of memory\n'
            else:
                code_status, code_err = EXIT_UNCAUGHT, ('uncaught: ' + verdict + '\n').encode()
        else:
            number, _, line = verdict.partition('\t')
            status, err = int(number), (line + '\n').encode()
        passed, detail = Judge(meta, status, err, code_status, code_err)
        outcomes.append(Outcome(relative, passed, detail))
    return outcomes


def ListTests(suite, prefixes):
    root = os.path.join(suite, 'test')
    found = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith('.js'):
                continue
            relative = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, '/')
            if not prefixes or any(relative.startswith(p) for p in prefixes):
                found.append(relative)
    return found


class Entry:
    def __init__(self, path, reason, line):
        self.path = path
        self.reason = reason
        self.line = line
        self.covered = 0


def ReadExpected(path):
    """The entries of an expected-failures file, or an error text."""
    entries = []
    reason = None
    seen = set()
    try:
        with open(path, encoding='utf-8') as f:
            lines = f.read().splitlines()
    except OSError as e:
        return None, '%s: %s' % (path, e.strerror)
    for number, line in enumerate(lines, 1):
        text = line.split('#', 1)[0].strip()
        if not text:
            continue
        if text.startswith('['):
            if not text.endswith(']') or len(text) < 3:
                return None, '%s:%d: a reason is written "[reason]"' % (path, number)
            reason = text[1:-1].strip()
            continue
        if reason is None:
            return None, '%s:%d: an entry before any [reason]' % (path, number)
        if text in seen:
            return None, '%s:%d: %s is listed twice' % (path, number, text)
        seen.add(text)
        entries.append(Entry(text, reason, number))
    return entries, None


def Cover(entries, relative):
    """The entry that covers a test: its own file, else the deepest folder."""
    best = None
    for entry in entries:
        if entry.path == relative:
            return entry
        if entry.path.endswith('/') and relative.startswith(entry.path):
            if best is None or len(entry.path) > len(best.path):
                best = entry
    return best


def Folder(relative, depth):
    parts = relative.split('/')[:-1]
    return '/'.join(parts[:depth]) if parts else '.'


def Main(argv):
    parser = argparse.ArgumentParser(description='Runs the conformance tests under qvjs.')
    parser.add_argument('--qvjs', required=True, help='the qvjs program')
    parser.add_argument('--suite', default=DEFAULT_SUITE)
    parser.add_argument('--expected', default=DEFAULT_EXPECTED)
    parser.add_argument('--jobs', type=int, default=os.cpu_count() or 1)
    parser.add_argument('--timeout', type=float, default=DEFAULT_TIMEOUT_SECONDS)
    parser.add_argument('--depth', type=int, default=2)
    parser.add_argument('--list', action='store_true', help='print every failure')
    parser.add_argument('prefixes', nargs='*')
    args = parser.parse_args(argv)
    if args.jobs < 1 or args.timeout <= 0 or args.depth < 1:
        parser.error('--jobs, --timeout and --depth must be positive')

    entries, error = ReadExpected(args.expected)
    if error:
        print('test262: ' + error, file=sys.stderr)
        return 2
    tests = ListTests(args.suite, args.prefixes)
    if not tests:
        print('test262: no tests under %s' % os.path.join(args.suite, 'test'), file=sys.stderr)
        return 2

    outcomes = []
    with tempfile.TemporaryDirectory(prefix='test262-') as workdir:
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = [pool.submit(RunBatch, args.suite, tests[i:i + BATCH_TESTS], args.qvjs,
                                   args.timeout, workdir)
                       for i in range(0, len(tests), BATCH_TESTS)]
            for future in futures:
                outcomes.extend(future.result())

    new_failures = []
    unexpected_passes = []
    by_folder = {}
    passed = 0
    for outcome in outcomes:
        entry = Cover(entries, outcome.path)
        if entry:
            entry.covered += 1
        if outcome.passed:
            passed += 1
            if entry:
                unexpected_passes.append((outcome, entry))
            continue
        folder = Folder(outcome.path, args.depth)
        by_folder[folder] = by_folder.get(folder, 0) + 1
        if not entry:
            new_failures.append(outcome)
        if args.list:
            print('FAIL %s: %s' % (outcome.path, outcome.detail))
    # An entry can only be judged stale when the run took in its tests.
    stale = [e for e in entries if e.covered == 0 and
             (not args.prefixes or any(e.path.startswith(p) or p.startswith(e.path)
                                       for p in args.prefixes))]

    total = len(outcomes)
    print('test262: passed %d of %d (%.1f%%)' % (passed, total, 100.0 * passed / total))
    print('failures by folder:')
    for folder in sorted(by_folder):
        print('  %6d  %s' % (by_folder[folder], folder))
    for outcome in new_failures:
        print('NEW FAILURE %s: %s' % (outcome.path, outcome.detail))
    for outcome, entry in unexpected_passes:
        print('EXPECTED FAILURE PASSES %s (line %d: %s, [%s])'
              % (outcome.path, entry.line, entry.path, entry.reason))
    for entry in stale:
        print('ENTRY COVERS NO TEST line %d: %s' % (entry.line, entry.path))
    problems = len(new_failures) + len(unexpected_passes) + len(stale)
    if problems:
        print('test262: %d new failures, %d expected failures that pass, %d entries that '
              'cover no test' % (len(new_failures), len(unexpected_passes), len(stale)))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(Main(sys.argv[1:]))
