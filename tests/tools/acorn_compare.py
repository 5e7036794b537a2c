#!/usr/bin/env python3
"""acorn_compare.py: which scripts the engine's compiler accepts and refuses,
beside acorn's verdict on the same files.

    acorn_compare.py --qvjs PATH [--expected FILE] [--jobs N] [--write]

The files compared:
  - the "pass" files of npm's test262-parser-tests that acorn parses as an
    ecmaVersion 3 script with reserved words allowed as names: each must
    compile (qvjs --code exits 0);
  - its "fail" files that acorn refuses at every ecmaVersion: each must be
    refused with a SyntaxError (qvjs exits 1);
  - the ES3-era libraries of Debian's libjs-json, libjs-prototype,
    libjs-scriptaculous and libjs-mootools: each must compile.

Every file where qvjs answers otherwise is a disagreement; each known one is
listed in the expectations file (tests/data/script/acorn/expected.txt),
grouped under a [name] line with its reason in # lines, one entry a line:
"OUTCOME NAME", where OUTCOME is what qvjs did (compiled, refused, or
fatal for the out-of-memory state) and NAME is pass/FILE, fail/FILE or the
library's path under /usr/share/javascript. A crash, a sanitizer report, a
hang or any other exit is never listable.

When qvjs has --check (many files in one process) the files go in batches;
otherwise each file is one qvjs --code process.

Exit status 0 when the disagreements are exactly the listed ones; 1 on a new
disagreement, on a listed one that now agrees, or on a broken run; 2 on a
usage error or a missing dependency (tools/install-deps test installs them).
--write prints an expectations file for the current answers instead: the
listed groups kept, stale entries dropped, new ones under [unsorted].

acorn and test262-parser-tests are read from build-npm/node_modules in the
checkout (or from the folder QV_NODE_MODULES names).
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_EXPECTED = os.path.join(ROOT, "tests", "data", "script", "acorn", "expected.txt")
SYSTEM_SCRIPTS = "/usr/share/javascript"
# The Debian packages' folders under SYSTEM_SCRIPTS; every script in them is
# compared once (links to the same file count once).
LIBRARY_FOLDERS = ["json", "prototype", "scriptaculous", "mootools"]
# One compile under the sanitizers on a loaded machine takes well under a
# second; a file still compiling after this long is a hang.
QVJS_TIMEOUT_SECONDS = 300
NODE_TIMEOUT_SECONDS = 600
# Exit codes of qvjs.
QVJS_DONE = 0
QVJS_UNCAUGHT = 1
QVJS_FATAL = 3
OUTCOMES = ("compiled", "refused", "fatal")
# How much of a broken run's standard error the report shows.
REPORT_ERROR_CHARS = 2000
UNSORTED = "unsorted"
# Files a qvjs --check process compiles, when qvjs has that mode: enough to
# make the process's start small beside its work, few enough that the
# batches spread over the jobs.
BATCH_FILES = 40


def fail_usage(message):
    print("acorn_compare: " + message, file=sys.stderr)
    sys.exit(2)


def node_modules():
    folder = os.environ.get("QV_NODE_MODULES") or os.path.join(ROOT, "build-npm", "node_modules")
    for package in ("acorn", "test262-parser-tests"):
        if not os.path.isfile(os.path.join(folder, package, "package.json")):
            fail_usage("%s is not installed in %s (run tools/install-deps test)" % (package, folder))
    return folder


def library_files():
    """(name, path) of each Debian library script, each real file once."""
    seen = {}
    for folder in LIBRARY_FOLDERS:
        directory = os.path.join(SYSTEM_SCRIPTS, folder)
        if not os.path.isdir(directory):
            fail_usage("%s is missing (run tools/install-deps test)" % directory)
        for entry in sorted(os.listdir(directory)):
            path = os.path.join(directory, entry)
            if not entry.endswith(".js") or not os.path.isfile(path):
                continue
            real = os.path.realpath(path)
            if real not in seen:
                seen[real] = os.path.relpath(real, SYSTEM_SCRIPTS)
    return sorted((name, real) for real, name in seen.items())


def acorn_verdicts(modules, paths):
    """{path: (es3, any)} from acorn_verdicts.js, one node process for all."""
    env = dict(os.environ, NODE_PATH=modules)
    try:
        run = subprocess.run(["node", os.path.join(HERE, "acorn_verdicts.js")], input="\n".join(paths) + "\n",
                             capture_output=True, text=True, env=env, timeout=NODE_TIMEOUT_SECONDS)
    except (OSError, subprocess.TimeoutExpired) as e:
        fail_usage("node did not answer: %s" % e)
    if run.returncode != 0:
        fail_usage("acorn_verdicts.js failed:\n" + run.stderr)
    verdicts = {}
    for line in run.stdout.splitlines():
        es3, any_version, path = line.split(" ", 2)
        verdicts[path] = (es3 == "1", any_version == "1")
    if len(verdicts) != len(paths):
        fail_usage("acorn_verdicts.js answered for %d of %d files" % (len(verdicts), len(paths)))
    return verdicts


def compared_files(modules):
    """[(name, path, wanted outcome)] of every file compared."""
    corpus = os.path.join(modules, "test262-parser-tests")
    candidates = []
    for kind in ("pass", "fail"):
        directory = os.path.join(corpus, kind)
        for entry in sorted(os.listdir(directory)):
            if entry.endswith(".js"):
                candidates.append((kind, kind + "/" + entry, os.path.join(directory, entry)))
    verdicts = acorn_verdicts(modules, [path for _, _, path in candidates])
    files = []
    for kind, name, path in candidates:
        es3, any_version = verdicts[path]
        if kind == "pass" and es3:
            files.append((name, path, "compiled"))
        elif kind == "fail" and not any_version:
            files.append((name, path, "refused"))
    files.extend((name, path, "compiled") for name, path in library_files())
    return files


def qvjs_env():
    # Leak detection at exit stops each process for a long while on some
    # machines and finds nothing here: the engine's own heap check covers
    # the compiler's tests and fuzz target.
    options = os.environ.get("ASAN_OPTIONS", "")
    return dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")


def qvjs_outcome(qvjs, path):
    """(outcome, message) of one qvjs --code run: the outcome is one of
    OUTCOMES or "broken"."""
    try:
        run = subprocess.run([qvjs, "--code", path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             env=qvjs_env(), timeout=QVJS_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        return "broken", "no answer after %d s" % QVJS_TIMEOUT_SECONDS
    errors = run.stderr.decode("utf-8", "replace")
    first_line = errors.strip().split("\n")[0] if errors.strip() else ""
    if run.returncode == QVJS_DONE and not errors:
        return "compiled", ""
    if run.returncode == QVJS_UNCAUGHT and first_line.startswith("uncaught: SyntaxError"):
        return "refused", first_line
    if run.returncode == QVJS_FATAL:
        return "fatal", first_line
    return "broken", "exit %d\n%s" % (run.returncode, errors[-REPORT_ERROR_CHARS:])


def checks_many(qvjs, scratch):
    """Whether qvjs has --check FILE...: each file compiled in turn in one
    process, one line a file, "FILE<TAB>compiled", "FILE<TAB>SyntaxError:
    MESSAGE" or "FILE<TAB>out of memory"."""
    empty = os.path.join(scratch, "empty.js")
    open(empty, "w").close()
    try:
        run = subprocess.run([qvjs, "--check", empty], capture_output=True, env=qvjs_env(),
                             timeout=QVJS_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        return False
    return run.returncode == QVJS_DONE and run.stdout == (empty + "\tcompiled\n").encode()


def batch_outcomes(qvjs, paths):
    """{path: (outcome, message)} from one qvjs --check run; when the run
    broke, the files it did not answer are run alone with --code."""
    answers = {}
    try:
        run = subprocess.run([qvjs, "--check"] + paths, capture_output=True, env=qvjs_env(),
                             timeout=QVJS_TIMEOUT_SECONDS * len(paths))
        lines, errors, status = run.stdout.decode("utf-8", "replace").splitlines(), run.stderr, run.returncode
    except subprocess.TimeoutExpired as e:
        lines, errors, status = (e.stdout or b"").decode("utf-8", "replace").splitlines(), b"", None
    for line in lines:
        path, _, verdict = line.partition("\t")
        if path not in paths:
            continue
        if verdict == "compiled":
            answers[path] = ("compiled", "")
        elif verdict.startswith("SyntaxError"):
            answers[path] = ("refused", "uncaught: " + verdict)
        elif verdict == "out of memory":
            answers[path] = ("fatal", verdict)
        else:
            answers[path] = ("broken", verdict)
    if errors:
        # A report on standard error names no file: each runs alone.
        answers = {path: qvjs_outcome(qvjs, path) for path in paths}
    elif status != QVJS_DONE:
        # The file it was compiling when it broke has no line: each file
        # without one runs alone, and the one that breaks shows.
        for path in paths:
            if path not in answers:
                answers[path] = qvjs_outcome(qvjs, path)
    for path in paths:
        if path not in answers:
            answers[path] = ("broken", "qvjs --check gave no line for it")
    return answers


def read_expected(path):
    """[(group, [comment lines], [(outcome, name)])] in file order."""
    groups = []
    seen = set()
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        fail_usage("cannot read %s: %s" % (path, e))
    for number, line in enumerate(lines, 1):
        text = line.strip()
        if not text:
            continue
        if text.startswith("[") and text.endswith("]"):
            groups.append((text[1:-1], [], []))
        elif not groups:
            if not text.startswith("#"):
                fail_usage("%s:%d: an entry before the first [group]" % (path, number))
        elif text.startswith("#"):
            groups[-1][1].append(text)
        else:
            fields = text.split("#", 1)[0].split()
            if len(fields) != 2 or fields[0] not in OUTCOMES:
                fail_usage("%s:%d: expected \"OUTCOME NAME\" (OUTCOME: %s)" % (path, number, ", ".join(OUTCOMES)))
            if fields[1] in seen:
                fail_usage("%s:%d: %s is listed twice" % (path, number, fields[1]))
            seen.add(fields[1])
            groups[-1][2].append((fields[0], fields[1]))
    return groups


def header_of(path):
    """The expectations file's opening comment lines."""
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.startswith("#"):
                break
            out.append(line.rstrip("\n"))
    return out


def write_expected(path, groups, answers):
    lines = header_of(path)
    listed = set()
    for group, comments, entries in groups:
        kept = [(answers[name][0], name) for _, name in entries if name in answers and answers[name][0] != answers[name][2]]
        listed.update(name for _, name in entries)
        lines += ["", "[%s]" % group] + comments + ["%s %s" % entry for entry in kept]
    new = sorted(name for name, (outcome, _, wanted) in answers.items() if outcome != wanted and name not in listed)
    if new:
        lines += ["", "[%s]" % UNSORTED]
        for name in new:
            outcome, message, _ = answers[name]
            lines.append("%s %s" % (outcome, name) + ("  # " + message if message else ""))
    sys.stdout.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--qvjs", required=True)
    parser.add_argument("--expected", default=DEFAULT_EXPECTED)
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--write", action="store_true")
    args = parser.parse_args()
    if not os.access(args.qvjs, os.X_OK):
        fail_usage("%s is not a program" % args.qvjs)
    if args.jobs < 1:
        fail_usage("--jobs must be at least 1")
    groups = read_expected(args.expected)
    files = compared_files(node_modules())

    answers = {}
    with tempfile.TemporaryDirectory() as scratch:
        many = checks_many(args.qvjs, scratch)
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        if many:
            paths = [path for _, path, _ in files]
            batches = [pool.submit(batch_outcomes, args.qvjs, paths[i:i + BATCH_FILES])
                       for i in range(0, len(paths), BATCH_FILES)]
            by_path = {}
            for batch in batches:
                by_path.update(batch.result())
            outcomes = {name: by_path[path] for name, path, _ in files}
        else:
            runs = {name: pool.submit(qvjs_outcome, args.qvjs, path) for name, path, _ in files}
            outcomes = {name: run.result() for name, run in runs.items()}
    for name, _, wanted in files:
        outcome, message = outcomes[name]
        answers[name] = (outcome, message, wanted)

    if args.write:
        write_expected(args.expected, groups, answers)
        return 0

    problems = []
    listed = {}
    for group, _, entries in groups:
        for outcome, name in entries:
            listed[name] = (group, outcome)
    for name, (outcome, message, wanted) in sorted(answers.items()):
        if outcome == "broken":
            problems.append("%s: qvjs broke: %s" % (name, message))
        elif outcome != wanted and name not in listed:
            problems.append("%s: new disagreement: %s, where %s was wanted%s" %
                            (name, outcome, wanted, " (" + message + ")" if message else ""))
        elif name in listed and outcome == wanted:
            problems.append("%s: listed under [%s] but now %s as wanted: drop it" % (name, listed[name][0], outcome))
        elif name in listed and outcome != listed[name][1]:
            problems.append("%s: listed under [%s] as %s but now %s" % (name, listed[name][0], listed[name][1], outcome))
    for name, (group, _) in sorted(listed.items()):
        if name not in answers:
            problems.append("%s: listed under [%s] but not compared (acorn's verdict or the library changed)" %
                            (name, group))

    counts = {}
    for name, _, wanted in files:
        kind = name.split("/", 1)[0] if name.startswith(("pass/", "fail/")) else "library"
        counts[kind] = counts.get(kind, 0) + 1
    disagreements = sum(1 for outcome, _, wanted in answers.values() if outcome != wanted)
    print("acorn_compare: %d files: %d pass files acorn reads as ES3, %d fail files acorn refuses at every "
          "version, %d libraries; %d disagreements, %d listed" %
          (len(files), counts.get("pass", 0), counts.get("fail", 0), counts.get("library", 0), disagreements,
           len(listed)))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
