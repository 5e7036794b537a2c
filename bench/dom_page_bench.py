"""The machinery the DOM page benchmarks share (dom_collections_bench.py,
dom_geometry_bench.py): a suite names its page, its cases script, the rows
written into the page and what a round of each case does; main() runs its
cases in qvjs --page beside headless Chromium and prints the table those
scripts describe.
"""
import argparse
import collections
import html
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..'))
# page and cases_script are paths; row is formatted with the row's number
# rows times; operations maps each case to what a round does, for the
# table; unsteady_shown says a check differing between runs is shown
# rather than fatal.
Suite = collections.namedtuple('Suite', 'page cases_script rows row cases operations unsteady_shown')
DEFAULT_ROUNDS = 3
DEFAULT_REPEAT = 3
DEFAULT_TIMEOUT_SECONDS = 900.0
MIN_LOOP_SECONDS = 1.0
TARGET_LOOP_SECONDS = 2.0
LONG_RUN_SECONDS = 10.0
MAX_ROUNDS = 500
ATTEMPTS = 4
INSIDE_MS = 1000
# The clock probe spins at most this many times waiting for Date to move
# (two native calls a spin: below the step limit of one frame).
PROBE_SPINS = 300000

# qvjs gives every page $id and print; elsewhere (where print is the
# window's printing) the page makes both.
SHIMS = ("if (typeof $id == 'undefined') {\n"
         "  var $id = function (t) { return document.getElementById(t); };\n"
         "  var print = function () { var p = document.createElement('pre'); p.className = 'out';"
         " p.textContent = Array.prototype.join.call(arguments, ' '); document.body.appendChild(p); };\n"
         "}\n")
OUTSIDE_DRIVER = "for (var round = 0; round < %d; round++) Bench_Round();\nprint('check', Bench_Check());\n"
INSIDE_DRIVER = ("Bench_Round();\n"
                 "var start = new Date().getTime(), rounds = 0, spent = 0;\n"
                 "do { Bench_Round(); rounds++; spent = new Date().getTime() - start; } while (spent < %d);\n"
                 "print('check', Bench_Check());\nprint('ms', spent / rounds);\n" % INSIDE_MS)
# Whether Date moves while one script runs.
CLOCK_PROBE = ("var start = new Date().getTime(), spins = 0;\n"
               "while (new Date().getTime() == start && spins < %d) spins++;\n"
               "print('clock', new Date().getTime() != start);\n" % PROBE_SPINS)


def ChildSeconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def Page(suite, workdir, name, case, driver):
    """Writes the page of a case with a driver script; its file: address."""
    with open(suite.page) as f:
        page = f.read()
    with open(suite.cases_script) as f:
        cases = f.read()
    rows = ''.join(suite.row.format(i) for i in range(suite.rows))
    script = '<script>\n%svar CASE = "%s", ROWS = %d;\n%s\n%s</script>' % (SHIMS, case, suite.rows, cases, driver)
    if '<!-- rows -->' not in page or '<!-- script -->' not in page:
        raise RuntimeError('%s lacks its rows or script mark' % suite.page)
    path = os.path.join(workdir, name)
    with open(path, 'w') as f:
        f.write(page.replace('<!-- rows -->', rows.rstrip('\n')).replace('<!-- script -->', script))
    return 'file://' + path


def Lines(text):
    """The printed lines as a dictionary: the first word to the rest."""
    lines = {}
    for line in text.splitlines():
        key, _, rest = line.strip().partition(' ')
        if key:
            lines[key] = rest
    return lines


def RunQvjs(qvjs, address, timeout):
    """(processor seconds, printed lines) of one qvjs --page run."""
    before = ChildSeconds()
    done = subprocess.run([qvjs, '--timeout', str(int(timeout)), '--page', address], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=timeout + 30)
    seconds = ChildSeconds() - before
    if done.returncode != 0:
        raise RuntimeError('qvjs exited %d: %s' % (done.returncode, (done.stderr or done.stdout).strip()[-400:]))
    return seconds, Lines(done.stdout)


