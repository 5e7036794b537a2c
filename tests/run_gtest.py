#!/usr/bin/env python3
"""Runs a GoogleTest program's tests in one process, for one CTest test.

    run_gtest.py PROGRAM [--shard I/K] [--test-timeout SECONDS]

Starting a test program costs more than most of its tests (the sanitizer
runtime, the shared libraries), so the program runs once with all its
tests; what each test checks is unchanged. --shard I/K runs only the I-th
of K parts, as GoogleTest's own sharding divides the tests (every K-th).
Programs whose tests cannot share a process are not run this way (CTest
runs each of their tests on its own: list_tests.cmake).

What still names each test:
- A process that ends inside a test (a crash, a sanitizer report, an exit,
  an abort) fails that test with its signal or status; the tests after it
  run in a new process.
- A test that runs past SECONDS (900 by default) is killed with its
  process group and fails as timed out; the rest run in a new process. The
  same limit applies to the time before the first test and after the last.
- A process that fails after its tests all passed (a leak report at exit,
  a failure in a global tear-down) has each of those tests run again in a
  process of its own, and the tests that fail alone are named. If none
  does, the run fails and says so.

The report has one line per test (ok, FAILED, skipped, with its time),
then the output of each failed test, then a summary. The exit status is 0
when every test passed or skipped, 77 when every test skipped (CTest's
SKIP_RETURN_CODE), 1 otherwise.
"""

import argparse
import os
import queue
import re
import signal
import subprocess
import sys
import threading
import time

RUN = re.compile(r"\[ RUN      \] (\S+)\s*$")
# A failed parameterised or typed test's end line names its value after the
# test: "[  FAILED  ] Set/Suite.Test/1, where GetParam() = 2 (5 ms)".
ENDED = re.compile(r"\[ +(OK|FAILED|SKIPPED) +\] (\S+?)(?:, where .*)? \((\d+) ms\)\s*$")
# Lines of a failed test's output kept for the report.
KEPT_LINES = 400
# Seconds the output is still read after the process ended.
ENDED_GRACE = 5


class Result:
    def __init__(self, state, millis, output, reason=""):
        self.state = state      # "ok", "FAILED" or "skipped"
        self.millis = millis
        self.output = output    # the test's lines, from its RUN line on
        self.reason = reason    # why it failed, when GoogleTest did not say


class Run:
    """What one process of the program did."""
    def __init__(self):
        self.results = {}       # name -> Result, for each test that ended
        self.order = []         # the names in the order they ran
        self.outside = []       # lines outside any test
        self.status = 0
        self.stopped = None     # (name, Result) of the test the process ended in


def status_text(status):
    if status < 0:
        try:
            return "killed by " + signal.Signals(-status).name
        except ValueError:
            return "killed by signal %d" % -status
    return "exit status %d" % status


def read_lines(stream, lines):
    for raw in iter(stream.readline, b""):
        lines.put(raw.decode("utf-8", "replace").rstrip("\n"))
    lines.put(None)


def run_process(program, arguments, environment, timeout):
    """Runs the program once and follows its report line by line."""
    command = [program, "--gtest_color=no"] + arguments
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, env=environment,
                               start_new_session=True)
    # Stopped from outside (CTest's time-out, an interrupt): the program's
    # process group goes too.
    def stop(number, frame):
        os.killpg(process.pid, signal.SIGKILL)
        sys.exit(128 + number)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    lines = queue.Queue()
    reader = threading.Thread(target=read_lines, args=(process.stdout, lines), daemon=True)
    reader.start()
    run = Run()
    current, output = None, []
    started = time.monotonic()
    timed_out = False
    ended_at = None
    while True:
        # A process that ended may have left a child holding its output
        # open: its own lines are read for a moment longer, then no more.
        now = time.monotonic()
        if ended_at is None and process.poll() is not None:
            ended_at = now
        deadline = started + timeout if ended_at is None else ended_at + ENDED_GRACE
        try:
            line = lines.get(timeout=min(max(deadline - now, 0), 1.0))
        except queue.Empty:
            if time.monotonic() < deadline:
                continue
            if ended_at is None:
                timed_out = True
                os.killpg(process.pid, signal.SIGKILL)
            break
        if line is None:
            break
        begun = RUN.search(line)
        ended = ENDED.search(line)
        if begun:
            run.outside.extend(output)   # a test that never ended (cannot happen)
            current, output, started = begun.group(1), [line], time.monotonic()
            run.order.append(current)
        elif ended and ended.group(2) == current:
            output.append(line)
            state = {"OK": "ok", "FAILED": "FAILED", "SKIPPED": "skipped"}[ended.group(1)]
            run.results[current] = Result(state, int(ended.group(3)), output)
            current, output, started = None, [], time.monotonic()
        elif current is not None:
            output.append(line)
        else:
            run.outside.append(line)
    run.status = process.wait()
    if not reader.is_alive():   # else a left-over child still holds the pipe
        process.stdout.close()
    if current is not None:
        reason = ("timed out after %d s" % timeout if timed_out else
                  "the process ended inside the test (%s)" % status_text(run.status))
        millis = int((time.monotonic() - started) * 1000)
        run.stopped = (current, Result("FAILED", millis, output, reason))
    elif timed_out:
        run.outside.append("run_gtest: nothing for %d s outside a test: killed" % timeout)
        run.status = run.status or 1
    return run


def listed_tests(program, environment, timeout):
    """The program's runnable tests in GoogleTest's order (disabled ones left
    out), read from --gtest_list_tests."""
    listing = subprocess.run([program, "--gtest_list_tests"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                             env=environment, timeout=timeout, check=True)
    names, suite = [], ""
    for line in listing.stdout.decode("utf-8", "replace").splitlines():
        if line.startswith("  "):
            test = line.split("#")[0].strip()
            if not suite.startswith("DISABLED_") and not test.startswith("DISABLED_"):
                names.append(suite + "." + test)
        elif line.strip():
            suite = line.split("#")[0].strip().rstrip(".")
    return names


def blame_alone(program, names, environment, timeout, results):
    """After a process that failed with every test passed: runs each test
    alone and marks those that fail so. True when one did."""
    blamed = False
    for name in names:
        run = run_process(program, ["--gtest_filter=" + name], environment, timeout)
        result = run.stopped[1] if run.stopped else run.results.get(name)
        if result is None:
            continue
        if run.status != 0 and result.state != "FAILED":
            result = Result("FAILED", result.millis, result.output + run.outside,
                            "run alone, its process failed after it (%s)"
                            % status_text(run.status))
        if result.state == "FAILED":
            results[name] = result
            blamed = True
    return blamed


def run_tests(program, shard, timeout):
    """Runs the program's tests (of one shard), restarting after a process
    that stops inside a test. Returns the names in order, their results and
    the failures that name no test."""
    index, count = shard
    environment = dict(os.environ)
    for variable in ("GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_FILTER"):
        environment.pop(variable, None)
    sharded = dict(environment)
    if count > 1:
        sharded.update(GTEST_TOTAL_SHARDS=str(count), GTEST_SHARD_INDEX=str(index))

    order, results, unnamed = [], {}, []
    pending = None      # the names still to run, once a process has stopped
    while pending is None or pending:
        if pending is None:
            run = run_process(program, [], sharded, timeout)
        else:
            run = run_process(program, ["--gtest_filter=" + ":".join(pending)],
                              environment, timeout)
        order.extend(run.order)
        results.update(run.results)
        if run.stopped:
            results[run.stopped[0]] = run.stopped[1]
        elif run.status != 0 and not any(r.state == "FAILED" for r in run.results.values()):
            if not run.results or not blame_alone(program, list(run.results), environment,
                                                  timeout, results):
                unnamed.append("%s failed outside its tests (%s):\n%s" % (
                    program, status_text(run.status), "\n".join(run.outside[-KEPT_LINES:])))
        if run.stopped:
            if pending is None:
                pending = listed_tests(program, environment, timeout)[index::count]
            pending = [name for name in pending if name not in results]
        else:
            for name in pending or []:
                if name not in results:   # the listing named it, the run did not
                    order.append(name)
                    results[name] = Result("FAILED", 0, [], "listed but not run")
            pending = []
    return order, results, unnamed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("program")
    parser.add_argument("--shard", default="0/1", help="I/K: the I-th of K parts")
    parser.add_argument("--test-timeout", type=int, default=900)
    options = parser.parse_args()
    index, count = (int(part) for part in options.shard.split("/"))
    if count < 1 or not 0 <= index < count:
        parser.error("--shard I/K needs 0 <= I < K")

    order, results, unnamed = run_tests(options.program, (index, count),
                                        options.test_timeout)
    failed = [name for name in order if results[name].state == "FAILED"]
    skipped = [name for name in order if results[name].state == "skipped"]
    for name in order:
        result = results[name]
        print("%-7s %s (%d ms)%s" % (result.state, name, result.millis,
                                     ": " + result.reason if result.reason else ""))
    for name in failed:
        result = results[name]
        print("\n---- %s%s" % (name, ": " + result.reason if result.reason else ""))
        if len(result.output) > KEPT_LINES:
            print("(%d earlier lines left out)" % (len(result.output) - KEPT_LINES))
        print("\n".join(result.output[-KEPT_LINES:]))
    for text in unnamed:
        print("\n---- " + text)
    print("\nrun_gtest: %d tests, %d passed, %d skipped, %d failed%s" % (
        len(order), len(order) - len(failed) - len(skipped), len(skipped), len(failed),
        ": " + " ".join(failed) if failed else ""))
    if failed or unnamed:
        return 1
    # No test at all (every one disabled, or a shard left empty) is a skip.
    return 77 if len(skipped) == len(order) else 0


if __name__ == "__main__":
    sys.exit(main())