def RunChromium(chromium, address, workdir, timeout):
    """The printed lines of a page in headless Chromium."""
    done = subprocess.run([chromium, '--headless', '--no-sandbox', '--disable-gpu',
                           '--user-data-dir=' + os.path.join(workdir, 'profile'), '--dump-dom', address],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
    found = re.findall(r'<pre class="out">(.*?)</pre>', done.stdout, re.S)
    if not found:
        raise RuntimeError('chromium printed nothing (exit %d): %s' % (done.returncode, done.stderr.strip()[-400:]))
    return Lines('\n'.join(html.unescape(line) for line in found))


def Inside(run, case):
    """(ms a round, check) from a page run by run(address)."""
    lines = run(case)
    if 'ms' not in lines:
        raise RuntimeError('no time printed: %s' % lines)
    return float(lines['ms']), lines.get('check', '')


def Outside(suite, qvjs, workdir, case, rounds, repeat, timeout):
    """(ms a round, check): qvjs timed from outside."""
    single = None
    check = ''
    unsteady = set()
    for attempt in range(ATTEMPTS):
        best = {}
        for n in ((1, rounds) if single is None else (rounds,)):
            address = Page(suite, workdir, '%s-%d.html' % (case, n), case, OUTSIDE_DRIVER % n)
            times = []
            for _ in range(repeat):
                seconds, lines = RunQvjs(qvjs, address, timeout)
                times.append(seconds)
                if 'check' not in lines:
                    raise RuntimeError('no check printed: %s' % lines)
                if check and lines['check'] != check:
                    # A suite whose reads may see a stale layout shows a check
                    # that differs between runs; elsewhere it is fatal.
                    if not suite.unsteady_shown:
                        raise RuntimeError('checks differ between runs: %s, %s' % (check, lines['check']))
                    unsteady.add(lines['check'])
                else:
                    check = lines['check']
                if seconds > LONG_RUN_SECONDS:
                    break
            best[n] = min(times)
        if single is None:
            single = best[1]
        loop = best[rounds] - single
        if loop >= MIN_LOOP_SECONDS or attempt == ATTEMPTS - 1:
            break
        grown = min(MAX_ROUNDS, int(rounds * min(50, TARGET_LOOP_SECONDS / max(loop, 1e-3))))
        if grown <= rounds:
            break
        rounds = grown
    if unsteady:
        check = ' / '.join([check] + sorted(unsteady)) + ' (UNSTEADY between runs)'
    return loop / (rounds - 1) * 1000.0, check


def ClockRuns(qvjs, workdir, timeout):
    path = os.path.join(workdir, 'clock.html')
    with open(path, 'w') as f:
        f.write('<html><body><script>\n%s</script></body></html>\n' % CLOCK_PROBE)
    _, lines = RunQvjs(qvjs, 'file://' + path, timeout)
    if 'clock' not in lines:
        raise RuntimeError('the clock probe printed nothing')
    return lines['clock'] == 'true'


def main(suite, doc):
    parser = argparse.ArgumentParser(description=doc.split('\n\n')[0])
    parser.add_argument('--qvjs', default=os.path.join(ROOT, 'build-release', 'tests', 'tools', 'qvjs'))
    parser.add_argument('--chromium', default=shutil.which('chromium') or shutil.which('chromium-browser'))
    parser.add_argument('--clock', choices=('auto', 'outside', 'inside'), default='auto')
    parser.add_argument('--rounds', type=int, default=DEFAULT_ROUNDS)
    parser.add_argument('--repeat', type=int, default=DEFAULT_REPEAT)
    parser.add_argument('--timeout', type=float, default=DEFAULT_TIMEOUT_SECONDS)
    parser.add_argument('cases', nargs='*')
    args = parser.parse_args()
    cases = args.cases or list(suite.cases)
    unknown = [c for c in cases if c not in suite.cases]
    if unknown:
        parser.error('unknown case %s (the cases: %s)' % (' '.join(unknown), ' '.join(suite.cases)))
    if not 2 <= args.rounds <= MAX_ROUNDS or args.repeat < 1:
        parser.error('--rounds must be 2 to %d, --repeat at least 1' % MAX_ROUNDS)
    qvjs = args.qvjs if os.access(args.qvjs, os.X_OK) else None
    if not qvjs:
        print('qvjs not found at %s: left out' % args.qvjs, file=sys.stderr)
    if not args.chromium:
        print('chromium is not installed (tools/install-deps installs it): left out', file=sys.stderr)
    if not qvjs and not args.chromium:
        return 1
    with tempfile.TemporaryDirectory() as workdir:
        outside = False
        if qvjs:
            runs = ClockRuns(qvjs, workdir, args.timeout)
            if args.clock == 'inside' and not runs:
                print('qvjs: its clock stands still while a script runs: it cannot time itself', file=sys.stderr)
                return 1
            outside = args.clock == 'outside' or not runs
            print('qvjs: its clock %s while a script runs: timed %s' %
                  ('runs' if runs else 'stands still', 'from outside' if outside else 'inside the page'))
        print('%-24s %-14s %12s %12s %9s  %s' % ('case', 'a round', 'qvjs ms', 'chromium ms', 'ratio', 'check'))
        ratios = []
        for case in cases:
            row = {}
            checks = []
            for name in ('qvjs', 'chromium'):
                try:
                    if name == 'qvjs' and qvjs and outside:
                        row[name], check = Outside(suite, qvjs, workdir, case, args.rounds, args.repeat, args.timeout)
                    elif name == 'qvjs' and qvjs:
                        row[name], check = Inside(
                            lambda c: RunQvjs(qvjs, Page(suite, workdir, c + '-inside.html', c, INSIDE_DRIVER),
                                              args.timeout)[1], case)
                    elif name == 'chromium' and args.chromium:
                        row[name], check = Inside(
                            lambda c: RunChromium(args.chromium, Page(suite, workdir, c + '-chromium.html', c, INSIDE_DRIVER),
                                                  workdir, args.timeout), case)
                    else:
                        continue
                    checks.append(check)
                except (RuntimeError, subprocess.TimeoutExpired) as e:
                    print('%-24s %s failed: %s' % (case, name, e))
            ratio = ''
            if 'qvjs' in row and 'chromium' in row and row['chromium'] > 0:
                ratios.append(row['qvjs'] / row['chromium'])
                ratio = '%.1f' % ratios[-1]
            check = checks[0] if len(set(checks)) == 1 else ' / '.join(checks) + ('  DIFFER' if checks else '')
            print('%-24s %-14s %12s %12s %9s  %s' % (
                case, suite.operations[case], '%.2f' % row['qvjs'] if 'qvjs' in row else '-',
                '%.2f' % row['chromium'] if 'chromium' in row else '-', ratio, check))
            sys.stdout.flush()
        if ratios:
            product = 1.0
            for r in ratios:
                product *= r
            print('%-24s %-14s %12s %12s %9.1f  [%d]' % ('geometric mean', '', '', '', product ** (1.0 / len(ratios)),
                                                      len(ratios)))
    return 0

